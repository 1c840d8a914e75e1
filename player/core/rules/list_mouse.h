// ListMouse: the library list's mouse. It holds where the mouse is and what
// it pressed, the drag and the modifier keys, and the running and stop flags
// of the drag's edge scroll and the track's auto-repeat, and turns the
// mouse's events into what the window and the command worker must do. The
// list (LibraryList) holds it as Mouse().
//
// Threads: the interface thread calls the handlers; the flags are relaxed
// atomics the worker and the list's threads share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "player/core/rules/list_grid.h"
#include "player/sources/library/lib_item.h"

namespace qx::player {

class LibraryList;

// The cursor the list shows.
enum class ListCursor { Arrow, Hand, Wait, None };

// What a mouse event asks of the window and the worker.
struct ListMouseResult {
  bool invalidate = false;
  bool setCursor = false;
  ListCursor cursor = ListCursor::Arrow;
  bool startDragScroll = false;
  bool startPageScroll = false;
  bool stopPageScroll = false;
  bool stopDragScroll = false;
  // Show a tool tip with this text (empty with showTip: take it away).
  bool updateTip = false;
  std::string tipText;
  // Post 801 with the level, then wait on a barrier.
  int32_t upLevel = -1;
  // Post 802 with this folder, then wait on a barrier.
  std::unique_ptr<CLibItem> enterFolder;
  // Start the open thread on the hovered entry.
  bool openClicked = false;
  // Post 806 {a, b} (a file into a folder entry).
  int32_t moveInto[2] = {-1, -1};
  // The folder's order changed, or 806 was posted: save the info file.
  bool saveInfoFile = false;
  bool showFullScreenMenu = false;
  int32_t fullScreenMenu = 0;
  bool offlinePeer = false;
};

class ListMouse {
 public:
  explicit ListMouse(LibraryList& list) : list_(list) {}
  ListMouse(const ListMouse&) = delete;
  ListMouse& operator=(const ListMouse&) = delete;

  // ---- events (interface thread) ----
  ListMouseResult MouseMove(int32_t x, int32_t y, bool fullScreen, bool toolTips);
  ListMouseResult LButtonDown(int32_t x, int32_t y);
  ListMouseResult LButtonUp(int32_t x, int32_t y);
  // The knob's drag for the cursor's y.
  void DragKnob(int32_t y);
  // One step of the drag's edge scroll and of the track's auto-repeat;
  // true when something moved.
  bool EdgeScrollStep();
  bool PageScrollStep();

  // The hit under the mouse (ListGrid::HitTest), and the hit, place and
  // scroll at the last left button down.
  std::atomic<int32_t> hover{kListHitNothing};
  std::atomic<int32_t> pressIndex{kListHitNothing};
  std::atomic<int32_t> pressX{0}, pressY{0}, pressScroll{0};
  std::atomic<int32_t> cursorX{0}, cursorY{0};
  std::atomic<int32_t> buttonDown{0};
  std::atomic<int32_t> dragging{0};
  // This press became a drag that moved (its button-up is a drop).
  std::atomic<int32_t> dropPending{0};
  std::atomic<int32_t> controlHeld{0}, shiftHeld{0};
  std::atomic<int32_t> dragScrollRunning{0}, dragScrollStop{0};
  std::atomic<int32_t> pageScrollRunning{0}, pageScrollStop{0};

 private:
  LibraryList& list_;
};

}  // namespace qx::player
