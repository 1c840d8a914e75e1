// The transcoder of a media source slot opened for a peer: the slot's
// backend plays its decoded frames into the transcoder's input queue, one
// thread codes each frame with a QxvFrameEncoder and hands the result as an
// EncodedFrameBlock to the slot's queue, one block at a time, from which the
// library server takes it for the peer. Every backend (the Media Foundation
// and DirectShow readers and the native QXV reader) uses this one thread.
//
// A key frame is coded when the frame counter is a multiple of 30; the
// counter restarts at 1 after every key frame the encoder produced, also one
// it chose itself (a scene cut), and at 0 on ResetCounter (seek, play). A
// frame-rate limit L drops frames beyond L per second of the program clock
// since the thread started. The hand-off waits for the slot queue to become
// empty; when the consumer takes nothing for 9999 ms of the program clock
// the thread marks the transcoder stalled and ends (the backend and the
// slot stay; the owner tears down on its own thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "player/sources/convert/frame_encoder.h"

class GrabberFlag;

namespace qx::player {

// One transcoded frame. Allocated 32-byte aligned with length + 44 bytes;
// the bytes from offset 32 on (time in ms, key flag, length, payload) are
// what the peer receives.
#pragma pack(push, 1)
struct EncodedFrameBlock {
  int32_t width;  // of the source frame
  int32_t height;
  int32_t wireBytes;  // length + 12: the bytes from offset 32 on
  double time;        // seconds
  uint8_t unused[12];
  int32_t timeMs;  // whole milliseconds
  int32_t key;     // 1 key frame, 0 inter frame
  int32_t length;  // of the payload

  uint8_t* Payload() { return reinterpret_cast<uint8_t*>(this) + sizeof(EncodedFrameBlock); }
  const uint8_t* Payload() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(EncodedFrameBlock); }
  // The bytes the peer receives.
  const uint8_t* Wire() const { return reinterpret_cast<const uint8_t*>(&timeMs); }
};
#pragma pack(pop)
static_assert(sizeof(EncodedFrameBlock) == 44, "the block's head is 44 bytes");

// A block with room for a payload of length bytes (head filled with zeros
// and the length); null for a negative length or when memory runs out.
EncodedFrameBlock* AllocEncodedFrameBlock(int32_t length);
void FreeEncodedFrameBlock(EncodedFrameBlock* block);
// Frees every record of a queue of blocks.
void FreeEncodedFrameBlocks(CQue* queue);

class SlotTranscoder {
 public:
  static constexpr int32_t kKeyInterval = 30;
  static constexpr uint32_t kHandOffLimitMs = 9999;

  SlotTranscoder();
  ~SlotTranscoder();  // Stop; frames left in the input queue freed
  SlotTranscoder(const SlotTranscoder&) = delete;
  SlotTranscoder& operator=(const SlotTranscoder&) = delete;

  // The encoder for frames of srcWidth x srcHeight: codec type (6 DCT, 7
  // DCT+), quality, output height (0 the source's), planar 4:2:0 input or
  // 32-bit top-down pixels. 1, or 0 when the encoder refuses.
  int32_t Init(int32_t srcWidth, int32_t srcHeight, int32_t codecType, int32_t quality, int32_t outputHeight,
               int32_t planarInput);
  // Frames beyond fps per second of the program clock are dropped (0: none).
  void SetRateLimit(int32_t fps) { rateLimit_.store(fps < 0 ? 0 : fps); }
  int32_t RateLimit() const { return rateLimit_.load(); }
  // A consumer-paced producer (the DirectShow grabber): a frame that comes
  // while the flag is clear is dropped uncoded, and a hand-off gives up
  // when it is cleared. Null: none.
  void SetPacedFlag(const GrabberFlag* flag) { paced_ = flag; }

  // The queue the backend plays its frames into.
  CQue* Input() { return &input_; }
  // Starts the thread handing blocks to out (stop flag cleared, counter
  // kept). The queue's takes are watched by the transcoder from then on.
  void Start(CQue* out);
  // Ends the thread (a null record wakes a waiting pop) and frees what is
  // left in the input queue. Not on the transcoder's own thread.
  void Stop();
  // The next frame becomes a key frame.
  void ResetCounter() { counter_.store(0); }
  // The same, and an inter frame coded before it is not handed off: the
  // consumer gets a key frame next (after a block it could not take).
  void ForceKeyFrame() {
    dropInter_.store(1);
    counter_.store(0);
    taken_.Set();
  }

  bool Running() const { return running_.load() != 0; }
  // The consumer took nothing for kHandOffLimitMs: the thread has ended and
  // delivers nothing more until the next Start.
  bool Stalled() const { return stalled_.load() != 0; }
  int32_t Width() const { return encoder_.Width(); }
  int32_t Height() const { return encoder_.Height(); }
  // Frames coded and handed off, and frames taken from the input (coded or
  // dropped), since Init (tests and diagnostics).
  int64_t Delivered() const { return delivered_.load(); }
  int64_t Seen() const { return seen_.load(); }

  // The thread body (the backends' TranscodeThread).
  void Run();

 private:
  static uint32_t ThreadMain(void* self);
  bool Paced() const;
  // Waits until out has room and pushes; false (the block freed) on stop,
  // on the pacing flag cleared or after the time-out (stalled set).
  bool HandOff(EncodedFrameBlock* block);

  QxvFrameEncoder encoder_;
  CQue input_;
  CQue* out_ = nullptr;
  const GrabberFlag* paced_ = nullptr;
  std::unique_ptr<uint8_t[]> coded_;  // the encoder's out record
  std::atomic<int32_t> rateLimit_{0};
  std::atomic<int32_t> counter_{0};
  std::atomic<int32_t> stop_{0};
  std::atomic<int32_t> running_{0};
  std::atomic<int32_t> stalled_{0};
  std::atomic<int32_t> dropInter_{0};
  std::atomic<int64_t> delivered_{0};
  std::atomic<int64_t> seen_{0};
  qx::Event taken_{qx::kAutoReset};  // the consumer took a block, or a stop
  qx::Thread thread_;
};

}  // namespace qx::player
