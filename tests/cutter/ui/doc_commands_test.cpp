// The cutter's document commands in the whole program, offscreen, by command
// id: enable and check rules read back through the update handlers, the menu
// and its accelerators, removing items, stepping, the display and colour
// options, New, the two option dialogs, and movie lists saved and loaded
// through the commands, the command line and a drop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cutter/core/command_rules.h"
#include "cutter/core/movie_list.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/doc_commands.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/main_frame.h"
#include "cutter/ui/option_dialogs.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/sound/audio_sink.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/program_harness.h"
#include "ui/canvas.h"
#include "ui/frame.h"
#include "ui/keys.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

bool MakeQxv(const std::string& path) {
  CMovieFile m;
  if (!m.Writer().CreateQxv(path.c_str(), 64, 48, 1, 90, 0, 0, 0, 0, 0, 1, 25.0)) return false;
  std::vector<uint32_t> frame(64 * 48, 0xFF808080u);
  for (int i = 0; i < 25; ++i) m.Writer().WriteVideoFrame(frame.data(), i % 25 == 0);
  const bool ok = m.Close() == 1;
  m.Writer().FreeEncoder(1);
  return ok;
}

// Fixtures made once per build tree.
std::string Fixture(const std::string& name) {
  const std::string f = "ffmpeg -v error -nostdin -y ";
  const std::string video = "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 ";
  const std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 ";
  std::string recipe;
  if (name == "clip.mp4")
    recipe = f + video + sound + "-c:v libx264 -pix_fmt yuv420p -g 10 -c:a aac -shortest -f mp4 \"$OUT\"";
  if (name == "clip.avi")
    recipe = f + video + sound + "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p -c:a pcm_s16le -shortest -f avi \"$OUT\"";
  if (name == "red.png") recipe = f + "-f lavfi -i color=c=red:size=16x8 -frames:v 1 -c:v png -f image2 \"$OUT\"";
  if (name == "movie.qxv") {
    const std::string path = qxtest::MakeFixture("cutter-commands", "movie-placeholder", "touch \"$OUT\"");
    const std::string qxv = std::filesystem::path(path).parent_path().string() + "/movie.qxv";
    if (std::filesystem::exists(qxv)) return qxv;
    // Made under a name of this process, then renamed: tests run side by
    // side and none may open the movie half written.
    const std::string part = qxv + "." + std::to_string(::getpid()) + ".part";
    if (!MakeQxv(part) || std::rename(part.c_str(), qxv.c_str()) != 0) return {};
    return qxv;
  }
  return qxtest::MakeFixture("cutter-commands", name, recipe);
}

#undef NEED_FIXTURES  // each file has its own
#define NEED_FIXTURES(...)                                            \
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg"); \
  for (const char* name : {__VA_ARGS__}) ASSERT_FALSE(Fixture(name).empty()) << "could not make " << name

TEST(CutterCommands, EnableAndCheckRulesFollowTheDocument) {
  NEED_FIXTURES("clip.mp4");
  ProgramHarness h("cutter-commands");
  ASSERT_TRUE(StartCutter(h));
  // Empty list, no job.
  for (int id :
       {kCmdNew, kCmdOpen, kCmdLoadList, kCmdThreadLimit, kCmdExit, kCmdResetAdjustments, kCmdOnlineHelp, kCmdAppAbout,
        kCmdBackground, kCmdFullScreen, kCmdAudioTracks, kCmdOverlays, kCmdZoomRegions, kCmdChangeAudio})
    EXPECT_TRUE(h.State(id).enabled) << id;
  for (int id : {kCmdClose, kCmdAddFile, kCmdRemoveCurrent, kCmdSaveList, kCmdFrameForward, kCmdSecondBack,
                 kCmdNextBoundary, kCmdToStartMark, kCmdPlay, 32849, 32814, 32828, kCmdAddTransition})
    EXPECT_FALSE(h.State(id).enabled) << id;
  // Commands of later work show greyed.
  for (int id : {32815, 32977}) EXPECT_FALSE(h.State(id).enabled) << id;

  // One movie: close, add, steps and play; removing needs two items; the
  // marks need a mark.
  Doc(h).OpenMovie(Fixture("clip.mp4"));
  ASSERT_EQ(View(h).Session().List().Count(), 1);
  for (int id : {kCmdClose, kCmdAddFile, kCmdSaveList, kCmdFrameForward, kCmdFrameBack, kCmdSecondForward,
                 kCmdSecondBack, kCmdNextBoundary, kCmdPreviousBoundary, kCmdPlay})
    EXPECT_TRUE(h.State(id).enabled) << id;
  EXPECT_FALSE(h.State(kCmdRemoveCurrent).enabled);
  EXPECT_FALSE(h.State(kCmdToStartMark).enabled);
  View(h).ControlBar().state.SetStartMark(0.5);
  EXPECT_TRUE(h.State(kCmdToStartMark).enabled);
  EXPECT_FALSE(h.State(kCmdToEndMark).enabled);

  // The processing limit: 32889 writes level 4 and checks "40%(&4)" alone.
  ASSERT_TRUE(h.Command(32889));
  EXPECT_EQ(App(h).settings.config.performanceLimit.Get(), 4);
  for (int id = kCmdLimitNone; id <= kCmdLimit90; ++id) {
    const qxui::CmdUI ui = h.State(id);
    EXPECT_TRUE(ui.radio) << id;
    EXPECT_EQ(ui.checked, id == 32889 ? 1 : 0) << id;
  }
  ASSERT_TRUE(h.Command(32965));
  EXPECT_EQ(App(h).settings.config2.seekPreview.Get(), 2);
  EXPECT_EQ(h.State(32965).checked, 1);
  EXPECT_EQ(h.State(32963).checked, 0);

  // A toggle flips its setting and its check mark, in the context menu too.
  const int loop = App(h).settings.config.loopPlayback;
  ASSERT_TRUE(h.Command(kCmdLoopPlayback));
  EXPECT_EQ(App(h).settings.config.loopPlayback.Get(), 1 - loop);
  EXPECT_EQ(h.State(kCmdLoopPlayback).checked, 1 - loop);
  EXPECT_EQ(View(h).VideoWindow().ContextMenu().Find(kCmdLoopPlayback)->checked, 1 - loop);

  // While playing the steps and the removal are greyed.
  ASSERT_TRUE(h.Command(kCmdPlay));
  ASSERT_TRUE(h.RunUntil([&] { return View(h).PlayState() == kPlaying; }));
  EXPECT_FALSE(h.State(kCmdFrameForward).enabled);
  EXPECT_TRUE(h.State(kCmdNextBoundary).enabled);
  ASSERT_TRUE(h.Command(kCmdPlay));
  EXPECT_EQ(View(h).PlayState(), kStopped);
  EXPECT_TRUE(h.State(kCmdFrameForward).enabled);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterCommands, MenusCarryTheirIdsAndTextsAndAcceleratorsReachTheirCommands) {
  NEED_FIXTURES("clip.mp4");
  ProgramHarness h("cutter-commands");
  ASSERT_TRUE(StartCutter(h));
  qxui::FrameWindow& frame = *App(h).MainFrame();
  std::vector<const qxui::MenuItem*> items;
  frame.GetMenu().Root().CollectCommands(&items);
  std::vector<std::pair<int, std::string>> got;
  for (const qxui::MenuItem* i : items) got.emplace_back(i->id, i->text);
  const std::vector<std::pair<int, std::string>> file = {
      {57600, "新規(&N)...\tCtrl+N"},
      {57601, "開く(&O)...\tCtrl+O"},
      {57602, "閉じる(&C)"},
      {32795, "ファイルを追加(&A)...\tIns"},
      {32802, "現在のファイルを閉じる(&D)\tDel"},
      {32982, "トランジションを追加(&T)..."},
      {32975, "音声トラックの管理(&U)..."},
      {32951, "合成映像の管理(&M)..."},
      {32981, "ズーム領域の管理(&Z)..."},
      {32936, "ファイルリストの読み込み(&L)..."},
      {32935, "ファイルリストの保存(&W)..."},
      {32773, "ファイル情報の表示(&I)..."},
      {32971, "音声ファイルの加工(&Y)"},
      {57665, "アプリケーションの終了(&X)"},
      {32804, "コマ送り(&D)\t→"},
      {32805, "コマ戻り(&U)\t←"},
      {32807, "1秒進む(&P)\tShift+→"},
      {32806, "1秒戻る(&R)\tShift+←"},
      {32820, "次の境界へ(&N)\t↓"},
      {32821, "前の境界へ(&B)\t↑"},
      {32810, "開始マークへ(&H)\tHome"},
      {32811, "終了マークへ(&E)\tEnd"},
      {32830, "処理の中止(&S)\tEsc"},
      {32813, "再生開始/終了(&C)\tSpace"},
  };
  ASSERT_GE(got.size(), file.size());
  const std::vector<std::pair<int, std::string>> head(got.begin(), got.begin() + static_cast<long>(file.size()));
  EXPECT_EQ(head, file);
  for (int id :
       {32849, 32814, 32815, 32924, 32828, 32977, 32827, 32855, 32912, 32851, 32944, 32919, 32920, 32942, 32885,
        32889, 32894, 32986, 32963, 32966, 32906, 32926, 32908, 32938, 32932, 32946, 32940, 32949, 57664})
    EXPECT_NE(frame.GetMenu().Root().Find(id), nullptr) << id;
  EXPECT_EQ(frame.GetMenu().Root().Find(32889)->text, "40%(&4)");
  EXPECT_EQ(frame.GetMenu().Root().Find(32966)->text, "時間と画像(&3)");
  EXPECT_EQ(frame.GetMenu().Root().Find(32940)->text, "全調整をリセット(&X)");
  // Context menu 330.
  qxui::MenuItem popup = View(h).VideoWindow().ContextMenu();
  std::vector<const qxui::MenuItem*> pop;
  popup.CollectCommands(&pop);
  std::vector<int> ids;
  for (const qxui::MenuItem* i : pop) ids.push_back(i->id);
  EXPECT_EQ(ids, (std::vector<int>{32813, 32840, 32841, 32842, 32832, 32843, 32873, 32922, 32902, 32904, 32914, 32896,
                                   32857}));
  h.SaveMenuScreenshot(*frame.GetMenu().SubMenu(0), "menu_file");
  h.SaveMenuScreenshot(*frame.GetMenu().SubMenu(3), "menu_options");
  h.SaveMenuScreenshot(popup, "menu_330");

  // Keys: Ctrl+N asks for a movie; → steps one frame; Shift+← goes back a
  // second (to 0 from 0.4 s); Space plays and stops.
  h.Prompts().AnswerPath(Fixture("clip.mp4"));
  ASSERT_TRUE(frame.TranslateAccelerator('N', qxui::kFControl));
  ASSERT_EQ(View(h).Session().List().Count(), 1);
  ASSERT_TRUE(frame.TranslateAccelerator(qxui::kVkRight, 0));
  EXPECT_NEAR(Position(h), 0.04, 1e-6);
  View(h).MoveTo(0.4);
  ASSERT_TRUE(frame.TranslateAccelerator(qxui::kVkLeft, qxui::kFShift));
  EXPECT_EQ(Position(h), 0.0);
  View(h).ControlBar().state.SetEndMark(1.5);
  ASSERT_TRUE(frame.TranslateAccelerator(qxui::kVkEnd, 0));
  EXPECT_EQ(Position(h), 1.5);
  ASSERT_TRUE(frame.TranslateAccelerator(qxui::kVkSpace, 0));
  EXPECT_TRUE(h.RunUntil([&] { return View(h).PlayState() == kPlaying; }));
  ASSERT_TRUE(frame.TranslateAccelerator(qxui::kVkSpace, 0));
  EXPECT_EQ(View(h).PlayState(), kStopped);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterCommands, RemovingTheCurrentItemTakesItsTransitionsAlong) {
  NEED_FIXTURES("clip.mp4", "clip.avi");
  ProgramHarness h("cutter-commands");
  ASSERT_TRUE(StartCutter(h));
  CQXVEditView& view = View(h);
  Doc(h).OpenMovie(Fixture("clip.mp4"));
  Doc(h).AddMovie(Fixture("clip.avi"));
  Doc(h).AddMovie(Fixture("clip.mp4"));
  ASSERT_EQ(view.Session().List().Count(), 3);
  ASSERT_TRUE(view.InsertTransition({0, "", 1, 0.5}));  // A B T C
  ASSERT_TRUE(view.InsertTransition({0, "", 0, 0.5}));  // A T B T C
  ASSERT_EQ(view.Session().List().Count(), 5);
  view.Session().SetCurrentIndex(2);
  ASSERT_TRUE(h.Command(kCmdRemoveCurrent));
  ASSERT_EQ(view.Session().List().Count(), 2);
  EXPECT_EQ(view.Session().List().At(0).path, Fixture("clip.mp4"));
  EXPECT_EQ(view.Session().List().At(1).path, Fixture("clip.mp4"));
  EXPECT_EQ(view.Session().List().At(0).kind, view.Session().List().At(1).kind);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterCommands, SimpleDisplayAndBackgroundColour) {
  NEED_FIXTURES("clip.mp4");
  ProgramHarness h("cutter-commands");
  ASSERT_TRUE(StartCutter(h));
  CQXVEditApp& app = App(h);
  qxui::FrameWindow& frame = *app.MainFrame();
  Doc(h).OpenMovie(Fixture("clip.mp4"));
  frame.Move(qxui::Rect{40, 30, 840, 630});
  h.RunPosted();
  // A simple-display place that lies on no monitor: the window goes to (0, 0).
  app.settings.config.simpleX = -50000;
  app.settings.config.simpleY = -50000;
  app.settings.config.simpleWidth = 400;
  app.settings.config.simpleHeight = 300;
  ASSERT_TRUE(h.Command(kCmdSimpleDisplay));
  h.RunPosted();
  EXPECT_EQ(app.simpleDisplay, 1);
  EXPECT_EQ(h.State(kCmdSimpleDisplay).checked, 1);
  EXPECT_FALSE(frame.IsMenuBarShown());
  EXPECT_TRUE(frame.Style() & qxui::kStyleTopMost);
  EXPECT_EQ(frame.WindowRect().left, 0);
  EXPECT_EQ(frame.WindowRect().top, 0);
  EXPECT_EQ(frame.WindowRect().Width(), 400);
  ASSERT_TRUE(h.Command(kCmdSimpleDisplay));
  h.RunPosted();
  EXPECT_EQ(app.simpleDisplay, 0);
  EXPECT_TRUE(frame.IsMenuBarShown());
  EXPECT_FALSE(frame.Style() & qxui::kStyleTopMost);
  EXPECT_EQ(frame.WindowRect(), (qxui::Rect{40, 30, 840, 630}));

  // The colour chooser starts on the setting; cancelling keeps it.
  app.settings.config.backgroundColor = 0x000000;
  h.Prompts().AnswerColor(std::nullopt);
  ASSERT_TRUE(h.Command(kCmdBackground));
  EXPECT_EQ(app.settings.config.backgroundColor.Get(), 0u);
  h.Prompts().AnswerColor(0x00336699u);
  ASSERT_TRUE(h.Command(kCmdBackground));
  EXPECT_EQ(app.settings.config.backgroundColor.Get(), 0x00336699u);
  EXPECT_EQ(h.Prompts().Count(qxui::PromptKind::Color), 2u);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterCommands, NewEmptiesOverlaysAndZoomsAndResetsTheAdjustments) {
  NEED_FIXTURES("clip.mp4", "red.png");
  ProgramHarness h("cutter-commands");
  ASSERT_TRUE(StartCutter(h));
  CQXVEditDoc& doc = Doc(h);
  doc.OpenMovie(Fixture("clip.mp4"));
  std::vector<TelopPicEntry> entries(1);
  entries[0].path = Fixture("red.png");
  entries[0].start = 0.2;
  entries[0].end = 1.0;
  doc.SetOverlaySet(std::move(entries));
  ASSERT_EQ(doc.overlays.size(), 1u);
  EXPECT_EQ(doc.overlays[0].width, 16);
  // Opaque red (ffmpeg's red comes back as 253 through its YUV step).
  EXPECT_EQ(doc.overlays[0].pixels.at(0) & 0xFFF0F0F0u, 0xFFF00000u);
  std::vector<ZoomRegion> zooms(1);
  zooms[0].start = 0.5;
  zooms[0].end = 1.5;
  doc.SetZoomSet(std::move(zooms));
  CutterSettings& s = App(h).settings;
  s.config.trimWidth = 100;
  s.config1.equalizerGain[3] = 6;
  s.config2.noiseStrength = 10;

  // Cancelled: nothing changes.
  h.Prompts().AnswerPath("");
  ASSERT_TRUE(h.Command(kCmdNew));
  EXPECT_EQ(doc.overlays.size(), 1u);
  EXPECT_EQ(s.config.trimWidth.Get(), 100);

  h.Prompts().AnswerPath(Fixture("clip.mp4"));
  ASSERT_TRUE(h.Command(kCmdNew));
  EXPECT_TRUE(doc.overlays.empty());
  EXPECT_TRUE(doc.zooms.empty());
  EXPECT_EQ(View(h).Session().List().Count(), 1);
  EXPECT_EQ(s.config.trimWidth.Get(), 320);
  EXPECT_EQ(s.config1.equalizerGain[3].Get(), 0);
  EXPECT_EQ(s.config2.noiseStrength.Get(), 75);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterCommands, ThreadLimitAndSaveOptionDialogs) {
  NEED_FIXTURES("clip.mp4");
  ProgramHarness h("cutter-commands");
  ASSERT_TRUE(StartCutter(h));
  qxtest::ScratchDir scratch{"cutter-commands-dialogs"};
  App(h).settings.config2.threadLimit = 16;
  // 0 and 17 are refused with the range message; 8 is taken.
  h.Dialogs()
      .On(371)
      .Screenshot(h.Artifact("dlg_thread_num.png"))
      .Set(kIdcThreadLimit, "0")
      .Ok()
      .Set(kIdcThreadLimit, "17")
      .Ok()
      .Set(kIdcThreadLimit, "8")
      .Ok();
  ASSERT_TRUE(h.Command(kCmdThreadLimit));
  EXPECT_EQ(App(h).settings.config2.threadLimit.Get(), 8);
  EXPECT_EQ(MessageTexts(h), (std::vector<std::string>(2, "1 から 16 までの整数を入力してください。")));
  ASSERT_FALSE(h.Dialogs().Records().empty());
  EXPECT_EQ(h.Dialogs().Records().back().caption, "スレッド制限");
  // Cancel keeps the value.
  h.Dialogs().On(371).Set(kIdcThreadLimit, "3").Cancel();
  ASSERT_TRUE(h.Command(kCmdThreadLimit));
  EXPECT_EQ(App(h).settings.config2.threadLimit.Get(), 8);

  // "全て選択" ticks the four, "全て解除" clears them and leaves the relative
  // box as it was.
  Doc(h).OpenMovie(Fixture("clip.mp4"));
  const std::string list = scratch.File("plain.mvl");
  h.Dialogs()
      .On(373)
      .Check(kIdcSaveRelative)
      .Click(kIdcSelectAll)
      .Screenshot(h.Artifact("dlg_save_option.png"))
      .Click(kIdcClearAll)
      .Ok();
  h.Prompts().AnswerPath(list);
  ASSERT_TRUE(h.Command(kCmdSaveList));
  EXPECT_EQ(h.Dialogs().Records().back().caption, "ファイルリストの保存");
  const std::string name = std::filesystem::path(Fixture("clip.mp4")).filename().string();
  // The fixture lies outside the scratch folder: the relative save is refused.
  EXPECT_FALSE(std::filesystem::exists(list));
  EXPECT_EQ(MessageTexts(h).back(),
            "以下のファイルで相対パスを使用できません。\n\n" + Fixture("clip.mp4") + "\n\n保存を中止します。");
  // Without relative paths and without a switch: the Ver1.00 list alone.
  h.Dialogs().On(373).Ok();
  h.Prompts().AnswerPath(list);
  ASSERT_TRUE(h.Command(kCmdSaveList));
  EXPECT_EQ(ReadText(list), "- QX-ムービーカッター Movie List Ver1.00 -\r\n" + Fixture("clip.mp4") + "\r\n");
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterCommands, MovieListsRoundTripThroughTheCommandsTheCommandLineAndADrop) {
  NEED_FIXTURES("clip.avi", "movie.qxv", "red.png");
  ProgramHarness h("cutter-commands");
  ASSERT_TRUE(StartCutter(h));
  qxtest::ScratchDir scratch{"cutter-commands-lists"};
  // The movies inside the list's folder, one in a subfolder.
  std::filesystem::create_directories(scratch.File("sub"));
  const std::string avi = scratch.File("a.avi"), qxv = scratch.File("sub/m.qxv"), png = scratch.File("red.png");
  std::filesystem::copy_file(Fixture("clip.avi"), avi);
  std::filesystem::copy_file(Fixture("movie.qxv"), qxv);
  std::filesystem::copy_file(Fixture("red.png"), png);

  h.Prompts().AnswerPath(avi);
  ASSERT_TRUE(h.Command(kCmdNew));
  h.Prompts().AnswerPath(qxv);
  ASSERT_TRUE(h.Command(kCmdAddFile));
  CQXVEditView& view = View(h);
  ASSERT_EQ(view.Session().List().Count(), 2);
  std::vector<TelopPicEntry> entries(1);
  entries[0].path = png;
  entries[0].start = 0.1;
  entries[0].end = 1.0;
  entries[0].x = 10;
  entries[0].y = 20;
  Doc(h).SetOverlaySet(std::move(entries));
  App(h).settings.config.trimmingOn = 1;
  App(h).settings.config.trimWidth = 200;
  Doc(h).ApplyCrop();  // as the trimming dialog will
  const std::vector<CutItem> before = view.Session().List().Items();

  const std::string list = scratch.File("cut.mvl");
  h.Dialogs().On(373).Click(kIdcSelectAll).Check(kIdcSaveRelative).Ok();
  h.Prompts().AnswerPath(list);
  ASSERT_TRUE(h.Command(kCmdSaveList));
  const std::string text = ReadText(list);
  EXPECT_EQ(text.substr(0, text.find("*Telop")),
            "- QX-ムービーカッター Movie List Ver1.01 -\r\nRelativePath\r\na.avi\r\nsub/m.qxv\r\n*Sound\r\n\r\n");
  EXPECT_NE(text.find("*Telop\r\n1\r\n#red.png\r\n>0:0.100:1.000:0.000:0.000:10:20:\r\n"), std::string::npos);
  EXPECT_NE(text.find("*Trimming\r\n>1:0:0:200:240:\r\n"), std::string::npos);

  // New empties everything; loading brings the same items, lengths,
  // overlays and settings back.
  h.Prompts().AnswerPath(avi);
  ASSERT_TRUE(h.Command(kCmdNew));
  EXPECT_TRUE(Doc(h).overlays.empty());
  EXPECT_EQ(App(h).settings.config.trimWidth.Get(), 320);
  h.Prompts().AnswerPath(list);
  ASSERT_TRUE(h.Command(kCmdLoadList));
  const auto same = [&] {
    const std::vector<CutItem>& after = view.Session().List().Items();
    if (after.size() != before.size()) return false;
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i].path != before[i].path || after[i].kind != before[i].kind ||
          std::abs(after[i].ListLength() - before[i].ListLength()) > 1e-9)
        return false;
    return true;
  };
  EXPECT_TRUE(same());
  ASSERT_EQ(Doc(h).overlays.size(), 1u);
  EXPECT_EQ(Doc(h).overlays[0].path, png);
  EXPECT_EQ(Doc(h).overlays[0].x, 10);
  EXPECT_EQ(Doc(h).overlays[0].width, 16);
  EXPECT_EQ(App(h).settings.config.trimWidth.Get(), 200);
  EXPECT_EQ(view.ControlBar().state.OverlayMarks().size(), 1u);
  EXPECT_TRUE(MessageTexts(h).empty());

  // A dropped "LIST.MVL" loads too.
  const std::string upper = scratch.File("LIST.MVL");
  std::filesystem::copy_file(list, upper);
  ASSERT_TRUE(h.Command(kCmdClose));
  ASSERT_EQ(view.Session().List().Count(), 0);
  ASSERT_TRUE(qxuitest::Drop(view.VideoWindow(), {upper}, QPoint(20, 20)));
  EXPECT_TRUE(h.RunUntil([&] { return view.Session().List().Count() == 2; }));
  EXPECT_TRUE(same());

  // A list with a transition loads it between the same two movies.
  const std::string trans = scratch.File("trans.mvl");
  std::ofstream(trans, std::ios::binary) << kMovieListHeader100 << "\r\n"
                                         << avi << "\r\n< トランジション - 0.500秒: クロスディゾルブ >\r\n"
                                         << avi << "\r\n";
  h.Prompts().AnswerPath(trans);
  ASSERT_TRUE(h.Command(kCmdLoadList));
  ASSERT_EQ(view.Session().List().Count(), 3);
  EXPECT_EQ(view.Session().List().At(1).kind, kKindTransition);
  EXPECT_DOUBLE_EQ(view.Session().List().At(1).sourceLength, 0.5);
  EXPECT_TRUE(MessageTexts(h).empty());
  // A sound section naming a track plays that track in place of the
  // movies' sound and the load goes on; a format error keeps what was read
  // before it, sections included.
  const std::string sound = scratch.File("sound.mvl");
  std::ofstream(sound, std::ios::binary) << kMovieListHeader100 << "\r\n"
                                         << avi << "\r\n*Sound\r\n"
                                         << avi << "\r\n"
                                         << avi << "\r\n";
  h.Prompts().AnswerPath(sound);
  ASSERT_TRUE(h.Command(kCmdLoadList));
  EXPECT_EQ(view.Session().List().Count(), 2);
  EXPECT_TRUE(MessageTexts(h).empty());
  EXPECT_TRUE(view.Session().AudioTrackMode());
  EXPECT_EQ(Doc(h).mixer.TrackCount(), 1);
  const std::string broken = scratch.File("broken.mvl");
  std::ofstream(broken, std::ios::binary) << kMovieListHeader100 << "\r\n"
                                          << avi << "\r\n*Trimming\r\n>1:2:2:100:100:\r\n"
                                          << avi << "\r\n*Aspect\r\nno values\r\n"
                                          << avi << "\r\n";
  h.Prompts().AnswerPath(broken);
  ASSERT_TRUE(h.Command(kCmdLoadList));
  EXPECT_EQ(view.Session().List().Count(), 2);
  EXPECT_EQ(App(h).settings.config.trimWidth.Get(), 100);
  EXPECT_EQ(MessageTexts(h).size(), 1u);
  EXPECT_EQ(h.Close(), 0);

  // The command line.
  ProgramHarness h2("cutter-commands");
  ASSERT_TRUE(StartCutter(h2, {upper}));
  EXPECT_EQ(View(h2).Session().List().Count(), 2);
  EXPECT_EQ(h2.Close(), 0);
}

}  // namespace
}  // namespace qx::cutter

namespace qx::cutter {
namespace {

// The composed picture shown after the view redraws (rows as the readers
// deliver them: bottom-up).
struct Shown {
  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
  uint32_t At(int x, int yFromTop) const {
    return pixels.at(static_cast<size_t>(h - 1 - yFromTop) * static_cast<size_t>(w) + static_cast<size_t>(x));
  }
};

Shown Redraw(ProgramHarness& h) {
  Shown s;
  View(h).onPresent = [&s](const uint32_t* p, int w, int hh) {
    s.pixels.assign(p, p + static_cast<size_t>(w) * static_cast<size_t>(hh));
    s.w = w;
    s.h = hh;
  };
  View(h).MoveTo(0.5);
  h.RunUntil([&s] { return !s.pixels.empty(); });
  View(h).onPresent = nullptr;
  return s;
}

TEST(CutterCommands, ListedOverlaysAndZoomsReachTheComposedFrame) {
  NEED_FIXTURES("clip.avi", "red.png");
  ProgramHarness h("cutter-commands");
  ASSERT_TRUE(StartCutter(h));
  qxtest::ScratchDir scratch{"cutter-commands-compose"};
  const std::string list = scratch.File("telop.mvl");
  std::ofstream(list, std::ios::binary) << kMovieListHeader100 << "\r\n"
                                        << Fixture("clip.avi") << "\r\n*Telop\r\n1\r\n#" << Fixture("red.png")
                                        << "\r\n>0:0.000:1.500:0.000:0.000:40:60:\r\n";
  Doc(h).OpenMovie(Fixture("clip.avi"));
  const Shown plain = Redraw(h);
  ASSERT_EQ(plain.w, 320);
  ASSERT_EQ(plain.h, 240);
  h.Prompts().AnswerPath(list);
  ASSERT_TRUE(h.Command(kCmdLoadList));
  ASSERT_EQ(Doc(h).overlays.size(), 1u);
  const Shown telop = Redraw(h);
  ASSERT_EQ(telop.w, 320);
  // The 16 x 8 red picture covers (40, 60) .. (55, 67) from the top left.
  for (auto [x, y] : {std::pair{40, 60}, std::pair{55, 67}, std::pair{47, 63}}) {
    const uint32_t p = telop.At(x, y);
    EXPECT_GT(p >> 16 & 0xFF, 230u) << x << "," << y;
    EXPECT_LT(p >> 8 & 0xFF, 30u) << x << "," << y;
    EXPECT_LT(p & 0xFF, 30u) << x << "," << y;
  }
  EXPECT_EQ(telop.At(39, 60) & 0xFFFFFF, plain.At(39, 60) & 0xFFFFFF);
  EXPECT_EQ(telop.At(56, 68) & 0xFFFFFF, plain.At(56, 68) & 0xFFFFFF);

  // A zoom region over the whole clip, at once at twice the size: the centre
  // stays, the corners show what lay nearer the centre.
  const std::string zoom = scratch.File("zoom.mvl");
  std::ofstream(zoom, std::ios::binary)
      << kMovieListHeader100 << "\r\n"
      << Fixture("clip.avi") << "\r\n*Telop\r\n0\r\n*Zoom\r\n1\r\n#z\r\n>0.000:2.000:0.000:0.000:2.000:50.000:50.000:"
      << "2.000:50.000:50.000:\r\n";
  h.Prompts().AnswerPath(zoom);
  ASSERT_TRUE(h.Command(kCmdLoadList));
  ASSERT_EQ(Doc(h).zooms.size(), 1u);
  EXPECT_TRUE(Doc(h).overlays.empty());
  const Shown zoomed = Redraw(h);
  ASSERT_EQ(zoomed.w, 320);
  int differ = 0;
  for (int y = 0; y < 240; y += 8)
    for (int x = 0; x < 320; x += 8) differ += (zoomed.At(x, y) & 0xFFFFFF) != (plain.At(x, y) & 0xFFFFFF);
  EXPECT_GT(differ, 600);  // of 1200 samples
  // The sample at (80, 60) of the zoomed frame is the plain frame's (120, 90).
  const uint32_t a = zoomed.At(80, 60), b = plain.At(120, 90);
  for (int shift : {0, 8, 16})
    EXPECT_NEAR(static_cast<int>(a >> shift & 0xFF), static_cast<int>(b >> shift & 0xFF), 40);
  EXPECT_EQ(View(h).ControlBar().state.ZoomRanges().size(), 1u);

  // A list that cannot be opened leaves the cut as it is.
  h.Prompts().AnswerPath(scratch.File("missing.mvl"));
  ASSERT_TRUE(h.Command(kCmdLoadList));
  EXPECT_EQ(MessageTexts(h).back(), "読み込みに失敗しました");
  EXPECT_EQ(View(h).Session().List().Count(), 1);
  // The help page opens in the browser; a failure shows nothing.
  h.Prompts().AnswerUrl(false);
  ASSERT_TRUE(h.Command(kCmdOnlineHelp));
  EXPECT_EQ(h.Prompts().Records().back().kind, qxui::PromptKind::Url);
  EXPECT_EQ(h.Prompts().Records().back().text, OnlineHelpUrl());
  EXPECT_EQ(MessageTexts(h).size(), 1u);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterCommands, TrimmingPastTheFrameIsCutToTheFrameWhenTheViewRedraws) {
  NEED_FIXTURES("clip.mp4", "movie.qxv");
  ProgramHarness h("cutter-commands");
  ASSERT_TRUE(StartCutter(h));
  CutterConfig& c = App(h).settings.config;
  Doc(h).OpenMovie(Fixture("clip.mp4"));
  const Shown plain = Redraw(h);
  ASSERT_EQ(plain.w, 320);
  struct Case {
    const char* movie;
    int x, y, w, h;
    int shownW, shownH;
  };
  // The QXV is 64 x 48, the MP4 320 x 240. A rectangle wholly outside shows
  // the whole frame; one reaching past the edge shows the part inside.
  const Case cases[] = {
      {"clip.mp4", 300, 200, 320, 240, 20, 40}, {"clip.mp4", 0, 0, 9999, 9999, 320, 240},
      {"clip.mp4", 400, 10, 16, 16, 320, 240},  {"movie.qxv", 100, 100, 10, 10, 64, 48},
      {"movie.qxv", 40, 30, 100, 100, 24, 18},  {"movie.qxv", 8, 8, 16, 16, 16, 16},
  };
  for (const Case& k : cases) {
    Doc(h).OpenMovie(Fixture(k.movie));
    ASSERT_EQ(View(h).Session().List().Count(), 1) << k.movie;
    c.trimmingOn = 1;
    c.trimX = k.x;
    c.trimY = k.y;
    c.trimWidth = k.w;
    c.trimHeight = k.h;
    Doc(h).ApplyCrop();
    const Shown s = Redraw(h);
    EXPECT_EQ(s.w, k.shownW) << k.movie << " " << k.x << "," << k.y;
    EXPECT_EQ(s.h, k.shownH) << k.movie << " " << k.x << "," << k.y;
    if (std::string(k.movie) == "clip.mp4" && k.x == 300 && s.w == 20 && s.h == 40) {
      // The cut shows the frame's own pixels at (300, 200) and beyond.
      for (int shift : {0, 8, 16})
        EXPECT_NEAR(static_cast<int>(s.At(5, 5) >> shift & 0xFF), static_cast<int>(plain.At(305, 205) >> shift & 0xFF),
                    24);
    }
  }
  c.trimmingOn = 0;
  EXPECT_EQ(h.Close(), 0);
}

// The video window as it shows now: the box of the pixels that differ from
// the background, and the background's own pixel at the top left.
struct Displayed {
  qxui::Rect box{0, 0, 0, 0};
  uint32_t corner = 0;  // 0x00RRGGBB
};

Displayed GrabVideoWindow(ProgramHarness& h) {
  h.RunPosted();
  qxui::Canvas canvas;
  Displayed d;
  if (!View(h).VideoWindow().Grab(&canvas)) return d;
  auto at = [&canvas](int x, int y) {
    const uint8_t* p = canvas.Bits() + (static_cast<size_t>(y) * canvas.Width() + x) * 4;
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
  };
  d.corner = at(0, 0);
  int left = canvas.Width(), top = canvas.Height(), right = -1, bottom = -1;
  for (int y = 0; y < canvas.Height(); ++y)
    for (int x = 0; x < canvas.Width(); ++x)
      if (at(x, y) != d.corner) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
  if (right >= 0) d.box = qxui::Rect{left, top, right + 1, bottom + 1};
  return d;
}

TEST(CutterCommands, NeverEnlargeAndBackgroundColourChangeTheShownWindow) {
  NEED_FIXTURES("movie.qxv");
  ProgramHarness h("cutter-commands");
  ASSERT_TRUE(StartCutter(h));
  CQXVEditApp& app = App(h);
  app.settings.config.neverEnlarge = 0;
  app.MainFrame()->Move(qxui::Rect{0, 0, 640, 480});
  Doc(h).OpenMovie(Fixture("movie.qxv"));  // 64 x 48 grey
  ASSERT_EQ(View(h).Session().List().Count(), 1);
  // A red background by the command: the letterbox around the frame shows it.
  h.Prompts().AnswerColor(qxui::Rgb(255, 0, 0));
  ASSERT_TRUE(h.Command(kCmdBackground));
  View(h).MoveTo(0.2);
  const qxui::Size client = View(h).VideoWindow().ClientSize();
  const Displayed enlarged = GrabVideoWindow(h);
  EXPECT_EQ(enlarged.corner, 0xFF0000u);
  EXPECT_GT(enlarged.box.Width(), 64 * 3);
  EXPECT_NEAR(enlarged.box.Width() * 48, enlarged.box.Height() * 64, 64 * 3);

  // Never enlarge: the frame at its own size in the middle, at once.
  ASSERT_TRUE(h.Command(kCmdNeverEnlarge));
  EXPECT_EQ(h.State(kCmdNeverEnlarge).checked, 1);
  const Displayed own = GrabVideoWindow(h);
  EXPECT_EQ(own.box.Width(), 64);
  EXPECT_EQ(own.box.Height(), 48);
  EXPECT_NEAR(own.box.left, (client.cx - 64) / 2, 1);
  EXPECT_NEAR(own.box.top, (client.cy - 48) / 2, 1);
  EXPECT_EQ(own.corner, 0xFF0000u);

  // A blue background by the command, measured inside the shown window on
  // both sides of the frame.
  h.Prompts().AnswerColor(qxui::Rgb(0, 0, 255));
  ASSERT_TRUE(h.Command(kCmdBackground));
  const Displayed blue = GrabVideoWindow(h);
  EXPECT_EQ(blue.corner, 0x0000FFu);
  EXPECT_EQ(blue.box.Width(), 64);
  EXPECT_EQ(blue.box.Height(), 48);

  // Off again: enlarged as before, and the window spans the view above the bar.
  ASSERT_TRUE(h.Command(kCmdNeverEnlarge));
  const Displayed back = GrabVideoWindow(h);
  EXPECT_EQ(back.box.Width(), enlarged.box.Width());
  const qxui::Size view = View(h).ClientSize();
  EXPECT_EQ(View(h).VideoWindow().ClientSize().cx, view.cx);
  EXPECT_EQ(View(h).VideoWindow().ClientSize().cy, view.cy - app.controlBarHeight);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterCommands, EveryMovieOnTheCommandLineIsTaken) {
  NEED_FIXTURES("clip.mp4", "clip.avi");
  ProgramHarness h("cutter-commands");
  ASSERT_TRUE(StartCutter(h, {Fixture("clip.mp4"), "-x", Fixture("clip.avi")}));
  const CutList& list = View(h).Session().List();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.At(0).path, Fixture("clip.mp4"));
  EXPECT_EQ(list.At(1).path, Fixture("clip.avi"));
  EXPECT_TRUE(MessageTexts(h).empty());
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterCommands, FileChoosersOfferTheFilterLastChosenPerCommand) {
  NEED_FIXTURES("clip.mp4");
  ProgramHarness h("cutter-commands");
  ASSERT_TRUE(StartCutter(h));
  auto offered = [&h] { return h.Prompts().Records().back().flags; };
  // Open: the first filter at first; the third chosen is offered next time.
  h.Prompts().AnswerFilterIndex(3);
  h.Prompts().AnswerPath(Fixture("clip.mp4"));
  ASSERT_TRUE(h.Command(kCmdOpen));
  EXPECT_EQ(offered(), 1u);
  ASSERT_EQ(View(h).Session().List().Count(), 1);
  // Add keeps its own; a cancelled chooser keeps what was there.
  h.Prompts().AnswerFilterIndex(2);
  h.Prompts().AnswerPath("");
  ASSERT_TRUE(h.Command(kCmdAddFile));
  EXPECT_EQ(offered(), 1u);
  h.Prompts().AnswerPath("");
  ASSERT_TRUE(h.Command(kCmdOpen));
  EXPECT_EQ(offered(), 3u);
  h.Prompts().AnswerPath("");
  ASSERT_TRUE(h.Command(kCmdOpen));
  EXPECT_EQ(offered(), 3u);
  h.Prompts().AnswerPath("");
  ASSERT_TRUE(h.Command(kCmdAddFile));
  EXPECT_EQ(offered(), 2u);
  // New and the list commands each start on the first filter.
  for (int id : {kCmdNew, kCmdLoadList}) {
    h.Prompts().AnswerPath("");
    ASSERT_TRUE(h.Command(id));
    EXPECT_EQ(offered(), 1u) << id;
    EXPECT_EQ(h.Prompts().Records().back().kind, qxui::PromptKind::OpenFile) << id;
  }
  EXPECT_EQ(View(h).Session().List().Count(), 1);
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
}  // namespace qx::cutter
