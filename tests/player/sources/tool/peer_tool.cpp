// A peer transport in a process of its own, for the multi-process tests and
// the benchmark:
//   peer_tool recv <ip> <port> <out> <bytes> [resend=MS] [tries=N]
//     answers hellos (as the library server does), appends every delivered
//     payload to <out> and exits once <bytes> have come and the sender has
//     said goodbye;
//   peer_tool send <ip> <dest-ip> <port> <file> [loss=P] [dup=P] [reorder=P] [seed=N] [resend=MS]
//                  [tries=N]
//     says hello, sends the file in 256 KB messages with acknowledgement
//     (the hook on its own datagrams when given), says goodbye and prints
//     "window <max> resends <n>".
// A message fails after <tries> resends (default 10) without acknowledgement.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/udp.h"
#include "platform/time.h"
#include "player/sources/net/net_client.h"
#include "tests/player/sources/tool/tool_support.h"

using namespace qx::player;
using peertool::Option;

namespace {

constexpr uint32_t kDataType = 300;
constexpr size_t kMessageBytes = 256 * 1024;
const char* const kCommunity = "QXVPlayer";

int Usage() {
  std::fprintf(stderr,
               "usage: peer_tool recv <ip> <port> <out> <bytes> [resend=MS]\n"
               "       peer_tool send <ip> <dest-ip> <port> <file> [loss=P] [dup=P] [reorder=P] [seed=N] "
               "[resend=MS]\n");
  return 2;
}

int Receive(int argc, char** argv) {
  if (argc < 6) return Usage();
  uint32_t ip = 0;
  if (!qx::net::ResolveIpv4(argv[2], &ip)) return Usage();
  const auto port = static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 10));
  const std::string outPath = argv[4];
  const uint64_t want = std::strtoull(argv[5], nullptr, 10);
  uint32_t resend = 250;
  uint32_t tries = 10;
  for (int i = 6; i < argc; ++i) {
    std::string v;
    if (Option(argv[i], "resend", &v)) resend = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    if (Option(argv[i], "tries", &v)) tries = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
  }
  std::FILE* out = std::fopen(outPath.c_str(), "ab");
  if (!out) return 1;
  CQue events;
  CNetClient net;
  net.SetBindAddress(ip);
  net.AddLocalPlayers("peer_tool", "B", kCommunity, 4);
  if (!net.Start(port, &events, resend, tries)) {
    std::fprintf(stderr, "peer_tool: cannot listen on %s:%u\n", argv[2], port);
    return 1;
  }
  std::printf("listening %u\n", net.ReceivePort());
  std::fflush(stdout);
  uint64_t got = 0;
  while (got < want) {
    std::unique_ptr<TransportEvent> e(static_cast<TransportEvent*>(events.Pop(qx::kInfinite)));
    if (!e) continue;
    if (e->number == EventPeerJoined) {
      // The answer carries the asker's own community.
      const std::vector<uint8_t> body = net.MakeHelloBody(e->peer.community).Bytes();
      PeerDesc to = e->peer;
      to.player = 0;
      net.SendAndWait(0, to, MsgHelloAnswer, static_cast<uint32_t>(body.size()), body.data(), true);
    } else if (e->number == static_cast<int32_t>(kDataType) && !e->payload.empty()) {
      std::fwrite(e->payload.data(), 1, e->payload.size(), out);
      got += e->payload.size();
    }
  }
  std::fclose(out);
  // The sender says goodbye once its last message is acknowledged; a
  // goodbye of ours before that could overtake the last acknowledgement
  // (the transport takes a goodbye at once and an acknowledgement on its
  // send thread), and the sender would count a delivered message as lost.
  for (int quiet = 0; quiet < 60;) {
    std::unique_ptr<TransportEvent> e(static_cast<TransportEvent*>(events.Pop(1000)));
    if (!e) {
      ++quiet;
    } else if (e->number == EventPeerLeft) {
      break;
    }
  }
  net.Stop();
  while (void* e = events.Pop(0)) delete static_cast<TransportEvent*>(e);
  return 0;
}

int Send(int argc, char** argv) {
  if (argc < 6) return Usage();
  uint32_t ip = 0;
  uint32_t dest = 0;
  if (!qx::net::ResolveIpv4(argv[2], &ip) || !qx::net::ResolveIpv4(argv[3], &dest)) return Usage();
  const auto port = static_cast<uint16_t>(std::strtoul(argv[4], nullptr, 10));
  std::ifstream in(argv[5], std::ios::binary);
  if (!in) return 1;
  double loss = 0, dup = 0, reorder = 0;
  uint64_t seed = 1;
  uint32_t resend = 250;
  uint32_t tries = 10;
  for (int i = 6; i < argc; ++i) {
    std::string v;
    if (Option(argv[i], "loss", &v)) loss = std::atof(v.c_str());
    if (Option(argv[i], "dup", &v)) dup = std::atof(v.c_str());
    if (Option(argv[i], "reorder", &v)) reorder = std::atof(v.c_str());
    if (Option(argv[i], "seed", &v)) seed = std::strtoull(v.c_str(), nullptr, 10);
    if (Option(argv[i], "resend", &v)) resend = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    if (Option(argv[i], "tries", &v)) tries = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
  }
  qx::net::DatagramHook hook(seed);
  hook.SetRates(loss, dup, reorder);
  CQue events;
  CNetClient net;
  net.SetBindAddress(ip);
  if (loss > 0 || dup > 0 || reorder > 0) net.SetDatagramHook(&hook);
  net.AddLocalPlayers(kCommunity, "", kCommunity, 4);
  if (!net.Start(0, &events, resend, tries)) return 1;

  // Hello until the receiver answers.
  PeerDesc peer;
  peer.address = dest;
  peer.port = port;
  peertool::HelloUntilAnswered(net, events, kCommunity, &peer, 0);
  std::atomic<bool> draining{true};
  std::thread drain([&] {
    while (draining.load()) delete static_cast<TransportEvent*>(events.Pop(50));
  });

  std::vector<char> buf(kMessageBytes);
  bool ok = true;
  int sent = 0;
  bool peerKnown = true;
  while (ok) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = static_cast<uint32_t>(in.gcount());
    if (n == 0) break;
    ok = net.SendAndWait(0, peer, kDataType, n, buf.data(), true);
    if (ok) ++sent;
    if (!ok) peerKnown = net.HasPeer(peer);
  }
  const int32_t window = net.WindowMaxReached();
  const uint64_t resends = net.Resends();
  net.Stop();
  draining.store(false);
  drain.join();
  while (void* e = events.Pop(0)) delete static_cast<TransportEvent*>(e);
  std::printf("window %d resends %llu\n", window, static_cast<unsigned long long>(resends));
  if (!ok) {
    std::fprintf(stderr, "peer_tool: a message failed (after %d delivered; the receiver %s)\n", sent,
                 peerKnown ? "still known" : "no longer known");
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (std::strcmp(argv[1], "recv") == 0) return Receive(argc, argv);
  if (std::strcmp(argv[1], "send") == 0) return Send(argc, argv);
  return Usage();
}
