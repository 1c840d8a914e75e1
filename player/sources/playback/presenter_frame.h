// The frame record every source of the player queues to the view's
// presenter, and that the view returns to the free queue the record names.
#pragma once

#include <cstdint>

class CQue;
struct GrabbedFrame;

namespace qx::player {

// Rows and columns of room a record's pixels have beyond its picture.
inline constexpr int32_t kPresenterMargin = 16;

struct PresenterFrame {
  int32_t width = 0;
  int32_t height = 0;
  int64_t spare = 0;
  double time = 0;            // seconds
  uint8_t* pixels = nullptr;  // 32-bit B, G, R, A, rows top-down; (width + 16) x (height + 16) x 4 bytes
  CQue* owner = nullptr;      // the free queue the record returns to
  // The reader's frame record whose pixels `pixels` are (a picture handed
  // over instead of copied); null when the record has pixels of its own.
  GrabbedFrame* held = nullptr;
};

// A new record of size 0 x 0 without pixels that belongs to owner.
PresenterFrame* NewPresenterFrame(CQue* owner);
void FreePresenterFrame(PresenterFrame* frame);
// Gives the record pixels for a picture of width x height when its size
// differs; false when they cannot be allocated (the record is then 0 x 0).
bool SizePresenterFrame(PresenterFrame* frame, int32_t width, int32_t height);
// Makes a reader's frame record (32-bit top-down pixels of width x height
// with room for (width + 16) x (height + 16) x 4 bytes) the record's
// pixels, freeing what it had; the record frees it in turn.
void HoldGrabbedFrame(PresenterFrame* frame, GrabbedFrame* picture);
// Pops and frees every record a queue holds (nulls included).
void FreeQueuedFrames(CQue* queue);

}  // namespace qx::player
