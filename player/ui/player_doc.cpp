#include "player/ui/player_doc.h"

#include "player/ui/player_app.h"
#include "player/ui/view/player_view.h"
#include "ui/prompt.h"

namespace qx::player {

namespace {

bool Enabled() {
  const CQXVPlayerWApp* app = ThePlayerApp();
  return app && app->commandsEnabled.load() != 0;
}

bool ItemOpen() {
  const CQXVPlayerWApp* app = ThePlayerApp();
  const CQXVPlayerWView* view = app ? app->View() : nullptr;
  return view && (view->HasCurrentItem() || view->streamMode.load());
}

}  // namespace

CQXVPlayerWDoc::CQXVPlayerWDoc() {
  OnCommand(kCmdFileOpen, [this] { OnFileOpen(); });
  OnUpdate(kCmdFileOpen, [](qxui::CmdUI& ui) { ui.Enable(Enabled()); });
  OnCommand(kCmdFileClose, [] {
    CQXVPlayerWApp* app = ThePlayerApp();
    app->ShowFullScreenMenu(0);
    app->worker.Post(kCmdClose);
  });
  OnUpdate(kCmdFileClose, [](qxui::CmdUI& ui) { ui.Enable(ItemOpen() && Enabled()); });
  // The audio output thread reads both flags at once.
  OnCommand(kCmdAutoVolume, [] {
    CQXVPlayerWApp* app = ThePlayerApp();
    app->ShowFullScreenMenu(0);
    app->store.player.AutoVolume = app->store.player.AutoVolume ? 0 : 1;
    app->live.AutoVolume = app->store.player.AutoVolume;
  });
  OnCommand(kCmdPseudoStereo, [] {
    CQXVPlayerWApp* app = ThePlayerApp();
    app->ShowFullScreenMenu(0);
    app->store.player.PseudoStereoOn = app->store.player.PseudoStereoOn ? 0 : 1;
    app->live.PseudoStereoOn = app->store.player.PseudoStereoOn;
  });
  // No session player here: enabled with the flag.
  OnUpdate(kCmdAutoVolume, [](qxui::CmdUI& ui) {
    ui.Enable(Enabled());
    ui.SetCheck(ThePlayerApp() && ThePlayerApp()->store.player.AutoVolume ? 1 : 0);
  });
  OnUpdate(kCmdPseudoStereo, [](qxui::CmdUI& ui) {
    ui.Enable(Enabled());
    ui.SetCheck(ThePlayerApp() && ThePlayerApp()->store.player.PseudoStereoOn ? 1 : 0);
  });
}

void CQXVPlayerWDoc::OnCloseDocument() {
  if (CQXVPlayerWApp* app = ThePlayerApp()) app->EndWorker();
}

void CQXVPlayerWDoc::OnFileOpen() {
  CQXVPlayerWApp* app = ThePlayerApp();
  app->ShowFullScreenMenu(0);
  // Links come back as they are; CLibItem::SetPath resolves them.
  // The chooser starts in the folder of the movie opened last.
  const std::string path = qxui::ChooseOpenFile(std::string(), kOpenFilter, app->movieFolder);
  if (path.empty()) return;
  auto item = std::make_unique<CLibItem>();
  item->SetPath(path);
  app->worker.Post(kCmdClose);
  app->worker.PostItem(kCmdOpen, std::move(item));
  app->worker.Post(kCmdPlayNew);
}

}  // namespace qx::player
