#include "engine/pixel/huffman/huffman_coder.h"

#include <algorithm>
#include <cstring>

// Nodes 0..255 are the byte symbols (leaves), 256..511 internal nodes.
struct HuffmanNode {
  int32_t count;  // frequency; an internal node's is the sum of its children
  int32_t parent;
  int32_t child0;
  int32_t child1;
};

// Decode table entry, 8 bytes (little-endian fields of one uint64):
//   byte 0     n, the number (0..4) of complete codes within the 12 index
//              bits, decoded greedily from bit 0
//   byte 1     bits those n codes take
//   bytes 2..3 n > 0: length of the first code; n = 0: the internal node
//              reached after 12 bits, or kNoNode when the bits leave the tree
//   bytes 4..7 the n symbols
struct CHuffmanCoder::Tables {
  HuffmanNode nodes[512];
  int32_t symbolCount = 256;
  int32_t nextNode = 256;
  int32_t root = -1;
  int32_t form = 0;  // kFormNone, kFormFrequency, kFormCanonical
  bool decodeReady = false;
  uint32_t counts[256];  // scaled (and flattened) counts of the frequency form
  int32_t lengths[256];  // code length of every symbol, 0 = no code
  uint32_t codes[256];   // bit 0 = branch at the root
  alignas(64) uint64_t decode[4096];
  uint8_t tableBytes[2048];  // a read frequency table after unpacking
  uint32_t histogram[4][256];
};

namespace {

constexpr int32_t kFormNone = 0;
constexpr int32_t kFormFrequency = 1;
constexpr int32_t kFormCanonical = 2;
constexpr uint32_t kNoNode = 0xFFFF;
constexpr int32_t kLookupBits = 12;
constexpr uint32_t kLookupMask = (1u << kLookupBits) - 1;
constexpr int32_t kCanonicalRoot = 256;
constexpr int32_t kMaxStoredLength = 31;  // largest value of a 5-bit length field

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // the suite runs on little-endian machines only
}
inline void Store64(uint8_t* p, uint64_t v) {
  std::memcpy(p, &v, 8);
}
inline void Store32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

// Reads n (<= 32) bits least significant first at *bitPos of the size bytes
// at data and advances *bitPos; false, leaving both unchanged, when the bits
// run past the buffer.
bool ReadBitsLsb(const uint8_t* data, size_t size, int64_t* bitPos, uint32_t* out, int32_t n) {
  int64_t pos = *bitPos;
  if (pos < 0 || n < 0 || n > 32 || pos + n > static_cast<int64_t>(size) * 8) return false;
  uint64_t v = 0;
  for (int32_t got = 0; got < n;) {
    const int32_t off = static_cast<int32_t>(pos & 7);
    const int32_t take = std::min(8 - off, n - got);
    v |= static_cast<uint64_t>((data[pos >> 3] >> off) & ((1u << take) - 1)) << got;
    got += take;
    pos += take;
  }
  *out = static_cast<uint32_t>(v);
  *bitPos = pos;
  return true;
}

// The two flag bits that open either table form.
bool ReadTableFlags(const uint8_t* data, size_t size, int64_t* bitPos, uint32_t* first, uint32_t* second) {
  return ReadBitsLsb(data, size, bitPos, first, 1) && ReadBitsLsb(data, size, bitPos, second, 1);
}

// Writes fields least significant bit first. The first byte keeps its bits
// below the start position; every byte written is otherwise cleared first.
class BitWriter {
 public:
  BitWriter(uint8_t* buffer, size_t capacity, int64_t bitPos) : buf_(buffer), cap_(capacity), pos_(bitPos) {
    ok_ = pos_ >= 0;
    if (ok_ && (pos_ & 7) != 0) {
      if (static_cast<size_t>(pos_ >> 3) >= cap_) {
        ok_ = false;
      } else {
        buf_[pos_ >> 3] &= static_cast<uint8_t>((1u << (pos_ & 7)) - 1);
      }
    }
  }
  void Put(uint32_t value, int32_t n) {
    while (ok_ && n > 0) {
      const size_t idx = static_cast<size_t>(pos_ >> 3);
      const int32_t off = static_cast<int32_t>(pos_ & 7);
      if (idx >= cap_) {
        ok_ = false;
        return;
      }
      if (off == 0) buf_[idx] = 0;
      const int32_t take = std::min(8 - off, n);
      buf_[idx] |= static_cast<uint8_t>((value & ((1u << take) - 1)) << off);
      value >>= take;
      n -= take;
      pos_ += take;
    }
  }
  bool ok() const { return ok_; }
  int64_t pos() const { return pos_; }

 private:
  uint8_t* buf_;
  size_t cap_;
  int64_t pos_;
  bool ok_;
};

// Index of the highest set bit; 0 for 0 and 1.
inline int32_t HighBit(uint32_t v) {
  return v <= 1 ? 0 : 31 - __builtin_clz(v);
}

// Form A field of one count: 4-bit n, then the count in n + 1 bits.
inline int32_t FormABits(uint32_t count) {
  return 4 + HighBit(count) + 1;
}

}  // namespace

CHuffmanCoder::CHuffmanCoder() : t_(std::make_unique<Tables>()) {
  Clear();
}

CHuffmanCoder::~CHuffmanCoder() = default;

void CHuffmanCoder::Clear() {
  Tables& t = *t_;
  for (int32_t i = 0; i < 512; ++i) t.nodes[i] = HuffmanNode{0, -1, -1, -1};
  std::memset(t.counts, 0, sizeof t.counts);
  std::memset(t.lengths, 0, sizeof t.lengths);
  std::memset(t.codes, 0, sizeof t.codes);
  t.nextNode = 256;
  t.root = -1;
  t.form = kFormNone;
  t.decodeReady = false;
}

int32_t CHuffmanCoder::Root() const {
  return t_->root;
}

void CHuffmanCoder::GetCodes(HuffmanCode table[256]) const {
  for (int32_t s = 0; s < 256; ++s) table[s] = HuffmanCode{t_->codes[s], t_->lengths[s]};
}

// Byte frequencies of every byte of the input (an odd final byte included),
// scaled so that the largest fits 16 bits while every non-zero count stays
// non-zero. Four histograms side by side keep consecutive equal bytes from
// waiting on each other's increments.
void CHuffmanCoder::CountBytes(const uint8_t* data, size_t length) {
  Tables& t = *t_;
  std::memset(t.histogram, 0, sizeof t.histogram);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const uint64_t v = Load64(data + i);
    ++t.histogram[0][v & 0xFF];
    ++t.histogram[1][(v >> 8) & 0xFF];
    ++t.histogram[2][(v >> 16) & 0xFF];
    ++t.histogram[3][(v >> 24) & 0xFF];
    ++t.histogram[0][(v >> 32) & 0xFF];
    ++t.histogram[1][(v >> 40) & 0xFF];
    ++t.histogram[2][(v >> 48) & 0xFF];
    ++t.histogram[3][v >> 56];
  }
  for (; i < length; ++i) ++t.histogram[0][data[i]];

  uint64_t sums[256];
  uint64_t largest = 0;
  for (int32_t s = 0; s < 256; ++s) {
    sums[s] = uint64_t(t.histogram[0][s]) + t.histogram[1][s] + t.histogram[2][s] + t.histogram[3][s];
    largest = std::max(largest, sums[s]);
  }
  int32_t k = 0;
  while ((largest >> k) > 65535) ++k;
  const uint64_t dropped = (uint64_t(1) << k) - 1;
  for (int32_t s = 0; s < 256; ++s) {
    t.counts[s] = static_cast<uint32_t>((sums[s] >> k) | ((sums[s] & dropped) != 0 ? 1 : 0));
  }
}

// Builds the tree from counts[]. The order is part of the frequency form:
// the symbols with a non-zero count form a list sorted by ascending count
// (equal counts in symbol order); the two first nodes are merged into a new
// internal node (child1 = the smaller, child0 = the next), which goes into
// the list after every node whose count is less than or equal to its own.
// Because merged counts never decrease, that list is the sorted leaves
// merged with the internal nodes in creation order, a leaf first on equal
// counts, so two queues give the same tree without walking a linked list.
int32_t CHuffmanCoder::BuildTree() {
  Tables& t = *t_;
  for (int32_t i = 0; i < 512; ++i) t.nodes[i] = HuffmanNode{i < 256 ? int32_t(t.counts[i]) : 0, -1, -1, -1};
  t.nextNode = 256;
  t.root = -1;

  uint32_t keys[256];
  int32_t leafCount = 0;
  for (int32_t s = 0; s < 256; ++s) {
    if (t.counts[s] != 0) keys[leafCount++] = (t.counts[s] << 8) | static_cast<uint32_t>(s);
  }
  if (leafCount == 0) return -1;
  std::sort(keys, keys + leafCount);  // keys are distinct: this is the stable order

  int32_t leafHead = 0;
  int32_t internalHead = 256;  // internal nodes are queued in index order
  auto takeSmallest = [&]() -> int32_t {
    const bool haveLeaf = leafHead < leafCount;
    const bool haveInternal = internalHead < t.nextNode;
    if (!haveLeaf && !haveInternal) return -1;
    if (haveLeaf && (!haveInternal || t.nodes[keys[leafHead] & 0xFF].count <= t.nodes[internalHead].count)) {
      return static_cast<int32_t>(keys[leafHead++] & 0xFF);
    }
    return internalHead++;
  };

  int32_t last = -1;
  for (;;) {
    const int32_t first = takeSmallest();
    const int32_t second = takeSmallest();
    if (second < 0) {
      last = first;
      break;
    }
    const int32_t n = t.nextNode++;
    t.nodes[n] = HuffmanNode{t.nodes[first].count + t.nodes[second].count, -1, second, first};
    t.nodes[first].parent = n;
    t.nodes[second].parent = n;
  }
  if (last < 256) {
    // One symbol only: it becomes child1 of an extra root, the one-bit code 1.
    const int32_t n = t.nextNode++;
    t.nodes[n] = HuffmanNode{t.nodes[last].count, -1, -1, last};
    t.nodes[last].parent = n;
    last = n;
  }
  t.root = last;
  return last;
}

// Rebuilds the tree from lengths[] alone: the root is node 256, internal
// nodes come from a pool 511, 510, ...; for each length the symbols of that
// length go, in ascending order, to the last open node (child0 first, then
// child1, after which the node before it becomes the last); the remaining
// free children then get new internal nodes, from the last open node
// backwards, and those form the open list of the next length.
// The caller has checked that the lengths describe a complete code (or one
// symbol of length 1), so the pool always suffices.
bool CHuffmanCoder::MakeCanonicalCodes() {
  Tables& t = *t_;
  for (int32_t i = 0; i < 512; ++i) {
    t.nodes[i].parent = -1;
    t.nodes[i].child0 = -1;
    t.nodes[i].child1 = -1;
  }
  int32_t placed = 0;
  for (int32_t s = 0; s < 256; ++s) placed += t.lengths[s] == 0 ? 1 : 0;
  if (placed == 256) {
    t.root = -1;
    return true;
  }
  t.root = kCanonicalRoot;
  int32_t pool = 511;
  int32_t open[256];
  int32_t openCount = 1;
  open[0] = kCanonicalRoot;
  auto attach = [&](int32_t node, int32_t child) {
    t.nodes[child].parent = node;
    if (t.nodes[node].child0 < 0) {
      t.nodes[node].child0 = child;
      return false;
    }
    t.nodes[node].child1 = child;
    return true;  // node full
  };
  for (int32_t length = 1; length <= kMaxStoredLength && placed < 256; ++length) {
    int32_t last = openCount - 1;
    for (int32_t s = 0; s < 256; ++s) {
      if (t.lengths[s] != length) continue;
      if (last < 0) return false;
      if (attach(open[last], s)) --last;
      ++placed;
    }
    if (placed == 256) break;
    int32_t nextOpen[256];
    int32_t nextCount = 0;
    for (int32_t k = last; k >= 0; --k) {
      const int32_t node = open[k];
      for (int32_t side = 0; side < 2; ++side) {
        if ((side == 0 ? t.nodes[node].child0 : t.nodes[node].child1) >= 0) continue;
        if (pool <= kCanonicalRoot || nextCount == 256) return false;
        const int32_t fresh = pool--;
        attach(node, fresh);
        nextOpen[nextCount++] = fresh;
      }
    }
    std::memcpy(open, nextOpen, sizeof(int32_t) * nextCount);
    openCount = nextCount;
  }
  return placed == 256;
}

// Lengths and codes of every leaf from the current tree; returns the
// longest length.
int32_t CHuffmanCoder::DeriveCodes() {
  Tables& t = *t_;
  int32_t deepest = 0;
  for (int32_t s = 0; s < 256; ++s) {
    uint32_t code = 0;
    int32_t length = 0;
    for (int32_t node = s, up = t.nodes[s].parent; up >= 0; node = up, up = t.nodes[up].parent) {
      code = (code << 1) | (t.nodes[up].child1 == node ? 1u : 0u);
      ++length;
    }
    t.codes[s] = code;
    t.lengths[s] = length;
    deepest = std::max(deepest, length);
  }
  return deepest;
}

bool CHuffmanCoder::BuildCodes(const uint8_t* data, size_t length, bool canonical, HuffmanCode table[256]) {
  Tables& t = *t_;
  Clear();
  CountBytes(data, length);
  BuildTree();
  // Flatten until the tree fits the longest code the readers follow in one
  // fetch. The frequency form then carries the flattened counts, so readers
  // rebuild exactly this tree.
  while (DeriveCodes() > kHuffmanMaxCodeLength) {
    for (uint32_t& c : t.counts) c = (c >> 1) | (c & 1);
    BuildTree();
  }
  if (canonical) {
    MakeCanonicalCodes();
    DeriveCodes();
  }
  t.form = canonical ? kFormCanonical : kFormFrequency;
  t.decodeReady = false;
  GetCodes(table);
  return true;
}

int32_t CHuffmanCoder::WriteTable(uint8_t* buffer, size_t capacity, int64_t* bitPos) const {
  const Tables& t = *t_;
  if (t.form != kFormFrequency) return -1;
  uint8_t formBuffer[1024];  // the form's bytes before packing (form A <= 640, form B 512)
  uint8_t packBuffer[1024];  // and after; never longer than the form when used

  int64_t formABits = 0;
  for (uint32_t c : t.counts) formABits += FormABits(c);
  const bool formA = formABits / 8 + 1 < 512;
  int64_t formBits;
  {
    BitWriter w(formBuffer, sizeof formBuffer, 0);
    for (uint32_t c : t.counts) {
      if (formA) {
        const int32_t n = HighBit(c);
        w.Put(static_cast<uint32_t>(n), 4);
        w.Put(c, n + 1);
      } else {
        w.Put(c, 16);
      }
    }
    formBits = w.pos();
  }
  const int32_t formBytes = static_cast<int32_t>((formBits + 7) / 8);

  // Byte packing: 255 -> 255 0; a lone zero stays; 2..255 zeros -> 255 run.
  int32_t packed = 0;
  bool packedFits = true;
  for (int32_t i = 0; i < formBytes && packedFits;) {
    const uint8_t b = formBuffer[i];
    int32_t emit[2];
    int32_t emitCount;
    if (b == 255) {
      emit[0] = 255, emit[1] = 0, emitCount = 2;
      ++i;
    } else if (b == 0) {
      int32_t run = 1;
      while (run < 255 && i + run < formBytes && formBuffer[i + run] == 0) ++run;
      i += run;
      if (run == 1) {
        emit[0] = 0, emitCount = 1;
      } else {
        emit[0] = 255, emit[1] = run, emitCount = 2;
      }
    } else {
      emit[0] = b, emitCount = 1;
      ++i;
    }
    for (int32_t k = 0; k < emitCount; ++k) {
      if (packed >= formBytes) {
        packedFits = false;  // no smaller than the form itself: not used
        break;
      }
      packBuffer[packed++] = static_cast<uint8_t>(emit[k]);
    }
  }
  const bool usePacked = packedFits && int64_t(packed) * 8 < formBits;

  const int64_t start = *bitPos;
  BitWriter w(buffer, capacity, start);
  w.Put(formA ? 1 : 0, 1);
  w.Put(usePacked ? 1 : 0, 1);
  if (usePacked) {
    for (int32_t i = 0; i < packed; ++i) w.Put(packBuffer[i], 8);
  } else {
    for (int64_t done = 0; done < formBits; done += 8) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(8, formBits - done));
      w.Put(formBuffer[done >> 3], n);
    }
  }
  if (!w.ok()) return -1;
  *bitPos = w.pos();
  return static_cast<int32_t>((w.pos() - (start & ~int64_t(7)) + 7) / 8);
}

bool CHuffmanCoder::WriteCanonicalTable(uint8_t* buffer, size_t capacity, int64_t* bitPos) const {
  const Tables& t = *t_;
  if (t.form != kFormCanonical) return false;
  bool occurs[kMaxStoredLength + 1] = {};
  int32_t longest = 0;
  for (int32_t len : t.lengths) {
    if (len > kMaxStoredLength) return false;
    occurs[len] = true;
    longest = std::max(longest, len);
  }
  int32_t distinct[kMaxStoredLength + 1];
  int32_t j = 0;
  for (int32_t len = 0; len <= kMaxStoredLength; ++len) {
    if (occurs[len]) distinct[j++] = len;
  }
  const int32_t d = longest >= 16 ? 5 : 4;
  BitWriter w(buffer, capacity, *bitPos);
  w.Put(j <= 7 ? 1 : 0, 1);
  w.Put(d == 5 ? 1 : 0, 1);
  if (j <= 7) {
    w.Put(static_cast<uint32_t>(j - 1), 3);
    for (int32_t k = 0; k < j; ++k) w.Put(static_cast<uint32_t>(distinct[k]), d);
    for (int32_t len : t.lengths) {
      const int32_t index = static_cast<int32_t>(std::find(distinct, distinct + j, len) - distinct);
      w.Put(static_cast<uint32_t>(index), 3);
    }
  } else {
    for (int32_t len : t.lengths) w.Put(static_cast<uint32_t>(len), d);
  }
  if (!w.ok()) return false;
  *bitPos = w.pos();
  return true;
}

bool CHuffmanCoder::ReadTable(const uint8_t* data, size_t size, int64_t* bitPos) {
  Tables& t = *t_;
  Clear();
  int64_t pos = *bitPos;
  uint32_t formA = 0, packed = 0;
  if (!ReadTableFlags(data, size, &pos, &formA, &packed)) return false;

  // The counts come either straight from the stream or from the unpacked
  // bytes, which are produced one packing token at a time as entries need
  // them.
  const uint8_t* source = data;
  size_t sourceSize = size;
  int64_t entryPos = pos;
  size_t unpacked = 0;
  if (packed) {
    source = t.tableBytes;
    sourceSize = 0;
    entryPos = 0;
  }
  auto readField = [&](uint32_t* value, int32_t n) -> bool {
    while (!ReadBitsLsb(source, sourceSize, &entryPos, value, n)) {
      if (!packed) return false;
      uint32_t b = 0, k = 0;
      if (!ReadBitsLsb(data, size, &pos, &b, 8)) return false;
      if (b != 255) {
        if (unpacked >= sizeof t.tableBytes) return false;
        t.tableBytes[unpacked++] = static_cast<uint8_t>(b);
      } else {
        if (!ReadBitsLsb(data, size, &pos, &k, 8)) return false;
        const size_t fill = k == 0 ? 1 : k;
        if (unpacked + fill > sizeof t.tableBytes) return false;
        std::memset(t.tableBytes + unpacked, k == 0 ? 255 : 0, fill);
        unpacked += fill;
      }
      sourceSize = unpacked;
    }
    return true;
  };
  for (int32_t s = 0; s < 256; ++s) {
    uint32_t count = 0;
    if (formA) {
      uint32_t n = 0;
      if (!readField(&n, 4) || !readField(&count, static_cast<int32_t>(n) + 1)) return Clear(), false;
    } else if (!readField(&count, 16)) {
      return Clear(), false;
    }
    t.counts[s] = count;
  }
  *bitPos = packed ? pos : entryPos;

  BuildTree();
  DeriveCodes();
  t.form = kFormFrequency;
  BuildDecodeTable();
  return true;
}

bool CHuffmanCoder::ReadCanonicalTable(const uint8_t* data, size_t size, int64_t* bitPos) {
  Tables& t = *t_;
  Clear();
  int64_t pos = *bitPos;
  uint32_t small = 0, wide = 0;
  if (!ReadTableFlags(data, size, &pos, &small, &wide)) return false;
  const int32_t d = wide ? 5 : 4;
  if (small) {
    uint32_t j = 0;
    uint32_t distinct[8];
    if (!ReadBitsLsb(data, size, &pos, &j, 3)) return false;
    ++j;
    for (uint32_t k = 0; k < j; ++k) {
      if (!ReadBitsLsb(data, size, &pos, &distinct[k], d)) return false;
    }
    for (int32_t s = 0; s < 256; ++s) {
      uint32_t index = 0;
      if (!ReadBitsLsb(data, size, &pos, &index, 3) || index >= j) return Clear(), false;
      t.lengths[s] = static_cast<int32_t>(distinct[index]);
    }
  } else {
    for (int32_t s = 0; s < 256; ++s) {
      uint32_t len = 0;
      if (!ReadBitsLsb(data, size, &pos, &len, d)) return Clear(), false;
      t.lengths[s] = static_cast<int32_t>(len);
    }
  }

  // Only a complete code (Kraft sum exactly 1) decodes every bit string; the
  // single exception is the lone symbol of length 1 that the writer gives a
  // one-symbol input.
  uint64_t kraft = 0;
  int32_t used = 0;
  for (int32_t len : t.lengths) {
    if (len == 0) continue;
    kraft += uint64_t(1) << (40 - len);
    ++used;
  }
  const bool lone = used == 1 && kraft == (uint64_t(1) << 39);
  if (used != 0 && kraft != (uint64_t(1) << 40) && !lone) return Clear(), false;
  if (!MakeCanonicalCodes()) return Clear(), false;
  *bitPos = pos;
  DeriveCodes();
  t.form = kFormCanonical;
  BuildDecodeTable();
  return true;
}

// The 12-bit look-up table: first what one code starting at each 12-bit
// value gives (a symbol and its length, the node reached after 12 bits, or
// no node when the bits leave the tree), then up to four codes per entry by
// chaining those single look-ups while the codes stay within the 12 bits.
void CHuffmanCoder::BuildDecodeTable() {
  Tables& t = *t_;
  t.decodeReady = true;
  if (t.root < 0) return;

  // single[i]: bits 0..15 symbol or node, bits 16..23 length (0 = deep),
  // bit 24 set for a symbol; 0 means the bits leave the tree.
  static_assert(kLookupBits == 12, "entries hold 12-bit values");
  uint32_t single[1u << kLookupBits];
  std::memset(single, 0, sizeof single);
  struct Item {
    int32_t node, depth;
    uint32_t prefix;
  };
  Item stack[64];
  int32_t top = 0;
  stack[top++] = Item{t.root, 0, 0};
  while (top > 0) {
    const Item it = stack[--top];
    if (it.node < 256) {
      const uint32_t value = (1u << 24) | (uint32_t(it.depth) << 16) | uint32_t(it.node);
      for (uint32_t i = it.prefix; i <= kLookupMask; i += 1u << it.depth) single[i] = value;
      continue;
    }
    if (it.depth == kLookupBits) {
      single[it.prefix] = uint32_t(it.node);
      continue;
    }
    const int32_t kids[2] = {t.nodes[it.node].child0, t.nodes[it.node].child1};
    for (int32_t b = 0; b < 2; ++b) {
      if (kids[b] >= 0) stack[top++] = Item{kids[b], it.depth + 1, it.prefix | (uint32_t(b) << it.depth)};
    }
  }

  for (uint32_t i = 0; i <= kLookupMask; ++i) {
    uint32_t symbols = 0, n = 0, used = 0, firstLength = 0;
    while (n < 4) {
      const uint32_t s = single[i >> used];
      const uint32_t len = (s >> 16) & 0xFF;
      if (!(s >> 24) || len > kLookupBits - used) break;
      symbols |= (s & 0xFF) << (8 * n);
      if (n == 0) firstLength = len;
      ++n;
      used += len;
      if (used == kLookupBits) break;
    }
    uint64_t entry;
    if (n > 0) {
      entry = n | (used << 8) | (firstLength << 16) | (uint64_t(symbols) << 32);
    } else {
      const uint32_t node = single[i] != 0 ? (single[i] & 0xFFFF) : kNoNode;
      entry = uint64_t(node) << 16;
    }
    t.decode[i] = entry;
  }
}

namespace {

// Up to 8 bytes from p (fewer at the end of the buffer, zeros after them).
inline uint64_t LoadTail(const uint8_t* data, size_t size, size_t at) {
  uint64_t v = 0;
  for (size_t k = 0; k < 8 && at + k < size; ++k) v |= uint64_t(data[at + k]) << (8 * k);
  return v;
}

}  // namespace

bool CHuffmanCoder::Decode(const uint8_t* data, size_t size, int64_t bitPos, uint8_t* out, size_t count) const {
  const Tables& t = *t_;
  if (count == 0) return true;
  if (!t.decodeReady || t.root < 0 || data == nullptr) return false;
  const int64_t endBits = static_cast<int64_t>(size) * 8;
  if (bitPos < 0 || bitPos > endBits) return false;

  const uint64_t* table = t.decode;
  const HuffmanNode* nodes = t.nodes;
  uint8_t* const outEnd = out + count;
  int64_t pos = bitPos;

  // A code longer than 12 bits (or bits that leave the tree): walk on from
  // the node reached after the first 12 bits, one bit at a time.
  auto walkDeep = [&](uint64_t entry) -> bool {
    int32_t node = static_cast<int32_t>((entry >> 16) & 0xFFFF);
    if (static_cast<uint32_t>(node) == kNoNode || pos + kLookupBits > endBits) return false;
    pos += kLookupBits;
    while (node >= 256) {
      if (pos >= endBits) return false;
      const int32_t bit = (data[pos >> 3] >> (pos & 7)) & 1;
      ++pos;
      node = bit ? nodes[node].child1 : nodes[node].child0;
      if (node < 0) return false;
    }
    *out++ = static_cast<uint8_t>(node);
    return true;
  };

  // Fast part: one 64-bit fetch gives at least 57 bits, enough for four
  // look-ups of at most 12 bits; each look-up stores four symbol bytes, so
  // 16 bytes of room are kept.
  const size_t safeBytes = size >= 8 ? size - 8 : 0;
  while (outEnd - out >= 16 && size >= 8 && static_cast<size_t>(pos >> 3) <= safeBytes) {
    uint64_t bits = Load64(data + (pos >> 3)) >> (pos & 7);
    uint64_t entry = 0;
    int32_t used = 0;
    int32_t k = 0;
    for (; k < 4; ++k) {
      entry = table[bits & kLookupMask];
      const uint32_t n = entry & 0xFF;
      if (n == 0) break;
      Store32(out, static_cast<uint32_t>(entry >> 32));
      out += n;
      const int32_t b = static_cast<int32_t>((entry >> 8) & 0xFF);
      bits >>= b;
      used += b;
    }
    pos += used;
    if (k < 4 && !walkDeep(entry)) return false;
  }

  // The last symbols, and everything in the last 8 bytes of the buffer: one
  // symbol at a time, each checked against the end of the buffer.
  while (out < outEnd) {
    const uint64_t bits = LoadTail(data, size, static_cast<size_t>(pos >> 3)) >> (pos & 7);
    const uint64_t entry = table[bits & kLookupMask];
    if ((entry & 0xFF) == 0) {
      if (!walkDeep(entry)) return false;
      continue;
    }
    const int32_t len = static_cast<int32_t>((entry >> 16) & 0xFF);
    if (pos + len > endBits) return false;
    *out++ = static_cast<uint8_t>(entry >> 32);
    pos += len;
  }
  return true;
}

bool CHuffmanCoder::DecodeSegments(const uint8_t* data, size_t size, const int64_t* startBits, int32_t segmentCount,
                                   uint8_t* out, size_t count) const {
  if (segmentCount != 1 && segmentCount != 8) return false;
  for (int32_t i = 0; i < segmentCount; ++i) {
    size_t start = 0, length = 0;
    HuffmanSegmentSpan(count, segmentCount, i, &start, &length);
    if (!Decode(data, size, startBits[i], out + start, length)) return false;
  }
  return true;
}

void HuffmanSegmentSpan(size_t total, int32_t segmentCount, int32_t index, size_t* start, size_t* length) {
  const size_t each = segmentCount > 0 ? total / static_cast<size_t>(segmentCount) : 0;
  *start = each * static_cast<size_t>(index);
  *length = index == segmentCount - 1 ? total - *start : each;
}

bool HuffmanWriteCodes(const HuffmanCode table[256], const uint8_t* data, size_t length, uint8_t* buffer,
                       size_t capacity, int64_t* bitPos) {
  if (*bitPos < 0) return false;
  // Codes packed as (length << 32) | code, one load per byte.
  uint64_t packed[256];
  int32_t longest = 0;
  for (int32_t s = 0; s < 256; ++s) {
    const int32_t len = table[s].length;
    if (len < 0 || len > 32) return false;
    longest = std::max(longest, len);
    const uint64_t mask = len == 32 ? 0xFFFFFFFFull : (uint64_t(1) << len) - 1;
    packed[s] = (uint64_t(len) << 32) | (table[s].code & mask);
  }

  size_t at = static_cast<size_t>(*bitPos >> 3);
  int32_t n = static_cast<int32_t>(*bitPos & 7);
  if (length == 0) return true;
  if (at >= capacity) return false;
  uint64_t acc = n ? (buffer[at] & ((1u << n) - 1)) : 0;
  uint64_t missing = 0;  // non-zero when a byte without a code occurs
  size_t i = 0;

  // Fast part: a 64-bit store after every one or two codes; at most 7
  // pending bits plus two 24-bit codes (or one 32-bit code) fit in 64 bits.
  const size_t step = longest <= 28 ? 2 : 1;
  if (capacity >= 8) {
    const size_t safe = capacity - 8;
    if (step == 2) {
      for (; i + 2 <= length && at <= safe; i += 2) {
        const uint64_t a = packed[data[i]], b = packed[data[i + 1]];
        const int32_t la = static_cast<int32_t>(a >> 32), lb = static_cast<int32_t>(b >> 32);
        missing |= uint64_t(la == 0) | uint64_t(lb == 0);
        acc |= (a & 0xFFFFFFFF) << n;
        n += la;
        acc |= (b & 0xFFFFFFFF) << n;
        n += lb;
        Store64(buffer + at, acc);
        at += n >> 3;
        acc >>= n & ~7;
        n &= 7;
      }
    }
    for (; i < length && at <= safe; ++i) {
      const uint64_t a = packed[data[i]];
      const int32_t la = static_cast<int32_t>(a >> 32);
      missing |= uint64_t(la == 0);
      acc |= (a & 0xFFFFFFFF) << n;
      n += la;
      Store64(buffer + at, acc);
      at += n >> 3;
      acc >>= n & ~7;
      n &= 7;
    }
  }
  // The end of the buffer: whole bytes only, each checked.
  for (; i < length; ++i) {
    const uint64_t a = packed[data[i]];
    const int32_t la = static_cast<int32_t>(a >> 32);
    missing |= uint64_t(la == 0);
    acc |= (a & 0xFFFFFFFF) << n;
    n += la;
    while (n >= 8) {
      if (at >= capacity) return false;
      buffer[at++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      n -= 8;
    }
  }
  if (missing) return false;
  if (n > 0) {
    if (at >= capacity) return false;
    buffer[at] = static_cast<uint8_t>(acc);
  }
  *bitPos = static_cast<int64_t>(at) * 8 + n;
  return true;
}

bool HuffmanEncodeSegments(const HuffmanCode table[256], const uint8_t* data, size_t length, int32_t segmentCount,
                           uint8_t* buffer, size_t capacity, int64_t* bitPos, int64_t* startBits) {
  if (segmentCount != 1 && segmentCount != 8) return false;
  for (int32_t i = 0; i < segmentCount; ++i) {
    size_t start = 0, count = 0;
    HuffmanSegmentSpan(length, segmentCount, i, &start, &count);
    startBits[i] = *bitPos;
    if (!HuffmanWriteCodes(table, data + start, count, buffer, capacity, bitPos)) return false;
  }
  return true;
}
