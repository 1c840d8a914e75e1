// CMainFrame's tool bars: made with the button pictures of the display
// scale, their sides and rectangles saved at close and restored at start.
#include <algorithm>

#include "picture/core/view/bar_rules.h"
#include "picture/core/view/command_states.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/tool_strip.h"
#include "picture/ui/view.h"
#include "ui/screens.h"

namespace qx::picture {

namespace {

// The settings the bars follow: the document's once the view is attached,
// else the running application's; none in a bare frame.
ConfigBlock* BarConfig(CDreampaintboxDoc* doc) {
  if (doc) return &doc->Core().Environment().Config();
  auto* app = dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance());
  return app ? &app->config : nullptr;
}

// For each of the first extBarButtonCount slots its command, with a
// separator after it when the slot asks for one; slot k shows picture k.
std::vector<qxui::ToolButton> ExtendedButtons(const ConfigBlock& c) {
  std::vector<qxui::ToolButton> out;
  const int n = std::clamp(c.extBarButtonCount, 0, 26);
  for (int k = 0; k < n; ++k) {
    out.push_back({c.extBarCommands[k], k});
    if (c.extBarSeparators[k] == 1) out.push_back({0, -1});
  }
  return out;
}

bool OnSomeMonitor(int x, int y) {
  for (const qxui::MonitorInfo& m : qxui::Monitors())
    if (m.rect.Contains(x, y)) return true;
  return false;
}

BandRect Band(const qxui::Rect& r) {
  return {r.left, r.top, r.right, r.bottom};
}

}  // namespace

bool CMainFrame::CreateToolBars() {
  toolBarSet_ = ToolBarSetForScale(Scale());
  qxui::Canvas standard, extended;
  if (!DrawStandardToolStrip(toolBarSet_.buttonWidth, toolBarSet_.buttonHeight, &standard) ||
      !DrawExtendedToolStrip(toolBarSet_.buttonWidth, toolBarSet_.buttonHeight, &extended))
    return false;
  qxui::ToolBar* bar = AddToolBar(cmd::kToolBar);
  qxui::ToolBar* ext = AddToolBar(cmd::kExtToolBar);
  if (!bar || !ext) return false;
  bar->LoadBitmap(standard, toolBarSet_.buttonWidth, toolBarSet_.buttonHeight);
  bar->SetButtons(StandardToolBarButtons());
  ext->LoadBitmap(extended, toolBarSet_.buttonWidth, toolBarSet_.buttonHeight);
  const ConfigBlock* c = BarConfig(nullptr);
  if (c) ext->SetButtons(ExtendedButtons(*c));
  bar->Show(!c || c->showToolBar != 0);
  ext->Show(!c || c->showExtToolBar != 0);
  return true;
}

void CMainFrame::RestoreBarPositions() {
  qxui::ToolBar* bars[2] = {GetToolBar(cmd::kToolBar), GetToolBar(cmd::kExtToolBar)};
  const ConfigBlock* c = BarConfig(Doc());
  if (!bars[0] || !bars[1] || !c) return;
  // A frame made before the settings were at hand gets its slots now.
  if (bars[1]->Buttons().empty()) bars[1]->SetButtons(ExtendedButtons(*c));
  const int32_t sides[2] = {c->barDockState1, c->barDockState2};
  const int32_t* saved[2] = {c->barPlacement1, c->barPlacement2};
  bool usable = sides[0] >= 0 && sides[1] >= 0 && sides[0] <= 4 && sides[1] <= 4;
  for (int i = 0; i < 2 && usable; ++i) {
    // A floating bar is kept where its top-left or top-right end is on a monitor.
    if (sides[i] == kDockFloating && !OnSomeMonitor(saved[i][0], saved[i][1]) &&
        !OnSomeMonitor(saved[i][2] - 1, saved[i][1]))
      usable = false;
  }
  if (!usable) {
    // The standard bar at the top, the extended bar just right of it.
    bars[0]->Place(qxui::kBarTop, qxui::Rect{});
    bars[1]->Place(qxui::kBarTop, qxui::Rect{});
    bars[1]->DockAfter(bars[0]);
    return;
  }
  const qxui::Rect frame = WindowRect();
  for (int i = 0; i < 2; ++i) {
    const int32_t* r = saved[i];
    if (sides[i] == kDockFloating) {
      bars[i]->Place(qxui::kBarFloating, qxui::Rect{r[0], r[1], r[2], r[3]});
    } else {
      bars[i]->Place(sides[i],
                     qxui::Rect{r[0] + frame.left, r[1] + frame.top, r[2] + frame.right, r[3] + frame.bottom});
    }
  }
  // Two bars saved on one line of a side come back on one line, in their
  // saved order.
  const BandRect a{saved[0][0], saved[0][1], saved[0][2], saved[0][3]};
  const BandRect b{saved[1][0], saved[1][1], saved[1][2], saved[1][3]};
  if (sides[0] != kDockFloating && sides[0] == sides[1] && OnOneLineOfSide(sides[0], a, b)) {
    const int32_t first = FirstOfSharedSide(sides[0], a, b);
    bars[1 - first]->DockAfter(bars[first]);
  }
}

void CMainFrame::SaveBarPositions() {
  qxui::ToolBar* bars[2] = {GetToolBar(cmd::kToolBar), GetToolBar(cmd::kExtToolBar)};
  ConfigBlock* c = BarConfig(Doc());
  if (!bars[0] || !bars[1] || !c) return;
  int32_t* sides[2] = {&c->barDockState1, &c->barDockState2};
  int32_t* saved[2] = {c->barPlacement1, c->barPlacement2};
  const BandRect frame = Band(WindowRect());
  for (int i = 0; i < 2; ++i) {
    const int side = bars[i]->DockSide();
    BandRect r = Band(bars[i]->ScreenRect());
    // A floating bar keeps its place on the screen; a docked one its place
    // in the frame.
    if (side != qxui::kBarFloating) r = RelativeToFrame(r, frame);
    *sides[i] = side;
    saved[i][0] = r.left;
    saved[i][1] = r.top;
    saved[i][2] = r.right;
    saved[i][3] = r.bottom;
  }
}

}  // namespace qx::picture

namespace qx::picture {

void CMainFrame::OnDpiChanged(int dpi, const qxui::Rect& suggested) {
  auto* app = dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance());
  // Right after a start off the primary monitor the frame stays where the
  // saved placement put it.
  const bool startingOffScreen = app && app->offScreen == 1;
  if (!startingOffScreen && suggested.Width() > 0 && suggested.Height() > 0) Move(suggested);
  toolBarSet_ = ToolBarSetForScale(std::max(dpi, 1) / 96.0);
  qxui::Canvas extended;
  qxui::ToolBar* bar = GetToolBar(cmd::kToolBar);
  qxui::ToolBar* ext = GetToolBar(cmd::kExtToolBar);
  LoadStandardStrip();
  FitDialogBarHeights(dpi);
  if (ext && DrawExtendedToolStrip(toolBarSet_.buttonWidth, toolBarSet_.buttonHeight, &extended))
    ext->LoadBitmap(extended, toolBarSet_.buttonWidth, toolBarSet_.buttonHeight);
  CDreampaintboxDoc* doc = Doc();
  if (const ConfigBlock* c = BarConfig(doc); c && ext) ext->SetButtons(ExtendedButtons(*c));
  if (doc) doc->Core().ShowCurrentItem(0);
  if (startingOffScreen) {
    app->offScreen = 2;
  } else if (bar && ext && bar->IsVisible() && ext->IsVisible()) {
    SaveBarPositions();
    RedockSharedSide();
    if (doc) doc->Core().ShowCurrentItem(0);
  }
}

}  // namespace qx::picture
