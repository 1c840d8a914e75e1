// The text animation creator's drawing: pages of text with a font, outline,
// shadow and antialiasing, rendered line by line into pictures with straight
// alpha, split and wrapped into lines and drawn frame by frame by one of five
// motions (still, fade in and out, typewriter, marquee, end roll) into
// bottom-up frames for a QXV movie with alpha.
//
// The glyphs come from a TextRasterizer (the program's draws with Qt; tests
// give a fake), so everything here is window-free. One TextAnimeRenderer
// serves one run on one thread: it holds the page's font and the last
// rendered line, and is not re-entrant.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "picture/core/create/movie_writer.h"

namespace qx::picture {

// A font as the platform's font records give it: thirteen values (the eight
// byte fields held as ints) and a face of at most 31 characters. height < 0:
// the character height in pixels.
struct TextAnimeFont {
  int32_t height = -27, width = 0, weight = 400, escapement = 0, orientation = 0;
  int32_t italic = 0, underline = 0, strikeOut = 0, charSet = 128, outPrecision = 3, clipPrecision = 2, quality = 1,
          pitchAndFamily = 50;
  std::string face = "ＭＳ Ｐゴシック";

  bool operator==(const TextAnimeFont&) const = default;
};

inline constexpr size_t kTextAnimeFaceChars = 31;

enum TextAnimeType : int32_t {
  kAnimeStill = 0,
  kAnimeFade = 1,
  kAnimeTypewriter = 2,
  kAnimeMarquee = 3,
  kAnimeEndRoll = 4
};

// One page. Colours are 0x00BBGGRR; the text is the program's text, lines
// separated by CR LF.
struct TextAnimePage {
  double pageDuration = 10.0;
  double animeDuration = 8.0;
  int32_t type = kAnimeStill;
  int32_t centred = 0;
  int32_t wrap = 0;
  TextAnimeFont font;
  int32_t antialias = 0;
  int32_t outline = 0;
  int32_t thickness = 1;
  int32_t shadowDarkness = 0;
  int32_t shadowDistance = 4;
  int32_t shadowAngle = 45;
  uint32_t textColour = 0xFFFFFF;
  uint32_t outlineColour = 0;
  std::string text;

  bool operator==(const TextAnimePage&) const = default;
};

// The movie's settings and its pages (at least one).
struct TextAnimeSettings {
  int32_t width = 640, height = 200;
  double fps = 30.0;
  std::vector<TextAnimePage> pages{TextAnimePage{}};
};

// The ranges the dialog enforces when a page is stored.
inline constexpr int32_t kAnimeMinSize = 16, kAnimeMaxSize = 9999;
inline constexpr double kAnimeMinFps = 1.0, kAnimeMaxFps = 60.0;
inline constexpr double kAnimeMinDuration = 0.1, kAnimeMaxDuration = 9999.0;
inline constexpr int32_t kAnimeMaxThickness = 10, kAnimeMaxDarkness = 255, kAnimeMaxDistance = 999,
                         kAnimeMaxAngle = 359;

// The page with every value brought into the dialog's ranges.
TextAnimePage ClampTextAnimePage(const TextAnimePage& page);

// A page's frame count: trunc(fps x duration), 0 for less than one frame.
int32_t AnimeFrameCount(double fps, double seconds);

// The motions' arithmetic. e: the animation's frame count.
// Typewriter: the characters shown at frame i of a text of len UTF-16 units.
size_t TypewriterCount(int32_t i, int32_t e, size_t len);
// Marquee: the line's left edge at frame i (frame width w, line width f).
int32_t MarqueeLeft(int32_t i, int32_t e, int32_t w, int32_t f);
// End roll: the first line's top at frame i (frame height h, lines of h0).
int64_t EndRollTop(int32_t i, int32_t e, int32_t h, size_t lines, int32_t h0);

// Draws text with a font, white on black, and measures it.
class TextRasterizer {
 public:
  virtual ~TextRasterizer() = default;
  // The font of the following calls (its height, width and weight already
  // multiplied for supersampling).
  virtual void SetFont(const TextAnimeFont& font) = 0;
  // The text's extent in the font.
  virtual void Extent(const std::u16string& text, int32_t* cx, int32_t* cy) = 0;
  // Draws the text in white at (x, y) into a width x height coverage
  // picture (one byte a pixel, rows top-down) that holds 0 (black).
  virtual void Draw(const std::u16string& text, int32_t x, int32_t y, int32_t width, int32_t height,
                    uint8_t* coverage) = 0;
};

// A rendered line: B, G, R, A with straight alpha, rows top-down.
struct TextLinePicture {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// The drawing values of one line: a page's, or the picture program's text
// paste's. Colours are 0x00BBGGRR. The two users differ in two points: the
// animation draws an empty line as one space and clears the pixels left
// with alpha 1 or less after the text; the text paste does neither.
struct TextLineStyle {
  TextAnimeFont font;
  int32_t antialias = 0;
  int32_t outline = 0;
  int32_t thickness = 1;
  int32_t shadowDarkness = 0;
  int32_t shadowDistance = 4;
  int32_t shadowAngle = 45;
  uint32_t textColour = 0xFFFFFF;
  uint32_t outlineColour = 0;
  bool spaceForEmptyLine = true;
  bool clearFaintPixels = true;
};

// A page's drawing values.
TextLineStyle LineStyleOf(const TextAnimePage& page);

// One line with its font, outline, shadow and antialiasing (three times the
// size, averaged down) into a picture with straight alpha. The canvas holds
// the text, its outline (t = thickness, times 3 with antialias, on every
// side) and its shadow (twice the offset across, the text in the middle),
// and is at least one pixel each way. The work pictures are kept between
// lines; not re-entrant.
class TextLineRenderer {
 public:
  explicit TextLineRenderer(TextRasterizer& rasterizer) : r_(rasterizer) {}
  // The size Render gives.
  void Measure(const TextLineStyle& style, const std::u16string& text, int32_t* width, int32_t* height);
  // The picture stays held until the next line.
  const TextLinePicture& Render(const TextLineStyle& style, const std::u16string& text);
  const TextLinePicture& Last() const { return line_; }
  // Hands the last picture over (the renderer keeps an empty one).
  TextLinePicture Take() { return std::move(line_); }

 private:
  TextRasterizer& r_;
  TextLinePicture line_;
  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> cov_, mask_, small_;
};

// The shadow's offset for a distance and angle (0 degrees: straight below).
void TextShadowOffset(int32_t distance, int32_t angle, int32_t* dx, int32_t* dy);

// The outline mask of a coverage picture: around every pixel of coverage
// 32 or more a rectangle reaching t pixels out gets all four bytes 255;
// with t of 2 or more it reaches out on a side only from the picture's edge
// or where the neighbour on that side is below 32.
std::vector<uint32_t> TextOutlineMask(const std::vector<uint32_t>& coverage, int32_t width, int32_t height, int32_t t);
// The same into *mask (its storage reused).
void TextOutlineMaskInto(const std::vector<uint32_t>& coverage, int32_t width, int32_t height, int32_t t,
                         std::vector<uint32_t>* mask);

// Splits text at every CR (LF dropped): c CRs give c + 1 lines.
std::vector<std::u16string> SplitTextLines(const std::u16string& text);

class TextAnimeRenderer {
 public:
  explicit TextAnimeRenderer(TextRasterizer& rasterizer) : line_(rasterizer) {}

  // Makes the page's font and drawing values current.
  void SetPage(const TextAnimePage& page);
  const TextAnimePage& Page() const { return page_; }

  // A line's size as drawn (an empty line: one space).
  void MeasureText(const std::u16string& text, int32_t* width, int32_t* height);
  // A line drawn with the page's values; the picture stays held until the
  // next line.
  const TextLinePicture& RenderTextLine(const std::u16string& text);
  const TextLinePicture& LastLine() const { return line_.Last(); }

  // One line cut into lines narrower than the limit (wrap anywhere; a
  // character wider than the limit stays on a line of its own).
  std::vector<std::u16string> WrapTextLine(const std::u16string& line, int32_t limit);
  std::vector<std::u16string> WrapTextLines(const std::vector<std::u16string>& lines, int32_t limit);
  // The page's lines (split, and wrapped to the frame width when set).
  std::vector<std::u16string> PageLines(const std::u16string& text, int32_t frameWidth);

  // Frame i of the page into frame (width x height, rows bottom-up), with
  // cache the caller's second buffer of the same size; the page's values
  // are brought into their ranges first.
  void DrawTextPageFrame(const TextAnimePage& page, int32_t i, uint32_t* frame, int32_t width, int32_t height,
                         uint32_t* cache, double fps);

 private:
  void DrawStillLayout(const std::vector<std::u16string>& lines, uint32_t* frame);
  void PutLine(const TextLinePicture& line, int32_t x, int32_t y, uint32_t* frame);
  int32_t MeasuredLineHeight();
  void DrawStillPage(int32_t i, uint32_t* frame);
  void DrawFadePage(int32_t i, uint32_t* frame, uint32_t* cache);
  void DrawTypewriterPage(int32_t i, uint32_t* frame, uint32_t* cache);
  void DrawMarqueePage(int32_t i, uint32_t* frame);
  void DrawEndRollPage(int32_t i, uint32_t* frame, uint32_t* cache);

  TextLineRenderer line_;
  TextAnimePage page_;
  TextLineStyle style_;
  std::u16string text_;
  int32_t w_ = 0, h_ = 0;
  double fps_ = 30.0;
  int32_t prevY0_ = 0;
  // The typewriter's line height: that of the line it rendered last.
  int32_t typedLineHeight_ = 0;
};

// The frames of a whole movie: the pages in order, each for its frame
// count, drawn on the calling thread (the writer's).
class TextAnimeFrames : public MovieFrameSource {
 public:
  TextAnimeFrames(TextRasterizer& rasterizer, const TextAnimeSettings& settings);
  int32_t FrameCount() const override { return total_; }
  // Frames must be asked for in order from 0 (the motions build on the
  // previous frame).
  void RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) override;

 private:
  TextAnimeRenderer renderer_;
  TextAnimeSettings settings_;
  std::vector<int32_t> counts_;
  int32_t total_ = 0;
  std::vector<uint32_t> frame_, cache_;
};

}  // namespace qx::picture
