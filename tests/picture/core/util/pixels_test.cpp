/*
 * Checks routines that work on packed 0xAARRGGBB pixels and that write them as BMP files. The
 * first tests give hand-made values and tiny pictures to the colour, clipping and transparency
 * code, where the expected numbers also pin the rounding. The file tests then go outward, from
 * exact header and pixel bytes, through writes that fail, to what other programs decode. They work
 * in scratch folders, and ReadAll and Le32 take the written files apart.
 */
#include "picture/core/util/pixels.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

TEST(PicturePixels, ColourValues) {
  EXPECT_EQ(SwapRedBlue(0x80112233u), 0x80332211u);  // bytes 33 22 11 80 become 11 22 33 80
  EXPECT_EQ(SwapRedBlue(SwapRedBlue(0x12345678u)), 0x12345678u);
  EXPECT_EQ(BlendArgb(0xFF804020u, 0x00000000u, 255, 0), 0xFF804020u);
  // Each channel, alpha included, is (first x its weight + second x its weight) / 255, rounded
  // down. Here alpha is 255 x 128 / 255 = 0x80 and each colour 255 x 127 / 255 = 0x7F. Weights
  // that add up to more than 255 can overflow a channel, hence the clamp checked next.
  EXPECT_EQ(BlendArgb(0xFF000000u, 0x00FFFFFFu, 128, 127), 0x807F7F7Fu);
  EXPECT_EQ(BlendArgb(0xFFFFFFFFu, 0xFFFFFFFFu, 255, 255), 0xFFFFFFFFu);  // clamped

  std::vector<uint32_t> colours;
  for (uint32_t i = 0; i < 300; ++i) colours.push_back(0xFF000000u | (i * 77));
  // The count stops at the limit, so a result equal to the limit can mean "this many or more": 300
  // colours give 257 here and the true 300 below.
  EXPECT_EQ(CountColors(colours.data(), 300, 257), 257);
  EXPECT_EQ(CountColors(colours.data(), 300, 1000), 300);
  const uint32_t alphaOnly[] = {0x00123456u, 0xFF123456u, 0x80123456u, 0x00000000u};
  // Alpha does not make a colour distinct: the four words hold only 123456 and 000000.
  EXPECT_EQ(CountColors(alphaOnly, 4, 257), 2);
  // Runs of a colour, colours that differ only in red, limits around the count.
  std::vector<uint32_t> reds;
  // Runs of seven equal pixels whose red goes through 0 to 255 and then starts again, so colours
  // also come back long after their first run. There are exactly 256 of them.
  for (uint32_t i = 0; i < 4000; ++i) reds.push_back(0xFF000000u | (i / 7 % 256) << 16);
  EXPECT_EQ(CountColors(reds.data(), 4000, 257), 256);
  EXPECT_EQ(CountColors(reds.data(), 4000, 256), 256);
  EXPECT_EQ(CountColors(reds.data(), 4000, 255), 255);
  EXPECT_EQ(CountColors(reds.data(), 0, 257), 0);

  struct Hsv {
    int r, g, b;
    double h, s, v;
  };
  // Hue is in degrees, saturation and value run from 0 to 1. Greys and black have no hue and must
  // give 0 rather than divide by a zero spread.
  for (const Hsv& c :
       {Hsv{255, 0, 0, 0, 1, 1}, Hsv{0, 0, 255, 240, 1, 1}, Hsv{0, 255, 0, 120, 1, 1}, Hsv{0, 0, 0, 0, 0, 0},
        Hsv{255, 0, 255, 300, 1, 1}, Hsv{128, 128, 128, 0, 0, 128 / 255.0}, Hsv{255, 128, 128, 0, 127 / 255.0, 1}}) {
    double h, s, v;
    RgbToHsv(c.r, c.g, c.b, &h, &s, &v);
    EXPECT_NEAR(h, c.h, 1e-9) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(s, c.s, 1e-9);
    EXPECT_NEAR(v, c.v, 1e-9);
  }
  struct Rgb {
    double h, s, v;
    int r, g, b;
  };
  // Hues outside 0 to 360 wrap, so -120 is blue like 240, and 360 is red like 0. Channels are cut,
  // not rounded: for hue 30, saturation 0.5, value 1, green is 0.75 x 255 = 191.25, giving 191,
  // and blue 127.5 gives 127.
  for (const Rgb& c : {Rgb{120, 1, 1, 0, 255, 0}, Rgb{0, 1, 1, 255, 0, 0}, Rgb{360, 1, 1, 255, 0, 0},
                       Rgb{-120, 1, 1, 0, 0, 255}, Rgb{60, 1, 0.5, 127, 127, 0}, Rgb{30, 0.5, 1, 255, 191, 127}}) {
    int r, g, b;
    HsvToRgb(c.h, c.s, c.v, &r, &g, &b);
    EXPECT_EQ(r, c.r) << c.h;
    EXPECT_EQ(g, c.g) << c.h;
    EXPECT_EQ(b, c.b) << c.h;
  }
}

// A 4 x 3 picture of distinct pixels, and what the rectangle routines make of
// it with parts outside.
std::vector<uint32_t> Picture() {
  std::vector<uint32_t> p(12);
  for (uint32_t i = 0; i < 12; ++i) p[i] = 0xFF000000u | (i + 1);
  return p;
}

TEST(PicturePixels, RectanglesAreClipped) {
  std::vector<uint32_t> p = Picture();
  // The right edge belongs to the rectangle: left -5 and right 1 fill columns 0 and 1. The bottom,
  // 9, is cut to the last row, so rows 1 and 2 change.
  FillRectPixels(p.data(), 4, 3, PixelRect{-5, 1, 1, 9}, 0xAAu);
  EXPECT_EQ(p, (std::vector<uint32_t>{0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xAA, 0xAA, 0xFF000007,
                                      0xFF000008, 0xAA, 0xAA, 0xFF00000B, 0xFF00000C}));
  p = Picture();
  FillRectPixels(p.data(), 4, 3, PixelRect{5, 0, 9, 2}, 0xAAu);  // wholly outside
  EXPECT_EQ(p, Picture());

  const uint32_t block[] = {0xB1, 0xB2, 0xB3, 0xB4};  // 2 x 2
  p = Picture();
  PasteBlock(block, 2, 2, 3, 2, p.data(), 4, 3);  // only B1 lands
  EXPECT_EQ(p[11], 0xB1u);
  EXPECT_EQ(p[10], 0xFF00000Bu);
  p = Picture();
  // Clipping on the left and top must also move the start within the block: its pixel (1, 1) lands
  // on (0, 0), not its first one.
  PasteBlock(block, 2, 2, -1, -1, p.data(), 4, 3);  // only B4 lands
  EXPECT_EQ(p[0], 0xB4u);
  EXPECT_EQ(p[1], 0xFF000002u);

  uint32_t out[4] = {7, 7, 7, 7};
  // Only (3, 2) lies inside the picture. The other places of the output are left as they were, so
  // a caller that needs a known value there has to set it beforehand.
  CopyBlockOut(Picture().data(), 4, 3, 3, 2, 2, 2, out);
  EXPECT_EQ(out[0], 0xFF00000Cu);
  EXPECT_EQ(out[1], 7u);
  EXPECT_EQ(out[2], 7u);
  EXPECT_EQ(out[3], 7u);

  // Opaque copied, half blended and made opaque, transparent skipped, the
  // clip rectangle honoured.
  const uint32_t argb[] = {0xFF102030u, 0x80FFFFFFu, 0x00FFFFFFu, 0xFF405060u};
  p.assign(12, 0xFF000000u);
  // The block's corner is at (1, 1), so its pixels fall on indexes 5, 6, 9 and 10. The clip's
  // right edge, 1, is included, which keeps column 1 and drops column 2.
  CompositeArgbRect(argb, 2, 2, 1, 1, p.data(), 4, 3, PixelRect{0, 0, 1, 2});
  EXPECT_EQ(p[5], 0xFF102030u);
  EXPECT_EQ(p[6], 0xFF000000u);  // outside the clip
  EXPECT_EQ(p[9], 0xFF000000u);  // transparent: skipped
  p.assign(12, 0xFF000000u);
  CompositeArgbRect(argb, 2, 2, 1, 1, p.data(), 4, 3, PixelRect{0, 0, 9, 9});
  EXPECT_EQ(p[6], 0xFF808080u);  // 255 x 128 / 255
  EXPECT_EQ(p[10], 0xFF405060u);
}

TEST(PicturePixels, TransparentBackgroundAndHatch) {
  std::vector<uint32_t> p(8 * 8, 0x00000000u);
  p[0] = 0xFF123456u;  // opaque stays
  p[1] = 0x80FF0000u;  // half transparent red over the colour
  FillTransparent(p.data(), 8, 8, 0xFF204080u, 1);
  EXPECT_EQ(p[0], 0xFF123456u);
  // Worked out, this is 0xFF8F1F3F: red (255 x 128 + 32 x 127) / 255 = 143, green 31, blue 63, and
  // the result is opaque.
  EXPECT_EQ(p[1], (0xFFu << 24) | ((0xFFu * 128 + 0x20u * 127) / 255 << 16) | ((0x40u * 127 / 255) << 8) |
                      (0x80u * 127 / 255));
  EXPECT_EQ(p[4 * 8 + 3], 0xFFDFBF7Fu);  // (3, 4): x + y = 7, the colour inverted
  EXPECT_EQ(p[3 * 8 + 3], 0xFF204080u);  // (3, 3): the colour
  EXPECT_EQ(p[0 * 8 + 7], 0xFFDFBF7Fu);
  std::vector<uint32_t> plain(8 * 8, 0);
  // With 0 as the last argument there is no hatch, so (3, 4) keeps the plain colour.
  FillTransparent(plain.data(), 8, 8, 0xFF204080u, 0);
  EXPECT_EQ(plain[4 * 8 + 3], 0xFF204080u);
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  ReadFileHead(path, 1 << 20, &bytes);
  return bytes;
}

int32_t Le32(const std::string& b, size_t o) {
  int32_t v;
  // Copied because header fields sit at offsets such as 2 and 10, which are not aligned for an
  // int32_t. The bytes are taken in the machine's own order, so this reads little-endian fields on
  // a little-endian machine only. The caller checks the size first, as nothing here guards the
  // range.
  std::memcpy(&v, b.data() + o, 4);
  return v;
}

TEST(PicturePixels, BmpFilesHoldTheirBytes) {
  qxtest::ScratchDir dir("picture_bmp");
  const uint32_t six[] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF000000u, 0xFFFFFFFFu, 0xFF808080u};
  ASSERT_EQ(WriteBmp24(dir.File("a.bmp"), six, 3, 2), 1);
  const std::string b24 = ReadAll(dir.File("a.bmp"));
  // 14 bytes of file header, 40 of info header, and two rows of 3 x 3 = 9 bytes, each padded to
  // 12.
  ASSERT_EQ(b24.size(), 54u + 2 * 12);
  EXPECT_EQ(b24.substr(0, 2), "BM");
  EXPECT_EQ(Le32(b24, 2), 78);
  EXPECT_EQ(Le32(b24, 10), 54);
  EXPECT_EQ(Le32(b24, 14), 40);
  EXPECT_EQ(Le32(b24, 22), -2);                                                     // top-down
  for (size_t o : {30u, 34u, 38u, 42u, 46u, 50u}) EXPECT_EQ(Le32(b24, o), 0) << o;  // compression .. important
  // Blue, green, red as B, G, R bytes, then three bytes of padding. The explicit length is needed
  // because the text holds zero bytes.
  EXPECT_EQ(b24.substr(54, 12), std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00", 12));
  EXPECT_EQ(b24.substr(66, 12), std::string("\x00\x00\x00\xFF\xFF\xFF\x80\x80\x80\x00\x00\x00", 12));

  const uint32_t one = 0x80FF4020u;
  ASSERT_EQ(WriteBmp32(dir.File("b.bmp"), &one, 1, 1), 1);
  const std::string b32 = ReadAll(dir.File("b.bmp"));
  // 14 + 108 + one pixel of 4 bytes. The longer header has room for the channel masks: red at 14 +
  // 40 = 54, alpha at 66.
  ASSERT_EQ(b32.size(), 126u);
  EXPECT_EQ(Le32(b32, 2), 126);
  EXPECT_EQ(Le32(b32, 10), 122);
  EXPECT_EQ(Le32(b32, 14), 108);
  EXPECT_EQ(Le32(b32, 22), 1);  // bottom-up
  EXPECT_EQ(Le32(b32, 30), 3);  // bit fields
  EXPECT_EQ(Le32(b32, 34), 0);
  EXPECT_EQ(Le32(b32, 54), 0x00FF0000);
  EXPECT_EQ(Le32(b32, 66), int32_t(0xFF000000));
  EXPECT_EQ(Le32(b32, 70), 0);  // colour space type
  EXPECT_EQ(Le32(b32, 122), int32_t(one));

  const uint8_t header[40] = {40};
  ASSERT_EQ(WriteBmpFile(dir.File("c.bmp"), header, reinterpret_cast<const uint8_t*>("abc"), 3), 1);
  // 14 + the 40 given + 3: the data is written as it is, without padding.
  EXPECT_EQ(ReadAll(dir.File("c.bmp")).size(), 57u);

  // A file that cannot be written: 0, and nothing is left.
  EXPECT_EQ(WriteBmp24(dir.File("none/a.bmp"), six, 3, 2), 0);
  EXPECT_EQ(WriteBmp32(dir.File("none/b.bmp"), &one, 1, 1), 0);
  EXPECT_EQ(WriteBmpFile(dir.File("none/c.bmp"), header, nullptr, 0), 0);
  struct stat st;
  // A failed write must not create the missing folder either.
  EXPECT_NE(stat(dir.File("none").c_str(), &st), 0);
  EXPECT_EQ(WriteBmp24(dir.File("d.bmp"), six, 0, 2), 0);
}

// A write that fails part-way (a file size limit below the picture): 0, the
// file that was there keeps its bytes and nothing is left beside it.
TEST(PicturePixels, FailedBmpWritesKeepTheOldFile) {
  qxtest::ScratchDir dir("picture_bmp");
  const std::string target = dir.File("old.bmp");
  // The temporary stream closes at the end of this statement, so the old bytes are on disk before
  // a writer runs.
  std::ofstream(target, std::ios::binary) << "old picture";
  const std::vector<uint32_t> pixels(64 * 64, 0xFF336699u);
  const uint8_t header[40] = {40};
  const std::function<int32_t()> writers[] = {
      [&] { return WriteBmp24(target, pixels.data(), 64, 64); },
      [&] { return WriteBmp32(target, pixels.data(), 64, 64); },
      [&] { return WriteBmpFile(target, header, reinterpret_cast<const uint8_t*>(pixels.data()), 64 * 64 * 4); },
  };
  for (size_t i = 0; i < std::size(writers); ++i) {
    SCOPED_TRACE(i);
    // All three files would pass 4096 bytes; the smallest is 54 + 64 x 192 = 12342.
    EXPECT_TRUE(qxtest::InChildUnderFileSizeLimit(4096, [&] { return writers[i]() == 0; }))
        << "the failure is reported";
    EXPECT_EQ(ReadAll(target), "old picture");
    // Only old.bmp may remain, so a temporary file left beside it would make this 2.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1u) << "no partial file is left";
  }
}

// What ImageMagick and Pillow read from our BMP files: the same pixels,
// alpha included.
TEST(PicturePixels, OutsideReadersAgreeOnBmpFiles) {
  if (!qxtest::HaveProgram("identify-im6.q16")) QX_SKIP_WITHOUT_TOOL("identify-im6.q16");
  if (!qxtest::HaveProgram("/usr/bin/python3")) QX_SKIP_WITHOUT_TOOL("/usr/bin/python3");
  qxtest::ScratchDir dir("picture_bmp");
  std::vector<uint32_t> pixels(5 * 3);
  // Alpha runs from 40 to 222 and the colours all differ, so swapped rows, columns or channels
  // show up. Five pixels make 15 bytes in 24 bits, which brings in row padding.
  for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = ((40 + i * 13) << 24) | (i * 0x0B1705u & 0xFFFFFF);
  ASSERT_EQ(WriteBmp24(dir.File("p24.bmp"), pixels.data(), 5, 3), 1);
  ASSERT_EQ(WriteBmp32(dir.File("p32.bmp"), pixels.data(), 5, 3), 1);
  // "x,y: r g b a" for every pixel, as each reader sees it.
  auto expected = [&](bool alpha) {
    std::string s;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const uint32_t p = pixels[size_t(y) * 5 + x];
        s += std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string((p >> 16) & 0xFF) + " " +
             std::to_string((p >> 8) & 0xFF) + " " + std::to_string(p & 0xFF) + " " +
             std::to_string(alpha ? p >> 24 : 255) + "\n";
      }
    return s;
  };
  for (const auto& [file, alpha] : {std::pair{"p24.bmp", false}, std::pair{"p32.bmp", true}}) {
    SCOPED_TRACE(file);
    std::string pil;
    // Rows are the outer loop, as in the expected text, and end='' stops print from adding a
    // second newline at the end.
    ASSERT_EQ(qxtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + dir.File(file) +
                                     "').convert('RGBA'); w, h = im.size; print(''.join('%d,%d: %d %d %d %d\\n' % "
                                     "((x, y) + im.getpixel((x, y))) for y in range(h) for x in range(w)), end='')\"",
                                 &pil),
              0);
    EXPECT_EQ(pil, expected(alpha));
    std::string im;
    // od prints one pixel per line; -v keeps it from folding equal lines into a star, and -An
    // drops the offsets. Each byte takes a space and three columns, which the format below copies.
    ASSERT_EQ(qxtest::RunCommand("convert-im6.q16 '" + dir.File(file) + "' -depth 8 RGBA:- | od -An -v -tu1 -w4", &im),
              0);
    std::string want;
    for (uint32_t i = 0; i < pixels.size(); ++i) {
      const uint32_t p = pixels[i];
      char line[64];
      std::snprintf(line, sizeof line, " %3u %3u %3u %3u\n", (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF,
                    alpha ? p >> 24 : 255);
      want += line;
    }
    EXPECT_EQ(im, want);
    std::string info;
    ASSERT_EQ(qxtest::RunCommand("identify-im6.q16 -format '%w %h' '" + dir.File(file) + "'", &info), 0);
    EXPECT_EQ(info, "5 3");
  }
}

}  // namespace
}  // namespace qx::picture
