// The slide show in the running picture program, offscreen: its menu
// options, Ctrl+P (33109) playing three pictures in the view on the manual
// clock against the off-line engine, the stop and the close during a show,
// and the PNG output (33317) under the progress dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ui/progress_dlg.h"
#include "picture/slideshow/slideshow_engine.h"
#include "picture/slideshow/slideshow_movie.h"
#include "picture/ui/movie_output.h"
#include "picture/ui/slide_dialogs.h"
#include "picture/ui/slide_show_host.h"
#include "platform/manual_clock.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/picture/ui/picture_program.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/inject.h"
#include "ui/dialog_script.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

TEST(SlideShowProgram, LoopAndShuffleAreTicked) {
  Program p;
  ASSERT_TRUE(p.Start());
  for (const auto& [id, setting] : {std::pair{33116, &ConfigBlock::slideLoop}, {33124, &ConfigBlock::slideShuffle}}) {
    const int32_t before = p.Config().*setting;
    ASSERT_TRUE(p.h.Command(id));
    EXPECT_EQ(p.Config().*setting, before ? 0 : 1);
    EXPECT_EQ(p.h.State(id).checked, before ? 0 : 1);
  }
}

// The resident set size of this process in kB.
long ResidentKb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The program on a folder of three PNGs (ImageMagick: a red, a lime and a
// blue picture of different shapes, or those given), the show's output
// 64 x 48 at the given rate, one fade step of the given times.
struct ShowProgram {
  qxuitest::ProgramHarness h{"picture"};
  CMainFrame* frame = nullptr;
  CDreampaintboxView* view = nullptr;
  CDreampaintboxDoc* doc = nullptr;
  std::string dir = h.HomeFile("slides");

  bool Start(bool manualClock, std::vector<std::string> pictures = {}) {
    if (pictures.empty()) pictures = {"-size 40x30 xc:red", "-size 24x40 xc:lime", "-size 60x20 gradient:blue-yellow"};
    fs::create_directories(dir);
    for (size_t i = 0; i < pictures.size(); ++i)
      if (!Magick(pictures[i] + " '" + dir + "/s" + std::to_string(i) + ".png'")) return false;
    if (manualClock) h.Clock();
    if (!h.Start(std::make_unique<CDreampaintboxApp>(), {dir})) return false;
    frame = dynamic_cast<CMainFrame*>(h.App().MainFrame());
    view = frame ? dynamic_cast<CDreampaintboxView*>(frame->ActiveView()) : nullptr;
    doc = view ? view->Doc() : nullptr;
    return doc && doc->Core().itemCount == int32_t(pictures.size());
  }
  CDreampaintboxApp& App() { return h.App<CDreampaintboxApp>(); }
  void Settings(double rate, int32_t displayMs, int32_t transitionMs) {
    SlideShowSettings& s = App().slideShow.header;
    s.outputWidth = 64;
    s.outputHeight = 48;
    s.frameRate = rate;
    s.useBackground = 0;
    s.useMusic = 0;
    SlideEffectStep step = DefaultSlideEffectStep();
    step.zoomOn = 0;
    step.panOn = 0;
    step.displayMs = displayMs;
    step.transitionMs = transitionMs;
    step.transitionType = 1;
    SlideShowConfig& c = App().slideShow;
    c.sets[size_t(c.currentSet)].steps = {step};
    c.sets[size_t(c.currentSet)].randomOrder = 0;
  }
  std::vector<uint32_t> Frame() const {
    return std::vector<uint32_t>(doc->Core().edit.pixels(),
                                 doc->Core().edit.pixels() + size_t(doc->Core().edit.width) * doc->Core().edit.height);
  }
  // ms milliseconds of the show's timer, then the drawing of what it
  // composed (or the show's end).
  void Run(uint64_t ms) {
    ManualClock& clock = h.Clock();
    ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
    clock.Advance(ms);
    // The timer sleeps again, or it ended the show and the end came.
    ASSERT_TRUE(h.RunUntil([&] { return clock.SleeperCount() == 1 || !view->AsViewFrame().View().SlideShowOpen(); }));
    h.RunPosted();
  }
};

TEST(SlideShowProgram, CtrlPPlaysTheListInTheViewAndStopsOnTheSlideShown) {
  ShowProgram p;
  ASSERT_TRUE(p.Start(true));
  // 10 fps: three display frames, then two transition frames a slide.
  p.Settings(10, 300, 200);
  const std::string idleTitle = p.frame->Text();
  const int32_t idleStrip = p.frame->StandardStripBitmap();
  EXPECT_TRUE(p.h.State(33109).enabled);
  ASSERT_TRUE(p.h.Command(33109));
  ASSERT_TRUE(p.view->AsViewFrame().View().SlideShowRunning());
  EXPECT_TRUE(p.view->AsViewFrame().View().SlideShowOpen());
  EXPECT_EQ(p.doc->Core().Navigation().Facts().showRunning, true);
  EXPECT_EQ(p.doc->Core().edit.width, 64);
  EXPECT_EQ(p.doc->Core().edit.height, 48);
  EXPECT_EQ(p.frame->StandardStripBitmap(), p.frame->ToolBarResources().slideShowBitmap);
  EXPECT_NE(p.frame->StandardStripBitmap(), idleStrip);
  EXPECT_NE(p.frame->Text().find("s0.png (1/3)"), std::string::npos) << p.frame->Text();
  EXPECT_FALSE(p.h.State(32785).enabled) << "no file opened during a show";
  // A dropped picture is refused while the show plays.
  const std::string dropped = p.dir + "/dropped.png";
  ASSERT_TRUE(Magick("-size 8x8 xc:white '" + dropped + "'"));
  EXPECT_FALSE(qxuitest::Drop(*p.view, {dropped}, QPoint(10, 10)));
  EXPECT_EQ(p.doc->Core().itemCount, 3);

  // The off-line engine on the same document gives the frame of every
  // period.
  DocumentSlideHost host(p.doc->Core());
  host.TakeSettings();
  SlideShowEngine offline(host);
  offline.BuildStepAssignment(1);
  ASSERT_TRUE(offline.StartSlideShowOutput());
  const long rssBefore = ResidentKb();
  for (int32_t period = 1; period <= 7; ++period) {
    p.Run(100);
    offline.StepSlideShowOutput();
    SCOPED_TRACE(period);
    ASSERT_EQ(p.Frame(), offline.outputFrame);
    if (period == 4) p.h.Screenshot(*p.frame, "slideshow/mid-transition");
  }
  EXPECT_NE(p.frame->Text().find("s1.png (2/3)"), std::string::npos) << p.frame->Text();
  EXPECT_GT(p.view->SlideShow().FramesDrawn(), 0);
  // Playing on costs no memory frame by frame.
  for (int32_t period = 0; period < 4; ++period) p.Run(100);
  EXPECT_LT(ResidentKb() - rssBefore, 16 * 1024);

  // 33109 again: the show ends at the next period on the slide it showed
  // (the third one, in its display), which becomes the current item.
  ASSERT_TRUE(p.h.Command(33109));
  EXPECT_TRUE(p.view->AsViewFrame().View().SlideShowRunning()) << "until the next period";
  p.Run(100);
  EXPECT_FALSE(p.view->AsViewFrame().View().SlideShowOpen());
  EXPECT_FALSE(p.view->AsViewFrame().View().SlideShowRunning());
  EXPECT_EQ(p.doc->Core().currentItem, 2);
  EXPECT_EQ(p.doc->Core().edit.width, 60);
  EXPECT_EQ(p.doc->Core().edit.height, 20);
  EXPECT_EQ(p.frame->StandardStripBitmap(), idleStrip);
  EXPECT_NE(p.frame->Text().find("s2.png (3/3)"), std::string::npos) << p.frame->Text();
  EXPECT_NE(p.frame->Text(), idleTitle);
  offline.EndSlideShowOutput();
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(SlideShowProgram, ShowWithoutLoopEndsOnTheLastSlideAndACloseWaitsForTheEnd) {
  ShowProgram p;
  ASSERT_TRUE(p.Start(true));
  p.Settings(10, 100, 100);
  p.doc->Core().GoToItem(1);
  // From the current item: the second and the third slide, one period a
  // display and one a transition.
  ASSERT_TRUE(p.h.Command(33109));
  p.Run(300);
  EXPECT_FALSE(p.view->AsViewFrame().View().SlideShowOpen());
  EXPECT_EQ(p.doc->Core().currentItem, 2);

  // A close during a show asks it to stop and comes again once it ended.
  p.App().config.slideLoop = 1;
  ASSERT_TRUE(p.h.Command(33109));
  p.frame->PostMessage(qxui::kWmClose);
  p.h.RunPosted();
  EXPECT_TRUE(p.view->AsViewFrame().View().SlideShowOpen()) << "the close waits for the show's end";
  p.h.Clock().Advance(100);
  EXPECT_EQ(p.h.Close(), 0);
}

// Whether the PNG output is wanted at a rate: 3 s displays and 1 s
// transitions over three slides.
struct PngRun {
  ShowProgram p;
  int32_t before = 0;

  void Output() {
    before = p.doc->Core().itemCount;
    p.h.Dialogs().On(177).Run([](qxui::Dialog& d) {
      auto& progress = static_cast<CDlgProgress1&>(d);
      qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
    });
    ASSERT_TRUE(p.h.Command(33317));
  }
  std::string Path(int32_t i) const { return p.doc->Core().items[before + i].path; }
};

TEST(SlideShowProgram, TemporaryPngFramesJoinTheList) {
  // Three slides of 3 s + 1 s at 10 fps: 110 frames; at 29.97 fps the
  // frames counted (1 s + 0.5 s: 119.88) are all handed on although their
  // periods do not end on a whole millisecond.
  struct Case {
    double rate;
    int32_t displayMs, transitionMs, expected;
  };
  for (const Case& c : {Case{10.0, 3000, 1000, 110}, Case{29.97, 1000, 500, 119}}) {
    const double rate = c.rate;
    SCOPED_TRACE(rate);
    PngRun run;
    ASSERT_TRUE(run.p.Start(false));
    run.p.Settings(rate, c.displayMs, c.transitionMs);
    run.p.doc->Core().GoToItem(1);
    run.Output();
    const int32_t expected = c.expected;
    ASSERT_EQ(run.p.doc->Core().itemCount - run.before, expected);
    EXPECT_EQ(run.p.doc->Core().currentItem, run.before) << "the first frame written is shown";
    EXPECT_EQ(run.p.doc->Core().items[run.before].temporary, 1);
    EXPECT_TRUE(run.p.h.Dialogs().Records().size() >= 1);
    if (rate != 10.0) continue;
    // Without a background the pixels outside the slides are transparent,
    // the slide opaque (Debian's Pillow reads them): frame 45 shows the
    // narrow second slide.
    const std::string alpha =
        CommandOutput("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + run.Path(45) +
                      "'); im = im.convert('RGBA'); print(im.getpixel((0, 0))[3], im.getpixel((32, 24))[3])\"");
    EXPECT_EQ(alpha, "0 255\n");
    // Every frame is a PNG identify reads; they stay as artifacts.
    const std::string artifacts = run.p.h.Artifact("slideshow/png");
    fs::remove_all(artifacts);
    fs::create_directories(artifacts);
    std::string files;
    for (int32_t i = 0; i < expected; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame%03d.png", i);
      fs::copy_file(run.Path(i), artifacts + name);
      files += " '" + artifacts + name + "'";
    }
    std::string identified = CommandOutput("identify-im6.q16 -format '%m %wx%h\\n'" + files), one = "PNG 64x48\n", all;
    for (int32_t i = 0; i < expected; ++i) all += one;
    EXPECT_EQ(identified, all);
    // Frame 34 is in the middle of the first fade: both slides show.
    const std::vector<uint32_t> mid = MagickPixels(run.Path(34));
    ASSERT_EQ(mid.size(), 64u * 48u);
    const uint32_t centre = mid[24 * 64 + 32];
    EXPECT_GT(centre >> 16 & 0xFF, 0x40u) << std::hex << centre;  // red fading
    EXPECT_GT(centre >> 8 & 0xFF, 0x40u) << std::hex << centre;   // lime coming
  }
}

TEST(SlideShowProgram, PngOutputKeepsTheFramesWrittenWhenStoppedOrWhenAWriteFails) {
  {
    PngRun run;
    ASSERT_TRUE(run.p.Start(false));
    run.p.Settings(10, 3000, 1000);
    CDreampaintboxDoc& doc = *run.p.doc;
    run.before = doc.Core().itemCount;
    // Stop once five frames joined the list. The worker goes on meanwhile,
    // so the click counts the frames with the list held: at most the one
    // frame on its way then (saved, waiting for the list) joins after it.
    int32_t atStop = 0;
    run.p.h.Dialogs().On(177).Run([&](qxui::Dialog& d) {
      auto& progress = static_cast<CDlgProgress1&>(d);
      qxui::WaitWhileProcessing(
          [&] {
            qx::MutexLock lock(doc.Core().DocumentMutex());
            return doc.Core().itemCount >= run.before + 5;
          },
          qxtest::kHangMs);
      {
        qx::MutexLock lock(doc.Core().DocumentMutex());
        atStop = doc.Core().itemCount - run.before;
        d.Item(kIdcProgressStop).Click();
      }
      qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
    });
    ASSERT_TRUE(run.p.h.Command(33317));
    const int32_t written = doc.Core().itemCount - run.before;
    ASSERT_GE(atStop, 5);
    EXPECT_GE(written, atStop);
    EXPECT_LE(written, atStop + 1) << "frames written after Stop";
    for (int32_t i = 0; i < written; ++i) EXPECT_TRUE(fs::file_size(run.Path(i)) > 0) << i;
  }
  {
    // A noisy second slide makes frames larger than the files allowed: the
    // first slide's frames are kept, then the message ends the run.
    PngRun run;
    ASSERT_TRUE(run.p.Start(false, {"-size 40x30 xc:red", "-size 64x48 xc: +noise Random", "-size 8x8 xc:blue"}));
    run.p.Settings(10, 3000, 1000);
    UnderFileSizeLimit(4000, [&] { run.Output(); });
    ASSERT_TRUE(run.p.h.RunUntil([&] {
      for (const qxui::PromptRecord& r : run.p.h.Prompts().Records())
        if (r.kind == qxui::PromptKind::MessageBox && r.text == "書き込みに失敗しました") return true;
      return false;
    }));
    const int32_t written = run.p.doc->Core().itemCount - run.before;
    EXPECT_GE(written, 30) << "the red slide's display";
    EXPECT_LT(written, 40);
    for (int32_t i = 0; i < written; ++i) EXPECT_LE(fs::file_size(run.Path(i)), 4000u) << i;
  }
}

// ---- the movie output (33111)

std::vector<std::string> MessagesOf(qxuitest::ProgramHarness& h) {
  std::vector<std::string> out;
  for (const qxui::PromptRecord& r : h.Prompts().Records())
    if (r.kind == qxui::PromptKind::MessageBox) out.push_back(r.text);
  return out;
}

// ffprobe's codec names of a movie's streams, one "type:codec" each.
std::string Codecs(const std::string& path) {
  return CommandOutput("ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 '" + path +
                       "' 2>/dev/null");
}

// With music found, 181 comes first: its choice is shown from the settings
// and stored by OK; the save chooser's filter 4 writes an MP4 of the length
// chosen with its picture and sound.
TEST(SlideShowProgram, MovieOutputAsksForTheLengthWhenTheMusicIsFound) {
  if (!qxtest::HaveProgram("ffprobe") || !qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg or ffprobe");
  ShowProgram p;
  ASSERT_TRUE(p.Start(false));
  p.Settings(10, 3000, 1000);
  const std::string music = qxtest::MakeFixture("slide_movie_ui", "tone20.wav",
                                                "ffmpeg -v error -f lavfi -i 'sine=f=440:r=44100:d=20' -ac 2 -f wav "
                                                "\"$OUT\"");
  ASSERT_TRUE(fs::exists(music));
  // The stored name is found under the slide-show resources.
  const std::string resources = p.App().slideResFolder;
  fs::create_directories(resources);
  fs::copy_file(music, resources + "/bgm.wav", fs::copy_options::overwrite_existing);
  SlideShowSettings& s = p.App().slideShow.header;
  s.useMusic = 1;
  SetFieldText(s.musicPath, "bgm.wav");
  p.App().config.slideMovieLengthRule = 3;
  p.doc->Core().GoToItem(2);

  p.h.Dialogs()
      .On(kIddSlideAvi)
      .Run([](qxui::Dialog& d) {
        for (int id : {kIdcSlideAviLength, kIdcSlideAviNoSlideLoop, kIdcSlideAviNoMusicLoop})
          EXPECT_TRUE(d.Item(id).IsEnabled()) << id;
        EXPECT_EQ(d.Item(kIdcSlideAviLength).CurSel(), 3);
      })
      .Screenshot(p.h.Artifact("slideshow/dialog181.png"))
      .Select(kIdcSlideAviLength, 1)
      .Ok();
  const std::string out = p.h.HomeFile("movies/show");
  fs::create_directories(p.h.HomeFile("movies"));
  p.h.Prompts().AnswerFilterIndex(4);
  p.h.Prompts().AnswerPath(out);
  p.h.Dialogs().On(177).Run([](qxui::Dialog& d) {
    auto& progress = static_cast<CDlgProgress1&>(d);
    qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
  });
  ASSERT_TRUE(p.h.Command(33111));
  EXPECT_EQ(p.App().config.slideMovieLengthRule, 1);
  EXPECT_EQ(p.doc->Core().currentItem, 2) << "the item current before is shown again";
  EXPECT_TRUE(MessagesOf(p.h).empty());
  // The name typed without an extension got the filter's.
  EXPECT_EQ(Codecs(out + ".mp4"), "h264,video\naac,audio\n");
  EXPECT_EQ(CommandOutput("ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets "
                          "-of csv=p=0 '" +
                          out + ".mp4'"),
            "200\n");
}

// Without music 181 is not shown (and, run by itself, has its controls
// disabled); the chooser's refusals and a movie that cannot be written
// show their messages and keep an existing file and no temporary.
TEST(SlideShowProgram, MovieOutputRefusalsAndFailuresKeepTheFiles) {
  ShowProgram p;
  ASSERT_TRUE(p.Start(false));
  p.Settings(10, 3000, 1000);
  const std::string dir = p.h.HomeFile("movies");
  fs::create_directories(dir);
  const std::string old(3000, 'o');
  std::ofstream(dir + "/old.qxv", std::ios::binary) << old;

  p.h.Prompts().AnswerFilterIndex(4);
  p.h.Prompts().AnswerPath(dir + "/clip.avi");  // "mp4ファイルの拡張子はmp4にして下さい"
  ASSERT_TRUE(p.h.Command(33111));
  p.h.Prompts().AnswerFilterIndex(1);
  p.h.Prompts().AnswerPath(dir + "/old");  // exists: asked, No
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  ASSERT_TRUE(p.h.Command(33111));
  p.h.Prompts().AnswerFilterIndex(1);
  p.h.Prompts().AnswerPath(dir + "/gone/new.qxv");  // no such folder: the writer cannot start
  ASSERT_TRUE(p.h.Command(33111));
  EXPECT_EQ(MessagesOf(p.h),
            (std::vector<std::string>{kMovieMp4ExtensionText, kMovieOverwriteText, kMovieOpenFailedText}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"old.qxv"});
  std::ifstream in(dir + "/old.qxv", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), old);

  // 181 by itself without music: disabled, showing the stored choice;
  // Cancel keeps the settings, OK stores them.
  SlideAviState state;
  state.lengthRule = 2;
  ConfigBlock& config = p.App().config;
  config.slideMovieLengthRule = 2;
  config.slideMovieNoSlideLoop = 1;
  config.slideMovieNoMusicLoop = 0;
  p.h.Dialogs()
      .On(kIddSlideAvi)
      .Run([](qxui::Dialog& d) {
        for (int id : {kIdcSlideAviLength, kIdcSlideAviNoSlideLoop, kIdcSlideAviNoMusicLoop})
          EXPECT_FALSE(d.Item(id).IsEnabled()) << id;
        EXPECT_EQ(d.Item(kIdcSlideAviLength).CurSel(), 2);
        EXPECT_EQ(d.Item(kIdcSlideAviNoSlideLoop).Check(), 1);
      })
      .Cancel();
  CDlgSlideAVI disabled(&config, &state, p.frame);
  EXPECT_EQ(disabled.DoModal(), qxui::kIdCancel);
  state.musicAvailable = true;
  p.h.Dialogs().On(kIddSlideAvi).Select(kIdcSlideAviLength, 0).Check(kIdcSlideAviNoMusicLoop).Ok();
  CDlgSlideAVI enabled(&config, &state, p.frame);
  EXPECT_EQ(enabled.DoModal(), qxui::kIdOk);
  EXPECT_EQ(config.slideMovieLengthRule, 0);
  EXPECT_EQ(state.lengthRule, 0);
  EXPECT_EQ(config.slideMovieNoSlideLoop, 1);
  EXPECT_EQ(config.slideMovieNoMusicLoop, 1);
}

}  // namespace
}  // namespace qx::picture
