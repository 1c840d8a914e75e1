// The still-picture animation's frames: which file each frame shows, the
// interpolated place, size and transparency, placement at the frame's edges,
// and the faults a loaded settings file can bring (a cycle of no files, a
// scale of 0), on small pictures made here.
#include "picture/core/create/pic_anime.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/pixel/scale.h"

namespace qx::picture {
namespace pic_anime_test {

// A list of pictures; file k is w x h of the colour Colour(k) unless set.
class PictureList : public CreatorSource {
 public:
  std::vector<CreatorPicture> pictures;
  int32_t reads = 0;
  int32_t ItemCount() const override { return int32_t(pictures.size()); }
  int32_t PageCount(int32_t item) const override { return item >= 0 && item < ItemCount() ? 1 : 0; }
  int32_t ShownItem() const override { return 0; }
  int32_t ShownPage() const override { return 0; }
  std::vector<int32_t> Selection() const override { return {}; }
  CreatorPicture PagePixels(int32_t item, int32_t page) override {
    ++reads;
    if (item < 0 || item >= ItemCount() || page != 0) return {};
    return pictures[size_t(item)];
  }
};

uint32_t Colour(int32_t k) {
  return 0xFF000000u | uint32_t(k + 1) * 0x010203u;
}

CreatorPicture Solid(int32_t w, int32_t h, uint32_t v) {
  return CreatorPicture{w, h, std::vector<uint32_t>(size_t(w) * size_t(h), v)};
}

// Distinct pixels with alpha, so any shift, flip or resize shows.
CreatorPicture Pattern(int32_t w, int32_t h) {
  CreatorPicture p{w, h, {}};
  for (int32_t k = 0; k < w * h; ++k) p.pixels.push_back(uint32_t(k * 37 + 11) << 24 | uint32_t(k * 0x030507 + 1));
  return p;
}

PictureList ColourList(int32_t n, int32_t w = 2, int32_t h = 2) {
  PictureList list;
  for (int32_t k = 0; k < n; ++k) list.pictures.push_back(Solid(w, h, Colour(k)));
  return list;
}

// A frame drawn into; Top(x, y) reads it with y counted from the top.
struct Frame {
  int32_t w, h;
  std::vector<uint32_t> px;
  Frame(int32_t width, int32_t height, uint32_t fill = 0) : w(width), h(height), px(size_t(w) * size_t(h), fill) {}
  uint32_t Top(int32_t x, int32_t y) const { return px[size_t(h - 1 - y) * size_t(w) + size_t(x)]; }
  bool Draw(CreatorSource& s, const PicAnimePeriod& p, int32_t i) { return DrawPeriodFrame(s, p, i, px.data(), w, h); }
  // The bounds of the pixels with anything set, from the top.
  void Bounds(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) const {
    *x0 = w, *y0 = h, *x1 = -1, *y1 = -1;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (Top(x, y) != 0) {
          *x0 = std::min(*x0, x), *y0 = std::min(*y0, y), *x1 = std::max(*x1, x), *y1 = std::max(*y1, y);
        }
  }
};

// The file frame i shows: the colour at the top-left corner.
int32_t ShownFile(CreatorSource& list, const PicAnimePeriod& p, int32_t i) {
  Frame f(8, 8);
  if (!f.Draw(list, p, i)) return -1;
  const uint32_t v = f.Top(0, 0) & 0xFFFFFF;
  return v == 0 ? -1 : int32_t(v / 0x010203u) - 1;
}

TEST(DrawPeriodFrame, FileRuleCyclesRunsAndCopesWithEmptyCycles) {
  PictureList list = ColourList(8);
  const struct {
    const char* what;
    int32_t first, last, repeat;
    std::vector<int32_t> files;
  } cases[] = {
      {"cycle 2..4", 2, 4, 1, {2, 3, 4, 2, 3, 4, 2}},
      {"run 2..4", 2, 4, 0, {2, 3, 4, 4, 4, 4, 4}},
      {"one file", 5, 5, 1, {5, 5, 5, 5, 5, 5, 5}},
      {"cycle of length 0", 3, 2, 1, {3, 3, 3, 3, 3, 3, 3}},
      {"last far below the first", 6, 1, 1, {6, 6, 6, 6, 6, 6, 6}},
      {"run with the last below the first", 6, 1, 0, {1, 1, 1, 1, 1, 1, 1}},
      {"cycle past the list's end", 6, 9, 1, {6, 7, -1, -1, 6, 7, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PicAnimePeriod p;
    p.frameCount = 7;
    p.firstFile = c.first;
    p.lastFile = c.last;
    p.repeat = c.repeat;
    std::vector<int32_t> shown;
    for (int32_t i = 0; i < 7; ++i) shown.push_back(ShownFile(list, p, i));
    EXPECT_EQ(shown, c.files);
  }
  // The widest cycle the dialog allows does not overflow.
  PicAnimePeriod wide;
  wide.firstFile = 0;
  wide.lastFile = INT32_MAX;
  EXPECT_EQ(PeriodFileNumber(wide, 5), 5);
  wide.firstFile = INT32_MAX;
  wide.repeat = 0;
  EXPECT_EQ(PeriodFileNumber(wide, 5), INT32_MAX);
}

TEST(DrawPeriodFrame, ValuesAreInterpolatedAndTruncated) {
  PictureList list = ColourList(1, 1, 1);
  PicAnimePeriod p;
  p.frameCount = 5;
  p.endX = 10;
  p.startY = 3;
  p.endY = 0;
  std::vector<int32_t> xs, ys;
  for (int32_t i = 0; i < 5; ++i) {
    Frame f(16, 8);
    ASSERT_TRUE(f.Draw(list, p, i));
    int32_t x0, y0, x1, y1;
    f.Bounds(&x0, &y0, &x1, &y1);
    xs.push_back(x0);
    ys.push_back(y0);
  }
  EXPECT_EQ(xs, (std::vector<int32_t>{0, 2, 5, 7, 10}));
  EXPECT_EQ(ys, (std::vector<int32_t>{3, 2, 1, 0, 0}));  // 2.25, 1.5 and 0.75 truncated

  // One frame: the start values, whatever the end ones say.
  PicAnimePeriod one = OneFramePeriod();
  one.startX = 4;
  one.startY = 5;
  one.startTransparency = 0.5;
  one.endX = 1;
  one.endY = 1;
  one.endScale = 3.0;
  one.endTransparency = 1.0;
  Frame f(16, 8);
  ASSERT_TRUE(f.Draw(list, one, 0));
  int32_t x0, y0, x1, y1;
  f.Bounds(&x0, &y0, &x1, &y1);
  EXPECT_EQ(std::vector<int32_t>({x0, y0, x1, y1}), std::vector<int32_t>({4, 5, 4, 5}));
  EXPECT_EQ(f.Top(4, 5) >> 24, 127u);

  // Transparency across a period: alpha trunc(a x (1 - t)) of a pattern.
  PictureList pattern;
  pattern.pictures.push_back(Pattern(3, 2));
  PicAnimePeriod fade;
  fade.frameCount = 3;
  fade.startTransparency = 0.0;
  fade.endTransparency = 0.6;
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const double t = (0.6 - 0.0) / 2.0 * double(i);
    Frame g(3, 2);
    ASSERT_TRUE(g.Draw(pattern, fade, i));
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) {
        const uint32_t v = pattern.pictures[0].pixels[size_t(y * 3 + x)];
        const uint32_t a = uint32_t(double(v >> 24) * (1.0 - t));
        EXPECT_EQ(g.Top(x, y), (v & 0xFFFFFF) | a << 24) << x << "," << y;
      }
  }
}

TEST(DrawPeriodFrame, ScaleOneCopiesAndOtherScalesResize) {
  PictureList list;
  list.pictures.push_back(Pattern(5, 3));
  const CreatorPicture& pic = list.pictures[0];
  PicAnimePeriod p = OneFramePeriod();
  p.startX = 2;
  p.startY = 1;
  Frame f(10, 6);
  ASSERT_TRUE(f.Draw(list, p, 0));
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      const bool in = x >= 2 && x < 7 && y >= 1 && y < 4;
      EXPECT_EQ(f.Top(x, y), in ? pic.pixels[size_t((y - 1) * 5 + x - 2)] : 0u) << x << "," << y;
    }

  // 0.5 halves both sides, odd ones rounded down: 5 x 3 becomes 2 x 1, the
  // resizer's own pixels.
  const struct {
    double scale;
    int32_t w, h;
  } sizes[] = {{0.5, 2, 1}, {2.0, 10, 6}, {0.01, 1, 1}, {1.4, 7, 4}, {100.0, 500, 300}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.scale);
    p.startX = 0;
    p.startY = 0;
    p.startScale = c.scale;
    Frame g(12, 8);
    ASSERT_TRUE(g.Draw(list, p, 0));
    std::vector<uint32_t> want(size_t(c.w) * size_t(c.h));
    ResizeRgb32(reinterpret_cast<const uint8_t*>(pic.pixels.data()), 5, 3, reinterpret_cast<uint8_t*>(want.data()), c.w,
                c.h);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 12; ++x)
        ASSERT_EQ(g.Top(x, y), x < c.w && y < c.h ? want[size_t(y * c.w + x)] : 0u) << x << "," << y;
  }
}

TEST(DrawPeriodFrame, PlacementAtTheEdgesDropsWhatFallsOutside) {
  PictureList list;
  list.pictures.push_back(Pattern(4, 5));
  const CreatorPicture& pic = list.pictures[0];
  const struct {
    const char* what;
    int32_t centred, x, y;
    int32_t left, top;  // the picture's top-left corner in the frame
  } cases[] = {
      {"centred on the top-left corner", 1, 0, 0, -2, -2},
      {"centred on the bottom-right corner", 1, 6, 6, 4, 4},
      {"corner left of and above the frame", 0, -3, -4, -3, -4},
      {"corner near the bottom-right", 0, 5, 4, 5, 4},
      {"wholly outside", 0, 6, 0, 6, 0},
      {"wholly outside, centred", 1, -3, 0, -5, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PicAnimePeriod p = OneFramePeriod();
    p.centred = c.centred;
    p.startX = c.x;
    p.startY = c.y;
    Frame f(6, 6, 0xDEADBEEF);
    ASSERT_TRUE(f.Draw(list, p, 0));
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        const int32_t px = x - c.left, py = y - c.top;
        const bool in = px >= 0 && px < 4 && py >= 0 && py < 5;
        ASSERT_EQ(f.Top(x, y), in ? pic.pixels[size_t(py * 4 + px)] : 0u) << x << "," << y;
      }
  }
}

TEST(DrawPeriodFrame, InvisibleMissingAndEmptyPictures) {
  PictureList list = ColourList(2, 3, 3);
  // Transparency 1: alpha 0 everywhere, the colours kept, the old frame gone.
  PicAnimePeriod p = OneFramePeriod();
  p.startTransparency = 1.0;
  Frame f(4, 4, 0xFF123456);
  ASSERT_TRUE(f.Draw(list, p, 0));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(f.Top(x, y), x < 3 && y < 3 ? Colour(0) & 0xFFFFFF : 0u) << x << "," << y;

  // A file the list does not have: the frame stays as the last one left it.
  PicAnimePeriod missing = OneFramePeriod();
  missing.firstFile = 7;
  Frame g(4, 4, 0xFF123456);
  EXPECT_FALSE(g.Draw(list, missing, 0));
  EXPECT_EQ(g.px, std::vector<uint32_t>(16, 0xFF123456));

  // A scale of 0 or less from a settings file: cleared, nothing drawn.
  for (double scale : {0.0, -2.0}) {
    PicAnimePeriod zero = OneFramePeriod();
    zero.startScale = scale;
    Frame h(4, 4, 0xFF123456);
    EXPECT_TRUE(h.Draw(list, zero, 0));
    EXPECT_EQ(h.px, std::vector<uint32_t>(16, 0u)) << scale;
  }
  // Other values beyond the dialog's ranges are drawn clamped.
  PicAnimePeriod wild;
  wild.frameCount = -5;  // one frame
  wild.startTransparency = -3.0;
  wild.startX = -50000;
  wild.endX = 50000;
  EXPECT_EQ(PeriodFrames(wild), 1);
  Frame w(4, 4);
  ASSERT_TRUE(w.Draw(list, wild, 0));
  EXPECT_EQ(w.px, std::vector<uint32_t>(16, 0u));  // at x -9999
  wild.startX = 1;
  ASSERT_TRUE(w.Draw(list, wild, 0));
  EXPECT_EQ(w.Top(1, 0), Colour(0));  // opaque
}

TEST(PicAnimeFrames, PeriodsFollowEachOtherFromATransparentStart) {
  PictureList list = ColourList(3, 2, 2);
  PicAnimeSettings s;
  PicAnimePeriod first;  // a file the list does not have
  first.frameCount = 2;
  first.firstFile = 9;
  first.lastFile = 9;
  PicAnimePeriod second;
  second.frameCount = 3;
  second.firstFile = 1;
  second.lastFile = 2;
  second.repeat = 0;
  PicAnimePeriod third = second;
  third.frameCount = 0;  // a loaded count below 1 lasts one frame
  third.firstFile = 0;
  third.lastFile = 0;
  s.periods = {first, second, third};
  PicAnimeFrames frames(list, s);
  ASSERT_EQ(frames.FrameCount(), 6);
  std::vector<uint32_t> out(4 * 4, 0xABCDEF01);
  std::vector<uint32_t> corner;
  for (int32_t k = 0; k < 6; ++k) {
    frames.RenderFrame(k, 4, 4, out.data());
    corner.push_back(out[size_t(3 * 4)]);  // top-left
  }
  EXPECT_EQ(corner, (std::vector<uint32_t>{0, 0, Colour(1), Colour(2), Colour(2), Colour(0)}));
}

}  // namespace pic_anime_test
}  // namespace qx::picture
