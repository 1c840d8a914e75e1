// The desktop capture tool's rules that need no window: the estimate texts,
// the hot-key table and its decision, the capture clock that the 1 ms timer
// ticks, the item shown when a standby ends, the region clipped to the
// screen, the cursor's place and size, its drawing over a frame, the tones,
// and the screen source the tool copies frames from (the desktop's in the
// program, a picture in tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::picture {

// ---- estimate -------------------------------------------------------------------

struct DesktopEstimate {
  std::string sizeText;  // "データサイズ: ..."
  std::string timeText;  // "時間: ----" or "時間: %.2lf秒"
};
// bytes = (int)(height x scale / 100) x (int)(width x scale / 100) x 3 x count.
DesktopEstimate EstimateDesktopCapture(int32_t width, int32_t height, double rate, int32_t count, double scale);

// ---- hot key ----------------------------------------------------------------------

// The keys F1 to F12 by index 0..11 (virtual-key codes 112..123).
inline constexpr int32_t kDesktopHotKeyCount = 12;
int32_t DesktopHotKeyCode(int32_t index);

// The event kinds the keyboard watch reports (lParam).
inline constexpr intptr_t kDesktopKeyDown = 0x10000000;

struct HotKeyOptions {
  int32_t key = 123;  // the watched virtual key
  bool ctrl = false;  // Ctrl required (else it must be up)
  bool shift = false;
};
// Whether a watched key event is the tool's: the key, the event family and
// both modifiers as the options ask. The tool swallows what it handles
// (press and release) and lets everything else through.
bool IsDesktopHotKey(const HotKeyOptions& options, intptr_t wParam, intptr_t lParam, bool ctrlDown, bool shiftDown);

// ---- capture clock ------------------------------------------------------------------

// The run state one standby shares between the interface thread, the 1 ms
// timer's thread and the saver. The timer's thread alone changes the
// accumulator.
struct DesktopRunState {
  std::atomic<int32_t> standby{0};
  std::atomic<int32_t> capturing{0};
  std::atomic<int32_t> stopRequest{0};
  std::atomic<int32_t> framePending{0};  // a frame asked for and not yet copied
  std::atomic<int32_t> capturedCount{0};
  std::atomic<int32_t> savedCount{0};
  std::atomic<int32_t> failed{0};  // a frame could not be written: the run stops
  int32_t frameCount = 1;          // set before the timer starts
  double interval = 100;           // milliseconds, set before the timer starts
  double accumulator = 0;          // the timer's thread
};

enum class DesktopTick {
  kNothing,  // not yet due, or due while a frame is pending (dropped)
  kFrame,    // ask the interface thread for a frame (now pending)
  kEnd,      // the count is reached or a stop was asked: end the timer and the standby
};
// One 1 ms tick.
DesktopTick TickDesktopCapture(DesktopRunState& state);

// ---- end of a standby -------------------------------------------------------------

// The item shown when a standby ends: start + saved without add-at-end, else
// the start item (0 for an empty list's -1).
int32_t DesktopShownItem(int32_t startIndex, int32_t savedCount, bool addAtEnd);

// ---- region -------------------------------------------------------------------------

struct DesktopRegion {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
// The region within the screen's rectangle (0, 0, screenWidth,
// screenHeight): the part of it on the screen. Empty (width or height 0)
// when nothing of it is.
DesktopRegion ClipRegionToScreen(const DesktopRegion& region, int32_t screenWidth, int32_t screenHeight);

// ---- cursor ---------------------------------------------------------------------------

// The pointer's picture: premultiplied B, G, R, A pixels top-down, its hot
// spot and where the pointer is on the screen.
struct CursorShot {
  int32_t width = 0, height = 0;
  int32_t hotX = 0, hotY = 0;
  int32_t pointerX = 0, pointerY = 0;
  std::vector<uint32_t> pixels;
};
struct CursorPlacement {
  int32_t left = 0, top = 0, width = 0, height = 0;
};
// Where the cursor goes in a frame of the region at (regionX, regionY): the
// pointer minus the hot spot times k, at its own size times k (k = the DPI
// of the pointer's monitor over the primary's).
CursorPlacement PlaceCursor(const CursorShot& cursor, double k, int32_t regionX, int32_t regionY);
// Draws the cursor (scaled to the placement, nearest neighbour) over the
// frame (top-down B, G, R, A), premultiplied "over"; the frame stays opaque.
void DrawCursorOver(uint32_t* frame, int32_t width, int32_t height, const CursorShot& cursor,
                    const CursorPlacement& at);

// ---- tones ----------------------------------------------------------------------------

// One tone is one buffer of 32768 bytes: 8192 stereo frames of 16 bits at
// 44100 Hz, sin(phase) x 32767 x 0.5 on both channels, the phase going on
// by the step per frame (0.2: about 1404 Hz, the start; 0.05: about 351 Hz,
// the stop) and carried over from one tone to the next.
inline constexpr int32_t kToneBufferBytes = 32768;
inline constexpr double kStartToneStep = 0.2;
inline constexpr double kStopToneStep = 0.05;
void FillTone(int16_t* frames, int32_t frameCount, double step, double* phase);

// ---- screen ---------------------------------------------------------------------------

// Where the tool copies frames from. Used on the interface thread.
class DesktopScreenSource {
 public:
  virtual ~DesktopScreenSource() = default;
  // False when the tool cannot work here (no desktop it can read).
  virtual bool Available() = 0;
  // The size of the whole screen (the root window).
  virtual bool ScreenSize(int32_t* width, int32_t* height) = 0;
  // The region (on the screen) into pixels (width x height, top-down,
  // opaque B, G, R, A).
  virtual bool Grab(const DesktopRegion& region, uint32_t* pixels) = 0;
  // The pointer's picture and position; false when there is none.
  virtual bool Cursor(CursorShot* shot) = 0;
  // The DPI of the monitor at a point and of the primary monitor.
  virtual int32_t DpiAt(int32_t x, int32_t y) = 0;
  virtual int32_t PrimaryDpi() = 0;
};

}  // namespace qx::picture
