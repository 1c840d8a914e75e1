// The library's file operations across sides: a library server on
// 127.0.0.2 publishes a folder, the process's library client on 127.0.0.3
// mounts it, and files go to the peer and back through the scripted host:
// byte-equal copies, a link file's target, a folder move with a file kept
// at the source, an aborted move, and a peer listing a name that would
// step out of the destination.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/net/udp.h"
#include "player/core/rules/file_ops.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/library/lib_path.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/net/lib_server.h"
#include "tests/player/core/rules/file_ops_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qx::player {
namespace {

namespace fs = std::filesystem;

std::string PeerBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = char(gen() & 0xFF);
  return out;
}

void PutFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string GetFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A server publishing pub/ and the process's client mounted on it, with
// the library root at local/.
struct PeerRig {
  explicit PeerRig(const std::string& tag) : dir(tag) {
    pub = dir.File("pub");
    local = dir.File("local");
    fs::create_directories(pub);
    fs::create_directories(local);
  }
  bool Up() {
    const uint32_t serverIp = qx::net::Ipv4(127, 0, 0, 2), clientIp = qx::net::Ipv4(127, 0, 0, 3);
    server.SetBindAddress(serverIp);
    server.SetTransportTiming(20, 250);
    if (server.Start("公開", "QXVPlayer", 0, pub) != 1) return false;
    client.SetBindAddress(clientIp);
    client.SetTransportTiming(20, 250);
    client.SetHelloPort(server.Port());
    client.SetReplyTimeout(qxtest::kHangMs);
    if (client.Connect({serverIp}, "QXVPlayer", "QXVPlayer") != 1) return false;
    if (!client.WaitForPeers(CLibClient::kLocalPlayers, int(qxtest::kHangMs / 100))) return false;
    if (!client.FindServerAt(serverIp, &peer)) return false;
    SetProcessLibClient(&client);
    SetLibraryRootPath(local);
    return true;
  }
  ~PeerRig() {
    SetProcessLibClient(nullptr);
    client.Disconnect();
    server.Stop();
  }
  // The peer's item at a path inside its library ("" for its root).
  std::unique_ptr<CLibItem> Remote(const std::string& inside) {
    auto item = std::make_unique<CLibItem>();
    item->SetPath(FormatPeerRootPath(peer) + (inside.empty() ? "" : "/" + inside));
    if (inside.empty() || fs::is_directory(pub + "/" + inside)) item->isFolder = 1;
    return item;
  }
  static std::unique_ptr<CLibItem> Local(const std::string& path) {
    auto item = std::make_unique<CLibItem>();
    item->SetPath(path);
    return item;
  }
  qxtest::ScratchDir dir;
  std::string pub, local;
  CLibServer server;
  CLibClient client;
  PeerDesc peer;
};

void Copy(LibraryFileOps& ops, const std::vector<CLibItem*>& items, const CLibItem& dest) {
  ops.CopyItems(ops.Prepare(kCmdPasteCopy, items, &dest), items, dest, {}, 0);
}

void Move(LibraryFileOps& ops, const std::vector<CLibItem*>& items, const CLibItem& dest) {
  ops.MoveItems(ops.Prepare(kCmdPasteMove, items, &dest), items, dest, {}, 0);
}

TEST(PeerFileOps, CopiesToThePeerAndBackAreByteEqualAndALinkSendsItsTarget) {
  PeerRig rig("peer_fileops_copy");
  ASSERT_TRUE(rig.Up());
  // More than one 1 MiB block, and a Japanese name.
  const std::string bytes = PeerBytes(2'500'000, 7);
  PutFile(rig.local + "/動画.bin", bytes);
  ScriptHost host;
  LibraryFileOps ops(host);
  auto file = PeerRig::Local(rig.local + "/動画.bin");
  auto root = rig.Remote("");
  Copy(ops, {file.get()}, *root);
  EXPECT_EQ(GetFile(rig.pub + "/動画.bin"), bytes);
  fs::create_directories(rig.local + "/back");
  auto back = PeerRig::Local(rig.local + "/back");
  auto remote = rig.Remote("動画.bin");
  Copy(ops, {remote.get()}, *back);
  EXPECT_EQ(GetFile(rig.local + "/back/動画.bin"), bytes);
  EXPECT_TRUE(host.Prompts().empty());

  // A link file cannot travel: the question names it and its target, and
  // yes sends the target's data under the target's name.
  PutFile(rig.local + "/target.bin", "target bytes");
  ASSERT_EQ(WriteLinkFile(rig.local + "/target.bin", rig.local + "/リンク.qxlnk"), 1);
  auto link = PeerRig::Local(rig.local + "/リンク.qxlnk");
  ASSERT_TRUE(link->isLink);
  host.log.clear();
  host.yesNoAnswers = {true};
  Copy(ops, {link.get()}, *root);
  ASSERT_EQ(host.Prompts().size(), 1u);
  EXPECT_EQ(host.Prompts()[0].rfind("yesno:リンクファイル(", 0), 0u) << host.Prompts()[0];
  EXPECT_NE(host.Prompts()[0].find("target.bin"), std::string::npos);
  EXPECT_EQ(GetFile(rig.pub + "/target.bin"), "target bytes");
  EXPECT_FALSE(fs::exists(rig.pub + "/リンク.qxlnk"));
}

TEST(PeerFileOps, AFolderMovedToThePeerKeepsWhatTheUserKept) {
  PeerRig rig("peer_fileops_move");
  ASSERT_TRUE(rig.Up());
  const std::string f = rig.local + "/フォルダ";
  fs::create_directories(f + "/sub");
  PutFile(f + "/a.bin", "aaa");
  PutFile(f + "/b.bin", "new b");
  PutFile(f + "/sub/c.bin", "ccc");
  fs::create_directories(rig.pub + "/フォルダ");
  PutFile(rig.pub + "/フォルダ/b.bin", "old b");
  ScriptHost host;
  LibraryFileOps ops(host);
  auto folder = PeerRig::Local(f);
  auto root = rig.Remote("");
  host.fourAnswers = {kOverwriteNo};
  Move(ops, {folder.get()}, *root);
  EXPECT_EQ(host.Prompts(), (std::vector<std::string>{"four:「b.bin」を上書きしますか？"}));
  // What moved is at the peer and gone here; the file kept and its folder stay.
  EXPECT_EQ(GetFile(rig.pub + "/フォルダ/a.bin"), "aaa");
  EXPECT_EQ(GetFile(rig.pub + "/フォルダ/sub/c.bin"), "ccc");
  EXPECT_EQ(GetFile(rig.pub + "/フォルダ/b.bin"), "old b");
  EXPECT_EQ(GetFile(f + "/b.bin"), "new b");
  EXPECT_FALSE(fs::exists(f + "/a.bin"));
  EXPECT_FALSE(fs::exists(f + "/sub"));

  // Moved back whole, the peer's folder goes.
  auto remote = rig.Remote("フォルダ");
  auto here = PeerRig::Local(rig.local + "/戻り");
  fs::create_directories(rig.local + "/戻り");
  host.log.clear();
  Move(ops, {remote.get()}, *here);
  EXPECT_TRUE(host.Prompts().empty());
  EXPECT_EQ(GetFile(rig.local + "/戻り/フォルダ/sub/c.bin"), "ccc");
  EXPECT_EQ(GetFile(rig.local + "/戻り/フォルダ/b.bin"), "old b");
  EXPECT_FALSE(fs::exists(rig.pub + "/フォルダ"));
  EXPECT_EQ(host.leaves, 2);
}

TEST(PeerFileOps, AnAbortedMoveKeepsTheSourceAndLeavesNoPartialFile) {
  PeerRig rig("peer_fileops_abort");
  ASSERT_TRUE(rig.Up());
  const std::string bytes = PeerBytes(3'000'000, 11);
  PutFile(rig.local + "/big.bin", bytes);
  PutFile(rig.local + "/next.bin", "next");
  ScriptHost host;
  host.onBlock = [](ScriptHost& h) { h.abort = 1; };
  LibraryFileOps ops(host);
  auto big = PeerRig::Local(rig.local + "/big.bin"), next = PeerRig::Local(rig.local + "/next.bin");
  auto root = rig.Remote("");
  Move(ops, {big.get(), next.get()}, *root);
  EXPECT_EQ(host.blocks, 1);
  EXPECT_EQ(GetFile(rig.local + "/big.bin"), bytes);
  EXPECT_EQ(GetFile(rig.local + "/next.bin"), "next");
  EXPECT_FALSE(fs::exists(rig.pub + "/big.bin"));
  EXPECT_FALSE(fs::exists(rig.pub + "/next.bin"));
}

TEST(PeerFileOps, APeerNameThatStepsOutWritesNothingOutsideTheDestination) {
  PeerRig rig("peer_fileops_names");
  ASSERT_TRUE(rig.Up());
  // On this side "\" is an ordinary character of a name; on the wire it
  // separates components.
  fs::create_directories(rig.pub + "/D");
  PutFile(rig.pub + "/D/..\\x", "escape");
  PutFile(rig.pub + "/D/ok.bin", "ok");
  fs::create_directories(rig.local + "/dest");
  ScriptHost host;
  LibraryFileOps ops(host);
  auto remote = rig.Remote("D");
  auto dest = PeerRig::Local(rig.local + "/dest");
  Copy(ops, {remote.get()}, *dest);
  EXPECT_EQ(GetFile(rig.local + "/dest/D/ok.bin"), "ok");
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(rig.dir.path()))
    if (e.path().filename() == "x" || e.path().filename() == "..\\x") written.push_back(e.path().string());
  EXPECT_EQ(written, (std::vector<std::string>{rig.pub + "/D/..\\x"}));
}

}  // namespace
}  // namespace qx::player
