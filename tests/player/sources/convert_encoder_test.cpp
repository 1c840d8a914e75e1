// QxvFrameEncoder: its payloads decode through CMediaHub for every coding,
// and the engine's choices (stored noise, run words, intra and DCT+ keys)
// reach the out record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/media/qxv/qxv_format.h"
#include "player/sources/convert/frame_encoder.h"
#include "player/sources/playback/media_hub.h"
#include "tests/engine/media/qxv/qxv_test_util.h"

namespace qx::player {
namespace {

// Maps a coding type to the number QxvFourCC takes. The two orders differ: 0 and 1 are swapped,
// and so are 4 and 5.
constexpr int32_t kDigitOfType[] = {1, 0, 2, 3, 5, 4, 6, 7};

// Bottom-up 32-bit pictures (MoviePicture) as the hub's top-down output.
std::vector<uint8_t> TopDown(const std::vector<uint8_t>& bottomUp, int w, int h) {
  std::vector<uint8_t> out(bottomUp.size());
  // Row y of the output is row h - 1 - y of the input; each row is copied whole, 4 bytes a pixel.
  for (int y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * w * 4], &bottomUp[size_t(h - 1 - y) * w * 4], size_t(w) * 4);
  return out;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    // Only the three colour bytes count; the fourth byte of a pixel is skipped.
    for (int c = 0; c < 3; ++c, ++n) {
      const double d = double(a[i + c]) - b[i + c];
      se += d * d;
    }
  }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / se);
}

// A smooth moving picture (bottom-up, 32-bit) that 4:2:0 and DCT codings keep well.
std::vector<uint8_t> SmoothPicture(int f, int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(size_t(y) * w + x) * 4];
      // At 64 x 48 and frames 0 to 3 none of these values passes 255 (the largest is (63 + 47) * 2
      // = 220). A larger picture would wrap and get hard edges, which the lossy codings keep less
      // well.
      q[0] = static_cast<uint8_t>(x * 3 + f * 2);
      q[1] = static_cast<uint8_t>(y * 4 + f);
      q[2] = static_cast<uint8_t>((x + y) * 2);
      q[3] = 0xFF;
    }
  return p;
}

struct Record {
  int32_t key = 0;
  std::vector<uint8_t> payload;
};

Record Encode(QxvFrameEncoder& e, const std::vector<uint8_t>& picture, int32_t key) {
  // The encoder writes a header and then the payload into one buffer, which OutRecordBytes sizes;
  // only h.length bytes behind the header belong to the frame.
  std::vector<uint8_t> out(static_cast<size_t>(e.OutRecordBytes()));
  const int32_t wrote = e.EncodeFrame(picture.data(), key, out.data());
  EncodedFrameHeader h;
  std::memcpy(&h, out.data(), sizeof h);
  // EncodeFrame returns the key flag it also puts into the header. It can differ from the key
  // asked for.
  EXPECT_EQ(wrote, h.key);
  Record r;
  r.key = h.key;
  r.payload.assign(out.begin() + sizeof h, out.begin() + sizeof h + h.length);
  return r;
}

TEST(FrameEncoder, EveryCodingDecodesThroughTheHub) {
  const int w = 64, h = 48;
  for (int32_t type = 0; type < 8; ++type) {
    SCOPED_TRACE(type);
    QxvFrameEncoder e;
    // With 0 as the output height the picture keeps its own size, so the decoder can be given the
    // same w and h.
    ASSERT_EQ(e.Init(w, h, type, 90, 0, 0), 1);
    CMediaHub hub;
    const uint32_t fourcc = QxvFourCC(kDigitOfType[type]);
    const bool dct = IsDctCodec(type);
    if (dct) {
      ASSERT_EQ(hub.InitDctDecoder(w, h), 1);
    }
    // At least one byte is allocated, also for a coding that reports no reference.
    std::vector<uint8_t> reference(
        static_cast<size_t>(std::max<int64_t>(CMediaHub::RawReferenceBytes(fourcc, w, h), 1)));
    std::vector<uint8_t> decoded(size_t(w) * h * 4);
    for (int f = 0; f < 4; ++f) {
      const auto picture = SmoothPicture(f, w, h);
      // Only frame 0 is asked to be a key. The later ones build on the frames before, so the
      // encoder, the hub and the reference have to live through the whole loop, and the hub gets
      // the key flag the encoder reported.
      const Record r = Encode(e, picture, f == 0);
      const int32_t ok =
          dct ? hub.DecodeDctFrame(r.key, r.payload.data(), int64_t(r.payload.size()), decoded.data(), fourcc)
              : hub.DecodeRawFrame(fourcc, r.key, r.payload.data(), int64_t(r.payload.size()), reference.data(),
                                   decoded.data(), w, h, 1);
      ASSERT_EQ(ok, 1) << "frame " << f;
      const auto expected = TopDown(picture, w, h);
      // The two 24-bit RGB codings have to return the exact colours, compared without the fourth
      // byte; the others lose detail and are held to 30 dB.
      if (type == kQxvRgb24 || type == kQxvRgb24Pred) {
        for (size_t i = 0; i < decoded.size(); i += 4)
          ASSERT_EQ(std::memcmp(&decoded[i], &expected[i], 3), 0) << "frame " << f << " byte " << i;
      } else {
        EXPECT_GT(Psnr(decoded, expected), 30.0) << "frame " << f;
      }
    }
  }
}

TEST(FrameEncoder, OutputSizeFollowsTheHeight) {
  QxvFrameEncoder e;
  ASSERT_EQ(e.Init(1280, 720, kQxvDctPlus2, 80, 360, 0), 1);
  EXPECT_EQ(e.Width(), 640);
  EXPECT_EQ(e.Height(), 360);
  // An odd width is cut to an even one.
  ASSERT_EQ(e.Init(101, 50, kQxvRgb24, 80, 25, 0), 1);
  EXPECT_EQ(e.Width(), 50);
  // The resized picture is coded at the output size.
  const auto big = qxvtest::MoviePicture(3, 1280, 720);
  ASSERT_EQ(e.Init(1280, 720, kQxvRgb24, 80, 360, 0), 1);
  const Record r = Encode(e, big, 1);
  CMediaHub hub;
  std::vector<uint8_t> reference(static_cast<size_t>(CMediaHub::RawReferenceBytes(QxvFourCC(0), 640, 360)));
  std::vector<uint8_t> decoded(size_t(640) * 360 * 4);
  EXPECT_EQ(hub.DecodeRawFrame(QxvFourCC(0), 1, r.payload.data(), int64_t(r.payload.size()), reference.data(),
                               decoded.data(), 640, 360, 1),
            1);
}

TEST(FrameEncoder, NoiseIsStoredWithItsPredictedBytes) {
  const int w = 64, h = 2;
  std::vector<uint8_t> noise(size_t(w) * h * 4);
  // A fixed seed gives the same noise on every run.
  std::mt19937 rng(7);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  QxvFrameEncoder e;
  ASSERT_EQ(e.Init(w, h, kQxvRgb24Pred, 90, 0, 0), 1);
  const Record r = Encode(e, noise, 1);
  // The data begins at byte 8; the first 4 bytes name the coder, which is 0 for stored bytes.
  ASSERT_GE(r.payload.size(), 8u);
  int32_t coder;
  std::memcpy(&coder, r.payload.data(), 4);
  EXPECT_EQ(coder, 0);
  // The stored bytes are the left-predicted 24-bit pixels (rows bottom-up as given).
  std::vector<uint8_t> rgb, predicted(size_t(w) * h * 3);
  for (size_t i = 0; i < noise.size(); i += 4) rgb.insert(rgb.end(), &noise[i], &noise[i] + 3);
  predicted[0] = rgb[0], predicted[1] = rgb[1], predicted[2] = rgb[2];
  // Each byte is the difference to the same colour of the pixel before, modulo 256. The prediction
  // runs on across the row end: byte 192, the first of the second row, is taken against byte 189.
  for (size_t i = 3; i < rgb.size(); ++i) predicted[i] = static_cast<uint8_t>(rgb[i] - rgb[i - 3]);
  // The payload may be longer than the predicted bytes, so only their range is compared.
  ASSERT_GE(r.payload.size(), 8 + predicted.size());
  EXPECT_EQ(std::memcmp(r.payload.data() + 8, predicted.data(), predicted.size()), 0);
}

TEST(FrameEncoder, EqualPicturesGiveATinyDelta) {
  const int w = 64, h = 48;
  QxvFrameEncoder e;
  ASSERT_EQ(e.Init(w, h, kQxvBlock420, 90, 0, 0), 1);
  const auto picture = qxvtest::MoviePicture(5, w, h);
  const Record key = Encode(e, picture, 1);
  const Record delta = Encode(e, picture, 0);
  EXPECT_EQ(key.key, 1);
  EXPECT_EQ(delta.key, 0);
  // As 24-bit pixels this picture would take 64 x 48 x 3 = 9216 bytes, so under 64 means that
  // almost nothing but the absence of change was coded.
  EXPECT_LT(delta.payload.size(), 64u);
}

TEST(FrameEncoder, EscapedRunWord) {
  // A difference word in 0x77000000..0x77FFFFFF goes out behind the escape.
  const int w = 4, h = 2;
  std::vector<uint8_t> a(size_t(w) * h * 4, 0), b = a;
  // RGB24 layout bytes 0..3 (pixel 0's B, G, R and pixel 1's B) become 05 00 00 77.
  b[0] = 0x05;
  // Byte 4 of the 32-bit picture is byte 3 of the 24-bit one, since the fourth byte of pixel 0
  // drops out. Read as a little-endian word, the first four bytes are then 0x77000005.
  b[4] = 0x77;
  QxvFrameEncoder e;
  ASSERT_EQ(e.Init(w, h, kQxvRgb24, 90, 0, 0), 1);
  // The result is not needed, but the all-zero key has to come first: against it the next frame's
  // difference is the picture itself.
  Encode(e, a, 1);
  const Record d = Encode(e, b, 0);
  const qxvtest::Unpacked u = qxvtest::UnpackPayload(d.payload.data(), d.payload.size(), false);
  ASSERT_TRUE(u.ok);
  ASSERT_GE(u.data.size(), 8u);
  uint32_t w0, w1;
  std::memcpy(&w0, u.data.data(), 4);
  std::memcpy(&w1, u.data.data() + 4, 4);
  // The first word is the escape and the second the difference word unchanged, so that it is not
  // taken for a run.
  EXPECT_EQ(w0, 0x77000001u);
  EXPECT_EQ(w1, 0x77000005u);
}

TEST(FrameEncoder, DctPlusSceneCutGivesAKey) {
  const int w = 64, h = 48;
  for (int32_t type : {kQxvDctPlus, kQxvDctPlus2}) {
    QxvFrameEncoder e;
    ASSERT_EQ(e.Init(w, h, type, 80, 0, 0), 1);
    std::vector<uint8_t> black(size_t(w) * h * 4, 0), noise(black.size());
    std::mt19937 rng(3);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(Encode(e, black, 1).key, 1);
    // The same black picture again stays a delta, which shows that the key below comes from the
    // change of content.
    EXPECT_EQ(Encode(e, black, 0).key, 0);
    // No key is asked for here; the encoder decides for one itself because the noise has nothing
    // in common with the black frame before it.
    const Record cut = Encode(e, noise, 0);
    EXPECT_EQ(cut.key, 1) << type;
    uint32_t word;
    std::memcpy(&word, cut.payload.data() + 4, 4);
    EXPECT_NE(word & 0x20000000u, 0u);
  }
}

}  // namespace
}  // namespace qx::player
