// The player's library sharing on its windows: the client's messages, the
// network dialog's command and the wake of a peer on the list's overlay
// (the server, client and server list are LibrarySharing's).
#include "platform/time.h"
#include "player/ui/library/list_window.h"
#include "player/ui/net/net_dialog.h"
#include "player/ui/player_app.h"
#include "player/ui/view/player_view.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::player {

namespace {

// The client's messages and its wish to have the peer list looked at again.
class AppClientHost : public LibClientHost {
 public:
  explicit AppClientHost(CQXVPlayerWApp& app) : app_(app) {}
  void ShowMessage(const std::string& text) override { qxui::MessageBox(text, qxui::kMbOk | qxui::kMbIconWarning); }
  void PostWorkerCommand(int32_t code) override { app_.worker.Post(code); }

 private:
  CQXVPlayerWApp& app_;
};

}  // namespace

std::unique_ptr<LibClientHost> NewAppClientHost(CQXVPlayerWApp& app) {
  return std::make_unique<AppClientHost>(app);
}

void CQXVPlayerWApp::BringPeerOnline(const CLibItem& item) {
  if (!item.serverEntry || item.serverEntry->MacAddress == 0) return;
  const uint32_t address = item.serverEntry->Address;
  const uint64_t mac = item.serverEntry->MacAddress;
  CWndList* list = List();
  if (!list) return;
  list->EnterBusy(FormatText(kWakingPeerMessage, item.GetDisplayName()), true);
  LibrarySharing& sharing = Sharing();
  CLibClient& client = sharing.client;
  for (int pass = 0; !list->Overlay().abortRequested.load(); ++pass) {
    PeerDesc found;
    if (client.FindServerAt(address, &found)) break;
    if (pass % 50 == 0) client.SendWakeOnLan(mac);
    if (pass % 10 == 0) {
      client.Disconnect();
      sharing.ConnectLibraryClient();
      if (client.FindServerAt(address, &found)) break;
    }
    qx::ClockSleep(100);
  }
  list->LeaveBusy();
}

void CQXVPlayerWApp::OnNetworkSettings() {
  ShowFullScreenMenu(0);
  CloseFileSelector();
  CDlgNet dialog(&store.net, MainFrame());
  dialog.updateServerList = [this] { Sharing().UpdateServerList(); };
  if (dialog.DoModal() != qxui::kIdOk) return;
  CQXVPlayerWView* view = View();
  if (view) view->List().SetListCursor(ListCursor::Wait);
  qx::Event done(qx::kManualReset);
  worker.Post(kCmdNetwork);
  worker.PostBarrier(&done);
  qxui::WaitForEvent(done, qx::kInfinite);
  if (view) view->List().SetListCursor(ListCursor::Arrow);
}

}  // namespace qx::player
