// The shell's side of the frame worker: the time overlay drawn on a canvas
// (no antialiasing, the mapped faces) and blended by the worker, and the
// preview sink showing a worker's frames upright and running its record
// command on the interface thread.
#include "recorder/ui/worker_shell.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/manual_clock.h"
#include "platform/thread.h"
#include "recorder/core/recorder_writer.h"
#include "recorder/core/vidlog_settings.h"
#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/ui_thread.h"
#include "ui/window.h"

namespace qx::recorder {
namespace {

TEST(CanvasOverlay, TextIsWhiteOnBlackWithoutSoftEdges) {
  CanvasOverlayRenderer renderer;
  for (const char* face : {"MS UI Gothic", "Terminal"}) {
    SCOPED_TRACE(face);
    std::vector<uint32_t> px;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(renderer.Render(" 2024/04/01 10:00:00 ", face, 24, &px, &w, &h));
    EXPECT_GT(w, 21 * 6);
    EXPECT_GE(h, 24);
    ASSERT_EQ(px.size(), size_t(w) * h);
    std::set<uint32_t> colours(px.begin(), px.end());
    EXPECT_EQ(colours, (std::set<uint32_t>{0u, 0xFFFFFFu}));
  }
  std::vector<uint32_t> px;
  int32_t w = 0, h = 0;
  EXPECT_FALSE(renderer.Render("", "MS UI Gothic", 24, &px, &w, &h));
}

// The worker with the shell's renderer: a 640x480 frame gets the text a
// third of its drawn size (soft edges from the shrink) on a half-dark box
// at the bottom left, w / 40 from the left edge.
TEST(CanvasOverlay, WorkerBlendsTheDrawnTime) {
  VidlogSettings settings;
  LoadConfigDefaults(&settings.config, "/d");
  WorkerFlags flags;
  RecorderWriter writer;
  CanvasOverlayRenderer renderer;
  FrameWorker worker(settings, flags, writer, nullptr, &renderer, nullptr);
  qx::ManualClock clock;
  const int w = 640, h = 480;
  worker.RenderOverlay(w, h);
  EXPECT_EQ(worker.OverlayText(), " 2024/04/01 10:00:00 ");
  const int bw = worker.OverlayWidth(), bh = worker.OverlayHeight();
  // Drawn at max(480 / 20, 8) x 3 = 72 pixels, shrunk to a third.
  EXPECT_GE(bh, 24);
  EXPECT_LE(bh, 36);
  EXPECT_GT(bw, bh * 5);
  std::vector<uint32_t> frame(size_t(w) * h, 0xFF808080u);
  worker.BlendOverlay(frame.data(), w, h);
  int lit = 0, dark = 0, untouched = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t p = frame[size_t(y) * w + x] & 0xFFFFFF;
      const bool inBox = y < bh && x >= w / 40 && x < w / 40 + bw;
      if (!inBox) {
        untouched += p == 0x808080;
        continue;
      }
      lit += (p & 0xFF) > 0xC0;
      dark += p == 0x3F3F3F;  // 0x80 x (255 - 128) / 255
    }
  }
  EXPECT_EQ(untouched, w * h - bw * bh);
  EXPECT_GT(lit, bw * bh / 20);
  EXPECT_GT(dark, bw * bh / 2);
  qxui::Canvas shot(w, h);
  shot.Blit(reinterpret_cast<const uint8_t*>(frame.data()), w, h, true, 0, 0);
  shot.MakeOpaque();
  EXPECT_TRUE(shot.SavePng(qxuitest::ArtifactPath("recorder", "overlay_640x480.png")));
}

struct Presenting {
  PreviewSink* sink;
  std::vector<uint32_t> frame;
  bool recordOnUi = false;
};

TEST(PreviewSink, WorkerFramesShowUprightAndRecordRunsOnTheInterfaceThread) {
  qxui::Window preview;
  ASSERT_TRUE(preview.CreateTopLevel("preview", qxui::Rect{0, 0, 200, 100}));
  preview.Show(qxui::kSwShow);
  std::vector<int32_t> codes;
  bool onUi = false;
  PreviewSink sink([&](int32_t code) {
    codes.push_back(code);
    onUi = qxui::IsUiThread();
  });
  sink.SetWindow(&preview);
  // 40 x 40 bottom-up: the lower half (memory rows 0..19) green, the upper red.
  Presenting p{&sink, std::vector<uint32_t>(40 * 40)};
  for (int row = 0; row < 40; ++row)
    for (int x = 0; x < 40; ++x) p.frame[size_t(row) * 40 + x] = row < 20 ? 0xFF00FF00u : 0xFFFF0000u;
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(
      [](void* a) -> uint32_t {
        auto* q = static_cast<Presenting*>(a);
        for (int i = 0; i < 3; ++i) q->sink->Present(q->frame.data(), 40, 40);
        q->sink->SendRecord();
        return 0;
      },
      &p));
  EXPECT_TRUE(qxui::WaitForThread(worker, qxtest::kHangMs));
  EXPECT_EQ(codes, std::vector<int32_t>{8});
  EXPECT_TRUE(onUi);
  EXPECT_EQ(sink.Presented(), 3);
  qxuitest::RunPosted();
  qxui::Canvas shot;
  ASSERT_TRUE(preview.Grab(&shot));
  preview.SaveScreenshot(qxuitest::ArtifactPath("recorder", "preview_sink.png"));
  auto px = [&](int x, int y) {
    const uint8_t* q = shot.Bits() + y * shot.Stride() + x * 4;
    return qxui::Rgb(q[2], q[1], q[0]);
  };
  EXPECT_EQ(px(100, 10), qxui::Rgb(255, 0, 0));
  EXPECT_EQ(px(100, 90), qxui::Rgb(0, 255, 0));
  EXPECT_EQ(px(10, 50), qxui::Rgb(0, 0, 0));
  // Without a window nothing is shown.
  sink.SetWindow(nullptr);
  sink.Present(p.frame.data(), 40, 40);
  EXPECT_EQ(sink.Presented(), 3);
}

}  // namespace
}  // namespace qx::recorder
