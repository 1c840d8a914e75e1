// Datagrams from 127.0.0.9:4000, a peer admitted with four players, through
// the receive path of a running transport: header check, sender lookup,
// acknowledgement, reassembly and hello handling. Input: datagrams, each a
// u16 little-endian length and that many bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/queue/que.h"
#include "platform/byte_order.h"
#include "platform/net/udp.h"
#include "platform/text.h"
#include "player/sources/net/net_client.h"

using namespace qx::player;

namespace {

constexpr uint32_t kFrom = qx::net::Ipv4(127, 0, 0, 9);
constexpr uint16_t kFromPort = 4000;

struct Harness {
  CQue events;
  CNetClient net;
  Harness() {
    net.SetBindAddress(qx::net::kLoopback);
    net.AddLocalPlayers("fuzz", "B", "QXVPlayer", 4);
    // Short resends, none repeated: a goodbye at exit waits for no one.
    if (!net.Start(0, &events, 1, 0)) std::abort();
  }
  ~Harness() {
    Drain();
    net.Stop();
    Drain();
  }
  void Drain() {
    while (void* e = events.Pop(0)) delete static_cast<TransportEvent*>(e);
  }
  void Admit() {
    HelloBody b;
    b.replyPort = kFromPort;
    b.furtherPlayers = 3;
    qx::WriteTextField(b.community.data(), b.community.size(), "QXVPlayer");
    qx::WriteTextField(b.name.data(), b.name.size(), "peer");
    const auto body = b.Bytes();
    PacketHeader h;
    h.replyPort = kFromPort;
    h.typeWord = MsgHello | kHasPayload;
    h.argument = static_cast<uint32_t>(body.size());
    h.sequence = 1;
    std::vector<uint8_t> d(kHeaderBytes);
    h.Write(d.data());
    d.insert(d.end(), body.begin(), body.end());
    net.HandleDatagram(d.data(), d.size(), kFrom, kFromPort);
  }
  void Reset() {
    std::vector<PeerDesc> peers(CNetClient::kMaxPeerDescs);
    for (;;) {
      const int n = net.GetPeers(peers.data());
      if (n == 0) break;
      net.RemovePeer(peers[0], true);
    }
    Drain();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = [] {
    static Harness harness;
    return &harness;
  }();
  h->Reset();
  h->Admit();
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t len = qx::Le16(data + at);
    at += 2;
    const size_t n = len < size - at ? len : size - at;
    // The datagram in a buffer of its own size, so that a read past it shows.
    std::vector<uint8_t> d(data + at, data + at + n);
    at += n;
    if (!h->net.HandleDatagram(d.data(), d.size(), kFrom, kFromPort)) break;
    h->Drain();
  }
  h->Reset();
  return 0;
}
