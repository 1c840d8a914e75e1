// The movie-frame tool's runs without a window: the frame selection shared
// by the confirm run and the capture run, and the capture run's preview and
// saver threads over a double buffer.
//
// A run owns the reader from its start to its end: it starts the reader
// unpaced from its current time, takes frame i (1, 2, ...) when the decoded
// frame's time reaches t0 + (i - 1) / rate (one frame may serve several
// numbers, frames in between are skipped), fills the numbers left when no
// frame comes for 1000 ms with the reader's current frame, stops the
// reader and seeks back to t0.
//
// Threads: the run's functions are called on the caller's worker; the
// host's calls come from that worker and, for the capture run, from its
// preview thread (DrawNumberedFrame) and its saver thread (NewTempFilePath,
// AddTempFile).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "picture/capture/frame_saver.h"
#include "picture/capture/movie_reader.h"

namespace qx::picture {

inline constexpr uint32_t kConfirmNumberBackground = 0x000000;  // COLORREF black
inline constexpr uint32_t kCaptureNumberBackground = 0x0000FF;  // COLORREF RGB(255, 0, 0)

class MovieRunHost {
 public:
  virtual ~MovieRunHost() = default;
  // A frame from the decoder was taken at ms (the position to show).
  virtual void ShowPosition(int64_t ms) = 0;
  // The run is over and the reader stands at startMs again: the host
  // shows the reader's position and picture.
  virtual void RunEnded(int32_t startMs) = 0;
  // Frame number n of the run (bottom-up pixels of the movie's size) with
  // its number on a background (a COLORREF).
  virtual void DrawNumberedFrame(const uint8_t* pixels, int32_t number, uint32_t background) = 0;
  // Capture runs: a new temporary file name without extension, and a
  // written file that joins the document.
  virtual std::string NewTempFilePath() { return {}; }
  virtual void AddTempFile(const std::string& path) { (void)path; }
  // The confirm run's hold on its last frame when it ended by its count.
  virtual void HoldLastFrame() {}
};

struct MovieRunResult {
  int32_t taken = 0;         // frame numbers taken
  int32_t saved = 0;         // files handed to the document
  bool writeFailed = false;  // a file could not be written (the run stopped there)
};

// busy (may be null) is 1 while the run owns the reader's picture.
MovieRunResult RunMovieConfirm(MovieCaptureReader& reader, double rate, int32_t count, std::atomic<int32_t>& stop,
                               MovieRunHost& host, std::atomic<int32_t>* busy = nullptr);
MovieRunResult RunMovieCapture(MovieCaptureReader& reader, double rate, int32_t count,
                               const MovieSaveSettings& settings, std::atomic<int32_t>& stop, MovieRunHost& host,
                               std::atomic<int32_t>* busy = nullptr);

}  // namespace qx::picture
