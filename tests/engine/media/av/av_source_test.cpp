// The shared decode core: stream facts, picture layouts, file-order and
// per-stream reading, seeking, the duration of a media file.
#include "engine/media/av/av_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/engine/media/av/av_fixtures.h"

using qx::av::AvSource;
using qx::av::DecodedPicture;
using qx::av::DecodedSound;
using qx::av::PictureLayout;

namespace {

// Frame number of a counter picture from its centre luma (I420/YV12 layouts).
int FrameOfLuma(const DecodedPicture& p) {
  const uint8_t y = p.plane[0][(p.height / 2) * p.stride[0] + p.width / 2];
  return static_cast<int>(std::lround((y - 16) / 4.0));
}

}  // namespace

TEST(AvSource, OpensMoviesAndReportsTheirStreams) {
  struct Case {
    const char* name;
    const char* video;
    const char* audio;
    bool riff;
  };
  const Case cases[] = {
      {"counter.mp4", "h264", "aac", false},
      {"counter.mkv", "mpeg4", "mp3", false},
      {"counter.avi", "mjpeg", "pcm_s16le", true},
      {"counter.wmv", "wmv2", "wmav2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AV_REQUIRE_FIXTURE(path, c.name);
    AvSource s;
    ASSERT_TRUE(s.Open(path.c_str()));
    const auto& in = s.Info();
    EXPECT_TRUE(in.hasVideo);
    EXPECT_TRUE(in.hasAudio);
    EXPECT_EQ(in.videoCodec, c.video);
    EXPECT_EQ(in.audioCodec, c.audio);
    EXPECT_EQ(in.riffAvi, c.riff);
    EXPECT_EQ(in.width, avtest::kCounterWidth);
    EXPECT_EQ(in.height, avtest::kCounterHeight);
    EXPECT_NEAR(in.averageFps, avtest::kCounterFps, 0.01);
    EXPECT_EQ(in.rate, 44100);
    EXPECT_EQ(in.channels, 2);
    EXPECT_EQ(in.bits, 16);
    EXPECT_NEAR(in.duration, 1.5, 0.12);
  }
}

TEST(AvSource, RefusesWhatNoDemuxerTakes) {
  AV_REQUIRE_FIXTURE(junk, "junk.mp4");
  AvSource s;
  EXPECT_FALSE(s.Open(junk.c_str()));
  EXPECT_FALSE(s.IsOpen());
  EXPECT_FALSE(s.Open("/nonexistent/file.mp4"));
}

TEST(AvSource, DeliversEveryFrameInOrderInEachLayout) {
  AV_REQUIRE_FIXTURE(path, "counter.mp4");
  const PictureLayout layouts[] = {PictureLayout::kI420, PictureLayout::kYv12, PictureLayout::kBgra,
                                   PictureLayout::kBgr24BottomUp, PictureLayout::kYuy2};
  for (PictureLayout layout : layouts) {
    for (bool packed : {false, true}) {
      SCOPED_TRACE(static_cast<int>(layout) * 10 + packed);
      AvSource s;
      ASSERT_TRUE(s.Open(path.c_str()));
      s.SelectStreams(true, false);
      s.SetPictureLayout(layout, packed);
      DecodedPicture p;
      int n = 0;
      while (s.ReadVideo(&p) == qx::av::kReadOk) {
        ASSERT_EQ(p.layout, layout);
        EXPECT_NEAR(p.time, n / avtest::kCounterFps, 1e-3);
        int frame = -1;
        const int cx = p.width / 2, cy = p.height / 2;
        switch (layout) {
          case PictureLayout::kI420:
          case PictureLayout::kYv12: frame = FrameOfLuma(p); break;
          case PictureLayout::kYuy2:
            frame = static_cast<int>(std::lround((p.plane[0][cy * p.stride[0] + cx * 2] - 16) / 4.0));
            break;
          case PictureLayout::kBgra: frame = avtest::CounterFrameOf(p.plane[0][cy * p.stride[0] + cx * 4 + 1]); break;
          default: frame = avtest::CounterFrameOf(p.plane[0][cy * p.stride[0] + cx * 3 + 1]); break;
        }
        EXPECT_EQ(frame, n);
        if (packed) {
          EXPECT_GT(p.bytes, 0);
          if (layout == PictureLayout::kI420 || layout == PictureLayout::kYv12) {
            EXPECT_EQ(p.plane[1], p.plane[0] + p.width * p.height);
            EXPECT_EQ(p.stride[0], p.width);
          }
        }
        ++n;
      }
      EXPECT_EQ(n, avtest::kCounterFrames);
    }
  }
}

// A flat picture of a small or odd size comes out flat in every layout:
// the scaler's rows (written in whole vector steps, past the last pixel)
// neither spill into the next plane nor past the picture.
TEST(AvSource, SmallAndOddPicturesConvertWhole) {
  const PictureLayout layouts[] = {PictureLayout::kI420, PictureLayout::kYv12, PictureLayout::kBgra,
                                   PictureLayout::kBgr24BottomUp, PictureLayout::kYuy2};
  for (const char* name : {"flat3x5.mkv", "flat5x3.mkv", "flat33x17.mkv"}) {
    AV_REQUIRE_FIXTURE(path, name);
    for (PictureLayout layout : layouts) {
      SCOPED_TRACE(testing::Message() << name << " layout " << static_cast<int>(layout));
      AvSource s;
      ASSERT_TRUE(s.Open(path.c_str()));
      s.SetPictureLayout(layout, true);
      DecodedPicture p;
      ASSERT_EQ(s.ReadVideo(&p), qx::av::kReadOk);
      const int w = p.width, h = p.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
      // Each plane's bytes (per pixel: its bytes, per row: its pixels) equal its first pixel's.
      const auto flat = [&](const uint8_t* plane, int stride, int pixelBytes, int pixels, int rows) {
        for (int r = 0; r < rows; ++r)
          for (int x = 0; x < pixels * pixelBytes; ++x)
            if (plane[r * stride + x] != plane[x % pixelBytes]) return false;
        return true;
      };
      switch (layout) {
        case PictureLayout::kI420:
        case PictureLayout::kYv12:
          EXPECT_TRUE(flat(p.plane[0], p.stride[0], 1, w, h));
          EXPECT_TRUE(flat(p.plane[1], p.stride[1], 1, cw, ch));
          EXPECT_TRUE(flat(p.plane[2], p.stride[2], 1, cw, ch));
          EXPECT_NE(p.plane[1][0], p.plane[2][0]) << "U and V of the colour";
          break;
        case PictureLayout::kYuy2: EXPECT_TRUE(flat(p.plane[0], p.stride[0], 4, w / 2, h)); break;
        case PictureLayout::kBgra: EXPECT_TRUE(flat(p.plane[0], p.stride[0], 4, w, h)); break;
        default: EXPECT_TRUE(flat(p.plane[0], p.stride[0], 3, w, h)); break;
      }
    }
  }
}

TEST(AvSource, PlanarOrderFollowsTheLayout) {
  // A blue picture: U high, V low. I420 puts U second, YV12 puts V second.
  qxtest::ScratchDir dir("av-blue");
  const std::string path = dir.File("blue.mkv");
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  ASSERT_EQ(qxtest::RunCommand(
                "ffmpeg -nostdin -v error -y -f lavfi -i color=c=blue:s=32x16:d=0.1 -c:v ffv1 -pix_fmt yuv420p '" +
                path + "'"),
            0);
  for (PictureLayout layout : {PictureLayout::kI420, PictureLayout::kYv12}) {
    AvSource s;
    ASSERT_TRUE(s.Open(path.c_str()));
    s.SetPictureLayout(layout, true);
    DecodedPicture p;
    ASSERT_EQ(s.ReadVideo(&p), qx::av::kReadOk);
    const uint8_t second = p.plane[1][0], third = p.plane[2][0];
    if (layout == PictureLayout::kI420) {
      EXPECT_GT(second, 200);
      EXPECT_LT(third, 128);
    } else {
      EXPECT_LT(second, 128);
      EXPECT_GT(third, 200);
    }
  }
}

TEST(AvSource, SeekLandsOnTheKeyFrameBeforeTheTarget) {
  AV_REQUIRE_FIXTURE(path, "counter.mp4");
  AvSource s;
  ASSERT_TRUE(s.Open(path.c_str()));
  s.SetPictureLayout(PictureLayout::kI420, false);
  ASSERT_TRUE(s.Seek(1.1));
  const double landing = s.PeekTime();
  EXPECT_NEAR(landing, 1.0, 1e-3);  // key frames every 15 frames: 0, 0.5, 1.0
  DecodedPicture p;
  ASSERT_EQ(s.ReadVideo(&p), qx::av::kReadOk);
  EXPECT_EQ(FrameOfLuma(p), 30);
  EXPECT_NEAR(p.time, 1.0, 1e-3);
  // Back to the start: the first frame again.
  ASSERT_TRUE(s.Seek(0));
  ASSERT_EQ(s.ReadVideo(&p), qx::av::kReadOk);
  EXPECT_EQ(FrameOfLuma(p), 0);
}

TEST(AvSource, FileOrderReadingInterleavesBothStreams) {
  AV_REQUIRE_FIXTURE(path, "counter.avi");
  AvSource s;
  ASSERT_TRUE(s.Open(path.c_str()));
  s.SetPictureLayout(PictureLayout::kBgra, true);
  DecodedPicture p;
  DecodedSound a;
  qx::av::StreamKind kind;
  int frames = 0;
  int64_t samples = 0;
  double lastVideo = -1, lastAudio = -1;
  while (s.ReadNext(&kind, &p, &a) == qx::av::kReadOk) {
    if (kind == qx::av::kVideoStream) {
      EXPECT_GT(p.time, lastVideo);
      lastVideo = p.time;
      ++frames;
    } else {
      ASSERT_EQ(kind, qx::av::kAudioStream);
      EXPECT_GE(a.time, lastAudio);
      lastAudio = a.time;
      EXPECT_EQ(a.bytes, a.frames * 4);
      samples += a.frames;
    }
    // Neither stream runs far ahead of the other.
    if (lastVideo >= 0 && lastAudio >= 0) {
      EXPECT_LT(std::fabs(lastVideo - lastAudio), 0.6);
    }
  }
  EXPECT_EQ(frames, avtest::kCounterFrames);
  EXPECT_NEAR(samples, 66150, 2048);
}

TEST(AvSource, ContainerStartTimeIsTakenOff) {
  AV_REQUIRE_FIXTURE(path, "offset.ts");
  AvSource s;
  ASSERT_TRUE(s.Open(path.c_str()));
  s.SetPictureLayout(PictureLayout::kI420, false);
  DecodedPicture p;
  ASSERT_EQ(s.ReadVideo(&p), qx::av::kReadOk);
  EXPECT_NEAR(p.time, 0.0, 0.05);
  EXPECT_EQ(FrameOfLuma(p), 0);
  ASSERT_TRUE(s.Seek(0.5));
  do {
    ASSERT_EQ(s.ReadVideo(&p), qx::av::kReadOk);
  } while (p.time < 0.5 - 1e-3);
  EXPECT_EQ(FrameOfLuma(p), 15);
}

TEST(AvSource, SoundKeepsTheDecodersWidth) {
  struct Case {
    const char* name;
    int bits, channels, rate;
    bool isFloat;
  };
  const Case cases[] = {{"tone.wav", 16, 2, 44100, false},
                        {"tone.mp3", 16, 2, 44100, true},
                        {"mono24.wav", 24, 1, 44100, false},
                        {"tone8k.wav", 16, 1, 8000, false},
                        {"surround.wav", 16, 6, 44100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AV_REQUIRE_FIXTURE(path, c.name);
    AvSource s;
    ASSERT_TRUE(s.Open(path.c_str()));
    EXPECT_FALSE(s.Info().hasVideo);
    EXPECT_EQ(s.Info().bits, c.bits);
    EXPECT_EQ(s.Info().channels, c.channels);
    EXPECT_EQ(s.Info().rate, c.rate);
    EXPECT_EQ(s.Info().audioFloat, c.isFloat);
    DecodedSound a;
    int peak = 0;
    while (s.ReadAudio(&a) == qx::av::kReadOk) {
      ASSERT_EQ(a.bytes, a.frames * c.channels * c.bits / 8);
      for (int i = 0; i < a.frames * c.channels; ++i) {
        int v;
        if (c.bits == 16) {
          v = static_cast<int16_t>(a.data[i * 2] | a.data[i * 2 + 1] << 8);
        } else {
          v = static_cast<int32_t>(
                  static_cast<uint32_t>(a.data[i * 3] << 8 | a.data[i * 3 + 1] << 16 | a.data[i * 3 + 2] << 24)) >>
              16;
        }
        peak = std::max(peak, std::abs(v));
      }
    }
    // lavfi's sine has amplitude 1/8; the 5.1 files carry 1/2 on one channel.
    const int expected = c.channels == 6 ? 16384 : 4096;
    EXPECT_NEAR(peak, expected, expected * 0.1);
  }
}

// Files and inputs that do not open give 0 and false.
TEST(AvSource, MediaDurationIn100NanosecondUnits) {
  AV_REQUIRE_FIXTURE(path, "tone.wav");
  EXPECT_NEAR(GetMediaDuration(path.c_str()), 10000000, 10000);
  AV_REQUIRE_FIXTURE(junk, "junk.mp4");
  EXPECT_EQ(GetMediaDuration(junk.c_str()), 0);
  EXPECT_EQ(GetMediaDuration(nullptr), 0);
  AvSource s;
  EXPECT_FALSE(s.Open("x", "no-such-input-format"));
}

namespace {

// What file-order reading hands out after a seek: each picture and sound
// block by its time and a digest of its bytes, in order.
struct Delivery {
  bool picture = false;
  double time = 0;
  uint64_t digest = 0;
  bool operator==(const Delivery& o) const { return picture == o.picture && time == o.time && digest == o.digest; }
};

uint64_t Digest(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::vector<Delivery> ReadAfterSeek(const std::string& path, double t, bool skip) {
  AvSource s;
  if (!s.Open(path.c_str())) return {};
  s.SetPictureLayout(PictureLayout::kBgra, true);
  if (!s.Seek(t)) return {};
  if (skip) s.SkipPicturesBefore(t);
  std::vector<Delivery> out;
  DecodedPicture p;
  DecodedSound a;
  qx::av::StreamKind kind;
  while (s.ReadNext(&kind, &p, &a) == qx::av::kReadOk) {
    if (kind == qx::av::kVideoStream)
      out.push_back({true, p.time, Digest(p.plane[0], static_cast<size_t>(p.bytes))});
    else
      out.push_back({false, a.time, Digest(a.data, static_cast<size_t>(a.bytes))});
  }
  return out;
}

}  // namespace

// A reader that starts a range on its first picture lets the source skip the
// pictures before it: those are neither converted nor, where nothing refers
// to them, decoded. What comes out is what plain reading gives less those
// pictures: every later picture bit for bit, the sound unchanged and in the
// same order.
TEST(AvSource, SkippedPicturesLeaveTheRestAsPlainReadingGivesIt) {
  AV_REQUIRE_FIXTURE(path, "bframes.mp4");
  // Key frames at 0 and 2 s: targets inside the first group, on a frame,
  // between frames, and on the key frame itself.
  for (const double t : {0.5, 1.37, 1.9, 2.0}) {
    std::vector<Delivery> plain = ReadAfterSeek(path, t, false);
    const std::vector<Delivery> skipped = ReadAfterSeek(path, t, true);
    ASSERT_GT(plain.size(), 20u) << t;
    std::erase_if(plain, [t](const Delivery& d) { return d.picture && d.time < t; });
    ASSERT_EQ(skipped.size(), plain.size()) << t;
    for (size_t i = 0; i < plain.size(); ++i)
      ASSERT_TRUE(skipped[i] == plain[i]) << "target " << t << ", delivery " << i << " ("
                                          << (plain[i].picture ? "picture" : "sound") << " at " << plain[i].time << ")";
  }
}
