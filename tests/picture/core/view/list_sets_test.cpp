/*
 * Exercises the selection, the cut set and the copy set that a ListSets keeps as lists of distinct
 * item indexes, together with the range anchor. A toggle sets the anchor and a following range
 * uses it up; the selection can then be moved into one of the other sets, and removing an item
 * renumbers them all. The expected lists are in order of insertion, so they check order as well as
 * content.
 */
#include "picture/core/view/list_sets.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::picture {
namespace {

using Ix = std::vector<int32_t>;

TEST(PictureListSets, SetsHoldDistinctIndexesInOrder) {
  ListSets s;
  s.AddToSelection(4);
  s.AddToSelection(1);
  s.AddToSelection(4);
  EXPECT_EQ(s.Selection(), (Ix{4, 1}));
  EXPECT_TRUE(s.IsSelected(1));
  EXPECT_FALSE(s.IsSelected(2));
  s.RemoveFromSelection(4);
  s.RemoveFromSelection(9);
  EXPECT_EQ(s.Selection(), (Ix{1}));
  s.AddToCutSet(3);
  s.AddToCutSet(3);
  s.AddToCopySet(2);
  EXPECT_TRUE(s.IsInCutSet(3));
  s.RemoveFromCutSet(3);
  EXPECT_FALSE(s.IsInCutSet(3));
  s.AddToCutSet(5);
  s.ClearCutAndCopySets();
  EXPECT_TRUE(s.CutSet().empty());
  EXPECT_TRUE(s.CopySet().empty());
  EXPECT_EQ(s.Selection(), (Ix{1}));
}

// Select (toggle) sets the anchor and the range mode; a range then runs from
// the anchor towards the index, the anchor itself left as it is.
TEST(PictureListSets, ToggleThenRange) {
  struct Case {
    const char* name;
    Ix before;  // selected before the toggle
    int32_t anchor;
    int32_t current;
    Ix after;
  };
  const Case cases[] = {
      {"anchor 2 up to 5", {}, 2, 5, {2, 3, 4, 5}},    {"anchor 2 down to 0", {}, 2, 0, {2, 0, 1}},
      {"current on the anchor", {}, 2, 2, {2}},        {"deselect range up", {2, 3, 4, 5, 6}, 2, 5, {6}},
      {"deselect range down", {0, 1, 2, 3}, 3, 0, {}},
  };
  for (const Case& c : cases) {
    ListSets s;
    for (const int32_t i : c.before) s.AddToSelection(i);
    // Gives the toggle a cut set to empty.
    s.AddToCutSet(7);
    // The toggle also decides the range's direction of change. From {2, 3, 4, 5, 6} it drops 2, so
    // the range drops 3 to 5 and leaves 6.
    s.ToggleSelection(c.anchor);
    EXPECT_TRUE(s.CutSet().empty()) << c.name;
    EXPECT_EQ(s.rangeAnchor, c.anchor) << c.name;
    EXPECT_TRUE(s.SelectRange(c.current)) << c.name;
    EXPECT_EQ(s.Selection(), c.after) << c.name;
    EXPECT_EQ(s.rangeAnchor, -1) << c.name;
  }
  // Without a toggle there is no anchor, so the range is refused and the selection stays.
  ListSets none;
  none.AddToSelection(1);
  EXPECT_FALSE(none.SelectRange(4));
  EXPECT_EQ(none.Selection(), (Ix{1}));
}

TEST(PictureListSets, CopyCutSelectAllAndRemovedItems) {
  ListSets s;
  s.AddToSelection(3);
  s.AddToSelection(1);
  s.AddToCopySet(1);
  // 1 is in the copy set already, so 3 alone is appended.
  s.CopySelectionToCopySet();
  EXPECT_EQ(s.CopySet(), (Ix{1, 3}));
  EXPECT_TRUE(s.Selection().empty());
  s.AddToSelection(0);
  s.CopySelectionToCutSet();
  EXPECT_EQ(s.CutSet(), (Ix{0}));

  s.AddToSelection(2);
  // 2 is selected already and keeps its first place; the others follow in rising order.
  s.SelectAll(5);
  EXPECT_EQ(s.Selection(), (Ix{2, 0, 1, 3, 4}));

  // Item 1 leaves the list: it leaves every set, the ones above move down.
  s.rangeAnchor = 3;
  s.RemoveIndex(1);
  EXPECT_EQ(s.Selection(), (Ix{1, 0, 2, 3}));
  EXPECT_EQ(s.CopySet(), (Ix{2}));
  EXPECT_EQ(s.CutSet(), (Ix{0}));
  EXPECT_EQ(s.rangeAnchor, 2);
  // This time the anchor's own item goes, so the anchor is cleared instead of moved.
  s.RemoveIndex(2);
  EXPECT_EQ(s.rangeAnchor, -1);
  s.Reset();
  EXPECT_TRUE(s.Selection().empty() && s.CutSet().empty() && s.CopySet().empty());
}

}  // namespace
}  // namespace qx::picture
