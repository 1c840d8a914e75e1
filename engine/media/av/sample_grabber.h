// CSampleGrabberCB: what a movie reader's decode thread calls with every
// decoded buffer of one stream. For video it turns the picture (I420, YUY2 or
// bottom-up BGR24) into 32-bit pixels, crops or zooms it, thins the frame
// rate, converts it to the consumer's output format and queues it as a
// GrabbedFrame; for sound it filters and converts the PCM and writes it into
// a CRingBuffer. It also carries out the reader's seek correction (skip and
// time offset) and pause hold, and paces the decode thread: blocking, it
// waits for room; non-blocking, it drops frames and overwrites sound.
//
// The owner sets the public fields before delivery starts; those that change
// while the decode thread runs (flags, destinations, times, zoom) are atomic.
// A wait of the decode thread (pause hold, room in the queue or ring) ends as
// soon as the consumer takes something or the reader changes blocking, pause
// or release. The queues and the ring stay alive until Redirect replaces
// them or the delivery has stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/media/audio/sound_conversion.h"
#include "engine/media/audio/wave.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/zero_pages.h"

struct FirFilter;
struct GrabbedFrame;

// Layout of the decoded video buffers (the connected media type's subtype).
enum GrabberSubtype : int32_t {
  kSubtypeRgb24 = 0,  // B, G, R rows bottom-up, stride 3w rounded up to 4 bytes
  kSubtypeYuy2 = 1,   // packed 4:2:2, rows top-down
  kSubtypeI420 = 2,   // planar 4:2:0 Y, U, V, rows top-down
  kSubtypeBgra = 3,   // 32-bit B, G, R, (A), rows top-down, stride 4w
};

// A flag of the callback that the reader changes while the decode thread may
// wait on it: each store also sets the callback's wake event.
class GrabberFlag {
 public:
  explicit GrabberFlag(qx::Event* wake) : wake_(wake) {}
  GrabberFlag(const GrabberFlag&) = delete;
  GrabberFlag& operator=(const GrabberFlag&) = delete;
  int32_t load() const { return value_.load(); }
  void store(int32_t value) {
    value_.store(value);
    wake_->Set();
  }
  GrabberFlag& operator=(int32_t value) {
    store(value);
    return *this;
  }
  operator int32_t() const { return load(); }

 private:
  std::atomic<int32_t> value_{0};
  qx::Event* const wake_;
};

class CSampleGrabberCB {
  // Set by every change of a GrabberFlag, by Redirect and by the consumer's
  // takes from the queue or ring being waited on; declared before the flags.
  qx::Event wake_{qx::kAutoReset};

 public:
  static constexpr int32_t kMaxQueuedFrames = 2;

  CSampleGrabberCB();
  ~CSampleGrabberCB();
  CSampleGrabberCB(const CSampleGrabberCB&) = delete;
  CSampleGrabberCB& operator=(const CSampleGrabberCB&) = delete;

  // One decoded buffer with its time in seconds. Always returns 0.
  int32_t BufferCB(double sampleTime, const uint8_t* buffer, long length);
  // Sound from then on is low-pass filtered (when the rate drops) and
  // converted; equal formats pass unchanged.
  void SetAudioConversion(int inRate, int inChannels, int inBits, int outRate, int outChannels, int outBits);

  // Converts one decoded video buffer of the connected subtype into a
  // 32-bit bottom-up picture of the region (crop or the whole picture),
  // opaque black outside the source; `whole` is work space for a crop. False
  // when the buffer is too short for its picture.
  bool ConvertToRgb32(const uint8_t* buffer, long length, uint32_t* dst, std::vector<uint32_t>* whole) const;
  // Sends what follows to other destinations (null: none). Frames still
  // waiting in the old queue and bytes in the old ring move to the new ones
  // first, so nothing is lost or reordered.
  void Redirect(CQue* queue, CRingBuffer* ring);
  // The region the video is cut to.
  int32_t RegionWidth() const;
  int32_t RegionHeight() const;

  // --- Fields ---
  std::atomic<double> frameInterval{0};  // seconds between queued frames; 0 = every frame
  std::atomic<int32_t> framesSinceDecimationStart{0};
  std::atomic<double> decimationStart{-10000};  // negative: not started
  std::atomic<double> firstAudioTime{0};
  std::atomic<double> secondAudioTime{0};
  std::atomic<int32_t> firstAudioLength{0};
  GrabberFlag blocking{&wake_};  // 1: wait for room; 0: drop or overwrite
  // Non-blocking video, the recorder's rule: every frame still waiting in
  // the video queue is freed and the new one queued, so that the consumer
  // always takes the newest. 0: a new frame is dropped while the queue is full.
  std::atomic<int32_t> keepNewest{0};
  // Non-blocking video paced in real time: a frame that finds the queue
  // full waits for room until the program clock (qx::ClockMs) reaches this
  // and only then is dropped, so a consumer that keeps up with real time
  // loses nothing. 0: dropped at once.
  std::atomic<uint64_t> roomDeadlineMs{0};
  std::atomic<double> skipRemaining{-1};         // seconds still to skip after a seek; <= 0 none
  std::atomic<double> timeOffset{-1};            // subtracted from sample times when > 0
  std::atomic<CQue*> videoQueue{nullptr};        // null: this callback handles no video
  std::atomic<CQue*> encoderQueue{nullptr};      // when set, frames go here instead
  std::atomic<CRingBuffer*> audioRing{nullptr};  // null: this callback handles no sound
  int32_t sourceWidth = 0, sourceHeight = 0;
  int32_t cropOn = 0;
  int32_t cropLeft = 0, cropTop = 0, cropRight = 0, cropBottom = 0;  // inclusive, top-down coordinates
  std::atomic<double> lastVideoTime{0};
  std::atomic<double> lastAudioTime{0};
  std::atomic<int32_t> lastAudioLength{0};
  int32_t subtype = kSubtypeRgb24;
  int32_t outputFormat = 0;        // 0 RGB32 bottom-up (zoom), 1 I420 codec YUV, 2 YV12 standard YUV, 3 RGB32 top-down
  std::atomic<int32_t> zoom{100};  // percent; below 100 counts as 100
  std::atomic<double> zoomCenterX{0.5}, zoomCenterY{0.5};
  std::atomic<double> timeBase{0};
  GrabberFlag pause{&wake_};
  std::atomic<int32_t> pauseAcknowledge{0};
  // Set by the reader while it stops: ends a pause hold, like clearing
  // blocking ends a wait for room.
  GrabberFlag release{&wake_};
  // 1 while the pause hold keeps the caller. One decode thread serves both
  // callbacks of a reader, so a hold in either stops the delivery of both.
  std::atomic<int32_t> holding{0};
  std::atomic<double> lastTimeForSkip{-1};
  CWave wave;

 private:
  bool Region(int32_t* w, int32_t* h, int32_t* firstColumn, int32_t* firstRow) const;
  void Video(double t, const uint8_t* buffer, long length);
  void Sound(double t, const uint8_t* buffer, long length);
  void DeliverSound(const uint8_t* data, int32_t bytes);
  // Blocking delivery of a frame: waits until the destination has room
  // (true) or blocking is cleared or the graph released (false: drop it).
  // untilMs > 0 (non-blocking delivery): also false once the program clock
  // reaches it.
  bool WaitForFrameRoom(uint64_t untilMs = 0);
  void Unwatch();
  void Zoom(uint32_t* dst, int32_t w, int32_t h);
  // Writes a whole I420 buffer straight into the planar output (formats 1
  // and 2) of a picture of even size; false when the picture takes the
  // 32-bit route instead.
  bool PlanesToPlanes(const uint8_t* buffer, long length, int32_t w, int32_t h, uint8_t* out) const;
  // Hands a finished frame to the encoder queue, else the video queue.
  void Deliver(GrabbedFrame* frame);

  qx::Mutex deliveryMutex_;  // held while a frame or sound is handed over and while redirecting
  TakeWatch watch_{&wake_};  // whose takes set wake_, under the delivery mutex
  // Written whole by each conversion before it is read.
  std::vector<uint32_t, qx::ZeroPageAllocator<uint32_t>> scratch_;  // 32-bit picture of the current frame
  std::vector<uint32_t> whole_;                                     // the uncropped picture when cropping
  std::vector<uint32_t> window_;                                    // the zoom window
  qx::Mutex audioMutex_;                                            // guards the conversion and its buffers
  qx::SoundConversion conversion_;                                  // the sound into the reader's output format
};
