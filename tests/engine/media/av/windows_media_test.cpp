/*
 * Compares IsAsfFile, which answers for the container, with IsWindowsMediaFile, which also wants
 * streams a reader can take. A real WMV passes both, other or missing files fail both, and a
 * truncated ASF header separates the two.
 */
#include "engine/media/av/windows_media.h"

#include <gtest/gtest.h>

#include "tests/engine/media/av/av_fixtures.h"

namespace {

TEST(WindowsMedia, OnlyAsfFilesWithWindowsMediaStreams) {
  AV_REQUIRE_FIXTURE(wmv, "counter.wmv");
  const std::string mp4 = avtest::Shared().Get("counter.mp4");
  const std::string avi = avtest::Shared().Get("counter.avi");
  const std::string junk = avtest::Shared().Get("junk.mp4");
  EXPECT_EQ(IsAsfFile(wmv.c_str()), 1);
  EXPECT_EQ(IsWindowsMediaFile(wmv.c_str()), 1);
  for (const std::string& p : {mp4, avi, junk, std::string("/nonexistent.wmv")}) {
    EXPECT_EQ(IsAsfFile(p.c_str()), 0) << p;
    EXPECT_EQ(IsWindowsMediaFile(p.c_str()), 0) << p;
  }
  // An ASF header with nothing a reader takes behind it.
  const std::string bad = avtest::Shared().Dir() + "/header-only.wmv";
  {
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::FILE* src = std::fopen(wmv.c_str(), "rb");
    unsigned char head[40];
    // ASF's header object takes 30 bytes before its first child, so 40 bytes keep the signature
    // but no complete stream description.
    ASSERT_EQ(std::fread(head, 1, sizeof head, src), sizeof head);
    std::fwrite(head, 1, sizeof head, f);
    std::fclose(src);
    std::fclose(f);
  }
  EXPECT_EQ(IsAsfFile(bad.c_str()), 1);
  EXPECT_EQ(IsWindowsMediaFile(bad.c_str()), 0);
  EXPECT_EQ(IsAsfFile(nullptr), 0);
}

}  // namespace
