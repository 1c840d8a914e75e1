// CNetClient: the player's message transport over UDP. It carries numbered
// messages of up to 64 MiB between players: cut into packets of 16384
// payload bytes, acknowledged, resent on a timer within an adaptive window,
// reassembled at the receiver and handed to the owner once, as events
// through one queue. Peers are found by hello (also broadcast), admitted by
// community and a limit, and dropped by bye.
//
// Each running transport owns a receive socket and a send socket, a receive
// thread and a send thread. All window bookkeeping happens on the send
// thread; the receive thread hands acknowledgements over through the send
// queue. The peer list and the windows are guarded by the peer-list mutex.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/queue/que.h"
#include "platform/net/udp.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "player/sources/net/net_records.h"

namespace qx::player {

class CNetClient {
 public:
  static constexpr int kPlayerSlots = 512;
  static constexpr int kPeerSlots = 512;
  static constexpr int kMaxPeerDescs = 256;
  static constexpr int kSocketBuffer = 0x80000;
  // Packets of one peer at which no further message is queued.
  static constexpr int kQueueLimit = 3072;
  // The most players taken from one hello or answer.
  static constexpr uint32_t kMaxPlayersPerHello = 16;
  // How long a completed message number is remembered against a resend.
  static constexpr uint64_t kCompletedMemoryMs = 5000;

  // A peer in the list (newest first).
  struct PeerNode {
    int32_t slot = -1;
    uint32_t joinNumber = 0;
    CPlayerNet* player = nullptr;
    PeerNode* prev = nullptr;
    PeerNode* next = nullptr;
  };

  CNetClient();
  ~CNetClient();
  CNetClient(const CNetClient&) = delete;
  CNetClient& operator=(const CNetClient&) = delete;

  // The local players: player 0 with the texts given, 1..n-1 with empty
  // names and the same community.
  void AddLocalPlayers(const std::string& name, const std::string& secondName, const std::string& community, int count);
  // The start description: the community of the hellos and where they go.
  void SetStartDescription(const CPlayerHuman& start);
  // -1: no limit.
  void SetMaxPeers(int32_t maxPeers);

  // Opens the sockets at port (0: any free port), starts the threads and
  // says hello to the hosts of the start description. Events go to
  // ownerQueue (may be null). 1 started, 0 failed or already running.
  int Start(uint16_t port, CQue* ownerQueue, uint32_t resendMs, uint32_t maxResends);
  // Says goodbye, ends the threads, drops every peer, closes the sockets
  // and posts event 13. A no-op when not running.
  void Stop();
  bool Running() const { return running_.load(); }
  uint16_t ReceivePort() const { return recvPort_; }
  uint16_t SendPort() const { return sendPort_; }

  // Sends a message from local player `sender` to `dest` and waits: true
  // when it was acknowledged (or handed to the network when no
  // acknowledgement is wanted), false when it failed. With a payload the
  // value is its length; without, the value travels as the argument.
  bool SendAndWait(uint32_t sender, const PeerDesc& dest, uint32_t type, uint32_t value, const void* payload,
                   bool ackWanted);

  void SayGoodbye();
  // Removes the peer that names the same remote player as `who` (and with a
  // player 0 every player of its host): deleted at once, or handed to the
  // owner with event 130. False when there is no such peer.
  bool RemovePeer(const PeerDesc& who, bool deleteNow);
  // Up to 256 descriptors, newest first; returns the number of peers.
  int GetPeers(PeerDesc* out);
  bool HasPeer(const PeerDesc& who);
  int PeerCount();

  // A hello body of this transport's player 0 and receive port, carrying
  // community (the answer to a hello carries the asker's community).
  HelloBody MakeHelloBody(const std::string& community);

  // One received datagram, as the receive thread takes it: checked,
  // acknowledged, dispatched. False when it was the stop packet.
  bool HandleDatagram(const uint8_t* data, size_t len, uint32_t fromAddress, uint16_t fromPort);

  // The window size reached so far, and the resends made (for reports).
  int32_t WindowMaxReached() const { return windowReached_.load(); }
  uint64_t Resends() const { return resends_.load(); }

  // Test seams: the address both sockets bind to (default any), the hook
  // of the send socket, the sequence counter's next value. Set before Start.
  void SetBindAddress(uint32_t address) { bindAddress_ = address; }
  void SetDatagramHook(qx::net::DatagramHook* hook) { hook_ = hook; }
  void SetNextSequence(uint32_t sequence) { sequence_.store(sequence - 1); }

 private:
  static uint32_t ReceiveThreadMain(void* self);
  static uint32_t SendThreadMain(void* self);
  void ReceiveThread();
  void SendThread();

  // ---- sending (send thread, peer-list mutex held) ----
  void QueueMessage(CPlayerNet* peer, const std::shared_ptr<OutMessage>& msg);
  void TransmitPackets(CPlayerNet* peer, int* budget);
  void SendUnacknowledged(const std::shared_ptr<OutMessage>& msg);
  bool SendPacket(uint32_t address, uint16_t port, uint8_t* datagram, size_t len, bool ackWanted, uint32_t* sequence);
  void GiveUpWindow(CPlayerNet* peer);
  void CompleteWindow(CPlayerNet* peer);
  static void Finish(OutMessage* msg, int32_t result);
  uint32_t NextSequence();

  // ---- receiving (receive thread) ----
  void SendAck(uint32_t address, uint16_t port, const PacketHeader& h);
  void DeliverData(const PacketHeader& h, const uint8_t* payload, size_t payloadLen, CPlayerNet* sender,
                   uint32_t fromAddress);
  void HandleHello(uint32_t fromAddress, const PacketHeader& h, const uint8_t* payload, size_t len, bool answer);
  void HandleBye(uint32_t fromAddress, const PacketHeader& h);
  bool AdmitPeer();
  PeerNode* AddRemotePlayers(uint32_t address, const HelloBody& body);
  bool IsOwnSource(uint32_t address, uint16_t port) const;
  static bool RecentlyCompleted(CPlayerNet* sender, uint32_t number, uint64_t now);
  static void RememberCompleted(CPlayerNet* sender, uint32_t number, uint64_t now);

  // ---- peers (peer-list mutex held) ----
  PeerNode* FindPeerLocked(uint32_t address, uint16_t port, uint32_t player);
  void RemovePeerLocked(PeerNode* node, bool deleteNow);
  void UnlinkLocked(PeerNode* node, bool deleteNow);
  // While set (under the peer-list mutex), events are gathered here and
  // posted once the mutex is released, so that a full owner queue never
  // blocks a thread that holds it.
  std::vector<std::unique_ptr<TransportEvent>>* pending_ = nullptr;
  void DeleteAllPeersLocked();

  void PostEvent(const CPlayerNet* peer, int32_t key, int32_t number, int32_t value, std::vector<uint8_t> payload,
                 bool hasPayload);
  void PostEvent(std::unique_ptr<TransportEvent> e);
  void FreeLocalPlayers();
  void SendHello();

  // Local players and the admission setting (local-player mutex).
  qx::Mutex localMutex_;
  std::array<LocalPlayer*, kPlayerSlots> locals_{};
  int localCount_ = 0;
  int32_t localIdCounter_ = 0;
  CPlayerHuman start_;
  int32_t maxPeers_ = -1;

  // The transport's own record (address 127.0.0.1, the receive port, player 0).
  CPlayerNet own_;

  // Peers (peer-list mutex).
  qx::Mutex peerMutex_;
  PeerNode* head_ = nullptr;
  std::array<PeerNode*, kPeerSlots> peerTable_{};
  int peerCount_ = 0;
  uint32_t joinCounter_ = 0;

  // The window (send thread).
  int32_t window_ = 1;
  int32_t windowMax_ = 8;
  std::atomic<int32_t> windowReached_{1};
  std::atomic<uint64_t> resends_{0};
  uint32_t resendMs_ = 250;
  uint32_t maxResends_ = 3;
  uint32_t messageNumber_ = 0;
  std::atomic<uint32_t> sequence_{0};

  qx::net::UdpSocket recvSocket_;
  qx::net::UdpSocket sendSocket_;
  uint16_t recvPort_ = 0;
  uint16_t sendPort_ = 0;
  uint32_t bindAddress_ = 0;
  qx::net::DatagramHook* hook_ = nullptr;
  std::vector<uint32_t> ownAddresses_;

  CQue sendQueue_;
  std::atomic<CQue*> owner_{nullptr};
  std::atomic<bool> running_{false};
  std::atomic<bool> sendRunning_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> recvShutdown_{false};
  qx::Thread recvThread_;
  qx::Thread sendThread_;
};

}  // namespace qx::player
