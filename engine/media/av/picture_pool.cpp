#include "engine/media/av/picture_pool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/system.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace qx::av {

namespace {

// Every plane starts on this boundary and has its rows a multiple of it
// apart (at least what the SIMD of libavcodec asks); each plane gets as many
// bytes again after its end for the decoder's reads past the edge.
constexpr size_t kAlign = 64;

size_t RoundUp(size_t n, size_t to) {
  return (n + to - 1) / to * to;
}

// FFmpeg's libraries are not built with ThreadSanitizer: a frame thread
// hands its pictures over through the library's own atomics, which it cannot
// see, and the suppressions cover only what the library itself allocates.
// Its builds take the blocks from FFmpeg's allocator, as the default pool
// does.
#if defined(__SANITIZE_THREAD__)
#define QX_POOL_FROM_AV 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QX_POOL_FROM_AV 1
#endif
#endif

#ifdef QX_POOL_FROM_AV
AVBufferRef* MapBlock(void*, size_t size) {
  return av_buffer_allocz(size);
}
#else
void UnmapBlock(void* opaque, uint8_t* data) {
  qx::UnmapPages(data, reinterpret_cast<size_t>(opaque));
}

AVBufferRef* MapBlock(void* opaque, size_t size) {
  (void)opaque;
  auto* data = static_cast<uint8_t*>(qx::MapZeroPages(size));
  if (!data) return nullptr;
  AVBufferRef* ref = av_buffer_create(data, size, UnmapBlock, reinterpret_cast<void*>(size), 0);
  if (!ref) qx::UnmapPages(data, size);
  return ref;
}
#endif

}  // namespace

struct DecoderPicturePool::State {
  std::mutex mutex;  // frame threads ask for pictures at once
  AVBufferPool* pool = nullptr;
  size_t blockBytes = 0;
  int key[3] = {-1, -1, -1};  // format, aligned width, aligned height
  int linesize[4] = {};
  size_t offset[4] = {};
  int planes = 0;

  ~State() { av_buffer_pool_uninit(&pool); }

  // The layout of a picture of this format and aligned size, computed as
  // the decoder's own pool does; false when it cannot be laid out.
  bool Layout(AVPixelFormat format, int w, int h, const int* linesizeAlign) {
    if (format == key[0] && w == key[1] && h == key[2]) return pool != nullptr;
    int sizes[4] = {};
    bool aligned = false;
    for (int tries = 0; tries < 32 && !aligned; ++tries) {
      if (av_image_fill_linesizes(sizes, format, w) < 0) return false;
      aligned = true;
      for (int i = 0; i < 4; ++i) {
        const int need = std::max(linesizeAlign[i], static_cast<int>(kAlign));
        if (sizes[i] % need != 0) aligned = false;
      }
      if (!aligned) w += w & ~(w - 1);
    }
    if (!aligned) return false;
    ptrdiff_t strides[4];
    for (int i = 0; i < 4; ++i) strides[i] = sizes[i];
    size_t planeBytes[4] = {};
    if (av_image_fill_plane_sizes(planeBytes, format, h, strides) < 0) return false;
    size_t total = 0;
    planes = 0;
    for (int i = 0; i < 4; ++i) {
      linesize[i] = sizes[i];
      offset[i] = total;
      if (planeBytes[i] == 0) continue;
      planes = i + 1;
      total += RoundUp(planeBytes[i] + 16 + kAlign, kAlign);
    }
    if (planes == 0 || total == 0) return false;
    av_buffer_pool_uninit(&pool);  // pictures still held keep their blocks
    pool = av_buffer_pool_init2(total, nullptr, MapBlock, nullptr);
    blockBytes = total;
    key[0] = format;
    key[1] = w;
    key[2] = h;
    return pool != nullptr;
  }
};

namespace {

int GetPicture(AVCodecContext* ctx, AVFrame* frame, int flags) {
  auto* state = static_cast<DecoderPicturePool::State*>(ctx->opaque);
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (!state || !desc || ctx->codec_type != AVMEDIA_TYPE_VIDEO ||
      (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
      frame->width <= 0 || frame->height <= 0)
    return avcodec_default_get_buffer2(ctx, frame, flags);
  int w = frame->width, h = frame->height;
  int linesizeAlign[AV_NUM_DATA_POINTERS];
  avcodec_align_dimensions2(ctx, &w, &h, linesizeAlign);
  AVBufferRef* block = nullptr;
  int linesize[4];
  size_t offset[4];
  int planes = 0;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->Layout(format, w, h, linesizeAlign)) return avcodec_default_get_buffer2(ctx, frame, flags);
    block = av_buffer_pool_get(state->pool);
    for (int i = 0; i < 4; ++i) {
      linesize[i] = state->linesize[i];
      offset[i] = state->offset[i];
    }
    planes = state->planes;
  }
  if (!block) return AVERROR(ENOMEM);
  frame->buf[0] = block;
  for (int i = 0; i < 4; ++i) {
    frame->linesize[i] = i < planes ? linesize[i] : 0;
    frame->data[i] = i < planes ? block->data + offset[i] : nullptr;
  }
  for (int i = 4; i < AV_NUM_DATA_POINTERS; ++i) {
    frame->data[i] = nullptr;
    frame->linesize[i] = 0;
  }
  frame->extended_data = frame->data;
  return 0;
}

}  // namespace

DecoderPicturePool::DecoderPicturePool() : state_(new State) {}

DecoderPicturePool::~DecoderPicturePool() {
  delete state_;
}

void DecoderPicturePool::Attach(AVCodecContext* ctx) {
  if (!ctx || ctx->codec_type != AVMEDIA_TYPE_VIDEO || !(ctx->codec->capabilities & AV_CODEC_CAP_DR1)) return;
  ctx->opaque = state_;
  ctx->get_buffer2 = GetPicture;
#if LIBAVCODEC_VERSION_MAJOR < 60
  // GetPicture takes its lock: frame threads may call it directly.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ctx->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

}  // namespace qx::av
