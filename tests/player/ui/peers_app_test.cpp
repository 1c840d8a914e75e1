// The player publishing its library and mounting another player's: the
// program's server on 127.0.0.5 and its client on 127.0.0.3, a second
// player's server on 127.0.0.2 and an address nobody answers. The title's
// mark, 504 with unchanged settings, the peer roots at the head of the
// library root, popups 5 and 6 with their commands: server information,
// waking (the magic packet to a loopback listener) and sleep (a fake power
// call). Screenshots under build/test-artifacts/player/net/.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/net/udp.h"
#include "player/sources/net/lib_server.h"
#include "player/ui/library/list_window.h"
#include "player/ui/main_frame.h"
#include "tests/player/ui/player_fixture.h"
#include "tests/player/ui/view_support.h"
#include "tests/support/hang_bound.h"

namespace playertest {
namespace {

namespace fs = std::filesystem;
using qx::net::Ipv4;

void PutPeerSettingsFile(const qxuitest::ProgramHarness& h, const std::string& name,
                         const std::vector<uint8_t>& bytes) {
  const std::string path = h.HomeFile("Documents/Dreampaintbox/QXVPlayer/" + name);
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The mean colour of an entry's thumbnail box in the list's back buffer.
std::array<double, 3> PeerBoxMean(CWndList& list, int32_t index) {
  qx::MutexLock lock(list.listMutex);
  const qxui::Canvas& c = list.BackBuffer();
  const int x0 = list.Grid().BoxLeft(index % list.Grid().columns), y0 = list.Grid().BoxTop(index / list.Grid().columns);
  const int w = list.Grid().Metrics().boxWidth, h = list.Grid().Metrics().boxHeight;
  std::array<double, 3> sum{};
  int n = 0;
  for (int y = y0 + h / 4; y < y0 + h * 3 / 4; ++y)
    for (int x = x0 + w / 4; x < x0 + w * 3 / 4; ++x) {
      const uint32_t p = PixelAt(c, x, y);
      sum[0] += (p >> 16) & 0xFF;
      sum[1] += (p >> 8) & 0xFF;
      sum[2] += p & 0xFF;
      ++n;
    }
  for (double& v : sum) v /= std::max(n, 1);
  return sum;
}

double ColourDistance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

std::vector<std::string> PeerPromptTexts(const qxui::PromptScript& prompts) {
  std::vector<std::string> out;
  for (const qxui::PromptRecord& r : prompts.Records())
    if (r.kind == qxui::PromptKind::MessageBox) out.push_back(r.text);
  return out;
}

TEST(PlayerPeers, PublishedMountedWokenAndPutToSleep) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("player_peers");
  const std::string library = scratch.File("ライブラリ"), pub = scratch.File("相手");
  ASSERT_TRUE(MakeColourClips(library, {{"a.mp4", "red"}}));
  fs::create_directories(pub);
  // The other player.
  const uint32_t otherIp = Ipv4(127, 0, 0, 2), asleepIp = Ipv4(127, 0, 0, 9);
  CLibServer other;
  std::atomic<int> suspended{0};
  other.SetBindAddress(otherIp);
  // A peer that has gone is given up after 0.2 s.
  other.SetTransportTiming(20, 10);
  other.SetSuspendHook([&] { suspended.fetch_add(1); });
  ASSERT_EQ(other.Start("となり", "QXVPlayer", 0, pub), 1);
  const uint16_t port = other.Port();
  // Where the magic packet goes.
  qx::net::UdpSocket wakeListener;
  ASSERT_TRUE(wakeListener.Open(qx::net::kLoopback, 0, 1 << 16));

  Player p("player/net");
  WriteConf(p.h, LibrarySettings(library, 1));
  NetSettings net = DefaultNetSettings("host");
  net.Port = port;
  net.PublishLibrary = 1;
  net.PublicName = "わたし";
  net.MountServers = 1;
  net.ServerCount = 2;
  net.ServerAddresses[0] = otherIp;
  net.ServerAddresses[1] = asleepIp;
  std::vector<uint8_t> netBytes(kNetSettingsBytes);
  EncodeNetSettings(net, netBytes.data());
  PutPeerSettingsFile(p.h, "QXVPlayerNet.bin", netBytes);
  const uint64_t mac = 0x0A1B2C3D4E5Full;
  std::vector<ServerListEntry> servers(2);
  servers[0] = {port, otherIp, 0, ""};
  servers[1] = {port, asleepIp, mac, "眠り"};
  PutPeerSettingsFile(p.h, "QXVPlayerServer.bin", EncodeServerList(servers));

  auto app = std::make_unique<CQXVPlayerWApp>();
  app->sound.sinkFactory = [](const std::string&) {
    return std::unique_ptr<AudioSink>(std::make_unique<FakeAudioSink>());
  };
  app->Sharing().server.SetBindAddress(Ipv4(127, 0, 0, 5));
  app->Sharing().server.SetTransportTiming(20, 250);
  app->Sharing().client.SetBindAddress(Ipv4(127, 0, 0, 3));
  app->Sharing().client.SetTransportTiming(20, 250);
  app->Sharing().client.SetReplyTimeout(qxtest::kHangMs);
  app->Sharing().client.SetWakeTarget(qx::net::kLoopback, wakeListener.Port());
  // One of the two servers never answers: no need to wait long for it.
  app->Sharing().peerWaitSteps = 1;
  ASSERT_TRUE(p.h.Start(std::move(app), {}));
  CQXVPlayerWApp& a = p.App();
  CWndList& list = p.View().List();
  ASSERT_TRUE(p.h.RunUntil([&] { return p.View().libraryViewShown.load() != 0 && list.IsVisible(); }));

  // Published: the title says so; 504 with the same settings leaves it be.
  EXPECT_TRUE(a.Sharing().server.Started());
  EXPECT_EQ(a.Sharing().server.Port(), port);
  EXPECT_TRUE(p.h.RunUntil([&] { return a.MainFrame()->Text().find(kPublishedTitleMark) != std::string::npos; }));
  a.worker.Post(kCmdNetwork);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(a.Sharing().serverStarts.load(), 1);
  EXPECT_TRUE(a.Sharing().server.Started());

  // The peer roots lead the root: the other player online, the silent
  // address offline, each with its own picture.
  ASSERT_TRUE(p.h.RunUntil([&] {
    PeerDesc d;
    return a.Sharing().client.FindServerAt(otherIp, &d);
  }));
  a.worker.Post(kCmdPeersChanged);
  ASSERT_TRUE(p.Settle());
  // The roots sort among themselves by name: find each.
  int32_t up = -1, down = -1;
  ASSERT_TRUE(p.h.RunUntil([&] {
    qx::MutexLock lock(list.listMutex);
    up = down = -1;
    for (int32_t i = 0; i < list.model->Count() && i < 2; ++i) {
      if (!list.IsPeerRoot(i)) continue;
      (list.model->entries[size_t(i)]->item->serverEntry ? down : up) = i;
    }
    return list.model->Count() == 3 && up >= 0 && down >= 0;
  }));
  {
    qx::MutexLock lock(list.listMutex);
    EXPECT_EQ(list.model->entries[2]->name, "a.mp4");
  }
  list.Invalidate();
  p.h.Screenshot(list, "library-peers");
  const auto online = PeerBoxMean(list, up), offline = PeerBoxMean(list, down), file = PeerBoxMean(list, 2);
  EXPECT_GT(ColourDistance(online, offline), 30.0);
  EXPECT_GT(ColourDistance(online, file), 30.0);
  // The server list learnt the other player's name (its MAC is whatever
  // its interfaces give).
  {
    std::vector<ServerListEntry> kept;
    const std::string bytes = ReadFileBytes(a.store.files.server);
    ASSERT_TRUE(DecodeServerList(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &kept));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].Name, "となり");
    EXPECT_EQ(kept[1].MacAddress, mac);
  }

  // Popups 5 and 6, every item there to choose.
  struct Popup {
    int32_t entry, popup;
    std::vector<int> ids;
  } popups[] = {{up, 5, {32873, 0, 32866, 32867, 0, 32869, 0, 32871, 0, 32891}}, {down, 6, {32873, 0, 32890}}};
  for (const Popup& c : popups) {
    list.Mouse().hover = c.entry;
    std::unique_ptr<qxui::MenuItem> menu;
    {
      qx::MutexLock lock(list.listMutex);
      menu = list.ContextMenu();
    }
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(list.ContextMenuPopup(), c.popup);
    std::vector<int> ids;
    for (const qxui::MenuItem& m : menu->items) {
      ids.push_back(m.id);
      if (m.id != 0) {
        EXPECT_TRUE(m.enabled) << m.id;
      }
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_FALSE(p.h.SaveMenuScreenshot(*menu, "popup-" + std::to_string(c.popup), &list).empty());
  }

  // Server information of both.
  list.Mouse().hover = up;
  list.HandleCommand(kCmdListServerInfo);
  list.Mouse().hover = down;
  list.HandleCommand(kCmdListServerInfo);
  std::vector<std::string> shown = PeerPromptTexts(p.h.Prompts());
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[shown.size() - 2], "公開名: となり\nIPアドレス: 127.0.0.2\nプロトコル: 2");
  EXPECT_EQ(shown.back().rfind("公開名: 眠り", 0), 0u) << shown.back();
  EXPECT_EQ(shown.back().find("プロトコル"), std::string::npos);

  // Waking the offline one: the magic packet reaches the listener; the
  // overlay's button ends the wait.
  list.Mouse().hover = down;
  list.HandleCommand(kCmdListWake);
  std::vector<uint8_t> packet(256);
  uint32_t from = 0;
  uint16_t fromPort = 0;
  std::atomic<long> got{-1};
  std::thread receive([&] { got = wakeListener.Receive(packet.data(), packet.size(), &from, &fromPort); });
  EXPECT_TRUE(p.h.RunUntil([&] { return got.load() >= 0; }));
  if (got.load() < 0) wakeListener.Shutdown();
  receive.join();
  ASSERT_EQ(got.load(), 102);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(packet[size_t(i)], 0xFF);
  for (int r = 0; r < 16; ++r)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(packet[size_t(6 + r * 6 + i)], uint8_t(mac >> (8 * (5 - i)))) << r;
  ASSERT_TRUE(p.h.RunUntil([&] { return list.Overlay().busy.load() != 0; }));
  list.Overlay().abortRequested = 1;
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(list.Overlay().busy.load(), 0);

  // Sleep: asked first, then the other player's power call.
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  list.Mouse().hover = up;
  list.HandleCommand(kCmdListSleep);
  ASSERT_TRUE(p.Settle());
  EXPECT_TRUE(p.h.RunUntil([&] { return suspended.load() == 1; }));
  shown = PeerPromptTexts(p.h.Prompts());
  EXPECT_EQ(shown.back(), "「となり」をスリープさせますか？\n\n(スリープを解除するまでアクセスは出来なくなります)");

  EXPECT_EQ(p.h.Close(), 0);
  EXPECT_FALSE(a.Sharing().server.Started());
  EXPECT_FALSE(a.Sharing().client.Connected());
  other.Stop();
}

}  // namespace
}  // namespace playertest
