// The document's window commands: full screen, simple view, the five bars,
// fitting the frame, and the zoom ratio and display size asked for in
// dialogs.
#include "picture/core/view/command_states.h"
#include "picture/core/view/view_modes.h"
#include "picture/ui/document.h"
#include "picture/ui/utility_dialogs.h"

namespace qx::picture {

namespace {

// Registers the commands that toggle bars, switch window modes and set the zoom. Full screen and
// simple view save the current bars in WindowMemory before zeroing the bar settings, each in its
// own field, so one mode does not overwrite what the other saved. ApplyBars is given what
// BarsOfSettings returns, so the settings must be changed before that call. The zoom dialogs keep
// their last accepted input in the same WindowMemory.
void HideAllBars(ConfigBlock* c) {
  c->showMenuBar = 0;
  c->showToolBar = 0;
  c->showExtToolBar = 0;
  c->showStatusBar = 0;
  c->showPageBar = 0;
}

}  // namespace

void CDreampaintboxDoc::RegisterViewModeCommands() {
  AddCommand(cmd::kFullScreen, [this] {
    WindowMemory& w = core_.Windows();
    ConfigBlock& c = core_.Environment().Config();
    if (!c.fullScreen) {
      // Zoom mode and bars are saved before the lines below overwrite them. Saved after
      // HideAllBars, the bars would all come back hidden.
      w.fullScreenZoomMode = c.zoomMode;
      w.fullScreenBars = w.BarsOfSettings();
      HideAllBars(&c);
      core_.ViewFrame().Frame().ApplyBars(w.BarsOfSettings());
      // Mode 11 is forced only if the second settings block exists and asks for it; otherwise the
      // current zoom mode stays.
      if (const ConfigBlock1* c1 = core_.Environment().Config1(); c1 && c1->fullScreenWhole) c.zoomMode = 11;
      w.fullScreenRect = core_.ViewFrame().Frame().FrameRect();
      core_.ViewFrame().Frame().SetFullScreenFrame(true, w.fullScreenRect);
      c.fullScreen = 1;
    } else {
      // A negative value means no zoom mode is stored, so the current one is kept. It goes back to
      // -1 once used.
      if (w.fullScreenZoomMode >= 0) c.zoomMode = w.fullScreenZoomMode;
      w.fullScreenZoomMode = -1;
      core_.ViewFrame().Frame().SetFullScreenFrame(false, w.fullScreenRect);
      w.RestoreBarSettings(w.fullScreenBars);
      core_.ViewFrame().Frame().ApplyBars(w.BarsOfSettings());
      c.fullScreen = 0;
    }
    core_.RefreshViews(1);
  });
  AddCommand(cmd::kSimpleView, [this] {
    WindowMemory& w = core_.Windows();
    ConfigBlock& c = core_.Environment().Config();
    if (!c.simpleView) {
      w.simpleViewBars = w.BarsOfSettings();
      w.normalMaximized = core_.ViewFrame().Frame().FrameMaximized() ? 1 : 0;
      HideAllBars(&c);
      core_.ViewFrame().Frame().ApplyBars(w.BarsOfSettings());
      c.simpleView = 1;
      // Position and size become edges: x 100 and width 640 give a right edge of 740.
      const qxui::Rect target{c.simpleWindowX, c.simpleWindowY, c.simpleWindowX + c.simpleWindowWidth,
                              c.simpleWindowY + c.simpleWindowHeight};
      w.normalRect = core_.ViewFrame().Frame().EnterSimpleFrame(target, c.simpleWindowMaximized != 0);
    } else {
      w.LeaveSimpleView();
    }
    core_.RefreshViews(1);
  });

  // The five bars.
  struct BarCommand {
    int id;
    int32_t ConfigBlock::*setting;
  };
  constexpr BarCommand kBars[] = {{cmd::kMenuBar, &ConfigBlock::showMenuBar},
                                  {cmd::kToolBar, &ConfigBlock::showToolBar},
                                  {cmd::kExtToolBar, &ConfigBlock::showExtToolBar},
                                  {cmd::kPageBar, &ConfigBlock::showPageBar},
                                  {cmd::kStatusBar, &ConfigBlock::showStatusBar}};
  for (const BarCommand& bar : kBars) {
    // The entry is captured by copy because kBars is local and gone when the command runs.
    AddCommand(bar.id, [this, bar] {
      WindowMemory& w = core_.Windows();
      ConfigBlock& c = core_.Environment().Config();
      int32_t& shown = c.*bar.setting;
      shown = shown ? 0 : 1;
      core_.ViewFrame().Frame().ApplyBars(w.BarsOfSettings());
      // Only showing the menu bar can widen the frame: the left edge stays and the right one moves
      // out to the minimum width. Wider frames are left alone.
      if (bar.id == cmd::kMenuBar && shown) {
        qxui::Rect r = core_.ViewFrame().Frame().FrameRect();
        if (r.Width() < kMenuBarFrameWidth) {
          r.right = r.left + kMenuBarFrameWidth;
          core_.ViewFrame().Frame().MoveFrame(r);
        }
      }
      core_.RefreshViews(1);
    });
  }
  AddCommand(cmd::kFitWindow, [this] { core_.ViewFrame().Frame().FitFrameToView(); });

  AddCommand(cmd::kZoomRatio, [this] {
    WindowMemory& w = core_.Windows();
    CDlgRatioInput dialog;
    dialog.ratio = w.ratioInput;
    // Cancel returns before anything is stored, so the next dialog opens with the last accepted
    // ratio.
    if (dialog.DoModal() != qxui::kIdOk) return;
    w.ratioInput = dialog.ratio;
    core_.ViewFrame().View().SetOtherRatio(w.ratioInput);
    core_.Environment().Config().zoomMode = 7;
    core_.RefreshViews(1);
  });
  AddCommand(cmd::kZoomSize, [this] {
    WindowMemory& w = core_.Windows();
    CDlgSizeInput dialog;
    dialog.widthGiven = w.sizeInputWidthGiven;
    dialog.heightGiven = w.sizeInputHeightGiven;
    dialog.width = w.sizeInputWidth;
    dialog.height = w.sizeInputHeight;
    if (dialog.DoModal() != qxui::kIdOk) return;
    w.sizeInputWidthGiven = dialog.widthGiven;
    w.sizeInputHeightGiven = dialog.heightGiven;
    w.sizeInputWidth = dialog.width;
    w.sizeInputHeight = dialog.height;
    // The view gets the size before mode 8 is set and the views are refreshed, so the refresh
    // already has the new values.
    core_.ViewFrame().View().SetDisplaySize(w.sizeInputWidthGiven, w.sizeInputHeightGiven, w.sizeInputWidth,
                                            w.sizeInputHeight);
    core_.Environment().Config().zoomMode = 8;
    core_.RefreshViews(1);
  });
}

}  // namespace qx::picture
