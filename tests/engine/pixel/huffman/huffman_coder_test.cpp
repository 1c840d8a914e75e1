#include "engine/pixel/huffman/huffman_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "tests/support/hang_bound.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fields least significant bit first, as the coder's streams are written.
class Bits {
 public:
  void Put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i, ++bits_) {
      if ((bits_ & 7) == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (bits_ & 7));
    }
  }
  const Bytes& bytes() const { return bytes_; }
  int64_t size() const { return bits_; }

 private:
  Bytes bytes_;
  int64_t bits_ = 0;
};

// The engine's layout: a 12-byte head, the table from bit 96, then the codes
// of 1 or 8 segments.
struct Packed {
  Bytes bytes;
  int64_t startBits[8] = {};
  int64_t tableBits = 0;  // bit position after the table
};

constexpr int64_t kHead = 96;

Packed Pack(const Bytes& data, bool canonical, int segments, HuffmanCode table[256] = nullptr) {
  CHuffmanCoder coder;
  HuffmanCode local[256];
  if (!table) table = local;
  EXPECT_TRUE(coder.BuildCodes(data.data(), data.size(), canonical, table));
  Packed p;
  p.bytes.assign(12 + 1024 + data.size() * 3 + 16, 0xEE);
  int64_t pos = kHead;
  if (canonical) {
    EXPECT_TRUE(coder.WriteCanonicalTable(p.bytes.data(), p.bytes.size(), &pos));
  } else {
    EXPECT_GT(coder.WriteTable(p.bytes.data(), p.bytes.size(), &pos), 0);
  }
  p.tableBits = pos;
  EXPECT_TRUE(HuffmanEncodeSegments(table, data.data(), data.size(), segments, p.bytes.data(), p.bytes.size(), &pos,
                                    p.startBits));
  p.bytes.resize(static_cast<size_t>((pos + 7) / 8));  // exactly the bytes the stream touches
  return p;
}

bool ReadAnyTable(CHuffmanCoder& coder, const Bytes& bytes, bool canonical, int64_t* pos) {
  return canonical ? coder.ReadCanonicalTable(bytes.data(), bytes.size(), pos)
                   : coder.ReadTable(bytes.data(), bytes.size(), pos);
}

// Reads the table of a packed stream into coder; returns the bit position
// after it, where the writer ended.
int64_t ReadBack(CHuffmanCoder& coder, const Packed& p, bool canonical) {
  int64_t pos = kHead;
  EXPECT_TRUE(ReadAnyTable(coder, p.bytes, canonical, &pos));
  EXPECT_EQ(pos, p.tableBits) << "the reader ends where the writer ended";
  return pos;
}

// Reads the table back and decodes; fails the test on any refusal.
Bytes Unpack(const Packed& p, bool canonical, int segments, size_t count) {
  CHuffmanCoder coder;
  ReadBack(coder, p, canonical);
  Bytes out(count);
  EXPECT_TRUE(coder.DecodeSegments(p.bytes.data(), p.bytes.size(), p.startBits, segments, out.data(), count));
  return out;
}

int MaxLength(const HuffmanCode table[256]) {
  int m = 0;
  for (int s = 0; s < 256; ++s) m = std::max(m, int(table[s].length));
  return m;
}

// Depth of an unrestricted Huffman tree over these counts (any tie order)
// and the bits its codes take.
int UnlimitedDepth(const std::vector<uint64_t>& counts, uint64_t* costBits = nullptr) {
  using Item = std::pair<uint64_t, int>;  // weight, depth
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
  for (uint64_t c : counts) {
    if (c) q.push({c, 0});
  }
  uint64_t cost = 0;
  while (q.size() > 1) {
    Item a = q.top();
    q.pop();
    Item b = q.top();
    q.pop();
    cost += a.first + b.first;
    q.push({a.first + b.first, std::max(a.second, b.second) + 1});
  }
  if (costBits) *costBits = cost;
  return q.empty() ? 0 : q.top().second;
}

// Input whose byte frequencies are the given counts, in shuffled order.
Bytes FromCounts(const std::vector<uint64_t>& counts, uint32_t seed) {
  Bytes data;
  for (size_t s = 0; s < counts.size(); ++s) data.insert(data.end(), counts[s], static_cast<uint8_t>(s));
  std::shuffle(data.begin(), data.end(), std::mt19937(seed));
  return data;
}

// Fibonacci counts (1, 1, 2, 3, 5, ...) on scattered symbols, as many as
// fit into budget bytes: their tree is a chain, one level per symbol.
std::vector<uint64_t> FibonacciCounts(uint64_t budget) {
  std::vector<uint64_t> counts(256, 0);
  uint64_t a = 1, b = 1, sum = 0;
  for (int k = 0; k < 256 && sum + a <= budget; ++k) {
    counts[(k * 37 + 11) % 256] = a;
    sum += a;
    const uint64_t next = a + b;
    a = b;
    b = next;
  }
  return counts;
}

Bytes Distribution(const std::string& kind, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes data(n);
  if (kind == "uniform") {
    for (auto& b : data) b = static_cast<uint8_t>(rng());
  } else if (kind == "skewed") {
    std::geometric_distribution<int> g(0.3);
    for (auto& b : data) b = static_cast<uint8_t>(std::min(g(rng), 255));
  } else if (kind == "mostly-zero") {
    for (auto& b : data) b = rng() % 50 == 0 ? static_cast<uint8_t>(rng()) : 0;
  } else if (kind == "two-symbols") {
    for (auto& b : data) b = rng() % 3 == 0 ? 'x' : 'y';
  } else if (kind == "fibonacci") {
    data = FromCounts(FibonacciCounts(std::max<size_t>(n, 400)), seed);
    data.resize(n);
  }
  return data;
}

TEST(HuffmanCoder, CodesOfFourSymbols) {
  struct Case {
    std::vector<uint64_t> counts;  // of 'A', 'B', 'C', 'D'
    bool canonical;
    HuffmanCode want[4];
  } cases[] = {
      // Equal counts, canonical: A, B, C, D get 1 0, 1 1, 0 0, 0 1 in stream order.
      {{5, 5, 5, 5}, true, {{1, 2}, {3, 2}, {0, 2}, {2, 2}}},
      // Lengths 1, 2, 3, 3: 0, 1 0, 1 1 0, 1 1 1.
      {{8, 4, 2, 1}, true, {{0, 1}, {1, 2}, {3, 3}, {7, 3}}},
      // The frequency form keeps the tree of the tie-breaks: A+B first (A, the
      // first in the list, is child1), then C+D, then those two.
      {{5, 5, 5, 5}, false, {{3, 2}, {1, 2}, {2, 2}, {0, 2}}},
      {{8, 4, 2, 1}, false, {{0, 1}, {1, 2}, {3, 3}, {7, 3}}},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> counts(256, 0);
    for (int i = 0; i < 4; ++i) counts['A' + i] = c.counts[i];
    const Bytes data = FromCounts(counts, 1);
    HuffmanCode table[256];
    CHuffmanCoder coder;
    ASSERT_TRUE(coder.BuildCodes(data.data(), data.size(), c.canonical, table));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(table['A' + i].code, c.want[i].code) << "symbol " << char('A' + i) << " canonical " << c.canonical;
      EXPECT_EQ(table['A' + i].length, c.want[i].length) << "symbol " << char('A' + i);
    }
    EXPECT_EQ(table['E'].length, 0);
    EXPECT_EQ(Unpack(Pack(data, c.canonical, 1), c.canonical, 1, data.size()), data);
  }
}

TEST(HuffmanCoder, OneRepeatedByte) {
  const Bytes data(1000, 0x5A);
  for (bool canonical : {false, true}) {
    HuffmanCode table[256];
    Packed p = Pack(data, canonical, 8, table);
    // Frequency form: code 1; canonical form: code 0; both one bit long.
    EXPECT_EQ(table[0x5A].code, canonical ? 0u : 1u);
    EXPECT_EQ(table[0x5A].length, 1);
    EXPECT_EQ(MaxLength(table), 1);
    EXPECT_EQ(Unpack(p, canonical, 8, data.size()), data);

    // The other bit value leaves the tree: refused, not decoded into garbage.
    CHuffmanCoder coder;
    ReadBack(coder, p, canonical);
    const Bytes wrong(4, canonical ? 0xFF : 0x00);
    uint8_t out[4];
    EXPECT_FALSE(coder.Decode(wrong.data(), wrong.size(), 0, out, 1));
  }
}

TEST(HuffmanCoder, EmptyInputGivesEmptyTree) {
  for (bool canonical : {false, true}) {
    Packed p = Pack({}, canonical, 1);
    CHuffmanCoder coder;
    const int64_t pos = ReadBack(coder, p, canonical);
    EXPECT_EQ(coder.Root(), -1);
    uint8_t out[1] = {0x77};
    EXPECT_TRUE(coder.Decode(p.bytes.data(), p.bytes.size(), pos, out, 0));
    EXPECT_FALSE(coder.Decode(p.bytes.data(), p.bytes.size(), pos, out, 1));
    EXPECT_EQ(out[0], 0x77);
  }
}

TEST(HuffmanCoder, FrequencyTablePacksZeroRuns) {
  // 'A' x 3, 'B' x 1. Form A: 65 zero counts (5 bits each), 'A' as n = 1 and
  // 3 in two bits, 'B' as n = 0 and 1, 189 zero counts: 1281 bits, 161 bytes,
  // of which 40 zero bytes, 0x20, 0x86 and 119 zero bytes: packed into six.
  Bytes data = {'A', 'B', 'A', 'A'};
  CHuffmanCoder coder;
  HuffmanCode table[256];
  coder.BuildCodes(data.data(), data.size(), false, table);
  EXPECT_EQ(table['A'].code, 0u);
  EXPECT_EQ(table['B'].code, 1u);

  Bytes buffer(64, 0xEE);
  int64_t pos = kHead;
  EXPECT_EQ(coder.WriteTable(buffer.data(), buffer.size(), &pos), 7);
  EXPECT_EQ(pos, kHead + 2 + 48);
  Bits want;
  want.Put(1, 1);  // form A
  want.Put(1, 1);  // packed
  for (uint32_t b : {255, 40, 0x20, 0x86, 255, 119}) want.Put(b, 8);
  EXPECT_EQ(Bytes(buffer.begin() + 12, buffer.begin() + 19), want.bytes());
  EXPECT_EQ(buffer[11], 0xEE) << "nothing before the start is touched";

  CHuffmanCoder reader;
  int64_t readPos = kHead;
  ASSERT_TRUE(reader.ReadTable(buffer.data(), buffer.size(), &readPos));
  EXPECT_EQ(readPos, pos);
  HuffmanCode back[256];
  reader.GetCodes(back);
  EXPECT_EQ(back['A'].code, 0u);
  EXPECT_EQ(back['B'].code, 1u);
  EXPECT_EQ(back['B'].length, 1);
}

TEST(HuffmanCoder, FrequencyTableSwitchesToSixteenBitCounts) {
  // 200 symbols counted 32800 times: form A would take 20 bits each (536
  // bytes), so the counts go as 16-bit values; the 56 zero counts at the end
  // are 112 zero bytes, packed into 255, 112.
  std::vector<uint64_t> counts(256, 0);
  for (int s = 0; s < 200; ++s) counts[s] = 32800;
  Bytes data;
  data.reserve(200 * 32800);
  for (int rep = 0; rep < 32800; ++rep) {
    for (int s = 0; s < 200; ++s) data.push_back(static_cast<uint8_t>(s));
  }
  CHuffmanCoder coder;
  HuffmanCode table[256];
  coder.BuildCodes(data.data(), data.size(), false, table);
  Bytes buffer(1024, 0);
  int64_t pos = 0;
  EXPECT_EQ(coder.WriteTable(buffer.data(), buffer.size(), &pos), 403);
  EXPECT_EQ(buffer[0] & 3, 2) << "form B, packed";
  EXPECT_EQ(pos, 2 + (400 + 2) * 8);
  CHuffmanCoder reader;
  int64_t readPos = 0;
  ASSERT_TRUE(reader.ReadTable(buffer.data(), buffer.size(), &readPos));
  EXPECT_EQ(readPos, pos);

  // Uniform bytes: every count near 4096 takes 16 bits in form A too, and
  // nothing packs: form B, unpacked, 2 + 4096 bits.
  const Bytes uniform = Distribution("uniform", 1 << 20, 7);
  coder.BuildCodes(uniform.data(), uniform.size(), false, table);
  pos = 0;
  EXPECT_EQ(coder.WriteTable(buffer.data(), buffer.size(), &pos), 513);
  EXPECT_EQ(buffer[0] & 3, 0);
  EXPECT_EQ(pos, 2 + 4096);
}

TEST(HuffmanCoder, CanonicalTableFields) {
  // Lengths A 1, B 2, C 3, D 3: four distinct lengths with 0, so a 3-bit
  // index per symbol after the list 0, 1, 2, 3 in 4-bit fields.
  std::vector<uint64_t> counts(256, 0);
  counts['A'] = 8, counts['B'] = 4, counts['C'] = 2, counts['D'] = 1;
  const Bytes data = FromCounts(counts, 3);
  CHuffmanCoder coder;
  HuffmanCode table[256];
  coder.BuildCodes(data.data(), data.size(), true, table);
  Bytes buffer(200, 0xEE);
  int64_t pos = 0;
  ASSERT_TRUE(coder.WriteCanonicalTable(buffer.data(), buffer.size(), &pos));
  Bits want;
  want.Put(1, 1);  // few distinct lengths
  want.Put(0, 1);  // 4-bit fields
  want.Put(3, 3);  // j - 1
  for (uint32_t len : {0, 1, 2, 3}) want.Put(len, 4);
  for (int s = 0; s < 256; ++s) want.Put(s == 'A' ? 1 : s == 'B' ? 2 : (s == 'C' || s == 'D') ? 3 : 0, 3);
  ASSERT_EQ(pos, want.size());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + want.bytes().size()), want.bytes());

  // Many distinct lengths, the longest 16 or more: a 5-bit length per symbol.
  const Bytes fib = Distribution("fibonacci", 100000, 5);
  coder.BuildCodes(fib.data(), fib.size(), true, table);
  ASSERT_GE(MaxLength(table), 16);
  pos = 0;
  ASSERT_TRUE(coder.WriteCanonicalTable(buffer.data(), buffer.size(), &pos));
  EXPECT_EQ(buffer[0] & 3, 2);
  EXPECT_EQ(pos, 2 + 256 * 5);
}

TEST(HuffmanCoder, RoundTrips) {
  const char* kinds[] = {"uniform", "skewed", "mostly-zero", "two-symbols", "fibonacci"};
  const size_t sizes[] = {1, 2, 7, 9, 100, 4097, 300001};
  uint32_t seed = 11;
  for (const char* kind : kinds) {
    for (size_t n : sizes) {
      const Bytes data = Distribution(kind, n, ++seed);
      for (bool canonical : {false, true}) {
        for (int segments : {1, 8}) {
          HuffmanCode table[256];
          const Packed p = Pack(data, canonical, segments, table);
          EXPECT_LE(MaxLength(table), kHuffmanMaxCodeLength);
          ASSERT_EQ(Unpack(p, canonical, segments, n), data)
              << kind << " n=" << n << " canonical=" << canonical << " segments=" << segments;
        }
      }
    }
  }
}

TEST(HuffmanCoder, DeepDistributionsAreLimitedAndStillCompress) {
  const std::vector<uint64_t> counts = FibonacciCounts(600000);
  uint64_t optimalBits = 0;
  ASSERT_GT(UnlimitedDepth(counts, &optimalBits), kHuffmanMaxCodeLength) << "the fixture must need the limit";
  const Bytes data = FromCounts(counts, 9);
  for (bool canonical : {false, true}) {
    HuffmanCode table[256];
    const Packed p = Pack(data, canonical, 1, table);
    EXPECT_LE(MaxLength(table), kHuffmanMaxCodeLength);
    uint64_t codedBits = 0;
    for (uint8_t b : data) codedBits += table[b].length;
    EXPECT_LT(double(codedBits), double(optimalBits) * 1.02) << "the limit costs little";
    EXPECT_EQ(Unpack(p, canonical, 1, data.size()), data);
  }
}

TEST(HuffmanCoder, OddFinalByteOfLargeInputIsCounted) {
  // 262145 bytes: counted in pairs, the last byte stands alone. It occurs
  // nowhere else, so it needs its own code.
  Bytes data(262145, 'a');
  data.back() = 'z';
  for (bool canonical : {false, true}) {
    HuffmanCode table[256];
    const Packed p = Pack(data, canonical, 8, table);
    EXPECT_EQ(table['z'].length, 1);
    EXPECT_EQ(Unpack(p, canonical, 8, data.size()), data);
  }
}

TEST(HuffmanCoder, LargeCountsAreScaledKeepingRareSymbols) {
  // 1 MiB of zeros with three rare bytes: the zero count exceeds 65535 and is
  // halved until it fits, while the rare counts of 1 stay 1.
  Bytes data(1 << 20, 0);
  data[10] = 1, data[5000] = 2, data[700000] = 3;
  CHuffmanCoder coder;
  HuffmanCode table[256];
  coder.BuildCodes(data.data(), data.size(), false, table);
  Bytes buffer(1024);
  int64_t pos = 0;
  ASSERT_GT(coder.WriteTable(buffer.data(), buffer.size(), &pos), 0);
  // Zero's count 1048573 becomes 1048573 >> 4 = 65535; the rare counts of 1
  // keep their sticky bit and stay 1.
  CHuffmanCoder reader;
  int64_t readPos = 0;
  ASSERT_TRUE(reader.ReadTable(buffer.data(), buffer.size(), &readPos));
  HuffmanCode back[256];
  reader.GetCodes(back);
  for (int s : {0, 1, 2, 3}) EXPECT_EQ(back[s].length, table[s].length) << s;
  EXPECT_EQ(table[0].length, 1);
  EXPECT_EQ(table[1].length, 3);
  EXPECT_EQ(Unpack(Pack(data, false, 8), false, 8, data.size()), data);
}

TEST(HuffmanCoder, DecodeWritesExactlyCountBytes) {
  const Bytes data = Distribution("skewed", 64, 21);
  for (bool canonical : {false, true}) {
    const Packed p = Pack(data, canonical, 1);
    CHuffmanCoder coder;
    const int64_t pos = ReadBack(coder, p, canonical);
    for (size_t count = 0; count <= data.size(); ++count) {
      Bytes out(count + 24, 0xCD);
      ASSERT_TRUE(coder.Decode(p.bytes.data(), p.bytes.size(), pos, out.data(), count));
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + count, out.begin())) << count;
      EXPECT_EQ(std::count(out.begin() + count, out.end(), 0xCD), 24) << "wrote past " << count;
    }
    // Eight more symbols than the stream holds need more bits than the
    // padding of its last byte.
    Bytes out(data.size() + 8);
    EXPECT_FALSE(coder.Decode(p.bytes.data(), p.bytes.size(), pos, out.data(), out.size()));
  }
}

TEST(HuffmanCoder, SegmentsAreBitContiguous) {
  // Segment bounds: 100 bytes in 8 segments are 12 x 7 and 16.
  size_t start = 0, length = 0;
  HuffmanSegmentSpan(100, 8, 6, &start, &length);
  EXPECT_EQ(start, 72u);
  EXPECT_EQ(length, 12u);
  HuffmanSegmentSpan(100, 8, 7, &start, &length);
  EXPECT_EQ(start, 84u);
  EXPECT_EQ(length, 16u);
  HuffmanSegmentSpan(5, 8, 7, &start, &length);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(length, 5u);

  // Readers with 4 or 2 workers decode two or four segments as one run from
  // the first one's start bit.
  const Bytes data = Distribution("skewed", 100, 31);
  const Packed p = Pack(data, true, 8);
  CHuffmanCoder coder;
  const int64_t pos = ReadBack(coder, p, true);
  EXPECT_EQ(p.startBits[0], pos);
  for (int per : {2, 4}) {
    for (int w = 0; w < 8 / per; ++w) {
      const size_t first = size_t(w) * per * 12;
      const size_t count = w == 8 / per - 1 ? 100 - first : size_t(per) * 12;
      Bytes out(count);
      ASSERT_TRUE(coder.Decode(p.bytes.data(), p.bytes.size(), p.startBits[w * per], out.data(), count));
      EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + first)) << per << " " << w;
    }
  }
}

TEST(HuffmanCoder, DeeperTreesOfExistingFilesDecode) {
  // Canonical lengths 1, 2, ..., 30, 31, 31 (a chain): symbol k < 31 has k
  // ones and a zero, symbol 31 has 31 ones. Such a table passes the 5-bit
  // length fields; the codes are longer than one 32-bit fetch follows.
  Bits table;
  table.Put(0, 1);  // one length per symbol
  table.Put(1, 1);  // 5-bit fields
  for (int s = 0; s < 256; ++s) table.Put(s < 31 ? s + 1 : s == 31 ? 31 : 0, 5);
  const int64_t tableBits = table.size();
  std::vector<int> symbols;
  Bits stream = table;
  for (int i = 0; i < 200; ++i) {
    const int s = (i * 7) % 32;
    symbols.push_back(s);
    for (int k = 0; k < std::min(s, 31); ++k) stream.Put(1, 1);
    if (s < 31) stream.Put(0, 1);
  }
  CHuffmanCoder coder;
  int64_t pos = 0;
  ASSERT_TRUE(coder.ReadCanonicalTable(stream.bytes().data(), stream.bytes().size(), &pos));
  EXPECT_EQ(pos, tableBits);
  Bytes out(symbols.size());
  ASSERT_TRUE(coder.Decode(stream.bytes().data(), stream.bytes().size(), pos, out.data(), out.size()));
  for (size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(out[i], symbols[i]) << i;

  // A frequency table of Fibonacci counts (written by hand, 16-bit form):
  // the rebuilt tree is 23 deep and its codes round-trip.
  Bits freq;
  freq.Put(0, 1);
  freq.Put(0, 1);
  uint32_t a = 1, b = 1;
  for (int s = 0; s < 256; ++s) {
    freq.Put(s < 24 ? a : 0, 16);
    if (s < 24) {
      const uint32_t next = a + b;
      a = b;
      b = next;
    }
  }
  CHuffmanCoder reader;
  pos = 0;
  ASSERT_TRUE(reader.ReadTable(freq.bytes().data(), freq.bytes().size(), &pos));
  HuffmanCode codes[256];
  reader.GetCodes(codes);
  EXPECT_EQ(MaxLength(codes), 23);
  Bytes data;
  for (int i = 0; i < 500; ++i) data.push_back(static_cast<uint8_t>((i * 5) % 24));
  Bytes coded(4096);
  int64_t end = 0;
  ASSERT_TRUE(HuffmanWriteCodes(codes, data.data(), data.size(), coded.data(), coded.size(), &end));
  coded.resize(size_t((end + 7) / 8));
  Bytes back(data.size());
  ASSERT_TRUE(reader.Decode(coded.data(), coded.size(), 0, back.data(), back.size()));
  EXPECT_EQ(back, data);
}

TEST(HuffmanCoder, HostileTablesAreRefused) {
  auto canonicalLengths = [](const std::vector<std::pair<int, int>>& lengths) {
    Bits b;
    b.Put(0, 1);
    b.Put(0, 1);
    for (int s = 0; s < 256; ++s) {
      int len = 0;
      for (auto [sym, l] : lengths) {
        if (sym == s) len = l;
      }
      b.Put(len, 4);
    }
    return b.bytes();
  };
  Bits badIndex;  // three distinct lengths, then an index 5
  badIndex.Put(1, 1);
  badIndex.Put(0, 1);
  badIndex.Put(2, 3);
  for (int len : {0, 1, 2}) badIndex.Put(len, 4);
  badIndex.Put(5, 3);
  for (int s = 1; s < 256; ++s) badIndex.Put(0, 3);

  struct Case {
    const char* what;
    Bytes table;
  } cases[] = {
      {"incomplete code", canonicalLengths({{1, 2}, {2, 2}})},
      {"over-full code", canonicalLengths({{1, 1}, {2, 1}, {3, 1}})},
      {"lone symbol longer than 1", canonicalLengths({{9, 3}})},
      {"length index past the list", badIndex.bytes()},
  };
  for (const Case& c : cases) {
    CHuffmanCoder coder;
    int64_t pos = 0;
    EXPECT_FALSE(coder.ReadCanonicalTable(c.table.data(), c.table.size(), &pos)) << c.what;
    EXPECT_EQ(pos, 0) << c.what;
    uint8_t out[1];
    EXPECT_FALSE(coder.Decode(c.table.data(), c.table.size(), 0, out, 1)) << c.what;
  }

  // Every table cut short is refused (read under the sanitizers, this also
  // shows that nothing is read past the given size).
  const Bytes data = Distribution("skewed", 3000, 41);
  for (bool canonical : {false, true}) {
    const Packed p = Pack(data, canonical, 1);
    const size_t tableBytes = size_t((p.tableBits + 7) / 8);
    for (size_t cut = 0; cut < tableBytes; ++cut) {
      Bytes part(p.bytes.begin(), p.bytes.begin() + cut);
      CHuffmanCoder coder;
      int64_t pos = kHead;
      EXPECT_FALSE(ReadAnyTable(coder, part, canonical, &pos)) << "cut at " << cut;
    }
  }
}

TEST(HuffmanCoder, DecodeChecksStartAndEnd) {
  const Bytes data = Distribution("mostly-zero", 5000, 51);
  const Packed p = Pack(data, true, 8);
  CHuffmanCoder coder;
  const int64_t pos = ReadBack(coder, p, true);
  Bytes out(data.size());
  const int64_t endBits = int64_t(p.bytes.size()) * 8;
  EXPECT_FALSE(coder.Decode(p.bytes.data(), p.bytes.size(), -1, out.data(), 1));
  EXPECT_FALSE(coder.Decode(p.bytes.data(), p.bytes.size(), endBits + 1, out.data(), 1));
  EXPECT_FALSE(coder.Decode(p.bytes.data(), p.bytes.size(), endBits, out.data(), 1));
  // A segment start moved towards the end runs out of bits.
  int64_t starts[8];
  std::copy(p.startBits, p.startBits + 8, starts);
  starts[7] = endBits - 3;
  EXPECT_FALSE(coder.DecodeSegments(p.bytes.data(), p.bytes.size(), starts, 8, out.data(), out.size()));
  // The stream without its last byte is refused.
  EXPECT_FALSE(coder.DecodeSegments(p.bytes.data(), p.bytes.size() - 1, p.startBits, 8, out.data(), out.size()));
  EXPECT_TRUE(coder.DecodeSegments(p.bytes.data(), p.bytes.size(), p.startBits, 8, out.data(), out.size()));
  EXPECT_EQ(out, data);

  // A coder that only built codes has no decode table yet.
  CHuffmanCoder encoder;
  HuffmanCode table[256];
  encoder.BuildCodes(data.data(), data.size(), true, table);
  EXPECT_FALSE(encoder.Decode(p.bytes.data(), p.bytes.size(), pos, out.data(), 1));
}

TEST(HuffmanCoder, WritersStayWithinTheirBuffers) {
  const Bytes data = Distribution("skewed", 2000, 61);
  for (bool canonical : {false, true}) {
    CHuffmanCoder coder;
    HuffmanCode table[256];
    coder.BuildCodes(data.data(), data.size(), canonical, table);
    // The other form's writer is refused: its reader would rebuild other codes.
    Bytes buffer(4096, 0xEE);
    int64_t pos = 0;
    if (canonical) {
      EXPECT_EQ(coder.WriteTable(buffer.data(), buffer.size(), &pos), -1);
    } else {
      EXPECT_FALSE(coder.WriteCanonicalTable(buffer.data(), buffer.size(), &pos));
    }
    EXPECT_EQ(pos, 0);

    Bytes full(4096);
    int64_t fullPos = 0;
    if (canonical) {
      ASSERT_TRUE(coder.WriteCanonicalTable(full.data(), full.size(), &fullPos));
    } else {
      ASSERT_GT(coder.WriteTable(full.data(), full.size(), &fullPos), 0);
    }
    const size_t need = size_t((fullPos + 7) / 8);
    for (size_t capacity : {size_t(0), need / 2, need - 1}) {
      std::fill(buffer.begin(), buffer.end(), 0xEE);
      pos = 0;
      const bool ok = canonical ? coder.WriteCanonicalTable(buffer.data(), capacity, &pos)
                                : coder.WriteTable(buffer.data(), capacity, &pos) > 0;
      EXPECT_FALSE(ok) << capacity;
      EXPECT_EQ(pos, 0);
      EXPECT_EQ(std::count(buffer.begin() + capacity, buffer.end(), 0xEE), ptrdiff_t(buffer.size() - capacity));
    }

    // The codes: a capacity one byte short is refused without a write past it.
    int64_t codeEnd = 5;
    Bytes codes(8192);
    ASSERT_TRUE(HuffmanWriteCodes(table, data.data(), data.size(), codes.data(), codes.size(), &codeEnd));
    const size_t codeBytes = size_t((codeEnd + 7) / 8);
    std::fill(codes.begin(), codes.end(), 0xEE);
    int64_t shortPos = 5;
    EXPECT_FALSE(HuffmanWriteCodes(table, data.data(), data.size(), codes.data(), codeBytes - 1, &shortPos));
    EXPECT_EQ(shortPos, 5);
    EXPECT_EQ(std::count(codes.begin() + codeBytes - 1, codes.end(), 0xEE), ptrdiff_t(codes.size() - codeBytes + 1));
    EXPECT_EQ(codes[0] & 0x1F, 0x0E) << "bits below the start position are kept";
  }
  // A byte without a code is refused.
  HuffmanCode table[256];
  CHuffmanCoder coder;
  const Bytes only = {1, 2, 3};
  coder.BuildCodes(only.data(), only.size(), true, table);
  const Bytes other = {1, 2, 4};
  Bytes codes(64);
  int64_t pos = 0;
  EXPECT_FALSE(HuffmanWriteCodes(table, other.data(), other.size(), codes.data(), codes.size(), &pos));
}

struct SegmentJob {
  const CHuffmanCoder* coder;
  const Packed* packed;
  int segment;
  uint8_t* out;
  size_t total;
  bool ok;
};

uint32_t DecodeSegmentThread(void* arg) {
  auto* job = static_cast<SegmentJob*>(arg);
  size_t start = 0, length = 0;
  HuffmanSegmentSpan(job->total, 8, job->segment, &start, &length);
  job->ok = job->coder->Decode(job->packed->bytes.data(), job->packed->bytes.size(),
                               job->packed->startBits[job->segment], job->out + start, length);
  return 0;
}

TEST(HuffmanCoder, EightThreadsDecodeFromOneTable) {
  const Bytes data = Distribution("skewed", 200000, 71);
  const Packed p = Pack(data, true, 8);
  CHuffmanCoder coder;
  ReadBack(coder, p, true);
  Bytes out(data.size());
  SegmentJob jobs[8];
  qx::Thread threads[8];
  for (int i = 0; i < 8; ++i) {
    jobs[i] = SegmentJob{&coder, &p, i, out.data(), data.size(), false};
    ASSERT_TRUE(threads[i].Start(DecodeSegmentThread, &jobs[i]));
  }
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(threads[i].Wait(qxtest::kHangMs));
    EXPECT_TRUE(jobs[i].ok) << i;
  }
  EXPECT_EQ(out, data);
}

}  // namespace
