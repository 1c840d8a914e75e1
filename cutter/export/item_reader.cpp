/*
 * Puts three playback engines behind the one item reader interface, so that callers can preview or
 * export a cut-list item without knowing its engine. Each adapter holds a reference to an engine
 * object and remembers the item and background of its last Open, from which Reopen builds the next
 * one. Settings that shape opening, such as the decoder threads, must come before Open; delivery
 * then starts through StartPlayback or StartExport, and the end queries describe that delivery.
 * The owning wrapper at the end keeps an engine and its adapter together and controls the order in
 * which they are closed and freed.
 */
#include "cutter/export/item_reader.h"

#include <algorithm>

#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace qx::cutter {

namespace {

// Sound formats the player takes: other widths are delivered as 16 bits.
int PlayableBits(int bits) {
  // Only 8-bit sound keeps its width: 24 or 32 bits become 16, and 16 stays 16. Callers compare
  // the result with the source width to decide whether to ask for a conversion.
  return bits == 8 ? 8 : 16;
}

// The span before its end at which a movie's last frames are delivered.
constexpr double kLastFrames = 0.1;

// The file an item reader opened, opened again over [start, end] without a
// queue or a ring.
bool ReopenOver(ItemReader& reader, CutItem item, uint32_t background, double start, double end) {
  // The item comes by value because callers pass the adapter's own opened_, which Open overwrites;
  // the new range is written into the copy. An empty path means there is nothing to open again,
  // and the reader is then left as it was, not closed.
  if (item.path.empty()) return false;
  reader.Close();
  item.inPoint = start;
  item.sourceEnd = end;
  return reader.Open(item, nullptr, nullptr, background);
}

// Adapter for kinds 1 and 2. The engine reports one end for the whole stream, so the picture and
// sound queries both rest on StreamEnded.
class DirectShowItemReader : public ItemReader {
 public:
  DirectShowItemReader(CDShowReader& r, bool exportUse) : r_(r), export_(exportUse) {}
  bool Open(const CutItem& item, CQue* frames, CRingBuffer* sound, uint32_t background) override {
    opened_ = item;
    background_ = background;
    // The engine takes a start and a length, not an end. The length is kept because PlaybackTime
    // limits its result to it.
    length_ = item.sourceEnd - item.inPoint;
    // A range starts on the picture and the sample at its start.
    r_.SetExactStart(true);
    // An export never shows the still of the file's first picture.
    r_.firstPicture = export_ ? 0 : 1;
    // Sound alone (the loudness scan): the pictures are not decoded at all.
    if (!frames && sound) return r_.OpenAudio(item.inPoint, length_, item.path.c_str(), sound, 1) != 0;
    // This path is also taken with neither output, which is how Reopen opens the file; the queue
    // and ring are then supplied when delivery starts.
    return r_.Open(item.inPoint, length_, item.path.c_str(), frames, sound, item.kind == kKindDirectShowAvi, 0) != 0;
  }
  void Close() override { r_.ReleaseGraph(); }
  void SetCrop(bool on, int left, int top, int right, int bottom) override {
    // Without a video callback the crop is dropped, not stored for a later one.
    if (!r_.videoCallback) return;
    r_.videoCallback->cropLeft = left;
    r_.videoCallback->cropTop = top;
    r_.videoCallback->cropRight = right;
    r_.videoCallback->cropBottom = bottom;
    r_.videoCallback->cropOn = on ? 1 : 0;
  }
  int Seek(double t) override {
    // The picture at the position is for a still; an export's delivery
    // decodes from the key frame on anyway, and would do it twice.
    if (r_.hasVideo && !export_) return r_.SeekPicture(t);
    r_.Seek(t);
    return 1;
  }
  void StartPlayback(CQue* frames, CRingBuffer* sound, int, double) override {
    const int bits = r_.audioFormat.wBitsPerSample;
    // Conversion is requested only when the source width is not playable. For 48000 Hz sound of 24
    // bits the call passes 48000 and 16; for 16-bit sound it passes -1 for both.
    const bool convert = r_.hasAudio && PlayableBits(bits) != bits;
    r_.Start(frames, sound, convert ? static_cast<int32_t>(r_.audioFormat.nSamplesPerSec) : -1, -1, convert ? 16 : -1,
             0);
  }
  void StopPlayback() override { r_.Stop(); }
  double PlaybackTime() override {
    // The reader counts itself at its end half a second early once the sound
    // is through; the picture still runs until its last frame.
    double t = r_.GetPosition();
    // For a 10 s item with pictures, an end reported at 9.5 s is not believed yet, since 9.5 is
    // below 9.9; from 9.9 s on the end time is taken. Without pictures the reported end counts at
    // once. The last line keeps the result from passing the item's length.
    if (r_.IsAtEnd() && (!r_.hasVideo || t >= length_ - kLastFrames)) t = r_.GetEndTime();
    return std::min(t, length_);
  }
  bool GetFrame(uint32_t* dst) override { return r_.GetCurrentFrame(dst) == 1; }
  void Levels(int* left, int* right) override { r_.GetAudioLevels(left, right); }
  bool SoundFormat(int* rate, int* channels, int* bits) override {
    // A track with zero channels counts as no sound, and the outputs are then left untouched.
    // Otherwise a track of 6 channels and 24 bits is reported as 2 channels and 16 bits.
    if (!r_.hasAudio || r_.audioFormat.nChannels == 0) return false;
    *rate = static_cast<int>(r_.audioFormat.nSamplesPerSec);
    *channels = std::min<int>(r_.audioFormat.nChannels, 2);
    *bits = PlayableBits(r_.audioFormat.wBitsPerSample);
    return true;
  }
  void StartExport(CQue* frames, CRingBuffer* sound, int rate, int channels, int bits, int, double,
                   qx::Event* wake) override {
    // The wake event is attached to both outputs and to the reader's end before Start, so that a
    // consumer waiting on it does not miss an early delivery or a very short stream's end.
    if (frames) frames->Watch(wake, nullptr);
    if (sound) sound->Watch(wake, nullptr);
    r_.SetEndEvent(wake);
    // The picture format is chosen here, from the flag SetExportPlanar left, and has to be in
    // place before Start begins delivering.
    if (r_.videoCallback) r_.videoCallback->outputFormat = planar_ ? kFrameI420Codec : kFrameRgb32BottomUp;
    r_.ClearSyncSource();
    // A stream the file lacks gets a null output even if the caller supplied one. The sound format
    // is passed on only with a ring; otherwise its three values are -1.
    r_.Start(r_.hasVideo ? frames : nullptr, r_.hasAudio ? sound : nullptr, sound ? rate : -1, sound ? channels : -1,
             sound ? bits : -1, 1);
  }
  bool SetExportPlanar(bool on) override {
    // The reader's planes are made from its 32-bit picture with the same
    // conversion the encoder would use.
    planar_ = on;
    return true;
  }
  void SetDecoderThreads(int threads) override { r_.decoderThreads = threads; }
  // The consumer's view of the sound is ignored, because this reader reports its own end.
  bool Ended(bool) override { return r_.StreamEnded(); }
  bool MayStall() const override { return false; }
  bool AlwaysEnds() const override { return true; }
  uint64_t Activity() const override { return r_.Activity(); }
  void PauseDelivery() override { r_.SetPause(1); }
  bool PicturesDone() override { return !r_.hasVideo || r_.StreamEnded(); }
  bool SoundDone() override { return !r_.hasAudio || r_.StreamEnded(); }
  double FileDuration() override { return r_.duration > 0 ? r_.duration : 0; }
  bool Reopen(double start, double end) override { return ReopenOver(*this, opened_, background_, start, end); }

 private:
  CDShowReader& r_;
  bool export_ = false;
  // The item as last opened: after Reopen its in-point and source end are those of the new range.
  CutItem opened_;
  uint32_t background_ = 0;
  double length_ = 0;
  bool planar_ = false;
};

// Adapter for kind 3. Of the three adapters this is the one that passes the sound offset on to its
// engine; the other two leave those arguments unused.
class MovieItemReader : public ItemReader {
 public:
  explicit MovieItemReader(CMovieFile& m) : m_(m) {}
  bool Open(const CutItem& item, CQue*, CRingBuffer*, uint32_t background) override {
    opened_ = item;
    background_ = background;
    // The queue and the ring are not needed yet, as the engine receives them when delivery starts.
    // It takes a length in place of an end and returns 0 for success, the reverse of the other
    // engines' calls.
    return m_.OpenRead(item.inPoint, item.sourceEnd - item.inPoint, item.path.c_str(), 0, background) == 0;
  }
  void Close() override { m_.Close(); }
  void SetCrop(bool on, int left, int top, int right, int bottom) override {
    m_.SetTrimming(on ? 1 : 0, left, top, right, bottom);
  }
  int Seek(double t) override { return m_.Seek(t); }
  void StartPlayback(CQue* frames, CRingBuffer* sound, int offsetOn, double offset) override {
    const WaveFormatEx* f = m_.AudioFormat();
    const bool convert = f && PlayableBits(f->wBitsPerSample) != f->wBitsPerSample;
    m_.Playback().StartPlayback(frames, sound, 1, 0, -1, -1, convert ? 16 : -1, offsetOn, offset);
  }
  void StopPlayback() override { m_.Playback().StopPlayback(); }
  // Once playback is done the full duration is returned in place of the clock, so the caller sees
  // the item's end exactly.
  double PlaybackTime() override { return m_.Playback().IsPlaybackDone() ? m_.GetDuration() : m_.GetCurrentTime(); }
  bool GetFrame(uint32_t* dst) override { return m_.GetFrame(dst) == 1; }
  void Levels(int* left, int* right) override { m_.GetAudioLevel(left, right); }
  bool SoundFormat(int* rate, int* channels, int* bits) override {
    const WaveFormatEx* f = m_.AudioFormat();
    if (!f || f->nChannels == 0) return false;
    *rate = static_cast<int>(f->nSamplesPerSec);
    *channels = std::min<int>(f->nChannels, 2);
    *bits = PlayableBits(f->wBitsPerSample);
    return true;
  }
  void StartExport(CQue* frames, CRingBuffer* sound, int rate, int channels, int bits, int offsetOn, double offset,
                   qx::Event* wake) override {
    if (frames) frames->Watch(wake, nullptr);
    if (sound) sound->Watch(wake, nullptr);
    const WaveFormatEx* f = m_.AudioFormat();
    // A movie without sound gets no ring, even when the caller passes one for the export's other
    // items.
    CRingBuffer* ring = f && f->nChannels > 0 ? sound : nullptr;
    m_.Playback().StartPlayback(frames, ring, 0, 0, rate, channels, bits, offsetOn, offset);
  }
  bool Ended(bool audioComplete) override {
    // The end of the pictures alone is not enough: sound may still be running. It ends the item
    // only when the consumer has all the sound it wants or the engine has stopped playing.
    return m_.Playback().IsPlaybackDone() != 0 ||
           (m_.Playback().VideoEnded() && (audioComplete || !m_.Playback().IsPlaying()));
  }
  bool MayStall() const override { return false; }
  // Planar pictures are refused, so the caller must be ready for 32-bit ones; asking for planar
  // off succeeds.
  bool SetExportPlanar(bool on) override { return !on; }
  // The engine's thread idles at its next pass; it holds nothing back.
  void PauseDelivery() override { m_.Playback().SetPause(true); }
  bool PicturesDone() override { return m_.Playback().VideoEnded() || !m_.Playback().IsPlaying(); }
  bool SoundDone() override {
    // A stopped engine counts as done as well, so that a consumer does not wait for sound that
    // will not come.
    return m_.Playback().AudioEnded() || m_.Playback().IsPlaybackDone() != 0 || !m_.Playback().IsPlaying();
  }
  double FileDuration() override { return m_.GetFileDuration(); }
  bool Reopen(double start, double end) override { return ReopenOver(*this, opened_, background_, start, end); }

 private:
  CMovieFile& m_;
  CutItem opened_;
  uint32_t background_ = 0;
};

// Adapter for kinds 4 and 5. Picture and sound ends are separate flags in endFlags, and videoOut_
// and soundOut_ tell which of them to expect.
class MediaItemReader : public ItemReader {
 public:
  MediaItemReader(CMfReader& r, bool exportUse) : r_(r), export_(exportUse) {}
  bool Open(const CutItem& item, CQue* frames, CRingBuffer* sound, uint32_t background) override {
    opened_ = item;
    background_ = background;
    // Planar pictures: the decoder's BT.601 planes, top-down (no flip).
    return r_.Open(item.inPoint, item.sourceEnd, item.path.c_str(), frames, sound, export_ ? 0 : 1, planar_ ? 0 : 1,
                   planar_ ? 1 : 0) != 0;
  }
  void Close() override { r_.Close(); }
  void SetCrop(bool on, int left, int top, int right, int bottom) override {
    r_.cropLeft = left;
    r_.cropTop = top;
    r_.cropRight = right;
    r_.cropBottom = bottom;
    r_.cropOn = on ? 1 : 0;
  }
  int Seek(double t) override { return r_.Seek(t); }
  void StartPlayback(CQue* frames, CRingBuffer* sound, int, double) override {
    r_.Playback().StartPlayback(frames, sound, -1, -1, -1, 1.0);
  }
  void StopPlayback() override { r_.Playback().StopPlayback(); }
  double PlaybackTime() override {
    const int ended = r_.endFlags.load();
    const bool videoRuns = r_.hasVideo && !(ended & kMfVideoEnded);
    const bool audioRuns = r_.hasAudio && !(ended & kMfAudioEnded);
    // With both streams finished the result is the range's length; a negative end stands for the
    // end of the file. For a range of 5 to 12 s that gives 7.
    if (!videoRuns && !audioRuns) return (r_.end >= 0 ? r_.end : r_.fileDuration) - r_.start;
    // The clocks count in file time, so the start is taken off: 8.5 in a range from 5 is 3.5. The
    // picture clock leads while pictures run, then the sound clock takes over.
    return (videoRuns ? r_.videoClock.load() : r_.audioClock.load()) - r_.start;
  }
  bool GetFrame(uint32_t* dst) override { return r_.GetFrame(dst) == 1; }
  void Levels(int* left, int* right) override { r_.GetAudioLevel(left, right); }
  bool SoundFormat(int* rate, int* channels, int* bits) override {
    if (!r_.hasAudio || r_.outputAudioFormat.nChannels == 0) return false;
    *rate = static_cast<int>(r_.outputAudioFormat.nSamplesPerSec);
    *channels = std::min<int>(r_.outputAudioFormat.nChannels, 2);
    *bits = PlayableBits(r_.outputAudioFormat.wBitsPerSample);
    return true;
  }
  void StartExport(CQue* frames, CRingBuffer* sound, int rate, int channels, int bits, int, double,
                   qx::Event* wake) override {
    // The second event lets the consumer's takes wake a reader waiting for room; SetConsumerWakes
    // below turns the reader to that way of waiting.
    if (frames) frames->Watch(wake, r_.Playback().ConsumerEvent());
    if (sound) sound->Watch(wake, r_.Playback().ConsumerEvent());
    r_.Playback().SetEndEvent(wake);
    r_.Playback().SetConsumerWakes(true);
    // Recorded before the start, because Ended, PicturesDone and SoundDone must not wait for a
    // stream that has no output.
    videoOut_ = r_.hasVideo && frames;
    soundOut_ = r_.hasAudio && sound;
    r_.Playback().StartPlayback(frames, sound, sound ? rate : -1, sound ? channels : -1, sound ? bits : -1, 1.0);
  }
  // Every stream it delivers has ended (a stream without an output never
  // reports its end).
  bool Ended(bool) override {
    const int ended = r_.endFlags.load();
    return (!videoOut_ || (ended & kMfVideoEnded)) && (!soundOut_ || (ended & kMfAudioEnded));
  }
  bool MayStall() const override { return false; }
  bool AlwaysEnds() const override { return true; }
  uint64_t Activity() const override { return r_.Activity(); }
  bool SetExportPlanar(bool on) override {
    // Planar output exists only for export use. A preview adapter asked for it stays at 32-bit and
    // returns false; switching it off succeeds in either use.
    planar_ = on && export_;
    return planar_ == on;
  }
  void SetDecoderThreads(int threads) override { r_.decoderThreads = threads; }
  void PauseDelivery() override {
    if (!r_.Playback().running.load()) return;
    // The acknowledge flag is raised before the pause, so that a reader which sees the pause at
    // once cannot have its answer overwritten. The event then wakes a reader waiting for room. The
    // wait ends when the flag is cleared, when the reader stops running, or after about one
    // second.
    r_.Playback().pauseAcknowledge = 1;
    r_.Playback().paused = 1;
    r_.Playback().ConsumerEvent()->Set();
    for (int i = 0; i < 100 && r_.Playback().pauseAcknowledge.load() != 0 && r_.Playback().running.load(); ++i)
      qx::SleepMs(10);
  }
  bool PicturesDone() override { return !videoOut_ || (r_.endFlags.load() & kMfVideoEnded) != 0; }
  bool SoundDone() override { return !soundOut_ || (r_.endFlags.load() & kMfAudioEnded) != 0; }
  double FileDuration() override { return r_.fileDuration; }
  bool Reopen(double start, double end) override { return ReopenOver(*this, opened_, background_, start, end); }

 private:
  CMfReader& r_;
  CutItem opened_;
  uint32_t background_ = 0;
  bool export_ = false;
  bool planar_ = false;
  bool videoOut_ = true, soundOut_ = true;  // the streams StartExport delivers
};

}  // namespace

// The adapter keeps only a reference, so the engine object must outlive it; the same holds for the
// two makers below.
std::unique_ptr<ItemReader> MakeDirectShowItemReader(CDShowReader& reader, bool exportUse) {
  return std::make_unique<DirectShowItemReader>(reader, exportUse);
}
std::unique_ptr<ItemReader> MakeMovieItemReader(CMovieFile& movie) {
  return std::make_unique<MovieItemReader>(movie);
}
std::unique_ptr<ItemReader> MakeMediaItemReader(CMfReader& reader, bool exportUse) {
  return std::make_unique<MediaItemReader>(reader, exportUse);
}

// The special members are defined here, where the engine classes are complete; the header only
// declares those classes, and the unique pointers need full types to delete them.
OwnedItemReader::OwnedItemReader() = default;
OwnedItemReader::OwnedItemReader(OwnedItemReader&&) noexcept = default;
OwnedItemReader& OwnedItemReader::operator=(OwnedItemReader&& other) noexcept {
  if (this != &other) {
    // The old reader is closed and freed first. Plain member-wise assignment would replace the
    // engine object while the old adapter still referred to it.
    Reset();
    kind = other.kind;
    dshow = std::move(other.dshow);
    movie = std::move(other.movie);
    mf = std::move(other.mf);
    reader = std::move(other.reader);
  }
  return *this;
}
OwnedItemReader::~OwnedItemReader() {
  Reset();
}

void OwnedItemReader::Reset() {
  // Close needs both objects alive, and the adapter must go before the engine it refers to.
  // Calling this on an empty holder does nothing.
  if (reader) reader->Close();
  reader.reset();
  dshow.reset();
  movie.reset();
  mf.reset();
  kind = 0;
}

// Adapters refer to engine objects on the heap, so moving the returned holder leaves those
// references valid. The kind is set only after a reader was made, so an unknown kind gives an
// empty holder of kind 0.
OwnedItemReader MakeOwnedItemReader(int32_t kind, bool exportUse) {
  OwnedItemReader r;
  switch (kind) {
    case kKindDirectShow:
    case kKindDirectShowAvi:
      r.dshow = std::make_unique<CDShowReader>();
      r.reader = MakeDirectShowItemReader(*r.dshow);
      break;
    case kKindQxv:
      r.movie = std::make_unique<CMovieFile>();
      r.reader = MakeMovieItemReader(*r.movie);
      break;
    case kKindWindowsMedia:
    case kKindMediaFoundation:
      r.mf = std::make_unique<CMfReader>();
      r.reader = MakeMediaItemReader(*r.mf, exportUse);
      break;
    default: return r;
  }
  r.kind = kind;
  return r;
}

}  // namespace qx::cutter
