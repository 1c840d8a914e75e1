// Transition masks read from GIF files of the resource folder, made with
// ImageMagick: the frame each transition frame takes, transparency, a
// logical screen larger than its frames, a file without frames and a file
// that is missing (read once per transition).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture/slideshow/slideshow_engine.h"
#include "slide_test_host.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

using slidetest::NoisePixels;
using slidetest::TestPicture;
using slidetest::TestSlideHost;

SlideEffectStep MaskStep(const char* name, bool single, int type = 0) {
  SlideEffectStep s = DefaultSlideEffectStep();
  s.transitionType = type;
  s.singleAction = single;
  s.maskOn = 1;
  std::snprintf(s.maskName, sizeof s.maskName, "%s", name);
  return s;
}

class SlideMasks : public testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("convert")) QX_SKIP_WITHOUT_TOOL("ImageMagick convert");
  }
  void Make(const std::string& name, const std::string& arguments) {
    ASSERT_EQ(qxtest::RunCommand("convert " + arguments + " '" + dir.File(name + ".gif") + "'"), 0) << arguments;
  }
  qxtest::ScratchDir dir{"slide_masks"};
};

// Four flat grey frames (grey 60 x i) over 12 transition frames: single
// action takes frame f x 4 / 12, double action runs backwards, then on.
TEST_F(SlideMasks, FrameOrderOfBothActions) {
  Make("four", "-size 8x6 xc:'#000000' xc:'#3c3c3c' xc:'#787878' xc:'#b4b4b4'");
  TestSlideHost host(32, 24, dir.path());
  host.nearest = 1;
  SlideShowEngine engine(host);
  ASSERT_TRUE(engine.AllocateFrameBuffers());
  engine.phaseFrames = 12;
  const int32_t singleOrder[12] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
  const int32_t doubleOrder[12] = {3, 3, 2, 1, 1, 0, 0, 0, 1, 2, 2, 3};
  for (bool single : {true, false}) {
    const SlideEffectStep step = MaskStep("four", single);
    for (int32_t f = 0; f < 12; ++f) {
      engine.frameNumber = f;
      engine.Transitions().LoadTransitionMask(step);
      const uint32_t want = 60u * uint32_t(single ? singleOrder[f] : doubleOrder[f]);
      for (uint32_t m : engine.maskBuffer) {
        ASSERT_EQ(m & 0xFF, want) << f;
        ASSERT_EQ((m >> 16) & 0xFF, want) << f;
      }
    }
  }
  // A step without mask frees it: no mask at all.
  SlideEffectStep off = MaskStep("four", true);
  off.maskOn = 0;
  engine.Transitions().LoadTransitionMask(off);
  EXPECT_FALSE(engine.Transitions().maskPicture);
  EXPECT_EQ(engine.maskBuffer, std::vector<uint32_t>(32 * 24, 0xFFFFFFFFu));
}

// A mask whose left half is transparent and whose right half is grey 200:
// single push at p = 0 shows A with alpha 0 on the left (the background
// after finishing) and alpha 200 on the right.
TEST_F(SlideMasks, TransparencyHidesTheSlide) {
  Make("half", "-size 8x6 xc:none -fill 'rgb(200,200,200)' -draw 'rectangle 4,0 7,5'");
  TestSlideHost host(8, 6, dir.path());
  host.items.push_back(TestPicture{8, 6, NoisePixels(8, 6, 1, true)});
  host.items.push_back(TestPicture{8, 6, NoisePixels(8, 6, 2, true)});
  SlideShowEngine engine(host);
  ASSERT_TRUE(engine.AllocateFrameBuffers());
  engine.background = NoisePixels(8, 6, 3, true);
  engine.order = {0, 1, 0};
  engine.slideCount = 2;
  engine.phaseFrames = 30;
  engine.frameNumber = 0;
  const SlideEffectStep step = MaskStep("half", true, 2);
  std::vector<uint32_t> frame(48);
  engine.Transitions().ComposeTransitionFrame(step, step, frame.data());
  const std::vector<uint32_t>& a = host.items[0].pixels;
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const size_t i = size_t(y) * 8 + x;
      if (x < 4) {
        ASSERT_EQ(frame[i], engine.background[i]) << x << "," << y;
      } else {
        // Alpha 200 over the background, made opaque.
        const uint32_t over = (a[i] & 0xFFFFFF) | 0xC8000000u;
        uint32_t want = 0;
        for (int c = 0; c < 32; c += 8)
          want |= ((((0xFF000000u | over) >> c & 0xFF) * 200 + (engine.background[i] >> c & 0xFF) * 55) / 255) << c;
        ASSERT_EQ(frame[i], want) << x << "," << y;
      }
    }
}

// A logical screen of 16 x 12 with one 8 x 6 frame at (4, 3): the mask is
// the whole screen, 0 where no frame covers it.
TEST_F(SlideMasks, ScreenLargerThanItsFrames) {
  Make("screen", "-size 8x6 xc:'rgb(100,100,100)' -repage 16x12+4+3");
  TestSlideHost host(16, 12, dir.path());
  SlideShowEngine engine(host);
  ASSERT_TRUE(engine.AllocateFrameBuffers());
  engine.phaseFrames = 10;
  engine.Transitions().LoadTransitionMask(MaskStep("screen", true));
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      const bool covered = x >= 4 && x < 12 && y >= 3 && y < 9;
      ASSERT_EQ(engine.maskBuffer[size_t(y) * 16 + x] & 0xFF, covered ? 100u : 0u) << x << "," << y;
    }
}

// A missing file acts as no mask and is not tried again within the
// transition, even once it exists; the next slide (its name cleared) reads
// it. A file that holds no frame acts as no mask.
TEST_F(SlideMasks, MissingAndEmptyFiles) {
  TestSlideHost host(8, 6, dir.path());
  SlideShowEngine engine(host);
  ASSERT_TRUE(engine.AllocateFrameBuffers());
  engine.phaseFrames = 10;
  const std::vector<uint32_t> none(48, 0xFFFFFFFFu);
  const SlideEffectStep step = MaskStep("later", true);
  engine.frameNumber = 0;
  engine.Transitions().LoadTransitionMask(step);
  EXPECT_EQ(engine.maskBuffer, none);
  Make("later", "-size 8x6 xc:'rgb(50,50,50)'");
  engine.frameNumber = 1;
  engine.Transitions().LoadTransitionMask(step);
  EXPECT_EQ(engine.maskBuffer, none);
  engine.Transitions().maskName.clear();  // a new slide begins
  engine.Transitions().LoadTransitionMask(step);
  EXPECT_EQ(engine.maskBuffer, std::vector<uint32_t>(48, 0xFF323232u));

  // Header, a logical screen of 8 x 6 without a colour table, the trailer.
  const unsigned char empty[] = {'G', 'I', 'F', '8', '9', 'a', 8, 0, 6, 0, 0, 0, 0, ';'};
  std::ofstream(dir.File("empty.gif"), std::ios::binary).write(reinterpret_cast<const char*>(empty), sizeof empty);
  engine.Transitions().LoadTransitionMask(MaskStep("empty", true));
  EXPECT_EQ(engine.maskBuffer, none);
}

}  // namespace
}  // namespace qx::picture
