// LibrarySharing: the player's library sharing as one part of the program.
// It holds the library server that publishes the library and the library
// client that mounts other players' libraries, starts and restarts them
// from the network settings, and keeps the server list (QXVPlayerServer.bin)
// with the peers that answered.
//
// The settings store is the program's; the worker and, at start-up, the
// interface thread call in turn (the program's own ordering), while the
// server list is guarded by a mutex of its own (the worker's root scans
// and the network dialog's list update).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/net/lib_server.h"
#include "player/sources/player_settings.h"

namespace qx::player {

class LibrarySharing {
 public:
  // host: where the client's messages and its wish to have the peers looked
  // at again go (the program's, for the whole run).
  LibrarySharing(PlayerSettingsStore& store, LibClientHost& host);
  LibrarySharing(const LibrarySharing&) = delete;
  LibrarySharing& operator=(const LibrarySharing&) = delete;

  // The library server and client; tests set their addresses and hooks
  // before Start. The client is the process's library client.
  CLibServer server;
  CLibClient client;
  // The wait after each connection for the servers' players to answer:
  // steps of 100 ms on the program clock (tests with a server that never
  // answers shorten it).
  int32_t peerWaitSteps = 20;
  // How often the server was started in this run (reports, tests).
  std::atomic<int32_t> serverStarts{0};
  // The server list's online bytes, one per entry (RefreshServerList).
  std::vector<uint8_t> serverOnline;

  // Steps 2 and 3 of 504: the server restarted only when its settings
  // changed, the client reconnected (worker, or the interface thread at
  // start-up).
  void ApplyNetworkSettings();
  void StartLibraryServer();
  void ConnectLibraryClient();
  // After the network dialog: keep the kept addresses' MACs and names, add
  // the new ones, write QXVPlayerServer.bin.
  void UpdateServerList();
  // The folder model's root scan: names, online bytes and missing MACs
  // from the client's peers, then QXVPlayerServer.bin.
  void RefreshServerList();
  // 1001: ask the peer of a remote root to sleep (worker).
  void SleepPeer(const CLibItem& item);

 private:
  PlayerSettingsStore& store_;
  LibClientHost& host_;
  // What the running server was started with (worker, start-up, close).
  std::string serverName_, serverCommunity_, serverFolder_;
  uint32_t serverPort_ = 0;
  // The server list (the worker's scans and the interface thread's dialog).
  qx::Mutex serverListMutex_;
};

}  // namespace qx::player
