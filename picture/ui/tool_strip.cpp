/*
 * Draws the tool bars' button pictures in code, so a new button size needs no stored bitmap. A
 * strip function creates one canvas holding the pictures side by side and hands a Pen to the
 * drawing code for each cell. Pen maps a 16 x 16 grid onto the cell's pixels, so one description
 * of a glyph serves all sizes. The standard strip takes its commands from StandardToolBarButtons()
 * with the separators dropped, which makes a command's position among the non-zero ids its picture
 * index. The extended strip shares Pen but draws numbered boxes instead of glyphs.
 */
#include "picture/ui/tool_strip.h"

#include <algorithm>
#include <string>

#include "picture/core/view/command_states.h"

namespace qx::picture {

namespace {

constexpr qxui::Color kInk = qxui::Rgb(0x30, 0x38, 0x48);
constexpr qxui::Color kBlue = qxui::Rgb(0x28, 0x70, 0xd0);
constexpr qxui::Color kYellow = qxui::Rgb(0xf0, 0xc0, 0x30);
constexpr qxui::Color kPaper = qxui::Rgb(0xff, 0xff, 0xff);
constexpr qxui::Color kGreen = qxui::Rgb(0x30, 0xa0, 0x50);
constexpr qxui::Color kRed = qxui::Rgb(0xd0, 0x40, 0x30);

// Draws on a 16 x 16 design grid scaled into one button's cell.
class Pen {
 public:
  // x0 is the left pixel of the cell within the strip; rows start at 0 because the strip is one
  // cell high. The canvas is borrowed and must outlive the pen.
  Pen(qxui::Canvas* c, int x0, int w, int h) : c_(c), x0_(x0), w_(w), h_(h) {}
  // Multiplies before dividing so that small cells keep their precision: in a 24 pixel cell grid
  // column 5 falls on 5 * 24 / 16 = 7.
  int X(int gx) const { return x0_ + gx * w_ / 16; }
  int Y(int gy) const { return gy * h_ / 16; }
  void Box(int x, int y, int w, int h, qxui::Color fill) const {
    // The size is the difference of two mapped edges, not a scaled width, so boxes that share a
    // grid edge meet without a gap or overlap. The minimum of 1 keeps thin parts visible: at width
    // 8, columns 4 and 5 both map to 2, and the box still gets one pixel.
    c_->FillRect(X(x), Y(y), std::max(1, X(x + w) - X(x)), std::max(1, Y(y + h) - Y(y)), fill);
  }
  void Frame(int x, int y, int w, int h, qxui::Color ink) const {
    c_->FrameRect(X(x), Y(y), std::max(1, X(x + w) - X(x)), std::max(1, Y(y + h) - Y(y)), ink);
  }
  void Line(int ax, int ay, int bx, int by, qxui::Color ink) const {
    // Thickness follows the cell's width alone, also for vertical lines: 1 pixel below width 24, 2
    // from 24 on.
    c_->Line(X(ax), Y(ay), X(bx), Y(by), ink, std::max(1, w_ / 12));
  }
  // A solid triangle pointing right (dir 1) or left (-1), tip at x.
  void Arrow(int x, int y, int size, int dir, qxui::Color ink) const {
    // Builds the triangle from size + 1 vertical strokes, each one grid unit taller at both ends
    // than the one before. Arrow(12, 8, 6, 1) starts as a point at column 12 and ends at column 6
    // with a stroke from row 2 to row 14.
    for (int i = 0; i <= size; ++i) Line(x - dir * i, y - i, x - dir * i, y + i, ink);
  }
  void Dot(int x, int y, int d, qxui::Color fill) const {
    c_->Ellipse(X(x), Y(y), std::max(2, X(x + d) - X(x)), std::max(2, Y(y + d) - Y(y)), fill, kInk);
  }

 private:
  qxui::Canvas* c_;
  int x0_, w_, h_;
};

// Fills come before frames and lines within a glyph, since later calls paint over earlier ones.
void DrawGlyph(const Pen& p, int command) {
  switch (command) {
    case cmd::kOpenFile:  // open: a folder
      p.Box(1, 4, 14, 10, kYellow);
      p.Box(1, 2, 6, 3, kYellow);
      p.Frame(1, 4, 14, 10, kInk);
      break;
    case cmd::kSaveAs:  // save as: a disk
      p.Box(2, 2, 12, 12, kBlue);
      p.Box(4, 2, 8, 4, kPaper);
      p.Box(4, 9, 8, 5, kPaper);
      p.Frame(2, 2, 12, 12, kInk);
      break;
    case cmd::kFirstFile:
      // The bar covers columns 2 to 4 and the two heads run from 5 to 10 and from 10 to 15;
      // kLastFile is the mirror image.
      p.Box(2, 3, 2, 10, kInk);
      p.Arrow(5, 8, 5, -1, kInk);
      p.Arrow(10, 8, 5, -1, kInk);
      break;
    case cmd::kPreviousFile: p.Arrow(4, 8, 6, -1, kInk); break;
    case cmd::kNextFile: p.Arrow(12, 8, 6, 1, kInk); break;
    case cmd::kLastFile:
      p.Arrow(6, 8, 5, 1, kInk);
      p.Arrow(11, 8, 5, 1, kInk);
      p.Box(12, 3, 2, 10, kInk);
      break;
    case cmd::kSlideShow:  // slide show: a screen with a play mark
      p.Box(1, 2, 14, 10, kPaper);
      p.Frame(1, 2, 14, 10, kInk);
      p.Arrow(10, 7, 3, 1, kGreen);
      p.Box(6, 13, 4, 2, kInk);
      break;
    case cmd::kThumbnailView:
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) p.Box(2 + c * 7, 2 + r * 7, 5, 5, kBlue);
      break;
    case cmd::kSpreadView:
      p.Box(1, 3, 6, 10, kPaper);
      p.Box(9, 3, 6, 10, kPaper);
      p.Frame(1, 3, 6, 10, kInk);
      p.Frame(9, 3, 6, 10, kInk);
      break;
    case cmd::kZoom100:  // 100 %: one to one
      p.Frame(1, 3, 14, 10, kInk);
      p.Box(4, 5, 1, 6, kInk);
      p.Box(7, 6, 2, 1, kInk);
      p.Box(7, 9, 2, 1, kInk);
      p.Box(11, 5, 1, 6, kInk);
      break;
    case cmd::kZoomFitWidth:
      p.Frame(1, 4, 14, 8, kInk);
      p.Line(3, 8, 13, 8, kBlue);
      p.Arrow(3, 8, 2, -1, kBlue);
      p.Arrow(13, 8, 2, 1, kBlue);
      break;
    case cmd::kZoomFitHeight:
      p.Frame(4, 1, 8, 14, kInk);
      p.Line(8, 3, 8, 13, kBlue);
      // Arrow() can point left or right only, so the vertical arrow heads are made of slanted
      // lines.
      p.Line(6, 5, 8, 3, kBlue);
      p.Line(10, 5, 8, 3, kBlue);
      p.Line(6, 11, 8, 13, kBlue);
      p.Line(10, 11, 8, 13, kBlue);
      break;
    case cmd::kZoomWhole:
      p.Frame(1, 2, 14, 12, kInk);
      p.Box(4, 5, 8, 6, kBlue);
      break;
    case cmd::kZoomWindow:
      p.Box(1, 2, 14, 3, kBlue);
      p.Frame(1, 2, 14, 12, kInk);
      break;
    case cmd::kTrim:  // trimming: crop marks
      p.Line(4, 1, 4, 12, kInk);
      p.Line(1, 4, 12, 4, kInk);
      p.Line(12, 4, 12, 15, kInk);
      p.Line(4, 12, 15, 12, kInk);
      break;
    case cmd::kResize:
      p.Box(2, 6, 12, 4, kRed);
      p.Frame(2, 6, 12, 4, kInk);
      break;
    case cmd::kCanvasSize: p.Dot(2, 2, 12, kGreen); break;
    case cmd::kReduceColours:
      p.Dot(1, 5, 8, kYellow);
      p.Dot(7, 5, 8, kBlue);
      break;
    case cmd::kMonotone:
      p.Line(2, 14, 14, 2, kInk);
      p.Box(10, 2, 4, 4, kRed);
      break;
    // An id without a glyph gets an empty frame, so its cell is still filled and the pictures
    // after it keep their places.
    default: p.Frame(2, 2, 12, 12, kInk); break;
  }
}

}  // namespace

const std::vector<int>& StandardToolBarButtons() {
  // Built on the first call and shared afterwards, so the returned reference stays valid. The
  // order is a contract with the strips: moving an id here moves its picture as well.
  static const std::vector<int> ids = {cmd::kOpenFile,
                                       cmd::kSaveAs,
                                       0,
                                       cmd::kFirstFile,
                                       cmd::kPreviousFile,
                                       cmd::kNextFile,
                                       cmd::kLastFile,
                                       0,
                                       cmd::kSlideShow,
                                       0,
                                       cmd::kThumbnailView,
                                       cmd::kSpreadView,
                                       0,
                                       cmd::kZoom100,
                                       cmd::kZoomFitWidth,
                                       cmd::kZoomFitHeight,
                                       cmd::kZoomWhole,
                                       cmd::kZoomWindow,
                                       0,
                                       cmd::kTrim,
                                       cmd::kResize,
                                       cmd::kCanvasSize,
                                       cmd::kReduceColours,
                                       cmd::kMonotone};
  return ids;
}

namespace {

// Draws the 19 commands' cells; at width 16 the strip is 304 pixels wide. Separators take no cell,
// so kFirstFile is entry 3 of the list but picture 2 of the strip.
bool DrawStandardStrip(int width, int height, bool slideShow, qxui::Canvas* strip) {
  std::vector<int> commands;
  for (int id : StandardToolBarButtons())
    if (id != 0) commands.push_back(id);
  // The size test comes first, so a bad size returns before the canvas is touched.
  if (width < 1 || height < 1 || !strip->Create(width * static_cast<int>(commands.size()), height)) return false;
  for (size_t i = 0; i < commands.size(); ++i) {
    const Pen p(strip, static_cast<int>(i) * width, width, height);
    // Only this cell differs between the two strips, so they can be exchanged without changing a
    // picture index.
    if (slideShow && commands[i] == cmd::kSlideShow) {
      // The running show's screen with a stop mark.
      p.Box(1, 2, 14, 10, kPaper);
      p.Frame(1, 2, 14, 10, kInk);
      p.Box(6, 5, 4, 4, kRed);
      p.Box(6, 13, 4, 2, kInk);
    } else {
      DrawGlyph(p, commands[i]);
    }
  }
  return true;
}

}  // namespace

bool DrawStandardToolStrip(int width, int height, qxui::Canvas* strip) {
  return DrawStandardStrip(width, height, false, strip);
}

bool DrawSlideShowToolStrip(int width, int height, qxui::Canvas* strip) {
  return DrawStandardStrip(width, height, true, strip);
}

bool DrawExtendedToolStrip(int width, int height, qxui::Canvas* strip) {
  constexpr int kSlots = 26;
  if (width < 1 || height < 1 || !strip->Create(width * kSlots, height)) return false;
  qxui::FontSpec font;
  // The font grows with the button but not below 7: height 15 gives 9, height 10 would give 6 and
  // is raised to 7.
  font.height = -std::max(7, height * 9 / 15);
  font.weight = 700;
  strip->SetFont(font);
  strip->SetTextColor(kPaper);
  for (int k = 0; k < kSlots; ++k) {
    const Pen p(strip, k * width, width, height);
    p.Box(1, 1, 14, 14, kBlue);
    p.Frame(1, 1, 14, 14, kInk);
    const std::string text = std::to_string(k + 1);
    // Centres the number by estimating a digit at 5/16 of the cell's width instead of measuring
    // it. At width 16, "12" counts as 10 pixels and starts 3 pixels into the cell.
    strip->DrawText(k * width + (width - static_cast<int>(text.size()) * width * 5 / 16) / 2, height / 8, text);
  }
  return true;
}

}  // namespace qx::picture
