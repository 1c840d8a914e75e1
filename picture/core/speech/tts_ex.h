// CTtsEx: the speech creator's voice over the process's one speech engine:
// the list of installed voices (at most 128), the current voice, rate and
// volume, and speaking, either to the sound device (44,100 Hz, 2 channels,
// 16 bits through CSound, the words reported as their sound is handed to the
// player) or into a WAV writer. Used from the interface thread; the
// synthesis runs on a worker of its own and the sound on CSound's feeder.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/media/audio/wave.h"
#include "engine/media/sound/sound.h"
#include "engine/queue/que.h"
#include "picture/core/speech/speech_engine.h"
#include "picture/core/speech/speech_markup.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace qx::picture {

inline constexpr int kMaxTtsVoices = 128;
inline constexpr int kTtsVoiceKind = 5;       // the only kind listed
inline constexpr size_t kTtsNameUnits = 259;  // UTF-16 units of a display name
inline constexpr int kTtsOutputRate = 44100;  // what is played and written
inline constexpr int kTtsOutputChannels = 2;
inline constexpr int kTtsOutputBits = 16;

// A word reached by the sound: UTF-16 start and length in the spoken text.
struct TtsWordEvent {
  int32_t position = 0;
  int32_t length = 0;
};

// The text before the first ';' as a hexadecimal number ("411;409" ->
// 0x411); 0 when it holds none.
int ParseLanguageId(const std::string& value);

class CTtsEx {
 public:
  using VoiceLister = std::function<std::vector<SpeechVoiceInfo>()>;

  // lister: the installed voices (null: the engine's). sound: the device the
  // speech plays on (null: ALSA's default).
  explicit CTtsEx(VoiceLister lister = nullptr, CSound::SinkFactory sound = nullptr);
  virtual ~CTtsEx();
  CTtsEx(const CTtsEx&) = delete;
  CTtsEx& operator=(const CTtsEx&) = delete;

  // Once per object: starts the engine and, when it runs, lists the voices
  // and selects voice 0. The created flag is set even when the engine is
  // missing, so it is not tried again. True when the engine runs.
  bool Create();
  bool Created() const { return created_; }
  // Adds the installed voices after those listed, up to 128; the number added.
  int EnumVoices();
  int GetCount() const { return count_; }
  std::string GetName(int i) const;  // UTF-8; empty for no voice
  int GetLanguage(int i) const;      // a Windows language id; 0 when unknown
  int GetKind(int i) const;          // 5, or 0 for no voice
  // The first voice whose display name equals name; -1 when none.
  int FindVoice(const std::string& name) const;
  // i becomes the current voice in any case; true when it is a voice.
  bool SelectVoice(int i);
  int Current() const { return current_; }

  // Rate -10..10 and volume 0..100 of the next Speak.
  void SetRate(int rate);
  void SetVolume(int volume);
  int Rate() const { return rate_; }
  int Volume() const { return volume_; }

  // Speaks text (UTF-16) with the creator's tags when xml is set, after
  // stopping what was spoken. With an output writer set, the sound goes into
  // it and no word is reported; otherwise it plays. False when there is no
  // voice, the engine is missing or the markup is malformed (nothing runs).
  bool Speak(bool xml, const std::u16string& text);
  // True while the last Speak's synthesis runs or its sound plays.
  bool IsSpeaking();
  // Discards the speech at once: the synthesis stops, the sound stops and
  // the words not taken are dropped.
  void Stop();

  // The output of the next Speak: a WAV writer opened at 44,100 Hz, 16 bits,
  // stereo (null: the sound device). The writer must outlive the synthesis.
  void SetOutput(CWave* writer) { output_ = writer; }
  // The synthesis worker, for the interface to wait on (WaitForThread).
  qx::Thread& SynthesisThread() { return worker_; }
  // Ends a run into a writer once the worker has ended (the writer is then
  // free to close): false when a write failed.
  bool FinishOutput();

  // Called (on the player's feeder thread) when words have been reached;
  // the owner posts itself a message and takes them with TakeWord. Set
  // before Speak.
  void SetWordNotify(std::function<void()> notify) { notify_ = std::move(notify); }
  bool TakeWord(TtsWordEvent* word);

  // Test hooks: the device's factory, the bytes handed to the player since
  // the last Speak, and whether the run has been told to stop (by Stop, or
  // because it could not run), after which nothing more is handed over.
  void SetSoundDevice(CSound::SinkFactory sound);
  int64_t HandedBytes() const { return handed_.load(); }
  bool StopAsked() const { return stop_.load() != 0; }

 private:
  struct Voice {
    std::string name;
    int language = 0;
    int kind = 0;
    std::string token;
  };
  struct Mark {
    int64_t byte = 0;  // output byte where the word starts
    TtsWordEvent word;
  };

  static uint32_t WorkerMain(void* arg);
  void Synthesize();
  bool Deliver(const int16_t* samples, int count, const std::vector<SpeechWordMark>& words);
  static int FillSound(void* user, uint8_t* buffer, int* length);
  int Fill(uint8_t* buffer, int* length);
  // Ends the previous run: stops it when purge is set, waits for the worker
  // and the player.
  void EndRun(bool purge);

  VoiceLister lister_;
  CSound::SinkFactory soundFactory_;
  bool created_ = false;
  int count_ = 0;
  int current_ = 0;
  Voice voices_[kMaxTtsVoices];
  int rate_ = 0;
  int volume_ = 100;
  CWave* output_ = nullptr;
  std::function<void()> notify_;

  // The run (set before the worker starts, read-only while it runs).
  SpeechRequest request_;
  SpeechText text_;
  CWave* runOutput_ = nullptr;
  int engineRate_ = 0;
  bool running_ = false;
  bool playing_ = false;

  qx::Thread worker_;
  std::unique_ptr<CSound> sound_;
  CRingBuffer ring_;
  std::atomic<int32_t> stop_{0};
  std::atomic<int32_t> synthDone_{0};
  std::atomic<bool> writeFailed_{false};
  std::atomic<int64_t> handed_{0};
  CWave converter_;  // the worker's rate conversion
  WaveConvertInfo* convert_ = nullptr;
  std::vector<uint8_t> converted_;
  int64_t producedBytes_ = 0;  // worker only

  qx::Mutex marksLock_;
  std::deque<Mark> pending_;          // words whose sound has not been handed over
  std::deque<TtsWordEvent> reached_;  // words to report
};

}  // namespace qx::picture
