// CAudioTrackMixer: extra sound files (audio tracks) laid over the cut list,
// each from its start time at its own volume. Each track is read through its
// own CAudioFileSource into a ring, converted to the output rate and
// channels (low-passed at half the output rate first when its rate is
// higher), added with its volume into 16-bit blocks and written into the
// output ring that the owner drains: the view's sound during playback, or an
// export segment (which works on a private copy, CopyFrom).
//
// Threads: the owner's thread edits tracks, position and format while the
// mixer is stopped, and calls Start, Stop and Seek; the mixing thread runs
// between Start and Stop, at most two blocks ahead of the consumer. The
// sources' reader threads fill the source rings; the mixing thread owns the
// converted rings.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cutter/export/audio_file_source.h"
#include "engine/media/audio/wave.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"

struct FirFilter;

namespace qx::cutter {

// Bytes of each track's rings (one second of 44.1 kHz stereo 16-bit sound).
inline constexpr int32_t kTrackRingBytes = 176400;
// Mixing stops for good this long before the end of the longest track.
inline constexpr double kMixTailSeconds = 0.2;
// A track whose source has less than a block left this close to its end
// gives no more sound.
inline constexpr double kTrackEndSlack = 0.5;
// How long a read from a track's ring waits for its sound (a source that
// delivers less gives silence for the rest of the block).
inline constexpr uint32_t kTrackReadMs = 1000;

// One track.
struct MixTrack {
  std::string path;
  std::string displayName;                     // the text after the path's last separator
  double start = 0;                            // seconds on the cut-list time line
  double duration = 0;                         // seconds of sound
  int32_t volume = 100;                        // percent
  std::unique_ptr<CRingBuffer> sourceRing;     // what the source decodes
  std::unique_ptr<CRingBuffer> convertedRing;  // sound in the output format
  WaveConvertInfo* converter = nullptr;        // while running, when the format differs
  FirFilter* lowPass = nullptr;                // while running, when the source rate is higher
  std::unique_ptr<CAudioFileSource> source;

  MixTrack();
  MixTrack(MixTrack&&) noexcept;
  MixTrack& operator=(MixTrack&&) noexcept;
  ~MixTrack();
};

// What a track is without its source: enough to make the track again.
struct MixTrackSpec {
  std::string path;
  double start = 0, duration = 0;
  int32_t volume = 100;
};

// The text after the last "/" or "\" of a path; the whole path without one.
std::string TrackDisplayName(const std::string& path);

// The largest start + duration over the tracks (0 without any).
double TracksLength(const std::vector<MixTrack>& tracks);

// The time a cut-list position plays at in a mix of loop length L: the
// position less whole loop lengths, and which loop it is in. With L <= 0
// nothing loops: the position stays and the loop is 0.
double LoopPosition(double t, double loopLength);
int32_t LoopIndex(double t, double loopLength);

// Adds a track block into the mix, sample by sample: out + trunc(s x volume
// / 100), held to -32767 .. 32767.
void MixTrackSamples(int16_t* out, const int16_t* track, int32_t samples, int32_t volume);

class CAudioTrackMixer;
// Starts the mix at position seconds in (rate, channels, bits) from the block
// a mix from 0 s lays there (so that every mix of the same tracks gives the
// same blocks); returns the bytes of that first block before the position,
// which the consumer skips.
int64_t StartMixerOnGrid(CAudioTrackMixer& mixer, double position, int32_t rate, int32_t channels, int32_t bits);

class CAudioTrackMixer {
 public:
  CAudioTrackMixer();
  // Stops and removes every track.
  ~CAudioTrackMixer();
  CAudioTrackMixer(const CAudioTrackMixer&) = delete;
  CAudioTrackMixer& operator=(const CAudioTrackMixer&) = delete;

  // Appends a track at 0 s, volume 100. A negative duration is measured
  // (0 when the file cannot be read; such a track gives silence).
  void AddTrack(const std::string& path, double duration);
  // Removes a track; the position is held to the new total length.
  void RemoveTrack(int32_t index);
  // Mixing from the position in (channels, rate, bits); rate < 0 keeps the
  // current output format. Nothing while running.
  void Start(int32_t rate, int32_t channels, int32_t bits);
  // Stops mixing and every source; the output ring is emptied.
  void Stop();
  // The position of the next Start; the sources stop, the output ring empties.
  void Seek(double seconds);
  // This mixer's tracks become copies of the other's (new sources on the
  // same files, the same starts and volumes); stopped first.
  void CopyFrom(const CAudioTrackMixer& other);
  // The same from the records of a track list (Specs).
  void SetTracks(const std::vector<MixTrackSpec>& tracks);
  std::vector<MixTrackSpec> Specs() const;

  int32_t TrackCount() const { return static_cast<int32_t>(tracks_.size()); }
  MixTrack& Track(int32_t i) { return tracks_[static_cast<size_t>(i)]; }
  const MixTrack& Track(int32_t i) const { return tracks_[static_cast<size_t>(i)]; }
  // After the owner edits starts or durations.
  void UpdateTotalLength() { total_ = TracksLength(tracks_); }
  double TotalLength() const { return total_; }
  double Position() const { return position_.load(); }
  bool Running() const { return running_ != 0; }

  void SetOutputRing(CRingBuffer* ring) { output_ = ring; }
  // The output format of the next Start(-1, -1, -1) (set while stopped).
  void SetOutputFormat(int32_t rate, int32_t channels, int32_t bits) {
    rate_ = rate;
    channels_ = channels;
    bits_ = bits;
  }
  CRingBuffer* OutputRing() const { return output_; }
  int32_t OutputRate() const { return rate_; }
  int32_t OutputChannels() const { return channels_; }
  int32_t OutputBits() const { return bits_; }
  // Bytes of one output block: output block align x 2^(k+1).
  int32_t OutputBlockBytes() const;

  // Start from a position on the block grid of 0 s finds each track where a
  // mix from 0 s has it (from the first block at or after its start), so
  // that mixes started on any block agree to the sample; off, a track's
  // source is sought to the position less its start.
  bool seekOnBlockGrid = false;

  // The cutter's audio offset, handed to QXV sources at Start.
  int32_t audioOffsetOn = 0;
  double audioOffset = 0;

 private:
  static uint32_t ThreadProc(void* self);
  void MixLoop();
  // One block of `bytes` bytes of 16-bit sound at the output rate and channels.
  void MixBlock(int16_t* out, int32_t bytes);
  // The next `bytes` bytes of a track in 16-bit output form into scratch;
  // false when it gives nothing to this block.
  bool ReadTrack(MixTrack& t, int32_t bytes, double position);
  // Near a track's end: true when its ring holds `bytes`, false once the
  // source has given all it has with less (or the read's time ran out).
  bool AwaitTail(MixTrack& t, int32_t bytes);
  void FreeTrackDsp(MixTrack& t);

  std::vector<MixTrack> tracks_;
  CRingBuffer* output_ = nullptr;
  std::atomic<int32_t> stopRequest_{0};
  std::atomic<int32_t> threadRunning_{0};
  CWave dsp_;
  int32_t rate_ = 44100, channels_ = 2, bits_ = 16;
  std::vector<uint8_t> mixScratch_, sourceScratch_, filterScratch_;
  std::vector<uint8_t> block_;                 // one block as mixed (16-bit)
  std::vector<uint8_t> outBlock_;              // the block in the output width
  WaveConvertInfo* widthConverter_ = nullptr;  // 16 bits to the output width
  double total_ = 0;
  std::atomic<double> position_{0};
  // Set by every take from the output ring while mixing: the thread waiting
  // for room goes on as soon as the consumer has taken a block.
  qx::Event taken_{qx::kAutoReset};
  int32_t running_ = 0;
  qx::Thread thread_;
};

}  // namespace qx::cutter
