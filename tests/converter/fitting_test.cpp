// The converter's pure rules: picture fitting, the writers' defaults, the
// listing's size text, the progress percent and the GIF delay and loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "converter/console.h"
#include "converter/convert_options.h"
#include "converter/convert_sink.h"
#include "converter/gif_output.h"
#include "converter/input_list.h"

namespace {

TEST(ConverterFitting, FittedSizes) {
  struct Case {
    int32_t sw, sh, w, h;
    double aspect;
    int32_t fw, fh;
  };
  for (const Case& c : {
           Case{1280, 720, 640, 480, -1, 640, 360},       // letterbox: bars of 60 rows
           Case{640, 480, 640, 480, 16.0 / 9, 640, 360},  // -aspect 16:9
           Case{640, 480, 640, 480, -1, 640, 480},        // exact
           Case{640, 360, 320, 240, -1, 320, 180},        // bars of 30 rows
           Case{480, 640, 640, 480, -1, 360, 480},        // pillarbox
           Case{640, 480, 640, 480, 1000, 640, 0},        // nothing of the picture fits a row
       }) {
    int32_t w = 0, h = 0;
    FitSize(c.sw, c.sh, c.w, c.h, c.aspect, &w, &h);
    EXPECT_EQ(w, c.fw) << c.sw << "x" << c.sh << " in " << c.w << "x" << c.h;
    EXPECT_EQ(h, c.fh) << c.sw << "x" << c.sh << " in " << c.w << "x" << c.h;
  }
}

TEST(ConverterFitting, BarsAreBlackAndThePictureCentred) {
  // A white 64 x 36 picture into 32 x 24: 32 x 18 of picture between bars
  // of 3 rows.
  std::vector<uint32_t> source(64 * 36, 0xFFFFFFFFu), out(32 * 24, 0x12345678u);
  FitFrame(36, reinterpret_cast<uint8_t*>(out.data()), 32, 24, -1, reinterpret_cast<const uint8_t*>(source.data()), 64);
  for (int32_t y = 0; y < 24; ++y) {
    for (int32_t x = 0; x < 32; ++x) {
      const bool picture = y >= 3 && y < 21;
      ASSERT_EQ(out[y * 32 + x], picture ? 0xFFFFFFFFu : 0u) << x << "," << y;
    }
  }
  // Pillarbox of a tall picture: columns outside the middle stay black.
  std::vector<uint32_t> tall(36 * 64, 0xFF00FF00u), wide(64 * 36);
  FitFrame(64, reinterpret_cast<uint8_t*>(wide.data()), 64, 36, -1, reinterpret_cast<const uint8_t*>(tall.data()), 36);
  int32_t fw = 0, fh = 0;
  FitSize(36, 64, 64, 36, -1, &fw, &fh);
  const int32_t x0 = (64 - fw) / 2;
  auto green = [](uint32_t p) { return (p >> 8 & 0xFF) == 0xFF && (p & 0xFF) < 8 && (p >> 16 & 0xFF) < 8; };
  EXPECT_EQ(wide[10 * 64 + x0 - 1], 0u);
  EXPECT_TRUE(green(wide[10 * 64 + x0]));
  EXPECT_TRUE(green(wide[10 * 64 + x0 + fw - 1]));
  EXPECT_EQ(wide[10 * 64 + x0 + fw], 0u);
}

TEST(ConverterSink, Defaults) {
  SinkRequest r;
  r.audioRate = -1;
  r.codec = kCodecQxv3DctPlus;
  SinkRequest d = ResolveSinkDefaults(r);
  EXPECT_EQ(d.quality, 50);
  EXPECT_EQ(d.keyRatio, 90);
  EXPECT_EQ(d.audioRate, 44100);
  EXPECT_EQ(d.audioChannels, 2);
  EXPECT_EQ(d.audioBits, 4);
  r.codec = kCodecQxv2Rgb;
  d = ResolveSinkDefaults(r);
  EXPECT_EQ(d.quality, 90);
  EXPECT_EQ(d.keyRatio, 30);
  r.codec = kCodecH264;
  d = ResolveSinkDefaults(r);
  EXPECT_EQ(d.quality, 90);
  EXPECT_EQ(d.audioRate, 48000);
  EXPECT_EQ(d.audioBits, 16);
  r.audioRate = 44100;
  r.audioChannels = 1;
  d = ResolveSinkDefaults(r);
  EXPECT_EQ(d.audioRate, 44100);
  EXPECT_EQ(d.audioChannels, 1);
  r.audioRate = 0;  // no sound
  EXPECT_EQ(ResolveSinkDefaults(r).audioRate, 0);
  r.codec = kCodecQxv2Dct;
  r.quality = 20;
  r.keyRatio = 1;
  d = ResolveSinkDefaults(r);
  EXPECT_EQ(d.quality, 20);
  EXPECT_EQ(d.keyRatio, 1);
}

TEST(ConverterListing, SizeText) {
  EXPECT_EQ(FormatFileSize(-1), "-1Byte");
  EXPECT_EQ(FormatFileSize(999), "999Byte");
  EXPECT_EQ(FormatFileSize(1000), "1.00kB");
  EXPECT_EQ(FormatFileSize(1500000), "1.50MB");
  EXPECT_EQ(FormatFileSize(2000000000), "2.00GB");
  EXPECT_EQ(FormatFileSize(3000000000000), "3TB");
}

TEST(ConverterRules, ProgressDelaysAndFrames) {
  EXPECT_EQ(ProgressPercent(1.0, 3.0), 33);
  EXPECT_EQ(ProgressPercent(5.0, 0.0), 0);
  EXPECT_EQ(ProgressPercent(7.0, 5.0), 100);
  // GIF delays carry their rounding forward and never go below 2/100 s.
  struct Delays {
    double fps;
    std::vector<int32_t> first;  // the first frames' delays
    int64_t frames;              // over this many frames
    int64_t total;               // the delays add up to this
  };
  for (const Delays& d :
       {Delays{30, {3, 4, 3, 3, 4, 3}, 300, 1000}, Delays{7, {14, 15, 14}, 70, 1000},
        Delays{29.97, {3, 4, 3}, 2997, 10000}, Delays{25, {4, 4, 4}, 25, 100}, Delays{60, {2, 2, 2}, 50, 100},
        Delays{1000, {2, 2}, 50, 100}, Delays{40, {3, 2, 3, 2}, 40, 100}}) {
    int64_t total = 0;
    for (int64_t k = 0; k < d.frames; ++k) {
      const int32_t delay = GifFrameDelay(d.fps, k);
      if (k < static_cast<int64_t>(d.first.size())) {
        EXPECT_EQ(delay, d.first[size_t(k)]) << d.fps << " frame " << k;
      }
      EXPECT_GE(delay, 2) << d.fps << " frame " << k;
      total += delay;
    }
    EXPECT_EQ(total, d.total) << d.fps;
  }
  EXPECT_EQ(GifRate(60), 50);
  EXPECT_EQ(GifRate(12.5), 12.5);
  EXPECT_EQ(GifFrameDelay(0.0001, 0), 65535);
  EXPECT_EQ(GifLoopValue(-1), 0);
  EXPECT_EQ(GifLoopValue(0), 0);
  EXPECT_EQ(GifLoopValue(3), 4);
  EXPECT_EQ(GifLoopValue(2147483647), 65536);
  // Frame-rate conversion by time: a picture reaching 1/30 s makes frame 0
  // of 30 fps due, and frames 0 and 1 of 60 fps, never one more.
  double reached = 0;
  int64_t n30 = 0, n60 = 0, n15 = 0;
  for (int i = 0; i < 30; ++i) {
    reached += 1.0 / 30;
    while (FrameDue(n30, 30, reached)) ++n30;
    while (FrameDue(n60, 60, reached)) ++n60;
    while (FrameDue(n15, 15, reached)) ++n15;
  }
  EXPECT_EQ(n30, 30);
  EXPECT_EQ(n60, 60);
  EXPECT_EQ(n15, 15);

  // Placement: a frame shows the last picture whose time stamp lies no later
  // than half a frame after it. Pictures of 0 .. 1/30 s, 1/30 .. 2/30 s ...:
  // at 30 fps each its own frame, at 60 fps two each, at 15 fps and 10 fps the
  // pictures nearest the frames (0, 2, 4 ... and 0, 3, 6 ...).
  for (const double fps : {30.0, 60.0, 15.0, 10.0}) {
    SCOPED_TRACE(fps);
    int64_t n = 0;
    std::vector<int> shown;
    for (int i = 0; i < 30; ++i) {
      while (FrameDue(n, fps, PictureFramesEnd((i + 1) / 30.0, 1 / 30.0, fps))) {
        ++n;
        shown.push_back(i);
      }
    }
    ASSERT_EQ(shown.size(), size_t(fps));
    for (int k = 0; k < int(fps); ++k) EXPECT_EQ(shown[k], int(k * 30 / fps)) << k;
  }
  // Times kept in whole milliseconds (60 fps: 0, 17, 33, 50 ms ...) give
  // every picture one frame.
  int64_t n = 0;
  for (int i = 0; i < 60; ++i) {
    const double stamp = std::round(i * 1000.0 / 60) / 1000;
    const int64_t before = n;
    while (FrameDue(n, 60, PictureFramesEnd(stamp + 1 / 60.0, 1 / 60.0, 60))) ++n;
    EXPECT_EQ(n - before, 1) << i;
  }
  // A GIF picture of 0.1 s at 1000 fps holds its 100 frames.
  n = 0;
  while (FrameDue(n, 1000, PictureFramesEnd(0.1, 0.1, 1000))) ++n;
  EXPECT_EQ(n, 100);
}

}  // namespace
