/*
 * Moves window state between the settings, the live frame and the values remembered from before
 * full screen or simple view. Those values must be filled in when a mode begins, because ending it
 * reads them back.
 */
#include "picture/core/window_memory.h"

#include "picture/core/document.h"

namespace qx::picture {
namespace {

// The bars that were shown before full screen or simple view are marked
// shown again.
void MarkBarsShown(const BarsShown& bars, ConfigBlock* c) {
  // Bars are only switched on here: a 0 leaves the setting as it is.
  if (bars.menuBar) c->showMenuBar = 1;
  if (bars.toolBar) c->showToolBar = 1;
  if (bars.extToolBar) c->showExtToolBar = 1;
  if (bars.statusBar) c->showStatusBar = 1;
  if (bars.pageBar) c->showPageBar = 1;
}

void StoreRect(const qx::Rect& r, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
  *x = r.left;
  *y = r.top;
  *width = r.Width();
  *height = r.Height();
}

}  // namespace

void WindowMemory::SaveWindowPlacement() {
  DocumentFrame& frame = doc_.ViewFrame().Frame();
  // A minimised frame has no useful rectangle, so the earlier placement is kept.
  if (frame.FrameMinimized()) return;
  ConfigBlock& c = doc_.Environment().Config();
  // Full screen is tested first and stores no rectangle, so the monitor's size never replaces the
  // window's.
  if (c.fullScreen) {
    MarkBarsShown(fullScreenBars, &c);
    c.fullScreen = 0;
    if (fullScreenZoomMode >= 0) c.zoomMode = fullScreenZoomMode;
    return;
  }
  if (!c.simpleView) {
    const bool maximized = frame.FrameMaximized();
    const qx::Rect r = frame.FrameRect();
    c.windowMaximized = maximized ? 1 : 0;
    // While maximised, the last ordinary rectangle stays stored.
    if (!maximized) StoreRect(r, &c.windowX, &c.windowY, &c.windowWidth, &c.windowHeight);
    return;
  }
  LeaveSimpleView();
  c.windowMaximized = normalMaximized ? 1 : 0;
}

void WindowMemory::RestoreBarSettings(const BarsShown& bars) {
  MarkBarsShown(bars, &doc_.Environment().Config());
}

void WindowMemory::LeaveSimpleView() {
  DocumentFrame& frame = doc_.ViewFrame().Frame();
  ConfigBlock& c = doc_.Environment().Config();
  // State and rectangle are read before RestoreNormalFrame changes the frame.
  const bool maximized = frame.FrameMaximized();
  const qx::Rect r = frame.FrameRect();
  c.simpleWindowMaximized = maximized ? 1 : 0;
  if (!maximized) StoreRect(r, &c.simpleWindowX, &c.simpleWindowY, &c.simpleWindowWidth, &c.simpleWindowHeight);
  frame.RestoreNormalFrame(normalRect, simpleViewBars, normalMaximized != 0);
  MarkBarsShown(simpleViewBars, &c);
  c.simpleView = 0;
}

BarsShown WindowMemory::BarsOfSettings() const {
  const ConfigBlock& c = doc_.Environment().Config();
  BarsShown b;
  b.menuBar = c.showMenuBar ? 1 : 0;
  b.toolBar = c.showToolBar ? 1 : 0;
  b.extToolBar = c.showExtToolBar ? 1 : 0;
  b.statusBar = c.showStatusBar ? 1 : 0;
  b.pageBar = c.showPageBar ? 1 : 0;
  return b;
}

}  // namespace qx::picture
