// Clipboard DIBs: the forms we offer (golden header bytes) and the reader's
// rules and refusals.
#include "picture/core/codec/clip_dib.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace qx::picture {
namespace {

// Builds a DIB header with its fields in little-endian order and the rest zero. The size must be
// at least 20, because the fields up to the compression are stored unchecked. A negative height,
// which means top-down rows, goes in as its two's complement bits.
std::vector<uint8_t> Header(uint32_t size, int32_t width, int32_t height, int bits, uint32_t compression,
                            uint32_t clrUsed = 0) {
  std::vector<uint8_t> h(size, 0);
  StoreLe32(h.data(), size);
  StoreLe32(h.data() + 4, static_cast<uint32_t>(width));
  StoreLe32(h.data() + 8, static_cast<uint32_t>(height));
  StoreLe16(h.data() + 12, 1);
  StoreLe16(h.data() + 14, static_cast<uint32_t>(bits));
  StoreLe32(h.data() + 16, compression);
  // The colour count ends at byte 36, so a shorter header has no room for it.
  if (size >= 36) StoreLe32(h.data() + 32, clrUsed);
  return h;
}

// The 124-byte header with compression 3, bit fields, and the red, green, blue and alpha masks of
// 0xAARRGGBB pixels at bytes 40 to 55.
std::vector<uint8_t> ArgbHeader(int32_t width, int32_t height) {
  std::vector<uint8_t> h = Header(124, width, height, 32, 3);
  StoreLe32(h.data() + 40, 0x00FF0000);
  StoreLe32(h.data() + 44, 0x0000FF00);
  StoreLe32(h.data() + 48, 0x000000FF);
  StoreLe32(h.data() + 52, 0xFF000000);
  return h;
}

TEST(ClipDib, OfferedFormsHaveTheirHeaderBytes) {
  // Two pixels side by side over two rows: top row A B, bottom row C D.
  const uint32_t opaque[4] = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};
  // With every alpha at 255 the plain 40-byte form is offered. The 0x0EC4 in it is 3780 pixels a
  // metre, which is 96 dpi: 96 / 0.0254 = 3779.5.
  const std::vector<uint8_t> d40 = MakeRegionDib(opaque, 2, 2);
  const std::vector<uint8_t> expected40 = {
      40,   0,    0,    0,    2,    0,    0,    0,    2,    0,
      0,    0,    1,    0,    32,   0,    0,    0,    0,    0,  // size, 2 x 2, 1 plane, 32 bits, BI_RGB
      16,   0,    0,    0,    0xC4, 0x0E, 0,    0,    0xC4, 0x0E,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,  // image bytes, 96 dpi, no table
      0x90, 0x80, 0x70, 0xFF, 0xC0, 0xB0, 0xA0, 0xFF,           // the bottom row first
      0x30, 0x20, 0x10, 0xFF, 0x60, 0x50, 0x40, 0xFF};
  EXPECT_EQ(d40, expected40);

  // A single pixel that is not opaque is enough to switch to the 124-byte form, which can carry
  // alpha.
  uint32_t oneClear[4] = {0xFF102030, 0xFF405060, 0xFF708090, 0x00A0B0C0};
  const std::vector<uint8_t> d124 = MakeRegionDib(oneClear, 2, 2);
  ASSERT_EQ(d124.size(), 124u + 16u);
  EXPECT_EQ(Le32(d124.data()), 124u);
  EXPECT_EQ(Le16(d124.data() + 14), 32u);
  EXPECT_EQ(Le32(d124.data() + 16), 3u);  // BI_BITFIELDS
  EXPECT_EQ(Le32(d124.data() + 40), 0x00FF0000u);
  EXPECT_EQ(Le32(d124.data() + 44), 0x0000FF00u);
  EXPECT_EQ(Le32(d124.data() + 48), 0x000000FFu);
  EXPECT_EQ(Le32(d124.data() + 52), 0xFF000000u);
  EXPECT_EQ(Le32(d124.data() + 56), 0x73524742u);  // sRGB
  EXPECT_EQ(Le32(d124.data() + 108), 4u);          // pictures' rendering intent
  // The clear pixel is the right one of the bottom row, and that row is stored first, so it is the
  // second pixel after the header.
  EXPECT_EQ(Le32(d124.data() + 124 + 4), 0x00A0B0C0u) << "alpha kept, bottom row first";

  // Three pixels of three bytes make nine, padded to a row of 12. The alpha byte is dropped:
  // 0xFF010203 is stored as 3, 2, 1.
  const uint32_t drawn[3] = {0xFF010203, 0xFF040506, 0xFF070809};
  const std::vector<uint8_t> d24 = MakeOpaqueDib24(drawn, 3, 1);
  const std::vector<uint8_t> expected24 = {40, 0, 0,  0, 3, 0, 0,    0,    1, 0, 0,    0,    1, 0, 24, 0, 0, 0,
                                           0,  0, 12, 0, 0, 0, 0xC4, 0x0E, 0, 0, 0xC4, 0x0E, 0, 0, 0,  0, 0, 0,
                                           0,  0, 0,  0, 3, 2, 1,    6,    5, 4, 9,    8,    7, 0, 0,  0};
  EXPECT_EQ(d24, expected24);
}

TEST(ClipDib, ReadsBothRowOrdersAndKeepsAlphaOfTheArgbForm) {
  // The alphas differ and include 0, so the ARGB form is chosen, and an alpha that was lost or
  // forced to 255 would show in the comparison.
  const uint32_t pixels[6] = {0x80102030, 0xFF405060, 0x00708090, 0xFFA0B0C0, 0x11223344, 0x55667788};
  PictureRecord back;
  // Both temporary blocks live until the whole expression ends, so the pointer is good for the
  // length of the read. The second serves only for its size.
  ASSERT_TRUE(ReadClipboardDib(MakeRegionDib(pixels, 2, 3).data(), MakeRegionDib(pixels, 2, 3).size(), &back));
  ASSERT_EQ(back.width, 2);
  ASSERT_EQ(back.height, 3);
  EXPECT_EQ(std::memcmp(back.pixels(), pixels, sizeof pixels), 0);

  // Top-down rows (a negative height) stay in their order.
  std::vector<uint8_t> topDown = ArgbHeader(2, -3);
  topDown.insert(topDown.end(), reinterpret_cast<const uint8_t*>(pixels),
                 reinterpret_cast<const uint8_t*>(pixels) + sizeof pixels);
  PictureRecord td;
  ASSERT_TRUE(ReadClipboardDib(topDown.data(), topDown.size(), &td));
  EXPECT_EQ(std::memcmp(td.pixels(), pixels, sizeof pixels), 0);

  // Any other form comes back opaque (a screen bitmap keeps no alpha).
  std::vector<uint8_t> rgb32 = Header(40, 2, 1, 32, 0);
  const uint32_t two[2] = {0x10203040, 0x50607080};
  rgb32.insert(rgb32.end(), reinterpret_cast<const uint8_t*>(two), reinterpret_cast<const uint8_t*>(two) + 8);
  PictureRecord opaque;
  ASSERT_TRUE(ReadClipboardDib(rgb32.data(), rgb32.size(), &opaque));
  EXPECT_EQ(opaque.pixels()[0], 0xFF203040u);
  EXPECT_EQ(opaque.pixels()[1], 0xFF607080u);
}

TEST(ClipDib, RefusesHostileBlocks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> dib;
  };
  // Adds filler after the header, so that a case is refused for its own reason and not merely for
  // having no data.
  auto with = [](std::vector<uint8_t> h, size_t extra) {
    h.resize(h.size() + extra, 0x5A);
    return h;
  };
  // The numbers sit just past a limit. A 4 x 4 ARGB picture needs 64 bytes and gets 63; 256
  // colours take 1024 bytes and get 100; 0x10000 squared is 2^32, which is 0 in 32 bits and would
  // pass for an empty picture.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"shorter than a header", {40, 0, 0, 0, 1, 0}},
      {"header size past the block", with(Header(40, 1, 1, 32, 0), 0)},  // fixed below
      {"header size zero", with(Header(40, 1, 1, 32, 0), 4)},            // fixed below
      {"ARGB rows cut short", with(ArgbHeader(4, 4), 63)},
      {"ARGB width negative", with(ArgbHeader(-4, 4), 64)},
      {"ARGB height INT32_MIN", with(ArgbHeader(4, INT32_MIN), 64)},
      {"ARGB size overflowing", with(ArgbHeader(INT32_MAX, INT32_MAX), 64)},
      {"ARGB zero height", with(ArgbHeader(4, 0), 64)},
      {"colour table past the block", with(Header(40, 2, 2, 8, 0, 256), 100)},
      {"colour count above the bits", with(Header(40, 2, 2, 8, 0, 0x40000000), 2048)},
      {"odd bit count", with(Header(40, 2, 2, 7, 0), 64)},
      {"rows cut short", with(Header(40, 100, 100, 24, 0), 1000)},
      {"width times height overflowing", with(Header(40, 0x10000, 0x10000, 24, 0), 64)},
      {"RLE8 at 24 bits", with(Header(40, 4, 4, 24, 1), 64)},
  };
  // Taken by value, as the next two lines patch the size field of two cases and the table is
  // const. The 40-byte block then claims a header of 400 bytes, or of none.
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "header size past the block") StoreLe32(c.dib.data(), 400);
    if (std::string(c.what) == "header size zero") StoreLe32(c.dib.data(), 0);
    PictureRecord out;
    EXPECT_FALSE(ReadClipboardDib(c.dib.data(), c.dib.size(), &out));
    // A refusal must leave no pixels behind. It is checked after both readers, which share one
    // record.
    EXPECT_EQ(out.bytes, nullptr);
    EXPECT_EQ(ReadAlphaLayerDib(c.dib.data(), c.dib.size(), &out), AlphaLayerRead::kUnreadable);
    EXPECT_EQ(out.bytes, nullptr);
  }
}

// The alpha layer as a grey picture: a 40-byte 32-bit bottom-up DIB of
// (a, a, a, 255); read back as the transparency layer, our own comes back
// as put, the ARGB form only when every alpha byte is 255.
TEST(ClipDib, AlphaLayerFormAndItsRefusal) {
  const uint32_t pixels[] = {0x00123456u, 0x80FFFFFFu, 0xFF000000u, 0x01ABCDEFu, 0x7F000000u, 0xFE010203u};
  const std::vector<uint8_t> dib = MakeAlphaLayerDib(pixels, 3, 2);
  ASSERT_EQ(dib.size(), 40u + 3 * 2 * 4);
  EXPECT_EQ(Le32(dib.data()), 40u);
  EXPECT_EQ(int32_t(Le32(dib.data() + 8)), 2);  // bottom-up
  EXPECT_EQ(Le16(dib.data() + 14), 32u);
  EXPECT_EQ(Le32(dib.data() + 16), 0u);
  // The last row first: alphas 0x01, 0x7F, 0xFE.
  const uint8_t firstStored[] = {1, 1, 1, 255, 0x7F, 0x7F, 0x7F, 255, 0xFE, 0xFE, 0xFE, 255};
  EXPECT_EQ(std::memcmp(dib.data() + 40, firstStored, sizeof firstStored), 0);

  PictureRecord grey;
  ASSERT_EQ(ReadAlphaLayerDib(dib.data(), dib.size(), &grey), AlphaLayerRead::kOk);
  ASSERT_EQ(grey.width, 3);
  ASSERT_EQ(grey.height, 2);
  for (int i = 0; i < 6; ++i) {
    const uint32_t a = pixels[i] >> 24;
    // The alpha becomes all three colours and the result is opaque: 0x80FFFFFF gives 0xFF808080.
    // The pixels' own colours play no part.
    EXPECT_EQ(grey.pixels()[i], 0xFF000000u | a << 16 | a << 8 | a) << i;
  }

  std::vector<uint8_t> argb = ArgbHeader(2, 1);
  // Stored as blue, green, red, alpha. One alpha of 254 is enough for the refusal, since such a
  // picture has transparency of its own and is no grey layer.
  const uint8_t rows[] = {10, 20, 30, 255, 40, 50, 60, 254};
  argb.insert(argb.end(), rows, rows + sizeof rows);
  PictureRecord out;
  EXPECT_EQ(ReadAlphaLayerDib(argb.data(), argb.size(), &out), AlphaLayerRead::kRefused);
  EXPECT_EQ(out.bytes, nullptr);
  argb.back() = 255;
  ASSERT_EQ(ReadAlphaLayerDib(argb.data(), argb.size(), &out), AlphaLayerRead::kOk);
  // With the last alpha at 255 the block is accepted and its colours are kept as they are: 40, 50,
  // 60 are 0x28, 0x32, 0x3C.
  EXPECT_EQ(out.pixels()[1], 0xFF3C3228u);
}

}  // namespace
}  // namespace qx::picture
