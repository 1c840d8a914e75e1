// CAudioCapture: records a sound input into a WAV or M4A file on its own
// thread. The input is chosen by name as every program's sound input is
// (OpenSoundSource: "ループバック音源", a render endpoint's name, else the
// capture device of that name); it delivers into a grabber that converts the
// sound to the file's format and fills the capture ring. The capture thread
// takes the ring in tenths of a second, applies the gain and writes them.
//
// A WAV file is written at the rate, channels and bits asked for. An M4A
// file is AAC at 48000 Hz (44100 when that is asked) with 1 or 2 channels
// (anything else 2) of 16-bit sound, and the grabber converts to that, so the
// sound keeps its speed and pitch.
//
// Open and Close are the owner's (one thread); the capture thread and the
// input's delivery thread run between them. A write that fails ends the
// writing (the file stays finished as far as it was written) and Close
// reports it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/media/audio/wave.h"
#include "engine/media/av/sample_grabber.h"
#include "engine/media/avout/mf_writer.h"
#include "engine/media/capture/capture_graph.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace qx::player {

// Scales PCM in place by gain, truncating toward zero: 8-bit samples as
// (s - 128) x gain clamped to -127..127 and stored + 128, 16-bit samples as
// s x gain clamped to -32767..32767. A gain of 1.0 leaves them untouched;
// other widths are left alone. bytes: whole samples are scaled.
void ApplyCaptureGain(uint8_t* data, int32_t bytes, int32_t bits, double gain);

class CAudioCapture {
 public:
  CAudioCapture();
  ~CAudioCapture();  // closes
  CAudioCapture(const CAudioCapture&) = delete;
  CAudioCapture& operator=(const CAudioCapture&) = delete;

  // Starts recording the input named device into path: M4A when m4a is
  // non-zero (bitRate 96000, 128000, 160000 or 192000, else 192000), else
  // WAV (rate, 1 or 2 channels, 8 or 16 bits). gain is a factor (1.0:
  // unchanged). 1 when the capture runs; 0 when no input has that name, the
  // input does not open or start, the format is not one the file takes, or
  // the file cannot be created: nothing runs then and no file is left.
  // A capture still running is closed first.
  int32_t Open(const std::string& device, const std::string& path, int32_t m4a, int32_t rate, int32_t channels,
               int32_t bits, int32_t bitRate, double gain);
  // Stops the input, writes what it delivered (whole sample frames), ends
  // the capture thread and finishes the file (a WAV's header gets its final
  // sizes, an M4A its index). 1 when the file is complete, 0 when a write
  // failed (the file then holds what was written before the failure) or
  // finishing it failed. 1 when nothing was open.
  int32_t Close();

  // 1 while the capture thread runs (any thread).
  int32_t Running() const { return running_.load(); }
  // The format written into the file (for M4A the writer's), valid after
  // a successful Open.
  int32_t FileRate() const { return fileRate_; }
  int32_t FileChannels() const { return fileChannels_; }
  int32_t FileBits() const { return fileBits_; }
  // Bytes of sound written into the file so far (any thread).
  int64_t WrittenBytes() const { return written_.load(); }
  // The input (tests look at what it delivered).
  const SoundCapture& Input() const { return input_; }

 private:
  static uint32_t CaptureThread(void* self);
  void CaptureLoop();
  // Writes one block (gain applied); false once a write failed.
  bool WriteBlock(uint8_t* block, int32_t bytes);
  // After a failed WAV write: the file keeps the whole frames that reached
  // it, and the header is rewritten for them when it is closed.
  void TrimWaveToWritten();
  void StopInput();

  SoundCapture input_;
  CSampleGrabberCB grabber_;
  CRingBuffer ring_;
  qx::Event ringPut_{qx::kAutoReset};  // set by every write into the ring and by Close

  int32_t m4a_ = 0;
  int32_t rate_ = 0, channels_ = 0, bits_ = 0;  // as asked
  int32_t fileRate_ = 0, fileChannels_ = 0, fileBits_ = 0;
  double gain_ = 1.0;
  std::unique_ptr<CWave> wave_;
  std::unique_ptr<CMfWriter> writer_;
  std::string path_;

  qx::Thread thread_;
  bool open_ = false;  // between a successful Open and Close
  std::atomic<int32_t> stop_{0};
  std::atomic<int32_t> running_{0};
  std::atomic<int64_t> written_{0};
  bool writeFailed_ = false;  // the capture thread's, read by Close after the join
};

// 1 when an active render endpoint has exactly this friendly name, else 0
// (also without an endpoint enumerator).
int32_t IsRenderDeviceName(const std::string& name);
// The friendly name of active render endpoint index into *name; returns its
// length in UTF-16 units. -1 without an endpoint enumerator or past the last
// endpoint (*name is then empty).
int32_t GetRenderDeviceName(int32_t index, std::string* name);

}  // namespace qx::player
