// The peer transport: framing, reliability through a lossy hook, the window's
// limits, hostile datagrams and its threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "platform/manual_clock.h"
#include "platform/net/udp.h"
#include "platform/system.h"
#include "player/sources/net/net_client.h"
#include "tests/player/sources/peer_support.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

using namespace qx::player;
using qx::net::Ipv4;
using qxtest::EventLog;
using qxtest::RawPeer;
using qxtest::SeenEvent;

namespace {

constexpr uint32_t kA = Ipv4(127, 0, 0, 2);
constexpr uint32_t kB = Ipv4(127, 0, 0, 3);
constexpr uint32_t kRaw = Ipv4(127, 0, 0, 9);
constexpr uint32_t kData = 300;
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadPass = true;
#else
constexpr bool kThreadPass = false;
#endif

std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 r(seed);
  for (auto& b : v) b = static_cast<uint8_t>(r());
  return v;
}

std::vector<SeenEvent> OfNumber(EventLog& log, int32_t number) {
  std::vector<SeenEvent> out;
  for (auto& e : log.Events()) {
    if (e.number == number) out.push_back(e);
  }
  return out;
}

uint16_t TypeWord(const uint8_t* d) {
  return qx::Le16(d + 22);
}

TEST(PeerTransport, FramesMessagesAsGoldenHeaders) {
  PacketHeader base;
  base.senderPlayer = 1;
  base.receiverPlayer = 2;
  base.messageNumber = 5;
  base.replyPort = 0x1234;
  struct Case {
    size_t length;
    size_t packets;
    const char* first;  // header of packet 0
    const char* last;   // header of the last packet
    size_t lastPayload;
  };
  // magic "2SKT", sender 1, receiver 2, number 5, sequence 0, port 0x1234,
  // type word, argument, reserved 0.
  const Case cases[] = {
      {0, 1, "32534b5401000000020000000500000000000000341200010700000000000000", nullptr, 0},
      {1, 1, "32534b5401000000020000000500000000000000341200810100000000000000", nullptr, 1},
      {16384, 1, "32534b5401000000020000000500000000000000341200810040000000000000", nullptr, 16384},
      {16385, 2, "32534b5401000000020000000500000000000000341200810140000000000000",
       "32534b5401000000020000000500000000000000341204800100020000000000", 1},
      {3 * 16384 + 7, 4, "32534b54010000000200000005000000000000003412008107c0000000000000",
       "32534b5401000000020000000500000000000000341204800300040000000000", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const auto payload = Pattern(c.length, 7);
    // Type 256 with argument 7 when there is no payload.
    const auto packets = FrameMessage(base, 256, c.length ? static_cast<uint32_t>(c.length) : 7,
                                      c.length ? payload.data() : nullptr, c.length, 0);
    ASSERT_EQ(packets.size(), c.packets);
    EXPECT_EQ(Hex(packets[0].data(), kHeaderBytes), c.first);
    if (c.last) {
      EXPECT_EQ(Hex(packets.back().data(), kHeaderBytes), c.last);
    }
    EXPECT_EQ(packets.back().size() - kHeaderBytes, c.lastPayload);
    std::vector<uint8_t> joined;
    for (const auto& p : packets) joined.insert(joined.end(), p.begin() + kHeaderBytes, p.end());
    EXPECT_EQ(joined, payload);
    PacketHeader back;
    ASSERT_TRUE(back.Read(packets[0].data(), packets[0].size()));
    EXPECT_EQ(back.replyPort, 0x1234);
    EXPECT_EQ(back.messageNumber, 5u);
  }
}

TEST(PeerTransport, SubstitutionTableOneIsAPermutationThatRoundTrips) {
  const auto& t = Substitution();
  int moved = 0;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(t.forward[0][i], i);
    EXPECT_EQ(t.inverse[1][t.forward[1][i]], i);
    moved += t.forward[1][i] != i;
  }
  EXPECT_GT(moved, 200);
  const auto payload = Pattern(20000, 3);
  const auto packets = FrameMessage(PacketHeader{}, 300, 0, payload.data(), payload.size(), 1);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ((TypeWord(packets[1].data()) >> 12) & 3, 1);
  EXPECT_NE(std::vector<uint8_t>(packets[0].begin() + kHeaderBytes, packets[0].end()),
            std::vector<uint8_t>(payload.begin(), payload.begin() + kChunkBytes));
  AssemblyRecord a;
  a.packetCount = 2;
  a.type = 300;
  a.totalLength = static_cast<uint32_t>(payload.size());
  a.chunks.resize(2);
  a.received.assign(2, false);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(a.PlaceChunk(i, packets[i].data() + kHeaderBytes, packets[i].size() - kHeaderBytes, 1), 1);
  }
  EXPECT_EQ(a.PlaceChunk(1, packets[1].data() + kHeaderBytes, packets[1].size() - kHeaderBytes, 1), 0);
  ASSERT_TRUE(a.Complete());
  EXPECT_EQ(a.Join(), payload);
}

TEST(PeerTransport, SequenceWrapsPastZero) {
  std::vector<uint32_t> sequences;
  std::mutex m;
  qx::net::DatagramHook hook;
  hook.SetRule([&](const uint8_t* d, size_t, uint32_t, uint16_t) {
    std::lock_guard<std::mutex> lock(m);
    sequences.push_back(qx::Le32(d + 16));
    return qx::net::HookAction::Pass;
  });
  EventLog log;
  CNetClient net;
  net.SetDatagramHook(&hook);
  net.SetNextSequence(0xFFFFFFFE);
  ASSERT_TRUE(qxtest::StartPeer(net, log, kA, "wrap", 1));
  RawPeer sink(kRaw);
  PeerDesc to;
  to.address = qx::net::kLoopback;
  to.port = sink.port();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(net.SendAndWait(0, to, kData, static_cast<uint32_t>(i), nullptr, false));
  net.Stop();
  std::lock_guard<std::mutex> lock(m);
  ASSERT_GE(sequences.size(), 3u);
  EXPECT_EQ(sequences[0], 0xFFFFFFFEu);
  EXPECT_EQ(sequences[1], 0xFFFFFFFFu);
  EXPECT_EQ(sequences[2], 1u);
}

// Two linked transports; the hooks of both are given.
struct Pair {
  qx::net::DatagramHook aHook{11};
  qx::net::DatagramHook bHook{12};
  EventLog aLog, bLog;
  CNetClient a, b;
  // Resends every 20 ms, and enough of them that a machine too busy to
  // answer within a few of them does not fail a send.
  bool Up(uint32_t resendMs = 20, uint32_t maxResends = 250) {
    a.SetDatagramHook(&aHook);
    b.SetDatagramHook(&bHook);
    return qxtest::StartPeer(a, aLog, kA, "alpha", 4, resendMs, maxResends) &&
           qxtest::StartPeer(b, bLog, kB, "beta", 4, resendMs, maxResends) && qxtest::Link(a, aLog, kA, b, bLog, kB);
  }
  ~Pair() {
    a.Stop();
    b.Stop();
  }
};

TEST(PeerTransport, LostAndDuplicatedDatagramsDeliverOnce) {
  // Which of whose datagrams the hook spoils first: a's data packet, b's
  // acknowledgement of it, or a's data packet sent twice.
  struct Case {
    const char* name;
    bool onSender;
    uint16_t type;
    qx::net::HookAction action;
    size_t duplicates;
  };
  const Case cases[] = {
      {"dropped transmission", true, kData, qx::net::HookAction::Drop, 0},
      {"dropped acknowledgement", false, MsgAck, qx::net::HookAction::Drop, 0},
      {"duplicated datagram", true, kData, qx::net::HookAction::Duplicate, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    ASSERT_TRUE(p.Up());
    std::atomic<int> spoiled{0};
    auto rule = [&](const uint8_t* d, size_t, uint32_t, uint16_t) {
      if ((TypeWord(d) & kTypeMask) == c.type && spoiled.fetch_add(1) == 0) return c.action;
      return qx::net::HookAction::Pass;
    };
    (c.onSender ? p.aHook : p.bHook).SetRule(rule);
    const auto payload = Pattern(1000, 5);
    EXPECT_TRUE(p.a.SendAndWait(1, qxtest::DescOf(p.b, kB, 2), kData, 1000, payload.data(), true));
    // A message without payload goes the same way and is the marker that
    // everything before it has been handled.
    EXPECT_TRUE(p.a.SendAndWait(1, qxtest::DescOf(p.b, kB, 2), kData + 1, 7, nullptr, true));
    ASSERT_TRUE(p.bLog.WaitForCount(kData + 1, 1));
    const auto got = OfNumber(p.bLog, kData);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, payload);
    EXPECT_EQ(got[0].key, 2);
    EXPECT_EQ(got[0].peer.player, 1u);
    EXPECT_EQ(OfNumber(p.bLog, kData + 1)[0].value, 7);
    // A busy machine can delay an acknowledgement past a resend: more
    // duplicates may come, each seen as one and none delivered.
    EXPECT_GE(p.bLog.Count(EventDuplicate), c.duplicates);
    EXPECT_GE(spoiled.load(), 1);
  }
}

// A raw peer admitted at a transport: it speaks by hand from 127.0.0.9.
struct RawPair {
  EventLog log;
  CNetClient net;
  RawPeer raw{kRaw};
  // Resends every 20 ms, three times, unless a case needs the transport to
  // wait for an answer that a busy machine may delay.
  bool Up(int32_t maxPeers = -1, uint32_t resendMs = 20) {
    net.SetMaxPeers(maxPeers);
    if (!qxtest::StartPeer(net, log, kB, "server", 4, resendMs, 3)) return false;
    raw.Send(raw.HelloDatagram(raw.Body("QXVPlayer", 0, 3)), kB, net.ReceivePort());
    return log.WaitForCount(EventPeerJoined, 1);
  }
  void Send(const std::vector<uint8_t>& d) { raw.Send(d, kB, net.ReceivePort()); }
  // A message without payload whose delivery shows that what came before
  // it has been handled.
  bool Probe(uint32_t value) {
    const size_t before = log.Count(400);
    Send(raw.Frame(1'000'000 + value, 400, value, {}).front());
    return log.WaitForCount(400, before + 1);
  }
};

TEST(PeerTransport, ReassemblesContinuationsFirstAndInterleavedMessages) {
  RawPair r;
  ASSERT_TRUE(r.Up());
  // Packets of message 20 arrive last first; messages 21 and 22 arrive
  // interleaved, and a packet of 21 is lost and comes again later with a
  // new sequence, as a window of 8 would send them.
  const auto m20 = Pattern(3 * 16384 + 5, 20);
  const auto m21 = Pattern(2 * 16384 + 9, 21);
  const auto m22 = Pattern(3 * 16384, 22);
  const auto p20 = r.raw.Frame(20, kData, 0, m20);
  const auto p21 = r.raw.Frame(21, kData, 0, m21);
  const auto p22 = r.raw.Frame(22, kData, 0, m22);
  for (int i = 3; i >= 0; --i) r.Send(p20[i]);
  r.Send(p21[0]);
  r.Send(p22[0]);
  r.Send(p22[1]);
  r.Send(p21[2]);
  r.Send(p22[2]);
  auto again = p21[1];
  qx::StoreLe32(again.data() + 16, 0x7777);
  r.Send(again);
  ASSERT_TRUE(r.Probe(1));
  const auto got = OfNumber(r.log, kData);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].payload, m20);
  EXPECT_EQ(got[0].value, static_cast<int32_t>(m20.size()));
  EXPECT_EQ(got[1].payload, m22);
  EXPECT_EQ(got[2].payload, m21);
  // The same message again within the memory of completed numbers (its
  // acknowledgement was lost) is not delivered twice.
  for (auto d : p21) {
    qx::StoreLe32(d.data() + 16, qx::Le32(d.data() + 16) + 0x10000);
    r.Send(d);
  }
  ASSERT_TRUE(r.Probe(2));
  EXPECT_EQ(OfNumber(r.log, kData).size(), 3u);
}

TEST(PeerTransport, HostileDatagramsAreDroppedWithinBoundedMemory) {
  RawPair r;
  ASSERT_TRUE(r.Up());
  RawPeer stranger(Ipv4(127, 0, 0, 10));
  auto header = [&](uint16_t typeWord, uint32_t argument, uint32_t number = 50) {
    PacketHeader h = r.raw.Header(0, 0, number);
    h.typeWord = typeWord;
    h.argument = argument;
    std::vector<uint8_t> d(kHeaderBytes);
    h.Write(d.data());
    return d;
  };
  auto withPayload = [&](std::vector<uint8_t> d, size_t n) {
    d.resize(kHeaderBytes + n, 0xAB);
    return d;
  };
  auto patch32 = [](std::vector<uint8_t> d, size_t at, uint32_t v) {
    qx::StoreLe32(d.data() + at, v);
    return d;
  };
  const uint16_t data0 = kData | kHasPayload;
  const uint16_t cont = MsgContinuation | kHasPayload;
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> datagrams;
    size_t badPackets;
    bool fromStranger = false;
  };
  const std::vector<Case> cases = {
      {"31 bytes", {std::vector<uint8_t>(31, 0)}, 0},
      {"wrong magic", {patch32(header(kData, 1), 0, 0x544B5333)}, 1},
      {"reserved not 0", {patch32(header(kData, 1), 28, 1)}, 1},
      {"table 2", {withPayload(header(data0 | 0x2000, 100), 100)}, 1},
      {"huge length", {withPayload(header(data0, 0xFFFFFFFF), 16384)}, 1},
      {"length over 64 MiB", {withPayload(header(data0, (64u << 20) + 1), 16384)}, 1},
      {"zero length", {withPayload(header(data0, 0), 10)}, 1},
      {"counts disagree",
       {withPayload(header(data0, 20000, 60), 16384), withPayload(header(cont, 3u << 16 | 1, 60), 16384)},
       1},
      {"index not below count", {withPayload(header(cont, 2u << 16 | 2, 61), 100)}, 1},
      {"count over the window", {withPayload(header(cont, 0xFFFFu << 16 | 1, 62), 16384)}, 1},
      {"short packet before the last", {withPayload(header(data0, 40000, 63), 100)}, 1},
      {"last packet longer than the rest",
       {withPayload(header(cont, 2u << 16 | 1, 64), 9000), withPayload(header(data0, 20000, 64), 16384)},
       1},
      {"over 16416 bytes", {withPayload(header(data0, 20000, 65), 16385)}, 1},
      {"continuation without payload", {header(MsgContinuation, 2u << 16 | 1, 66)}, 1},
      {"foreign stop", {header(MsgStop, 0)}, 0},
      {"unknown sender", {header(data0, 1)}, 0, true},
  };
  const uint64_t before = qx::ProcessPrivateBytes();
  uint32_t probe = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t bad = r.log.Count(EventBadPacket);
    const size_t unknown = r.log.Count(EventUnknownSender);
    for (const auto& d : c.datagrams) {
      if (c.fromStranger) {
        stranger.Send(d, kB, r.net.ReceivePort());
      } else {
        r.Send(d);
      }
    }
    ASSERT_TRUE(r.Probe(++probe));
    EXPECT_EQ(r.log.Count(EventBadPacket) - bad, c.badPackets);
    EXPECT_EQ(r.log.Count(EventUnknownSender) - unknown, c.fromStranger ? 1u : 0u);
  }
  EXPECT_TRUE(r.net.Running());
  EXPECT_EQ(OfNumber(r.log, kData).size(), 0u);
  // A hello that announces 0xFFFFFFFF further players enrols 16.
  const int peers = r.net.PeerCount();
  RawPeer many(Ipv4(127, 0, 0, 11));
  many.Send(many.HelloDatagram(many.Body("QXVPlayer", 0, 0xFFFFFFFF)), kB, r.net.ReceivePort());
  ASSERT_TRUE(r.log.WaitForCount(EventPeerJoined, 2));
  EXPECT_EQ(r.net.PeerCount(), peers + 16);
  // Nothing above was allowed to allocate by a claimed size.
  EXPECT_LT(qx::ProcessPrivateBytes(), before + (48u << 20));
}

// A peer that never answers: the transport gives a message up after its
// resends, on the manual clock.
TEST(PeerTransport, SilentPeerFailsAfterItsResendsAndStays) {
  qx::ManualClock clock;
  RawPair r;
  ASSERT_TRUE(r.Up());
  const PeerDesc silent = [&] {
    PeerDesc d;
    d.address = kRaw;
    d.port = r.raw.port();
    d.player = 0;
    return d;
  }();
  std::atomic<int> result{-1};
  std::thread caller([&] { result = r.net.SendAndWait(0, silent, kData, 9, nullptr, true) ? 1 : 0; });
  // The first transmission and three resends, each a resend time apart.
  ASSERT_FALSE(r.raw.Receive(qxtest::kHangMs).empty());
  for (int resend = 0; resend < 3; ++resend) {
    clock.Advance(19);
    EXPECT_EQ(result.load(), -1);
    clock.Advance(1);
    const auto d = r.raw.Receive(qxtest::kHangMs);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(TypeWord(d.data()) & kTypeMask, kData);
    EXPECT_NE(TypeWord(d.data()) & kAckWanted, 0);
  }
  clock.Advance(19);
  EXPECT_EQ(result.load(), -1);
  clock.Advance(1);
  caller.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(r.net.HasPeer(silent));

  // Messages that cannot fit the window fail at once, with the clock
  // standing still: one over 64 MiB, and one of 64 MiB behind a packet
  // that waits.
  std::thread waiting([&] { r.net.SendAndWait(0, silent, kData, 1, nullptr, true); });
  ASSERT_FALSE(r.raw.Receive(qxtest::kHangMs).empty());
  // (The first is refused before a byte of it is read. The thread pass
  // leaves out the copy of 64 MiB, which has nothing to do with threads.)
  std::vector<uint8_t> small(16);
  EXPECT_FALSE(r.net.SendAndWait(0, silent, kData, (64u << 20) + 1, small.data(), true));
  if (!kThreadPass) {
    std::vector<uint8_t> big(64u << 20);
    EXPECT_FALSE(r.net.SendAndWait(0, silent, kData, 64u << 20, big.data(), true));
  }
  // A bye from the silent peer ends the wait of the first.
  r.Send(r.raw.Frame(70, MsgBye, 0, {}).front());
  waiting.join();
  EXPECT_FALSE(r.net.HasPeer(silent));
  EXPECT_TRUE(r.log.WaitForCount(EventPeerLeft, 4));
}

// A peer that acknowledges a message and says goodbye right behind it (a
// receiver that has all it wanted): the message was delivered, and only
// what is still unacknowledged when the goodbye is taken fails. Then the
// peer says hello again before the next round.
TEST(PeerTransport, GoodbyeRightBehindTheLastAcknowledgementFailsNothing) {
  RawPair r;
  // The acknowledgement comes from this thread: a resend time of 3 s keeps
  // a slow scheduler from failing the message before it arrives (and from
  // leaving a resend behind for the next round to read).
  ASSERT_TRUE(r.Up(-1, 3'000));
  PeerDesc raw;
  raw.address = kRaw;
  raw.port = r.raw.port();
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> result{-1};
    std::thread caller([&] { result = r.net.SendAndWait(0, raw, kData, 9, nullptr, true) ? 1 : 0; });
    const auto d = r.raw.Receive(qxtest::kHangMs);
    PacketHeader h;
    const bool got = !d.empty() && h.Read(d.data(), d.size());
    if (got) {
      PacketHeader a = r.raw.Header(h.receiverPlayer, h.senderPlayer, 0);
      a.typeWord = MsgAck;
      a.argument = h.sequence;
      std::vector<uint8_t> ack(kHeaderBytes);
      a.Write(ack.data());
      r.Send(ack);
      r.Send(r.raw.Frame(70 + uint32_t(round), MsgBye, 0, {}).front());
    }
    caller.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(result.load(), 1);
    // The host's goodbye takes its four players.
    ASSERT_TRUE(r.log.WaitForCount(EventPeerLeft, 4 * size_t(round + 1)));
    EXPECT_FALSE(r.net.HasPeer(raw));
    r.Send(r.raw.HelloDatagram(r.raw.Body("QXVPlayer", 0, 3)));
    ASSERT_TRUE(r.log.WaitForCount(EventPeerJoined, size_t(round + 2)));
  }
}

// A goodbye and a hello at once: the peer that came back stays.
TEST(PeerTransport, HelloRightBehindAGoodbyeKeepsThePeer) {
  RawPair r;
  ASSERT_TRUE(r.Up());
  PeerDesc raw;
  raw.address = kRaw;
  raw.port = r.raw.port();
  r.Send(r.raw.Frame(70, MsgBye, 0, {}).front());
  r.Send(r.raw.HelloDatagram(r.raw.Body("QXVPlayer", 0, 3)));
  ASSERT_TRUE(r.log.WaitForCount(EventPeerLeft, 4));
  ASSERT_TRUE(r.log.WaitForCount(EventPeerJoined, 2));
  ASSERT_TRUE(r.Probe(1));
  EXPECT_TRUE(r.net.HasPeer(raw));
  EXPECT_TRUE(r.net.SendAndWait(0, raw, kData, 9, nullptr, false));
}

TEST(PeerTransport, SixteenMegabytesThroughLossDuplicationAndReordering) {
  if (!qxtest::HaveProgram("sha256sum")) QX_SKIP_WITHOUT_TOOL("sha256sum");
  qxtest::ScratchDir dir("peer_transfer");
  // The thread pass sends 2 MB: its tools are slow, its subject the same.
  const uint32_t size = kThreadPass ? 2u << 20 : 16u << 20;
  const std::string in = dir.File("in.bin");
  const std::string out = dir.File("out.bin");
  {
    const auto bytes = Pattern(size, 16);
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The receiver listens on a free port it prints; the sender then goes.
  const std::string tool = PEER_TOOL;
  const std::string portFile = dir.File("port");
  // (A receiver left waiting by a failed sender ends by itself.) Resends
  // come every 20 ms; a side that a busy machine holds up for a while is
  // waited for (250 tries) rather than given up on.
  const std::string recv = "timeout 300 " + tool + " recv 127.0.0.3 0 " + out + " " + std::to_string(size) +
                           " resend=20 tries=250 > " + portFile + " &";
  ASSERT_EQ(qxtest::RunCommand("(" + recv + ")"), 0);
  std::string port;
  ASSERT_TRUE(qxtest::WaitUntil([&] {
    std::ifstream f(portFile);
    std::string word;
    return static_cast<bool>(f >> word >> port);
  }));
  std::string report;
  ASSERT_EQ(qxtest::RunCommand(tool + " send 127.0.0.2 127.0.0.3 " + port + " " + in +
                                   " loss=0.05 dup=0.02 reorder=0.02 seed=7 resend=20 tries=250",
                               &report),
            0);
  EXPECT_NE(report.find("window "), std::string::npos);
  // The receiver exits once it has everything.
  ASSERT_TRUE(qxtest::WaitUntil([&] {
    std::string sums;
    qxtest::RunCommand("sha256sum " + in + " " + out + " 2>/dev/null | cut -d' ' -f1 | uniq | wc -l", &sums);
    return sums == "1\n";
  }));
}

// Callers wait while acknowledgements, resends and byes come and the
// transport stops; then it starts again on the same port.
TEST(PeerTransport, CallersWaitThroughResendsByesAndStop) {
  Pair p;
  ASSERT_TRUE(p.Up(20, 3));
  p.aHook.SetRates(0.1, 0.05, 0.05);
  std::atomic<int> done{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      const auto payload = Pattern(20000 + t, static_cast<uint32_t>(t));
      for (int i = 0; i < 20; ++i) {
        p.a.SendAndWait(static_cast<uint32_t>(t), qxtest::DescOf(p.b, kB, static_cast<uint32_t>(t)), kData,
                        static_cast<uint32_t>(payload.size()), payload.data(), true);
      }
      done.fetch_add(1);
    });
  }
  ASSERT_TRUE(p.bLog.WaitForCount(kData, 4));
  // b leaves while the callers still send: their waits end.
  p.b.Stop();
  for (auto& c : callers) c.join();
  EXPECT_EQ(done.load(), 4);
  EXPECT_TRUE(p.aLog.WaitFor([](const std::vector<SeenEvent>& ev) {
    for (const auto& e : ev) {
      if (e.number == EventPeerLeft) return true;
    }
    return false;
  }));
  // Stop with callers waiting on a silent peer.
  RawPeer silent(kRaw);
  silent.Send(silent.HelloDatagram(silent.Body("QXVPlayer", 0, 0)), kA, p.a.ReceivePort());
  PeerDesc s;
  s.address = kRaw;
  s.port = silent.port();
  ASSERT_TRUE(qxtest::WaitUntil([&] { return p.a.HasPeer(s); }));
  std::thread stuck([&] { EXPECT_FALSE(p.a.SendAndWait(0, s, kData, 1, nullptr, true)); });
  ASSERT_FALSE(silent.Receive(qxtest::kHangMs).empty());
  const uint16_t port = p.a.ReceivePort();
  p.a.Stop();
  stuck.join();
  EXPECT_TRUE(p.aLog.WaitForCount(EventStopped, 1));
  // The same port again.
  p.a.AddLocalPlayers("alpha", "", "QXVPlayer", 4);
  ASSERT_EQ(p.a.Start(port, p.aLog.queue(), 20, 3), 1);
  EXPECT_EQ(p.a.ReceivePort(), port);
  EXPECT_EQ(p.a.PeerCount(), 0);
}

}  // namespace
