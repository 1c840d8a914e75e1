// The still-picture animation settings file: golden bytes, a round trip,
// a Shift-JIS file of older systems, values kept as written, and files
// that must not read.
#include "picture/core/create/pic_anime_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/test_support.h"

namespace qx::picture {
namespace pic_anime_file_test {

// Checks the text form of the animation settings: they are formatted, parsed, saved and loaded,
// and must compare equal at the end. Two further tests feed the parser text built by hand, one
// with odd values that must come through unchanged, one with texts it must refuse while leaving
// the caller's width alone. The first period here is the one a default PicAnimeSettings already
// holds, the second is Moving().
const char kGolden[] =
    "- Dreampaintbox 静止画アニメーション設定 Ver1.00 -\r\n"
    "1920\r\n1080\r\n30.000000\r\n2\r\n"
    ">30:0:0:1:0:0:0:1.000000:0.000000:0:0:1.000000:0.000000:\r\n"
    ">12:2:4:0:1:-5:7:0.500000:0.250000:100:-90:2.125000:1.000000:\r\n";

// Nearly every field has a value of its own, so swapped fields would show. The scales and
// transparencies are exact in binary and fit the file's six decimals, so they compare equal after
// a round trip.
PicAnimePeriod Moving() {
  PicAnimePeriod p;
  p.frameCount = 12;
  p.firstFile = 2;
  p.lastFile = 4;
  p.repeat = 0;
  p.centred = 1;
  p.startX = -5;
  p.startY = 7;
  p.startScale = 0.5;
  p.startTransparency = 0.25;
  p.endX = 100;
  p.endY = -90;
  p.endScale = 2.125;
  p.endTransparency = 1.0;
  return p;
}

TEST(PicAnimeFile, GoldenBytesRoundTripAndShiftJis) {
  PicAnimeSettings s;
  s.periods.push_back(Moving());
  EXPECT_EQ(FormatPicAnimeSettings(s), kGolden);
  PicAnimeSettings back;
  // The target starts with the default period too, so equality also shows that parsing replaces
  // the periods instead of adding to them.
  ASSERT_TRUE(ParsePicAnimeSettings(kGolden, &back));
  EXPECT_EQ(back, s);

  qxtest::ScratchDir dir("pic_anime_file");
  PicAnimeSettings odd;
  odd.width = 1280;
  odd.height = 720;
  odd.fps = 29.97;
  odd.periods = {Moving(), OneFramePeriod(), Moving()};
  odd.periods[2].lastFile = 2147483647;
  const std::string path = dir.File("設定.qxpa");
  ASSERT_TRUE(SavePicAnimeFile(path, odd));
  PicAnimeSettings loaded;
  ASSERT_TRUE(LoadPicAnimeFile(path, &loaded));
  EXPECT_EQ(loaded, odd);

  // The header and the line ends as an older system wrote them.
  if (!qxtest::HaveProgram("iconv")) QX_SKIP_WITHOUT_TOOL("iconv");
  // The unnamed stream closes at the end of this statement, so the whole text is written out
  // before iconv reads it.
  std::ofstream(dir.File("utf8.txt"), std::ios::binary) << kGolden;
  ASSERT_EQ(
      qxtest::RunCommand("iconv -f UTF-8 -t CP932 '" + dir.File("utf8.txt") + "' > '" + dir.File("sjis.qxpa") + "'"),
      0);
  PicAnimeSettings sjis;
  ASSERT_TRUE(LoadPicAnimeFile(dir.File("sjis.qxpa"), &sjis));
  EXPECT_EQ(sjis, s);
}

TEST(PicAnimeFile, ValuesLoadAsWrittenAndMissingTokensReadAsZero) {
  const std::string head = std::string(kPicAnimeFileHeader) + "\r\n50\r\n-3\r\n0.5\r\n2\r\n";
  PicAnimeSettings s;
  // In the second period line a ':' ends both 4 and x, so the frame count is 4 and x reads as 0;
  // no ':' follows the 2, so lastFile stays 0. That line also ends in a bare line feed, which is
  // accepted.
  ASSERT_TRUE(ParsePicAnimeSettings(head + ">0:-7:3:5:0:20000:0:-1.5:9.0:0:0:1:-2:\r\n>4:x:2\n", &s));
  EXPECT_EQ(s.width, 50);
  EXPECT_EQ(s.height, -3);
  EXPECT_EQ(s.fps, 0.5);
  ASSERT_EQ(s.periods.size(), 2u);
  const PicAnimePeriod& a = s.periods[0];
  EXPECT_EQ(a.frameCount, 0);
  EXPECT_EQ(a.firstFile, -7);
  EXPECT_EQ(a.repeat, 5);
  EXPECT_EQ(a.startX, 20000);
  EXPECT_EQ(a.startScale, -1.5);
  EXPECT_EQ(a.startTransparency, 9.0);
  EXPECT_EQ(a.endTransparency, -2.0);
  // Only tokens a ':' ends count; the rest read as 0.
  PicAnimePeriod b{};
  // A default period is not all zeros (it has 30 frames and scales of 1), so the expected zeros
  // are set by hand.
  b.frameCount = 4;
  b.firstFile = 0;
  b.lastFile = 0;
  b.repeat = 0;
  b.startScale = 0;
  b.endScale = 0;
  EXPECT_EQ(s.periods[1], b);
}

TEST(PicAnimeFile, FilesThatDoNotRead) {
  const std::string head = std::string(kPicAnimeFileHeader) + "\r\n640\r\n480\r\n30\r\n";
  const std::string period = ">5:0:0:1:0:0:0:1:0:0:0:1:0:\r\n";
  // A period line of 4095 bytes is the longest that reads.
  std::string longest = ">5:0:0:1:0:0:0:1:0:0:0:1:0:";
  // The 27 bytes of fields are padded with 4068 spaces, which follow the last ':' and so add no
  // token. The line end is not counted; one more space makes the 4096-byte case below.
  longest += std::string(4095 - longest.size(), ' ');
  PicAnimeSettings s;
  ASSERT_TRUE(ParsePicAnimeSettings(head + "1\r\n" + longest + "\r\n", &s));
  EXPECT_EQ(s.periods.size(), 1u);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"another header", "- Dreampaintbox テキストアニメーション設定 Ver1.00 -\r\n640\r\n480\r\n30\r\n1\r\n" + period},
      {"header only", std::string(kPicAnimeFileHeader) + "\r\n"},
      {"width not a number", std::string(kPicAnimeFileHeader) + "\r\nwide\r\n480\r\n30\r\n1\r\n" + period},
      {"rate missing", std::string(kPicAnimeFileHeader) + "\r\n640\r\n480\r\n"},
      {"a count of 0", head + "0\r\n" + period},
      {"a negative count", head + "-2\r\n" + period},
      {"fewer lines than the count", head + "3\r\n" + period + period},
      {"a line without '>' among the periods", head + "3\r\n" + period + "5:0:0:1:0:0:0:1:0:0:0:1:0:\r\n" + period},
      {"an empty line among the periods", head + "2\r\n" + period + "\r\n"},
      {"a period line of 4096 bytes", head + "1\r\n" + longest + " \r\n"},
      {"a count far beyond the lines", head + "2147483647\r\n" + period},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PicAnimeSettings kept;
    kept.width = 777;
    EXPECT_FALSE(ParsePicAnimeSettings(c.bytes, &kept));
    EXPECT_EQ(kept.width, 777);
  }
  qxtest::ScratchDir dir("pic_anime_file_missing");
  // The settings still hold the period read above, so the save has something to write and fails
  // for its missing folder.
  EXPECT_FALSE(LoadPicAnimeFile(dir.File("none.qxpa"), &s));
  EXPECT_FALSE(SavePicAnimeFile(dir.File("no/such/folder.qxpa"), s));
}

}  // namespace pic_anime_file_test
}  // namespace qx::picture
