/*
 * Loads numbered PNG resources into a picture list, draws them onto small canvases filled with one
 * background colour and compares single pixels with values worked out by hand. Blending divides by
 * 256 although the two weights add up to 255, so even an opaque colour or an alpha of 0 lowers a
 * non-zero channel by one. DrawOver paints a picture at its stored position and captures the
 * background that Draw later blends over elsewhere. The last test applies the same rule to tinted
 * rectangles and frames.
 */
#include "common/ui/png_image_list.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "engine/pixel/scale.h"
#include "platform/known_folders.h"
#include "tests/support/test_support.h"
#include "ui/canvas.h"

// The test resources (tests/common/ui/res/PNG): 1.png is 4 x 2 pixels of known
// colours and alphas, 2.png 2 x 2 opaque pixels, 3.png is not a picture.

namespace {

using Px = std::array<int, 3>;  // R, G, B

const qxui::Color kBack = qxui::Rgb(100, 150, 200);

// Pixels are four bytes, stored blue, green, red first, so the array is built in reverse. Rows lie
// Stride() bytes apart. The coordinates are not checked and must lie on the canvas.
Px At(const qxui::Canvas& c, int x, int y) {
  const uint8_t* p = c.Bits() + size_t(y) * c.Stride() + size_t(x) * 4;
  return {p[2], p[1], p[0]};
}

qxui::Canvas Background(int w = 16, int h = 8) {
  qxui::Canvas c(w, h);
  c.FillRect(0, 0, w, h, kBack);
  return c;
}

void SaveArtifact(const qxui::Canvas& c, const std::string& name) {
  const std::string dir = qxtest::BuildDir() + "/test-artifacts/common";
  qx::MakeFolders(dir);
  c.SavePng(dir + "/" + name);
}

// Red 100 under alpha 0 becomes 100 x 255 >> 8 = 25500 >> 8 = 99, and white at alpha 255 becomes
// 255 x 255 >> 8 = 254.
TEST(PngImageList, DrawOverBlendsByTheShiftRule) {
  CPngImageList list;
  ASSERT_TRUE(list.AddPng(1, 5, 3));
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.widths[0], 4);
  EXPECT_EQ(list.heights[0], 2);
  qxui::Canvas c = Background();
  list.DrawOver(1, c);
  SaveArtifact(c, "png_list_draw_over.png");
  // (picture x a + background x (255 - a)) >> 8 over R 100, G 150, B 200.
  const struct {
    int x, y;
    Px expect;
    const char* what;
  } cases[] = {
      {0, 0, {99, 149, 199}, "alpha 0: 255/256 of the background"},
      {1, 0, {199, 99, 49}, "alpha 255: 255/256 of the picture"},
      {2, 0, {254, 254, 254}, "opaque white lands as 254"},
      {3, 0, {54, 84, 114}, "alpha 128"},
      {0, 1, {0, 0, 0}, "opaque black"},
      {1, 1, {138, 111, 149}, "alpha 64"},
      {2, 1, {24, 228, 49}, "alpha 192"},
      {3, 1, {99, 148, 199}, "alpha 1"},
  };
  for (const auto& k : cases) EXPECT_EQ(At(c, 5 + k.x, 3 + k.y), k.expect) << k.what;
  // The picture covers x 5 to 8 and y 3 to 4, so x 4 and x 9 are the nearest columns outside it.
  EXPECT_EQ(At(c, 4, 3), (Px{100, 150, 200})) << "outside the picture nothing changes";
  EXPECT_EQ(At(c, 9, 4), (Px{100, 150, 200}));

  // Draw elsewhere blends over the background captured by DrawOver.
  list.Draw(1, c, 0, 6);
  EXPECT_EQ(At(c, 1, 6), (Px{199, 99, 49}));
  EXPECT_EQ(At(c, 0, 6), (Px{99, 149, 199}));
}

TEST(PngImageList, UnknownIdsEmptyListsAndBadResources) {
  CPngImageList list;
  qxui::Canvas c = Background();
  list.DrawOver(1, c);
  list.Draw(1, c, 0, 0);
  EXPECT_EQ(At(c, 0, 0), (Px{100, 150, 200})) << "an empty list draws nothing";
  // An empty list has no picture to fall back on, so the answer is -1; once pictures are loaded,
  // the unknown id 55 below gives index 0 instead.
  EXPECT_EQ(list.IndexOf(7), -1);

  EXPECT_FALSE(list.AddPng(3, 0, 0)) << "a resource that does not decode";
  EXPECT_FALSE(list.AddPng(99, 0, 0)) << "a missing resource";
  EXPECT_EQ(list.count, 0);

  ASSERT_TRUE(list.AddPng(1, 2, 1));
  ASSERT_TRUE(list.AddPng(2, 10, 4));
  EXPECT_EQ(list.IndexOf(2), 1);
  EXPECT_EQ(list.IndexOf(55), 0);
  list.DrawOver(55, c);  // picture 0 at picture 0's position
  // Picture 0 lies at (2, 1), so this is its pixel (1, 0), the one with alpha 255.
  EXPECT_EQ(At(c, 3, 1), (Px{199, 99, 49}));
  EXPECT_EQ(At(c, 10, 4), (Px{100, 150, 200})) << "picture 1 is not drawn";
  // The owner may move a picture before drawing it.
  list.x[1] = 12;
  list.DrawOver(2, c);
  EXPECT_EQ(At(c, 13, 4), (Px{199, 0, 0}));
  EXPECT_EQ(At(c, 10, 4), (Px{100, 150, 200}));

  // At most 100 pictures; the 101st is refused.
  while (list.count < CPngImageList::kCapacity) ASSERT_TRUE(list.AddPng(2, 0, 0));
  // The loop fills the list with id 2 over and over: a duplicate id takes a slot of its own and
  // counts towards the limit.
  EXPECT_FALSE(list.AddPng(2, 0, 0));
  EXPECT_EQ(list.count, CPngImageList::kCapacity);
  list.Clear();
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.scale, 1.0);
}

TEST(PngImageList, ScaleFollowsTheFastScalingSwitch) {
  const Px source[4] = {{0, 0, 0}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
  const auto isSource = [&](const Px& p) {
    for (const Px& s : source) {
      if (s == p) return true;
    }
    return false;
  };
  for (int fast : {1, 0}) {
    SetFastScaling(fast);
    CPngImageList list;
    // Set before AddPng, because the sizes read right after loading are already scaled: 2 x 1.5 =
    // 3.
    list.scale = 1.5;
    ASSERT_TRUE(list.AddPng(2, 0, 0));
    EXPECT_EQ(list.widths[0], 3);
    EXPECT_EQ(list.heights[0], 3);
    qxui::Canvas c(3, 3);
    c.FillRect(0, 0, 3, 3, qxui::Rgb(0, 0, 0));
    list.DrawOver(2, c);
    int blended = 0;
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) {
        // Opaque pixels land at 255/256: compare with that taken back out.
        Px p = At(c, x, y);
        // Undoes v x 255 >> 8 by rounding up: 199 gives (50944 + 254) / 255 = 200.
        for (int& v : p) v = v == 0 ? 0 : (v * 256 + 254) / 255;
        blended += isSource(p) ? 0 : 1;
      }
    }
    if (fast) {
      EXPECT_EQ(blended, 0) << "nearest-neighbour keeps the source colours";
      EXPECT_EQ(At(c, 0, 0), (Px{0, 0, 0}));
      EXPECT_EQ(At(c, 2, 2), (Px{0, 0, 199}));
    } else {
      EXPECT_GT(blended, 0) << "smooth scaling mixes neighbours";
    }
  }
  // The switch is not part of the list and outlives it, so it is put back to 0 for tests that run
  // later.
  SetFastScaling(0);
}

TEST(TintDcArea, TableOfTints) {
  struct Case {
    const char* what;
    bool frame;
    int x, y, w, h;
    uint32_t colour;
    int px, py;
    Px expect;
  };
  // Colours are 0xAARRGGBB. For half red, alpha 128 gives red (255 x 128 + 100 x 127) >> 8 = 177
  // and green 150 x 127 >> 8 = 74. The inside of a frame is not left untouched: it comes out as if
  // blended with alpha 0, so 100 becomes 99.
  const Case cases[] = {
      {"half red", false, 1, 1, 3, 2, 0x80FF0000, 2, 2, {177, 74, 99}},
      {"alpha 0 leaves 255/256", false, 1, 1, 3, 2, 0x00FF0000, 1, 1, {99, 149, 199}},
      {"opaque colour", false, 1, 1, 3, 2, 0xFF102030, 3, 2, {15, 31, 47}},
      {"outside the rectangle", false, 1, 1, 3, 2, 0xFF102030, 4, 2, {100, 150, 200}},
      {"frame of 1 x 1 tints it", true, 2, 2, 1, 1, 0x80FF0000, 2, 2, {177, 74, 99}},
      {"frame border", true, 1, 1, 3, 3, 0x80FF0000, 1, 2, {177, 74, 99}},
      {"frame inside", true, 1, 1, 3, 3, 0x80FF0000, 2, 2, {99, 149, 199}},
      {"clipped at the corner", false, -1, -1, 2, 2, 0xFF000000, 0, 0, {0, 0, 0}},
      {"empty rectangle", false, 1, 1, 0, 3, 0xFF000000, 1, 1, {100, 150, 200}},
  };
  for (const Case& k : cases) {
    // Each case gets a fresh canvas, since a second tint would blend over the first.
    qxui::Canvas c = Background(6, 5);
    if (k.frame) {
      FrameDcArea(c, k.x, k.y, k.w, k.h, k.colour);
    } else {
      TintDcArea(c, k.x, k.y, k.w, k.h, k.colour);
    }
    EXPECT_EQ(At(c, k.px, k.py), k.expect) << k.what;
    if (std::string(k.what) == "frame border") SaveArtifact(c, "frame_dc_area.png");
  }
}

}  // namespace
