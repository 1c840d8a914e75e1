// The window-free side of the cutter's playback: the sound output that turns
// the audio ring into what the player plays (mono on both channels,
// pseudo-stereo, equaliser, automatic volume, level meters, master volume),
// the playback timer's decision, the placement of a frame in the video
// window, and the caption with its setting tags.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "cutter/core/cut_list.h"
#include "cutter/core/settings.h"
#include "engine/media/audio/auto_gain.h"

class CRingBuffer;
class CWave;
struct FftEqualizer;
struct PseudoStereo;

namespace qx::cutter {

// The band centres of the equaliser, in the order of CutterConfig1's gains.
inline constexpr double kEqualizerBandHz[kEqualizerBands] = {31, 82, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// Fills the equaliser's curve from the settings: with justCreated 0 the
// master gain goes back to the booster and the dB curve to zero first; then
// the ten bands are added, and bins 0 .. N/2 - 1 get 10^(dB x 0.05) / N,
// mirrored into N - i, bin N/2 0. Returns N / 2.
int BuildEqualizerCurve(CWave& wave, FftEqualizer* eq, int justCreated, const CutterConfig1& c);

// The sound of one playback: the fill callback's work on the player's
// feeder thread. Start and Stop run on the interface thread while the
// player is stopped; the flags and the meters may be read and set from any
// thread.
class PlaybackSound {
 public:
  PlaybackSound();
  ~PlaybackSound();
  PlaybackSound(const PlaybackSound&) = delete;
  PlaybackSound& operator=(const PlaybackSound&) = delete;

  // Prepares a playback of the ring's sound in the source format (1 or 2
  // channels, 8 or 16 bits): the pseudo-stereo delay line and the equaliser
  // for two channels. False for a format it cannot play.
  bool Start(CRingBuffer* ring, int rate, int channels, int bits, const CutterSettings* settings);
  void Stop();
  bool Started() const { return ring_ != nullptr; }

  // Fills one buffer of *length bytes of stereo output. Waits (1 ms sleeps)
  // until the ring holds the sound for it; once the stop flag is set it
  // hands back 4 bytes of silence at once.
  int Fill(uint8_t* buffer, int* length);

  std::atomic<int32_t> stop{0};
  std::atomic<double> masterVolume{1.0};
  std::atomic<int32_t> levelLeft{0}, levelRight{0};
  // The automatic gain, carried from buffer to buffer (start 1.0).
  AutoGainState autoGain;

  int Channels() const { return channels_; }
  int Bits() const { return bits_; }

 private:
  void UpdateBlockLevels(const uint8_t* buffer, int bytes);

  CRingBuffer* ring_ = nullptr;
  const CutterSettings* settings_ = nullptr;
  int rate_ = 0, channels_ = 0, bits_ = 0;
  std::unique_ptr<CWave> wave_;
  FftEqualizer* equalizer_ = nullptr;
  PseudoStereo* pseudo_ = nullptr;
  std::string mono_;  // the mono signal of the pseudo-stereo path
};

// The playback timer's decision, from the current item's playback time c.
struct TimerDecision {
  enum Action { kNone, kLoopBack, kEnd, kNextItem } action = kNone;
  double position = 0;  // the bar's new position
};
// loop: loop playback on; ringBytes: sound left in the ring; bufferBytes:
// one player buffer; noWait: switch without waiting for the sound to drain
// (audio track mode, a transition next, or no sound device).
TimerDecision DecidePlaybackTimer(const CutList& list, double c, bool loop, double endMark, int ringBytes,
                                  int bufferBytes, bool noWait);

// The rectangle a w x h frame is shown in, in a client area of cw x ch:
// the width follows the aspect ratio when adjustment is on, the frame is
// fitted and centred, never enlarged when asked.
struct FramePlacement {
  int x = 0, y = 0, width = 0, height = 0;
};
FramePlacement PlaceFrame(int w, int h, int cw, int ch, bool aspectOn, double ratioW, double ratioH, bool neverEnlarge);

// The control bar's caption: the current item's file title and the tags of
// the settings in force. Empty with an empty list.
std::string BuildCaption(const CutList& list, int current, const CutterSettings& s,
                         const std::string& audioTrackPath = std::string());

}  // namespace qx::cutter
