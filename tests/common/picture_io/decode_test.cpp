/*
 * Decodes BMP, PNG, JPEG, TIFF and GIF pictures and compares the pixels with an answer obtained
 * another way: ImageMagick's reading, the source picture, or values worked out by hand. Fixtures
 * are made by ImageMagick in a shared folder, and cases it does not cover are built byte by byte
 * or through libjpeg. Results have four bytes a pixel in the order B, G, R, A with the top row
 * first, whatever the order in the file, and the index arithmetic relies on that. Several tests
 * decode the same picture from a file and from memory and expect equal bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// After <cstdio>, which it needs.
#include <jpeglib.h>

#include "common/picture_io/picture_io.h"
#include "tests/common/picture_io/picture_io_test_util.h"
#include "tests/support/test_support.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One row of the comparison table. make is run first and must produce the file called name, which
// is then probed, decoded and compared.
struct Fixture {
  const char* name;  // file made in the fixture folder
  const char* make;  // convert-im6.q16 arguments that make it
  qx::PictureKind kind;
  int bitCount;                // what the headers say
  int tolerance;               // 0 for lossless formats
  const char* reference = "";  // extra arguments for ImageMagick's reading
};

// bitCount is for a whole pixel, not a channel: deep.png has four channels of 16 bits and gives
// 64, grey_alpha.png two of 8 and gives 16. JPEG rows allow a difference of 1 for rounding between
// decoders. So does associated.tif, whose colours are stored multiplied by alpha and have to be
// divided back.
const Fixture kFixtures[] = {
    {"bits1.bmp", "src.png -type bilevel bmp3:bits1.bmp", qx::PictureKind::kBmp, 1, 0},
    {"bits4.bmp", "src.png -colors 16 bmp3:bits4.bmp", qx::PictureKind::kBmp, 4, 0},
    {"bits8.bmp", "src.png -colors 200 bmp3:bits8.bmp", qx::PictureKind::kBmp, 8, 0},
    {"rle8.bmp", "src.png -colors 100 -compress RLE bmp3:rle8.bmp", qx::PictureKind::kBmp, 8, 0},
    {"rgb565.bmp", "src.png -define bmp:subtype=RGB565 rgb565.bmp", qx::PictureKind::kBmp, 16, 0},
    {"bits24.bmp", "src.png -type truecolor bmp3:bits24.bmp", qx::PictureKind::kBmp, 24, 0},
    {"core24.bmp", "src.png bmp2:core24.bmp", qx::PictureKind::kBmp, 24, 0},
    {"alpha32.bmp", "src_alpha.png alpha32.bmp", qx::PictureKind::kBmp, 32, 0},
    {"grey.png", "src.png -colorspace Gray PNG8:grey.png", qx::PictureKind::kPng, 8, 0},
    {"grey2.png", "src.png -colorspace Gray -depth 2 grey2.png", qx::PictureKind::kPng, 2, 0},
    {"grey_alpha.png", "src_alpha.png -colorspace Gray -type GrayscaleAlpha grey_alpha.png", qx::PictureKind::kPng, 16,
     0},
    {"palette_trns.png", "src_alpha.png -channel A -threshold 50% +channel PNG8:palette_trns.png",
     qx::PictureKind::kPng, 8, 0},
    {"deep.png", "src_alpha.png -depth 16 PNG64:deep.png", qx::PictureKind::kPng, 64, 0},
    {"interlaced.png", "src_alpha.png -interlace PNG interlaced.png", qx::PictureKind::kPng, 32, 0},
    {"grey.jpg", "src.png -colorspace Gray -quality 90 grey.jpg", qx::PictureKind::kJpeg, 8, 1},
    {"baseline.jpg", "src.png -quality 85 baseline.jpg", qx::PictureKind::kJpeg, 24, 1},
    {"progressive.jpg", "src.png -interlace Plane -quality 80 progressive.jpg", qx::PictureKind::kJpeg, 24, 1},
    {"cmyk.jpg", "src.png -colorspace CMYK -quality 92 cmyk.jpg", qx::PictureKind::kJpeg, 32, 1, "-colorspace sRGB"},
    {"lzw.tif", "src.png -compress LZW lzw.tif", qx::PictureKind::kTiff, 24, 0},
    {"deflate.tif", "src.png -compress Zip deflate.tif", qx::PictureKind::kTiff, 24, 0},
    {"palette.tif", "src.png -colors 60 -type Palette palette.tif", qx::PictureKind::kTiff, 8, 0},
    {"rgba.tif", "src_alpha.png -compress LZW rgba.tif", qx::PictureKind::kTiff, 32, 0},
    {"associated.tif", "src_alpha.png -define tiff:alpha=associated associated.tif", qx::PictureKind::kTiff, 32, 1},
    {"deep.tif", "src_alpha.png -depth 16 deep.tif", qx::PictureKind::kTiff, 64, 0},
    {"tiles.tif", "src.png -define tiff:tile-geometry=32x32 tiles.tif", qx::PictureKind::kTiff, 24, 0},
    {"pages.tif", "src.png rose: -compress LZW pages.tif", qx::PictureKind::kTiff, 24, 0, ""},
    {"still.gif", "src.png -colors 64 still.gif", qx::PictureKind::kGif, 8, 0},
};

TEST(PictureDecode, MatchesImageMagick) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    // The fixture is made anew for the comparison. A failure here ends the whole test, not just
    // this row, because the steps below need the file.
    ASSERT_TRUE(qxtest::Convert(f.make));
    const std::string path = qxtest::PictureFixtureDir() + "/" + f.name;
    qx::PictureInfo info;
    // Probing reads the kind, size and bit count separately from decoding, and the checks below
    // hold the two to the same answer.
    ASSERT_EQ(qx::ProbePicture(path, &info), qx::kPictureOk);
    EXPECT_EQ(info.kind, f.kind);
    EXPECT_EQ(info.bitCount, f.bitCount);

    qx::DecodedPicture ours;
    ASSERT_EQ(qx::DecodePicture(path, &ours), qx::kPictureOk);
    EXPECT_EQ(ours.info.kind, f.kind);
    EXPECT_EQ(ours.width, info.width);
    EXPECT_EQ(ours.height, info.height);
    std::vector<uint8_t> rgba;
    // The suffix [0] asks ImageMagick for the first image only. It matters for pages.tif, which
    // holds a second picture that the decoder must not return.
    ASSERT_TRUE(qxtest::ImageMagickRgba(path + "[0]", &rgba, f.reference));
    const int diff = qxtest::MaxDifference(ours, rgba);
    // A negative result stands for different sizes. It would pass the upper limit below, so it has
    // to be caught on its own.
    EXPECT_GE(diff, 0) << "sizes differ";
    EXPECT_LE(diff, f.tolerance);

    // The same from memory.
    const std::vector<uint8_t> bytes = ReadFile(path);
    qx::DecodedPicture fromMemory;
    ASSERT_EQ(qx::DecodePictureMemory(bytes.data(), bytes.size(), &fromMemory), qx::kPictureOk);
    // Equal sizes are asserted first, since the memcmp below reads that many bytes from both
    // buffers.
    ASSERT_EQ(fromMemory.Bytes(), ours.Bytes());
    EXPECT_EQ(std::memcmp(fromMemory.pixels.get(), ours.pixels.get(), ours.Bytes()), 0);
  }
}

TEST(PictureDecode, BothRowOrdersAndTheCoreHeader) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  ASSERT_TRUE(qxtest::Convert("src_alpha.png src_alpha.bmp"));
  qx::DecodedPicture source;
  ASSERT_EQ(qx::DecodePicture(qxtest::PictureFixtureDir() + "/src_alpha.png", &source), qx::kPictureOk);
  // These are the sizes of BITMAPINFOHEADER and of its V4 and V5 successors. Each is tried with
  // both row orders, six round trips in all.
  for (int header : {40, 108, 124}) {
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(std::to_string(header) + (topDown ? " top-down" : " bottom-up"));
      qx::BmpOptions o;
      o.bitCount = 32;
      o.headerSize = header;
      o.topDown = topDown;
      std::vector<uint8_t> bytes;
      ASSERT_EQ(qx::EncodeBmp(qxtest::ViewOf(source), o, &bytes), qx::kPictureOk);
      qx::DecodedPicture back;
      ASSERT_EQ(qx::DecodePictureMemory(bytes.data(), bytes.size(), &back), qx::kPictureOk);
      // The stored row order is only reported in info. The pixels come out top row first either
      // way, which is why both orders can be compared with the same source.
      EXPECT_EQ(back.info.topDown, topDown);
      ASSERT_EQ(back.Bytes(), source.Bytes());
      EXPECT_EQ(std::memcmp(back.pixels.get(), source.pixels.get(), source.Bytes()), 0);
    }
  }
}

// A 32-bit BI_RGB picture whose fourth bytes are all 0 is opaque; one with
// some set keeps them as alpha (the rule other readers follow too).
TEST(PictureDecode, Bmp32AlphaRule) {
  // Builds a picture two pixels wide and one high. The pixel offset is 14 + 40 = 54 and the file
  // size 54 + 8 = 62. The compression field stays 0, which is BI_RGB.
  const auto make = [](uint8_t a0, uint8_t a1) {
    std::vector<uint8_t> b = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    const uint8_t info[40] = {40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 32, 0};
    b.insert(b.end(), info, info + 40);
    const uint8_t px[8] = {10, 20, 30, a0, 40, 50, 60, a1};
    b.insert(b.end(), px, px + 8);
    return b;
  };
  qx::DecodedPicture p;
  // The second picture has one fourth byte set and one clear, which shows that the rule looks at
  // the whole picture: its second pixel stays at alpha 0 and is not made opaque.
  std::vector<uint8_t> zero = make(0, 0), some = make(128, 0);
  ASSERT_EQ(qx::DecodePictureMemory(zero.data(), zero.size(), &p), qx::kPictureOk);
  EXPECT_EQ(p.pixels[3], 255);
  EXPECT_EQ(p.pixels[7], 255);
  ASSERT_EQ(qx::DecodePictureMemory(some.data(), some.size(), &p), qx::kPictureOk);
  EXPECT_EQ(p.pixels[3], 128);
  EXPECT_EQ(p.pixels[7], 0);
}

// An icon entry: a DIB whose height counts the colour rows and the mask rows.
TEST(PictureDecode, DibFromMemoryWithGivenRows) {
  const uint8_t px[4][4] = {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}, {10, 11, 12, 255}};
  // The header says one pixel wide and four rows high, twice the two colour rows. Growing it to 40
  // bytes leaves the remaining fields 0, so it is uncompressed.
  std::vector<uint8_t> dib = {40, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 32, 0};
  dib.resize(40, 0);
  // Two colour rows (bottom first), then two mask rows.
  dib.insert(dib.end(), px[0], px[0] + 4);
  dib.insert(dib.end(), px[1], px[1] + 4);
  // A mask row of one pixel needs one bit but is padded to four bytes, so two rows take eight.
  dib.insert(dib.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  qx::DecodedPicture p;
  // The third argument gives the number of colour rows and takes the place of the height of 4 in
  // the header, so the mask rows do not end up in the picture.
  ASSERT_EQ(qx::DecodeDib(dib.data(), dib.size(), 2, &p), qx::kPictureOk);
  ASSERT_EQ(p.height, 2);
  EXPECT_EQ(p.pixels[0], 4) << "the second stored row is the top row";
  EXPECT_EQ(p.pixels[4], 1);
  EXPECT_EQ(qx::DecodeDib(dib.data(), dib.size(), 5, &p), qx::kPictureErrData) << "more rows than the header holds";
  // 44 bytes hold the header and one row of four bytes, while two rows were asked for.
  EXPECT_EQ(qx::DecodeDib(dib.data(), 40 + 4, 2, &p), qx::kPictureErrData) << "rows past the data";

  // The clipboard's file header: only its 14 bytes are read.
  const uint8_t file[16] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0};
  qx::BmpFileHeader h;
  ASSERT_EQ(qx::ReadBmpFileHeader(file, sizeof(file), &h), qx::kPictureOk);
  EXPECT_EQ(h.dibOffset, 14u);
  // The header names offset 54, but only 16 bytes are passed in, so the offset is reported as 0
  // while the call still succeeds.
  EXPECT_EQ(h.pixelOffset, 0u) << "an offset beyond the data is not given";
  EXPECT_EQ(qx::ReadBmpFileHeader(file, 13, &h), qx::kPictureErrFormat);
}

// RLE4, which ImageMagick does not write: encoded runs of alternating
// nibbles, an absolute run padded to a whole word, line and picture ends.
TEST(PictureDecode, Rle4RunsAndAbsoluteRuns) {
  // In an encoded pair the first byte is a pixel count and the second holds two colours that take
  // turns: 5, 0x12 gives 1 2 1 2 1. After a 0, a count of 3 or more starts an absolute run: 0, 3,
  // 0x45, 0x60 gives 4 5 6, with the last nibble as padding. The pair 0, 0 ends a line and 0, 1
  // ends the picture.
  const uint8_t stream[] = {
      5, 0x12, 1,    0x30, 0, 0,                    // bottom row: 1 2 1 2 1 3
      0, 3,    0x45, 0x60, 2, 0x77, 1, 0x80, 0, 1,  // top row: 4 5 6 7 7 8
  };
  std::vector<uint8_t> b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 14 + 40 + 64, 0, 0, 0};
  // 6 x 2 pixels at 4 bits, with compression 2, which is BI_RLE4, and the stream's length in the
  // image size field.
  const uint8_t info[40] = {40, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 1, 0, 4, 0, 2, 0, 0, 0, sizeof(stream)};
  b.insert(b.end(), info, info + 40);
  // Each channel has its own factor, so swapped channels would show. Green passes 255 and wraps
  // from entry 13 on, but the stream uses no entry above 8.
  for (int i = 0; i < 16; ++i) b.insert(b.end(), {uint8_t(i * 10), uint8_t(i * 20), uint8_t(i * 5), 0});
  b.insert(b.end(), stream, stream + sizeof(stream));
  qx::DecodedPicture p;
  ASSERT_EQ(qx::DecodePictureMemory(b.data(), b.size(), &p), qx::kPictureOk);
  ASSERT_EQ(p.width, 6);
  ASSERT_EQ(p.height, 2);
  // Listed top row first, as decoded, while the stream above starts with the bottom row.
  const int expect[2][6] = {{4, 5, 6, 7, 7, 8}, {1, 2, 1, 2, 1, 3}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 6; ++x) {
      const uint8_t* px = p.pixels.get() + (size_t(y) * 6 + x) * 4;
      const int i = expect[y][x];
      EXPECT_EQ(px[0], i * 10) << x << "," << y;
      EXPECT_EQ(px[1], i * 20) << x << "," << y;
      EXPECT_EQ(px[2], i * 5) << x << "," << y;
      EXPECT_EQ(px[3], 255) << x << "," << y;
    }
  }
}

// CMYK written by libjpeg itself: with the Adobe marker (the values stored
// inverted, 255 = no ink), as YCCK (which always carries the marker), and
// plain CMYK without it (255 = full ink). Flat 8 x 8 blocks at quality 100
// come back within a step of what was stored.
std::vector<uint8_t> WriteCmykJpeg(const std::vector<std::array<uint8_t, 4>>& blocks, J_COLOR_SPACE space,
                                   bool adobeMarker) {
  // The blocks stand side by side, each filling one 8 x 8 square. JPEG transforms squares of that
  // size, so a flat one keeps its colour without blending into its neighbour.
  const int w = int(blocks.size()) * 8, h = 8;
  std::vector<uint8_t> samples(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) std::memcpy(&samples[(size_t(y) * w + x) * 4], blocks[x / 8].data(), 4);
  }
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Given a null buffer, jpeg_mem_dest allocates the memory itself and the caller has to free it.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // The defaults depend on in_color_space, so that is set beforehand. jpeg_set_colorspace then
  // chooses the stored space and also sets the Adobe marker flag, so the flag must be assigned
  // after it or the adobeMarker argument would be lost.
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, space);
  jpeg_set_quality(&c, 100, TRUE);
  c.write_Adobe_marker = adobeMarker;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // libjpeg moves next_scanline on as it takes rows, which both picks the next row and ends the
    // loop.
    JSAMPROW row = samples.data() + size_t(c.next_scanline) * w * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The buffer pointer and size are final only after jpeg_finish_compress, which writes out what
  // is left. The bytes are copied before the buffer is freed.
  std::vector<uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

TEST(PictureDecode, CmykAndYcckFollowTheAdobeMarker) {
  const std::vector<std::array<uint8_t, 4>> blocks = {
      {255, 255, 255, 255}, {0, 0, 0, 0}, {200, 100, 50, 255}, {255, 128, 0, 180}, {30, 220, 90, 100}};
  const struct {
    const char* what;
    J_COLOR_SPACE space;
    bool marker;
    bool inverted;
  } cases[] = {
      {"CMYK with the Adobe marker", JCS_CMYK, true, true},
      {"YCCK", JCS_YCCK, true, true},
      {"CMYK without the marker", JCS_CMYK, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<uint8_t> bytes = WriteCmykJpeg(blocks, k.space, k.marker);
    qx::PictureInfo info;
    ASSERT_EQ(qx::ProbePictureMemory(bytes.data(), bytes.size(), &info), qx::kPictureOk);
    EXPECT_EQ(info.kind, qx::PictureKind::kJpeg);
    qx::DecodedPicture p;
    ASSERT_EQ(qx::DecodePictureMemory(bytes.data(), bytes.size(), &p), qx::kPictureOk);
    ASSERT_EQ(p.width, int(blocks.size()) * 8);
    for (size_t b = 0; b < blocks.size(); ++b) {
      // Each colour = (1 - ink) x (1 - black), from the values without ink.
      int plain[4];
      // The block {255, 128, 0, 180} stored inverted is already free of ink values: red is 255 *
      // 180 / 255 = 180, green 128 * 180 / 255 = 90 and blue 0. Without the marker, {200, 100, 50,
      // 255} has full black, so plain[3] is 0 and the result is black.
      for (int i = 0; i < 4; ++i) plain[i] = k.inverted ? blocks[b][i] : 255 - blocks[b][i];
      const int expectRgb[3] = {plain[0] * plain[3] / 255, plain[1] * plain[3] / 255, plain[2] * plain[3] / 255};
      // Samples one pixel inside each block, at row 3 and column 3 of the square, away from its
      // edges.
      const uint8_t* px = p.pixels.get() + (size_t(3) * p.width + b * 8 + 3) * 4;  // B, G, R, A
      EXPECT_NEAR(px[2], expectRgb[0], 2) << "block " << b;
      EXPECT_NEAR(px[1], expectRgb[1], 2) << "block " << b;
      EXPECT_NEAR(px[0], expectRgb[2], 2) << "block " << b;
      EXPECT_EQ(px[3], 255);
    }
  }
}

// A JPEG file is read as it decodes, in chunks of 256 KiB: a picture several
// chunks long, the same with application segments that the decoder skips
// across a chunk's end, and the same cut short decode from the file as from
// its bytes in memory.
TEST(PictureDecode, JpegFileReadInChunksDecodesAsItsBytes) {
  constexpr int w = 640, h = 480;
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  uint32_t seed = 11;
  // Noise hardly compresses, which keeps the JPEG long enough. The fixed seed makes it the same on
  // each run, and the top byte is used because the low bits of such a generator repeat quickly.
  for (auto& b : pixels) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  qx::PixelsView view;
  view.pixels = pixels.data();
  view.width = w;
  view.height = h;
  std::vector<uint8_t> plain;
  ASSERT_EQ(qx::EncodeJpeg(view, 100, &plain), qx::kPictureOk);
  // 2 << 18 is 524288 bytes, two chunks of 256 KiB, so reading the file needs at least a third.
  ASSERT_GT(plain.size(), size_t(2) << 18) << "the picture spans several chunks";
  // Five APP15 segments of 64 KiB after the start marker: one of them spans
  // the end of the first chunk.
  std::vector<uint8_t> padded(plain.begin(), plain.begin() + 2);
  for (int k = 0; k < 5; ++k) {
    // The marker FF EF is followed by a length of 65535 that counts its own two bytes, leaving
    // 65533 of payload and 65537 bytes in all. The fourth segment runs from 196613 to 262150 and
    // so crosses the chunk end at 262144.
    const uint8_t head[4] = {0xFF, 0xEF, 0xFF, 0xFF};
    padded.insert(padded.end(), head, head + 4);
    padded.insert(padded.end(), 65533, uint8_t(k));
  }
  padded.insert(padded.end(), plain.begin() + 2, plain.end());
  // Keeps the headers and the first two thirds of the data. The decoder is expected to succeed on
  // it, with the same pixels from the file as from memory.
  const std::vector<uint8_t> cut(plain.begin(), plain.begin() + plain.size() * 2 / 3);
  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
  } cases[] = {{"chunks.jpg", plain}, {"skipped.jpg", padded}, {"cut.jpg", cut}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = qxtest::PictureFixtureDir() + "/" + c.name;
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is decoded.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    qx::DecodedPicture fromFile, fromMemory;
    const int32_t fileResult = qx::DecodePicture(path, &fromFile);
    // The two results are compared before either is checked for success, so a difference between
    // the file path and the memory path is reported as such.
    ASSERT_EQ(fileResult, qx::DecodePictureMemory(c.bytes.data(), c.bytes.size(), &fromMemory));
    ASSERT_EQ(fileResult, qx::kPictureOk);
    ASSERT_EQ(fromFile.width, w);
    ASSERT_EQ(fromFile.height, h);
    EXPECT_EQ(fromFile.info.kind, qx::PictureKind::kJpeg);
    EXPECT_EQ(std::memcmp(fromFile.pixels.get(), fromMemory.pixels.get(), fromFile.Bytes()), 0);
  }
}

}  // namespace
