#include "ui/video_surface.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <vector>

#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/window.h"

namespace {

// A frame as the movie readers hand it over: bytes B, G, R and a fourth
// byte 0; gradients with sharp stripes, so that any change of the sampling
// shows.
std::vector<uint8_t> SurfacePattern(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<uint8_t>((x / 3 + y / 2) % 2 ? 230 : 20);
      p[2] = static_cast<uint8_t>(y * 255 / (h - 1));
      p[3] = 0;
    }
  return px;
}

// What the window showed when the painter scaled the whole frame itself:
// the background, and the frame made opaque drawn smoothly into dst.
QImage SurfaceReference(const std::vector<uint8_t>& frame, int w, int h, const qxui::DrawRect& dst, int cw, int ch,
                        QColor background) {
  QImage opaque(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &frame[(static_cast<size_t>(y) * w + x) * 4];
      opaque.setPixel(x, y, qRgb(p[2], p[1], p[0]));
    }
  QImage out(cw, ch, QImage::Format_RGB32);
  QPainter painter(&out);
  painter.fillRect(0, 0, cw, ch, background);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(QRectF(dst.x, dst.y, dst.width, dst.height), opaque);
  return out;
}

// Frames that shrink, grow or land on part pixels are scaled where they are
// handed over or by the painter; either way the window shows the painter's
// own smooth scaling, pixel for pixel, on the background around it.
TEST(VideoSurface, ScaledFramesShowThePaintersSmoothScaling) {
  struct Case {
    const char* name;
    int w, h;
    qxui::DrawRect dst;
  } cases[] = {
      {"shrink 3:2 filling the client", 300, 180, {0, 0, 200, 120}},
      {"shrink inside, black around", 301, 173, {23, 9, 151, 97}},
      {"grow", 40, 24, {10, 6, 180, 108}},
      {"part pixels: the painter's", 300, 180, {10.5, 5.25, 170.5, 100.75}},
      {"same size", 200, 120, {0, 0, 200, 120}},
      {"larger than the client", 300, 180, {-50, -30, 300, 180}},
  };
  qxui::Window win;
  ASSERT_TRUE(win.CreateTopLevel("surface", qxui::Rect{0, 0, 200, 120}));
  win.Show(qxui::kSwShow);
  qxuitest::RunPosted();
  const qxui::Size client = win.ClientSize();
  ASSERT_EQ(client.cx, 200);
  ASSERT_EQ(client.cy, 120);
  qxui::VideoSurface surface;
  ASSERT_TRUE(surface.Attach(win));
  const qxui::Color background = qxui::Rgb(0, 0, 40);
  for (const Case& c : cases) {
    const std::vector<uint8_t> frame = SurfacePattern(c.w, c.h);
    const uint64_t painted = surface.Painted();
    ASSERT_TRUE(surface.Submit(frame.data(), c.w, c.h, 0, false, c.dst, background)) << c.name;
    ASSERT_TRUE(qxuitest::RunUntil([&] { return surface.Painted() > painted; })) << c.name;
    qxui::Canvas shot;
    ASSERT_TRUE(win.Grab(&shot));
    const QImage want = SurfaceReference(frame, c.w, c.h, c.dst, 200, 120, QColor(0, 0, 40));
    int differ = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 200; ++x) {
        const uint8_t* q = shot.Bits() + y * shot.Stride() + x * 4;
        const QRgb r = want.pixel(x, y);
        if (q[2] != qRed(r) || q[1] != qGreen(r) || q[0] != qBlue(r)) ++differ;
      }
    EXPECT_EQ(differ, 0) << c.name;
  }
  win.SaveScreenshot(qxuitest::ArtifactPath("ui", "video_surface_larger.png"));
}

// The shown tag names the frame the window's last paint drew: frames handed
// over while nothing paints leave it where it was, the next paint shows the
// newest of them, and a cleared window shows none.
TEST(VideoSurface, ShownTagFollowsThePaintNotTheHandOver) {
  qxui::Window win;
  ASSERT_TRUE(win.CreateTopLevel("surface", qxui::Rect{0, 0, 64, 48}));
  win.Show(qxui::kSwShow);
  qxuitest::RunPosted();
  qxui::VideoSurface surface;
  ASSERT_TRUE(surface.Attach(win));
  const std::vector<uint8_t> frame = SurfacePattern(16, 12);
  const qxui::DrawRect dst{0, 0, 64, 48};
  EXPECT_EQ(surface.ShownTag(), 0u);
  ASSERT_TRUE(surface.Submit(frame.data(), 16, 12, 0, false, dst, 0, true, 7));
  EXPECT_EQ(surface.ShownTag(), 0u) << "not painted yet";
  ASSERT_TRUE(qxuitest::RunUntil([&] { return surface.ShownTag() == 7; }));
  for (uint64_t tag : {8, 9, 10}) ASSERT_TRUE(surface.Submit(frame.data(), 16, 12, 0, false, dst, 0, true, tag));
  EXPECT_EQ(surface.ShownTag(), 7u) << "handed over, not painted";
  qxui::Canvas shot;
  ASSERT_TRUE(win.Grab(&shot));
  EXPECT_EQ(surface.ShownTag(), 10u);
  ASSERT_TRUE(surface.Clear(0));
  ASSERT_TRUE(win.Grab(&shot));
  EXPECT_EQ(surface.ShownTag(), 0u);
}

}  // namespace
