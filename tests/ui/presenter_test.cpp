/*
 * Checks how a video picture is placed in a window, how the presenter recovers when drawing fails,
 * and what a worker's frames look like on screen. The geometry cases call the static fitting
 * function directly, with no window. The recovery test swaps in a factory that fails on demand and
 * counts its calls, while the last test draws through the surface factory and reads pixels back.
 * In both, a target has to be created before a frame can be drawn.
 */
#include "ui/d2d_presenter.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/thread.h"
#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"
#include "ui/window.h"

namespace {

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value;
// after a failed fit the caller goes on to compare the rectangle as it stands.
qxui::DrawRect Fit(int w, int h, int cw, int ch, double s, qxui::PresenterSettings st) {
  qxui::DrawRect r;
  EXPECT_TRUE(qxui::CD2DPresenter::FitRect(w, h, cw, ch, s, st, &r));
  return r;
}

TEST(CD2DPresenter, AspectFitGeometry) {
  qxui::PresenterSettings plain;
  qxui::PresenterSettings noEnlarge;
  noEnlarge.noEnlarge = true;
  qxui::PresenterSettings wide;
  wide.fixedAspect = true;
  wide.aspectWidth = 16;
  wide.aspectHeight = 9;
  struct Case {
    int w, h, cw, ch;
    double s;
    qxui::PresenterSettings st;
    double x, y, dw, dh;
  };
  // Picture size, window size, scale and settings, then the expected rectangle. For 320 x 240 in
  // 1000 x 800, the ratios are 3.125 and 3.33; the smaller one gives 1000 x 750, leaving 25 above
  // and below. With 16:9 fixed, a height of 480 gives 853.33, cut to 853, and half of the
  // remaining 427 is cut to 213.
  const Case cases[] = {
      {320, 240, 320, 240, 1.0, noEnlarge, 0, 0, 320, 240},       // exactly the frame: 1:1
      {320, 240, 1000, 800, 1.0, noEnlarge, 340, 280, 320, 240},  // larger window: 1:1 centred
      {320, 240, 1000, 800, 1.0, plain, 0, 25, 1000, 750},        // fills the limiting width
      {320, 240, 640, 960, 1.0, plain, 0, 240, 640, 480},
      {720, 480, 853, 480, 1.0, wide, 0, 0, 853, 480},  // 16:9: 853 units per 480
      {720, 480, 1280, 480, 1.0, wide, 213, 0, 853, 480},
      {320, 240, 480, 360, 1.5, plain, 0, 0, 480, 360},  // scale 1.5: units of 1/1.5 pixel
      {320, 241, 640, 481, 1.0, plain, 1, 1, 638, 480},  // k rounded to single precision, then truncations
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.cw << "x" << c.ch);
    const qxui::DrawRect r = Fit(c.w, c.h, c.cw, c.ch, c.s, c.st);
    EXPECT_DOUBLE_EQ(r.x, c.x);
    EXPECT_DOUBLE_EQ(r.y, c.y);
    EXPECT_DOUBLE_EQ(r.width, c.dw);
    EXPECT_DOUBLE_EQ(r.height, c.dh);
  }
  // A zero picture or window size has no ratio to fit by, so the call must return false.
  qxui::DrawRect r;
  EXPECT_FALSE(qxui::CD2DPresenter::FitRect(0, 240, 100, 100, 1.0, plain, &r));
  EXPECT_FALSE(qxui::CD2DPresenter::FitRect(320, 240, 0, 100, 1.0, plain, &r));
}

// A factory whose targets fail their first `failures` draws in total.
struct FlakyFactory : qxui::RenderFactory {
  int failures = 0;
  int created = 0;
  int draws = 0;
  // Targets count through a pointer to the factory, so a replacement target goes on with the
  // failures its predecessor left. The factory must outlive them.
  struct Target : qxui::RenderTarget {
    FlakyFactory* f;
    explicit Target(FlakyFactory* f) : f(f) {}
    bool Draw(const uint8_t*, int, int, bool, const qxui::DrawRect&, qxui::Color, uint64_t) override {
      ++f->draws;
      if (f->failures > 0) {
        --f->failures;
        return false;
      }
      return true;
    }
  };
  bool refuse = false;
  std::unique_ptr<qxui::RenderTarget> CreateTarget(const qxui::Window&, int, int, int, int) override {
    // Counted before the refusal, so a refused request also adds one.
    ++created;
    if (refuse) return nullptr;
    return std::make_unique<Target>(this);
  }
};

TEST(CD2DPresenter, ALostTargetIsMadeOnceMoreAndOnlyAFailureThenIsReported) {
  qxui::PromptScript script;
  qxui::Window win;
  ASSERT_TRUE(win.CreateTopLevel("video", qxui::Rect{0, 0, 320, 240}));
  // Declared before the presenter and therefore destroyed after it.
  FlakyFactory factory;
  qxui::CD2DPresenter p;
  p.Init(&factory);
  EXPECT_EQ(p.pixelFormat, 87);
  EXPECT_EQ(p.alphaMode, 3);
  std::vector<uint32_t> frame(16 * 8, 0xFF808080u);

  p.Present(frame.data(), 16, 8);  // before any target
  ASSERT_EQ(p.CreateTarget(&win, 16, 8), qxui::kSOk);
  EXPECT_EQ(p.ready, 1);
  // The first draw fails and uses up the failure, a second target is created and its draw
  // succeeds: two targets and two draws in total.
  factory.failures = 1;
  p.Present(frame.data(), 16, 8);  // fails once, made again, drawn
  EXPECT_EQ(factory.created, 2);
  EXPECT_EQ(factory.draws, 2);
  // Enough to fail both the first draw and the one on the new target, which brings the targets
  // created to three.
  factory.failures = 2;
  p.Present(frame.data(), 16, 8);  // fails twice: silent, next call tries again
  EXPECT_EQ(factory.created, 3);
  factory.refuse = true;
  factory.failures = 1;
  p.Present(frame.data(), 16, 8);  // cannot be made again: reported
  EXPECT_EQ(p.ready, 0);
  // Two message boxes are expected over the whole test: one for the frame presented before there
  // was a target, one for the target that could not be replaced. The failed retry in between adds
  // none.
  qxuitest::RunUntil([&] { return script.Count(qxui::PromptKind::MessageBox) >= 2; });
  const auto records = script.Records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.text, "Direct2D描画に失敗しました(ソフト描画に設定変更します)");
    EXPECT_TRUE(r.onUiThread);
  }
  // Without a factory, creating a target fails and the format field stays 0.
  qxui::CD2DPresenter none;
  none.Init(nullptr);
  EXPECT_EQ(none.CreateTarget(&win, 16, 8), qxui::kEFail);
  EXPECT_EQ(none.pixelFormat, 0);
}

// Carries the worker's arguments through the single pointer a thread entry takes. It owns the
// pixels but merely points to the presenter and window, so all three must stay alive until the
// worker has ended.
struct Feeder {
  qxui::CD2DPresenter* p;
  const qxui::Window* win;
  std::vector<uint8_t> frame;
  int w, h;
};

TEST(CD2DPresenter, AWorkerDrawsFramesUprightWithBlackBorders) {
  qxui::Window win;
  ASSERT_TRUE(win.CreateTopLevel("video", qxui::Rect{0, 0, 200, 100}));
  win.Show(qxui::kSwShow);
  qxui::CD2DPresenter p;
  p.Init(qxui::SurfaceRenderFactory());
  p.settings = [] { return qxui::PresenterSettings{}; };
  // A 40 x 40 bottom-up frame: red top half, green bottom half as seen.
  Feeder f{&p, &win, std::vector<uint8_t>(40 * 40 * 4), 40, 40};
  for (int row = 0; row < 40; ++row)
    for (int x = 0; x < 40; ++x) {
      // Pixels are four bytes each and rows follow without padding, so row 1 starts at byte 160.
      uint8_t* px = &f.frame[(static_cast<size_t>(row) * 40 + x) * 4];
      const bool bottomHalf = row < 20;  // memory row 0 is the picture's bottom
      px[0] = 0;
      px[1] = bottomHalf ? 255 : 0;
      px[2] = bottomHalf ? 0 : 255;
      px[3] = 0;  // ignored
    }
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(
      [](void* a) -> uint32_t {
        auto* fd = static_cast<Feeder*>(a);
        // A failure here leaves through the exit code, which the test compares with 0 after the
        // wait.
        if (fd->p->CreateTarget(fd->win, fd->w, fd->h) != qxui::kSOk) return 1;
        for (int i = 0; i < 3; ++i) fd->p->Present(fd->frame.data(), fd->w, fd->h);
        return 0;
      },
      &f));
  EXPECT_TRUE(qxui::WaitForThread(worker, qxtest::kHangMs));
  EXPECT_EQ(worker.ExitCode(), 0u);
  // Lets work posted to the interface thread run before the window is grabbed.
  qxuitest::RunPosted();
  qxui::Canvas shot;
  ASSERT_TRUE(win.Grab(&shot));
  win.SaveScreenshot(qxuitest::ArtifactPath("ui", "presenter.png"));
  // Turns the canvas's blue, green, red bytes into a colour value.
  auto px = [&](int x, int y) {
    const uint8_t* q = shot.Bits() + y * shot.Stride() + x * 4;
    return qxui::Rgb(q[2], q[1], q[0]);
  };
  // Fitting 40 x 40 into 200 x 100 scales by 2.5 to 100 x 100, so the picture spans x from 50 to
  // 149 and its colours meet at y 50. The samples at x 10 and 190 lie in the borders, those at x
  // 100 well inside each half.
  EXPECT_EQ(px(10, 50), qxui::Rgb(0, 0, 0)) << "left border";
  EXPECT_EQ(px(190, 50), qxui::Rgb(0, 0, 0)) << "right border";
  EXPECT_EQ(px(100, 10), qxui::Rgb(255, 0, 0)) << "top half red: rows turned upright";
  EXPECT_EQ(px(100, 90), qxui::Rgb(0, 255, 0));
  p.Destroy();
  EXPECT_EQ(p.ready, 0);
}

}  // namespace
