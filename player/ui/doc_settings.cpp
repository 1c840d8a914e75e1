// The document's settings entries (映像設定, イコライザ設定, 環境設定), the
// snapshot and the online help.
#include <vector>

#include "common/picture_io/picture_io.h"
#include "common/suite/suite.h"
#include "platform/sync.h"
#include "player/core/rules/file_ops.h"
#include "player/core/rules/settings_dialogs.h"
#include "player/ui/app/env_dialog.h"
#include "player/ui/convert/convert_dialogs.h"
#include "player/ui/library/list_window.h"
#include "player/ui/player_app.h"
#include "player/ui/player_doc.h"
#include "player/ui/view/equ_dialog.h"
#include "player/ui/view/player_view.h"
#include "player/ui/view/video_dialog.h"
#include "ui/app.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

// The page the online help opens: a build setting, or by default our own
// page installed as share/QXVPlayerW/help.html beside the program's bin/.
#ifndef QX_PLAYER_HELP_URL
#define QX_PLAYER_HELP_URL ""
#endif

namespace qx::player {

inline constexpr const char* kSnapshotFilter = "PNGファイル (*.png)|*.png|全ての形式 (*.*)|*.*|";

namespace {

bool CommandsEnabled() {
  const CQXVPlayerWApp* app = ThePlayerApp();
  return app && app->commandsEnabled.load() != 0;
}

}  // namespace

void CQXVPlayerWDoc::AddSettingsCommands() {
  OnCommand(kCmdSnapshot, [this] { OnSnapshot(); });
  OnUpdate(kCmdSnapshot, [](qxui::CmdUI& ui) {
    const CQXVPlayerWApp* app = ThePlayerApp();
    const CQXVPlayerWView* view = app ? app->View() : nullptr;
    ui.Enable(view && view->HasCurrentItem() && !view->libraryViewShown.load() && CommandsEnabled());
  });
  OnCommand(kCmdEnvironment, [this] { OnEnvironment(); });
  OnCommand(kCmdVideoSettings, [this] { OnVideoSettings(); });
  OnCommand(kCmdEqualizer, [this] { OnEqualizer(); });
  // No platform media session here: these follow the flag alone.
  for (int id : {kCmdEnvironment, kCmdVideoSettings, kCmdEqualizer})
    OnUpdate(id, [](qxui::CmdUI& ui) { ui.Enable(CommandsEnabled()); });
  // 変換設定: the dialog writes the record itself; the threads' copy of
  // EncodeFlags follows it.
  OnCommand(kCmdConvertSettings, [] {
    CQXVPlayerWApp* app = ThePlayerApp();
    app->ShowFullScreenMenu(0);
    CDlgCnv dialog(&app->Settings(), app->MainFrame());
    dialog.DoModal();
    app->live.EncodeFlags = app->Settings().EncodeFlags;
  });
  OnUpdate(kCmdConvertSettings, [](qxui::CmdUI& ui) { ui.Enable(CommandsEnabled()); });
  OnCommand(kCmdOnlineHelp, [] {
    const std::string url = QX_PLAYER_HELP_URL;
    qxui::OpenUrl(url.empty() ? qxui::FileUrlOf(qx::ProgramDataFile("QXVPlayerW", "help.html")) : url);
  });
  OnUpdate(kCmdOnlineHelp, [](qxui::CmdUI& ui) { ui.Enable(true); });
}

void CQXVPlayerWDoc::OnSnapshot() {
  CQXVPlayerWApp* app = ThePlayerApp();
  app->ShowFullScreenMenu(0);
  const std::string path = qxui::ChooseSaveFile(std::string(), kSnapshotFilter, "スナップショット", "png");
  if (path.empty()) return;
  std::vector<uint32_t> pixels;
  int32_t width = 0, height = 0;
  bool saved = false;
  if (CQXVPlayerWView* view = app->View(); view && view->GrabFrame(&pixels, &width, &height)) {
    PixelsView picture;
    picture.pixels = reinterpret_cast<const uint8_t*>(pixels.data());
    picture.width = width;
    picture.height = height;
    // Opaque: the decoded picture's fourth byte is no alpha.
    saved = SavePng(path, picture, PngColor::kRgb) == kPictureOk;
  }
  if (!saved) qxui::MessageBox(kFileOpFailedMessage, qxui::kMbOk | qxui::kMbIconWarning);
}

void CQXVPlayerWDoc::OnEnvironment() {
  CQXVPlayerWApp* app = ThePlayerApp();
  PlayerSettings& s = app->store.player;
  CDlgEnv dialog(&s, app->MainFrame());
  dialog.infoFileName = CLibFolder::kInfoFileName;
  dialog.libraryPathBefore = s.LibraryPath;
  app->ShowFullScreenMenu(0);
  if (dialog.DoModal() != qxui::kIdOk) return;
  app->preferPlatformDecoder = s.PreferredDecoder == 0 ? 1 : 0;
  // The threads' copies, which go back into the record at exit.
  app->live.EncodeFlags = s.EncodeFlags;
  app->live.OverlayButtons = s.OverlayButtons;
  app->live.SoftwareDrawing = s.SoftwareDrawing;
  if (s.LibraryPath != dialog.libraryPathBefore) {
    // The worker closes the open item (bar, position and view with it),
    // waited for while events are processed.
    if (app->commands.Running()) {
      qx::Event done(qx::kManualReset);
      app->worker.Post(kCmdClose);
      app->worker.PostBarrier(&done);
      qxui::WaitForEvent(done, qx::kInfinite);
    }
    if (CWndList* list = app->List()) {
      {
        qx::MutexLock lock(list->listMutex);
        list->nowPlayingPath.clear();
      }
      auto root = std::make_unique<CLibItem>();
      root->SetPath(s.LibraryPath);
      list->Navigation().SetLibraryRoot(std::move(root));
      list->Invalidate();
    }
  }
  if (s.SoftwareDrawing != app->live.SoftwareDrawingActive.load())
    qxui::MessageBox(kDrawingNextStartMessage, qxui::kMbOk | qxui::kMbIconInformation);
}

void CQXVPlayerWDoc::OnVideoSettings() {
  CQXVPlayerWApp* app = ThePlayerApp();
  app->ShowFullScreenMenu(0);
  const PlayerSettings saved = app->store.player;
  CDlgVideo dialog(&app->store.player, &app->live, app->MainFrame());
  if (dialog.DoModal() == qxui::kIdOk) {
    app->LayoutMainWindow();
    return;
  }
  app->store.player = saved;
  CopyVideoToLive(saved, &app->live);
}

void CQXVPlayerWDoc::OnEqualizer() {
  CQXVPlayerWApp* app = ThePlayerApp();
  app->ShowFullScreenMenu(0);
  CDlgEqu dialog(&app->store.player, &app->live, app->store.files.equalizer, app->MainFrame());
  dialog.DoModal();
}

}  // namespace qx::player
