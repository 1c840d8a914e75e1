// The transitions' own cases, one table: the bounds of the push, the bands
// and the blends, the double-action fade through the background, the
// mosaic's block sizes, the mask frame order and a type outside the list.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "picture/core/filters/mosaic_kernels.h"
#include "picture/core/util/pixels.h"
#include "picture/slideshow/slideshow_engine.h"
#include "slide_test_host.h"

namespace qx::picture {
namespace {

using slidetest::NoisePixels;
using slidetest::TestPicture;
using slidetest::TestSlideHost;

// A show of two slides of the output's size (placed as they are) over a
// noisy opaque background.
struct Show {
  // Must stay declared above engine: members are initialised in declaration order, and the engine
  // takes a reference to this host.
  TestSlideHost host;
  SlideShowEngine engine{host};
  std::vector<uint32_t> a, b, noMask;
  int32_t w, h;

  Show(int32_t width, int32_t height, bool opaque = true) : host(width, height), w(width), h(height) {
    // Three different noise seeds keep A, B and the background apart, so a result that matches one
    // of them cannot come from another.
    a = NoisePixels(w, h, 1, opaque);
    b = NoisePixels(w, h, 2, opaque);
    host.items.push_back(TestPicture{w, h, a});
    host.items.push_back(TestPicture{w, h, b});
    EXPECT_TRUE(engine.AllocateFrameBuffers());
    engine.background = NoisePixels(w, h, 3, true);
    // A mask of all ones stands for no mask, the same value LoadTransitionMask leaves in the mask
    // buffer when a step has none.
    noMask.assign(size_t(w) * h, 0xFFFFFFFFu);
    // The order is set by hand instead of through BuildSlideOrder: at position 0, item 0 is the
    // slide that leaves and item 1 the one that arrives.
    engine.order = {0, 1, 0};
    engine.slideCount = 2;
    engine.position = 0;
    engine.phase = SlidePhase::kTransition;
    engine.msPerFrame = 1000.0 / 30;
  }
  // Runs the two-layer kernel alone on the raw pixels of A and B, without the background or slide
  // placement that Compose goes through. p runs from 0 to 65536.
  std::vector<uint32_t> Single(int type, int32_t p) {
    // The filler makes a pixel the kernel never wrote show up as a mismatch.
    std::vector<uint32_t> out(size_t(w) * h, 0x5A5A5A5Au);
    const TransitionArgs args{w, h, noMask.data(), &host};
    engine.Transitions().RunTwoLayerTransition(args, a.data(), b.data(), p, out.data(),
                                               SlideTransitions::kTwoLayerKernels[type]);
    return out;
  }
  // Runs the one-layer kernel on A alone. The result is still a layer: what the slide does not
  // cover is 0, not background.
  std::vector<uint32_t> Double(int type, int32_t p) {
    std::vector<uint32_t> out(size_t(w) * h, 0x5A5A5A5Au);
    const TransitionArgs args{w, h, noMask.data(), &host};
    engine.Transitions().RunOneLayerTransition(args, a.data(), p, out.data(), SlideTransitions::kOneLayerKernels[type]);
    return out;
  }
  // Frame f of F of a transition of the given step.
  std::vector<uint32_t> Compose(const SlideEffectStep& step, int32_t f, int32_t frames) {
    engine.frameNumber = f;
    engine.phaseFrames = frames;
    engine.currentStep = engine.nextStep = step;
    std::vector<uint32_t> frame(size_t(w) * h);
    engine.Transitions().ComposeTransitionFrame(step, step, frame.data());
    return frame;
  }
  // Rows [from, to) of out equal rows of want.
  void ExpectRows(const std::vector<uint32_t>& out, const std::vector<uint32_t>& want, int32_t from, int32_t to) {
    // The ASSERT leaves only this helper at the first wrong pixel; the calling case goes on with
    // its next check.
    for (int32_t y = from; y < to; ++y)
      for (int32_t x = 0; x < w; ++x) ASSERT_EQ(out[size_t(y) * w + x], want[size_t(y) * w + x]) << x << "," << y;
  }
};

SlideEffectStep Step(int type, bool single) {
  SlideEffectStep s = DefaultSlideEffectStep();
  s.transitionType = type;
  s.singleAction = single;
  return s;
}

// Builds the expected mosaic with the filter's own kernels, rows first and then columns over that
// result. The cases that use it therefore check which block size a transition picks, not the
// mosaic arithmetic.
std::vector<uint32_t> Mosaic(TestSlideHost& host, const std::vector<uint32_t>& in, int32_t w, int32_t h,
                             int32_t block) {
  std::vector<uint32_t> rows(in.size()), out(in.size());
  KernelParams params;
  params.p1 = block;
  host.RunPixelOp(params, in.data(), rows.data(), w, h, w, h, MosaicRowKernel);
  host.RunPixelOp(params, rows.data(), out.data(), w, h, h, w, MosaicColumnKernel);
  return out;
}

TEST(SlideTransitions, TheCases) {
  // Each case builds its own Show, so buffers and engine state changed in one cannot reach the
  // next.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"single type 2 is A at 0 and B at 65536",
       [] {
         Show s(37, 23);
         EXPECT_EQ(s.Single(2, 0), s.a);
         EXPECT_EQ(s.Single(2, 65536), s.b);
       }},
      {"single type 10 at 65536 keeps A in column 0 only",
       [] {
         Show s(640, 4);
         const std::vector<uint32_t> out = s.Single(10, 65536);
         for (int32_t y = 0; y < 4; ++y)
           for (int32_t x = 0; x < 640; ++x)
             ASSERT_EQ(out[size_t(y) * 640 + x], (x == 0 ? s.a : s.b)[size_t(y) * 640 + x]) << x;
       }},
      {"type 13 in 640 x 480: the bands meet at row 240, growing alike",
       [] {
         Show s(640, 480);
         const std::vector<uint32_t> zero(size_t(640) * 480, 0u);
         s.ExpectRows(s.Single(13, 65536), s.b, 0, 480);
         s.ExpectRows(s.Double(13, 65536), s.a, 0, 480);
         // Half-way: rows 0..120 and 360..479.
         const std::vector<uint32_t> single = s.Single(13, 32768), dbl = s.Double(13, 32768);
         // Each band can grow to 240 rows, so p = 32768 gives 240 x 32768 / 65536 = 120. The upper
         // band includes row 120 and has 121 rows; the lower one has 120.
         s.ExpectRows(single, s.b, 0, 121);
         s.ExpectRows(single, s.a, 121, 360);
         s.ExpectRows(single, s.b, 360, 480);
         s.ExpectRows(dbl, s.a, 0, 121);
         s.ExpectRows(dbl, zero, 121, 360);
         s.ExpectRows(dbl, s.a, 360, 480);
       }},
      {"single type 0 without mask blends 127 and 127, alpha too",
       [] {
         Show s(37, 23, false);
         s.a[5] = 0x00123456u;  // both transparent: stays 0
         s.b[5] = 0x00654321u;
         // p = 40000 lies off the middle on purpose: the weights stay 127 and 127 whatever side of
         // half-way it is on.
         const std::vector<uint32_t> out = s.Single(0, 40000);
         for (size_t i = 0; i < out.size(); ++i) {
           uint32_t want = 0;
           // One visible pixel is enough for the blend to run on all four channels. Two opaque
           // pixels give alpha (255 x 127 + 255 x 127) / 255 = 254, not 255.
           if ((s.a[i] >> 24) || (s.b[i] >> 24))
             for (int c = 0; c < 32; c += 8)
               want |= ((((s.a[i] >> c) & 0xFF) * 127 + ((s.b[i] >> c) & 0xFF) * 127) / 255) << c;
           ASSERT_EQ(out[i], want) << i;
         }
       }},
      {"double fade shows the background half-way",
       [] {
         Show s(37, 23);
         // Frame 15 of 30 opens the second half, where B starts at p = 0 and adds nothing yet. One
         // frame earlier a trace of A is still there.
         EXPECT_EQ(s.Compose(Step(1, false), 15, 30), s.engine.background);
         EXPECT_NE(s.Compose(Step(1, false), 14, 30), s.engine.background);
       }},
      {"mosaic in 640 x 480: d = 80, block 80 half-way and 1 at both ends",
       [] {
         Show s(640, 480);
         // One-layer block size is d less p x d / 65536: 80 at p = 0, 80 - 40 = 40 at 32768, and 0
         // raised to 1 at 65536, which leaves A unchanged.
         EXPECT_EQ(s.Double(16, 0), Mosaic(s.host, s.a, 640, 480, 80));
         EXPECT_EQ(s.Double(16, 65536), s.a);
         EXPECT_EQ(s.Double(16, 32768), Mosaic(s.host, s.a, 640, 480, 40));
         // Frame 15 of 30 is p = 0 on slide B; frames 0 and 29 are near block 1.
         s.engine.keepTransparency = true;
         EXPECT_EQ(s.Compose(Step(16, false), 15, 30), Mosaic(s.host, s.b, 640, 480, 80));
         // Single action: A's block p x d / 65536 (at least 1), B's d minus it.
         s.noMask.assign(s.noMask.size(), 0xFFFFFFFFu);
         // At p = 16384 A's block is 16384 x 80 / 65536 = 20 and B's is 80 - 20 = 60.
         const std::vector<uint32_t> ma = Mosaic(s.host, s.a, 640, 480, 20), mb = Mosaic(s.host, s.b, 640, 480, 60);
         const std::vector<uint32_t> out = s.Single(16, 16384);
         // Samples every 97th pixel to keep the case quick; 97 shares no factor with the width
         // 640, so the samples still reach every column. The weights are 191 for A and 63 for B.
         for (size_t i = 0; i < out.size(); i += 97)
           ASSERT_EQ(out[i], BlendArgb(ma[i], mb[i], (255 * 49152) >> 16, (255 * 16384) >> 16)) << i;
       }},
      {"a 10-frame mask over 30 frames",
       [] {
         std::vector<int32_t> single, dbl;
         for (int32_t f = 0; f < 30; ++f) {
           single.push_back(SlideTransitions::MaskFrameIndex(f, 30, 10, true));
           dbl.push_back(SlideTransitions::MaskFrameIndex(f, 30, 10, false));
           // Three transition frames share one mask frame: f = 29 gives 290 / 30 = 9, the last
           // index.
           EXPECT_EQ(single.back(), f * 10 / 30);
         }
         // Backwards while A leaves, forwards while B arrives.
         EXPECT_EQ(dbl.front(), 9);
         EXPECT_EQ(dbl[14], 0);
         EXPECT_EQ(dbl[15], 0);
         EXPECT_EQ(dbl.back(), 9);
         // The halves are checked apart because the direction turns between frames 14 and 15;
         // neighbours may be equal, as 15 frames share 10 mask frames.
         for (int32_t f = 1; f < 15; ++f) EXPECT_LE(dbl[size_t(f)], dbl[size_t(f) - 1]);
         for (int32_t f = 16; f < 30; ++f) EXPECT_GE(dbl[size_t(f)], dbl[size_t(f) - 1]);
       }},
      {"type 17 leaves the background only",
       [] {
         // Types on both sides of the list are tried, 17 above and -1 below, in both actions.
         for (bool single : {true, false}) {
           Show s(37, 23);
           EXPECT_EQ(s.Compose(Step(17, single), 3, 30), s.engine.background);
           EXPECT_EQ(s.Compose(Step(-1, single), 3, 30), s.engine.background);
         }
       }},
  };
  for (const auto& [name, run] : cases) {
    // Names the failing case. An ASSERT inside a case returns from its lambda only, so the
    // remaining cases still run.
    SCOPED_TRACE(name);
    run();
  }
}

}  // namespace
}  // namespace qx::picture
