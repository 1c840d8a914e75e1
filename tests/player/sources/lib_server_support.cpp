/*
 * Builds the folder tree the library server tests publish, fingerprints folders, and turns an
 * event-logging transport into a client that makes one call at a time. A test constructs
 * SharedTree, starts its server on pub, then calls Connect on a LibClient before sending requests.
 * A reply is an event in the log whose number is the request code plus one, so the client counts
 * such events before sending and looks for one more afterwards. TreeHash, taken before and after a
 * run of requests, shows whether they changed anything on disk.
 */
#include "tests/player/sources/lib_server_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/byte_order.h"
#include "player/sources/library/lib_path.h"
#include "tests/player/sources/thumbnail_support.h"
#include "tests/support/hang_bound.h"

using namespace qx::player;
namespace fs = std::filesystem;

namespace libtest {

namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The extra round with 0xFF closes each string, so hashing "ab" then "c" feeds a different
// sequence from "a" then "bc".
uint64_t Fnv(uint64_t h, const std::string& s) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return (h ^ 0xFF) * 1099511628211ull;
}

}  // namespace

SharedTree::SharedTree(const qxtest::ScratchDir& dir, bool withMovie) {
  pub = dir.File("pub");
  outside = dir.File("outside");
  fs::create_directories(pub + "/sub");
  fs::create_directories(outside);
  sentinel = outside + "/sentinel.txt";
  WriteBytes(sentinel, "outside the published folder");
  WriteBytes(pub + "/sub/inner.txt", "inner");
  WriteBytes(pub + "/" + kJapaneseName, "日本語の名前");
  // A large file of known bytes.
  random = pub + "/random.bin";
  {
    std::string bytes(kRandomBytes, '\0');
    // The fixed seed gives every run the same bytes. kRandomBytes must stay a multiple of 8, or
    // the last memcpy would run past the end of the string.
    std::mt19937_64 gen(86);
    for (size_t i = 0; i < bytes.size(); i += 8) {
      const uint64_t v = gen();
      memcpy(&bytes[i], &v, 8);
    }
    WriteBytes(random, bytes);
  }
  qxv = thumbtest::QxvMovie(dir);
  fs::rename(qxv, pub + "/clip.qxv");
  qxv = pub + "/clip.qxv";
  // The movie made once for every test process; each tree gets a copy.
  if (withMovie && qxtest::HaveProgram("ffmpeg")) {
    const std::string made = qxtest::MakeFixture(
        "lib_server", "clip_1080.mp4",
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=1920x1080:r=30000/1001:d=2.5 -c:v libx264 -preset "
        "ultrafast -g 15 -pix_fmt yuv420p -f mp4 \"$OUT\"");
    // When no file was made, movie stays empty, which is how tests learn to expect no movie.
    if (fs::exists(made)) {
      movie = pub + "/clip.mp4";
      fs::copy_file(made, movie);
    }
  }
  away = outside + "/away.mp4";
  // The link below needs an existing target either way, so filler bytes stand in when there is no
  // movie.
  WriteBytes(away, movie.empty() ? std::string(12345, 'a') : FileText(movie));
  // The user's own link to a movie outside, and a symbolic link leading out.
  WriteLinkFile(away, pub + "/away.mp4.qxlnk");
  fs::create_directory_symlink(outside, pub + "/escape");
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names are sorted because directory iteration has no defined order, and the folder's own prefix
// is cut off so that only relative paths such as "/sub/inner.txt" count.
uint64_t TreeHash(const std::string& folder) {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    names.push_back(it->path().string());
  }
  std::sort(names.begin(), names.end());
  uint64_t h = 1469598103934665603ull;
  for (const std::string& n : names) {
    h = Fnv(h, n.substr(folder.size()));
    // symlink_status looks at the link itself. With plain status, pub/escape would hash as a
    // folder and a changed link target would go unnoticed.
    const fs::file_status st = fs::symlink_status(n);
    if (fs::is_symlink(st)) {
      h = Fnv(h, "link:" + fs::read_symlink(n).string());
    } else if (fs::is_directory(st)) {
      h = Fnv(h, "folder");
    } else {
      h = Fnv(h, FileText(n));
    }
  }
  return h;
}

// ---- the client -------------------------------------------------------------------------

LibClient::LibClient(uint32_t address, const std::string& c) : ip(address), community(c) {
  qxtest::StartPeer(net, log, ip, "client", 4, 20, kResends, community);
}

LibClient::~LibClient() {
  // log is declared after net and so is destroyed first; the transport has to stop before either
  // goes.
  net.Stop();
}

bool LibClient::Connect(uint16_t serverPort) {
  server = PeerDesc{};
  server.address = kServerIp;
  server.port = serverPort;
  server.player = 0;
  const auto hello = net.MakeHelloBody(community).Bytes();
  return qxtest::WaitUntil([&] {
    if (net.HasPeer(server)) return true;
    // The result is ignored on purpose: only the server turning up as a peer ends the loop, and
    // otherwise another hello goes out after the short wait.
    net.SendAndWait(0, server, MsgHello, static_cast<uint32_t>(hello.size()), hello.data(), false);
    return qxtest::WaitUntil([&] { return net.HasPeer(server); }, 200);
  });
}

Reply LibClient::Send(uint32_t code, uint32_t value, const void* payload) {
  Reply r;
  const int32_t number = static_cast<int32_t>(code + 1);
  // Counted before sending, because the reply may be logged before SendAndWait returns.
  const size_t before = log.Count(number);
  if (!net.SendAndWait(0, server, code, value, payload, true)) return r;
  if (!log.WaitForCount(number, before + 1)) return r;
  size_t seen = 0;
  for (const auto& e : log.Events()) {
    if (e.number != number) continue;
    // Takes the event at index before among those with this number: with 2 earlier replies, the
    // first two are passed over and the third is ours. This holds only while one request per code
    // is outstanding.
    if (seen++ == before) {
      r.got = true;
      r.value = e.value;
      r.payload = e.payload;
      r.hasPayload = e.hasPayload;
      break;
    }
  }
  return r;
}

Reply LibClient::Call(uint32_t code, int32_t argument) {
  // The argument travels in the message's value field with no payload; with a payload, that field
  // carries its byte count instead.
  return Send(code, static_cast<uint32_t>(argument), nullptr);
}

Reply LibClient::Call(uint32_t code, const std::vector<uint8_t>& payload) {
  return Send(code, static_cast<uint32_t>(payload.size()), payload.data());
}

Reply LibClient::CallPath(uint32_t code, const std::string& path) {
  return Call(code, PathBytes(path));
}

bool LibClient::Post(uint32_t code, const std::vector<uint8_t>& payload) {
  return net.SendAndWait(0, server, code, static_cast<uint32_t>(payload.size()), payload.data(), true);
}

// False can also mean that the send failed or the follow-up got no reply. The code must not be
// ReqItemExists, since the follow-up's own reply would then be counted.
bool LibClient::Unanswered(uint32_t code, const std::vector<uint8_t>& payload) {
  const int32_t number = static_cast<int32_t>(code + 1);
  const size_t before = log.Count(number);
  if (!net.SendAndWait(0, server, code, static_cast<uint32_t>(payload.size()), payload.data(), true)) return false;
  // Requests are served in order: the reply to the next one comes after
  // any reply to this one.
  if (!CallPath(ReqItemExists, "\\").got) return false;
  return log.Count(number) == before;
}

bool LibClient::UnansweredArgument(uint32_t code, int32_t argument) {
  const int32_t number = static_cast<int32_t>(code + 1);
  const size_t before = log.Count(number);
  if (!net.SendAndWait(0, server, code, static_cast<uint32_t>(argument), nullptr, true)) return false;
  if (!CallPath(ReqItemExists, "\\").got) return false;
  return log.Count(number) == before;
}

std::vector<qxtest::SeenEvent> LibClient::Seen(int32_t number) {
  std::vector<qxtest::SeenEvent> out;
  for (auto& e : log.Events()) {
    if (e.number == number) out.push_back(std::move(e));
  }
  return out;
}

std::vector<uint8_t> PathBytes(const std::string& path) {
  return EncodeWirePath(path);
}

// Two little-endian words, 8 bytes: handle 5 and count 1 give 05 00 00 00 01 00 00 00.
std::vector<uint8_t> HandleCount(uint32_t handle, uint32_t count) {
  std::vector<uint8_t> v;
  qx::AppendLe32(&v, handle);
  qx::AppendLe32(&v, count);
  return v;
}

std::vector<uint8_t> HandleOffsetCount(uint32_t handle, int64_t offset, uint32_t count) {
  RangeRequest r;
  r.handle = handle;
  r.offset = offset;
  r.count = count;
  return r.Write();
}

}  // namespace libtest
