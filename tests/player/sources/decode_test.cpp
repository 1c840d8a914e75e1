// The frame decoder front-end and the library reader's decoding: every
// coding decodes through an item exactly as the movie engine decodes it,
// in order and in any jump, on any number of Huffman workers; run deltas,
// the raw codings' byte 3, QXV8 alpha and the colour adjustment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/media/qxv/frame_decode.h"
#include "engine/media/qxv/movie_file.h"
#include "player/sources/playback/media_hub.h"
#include "player/sources/playback/picture_colours.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/player/sources/reader_support.h"
#include "tests/support/test_support.h"

using namespace qx::player;
using playertest::OpenReader;
using playertest::ReaderPictures;

// CompareOrder is given the frame numbers to fetch, and its result must equal the length of that
// list, so 24 and 13 mean that no requested frame was left out. A fresh movie is written for each
// coding.
TEST(LibReaderDecode, AllNineCodingsDecodeAsTheEngineDoes) {
  qxtest::ScratchDir dir("player_decode_nine");
  for (int codec = 0; codec < kQxvCodecTypes; ++codec) {
    SCOPED_TRACE(codec);
    qxvtest::TestMovie m;
    m.codec = codec;
    m.w = 64;
    m.h = 48;
    m.frames = 24;
    m.keys = {10};
    // Two repeats in a row before the key frame at 10 and a single one after it: frame 6 has to
    // show frame 4's picture, since 5 holds none either.
    m.repeats = {5, 6, 17};
    const std::string path = dir.File("c" + std::to_string(codec) + ".qxv");
    ASSERT_TRUE(qxvtest::WriteTestMovie(path, m));
    // In order (repeats decode nothing), then jumps back and far ahead.
    EXPECT_EQ(playertest::CompareOrder(path, playertest::Sequence(24)), 24);
    // The list starts past the key at 10, goes back before it, steps back by one inside a run of
    // deltas (15, 14), asks for the same frame twice (7, 7), lands on a repeat (6) and crosses the
    // key in order (9, 10).
    EXPECT_EQ(playertest::CompareOrder(path, {23, 3, 15, 14, 7, 7, 0, 22, 18, 6, 9, 10, 12}), 13);
  }
}

// Both codings get the same movie settings, and their decoded pictures must match byte for byte.
// The pictures are copied out, as the next At call reuses p.picture.
TEST(LibReaderDecode, RgbCodingsAgreeAndFillByteThree) {
  qxtest::ScratchDir dir("player_decode_rgb");
  std::vector<std::vector<uint8_t>> pictures[2];
  int k = 0;
  for (int codec : {kQxvRgb24, kQxvRgb24Pred}) {
    qxvtest::TestMovie m;
    m.codec = codec;
    m.w = 40;
    m.h = 30;
    m.frames = 8;
    m.keys = {4};
    const std::string path = dir.File("rgb" + std::to_string(codec) + ".qxv");
    ASSERT_TRUE(qxvtest::WriteTestMovie(path, m));
    OpenReader r(path);
    ASSERT_EQ(r.result, 0);
    ReaderPictures p{&r.reader, {}};
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(p.At(i), 1);
      pictures[k].push_back(p.picture);
    }
    ++k;
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(pictures[0][size_t(i)] == pictures[1][size_t(i)]) << i;
    // Scanning the second coding's pictures is enough, because the comparison above ties the first
    // coding's bytes to them.
    for (size_t at = 3; at < pictures[1][size_t(i)].size(); at += 4) ASSERT_EQ(pictures[1][size_t(i)][at], 0xFF);
  }
}

// The pictures decoded with 0 workers are the reference for the runs with 2, 4 and 8.
TEST(LibReaderDecode, HuffmanWorkerCountsAgree) {
  qxtest::ScratchDir dir("player_decode_workers");
  for (int codec : {kQxvBlock420Pred, kQxvDct2, kQxvRgba}) {
    SCOPED_TRACE(codec);
    qxvtest::TestMovie m;
    m.codec = codec;
    m.w = 320;
    m.h = 240;
    m.frames = 6;
    m.synchronous = 0;  // the encoder workers code DCT frames in segments too
    const std::string path = dir.File("w" + std::to_string(codec) + ".qxv");
    ASSERT_TRUE(qxvtest::WriteTestMovie(path, m));
    std::vector<std::vector<uint8_t>> first;
    // 0 has to stay first in this list: its pass fills `first`, which the later passes index by
    // frame.
    for (int workers : {0, 2, 4, 8}) {
      OpenReader r(path);
      ASSERT_EQ(r.result, 0);
      ASSERT_EQ(r.reader.hub.StartHuffmanWorkers(workers, true), workers);
      // The key frame is coded in eight segments.
      int64_t offset;
      uint32_t size;
      ASSERT_EQ(r.reader.GetChunkLocation(0, 0, &offset, &size), 1);
      // The chunk's first four bytes hold the segment count. Without this check a frame coded in
      // one piece would let the test pass with nothing to share among the workers.
      int32_t coder = 0;
      ASSERT_EQ(r.reader.ReadAt(offset, 4, &coder, 0), 1);
      EXPECT_EQ(coder, 8);
      ReaderPictures p{&r.reader, {}};
      for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(p.At(i), 1);
        if (workers == 0) {
          first.push_back(p.picture);
        } else {
          EXPECT_TRUE(p.picture == first[size_t(i)]) << workers << " workers, frame " << i;
        }
      }
    }
  }
}

TEST(LibReaderDecode, Qxv8KeepsKeyAlphaAndFlattensDeltas) {
  qxtest::ScratchDir dir("player_decode_alpha");
  const std::string path = dir.File("alpha.qxv");
  const int w = 16, h = 8;
  CMovieFile writer;
  ASSERT_EQ(writer.Writer().CreateQxv(path.c_str(), w, h, kQxvRgba, 90, 0, 2, 16, 0, 0, 1, 30), 1);
  std::vector<uint8_t> key(size_t(w) * h * 4), delta(size_t(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    // 16 x 8 gives 128 pixels, so the alpha i * 2 ends at 254 and each pixel has its own value
    // without wrapping.
    const uint8_t k[4] = {200, 100, 50, uint8_t(i * 2)};
    // Transparent, half and opaque pixels in the delta frame.
    const uint8_t d[4] = {200, 100, 50, uint8_t(i % 3 == 0 ? 0 : i % 3 == 1 ? 128 : 255)};
    memcpy(&key[size_t(i) * 4], k, 4);
    memcpy(&delta[size_t(i) * 4], d, 4);
  }
  writer.Writer().WriteVideoFrame(key.data(), 1);
  writer.Writer().WriteVideoFrame(delta.data(), 0);
  ASSERT_EQ(writer.Close(), 1);
  OpenReader r(path);
  ASSERT_EQ(r.result, 0);
  ReaderPictures p{&r.reader, {}};
  // The first picture pixel is stored pixel 7 * 16 = 112, whose alpha is 224.
  ASSERT_EQ(p.At(0), 1);
  // Key frames keep their alpha (rows come top-down: the last stored row first).
  EXPECT_EQ(p.picture[3], uint8_t(((h - 1) * w) * 2));
  ASSERT_EQ(p.At(1), 1);
  for (int i = 0; i < w * h; ++i) {
    // Turns a top-down picture index into the stored one. For i = 0 that is 112, and 112 % 3 = 1
    // means alpha 128, so the colours become 100, 50 and 25 (the division truncates) and byte 3
    // becomes 255.
    const int stored = (h - 1 - i / w) * w + i % w;
    const uint8_t* px = &p.picture[size_t(i) * 4];
    const int a = stored % 3 == 0 ? 0 : stored % 3 == 1 ? 128 : 255;
    EXPECT_EQ(px[0], 200 * a / 255) << i;
    EXPECT_EQ(px[1], 100 * a / 255) << i;
    EXPECT_EQ(px[2], 50 * a / 255) << i;
    EXPECT_EQ(px[3], 255) << i;
  }
}

// A delta word is added to the reference byte by byte with no carry: 0x01 + 0xFF gives 0x00 and
// leaves the next byte alone. A word with top byte 0x77 is an escape: its low bits count the words
// to which the following word is added. A difference that itself starts with 0x77 therefore has to
// be written as a run of one.
TEST(MediaHub, ApplyRunDeltaTable) {
  auto words = [](std::vector<uint32_t> v) {
    std::vector<uint8_t> b(v.size() * 4);
    memcpy(b.data(), v.data(), b.size());
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> delta;
    std::vector<uint32_t> want;  // empty: refused
  } cases[] = {
      {"literals", {0x01010101, 0x00000000, 0x000000FF, 0x10000000}, {0x02020202, 0x01010101, 0x01010100, 0x11010101}},
      {"escape run", {0x77000003, 0x00010001, 0x00000002}, {0x01020102, 0x01020102, 0x01020102, 0x01010103}},
      {"skip run", {0x77000004, 0x00000000}, {0x01010101, 0x01010101, 0x01010101, 0x01010101}},
      {"literal 0x77 word",
       {0x77000001, 0x77000000, 0x77000002, 0x00000001, 0x0},
       {0x78010101, 0x01010102, 0x01010102, 0x01010101}},
      {"run past the end", {0x77000005, 0x00000001}, {}},
      {"short", {0x00000001, 0x00000001}, {}},
      {"escape without value", {0x00000001, 0x00000001, 0x00000001, 0x77000001}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference starts at ones, not zeros, so that adding a word can be told from storing it.
    // Its four words must be covered exactly: a run of five or a delta that ends early is refused.
    std::vector<uint8_t> ref = words({0x01010101, 0x01010101, 0x01010101, 0x01010101});
    const std::vector<uint8_t> delta = words(c.delta);
    const bool ok = ApplyRunDelta(delta.data(), int64_t(delta.size()), ref.data(), int64_t(ref.size()));
    // After a refusal only the return value is checked, not what the reference then holds.
    EXPECT_EQ(ok, !c.want.empty());
    if (ok) {
      EXPECT_EQ(ref, words(c.want));
    }
  }
}

// The fourth byte of each pixel must come through unchanged in every case.
TEST(MediaHub, ColourAdjustmentAtTheExtremes) {
  // A setting of 0 also switches its step off here, so each line below with one nonzero value
  // tests that step alone.
  auto adjust = [](std::vector<uint8_t> px, int b, int c, int s, int t) {
    AdjustPictureColours(px.data(), int32_t(px.size() / 4), 1, b != 0, b, c != 0, c, s != 0, s, t != 0, t);
    return px;
  };
  using V = std::vector<uint8_t>;
  EXPECT_EQ(adjust({255, 255, 255, 7}, 100, 0, 0, 0), (V{255, 255, 255, 7}));
  EXPECT_EQ(adjust({0, 10, 127, 0}, -100, 0, 0, 0), (V{0, 0, 0, 0}));
  EXPECT_EQ(adjust({0, 100, 255, 1, 17, 128, 250, 2}, 0, -100, 0, 0), (V{128, 128, 128, 1, 128, 128, 128, 2}));
  // The results fit a distance from 128 that is doubled and then clamped: 127 becomes 126, while 0
  // and 255 stay at the ends.
  EXPECT_EQ(adjust({0, 127, 255, 3}, 0, 100, 0, 0), (V{0, 126, 255, 3}));
  EXPECT_EQ(adjust({10, 20, 60, 4}, 0, 0, -100, 0), (V{30, 30, 30, 4}));
  EXPECT_EQ(adjust({0, 0, 255, 5}, 0, 0, 100, 0), (V{0, 0, 255, 5}));
  EXPECT_EQ(adjust({200, 100, 200, 6}, 0, 0, 0, 100), (V{119, 100, 239, 6}));
  EXPECT_EQ(adjust({255, 100, 255, 6}, 0, 0, 0, -100), (V{255, 100, 203, 6}));
  // Everything at once, on every value: each step stays in range.
  std::vector<uint8_t> all;
  // 256 pixels, one for each v; v * 7 wraps in its byte, so v = 37 gives 3.
  for (int v = 0; v < 256; ++v) all.insert(all.end(), {uint8_t(v), uint8_t(255 - v), uint8_t(v * 7), uint8_t(v)});
  for (int sign : {-1, 1}) {
    std::vector<uint8_t> out = adjust(all, 100 * sign, 100 * sign, 100 * sign, 100 * sign);
    for (size_t i = 3; i < out.size(); i += 4) EXPECT_EQ(out[i], all[i]);
  }
  // Switched off, a step changes nothing whatever its value.
  std::vector<uint8_t> off = all;
  // Called directly because the lambda would turn these nonzero values into set flags.
  AdjustPictureColours(off.data(), 256, 1, 0, 100, 0, -100, 0, 100, 0, 100);
  EXPECT_EQ(off, all);
}

// The position is rounded down to even numbers, as one chroma sample covers 2 x 2 pixels: (3, 1)
// becomes (2, 0), and the chroma starts at column 1, row 0 of its planes.
TEST(MediaHub, PlanarPictureOnACanvas) {
  // A 4 x 2 picture at (3, 1) on an 8 x 4 canvas lands at (2, 0).
  std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 50, 51, 60, 61};
  // 32 luma bytes and two chroma planes of 8. The 0xEE filling shows any byte left unwritten,
  // since everything around the picture must become 16 in luma and 128 in chroma.
  std::vector<uint8_t> canvas(8 * 4 + 2 * 4 * 2, 0xEE);
  PlacePlanar420OnCanvas(src.data(), 4, 2, 3, 1, canvas.data(), 8, 4);
  std::vector<uint8_t> want = {16,  16, 1,  2,   3,   4,   16,  16,  16,  16, 5,  6,   7,   8,   16,  16,
                               16,  16, 16, 16,  16,  16,  16,  16,  16,  16, 16, 16,  16,  16,  16,  16,
                               128, 50, 51, 128, 128, 128, 128, 128, 128, 60, 61, 128, 128, 128, 128, 128};
  EXPECT_EQ(canvas, want);
  // Past the right and bottom edges the picture is cut off.
  PlacePlanar420OnCanvas(src.data(), 4, 2, 6, 3, canvas.data(), 8, 4);
  // (6, 3) is rounded to (6, 2), so the picture's columns 0 and 1 land in canvas columns 6 and 7,
  // and its columns 2 and 3 are dropped instead of running into the next row.
  EXPECT_EQ(canvas[2 * 8 + 6], 1);
  EXPECT_EQ(canvas[2 * 8 + 7], 2);
  EXPECT_EQ(canvas[3 * 8 + 7], 6);
}
