// The read-ahead thread: only the latest request is read, and a request of
// nothing ends the thread.
#include "picture/core/store/read_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

bool WaitFor(const std::function<bool()>& done) {
  return qxtest::WaitUntil(done);
}

TEST(ReadAhead, TheLatestRequestWinsAndNothingEndsTheThread) {
  qxtest::ScratchDir dir("read_ahead");
  for (const char* name : {"a.png", "b.png", "c.png"}) std::ofstream(dir.File(name)) << std::string(1000, 'x');
  ReadAhead reader;
  ASSERT_TRUE(reader.Running());
  reader.Hold(true);
  reader.Request(dir.File("a.png"));
  reader.Request(dir.File("missing.png"));
  reader.Request(dir.File("c.png"));
  reader.Hold(false);
  ASSERT_TRUE(WaitFor([&] { return reader.ReadCount() >= 1; }));
  EXPECT_EQ(reader.LastRead(), dir.File("c.png"));
  EXPECT_EQ(reader.ReadCount(), 1);

  // A file that does not open is passed over.
  reader.Request(dir.File("missing.png"));
  ASSERT_TRUE(WaitFor([&] { return reader.ReadCount() >= 2; }));

  reader.Request(std::string());
  EXPECT_FALSE(reader.Running());
  reader.Request(dir.File("b.png"));  // after the end: dropped
  EXPECT_EQ(reader.ReadCount(), 2);
}

}  // namespace
}  // namespace qx::picture
