// Pictures of a video decoder in memory that is mapped once and reused.
#pragma once

struct AVCodecContext;

namespace qx::av {

// The decoder's pictures come from a pool of blocks mapped from the system
// with huge pages where the kernel gives them, one block a picture. A
// decoder's default pool clears every fresh buffer and faults it in 4 KiB at
// a time; a 1080p stream touches ~10 pictures of 3 MB that way, once in each
// reader, and the many readers of a split export each pay for theirs. Formats
// the pool does not lay out (hardware, palette) keep the default buffers.
class DecoderPicturePool {
 public:
  DecoderPicturePool();
  ~DecoderPicturePool();
  DecoderPicturePool(const DecoderPicturePool&) = delete;
  DecoderPicturePool& operator=(const DecoderPicturePool&) = delete;

  // Lets `ctx` take its pictures from this pool; call before the decoder is
  // opened. The pool must outlive the context (pictures still held after it
  // keep their blocks).
  void Attach(AVCodecContext* ctx);

  struct State;

 private:
  State* state_;
};

}  // namespace qx::av
