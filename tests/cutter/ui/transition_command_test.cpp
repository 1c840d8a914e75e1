// Transitions in the whole cutter, offscreen: the add-transition command with
// its dialog (368) and the GIF mask chooser, seeking into a transition (the
// picture shown, the seek preview and the still picture), movie lists that
// save and load transitions, and one screenshot per effect family.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "cutter/core/command_rules.h"
#include "cutter/core/movie_list.h"
#include "cutter/core/transition_effects.h"
#include "cutter/export/transition.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/doc_commands.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/option_dialogs.h"
#include "cutter/ui/select_dialog.h"
#include "cutter/ui/still_commands.h"
#include "platform/manual_clock.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

constexpr int kSideW = 320, kSideH = 240;

// Two 3 s movies of 320 x 240 at 25 fps with sound, of different pictures,
// and a small GIF.
std::string Clip(const std::string& name) {
  const std::string f = "ffmpeg -v error -nostdin -y ";
  const std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 ";
  const std::string mp4 = "-c:v libx264 -pix_fmt yuv420p -g 10 -c:a aac -shortest -f mp4 \"$OUT\"";
  std::string recipe;
  if (name == "a.mp4") recipe = f + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 " + sound + mp4;
  if (name == "b.mp4")
    recipe = f + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 " + sound + "-vf negate " + mp4;
  if (name == "quiet-a.mp4")
    recipe =
        f + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -c:v libx264 -pix_fmt yuv420p -g 10 -f mp4 \"$OUT\"";
  if (name == "quiet-b.mp4")
    recipe = f +
             "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -vf negate -c:v libx264 -pix_fmt yuv420p -g 10 "
             "-f mp4 \"$OUT\"";
  // 2 s at 20 fps with a stereo chirp at 44.1 kHz (no resampling on the way).
  const std::string chirp =
      "-f lavfi -i \"aevalsrc='0.4*sin(2*PI*(200+300*t)*t)|0.3*sin(2*PI*(250+200*t)*t)'"
      ":s=44100:d=2\" ";
  if (name == "a20.mp4") recipe = f + "-f lavfi -i testsrc2=size=320x240:rate=20:duration=2 " + chirp + mp4;
  if (name == "b20.mp4")
    recipe = f + "-f lavfi -i testsrc2=size=320x240:rate=20:duration=2 " + chirp + "-vf negate " + mp4;
  if (name == "mask.gif") recipe = f + "-f lavfi -i color=c=red:size=32x24 -frames:v 1 -f gif \"$OUT\"";
  return qxtest::MakeFixture("cutter-transition-ui", name, recipe);
}

#define NEED_CLIPS()                                                  \
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg"); \
  for (const char* name : {"a.mp4", "b.mp4", "mask.gif"}) ASSERT_FALSE(Clip(name).empty()) << "could not make " << name

// ffmpeg's frame of a file at frame start t, top-down BGRA.
std::vector<uint8_t> FfmpegFrame(const std::string& path, double t, const std::string& scratch) {
  char ss[32];
  std::snprintf(ss, sizeof ss, "%.3f", t);
  const std::string out = scratch + "/ref.raw";
  qxtest::RunCommand("ffmpeg -v error -nostdin -y -ss " + std::string(ss) + " -i '" + path +
                     "' -frames:v 1 -pix_fmt bgra -f rawvideo '" + out + "'");
  std::ifstream f(out, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t pixels) {
  double sum = 0;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(a[i * 4 + c]) - double(b[i * 4 + c]);
      sum += d * d;
    }
  const double mse = sum / (double(pixels) * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The media reader's picture at file time x: the first frame at or after it.
double FrameFrom(double x) {
  return std::ceil(x * 25 - 1e-6) / 25;
}

// A, then B, the position on A.
void OpenTwo(ProgramHarness& h) {
  Doc(h).OpenMovie(Clip("a.mp4"));
  Doc(h).AddMovie(Clip("b.mp4"));
  ASSERT_EQ(View(h).Session().List().Count(), 2);
  View(h).MoveTo(0.5);
  ASSERT_EQ(View(h).Session().List().current, 0);
}

TEST(CutterTransitions, TheCommandAsksPeriodAndEffectAndRefusesWhatDoesNotFit) {
  NEED_CLIPS();
  ProgramHarness h("cutter-transitions");
  ASSERT_TRUE(StartCutter(h));
  EXPECT_FALSE(h.State(kCmdAddTransition).enabled);
  OpenTwo(h);
  CQXVEditView& view = View(h);
  EXPECT_TRUE(h.State(kCmdAddTransition).enabled);

  // The dialog as it opens; 0.05 s is refused by it and nothing is added.
  h.Dialogs()
      .On(368)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Text(), "トランジションの追加");
        EXPECT_EQ(std::atof(d.Item(kIdcTransitionPeriod).Text().c_str()), 1.0);
        ASSERT_EQ(d.Item(kIdcTransitionEffect).Count(), kTransitionEffectCount);
        for (int i = 0; i < kTransitionEffectCount; ++i)
          EXPECT_EQ(d.Item(kIdcTransitionEffect).ItemText(i), kTransitionEffectNames[static_cast<size_t>(i)]);
        EXPECT_EQ(d.Item(kIdcTransitionEffect).CurSel(), 0);
      })
      .Screenshot(h.Artifact("dialog_368.png"))
      .Set(kIdcTransitionPeriod, "0.05")
      .Ok();
  ASSERT_TRUE(h.Command(kCmdAddTransition));
  EXPECT_EQ(MessageTexts(h), std::vector<std::string>{"0.1 から 99999 までの数字を入力してください。"});
  EXPECT_EQ(view.Session().List().Count(), 2);

  // 99999 s passes the dialog; the list refuses it, as it refuses 5 s after
  // a 3 s movie.
  for (const char* period : {"99999", "5"}) {
    h.Prompts().Clear();
    h.Dialogs().On(368).Set(kIdcTransitionPeriod, period).Ok();
    ASSERT_TRUE(h.Command(kCmdAddTransition));
    EXPECT_EQ(h.Dialogs().Records().back().result, qxui::kIdOk) << period;
    EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kPeriodTooLongText}) << period;
    EXPECT_EQ(view.Session().List().Count(), 2);
  }

  // The GIF mask asks for its file; cancelling the chooser adds nothing.
  h.Prompts().Clear();
  h.Dialogs().On(368).Set(kIdcTransitionPeriod, "1").Select(kIdcTransitionEffect, kEffectGifMask).Ok();
  h.Prompts().AnswerPath("");
  ASSERT_TRUE(h.Command(kCmdAddTransition));
  EXPECT_EQ(view.Session().List().Count(), 2);
  ASSERT_FALSE(h.Prompts().Records().empty());
  EXPECT_EQ(h.Prompts().Records().back().kind, qxui::PromptKind::OpenFile);
  h.Dialogs().On(368).Set(kIdcTransitionPeriod, "1").Select(kIdcTransitionEffect, kEffectGifMask).Ok();
  h.Prompts().AnswerPath(Clip("mask.gif"));
  ASSERT_TRUE(h.Command(kCmdAddTransition));
  ASSERT_EQ(view.Session().List().Count(), 3);
  const CutItem& t = view.Session().List().At(1);
  EXPECT_EQ(t.kind, kKindTransition);
  EXPECT_EQ(t.effect, kEffectGifMask);
  EXPECT_EQ(t.secondPath, Clip("mask.gif"));
  EXPECT_EQ(t.path, "< トランジション - 1.000秒: gifマスク - mask >");
  // Not next to a transition.
  EXPECT_FALSE(h.State(kCmdAddTransition).enabled);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterTransitions, ACrossDissolveSavedInAListReadsBackBetweenTheSameItems) {
  NEED_CLIPS();
  qxtest::ScratchDir scratch("cutter-transition-list");
  const std::string list = scratch.File("dissolve.mvl");
  {
    ProgramHarness h("cutter-transitions");
    ASSERT_TRUE(StartCutter(h));
    OpenTwo(h);
    h.Dialogs().On(368).Set(kIdcTransitionPeriod, "1.25").Ok();
    ASSERT_TRUE(h.Command(kCmdAddTransition));
    ASSERT_EQ(View(h).Session().List().Count(), 3);
    h.Dialogs().On(373).Ok();
    h.Prompts().AnswerPath(list);
    ASSERT_TRUE(h.Command(kCmdSaveList));
    EXPECT_TRUE(MessageTexts(h).empty());
    EXPECT_EQ(h.Close(), 0);
  }
  const std::string text = ReadText(list);
  EXPECT_NE(text.find("\r\n< トランジション - 1.250秒: クロスディゾルブ >\r\n"), std::string::npos) << text;

  ProgramHarness h("cutter-transitions");
  ASSERT_TRUE(StartCutter(h, {list}));
  const CutList& items = View(h).Session().List();
  ASSERT_EQ(items.Count(), 3);
  EXPECT_EQ(items.At(0).path, Clip("a.mp4"));
  EXPECT_EQ(items.At(1).kind, kKindTransition);
  EXPECT_EQ(items.At(1).effect, kEffectCrossDissolve);
  EXPECT_DOUBLE_EQ(items.At(1).sourceLength, 1.25);
  EXPECT_EQ(items.At(2).path, Clip("b.mp4"));
  EXPECT_NEAR(items.Length(), 6.0 - 1.25, 0.05);
  EXPECT_TRUE(MessageTexts(h).empty());
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterTransitions, SeekingIntoATransitionShowsItsPictureInTheViewThePreviewAndTheStill) {
  NEED_CLIPS();
  qxtest::ScratchDir scratch("cutter-transition-still");
  // A, a 1 s cross dissolve, B, from a movie list on the command line.
  const std::string list = scratch.File("ab.mvl");
  std::ofstream(list, std::ios::binary) << kMovieListHeader100 << "\r\n"
                                        << Clip("a.mp4") << "\r\n< トランジション - 1.000秒: クロスディゾルブ >\r\n"
                                        << Clip("b.mp4") << "\r\n";
  ProgramHarness h("cutter-transitions");
  ASSERT_TRUE(StartCutter(h, {list}));
  CQXVEditView& view = View(h);
  ASSERT_EQ(view.Session().List().Count(), 3);

  // To the transition's start (the end of A), then half its period on.
  ASSERT_TRUE(h.Command(kCmdNextBoundary));
  const double start = Position(h);
  EXPECT_NEAR(start, view.Session().List().At(1).listStart, 1e-9);
  std::vector<uint32_t> shown;
  view.onPresent = [&](const uint32_t* px, int w, int h2) { shown.assign(px, px + static_cast<size_t>(w) * h2); };
  view.MoveTo(start + 0.5);
  ASSERT_EQ(view.Session().List().current, 1);
  CCutTransition* t = Doc(h).CurrentTransition();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->FrameWidth(), kSideW);
  std::vector<uint32_t> rendered(static_cast<size_t>(kSideW) * kSideH);
  ASSERT_EQ(t->RenderFrame(rendered.data()), 1);
  EXPECT_EQ(shown, rendered);
  EXPECT_TRUE(h.State(32849).enabled);
  EXPECT_TRUE(h.State(kCmdStillFile).enabled);

  // The seek preview makes its own transition and gives the same picture
  // (rows top-down).
  auto preview = Doc(h).OpenPreviewReader(start + 0.5);
  ASSERT_NE(preview, nullptr);
  int pw = 0, ph = 0;
  const std::vector<uint32_t> pop = Doc(h).GetPreviewFrame(preview.get(), &pw, &ph, start + 0.5);
  ASSERT_EQ(pw, kSideW);
  ASSERT_EQ(ph, kSideH);
  for (int y = 0; y < kSideH; ++y)
    ASSERT_TRUE(std::equal(pop.begin() + y * kSideW, pop.begin() + (y + 1) * kSideW,
                           rendered.begin() + static_cast<size_t>(kSideH - 1 - y) * kSideW))
        << "row " << y;
  Doc(h).FreePreviewReader(std::move(preview));

  // The still picture as PNG against the mean of ffmpeg's frames of A (its
  // last second from 0.5 s on) and B (at 0.5 s).
  h.Dialogs().On(360).Select(kIdcSelectList, kStillPng).Ok();
  h.Prompts().AnswerPath(scratch.File("middle"));
  ASSERT_TRUE(h.Command(kCmdStillFile));
  EXPECT_TRUE(MessageTexts(h).empty());
  DecodedPicture png;
  ASSERT_EQ(DecodePicture(scratch.File("middle.png"), &png), kPictureOk);
  ASSERT_EQ(png.width, kSideW);
  ASSERT_EQ(png.height, kSideH);
  const double aAt = FrameFrom(t->FirstFileDuration() - 1.0 + 0.5);
  const auto a = FfmpegFrame(Clip("a.mp4"), aAt, scratch.path());
  const auto b = FfmpegFrame(Clip("b.mp4"), FrameFrom(0.5), scratch.path());
  ASSERT_EQ(a.size(), png.Bytes());
  ASSERT_EQ(b.size(), png.Bytes());
  std::vector<uint8_t> mean(a.size());
  for (size_t i = 0; i < a.size(); ++i) mean[i] = static_cast<uint8_t>(a[i] * 0.5 + b[i] * 0.5);
  const double psnr = Psnr(png.pixels.get(), mean.data(), size_t(kSideW) * kSideH);
  std::printf("still in the middle of the dissolve vs the mean of ffmpeg's frames: PSNR %.2f dB\n", psnr);
  EXPECT_GE(psnr, 35.0);

  // Moving on to B deletes the transition; closing leaves none either.
  view.MoveTo(view.Session().List().At(2).listStart + 0.5);
  EXPECT_EQ(Doc(h).CurrentTransition(), nullptr);
  view.MoveTo(start + 0.25);
  EXPECT_NE(Doc(h).CurrentTransition(), nullptr);
  ASSERT_TRUE(h.Command(kCmdClose));
  EXPECT_EQ(Doc(h).CurrentTransition(), nullptr);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterTransitions, OneScreenshotPerEffectFamily) {
  NEED_CLIPS();
  ProgramHarness h("cutter-transitions");
  ASSERT_TRUE(StartCutter(h));
  OpenTwo(h);
  CQXVEditView& view = View(h);
  const struct {
    int effect;
    const char* family;
  } families[] = {{0, "blend"}, {2, "fade"},    {3, "mosaic"}, {5, "wipe"},  {9, "slide"},
                  {12, "box"},  {14, "circle"}, {16, "clock"}, {17, "turn"}, {19, "cube"}};
  for (const auto& f : families) {
    ASSERT_TRUE(view.InsertTransition({f.effect, "", 0, 1.0}));
    view.MoveTo(view.Session().List().At(1).listStart + 0.4);
    ASSERT_EQ(view.Session().List().current, 1);
    char name[64];
    std::snprintf(name, sizeof name, "transition_%02d_%s", f.effect, f.family);
    EXPECT_FALSE(h.Screenshot(view.VideoWindow(), name).empty());
    view.RemoveItem(1);
    ASSERT_EQ(view.Session().List().Count(), 2);
  }
  EXPECT_EQ(h.Close(), 0);
}

// Plays from the end of A through the transition into B on the silent sound
// device; the items as the timer switched them, whether the sound ran during
// the transition and in what format, and the presented pictures that are the
// transition's own (RenderFrame at a frame time of it, PSNR >= 40 dB).
struct PlayedThrough {
  std::vector<int> items;
  bool soundInTransition = false;
  int channels = 0, bits = 0;
  std::vector<int> transitionFrames;  // the k of each picture that is RenderFrame at k x 0.04
};

// The playback runs on the manual clock in steps of 10 ms. Each step comes
// once the thread that paces the playing item (its reader, or the
// transition's play thread, which composes a frame due only once both sides
// have given their pictures for it) sleeps on the clock again and the display
// thread has taken what it was given: what each thread does per step does
// not depend on how fast the machine is. The sound device plays in real time.
void PlayThrough(ProgramHarness& h, qx::ManualClock& clock, const std::string& a, const std::string& b,
                 PlayedThrough* played) {
  PlayedThrough& r = *played;
  Doc(h).OpenMovie(a);
  Doc(h).AddMovie(b);
  CQXVEditView& view = View(h);
  EXPECT_TRUE(view.InsertTransition({0, "", 0, 1.0}));
  // The transition's pictures on the grid, as the still picture makes them.
  std::vector<std::vector<uint32_t>> refs;
  {
    auto t = CreateItemTransition(view.Session().List(), 1, 0);
    ASSERT_TRUE(t);
    for (int k = 0; k < 25; ++k) {
      std::vector<uint32_t> px(static_cast<size_t>(kSideW) * kSideH);
      t->Seek(k * 0.04);
      t->RenderFrame(px.data());
      refs.push_back(std::move(px));
    }
  }
  std::mutex m;
  std::vector<std::vector<uint32_t>> shown;
  view.onPresent = [&](const uint32_t* p, int w, int hh) {
    if (w != kSideW || hh != kSideH) return;
    std::lock_guard<std::mutex> lock(m);
    shown.emplace_back(p, p + static_cast<size_t>(w) * hh);
  };
  view.MoveTo(view.Session().List().At(1).listStart - 0.3);
  view.DispatchMessage(kMsgControl, kCodePlay, 0);
  // Until 0.3 s of B has played, the items noted as they change. The sound
  // device drains the ring in real time before B starts, however many
  // steps that takes; a minute of program time is far more than it needs.
  const double bStart = view.Session().List().At(2).listStart;
  const uint64_t start = clock.Now();
  std::string stuck;  // why the steps stopped short of B
  while (!(view.Session().List().current == 2 && Position(h) >= bStart + 0.3)) {
    if (clock.Now() - start >= 60000) stuck = "B not reached after a minute of playback";
    if (stuck.empty() && !clock.WaitForSleepers(1, qxtest::kHangMs)) stuck = "no thread sleeps on the clock";
    if (stuck.empty() && !qxtest::WaitUntil([&] { return view.Session().FrameQueue().GetCount() == 0; }))
      stuck = "the display thread takes nothing";
    if (!stuck.empty()) break;
    clock.Advance(10);
    const int current = view.Session().List().current;
    if (r.items.empty() || r.items.back() != current) r.items.push_back(current);
    if (current == 1 && view.Session().Sound().Started()) {
      r.soundInTransition = true;
      r.channels = view.Session().Sound().Channels();
      r.bits = view.Session().Sound().Bits();
    }
  }
  view.DispatchMessage(kMsgControl, kCodePlay, 0);  // stop
  view.onPresent = nullptr;
  ASSERT_TRUE(stuck.empty()) << stuck << ", at " << Position(h);
  for (const auto& picture : shown) {
    int best = -1;
    double bestPsnr = 0;
    for (int k = 0; k < 25; ++k) {
      const double p = Psnr(reinterpret_cast<const uint8_t*>(picture.data()),
                            reinterpret_cast<const uint8_t*>(refs[static_cast<size_t>(k)].data()), picture.size());
      if (p > bestPsnr) {
        bestPsnr = p;
        best = k;
      }
    }
    if (bestPsnr >= 40) r.transitionFrames.push_back(best);
  }
}

// 0, 1, .., 24: the 1 s transition's frames at 25 fps.
std::vector<int> AllTransitionFrames() {
  std::vector<int> k(25);
  for (int i = 0; i < 25; ++i) k[static_cast<size_t>(i)] = i;
  return k;
}

TEST(CutterTransitions, PlaybackRunsThroughTheTransitionWithItsPicturesAndSound) {
  NEED_CLIPS();
  ProgramHarness h("cutter-transitions");
  qx::ManualClock& clock = h.Clock();
  ASSERT_TRUE(StartCutter(h));
  PlayedThrough r;
  ASSERT_NO_FATAL_FAILURE(PlayThrough(h, clock, Clip("a.mp4"), Clip("b.mp4"), &r));
  EXPECT_EQ(r.items, (std::vector<int>{0, 1, 2})) << "the items in time order";
  EXPECT_TRUE(r.soundInTransition) << "the sound restarts in the transition's format";
  EXPECT_EQ(r.channels, 1) << "the left side's";
  EXPECT_EQ(r.bits, 16);
  // Each of the transition's 25 frames is shown, in time order and none
  // twice (the left item's reader delivers its picture at its end, which is
  // the transition's first, until the timer moves on).
  EXPECT_EQ(r.transitionFrames, AllTransitionFrames());
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterTransitions, ATransitionBetweenSilentMoviesPlaysWithoutSound) {
  NEED_CLIPS();
  for (const char* name : {"quiet-a.mp4", "quiet-b.mp4"}) ASSERT_FALSE(Clip(name).empty());
  ProgramHarness h("cutter-transitions");
  qx::ManualClock& clock = h.Clock();
  ASSERT_TRUE(StartCutter(h));
  PlayedThrough r;
  ASSERT_NO_FATAL_FAILURE(PlayThrough(h, clock, Clip("quiet-a.mp4"), Clip("quiet-b.mp4"), &r));
  EXPECT_EQ(r.items, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(r.soundInTransition);
  EXPECT_EQ(r.transitionFrames, AllTransitionFrames());
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterTransitions, AListWithACrossDissolveExportsThroughTheEncodeCommand) {
  NEED_CLIPS();
  for (const char* name : {"a20.mp4", "b20.mp4"}) ASSERT_FALSE(Clip(name).empty());
  qxtest::ScratchDir scratch("cutter-transition-export");
  const std::string list = scratch.File("ab20.mvl");
  std::ofstream(list, std::ios::binary) << kMovieListHeader100 << "\r\n"
                                        << Clip("a20.mp4") << "\r\n< トランジション - 1.000秒: クロスディゾルブ >\r\n"
                                        << Clip("b20.mp4") << "\r\n";
  ProgramHarness h("cutter-transitions");
  ASSERT_TRUE(StartCutter(h, {list}));
  ASSERT_EQ(View(h).Session().List().Count(), 3);
  const std::string out = scratch.File("ab20.qxv");
  h.Dialogs().On(362).Ok();
  h.Prompts().AnswerPath(out);
  ASSERT_TRUE(h.Command(kCmdEncodeCut));
  ASSERT_TRUE(h.RunUntil([&] { return !View(h).JobRunning(); }));
  EXPECT_TRUE(MessageTexts(h).empty()) << MessageTexts(h)[0];
  EXPECT_EQ(h.Close(), 0);

  EXPECT_NEAR(exporttest::VideoPackets(out), 60, 2) << "1 s of A, the 1 s transition, 1 s of B at 20 fps";

  // Before the transition the sound is A's own.
  const auto ours = exporttest::DecodedPcm(out, scratch.File("out.pcm"));
  const auto a = exporttest::DecodedPcm(Clip("a20.mp4"), scratch.File("a.pcm"));
  const size_t n = static_cast<size_t>(0.9 * 44100) * 2;
  ASSERT_GE(ours.size(), n);
  ASSERT_GE(a.size(), n);
  int worst = 0;
  for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(ours[i] - a[i]));
  EXPECT_LE(worst, 1);

#ifdef QXVCONV_PROGRAM
  // Half way through the transition, the frame at 1.5 s (frame 10 of 20):
  // A at 1.5 s and B at 0.5 s blended at the end of its slot, 11 / 20 of the
  // way, the picture taken out by the console converter.
  const std::string png = scratch.File("mid.png"), raw = scratch.File("mid.raw");
  qxtest::RunCommand(std::string("'") + QXVCONV_PROGRAM + "' -y -i '" + out + "' -ss 1.5 '" + png + "'");
  qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + png + "' -pix_fmt bgra -f rawvideo '" + raw + "'");
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> mid((std::istreambuf_iterator<char>(in)), {});
  const auto fa = FfmpegFrame(Clip("a20.mp4"), 1.5, scratch.path());
  const auto fb = FfmpegFrame(Clip("b20.mp4"), 0.5, scratch.path());
  const size_t pixels = static_cast<size_t>(kSideW) * kSideH;
  ASSERT_EQ(mid.size(), pixels * 4);
  ASSERT_EQ(fa.size(), pixels * 4);
  ASSERT_EQ(fb.size(), pixels * 4);
  std::vector<uint8_t> blend(pixels * 4);
  for (size_t i = 0; i < blend.size(); ++i) blend[i] = static_cast<uint8_t>(fa[i] * 0.45 + fb[i] * 0.55);
  EXPECT_GE(Psnr(mid.data(), blend.data(), pixels), 28.0);
#endif
}

}  // namespace
}  // namespace qx::cutter
