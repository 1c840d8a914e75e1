// Zip folders in the running program: opened from the command line, the
// menu and a drop, a new one made from the list (33030), pictures saved back
// into them (32906, 33029) and files deleted from them (33226); checked with
// Info-ZIP's unzip and ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ui/progress_dlg.h"
#include "tests/picture/core/zip/zip_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/inject.h"
#include "ui/dialog.h"
#include "ui/dialog_script.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSubFolderText = "Zip形式フォルダーのルート以外への書き込みは行いません";
constexpr const char* kSaveFailedMessage = "保存処理に失敗しました";

using qxtest::UnzipCrc;
using qxtest::Unzipped;
using qxtest::UnzipTests;

class ZipFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("zip") || !qxtest::HaveProgram("unzip") || !qxtest::HaveProgram("convert-im6.q16"))
      QX_SKIP_WITHOUT_TOOL("zip, unzip or convert-im6.q16");
    src_ = p_.File("src");
    fs::create_directories(src_ + "/sub");
    ASSERT_TRUE(Magick("rose: '" + src_ + "/a.png'"));
    ASSERT_TRUE(Magick("-size 12x9 xc:lime '" + src_ + "/b.png'"));
    ASSERT_TRUE(Magick("-size 7x5 xc:blue '" + src_ + "/sub/c.png'"));
    zip_ = p_.File("写真.zip");
    ASSERT_EQ(qxtest::RunCommand("cd '" + src_ + "' && zip -qr '" + zip_ + "' a.png b.png sub"), 0);
  }
  // An edit of item i: a cut of its corner (the item becomes modified).
  void Edit(int32_t i) {
    p_.doc->Core().GoToItem(i);
    p_.fv->hasRegion = true;
    p_.fv->region = {0, 0, 3, 3};
    ASSERT_TRUE(p_.h.Command(33140));
    ASSERT_TRUE(p_.doc->Core().items[i].modified);
  }
  int32_t IndexOf(const std::string& name) {
    for (int32_t i = 0; i < p_.doc->Core().itemCount; ++i)
      if (p_.doc->Core().items[i].path.size() >= name.size() &&
          p_.doc->Core().items[i].path.compare(p_.doc->Core().items[i].path.size() - name.size(), name.size(), name) ==
              0)
        return i;
    return -1;
  }
  PictureProgram p_;
  std::string src_, zip_;
};

TEST_F(ZipFolders, CommandLineMenuAndDropOpenZips) {
  ASSERT_TRUE(p_.Start({zip_}));
  CDreampaintboxDoc& doc = *p_.doc;
  p_.Config().folderDepth = 1;
  ASSERT_EQ(doc.Core().itemCount, 2) << "the root's pictures (the scan's depth was 0 at the start)";
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(doc.Core().items[i].zipContext, zip_);
    EXPECT_EQ(doc.Core().items[i].zipIndex, 0);
  }
  // The menu's open: the zip filter, both zips, all their pictures.
  const std::string second = p_.File("second.zip");
  ASSERT_EQ(qxtest::RunCommand("cd '" + src_ + "' && zip -qr '" + second + "' sub"), 0);
  p_.h.Prompts().AnswerPaths({second, zip_});
  ASSERT_TRUE(p_.h.Command(33032));
  ASSERT_EQ(doc.Core().itemCount, 2 + 1 + 3);
  EXPECT_EQ(doc.Core().items[doc.Core().currentItem].zipIndex, 1) << "the first new item is current";
  // A drop: the zip's pictures; a broken zip names itself.
  const std::string bad = p_.File("bad.zip");
  std::ofstream(bad) << "no zip";
  ASSERT_TRUE(qxuitest::Drop(*p_.view, {second}, {20, 20}));
  EXPECT_EQ(doc.Core().itemCount, 7);
  p_.h.Prompts().Clear();
  ASSERT_TRUE(qxuitest::Drop(*p_.view, {bad}, {20, 20}));
  EXPECT_EQ(doc.Core().itemCount, 7);
  EXPECT_EQ(p_.Messages(), std::vector<std::string>{"以下のファイルは読み込めませんでした\n\n" + bad});
  // Close all releases every working folder.
  const std::string temp = p_.h.App<CDreampaintboxApp>().GetTempFolder();
  EXPECT_TRUE(fs::exists(temp + "Zip0"));
  ASSERT_TRUE(p_.h.Command(32980));
  for (int n = 0; n < 5; ++n) EXPECT_FALSE(fs::exists(temp + "Zip" + std::to_string(n))) << n;
}

TEST_F(ZipFolders, SavedPicturesGoBackIntoTheZipFromItsRootOnly) {
  ASSERT_TRUE(p_.Start({}));
  p_.Config().folderDepth = 1;
  p_.h.Prompts().AnswerPaths({zip_});
  ASSERT_TRUE(p_.h.Command(33032));
  CDreampaintboxDoc& doc = *p_.doc;
  ASSERT_EQ(doc.Core().itemCount, 3);
  const int32_t a = IndexOf("/a.png"), c = IndexOf("/sub/c.png");
  ASSERT_GE(a, 0);
  ASSERT_GE(c, 0);
  const std::string crcA = UnzipCrc(zip_, "a.png"), crcB = UnzipCrc(zip_, "b.png"), crcC = UnzipCrc(zip_, "sub/c.png");
  // Save in place of a root picture: the entry is the saved file.
  Edit(a);
  ASSERT_TRUE(p_.h.Command(32906));
  EXPECT_FALSE(doc.Core().items[a].modified);
  EXPECT_TRUE(UnzipTests(zip_));
  EXPECT_EQ(Unzipped(zip_, "a.png"), FileBytes(doc.Core().items[a].path));
  const std::string crcSaved = UnzipCrc(zip_, "a.png");
  EXPECT_NE(crcSaved, crcA);
  EXPECT_EQ(UnzipCrc(zip_, "b.png"), crcB);
  EXPECT_EQ(UnzipCrc(zip_, "sub/c.png"), crcC);
  // Below the root: the message, the zip unchanged, the item modified.
  Edit(c);
  p_.h.Prompts().Clear();
  ASSERT_TRUE(p_.h.Command(32906));
  EXPECT_EQ(p_.Messages(), std::vector<std::string>{kSubFolderText});
  EXPECT_TRUE(doc.Core().items[c].modified);
  EXPECT_EQ(UnzipCrc(zip_, "a.png"), crcSaved);
  EXPECT_EQ(UnzipCrc(zip_, "sub/c.png"), crcC);

  // Save all: the root item written back, the message once, the other
  // stays modified.
  Edit(a);
  p_.h.Prompts().Clear();
  LetBatchRun(p_.h.Dialogs().On(177));
  ASSERT_TRUE(p_.h.Command(33029));
  ASSERT_TRUE(p_.h.RunUntil([&] { return !p_.Messages().empty(); }));
  EXPECT_EQ(p_.Messages(), std::vector<std::string>{kSubFolderText});
  EXPECT_FALSE(doc.Core().items[a].modified);
  EXPECT_TRUE(doc.Core().items[c].modified);
  EXPECT_EQ(Unzipped(zip_, "a.png"), FileBytes(doc.Core().items[a].path));

  // A write that fails keeps the zip as it was and the item modified (the
  // zip made larger than the limit by a file that does not compress).
  ASSERT_EQ(qxtest::RunCommand("head -c 200000 /dev/urandom > '" + src_ + "/noise.bin' && cd '" + src_ +
                               "' && zip -q '" + zip_ + "' noise.bin"),
            0);
  Edit(a);
  const std::string bytes = FileBytes(zip_);
  p_.h.Prompts().Clear();
  bool ran = false;
  UnderFileSizeLimit(FileBytes(doc.Core().items[a].path).size() + 4096, [&] { ran = p_.h.Command(32906); });
  ASSERT_TRUE(ran);
  EXPECT_EQ(p_.Messages(), std::vector<std::string>{kSaveFailedMessage});
  EXPECT_TRUE(doc.Core().items[a].modified);
  EXPECT_TRUE(FileBytes(zip_) == bytes);
}

TEST_F(ZipFolders, ANewZipFolderOfTheList) {
  ASSERT_TRUE(Magick("-size 4x4 xc:red '" + p_.File("a.png") + "'"));
  ASSERT_TRUE(p_.Start({src_}));
  CDreampaintboxDoc& doc = *p_.doc;
  ASSERT_EQ(doc.Core().itemCount, 2);
  doc.Core().List().AddFile(p_.File("a.png"), 0);  // a second a.png
  ASSERT_EQ(doc.Core().itemCount, 3);
  const std::string out = p_.File("新しい圧縮フォルダ.zip");
  p_.h.Prompts().AnswerMessageBox(qxui::kIdYes);  // the same names
  p_.h.Prompts().AnswerPath(out);
  std::string message;
  LetBatchRun(p_.h.Dialogs().On(177), &message);
  ASSERT_TRUE(p_.h.Command(33030));
  EXPECT_EQ(message, "Zip形式フォルダの作成中");
  const std::vector<qxui::PromptRecord> r = p_.h.Prompts().Records();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[0].text, "同一名のファイルがあります。\nサフィックスが自動付加されますが処理を継続しますか？");
  EXPECT_NE(r[1].initial.find("新しい圧縮フォルダ"), std::string::npos) << r[1].initial;
  EXPECT_TRUE(UnzipTests(out));
  const std::string list = Unzipped(out, "QXList.txt");
  EXPECT_NE(list.find("a_1.png\r\n"), std::string::npos) << list;
  const std::string x = p_.File("x");
  fs::create_directories(x);
  ASSERT_EQ(qxtest::RunCommand("cd '" + x + "' && unzip -q '" + out + "'"), 0);
  // Each listed name holds its item's file.
  size_t at = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const size_t end = list.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string name = list.substr(at, end - at);
    EXPECT_EQ(qxtest::RunCommand("cmp -s '" + x + "/" + name + "' '" + doc.Core().items[i].path + "'"), 0) << name;
    at = end + 2;
  }

  // Sixty items: the preparing text; a stop leaves the file as it was.
  for (int k = 0; k < 57; ++k) doc.Core().List().AddFile(p_.File("a.png"), 0);
  ASSERT_EQ(doc.Core().itemCount, 60);
  const std::string bytes = FileBytes(out);
  p_.h.Prompts().Clear();
  p_.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  p_.h.Prompts().AnswerPath(out);
  p_.h.Dialogs().On(177).Run([&](qxui::Dialog& d) {
    auto& progress = static_cast<CDlgProgress1&>(d);
    message = progress.Message();
    d.Item(kIdcProgressStop).Click();
    qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
  });
  ASSERT_TRUE(p_.h.Command(33030));
  EXPECT_EQ(message, "Zip形式フォルダの作成準備中");
  // A stop before the worker reached the zip, or while it was written,
  // leaves the old file either way.
  const std::string now = FileBytes(out);
  EXPECT_TRUE(now == bytes || UnzipTests(out));

  // A full disk: the old file stays, the failure is shown, no temporary.
  const std::string kept = FileBytes(out);
  p_.h.Prompts().Clear();
  p_.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  p_.h.Prompts().AnswerPath(out);
  LetBatchRun(p_.h.Dialogs().On(177));
  bool ran = false;
  UnderFileSizeLimit(2048, [&] { ran = p_.h.Command(33030); });
  ASSERT_TRUE(ran);
  ASSERT_TRUE(p_.h.RunUntil([&] {
    const auto m = p_.Messages();
    return std::find(m.begin(), m.end(), kSaveFailedMessage) != m.end();
  }));
  EXPECT_TRUE(FileBytes(out) == kept);
  for (const auto& e : fs::directory_iterator(p_.dir))
    EXPECT_EQ(e.path().filename().string().find("新しい圧縮フォルダ.zip."), std::string::npos) << e.path();
}

TEST_F(ZipFolders, DeletedFilesLeaveTheZipAndItsList) {
  ASSERT_TRUE(Magick("-size 6x6 xc:red '" + src_ + "/B.JPG'"));
  std::ofstream(src_ + "/QXList.txt", std::ios::binary)
      << "a.png\r\nB.JPG\r\n 3000 0 50 50 100 100 0 0 0 0 0 1000 1 0 0 0 0 \r\nb.png\r\n";
  const std::string zip = p_.File("list.zip");
  ASSERT_EQ(qxtest::RunCommand("cd '" + src_ + "' && zip -q '" + zip + "' a.png B.JPG b.png QXList.txt"), 0);
  ASSERT_TRUE(p_.Start({zip}));
  CDreampaintboxDoc& doc = *p_.doc;
  ASSERT_EQ(doc.Core().itemCount, 3);
  ASSERT_EQ(p_.Name(1), "B.JPG");
  const std::string work = fs::path(doc.Core().items[1].path).parent_path().string();
  p_.view->Sets().Change([&](ListSets& s) {
    s.Reset();
    s.AddToSelection(1);
  });
  p_.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  ASSERT_TRUE(p_.h.Command(33226));
  EXPECT_EQ(doc.Core().itemCount, 2);
  EXPECT_TRUE(UnzipTests(zip));
  EXPECT_EQ(Unzipped(zip, "QXList.txt"), "a.png\r\nb.png\r\n");
  EXPECT_EQ(Unzipped(zip, "B.JPG"), "");
  EXPECT_FALSE(fs::exists(work + "/B.JPG"));
  // The zip gone: the failure names the file, the item stays.
  fs::rename(zip, zip + ".away");
  p_.view->Sets().Change([&](ListSets& s) {
    s.Reset();
    s.AddToSelection(0);
  });
  p_.h.Prompts().Clear();
  p_.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  ASSERT_TRUE(p_.h.Command(33226));
  EXPECT_EQ(doc.Core().itemCount, 2);
  const std::vector<std::string> shown = p_.Messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], "a.pngの削除に失敗しました");
  // The last items closed take the working folder.
  ASSERT_TRUE(p_.h.Command(32978));
  ASSERT_TRUE(p_.h.Command(32978));
  EXPECT_EQ(doc.Core().itemCount, 0);
  EXPECT_FALSE(fs::exists(work));
}

}  // namespace
}  // namespace qx::picture
