// The segment encoding loop every encoded export shares: a segment of the
// marked range walks its cut-list items in order, opens a reader of its own
// for each, takes pictures and sound as they come, composes each picture,
// fits it to the output size, places it on the output frame grid (repeating
// or dropping frames), changes the sound's speed when asked, cuts the sound
// into blocks and hands pictures and blocks to the format's writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cutter/core/compose.h"
#include "cutter/core/cut_list.h"
#include "cutter/core/settings.h"
#include "cutter/export/audio_track_mixer.h"
#include "cutter/export/export_job.h"
#include "cutter/export/item_reader.h"
#include "cutter/export/speed_change.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/zero_pages.h"

class CWave;
class CMovieFile;
class CMfReader;
class CDShowReader;
struct FftEqualizer;
struct Rgb32ScaleTable;
struct GrabbedFrame;

namespace qx::cutter {

class CCutTransition;

// What a job reads besides its own state: a copy of the cut list taken at
// its start, the settings, the composition and the speed change.
struct ExportInputs {
  CutList list;
  const CutterSettings* settings = nullptr;
  FrameComposer* composer = nullptr;  // null: the job's own
  ComposeInputs compose;
  int32_t speedOn = 0, pitchOn = 0;
  double speed = 2.0;
  // The folder of temporary files (ending with "/") and their prefix.
  std::string tempFolder;
  std::string tempPrefix = "QXVCutTmp";
  // The audio tracks whose mix replaces the items' sound (the document's,
  // in audio track mode); empty: the items' own sound.
  std::vector<MixTrackSpec> audioTracks;
};

// Whether an export of the range has sound: its first item has, or the audio
// tracks supply it.
bool RangeHasSound(const ExportInputs& in, int32_t firstItem);

// The output frame grid: a frame at output time t is written when t >= v s / F
// (v frames written so far, s the speed, F the output rate), else dropped;
// it goes to the last slot at or before t, repeats of the previous picture
// filling the slots before it, so the frame keeps its time. Returns how many repeats go
// before the frame, or -1 when it is dropped. Times within 2 ms (at most a
// tenth of a slot) of a slot count as on it. The slots lie at origin + v s / F:
// a segment of a split export starts its grid where the range's grid has its
// first slot inside the segment, so that the joined file keeps one grid.
int FrameGridRepeats(double t, int64_t written, double speed, double fps, double origin = 0);
// The first slot of the range's frame grid at or after `offset` seconds into
// the range (within the grid's tolerance, so it may lie that much before),
// less that offset.
double FrameGridOrigin(double offset, double speed, double fps);
// True when a frame at t goes to a slot of the grid at origin that starts
// before end (less the grid's tolerance): one that a segment ending at end
// fills, though the frame itself may lie past end.
bool FrameSlotBefore(double t, double end, double speed, double fps, double origin);
// Frame times from containers are rounded (to milliseconds in some): a frame
// this much early still counts as at its time (at most 2 ms, a tenth of a slot).
double GridTolerance(double speed, double fps);

// Where a fitted picture of w x h goes in an output of ow x oh: the largest
// size of the same proportions that fits (each side at least 1), centred.
struct Letterbox {
  int32_t width = 0, height = 0, x = 0, y = 0;
};
Letterbox FitLetterbox(int w, int h, int ow, int oh);

// A picture: 32-bit pixels, rows bottom-up.
struct Picture {
  std::vector<uint32_t> pixels;
  int32_t width = 0, height = 0;
};

// The parts of a segment's context. A context belongs to its segment's
// thread: the export's set-up (PrepareSegmentContext, or the reverse
// export's run) fills it on that thread, and the loop alone reads and writes
// it there; what other threads touch is said where it is.

// The current item's reader and what it delivers into. The reader's own
// threads (or a transition's play thread) push pictures into `frames` and
// sound into `ring`, the track mixer's thread its mix into `ring`, both
// locked inside, and they set `wake`; the rest is the segment thread's.
struct ItemSource {
  ItemSource();
  ~ItemSource();
  ItemSource(const ItemSource&) = delete;
  ItemSource& operator=(const ItemSource&) = delete;

  // The pictures the reader delivered, not yet taken.
  CQue frames;
  // The reader's sound in the output format; with audio tracks, their mix.
  CRingBuffer ring;
  qx::Event wake{qx::kAutoReset};
  // The engine under the reader (one of the three, by the item's kind) and
  // the reader over it, which goes first.
  std::unique_ptr<CMovieFile> movie;
  std::unique_ptr<CMfReader> mf;
  std::unique_ptr<CDShowReader> dshow;
  std::unique_ptr<ItemReader> reader;
  // A reader opened and not yet started: its offset and sound ring.
  bool seekPending = false;
  double seekOffset = 0;
  CRingBuffer* seekRing = nullptr;
  // What the reader's frame times are ahead of the item's (a handed-over
  // reader's, on the right file's time).
  double readerShift = 0;
  // The current transition item; the reader kept for the next item (the
  // current item's before a transition, the right side's after one) and the
  // transition it came from, alive until the reader is re-targeted.
  std::unique_ptr<CCutTransition> transitionItem;
  OwnedItemReader kept;
  std::unique_ptr<CCutTransition> handedFrom;
  // A handed-over reader's frames: the first handedFrames (moved over by the
  // transition) are on the item's time already, the later ones less keptShift.
  int32_t handedFrames = 0;
  double keptShift = 0;
  // The segment's own copy of the audio tracks, which alone feeds the ring
  // (the item readers give no sound then); the lap of the loop it plays and
  // the bytes of its first block that lie before where it was positioned.
  // Last: it writes into the ring.
  std::unique_ptr<CAudioTrackMixer> mixer;
  int32_t mixerLap = 0;
  int64_t mixerSkip = 0;

  // The current item's reader, or the transition, has given all it will.
  bool Ended(bool audioComplete) const;
  // The ring emptied of an item's sound; the mix of the audio tracks that
  // feeds it instead runs on across the items.
  void ResetItemSound();
  // The queue and the ring emptied and no longer watched.
  void EmptySinks();
  // The reader paused and kept, with its engine, for the transition after
  // its item (of kind `kind`).
  void KeepReader(int32_t kind);
  // The kept reader made the current one (its frames `keptShift` ahead).
  void TakeKeptReader();
  // The current reader stopped, closed and gone, the sinks emptied.
  void CloseReader();
  // Deletes the transitions and the kept reader (the reader first: it may
  // still name a transition's private queue).
  void ReleaseTransitions();
  // The mix from `position` seconds into loop `lap`, on the block grid a mix
  // from the lap's start lays (so that every segment of a split export mixes
  // the same blocks), the bytes before the position to be skipped.
  void PositionMixer(int32_t lap, double position, int32_t rate, int32_t channels, int32_t bits);
};

// How far the segment has come in its current item: the item's part of the
// segment and the item times its pictures and sound have reached.
struct ItemProgress {
  int32_t index = 0;  // the current item of the cut list
  // The current item or the next one inside the segment is a transition.
  bool transition = false;
  double part = 0;  // seconds of the item in the segment
  double lastFrameTime = 0;
  double audioTime = 0;
  int64_t pictures = 0;       // pictures taken from the item
  int32_t soundChannels = 0;  // the item's sound (0: none)
  // The stall rule: when the count began and the reader's activity then;
  // the loop's passes that took nothing.
  uint64_t stallTick = 0;
  uint64_t stallActivity = 0;
  int32_t idlePasses = 0;
};

// The output frame grid and the segment's time on it.
struct FrameGrid {
  double fps = 30;
  double speed = 1.0;  // the speed change's factor, which the sound path takes too
  // Where the segment's first frame slot lies after its start (FrameGridOrigin).
  double origin = 0;
  // Another segment of the range follows this one.
  bool seamAfter = false;
  double timeBase = 0;          // the segment time at which the current item starts
  int64_t written = 0;          // output frames of the segment
  bool pictureWritten = false;  // a whole picture of the segment went out

  double Tolerance() const { return GridTolerance(speed, fps); }
  // FrameGridRepeats and FrameSlotBefore on this grid.
  int Repeats(double t) const { return FrameGridRepeats(t, written, speed, fps, origin); }
  bool SlotBefore(double t, double end) const { return FrameSlotBefore(t, end, speed, fps, origin); }
  // The next slot to write starts before end (less the tolerance).
  bool NextSlotBefore(double end) const {
    return origin + static_cast<double>(written) * speed / fps < end - Tolerance();
  }
};

// The picture path: each frame composed, changed in aspect, fitted to the
// output size and, for planar input, converted to planes.
struct PicturePath {
  PicturePath() = default;
  ~PicturePath();
  PicturePath(const PicturePath&) = delete;
  PicturePath& operator=(const PicturePath&) = delete;

  // 0 RGB32 bottom-up; 1 planar 4:2:0 in the codec flavour, rows top-down
  // (the QXV encoder's input 1), chosen by UseYuvInput.
  int32_t pixelFormat = 0;
  int32_t outWidth = 0, outHeight = 0;
  // The trimming rectangle cut to the first item's frame.
  TrimWindow trim;
  bool aspectOn = false;
  int32_t aspectWidth = 0, aspectHeight = 0;
  Rgb32ScaleTable* aspectTable = nullptr;
  Rgb32ScaleTable* outTable = nullptr;
  Picture composed, aspect, output;
  qx::ZeroPageBytes planar;  // a planar picture made from a 32-bit one, written whole

  // The planar buffer sized for the output, and its planes.
  struct Planes {
    uint8_t *y, *u, *v;
  };
  Planes PlanarOutput();
  void FreeScaleTables();
  // The work pictures emptied between items.
  void ClearPictures();
};

// The sound path: the sound taken from the ring, changed in speed, cut into
// blocks and processed (equaliser, gain, automatic level) before the writer.
struct SoundPath {
  SoundPath();
  ~SoundPath();
  SoundPath(const SoundPath&) = delete;
  SoundPath& operator=(const SoundPath&) = delete;

  int32_t rate = 44100, channels = 2, bits = 16;
  qx::ZeroPageBytes work0;  // sound work space, written before it is read
  // The speed change, and what it gave of a read.
  SpeedChange speedChange;
  std::vector<uint8_t> changed;
  // The block being filled: 2^k sample frames, blockFill bytes so far.
  int32_t blockBytes = 0;
  std::vector<uint8_t> block;
  int32_t blockFill = 0;
  // The equaliser (null: off) and the wave code that makes and runs it.
  std::unique_ptr<CWave> wave;
  FftEqualizer* equalizer = nullptr;
  bool normalizeOn = false, autoLevelOn = false;
  int32_t gain = 0;  // the range's peak from the loudness scan
  double autoLevelFactor = 1.0;

  int32_t FrameBytes() const { return channels * bits / 8; }
  // The byte of silence of the sample size.
  uint8_t SilenceByte() const { return bits == 8 ? 0x80 : 0; }
  // The block size of the rate, the block emptied.
  void StartBlocks();
  // The block's equaliser, gain and automatic level; the block emptied.
  void ProcessBlock();
  void ReleaseEqualizer();
};

// One export segment's state, part by part.
struct SegmentEncodeContext {
  SegmentEncodeContext() = default;
  SegmentEncodeContext(const SegmentEncodeContext&) = delete;
  SegmentEncodeContext& operator=(const SegmentEncodeContext&) = delete;

  // The segment's part of the marked range (its job record's).
  SegmentSpan span;
  ItemSource source;
  ItemProgress item;
  FrameGrid grid;
  PicturePath picture;
  SoundPath sound;
  // Threads the segment's decoder and encoder may each use (0: no cap).
  int32_t threadShare = 0;
  // The segment reads and writes no sound.
  bool videoOnly = false;
};

// The format's writer calls.
class SegmentWriter {
 public:
  virtual ~SegmentWriter() = default;
  // A picture of the context's pixel format and output size.
  virtual bool WriteFrame(const void* picture) = 0;
  virtual bool WriteRepeat() = 0;
  virtual bool WriteAudio(const void* pcm, int32_t bytes) = 0;
  // The sound is written in blocks of the segment's block size (a coded
  // format): a segment that another follows ends on a block boundary; the
  // last block of the output is as short as its sound.
  virtual bool WholeBlocksOnly() const { return false; }
};

class SegmentEncoder {
 public:
  SegmentEncoder(ExportJob& job, const ExportInputs& inputs) : job_(job), in_(inputs) {}

  // Fills the context of segment `index` from its record.
  bool InitSegmentContext(SegmentEncodeContext* c, int index);
  // The item part, and the item's reader opened (job mutex held); a reader
  // that still has to seek to its offset is started by StartSegmentItem.
  bool OpenSegmentItem(SegmentEncodeContext* c);
  // Seeks the reader OpenSegmentItem opened and starts its delivery (job
  // mutex not held: the seek decodes from the key frame before the offset).
  void StartSegmentItem(SegmentEncodeContext* c);
  bool IsItemDrained(SegmentEncodeContext* c);
  GrabbedFrame* PopSegmentFrame(SegmentEncodeContext* c);
  int32_t PopSegmentAudio(SegmentEncodeContext* c);
  // Composes the frame and fits it to the output; the picture to write.
  const uint32_t* FitFrameToOutput(GrabbedFrame* frame, SegmentEncodeContext* c);
  // The planar picture of a frame for a context of pixel format 1 (see
  // UseYuvInput); null when the frame cannot be used.
  const uint8_t* PlanarFrameToOutput(GrabbedFrame* frame, SegmentEncodeContext* c);
  // Sets the context's pixel format for a QXV codec type: planar when the
  // pictures of every item of the segment reach the encoder unchanged.
  void UseYuvInput(SegmentEncodeContext* c, int32_t codecType) const;
  void CloseSegmentItem(SegmentEncodeContext* c);
  void FreeSegmentContextBuffers(SegmentEncodeContext* c);
  // The items of the segment through the writer; false when it stopped on
  // an abort or a write failure.
  bool RunItems(SegmentEncodeContext* c, int index, SegmentWriter& writer);

  const ExportInputs& Inputs() const { return in_; }

  // Sound of the context's format from elsewhere than the items: changed in
  // speed, cut into blocks and written as the items' sound is (the work
  // buffers grow to take it); false when a write failed.
  bool WriteSound(SegmentEncodeContext* c, const uint8_t* pcm, int32_t bytes, SegmentWriter& w);
  // The sound left in the block buffer, the end of the output's sound.
  bool FlushSound(SegmentEncodeContext* c, SegmentWriter& w) { return FlushAudio(c, w, false); }

 private:
  bool WriteBlock(SegmentEncodeContext* c, SegmentWriter& w);
  // A repeat of the previous picture; before the segment's first picture a
  // black one of the output instead, so no file starts with a delta.
  bool WriteRepeat(SegmentEncodeContext* c, SegmentWriter& w);
  // The sound left in the block buffer at the end of the segment; seam:
  // another segment follows it in the joined file.
  bool FlushAudio(SegmentEncodeContext* c, SegmentWriter& w, bool seam);
  // The rest of what the speed change owes, into the blocks.
  bool FlushSpeedChange(SegmentEncodeContext* c, SegmentWriter& w);
  bool TakeAudio(SegmentEncodeContext* c, int32_t bytes, SegmentWriter& w);
  // PopSegmentAudio with the audio tracks feeding the ring: the mix, exact to
  // the sample across items, laps and segments; silence where it has ended.
  int32_t PopMixedAudio(SegmentEncodeContext* c);
  bool AddBlockBytes(SegmentEncodeContext* c, const uint8_t* src, int32_t bytes, SegmentWriter& w);
  // A transition item's part: its transition made (on the kept reader when
  // there is one) and played as fast as taken.
  bool OpenTransitionItem(SegmentEncodeContext* c, const CutItem& item, double offset, bool sound);

  ExportJob& job_;
  const ExportInputs& in_;
  FrameComposer ownComposer_;
};

// The speed change of the inputs: the factor (0.1 .. 100), 1 when off.
double ExportSpeed(const ExportInputs& in);
// The speed change of the inputs on a context of known sound format: the
// factor and, with pitch correction, the stretch in time.
void SetupSpeedChange(SegmentEncodeContext* c, const ExportInputs& in);

// The stall rule's time and the idle passes after which an item ends.
inline constexpr uint32_t kStallMs = 1000;
inline constexpr int32_t kMaxIdlePasses = 20000;
// A reader that reports its end more than this before its part ends has
// run out of data (a cut-off or damaged file): the segment ends there.
inline constexpr double kSourceEndedSeconds = 1.0;

}  // namespace qx::cutter
