// The desktop selection overlay: a top-most window laid over every monitor,
// showing a still picture of the desktop, on which the user drags out a
// rectangle (selection mode: a half-transparent yellow marker follows the
// drag and the release is posted to a target window) or on which the tool-bar
// dock tracker draws (drawing mode). Without a compositing desktop nothing
// shows through a window, so both modes show the snapshot taken at opening.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/canvas.h"
#include "ui/window.h"

namespace qx::picture {

class CWndTransparentDesktop : public qxui::Window {
 public:
  CWndTransparentDesktop();
  ~CWndTransparentDesktop() override;

  // The monitors into the table: width and height of the desktop (the
  // primary monitor) with fewer than two, else of the virtual rectangle that
  // bounds them all. 1 when any monitor rectangle differs from the previous
  // enumeration (also a change of their number), else 0.
  int32_t UpdateMonitorLayout(int32_t* width, int32_t* height);
  // Opens the overlay over the desktop (interface thread). message non-zero:
  // selection mode, the end of a drag posts (message, 0, 0) to target;
  // 0: drawing mode. False when the window could not be made.
  bool Open(qxui::Window* target, uint32_t message);
  // The rectangle between the drag's start and end, normalised, in screen
  // coordinates as the marker has it: with two or more monitors the client
  // point plus the virtual rectangle's left and top plus one each.
  qxui::Rect GetSelection() const;
  // Destroys the marker and the overlay.
  void Close();

  // The marker window (null outside selection mode).
  qxui::Window* Marker() const { return marker_.get(); }

  // ---- state ----
  int32_t snapshotX = 0, snapshotY = 0;  // the screen position the snapshot shows
  std::vector<qxui::Rect> monitors;      // the last enumeration
  qxui::Rect virtualRect{};              // with two or more monitors
  qxui::Rect desktopRect{};              // the primary monitor
  qxui::WindowHandle target = 0;
  uint32_t message = 0;
  int32_t dragStartX = 0, dragStartY = 0, dragEndX = 0, dragEndY = 0;
  int32_t selecting = 0;

  // The marker's colour key, its opacity and the colour it is filled with.
  static constexpr qxui::Color kMarkerKey = qxui::Rgb(1, 2, 3);
  static constexpr uint8_t kMarkerAlpha = 128;
  static constexpr qxui::Color kMarkerFill = qxui::Rgb(255, 255, 0);

 protected:
  void OnPaint(qxui::Canvas& canvas) override;
  void OnLButtonDown(int x, int y, uint32_t flags) override;
  void OnMouseMove(int x, int y, uint32_t flags) override;
  void OnLButtonUp(int x, int y, uint32_t flags) override;

 private:
  qxui::Point ToScreen(int32_t x, int32_t y) const;
  void MoveMarker();

  std::unique_ptr<qxui::Window> marker_;
  qxui::Canvas snapshot_;
};

}  // namespace qx::picture
