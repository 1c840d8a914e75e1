// GrabbedFrame: the frame record that every reader queues for its consumers.
// One aligned heap block: a 32-byte header followed by the pixels. The
// producer allocates it with AllocGrabbedFrame; whoever pops it from the
// queue frees it with FreeGrabbedFrame.
#pragma once

#include <cstddef>
#include <cstdint>

// The one enumeration of picture layouts. Each module's own format codes (the
// readers' GrabbedFrameFormat below, the movie engine's PictureFormat codes,
// the decode core's PictureLayout) map onto it, and a frame record carries
// the value of its pixels so that a consumer can check what it was handed.
// "Codec flavour" is the pixel library's BT.601 YUV with red and blue
// exchanged, "standard" the plain one.
enum class FrameFormat : uint8_t {
  kUnknown = 0,        // not recorded
  kRgb32TopDown = 1,   // B, G, R, A; first row in memory is the top row
  kRgb32BottomUp = 2,  // B, G, R, A; first row in memory is the bottom row
  kI420Codec = 3,      // planes Y, U, V, codec flavour, top-down
  kYv12Standard = 4,   // planes Y, V, U, standard flavour, top-down
  kNv12 = 5,           // plane Y, then U, V byte pairs, top-down
  kYuy2 = 6,           // packed 4:2:2 Y0 U Y1 V, top-down
  kBgr24BottomUp = 7,  // B, G, R; rows bottom-up, 4-byte aligned
  kNone = 255,         // no pictures (a request for sound alone)
};

// Pixel bytes of a width x height picture of a format: contiguous planes,
// chroma planes of (width / 2) x (height / 2); 0 for kUnknown, kNone, a
// non-positive size or one that does not fit in 32 bits.
size_t FrameFormatBytes(FrameFormat format, int32_t width, int32_t height);

#pragma pack(push, 4)
struct GrabbedFrame {
  int32_t width;   // pixels
  int32_t height;  // pixels
  int32_t size;    // pixel bytes, or 0 (consumers derive it from the format)
  double time;     // presentation time in seconds
  uint8_t format;  // FrameFormat of the pixels; kUnknown where the producer did not say
  uint8_t unused[11];

  uint8_t* Pixels() { return reinterpret_cast<uint8_t*>(this) + sizeof(GrabbedFrame); }
  const uint8_t* Pixels() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(GrabbedFrame); }
  FrameFormat Format() const { return static_cast<FrameFormat>(format); }
  void SetFormat(FrameFormat f) { format = static_cast<uint8_t>(f); }
};
#pragma pack(pop)

static_assert(sizeof(GrabbedFrame) == 32, "GrabbedFrame header is 32 bytes");
static_assert(offsetof(GrabbedFrame, time) == 12, "time sits at offset 12");
static_assert(offsetof(GrabbedFrame, format) == 20, "the format takes the first unused byte");

// Output formats of the readers' pixel data.
enum GrabbedFrameFormat : int32_t {
  kFrameRgb32BottomUp = 0,  // B, G, R, A; first row in memory is the bottom row
  kFrameI420Codec = 1,      // Y, U, V planes, codec YUV flavour, top-down
  kFrameYv12Standard = 2,   // Y, V, U planes, standard YUV flavour, top-down
  kFrameRgb32TopDown = 3,   // as 0 with rows top-down
};
// The FrameFormat of a GrabbedFrameFormat code (kUnknown for others).
FrameFormat ToFrameFormat(GrabbedFrameFormat format);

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
// Pixel bytes a frame's block has room for (at least what was asked).
size_t GrabbedFrameCapacity(const GrabbedFrame* frame);

// The value that stands for "repeat the previous frame" in the encoder's
// frame queue; it is not a record and is never freed.
inline GrabbedFrame* const kRepeatFrameMarker = reinterpret_cast<GrabbedFrame*>(1);
