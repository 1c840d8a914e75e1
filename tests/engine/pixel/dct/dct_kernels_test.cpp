// The transform arithmetic: the basis, the known vectors of the forward and
// inverse kernels, and the SSE2 and AVX2 builds against the scalar reference
// (bit for bit, including saturations on coefficients only a damaged frame
// can carry).
#include "engine/pixel/dct/dct_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/pixel/dct/dct_tables.h"

namespace {

using dct::DctKernelSet;

const dct::DctBasis& Basis() {
  return dct::SharedDctBasis();
}

// The SIMD levels this processor runs.
std::vector<std::pair<const char*, const DctKernelSet*>> SimdLevels() {
  std::vector<std::pair<const char*, const DctKernelSet*>> out;
  if (auto* k = dct::KernelsOfLevel(pixelrows::kLevelSse2)) out.push_back({"sse2", k});
  if (auto* k = dct::KernelsOfLevel(pixelrows::kLevelAvx2)) out.push_back({"avx2", k});
  return out;
}

TEST(DctBasis, MatchesTheIntegerTable) {
  const int16_t row1[8] = {16069, 13622, 9102, 3196, -3196, -9102, -13622, -16069};
  const int16_t row6[8] = {6269, -15136, 15136, -6269, -6269, 15136, -15136, 6269};
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(Basis().c[x], 11585);
    EXPECT_EQ(Basis().c[8 + x], row1[x]);
    EXPECT_EQ(Basis().c[48 + x], row6[x]);
    for (int u = 0; u < 8; ++u) EXPECT_EQ(Basis().ct[8 * x + u], Basis().c[8 * u + x]);
  }
  EXPECT_EQ(Basis().c[8 * 3 + 2], -16069);
  EXPECT_EQ(Basis().c[8 * 7 + 7], -3196);
}

// A flat quantiser of 1 everywhere (quality 100).
std::vector<float> UnitReciprocals() {
  int16_t q[64];
  for (auto& v : q) v = 1;
  std::vector<float> r(64);
  dct::QuantReciprocals(q, r.data());
  return r;
}

TEST(DctKernels, KnownForwardVectorsOnEveryBuild) {
  const auto recip = UnitReciprocals();
  std::vector<std::pair<const char*, const DctKernelSet*>> levels = {{"scalar", &dct::kScalarKernels}};
  for (auto l : SimdLevels()) levels.push_back(l);
  struct Case {
    uint8_t sample;
    bool plus;
    int16_t dc;
  } cases[] = {{128, false, 0}, {0, false, -1023}, {255, false, 1015}, {255, true, 2039}, {0, true, 0}};
  for (auto [name, k] : levels) {
    for (const Case& c : cases) {
      uint8_t block[64];
      std::memset(block, c.sample, sizeof block);
      int16_t out[64];
      (c.plus ? k->forwardDctQuantizePlus : k->forwardDctQuantize)(Basis(), block, 8, 1, recip.data(), out);
      EXPECT_EQ(out[0], c.dc) << name << " sample " << int(c.sample) << " plus " << c.plus;
      for (int i = 1; i < 64; ++i) ASSERT_EQ(out[i], 0) << name << " AC " << i;
    }
    // Inverse of a zero block: 128 with the level shift, 0 without.
    int16_t zero[64] = {};
    uint8_t px[64];
    k->inverseDctBlock(Basis(), zero, 1, px, 8);
    for (uint8_t v : px) ASSERT_EQ(v, 128) << name;
    k->inverseDctIntra(Basis(), zero, 1, px, 8);
    for (uint8_t v : px) ASSERT_EQ(v, 0) << name;
  }
}

// Every forward kernel truncates the quotient toward zero, on every build.
// A flat block of level d (above the shift, the prediction or zero) has DC
// 8d, a little less through the truncated integer basis; over a step of 7
// the quotients below lie just over half a step (5.71, 4.57), well over it
// (6.86, 13.71) and just under the next level (7.99). Any rounding offset of
// the quotient moves at least one of them up a level.
TEST(DctKernels, QuantisationTruncatesTowardZero) {
  std::vector<std::pair<const char*, const DctKernelSet*>> levels = {{"scalar", &dct::kScalarKernels}};
  for (auto l : SimdLevels()) levels.push_back(l);
  int16_t table[64];
  for (auto& t : table) t = 7;
  float recip[64];
  dct::QuantReciprocals(table, recip);
  struct Case {
    int level;
    int16_t dc;
  } cases[] = {{5, 5},   {-5, -5}, {4, 4}, {-4, -4}, {6, 6}, {-6, -6},  {7, 7},
               {-7, -7}, {12, 13}, {1, 1}, {-1, -1}, {0, 0}, {-12, -13}};
  for (auto [name, k] : levels) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ", level " + std::to_string(c.level));
      uint8_t shifted[64], plain[64], pred[64];
      std::memset(shifted, 128 + c.level, sizeof shifted);
      std::memset(pred, 100, sizeof pred);
      std::memset(plain, 100 + c.level, sizeof plain);
      int16_t out[64];
      const auto expect = [&](const char* kernel) {
        EXPECT_EQ(out[0], c.dc) << kernel;
        for (int i = 1; i < 64; ++i) ASSERT_EQ(out[i], 0) << kernel << " AC " << i;
      };
      k->forwardDctQuantize(Basis(), shifted, 8, 1, recip, out);
      expect("level-shifted");
      k->forwardDctQuantizeResidual(Basis(), plain, pred, 8, 1, recip, out);
      expect("residual");
      if (c.level < 0) continue;  // unshifted kernels take samples as they are
      uint8_t flat[64];
      std::memset(flat, c.level, sizeof flat);
      k->forwardDctQuantizePlus(Basis(), flat, 8, 1, recip, out);
      expect("unshifted");
      k->forwardDctQuantizeIntra(Basis(), flat, 8, 1, recip, out);
      expect("intra");
    }
  }
}

TEST(DctKernels, RoundTripIsCloseAtQualityHundred) {
  std::mt19937 rng(7);
  const auto recip = UnitReciprocals();
  uint8_t src[64], back[64];
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  int16_t coef[64];
  dct::ForwardDctQuantize(Basis(), src, 8, recip.data(), coef);
  dct::InverseDctBlock(Basis(), coef, back, 8);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(back[i], src[i], 2) << i;
}

// Random inputs of every kind, including coefficients far outside what the
// encoder makes, must come out identical on every build.
TEST(DctKernels, SimdBuildsMatchTheScalarReference) {
  const auto levels = SimdLevels();
  if (levels.empty()) GTEST_SKIP() << "no SIMD level on this processor";
  std::mt19937 rng(1234);
  const DctKernelSet& ref = dct::kScalarKernels;
  constexpr int kBlocks = 5;  // odd: the AVX2 build finishes with a single block
  constexpr int kStride = 8 * kBlocks + 24;
  std::vector<uint8_t> cur(kStride * 8), pred(kStride * 8);
  std::vector<int16_t> coef(64 * kBlocks);
  int16_t table[64];
  float recip[64];
  for (int round = 0; round < 300; ++round) {
    const int kind = round % 4;  // 0 smooth, 1 noise, 2 extremes, 3 hostile coefficients
    for (size_t i = 0; i < cur.size(); ++i) {
      cur[i] = kind == 0   ? static_cast<uint8_t>(100 + (i % kStride) + (i / kStride) * 3 + rng() % 5)
               : kind == 2 ? (rng() & 1 ? 255 : 0)
                           : static_cast<uint8_t>(rng());
      pred[i] = static_cast<uint8_t>(rng());
    }
    for (auto& c : coef)
      c = kind == 3 ? static_cast<int16_t>(rng()) : static_cast<int16_t>(static_cast<int>(rng() % 4095) - 2047);
    for (int i = 0; i < 64; ++i) table[i] = static_cast<int16_t>(1 + rng() % (kind == 3 ? 300 : 60));
    int16_t q[64];
    for (int i = 0; i < 64; ++i) q[i] = static_cast<int16_t>(1 + rng() % 120);
    dct::QuantReciprocals(q, recip);
    for (auto [name, k] : levels) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      for (int blocks : {1, 2, kBlocks}) {
        std::vector<int16_t> a(64 * kBlocks), b(64 * kBlocks);
        for (auto fwd : {&DctKernelSet::forwardDctQuantize, &DctKernelSet::forwardDctQuantizePlus,
                         &DctKernelSet::forwardDctQuantizeIntra}) {
          (ref.*fwd)(Basis(), cur.data(), kStride, blocks, recip, a.data());
          (k->*fwd)(Basis(), cur.data(), kStride, blocks, recip, b.data());
          ASSERT_EQ(a, b) << "forward, blocks " << blocks;
        }
        ref.forwardDctQuantizeResidual(Basis(), cur.data(), pred.data(), kStride, blocks, recip, a.data());
        k->forwardDctQuantizeResidual(Basis(), cur.data(), pred.data(), kStride, blocks, recip, b.data());
        ASSERT_EQ(a, b) << "residual";

        std::vector<uint8_t> pa(kStride * 8, 7), pb(kStride * 8, 7);
        const auto same = [&](const char* what) { ASSERT_EQ(pa, pb) << what << ", blocks " << blocks; };
        ref.inverseDctBlock(Basis(), coef.data(), blocks, pa.data(), kStride);
        k->inverseDctBlock(Basis(), coef.data(), blocks, pb.data(), kStride);
        same("inverse");
        ref.inverseDctIntra(Basis(), coef.data(), blocks, pa.data(), kStride);
        k->inverseDctIntra(Basis(), coef.data(), blocks, pb.data(), kStride);
        same("inverse intra");
        ref.inverseDctAdd(Basis(), coef.data(), blocks, pred.data(), pa.data(), kStride);
        k->inverseDctAdd(Basis(), coef.data(), blocks, pred.data(), pb.data(), kStride);
        same("inverse add");
        ref.reconstructBlock(Basis(), coef.data(), table, blocks, pa.data(), kStride);
        k->reconstructBlock(Basis(), coef.data(), table, blocks, pb.data(), kStride);
        same("reconstruct");
        ref.reconstructPredicted(Basis(), coef.data(), table, blocks, pred.data(), pa.data(), kStride);
        k->reconstructPredicted(Basis(), coef.data(), table, blocks, pred.data(), pb.data(), kStride);
        same("reconstruct predicted");
      }
    }
  }
}

// Exact sums below the limit; at or above it, some sum not below the limit.
TEST(DctKernels, SadMatchesOnEveryBuild) {
  std::mt19937 rng(99);
  constexpr int kStride = 40;
  std::vector<uint8_t> a(kStride * 16), b(kStride * 16);
  std::vector<std::pair<const char*, const DctKernelSet*>> levels = {{"scalar", &dct::kScalarKernels}};
  for (auto l : SimdLevels()) levels.push_back(l);
  for (int round = 0; round < 50; ++round) {
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = static_cast<uint8_t>(round == 0 ? 255 : rng());
      b[i] = static_cast<uint8_t>(round == 0 ? 0 : rng() % 64 + (round & 1 ? a[i] / 2 : 0));
    }
    uint32_t want = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) want += std::abs(a[y * kStride + x] - b[y * kStride + x]);
    if (round == 0) {
      EXPECT_EQ(want, 255u * 256u);
    }
    for (auto [name, k] : levels) {
      EXPECT_EQ(k->sad16x16(a.data(), b.data(), kStride, UINT32_MAX), want) << name;
      EXPECT_EQ(k->sad16x16(a.data(), b.data(), kStride, want + 1), want) << name;
      for (uint32_t limit : {want, want / 2, 1u})
        EXPECT_GE(k->sad16x16(a.data(), b.data(), kStride, limit), limit) << name;
    }
  }
}

// The search kernel keeps the first of the smallest sums in list order on
// every build, from any best it starts with.
TEST(DctKernels, SearchMatchesOnEveryBuild) {
  std::mt19937 rng(17);
  constexpr int kStride = 64, kRows = 16 + 2 * 18;
  std::vector<uint8_t> cur(kStride * kRows), ref(kStride * kRows);
  std::vector<std::pair<const char*, const DctKernelSet*>> levels = {{"scalar", &dct::kScalarKernels}};
  for (auto l : SimdLevels()) levels.push_back(l);
  for (int round = 0; round < 40; ++round) {
    for (size_t i = 0; i < cur.size(); ++i) {
      cur[i] = static_cast<uint8_t>(rng() % (round % 3 ? 256 : 4));  // small ranges give equal sums
      ref[i] = static_cast<uint8_t>(rng() % (round % 3 ? 256 : 4));
    }
    const uint8_t* c = cur.data() + 18 * kStride + 18;
    const uint8_t* r = ref.data() + 18 * kStride + 18;
    std::vector<int8_t> list;
    const int count = 1 + static_cast<int>(rng() % 81);
    for (int i = 0; i < count; ++i) {
      list.push_back(static_cast<int8_t>(static_cast<int>(rng() % 37) - 18));
      list.push_back(static_cast<int8_t>(static_cast<int>(rng() % 37) - 18));
    }
    // The reference: every sum in full, strictly smaller replaces.
    const uint32_t start = round % 4 == 0 ? UINT32_MAX : static_cast<uint32_t>(rng() % 20000);
    uint32_t want = start;
    int32_t wantIndex = -1;
    for (int i = 0; i < count; ++i) {
      uint32_t s = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          s += std::abs(c[y * kStride + x] - r[(y + list[2 * i + 1]) * kStride + x + list[2 * i]]);
      if (s < want) want = s, wantIndex = i;
    }
    for (auto [name, k] : levels) {
      uint32_t best = start;
      int32_t index = -1;
      k->search16x16(c, r, kStride, list.data(), count, &best, &index);
      EXPECT_EQ(best, want) << name << " round " << round;
      EXPECT_EQ(index, wantIndex) << name << " round " << round;
    }
  }
}

// Residual blocks whose sum of absolute differences is within
// ZeroResidualSad quantise to zeros on every build (the encoder skips their
// transform): single spikes at every place, patterns shaped like every basis
// function, and noise, each scaled to exactly the bound.
TEST(DctKernels, ResidualsWithinTheZeroBoundQuantiseToZeros) {
  std::vector<std::pair<const char*, const DctKernelSet*>> levels = {{"scalar", &dct::kScalarKernels}};
  for (auto l : SimdLevels()) levels.push_back(l);
  std::mt19937 rng(23);
  for (int q : {1, 2, 3, 4, 8, 16, 48}) {
    int16_t table[64];
    for (auto& t : table) t = static_cast<int16_t>(q);
    float recip[64];
    dct::QuantReciprocals(table, recip);
    const uint32_t bound = dct::ZeroResidualSad(recip[0]);
    // Useful: close to the dead zone of a whole step.
    EXPECT_GE(bound, static_cast<uint32_t>(4 * q - 1)) << "the bound is useful at q " << q;
    // Residual r = cur - pred (pred 0 or 255 so that any r fits); the whole
    // sum `bound` spread by `shape`.
    const auto check = [&](const int32_t shape[64], const char* what) {
      int32_t total = 0;
      for (int i = 0; i < 64; ++i) total += std::abs(shape[i]);
      if (total == 0) return;
      int32_t r[64], used = 0;
      for (int i = 0; i < 64; ++i) {
        r[i] = shape[i] * static_cast<int32_t>(bound) / total;
        used += std::abs(r[i]);
      }
      for (int i = 0; used < static_cast<int32_t>(bound); i = (i + 1) % 64)
        if (shape[i]) r[i] += shape[i] > 0 ? 1 : -1, ++used;
      uint8_t cur[64], pred[64];
      for (int i = 0; i < 64; ++i) {
        pred[i] = r[i] >= 0 ? 0 : 255;
        cur[i] = static_cast<uint8_t>(pred[i] + r[i]);
      }
      ASSERT_EQ(dct::Sad8x8(cur, pred, 8), bound);
      for (auto [name, k] : levels) {
        int16_t out[64];
        k->forwardDctQuantizeResidual(Basis(), cur, pred, 8, 1, recip, out);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 0) << name << " q " << q << " " << what << " coefficient " << i;
      }
    };
    int32_t shape[64];
    for (int at = 0; at < 64; ++at)
      for (int sign : {1, -1}) {
        std::fill(shape, shape + 64, 0);
        shape[at] = sign;
        check(shape, "spike");
      }
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) shape[8 * y + x] = Basis().c[8 * v + y] / 64 * (Basis().c[8 * u + x] / 64);
        check(shape, "basis");
      }
    for (int round = 0; round < 50; ++round) {
      for (auto& v : shape) v = static_cast<int32_t>(rng() % 21) - 10;
      check(shape, "noise");
    }
  }
}

// The decoder fills blocks without AC coefficients with one value; it must be
// the kernels' own output, for any DC a frame can carry.
TEST(DctKernels, DcOnlyBlocksMatchTheKernels) {
  std::mt19937 rng(4);
  int16_t block[64] = {};
  for (int round = 0; round < 2000; ++round) {
    const int16_t dc = round < 4 ? std::array<int16_t, 4>{-32768, 32767, 0, -1}[round] : static_cast<int16_t>(rng());
    block[0] = dc;
    uint8_t a[64], b[64];
    dct::kScalarKernels.inverseDctBlock(Basis(), block, 1, a, 8);
    dct::kScalarKernels.inverseDctIntra(Basis(), block, 1, b, 8);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(a[i], dct::DcOnlySample(Basis(), dc, 128 << 20)) << dc;
      ASSERT_EQ(b[i], dct::DcOnlySample(Basis(), dc, 0)) << dc;
    }
    // Added to a prediction, as the encoder's reconstruction and the decoder
    // do for residuals of a DC alone.
    uint8_t pred[64], c[64];
    for (auto& p : pred) p = static_cast<uint8_t>(rng());
    dct::kScalarKernels.inverseDctAdd(Basis(), block, 1, pred, a, 8);
    dct::AddDcOnly(pred, c, 8, dct::DcOnlyValue(Basis(), dc, 0));
    ASSERT_EQ(0, std::memcmp(a, c, 64)) << dc;
  }
  EXPECT_TRUE(dct::AcIsZero(block));
  for (int k = 1; k < 64; ++k) {
    block[k] = static_cast<int16_t>(k & 1 ? -1 : 1);
    EXPECT_FALSE(dct::AcIsZero(block)) << k;
    block[k] = 0;
  }
}

TEST(DctKernels, FlipRgb32ReversesRows) {
  std::vector<uint8_t> pic(3 * 5 * 4);
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint8_t>(i);
  auto flipped = pic;
  dct::FlipRgb32(flipped.data(), 3, 5);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(0, std::memcmp(&flipped[r * 12], &pic[(4 - r) * 12], 12)) << r;
}

}  // namespace
