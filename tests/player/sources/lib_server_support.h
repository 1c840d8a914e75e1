// What the library server tests share: a published folder with the variety a
// library holds (movies, a large file, a link to a movie outside, a Japanese
// name with spaces, a sub-folder, a symbolic link leading out) beside an
// outside folder with a sentinel, and a client transport that sends one
// request at a time and takes its reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/udp.h"
#include "player/sources/net/lib_requests.h"
#include "player/sources/net/net_client.h"
#include "tests/player/sources/peer_support.h"
#include "tests/support/test_support.h"

namespace libtest {

inline constexpr uint32_t kServerIp = qx::net::Ipv4(127, 0, 0, 2);
inline constexpr uint32_t kClientIp = qx::net::Ipv4(127, 0, 0, 3);
inline constexpr uint32_t kOtherClientIp = qx::net::Ipv4(127, 0, 0, 4);
// The large file: 16 MiB, 1 MiB in the thread pass (whose instrumented
// copies would take minutes for what the size adds nothing to).
#if defined(__SANITIZE_THREAD__)
inline constexpr uint32_t kRandomBytes = 1u << 20;
#else
inline constexpr uint32_t kRandomBytes = 16u << 20;
#endif
// The thread pass (its instrumented FFmpeg probing has no threads of ours
// to check, and is slow).
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadPass = true;
#else
inline constexpr bool kThreadPass = false;
#endif
// Resends every 20 ms, given up only after 5 s: a busy machine's late
// acknowledgement is no failure.
inline constexpr uint32_t kResends = 250;
inline const char kJapaneseName[] = "映像 テスト 一.txt";

// The folders under a scratch folder: pub/ (published) and outside/.
struct SharedTree {
  explicit SharedTree(const qxtest::ScratchDir& dir, bool withMovie = true);
  std::string pub;
  std::string outside;
  std::string movie;     // pub/clip.mp4: 1920 x 1080 at 30000/1001, 2.5 s (empty without ffmpeg)
  std::string qxv;       // pub/clip.qxv
  std::string random;    // pub/random.bin, kRandomBytes
  std::string away;      // outside/away.mp4, what the user's link names
  std::string sentinel;  // outside/sentinel.txt
};

// The bytes of a file ("" when it cannot be read).
std::string FileText(const std::string& path);
// A hash of everything beneath a folder (names, kinds, contents, link
// targets; symbolic links not followed).
uint64_t TreeHash(const std::string& folder);

struct Reply {
  bool got = false;
  int32_t value = 0;
  std::vector<uint8_t> payload;
  bool hasPayload = false;
};

// A client: a transport of four players on ip that has said hello to the
// server and been answered.
class LibClient {
 public:
  explicit LibClient(uint32_t ip, const std::string& community = "QXVPlayer");
  ~LibClient();
  // Says hello to the server until it answers (bounded against a hang).
  bool Connect(uint16_t serverPort);
  // Sends a request and waits for its reply (code + 1).
  Reply Call(uint32_t code, int32_t argument);
  Reply Call(uint32_t code, const std::vector<uint8_t>& payload);
  Reply CallPath(uint32_t code, const std::string& path);
  // Sends a request (acknowledged) without waiting for anything else.
  bool Post(uint32_t code, const std::vector<uint8_t>& payload);
  // Sends a request that must go unanswered: true when no reply to it came
  // before the reply to a request sent after it.
  bool Unanswered(uint32_t code, const std::vector<uint8_t>& payload);
  bool UnansweredArgument(uint32_t code, int32_t argument);
  // The events of a number seen so far.
  std::vector<qxtest::SeenEvent> Seen(int32_t number);

  qx::player::CNetClient net;
  qxtest::EventLog log;
  qx::player::PeerDesc server;
  uint32_t ip;
  std::string community;

 private:
  Reply Send(uint32_t code, uint32_t value, const void* payload);
};

// Request payloads.
std::vector<uint8_t> PathBytes(const std::string& path);
std::vector<uint8_t> HandleCount(uint32_t handle, uint32_t count);
std::vector<uint8_t> HandleOffsetCount(uint32_t handle, int64_t offset, uint32_t count);

}  // namespace libtest
