/*
 * Works out how the busy overlay looks from the job's progress, the animation ticks, the grid's
 * client size and the mouse. Each decision also stores the button's rectangle, which the hit test
 * reads, so a hit test answers for the layout decided last.
 */
#include "player/core/rules/list_overlay.h"

#include <algorithm>

#include "player/core/rules/library_list.h"

namespace qx::player {

BusyOverlayLook ListOverlay::DecideBusyOverlay(int32_t labelWidth) {
  BusyOverlayLook look;
  const ListGrid& grid = list_.Grid();
  const ListMouse& mouse = list_.Mouse();
  const int64_t ticks = animationCounter.load(std::memory_order_relaxed);
  // Off at tick 0 and at each eighth tick: 1 to 7 show the message, 8 hides it.
  look.showMessage = ticks >= 1 && ticks % 8 != 0;
  const int32_t percent = progress.load(std::memory_order_relaxed);
  look.label = percent < 0 ? kBusyEndLabel : kBusyAbortLabel;
  look.buttonLeft = grid.clientWidth - labelWidth - 24;
  look.buttonTop = grid.clientHeight - grid.Metrics().bottomOffset;
  look.buttonWidth = labelWidth + 16;
  look.buttonHeight = grid.Metrics().buttonHeight;
  cancelLeft.store(look.buttonLeft, std::memory_order_relaxed);
  cancelTop.store(look.buttonTop, std::memory_order_relaxed);
  cancelWidth.store(look.buttonWidth, std::memory_order_relaxed);
  cancelHeight.store(look.buttonHeight, std::memory_order_relaxed);
  // Tested after the stores above, so the colour follows this layout and not the one before.
  if (InCancelButton(mouse.cursorX.load(std::memory_order_relaxed), mouse.cursorY.load(std::memory_order_relaxed)))
    look.buttonColour = mouse.buttonDown.load(std::memory_order_relaxed) ? 0xC000C0 : 0xC00000;
  if (percent >= 0) {
    look.bar = true;
    look.barWidth = look.buttonLeft - 32;
    // Progress above 100 fills the bar and no more. For a client 640 wide and a label of 100,
    // buttonLeft is 516 and barWidth 484, so 50 percent fills 242.
    look.barFilled = int32_t(std::min(percent, 100) * look.barWidth * 0.01);
  }
  return look;
}

bool ListOverlay::InCancelButton(int32_t x, int32_t y) const {
  const int32_t left = cancelLeft.load(std::memory_order_relaxed), top = cancelTop.load(std::memory_order_relaxed);
  return x >= left && x <= left + cancelWidth.load(std::memory_order_relaxed) && y >= top &&
         y <= top + cancelHeight.load(std::memory_order_relaxed);
}

void ListOverlay::SetBusyMessage(const std::string& text) {
  qx::MutexLock lock(messageMutex_);
  message_ = text;
}

std::string ListOverlay::BusyMessage() const {
  qx::MutexLock lock(messageMutex_);
  return message_;
}

}  // namespace qx::player
