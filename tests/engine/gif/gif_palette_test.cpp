// Palettes and quantisation: fixed tables, exact and clustered tables,
// nearest-colour mapping on band threads, dithering and the transparent index.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "engine/gif/gif_codec.h"
#include "tests/engine/gif/gif_test_util.h"
#include "tests/support/test_support.h"

namespace {

using giftest::Swap;

uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
  return r | g << 8 | b << 16 | 0xFF000000u;
}
// Maps the picture through the object's table and back.
std::vector<uint32_t> RoundTrip(CGifCodec& gif, const std::vector<uint32_t>& p, int w, int h, int dither = 0) {
  if (gif.frameCount == 0) gif.AddFrame();
  gif.QuantizeFrame(p.data(), w, h, dither);
  std::vector<uint32_t> out = p;
  gif.IndicesToPixels(out.data());
  return out;
}

TEST(GifPalette, FixedTables) {
  struct Case {
    int n, webSafe, count, bits, kind;
    std::map<int, uint32_t> entries;
  } cases[] = {
      {1, 0, 2, 1, 1, {{0, Rgb(0, 0, 0)}, {1, Rgb(255, 255, 255)}}},
      {2, 0, 4, 2, 2, {{1, Rgb(255, 0, 0)}, {3, Rgb(0, 0, 255)}}},
      {3, 0, 8, 3, 1, {{3, Rgb(255, 255, 0)}, {5, Rgb(255, 0, 255)}, {6, Rgb(0, 255, 255)}, {7, Rgb(255, 255, 255)}}},
      {4,
       0,
       16,
       4,
       1,
       {{8, Rgb(128, 0, 0)}, {13, Rgb(0, 128, 128)}, {14, Rgb(128, 128, 128)}, {15, Rgb(192, 192, 192)}}},
      {4, 1, 16, 4, 1, {{8, Rgb(153, 0, 0)}, {14, Rgb(153, 153, 153)}, {15, Rgb(204, 204, 204)}}},
      {5, 0, 27, 5, 0, {{1, Rgb(0, 0, 128)}, {26, Rgb(255, 255, 255)}, {27, 0}}},
      {5, 1, 27, 5, 0, {{1, Rgb(0, 0, 153)}}},
      {6, 1, 64, 6, 0, {{1, Rgb(0, 0, 51)}, {2, Rgb(0, 0, 204)}}},
      {7, 0, 125, 7, 0, {{(4 * 5 + 1) * 5 + 2, Rgb(255, 64, 128)}, {125, 0}}},
      {8, 0, 216, 8, 0, {{36 * 5 + 6 * 2 + 1, Rgb(255, 102, 51)}, {216, 0}}},
  };
  for (const Case& c : cases) {
    GifPalette t;
    t.fileColors.assign(size_t(1) << c.n, 0x12345678u);
    EXPECT_EQ(BuildDefaultPalette(t, c.n, c.webSafe), c.count) << c.n;
    EXPECT_EQ(t.bits, c.bits);
    EXPECT_EQ(t.kind, c.kind);
    for (const auto& [index, colour] : c.entries) EXPECT_EQ(t.fileColors[index], colour) << c.n << " entry " << index;
  }
  // Level table: nearest level, the lower one on a tie (0, 128, 255: 64 -> 0, 192 -> 255).
  GifPalette t;
  t.fileColors.resize(32);
  BuildDefaultPalette(t, 5, 0);
  EXPECT_EQ(t.levelTable[64], 0);
  EXPECT_EQ(t.levelTable[65], 1);
  EXPECT_EQ(t.levelTable[192], 2);
  EXPECT_EQ(NearestPaletteIndex(Rgb(250, 100, 10), t, nullptr), (2 * 3 + 1) * 3 + 0);

  // The converter's web-safe table: 216 colours, then black.
  GifPalette web;
  EXPECT_EQ(BuildWebSafePalette(web), 216);
  ASSERT_EQ(web.fileColors.size(), 256u);
  std::set<uint32_t> distinct(web.fileColors.begin(), web.fileColors.begin() + 216);
  EXPECT_EQ(distinct.size(), 216u);
  for (int i = 0; i < 216; ++i) EXPECT_EQ(web.fileColors[i], WebSafeColors()[i]);
  for (int i = 216; i < 256; ++i) EXPECT_EQ(web.fileColors[i] & 0xFFFFFF, 0u);
  EXPECT_EQ(WebSafeIndex(Rgb(26, 25, 255)), 36 * 1 + 6 * 0 + 5);

  CGifCodec gif;
  gif.Reset();
  gif.SetDefaultPalette(6, 1);
  EXPECT_EQ(gif.logText,
            "\n[Color Table Generation - Default WebSafe Color Mode]\n Target = Global Color Table\n"
            " -->Color Num = 64\n");
  EXPECT_EQ(gif.globalPalette.entries, 64);
}

TEST(GifPalette, GreyRamps) {
  CGifCodec gif;
  gif.MakeGrayPalette(3);
  std::vector<uint32_t> want;
  for (uint32_t v : {0, 36, 72, 108, 144, 180, 216, 252}) want.push_back(Rgb(v, v, v));
  EXPECT_EQ(gif.globalPalette.fileColors, want);
  gif.MakeGrayPalette(4);
  EXPECT_EQ(gif.globalPalette.fileColors[15], Rgb(255, 255, 255));
  EXPECT_EQ(gif.globalPalette.fileColors[1], Rgb(17, 17, 17));
  gif.MakeGrayPalette(8);
  EXPECT_EQ(gif.globalPalette.fileColors[200], Rgb(200, 200, 200));

  // Grey conversion of pure blue (display order) gives 29.
  const uint32_t blue = 0xFF0000FFu;
  gif.AddFrame();
  gif.QuantizeFrameThreaded(&blue, 1, 1, 0, 0);
  EXPECT_EQ(gif.frames[0]->indices[0], 29);
  gif.QuantizeFrameThreaded(&blue, 1, 1, 0, 1);
  EXPECT_EQ(gif.frames[0]->indices[0], 85) << "colour mode: nearest grey to (0, 0, 255)";
}

TEST(GifPalette, ExactPaletteRoundTripsThroughAFile) {
  // 16 colours in a known order of first appearance.
  const int w = 24, h = 10;
  std::vector<uint32_t> colours, pixels(w * h);
  for (int i = 0; i < 16; ++i) colours.push_back(Rgb(i * 16, 255 - i * 9, (i * 77) % 256));
  for (int i = 0; i < w * h; ++i) pixels[i] = Swap(colours[(i < 16 ? i : i * 7 % 16)]);  // display order
  std::vector<uint32_t> fileOrder(pixels.size());
  std::transform(pixels.begin(), pixels.end(), fileOrder.begin(), Swap);

  CGifCodec gif;
  gif.Reset();
  gif.screenWidth = w;
  gif.screenHeight = h;
  gif.SetExactPalette(fileOrder.data(), w, h, 4);
  EXPECT_EQ(gif.globalPalette.fileColors, colours);
  gif.AddFrame();
  gif.QuantizeFrame(fileOrder.data(), w, h, 0);
  qxtest::ScratchDir dir("gif-exact");
  ASSERT_EQ(gif.WriteFile(dir.File("exact.gif").c_str()), 0);
  CGifCodec back;
  ASSERT_EQ(back.ReadFile(dir.File("exact.gif").c_str()), 0);
  std::vector<uint32_t> decoded(w * h);
  ASSERT_TRUE(back.GetFramePixels(0, decoded.data()));
  EXPECT_EQ(decoded, pixels);

  // Fewer colours than the table holds: the rest of the table stays 0; more:
  // only the first 2^bits are taken.
  gif.SetExactPalette(fileOrder.data(), w, h, 5);
  EXPECT_EQ(gif.globalPalette.fileColors[16], 0u);
  gif.SetExactPalette(fileOrder.data(), w, h, 2);
  EXPECT_EQ(gif.globalPalette.fileColors, std::vector<uint32_t>(colours.begin(), colours.begin() + 4));
}

TEST(GifPalette, ClustersEndAsPixelWeightedMeans) {
  // Four groups of colours, each group's pixel-weighted mean known.
  struct Run {
    uint32_t colour;
    int count;
  } runs[] = {{Rgb(200, 0, 0), 5},  {Rgb(210, 0, 0), 3},     {Rgb(0, 0, 200), 2},    {Rgb(0, 0, 220), 2},
              {Rgb(10, 10, 10), 4}, {Rgb(250, 250, 250), 1}, {Rgb(240, 240, 240), 1}};
  std::vector<uint32_t> pixels;
  for (const Run& r : runs) pixels.insert(pixels.end(), r.count, r.colour);
  CGifCodec gif;
  gif.Reset();
  gif.ReducePalette(pixels.data(), int(pixels.size()), 1, 2, 0);
  EXPECT_TRUE(gif.logText.ends_with(" -->Color Num is Reduced to 4\n")) << gif.logText;
  const std::set<uint32_t> table(gif.globalPalette.fileColors.begin(), gif.globalPalette.fileColors.end());
  EXPECT_EQ(table, (std::set<uint32_t>{Rgb(203, 0, 0), Rgb(0, 0, 210), Rgb(10, 10, 10), Rgb(245, 245, 245)}));
}

TEST(GifPalette, ReducedTableOfAPhoto) {
  const int w = 160, h = 120;
  const std::vector<uint32_t> photo = giftest::PhotoLike(w, h);
  CGifCodec gif;
  gif.Reset();
  gif.ReducePalette(photo.data(), w, h, 8, 0);
  EXPECT_TRUE(gif.logText.ends_with(" -->Color Num is Reduced to 256\n"));
  const std::set<uint32_t> distinct(gif.globalPalette.fileColors.begin(), gif.globalPalette.fileColors.end());
  EXPECT_EQ(distinct.size(), 256u);
  EXPECT_GT(giftest::Psnr(photo, RoundTrip(gif, photo, w, h)), 34.0);

  // A picture with fewer colours than the target keeps every colour exactly.
  std::vector<uint32_t> few;
  for (int i = 0; i < 300; ++i) few.push_back(Rgb(i % 10 * 25, 100, 255 - i % 10 * 20));
  gif.Reset();
  gif.ReducePalette(few.data(), 30, 10, 8, 0);
  EXPECT_TRUE(gif.logText.ends_with(" -->Color Num (10) is Not Reduced\n")) << gif.logText;
  EXPECT_EQ(RoundTrip(gif, few, 30, 10), few);

  // Web-safe snapping: few colours are filled up with the most frequent
  // web-safe colours, and an 8-bit table never gets beyond 216.
  gif.Reset();
  gif.ReducePalette(few.data(), 30, 10, 8, 1);
  EXPECT_NE(gif.logText.find(" -->WebSafeColor Supplementation is Done. (Total Color = 216)\n"), std::string::npos)
      << gif.logText;
  const auto& t = gif.globalPalette.fileColors;
  std::set<uint32_t> web(t.begin(), t.begin() + 216);
  EXPECT_EQ(web.size(), 216u);
  for (int i = 0; i < 216; ++i) EXPECT_EQ(t[i], WebSafeColors()[WebSafeIndex(t[i])]) << i;
  for (int i = 216; i < 256; ++i) EXPECT_EQ(t[i], 0u);
  gif.Reset();
  gif.ReducePalette(few.data(), 30, 10, 4, 1);
  EXPECT_NE(gif.logText.find("(Total Color = 16)"), std::string::npos);
}

TEST(GifPalette, OnePaletteOverManyPictures) {
  const std::vector<uint32_t> a = giftest::PhotoLike(64, 48, 1), b = giftest::PhotoLike(64, 48, 2);
  CGifCodec many;
  GifPalette table;
  many.BeginColorCount(table, 6);
  many.CountDistinctColors(a.data(), 64, 48);
  many.CountDistinctColors(b.data(), 64, 48);
  many.BeginColorAssign(table);
  many.AssignColors(a.data(), 64, 48);
  many.AssignColors(b.data(), 64, 48);
  many.FinishPalette(table);

  // The same as one reduction over both pictures in file order.
  std::vector<uint32_t> both;
  for (uint32_t p : a) both.push_back(Swap(p));
  for (uint32_t p : b) both.push_back(Swap(p));
  CGifCodec one;
  one.ReducePalette(both.data(), 64, 96, 6, 0);
  EXPECT_EQ(table.fileColors, one.globalPalette.fileColors);
  EXPECT_EQ(table.entries, 64);

  // Builders carry a table to another object and back.
  PaletteBuilder* builder = NewPaletteBuilder();
  PaletteToBuilder(table, *builder);
  EXPECT_EQ(builder->count, 64);
  builder->count = 5;
  GifPalette local;
  local.SetFromBuilder(*builder);
  EXPECT_EQ(local.bits, 3);
  EXPECT_EQ(local.entries, 5);
  ASSERT_EQ(local.displayColors.size(), 8u);
  EXPECT_EQ(local.displayColors[4], Swap(table.fileColors[4]));
  EXPECT_EQ(local.fileColors[5], 0u);
  FreePaletteBuilder(builder);
}

TEST(GifPalette, Dithering) {
  const int w = 30, h = 20;
  CGifCodec gif;
  gif.SetDefaultPalette(3, 0);
  // A flat colour that is in the table gives its index everywhere.
  const std::vector<uint32_t> yellow(w * h, Rgb(255, 255, 0));
  gif.AddFrame();
  gif.QuantizeFrame(yellow.data(), w, h, 1);
  EXPECT_EQ(std::count(gif.frames[0]->indices.begin(), gif.frames[0]->indices.end(), 3), w * h);

  // With black, red, green and blue, white becomes red, green and blue dots
  // at a third of full intensity.
  gif.SetDefaultPalette(2, 0);
  const std::vector<uint32_t> white(w * h, Rgb(255, 255, 255));
  gif.QuantizeFrame(white.data(), w, h, 1);
  int counts[4] = {};
  for (uint8_t i : gif.frames[0]->indices) ++counts[i];
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(counts[k], w * h / 3, w * h / 12) << "index " << k;
  EXPECT_LT(counts[0], w * h / 20);

  // Dithering a gradient onto the web-safe cube keeps its mean colour.
  GifPalette& t = gif.globalPalette;
  BuildWebSafePalette(t);
  std::vector<uint32_t> ramp(w * h);
  for (int i = 0; i < w * h; ++i) ramp[i] = Rgb(i % w * 8, 100, 180);
  gif.QuantizeFrame(ramp.data(), w, h, 1);
  double mean = 0, want = 0;
  for (int i = 0; i < w * h; ++i) {
    mean += t.fileColors[gif.frames[0]->indices[i]] >> 8 & 0xFF;
    want += 100;
  }
  EXPECT_NEAR(mean / (w * h), want / (w * h), 3.0);
}

TEST(GifPalette, FramesFromDisplayOrderPixels) {
  CGifCodec gif;
  BuildWebSafePalette(gif.globalPalette);
  gif.globalPalette.bits = 8;
  gif.AddFrame();
  gif.AddFrame();
  std::vector<uint32_t> display;
  for (int i = 0; i < 216; ++i) display.push_back(Swap(WebSafeColors()[i]));
  gif.SetFramePixels(1, display.data(), 216, 1, 0);
  const GifFrame& f = *gif.frames[1];
  ASSERT_EQ(f.width, 216);
  for (int i = 0; i < 216; ++i) EXPECT_EQ(f.indices[i], i);
  // A local table takes precedence over the global one.
  PaletteBuilder builder;
  builder.colors[0].color = Rgb(0, 0, 0);
  builder.colors[1].color = Rgb(255, 0, 0);  // file order: red
  builder.count = 2;
  gif.frames[0]->localPalette.SetFromBuilder(builder);
  const uint32_t red = 0xFFFF0000u;  // display order
  gif.SetFramePixels(0, &red, 1, 1, 0);
  EXPECT_EQ(gif.frames[0]->indices[0], 1);
}

TEST(GifPalette, TransparentIndexTakesTheLeastUsedEntry) {
  // Entries: black, dark grey, white, red; dark grey is least used and its
  // opaque pixels move to black, the nearest entry.
  const std::vector<uint32_t> table = {Rgb(0, 0, 0), Rgb(60, 60, 60), Rgb(255, 255, 255), Rgb(255, 0, 0)};
  std::vector<uint32_t> pixels;
  for (int i = 0; i < 10; ++i) pixels.push_back(table[i % 4 == 1 && i > 1 ? 0 : i % 4]);
  pixels.push_back(table[1]);
  pixels[4] &= 0x00FFFFFF;  // two transparent pixels
  pixels[7] &= 0x00FFFFFF;
  CGifCodec gif;
  gif.globalPalette.bits = 2;
  gif.globalPalette.entries = 4;
  gif.globalPalette.fileColors = table;
  gif.AddFrame();
  gif.QuantizeFrame(pixels.data(), int(pixels.size()), 1, 0);
  const std::vector<uint8_t> before = gif.frames[0]->indices;
  gif.AssignTransparentIndex(0, pixels.data(), int(pixels.size()), 1);
  const GifFrame& f = *gif.frames[0];
  EXPECT_EQ(f.transparentIndex, 1);
  for (size_t i = 0; i < pixels.size(); ++i) {
    if ((pixels[i] >> 24) == 0)
      EXPECT_EQ(f.indices[i], 1) << i;
    else
      EXPECT_EQ(f.indices[i], before[i] == 1 ? 0 : before[i]) << i;
  }

  // Without transparent pixels nothing changes.
  CGifCodec opaque;
  opaque.globalPalette = gif.globalPalette;
  opaque.AddFrame();
  const std::vector<uint32_t> solid(4, table[2]);
  opaque.QuantizeFrame(solid.data(), 4, 1, 0);
  opaque.AssignTransparentIndex(0, solid.data(), 4, 1);
  EXPECT_EQ(opaque.frames[0]->transparentIndex, -1);
}

// Mapping a picture picks, for every pixel, the entry the plain linear search
// picks: the lowest index among the nearest, with repeated entries and ties.
TEST(GifPalette, MappingMatchesTheLinearSearch) {
  std::mt19937 rng(11);
  for (int round = 0; round < 6; ++round) {
    GifPalette table;
    table.bits = 8;
    table.entries = round == 5 ? 5 : 256;  // a table holding fewer colours than its size
    table.fileColors.resize(256);
    for (uint32_t& c : table.fileColors)
      c = round % 2 ? Rgb(rng() % 4 * 85, rng() % 4 * 85, rng() % 4 * 85)  // many repeats and ties
                    : (rng() & 0xFFFFFF) | 0xFF000000u;
    CGifCodec gif;
    gif.globalPalette = table;
    gif.AddFrame();
    const int w = 64, h = 48;
    std::vector<uint32_t> pixels(w * h);
    for (uint32_t& p : pixels) p = round % 2 ? Rgb(rng() % 6 * 51, rng() % 6 * 51, rng() % 6 * 51) : rng();
    for (int mode : {1, 0}) {
      gif.QuantizeFrameThreaded(pixels.data(), w, h, 0, mode);
      int wrong = 0;
      for (int i = 0; i < w * h; ++i) {
        uint32_t c = pixels[i];
        if (mode == 0) {  // the grey value the quantiser maps
          const int g = int(((c >> 16) & 0xFF) * 0.298912 + ((c >> 8) & 0xFF) * 0.586611 + (c & 0xFF) * 0.114478);
          c = Rgb(g, g, g);
        }
        wrong += gif.frames[0]->indices[i] != NearestPaletteIndex(c, table, nullptr);
      }
      EXPECT_EQ(wrong, 0) << "round " << round << ", colour mode " << mode;
    }
  }
}

// The band threads share the colour cache; the result must not depend on
// how many there are (and the run is data-race free under ThreadSanitizer).
TEST(GifPalette, BandThreadsGiveTheSameIndices) {
  const int w = 256, h = 160;  // enough pixels for the colour cache to be used
  const std::vector<uint32_t> photo = giftest::PhotoLike(w, h, 5);
  CGifCodec gif;
  gif.ReducePalette(photo.data(), w, h, 8, 0);
  gif.AddFrame();
  SetGifThreadLimit(1);
  gif.QuantizeFrame(photo.data(), w, h, 0);
  const std::vector<uint8_t> single = gif.frames[0]->indices;
  std::vector<uint32_t> back1 = photo;
  gif.IndicesToPixels(back1.data());
  SetGifThreadLimit(0);
  for (int run = 0; run < 3; ++run) {
    gif.QuantizeFrame(photo.data(), w, h, 0);
    EXPECT_EQ(gif.frames[0]->indices, single);
  }
  std::vector<uint32_t> back = photo;
  gif.IndicesToPixels(back.data());
  EXPECT_EQ(back, back1);
  gif.QuantizeFrameThreaded(photo.data(), w, h, 0, 0);
  const std::vector<uint8_t> grey = gif.frames[0]->indices;
  SetGifThreadLimit(1);
  gif.QuantizeFrameThreaded(photo.data(), w, h, 0, 0);
  EXPECT_EQ(gif.frames[0]->indices, grey);
  SetGifThreadLimit(0);
}

}  // namespace
