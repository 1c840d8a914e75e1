// The SSE2 and AVX2 row primitives must give exactly the bytes of the scalar
// reference, for every width (row tails included) and for any input bytes
// (full-range YUV included), and so must the operations built on them.
#include <gtest/gtest.h>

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
  Bytes want(outBytes, 0x5A);
  fn(pixelrows::kScalarRows, want.data());
  for (int32_t level : pixeltest::SimdLevels()) {
    Bytes got(outBytes, 0x5A);
    fn(*pixelrows::RowsOfLevel(level), got.data());
    ASSERT_EQ(got, want) << what << " at level " << level;
  }
}

TEST(Simd, RowPrimitivesMatchScalar) {
  ASSERT_FALSE(pixeltest::SimdLevels().empty()) << "x86-64 always has SSE2";
  for (int w = 1; w <= 75; ++w) {
    SCOPED_TRACE(w);
    const Bytes a = Random(w * 4 + 64, w), b = Random(w * 4 + 64, w + 1000);
    const Bytes c = Random(w + 64, w + 2000), d = Random(w + 64, w + 3000);
    for (int codec : {0, 1}) {
      CompareRows("encode", 2 * w + w, [&](const RowOps& ops, uint8_t* o) {
        ops.encodeRowPair(a.data(), b.data(), w, o, o + w, o + 2 * w, o + 2 * w + w / 2, codec);
      });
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
    CompareRows("yuy2", 4 * w, [&](const RowOps& ops, uint8_t* o) { ops.decodeYuy2Row(a.data(), o, w); });
    for (int planar : {0, 1}) {
      if (w < 2) break;
      CompareRows("exchange", 3 * w, [&](const RowOps& ops, uint8_t* o) {
        ops.exchangeRowPair(a.data(), b.data(), c.data(), d.data(), w, o, o + w, o + 2 * w, o + 2 * w + w / 2, planar);
      });
    }
    CompareRows("rgb24", 3 * w, [&](const RowOps& ops, uint8_t* o) { ops.rgb32ToRgb24Row(a.data(), o, w); });
    CompareRows("rgb32", 4 * w, [&](const RowOps& ops, uint8_t* o) { ops.rgb24ToRgb32Row(a.data(), o, w); });
    CompareRows("halve", 4 * w, [&](const RowOps& ops, uint8_t* o) { ops.halveRow(a.data(), b.data(), o, w / 2); });
    for (auto [w0, w1] : {std::pair{0, 8}, {3, 5}, {8, 0}, {256, 0}, {100, 156}}) {
      CompareRows("blend", 2 * w, [&](const RowOps& ops, uint8_t* o) {
        ops.blendRows(a.data(), b.data(), w0, w1, reinterpret_cast<uint16_t*>(o), w);
      });
    }
    {
      std::vector<int32_t> left(w), frac(w);
      for (int x = 0; x < w; ++x) left[x] = 4 * (x * 7 % (w + 8)), frac[x] = (x * 53) & 255;
      std::vector<uint16_t> blended((w + 16) * 4 * 2);
      for (size_t i = 0; i < blended.size(); ++i) blended[i] = static_cast<uint16_t>((i * 2654435761u) % 65281);
      CompareRows("enlarge", 4 * w, [&](const RowOps& ops, uint8_t* o) {
        ops.enlargeRow(blended.data(), left.data(), frac.data(), 4, o, w);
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
           EnlargeRgb32Bilinear(pic.data(), w, h, o.data(), 2 * w - 1, 2 * h);
           return o;
         }},
        {"table",
         [&] {
           Planar420ScaleTable* t = nullptr;
           Bytes o(n * 3 / 2);
           if (BuildPlanar420ScaleTable(w, h, w * 3 / 4 + 1, h * 2 / 3 + 1, &t))
             ResizePlanar420WithTable(yuv.data(), o.data(), t);
           FreePlanar420ScaleTable(&t);
           return o;
         }},
        {"delta",
         [&] {
           Bytes o(n * 4);
           SubtractPicture(pic.data(), yuv.data(), o.data(), static_cast<int32_t>(n));
           AddPicture(o.data(), pic.data(), o.data(), static_cast<int32_t>(n));
           return o;
         }},
    };
    for (const auto& [name, fn] : ops) {
      const Bytes want = AtLevel(pixelrows::kLevelScalar, fn);
      for (int32_t level : pixeltest::SimdLevels())
        EXPECT_EQ(AtLevel(level, fn), want) << name << " at level " << level;
    }
  }
}

}  // namespace
