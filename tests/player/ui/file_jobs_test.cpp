// The library's file jobs in the whole program: files dropped on the list
// and moved in as chosen, a file dragged onto a folder entry, the open
// movie added to the library in each of the three ways, the sound output
// device's dialog and the prompt dialogs themselves (the jobs' threads are
// in file_job_thread_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "player/ui/library/list_window.h"
#include "player/ui/library/prompt_dialogs.h"
#include "tests/player/ui/player_fixture.h"
#include "tests/ui/support/inject.h"

namespace playertest {
namespace {

namespace fs = std::filesystem;

// Two routes into a folder are covered in turn: a drop from outside, where the selection dialog
// decides what happens to the files, and a drag inside the list, which needs no answer from a
// dialog. The second half uses a file the first half brought in.
TEST(PlayerFileJobs, DroppedFilesMoveInAndADraggedFileMovesIntoAFolder) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("file_jobs_drop");
  const std::string library = scratch.File("ライブラリ"), source = scratch.File("持ち込み");
  ASSERT_TRUE(MakeColourClips(source, {{"一.mp4", "red"}, {"二.mp4", "lime"}, {"三.mp4", "blue"}}));
  fs::create_directories(library + "/フォルダ");
  // Read before the drop, because the source folder is empty afterwards; the same bytes are
  // compared once the file has been moved twice.
  const std::string bytes = ReadFileBytes(source + "/二.mp4");
  Player p("player/library");
  ASSERT_TRUE(StartOnLibrary(p, library));
  CWndList& list = p.View().List();
  // The answer is scripted before the drop that opens the dialog. Item 1 is the move, which the
  // emptied source folder confirms below.
  p.h.Dialogs().On(kIddSelect).Select(kIdcSelectList, 1).Screenshot(p.h.Artifact("dialog-361.png")).Ok();
  ASSERT_TRUE(qxuitest::Drop(list, {source + "/一.mp4", source + "/二.mp4", source + "/三.mp4"}, QPoint(50, 80)));
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(p.h.Dialogs().Count(kIddSelect), 1u);
  EXPECT_EQ(CDlgSelect::Choice(), 1);
  EXPECT_TRUE(LibraryFiles(source).empty());
  // The expected names stand in UTF-8 byte order, which puts 三 (E4 B8 89) before 二 (E4 BA 8C).
  EXPECT_EQ(LibraryFiles(library), (std::vector<std::string>{"フォルダ", "一.mp4", "三.mp4", "二.mp4"}));
  // The files can be on disk before the list shows them, so the entries are looked up only once
  // the model holds all four: the folder and three clips.
  ASSERT_TRUE(p.h.RunUntil([&] {
    qx::MutexLock lock(list.listMutex);
    return list.model->Count() == 4;
  }));

  // A file dragged onto the folder entry moves into it.
  const int32_t folder = EntryIndex(list, "フォルダ"), file = EntryIndex(list, "二.mp4");
  ASSERT_GE(folder, 0);
  ASSERT_GE(file, 0);
  const QPoint from = EntryCentre(list, file), to = EntryCentre(list, folder);
  qxuitest::MouseMove(list, from);
  qxuitest::MousePress(list, from);
  // The pointer moves with the button still down, first a short way and then to the folder, so
  // that the list sees a drag and not a click.
  qxuitest::MouseMove(list, from + QPoint(10, 0));
  qxuitest::MouseMove(list, to);
  qxuitest::MouseRelease(list, to);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(ReadFileBytes(library + "/フォルダ/二.mp4"), bytes);
  EXPECT_FALSE(fs::exists(library + "/二.mp4"));
  EXPECT_EQ(p.App().commandsEnabled.load(), 1);
  EXPECT_EQ(p.h.Close(), 0);
  // The choice is static and outlives the player, so it is put back for whichever test runs next
  // in this process.
  CDlgSelect::ResetChoice();
}

// "ライブラリに追加" of a movie from outside the library, in each way.
TEST(PlayerFileJobs, AddingTheOpenMovieCopiesMovesOrLinksIt) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("file_jobs_add");
  const std::string library = scratch.File("lib"), source = scratch.File("外");
  fs::create_directories(library);
  ASSERT_TRUE(MakeColourClips(source, {{"c.mp4", "red"}, {"m.mp4", "lime"}, {"l.mp4", "blue"}}));
  Player p("player/library");
  WriteConf(p.h, LibrarySettings(library, 0));
  ASSERT_TRUE(p.Start());
  // The choice is the item picked in the dialog: 0 copies, 1 moves and 2 writes a link file, each
  // checked in its own branch of the switch.
  struct Case {
    const char* name;
    int choice;
  } cases[] = {{"c.mp4", 0}, {"m.mp4", 1}, {"l.mp4", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes are taken before the command, since a move leaves nothing at this path to compare
    // with.
    const std::string path = source + "/" + c.name, bytes = ReadFileBytes(path);
    auto item = std::make_unique<CLibItem>();
    item->SetPath(path);
    p.App().worker.Post(kCmdClose);
    p.App().worker.PostItem(kCmdOpen, std::move(item));
    ASSERT_TRUE(p.Settle());
    // From the second round on, the library view is still up from the previous add, so the play
    // view must be back before the command's state is read.
    ASSERT_TRUE(p.h.RunUntil([&] { return !p.View().libraryViewShown.load(); }));
    ASSERT_TRUE(p.h.State(kCmdAddToLibrary).enabled);
    p.h.Dialogs().On(kIddSelect).Select(kIdcSelectList, c.choice).Ok();
    ASSERT_TRUE(p.h.Command(kCmdAddToLibrary));
    ASSERT_TRUE(p.Settle());
    EXPECT_TRUE(p.View().libraryViewShown.load());
    switch (c.choice) {
      case 0:
        EXPECT_EQ(ReadFileBytes(library + "/c.mp4"), bytes);
        EXPECT_TRUE(fs::exists(path));
        break;
      case 1:
        EXPECT_EQ(ReadFileBytes(library + "/m.mp4"), bytes);
        EXPECT_FALSE(fs::exists(path));
        break;
      default: {
        std::string target;
        ASSERT_EQ(ReadLinkFile(library + "/l.mp4.qxlnk", &target), 1);
        EXPECT_EQ(target, path);
        // The text follows four leading bytes and is 19 characters long.
        EXPECT_EQ(ReadFileBytes(library + "/l.mp4.qxlnk").substr(4, 19), "QXV Link File Ver 1");
      }
    }
  }
  // One entry for each round: the linked movie appears only as its link file, with no copy of
  // l.mp4 beside it.
  EXPECT_EQ(LibraryFiles(library), (std::vector<std::string>{"c.mp4", "l.mp4.qxlnk", "m.mp4"}));
  // A movie of the library itself is not offered.
  auto inside = std::make_unique<CLibItem>();
  inside->SetPath(library + "/c.mp4");
  p.App().worker.PostItem(kCmdOpen, std::move(inside));
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(p.h.RunUntil([&] { return !p.View().libraryViewShown.load(); }));
  EXPECT_FALSE(p.h.State(kCmdAddToLibrary).enabled);
  EXPECT_EQ(p.h.Close(), 0);
  CDlgSelect::ResetChoice();
}

// 32905 over a fake output list: the stored index first, then the name,
// else the default device; OK stores index and name.
TEST(PlayerFileJobs, PlaybackDeviceDialogFindsTheStoredDevice) {
  Player p("player/library");
  ASSERT_TRUE(p.Start());
  CQXVPlayerWApp& app = p.App();
  // A fixed list replaces the machine's own devices, so the indices below hold wherever the test
  // runs.
  app.sound.outputDevices = [] { return std::vector<std::string>{"default", "スピーカー", "HDMI", "USB"}; };
  // Stored numbers leave out the default entry, so they are one less than the dialog's item: item
  // 3 is stored as 2, and item 0 as -1 with an empty name. A stored number counts only if its name
  // agrees: in the second row 0 is スピーカー but the name is USB, so item 3 is shown; in the third row
  // 2 exists, but "gone" matches nothing, so item 0 is shown.
  struct Case {
    int32_t number;
    const char* name;
    int32_t shown;  // the item selected at the start
    int pick;
    int32_t storedNumber;
    const char* storedName;
  } cases[] = {
      {1, "HDMI", 2, 3, 2, "USB"},        // by index
      {0, "USB", 3, 1, 0, "スピーカー"},  // moved: found by its name
      {2, "gone", 0, 2, 1, "HDMI"},       // missing: the default
      {-1, "", 0, 0, -1, ""},             // the default stays the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.sound.playbackDevice = c.number;
    app.sound.playbackDeviceName = c.name;
    int32_t shown = -1, count = 0;
    std::string first;
    // The selection is read before the scripted pick changes it, so it shows what the dialog
    // itself chose on opening.
    p.h.Dialogs()
        .On(kIddSoundSel)
        .Run([&](qxui::Dialog& d) {
          shown = d.Item(kIdcSoundSelList).CurSel();
          count = d.Item(kIdcSoundSelList).Count();
          first = d.Item(kIdcSoundSelList).ItemText(0);
        })
        .Screenshot(p.h.Artifact("dialog-345.png"))
        .Select(kIdcSoundSelList, c.pick)
        .Ok();
    ASSERT_TRUE(p.h.Command(kCmdPlaybackDevice));
    EXPECT_EQ(shown, c.shown);
    // Four devices give four items: the list's own "default" is shown under the program's label
    // instead of getting an extra line.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(first, kDefaultPlaybackDevice);
    EXPECT_EQ(app.sound.playbackDevice, c.storedNumber);
    EXPECT_EQ(app.sound.playbackDeviceName, c.storedName);
  }
  // Cancel keeps what was stored.
  p.h.Dialogs().On(kIddSoundSel).Select(kIdcSoundSelList, 2).Cancel();
  ASSERT_TRUE(p.h.Command(kCmdPlaybackDevice));
  // The last row left -1 stored; had the cancelled pick of item 2 been taken, this would be 1.
  EXPECT_EQ(app.sound.playbackDevice, -1);
  EXPECT_EQ(p.h.Close(), 0);
}

// The prompt dialogs' fields and end codes; Esc on the four-answer question
// answers "いいえ".
TEST(PlayerFileJobs, PromptDialogsEndCodesAndFields) {
  Player p("player/library");
  ASSERT_TRUE(p.Start());
  qxui::DialogScript& script = p.h.Dialogs();
  {
    CDlgAdrInput d;
    d.caption = "フォルダの作成";
    d.label = "フォルダ名";
    std::string caption, label;
    // The script is queued first because DoModal returns only when the dialog has ended; the
    // caption and label are copied out while it is open.
    script.On(kIddAdrInput)
        .Run([&](qxui::Dialog& dialog) {
          caption = dialog.Text();
          label = dialog.Item(kIdcAdrLabel).Text();
        })
        .Set(kIdcAdrEdit, "新しいフォルダ")
        .Screenshot(p.h.Artifact("dialog-315.png"))
        .Ok();
    EXPECT_EQ(d.DoModal(), qxui::kIdOk);
    EXPECT_EQ(caption, "フォルダの作成");
    EXPECT_EQ(label, "フォルダ名");
    EXPECT_EQ(d.input, "新しいフォルダ");
  }
  {
    CDlgButton2 d;
    d.message = "「a.txt」はサポート形式ファイルではないため処理されません";
    script.On(kIddButton2).Check(kIdcButton2Check).Screenshot(p.h.Artifact("dialog-342.png")).Ok();
    EXPECT_EQ(d.DoModal(), qxui::kIdOk);
    EXPECT_EQ(d.check, 1);
  }
  // The result is what DoModal returns, not the button's id. Esc shares 1 with the plain No, so
  // dismissing the question never overwrites.
  struct Four {
    int button;  // 0: Esc
    int result;
  } fours[] = {{kIdcButton4Yes, 0}, {kIdcButton4No, 1}, {kIdcButton4YesAll, 2}, {kIdcButton4NoAll, 3}, {0, 1}};
  for (const Four& f : fours) {
    CDlgButton4 d;
    d.message = "「a.mp4」を上書きしますか？";
    // The reference lets the screenshot and the closing action be added conditionally to the same
    // scripted dialog.
    qxui::DialogActions& a = script.On(kIddButton4);
    if (f.button == kIdcButton4Yes) a.Screenshot(p.h.Artifact("dialog-341.png"));
    if (f.button)
      a.Click(f.button);
    else
      a.Run([](qxui::Dialog& dialog) { qxuitest::KeyClick(dialog, Qt::Key_Escape); });
    EXPECT_EQ(d.DoModal(), f.result) << f.button;
  }
  // 361 opens on the last confirmed choice; cancelling keeps it.
  CDlgSelect::ResetChoice();
  // Collects the item selected at each opening. After the reset the first opens on 0 and confirms
  // 2; the second opens on 2 and cancels its pick of 1; the third therefore opens on 2 again and
  // confirms it unchanged.
  std::vector<int> opened;
  auto seen = [&](qxui::Dialog& dialog) { opened.push_back(dialog.Item(kIdcSelectList).CurSel()); };
  script.On(kIddSelect).Run(seen).Select(kIdcSelectList, 2).Ok();
  script.On(kIddSelect).Run(seen).Select(kIdcSelectList, 1).Cancel();
  script.On(kIddSelect).Run(seen).Ok();
  for (int i = 0; i < 3; ++i) {
    // A new object each time shows that the choice is remembered outside the dialog instance.
    CDlgSelect d;
    d.DoModal();
  }
  EXPECT_EQ(opened, (std::vector<int>{0, 2, 2}));
  EXPECT_EQ(CDlgSelect::Choice(), 2);
  CDlgSelect::ResetChoice();
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace playertest
