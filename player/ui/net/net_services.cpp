// The player's library sharing: its server and client with the network
// settings, the server list, the network dialog's command and the peer
// commands of the worker.
#include <algorithm>
#include <cstring>

#include "platform/time.h"
#include "player/core/rules/file_ops.h"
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

std::vector<uint32_t> ServerAddressesOf(const NetSettings& s) {
  const uint32_t n = std::min<uint32_t>(s.ServerCount, kMaxServers);
  return std::vector<uint32_t>(s.ServerAddresses.begin(), s.ServerAddresses.begin() + n);
}

}  // namespace

void CQXVPlayerWApp::StartLibraryServer() {
  const NetSettings& n = store.net;
  server.SetTranscodeQuality(store.player.QualityDct, store.player.QualityDctPlus);
  if (server.Start(n.PublicName, n.Community, uint16_t(n.Port), store.player.LibraryPath) != 1) return;
  serverName_ = n.PublicName;
  serverCommunity_ = n.Community;
  serverFolder_ = store.player.LibraryPath;
  serverPort_ = n.Port;
  serverStarts.fetch_add(1);
}

void CQXVPlayerWApp::ConnectLibraryClient() {
  const NetSettings& n = store.net;
  if (!clientHost_) clientHost_ = std::make_unique<AppClientHost>(*this);
  client.SetHost(clientHost_.get());
  client.SetThumbnailBox(128, 128);
  client.SetHelloPort(uint16_t(n.Port));
  const std::vector<uint32_t> servers = ServerAddressesOf(n);
  if (client.Connect(servers, "QXVPlayer", n.Community) != 1) return;
  // Four players answer from each host; the list shows whoever answered
  // within two seconds, the others as they come.
  const int want = CLibClient::kLocalPlayers * int(servers.size());
  for (int step = 0; step < peerWaitSteps && client.PeerCount() < want; ++step) qx::ClockSleep(100);
}

void CQXVPlayerWApp::ApplyNetworkSettings() {
  const NetSettings& n = store.net;
  if (n.PublishLibrary) {
    if (server.Started()) {
      const bool same = serverName_ == n.PublicName && serverCommunity_ == n.Community && serverPort_ == n.Port &&
                        serverFolder_ == store.player.LibraryPath;
      if (!same) {
        server.Stop();
        StartLibraryServer();
      }
    } else {
      StartLibraryServer();
    }
  } else if (server.Started()) {
    server.Stop();
  }
  if (client.Connected()) client.Disconnect();
  if (n.MountServers) ConnectLibraryClient();
}

void CQXVPlayerWApp::UpdateServerList() {
  const NetSettings& n = store.net;
  const std::vector<uint32_t> fresh = ServerAddressesOf(n);
  qx::MutexLock lock(serverListMutex_);
  std::vector<ServerListEntry> kept;
  for (const ServerListEntry& e : store.servers)
    if (std::find(fresh.begin(), fresh.end(), e.Address) != fresh.end()) kept.push_back(e);
  for (uint32_t address : fresh) {
    auto at = std::find_if(kept.begin(), kept.end(), [&](const ServerListEntry& e) { return e.Address == address; });
    if (at != kept.end()) {
      at->Port = n.Port;
    } else {
      ServerListEntry e;
      e.Port = n.Port;
      e.Address = address;
      kept.push_back(e);
    }
  }
  store.servers = std::move(kept);
  serverOnline.assign(store.servers.size(), 0);
  SetKnownServers(store.servers);
  store.SaveServerList();
}

void CQXVPlayerWApp::RefreshServerList() {
  const std::vector<PeerDesc> peers = client.Peers();
  qx::MutexLock lock(serverListMutex_);
  serverOnline.assign(store.servers.size(), 0);
  for (size_t i = 0; i < store.servers.size(); ++i) {
    ServerListEntry& e = store.servers[i];
    for (const PeerDesc& p : peers) {
      if (p.player != 0 || p.address != e.Address) continue;
      e.Name = p.name;
      serverOnline[i] = 1;
      if (e.MacAddress != 0) continue;
      CLibClient::Reply reply;
      if (client.Request(p, ReqGetMacAddress, 0, nullptr, &reply, 8) && reply.payload.size() == 8) {
        uint64_t mac = 0;
        for (int b = 7; b >= 0; --b) mac = (mac << 8) | reply.payload[size_t(b)];
        e.MacAddress = mac;
      }
    }
  }
  SetKnownServers(store.servers);
  store.SaveServerList();
}

void CQXVPlayerWApp::BringPeerOnline(const CLibItem& item) {
  if (!item.serverEntry || item.serverEntry->MacAddress == 0) return;
  const uint32_t address = item.serverEntry->Address;
  const uint64_t mac = item.serverEntry->MacAddress;
  CWndList* list = List();
  if (!list) return;
  list->EnterBusy(FormatText(kWakingPeerMessage, item.GetDisplayName()), true);
  for (int pass = 0; !list->abortRequested.load(); ++pass) {
    PeerDesc found;
    if (client.FindServerAt(address, &found)) break;
    if (pass % 50 == 0) client.SendWakeOnLan(mac);
    if (pass % 10 == 0) {
      client.Disconnect();
      ConnectLibraryClient();
      if (client.FindServerAt(address, &found)) break;
    }
    qx::ClockSleep(100);
  }
  list->LeaveBusy();
}

void CQXVPlayerWApp::SleepPeer(const CLibItem& item) {
  // Only a peer's root: neither a local path nor a link.
  if (item.IsLocal() || item.isLink) return;
  const size_t mark = FindPeerMark(item.libraryPath);
  if (mark == std::string::npos || mark + 14 != item.libraryPath.size()) return;
  PeerDesc record;
  if (!client.FindPeer(item.peer, &record)) return;
  CLibClient::Reply reply;
  client.Request(record, ReqSleepHost, 0, nullptr, &reply, 0);
}

void CQXVPlayerWApp::OnNetworkSettings() {
  ShowFullScreenMenu(0);
  CloseFileSelector();
  CDlgNet dialog(&store.net, MainFrame());
  dialog.updateServerList = [this] { UpdateServerList(); };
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
