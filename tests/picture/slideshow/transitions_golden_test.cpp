// The 34 transition kernels against a reference written in python from
// their tables (transition_ref.py): two 37 x 23 layers with transparent and
// half-transparent pixels, without and with a mask frame, every type and
// action at the edges of the progress, byte for byte. The pictures stay
// under build/test-artifacts/picture/slideshow/transitions/.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "picture/slideshow/slideshow_engine.h"
#include "slide_test_host.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

using slidetest::TestSlideHost;

// Runs each transition kernel on two seeded random layers and compares its pixels with a picture
// that a Python script makes for the same case. The layers and the mask are saved as PNG files
// before the script starts, since it is handed just their folder and the list of progresses. The
// engine's results stay in memory under their file names, and the script's answer to each is
// looked up as "ref-" plus that name. The script therefore has to run between the loop that
// renders and the loop that compares.
constexpr int32_t kGoldenW = 37, kGoldenH = 23;
constexpr int32_t kProgresses[] = {0, 1, 32767, 32768, 65535, 65536};
const char kPython[] = "/usr/bin/python3";  // Debian's, which has Pillow and numpy

// A layer with opaque, half-transparent (128), transparent and other pixels.
std::vector<uint32_t> Layer(uint32_t seed) {
  // The C++ standard fixes the sequence of mt19937, so a seed gives the same layer on each run.
  std::mt19937 rng(seed);
  std::vector<uint32_t> px(size_t(kGoldenW) * kGoldenH);
  for (uint32_t& v : px) {
    const uint32_t colour = rng() & 0xFFFFFF;
    const uint32_t kind = rng() % 8;
    // Kinds 0 to 3 are opaque, 4 is half-transparent, 5 is transparent, and 6 and 7 draw another
    // number for their alpha. A transparent pixel keeps its random colour.
    const uint32_t alpha = kind < 4 ? 255 : kind == 4 ? 128 : kind == 5 ? 0 : rng() % 256;
    v = colour | (alpha << 24);
  }
  return px;
}

bool SavePicture(const std::string& path, const std::vector<uint32_t>& px) {
  PixelsView view;
  view.pixels = reinterpret_cast<const uint8_t*>(px.data());
  view.width = kGoldenW;
  view.height = kGoldenH;
  return SavePng(path, view, PngColor::kRgba) == kPictureOk;
}

// Type 3 at 32768 with a mask gives "t3-s-p32768-m.png" when single is true. The caller uses "-s"
// for the two-layer run and "-d" for the one-layer run.
std::string Name(int type, bool single, int32_t p, bool masked) {
  return "t" + std::to_string(type) + (single ? "-s" : "-d") + "-p" + std::to_string(p) + (masked ? "-m" : "") + ".png";
}

TEST(SlideTransitions, EveryKernelMatchesTheReference) {
  if (qxtest::RunCommand(std::string(kPython) + " -c 'import PIL, numpy'") != 0)
    QX_SKIP_WITHOUT_TOOL("python3-pil or python3-numpy");
  const std::string dir = qxtest::BuildDir() + "/test-artifacts/picture/slideshow/transitions";
  // An old reference picture must not stand in for one the script failed to write in this run.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  const std::vector<uint32_t> a = Layer(1), b = Layer(2);
  std::vector<uint32_t> mask(size_t(kGoldenW) * kGoldenH);
  std::mt19937 rng(3);
  for (uint32_t& m : mask) m = (rng() & 0xFFFFFF) | 0xFF000000u;
  ASSERT_TRUE(SavePicture(dir + "/A.png", a));
  ASSERT_TRUE(SavePicture(dir + "/B.png", b));
  ASSERT_TRUE(SavePicture(dir + "/mask.png", mask));

  TestSlideHost host(kGoldenW, kGoldenH);
  host.runnerThreads = 2;
  SlideShowEngine engine(host);
  engine.threads = 3;  // every thread count gives these bytes (slideshow_threads_test)
  ASSERT_TRUE(engine.AllocateFrameBuffers());
  // The unmasked case passes a mask too, with all bits set in each pixel.
  const std::vector<uint32_t> noMask(size_t(kGoldenW) * kGoldenH, 0xFFFFFFFFu);
  std::vector<std::pair<std::string, std::vector<uint32_t>>> ours;
  for (int type = 0; type < kTransitionTypeCount; ++type)
    for (int32_t p : kProgresses)
      for (bool masked : {false, true}) {
        const TransitionArgs args{kGoldenW, kGoldenH, masked ? mask.data() : noMask.data(), &host};
        // A pixel that a kernel leaves unwritten keeps this pattern and shows up in the
        // comparison.
        std::vector<uint32_t> single(size_t(kGoldenW) * kGoldenH, 0x5A5A5A5Au),
            dbl(size_t(kGoldenW) * kGoldenH, 0x5A5A5A5Au);
        engine.Transitions().RunTwoLayerTransition(args, a.data(), b.data(), p, single.data(),
                                                   SlideTransitions::kTwoLayerKernels[type]);
        engine.Transitions().RunOneLayerTransition(args, a.data(), p, dbl.data(),
                                                   SlideTransitions::kOneLayerKernels[type]);
        ours.emplace_back(Name(type, true, p, masked), single);
        ours.emplace_back(Name(type, false, p, masked), dbl);
        ASSERT_TRUE(SavePicture(dir + "/" + ours[ours.size() - 2].first, single));
        ASSERT_TRUE(SavePicture(dir + "/" + ours.back().first, dbl));
      }

  std::string progresses;
  for (int32_t p : kProgresses) progresses += (progresses.empty() ? "" : ",") + std::to_string(p);
  ASSERT_EQ(qxtest::RunCommand(std::string(kPython) + " " + qxtest::SourceDir() +
                               "/tests/picture/slideshow/transition_ref.py '" + dir + "' " + progresses),
            0);
  for (const auto& [name, pixels] : ours) {
    SCOPED_TRACE(name);
    DecodedPicture ref;
    ASSERT_EQ(DecodePicture(dir + "/ref-" + name, &ref), kPictureOk);
    ASSERT_EQ(ref.width, kGoldenW);
    ASSERT_EQ(ref.height, kGoldenH);
    const auto* want = reinterpret_cast<const uint32_t*>(ref.pixels.get());
    // The whole 32-bit value counts, including the colour under zero alpha. Index 40 is reported
    // as "at 3,1" in a row of 37.
    for (int32_t i = 0; i < kGoldenW * kGoldenH; ++i)
      ASSERT_EQ(pixels[size_t(i)], want[i]) << "at " << i % kGoldenW << "," << i / kGoldenW;
  }
}

}  // namespace
}  // namespace qx::picture
