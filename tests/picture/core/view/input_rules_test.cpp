/*
 * Checks the arithmetic behind mouse, wheel and key input, and the status texts and context menus
 * that go with it. The functions take plain numbers, a ViewGeometry or ContextMenuFacts and return
 * the new zoom, scroll position, rectangle, command or menu, so the tests need no window. Many
 * checks sit on both sides of a limit, since the clamping and the cutting to whole steps are where
 * a change would show first. The menu tests read the result of ChooseContextMenu either through
 * Enabled, which keeps the order of the ids, or through Find for single marks.
 */
#include "picture/core/view/input_rules.h"
#include "picture/core/view/status_texts.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qx::picture {
namespace {

TEST(PictureInputRules, ZoomDragRatio) {
  struct Case {
    double start;
    int32_t startY, y;
    double expected;
  };
  // The ratio is start + start x pixels / 100, cut down to a tenth and held within 1 .. 10000.
  // From 12.5 over 3 pixels that is 12.5 + 0.375 = 12.875, so 12.8 and not a rounded 12.9.
  const Case cases[] = {
      {50, 200, 300, 100.0},    // 100 pixels down from 50 % doubles it
      {50, 200, 200, 50.0},     // no move
      {50, 200, 100, 1.0},      // upwards past 0: held at 1 %
      {3, 100, 50, 1.5},        // 3 - 1.5
      {33.3, 0, 1, 33.6},       // 33.633: down to 0.1
      {200, 0, -1, 198.0},      // each pixel is 1 % of the start
      {12.5, 0, 3, 12.8},       // 12.875 -> 12.8
      {9000, 0, 100, 10000.0},  // held at 10000
      {100, 0, -99, 1.0},       // exactly 1
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(DragZoomRatio(c.start, c.startY, c.y), c.expected) << c.start << " " << c.y - c.startY;
  }
}

TEST(PictureInputRules, PanOnlyWhereTheDisplayIsLarger) {
  ViewGeometry g;
  g.clientWidth = 100;
  g.clientHeight = 100;
  g.displayWidth = 300;
  g.displayHeight = 80;  // fits: no vertical panning
  // The drag counts from the scroll position passed as the second argument, not from this one: 50
  // + (400 - 380) = 70, where starting from 7 would give 27.
  g.scrollX = 7;
  g.scrollY = 0;
  EXPECT_EQ(PanScroll(g, {50, 0}, {400, 300}, {380, 250}), (ViewPoint{70, 0}));
  // Now the picture is higher than the client, so y follows as well: 10 + (300 - 250) = 60. Moving
  // the mouse right lowers x: 50 - 20 = 30.
  g.displayHeight = 500;
  EXPECT_EQ(PanScroll(g, {50, 10}, {400, 300}, {420, 250}), (ViewPoint{30, 60}));
}

TEST(PictureInputRules, RubberBandAndRegion) {
  // Scrolled by 10 down since the start: the start moves up with the picture.
  EXPECT_EQ(RubberBand({30, 40}, {0, 0}, {0, 10}, {10, 5}), (BandRect{30, 30, 10, 5}));
  // Coinciding ends make a band one pixel wide and high.
  EXPECT_EQ(RubberBand({30, 40}, {0, 0}, {0, 0}, {30, 40}), (BandRect{30, 40, 31, 41}));
  EXPECT_EQ(NormalisedRect({30, 40}, {10, 5}), (BandRect{10, 5, 30, 40}));
  // Each axis is sorted by itself: x is in order already and y alone is swapped.
  EXPECT_EQ(NormalisedRect({1, 9}, {8, 2}), (BandRect{1, 2, 8, 9}));
}

TEST(PictureInputRules, DoubleClickZones) {
  struct Case {
    int32_t x, y;
    bool fullScreen;
    int expected;
  };
  // An 800 x 400 client: x zones below 100 and above 700, y zones below 50
  // and above 350.
  const Case cases[] = {
      {0, 200, false, 33007},   {99, 200, false, 33007}, {100, 200, false, 0},    {700, 200, false, 0},
      {701, 200, false, 33006}, {799, 10, false, 33006}, {400, 49, false, 32859}, {400, 50, false, 0},
      {400, 351, false, 32854}, {400, 350, false, 0},    {400, 200, true, 32801}, {50, 10, true, 33007},
  };
  // The side zones win over the top and bottom ones: 799, 10 lies in both and gives the right
  // side's 33006. The limits themselves belong to the middle, so 100 and 700 give 0. The middle
  // has a command in full screen, and the side zone tested there works as before.
  for (const Case& c : cases) {
    EXPECT_EQ(DoubleClickCommand(c.x, c.y, 800, 400, c.fullScreen), c.expected) << c.x << "," << c.y;
  }
}

TEST(PictureInputRules, AutoScrollSteps) {
  ViewGeometry g;
  g.clientWidth = 200;
  g.clientHeight = 100;
  g.displayWidth = 500;
  g.displayHeight = 300;
  // The largest scroll is display less client, 300 across and 200 down, so from 100 there is room
  // for a full step of 16 either way.
  g.scrollX = 100;
  g.scrollY = 100;
  EXPECT_EQ(AutoScrollStep(g, {100, 90}, false), (ViewPoint{0, 16}));   // near the bottom
  EXPECT_EQ(AutoScrollStep(g, {100, 15}, false), (ViewPoint{0, -16}));  // y <= 15
  EXPECT_EQ(AutoScrollStep(g, {100, 16}, false), (ViewPoint{0, 0}));
  EXPECT_EQ(AutoScrollStep(g, {5, 50}, false), (ViewPoint{0, 0}));  // sideways only for the paste
  EXPECT_EQ(AutoScrollStep(g, {5, 50}, true), (ViewPoint{-16, 0}));
  EXPECT_EQ(AutoScrollStep(g, {195, 95}, true), (ViewPoint{16, 16}));
  // The step is cut to the room left: 200 - 195 = 5 here, 0 at the end itself, and -4 going up
  // from 4, so scrolling does not pass either end.
  g.scrollY = 195;  // 5 from the end
  EXPECT_EQ(AutoScrollStep(g, {100, 99}, false), (ViewPoint{0, 5}));
  g.scrollY = 200;
  EXPECT_EQ(AutoScrollStep(g, {100, 99}, false), (ViewPoint{0, 0}));
  g.scrollY = 4;
  EXPECT_EQ(AutoScrollStep(g, {100, 0}, false), (ViewPoint{0, -4}));
}

TEST(PictureInputRules, HoverTint) {
  // Opaque pixel: (cursor + 9 x channel) / 10 per channel.
  const uint32_t cursor = 0x000000ffu;  // COLORREF red
  // The pixel keeps red in bits 16 to 23, a COLORREF in its lowest byte, so the two must not be
  // mixed byte for byte. Red becomes (255 + 9 x 16) / 10 = 39 in whole numbers.
  EXPECT_EQ(TintHoverPixel(0xff102030u, 0x00ffffffu, cursor),
            0xff000000u | ((255 + 9 * 0x10) / 10) << 16 | ((9 * 0x20) / 10) << 8 | ((9 * 0x30) / 10));
  // Transparent pixel: the background colour is tinted.
  EXPECT_EQ(TintHoverPixel(0x00000000u, 0x00804020u, 0x00000000u),
            0xff000000u | ((9 * 0x20) / 10) << 16 | ((9 * 0x40) / 10) << 8 | ((9 * 0x80) / 10));
  // White under a white cursor stays white.
  EXPECT_EQ(TintHoverPixel(0xffffffffu, 0, 0x00ffffffu), 0xffffffffu);
}

TEST(PictureInputRules, WheelAndKeySteps) {
  // A wheel notch of 120 moves the ratio by 5, and the result is cut to a whole number: 33.3 + 5 =
  // 38.3 gives 38. The thumbnail size also moves by 5 a notch, held within 16 .. 256.
  EXPECT_DOUBLE_EQ(WheelZoomRatio(100, 120), 105);
  EXPECT_DOUBLE_EQ(WheelZoomRatio(100, -240), 90);
  EXPECT_DOUBLE_EQ(WheelZoomRatio(33.3, 120), 38);
  EXPECT_DOUBLE_EQ(WheelZoomRatio(9998, 120), 10000);
  EXPECT_DOUBLE_EQ(WheelZoomRatio(3, -120), 1);
  EXPECT_EQ(WheelThumbnailSize(128, 120), 133);
  EXPECT_EQ(WheelThumbnailSize(128, -240), 118);
  EXPECT_EQ(WheelThumbnailSize(254, 120), 256);
  EXPECT_EQ(WheelThumbnailSize(18, -120), 16);
  // A fiftieth in whole numbers: 1000 / 50 = 20, and below 50 the step is 0.
  EXPECT_EQ(ArrowScrollStep(1000, false), 20);
  EXPECT_EQ(ArrowScrollStep(49, false), 0);
  EXPECT_EQ(ArrowScrollStep(1000, true), 2000);
}

TEST(PictureInputRules, PastePlacementCodes) {
  // Code 0 keeps the given position, 1 takes the start, 2 centres and 3 aligns with the far end:
  // 100 - 30 = 70. Centring 31 in 100 gives 69 / 2 = 34.
  EXPECT_EQ(PastePlacement(0, 17, 100, 30), 17);
  EXPECT_EQ(PastePlacement(1, 17, 100, 30), 0);
  EXPECT_EQ(PastePlacement(2, 17, 100, 31), 34);
  EXPECT_EQ(PastePlacement(2, 17, 30, 100), -35);  // truncated toward zero
  EXPECT_EQ(PastePlacement(3, 17, 100, 30), 70);
}

TEST(PictureInputRules, StatusTexts) {
  EXPECT_EQ(RegionArmedText({12, -3}), "[領域選択] .. (12,-3)");
  EXPECT_EQ(RegionDragText({10, 5}, {30, 40}), "[領域選択] .. (10,5)-(30,40) : 20x35");
  // The second corner is the last pixel covered, 17 + 40 - 1 = 56 and -5 + 30 - 1 = 24, while the
  // region text above prints its end as given.
  EXPECT_EQ(PasteStatusText(17, -5, 40, 30), "[貼り付け] .. (17,-5)-(56,24)");
  EXPECT_EQ(SelectionCountText(0), "");
  EXPECT_EQ(SelectionCountText(3), "3ファイル選択中");
}

// Keeps the menu's order, so comparing the result also checks the order of the items. Entries with
// id 0 are left out whatever their enabled flag says.
std::vector<int> Enabled(const ContextMenuChoice& c) {
  std::vector<int> ids;
  for (const ContextMenuItem& i : c.items) {
    if (i.id != 0 && i.enabled) ids.push_back(i.id);
  }
  return ids;
}

TEST(PictureInputRules, ThumbnailContextMenus) {
  struct Case {
    const char* name;
    ContextMenuFacts f;
    int popup;
    std::vector<int> enabled;
  };
  ContextMenuFacts base;
  base.viewMode = 1;
  // Works on a copy of base, so no row sees another row's change. base needs its view mode before
  // the first call.
  auto with = [&base](auto change) {
    ContextMenuFacts f = base;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"empty state", base, 0, {33008}},
      {"hover only", with([](auto& f) { f.hoverCell = 2; }), 0, {33080, 33008}},
      {"hover and anchor", with([](auto& f) { f.hoverCell = 2, f.rangeAnchor = 0; }), 0, {33080, 33083, 33008}},
      {"anchor without hover", with([](auto& f) { f.rangeAnchor = 0; }), 0, {33008}},
      {"selection",
       with([](auto& f) {
         f.selection = {1, 3};
       }),
       0,
       {33269, 33075, 33224, 33073, 33226, 33008}},
      // The cut set holding only the hover cell offers no paste.
      {"cut is hover", with([](auto& f) { f.hoverCell = 4, f.cutSet = {4}; }), 0, {33080, 33008}},
      {"cut elsewhere", with([](auto& f) { f.hoverCell = 4, f.cutSet = {1}; }), 0, {33080, 33077, 33008}},
      {"cut, no hover", with([](auto& f) { f.cutSet = {1}; }), 0, {33077, 33008}},
      {"copied", with([](auto& f) { f.hoverCell = 4, f.copySet = {4}; }), 0, {33080, 33077, 33323, 33008}},
      {"next page", with([](auto& f) { f.canGoNext = true; }), 1, {33006, 33135, 33008}},
      {"previous page", with([](auto& f) { f.canGoPrevious = true; }), 1, {33134, 33007, 33008}},
  };
  // The range item 33083 needs a hover cell and an anchor together. A copy set offers 33077 even
  // when it holds just the hover cell, where a cut set does not. Being able to turn a page selects
  // popup 1 instead of 0.
  for (const Case& c : cases) {
    const ContextMenuChoice choice = ChooseContextMenu(c.f);
    EXPECT_EQ(choice.popup, c.popup) << c.name;
    EXPECT_EQ(Enabled(choice), c.enabled) << c.name;
  }
  // A hover cell opens popup 0 at the top level, but one level down there is no menu at all.
  ContextMenuFacts deeper = base;
  deeper.level = 1;
  deeper.hoverCell = 1;
  EXPECT_EQ(ChooseContextMenu(deeper).popup, -1);
  EXPECT_TRUE(ChooseContextMenu(deeper).items.empty());
}

TEST(PictureInputRules, NormalContextMenuMarks) {
  ContextMenuFacts f;
  f.viewMode = 2;
  f.canGoNext = true;
  f.zoomMode = 11;
  f.toolBar = true;
  f.statusBar = true;
  f.dragZoom = true;
  ContextMenuChoice c = ChooseContextMenu(f);
  EXPECT_EQ(c.popup, 2);
  // The result of Find is dereferenced at once, so the ids asked for here must be present in popup
  // 2.
  EXPECT_FALSE(c.Find(33007)->enabled);
  EXPECT_TRUE(c.Find(33006)->enabled);
  EXPECT_TRUE(c.Find(33009)->checked);
  EXPECT_FALSE(c.Find(33008)->checked);
  EXPECT_TRUE(c.Find(32854)->checked);
  EXPECT_FALSE(c.Find(32801)->checked);
  EXPECT_TRUE(c.Find(32936)->checked);
  EXPECT_FALSE(c.Find(32871)->checked);
  EXPECT_TRUE(c.Find(32870)->checked);
  EXPECT_TRUE(c.Find(33331)->checked);
  EXPECT_TRUE(c.Find(32967)->enabled);
  f.animating = true;
  f.fullScreen = true;
  f.simpleView = true;
  // The choice does not follow later changes of the facts, so it has to be made again.
  c = ChooseContextMenu(f);
  EXPECT_FALSE(c.Find(33008)->enabled);
  EXPECT_FALSE(c.Find(33009)->enabled);
  EXPECT_TRUE(c.Find(32859)->checked);
  // Full screen suppresses the simple view's entry: 32967 is off and unmarked although simpleView
  // is set, and the mark returns once full screen ends.
  EXPECT_FALSE(c.Find(32967)->enabled);
  EXPECT_FALSE(c.Find(32967)->checked);
  f.fullScreen = false;
  EXPECT_TRUE(ChooseContextMenu(f).Find(32967)->checked);
}

}  // namespace
}  // namespace qx::picture
