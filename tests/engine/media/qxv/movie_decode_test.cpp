// Frame decoding of written movies: every coding into every output format,
// the decode paths (reuse, forward, one step back, from the key frame,
// repeat chunks) agreeing with plain sequential decoding, the parallel
// Huffman workers, alpha flattening, trimming, and damaged payloads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/media/qxv/frame_decode.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/pixel/blit.h"
#include "engine/pixel/colour.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/test_support.h"

using namespace qxvtest;

namespace {

size_t FormatBytes(int format, int w, int h) {
  return format == 1 || format == 2 || format == 4 ? size_t(w) * h * 3 / 2 : size_t(w) * h * 4;
}

// Frame i of an open reader in its output format.
std::vector<uint8_t> FrameAt(CMovieFile& m, int i) {
  std::vector<uint8_t> out(size_t(m.OutputWidth()) * m.OutputHeight() * 4, 0xCD);
  m.SetVideoIndex(i);
  EXPECT_EQ(m.GetFrame(out.data()), 1) << "frame " << i;
  out.resize(FormatBytes(m.OutputFormat(), m.OutputWidth(), m.OutputHeight()));
  return out;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool colourOnly) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (colourOnly && i % 4 == 3) continue;
    double d = double(a[i]) - b[i];
    sum += d * d;
    ++n;
  }
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

double MeanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return a.empty() ? 0 : sum / a.size();
}

// The picture a lossless path must give back for a coding (format 0).
std::vector<uint8_t> Expected(int codec, int frame, int w, int h) {
  std::vector<uint8_t> p = MoviePicture(frame, w, h, codec == 8);
  if (codec == 0 || codec == 4) {
    std::vector<uint8_t> block(size_t(w) * h * 3 / 2);
    ConvertRgb32ToBlock420(p.data(), w, h, block.data(), 0);
    ConvertBlock420ToRgb32(block.data(), p.data(), w, h, 0);
  }
  return p;
}

// A 32-bit bottom-up picture in output format f, by the pixel library.
std::vector<uint8_t> Convert(const std::vector<uint8_t>& rgb, int f, int w, int h) {
  std::vector<uint8_t> out(FormatBytes(f, w, h));
  const size_t wh = size_t(w) * h;
  switch (f) {
    case 1: ConvertRgb32ToPlanar420(rgb.data(), w, h, out.data(), 1); break;
    case 2: Rgb32ToPlanar420(rgb.data(), w, h, out.data(), out.data() + wh, out.data() + wh + wh / 4, 1); break;
    case 3:
      for (int y = 0; y < h; ++y) memcpy(&out[size_t(y) * w * 4], &rgb[size_t(h - 1 - y) * w * 4], size_t(w) * 4);
      break;
    case 4: ConvertRgb32ToNv12(rgb.data(), w, h, out.data(), out.data() + wh); break;
    default: out = rgb;
  }
  return out;
}

}  // namespace

// Every coding, with PCM and with QX-ADPCM sound, into every output format:
// format 0 gives the pictures back (exactly for the lossless codings), the
// other formats agree with converting format 0, and stepping forwards,
// one step back, jumping and repeat chunks all give what plain sequential
// decoding gives.
class MovieDecodeCoding : public testing::TestWithParam<int> {};

TEST_P(MovieDecodeCoding, EveryFormatAndPath) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "single-threaded decoding; slow when instrumented";
#endif
  const int codec = GetParam();
  qxtest::ScratchDir dir("qxv-decode" + std::to_string(codec));
  const int w = 48, h = 32;
  {
    for (int adpcm = 0; adpcm < 2; ++adpcm) {
      SCOPED_TRACE(adpcm ? "QX-ADPCM" : "PCM");
      TestMovie tm;
      tm.codec = codec;
      tm.w = w;
      tm.h = h;
      tm.audioRate = 8000;
      tm.qxAdpcm = adpcm;
      tm.keys = {20};
      tm.repeats = {30, 31};
      std::string path = dir.File("m" + std::to_string(codec) + std::to_string(adpcm) + ".qxv");
      ASSERT_TRUE(WriteTestMovie(path, tm));

      std::vector<std::vector<uint8_t>> first;  // format 0, sequential
      for (int f = 0; f < 5; ++f) {
        SCOPED_TRACE("format " + std::to_string(f));
        CMovieFile m;
        ASSERT_EQ(m.OpenRead(0, -1, path.c_str(), f, 0), 0);
        ASSERT_EQ(m.GetChunkCount(m.VideoStream()), tm.frames);
        ASSERT_EQ(m.CodecType(), codec);
        ASSERT_EQ(m.AudioFormat()->wBitsPerSample, 16);
        ASSERT_EQ(m.AudioFormat()->nBlockAlign, 4);
        std::vector<std::vector<uint8_t>> seq;
        for (int i = 0; i < tm.frames; ++i) seq.push_back(FrameAt(m, i));
        EXPECT_EQ(seq[30], seq[29]);
        EXPECT_EQ(seq[31], seq[29]);
        if (f == 0) {
          first = seq;
          for (int i : {0, 12, 29, 43}) {
            std::vector<uint8_t> want = Expected(codec, i, w, h);
            if (IsDctCodec(codec)) {
              // The DCT codings at quality 90 on sharp edges of a tiny picture.
              EXPECT_GT(Psnr(seq[i], want, true), 20.0) << "frame " << i;
            } else {
              EXPECT_EQ(seq[i], want) << "frame " << i;
            }
          }
        } else {
          for (int i : {0, 12, 43}) {
            std::vector<uint8_t> want = Convert(first[i], f, w, h);
            if (f == 3) {
              EXPECT_EQ(seq[i], want) << "frame " << i;
            } else {
              EXPECT_LT(MeanAbsDiff(seq[i], want), 2.5) << "frame " << i;
            }
          }
        }
        // Random access on a fresh reader: forward steps, one step back, a
        // jump, a jump back, a repeat reached by a step back, the start.
        CMovieFile r;
        ASSERT_EQ(r.OpenRead(0, -1, path.c_str(), f, 0), 0);
        for (int i : {10, 11, 12, 11, 40, 40, 12, 32, 31, 30, 29, 0, 43, 99}) {
          int want = i < tm.frames ? i : tm.frames - 1;
          EXPECT_EQ(FrameAt(r, i), seq[want]) << "visiting " << i;
          EXPECT_EQ(r.LastDecodedIndex(), want);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllCodings, MovieDecodeCoding, testing::Range(0, 9));

// Large payloads decode on 0, 2, 4 and 8 workers alike, for the raw
// codings' segmented payloads and for DCT payloads packed by encoder workers.
TEST(MovieDecode, HuffmanWorkersAgree) {
  int32_t first;
  int64_t bytes;
  // 100 bytes on 4 workers: 24 bytes from segment 2 for the second, the
  // last takes 28 from segment 6.
  HuffmanSegmentSpan(100, 4, 1, &first, &bytes);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(bytes, 24);
  HuffmanSegmentSpan(100, 4, 3, &first, &bytes);
  EXPECT_EQ(first, 6);
  EXPECT_EQ(bytes, 28);
  HuffmanSegmentSpan(100, 2, 1, &first, &bytes);
  EXPECT_EQ(first, 4);
  EXPECT_EQ(bytes, 52);

  qxtest::ScratchDir dir("qxv-workers");
  for (int codec : {1, 5, 8, 6, 7}) {
    SCOPED_TRACE(codec);
    TestMovie tm;
    tm.codec = codec;
    tm.w = 160;
    tm.h = 96;
    tm.frames = 6;
    tm.synchronous = IsDctCodec(codec) ? 0 : 1;
    std::string path = dir.File("w.qxv");
    ASSERT_TRUE(WriteTestMovie(path, tm));
    std::vector<std::vector<uint8_t>> reference;
    for (int workers : {0, 2, 4, 8}) {
      CMovieFile m;
      m.SetDecodeWorkers(workers);
      ASSERT_EQ(m.OpenRead(path.c_str(), 0), 0);
      EXPECT_EQ(m.DecodeWorkers(), workers);
      for (int i = 0; i < tm.frames; ++i) {
        std::vector<uint8_t> f = FrameAt(m, i);
        if (workers == 0) {
          reference.push_back(f);
        } else {
          EXPECT_EQ(f, reference[size_t(i)]) << workers << " workers, frame " << i;
        }
      }
    }
  }
}

// "QXV8" keeps its alpha with background 0 and is blended over the
// background colour (and made opaque) with any other.
TEST(MovieDecode, AlphaKeptOrFlattened) {
  qxtest::ScratchDir dir("qxv-alpha");
  TestMovie tm;
  tm.codec = 8;
  tm.frames = 3;
  std::string path = dir.File("a.qxv");
  ASSERT_TRUE(WriteTestMovie(path, tm));
  std::vector<uint8_t> original = MoviePicture(2, tm.w, tm.h, true);
  CMovieFile keep;
  ASSERT_EQ(keep.OpenRead(0, -1, path.c_str(), 0, 0), 0);
  EXPECT_EQ(FrameAt(keep, 2), original);

  // White as a COLORREF, and a reddish one whose channels must not swap.
  for (uint32_t colour : {0x00FFFFFFu, 0x00204080u}) {
    CMovieFile flat;
    ASSERT_EQ(flat.OpenRead(0, -1, path.c_str(), 0, colour), 0);
    std::vector<uint8_t> got = FrameAt(flat, 2);
    const uint8_t bg[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};  // B, G, R
    for (size_t p = 0; p < got.size(); p += 4) {
      uint32_t a = original[p + 3];
      for (int c = 0; c < 3; ++c) ASSERT_EQ(got[p + c], (original[p + c] * a + bg[c] * (255 - a)) / 255) << p;
      ASSERT_EQ(got[p + 3], 0xFF);
    }
  }
}

// Trimming windows in every format; parts past the picture are black.
TEST(MovieDecode, Trimming) {
  qxtest::ScratchDir dir("qxv-trim");
  TestMovie tm;
  tm.codec = 5;
  tm.frames = 2;
  std::string path = dir.File("t.qxv");
  ASSERT_TRUE(WriteTestMovie(path, tm));
  const int w = tm.w, h = tm.h;
  for (int f = 0; f < 5; ++f) {
    SCOPED_TRACE(f);
    CMovieFile m;
    ASSERT_EQ(m.OpenRead(0, -1, path.c_str(), f, 0), 0);
    std::vector<uint8_t> full = FrameAt(m, 1);
    // 10 columns from 6 before the right edge: 4 black columns; rows 4..13.
    ASSERT_EQ(m.SetTrimming(1, w - 6, 4, w + 3, 13), 1);
    EXPECT_EQ(m.OutputWidth(), 10);
    EXPECT_EQ(m.OutputHeight(), 10);
    std::vector<uint8_t> win = FrameAt(m, 1);
    if (f == 0 || f == 3) {
      for (int y = 0; y < 10; ++y) {
        // Format 0 rows are bottom-up: window row y is picture row 13 - y from the top.
        int top = f == 0 ? 13 - y : 4 + y;
        int srcRow = f == 0 ? h - 1 - top : top;
        for (int x = 0; x < 10; ++x) {
          uint32_t got, want = 0xFF000000u;
          memcpy(&got, &win[(size_t(y) * 10 + x) * 4], 4);
          if (x < 6) memcpy(&want, &full[(size_t(srcRow) * w + w - 6 + x) * 4], 4);
          ASSERT_EQ(got, want) << x << "," << y;
        }
      }
    } else if (f == 1 || f == 2) {
      std::vector<uint8_t> want(win.size());
      memset(want.data(), 16, 100);
      memset(want.data() + 100, 128, 50);
      CropPlanar420(full.data(), w, h, want.data(), w - 6, 4, 10, 10);
      EXPECT_EQ(win, want);
    } else {
      // NV12: the luma rows 4..13 from column w - 6, black beyond the edge.
      for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
          uint8_t want = x < 6 ? full[size_t(4 + y) * w + w - 6 + x] : 16;
          ASSERT_EQ(win[size_t(y) * 10 + x], want);
        }
      }
    }
    EXPECT_EQ(m.SetTrimming(1, w, 0, w + 4, 4), 0);  // starts outside the picture
    EXPECT_EQ(m.SetTrimming(1, 4, 4, 3, 8), 0);      // empty
    EXPECT_EQ(m.SetTrimming(0, 0, 0, 0, 0), 1);
    EXPECT_EQ(FrameAt(m, 1), full);
  }
}

// A damaged payload fails its own frame (and the frames that build on it);
// the next key frame decodes again. Nothing is read or written out of bounds.
TEST(MovieDecode, DamagedPayloads) {
  qxtest::ScratchDir dir("qxv-damage");
  for (int codec : {0, 5, 6, 7, 8}) {
    SCOPED_TRACE(codec);
    TestMovie tm;
    tm.codec = codec;
    tm.frames = 12;
    tm.keys = {8};
    std::string path = dir.File("d.qxv");
    ASSERT_TRUE(WriteTestMovie(path, tm));
    std::vector<uint8_t> bytes = ReadFile(path);
    std::vector<ChunkRef> chunks = DataChunks(bytes);
    ASSERT_GE(chunks.size(), 12u);
    // Frame 3: a coder word that does not exist.
    uint32_t bad = 5;
    memcpy(&bytes[chunks[3].offset + 8], &bad, 4);
    // Frame 5: a length past the chunk.
    uint32_t huge = 0x1FFFFFFF;
    memcpy(&bytes[chunks[5].offset + 12], &huge, 4);
    std::string damaged = dir.File("damaged.qxv");
    WriteFile(damaged, bytes.data(), bytes.size());

    CMovieFile m;
    ASSERT_EQ(m.OpenRead(damaged.c_str(), 0), 0);
    std::vector<uint8_t> out(size_t(tm.w) * tm.h * 4);
    for (int i = 0; i < 12; ++i) {
      m.SetVideoIndex(i);
      int r = m.GetFrame(out.data());
      uint32_t word = 0;
      m.GetChunkLocation(0, i, nullptr, &word);
      bool key = !(word & 0x80000000u);
      if (i < 3 || i >= 8) {
        EXPECT_EQ(r, 1) << i;
      } else if (i == 3 || i == 5 || !key) {
        EXPECT_EQ(r, 0) << i;
      }
    }
  }
}
