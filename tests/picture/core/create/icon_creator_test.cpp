// The icon and cursor creators' core on pictures made in code: pages made
// into creator images (fit, centring, colour reduction, the alpha rule),
// the cursor editor's picking and marks, and the animated cursor creator's
// frames, steps and writing as the file reader reads them back.
#include "picture/core/create/icon_creator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "picture/core/create/ani_cursor_creator.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace icon_creator_test {

namespace fs = std::filesystem;

// Feeds hand-made pages and cursor data through a fake page source and compares the results with
// exact pixels, cells, steps or file fields. The image cases run from a table: each page is
// wrapped as a one-page source, rendered into a square and judged by its set of colours or its
// opaque extent. The cursor editor is driven directly, its public state set before a call and read
// after it. The animated cursor tests call Open before they look at frames or steps, since Open
// fills both from the source. Pixels are 32-bit values with alpha in the top byte, then red, green
// and blue.
constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u, kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

CreatorPicture Solid(int32_t w, int32_t h, uint32_t colour) {
  return {w, h, std::vector<uint32_t>(size_t(w) * size_t(h), colour)};
}

// Pages of pictures; cursor data by (item, page).
class Pages : public CreatorSource {
 public:
  std::vector<std::vector<CreatorPicture>> items;
  std::vector<std::vector<CreatorCursorPage>> cursors;  // per item, per page; empty: none
  // Borrowed, so the cursor must outlive this source. Changes made to it after the pointer is set
  // are seen by the next reader.
  const CAniCursor* shownAni = nullptr;
  int32_t shown = 0;
  int32_t ItemCount() const override { return int32_t(items.size()); }
  // Gives 0 for an item out of range, which lets callers loop over pages without checking the item
  // first.
  int32_t PageCount(int32_t i) const override { return i >= 0 && i < ItemCount() ? int32_t(items[i].size()) : 0; }
  int32_t ShownItem() const override { return shown; }
  int32_t ShownPage() const override { return 0; }
  std::vector<int32_t> Selection() const override { return {}; }
  CreatorPicture PagePixels(int32_t i, int32_t page) override {
    if (i < 0 || i >= ItemCount() || page < 0 || page >= PageCount(i)) return {};
    return items[i][page];
  }
  const CAniCursor* ShownAniCursor() const override { return shownAni; }
  CreatorCursorPage CursorPage(int32_t i, int32_t page) override {
    // Checked against cursors rather than items, because a test may fill items and leave cursors
    // shorter or empty. Such pages get a default cursor page.
    if (i < 0 || size_t(i) >= cursors.size() || page < 0 || size_t(page) >= cursors[i].size()) return {};
    return cursors[i][page];
  }
};

std::vector<uint32_t> Render(const CreatorPicture& p, int32_t side, int32_t depth, int32_t nearest = 0) {
  Pages pages;
  pages.items = {{p}};
  return RenderCreatorImage(pages, 0, 0, side, side, depth, nearest);
}

// Drops positions and repeats, so a check can count colours without knowing where the reduction
// put them.
std::set<uint32_t> Colours(const std::vector<uint32_t>& v) {
  return std::set<uint32_t>(v.begin(), v.end());
}

// The opaque rows and columns of a square image: first and last of each.
struct Extent {
  // -1 means that no opaque pixel has been found.
  int32_t top = -1, bottom = -1, left = -1, right = -1;
};
Extent OpaqueExtent(const std::vector<uint32_t>& v, int32_t side) {
  Extent e;
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x)
      if (v[size_t(y) * side + x] >> 24) {
        // Rows are visited in rising order, so the first hit is the top and the latest hit the
        // bottom. Columns start again on each row and need a real minimum and maximum. Any alpha
        // above 0 counts as opaque here.
        if (e.top < 0) e.top = y;
        e.bottom = y;
        if (e.left < 0 || x < e.left) e.left = x;
        e.right = std::max(e.right, x);
      }
  return e;
}

TEST(RenderCreatorImageTest, FitsReducesAndCentresPages) {
  CreatorPicture fourteen = Solid(16, 16, 0);
  // The factor runs from 10 to 23, giving 14 distinct colours. The largest product per byte is 23
  // * 3 = 69, so no byte carries into the next.
  for (int32_t i = 0; i < 256; ++i) fourteen.pixels[size_t(i)] = 0xFF000000u | uint32_t(10 + i % 14) * 0x010203u;
  CreatorPicture many = Solid(32, 32, 0);
  // Blue takes 15 values and green 20, which makes 300 pairs: i = 45 gives blue 60 + 2 * 12 = 84
  // and green 60 + 5 * 9 = 105. The pattern repeats after 300 pixels, so the pairs survive the
  // patch laid over it below.
  for (int32_t i = 0; i < 1024; ++i)
    many.pixels[size_t(i)] =
        0xFF000000u | uint32_t(60 + i % 300 / 20 * 12) | uint32_t(60 + i % 20 * 9) << 8 | 0x400000u;
  // A dark patch: its cluster is the darkest entry, which becomes black.
  std::fill_n(many.pixels.begin() + 700, 200, 0xFF020202u);
  CreatorPicture checker = Solid(2, 2, kBlack);
  // White on one diagonal, black on the other: enlarging has an edge to blend both across and
  // down.
  checker.pixels[1] = checker.pixels[2] = kWhite;
  struct Case {
    const char* name;
    CreatorPicture page;
    int32_t side, depth, nearest;
    std::function<void(const std::vector<uint32_t>&)> check;
  };
  // Each case holds its own copy of the page, but one check captures fourteen by reference, so
  // that picture must live until the loop below is done.
  const std::vector<Case> cases = {
      {"64x32 into 48: 48 x 24 on rows 12-35", Solid(64, 32, kRed), 48, 32, 0,
       [](const std::vector<uint32_t>& v) {
         // The width sets the scale: 48 / 64 = 0.75, so the height is 24. The 24 rows left over
         // are split in two, which puts the picture on rows 12 to 35.
         const Extent e = OpaqueExtent(v, 48);
         EXPECT_EQ(e.top, 12);
         EXPECT_EQ(e.bottom, 35);
         EXPECT_EQ(e.left, 0);
         EXPECT_EQ(e.right, 47);
       }},
      {"200x300 into 16: 10 x 16 from column 3", Solid(200, 300, kBlue), 16, 32, 0,
       [](const std::vector<uint32_t>& v) {
         // The height sets the scale: 200 * 16 / 300 = 10.67, cut to 10 columns. (16 - 10) / 2 = 3
         // is the first column and 12 the last.
         const Extent e = OpaqueExtent(v, 16);
         EXPECT_EQ(e.left, 3);
         EXPECT_EQ(e.right, 12);
         EXPECT_EQ(e.top, 0);
         EXPECT_EQ(e.bottom, 15);
       }},
      {"14 colours kept at 16", fourteen, 16, 4, 0,
       [&fourteen](const std::vector<uint32_t>& v) { EXPECT_EQ(v, fourteen.pixels); }},
      {"300 colours at 16: at most 16 with black", many, 32, 4, 0,
       [](const std::vector<uint32_t>& v) {
         const std::set<uint32_t> c = Colours(v);
         EXPECT_LE(c.size(), 16u);
         // The lower bound catches a reduction that meets the limit of 16 by merging nearly
         // everything.
         EXPECT_GE(c.size(), 8u);
         EXPECT_EQ(c.count(kBlack), 1u);
       }},
      {"300 colours at 2: black and one other", many, 32, 1, 0,
       [](const std::vector<uint32_t>& v) {
         const std::set<uint32_t> c = Colours(v);
         EXPECT_EQ(c.size(), 2u);
         EXPECT_EQ(c.count(kBlack), 1u);
       }},
      {"half alpha opaque at depth 4", Solid(16, 16, 0x80112233u), 16, 4, 0,
       [](const std::vector<uint32_t>& v) { EXPECT_EQ(Colours(v), std::set<uint32_t>{0xFF112233u}); }},
      {"half alpha opaque at depth 8", Solid(16, 16, 0x01112233u), 16, 8, 0,
       [](const std::vector<uint32_t>& v) { EXPECT_EQ(Colours(v), std::set<uint32_t>{0xFF112233u}); }},
      {"half alpha kept at depth 32", Solid(16, 16, 0x80112233u), 16, 32, 0,
       [](const std::vector<uint32_t>& v) { EXPECT_EQ(Colours(v), std::set<uint32_t>{0x80112233u}); }},
      {"alpha 0 stays at depth 8", Solid(16, 16, 0x00112233u), 16, 8, 0,
       [](const std::vector<uint32_t>& v) { EXPECT_EQ(Colours(v), std::set<uint32_t>{0x00112233u}); }},
      {"nearest neighbour by noSmoothing", checker, 16, 32, 1,
       [](const std::vector<uint32_t>& v) {
         EXPECT_EQ(Colours(v), (std::set<uint32_t>{kBlack, kWhite}));
       }},
      {"smooth otherwise", checker, 16, 32, 0,
       [](const std::vector<uint32_t>& v) { EXPECT_GT(Colours(v).size(), 2u); }},
      {"a page the source cannot give: transparent", CreatorPicture{}, 32, 8, 0,
       [](const std::vector<uint32_t>& v) { EXPECT_EQ(Colours(v), std::set<uint32_t>{0u}); }},
      {"1000 x 1 into 16: one row, never 0", Solid(1000, 1, kGreen), 16, 32, 0,
       [](const std::vector<uint32_t>& v) {
         // The scaled height is 16 / 1000, which would come to 0 rows; it is held at 1. (16 - 1) /
         // 2 rounds down to row 7.
         const Extent e = OpaqueExtent(v, 16);
         EXPECT_EQ(e.top, 7);
         EXPECT_EQ(e.bottom, 7);
         EXPECT_EQ(e.left, 0);
         EXPECT_EQ(e.right, 15);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> v = Render(c.page, c.side, c.depth, c.nearest);
    // Must stop the test on a wrong size, since the checks index the image by the side.
    ASSERT_EQ(v.size(), size_t(c.side) * size_t(c.side));
    c.check(v);
  }
}

TEST(CursorEditorTest, CellsFromMousePointsRoundDown) {
  // A cell is 8 pixels wide at scale 1, so x = 167 is 7 / 8, cell 0, and 168 is cell 1. At scale
  // 1.5 the view starts at x = 240 and cells are 12 wide: offset 11 is cell 0, offset 12 is cell
  // 1. Point 159 gives -1 / 8, which cutting towards zero would wrongly put in cell 0.
  CursorEditor e;  // magnified view at (160, 65)
  struct Case {
    int x, y;
    double scale;
    bool inside;
    int32_t cx, cy;
  } cases[] = {
      {160, 65, 1.0, true, 0, 0},   {159, 65, 1.0, false, 0, 0},     {160, 64, 1.0, false, 0, 0},
      {167, 72, 1.0, true, 0, 0},   {168, 73, 1.0, true, 1, 1},      {415, 320, 1.0, true, 31, 31},
      {416, 100, 1.0, false, 0, 0}, {240 + 11, 98, 1.5, true, 0, 0}, {240 + 12, 98, 1.5, true, 1, 0},
      {239, 98, 1.5, false, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t cx = -1, cy = -1;
    EXPECT_EQ(e.CellAt(c.x, c.y, c.scale, &cx, &cy), c.inside) << c.x << "," << c.y << " @" << c.scale;
    // For a point outside, only the return value is checked, not what the cell outputs hold.
    if (c.inside) {
      EXPECT_EQ(std::make_pair(cx, cy), std::make_pair(c.cx, c.cy)) << c.x << "," << c.y;
    }
  }
}

TEST(CursorEditorTest, PicksByModeAndButton) {
  CursorEditor e;
  e.picture.assign(32 * 32, kRed);
  e.picture[5] = 0;  // (5, 0) transparent
  e.editorMode = kEditorXor;
  EXPECT_TRUE(e.Apply(4, 0, true, false));
  // The pick is still reported as handled, though the map does not change: the return value does
  // not mean that a pixel was marked.
  EXPECT_TRUE(e.Apply(5, 0, true, false));
  EXPECT_EQ(e.xorMap[4], 1);
  EXPECT_EQ(e.xorMap[5], 0);  // a transparent pixel stays ordinary
  EXPECT_TRUE(e.Apply(4, 0, false, true));
  EXPECT_EQ(e.xorMap[4], 0);  // the right button clears
  EXPECT_FALSE(e.Apply(4, 0, false, false));

  e.editorMode = kEditorHotspot;
  EXPECT_FALSE(e.Apply(9, 9, false, true));  // right alone: nothing
  EXPECT_EQ(e.editorMode, kEditorHotspot);
  // A left pick sets the hotspot and ends the mode, so a second click cannot move it until the
  // mode is chosen again.
  EXPECT_TRUE(e.Apply(31, 31, true, false));
  EXPECT_EQ(std::make_pair(e.hotspotX, e.hotspotY), std::make_pair(31, 31));
  EXPECT_EQ(e.editorMode, kEditorIdle);
  EXPECT_FALSE(e.Apply(3, 3, true, false));  // idle: nothing
  EXPECT_EQ(e.hotspotX, 31);
}

TEST(CursorEditorTest, MagnifiedViewMarksXorPixelsAndHotspot) {
  CursorEditor e;
  e.picture.assign(32 * 32, kBlack);
  e.xorMap[1] = 1;  // (1, 0)
  e.hotspotX = 2;
  // Each picture pixel becomes an 8 x 8 block, so pixel (1, 0) starts at x = 8 and pixel (2, 0) at
  // x = 16.
  auto at = [](const std::vector<uint32_t>& v, int x, int y) { return v[size_t(y) * kMagnifiedSide + x]; };
  std::vector<uint32_t> v = e.MarkedView(8);
  EXPECT_EQ(at(v, 8, 0), kBlue);
  // The mark is a white centre in a blue block. Offsets 2 and 5 on the diagonal are white, 0 and 6
  // blue, which pins the centre's edges.
  EXPECT_EQ(at(v, 8 + 2, 2), kWhite);
  EXPECT_EQ(at(v, 8 + 5, 5), kWhite);
  EXPECT_EQ(at(v, 8 + 6, 6), kBlue);
  EXPECT_EQ(at(v, 16, 0), kRed);
  EXPECT_EQ(at(v, 16 + 3, 3), kGreen);
  EXPECT_EQ(at(v, 0, 0), kBlack);
  v = e.MarkedView(32);  // full colour: no XOR marks
  EXPECT_EQ(at(v, 8, 0), kBlack);
  e.hotspotX = 1;  // the hotspot on an XOR pixel
  v = e.MarkedView(4);
  // With both marks on one pixel, the hotspot's red replaces the blue border, while the XOR mark's
  // white replaces the green centre.
  EXPECT_EQ(at(v, 8, 0), kRed);
  EXPECT_EQ(at(v, 8 + 3, 3), kWhite);
}

class CountingProgress : public CreatorProgress {
 public:
  // A negative value never stops; otherwise the stop shows once the reported position reaches this
  // value.
  int32_t stopAt = -1;
  int32_t range = -1, pos = 0;
  bool Stopped() const override { return stopAt >= 0 && pos >= stopAt; }
  void SetRange(int32_t count) override { range = count; }
  void SetPos(int32_t p) override { pos = p; }
  void SetText(const std::string&) override {}
};

TEST(AniCursorCreatorTest, ShownAnimatedCursorGivesFramesAndItsSteps) {
  CAniCursor shown;
  for (int i = 0; i < 4; ++i) shown.AddFrame();
  shown.stepCount = 6;
  shown.sequence = {0, 1, 7, 2, 3, 1};  // frame 7 is not there
  shown.rates = {5, 6, 7, 8, 9, 10};
  Pages pages;
  pages.items = {{Solid(8, 8, kRed)}, std::vector<CreatorPicture>(4, Solid(32, 32, kBlue))};
  pages.shown = 1;
  pages.shownAni = &shown;
  // Item 0 keeps an empty list and so has no cursor data; only the animated cursor at item 1 gets
  // pages.
  pages.cursors.resize(2);
  for (int i = 0; i < 4; ++i) {
    CreatorCursorPage c;
    c.kind = CreatorCursorPage::kAniCursorFile;
    c.hotspotX = i;
    c.hotspotY = 2 * i;
    c.depth = i == 0 ? 32 : i == 1 ? 8 : i == 2 ? 4 : 1;
    // Only page 3 carries an XOR map. Frame 2 is read below without one and must still give 0.
    if (i == 3) c.xorMap.assign(1024, 0), c.xorMap[10] = 1;
    pages.cursors[1].push_back(c);
  }
  AniCursorCreator creator(pages, kChoiceShownFile, 0);
  creator.Open();
  ASSERT_EQ(creator.FrameCount(), 4);
  // Sequence and rates are paired by index. The pair (7, 7) names a missing frame and is dropped
  // whole, so the later steps keep their own times and six steps become five.
  EXPECT_EQ(creator.steps, (std::vector<AniCursorStep>{{0, 5}, {1, 6}, {2, 8}, {3, 9}, {1, 10}}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(creator.FrameDepth(i), pages.cursors[1][i].depth);
    EXPECT_EQ(creator.FrameHotspotX(i), i);
    EXPECT_EQ(creator.FrameHotspotY(i), 2 * i);
  }
  EXPECT_EQ(creator.FrameXorMap(3)[10], 1);
  EXPECT_EQ(creator.FrameXorMap(2)[10], 0);

  shown.sequence = {9, 8, 7, 6, 5, 4};  // none there: one step of the first frame
  // Opening again rebuilds the steps from the changed cursor instead of adding to the old ones.
  creator.Open();
  EXPECT_EQ(creator.steps, (std::vector<AniCursorStep>{{0, 1}}));

  // Any other choice: depth 32 and a step of 1 per frame.
  AniCursorCreator all(pages, kChoiceAllFiles, 0);
  all.Open();
  ASSERT_EQ(all.FrameCount(), 5);
  // This frame is the cursor's page of depth 1, so 32 shows that the page's own depth is not taken
  // for this choice.
  EXPECT_EQ(all.FrameDepth(4), 32);
  EXPECT_EQ(all.steps.size(), 5u);
  EXPECT_EQ(all.steps[4], (AniCursorStep{4, 1}));
  // Frame 0 is the red page of item 0, so frame 2 is page 1 of item 1, whose hotspot x is 1.
  EXPECT_EQ(all.FrameHotspotX(2), 1);  // the animated cursor's frame 1
}

TEST(AniCursorCreatorTest, WritesHeaderStepsAndFramesOrNothingWhenStopped) {
  Pages pages;
  pages.items = {{Solid(16, 16, kRed), Solid(40, 20, kGreen)}, {Solid(32, 32, kBlue)}};
  AniCursorCreator creator(pages, kChoiceAllFiles, 0);
  creator.Open();
  ASSERT_EQ(creator.FrameCount(), 3);
  creator.cursor.SetFrameDepth(1, 4);
  // Steps 0, 1, 2 become 0, 1, 2, 2, and deleting the first leaves 1, 2, 2. Setting all times
  // afterwards also replaces the 30 given here.
  creator.AddStep(2, 30);
  EXPECT_EQ(creator.DeleteStep(0), 0);
  creator.SetAllTimes(12);
  qxtest::ScratchDir dir("ani_cursor_creator");
  const std::string path = dir.File("three.ani");

  CountingProgress stop;
  // Stops partway, after two of the three positions, so the check for a missing file covers a
  // write already under way.
  stop.stopAt = 2;
  EXPECT_EQ(creator.Write(path, stop), AniCursorCreator::kStopped);
  EXPECT_FALSE(fs::exists(path));

  // The same creator and path are used again: a stopped write must leave the creator able to write
  // in full.
  CountingProgress progress;
  ASSERT_EQ(creator.Write(path, progress), AniCursorCreator::kWritten);
  EXPECT_EQ(progress.range, 3);
  EXPECT_EQ(progress.pos, 3);
  CAniCursor back;
  back.Load(path);
  EXPECT_EQ(back.header.headerSize, 36u);
  EXPECT_EQ(back.header.frames, 3u);
  EXPECT_EQ(back.header.steps, 3u);
  EXPECT_EQ(back.header.width, 32u);
  EXPECT_EQ(back.header.planes, 1u);
  EXPECT_EQ(back.header.displayRate, 1u);
  EXPECT_EQ(back.header.flags, 1u);
  EXPECT_EQ(back.sequence, (std::vector<uint32_t>{1, 2, 2}));
  EXPECT_EQ(back.rates, (std::vector<uint32_t>{12, 12, 12}));
  // Guards the frame table lookups below, which would otherwise index frames that were not read.
  ASSERT_EQ(back.frameCount, 3);
  EXPECT_EQ(back.frameTable[1]->images[0].depth, 4);
  EXPECT_EQ(back.frameTable[2]->images[0].pixels[0], kBlue);
}

TEST(AniCursorCreatorTest, StepIntervalIsTimeTimes16Point6) {
  // The product is cut, not rounded: 1 * 16.6 gives 16, and 9999 * 16.6 = 165983.4 gives 165983.
  EXPECT_EQ(AniStepIntervalMs(30), 498);
  EXPECT_EQ(AniStepIntervalMs(1), 16);
  EXPECT_EQ(AniStepIntervalMs(0), 0);
  EXPECT_EQ(AniStepIntervalMs(9999), 165983);
}

}  // namespace icon_creator_test
}  // namespace qx::picture
