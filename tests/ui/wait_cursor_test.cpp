// The program-wide wait cursor: shown while one lives, kept by nested ones
// until the outermost ends, and never shown from another thread.
#include <gtest/gtest.h>

#include <thread>

#include "ui/wait_cursor.h"

namespace qxui {
namespace {

TEST(UiWaitCursor, ShownWhileAliveNestedAndOnlyOnTheInterfaceThread) {
  EXPECT_FALSE(WaitCursorShown());
  {
    WaitCursor outer;
    EXPECT_TRUE(WaitCursorShown());
    {
      WaitCursor inner;
      EXPECT_TRUE(WaitCursorShown());
    }
    EXPECT_TRUE(WaitCursorShown());
  }
  EXPECT_FALSE(WaitCursorShown());
  bool shownThere = true;
  std::thread t([&shownThere] {
    WaitCursor c;
    shownThere = WaitCursorShown();
  });
  t.join();
  EXPECT_FALSE(shownThere);
  EXPECT_FALSE(WaitCursorShown());
}

}  // namespace
}  // namespace qxui
