// The text animation's drawing on a fake rasteriser whose glyphs are solid
// blocks (advance |height| / 2, 'W' five times as wide, a space no ink): the
// line canvas, its outline, shadow and colours, the wrapping, and the five
// motions frame by frame.
#include "picture/core/create/text_anime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace qx::picture {
namespace {

class BlockRasterizer : public TextRasterizer {
 public:
  void SetFont(const TextAnimeFont& f) override { font = f; }
  int32_t Advance(char16_t c) const {
    const int32_t a = std::abs(font.height) / 2;
    return c == u'W' ? 5 * a : a;
  }
  void Extent(const std::u16string& text, int32_t* cx, int32_t* cy) override {
    *cx = 0;
    for (char16_t c : text) *cx += Advance(c);
    *cy = std::abs(font.height);
  }
  void Draw(const std::u16string& text, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* cov) override {
    for (char16_t c : text) {
      const int32_t a = Advance(c);
      if (c != u' ')
        for (int32_t yy = std::max(0, y); yy < std::min(h, y + std::abs(font.height)); ++yy)
          for (int32_t xx = std::max(0, x); xx < std::min(w, x + a); ++xx) cov[yy * w + xx] = 255;
      x += a;
    }
  }
  TextAnimeFont font;
};

TextAnimePage PlainPage(const std::string& text) {
  TextAnimePage p;
  p.font.height = -20;
  p.shadowDistance = 0;
  p.text = text;
  return p;
}

uint32_t Alpha(uint32_t v) {
  return v >> 24;
}

TEST(TextAnimeLine, ShadowOffsets) {
  struct Case {
    int distance, angle, dx, dy;
  } cases[] = {{4, 0, 0, 4},    {4, 45, 2, 2},  {4, 90, 3, 0}, {4, 180, 0, -3},
               {4, 270, -3, 0}, {10, 90, 9, 0}, {1, 90, 0, 0}};
  for (const Case& c : cases) {
    int32_t dx = 0, dy = 0;
    TextShadowOffset(c.distance, c.angle, &dx, &dy);
    EXPECT_EQ(dx, c.dx) << c.distance << " at " << c.angle;
    EXPECT_EQ(dy, c.dy) << c.distance << " at " << c.angle;
  }
}

TEST(TextAnimeLine, CanvasSizes) {
  struct Case {
    const char* what;
    const char* text;
    int outline, thickness, distance, italic, antialias;
    int width, height;
  } cases[] = {
      {"plain", "AB", 0, 1, 0, 0, 0, 20, 20},
      {"shadow 4 at 45", "AB", 0, 1, 4, 0, 0, 24, 24},
      {"outline 2 on both sides", "AB", 1, 2, 0, 0, 0, 24, 24},
      {"outline and shadow", "AB", 1, 3, 4, 0, 0, 30, 30},
      {"italic widens by W / n / 3", "AB", 0, 1, 0, 1, 0, 23, 20},
      {"antialias at three times, reduced", "AB", 1, 1, 0, 0, 1, 22, 22},
      {"empty line draws a space", "", 0, 1, 0, 0, 0, 10, 20},
      {"italic empty line", "", 0, 1, 0, 1, 0, 13, 20},
  };
  BlockRasterizer r;
  TextAnimeRenderer t(r);
  for (const Case& c : cases) {
    TextAnimePage p = PlainPage(c.text);
    p.outline = c.outline;
    p.thickness = c.thickness;
    p.shadowDistance = c.distance;
    p.font.italic = c.italic;
    p.antialias = c.antialias;
    t.SetPage(p);
    int32_t w = 0, h = 0;
    const std::u16string text(c.text, c.text + std::char_traits<char>::length(c.text));
    t.MeasureText(text, &w, &h);
    EXPECT_EQ(w, c.width) << c.what;
    EXPECT_EQ(h, c.height) << c.what;
    const TextLinePicture& pic = t.RenderTextLine(text);
    EXPECT_EQ(pic.width, c.width) << c.what;
    EXPECT_EQ(pic.height, c.height) << c.what;
    if (std::string(c.text).empty()) {
      for (uint32_t v : pic.pixels) ASSERT_EQ(Alpha(v), 0u) << c.what;
    }
  }
}

// Masks are drawn as rows of '#' (255) and '.' (0).
std::vector<uint32_t> Picture(const std::vector<std::string>& rows) {
  std::vector<uint32_t> p;
  for (const std::string& r : rows)
    for (char c : r) p.push_back(c == '#' ? 0xFFFFFFFFu : 0u);
  return p;
}

TEST(TextAnimeLine, OutlineMaskAtTheEdge) {
  struct Case {
    int t;
    std::vector<std::string> ink, mask;
  } cases[] = {
      {1, {"#....", ".....", "....."}, {"##...", "##...", "....."}},
      {2, {"#....", ".....", "....."}, {"###..", "###..", "###.."}},
      {1, {".....", "..##.", "....."}, {".####", ".####", ".####"}},
      // Inside a run a pixel reaches out only where its neighbour has no
      // ink; the run's ends reach the rest.
      {2, {"......", "...##.", "......"}, {".#####", ".#####", ".#####"}},
      {2, {"......", "......", "......", "...#..", "...##."}, {"......", ".#####", ".#####", ".#####", ".#####"}},
  };
  for (const Case& c : cases) {
    const int w = int(c.ink[0].size()), h = int(c.ink.size());
    EXPECT_EQ(TextOutlineMask(Picture(c.ink), w, h, c.t), Picture(c.mask)) << "t = " << c.t << ", " << c.ink[0];
  }
}

TEST(TextAnimeLine, ColoursOutlineAndShadow) {
  BlockRasterizer r;
  TextAnimeRenderer t(r);
  TextAnimePage p = PlainPage("A");
  p.textColour = 0x0000FF;     // red
  p.outlineColour = 0x00FF00;  // green
  t.SetPage(p);
  {
    const TextLinePicture& pic = t.RenderTextLine(u"A");
    ASSERT_EQ(pic.width, 10);
    for (uint32_t v : pic.pixels) EXPECT_EQ(v, 0xFFFF0000u);  // B, G, R, A: red, opaque
  }
  // Ink at the extent's edges keeps its whole outline: t rows and columns
  // of opaque outline colour on every side.
  p.outline = 1;
  p.thickness = 2;
  t.SetPage(p);
  {
    const TextLinePicture& pic = t.RenderTextLine(u"A");
    ASSERT_EQ(pic.width, 14);
    ASSERT_EQ(pic.height, 24);
    for (int y = 0; y < pic.height; ++y)
      for (int x = 0; x < pic.width; ++x) {
        const bool ink = x >= 2 && x < 12 && y >= 2 && y < 22;
        EXPECT_EQ(pic.pixels[y * pic.width + x], ink ? 0xFFFF0000u : 0xFF00FF00u) << x << "," << y;
      }
  }
  // A shadow straight below: black, alpha darkness x coverage / 255, where
  // the text does not cover it.
  p.outline = 0;
  p.shadowDarkness = 128;
  p.shadowDistance = 4;
  p.shadowAngle = 0;
  t.SetPage(p);
  {
    const TextLinePicture& pic = t.RenderTextLine(u"A");
    ASSERT_EQ(pic.height, 28);
    // The text at (0, 4); its shadow 4 rows further down.
    EXPECT_EQ(pic.pixels[0 * 10 + 5], 0u);
    EXPECT_EQ(pic.pixels[10 * 10 + 5], 0xFFFF0000u);
    EXPECT_EQ(pic.pixels[25 * 10 + 5], 128u << 24);
    EXPECT_EQ(pic.pixels[27 * 10 + 5], 128u << 24);
  }
}

// One block of coverage `level` the size of the extent it reports (zero
// for the zero-width space), for the blends at coverages between 0 and 255.
class FlatRasterizer : public TextRasterizer {
 public:
  FlatRasterizer(int32_t w, int32_t h, uint8_t level) : w_(w), h_(h), level_(level) {}
  void SetFont(const TextAnimeFont& f) override { k_ = std::max(1, std::abs(f.height) / 2); }
  void Extent(const std::u16string& text, int32_t* cx, int32_t* cy) override {
    const bool empty = text.empty() || text == u"\u200B";
    *cx = empty ? 0 : w_ * k_;
    *cy = empty ? 0 : h_ * k_;
  }
  void Draw(const std::u16string& text, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* cov) override {
    int32_t cx = 0, cy = 0;
    Extent(text, &cx, &cy);
    for (int32_t yy = std::max(0, y); yy < std::min(h, y + cy); ++yy)
      for (int32_t xx = std::max(0, x); xx < std::min(w, x + cx); ++xx) cov[yy * w + xx] = level_;
  }

 private:
  int32_t w_, h_, k_ = 1;
  uint8_t level_;
};

TextLineStyle PasteStyle() {
  TextLineStyle s;
  s.font.height = -2;  // the flat block at 1:1 (3:1 with antialias)
  s.shadowDarkness = 0;
  s.shadowDistance = 0;
  s.textColour = 0x0000FF;     // red
  s.outlineColour = 0x00FF00;  // green
  s.spaceForEmptyLine = false;
  s.clearFaintPixels = false;
  return s;
}

TEST(TextLine, BlendsShadowAndFaintPixelsOfBothUsers) {
  // A 4 x 2 block; pixels B, G, R, A. The text paste keeps pixels of alpha
  // 0 and 1 with their colour bytes; the animation clears them.
  struct Case {
    const char* what;
    uint8_t level;
    int outline, darkness, distance, angle;
    bool clearFaint;
    int width, height;
    std::vector<uint32_t> row;  // the middle row (y = height / 2), left to right
  } cases[] = {
      {"opaque text", 255, 0, 0, 0, 0, false, 4, 2, {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u}},
      {"coverage 1 kept", 1, 0, 0, 0, 0, false, 4, 2, {0x01FF0000u, 0x01FF0000u, 0x01FF0000u, 0x01FF0000u}},
      {"coverage 1 cleared", 1, 0, 0, 0, 0, true, 4, 2, {0u, 0u, 0u, 0u}},
      // Outline 1 around coverage 100: the ring opaque green; the text
      // (255 x 155 + 0 x 100) / 255 green, (0 x 155 + 255 x 100) / 255 red.
      {"outline and partial text",
       100,
       1,
       0,
       0,
       0,
       false,
       6,
       4,
       {0xFF00FF00u, 0xFF649B00u, 0xFF649B00u, 0xFF649B00u, 0xFF649B00u, 0xFF00FF00u}},
      // Coverage 31 sets no outline: the outline colour's fill (alpha 0)
      // blended towards the text by 31, alpha 31.
      {"below the outline's ink",
       31,
       1,
       0,
       0,
       0,
       false,
       6,
       4,
       {0x0000FF00u, 0x1F1FE000u, 0x1F1FE000u, 0x1F1FE000u, 0x1F1FE000u, 0x0000FF00u}},
      // Shadow 4 at 90 degrees: (3, 0). Targets without a source keep the
      // fill (red, alpha 0); sources without ink make black alpha 0; the
      // shadow of ink is black at 128 x 255 / 255.
      {"shadow to the right",
       255,
       0,
       128,
       4,
       90,
       false,
       10,
       2,
       {0x00FF0000u, 0x00FF0000u, 0x00FF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0x80000000u,
        0x80000000u, 0x80000000u}},
      {"shadow to the right, faint cleared",
       255,
       0,
       128,
       4,
       90,
       true,
       10,
       2,
       {0u, 0u, 0u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0x80000000u, 0x80000000u, 0x80000000u}},
  };
  for (const Case& c : cases) {
    FlatRasterizer r(4, 2, c.level);
    TextLineRenderer line(r);
    TextLineStyle s = PasteStyle();
    s.outline = c.outline;
    s.shadowDarkness = c.darkness;
    s.shadowDistance = c.distance;
    s.shadowAngle = c.angle;
    s.clearFaintPixels = c.clearFaint;
    const TextLinePicture& pic = line.Render(s, u"x");
    ASSERT_EQ(pic.width, c.width) << c.what;
    ASSERT_EQ(pic.height, c.height) << c.what;
    const std::vector<uint32_t> row(pic.pixels.begin() + (c.height / 2) * c.width,
                                    pic.pixels.begin() + (c.height / 2 + 1) * c.width);
    EXPECT_EQ(row, c.row) << c.what;
  }
}

TEST(TextLine, InkAtTheExtentsEdgesKeepsItsWholeOutline) {
  // The ink fills the whole extent; with and without antialiasing the
  // outline of thickness 2 is there on all four sides in full: a ring of
  // 2 opaque outline pixels, the text inside, nothing cut. (The area
  // average of the reduction may give 254 for a flat 255: each byte within
  // 1 with antialiasing.)
  for (int aa : {0, 1}) {
    FlatRasterizer r(5, 3, 255);
    TextLineRenderer line(r);
    TextLineStyle s = PasteStyle();
    s.antialias = aa;
    s.outline = 1;
    s.thickness = 2;
    const TextLinePicture& pic = line.Render(s, u"x");
    ASSERT_EQ(pic.width, 5 + 4) << aa;
    ASSERT_EQ(pic.height, 3 + 4) << aa;
    for (int y = 0; y < pic.height; ++y)
      for (int x = 0; x < pic.width; ++x) {
        const bool ink = x >= 2 && x < 7 && y >= 2 && y < 5;
        const uint32_t want = ink ? 0xFFFF0000u : 0xFF00FF00u, got = pic.pixels[size_t(y) * pic.width + x];
        for (int b = 0; b < 32; b += 8)
          ASSERT_LE(std::abs(int((got >> b) & 0xFF) - int((want >> b) & 0xFF)), aa)
              << x << "," << y << " byte " << b / 8;
      }
  }
}

TEST(TextLine, AnEmptyExtentGivesOnePixel) {
  for (int aa : {0, 1})
    for (const char16_t* text : {u"", u"\u200B"}) {
      FlatRasterizer r(4, 2, 255);
      TextLineRenderer line(r);
      TextLineStyle s = PasteStyle();
      s.antialias = aa;
      const TextLinePicture& pic = line.Render(s, text);
      EXPECT_EQ(pic.width, 1) << aa;
      EXPECT_EQ(pic.height, 1) << aa;
      ASSERT_EQ(pic.pixels.size(), 1u);
      EXPECT_EQ(pic.pixels[0] >> 24, 0u);
    }
}

TEST(TextAnimeLines, SplitAndWrap) {
  EXPECT_EQ(SplitTextLines(u"a\r\nb\r\n"), (std::vector<std::u16string>{u"a", u"b", u""}));
  EXPECT_EQ(SplitTextLines(u""), (std::vector<std::u16string>{u""}));
  EXPECT_EQ(SplitTextLines(u"a\nb\r\rc"), (std::vector<std::u16string>{u"ab", u"", u"c"}));
  struct Case {
    std::u16string line;
    int limit;
    std::vector<std::u16string> lines;
  } cases[] = {
      {u"ABCDEFG", 35, {u"ABC", u"DEF", u"G"}},
      {u"ABC", 30, {u"AB", u"C"}},  // a width equal to the limit breaks
      {u"ABC", 31, {u"ABC"}},
      {u"AWB", 35, {u"A", u"W", u"B"}},  // a character wider than the frame alone
      {u"W", 5, {u"W"}},
      {u"", 5, {u""}},
  };
  BlockRasterizer r;
  TextAnimeRenderer t(r);
  t.SetPage(PlainPage(""));
  for (const Case& c : cases) EXPECT_EQ(t.WrapTextLine(c.line, c.limit), c.lines) << c.limit;
}

TEST(TextAnimeFrames, MotionArithmetic) {
  // Typewriter: an empty text shows nothing; a text longer than its frames
  // still advances (the division is in doubles).
  EXPECT_EQ(TypewriterCount(5, 10, 0), 0u);
  EXPECT_EQ(TypewriterCount(0, 10, 5), 0u);
  EXPECT_EQ(TypewriterCount(4, 10, 5), 2u);
  EXPECT_EQ(TypewriterCount(3, 10, 40), 12u);
  EXPECT_EQ(TypewriterCount(8, 10, 5), 4u);
  EXPECT_EQ(TypewriterCount(9, 10, 5), 5u);
  // Marquee: from the right edge to fully out at the left.
  EXPECT_EQ(MarqueeLeft(0, 10, 100, 100), 100);
  EXPECT_EQ(MarqueeLeft(7, 10, 100, 100), -40);
  EXPECT_EQ(MarqueeLeft(9, 10, 100, 100), -100);
  EXPECT_EQ(MarqueeLeft(3, 7, 100, 10), 52);
  // End roll: from the bottom to all lines above the top.
  EXPECT_EQ(EndRollTop(0, 10, 100, 3, 20), 100);
  EXPECT_EQ(EndRollTop(3, 10, 100, 3, 20), 52);
  EXPECT_EQ(EndRollTop(9, 10, 100, 3, 20), -60);
}

class FrameRun {
 public:
  FrameRun(int w, int h) : w(w), h(h), frame(size_t(w * h)), cache(size_t(w * h)), t(r) {}
  void Draw(const TextAnimePage& p, int i, double fps) {
    t.DrawTextPageFrame(p, i, frame.data(), w, h, cache.data(), fps);
  }
  // The pixel at (x, y) from the top.
  uint32_t At(int x, int y) const { return frame[size_t((h - 1 - y) * w + x)]; }
  int InkedColumns(int y) const {
    int n = 0;
    for (int x = 0; x < w; ++x) n += Alpha(At(x, y)) != 0;
    return n;
  }
  int w, h;
  std::vector<uint32_t> frame, cache;
  BlockRasterizer r;
  TextAnimeRenderer t;
};

TEST(TextAnimeFrames, EachMotion) {
  // Still and centred: drawn at frame 0, rows top-down in a bottom-up frame.
  {
    FrameRun run(40, 50);
    TextAnimePage p = PlainPage("AB\r\nC");
    p.centred = 1;
    run.Draw(p, 0, 10);
    EXPECT_EQ(Alpha(run.At(10, 0)), 255u);
    EXPECT_EQ(Alpha(run.At(9, 0)), 0u);
    EXPECT_EQ(run.InkedColumns(19), 20);
    EXPECT_EQ(run.InkedColumns(20), 10);
    EXPECT_EQ(Alpha(run.At(15, 20)), 255u);
    EXPECT_EQ(run.InkedColumns(40), 0);
  }
  // A fade longer than the page: the fade-in branch all along.
  {
    FrameRun run(20, 20);
    TextAnimePage p = PlainPage("A");
    p.type = kAnimeFade;
    p.pageDuration = 2;
    p.animeDuration = 6;
    run.Draw(p, 0, 10);
    EXPECT_EQ(Alpha(run.At(0, 0)), 0u);
    for (int i = 1; i <= 19; ++i) run.Draw(p, i, 10);
    EXPECT_EQ(Alpha(run.At(0, 0)), uint32_t(255 * (1.9 / 3)));
    // A duration loaded as 0 draws as the shortest fade, never divides by 0.
    p.animeDuration = 0;
    run.Draw(p, 0, 10);
    run.Draw(p, 10, 10);
    EXPECT_EQ(Alpha(run.At(0, 0)), 255u);
  }
  // Typewriter: 5 characters over 10 frames, one line each.
  {
    FrameRun run(60, 60);
    TextAnimePage p = PlainPage("AB\r\nC");
    p.type = kAnimeTypewriter;
    p.animeDuration = 1;
    for (int i = 0; i <= 4; ++i) run.Draw(p, i, 10);
    EXPECT_EQ(run.InkedColumns(5), 20);  // "AB" at frame 4 (c = 2)
    for (int i = 5; i <= 9; ++i) run.Draw(p, i, 10);
    EXPECT_EQ(run.InkedColumns(5), 20);
    EXPECT_EQ(run.InkedColumns(25), 10);  // "C" below
    TextAnimePage empty = PlainPage("");
    empty.type = kAnimeTypewriter;
    for (int i = 0; i < 10; ++i) run.Draw(empty, i, 10);
    for (uint32_t v : run.frame) ASSERT_EQ(v, 0u);
  }
  // Marquee: 10 characters of 10 pixels across 100 pixels in 10 frames.
  {
    FrameRun run(100, 30);
    TextAnimePage p = PlainPage("ABCD\r\nEFGHIJ");
    p.type = kAnimeMarquee;
    p.animeDuration = 1;
    for (int i = 0; i <= 7; ++i) run.Draw(p, i, 10);
    // x = -40: four characters dropped, the rest from x = 0.
    EXPECT_EQ(run.t.LastLine().width, 60);
    EXPECT_EQ(run.InkedColumns(0), 60);
    EXPECT_EQ(Alpha(run.At(0, 0)), 255u);
    run.Draw(p, 3, 10);  // x = 40: characters up to the one crossing the edge
    EXPECT_EQ(run.t.LastLine().width, 70);
    EXPECT_EQ(run.InkedColumns(0), 60);
    run.Draw(p, 9, 10);
    EXPECT_EQ(run.InkedColumns(0), 0);
  }
  // End roll: 3 lines of 20 rows rise from the bottom; after its frames the
  // frame stays as it was.
  {
    FrameRun run(30, 100);
    TextAnimePage p = PlainPage("A\r\nB\r\nC");
    p.type = kAnimeEndRoll;
    p.animeDuration = 1;
    for (int i = 0; i <= 3; ++i) run.Draw(p, i, 10);
    // y0 = 52: the lines at 52, 72 and 92 (cut at the bottom).
    EXPECT_EQ(run.InkedColumns(51), 0);
    EXPECT_EQ(run.InkedColumns(52), 10);
    EXPECT_EQ(run.InkedColumns(99), 10);
    for (int i = 4; i <= 8; ++i) run.Draw(p, i, 10);
    // y0 = trunc(100 - 8 x 16) = -28: the second line's last 12 rows, the third line.
    EXPECT_EQ(run.InkedColumns(0), 10);
    EXPECT_EQ(run.InkedColumns(31), 10);
    EXPECT_EQ(run.InkedColumns(32), 0);
    run.Draw(p, 9, 10);
    const std::vector<uint32_t> last = run.frame;
    for (uint32_t v : last) ASSERT_EQ(v, 0u);
    run.Draw(p, 12, 10);
    EXPECT_EQ(run.frame, last);
  }
}

TEST(TextAnimeFrames, PagesFollowEachOther) {
  BlockRasterizer r;
  TextAnimeSettings s;
  s.width = 20;
  s.height = 20;
  s.fps = 29.97;
  s.pages = {PlainPage("A"), PlainPage(""), PlainPage("A")};
  s.pages[0].pageDuration = 10.1;
  s.pages[1].pageDuration = 0.01;  // less than one frame: adds nothing
  s.pages[2].pageDuration = 10.1;
  s.pages[2].text = "W";
  s.pages[2].font.height = -4;
  TextAnimeFrames frames(r, s);
  ASSERT_EQ(frames.FrameCount(), 2 * 302);
  std::vector<uint32_t> out(400);
  for (int j = 0; j < 302; ++j) frames.RenderFrame(j, 20, 20, out.data());
  EXPECT_EQ(Alpha(out[19 * 20 + 9]), 255u);  // top row, "A" 10 wide
  frames.RenderFrame(302, 20, 20, out.data());
  EXPECT_EQ(Alpha(out[19 * 20 + 9]), 255u);  // "W" 10 wide, 4 high
  EXPECT_EQ(Alpha(out[15 * 20 + 0]), 0u);
}

}  // namespace
}  // namespace qx::picture
