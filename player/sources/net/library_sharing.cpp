/*
 * Runs a library server and a library client from the settings store and keeps the stored server
 * list in step with them. ApplyNetworkSettings starts, restarts or stops the server as needed,
 * drops the client's connection and makes a new one if mounting is on. UpdateServerList rebuilds
 * the list from the configured addresses; RefreshServerList fills in names, online bytes and MAC
 * addresses from the peers that answered. Both reset serverOnline to the list's length under
 * serverListMutex_ and then save the list.
 */
#include "player/sources/net/library_sharing.h"

#include <algorithm>

#include "platform/time.h"
#include "player/sources/net/lib_requests.h"

namespace qx::player {

namespace {

std::vector<uint32_t> ServerAddressesOf(const NetSettings& s) {
  // The count comes from the settings, so it is capped before it is used as an offset into the
  // address array.
  const uint32_t n = std::min<uint32_t>(s.ServerCount, kMaxServers);
  return std::vector<uint32_t>(s.ServerAddresses.begin(), s.ServerAddresses.begin() + n);
}

}  // namespace

LibrarySharing::LibrarySharing(PlayerSettingsStore& store, LibClientHost& host) : store_(store), host_(host) {}

void LibrarySharing::StartLibraryServer() {
  const NetSettings& n = store_.net;
  server.SetTranscodeQuality(store_.player.QualityDct, store_.player.QualityDctPlus);
  if (server.Start(n.PublicName, n.Community, uint16_t(n.Port), store_.player.LibraryPath) != 1) return;
  // Recorded only after a successful start: ApplyNetworkSettings compares these values with the
  // settings to decide whether a running server must restart.
  serverName_ = n.PublicName;
  serverCommunity_ = n.Community;
  serverFolder_ = store_.player.LibraryPath;
  serverPort_ = n.Port;
  serverStarts.fetch_add(1);
}

void LibrarySharing::ConnectLibraryClient() {
  const NetSettings& n = store_.net;
  client.SetHost(&host_);
  client.SetThumbnailBox(128, 128);
  client.SetHelloPort(uint16_t(n.Port));
  const std::vector<uint32_t> servers = ServerAddressesOf(n);
  if (client.Connect(servers, "QXVPlayer", n.Community) != 1) return;
  // Four players answer from each host; the list shows whoever answered
  // within two seconds, the others as they come.
  const int want = CLibClient::kLocalPlayers * int(servers.size());
  // Ends early once enough peers have answered. With three servers of four players each it waits
  // for 12, at most 20 steps of 100 ms; with no servers it does not wait.
  for (int step = 0; step < peerWaitSteps && client.PeerCount() < want; ++step) qx::ClockSleep(100);
}

void LibrarySharing::ApplyNetworkSettings() {
  const NetSettings& n = store_.net;
  if (n.PublishLibrary) {
    if (server.Started()) {
      const bool same = serverName_ == n.PublicName && serverCommunity_ == n.Community && serverPort_ == n.Port &&
                        serverFolder_ == store_.player.LibraryPath;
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

void LibrarySharing::UpdateServerList() {
  const NetSettings& n = store_.net;
  const std::vector<uint32_t> fresh = ServerAddressesOf(n);
  qx::MutexLock lock(serverListMutex_);
  std::vector<ServerListEntry> kept;
  for (const ServerListEntry& e : store_.servers)
    if (std::find(fresh.begin(), fresh.end(), e.Address) != fresh.end()) kept.push_back(e);
  for (uint32_t address : fresh) {
    // Looking in kept, not in the old list, also means that an address configured twice gets one
    // entry. Old entries keep their order and new ones follow.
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
  store_.servers = std::move(kept);
  serverOnline.assign(store_.servers.size(), 0);
  SetKnownServers(store_.servers);
  store_.SaveServerList();
}

void LibrarySharing::RefreshServerList() {
  const std::vector<PeerDesc> peers = client.Peers();
  qx::MutexLock lock(serverListMutex_);
  serverOnline.assign(store_.servers.size(), 0);
  for (size_t i = 0; i < store_.servers.size(); ++i) {
    ServerListEntry& e = store_.servers[i];
    for (const PeerDesc& p : peers) {
      if (p.player != 0 || p.address != e.Address) continue;
      e.Name = p.name;
      serverOnline[i] = 1;
      // A MAC address already known is not asked for again; zero means unknown.
      if (e.MacAddress != 0) continue;
      CLibClient::Reply reply;
      if (client.Request(p, ReqGetMacAddress, 0, nullptr, &reply, 8) && reply.payload.size() == 8) {
        uint64_t mac = 0;
        // The reply is little-endian, so the last byte goes in first: 01 02 followed by six zeros
        // gives 0x0201.
        for (int b = 7; b >= 0; --b) mac = (mac << 8) | reply.payload[size_t(b)];
        e.MacAddress = mac;
      }
    }
  }
  SetKnownServers(store_.servers);
  store_.SaveServerList();
}

void LibrarySharing::SleepPeer(const CLibItem& item) {
  // Only a peer's root: neither a local path nor a link.
  if (item.IsLocal() || item.isLink) return;
  const size_t mark = FindPeerMark(item.libraryPath);
  // The path must end exactly 14 characters after the mark begins, so a folder below the root does
  // not qualify.
  if (mark == std::string::npos || mark + 14 != item.libraryPath.size()) return;
  PeerDesc record;
  if (!client.FindPeer(item.peer, &record)) return;
  CLibClient::Reply reply;
  client.Request(record, ReqSleepHost, 0, nullptr, &reply, 0);
}

}  // namespace qx::player
