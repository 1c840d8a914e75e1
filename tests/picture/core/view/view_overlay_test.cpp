#include "picture/core/view/view_overlay.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::picture {
namespace {

constexpr uint32_t kGround = 0xff102030u;
constexpr uint32_t kInverted = 0xffefdfcfu;

TEST(ViewOverlay, FramesInvertOnlyTheirOutlineAndUndoThemselves) {
  const int cw = 10, ch = 8;
  std::vector<uint32_t> client(cw * ch, kGround);
  InvertFrame(&client, cw, ch, BandRect{6, 5, 2, 1}, 1, false);  // corners in any order
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      const bool outline = x >= 2 && x <= 6 && y >= 1 && y <= 5 && (x == 2 || x == 6 || y == 1 || y == 5);
      EXPECT_EQ(client[y * cw + x], outline ? kInverted : kGround) << x << "," << y;
    }
  InvertFrame(&client, cw, ch, BandRect{2, 1, 6, 5}, 1, false);
  EXPECT_EQ(client, std::vector<uint32_t>(cw * ch, kGround));
  // Half-tone, 3 wide, partly outside the client: every other pixel of the
  // band, nothing written outside.
  InvertFrame(&client, cw, ch, BandRect{-2, -2, 7, 6}, 3, true);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      const bool inside = x <= 7 && y <= 6;
      const bool band = inside && (x <= 0 || x >= 5 || y <= 0 || y >= 4);
      EXPECT_EQ(client[y * cw + x], band && (x + y) % 2 == 0 ? kInverted : kGround) << x << "," << y;
    }
}

TEST(ViewOverlay, PastePictureRegionAndBandAtTwoHundredPercentScrolled) {
  ViewGeometry g;
  g.pictureWidth = 50;
  g.pictureHeight = 40;
  g.displayWidth = 100;
  g.displayHeight = 80;
  g.clientWidth = 60;
  g.clientHeight = 50;
  g.scrollX = 10;
  g.scrollY = 6;
  std::vector<uint32_t> client(60 * 50, kGround);
  // A 4 x 3 paste picture: opaque red but its first pixel, which is clear.
  std::vector<uint32_t> paste(12, 0xffff0000u);
  paste[0] = 0x00ffffffu;
  ViewOverlay o;
  o.pasting = true;
  o.pastePixels = paste.data();
  o.pasteWidth = 4;
  o.pasteHeight = 3;
  o.pasteX = 10;
  o.pasteY = 10;
  o.pasteFrame = false;
  DrawViewOverlay(g, o, 1, &client);
  // Picture (10, 10) is client (20 - 10, 20 - 6) = (10, 14); 8 x 6 there.
  auto at = [&](int x, int y) { return client[y * 60 + x]; };
  EXPECT_EQ(at(10, 14), kGround);  // the clear pixel, 2 x 2 at 200 %
  EXPECT_EQ(at(11, 15), kGround);
  EXPECT_EQ(at(12, 14), 0xffff0000u);
  EXPECT_EQ(at(17, 19), 0xffff0000u);
  EXPECT_EQ(at(18, 19), kGround);
  EXPECT_EQ(at(17, 20), kGround);
  // With its frame: four pixels inside the paste picture's edge, half-tone
  // (x + y even), over whatever is there; nothing outside.
  std::vector<uint32_t> framed(60 * 50, kGround);
  o.pasteFrame = true;
  DrawViewOverlay(g, o, 1, &framed);
  EXPECT_EQ(framed[14 * 60 + 10], kInverted);    // over the clear pixel
  EXPECT_EQ(framed[14 * 60 + 11], kGround);      // odd
  EXPECT_EQ(framed[14 * 60 + 12], 0xff00ffffu);  // red inverted
  EXPECT_EQ(framed[14 * 60 + 13], 0xffff0000u);
  EXPECT_EQ(framed[19 * 60 + 17], 0xff00ffffu);  // the far corner
  EXPECT_EQ(framed[19 * 60 + 16], 0xffff0000u);  // odd
  EXPECT_EQ(framed[18 * 60 + 16], 0xff00ffffu);
  EXPECT_EQ(framed[14 * 60 + 8], kGround);  // even, but outside
  EXPECT_EQ(framed[12 * 60 + 10], kGround);
  // The region (5, 5)-(14, 9) of the picture: client (0, 4)-(18, 12).
  std::vector<uint32_t> region(60 * 50, kGround);
  ViewOverlay r;
  r.regionSelected = true;
  r.region = BandRect{5, 5, 14, 9};
  r.bandShown = true;
  r.band = BandRect{30, 30, 40, 35};
  DrawViewOverlay(g, r, 1, &region);
  EXPECT_EQ(region[4 * 60 + 0], kInverted);
  EXPECT_EQ(region[12 * 60 + 18], kInverted);
  EXPECT_EQ(region[8 * 60 + 9], kGround);  // inside
  EXPECT_EQ(region[30 * 60 + 35], kInverted);
  EXPECT_EQ(region[32 * 60 + 35], kGround);
}

// Only the visible part of the paste picture is resampled: at 800 %, with
// the paste picture partly scrolled out of the client, the client holds
// exactly what the whole paste picture scaled and placed would give.
TEST(ViewOverlay, PartlyVisiblePastePictureMatchesTheWholeOneScaled) {
  ViewGeometry g;
  g.pictureWidth = 40;
  g.pictureHeight = 30;
  g.displayWidth = 320;
  g.displayHeight = 240;
  g.clientWidth = 70;
  g.clientHeight = 50;
  g.scrollX = 37;
  g.scrollY = 21;
  std::vector<uint32_t> paste(9 * 7);
  for (size_t i = 0; i < paste.size(); ++i) paste[i] = 0xff000000u | static_cast<uint32_t>(i * 0x030507u);
  ViewOverlay o;
  o.pasting = true;
  o.pastePixels = paste.data();
  o.pasteWidth = 9;
  o.pasteHeight = 7;
  o.pasteX = 3;  // client 24 - 37 = -13: the left part lies outside
  o.pasteY = 4;  // client 32 - 21 = 11
  o.pasteFrame = false;
  std::vector<uint32_t> client(70 * 50, kGround);
  DrawViewOverlay(g, o, 1, &client);
  std::vector<uint32_t> expected(70 * 50, kGround);
  for (int y = 0; y < 56; ++y)
    for (int x = 0; x < 72; ++x) {
      const int cx = x - 13, cy = y + 11;
      if (cx >= 0 && cx < 70 && cy >= 0 && cy < 50) expected[cy * 70 + cx] = paste[(y / 8) * 9 + x / 8];
    }
  EXPECT_EQ(client, expected);
}

// What the input state puts over the picture in each view mode.
TEST(ViewOverlay, TakenFromTheInputStatePerViewMode) {
  ViewInputState in;
  const uint32_t paste[4] = {};
  in.pasting = true;
  in.pasteX = 5;
  in.pasteY = 6;
  in.regionSelected = true;
  in.region = BandRect{1, 2, 3, 4};
  in.regionDragState = 3;
  in.band = BandRect{9, 8, 7, 6};
  const ViewOverlay normal = OverlayOfInput(in, 0, paste, 2, 2);
  EXPECT_TRUE(normal.pasting && normal.pasteFrame && normal.regionSelected && normal.bandShown);
  EXPECT_EQ(normal.pasteX, 5);
  EXPECT_EQ(normal.pasteY, 6);
  EXPECT_EQ(normal.region, in.region);
  EXPECT_EQ(normal.band, in.band);
  in.buttonHeld = true;  // dragging the paste picture: no frame
  EXPECT_FALSE(OverlayOfInput(in, 0, paste, 2, 2).pasteFrame);
  EXPECT_FALSE(OverlayOfInput(in, 0, nullptr, 2, 2).pasting);  // no paste picture
  const ViewOverlay spread = OverlayOfInput(in, 2, paste, 2, 2);
  EXPECT_TRUE(!spread.pasting && !spread.regionSelected && spread.bandShown);
  const ViewOverlay thumbs = OverlayOfInput(in, 1, paste, 2, 2);
  EXPECT_TRUE(!thumbs.pasting && !thumbs.regionSelected && !thumbs.bandShown);
  in.regionDragState = 1;  // armed: no band yet
  EXPECT_FALSE(OverlayOfInput(in, 0, paste, 2, 2).bandShown);
}

}  // namespace
}  // namespace qx::picture
