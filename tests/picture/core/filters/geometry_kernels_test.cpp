// The geometry tools' bodies: exact against ImageMagick on pictures of
// random colours and alpha (flips, quarter turns, crops, canvas extents),
// the sizes and positions worked out by hand, the rotation by an angle near
// ImageMagick's in its centre, and the same bytes on any number of threads.
#include "picture/core/filters/geometry_kernels.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "picture/core/filters/perspective_turn.h"
#include "tests/picture/core/filters/filter_test_pixels.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

// Checks each operation by running it through Apply, which copies the input into a block of its
// own, lets the operation replace that block and its sizes, and reads the result back as a
// GeoPicture. What the result should be comes from MagickAll's files, from tables worked out by
// hand, from the formula in TurnedPixel, or from a second run of the operation itself. The random
// inputs are fixed by their seeds, so a failure repeats. Two tests need the ImageMagick program
// and skip when it is absent. The out-of-memory test works in a forked child, because the limit it
// sets would otherwise bind the tests after it.
struct GeoPicture {
  std::vector<uint32_t> pixels;
  int32_t width = 0, height = 0;
};

// The copy leaves the caller's vector unchanged whatever an operation does to the block, so a test
// can still compare against its input afterwards.
PixelBlock Block(const std::vector<uint32_t>& pixels) {
  PixelBlock b(new uint8_t[pixels.size() * 4]);
  std::memcpy(b.get(), pixels.data(), pixels.size() * 4);
  return b;
}

using Body = std::function<bool(PixelOpRunner&, PixelBlock&, int32_t&, int32_t&, int32_t threads)>;

// The sizes go in as the input's and come back as the result's, since the body writes them through
// references. A body that returns false is recorded as a failure, but the function still goes on
// to read the block.
GeoPicture Apply(const Body& body, const std::vector<uint32_t>& in, int32_t w, int32_t h, int32_t threads = 0) {
  PixelOpRunner runner;
  PixelBlock b = Block(in);
  GeoPicture out{{}, w, h};
  EXPECT_TRUE(body(runner, b, out.width, out.height, threads));
  const uint32_t* p = reinterpret_cast<const uint32_t*>(b.get());
  // The copy trusts the sizes the body reported, so a body must leave a block of exactly width
  // times height pixels of four bytes.
  out.pixels.assign(p, p + size_t(out.width) * size_t(out.height));
  return out;
}

// ImageMagick's results of each list of operations on the picture, in one
// run, as raw B, G, R, A bytes (the memory layout of our pixels), each with
// the size it reports.
bool MagickAll(const qxtest::ScratchDir& dir, const std::vector<uint32_t>& in, int32_t w, int32_t h,
               const std::vector<std::string>& ops, std::vector<GeoPicture>* out) {
  const std::string raw = dir.File("in.bgra");
  FILE* f = std::fopen(raw.c_str(), "wb");
  if (!f) return false;
  std::fwrite(in.data(), 4, in.size(), f);
  std::fclose(f);
  std::string command =
      "convert-im6.q16 -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8 'bgra:" + raw + "'";
  for (size_t i = 0; i < ops.size(); ++i) {
    const std::string n = std::to_string(i);
    // Each operation works on its own clone, and +delete removes that clone again, so the next one
    // starts from the unchanged input. Raw pixels carry no header, which is why the size is
    // written beside them to an info file. The +repage drops the offset a crop leaves behind.
    command += " \\( +clone " + ops[i] + " +repage -write 'info:" + dir.File(n + ".txt") +
               "' -depth 8 -write 'bgra:" + dir.File(n + ".bgra") + "' +delete \\)";
  }
  // What is left in the list at the end is the input itself; null: discards it, as the results
  // have already been written.
  if (qxtest::RunCommand(command + " null:") != 0) return false;
  out->assign(ops.size(), GeoPicture{});
  for (size_t i = 0; i < ops.size(); ++i) {
    GeoPicture& p = (*out)[i];
    const std::string n = std::to_string(i);
    char info[512] = {};
    f = std::fopen(dir.File(n + ".txt").c_str(), "rb");
    if (!f) return false;
    const size_t got = std::fread(info, 1, sizeof info - 1, f);
    std::fclose(f);
    // "<file> <format> WxH ..."
    const std::string line(info, got);
    // Skips two spaces to reach the size. In "a BGRA 20x11" the first space is at 1 and the next
    // at 6, so the size is read from 7. This needs a file path without spaces.
    const size_t at = line.find(' ', line.find(' ') + 1) + 1;
    if (std::sscanf(line.c_str() + at, "%dx%d", &p.width, &p.height) != 2) return false;
    p.pixels.assign(size_t(p.width) * size_t(p.height), 0);
    f = std::fopen(dir.File(n + ".bgra").c_str(), "rb");
    if (!f) return false;
    const size_t read = std::fread(p.pixels.data(), 4, p.pixels.size(), f);
    std::fclose(f);
    // A file shorter than its reported size fails here, rather than being compared with the zeros
    // the vector was filled with.
    if (read != p.pixels.size()) return false;
  }
  return true;
}

// Offsets in ImageMagick's geometry need their sign written out, zero included: 5 gives "+5", -6
// gives "-6" and 0 gives "+0".
std::string Signed(int32_t v) {
  return (v < 0 ? "-" : "+") + std::to_string(std::abs(v));
}

// The size checks return from this function when they fail, so the loop below can use one index
// for both pictures. Only the number of differing pixels and the first of them are reported, not a
// line for each.
void ExpectSame(const GeoPicture& ours, const GeoPicture& theirs, const std::string& what) {
  ASSERT_EQ(ours.width, theirs.width) << what;
  ASSERT_EQ(ours.height, theirs.height) << what;
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < ours.pixels.size(); ++i)
    if (ours.pixels[i] != theirs.pixels[i] && differing++ == 0) first = i;
  EXPECT_EQ(differing, 0u) << what << ": first at pixel " << first << " " << std::hex << ours.pixels[first] << " vs "
                           << theirs.pixels[first];
}

TEST(GeometryKernels, ExactAgainstImageMagick) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  qxtest::ScratchDir dir("geometry_kernels_magick");
  // Two odd, unequal sides make swapped axes and the rounding of halves show up. The canvas helper
  // and the whole-picture trim below repeat 53 and 37 as literals, so they must change together
  // with these.
  const int32_t w = 53, h = 37;
  // About 3 in 16 pixels have alpha 0 but keep their colour bits, so an operation that loses the
  // colour under a transparent pixel fails the comparison.
  const std::vector<uint32_t> in = filter_test::Noise(w, h, 7070, 3);
  struct Case {
    std::string ops;
    Body body;
  };
  // Builds the command text and the call from the same numbers, so the two cannot drift apart. The
  // inner lambda captures by value because the case outlives this call.
  auto trim = [](int32_t x, int32_t y, int32_t cw, int32_t ch) {
    return Case{"-crop " + std::to_string(cw) + "x" + std::to_string(ch) + Signed(x) + Signed(y) + " +repage",
                [=](PixelOpRunner& r, PixelBlock& p, int32_t& pw, int32_t& ph, int32_t t) {
                  return ApplyTrim(r, p, pw, ph, x, y, cw, ch, t);
                }};
  };
  auto canvas = [](int32_t cw, int32_t ch, bool transparent, bool centre, uint32_t rgb) {
    // Division truncates toward zero, which matters when the canvas is smaller: for 31 x 20, dx is
    // -22 / 2 = -11 and dy is -17 / 2 = -8. The extent offset is the opposite sign, +11+8, the
    // point in the picture where the canvas begins. For 80 x 60 centred it is -13-11.
    const int32_t dx = centre ? (cw - 53) / 2 : 0, dy = centre ? (ch - 37) / 2 : 0;
    char colour[16];
    // The single quotes keep the shell from taking the # as the start of a comment.
    std::snprintf(colour, sizeof colour, "'#%06x'", rgb);
    CanvasParams c;
    c.width = cw;
    c.height = ch;
    c.transparent = transparent;
    c.centre = centre;
    c.background = 0xFF000000u | rgb;
    // With Copy the picture's pixels replace the background, alpha included; the usual blending
    // would let the background show through the transparent ones.
    return Case{std::string("-background ") + (transparent ? "none" : colour) +
                    " -compose Copy -gravity NorthWest -extent " + std::to_string(cw) + "x" + std::to_string(ch) +
                    Signed(-dx) + Signed(-dy),
                [=](PixelOpRunner& r, PixelBlock& p, int32_t& pw, int32_t& ph, int32_t t) {
                  return ApplyCanvas(r, p, pw, ph, c, t);
                }};
  };
  // The commands are taken from this list in its order, so result i of ImageMagick belongs to case
  // i.
  const std::vector<Case> cases = {
      {"-flop", FlipPixelsHorizontal},
      {"-flip", FlipPixelsVertical},
      {"-rotate 90", RotatePixelsRight},
      {"-rotate -90", RotatePixelsLeft},
      trim(5, 7, 20, 11),
      trim(40, 30, 30, 30),  // past the right and bottom
      trim(-6, -4, 16, 12),  // before the left and top
      trim(0, 0, 53, 37),
      canvas(80, 60, true, false, 0),
      canvas(80, 60, false, true, 0x3366cc),
      canvas(31, 20, true, true, 0),  // smaller: cut evenly
      canvas(70, 21, false, true, 0xffee00),
      canvas(20, 50, false, false, 0x102030),
  };
  std::vector<std::string> ops;
  for (const Case& c : cases) ops.push_back(c.ops);
  std::vector<GeoPicture> theirs;
  ASSERT_TRUE(MagickAll(dir, in, w, h, ops, &theirs));
  for (size_t i = 0; i < cases.size(); ++i) ExpectSame(Apply(cases[i].body, in, w, h), theirs[i], cases[i].ops);
}

TEST(GeometryKernels, TurnsGiveThePictureBack) {
  const int32_t w = 29, h = 17;
  const std::vector<uint32_t> in = filter_test::Noise(w, h, 99, 2);
  GeoPicture p{in, w, h};
  for (int i = 0; i < 4; ++i) {
    p = Apply(RotatePixelsRight, p.pixels, p.width, p.height);
    // The sides are unequal, so each quarter turn must swap them: the width is 17 after the first
    // turn, 29 after the second, and so on.
    EXPECT_EQ(p.width, i % 2 ? w : h);
  }
  EXPECT_EQ(p.pixels, in);
  // The first turn leaves a picture 17 wide and 29 high, so the turn back is given h and w in that
  // order.
  GeoPicture q = Apply(RotatePixelsLeft, Apply(RotatePixelsRight, in, w, h).pixels, h, w);
  EXPECT_EQ(q.pixels, in);
  q = Apply(FlipPixelsHorizontal, Apply(FlipPixelsHorizontal, in, w, h).pixels, w, h);
  EXPECT_EQ(q.pixels, in);
}

TEST(GeometryKernels, ResizeAspectRuleAndClamps) {
  // The flags fw and fh tell which side is given. The value passed for the other side is only a
  // filler that must be replaced, such as the 7 that has to become 240.
  struct Case {
    int32_t oldW, oldH;
    bool fw, fh;
    int32_t w, h;
    int32_t wantW, wantH;
  };
  const Case cases[] = {
      {400, 300, true, false, 200, 1, 200, 150},   {1000, 333, true, false, 500, 1, 500, 166},
      {640, 480, true, false, 320, 7, 320, 240},   {640, 480, false, true, 5, 120, 160, 120},
      {400, 300, true, true, 123, 45, 123, 45},     // both given: as typed
      {1, 1000, true, false, 9999, 1, 9999, 9999},  // 9,999,000 rows: kept to 9999
      {1000, 1, true, false, 1, 5, 1, 1},           // 0.001 rows: at least 1
      {3, 9999, false, true, 1, 8, 1, 8},           // 0.0024 columns: at least 1
  };
  for (const Case& c : cases) {
    int32_t w = c.w, h = c.h;
    // Both sides go in and come out through the pointers. The side worked out is truncated: 1000 x
    // 333 at width 500 gives 166.5, so 166 rows.
    ResizeAspectSides(c.oldW, c.oldH, c.fw, c.fh, &w, &h);
    EXPECT_EQ(w, c.wantW) << c.oldW << "x" << c.oldH << " to " << c.w << "x" << c.h;
    EXPECT_EQ(h, c.wantH) << c.oldW << "x" << c.oldH << " to " << c.w << "x" << c.h;
  }
}

// Where the picture lands on the canvas: its top-left pixel and size found
// by its colour on a canvas of another.
void FindPlaced(const GeoPicture& p, uint32_t colour, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  // The bounds start inverted, so any match sets them. With no match on a 100 x 100 canvas the
  // result is x 100 and width -100, which fits no expected placement.
  int32_t x0 = p.width, y0 = p.height, x1 = -1, y1 = -1;
  for (int32_t yy = 0; yy < p.height; ++yy)
    for (int32_t xx = 0; xx < p.width; ++xx)
      if (p.pixels[size_t(yy) * p.width + xx] == colour) {
        x0 = std::min(x0, xx);
        y0 = std::min(y0, yy);
        x1 = std::max(x1, xx);
        y1 = std::max(y1, yy);
      }
  *x = x0;
  *y = y0;
  *w = x1 - x0 + 1;
  *h = y1 - y0 + 1;
}

TEST(GeometryKernels, CanvasPlacesAndFits) {
  const uint32_t red = filter_test::Px(255, 0, 0), white = filter_test::Px(255, 255, 255);
  struct Case {
    int32_t pw, ph, cw, ch;
    bool centre, fit;
    int32_t x, y, w, h;
  };
  // Centring halves the space left over: (100 - 60) / 2 = 20 and (100 - 40) / 2 = 30. Fitting 200
  // x 100 halves it to 100 x 50, leaving 25 rows above. The thin picture would get 2 * 100 / 5000
  // = 0.04 rows, is kept at 1, and starts at row 99 / 2 = 49.
  const Case cases[] = {
      {60, 40, 100, 100, true, false, 20, 30, 60, 40},
      {200, 100, 100, 100, true, true, 0, 25, 100, 50},
      {200, 100, 100, 100, false, true, 0, 0, 100, 50},
      {5000, 2, 100, 100, true, true, 0, 49, 100, 1},  // a thin picture keeps a row
  };
  for (const Case& c : cases) {
    CanvasParams params;
    params.width = c.cw;
    params.height = c.ch;
    params.centre = c.centre;
    params.fit = c.fit;
    params.background = white;
    const GeoPicture out = Apply([&](PixelOpRunner& r, PixelBlock& p, int32_t& w, int32_t& h,
                                     int32_t t) { return ApplyCanvas(r, p, w, h, params, t); },
                                 std::vector<uint32_t>(size_t(c.pw) * c.ph, red), c.pw, c.ph);
    ASSERT_EQ(out.width, c.cw);
    ASSERT_EQ(out.height, c.ch);
    int32_t x, y, w, h;
    FindPlaced(out, red, &x, &y, &w, &h);
    EXPECT_EQ(x, c.x) << c.pw << "x" << c.ph;
    EXPECT_EQ(y, c.y) << c.pw << "x" << c.ph;
    EXPECT_EQ(w, c.w) << c.pw << "x" << c.ph;
    EXPECT_EQ(h, c.h) << c.pw << "x" << c.ph;
    // The fit keeps the flat colour exact; the rest is the background.
    size_t reds = 0;
    for (uint32_t v : out.pixels) {
      ASSERT_TRUE(v == red || v == white) << std::hex << v;
      reds += v == red;
    }
    // The bounding box alone could have holes; with as many red pixels as the box has places, the
    // rectangle is solid.
    EXPECT_EQ(reds, size_t(c.w) * c.h);
  }
}

TEST(GeometryKernels, TrimKeepsAtLeastOneColumnAndRow) {
  const std::vector<uint32_t> in = filter_test::Noise(10, 8, 5);
  // fromX and fromY name the input pixel that must become the result's top-left one. In the last
  // case the left edge moves from -3 to 0 and the right edge from 97 to 10, so the full 10 columns
  // remain.
  struct Case {
    int32_t x, y, w, h;
    int32_t wantW, wantH, fromX, fromY;
  };
  const Case cases[] = {
      {3, 2, 0, 4, 1, 4, 3, 2},    // a zero-width drag keeps one column
      {3, 2, -5, -5, 1, 1, 3, 2},  // turned over: one pixel
      {20, 20, 5, 5, 1, 1, 9, 7},  // wholly outside: the nearest corner
      {-3, 1, 100, 3, 10, 3, 0, 1},
  };
  for (const Case& c : cases) {
    const GeoPicture out = Apply([&](PixelOpRunner& r, PixelBlock& p, int32_t& w, int32_t& h,
                                     int32_t t) { return ApplyTrim(r, p, w, h, c.x, c.y, c.w, c.h, t); },
                                 in, 10, 8);
    ASSERT_EQ(out.width, c.wantW) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    ASSERT_EQ(out.height, c.wantH);
    EXPECT_EQ(out.pixels[0], in[size_t(c.fromY) * 10 + c.fromX]);
  }
}

// The angle rotation's formula for one pixel, written out from its steps.
uint32_t TurnedPixel(const std::vector<uint32_t>& in, int32_t w, int32_t h, int32_t cw, int32_t ch, float theta,
                     int32_t X, int32_t Y) {
  // The angle is worked out in double and then rounded to float. The constant and the rounding are
  // part of the expected result, as the pixels are compared for equality and a small shift can
  // change a truncated level.
  const double a = double(float(theta * 6.283184 / 360.0));
  const double xo = X - cw / 2, yo = Y - ch / 2;
  // Turns the canvas pixel's offset from the centre back by the angle to find where in the picture
  // it comes from. The halves are integer divisions, which places the unturned picture: for 5 x 3
  // on 6 x 4, pixel (1, 1) has offset (-2, -1) and comes from (0, 0), while column 0 comes from -1
  // and stays empty.
  const double sx = std::cos(-a) * xo - std::sin(-a) * yo + w / 2;
  const double sy = std::sin(-a) * xo + std::cos(-a) * yo + h / 2;
  if (sx < 0 || sx >= w || sy < 0 || sy >= h) return 0;
  // The position is not negative here, so the cast rounds down. Between the last column and the
  // edge, the right neighbour is clamped to that same column; rows work likewise.
  const int x0 = int(sx), y0 = int(sy), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  // The mix of float and double must stay as it is: the sum is truncated below, so a difference in
  // the last bits can move a level by one.
  const float fx = float(sx - x0), gx = float(1.0 - (sx - x0));
  const double fy = sy - y0;
  uint32_t v = 0;
  for (int c = 0; c < 4; ++c) {
    auto P = [&](int x, int y) { return float((in[size_t(y) * w + x] >> (8 * c)) & 0xFF); };
    const float lower = P(x1, y1) * fx + P(x0, y1) * gx;
    const float upper = P(x0, y0) * gx + P(x1, y0) * fx;
    // Each byte, alpha included, is blended on its own and truncated, with no weighting of the
    // colours by alpha.
    v |= uint32_t(int(double(lower) * fy + double(upper) * (1.0 - fy))) << (8 * c);
  }
  return v;
}

TEST(GeometryKernels, AngleRotationSizesAndPixels) {
  auto turn = [](float theta) {
    return [theta](PixelOpRunner& r, PixelBlock& p, int32_t& w, int32_t& h, int32_t t) {
      return ApplyAngleRotation(r, p, w, h, theta, t);
    };
  };
  // 0 degrees of 5 x 3: a 6 x 4 canvas with the picture from (1, 1).
  const std::vector<uint32_t> small = filter_test::Noise(5, 3, 11);
  GeoPicture out = Apply(turn(0), small, 5, 3);
  ASSERT_EQ(out.width, 6);
  ASSERT_EQ(out.height, 4);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x)
      EXPECT_EQ(out.pixels[size_t(y) * 6 + x], x == 0 || y == 0 ? 0u : small[size_t(y - 1) * 5 + (x - 1)])
          << x << "," << y;
  // 90 degrees of 4 x 2: 2 x 4.
  out = Apply(turn(90), filter_test::Noise(4, 2, 12), 4, 2);
  EXPECT_EQ(out.width, 2);
  EXPECT_EQ(out.height, 4);
  // -360, 180 and 45 of 1 x 1: never an empty canvas.
  for (float theta : {-360.0f, 180.0f, 45.0f, 90.0f}) {
    out = Apply(turn(theta), {filter_test::Px(1, 2, 3)}, 1, 1);
    EXPECT_GE(out.width, 2) << theta;
    EXPECT_GE(out.height, 2) << theta;
  }
  // 30 degrees of 40 x 24: the canvas, and pixels across it against the
  // formula (the float weights across, the double ones down).
  const std::vector<uint32_t> in = filter_test::Noise(40, 24, 13, 2);
  out = Apply(turn(30), in, 40, 24);
  // With half sides 20 and 12, cosine 0.866 and sine 0.5, the widths are 17.32 + 6 = 23.32 and
  // 17.32 - 6 = 11.32, so 23 wins. The heights are 10 + 10.39 = 20.39 and |10 - 10.39| = 0.39, so
  // 20 wins.
  EXPECT_EQ(out.width, 2 * 23);   // max(|(int)(c20 - s12)|, |(int)(c20 + s12)|) = 23
  EXPECT_EQ(out.height, 2 * 20);  // max(|(int)(s20 + c12)|, |(int)(s20 - c12)|) = 20
  // Pixel (24, 20) is one to the right of the centre (23, 20) and comes from about (20.87, 11.5),
  // so it blends four neighbours; (0, 0) falls outside and must be 0.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {24, 20}, {10, 30}, {40, 5}, {33, 33}, {17, 9}})
    EXPECT_EQ(out.pixels[size_t(y) * out.width + x], TurnedPixel(in, 40, 24, out.width, out.height, 30, x, y))
        << x << "," << y;
  // The corners of the canvas lie outside the picture.
  EXPECT_EQ(out.pixels[0], 0u);
  EXPECT_EQ(out.pixels.back(), 0u);
}

// A smooth picture turned by 30 degrees is ImageMagick's in its centre,
// close enough to show the same direction (the other way it is far off).
TEST(GeometryKernels, AngleRotationTurnsClockwiseLikeImageMagick) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  qxtest::ScratchDir dir("geometry_kernels_rotate");
  const int32_t w = 120, h = 80;
  std::vector<uint32_t> in(size_t(w) * h);
  // The levels must stay below 256, because Px shifts them into place without limiting them: the
  // largest are 119 * 2 = 238 and 79 * 3 = 237.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) in[size_t(y) * w + x] = filter_test::Px(x * 2, y * 3, (x + y) % 256);
  // Compares a 40 x 40 window around each picture's own centre, so the two canvases need not be
  // the same size. Alpha is left out. The floor of 1e-9 avoids a division by zero and gives equal
  // windows about 138 dB.
  auto psnr = [&](const GeoPicture& ours, const GeoPicture& theirs) {
    double sum = 0;
    int n = 0;
    for (int32_t y = -20; y < 20; ++y)
      for (int32_t x = -20; x < 20; ++x) {
        const uint32_t a = ours.pixels[size_t(ours.height / 2 + y) * ours.width + ours.width / 2 + x];
        const uint32_t b = theirs.pixels[size_t(theirs.height / 2 + y) * theirs.width + theirs.width / 2 + x];
        for (int c = 0; c < 3; ++c) {
          const double d = double((a >> (8 * c)) & 0xFF) - double((b >> (8 * c)) & 0xFF);
          sum += d * d;
          ++n;
        }
      }
    return 10 * std::log10(255.0 * 255.0 / std::max(sum / n, 1e-9));
  };
  std::vector<GeoPicture> all;
  ASSERT_TRUE(MagickAll(dir, in, w, h, {"-background none -rotate 30"}, &all));
  const GeoPicture& theirs = all[0];
  const auto turn = [](float theta) {
    return [theta](PixelOpRunner& r, PixelBlock& p, int32_t& pw, int32_t& ph, int32_t t) {
      return ApplyAngleRotation(r, p, pw, ph, theta, t);
    };
  };
  const double same = psnr(Apply(turn(30), in, w, h), theirs);
  const double other = psnr(Apply(turn(-30), in, w, h), theirs);
  // 24 dB allows a mean squared error of about 259, some 16 levels; below 20 dB it is over 650,
  // some 25 levels. The gap between the limits separates the two directions despite different
  // interpolation.
  EXPECT_GT(same, 24.0);
  EXPECT_LT(other, 20.0);
}

// A result that cannot be allocated leaves the picture as it was: a child
// whose address space leaves 48 MB over its start has no room for a
// 9999 x 9999 canvas (400 MB), a turn of it or its 3D turn.
TEST(GeometryKernels, NoMemoryForTheResultLeavesThePicture) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own address space is larger than any limit set here";
#else
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0, size = 0;
    // The first number in statm is the whole address space in pages, the one the limit applies to.
    // If it cannot be read, size stays 0 and the child leaves with code 2.
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &size, &pages) != 2) size = 0;
      std::fclose(f);
    }
    // The limit is today's size plus 50,331,648 bytes. The two 500 x 400 buffers take 800,000
    // bytes each and fit, while the canvas needs 9999 * 9999 * 4 = 399,920,004.
    rlimit limit{rlim_t(size) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(48) << 20), RLIM_INFINITY};
    // The child reports by exit code, since a failed expectation there would not reach the parent:
    // 2 is the set-up, 3 the canvas, 4 the angle turn, 6 the 3D turn and 5 changed pixels. _exit
    // skips the cleanup and buffered output inherited from the parent.
    if (size == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    const std::vector<uint32_t> in = filter_test::Noise(500, 400, 3);
    PixelOpRunner runner;
    PixelBlock block = Block(in);
    // The address is kept to prove that a failed call leaves the same block in place, not a copy
    // of it.
    const uint8_t* before = block.get();
    int32_t w = 500, h = 400;
    CanvasParams big;
    big.width = big.height = 9999;
    if (ApplyCanvas(runner, block, w, h, big, 1) || block.get() != before || w != 500 || h != 400) _exit(3);
    // The block still holds only 500 x 400 pixels, so the calls below must give up on the
    // allocation before they read any pixel by these sizes.
    w = h = 9999;  // as if it were that large: its turn would be larger still
    if (ApplyAngleRotation(runner, block, w, h, 45.0f, 1) || block.get() != before || w != 9999) _exit(4);
    if (Apply3DRotation(block, w, h, kTurnAboutVertical, 30, 50) || block.get() != before) _exit(6);
    _exit(std::memcmp(block.get(), in.data(), in.size() * 4) == 0 ? 0 : 5);
  }
  int status = 0;
  // A signal can interrupt the wait, so it is repeated for EINTR; another error ends the loop.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal, as after an uncaught exception, has no exit code and fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// Every banded body gives the same bytes on 1, 3, 8 and 32 threads.
TEST(GeometryKernels, SameBytesOnAnyNumberOfThreads) {
  const int32_t w = 71, h = 45;
  const std::vector<uint32_t> in = filter_test::Noise(w, h, 4242, 3);
  // The canvas body below captures this by reference, so it must live as long as the list.
  CanvasParams fit;
  fit.width = 90;
  fit.height = 200;
  fit.fit = true;
  fit.centre = true;
  const std::vector<std::pair<const char*, Body>> bodies = {
      {"flip h", FlipPixelsHorizontal},
      {"flip v", FlipPixelsVertical},
      {"left", RotatePixelsLeft},
      {"right", RotatePixelsRight},
      {"trim", [](PixelOpRunner& r, PixelBlock& p, int32_t& pw, int32_t& ph,
                  int32_t t) { return ApplyTrim(r, p, pw, ph, 7, 9, 50, 30, t); }},
      {"canvas", [&](PixelOpRunner& r, PixelBlock& p, int32_t& pw, int32_t& ph,
                     int32_t t) { return ApplyCanvas(r, p, pw, ph, fit, t); }},
      {"resize", [](PixelOpRunner& r, PixelBlock& p, int32_t& pw, int32_t& ph,
                    int32_t t) { return ApplyResize(r, p, pw, ph, 77, 200, false, t); }},
      {"angle", [](PixelOpRunner& r, PixelBlock& p, int32_t& pw, int32_t& ph,
                   int32_t t) { return ApplyAngleRotation(r, p, pw, ph, -33.5f, t); }},
  };
  for (const auto& [name, body] : bodies) {
    const GeoPicture one = Apply(body, in, w, h, 1);
    // The trimmed result has 30 rows, so 32 threads also covers more threads than rows.
    for (int32_t threads : {3, 8, 32}) {
      const GeoPicture many = Apply(body, in, w, h, threads);
      EXPECT_EQ(many.width, one.width) << name;
      // Equal vectors have equal lengths, so with the widths equal the heights agree as well.
      EXPECT_TRUE(many.pixels == one.pixels) << name << " on " << threads;
    }
  }
}

}  // namespace
}  // namespace qx::picture
