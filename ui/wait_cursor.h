// The wait cursor over all of the program's windows while an operation of
// the interface thread runs: shown while a WaitCursor lives (nested ones
// keep it until the outermost ends). On any other thread it does nothing.
#pragma once

namespace qxui {

class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool shown_ = false;
};

// Whether the wait cursor is shown now (for tests and status).
bool WaitCursorShown();

}  // namespace qxui
