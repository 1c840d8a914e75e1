// The 3D turn: golden tables worked from the formulas in doubles, the shape
// of the turned picture (full size at 0 degrees, the receding edge shorter
// and centred, nothing when seen edge-on), the strength and the aspect, and
// the direction against ImageMagick's perspective distortion.
#include "picture/core/filters/perspective_turn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/picture/core/filters/filter_test_pixels.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

constexpr double kTestTurnPi = 3.141592;

// The golden tables' picture: every channel different, alpha 128 or 255.
std::vector<uint32_t> TurnPattern(int32_t w, int32_t h) {
  std::vector<uint32_t> p(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      p[size_t(y) * w + x] = filter_test::Px((x * x + y * 13) % 256, (x * 11 + y * 40) % 256, (x * 30 + y * 7) % 256,
                                             (x + y) % 3 ? 255 : 128);
  return p;
}

std::vector<uint32_t> Turned(const std::vector<uint32_t>& in, int32_t w, int32_t h, int32_t type, double angle,
                             int32_t strength) {
  PixelBlock b(new uint8_t[in.size() * 4]);
  std::memcpy(b.get(), in.data(), in.size() * 4);
  EXPECT_TRUE(Apply3DRotation(b, w, h, type, angle, strength));
  const uint32_t* p = reinterpret_cast<const uint32_t*>(b.get());
  return std::vector<uint32_t>(p, p + in.size());
}

std::vector<uint32_t> TurnFlat(int32_t w, int32_t h, uint32_t colour) {
  return std::vector<uint32_t>(size_t(w) * size_t(h), colour);
}

// The covered (alpha > 0) run of each column (type 0) or row (type 1):
// first and last index, -1 when none; false when a line's covered pixels
// are not one run.
struct TurnSpan {
  int32_t first = -1, last = -1;
  int32_t Length() const { return first < 0 ? 0 : last - first + 1; }
};
bool CoveredSpans(const std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t type, std::vector<TurnSpan>* runs) {
  const int32_t lines = type == kTurnAboutVertical ? w : h, along = type == kTurnAboutVertical ? h : w;
  runs->assign(size_t(lines), TurnSpan{});
  for (int32_t l = 0; l < lines; ++l) {
    TurnSpan& r = (*runs)[size_t(l)];
    for (int32_t a = 0; a < along; ++a) {
      const uint32_t v = type == kTurnAboutVertical ? p[size_t(a) * w + l] : p[size_t(l) * w + a];
      if ((v >> 24) == 0) continue;
      if (r.first >= 0 && r.last != a - 1) return false;
      if (r.first < 0) r.first = a;
      r.last = a;
    }
  }
  return true;
}

// The receding edge's length over the full edge's, as the formulas give it:
// the nearer depth over the farther one.
double EdgeRatio(int32_t w, int32_t h, int32_t type, double angle, int32_t strength) {
  const double g = angle / 180 * kTestTurnPi, z = (1 - strength / 100.0) * w;
  const int32_t f = (type == kTurnAboutVertical ? w : h) / 2;
  const double near = -std::sin(std::fabs(g)) * f + f + z, far = std::sin(std::fabs(g)) * f + f + z;
  return near / far;
}

// An 8 x 6 and a 6 x 8 picture turned by 30 degrees, every pixel worked
// out from the formulas (the column loop's integer end, the row loop's
// double end, the truncated bilinear sums), as A R G B.
TEST(PerspectiveTurn, GoldenTablesOfA30DegreeTurn) {
  struct Case {
    int32_t w, h, type;
    double angle;
    int32_t strength;
    std::vector<uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {8,
       6,
       kTurnAboutVertical,
       30,
       50,
       {0x00000000u, 0x00000000u, 0xd9051944u, 0xfe0f2b77u, 0xcb1d3ba2u, 0xc92b48c5u, 0x00000000u, 0x00000000u,
        0x80000000u, 0x97000205u, 0xd6061b45u, 0xfe14397au, 0xbd2452a6u, 0xf23566cau, 0x00000000u, 0x00000000u,
        0xff0e2d07u, 0xf611380fu, 0xd419564fu, 0xaa256e83u, 0xee3482aeu, 0xbd4493d2u, 0x00000000u, 0x00000000u,
        0x80277815u, 0x97277a1au, 0xd92c9159u, 0xfe36a38cu, 0xcb44b3b7u, 0xc952c0dau, 0x00000000u, 0x00000000u,
        0xff3fc222u, 0xef3cbc26u, 0xd03fcc64u, 0xd448d996u, 0xc354cdbfu, 0xf661cee2u, 0x00000000u, 0x00000000u,
        0x00000000u, 0x00000000u, 0xff46e167u, 0x8050f39au, 0xff5e9bc5u, 0xb56c10e8u, 0x00000000u, 0x00000000u}},
      {6,
       8,
       kTurnAboutHorizontal,
       -30,
       100,
       {0x9b000206u, 0xff010c22u, 0xf504163eu, 0x8009215au, 0xf50f2b75u, 0xff173591u, 0xa4030b02u, 0xf204141bu,
        0xdd07203bu, 0xa40c2c5cu, 0xfc14387cu, 0xda1c4298u, 0xff0d2a07u, 0xfa0e2f15u, 0xa6113d3bu, 0xff164b61u,
        0xd8205987u, 0x8926619du, 0x00000000u, 0xe41c580fu, 0xc71f683au, 0xe4257969u, 0xd1318a98u, 0x00000000u,
        0x00000000u, 0xff34a01cu, 0xfe35ab39u, 0xff3dc176u, 0x804dd7b2u, 0x00000000u, 0x00000000u, 0xff5b1831u,
        0xfe5b1a36u, 0xff64398bu, 0x80744fc7u, 0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u,
        0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::vector<uint32_t> out = Turned(TurnPattern(c.w, c.h), c.w, c.h, c.type, c.angle, c.strength);
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(out[i], c.expected[i]) << "pixel " << i % c.w << "," << i / c.w << std::hex << " " << out[i];
  }
}

// At 0 degrees both edges are (almost) equally deep: the picture is drawn
// whole, the edge positions' rounding leaving at most one transparent line
// along an edge; a flat colour stays itself (truncation may take a level).
TEST(PerspectiveTurn, ZeroDegreesDrawsThePictureAtFullSize) {
  const int32_t w = 40, h = 30;
  const uint32_t colour = filter_test::Px(200, 100, 50);
  for (int32_t type : {kTurnAboutVertical, kTurnAboutHorizontal})
    for (int32_t strength : {0, 50, 100}) {
      SCOPED_TRACE(std::to_string(type) + " strength " + std::to_string(strength));
      const std::vector<uint32_t> out = Turned(TurnFlat(w, h, colour), w, h, type, 0, strength);
      std::vector<TurnSpan> runs;
      ASSERT_TRUE(CoveredSpans(out, w, h, type, &runs));
      const int32_t along = type == kTurnAboutVertical ? h : w;
      int32_t empty = 0;
      for (size_t l = 0; l < runs.size(); ++l) {
        if (runs[l].Length() == 0) {
          EXPECT_TRUE(l == 0 || l + 1 == runs.size()) << "empty line " << l;
          ++empty;
          continue;
        }
        EXPECT_EQ(runs[l].Length(), along) << "line " << l;
      }
      EXPECT_LE(empty, 1);
      for (uint32_t v : out) {
        if (v == 0) continue;
        for (int c = 0; c < 4; ++c)
          EXPECT_LE(int((colour >> (8 * c)) & 0xFF) - int((v >> (8 * c)) & 0xFF), 1) << std::hex << v;
      }
    }
}

// Seen edge-on the picture is a line at most: -90 and +90 degrees, and
// angles a hair from them, draw nothing, also on the pictures whose one
// column (or row) the formulas would stretch over millions of lines.
TEST(PerspectiveTurn, EdgeOnDrawsNothing) {
  struct Case {
    int32_t w, h, type;
    double angle;
    int32_t strength;
  };
  const std::vector<Case> cases = {
      {2, 4000, kTurnAboutVertical, -90, 100},       {4000, 2, kTurnAboutHorizontal, 90, 100},
      {40, 30, kTurnAboutVertical, 90, 50},          {40, 30, kTurnAboutVertical, -90, 0},
      {40, 30, kTurnAboutHorizontal, 90, 0},         {40, 30, kTurnAboutHorizontal, -90, 50},
      {64, 48, kTurnAboutVertical, -89.99999, 100},  {64, 48, kTurnAboutVertical, 89.99999, 100},
      {64, 48, kTurnAboutHorizontal, 89.99999, 100}, {64, 48, kTurnAboutHorizontal, -89.99999, 100},
      {2000, 3, kTurnAboutVertical, -89.9999, 100},  {3, 2000, kTurnAboutHorizontal, 89.9999, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " type " + std::to_string(c.type) + " angle " +
                 std::to_string(c.angle));
    const std::vector<uint32_t> out =
        Turned(TurnFlat(c.w, c.h, filter_test::Px(255, 255, 255)), c.w, c.h, c.type, c.angle, c.strength);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0u), std::ptrdiff_t(out.size()));
  }
  // The rasterisers alone, with the edges of the turn a hair before +90
  // degrees: nothing, however deep the near edge.
  std::vector<uint32_t> picture = TurnFlat(4, 4, filter_test::Px(1, 2, 3)), canvas(16, 0);
  Render3DTurnHorizontal(1e-12, -1e-6, 1e-12, 1e-6, 4, 4, 4, picture.data(), canvas.data(), 4, 4);
  Render3DTurnVertical(1e-12, -1e-6, 1e-12, 1e-6, 4, 4, 4, picture.data(), canvas.data(), 4, 4);
  EXPECT_EQ(std::count(canvas.begin(), canvas.end(), 0u), 16);
}

// At +-45 degrees one edge recedes: +45 the left (type 0) or the top (type
// 1), -45 the other; each line across the turn is one run centred on the
// centre line, the receding edge's length the formulas' ratio of the full
// one, the nearer edge full, transparent around.
TEST(PerspectiveTurn, TheRecedingEdgeIsShorterAndCentred) {
  const int32_t w = 64, h = 48;
  for (int32_t type : {kTurnAboutVertical, kTurnAboutHorizontal})
    for (double angle : {45.0, -45.0})
      for (int32_t strength : {0, 50, 100}) {
        SCOPED_TRACE(std::to_string(type) + " angle " + std::to_string(angle) + " strength " +
                     std::to_string(strength));
        const std::vector<uint32_t> out =
            Turned(TurnFlat(w, h, filter_test::Px(255, 255, 255)), w, h, type, angle, strength);
        std::vector<TurnSpan> runs;
        ASSERT_TRUE(CoveredSpans(out, w, h, type, &runs));
        const int32_t across = type == kTurnAboutVertical ? h : w;
        std::vector<int32_t> drawn;
        for (size_t l = 0; l < runs.size(); ++l)
          if (runs[l].Length() > 0) drawn.push_back(int32_t(l));
        ASSERT_GE(drawn.size(), 2u);
        // The lines drawn are one stretch, away from both canvas edges.
        EXPECT_EQ(drawn.back() - drawn.front() + 1, int32_t(drawn.size()));
        EXPECT_GT(drawn.front(), 0);
        EXPECT_LT(drawn.back(), int32_t(runs.size()) - 1);
        for (int32_t l : drawn) {
          const TurnSpan& r = runs[size_t(l)];
          EXPECT_LE(std::abs(r.first - (across - 1 - r.last)), 1) << "line " << l << " not centred";
        }
        const TurnSpan& first = runs[size_t(drawn.front())];
        const TurnSpan& last = runs[size_t(drawn.back())];
        const TurnSpan& receding = angle > 0 ? first : last;
        const TurnSpan& nearer = angle > 0 ? last : first;
        // The lines change by `step` each; the last line drawn may lie up
        // to two lines before its edge.
        const double expected = across * EdgeRatio(w, h, type, angle, strength);
        const double step = (across - expected) / double(drawn.size());
        EXPECT_GE(nearer.Length(), across - 1 - 2 * step);
        EXPECT_NEAR(receding.Length(), expected, 2 + 2 * step);
        // Lines grow towards the nearer edge.
        for (size_t k = 1; k < drawn.size(); ++k) {
          const int32_t a = runs[size_t(drawn[k - 1])].Length(), b = runs[size_t(drawn[k])].Length();
          if (angle > 0)
            EXPECT_GE(b, a - 1);
          else
            EXPECT_LE(b, a + 1);
        }
      }
}

// The distance term follows the width for both types: on a picture taller
// than wide the turn about the horizontal line recedes more than the one
// about the vertical line at the same strength; strength 100 (no distance)
// recedes most, 0 least.
TEST(PerspectiveTurn, StrengthAndAspect) {
  const int32_t w = 30, h = 60;
  auto recedingShare = [&](int32_t type, int32_t strength) {
    const std::vector<uint32_t> out = Turned(TurnFlat(w, h, filter_test::Px(9, 9, 9)), w, h, type, 40, strength);
    std::vector<TurnSpan> runs;
    EXPECT_TRUE(CoveredSpans(out, w, h, type, &runs));
    for (const TurnSpan& r : runs)
      if (r.Length() > 0) return double(r.Length()) / (type == kTurnAboutVertical ? h : w);
    return 1.0;
  };
  // (At 100 there is no distance term: both recede alike.)
  for (int32_t strength : {0, 50})
    EXPECT_LT(recedingShare(kTurnAboutHorizontal, strength), recedingShare(kTurnAboutVertical, strength) - 0.05)
        << strength;
  for (int32_t type : {kTurnAboutVertical, kTurnAboutHorizontal}) {
    EXPECT_LT(recedingShare(type, 100), recedingShare(type, 50) - 0.05);
    EXPECT_LT(recedingShare(type, 50), recedingShare(type, 0) - 0.05);
  }
}

// A 30 degree turn (type 0) of a checkerboard is ImageMagick's perspective
// distortion with the four corners of the turned edges: a small mean
// difference (the column loop truncates its positions, so ours may sit up
// to a column to the left) and the same covered area within one pixel of
// its edges; the turn the other way is far off.
TEST(PerspectiveTurn, DirectionAgainstImageMagick) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  qxtest::ScratchDir dir("perspective_turn_magick");
  const int32_t w = 96, h = 64, strength = 50;
  std::vector<uint32_t> board(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      board[size_t(y) * w + x] = ((x / 8 + y / 8) % 2) ? filter_test::Px(255, 255, 255) : filter_test::Px(200, 0, 0);
  const std::string raw = dir.File("in.bgra"), theirsPath = dir.File("theirs.bgra");
  FILE* f = std::fopen(raw.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(board.data(), 4, board.size(), f);
  std::fclose(f);
  // The turned edges as the body computes them.
  const double g = 30.0 / 180 * kTestTurnPi, z = (1 - strength / 100.0) * w;
  const int32_t half = w / 2;
  const double xL = std::cos(kTestTurnPi - g) * half, zL = std::sin(kTestTurnPi - g) * half + half + z;
  const double xR = std::cos(-g) * half, zR = std::sin(-g) * half + half + z;
  const double zmin = std::min(zL, zR), sL = zmin / zL, sR = zmin / zR;
  const double pw = (sR * xR + half) - (sL * xL + half);
  const double left = std::max(0, int32_t((w - pw) * 0.5)), right = left + pw;
  const double hL = h * sL, hR = h * sR;
  char corners[512];
  std::snprintf(corners, sizeof corners, "0,0 %.6f,%.6f %d,0 %.6f,%.6f %d,%d %.6f,%.6f 0,%d %.6f,%.6f", left,
                h / 2 - hL / 2, w, right, h / 2 - hR / 2, w, h, right, h / 2 + hR / 2, h, left, h / 2 + hL / 2);
  ASSERT_EQ(
      qxtest::RunCommand("convert-im6.q16 -size " + std::to_string(w) + "x" + std::to_string(h) +
                         " -depth 8 'bgra:" + raw + "' -alpha set -virtual-pixel transparent -distort Perspective '" +
                         corners + "' -depth 8 'bgra:" + theirsPath + "'"),
      0);
  std::vector<uint32_t> theirs(board.size());
  f = std::fopen(theirsPath.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fread(theirs.data(), 4, theirs.size(), f), theirs.size());
  std::fclose(f);

  auto meanDifference = [&](const std::vector<uint32_t>& ours) {
    double sum = 0;
    for (size_t i = 0; i < ours.size(); ++i)
      for (int c = 0; c < 4; ++c)
        sum += std::abs(int((ours[i] >> (8 * c)) & 0xFF) - int((theirs[i] >> (8 * c)) & 0xFF));
    return sum / (ours.size() * 4.0);
  };
  const std::vector<uint32_t> ours = Turned(board, w, h, kTurnAboutVertical, 30, strength);
  const std::vector<uint32_t> otherWay = Turned(board, w, h, kTurnAboutVertical, -30, strength);
  const double same = meanDifference(ours), other = meanDifference(otherWay);
  EXPECT_LT(same, 20.0);
  EXPECT_GT(other, 50.0);
  // The covered area (ImageMagick's edge at half alpha): in each column
  // both cover, the top and bottom within a pixel; the first column within
  // a pixel, the last up to two short (the column loop ends at the whole
  // column below the right edge and truncates its positions).
  std::vector<TurnSpan> mine, magick;
  std::vector<uint32_t> theirsCovered = theirs;
  for (uint32_t& v : theirsCovered) v = (v >> 24) >= 128 ? v : 0;
  ASSERT_TRUE(CoveredSpans(ours, w, h, kTurnAboutVertical, &mine));
  ASSERT_TRUE(CoveredSpans(theirsCovered, w, h, kTurnAboutVertical, &magick));
  int32_t firstMine = -1, lastMine = -1, firstTheirs = -1, lastTheirs = -1;
  for (int32_t x = 0; x < w; ++x) {
    const TurnSpan &m = mine[size_t(x)], &t = magick[size_t(x)];
    if (m.Length() > 0) {
      if (firstMine < 0) firstMine = x;
      lastMine = x;
    }
    if (t.Length() > 0) {
      if (firstTheirs < 0) firstTheirs = x;
      lastTheirs = x;
    }
    if (m.Length() == 0 || t.Length() == 0) continue;
    EXPECT_LE(std::abs(m.first - t.first), 1) << "column " << x;
    EXPECT_LE(std::abs(m.last - t.last), 1) << "column " << x;
  }
  EXPECT_LE(std::abs(firstMine - firstTheirs), 1);
  EXPECT_LE(lastMine, lastTheirs);
  EXPECT_GE(lastMine, lastTheirs - 2);
  std::printf("mean difference %.2f (the other way %.2f); columns %d..%d, ImageMagick's %d..%d\n", same, other,
              firstMine, lastMine, firstTheirs, lastTheirs);
}

}  // namespace
}  // namespace qx::picture
