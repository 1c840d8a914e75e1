#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "picture/core/codec/picture_load.h"
#include "picture/core/codec/picture_save.h"
#include "picture/core/util/pixels.h"
#include "platform/known_folders.h"
#include "tests/picture/core/codec/codec_test_util.h"

namespace qx::picture {
namespace {

constexpr uint32_t kBack = 0x00336699;  // COLORREF: red 0x99, green 0x66, blue 0x33
constexpr int32_t kQuality = 73;
constexpr int32_t kW = 40, kH = 30;

// Colour k of n distinct opaque colours, pixel order.
uint32_t Colour(int32_t k) {
  return 0xFF000000u | uint32_t(255 - k % 256) << 16 | uint32_t(20 + 60 * (k / 256)) << 8 | uint32_t(k % 256);
}

std::vector<uint32_t> Colours(int32_t n) {
  std::vector<uint32_t> p(size_t(kW) * kH);
  for (size_t i = 0; i < p.size(); ++i) p[i] = Colour(int32_t(i) % n);
  return p;
}

// 200 colours under an alpha ramp from 0 at the left to 255 at the right.
std::vector<uint32_t> SemiTransparent() {
  std::vector<uint32_t> p = Colours(200);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      p[size_t(y) * kW + x] = (p[size_t(y) * kW + x] & 0xFFFFFF) | uint32_t(x * 255 / (kW - 1)) << 24;
  return p;
}

// 200 colours, a block of them with alpha 0.
std::vector<uint32_t> AlphaZero() {
  std::vector<uint32_t> p = Colours(200);
  for (int32_t y = 5; y < 15; ++y)
    for (int32_t x = 10; x < 20; ++x) p[size_t(y) * kW + x] &= 0xFFFFFF;
  return p;
}

// What a picture drawn over the background holds, by the blend's rule
// written out here.
std::vector<uint32_t> OverBackground(const std::vector<uint32_t>& p) {
  std::vector<uint32_t> out(p.size());
  const uint32_t back[3] = {(kBack >> 16) & 0xFF, (kBack >> 8) & 0xFF, kBack & 0xFF};  // B, G, R
  for (size_t i = 0; i < p.size(); ++i) {
    const uint32_t m = p[i] >> 24;
    uint32_t v = 0xFF000000u;
    for (int c = 0; c < 3; ++c) v |= (((p[i] >> (8 * c)) & 0xFF) * m + back[c] * (255 - m)) / 255 << (8 * c);
    out[i] = v;
  }
  return out;
}

std::string Artifacts() {
  const std::string folder = qxtest::BuildDir() + "/test-artifacts/picture/save/";
  MakeFolders(folder);
  return folder;
}

// Pillow's reading of files: its mode and the pixels as B, G, R, A.
struct PillowView {
  std::string mode;
  std::vector<uint32_t> pixels;
};
std::map<std::string, PillowView> ReadWithPillow(const std::vector<std::string>& files) {
  std::map<std::string, PillowView> result;
  const qxtest::ScratchDir scratch("picture_codec_pillow");
  std::ofstream(scratch.File("read.py")) << "import os, sys\nfrom PIL import Image\n"
                                            "for f in sys.argv[2:]:\n"
                                            "    im = Image.open(f)\n"
                                            "    print(f, im.mode)\n"
                                            "    dump = os.path.join(sys.argv[1], os.path.basename(f) + '.rgba')\n"
                                            "    open(dump, 'wb').write(im.convert('RGBA').tobytes())\n";
  std::string command = "/usr/bin/python3 '" + scratch.File("read.py") + "' '" + scratch.path() + "'", out;
  for (const std::string& f : files) command += " '" + f + "'";
  if (qxtest::RunCommand(command, &out) != 0) return result;
  std::istringstream lines(out);
  std::string file, mode;
  while (lines >> file >> mode) {
    const std::vector<uint8_t> rgba =
        testing::ReadBytes(scratch.File(std::filesystem::path(file).filename().string() + ".rgba"));
    PillowView v{mode, {}};
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
      v.pixels.push_back(uint32_t(rgba[i + 3]) << 24 | uint32_t(rgba[i]) << 16 | uint32_t(rgba[i + 1]) << 8 |
                         rgba[i + 2]);
    result[file] = v;
  }
  return result;
}

TEST(PictureSave, EveryFormatByItsRules) {
  if (!qxtest::HaveProgram("identify-im6.q16") || !qxtest::HaveProgram("/usr/bin/python3"))
    QX_SKIP_WITHOUT_TOOL("identify-im6.q16, /usr/bin/python3 with Pillow");
  const std::string dir = Artifacts();
  const std::map<std::string, std::vector<uint32_t>> pictures = {
      {"colors200", Colours(200)}, {"colors300", Colours(300)}, {"semi", SemiTransparent()}, {"alpha", AlphaZero()}};
  // The opaque 300-colour source, for a look beside what was saved.
  ASSERT_EQ(SavePng(dir + "source300.png",
                    PixelsView{reinterpret_cast<const uint8_t*>(pictures.at("colors300").data()), kW, kH, false, 0},
                    PngColor::kRgba),
            kPictureOk);

  struct Case {
    const char* picture;
    const char* file;
    Guid format;
    const char* identify;  // %m %r of ImageMagick's identify
    const char* mode;      // Pillow's mode
    const char* pixels;    // "same", "drawn" (over the background) or "" (not compared)
  };
  const Case cases[] = {
      {"colors200", "colors200.png", kImageFormatPNG, "PNG PseudoClass sRGB ", "P", "same"},
      {"colors300", "colors300.png", kImageFormatPNG, "PNG DirectClass sRGB ", "RGB", "same"},
      {"colors200", "colors200.bmp", kImageFormatBMP, "BMP3 PseudoClass sRGB ", "P", "same"},
      {"colors300", "colors300.bmp", kImageFormatBMP, "BMP3 DirectClass sRGB ", "RGB", "same"},
      {"colors200", "colors200.tif", kImageFormatTIFF, "TIFF PseudoClass sRGB ", "P", "same"},
      {"colors300", "colors300.tif", kImageFormatTIFF, "TIFF DirectClass sRGB ", "RGB", "same"},
      {"colors200", "colors200.gif", kImageFormatGIF, "GIF PseudoClass sRGB ", "P", "same"},
      {"colors300", "colors300.gif", kImageFormatGIF, "GIF PseudoClass sRGB ", "P", ""},
      {"semi", "alpha.png", kImageFormatPNG, "PNG DirectClass sRGB Matte", "RGBA", "same"},
      {"semi", "semi.tif", kImageFormatTIFF, "TIFF DirectClass sRGB Matte", "RGBA", "same"},
      // Drawn over the background, these still hold fewer than 257 colours.
      {"semi", "semi.bmp", kImageFormatBMP, "BMP3 PseudoClass sRGB ", "P", "drawn"},
      {"alpha", "alpha0.png", kImageFormatPNG, "PNG DirectClass sRGB Matte", "RGBA", "same"},
      {"alpha", "alpha0.bmp", kImageFormatBMP, "BMP3 PseudoClass sRGB ", "P", "drawn"},
      {"colors300", "photo.jpg", kImageFormatJPEG, "JPEG DirectClass sRGB ", "RGB", ""},
      {"semi", "semi.jpg", kImageFormatJPEG, "JPEG DirectClass sRGB ", "RGB", ""},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) {
    const std::vector<uint32_t>& p = pictures.at(c.picture);
    ASSERT_EQ(SaveImageFile(dir + c.file, c.format, p.data(), kW, kH, kBack, kQuality), 1) << c.file;
    files.push_back(dir + c.file);
  }
  const auto pillow = ReadWithPillow(files);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir + c.file;
    // Kind, size and storage class by ImageMagick; the quality of a JPEG.
    std::string out;
    ASSERT_EQ(qxtest::RunCommand("identify-im6.q16 -format '%m %w %h %r|%Q' '" + path + "'", &out), 0);
    const std::string identified = out.substr(0, out.find('|'));
    EXPECT_EQ(identified, std::string(c.identify).insert(std::string(c.identify).find(' '), " 40 30"));
    if (c.format == kImageFormatJPEG) {
      EXPECT_EQ(out.substr(out.find('|') + 1), std::to_string(kQuality));
    }
    // Mode and pixels by Pillow.
    ASSERT_TRUE(pillow.count(path)) << "Pillow did not read it";
    const PillowView& v = pillow.at(path);
    EXPECT_EQ(v.mode, c.mode);
    const std::vector<uint32_t>& p = pictures.at(c.picture);
    const std::string rule = c.pixels;
    if (rule == "same") {
      EXPECT_EQ(v.pixels, p);
    } else if (rule == "drawn") {
      EXPECT_EQ(v.pixels, OverBackground(p));
    }
  }
}

// The GIF writer's palette by the count of colours and transparency.
TEST(PictureSave, GifPalettes) {
  const bool gifsicle = qxtest::HaveProgram("gifsicle");
  const std::string dir = Artifacts();
  struct Case {
    const char* file;
    int32_t colours;
    bool transparent;
    const char* table;  // gifsicle's "global color table [n]"
    bool exact;         // every opaque pixel keeps its colour
  };
  const Case cases[] = {
      {"c2.gif", 2, false, "[2]", true},        {"c3.gif", 3, false, "[4]", true},
      {"c255t.gif", 255, true, "[256]", true},   // 255 + 1 fit 8 bits
      {"c256t.gif", 256, true, "[256]", false},  // 256 + 1 do not: a reduced palette
      {"c256.gif", 256, false, "[256]", true},  {"c129.gif", 129, false, "[256]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint32_t> p = Colours(c.colours);
    if (c.transparent) {
      // Every colour stays in the picture; the first pixels of the last row
      // are transparent (of colours met elsewhere too).
      for (int32_t x = 0; x < 8; ++x) p[size_t(kH - 1) * kW + x] &= 0xFFFFFF;
    }
    ASSERT_EQ(SaveImageFile(dir + c.file, kImageFormatGIF, p.data(), kW, kH, kBack, kQuality), 1);
    LoadedPicture l;
    LoadItemImage(dir + c.file, 0, &l);
    ASSERT_EQ(l.formatGuid, kImageFormatGIF);
    ASSERT_EQ(l.plain.width, kW);
    size_t kept = 0, opaque = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      if ((p[i] >> 24) == 0) {
        EXPECT_EQ(l.plain.pixels()[i] >> 24, 0u) << i;
        continue;
      }
      ++opaque;
      kept += l.plain.pixels()[i] == p[i];
    }
    if (c.exact) {
      EXPECT_EQ(kept, opaque);
    } else {
      EXPECT_LT(kept, opaque);
    }
    if (gifsicle) {
      std::string out;
      ASSERT_EQ(qxtest::RunCommand("gifsicle --info '" + dir + c.file + "' 2>&1", &out), 0);
      EXPECT_NE(out.find(std::string("global color table ") + c.table), std::string::npos) << out;
      EXPECT_EQ(out.find("warning"), std::string::npos) << out;
      EXPECT_EQ(out.find("transparent") != std::string::npos, c.transparent) << out;
    }
  }
}

TEST(PictureSave, RefusalsAndBlend) {
  const std::vector<uint32_t> p = Colours(10);
  qxtest::ScratchDir dir("picture_codec_refusals");
  // A format without an encoder is refused, not written as another format.
  EXPECT_EQ(SaveImageFile(dir.File("a.ico"), kImageFormatIcon, p.data(), kW, kH, kBack, kQuality), 0);
  EXPECT_EQ(SaveImageFile(dir.File("a.png"), kImageFormatPNG, nullptr, kW, kH, kBack, kQuality), 0);
  EXPECT_EQ(SaveImageFile(dir.File("a.png"), kImageFormatPNG, p.data(), 0, kH, kBack, kQuality), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // Quality 0 is written as 1.
  ASSERT_EQ(SaveImageFile(dir.File("q0.jpg"), kImageFormatJPEG, p.data(), kW, kH, kBack, 0), 1);
  if (qxtest::HaveProgram("identify-im6.q16")) {
    std::string out;
    qxtest::RunCommand("identify-im6.q16 -format '%Q' '" + dir.File("q0.jpg") + "'", &out);
    EXPECT_EQ(out, "1");
  }
  // The blend: alpha 0 gives the background, 255 the pixel, between the rule.
  const uint32_t pixels[] = {0x00FFFFFF, 0xFF102030, 0x80FF0000, 0x01000000};
  uint32_t out[4];
  RenderPixelsToBitmap(pixels, 4, 1, 0x00C08040, out);  // background R 0x40, G 0x80, B 0xC0
  EXPECT_EQ(out[0], 0xFF4080C0u);
  EXPECT_EQ(out[1], 0xFF102030u);
  EXPECT_EQ(out[2], 0xFF9F3F5Fu);  // R (0xFF x 128 + 0x40 x 127) / 255 = 0x9F, G 0x3F, B 0x5F
  EXPECT_EQ(out[3], 0xFF3F7FBFu);
}

// Saving over a file keeps what its own format holds beside the pixels: a
// 32-bit BMP's alpha with its header size, a PNG's 16-bit samples, and a
// TIFF's later pages, each turned by its own orientation tag so that it
// looks as it did. Files by ImageMagick, read back by it.
TEST(PictureSave, SavingOverKeepsTheFilesOwnForm) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("ImageMagick");
  qxtest::ScratchDir dir("picture_codec_save_over");
  const std::string im = "convert-im6.q16 ";
  struct Case {
    const char* name;
    std::string make;  // shell commands making OUT
    Guid format;
  };
  const std::string p1 = dir.File("p1.tif"), p2 = dir.File("p2.tif");
  const Case cases[] = {
      {"v5.bmp", im + "-size 6x4 gradient:'#ff000080'-'#0000ff00' \"$OUT\"", kImageFormatBMP},
      {"v4.bmp", "", kImageFormatBMP},
      {"deep.png", im + "-size 64x4 gradient:'#123457'-'#fedcb9' -depth 16 \"$OUT\"", kImageFormatPNG},
      {"deepa.png", im + "-size 6x4 gradient:'#ff000080'-'#0000ffff' -depth 16 \"$OUT\"", kImageFormatPNG},
      {"two.tif",
       im + "-size 6x4 gradient:red-blue -depth 8 '" + p1 + "' && " + im +
           "-size 8x3 gradient:lime-navy -orient RightTop -depth 8 '" + p2 + "' && " + im + "'" + p1 + "' '" + p2 +
           "' \"$OUT\"",
       kImageFormatTIFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name), before = dir.File(std::string("before-") + c.name);
    if (c.make.empty()) {
      // A 108-byte header with an alpha mask, by our own writer.
      const std::vector<uint32_t> p = SemiTransparent();
      ASSERT_EQ(SaveBmp(path, PixelsView{reinterpret_cast<const uint8_t*>(p.data()), kW, kH, false, 0},
                        BmpOptions{32, 108, false, true}),
                kPictureOk);
    } else {
      ASSERT_EQ(qxtest::RunCommand("OUT='" + path + "'; " + c.make), 0);
    }
    ASSERT_EQ(qxtest::RunCommand("cp '" + path + "' '" + before + "'"), 0);
    LoadedPicture loaded;
    LoadItemImage(path, 0, &loaded);
    ASSERT_EQ(loaded.loadError, 0);
    const SaveSource source{path, 0};
    ASSERT_EQ(SaveImageFile(path, c.format, loaded.plain.pixels(), loaded.plain.width, loaded.plain.height, kBack,
                            kQuality, &source),
              1);
    std::string was, now;
    const std::string describe = "identify-im6.q16 -format '%m %z %A\\n' ";
    qxtest::RunCommand(describe + "'" + before + "'", &was);
    qxtest::RunCommand(describe + "'" + path + "'", &now);
    EXPECT_EQ(now, was);
    const std::vector<uint8_t> a = testing::ReadBytes(before), b = testing::ReadBytes(path);
    if (c.format == kImageFormatBMP) {
      ASSERT_GE(b.size(), 30u);
      EXPECT_EQ(std::memcmp(a.data() + 14, b.data() + 14, 4), 0) << "info header size";
      EXPECT_EQ(b[28], 32) << "bits";
    }
    // Every page looks as it did, turned upright by its own tag.
    std::string pixelsWas, pixelsNow;
    qxtest::RunCommand(im + "'" + before + "' -auto-orient -depth 8 rgba:-", &pixelsWas);
    qxtest::RunCommand(im + "'" + path + "' -auto-orient -depth 8 rgba:-", &pixelsNow);
    EXPECT_FALSE(pixelsWas.empty());
    ASSERT_EQ(pixelsNow.size(), pixelsWas.size());
    int worst = 0;
    for (size_t i = 0; i < pixelsNow.size(); ++i)
      worst = std::max(worst, std::abs(int(uint8_t(pixelsNow[i])) - int(uint8_t(pixelsWas[i]))));
    // The program works on 8 bits a sample: a 16-bit file's samples come
    // back within one level.
    EXPECT_LE(worst, c.format == kImageFormatPNG ? 1 : 0);
  }
}

// A picture of many colours that no format squeezes below a few kilobytes.
std::vector<uint32_t> Noise(int32_t w, int32_t h) {
  std::vector<uint32_t> p(size_t(w) * h);
  uint32_t state = 12345;
  for (uint32_t& v : p) {
    state = state * 1664525u + 1013904223u;
    v = 0xFF000000u | (state >> 8);
  }
  return p;
}

size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_symlink() || e.is_regular_file() ? 1 : 0;
  return n;
}

TEST(PictureSave, FailuresLeaveTheOldFileAndNoTemporary) {
  const int32_t w = 256, h = 128;
  const std::vector<uint32_t> p = Noise(w, h);
  const std::pair<const char*, Guid> formats[] = {{"png", kImageFormatPNG},
                                                  {"bmp", kImageFormatBMP},
                                                  {"tif", kImageFormatTIFF},
                                                  {"jpg", kImageFormatJPEG},
                                                  {"gif", kImageFormatGIF}};
  for (const auto& [ext, format] : formats) {
    SCOPED_TRACE(ext);
    const std::string name = std::string("x.") + ext;
    {
      // A link to a device that is always full.
      qxtest::ScratchDir dir("picture_codec_full");
      ASSERT_EQ(symlink("/dev/full", dir.File(name).c_str()), 0);
      EXPECT_EQ(SaveImageFile(dir.File(name), format, p.data(), w, h, kBack, kQuality), 0);
      EXPECT_TRUE(std::filesystem::is_symlink(dir.File(name)));
      EXPECT_EQ(FilesIn(dir.path()), 1u);
    }
    {
      // A file size limit below the file's size.
      qxtest::ScratchDir dir("picture_codec_limit");
      std::ofstream(dir.File(name)) << "old picture";
      EXPECT_TRUE(qxtest::InChildUnderFileSizeLimit(4096, [&] {
        return SaveImageFile(dir.File(name), format, p.data(), w, h, kBack, kQuality) == 0;
      })) << "the failure is reported";
      std::string old;
      ReadFileHead(dir.File(name), 100, &old);
      EXPECT_EQ(old, "old picture");
      EXPECT_EQ(FilesIn(dir.path()), 1u);
    }
    {
      // A folder that is not there.
      qxtest::ScratchDir dir("picture_codec_missing");
      EXPECT_EQ(SaveImageFile(dir.File("none/" + name), format, p.data(), w, h, kBack, kQuality), 0);
      EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
  }
}

TEST(PictureSave, NewCanvas) {
  if (!qxtest::HaveProgram("/usr/bin/python3")) QX_SKIP_WITHOUT_TOOL("/usr/bin/python3 with Pillow");
  const std::string dir = Artifacts();
  // The 4 x 3 gradient from black at the bottom to white; a left-right
  // gradient of other colours; one colour.
  ASSERT_EQ(CreateCanvasFile(dir + "canvas_rows.png", 4, 3, 1, 0x000000, 0xFFFFFF), 1);
  ASSERT_EQ(CreateCanvasFile(dir + "canvas_columns.png", 4, 2, 2, 0x0000FF, 0xFF0000), 1);
  ASSERT_EQ(CreateCanvasFile(dir + "canvas_plain.png", 3, 2, 0, 0x00336699, 0), 1);
  EXPECT_EQ(CreateCanvasFile(dir + "canvas_none.png", 0, 2, 0, 0, 0), 0);
  const auto pillow = ReadWithPillow({dir + "canvas_rows.png", dir + "canvas_columns.png", dir + "canvas_plain.png"});
  ASSERT_EQ(pillow.size(), 3u);
  const auto grey = [](uint32_t v) { return 0xFF000000u | v << 16 | v << 8 | v; };
  const PillowView& rows = pillow.at(dir + "canvas_rows.png");
  EXPECT_EQ(rows.mode, "RGB");
  const std::vector<uint32_t> rowsWanted = {grey(0xAA), grey(0xAA), grey(0xAA), grey(0xAA), grey(0x55), grey(0x55),
                                            grey(0x55), grey(0x55), grey(0),    grey(0),    grey(0),    grey(0)};
  EXPECT_EQ(rows.pixels, rowsWanted);
  // Red 0xFF to 0, blue 0 to 0xFF over 4 columns: steps of trunc(x x 255 / 4).
  std::vector<uint32_t> columnsWanted;
  for (int y = 0; y < 2; ++y)
    for (uint32_t s : {0u, 63u, 127u, 191u}) columnsWanted.push_back(0xFF000000u | (0xFF - s) << 16 | s);
  EXPECT_EQ(pillow.at(dir + "canvas_columns.png").pixels, columnsWanted);
  EXPECT_EQ(pillow.at(dir + "canvas_plain.png").pixels, std::vector<uint32_t>(6, 0xFF996633u));
}

}  // namespace
}  // namespace qx::picture
