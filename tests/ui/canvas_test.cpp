/*
 * Checks drawing by reading pixels back from in-memory canvases, along with font and key mapping.
 * Px, At and Bgra pack a pixel into the same 32-bit form, so a canvas, a raw buffer and an
 * expected colour compare directly. Numbered supplies pictures whose pixels tell where they came
 * from, which exposes wrong offsets and row orders. The shape tests draw on a WhiteCanvas and have
 * DrawnPixels report the bounds and colours of what changed, with exact pixels checked where the
 * edge matters.
 */
#include "ui/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "ui/dc.h"
#include "ui/graphics.h"
#include "ui/keys.h"

namespace {

uint32_t Px(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
// Rows run from the top, Stride() bytes apart. Coordinates are not checked, so they must lie on
// the canvas.
uint32_t At(const qxui::Canvas& c, int x, int y) {
  return Px(c.Bits() + y * c.Stride() + x * 4);
}
// Blue is the lowest byte, whereas qxui::Rgb takes red first: Rgb(10, 20, 30) reads back as
// Bgra(30, 20, 10, 255).
constexpr uint32_t Bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  return b | (g << 8) | (r << 16) | (uint32_t(a) << 24);
}

// A w x h picture whose pixel (x, y) (top-down) encodes its position.
std::vector<uint8_t> Numbered(int w, int h, uint8_t alpha) {
  std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &v[(static_cast<size_t>(y) * w + x) * 4];
      // Column in blue, row in green; both are bytes, so positions repeat in pictures over 256
      // pixels wide or high.
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
      p[3] = alpha;
    }
  return v;
}

TEST(Canvas, BlitsBothRowOrdersAndReadsBackBothWays) {
  qxui::Canvas c(8, 6);
  const auto pic = Numbered(4, 3, 200);
  // Covers columns 1 to 4 and rows 1 to 3, so canvas (4, 3) shows the picture's last pixel, (3,
  // 2).
  c.Blit(pic.data(), 4, 3, false, 1, 1);
  EXPECT_EQ(At(c, 1, 1), Bgra(0, 0, 7, 200));
  EXPECT_EQ(At(c, 4, 3), Bgra(3, 2, 7, 200));
  // Covers rows 3 to 5: memory row 0 lands on row 5, and memory row 2 on row 3, over the pixel
  // checked above.
  c.Blit(pic.data(), 4, 3, true, 4, 3);  // first row in memory is the bottom row
  EXPECT_EQ(At(c, 4, 5), Bgra(0, 0, 7, 200));
  EXPECT_EQ(At(c, 4, 3), Bgra(0, 2, 7, 200));
  // Two columns and one row fall off, so the picture's (2, 1) arrives at the canvas origin.
  c.Blit(pic.data(), 4, 3, false, -2, -1);  // clipped at the top-left
  EXPECT_EQ(At(c, 0, 0), Bgra(2, 1, 7, 200));

  std::vector<uint8_t> down(4 * 2 * 4), up(4 * 2 * 4);
  // The canvas is 8 wide: columns 6 and 7 exist, 8 and 9 do not, so the third pixel read must be
  // zero.
  c.ReadPixels(6, 4, 4, 2, down.data(), false);  // half outside: zero there
  c.ReadPixels(6, 4, 4, 2, up.data(), true);
  EXPECT_EQ(Px(&down[0]), At(c, 6, 4));
  EXPECT_EQ(Px(&down[2 * 4]), 0u);
  EXPECT_EQ(Px(&up[4 * 4]), At(c, 6, 4)) << "bottom-up: the top row comes last";
}

TEST(Dc, ReadDcPixelsGivesOpaquePixelsInRowOrder) {
  qxui::Canvas dc(5, 4);
  // Alpha 0 in the source, so the 255 expected below has to come from the reading functions.
  const auto pic = Numbered(5, 4, 0);
  dc.Blit(pic.data(), 5, 4, false, 0, 0);
  std::vector<uint8_t> whole(5 * 4 * 4), part(2 * 2 * 4), top(3 * 2 * 4);
  qxui::ReadDcPixels(dc, 0, 0, 5, 4, whole.data());
  qxui::ReadDcPixels(dc, 3, 1, 2, 2, part.data());
  qxui::ReadDcPixelsTopDown(dc, 3, 2, top.data());
  EXPECT_EQ(Px(&whole[0]), Bgra(0, 3, 7, 255)) << "bottom row first";
  EXPECT_EQ(Px(&whole[(3 * 5 + 4) * 4]), Bgra(4, 0, 7, 255));
  // The part covers columns 3 and 4, rows 1 and 2; bottom row first, it starts with (3, 2) and
  // ends with (4, 1).
  EXPECT_EQ(Px(&part[0]), Bgra(3, 2, 7, 255));
  EXPECT_EQ(Px(&part[3 * 4]), Bgra(4, 1, 7, 255));
  EXPECT_EQ(Px(&top[0]), Bgra(0, 0, 7, 255));
  EXPECT_EQ(Px(&top[5 * 4]), Bgra(2, 1, 7, 255));
  // Starts at the first alpha byte and steps a pixel at a time.
  for (size_t i = 3; i < whole.size(); i += 4) ASSERT_EQ(whole[i], 255);
}

TEST(Dc, AlphaBlendToDcDividesBy256AndLeavesTransparentPixels) {
  struct Case {
    uint32_t src, dst, expect;
  };
  // Worked through: 255 * 255 >> 8 is 254, 200 * 128 >> 8 is 100, and the red of the last case is
  // 255 * 127 >> 8 = 126. A blended pixel ends with alpha 0, while a skipped one keeps its 255.
  const Case cases[] = {
      {Bgra(255, 255, 255, 255), Bgra(0, 0, 0, 255), Bgra(254, 254, 254, 0)},  // opaque white lands as 254
      {Bgra(200, 100, 50, 0), Bgra(10, 20, 30, 255), Bgra(10, 20, 30, 255)},   // transparent: unchanged
      {Bgra(200, 100, 0, 128), Bgra(0, 0, 255, 255), Bgra(100, 50, 126, 0)},   // (s*a + d*(255-a)) >> 8
  };
  for (const Case& c : cases) {
    qxui::Canvas dc(3, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) std::memcpy(dc.Bits() + y * dc.Stride() + x * 4, &c.dst, 4);
    // Two equal pixels for a 2 x 1 blend at (1, 1), which leaves column 0 and row 0 to prove that
    // nothing else changed.
    const uint32_t src[2] = {c.src, c.src};
    qxui::AlphaBlendToDc(dc, 1, 1, 2, 1, reinterpret_cast<const uint8_t*>(src));
    EXPECT_EQ(At(dc, 1, 1), c.expect);
    EXPECT_EQ(At(dc, 2, 1), c.expect);
    EXPECT_EQ(At(dc, 0, 1), c.dst) << "outside the rectangle";
    EXPECT_EQ(At(dc, 1, 0), c.dst);
  }
  qxui::Canvas edge(2, 2);
  // All four are alike, so the check does not depend on row order; at alpha 255 the old canvas
  // value has weight 0 and does not matter either.
  const uint32_t four[4] = {Bgra(255, 0, 0, 255), Bgra(255, 0, 0, 255), Bgra(255, 0, 0, 255), Bgra(255, 0, 0, 255)};
  qxui::AlphaBlendToDc(edge, 1, 1, 2, 2, reinterpret_cast<const uint8_t*>(four));  // runs off the canvas
  EXPECT_EQ(At(edge, 1, 1), Bgra(254, 0, 0, 0));
}

TEST(Canvas, BackwardDiagonalHatchIsAlignedToTheCanvasOrigin) {
  // Lines "/" every 8 pixels, the same wherever the rectangle starts, the
  // pixels between and outside untouched; a rectangle running off the
  // canvas is clipped.
  struct Case {
    // In turn: inside the canvas, larger than it on all sides, its last pixel alone, and wholly to
    // the right of it. The single pixel has x + y = 28, which is on no line, so it must stay
    // white.
    int x, y, w, h;
  } cases[] = {{3, 2, 12, 6}, {-5, -3, 40, 40}, {19, 9, 1, 1}, {25, 0, 4, 4}};
  for (const Case& c : cases) {
    qxui::Canvas dc(20, 10);
    dc.FillRect(0, 0, 20, 10, qxui::Rgb(255, 255, 255));
    dc.HatchBDiagonal(c.x, c.y, c.w, c.h, qxui::Rgb(10, 20, 30));
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) {
        const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
        // x + y is constant along a "/" line: the first runs from (7, 0) down to (0, 7). The
        // rectangle's own origin does not enter, so neighbouring hatched areas join without a
        // break.
        const uint32_t expect = inside && (x + y) % 8 == 7 ? Bgra(30, 20, 10, 255) : Bgra(255, 255, 255, 255);
        ASSERT_EQ(At(dc, x, y), expect) << x << "," << y << " of " << c.x << "," << c.y;
      }
  }
}

TEST(Dc, CreateScreenBitmapReplacesThePicture) {
  qxui::Canvas bmp(4, 4);
  EXPECT_EQ(qxui::CreateScreenBitmap(bmp, 33, 17), 1);
  EXPECT_EQ(bmp.Width(), 33);
  EXPECT_EQ(bmp.Height(), 17);
  // A zero width must fail and also drop the 33 x 17 picture made before, not leave it in place.
  EXPECT_EQ(qxui::CreateScreenBitmap(bmp, 0, 17), 0);
  EXPECT_TRUE(bmp.IsNull());
}

TEST(Canvas, TextWithoutAntialiasingUsesOnlyTheTextColour) {
  for (bool aa : {false, true}) {
    qxui::Canvas c(200, 30);
    c.FillRect(0, 0, 200, 30, qxui::Rgb(255, 255, 255));
    qxui::FontSpec f;
    f.height = 16;
    f.antialias = aa;
    c.SetFont(f);
    c.SetTextColor(qxui::Rgb(0, 0, 255));
    c.DrawText(2, 2, "サポートWeb");
    const qxui::Size ext = c.TextExtent("サポートWeb");
    // Loose bounds, as the exact extent depends on the font in use.
    EXPECT_GT(ext.cx, 60);
    EXPECT_GE(ext.cy, 16);
    std::set<uint32_t> colours;
    // Alpha is masked off, so the set holds colours alone.
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 200; ++x) colours.insert(At(c, x, y) & 0xFFFFFF);
    if (aa)
      EXPECT_GT(colours.size(), 2u) << "antialiased edges blend";
    else
      EXPECT_EQ(colours, (std::set<uint32_t>{0xFFFFFFu, 0x0000FFu})) << "text pixels are the pure colour";
  }
}

TEST(Fonts, PlatformFacesMapToTheInstalledJapaneseFaces) {
  EXPECT_EQ(qxui::MapFontFace("MS UI Gothic"), "Noto Sans CJK JP");
  EXPECT_EQ(qxui::MapFontFace("ＭＳ Ｐゴシック"), "Noto Sans CJK JP");
  EXPECT_EQ(qxui::MapFontFace("ＭＳ 明朝"), "Noto Serif CJK JP");
  EXPECT_EQ(qxui::MapFontFace("Terminal"), "Noto Sans Mono CJK JP");
  EXPECT_EQ(qxui::MapFontFace("DejaVu Sans"), "DejaVu Sans");
  // 9 points are 12 pixels at 96 dots an inch; adding 0.5 before the cast rounds to the nearest
  // pixel.
  EXPECT_EQ(qxui::PointsToPixels(9), static_cast<int>(12 * qxui::DisplayScale() + 0.5));
}

TEST(Keys, VirtualKeysMapBothWays) {
  // F1 + 11 is F12; letters and digits use their character codes as key codes.
  for (int vk : {int(qxui::kVkEscape), int(qxui::kVkReturn), int(qxui::kVkF1) + 11, int(qxui::kVkPrior), int('A'),
                 int('Z'), int('0'), int('9'), int(qxui::kVkDelete), int(qxui::kVkLeft)}) {
    const int qt = qxui::QtKeyFromVirtualKey(vk);
    ASSERT_NE(qt, 0) << vk;
    EXPECT_EQ(qxui::VirtualKeyFromQt(qt, false), vk);
  }
  // The keypad's keys make the round trip with the second argument true, and must come back as
  // keypad codes, not as the main block's plus and 5.
  EXPECT_EQ(qxui::VirtualKeyFromQt(qxui::QtKeyFromVirtualKey(qxui::kVkAdd), true), qxui::kVkAdd);
  EXPECT_EQ(qxui::VirtualKeyFromQt(qxui::QtKeyFromVirtualKey(qxui::kVkNumpad0 + 5), true), qxui::kVkNumpad0 + 5);
}

}  // namespace

namespace {

constexpr uint32_t kWhitePx = 0xFFFFFFFFu;

// Every pixel of the canvas that is no longer white, and whether each such
// pixel is one of the allowed colours; the bounds of those pixels.
struct Drawn {
  // The minima start above and the maxima below any coordinate, so the first pixel found sets all
  // four. With nothing drawn, count stays 0 and right is less than left.
  int count = 0, left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool onlyAllowed = true;
};
Drawn DrawnPixels(const qxui::Canvas& c, std::initializer_list<uint32_t> allowed) {
  Drawn d;
  for (int y = 0; y < c.Height(); ++y)
    for (int x = 0; x < c.Width(); ++x) {
      const uint32_t v = At(c, x, y);
      // The comparison includes alpha: a white pixel whose alpha changed counts as drawn, while
      // one painted opaque white does not.
      if (v == kWhitePx) continue;
      ++d.count;
      d.left = std::min(d.left, x);
      d.top = std::min(d.top, y);
      d.right = std::max(d.right, x);
      d.bottom = std::max(d.bottom, y);
      if (std::find(allowed.begin(), allowed.end(), v) == allowed.end()) d.onlyAllowed = false;
    }
  return d;
}

qxui::Canvas WhiteCanvas(int w, int h) {
  qxui::Canvas c(w, h);
  c.FillRect(0, 0, w, h, qxui::Rgb(255, 255, 255));
  return c;
}

}  // namespace

// The one-pixel pen: a rectangle's outline on its left and top edges and
// one pixel inside its right and bottom ones, whichever corners are given,
// the brush inside; an ellipse and a rounded rectangle inside the same
// rectangle touching all four sides; single pixels; the thin line stops
// before its end point.
TEST(Canvas, ShapesKeepThePlatformsEdges) {
  const uint32_t red = Bgra(0, 0, 255, 255), blue = Bgra(255, 0, 0, 255);
  qxui::Canvas c = WhiteCanvas(40, 30);
  c.SetPen(qxui::Rgb(255, 0, 0), 1);
  c.SetBrush(qxui::Rgb(0, 0, 255));
  // Corners given in reverse: the shape must still cover columns 5 to 29 and rows 4 to 24, with 30
  // and 25 left out.
  c.Rectangle(30, 25, 5, 4);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool in = x >= 5 && x < 30 && y >= 4 && y < 25;
      const bool edge = in && (x == 5 || x == 29 || y == 4 || y == 24);
      ASSERT_EQ(At(c, x, y), edge ? red : in ? blue : kWhitePx) << x << "," << y;
    }

  struct Case {
    const char* name;
    std::function<void(qxui::Canvas&)> draw;
  };
  // The same rectangle three times, the last with its corners reversed and a rounding of 500 that
  // cannot fit, so one set of bounds serves for all.
  const Case cases[] = {
      {"ellipse", [](qxui::Canvas& k) { k.Ellipse(5, 4, 30, 25); }},
      {"rounded", [](qxui::Canvas& k) { k.RoundRect(5, 4, 30, 25, 10, 8); }},
      {"rounded, corners larger than the sides", [](qxui::Canvas& k) { k.RoundRect(30, 25, 5, 4, 500, 500); }},
  };
  for (const Case& s : cases) {
    qxui::Canvas k = WhiteCanvas(40, 30);
    k.SetPen(qxui::Rgb(255, 0, 0), 1);
    k.SetNoBrush();
    s.draw(k);
    const Drawn d = DrawnPixels(k, {red});
    EXPECT_TRUE(d.onlyAllowed) << s.name;
    EXPECT_EQ(d.left, 5) << s.name;
    EXPECT_EQ(d.top, 4) << s.name;
    EXPECT_EQ(d.right, 29) << s.name;
    EXPECT_EQ(d.bottom, 24) << s.name;
    EXPECT_EQ(At(k, 5, 4), kWhitePx) << s.name << ": the corner is cut";
    // Near the middle of the shape, where a brush would show.
    EXPECT_EQ(At(k, 17, 14), kWhitePx) << s.name << ": no brush";
  }

  qxui::Canvas p = WhiteCanvas(12, 4);
  p.SetPixel(3, 2, qxui::Rgb(255, 0, 0));
  // One pixel left of the canvas and one right of it; the count of 1 shows that neither landed on
  // another row.
  p.SetPixel(-1, 2, qxui::Rgb(255, 0, 0));
  p.SetPixel(12, 0, qxui::Rgb(255, 0, 0));
  EXPECT_EQ(DrawnPixels(p, {red}).count, 1);
  EXPECT_EQ(At(p, 3, 2), red);
  // Drawn towards x = 10, so 9 is the last pixel painted.
  p.Line(0, 0, 10, 0, qxui::Rgb(0, 0, 255));
  EXPECT_EQ(At(p, 9, 0), blue);
  EXPECT_EQ(At(p, 10, 0), kWhitePx);
  // An empty rectangle draws nothing.
  qxui::Canvas e = WhiteCanvas(8, 8);
  e.SetPen(qxui::Rgb(255, 0, 0), 5);
  // No width here and no height in the ellipse below; even a pen of 5 must not leave a mark around
  // them.
  e.Rectangle(3, 3, 3, 6);
  e.Ellipse(2, 2, 6, 2);
  EXPECT_EQ(DrawnPixels(e, {red}).count, 0);
}

// Wide pens lie centred on the outline, half inside and half outside, with
// round joins and ends, in exactly the pen's colour; a pen of 0 draws no
// outline, and pens wider than 64 are drawn 64 wide.
TEST(Canvas, WidePensAreCentredWithRoundEnds) {
  const uint32_t red = Bgra(0, 0, 255, 255), blue = Bgra(255, 0, 0, 255);
  for (int width : {2, 5, 64}) {
    // Half the width rounded up: 1, 3 and 32. For width 5 the left edge may lie from 67 to 69 and
    // the right edge from 190 to 192.
    const int half = (width + 1) / 2;
    for (int shape = 0; shape < 3; ++shape) {
      // Large enough for the 64 pen, which reaches out to about column 221 and row 201; clipping
      // would falsify the measured bounds.
      qxui::Canvas c = WhiteCanvas(260, 240);
      c.SetPen(qxui::Rgb(255, 0, 0), width);
      c.SetBrush(qxui::Rgb(0, 0, 255));
      if (shape == 0) c.Rectangle(70, 60, 190, 170);
      if (shape == 1) c.RoundRect(70, 60, 190, 170, 40, 30);
      if (shape == 2) c.Ellipse(70, 60, 190, 170);
      const Drawn d = DrawnPixels(c, {red, blue});
      SCOPED_TRACE("width " + std::to_string(width) + " shape " + std::to_string(shape));
      EXPECT_TRUE(d.onlyAllowed);
      EXPECT_GE(d.left, 70 - half);
      EXPECT_LE(d.left, 70 - width / 2 + 1);
      EXPECT_GE(d.top, 60 - half);
      EXPECT_LE(d.right, 189 + half);
      EXPECT_GE(d.right, 189 + width / 2 - 1);
      EXPECT_LE(d.bottom, 169 + half);
      // Centred: as much outside on the left as on the right.
      EXPECT_LE(std::abs((70 - d.left) - (d.right - 189)), 1);
      // The middle of the shape, still brush-coloured with the 64 pen, which reaches about 32
      // inwards from each side.
      EXPECT_EQ(At(c, 130, 115), blue);
      // Round joins: the corner of the widened square stays white.
      if (width > 5) {
        // Of the widths tried just 64 gets here; its rounding is large enough to leave the corner
        // of the bounds clearly unpainted.
        EXPECT_EQ(At(c, d.left, d.top), kWhitePx);
      }
    }
  }
  qxui::Canvas l = WhiteCanvas(200, 60);
  l.Line(50, 30, 150, 30, qxui::Rgb(255, 0, 0), 9);
  const Drawn d = DrawnPixels(l, {red});
  EXPECT_TRUE(d.onlyAllowed);
  // Width 9 reaches 4 pixels to either side of the centre one: 50 - 4 = 46 and 150 + 4 = 154, and
  // rows 26 to 34 around 30.
  EXPECT_LE(std::abs(d.left - 46), 1);  // a round end past each end point
  EXPECT_LE(std::abs(d.right - 154), 1);
  EXPECT_LE(std::abs(d.top - 26), 1);
  EXPECT_LE(std::abs(d.bottom - 34), 1);
  EXPECT_EQ(At(l, 46, 26), kWhitePx);  // not square
  EXPECT_EQ(At(l, 46, 30), red);

  qxui::Canvas n = WhiteCanvas(20, 20);
  n.SetPen(0, 0);
  n.SetBrush(qxui::Rgb(0, 0, 255));
  n.Rectangle(2, 2, 12, 10);
  EXPECT_TRUE(DrawnPixels(n, {blue}).onlyAllowed);
  // With no outline the fill itself begins at the rectangle's corner.
  EXPECT_EQ(At(n, 2, 2), blue);
  qxui::Canvas wide = WhiteCanvas(200, 200), widest = WhiteCanvas(200, 200);
  wide.SetPen(qxui::Rgb(255, 0, 0), 64);
  widest.SetPen(qxui::Rgb(255, 0, 0), 500);
  wide.Rectangle(90, 90, 110, 110);
  widest.Rectangle(90, 90, 110, 110);
  // Both should begin near 90 - 32 = 58; a pen really 500 wide would have reached column 0.
  EXPECT_EQ(DrawnPixels(widest, {red}).left, DrawnPixels(wide, {red}).left);
}
