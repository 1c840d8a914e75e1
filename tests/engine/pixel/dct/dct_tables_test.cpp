// Quality rule, table cache and the value and run codes of the streams.
#include "engine/pixel/dct/dct_tables.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/pixel/dct/dct_bitstream.h"
#include "engine/pixel/dct/dct_codec.h"
#include "tests/engine/pixel/dct/dct_test_util.h"

namespace {

dct::QuantTables Tables(int quality, int mode) {
  dct::QuantTables t;
  dct::ComputeQuantTables(quality, mode, &t);
  return t;
}

TEST(DctQuality, RuleVectors) {
  // Quality 50 gives the published tables, transposed: (v 0, u 1) is row 1, column 0.
  EXPECT_EQ(Tables(50, 0).lumaNatural[1], 12);
  EXPECT_EQ(Tables(50, 0).lumaNatural[8], 11);
  EXPECT_EQ(Tables(50, 0).chromaNatural[0], 17);
  // Quality 90: 1 - f lies just below 0.2, so a base of 10 gives 1, not 2.
  EXPECT_EQ(Tables(90, 0).lumaNatural[16], 1);  // (v 2, u 0) <- row 0, column 2 = 10
  EXPECT_EQ(Tables(75, 0).lumaNatural[0], 8);
  EXPECT_EQ(Tables(0, 0).lumaNatural[0], 255);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(Tables(100, 0).lumaNatural[i], 1);
  struct Flat {
    int quality, value;
  } flat[] = {{100, 1}, {95, 1}, {90, 3}, {85, 4}, {75, 8}, {50, 16}, {49, 16}, {0, 48}};
  for (const Flat& f : flat) {
    const auto t = Tables(f.quality, 1);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(t.lumaNatural[i], f.value) << "quality " << f.quality;
      ASSERT_EQ(t.chromaZigZag[i], f.value) << "quality " << f.quality;
    }
  }
  // Zig-zag tables take the natural entry of each scan position.
  const auto t = Tables(30, 0);
  for (int e = 0; e < 64; ++e) EXPECT_EQ(t.lumaZigZag[e], t.lumaNatural[dct::kZigZag[e]]);
}

TEST(DctQuality, CacheKeepsOneSetPerMode) {
  auto codec = std::make_unique<CDctCodec>();
  EXPECT_EQ(codec->quality, -1);
  codec->SetQuality(75, 0);
  codec->SetQuality(75, 0);
  EXPECT_EQ(codec->Tables().Computations(), 1);
  codec->SetQuality(90, 1);
  EXPECT_EQ(codec->Tables().Computations(), 2);
  EXPECT_EQ(codec->Tables().Active().lumaNatural[5], 3);
  codec->SetQuality(75, 0);  // restored from its slot
  EXPECT_EQ(codec->Tables().Computations(), 2);
  EXPECT_EQ(codec->Tables().ActiveMode(), 0);
  EXPECT_EQ(codec->Tables().Active().lumaNatural[0], 8);
  EXPECT_EQ(codec->quality, 75);
  codec->SetQuality(80, 0);  // a new quality replaces the mode's slot
  codec->SetQuality(75, 0);
  EXPECT_EQ(codec->Tables().Computations(), 4);
}

// The bits of a stream as '0'/'1' in stream order.
std::string Bits(const uint8_t* data, int64_t bits) {
  std::string s;
  for (int64_t i = 0; i < bits; ++i) s += (data[i / 8] >> (i % 8) & 1) ? '1' : '0';
  return s;
}

TEST(DctCodes, ValueCodes) {
  const dcttest::Codes codes;
  struct Case {
    int value, code, length;
  } cases[] = {{1, 9, 4},
               {-1, 1, 4},
               {3, 29, 5},
               {-3, 13, 5},
               {1000, 32015, 15},
               {-1000, 15631, 15},
               {2047, 31 | 2047 << 5, 16},
               {-2047, 31 | 1023 << 5, 16}};
  for (const Case& c : cases) {
    EXPECT_EQ(codes(c.value).code, c.code) << c.value;
    EXPECT_EQ(codes(c.value).length, c.length) << c.value;
  }
  // Every value reads back, and no value code starts with two zero bits.
  uint8_t buf[16];
  for (int v = -dct::kMaxCodedValue; v <= dct::kMaxCodedValue; ++v) {
    if (v == 0) continue;
    std::memset(buf, 0, sizeof buf);
    dct::BitWriter w(buf, sizeof buf);
    dct::PutValue(w, codes.table, v);
    ASSERT_NE(codes(v).code & 3, 0) << v;
    const int64_t bytes = w.Finish();
    for (bool longRuns : {false, true}) {
      dct::BitReader r(buf, bytes);
      int32_t run = -1;
      ASSERT_EQ(longRuns ? dct::ReadLongSymbol(r, &run) : dct::ReadShortSymbol(r, &run), v);
      ASSERT_EQ(r.Consumed(), codes(v).length);
    }
  }
}

TEST(DctCodes, RunCodes) {
  struct Case {
    bool longRuns;
    int zeros;
    std::string bits;  // stream order
  } cases[] = {
      {false, 5, "0000010"},  // the 7-bit code 32
      {true, 5, "0010010"},   // the 7-bit code 36
      {true, 1, "000"},
      {true, 2, "000000"},
      {false, 1024, "001" + std::string(10, '1')},
      {true, 65536,
       "001"
       "1000" +
           std::string(16, '1')},
      {true, 65537,
       "001"
       "1000" +
           std::string(16, '1') + "000"},
      {true, 17,
       "001"
       "0000"
       "0000100000"},
  };
  for (const Case& c : cases) {
    uint8_t buf[16] = {};
    dct::BitWriter w(buf, sizeof buf);
    for (int left = c.zeros; left > 0;) {
      const int n = std::min(left, c.longRuns ? dct::kLongRunLimit : dct::kShortRunLimit);
      (c.longRuns ? dct::PutLongRun : dct::PutShortRun)(w, n);
      left -= n;
    }
    const int64_t bits = w.BitCount();
    w.Finish();
    EXPECT_EQ(Bits(buf, bits), c.bits) << c.zeros << (c.longRuns ? " long" : " short");
    // Reading back gives the same count of zeros.
    dct::BitReader r(buf, (bits + 7) / 8);
    int total = 0;
    while (total < c.zeros) {
      int32_t run = 0;
      ASSERT_EQ(c.longRuns ? dct::ReadLongSymbol(r, &run) : dct::ReadShortSymbol(r, &run), 0);
      total += run;
    }
    EXPECT_EQ(total, c.zeros);
  }
}

TEST(DctCodes, MotionMapOnAByteBoundaryTakesOneMoreByte) {
  auto codec = std::make_unique<CDctCodec>();
  // 64 x 64 DCT+: 16 macroblocks. Sixteen horizontal values of +1 (4 bits
  // each) and one long run for the vertical map (16 zeros, 7 bits): 71 bits.
  // With one value of +3 (5 bits) instead: 72 bits, a byte boundary.
  ASSERT_EQ(codec->InitEncoder(64, 64, 1, 2, PictureFormat::kInPlanes, 1), 1);
  for (int extra : {0, 1}) {
    for (int i = 0; i < 16; ++i) {
      codec->motionX[i] = 1;
      codec->motionY[i] = 0;
    }
    if (extra) codec->motionX[0] = 3;
    codec->quality = 90;
    std::vector<uint8_t> frame(codec->MaxFrameBytes() + 16);
    const int32_t size = codec->WriteInterFrame(frame.data());
    int32_t lengths = 0;
    for (int i = 0; i < 3; ++i) lengths += reinterpret_cast<const int32_t*>(frame.data())[3 + i];
    const int mapBits = 71 + extra;
    EXPECT_EQ(size - 24 - lengths, mapBits / 8 + 1) << "map bits " << mapBits;
  }
}

}  // namespace
