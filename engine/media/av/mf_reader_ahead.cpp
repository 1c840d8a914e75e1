// CMfReader: pictures decoded and converted ahead of the clock.
//
// Real-time playback would otherwise decode and convert each picture only
// when it is due, on the thread that paces on the clock: every picture then
// comes late by its own decoding, and the decoder's threads stand idle while
// the pacing thread converts, sleeps and hands frames over. Here a second
// thread keeps up to kAheadFrames pictures ready (decoded, converted, in
// their records); the pacing thread pushes them when due. Only that thread
// publishes the video clock and the end of the pictures, so positions,
// pauses and the end are those of the frames pushed, as before.
#include <algorithm>

#include "engine/media/av/av_source.h"
#include "engine/media/av/mf_reader.h"
#include "engine/pixel/band_pool.h"
#include "engine/queue/grabbed_frame.h"

namespace {

constexpr int32_t kAheadFrames = 2;
constexpr uint32_t kAheadLookMs = 10;  // waits look at the stop flags at least this often
// Queued after the last picture: the end of the pictures.
GrabbedFrame g_aheadEnd;

}  // namespace

GrabbedFrame* CMfReader::AllocFrameRecord() const {
  const int32_t w = videoHeader.biWidth, h = videoHeader.biHeight;
  const int32_t m = std::max(recordMargin, 0);
  const size_t room = std::max(FrameBytes(), static_cast<size_t>(w + m) * static_cast<size_t>(h + m) * 4);
  return AllocGrabbedFrame(w, h, m > 0 ? room : FrameBytes());
}

uint32_t CMfReader::AheadThreadStart(void* reader) {
  static_cast<CMfReader*>(reader)->AheadLoop();
  return 0;
}

void CMfReader::StartAhead() {
  if (aheadOn_ || aheadBroken_) return;
  aheadStop_ = 0;
  aheadOn_ = aheadThread_.Start(&CMfReader::AheadThreadStart, this, qx::ThreadPriority::Normal);
  aheadBroken_ = !aheadOn_;  // then the pacing thread decodes its pictures itself
}

// Stops the ahead thread and drops what it made (the pacing thread's next
// picture is then decoded from where the decoder stands).
void CMfReader::StopAhead() {
  if (!aheadOn_) return;
  aheadStop_ = 1;
  aheadRoom_.Set();
  aheadThread_.Wait(qx::kInfinite);
  aheadOn_ = false;
  while (void* f = ahead_.Pop(0))
    if (f != &g_aheadEnd) FreeGrabbedFrame(static_cast<GrabbedFrame*>(f));
  aheadStop_ = 0;
}

void CMfReader::AheadLoop() {
  SetBandsOnCallingThread(decoderThreads == 1);  // as the playback loop
  // The file time of the picture made last: the end time applies to it.
  double last = videoClock.load();
  while (!aheadStop_.load()) {
    if (ahead_.GetCount() >= kAheadFrames) {
      aheadRoom_.Wait(kAheadLookMs);
      continue;
    }
    qx::av::DecodedPicture p;
    int32_t got = 0;
    double time = 0;
    if (end > 0 && last >= end) {
      got = 0;
    } else if (frameReady) {
      got = 2;  // the picture a seek stopped at comes first
      time = videoClock.load();
    } else if (ReadVideoSample(&p, false, false)) {
      got = 1;
      time = p.time;
    }
    if (!got) {
      ahead_.Push(&g_aheadEnd);
      return;
    }
    last = time;
    GrabbedFrame* frame = AllocFrameRecord();
    if (!frame) continue;
    DeliverPicture(got, p, frame->Pixels(), false);
    frame->time = time;
    frame->SetFormat(playback_.QueuedFormat());
    ahead_.Push(frame);
  }
}

GrabbedFrame* CMfReader::TakeAhead(bool* atEnd) {
  *atEnd = false;
  StartAhead();
  if (!aheadOn_) return nullptr;
  for (;;) {
    if (void* item = ahead_.Pop(kAheadLookMs)) {
      aheadRoom_.Set();
      if (item == &g_aheadEnd) {
        *atEnd = true;
        return nullptr;
      }
      return static_cast<GrabbedFrame*>(item);
    }
    if (playback_.stopRequest_.load() || playback_.paused.load()) return nullptr;
  }
}
