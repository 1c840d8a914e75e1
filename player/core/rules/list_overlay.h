// ListOverlay: the library list's busy mode, the overlay a long library job
// shows its progress on. It holds the job's percentage, the abort the
// overlay's button asks for, the button's rectangle as last drawn, the
// animation's ticks and the message, and decides the overlay's look. The
// list (LibraryList) holds it as Overlay(); the window runs the animation
// thread and draws it.
//
// Threads: the flags are relaxed atomics the worker, the interface thread
// and the animation thread share; the message has a mutex of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/sync.h"

namespace qx::player {

class LibraryList;

// The busy overlay's layout for a client size, its metrics and the button
// label's width: the button (inclusive bounds for the mouse), its colour
// (0xRRGGBB) and the progress bar's split.
struct BusyOverlayLook {
  bool showMessage = false;  // the blinking message is on
  const char* label = "";    // "処理の中止", or "処理の終了" for a job without percentage
  int32_t buttonLeft = 0, buttonTop = 0, buttonWidth = 0, buttonHeight = 0;
  uint32_t buttonColour = 0x600000;
  bool bar = false;
  int32_t barLeft = 16, barWidth = 0, barFilled = 0;
};
inline constexpr const char* kBusyAbortLabel = "処理の中止";
inline constexpr const char* kBusyEndLabel = "処理の終了";

class ListOverlay {
 public:
  explicit ListOverlay(LibraryList& list) : list_(list) {}
  ListOverlay(const ListOverlay&) = delete;
  ListOverlay& operator=(const ListOverlay&) = delete;

  // The overlay for the label's width; stores the button's rectangle.
  BusyOverlayLook DecideBusyOverlay(int32_t labelWidth);
  // The point lies on the overlay's button (inclusive bounds).
  bool InCancelButton(int32_t x, int32_t y) const;
  void SetBusyMessage(const std::string& text);
  std::string BusyMessage() const;

  std::atomic<int32_t> busy{0};
  // The job's percentage (negative: none) and the overlay button's abort.
  std::atomic<int32_t> progress{0};
  std::atomic<int32_t> abortRequested{0};
  std::atomic<int32_t> cancelLeft{0}, cancelTop{0}, cancelWidth{0}, cancelHeight{0};
  // The animation thread's ticks, running and stop flags.
  std::atomic<int64_t> animationCounter{0};
  std::atomic<int32_t> animationRunning{0}, animationStop{0};

 private:
  LibraryList& list_;
  mutable qx::Mutex messageMutex_;
  std::string message_;
};

}  // namespace qx::player
