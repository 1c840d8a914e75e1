// Speed change that keeps the pitch: the sound is cut into overlapping
// windows taken from the input at the speed's pace and laid down at the
// output's, each window moved (within 10 ms) to where its waveform continues
// the one before, so that the overlaps add in phase. A tone keeps its
// frequency and its level; the output runs a window behind the input and is
// made whole by Flush.
#pragma once

#include <cstdint>
#include <vector>

namespace qx::audio {

class TempoStretch {
 public:
  // speed: input seconds per output second (0.1 .. 100); 1 or 2 channels;
  // 8-bit (unsigned) or 16-bit samples. False for anything else.
  bool Init(double speed, int channels, int rate, int bits);
  bool Active() const { return channels_ > 0; }
  // Takes `bytes` of input and owes `outBytes` more of output (the caller's
  // length for it); appends the output that is ready, never more than owed.
  void Put(const uint8_t* in, int32_t bytes, int32_t outBytes, std::vector<uint8_t>* out);
  // Appends the rest of what is owed (the input after the last one taken as
  // silence) and starts again empty.
  void Flush(std::vector<uint8_t>* out);
  // The most frames by which the output given can fall short of the length
  // owed after a Put, while that length is at most the input over the speed
  // (the window that makes a frame reaches half a window and the search
  // past its place): an owner that must hand out exactly what it owes
  // begins with this much silence. 0 when inactive.
  int64_t LagFrames() const;

 private:
  void Run(std::vector<uint8_t>* out);
  void Emit(int64_t upTo, std::vector<uint8_t>* out);
  int64_t BestStart(int64_t nominal, int64_t target);
  // Room for `frames` more input frames (zeros, silent in the mono sum
  // too); the interleaved samples of the first of them.
  float* GrowInput(int64_t frames);
  void Reset();

  int channels_ = 0, bits_ = 16, rate_ = 0;
  double speed_ = 1.0;
  int32_t n_ = 0, hop_ = 0, search_ = 0;
  // The window, each value once per channel as the samples lie.
  std::vector<float> window_;
  // The input from frame inBase_ of a stream that starts with hop_ frames of
  // silence (so that the first window's centre is the first input frame),
  // from frame inHead_ of in_ (interleaved) and of mono_ (the channels'
  // sum, which the search compares); the sum of the windows from output
  // frame outBase_ of that stream, from frame accHead_ of acc_. What has
  // gone before a head is cut off once it is as long as what is left.
  std::vector<float> in_, mono_, acc_;
  int64_t inHead_ = 0, accHead_ = 0;
  int64_t inBase_ = 0, outBase_ = 0;
  int64_t windows_ = 0;    // windows laid down
  int64_t lastStart_ = 0;  // input frame of the last window
  int64_t owed_ = 0;       // output frames owed in all
  int64_t emitted_ = 0;    // output frames given
  // The search's work: the continuation's points, the candidates'
  // correlations with it and their energies, then their scores.
  std::vector<float> points_, corr_;
  std::vector<double> scores_;
};

}  // namespace qx::audio
