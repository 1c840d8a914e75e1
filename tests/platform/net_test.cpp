// UDP sockets: the whole length of a datagram too long for the buffer, a
// shutdown that wakes a blocked receive, SO_BROADCAST for one datagram, the
// seeded hook, name lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/net/udp.h"
#include "tests/support/hang_bound.h"

using namespace qx::net;

namespace {

// An address of the loopback network, so no datagram leaves the machine.
constexpr uint32_t kHere = Ipv4(127, 0, 0, 6);

TEST(UdpSocket, ReceiveTellsTheWholeLengthOfALongDatagram) {
  UdpSocket a, b;
  ASSERT_TRUE(a.Open(kHere, 0, 0x80000));
  ASSERT_TRUE(b.Open(kHere, 0, 0x80000));
  EXPECT_NE(a.Port(), 0);
  EXPECT_EQ(a.BoundAddress(), kHere);
  std::vector<uint8_t> big(20000, 7);
  ASSERT_TRUE(a.SendTo(big.data(), big.size(), kHere, b.Port()));
  // The buffer is 3584 bytes shorter than the datagram. Receive must still return 20000, not the
  // 16416 that fit, so that a caller can tell the datagram was cut.
  std::vector<uint8_t> buf(16416);
  uint32_t from = 0;
  uint16_t fromPort = 0;
  EXPECT_EQ(b.Receive(buf.data(), buf.size(), &from, &fromPort), 20000);
  EXPECT_EQ(from, kHere);
  EXPECT_EQ(fromPort, a.Port());
}

TEST(UdpSocket, ShutdownWakesABlockedReceive) {
  UdpSocket s;
  ASSERT_TRUE(s.Open(kHere, 0, 0x80000));
  std::atomic<long> got{0};
  std::thread reader([&] {
    uint8_t buf[64];
    uint32_t from = 0;
    uint16_t port = 0;
    got = s.Receive(buf, sizeof buf, &from, &port);
  });
  // Nothing waits for the reader to block first, so Shutdown may come before or during its
  // Receive; both orders must end in -1. As got starts at 0, the -1 can only come from Receive.
  s.Shutdown();
  reader.join();
  EXPECT_EQ(got.load(), -1);
}

TEST(UdpSocket, BroadcastGoesToTheSetAddress) {
  // A datagram to the limited broadcast address now goes to the loopback network's broadcast
  // address. The setting outlives the sockets, so the test puts it back with 0 at its end.
  SetBroadcastAddress(Ipv4(127, 255, 255, 255));
  UdpSocket any, sender;
  ASSERT_TRUE(any.Open(0, 0, 0x80000));
  ASSERT_TRUE(sender.Open(kHere, 0, 0x80000));
  const uint8_t hi[2] = {'h', 'i'};
  EXPECT_TRUE(sender.SendTo(hi, sizeof hi, kLimitedBroadcast, any.Port()));
  uint8_t buf[8];
  uint32_t from = 0;
  uint16_t port = 0;
  EXPECT_EQ(any.Receive(buf, sizeof buf, &from, &port), 2);
  EXPECT_EQ(from, kHere);
  SetBroadcastAddress(0);
  EXPECT_EQ(BroadcastAddress(), kLimitedBroadcast);
}

TEST(UdpSocket, HookDecidesAlikeForTheSameSeedAndReorders) {
  auto run = [](uint64_t seed) {
    DatagramHook hook(seed);
    hook.SetRates(0.2, 0.1, 0.1);
    std::vector<int> sent;
    for (int i = 0; i < 200; ++i) {
      // Each datagram carries its own index, which fits a byte up to 199, so the list of sent
      // bytes shows losses, repeats and order.
      const auto b = static_cast<uint8_t>(i);
      hook.Apply(&b, 1, 0, 0, [&](const uint8_t* d, size_t, uint32_t, uint16_t) {
        sent.push_back(d[0]);
        return true;
      });
    }
    return sent;
  };
  const auto one = run(3);
  EXPECT_EQ(one, run(3));
  EXPECT_NE(one, run(4));
  EXPECT_LT(one.size(), 200u + 40u);
  bool reordered = false;
  // Only a smaller value after a larger one counts as reordering; a repeated datagram gives equal
  // neighbours and does not.
  for (size_t i = 1; i < one.size(); ++i) reordered = reordered || one[i] < one[i - 1];
  EXPECT_TRUE(reordered);
  // A rule goes first.
  DatagramHook ruled;
  // A held datagram goes out after the next one that passes: 1 is held, 2 is sent and releases 1,
  // then 3 follows, giving 2, 1, 3.
  ruled.SetRule(
      [](const uint8_t* d, size_t, uint32_t, uint16_t) { return d[0] == 1 ? HookAction::Hold : HookAction::Pass; });
  std::vector<int> order;
  for (uint8_t b : {1, 2, 3}) {
    ruled.Apply(&b, 1, 0, 0, [&](const uint8_t* d, size_t, uint32_t, uint16_t) {
      order.push_back(d[0]);
      return true;
    });
  }
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
}

TEST(UdpSocket, NamesResolveToIpv4) {
  uint32_t a = 0;
  EXPECT_TRUE(ResolveIpv4("127.0.0.1", &a));
  EXPECT_EQ(a, kLoopback);
  EXPECT_TRUE(ResolveIpv4("255.255.255.255", &a));
  EXPECT_EQ(a, kLimitedBroadcast);
  EXPECT_TRUE(ResolveIpv4("localhost", &a));
  // The first octet sits in the lowest byte. Only that is compared, since localhost may map to any
  // 127.x.x.x address.
  EXPECT_EQ(a & 0xFF, 127u);
  EXPECT_FALSE(ResolveIpv4("", &a));
  EXPECT_EQ(Ipv4Text(Ipv4(192, 168, 0, 1)), "192.168.0.1");
  EXPECT_LE(HostAddresses().size(), 33u);
}

}  // namespace
