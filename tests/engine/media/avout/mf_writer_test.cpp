// MP4 and M4A through CMfWriter, checked with ffprobe and decoded back.
#include "engine/media/avout/mf_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>

#include "engine/pixel/colour.h"
#include "tests/engine/media/avout/avout_test_util.h"

using avouttest::Number;

namespace {

using avouttest::kBottom;
using avouttest::kH;
using avouttest::kTop;
using avouttest::kW;

// One run of the profile test. hardware picks the NV12 input layout, as PrintTo shows, and the two
// texts are compared letter for letter with what ffprobe prints, so they must keep ffprobe's own
// spelling.
struct Mp4Case {
  int profile;
  double fps;
  int hardware;
  const char* profileName;
  const char* rateText;
};

// gtest finds this through the argument's namespace, so it has to stay in the same namespace as
// Mp4Case; without it a failing case is shown as raw bytes.
void PrintTo(const Mp4Case& c, std::ostream* os) {
  *os << c.profileName << " " << c.rateText << (c.hardware ? " NV12" : "");
}

class Mp4Profiles : public ::testing::TestWithParam<Mp4Case> {};

}  // namespace

TEST_P(Mp4Profiles, VideoAndSoundComeBack) {
  AVOUT_REQUIRE_TOOLS();
  const Mp4Case c = GetParam();
  qxtest::ScratchDir dir("mp4");
  const std::string path = dir.File("out.mp4");
  const int frames = 24, rate = 48000, channels = 2;
  // 4096 bytes are 1024 sample frames of 16-bit stereo, the length of one AAC frame.
  const int block = 4096;  // bytes per audio sample the owner writes
  {
    CMfWriter w;
    ASSERT_EQ(w.Open(c.fps, path.c_str(), 60, kW, kH, rate, channels, block, 128000, c.profile, c.hardware), 1);
    // Durations are whole 100-ns units with the fraction cut off: 30 fps gives 333333, 29.97 gives
    // 333667 and 25 gives 400000.
    EXPECT_EQ(w.frameDuration, static_cast<uint64_t>(1e7 / c.fps));
    // The division has to be done in floating point: 4096 / 192000 is 0 in integers, while the
    // right result is 213333 units (21.3 ms).
    EXPECT_EQ(w.audioBlockDuration, static_cast<uint64_t>(4096.0 / (rate * channels * 2) * 1e7));  // not 0
    const auto picture = avouttest::TwoColourYv12(kW, kH, kTop, kBottom);
    // At 30 fps this is 38400 sample frames or 153600 bytes, which is 37.5 blocks; the half block
    // at the end is not written, since the loop below takes whole blocks only.
    const auto tone = avouttest::Tone(rate, channels, static_cast<int>(rate * frames / c.fps), 440);
    int64_t vt = 0, at = 0;
    size_t soundAt = 0;
    for (int i = 0; i < frames; ++i) {
      ASSERT_GE(w.WriteVideoSample(w.sinkWriter, w.videoStreamIndex, &vt, picture.data()), 0);
      vt += static_cast<int64_t>(w.frameDuration);
      // Sound is written until it has caught up with the pictures, which keeps the two streams
      // interleaved. After the first picture at 30 fps vt is 333333, so blocks go out at 0 and
      // 213333 and at stands at 426666.
      while (at < vt && soundAt + block <= tone.size()) {
        ASSERT_GE(w.WriteAudioSample(w.sinkWriter, w.audioStreamIndex, &at, tone.data() + soundAt, block), 0);
        at += static_cast<int64_t>(w.audioBlockDuration);
        soundAt += block;
      }
    }
    // The file is complete only after Finish, and the enclosing scope also destroys the writer
    // before ffprobe opens the file.
    ASSERT_EQ(w.Finish(), 1);
  }
  const auto p = avouttest::Probe(path);
  ASSERT_TRUE(p.ok);
  const auto v = p.Stream("video"), a = p.Stream("audio");
  EXPECT_EQ(v.at("codec_name"), "h264");
  EXPECT_EQ(v.at("profile"), c.profileName);
  EXPECT_EQ(v.at("width"), "160");
  EXPECT_EQ(v.at("height"), "120");
  EXPECT_EQ(v.at("r_frame_rate"), c.rateText);
  EXPECT_EQ(Number(v, "nb_frames"), frames);
  // Half a picture of tolerance: at 30 fps the 24 pictures last 0.8 s, and one picture more or
  // less would be 0.033 s off and fail.
  EXPECT_NEAR(Number(v, "duration"), frames / c.fps, 0.5 / c.fps);
  EXPECT_EQ(a.at("codec_name"), "aac");
  EXPECT_EQ(a.at("sample_rate"), "48000");
  EXPECT_EQ(a.at("channels"), "2");

  const auto decoded = avouttest::DecodeFrames(path, kW, kH);
  ASSERT_EQ(decoded.size(), static_cast<size_t>(frames));
  // Looking at the first and the last picture also catches a fault that builds up along the
  // stream.
  for (const auto& f : {decoded.front(), decoded.back()}) {
    // The points lie in the middle of each band, at rows 30 and 90 of 120, well away from the edge
    // where the codec blends the two colours.
    EXPECT_LE(avouttest::ColourDistance(f, kW, kW / 2, kH / 4, kTop), 12);
    EXPECT_LE(avouttest::ColourDistance(f, kW, kW / 2, kH * 3 / 4, kBottom), 12);
  }
  const auto sound = avouttest::DecodeSound(path);
  EXPECT_NEAR(avouttest::ToneFrequency(sound, 2, rate), 440, 5);
}

// A rate given as 29.97 must be stored as the exact fraction 30000/1001. The last case repeats the
// High profile with NV12 input, so a failure there alone points to that layout.
INSTANTIATE_TEST_SUITE_P(Profiles, Mp4Profiles,
                         ::testing::Values(Mp4Case{0, 30.0, 0, "Constrained Baseline", "30/1"},
                                           Mp4Case{1, 29.97, 0, "Main", "30000/1001"},
                                           Mp4Case{2, 25.0, 0, "High", "25/1"},
                                           Mp4Case{2, 29.97, 1, "High", "30000/1001"}));

namespace {

// Thirty noisy pictures at a quality or a given bit rate: the file keeps
// about the target rate (ffprobe) and its two halves the right way up.
void CheckVideoOnlyBitRate(int quality, int videoBitRate, double target) {
  qxtest::ScratchDir dir("mp4v");
  const std::string path = dir.File("v.mp4");
  const int frames = 30;
  {
    CMfWriter w;
    // Must be set before OpenVideo, which sets up the encoder; 0 leaves the choice to the quality.
    w.videoBitRate = videoBitRate;
    ASSERT_EQ(w.OpenVideo(path.c_str(), quality, kW, kH, 2, 0, 30.0), 1);
    // One bit per second of slack covers the rounding of the floating-point target to a whole
    // number.
    EXPECT_NEAR(static_cast<double>(w.VideoBitRate(quality)), target, 1);
    // Noise keeps the encoder at its bit rate; the two halves stay visible.
    std::mt19937 rng(7);
    auto picture = avouttest::TwoColourRgb32(kW, kH, kTop, kBottom);
    for (int i = 0; i < frames; ++i) {
      // The noise goes onto a fresh copy each time; added to the same picture again and again it
      // would pile up and wash out the two bands.
      auto noisy = picture;
      // Every fourth byte is alpha and stays as it is. The others move by -20 to +20 and are
      // clamped, because a value such as 250 + 20 would otherwise wrap round to a dark one.
      for (size_t k = 0; k < noisy.size(); ++k)
        if (k % 4 != 3)
          noisy[k] = static_cast<uint8_t>(std::clamp<int>(noisy[k] + static_cast<int>(rng() % 41) - 20, 0, 255));
      ASSERT_EQ(w.WriteVideo(noisy.data()), 1);
    }
    // The clock is the sum of truncated durations: 30 x 333333 is 9999990, not a full 10000000.
    EXPECT_EQ(w.videoTime, frames * static_cast<int64_t>(w.frameDuration));
    ASSERT_EQ(w.Finish(), 1);
  }
  const auto p = avouttest::Probe(path);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.Count("audio"), 0);
  const double bitRate = Number(p.Stream("video"), "bit_rate");
  // The limits are wide because a one-second clip gives the rate control little time to settle.
  EXPECT_GT(bitRate, target * 0.5);
  EXPECT_LT(bitRate, target * 1.5);
  const auto decoded = avouttest::DecodeFrames(path, kW, kH, 1);
  ASSERT_EQ(decoded.size(), 1u);
  // The limit is twice that of the profile test, since each source pixel already carries noise of
  // up to 20 per channel.
  EXPECT_LE(avouttest::ColourDistance(decoded[0], kW, kW / 2, kH / 4, kTop), 24);  // rows are not upside down
  EXPECT_LE(avouttest::ColourDistance(decoded[0], kW, kW / 2, kH * 3 / 4, kBottom), 24);
}

}  // namespace

// The video's bit rate: the quality's, or a bit rate given apart from it (a
// quality above 100 is no bit rate: it counts as 100).
TEST(MfWriter, VideoOnlyFromBottomUpPicturesAtTheQualityOrGivenBitRate) {
  AVOUT_REQUIRE_TOOLS();
  // At 160 x 120 and 30 fps there are 576000 pixels a second, so quality 50 gives 0.1375 x 576000
  // = 79200 and quality 150, counted as 100, gives 0.225 x 576000 = 129600. The second case shows
  // that a given bit rate wins over the quality.
  const struct {
    int quality, videoBitRate;
    double target;
  } cases[] = {
      {50, 0, (50 * 0.00175 + 0.05) * kW * kH * 30},
      {50, 300000, 300000},
      {150, 0, (100 * 0.00175 + 0.05) * kW * kH * 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << ", bit rate " << c.videoBitRate);
    CheckVideoOnlyBitRate(c.quality, c.videoBitRate, c.target);
  }
}

// 32-bit pictures go to the encoder converted in one pass into the layout it
// takes; the file must hold the very pictures of the pixel library's planar
// conversion handed over as YV12, repeats included, in both layouts and
// both row orders.
TEST(MfWriter, ThirtyTwoBitPicturesCodeAsTheirPlanarConversion) {
  AVOUT_REQUIRE_TOOLS();
  struct Case {
    int hardware, bottomUp;
  } cases[] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
  // Each picture has its own seed, 11 to 14, so a picture that is dropped, swapped or repeated in
  // the wrong place changes the packet hashes.
  std::vector<std::vector<uint8_t>> pictures;
  for (unsigned i = 0; i < 4; ++i)
    pictures.push_back(avouttest::Noisy(avouttest::TwoColourRgb32(kW, kH, kTop, kBottom), 40, 11 + i));
  qxtest::ScratchDir dir("mp4rgb");
  for (const Case& c : cases) {
    std::vector<avouttest::PacketHash> packets[2];
    // Route 0 hands over the 32-bit picture itself, route 1 its YV12 conversion; the settings and
    // times are the same, so the input path is the one difference between the two files.
    for (int route = 0; route < 2; ++route) {
      const std::string path = dir.File(route ? "planar.mp4" : "rgb.mp4");
      CMfWriter w;
      ASSERT_EQ(w.OpenVideo(path.c_str(), 50, kW, kH, 2, c.hardware, 30.0), 1);
      std::vector<uint8_t> yv12(kW * kH * 3 / 2);
      int64_t t = 0;
      for (size_t i = 0; i < pictures.size(); ++i) {
        // The second picture is shown twice.
        for (int shown = 0; shown < (i == 1 ? 2 : 1); ++shown) {
          if (route == 0) {
            // The second showing passes no picture data, while the planar route converts and
            // writes the picture again. Equal hashes therefore prove that a repeat codes like the
            // same picture sent twice.
            ASSERT_GE(shown ? w.sinkWriter->WriteRepeat(w.videoStreamIndex, t)
                            : w.sinkWriter->WriteRgb32(w.videoStreamIndex, t, pictures[i].data(), c.bottomUp),
                      0);
          } else {
            // The chroma planes follow the 19200 luma bytes: the first starts at 19200 and the
            // second 4800 bytes later, at 24000, which fills the 28800-byte buffer exactly.
            uint8_t* v = yv12.data() + kW * kH;
            Rgb32ToPlanar420(pictures[i].data(), kW, kH, yv12.data(), v, v + kW * kH / 4, c.bottomUp);
            ASSERT_GE(w.WriteVideoSample(w.sinkWriter, w.videoStreamIndex, &t, yv12.data()), 0);
          }
          // The test keeps the clock and advances it for the repeat too, so the four pictures take
          // five time slots.
          t += static_cast<int64_t>(w.frameDuration);
        }
      }
      ASSERT_EQ(w.Finish(), 1);
      packets[route] = avouttest::PacketHashes(path, "v:0");
    }
    SCOPED_TRACE(::testing::Message() << "hardware " << c.hardware << " bottom-up " << c.bottomUp);
    // Four pictures and one repeat make five packets; the sizes are asserted first because the
    // loop below indexes both lists up to 4.
    ASSERT_EQ(packets[0].size(), 5u);
    ASSERT_EQ(packets[1].size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(packets[0][i].hash, packets[1][i].hash) << i;
      EXPECT_EQ(packets[0][i].time, packets[1][i].time) << i;
    }
  }
}

// Asks for settings the writer does not keep, then feeds sound in two uneven pieces so that bytes
// are left over both between the calls and at the end.
TEST(MfWriter, M4aNormalisesItsSettingsAndKeepsTheLastPartialBlock) {
  AVOUT_REQUIRE_TOOLS();
  qxtest::ScratchDir dir("m4a");
  const std::string path = dir.File("a.m4a");
  // 24300 sample frames are 23.7 AAC frames of 1024.
  const int frames = 48000 / 2 + 300;  // not a whole number of AAC frames
  {
    CMfWriter w;
    // 22050 Hz and 64000 bit/s are replaced by 48000 Hz and 192000 bit/s, while the single channel
    // is kept. The caller has to supply sound at the rate it reads back, which is why the tone is
    // made at 48000.
    ASSERT_EQ(w.OpenAudio(path.c_str(), 22050, 1, 64000), 1);
    EXPECT_EQ(w.audioRate, 48000);
    EXPECT_EQ(w.audioChannels, 1);
    EXPECT_EQ(w.aacBitRate, 192000);
    const auto tone = avouttest::Tone(48000, 1, frames, 1000);
    // 5000 bytes: one block of 2048 x 2 is written, 904 bytes wait.
    ASSERT_EQ(w.WriteAudio(tone.data(), 5000), 1);
    EXPECT_EQ(w.pcmRing.GetUsed(), 5000 - 4096);
    // One block is 2048 mono sample frames: 4096 / 96000 s is 426666 units. The 904 bytes still
    // waiting do not count yet.
    EXPECT_EQ(w.audioTime, static_cast<int64_t>(4096.0 / (48000 * 2) * 1e7));
    // The tone has 48600 bytes in all, which is 11 blocks of 4096 and 3544 bytes over, so Finish
    // has to write out a partial block.
    ASSERT_EQ(w.WriteAudio(tone.data() + 5000, static_cast<int32_t>(tone.size()) - 5000), 1);
    ASSERT_EQ(w.Finish(), 1);
  }
  const auto p = avouttest::Probe(path);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.Count("video"), 0);
  ASSERT_EQ(p.Count("audio"), 1);
  EXPECT_EQ(p.format.at("TAG:major_brand"), "M4A ");
  const auto a = p.Stream("audio");
  EXPECT_EQ(a.at("codec_name"), "aac");
  EXPECT_EQ(a.at("sample_rate"), "48000");
  EXPECT_EQ(a.at("channels"), "1");
  const auto sound = avouttest::DecodeSound(path);
  // The 3544 bytes left at the end are 1772 sample frames, more than the tolerance, so losing them
  // would fail here.
  EXPECT_NEAR(static_cast<double>(sound.size()), frames, 1024);  // the tail is there
  EXPECT_NEAR(avouttest::ToneFrequency(sound, 1, 48000), 1000, 10);
}

// The listed rates are kept and others become 192000. 128007 counts as 128000, which fits a
// comparison in whole bytes per second: 128007 / 8 and 128000 / 8 are both 16000.
TEST(MfWriter, BitRateChoicesFollowTheirEighth) {
  struct Case {
    int given, kept;
  } cases[] = {{96000, 96000}, {128007, 128000}, {160000, 160000}, {192000, 192000}, {64000, 192000}, {0, 192000}};
  qxtest::ScratchDir dir("m4arate");
  for (const Case& c : cases) {
    CMfWriter w;
    ASSERT_EQ(w.OpenAudio(dir.File("r.m4a").c_str(), 44100, 2, c.given), 1);
    EXPECT_EQ(w.aacBitRate, c.kept) << c.given;
    EXPECT_EQ(w.audioRate, 44100);
    // No sound was written, and finishing such a file still counts as a success. It also ends the
    // file before the next case opens the same path.
    EXPECT_EQ(w.Finish(), 1);
  }
}

TEST(MfWriter, Nv12InterleavesUThenV) {
  // A 4 x 2 picture has chroma planes of 2 x 1, so there are just two pairs to interleave. All
  // input values differ, which makes a swapped plane or a shifted byte visible.
  const int w = 4, h = 2;
  // Y: 8 bytes, V: 2 bytes, U: 2 bytes.
  const uint8_t yv12[] = {1, 2, 3, 4, 5, 6, 7, 8, 50, 51, 90, 91};
  uint8_t nv12[12] = {};
  Yv12ToNv12(yv12, w, h, nv12);
  const uint8_t want[] = {1, 2, 3, 4, 5, 6, 7, 8, 90, 50, 91, 51};
  EXPECT_EQ(0, std::memcmp(nv12, want, sizeof want));
}

TEST(MfWriter, UnwritablePlacesFailInsteadOfReportingAGoodFile) {
  AVOUT_REQUIRE_TOOLS();
  {
    CMfWriter w;
    // No folder can be created under /proc, so this fails whatever rights the test runs with.
    EXPECT_EQ(w.OpenVideo("/proc/qx-no-such-folder/x.mp4", 50, kW, kH, 2, 0, 30), 0);
    // A failed open must leave no half-made sink writer behind; the same object is then used for
    // another open.
    EXPECT_EQ(w.sinkWriter, nullptr);
    EXPECT_EQ(w.OpenAudio("/proc/qx.m4a", 48000, 2, 128000), 0);
  }
  {
    // A full device: the writes or the finalisation must fail.
    CMfWriter w;
    // Opening /dev/full works on Linux and writing to it reports a full disk, so the error may
    // show as early as the header or as late as the end.
    if (w.OpenVideo("/dev/full", 100, kW, kH, 2, 0, 30) != 1) return;  // refused at once: good too
    const auto picture = avouttest::TwoColourYv12(kW, kH, kTop, kBottom);
    bool failed = false;
    for (int i = 0; i < 30 && !failed; ++i) {
      int64_t t = i * static_cast<int64_t>(w.frameDuration);
      failed = w.WriteVideoSample(w.sinkWriter, w.videoStreamIndex, &t, picture.data()) < 0;
    }
    // Finish must report the failure whether or not one of the writes above has already done so.
    EXPECT_EQ(w.Finish(), 0);
  }
  {
    CMfWriter w;
    EXPECT_EQ(w.OpenVideo(nullptr, 50, kW, kH, 2, 0, 30), 0);
    EXPECT_EQ(w.OpenVideo("x.mp4", 50, 161, kH, 2, 0, 30), 0);  // odd sizes are refused
    // A rate of 0 has no picture duration, as that is 1e7 divided by the rate.
    EXPECT_EQ(w.OpenVideo("x.mp4", 50, kW, kH, 2, 0, 0), 0);
  }
}
