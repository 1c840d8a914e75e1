// List files: the bytes the writer makes, the readers over a table of files
// (header, empty line, long line, 15 and 17 values, mask lines, stray
// override lines), a CP932 list made by iconv, and the removal of an entry.
#include "picture/core/list/list_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/text.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

// Tests reading, writing and editing of list files, mostly by exact bytes. A list is a run of name
// lines, each of which may be followed by an override line of up to 17 numbers and, when the
// fifteenth switches the mask on, by a line with the mask's name; both of these start with a
// space. Expected steps are built by StepOf, which goes through the step parser, so a fault there
// can show up in the writer tests too. Tests that need real files write them into a scratch folder
// with Spit and read them with Slurp.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The stream closes on return, so the bytes are in the file before a command or a reader opens it.
// Binary mode keeps the line ends as given.
void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// The values become an override line, {1, 2, 3} giving " 1 2 3 ", and are parsed with room for all
// 17. A shorter list is allowed, and the values left out read as 0.
SlideEffectStep StepOf(std::initializer_list<int32_t> v17) {
  std::vector<int32_t> v(v17);
  std::string line = " ";
  for (int32_t x : v) line += std::to_string(x) + " ";
  return ParseStepLine(line, kStepValueCount);
}

TEST(ListFileWriter, OverrideLineBytesAndMaskLine) {
  const SlideEffectStep s = StepOf({3000, 0, 50, 50, 100, 100, 0, 0, 0, 0, 0, 1000, 1, 0, 0, 0, 0});
  // The bytes are fixed to the last one: a space in front, a space after each value including the
  // last, then CR LF. The fifteenth value is 0, so no mask line follows.
  EXPECT_EQ(FormatListEntryOverride(s), " 3000 0 50 50 100 100 0 0 0 0 0 1000 1 0 0 0 0 \r\n");

  // The byte fields are unsigned; the mask line follows when the mask is on.
  SlideEffectStep m = StepOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 255, 1, 1, 200});
  WriteTextField(m.maskName, sizeof m.maskName, "wipe1");
  EXPECT_EQ(m.singleAction, 255);
  EXPECT_EQ(m.reloadBackground, 1);
  EXPECT_EQ(m.keepResult, 200);
  EXPECT_EQ(FormatListEntryOverride(m), " 1 2 3 4 5 6 7 8 9 10 11 12 13 255 1 1 200 \r\n wipe1\r\n");

  // An entry without a step is written as its name alone, even though it holds a zeroed step.
  ListEntry a{"/p/a.jpg", false, {}};
  ListEntry b{"/p/b.jpg", true, s};
  EXPECT_EQ(FormatListFile({a, b}),
            "- Dreampaintbox File List Ver1.00 -\r\n/p/a.jpg\r\n/p/b.jpg\r\n"
            " 3000 0 50 50 100 100 0 0 0 0 0 1000 1 0 0 0 0 \r\n");
}

TEST(ListFileReader, WrittenListReadsBackTheSame) {
  SlideEffectStep m = StepOf({5000, 1, 40, 60, 100, 150, 1, 10, 20, 30, 40, 800, 16, 1, 1, 1, 1});
  WriteTextField(m.maskName, sizeof m.maskName, "円形ワイプ");
  const std::vector<ListEntry> in = {
      {"/写真/一.jpg", true, m}, {"/写真/二.png", false, {}}, {"/写真/三.gif", true, StepOf({1, 2, 3})}};
  std::vector<ListEntry> out;
  ASSERT_TRUE(ParseListFile(FormatListFile(in), &out));
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i].name, in[i].name);
    EXPECT_EQ(out[i].hasStep, in[i].hasStep);
    // The bytes of the whole step are compared, so the rest of the mask name field after its
    // closing zero must match too, and the entry without a step must read back with a zeroed one.
    EXPECT_EQ(0, std::memcmp(&out[i].step, &in[i].step, sizeof(SlideEffectStep))) << i;
  }
}

struct ReaderCase {
  const char* what;
  bool qxl;  // a .qxl list, else a folder list
  std::string bytes;
  bool accepted;
  std::vector<std::string> names;
  // Two negative values pick other checks: -1 expects a step with the mask on and mask0 as its
  // name, and -2 expects the values of the line " 7 x 9". mask0 is looked at with -1 alone.
  int32_t step0Values;  // how many of the first entry's values are set (0: no step)
  std::string mask0;
};

std::string Long(size_t n) {
  return std::string(n, 'x');
}

TEST(ListFileReader, Table) {
  const std::string H = "- Dreampaintbox File List Ver1.00 -\r\n";
  // Each value equals its position, so a field read from the wrong place shows. The fifteenth is 0
  // instead, which keeps the reader from expecting a mask line next.
  const std::string v17 = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 0 16 17 \r\n";
  const std::string v15 = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 0\r\n";
  // An empty line ends a .qxl list but is an entry in a folder list. In the 0xFF case the first
  // such byte ends the line "a", and the second, at the start of a line, ends the file before "c".
  // Its literal is split after each \xff because a hex escape would swallow the b or c that
  // follows.
  const std::vector<ReaderCase> cases = {
      {"wrong header", true, "- Dreampaintbox File List Ver1.01 -\r\na\r\n", false, {}, 0, ""},
      {"header with a trailing space", true, "- Dreampaintbox File List Ver1.00 - \r\na\r\n", false, {}, 0, ""},
      {"empty line after the fifth path",
       true,
       H + "1\r\n2\r\n3\r\n4\r\n5\r\n\r\n6\r\n7\r\n",
       true,
       {"1", "2", "3", "4", "5"},
       0,
       ""},
      {"the last entry keeps its step", true, H + "a\r\n" + v17, true, {"a"}, 17, ""},
      // A line holds any path the system takes; a longer one ends reading.
      {"a line past the longest path ends reading",
       true,
       H + "a\r\nb\r\n" + Long(kMaxListLineChars + 1) + "\r\nc\r\n",
       true,
       {"a", "b"},
       0,
       ""},
      {"a 300-character path is a line", true, H + Long(300) + "\r\nb\r\n", true, {Long(300), "b"}, 0, ""},
      {"the longest path is a line",
       true,
       H + Long(kMaxListLineChars) + "\r\n",
       true,
       {Long(kMaxListLineChars)},
       0,
       ""},
      {"17 values in a folder list", false, "a\r\n" + v17 + "b\r\n", true, {"a", "b"}, 17, ""},
      {"15 values leave the last two 0", false, "a\r\n" + v15, true, {"a"}, 15, ""},
      {"mask line",
       false,
       "a\r\n 1 2 3 4 5 6 7 8 9 10 11 12 13 14 1 16 17 \r\n wipe1\r\nb\r\n",
       true,
       {"a", "b"},
       -1,
       "wipe1"},
      {"a name where the mask line should be stays a name",
       false,
       "a\r\n 1 2 3 4 5 6 7 8 9 10 11 12 13 14 1 16 17 \r\nb\r\n",
       true,
       {"a", "b"},
       -1,
       ""},
      {"override line before the first name", false, v17 + "a\r\n", true, {"a"}, 0, ""},
      {"folder list: an empty line is a name", false, "a\r\n\r\nb\r\n", true, {"a", "", "b"}, 0, ""},
      {"0xFF ends a line and, at a line's start, the file",
       false,
       "a\xff"
       "b\r\n\xff"
       "c\r\n",
       true,
       {"a", "b"},
       0,
       ""},
      {"LF alone and stray CRs", false, "a\nb\r\r\n\rc", true, {"a", "b", "c"}, 0, ""},
      {"values that are not numbers read 0", false, "a\r\n 7 x 9\r\n", true, {"a"}, -2, ""},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ListEntry> out;
    // The folder list reader gives no verdict, so ok stays true and its cases must all be marked
    // accepted.
    bool ok = true;
    if (c.qxl) {
      ok = ParseListFile(c.bytes, &out);
    } else {
      ParseFolderList(c.bytes, &out);
    }
    EXPECT_EQ(ok, c.accepted);
    std::vector<std::string> names;
    for (const ListEntry& e : out) names.push_back(e.name);
    EXPECT_EQ(names, c.names);
    // A rejected header leaves no first entry to look at.
    if (out.empty()) continue;
    const SlideEffectStep& s = out[0].step;
    if (c.step0Values == 0) {
      EXPECT_FALSE(out[0].hasStep);
    } else if (c.step0Values == -2) {
      // The word x still takes up the second place as 0, so 9 lands in the third value and not the
      // second.
      EXPECT_EQ(s.displayMs, 7);
      EXPECT_EQ(s.zoomOn, 0);
      EXPECT_EQ(s.zoomCenterX, 9);
    } else if (c.step0Values > 0) {
      ASSERT_TRUE(out[0].hasStep);
      EXPECT_EQ(s.displayMs, 1);
      EXPECT_EQ(s.transitionType, 13);
      EXPECT_EQ(s.singleAction, 14);
      EXPECT_EQ(s.reloadBackground, c.step0Values == 17 ? 16 : 0);
      EXPECT_EQ(s.keepResult, c.step0Values == 17 ? 17 : 0);
    }
    // This stands apart from the chain above, where -1 matches no branch. With an empty mask0 it
    // shows that the mask stays on without a name while the next line remains an entry.
    if (c.step0Values == -1) {
      ASSERT_TRUE(out[0].hasStep);
      EXPECT_EQ(s.maskOn, 1);
      EXPECT_EQ(std::string(s.maskName), c.mask0);
    }
  }
}

TEST(ListFileReader, Cp932ListMadeByIconv) {
  if (!qxtest::HaveProgram("iconv")) QX_SKIP_WITHOUT_TOOL("iconv");
  qxtest::ScratchDir dir("list_cp932");
  // The fifteenth value is 1, so the indented line after it is the mask's name. The second name
  // uses half-width kana, which take one byte each in CP932.
  Spit(dir.File("utf8.txt"), "写真一.jpg\r\n 1000 0 50 50 100 100 0 0 0 0 0 500 1 0 1 0 0 \r\n ワイプ\r\nｶﾅ.png\r\n");
  ASSERT_EQ(0, qxtest::RunCommand("iconv -f UTF-8 -t CP932 '" + dir.File("utf8.txt") + "' > '" +
                                  dir.File("QXList.txt") + "'"));
  ASSERT_NE(Slurp(dir.File("QXList.txt")), Slurp(dir.File("utf8.txt")));  // really another encoding
  std::vector<ListEntry> out;
  // The reader is not told the encoding, yet the names must come out as UTF-8, equal to the
  // literals below.
  ASSERT_TRUE(ReadFolderList(FindFolderList(dir.path()), &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "写真一.jpg");
  EXPECT_EQ(std::string(out[0].step.maskName), "ワイプ");
  EXPECT_EQ(out[0].step.displayMs, 1000);
  EXPECT_EQ(out[1].name, "ｶﾅ.png");
  // Backslashes in an item become slashes, and the item is put under the list's own folder.
  EXPECT_EQ(FolderListItemPath(dir.path(), "sub\\a.jpg"), dir.path() + "/sub/a.jpg");
}

TEST(ListFileRemove, RemovesTheEntryAndItsLinesWhateverTheCase) {
  qxtest::ScratchDir dir("list_remove");
  // Case differs twice: the list file is in capitals, and the entry is asked for as B.JPG but
  // stored as b.jpg.
  Spit(dir.File("QXLIST.TXT"), "a.jpg\r\nb.jpg\r\n 1 2 3 4 5 6 7 8 9 10 11 12 13 14 1 16 17 \r\n wipe1\r\nc.jpg\r\n");
  EXPECT_EQ(RemoveListEntry(dir.path(), "B.JPG"), 1);
  // Three lines go, the name, its override and its mask name, and the entries on either side keep
  // their exact bytes.
  EXPECT_EQ(Slurp(dir.File("QXLIST.TXT")), "a.jpg\r\nc.jpg\r\n");
  // A folder that does not exist gives 0, where a removal gave 1.
  EXPECT_EQ(RemoveListEntry(dir.path() + "/none", "a.jpg"), 0);
}

}  // namespace
}  // namespace qx::picture
