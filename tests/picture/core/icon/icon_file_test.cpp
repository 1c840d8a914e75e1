/*
 * Checks how icon and cursor files are written, read and refused. Small builders put together
 * directory entries and DIB blocks byte by byte, so a test can state exactly which field is
 * unusual, while other cases start from images added in memory and go through the writer and back.
 * The tests also pin down where loading from a path and loading from memory differ, both in return
 * codes and in how masked pixels are treated. Damaged entries are expected to fail without taking
 * their good neighbours along.
 */
#include "picture/core/icon/icon_file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "tests/picture/core/icon/icon_test_util.h"

namespace qx::picture {
namespace {

using namespace qx::picture::testing;

// A file of one DIB entry given as its bytes (type 1 or 2).
std::vector<uint8_t> OneEntryFile(uint16_t type, const std::vector<uint8_t>& entry, uint16_t field4 = 1,
                                  uint16_t field6 = 0, uint32_t sizeField = 0, uint32_t offsetField = 22) {
  // The default offset 22 is the 6-byte file header plus one 16-byte entry. In a cursor field4 and
  // field6 carry the hotspot, which is how red.cur gets 3 and 4.
  std::vector<uint8_t> f;
  Put16(&f, 0);
  Put16(&f, type);
  Put16(&f, 1);
  // Width, height and colour count stay 0 in the directory, so the reader has to take the real
  // size from the DIB header.
  f.insert(f.end(), {0, 0, 0, 0});
  Put16(&f, field4);
  Put16(&f, field6);
  // Zero means the entry's true length, so this helper cannot store a size of 0; HostileEntries
  // builds its own directory for that.
  Put32(&f, sizeField ? sizeField : uint32_t(entry.size()));
  Put32(&f, offsetField);
  f.insert(f.end(), entry.begin(), entry.end());
  return f;
}

// A DIB entry of width x height at 24 bits: colours (top-down) and AND bits.
std::vector<uint8_t> Dib24(int w, int h, const std::vector<uint32_t>& colours, const std::vector<int>& andBits,
                           int32_t storedHeight = 0, uint16_t bits = 24) {
  std::vector<uint8_t> e;
  Put32(&e, 40);
  Put32(&e, uint32_t(w));
  // The stored height counts colour rows and AND rows together, hence twice h. A given
  // storedHeight replaces it, and a negative one also turns the row order below to top-down.
  Put32(&e, uint32_t(storedHeight ? storedHeight : 2 * h));
  Put16(&e, 1);
  Put16(&e, bits);
  for (int i = 0; i < 6; ++i) Put32(&e, 0);
  const bool topDown = storedHeight < 0;
  // Rows are padded to 4 bytes: 2 pixels at 24 bits are 6 bytes and take 8.
  const size_t stride = size_t((w * bits + 31) / 32) * 4;
  for (int r = 0; r < h; ++r) {
    const int y = topDown ? r : h - 1 - r;
    std::vector<uint8_t> row(stride, 0);
    // At depths other than 24 the rows keep their proper length but stay zero, enough for tests
    // that only look at the header.
    for (int x = 0; x < w && bits == 24; ++x)
      for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = uint8_t(colours[size_t(y) * w + x] >> (8 * c));
    e.insert(e.end(), row.begin(), row.end());
  }
  // One bit per pixel with the leftmost in the top bit, again padded to 4 bytes, so even a width
  // of 1 takes a 4-byte row.
  const size_t andStride = size_t((w + 31) / 32) * 4;
  for (int r = 0; r < h; ++r) {
    const int y = topDown ? r : h - 1 - r;
    std::vector<uint8_t> row(andStride, 0);
    for (int x = 0; x < w; ++x)
      if (andBits[size_t(y) * w + x]) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    e.insert(e.end(), row.begin(), row.end());
  }
  return e;
}

TEST(IconFile, EdgeCases) {
  qxtest::ScratchDir dir("icon_file");
  // 256 wide: a PNG entry whose size bytes are 0; 48 x 48 at 32 bits: a DIB.
  CIconFile icon;
  std::vector<uint32_t> big(256 * 256, 0xFF336699u);
  icon.AddImage(256, 256, 32, big.data(), nullptr);
  icon.AddImage(48, 48, 32, std::vector<uint32_t>(48 * 48, 0x80112233u).data(), nullptr);
  std::vector<uint8_t> bytes = icon.WriteToMemory();
  ASSERT_GT(bytes.size(), 6u + 32);
  // A size byte cannot hold 256, so 0 stands for it.
  EXPECT_EQ(bytes[6], 0);
  EXPECT_EQ(bytes[7], 0);
  // Two bytes are enough for the first offset, which is 38, right after the directory. The second
  // lies behind the PNG data and is read with three.
  const uint32_t first = bytes[6 + 12] | bytes[6 + 13] << 8;
  // 0x89 is the first byte of a PNG signature, while 40 at the second offset is the length of a
  // DIB header.
  EXPECT_EQ(bytes[first], 0x89);
  const uint32_t second = bytes[22 + 12] | bytes[22 + 13] << 8 | bytes[22 + 14] << 16;
  EXPECT_EQ(bytes[second], 40);
  EXPECT_EQ(bytes[22], 48);
  CIconFile back;
  ASSERT_EQ(back.LoadFromMemory(bytes.data(), bytes.size()), 0);
  ASSERT_EQ(back.images.size(), 2u);
  EXPECT_EQ(back.images[0].pixels, big);
  EXPECT_EQ(back.images[1].pixels[0], 0x80112233u);

  // No images: a 6-byte file that loads with none.
  CIconFile empty;
  ASSERT_EQ(empty.Write(dir.File("empty.ico")), 0);
  EXPECT_EQ(ReadBytes(dir.File("empty.ico")), (std::vector<uint8_t>{0, 0, 1, 0, 0, 0}));
  // This object still holds two images from above, so the load has to drop them as well as
  // succeed.
  EXPECT_EQ(back.Load(dir.File("empty.ico")), 0);
  EXPECT_TRUE(back.images.empty());

  // AND bit 1 over red: in a cursor an XOR pixel shown black, in an icon
  // transparent; the block reader applies the cursor rule to both.
  const std::vector<uint8_t> entry = Dib24(2, 1, {0x00FF0000u, 0x000000FFu}, {1, 0});
  WriteBytes(dir.File("red.cur"), OneEntryFile(2, entry, 3, 4));
  WriteBytes(dir.File("red.ico"), OneEntryFile(1, entry));
  CIconFile cur;
  ASSERT_EQ(cur.Load(dir.File("red.cur")), 0);
  EXPECT_EQ(cur.kind, kCursorKind);
  ASSERT_EQ(cur.images.size(), 1u);
  // The red under the set AND bit is lost: the pixel turns into opaque black and is marked in
  // xorMap instead.
  EXPECT_EQ(cur.images[0].pixels, (std::vector<uint32_t>{0xFF000000u, 0xFF0000FFu}));
  EXPECT_EQ(cur.images[0].xorMap, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(cur.images[0].hotspotX, 3);
  EXPECT_EQ(cur.images[0].hotspotY, 4);
  uint32_t shown[2];
  // A marked pixel is drawn as the inverse of the background, so white gives black. The background
  // has red in its low byte, whereas pixels have blue there.
  ASSERT_TRUE(cur.GetImagePixels(0, 0xFFFFFF, shown));
  EXPECT_EQ(shown[0], 0xFF000000u);
  ASSERT_TRUE(cur.GetImagePixels(0, 0x0000FF, shown));  // red background
  EXPECT_EQ(shown[0], 0xFF00FFFFu);                     // blue 255, green 255, red 0
  EXPECT_EQ(shown[1], 0xFF0000FFu);
  EXPECT_FALSE(cur.GetImagePixels(1, 0, shown));
  CIconFile ico;
  ASSERT_EQ(ico.Load(dir.File("red.ico")), 0);
  EXPECT_EQ(ico.images[0].pixels, (std::vector<uint32_t>{0u, 0xFF0000FFu}));
  EXPECT_EQ(ico.images[0].xorMap, (std::vector<uint8_t>{0, 0}));
  const std::vector<uint8_t> icoBytes = ReadBytes(dir.File("red.ico"));
  // The same bytes loaded from memory follow the cursor rule and mark the pixel, where Load made
  // it transparent.
  ASSERT_EQ(ico.LoadFromMemory(icoBytes.data(), icoBytes.size()), 0);
  EXPECT_EQ(ico.images[0].xorMap, (std::vector<uint8_t>{1, 0}));

  // 4 bits: 16 colours stay exact; 17 are reduced and the darkest is black.
  for (int colours : {16, 17}) {
    SCOPED_TRACE(colours);
    std::vector<uint32_t> px(16 * 16);
    // The sixteenth colour carries over into the alpha byte, which is already 0xFF, and becomes
    // 0x0B0100. All the colours stay distinct and none is black, so a black palette entry can only
    // come from the reduction.
    for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | (0x101010u * uint32_t(1 + i % colours) + 0x0A0000u);
    CIconFile four;
    four.AddImage(16, 16, 4, px.data(), nullptr);
    const std::vector<uint8_t> b = four.WriteToMemory();
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b[6 + 2], 16);  // colour count
    CIconFile read;
    ASSERT_EQ(read.LoadFromMemory(b.data(), b.size()), 0);
    std::set<uint32_t> palette;
    // The palette follows the 22 directory bytes and the 40-byte DIB header, with 4 bytes per
    // entry in blue, green, red order.
    for (int i = 0; i < 16; ++i)
      palette.insert((b[22 + 40 + 4 * i] | b[22 + 41 + 4 * i] << 8 | b[22 + 42 + 4 * i] << 16));
    if (colours == 16) {
      EXPECT_EQ(read.images[0].pixels, px);
    } else {
      EXPECT_TRUE(palette.count(0)) << "the darkest entry is black";
      EXPECT_NE(read.images[0].pixels, px);
    }
  }

  // Alpha 100: at 8 bits the colour stays with AND bit 1; at 32 bits alpha
  // 100 is kept with AND bit 1.
  for (int depth : {8, 32}) {
    SCOPED_TRACE(depth);
    CIconFile a;
    a.AddImage(1, 1, depth, std::vector<uint32_t>{0x64AA5500u}.data(), nullptr);
    const std::vector<uint8_t> b = a.WriteToMemory();
    // At 8 bits a full palette of 256 * 4 bytes comes before the rows. A single pixel fills one
    // 4-byte colour row at both depths, so the AND row is at xorAt + 4 either way.
    const size_t dib = 22, xorAt = dib + 40 + (depth == 8 ? 1024 : 0);
    if (depth == 8) {
      const uint8_t index = b[xorAt];
      EXPECT_EQ(b[dib + 40 + 4 * index], 0x00);
      EXPECT_EQ(b[dib + 41 + 4 * index], 0x55);
      EXPECT_EQ(b[dib + 42 + 4 * index], 0xAA);
    } else {
      EXPECT_EQ(b[xorAt + 3], 100);
    }
    EXPECT_EQ(b[xorAt + 4] & 0x80, 0x80) << "AND bit";  // the row after the 4-byte XOR row
    CIconFile read;
    ASSERT_EQ(read.Load(""), -1);
    WriteBytes(dir.File("alpha.ico"), b);
    ASSERT_EQ(read.Load(dir.File("alpha.ico")), 0);
    // At 8 bits only the AND bit can express transparency, so the colour is dropped on reading; at
    // 32 bits the stored alpha wins over that bit.
    EXPECT_EQ(read.images[0].pixels[0], depth == 8 ? 0u : 0x64AA5500u);
  }

  // The failure codes.
  WriteBytes(dir.File("16bit.ico"), OneEntryFile(1, Dib24(2, 1, {0, 0}, {0, 0}, 0, 16)));
  // An unsupported depth is an entry failure, -1, and the earlier images are gone as well.
  EXPECT_EQ(back.Load(dir.File("16bit.ico")), -1);
  EXPECT_TRUE(back.images.empty());
  WriteBytes(dir.File("reserved.ico"), {1, 0, 1, 0, 0, 0});
  // A wrong reserved word or type gives -3, and a header or directory that ends early gives -2.
  EXPECT_EQ(back.Load(dir.File("reserved.ico")), -3);
  WriteBytes(dir.File("type3.ico"), {0, 0, 3, 0, 0, 0});
  EXPECT_EQ(back.Load(dir.File("type3.ico")), -3);
  WriteBytes(dir.File("short.ico"), {0, 0, 1, 0});
  EXPECT_EQ(back.Load(dir.File("short.ico")), -2);
  WriteBytes(dir.File("nodir.ico"), {0, 0, 1, 0, 2, 0, 1, 2, 3});
  // Two entries need 32 directory bytes, but only 3 follow the header.
  EXPECT_EQ(back.Load(dir.File("nodir.ico")), -2);
  EXPECT_EQ(back.Load(dir.File("missing.ico")), -1);
  // Unlike Load, which gives -2 for a 4-byte file, the memory reader reports -1.
  EXPECT_EQ(back.LoadFromMemory(icoBytes.data(), 4), -1);
  EXPECT_TRUE(IsIcoFile(dir.File("red.ico")));
  EXPECT_FALSE(IsCurFile(dir.File("red.ico")));
  EXPECT_TRUE(IsCurFile(dir.File("red.cur")));
  EXPECT_FALSE(IsIcoFile(dir.File("short.ico")));
  EXPECT_TRUE(IsIcoFile(dir.File("nodir.ico")));  // whatever the count says

  // Writing where no file can be made, or an image of no depth.
  CIconFile bad;
  bad.AddImage(4, 4, 24, nullptr, nullptr);
  EXPECT_EQ(bad.Write(dir.File("none/x.ico")), -1);
  bad.images[0].depth = 0;
  EXPECT_EQ(bad.Write(dir.File("zero.ico")), -2);
  EXPECT_TRUE(bad.WriteToMemory().empty());
}

TEST(IconFile, OneBitCursorRoundTrip) {
  CIconFile cur;
  cur.kind = kCursorKind;
  std::vector<uint32_t> px(32 * 32);
  std::vector<uint8_t> map(32 * 32, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const size_t i = size_t(y) * 32 + x;
      // Blocks of 4 x 4 pixels cover the four combinations that one colour bit and one AND bit can
      // form.
      switch ((x / 4 + y / 4) % 4) {
        case 0: px[i] = 0xFF000000u; break;  // black
        case 1: px[i] = 0xFFFFFFFFu; break;  // white
        case 2: px[i] = 0; break;            // transparent
        default: px[i] = 0xFF000000u, map[i] = 1; break;
      }
    }
  ASSERT_EQ(cur.AddImage(32, 32, 1, px.data(), map.data()), 0);
  cur.images[0].hotspotX = 5;
  cur.images[0].hotspotY = 7;
  const std::string path = IconArtifacts() + "cursor-1bit.cur";
  ASSERT_EQ(cur.Write(path), 0);
  CIconFile back;
  ASSERT_EQ(back.Load(path), 0);
  ASSERT_EQ(back.images.size(), 1u);
  const IconImage& img = back.images[0];
  EXPECT_EQ(img.depth, 1);
  EXPECT_EQ(img.hotspotX, 5);
  EXPECT_EQ(img.hotspotY, 7);
  EXPECT_EQ(img.pixels, px);
  EXPECT_EQ(img.xorMap, map);
  // The 8 bytes are a two-entry palette, and both bit maps take 32 rows of 4 bytes.
  EXPECT_EQ(ReadBytes(path).size(), 6u + 16 + 40 + 8 + 128 + 128);
}

// Entries that lie about themselves: each fails alone, the good one stays.
TEST(IconFile, HostileEntries) {
  const std::vector<uint8_t> good = Dib24(2, 2, {1, 2, 3, 4}, {0, 0, 0, 0});
  struct Case {
    const char* what;
    std::vector<uint8_t> entry;
    // A 0 in either field means the true value. A sizeField of 0xFFFFFFFF asks for a stored size
    // of 0.
    uint32_t sizeField, offsetField;
  };
  std::vector<uint8_t> wide = good;
  wide[4] = 0x01, wide[5] = 0x08;  // 2049 wide
  std::vector<uint8_t> zero = good;
  zero[4] = 0;
  // Cuts off both 4-byte AND rows and leaves the 16 colour bytes whole.
  std::vector<uint8_t> noAnd(good.begin(), good.end() - 8);
  std::vector<uint8_t> shortRows(good.begin(), good.begin() + 44);
  std::vector<uint8_t> huge = good;
  // Stores the height 0x7FFFFFFE, which still halves to over a billion rows, so size arithmetic in
  // the reader must not overflow.
  huge[8] = 0xFE, huge[9] = 0xFF, huge[10] = 0xFF, huge[11] = 0x7F;
  std::vector<uint8_t> bigHeader = good;
  bigHeader[0] = 200;
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0, 0, 0, 0};
  std::vector<uint8_t> palette8 = good;  // 8 bits: rows expected after a full palette
  // A full palette needs 1024 bytes, but only 24 follow the header.
  palette8[14] = 8;
  const Case cases[] = {
      {"offset beyond the file", good, 0, 5000},
      {"size beyond the file", good, 5000, 0},
      {"size 0", good, 0xFFFFFFFF, 0},
      {"2049 pixels wide", wide, 0, 0},
      {"0 pixels wide", zero, 0, 0},
      {"no AND rows", noAnd, 0, 0},
      {"rows cut short", shortRows, 0, 0},
      {"a huge height", huge, 0, 0},
      {"a header larger than the entry", bigHeader, 0, 0},
      {"a PNG that is not one", png, 0, 0},
      {"8 bits without room for the palette", palette8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The hostile entry first, then a good one after it.
    std::vector<uint8_t> f;
    Put16(&f, 0);
    Put16(&f, 1);
    Put16(&f, 2);
    // The entries' data starts after the 6-byte header and two 16-byte directory entries.
    const uint32_t at1 = 38, at2 = at1 + uint32_t(c.entry.size());
    f.insert(f.end(), {2, 2, 0, 0});
    Put16(&f, 1);
    Put16(&f, 24);
    Put32(&f, c.sizeField == 0xFFFFFFFF ? 0 : c.sizeField ? c.sizeField : uint32_t(c.entry.size()));
    Put32(&f, c.offsetField ? c.offsetField : at1);
    f.insert(f.end(), {2, 2, 0, 0});
    Put16(&f, 1);
    Put16(&f, 24);
    Put32(&f, uint32_t(good.size()));
    Put32(&f, at2);
    f.insert(f.end(), c.entry.begin(), c.entry.end());
    f.insert(f.end(), good.begin(), good.end());
    CIconFile icon;
    // The result is -1 as soon as one entry fails, even though the good image is kept, so callers
    // cannot take -1 to mean that nothing was loaded.
    EXPECT_EQ(icon.LoadFromMemory(f.data(), f.size()), -1);
    ASSERT_EQ(icon.images.size(), 1u);
    EXPECT_EQ(icon.images[0].pixels, (std::vector<uint32_t>{0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u}));
  }
}

TEST(IconFile, ReaderRepairs) {
  // A negative height is read top-down.
  CIconFile icon;
  std::vector<uint8_t> f = OneEntryFile(1, Dib24(2, 2, {1, 2, 3, 4}, {0, 1, 0, 0}, -4));
  ASSERT_EQ(icon.LoadFromMemory(f.data(), f.size()), 0);
  // The second pixel has its AND bit set and was loaded from memory, so it comes back black rather
  // than transparent.
  EXPECT_EQ(icon.images[0].pixels, (std::vector<uint32_t>{0xFF000001u, 0xFF000000u, 0xFF000003u, 0xFF000004u}));

  // biClrUsed 2 at 8 bits: a palette of two entries, rows right after it.
  std::vector<uint8_t> e;
  Put32(&e, 40);
  Put32(&e, 1);
  Put32(&e, 2);
  Put16(&e, 1);
  Put16(&e, 8);
  Put32(&e, 0);
  Put32(&e, 0);
  Put32(&e, 0);
  Put32(&e, 0);
  // With 256 palette entries assumed, the rows would lie beyond the end of this file.
  Put32(&e, 2);
  Put32(&e, 0);
  Put32(&e, 0x00112233);
  Put32(&e, 0x00445566);
  Put32(&e, 1);  // index 1, padded
  Put32(&e, 0);  // AND row
  f = OneEntryFile(1, e);
  CIconFile few;
  ASSERT_EQ(few.Load(""), -1);
  ASSERT_EQ(few.LoadFromMemory(f.data(), f.size()), 0);
  EXPECT_EQ(few.images[0].pixels[0], 0xFF445566u);

  // A 32-bit entry whose alpha bytes are all 0 takes its alpha from the AND mask.
  std::vector<uint8_t> e32;
  Put32(&e32, 40);
  Put32(&e32, 2);
  Put32(&e32, 2);
  Put16(&e32, 1);
  Put16(&e32, 32);
  for (int i = 0; i < 6; ++i) Put32(&e32, 0);
  Put32(&e32, 0x00AABBCC);
  Put32(&e32, 0x00DDEEFF);
  // Stored little-endian, so 0x80 is the row's first byte and its top bit belongs to the leftmost
  // pixel.
  Put32(&e32, 0x80);  // AND: the first (leftmost) pixel transparent
  f = OneEntryFile(1, e32);
  CIconFile old;
  ASSERT_EQ(old.LoadFromMemory(f.data(), f.size()), 0);
  EXPECT_EQ(old.images[0].pixels, (std::vector<uint32_t>{0u, 0xFFDDEEFFu}));
  // Here the AND bit is used up as transparency, so no XOR map is made, unlike at 24 bits.
  EXPECT_TRUE(old.images[0].xorMap.empty());
}

}  // namespace
}  // namespace qx::picture
