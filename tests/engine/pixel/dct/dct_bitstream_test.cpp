// The four coefficient scans and the motion maps: written and read back, the
// run layout of all-zero planes, and damaged streams that must stay inside
// the plane.
#include "engine/pixel/dct/dct_bitstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/engine/pixel/dct/dct_test_util.h"

namespace {

const dcttest::Codes& TheCodes() {
  static const dcttest::Codes c;
  return c;
}

// Sparse quantised coefficients like a real frame: small values, mostly at
// low frequencies, and every kind of run length.
std::vector<int16_t> SparsePlane(int w, int h, std::mt19937& rng, int density) {
  std::vector<int16_t> c(static_cast<size_t>(w) * h);
  for (size_t blk = 0; blk < c.size() / 64; ++blk) {
    if (rng() % 7 == 0) continue;  // whole empty blocks make long runs
    for (int e = 0; e < 64; ++e) {
      const int chance = e < 6 ? 2 : density;
      if (rng() % chance) continue;
      int v = static_cast<int>(rng() % 41) - 20;
      if (rng() % 50 == 0) v = static_cast<int>(rng() % 4095) - 2047;
      c[blk * 64 + dct::kZigZag[e]] = static_cast<int16_t>(v);
    }
  }
  return c;
}

std::vector<int16_t> OnesTable() {
  return std::vector<int16_t>(64, 1);
}

TEST(DctScans, KeyPlanesRoundTrip) {
  std::mt19937 rng(5);
  for (bool v3 : {false, true})
    for (auto [w, h] : {std::pair{16, 8}, std::pair{64, 48}, std::pair{8, 8}, std::pair{200, 16}}) {
      const auto coef = SparsePlane(w, h, rng, 9);
      std::vector<uint8_t> buf(coef.size() * 2 + 64);
      dct::BitWriter wr(buf.data(), static_cast<int64_t>(buf.size()));
      dct::WritePlane(wr, TheCodes().table, dct::ScanOf(true, v3), coef.data(), nullptr, w, h);
      const int64_t bytes = wr.Finish();
      std::vector<int16_t> back(coef.size(), 999);
      dct::BitReader rd(buf.data(), bytes);
      dct::ReadKeyPlane(rd, v3, back.data(), w, h, OnesTable().data());
      EXPECT_EQ(back, coef) << (v3 ? "QXV3 " : "QXV2 ") << w << "x" << h;
      EXPECT_LE(rd.Consumed(), bytes * 8);
    }
}

TEST(DctScans, InterPlanesRoundTripForEveryOperation) {
  std::mt19937 rng(6);
  const int w = 96, h = 32;
  for (bool v3 : {false, true}) {
    const auto prev = SparsePlane(w, h, rng, 5);
    const auto cur = SparsePlane(w, h, rng, 5);
    // Plain inter: cur - prev is coded; adding gives cur, subtracting from
    // cur gives prev again.
    std::vector<uint8_t> buf(cur.size() * 4 + 64);
    dct::BitWriter wr(buf.data(), static_cast<int64_t>(buf.size()));
    dct::WritePlane(wr, TheCodes().table, dct::ScanOf(false, v3), cur.data(), prev.data(), w, h);
    const int64_t bytes = wr.Finish();
    auto acc = prev;
    std::vector<uint8_t> flags(w * h / 64, 0);
    dct::BitReader r1(buf.data(), bytes);
    dct::ReadInterPlane(r1, v3, dct::InterOp::kAdd, acc.data(), w, h, OnesTable().data(), flags.data());
    EXPECT_EQ(acc, cur);
    for (size_t b = 0; b < flags.size(); ++b) {
      bool differs = false;
      for (int k = 0; k < 64; ++k) differs |= cur[b * 64 + k] != prev[b * 64 + k];
      ASSERT_EQ(flags[b] != 0, differs) << "block " << b;
    }
    dct::BitReader r2(buf.data(), bytes);
    dct::ReadInterPlane(r2, v3, dct::InterOp::kSubtract, acc.data(), w, h, OnesTable().data(), nullptr);
    EXPECT_EQ(acc, prev);
    // DCT+: the values themselves, set into a cleared array, dequantised.
    dct::BitWriter wr2(buf.data(), static_cast<int64_t>(buf.size()));
    dct::WritePlane(wr2, TheCodes().table, dct::ScanOf(false, v3), cur.data(), nullptr, w, h);
    const int64_t bytes2 = wr2.Finish();
    std::vector<int16_t> set(cur.size(), 0);
    std::vector<int16_t> table(64, 3);
    dct::BitReader r3(buf.data(), bytes2);
    dct::ReadInterPlane(r3, v3, dct::InterOp::kSet, set.data(), w, h, table.data(), nullptr);
    for (size_t i = 0; i < cur.size(); ++i) ASSERT_EQ(set[i], cur[i] * 3) << i;
  }
}

// An all-zero QXV2 key plane writes one run code per block row (at most 16
// blocks: one 7- or 13-bit code); an inter plane runs straight across rows.
TEST(DctScans, RunLayoutOfEmptyPlanes) {
  struct Case {
    bool key;
    int w, h;
    int64_t bits;
  } cases[] = {
      {true, 16, 16, 2 * 13},    // a row of 2 blocks: 128 zeros, one 13-bit code per row
      {true, 128, 16, 2 * 13},   // 16 blocks: exactly 1024 zeros per row
      {true, 136, 8, 13 + 13},   // 17 blocks: 1024 at once, then 64
      {false, 128, 32, 4 * 13},  // 4096 zeros straight across the rows
      {false, 8, 8, 13},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> zero(static_cast<size_t>(c.w) * c.h, 0);
    std::vector<uint8_t> buf(zero.size() * 2 + 64);
    dct::BitWriter wr(buf.data(), static_cast<int64_t>(buf.size()));
    dct::WritePlane(wr, TheCodes().table, dct::ScanOf(c.key, false), zero.data(), zero.data(), c.w, c.h);
    EXPECT_EQ(wr.BitCount(), c.bits) << (c.key ? "key " : "inter ") << c.w << "x" << c.h;
  }
}

// The writer stores whole words while it is far from the end of its buffer
// and byte by byte near it: a buffer exactly as long as the stream gets the
// same stream, and nothing after the buffer is touched.
TEST(DctScans, WriterStaysInsideItsCapacity) {
  std::mt19937 rng(12);
  for (bool v3 : {false, true})
    for (auto [w, h] : {std::pair{8, 8}, std::pair{40, 16}, std::pair{96, 32}}) {
      const auto coef = SparsePlane(w, h, rng, 4);
      std::vector<uint8_t> big(coef.size() * 2 + 64, 0);
      dct::BitWriter wide(big.data(), static_cast<int64_t>(big.size()));
      dct::WritePlane(wide, TheCodes().table, dct::ScanOf(true, v3), coef.data(), nullptr, w, h);
      const int64_t bytes = wide.Finish();
      std::vector<uint8_t> exact(static_cast<size_t>(bytes) + 16, 0xA5);
      dct::BitWriter tight(exact.data(), bytes);
      dct::WritePlane(tight, TheCodes().table, dct::ScanOf(true, v3), coef.data(), nullptr, w, h);
      ASSERT_EQ(tight.Finish(), bytes);
      EXPECT_TRUE(std::equal(exact.begin(), exact.begin() + bytes, big.begin())) << w << "x" << h;
      for (size_t i = static_cast<size_t>(bytes); i < exact.size(); ++i) ASSERT_EQ(exact[i], 0xA5) << i;
    }
}

TEST(DctScans, MotionMapsRoundTripAndKeepRunsApart) {
  std::mt19937 rng(8);
  const int mb = 300;
  std::vector<int16_t> mx(mb), my(mb);
  for (int i = 0; i < mb; ++i) {
    mx[i] = rng() % 3 ? 0 : static_cast<int16_t>(static_cast<int>(rng() % 37) - 18);
    if (rng() % 20 == 0) mx[i] = -34;
    my[i] = mx[i] == -34 || rng() % 3 ? 0 : static_cast<int16_t>(static_cast<int>(rng() % 37) - 18);
  }
  mx[mb - 1] = 0;  // a run at the end of the horizontal map
  my[0] = 0;       // and one at the start of the vertical map
  std::vector<uint8_t> buf(4 * mb);
  dct::BitWriter wr(buf.data(), static_cast<int64_t>(buf.size()));
  dct::WriteMotionMaps(wr, TheCodes().table, mx.data(), my.data(), mb);
  const int64_t bits = wr.BitCount();
  wr.Finish();
  std::vector<int16_t> bx(mb, 7), byv(mb, 7);
  dct::BitReader rd(buf.data(), static_cast<int64_t>(buf.size()));
  dct::ReadMotionMaps(rd, bx.data(), byv.data(), mb);
  EXPECT_EQ(bx, mx);
  EXPECT_EQ(byv, my);
  EXPECT_EQ(rd.Consumed(), bits);
}

// Damaged streams: random bytes, runs far past the plane, truncated data.
// The reader must stop at the plane's last coefficient and never leave the
// stream's bytes (the vectors are sized exactly; ASan runs catch a stray
// access).
TEST(DctScans, DamagedStreamsStayInsideThePlane) {
  std::mt19937 rng(9);
  const int w = 40, h = 24;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> junk(rng() % 64);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    if (round % 5 == 0)
      for (auto& b : junk) b = 0x21;  // a long run code repeated: 0,0,1 then b=... many zeros
    std::vector<int16_t> coef(static_cast<size_t>(w) * h, 5);
    std::vector<uint8_t> flags(w * h / 64);
    const bool v3 = round & 1;
    dct::BitReader r1(junk.data(), static_cast<int64_t>(junk.size()));
    dct::ReadKeyPlane(r1, v3, coef.data(), w, h, OnesTable().data());
    dct::BitReader r2(junk.data(), static_cast<int64_t>(junk.size()));
    dct::ReadInterPlane(r2, v3, dct::InterOp::kAdd, coef.data(), w, h, OnesTable().data(), flags.data());
    std::vector<int16_t> mx(17), my(17);
    dct::BitReader r3(junk.data(), static_cast<int64_t>(junk.size()));
    dct::ReadMotionMaps(r3, mx.data(), my.data(), 17);
  }
}

}  // namespace
