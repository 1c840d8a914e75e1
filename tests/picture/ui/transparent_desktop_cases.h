// The desktop overlay's selection, shared by the one-screen and the
// two-screen tests: drags in the four directions, a click without moving,
// the notification each release posts, the marker over the selection with
// its opacity, and the drawing mode without a marker or notification.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "picture/ui/transparent_desktop.h"
#include "tests/ui/support/ui_test.h"
#include "ui/inject.h"
#include "ui/screens.h"

namespace qx::picture {

inline constexpr uint32_t kOverlayDone = qxui::kWmApp + 5;

// Counts the overlay's notifications.
class OverlayTarget : public qxui::Window {
 public:
  int notifications = 0;
  intptr_t lastWParam = -1, lastLParam = -1;

 protected:
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override {
    if (msg == kOverlayDone) {
      ++notifications;
      lastWParam = wParam;
      lastLParam = lParam;
      return 0;
    }
    return Window::OnMessage(msg, wParam, lParam);
  }
};

// Opens the overlay over `area` (the desktop or the virtual rectangle) and
// checks selections reported at client point + origin; shot names the
// overlay's screenshot under picture/settings.
inline void CheckOverlaySelections(const qxui::Rect& area, qxui::Point origin, const std::string& shot) {
  OverlayTarget target;
  ASSERT_TRUE(target.CreateTopLevel("target", qxui::Rect{10, 10, 110, 110}));
  CWndTransparentDesktop overlay;
  int32_t width = 0, height = 0;
  EXPECT_EQ(overlay.UpdateMonitorLayout(&width, &height), 1) << "the first enumeration differs from none";
  EXPECT_EQ(overlay.UpdateMonitorLayout(&width, &height), 0);
  EXPECT_EQ(width, area.Width());
  EXPECT_EQ(height, area.Height());

  ASSERT_TRUE(overlay.Open(&target, kOverlayDone));
  ASSERT_TRUE(qxuitest::RunUntil([&] { return overlay.IsVisible(); }));
  EXPECT_EQ(overlay.WindowRect(), area);
  EXPECT_TRUE(overlay.Style() & qxui::kStyleNoActivate);
  EXPECT_TRUE(overlay.Style() & qxui::kStyleTopMost);
  ASSERT_NE(overlay.Marker(), nullptr);
  EXPECT_FALSE(overlay.Marker()->IsVisible()) << "nothing shows before a drag";

  struct Drag {
    QPoint from, to;
    qxui::Rect client;  // normalised
  };
  const Drag drags[] = {
      {{100, 80}, {300, 200}, {100, 80, 300, 200}},  // down right
      {{300, 200}, {100, 80}, {100, 80, 300, 200}},  // up left
      {{300, 80}, {120, 220}, {120, 80, 300, 220}},  // down left
      {{120, 220}, {300, 90}, {120, 90, 300, 220}},  // up right
      {{50, 60}, {50, 60}, {50, 60, 50, 60}},        // a click without moving
  };
  int expected = 0;
  for (const Drag& d : drags) {
    SCOPED_TRACE(testing::Message() << d.from.x() << "," << d.from.y() << " -> " << d.to.x() << "," << d.to.y());
    qxui::MousePress(overlay, d.from);
    EXPECT_EQ(overlay.selecting, 1);
    if (d.to != d.from) {
      qxui::MouseMove(overlay, (d.from + d.to) / 2, Qt::LeftButton);
      qxui::MouseMove(overlay, d.to, Qt::LeftButton);
    }
    const qxui::Rect want{d.client.left + origin.x, d.client.top + origin.y, d.client.right + origin.x,
                          d.client.bottom + origin.y};
    EXPECT_EQ(overlay.GetSelection(), want);
    if (want.Width() > 0) {
      ASSERT_TRUE(qxuitest::RunUntil([&] { return overlay.Marker()->IsVisible(); }));
      EXPECT_EQ(overlay.Marker()->WindowRect(), want);
    }
    qxui::MouseRelease(overlay, d.to);
    EXPECT_EQ(overlay.selecting, 0);
    ++expected;
    ASSERT_TRUE(qxuitest::RunUntil([&] { return target.notifications == expected; }));
    EXPECT_EQ(target.lastWParam, 0);
    EXPECT_EQ(target.lastLParam, 0);
    EXPECT_EQ(overlay.GetSelection(), want);
  }
  // A move without the button held selects nothing.
  qxui::MouseMove(overlay, QPoint(400, 300));
  EXPECT_EQ(overlay.dragEndX, 50);

  // The marker: the fill at half opacity.
  qxui::MousePress(overlay, QPoint(10, 10));
  qxui::MouseMove(overlay, QPoint(60, 40), Qt::LeftButton);
  qxui::Canvas marker;
  ASSERT_TRUE(qxuitest::RunUntil([&] { return overlay.Marker()->IsVisible(); }));
  ASSERT_TRUE(overlay.Marker()->Grab(&marker));
  ASSERT_EQ(marker.Width(), 50);
  const uint8_t* px = marker.Bits() + 10 * marker.Stride() + 20 * 4;
  EXPECT_EQ(px[3], CWndTransparentDesktop::kMarkerAlpha);
  EXPECT_NEAR(px[2], 255, 1);  // red
  EXPECT_NEAR(px[1], 255, 1);  // green
  EXPECT_NEAR(px[0], 0, 1);    // blue
  // The screenshot: the overlay with the marker laid over it by its alpha,
  // as a compositing desktop shows them.
  qxui::Canvas composed;
  ASSERT_TRUE(overlay.Grab(&composed));
  const qxui::Rect at = overlay.Marker()->WindowRect();
  for (int y = 0; y < marker.Height(); ++y) {
    for (int x = 0; x < marker.Width(); ++x) {
      const uint8_t* m = marker.Bits() + y * marker.Stride() + x * 4;
      uint8_t* o = composed.Bits() + (at.top - area.top + y) * composed.Stride() + (at.left - area.left + x) * 4;
      for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>((m[k] * m[3] + o[k] * (255 - m[3])) / 255);
    }
  }
  EXPECT_TRUE(composed.SavePng(qxuitest::ArtifactPath("picture/settings", shot)));
  qxui::MouseRelease(overlay, QPoint(60, 40));
  ++expected;
  ASSERT_TRUE(qxuitest::RunUntil([&] { return target.notifications == expected; }));

  overlay.Close();
  EXPECT_FALSE(overlay.IsCreated());
  EXPECT_EQ(overlay.Marker(), nullptr);

  // Drawing mode: no marker, nothing posted.
  ASSERT_TRUE(overlay.Open(&target, 0));
  EXPECT_EQ(overlay.Marker(), nullptr);
  qxui::MousePress(overlay, QPoint(5, 5));
  qxui::MouseMove(overlay, QPoint(25, 35), Qt::LeftButton);
  qxui::MouseRelease(overlay, QPoint(25, 35));
  qxuitest::RunPosted();
  EXPECT_EQ(target.notifications, expected);
  EXPECT_EQ(overlay.GetSelection(), (qxui::Rect{5 + origin.x, 5 + origin.y, 25 + origin.x, 35 + origin.y}));
  overlay.Close();
}

}  // namespace qx::picture
