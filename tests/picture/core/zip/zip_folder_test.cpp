// Zip folders over libzip, checked against Info-ZIP's zip and unzip and
// against archives written byte by byte (tests/picture/core/zip/make_zip.py)
// for foreign names and hostile entries.
#include "picture/core/zip/zip_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/picture/core/zip/zip_test_util.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as stored. A file that can't be opened reads as an empty string, so
// a comparison with expected contents is what reveals it.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// bytes can be read by other programs as soon as this returns.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

using qxtest::MakeRawZip;
using qxtest::Noise;
using qxtest::UnzipCrc;
using qxtest::UnzipTests;

// Every path below root (relative, "/" for folders).
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // The iterator does not descend into linked folders, and a root that can't be opened gives an
  // empty list instead of an exception.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // is_directory follows links, so without the second check a link to a folder would be listed
    // like a real folder.
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.push_back(rel);
  }
  // Directory order is unspecified; sorting lets the tests compare against a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

class ZipFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("zip") || !qxtest::HaveProgram("unzip")) QX_SKIP_WITHOUT_TOOL("zip or unzip");
  }
  qxtest::ScratchDir dir_{"zip_folder"};
};

TEST(ZipNames, EntryNamesAndTheirPathsInTheWorkingFolder) {
  // "日本" in CP932 and in UTF-8.
  const std::string cp932 = "\x93\xfa\x96\x7b.png";
  const std::string utf8 = "\xe6\x97\xa5\xe6\x9c\xac.png";
  EXPECT_EQ(ZipEntryName(cp932, false), utf8);
  // Without the flag, bytes that already are valid UTF-8 are kept; only the others are read as
  // CP932.
  EXPECT_EQ(ZipEntryName(utf8, false), utf8);
  EXPECT_EQ(ZipEntryName(utf8, true), utf8);
  EXPECT_EQ(ZipEntryName("sub\\a.png", false), "sub/a.png");
  // Flagged UTF-8 that is not: replacement characters, never CP932.
  EXPECT_EQ(ZipEntryName(cp932, true).find(utf8), std::string::npos);

  // An empty path means the entry is refused. Only a whole ".." component counts as climbing, so
  // "a..b.png" and "..a.png" pass unchanged. A trailing "/" survives, since it marks a folder,
  // while "." and empty components are dropped.
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"a.png", "a.png"},
      {"sub/a.png", "sub/a.png"},
      {"./sub//a.png", "sub/a.png"},
      {"sub/", "sub/"},
      {"../evil.png", ""},
      {"sub/../../evil.png", ""},
      {"sub/..", ""},
      {"/abs.png", ""},
      {"C:evil.png", ""},
      {"c:/evil.png", ""},
      {"", ""},
      {"./", ""},
      {"a..b.png", "a..b.png"},
      {"..a.png", "..a.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeEntryPath(c.name), c.path) << c.name;
}

TEST(ZipNames, NumberedNamesForANewZipFolder) {
  // The number goes before the last extension only, or at the end when there is none.
  EXPECT_EQ(MakeNumberedName("a.jpg", 1), "a_1.jpg");
  EXPECT_EQ(MakeNumberedName("abc", 2), "abc_2");
  EXPECT_EQ(MakeNumberedName("a.b.png", 1), "a.b_1.png");
  EXPECT_EQ(NamesEqualNoCase("B.JPG", "b.jpg"), 1);
  EXPECT_EQ(NamesEqualNoCase("ａ.jpg", "Ａ.JPG"), 1);  // full-width letters
  EXPECT_EQ(NamesEqualNoCase("b.jpg", "b.jpeg"), 0);
  // Each name is compared, ignoring case, with the names already given out. "A.JPG" meets "a.jpg"
  // and becomes "A_1.JPG"; the later "a_1.jpg" then meets that result and becomes "a_1_1.jpg". The
  // third "abc" finds "abc_1" taken and gets 2.
  EXPECT_EQ(UniqueZipNames({"a.jpg", "A.JPG", "abc", "abc", "a_1.jpg", "abc"}),
            (std::vector<std::string>{"a.jpg", "A_1.JPG", "abc", "abc_1", "a_1_1.jpg", "abc_2"}));
  EXPECT_EQ(IsInZipRoot("/t/Zip3/a.png", "/t/Zip3"), 1);
  EXPECT_EQ(IsInZipRoot("/t/Zip3/a.png", "/t/Zip3/"), 1);
  // Only files directly in the folder count, and the match has to end at a separator, or "Zip33"
  // would pass for "Zip3".
  EXPECT_EQ(IsInZipRoot("/t/Zip3/sub/a.png", "/t/Zip3"), 0);
  EXPECT_EQ(IsInZipRoot("/t/Zip33/a.png", "/t/Zip3"), 0);
}

TEST_F(ZipFolderTest, TheEmptyZipIsTheEndRecordAlone) {
  const std::string zip = dir_.File("empty.zip");
  // The earlier contents must be replaced, not appended to or kept.
  WriteAll(zip, "old contents");
  ASSERT_EQ(CreateEmptyZip(zip), 1);
  // The length is given because the record is mostly zero bytes, at which a plain C string would
  // end.
  const std::string golden("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
  EXPECT_EQ(ReadAll(zip), golden);
  std::string out;
  // The exit status is left unchecked; the test looks at the message, with the error stream joined
  // in.
  qxtest::RunCommand("unzip -l '" + zip + "' 2>&1", &out);
  EXPECT_NE(out.find("zipfile is empty"), std::string::npos) << out;
}

TEST_F(ZipFolderTest, ForeignNamesAndFoldersAreExtracted) {
  const std::string zip = dir_.File("names.zip");
  ASSERT_TRUE(MakeRawZip(zip, {{"\x93\xfa\x96\x7b.png", "cp932"},
                               {"\xe6\x9d\xb1\xe4\xba\xac.png", "utf8", true},
                               {"sub\\inner.png", "inner"},
                               {"dir/", ""},
                               {"dir/deep/x.png", "deep"}}));
  const std::string out = dir_.File("out");
  fs::create_directory(out);
  ExtractReport report;
  ASSERT_EQ(ExtractZip(zip, out, &report), 1);
  // Five entries but four files: "dir/" is a folder and is not counted. "dir/deep/" and "sub/"
  // have no entry of their own and are created for the files in them.
  EXPECT_EQ(report.files, 4);
  EXPECT_EQ(Tree(out), (std::vector<std::string>{"dir/", "dir/deep/", "dir/deep/x.png", "sub/", "sub/inner.png",
                                                 "日本.png", "東京.png"}));
  EXPECT_EQ(ReadAll(out + "/日本.png"), "cp932");
  EXPECT_EQ(ReadAll(out + "/sub/inner.png"), "inner");

  // Python's own zipfile flags its UTF-8 names (made once for all test
  // processes).
  if (!qxtest::HaveProgram("python3")) QX_SKIP_WITHOUT_TOOL("python3");
  const std::string py = qxtest::MakeFixture("zip_folder", "python_utf8.zip",
                                             "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                                             "z.writestr('写真/夏.jpg', b'summer'); z.close()\" \"$OUT\"");
  const std::string out2 = dir_.File("out2");
  fs::create_directory(out2);
  ASSERT_EQ(ExtractZip(py, out2), 1);
  EXPECT_EQ(ReadAll(out2 + "/写真/夏.jpg"), "summer");
}

TEST_F(ZipFolderTest, HostileEntriesWriteNothingOutsideTheWorkingFolder) {
  const std::string zip = dir_.File("hostile.zip");
  // Besides the climbing and absolute names, mode 0120777 marks a symbolic link and 010644 a fifo.
  // "huge.png" declares 4 GiB for four bytes of data, "short.png" declares 10 for three, and the
  // 304-byte name exceeds the usual 255-byte limit of a file system. Only the last entry is
  // acceptable, so it also shows that extraction goes on after the refused ones.
  ASSERT_TRUE(MakeRawZip(zip, {{"../evil.png", "e1"},
                               {"sub/../../evil2.png", "e2"},
                               {"/abs.png", "e3"},
                               {"C:evil.png", "e4"},
                               {"link.png", "/etc/passwd", false, 0120777},
                               {"fifo.png", "", false, 010644},
                               {"huge.png", "tiny", false, 0100644, 4LL << 30},
                               {"short.png", "abc", false, 0100644, 10},
                               {std::string(300, 'n') + ".png", "long", false, 0100644},
                               {"good.png", "fine", false, 0100644}}));
  // A link made by zip -y, and a file that would be written through it.
  const std::string src = dir_.File("src");
  fs::create_directories(src);
  fs::create_symlink(dir_.path(), src + "/up");
  const std::string linked = dir_.File("linked.zip");
  // The -y option stores the link itself; without it zip would follow the link and pack the
  // folder's contents.
  ASSERT_EQ(qxtest::RunCommand("cd '" + src + "' && zip -qy '" + linked + "' up"), 0);
  ASSERT_TRUE(MakeRawZip(dir_.File("through.zip"), {{"up/evil3.png", "e5"}}));

  const std::string work = dir_.File("work/Zip0");
  fs::create_directories(work);
  ExtractReport report;
  // Refused entries do not fail the whole extraction: the result is still 1, and the report tells
  // the nine skipped from the one written.
  ASSERT_EQ(ExtractZip(zip, work, &report), 1);
  EXPECT_EQ(report.files, 1);
  EXPECT_EQ(report.skipped, 9);
  // The order matters: this archive goes first so that a link named "up", had it been created,
  // would be in place when the next archive writes "up/evil3.png". The file would then land in the
  // scratch folder the link points to.
  ASSERT_EQ(ExtractZip(linked, work), 1);
  ASSERT_EQ(ExtractZip(dir_.File("through.zip"), work), 1);
  // "good.png" is still there from the first archive, as all three were extracted into the same
  // folder. "up/" is a real folder made for the file inside it.
  EXPECT_EQ(Tree(work), (std::vector<std::string>{"good.png", "up/", "up/evil3.png"}));
  EXPECT_FALSE(fs::is_symlink(work + "/up"));
  // Both places are checked because the climbing names lead from work/Zip0 to "work", while the
  // link leads to the scratch folder itself.
  for (const char* name : {"evil.png", "evil2.png", "evil3.png", "abs.png"}) {
    EXPECT_FALSE(fs::exists(dir_.File(name))) << name;
    EXPECT_FALSE(fs::exists(dir_.File(std::string("work/") + name))) << name;
  }
  EXPECT_FALSE(fs::exists("/abs.png"));
}

TEST_F(ZipFolderTest, UnreadableZipsFail) {
  const std::string out = dir_.File("out");
  fs::create_directory(out);
  WriteAll(dir_.File("junk.zip"), "this is not a zip at all");
  EXPECT_EQ(ExtractZip(dir_.File("junk.zip"), out), 0);
  EXPECT_EQ(ExtractZip(dir_.File("missing.zip"), out), 0);
  EXPECT_EQ(ExtractZip(dir_.path(), out), 0);  // a folder
  // None of the three failed calls may leave anything behind in the target folder.
  EXPECT_TRUE(Tree(out).empty());
}

TEST_F(ZipFolderTest, AFullDiskFailsTheExtraction) {
  const std::string zip = dir_.File("big.zip");
  // Each file alone is twice the limit set below, so the very first one can't be written in full.
  // The archive is made beforehand, outside the limit.
  ASSERT_TRUE(MakeRawZip(zip, {{"a.png", std::string(200000, 'a')}, {"b.png", std::string(200000, 'b')}}));
  const std::string out = dir_.File("out");
  fs::create_directory(out);
  EXPECT_TRUE(qxtest::InChildUnderFileSizeLimit(100000, [&] { return ExtractZip(zip, out) == 0; }));
}

// Adds a source folder and an archive of three files, made by the zip program and not by the code
// under test, for the tests that change or create archives.
class ZipWriteTest : public ZipFolderTest {
 protected:
  void SetUp() override {
    ZipFolderTest::SetUp();
    src_ = dir_.File("src");
    fs::create_directory(src_);
    // Each file is 5000 copies of its name's first letter, so the tests can state the expected
    // contents without reading the source again.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) WriteAll(src_ + "/" + name, std::string(5000, name[0]));
    zip_ = dir_.File("set.zip");
    ASSERT_EQ(qxtest::RunCommand("cd '" + src_ + "' && zip -q '" + zip_ + "' a.jpg b.jpg c.jpg"), 0);
  }
  // No file of the folder but the zip itself and what the test made.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      // Anything else in the folder is reported, such as a temporary file written beside the
      // archive. A test that makes files under other names can't use this check unless they are
      // added here.
      if (name != "src" && name != "set.zip" && name != "new.txt" && name != "stage") out.push_back(name);
    }
    return out;
  }
  std::string src_, zip_;
};

TEST_F(ZipWriteTest, AReplacedEntryLeavesTheOthersAsTheyWere) {
  const std::string crcA = UnzipCrc(zip_, "a.jpg"), crcB = UnzipCrc(zip_, "b.jpg"), crcC = UnzipCrc(zip_, "c.jpg");
  // Without this, a checksum lookup that found nothing would give empty strings before and after,
  // and the comparisons below would pass.
  ASSERT_FALSE(crcA.empty());
  WriteAll(dir_.File("new.txt"), "new bytes of b");
  ASSERT_EQ(ReplaceZipEntry(zip_, "b.jpg", dir_.File("new.txt")), 1);
  EXPECT_TRUE(UnzipTests(zip_));
  EXPECT_EQ(qxtest::Unzipped(zip_, "b.jpg"), "new bytes of b");
  EXPECT_EQ(UnzipCrc(zip_, "a.jpg"), crcA);
  EXPECT_EQ(UnzipCrc(zip_, "c.jpg"), crcC);
  EXPECT_NE(UnzipCrc(zip_, "b.jpg"), crcB);
  EXPECT_TRUE(Leftovers().empty());
  // A new name is added; AddFileToZip takes the file's own name.
  WriteAll(src_ + "/d.jpg", "dee");
  ASSERT_EQ(AddFileToZip(zip_, src_ + "/d.jpg"), 1);
  EXPECT_EQ(qxtest::Unzipped(zip_, "d.jpg"), "dee");
}

TEST_F(ZipWriteTest, AFailedWriteLeavesTheZipByteEqual) {
  const std::string before = ReadAll(zip_);
  // The data must not compress well: 20000 copies of one letter would deflate to far less than the
  // 8000-byte limit, and the write would succeed.
  WriteAll(dir_.File("new.txt"), Noise(20000));
  EXPECT_TRUE(qxtest::InChildUnderFileSizeLimit(
      8000, [&] { return ReplaceZipEntry(zip_, "b.jpg", dir_.File("new.txt")) == 0; }));
  EXPECT_EQ(ReadAll(zip_), before);
  EXPECT_TRUE(Leftovers().empty());
  // A missing file, a missing zip, an entry the zip does not have.
  EXPECT_EQ(ReplaceZipEntry(zip_, "b.jpg", dir_.File("missing.jpg")), 0);
  EXPECT_EQ(DeleteFromZip(zip_, "zzz.jpg", dir_.path()), 0);
  EXPECT_EQ(DeleteFromZip(dir_.File("nothing.zip"), "a.jpg", dir_.path()), 0);
  // Compared once more, since the failed calls above must not have rewritten the archive even with
  // equivalent contents.
  EXPECT_EQ(ReadAll(zip_), before);
}

TEST_F(ZipWriteTest, DeletedEntriesMoveOutToTheStagingFolder) {
  const std::string stage = dir_.File("stage");
  fs::create_directory(stage);
  ASSERT_EQ(DeleteFromZip(zip_, "b.jpg", stage), 1);
  // The deleted entry's contents are kept in the staging folder under its own name, so a deletion
  // is really a move.
  EXPECT_EQ(ReadAll(stage + "/b.jpg"), std::string(5000, 'b'));
  EXPECT_TRUE(UnzipTests(zip_));
  EXPECT_EQ(qxtest::Unzipped(zip_, "a.jpg"), std::string(5000, 'a'));
  EXPECT_EQ(qxtest::Unzipped(zip_, "b.jpg"), "");
  ASSERT_EQ(DeleteFromZip(zip_, "a.jpg", stage), 1);
  // The last entry leaves the empty archive, not no file.
  ASSERT_EQ(DeleteFromZip(zip_, "c.jpg", stage), 1);
  // 22 bytes is the size of the end record alone, the same result as CreateEmptyZip gives.
  EXPECT_EQ(ReadAll(zip_).size(), 22u);
}

TEST_F(ZipWriteTest, ANewZipHoldsTheFilesUnderTheirNames) {
  const std::string out = dir_.File("new.zip");
  std::vector<int32_t> positions;
  // The first function receives the position; the second is asked whether to stop, and here it
  // always lets the work go on.
  const ZipWriteProgress progress{[&](int32_t p) { positions.push_back(p); }, [] { return false; }};
  // The second file is stored under a name that differs from its name on disk, so the entry name
  // must come from the pair and not from the path.
  ASSERT_EQ(WriteNewZip(out, {{src_ + "/a.jpg", "a.jpg"}, {src_ + "/b.jpg", "日本.jpg"}}, "QXList.txt",
                        "a.jpg\r\n日本.jpg\r\n", progress),
            ZipWriteResult::kDone);
  EXPECT_TRUE(UnzipTests(out));
  const std::string x = dir_.File("x");
  fs::create_directory(x);
  ASSERT_EQ(qxtest::RunCommand("cd '" + x + "' && unzip -q '" + out + "'"), 0);
  EXPECT_EQ(qxtest::RunCommand("cmp -s '" + x + "/日本.jpg' '" + src_ + "/b.jpg'"), 0);
  EXPECT_EQ(qxtest::RunCommand("cmp -s '" + x + "/a.jpg' '" + src_ + "/a.jpg'"), 0);
  EXPECT_EQ(ReadAll(x + "/QXList.txt"), "a.jpg\r\n日本.jpg\r\n");
  ASSERT_FALSE(positions.empty());
  // Two source files are given, and the last reported position may not exceed that count although
  // the list text is a third entry.
  EXPECT_LE(positions.back(), 2);
}

TEST_F(ZipWriteTest, AStoppedOrFailedNewZipLeavesTheOldFile) {
  const std::string before = ReadAll(zip_);
  std::atomic<int> calls{0};
  // Stopped while the archive is written.
  const ZipWriteProgress stop{nullptr, [&] { return ++calls > 1; }};
  EXPECT_EQ(WriteNewZip(zip_, {{src_ + "/a.jpg", "x.jpg"}}, "QXList.txt", "x.jpg\r\n", stop), ZipWriteResult::kStopped);
  EXPECT_EQ(ReadAll(zip_), before);
  EXPECT_TRUE(Leftovers().empty());
  // A missing source, and a full disk.
  EXPECT_EQ(WriteNewZip(zip_, {{src_ + "/none.jpg", "x.jpg"}}, "", "", {}), ZipWriteResult::kFailed);
  // 300000 bytes of noise stay well above the 20000-byte limit even after compression.
  WriteAll(src_ + "/big.jpg", Noise(300000));
  EXPECT_TRUE(qxtest::InChildUnderFileSizeLimit(20000, [&] {
    return WriteNewZip(zip_, {{src_ + "/big.jpg", "big.jpg"}}, "", "", {}) == ZipWriteResult::kFailed;
  }));
  EXPECT_EQ(ReadAll(zip_), before);
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace qx::picture
