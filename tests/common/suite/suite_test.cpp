/*
 * Exercises the suite's small-file parsers, its monitor table and its lookups of programs and
 * installed files. Expected values are spelled out in case tables or built byte by byte, so the
 * code under test is not its own reference. Tests that touch the disk work inside a scratch folder
 * and often reuse one path, writing new content before each call. Several of them build up state
 * step by step, so the order of their statements is part of the test.
 */
#include "common/suite/suite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/known_folders.h"
#include "tests/support/test_support.h"

namespace {

// Binary mode keeps CR LF and zero bytes as given. The temporary stream is closed at the end of
// the statement, so the content can be read back as soon as this returns. A failed open is not
// reported here; it shows up in the caller's checks.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A missing path and a plain file both give false, since stat must succeed and the mode must be
// that of a directory.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// CP932 bytes of a text, made by iconv as an outside reference.
std::string Cp932(const std::string& utf8) {
  std::string out;
  // The text goes to the shell between single quotes, so it must not contain one itself. printf
  // with '%s' keeps backslashes and percent signs literal and adds no line end. EXPECT is used
  // because ASSERT cannot return from a function with a value.
  EXPECT_EQ(qxtest::RunCommand("printf '%s' '" + utf8 + "' | iconv -f UTF-8 -t CP932", &out), 0);
  return out;
}

TEST(SuiteFolder, FolderDefLines) {
  qxtest::ScratchDir dir("suite_folder");
  const std::string docs = dir.File("docs");
  const std::string fallback = docs + "/Dreampaintbox/";
  const std::string base = dir.path();
  struct Case {
    const char* what;
    std::string bytes;  // file content; "-" for no file
    std::string expect;
  };
  // A folder far past 259 characters (25 folders with Japanese names) is a
  // path like any other; one past the system's limit with its "/" is not.
  std::string deep = base;
  // Each level adds a slash, ten Japanese characters and one or two digits: 10 levels of 12 plus
  // 15 levels of 13 make 315 characters, or 815 bytes in UTF-8, on top of the base.
  for (int level = 0; level < 25; ++level) deep += "/設定の保存先フォルダ" + std::to_string(level);
  // This is kMaxPathBytes long before the closing slash is added, so it is one byte over with it.
  // The next one is a byte shorter and lands exactly on the limit.
  const std::string tooLong = "/" + std::string(qx::kMaxPathBytes - 1, 'a');
  const std::string longest = "/" + std::string(qx::kMaxPathBytes - 2, 'b');  // the added "/" fits
  const Case cases[] = {
      {"no file", "-", fallback},
      {"UTF-8", base + "/設定/\nsecond line\n", base + "/設定/"},
      {"CP932", Cp932(base + "/設定フォルダ/"), base + "/設定フォルダ/"},
      {"CRLF", base + "/crlf/\r\nnext\r\n", base + "/crlf/"},
      {"no trailing separator, no line end", base + "/plain", base + "/plain/"},
      {"backslashes", base + "\\win\\style\\", base + "/win/style/"},
      {"empty first line", "\r\n" + base + "/unused/\n", fallback},
      {"empty file", "", fallback},
      {"deep, with Japanese names", deep + "\r\n", deep + "/"},
      {"longer than the system takes", tooLong + "\n", fallback},
      {"as long as the system takes", longest, longest + "/"},
  };
  for (const Case& c : cases) {
    const std::string program = dir.File("prog") + "/";
    ASSERT_TRUE(qx::MakeFolders(program));
    // The program folder is shared by the cases, so the previous case's file has to go first;
    // otherwise the "no file" case would read stale content if it were moved down the table.
    std::remove((program + "QXFolderDef.txt").c_str());
    if (c.bytes != "-") WriteBytes(program + "QXFolderDef.txt", c.bytes);
    // Paths under the scratch folder, and fallbacks, take the full route that also creates the
    // folder. The longest path starts at the file system root, so it goes through the parser alone
    // and nothing is created there.
    if (c.expect.rfind(base, 0) == 0 || c.expect == fallback) {
      EXPECT_EQ(qx::SuiteFolderFrom(program, docs), c.expect) << c.what;
      EXPECT_TRUE(IsFolder(c.expect)) << c.what << ": the folder is created";
    } else {
      EXPECT_EQ(qx::ParseFolderDef(c.bytes), c.expect) << c.what;
    }
  }
}

// An entry hides the names that start with it, with case respected: "cinepak" stays visible, and
// so does "Inte", which is shorter than the entry "Intel". The list ends at the first empty line.
// In the CRLF case "x" follows that line, so "x264" would be hidden if reading went on.
TEST(HiddenCodecs, PrefixesUpToTheFirstEmptyLine) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> hidden, shown;
  };
  const Case cases[] = {
      {"two lines",
       "Cinepak\nIntel\n",
       {"Cinepak Codec by Radius", "Intel IYUV codec", "Cinepak"},
       {"Microsoft Video 1", "cinepak", "Inte"}},
      {"empty second line", "Cinepak\n\nIntel\n", {"Cinepak Codec by Radius"}, {"Intel IYUV codec"}},
      {"CRLF", "Cinepak\r\nIntel\r\n\r\nx\r\n", {"Cinepak Codec by Radius", "Intel IYUV codec"}, {"x264"}},
      {"no file", "", {}, {"Cinepak Codec by Radius"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> list = qx::ParseHiddenCodecList(c.file);
    for (const std::string& name : c.hidden) EXPECT_TRUE(qx::IsHiddenCodec(list, name)) << c.what << ": " << name;
    for (const std::string& name : c.shown) EXPECT_FALSE(qx::IsHiddenCodec(list, name)) << c.what << ": " << name;
  }
  // The empty line must not become an entry itself, because an empty prefix would match each codec
  // name.
  EXPECT_EQ(qx::ParseHiddenCodecList("Cinepak\n\nIntel\n").size(), 1u);
  // Over-long names are cut to 259 characters; the file may be CP932.
  const auto cut = qx::ParseHiddenCodecList(std::string(300, 'x'));
  // ASSERT, because cut[0] is read next and does not exist in an empty list.
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].size(), 259u);
  EXPECT_EQ(qx::ParseHiddenCodecList(Cp932("動画コーデック\n")), std::vector<std::string>{"動画コーデック"});

  qxtest::ScratchDir dir("hide_codec");
  EXPECT_TRUE(qx::ReadHiddenCodecList(dir.File("missing.txt")).empty());
  // The last line has no line end and must still count as an entry.
  WriteBytes(dir.File("HideCodec.txt"), "Cinepak\nIntel");
  EXPECT_EQ(qx::ReadHiddenCodecList(dir.File("HideCodec.txt")), (std::vector<std::string>{"Cinepak", "Intel"}));
}

// The two queries treat borders differently. IsOnAnyMonitor leaves the bottom edge out, so y =
// 1024 is off the second monitor, while MonitorHolding counts the right and bottom edges as
// inside.
TEST(Monitors, OnAnyMonitorAndHoldingMonitor) {
  qx::MonitorTable t;
  EXPECT_FALSE(t.IsOnAnyMonitor(0, 0, 100)) << "an empty table holds nothing";
  const qx::MonitorRect monitors[] = {{1920, 0, 3200, 1024}, {0, 0, 1920, 1080}};
  // The last argument is the index of the primary in the input, here the second entry. Fill moves
  // it to slot 0, so the 1280 wide monitor ends up in slot 1.
  t.Fill(monitors, 2, 1);
  ASSERT_EQ(t.Count(), 2);
  EXPECT_EQ(t.At(0).left, 0) << "the primary monitor comes first";
  struct Case {
    int x, y, width;
    bool on;
  };
  // A window counts as on screen when its top-left corner or the point width pixels to the right
  // of it is on a monitor. For x = -500 and width 600 the right end is at 100, which is on; for x
  // = -900 it is at -300, which is not.
  const Case cases[] = {
      {100, 100, 800, true},    // inside the primary
      {-500, 10, 600, true},    // left edge off screen, right edge on
      {-900, 10, 600, false},   // both edges off screen
      {3100, 1000, 300, true},  // top-left corner on the second monitor
      {3100, 1024, 50, false},  // the second monitor's bottom is outside
      {1919, 1079, 0, true},    // last pixel of the primary
      {1920, 1079, 10, false},  // below the second monitor, right of the primary
      {100, -1, 10, false},     // above every monitor
  };
  for (const Case& c : cases) EXPECT_EQ(t.IsOnAnyMonitor(c.x, c.y, c.width), c.on) << c.x << "," << c.y;
  EXPECT_EQ(t.MonitorHolding(960, 540), 0);
  EXPECT_EQ(t.MonitorHolding(1920, 1080), 0) << "edges included";
  EXPECT_EQ(t.MonitorHolding(3200, 1024), 1);
  // One pixel past the inclusive right edge at 3200 no monitor holds the point, which is reported
  // as -1.
  EXPECT_EQ(t.MonitorHolding(3201, 10), -1);
}

// The monitors stand side by side, each 100 wide, with the primary last at 1600. The table has 16
// slots, so the primary and the first 15 others fit.
TEST(Monitors, SeventeenKeepTheFirstSixteenPrimaryFirst) {
  std::vector<qx::MonitorRect> monitors;
  for (int i = 0; i < 17; ++i) monitors.push_back({i * 100, 0, i * 100 + 100, 100});
  qx::MonitorTable t;
  t.Fill(monitors.data(), 17, 16);
  ASSERT_EQ(t.Count(), 16);
  EXPECT_EQ(t.At(0).left, 1600) << "the primary is kept even as the 17th";
  // The primary in slot 0 shifts the others by one, so slot i holds input i - 1: slot 15 starts at
  // 1400.
  for (int i = 1; i < 16; ++i) EXPECT_EQ(t.At(i).left, (i - 1) * 100);
  // A full table refuses another entry and says so by its return value.
  EXPECT_FALSE(t.Add({0, 0, 1, 1}));
  // x = 1550 lies only on input 15, which spans 1500 to 1600.
  EXPECT_FALSE(t.IsOnAnyMonitor(1550, 50, 0)) << "the 16th of the others is dropped";
}

// The file is a 32-bit little-endian count, that many UTF-16 units and a zero unit. Counts from 1
// to 259 are accepted, by the reader and the writer alike.
TEST(ProgramPaths, FileLayoutAndBadFiles) {
  qxtest::ScratchDir dir("program_path");
  const std::string file = dir.File("AMixerPath.bin");
  ASSERT_TRUE(qx::WriteProgramPathFile(file, "/opt/qx/QXVAMixer"));
  // The explicit length keeps the zero bytes, which would otherwise end the literal. 0x11 is 17,
  // the number of characters in the path.
  std::string golden("\x11\x00\x00\x00", 4);
  for (char c : std::string("/opt/qx/QXVAMixer")) golden += std::string{c, '\0'};
  golden += std::string("\0\0", 2);
  EXPECT_EQ(ReadBytes(file), golden);
  std::string path;
  ASSERT_TRUE(qx::ReadProgramPathFile(file, &path));
  EXPECT_EQ(path, "/opt/qx/QXVAMixer");

  // Non-ASCII paths are stored as UTF-16 units.
  ASSERT_TRUE(qx::WriteProgramPathFile(file, "/home/ユーザー/QXVVMixer"));
  ASSERT_TRUE(qx::ReadProgramPathFile(file, &path));
  EXPECT_EQ(path, "/home/ユーザー/QXVVMixer");
  // The path has 20 units, four of them Japanese characters, so the size is 4 + 21 * 2 = 46 bytes.
  // Counting UTF-8 bytes instead would give more.
  EXPECT_EQ(ReadBytes(file).size(), 4u + (20 + 1) * 2);

  const auto image = [](int32_t n, size_t units, char fill) {
    std::string b(4, '\0');
    // The cast to unsigned gives a negative count a defined bit pattern: -1 is written as four
    // 0xFF bytes. No terminator is added; units filled with the given character may stand in its
    // place.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(uint32_t(n) >> (8 * i));
    for (size_t i = 0; i < units; ++i) b += std::string{fill, '\0'};
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    size_t length;
  };
  const Case cases[] = {
      {"n = 0", image(0, 1, 'a'), false, 0},
      {"n = 1", image(1, 2, 'a'), true, 1},
      {"n = 259", image(259, 260, 'b'), true, 259},
      {"n = 260", image(260, 261, 'c'), false, 0},
      {"n negative", image(-1, 4, 'c'), false, 0},
      {"no terminator: forced at n", image(3, 4, 'd'), true, 3},
      {"short file", image(10, 5, 'e'), false, 0},
      {"only the count", image(4, 0, 'f'), false, 0},
      {"shorter than the count", std::string("\x01\x00", 2), false, 0},
  };
  for (const Case& c : cases) {
    WriteBytes(file, c.bytes);
    // A failed read must leave the caller's string alone, which this marker text makes visible.
    std::string p = "unchanged";
    EXPECT_EQ(qx::ReadProgramPathFile(file, &p), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(p.size(), c.length) << c.what;
    } else {
      EXPECT_EQ(p, "unchanged") << c.what;
    }
  }
  EXPECT_FALSE(qx::ReadProgramPathFile(dir.File("missing.bin"), &path));
  EXPECT_FALSE(qx::WriteProgramPathFile(file, ""));
  EXPECT_FALSE(qx::WriteProgramPathFile(file, std::string(260, 'x')));
  EXPECT_TRUE(qx::WriteProgramPathFile(file, std::string(259, 'x')));
}

// The order of the folder list decides. The program is placed in the second folder first and in
// the first one later, so the result has to change in between.
TEST(ProgramPaths, SearchTakesTheFirstFolderThatHoldsTheProgram) {
  qxtest::ScratchDir dir("program_search");
  const std::string first = dir.File("program") + "/";
  const std::string second = dir.File("bin") + "/";
  ASSERT_TRUE(qx::MakeFolders(first));
  ASSERT_TRUE(qx::MakeFolders(second));
  EXPECT_EQ(qx::FindProgramIn("QXVAMixer", {first, second}), "");
  // A file written this way has no execute permission, and the search still accepts it.
  WriteBytes(second + "QXVAMixer", "#!/bin/sh\n");
  EXPECT_EQ(qx::FindProgramIn("QXVAMixer", {first, second}), second + "QXVAMixer");
  WriteBytes(first + "QXVAMixer", "#!/bin/sh\n");
  EXPECT_EQ(qx::FindProgramIn("QXVAMixer", {first, second}), first + "QXVAMixer");
  // A folder of that name does not count.
  ASSERT_TRUE(qx::MakeFolders(first + "QXVVMixer"));
  WriteBytes(second + "QXVVMixer", "#!/bin/sh\n");
  EXPECT_EQ(qx::FindProgramIn("QXVVMixer", {first, second}), second + "QXVVMixer");
  // The real search starts in this program's folder.
  EXPECT_EQ(qx::FindSuiteProgram("test_qx_suite"), qx::ProgramFolder() + "test_qx_suite");
  EXPECT_EQ(qx::InstallBinFolder().back(), '/');
}

// The installed tree (<prefix>/bin/ with share/<program>/ and lib/qxsuite/
// beside it) is found from the program's folder wherever the tree lies; a
// program that is not installed (the build tree) finds its files beside it.
TEST(ProgramPaths, InstalledFilesAreFoundFromTheProgramsFolder) {
  qxtest::ScratchDir dir("installed_files");
  // The space in the folder name checks that paths are carried through unquoted and whole.
  const std::string prefix = dir.File("moved tree/");
  const std::string bin = prefix + "bin/";
  ASSERT_TRUE(qx::MakeFolders(bin));
  const std::string guide = prefix + "share/Dreampaintbox/dreampaintbox.html";
  const std::string beside = bin + "dreampaintbox.html";
  // Nothing there: the installed place, for the browser to report.
  EXPECT_EQ(qx::ProgramDataFileFrom(bin, "Dreampaintbox", "dreampaintbox.html"), guide);
  EXPECT_EQ(qx::SuiteModuleFolderFrom(bin), bin);
  WriteBytes(beside, "<html>");
  EXPECT_EQ(qx::ProgramDataFileFrom(bin, "Dreampaintbox", "dreampaintbox.html"), beside);
  ASSERT_TRUE(qx::MakeFolders(prefix + "share/Dreampaintbox"));
  EXPECT_EQ(qx::ProgramDataFileFrom(bin, "Dreampaintbox", "dreampaintbox.html"), beside) << "no file in share yet";
  WriteBytes(guide, "<html>");
  EXPECT_EQ(qx::ProgramDataFileFrom(bin, "Dreampaintbox", "dreampaintbox.html"), guide);
  EXPECT_EQ(qx::ProgramDataFileFrom(bin, "QXVPlayerW", "help.html"), prefix + "share/QXVPlayerW/help.html");
  // The module folder only as a folder.
  WriteBytes(prefix + "lib", "");
  EXPECT_EQ(qx::SuiteModuleFolderFrom(bin), bin);
  // The plain file has to be removed before a folder of the same name can be created.
  ASSERT_EQ(std::remove((prefix + "lib").c_str()), 0);
  ASSERT_TRUE(qx::MakeFolders(prefix + "lib/qxsuite"));
  EXPECT_EQ(qx::SuiteModuleFolderFrom(bin), prefix + "lib/qxsuite/");
  EXPECT_EQ(qx::SuiteModuleFolderFrom(prefix + "bin"), prefix + "lib/qxsuite/") << "without the trailing /";
  // This program runs from the build tree.
  EXPECT_EQ(qx::SuiteModuleFolder(), qx::ProgramFolder());
}

}  // namespace
