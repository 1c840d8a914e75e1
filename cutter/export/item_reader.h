// The reader of one cut-list item behind one face: the system movie reader
// for kinds 1 and 2, the QXV movie engine for kind 3, the media reader for
// kinds 4 and 5. Pictures come as RGB32 with bottom-up rows; times count from
// the item's in-point.
//
// Two uses: the view's preview (real-time playback) and an export segment
// (a reader of its own per segment, delivering as fast as it is taken:
// StartExport, Ended, MayStall).
#pragma once

#include <cstdint>
#include <memory>

#include "cutter/core/cut_list.h"

class CDShowReader;
class CMfReader;
class CMovieFile;
class CQue;
class CRingBuffer;
namespace qx {
class Event;
}

namespace qx::cutter {

class ItemReader {
 public:
  virtual ~ItemReader() = default;
  // Opens the item's file over [in-point, source end]; frames and sound may
  // be null. background: the colour a QXV movie's alpha is shown over.
  virtual bool Open(const CutItem& item, CQue* frames, CRingBuffer* sound, uint32_t background) = 0;
  virtual void Close() = 0;
  // Crop rectangle in top-down frame pixels, inclusive.
  virtual void SetCrop(bool on, int left, int top, int right, int bottom) = 0;
  // Goes to t seconds inside the item with the picture there ready for
  // GetFrame; 1, or 0 when it cannot.
  virtual int Seek(double t) = 0;
  // Real-time playback from the position into the queue and the ring (the
  // sound in the format SoundFormat reports).
  virtual void StartPlayback(CQue* frames, CRingBuffer* sound, int offsetOn, double offset) = 0;
  virtual void StopPlayback() = 0;
  // The playback's time inside the item; its length once it has ended.
  virtual double PlaybackTime() = 0;
  // The current picture (the crop's size with the crop on); false without one.
  virtual bool GetFrame(uint32_t* dst) = 0;
  virtual void Levels(int* left, int* right) = 0;
  // The sound playback delivers (1 or 2 channels, 8 or 16 bits); false
  // without sound.
  virtual bool SoundFormat(int* rate, int* channels, int* bits) = 0;

  // ---- export use ----
  // Export pictures as planar 4:2:0 in the codec flavour with top-down rows
  // (kI420Codec) in place of 32-bit ones; set before Open. False when the
  // reader gives 32-bit pictures only.
  virtual bool SetExportPlanar(bool on) = 0;
  // Threads the reader's video decoder may use (0: one per processor);
  // set before Open. Readers without a threaded decoder ignore it.
  virtual void SetDecoderThreads(int threads) { (void)threads; }
  // Delivery from the position as fast as the consumer takes it, without a
  // clock: pictures as 32-bit bottom-up frames into the queue, sound (null:
  // none) converted to rate, channels and bits into the ring. wake is set
  // on every delivery and when the reader ends; the consumer's takes wake
  // the reader where it waits for room.
  virtual void StartExport(CQue* frames, CRingBuffer* sound, int rate, int channels, int bits, int offsetOn,
                           double offset, qx::Event* wake) = 0;
  // The reader has delivered all it will (audioComplete: the consumer has
  // all the sound it wants, which ends an engine reader whose sound runs on).
  virtual bool Ended(bool audioComplete) = 0;
  // A reader that may stop delivering without saying so; the consumer's
  // stall rule ends it. None of these does: the engine reads its file in
  // step with the consumer, and the system and media readers end every
  // delivery with their end reported (the end of the data, a read error, or
  // the stop), so that a late reader on a loaded machine is waited for
  // however long it takes, never cut short by a clock.
  virtual bool MayStall() const = 0;
  // The reader's delivery always ends with Ended: the consumer needs no
  // limit of idle passes for it either.
  virtual bool AlwaysEnds() const { return false; }
  // Demuxing and decoding steps so far; a count that moves means the reader
  // is working (slowly, on a loaded machine), not stalled. 0: not counted.
  virtual uint64_t Activity() const { return 0; }

  // ---- transition use ----
  // Pauses a delivery started by StartExport, keeping what it has queued
  // (StartExport again re-targets it and goes on); returns once the reader
  // has stopped delivering or after at most 100 waits of 10 ms.
  virtual void PauseDelivery() {}
  // Every picture (every sound sample) the delivery will give is delivered.
  virtual bool PicturesDone() { return Ended(false); }
  virtual bool SoundDone() { return Ended(false); }
  // The whole file's length in seconds (0 when unknown).
  virtual double FileDuration() { return 0; }
  // Closes the reader and opens the same file again over [start, end]
  // (seconds of the file), without a queue or a ring; false when it cannot.
  virtual bool Reopen(double /*start*/, double /*end*/) { return false; }
};

// An item reader together with the reader object it runs on, both owned:
// the readers a transition, an export segment or a preview opens for
// themselves. kind: the item kind it was made for (1 .. 5), 0 when none.
struct OwnedItemReader {
  int32_t kind = 0;
  std::unique_ptr<CDShowReader> dshow;
  std::unique_ptr<CMovieFile> movie;
  std::unique_ptr<CMfReader> mf;
  std::unique_ptr<ItemReader> reader;  // last: it refers to the one above

  OwnedItemReader();
  OwnedItemReader(OwnedItemReader&&) noexcept;
  OwnedItemReader& operator=(OwnedItemReader&&) noexcept;
  ~OwnedItemReader();
  explicit operator bool() const { return reader != nullptr; }
  // Closes the reader and frees both.
  void Reset();
};
// A new reader object with its item reader for an item kind 1 .. 5 (an
// empty one for any other kind).
OwnedItemReader MakeOwnedItemReader(int32_t kind, bool exportUse = false);

// exportUse: the media reader is opened for an export segment (StartExport),
// not for the paced preview.
std::unique_ptr<ItemReader> MakeDirectShowItemReader(CDShowReader& reader, bool exportUse = false);
std::unique_ptr<ItemReader> MakeMovieItemReader(CMovieFile& movie);
std::unique_ptr<ItemReader> MakeMediaItemReader(CMfReader& reader, bool exportUse = false);

}  // namespace qx::cutter
