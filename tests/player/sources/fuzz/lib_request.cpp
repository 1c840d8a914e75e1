// One library-sharing request from a fixed peer through the server's request
// handler, over a small published folder made afresh for every input (a
// file, a sub-folder, a link file to a file outside, a symbolic link leading
// out), with one file already open as handle 0. No network: replies go
// nowhere, the computer is never suspended. Input: u16 little-endian code,
// then the payload (none: the request carries argument 0).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "player/sources/library/lib_path.h"
#include "player/sources/net/lib_requests.h"
#include "player/sources/net/lib_server.h"

using namespace qx::player;
namespace fs = std::filesystem;

namespace {

// A folder of its own for the process, removed at exit (kept alive until
// then: the exit handler runs after static objects are gone).
const std::string& Base() {
  static const std::string* base = [] {
    std::string t = (fs::temp_directory_path() / "lib_request_XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    auto* made = new std::string(t);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Base(), ec);
    });
    return made;
  }();
  return *base;
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string Tree() {
  const std::string pub = Base() + "/pub";
  std::error_code ec;
  fs::remove_all(pub, ec);
  fs::create_directories(pub + "/sub");
  fs::create_directories(Base() + "/outside");
  Put(Base() + "/outside/sentinel.txt", "outside");
  Put(pub + "/a.txt", std::string(5000, 'a'));
  Put(pub + "/sub/b.txt", "b");
  WriteLinkFile(Base() + "/outside/sentinel.txt", pub + "/out.qxlnk");
  fs::create_directory_symlink(Base() + "/outside", pub + "/escape", ec);
  return pub;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  CLibServer server;
  if (!server.OpenFolder(Tree())) std::abort();
  server.SetReplySink([](uint32_t, const PeerDesc&, uint32_t, uint32_t, const void*) { return true; });
  server.SetSuspendHook([] {});
  server.SetInterfaceSource([] { return std::vector<qx::net::NetInterface>{}; });
  PeerDesc peer;
  peer.address = qx::net::Ipv4(127, 0, 0, 9);
  peer.port = 4000;
  const std::vector<uint8_t> open = EncodeWirePath("\\a.txt");
  server.ServeRequest(peer, ReqOpenRead, static_cast<int32_t>(open.size()), open, true);
  const uint32_t code = qx::Le16(data);
  const std::vector<uint8_t> payload(data + 2, data + size);
  server.ServeRequest(peer, code, payload.empty() ? 0 : static_cast<int32_t>(payload.size()), payload,
                      !payload.empty());
  // Nothing outside the folder changed.
  std::ifstream in(Base() + "/outside/sentinel.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text != "outside") std::abort();
  return 0;
}
