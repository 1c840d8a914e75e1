// CMainFrame's bars across DPI changes and slide shows: the page and
// thumbnail bars' heights follow the monitor's DPI, tool bars sharing a
// side are docked next to each other again, and the standard bar shows
// the slide-show pictures while a show runs.
#include <algorithm>

#include "picture/core/view/bar_rules.h"
#include "picture/core/view/command_states.h"
#include "picture/ui/app.h"
#include "picture/ui/frame_bars.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/tool_strip.h"
#include "ui/graphics.h"

namespace qx::picture {

namespace {

BandRect BarBand(const qxui::Rect& r) {
  return {r.left, r.top, r.right, r.bottom};
}

}  // namespace

bool CMainFrame::LoadStandardStrip() {
  qxui::ToolBar* bar = GetToolBar(cmd::kToolBar);
  qxui::Canvas strip;
  const int w = toolBarSet_.buttonWidth, h = toolBarSet_.buttonHeight;
  if (!bar || !(slideShowStrip_ ? DrawSlideShowToolStrip(w, h, &strip) : DrawStandardToolStrip(w, h, &strip)))
    return false;
  bar->LoadBitmap(strip, w, h);
  return true;
}

void CMainFrame::SetSlideShowStrip(bool running) {
  slideShowStrip_ = running;
  LoadStandardStrip();
}

int32_t CMainFrame::StandardStripBitmap() const {
  return slideShowStrip_ ? toolBarSet_.slideShowBitmap : toolBarSet_.idleBitmap;
}

void CMainFrame::FitDialogBarHeights(int dpi) {
  // The bars were laid out at the display scale the program started with.
  auto* app = dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance());
  const double startScale = app ? app->screenDpiScale : qxui::DisplayScale();
  for (CMyDialogBar* bar : {pageBar_.get(), thumbBar_.get()}) {
    if (!bar || !bar->IsCreated()) continue;
    if (bar->layoutHeight < 1) bar->layoutHeight = bar->WindowRect().Height();
    SetDialogBarHeight(bar, DialogBarHeight(bar->layoutHeight, dpi, startScale));
  }
}

void CMainFrame::RedockSharedSide() {
  qxui::ToolBar* bars[2] = {GetToolBar(cmd::kToolBar), GetToolBar(cmd::kExtToolBar)};
  if (!bars[0] || !bars[1]) return;
  const int side = bars[0]->DockSide();
  if (side == qxui::kBarFloating || side != bars[1]->DockSide()) return;
  const int32_t first = FirstOfSharedSide(side, BarBand(bars[0]->ScreenRect()), BarBand(bars[1]->ScreenRect()));
  bars[1 - first]->DockAfter(bars[first]);
}

}  // namespace qx::picture
