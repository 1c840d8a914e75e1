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
#include "cutter/export/tempo_stretch.h"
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

// 16-bit PCM (1 or 2 channels) played `speed` times faster: destination frame
// i takes source position i x speed, interpolated between frames floor and
// floor + 1 (both clamped to the last source frame), truncated.
void ResampleLinear(double speed, int channels, const int16_t* source, int sourceBytes, int16_t* destination,
                    int destinationBytes);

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

struct SegmentEncodeContext {
  SegmentEncodeContext();
  ~SegmentEncodeContext();
  SegmentEncodeContext(const SegmentEncodeContext&) = delete;
  SegmentEncodeContext& operator=(const SegmentEncodeContext&) = delete;

  // 0 RGB32 bottom-up; 1 planar 4:2:0 in the codec flavour, rows top-down
  // (the QXV encoder's input 1), chosen by UseYuvInput.
  int32_t pixelFormat = 0;
  // Threads the segment's decoder and encoder may each use (0: no cap).
  int32_t threadShare = 0;
  // A reader opened and not yet started: its offset and sound ring.
  bool seekPending = false;
  double seekOffset = 0;
  CRingBuffer* seekRing = nullptr;
  bool transition = false;
  int32_t startItem = 0, endItem = 0, currentItem = 0;
  double startOffset = 0, endOffset = 0;
  double fps = 30;
  double segmentStart = 0, segmentEnd = 0;
  // Another segment of the range follows this one.
  bool seamAfter = false;
  bool aspectOn = false;
  int32_t aspectWidth = 0, aspectHeight = 0;
  bool trimOn = false;
  int32_t trimLeft = 0, trimTop = 0, trimRight = 0, trimBottom = 0;
  int32_t outWidth = 0, outHeight = 0;
  Rgb32ScaleTable* aspectTable = nullptr;
  Rgb32ScaleTable* outTable = nullptr;
  Picture composed, aspect, output;
  qx::ZeroPageBytes planar;  // a planar picture made from a 32-bit one, written whole
  bool normalizeOn = false, autoLevelOn = false;
  int32_t blockBytes = 0;
  FftEqualizer* equalizer = nullptr;
  int32_t itemChannels = 0;  // the current item's sound (0: none)
  int32_t rate = 44100, channels = 2, bits = 16;
  qx::ZeroPageBytes work0, work1;  // sound work space, written before it is read
  std::vector<uint8_t> block;
  std::unique_ptr<CWave> wave;
  CQue frames;
  CRingBuffer ring;
  qx::Event wake{qx::kAutoReset};
  std::unique_ptr<CMovieFile> movie;
  std::unique_ptr<CMfReader> mf;
  std::unique_ptr<CDShowReader> dshow;
  std::unique_ptr<ItemReader> reader;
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
  double readerShift = 0;
  double timeBase = 0;
  double lastFrameTime = 0;
  int64_t itemFrames = 0;  // pictures taken from the current item
  double part = 0;
  uint64_t stallTick = 0;
  uint64_t stallActivity = 0;   // the reader's activity when the count began
  bool pictureWritten = false;  // a whole picture of the segment went out
  int32_t idlePasses = 0;
  double audioTime = 0;
  double autoLevelFactor = 1.0;
  int32_t blockFill = 0;
  // The writer's side.
  int64_t written = 0;  // output frames of the segment
  // Where the segment's first frame slot lies after its start (FrameGridOrigin).
  double gridOrigin = 0;
  double speed = 1.0;
  bool videoOnly = false;
  // Speed with pitch correction, and what it gave of a read.
  TempoStretch stretch;
  std::vector<uint8_t> stretched;
  int32_t gain = 0;
  // The segment's own copy of the audio tracks, which alone feeds the ring
  // (the item readers give no sound then); the lap of the loop it plays and
  // the bytes of its first block that lie before where it was positioned.
  // Last: it writes into the ring.
  std::unique_ptr<CAudioTrackMixer> mixer;
  int32_t mixerLap = 0;
  int64_t mixerSkip = 0;
};

// The format's writer calls.
class SegmentWriter {
 public:
  virtual ~SegmentWriter() = default;
  // A picture of the context's pixel format and output size.
  virtual bool WriteFrame(const void* picture) = 0;
  virtual bool WriteRepeat() = 0;
  virtual bool WriteAudio(const void* pcm, int32_t bytes) = 0;
  // The sound is written in whole blocks only (a coded format); the last
  // part block of a segment is then made whole with silence.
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
  void ProcessAudioBlock(SegmentEncodeContext* c);
  void CloseSegmentItem(SegmentEncodeContext* c);
  void FreeSegmentContextBuffers(SegmentEncodeContext* c);
  // Deletes the transitions and the kept reader (the reader first: it may
  // still name a transition's private queue).
  static void ReleaseTransitionReaders(SegmentEncodeContext* c);
  // The items of the segment through the writer; false when it stopped on
  // an abort or a write failure.
  bool RunItems(SegmentEncodeContext* c, int index, SegmentWriter& writer);

  const ExportInputs& Inputs() const { return in_; }

  // Sound of the context's format from elsewhere than the items: changed in
  // speed, cut into blocks and written as the items' sound is (the work
  // buffers grow to take it); false when a write failed.
  bool WriteSound(SegmentEncodeContext* c, const uint8_t* pcm, int32_t bytes, SegmentWriter& w);
  // The sound left in the block buffer.
  bool FlushSound(SegmentEncodeContext* c, SegmentWriter& w) { return FlushAudio(c, w); }

 private:
  bool WriteBlock(SegmentEncodeContext* c, SegmentWriter& w);
  // A repeat of the previous picture; before the segment's first picture a
  // black one of the output instead, so no file starts with a delta.
  bool WriteRepeat(SegmentEncodeContext* c, SegmentWriter& w);
  // The sound left in the block buffer at the end of the segment.
  bool FlushAudio(SegmentEncodeContext* c, SegmentWriter& w);
  // The rest of what the stretch owes, into the blocks.
  bool FlushStretch(SegmentEncodeContext* c, SegmentWriter& w);
  bool TakeAudio(SegmentEncodeContext* c, int32_t bytes, SegmentWriter& w);
  // PopSegmentAudio with the audio tracks feeding the ring: the mix, exact to
  // the sample across items, laps and segments; silence where it has ended.
  int32_t PopMixedAudio(SegmentEncodeContext* c);
  bool AddBlockBytes(SegmentEncodeContext* c, const uint8_t* src, int32_t bytes, SegmentWriter& w);
  // A transition item's part: its transition made (on the kept reader when
  // there is one) and played as fast as taken.
  bool OpenTransitionItem(SegmentEncodeContext* c, const CutItem& item, double offset, bool sound);
  // The reader of the current item kept for the next one.
  void KeepReader(SegmentEncodeContext* c, int32_t kind);
  // The current item's reader has given all it will.
  static bool ItemEnded(SegmentEncodeContext* c, bool audioComplete);

  ExportJob& job_;
  const ExportInputs& in_;
  FrameComposer ownComposer_;
};

// The speed change of the inputs on a context of known sound format: the
// factor (0.1 .. 100) and, with pitch correction, the stretch in time.
void SetupSpeedChange(SegmentEncodeContext* c, const ExportInputs& in);

// The stall rule's time and the idle passes after which an item ends.
inline constexpr uint32_t kStallMs = 1000;
inline constexpr int32_t kMaxIdlePasses = 20000;
// A reader that reports its end more than this before its part ends has
// run out of data (a cut-off or damaged file): the segment ends there.
inline constexpr double kSourceEndedSeconds = 1.0;

}  // namespace qx::cutter
