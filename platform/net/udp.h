// UDP datagrams over POSIX sockets: the only place of the suite that opens a
// socket. A bound socket with large kernel buffers, the host's own IPv4
// addresses, name lookup, the broadcast address, and a seeded hook through
// which tests lose, duplicate and reorder the datagrams a socket sends.
//
// Addresses are IPv4 in network byte order (the bytes of a socket address
// read as a u32); ports are in host order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace qx::net {

// The address a.b.c.d in network byte order.
constexpr uint32_t Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
         static_cast<uint32_t>(d) << 24;
}
inline constexpr uint32_t kLoopback = Ipv4(127, 0, 0, 1);
inline constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;

// Dotted text of an address ("127.0.0.1").
std::string Ipv4Text(uint32_t address);

// What the hook does with one datagram.
enum class HookAction {
  Pass,       // sent as it is
  Drop,       // never sent
  Duplicate,  // sent twice
  Hold,       // held back and sent after the next datagram (a reordering)
};

// Decides the fate of the datagrams a socket sends. A rule, when set, is
// asked first; where it passes, the seeded rates decide. Thread-safe.
class DatagramHook {
 public:
  using Rule = std::function<HookAction(const uint8_t* data, size_t len, uint32_t address, uint16_t port)>;

  explicit DatagramHook(uint64_t seed = 1);
  void SetRates(double drop, double duplicate, double hold);
  void SetRule(Rule rule);

  // Sends data through send (which sends one datagram and says whether it
  // went out), applying the hook. Returns what the first send returned
  // (true for a dropped or held datagram: to the sender it went out).
  bool Apply(const uint8_t* data, size_t len, uint32_t address, uint16_t port,
             const std::function<bool(const uint8_t*, size_t, uint32_t, uint16_t)>& send);

  // Counts of what the hook did, for the tests' reports.
  uint64_t Dropped() const;
  uint64_t Duplicated() const;
  uint64_t Held() const;

 private:
  struct HeldDatagram {
    std::vector<uint8_t> bytes;
    uint32_t address = 0;
    uint16_t port = 0;
  };
  mutable std::mutex m_;
  std::mt19937_64 random_;
  double drop_ = 0, duplicate_ = 0, hold_ = 0;
  Rule rule_;
  bool holding_ = false;
  HeldDatagram held_;
  uint64_t dropped_ = 0, duplicated_ = 0, heldCount_ = 0;
};

class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Makes a close-on-exec UDP socket with send and receive buffers of
  // bufferBytes, bound to address (0: any) at port (0: any free port), and
  // reads back the port it got. False when a step fails (nothing stays open).
  bool Open(uint32_t address, uint16_t port, int bufferBytes);
  bool IsOpen() const { return fd_ >= 0; }
  uint32_t BoundAddress() const { return address_; }
  uint16_t Port() const { return port_; }

  // Sends one datagram. To the limited broadcast address or the broadcast
  // address (BroadcastAddress) SO_BROADCAST is switched on for this one
  // datagram and off again; a failure to switch it on fails the send. The
  // hook, when set, decides first. True when the whole datagram went out.
  bool SendTo(const uint8_t* data, size_t len, uint32_t address, uint16_t port);
  // The same, past the hook (the transport's own stop packet).
  bool SendDirect(const uint8_t* data, size_t len, uint32_t address, uint16_t port);

  // Receives one datagram into buf (capacity cap) and returns its full
  // length, which exceeds cap when the datagram was longer than the buffer
  // (its tail is lost); -1 when the receive failed or the socket was shut
  // down.
  long Receive(uint8_t* buf, size_t cap, uint32_t* fromAddress, uint16_t* fromPort);
  // Wakes a receive that blocks on the socket now or later.
  void Shutdown();
  void Close();

  // The hook that every SendTo goes through (null: none). Set before the
  // socket is used by other threads.
  void SetHook(DatagramHook* hook) { hook_ = hook; }

 private:
  int fd_ = -1;
  uint32_t address_ = 0;
  uint16_t port_ = 0;
  DatagramHook* hook_ = nullptr;
  std::mutex broadcastMutex_;  // SO_BROADCAST on, send, off as one step
};

// The host's own IPv4 addresses (at most 33), from the interface list.
std::vector<uint32_t> HostAddresses();

// One network interface of the host, as the interface list gives it.
struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<uint8_t> hardware;  // the link-layer address (6 bytes on Ethernet)
  std::vector<uint32_t> ipv4;     // its IPv4 addresses
};
// The host's interfaces in the order the interface list names them first.
std::vector<NetInterface> ListInterfaces();

// A dotted IPv4 address, else the first IPv4 address of a host name lookup;
// false when neither yields one. "255.255.255.255" is the limited broadcast.
bool ResolveIpv4(const std::string& text, uint32_t* address);

// Where broadcasts go: 255.255.255.255 unless a test has set another (such
// as 127.255.255.255 on the loopback). SetBroadcastAddress(0) restores it.
uint32_t BroadcastAddress();
void SetBroadcastAddress(uint32_t address);

}  // namespace qx::net
