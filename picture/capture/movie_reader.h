// The movie-frame tool's reader: one of the three movie readers, chosen for
// the file, behind the few operations the tool needs (open, seek, the
// current frame, real-time playback into the tool's queue and ring, and an
// unpaced run that decodes every frame).
//
// Kinds: 0 the QXV movie engine (CMovieFile), 1 the graph reader
// (CDShowReader), 2 the pictures-and-sound reader (CMfReader). Frames are
// width x height 32-bit B, G, R, A pixels with rows bottom-up.
//
// Threads: every operation runs on one thread at a time (the tool's
// interface thread, or its run worker while a run owns the reader).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/queue/media_format.h"
#include "engine/queue/que.h"

namespace qx::picture {

inline constexpr int32_t kMovieKindEngine = 0;
inline constexpr int32_t kMovieKindGraph = 1;
inline constexpr int32_t kMovieKindMedia = 2;

// Whether the pictures-and-sound reader decodes the file's video (an MJPEG
// stream is left to the graph reader).
bool MediaReaderTakesVideo(CMfReader& probe, const char* path);
// Whether the file is a RIFF AVI of a QXV coding: a video stream header
// whose handler is "QXV0", "QXV4" or 0x33333333.
bool IsQxvHandlerAvi(const char* path);
// The reader kind the tool opens the file with.
int32_t ChooseMovieKind(CMfReader& probe, const char* path);

class MovieCaptureReader {
 public:
  MovieCaptureReader();
  ~MovieCaptureReader();
  MovieCaptureReader(const MovieCaptureReader&) = delete;
  MovieCaptureReader& operator=(const MovieCaptureReader&) = delete;

  // 1 when one of the readers can open the file, else 0.
  int32_t Probe(const std::string& path);
  // Opens the file with the kind its probe chooses, queueing into the
  // reader's frame queue and sound ring. 1, or 0 when no reader opens it.
  int32_t Open(const std::string& path);
  void Close();
  bool IsOpen() const { return open_; }

  int32_t Kind() const { return kind_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // 100-ns units.
  int64_t Duration() const { return duration_; }
  int32_t DurationMs() const { return static_cast<int32_t>(duration_ / 10000); }
  uint32_t Compression() const { return compression_; }
  bool HasAlphaCoding() const;  // the "QXV8" coding
  const WaveFormatEx& AudioFormat() const { return audio_; }
  bool HasAudio() const { return audio_.nChannels != 0; }

  CQue& Frames() { return frames_; }
  CRingBuffer& Ring() { return ring_; }

  void Seek(double seconds);
  double CurrentTime();
  // The frame the reader shows now into dst (width x height x 4, bottom-up).
  int32_t GetFrame(uint32_t* dst);
  bool PlaybackDone();
  // Drops the queued frames (freed) and clears the sound ring.
  void DropQueued();

  // Real-time playback into the queue and ring.
  void StartRealTime();
  void StopRealTime();
  // A run: from t0 seconds, every frame decoded as fast as it is taken.
  void StartRun(double t0);
  void StopRun();

  // Copies a queued frame into dst (the opening size, bottom-up), scaling a
  // frame of another size; false for a frame of no 32-bit layout.
  bool CopyFrame(const GrabbedFrame& frame, uint8_t* dst);

 private:
  int32_t OpenGraph();

  std::string path_;
  int32_t kind_ = kMovieKindGraph;
  bool open_ = false;
  int32_t width_ = 0, height_ = 0;
  int64_t duration_ = 0;
  double graphSeek_ = 0;  // where the graph reader was last sent
  uint32_t compression_ = 0;
  WaveFormatEx audio_{};
  CMfReader media_;
  CDShowReader graph_;
  CMovieFile engine_;
  CQue frames_;
  CRingBuffer ring_;
};

}  // namespace qx::picture
