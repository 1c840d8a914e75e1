// The Options menu's adjustments in the whole program, offscreen: the six
// dialogs driven by control id, the live dialogs while the picture is shown
// and played, the trimming command end to end (readers, still picture
// against ffmpeg's crop) and the rectangle drawn with the mouse.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "common/picture_io/picture_io.h"
#include "common/ui/file_info_dlg.h"
#include "cutter/core/adjust.h"
#include "cutter/core/command_rules.h"
#include "cutter/ui/adjust_dialogs.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/select_dialog.h"
#include "cutter/ui/still_commands.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "ui/inject.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

// The clip's picture size, which has to agree with testsrc2's size in AdjustClip. The tests hand
// it to the frame and window mappings, and the file information test repeats it as the texts "320"
// and "240".
constexpr int kClipW = 320, kClipH = 240;

// The clip's other numbers are relied on too: 2 s, 25 fps and a 44100 Hz sine with one channel
// come back as texts in the file information test, so a change here has to be carried there.
std::string AdjustClip() {
  return qxtest::MakeFixture("cutter-adjust", "clip.mp4",
                             "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "
                             "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -c:v libx264 -pix_fmt "
                             "yuv420p -g 10 -c:a aac -shortest -f mp4 \"$OUT\"");
}

// Runs each test against a started program with the clip as its only item. A test first queues
// what the next dialog is to do with h.Dialogs(), then sends the command that opens it. The script
// runs inside that command, so its results and the stored settings can be read as soon as the
// command returns.
class CutterAdjust : public ::testing::Test {
 protected:
  // The clip is made before the program starts. A fatal failure here keeps the test body from
  // running, so the tests may take one open item for granted.
  void SetUp() override {
    if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
    clip = AdjustClip();
    ASSERT_FALSE(clip.empty());
    ASSERT_TRUE(StartCutter(h));
    Doc(h).OpenMovie(clip);
    ASSERT_EQ(View(h).Session().List().Count(), 1);
  }

  // A reference to the program's own settings, not a copy: tests read what a dialog stored and
  // also write through it to prepare a state.
  CutterSettings& S() { return App(h).settings; }

  // The messages shown so far, and forgets them.
  std::vector<std::string> TakeMessages() {
    // The texts are copied before the prompts are cleared. Without the clearing, a later
    // comparison with a one-element vector would also see the messages of earlier dialogs.
    std::vector<std::string> m = MessageTexts(h);
    h.Prompts().Clear();
    return m;
  }

  // The running program. Because this member is called h, heights in the tests below go by hh.
  ProgramHarness h{"cutter"};
  std::string clip;
};

TEST_F(CutterAdjust, DialogsShowAndValidateTheirValues) {
  for (int id : {kCmdTrimming, kCmdAspect, kCmdVideoAdjust, kCmdNoiseFilter, kCmdEqualizer, kCmdAudioOffset})
    EXPECT_TRUE(h.State(id).enabled) << id;

  // Video: the hue's static in percent of its range.
  std::string hue90, hueMinus45;
  // The static shows the position as a share of 90: 90 reads "100" and -45 reads "-50". The
  // settings get the raw position, so -45 is stored and not -50.
  h.Dialogs()
      .On(332)
      .Check(kIdcAdjustCheck + kHue)
      .Slide(kIdcAdjustSlider + kHue, 90)
      .Run([&](qxui::Dialog& d) { hue90 = d.Item(kIdcAdjustValue + kHue).Text(); })
      .Slide(kIdcAdjustSlider + kHue, -45)
      .Run([&](qxui::Dialog& d) { hueMinus45 = d.Item(kIdcAdjustValue + kHue).Text(); })
      .Screenshot(h.Artifact("dialog_332_video.png"))
      .Ok();
  // The lambdas above run during this call and fill the two strings by reference; before it both
  // are still empty.
  ASSERT_TRUE(h.Command(kCmdVideoAdjust));
  EXPECT_EQ(hue90, "100");
  EXPECT_EQ(hueMinus45, "-50");
  EXPECT_EQ(S().config.adjustOn[kHue].Get(), 1);
  EXPECT_EQ(S().config.adjustValue[kHue].Get(), -45);

  // Equaliser: the slider's top is +18 dB.
  std::string shown;
  // Slider positions have the opposite sign of the gain, since the top of the slider is its
  // smallest position. Band 2 at -18 shows and stores 18, and the slider after the last band, the
  // booster, stores -6 for position 6.
  h.Dialogs()
      .On(339)
      .Check(kIdcAdjustCheck)
      .Slide(kIdcEqSlider + 2, -18)
      .Slide(kIdcEqSlider + kEqualizerBands, 6)
      .Run([&](qxui::Dialog& d) { shown = d.Item(kIdcEqValue + 2).Text(); })
      .Screenshot(h.Artifact("dialog_339_equalizer.png"))
      .Ok();
  ASSERT_TRUE(h.Command(kCmdEqualizer));
  EXPECT_EQ(shown, "18dB");
  EXPECT_EQ(S().config1.equalizerOn.Get(), 1);
  EXPECT_EQ(S().config1.equalizerGain[2].Get(), 18);
  EXPECT_EQ(S().config1.equalizerBooster.Get(), -6);

  // Noise filter: the range, both sliders and the defaults button.
  h.Dialogs()
      .On(340)
      .Check(kIdcAdjustCheck)
      .Select(kIdcNoiseRange, 2)
      .Slide(kIdcNoiseStrength, 30)
      .Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcNoiseStrengthValue).Text(), "30"); })
      .Screenshot(h.Artifact("dialog_340_noise.png"))
      .Ok();
  ASSERT_TRUE(h.Command(kCmdNoiseFilter));
  EXPECT_EQ(S().config2.noiseOn.Get(), 1);
  EXPECT_EQ(S().config2.noiseRange.Get(), 2);
  EXPECT_EQ(S().config2.noiseStrength.Get(), 30);

  // Audio offset: 10.5 is refused and the dialog stays; 9.5 is stored.
  h.Dialogs()
      .On(347)
      .Check(kIdcAdjustCheck)
      .Set(kIdcOffsetTime, "10.5")
      .Ok()
      .Run([](qxui::Dialog& d) { EXPECT_TRUE(d.IsModalRunning() && !d.IsEnding()); })
      .Set(kIdcOffsetTime, "-9.5")
      .Check(kIdcOffsetLossless)
      .Screenshot(h.Artifact("dialog_347_offset.png"))
      .Ok();
  ASSERT_TRUE(h.Command(kCmdAudioOffset));
  // Exactly one message: 10.5 raised it, and the second OK with -9.5 passed without another. As
  // the first OK left the dialog running, the rest of the script still found it open.
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"-10 から 10 までの数字を入力してください。"});
  EXPECT_EQ(S().config2.audioOffsetOn.Get(), 1);
  EXPECT_DOUBLE_EQ(S().config2.audioOffset.Get(), -9.5);
  EXPECT_EQ(S().config2.audioOffsetLossless.Get(), 1);

  // Aspect: 0 is refused; キャンセル stores nothing, OK stores both parts.
  h.Dialogs().On(338).Check(kIdcAdjustCheck).Set(kIdcAspectWidth, "0").Ok().Cancel();
  // The refused OK leaves the dialog open, so the Cancel that follows acts on this same dialog.
  // The switch ticked before it must not reach the settings.
  ASSERT_TRUE(h.Command(kCmdAspect));
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"1 から 9999 までの数字を入力してください。"});
  EXPECT_EQ(S().config.aspectOn.Get(), 0);
  h.Dialogs()
      .On(338)
      .Check(kIdcAdjustCheck)
      .Set(kIdcAspectWidth, "16")
      .Set(kIdcAspectHeight, "9")
      .Screenshot(h.Artifact("dialog_338_aspect.png"))
      .Ok();
  ASSERT_TRUE(h.Command(kCmdAspect));
  EXPECT_EQ(S().config.aspectOn.Get(), 1);
  EXPECT_DOUBLE_EQ(S().config.aspectWidth.Get(), 16);
  EXPECT_DOUBLE_EQ(S().config.aspectHeight.Get(), 9);
  // The stored switch also has to show in the control bar, whose caption names the active
  // adjustment.
  EXPECT_NE(View(h).ControlBar().state.Caption().find("[アスペクト比調整]"), std::string::npos);
}

TEST_F(CutterAdjust, TrimmingDialogRefusesSmallSizesAndDrawsInsideTheFrame) {
  // Width 15: OK refuses it, the mouse button closes the dialog anyway.
  CDlgTrimming* seen = nullptr;
  // The refused OK must not end the script: the steps after it look at the dialog that stayed open
  // and then leave it through the mouse button, which does not insist on a valid size.
  h.Dialogs()
      .On(331)
      .Check(kIdcAdjustCheck)
      .Set(kIdcTrimW, "15")
      .Ok()
      .Run([&](qxui::Dialog& d) {
        // The pointer is used after the dialog has closed. That works because the dialog object
        // belongs to the view, which the ASSERT_EQ on it confirms before anything is read through
        // it.
        seen = static_cast<CDlgTrimming*>(&d);
        EXPECT_FALSE(d.IsEnding());
        EXPECT_TRUE(d.Item(kIdcTrimMouse).IsEnabled());
      })
      .Click(kIdcTrimMouse);
  ASSERT_TRUE(h.Command(kCmdTrimming));
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{kTrimTooSmallText});
  ASSERT_EQ(seen, &View(h).TrimmingDialog());
  EXPECT_EQ(seen->mouseRequested, 1);
  EXPECT_TRUE(View(h).TrimSelecting());
  // The user lets go without dragging and cancels the dialog that follows.
  h.Dialogs().On(331).Cancel();
  const qxui::Rect video = View(h).VideoWindow().ClientRect();
  // A press and release at one point ends the selection without a rectangle. The release opens the
  // trimming dialog again, so the script that cancels it has to be queued before the click.
  qxui::MouseClick(View(h).VideoWindow(), QPoint(video.Width() / 2, video.Height() / 2));
  EXPECT_FALSE(View(h).TrimSelecting());
  EXPECT_EQ(View(h).TrimRectWindow(), nullptr);
  // The switch was ticked in the first dialog, but leaving through the mouse button and then
  // cancelling stores nothing.
  EXPECT_EQ(S().config.trimmingOn.Get(), 0);

  // An x past the frame: the overlay stands on the last column, the stored
  // x is the one typed.
  qxui::Rect overlay, want;
  h.Dialogs()
      .On(331)
      .Check(kIdcAdjustCheck)
      .Set(kIdcTrimX, "400")
      .Set(kIdcTrimY, "20")
      .Set(kIdcTrimW, "100")
      .Set(kIdcTrimH, "50")
      .Run([&](qxui::Dialog& d) {
        auto& t = static_cast<CDlgTrimming&>(d);
        // Inside a lambda a failed ASSERT leaves only the lambda. The test is marked as failed,
        // yet the script goes on to OK and the dialog still closes.
        ASSERT_NE(t.overlayWindow, nullptr);
        EXPECT_TRUE(t.overlayWindow->IsVisible());
        overlay = t.overlayWindow->WindowRect();
        const qxui::Size c = View(h).VideoWindow().ClientSize();
        const PixelRect r = TrimOverlayClientRect(400, 20, 100, 50, kClipW, kClipH, c.cx, c.cy, false);
        // The helper's rectangle is relative to the video window, while WindowRect is in screen
        // coordinates, so the corner is converted before the two are compared.
        const qxui::Point a = View(h).VideoWindow().ClientToScreen(qxui::Point{r.left, r.top});
        want = qxui::Rect{a.x, a.y, a.x + r.Width(), a.y + r.Height()};
        // Edges are inclusive and held inside the frame. Columns 400 to 499 both fall back to 319,
        // the last of 320, and rows run from 20 to 20 + 50 - 1 = 69.
        EXPECT_EQ(TrimOverlayFrameRect(400, 20, 100, 50, kClipW, kClipH), (PixelRect{319, 20, 319, 69}));
        h.Screenshot(*t.overlayWindow, "trim_overlay");
      })
      .Screenshot(h.Artifact("dialog_331_trimming.png"))
      .Ok();
  ASSERT_TRUE(h.Command(kCmdTrimming));
  EXPECT_EQ(overlay, want);
  EXPECT_EQ(S().config.trimmingOn.Get(), 1);
  EXPECT_EQ(S().config.trimX.Get(), 400);
  EXPECT_EQ(S().config.trimWidth.Get(), 100);
  // Nothing of it lies in the frame: the readers show the whole picture.
  EXPECT_EQ(Doc(h).mf.cropOn.load(), 0);
}

TEST_F(CutterAdjust, TrimmingCropsTheReadersAndTheStillMatchesFfmpeg) {
  CutterConfig& c = S().config;
  // Aspect correction is switched on beforehand so that the test can see the trimming dialog
  // suspend it while open and bring it back on closing.
  c.aspectOn = 1;
  c.aspectWidth = 4;
  c.aspectHeight = 3;
  int openOn = -1, openAspect = -1;
  h.Dialogs()
      .On(331)
      .Run([&](qxui::Dialog&) {
        // Read as the script's first step, before the check box is touched, so the values are
        // those the dialog itself set on opening.
        openOn = c.trimmingOn;
        openAspect = c.aspectOn;
      })
      .Check(kIdcAdjustCheck)
      .Set(kIdcTrimX, "10")
      .Set(kIdcTrimY, "20")
      .Set(kIdcTrimW, "100")
      .Set(kIdcTrimH, "50")
      .Run([&](qxui::Dialog& d) {
        const auto& t = static_cast<CDlgTrimming&>(d);
        ASSERT_NE(t.overlayWindow, nullptr);
        const qxui::Size client = View(h).VideoWindow().ClientSize();
        const PixelRect r = TrimOverlayClientRect(10, 20, 100, 50, kClipW, kClipH, client.cx, client.cy, false);
        EXPECT_EQ(t.overlayWindow->WindowRect().Width(), r.Width());
        EXPECT_EQ(t.overlayWindow->WindowRect().Height(), r.Height());
        h.Screenshot(*t.overlayWindow, "trim_overlay_10_20_100_50");
      })
      .Ok();
  ASSERT_TRUE(h.Command(kCmdTrimming));
  EXPECT_EQ(openOn, 0) << "the whole picture is shown while the dialog is open";
  EXPECT_EQ(openAspect, 0);
  EXPECT_EQ(c.trimmingOn.Get(), 1);
  EXPECT_EQ(c.aspectOn.Get(), 1);
  // A reference to the document's reader, so the checks after the cancelled dialog see its current
  // crop and not the one from here.
  const CMfReader& mf = Doc(h).mf;
  EXPECT_EQ(mf.cropOn.load(), 1);
  EXPECT_EQ(mf.cropLeft.load(), 10);
  EXPECT_EQ(mf.cropTop.load(), 20);
  // The crop's right and bottom are the last columns and rows kept, not one past them: 10 + 100 -
  // 1 = 109 and 20 + 50 - 1 = 69.
  EXPECT_EQ(mf.cropRight.load(), 109);
  EXPECT_EQ(mf.cropBottom.load(), 69);

  // キャンセル after changing everything: switches and crop as they were.
  h.Dialogs().On(331).Check(kIdcAdjustCheck, 0).Set(kIdcTrimX, "0").Set(kIdcTrimW, "300").Cancel();
  // Cancel has more to do than store nothing: opening the dialog switched trimming and aspect off,
  // so both have to be put back to 1 and the reader's crop restored.
  ASSERT_TRUE(h.Command(kCmdTrimming));
  EXPECT_EQ(c.trimmingOn.Get(), 1);
  EXPECT_EQ(c.aspectOn.Get(), 1);
  EXPECT_EQ(c.trimX.Get(), 10);
  EXPECT_EQ(c.trimWidth.Get(), 100);
  EXPECT_EQ(mf.cropOn.load(), 1);
  EXPECT_EQ(mf.cropLeft.load(), 10);
  EXPECT_EQ(mf.cropRight.load(), 109);

  // The still picture as PNG against ffmpeg's crop of the same frame.
  c.aspectOn = 0;
  qxtest::ScratchDir scratch("cutter-adjust");
  // The path is given without an extension; the program adds ".png", which is the name decoded
  // below.
  const std::string typed = scratch.File("still");
  // The command asks twice, first for the format in dialog 360 and then for the path, so both
  // answers are prepared before it is sent.
  h.Dialogs().On(360).Select(kIdcSelectList, kStillPng).Ok();
  h.Prompts().AnswerPath(typed);
  ASSERT_TRUE(h.Command(kCmdStillFile));
  DecodedPicture png;
  ASSERT_EQ(DecodePicture(typed + ".png", &png), kPictureOk);
  ASSERT_EQ(png.width, 100);
  ASSERT_EQ(png.height, 50);
  const std::string raw = scratch.File("ref.bgra");
  // ffmpeg's crop takes width, height, x, y, so 100:50:10:20 is the dialog's x 10, y 20, width
  // 100, height 50.
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -nostdin -y -i \"" + clip +
                               "\" -frames:v 1 -vf crop=100:50:10:20 -pix_fmt bgra -f rawvideo \"" + raw + "\""),
            0);
  std::ifstream f(raw, std::ios::binary);
  const std::vector<uint8_t> ref((std::istreambuf_iterator<char>(f)), {});
  // Both pictures must be 100 x 50 x 4 = 20000 bytes before Psnr walks them by pixel count.
  ASSERT_EQ(ref.size(), png.Bytes());
  int maxDiff = 0;
  const double psnr = Psnr(png.pixels.get(), ref.data(), 100 * 50, &maxDiff);
  std::printf("trimmed still vs ffmpeg crop=100:50:10:20: PSNR %.2f dB, max difference %d\n", psnr, maxDiff);
  EXPECT_GE(psnr, 35.0);
}

TEST_F(CutterAdjust, TheMouseRectangleReachesTheDialogInFramePixels) {
  h.Dialogs().On(331).Check(kIdcAdjustCheck).Click(kIdcTrimMouse);
  ASSERT_TRUE(h.Command(kCmdTrimming));
  CQXVEditView& v = View(h);
  ASSERT_TRUE(v.TrimSelecting());
  ASSERT_NE(v.TrimRectWindow(), nullptr);
  // The rectangle's window exists once selecting begins but stays hidden until the mouse is
  // dragged.
  EXPECT_FALSE(v.TrimRectWindow()->IsVisible());

  CWndVideo& video = v.VideoWindow();
  const qxui::Size client = video.ClientSize();
  // The corners are fractions of the window's client area, so the test does not depend on how
  // large the window happens to be.
  const QPoint from(client.cx / 4, client.cy / 4), to(client.cx * 3 / 4, client.cy * 2 / 3);
  // No field is expected to be -1, so if the dialog does not open after the drag, the comparisons
  // below fail.
  int x = -1, y = -1, w = -1, hh = -1, on = -1;
  // Queued before the drag because releasing the button opens the dialog at once with the drawn
  // rectangle filled in.
  h.Dialogs()
      .On(331)
      .Run([&](qxui::Dialog& d) {
        auto& t = static_cast<CDlgTrimming&>(d);
        on = t.on;
        x = t.x;
        y = t.y;
        w = t.width;
        hh = t.height;
      })
      .Ok();
  qxui::MousePress(video, from);
  qxui::MouseMove(video, to, Qt::LeftButton);
  ASSERT_NE(v.TrimRectWindow(), nullptr);
  EXPECT_TRUE(v.TrimRectWindow()->IsVisible());
  // Taken while the button is still down. On screen the size is the plain distance between the two
  // points, without the extra pixel that the frame rectangle counts.
  const qxui::Rect shown = v.TrimRectWindow()->WindowRect();
  EXPECT_EQ(shown.Width(), to.x() - from.x());
  EXPECT_EQ(shown.Height(), to.y() - from.y());
  h.Screenshot(*h.App().MainFrame(), "trim_mouse_frame");
  h.Screenshot(*v.TrimRectWindow(), "trim_mouse_rect");
  qxui::MouseRelease(video, to);
  EXPECT_FALSE(v.TrimSelecting());

  // Both corners are mapped to frame pixels and both belong to the rectangle, hence the + 1. With
  // a.x = 80 and b.x = 239 the width is 160, and the reader's crop ends at column 239 again.
  const FramePoint a = WindowToFrame(kClipW, kClipH, from.x(), from.y(), client.cx, client.cy, false);
  const FramePoint b = WindowToFrame(kClipW, kClipH, to.x(), to.y(), client.cx, client.cy, false);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(x, a.x);
  EXPECT_EQ(y, a.y);
  EXPECT_EQ(w, b.x - a.x + 1);
  EXPECT_EQ(hh, b.y - a.y + 1);
  const CutterConfig& c = S().config;
  EXPECT_EQ(c.trimmingOn.Get(), 1);
  EXPECT_EQ(c.trimX.Get(), a.x);
  EXPECT_EQ(c.trimWidth.Get(), b.x - a.x + 1);
  EXPECT_EQ(Doc(h).mf.cropRight.load(), b.x);
  EXPECT_EQ(Doc(h).mf.cropBottom.load(), b.y);
}

// Mean of B, G and R over a picture.
double PictureLevel(const uint32_t* p, size_t n) {
  double sum = 0;
  // The top byte is left out. For 0xFF102030 the sum is 48 + 32 + 16 = 96, which makes a level of
  // 32.
  for (size_t i = 0; i < n; ++i) sum += (p[i] & 0xFF) + ((p[i] >> 8) & 0xFF) + ((p[i] >> 16) & 0xFF);
  // An empty picture gives 0 instead of a division by zero.
  return n ? sum / (3.0 * n) : 0;
}

TEST_F(CutterAdjust, VideoAdjustmentActsLiveAndCancelRestoresThePicture) {
  CQXVEditView& v = View(h);
  std::vector<uint32_t> last;
  // Each presented picture replaces the last one. While playback is stopped, the picture is
  // presented before MoveTo or a slider step returns, so the vector can be read right after.
  v.onPresent = [&](const uint32_t* p, int w, int hh) { last.assign(p, p + size_t(w) * hh); };
  v.MoveTo(0.5);
  const std::vector<uint32_t> before = last;
  ASSERT_EQ(before.size(), size_t(kClipW) * kClipH);

  // Stopped: every slider step redraws at once; キャンセル gives the same bytes back.
  double brighter = 0;
  h.Dialogs()
      .On(332)
      .Check(kIdcAdjustCheck + kBrightness)
      .Slide(kIdcAdjustSlider + kBrightness, 60)
      .Run([&](qxui::Dialog&) { brighter = PictureLevel(last.data(), last.size()); })
      .Cancel();
  ASSERT_TRUE(h.Command(kCmdVideoAdjust));
  // Levels run from 0 to 255; a rise of more than 20 shows that the slider reached the picture
  // before OK was pressed.
  EXPECT_GT(brighter, PictureLevel(before.data(), before.size()) + 20);
  EXPECT_EQ(S().config.adjustOn[kBrightness].Get(), 0);
  EXPECT_EQ(S().config.adjustValue[kBrightness].Get(), 0);
  EXPECT_TRUE(last == before) << "キャンセル shows the picture as it was";
  v.onPresent = nullptr;

  // Playing: the display thread's pictures change while the dialog is open.
  std::atomic<uint64_t> frames{0};
  std::atomic<double> level{0};
  // While playing, this hook runs on the display thread, so it writes atomics and leaves the
  // vector alone. The level is stored before the count goes up, so whoever sees a new count reads
  // a level at least as new.
  v.onPresent = [&](const uint32_t* p, int w, int hh) {
    level = PictureLevel(p, size_t(w) * hh);
    frames.fetch_add(1);
  };
  S().config.loopPlayback = 1;  // plays on however long the machine takes
  v.DispatchMessage(kMsgControl, kCodePlay, 0);
  ASSERT_EQ(v.PlayState(), kPlaying);
  ASSERT_TRUE(qxtest::WaitUntil([&] { return frames.load() >= 2; }));
  const double plain = level.load();
  double live = 0;
  h.Dialogs()
      .On(332)
      .Check(kIdcAdjustCheck + kBrightness)
      .Slide(kIdcAdjustSlider + kBrightness, 60)
      .Run([&](qxui::Dialog&) {
        // Waits for two more pictures after the slider moved, since the first of them may already
        // have been under way with the old brightness.
        const uint64_t n = frames.load();
        ASSERT_TRUE(qxtest::WaitUntil([&] { return frames.load() >= n + 2; }));
        live = level.load();
      })
      .Cancel();
  ASSERT_TRUE(h.Command(kCmdVideoAdjust));
  // Playback is dealt with before the hook is cleared, because the display thread calls the hook
  // and the hook refers to local variables of this test.
  v.DispatchMessage(kMsgControl, kCodePlay, 0);
  v.onPresent = nullptr;
  // The two levels come from different frames of the loop, so they are compared with a margin and
  // not byte for byte as in the stopped case.
  EXPECT_GT(live, plain + 20);
  EXPECT_EQ(S().config.adjustOn[kBrightness].Get(), 0);
  EXPECT_EQ(S().config.adjustValue[kBrightness].Get(), 0);
  EXPECT_EQ(h.Close(), 0);
}

TEST_F(CutterAdjust, FileInformationDescribesTheCurrentItem) {
  EXPECT_TRUE(h.State(kCmdFileInfo).enabled);
  std::map<int, std::string> shown;
  // Both start as true, so the checks for hidden buttons pass only if the script really ran and
  // found them hidden.
  bool aviButton = true, repairButton = true;
  h.Dialogs()
      .On(325)
      .Run([&](qxui::Dialog& d) {
        // The texts are copied out while the dialog is open and compared after the command has
        // returned.
        for (int id : {kIdcInfoPath, kIdcInfoTime, kIdcInfoVideoFormat, kIdcInfoWidth, kIdcInfoHeight, kIdcInfoRate,
                       kIdcInfoAudioFormat, kIdcInfoAudioRate, kIdcInfoChannels})
          shown[id] = d.Item(id).Text();
        aviButton = d.Item(kIdcInfoAviHeaders).IsVisible();
        repairButton = d.Item(kIdcInfoRepair).IsVisible();
      })
      .Cancel();
  ASSERT_TRUE(h.Command(kCmdFileInfo));
  EXPECT_EQ(shown[kIdcInfoPath], clip);
  EXPECT_EQ(shown[kIdcInfoTime], "00:00:02 (2.00秒)");
  // The cutter reads an MP4 through its system reader (kind 1).
  ASSERT_EQ(View(h).Session().List().At(0).kind, kKindDirectShow);
  EXPECT_EQ(shown[kIdcInfoVideoFormat], "DirectShow");
  EXPECT_EQ(shown[kIdcInfoWidth], "320");
  EXPECT_EQ(shown[kIdcInfoHeight], "240");
  EXPECT_EQ(shown[kIdcInfoRate], "25.00FPS");
  EXPECT_EQ(shown[kIdcInfoAudioFormat], "DirectShow");
  EXPECT_EQ(shown[kIdcInfoAudioRate], "44100Hz");
  EXPECT_EQ(shown[kIdcInfoChannels], "1Ch");
  EXPECT_FALSE(aviButton);
  EXPECT_FALSE(repairButton);
  // No item, no command.
  ASSERT_TRUE(h.Command(57602));
  EXPECT_FALSE(h.State(kCmdFileInfo).enabled);
}

}  // namespace
}  // namespace qx::cutter
