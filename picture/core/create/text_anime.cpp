/*
 * Draws pages of styled text, still or animated, into bottom-up 32-bit frames. TextAnimeFrames
 * turns a movie index into a page and a frame within it, and TextAnimeRenderer picks the drawing
 * for the page's type. The text becomes lines, TextLineRenderer makes a picture of a line, and
 * PutLine copies it into the frame. The frame and cache buffers live on from call to call: some
 * page types draw only on their first frame, others build on the previous one. The frames of a
 * page therefore have to be asked for in order from 0.
 */
#include "picture/core/create/text_anime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "picture/core/util/resize.h"
#include "platform/text.h"

namespace qx::picture {

namespace {

constexpr double kPi = 3.14159;
// The least coverage, out of 255, at which a pixel grows an outline; fainter edge pixels do not
// widen it.
constexpr int32_t kInk = 32;
constexpr char16_t kCr = u'\r', kLf = u'\n';
const std::u16string kMeasureSample = u"テスト文字列";

// Swaps the red and blue bytes and leaves the top byte 0, so that an alpha can be ORed in:
// 0x0000FF becomes 0xFF0000.
uint32_t Bgr(uint32_t colorref) {
  return ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

// Mixes the three colour bytes, k = 0 giving old and k = 255 giving bgr. The alpha byte comes out
// 0 and the caller has to add its own.
uint32_t Blend(uint32_t old, uint32_t bgr, uint32_t k) {
  uint32_t out = 0;
  for (int s = 0; s < 24; s += 8) {
    const uint32_t o = (old >> s) & 0xFF, c = (bgr >> s) & 0xFF;
    out |= ((o * (255 - k) + c * k) / 255) << s;
  }
  return out;
}

// Takes y counted from the top; row 0 is the last one in memory.
uint32_t* Row(uint32_t* frame, int32_t width, int32_t height, int32_t y) {
  return frame + size_t(height - 1 - y) * size_t(width);
}

}  // namespace

TextAnimePage ClampTextAnimePage(const TextAnimePage& page) {
  TextAnimePage p = page;
  auto clampD = [](double v) {
    // std::clamp would hand a NaN back unchanged, since its comparisons are false, so NaN is
    // caught first.
    return std::isnan(v) ? kAnimeMinDuration : std::clamp(v, kAnimeMinDuration, kAnimeMaxDuration);
  };
  p.pageDuration = clampD(p.pageDuration);
  p.animeDuration = clampD(p.animeDuration);
  p.type = std::clamp(p.type, 0, 4);
  p.thickness = std::clamp(p.thickness, 1, kAnimeMaxThickness);
  p.shadowDarkness = std::clamp(p.shadowDarkness, 0, kAnimeMaxDarkness);
  p.shadowDistance = std::clamp(p.shadowDistance, 0, kAnimeMaxDistance);
  p.shadowAngle = std::clamp(p.shadowAngle, 0, kAnimeMaxAngle);
  return p;
}

int32_t AnimeFrameCount(double fps, double seconds) {
  const double n = fps * seconds;
  // Written as a negation so that NaN gives 0 as well. Fractions are dropped: 29.97 fps for 2
  // seconds is 59.94, which gives 59 frames.
  if (!(n >= 1.0)) return 0;
  return n >= double(INT32_MAX) ? INT32_MAX : int32_t(n);
}

// Angle 0 points straight down and 90 to the right. The products are cut toward zero, so the
// digits of kPi matter: distance 10 at angle 90 has a sine just below 1 and gives dx 9, dy 0.
void TextShadowOffset(int32_t distance, int32_t angle, int32_t* dx, int32_t* dy) {
  const double a = double(angle) / 360.0 * 2.0 * kPi;
  *dx = int32_t(std::sin(a) * distance);
  *dy = int32_t(std::cos(a) * distance);
}

std::vector<uint32_t> TextOutlineMask(const std::vector<uint32_t>& cov, int32_t w, int32_t h, int32_t t) {
  std::vector<uint32_t> mask;
  TextOutlineMaskInto(cov, w, h, t, &mask);
  return mask;
}

// Each ink pixel fills a rectangle reaching t pixels out, clipped to the canvas: with t = 3 a lone
// pixel becomes a 7 x 7 block. The mask is cleared before cov is read, so out must not point at
// cov.
void TextOutlineMaskInto(const std::vector<uint32_t>& cov, int32_t w, int32_t h, int32_t t,
                         std::vector<uint32_t>* out) {
  std::vector<uint32_t>& mask = *out;
  mask.assign(size_t(w) * size_t(h), 0);
  auto ink = [&](int32_t x, int32_t y) { return int32_t(cov[size_t(y) * size_t(w) + size_t(x)] & 0xFF) >= kInk; };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (!ink(x, y)) continue;
      int32_t l = t, r = t, u = t, d = t;
      // Toward a neighbour that is ink itself the reach drops to 0, which saves overlapping fills
      // inside thick strokes.
      if (t >= 2) {
        if (x > 0 && ink(x - 1, y)) l = 0;
        if (x < w - 1 && ink(x + 1, y)) r = 0;
        if (y > 0 && ink(x, y - 1)) u = 0;
        if (y < h - 1 && ink(x, y + 1)) d = 0;
      }
      const int32_t x0 = std::max(0, x - l), x1 = std::min(w - 1, x + r);
      const int32_t y0 = std::max(0, y - u), y1 = std::min(h - 1, y + d);
      for (int32_t yy = y0; yy <= y1; ++yy) {
        uint32_t* row = mask.data() + size_t(yy) * size_t(w);
        std::fill(row + x0, row + x1 + 1, 0xFFFFFFFFu);
      }
    }
  }
}

size_t TypewriterCount(int32_t i, int32_t e, size_t len) {
  // The last animation frame and those after it show the whole text. This test also keeps e = 0
  // away from the division below. With 10 characters over 30 frames, frame 7 shows 2 of them.
  if (len == 0 || i >= e - 1) return len;
  // In doubles: E / L is below 1 for a text longer than its frames.
  return std::min(len, size_t(double(i) / (double(e) / double(len))));
}

// Moves from the right edge (w) to just past the left one (-f). With w = 100, f = 50 and e = 10,
// frame 0 is at 100, frame 5 at 25 and frame 9 at -50. An e of 0 or 1 returns before the division.
int32_t MarqueeLeft(int32_t i, int32_t e, int32_t w, int32_t f) {
  if (i >= e - 1) return -f;
  return int32_t(double(w) - double(i) * (double(w) + double(f)) / double(e));
}

// The same movie path as MarqueeLeft, but upwards: from the bottom edge until the whole block is
// above the frame. The block's height is kept in 64 bits because many lines can exceed 32.
int64_t EndRollTop(int32_t i, int32_t e, int32_t h, size_t lines, int32_t h0) {
  const int64_t total = int64_t(lines) * h0;
  if (i >= e - 1) return -total;
  return int64_t(double(h) - double(i) * (double(h) + double(total)) / double(e));
}

// CR ends a line and LF is dropped, so CR LF is one break and a lone LF is none. An empty text
// still gives one empty line.
std::vector<std::u16string> SplitTextLines(const std::u16string& text) {
  std::vector<std::u16string> lines(1);
  for (char16_t c : text) {
    if (c == kCr)
      lines.emplace_back();
    else if (c != kLf)
      lines.back() += c;
  }
  return lines;
}

// ---- one line

namespace {

// The canvas of a line: its size, the text's place in it, the factor k and
// the shadow's offset.
struct LineCanvas {
  // k is 3 with antialiasing, else 1. t, width, height, x and y are in canvas pixels, already
  // multiplied by k; dx and dy are in final pixels.
  int32_t k = 1, t = 0, dx = 0, dy = 0;
  int32_t width = 0, height = 0, x = 0, y = 0;
  std::u16string text;
};

constexpr int32_t kMaxDrawnWeight = 1000;

// Measure and Render both plan here, so their sizes agree. The call also leaves the font set in
// the rasterizer, which Render's Draw depends on.
LineCanvas PlanLine(TextRasterizer& r, const TextLineStyle& p, const std::u16string& line) {
  LineCanvas c;
  c.text = line.empty() && p.spaceForEmptyLine ? std::u16string(u" ") : line;
  const int32_t n = std::max<int32_t>(1, int32_t(std::min<size_t>(c.text.size(), INT32_MAX)));
  TextShadowOffset(p.shadowDistance, p.shadowAngle, &c.dx, &c.dy);
  c.k = p.antialias ? 3 : 1;
  TextAnimeFont f = p.font;
  f.height *= c.k;
  f.width *= c.k;
  // A weight of 400 tripled would be 1200 and is drawn at 1000.
  f.weight = std::min(f.weight * c.k, kMaxDrawnWeight);
  r.SetFont(f);
  int32_t cx = 0, cy = 0;
  r.Extent(c.text, &cx, &cy);
  cx = std::max(cx, 0);
  cy = std::max(cy, 0);
  c.t = p.thickness * c.k;
  // The outline reaches t beyond the ink on every side, so the canvas grows
  // by 2t with it on and the text moves in by t only then.
  const int32_t margin = p.outline ? c.t : 0;
  // Shadow room is added on both sides whatever the sign of dx. For an extent of 90 with k = 3, dx
  // = 3 and an outline of t = 6, the width is 90 + 18 + 12 = 120, which is 40 final pixels.
  c.width = cx + 2 * c.k * std::abs(c.dx) + 2 * margin;
  c.height = cy + 2 * c.k * std::abs(c.dy) + 2 * margin;
  // Italic text gets a third of the average character width more on the right; x stays put. A
  // width of 120 with 4 characters grows by 10.
  if (p.font.italic) c.width += c.width / n / 3;
  // At least k, so that dividing by k leaves one pixel or more.
  c.width = std::max(c.width, c.k);
  c.height = std::max(c.height, c.k);
  c.x = margin + c.k * std::abs(c.dx);
  c.y = margin + c.k * std::abs(c.dy);
  return c;
}

}  // namespace

// spaceForEmptyLine and clearFaintPixels are not taken from the page and keep the defaults of
// TextLineStyle.
TextLineStyle LineStyleOf(const TextAnimePage& page) {
  TextLineStyle s;
  s.font = page.font;
  s.antialias = page.antialias;
  s.outline = page.outline;
  s.thickness = page.thickness;
  s.shadowDarkness = page.shadowDarkness;
  s.shadowDistance = page.shadowDistance;
  s.shadowAngle = page.shadowAngle;
  s.textColour = page.textColour;
  s.outlineColour = page.outlineColour;
  return s;
}

void TextLineRenderer::Measure(const TextLineStyle& style, const std::u16string& text, int32_t* width,
                               int32_t* height) {
  const LineCanvas c = PlanLine(r_, style, text);
  *width = c.width / c.k;
  *height = c.height / c.k;
}

// Layers the shadow, then the outline, then the text. With antialiasing the shapes are drawn three
// times as large and reduced first. The result is a member that the next Render overwrites, so it
// has to be used before another line is rendered.
const TextLinePicture& TextLineRenderer::Render(const TextLineStyle& p, const std::u16string& text) {
  const LineCanvas c = PlanLine(r_, p, text);
  int32_t w = c.width, h = c.height;
  const size_t area = size_t(w) * size_t(h);
  // The work pictures are kept between lines: a movie renders many lines of
  // one size.
  std::vector<uint8_t>& bytes = bytes_;
  std::vector<uint32_t>& cov = cov_;
  std::vector<uint32_t>& mask = mask_;
  bytes.assign(area, 0);
  if (!c.text.empty()) r_.Draw(c.text, c.x, c.y, w, h, bytes.data());
  cov.resize(area);
  // The coverage is repeated in the three colour bytes, since the resize works on whole pixels;
  // afterwards only the low byte is read.
  for (size_t i = 0; i < area; ++i) cov[i] = uint32_t(bytes[i]) * 0x010101u;
  if (p.outline) TextOutlineMaskInto(cov, w, h, c.t, &mask);
  if (c.k == 3) {
    const int32_t rw = w / 3, rh = h / 3;
    auto reduce = [&](std::vector<uint32_t>& pic) {
      small_.resize(size_t(rw) * size_t(rh));
      ResizePixels(pic.data(), w, h, small_.data(), rw, rh, 0);
      for (uint32_t& v : small_)
        if ((v & 0xFF) < 2) v = 0;
      pic.swap(small_);
    };
    reduce(cov);
    if (p.outline) reduce(mask);
    w = rw;
    h = rh;
  }
  const uint32_t textBgr = Bgr(p.textColour), outlineBgr = Bgr(p.outlineColour);
  TextLinePicture& out = line_;
  out.width = w;
  out.height = h;
  // Pixels start with alpha 0 but already in the colour of the outermost layer, so where no shadow
  // is written a half-covered edge blends into its own colour and not into black.
  out.pixels.assign(size_t(w) * size_t(h), p.outline ? outlineBgr : textBgr);
  // With an outline the shadow takes the outlined shape, not the thinner text.
  const std::vector<uint32_t>& shape = p.outline ? mask : cov;
  if (p.shadowDarkness > 0) {
    for (int32_t y = 0; y < h; ++y) {
      const int32_t ty = y + c.dy;
      if (ty < 0 || ty >= h) continue;
      for (int32_t x = 0; x < w; ++x) {
        const int32_t tx = x + c.dx;
        if (tx < 0 || tx >= w) continue;
        const uint32_t m = shape[size_t(y) * size_t(w) + size_t(x)] & 0xFF;
        // Only the alpha byte is set, so the shadow is black.
        out.pixels[size_t(ty) * size_t(w) + size_t(tx)] = (m * uint32_t(p.shadowDarkness) / 255) << 24;
      }
    }
  }
  if (p.outline) {
    for (size_t i = 0; i < out.pixels.size(); ++i) {
      const uint32_t k = mask[i] & 0xFF, old = out.pixels[i];
      // Alpha is the larger of the two, not their sum: coverage 100 over a shadow of 128 stays
      // 128.
      out.pixels[i] = Blend(old, outlineBgr, k) | (std::max(k, old >> 24) << 24);
    }
  }
  for (size_t i = 0; i < out.pixels.size(); ++i) {
    const uint32_t j = cov[i] & 0xFF, old = out.pixels[i];
    const uint32_t a = std::max(j, old >> 24);
    out.pixels[i] = a <= 1 && p.clearFaintPixels ? 0 : Blend(old, textBgr, j) | (a << 24);
  }
  return out;
}

void TextAnimeRenderer::SetPage(const TextAnimePage& page) {
  // The stored page is the clamped one. A page that needed clamping differs from it in
  // DrawTextPageFrame and is set again on each frame, to the same values.
  page_ = ClampTextAnimePage(page);
  style_ = LineStyleOf(page_);
  text_ = Utf8ToUtf16(page_.text);
}

void TextAnimeRenderer::MeasureText(const std::u16string& text, int32_t* width, int32_t* height) {
  line_.Measure(style_, text, width, height);
}

const TextLinePicture& TextAnimeRenderer::RenderTextLine(const std::u16string& text) {
  return line_.Render(style_, text);
}

// Cuts off the longest start that measures below the limit and repeats with the rest. If n
// characters measure 10n, a limit of 35 gives 3 to a line, and a limit of 30 only 2. An empty line
// comes back as one empty line, so blank lines keep their place.
std::vector<std::u16string> TextAnimeRenderer::WrapTextLine(const std::u16string& line, int32_t limit) {
  std::vector<std::u16string> out;
  std::u16string rest = line;
  while (rest.size() > 1) {
    int32_t w = 0, h = 0;
    MeasureText(rest, &w, &h);
    if (w < limit) break;
    size_t n = rest.size();
    while (n > 1) {
      --n;
      MeasureText(rest.substr(0, n), &w, &h);
      if (w < limit) break;
    }
    // A character wider than the limit takes a line of its own.
    out.push_back(rest.substr(0, n));
    rest.erase(0, n);
  }
  out.push_back(rest);
  return out;
}

std::vector<std::u16string> TextAnimeRenderer::WrapTextLines(const std::vector<std::u16string>& lines, int32_t limit) {
  std::vector<std::u16string> out;
  for (const std::u16string& l : lines) {
    std::vector<std::u16string> w = WrapTextLine(l, limit);
    out.insert(out.end(), w.begin(), w.end());
  }
  return out;
}

std::vector<std::u16string> TextAnimeRenderer::PageLines(const std::u16string& text, int32_t frameWidth) {
  std::vector<std::u16string> lines = SplitTextLines(text);
  return page_.wrap ? WrapTextLines(lines, frameWidth) : lines;
}

// ---- frames

void TextAnimeRenderer::PutLine(const TextLinePicture& line, int32_t x, int32_t y, uint32_t* frame) {
  // Copies pixels without blending, so transparent parts of a line replace what was there.
  // Clipping uses w_ and h_, which DrawTextPageFrame has to set first.
  for (int32_t ly = 0; ly < line.height; ++ly) {
    const int32_t fy = y + ly;
    if (fy < 0) continue;
    if (fy >= h_) break;
    const int32_t x0 = std::max(0, -x), x1 = std::min(line.width, w_ - x);
    if (x0 >= x1) return;
    std::copy(line.pixels.begin() + ptrdiff_t(ly) * line.width + x0,
              line.pixels.begin() + ptrdiff_t(ly) * line.width + x1, Row(frame, w_, h_, fy) + x + x0);
  }
}

void TextAnimeRenderer::DrawStillLayout(const std::vector<std::u16string>& lines, uint32_t* frame) {
  int32_t y = 0;
  for (const std::u16string& l : lines) {
    if (y >= h_) break;
    const TextLinePicture& pic = RenderTextLine(l);
    // A centred line wider than the frame gets a negative x and is cut on both sides.
    PutLine(pic, page_.centred ? (w_ - pic.width) / 2 : 0, y, frame);
    y += pic.height;
  }
}

int32_t TextAnimeRenderer::MeasuredLineHeight() {
  int32_t w = 0, h = 0;
  MeasureText(kMeasureSample, &w, &h);
  return h;
}

void TextAnimeRenderer::DrawTextPageFrame(const TextAnimePage& page, int32_t i, uint32_t* frame, int32_t width,
                                          int32_t height, uint32_t* cache, double fps) {
  // Frame 0 sets the page again even if it is equal. The size members must be stored before the
  // switch, as the page drawings read them.
  if (i == 0 || width != w_ || height != h_ || !(page == page_)) SetPage(page);
  w_ = width;
  h_ = height;
  fps_ = fps;
  switch (page_.type) {
    case kAnimeFade: DrawFadePage(i, frame, cache); break;
    case kAnimeTypewriter: DrawTypewriterPage(i, frame, cache); break;
    case kAnimeMarquee: DrawMarqueePage(i, frame); break;
    case kAnimeEndRoll: DrawEndRollPage(i, frame, cache); break;
    default: DrawStillPage(i, frame); break;
  }
}

void TextAnimeRenderer::DrawStillPage(int32_t i, uint32_t* frame) {
  // Later frames leave the buffer alone and count on the caller having kept it.
  if (i != 0) return;
  std::fill_n(frame, size_t(w_) * size_t(h_), 0u);
  DrawStillLayout(PageLines(text_, w_), frame);
}

void TextAnimeRenderer::DrawFadePage(int32_t i, uint32_t* frame, uint32_t* cache) {
  const size_t area = size_t(w_) * size_t(h_);
  if (i == 0) {
    // The full layout is drawn once into the cache; later frames only scale its alpha.
    std::fill_n(cache, area, 0u);
    DrawStillLayout(PageLines(text_, w_), cache);
  }
  const double d = page_.pageDuration;
  const int32_t n = std::max(1, AnimeFrameCount(fps_, d));
  const double t = double(i) * d / n;
  // Half of the animation time goes to each fade. For a 4 second page with 2 seconds of animation
  // h is 1, so both t = 0.5 and t = 3.5 give f = 0.5. Fading in is tested first and wins if the
  // two overlap.
  const double h = page_.animeDuration * 0.5;
  double f = 1.0;
  if (h > 0) {
    if (t < h)
      f = t / h;
    else if (t >= d - h)
      f = (d - t) / h;
  }
  f = std::clamp(f, 0.0, 1.0);
  for (size_t p = 0; p < area; ++p) {
    const uint32_t v = cache[p], a = v >> 24;
    frame[p] = a == 0 ? v : (v & 0xFFFFFFu) | (uint32_t(double(a) * f) << 24);
  }
}

// Renders only the last line of the text typed so far; the rows above it are copied from the
// previous frame, which the cache holds.
void TextAnimeRenderer::DrawTypewriterPage(int32_t i, uint32_t* frame, uint32_t* cache) {
  const size_t area = size_t(w_) * size_t(h_);
  std::fill_n(frame, area, 0u);
  const size_t len = text_.size();
  if (len == 0) {
    std::fill_n(cache, area, 0u);
    return;
  }
  const size_t c = TypewriterCount(i, AnimeFrameCount(fps_, page_.animeDuration), len);
  const int32_t h0 = MeasuredLineHeight();
  if (i == 0) {
    std::fill_n(cache, area, 0u);
    typedLineHeight_ = h0;
  }
  const std::vector<std::u16string> lines = PageLines(text_.substr(0, c), w_);
  const int32_t above = int32_t(lines.size()) - 1;
  // With three lines and h0 = 40, rows 0 to 79 come from the cache.
  const int32_t rows = int32_t(std::min<int64_t>(h_, std::max<int64_t>(0, int64_t(above) * h0)));
  for (int32_t y = 0; y < rows; ++y) std::copy_n(Row(cache, w_, h_, y), size_t(w_), Row(frame, w_, h_, y));
  const int64_t top = int64_t(above) * typedLineHeight_;
  if (top < h_) {
    // PageLines returns at least one line even for no characters, so back() is valid on frame 0.
    const TextLinePicture& pic = RenderTextLine(lines.back());
    typedLineHeight_ = pic.height;
    PutLine(pic, page_.centred ? (w_ - pic.width) / 2 : 0, int32_t(top), frame);
  }
  std::copy_n(frame, area, cache);
}

void TextAnimeRenderer::DrawMarqueePage(int32_t i, uint32_t* frame) {
  std::fill_n(frame, size_t(w_) * size_t(h_), 0u);
  std::u16string line;
  for (char16_t ch : text_)
    if (ch != kCr && ch != kLf) line += ch;
  if (line.empty()) return;
  const int32_t e = AnimeFrameCount(fps_, page_.animeDuration);
  int32_t f = 0, h = 0;
  MeasureText(line, &f, &h);
  int32_t x = MarqueeLeft(i, e, w_, f);
  // Measures prefixes of the line, since a place in the text is the width of what precedes it.
  auto widthOf = [&](size_t n) {
    int32_t w = 0, hh = 0;
    MeasureText(line.substr(0, n), &w, &hh);
    return w;
  };
  size_t start = 0;
  if (x < 0) {
    // Skips characters wholly left of the frame. If n characters measure 10n and x is -25, k = 3
    // is the first to reach past 0, so drawing starts at character 2 with x = -5.
    for (size_t k = 1; k < line.size(); ++k) {
      if (x + widthOf(k) > 0) {
        if (k > 1) {
          x += widthOf(k - 1);
          start = k - 1;
        }
        break;
      }
    }
  }
  const std::u16string rest = line.substr(start);
  size_t take = 0;
  // Takes characters up to and including the one that crosses the right edge, so a long text is
  // not rendered whole.
  while (take < rest.size()) {
    ++take;
    int32_t w = 0, hh = 0;
    MeasureText(rest.substr(0, take), &w, &hh);
    if (x + w > w_) break;
  }
  if (x >= w_) return;
  const TextLinePicture& pic = RenderTextLine(rest.substr(0, take));
  PutLine(pic, x, 0, frame);
}

void TextAnimeRenderer::DrawEndRollPage(int32_t i, uint32_t* frame, uint32_t* cache) {
  const size_t area = size_t(w_) * size_t(h_);
  const int32_t e = AnimeFrameCount(fps_, page_.animeDuration);
  if (e == 0) {
    // No animation frames: the page stays empty.
    if (i == 0) std::fill_n(frame, area, 0u);
    return;
  }
  // After the animation the frame keeps its last picture.
  if (i >= e) return;
  const std::vector<std::u16string> lines = PageLines(text_, w_);
  const int32_t h0 = MeasuredLineHeight();
  const int64_t y0 = EndRollTop(i, e, h_, lines.size(), h0);
  std::fill_n(frame, area, 0u);
  if (i > 0) {
    // The distance rolled since the previous frame. From 100 to 94 it is 6, so row 10 is taken
    // from cached row 16.
    const int64_t d = int64_t(prevY0_) - y0;
    for (int32_t y = 0; y < h_; ++y) {
      const int64_t sy = y + d;
      if (sy >= 0 && sy < h_) std::copy_n(Row(cache, w_, h_, int32_t(sy)), size_t(w_), Row(frame, w_, h_, y));
    }
  }
  int64_t y = y0;
  for (const std::u16string& l : lines) {
    if (y >= h_) break;
    // A line more than h0 above the frame is passed over without rendering; the others are drawn
    // again over the moved rows.
    if (i > 0 && y < -int64_t(h0)) {
      y += h0;
      continue;
    }
    const TextLinePicture& pic = RenderTextLine(l);
    // The lower bound keeps the conversion to 32 bits in range for very long texts.
    PutLine(pic, page_.centred ? (w_ - pic.width) / 2 : 0, int32_t(std::max<int64_t>(y, INT32_MIN / 2)), frame);
    y += pic.height;
  }
  prevY0_ = int32_t(std::clamp<int64_t>(y0, INT32_MIN / 2, INT32_MAX / 2));
  std::copy_n(frame, area, cache);
}

// ---- the movie's frames

TextAnimeFrames::TextAnimeFrames(TextRasterizer& rasterizer, const TextAnimeSettings& settings)
    : renderer_(rasterizer), settings_(settings) {
  // Summed in 64 bits and capped, so that many long pages cannot overflow the count.
  int64_t total = 0;
  for (const TextAnimePage& p : settings_.pages) {
    counts_.push_back(AnimeFrameCount(settings_.fps, p.pageDuration));
    total += counts_.back();
  }
  total_ = int32_t(std::min<int64_t>(total, INT32_MAX));
}

void TextAnimeFrames::RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) {
  const size_t area = size_t(width) * size_t(height);
  if (frame_.size() != area) {
    frame_.assign(area, 0);
    cache_.assign(area, 0);
  }
  // With counts of 60 and 90, index 75 is frame 15 of the second page. A page with no frames is
  // stepped over, and an index past the end repeats the last picture.
  int32_t i = index;
  for (size_t k = 0; k < counts_.size(); ++k) {
    if (i < counts_[k]) {
      renderer_.DrawTextPageFrame(settings_.pages[k], i, frame_.data(), width, height, cache_.data(), settings_.fps);
      break;
    }
    i -= counts_[k];
  }
  std::copy(frame_.begin(), frame_.end(), out);
}

}  // namespace qx::picture
