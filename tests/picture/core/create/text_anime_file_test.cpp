// The text animation settings file: golden bytes, round trips with CR LF
// texts, files of older systems (Shift-JIS, extra lines), values kept as
// written, and files that must not read.
#include "picture/core/create/text_anime_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

// The file for default settings with the text "AB\r\nC". Lines end in CR LF, and a line feed
// inside the text is written as CR LF too while the text's own CR stays, so one line break of the
// text becomes "\r\r\n". The reader has to undo exactly that.
const char kGolden[] =
    "- Dreampaintbox テキストアニメーション設定 Ver1.00 -\r\n"
    "640\r\n200\r\n30.000000\r\n1\r\n"
    "-- Page1 --\r\n"
    ">10.000000:8.000000:0:0:0:\r\n"
    ">>-27:0:400:0:0:0:0:0:128:3:2:1:50:ＭＳ Ｐゴシック:\r\n"
    ">>>0:0:1:0:4:45:ffffff:0:\r\n"
    "-- Text Start --\r\n"
    "AB\r\r\nC\r\n"
    "-- Text End --\r\n";

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(TextAnimeFile, GoldenBytesAndRoundTrip) {
  TextAnimeSettings s;
  // The rest of s is left as constructed, so the comparison also pins the defaults: 640 x 200, 30
  // frames per second and a single page.
  s.pages[0].text = "AB\r\nC";
  EXPECT_EQ(FormatTextAnimeSettings(s), kGolden);

  TextAnimeSettings many;
  many.width = 1280;
  many.height = 720;
  // Written with six decimals as 29.970000, which parses to the same double again; that is why the
  // check below can use exact equality.
  many.fps = 29.97;
  TextAnimePage p;
  p.pageDuration = 10.1;
  p.animeDuration = 0.5;
  p.type = kAnimeEndRoll;
  p.centred = 1;
  p.wrap = 1;
  p.font = TextAnimeFont{-40, 3, 700, 0, 0, 1, 0, 0, 128, 3, 2, 4, 49, "Noto Sans CJK JP"};
  p.antialias = 1;
  p.outline = 1;
  p.thickness = 3;
  p.shadowDarkness = 200;
  p.shadowDistance = 7;
  p.shadowAngle = 300;
  p.textColour = 0x12ab34;
  p.outlineColour = 0xfedcba;
  // An empty line in the middle and a line break at the end; page 2 below starts with a line
  // break. These are the places where a line-based reader easily drops or adds one.
  p.text = "一行目\r\n\r\n三行目\r\n";
  many.pages = {p, TextAnimePage{}, p};
  many.pages[2].text = "\r\nlast";
  const std::string bytes = FormatTextAnimeSettings(many);
  TextAnimeSettings back;
  ASSERT_TRUE(ParseTextAnimeSettings(bytes, &back));
  EXPECT_EQ(back.width, 1280);
  EXPECT_EQ(back.height, 720);
  EXPECT_EQ(back.fps, 29.97);
  ASSERT_EQ(back.pages.size(), 3u);
  EXPECT_TRUE(back.pages[0] == many.pages[0]);
  EXPECT_TRUE(back.pages[1] == many.pages[1]);
  EXPECT_TRUE(back.pages[2] == many.pages[2]);
  EXPECT_EQ(FormatTextAnimeSettings(back), bytes);

  qxtest::ScratchDir dir("text_anime_file");
  const std::string path = dir.File("設定.qxta");
  ASSERT_TRUE(SaveTextAnimeFile(path, s));
  EXPECT_EQ(ReadAll(path), kGolden);
  TextAnimeSettings loaded;
  ASSERT_TRUE(LoadTextAnimeFile(path, &loaded));
  EXPECT_EQ(loaded.pages[0].text, "AB\r\nC");
  EXPECT_FALSE(LoadTextAnimeFile(dir.File("none.qxta"), &loaded));
}

TEST(TextAnimeFile, OlderFilesRead) {
  // Shift-JIS text, lines between pages, values out of the dialog's ranges
  // and a face longer than the platform's 31 characters.
  std::string text = kGolden;
  // The search string starts at the page count, so the one character replaced is that count and
  // not another 1 of the file.
  text.replace(text.find("1\r\n-- Page1"), 1, "2");
  text.replace(text.find("640"), 3, "5");
  // Sets the outline to 1 and the thickness to 50; the value before them stays 0.
  text.replace(text.find(">>>0:0:1:"), 9, ">>>0:1:50:");
  text +=
      "\r\nmemo\r\n-- Page2 --\r\n>1:2:3:1:1:\r\n>>-12:0:400:0:0:0:0:0:128:3:2:1:50:"
      "ゴシック0123456789012345678901234567890123456789:\r\n>>>1:0:1:0:4:45:ff:0:\r\n"
      "-- Text Start --\r\n日本語\r\n-- Text End --\r\n";
  qxtest::ScratchDir dir("text_anime_sjis");
  { std::ofstream(dir.File("utf8.txt"), std::ios::binary) << text; }
  if (!qxtest::HaveProgram("iconv")) QX_SKIP_WITHOUT_TOOL("iconv");
  ASSERT_EQ(
      qxtest::RunCommand("iconv -f UTF-8 -t CP932 '" + dir.File("utf8.txt") + "' > '" + dir.File("sjis.qxta") + "'"),
      0);
  // Had the conversion left the bytes alone, the load below would read UTF-8 and show nothing
  // about Shift-JIS.
  ASSERT_NE(ReadAll(dir.File("sjis.qxta")), text);
  TextAnimeSettings s;
  ASSERT_TRUE(LoadTextAnimeFile(dir.File("sjis.qxta"), &s));
  EXPECT_EQ(s.width, 5);
  ASSERT_EQ(s.pages.size(), 2u);
  EXPECT_EQ(s.pages[0].outline, 1);
  EXPECT_EQ(s.pages[0].thickness, 50);
  EXPECT_EQ(s.pages[0].font.face, "ＭＳ Ｐゴシック");
  EXPECT_EQ(s.pages[1].pageDuration, 1.0);
  EXPECT_EQ(s.pages[1].type, 3);
  // The 44 characters in the file are cut to 31: 4 kana and 27 digits. The cut counts characters,
  // not bytes.
  EXPECT_EQ(s.pages[1].font.face, "ゴシック012345678901234567890123456");
  EXPECT_EQ(s.pages[1].textColour, 0xffu);
  EXPECT_EQ(s.pages[1].text, "日本語");
}

TEST(TextAnimeFile, BrokenFilesFail) {
  // Replaces the first match. The text to replace must occur in kGolden, otherwise find gives npos
  // and replace throws.
  auto with = [](const std::string& from, const std::string& to) {
    std::string t = kGolden;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // The end mark is kept, so the 5000 byte line is the one thing wrong with this file.
  const std::string longLine = std::string(kGolden).substr(0, std::string(kGolden).find("AB\r")) +
                               std::string(5000, 'x') + "\r\n-- Text End --\r\n";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"other header", with("Ver1.00", "Ver2.00")},
      {"width not a number", with("640", "abc")},
      {"no pages", with("\r\n1\r\n", "\r\n0\r\n")},
      {"negative page count", with("\r\n1\r\n", "\r\n-3\r\n")},
      {"more pages than written", with("\r\n1\r\n", "\r\n2\r\n")},
      {"no >> line", with(">>-27", "-27")},
      {"no >>> line", with(">>>0", "0")},
      {"no text start", with("-- Text Start --", "-- Text --")},
      {"end inside the text", std::string(kGolden).substr(0, std::string(kGolden).find("-- Text End"))},
      {"a line over 4096 bytes", longLine},
  };
  for (const Case& c : cases) {
    TextAnimeSettings s;
    // A value that no case contains: still 77 after the failed parse means the caller's settings
    // were not half overwritten.
    s.width = 77;
    EXPECT_FALSE(ParseTextAnimeSettings(c.bytes, &s)) << c.what;
    EXPECT_EQ(s.width, 77) << c.what;
  }
}

}  // namespace
}  // namespace qx::picture
