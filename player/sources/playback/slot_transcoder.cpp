#include "player/sources/playback/slot_transcoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/media/av/sample_grabber.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"

namespace qx::player {

namespace {

// How long a hand-off on a replaced clock (a test's manual clock, which
// wakes no event) sleeps before it looks at the clock again.
constexpr uint32_t kClockLookMs = 20;

}  // namespace

EncodedFrameBlock* AllocEncodedFrameBlock(int32_t length) {
  if (length < 0 || length > INT32_MAX - 64) return nullptr;
  const size_t bytes = (static_cast<size_t>(length) + sizeof(EncodedFrameBlock) + 31) & ~size_t{31};
  auto* block = static_cast<EncodedFrameBlock*>(std::aligned_alloc(32, bytes));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(EncodedFrameBlock));
  block->length = length;
  block->wireBytes = length + 12;
  return block;
}

void FreeEncodedFrameBlock(EncodedFrameBlock* block) {
  std::free(block);
}

void FreeEncodedFrameBlocks(CQue* queue) {
  while (queue->GetCount() > 0) FreeEncodedFrameBlock(static_cast<EncodedFrameBlock*>(queue->Pop(0)));
}

SlotTranscoder::SlotTranscoder() = default;

SlotTranscoder::~SlotTranscoder() {
  Stop();
}

int32_t SlotTranscoder::Init(int32_t srcWidth, int32_t srcHeight, int32_t codecType, int32_t quality,
                             int32_t outputHeight, int32_t planarInput) {
  Stop();
  coded_.reset();
  if (!encoder_.Init(srcWidth, srcHeight, codecType, std::clamp(quality, 0, 100), outputHeight, planarInput ? 1 : 0))
    return 0;
  coded_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(encoder_.OutRecordBytes())]);
  if (!coded_) {
    encoder_.Free();
    return 0;
  }
  counter_.store(0);
  return 1;
}

void SlotTranscoder::Start(CQue* out) {
  Stop();
  if (!coded_ || !out) return;
  out_ = out;
  out_->WatchTakes(&taken_);
  stop_.store(0);
  stalled_.store(0);
  running_.store(1);
  if (!thread_.Start(&SlotTranscoder::ThreadMain, this)) running_.store(0);
}

void SlotTranscoder::Stop() {
  if (thread_.Started()) {
    stop_.store(1);
    input_.Push(nullptr);
    taken_.Set();
    thread_.Wait(qx::kInfinite);
  }
  running_.store(0);
  while (input_.GetCount() > 0) FreeGrabbedFrame(static_cast<GrabbedFrame*>(input_.Pop(0)));
}

uint32_t SlotTranscoder::ThreadMain(void* self) {
  static_cast<SlotTranscoder*>(self)->Run();
  return 0;
}

bool SlotTranscoder::Paced() const {
  return !paced_ || paced_->load() != 0;
}

void SlotTranscoder::Run() {
  const uint64_t t0 = qx::ClockMs();
  int64_t passed = 0;
  while (!stop_.load()) {
    auto* frame = static_cast<GrabbedFrame*>(input_.Pop(kWaitInfinite));
    if (!frame || stop_.load()) {
      FreeGrabbedFrame(frame);
      break;
    }
    if (!Paced()) {
      FreeGrabbedFrame(frame);
      seen_.fetch_add(1);
      continue;
    }
    // The budget: L frames per second of the clock since the start.
    if (const int32_t limit = rateLimit_.load(); limit > 0) {
      const uint64_t elapsed = qx::ClockMs() - t0;
      if (static_cast<double>(passed) >= static_cast<double>(limit) * static_cast<double>(elapsed) / 1000.0) {
        FreeGrabbedFrame(frame);
        seen_.fetch_add(1);
        continue;
      }
      ++passed;
    }
    seen_.fetch_add(1);
    const int32_t count = counter_.load();
    const int32_t key = encoder_.EncodeFrame(frame->Pixels(), count % kKeyInterval == 0 ? 1 : 0, coded_.get());
    EncodedFrameHeader head;
    std::memcpy(&head, coded_.get(), sizeof head);
    // A reset (seek, play) that came meanwhile keeps the next frame a key.
    int32_t expected = count;
    counter_.compare_exchange_strong(expected, key ? 1 : count + 1);
    if (head.length <= 0) {
      // Nothing coded (a refused inter frame): the next one is a key frame.
      counter_.store(0);
      FreeGrabbedFrame(frame);
      continue;
    }
    EncodedFrameBlock* block = AllocEncodedFrameBlock(head.length);
    if (!block) {
      FreeGrabbedFrame(frame);
      continue;
    }
    block->width = frame->width;
    block->height = frame->height;
    block->time = frame->time;
    block->timeMs = static_cast<int32_t>(std::max(0.0, frame->time) * 1000.0);
    block->key = head.key ? 1 : 0;
    std::memcpy(block->Payload(), coded_.get() + sizeof head, static_cast<size_t>(head.length));
    FreeGrabbedFrame(frame);
    if (!HandOff(block)) break;
    delivered_.fetch_add(1);
  }
  running_.store(0);
}

bool SlotTranscoder::HandOff(EncodedFrameBlock* block) {
  const uint64_t t0 = qx::ClockMs();
  for (;;) {
    if (stop_.load() || !Paced()) break;
    if (block->key) {
      dropInter_.store(0);
    } else if (dropInter_.exchange(0)) {
      // A key frame was asked for after this block was coded.
      FreeEncodedFrameBlock(block);
      return true;
    }
    if (out_->GetCount() == 0) {
      out_->Push(block);
      return true;
    }
    const uint64_t spent = qx::ClockMs() - t0;
    if (spent >= kHandOffLimitMs) {
      // The consumer has gone: the thread ends, the backend stays.
      stalled_.store(1);
      break;
    }
    // Woken by the consumer's take or a stop; on the system's clock the
    // wait lasts as long as the time left, on a replaced clock it looks
    // at that clock again now and then.
    taken_.Wait(qx::CurrentClock() ? kClockLookMs : static_cast<uint32_t>(kHandOffLimitMs - spent));
  }
  FreeEncodedFrameBlock(block);
  return false;
}

}  // namespace qx::player
