/*
 * Carries messages between player hosts in datagrams, with framing, acknowledgement, resending and
 * reassembly. SendAndWait queues a message and blocks; the send thread frames it and, if an
 * acknowledgement is wanted, moves its packets through the peer's window until they are confirmed.
 * The receive thread checks and answers datagrams, enrols peers and joins chunks, and hands
 * acknowledgements and goodbyes to the send thread through the same queue. Results reach the owner
 * as events in its own queue. peerMutex_ guards the peer list, the windows and pending_;
 * localMutex_ guards the local players and the start description.
 */
#include "player/sources/net/net_client.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/byte_order.h"
#include "platform/text.h"
#include "platform/time.h"

namespace qx::player {

namespace {

using EventList = std::vector<std::unique_ptr<TransportEvent>>;

// Free slots of the peer tables and the local player tables are searched
// from rotating positions that all transports of the process share.
std::atomic<uint32_t> g_peerSlotStart{0};
std::atomic<uint32_t> g_localSlotStart{1};

uint64_t WallSeconds() {
  return static_cast<uint64_t>(std::time(nullptr));
}

std::string FieldText(const char* field, size_t bytes) {
  return qx::ReadTextField(field, bytes);
}

// The bytes of a text field up to its NUL (or its end).
std::string_view FieldBytes(const char* field, size_t bytes) {
  return {field, strnlen(field, bytes)};
}

// Empties the queue without waiting. Callers blocked in SendAndWait are woken with -1 before the
// message is deleted; they hold their own reference to the completion, so it outlives the message.
void FailQueued(CQue& q) {
  while (void* item = q.Pop(0)) {
    auto* m = static_cast<OutMessage*>(item);
    if (m->completion && m->kind == 0) {
      m->completion->result = -1;
      m->completion->done.Set();
    }
    delete m;
  }
}

}  // namespace

CNetClient::CNetClient() {
  ownAddresses_ = qx::net::HostAddresses();
  Substitution();
}

CNetClient::~CNetClient() {
  // Stop returns at once if the transport is not running, so the local players and the queue are
  // cleared here as well.
  Stop();
  FreeLocalPlayers();
  FailQueued(sendQueue_);
}

// ---- local players ----------------------------------------------------------------

void CNetClient::FreeLocalPlayers() {
  qx::MutexLock lock(localMutex_);
  for (auto& p : locals_) {
    delete p;
    p = nullptr;
  }
  localCount_ = 0;
}

void CNetClient::AddLocalPlayers(const std::string& name, const std::string& secondName, const std::string& community,
                                 int count) {
  // Replaces the whole set: the old players go first, then slot 0 gets the named player and the
  // others get empty names.
  FreeLocalPlayers();
  qx::MutexLock lock(localMutex_);
  count = std::clamp(count, 1, kPlayerSlots);
  const uint64_t now = WallSeconds();
  auto make = [&](const std::string& n, const std::string& s) {
    auto* p = new LocalPlayer;
    char field[64];
    // Writing each text into a fixed field and reading it back cuts it to what such a field can
    // hold, so the stored text is the shortened one.
    qx::WriteTextField(field, sizeof field, n);
    p->name = FieldText(field, sizeof field);
    qx::WriteTextField(field, sizeof field, s);
    p->secondName = FieldText(field, sizeof field);
    qx::WriteTextField(field, sizeof field, community);
    p->community = FieldText(field, sizeof field);
    p->madeTime = p->seenTime = now;
    p->id = ++localIdCounter_;
    return p;
  };
  locals_[0] = make(name, secondName);
  for (int i = 1; i < count; ++i) {
    // Any free slot of 1..511 serves.
    for (int tries = 0; tries < kPlayerSlots - 1; ++tries) {
      // Slot 0 is reserved for the named player, so the remainder is shifted by one. With 512
      // slots, a counter of 1 gives slot 2 and a counter of 510 gives 511, after which 511 gives
      // slot 1.
      const uint32_t s = 1 + g_localSlotStart.fetch_add(1) % (kPlayerSlots - 1);
      if (!locals_[s]) {
        locals_[s] = make("", "");
        break;
      }
    }
  }
  localCount_ = count;
}

void CNetClient::SetStartDescription(const CPlayerHuman& start) {
  // Takes over the community and the addresses only; SendHello reads them under the same mutex.
  qx::MutexLock lock(localMutex_);
  start_.community = start.community;
  start_.addresses = start.addresses;
}

void CNetClient::SetMaxPeers(int32_t maxPeers) {
  qx::MutexLock lock(localMutex_);
  maxPeers_ = maxPeers;
}

HelloBody CNetClient::MakeHelloBody(const std::string& community) {
  qx::MutexLock lock(localMutex_);
  HelloBody b;
  b.replyPort = recvPort_;
  // The body describes player 0 and says how many follow. Four local players give furtherPlayers
  // 3, from which AddRemotePlayers on the other side makes four records.
  b.firstPlayer = 0;
  // Left at zero because HandleHello uses the datagram's source address instead.
  b.address = 0;
  b.furtherPlayers = localCount_ > 0 ? static_cast<uint32_t>(localCount_ - 1) : 0;
  qx::WriteTextField(b.community.data(), b.community.size(), community);
  if (const LocalPlayer* p0 = locals_[0]) {
    b.kind = p0->kind;
    b.flags = p0->flags;
    qx::WriteTextField(b.name.data(), b.name.size(), p0->name);
    qx::WriteTextField(b.secondName.data(), b.secondName.size(), p0->secondName);
  }
  return b;
}

// ---- start and stop ---------------------------------------------------------------

int CNetClient::Start(uint16_t port, CQue* ownerQueue, uint32_t resendMs, uint32_t maxResends) {
  // A second start of a running transport changes nothing and returns 0.
  if (running_.load()) return 0;
  // Messages left over from an earlier run must not go out in this one.
  FailQueued(sendQueue_);
  windowMax_ = 8;
  // Sending begins with a window of one packet; SendThread widens it towards windowMax_ as
  // acknowledgements come in and narrows it after resends.
  window_ = 1;
  windowReached_ = 1;
  resendMs_ = resendMs;
  maxResends_ = maxResends;
  {
    qx::MutexLock lock(peerMutex_);
    DeleteAllPeersLocked();
    joinCounter_ = 0;
  }
  // Two sockets are used: one receives on the given port, the other sends from a port the system
  // picks. If either fails, both are closed and nothing has been started.
  if (!recvSocket_.Open(bindAddress_, port, kSocketBuffer) || !sendSocket_.Open(bindAddress_, 0, kSocketBuffer)) {
    recvSocket_.Close();
    sendSocket_.Close();
    return 0;
  }
  // Peers answer to recvPort_, which each header carries as its reply port, while sendPort_ lets
  // IsOwnSource recognise packets this transport sent itself.
  recvPort_ = recvSocket_.Port();
  sendPort_ = sendSocket_.Port();
  sendSocket_.SetHook(hook_);
  {
    qx::MutexLock lock(localMutex_);
    // own_ stands for the transport itself. It is not in the peer list; it serves as the peer of
    // events that concern no remote player and as the sender of packets from the own socket.
    own_.desc = PeerDesc{};
    own_.desc.address = qx::net::kLoopback;
    own_.desc.port = recvPort_;
    own_.desc.player = 0;
    if (const LocalPlayer* p0 = locals_[0]) {
      own_.desc.name = p0->name;
      own_.desc.secondName = p0->secondName;
      own_.desc.community = p0->community;
    }
    own_.desc.madeTime = own_.desc.seenTime = WallSeconds();
  }
  // The queue and the flags are set before the receive thread starts, since that thread may post
  // events with its first datagram.
  owner_.store(ownerQueue);
  stopping_.store(false);
  running_.store(true);
  if (!recvThread_.Start(&CNetClient::ReceiveThreadMain, this, qx::ThreadPriority::Highest)) {
    running_.store(false);
    recvSocket_.Close();
    sendSocket_.Close();
    return 0;
  }
  PostEvent(&own_, 0, EventStarted, 0, {}, false);
  // Set before the thread starts, so that a thread which fails at once and clears the flag is not
  // overruled afterwards.
  sendRunning_.store(true);
  if (!sendThread_.Start(&CNetClient::SendThreadMain, this, qx::ThreadPriority::Normal)) {
    // Without a send thread the transport still receives: SendAndWait refuses at once, and
    // HandleDatagram applies goodbyes itself.
    sendRunning_.store(false);
  }
  // Comes last because each hello waits in SendAndWait for the send thread to handle it.
  SendHello();
  return 1;
}

void CNetClient::Stop() {
  if (!running_.load()) return;
  // Must come before stopping_ is set, since SendAndWait refuses messages from then on.
  SayGoodbye();
  stopping_.store(true);
  auto* sentinel = new OutMessage;
  // Kind 2 tells the send thread to return. It is pushed like any message, and the wait below
  // lasts until the thread has ended.
  sentinel->kind = 2;
  sendQueue_.Push(sentinel);
  sendThread_.Wait(qx::kInfinite);
  sendRunning_.store(false);

  // The stop packet ends the receive thread; should it be lost, the
  // socket's shutdown wakes the thread all the same.
  PacketHeader h;
  h.replyPort = recvPort_;
  h.typeWord = MsgStop;
  uint8_t stop[kHeaderBytes];
  h.Write(stop);
  // The packet goes from the send socket to the own receive port. HandleDatagram ends the receive
  // thread only for a stop whose source IsOwnSource accepts, so the address must be the bound one
  // or loopback.
  const uint32_t self = recvSocket_.BoundAddress() ? recvSocket_.BoundAddress() : qx::net::kLoopback;
  sendSocket_.SendDirect(stop, sizeof stop, self, recvPort_);
  if (!recvThread_.Wait(2000)) {
    // Set before the shutdown: ReceiveThread treats a failed receive as passing and tries again
    // unless it finds this flag.
    recvShutdown_.store(true);
    recvSocket_.Shutdown();
    recvThread_.Wait(qx::kInfinite);
  }
  recvShutdown_.store(false);
  {
    // Both threads have ended by now, so neither can still be using a peer record.
    qx::MutexLock lock(peerMutex_);
    DeleteAllPeersLocked();
  }
  FreeLocalPlayers();
  recvSocket_.Close();
  sendSocket_.Close();
  // Fails whatever was queued after the send thread took its last item, so that no caller is left
  // waiting for it.
  FailQueued(sendQueue_);
  running_.store(false);
  PostEvent(&own_, 0, EventStopped, 0, {}, false);
}

// ---- hellos and goodbyes ----------------------------------------------------------

void CNetClient::SendHello() {
  // The targets are copied so that localMutex_ is not held during name lookups and the blocking
  // sends.
  std::vector<CPlayerHuman::HelloAddress> targets;
  std::string community;
  {
    qx::MutexLock lock(localMutex_);
    targets = start_.addresses;
    community = start_.community;
  }
  const std::vector<uint8_t> body = MakeHelloBody(community).Bytes();
  for (const auto& t : targets) {
    uint32_t address = 0;
    // An address that cannot be resolved is passed over and the others are still greeted.
    if (!qx::net::ResolveIpv4(t.address, &address)) continue;
    PeerDesc d;
    d.address = address;
    d.port = t.port;
    d.player = 0;
    // Sent without acknowledgement, because the receiver need not be a known peer yet and so may
    // have no window here.
    SendAndWait(0, d, MsgHello, static_cast<uint32_t>(body.size()), body.data(), false);
  }
}

void CNetClient::SayGoodbye() {
  // The descriptions are copied first: the send thread needs peerMutex_ to deliver the goodbyes,
  // so it must not be held while waiting.
  std::vector<PeerDesc> hosts;
  {
    qx::MutexLock lock(peerMutex_);
    for (PeerNode* n = head_; n; n = n->next) {
      // One goodbye for player 0 is enough for a host, as RemovePeerLocked at the other end takes
      // out the host's further players with it.
      if (n->player->desc.player == 0) hosts.push_back(n->player->desc);
    }
  }
  for (const PeerDesc& d : hosts) SendAndWait(0, d, MsgBye, 0, nullptr, true);
}

// ---- sending ----------------------------------------------------------------------

bool CNetClient::SendAndWait(uint32_t sender, const PeerDesc& dest, uint32_t type, uint32_t value, const void* payload,
                             bool ackWanted) {
  // A destination without an address counts as delivered, and nothing is queued.
  if (dest.address == 0) return true;
  if (!running_.load() || stopping_.load() || !sendRunning_.load()) return false;
  // A message that cannot be framed (the packet count must fit 16 bits and
  // receivers take at most 64 MiB) fails before anything is queued.
  if (payload && value > kMaxMessageBytes) return false;
  auto* m = new OutMessage;
  m->kind = 0;
  m->dest = dest;
  m->type = type;
  m->senderPlayer = sender;
  m->value = value;
  // With a payload, value is its length in bytes; without one, value is itself the number the
  // message carries.
  m->hasPayload = payload != nullptr && value > 0;
  if (m->hasPayload) {
    const auto* p = static_cast<const uint8_t*>(payload);
    m->payload.assign(p, p + value);
  }
  m->ackWanted = ackWanted;
  m->completion = std::make_shared<Completion>();
  // The message belongs to the send thread once pushed and may be deleted at any time, so the
  // caller keeps its own reference to the completion and does not touch m again.
  std::shared_ptr<Completion> done = m->completion;
  // These can be sent without a peer record, so a missing peer does not end the wait for them.
  const bool special = type == MsgHello || type == MsgBye || dest.address == qx::net::kLoopback;
  sendQueue_.Push(m);
  for (;;) {
    // Waits in steps of one second. After each step it checks whether the transport, the send
    // thread and the peer are still there, so that a lost completion cannot block the caller for
    // good.
    if (done->done.Wait(1000)) return done->result == 0;
    if (!running_.load() || !sendRunning_.load()) return false;
    if (!special && !HasPeer(dest)) return false;
  }
}

uint32_t CNetClient::NextSequence() {
  uint32_t s = sequence_.fetch_add(1) + 1;
  // Zero is skipped when the counter wraps: after 0xFFFFFFFF comes 1. QueueMessage uses 0 for a
  // packet that has not been sent.
  if (s == 0) s = sequence_.fetch_add(1) + 1;
  return s;
}

bool CNetClient::SendPacket(uint32_t address, uint16_t port, uint8_t* datagram, size_t len, bool ackWanted,
                            uint32_t* sequence) {
  // Stamps the number and the acknowledgement bit into an already framed datagram. A resend thus
  // gets a new sequence number but keeps its message number, and the receiver tells the two kinds
  // of repetition apart by that.
  const uint32_t seq = NextSequence();
  StoreLe32(datagram + 16, seq);
  uint16_t typeWord = Le16(datagram + 22);
  typeWord = static_cast<uint16_t>(ackWanted ? (typeWord | kAckWanted) : (typeWord & ~kAckWanted));
  StoreLe16(datagram + 22, typeWord);
  if (sequence) *sequence = seq;
  return sendSocket_.SendTo(datagram, len, address, port);
}

void CNetClient::Finish(OutMessage* msg, int32_t result) {
  // The first result stands. The packets of one message share it as owner, so this is called
  // repeatedly when a window is cleared.
  if (!msg || msg->finished) return;
  msg->finished = true;
  if (msg->completion) {
    msg->completion->result = result;
    msg->completion->done.Set();
  }
  msg->payload.clear();
  msg->payload.shrink_to_fit();
}

// Sends the packets at once, outside any window. Result 0 means that the socket took them all, not
// that they arrived.
void CNetClient::SendUnacknowledged(const std::shared_ptr<OutMessage>& msg) {
  PacketHeader base;
  base.senderPlayer = msg->senderPlayer;
  base.receiverPlayer = msg->dest.player;
  base.messageNumber = messageNumber_++;
  base.replyPort = recvPort_;
  auto packets = FrameMessage(base, msg->type, msg->value, msg->hasPayload ? msg->payload.data() : nullptr,
                              msg->hasPayload ? msg->payload.size() : 0, msg->table);
  bool ok = true;
  // The send stands before "&& ok" so that the remaining packets still go out after one has
  // failed.
  for (auto& p : packets) ok = SendPacket(msg->dest.address, msg->dest.port, p.data(), p.size(), false, nullptr) && ok;
  Finish(msg.get(), ok ? 0 : -1);
}

// Adds a message's packets to the peer's window; TransmitPackets sends them later. Slots below
// transmittedCount have been sent at least once, those from there up to queuedCount are waiting.
// State 0 is waiting, 1 in flight and 2 acknowledged. The caller holds peerMutex_.
void CNetClient::QueueMessage(CPlayerNet* peer, const std::shared_ptr<OutMessage>& msg) {
  if (!peer->window) {
    peer->window.reset(new WindowSlot[CPlayerNet::kWindowSlots]);
    peer->queuedCount = peer->transmittedCount = peer->inFlightCount = 0;
  }
  WindowSlot* w = peer->window.get();
  if (peer->queuedCount > 0) {
    // Close up over the acknowledged packets; a message none of whose
    // packets remain has been acknowledged whole and succeeds.
    std::vector<std::shared_ptr<OutMessage>> freed;
    int out = 0;
    int transmitted = 0;
    for (int i = 0; i < peer->queuedCount; ++i) {
      if (w[i].state == 2) {
        // The packets of one message are queued next to each other, so comparing with the last
        // owner is enough to list each message once.
        if (freed.empty() || freed.back() != w[i].packet->owner) freed.push_back(w[i].packet->owner);
        delete w[i].packet;
        continue;
      }
      if (i < peer->transmittedCount) ++transmitted;
      // Keeps the order while closing the gaps. Five slots with states 2, 1, 2, 1, 0 and four
      // transmitted become three slots with states 1, 1, 0 and two transmitted.
      w[out++] = w[i];
    }
    for (int i = out; i < peer->queuedCount; ++i) w[i] = WindowSlot{};
    peer->queuedCount = out;
    peer->transmittedCount = transmitted;
    for (const auto& m : freed) {
      // A message with some packets acknowledged and others still in the window is not finished
      // yet.
      bool remains = false;
      for (int i = 0; i < out && !remains; ++i) remains = w[i].packet->owner == m;
      if (!remains) Finish(m.get(), 0);
    }
  } else {
    for (int i = 0; i < CPlayerNet::kWindowSlots; ++i) w[i] = WindowSlot{};
    peer->queuedCount = peer->transmittedCount = peer->inFlightCount = 0;
  }
  const size_t length = msg->hasPayload ? msg->payload.size() : 0;
  // Rounds up: one byte more than two full chunks makes three packets. A message without payload
  // still needs one packet for its header.
  const size_t count = length ? (length + kChunkBytes - 1) / kChunkBytes : 1;
  // A message that finds 3072 packets queued, or would not fit the window
  // beside them, is refused now rather than waited for.
  if (peer->queuedCount >= kQueueLimit || peer->queuedCount + static_cast<int64_t>(count) > CPlayerNet::kWindowSlots) {
    Finish(msg.get(), -1);
    return;
  }
  PacketHeader base;
  base.senderPlayer = msg->senderPlayer;
  base.receiverPlayer = msg->dest.player;
  // All packets of the message share this number, by which the receiver collects them. It is
  // advanced only after queueing, so a refused message uses none.
  base.messageNumber = messageNumber_;
  base.replyPort = recvPort_;
  auto packets = FrameMessage(base, msg->type, msg->value, length ? msg->payload.data() : nullptr, length, msg->table);
  // The framed packets now carry the bytes, so the message need not hold a second copy while it
  // waits.
  msg->payload.clear();
  msg->payload.shrink_to_fit();
  for (size_t i = 0; i < packets.size(); ++i) {
    auto* p = new PacketRecord;
    p->address = peer->desc.address;
    p->port = peer->desc.port;
    p->datagram = std::move(packets[i]);
    p->index = static_cast<uint32_t>(i);
    // Each packet keeps the message alive, so its completion can be reached until the last packet
    // is gone.
    p->owner = msg;
    WindowSlot& s = w[peer->queuedCount++];
    s.packet = p;
    s.sequence = 0;
    s.state = 0;
  }
  ++messageNumber_;
}

// Sends at most one packet per call, the first not yet sent, so that SendThread's loop serves the
// peers in turn.
void CNetClient::TransmitPackets(CPlayerNet* peer, int* budget) {
  if (peer->transmittedCount >= peer->queuedCount) return;
  WindowSlot& s = peer->window[peer->transmittedCount];
  s.state = 1;
  ++peer->transmittedCount;
  ++peer->inFlightCount;
  PacketRecord* p = s.packet;
  // The time is taken before the packet leaves: an answer may come before
  // the send call returns.
  p->lastSent = qx::ClockMs();
  SendPacket(p->address, p->port, p->datagram.data(), p->datagram.size(), true, &s.sequence);
  --*budget;
}

// Ends each message that still has a packet in the window with -1 and leaves the window empty and
// reusable. The peer itself stays; the caller must hold peerMutex_.
void CNetClient::GiveUpWindow(CPlayerNet* peer) {
  if (peer->window) {
    for (int i = 0; i < peer->queuedCount; ++i) {
      if (PacketRecord* p = peer->window[i].packet) {
        // Finish comes before the delete because the packet may hold the last reference to its
        // message.
        Finish(p->owner.get(), -1);
        delete p;
      }
      peer->window[i] = WindowSlot{};
    }
  }
  peer->queuedCount = peer->transmittedCount = peer->inFlightCount = 0;
  peer->resendCount = 0;
}

// Ends the window's messages with success. SendThread calls it only once every queued packet has
// been sent and none is in flight.
void CNetClient::CompleteWindow(CPlayerNet* peer) {
  for (int i = 0; i < peer->queuedCount; ++i) {
    if (PacketRecord* p = peer->window[i].packet) {
      Finish(p->owner.get(), 0);
      delete p;
    }
    peer->window[i] = WindowSlot{};
  }
  peer->queuedCount = peer->transmittedCount = peer->inFlightCount = 0;
}

uint32_t CNetClient::SendThreadMain(void* self) {
  // Out of memory the thread reports and ends; its callers' waits then end
  // with the transport's stop.
  try {
    static_cast<CNetClient*>(self)->SendThread();
  } catch (const std::bad_alloc&) {
    std::fputs("CNetClient: send thread out of memory\n", stderr);
    // SendAndWait looks at this flag after each second of waiting, so blocked callers return false
    // soon afterwards.
    static_cast<CNetClient*>(self)->sendRunning_.store(false);
    return 1;
  }
  return 0;
}

// Each round sends new packets, takes one item from the queue, looks for overdue packets and then
// handles the item. peerMutex_ is released while waiting for the item, so the receive thread and
// callers can get in.
void CNetClient::SendThread() {
  uint32_t resendsSinceAdjust = 0;
  uint32_t acksSinceAdjust = 0;
  uint32_t startPosition = 0;
  std::vector<CPlayerNet*> order;
  for (;;) {
    {
      qx::MutexLock lock(peerMutex_);
      // Rebuilt in each round, because peers may be removed whenever the mutex is free and the old
      // pointers would then dangle.
      order.clear();
      for (PeerNode* n = head_; n; n = n->next) order.push_back(n->player);
      if (!order.empty()) {
        // Moves the starting peer on by one each round so that the same peer is not always served
        // first. With three peers and position 1 the order is second, third, first.
        startPosition %= static_cast<uint32_t>(order.size());
        std::rotate(order.begin(), order.begin() + startPosition, order.end());
      }
      // Stops as soon as an item is queued: it may be an acknowledgement that changes the counts
      // used here.
      while (sendQueue_.GetCount() == 0) {
        int inFlight = 0;
        for (CPlayerNet* p : order) inFlight += p->inFlightCount;
        // A new pass over the peers begins only while the packets in flight to all of them
        // together number fewer than window_.
        if (inFlight >= window_) break;
        int budget = window_ - inFlight;
        bool pending = false;
        for (CPlayerNet* p : order) {
          TransmitPackets(p, &budget);
          pending = pending || p->transmittedCount < p->queuedCount;
        }
        if (!pending) break;
      }
      ++startPosition;
    }

    // The short timeout keeps the resend check below running when nothing is queued.
    auto* popped = static_cast<OutMessage*>(sendQueue_.Pop(10));
    // Frees the item on every path out of the round; only a real message is released further on.
    std::unique_ptr<OutMessage> item(popped);

    qx::MutexLock lock(peerMutex_);
    const uint64_t now = qx::ClockMs();
    for (PeerNode* n = head_; n; n = n->next) {
      CPlayerNet* p = n->player;
      if (p->inFlightCount <= 0 || !p->window) continue;
      WindowSlot* slot = nullptr;
      // Only the first unacknowledged packet of each peer is examined, so a peer gets at most one
      // resend per round.
      for (int i = 0; i < p->transmittedCount; ++i) {
        if (p->window[i].state == 1) {
          slot = &p->window[i];
          break;
        }
      }
      if (!slot || now - slot->packet->lastSent < resendMs_) continue;
      // resendCount counts the resends since the peer's last acknowledgement. With a limit of 5,
      // five resends go out, and when the packet is overdue a sixth time all the peer's messages
      // fail.
      if (++p->resendCount > static_cast<int32_t>(maxResends_)) {
        GiveUpWindow(p);
        continue;
      }
      PacketRecord* pk = slot->packet;
      SendPacket(pk->address, pk->port, pk->datagram.data(), pk->datagram.size(), true, &slot->sequence);
      pk->lastSent = now;
      resends_.fetch_add(1);
      // Two resends narrow the shared window by one, never below one, and start both counts
      // afresh.
      if (++resendsSinceAdjust >= 2) {
        window_ = std::max(1, window_ - 1);
        resendsSinceAdjust = acksSinceAdjust = 0;
      }
    }

    // Checked only here so that rounds without an item have still looked for overdue packets.
    if (!item) continue;
    if (item->kind == 2) return;
    if (item->kind == 3) {
      // A goodbye: the acknowledgements received before it are in; what is
      // still unacknowledged now fails. A peer that said hello again since
      // is no longer leaving and stays.
      PeerNode* n = FindPeerLocked(item->dest.address, item->dest.port, item->dest.player);
      if (n && n->player->leaving) RemovePeerLocked(n, false);
      continue;
    }
    if (item->kind == 1) {
      PeerNode* n = FindPeerLocked(item->dest.address, item->dest.port, item->dest.player);
      // The peer is looked up again by address, port and player, since it may have left after the
      // notice was queued.
      if (n && n->player->AckPacket(item->ackSequence)) {
        CPlayerNet* p = n->player;
        // The window grows by one for every 100 acknowledgements that pass without a second
        // resend. Going from 1 to the maximum of 8 thus takes at least 700.
        if (++acksSinceAdjust >= 100) {
          if (resendsSinceAdjust <= 1) ++window_;
          resendsSinceAdjust = acksSinceAdjust = 0;
        }
        window_ = std::min(window_, windowMax_);
        if (window_ > windowReached_.load()) windowReached_.store(window_);
        // An acknowledgement shows that the peer is alive, so its allowance of resends starts
        // again.
        p->resendCount = 0;
        // While packets are still queued or in flight, messages acknowledged whole are finished by
        // QueueMessage when it closes up the window.
        if (p->transmittedCount == p->queuedCount && p->inFlightCount == 0) CompleteWindow(p);
      }
      continue;
    }
    // Ownership becomes shared here, because every packet of the message will refer to it.
    std::shared_ptr<OutMessage> msg(item.release());
    PeerNode* n = FindPeerLocked(msg->dest.address, msg->dest.port, msg->dest.player);
    if (n) {
      if (msg->ackWanted) {
        QueueMessage(n->player, msg);
      } else {
        SendUnacknowledged(msg);
      }
    } else if (msg->type == MsgHello || msg->type == MsgBye || msg->dest.address == qx::net::kLoopback) {
      SendUnacknowledged(msg);
    } else {
      // The peer has left since the message was queued, or was never known, so the waiting caller
      // is told at once.
      Finish(msg.get(), -1);
    }
  }
}

// ---- receiving --------------------------------------------------------------------

uint32_t CNetClient::ReceiveThreadMain(void* self) {
  try {
    static_cast<CNetClient*>(self)->ReceiveThread();
  } catch (const std::bad_alloc&) {
    std::fputs("CNetClient: receive thread out of memory\n", stderr);
    return 1;
  }
  return 0;
}

void CNetClient::ReceiveThread() {
  // One buffer serves all datagrams, so whatever must outlast HandleDatagram has to be copied out
  // of it.
  std::vector<uint8_t> buf(kDatagramBytes);
  for (;;) {
    uint32_t from = 0;
    uint16_t fromPort = 0;
    const long n = recvSocket_.Receive(buf.data(), buf.size(), &from, &fromPort);
    if (n < 0) {
      // A failed receive ends the thread only during Stop; otherwise the loop goes on listening.
      if (recvShutdown_.load()) return;
      continue;
    }
    if (!HandleDatagram(buf.data(), static_cast<size_t>(n), from, fromPort)) return;
  }
}

bool CNetClient::IsOwnSource(uint32_t address, uint16_t port) const {
  // Everything this transport sends leaves from sendPort_, so another port, even on this machine,
  // belongs to someone else.
  if (port != sendPort_ || sendPort_ == 0) return false;
  if (address == qx::net::kLoopback || address == sendSocket_.BoundAddress()) return true;
  return std::find(ownAddresses_.begin(), ownAddresses_.end(), address) != ownAddresses_.end();
}

// Answers directly from the receive thread, with sender and receiver exchanged and the confirmed
// sequence number as argument. The answer is not itself acknowledged: if it is lost, the packet is
// resent and answered again.
void CNetClient::SendAck(uint32_t address, uint16_t port, const PacketHeader& h) {
  PacketHeader a;
  a.senderPlayer = h.receiverPlayer;
  a.receiverPlayer = h.senderPlayer;
  a.replyPort = recvPort_;
  a.typeWord = MsgAck;
  a.argument = h.sequence;
  uint8_t d[kHeaderBytes];
  a.Write(d);
  sendSocket_.SendTo(d, sizeof d, address, port);
}

// Returns false only for the transport's own stop packet, which ends ReceiveThread. Malformed
// datagrams are reported or ignored and reception goes on.
bool CNetClient::HandleDatagram(const uint8_t* data, size_t len, uint32_t fromAddress, uint16_t fromPort) {
  if (len < kHeaderBytes) return true;
  PacketHeader h;
  // A datagram longer than the largest packet was cut by the receive.
  if (len > kDatagramBytes || !h.Read(data, len) || h.magic != kPacketMagic || h.reserved != 0) {
    PostEvent(&own_, 0, EventBadPacket, static_cast<int32_t>(fromAddress), {}, false);
    return true;
  }
  const uint8_t* payload = data + kHeaderBytes;
  const size_t payloadLen = len - kHeaderBytes;
  const uint32_t type = h.Type();

  // Events raised under the lock are collected here through pending_ and posted in the same order
  // after the lock is released, so the owner's queue is not entered with peerMutex_ held.
  EventList events;
  bool goOn = true;
  {
    qx::MutexLock lock(peerMutex_);
    // The peer is sought by the reply port in the header, not by the source port, since a
    // transport sends from a different socket than the one it listens on.
    PeerNode* node = FindPeerLocked(fromAddress, h.replyPort, h.senderPlayer);
    CPlayerNet* sender = node ? node->player : nullptr;
    const bool own = IsOwnSource(fromAddress, fromPort);
    if (!sender && own) sender = &own_;
    // An unknown source may only use the types from MsgHello to MsgBye, by which hosts introduce
    // themselves and leave. Anything else is reported and gets no acknowledgement.
    if (!sender && (type < MsgHello || type > MsgBye)) {
      pending_ = &events;
      // This overload of PostEvent locks peerMutex_ again on the same thread, so the mutex has to
      // be recursive.
      PostEvent(&own_, 0, EventUnknownSender, static_cast<int32_t>(fromAddress), {}, false);
      pending_ = nullptr;
    } else {
      // Repeated packets are acknowledged too. Otherwise a sender whose first acknowledgement was
      // lost would go on resending until it gave up.
      if (h.typeWord & kAckWanted) SendAck(fromAddress, h.replyPort, h);
      pending_ = &events;
      switch (type) {
        case MsgHello:
        case MsgHelloAnswer:
          // A transport hears its own broadcast: ignored.
          if (!own) HandleHello(fromAddress, h, payload, payloadLen, type == MsgHelloAnswer);
          break;
        case MsgBye:
          if (sendRunning_.load()) {
            // Applied on the send thread after the acknowledgements that
            // came before it, so that a goodbye right behind the last
            // acknowledgement fails no message that was delivered.
            if (PeerNode* n = FindPeerLocked(fromAddress, h.replyPort, h.senderPlayer)) {
              n->player->leaving = true;
              auto* notice = new OutMessage;
              notice->kind = 3;
              notice->dest = n->player->desc;
              sendQueue_.Push(notice);
            }
          } else {
            HandleBye(fromAddress, h);
          }
          break;
        case MsgAck:
          if (sender != &own_ && sendRunning_.load()) {
            auto* notice = new OutMessage;
            notice->kind = 1;
            // The notice names the peer by its address, not by pointer, as the record may be gone
            // by the time the send thread reads it.
            notice->dest.address = fromAddress;
            notice->dest.port = h.replyPort;
            notice->dest.player = h.senderPlayer;
            notice->ackSequence = h.argument;
            sendQueue_.Push(notice);
          }
          break;
        case MsgStatus:
          // Bit 0x40 is kept from the old flags, so a status can set it but not clear it: old
          // flags 0x41 and argument 0x0003 give 0x43.
          sender->desc.flags = static_cast<uint16_t>((h.argument & 0xFFFF) | (sender->desc.flags & 0x40));
          PostEvent(sender, 0, EventPeerFlags, sender->desc.flags, {}, false);
          break;
        case MsgStop:
          // A stop from any other host is ignored.
          if (sender == &own_) goOn = false;
          break;
        case MsgSelfPing:
          if (sender == &own_) PostEvent(&own_, 0, EventSelf, 0, {}, false);
          break;
        case 0:
        case 6:
        case 10: break;
        default: DeliverData(h, payload, payloadLen, sender, fromAddress); break;
      }
      pending_ = nullptr;
    }
  }
  for (auto& e : events) PostEvent(std::move(e));
  return goOn;
}

// Tells whether this message was already delivered within the memory time, which is how a resent
// message is kept from reaching the owner twice.
bool CNetClient::RecentlyCompleted(CPlayerNet* sender, uint32_t number, uint64_t now) {
  auto it = sender->completed.find(number);
  return it != sender->completed.end() && now - it->second < kCompletedMemoryMs;
}

void CNetClient::RememberCompleted(CPlayerNet* sender, uint32_t number, uint64_t now) {
  // Forget what is older than the memory, and the oldest beyond 65536.
  while (!sender->completedOrder.empty()) {
    auto it = sender->completed.find(sender->completedOrder.front());
    const bool stale = it == sender->completed.end() || now - it->second >= kCompletedMemoryMs;
    if (!stale && sender->completedOrder.size() < 65536) break;
    // Map and order list are trimmed together. An order entry without a map entry counts as stale
    // and is simply dropped.
    if (it != sender->completed.end()) sender->completed.erase(it);
    sender->completedOrder.pop_front();
  }
  sender->completed[number] = now;
  sender->completedOrder.push_back(number);
}

void CNetClient::DeliverData(const PacketHeader& h, const uint8_t* payload, size_t payloadLen, CPlayerNet* sender,
                             uint32_t fromAddress) {
  const int32_t source = static_cast<int32_t>(fromAddress);
  // The same sequence number twice in a row means that the network repeated the datagram; a resend
  // would carry a new number. It is reported as an event but not delivered. pending_ must be set
  // here, as HandleDatagram does.
  if (h.sequence == sender->lastSequence) {
    auto e = std::make_unique<TransportEvent>();
    e->number = EventDuplicate;
    e->peer = own_.desc;
    e->value = static_cast<int32_t>(sizeof(PeerDesc));
    e->subject = sender->desc;
    e->hasPayload = true;
    e->time = WallSeconds();
    pending_->push_back(std::move(e));
    return;
  }
  sender->lastSequence = h.sequence;
  const uint64_t now = qx::ClockMs();
  const uint32_t type = h.Type();
  // The event's key is the local player the message was addressed to.
  const int32_t key = static_cast<int32_t>(h.receiverPlayer);

  if (!(h.typeWord & kHasPayload)) {
    // Continuations exist only to carry payload, and a packet without the payload bit must not
    // bring any bytes.
    if (type == MsgContinuation || payloadLen != 0) {
      PostEvent(&own_, 0, EventBadPacket, source, {}, false);
      return;
    }
    // A resend whose acknowledgement was lost: delivered already.
    if (RecentlyCompleted(sender, h.messageNumber, now)) return;
    // Remembered before it is posted, so that a later resend of the same message finds it.
    RememberCompleted(sender, h.messageNumber, now);
    PostEvent(sender, key, static_cast<int32_t>(type), static_cast<int32_t>(h.argument), {}, false);
    return;
  }
  // The table number is 0 or 1, and a packet that claims a payload must have one.
  if (h.Table() >= 2 || payloadLen == 0) {
    PostEvent(&own_, 0, EventBadPacket, source, {}, false);
    return;
  }
  if (RecentlyCompleted(sender, h.messageNumber, now)) return;

  AssemblyRecord* existing = nullptr;
  // Only looks for a record. A new one is made further down by FindAssembly, after the checks, so
  // a bad packet leaves none behind.
  for (auto& a : sender->assemblies) {
    if (a->number == h.messageNumber) existing = a.get();
  }
  uint32_t count = 0;
  uint32_t index = 0;
  uint32_t total = 0;
  if (type == MsgContinuation) {
    // A continuation packs the packet count into the upper half and its own place into the lower:
    // 0x00050002 is packet 2 of 5, counted from 0.
    count = h.argument >> 16;
    index = h.argument & 0xFFFF;
    // Zero means that the first packet, which alone tells the length, has not come yet.
    total = existing ? existing->totalLength : 0;
  } else {
    total = h.argument;
    if (total < 1 || total > kMaxMessageBytes) {
      PostEvent(&own_, 0, EventBadPacket, source, {}, false);
      return;
    }
    count = static_cast<uint32_t>((total + kChunkBytes - 1) / kChunkBytes);
    index = 0;
  }
  // Every packet must agree with the message: its count, its place, and
  // its size (full packets but the last, which holds the rest).
  bool good = count >= 1 && count <= kMaxPackets && index < count && (type == MsgContinuation) == (index != 0);
  if (good && existing && existing->packetCount != 0 && existing->packetCount != count) good = false;
  if (good) {
    if (index + 1 < count) {
      good = payloadLen == kChunkBytes;
    } else if (total != 0) {
      // For a message ten bytes longer than two full chunks, the third packet must hold exactly
      // ten bytes.
      good = payloadLen == total - kChunkBytes * (count - 1);
    } else {
      // The total is still unknown, so only the upper limit can be checked; the exact size is
      // compared when the first packet arrives.
      good = payloadLen <= kChunkBytes;
    }
  }
  if (good && type != MsgContinuation && existing && existing->received.size() == count &&
      existing->received[count - 1] && existing->chunks[count - 1].size() != total - kChunkBytes * (count - 1)) {
    // The last packet came first and does not fit the length now told.
    sender->DropAssembly(existing);
    good = false;
  }
  if (!good) {
    PostEvent(&own_, 0, EventBadPacket, source, {}, false);
    return;
  }
  AssemblyRecord* a = existing ? existing : sender->FindAssembly(h.messageNumber);
  // Whichever packet arrives first fixes the count and the size of both lists; later packets must
  // agree with it.
  if (a->packetCount == 0) {
    a->packetCount = count;
    a->chunks.resize(count);
    a->received.assign(count, false);
  }
  // Type and total length come from packet 0. A message cannot be complete without that packet, so
  // both are set by the time it is posted.
  if (type != MsgContinuation && a->type == 0) {
    a->type = type;
    a->totalLength = total;
  }
  a->PlaceChunk(index, payload, payloadLen, static_cast<int>(h.Table()));
  if (a->Complete()) {
    std::vector<uint8_t> whole = a->Join();
    // Copied out before DropAssembly, after which the record must not be used.
    const uint32_t msgType = a->type;
    const uint32_t length = a->totalLength;
    sender->DropAssembly(a);
    RememberCompleted(sender, h.messageNumber, now);
    PostEvent(sender, key, static_cast<int32_t>(msgType), static_cast<int32_t>(length), std::move(whole), true);
    return;
  }
  // A sender holds at most one full window of incomplete messages here.
  while (sender->HeldAssemblyBytes() > kMaxMessageBytes + CPlayerNet::kMaxAssemblies * kChunkBytes &&
         sender->assemblies.size() > 1) {
    AssemblyRecord* oldest = nullptr;
    for (auto& x : sender->assemblies) {
      // The message just being received is spared; the loop's size condition ensures that another
      // one exists.
      if (x.get() != a && (!oldest || x->age < oldest->age)) oldest = x.get();
    }
    sender->DropAssembly(oldest);
  }
}

// ---- peers ------------------------------------------------------------------------

void CNetClient::HandleHello(uint32_t fromAddress, const PacketHeader& h, const uint8_t* payload, size_t len,
                             bool answer) {
  HelloBody body;
  // The announced length must match the bytes received, as a hello always fits in one packet.
  if (!(h.typeWord & kHasPayload) || h.Table() >= 2 || h.argument != len || !body.Read(payload, len)) {
    PostEvent(&own_, 0, EventBadPacket, static_cast<int32_t>(fromAddress), {}, false);
    return;
  }
  if (h.Table() == 1) {
    std::vector<uint8_t> plain(payload, payload + HelloBody::kBytes);
    // With table 1 the body arrives substituted byte by byte, so it is turned back through the
    // inverse table and read again.
    for (auto& b : plain) b = Substitution().inverse[1][b];
    body.Read(plain.data(), plain.size());
  }
  // The records take the datagram's source address, whatever the body
  // names: a hello cannot enrol a third host.
  const uint32_t address = fromAddress;
  PeerNode* known = FindPeerLocked(address, body.replyPort, body.firstPlayer);
  if (known && known->player->leaving) {
    // Back after its goodbye, before the send thread took it out: the old
    // records go now and the hello makes new ones.
    RemovePeerLocked(known, false);
    known = nullptr;
  }
  if (known) {
    // The host may have restarted: its message numbers begin anew.
    for (PeerNode* n = head_; n; n = n->next) {
      if (n->player->desc.address == address && n->player->desc.port == body.replyPort) {
        // Without this, new messages that reuse numbers from before the restart would be taken for
        // resends and dropped.
        n->player->completed.clear();
        n->player->completedOrder.clear();
      }
    }
    if (!answer) PostEvent(known->player, 0, EventPeerJoined, known->slot, {}, false);
    return;
  }
  std::string ownCommunity;
  bool haveLocal = false;
  int32_t maxPeers = -1;
  {
    // localMutex_ is taken here while the caller holds peerMutex_. Code that holds localMutex_
    // must therefore not ask for peerMutex_, or the two threads could block each other.
    qx::MutexLock lock(localMutex_);
    if (locals_[0]) {
      char field[32];
      // The own community is cut to a 32-byte field before the comparison, so a longer one is
      // compared in its shortened form.
      qx::WriteTextField(field, sizeof field, locals_[0]->community);
      ownCommunity.assign(FieldBytes(field, sizeof field));
      haveLocal = true;
    }
    maxPeers = maxPeers_;
  }
  // A host of another community is ignored without an event, as is every new host while there is
  // no local player.
  if (!haveLocal || FieldBytes(body.community.data(), body.community.size()) != ownCommunity) return;
  // A negative limit means no limit. A refusal is reported to the owner together with the hello,
  // in which the real source address has been entered.
  if (!(maxPeers < 0 || peerCount_ < maxPeers)) {
    HelloBody refused = body;
    refused.address = address;
    PostEvent(&own_, 0, EventRefused, static_cast<int32_t>(HelloBody::kBytes), refused.Bytes(), true);
    return;
  }
  PeerNode* first = AddRemotePlayers(address, body);
  if (first) {
    // One event covers all the players of the hello and names the first of them.
    PostEvent(first->player, 0, answer ? EventPeerAnswered : EventPeerJoined, first->slot, {}, false);
  }
}

CNetClient::PeerNode* CNetClient::AddRemotePlayers(uint32_t address, const HelloBody& body) {
  // Comparing before adding one avoids an overflow at 0xFFFFFFFF. A value of 3 gives four records;
  // large values are capped at kMaxPlayersPerHello.
  const uint32_t players = body.furtherPlayers >= kMaxPlayersPerHello ? kMaxPlayersPerHello : body.furtherPlayers + 1;
  const uint64_t now = WallSeconds();
  PeerNode* first = nullptr;
  for (uint32_t i = 0; i < players; ++i) {
    const uint32_t player = body.firstPlayer + i;
    if (FindPeerLocked(address, body.replyPort, player)) continue;
    int slot = -1;
    for (int tries = 0; tries < kPeerSlots; ++tries) {
      // As many tries as there are slots, from a position shared by all transports, so other
      // transports move it on as well.
      const uint32_t s = g_peerSlotStart.fetch_add(1) % kPeerSlots;
      if (!peerTable_[s]) {
        slot = static_cast<int>(s);
        break;
      }
    }
    // When no slot is found, the players enrolled so far stay and the rest are left out.
    if (slot < 0) break;
    auto* rec = new CPlayerNet;
    rec->desc.address = address;
    rec->desc.port = body.replyPort;
    rec->desc.player = player;
    rec->desc.kind = body.kind;
    rec->desc.flags = static_cast<uint16_t>(body.flags & 0xFFFF);
    rec->desc.name = SanitizePeerName(FieldText(body.name.data(), body.name.size()));
    rec->desc.secondName = FieldText(body.secondName.data(), body.secondName.size());
    rec->desc.community = FieldText(body.community.data(), body.community.size());
    rec->desc.madeTime = rec->desc.seenTime = now;
    auto* node = new PeerNode;
    node->slot = slot;
    node->joinNumber = ++joinCounter_;
    rec->desc.joinNumber = node->joinNumber;
    node->player = rec;
    // New peers go to the head of the list, so walking it yields the latest arrival first.
    node->next = head_;
    if (head_) head_->prev = node;
    head_ = node;
    peerTable_[slot] = node;
    ++peerCount_;
    if (i == 0) first = node;
  }
  return first;
}

void CNetClient::HandleBye(uint32_t fromAddress, const PacketHeader& h) {
  if (PeerNode* n = FindPeerLocked(fromAddress, h.replyPort, h.senderPlayer)) RemovePeerLocked(n, false);
}

// Address, port and player together identify a peer. The caller must hold peerMutex_ for as long
// as it uses the node returned.
CNetClient::PeerNode* CNetClient::FindPeerLocked(uint32_t address, uint16_t port, uint32_t player) {
  for (PeerNode* n = head_; n; n = n->next) {
    const PeerDesc& d = n->player->desc;
    if (d.address == address && d.port == port && d.player == player) return n;
  }
  return nullptr;
}

// Takes one peer out of the list, the slot table and the count, and fails its waiting messages.
// With deleteNow the record is destroyed silently; otherwise it travels in the leaving event,
// which then owns it.
void CNetClient::UnlinkLocked(PeerNode* node, bool deleteNow) {
  if (node->prev) node->prev->next = node->next;
  if (node->next) node->next->prev = node->prev;
  if (head_ == node) head_ = node->next;
  if (node->slot >= 0 && node->slot < kPeerSlots) peerTable_[node->slot] = nullptr;
  --peerCount_;
  CPlayerNet* rec = node->player;
  // The slot is copied because the node is deleted before the event is built.
  const int32_t slot = node->slot;
  delete node;
  // Callers waiting on messages to the peer learn at once that they failed.
  GiveUpWindow(rec);
  if (deleteNow) {
    delete rec;
    return;
  }
  auto e = std::make_unique<TransportEvent>();
  e->number = EventPeerLeft;
  e->peer = rec->desc;
  e->value = 16;
  e->time = WallSeconds();
  e->leftPeer.reset(rec);
  e->leftSlot = slot;
  e->hasPayload = true;
  // If the caller is collecting events, this one joins them in order; otherwise, as when the send
  // thread applies a goodbye, it is posted directly.
  if (pending_) {
    pending_->push_back(std::move(e));
  } else {
    PostEvent(std::move(e));
  }
}

void CNetClient::RemovePeerLocked(PeerNode* node, bool deleteNow) {
  // Copied before UnlinkLocked deletes the node, as they are needed to find the host's other
  // players.
  const uint32_t address = node->player->desc.address;
  const uint16_t port = node->player->desc.port;
  const bool hostLeaves = node->player->desc.player == 0;
  UnlinkLocked(node, deleteNow);
  if (!hostLeaves) return;
  for (PeerNode* n = head_; n;) {
    // Read before the node may be unlinked and deleted.
    PeerNode* next = n->next;
    if (n->player->desc.address == address && n->player->desc.port == port) UnlinkLocked(n, deleteNow);
    n = next;
  }
}

void CNetClient::DeleteAllPeersLocked() {
  while (head_) UnlinkLocked(head_, true);
  peerTable_.fill(nullptr);
  peerCount_ = 0;
}

bool CNetClient::RemovePeer(const PeerDesc& who, bool deleteNow) {
  EventList events;
  {
    qx::MutexLock lock(peerMutex_);
    PeerNode* n = FindPeerLocked(who.address, who.port, who.player);
    if (!n) return false;
    // Collected and posted as in HandleDatagram, after the mutex is released.
    pending_ = &events;
    RemovePeerLocked(n, deleteNow);
    pending_ = nullptr;
  }
  for (auto& e : events) PostEvent(std::move(e));
  return true;
}

int CNetClient::GetPeers(PeerDesc* out) {
  qx::MutexLock lock(peerMutex_);
  int i = 0;
  // Writes at most kMaxPeerDescs entries, for which out must have room. The return value is the
  // full count and may be larger than the number written.
  for (PeerNode* n = head_; n && i < kMaxPeerDescs; n = n->next, ++i) {
    out[i] = n->player->desc;
    out[i].joinNumber = n->joinNumber;
  }
  return peerCount_;
}

bool CNetClient::HasPeer(const PeerDesc& who) {
  qx::MutexLock lock(peerMutex_);
  return FindPeerLocked(who.address, who.port, who.player) != nullptr;
}

int CNetClient::PeerCount() {
  qx::MutexLock lock(peerMutex_);
  return peerCount_;
}

// ---- events -----------------------------------------------------------------------

void CNetClient::PostEvent(const CPlayerNet* peer, int32_t key, int32_t number, int32_t value,
                           std::vector<uint8_t> payload, bool hasPayload) {
  // The event gets a copy of the peer's description, so it stays valid after the peer has gone.
  auto e = std::make_unique<TransportEvent>();
  {
    qx::MutexLock lock(peerMutex_);
    // A peer marked 0x40 tells nothing more but its leaving and its flags.
    if (peer && (peer->desc.flags & 0x40) && number != EventPeerLeft && number != EventPeerFlags) return;
    if (peer) e->peer = peer->desc;
  }
  e->number = number;
  e->key = key;
  e->value = value;
  e->time = WallSeconds();
  e->payload = std::move(payload);
  e->hasPayload = hasPayload;
  {
    qx::MutexLock lock(peerMutex_);
    // Whoever sets pending_ clears it before giving up the mutex. A list found here therefore
    // belongs to the calling thread, which already holds the lock.
    if (pending_) {
      pending_->push_back(std::move(e));
      return;
    }
  }
  PostEvent(std::move(e));
}

void CNetClient::PostEvent(std::unique_ptr<TransportEvent> e) {
  // The owner's queue takes over the event and whoever pops it must delete it. Without an owner
  // queue the event is destroyed here, along with any peer record it carries.
  if (CQue* q = owner_.load()) q->Push(e.release());
}

}  // namespace qx::player
