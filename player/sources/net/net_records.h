// The records of the peer transport (CNetClient, net_client.h): the packet
// header and the hello body as they travel, the player records, the window
// of packets waiting for acknowledgement, the messages being reassembled and
// the events handed to the owner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sync.h"
#include "player/sources/net/peer_desc.h"

namespace qx::player {

// ---- the wire ----------------------------------------------------------------------

inline constexpr uint32_t kPacketMagic = 0x544B5332;  // "2SKT"
inline constexpr size_t kHeaderBytes = 32;
inline constexpr size_t kChunkBytes = 16384;  // payload bytes of one packet
inline constexpr size_t kDatagramBytes = kHeaderBytes + kChunkBytes;
inline constexpr uint32_t kMaxMessageBytes = 64u << 20;  // the most one message carries
inline constexpr uint32_t kMaxPackets = kMaxMessageBytes / kChunkBytes;

// Type word bits.
inline constexpr uint16_t kTypeMask = 0x0FFF;
inline constexpr uint16_t kTableShift = 12;
inline constexpr uint16_t kAckWanted = 0x4000;
inline constexpr uint16_t kHasPayload = 0x8000;

enum MessageType : uint32_t {
  MsgHello = 1,
  MsgHelloAnswer = 2,
  MsgBye = 3,
  MsgContinuation = 4,
  MsgAck = 5,
  MsgStatus = 7,
  MsgStop = 8,
  MsgSelfPing = 12,
};

enum TransportEventNumber : int32_t {
  EventStarted = 11,
  EventSelf = 12,
  EventStopped = 13,
  EventPeerJoined = 128,
  EventPeerAnswered = 129,
  EventPeerLeft = 130,
  EventPeerFlags = 131,
  EventDuplicate = 135,
  EventUnknownSender = 137,
  EventRefused = 138,
  EventBadPacket = 139,
};

// The 32-byte header at the start of every datagram, little-endian.
struct PacketHeader {
  uint32_t magic = kPacketMagic;
  uint32_t senderPlayer = 0;
  uint32_t receiverPlayer = 0;
  uint32_t messageNumber = 0;
  uint32_t sequence = 0;
  uint16_t replyPort = 0;
  uint16_t typeWord = 0;
  uint32_t argument = 0;
  uint32_t reserved = 0;

  void Write(uint8_t* out) const;
  // Reads the fields of the first 32 bytes; false when fewer are given.
  bool Read(const uint8_t* in, size_t len);
  uint32_t Type() const { return typeWord & kTypeMask; }
  uint32_t Table() const { return (typeWord >> kTableShift) & 3; }
};

// The 208-byte payload of a hello and of its answer. Text fields hold the
// bytes as they travel (UTF-8 written, NUL-terminated within the field).
struct HelloBody {
  static constexpr size_t kBytes = 208;
  uint16_t kind = 0;
  uint32_t flags = 0;
  uint16_t replyPort = 0;
  uint32_t firstPlayer = 0;
  uint32_t address = 0;
  uint32_t furtherPlayers = 0;
  std::array<char, 32> community{};
  std::array<char, 32> name{};
  std::array<char, 32> password{};
  std::array<char, 64> secondName{};

  void Write(uint8_t* out) const;
  bool Read(const uint8_t* in, size_t len);
  std::vector<uint8_t> Bytes() const;
};

// The packets of one message: header and payload of each, sequence 0 and no
// acknowledgement bit (both are set at transmission). The payload goes
// through substitution table `table`.
std::vector<std::vector<uint8_t>> FrameMessage(const PacketHeader& base, uint32_t type, uint32_t value,
                                               const uint8_t* payload, size_t length, int table);

// The two byte substitution tables (0 the identity, 1 a fixed permutation)
// and their inverses; the same in every transport.
struct SubstitutionTables {
  std::array<std::array<uint8_t, 256>, 2> forward;
  std::array<std::array<uint8_t, 256>, 2> inverse;
};
const SubstitutionTables& Substitution();

// ---- players -----------------------------------------------------------------------

class CPlayer {
 public:
  explicit CPlayer(int32_t kind) : kind_(kind) {}
  virtual ~CPlayer() = default;
  int32_t Kind() const { return kind_; }

 private:
  int32_t kind_;
};

// The start description an owner hands to its transport: the community and
// the hosts to greet at start.
class CPlayerHuman : public CPlayer {
 public:
  struct HelloAddress {
    std::string address;  // dotted IPv4 or a host name
    uint16_t port = 0;
    std::string password;  // always empty
  };
  CPlayerHuman() : CPlayer(1) {}
  std::string community;
  std::vector<HelloAddress> addresses;
};

struct LocalPlayer {
  uint16_t kind = 0;
  uint32_t flags = 0;
  std::string name;  // cut to the width of its field (64 bytes)
  std::string secondName;
  std::string community;
  uint64_t madeTime = 0;
  uint64_t seenTime = 0;
  int32_t id = 0;
};

struct Completion {
  qx::Event done{qx::kAutoReset};
  int32_t result = 0;  // written before done is set
};

// A message (or an acknowledgement notice) in the send queue.
struct OutMessage {
  // 0 message, 1 acknowledgement notice, 2 the stop sentinel, 3 a peer's
  // goodbye (after the acknowledgements that came before it)
  int32_t kind = 0;
  PeerDesc dest;
  uint32_t type = 0;
  uint32_t senderPlayer = 0;
  uint32_t value = 0;  // the argument, or the payload length
  std::vector<uint8_t> payload;
  bool hasPayload = false;
  bool ackWanted = false;
  int table = 0;
  uint32_t ackSequence = 0;  // acknowledgement notices
  std::shared_ptr<Completion> completion;
  bool finished = false;  // completed once; send thread only
};

struct PacketRecord {
  uint32_t address = 0;
  uint16_t port = 0;
  std::vector<uint8_t> datagram;
  uint32_t index = 0;
  std::shared_ptr<OutMessage> owner;
  uint64_t lastSent = 0;
};

struct WindowSlot {
  PacketRecord* packet = nullptr;
  uint32_t sequence = 0;
  int32_t state = -1;  // -1 empty, 0 queued, 1 in flight, 2 acknowledged
};

// A message being received. Packets are kept as they arrive (a claimed
// length allocates nothing) and joined when the last one is in.
struct AssemblyRecord {
  uint32_t number = 0;
  uint32_t type = 0;         // 0 until packet 0 has come
  uint32_t totalLength = 0;  // known from packet 0
  uint32_t packetCount = 0;
  uint32_t receivedCount = 0;
  uint32_t chunkSize = 0;  // 16384 once packets are held
  uint64_t heldBytes = 0;
  uint64_t age = 0;  // order of creation, for dropping the oldest
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<bool> received;

  // Places one packet's payload (through the inverse of table); 1 placed, 0
  // ignored (index outside the count, or already there).
  int PlaceChunk(uint32_t index, const uint8_t* payload, size_t len, int table);
  bool Complete() const { return type != 0 && packetCount != 0 && receivedCount == packetCount; }
  // The joined payload; valid once Complete().
  std::vector<uint8_t> Join() const;
};

class CPlayerNet : public CPlayer {
 public:
  static constexpr int kWindowSlots = 4096;
  static constexpr int kMaxAssemblies = 16;

  CPlayerNet() : CPlayer(3) {}
  ~CPlayerNet() override;

  PeerDesc desc;
  uint32_t lastSequence = 0;

  // Reassembly (receive thread only): up to kMaxAssemblies messages at once.
  std::vector<std::unique_ptr<AssemblyRecord>> assemblies;
  uint64_t assemblyAge = 0;
  // Message numbers completed lately, with when (receive thread only).
  std::unordered_map<uint32_t, uint64_t> completed;
  std::deque<uint32_t> completedOrder;

  // The window (send thread, under the peer-list mutex); made on first use.
  std::unique_ptr<WindowSlot[]> window;
  int32_t queuedCount = 0;
  int32_t transmittedCount = 0;
  int32_t inFlightCount = 0;
  int32_t resendCount = 0;
  // The peer has said goodbye; the send thread removes it once the
  // acknowledgements that came before are applied (under the mutex).
  bool leaving = false;

  // The record for this message number, made (and the oldest incomplete one
  // dropped when kMaxAssemblies are held) when there is none.
  AssemblyRecord* FindAssembly(uint32_t number);
  void DropAssembly(const AssemblyRecord* a);
  uint64_t HeldAssemblyBytes() const;

  // 1 when a transmitted slot holds this sequence in flight (it becomes
  // acknowledged); else 0 and the in-flight count is recounted.
  int AckPacket(uint32_t sequence);
};

// What the transport tells its owner. The consumer owns and deletes it.
struct TransportEvent {
  int32_t number = 0;
  PeerDesc peer;  // the peer, or the transport's own record
  int32_t key = 0;
  int32_t value = 0;
  uint64_t time = 0;  // seconds since 1970
  std::vector<uint8_t> payload;
  bool hasPayload = false;
  // Event 130: the removed record (deleted with the event) and its slot.
  std::unique_ptr<CPlayerNet> leftPeer;
  int32_t leftSlot = -1;
  // Event 135: the sending peer's descriptor.
  PeerDesc subject;
};

// Replaces the characters that cannot stand in a library path ("<", ">",
// ":", "\", "/" and control characters) with "_".
std::string SanitizePeerName(const std::string& name);

}  // namespace qx::player
