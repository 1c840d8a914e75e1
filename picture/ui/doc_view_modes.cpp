// The document's window commands: full screen, simple view, the five bars,
// fitting the frame, and the zoom ratio and display size asked for in
// dialogs.
#include "picture/core/view/command_states.h"
#include "picture/core/view/view_modes.h"
#include "picture/ui/document.h"
#include "picture/ui/utility_dialogs.h"

namespace qx::picture {

namespace {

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
    WindowMemory& w = Windows();
    ConfigBlock& c = env_->Config();
    if (!c.fullScreen) {
      w.fullScreenZoomMode = c.zoomMode;
      w.fullScreenBars = w.BarsOfSettings();
      HideAllBars(&c);
      viewFrame_->Frame().ApplyBars(w.BarsOfSettings());
      if (const ConfigBlock1* c1 = env_->Config1(); c1 && c1->fullScreenWhole) c.zoomMode = 11;
      w.fullScreenRect = viewFrame_->Frame().FrameRect();
      viewFrame_->Frame().SetFullScreenFrame(true, w.fullScreenRect);
      c.fullScreen = 1;
    } else {
      if (w.fullScreenZoomMode >= 0) c.zoomMode = w.fullScreenZoomMode;
      w.fullScreenZoomMode = -1;
      viewFrame_->Frame().SetFullScreenFrame(false, w.fullScreenRect);
      w.RestoreBarSettings(w.fullScreenBars);
      viewFrame_->Frame().ApplyBars(w.BarsOfSettings());
      c.fullScreen = 0;
    }
    RefreshViews(1);
  });
  AddCommand(cmd::kSimpleView, [this] {
    WindowMemory& w = Windows();
    ConfigBlock& c = env_->Config();
    if (!c.simpleView) {
      w.simpleViewBars = w.BarsOfSettings();
      w.normalMaximized = viewFrame_->Frame().FrameMaximized() ? 1 : 0;
      HideAllBars(&c);
      viewFrame_->Frame().ApplyBars(w.BarsOfSettings());
      c.simpleView = 1;
      const qxui::Rect target{c.simpleWindowX, c.simpleWindowY, c.simpleWindowX + c.simpleWindowWidth,
                              c.simpleWindowY + c.simpleWindowHeight};
      w.normalRect = viewFrame_->Frame().EnterSimpleFrame(target, c.simpleWindowMaximized != 0);
    } else {
      w.LeaveSimpleView();
    }
    RefreshViews(1);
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
    AddCommand(bar.id, [this, bar] {
      WindowMemory& w = Windows();
      ConfigBlock& c = env_->Config();
      int32_t& shown = c.*bar.setting;
      shown = shown ? 0 : 1;
      viewFrame_->Frame().ApplyBars(w.BarsOfSettings());
      if (bar.id == cmd::kMenuBar && shown) {
        qxui::Rect r = viewFrame_->Frame().FrameRect();
        if (r.Width() < kMenuBarFrameWidth) {
          r.right = r.left + kMenuBarFrameWidth;
          viewFrame_->Frame().MoveFrame(r);
        }
      }
      RefreshViews(1);
    });
  }
  AddCommand(cmd::kFitWindow, [this] { viewFrame_->Frame().FitFrameToView(); });

  AddCommand(cmd::kZoomRatio, [this] {
    WindowMemory& w = Windows();
    CDlgRatioInput dialog;
    dialog.ratio = w.ratioInput;
    if (dialog.DoModal() != qxui::kIdOk) return;
    w.ratioInput = dialog.ratio;
    viewFrame_->View().SetOtherRatio(w.ratioInput);
    env_->Config().zoomMode = 7;
    RefreshViews(1);
  });
  AddCommand(cmd::kZoomSize, [this] {
    WindowMemory& w = Windows();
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
    viewFrame_->View().SetDisplaySize(w.sizeInputWidthGiven, w.sizeInputHeightGiven, w.sizeInputWidth,
                                      w.sizeInputHeight);
    env_->Config().zoomMode = 8;
    RefreshViews(1);
  });
}

}  // namespace qx::picture
