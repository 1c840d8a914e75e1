// The values the cutter's control bar shares with the view, the dialogs and
// the view's threads: the list duration, the play position, the two marks,
// the volume and mute switch, the item boundaries, the overlay and zoom
// periods and the caption. Every access takes the bar's mutex; the bar window
// draws from them and the view reads and writes them.
#pragma once

#include <string>
#include <vector>

#include "cutter/core/cut_list.h"
#include "platform/sync.h"

namespace qx::cutter {

class ControlBarState {
 public:
  // The mutex every accessor takes (recursive, so a caller may hold it
  // around several calls that must agree).
  qx::Mutex& GetMutex() const { return mutex_; }

  double Duration() const;
  void SetDuration(double d);
  // Sets the duration (the list length) and keeps the rest inside it: the
  // position is clamped to it and a mark at or beyond it is cleared.
  void SetListLength(double d);

  double Position() const;
  // Sets the position as given (the knob drag writes it this way).
  void SetPosition(double t);
  // The playback timer's move: ignored while the knob is dragged; the
  // position is clamped to 0..duration. True when the bar must be redrawn:
  // the position moved a second or more from the one last drawn, or the
  // knob's pixel changed.
  bool SetCutterPosition(double t);

  // Marks: -1 when not set.
  double StartMark() const;
  double EndMark() const;
  void SetStartMark(double t);
  void SetEndMark(double t);
  // The mark button: a set mark (0 start, 1 end) is cleared, a clear one is
  // set to the position.
  void ToggleMark(int which);

  double Volume() const;  // 0..1
  void SetVolume(double v);
  bool Muted() const;
  void SetMuted(bool on);
  // The master volume the sound is played with: 0 while muted, else the
  // slider's value.
  double MasterVolume() const;

  bool Playing() const;  // the play button's drawn state
  void SetPlaying(bool on);

  // 0 none, 1 the position knob, 2 the volume knob.
  int DragMode() const;
  void SetDragMode(int mode);

  std::vector<double> Boundaries() const;
  void SetBoundaries(std::vector<double> times);
  std::vector<OverlayMark> OverlayMarks() const;
  void SetOverlayMarks(std::vector<OverlayMark> marks);
  std::vector<ZoomRange> ZoomRanges() const;
  void SetZoomRanges(std::vector<ZoomRange> ranges);

  std::string Caption() const;
  void SetCaption(std::string text);

  // The seek bar's geometry, set by the bar's layout: the knob of position t
  // sits at origin + length x t / duration pixels.
  void SetBarGeometry(double origin, double length);
  int KnobPixel(double t) const;

 private:
  mutable qx::Mutex mutex_;
  double duration_ = 0;
  double position_ = 0;
  double startMark_ = -1;
  double endMark_ = -1;
  double volume_ = 1.0;
  bool muted_ = false;
  bool playing_ = false;
  int dragMode_ = 0;
  double lastDrawn_ = 0;
  std::vector<double> boundaries_;
  std::vector<OverlayMark> overlayMarks_;
  std::vector<ZoomRange> zoomRanges_;
  std::string caption_;
  double barOrigin_ = 70;
  double barLength_ = 0;
};

}  // namespace qx::cutter
