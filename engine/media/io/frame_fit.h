// Placing pictures on an output movie: which frames of a fixed output rate a
// picture of the source takes (the frame grid), and fitting a picture of any
// size into the output size (scaled, centred between black bars). The
// converter and the player's re-encode jobs both write through these.
#pragma once

#include <cstdint>
#include <vector>

struct Rgb32ScaleTable;
struct Planar420ScaleTable;

// Tolerance of the frame-time comparisons, in frames: rates kept as whole
// microseconds per frame (30.0003 for 30) must not gain a frame.
inline constexpr double kFrameTolerance = 0.01;

// Frames of an output rate due before a source time: the frame count n
// written so far is due when n / fps lies before `time`.
bool FrameDue(int64_t n, double fps, double time);
// Frame placement: the time before which the frames of a picture of source
// times [end - length, end) are due (FrameDue). A frame shows the last
// picture whose time stamp lies no later than half a frame after the
// frame's own time (half a frame of the output, or of the picture where
// that is shorter): times rounded to the millisecond, as Matroska and WebM
// keep them, then neither drop nor double pictures, and a rate lowered
// takes the picture nearest each frame.
double PictureFramesEnd(double end, double length, double fps);

// The size of a sourceWidth x sourceHeight picture fitted into width x
// height: as large as the aspect ratio (negative: the source's own) allows.
// even: both sides truncated to even numbers (planar 4:2:0 pictures), at
// least 2 each.
void FitSize(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height, double aspect,
             int32_t* fittedWidth, int32_t* fittedHeight, bool even = false);

// Fits a sourceWidth x sourceHeight 32-bit picture into width x height:
// resized to fill it when the aspect ratio (negative: the source's own)
// allows, else resized to the largest size of that ratio and centred
// between black bars.
void FitFrame(int32_t sourceHeight, uint8_t* destination, int32_t width, int32_t height, double aspect,
              const uint8_t* source, int32_t sourceWidth);

// Puts a planar 4:2:0 picture (sw x sh) on a canvas of dw x dh filled with
// black (luma 16, chroma 128) at (x, y) rounded down to even; what lies
// outside the canvas is cut off.
void PlacePlanar420OnCanvas(const uint8_t* source, int32_t sw, int32_t sh, int32_t x, int32_t y, uint8_t* canvas,
                            int32_t dw, int32_t dh);

// Fitting of a stream of pictures into one output size, in the source's own
// aspect ratio and at even sizes: 32-bit pictures or contiguous planar 4:2:0
// ones (either plane order). With shrink tables, a picture made smaller goes
// through the pixel library's shrink tables, kept per size pair for the
// next pictures; otherwise (and for enlarging) through the general resize.
class FrameFitter {
 public:
  explicit FrameFitter(bool shrinkTables) : shrinkTables_(shrinkTables) {}
  ~FrameFitter();
  FrameFitter(const FrameFitter&) = delete;
  FrameFitter& operator=(const FrameFitter&) = delete;

  // The picture fitted into width x height: `source` itself when it has that
  // size, else the fitter's own buffer (valid until the next call).
  const uint8_t* Fit(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, bool planar, int32_t width,
                     int32_t height);

 private:
  bool shrinkTables_;
  Rgb32ScaleTable* rgbTable_ = nullptr;
  Planar420ScaleTable* planarTable_ = nullptr;
  std::vector<uint8_t> scaled_;
  std::vector<uint8_t> placed_;
};
