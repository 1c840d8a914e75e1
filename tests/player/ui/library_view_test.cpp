// The library view in the whole program: the folder of solid-colour clips
// as thumbnails in their colours, clicks that play, the now-playing mark and
// its resume, the folder reopened at the next start, and the library's
// set-up questions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/player/ui/player_fixture.h"
#include "tests/ui/support/inject.h"

namespace playertest {
namespace {

// ffmpeg's own pictures of the clips: the centre pixel of each first frame
// (red, green, blue each), in one call.
bool FfmpegCentres(const std::vector<std::string>& paths, std::vector<uint8_t>* rgb) {
  std::string inputs, filter, stack;
  for (size_t i = 0; i < paths.size(); ++i) {
    inputs += " -i '" + paths[i] + "'";
    filter += "[" + std::to_string(i) + ":v]crop=2:2:80:44,trim=end_frame=1[c" + std::to_string(i) + "];";
    stack += "[c" + std::to_string(i) + "]";
  }
  filter += stack + "hstack=inputs=" + std::to_string(paths.size());
  std::string out;
  if (qxtest::RunCommand("ffmpeg -v error -nostdin" + inputs + " -filter_complex '" + filter +
                             "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -",
                         &out) != 0 ||
      out.size() < 12 * paths.size())
    return false;
  // 2 x 2 blocks (whole chroma samples) side by side: the top-left pixel of each.
  rgb->clear();
  for (size_t i = 0; i < paths.size(); ++i)
    for (size_t k = 0; k < 3; ++k) rgb->push_back(static_cast<uint8_t>(out[6 * i + k]));
  return true;
}

// The back buffer's pixel as red, green, blue.
void RgbAt(const qxui::Canvas& c, int x, int y, uint8_t rgb[3]) {
  const uint8_t* p = c.Bits() + size_t(y) * size_t(c.Stride()) + size_t(x) * 4;
  rgb[0] = p[2];
  rgb[1] = p[1];
  rgb[2] = p[0];
}

bool AllThumbnailsMade(CWndList& list) {
  qx::MutexLock lock(list.listMutex);
  for (const auto& e : list.model->entries)
    if (!e->isFolder && !e->thumbnail) return false;
  return list.model->Count() > 0;
}

int64_t MTimeNs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

PlayerSettings ReadConf(const qxuitest::ProgramHarness& h) {
  std::ifstream in(ConfPath(h), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PlayerSettings s = DefaultPlayerSettings(800, 800);
  EXPECT_TRUE(DecodePlayerSettings(bytes.data(), bytes.size(), &s));
  return s;
}

TEST(LibraryView, StartsOnTheFolderFillsInEachClipsColourAndPlaysAClick) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("library_colours");
  const std::string dir = scratch.File("クリップ");
  const std::vector<ColourClip> clips = {{"1.mp4", "red"}, {"2.mp4", "lime"}, {"3.mp4", "blue"}};
  ASSERT_TRUE(MakeColourClips(dir, clips));
  Player p("player/library");
  PlayerSettings s = LibrarySettings(dir, 1);
  s.LibraryContinuousPlay = 1;
  s.ListToolTips = 1;
  WriteConf(p.h, s);
  ASSERT_TRUE(p.Start());
  CQXVPlayerWView& view = p.View();
  CWndList& list = view.List();
  ASSERT_TRUE(p.h.RunUntil([&] { return view.libraryViewShown.load() != 0 && list.IsVisible(); }));
  EXPECT_FALSE(view.VideoWindow().IsVisible());
  // Each paint that finds a thumbnail missing asks the worker for one.
  ASSERT_TRUE(p.h.RunUntil([&] {
    list.Invalidate();
    return AllThumbnailsMade(list) && !list.thumbnailRequested.load();
  }));
  qxui::Canvas shot;
  ASSERT_TRUE(p.h.RunUntil([&] {
    list.UpdateWindow();
    return list.Grab(&shot);
  }));
  p.h.Screenshot(list, "library-colours");
  const qxui::Canvas& back = list.BackBuffer();
  uint8_t got[3];
  RgbAt(back, 2, back.Height() - 2, got);
  EXPECT_EQ((std::vector<int>{got[0], got[1], got[2]}), (std::vector<int>{64, 64, 192})) << "local background";
  std::vector<uint8_t> want;
  ASSERT_TRUE(FfmpegCentres({dir + "/1.mp4", dir + "/2.mp4", dir + "/3.mp4"}, &want));
  for (int32_t i = 0; i < 3; ++i) {
    const QPoint c = EntryCentre(list, i);
    RgbAt(back, c.x(), c.y(), got);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(got[k], want[size_t(i * 3 + k)], 6) << clips[size_t(i)].colour << " channel " << k;
  }
  // The folder's info file keeps the thumbnails; a folder with none missing
  // is not written again.
  const std::string info = dir + "/.QXVPlayerFolderInfo.dat";
  std::ifstream in(info, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "qxv0");
  const int64_t before = MTimeNs(info);
  for (int i = 0; i < 3; ++i) p.App().worker.Post(kCmdMakeThumbnail);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(MTimeNs(info), before);

  // The hovered clip's name as the tip; a click on it plays it in
  // continuous play.
  qxuitest::MouseMove(list, EntryCentre(list, 1));
  ASSERT_NE(list.ToolTip(), nullptr);
  EXPECT_EQ(list.ToolTip()->Text(), "2.mp4");
  qxuitest::MouseClick(list, EntryCentre(list, 1));
  ASSERT_TRUE(p.h.RunUntil([&] { return !view.libraryViewShown.load() && view.ControlBar().playing.load(); }));
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(view.ControlBar().Title(), "2.mp4 (2/3)");
  EXPECT_TRUE(view.VideoWindow().IsVisible());
  EXPECT_FALSE(list.IsVisible());
  ASSERT_TRUE(p.h.RunUntil([&] { return list.opening.load() == 0; }));
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(LibraryView, TheNowPlayingClipIsMarkedAndAClickResumesIt) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("library_now_playing");
  const std::string dir = scratch.File("clips");
  ASSERT_TRUE(MakeColourClips(dir, {{"a.mp4", "teal"}, {"b.mp4", "olive"}}));
  Player p("player/library");
  PlayerSettings s = LibrarySettings(dir, 0);
  WriteConf(p.h, s);
  ASSERT_TRUE(p.Start());
  CQXVPlayerWView& view = p.View();
  CWndList& list = view.List();
  auto item = std::make_unique<CLibItem>();
  item->SetPath(dir + "/b.mp4");
  p.App().worker.PostItem(kCmdOpen, std::move(item));
  p.App().worker.Post(kCmdPlayNew);
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(p.h.RunUntil([&] { return view.ControlBar().position.load() > 0.2; }));
  // "ライブラリビュー" of the video window's menu.
  view.VideoWindow().RouteCommand(qx::player::kCmdMenuLibraryView);
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(view.libraryViewShown.load());
  EXPECT_EQ(view.ControlBar().playing.load(), 1) << "the bar still shows playing";
  EXPECT_FALSE(view.PresenterRunning());
  ListEntryLook look;
  {
    qx::MutexLock lock(list.listMutex);
    ASSERT_EQ(list.model->Count(), 2);
    look = list.DecideEntry(1, 1 % list.Grid().columns, 1 / list.Grid().columns);
  }
  EXPECT_EQ(look.text, "[再生中] - b.mp4");
  EXPECT_EQ(look.textColour, 0xD0D000u);
  // The name is drawn in exactly that yellow (names are not antialiased).
  ASSERT_TRUE(p.h.RunUntil([&] {
    list.UpdateWindow();
    const qxui::Canvas& back = list.BackBuffer();
    if (back.IsNull()) return false;
    for (int y = look.textY; y < std::min(back.Height(), look.textY + 20); ++y)
      for (int x = std::max(0, look.textX); x < std::min(back.Width(), look.textX + 128); ++x) {
        uint8_t c[3];
        RgbAt(back, x, y, c);
        if (c[0] == 0xD0 && c[1] == 0xD0 && c[2] == 0x00) return true;
      }
    return false;
  }));
  p.h.Screenshot(list, "library-now-playing");
  const double saved = p.App().commands.savedPosition;
  ASSERT_GT(saved, 0.2);
  const uint64_t presented = view.PresentedFrames();
  const double shownBefore = view.ControlBar().position.load();
  qxuitest::MouseMove(list, EntryCentre(list, 1));
  qxuitest::MouseClick(list, EntryCentre(list, 1));
  ASSERT_TRUE(p.h.RunUntil([&] { return !view.libraryViewShown.load() && view.PresentedFrames() > presented; }));
  // The bar's next position comes from the resumed playback: within a frame
  // of where it stopped (25 frames a second), not from the start.
  ASSERT_TRUE(p.h.RunUntil([&] { return view.ControlBar().position.load() != shownBefore; }));
  EXPECT_GE(view.ControlBar().position.load(), saved - 0.041);
  EXPECT_LT(view.ControlBar().position.load(), saved + 1.0);
  EXPECT_EQ(view.ControlBar().Title(), "b.mp4");
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(LibraryView, TheShownFolderIsReopenedAtTheNextStart) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("library_reopen");
  const std::string root = scratch.File("lib");
  ASSERT_TRUE(MakeColourClips(root, {{"r.mp4", "red"}}));
  ASSERT_TRUE(MakeColourClips(root + "/sub", {{"s1.mp4", "blue"}, {"s2.mp4", "white"}}));
  std::string last;
  {
    Player p("player/library");
    PlayerSettings s = LibrarySettings(root, 1);
    WriteConf(p.h, s);
    ASSERT_TRUE(p.Start());
    CWndList& list = p.View().List();
    ASSERT_TRUE(p.Settle());
    ASSERT_TRUE(p.View().libraryViewShown.load());
    {
      qx::MutexLock lock(list.listMutex);
      ASSERT_EQ(list.model->Count(), 2);
      ASSERT_TRUE(list.model->entries[0]->isFolder) << "folders come first";
    }
    // Clicking the folder waits for the worker to have opened it.
    qxuitest::MouseMove(list, EntryCentre(list, 0));
    qxuitest::MouseClick(list, EntryCentre(list, 0));
    EXPECT_EQ(list.Navigation().ShownFolderPath(), root + "/sub");
    EXPECT_EQ(list.Navigation().BreadcrumbCount(), 1);
    // The header's root label goes back up after its barrier.
    qxuitest::MouseMove(list, QPoint(12, 10));
    qxuitest::MouseClick(list, QPoint(12, 10));
    EXPECT_EQ(list.Navigation().ShownFolderPath(), root);
    qxuitest::MouseMove(list, EntryCentre(list, 0));
    qxuitest::MouseClick(list, EntryCentre(list, 0));
    ASSERT_EQ(list.Navigation().ShownFolderPath(), root + "/sub");
    EXPECT_EQ(p.h.Close(), 0);
    last = ReadConf(p.h).LastFolderPath;
    EXPECT_EQ(last, root + "/sub");
  }
  Player p("player/library");
  PlayerSettings s = LibrarySettings(root, 1);
  s.LastFolderPath = last;
  WriteConf(p.h, s);
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.Settle());
  CWndList& list = p.View().List();
  {
    qx::MutexLock lock(list.listMutex);
    ASSERT_EQ(list.model->Count(), 2);
    EXPECT_EQ(list.model->entries[0]->name, "s1.mp4");
    EXPECT_EQ(list.model->entries[1]->name, "s2.mp4");
  }
  EXPECT_EQ(list.Navigation().HeaderTexts(), (std::vector<std::string>{"ライブラリ", "sub"}));
  EXPECT_EQ(p.App().Settings().LastFolderPath, "") << "used once";
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(LibraryView, AnEmptyLibraryPathAsksBothQuestions) {
  Player p("player/library");
  PlayerSettings s = DefaultPlayerSettings(800, 800);
  s.LibraryPath.clear();
  WriteConf(p.h, s);
  ASSERT_TRUE(p.Start());
  CQXVPlayerWApp& app = p.App();
  const std::string folder = p.h.HomeFile("QXVLibrary");
  // No: nothing is made; what was posted behind 101 is dropped, and a
  // barrier among it is released.
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  qx::Event dropped(qx::kManualReset);
  app.worker.Post(kCmdLibraryView);
  app.worker.Post(kCmdPlay);
  app.worker.PostBarrier(&dropped);
  ASSERT_TRUE(p.h.RunUntil([&] { return dropped.Wait(0); }));
  ASSERT_TRUE(p.Settle());
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(p.View().libraryViewShown.load());
  EXPECT_EQ(p.View().ControlBar().playing.load(), 0) << "406 was dropped";
  // The folder exists: the second question; No again.
  std::filesystem::create_directories(folder);
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  app.worker.Post(kCmdLibraryView);
  ASSERT_TRUE(p.Settle());
  EXPECT_FALSE(p.View().libraryViewShown.load());
  // Gone again: Yes makes it with its parents' and uses it.
  std::filesystem::remove(folder);
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  app.worker.Post(kCmdLibraryView);
  ASSERT_TRUE(p.Settle());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(p.View().libraryViewShown.load());
  EXPECT_EQ(app.Settings().LibraryPath, folder);
  std::vector<std::string> texts;
  for (const qxui::PromptRecord& r : p.h.Prompts().Records())
    if (r.kind == qxui::PromptKind::MessageBox) texts.push_back(r.text);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], FormatLibraryQuestion(kCreateLibraryQuestion, folder));
  EXPECT_EQ(texts[1], FormatLibraryQuestion(kUseLibraryQuestion, folder));
  EXPECT_EQ(texts[2], FormatLibraryQuestion(kCreateLibraryQuestion, folder));
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace playertest
