/*
 * Checks the picture encoders from three sides: outside programs must read what they write, bad
 * arguments and failing writes must be reported, and metadata and TIFF pages must survive a round
 * trip. The first test decodes fixtures made by ImageMagick, saves them through a table of cases
 * and compares each result with a reference or, for JPEG, with the source. The later tests build
 * their pixels in memory and need none of those programs. Pixels are four bytes in the order B, G,
 * R, A, so a little-endian uint32_t reads as 0xAARRGGBB.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "platform/known_folders.h"
#include "tests/common/picture_io/picture_io_test_util.h"
#include "tests/support/test_support.h"

namespace {

const char kPython[] = "/usr/bin/python3";  // Debian's, which has Pillow

std::string EncodeFixture(const std::string& name) {
  return qxtest::PictureFixtureDir() + "/" + name;
}

// The encoded pictures stay here after the run for inspection; the first test deletes only the
// reference files it adds.
std::string ArtifactDir() {
  const std::string dir = qxtest::BuildDir() + "/test-artifacts/picture_io";
  qx::MakeFolders(dir);
  return dir;
}

// Strips the end only, so that a tool's "0\n" compares equal to "0".
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The pixels of a picture with at most 256 colours as palette indices.
struct Indexed {
  std::vector<uint8_t> indices;
  std::vector<uint32_t> palette;
  // The view borrows both vectors: this object must outlive it, and growing either vector
  // afterwards would leave its pointers dangling.
  qx::IndexedView View(int32_t w, int32_t h) const {
    qx::IndexedView v;
    v.indices = indices.data();
    v.width = w;
    v.height = h;
    v.palette = palette.data();
    v.paletteCount = static_cast<int32_t>(palette.size());
    return v;
  }
};

// Numbers colours in order of first appearance: pixels red, blue, red give indices 0, 1, 0 and a
// two-entry palette.
Indexed ToIndexed(const qx::DecodedPicture& p) {
  Indexed out;
  std::map<uint32_t, uint8_t> seen;
  for (size_t i = 0; i < p.Bytes(); i += 4) {
    // Bytes B, G, R become 0xRRGGBB, so 10 20 30 in hex gives 0x302010. Alpha is left out, and
    // pixels that differ only in alpha share an entry.
    const uint32_t c = p.pixels[i] | p.pixels[i + 1] << 8 | p.pixels[i + 2] << 16;
    auto it = seen.find(c);
    if (it == seen.end()) {
      // The index is the palette's size before the push below, so the two statements must stay in
      // this order. A 257th colour would wrap to index 0; the caller asserts the palette size
      // before it uses the result.
      it = seen.emplace(c, static_cast<uint8_t>(out.palette.size())).first;
      out.palette.push_back(c);
    }
    out.indices.push_back(it->second);
  }
  return out;
}

TEST(PictureEncode, OutsideToolsReadEveryLayout) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  if (!qxtest::HaveProgram("identify-im6.q16")) QX_SKIP_WITHOUT_TOOL("identify-im6.q16");
  if (!qxtest::HaveProgram("compare-im6.q16")) QX_SKIP_WITHOUT_TOOL("compare-im6.q16");
  if (qxtest::RunCommand(std::string(kPython) + " -c 'import PIL'") != 0) QX_SKIP_WITHOUT_TOOL("python3-pil");
  // At most 50 colours leaves ample room in a 256-entry palette. The file lands in the fixture
  // folder, where the decode below and the palette cases look for it.
  ASSERT_TRUE(qxtest::Convert("src.png -colors 50 PNG8:src_pal.png"));
  qx::DecodedPicture opaque, alpha, pal;
  ASSERT_EQ(qx::DecodePicture(EncodeFixture("src.png"), &opaque), qx::kPictureOk);
  ASSERT_EQ(qx::DecodePicture(EncodeFixture("src_alpha.png"), &alpha), qx::kPictureOk);
  ASSERT_EQ(qx::DecodePicture(EncodeFixture("src_pal.png"), &pal), qx::kPictureOk);
  const Indexed indexed = ToIndexed(pal);
  ASSERT_LE(indexed.palette.size(), 256u);
  const qx::IndexedView iv = indexed.View(pal.width, pal.height);

  // A bottom-up copy of the opaque picture: encoders must put its rows back.
  std::vector<uint8_t> flipped(opaque.Bytes());
  // Source rows are packed: 97 pixels of 4 bytes make 388 bytes. Row 0 is copied to row 60 of the
  // 61, row 60 to row 0.
  const size_t row = size_t(opaque.width) * 4;
  for (int32_t y = 0; y < opaque.height; ++y)
    std::memcpy(flipped.data() + size_t(opaque.height - 1 - y) * row, opaque.pixels.get() + size_t(y) * row, row);
  qx::PixelsView bottomUp = qxtest::ViewOf(opaque);
  bottomUp.pixels = flipped.data();
  // The flag undoes the reversed storage, so the bottom-up PNG case can be compared with src.png
  // itself.
  bottomUp.bottomUp = true;

  const auto bmp = [](int bits, int header, bool topDown) {
    qx::BmpOptions o;
    o.bitCount = bits;
    o.headerSize = header;
    o.topDown = topDown;
    return o;
  };
  struct Case {
    std::string name;
    // The closures capture the decoded pictures and views above by reference, so they may run only
    // while those locals are alive.
    std::function<int32_t(const std::string&)> save;
    std::string format;     // identify's %m (BMP3: a 40-byte header)
    std::string pilMode;    // Pillow's mode
    std::string reference;  // the fixture it must equal ("" for JPEG)
  };
  // The odd width matters for BMP, whose rows are padded to a multiple of 4: 97 pixels take 291
  // bytes at 24 bits, stored as 292, and 97 bytes at 8 bits, stored as 100. The reference column
  // is the start of a convert command line, so it can carry options after the file name.
  const std::vector<Case> cases = {
      {"q80.jpg", [&](const std::string& p) { return qx::SaveJpeg(p, qxtest::ViewOf(opaque), 80); }, "JPEG", "RGB", ""},
      {"bottom_up.jpg", [&](const std::string& p) { return qx::SaveJpeg(p, bottomUp, 80); }, "JPEG", "RGB", ""},
      {"rgb.png", [&](const std::string& p) { return qx::SavePng(p, qxtest::ViewOf(alpha), qx::PngColor::kRgb); },
       "PNG", "RGB", "src_alpha.png -alpha off"},
      {"rgba.png", [&](const std::string& p) { return qx::SavePng(p, qxtest::ViewOf(alpha), qx::PngColor::kRgba); },
       "PNG", "RGBA", "src_alpha.png"},
      {"bottom_up.png", [&](const std::string& p) { return qx::SavePng(p, bottomUp, qx::PngColor::kRgb); }, "PNG",
       "RGB", "src.png"},
      {"palette.png", [&](const std::string& p) { return qx::SavePng(p, iv); }, "PNG", "P", "src_pal.png"},
      {"bits24.bmp", [&](const std::string& p) { return qx::SaveBmp(p, qxtest::ViewOf(opaque), bmp(24, 40, false)); },
       "BMP3", "RGB", "src.png"},
      {"bits24_v5_top_down.bmp",
       [&](const std::string& p) { return qx::SaveBmp(p, qxtest::ViewOf(opaque), bmp(24, 124, true)); }, "BMP", "RGB",
       "src.png"},
      {"bits32_v4.bmp",
       [&](const std::string& p) { return qx::SaveBmp(p, qxtest::ViewOf(alpha), bmp(32, 108, false)); }, "BMP", "RGBA",
       "src_alpha.png"},
      {"bits32_v5.bmp",
       [&](const std::string& p) { return qx::SaveBmp(p, qxtest::ViewOf(alpha), bmp(32, 124, false)); }, "BMP", "RGBA",
       "src_alpha.png"},
      {"bits8.bmp", [&](const std::string& p) { return qx::SaveBmp(p, iv, bmp(8, 40, false)); }, "BMP3", "P",
       "src_pal.png"},
      {"rgb.tif", [&](const std::string& p) { return qx::SaveTiff(p, qxtest::ViewOf(opaque), qx::TiffColor::kRgb); },
       "TIFF", "RGB", "src.png"},
      {"rgba.tif", [&](const std::string& p) { return qx::SaveTiff(p, qxtest::ViewOf(alpha), qx::TiffColor::kRgba); },
       "TIFF", "RGBA", "src_alpha.png"},
      {"palette.tif", [&](const std::string& p) { return qx::SaveTiff(p, iv); }, "TIFF", "P", "src_pal.png"},
  };
  const std::string dir = ArtifactDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    ASSERT_EQ(c.save(path), qx::kPictureOk);
    std::string id;
    ASSERT_EQ(qxtest::RunCommand("identify-im6.q16 -format '%m %w %h %Q' '" + path + "'", &id), 0);
    // Only JPEG has a quality to check. For the other formats the number identify printed is put
    // back into the expected text, so that field matches itself and only format, width and height
    // count.
    const std::string quality = c.format == "JPEG" ? "80" : id.substr(id.rfind(' ') + 1);
    EXPECT_EQ(Trim(id), c.format + " 97 61 " + quality);
    std::string mode;
    // load() forces Pillow to decode the pixels; open() alone reads little more than the header
    // and would let damaged data through.
    ASSERT_EQ(qxtest::RunCommand(std::string(kPython) + " -c \"from PIL import Image; im = Image.open('" + path +
                                     "'); im.load(); print(im.mode, im.size[0], im.size[1])\"",
                                 &mode),
              0);
    EXPECT_EQ(Trim(mode), c.pilMode + " 97 61");
    std::string metric;
    if (c.reference.empty()) {
      // compare prints its metric on stderr, hence the redirection, and exits non-zero for
      // pictures that merely differ, so its status is not checked. An error message without a
      // leading number makes atof return 0, which fails the limit below.
      qxtest::RunCommand("compare-im6.q16 -metric PSNR '" + EncodeFixture("src.png") + "' '" + path + "' null: 2>&1",
                         &metric);
      EXPECT_GT(std::atof(metric.c_str()), 30.0) << metric;
    } else {
      // The reference as ImageMagick makes it (alpha dropped where asked), pixel for pixel.
      const std::string ref = dir + "/reference_" + c.name + ".png";
      ASSERT_TRUE(qxtest::Convert(c.reference + " '" + ref + "'"));
      // AE counts differing pixels, so "0" means that not one differs.
      qxtest::RunCommand("compare-im6.q16 -metric AE '" + ref + "' '" + path + "' null: 2>&1", &metric);
      EXPECT_EQ(Trim(metric), "0");
      std::remove(ref.c_str());
    }
  }
}

TEST(PictureEncode, BadArgumentsAreRefused) {
  // 16 bytes are exactly 2 x 2 pixels of 4 bytes; each variant below spoils one property of this
  // valid view.
  uint8_t px[16] = {};
  qx::PixelsView v{px, 2, 2};
  std::vector<uint8_t> out;
  qx::PixelsView none = v;
  none.pixels = nullptr;
  qx::PixelsView narrow = v;
  // A row of two pixels needs 8 bytes, so a stride of 4 would make rows overlap.
  narrow.stride = 4;
  EXPECT_EQ(qx::EncodeJpeg(none, 80, &out), qx::kPictureErrArgument);
  EXPECT_EQ(qx::EncodeJpeg(v, 101, &out), qx::kPictureErrArgument);
  EXPECT_EQ(qx::EncodePng(narrow, qx::PngColor::kRgb, &out), qx::kPictureErrArgument);
  qx::BmpOptions o;
  o.headerSize = 64;
  EXPECT_EQ(qx::EncodeBmp(v, o, &out), qx::kPictureErrArgument);
  // Back to a header size that is accepted, so that the bit count alone is to blame for the next
  // refusal.
  o.headerSize = 40;
  o.bitCount = 16;
  EXPECT_EQ(qx::EncodeBmp(v, o, &out), qx::kPictureErrArgument);
  const uint8_t indices[4] = {0, 1, 2, 3};
  const uint32_t palette[3] = {0, 0xFFFFFF, 0xFF0000};
  qx::IndexedView iv{indices, 2, 2, false, 0, palette, 3};
  EXPECT_EQ(qx::EncodePng(iv, &out), qx::kPictureErrArgument) << "index 3 is past the palette";
  // With no palette entries even index 0 has no colour.
  iv.paletteCount = 0;
  EXPECT_EQ(qx::EncodeTiff(iv, &out), qx::kPictureErrArgument);
  // Quality 0 is written as 1.
  EXPECT_EQ(qx::EncodeJpeg(v, 0, &out), qx::kPictureOk);
}

// A file that cannot be opened gives an empty vector, which differs from the saved picture's bytes
// and so shows up as a failure.
std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

size_t EntriesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.exists() ? 1 : 0;
  return n;
}

// A full disk and a file-size limit: the old file stays and no temporary one
// is left, and the failure is reported.
TEST(PictureEncode, FailedWritesKeepTheOldFile) {
  std::vector<uint8_t> px(size_t(300) * 200 * 4);
  // Multiplying first and then keeping bits 24 to 31 gives noise-like bytes, 0x9E for i = 1. Flat
  // pixels could compress below the 4096-byte limit used later, and no write would fail.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  const qx::PixelsView v{px.data(), 300, 200};
  // Opening /dev/full succeeds and writing to it fails with "no space left", so the error arises
  // after the open.
  EXPECT_EQ(qx::SavePng("/dev/full", v, qx::PngColor::kRgba), qx::kPictureErrWrite);
  EXPECT_EQ(qx::SaveBmp("/dev/full", v, qx::BmpOptions()), qx::kPictureErrWrite);

  qxtest::ScratchDir dir("picture_fsize");
  const std::string target = dir.File("old.png");
  // The old file is a small 8 x 8 picture taken from the start of the same buffer, written before
  // any limit applies.
  ASSERT_EQ(qx::SavePng(target, qx::PixelsView{px.data(), 8, 8}, qx::PngColor::kRgb), qx::kPictureOk);
  const std::vector<uint8_t> before = Bytes(target);
  using Saver = int32_t (*)(const std::string&, const qx::PixelsView&);
  // Lambdas without captures convert to plain function pointers. All four formats are saved over
  // the same old.png, since the function called sets the format.
  const Saver savers[] = {
      [](const std::string& p, const qx::PixelsView& x) { return qx::SavePng(p, x, qx::PngColor::kRgba); },
      [](const std::string& p, const qx::PixelsView& x) { return qx::SaveJpeg(p, x, 95); },
      [](const std::string& p, const qx::PixelsView& x) { return qx::SaveBmp(p, x, qx::BmpOptions()); },
      [](const std::string& p, const qx::PixelsView& x) { return qx::SaveTiff(p, x, qx::TiffColor::kRgba); },
  };
  for (Saver save : savers) {
    // The limit belongs in a child process because it would otherwise also hit this one, including
    // its own log output.
    EXPECT_TRUE(qxtest::InChildUnderFileSizeLimit(4096, [&] { return save(target, v) == qx::kPictureErrWrite; }))
        << "the write failure is reported";
    // This also means that the next saver starts from the same old file.
    EXPECT_EQ(Bytes(target), before);
    EXPECT_EQ(EntriesIn(dir.path()), 1u) << "no temporary file is left";
  }
}

}  // namespace

namespace {

// The Exif block and a profile written by each writer come back as they
// were: a profile longer than one JPEG segment is split into chunks and put
// together again; a TIFF's further pages keep their pixels.
TEST(PictureEncode, MetadataAndTiffPagesComeBack) {
  qx::PictureMetadata meta;
  // A minimal little-endian TIFF structure: byte order, 42, directory offset 8, then a directory
  // with zero entries and no successor, 14 bytes in all.
  meta.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // A JPEG segment's length field has 16 bits, so 150000 bytes need at least three segments, while
  // 200 fit in one.
  for (size_t n : {size_t(200), size_t(150000)}) {
    SCOPED_TRACE(n);
    // A profile's header (size, class, colour space, connection space,
    // signature, no tags) and bytes of our own after it.
    meta.icc.assign(n, 0);
    // i * 13 alone repeats every 256 bytes; adding i / 256 makes neighbouring blocks differ, so
    // chunks joined in the wrong order show up.
    for (size_t i = 132; i < n; ++i) meta.icc[i] = static_cast<uint8_t>(i * 13 + i / 256);
    // The size is stored big-endian: 150000 is 0x000249F0, giving 00 02 49 F0. It must equal the
    // real length, which libpng checks.
    for (int k = 0; k < 4; ++k) meta.icc[size_t(k)] = static_cast<uint8_t>(n >> (24 - 8 * k));
    std::memcpy(meta.icc.data() + 12, "mntrRGB XYZ ", 12);
    std::memcpy(meta.icc.data() + 36, "acsp", 4);
    // X, Y and Z of the profile's white point as big-endian 16.16 fixed point: 0xF6D6 / 65536 is
    // about 0.9642, and Y is exactly 1.
    const uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::memcpy(meta.icc.data() + 68, d50, 12);
    std::vector<uint32_t> px(12 * 7, 0xFF204080u);
    const qx::PixelsView view{reinterpret_cast<const uint8_t*>(px.data()), 12, 7, false, 0};
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(kind);
      std::vector<uint8_t> bytes;
      const int32_t r = kind == 0   ? qx::EncodeJpeg(view, 80, &bytes, &meta)
                        : kind == 1 ? qx::EncodePng(view, qx::PngColor::kRgb, &bytes, &meta)
                                    : qx::EncodeTiff(view, qx::TiffColor::kRgb, &bytes, &meta);
      ASSERT_EQ(r, qx::kPictureOk);
      qx::PictureMetadata back;
      ASSERT_EQ(qx::ReadPictureMetadataMemory(bytes.data(), bytes.size(), &back), qx::kPictureOk);
      EXPECT_EQ(back.icc, meta.icc);
      // For TIFF, kind 2, only the profile is compared.
      if (kind < 2) {
        EXPECT_EQ(back.exif, meta.exif);
      }
    }
  }
  // A profile libpng refuses leaves the PNG without it, the Exif kept.
  qx::PictureMetadata bogus{meta.exif, std::vector<uint8_t>(64, 0x5A)};
  std::vector<uint32_t> one(4, 0xFF000000u);
  std::vector<uint8_t> png;
  ASSERT_EQ(qx::EncodePng(qx::PixelsView{reinterpret_cast<const uint8_t*>(one.data()), 2, 2, false, 0},
                          qx::PngColor::kRgb, &png, &bogus),
            qx::kPictureOk);
  qx::PictureMetadata back;
  ASSERT_EQ(qx::ReadPictureMetadataMemory(png.data(), png.size(), &back), qx::kPictureOk);
  EXPECT_EQ(back.exif, meta.exif);
  EXPECT_TRUE(back.icc.empty());
  // Three pages, the last with alpha.
  std::vector<uint32_t> a(5 * 4, 0xFF112233u), b(3 * 6, 0xFF445566u), c(2 * 2, 0x80778899u);
  const qx::PixelsView first{reinterpret_cast<const uint8_t*>(a.data()), 5, 4, false, 0};
  std::vector<qx::PixelsView> more = {{reinterpret_cast<const uint8_t*>(b.data()), 3, 6, false, 0},
                                      {reinterpret_cast<const uint8_t*>(c.data()), 2, 2, false, 0}};
  std::vector<uint8_t> tiff;
  // kRgb is passed for the call, yet the last page is expected back with its alpha of 0x80 and
  // unchanged colour bytes.
  ASSERT_EQ(qx::EncodeTiff(first, qx::TiffColor::kRgb, &tiff, nullptr, more), qx::kPictureOk);
  ASSERT_EQ(qx::CountTiffPagesMemory(tiff.data(), tiff.size()), 3);
  const std::vector<uint32_t>* want[] = {&a, &b, &c};
  for (int32_t k = 0; k < 3; ++k) {
    qx::DecodedPicture page;
    ASSERT_EQ(qx::DecodeTiffPageMemory(tiff.data(), tiff.size(), k, &page), qx::kPictureOk) << k;
    const auto* p = reinterpret_cast<const uint32_t*>(page.pixels.get());
    EXPECT_EQ(std::vector<uint32_t>(p, p + page.width * page.height), *want[k]) << k;
  }
  qx::DecodedPicture none;
  // Page numbers start at 0, so 3 is the first one past the end.
  EXPECT_NE(qx::DecodeTiffPageMemory(tiff.data(), tiff.size(), 3, &none), qx::kPictureOk);
  // Eight bytes hold only the TIFF header; the directory it points to is cut off.
  EXPECT_EQ(qx::CountTiffPagesMemory(tiff.data(), 8), 0);
}

}  // namespace
