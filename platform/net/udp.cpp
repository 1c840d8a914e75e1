/*
 * Sends and receives IPv4 datagrams through one bound socket, and looks up host names, interfaces
 * and the broadcast address. SendTo hands a datagram to the hook when one is set, and the hook
 * calls back into SendDirect for whatever is to go out; without a hook SendDirect runs at once.
 * Open has to succeed first, since sends and receives fail while fd_ is negative. Shutdown wakes a
 * blocked Receive, so it belongs before Close.
 */
#include "platform/net/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace qx::net {

namespace {

// Zero means no override; BroadcastAddress then falls back to the limited broadcast.
std::atomic<uint32_t> g_broadcast{0};

// The address is already in network byte order and is copied as it is; the port alone needs
// converting.
sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return sa;
}

}  // namespace

std::string Ipv4Text(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// ---- hook -------------------------------------------------------------------------

DatagramHook::DatagramHook(uint64_t seed) : random_(seed) {}

// The rates share one draw in Apply, so a sum above 1 squeezes the later ones: with 0.7, 0.4 and
// 0.1, duplicates get 0.3 and holds nothing.
void DatagramHook::SetRates(double drop, double duplicate, double hold) {
  std::lock_guard<std::mutex> lock(m_);
  drop_ = drop;
  duplicate_ = duplicate;
  hold_ = hold;
}

void DatagramHook::SetRule(Rule rule) {
  std::lock_guard<std::mutex> lock(m_);
  rule_ = std::move(rule);
}

// The lock is not recursive and covers both callbacks, so neither the rule nor send may call back
// into this hook.
bool DatagramHook::Apply(const uint8_t* data, size_t len, uint32_t address, uint16_t port,
                         const std::function<bool(const uint8_t*, size_t, uint32_t, uint16_t)>& send) {
  // The decision and the sends happen under the lock, so that a held
  // datagram goes out right after the one that released it, from any thread.
  std::lock_guard<std::mutex> lock(m_);
  HookAction action = rule_ ? rule_(data, len, address, port) : HookAction::Pass;
  if (action == HookAction::Pass) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // One draw picks among adjacent ranges: with rates 0.1, 0.2 and 0.1, a draw of 0.25 is past
    // the drops (below 0.1) but below 0.3, so the datagram is duplicated.
    const double x = u(random_);
    if (x < drop_) {
      action = HookAction::Drop;
    } else if (x < drop_ + duplicate_) {
      action = HookAction::Duplicate;
    } else if (x < drop_ + duplicate_ + hold_) {
      action = HookAction::Hold;
    }
  }
  // There is one slot for a held datagram. If A is held and B is to be held too, B is sent instead
  // and releases A, giving the order B, A.
  if (action == HookAction::Hold && holding_) action = HookAction::Pass;
  bool sent = true;
  switch (action) {
    // Returning here leaves a held datagram waiting, because a dropped one does not count as the
    // next one sent.
    case HookAction::Drop: ++dropped_; return true;
    case HookAction::Hold:
      ++heldCount_;
      // The bytes are copied because the caller's buffer need not outlive this call.
      held_.bytes.assign(data, data + len);
      held_.address = address;
      held_.port = port;
      holding_ = true;
      return true;
    case HookAction::Duplicate:
      ++duplicated_;
      sent = send(data, len, address, port);
      send(data, len, address, port);
      break;
    case HookAction::Pass: sent = send(data, len, address, port); break;
  }
  // The held datagram goes out through the current call's send, and its result is ignored: its own
  // sender was already told true.
  if (holding_) {
    holding_ = false;
    send(held_.bytes.data(), held_.bytes.size(), held_.address, held_.port);
  }
  return sent;
}

uint64_t DatagramHook::Dropped() const {
  std::lock_guard<std::mutex> lock(m_);
  return dropped_;
}
uint64_t DatagramHook::Duplicated() const {
  std::lock_guard<std::mutex> lock(m_);
  return duplicated_;
}
uint64_t DatagramHook::Held() const {
  std::lock_guard<std::mutex> lock(m_);
  return heldCount_;
}

// ---- socket -----------------------------------------------------------------------

UdpSocket::~UdpSocket() {
  Close();
}

bool UdpSocket::Open(uint32_t address, uint16_t port, int bufferBytes) {
  Close();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The results are not checked: the kernel limits buffer sizes itself, and a socket with smaller
  // buffers still opens.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
  sockaddr_in sa = MakeAddress(address, port);
  // getsockname overwrites sa, so a request for port 0 ends with the port the kernel chose.
  socklen_t saLen = sizeof sa;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &saLen) != 0) {
    ::close(fd);
    return false;
  }
  // The members are set after the last step that can fail, so a failed Open leaves the object
  // closed.
  fd_ = fd;
  address_ = sa.sin_addr.s_addr;
  port_ = ntohs(sa.sin_port);
  return true;
}

bool UdpSocket::SendDirect(const uint8_t* data, size_t len, uint32_t address, uint16_t port) {
  if (fd_ < 0) return false;
  if (address == kLimitedBroadcast) address = BroadcastAddress();
  const sockaddr_in sa = MakeAddress(address, port);
  const bool broadcast = address == kLimitedBroadcast || address == BroadcastAddress();
  // The lock is taken for broadcasts alone, so other sends do not wait for it; the early return
  // below releases it too.
  std::unique_lock<std::mutex> lock(broadcastMutex_, std::defer_lock);
  if (broadcast) {
    lock.lock();
    const int on = 1;
    if (setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return false;
  }
  ssize_t n;
  do {
    n = sendto(fd_, data, len, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (n < 0 && errno == EINTR);
  if (broadcast) {
    const int off = 0;
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &off, sizeof off);
  }
  // An empty datagram counts as sent, since 0 equals its length; an error gives -1 and so false.
  return n == static_cast<ssize_t>(len);
}

bool UdpSocket::SendTo(const uint8_t* data, size_t len, uint32_t address, uint16_t port) {
  if (!hook_) return SendDirect(data, len, address, port);
  return hook_->Apply(data, len, address, port,
                      [this](const uint8_t* d, size_t l, uint32_t a, uint16_t p) { return SendDirect(d, l, a, p); });
}

long UdpSocket::Receive(uint8_t* buf, size_t cap, uint32_t* fromAddress, uint16_t* fromPort) {
  if (fd_ < 0) return -1;
  sockaddr_in sa{};
  socklen_t saLen = sizeof sa;
  ssize_t n;
  do {
    // MSG_TRUNC makes the call return the real length: 1500 bytes arriving in a 1000-byte buffer
    // return 1500.
    n = recvfrom(fd_, buf, cap, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &saLen);
  } while (n < 0 && errno == EINTR);
  // A shut-down socket reads as an empty datagram from nowhere.
  if (n < 0 || (n == 0 && saLen == 0)) return -1;
  // A real empty datagram carries an AF_INET sender and returns 0. The zeroed family shows that no
  // sender was filled in.
  if (n == 0 && sa.sin_family != AF_INET) return -1;
  *fromAddress = sa.sin_addr.s_addr;
  *fromPort = ntohs(sa.sin_port);
  return static_cast<long>(n);
}

void UdpSocket::Shutdown() {
  // On an unconnected datagram socket the call reports ENOTCONN but still
  // wakes the receivers; later receives return at once.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void UdpSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  address_ = 0;
  port_ = 0;
}

// ---- addresses --------------------------------------------------------------------

std::vector<uint32_t> HostAddresses() {
  std::vector<uint32_t> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i && out.size() < 33; i = i->ifa_next) {
    // Entries can lack an address, so the pointer is tested before the family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    out.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  return out;
}

std::vector<NetInterface> ListInterfaces() {
  std::vector<NetInterface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_name) continue;
    // The system list has one entry per address, so an interface with a link-layer and an IPv4
    // entry appears twice and is merged here by name.
    auto it = std::find_if(out.begin(), out.end(), [&](const NetInterface& n) { return n.name == i->ifa_name; });
    if (it == out.end()) {
      out.emplace_back();
      out.back().name = i->ifa_name;
      it = out.end() - 1;
    }
    it->up = it->up || (i->ifa_flags & IFF_UP) != 0;
    it->loopback = it->loopback || (i->ifa_flags & IFF_LOOPBACK) != 0;
    // The name and flags are recorded first, so an interface without an address is still listed.
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      it->ipv4.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    } else if (i->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
      // The stated length can exceed the address field, so the copy is limited to the field.
      const size_t n = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
      it->hardware.assign(ll->sll_addr, ll->sll_addr + n);
    }
  }
  freeifaddrs(list);
  return out;
}

bool ResolveIpv4(const std::string& text, uint32_t* address) {
  in_addr a{};
  // Dotted text is settled here without a name lookup.
  if (inet_pton(AF_INET, text.c_str(), &a) == 1) {
    *address = a.s_addr;
    return true;
  }
  if (text.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps the lookup from repeating each address per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  bool found = false;
  for (addrinfo* r = res; r; r = r->ai_next) {
    if (r->ai_family == AF_INET && r->ai_addr) {
      *address = reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr.s_addr;
      found = true;
      break;
    }
  }
  freeaddrinfo(res);
  return found;
}

uint32_t BroadcastAddress() {
  const uint32_t a = g_broadcast.load();
  return a ? a : kLimitedBroadcast;
}

void SetBroadcastAddress(uint32_t address) {
  g_broadcast.store(address);
}

}  // namespace qx::net
