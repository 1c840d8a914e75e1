#include "engine/queue/grabbed_frame.h"

#include <cstring>
#include <limits>
#include <mutex>

#include "platform/system.h"

size_t FrameFormatBytes(FrameFormat format, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  uint64_t bytes = 0;
  switch (format) {
    case FrameFormat::kRgb32TopDown:
    case FrameFormat::kRgb32BottomUp: bytes = w * h * 4; break;
    case FrameFormat::kI420Codec:
    case FrameFormat::kYv12Standard:
    case FrameFormat::kNv12: bytes = w * h + 2 * (w / 2) * (h / 2); break;
    case FrameFormat::kYuy2: bytes = (w + (w & 1)) * 2 * h; break;
    case FrameFormat::kBgr24BottomUp: bytes = ((w * 3 + 3) & ~uint64_t{3}) * h; break;
    default: return 0;
  }
  if (bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return 0;
  return static_cast<size_t>(bytes);
}

FrameFormat ToFrameFormat(GrabbedFrameFormat format) {
  switch (format) {
    case kFrameRgb32BottomUp: return FrameFormat::kRgb32BottomUp;
    case kFrameI420Codec: return FrameFormat::kI420Codec;
    case kFrameYv12Standard: return FrameFormat::kYv12Standard;
    case kFrameRgb32TopDown: return FrameFormat::kRgb32TopDown;
  }
  return FrameFormat::kUnknown;
}

size_t GrabbedFramePixelBytes(int32_t width, int32_t height, int32_t format) {
  return FrameFormatBytes(ToFrameFormat(static_cast<GrabbedFrameFormat>(format)), width, height);
}

namespace {

// Every frame block carries a hidden 32-byte prefix (keeping the record
// 32-byte aligned) that remembers the block's capacity. Freed blocks go to a
// small cache and serve the next frames of a similar size: readers allocate
// one multi-megabyte record per frame, and handing each back to the system
// costs a page fault per page on the next allocation, more than decoding.
// Sixteen blocks cover the deepest queue a reader keeps (the movie engine's
// queue-paced playback: 11 queued, one being decoded, those its consumer
// holds), so a steady stream allocates nothing.
constexpr size_t kPrefix = 32;
constexpr size_t kCachedBlocks = 16;
constexpr size_t kCachedBytesMax = size_t(192) << 20;

struct BlockCache {
  std::mutex lock;
  void* blocks[kCachedBlocks] = {};
  size_t sizes[kCachedBlocks] = {};
  size_t count = 0;
  size_t bytes = 0;
};

BlockCache& Cache() {
  static BlockCache* cache = new BlockCache;  // outlives every static frame owner
  return *cache;
}

// A cached block of at least `need` bytes and at most twice that, or null.
void* TakeCached(size_t need, size_t* capacity) {
  BlockCache& c = Cache();
  std::lock_guard<std::mutex> g(c.lock);
  for (size_t i = 0; i < c.count; ++i) {
    if (c.sizes[i] >= need && c.sizes[i] / 2 <= need) {
      void* p = c.blocks[i];
      *capacity = c.sizes[i];
      c.bytes -= c.sizes[i];
      c.blocks[i] = c.blocks[c.count - 1];
      c.sizes[i] = c.sizes[c.count - 1];
      --c.count;
      return p;
    }
  }
  return nullptr;
}

// Keeps a freed block for reuse; false when the cache is full.
bool KeepBlock(void* block, size_t capacity) {
  BlockCache& c = Cache();
  std::lock_guard<std::mutex> g(c.lock);
  if (c.count == kCachedBlocks || c.bytes + capacity > kCachedBytesMax) return false;
  c.blocks[c.count] = block;
  c.sizes[c.count] = capacity;
  ++c.count;
  c.bytes += capacity;
  return true;
}

}  // namespace

GrabbedFrame* AllocGrabbedFrame(int32_t width, int32_t height, size_t pixelBytes) {
  if (width < 0 || height < 0) return nullptr;
  if (pixelBytes > std::numeric_limits<size_t>::max() - sizeof(GrabbedFrame) - kPrefix) return nullptr;
  const size_t need = kPrefix + sizeof(GrabbedFrame) + pixelBytes;
  size_t capacity = need;
  void* block = TakeCached(need, &capacity);
  if (!block) block = qx::AlignedAlloc(need, 32);
  if (!block) return nullptr;
  std::memcpy(block, &capacity, sizeof capacity);
  auto* f = reinterpret_cast<GrabbedFrame*>(static_cast<uint8_t*>(block) + kPrefix);
  std::memset(f, 0, sizeof(GrabbedFrame));
  f->width = width;
  f->height = height;
  return f;
}

void FreeGrabbedFrame(GrabbedFrame* frame) {
  if (!frame || frame == kRepeatFrameMarker) return;
  void* block = reinterpret_cast<uint8_t*>(frame) - kPrefix;
  size_t capacity;
  std::memcpy(&capacity, block, sizeof capacity);
  if (!KeepBlock(block, capacity)) qx::AlignedFree(block);
}

size_t GrabbedFrameCapacity(const GrabbedFrame* frame) {
  if (!frame || frame == kRepeatFrameMarker) return 0;
  size_t capacity;
  std::memcpy(&capacity, reinterpret_cast<const uint8_t*>(frame) - kPrefix, sizeof capacity);
  return capacity - kPrefix - sizeof(GrabbedFrame);
}
