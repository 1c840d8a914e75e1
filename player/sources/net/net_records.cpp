/*
 * Turns packet headers and hello bodies into fixed little-endian layouts and back, cuts messages
 * into packets, and keeps each peer's reassembly and window records. An outgoing payload passes
 * through a forward byte table in FrameMessage; at the receiver, PlaceChunk undoes it with the
 * inverse table and Join concatenates the chunks. FindAssembly supplies the record the chunks go
 * into, and DropAssembly frees it. Nothing here takes a lock, so callers must serialise access to
 * a peer's records.
 */
#include "player/sources/net/net_records.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace qx::player {

void PacketHeader::Write(uint8_t* out) const {
  StoreLe32(out + 0, magic);
  StoreLe32(out + 4, senderPlayer);
  StoreLe32(out + 8, receiverPlayer);
  StoreLe32(out + 12, messageNumber);
  StoreLe32(out + 16, sequence);
  StoreLe16(out + 20, replyPort);
  StoreLe16(out + 22, typeWord);
  StoreLe32(out + 24, argument);
  StoreLe32(out + 28, reserved);
}

bool PacketHeader::Read(const uint8_t* in, size_t len) {
  // A short input leaves the fields untouched. The magic is loaded but not compared, so the caller
  // must check it.
  if (len < kHeaderBytes) return false;
  magic = Le32(in + 0);
  senderPlayer = Le32(in + 4);
  receiverPlayer = Le32(in + 8);
  messageNumber = Le32(in + 12);
  sequence = Le32(in + 16);
  replyPort = Le16(in + 20);
  typeWord = Le16(in + 22);
  argument = Le32(in + 24);
  reserved = Le32(in + 28);
  return true;
}

void HelloBody::Write(uint8_t* out) const {
  // No field covers bytes 20 to 47; clearing first sends them as zeros instead of leftover memory.
  std::memset(out, 0, kBytes);
  StoreLe16(out + 0, kind);
  StoreLe32(out + 2, flags);
  StoreLe16(out + 6, replyPort);
  StoreLe32(out + 8, firstPlayer);
  StoreLe32(out + 12, address);
  StoreLe32(out + 16, furtherPlayers);
  std::memcpy(out + 48, community.data(), community.size());
  std::memcpy(out + 80, name.data(), name.size());
  std::memcpy(out + 112, password.data(), password.size());
  std::memcpy(out + 144, secondName.data(), secondName.size());
}

bool HelloBody::Read(const uint8_t* in, size_t len) {
  if (len < kBytes) return false;
  kind = Le16(in + 0);
  flags = Le32(in + 2);
  replyPort = Le16(in + 6);
  firstPlayer = Le32(in + 8);
  address = Le32(in + 12);
  furtherPlayers = Le32(in + 16);
  std::memcpy(community.data(), in + 48, community.size());
  std::memcpy(name.data(), in + 80, name.size());
  std::memcpy(password.data(), in + 112, password.size());
  std::memcpy(secondName.data(), in + 144, secondName.size());
  return true;
}

std::vector<uint8_t> HelloBody::Bytes() const {
  std::vector<uint8_t> out(kBytes);
  Write(out.data());
  return out;
}

std::vector<std::vector<uint8_t>> FrameMessage(const PacketHeader& base, uint32_t type, uint32_t value,
                                               const uint8_t* payload, size_t length, int table) {
  std::vector<std::vector<uint8_t>> packets;
  PacketHeader h = base;
  h.magic = kPacketMagic;
  h.sequence = 0;
  h.reserved = 0;
  const uint16_t tableBits = static_cast<uint16_t>((table & 3) << kTableShift);
  // Without a payload, one bare header carries value as its argument. With one, value is ignored
  // and the argument of the first packet is the length.
  if (!payload || length == 0) {
    h.typeWord = static_cast<uint16_t>((type & kTypeMask) | tableBits);
    h.argument = value;
    packets.emplace_back(kHeaderBytes);
    h.Write(packets.back().data());
    return packets;
  }
  const auto& forward = Substitution().forward[table & 1];
  // Rounds up: 40000 bytes give 3 packets of 16384, 16384 and 7232 bytes.
  const size_t count = (length + kChunkBytes - 1) / kChunkBytes;
  packets.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t offset = i * kChunkBytes;
    const size_t n = std::min(kChunkBytes, length - offset);
    if (i == 0) {
      h.typeWord = static_cast<uint16_t>((type & kTypeMask) | kHasPayload | tableBits);
      h.argument = static_cast<uint32_t>(length);
    } else {
      h.typeWord = static_cast<uint16_t>(MsgContinuation | kHasPayload | tableBits);
      // Count sits in the high half and index in the low half, so packet 1 of 3 carries
      // 0x00030001. Both must fit 16 bits; 64 MiB needs 4096 packets. Only packet 0 carries the
      // message type.
      h.argument = static_cast<uint32_t>(count << 16 | i);
    }
    std::vector<uint8_t> d(kHeaderBytes + n);
    h.Write(d.data());
    for (size_t j = 0; j < n; ++j) d[kHeaderBytes + j] = forward[payload[offset + j]];
    packets.push_back(std::move(d));
  }
  return packets;
}

const SubstitutionTables& Substitution() {
  static const SubstitutionTables tables = [] {
    SubstitutionTables t{};
    for (int i = 0; i < 256; ++i) t.forward[0][i] = static_cast<uint8_t>(i);
    // Table 1: the bytes shuffled by a fixed linear congruential sequence.
    for (int i = 0; i < 256; ++i) t.forward[1][i] = static_cast<uint8_t>(i);
    // Both ends must derive the same table, so the seed, the constants and the swap order are part
    // of the wire format. Swapping keeps every byte value exactly once, which is what makes the
    // inverse below exist.
    uint32_t state = 0x51ED2705u;
    for (int i = 255; i > 0; --i) {
      state = state * 1664525u + 1013904223u;
      const int j = static_cast<int>((state >> 8) % static_cast<uint32_t>(i + 1));
      std::swap(t.forward[1][i], t.forward[1][j]);
    }
    for (int k = 0; k < 2; ++k) {
      for (int i = 0; i < 256; ++i) t.inverse[k][t.forward[k][i]] = static_cast<uint8_t>(i);
    }
    return t;
  }();
  return tables;
}

int AssemblyRecord::PlaceChunk(uint32_t index, const uint8_t* payload, size_t len, int table) {
  // The caller must have set packetCount and sized received and chunks to match. A repeated chunk
  // returns 0 before the counters change, so a resend is not counted twice.
  if (index >= packetCount || received[index]) return 0;
  const auto& inverse = Substitution().inverse[table & 1];
  std::vector<uint8_t>& chunk = chunks[index];
  chunk.resize(len);
  for (size_t i = 0; i < len; ++i) chunk[i] = inverse[payload[i]];
  received[index] = true;
  ++receivedCount;
  heldBytes += len;
  chunkSize = static_cast<uint32_t>(kChunkBytes);
  return 1;
}

std::vector<uint8_t> AssemblyRecord::Join() const {
  std::vector<uint8_t> out;
  out.reserve(totalLength);
  // Chunks join in index order, whatever order they arrived in. A missing chunk is empty and adds
  // nothing, so the result is whole only once receivedCount equals packetCount.
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

CPlayerNet::~CPlayerNet() {
  if (window) {
    // Only the first queuedCount entries are freed, so that count must cover each entry that still
    // owns a packet.
    for (int i = 0; i < queuedCount; ++i) delete window[i].packet;
  }
}

// Finds or creates, and never returns null. When full, the record created longest ago is evicted,
// since a lookup does not refresh age; pointers to that record then dangle, while the others stay
// valid.
AssemblyRecord* CPlayerNet::FindAssembly(uint32_t number) {
  for (auto& a : assemblies) {
    if (a->number == number) return a.get();
  }
  if (static_cast<int>(assemblies.size()) >= kMaxAssemblies) {
    auto oldest = std::min_element(assemblies.begin(), assemblies.end(),
                                   [](const auto& x, const auto& y) { return x->age < y->age; });
    assemblies.erase(oldest);
  }
  auto a = std::make_unique<AssemblyRecord>();
  a->number = number;
  a->age = ++assemblyAge;
  assemblies.push_back(std::move(a));
  return assemblies.back().get();
}

void CPlayerNet::DropAssembly(const AssemblyRecord* a) {
  for (auto it = assemblies.begin(); it != assemblies.end(); ++it) {
    if (it->get() == a) {
      assemblies.erase(it);
      return;
    }
  }
}

uint64_t CPlayerNet::HeldAssemblyBytes() const {
  uint64_t n = 0;
  for (const auto& a : assemblies) n += a->heldBytes;
  return n;
}

int CPlayerNet::AckPacket(uint32_t sequence) {
  if (!window) return 0;
  for (int i = 0; i < transmittedCount; ++i) {
    // Testing for state 1 makes a repeated acknowledgement miss, so inFlightCount drops once per
    // packet.
    if (window[i].state == 1 && window[i].sequence == sequence) {
      window[i].state = 2;
      --inFlightCount;
      return 1;
    }
  }
  // On a miss the count is rebuilt from the states: 1, 2, 1 gives 2.
  int n = 0;
  for (int i = 0; i < transmittedCount; ++i) n += window[i].state == 1;
  inFlightCount = n;
  return 0;
}

std::string SanitizePeerName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20; the cast lets UTF-8 names
    // through unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '<' || c == '>' || c == ':' || c == '\\' || c == '/') c = '_';
  }
  return out;
}

}  // namespace qx::player
