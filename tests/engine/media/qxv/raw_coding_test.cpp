// The payload building blocks: run-length words, prediction, and packing
// into stored, one-stream and eight-segment payloads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/media/qxv/qxv_format.h"
#include "engine/media/qxv/raw_coding.h"
#include "engine/pixel/huffman/huffman_coder.h"
#include "tests/engine/media/qxv/qxv_test_util.h"

using namespace qxvtest;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) memcpy(b.data() + 4 * i++, &w, 4);
  return b;
}

std::vector<uint32_t> Words(const std::vector<uint8_t>& b, int64_t n) {
  std::vector<uint32_t> w(static_cast<size_t>(n / 4));
  memcpy(w.data(), b.data(), static_cast<size_t>(n));
  return w;
}

}  // namespace

TEST(RawCoding, RunLengthWords) {
  struct Case {
    std::vector<uint8_t> difference;
    std::vector<uint32_t> words;
  } cases[] = {
      // Seven equal zero words: one run word and the value.
      {Bytes({0, 0, 0, 0, 0, 0, 0}), {0x77000007, 0}},
      // A literal in the escape range is escaped; its neighbours are plain.
      {Bytes({5, 0x77123456, 6}), {5, 0x77000001, 0x77123456, 6}},
      // A run of escape-range words is an ordinary run.
      {Bytes({0x77000000, 0x77000000}), {0x77000002, 0x77000000}},
      {Bytes({1, 2, 2, 3}), {1, 0x77000002, 2, 3}},
      // A length that is not a multiple of 4: the last word is zero-padded.
      {{1, 2, 3, 4, 5, 6}, {0x04030201, 0x00000605}},
      {{9}, {9}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(static_cast<size_t>(MaxRunLengthBytes(int64_t(c.difference.size()))));
    int64_t n = BuildRunLengthWords(c.difference.data(), int64_t(c.difference.size()), out.data());
    EXPECT_EQ(Words(out, n), c.words);
    std::vector<uint8_t> back(c.difference.size());
    EXPECT_TRUE(ExpandRunLengthWords(out.data(), n, back.data(), int64_t(back.size())));
    EXPECT_EQ(back, c.difference);
    // Applied to a picture in one pass: the bytewise sum, and back again.
    std::vector<uint8_t> picture(c.difference.size()), sum(c.difference.size());
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(0xF0 + i * 77);
    for (size_t i = 0; i < sum.size(); ++i) sum[i] = uint8_t(picture[i] + c.difference[i]);
    std::vector<uint8_t> p = picture;
    EXPECT_TRUE(ApplyRunLengthWords(out.data(), n, p.data(), int64_t(p.size()), false));
    EXPECT_EQ(p, sum);
    EXPECT_TRUE(ApplyRunLengthWords(out.data(), n, p.data(), int64_t(p.size()), true));
    EXPECT_EQ(p, picture);
  }
  // Long runs of a nonzero value and of zero, every carry case of a byte.
  std::vector<uint8_t> diff(1003), picture(1003);
  for (size_t i = 0; i < diff.size(); ++i) {
    diff[i] = i < 400 ? uint8_t(0x80 + i % 4 * 0x3F) : i < 800 ? 0 : uint8_t(i * 13);
    picture[i] = uint8_t(i * 7 + 0x7F);
  }
  std::vector<uint8_t> words(static_cast<size_t>(MaxRunLengthBytes(1003)));
  int64_t nw = BuildRunLengthWords(diff.data(), 1003, words.data());
  std::vector<uint8_t> p = picture;
  ASSERT_TRUE(ApplyRunLengthWords(words.data(), nw, p.data(), 1003, false));
  for (size_t i = 0; i < p.size(); ++i) ASSERT_EQ(p[i], uint8_t(picture[i] + diff[i])) << i;
  ASSERT_TRUE(ApplyRunLengthWords(words.data(), nw, p.data(), 1003, true));
  EXPECT_EQ(p, picture);
  // The worst case: every word escaped, twice the data.
  std::vector<uint8_t> worst = Bytes({0x77000001, 0x77000002, 0x77000003});
  std::vector<uint8_t> out(static_cast<size_t>(MaxRunLengthBytes(12)));
  EXPECT_EQ(BuildRunLengthWords(worst.data(), 12, out.data()), 24);
  // Malformed words are refused.
  std::vector<uint8_t> back(8);
  auto over = Bytes({0x77000005, 1});
  EXPECT_FALSE(ExpandRunLengthWords(over.data(), 8, back.data(), 8));
  auto cut = Bytes({0x77000002});
  EXPECT_FALSE(ExpandRunLengthWords(cut.data(), 4, back.data(), 8));
  EXPECT_FALSE(ApplyRunLengthWords(over.data(), 8, back.data(), 8, false));
  EXPECT_FALSE(ApplyRunLengthWords(cut.data(), 4, back.data(), 8, false));
  auto shortWords = Bytes({1});
  EXPECT_FALSE(ApplyRunLengthWords(shortWords.data(), 4, back.data(), 8, false));
}

TEST(RawCoding, LeftPrediction) {
  std::vector<uint8_t> in = {10, 20, 30, 15, 25, 35, 0, 255, 1};
  std::vector<uint8_t> out(in.size());
  LeftPredict(in.data(), int32_t(in.size()), 3, out.data());
  std::vector<uint8_t> expect = {10, 20, 30, 5, 5, 5, 241, 230, 222};
  EXPECT_EQ(out, expect);
  LeftUnpredict(out.data(), int32_t(out.size()), 3);
  EXPECT_EQ(out, in);
  LeftPredict(in.data(), 4, 6, out.data());  // shorter than the distance
  EXPECT_EQ(0, memcmp(out.data(), in.data(), 4));
}

// Eight segments: D / 8 bytes in each of the first seven, the rest in the
// last, each decodable from its own start bit.
TEST(RawCoding, EightSegments) {
  for (int32_t length : {1003, 4099}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> data(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>("aaaabbc"[i % 7]);
    CHuffmanCoder coder;
    HuffmanCode table[256];
    std::vector<uint8_t> payload(static_cast<size_t>(length) + 8 + kPayloadSlack);
    int32_t size = PackSegmentsPayload(data.data(), length, kPayloadKey, true, true, false, &coder, table,
                                       payload.data(), int64_t(payload.size()));
    EXPECT_EQ(size % 2, 0);
    EXPECT_EQ(U32(payload, 0), 8u);
    uint32_t word = U32(payload, 4);
    EXPECT_EQ(word & 0xE0000000u, kPayloadKey | kPayloadHuffman);
    uint32_t coded = (word & kPayloadLengthMask) + 8;
    EXPECT_GE(uint32_t(size), coded + 32);
    EXPECT_LE(uint32_t(size), coded + 33);
    EXPECT_EQ(U32(payload, 8), uint32_t(length));

    CHuffmanCoder reader;
    int64_t bit = 96;
    ASSERT_TRUE(reader.ReadCanonicalTable(payload.data(), payload.size(), &bit));
    int32_t part = length / 8;
    for (int i = 0; i < 8; ++i) {
      int32_t start = int32_t(U32(payload, coded + 4 * i));
      if (i == 0) {
        EXPECT_EQ(start, bit);
      }
      int32_t count = i < 7 ? part : length - 7 * part;
      std::vector<uint8_t> seg(static_cast<size_t>(count));
      ASSERT_TRUE(reader.Decode(payload.data(), coded, start, seg.data(), size_t(count)));
      EXPECT_EQ(0, memcmp(seg.data(), data.data() + i * part, size_t(count)));
    }
    Unpacked u = UnpackPayload(payload.data(), size_t(size), true);
    ASSERT_TRUE(u.ok);
    EXPECT_EQ(u.data, data);
  }
}

// Data that packing cannot shrink is stored with the same bytes; the
// frequency form serves the first-generation codings.
TEST(RawCoding, StoredWhenNotSmaller) {
  std::vector<uint8_t> noise(5000);
  uint32_t s = 1;
  for (auto& b : noise) b = static_cast<uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
  CHuffmanCoder coder;
  HuffmanCode table[256];
  std::vector<uint8_t> payload(noise.size() + 8 + kPayloadSlack);
  int32_t size = PackSegmentsPayload(noise.data(), int32_t(noise.size()), kPayloadKey, true, true, false, &coder, table,
                                     payload.data(), int64_t(payload.size()));
  EXPECT_EQ(size, int32_t(noise.size()) + 8);
  EXPECT_EQ(U32(payload, 0), 0u);
  EXPECT_EQ(U32(payload, 4), uint32_t(noise.size()) | kPayloadKey);
  EXPECT_EQ(0, memcmp(payload.data() + 8, noise.data(), noise.size()));

  // Eight bytes of words never pack smaller.
  auto words = Bytes({0x77000010, 0});
  size = PackSegmentsPayload(words.data(), 8, 0, true, false, false, &coder, table, payload.data(),
                             int64_t(payload.size()));
  EXPECT_EQ(size, 16);
  EXPECT_EQ(U32(payload, 8), 0x77000010u);

  std::vector<uint8_t> flat(3000, 7);
  flat[5] = 1;
  size = PackSegmentsPayload(flat.data(), 3000, 0, true, false, false, &coder, table, payload.data(),
                             int64_t(payload.size()));
  EXPECT_LT(size, 3000 / 8 + 100);  // one bit a byte and the table
  Unpacked u = UnpackPayload(payload.data(), size_t(size), false);
  ASSERT_TRUE(u.ok);
  EXPECT_EQ(u.data, flat);
}

// One-stream packing stores blocks up to 256 bytes and codes longer ones.
TEST(RawCoding, PackBlockThreshold) {
  CHuffmanCoder coder;
  HuffmanCode table[256];
  for (int32_t length : {256, 257}) {
    std::vector<uint8_t> data(static_cast<size_t>(length), 3);
    data[0] = 4;
    std::vector<uint8_t> payload(size_t(length) + 8 + kPayloadSlack);
    int32_t size = PackBlock(data.data(), length, payload.data(), 1, &coder, table, int64_t(payload.size()));
    if (length == 256) {
      EXPECT_EQ(size, 264);
      EXPECT_EQ(U32(payload, 0), 0u);
      EXPECT_EQ(U32(payload, 4), 256u | kPayloadKey);
    } else {
      EXPECT_EQ(U32(payload, 0), 1u);
      EXPECT_EQ(U32(payload, 4) & 0xE0000000u, kPayloadKey);
      EXPECT_EQ(int32_t(U32(payload, 4) & kPayloadLengthMask) + 8, size);
      Unpacked u = UnpackPayload(payload.data(), size_t(size), true);
      ASSERT_TRUE(u.ok);
      EXPECT_EQ(u.data, data);
    }
  }
}
