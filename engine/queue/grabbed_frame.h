// GrabbedFrame: the frame record that every reader queues for its consumers.
// One aligned heap block: a 32-byte header followed by the pixels. The
// producer allocates it with AllocGrabbedFrame; whoever pops it from the
// queue frees it with FreeGrabbedFrame.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)
struct GrabbedFrame {
  int32_t width;   // pixels
  int32_t height;  // pixels
  int32_t size;    // pixel bytes, or 0 (consumers derive it from the format)
  double time;     // presentation time in seconds
  uint8_t unused[12];

  uint8_t* Pixels() { return reinterpret_cast<uint8_t*>(this) + sizeof(GrabbedFrame); }
  const uint8_t* Pixels() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(GrabbedFrame); }
};
#pragma pack(pop)

static_assert(sizeof(GrabbedFrame) == 32, "GrabbedFrame header is 32 bytes");
static_assert(offsetof(GrabbedFrame, time) == 12, "time sits at offset 12");

// Output formats of the readers' pixel data.
enum GrabbedFrameFormat : int32_t {
  kFrameRgb32BottomUp = 0,  // B, G, R, A; first row in memory is the bottom row
  kFrameI420Codec = 1,      // Y, U, V planes, codec YUV flavour, top-down
  kFrameYv12Standard = 2,   // Y, V, U planes, standard YUV flavour, top-down
  kFrameRgb32TopDown = 3,   // as 0 with rows top-down
};

// Pixel bytes of a frame of the given format (0 for an unknown format or a
// size that does not fit in 32 bits).
size_t GrabbedFramePixelBytes(int32_t width, int32_t height, int32_t format);

// Allocates a frame with room for pixelBytes (32-byte aligned, header
// zeroed, width and height set, pixels uninitialised); null on failure or
// negative sizes. Freed frames are recycled for later frames of a similar
// size, so a reader's steady stream of frames does not go back to the system
// each time. Only FreeGrabbedFrame may free the result.
GrabbedFrame* AllocGrabbedFrame(int32_t width, int32_t height, size_t pixelBytes);
void FreeGrabbedFrame(GrabbedFrame* frame);

// The value that stands for "repeat the previous frame" in the encoder's
// frame queue; it is not a record and is never freed.
inline GrabbedFrame* const kRepeatFrameMarker = reinterpret_cast<GrabbedFrame*>(1);
