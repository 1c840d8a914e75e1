// The network settings dialog (313): the address list's rules, a search
// aimed at two library servers of one community on loopback addresses,
// the port's range, and what OK leaves in QXVPlayerNet.bin and
// QXVPlayerServer.bin. Screenshot under build/test-artifacts/player/net/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/net/udp.h"
#include "platform/text.h"
#include "player/sources/net/lib_server.h"
#include "player/ui/net/net_dialog.h"
#include "tests/player/ui/player_fixture.h"
#include "tests/support/hang_bound.h"

namespace playertest {
namespace {

namespace fs = std::filesystem;
using qx::net::Ipv4;

PeerDesc FoundPeer(uint32_t address, uint32_t player) {
  PeerDesc d;
  d.address = address;
  d.player = player;
  return d;
}

TEST(NetDialogRules, AddressListAddsEachServerOnceWithinRoom) {
  const uint32_t own = Ipv4(10, 0, 0, 1), a = Ipv4(10, 0, 0, 2), b = Ipv4(10, 0, 0, 3);
  struct Case {
    const char* what;
    std::vector<uint32_t> before;
    std::vector<PeerDesc> found;
    std::vector<uint32_t> after;
  } cases[] = {
      {"players 1..3 and the own address are not servers to add",
       {},
       {FoundPeer(a, 0), FoundPeer(a, 1), FoundPeer(b, 3), FoundPeer(own, 0)},
       {a}},
      {"an address already listed or found twice is added once",
       {b},
       {FoundPeer(a, 0), FoundPeer(b, 0), FoundPeer(a, 0)},
       {b, a}},
      {"nothing found leaves the list", {a, b}, {}, {a, b}},
  };
  for (const Case& c : cases) {
    ServerAddressList list;
    list.addresses = c.before;
    list.AddFound(c.found, own);
    EXPECT_EQ(list.addresses, c.after) << c.what;
  }

  // 128 addresses: neither a search nor a typed address adds more; one
  // fewer takes exactly one.
  ServerAddressList full;
  for (uint32_t i = 0; i < uint32_t(kMaxServers); ++i) full.addresses.push_back(Ipv4(10, 1, 0, 0) + (i << 24));
  EXPECT_EQ(full.AddFound({FoundPeer(a, 0)}, own), 0);
  EXPECT_EQ(full.AddTyped(a), ServerAddressList::kFull);
  EXPECT_EQ(full.AddTyped(full.addresses[5]), ServerAddressList::kAlreadyListed);
  EXPECT_EQ(full.addresses.size(), size_t(kMaxServers));
  full.Remove(0);
  EXPECT_EQ(full.AddFound({FoundPeer(a, 0), FoundPeer(b, 0)}, own), 1);
  EXPECT_EQ(full.addresses.back(), a);

  // Delete: the later lines move up; no line, nothing.
  ServerAddressList three;
  three.addresses = {a, b, own};
  EXPECT_TRUE(three.Remove(1));
  EXPECT_EQ(three.addresses, (std::vector<uint32_t>{a, own}));
  EXPECT_FALSE(three.Remove(-1));
  EXPECT_FALSE(three.Remove(2));
  EXPECT_EQ(three.AddTyped(own), ServerAddressList::kAlreadyListed);

  // The host address line and the 63-character names.
  EXPECT_EQ(HostAddressText(Ipv4(192, 168, 0, 10)), "( アドレス: 192.168.0.10 )");
  EXPECT_EQ(HostAddressText(0), "");
  EXPECT_EQ(CutNetName(std::string(70, 'c')), std::string(63, 'c'));
  EXPECT_EQ(qx::Utf16Length(CutNetName(std::string(40, 'c') + std::string(30 * 3, '\0'))), 40u);
}

std::string NetSettingsPath(const qxuitest::ProgramHarness& h, const std::string& name) {
  return h.HomeFile("Documents/Dreampaintbox/QXVPlayer/" + name);
}

void WriteNetFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t NetLe32At(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

// The player-0 addresses a search dialog has heard.
size_t ServersHeard(CDlgNet& dialog) {
  size_t n = 0;
  for (const PeerDesc& p : dialog.Found())
    if (p.player == 0) ++n;
  return n;
}

TEST(NetDialog, SearchAddsBothServersOnceAndOkWritesTheSettings) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("net_dialog");
  const std::string library = scratch.File("ライブラリ"), pub = scratch.File("pub");
  ASSERT_TRUE(MakeColourClips(library, {{"a.mp4", "red"}}));
  fs::create_directories(pub);
  // Two servers of one community on one port.
  const uint32_t ipA = Ipv4(127, 0, 0, 2), ipB = Ipv4(127, 0, 0, 3), ipGone = Ipv4(127, 0, 0, 9);
  CLibServer serverA, serverB;
  serverA.SetBindAddress(ipA);
  ASSERT_EQ(serverA.Start("サーバーA", "QXVPlayer", 0, pub), 1);
  const uint16_t port = serverA.Port();
  serverB.SetBindAddress(ipB);
  ASSERT_EQ(serverB.Start("サーバーB", "QXVPlayer", port, pub), 1);

  Player p("player/net");
  // The stored list knows A's MAC and an address the dialog deletes.
  std::vector<ServerListEntry> stored(2);
  stored[0] = {port, ipGone, 0xAAAAAAAAAAAAull, "消える"};
  stored[1] = {port, ipA, 0x112233445566ull, "残る"};
  WriteNetFile(NetSettingsPath(p.h, "QXVPlayerServer.bin"), EncodeServerList(stored));
  NetSettings net = DefaultNetSettings("host");
  net.Port = 4000;
  net.ServerCount = 1;
  net.ServerAddresses[0] = ipGone;
  std::vector<uint8_t> netBytes(kNetSettingsBytes);
  EncodeNetSettings(net, netBytes.data());
  WriteNetFile(NetSettingsPath(p.h, "QXVPlayerNet.bin"), netBytes);
  ASSERT_TRUE(StartOnLibrary(p, library));
  EXPECT_TRUE(p.h.State(kCmdNetworkSettings).enabled);

  const std::string community(70, 'c');
  auto aim = [&](qxui::Dialog& d) {
    auto& dialog = static_cast<CDlgNet&>(d);
    dialog.searchTargets = {"127.0.0.2", "127.0.0.3"};
    dialog.searchBindAddress = Ipv4(127, 0, 0, 4);
    dialog.hostAddressOf = [] { return Ipv4(127, 0, 0, 1); };
    // Both servers answer, however long that takes.
    dialog.searchWait = [](CDlgNet& s) { qxtest::WaitUntil([&] { return ServersHeard(s) >= 2; }); };
  };
  std::vector<std::vector<uint32_t>> lists;
  auto note = [&](qxui::Dialog& d) { lists.push_back(static_cast<CDlgNet&>(d).Addresses().addresses); };
  std::vector<bool> enabled;
  auto states = [&](qxui::Dialog& d) {
    for (int id : {kIdcNetList, kIdcNetTranscode, kIdcNetSearch, kIdcNetAddByHand, kIdcNetDelete, kIdcNetPublicName})
      enabled.push_back(d.Item(id).IsEnabled());
  };
  p.h.Dialogs()
      .On(kIddNet)
      .Run(aim)
      .Run(states)
      .Check(kIdcNetMount, 1)
      .Run(states)
      .Set(kIdcNetPort, std::to_string(port))
      .Click(kIdcNetSearch)
      .Run(note)
      .Click(kIdcNetSearch)
      .Run(note)
      .Select(kIdcNetList, 0)
      .Click(kIdcNetDelete)
      .Run(note)
      .Set(kIdcNetCommunity, community)
      .Check(kIdcNetPublish, 1)
      .Set(kIdcNetPublicName, "公開する名前")
      .Run(states)
      .Screenshot(p.h.Artifact("dialog-313.png"))
      .Set(kIdcNetPort, "0")
      .Ok()
      .Set(kIdcNetPort, "65536")
      .Ok()
      .Set(kIdcNetPort, std::to_string(port))
      .Check(kIdcNetPublish, 0)
      .Ok();
  ASSERT_TRUE(p.h.Command(kCmdNetworkSettings));
  ASSERT_TRUE(p.Settle());
  ASSERT_EQ(p.h.Dialogs().Count(kIddNet), 1u);
  EXPECT_EQ(p.h.Dialogs().Records().back().result, qxui::kIdOk);
  // Mount off: list and its buttons off; on with one address: all on.
  EXPECT_EQ(enabled, (std::vector<bool>{false, false, false, false, false, false, true, true, true, true, true, false,
                                        true, true, true, true, true, true}));
  // The servers found are added behind the list, in the order the search
  // lists them (the latest answer first).
  ASSERT_EQ(lists.size(), 3u);
  ASSERT_EQ(lists[0].size(), 3u);
  EXPECT_EQ(lists[0][0], ipGone);
  EXPECT_EQ(std::set<uint32_t>(lists[0].begin() + 1, lists[0].end()), (std::set<uint32_t>{ipA, ipB}));
  EXPECT_EQ(lists[1], lists[0]) << "a second search adds nothing";
  EXPECT_EQ(lists[2], std::vector<uint32_t>(lists[0].begin() + 1, lists[0].end()));
  const uint32_t first = lists[2][0], second = lists[2][1];
  // Both out-of-range ports were refused with the range message.
  size_t rangeMessages = 0;
  for (const qxui::PromptRecord& r : p.h.Prompts().Records())
    if (r.text.find("1 から 65535 まで") != std::string::npos) ++rangeMessages;
  EXPECT_EQ(rangeMessages, 2u);

  // The client is mounted on the new list (of another community now).
  EXPECT_TRUE(p.App().Sharing().client.Connected());
  EXPECT_EQ(p.h.Close(), 0);

  const std::string bytes = ReadFileBytes(NetSettingsPath(p.h, "QXVPlayerNet.bin"));
  ASSERT_EQ(bytes.size(), kNetSettingsBytes);
  EXPECT_EQ(NetLe32At(bytes, 0), port);
  EXPECT_EQ(NetLe32At(bytes, 4), 1u);  // mount
  EXPECT_EQ(NetLe32At(bytes, 8), 0u);  // publish
  EXPECT_EQ(NetLe32At(bytes, 12), 2u);
  EXPECT_EQ(NetLe32At(bytes, 32), first);
  EXPECT_EQ(NetLe32At(bytes, 36), second);
  EXPECT_EQ(NetLe32At(bytes, 40), 0u);
  // The community: 63 UTF-16 units of "c", then a terminator.
  std::string expect;
  for (int i = 0; i < 63; ++i) expect += std::string("c\0", 2);
  expect += std::string(2, '\0');
  EXPECT_EQ(bytes.substr(544, 128), expect);
  EXPECT_EQ(qx::ReadUtf16Field(reinterpret_cast<const uint8_t*>(bytes.data()) + 672, 64), "公開する名前");

  std::vector<ServerListEntry> list;
  const std::string serverBytes = ReadFileBytes(NetSettingsPath(p.h, "QXVPlayerServer.bin"));
  ASSERT_TRUE(DecodeServerList(reinterpret_cast<const uint8_t*>(serverBytes.data()), serverBytes.size(), &list));
  // The kept entry first, with its MAC; the new one behind it.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Address, ipA);
  EXPECT_EQ(list[0].MacAddress, 0x112233445566ull) << "a kept address keeps its MAC";
  EXPECT_EQ(list[0].Port, port);
  EXPECT_EQ(list[1].Address, ipB);
  EXPECT_EQ(list[1].MacAddress, 0u);
  EXPECT_EQ(list[1].Port, port);
  serverA.Stop();
  serverB.Stop();
}

}  // namespace
}  // namespace playertest
