// An input that arrives slower than the converter's stall time: the reader
// keeps receiving a large picture for four seconds while no picture comes
// out, and the output still has every frame.
#include <gtest/gtest.h>

#include <string>

#include "tests/converter/converter_test_util.h"
#include "tests/support/slow_server.h"
#include "tests/support/test_support.h"

namespace {

TEST(ConverterSlowInput, WholeOutputFromAnInputDeliveredSlowly) {
  if (!convtest::HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg or ffprobe");
  const qxtest::SlowMovie m = qxtest::MakeSlowMovie();
  ASSERT_GT(m.bigBytes, 50000);
  qxtest::SlowServer server(m.file, m.bigAt, m.bigBytes, 4.0);
  ASSERT_GT(server.Port(), 0);
  qxtest::ScratchDir dir("converter-slow");
  const std::string out = dir.File("slow.qxv");
  const convtest::Result run = convtest::RunProgram({"-i", server.Url(), "-s", "160x120", "-y", out});
  EXPECT_EQ(run.code, 0) << run.out;
  // Frames counted by ffmpeg from the file's packets.
  const std::string frames =
      convtest::Shell("ffmpeg -v error -i " + convtest::Quote(out) + " -map 0:v -c copy -f framemd5 - | grep -vc '^#'");
  EXPECT_EQ(frames, "60");
}

}  // namespace
