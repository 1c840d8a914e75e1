// The frame walk of the four frame choices.
#include "picture/core/create/frame_choice.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::picture {
namespace {

// Stands in for the document with plain numbers, so the frame walk can be checked without
// pictures. Each table row below fills one, and the walk's item and page pairs are compared with
// the expected list.
class FakeSource : public CreatorSource {
 public:
  // Page count by item index: {1, 4, 2} is three items, the second having four pages.
  std::vector<int32_t> pages;
  int32_t shown = 0, shownPage = 0;
  std::vector<int32_t> selection;
  int32_t ItemCount() const override { return int32_t(pages.size()); }
  // An index outside the list counts as zero pages instead of reading past the vector, as the row
  // selecting 5 and -1 needs.
  int32_t PageCount(int32_t item) const override { return item >= 0 && item < ItemCount() ? pages[item] : 0; }
  int32_t ShownItem() const override { return shown; }
  int32_t ShownPage() const override { return shownPage; }
  std::vector<int32_t> Selection() const override { return selection; }
  CreatorPicture PagePixels(int32_t, int32_t) override { return {}; }
};

TEST(FrameChoiceTest, WalksEachChoiceInItsOrder) {
  using F = std::vector<ChoiceFrame>;
  struct Case {
    const char* what;
    std::vector<int32_t> pages;
    int32_t shown, shownPage;
    std::vector<int32_t> selection;
    int32_t choice;
    // Compared as a vector, so order and length count: selection 2, 0 must give both pages of item
    // 2 before item 0.
    F want;
  };
  const Case cases[] = {
      {"all pages of 1, 4, 2",
       {1, 4, 2},
       0,
       0,
       {},
       kChoiceAllFiles,
       F{{0, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}}},
      {"shown file", {1, 4, 2}, 1, 2, {}, kChoiceShownFile, F{{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
      {"page 5 of 12 shown", {1, 12}, 1, 5, {}, kChoiceShownPicture, F{{1, 5}}},
      {"selection 2, 0", {1, 4, 2}, 0, 0, {2, 0}, kChoiceSelection, F{{2, 0}, {2, 1}, {0, 0}}},
      {"selection outside the list", {3}, 0, 0, {5, -1, 0}, kChoiceSelection, F{{0, 0}, {0, 1}, {0, 2}}},
      {"empty list", {}, -1, 0, {}, kChoiceShownPicture, F{}},
      {"empty list, all", {}, -1, 0, {}, kChoiceAllFiles, F{}},
      {"unknown choice", {2}, 0, 0, {}, 7, F{}},
  };
  for (const Case& c : cases) {
    FakeSource s;
    s.pages = c.pages;
    s.shown = c.shown;
    s.shownPage = c.shownPage;
    s.selection = c.selection;
    // The row's text names the failing case, since the loop goes on after a mismatch.
    EXPECT_EQ(ListChoiceFrames(c.choice, s), c.want) << c.what;
  }
}

}  // namespace
}  // namespace qx::picture
