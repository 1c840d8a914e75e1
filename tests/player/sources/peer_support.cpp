/*
 * Gives the transport tests a real receiver for events and a peer driven by hand. A background
 * thread moves events from the queue into a list under a mutex, and the tests poll that list until
 * what they expect has come. Transports get their address and players first, then start on the
 * log's queue, and linking two of them needs both running. The raw socket side builds bodies,
 * frames them with its own running sequence and message numbers, and sends them as plain
 * datagrams.
 */
#include "tests/player/sources/peer_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "platform/byte_order.h"
#include "platform/text.h"
#include "tests/support/hang_bound.h"

using namespace qx::player;

namespace qxtest {

EventLog::EventLog() {
  // Started in the body, once the queue, mutex and flag that the thread uses are all constructed.
  thread_ = std::thread([this] {
    while (run_.load()) {
      // An empty pop leads back to the test of run_, so the thread can end even when no events
      // come.
      std::unique_ptr<TransportEvent> e(static_cast<TransportEvent*>(queue_.Pop(20)));
      if (!e) continue;
      SeenEvent s;
      s.number = e->number;
      s.peer = e->peer;
      s.key = e->key;
      s.value = e->value;
      s.payload = e->payload;
      s.hasPayload = e->hasPayload;
      s.subject = e->subject;
      if (e->leftPeer) s.leftName = e->leftPeer->desc.name;
      // Taken only for the append, so readers are not held up while the thread waits or copies.
      std::lock_guard<std::mutex> lock(m_);
      events_.push_back(std::move(s));
    }
  });
}

// The join comes before the last drain: from then on only this thread pops, and events still
// queued are deleted without being logged. The log has to outlive a transport that posts to its
// queue.
EventLog::~EventLog() {
  run_.store(false);
  thread_.join();
  while (void* e = queue_.Pop(0)) delete static_cast<TransportEvent*>(e);
}

std::vector<SeenEvent> EventLog::Events() {
  std::lock_guard<std::mutex> lock(m_);
  return events_;
}

size_t EventLog::Count(int32_t number) {
  std::lock_guard<std::mutex> lock(m_);
  size_t n = 0;
  for (const auto& e : events_) n += e.number == number;
  return n;
}

// pred runs with m_ held, so it must look only at the vector it is given; calling Events or Count
// from it would lock the same mutex twice.
bool EventLog::WaitFor(const std::function<bool(const std::vector<SeenEvent>&)>& pred) {
  return WaitUntil([&] {
    std::lock_guard<std::mutex> lock(m_);
    return pred(events_);
  });
}

// Counts from the log's start or the last Clear, not from this call: to wait for a second join,
// pass 2.
bool EventLog::WaitForCount(int32_t number, size_t count) {
  return WaitUntil([&] { return Count(number) >= count; });
}

void EventLog::Clear() {
  std::lock_guard<std::mutex> lock(m_);
  events_.clear();
}

bool StartPeer(CNetClient& net, EventLog& log, uint32_t ip, const std::string& name, int players, uint32_t resendMs,
               uint32_t maxResends, const std::string& community, const std::string& secondName) {
  // Address and players are set before Start. Note that AddLocalPlayers takes secondName before
  // community, the reverse of this function's parameters; both are strings, so a swap would still
  // compile.
  net.SetBindAddress(ip);
  net.AddLocalPlayers(name, secondName, community, players);
  return net.Start(0, log.queue(), resendMs, maxResends) == 1;
}

PeerDesc DescOf(const CNetClient& net, uint32_t ip, uint32_t player) {
  PeerDesc d;
  d.address = ip;
  d.port = net.ReceivePort();
  d.player = player;
  return d;
}

bool Link(CNetClient& a, EventLog& aLog, uint32_t aIp, CNetClient& b, EventLog& bLog, uint32_t bIp) {
  (void)aLog;
  // Taken before the hello, so that joins already in the log do not satisfy the wait below.
  const size_t joined = bLog.Count(EventPeerJoined);
  const auto hello = a.MakeHelloBody("QXVPlayer").Bytes();
  if (!a.SendAndWait(0, DescOf(b, bIp), MsgHello, static_cast<uint32_t>(hello.size()), hello.data(), false)) {
    return false;
  }
  if (!bLog.WaitForCount(EventPeerJoined, joined + 1)) return false;
  const auto answer = b.MakeHelloBody("QXVPlayer").Bytes();
  return b.SendAndWait(0, DescOf(a, aIp), MsgHelloAnswer, static_cast<uint32_t>(answer.size()), answer.data(), true) &&
         WaitUntil([&] { return a.HasPeer(DescOf(b, bIp)); });
}

// ip goes into the address unchanged, so it is already in network order, while ports are in host
// order. With port 0 the system picks one and getsockname reads it back; if a step fails, port()
// stays 0.
RawPeer::RawPeer(uint32_t ip, uint16_t port) : ip_(ip) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = ip;
  sa.sin_port = htons(port);
  socklen_t len = sizeof sa;
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port_ = ntohs(sa.sin_port);
  }
}

RawPeer::~RawPeer() {
  if (fd_ >= 0) close(fd_);
}

bool RawPeer::Send(const std::vector<uint8_t>& datagram, uint32_t toIp, uint16_t toPort) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = toIp;
  sa.sin_port = htons(toPort);
  return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) ==
         static_cast<ssize_t>(datagram.size());
}

std::vector<uint8_t> RawPeer::Receive(uint32_t ms) {
  pollfd p{};
  p.fd = fd_;
  p.events = POLLIN;
  if (poll(&p, 1, static_cast<int>(ms)) <= 0) return {};
  // The 16 spare bytes let a datagram slightly over the limit show its excess length instead of
  // being cut to exactly the limit.
  std::vector<uint8_t> buf(kDatagramBytes + 16);
  const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
  if (n <= 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

PacketHeader RawPeer::Header(uint32_t sender, uint32_t receiver, uint32_t number) {
  PacketHeader h;
  h.senderPlayer = sender;
  h.receiverPlayer = receiver;
  h.messageNumber = number;
  h.sequence = ++sequence_;
  h.replyPort = port();
  return h;
}

std::vector<std::vector<uint8_t>> RawPeer::Frame(uint32_t number, uint32_t type, uint32_t value,
                                                 const std::vector<uint8_t>& payload, uint32_t sender,
                                                 uint32_t receiver) {
  auto packets = FrameMessage(Header(sender, receiver, number), type, value, payload.empty() ? nullptr : payload.data(),
                              payload.size(), 0);
  // Offset 16 holds the sequence. Header has already used one number, so on a new peer a
  // two-packet message takes 101 there and its packets carry 102 and 103.
  for (auto& p : packets) qx::StoreLe32(p.data() + 16, ++sequence_);
  return packets;
}

HelloBody RawPeer::Body(const std::string& community, uint32_t firstPlayer, uint32_t further, const std::string& name) {
  HelloBody b;
  b.replyPort = port();
  b.firstPlayer = firstPlayer;
  b.furtherPlayers = further;
  qx::WriteTextField(b.community.data(), b.community.size(), community);
  qx::WriteTextField(b.name.data(), b.name.size(), name);
  return b;
}

std::vector<uint8_t> RawPeer::HelloDatagram(const HelloBody& body, uint32_t type) {
  const auto bytes = body.Bytes();
  // A new message number each time, from 1001, keeps a repeated hello from looking like a resend.
  // Only the first packet is returned, so the body must fit in one.
  return Frame(++number_, type, static_cast<uint32_t>(bytes.size()), bytes).front();
}

}  // namespace qxtest
