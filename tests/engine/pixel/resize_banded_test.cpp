// The banded 32-bit resize must give exactly the bytes of ResizeRgb32 for
// every size pair and every worker count, and write nothing outside the
// destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "engine/pixel/band_pool.h"
#include "engine/pixel/scale.h"
#include "tests/engine/pixel/pixel_test_util.h"

using pixeltest::Bytes;

namespace {

constexpr size_t kGuard = 64;  // bytes after the destination that must stay untouched

// A random picture, every second one with only the extreme values 0 and 255
// (the clamps and the 16-bit weighted sums at their largest).
Bytes Picture(int w, int h, uint32_t seed) {
  Bytes p = pixeltest::Random(static_cast<size_t>(w) * h * 4, seed);
  if (seed % 2) std::transform(p.begin(), p.end(), p.begin(), [](uint8_t v) { return v & 1 ? 255 : 0; });
  return p;
}

struct Sizes {
  int sw, sh, w, h;
  const char* what;
};

// Every path of the resize, on odd and even sizes, in both directions.
const Sizes kCases[] = {
    {37, 29, 37, 29, "equal sizes"},
    {64, 48, 32, 24, "exact halves"},
    {64, 48, 32, 25, "almost halves: area passes"},
    {31, 23, 70, 57, "both grow, odd"},
    {32, 24, 96, 72, "both grow, even"},
    {101, 77, 67, 51, "both shrink, odd"},
    {96, 72, 64, 48, "both shrink, even (1080p to 720p in small)"},
    {64, 48, 96, 72, "both grow, even (720p to 1080p in small)"},
    {200, 150, 19, 13, "shrink by more than four pixels per tap"},
    {90, 40, 61, 40, "width shrinks, height stays"},
    {41, 40, 90, 40, "width grows, height stays"},
    {40, 33, 40, 71, "height grows, width stays"},
    {40, 71, 40, 33, "height shrinks, width stays"},
    {45, 60, 80, 31, "width grows, height shrinks"},
    {80, 31, 45, 60, "width shrinks, height grows"},
    {3, 3, 2, 5, "source under four pixels"},
    {2, 9, 7, 4, "two columns, mixed"},
    {1, 1, 9, 17, "one pixel"},
    {50, 50, 1, 1, "to one pixel"},
    {23, 40, 17, 1, "to one row"},
    {40, 35, 33, 17, "seventeen rows: bands of two and a last of one"},
};

class ResizeBanded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (int i = 0; i < 3; ++i) pools_[i] = std::make_unique<BandThreadPool>(0, kWorkers[i]);
  }
  static void TearDownTestSuite() {
    for (auto& p : pools_) p.reset();
  }

  static constexpr uint32_t kWorkers[3] = {1, 3, 8};
  static std::unique_ptr<BandThreadPool> pools_[3];
};

std::unique_ptr<BandThreadPool> ResizeBanded::pools_[3];

Bytes Reference(const Bytes& src, const Sizes& c) {
  Bytes out(static_cast<size_t>(c.w) * c.h * 4 + kGuard, 0xCD);
  ResizeRgb32(src.data(), c.sw, c.sh, out.data(), c.w, c.h);
  return out;
}

TEST_F(ResizeBanded, EqualsResizeRgb32ForEveryWorkerCount) {
  for (int32_t level : {pixelrows::kLevelScalar, pixelrows::kLevelAuto}) {
    ASSERT_TRUE(pixelrows::ForceRowLevel(level));
    uint32_t seed = 0;
    for (const Sizes& c : kCases) {
      SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.w) + "x" +
                   std::to_string(c.h) + " (" + c.what + "), level " + std::to_string(level));
      const Bytes src = Picture(c.sw, c.sh, ++seed);
      const Bytes want = Reference(src, c);
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pools_[i]->WorkerCount(), static_cast<int32_t>(kWorkers[i]));
        Bytes got(want.size(), 0xCD);
        ResizeRgb32Banded(src.data(), c.sw, c.sh, got.data(), c.w, c.h, *pools_[i]);
        ASSERT_EQ(got, want) << kWorkers[i] << " workers";
      }
      Bytes global(want.size(), 0xCD);
      ResizeRgb32Banded(src.data(), c.sw, c.sh, global.data(), c.w, c.h);
      ASSERT_EQ(global, want) << "process-wide pool";
    }
  }
  pixelrows::ForceRowLevel(pixelrows::kLevelAuto);
}

TEST_F(ResizeBanded, EmptySizesWriteNothing) {
  const Bytes src = Picture(8, 8, 2);
  for (const Sizes& c :
       {Sizes{0, 8, 4, 4, ""}, Sizes{8, 8, 0, 4, ""}, Sizes{8, -1, 4, 4, ""}, Sizes{8, 8, 4, -3, ""}}) {
    Bytes out(kGuard, 0xCD);
    ResizeRgb32Banded(src.data(), c.sw, c.sh, out.data(), c.w, c.h, *pools_[2]);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xCD; }))
        << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h;
  }
}

// The fast-scaling switch belongs to ResizeRgb32's callers that set it; the
// banded resize keeps its filtered result.
TEST_F(ResizeBanded, IgnoresTheFastScalingSwitch) {
  const Sizes c{101, 77, 67, 51, ""};
  const Bytes src = Picture(c.sw, c.sh, 4);
  const Bytes want = Reference(src, c);
  SetFastScaling(1);
  Bytes got(want.size(), 0xCD);
  ResizeRgb32Banded(src.data(), c.sw, c.sh, got.data(), c.w, c.h, *pools_[1]);
  SetFastScaling(0);
  EXPECT_EQ(got, want);
}

// Two threads share one pool: each call holds the pool for all its bands,
// so neither sees the other's rows.
TEST_F(ResizeBanded, TwoThreadsShareOnePool) {
  const Sizes a{96, 72, 64, 48, ""}, b{45, 60, 80, 31, ""};
  const Bytes srcA = Picture(a.sw, a.sh, 6), srcB = Picture(b.sw, b.sh, 8);
  const Bytes wantA = Reference(srcA, a), wantB = Reference(srcB, b);
  auto run = [](const Bytes* src, const Sizes* c, const Bytes* want, bool* ok) {
    *ok = true;
    for (int i = 0; i < 40 && *ok; ++i) {
      Bytes got(want->size(), 0xCD);
      ResizeRgb32Banded(src->data(), c->sw, c->sh, got.data(), c->w, c->h, *pools_[1]);
      *ok = got == *want;
    }
  };
  bool okA = false, okB = false;
  std::thread t1(run, &srcA, &a, &wantA, &okA), t2(run, &srcB, &b, &wantB, &okB);
  t1.join();
  t2.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
}

}  // namespace
