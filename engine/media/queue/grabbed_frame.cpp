/*
 * Works out how many pixel bytes a picture needs and allocates or frees its record, with header
 * and pixels in one 32-byte aligned block.
 */
#include "engine/media/queue/grabbed_frame.h"

#include <cstring>
#include <limits>

#include "platform/system.h"

size_t GrabbedFramePixelBytes(int32_t width, int32_t height, int32_t format) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  uint64_t bytes = 0;
  switch (format) {
    case kFrameRgb32BottomUp:
    case kFrameRgb32TopDown: bytes = w * h * 4; break;
    case kFrameI420Codec:
    case kFrameYv12Standard: bytes = w * h + 2 * (w / 2) * (h / 2); break;
    default: return 0;
  }
  // Zero also stands for a size past INT32_MAX, so a caller must take 0 as failure: 32768 x 16384
  // at 4 bytes is 2^31, one too many.
  if (bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return 0;
  return static_cast<size_t>(bytes);
}

GrabbedFrame* AllocGrabbedFrame(int32_t width, int32_t height, size_t pixelBytes) {
  if (width < 0 || height < 0) return nullptr;
  if (pixelBytes > std::numeric_limits<size_t>::max() - sizeof(GrabbedFrame)) return nullptr;
  void* p = qx::AlignedAlloc(sizeof(GrabbedFrame) + pixelBytes, 32);
  if (!p) return nullptr;
  auto* f = static_cast<GrabbedFrame*>(p);
  // Only the header is cleared; the pixels start undefined.
  std::memset(f, 0, sizeof(GrabbedFrame));
  f->width = width;
  f->height = height;
  return f;
}

void FreeGrabbedFrame(GrabbedFrame* frame) {
  if (frame && frame != kRepeatFrameMarker) qx::AlignedFree(frame);
}
