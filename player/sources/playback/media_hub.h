// CMediaHub, the player's frame decoder front-end: one QXV frame payload of
// any coding into 32-bit pixels (rows top-down), with its DCT decoder and
// its Huffman segment workers; the colour adjustment the presenter applies
// to every picture; the pixel helper of the conversion jobs; and the table
// of media source slots.
//
// One hub decodes one frame at a time; every reader and playback object
// has its own.
//
// Media source slots: 17 numbered entries, each owning for one file the
// three decoding backends (the Media Foundation reader CMfReader, the
// DirectShow reader CDShowReader, both over FFmpeg, and the native QXV
// reader CNativeSource), a frame queue of GrabbedFrame records and a 1 MB
// PCM ring. The backend that opens the file best plays it in real time on
// the program clock into the slot's queue and ring; the slot hands frames
// and sound on request. Callers name a slot by its key, which only grows;
// a key that no slot has makes every operation do nothing. The slot
// operations may be called from several threads (open and close, play,
// stop and seek, a frame fetch and a sound pull at once); a slot is freed
// (closed, or taken over when all 17 are in use) only after its playback
// has stopped and no call is inside it any more.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/io/frame_fit.h"
#include "engine/media/qxv/frame_decode.h"
#include "engine/media/qxv/qxv_format.h"
#include "engine/queue/media_format.h"
#include "engine/queue/playback_clock.h"
#include "platform/sync.h"

class CDctCodec;
struct GrabbedFrame;

namespace qx::player {

struct EncodedFrameBlock;

// The backend a slot plays through.
enum SourceKind : int32_t { kSourceNone = 0, kSourceMf = 1, kSourceDShow = 2, kSourceNative = 3 };

// A slot's entry in the table.
struct SourceSlot {
  int32_t inUse = 0;
  int32_t key = 0;
  uint32_t allocationTick = 0;  // TickCount when allocated
  int32_t kind = kSourceNone;
};

// Results of FetchSourceFrame and PullSourceAudio beyond data.
inline constexpr int32_t kSourceEnded = 0;     // the stream has delivered everything
inline constexpr int32_t kSourceFailed = -1;   // nothing came for 2 s, or no slot has the key
inline constexpr int32_t kSourceStopped = -2;  // the slot is not playing

// The process-wide clamp table: entries 0..255 the index, 256..511 give
// 255, 512..1023 give 0; indexed with (value & 0x3FF) it clamps any value
// in -512..767 to 0..255.
const uint8_t* ClampTable();

// Huffman workers for a processor count under a thread limit: 0 for one
// processor, else 2 (2-3), 4 (4-7) or 8.
int32_t HuffmanWorkersFor(uint32_t processors, int32_t threadLimit);

class CMediaHub {
 public:
  CMediaHub();
  ~CMediaHub();  // closes every slot
  CMediaHub(const CMediaHub&) = delete;
  CMediaHub& operator=(const CMediaHub&) = delete;

  // The thread limit (low 6 bits of EncodeFlags, 1..16) the decoders use.
  void SetThreadLimit(int32_t limit);
  // Sets up the DCT decoder for a picture size with min(processors, thread
  // limit) threads, output 32-bit top-down; 1, or 0 for a size it cannot
  // decode.
  int32_t InitDctDecoder(int32_t width, int32_t height);
  void ReleaseDctDecoder();
  // Starts the Huffman workers now (0, 2, 4 or 8); otherwise the first
  // Huffman payload starts them by processors and thread limit. Segmented
  // payloads of less than 64 KB decode on the calling thread (the hand-off
  // costs more) unless always is set.
  int32_t StartHuffmanWorkers(int32_t count, bool always = false);
  int32_t HuffmanWorkers() const { return payloads_.Workers(); }

  // A DCT frame of the coding fourcc ("QXV2", "QXV3", "QXV6", "QXV7") into
  // out (width x height x 4 bytes), or with out null only into the
  // decoder's state. 1, or 0 when the payload does not decode.
  int32_t DecodeDctFrame(int32_t key, const uint8_t* payload, int64_t size, uint8_t* out,
                         uint32_t fourcc = QxvFourCC(3));
  // A raw frame ("QXV0", "QXV1", "QXV4", "QXV5", "QXV8") of width x height:
  // a key frame replaces the reference picture (RawReferenceBytes bytes), a
  // delta adds its run-length words to it; with convert the reference goes
  // to out as 32-bit top-down pixels, a "QXV8" delta flattened over the
  // background. 1, or 0 for another FourCC or a payload that does not fit.
  int32_t DecodeRawFrame(uint32_t fourcc, int32_t key, const uint8_t* payload, int64_t size, uint8_t* reference,
                         uint8_t* out, int32_t width, int32_t height, int32_t convert);
  // 1 when the file is a movie the player plays: a QXV movie, or one whose
  // picture the Media Foundation or DirectShow reader decodes; else 0.
  static int32_t CanPlay(const std::string& path);

  // Bytes of the reference picture of a raw coding; 0 for others.
  static int64_t RawReferenceBytes(uint32_t fourcc, int32_t width, int32_t height);
  // The largest payload a frame of the coding and size can have.
  int64_t MaxPayloadBytes(uint32_t fourcc, int32_t width, int32_t height) const;

  // ---- media source slots ----
  static constexpr int32_t kSlotCount = 17;
  static constexpr int32_t kSlotRingBytes = 1 << 20;
  // How long a fetch or pull waits for data before it fails, on the program
  // clock the backends pace on (a clock that stands still, as a test's
  // manual clock between its steps, brings no data and no failure either).
  static constexpr uint32_t kSourceWaitMs = 2000;

  // A new key; the slot's backends, queue and ring created. When all 17
  // are in use the one allocated longest ago is stopped and freed first.
  int32_t AllocateSlot();
  // Stops the slot's playback, waits until no call is inside it, deletes
  // its backends and frees queued frames; the entry keeps its key.
  void FreeSlot(int32_t key);
  // Seconds per frame: the native reader's, the Media Foundation reader's,
  // a Windows Media file's, the DirectShow reader's frame rate, else 1 /
  // 29.97.
  static double GetFrameDuration(const std::string& path);
  // Opens the file in a new slot through the backends in the order of
  // preferredDecoder (0 Media Foundation first, 1 DirectShow first), the
  // still picture when none decodes a picture. Bit 0 video, bit 1 sound,
  // or -1 (the slot freed again). *key gets the slot's key.
  int32_t OpenSource(const std::string& path, int32_t* key);
  // The same for a peer's playback: the readers decode planar 4:2:0
  // pictures for a transcoder, as fast as it takes them (the native reader
  // in real time); lastSourceKind becomes -1.
  int32_t OpenForPeer(const std::string& path, int32_t* key);
  // Starts the slot's transcoder (SlotTranscoder): codec type 6 QXV-DCT or
  // 7 QXV-DCT+, quality 0..100, output height (0 the source's, else the
  // width in proportion, even), frame-rate limit (0 none). Its thread runs
  // while the slot plays; the slot queue then holds EncodedFrameBlock
  // records. The video format reports the output size from then on.
  void StartTranscoder(int32_t key, int32_t coding, int32_t quality, int32_t height, int32_t rate);
  // -1 no transcoder (or no slot), 0 stopped, 1 running, 2 stalled: its
  // consumer took nothing for 9999 ms and it delivers no more until the
  // next StopSource and PlaySource.
  int32_t TranscoderState(int32_t key);
  // Frames the transcoder has taken from its backend (coded or dropped);
  // -1 without one (tests and diagnostics).
  int64_t TranscoderFramesSeen(int32_t key);
  // The transcoder's next block for the peer (the caller frees it with
  // FreeEncodedFrameBlock): 1; kSourceFailed when none came within 2000
  // ms of the program clock, after 500 ms when the source plays with its
  // picture and sound together, at once when the transcoder is stalled or
  // missing. The wait counts from sinceMs of the program clock when given
  // (the peer's request), else from the call.
  int32_t TakeEncodedBlock(int32_t key, EncodedFrameBlock** block, uint64_t sinceMs = 0);
  static constexpr uint32_t kBlockPatienceMs = 500;
  static constexpr double kLagSeconds = 0.5;
  // The next block the transcoder codes is a key frame.
  void RequestKeyFrame(int32_t key);
  // The slot's entry of the QX-ADPCM state table, read and written under
  // the table's lock (false: no slot has the key).
  bool AdpcmState(int32_t key, QxAdpcmState* state) const;
  void SetAdpcmState(int32_t key, const QxAdpcmState& state);
  // The table index of a key's slot, -1 when none has it.
  int32_t SlotIndex(int32_t key) const;
  // The chosen backend's 18-byte sound format with its tag, and its
  // 40-byte video format with its FourCC ("----" for the still picture).
  void GetAudioFormat(int32_t key, WaveFormatEx* format, int32_t* tag);
  void GetVideoFormat(int32_t key, BitmapInfoHeader* format, uint32_t* fourcc);
  double GetSourcePosition(int32_t key);
  // The backend's duration in seconds; 0 when no slot has the key.
  double GetSourceDuration(int32_t key);
  // Where the picture and the sound start in the file (seconds, counted as
  // the position counts); 0 for both when the backend keeps them together.
  void GetSourceStartTimes(int32_t key, double* video, double* audio);
  void SeekSource(int32_t key, double seconds);
  // The picture at the position, 32-bit top-down (width x height x 4
  // bytes of the video format); 1, or 0.
  int32_t GetSourcePicture(int32_t key, uint32_t* out);
  // Peak levels in percent; 1, or 0 when unavailable.
  int32_t GetSourceLevels(int32_t key, int32_t* left, int32_t* right);
  // Starts the backend's playback from its position into the slot's
  // emptied queue and ring. With clock (the owner's playback clock, play
  // time 0 at that position, held until its sound is heard and moved as it
  // goes) a backend that can follow it (SourceFollowsClock) reads its sound
  // ahead at once and paces its picture by it; the others start their own.
  void PlaySource(int32_t key, const qx::PlaybackClock* clock = nullptr);
  // Whether the slot's backend paces its picture by a clock PlaySource
  // gives it (either FFmpeg reader playing for the view).
  bool SourceFollowsClock(int32_t key);
  // Stops it once no fetch or pull is inside; the position stays (unless
  // keepPlace is false: a source about to close is not sought back).
  void StopSource(int32_t key, bool keepPlace = true);
  // The next frame's pixels (32-bit top-down) into out, which holds
  // capacity bytes, and its time into *time (may be null): 1, or
  // kSourceEnded, kSourceFailed or kSourceStopped.
  int32_t FetchSourceFrame(int32_t key, uint8_t* out, int64_t capacity, double* time);
  // The same without the copy: the backend's next frame record itself goes
  // to *frame (the caller frees it with FreeGrabbedFrame), its pixels in
  // the backend's layout (GrabbedFrame::Format).
  int32_t TakeSourceFrame(int32_t key, GrabbedFrame** frame, double* time);
  // n bytes of PCM into buffer: n; at the end of the sound what was left
  // (fewer than n), then kSourceEnded; or kSourceFailed, kSourceStopped.
  int32_t PullSourceAudio(int32_t key, uint8_t* buffer, int32_t n);
  // Stopped and freed.
  void CloseSource(int32_t key);
  int32_t IsSourcePlaying(int32_t key);
  // A copy of entry i (tests and diagnostics).
  SourceSlot SlotAt(int32_t index) const;

  int32_t preferredDecoder = 0;  // 0 Media Foundation first, 1 DirectShow first
  int32_t lastSourceKind = 0;
  uint32_t background = 0;  // 0x00RRGGBB under flattened alpha; nothing sets it

 private:
  struct Slot;
  struct Backends;
  class Lease;
  // The slot of a key; null when none has it.
  int32_t IndexOf(int32_t key) const;
  void Release(int32_t index);
  int32_t OpenBackends(const std::string& path, int32_t key, int32_t peer);
  void StopBackends(Slot& slot, Backends& b, int32_t kind, bool keepPlace = true);

  mutable qx::Mutex slotMutex_;  // the table's entries and backend pointers
  std::array<std::unique_ptr<Slot>, kSlotCount> slots_;
  // The QX-ADPCM state of each slot's sound, this hub's own: the program's
  // hub and its library server's number their slots alike, and a movie
  // played here must not start a peer's sound coder anew. PlaySource
  // starts its slot's anew.
  mutable qx::Mutex adpcmMutex_;
  std::array<QxAdpcmState, kSlotCount> adpcm_;
  int32_t nextKey_ = 0;

  bool EnsureScratch(int64_t bytes);
  void ReleaseDecoding();
  void StartWorkersOnce();

  std::unique_ptr<CDctCodec> dct_;
  int32_t dctWidth_ = 0, dctHeight_ = 0;
  QxvPayloadDecoder payloads_;
  bool workersReady_ = false;
  int32_t threadLimit_ = 16;
  uint8_t* scratch_ = nullptr;  // unpacked frames and run-length words
  int64_t scratchBytes_ = 0;
};

// Adds a delta of run-length words (deltaBytes bytes) to a reference
// picture of referenceBytes bytes, 4-byte unit by unit, each byte modulo
// 256: a word 0x77nnnnnn and the next word v add v to nnnnnn units (v = 0
// skips them), any other word adds itself to one unit. False (the
// reference perhaps partly changed) when the words are malformed or do not
// cover the picture exactly.
bool ApplyRunDelta(const uint8_t* delta, int64_t deltaBytes, uint8_t* reference, int64_t referenceBytes);

// Planar pictures are put on a black canvas by the media layer.
using ::PlacePlanar420OnCanvas;

}  // namespace qx::player
