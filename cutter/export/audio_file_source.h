// CAudioFileSource: the sound of any file the cutter can open (a QXV movie, a
// sound-only file, any other movie) delivered as PCM into a ring its owner
// chooses. It owns the three readers and uses the first that gives sound: the
// QXV engine, then the system reader, then the media reader. The audio track
// mixer reads each track through one; the movie-list loader opens one without
// a ring to measure a file.
//
// No lock and no thread of its own: after Start the active reader's thread
// writes into the ring while the owner reads it (the ring's mutex guards it).
// Start, Stop and Seek come from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/queue/media_format.h"

class CDShowReader;
class CMfReader;
class CMovieFile;
class CRingBuffer;

namespace qx::cutter {

// The reader that delivers a source's sound.
enum AudioSourceReader : int32_t {
  kAudioReaderNone = -1,
  kAudioReaderSystem = 0,  // CDShowReader
  kAudioReaderMedia = 1,   // CMfReader
  kAudioReaderEngine = 2,  // CMovieFile
};

// The file information kind of a track's file (common/ui/file_info.h): 3 for
// the engine's movies (a RIFF AVI of any QXV coding, or "3333"), 2 for
// another RIFF AVI with movie headers, 1 for a RIFF AVI without them; else
// 5 when the media reader decodes a picture of it (4 for a Windows Media
// file), 1 when the system reader connects a picture, 5 when the media
// reader decodes its sound, 1 when the system reader connects any stream;
// -1 for none. The reader that gave kinds 1, 2, 4 and 5 is left open on the
// file in *system or *media (either may be null) for its formats.
int32_t TrackFileKind(const std::string& path, CDShowReader* system, CMfReader* media);

class CAudioFileSource {
 public:
  CAudioFileSource();
  ~CAudioFileSource();
  CAudioFileSource(const CAudioFileSource&) = delete;
  CAudioFileSource& operator=(const CAudioFileSource&) = delete;

  // 1 when one of the readers gives the file's sound into sink (null: the
  // source only measures the file and is never started), else 0 with no
  // reader active and an all-zero format.
  int32_t Open(const std::string& path, CRingBuffer* sink);
  // Delivery into the ring from the current position, as fast as the ring
  // takes it. speed: blocks of sound the media reader keeps queued (not
  // positive: 1).
  void Start(double speed);
  // Stops delivery; the position stays where it stopped.
  void Stop();
  // Moves the read position (delivery stopped first by the owner).
  void Seek(double seconds);
  // Seconds of sound: the engine's whole file, the media reader's length,
  // the system reader's in whole milliseconds; 0 when nothing is open.
  double GetDuration();
  // Every sample of the file is in the ring (or has been read from it).
  bool Delivered();
  // Closes the active reader; the source may be opened again.
  void Close();

  int32_t ActiveReader() const { return active_; }
  // The PCM format written into the ring (all zero when nothing is open).
  const WaveFormatEx& Format() const { return format_; }
  // The system reader decodes without a clock: as fast as the ring takes.
  void ClearSyncSource();

  // The cutter's audio offset, which the engine applies at Start.
  int32_t audioOffsetOn = 0;
  double audioOffset = 0;

 private:
  // Destroyed in the order engine, media reader, system reader.
  std::unique_ptr<CDShowReader> dshow_;
  int32_t active_ = kAudioReaderNone;
  std::unique_ptr<CMfReader> mf_;
  std::unique_ptr<CMovieFile> movie_;
  CRingBuffer* sink_ = nullptr;
  WaveFormatEx format_{};
};

}  // namespace qx::cutter
