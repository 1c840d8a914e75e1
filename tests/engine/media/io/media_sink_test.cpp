// The sink kinds the recorder added: what they take, and an AVI writer whose
// finish is waited for with a limit; the last QX-ADPCM block of a sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/media/io/media_sink.h"
#include "engine/media/qxv/movie_file.h"
#include "tests/support/test_support.h"

namespace {

TEST(MediaSinkKinds, PictureFormatsTaken) {
  struct Case {
    MediaSinkKind kind;
    FrameFormat format;
    bool takes;
  } cases[] = {
      {MediaSinkKind::kQxv, FrameFormat::kRgb32BottomUp, true},
      {MediaSinkKind::kMp4, FrameFormat::kRgb32BottomUp, true},
      {MediaSinkKind::kAvi, FrameFormat::kRgb32BottomUp, true},
      {MediaSinkKind::kWmv, FrameFormat::kRgb32BottomUp, true},
      {MediaSinkKind::kAvi, FrameFormat::kRgb32TopDown, false},
      {MediaSinkKind::kWmv, FrameFormat::kI420Codec, false},
      {MediaSinkKind::kMp4, FrameFormat::kNv12, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MediaSink::Takes(c.kind, c.format), c.takes) << int(c.kind) << " " << int(c.format);
  }
}

TEST(MediaSinkKinds, AviFinishWithinALimit) {
  if (!qxtest::HaveProgram("ffprobe")) {
    QX_SKIP_WITHOUT_TOOL("ffprobe");
  }
  qxtest::ScratchDir dir("media_sink_avi");
  const std::string path = dir.File("limit.avi");
  MediaSinkParams p;
  p.kind = MediaSinkKind::kAvi;
  p.path = path.c_str();
  p.width = 640;
  p.height = 480;
  p.fps = 25;
  p.pictureFormat = FrameFormat::kRgb32BottomUp;
  p.aviVideoCodec = "MJPEG Compressor";
  p.keyRatio = 10;
  auto sink = MediaSink::Create(p);
  ASSERT_TRUE(sink);
  std::vector<uint8_t> picture(size_t(640) * 480 * 4, 0x80);
  for (int i = 0; i < 8; ++i) {
    picture[size_t(i) * 4000] = 0xFF;
    ASSERT_TRUE(sink->WriteFrame(picture.data()));
    ASSERT_TRUE(sink->WriteRepeat());
  }
  // Eight queued pictures cannot all be encoded in no time: the finish goes
  // on, and a later call waits for the rest.
  EXPECT_EQ(sink->Finish(0), -1);
  EXPECT_FALSE(sink->WriteFrame(picture.data()));
  EXPECT_EQ(sink->Finish(10000), 1);
  EXPECT_EQ(sink->Finish(0), 1);
  std::string out;
  qxtest::RunCommand(
      "ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets -of csv=p=0 '" + path + "'",
      &out);
  EXPECT_EQ(out, "mjpeg,16\n");
}

// A QX-ADPCM sound ending inside a block: its last block as short as the
// sound, an odd last mono sample kept with a silent partner.
TEST(MediaSinkKinds, QxAdpcmLastBlockKeepsTheSound) {
  qxtest::ScratchDir dir("media_sink_adpcm");
  for (int channels : {1, 2}) {
    const std::string path = dir.File("adpcm" + std::to_string(channels) + ".qxv");
    MediaSinkParams p;
    p.path = path.c_str();
    p.width = 32;
    p.height = 32;
    p.fps = 25;
    p.pictureFormat = FrameFormat::kRgb32BottomUp;
    p.codec = 6;
    p.synchronous = 1;
    p.audioRate = 8000;
    p.audioChannels = channels;
    p.audioBits = 4;
    auto sink = MediaSink::Create(p);
    ASSERT_TRUE(sink);
    const std::vector<uint32_t> picture(32 * 32, 0xFF808080u);
    ASSERT_TRUE(sink->WriteFrame(picture.data()));
    // One whole block of 512 sample frames, then 101 of a ramp.
    std::vector<int16_t> pcm(size_t(512 + 101) * channels);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(1000 + i * 10);
    ASSERT_TRUE(sink->WriteAudio(pcm.data(), 512 * 2 * channels));
    ASSERT_TRUE(sink->WriteAudio(pcm.data() + 512 * channels, 101 * 2 * channels));
    ASSERT_TRUE(sink->Finish());
    sink.reset();
    CMovieFile m;
    ASSERT_EQ(m.OpenRead(path.c_str(), 0), kMovieOpenOk);
    const int a = m.FindAudioStream();
    ASSERT_EQ(m.GetChunkCount(a), 2);
    int64_t offset = 0;
    uint32_t size = 0;
    ASSERT_TRUE(m.GetChunkLocation(a, 1, &offset, &size));
    // Header 4 bytes a channel, then a code byte per stereo frame or per
    // pair of mono samples: 102 mono samples (the 102nd silent), 101 frames.
    EXPECT_EQ(size & 0x7FFFFFFFu, uint32_t(channels == 1 ? 4 + 51 : 8 + 101)) << channels;
    m.Close();
  }
}

}  // namespace
