// The chunk copy of a time range of QXV (and other RIFF AVI) movies into a
// new movie, without decoding and encoding the bulk of it: video chunks are
// copied from the first key frame on, a head that starts on a delta frame is
// decoded and encoded anew up to the next key frame (or the copy starts at
// the key frame before, the frames before the start counted as lead-in),
// PCM sound is cut to the sample frame, QX-ADPCM sound and its pictures
// start at the sound chunk that holds the start (or it is cut to the sample
// frame too, its two end blocks coded again), and silence or repeat
// frames even out the two streams. One or more parts (items) go into one
// output, the headers taken from the first. The cutter's lossless export and
// the player's cut job both run it on their job thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_file.h"

// What the copy needs of the sound stream of a movie.
struct QxvSoundLayout {
  bool present = false;
  bool pcm = false;
  bool adpcm = false;
  int channels = 0, rate = 0, bits = 0, blockAlign = 0;
  double bytesPerSecond = 0;  // from the stream header (0: chunk-timed)
  double chunkSeconds = 0;    // seconds of one chunk of a chunk-timed stream
  uint16_t tag = 0;
};
QxvSoundLayout ReadQxvSoundLayout(const CMovieFile& m);

// Codec type of a QXV video FourCC ("3333" as "QXV1"); -1 for other codings.
int32_t QxvCodecTypeOfFourCC(uint32_t fourcc);
// The video FourCC of an opened movie (its format's compression), or 0.
uint32_t MovieVideoFourCC(const CMovieFile& m);

// One part of the copy: a time range of an opened movie (times as its
// LocateTime counts them).
struct QxvCopyPart {
  double start = 0;          // where the part starts (the range's start in the first part, else 0)
  double end = -1;           // the last part: the range's end (a frame that starts there is left out); else -1
  bool first = true;         // the first part: the start may cut chunks and the lead-in counts
  bool reencodeHead = true;  // a start on a delta frame is encoded anew (else: from the key frame before)
  int32_t headQuality = 90;
  // Sound read from this much later in the part (>= 0), and seconds of
  // silence written before it (in 0.2 s chunks).
  double soundDelay = 0;
  double leadingSilence = 0;
  // QX-ADPCM sound is cut to the sample frame as PCM is: the block at the
  // start and the one at the end are coded again holding only what lies in
  // the range, and the pictures start at the start (else the part starts
  // with the sound chunk that holds the start and ends with whole chunks).
  bool adpcmToTheSample = false;
  // After the part: the sound is filled with silence, then the pictures with
  // repeat frames, up to the other stream's time.
  bool evenEnd = false;
  bool evenAfterAbort = false;  // even when the progress callback stopped the copy
  // Opens the movie again with its decoder (the head needs its pictures); a
  // movie opened with its decoder needs none.
  std::function<bool(CMovieFile&)> reopenWithDecoder;
};

enum QxvCopyStatus : int32_t {
  kQxvCopyOk = 0,
  kQxvCopyReadFailed = 1,   // the part could not be opened again for its head
  kQxvCopyWriteFailed = 2,  // a write failed: the output lacks data
};

class QxvRangeCopy {
 public:
  // Called before every chunk with the seconds of pictures copied so far;
  // false stops the copy (an abort).
  using ProgressFn = std::function<bool(double copiedSeconds)>;
  explicit QxvRangeCopy(ProgressFn progress) : progress_(std::move(progress)) {}

  // Creates the output with the headers and layout of the opened movie
  // `head`. 0, or OpenWrite's failure.
  int32_t Open(const CMovieFile& head, const char* path);
  // Whether another movie has the first one's coding, size and sound.
  bool SameLayout(const CMovieFile& m) const;
  // Copies one part of the opened movie m.
  QxvCopyStatus CopyPart(CMovieFile& m, const QxvCopyPart& part);
  // Writes the lead-in frames into "avih", the video "strh" and "dmlh" and
  // closes the output. 1, or 0 when some data could not be written.
  int32_t Finish();
  bool Aborted() const { return aborted_; }
  double CopiedSeconds() const { return copied_; }
  int32_t Lead() const { return lead_; }

 private:
  bool ReadChunk(CMovieFile& m, int stream, int32_t n, uint32_t* sizeWord);
  bool WriteSound(const uint8_t* bytes, uint32_t size, double seconds);
  bool WriteSilence(double seconds, bool oneChunk);
  bool Progress();

  ProgressFn progress_;
  CMovieFile out_;
  int outVideo_ = 0, outAudio_ = -1;
  double fps_ = 25;
  uint32_t fourcc_ = 0;
  int32_t width_ = 0, height_ = 0;
  QxvSoundLayout sound_;
  std::vector<uint8_t> buffer_;  // grows to the largest chunk
  double a_ = 0, o_ = 0;         // seconds of sound and pictures written of the part
  double copied_ = 0;
  int32_t lead_ = 0;  // frames before the start written first (the first part's)
  bool aborted_ = false;
};
