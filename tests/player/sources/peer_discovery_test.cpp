// Finding peers by hello and answer, admitting them by community and limit,
// listing them and losing them by bye.
#include <gtest/gtest.h>
#include <net/if.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/net/udp.h"
#include "player/sources/net/net_client.h"
#include "tests/player/sources/peer_support.h"
#include "tests/support/hang_bound.h"

using namespace qx::player;
using qx::net::Ipv4;
using qxtest::EventLog;
using qxtest::RawPeer;
using qxtest::SeenEvent;

namespace {

constexpr uint32_t kClientIp = Ipv4(127, 0, 0, 4);
constexpr uint32_t kServerIp = Ipv4(127, 0, 0, 5);
constexpr uint32_t kHandIp = Ipv4(127, 0, 0, 9);

// The peers of a transport, newest first.
std::vector<PeerDesc> PeersOf(CNetClient& net) {
  std::vector<PeerDesc> out(CNetClient::kMaxPeerDescs);
  const int n = net.GetPeers(out.data());
  out.resize(std::min(n, CNetClient::kMaxPeerDescs));
  return out;
}

// The broadcast address is set for a test and put back after it.
struct BroadcastTo {
  explicit BroadcastTo(uint32_t a) { qx::net::SetBroadcastAddress(a); }
  ~BroadcastTo() { qx::net::SetBroadcastAddress(0); }
};

TEST(PeerDiscovery, FourPlayersJoinByHelloAndLeaveWithPlayerZero) {
  EventLog serverLog, clientLog;
  CNetClient server, client;
  ASSERT_TRUE(qxtest::StartPeer(server, serverLog, kServerIp, "library", 4, 20, 3, "QXVPlayer", "B"));
  CPlayerHuman start;
  start.community = "QXVPlayer";
  start.addresses.push_back({"127.0.0.5", server.ReceivePort(), ""});
  client.SetStartDescription(start);
  ASSERT_TRUE(qxtest::StartPeer(client, clientLog, kClientIp, "QXVPlayer", 4));
  ASSERT_TRUE(serverLog.WaitForCount(EventPeerJoined, 1));
  auto peers = PeersOf(server);
  ASSERT_EQ(peers.size(), 4u);
  std::vector<uint32_t> players;
  for (const auto& p : peers) {
    EXPECT_EQ(p.address, kClientIp);
    EXPECT_EQ(p.port, client.ReceivePort());
    EXPECT_EQ(p.name, "QXVPlayer");
    EXPECT_EQ(p.community, "QXVPlayer");
    players.push_back(p.player);
  }
  std::sort(players.begin(), players.end());
  EXPECT_EQ(players, (std::vector<uint32_t>{0, 1, 2, 3}));
  const SeenEvent joined = serverLog.Events().back();
  EXPECT_EQ(joined.number, EventPeerJoined);
  EXPECT_EQ(joined.peer.player, 0u);

  // The server answers; the client then holds the server's four players,
  // the first of them told by event 129.
  const auto answer = server.MakeHelloBody(joined.peer.community).Bytes();
  PeerDesc to = joined.peer;
  ASSERT_TRUE(server.SendAndWait(0, to, MsgHelloAnswer, static_cast<uint32_t>(answer.size()), answer.data(), true));
  ASSERT_TRUE(clientLog.WaitForCount(EventPeerAnswered, 1));
  EXPECT_EQ(client.PeerCount(), 4);
  for (const auto& p : PeersOf(client)) EXPECT_EQ(p.secondName, "B");

  // A repeated hello is only announced again.
  const auto hello = client.MakeHelloBody("QXVPlayer").Bytes();
  ASSERT_TRUE(client.SendAndWait(0, qxtest::DescOf(server, kServerIp), MsgHello, static_cast<uint32_t>(hello.size()),
                                 hello.data(), false));
  ASSERT_TRUE(serverLog.WaitForCount(EventPeerJoined, 2));
  EXPECT_EQ(server.PeerCount(), 4);

  // The client's goodbye from player 0 takes all four away.
  client.SayGoodbye();
  ASSERT_TRUE(serverLog.WaitForCount(EventPeerLeft, 4));
  EXPECT_EQ(server.PeerCount(), 0);
  for (const auto& e : serverLog.Events()) {
    if (e.number == EventPeerLeft) {
      EXPECT_EQ(e.leftName, "QXVPlayer");
    }
  }
  client.Stop();
  server.Stop();
}

TEST(PeerDiscovery, CommunityMustMatchByteForByte) {
  EventLog log;
  CNetClient net;
  ASSERT_TRUE(qxtest::StartPeer(net, log, kServerIp, "library", 4, 20, 3, "QXVPlayer"));
  RawPeer hand(kHandIp);
  // One byte off, then the right community: the second is the first heard.
  hand.Send(hand.HelloDatagram(hand.Body("QXVPlayes", 0, 0)), kServerIp, net.ReceivePort());
  hand.Send(hand.HelloDatagram(hand.Body("QXVPlayer", 7, 0)), kServerIp, net.ReceivePort());
  ASSERT_TRUE(log.WaitForCount(EventPeerJoined, 1));
  const auto peers = PeersOf(net);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].player, 7u);
  for (const auto& e : log.Events()) {
    EXPECT_TRUE(e.number == EventStarted || e.number == EventPeerJoined) << e.number;
  }
  net.Stop();
}

TEST(PeerDiscovery, AdmissionLimitAdmitsAtOneBelowAndRefusesAtIt) {
  EventLog log;
  CNetClient net;
  net.SetMaxPeers(200);
  ASSERT_TRUE(qxtest::StartPeer(net, log, kServerIp, "", 1));
  RawPeer hand(kHandIp);
  for (uint32_t i = 0; i < 199; ++i) {
    hand.Send(hand.HelloDatagram(hand.Body("QXVPlayer", 100 + i, 0), MsgHelloAnswer), kServerIp, net.ReceivePort());
    // In batches that the socket's buffer holds, however slow the reader.
    if (i % 32 == 31) {
      ASSERT_TRUE(log.WaitForCount(EventPeerAnswered, i + 1));
    }
  }
  ASSERT_TRUE(log.WaitForCount(EventPeerAnswered, 199));
  EXPECT_EQ(net.PeerCount(), 199);
  // At 199 an answer is admitted with all of its players.
  hand.Send(hand.HelloDatagram(hand.Body("QXVPlayer", 1000, 3), MsgHelloAnswer), kServerIp, net.ReceivePort());
  ASSERT_TRUE(log.WaitForCount(EventPeerAnswered, 200));
  EXPECT_EQ(net.PeerCount(), 203);
  // At 200 and more: refused, with the body and the sender's address.
  auto body = hand.Body("QXVPlayer", 2000, 0);
  body.address = Ipv4(10, 9, 8, 7);
  hand.Send(hand.HelloDatagram(body, MsgHelloAnswer), kServerIp, net.ReceivePort());
  ASSERT_TRUE(log.WaitForCount(EventRefused, 1));
  EXPECT_EQ(net.PeerCount(), 203);
  SeenEvent refused;
  for (const auto& e : log.Events()) {
    if (e.number == EventRefused) refused = e;
  }
  EXPECT_EQ(refused.value, 208);
  HelloBody back;
  ASSERT_TRUE(back.Read(refused.payload.data(), refused.payload.size()));
  EXPECT_EQ(back.address, kHandIp);
  EXPECT_EQ(back.firstPlayer, 2000u);
  net.Stop();
}

TEST(PeerDiscovery, GetPeersWritesAtMost256NewestFirst) {
  EventLog log;
  CNetClient net;
  ASSERT_TRUE(qxtest::StartPeer(net, log, kServerIp, "library", 4));
  RawPeer hand(kHandIp);
  for (uint32_t i = 0; i < 300; ++i) {
    hand.Send(hand.HelloDatagram(hand.Body("QXVPlayer", i, 0)), kServerIp, net.ReceivePort());
    if (i % 32 == 31) {
      ASSERT_TRUE(log.WaitForCount(EventPeerJoined, i + 1));
    }
  }
  ASSERT_TRUE(log.WaitForCount(EventPeerJoined, 300));
  std::vector<PeerDesc> out(CNetClient::kMaxPeerDescs + 1);
  out.back().player = 0xDEADu;
  EXPECT_EQ(net.GetPeers(out.data()), 300);
  EXPECT_EQ(out.back().player, 0xDEADu);
  EXPECT_EQ(out[0].player, 299u);
  EXPECT_EQ(out[0].joinNumber, 300u);
  EXPECT_EQ(out[255].player, 44u);
  net.Stop();
}

TEST(PeerDiscovery, HelloRecordsTheSourceAddressAndAPathSafeName) {
  EventLog log;
  CNetClient net;
  ASSERT_TRUE(qxtest::StartPeer(net, log, kServerIp, "library", 4));
  RawPeer hand(kHandIp);
  // The body names a third host and a name full of path characters.
  auto body = hand.Body("QXVPlayer", 0, 1, "a<b>c:d\\e/f\x01g");
  body.address = Ipv4(127, 0, 0, 77);
  hand.Send(hand.HelloDatagram(body), kServerIp, net.ReceivePort());
  ASSERT_TRUE(log.WaitForCount(EventPeerJoined, 1));
  const auto peers = PeersOf(net);
  ASSERT_EQ(peers.size(), 2u);
  for (const auto& p : peers) {
    EXPECT_EQ(p.address, kHandIp);
    EXPECT_EQ(p.name, "a_b_c_d_e_f_g");
  }
  // A name in CP932 is read as such.
  RawPeer legacy(Ipv4(127, 0, 0, 12));
  legacy.Send(legacy.HelloDatagram(legacy.Body("QXVPlayer", 0, 0, "\x93\xae\x89\xe6")), kServerIp, net.ReceivePort());
  ASSERT_TRUE(log.WaitForCount(EventPeerJoined, 2));
  EXPECT_EQ(PeersOf(net).at(0).name, "\u52d5\u753b");
  net.Stop();
}

TEST(PeerDiscovery, JapaneseNamesAreCutOnACharacterBoundary) {
  EventLog serverLog, clientLog;
  CNetClient server, client;
  ASSERT_TRUE(qxtest::StartPeer(server, serverLog, kServerIp, "library", 4));
  // Seventeen characters of three bytes: the 32-byte name field keeps ten.
  const std::string name =
      "\u52d5\u753b\u30e9\u30a4\u30d6\u30e9\u30ea\u30b5\u30fc\u30d0\u30fc"
      "\u5171\u6709\u30d5\u30a9\u30eb\u30c0";
  CPlayerHuman start;
  start.community = "QXVPlayer";
  start.addresses.push_back({"127.0.0.5", server.ReceivePort(), ""});
  client.SetStartDescription(start);
  ASSERT_TRUE(qxtest::StartPeer(client, clientLog, kClientIp, name, 1));
  ASSERT_TRUE(serverLog.WaitForCount(EventPeerJoined, 1));
  EXPECT_EQ(PeersOf(server).at(0).name, name.substr(0, 30));
  server.RemovePeer(PeersOf(server).at(0), true);
  client.Stop();
  server.Stop();
}

// Broadcast hellos on the loopback: a transport hears its own and ignores
// it; another on the broadcast's port takes it.
TEST(PeerDiscovery, BroadcastHelloFindsOthersAndNotItself) {
  BroadcastTo loopback(Ipv4(127, 255, 255, 255));
  EventLog listenerLog, searchLog;
  CNetClient listener, search;
  ASSERT_TRUE(qxtest::StartPeer(listener, listenerLog, 0, "library", 4, 20, 3, "QXVPlayer", "B"));
  // The search binds its receive port first, so that its hellos can also
  // go to itself: start with no hellos, then greet both ports.
  ASSERT_TRUE(qxtest::StartPeer(search, searchLog, 0, "", 1, 500, 2));
  const auto hello = search.MakeHelloBody("QXVPlayer").Bytes();
  for (uint16_t port : {search.ReceivePort(), listener.ReceivePort()}) {
    PeerDesc to;
    to.address = qx::net::kLimitedBroadcast;
    to.port = port;
    ASSERT_TRUE(search.SendAndWait(0, to, MsgHello, static_cast<uint32_t>(hello.size()), hello.data(), false));
  }
  ASSERT_TRUE(listenerLog.WaitForCount(EventPeerJoined, 1));
  // A hello from elsewhere after the search's own: when it is heard, the
  // own one has been handled.
  RawPeer hand(kHandIp);
  hand.Send(hand.HelloDatagram(hand.Body("QXVPlayer", 0, 0)), qx::net::kLoopback, search.ReceivePort());
  ASSERT_TRUE(searchLog.WaitForCount(EventPeerJoined, 1));
  const auto peers = PeersOf(search);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].address, kHandIp);
  EXPECT_EQ(listener.PeerCount(), 1);
  search.RemovePeer(peers[0], true);
  search.Stop();
  listener.Stop();
}

// Only where the loopback is the one interface (inside `unshare -rn`, so
// that nothing leaves the host):
// a hello to 255.255.255.255 reaches a transport on this host.
TEST(PeerDiscovery, LimitedBroadcastInsideANetworkNamespace) {
  // The interfaces of this network namespace (sysfs may show the host's).
  int interfaces = 0;
  bool onlyLoopback = true;
  if (struct if_nameindex* list = if_nameindex()) {
    for (struct if_nameindex* i = list; i->if_index != 0; ++i) {
      ++interfaces;
      onlyLoopback = onlyLoopback && std::string(i->if_name) == "lo";
    }
    if_freenameindex(list);
  }
  if (interfaces != 1 || !onlyLoopback) {
    // The ctest test PeerDiscoveryInANetworkNamespace starts it in one.
    if (std::getenv("QX_NETWORK_NAMESPACE")) FAIL() << "not in a network namespace of the loopback alone";
    GTEST_SKIP() << "runs only with the loopback as the one interface (unshare -rn)";
  }
  EventLog listenerLog, searchLog;
  CNetClient listener, search;
  ASSERT_TRUE(qxtest::StartPeer(listener, listenerLog, 0, "library", 4, 20, 3, "QXVPlayer", "B"));
  CPlayerHuman start;
  start.community = "QXVPlayer";
  start.addresses.push_back({"255.255.255.255", listener.ReceivePort(), ""});
  search.SetStartDescription(start);
  search.SetMaxPeers(200);
  ASSERT_TRUE(qxtest::StartPeer(search, searchLog, 0, "", 1, 500, 2));
  ASSERT_TRUE(listenerLog.WaitForCount(EventPeerJoined, 1));
  EXPECT_EQ(PeersOf(listener).at(0).player, 0u);
  search.Stop();
  listener.Stop();
}

}  // namespace
