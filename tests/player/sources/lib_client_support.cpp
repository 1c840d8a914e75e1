/*
 * Brings up a library server and a client in one process and connects them. The constructor
 * returns at the first step that fails, so `up`, set last, marks a mount that got through them
 * all. Tests may swap the request hook while the server runs.
 */
#include "tests/player/sources/lib_client_support.h"

#include <filesystem>

#include "player/sources/library/lib_item.h"
#include "tests/support/hang_bound.h"

using namespace qx::player;

namespace libtest {

Mounted::Mounted(const qxtest::ScratchDir& dir, const std::string& published, qx::net::DatagramHook* clientHook,
                 qx::net::DatagramHook* serverHook) {
  libraryRoot = dir.File("library");
  std::filesystem::create_directories(libraryRoot);
  server.SetBindAddress(kServerIp);
  server.SetTransportTiming(20, kResends);
  server.SetSuspendHook([] {});
  // The lambda holds `this`, so the object must stay at its address while the server can call it.
  server.SetRequestHook([this](uint32_t code) {
    // Copied under the lock and called outside it, so a hook may itself call SetRequestHook
    // without deadlock.
    std::function<bool(uint32_t)> hook;
    {
      std::lock_guard<std::mutex> lock(hookMutex_);
      hook = hook_;
    }
    return !hook || hook(code);
  });
  if (serverHook) server.SetDatagramHook(serverHook);
  if (server.Start("library", "QXVPlayer", 0, published) != 1) return;
  client.SetBindAddress(kClientIp);
  client.SetTransportTiming(20, kResends);
  client.SetHelloPort(server.Port());
  // A slow machine's late reply is no failure here; the tests that need a
  // time-out set a short one while they cause it.
  client.SetReplyTimeout(qxtest::kHangMs);
  if (clientHook) client.SetDatagramHook(clientHook);
  if (client.Connect({kServerIp}, "QXVPlayer", "QXVPlayer") != 1) return;
  if (!client.WaitForPeers(CLibClient::kLocalPlayers, int(qxtest::kHangMs / 100))) return;
  if (!client.FindServerAt(kServerIp, &serverPeer)) return;
  SetProcessLibClient(&client);
  SetLibraryRootPath(libraryRoot);
  peerRoot = FormatPeerRootPath(serverPeer);
  up = true;
}

void Mounted::SetRequestHook(std::function<bool(uint32_t)> hook) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  hook_ = std::move(hook);
}

// Runs after an early return too, when the client never connected. The process-wide pointer is
// cleared before the client it names goes down.
Mounted::~Mounted() {
  SetProcessLibClient(nullptr);
  client.Disconnect();
  server.Stop();
}

}  // namespace libtest
