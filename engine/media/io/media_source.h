// MediaSource: any movie, sound or animated GIF file as one input, over the
// reader that takes it: the QXV movie engine (CMovieFile) for movies with
// QXV video, the GIF module (CGifCodec) for GIF files, and for the rest the
// general reader (CMfReader, with CDShowReader as the other path). The file
// is probed once; the reader that opened it is kept.
//
// Use: Open, read the facts, Seek, Start the output in the picture and
// sound formats wanted, then take pictures (FetchFrame) and sound blocks
// (FetchAudio) as they come. Decoding runs on the readers' own threads; a
// caller that finds nothing to take waits on the source's event (Wait, or an
// event of its own given to SetWakeEvent, which may serve several sources):
// it is set whenever a picture or sound arrives and when a reader ends.
//
// A stream has ended when its reader says so and everything it delivered has
// been taken. A reader that stops making progress without ending (it neither
// demuxes nor decodes anything while the caller finds nothing to take, for
// kStallSeconds) counts as ended too: State reports it as stalled.
//
// One thread uses a source at a time (the readers' threads are its own).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/queue/grabbed_frame.h"
#include "platform/sync.h"

class CMovieFile;

enum class MediaSourceKind : int32_t { kEngine = 0, kGeneral = 1, kGif = 2 };

// How a source is opened: by any reader, by the movie engine only (stream
// copy), for its sound alone (a file of the general reader then gets a
// reader without a picture decoder when it has sound), or as by any reader
// but with a picture for a file of the general reader whose picture does
// not decode (sound alone): the built-in 640 x 360 still at 29.97 frames
// per second, as long as the sound. kSeekFirst opens as kAny for a caller
// that Seeks before it Starts: the general reader then decodes no picture at
// the file's start, only the one the Seek goes to.
enum class MediaOpen : int32_t { kAny = 0, kEngineOnly = 1, kSound = 2, kStill = 3, kSeekFirst = 4 };

struct MediaVideoFacts {
  int32_t codec = -1;  // QXV codec type 0..8, 254 GIF, 255 general reader
  int32_t width = 0, height = 0;
  double fps = 0;
  // A variable-rate source: the rate of its fastest stretch, at which every
  // picture gets a frame of its own; 0 for a constant rate.
  double fastestFps = 0;
};

struct MediaAudioFacts {
  // What a sound output gets by default: the engine's as the file stores
  // it (QX-ADPCM: 4 bits); the general reader's as it delivers it (at most
  // two channels of at most 16 bits).
  int32_t rate = 0, channels = 0, bits = 0;
  // What the file holds (a 5.1 sound: 6 channels; 24-bit PCM: 24 bits).
  int32_t fileChannels = 0, fileBits = 0;
};

struct MediaState {
  double videoPosition = 0;  // source time just after the last picture taken
  double audioPosition = 0;  // source time just after the last sound taken
  bool videoEnded = false;   // ended, or stalled
  bool audioEnded = false;
  bool stalled = false;  // the reader stopped making progress without ending
  // How far the first picture taken lies past the start point (a seek
  // between two pictures starts on the later one), or past the pictures'
  // own start where they begin after it; -1 before it.
  double firstPictureOffset = -1;
};

class MediaSource {
 public:
  // Time without any demuxing or decoding, while the caller found nothing to
  // take, after which a reader counts as stalled.
  static constexpr double kStallSeconds = 2.0;

  // Null when no reader takes the file.
  static std::unique_ptr<MediaSource> Open(const char* path, MediaOpen how = MediaOpen::kAny);
  ~MediaSource();
  MediaSource(const MediaSource&) = delete;
  MediaSource& operator=(const MediaSource&) = delete;

  MediaSourceKind Kind() const { return kind_; }
  // The engine of an engine source (null for the others).
  CMovieFile* Movie();
  // Seconds.
  double Duration() const;
  // The file is cut short or its index names bytes it does not hold: the
  // pictures stop at the last whole frame (QXV movies).
  bool Damaged() const;
  // False when the source has no video (for the engine: no QXV video format).
  bool Video(MediaVideoFacts* facts) const;
  // False when the source has no sound.
  bool Audio(MediaAudioFacts* facts) const;

  // Positions the source at t seconds; false when it cannot go there. Call
  // before Start.
  bool Seek(double t);

  // Starts delivery: pictures in `format` and no sound, or with
  // FrameFormat::kNone sound alone, converted to rate, channels and bits
  // (negative: the source's; 4 is taken as 16). Pictures: kRgb32TopDown,
  // kI420Codec, kYv12Standard or kNv12 (the general reader delivers
  // kYv12Standard for it; every frame record says what it holds).
  bool Start(FrameFormat format, int32_t rate, int32_t channels, int32_t bits);
  // The format of the pictures delivered (after Start).
  FrameFormat PictureFormat() const { return delivered_; }

  // The next picture, or false when none is ready. FetchFrame hands the
  // record itself, valid until the next call; FetchFrameCopy copies its
  // pixels (FrameFormatBytes of PictureFormat).
  bool FetchFrame(GrabbedFrame** frame);
  bool FetchFrameCopy(void* buffer);
  // Before Start: the picture the last Seek of a general source decoded,
  // as the first frame of Start(kRgb32TopDown) would hand it (width x height
  // x 4 bytes), without starting delivery. False for the other kinds, and
  // when the Seek found no picture; Start and FetchFrame then as usual.
  bool SoughtPicture(void* buffer);
  // A GIF input's own pictures: the one the last frame taken showed (-1
  // before the first frame, and for other kinds) and its delay in 1/100 s
  // (at least 2, as browsers play it; 10 for a picture stored without one).
  int32_t GifPictureShown() const;
  int32_t GifPictureDelay(int32_t picture) const;
  // One sound block of `length` bytes: returns the bytes of sound in it (the
  // rest zero-filled at the end of the sound), 0 when no block is ready.
  int32_t FetchAudio(void* buffer, int32_t length);
  // Positions reached, ends and stall.
  void State(MediaState* state);

  // Events. SetWakeEvent (before Start) makes the source set the caller's
  // event instead of its own; Wait waits on the source's own event.
  void SetWakeEvent(qx::Event* event);
  // True when something arrived or a reader ended within timeoutMs.
  bool Wait(uint32_t timeoutMs);

  struct Engine;
  struct General;
  struct Gif;

 private:
  MediaSource();
  uint64_t ActivityToken();
  void Took(bool taken);
  void Wire();

  MediaSourceKind kind_ = MediaSourceKind::kEngine;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<General> general_;
  std::unique_ptr<Gif> gif_;
  FrameFormat delivered_ = FrameFormat::kRgb32TopDown;
  qx::Event own_{qx::kAutoReset};
  qx::Event* wake_ = &own_;
  // The stall guard: since when the caller has found nothing, and the
  // reader's activity then.
  bool idle_ = false;
  double idleSince_ = 0;
  uint64_t idleToken_ = 0;
  uint64_t taken_ = 0;
};
