#include "cutter/ui/main_frame.h"

#include "cutter/ui/cutter_app.h"
#include "cutter/ui/export_commands.h"
#include "ui/command.h"
#include "ui/keys.h"

namespace qx::cutter {

namespace {

const qxui::MenuEntry kMenu328[] = {
    {qxui::kMenuPopup, "操作(&O)"},
    {kCmdAbortJob, "処理の中止(&S)\tEsc"},
    {qxui::kMenuEnd, nullptr},
    {qxui::kMenuPopup, "切り出し(&C)"},
    {kCmdVideoTrack, "映像トラック(&V)..."},
    {kCmdEncodeCut, "動画 [エンコード](&E)..."},
    {qxui::kMenuEnd, nullptr},
    {qxui::kMenuPopup, "ヘルプ(&H)"},
    {kCmdAppAbout, "バージョン情報(&V)..."},
    {qxui::kMenuEnd, nullptr},
};

}  // namespace

CMainFrame::CMainFrame() = default;

bool CMainFrame::OnCreateFrame() {
  SetMenu(qxui::Menu(kMenu328));
  SetAccelerators({{qxui::kFVirtKey, qxui::kVkEscape, kCmdAbortJob}});
  // Placement: with the placement flag the view moves the window once it
  // exists; otherwise it goes to its remembered rectangle, at (0, 0) when
  // that lies on no monitor.
  const CQXVEditApp* app = TheCutterApp();
  if (!app) return true;
  const CutterConfig& c = app->settings.config;
  if (app->placementFlag == 1) {
    Move(qxui::Rect{0, 0, 1, 1});
  } else {
    const bool on = app->IsOnAnyMonitor(c.mainX, c.mainY, c.mainWidth);
    const int x = on ? c.mainX.Get() : 0, y = on ? c.mainY.Get() : 0;
    Move(qxui::Rect{x, y, x + c.mainWidth, y + c.mainHeight});
  }
  return true;
}

void CMainFrame::OnSize(int sizeType, int cx, int cy) {
  if (CQXVEditApp* app = TheCutterApp()) app->mainMinimized = sizeType == qxui::kSizeMinimized;
  FrameWindow::OnSize(sizeType, cx, cy);
}

}  // namespace qx::cutter
