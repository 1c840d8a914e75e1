// ScrollView: a view over a larger logical area, with a scroll bar in each
// direction in which the area is larger than the client area.
//
// The position is the logical point shown at the client's top-left corner,
// between 0 and total - client in each direction. Scroll bars report through
// OnScroll with the platform's scroll codes; the default moves the position
// through ScrollBy. Views that draw the whole client themselves usually turn
// SetEraseBackground off, so that a paint draws over the last picture.
#pragma once

#include <memory>

#include "ui/frame.h"

namespace qxui {

enum ScrollBarId : int { kSbHorz = 0, kSbVert = 1, kSbBoth = 3 };

// Scroll codes (horizontal bars use the same values: line left = line up).
enum ScrollCode : int {
  kSbLineUp = 0,
  kSbLineDown = 1,
  kSbPageUp = 2,
  kSbPageDown = 3,
  kSbThumbPosition = 4,  // the thumb was let go at the position
  kSbThumbTrack = 5,     // the thumb is being dragged to the position
  kSbTop = 6,
  kSbBottom = 7,
  kSbEndScroll = 8,  // the user's scrolling action ended
};

class ScrollView : public View {
 public:
  ScrollView();
  ~ScrollView() override;

  // The logical area, the step of a page and of a line (interface thread).
  // A page of 0 is a tenth of the total, a line of 0 a tenth of the page.
  // The position is clamped to the new area and the bars are updated.
  void SetScrollSizes(Size total, Size page = {}, Size line = {});
  Size TotalSize() const;
  Size PageSize() const;
  Size LineSize() const;

  Point ScrollPosition() const;
  // Moves to a position (clamped).
  void ScrollToPosition(Point p);
  // Moves the position by a distance (clamped), scrolls the last picture
  // with it and asks for a paint; false when the position did not change.
  virtual bool ScrollBy(int dx, int dy);

  // Shows or hides the bars now (kSbHorz, kSbVert, kSbBoth); the next
  // change of size or area shows those that are needed again.
  void ShowScrollBar(int bar, bool show);
  bool HasScrollBar(int bar) const;

  // A bar's own report, as the user's action on it would give it.
  bool SendScroll(int bar, int code, int trackPos = 0) { return OnScroll(bar, code, trackPos); }

  struct ScrollImpl;

 protected:
  // A scroll bar's action: bar kSbHorz or kSbVert, a ScrollCode and, for the
  // thumb codes, the thumb's position. The default moves as the code says
  // (lines and pages by their sizes, top and bottom to the ends, the thumb
  // to its position; nothing for kSbEndScroll) through ScrollBy. True when
  // the position changed.
  virtual bool OnScroll(int bar, int code, int trackPos);

  // The default scrolls by lines: three a notch, at most a page, vertically
  // when there is a vertical bar, else horizontally.
  void OnMouseWheel(int delta, int x, int y, uint32_t flags) override;
  void OnSize(int sizeType, int cx, int cy) override;

 private:
  void UpdateBars();                // shows the bars the area needs
  void LayoutBars(bool h, bool v);  // shows these bars and sets their ranges
  void BarAction(int bar, int action);
  std::unique_ptr<ScrollImpl> s_;
};

}  // namespace qxui
