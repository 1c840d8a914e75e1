/*
 * Checks the rules that turn a snapshot of the viewer's state, a CommandFacts, into what a command
 * shows: whether it is enabled, its check mark and its text. Each test fills its own facts, mostly
 * from ListOf, changes the few fields a rule depends on and asks CommandStateOf or a helper such
 * as CanGoNext, so no state passes between tests. The navigation table asks the helpers and the
 * command states for the same facts, which keeps the two in step. A check of -1 means that the
 * mark is left alone.
 */
#include "picture/core/view/command_states.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::picture {
namespace {

// Leaves the other facts at their defaults, so a case shows just the fields its rule depends on.
// The index counts from 0: the last of three items is 2.
CommandFacts ListOf(int32_t n, int32_t current = 0) {
  CommandFacts f;
  f.itemCount = n;
  f.currentItem = current;
  return f;
}

TEST(PictureCommandStates, NextAndPreviousPerViewMode) {
  struct Case {
    const char* name;
    CommandFacts f;
    bool next, previous;
  };
  std::vector<Case> cases;
  cases.push_back({"empty list", ListOf(0), false, false});
  cases.push_back({"normal first", ListOf(3, 0), true, false});
  cases.push_back({"normal last", ListOf(3, 2), false, true});
  {
    // Item 1 of 3 has a neighbour on both sides, so it is the running show that turns both
    // directions off.
    CommandFacts f = ListOf(3, 1);
    f.showRunning = true;
    cases.push_back({"normal during a show", f, false, false});
  }
  // With three items in the spread view, index 1 can go forward but not back, although item 0 lies
  // before it, and index 2 can go back but not forward.
  for (int32_t current : {1, 2}) {
    CommandFacts f = ListOf(3, current);
    f.viewMode = 2;
    cases.push_back({current == 1 ? "spread 3 items on 1" : "spread 3 items on 2", f, current == 1, current == 2});
  }
  {
    // spreadCompareNext shifts both limits: index 3 of 5 has no next although item 4 follows, and
    // index 1 has a previous, which the spread cases without the flag deny.
    CommandFacts f = ListOf(5, 3);
    f.viewMode = 2;
    f.spreadCompareNext = 1;
    cases.push_back({"spread compare-next on 3 of 5", f, false, true});
    // The case above holds its own copy of f, so changing f here does not alter it.
    f.currentItem = 1;
    cases.push_back({"spread compare-next on 1 of 5", f, true, true});
  }
  // 250 items at 100 a page fill pages 0 to 2, the last one with 50. The current item stays 0
  // throughout, so the answers follow the page and not the item.
  for (int32_t page : {0, 1, 2}) {
    CommandFacts f = ListOf(250, 0);
    f.viewMode = 1;
    f.thumbPerPage = 100;
    f.thumbPage = page;
    cases.push_back({"thumbnails 250 / 100", f, page<2, page> 0});
  }
  {
    // At level 1 a page covers 100 items instead of 10, so page 2 is the last. At 10 a page it
    // would still have a next.
    CommandFacts f = ListOf(250, 0);
    f.viewMode = 1;
    f.thumbPerPage = 10;
    f.thumbLevel = 1;  // 100 per page
    f.thumbPage = 1;
    cases.push_back({"thumbnails level 1", f, true, true});
    f.thumbPage = 2;
    cases.push_back({"thumbnails level 1 last page", f, false, true});
  }
  // The jumps to the ends share the rule of the single steps: last file goes with next, first file
  // with previous.
  for (const Case& c : cases) {
    EXPECT_EQ(CanGoNext(c.f), c.next) << c.name;
    EXPECT_EQ(CanGoPrevious(c.f), c.previous) << c.name;
    EXPECT_EQ(CommandStateOf(cmd::kNextFile, c.f).enabled, c.next) << c.name;
    EXPECT_EQ(CommandStateOf(cmd::kLastFile, c.f).enabled, c.next) << c.name;
    EXPECT_EQ(CommandStateOf(cmd::kPreviousFile, c.f).enabled, c.previous) << c.name;
    EXPECT_EQ(CommandStateOf(cmd::kFirstFile, c.f).enabled, c.previous) << c.name;
  }
}

TEST(PictureCommandStates, SpreadStepsAndLastThumbnailPage) {
  // Five items: back from 3 to 1, from 2 to 0, from 1 to 0 (not -1);
  // forward from 3 to 4 (5 is clamped).
  EXPECT_EQ(SpreadBackTarget(3), 1);
  EXPECT_EQ(SpreadBackTarget(2), 0);
  EXPECT_EQ(SpreadBackTarget(1), 0);
  EXPECT_EQ(SpreadBackTarget(0), 0);
  // Forward adds 2 and is held at the last index, count - 1: from 1 to 3, while 4 of 5 stays at 4.
  EXPECT_EQ(SpreadForwardTarget(3, 5), 4);
  EXPECT_EQ(SpreadForwardTarget(1, 5), 3);
  EXPECT_EQ(SpreadForwardTarget(4, 5), 4);
  // The last page is (count - 1) / items per page: 249 / 100 = 2, but 199 / 100 = 1, so an exactly
  // full page is not followed by an empty one.
  EXPECT_EQ(LastThumbnailPage(250, 100, 0), 2);
  EXPECT_EQ(LastThumbnailPage(200, 100, 0), 1);
  EXPECT_EQ(LastThumbnailPage(1, 100, 0), 0);
  EXPECT_EQ(LastThumbnailPage(250, 10, 1), 2);
  EXPECT_EQ(LastThumbnailPage(5, 1000, 40), 0);  // a deep level saturates, no overflow
}

TEST(PictureCommandStates, EditingUndoAndPaste) {
  CommandFacts gif = ListOf(2, 0);
  gif.loadError = 1;  // a two-frame GIF
  gif.pageCount = 2;
  for (int id : {32787, 32906, 32895, 33349}) EXPECT_FALSE(CommandStateOf(id, gif).enabled) << id;
  EXPECT_TRUE(CommandStateOf(33055, gif).enabled);
  // The same four commands as above, now on facts that differ in loadError and pageCount alone,
  // which pins the refusal to those two.
  CommandFacts plain = ListOf(2, 0);
  for (int id : {32787, 32906, 32895, 33349}) EXPECT_TRUE(CommandStateOf(id, plain).enabled) << id;
  plain.viewMode = 2;
  EXPECT_FALSE(CommandStateOf(32906, plain).enabled);

  CommandFacts undo = ListOf(1, 0);
  EXPECT_FALSE(CommandStateOf(33010, undo).enabled);
  // undoTruncated alone is enough to enable 33010; undoTop and undoPos still have their defaults.
  undo.undoTruncated = 1;
  EXPECT_TRUE(CommandStateOf(33010, undo).enabled);
  undo.undoTop = 2;
  undo.undoPos = 1;
  EXPECT_TRUE(CommandStateOf(33012, undo).enabled);

  CommandFacts pasting = ListOf(3, 1);
  pasting.clip = true;
  EXPECT_EQ(CommandStateOf(32886, pasting).text, "貼り付け(&P)\tCtrl+V");
  EXPECT_TRUE(CommandStateOf(32886, pasting).enabled);
  // While a paste is being placed, the same command becomes the one that cancels it, so it has to
  // stay enabled although other edits go off.
  pasting.pasting = pasting.busy = true;
  const CommandState paste = CommandStateOf(32886, pasting);
  EXPECT_EQ(paste.text, "貼り付け中止(&P)\tCtrl+V");
  EXPECT_TRUE(paste.enabled);
  // While placing, only the always-enabled rows stay on.
  for (int id : {33222, 32785, 32978, cmd::kNextFile, 33010, cmd::kThumbnailView, 33281})
    EXPECT_FALSE(CommandStateOf(id, pasting).enabled) << id;
  for (int id : {cmd::kFullScreen, cmd::kZoomWhole, cmd::kStatusBar, 33037})
    EXPECT_TRUE(CommandStateOf(id, pasting).enabled) << id;
  EXPECT_EQ(CommandStateOf(cmd::kThumbnailView, pasting).check, -1);  // left as it was
}

TEST(PictureCommandStates, ChecksOfViewZoomBarsAndOptions) {
  CommandFacts f = ListOf(1, 0);
  f.zoomMode = 11;
  // The expected mark comes from ZoomModeOfCommand itself, so the loop proves just that both
  // agree; the fixed values after it anchor the mapping.
  for (int id : {32798, 32801, 32804, 32878, 32880, 32856, 32857, 32854, 32855}) {
    EXPECT_EQ(CommandStateOf(id, f).check, ZoomModeOfCommand(id) == 11 ? 1 : 0) << id;
    EXPECT_TRUE(CommandStateOf(id, f).enabled);
  }
  EXPECT_EQ(ZoomModeOfCommand(32798), 0);
  EXPECT_EQ(ZoomModeOfCommand(32855), 12);
  EXPECT_EQ(ZoomModeOfCommand(33006), -1);
  f.fullScreen = 1;
  f.simpleView = 1;
  EXPECT_FALSE(CommandStateOf(cmd::kSimpleView, f).enabled);
  EXPECT_EQ(CommandStateOf(cmd::kSimpleView, f).check, -1);
  EXPECT_FALSE(CommandStateOf(cmd::kFitWindow, f).enabled);
  EXPECT_EQ(CommandStateOf(cmd::kFullScreen, f).check, 1);
  // The facts pile up on one f: full screen and simple view are still set from here down.
  f.gifComposeSuspended = true;
  EXPECT_EQ(CommandStateOf(33040, f).check, 1);
  f.showRunning = true;
  EXPECT_FALSE(CommandStateOf(cmd::kPageBar, f).enabled);
  EXPECT_FALSE(CommandStateOf(33073, f).known);  // the view's context menu rules
}

TEST(PictureCommandStates, DrawPaletteTakesInputOnlyOnAPlainPicture) {
  struct Case {
    const char* name;
    CommandFacts f;
    bool open;
    int32_t region;
    bool want;
  };
  // Changes a copy of the plain picture. Each row after the first breaks one condition of that
  // first row, so a wrong result points at the condition named.
  auto facts = [](auto change) {
    CommandFacts f = ListOf(3, 1);
    change(f);
    return f;
  };
  const Case cases[] = {
      {"plain picture", ListOf(3, 1), true, 0, true},
      {"palette closed", ListOf(3, 1), false, 0, false},
      {"region dragged", ListOf(3, 1), true, 2, false},
      {"pasting", facts([](CommandFacts& f) { f.pasting = true; }), true, 0, false},
      {"empty list", ListOf(0), true, 0, false},
      {"load error", facts([](CommandFacts& f) { f.loadError = 1; }), true, 0, false},
      {"slide show", facts([](CommandFacts& f) { f.showRunning = true; }), true, 0, false},
      {"spread view", facts([](CommandFacts& f) { f.viewMode = 2; }), true, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CanUseDrawPalette(c.f, c.open, c.region), c.want) << c.name;
}

TEST(PictureCommandStates, DrawCursorPerPaletteTool) {
  // 0 free drawing, 1 .. 4 line and shapes, 5 fill, 6 colour pick; a tool
  // number the palette does not have takes the shapes' cross hair.
  const int32_t want[] = {252, 254, 254, 254, 254, 253, 255};
  // want is indexed by the tool number, so the loop has to end with its seven entries; -1 and 7
  // lie just outside them.
  for (int32_t tool = 0; tool < 7; ++tool) EXPECT_EQ(DrawCursorOfTool(tool), want[tool]) << tool;
  EXPECT_EQ(DrawCursorOfTool(-1), 254);
  EXPECT_EQ(DrawCursorOfTool(7), 254);
}

}  // namespace
}  // namespace qx::picture
