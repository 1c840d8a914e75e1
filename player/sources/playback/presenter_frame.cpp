/*
 * Gives frame records their pixel memory and takes it back. A record's pixels are either an
 * aligned block of its own or those of a grabbed frame it holds, and held alone tells which, so
 * every release goes through FreePixels.
 */
#include "player/sources/playback/presenter_frame.h"

#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "platform/system.h"

namespace qx::player {

PresenterFrame* NewPresenterFrame(CQue* owner) {
  auto* frame = new PresenterFrame;
  frame->owner = owner;
  return frame;
}

namespace {

void FreePixels(PresenterFrame* frame) {
  if (frame->held)
    FreeGrabbedFrame(frame->held);
  else
    qx::AlignedFree(frame->pixels);
  frame->held = nullptr;
  frame->pixels = nullptr;
}

}  // namespace

void FreePresenterFrame(PresenterFrame* frame) {
  if (!frame) return;
  FreePixels(frame);
  delete frame;
}

bool SizePresenterFrame(PresenterFrame* frame, int32_t width, int32_t height) {
  // A held picture of the same size also stays, and the caller writes into it.
  if (frame->pixels && frame->width == width && frame->height == height) return true;
  FreePixels(frame);
  frame->width = frame->height = 0;
  if (width < 1 || height < 1) return false;
  // For 1920 x 1080 this is 1936 x 1096 x 4 = 8487424 bytes.
  const size_t bytes = size_t(width + kPresenterMargin) * size_t(height + kPresenterMargin) * 4;
  frame->pixels = static_cast<uint8_t*>(qx::AlignedAlloc(bytes, 64));
  if (!frame->pixels) return false;
  frame->width = width;
  frame->height = height;
  return true;
}

// The old pixels go first, so picture must not be the one already held.
void HoldGrabbedFrame(PresenterFrame* frame, GrabbedFrame* picture) {
  FreePixels(frame);
  frame->held = picture;
  frame->pixels = picture->Pixels();
  frame->width = picture->width;
  frame->height = picture->height;
}

// The count ends the loop, because a null from Pop may be a queued null.
void FreeQueuedFrames(CQue* queue) {
  if (!queue) return;
  while (queue->GetCount() > 0) FreePresenterFrame(static_cast<PresenterFrame*>(queue->Pop(0)));
}

}  // namespace qx::player
