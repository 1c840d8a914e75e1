// The library list's context menus and commands in the whole program, on a
// library of its own: the popups of each place, rename and new folder (with
// names that would leave the folder), delete, sort, cut, copy and paste,
// output, adding files, thumbnails from a picture and from the stop
// position, link files, the desktop's URLs and the file information dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/ui/file_info_dlg.h"
#include "engine/media/qxv/movie_file.h"
#include "player/ui/library/list_window.h"
#include "player/ui/library/prompt_dialogs.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/player/ui/player_fixture.h"
#include "tests/ui/support/inject.h"
#include "ui/prompt.h"

namespace playertest {
namespace {

namespace fs = std::filesystem;

// Runs a list command on the entry of that name (none: the background).
void RunOn(CWndList& list, const std::string& name, int id) {
  list.Mouse().hover = name.empty() ? kListHitNothing : EntryIndex(list, name);
  ASSERT_TRUE(name.empty() || list.Mouse().hover.load() >= 0) << name;
  list.HandleCommand(id);
}

std::vector<int> MenuIds(const qxui::MenuItem& popup) {
  std::vector<int> ids;
  for (const qxui::MenuItem& m : popup.items) ids.push_back(m.id);
  return ids;
}

std::vector<std::string> MessagesOf(const qxui::PromptScript& prompts) {
  std::vector<std::string> out;
  for (const qxui::PromptRecord& r : prompts.Records())
    if (r.kind == qxui::PromptKind::MessageBox) out.push_back(r.text);
  return out;
}

// Opens a file of the library and goes back to the library view, so that
// the file is the now-playing entry.
bool OpenThenShowLibrary(Player& p, const std::string& path) {
  auto item = std::make_unique<CLibItem>();
  item->SetPath(path);
  p.App().worker.PostItem(kCmdOpen, std::move(item));
  if (!p.Settle()) return false;
  p.App().worker.Post(kCmdLibraryView);
  return p.Settle() && p.h.RunUntil([&] { return p.View().libraryViewShown.load() != 0; });
}

TEST(ListCommands, PopupsOfEachPlace) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("list_menus");
  const std::string library = scratch.File("ライブラリ");
  ASSERT_TRUE(MakeColourClips(library, {{"a.mp4", "red"}, {"b.mp4", "lime"}}));
  fs::create_directories(library + "/フォルダ");
  ASSERT_TRUE(WriteCutShortQxv(library + "/cut.qxv"));
  ASSERT_EQ(WriteLinkFile(library + "/b.mp4", library + "/b.mp4.qxlnk"), 1);
  Player p("player/library");
  ASSERT_TRUE(StartOnLibrary(p, library));
  CWndList& list = p.View().List();
  ASSERT_TRUE(OpenThenShowLibrary(p, library + "/a.mp4"));
  ASSERT_GE(EntryIndex(list, "b.mp4.qxlnk"), 0);
  struct Case {
    const char* entry;
    int32_t popup;
    std::vector<int> ids;
    const char* shot;
  } cases[] = {
      {"",
       1,
       {32836, 0, 32837, 0, 32838, 0, 32932, 0, 32839, 0, 32922, 0, 32840, 0, 32841, 0, 32842, 0, 32843},
       "list-popup-1"},
      {"a.mp4", 2, {32844, 0, 32845, 0, 32847, 0, 32849}, "list-popup-2"},
      {"cut.qxv",
       3,
       {32879, 0, 32866, 32867, 0, 32868, 32869, 0, 32870, 0, 32871, 0, 32920, 0, 32859, 0, 32883, 0, 32886, 0, 32849},
       "list-popup-3"},
      {"b.mp4.qxlnk",
       3,
       {32879, 0, 32866, 32867, 0, 32868, 32869, 0, 32870, 0, 32871, 0, 32920, 0, 32859, 0, 32886, 0, 32849},
       nullptr},
      {"フォルダ", 4, {32872, 0, 32866, 32867, 0, 32868, 32869, 0, 32870, 0, 32871}, "list-popup-4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    list.Mouse().hover = *c.entry ? EntryIndex(list, c.entry) : kListHitNothing;
    std::unique_ptr<qxui::MenuItem> popup = list.ContextMenu();
    ASSERT_TRUE(popup);
    EXPECT_EQ(list.ContextMenuPopup(), c.popup);
    EXPECT_EQ(MenuIds(*popup), c.ids);
    if (c.shot) {
      EXPECT_FALSE(p.h.SaveMenuScreenshot(*popup, c.shot, &list).empty());
    }
  }
  // The conversions are offered where the trimming keeps them.
  list.Mouse().hover = EntryIndex(list, "cut.qxv");
  std::unique_ptr<qxui::MenuItem> popup3 = list.ContextMenu();
  EXPECT_TRUE(popup3->Find(kCmdListRepair)->enabled);
  EXPECT_TRUE(popup3->Find(kCmdListConvert)->enabled);
  EXPECT_TRUE(popup3->Find(kCmdListRenameFile)->enabled);
  // The right button opens the menu of the hovered place; nothing opens
  // while busy.
  p.h.Prompts().AnswerMenu(kCmdListToolTips);
  const int32_t tips = p.App().Settings().ListToolTips;
  list.Mouse().hover = kListHitNothing;
  qxuitest::MouseClick(list, QPoint(5, list.ClientSize().cy - 5), Qt::RightButton);
  EXPECT_EQ(p.App().Settings().ListToolTips, tips ? 0 : 1);
  list.Overlay().busy = 1;
  EXPECT_FALSE(list.ContextMenu());
  list.Overlay().busy = 0;
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(ListCommands, RenameNewFolderAndDeleteKeepToTheShownFolder) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("list_rename");
  const std::string library = scratch.File("lib");
  ASSERT_TRUE(MakeColourClips(
      library, {{"a.mp4", "red"}, {"b.mp4", "lime"}, {"c.mp4", "blue"}, {"d.mp4", "white"}, {"e.mp4", "gray"}}));
  fs::create_directories(library + "/中身/奥");
  std::ofstream(library + "/中身/奥/x.mp4") << "x";
  Player p("player/library");
  ASSERT_TRUE(StartOnLibrary(p, library));
  CWndList& list = p.View().List();
  qxui::DialogScript& dialogs = p.h.Dialogs();
  qxui::PromptScript& prompts = p.h.Prompts();
  const std::vector<std::string> outside = LibraryFiles(scratch.path());

  // A taken name and names that would leave the folder are refused; the
  // folder above is unchanged.
  const std::string refused[] = {"b.mp4", "../x.mp4", "a/b.mp4", std::string("x\0y.mp4", 7), "..", "sub\\x.mp4"};
  for (const std::string& name : refused) {
    std::string offered;
    dialogs.On(kIddAdrInput)
        .Run([&](qxui::Dialog& d) { offered = d.Item(kIdcAdrEdit).Text(); })
        .Set(kIdcAdrEdit, name)
        .Ok();
    RunOn(list, "a.mp4", kCmdListRenameFile);
    EXPECT_EQ(offered, "a.mp4");
    ASSERT_FALSE(MessagesOf(prompts).empty());
    EXPECT_EQ(MessagesOf(prompts).back(), kRenameFailedMessage);
  }
  EXPECT_EQ(MessagesOf(prompts).size(), std::size(refused));
  EXPECT_EQ(LibraryFiles(scratch.path()), outside);
  EXPECT_TRUE(fs::exists(library + "/a.mp4"));
  // A plain new name renames, and the entry shows it.
  dialogs.On(kIddAdrInput).Set(kIdcAdrEdit, "名前.mp4").Screenshot(p.h.Artifact("list-rename.png")).Ok();
  RunOn(list, "a.mp4", kCmdListRenameFile);
  EXPECT_TRUE(fs::exists(library + "/名前.mp4"));
  EXPECT_GE(EntryIndex(list, "名前.mp4"), 0);

  // New folder: a plain name is made; others make nothing.
  for (const std::string name : {"新規", "../外", "a/b", ""}) {
    dialogs.On(kIddAdrInput).Set(kIdcAdrEdit, name).Ok();
    RunOn(list, "", kCmdListNewFolder);
  }
  EXPECT_TRUE(fs::is_directory(library + "/新規"));
  EXPECT_FALSE(fs::exists(library + "/a"));
  EXPECT_EQ(LibraryFiles(scratch.path()), outside);
  EXPECT_GE(EntryIndex(list, "新規"), 0);

  // Delete: a file and a folder with what it holds, each after its question.
  prompts.Clear();
  prompts.AnswerMessageBox(qxui::kIdYes);
  prompts.AnswerMessageBox(qxui::kIdYes);
  RunOn(list, "b.mp4", kCmdListDelete);
  RunOn(list, "中身", kCmdListDelete);
  EXPECT_EQ(MessagesOf(prompts),
            (std::vector<std::string>{"「b.mp4」を完全に削除します", "「中身」フォルダを完全に削除します"}));
  EXPECT_FALSE(fs::exists(library + "/b.mp4"));
  EXPECT_FALSE(fs::exists(library + "/中身"));
  EXPECT_LT(EntryIndex(list, "b.mp4"), 0);
  // "No" keeps it.
  RunOn(list, "c.mp4", kCmdListDelete);
  EXPECT_TRUE(fs::exists(library + "/c.mp4"));
  // A selection: one question for all, the selection emptied.
  prompts.Clear();
  prompts.AnswerMessageBox(qxui::kIdYes);
  list.Selection().ToggleSelection(EntryIndex(list, "c.mp4"));
  list.Selection().ToggleSelection(EntryIndex(list, "新規"));
  RunOn(list, "d.mp4", kCmdListDelete);
  EXPECT_EQ(MessagesOf(prompts), (std::vector<std::string>{"選択された2個の対象を完全に削除します"}));
  EXPECT_FALSE(fs::exists(library + "/c.mp4"));
  EXPECT_FALSE(fs::exists(library + "/新規"));
  EXPECT_TRUE(fs::exists(library + "/d.mp4"));
  EXPECT_TRUE(list.Selection().indices.empty());
  // The file that plays is refused.
  ASSERT_TRUE(OpenThenShowLibrary(p, library + "/e.mp4"));
  prompts.Clear();
  prompts.AnswerMessageBox(qxui::kIdYes);
  RunOn(list, "e.mp4", kCmdListDelete);
  EXPECT_EQ(MessagesOf(prompts).back(), kDeleteOpenFileMessage);
  EXPECT_TRUE(fs::exists(library + "/e.mp4"));
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(ListCommands, SortClipboardOutputAddAndLinks) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("list_sort");
  const std::string library = scratch.File("lib"), out = scratch.File("出力"), source = scratch.File("外");
  ASSERT_TRUE(MakeColourClips(library, {{"a.mp4", "red"}, {"b.mp4", "lime"}, {"c.mp4", "blue"}}));
  ASSERT_TRUE(MakeColourClips(source, {{"追加.mp4", "white"}}));
  fs::create_directories(library + "/sub");
  fs::create_directories(out);
  const std::string aBytes = ReadFileBytes(library + "/a.mp4");
  Player p("player/library");
  ASSERT_TRUE(StartOnLibrary(p, library));
  CWndList& list = p.View().List();
  auto names = [&] {
    qx::MutexLock lock(list.listMutex);
    std::vector<std::string> n;
    for (const auto& e : list.model->entries) n.push_back(e->name);
    return n;
  };
  // Sort: descending with Shift, kept in the folder's info file.
  list.Mouse().shiftHeld = 1;
  RunOn(list, "", kCmdListSort);
  list.Mouse().shiftHeld = 0;
  EXPECT_EQ(names(), (std::vector<std::string>{"sub", "c.mp4", "b.mp4", "a.mp4"}));
  {
    CLibFolder reopened;
    reopened.Open(library);
    std::vector<std::string> n;
    for (const auto& e : reopened.entries) n.push_back(e->name);
    EXPECT_EQ(n, names());
  }
  RunOn(list, "", kCmdListSort);
  EXPECT_EQ(names(), (std::vector<std::string>{"sub", "a.mp4", "b.mp4", "c.mp4"}));

  // Copy and paste here: a numbered copy; the clipboard is then empty.
  RunOn(list, "a.mp4", kCmdListCopy);
  EXPECT_EQ(list.Clipboard().entries.size(), 1u);
  RunOn(list, "", kCmdListPaste);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(ReadFileBytes(library + "/a_コピー1.mp4"), aBytes);
  EXPECT_TRUE(list.Clipboard().entries.empty());
  // Cut, then paste in the folder: moved.
  RunOn(list, "b.mp4", kCmdListCut);
  list.Navigation().EnterFolder(*list.model->entries[size_t(EntryIndex(list, "sub"))]->item);
  RunOn(list, "", kCmdListPaste);
  ASSERT_TRUE(p.Settle());
  EXPECT_TRUE(fs::exists(library + "/sub/b.mp4"));
  EXPECT_FALSE(fs::exists(library + "/b.mp4"));
  EXPECT_TRUE(list.Clipboard().entries.empty());
  list.Navigation().GoUp(0);

  // Output into the chosen folder.
  p.h.Prompts().AnswerPath(out);
  RunOn(list, "a.mp4", kCmdListOutput);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(ReadFileBytes(out + "/a.mp4"), aBytes);
  // Add files: the chosen way, then the chosen files.
  p.h.Dialogs().On(kIddSelect).Select(kIdcSelectList, 0).Ok();
  p.h.Prompts().AnswerPaths({source + "/追加.mp4"});
  RunOn(list, "", kCmdListAddFiles);
  ASSERT_TRUE(p.Settle());
  EXPECT_TRUE(fs::exists(library + "/追加.mp4"));
  EXPECT_TRUE(fs::exists(source + "/追加.mp4"));
  CDlgSelect::ResetChoice();

  // A link file leads back to the movie.
  RunOn(list, "c.mp4", kCmdListMakeLink);
  std::string target;
  ASSERT_EQ(ReadLinkFile(library + "/c.mp4.qxlnk", &target), 1);
  EXPECT_EQ(target, library + "/c.mp4");
  EXPECT_GE(EntryIndex(list, "c.mp4.qxlnk"), 0);

  // The desktop opens the shown folder and the entry's movie by URL.
  p.h.Prompts().Clear();
  RunOn(list, "", kCmdListOpenFolder);
  RunOn(list, "c.mp4.qxlnk", kCmdListOpenDefault);
  p.h.Prompts().AnswerUrl(false);
  RunOn(list, "a.mp4", kCmdListOpenDefault);
  std::vector<std::string> urls;
  for (const qxui::PromptRecord& r : p.h.Prompts().Records())
    if (r.kind == qxui::PromptKind::Url) urls.push_back(r.text);
  EXPECT_EQ(urls, (std::vector<std::string>{qxui::FileUrlOf(library), qxui::FileUrlOf(library + "/c.mp4"),
                                            qxui::FileUrlOf(library + "/a.mp4")}));
  EXPECT_EQ(MessagesOf(p.h.Prompts()), (std::vector<std::string>{kDefaultProgramFailedMessage}));
  EXPECT_EQ(qxui::FileUrlOf("/a b/動"), "file:///a%20b/%E5%8B%95");
  EXPECT_EQ(qxui::FileUrlOf("/C#/50%?/x.html"), "file:///C%23/50%25%3F/x.html");
  EXPECT_EQ(p.h.Close(), 0);
}

// The centre pixel of an entry's thumbnail as red, green, blue.
bool ThumbCentre(CWndList& list, const std::string& name, int rgb[3]) {
  qx::MutexLock lock(list.listMutex);
  const int32_t i = EntryIndex(list, name);
  if (i < 0 || !list.model->entries[size_t(i)]->thumbnail) return false;
  CThumbImage& t = *list.model->entries[size_t(i)]->thumbnail;
  const uint8_t* px = t.GetPixels();
  if (!px || t.width <= 0 || t.height <= 0) return false;
  const uint8_t* c = px + (size_t(t.height / 2) * size_t(t.width) + size_t(t.width / 2)) * 4;
  rgb[0] = c[2];
  rgb[1] = c[1];
  rgb[2] = c[0];
  return true;
}

TEST(ListCommands, ThumbnailsFromAPictureAndFromTheStopPosition) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("list_thumbs");
  const std::string library = scratch.File("lib");
  fs::create_directories(library);
  // Frame n is grey 8n, so the thumbnail tells the time it was taken at.
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i "
                               "\"color=black:size=64x48:rate=10:duration=3,format=gray,geq=lum='N*8'\" "
                               "-c:v libx264 -pix_fmt yuv420p '" +
                               library + "/grey.mp4'"),
            0);
  const std::string png = scratch.File("alpha.png");
  if (qxtest::RunCommand("convert -size 40x30 xc:'rgba(255,0,0,0.5)' PNG32:'" + png + "'") != 0)
    QX_SKIP_WITHOUT_TOOL("convert");
  Player p("player/library");
  ASSERT_TRUE(StartOnLibrary(p, library));
  CWndList& list = p.View().List();

  // A picture with alpha, laid over the list's background (64, 64, 192).
  p.h.Prompts().AnswerPath(png);
  RunOn(list, "grey.mp4", kCmdListChangeThumbnail);
  int rgb[3] = {};
  ASSERT_TRUE(ThumbCentre(list, "grey.mp4", rgb));
  const double a = 128 / 255.0;  // ImageMagick's 0.5
  const int expected[3] = {int(255 * a) + int(64 * (1 - a)), int(64 * (1 - a)), int(192 * (1 - a))};
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], expected[c], 6) << c;
  {
    // Written to the folder's info file.
    CLibFolder reopened;
    reopened.Open(library);
    ASSERT_EQ(reopened.Count(), 1);
    EXPECT_TRUE(reopened.entries[0]->thumbnail);
  }

  // From the stop position: open, seek to 1.5 s, back to the library.
  auto item = std::make_unique<CLibItem>();
  item->SetPath(library + "/grey.mp4");
  p.App().worker.PostItem(kCmdOpen, std::move(item));
  p.App().worker.PostSeekPair(1.5);
  ASSERT_TRUE(p.Settle());
  p.App().worker.Post(kCmdLibraryView);
  ASSERT_TRUE(p.Settle());
  RunOn(list, "grey.mp4", kCmdListThumbnailHere);
  ASSERT_TRUE(p.h.RunUntil([&] { return ThumbCentre(list, "grey.mp4", rgb); }));
  const int grey = 15 * 8;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], grey, 12) << c;
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(ListCommands, FileInformationOfAMovieAndOfALink) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("list_info");
  const std::string library = scratch.File("lib");
  fs::create_directories(library);
  ASSERT_TRUE(qxvtest::WriteTestMovie(library + "/動画.qxv", qxvtest::SmallDctMovie(25, 10)));
  ASSERT_EQ(WriteLinkFile(library + "/動画.qxv", library + "/リンク.qxlnk"), 1);
  fs::copy_file(library + "/動画.qxv", library + "/消える.qxv");
  ASSERT_TRUE(MakeColourClips(library, {{"色.mp4", "red"}}));
  Player p("player/library");
  ASSERT_TRUE(StartOnLibrary(p, library));
  CWndList& list = p.View().List();
  struct Shown {
    std::string path, size, time, link;
    bool linkShown = false;
  };
  auto expectInfo = [&](const std::function<void()>& run, const char* shot) {
    Shown s;
    auto read = [&](qxui::Dialog& d) {
      s.path = d.Item(kIdcInfoPath).Text();
      s.size = d.Item(kIdcInfoSize).Text();
      s.time = d.Item(kIdcInfoTime).Text();
      s.link = d.Item(kIdcInfoLink).Text();
      s.linkShown = d.Item(kIdcInfoLink).IsVisible();
    };
    if (shot)
      p.h.Dialogs().On(kIddPlayerFileInfo).Run(read).Screenshot(p.h.Artifact(shot)).Cancel();
    else
      p.h.Dialogs().On(kIddPlayerFileInfo).Run(read).Cancel();
    run();
    return s;
  };
  Shown movie = expectInfo([&] { RunOn(list, "動画.qxv", kCmdListFileInfo); }, "dialog-318.png");
  EXPECT_EQ(movie.path, library + "/動画.qxv");
  EXPECT_EQ(movie.size, "0MB");
  EXPECT_EQ(movie.time, "00:00:03 (2.50秒)");
  EXPECT_FALSE(movie.linkShown);
  Shown link = expectInfo([&] { RunOn(list, "リンク.qxlnk", kCmdListFileInfo); }, "dialog-318-link.png");
  EXPECT_EQ(link.path, library + "/リンク.qxlnk");
  EXPECT_EQ(link.link, library + "/動画.qxv");
  EXPECT_TRUE(link.linkShown);
  // A movie of the media readers: its reader's facts.
  std::string format, width;
  p.h.Dialogs()
      .On(kIddPlayerFileInfo)
      .Run([&](qxui::Dialog& d) {
        format = d.Item(kIdcInfoVideoFormat).Text();
        width = d.Item(kIdcInfoWidth).Text();
      })
      .Cancel();
  RunOn(list, "色.mp4", kCmdListFileInfo);
  EXPECT_EQ(width, "160");
  EXPECT_FALSE(format.empty());
  EXPECT_TRUE(MessagesOf(p.h.Prompts()).empty());
  // What cannot be opened (gone since the list was read) says so.
  fs::remove(library + "/消える.qxv");
  RunOn(list, "消える.qxv", kCmdListFileInfo);
  EXPECT_EQ(MessagesOf(p.h.Prompts()), (std::vector<std::string>{kNoFileInfoMessage}));

  // The document's 32782 on the movie that plays, opened through the link.
  auto item = std::make_unique<CLibItem>();
  item->SetPath(library + "/リンク.qxlnk");
  p.App().worker.PostItem(kCmdOpen, std::move(item));
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(p.h.RunUntil([&] { return !p.View().libraryViewShown.load(); }));
  ASSERT_TRUE(p.h.State(kCmdFileInfo).enabled);
  Shown playing = expectInfo([&] { EXPECT_TRUE(p.h.Command(kCmdFileInfo)); }, nullptr);
  EXPECT_EQ(playing.path, library + "/リンク.qxlnk");
  EXPECT_EQ(playing.link, library + "/動画.qxv");
  // And on a movie of the media readers while it plays.
  item = std::make_unique<CLibItem>();
  item->SetPath(library + "/色.mp4");
  p.App().worker.PostItem(kCmdOpen, std::move(item));
  p.App().worker.Post(kCmdPlay);
  ASSERT_TRUE(p.Settle());
  Shown mp4 = expectInfo([&] { EXPECT_TRUE(p.h.Command(kCmdFileInfo)); }, nullptr);
  EXPECT_EQ(mp4.path, library + "/色.mp4");
  EXPECT_FALSE(mp4.linkShown);
  EXPECT_EQ(MessagesOf(p.h.Prompts()), (std::vector<std::string>{kNoFileInfoMessage}));
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace playertest
