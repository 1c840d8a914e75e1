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
// One thread at a time: the view calls it under its frame lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cutter/export/item_reader.h"

class CGifCodec;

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
                                                uint32_t background = 0);
  // The same with the left item's open reader (kind 1 .. 5 as in the cut
  // list) as the left side: it is opened again over the file's last tail
  // seconds (from the start when tail is longer than the file) and belongs
  // to the transition. width, height <= 0: the left side's size.
  static std::unique_ptr<CCutTransition> CreateFromReader(int kind, const std::string& rightPath, int rate,
                                                          int channels, int bits, int width, int height,
                                                          const std::string& maskPath, double tail, double head,
                                                          double overlap, int effect, OwnedItemReader left,
                                                          uint32_t background = 0);
  // Closes and frees both sides' readers and the mask (Delete).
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
  // The peak levels of the sound at the current time: the mean of the sides
  // whose range holds it.
  void Levels(int* left, int* right);

  int Effect() const { return effect_; }
  double Length() const { return total_; }
  double SecondOffset() const { return secondOffset_; }
  double CurrentTime() const { return currentTime_; }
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
  double currentTime_ = 0, audioClock_ = 0;
  bool cropped_ = false;
  Side first_, second_;
};

// The transition of cut-list item index (kind 10) from its neighbours, as
// the view and the preview make it: tail = head = overlap = its period, the
// output size of item 0, its effect and mask. Null without a neighbour on
// either side or when Create refuses.
std::unique_ptr<CCutTransition> CreateItemTransition(const CutList& list, int index, uint32_t background);

// A transition behind the item reader's face, for the view's current item
// and the seek preview: Seek, GetFrame (RenderFrame), the crop and the
// levels. It is opened from the list (OpenBetween), not from the item alone;
// Close deletes the transition. Playing it is not offered yet: playback
// finds it at its end at once and moves on, and it gives no sound.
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
  void StartPlayback(CQue*, CRingBuffer*, int, double) override {}
  void StopPlayback() override {}
  double PlaybackTime() override { return transition_ ? transition_->Length() : 0; }
  bool GetFrame(uint32_t* dst) override { return transition_ && transition_->RenderFrame(dst) == 1; }
  void Levels(int* left, int* right) override;
  bool SoundFormat(int*, int*, int*) override { return false; }
  bool SetExportPlanar(bool on) override { return !on; }
  void StartExport(CQue*, CRingBuffer*, int, int, int, int, double, qx::Event*) override {}
  bool Ended(bool) override { return true; }
  bool MayStall() const override { return false; }

 private:
  std::unique_ptr<CCutTransition> transition_;
};

}  // namespace qx::cutter
