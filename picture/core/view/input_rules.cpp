/*
 * Computes what mouse, wheel and key input should do, from values passed in and with nothing
 * remembered between calls. The drag functions take the state at the start of the drag together
 * with the present cursor, so each move is worked out afresh and rounding does not build up.
 * Others turn a position or wheel delta into a command, step or size. ChooseContextMenu builds a
 * menu description from a snapshot of facts, which ContextMenuChoice::Find can then search by
 * command id.
 */
#include "picture/core/view/input_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "picture/core/view/command_states.h"

namespace qx::picture {

double DragZoomRatio(double startRatio, int32_t startY, int32_t y) {
  // The step scales with the start ratio: from 50 %, 30 pixels down give 30 * 50 * 0.01 + 50 = 65
  // %.
  const double raw = static_cast<double>(y - startY) * startRatio * 0.01 + startRatio;
  // Down to 0.1 %, with a small allowance so that 100.0 stays 100.0.
  const double tenths = std::floor(raw * 10.0 + 1e-9) / 10.0;
  // Upward drags reach zero or less, such as 100 pixels up from 100 %, so the lower limit keeps
  // the ratio positive.
  return std::clamp(tenths, 1.0, 10000.0);
}

ViewPoint PanScroll(const ViewGeometry& g, ViewPoint startScroll, ViewPoint startCursor, ViewPoint cursor) {
  // Starts from the present scroll so that a direction with nothing to pan keeps it. The result is
  // not held to the scroll range here.
  ViewPoint s{g.scrollX, g.scrollY};
  if (g.displayWidth > g.clientWidth) s.x = startScroll.x + startCursor.x - cursor.x;
  if (g.displayHeight > g.clientHeight) s.y = startScroll.y + startCursor.y - cursor.y;
  return s;
}

BandRect RubberBand(ViewPoint start, ViewPoint startScroll, ViewPoint scroll, ViewPoint cursor) {
  BandRect r;
  // Keeps the start corner on the same picture point while the view scrolls: a start at x 100
  // after scrolling 16 to the right lies at client x 84.
  r.left = start.x - (scroll.x - startScroll.x);
  r.top = start.y - (scroll.y - startScroll.y);
  r.right = cursor.x;
  r.bottom = cursor.y;
  if (r.left == r.right) r.right = r.left + 1;
  if (r.top == r.bottom) r.bottom = r.top + 1;
  return r;
}

BandRect NormalisedRect(ViewPoint a, ViewPoint b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

int DoubleClickCommand(int32_t x, int32_t y, int32_t cw, int32_t ch, bool fullScreen) {
  // The side zones are tested before top and bottom, so the corners belong to them. With a client
  // 800 wide, x below 100 is the previous file and x above 700 the next.
  if (x < cw / 8) return cmd::kPreviousFile;
  if (x > cw * 7 / 8) return cmd::kNextFile;
  if (y < ch / 8) return cmd::kFullScreen;
  if (y > ch * 7 / 8) return cmd::kZoomWhole;
  return fullScreen ? cmd::kZoom100 : 0;
}

ViewPoint AutoScrollStep(const ViewGeometry& g, ViewPoint cursor, bool horizontalToo) {
  constexpr int32_t kMargin = 16, kStep = 16;
  ViewPoint d;
  // Zero when the display fits the client, which rules out a downward step. The last step is
  // shortened: with maxY 500 and scrollY 490 it is 10.
  const int32_t maxY = std::max(0, g.displayHeight - g.clientHeight);
  if (cursor.y >= g.clientHeight - kMargin && g.scrollY < maxY) {
    d.y = std::min(kStep, maxY - g.scrollY);
  } else if (cursor.y < kMargin && g.scrollY > 0) {
    d.y = -std::min(kStep, g.scrollY);
  }
  if (horizontalToo) {
    const int32_t maxX = std::max(0, g.displayWidth - g.clientWidth);
    if (cursor.x >= g.clientWidth - kMargin && g.scrollX < maxX) {
      d.x = std::min(kStep, maxX - g.scrollX);
    } else if (cursor.x < kMargin && g.scrollX > 0) {
      d.x = -std::min(kStep, g.scrollX);
    }
  }
  return d;
}

uint32_t TintHoverPixel(uint32_t pixel, uint32_t backgroundColorRef, uint32_t cursorColorRef) {
  const uint32_t a = pixel >> 24;
  uint32_t out = 0xff000000u;
  for (int shift : {0, 8, 16}) {
    const uint32_t p = (pixel >> shift) & 0xff;
    // COLORREF keeps red lowest: channel at shift 16 of the pixel is byte 0.
    const int refShift = 16 - shift;
    const uint32_t bg = (backgroundColorRef >> refShift) & 0xff;
    const uint32_t cur = (cursorColorRef >> refShift) & 0xff;
    // Adding 127 before dividing by 255 rounds to nearest instead of down. For p 200, a 128 and bg
    // 0 this gives 100, and with cur 255 the channel becomes (255 + 900) / 10 = 115.
    const uint32_t blended = (p * a + bg * (255 - a) + 127) / 255;
    out |= ((cur + 9 * blended) / 10) << shift;
  }
  return out;
}

double WheelZoomRatio(double ratio, int32_t delta) {
  // Truncation drops the fraction of the old ratio too: one notch of 120 takes 62.7 to 67. From a
  // whole ratio, a delta of 12 adds 0.5 and is lost, while -12 takes 100 to 99.
  const double next = std::trunc(ratio + 5.0 * delta / 120.0);
  return std::clamp(next, 1.0, 10000.0);
}

int32_t WheelThumbnailSize(int32_t size, int32_t delta) {
  // Integer division ignores part notches: a delta of 100 leaves a size within the limits
  // unchanged, and 250 counts as two.
  const int32_t notches = delta / 120;
  return std::clamp(size + 5 * notches, 16, 256);
}

int32_t ArrowScrollStep(int32_t displaySize, bool shift) {
  // Without Shift, a display under 50 pixels gives a step of 0.
  return shift ? displaySize * 2 : displaySize / 50;
}

int32_t PastePlacement(int32_t code, int32_t given, int32_t pictureSize, int32_t pasteSize) {
  switch (code) {
    case 1: return 0;
    // Negative when the pasted picture is the larger: (100 - 300) / 2 is -100, so it overhangs
    // both sides equally.
    case 2: return (pictureSize - pasteSize) / 2;
    case 3: return pictureSize - pasteSize;
    default: return given;
  }
}

// Separators carry id 0, so Find(0) gives the first of them. The pointer refers into items and is
// good only until that vector changes.
const ContextMenuItem* ContextMenuChoice::Find(int id) const {
  for (const ContextMenuItem& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

namespace {

bool Contains(const std::vector<int32_t>& set, int32_t i) {
  return std::find(set.begin(), set.end(), i) != set.end();
}

}  // namespace

ContextMenuChoice ChooseContextMenu(const ContextMenuFacts& f) {
  ContextMenuChoice c;
  auto add = [&c](int id, bool enabled, bool checked = false) { c.items.push_back({id, enabled, checked}); };
  auto separator = [&c] { c.items.push_back({0, true, false}); };
  auto navigation = [&] {
    add(cmd::kFirstFile, f.canGoPrevious);
    add(cmd::kPreviousFile, f.canGoPrevious);
    add(cmd::kNextFile, f.canGoNext);
    add(cmd::kLastFile, f.canGoNext);
  };
  if (f.viewMode & 1) {
    // Leaves popup at -1 and items empty, which stands for no menu.
    if (f.level > 0) return c;
    const bool paging = f.canGoNext || f.canGoPrevious;
    // The popup number and the item list must agree: popup 1 begins with the navigation items,
    // popup 0 lacks them.
    c.popup = paging ? 1 : 0;
    if (paging) {
      navigation();
      separator();
    }
    const bool hover = f.hoverCell >= 0;
    const bool selected = !f.selection.empty();
    add(cmd::kThumbSelect, hover);
    // A range also needs an anchor, as ListSets::SelectRange does nothing with a negative one.
    add(cmd::kThumbSelectRange, hover && f.rangeAnchor >= 0);
    separator();
    add(cmd::kThumbCopy, selected);
    add(cmd::kThumbCut, selected);
    // A copy set is enough by itself. With only a cut set, the hovered cell must not be one of the
    // cut items.
    add(cmd::kThumbPaste, !f.copySet.empty() || (!f.cutSet.empty() && !Contains(f.cutSet, f.hoverCell)));
    separator();
    add(cmd::kThumbCompose, !f.copySet.empty());
    add(cmd::kThumbSaveAs, selected);
    separator();
    add(cmd::kThumbClose, selected);
    add(cmd::kThumbDeleteFiles, selected);
    separator();
    add(cmd::kThumbnailView, true);
    return c;
  }
  c.popup = 2;
  navigation();
  separator();
  add(cmd::kThumbnailView, !f.animating, (f.viewMode & 1) != 0);
  add(cmd::kSpreadView, !f.animating, (f.viewMode & 2) != 0);
  separator();
  add(cmd::kFullScreen, true, f.fullScreen);
  // Full screen both disables this item and hides its mark, even while simpleView is set.
  add(cmd::kSimpleView, !f.fullScreen, !f.fullScreen && f.simpleView);
  separator();
  add(cmd::kZoom100, true, f.zoomMode == 3);
  add(cmd::kZoomFitWidth, true, f.zoomMode == 9);
  add(cmd::kZoomFitHeight, true, f.zoomMode == 10);
  add(cmd::kZoomWhole, true, f.zoomMode == 11);
  add(cmd::kZoomWindow, true, f.zoomMode == 12);
  separator();
  add(cmd::kMenuBar, true, f.menuBar);
  add(cmd::kToolBar, true, f.toolBar);
  add(cmd::kExtToolBar, true, f.extToolBar);
  add(cmd::kPageBar, true, f.pageBar);
  add(cmd::kStatusBar, true, f.statusBar);
  separator();
  add(cmd::kDragZoom, true, f.dragZoom);
  return c;
}

}  // namespace qx::picture
