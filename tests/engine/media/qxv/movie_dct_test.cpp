// DCT movies: payload packing rules per coding and mode (the store limits at
// their exact boundaries), key frames the encoder substitutes, and pictures
// that decode close to their input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_file.h"
#include "engine/pixel/dct/dct_codec.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/test_support.h"

using namespace qxvtest;

namespace {

// Smooth moving content; frame 5 is a scene cut.
std::vector<uint8_t> DctPicture(int frame, int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p[(size_t(y) * w + x) * 4];
      int fx = frame == 5 ? 127 - x : x + 2 * frame;
      px[0] = uint8_t(fx * 2);
      px[1] = uint8_t(frame == 5 ? 255 - y * 3 : y * 3 + frame);
      px[2] = uint8_t(128 + ((x / 8 + y / 8) % 2) * 40);
      px[3] = 0;
    }
  }
  return p;
}

double DctPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

}  // namespace

TEST(MovieDct, CodingsAndModes) {
  qxtest::ScratchDir dir("qxv-dct");
  const int w = 64, h = 48;
  for (int codec : {2, 3, 6, 7}) {
    for (int sync : {1, 0}) {
      SCOPED_TRACE(codec * 10 + sync);
      std::string path = dir.File("dct.qxv");
      CMovieFile movie;
      ASSERT_EQ(movie.Writer().CreateQxv(path.c_str(), w, h, codec, 85, 0, 0, 0, 0, 0, sync, 25.0), 1);
      std::vector<int> keys;
      for (int i = 0; i < 10; ++i) {
        auto pic = DctPicture(i, w, h);
        keys.push_back(movie.Writer().WriteVideoFrame(i == 7 ? nullptr : pic.data(), i == 0));
      }
      ASSERT_EQ(movie.Close(), 1);
      movie.Writer().FreeEncoder(sync);

      std::vector<uint8_t> d = ReadFile(path);
      std::vector<ChunkRef> chunks = DataChunks(d);
      ASSERT_EQ(chunks.size(), 10u);
      CDctCodec decoder;
      ASSERT_EQ(decoder.InitDecoder(w, h, 2), 1);
      std::vector<uint8_t> out(size_t(CDctCodec::PadSize(w)) * CDctCodec::PadSize(h) * 4);
      for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const ChunkRef& c = chunks[i];
        if (i == 7) {
          EXPECT_EQ(c.size, 0u);
          EXPECT_EQ(c.id, "00dc");
          continue;
        }
        bool key = c.id == "00db";
        if (keys[i]) {
          EXPECT_TRUE(key);
        }
        Unpacked u = UnpackPayload(d.data() + c.offset + 8, c.size, true);
        ASSERT_TRUE(u.ok);
        EXPECT_EQ((u.flags & kPayloadKey) != 0, key);
        EXPECT_EQ(u.flags & (kPayloadHuffman | kPayloadBlockLayout), 0u);
        size_t n = u.data.size();
        if (codec == 2 || codec == 3) {
          EXPECT_EQ(u.coder, 0);  // first generation: always stored
        } else if (sync) {
          EXPECT_NE(u.coder, 8);
          if (u.coder == 1) {
            EXPECT_GT(n, 256u);
          }
        } else {
          EXPECT_NE(u.coder, 1);
          if (u.coder == 8) {
            EXPECT_GT(n, codec == 6 ? 256u : 2048u);
          }
        }
        u.data.resize(n + 8);
        ASSERT_GT(decoder.DecodeFrame(u.data.data(), int32_t(n), out.data(), key ? 1 : 0, 0), 0);
        std::vector<uint8_t> picture(out.begin(), out.begin() + size_t(w) * h * 4);
        EXPECT_GT(DctPsnr(picture, DctPicture(i, w, h)), 28.0);
      }
      // The scene cut becomes a key frame in the motion-compensated codings.
      if (codec == 3 || codec == 7) {
        EXPECT_EQ(chunks[5].id, "00db");
        EXPECT_EQ(keys[5], 1);
      }
      decoder.ReleaseDecoder();
    }
  }
}

// Sizes that are not multiples of 16 pad the codec's planes; the worker
// mode's frame buffers also hold the coefficients of the padded planes.
TEST(MovieDct, PaddedSizesInWorkerMode) {
  qxtest::ScratchDir dir("qxv-dct40");
  for (int codec : {6, 7}) {
    std::string path = dir.File("pad.qxv");
    CMovieFile movie;
    ASSERT_EQ(movie.Writer().CreateQxv(path.c_str(), 40, 40, codec, 70, 0, 0, 0, 0, 0, 0, 25.0), 1);
    for (int i = 0; i < 6; ++i) {
      auto pic = DctPicture(i, 40, 40);
      movie.Writer().WriteVideoFrame(pic.data(), i == 0);
    }
    ASSERT_EQ(movie.Close(), 1);
    if (HaveFfmpeg()) {
      EXPECT_EQ(ProbePackets(path, "v").size(), 6u);
      std::vector<std::string> streams = ProbeStreams(path);
      ASSERT_EQ(streams.size(), 1u);
      EXPECT_EQ(streams[0], codec == 6 ? "video QXV6" : "video QXV7");
    }
  }
}

namespace {

// Grey with faint vertical stripes in the first n 8x8 blocks (raster
// order): each striped block adds a few bits to a key frame, and the repeated
// codes pack well, so a search over n reaches every frame length.
std::vector<uint8_t> Stripes(int w, int h, int n) {
  std::vector<uint8_t> p(size_t(w) * h * 4, 128);
  const int perRow = w / 8;
  for (int b = 0; b < n; ++b) {
    const int bx = (b % perRow) * 8, by = (b / perRow) * 8;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        uint8_t* px = &p[(size_t(by + y) * w + bx + x) * 4];
        px[0] = px[1] = px[2] = uint8_t(x < 4 ? 129 : 127);
      }
    }
  }
  return p;
}

// A picture as a key frame of the probe's coding, written synchronously:
// the DCT frame (unpacked) and whether the one-stream packer shrank it.
struct KeyFrame {
  std::vector<uint8_t> frame;
  bool packed = false;
};
KeyFrame EncodeKey(CMovieFile& probe, const std::vector<uint8_t>& picture) {
  std::vector<uint8_t> out(size_t(probe.Writer().EncoderPayloadBytes()));
  int32_t size = probe.Writer().EncodeKeyFrame(picture.data(), out.data());
  Unpacked u = UnpackPayload(out.data(), size_t(size > 0 ? size : 0), true);
  EXPECT_TRUE(u.ok);
  return {u.data, u.coder == 1};
}

// The striped picture whose key frame is exactly `bytes` long (empty when
// the search finds none).
std::vector<uint8_t> PictureOfKeySize(CMovieFile& probe, int w, int h, size_t bytes) {
  // The first n whose frame is longer, then its neighbours.
  int lo = 0, hi = (w / 8) * (h / 8);
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (EncodeKey(probe, Stripes(w, h, mid)).frame.size() > bytes)
      hi = mid;
    else
      lo = mid + 1;
  }
  for (int n = std::max(0, lo - 8); n <= lo + 8; ++n) {
    std::vector<uint8_t> p = Stripes(w, h, n);
    if (EncodeKey(probe, p).frame.size() == bytes) return p;
  }
  return {};
}

}  // namespace

// DCT frames of exactly 256 and 257 bytes, and of 2048 and 2049 bytes, on
// both sides of each coding's store limit: "QXV6" stores up to 256 bytes and
// "QXV7" up to 2048 bytes on encoder workers (eight segments above), while
// the caller's thread stores up to 256 bytes in both and packs longer frames
// in one stream. Every frame above its limit here packs smaller, so a stored
// one was stored by the limit, not for want of a gain.
TEST(MovieDct, StoreLimits) {
  qxtest::ScratchDir dir("qxv-dct-limits");
  struct Case {
    int codec, sync, w, h;
    size_t limit;   // frames of limit and limit + 1 bytes
    int coders[2];  // expected coder of each
  } cases[] = {
      {6, 0, 2048, 16, 256, {0, 8}}, {6, 1, 2048, 16, 256, {0, 1}}, {7, 0, 2048, 144, 2048, {0, 8}},
      {7, 0, 2048, 16, 256, {0, 0}}, {7, 1, 2048, 16, 256, {0, 1}}, {7, 1, 2048, 144, 2048, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("codec " + std::to_string(c.codec) + (c.sync ? " sync " : " workers ") + std::to_string(c.limit));
    CMovieFile probe;
    ASSERT_EQ(probe.Writer().InitEncoder(c.w, c.h, c.codec, 85, 0, 1), 1);
    std::vector<uint8_t> pictures[2];
    KeyFrame expect[2];
    for (int side = 0; side < 2; ++side) {
      pictures[side] = PictureOfKeySize(probe, c.w, c.h, c.limit + size_t(side));
      ASSERT_FALSE(pictures[side].empty()) << "no picture of " << c.limit + size_t(side) << " bytes";
      expect[side] = EncodeKey(probe, pictures[side]);
    }
    ASSERT_TRUE(expect[1].packed);
    probe.Writer().FreeEncoder(1);

    std::string path = dir.File("limit.qxv");
    CMovieFile movie;
    ASSERT_EQ(movie.Writer().CreateQxv(path.c_str(), c.w, c.h, c.codec, 85, 0, 0, 0, 0, 0, c.sync, 25.0), 1);
    for (const auto& p : pictures) movie.Writer().WriteVideoFrame(p.data(), 1);
    ASSERT_EQ(movie.Close(), 1);
    movie.Writer().FreeEncoder(c.sync);

    std::vector<uint8_t> d = ReadFile(path);
    std::vector<ChunkRef> chunks = DataChunks(d);
    ASSERT_EQ(chunks.size(), 2u);
    for (int side = 0; side < 2; ++side) {
      SCOPED_TRACE(c.limit + size_t(side));
      EXPECT_EQ(chunks[side].id, "00db");
      Unpacked u = UnpackPayload(d.data() + chunks[side].offset + 8, chunks[side].size, true);
      ASSERT_TRUE(u.ok);
      EXPECT_EQ(u.coder, c.coders[side]);
      EXPECT_EQ(u.flags, kPayloadKey);  // no Huffman bit on DCT payloads
      EXPECT_TRUE(u.data == expect[side].frame);
      if (u.coder == 0) {
        EXPECT_EQ(chunks[side].size, c.limit + size_t(side) + 8);
      } else {
        EXPECT_LT(chunks[side].size, c.limit + size_t(side));
      }
    }
  }
}
