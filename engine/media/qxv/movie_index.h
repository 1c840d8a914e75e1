// The reading side of a QXV/AVI file's headers and indexes over any byte
// source (RiffSource): the header tree of a movie, its streams, the audio
// format as a reader delivers it, and the chunk index of every stream
// (OpenDML super and standard indexes across "AVIX" parts, or "idx1" with
// offsets relative to "movi" or absolute), with chunk locations and the
// mapping of times to chunks. The movie engine's reader and the player's
// library reader both read through these.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/media/qxv/riff_chunk.h"

// Results of opening a movie for reading.
enum MovieOpenResult : int32_t {
  kMovieOpenOk = 0,
  kMovieOpenFailed = -1,     // the file cannot be opened
  kMovieOpenNoIndex = -2,    // no RIFF AVI tree, or neither "odml" nor "idx1"
  kMovieOpenNoHeader = -3,   // no "avih"
  kMovieOpenBadFormat = -4,  // a stream header or format is damaged (size out of range)
  kMovieOpenNoMemory = -5,   // the decoding buffers cannot be allocated
  kMovieOpenBadIndex = -6,   // a standard index cannot be read or is damaged
};

// Streams beyond this are ignored (chunk ids carry two decimal digits).
inline constexpr int32_t kMaxMovieStreams = 100;

// The child of the i-th "strl" list with this fourcc (not a list), or null.
RiffChunk* StreamHeaderChunk(RiffChunk* tree, int32_t stream, uint32_t fcc);
// The first of the main header's streams whose "strh" type is `type`
// ("vids", "auds"); -1 when there is none or a header is missing.
int32_t FindMovieStream(RiffChunk* tree, uint32_t type);

// Reads a movie's header tree from the start of the source: once without
// "movi"; when that tree has an "odml" list and every stream a super index,
// it is the tree (*openDml true); otherwise the tree is read again with
// "movi" and must hold "idx1". kMovieOpenOk with the tree (the caller frees
// it), kMovieOpenNoIndex or kMovieOpenNoHeader (no "avih").
int32_t ReadMovieTree(const RiffSource& source, RiffChunk** tree, bool* openDml);

// The audio "strf" as a reader delivers the sound, in a 40-byte extensible
// format record (zero-filled past what the chunk holds): QX-ADPCM becomes
// 16-bit PCM of its channels. kMovieOpenBadFormat for a chunk shorter than
// 16 bytes or QX-ADPCM of other than 1 or 2 channels.
int32_t DecodedAudioFormat(const RiffChunk* strf, uint8_t out[40], bool* qxAdpcm);

// The chunk index of every stream of a movie, complete after Load: locating
// a chunk never reads the source.
class MovieIndex {
 public:
  MovieIndex();
  ~MovieIndex();
  MovieIndex(const MovieIndex&) = delete;
  MovieIndex& operator=(const MovieIndex&) = delete;

  // Loads the indexes of a tree read by ReadMovieTree. Each stream's
  // standard index chunks are read in one ranged read of the source; they
  // are bounded by the source's size together. kMovieOpenOk,
  // kMovieOpenBadIndex or kMovieOpenNoIndex (idx1 with relative offsets and
  // no "movi").
  int32_t Load(RiffChunk* tree, bool openDml, const RiffSource& source);
  void Clear();

  int32_t Streams() const { return static_cast<int32_t>(streams_.size()); }
  int32_t VideoStream() const { return videoStream_; }
  int32_t AudioStream() const { return audioStream_; }
  // Chunks of a stream; 0 for a stream that does not exist.
  int32_t Count(int32_t stream) const;
  // Data offset and size word (bit 31: video delta frame) of chunk n; 1, or
  // 0 when there is no such chunk.
  int32_t Locate(int32_t stream, int32_t n, int64_t* offset, uint32_t* size) const;
  // The chunk at t seconds: video by the stream's rate (moved back to the
  // key frame at or before it with backToKey), audio by its bytes per
  // second; its start time to *chunkStart. -1 past the end of the stream.
  int32_t TimeToIndex(double t, int32_t stream, int32_t backToKey, double* chunkStart) const;
  // Time of a video chunk by the stream's rate; -1 without one.
  double TimeOf(int32_t stream, int32_t n) const;

 private:
  // One stream's index. OpenDML: its standard index chunks in order, each
  // checked and loaded whole; idx1: the positions of its entries in "idx1".
  struct Stream {
    bool video = false;
    uint32_t scale = 0;                                  // "strh" dwScale
    uint32_t rate = 0;                                   // "strh" dwRate
    uint32_t sampleSize = 0;                             // "strh" dwSampleSize
    std::vector<std::unique_ptr<uint8_t[]>> stdIndexes;  // chunk data (AviStdIndex head + entries)
    std::vector<int64_t> firstEntry;                     // chunk number of each standard index's first entry
    std::vector<int32_t> idx1Entries;                    // idx1 only: entry numbers of this stream's chunks
    int32_t count = 0;
    std::vector<int64_t> byteEnds;  // audio: running end in bytes of every chunk (for times)
  };
  const Stream* At(int32_t stream) const;

  std::vector<Stream> streams_;
  int32_t videoStream_ = -1;
  int32_t audioStream_ = -1;
  const RiffChunk* idx1_ = nullptr;
  int64_t moviOffset_ = 0;
  bool idx1Absolute_ = false;
  bool openDml_ = false;
};
