// Slide placement: the fitting scale, the frame, zoom and pan over the
// slide's life, the smoothing weights, the copy, the finishing, the 64-bit
// zoom origin and the window scaled in place of a whole too large to hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "picture/core/util/pixels.h"
#include "picture/core/util/resize.h"
#include "picture/slideshow/slideshow_engine.h"
#include "slide_test_host.h"

namespace qx::picture {
namespace {

using slidetest::NoisePicture;
using slidetest::TestPicture;
using slidetest::TestSlideHost;

SlideEffectStep Still() {
  SlideEffectStep s = DefaultSlideEffectStep();
  s.zoomOn = 0;
  s.panOn = 0;
  return s;
}

// Scales and places item 0 at the progress; the layer.
std::vector<uint32_t> Place(SlideShowEngine& engine, TestSlideHost& host, const SlideEffectStep& step, double progress,
                            ScaledSlide* scaledOut = nullptr, int32_t index = 0) {
  ScaledSlide scaled;
  const TestPicture& p = host.items[0];
  engine.ScaleSlide(step, index, progress, p.pixels.data(), p.width, p.height, &scaled);
  std::vector<uint32_t> layer(size_t(engine.Width()) * engine.Height(), 0x12345678u);
  engine.PlaceSlide(step, index, progress, scaled, layer.data());
  if (scaledOut) *scaledOut = std::move(scaled);
  return layer;
}

// The source resized as the scale would, for comparisons.
std::vector<uint32_t> Resized(const TestPicture& p, int32_t w, int32_t h) {
  std::vector<uint32_t> out(size_t(w) * h);
  EXPECT_EQ(ResizePixelsOn(1, p.pixels.data(), p.width, p.height, out.data(), w, h, 0), 1);
  return out;
}

// The fitting cases of a 640 x 480 show, smoothing off where the slide moves
// so that the layer is the scaled slide shifted by the whole origin.
TEST(SlidePlacement, FitFrameZoomAndPan) {
  struct Case {
    const char* what;
    int32_t sw, sh;
    int32_t frameWidth;  // 0: frame off
    int32_t zoomStart, zoomEnd, panEndX;
    double progress;
    int32_t w, h;         // scaled size
    int32_t gx, gy;       // whole origin
    int32_t framePixels;  // ring width found
  };
  const Case cases[] = {
      {"1600x1200 fits exactly", 1600, 1200, 0, 0, 0, 0, 0, 640, 480, 0, 0, 0},
      {"100x50 fits the width", 100, 50, 0, 0, 0, 0, 0, 640, 320, 0, -80, 0},
      {"red frame of 10", 1600, 1200, 10, 0, 0, 0, 0, 634, 481, -3, 0, 10},  // eh 460.00000000000006
      {"frame of 240 dropped", 1600, 1200, 240, 0, 0, 0, 0, 640, 480, 0, 0, 0},
      {"zoom 100 to 200 at 0", 1600, 1200, 0, 100, 200, 0, 0.0, 640, 480, 0, 0, 0},
      {"zoom 100 to 200 at 0.5", 1600, 1200, 0, 100, 200, 0, 0.5, 960, 720, 160, 120, 0},
      {"zoom 100 to 200 at 1", 1600, 1200, 0, 100, 200, 0, 1.0, 1280, 960, 320, 240, 0},
      {"pan X 0 to 50 at 0", 1600, 1200, 0, 0, 0, 50, 0.0, 640, 480, 0, 0, 0},
      {"pan X 0 to 50 at 0.5", 1600, 1200, 0, 0, 0, 50, 0.5, 640, 480, -160, 0, 0},
      {"pan X 0 to 50 at 1", 1600, 1200, 0, 0, 0, 50, 1.0, 640, 480, -320, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSlideHost host(640, 480);
    host.settings.noMotionSmoothing = 1;
    host.settings.useFrame = c.frameWidth > 0;
    host.settings.frameWidth = uint8_t(c.frameWidth);
    host.settings.frameColor = 0x000000FF;  // red
    host.items.push_back(NoisePicture(c.sw, c.sh, uint32_t(c.sw + c.frameWidth)));
    SlideShowEngine engine(host);
    ASSERT_TRUE(engine.AllocateFrameBuffers());
    SlideEffectStep step = Still();
    if (c.zoomEnd) {
      step.zoomOn = 1;
      step.zoomStart = c.zoomStart;
      step.zoomEnd = c.zoomEnd;
    }
    if (c.panEndX) {
      step.panOn = 1;
      step.panEndX = c.panEndX;
    }
    ScaledSlide scaled;
    const std::vector<uint32_t> layer = Place(engine, host, step, c.progress, &scaled);
    ASSERT_EQ(scaled.width, c.w);
    ASSERT_EQ(scaled.height, c.h);
    ASSERT_FALSE(scaled.windowed);
    // The picture inside the ring, then the ring.
    const int32_t b = c.framePixels;
    const std::vector<uint32_t> inside = Resized(host.items[0], c.w - 2 * b, c.h - 2 * b);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        const bool ring = x < b || y < b || x >= c.w - b || y >= c.h - b;
        const uint32_t want = ring ? 0xFFFF0000u : inside[size_t(y - b) * (c.w - 2 * b) + (x - b)];
        ASSERT_EQ(scaled.pixels[size_t(y) * c.w + x], want) << x << "," << y;
      }
    for (int32_t y = 0; y < 480; ++y)
      for (int32_t x = 0; x < 640; ++x) {
        const int32_t sx = x + c.gx, sy = y + c.gy;
        const bool in = sx >= 0 && sy >= 0 && sx < c.w && sy < c.h;
        ASSERT_EQ(layer[size_t(y) * 640 + x], in ? scaled.pixels[size_t(sy) * c.w + sx] : 0u) << x << "," << y;
      }
  }
}

// The progress over a slide's life: carried-in transition, display and
// outgoing transition for the current slide; the incoming slide from the
// start of its transition in; 0 where the times add up to 0.
TEST(SlidePlacement, ProgressOverTheSlidesLife) {
  TestSlideHost host(8, 8);
  SlideShowEngine engine(host);
  engine.msPerFrame = 40;
  engine.carriedInMs = 1000;
  engine.currentStep.displayMs = 3000;
  engine.currentStep.transitionMs = 1000;
  engine.nextStep.displayMs = 2000;
  engine.nextStep.transitionMs = 500;
  EXPECT_DOUBLE_EQ(engine.DisplayProgress(25), (25 * 40.0 + 1000) / 5000);
  EXPECT_DOUBLE_EQ(engine.OutgoingProgress(10), (10 * 40.0 + 1000 + 3000) / 5000);
  EXPECT_DOUBLE_EQ(engine.IncomingProgress(10), 10 * 40.0 / 3500);
  engine.carriedInMs = 0;
  engine.currentStep.displayMs = engine.currentStep.transitionMs = 0;
  engine.nextStep.displayMs = engine.nextStep.transitionMs = 0;
  EXPECT_EQ(engine.DisplayProgress(3), 0.0);
  EXPECT_EQ(engine.OutgoingProgress(3), 0.0);
  EXPECT_EQ(engine.IncomingProgress(3), 0.0);
}

// An index beyond the list gives an opaque black layer; a 100 x 50 slide
// leaves rows 0..79 and 400..479 transparent, showing the background after
// finishing, with or without kept transparency.
TEST(SlidePlacement, BeyondTheListAndFinishing) {
  TestSlideHost host(640, 480);
  host.items.push_back(NoisePicture(100, 50, 7));
  SlideShowEngine engine(host);
  ASSERT_TRUE(engine.AllocateFrameBuffers());
  const std::vector<uint32_t> black = Place(engine, host, Still(), 0, nullptr, 1);
  EXPECT_EQ(black, std::vector<uint32_t>(640 * 480, 0xFF000000u));

  std::vector<uint32_t> frame = Place(engine, host, Still(), 0);
  for (size_t i = 0; i < engine.background.size(); ++i) engine.background[i] = 0xFF000000u | uint32_t(i * 2654435761u);
  for (int32_t y : {0, 79, 400, 479}) EXPECT_EQ(frame[size_t(y) * 640 + 5], 0u) << y;
  // Half-transparent pixels to finish as well.
  frame[size_t(200) * 640 + 10] = 0x80336699u;
  frame[size_t(200) * 640 + 11] = 0x01FFFFFFu;
  const std::vector<uint32_t> before = frame;
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept transparency" : "opaque");
    std::vector<uint32_t> f = before;
    engine.keepTransparency = keep;
    engine.FinishSlideFrame(f.data());
    const uint32_t t = keep ? 0 : 0xFF000000u;
    for (size_t i = 0; i < f.size(); ++i) {
      const uint32_t c = before[i] >> 24;
      const uint32_t want = c == 255 ? before[i] : BlendArgb(t | before[i], t | engine.background[i], c, 255 - c);
      ASSERT_EQ(f[i], want) << i;
    }
    EXPECT_EQ(f[size_t(10) * 640], engine.background[size_t(10) * 640]);  // the background shows
    if (!keep) {
      for (uint32_t v : f) ASSERT_EQ(v >> 24, 255u);
    }
  }
}

// Smoothing weights on a 3 x 2 slide in a 3 x 2 show panned by 25 % across
// and -25 % down: origin (-0.75, 0.5), so ax = 63, bx = 191 across and
// ay = by = 127 down; the copy at (0, 0) shows the smoothed slide.
TEST(SlidePlacement, SmoothingWeightsOnThreeByTwo) {
  TestSlideHost host(3, 2);
  host.items.push_back(
      TestPicture{3, 2, {0xFF102030u, 0x80405060u, 0xFFF0E0D0u, 0x00FFFFFFu, 0xFF0A0B0Cu, 0xC0808080u}});
  SlideShowEngine engine(host);
  ASSERT_TRUE(engine.AllocateFrameBuffers());
  SlideEffectStep step = Still();
  step.panOn = 1;
  step.panStartX = step.panEndX = 25;
  step.panStartY = step.panEndY = -25;
  const std::vector<uint32_t>& in = host.items[0].pixels;
  uint32_t across[6], want[6];
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      across[y * 3 + x] = BlendArgb(in[size_t(y * 3 + x)], x ? in[size_t(y * 3 + x - 1)] : 0, 63, 191);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) want[y * 3 + x] = BlendArgb(across[y * 3 + x], y ? across[x] : 0, 127, 127);
  const std::vector<uint32_t> layer = Place(engine, host, step, 0.3);
  EXPECT_EQ(layer, std::vector<uint32_t>(want, want + 6));

  // Smoothing off in the settings, or a display time of 0: the plain copy.
  host.settings.noMotionSmoothing = 1;
  EXPECT_EQ(Place(engine, host, step, 0.3), in);
  host.settings.noMotionSmoothing = 0;
  step.displayMs = 0;
  EXPECT_EQ(Place(engine, host, step, 0.3), in);
}

// Above the pixel cap only the window the frame reaches is scaled: the
// layers equal those of the whole, with frame, zoom, pan, smoothing and
// slides partly or wholly outside the frame.
TEST(SlidePlacement, WindowEqualsTheWhole) {
  struct Case {
    int32_t zoomOn, zoomStart, zoomEnd, centreX, centreY, panOn, panX, panY;
    double progress;
    int32_t frame;
  };
  const Case cases[] = {
      {1, 300, 300, 50, 50, 0, 0, 0, 0, 0},      {1, 250, 400, 20, 70, 0, 0, 0, 0.37, 5},
      {1, 300, 300, 0, 0, 1, 13, -21, 0.5, 3},   {0, 100, 100, 50, 50, 1, 70, 40, 0.2, 0},
      {1, 500, 500, 50, 50, 1, -33, 17, 0.9, 4}, {1, 300, 300, 150, 50, 0, 0, 0, 0, 2},
      {1, 200, 300, -40, 120, 1, 5, 5, 0.61, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "zoom " << c.zoomStart << ".." << c.zoomEnd << " centre " << c.centreX << ","
                                    << c.centreY << " pan " << c.panX << "," << c.panY << " at " << c.progress);
    TestSlideHost host(64, 40);
    host.settings.useFrame = c.frame > 0;
    host.settings.frameWidth = uint8_t(c.frame);
    host.settings.frameColor = 0x00336699;
    host.items.push_back(NoisePicture(23, 17, 9, false));
    SlideShowEngine engine(host);
    ASSERT_TRUE(engine.AllocateFrameBuffers());
    SlideEffectStep step = Still();
    step.zoomOn = c.zoomOn;
    step.zoomStart = c.zoomStart;
    step.zoomEnd = c.zoomEnd;
    step.zoomCenterX = c.centreX;
    step.zoomCenterY = c.centreY;
    step.panOn = c.panOn;
    step.panEndX = c.panX;
    step.panEndY = c.panY;
    ScaledSlide whole, window;
    const std::vector<uint32_t> want = Place(engine, host, step, c.progress, &whole);
    ASSERT_FALSE(whole.windowed);
    engine.pixelCap = 100;
    const std::vector<uint32_t> got = Place(engine, host, step, c.progress, &window);
    ASSERT_TRUE(window.windowed);
    EXPECT_LT(int64_t(window.windowWidth) * window.windowHeight, int64_t(whole.width) * whole.height);
    EXPECT_EQ(got, want);
  }
}

// Centre 99999 % at zoom 9999 %: the origin of a 64 x 48 picture's 63994 x
// 47996 slide is computed in 64 bits, far right of the slide, so nothing of
// it shows; in 32 bits the product would have wrapped to an origin inside it.
// At centre 50 % the window of about one frame is all that is scaled.
TEST(SlidePlacement, HugeZoomOriginAndWindow) {
  TestSlideHost host(640, 480);
  host.items.push_back(NoisePicture(64, 48, 11));
  SlideShowEngine engine(host);
  ASSERT_TRUE(engine.AllocateFrameBuffers());
  SlideEffectStep step = Still();
  step.zoomOn = 1;
  step.zoomStart = step.zoomEnd = 9999;
  step.zoomCenterY = 50;

  ScaledSlide scaled;
  step.zoomCenterX = 50;
  std::vector<uint32_t> layer = Place(engine, host, step, 0.5, &scaled);
  ASSERT_EQ(scaled.width, 63994);
  ASSERT_EQ(scaled.height, 47996);
  ASSERT_TRUE(scaled.windowed);
  EXPECT_EQ(scaled.windowX, 63994 * 50 * 10 / 1000 - 320 - 1);
  EXPECT_EQ(scaled.windowY, 47996 * 50 * 10 / 1000 - 240 - 1);
  EXPECT_EQ(scaled.windowWidth, 641);
  EXPECT_EQ(scaled.windowHeight, 481);
  for (uint32_t v : layer) ASSERT_EQ(v >> 24, 255u);

  // A centre whose product passes 32 bits and would wrap into the slide.
  int32_t centre = 99999;
  auto wrapped = [](int64_t v) { return int64_t(int32_t(uint32_t(uint64_t(v)))); };
  while (centre > 0) {
    const int64_t o = wrapped(int64_t(centre) * 63994 * 10) / 1000 - 320;
    if (o > 1000 && o < 60000) break;
    --centre;
  }
  ASSERT_GT(centre, 50000);
  step.zoomCenterX = centre;
  layer = Place(engine, host, step, 0.5, &scaled);
  EXPECT_EQ(scaled.windowX, 63994);  // the window starts beyond the slide's end
  EXPECT_EQ(scaled.windowWidth, 0);
  EXPECT_EQ(layer, std::vector<uint32_t>(640 * 480, 0u));
}

}  // namespace
}  // namespace qx::picture
