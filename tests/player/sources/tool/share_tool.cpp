// The library server and a one-request client in processes of their own:
//   share_tool serve <folder> <ip> <port> [name=N] [community=C]
//     publishes the folder until SIGTERM or SIGINT (prints "serving <port>");
//   share_tool request <ip> <port> <code> [path=P] [arg=N] [hex=H] [out=F] [community=C]
//     says hello, sends one request (the path as UTF-16LE, then the bytes
//     of H) and prints "reply <code + 1> arg <n> bytes <len>" for its reply
//     (messages before it as "message <code> arg <n> bytes <len>"); the
//     payload goes to F. A request without path or bytes carries N as its
//     argument.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/udp.h"
#include "platform/time.h"
#include "player/sources/net/lib_requests.h"
#include "player/sources/net/lib_server.h"
#include "player/sources/net/net_client.h"
#include "tests/player/sources/tool/tool_support.h"

using namespace qx::player;
using peertool::Option;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: share_tool serve <folder> <ip> <port> [name=N] [community=C]\n"
               "       share_tool request <ip> <port> <code> [path=P] [arg=N] [hex=H] [out=F] [community=C]\n");
  return 2;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (!end || *end) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

int Serve(int argc, char** argv) {
  if (argc < 5) return Usage();
  uint32_t ip = 0;
  if (!qx::net::ResolveIpv4(argv[3], &ip)) return Usage();
  const auto port = static_cast<uint16_t>(std::strtoul(argv[4], nullptr, 10));
  std::string name = "QXVServer", community = "QXVPlayer";
  for (int i = 5; i < argc; ++i) {
    std::string v;
    if (Option(argv[i], "name", &v)) name = v;
    if (Option(argv[i], "community", &v)) community = v;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  CLibServer server;
  server.SetBindAddress(ip);
  // A tool never puts the computer to sleep.
  server.SetSuspendHook([] {
    std::printf("suspend asked\n");
    std::fflush(stdout);
  });
  if (!server.Start(name, community, port, argv[2])) {
    std::fprintf(stderr, "share_tool: cannot publish %s on %s:%u\n", argv[2], argv[3], port);
    return 1;
  }
  std::printf("serving %u\n", server.Port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  server.Stop();
  return 0;
}

int Request(int argc, char** argv) {
  if (argc < 5) return Usage();
  uint32_t dest = 0;
  if (!qx::net::ResolveIpv4(argv[2], &dest)) return Usage();
  const auto port = static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 10));
  const auto code = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  std::string path, out, community = "QXVPlayer";
  bool hasPath = false;
  int32_t arg = 0;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> extra;
  for (int i = 5; i < argc; ++i) {
    std::string v;
    if (Option(argv[i], "path", &v)) {
      path = v;
      hasPath = true;
    } else if (Option(argv[i], "arg", &v)) {
      arg = static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 0));
    } else if (Option(argv[i], "hex", &v)) {
      if (!ParseHex(v, &extra)) return Usage();
    } else if (Option(argv[i], "out", &v)) {
      out = v;
    } else if (Option(argv[i], "community", &v)) {
      community = v;
    } else {
      return Usage();
    }
  }
  if (hasPath) payload = EncodeWirePath(path);
  payload.insert(payload.end(), extra.begin(), extra.end());

  CQue events;
  CNetClient net;
  net.AddLocalPlayers("share_tool", "", community, 4);
  if (!net.Start(0, &events, 250, 10)) return 1;
  PeerDesc server;
  server.address = dest;
  server.port = port;
  if (!peertool::HelloUntilAnswered(net, events, community, &server, 20)) {
    std::fprintf(stderr, "share_tool: no answer from %s:%u\n", argv[2], port);
    net.Stop();
    return 1;
  }
  server.player = 0;
  const bool sent = payload.empty()
                        ? net.SendAndWait(0, server, code, static_cast<uint32_t>(arg), nullptr, true)
                        : net.SendAndWait(0, server, code, static_cast<uint32_t>(payload.size()), payload.data(), true);
  int result = 1;
  const uint64_t until = qx::ClockMs() + 30000;
  while (sent && qx::ClockMs() < until) {
    std::unique_ptr<TransportEvent> e(static_cast<TransportEvent*>(events.Pop(50)));
    if (!e || e->number < 256) continue;
    const bool reply = e->number == static_cast<int32_t>(code + 1);
    std::printf("%s %d arg %d bytes %zu\n", reply ? "reply" : "message", e->number, e->hasPayload ? 0 : e->value,
                e->payload.size());
    if (!reply) continue;
    if (!out.empty()) {
      std::FILE* f = std::fopen(out.c_str(), "wb");
      if (f) {
        if (!e->payload.empty()) std::fwrite(e->payload.data(), 1, e->payload.size(), f);
        std::fclose(f);
      }
    }
    result = 0;
    break;
  }
  if (result != 0) std::fprintf(stderr, "share_tool: no reply\n");
  net.SayGoodbye();
  net.Stop();
  while (void* e = events.Pop(0)) delete static_cast<TransportEvent*>(e);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (std::strcmp(argv[1], "serve") == 0) return Serve(argc, argv);
  if (std::strcmp(argv[1], "request") == 0) return Request(argc, argv);
  return Usage();
}
