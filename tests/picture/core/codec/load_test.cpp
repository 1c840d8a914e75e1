/*
 * Checks the picture loader from file bytes to finished item. Fixtures are made by ImageMagick and
 * exiftool in a shared folder or built byte by byte by small writers for animated cursors, TIFF
 * directories, JPEG heads and 32-bit BMPs. They are loaded, mostly from a path and from memory
 * alike, and compared with ImageMagick's reading or with computed pixels. Broken input has to end
 * in the placeholder picture or a plain refusal. Tests that need a tool skip without it, and the
 * conversions start from the folder's src.png.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "picture/core/codec/exif.h"
#include "picture/core/codec/picture_load.h"
#include "platform/known_folders.h"
#include "tests/picture/core/codec/codec_test_util.h"

namespace qx::picture {
namespace {

using testing::DifferenceFromImageMagick;
using testing::IsPlaceholder;
using testing::ReadBytes;
using testing::WriteBytes;

std::string Fixture(const std::string& name) {
  return qxtest::PictureFixtureDir() + "/" + name;
}

// Runs from inside the fixture folder, so commands can use bare file names; true when the exit
// code is 0.
bool Shell(const std::string& command) {
  return qxtest::RunCommand("cd '" + qxtest::PictureFixtureDir() + "' && " + command) == 0;
}

// Loads a file both ways; the memory load must give the same item.
LoadedPicture LoadBoth(const std::string& path, int32_t noExifRotation = 0) {
  // Uses EXPECT throughout, since ASSERT cannot be used in a function that returns a value. A
  // mismatch is reported with the path, and the item from the file is still handed to the caller.
  LoadedPicture fromFile, fromMemory;
  EXPECT_EQ(LoadItemImage(path, noExifRotation, &fromFile), 1);
  const std::vector<uint8_t> bytes = ReadBytes(path);
  EXPECT_EQ(LoadItemImageMemory(bytes.data(), bytes.size(), noExifRotation, &fromMemory), 1);
  EXPECT_EQ(fromMemory.formatGuid, fromFile.formatGuid) << path;
  EXPECT_EQ(fromMemory.pageCount, fromFile.pageCount) << path;
  EXPECT_EQ(fromMemory.loadError, fromFile.loadError) << path;
  EXPECT_EQ(fromMemory.plain.width, fromFile.plain.width) << path;
  EXPECT_EQ(fromMemory.plain.height, fromFile.plain.height) << path;
  // The pixels are compared only when the sizes agree, so the comparison cannot run past the
  // smaller buffer. Differing sizes have been reported above.
  if (fromFile.plain.bytes && fromMemory.plain.bytes && fromFile.plain.width == fromMemory.plain.width &&
      fromFile.plain.height == fromMemory.plain.height) {
    EXPECT_EQ(std::memcmp(fromFile.plain.bytes.get(), fromMemory.plain.bytes.get(),
                          size_t(fromFile.plain.width) * fromFile.plain.height * 4),
              0)
        << path;
  }
  return fromFile;
}

TEST(PictureLoad, EveryKindDecodesAsImageMagickReadsIt) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  struct Case {
    const char* name;
    const char* make;  // convert-im6.q16 arguments
    Guid format;
    int tolerance;               // 0 for lossless formats
    const char* reference = "";  // ImageMagick's reading
  };
  // Covers palettes, run lengths, bit fields, grey, 16-bit, interlaced, progressive and CMYK
  // pictures. The JPEG rows allow a difference of 1 because two decoders may round differently.
  // The CMYK row has ImageMagick convert to sRGB first, as the loader gives RGB.
  const Case cases[] = {
      {"b1.bmp", "src.png -type bilevel bmp3:b1.bmp", kImageFormatBMP, 0},
      {"b4.bmp", "src.png -colors 16 bmp3:b4.bmp", kImageFormatBMP, 0},
      {"b8.bmp", "src.png -colors 200 bmp3:b8.bmp", kImageFormatBMP, 0},
      {"rle8.bmp", "src.png -colors 100 -compress RLE bmp3:rle8.bmp", kImageFormatBMP, 0},
      {"b565.bmp", "src.png -define bmp:subtype=RGB565 b565.bmp", kImageFormatBMP, 0},
      {"b24.bmp", "src.png -type truecolor bmp3:b24.bmp", kImageFormatBMP, 0},
      {"b32.bmp", "src_alpha.png b32.bmp", kImageFormatBMP, 0},  // 32 bits with alpha: ReadBmp32
      {"grey.png", "src.png -colorspace Gray PNG8:grey.png", kImageFormatPNG, 0},
      {"greya.png", "src_alpha.png -colorspace Gray -type GrayscaleAlpha greya.png", kImageFormatPNG, 0},
      {"trns.png", "src_alpha.png -channel A -threshold 50% +channel PNG8:trns.png", kImageFormatPNG, 0},
      {"deep.png", "src_alpha.png -depth 16 PNG64:deep.png", kImageFormatPNG, 0},
      {"inter.png", "src_alpha.png -interlace PNG inter.png", kImageFormatPNG, 0},
      {"grey.jpg", "src.png -colorspace Gray -quality 90 grey.jpg", kImageFormatJPEG, 1},
      {"prog.jpg", "src.png -interlace Plane -quality 80 prog.jpg", kImageFormatJPEG, 1},
      {"cmyk.jpg", "src.png -colorspace CMYK -quality 92 cmyk.jpg", kImageFormatJPEG, 1, "-colorspace sRGB"},
      {"lzw.tif", "src.png -compress LZW lzw.tif", kImageFormatTIFF, 0},
      {"zip.tif", "src.png -compress Zip zip.tif", kImageFormatTIFF, 0},
      {"pal.tif", "src.png -colors 60 -type Palette pal.tif", kImageFormatTIFF, 0},
      {"rgba.tif", "src_alpha.png -compress LZW rgba.tif", kImageFormatTIFF, 0},
      {"pages.tif", "src.png rose: -compress LZW pages.tif", kImageFormatTIFF, 0},
      {"one.gif", "src.png -colors 64 one.gif", kImageFormatGIF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(qxtest::Convert(c.make));
    const LoadedPicture l = LoadBoth(Fixture(c.name));
    EXPECT_EQ(l.formatGuid, c.format);
    // Also holds for pages.tif, which has two pages, and for the GIF of one frame: both load as a
    // plain picture of one page.
    EXPECT_EQ(l.pageCount, 1);
    EXPECT_EQ(l.loadError, 0);
    EXPECT_FALSE(l.gif || l.icon || l.ani);
    // The [0] has ImageMagick read the first page, the one the loader takes from a TIFF of
    // several.
    const int diff = DifferenceFromImageMagick(l.plain, Fixture(c.name) + "[0]", c.reference);
    // The helper answers -1 when sizes differ or ImageMagick fails, and that would pass the upper
    // bound on its own.
    EXPECT_GE(diff, 0) << "sizes differ";
    EXPECT_LE(diff, c.tolerance);
  }
}

// An animated cursor of the given cursor files, one "icon" chunk each.
std::vector<uint8_t> AniOf(const std::vector<std::vector<uint8_t>>& frames) {
  // The body is put together first and the RIFF header last, since the header holds the body's
  // length. That length counts the ACON mark but not the eight bytes ahead of it.
  std::vector<uint8_t> body = {'A', 'C', 'O', 'N'};
  const auto put32 = [](std::vector<uint8_t>* v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v->push_back(uint8_t(x >> (8 * i)));
  };
  const auto chunk = [&](const char* id, const std::vector<uint8_t>& data) {
    body.insert(body.end(), id, id + 4);
    put32(&body, uint32_t(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    // RIFF chunks start at even offsets. The padding byte is not counted in the chunk's own size,
    // which was written above.
    if (data.size() % 2) body.push_back(0);
  };
  std::vector<uint8_t> anih;
  // Nine values of 32 bits, 36 bytes, and the first states that size. Then come the frames and
  // steps, four unused fields, a rate of 6 sixtieths of a second, and the flag that says the
  // frames are icon or cursor files.
  for (uint32_t v : {36u, uint32_t(frames.size()), uint32_t(frames.size()), 0u, 0u, 0u, 0u, 6u, 1u}) put32(&anih, v);
  chunk("anih", anih);
  // The list's type mark counts towards its size, so it goes into the same buffer as the frames.
  std::vector<uint8_t> list = {'f', 'r', 'a', 'm'};
  for (const auto& f : frames) {
    list.insert(list.end(), {'i', 'c', 'o', 'n'});
    put32(&list, uint32_t(f.size()));
    list.insert(list.end(), f.begin(), f.end());
    if (f.size() % 2) list.push_back(0);
  }
  chunk("LIST", list);
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  put32(&file, uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

TEST(PictureLoad, KindOrderAndContainers) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  ASSERT_TRUE(qxtest::Convert("src.png -colors 32 \\( src.png -negate -colors 32 \\) anim.gif"));
  ASSERT_TRUE(Shell("cp anim.gif anim_named.png"));
  ASSERT_TRUE(qxtest::Convert("src.png -resize 48x48! \\( src.png -resize 16x16! \\) two.ico"));
  std::vector<uint8_t> ico = ReadBytes(Fixture("two.ico"));
  ASSERT_GT(ico.size(), 6u);
  std::vector<uint8_t> cur = ico;
  // Byte 2 is the low byte of the type: 1 is an icon, 2 a cursor. The image data stays as it is.
  cur[2] = 2;  // the same entries as a cursor
  WriteBytes(Fixture("two.cur"), cur);
  WriteBytes(Fixture("three.ani"), AniOf({cur, cur, cur}));
  // The header announces one cursor, but three bytes follow where an entry takes 16. Two such
  // frames make an animation with a sound frame around nothing that decodes.
  const std::vector<uint8_t> broken = {0, 0, 2, 0, 1, 0, 9, 9, 9};
  WriteBytes(Fixture("dead.ani"), AniOf({broken, broken}));
  // A well-formed icon header with a count of 0.
  WriteBytes(Fixture("empty.ico"), {0, 0, 1, 0, 0, 0});
  WriteBytes(Fixture("text.png"), {'h', 'e', 'l', 'l', 'o', '\n'});
  // A GIF whose screen is far above the pixel cap.
  std::vector<uint8_t> huge = ReadBytes(Fixture("anim.gif"));
  // A GIF keeps its screen width in bytes 6 and 7 and its height in 8 and 9, so both become 65535,
  // over four thousand million pixels.
  huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;
  WriteBytes(Fixture("huge.gif"), huge);
  // A PNG whose header claims 65535 x 65535 pixels.
  std::vector<uint8_t> hugePng = ReadBytes(Fixture("src.png"));
  ASSERT_GT(hugePng.size(), 24u);
  // The PNG header holds the width in bytes 16 to 19 and the height in 20 to 23, high byte first,
  // so the two low bytes are set and the two high ones cleared.
  for (int i : {18, 19, 22, 23}) hugePng[size_t(i)] = 0xFF;
  for (int i : {16, 17, 20, 21}) hugePng[size_t(i)] = 0;
  WriteBytes(Fixture("huge.png"), hugePng);

  struct Case {
    const char* file;
    Guid format;
    int pages;
    const char* holder;  // "gif", "icon", "ani", "plain" or "placeholder"
  };
  const Case cases[] = {
      {"anim.gif", kImageFormatGIF, 2, "gif"},
      {"anim_named.png", kImageFormatGIF, 2, "gif"},  // the bytes decide, not the name
      {"two.ico", kImageFormatIcon, 2, "icon"},
      {"two.cur", kImageFormatIcon, 2, "icon"},
      {"three.ani", kImageFormatUndefined, 3, "ani"},
      {"dead.ani", kImageFormatBMP, 1, "placeholder"},   // no frame decodes
      {"empty.ico", kImageFormatBMP, 1, "placeholder"},  // no image
      {"text.png", kImageFormatBMP, 1, "placeholder"},
      {"huge.gif", kImageFormatBMP, 1, "placeholder"},
      {"huge.png", kImageFormatBMP, 1, "placeholder"},
      {"missing.png", kImageFormatBMP, 1, "placeholder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string holder = c.holder;
    LoadedPicture l;
    EXPECT_EQ(LoadItemImage(Fixture(c.file), 0, &l), 1);
    // The missing file has no bytes for a load from memory.
    if (std::string(c.file) != "missing.png") {
      const std::vector<uint8_t> bytes = ReadBytes(Fixture(c.file));
      LoadedPicture m;
      LoadItemImageMemory(bytes.data(), bytes.size(), 0, &m);
      EXPECT_EQ(m.formatGuid, l.formatGuid);
      EXPECT_EQ(m.pageCount, l.pageCount);
    }
    EXPECT_EQ(l.formatGuid, c.format);
    EXPECT_EQ(l.pageCount, c.pages);
    // Expected for the containers as well as for the placeholder, so this value alone does not
    // tell a failed load. The holder and the page count do.
    EXPECT_EQ(l.loadError, 1);
    EXPECT_EQ(bool(l.gif), holder == "gif");
    EXPECT_EQ(bool(l.icon), holder == "icon");
    EXPECT_EQ(bool(l.ani), holder == "ani");
    if (holder == "placeholder") {
      EXPECT_TRUE(IsPlaceholder(l));
    }
  }
  // The GIF's frames and the icon's images are those of the file.
  LoadedPicture l;
  // The same item is loaded into twice, so the second load has to replace the GIF of the first
  // with the icon.
  LoadItemImage(Fixture("anim.gif"), 0, &l);
  EXPECT_EQ(l.gif->screenWidth, 97);
  LoadItemImage(Fixture("two.cur"), 0, &l);
  EXPECT_EQ(l.icon->kind, kCursorKind);
  EXPECT_EQ(l.icon->images[1].width, 16);
}

TEST(PictureLoad, OpenTypesAndTheListsFileTest) {
  const std::string types = "bmp;gif;jpg;png;tif;ico;cur;ani";
  struct Match {
    const char* extension;
    const char* types;
    int32_t expected;
  };
  // Case is ignored, and an extension that is the start of an entry matches: "JP" by "jpg", "GIF"
  // by "gifs". The reverse does not hold, so "JPEG" is not matched by "jpg". An empty extension or
  // an empty list matches nothing, and an empty entry is passed over.
  const Match matches[] = {
      {"JPG", "bmp;gif;jpg", 1}, {"jpg", "BMP;GIF;JPG", 1}, {"JPEG", "bmp;gif;jpg", 0}, {"JP", "bmp;jpg", 1},
      {"", "bmp;jpg", 0},        {"PNGX", "png", 0},        {"TIF", "png;;tiff", 1},    {"X", "", 0},
      {"ANI", "ani", 1},         {"BM", "b;bm", 1},         {"GIF", "gi;gifs;x", 1},
  };
  for (const Match& m : matches)
    EXPECT_EQ(IsOpenType(m.extension, m.types), m.expected) << m.extension << " in " << m.types;

  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  ASSERT_TRUE(qxtest::Convert("src.png photo.jpeg"));
  ASSERT_TRUE(qxtest::Convert("src.png -colors 8 still.gif"));
  // Copies under .dat hide what the files are, so they can be accepted only by their contents, and
  // text under .JPG shows that an open type is accepted by name.
  ASSERT_TRUE(
      Shell("cp photo.jpeg photo_other.dat && cp still.gif gif.dat && printf 'text' > words.JPG && "
            "printf 'text' > words.dat && cp src.png big_is_fine.PNG"));
  // ImageMagick picks the format from the extension, so the picture is written as .bmp and renamed
  // afterwards.
  ASSERT_TRUE(qxtest::Convert("src_alpha.png b32.dat.bmp") && Shell("mv b32.dat.bmp b32.dat"));
  std::vector<uint8_t> bad = ReadBytes(Fixture("b32.dat"));
  // The swap touches the masks, which end 56 bytes into the info header, itself after the 14 bytes
  // of the file header.
  ASSERT_GT(bad.size(), 14u + 56);
  std::swap_ranges(bad.begin() + 14 + 40, bad.begin() + 14 + 44,
                   bad.begin() + 14 + 44);  // the red and green masks swapped
  WriteBytes(Fixture("b32bad.dat"), bad);
  struct Loadable {
    const char* file;
    int32_t plain, checked;  // without and with checkOtherTypes
  };
  // b32bad.dat is still a BMP by its first bytes, but with the red and green masks exchanged it is
  // not loadable even when other types are checked.
  const Loadable files[] = {
      {"photo.jpeg", 0, 1},       // taken only when other types are checked
      {"words.JPG", 1, 1},        // an open type is taken without looking inside
      {"photo_other.dat", 0, 1},  // a picture the codecs read
      {"gif.dat", 0, 1},         {"words.dat", 0, 0}, {"b32.dat", 0, 1}, {"b32bad.dat", 0, 0},
  };
  for (const Loadable& f : files) {
    EXPECT_EQ(IsLoadableFile(Fixture(f.file), types, 0), f.plain) << f.file;
    EXPECT_EQ(IsLoadableFile(Fixture(f.file), types, 1), f.checked) << f.file;
  }
}

// ---- Exif --------------------------------------------------------------------

TEST(PictureLoad, ExifOrientationMatchesImageMagicksAutoOrient) {
  if (!qxtest::HaveProgram("convert-im6.q16") || !qxtest::HaveProgram("exiftool"))
    QX_SKIP_WITHOUT_TOOL("convert-im6.q16, exiftool");
  // A picture whose sides differ, so that every turn shows.
  ASSERT_TRUE(qxtest::Convert("src.png -quality 95 o.jpg"));
  ASSERT_TRUE(qxtest::Convert("src.png -compress LZW o.tif"));
  // Every orientation of both files in one run of exiftool.
  std::string tagging = "exiftool -q";
  // The commands are parted by -execute, which the very first one does not need. The # makes
  // exiftool take the orientation as a number instead of a description.
  for (const char* ext : {"jpg", "tif"})
    for (int n = 1; n <= 8; ++n)
      tagging += std::string(n == 1 && std::string(ext) == "jpg" ? "" : " -execute") +
                 " -Orientation#=" + std::to_string(n) + " -o o" + std::to_string(n) + "." + ext + " o." + ext;
  ASSERT_TRUE(Shell(tagging));
  for (const char* ext : {"jpg", "tif"}) {
    // Holds the pixels of orientation 1 as the measure for the others, so that number has to come
    // first in the loop.
    PictureRecord stored;
    for (int n = 1; n <= 8; ++n) {
      SCOPED_TRACE(std::string(ext) + " orientation " + std::to_string(n));
      const std::string name = "o" + std::to_string(n) + "." + ext;
      EXPECT_EQ(ReadExifOrientationFile(Fixture(name)), n);
      LoadedPicture l = LoadBoth(Fixture(name));
      EXPECT_EQ(l.loadError, 0);
      // ImageMagick turns the picture by the same tag, so this checks the direction of each turn
      // and not just the size.
      EXPECT_LE(DifferenceFromImageMagick(l.plain, Fixture(name), "-auto-orient"), std::string(ext) == "jpg" ? 1 : 0);
      // Without the turn the picture is as stored.
      LoadedPicture asStored = LoadBoth(Fixture(name), 1);
      if (n == 1) {
        stored = std::move(asStored.plain);
        continue;
      }
      // The tag changes no stored pixel, so the load without the turn must give the same picture
      // for all eight files of a format.
      ASSERT_EQ(asStored.plain.width, stored.width);
      EXPECT_EQ(std::memcmp(asStored.plain.bytes.get(), stored.bytes.get(), size_t(stored.width) * stored.height * 4),
                0);
      // Rows and columns change places, so the pixel at (x, y) lands at (y, x). With 97 x 61
      // stored, (3, 2) at index 2 * 97 + 3 = 197 goes to 3 * 61 + 2 = 185 in the picture 61 wide.
      if (n == 5) {  // the transpose
        ASSERT_EQ(l.plain.width, stored.height);
        ASSERT_EQ(l.plain.height, stored.width);
        for (int32_t y = 0; y < stored.height; ++y)
          for (int32_t x = 0; x < stored.width; ++x)
            ASSERT_EQ(l.plain.pixels()[size_t(x) * l.plain.width + y], stored.pixels()[size_t(y) * stored.width + x]);
      }
    }
  }
}

// A TIFF header and a directory of the given entries (tag, type, value),
// in either byte order; with bigTiff the BigTIFF layout.
std::vector<uint8_t> TiffWith(bool little, bool bigTiff, const std::vector<std::array<uint32_t, 3>>& entries) {
  std::vector<uint8_t> v;
  // Writes a number in the given count of bytes, in the byte order of the file: 42 is 2A 00 in
  // little-endian and 00 2A in big-endian.
  const auto put = [&](uint64_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(x >> (8 * (little ? i : bytes - 1 - i))));
  };
  v.push_back(little ? 'I' : 'M');
  v.push_back(little ? 'I' : 'M');
  put(bigTiff ? 43 : 42, 2);
  if (bigTiff) {
    // BigTIFF states its offset size of 8 and a zero word, then puts the directory at 16 with a
    // count of eight bytes. The classic form puts it at 8 with a count of two.
    put(8, 2);
    put(0, 2);
    put(16, 8);
    put(entries.size(), 8);
  } else {
    put(8, 4);
    put(entries.size(), 2);
  }
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(1, bigTiff ? 8 : 4);
    // The value sits at the start of its field, in its own width.
    const int width = e[1] == 3 ? 2 : 4;
    put(e[2], width);
    // Fills the field after the value. In big-endian order a SHORT of 6 is thus 00 06 00 00; a
    // reader that took the whole field as one number would see 0x60000.
    put(0, (bigTiff ? 8 : 4) - width);
  }
  // The offset of the next directory; zero ends the chain.
  put(0, bigTiff ? 8 : 4);
  return v;
}

// A JPEG's head: SOI, the given segments, then a scan marker.
std::vector<uint8_t> JpegWith(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& segments) {
  std::vector<uint8_t> v = {0xFF, 0xD8};
  for (const auto& [marker, body] : segments) {
    // A segment's length is big-endian and counts its own two bytes but not the marker: a body of
    // 5 bytes is announced as 7.
    v.insert(v.end(), {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
    v.insert(v.end(), body.begin(), body.end());
  }
  v.insert(v.end(), {0xFF, 0xDA, 0, 2});
  return v;
}

// The mark that tells an Exif APP1 from other uses of that marker. Offsets in the TIFF count from
// its own start, after these six bytes.
std::vector<uint8_t> ExifBlock(const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> v = {'E', 'x', 'i', 'f', 0, 0};
  v.insert(v.end(), tiff.begin(), tiff.end());
  return v;
}

TEST(PictureLoad, ExifReaderCases) {
  // Tag 274 is the orientation, here 6 as a SHORT (type 3), between two tags the reader has to
  // step over.
  const std::vector<std::array<uint32_t, 3>> six = {{256, 3, 10}, {274, 3, 6}, {305, 2, 0}};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t expected;
  };
  std::vector<uint8_t> cut = TiffWith(true, false, six);
  // Header 8, count 2, the first entry 12 and half of the second: 28 bytes, while the count still
  // promises three entries.
  cut.resize(8 + 2 + 12 + 6);  // the orientation entry cut in half
  std::vector<uint8_t> farIfd = TiffWith(true, false, six);
  // The low three bytes of the little-endian directory offset, which becomes 0x00FFFFFF.
  farIfd[4] = farIfd[5] = farIfd[6] = 0xFF;  // the directory beyond the end
  // An expected 0 means that no orientation was found. The reader takes SHORT and LONG but not
  // RATIONAL, uses the first of two tags, passes over an APP1 without the Exif mark, and stops at
  // the scan.
  const Case cases[] = {
      {"TIFF, little-endian", TiffWith(true, false, six), 6},
      {"TIFF, big-endian", TiffWith(false, false, six), 6},
      {"BigTIFF", TiffWith(true, true, six), 6},
      {"BigTIFF, big-endian", TiffWith(false, true, {{274, 3, 8}}), 8},
      {"LONG type", TiffWith(false, false, {{274, 4, 3}}), 3},
      {"RATIONAL type", TiffWith(true, false, {{274, 5, 3}}), 0},
      {"no tag", TiffWith(true, false, {{256, 3, 10}}), 0},
      {"the first of two", TiffWith(true, false, {{274, 3, 7}, {274, 3, 2}}), 7},
      {"a directory cut short", cut, 0},
      {"a directory beyond the end", farIfd, 0},
      {"JPEG, APP0 before APP1",
       JpegWith({{0xE0, {'J', 'F', 'I', 'F', 0}}, {0xE1, ExifBlock(TiffWith(false, false, six))}}), 6},
      {"JPEG, XMP APP1 first",
       JpegWith({{0xE1, {'h', 't', 't', 'p', 0}}, {0xE1, ExifBlock(TiffWith(true, false, six))}}), 6},
      {"JPEG, Exif after the scan",
       [&] {
         std::vector<uint8_t> v = JpegWith({});
         const std::vector<uint8_t> tail = JpegWith({{0xE1, ExifBlock(TiffWith(true, false, six))}});
         // Leaves out the second start marker, so the Exif segment stands directly behind the scan
         // marker of the first head.
         v.insert(v.end(), tail.begin() + 2, tail.end());
         return v;
       }(),
       0},
      {"JPEG, an Exif block whose directory runs past the segment",
       [&] {
         // The entries follow the segment where a reader that ignored its
         // length would find them.
         const std::vector<uint8_t> tiff = TiffWith(true, false, six);
         // The announced length of 20 covers itself, the Exif mark and 12 bytes of the TIFF: its
         // header, the entry count and two bytes of the first entry. The other entries lie outside
         // the segment and must not be read.
         std::vector<uint8_t> v = {0xFF, 0xD8, 0xFF, 0xE1, 0, 2 + 6 + 12, 'E', 'x', 'i', 'f', 0, 0};
         v.insert(v.end(), tiff.begin(), tiff.end());
         v.insert(v.end(), {0xFF, 0xDA, 0, 2});
         return v;
       }(),
       0},
      {"PNG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadExifOrientation(c.bytes.data(), c.bytes.size()), c.expected) << c.what;
}

// ---- ReadBmp32 -------------------------------------------------------------------

struct Bmp32Spec {
  uint32_t headerSize = 40;
  // 0 is plain RGB and 3 is bit fields, where the masks below count.
  uint32_t compression = 0;
  // In the order red, green, blue, alpha.
  std::array<uint32_t, 4> masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  int32_t width = 3;
  int32_t height = 2;  // positive: bottom-up
  uint32_t gap = 0;    // bytes between the headers and the rows, announced by the file header
};

// Pixels of the test pictures: alpha 0x80, colours from the place.
uint32_t Pixel(int32_t x, int32_t y) {
  // Each place of the small picture has its own value, and x and y go to different channels, so
  // swapped rows or columns show: (2, 1) gives 0x80202005. The alpha is neither 0 nor 255, so it
  // shows whether it was kept.
  return 0x80000000u | uint32_t(0x10 * x) << 16 | uint32_t(0x20 * y) << 8 | 0x05;
}

std::vector<uint8_t> Bmp32(const Bmp32Spec& s) {
  std::vector<uint8_t> v;
  const auto put = [&](uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  // With a 40-byte header the three colour masks follow it and push the rows back by 12 bytes, to
  // 66. Longer headers hold the masks inside, and then the rows start right after the header and
  // the gap.
  const bool masksAfter = s.headerSize == 40 && s.compression == 3;
  const uint32_t offBits = 14 + s.headerSize + (masksAfter ? 12 : 0) + s.gap;
  const int32_t rows = s.height < 0 ? -s.height : s.height;
  put('B' | 'M' << 8, 2);
  put(offBits + uint32_t(s.width * rows * 4), 4);
  put(0, 4);
  put(offBits, 4);
  put(s.headerSize, 4);
  put(uint32_t(s.width), 4);
  put(uint32_t(s.height), 4);
  put(1, 2);
  put(32, 2);
  put(s.compression, 4);
  // Image size, two resolutions and two colour counts, all left at zero. They complete the first
  // 40 bytes of the header.
  for (int i = 0; i < 5; ++i) put(0, 4);
  if (s.headerSize > 40) {
    // Four masks bring the header to 56 bytes, and zeros fill up the longer ones.
    for (uint32_t m : s.masks) put(m, 4);
    while (v.size() < 14 + s.headerSize) v.push_back(0);
  } else if (masksAfter) {
    for (int i = 0; i < 3; ++i) put(s.masks[size_t(i)], 4);
  }
  // Filler unlike the pixels, so a reader that ignored the offset in the file header would give
  // wrong colours.
  v.insert(v.end(), s.gap, 0xEE);
  for (int32_t i = 0; i < rows; ++i) {
    // Pixel counts y from the top, so a bottom-up file starts with the last row: with two rows, y
    // is 1 and then 0.
    const int32_t y = s.height < 0 ? i : rows - 1 - i;
    for (int32_t x = 0; x < s.width; ++x) put(Pixel(x, y), 4);
  }
  return v;
}

TEST(PictureLoad, ReadBmp32Cases) {
  struct Case {
    const char* what;
    Bmp32Spec spec;
    int32_t ok;
    bool keepsAlpha;
  };
  // Alpha is kept only where a long header names an alpha mask. The other accepted forms come back
  // opaque, and masks in another order are refused instead of being converted.
  const Case cases[] = {
      {"40-byte header", {}, 1, false},
      {"40-byte header, top-down", {.height = -2}, 1, false},
      {"40-byte header, bit fields", {.compression = 3}, 1, false},
      {"108-byte header, ARGB masks", {.headerSize = 108, .compression = 3}, 1, true},
      {"124-byte header, ARGB masks", {.headerSize = 124, .compression = 3}, 1, true},
      {"108-byte header, BI_RGB", {.headerSize = 108}, 1, false},
      {"124-byte header, rows after a gap", {.headerSize = 124, .compression = 3, .gap = 36}, 1, true},
      {"masks in another order",
       {.headerSize = 108, .compression = 3, .masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}},
       0,
       false},
      {"no alpha mask", {.headerSize = 124, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF, 0}}, 0, false},
      {"40-byte header, masks in another order", {.compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000, 0}}, 0, false},
      {"56-byte header", {.headerSize = 56}, 0, false},
      {"RLE8", {.compression = 1}, 0, false},
      {"width 0", {.width = 0}, 0, false},
      {"height 0", {.height = 0}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = Bmp32(c.spec);
    PictureRecord p;
    ASSERT_EQ(ReadBmp32Memory(bytes.data(), bytes.size(), &p), c.ok);
    LoadedPicture l;
    LoadItemImageMemory(bytes.data(), bytes.size(), 0, &l);
    if (!c.ok) {
      // What the 32-bit reader refuses has to end as the placeholder in the full load too, so no
      // other decoder may pick it up.
      EXPECT_TRUE(IsPlaceholder(l));
      continue;
    }
    EXPECT_EQ(l.formatGuid, kImageFormatBMP);
    EXPECT_EQ(l.loadError, 0);
    ASSERT_EQ(p.width, 3);
    ASSERT_EQ(p.height, 2);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) {
        const uint32_t want = c.keepsAlpha ? Pixel(x, y) : (Pixel(x, y) | 0xFF000000u);
        // Checked directly and through the loader. Both give the top row first, whichever way the
        // file stores its rows.
        EXPECT_EQ(p.pixels()[y * 3 + x], want) << x << "," << y;
        EXPECT_EQ(l.plain.pixels()[y * 3 + x], want);
      }
  }
  // Hostile sizes: rows beyond the data, sizes whose product overflows, a
  // height of INT32_MIN, an offset past the end.
  std::vector<uint8_t> bytes = Bmp32({});
  const auto with = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> v = bytes;
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(value >> (8 * i));
    return v;
  };
  // Bytes 18 and 22 hold the width and height, 10 the offset of the rows. The file has 24 bytes of
  // pixels: width 4 would need 32 and height 3 would need 36. A width of 0x40000000 needs 2^33
  // bytes, which is 0 in 32 bits. The last case lacks a single byte.
  const std::vector<uint8_t> hostile[] = {
      with(18, 4),           with(22, 3),
      with(18, 0x7FFFFFFF),  with(22, 0x80000000u),
      with(18, 0x40000000),  with(22, 0x7FFFFFFF),
      with(10, 0xFFFFFFF0u), std::vector<uint8_t>(bytes.begin(), bytes.end() - 1),
  };
  for (size_t i = 0; i < std::size(hostile); ++i) {
    PictureRecord p;
    const int32_t r = ReadBmp32Memory(hostile[i].data(), hostile[i].size(), &p);
    // The seventh entry is the one that is accepted, so the position in the table matters: move
    // this number along when entries are added before it.
    if (i == 6) {  // an offset past the end: the rows follow the headers
      EXPECT_EQ(r, 1);
      continue;
    }
    EXPECT_EQ(r, 0) << i;
    EXPECT_FALSE(p.bytes) << i;
  }

  // The file forms: the bit count and ReadBmp32 from a path.
  qxtest::ScratchDir dir("picture_codec_bmp32");
  WriteBytes(dir.File("a.bmp"), Bmp32({.headerSize = 124, .compression = 3}));
  EXPECT_EQ(GetBmpBitCount(dir.File("a.bmp")), 32);
  // A missing file gives -1, which no real bit count can be, while ReadBmp32 below answers 0 for
  // it.
  EXPECT_EQ(GetBmpBitCount(dir.File("none.bmp")), -1);
  PictureRecord p;
  ASSERT_EQ(ReadBmp32(dir.File("a.bmp"), &p), 1);
  EXPECT_EQ(p.pixels()[0], Pixel(0, 0));
  EXPECT_EQ(ReadBmp32(dir.File("none.bmp"), &p), 0);
}

TEST(PictureLoad, PlaceholderAndGdiplusPixels) {
  const PictureRecord ph = MakePlaceholder();
  ASSERT_EQ(ph.width, 256);
  ASSERT_EQ(ph.height, 256);
  // The top byte is the alpha, so this asks for an opaque picture throughout.
  for (size_t i = 0; i < 256 * 256; ++i) ASSERT_EQ(ph.pixels()[i] >> 24, 0xFFu);
  // It is shown: save it for a look.
  const std::string folder = qxtest::BuildDir() + "/test-artifacts/picture/load/";
  MakeFolders(folder);
  EXPECT_EQ(SavePng(folder + "placeholder.png", PixelsView{ph.bytes.get(), 256, 256, false, 0}, PngColor::kRgb),
            kPictureOk);

  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  // The trailing true lets the test go on without exiftool. The sizes below hold either way, since
  // a turn by orientation 6 would give 61 x 97 and none is expected.
  ASSERT_TRUE(qxtest::Convert("src.png -quality 90 g.jpg") &&
              Shell("exiftool -q -Orientation#=6 -overwrite_original g.jpg || true"));
  // Pixels as stored, without the Exif turn.
  const PictureRecord p = LoadPixelsGdiplus(Fixture("g.jpg"));
  EXPECT_EQ(p.width, 97);
  EXPECT_EQ(p.height, 61);
  // A file that cannot be read gives a record without pixels, so callers have to test bytes before
  // using the size.
  EXPECT_FALSE(LoadPixelsGdiplus(Fixture("missing.jpg")).bytes);
}

}  // namespace
}  // namespace qx::picture
