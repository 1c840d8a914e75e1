// Helpers of the peer transport tests: an owner that drains a transport's
// events into a log, a plain UDP socket that plays a peer by hand, and the
// datagrams it sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/queue/que.h"
#include "platform/net/udp.h"
#include "player/sources/net/net_client.h"

namespace qxtest {

// What the tests keep of an event (the event itself is deleted at once).
struct SeenEvent {
  int32_t number = 0;
  qx::player::PeerDesc peer;
  int32_t key = 0;
  int32_t value = 0;
  std::vector<uint8_t> payload;
  bool hasPayload = false;
  qx::player::PeerDesc subject;
  std::string leftName;  // event 130: the removed record's name
};

// The owner of a transport: its event queue, drained by a thread of its own.
class EventLog {
 public:
  EventLog();
  ~EventLog();
  CQue* queue() { return &queue_; }
  std::vector<SeenEvent> Events();
  size_t Count(int32_t number);
  // Waits (bounded only against a hang) until pred holds over the events.
  bool WaitFor(const std::function<bool(const std::vector<SeenEvent>&)>& pred);
  bool WaitForCount(int32_t number, size_t count);
  void Clear();

 private:
  CQue queue_;
  std::mutex m_;
  std::vector<SeenEvent> events_;
  std::atomic<bool> run_{true};
  std::thread thread_;
};

// A transport started on ip at port 0 with the given players and times.
bool StartPeer(qx::player::CNetClient& net, EventLog& log, uint32_t ip, const std::string& name, int players,
               uint32_t resendMs = 20, uint32_t maxResends = 3, const std::string& community = "QXVPlayer",
               const std::string& secondName = "");

// The descriptor of a transport's player as its peers record it.
qx::player::PeerDesc DescOf(const qx::player::CNetClient& net, uint32_t ip, uint32_t player = 0);

// Makes a and b peers of each other: a says hello to b, b answers.
bool Link(qx::player::CNetClient& a, EventLog& aLog, uint32_t aIp, qx::player::CNetClient& b, EventLog& bLog,
          uint32_t bIp);

// A plain UDP socket on ip that plays a peer by hand.
class RawPeer {
 public:
  explicit RawPeer(uint32_t ip, uint16_t port = 0);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  uint16_t port() const { return port_; }
  uint32_t ip() const { return ip_; }
  bool Send(const std::vector<uint8_t>& datagram, uint32_t toIp, uint16_t toPort);
  // The next datagram that comes within ms (empty when none).
  std::vector<uint8_t> Receive(uint32_t ms);

  // A header from this peer (its port as the reply port) with a fresh sequence.
  qx::player::PacketHeader Header(uint32_t sender, uint32_t receiver, uint32_t number);
  // The packets of a message from this peer, each with a fresh sequence.
  std::vector<std::vector<uint8_t>> Frame(uint32_t number, uint32_t type, uint32_t value,
                                          const std::vector<uint8_t>& payload, uint32_t sender = 0,
                                          uint32_t receiver = 0);
  // A hello (or answer) body from this peer.
  qx::player::HelloBody Body(const std::string& community, uint32_t firstPlayer, uint32_t further,
                             const std::string& name = "raw");
  std::vector<uint8_t> HelloDatagram(const qx::player::HelloBody& body, uint32_t type = qx::player::MsgHello);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  uint32_t ip_;
  uint32_t sequence_ = 100;
  uint32_t number_ = 1000;
};

}  // namespace qxtest
