// CCutTransition: the object behind a transition item (cut-list kind 10). It
// plays the tail of the left neighbour's file and the head of the right
// neighbour's file on one transition timeline and mixes their pictures with
// one of the 22 effects (transition_effects.h).
//
// Times: transition time t runs from 0 to T. With overlap' = min(tail, head,
// overlap), T = tail + head - overlap' and the right side starts at the
// second offset tail - overlap'. The view and the document make items with
// tail = head = overlap = the period, so T is the period and both sides run
// from 0.
//
// Each side opens its file on its own reader: a QXV movie through the movie
// engine, else a file the media reader probes, else the system movie reader,
// which must give both video and sound (else the side stays empty: black
// pictures, no sound). Pictures are 32-bit, rows bottom-up.
//
// Playing: Play starts a thread of its own that feeds composed frames into
// the caller's frame queue and cross-faded sound into its ring, either paced
// by the program clock (real time, the view) or as fast as the caller takes
// them (the exports). Stop ends it; StopAndHandOver ends it keeping the right
// side's reader running, paused, with its frames and sound not yet shown moved
// into the caller's queue and ring, and hands that reader over.
//
// Create, Seek, SetCrop, ClearCrop and RenderFrame are called only while the
// thread does not run; the view calls them under its frame lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "cutter/export/item_reader.h"
#include "platform/thread.h"

class CGifCodec;
class CQue;
class CRingBuffer;

namespace qx::cutter {

class CCutTransition {
 public:
  // Opens both sides itself. rate, channels, bits <= 0: the left side's.
  // maskPath empty: no mask (effect 21 then shows the left picture; so does
  // a mask file that does not load). background: the colour a QXV movie's
  // alpha is shown over. Null when T is not positive, when either file is a
  // QXV movie the engine cannot open or a media file without decodable
  // video, or when tail (head) is longer than the left (right) file.
  static std::unique_ptr<CCutTransition> Create(const std::string& rightPath, int rate, int channels, int bits,
                                                int width, int height, const std::string& maskPath, double tail,
                                                double head, double overlap, int effect, const std::string& leftPath,
                                                uint32_t background = 0, double rightSpan = -1);
  // The same with the left item's open reader (kind 1 .. 5 as in the cut
  // list) as the left side: it is opened again over the file's last tail
  // seconds (from the start when tail is longer than the file) and belongs
  // to the transition. width, height <= 0: the left side's size.
  // rightSpan > head: the right side's reader covers the right file's first
  // rightSpan seconds, so that after StopAndHandOver it goes on into the
  // right item without opening the file again (the exports); otherwise it
  // covers the head.
  static std::unique_ptr<CCutTransition> CreateFromReader(int kind, const std::string& rightPath, int rate,
                                                          int channels, int bits, int width, int height,
                                                          const std::string& maskPath, double tail, double head,
                                                          double overlap, int effect, OwnedItemReader left,
                                                          uint32_t background = 0, double rightSpan = -1);
  // Stops the thread; closes and frees both sides' readers (not a handed
  // over one) and the mask (Delete).
  ~CCutTransition();
  CCutTransition(const CCutTransition&) = delete;
  CCutTransition& operator=(const CCutTransition&) = delete;

  // Crops both sides to the rectangle (top-down frame pixels, inclusive);
  // the pictures are then the crop's size.
  void SetCrop(int left, int top, int right, int bottom);
  void ClearCrop();
  // Positions both sides at transition time t (the right one at t - the
  // second offset); 1.
  int Seek(double t);
  // Composes the frame at the current time into destination: output width x
  // height pixels, or the crop's size while cropped. 1.
  int RenderFrame(uint32_t* destination);
  // The size RenderFrame writes.
  int FrameWidth() const { return cropped_ ? firstWidth_ : outputWidth_; }
  int FrameHeight() const { return cropped_ ? firstHeight_ : outputHeight_; }
  // Starts the play thread from the current time: composed frames (null: none)
  // into frames, cross-faded sound in the output format (null: none) into
  // sound; realTime: paced by the program clock, else as fast as taken. The
  // frames and sound waiting in the sinks (the left item's) become the left
  // side's first. 1, or 0 when it already plays or the thread does not start.
  int Play(CQue* frames, CRingBuffer* sound, int realTime);
  // Stops the thread and both sides; the sinks are forgotten.
  void Stop();
  // Stops the thread keeping the right side open, paused at the end of the
  // head, its pictures not yet shown and its sound not yet mixed appended to
  // the sinks (the sinks' frames and the right side's re-timed by -T, not
  // below 0); returns its reader (null without one) and sets *readerKind to
  // 1 system reader, 3 movie engine, 5 media reader (0 none). *handedFrames:
  // how many frames the sink held when it returned. The transition must
  // stay alive until the caller has re-targeted the reader (it still names
  // the transition's private queue and ring); delete it then.
  OwnedItemReader StopAndHandOver(int* readerKind, int* handedFrames);
  bool Playing() const { return running_.load(); }

  // The peak levels of the sound at the current time: the mean of the sides
  // whose range holds it.
  void Levels(int* left, int* right);

  int Effect() const { return effect_; }
  double Length() const { return total_; }
  double SecondOffset() const { return secondOffset_; }
  // The transition time of the next frame (the play thread moves it).
  double CurrentTime() const { return currentTime_.load(); }
  double AudioClock() const { return audioClock_.load(); }
  // In as-fast-as-taken play: every frame and all the sound up to T are in
  // the sinks (the thread makes nothing past T there).
  bool Delivered() const { return delivered_.load(); }
  double Tail() const { return tail_; }
  double Head() const { return head_; }
  // 1 system movie reader, 3 movie engine, 5 media reader, 0 none.
  int FirstKind() const { return first_.reader.kind == 0 ? 0 : ReaderKind(first_.reader.kind); }
  int SecondKind() const { return second_.reader.kind == 0 ? 0 : ReaderKind(second_.reader.kind); }
  int FirstWidth() const { return firstWidth_; }
  int FirstHeight() const { return firstHeight_; }
  int SecondWidth() const { return second_.width; }
  int SecondHeight() const { return second_.height; }
  double FirstFrameDuration() const { return first_.frameDuration; }
  double SecondFrameDuration() const { return second_.frameDuration; }
  double FirstFileDuration() const { return first_.fileDuration; }
  bool FirstHasSound() const { return first_.hasSound; }
  // The cross-faded sound's format and the sound format record's (the left
  // side's channels and rate, 16 bits).
  void OutputSound(int* rate, int* channels, int* bits) const;
  void SoundFormat(int* rate, int* channels, int* bits) const;
  bool HasMask() const { return mask_ != nullptr; }

 private:
  struct Side {
    OwnedItemReader reader;
    double frameDuration = 0;
    int width = 0, height = 0;
    double fileDuration = 0;
    bool hasSound = false;
    int rate = 0, channels = 0, bits = 0;
    double positioned = -1e300;  // the time the reader was last moved to
  };
  CCutTransition() = default;
  // A transition of that effect and size with its times worked out; null
  // when T would not be positive.
  static std::unique_ptr<CCutTransition> Timeline(int effect, int width, int height, double tail, double head,
                                                  double overlap);
  static int ReaderKind(int itemKind);
  // Opens one side on its file over [start, end) once its length L is
  // known (start and end from L); false when the file refuses (Create
  // returns null).
  bool OpenSide(Side* side, const std::string& path, double span, bool left, uint32_t background);
  // Learns the size, frame duration and sound of an open side.
  static void Describe(Side* side);
  bool Finish(const std::string& maskPath, int rate, int channels, int bits);
  // Decodes a side at time t into work (the effect size): straight when its
  // picture is that size, else letterboxed onto opaque black.
  void DecodeSide(Side* side, double t, uint32_t* work, int w, int h);

  int effect_ = 0;
  std::unique_ptr<CGifCodec> mask_;
  double total_ = 0;
  int outputWidth_ = 0, outputHeight_ = 0;
  int firstWidth_ = 0, firstHeight_ = 0;  // while cropped: the crop size
  int savedFirstWidth_ = 0, savedFirstHeight_ = 0;
  int outputRate_ = 0, outputChannels_ = 0, outputBits_ = 0;
  double tail_ = 0, head_ = 0, secondOffset_ = 0;
  std::atomic<double> currentTime_{0}, audioClock_{0};
  bool cropped_ = false;
  double rightSpan_ = -1;
  Side first_, second_;

  // ---- the play thread (transition_play.cpp) ----
  struct Playback;
  static uint32_t PlayThreadStart(void* self);
  void PlayLoop();
  void StartSide(Side* side, double sideTime, CQue* queue, CRingBuffer* ring);
  void StopPlay(bool handOver);
  std::unique_ptr<Playback> play_;
  qx::Thread thread_;
  std::atomic<bool> running_{false}, stopRequest_{false}, handOverRequest_{false}, delivered_{false};
  CQue* frameSink_ = nullptr;
  CRingBuffer* soundSink_ = nullptr;
  bool realTime_ = false;
  int handedFrames_ = 0;
};

// A picture of w x h scaled to fit W x H keeping its aspect ratio, centred on
// opaque black, every alpha 0xFF (rows bottom-up).
void FitOntoBlack(const uint32_t* picture, int w, int h, uint32_t* out, int W, int H);

// The linear cross-fade of one block: wB = clock / T and wA = (T - clock) /
// T, each limited to 0..1 (past T the right side alone); 16-bit samples
// trunc(B wB + A wA) clamped to -32767..32767, 8-bit ones centred at 128,
// clamped to -127..127 and centred again. bytes of a, b and out.
void CrossFadeBlock(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t bytes, int bits, double clock,
                    double total);

// The transition of cut-list item index (kind 10) from its neighbours, as
// the view and the preview make it: tail = head = overlap = its period, the
// output size of item 0, its effect and mask. Null without a neighbour on
// either side or when Create refuses.
std::unique_ptr<CCutTransition> CreateItemTransition(const CutList& list, int index, uint32_t background);

// A transition behind the item reader's face, for the view's current item
// and the seek preview: Seek, GetFrame (RenderFrame), the crop and the
// levels. It is opened from the list (OpenBetween), not from the item alone;
// Close deletes the transition. Playback plays it in real time with its
// cross-faded sound in the left side's format (none when that has none).
class TransitionItemReader : public ItemReader {
 public:
  // Deletes the transition held and makes the one of list item index;
  // false when there is none.
  bool OpenBetween(const CutList& list, int index, uint32_t background);
  CCutTransition* Transition() const { return transition_.get(); }

  bool Open(const CutItem&, CQue*, CRingBuffer*, uint32_t) override { return false; }
  void Close() override { transition_.reset(); }
  void SetCrop(bool on, int left, int top, int right, int bottom) override;
  int Seek(double t) override { return transition_ ? transition_->Seek(t) : 0; }
  // Real-time play of the transition into the view's queue and ring.
  void StartPlayback(CQue* frames, CRingBuffer* sound, int, double) override;
  void StopPlayback() override {
    if (transition_) transition_->Stop();
  }
  double PlaybackTime() override { return transition_ ? transition_->CurrentTime() : 0; }
  bool GetFrame(uint32_t* dst) override { return transition_ && transition_->RenderFrame(dst) == 1; }
  void Levels(int* left, int* right) override;
  // The left side's channels and rate, 16 bits; false when it has no sound.
  bool SoundFormat(int* rate, int* channels, int* bits) override;
  bool SetExportPlanar(bool on) override { return !on; }
  void StartExport(CQue*, CRingBuffer*, int, int, int, int, double, qx::Event*) override {}
  bool Ended(bool) override { return true; }
  bool MayStall() const override { return false; }

 private:
  std::unique_ptr<CCutTransition> transition_;
};

}  // namespace qx::cutter
