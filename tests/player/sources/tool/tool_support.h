// What the transport tools share: their "name=value" options and the hello
// a client says until a server answers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/queue/que.h"
#include "platform/time.h"
#include "player/sources/net/net_client.h"

namespace peertool {

// The value of "name=value" in arg; false for another option.
inline bool Option(const std::string& arg, const char* name, std::string* value) {
  const std::string prefix = std::string(name) + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  *value = arg.substr(prefix.size());
  return true;
}

// Says hello to *peer every 500 ms (a hello is not acknowledged) until it
// answers, at most tries times (0: until it does); *peer becomes the
// answering player. Events other than the answer are dropped.
inline bool HelloUntilAnswered(qx::player::CNetClient& net, CQue& events, const std::string& community,
                               qx::player::PeerDesc* peer, int tries) {
  const std::vector<uint8_t> hello = net.MakeHelloBody(community).Bytes();
  for (int i = 0; tries == 0 || i < tries; ++i) {
    net.SendAndWait(0, *peer, qx::player::MsgHello, static_cast<uint32_t>(hello.size()), hello.data(), false);
    const uint64_t until = qx::ClockMs() + 500;
    while (qx::ClockMs() < until) {
      std::unique_ptr<qx::player::TransportEvent> e(static_cast<qx::player::TransportEvent*>(events.Pop(50)));
      if (e && e->number == qx::player::EventPeerAnswered) {
        *peer = e->peer;
        return true;
      }
    }
  }
  return false;
}

}  // namespace peertool
