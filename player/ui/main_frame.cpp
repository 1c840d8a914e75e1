/*
 * Sets up the main window's menu, keys and starting place, then ties its window events to the
 * application object. Each handler fetches the app afresh and copes with its absence, so the frame
 * can exist without one. The saved rectangle makes a round trip through store.player:
 * OnCreateFrame reads it through PlacementFor, and OnClose writes it back. Resizes end in a
 * layout, run directly or posted to the worker.
 */
#include "player/ui/main_frame.h"

#include "player/ui/player_app.h"
#include "player/ui/view/player_view.h"
#include "ui/command.h"
#include "ui/keys.h"

namespace qx::player {

namespace {

// Menu 128. Items whose Parts come later stay in the table; nobody handles
// them yet, so they show disabled.
const qxui::MenuEntry kMenu128[] = {
    {qxui::kMenuPopup, "ファイル(&F)"},
    {qxui::kMenuPopup, "開く(&O)"},
    {kCmdFileOpen, "ファイル(&O)...\tCtrl+O"},
    {32908, "ストリーム(&S)..."},
    {32916, "録音ダイアログ(&R)..."},
    {qxui::kMenuEnd, nullptr},
    {kCmdFileClose, "閉じる(&C)\tCtrl+C"},
    {qxui::kMenuSeparator, nullptr},
    {32782, "ファイル情報(&I)...\tCtrl+I"},
    {32783, "スナップショット(&S)..."},
    {32784, "ライブラリに追加(&A)"},
    {qxui::kMenuSeparator, nullptr},
    {32785, "環境設定(&E)..."},
    {32786, "変換設定(&V)..."},
    {32787, "ネットワーク設定(&N)..."},
    {32905, "音声再生デバイス設定(&P)..."},
    {qxui::kMenuSeparator, nullptr},
    {kCmdAppExit, "アプリケーションの終了(&X)"},
    {qxui::kMenuEnd, nullptr},
    {qxui::kMenuPopup, "オプション(&O)"},
    {32788, "映像設定(&V)..."},
    {32789, "イコライザ設定(&E)..."},
    {kCmdAutoVolume, "音量の自動調整(&A)"},
    {kCmdPseudoStereo, "疑似ステレオ再生(&S)"},
    {qxui::kMenuEnd, nullptr},
    {qxui::kMenuPopup, "ヘルプ(&H)"},
    {32888, "オンラインヘルプ(&H)..."},
    {kCmdAppAbout, "バージョン情報(&V)..."},
    {qxui::kMenuEnd, nullptr},
};

// Adapter that lets PlacementFor take the monitor test as a plain function; table must point to a
// MonitorTable.
bool OnTable(int32_t x, int32_t y, int32_t width, const void* table) {
  return static_cast<const MonitorTable*>(table)->IsOnAnyMonitor(x, y, width);
}

}  // namespace

CMainFrame::CMainFrame() {
  // Exit from the menu takes the same path as closing the window, so PrepareClose can refuse it
  // and the placement is stored.
  OnCommand(kCmdAppExit, [this] { OnClose(); });
}

qxui::Menu CMainFrame::MainMenu() {
  return qxui::Menu(kMenu128);
}

qxui::Rect CMainFrame::PlacementFor(int32_t secondaryMonitor, int32_t x, int32_t y, int32_t width, int32_t height,
                                    bool (*onMonitor)(int32_t, int32_t, int32_t, const void*), const void* table) {
  if (secondaryMonitor == 1) return qxui::Rect{0, 0, 1, 1};
  // IsOnAnyMonitor tests the top-left corner and the top-right one.
  if (!onMonitor(x, y, width, table)) x = y = 0;
  // Only the position is reset, never the size: a saved 800 x 600 window at x = 5000, off the
  // monitors, comes back as (0, 0, 800, 600).
  return qxui::Rect{x, y, x + width, y + height};
}

bool CMainFrame::OnCreateFrame() {
  SetMenu(MainMenu());
  // These keys are stated a second time as the text after the tab in kMenu128; change both
  // together.
  SetAccelerators({{qxui::kFVirtKey | qxui::kFControl, 'O', kCmdFileOpen},
                   {qxui::kFVirtKey | qxui::kFControl, 'C', kCmdFileClose},
                   {qxui::kFVirtKey | qxui::kFControl, 'I', 32782}});
  const CQXVPlayerWApp* app = ThePlayerApp();
  if (!app) return true;
  const PlayerSettings& s = app->store.player;
  Move(PlacementFor(app->mainWindow.secondaryMonitor, s.WindowX, s.WindowY, s.WindowWidth, s.WindowHeight, &OnTable,
                    &app->mainWindow.monitors));
  return true;
}

void CMainFrame::OnClose() {
  CQXVPlayerWApp* app = ThePlayerApp();
  if (app) {
    // A refusal leaves the window open and the stored placement untouched.
    if (!app->PrepareClose()) return;
    PlayerSettings& s = app->store.player;
    s.Maximized = IsZoomed() ? 1 : 0;
    qxui::Rect r{};
    if (s.FullScreen) {
      r = app->mainWindow.savedWindowRect;
    } else if (!IsZoomed() && !IsIconic()) {
      r = WindowRect();
    }
    // A maximized or minimized window leaves r empty, so the last normal rectangle stays in the
    // settings.
    if (r.Width() > 0 && r.Height() > 0) {
      s.WindowX = r.left;
      s.WindowY = r.top;
      s.WindowWidth = r.Width();
      s.WindowHeight = r.Height();
    }
  }
  FrameWindow::OnClose();
}

void CMainFrame::OnSize(int sizeType, int cx, int cy) {
  FrameWindow::OnSize(sizeType, cx, cy);
  CQXVPlayerWApp* app = ThePlayerApp();
  if (!app || !app->View()) return;
  // While a library job holds the worker the window is laid out here.
  if (app->List() && app->List()->Overlay().busy.load())
    app->LayoutMainWindow();
  else if (app->commands.Running())
    app->worker.Post(kCmdLayout);
}

bool CMainFrame::OnKeyDown(int vk, uint32_t flags) {
  CQXVPlayerWApp* app = ThePlayerApp();
  CQXVPlayerWView* view = app ? app->View() : nullptr;
  if (view && view->FrameKeyDown(vk, flags)) {
    // The next key goes to the view directly.
    view->TakeFocus();
    return true;
  }
  return FrameWindow::OnKeyDown(vk, flags);
}

void CMainFrame::OnDpiChanged(int dpi, const qxui::Rect& suggested) {
  CQXVPlayerWApp* app = ThePlayerApp();
  if (!app) return;
  // The factor is 1/96, so 96 dpi gives 1.0 and 144 dpi gives 1.5, which makes the thumbnails
  // below 192 pixels wide.
  app->mainWindow.displayScale = dpi * 0.010416666666666666;
  if (CQXVPlayerWView* view = app->View()) {
    view->ControlBar().Setup(app->mainWindow.displayScale);
    view->ControlBar().MarkDirty();
    view->List().Setup(app->mainWindow.displayScale);
    view->List().Invalidate();
  }
  app->thumbWidth = app->thumbHeight = static_cast<int32_t>(128 * app->mainWindow.displayScale);
  if (app->mainWindow.secondaryMonitor == 1) {
    // State 1 turns to 2 at the first DPI change. If the top-left corner is still where the window
    // was last placed, the suggested rectangle is not applied; the size is not compared.
    app->mainWindow.secondaryMonitor = 2;
    const qxui::Rect r = WindowRect();
    if (r.left == app->mainWindow.lastPlacedX && r.top == app->mainWindow.lastPlacedY) return;
  }
  Move(suggested);
}

}  // namespace qx::player
