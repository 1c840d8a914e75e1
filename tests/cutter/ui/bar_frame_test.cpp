// The cutter's control bar, main frame and video window in the whole
// program, offscreen: the bar's pixels at display scales 1 and 2, the mouse
// on its buttons, knob and slider, the seek preview on the manual clock, full
// screen and simple display, drops, double clicks, the context menu and the
// DPI change. Screenshots go to build/test-artifacts/cutter/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QPoint>
#include <QWidget>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/main_frame.h"
#include "engine/media/sound/audio_sink.h"
#include "platform/manual_clock.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/program_harness.h"
#include "ui/canvas.h"
#include "ui/frame.h"
#include "ui/qt_bridge.h"
#include "ui/screens.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

// A fixture made once per build tree with ffmpeg: two seconds of a moving
// test picture with sound, or of sound alone.
std::string BarFixture(const std::string& name) {
  const std::string f = "ffmpeg -v error -nostdin -y ";
  const std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 ";
  std::string recipe;
  if (name == "clip.mp4")
    recipe = f + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 " + sound +
             "-c:v libx264 -pix_fmt yuv420p -g 10 -c:a aac -shortest -f mp4 \"$OUT\"";
  if (name == "tone.wav") recipe = f + sound + "-c:a pcm_s16le -f wav \"$OUT\"";
  // Twenty seconds: a cut that lasts longer than a quick machine needs for
  // two seconds' work.
  if (name == "clip20.mp4")
    recipe = f + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=20 -f lavfi -i sine=frequency=440:duration=20 " +
             "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10 -c:a aac -shortest -f mp4 \"$OUT\"";
  return qxtest::MakeFixture("cutter-bar", name, recipe);
}

#undef NEED_FIXTURES  // each file has its own
#define NEED_FIXTURES(...)                                            \
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg"); \
  for (const char* name : {__VA_ARGS__}) ASSERT_FALSE(BarFixture(name).empty()) << "could not make " << name

CWndControl& Bar(ProgramHarness& h) {
  return View(h).ControlBar();
}
CMainFrame& Frame(ProgramHarness& h) {
  return *dynamic_cast<CMainFrame*>(App(h).MainFrame());
}

// The colour (0x00BBGGRR) of a pixel of a canvas.
uint32_t Pixel(const qxui::Canvas& c, int x, int y) {
  if (x < 0 || y < 0 || x >= c.Width() || y >= c.Height()) return 0xFFFFFFFFu;
  const uint8_t* p = c.Bits() + static_cast<size_t>(y) * c.Stride() + static_cast<size_t>(x) * 4;
  return static_cast<uint32_t>(p[2]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[0]) << 16;
}

QPoint Centre(const BarRect& r) {
  return QPoint(r.CentreX(), r.CentreY());
}

// The x of a list time on the bar, in its middle row.
QPoint OnBar(CWndControl& bar, double t) {
  const BarLayout& l = bar.Layout();
  return QPoint(l.TimeX(t, bar.state.Duration()) + 1, l.barY + l.barThick / 2);
}

void Click(ProgramHarness& h, QPoint at) {
  qxuitest::MouseClick(Bar(h), at);
  h.RunPosted();  // the posted codes are handled
}

// Probes every kind of element the bar draws at the app's current scale.
void ProbeBar(ProgramHarness& h) {
  CWndControl& bar = Bar(h);
  const BarLayout& l = bar.Layout();
  const qxui::Canvas& c = bar.BackBuffer();
  const double s = l.s;
  const auto z = [s](double n) { return static_cast<int>(n * s + 0.5); };
  const BarValues v{bar.state.Duration(), bar.state.Position(), bar.state.StartMark(), bar.state.EndMark(), 1.0};
  const int below = l.barY + l.barThick;
  SCOPED_TRACE(testing::Message() << "scale " << s);
  EXPECT_EQ(Pixel(c, 2, 1), 0x404040u);       // the title line
  EXPECT_EQ(Pixel(c, 2, l.unit), 0x00C0C0u);  // the gradient's first row
  EXPECT_EQ(Pixel(c, 2, l.height - 1), GradientRow(l.height - l.unit - 1, l.height - l.unit));
  const int y = l.barY + l.barThick - 1;                        // under the bar's top line
  EXPECT_EQ(Pixel(c, l.barX + 2, y), 0x00C000u);                // played
  EXPECT_EQ(Pixel(c, l.barX + l.barLength - 2, y), 0x808080u);  // not played yet
  EXPECT_EQ(Pixel(c, l.barX + 2, l.barY), 0x606060u);           // the top line
  const BarRect knob = l.Knob(v);
  EXPECT_EQ(Pixel(c, knob.x + 1, knob.y), 0x0000E0u);  // hovered knob: its edges
  EXPECT_EQ(Pixel(c, knob.x + 1, knob.y + knob.h - 1), 0x0000E0u);
  EXPECT_EQ(Pixel(c, knob.x + 1, l.barY + 1), 0xFFFFFFu);  // its body
  // Strips: a movie overlay 0.5..1.5, a picture overlay 2.5..3.5, a zoom
  // 1.0..3.0; the boundary at 2.0; marks at 1.0 and 3.0.
  EXPECT_EQ(Pixel(c, l.TimeX(1.0, v.duration), l.barY - z(3)), 0x6060FFu);
  EXPECT_EQ(Pixel(c, l.TimeX(3.0, v.duration), l.barY - z(5)), 0xFF6060u);
  EXPECT_EQ(Pixel(c, l.TimeX(2.4, v.duration), below + z(1)), 0xFF6060u);
  EXPECT_EQ(Pixel(c, l.TimeX(2.0, v.duration), l.barY - z(5)), 0x606060u);
  EXPECT_EQ(Pixel(c, l.TimeX(2.0, v.duration) + z(2), l.barY - z(5)),
            GradientRow(l.barY - z(5) - l.unit, l.height - l.unit));
  const int sx = l.TimeX(1.0, v.duration), ex = l.TimeX(3.0, v.duration);
  EXPECT_EQ(Pixel(c, sx, below + z(5)), 0x606060u);         // start mark: down stroke
  EXPECT_EQ(Pixel(c, sx + z(5), below + z(3)), 0x606060u);  // and its foot to the right
  EXPECT_EQ(Pixel(c, ex, below + z(5)), 0x606060u);         // end mark
  EXPECT_EQ(Pixel(c, ex - z(3), below + z(3)), 0x606060u);  // its foot to the left
  // The volume slider: full (yellow to the knob), the knob white.
  const BarRect vk = l.VolumeKnob(1.0);
  EXPECT_EQ(Pixel(c, l.volumeX + 2, l.volumeY + l.volumeThick - 1), 0x00C0C0u);
  EXPECT_EQ(Pixel(c, vk.x + 1, l.volumeY + 1), 0xFFFFFFu);
  // The buttons' pictures cover the gradient in their middle.
  for (const BarRect& r : {l.play, l.prevBoundary, l.nextBoundary, l.startMark, l.endMark, l.mute})
    EXPECT_NE(Pixel(c, r.CentreX(), r.CentreY()), GradientRow(r.CentreY() - l.unit, l.height - l.unit))
        << r.x << "," << r.y;
}

TEST(CutterBar, DrawsEveryElementAtScalesOneAndTwo) {
  NEED_FIXTURES("clip.mp4");
  ProgramHarness h("cutter");
  ASSERT_TRUE(StartCutter(h));
  Frame(h).Move(qxui::Rect{0, 0, 900, 600});
  View(h).GetDocument()->OpenMovie(BarFixture("clip.mp4"));
  View(h).GetDocument()->AddMovie(BarFixture("clip.mp4"));
  CWndControl& bar = Bar(h);
  ASSERT_NEAR(bar.state.Duration(), 4.0, 0.1);
  bar.state.SetOverlayMarks({{1, 0.5, 1.5}, {0, 2.5, 3.5}});
  bar.state.SetZoomRanges({{1.0, 3.0}});
  bar.state.SetStartMark(1.0);
  bar.state.SetEndMark(3.0);
  View(h).SeekTo(1.2, 0);
  bar.SetCutterPosition(1.2);
  for (int dpi : {96, 192}) {
    if (dpi != 96) Frame(h).OnDpiChanged(dpi, Frame(h).WindowRect());
    h.RunPosted();
    EXPECT_EQ(App(h).controlBarHeight, dpi == 96 ? 64 : 128);
    EXPECT_EQ(bar.ClientSize().cy, App(h).controlBarHeight);
    EXPECT_EQ(bar.Layout().width, View(h).ClientSize().cx);
    // Hover the knob.
    qxuitest::MouseMove(bar,
                        Centre(bar.Layout().Knob(BarValues{bar.state.Duration(), bar.state.Position(), -1, -1, 1.0})));
    EXPECT_EQ(bar.HoverPart(), kPartKnob);
    ProbeBar(h);
    EXPECT_FALSE(h.Screenshot(bar, dpi == 96 ? "bar_scale1" : "bar_scale2").empty());
  }
  EXPECT_FALSE(h.Screenshot(Frame(h), "window").empty());
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterBar, MouseDrivesPlaybackSeekingMarksBoundariesAndVolume) {
  NEED_FIXTURES("clip.mp4");
  ProgramHarness h("cutter");
  ASSERT_TRUE(StartCutter(h));
  Frame(h).Move(qxui::Rect{0, 0, 900, 600});
  h.RunPosted();
  CWndControl& bar = Bar(h);
  CQXVEditView& view = View(h);
  const BarLayout* l = &bar.Layout();

  // An empty list ignores presses except on the volume and mute controls.
  Click(h, Centre(l->play));
  Click(h, OnBar(bar, 0));
  Click(h, Centre(l->startMark));
  EXPECT_EQ(view.PlayState(), kStopped);
  EXPECT_EQ(bar.state.StartMark(), -1);
  Click(h, QPoint(l->volumeX + l->volumeLength / 4, l->volumeY + 1));
  EXPECT_NEAR(bar.state.Volume(), 0.25, 0.03);
  EXPECT_NEAR(view.Session().MasterVolume(), 0.25, 0.03);
  Click(h, Centre(l->mute));
  EXPECT_TRUE(bar.state.Muted());
  EXPECT_EQ(view.Session().MasterVolume(), 0);
  Click(h, Centre(l->mute));
  EXPECT_NEAR(view.Session().MasterVolume(), 0.25, 0.03);

  view.GetDocument()->OpenMovie(BarFixture("clip.mp4"));
  view.GetDocument()->AddMovie(BarFixture("clip.mp4"));
  const double d = bar.state.Duration();
  ASSERT_NEAR(d, 4.0, 0.1);
  l = &bar.Layout();

  // Play and stop with the play button.
  Click(h, Centre(l->play));
  EXPECT_TRUE(h.RunUntil([&] { return view.PlayState() == kPlaying; }));
  Click(h, Centre(l->play));
  EXPECT_TRUE(h.RunUntil([&] { return view.PlayState() == kStopped; }));

  // Drag the knob into the second item, then past both ends.
  const auto knob = [&] { return Centre(l->Knob(BarValues{d, bar.state.Position(), -1, -1, 1.0})); };
  qxuitest::MousePress(bar, knob());
  EXPECT_EQ(bar.state.DragMode(), 1);
  qxuitest::MouseMove(bar, OnBar(bar, 3.0), Qt::LeftButton);
  qxuitest::MouseRelease(bar, OnBar(bar, 3.0));
  h.RunPosted();
  EXPECT_EQ(bar.state.DragMode(), 0);
  EXPECT_NEAR(bar.state.Position(), 3.0, 2 * d / l->barLength);
  EXPECT_EQ(view.Session().List().current, 1);
  for (const auto& [x, expected] : {std::pair{l->barX + l->barLength + 200, d}, std::pair{-50, 0.0}}) {
    qxuitest::MousePress(bar, knob());
    qxuitest::MouseMove(bar, QPoint(x, l->barY), Qt::LeftButton);
    qxuitest::MouseRelease(bar, QPoint(x, l->barY));
    h.RunPosted();
    EXPECT_EQ(bar.state.Position(), expected);
  }
  EXPECT_EQ(view.Session().List().current, 0);

  // Jump between the boundaries: to the item boundary at 2 s and back.
  Click(h, OnBar(bar, 0.5));
  EXPECT_NEAR(bar.state.Position(), 0.5, 2 * d / l->barLength);
  Click(h, Centre(l->nextBoundary));
  EXPECT_NEAR(bar.state.Position(), view.Session().List().At(1).listStart, 1e-6);
  Click(h, Centre(l->prevBoundary));
  EXPECT_NEAR(bar.state.Position(), 0, 1e-6);

  // Both marks from clicks on the bar, then cleared again.
  Click(h, OnBar(bar, 1.0));
  Click(h, Centre(l->startMark));
  EXPECT_NEAR(bar.state.StartMark(), 1.0, 2 * d / l->barLength);
  Click(h, OnBar(bar, 3.0));
  Click(h, Centre(l->endMark));
  EXPECT_NEAR(bar.state.EndMark(), 3.0, 2 * d / l->barLength);
  // With both marks the next boundary goes from the position to the end mark's
  // side of the list; the marks stay.
  Click(h, Centre(l->startMark));
  EXPECT_EQ(bar.state.StartMark(), -1);
  // The start mark cannot be set at or after the end mark.
  Click(h, OnBar(bar, 3.5));
  EXPECT_FALSE(bar.IsPartEnabled(kPartStartMark));
  Click(h, Centre(l->startMark));
  EXPECT_EQ(bar.state.StartMark(), -1);
  EXPECT_EQ(h.Close(), 0);
}

Qt::CursorShape CursorOf(const qxui::Window& w) {
  return qxui::WidgetOf(w)->cursor().shape();
}

TEST(CutterBar, DragsPostTheirValuesOnTheirTimersAndTheCursorFollows) {
  NEED_FIXTURES("clip.mp4");
  ProgramHarness h("cutter");
  qx::ManualClock& clock = h.Clock();
  ASSERT_TRUE(StartCutter(h));
  Frame(h).Move(qxui::Rect{0, 0, 900, 600});
  CQXVEditView& view = View(h);
  CWndControl& bar = Bar(h);
  view.GetDocument()->OpenMovie(BarFixture("clip.mp4"));
  view.GetDocument()->AddMovie(BarFixture("clip.mp4"));
  const BarLayout& l = bar.Layout();
  const auto settle = [&] { h.RunPosted(); };

  qxuitest::MouseMove(bar, Centre(l.play));
  EXPECT_EQ(CursorOf(bar), Qt::ArrowCursor);
  qxuitest::MouseMove(bar, OnBar(bar, 0.5));
  EXPECT_EQ(CursorOf(bar), Qt::PointingHandCursor);

  // A press on the bar seeks there at once; while the knob is dragged the
  // view follows at each tick of timer 0, before the release.
  qxuitest::MousePress(bar, OnBar(bar, 0.5));
  settle();
  EXPECT_EQ(view.Session().List().current, 0);
  qxuitest::MouseMove(bar, OnBar(bar, 3.0), Qt::LeftButton);
  EXPECT_EQ(CursorOf(bar), Qt::PointingHandCursor);
  settle();
  EXPECT_EQ(view.Session().List().current, 0);  // nothing posted yet
  clock.Advance(100);
  settle();
  EXPECT_EQ(view.Session().List().current, 1);  // the timer posted the new position
  // The playback timer's moves do not move a dragged knob.
  bar.SetCutterPosition(0.1);
  EXPECT_NEAR(bar.state.Position(), 3.0, 0.02);
  qxuitest::MouseRelease(bar, OnBar(bar, 3.0));
  settle();
  EXPECT_FALSE(clock.HasTimer(bar.Handle(), kBarKnobTimer));

  // The volume knob's drag: timer 1 posts the volume while it moves.
  const BarRect vk = l.VolumeKnob(bar.state.Volume());
  qxuitest::MousePress(bar, Centre(vk));
  EXPECT_EQ(bar.state.DragMode(), 2);
  settle();
  qxuitest::MouseMove(bar, QPoint(l.volumeX + l.volumeLength / 2, vk.CentreY()), Qt::LeftButton);
  settle();
  EXPECT_EQ(view.Session().MasterVolume(), 1.0);
  clock.Advance(100);
  settle();
  EXPECT_NEAR(view.Session().MasterVolume(), 0.5, 0.03);
  qxuitest::MouseMove(bar, QPoint(l.volumeX - 40, vk.CentreY()), Qt::LeftButton);
  qxuitest::MouseRelease(bar, QPoint(l.volumeX - 40, vk.CentreY()));
  settle();
  EXPECT_EQ(bar.state.Volume(), 0);  // clamped at the slider's start
  EXPECT_EQ(view.Session().MasterVolume(), 0);
  EXPECT_FALSE(clock.HasTimer(bar.Handle(), kBarVolumeTimer));
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterBar, SeekPreviewAppearsAfterARestAndGoes) {
  NEED_FIXTURES("clip.mp4", "tone.wav");
  ProgramHarness h("cutter");
  qx::ManualClock& clock = h.Clock();
  ASSERT_TRUE(StartCutter(h));
  Frame(h).Move(qxui::Rect{0, 0, 900, 600});
  App(h).settings.config2.seekPreview = 3;
  CWndControl& bar = Bar(h);
  View(h).GetDocument()->OpenMovie(BarFixture("clip.mp4"));
  clock.Advance(100);
  const auto settle = [&] { h.RunPosted(); };

  qxuitest::MouseMove(bar, OnBar(bar, 1.0));
  clock.Advance(200);
  EXPECT_EQ(bar.PreviewPopup(), nullptr);  // not more than 200 ms yet
  clock.Advance(200);
  settle();
  ASSERT_NE(bar.PreviewPopup(), nullptr);
  EXPECT_NEAR(bar.Preview().shownTime, 1.0, 0.02);
  {
    const qxui::Canvas& p = bar.PreviewPopup()->Picture();
    const PreviewGeometry g = MakePreviewGeometry(bar.Layout(), 320, 240, 0, 0, 0);
    EXPECT_EQ(p.Width(), g.w0);
    EXPECT_EQ(Pixel(p, 0, 0), 0x030201u);     // the key colour: transparent
    EXPECT_EQ(Pixel(p, g.boxX, g.boxY), 0u);  // the picture's black border
    EXPECT_NE(Pixel(p, g.boxX + g.border + g.pw / 2, g.boxY + g.border + 2), 0x030201u);
    // Above the bar, centred on the pointer.
    const qxui::Rect r = bar.PreviewPopup()->WindowRect();
    EXPECT_LE(r.bottom, bar.WindowRect().top + bar.Layout().barY);
    EXPECT_EQ(r.left, bar.WindowRect().left + OnBar(bar, 1.0).x() - g.availW / 2);
    EXPECT_FALSE(h.Screenshot(*bar.PreviewPopup(), "seek_preview").empty());
  }
  // A new time under the pointer updates it at the next tick.
  qxuitest::MouseMove(bar, OnBar(bar, 1.5));
  clock.Advance(100);
  EXPECT_NEAR(bar.Preview().shownTime, 1.5, 0.02);
  // Leaving the bar removes it, as do a press and a new layout.
  {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(qxui::WidgetOf(bar), &leave);
  }
  clock.Advance(100);
  EXPECT_EQ(bar.PreviewPopup(), nullptr);
  EXPECT_EQ(bar.HoverPart(), -1);
  qxuitest::MouseMove(bar, OnBar(bar, 1.0));
  clock.Advance(400);
  ASSERT_NE(bar.PreviewPopup(), nullptr);
  qxuitest::MousePress(bar, Centre(bar.Layout().mute));
  qxuitest::MouseRelease(bar, Centre(bar.Layout().mute));
  clock.Advance(100);
  EXPECT_EQ(bar.PreviewPopup(), nullptr);
  EXPECT_FALSE(bar.HasPreviewReader());
  qxuitest::MouseMove(bar, OnBar(bar, 1.0));
  clock.Advance(400);
  ASSERT_NE(bar.PreviewPopup(), nullptr);
  Frame(h).Move(qxui::Rect{0, 0, 800, 600});
  settle();
  EXPECT_EQ(bar.PreviewPopup(), nullptr);

  // Time only: the pop-up shows the time without a picture.
  App(h).settings.config2.seekPreview = 1;
  qxuitest::MouseMove(bar, OnBar(bar, 1.0));
  clock.Advance(400);
  ASSERT_NE(bar.PreviewPopup(), nullptr);
  EXPECT_FALSE(bar.HasPreviewReader());
  EXPECT_FALSE(h.Screenshot(*bar.PreviewPopup(), "seek_preview_time").empty());
  qxuitest::MouseMove(bar, Centre(bar.Layout().play));  // off the bar: dismissed
  clock.Advance(100);
  EXPECT_EQ(bar.PreviewPopup(), nullptr);

  // Picture only, over sound without pictures: no pop-up (the document
  // makes no reader for an item without pictures), and no other try until
  // the dismissal.
  App(h).settings.config2.seekPreview = 2;
  View(h).GetDocument()->OpenMovie(BarFixture("tone.wav"));
  qxuitest::MouseMove(bar, OnBar(bar, 1.0));
  clock.Advance(400);
  EXPECT_EQ(bar.PreviewPopup(), nullptr);
  EXPECT_FALSE(bar.HasPreviewReader());
  EXPECT_TRUE(bar.Preview().readerLeft);
  qxuitest::MouseMove(bar, OnBar(bar, 1.5));
  clock.Advance(400);
  EXPECT_EQ(bar.PreviewPopup(), nullptr);
  EXPECT_TRUE(bar.Preview().readerLeft);
  EXPECT_NEAR(bar.Preview().shownTime, 1.0, 0.02);  // 1.5 was never tried
  qxuitest::MouseMove(bar, Centre(bar.Layout().play));
  clock.Advance(100);
  EXPECT_FALSE(bar.Preview().readerLeft);
  EXPECT_FALSE(bar.HasPreviewReader());
  EXPECT_EQ(h.Close(), 0);
}

// Draws the top-level windows of full screen into one picture at their
// places on the monitor.
std::string FullScreenShot(ProgramHarness& h, const qxui::Rect& monitor, const std::string& name) {
  qxui::Canvas shot(monitor.Width(), monitor.Height());
  for (const qxui::Window* w :
       {static_cast<const qxui::Window*>(&View(h).VideoWindow()), static_cast<const qxui::Window*>(&Bar(h))}) {
    if (!w->IsVisible()) continue;
    qxui::Canvas part;
    if (!w->Grab(&part)) return std::string();
    const qxui::Rect r = w->WindowRect();
    shot.DrawCanvas(part, r.left - monitor.left, r.top - monitor.top);
  }
  const std::string path = h.Artifact(name + ".png");
  return shot.SavePng(path) ? path : std::string();
}

TEST(CutterFrame, FullScreenCoversTheMonitorAndHidesItsBarAtRest) {
  NEED_FIXTURES("clip.mp4");
  ProgramHarness h("cutter");
  qx::ManualClock& clock = h.Clock();
  ASSERT_TRUE(StartCutter(h));
  CMainFrame& frame = Frame(h);
  frame.Move(qxui::Rect{40, 30, 840, 630});
  const qxui::Rect before = frame.WindowRect();
  CQXVEditView& view = View(h);
  CWndVideo& video = view.VideoWindow();
  CWndControl& bar = Bar(h);
  view.GetDocument()->OpenMovie(BarFixture("clip.mp4"));
  qxui::Point pointer{300, 200};
  video.pointer = [&pointer] { return pointer; };
  const qxui::Rect monitor = qxui::Monitors().front().rect;

  qxuitest::MouseDoubleClick(video, QPoint(100, 100));
  ASSERT_TRUE(h.RunUntil([&] { return App(h).fullScreen == 1; }));
  h.RunPosted();
  EXPECT_EQ(video.docked, 0);
  EXPECT_EQ(video.WindowRect(), monitor);
  const qxui::Rect b = bar.WindowRect();
  EXPECT_EQ(b.bottom, monitor.bottom);
  EXPECT_EQ(b.left, monitor.left);
  EXPECT_EQ(b.Width(), monitor.Width());
  EXPECT_EQ(b.Height(), App(h).controlBarHeight);
  EXPECT_FALSE(frame.IsMenuBarShown());
  EXPECT_TRUE(bar.IsVisible());
  // The bar floats top-most without taking the focus; the windows are frameless.
  const uint32_t floating = qxui::kStyleFrameless | qxui::kStyleTool | qxui::kStyleTopMost | qxui::kStyleNoActivate;
  EXPECT_EQ(bar.Style() & floating, floating);
  EXPECT_TRUE(video.Style() & qxui::kStyleFrameless);
  EXPECT_TRUE(frame.Style() & qxui::kStyleFrameless);
  EXPECT_FALSE(FullScreenShot(h, monitor, "full_screen").empty());
  // In full screen the simple-display item is greyed and full screen checked.
  const qxui::MenuItem menu = video.ContextMenu();
  EXPECT_FALSE(menu.Find(32914)->enabled);
  EXPECT_EQ(menu.Find(32896)->checked, 1);

  // Two seconds at rest hide the bar; a diagonal move shows it again, a
  // horizontal one does not.
  clock.Advance(1900);
  h.RunPosted();
  EXPECT_TRUE(bar.IsVisible());
  clock.Advance(200);
  EXPECT_TRUE(h.RunUntil([&] { return !bar.IsVisible(); }));
  EXPECT_EQ(CursorOf(video), Qt::BlankCursor);  // no cursor while the bar is hidden
  pointer = {400, 200};
  clock.Advance(100);
  h.RunPosted();
  EXPECT_FALSE(bar.IsVisible());
  pointer = {450, 260};
  clock.Advance(100);
  EXPECT_TRUE(h.RunUntil([&] { return bar.IsVisible(); }));
  EXPECT_EQ(CursorOf(video), Qt::ArrowCursor);

  // A double click goes back to the normal window.
  qxuitest::MouseDoubleClick(video, QPoint(100, 100));
  ASSERT_TRUE(h.RunUntil([&] { return App(h).fullScreen == 0; }));
  h.RunPosted();
  EXPECT_EQ(video.docked, 1);
  EXPECT_EQ(video.Parent(), &view);
  EXPECT_EQ(bar.Parent(), &view);
  EXPECT_TRUE(frame.IsMenuBarShown());
  EXPECT_TRUE(bar.IsVisible());
  EXPECT_EQ(frame.WindowRect(), before);
  EXPECT_EQ(bar.WindowRect().bottom, view.WindowRect().bottom);
  EXPECT_EQ(video.ClientSize().cy, view.ClientSize().cy - App(h).controlBarHeight);
  EXPECT_FALSE(clock.HasTimer(video.Handle(), kVideoAutoHideTimer));

  // From simple display, full screen returns to simple display.
  App(h).simpleDisplay = 1;
  view.EnterSimpleDisplay();
  h.RunPosted();
  EXPECT_FALSE(frame.IsMenuBarShown());
  EXPECT_FALSE(bar.IsVisible());
  EXPECT_EQ(video.ClientSize(), view.ClientSize());
  EXPECT_FALSE(h.Screenshot(frame, "simple_display").empty());
  qxuitest::MouseDoubleClick(video, QPoint(100, 100));
  ASSERT_TRUE(h.RunUntil([&] { return App(h).fullScreen == 1; }));
  EXPECT_TRUE(bar.IsVisible());  // full screen has its bar
  qxuitest::MouseDoubleClick(video, QPoint(100, 100));
  ASSERT_TRUE(h.RunUntil([&] { return App(h).fullScreen == 0; }));
  h.RunPosted();
  EXPECT_FALSE(frame.IsMenuBarShown());
  EXPECT_FALSE(bar.IsVisible());
  EXPECT_EQ(video.ClientSize(), view.ClientSize());
  App(h).simpleDisplay = 0;
  view.LeaveSimpleDisplay();
  EXPECT_TRUE(frame.IsMenuBarShown());
  EXPECT_TRUE(bar.IsVisible());
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterFrame, FullScreenCoversTheMonitorHoldingTheViewsCentre) {
  ProgramHarness h("cutter");
  ASSERT_TRUE(StartCutter(h));
  // Two monitors side by side; the window lies mostly on the second.
  const MonitorRect monitors[2] = {{0, 0, 800, 800}, {800, 0, 1824, 768}};
  App(h).monitors.Fill(monitors, 2, 0);
  CMainFrame& frame = Frame(h);
  frame.Move(qxui::Rect{700, 100, 1300, 600});
  h.RunPosted();
  const qxui::Rect before = frame.WindowRect();
  CWndVideo& video = View(h).VideoWindow();
  qxuitest::MouseDoubleClick(video, QPoint(50, 50));
  ASSERT_TRUE(h.RunUntil([&] { return App(h).fullScreen == 1; }));
  h.RunPosted();
  EXPECT_EQ(video.WindowRect(), (qxui::Rect{800, 0, 1824, 768}));
  EXPECT_EQ(Bar(h).WindowRect(), (qxui::Rect{800, 768 - App(h).controlBarHeight, 1824, 768}));
  qxuitest::MouseDoubleClick(video, QPoint(50, 50));
  ASSERT_TRUE(h.RunUntil([&] { return App(h).fullScreen == 0; }));
  h.RunPosted();
  EXPECT_EQ(frame.WindowRect(), before);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterFrame, DropsTakeTheFirstFileAndTheContextMenuShowsTheSettings) {
  NEED_FIXTURES("clip.mp4", "tone.wav");
  ProgramHarness h("cutter");
  ASSERT_TRUE(StartCutter(h));
  CQXVEditView& view = View(h);
  CWndVideo& video = view.VideoWindow();

  // The context menu on an empty list: play greyed, the settings' checks.
  CutterConfig& c = App(h).settings.config;
  c.loopPlayback = 1;
  c.timeInSeconds = 0;
  c.volumeOverlay = 1;
  h.Prompts().AnswerMenu(0);
  qxuitest::MouseClick(video, QPoint(50, 50), Qt::RightButton);
  h.RunUntil([&] { return h.Prompts().Count(qxui::PromptKind::Menu) > 0; });
  ASSERT_EQ(h.Prompts().Count(qxui::PromptKind::Menu), 1u);
  const std::vector<int> enabled = h.Prompts().Records().back().enabledMenuIds;
  const auto has = [&enabled](int id) { return std::find(enabled.begin(), enabled.end(), id) != enabled.end(); };
  EXPECT_FALSE(has(32813));
  for (int id : {32840, 32841, 32842, 32832, 32843, 32873, 32922, 32902, 32904, 32914, 32896, 32857})
    EXPECT_TRUE(has(id)) << id;
  qxui::MenuItem menu = video.ContextMenu();
  EXPECT_EQ(menu.Find(32832)->checked, 1);
  EXPECT_EQ(menu.Find(32842)->checked, 0);
  EXPECT_EQ(menu.Find(32922)->checked, 1);
  EXPECT_EQ(menu.Find(32896)->checked, 0);

  // A drop of three files opens the first only.
  ASSERT_TRUE(
      qxuitest::Drop(video, {BarFixture("tone.wav"), BarFixture("clip.mp4"), BarFixture("clip.mp4")}, QPoint(20, 20)));
  EXPECT_TRUE(h.RunUntil([&] { return view.Session().List().Count() > 0; }));
  h.RunPosted();
  ASSERT_EQ(view.Session().List().Count(), 1);
  EXPECT_EQ(view.Session().List().At(0).path, BarFixture("tone.wav"));
  EXPECT_TRUE(video.ContextMenu().Find(32813)->enabled);

  // A two-finger tap opens the menu too, from its timer.
  qxuitest::TwoFingerTap(video, QPoint(40, 40), QPoint(60, 40));
  EXPECT_TRUE(h.RunUntil([&] { return h.Prompts().Count(qxui::PromptKind::Menu) == 2; }));
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterFrame, ClosingDuringAJobAsksAndAbortsItFirst) {
  NEED_FIXTURES("clip20.mp4");
  ProgramHarness h("cutter");
  ASSERT_TRUE(StartCutter(h));
  qxtest::ScratchDir scratch{"cutter-bar-close"};
  CQXVEditView& view = View(h);
  view.GetDocument()->OpenMovie(BarFixture("clip20.mp4"));
  view.ControlBar().state.SetStartMark(0.2);
  view.ControlBar().state.SetEndMark(19.8);
  // Keeps the job running: the limit, set before the job starts, pauses it
  // for 900 ms after each 100 ms of work, and the cut is more than 100 ms
  // of work even on a quick machine.
  App(h).settings.config.performanceLimit = 9;
  h.Dialogs().On(362).Ok();
  h.Prompts().AnswerPath(scratch.File("closing.qxv"));
  ASSERT_TRUE(h.Command(kCmdEncodeCut));
  ASSERT_TRUE(h.RunUntil([&] { return view.Session().Job().busy.load() == 1; }));

  // No: the program and the job go on.
  h.Prompts().AnswerMessageBox(qxui::kIdNo);
  EXPECT_EQ(h.Close(300), -1);
  EXPECT_EQ(view.Session().Job().busy.load(), 1);
  EXPECT_EQ(view.Session().Job().abort.load(), 0);
  // Yes: the job is aborted and has ended before the program closes.
  h.Prompts().AnswerMessageBox(qxui::kIdYes);
  EXPECT_EQ(h.Close(), 0);
  EXPECT_EQ(MessageTexts(h), (std::vector<std::string>(2, "処理の実行中です\n\n中止してアプリを終了しますか？")));
}

TEST(CutterFrame, DpiChangesResizeTheBarAndTheFirstKeepsTheRememberedPlace) {
  ProgramHarness h("cutter");
  ASSERT_TRUE(StartCutter(h));
  CMainFrame& frame = Frame(h);
  frame.Move(qxui::Rect{60, 50, 860, 650});
  h.RunPosted();
  CQXVEditApp& app = App(h);
  const qxui::Rect at = frame.WindowRect();
  app.placementFlag = 1;
  app.pendingX = at.left;
  app.pendingY = at.top;
  frame.OnDpiChanged(144, qxui::Rect{0, 0, 1200, 900});
  EXPECT_EQ(app.placementFlag, 2);
  EXPECT_EQ(frame.WindowRect(), at);  // left where it was
  EXPECT_EQ(app.controlBarUnit, 24);
  EXPECT_EQ(app.controlBarHeight, 96);
  EXPECT_EQ(View(h).VideoWindow().barHeight, 96);
  EXPECT_EQ(Bar(h).ClientSize().cy, 96);
  EXPECT_EQ(Bar(h).Layout().s, 1.5);
  // Later changes take the suggested rectangle.
  frame.OnDpiChanged(96, qxui::Rect{100, 80, 900, 680});
  h.RunPosted();
  EXPECT_EQ(frame.WindowRect().left, 100);
  EXPECT_EQ(frame.WindowRect().top, 80);
  EXPECT_EQ(app.controlBarHeight, 64);
  // Closing keeps the placement for the next start.
  const qxui::Rect last = frame.WindowRect();
  EXPECT_EQ(h.Close(), 0);
  const CutterConfig& c = app.settings.config;
  EXPECT_EQ(c.mainX.Get(), last.left);
  EXPECT_EQ(c.mainY.Get(), last.top);
  EXPECT_EQ(c.mainWidth.Get(), last.Width());
  EXPECT_EQ(c.mainHeight.Get(), last.Height());
  EXPECT_EQ(c.mainMaximized.Get(), 0);
}

}  // namespace
}  // namespace qx::cutter
