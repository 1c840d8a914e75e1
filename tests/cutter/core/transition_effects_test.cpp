// The transition effects against the goldens that transition_goldens.py
// works out from the effects' formulas (inputs described there).
#include "cutter/core/transition_effects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "engine/gif/gif_codec.h"
#include "tests/support/test_support.h"

namespace qx::cutter {
namespace {

constexpr int kW = 97, kH = 61;

std::string GoldenDir() {
  return qxtest::SourceDir() + "/tests/cutter/core/transition_goldens/";
}

// Bottom-up pictures of the script's inputs.
std::vector<uint32_t> Gradient() {
  std::vector<uint32_t> p(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t r = static_cast<uint32_t>(x * 255 / (kW - 1)), g = static_cast<uint32_t>(y * 255 / (kH - 1));
      p[static_cast<size_t>(kH - 1 - y) * kW + x] = 0xFF000000u | r << 16 | g << 8 | 128u;
    }
  return p;
}

std::vector<uint32_t> Checker() {
  std::vector<uint32_t> p(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      p[static_cast<size_t>(kH - 1 - y) * kW + x] = (x / 8 + y / 8) % 2 == 0 ? 0xFFE62828u : 0xFF1E3CDCu;
  return p;
}

// A golden strip cut into its pictures of w x h, turned bottom-up.
std::vector<std::vector<uint32_t>> LoadStrip(const std::string& name, int w, int h) {
  DecodedPicture d;
  EXPECT_EQ(DecodePicture(GoldenDir() + name, &d), kPictureOk) << name;
  std::vector<std::vector<uint32_t>> out;
  if (d.height != h || d.width % w != 0) {
    ADD_FAILURE() << name << " is " << d.width << " x " << d.height;
    return out;
  }
  const auto* px = reinterpret_cast<const uint32_t*>(d.pixels.get());
  for (int k = 0; k < d.width / w; ++k) {
    std::vector<uint32_t> pic(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        pic[static_cast<size_t>(h - 1 - y) * w + x] = px[static_cast<size_t>(y) * d.width + k * w + x];
    out.push_back(std::move(pic));
  }
  return out;
}

// Pixels that differ; with edgeSlack only those farther than one pixel from
// any place where the golden itself changes from the left picture to the
// right one (the edge of a mask) count.
int CountDifferences(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, int w, int h,
                     bool edgeSlack) {
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if ((got[i] | 0xFF000000u) == (want[i] | 0xFF000000u)) continue;
      bool nearEdge = false;
      for (int dy = -1; dy <= 1 && edgeSlack && !nearEdge; ++dy)
        for (int dx = -1; dx <= 1 && !nearEdge; ++dx) {
          const int yy = y + dy, xx = x + dx;
          if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
          nearEdge = want[static_cast<size_t>(yy) * w + xx] != want[i];
        }
      if (!nearEdge) ++bad;
    }
  return bad;
}

std::vector<uint32_t> Apply(int effect, CGifCodec* mask, double T, double t, const std::vector<uint32_t>& a,
                            const std::vector<uint32_t>& b, int w, int h) {
  std::vector<uint32_t> out(a.size(), 0x12345678u);
  ApplyTransitionEffect(effect, mask, T, t, w, h, a.data(), b.data(), out.data());
  return out;
}

TEST(TransitionEffects, EveryEffectMatchesItsGoldenAtFivePoints) {
  const auto a = Gradient(), b = Checker();
  CGifCodec gif;
  ASSERT_EQ(gif.ReadFile((GoldenDir() + "mask.gif").c_str()), 0);
  ASSERT_EQ(gif.frameCount, 3);
  const double ps[] = {0, 0.25, 0.5, 0.75, 1};
  for (int n = 0; n < kEffectCount; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "effect_%02d.png", n);
    const auto goldens = LoadStrip(name, kW, kH);
    ASSERT_EQ(goldens.size(), 5u) << name;
    // The masks of the box, circle and clock effects may differ from the
    // formulas' by one pixel along their edges; everything else is exact.
    const bool maskEdge = n >= 12 && n <= 16;
    for (int k = 0; k < 5; ++k) {
      const auto out = Apply(n, &gif, 1.0, ps[k], a, b, kW, kH);
      EXPECT_EQ(CountDifferences(out, goldens[static_cast<size_t>(k)], kW, kH, maskEdge), 0)
          << "effect " << n << " at p = " << ps[k];
    }
  }
}

TEST(TransitionEffects, EdgeCasesMatchTheirGoldens) {
  const auto a = Gradient(), b = Checker();
  // Effect 0 at 0.5 s of 2 s: every channel trunc(A x 0.75 + B x 0.25).
  EXPECT_EQ(CountDifferences(Apply(0, nullptr, 2.0, 0.5, a, b, kW, kH), LoadStrip("extra_00_t0.5_of_2.png", kW, kH)[0],
                             kW, kH, false),
            0);
  // A GIF without a frame is no mask: the left picture.
  CGifCodec empty;
  ASSERT_EQ(empty.ReadFile((GoldenDir() + "empty.gif").c_str()), 0);
  EXPECT_EQ(empty.frameCount, 0);
  EXPECT_EQ(Apply(21, &empty, 1.0, 0.5, a, b, kW, kH), a);
  EXPECT_EQ(Apply(21, nullptr, 1.0, 0.5, a, b, kW, kH), a);
  // Effect 14 at p = 1 and 15 at p = 0 on 640 x 480: a circle of diameter
  // 768 about the centre leaves the corners to the other picture.
  const std::vector<uint32_t> bigA(640u * 480u, 0xFFC81E1Eu), bigB(640u * 480u, 0xFF1E1EC8u);
  const auto big = LoadStrip("extra_14_15_640x480.png", 640, 480);
  ASSERT_EQ(big.size(), 2u);
  const auto c14 = Apply(14, nullptr, 1.0, 1.0, bigA, bigB, 640, 480);
  const auto c15 = Apply(15, nullptr, 1.0, 0.0, bigA, bigB, 640, 480);
  EXPECT_EQ(CountDifferences(c14, big[0], 640, 480, true), 0);
  EXPECT_EQ(CountDifferences(c15, big[1], 640, 480, true), 0);
  for (size_t corner : {size_t{0}, size_t{639}, size_t{479} * 640, size_t{479} * 640 + 639}) {
    EXPECT_EQ(c14[corner], bigA[corner]);
    EXPECT_EQ(c15[corner], bigB[corner]);
  }
  EXPECT_EQ(c14[240u * 640u + 320u], bigB[0]);
}

TEST(TransitionEffects, NamedCasesHoldOnTheirOwn) {
  const auto a = Gradient(), b = Checker();
  const size_t n = a.size();
  // Effect 2 at exactly T / 2 is white.
  EXPECT_EQ(Apply(2, nullptr, 3.0, 1.5, a, b, kW, kH), std::vector<uint32_t>(n, 0xFFFFFFFFu));
  // Effect 9 at p = 1 shows the right picture exactly; so does 0 at p = 1.
  EXPECT_EQ(Apply(9, nullptr, 1.0, 1.0, a, b, kW, kH), b);
  EXPECT_EQ(Apply(0, nullptr, 1.0, 1.0, a, b, kW, kH), b);
  // Effect 11 at p = 0 shows the right picture's bottom row as the top row;
  // effect 8 at p = 0 none of it.
  const auto s11 = Apply(11, nullptr, 1.0, 0.0, a, b, kW, kH);
  EXPECT_TRUE(std::equal(s11.end() - kW, s11.end(), b.begin()));
  EXPECT_TRUE(std::equal(s11.begin(), s11.end() - kW, a.begin()));
  EXPECT_EQ(Apply(8, nullptr, 1.0, 0.0, a, b, kW, kH), a);
  // Effect 3 at p = 0 leaves the left picture; at 0.5 the right one in runs
  // of w div 8 by h div 8.
  EXPECT_EQ(Apply(3, nullptr, 1.0, 0.0, a, b, kW, kH), a);
  const auto m = Apply(3, nullptr, 1.0, 0.5, a, b, kW, kH);
  EXPECT_EQ(m[0], m[11]);
  // Effect 4 on a picture narrower than 20 pixels has a hard edge.
  const std::vector<uint32_t> na(19u * 4u, 0xFF000000u), nb(19u * 4u, 0xFFFFFFFFu);
  for (uint32_t px : Apply(4, nullptr, 1.0, 0.5, na, nb, 19, 4)) EXPECT_TRUE(px == na[0] || px == nb[0]);
  // Outside 0..21, without a length or a size: nothing is written.
  for (auto [effect, T] : {std::pair{22, 1.0}, std::pair{-1, 1.0}, std::pair{0, 0.0}, std::pair{0, -1.0}})
    EXPECT_EQ(Apply(effect, nullptr, T, 0.5, a, b, kW, kH), std::vector<uint32_t>(n, 0x12345678u));
  // t is held to 0..T.
  EXPECT_EQ(Apply(0, nullptr, 1.0, 5.0, a, b, kW, kH), b);
  EXPECT_EQ(Apply(0, nullptr, 1.0, -5.0, a, b, kW, kH), a);
}

TEST(TransitionEffects, PerspectiveEffectsStayInsideOddAndExtremeSizes) {
  // Tall, flat and one-pixel pictures drive the perspective effects to
  // edge-on planes and huge coordinates; every pixel written stays inside.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 200}, std::pair{300, 2}, std::pair{5, 11}}) {
    const std::vector<uint32_t> a(static_cast<size_t>(w) * h, 0xFF102030u), b(a.size(), 0xFF405060u);
    for (int effect = 0; effect < kEffectCount; ++effect)
      for (double p : {0.0, 0.01, 0.25, 0.4999, 0.5, 0.75, 0.999, 1.0}) {
        const auto out = Apply(effect, nullptr, 1.0, p, a, b, w, h);
        for (uint32_t px : out) ASSERT_NE(px, 0x12345678u) << effect << " " << w << "x" << h << " p " << p;
      }
  }
}

}  // namespace
}  // namespace qx::cutter
