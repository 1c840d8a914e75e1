// The SSE2 and AVX2 row primitives must give exactly the bytes of the scalar
// reference, for every width (row tails included) and for any input bytes
// (full-range YUV included), and so must the operations built on them.
#include <gtest/gtest.h>

#include <random>

#include "engine/pixel/colour.h"
#include "engine/pixel/delta.h"
#include "engine/pixel/scale.h"
#include "tests/engine/pixel/pixel_test_util.h"

using pixelrows::RowOps;
using pixeltest::AtLevel;
using pixeltest::Bytes;
using pixeltest::Random;

namespace {

// Runs fn(ops, out) for the scalar table and every SIMD table and compares.
template <class Fn>
void CompareRows(const char* what, size_t outBytes, Fn fn) {
  // Both buffers start with the same fill, so bytes the scalar row leaves alone must still be 0x5A
  // after the SIMD row. A vector step that stores too far inside the buffer therefore shows up as
  // a difference.
  Bytes want(outBytes, 0x5A);
  fn(pixelrows::kScalarRows, want.data());
  for (int32_t level : pixeltest::SimdLevels()) {
    Bytes got(outBytes, 0x5A);
    fn(*pixelrows::RowsOfLevel(level), got.data());
    // A fatal assertion returns only from this helper, not from the calling test, so after a
    // mismatch the remaining levels of this comparison are skipped while the caller goes on with
    // its next primitive or width.
    ASSERT_EQ(got, want) << what << " at level " << level;
  }
}

// The exchange over every luma with every chroma pair, on both rows of the
// pair: the extremes of each lane's arithmetic are all reached.
TEST(Simd, ExchangeMatchesScalarOnEveryInput) {
  // One row of 256 pixels holds each luma value once. The second row does too, in another order:
  // 37 is odd, so x * 37 & 255 visits all 256 values (x = 1 gives 218, x = 7 gives 252).
  constexpr int w = 256;
  Bytes y0(w), y1(w), pairs(w);
  for (int x = 0; x < w; ++x) {
    y0[x] = static_cast<uint8_t>(x);
    y1[x] = static_cast<uint8_t>(255 - (x * 37 & 255));
  }
  // Two luma rows of w bytes are followed by w bytes of chroma, w / 2 interleaved pairs.
  Bytes want(2 * w + w), got(2 * w + w);
  for (int u = 0; u < 256; ++u) {
    for (int v = 0; v < 256; ++v) {
      for (int x = 0; x < w; x += 2) pairs[x] = static_cast<uint8_t>(u), pairs[x + 1] = static_cast<uint8_t>(v);
      // With pairs in and pairs out, the chroma travels in one interleaved row on each side, so
      // both second-plane pointers are null.
      pixelrows::kScalarRows.exchangeRowPair(y0.data(), y1.data(), pairs.data(), nullptr, w, want.data(),
                                             want.data() + w, want.data() + 2 * w, nullptr,
                                             pixelrows::kExchangePairsIn | pixelrows::kExchangePairsOut);
      for (int32_t level : pixeltest::SimdLevels()) {
        pixelrows::RowsOfLevel(level)->exchangeRowPair(y0.data(), y1.data(), pairs.data(), nullptr, w, got.data(),
                                                       got.data() + w, got.data() + 2 * w, nullptr,
                                                       pixelrows::kExchangePairsIn | pixelrows::kExchangePairsOut);
        // FAIL leaves the test at the first difference, so a broken build doesn't print up to
        // 65536 reports for each level.
        if (got != want) FAIL() << "u " << u << " v " << v << " level " << level;
      }
    }
  }
}

// The 2x2-block decode over every luma with every chroma pair, on 256-pixel
// rows (every step of the widest build and its tail): each lane's sums reach
// their extremes, the saturated ones included.
TEST(Simd, BlockDecodeMatchesScalarOnEveryInput) {
  constexpr int w = 258;  // 129 blocks: whole steps and a tail
  Bytes blocks(3 * w + 8);
  // One block row decodes to two picture rows of 4 * w bytes each, the second starting at 4 * w.
  Bytes want(8 * w), got(8 * w);
  for (int u = 0; u < 256; ++u) {
    for (int v = 0; v < 256; ++v) {
      for (int k = 0; k < w / 2; ++k) {
        uint8_t* b = blocks.data() + 6 * k;
        // The first two bytes of the blocks together run through 0 to 255 as k goes from 0 to 127.
        // The last block, k = 128, wraps round to 0 and 1 in the narrowing cast.
        b[0] = static_cast<uint8_t>(2 * k);
        b[1] = static_cast<uint8_t>(2 * k + 1);
        b[2] = static_cast<uint8_t>(255 - 2 * k);
        // Adding v shifts this luma with the chroma, so for any one u each block's fourth byte
        // takes all 256 values over the v loop: block 1 starts at 37 and wraps to 0 at v = 219.
        b[3] = static_cast<uint8_t>(k * 37 + v);
        b[4] = static_cast<uint8_t>(v);
        b[5] = static_cast<uint8_t>(u);
      }
      pixelrows::kScalarRows.decodeBlockRow(blocks.data(), want.data(), want.data() + 4 * w, w);
      for (int32_t level : pixeltest::SimdLevels()) {
        pixelrows::RowsOfLevel(level)->decodeBlockRow(blocks.data(), got.data(), got.data() + 4 * w, w);
        if (got != want) FAIL() << "u " << u << " v " << v << " level " << level;
      }
    }
  }
}

TEST(Simd, RowPrimitivesMatchScalar) {
  // With no levels to run, the loop in CompareRows would compare nothing and the whole test would
  // pass, so an empty list has to fail here.
  ASSERT_FALSE(pixeltest::SimdLevels().empty()) << "x86-64 always has SSE2";
  // Widths below 32 are shorter than a row of bytes in one AVX2 register, and 32 to 63 leave each
  // possible remainder after a 32-byte step.
  for (int w = 1; w <= 75; ++w) {
    SCOPED_TRACE(w);
    const Bytes a = Random(w * 4 + 64, w), b = Random(w * 4 + 64, w + 1000);
    const Bytes c = Random(w + 64, w + 2000), d = Random(w + 64, w + 3000);
    for (int codec : {0, 1}) {
      // The output is two luma rows, then two chroma planes placed w / 2 apart. For w = 75 the
      // planes start at bytes 150 and 187 of 225.
      CompareRows("encode", 2 * w + w, [&](const RowOps& ops, uint8_t* o) {
        ops.encodeRowPair(a.data(), b.data(), w, o, o + w, o + 2 * w, o + 2 * w + w / 2, codec);
      });
      // The same row stands in for both rows of the pair and the second luma output is null, so a
      // primitive must skip that store and still make the chroma.
      CompareRows("encode one row", w + w, [&](const RowOps& ops, uint8_t* o) {
        ops.encodeRowPair(a.data(), a.data(), w, o, nullptr, o + w, o + w + w / 2, codec);
      });
      // Rows of one pixel have no chroma sample of their own: the operations
      // never pass them to the decoders.
      if (w < 2) continue;
      CompareRows("decode", 4 * w, [&](const RowOps& ops, uint8_t* o) {
        ops.decodeRow(a.data(), c.data(), d.data(), o, w, codec, codec ? 0 : 255);
      });
    }
    // The matrix decoder over every matrix the readers meet, both ranges
    // (random bytes: every sum that saturates is reached).
    for (const auto& weights : {std::pair{0.299, 0.114}, {0.2126, 0.0722}, {0.2627, 0.0593}, {0.212, 0.087}}) {
      for (bool full : {false, true}) {
        if (w < 2) continue;
        const pixelrows::YuvDecodeMatrix m = MakeYuvDecodeMatrix(weights.first, weights.second, full);
        CompareRows("decode matrix", 4 * w, [&](const RowOps& ops, uint8_t* o) {
          ops.decodeRowMatrix(a.data(), c.data(), d.data(), o, w, m, full ? 255 : 0);
        });
      }
    }
    CompareRows("encode blocks", 3 * w,
                [&](const RowOps& ops, uint8_t* o) { ops.encodeBlockRow(a.data(), b.data(), w, o); });
    // A block is two pixels wide and an odd row would end in half a block, so only even widths are
    // decoded.
    if (w % 2 == 0)
      CompareRows("decode blocks", 8 * w,
                  [&](const RowOps& ops, uint8_t* o) { ops.decodeBlockRow(a.data(), o, o + 4 * w, w); });
    CompareRows("yuy2", 4 * w, [&](const RowOps& ops, uint8_t* o) { ops.decodeYuy2Row(a.data(), o, w); });
    // Every mix of coefficients and of planar or paired chroma on both sides.
    for (int flags = 0; flags < 8 && w >= 2; ++flags) {
      // The flags are three bits. When the input is paired, c carries both chroma channels and
      // there is no second plane to pass; the output pointer below follows the same rule.
      const uint8_t* v = flags & pixelrows::kExchangePairsIn ? nullptr : d.data();
      CompareRows("exchange", 4 * w, [&](const RowOps& ops, uint8_t* o) {
        uint8_t* ov = flags & pixelrows::kExchangePairsOut ? nullptr : o + 3 * w;
        ops.exchangeRowPair(a.data(), b.data(), c.data(), v, w, o, o + w, o + 2 * w, ov, flags);
      });
    }
    CompareRows("rgb24", 3 * w, [&](const RowOps& ops, uint8_t* o) { ops.rgb32ToRgb24Row(a.data(), o, w); });
    CompareRows("rgb32", 4 * w, [&](const RowOps& ops, uint8_t* o) { ops.rgb24ToRgb32Row(a.data(), o, w); });
    // Only w / 2 pixels are written, so the rest of the buffer acts as a guard: for w = 75 that is
    // 148 bytes of output and 152 that must keep their fill.
    CompareRows("halve", 4 * w, [&](const RowOps& ops, uint8_t* o) { ops.halveRow(a.data(), b.data(), o, w / 2); });
    // The weight pairs sum to 8 or 256. The largest result is 255 * 256 = 65280, which still fits
    // the 16-bit output. Here w counts bytes of the row, not pixels.
    for (const auto& weights : {std::pair{0, 8}, {3, 5}, {8, 0}, {256, 0}, {100, 156}}) {
      CompareRows("blend", 2 * w, [&](const RowOps& ops, uint8_t* o) {
        ops.blendRows(a.data(), b.data(), weights.first, weights.second, reinterpret_cast<uint16_t*>(o), w);
      });
    }
    {
      std::vector<int32_t> left(w);
      std::vector<uint16_t> weights(8 * w);
      for (int x = 0; x < w; ++x) {
        // Offsets count 16-bit values, four to a pixel, and jump about instead of rising: for w =
        // 10, x = 2 reads pixel 14 and x = 3 reads pixel 3. The highest is pixel w + 7, so its
        // right neighbour is still inside blended.
        left[x] = 4 * (x * 7 % (w + 8));
        const uint16_t g = (x * 53) & 255;
        // Each pixel has eight weights, four copies for the left tap and then four for the right,
        // summing to 256 per channel. For x = 5, g is 265 & 255 = 9 and the pair is 247 and 9.
        for (int c = 0; c < 4; ++c) weights[8 * x + c] = 256 - g, weights[8 * x + 4 + c] = g;
      }
      std::vector<uint16_t> blended((w + 16) * 4 * 2);
      // The modulus keeps the values within 0 to 65280, the range that blending bytes with weights
      // summing to 256 can produce.
      for (size_t i = 0; i < blended.size(); ++i) blended[i] = static_cast<uint16_t>((i * 2654435761u) % 65281);
      // An offset of 4 takes the next pixel as the right tap; 0 makes both taps the same pixel, as
      // for a source one column wide.
      for (int32_t rightOffset : {4, 0}) {
        CompareRows("enlarge", 4 * w, [&](const RowOps& ops, uint8_t* o) {
          ops.enlargeRow(blended.data(), left.data(), weights.data(), rightOffset, o, w);
        });
      }
    }
    // Resize taps on random weights with sum(weights) * q <= 65536 (the
    // results stay within 255 + add, as the scalers' taps do), for 1..8 rows
    // of a source of w + 3 pixels.
    {
      const int sw = w + 3;
      std::mt19937 rng(w);
      std::vector<pixelrows::ResizeTap> taps(w);
      for (auto& t : taps) {
        // Bases stop at w - 1 while the row ends at pixel w + 2, which leaves three more pixels
        // after any base for the tap to read.
        t.base = static_cast<int32_t>(rng() % (sw - 3));
        int sum = 0;
        for (auto& k : t.weight) sum += k = static_cast<uint16_t>(rng() % 3 ? rng() % 65 : 0);
        // The draw stays below 65536 / sum, so sum * q stays under 65536: a sum of 100 allows q up
        // to 654, giving 65400. A zero sum must not reach the division, and any q will do because
        // the product is 0.
        t.q = static_cast<uint16_t>(sum ? rng() % (65536 / sum) : rng());
        t.add = static_cast<uint16_t>(rng() & 1);
      }
      const Bytes src = Random(sw * 4 * 8, w + 4000);
      const uint8_t* rows[8];
      for (int r = 0; r < 8; ++r) rows[r] = src.data() + sw * 4 * r;
      for (int count = 1; count <= 8; ++count)
        CompareRows("tap rows", 32 * w, [&](const RowOps& ops, uint8_t* o) {
          // All eight output rows exist for each count, so the rows from count on must keep their
          // fill; with count = 3 that is everything after byte 12 * w.
          uint8_t* outs[8];
          for (int r = 0; r < 8; ++r) outs[r] = o + 4 * w * r;
          ops.tapRows(rows, outs, count, taps.data(), w);
        });
      // Each tap is now applied down the rows, to 4 * w bytes. Its base can reach w - 1 although
      // rows has eight entries, so tapColumns must not use base to index them.
      for (const auto& t : taps)
        CompareRows("tap columns", 4 * w, [&](const RowOps& ops, uint8_t* o) { ops.tapColumns(rows, t, o, 4 * w); });
    }
    {
      // Planar table rows: values up to 2040, weight pairs that sum to 8.
      std::vector<uint16_t> values(w + 9);
      std::vector<int32_t> index(w);
      std::vector<int16_t> weights(2 * w);
      // The top value 2040 is 255 * 8, a byte already weighted along one axis. With the second
      // pair of weights it reaches 16320, and 16320 >> 6 is 255, the table resize's largest
      // result.
      for (int i = 0; i < w + 9; ++i) values[i] = static_cast<uint16_t>((i * 2654435761u) % 2041);
      for (int j = 0; j < w; ++j) {
        // The index goes up to w + 7, so the neighbour at index + 1 is at most w + 8, the last
        // entry of values.
        index[j] = (j * 37 + w) % (w + 8);
        weights[2 * j] = static_cast<int16_t>((j * 5) % 9);
        weights[2 * j + 1] = static_cast<int16_t>(8 - weights[2 * j]);
      }
      CompareRows("pairs", w, [&](const RowOps& ops, uint8_t* o) {
        ops.pairRow(values.data(), index.data(), weights.data(), o, w);
      });
    }
    CompareRows("subtract", w, [&](const RowOps& ops, uint8_t* o) { ops.subtractBytes(a.data(), b.data(), o, w); });
    CompareRows("add", w, [&](const RowOps& ops, uint8_t* o) { ops.addBytes(a.data(), b.data(), o, w); });
  }
}

// Whole operations on random pictures of odd and even sizes.
TEST(Simd, OperationsMatchScalar) {
  const int sizes[][2] = {{2, 2}, {6, 4}, {66, 10}, {63, 7}, {130, 34}, {37, 37}};
  for (const auto& s : sizes) {
    const int w = s[0], h = s[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const size_t n = static_cast<size_t>(w) * h;
    const Bytes pic = Random(n * 4, w * h), yuv = Random(n * 3 / 2 + 64, w * h + 1);
    // Each entry builds its own output and returns it, so it can be run again at each level from
    // the same inputs. Bytes an operation doesn't write keep the buffer's initial value and
    // compare equal.
    const std::vector<std::pair<const char*, std::function<Bytes()>>> ops = {
        {"rgb32->block",
         [&] {
           Bytes o(n * 3 / 2 + 8);
           ConvertRgb32ToBlock420(pic.data(), w, h, o.data(), 1);
           return o;
         }},
        {"block->rgb32",
         [&] {
           Bytes o(n * 4);
           ConvertBlock420ToRgb32(yuv.data(), o.data(), w, h, 1);
           return o;
         }},
        {"rgb32->planes",
         [&] {
           // The stride and plane height are larger than the picture, and the buffer is filled
           // with 1, so a level that writes into the padding differently is caught. At 63x7 they
           // are 69 and 10, with chroma at offsets 690 and 1035 of 1380.
           const int stride = w + 6, plane = h + (h & 1) + 2;
           Bytes o(stride * plane * 2, 1);
           ConvertRgb32ToPlanar420Banded(pic.data(), w, h, stride, plane, o.data(), o.data() + stride * plane,
                                         o.data() + stride * plane * 3 / 2, 1);
           return o;
         }},
        {"rgb32->yv12",
         [&] {
           Bytes o(n * 3 / 2 + 8);
           ConvertRgb32ToPlanar420Simple(pic.data(), w, h, o.data(), 0);
           return o;
         }},
        {"rgb32->nv12",
         [&] {
           Bytes o(n * 3 / 2 + 8);
           ConvertRgb32ToNv12(pic.data(), w, h, o.data(), o.data() + n);
           return o;
         }},
        {"planes->rgb32",
         [&] {
           Bytes o(n * 4);
           ConvertPlanar420ToRgb32Banded(yuv.data(), yuv.data() + n, yuv.data() + n + n / 4, o.data(), w, h, w, h, 1);
           return o;
         }},
        {"yv12->rgb32",
         [&] {
           Bytes o(n * 4);
           ConvertPlanar420ToRgb32(yuv.data(), o.data(), w, h, 0);
           return o;
         }},
        {"yuy2->rgb32",
         [&] {
           Bytes o(n * 4);
           // YUY2 takes two bytes per pixel, so only h / 2 rows are read from yuv. At 130x34 all
           // rows would need 8840 bytes and yuv has 6694.
           ConvertYuy2ToRgb32(yuv.data(), o.data(), w, h / 2, 1);
           return o;
         }},
        {"nv12->rgb24",
         [&] {
           Bytes o(n * 3);
           ConvertNv12ToRgb24(yuv.data(), yuv.data() + n, o.data(), w, h);
           return o;
         }},
        {"exchange",
         [&] {
           Bytes o(n * 3 / 2 + 8);
           ConvertPlanar420Planes(yuv.data(), yuv.data() + n, yuv.data() + n + n / 4, o.data(), o.data() + n,
                                  o.data() + n + n / 4, w, h, w, h, 1);
           return o;
         }},
        {"nv12->planes",
         [&] {
           Bytes o(n * 3 / 2 + 64);
           ConvertNv12ToPlanar420(yuv.data(), o.data(), o.data() + n, o.data() + n + n / 4, w, h, w, h);
           return o;
         }},
        {"planes->nv12",
         [&] {
           Bytes o(n * 3 / 2 + 8);
           ConvertPlanar420ToNv12(yuv.data(), yuv.data() + n, yuv.data() + n + n / 4, o.data(), w, h, w, h);
           return o;
         }},
        {"rgb32->rgb24",
         [&] {
           Bytes o(n * 3);
           ConvertRgb32ToRgb24(pic.data(), w, h, o.data(), 1);
           return o;
         }},
        {"rgb24->rgb32",
         [&] {
           Bytes o(n * 4);
           ConvertRgb24ToRgb32(pic.data(), w, h, o.data(), 0);
           return o;
         }},
        {"halve",
         [&] {
           Bytes o(n);
           HalveRgb32(pic.data(), w, h, o.data());
           return o;
         }},
        {"enlarge",
         [&] {
           Bytes o(n * 4 * 4);
           // The odd target width 2 * w - 1 keeps the result just under the 16 * n bytes allocated
           // and leaves a row tail.
           EnlargeRgb32Bilinear(pic.data(), w, h, o.data(), 2 * w - 1, 2 * h);
           return o;
         }},
        {"resize",
         [&] {
           // Shrinks (through the row primitives' taps) and a mix of
           // enlarging and shrinking.
           Bytes o(n * 8 + 64);
           ResizeRgb32(pic.data(), w, h, o.data(), w * 2 / 3 + 1, h * 3 / 4 + 1);
           // The second result starts at n * 4, where the first must have ended: 2x2 resizes to
           // 2x2 and fills its 16 bytes exactly. The extra 64 bytes are needed for small pictures,
           // as 2x2 becomes 7x2 here and takes 56 bytes.
           ResizeRgb32(pic.data(), w, h, o.data() + n * 4, w + 5, h / 2 + 1);
           return o;
         }},
        {"table",
         [&] {
           Planar420ScaleTable* t = nullptr;
           Bytes o(n * 3 / 2);
           // If no table is built, the output stays zero at each level, so the case then compares
           // equal without testing the resize.
           if (BuildPlanar420ScaleTable(w, h, w * 3 / 4 + 1, h * 2 / 3 + 1, &t))
             ResizePlanar420WithTable(yuv.data(), o.data(), t);
           FreePlanar420ScaleTable(&t);
           return o;
         }},
        {"delta",
         [&] {
           Bytes o(n * 4);
           SubtractPicture(pic.data(), yuv.data(), o.data(), static_cast<int32_t>(n));
           // The sum is written over its own first input, so the in-place use of the add is
           // compared as well.
           AddPicture(o.data(), pic.data(), o.data(), static_cast<int32_t>(n));
           return o;
         }},
    };
    for (const auto& [name, fn] : ops) {
      // The scalar run is the reference for each operation. The check below is not fatal, so one
      // run reports each operation and level that differs.
      const Bytes want = AtLevel(pixelrows::kLevelScalar, fn);
      for (int32_t level : pixeltest::SimdLevels())
        EXPECT_EQ(AtLevel(level, fn), want) << name << " at level " << level;
    }
  }
}

}  // namespace
