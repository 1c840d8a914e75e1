// The batch-save dialogs driven by control id: folder names, the number of
// copies, and the temporary files moved to numbered names.
#include "picture/ui/save_dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "picture/core/util/save_names.h"
#include "picture/core/util/utility.h"
#include "tests/picture/ui/picture_program.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

// The digits are a least width: 7 with 3 digits becomes 007, while 1234 keeps all four. An empty
// base name leaves the number alone, and a folder's closing slash is not doubled. A dot in a
// folder name, as in /a/b.c/noext, is not taken for the start of an extension.
TEST(PictureSaveNames, NumberedAndUnnumberedNames) {
  EXPECT_EQ(NumberedFileName("/tmp/out", "pic", 7, 3, "png"), "/tmp/out/pic007.png");
  EXPECT_EQ(NumberedFileName("/tmp/out/", "pic", 1234, 3, "png"), "/tmp/out/pic1234.png");
  EXPECT_EQ(NumberedFileName("/tmp/out", "", 0, 10, "bmp"), "/tmp/out/0000000000.bmp");
  EXPECT_EQ(UnnumberedFileName("/tmp/out", "/a/b/photo.jpeg", "png"), "/tmp/out/photo.png");
  EXPECT_EQ(UnnumberedFileName("/tmp/out", "/a/b.c/noext", "png"), "/tmp/out/noext.png");
  EXPECT_EQ(JoinFolder("/tmp/x/", "new"), "/tmp/x/new");
  EXPECT_EQ(JoinFolder("/tmp/x", "new"), "/tmp/x/new");
}

// Start must have succeeded before AddTemporary, which works through the document pointer that
// Start sets. The folder's pictures are items 0 to 4, so the temporary ones are 5 and 6.
struct TempProgram : Program {
  // Two temporary items at the end of the list (six and seven).
  bool AddTemporary() {
    for (int i = 0; i < 2; ++i) {
      const std::string path = h.HomeFile("t" + std::to_string(i) + ".bmp");
      WriteBmp(path, 8, 8, static_cast<uint8_t>(10 * i));
      doc->Core().List().AppendTempFile(path);
    }
    return doc->Core().itemCount == 7 && doc->Core().items[5].temporary && doc->Core().items[6].temporary;
  }
};

TEST(PictureSaveDialogs, TemporaryFilesToNumberedNames) {
  TempProgram p;
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.AddTemporary());
  const std::string out = p.h.HomeFile("out");
  fs::create_directories(out);
  {
    CDlgTempToNormal d(&p.doc->Core());
    p.h.Dialogs()
        .On(187)
        .Set(kIdcBaseName, "pic")
        .Set(kIdcDigits, "3")
        .Set(kIdcStart, "7")
        .Set(kIdcFolder, out)
        .Screenshot(p.h.Artifact("dialog_187_temp_to_normal.png"))
        .Ok();
    // The queued script runs inside DoModal, so it has to be complete before this call.
    EXPECT_EQ(d.DoModal(), qxui::kIdOk);
  }
  // Numbers are given to the temporary items alone, in list order from 7, and the extension comes
  // from the file moved.
  EXPECT_EQ(p.doc->Core().items[5].path, out + "/pic007.bmp");
  EXPECT_EQ(p.doc->Core().items[6].path, out + "/pic008.bmp");
  EXPECT_EQ(p.doc->Core().items[5].temporary, 0);
  EXPECT_TRUE(fs::exists(out + "/pic007.bmp"));
  EXPECT_TRUE(fs::exists(out + "/pic008.bmp"));
  // The file is moved, not copied: its old place is empty.
  EXPECT_FALSE(fs::exists(p.h.HomeFile("t0.bmp")));
  EXPECT_TRUE(p.h.Prompts().Records().empty());
  // With no temporary item left, closing needs no answer queued.
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureSaveDialogs, ExistingTargetsAndFailedMoves) {
  TempProgram p;
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.AddTemporary());
  const std::string out = p.h.HomeFile("out");
  fs::create_directories(out);
  // Five digits are what the dialog uses when none are set. Counting from 0, this is the target of
  // the second item, not of the first.
  std::ofstream(out + "/pic00001.bmp") << "old";
  // An existing target is reported and the dialog stays.
  {
    CDlgTempToNormal d(&p.doc->Core());
    // Ok leaves the dialog open after the report, so the script needs a Cancel to end it; the
    // result kIdCancel proves that Ok did not close it.
    p.h.Dialogs().On(187).Set(kIdcBaseName, "pic").Set(kIdcFolder, out).Set(kIdcStart, "0").Ok().Cancel();
    EXPECT_EQ(d.DoModal(), qxui::kIdCancel);
  }
  ASSERT_EQ(p.h.Prompts().Records().size(), 1u);
  EXPECT_EQ(p.h.Prompts().Records()[0].text,
            out + "/pic00001.bmpが存在しています。\nファイル名かフォルダを変更して下さい。");
  // The clash is with the second name, yet the first item has not moved either: the names are
  // checked before any file is touched.
  EXPECT_EQ(p.doc->Core().items[5].temporary, 1);

  // Without the check the first moves; the second target cannot be
  // replaced (a folder stands there): reported, nothing of it lost, the
  // item stays temporary where it was.
  fs::remove(out + "/pic00001.bmp");
  // A folder with something in it cannot be replaced by a file, so the move fails even with the
  // overwrite check lifted.
  fs::create_directories(out + "/pic00001.bmp/inside");
  const std::string second = p.doc->Core().items[6].path;
  {
    CDlgTempToNormal d(&p.doc->Core());
    p.h.Dialogs().On(187).Set(kIdcBaseName, "pic").Set(kIdcFolder, out).Check(kIdcNoOverwriteCheck).Ok().Cancel();
    EXPECT_EQ(d.DoModal(), qxui::kIdCancel);
  }
  // The records add up over the whole program run, so the new message is the second, at index 1.
  ASSERT_EQ(p.h.Prompts().Records().size(), 2u);
  EXPECT_EQ(p.h.Prompts().Records()[1].text,
            out + "/pic00001.bmpへ書き込めません。\nファイル名とフォルダを確認して下さい。");
  // The move that succeeded stands, although the dialog is then cancelled.
  EXPECT_EQ(p.doc->Core().items[5].path, out + "/pic00000.bmp");
  EXPECT_EQ(p.doc->Core().items[5].temporary, 0);
  EXPECT_EQ(p.doc->Core().items[6].path, second);
  EXPECT_EQ(p.doc->Core().items[6].temporary, 1);
  EXPECT_TRUE(fs::exists(second));
  EXPECT_TRUE(fs::is_directory(out + "/pic00001.bmp/inside"));
  // Item 6 is still temporary, so closing asks and the answer must be ready.
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);  // close with a temporary file left
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureSaveDialogs, NewFolderAndFolderName) {
  TempProgram p;
  ASSERT_TRUE(p.Start());
  // The closing slash is deliberate: the joined name must come out as parent + "new", without a
  // second slash.
  const std::string parent = p.h.HomeFile("x") + "/";
  fs::create_directories(parent);
  std::string shown;
  p.h.Prompts().AnswerPath(parent);
  // The click opens dialog 221 from within this one, and the next step runs after that has closed,
  // so the field already holds the new folder.
  p.h.Dialogs().On(187).Click(kIdcNewFolder).Run([&](qxui::Dialog& d) { shown = d.Item(kIdcFolder).Text(); }).Cancel();
  // The name dialog refuses an empty name and stays.
  p.h.Dialogs().On(221).Ok().Set(kIdcBaseName, "new").Screenshot(p.h.Artifact("dialog_221_folder_name.png")).Ok();
  CDlgTempToNormal d(&p.doc->Core());
  EXPECT_EQ(d.DoModal(), qxui::kIdCancel);
  EXPECT_EQ(shown, parent + "new");
  EXPECT_TRUE(fs::is_directory(parent + "new"));
  bool refused = false;
  // All records are searched, because the folder prompt may be among them and the place of the
  // refusal is not fixed.
  for (const qxui::PromptRecord& r : p.h.Prompts().Records()) refused = refused || r.text == kEnterFolderNameText;
  EXPECT_TRUE(refused);

  // The count of copies: 0 is out of range; 12 is taken.
  CDlgNumInput n;
  p.h.Dialogs()
      .On(218)
      .Set(kIdcCount, "0")
      .Ok()
      .Set(kIdcCount, "12")
      .Screenshot(p.h.Artifact("dialog_218_copies.png"))
      .Ok();
  // The first Ok, with 0, leaves the dialog open; only the second, with 12, ends it.
  EXPECT_EQ(n.DoModal(), qxui::kIdOk);
  EXPECT_EQ(n.count, 12);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureSaveDialogs, MultiSaveChecksNamesAndReadOnlyFiles) {
  Program p;
  ASSERT_TRUE(p.Start());
  const std::string out = p.h.HomeFile("out");
  fs::create_directories(out);
  // Selected in the order 3, 1, while the names below are given to 1 first: numbering follows the
  // list, not the order of selection.
  p.view->Sets().AddToSelection(3);
  p.view->Sets().AddToSelection(1);
  // The numbering fields follow their check; the names of the selected
  // files in list order.
  bool enabledAtStart = true;
  std::vector<std::string> names;
  p.h.Dialogs()
      .On(202)
      .Run([&](qxui::Dialog& d) { enabledAtStart = d.Item(kIdcBaseName).IsEnabled(); })
      .Set(kIdcFolder, out)
      .Select(kIdcFormat, 5)
      .Check(kIdcNumbered)
      .Set(kIdcBaseName, "s")
      .Set(kIdcDigits, "2")
      .Set(kIdcStart, "4")
      .Screenshot(p.h.Artifact("dialog_202_multi_save.png"))
      .Run([&](qxui::Dialog& d) {
        auto& m = static_cast<CDlgMultiSave&>(d);
        EXPECT_TRUE(m.Item(kIdcBaseName).IsEnabled());
        // Brings the typed values from the controls into the members that TargetName works from;
        // without it the names would not follow the fields.
        m.UpdateData(true);
        // The second argument is the place among the selected files, added to the start: 4 + 0 and
        // 4 + 1, each in two digits.
        names = {m.TargetName(1, 0), m.TargetName(3, 1)};
      })
      .Ok()
      .Check(kIdcNoOverwriteCheck)
      .Ok();
  // Written after the script is laid down but before DoModal runs it, so the first Ok meets an
  // existing s05.png. The second Ok passes because the script has changed the overwrite check in
  // between.
  std::ofstream(out + "/s05.png") << "there";
  CDlgMultiSave d(&p.doc->Core());
  EXPECT_EQ(d.DoModal(), qxui::kIdOk);
  EXPECT_FALSE(enabledAtStart);
  EXPECT_EQ(names, (std::vector<std::string>{out + "/s04.png", out + "/s05.png"}));
  ASSERT_EQ(p.h.Prompts().Records().size(), 1u);
  EXPECT_EQ(p.h.Prompts().Records()[0].text,
            out + "/s05.pngが存在しています。\nファイル名かフォルダを変更して下さい。");
  EXPECT_EQ(d.formatIndex, 5);
  EXPECT_EQ(d.numbered, 1);

  // A selected file that failed to load: asked once; Cancel keeps the
  // dialog, OK closes it. Unnumbered names keep the files' own.
  p.doc->Core().items[3].loadError = 1;
  // One answer for each Ok in the script below: the first keeps the dialog open, the second lets
  // it close.
  p.h.Prompts().AnswerMessageBox(qxui::kIdCancel);
  p.h.Prompts().AnswerMessageBox(qxui::kIdOk);
  p.h.Dialogs()
      .On(202)
      .Set(kIdcFolder, out)
      .Ok()
      .Run([&](qxui::Dialog& dlg) {
        auto& m = static_cast<CDlgMultiSave&>(dlg);
        names = {m.TargetName(1, 0)};
      })
      .Ok();
  CDlgMultiSave again(&p.doc->Core());
  EXPECT_EQ(again.DoModal(), qxui::kIdOk);
  // One record is left from the first dialog, and each of the two Oks adds a question.
  EXPECT_EQ(p.h.Prompts().Records().size(), 3u);
  EXPECT_EQ(p.h.Prompts().Records()[1].text, kReadOnlySelectedText);
  // With no format chosen, the target keeps the file's own extension, in lower case.
  EXPECT_EQ(names[0],
            UnnumberedFileName(out, p.doc->Core().items[1].path, GetExtensionLower(p.doc->Core().items[1].path)));
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
