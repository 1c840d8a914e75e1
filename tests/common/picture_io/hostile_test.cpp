/*
 * Feeds the decoder small hand-built files whose headers claim impossible or enormous sizes, or
 * whose data is damaged or absent, and checks the exact result code for each. The builder
 * functions return a minimal header for one format, and the test patches single fields to break
 * one thing at a time. A second test checks that the caller's pixel cap is applied exactly and
 * that a missing file has its own error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "tests/common/picture_io/picture_io_test_util.h"
#include "tests/support/test_support.h"

namespace {

// Little-endian, for BMP and TIFF fields. The vector must already reach at + 4, since indexing
// does not grow it.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
// Big-endian, as PNG stores its numbers.
void PutBe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}

// A BMP file of 8 x 4 pixels at the given depth with room for its rows.
std::vector<uint8_t> Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression, size_t dataBytes) {
  // A 14-byte file header and a 40-byte info header put the pixel data at 54. A negative height is
  // stored as its two's complement, which BMP reads as top-down rows.
  std::vector<uint8_t> b(14 + 40, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(width));
  Put32(b, 22, static_cast<uint32_t>(height));
  b[26] = 1;
  b[28] = static_cast<uint8_t>(bits);
  Put32(b, 30, compression);
  b.resize(b.size() + dataBytes, 0x11);
  return b;
}

std::vector<uint8_t> Png(uint32_t width, uint32_t height) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // 16 bytes up to the chunk type, 13 of IHDR data and 4 of checksum, which stay zero. Nothing
  // follows, so there is no image data.
  b.resize(16 + 13 + 4, 0);
  PutBe32(b, 16, width);
  PutBe32(b, 20, height);
  b[24] = 8;
  b[25] = 6;
  return b;
}

std::vector<uint8_t> Jpeg(uint16_t width, uint16_t height) {
  // The frame header's length of 11 covers itself, the precision, both sides and one component of
  // 3 bytes. Height comes before width, and the end marker follows without a scan.
  return {0xFF,           0xD8, 0xFF, 0xC0, 0, 11,   8,   uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
          uint8_t(width), 1,    1,    0x11, 0, 0xFF, 0xD9};
}

std::vector<uint8_t> Tiff(uint32_t width, uint32_t height) {
  // The directory starts at byte 8 with two 12-byte entries, width (256) and height (257), in
  // ascending tag order. No entry says where pixel data lies.
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
  const uint16_t tags[2] = {256, 257};
  const uint32_t values[2] = {width, height};
  for (int i = 0; i < 2; ++i) {
    const size_t at = b.size();
    b.resize(at + 12, 0);
    b[at] = static_cast<uint8_t>(tags[i]);
    b[at + 1] = static_cast<uint8_t>(tags[i] >> 8);
    b[at + 2] = 4;  // LONG
    b[at + 4] = 1;
    Put32(b, at + 8, values[i]);
  }
  b.resize(b.size() + 4, 0);
  return b;
}

std::vector<uint8_t> Gif(uint16_t width, uint16_t height) {
  // The trailer ';' directly follows the screen descriptor, so the file has a size but no frame.
  return {'G', 'I', 'F', '8', '9', 'a', uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
          0,   0,   0,   ';'};
}

TEST(PictureHostile, HeaderSizesAndDamagedData) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t expect;
  };
  // 1024 bytes are a full palette of 256 four-byte entries; the 12-byte stream starts behind it at
  // 1078.
  std::vector<uint8_t> rle = Bmp(8, 4, 8, qx::kBiRle8, 1024 + 12);
  // A run far past the row, a delta past the picture, a literal run past the data.
  const uint8_t stream[12] = {200, 1, 0, 2, 250, 250, 0, 0, 0, 255, 1, 2};
  std::memcpy(rle.data() + 54 + 1024, stream, sizeof(stream));
  Put32(rle, 10, 54 + 1024);
  std::vector<uint8_t> hugePalette = Bmp(8, 4, 8, qx::kBiRgb, 100);
  Put32(hugePalette, 46, 0xFFFFFFFF);  // biClrUsed
  Put32(hugePalette, 10, 0);           // no pixel offset: the rows would follow the palette
  // Eight pixels at 24 bits fill 24 bytes without padding, so 4 * 24 is the complete data of four
  // rows.
  std::vector<uint8_t> offsetPastEnd = Bmp(8, 4, 24, qx::kBiRgb, 4 * 24);
  Put32(offsetPastEnd, 10, 0x7FFFFFF0);
  std::vector<uint8_t> badHeader = Bmp(8, 4, 24, qx::kBiRgb, 4 * 24);
  Put32(badHeader, 14, 41);
  // Sizes are chosen to overflow narrow arithmetic: 70000 x 70000 is 4900000000 pixels, which
  // wraps to 605032704 in 32 bits. INT32_MIN has no positive counterpart in 32 bits, so it cannot
  // be treated as a top-down height. The RLE and pixel offset cases expect kPictureOk despite
  // their damage.
  const Case cases[] = {
      {"BMP 2^31 - 1 square", Bmp(0x7FFFFFFF, 0x7FFFFFFF, 24, 0, 0), qx::kPictureErrTooLarge},
      {"BMP 70000 square, top-down", Bmp(70000, -70000, 32, 0, 0), qx::kPictureErrTooLarge},
      {"BMP height INT32_MIN", Bmp(8, INT32_MIN, 24, 0, 0), qx::kPictureErrData},
      {"BMP width 0", Bmp(0, 4, 24, 0, 96), qx::kPictureErrData},
      {"BMP rows missing", Bmp(100, 100, 24, 0, 200), qx::kPictureErrData},
      {"BMP 3 bits", Bmp(8, 4, 3, 0, 96), qx::kPictureErrData},
      {"BMP bit fields at 24 bits", Bmp(8, 4, 24, qx::kBiBitfields, 200), qx::kPictureErrData},
      {"BMP JPEG inside", Bmp(8, 4, 24, 4, 200), qx::kPictureErrData},
      {"BMP header of 41 bytes", badHeader, qx::kPictureErrData},
      {"BMP palette beyond the data", hugePalette, qx::kPictureErrData},
      {"BMP pixel offset past the end", offsetPastEnd, qx::kPictureOk},
      {"BMP RLE runs and deltas out of bounds", rle, qx::kPictureOk},
      {"PNG 100000 square", Png(100000, 100000), qx::kPictureErrTooLarge},
      {"PNG without data", Png(64, 64), qx::kPictureErrData},
      {"PNG size above 2^31", Png(0x80000000u, 1), qx::kPictureErrData},
      {"JPEG 65500 square", Jpeg(65500, 65500), qx::kPictureErrTooLarge},
      {"JPEG without scan", Jpeg(16, 16), qx::kPictureErrData},
      {"TIFF 2^31 - 1 square", Tiff(0x7FFFFFFF, 0x7FFFFFFF), qx::kPictureErrTooLarge},
      {"TIFF without strips", Tiff(16, 16), qx::kPictureErrData},
      {"GIF 65535 square", Gif(65535, 65535), qx::kPictureErrTooLarge},
      {"GIF without frames", Gif(16, 16), qx::kPictureErrData},
      {"text", {'h', 'e', 'l', 'l', 'o'}, qx::kPictureErrFormat},
      {"nothing", {}, qx::kPictureErrFormat},
  };
  for (const Case& c : cases) {
    qx::DecodedPicture p;
    const uint8_t dummy = 0;
    // An empty vector's data() may be null, so the "nothing" case passes a real address with size
    // 0.
    EXPECT_EQ(qx::DecodePictureMemory(c.bytes.empty() ? &dummy : c.bytes.data(), c.bytes.size(), &p), c.expect)
        << c.what;
    if (c.expect != qx::kPictureOk) {
      EXPECT_FALSE(p.pixels) << c.what;
    }
  }
}

TEST(PictureHostile, PixelCapIsTheCallers) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  for (const char* name : {"src.png", "src_alpha.png"}) {
    const std::string path = qxtest::PictureFixtureDir() + "/" + name;
    qx::DecodeOptions o;
    // The cap is inclusive: 5917 pixels pass at a limit of 5917 and are refused at 5916.
    o.maxPixels = 97 * 61;
    qx::DecodedPicture p;
    EXPECT_EQ(qx::DecodePicture(path, &p, o), qx::kPictureOk);
    o.maxPixels = 97 * 61 - 1;
    EXPECT_EQ(qx::DecodePicture(path, &p, o), qx::kPictureErrTooLarge);
    // p still held the first call's picture, so the refused call must also clear it.
    EXPECT_FALSE(p.pixels);
  }
  qx::PictureInfo info;
  EXPECT_EQ(qx::ProbePicture("/nonexistent/picture.png", &info), qx::kPictureErrOpen);
  qx::DecodedPicture p;
  EXPECT_EQ(qx::DecodePicture("/nonexistent/picture.png", &p), qx::kPictureErrOpen);
}

}  // namespace
