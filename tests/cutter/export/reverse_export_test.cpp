// The reverse-playback export of QXV movies whose pictures carry their frame
// number as stripes and whose sound is 440 Hz left and 880 Hz right at
// 44.1 kHz: the sound against sox's reverse of the source, sample for sample;
// the numbers of the pictures (decoded by the engine) falling by one; marks
// inside the item; QX-ADPCM sound; MP4, WMV and AVI against ffmpeg's
// frames; speed 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_audio.h"
#include "tests/cutter/export/reverse_test_support.h"

namespace qx::cutter {
namespace {

using namespace exporttest;
using namespace reversetest;

TEST(ReverseSamples, FramesStayWhole) {
  struct Case {
    int frameBytes;
    std::vector<uint8_t> in, want;
  } cases[] = {{1, {1, 2, 3}, {3, 2, 1}},
               {2, {1, 2, 3, 4, 5, 6}, {5, 6, 3, 4, 1, 2}},
               {4, {1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 7, 8, 1, 2, 3, 4}},
               {4, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {5, 6, 7, 8, 1, 2, 3, 4, 9}}};
  for (auto& c : cases) {
    ReverseSampleFrames(c.in.data(), static_cast<int32_t>(c.in.size()), c.frameBytes);
    EXPECT_EQ(c.in, c.want) << c.frameBytes << "-byte frames";
  }
}

TEST_F(ReverseExport, WholeItemIsTheSourceBackwardsPictureAndSound) {
  const std::string qxv = StripeQxv(false);
  ASSERT_FALSE(qxv.empty());
  const std::string out = scratch.File("rev.qxv");
  ASSERT_TRUE(Reverse(Inputs({Clip(qxv)}), out, kExportQxv, -1, -1));
  EXPECT_EQ(job.Caption(), kReverseCaptions[kExportQxv]);
  // The pictures: 49 down to 0, the first frame included.
  std::vector<int> want;
  for (int i = 49; i >= 0; --i) want.push_back(i);
  EXPECT_EQ(FrameNumbers(out), want);
  // The sound: sox's reverse of the source, sample for sample.
  const std::string ref = scratch.File("ref.wav");
  ASSERT_EQ(qxtest::RunCommand("sox '" + Made("s.wav", Recipe("wav")) + "' '" + ref + "' reverse"), 0);
  const std::vector<int16_t> theirs = DecodedPcm(ref, scratch.File("ref.pcm"));
  const std::vector<int16_t> ours = DecodedPcm(out, scratch.File("ours.pcm"));
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_TRUE(ours == theirs);
  // 440 Hz stays left, 880 Hz right.
  EXPECT_NEAR(Crossings(ours, 0), 880, 10);
  EXPECT_NEAR(Crossings(ours, 1), 1760, 10);
}

TEST_F(ReverseExport, QxAdpcmSoundIsDecodedAndKeepsThePicturesLength) {
  const std::string qxv = StripeQxv(true);
  ASSERT_FALSE(qxv.empty());
  const std::string out = scratch.File("adpcm.qxv");
  ASSERT_TRUE(Reverse(Inputs({Clip(qxv)}), out, kExportQxv, -1, -1));
  EXPECT_EQ(FrameNumbers(out).size(), 50u);
  // Our decoding of the source's chunks, reversed, is the output's PCM.
  CMovieFile m;
  ASSERT_EQ(m.OpenRead(qxv.c_str(), 0), kMovieOpenOk);
  ASSERT_TRUE(m.IsQxAdpcm());
  const int a = m.FindAudioStream();
  std::vector<int16_t> decoded;
  for (int n = 0; n < m.GetChunkCount(a); ++n) {
    int64_t offset = 0;
    uint32_t size = 0;
    ASSERT_TRUE(m.GetChunkLocation(a, n, &offset, &size));
    std::vector<uint8_t> chunk(size & 0x7FFFFFFFu);
    ASSERT_TRUE(m.ReadAt(offset, static_cast<int32_t>(chunk.size()), chunk.data()));
    std::vector<int16_t> pcm(static_cast<size_t>(AudioChunkPcmBytes(chunk.size(), true, 2) / 2));
    const int64_t got = AudioChunkToPcm(chunk.data(), chunk.size(), true, 2, reinterpret_cast<uint8_t*>(pcm.data()));
    ASSERT_GE(got, 0);
    decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + got / 2);
  }
  m.Close();
  // The range is the item's 2 s; the last block's padding past it is left out.
  ASSERT_GE(decoded.size(), 2u * 2 * kRate);
  decoded.resize(2 * 2 * kRate);
  ReverseSampleFrames(reinterpret_cast<uint8_t*>(decoded.data()), static_cast<int32_t>(decoded.size() * 2), 4);
  const std::vector<int16_t> ours = DecodedPcm(out, scratch.File("ours.pcm"));
  EXPECT_TRUE(ours == decoded) << ours.size() << " against " << decoded.size();
  // The picture lasts 2 s; the sound as long, within a QX-ADPCM block.
  EXPECT_NEAR(static_cast<double>(ours.size()) / 2 / kRate, 2.0, 4096.0 / kRate);
  // The end of the output is the source's start: 440 Hz left, 880 Hz right.
  EXPECT_NEAR(Crossings(ours, 0), 880, 20);
  EXPECT_NEAR(Crossings(ours, 1), 1760, 20);
}

TEST_F(ReverseExport, EveryFormatHoldsTheRangeBackwardsAndSpeedTwoHalvesIt) {
  const std::string qxv = StripeQxv(false);
  ASSERT_FALSE(qxv.empty());
  struct Case {
    int type;
    const char* name;
    bool fast;
    double durationSlack;  // what the container adds (the WMV writer's preroll)
  } cases[] = {{kExportMp4, "rev.mp4", false, 0.1},
               {kExportMp4, "fast.mp4", true, 0.1},
               {kExportWmv, "rev.wmv", false, 0.2},
               {kExportAvi, "rev.avi", false, 0.1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool fast = c.fast;
    auto in = Inputs({Clip(qxv)});
    in->speedOn = fast;
    in->speed = 2.0;
    in->pitchOn = 0;
    const std::string out = scratch.File(c.name);
    ASSERT_TRUE(Reverse(in, out, c.type, -1, -1));
    EXPECT_EQ(job.Caption(), kReverseCaptions[c.type]);
    const double length = fast ? 1.0 : 2.0;
    std::string dur;
    qxtest::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out + "'", &dur);
    EXPECT_NEAR(std::atof(dur.c_str()), length, c.durationSlack);
    // ffmpeg's frames, their numbers falling.
    const std::string raw = scratch.File("frames.raw");
    qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + out +
                       "' -fps_mode passthrough -vf vflip -pix_fmt bgra -f rawvideo '" + raw + "'");
    std::ifstream f(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    const size_t frameBytes = static_cast<size_t>(kSw) * kSh * 4;
    const size_t n = bytes.size() / frameBytes;
    EXPECT_NEAR(static_cast<double>(n), length * 25, 1);
    int last = 1000;
    for (size_t i = 0; i < n; ++i) {
      const int k = Stripes(reinterpret_cast<const uint8_t*>(bytes.data()) + i * frameBytes, kSw, kSh);
      EXPECT_LT(k, last) << "frame " << i;
      last = k;
    }
    const std::vector<int16_t> sound = DecodedPcm(out, scratch.File("s.pcm"));
    EXPECT_NEAR(static_cast<double>(sound.size()) / 2 / kRate, length, 0.1);
  }
}

}  // namespace
}  // namespace qx::cutter
