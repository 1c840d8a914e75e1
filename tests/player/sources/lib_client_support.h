// What the library client tests share: a server on 127.0.0.2 publishing a
// folder and a library client on 127.0.0.3 mounted on it as the
// process's client, with the library root in the scratch folder.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/net/udp.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/net/lib_server.h"
#include "tests/player/sources/lib_server_support.h"

namespace libtest {

struct Mounted {
  // Hooks (either may be null) are set before the transports start.
  Mounted(const qxtest::ScratchDir& dir, const std::string& published, qx::net::DatagramHook* clientHook = nullptr,
          qx::net::DatagramHook* serverHook = nullptr);
  // The client goes first: the server may still answer it.
  ~Mounted();
  // What the server's request thread asks before it serves a request (the
  // code): false leaves it unanswered. None: every request is served.
  void SetRequestHook(std::function<bool(uint32_t)> hook);
  bool up = false;
  std::string libraryRoot;  // the local library root folder
  std::string peerRoot;     // the library path of the server's folder
  qx::player::PeerDesc serverPeer;
  qx::player::CLibServer server;
  qx::player::CLibClient client;

 private:
  std::mutex hookMutex_;
  std::function<bool(uint32_t)> hook_;
};

}  // namespace libtest
