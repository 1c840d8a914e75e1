// AVI through the encoder session: every listed compressor, the repeat
// marker, stopping with sound in the ring, failures; the compressor helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/media/avout/avi_encoder.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"
#include "tests/engine/media/avout/avout_test_util.h"

using avouttest::Number;

namespace {

using avouttest::kBottom;
using avouttest::kH;
using avouttest::kTop;
using avouttest::kW;

// Returns a queue frame holding a copy of the picture. The tests hand it to Push and do not free
// it themselves.
GrabbedFrame* Frame(uint32_t top, uint32_t bottom) {
  const auto pixels = avouttest::TwoColourRgb32(kW, kH, top, bottom);
  GrabbedFrame* f = AllocGrabbedFrame(kW, kH, pixels.size());
  std::memcpy(f->Pixels(), pixels.data(), pixels.size());
  return f;
}

// Pushes as an exporter does: fewer than 3 queued.
void Push(CAviEncoder& e, GrabbedFrame* f) {
  while (e.frameQueue.GetCount() >= 3) qx::SleepMs(1);
  // The wait above has no time limit, so a session must already be taking frames: with three
  // queued and no consumer, a fourth Push would never return.
  e.frameQueue.Push(f);
}

// One row of the compressor test: the name given to SetEncoders, the codec name ffprobe must
// report, and the largest colour error BlockDistance may return. Lossless and raw rows allow 1 for
// rounding, lossy ones 6 or 8.
struct VideoCase {
  const char* compressor;
  const char* codec;
  int tolerance;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in VideoCase's namespace;
// without it a failing case is printed as raw bytes.
void PrintTo(const VideoCase& c, std::ostream* os) {
  *os << (*c.compressor ? c.compressor : "no compressor");
}

class AviVideo : public ::testing::TestWithParam<VideoCase> {};

}  // namespace

TEST_P(AviVideo, EachCompressorWritesAndTheRepeatMarkerDoublesAFrame) {
  AVOUT_REQUIRE_TOOLS();
  const VideoCase c = GetParam();
  qxtest::ScratchDir dir("avi");
  const std::string path = dir.File("out.avi");
  {
    // The block destroys the encoder before the file is probed, so nothing can still hold the
    // output open.
    CAviEncoder e;
    e.SetEncoders(c.compressor, nullptr, 0, 0.9, 15, nullptr, 0, 0, 0, 0);
    ASSERT_EQ(e.StartEncoding(path.c_str(), kW, kH, 0, 30.0), 1);
    // 10,000,000 / 30 is 333333, so the expected duration is 5 above the exact quotient. The
    // stream must nevertheless report exactly 30/1 below.
    EXPECT_EQ(e.graphWriter.frameDuration, 333338);
    Push(e, kRepeatFrameMarker);  // nothing to repeat yet: skipped
    for (int i = 0; i < 4; ++i) Push(e, Frame(kTop, kBottom));
    Push(e, kRepeatFrameMarker);  // the fourth picture twice
    Push(e, Frame(kBottom, kTop));
    ASSERT_EQ(e.StopEncoding(), 1);
  }
  const auto p = avouttest::Probe(path);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.format.at("format_name"), "avi");
  ASSERT_EQ(p.Count("audio"), 0);
  const auto v = p.Stream("video");
  EXPECT_EQ(v.at("codec_name"), c.codec);
  EXPECT_EQ(v.at("width"), "160");
  EXPECT_EQ(v.at("height"), "120");
  EXPECT_EQ(v.at("r_frame_rate"), "30/1");
  const auto frames = avouttest::DecodeFrames(path, kW, kH);
  // The first marker adds nothing, then come four pictures, one repeat and the swapped picture: 0
  // + 4 + 1 + 1 = 6.
  ASSERT_EQ(frames.size(), 6u);
  for (int i = 0; i < 5; ++i) {
    // With a height of 120 the samples sit at rows 30 and 90, the middle of each half, so the 8x8
    // blocks stay well clear of the colour edge at row 60 where codecs smear.
    EXPECT_LE(avouttest::BlockDistance(frames[i], kW, kW / 2, kH / 4, kTop), c.tolerance) << i;
    EXPECT_LE(avouttest::BlockDistance(frames[i], kW, kW / 2, kH * 3 / 4, kBottom), c.tolerance) << i;
  }
  // The swapped picture has the bottom colour on top. Finding it last proves that the repeat was
  // written in its place in the order and not appended at the end.
  EXPECT_LE(avouttest::BlockDistance(frames[5], kW, kW / 2, kH / 4, kBottom), c.tolerance);
}

// The first three names must all end as rawvideo. A compressor added to the video list needs a row
// here, or this test will not write a file with it.
INSTANTIATE_TEST_SUITE_P(Compressors, AviVideo,
                         ::testing::Values(VideoCase{"", "rawvideo", 1}, VideoCase{"無圧縮", "rawvideo", 1},
                                           VideoCase{"Uncompressed RGB", "rawvideo", 1},
                                           VideoCase{"MJPEG Compressor", "mjpeg", 6},
                                           VideoCase{"MPEG-4 Video Compressor", "mpeg4", 8},
                                           VideoCase{"HuffYUV Lossless Compressor", "huffyuv", 1},
                                           VideoCase{"FFV1 Lossless Compressor", "ffv1", 1},
                                           VideoCase{"H.264 Video Compressor", "h264", 8}));

TEST(AviWriter, EachAudioCompressorAndStoppingWithSoundInTheRing) {
  AVOUT_REQUIRE_TOOLS();
  struct Case {
    const char* compressor;
    int rate, channels, bits, bytesPerSecond;
    const char* codec;
  } cases[] = {{"PCM", 44100, 2, 16, 176400, "pcm_s16le"},
               {"PCM", 22050, 1, 8, 22050, "pcm_u8"},
               {"ADPCM Compressor", 22050, 2, 4, 0, "adpcm_ms"},
               {"MPEG Layer-3 Compressor", 44100, 2, 0, 16000, "mp3"},
               {"", 0, 0, 0, 0, "pcm_s16le"}};
  qxtest::ScratchDir dir("aviaudio");
  // The case is copied because the ADPCM row gets its byte rate filled in below.
  for (Case c : cases) {
    // ADPCM's byte rate depends on its block layout, so it is looked up among the types the
    // compressor offers. Rate and channel count must both match, and the last match wins.
    if (c.bytesPerSecond == 0 && c.bits == 4) {  // the listed ADPCM format of that rate and layout
      auto comp = BindCompressorByName(AviCodecKind::kAudio, c.compressor);
      ASSERT_TRUE(comp);
      std::vector<AviMediaType*> types(1024);
      const int n = GetOutputMediaTypes(comp.get(), types.data(), 1024);
      for (int i = 0; i < n; ++i)
        if (static_cast<int>(types[i]->samplesPerSec) == c.rate && types[i]->channels == c.channels)
          c.bytesPerSecond = static_cast<int>(types[i]->avgBytesPerSec);
      // The byte rate has been copied out by now, so the n types can be given back.
      FreeMediaTypeArray(n, types.data());
    }
    const std::string path = dir.File("a.avi");
    // A row with zero rate and channels expects the session to choose 44100 Hz stereo; the tone
    // and the checks below use the same values.
    const int rate = c.rate ? c.rate : 44100, channels = c.channels ? c.channels : 2;
    const auto tone = avouttest::Tone(rate, channels, rate, 440);  // one second
    {
      CAviEncoder e;
      e.SetEncoders("MJPEG Compressor", nullptr, 0, 0.8, 0, c.compressor, c.rate, c.channels, c.bits, c.bytesPerSecond);
      if (*c.compressor) {
        ASSERT_NE(e.chosenAudioFormat, nullptr) << c.compressor;
      }
      ASSERT_EQ(e.StartEncoding(path.c_str(), kW, kH, 1, 30.0), 1) << c.compressor;
      EXPECT_EQ(e.audioRate, rate);
      // Three frames at 30 a second are 0.1 s of picture against one second of sound. The length
      // check below therefore passes only if StopEncoding writes out what the ring still holds.
      for (int i = 0; i < 3; ++i) Push(e, Frame(kTop, kBottom));
      // All the sound at once, then stop: the ring still holds most of it.
      ASSERT_EQ(e.audioRing.Write(tone.data(), static_cast<int32_t>(tone.size()), 10000), 1);
      ASSERT_EQ(e.StopEncoding(), 1) << c.compressor;
    }
    const auto p = avouttest::Probe(path);
    ASSERT_TRUE(p.ok) << c.compressor;
    const auto a = p.Stream("audio");
    EXPECT_EQ(a.at("codec_name"), c.codec);
    EXPECT_EQ(Number(a, "sample_rate"), rate);
    EXPECT_EQ(Number(a, "channels"), channels);
    const auto sound = avouttest::DecodeSound(path);
    // The decoded vector counts samples of every channel, so dividing by channels gives sample
    // frames. At 44100 Hz the 6 percent margin is 2646 frames, about 60 ms, which leaves room for
    // codec delay and padding.
    EXPECT_NEAR(static_cast<double>(sound.size()) / channels, rate, rate * 0.06) << c.compressor;
    EXPECT_NEAR(avouttest::ToneFrequency(sound, channels, rate), 440, 10) << c.compressor;
  }
}

TEST(AviWriter, NtscRateAndFailures) {
  AVOUT_REQUIRE_TOOLS();
  qxtest::ScratchDir dir("avifail");
  {
    CAviEncoder e;
    e.SetEncoders("MPEG-4 Video Compressor", "opaque", 6, 0.5, 10, nullptr, 0, 0, 0, 0);
    ASSERT_TRUE(e.videoCompressor);
    EXPECT_EQ(e.videoCompressor->state.size(), 6u);  // carried as it is
    ASSERT_EQ(e.StartEncoding(dir.File("n.avi").c_str(), kW, kH, 0, 29.97), 1);
    // 10,000,000 / 29.97 is about 333667, again 5 below the expected value, and the file must
    // still report the NTSC fraction 30000/1001.
    EXPECT_EQ(e.graphWriter.frameDuration, 333672);
    for (int i = 0; i < 3; ++i) Push(e, Frame(kTop, kBottom));
    // The small frame needs 80 x 60 x 4 = 19200 bytes, which is what kW * kH allocates. Copying a
    // full 160 x 120 picture from it would read 76800.
    Push(e, AllocGrabbedFrame(kW / 2, kH / 2, kW * kH));  // another size: dropped, not copied past its end
    ASSERT_EQ(e.StopEncoding(), 1);
    const auto p = avouttest::Probe(dir.File("n.avi"));
    EXPECT_EQ(p.Stream("video").at("r_frame_rate"), "30000/1001");
    // The dropped frame is neither counted in the file nor treated as a failure, since
    // StopEncoding returned 1.
    EXPECT_EQ(Number(p.Stream("video"), "nb_frames"), 3);
  }
  // One encoder goes through the failures in turn, so a refused start must leave it fit for the
  // next SetEncoders and StartEncoding.
  CAviEncoder e;
  e.SetEncoders("No Such Compressor", nullptr, 0, 0.5, 0, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(e.StartEncoding(dir.File("x.avi").c_str(), kW, kH, 0, 30), 0);
  e.SetEncoders("MJPEG Compressor", nullptr, 0, 0.5, 0, nullptr, 0, 0, 0, 0);
  // No directory can be created under /proc, so this output cannot be opened whatever rights the
  // test runs with.
  EXPECT_EQ(e.StartEncoding("/proc/qx-none/x.avi", kW, kH, 0, 30), 0);
  EXPECT_EQ(e.StartEncoding(dir.File("x.avi").c_str(), 0, kH, 0, 30), 0);
  e.SetEncoders("H.264 Video Compressor", nullptr, 0, 0.5, 0, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(e.StartEncoding(dir.File("odd.avi").c_str(), 161, 121, 0, 30), 0);  // the compressor refuses the size
  // A full device: the end says the file is not complete.
  e.SetEncoders("Uncompressed RGB", nullptr, 0, 0.5, 0, nullptr, 0, 0, 0, 0);
  // Writes to /dev/full fail with "no space left". Depending on buffering that can show at the
  // start already, and then there is no session to stop.
  if (e.StartEncoding("/dev/full", kW, kH, 0, 30) == 1) {
    // Twenty raw pictures are about 1.5 MB, enough to push data through ordinary file buffers
    // before the stop.
    for (int i = 0; i < 20; ++i) Push(e, Frame(kTop, kBottom));
    EXPECT_EQ(e.StopEncoding(), 0);
  }
  // The clean-up of a failed output never removes the device itself.
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(AviCompressors, ListBindingAndFormats) {
  ASSERT_EQ(CountAviCompressors(AviCodecKind::kVideo), 6);
  ASSERT_EQ(CountAviCompressors(AviCodecKind::kAudio), 3);
  EXPECT_STREQ(AviCompressorName(AviCodecKind::kVideo, 1), "MJPEG Compressor");
  // Indexes start at 0, so 6 is the first one past the six video compressors.
  EXPECT_EQ(AviCompressorName(AviCodecKind::kVideo, 6), nullptr);
  for (int i = 0; i < CountAviCompressors(AviCodecKind::kVideo); ++i) {
    auto c = BindCompressorByName(AviCodecKind::kVideo, AviCompressorName(AviCodecKind::kVideo, i));
    ASSERT_TRUE(c) << i;
    // Video compressors offer no output types; the format list belongs to the audio ones.
    EXPECT_EQ(CountOutputMediaTypes(c.get()), 0);
  }
  EXPECT_EQ(BindCompressorByName(AviCodecKind::kVideo, "mjpeg compressor"), nullptr);  // case counts
  EXPECT_EQ(BindCompressorByName(AviCodecKind::kAudio, "MJPEG Compressor"), nullptr);

  auto mjpeg = BindCompressorByName(AviCodecKind::kVideo, "MJPEG Compressor");
  EXPECT_EQ(SetCompressorQuality(mjpeg.get(), 0.5, 12), 1);
  auto ffv1 = BindCompressorByName(AviCodecKind::kVideo, "FFV1 Lossless Compressor");
  // FFV1 is lossless and has no quality to set, so the call must report 0.
  EXPECT_EQ(SetCompressorQuality(ffv1.get(), 0.5, 12), 0);

  auto mp3 = BindCompressorByName(AviCodecKind::kAudio, "MPEG Layer-3 Compressor");
  ASSERT_TRUE(mp3);
  const int n = CountOutputMediaTypes(mp3.get());
  ASSERT_GT(n, 0);
  std::vector<AviMediaType*> types(static_cast<size_t>(n) + 1);
  EXPECT_EQ(GetOutputMediaTypes(mp3.get(), types.data(), 3), 3);  // capacity is respected
  FreeMediaTypeArray(3, types.data());
  // The caller owns the type returned here and releases it with FreeMediaType after use.
  AviMediaType* found = FindAudioMediaType(mp3.get(), 44100, 2, 0, 16000);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->formatTag, 0x55);
  EXPECT_EQ(SetOutputFormat(mp3.get(), found), 1);
  FreeMediaType(found);
  // This request differs from the one found above in the bit depth alone, 16 against 0, so a near
  // match must not be accepted.
  EXPECT_EQ(FindAudioMediaType(mp3.get(), 44100, 2, 16, 16000), nullptr);  // not offered
  AviMediaType alien{};
  alien.formatTag = 0x1234;
  EXPECT_EQ(SetOutputFormat(mp3.get(), &alien), 0);
  // The slot starts with a non-null dummy that is never dereferenced. It has to come back null,
  // which shows that unused slots are cleared even when no type is returned.
  AviMediaType* none[1] = {reinterpret_cast<AviMediaType*>(1)};
  EXPECT_EQ(GetOutputMediaTypes(mjpeg.get(), none, 1), 0);
  EXPECT_EQ(none[0], nullptr);
}

// Drives the graph writer directly, without the session's queue. Both pushes come before Run, so
// the first picture is still waiting when the second arrives, and the second has to be refused.
TEST(AviWriter, AFrameTheSourceHasNotTakenIsNeverOverwritten) {
  AVOUT_REQUIRE_TOOLS();
  qxtest::ScratchDir dir("avirefuse");
  const std::string path = dir.File("r.avi");
  const auto first = avouttest::TwoColourRgb32(kW, kH, kTop, kBottom);
  const auto second = avouttest::TwoColourRgb32(kW, kH, kBottom, kTop);
  CAviGraphWriter w;
  w.width = kW;
  w.height = kH;
  w.frameDuration = 333333;
  w.waitFlag = 0;  // no wait for the source: the second push comes before the first frame is taken
  ASSERT_EQ(w.OpenVideoSource(), 1);
  ASSERT_EQ(w.BuildGraph(path.c_str(), nullptr), 1);
  w.PushVideoFrame(first.data());
  w.PushVideoFrame(second.data());  // the source does not run yet
  EXPECT_EQ(w.framesPushed, 1);
  EXPECT_EQ(w.framesRefused, 1);
  // Run lets the source take the waiting picture. The two pictures have swapped colours, so an
  // overwritten buffer would show kBottom in the top half.
  ASSERT_EQ(w.Run(), 1);
  EXPECT_EQ(w.Close(), 0) << "a refused frame leaves the file incomplete";
  const auto frames = avouttest::DecodeFrames(path, kW, kH);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_LE(avouttest::BlockDistance(frames[0], kW, kW / 2, kH / 4, kTop), 1);  // the first frame, not the second
}
