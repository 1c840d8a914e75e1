/*
 * Runs DispatchControlCode against a fake view that records its calls as short strings, so a test
 * can compare the exact effects of one code and their order. The bar is the real ControlBarState,
 * filled through its setters before the dispatch; position, marks and volume reach the view from
 * there. Every table row builds its own view and bar, so nothing carries over from one row to the
 * next. The later tests use ControlBarState alone: clamping, cleared marks, the redraw answer of
 * SetCutterPosition, and access from two threads.
 */
#include "cutter/core/control_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/thread.h"

namespace qx::cutter {
namespace {

// A view that logs what the codes make it do.
class FakeView : public CutterViewOps {
 public:
  // Holds calls in the order they came. The const getters add no entry, so a code may read the
  // play state or a setting without changing what a test expects.
  std::vector<std::string> log;
  // Of the view's methods only SetPlayState changes this. StartPlayback and StopPlayback just log,
  // which is why the row "stop while playing" still ends in kPlaying.
  int state = kStopped;
  double masterVolume = 1.0;
  bool jobRunning = false;
  // The answer to the "ask" entry: false ends the drop there, true lets it go on to open the file.
  bool abortAnswer = false;
  bool addDropped = false;

  int PlayState() const override { return state; }
  void SetPlayState(int s) override {
    state = s;
    log.push_back("state " + std::to_string(s));
  }
  int StartPlayback(int keep) override {
    log.push_back("start " + std::to_string(keep));
    return 0;
  }
  void StopPlayback(int keep) override { log.push_back("stop " + std::to_string(keep)); }
  int SeekTo(double t, int keep) override {
    char b[64];
    std::snprintf(b, sizeof b, "seek %.2f %d", t, keep);
    log.push_back(b);
    return 0;
  }
  void EmptyAudioRing() override { log.push_back("empty ring"); }
  void GoToPreviousBoundary() override { log.push_back("previous"); }
  void GoToNextBoundary() override { log.push_back("next"); }
  // Keeps the value as well as logging it, because the log rounds to two decimals while the mute
  // test compares the number itself.
  void SetMasterVolume(double v) override {
    masterVolume = v;
    char b[64];
    std::snprintf(b, sizeof b, "volume %.2f", v);
    log.push_back(b);
  }
  void RedrawBar() override { log.push_back("bar"); }
  void RedrawFrame() override { log.push_back("frame"); }
  bool JobRunning() const override { return jobRunning; }
  bool AbortJobForDrop() override {
    log.push_back("ask");
    return abortAnswer;
  }
  bool AddDroppedFiles() const override { return addDropped; }
  void LoadMovieList(const std::string& p) override { log.push_back("list " + p); }
  void AddMovie(const std::string& p) override { log.push_back("add " + p); }
  void OpenMovie(const std::string& p) override { log.push_back("open " + p); }
  void ResizeTarget() override { log.push_back("resize"); }
  void EnterFullScreen() override { log.push_back("enter"); }
  void LeaveFullScreen() override { log.push_back("leave"); }
  void HideBar() override { log.push_back("hide"); }
  void ShowBar() override { log.push_back("show"); }
};

using Log = std::vector<std::string>;

// The bar is the same in every row: 10 s long, position 4, start mark 2.5, volume 0.6. That is
// where "seek 4.00", "seek 2.50" and "volume 0.60" come from. Codes that do nothing must leave the
// log empty.
TEST(ControlCodes, TableOverAFakeView) {
  struct Case {
    const char* what;
    int state;
    int code;
    // For kCodePlay, 1 goes back to the start mark without stopping, and 0 toggles: it starts when
    // stopped and stops when playing, emptying the audio ring first in both cases.
    intptr_t arg;
    Log want;
    // Tells a real pause from a plain seek: a knob press during playback leaves state 2, and a
    // release from kPausedForSeek starts again and returns to kPlaying. From kStopped, press and
    // release only seek and redraw.
    int stateAfter;
  } cases[] = {
      {"loop back", kPlaying, kCodePlay, 1, {"seek 2.50 0"}, kPlaying},
      {"play while stopped", kStopped, kCodePlay, 0, {"empty ring", "start 0"}, kStopped},
      {"stop while playing", kPlaying, kCodePlay, 0, {"empty ring", "stop 0"}, kPlaying},
      {"knob pressed while playing", kPlaying, kCodeSeekPress, 0, {"stop 0", "state 2", "seek 4.00 0", "frame"}, 2},
      {"knob pressed while stopped", kStopped, kCodeSeekPress, 0, {"seek 4.00 0", "frame"}, kStopped},
      {"knob released after a drag",
       kPausedForSeek,
       kCodeSeekRelease,
       0,
       {"seek 4.00 0", "start 0", "state 1", "frame"},
       kPlaying},
      {"knob released while stopped", kStopped, kCodeSeekRelease, 0, {"seek 4.00 0", "frame"}, kStopped},
      {"volume", kStopped, kCodeVolume, 0, {"volume 0.60"}, kStopped},
      {"previous boundary", kStopped, kCodePrevBoundary, 0, {"previous"}, kStopped},
      {"next boundary", kStopped, kCodeNextBoundary, 0, {"next"}, kStopped},
      {"resize", kStopped, kCodeResizeTarget, 0, {"resize", "frame"}, kStopped},
      {"enter full screen", kStopped, kCodeEnterFullScreen, 0, {"enter", "resize", "frame"}, kStopped},
      {"leave full screen", kStopped, kCodeLeaveFullScreen, 0, {"leave", "resize", "frame"}, kStopped},
      {"hide bar", kStopped, kCodeHideBar, 0, {"hide", "frame"}, kStopped},
      {"show bar", kStopped, kCodeShowBar, 0, {"show", "frame"}, kStopped},
      {"unknown code", kStopped, 2, 0, {}, kStopped},
      {"unknown code 106", kStopped, 106, 0, {}, kStopped},
  };
  for (const Case& k : cases) {
    FakeView v;
    v.state = k.state;
    ControlBarState bar;
    bar.SetDuration(10);
    bar.SetPosition(4);
    bar.SetStartMark(2.5);
    bar.SetVolume(0.6);
    DispatchControlCode(v, bar, k.code, k.arg);
    // Compares the whole log, so an extra, missing or swapped call fails the row.
    EXPECT_EQ(v.log, k.want) << k.what;
    EXPECT_EQ(v.state, k.stateAfter) << k.what;
  }
}

// A cleared start mark reads -1, as MuteAndMarks shows, so the dispatcher can't hand the mark to
// the seek as it is; without a mark it goes to 0.
TEST(ControlCodes, LoopWithoutStartMarkGoesToZero) {
  FakeView v;
  ControlBarState bar;
  bar.SetDuration(10);
  DispatchControlCode(v, bar, kCodePlay, 1);
  EXPECT_EQ(v.log, Log{"seek 0.00 0"});
}

// Mute flips a flag in the bar and leaves the stored volume alone, so the second mute code can
// bring back 0.5.
TEST(ControlCodes, MuteAndMarks) {
  FakeView v;
  ControlBarState bar;
  bar.SetDuration(10);
  bar.SetPosition(3);
  bar.SetVolume(0.5);
  DispatchControlCode(v, bar, kCodeMute, 0);
  EXPECT_TRUE(bar.Muted());
  EXPECT_EQ(v.masterVolume, 0.0);
  DispatchControlCode(v, bar, kCodeVolume, 0);  // moving the slider while muted keeps silence
  EXPECT_EQ(v.masterVolume, 0.0);
  DispatchControlCode(v, bar, kCodeMute, 0);
  EXPECT_FALSE(bar.Muted());
  EXPECT_EQ(v.masterVolume, 0.5);
  // Mute redraws the bar and then sets the volume; the slider code sets the volume without a
  // redraw. Three dispatches therefore give five entries.
  EXPECT_EQ(v.log, (Log{"bar", "volume 0.00", "volume 0.00", "bar", "volume 0.50"}));

  v.log.clear();
  DispatchControlCode(v, bar, kCodeMark, 0);
  EXPECT_EQ(bar.StartMark(), 3.0);
  bar.SetPosition(7);
  DispatchControlCode(v, bar, kCodeMark, 1);
  EXPECT_EQ(bar.EndMark(), 7.0);
  // The start mark is still set, so the same code now clears it. The position is 7 by this time;
  // setting the mark again would have given 7 instead of -1. The end mark is not touched.
  DispatchControlCode(v, bar, kCodeMark, 0);
  EXPECT_EQ(bar.StartMark(), -1.0);
  EXPECT_EQ(bar.EndMark(), 7.0);
  EXPECT_EQ(v.log, (Log{"bar", "bar", "bar"}));
}

// The file name is looked at before the setting: a movie list loads as a list even with the add
// setting on. Only other files are added or opened according to it.
TEST(ControlCodes, DropsGoWhereTheirNameAndSettingSay) {
  struct Case {
    const char* path;
    bool addSetting, job, abort;
    Log want;
  } cases[] = {
      {"/v/list.mvl", false, false, false, {"list /v/list.mvl"}},
      {"/v/list.MVL", false, false, false, {"list /v/list.MVL"}},  // any letter case
      {"/v/list.Mvl", true, false, false, {"list /v/list.Mvl"}},
      {"/v/a.mp4", false, false, false, {"open /v/a.mp4"}},
      {"/v/a.mp4", true, false, false, {"add /v/a.mp4"}},
      {"/v/a.mp4", false, true, false, {"ask"}},                  // the job goes on, the drop is ignored
      {"/v/a.mp4", false, true, true, {"ask", "open /v/a.mp4"}},  // the job was aborted
      {"mvl", false, false, false, {"open mvl"}},                 // no extension
  };
  for (const Case& k : cases) {
    FakeView v;
    v.addDropped = k.addSetting;
    v.jobRunning = k.job;
    v.abortAnswer = k.abort;
    ControlBarState bar;
    DispatchControlCode(v, bar, kCodeDrop, MakeDroppedPath(k.path));
    EXPECT_EQ(v.log, k.want) << k.path;
  }
  FakeView v;
  ControlBarState bar;
  DispatchControlCode(v, bar, kCodeDrop, 0);  // no path
  EXPECT_TRUE(v.log.empty());
}

// Going from 20 s to 12 s pulls position 15 back to 12 and clears the end mark at 12, since a mark
// equal to the new length no longer counts as inside. The start mark at 5 stays until the length
// drops to 4.
TEST(ControlBarState, ListLengthClampsPositionAndClearsMarks) {
  ControlBarState bar;
  bar.SetDuration(20);
  bar.SetPosition(15);
  bar.SetStartMark(5);
  bar.SetEndMark(12);
  bar.SetListLength(12);
  EXPECT_EQ(bar.Position(), 12.0);
  EXPECT_EQ(bar.StartMark(), 5.0);
  EXPECT_EQ(bar.EndMark(), -1.0);
  bar.SetListLength(4);
  EXPECT_EQ(bar.StartMark(), -1.0);
  EXPECT_EQ(bar.Duration(), 4.0);
}

// SetCutterPosition returns whether the bar must be redrawn, and it stores the new position even
// when the answer is false, as the 0.1 step shows. At 5 pixels a second, 0.1 s lies at 0.5 pixels
// and 0.3 s at 1.5.
TEST(ControlBarState, CutterPositionClampsAndAsksForRedraws) {
  ControlBarState bar;
  bar.SetDuration(100);
  bar.SetBarGeometry(70, 500);               // 5 pixels a second
  EXPECT_FALSE(bar.SetCutterPosition(0.1));  // same pixel, less than a second
  EXPECT_EQ(bar.Position(), 0.1);
  EXPECT_TRUE(bar.SetCutterPosition(0.3));  // the knob moved a pixel
  EXPECT_TRUE(bar.SetCutterPosition(250));  // clamped to the duration
  EXPECT_EQ(bar.Position(), 100.0);
  EXPECT_TRUE(bar.SetCutterPosition(-4));
  EXPECT_EQ(bar.Position(), 0.0);
  bar.SetDragMode(1);
  EXPECT_FALSE(bar.SetCutterPosition(50));  // ignored while the knob is dragged
  EXPECT_EQ(bar.Position(), 0.0);
}

// One thread reads while the other replaces position, boundaries and volume. The boundary list
// matters most, as a replaced vector may free memory that a reader is still using.
TEST(ControlBarState, SharedBetweenThreads) {
  ControlBarState bar;
  bar.SetDuration(1000);
  struct Arg {
    ControlBarState* bar;
  } arg{&bar};
  qx::Thread reader;
  ASSERT_TRUE(reader.Start(
      [](void* p) -> uint32_t {
        auto* b = static_cast<Arg*>(p)->bar;
        double sum = 0;
        for (int i = 0; i < 20000; ++i) sum += b->Position() + b->MasterVolume() + b->Boundaries().size();
        return sum >= 0 ? 0 : 1;
      },
      &arg));
  for (int i = 0; i < 20000; ++i) {
    // The last value is 19999 * 0.05 = 999.95, so no step reaches the clamp at 1000.
    bar.SetCutterPosition(i * 0.05);
    bar.SetBoundaries({1.0 * (i % 7), 2.0});
    bar.SetVolume((i % 10) / 10.0);
  }
  // The reader holds pointers to arg and bar, both on this stack, so it must end before they go
  // out of scope. The exit code is read after that too.
  ASSERT_TRUE(reader.Wait(qx::kInfinite));
  EXPECT_EQ(reader.ExitCode(), 0u);
}

}  // namespace
}  // namespace qx::cutter
