// AudioMixerCore: the audio mixer settings program's window-free half. It
// lists the machine's sound endpoints as inputs (the playback devices,
// captured in loopback, then the recording devices; at most 64), merges
// setup.bin into them, publishes the records in "Dreampaintbox_AudioMixer",
// captures every mixed input, runs its stages (pitch, echo, low-pass) on the
// capture thread, mixes the inputs on its own thread and can play the mix on
// an output (the monitor).
//
// Locking: the dialog lock guards the records, the gain states, the change
// flag and the meter values. The mixing thread takes it only to copy what a
// pass needs and to store what the pass gives back; it reads the rings, waits
// for the monitor's room and asks for a redraw outside it. Each input's
// stages have a lock of their own, held while a block runs through them and
// while one is replaced or freed. The inputs, their rings and captures live
// until StopAll has joined the mixing thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/mixer_settings/audio_mixer_settings.h"
#include "engine/media/endpoint/dummy_sound.h"
#include "engine/media/endpoint/wasapi_capture.h"
#include "engine/media/sound/sound_ex.h"
#include "engine/queue/que.h"
#include "mixers/audio/core/mix_pass.h"
#include "mixers/audio/core/mix_stages.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace qx::mixers {

// The output list's first entry: the default output.
inline constexpr char kDefaultOutputText[] = "規定の再生デバイス";

class AudioMixerCore {
 public:
  AudioMixerCore();
  ~AudioMixerCore();  // StopAll
  AudioMixerCore(const AudioMixerCore&) = delete;
  AudioMixerCore& operator=(const AudioMixerCore&) = delete;

  // Lists the inputs, loads setup.bin (the first saved record of an equal
  // name gives a listed input its in-mix flag, switches and values; its
  // loopback flag stays as listed) and creates the memory.
  void Open(const std::string& setupPath);
  // Starts the mixing thread and the captures of the inputs in the mix.
  void Start();
  // Stops the mixing thread, the monitor and every capture, frees the
  // stages and ends the publication (running = 0). Once.
  void StopAll();

  // Asks for a redraw of the meters after a pass that mixed (mixing thread;
  // the shell posts an update). Set before Start.
  std::function<void()> onMeters;

  // ---- The inputs (any thread) ----
  int32_t Count() const;
  AudioMixerInput Record(int32_t index) const;
  // The indices of the inputs out of (false) or in (true) the mix, in list order.
  std::vector<int32_t> Listed(bool inMix) const;
  // Empties its ring, starts its capture (and for a playback device its
  // silence), resets its record (switches off, values 50, gain state 1000)
  // and marks it in the mix.
  void AddToMix(int32_t index);
  // Marks it out of the mix and stops its capture and silence.
  void RemoveFromMix(int32_t index);
  // Stores the controls' values (volume on and value, AGC on, balance on and
  // value, echo, pitch and low-pass on and value) and sets the change flag.
  void StoreInput(int32_t index, const AudioMixerInput& controls);
  // A new stage for the record's value in place of the old one.
  void ReplaceStage(int32_t index, MixStage stage);
  void FreeStage(int32_t index, MixStage stage);
  // Stages brought in line with the switches: a missing stage whose switch
  // is on is made, one whose switch is off is freed.
  void SyncStages(int32_t index);
  bool HasStage(int32_t index, MixStage stage) const;
  int32_t GainState(int32_t index) const;
  // The capture of an input (tests look at its blocks).
  const CWasapiCapture* Capture(int32_t index) const;

  // ---- Meters ----
  // The meter source: an input in the mix, or -1 (the input levels become 0).
  void SetMeterSource(int32_t index);
  void Levels(int32_t out[6]) const;
  void ClearLevels(bool mix, bool selected);

  // ---- Monitor ----
  // The output list: the default output, then the endpoint layer's outputs.
  std::vector<std::string> OutputList() const;
  // Plays what the mix gives (while the switch is on) on an entry of the
  // output list (0: the default output, else the output of its text).
  void StartMonitor(const std::string& entryText, bool isDefaultEntry);
  void StopMonitor();
  void SetMonitorSwitch(bool on, const std::string& deviceText);
  bool MonitorOn() const { return monitorOn_.load(); }
  std::string MonitorDevice() const;
  CSoundEx& Monitor() { return monitor_; }

  // ---- Publication and setup.bin ----
  void MarkChanged();
  bool Changed() const;
  // Publishes N and all 64 records when the change flag is set, then clears it.
  void PublishIfChanged();
  const AudioMixerSetup& StartupSetup() const { return startup_; }
  bool StartupLoaded() const { return startupLoaded_; }
  // Saves the monitor's switch and device with the records listed now, or
  // (restore) with exactly the records read at start.
  bool Save(bool restore);
  // Passes the mixing thread has run (tests).
  int64_t Passes() const { return passes_.load(); }

 private:
  struct Input;
  static void OnMixerInputBlock(void* context, const uint8_t* block, int32_t bytes);
  static uint32_t MixThreadMain(void* self);
  void MixThreadProc();
  bool ReadBlock(Input& in, uint8_t* dst);
  void WriteMonitor(const uint8_t* mix);
  void StartCapture(Input& in);
  void StopCapture(Input& in);
  void SyncStageSettings(Input& in);                 // under the dialog lock
  static void MakeStage(Input& in, MixStage stage);  // under the input's lock
  static void DropStage(Input& in, MixStage stage);  // under the input's lock

  mutable qx::Mutex lock_;  // the dialog lock
  std::vector<std::unique_ptr<Input>> inputs_;
  AudioMixerSetup startup_;
  bool startupLoaded_ = false;
  std::string setupPath_;
  bool changed_ = false;
  int32_t levels_[6] = {};
  uint64_t levelEpoch_ = 0;  // raised when the interface clears levels
  int32_t meterSource_ = -1;
  std::string monitorDevice_;
  std::atomic<bool> monitorOn_{false};
  std::mutex monitorMutex_;  // start and stop of the monitor's device
  CSoundEx monitor_;
  AudioMixerPublisher publisher_;
  AudioMixerInput published_[kAudioMixerMaxInputs] = {};

  qx::Thread mixThread_;
  std::atomic<bool> stopRequest_{false};
  std::atomic<bool> mixRunning_{false};
  std::atomic<int64_t> passes_{0};
  bool stopped_ = false;
};

}  // namespace qx::mixers
