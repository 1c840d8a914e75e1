// The audio mixer settings: which sound endpoints are mixed into the suite's
// virtual sound source and how each is processed (volume, balance, automatic
// gain, pitch, echo, low-pass). The audio mixer settings program publishes
// them in the shared memory "Dreampaintbox_AudioMixer" and keeps them in
// setup.bin in the common application data folder's "QXVAudioMixer".
//
// Both forms keep one input record layout (little-endian, the offsets
// below). The memory has one writer and readers that poll it without a lock
// between processes: the writer marks the reserved word at 16 busy while it
// writes (0 at rest) and raises the change counter at 36124 after the
// records; a reader copies only when the mark was clear and the counter
// stood still around its copy.
//
// Everything read back is checked: a switch other than 0 or 1, a value
// outside 0..100 or N outside 0..64 makes a file count as absent and a
// publication as unchanged. A name is read up to its NUL, never past unit
// 259 (a terminator is forced there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/mixer_settings/mixer_memory.h"

namespace qx {

inline constexpr char kAudioMixerMemoryName[] = "Dreampaintbox_AudioMixer";
inline constexpr char kAudioMixerFolderName[] = "QXVAudioMixer";
inline constexpr char kAudioMixerSignature[16] = "QXVAudioMixer10";  // 15 characters and a NUL
inline constexpr uint32_t kAudioMixerMemoryBytes = 36128;
inline constexpr int kAudioMixerMaxInputs = 64;
inline constexpr int kAudioMixerNameUnits = 260;
inline constexpr uint32_t kAudioMixerInputBytes = 564;
inline constexpr uint32_t kAudioMixerRecordsOffset = 28;
inline constexpr uint32_t kAudioMixerCounterOffset = 36124;
inline constexpr uint32_t kAudioMixerFileHeaderBytes = 548;

// One input, as stored (564 bytes).
struct AudioMixerInput {
  char16_t name[kAudioMixerNameUnits];  // friendly name, NUL-terminated
  int32_t loopback;                     // 1: a playback device captured in loopback
  int32_t inMix;
  uint8_t volumeOn;
  uint8_t balanceOn;
  uint8_t unused1[2];  // written as 0, never read
  int32_t agcOn;
  int32_t pitchOn;
  int32_t echoOn;
  int32_t lowPassOn;
  uint8_t volume;   // 0..100, 50 unchanged
  uint8_t balance;  // 0..100, 50 centre
  uint8_t unused2[2];
  int32_t pitch;    // 0..100, 50 unchanged
  int32_t echo;     // 0..100
  int32_t lowPass;  // 0..100
};
static_assert(sizeof(AudioMixerInput) == kAudioMixerInputBytes, "input record");
static_assert(offsetof(AudioMixerInput, loopback) == 520, "loopback");
static_assert(offsetof(AudioMixerInput, inMix) == 524, "in the mix");
static_assert(offsetof(AudioMixerInput, volumeOn) == 528, "volume on");
static_assert(offsetof(AudioMixerInput, balanceOn) == 529, "balance on");
static_assert(offsetof(AudioMixerInput, unused1) == 530, "unused");
static_assert(offsetof(AudioMixerInput, agcOn) == 532, "agc on");
static_assert(offsetof(AudioMixerInput, pitchOn) == 536, "pitch on");
static_assert(offsetof(AudioMixerInput, echoOn) == 540, "echo on");
static_assert(offsetof(AudioMixerInput, lowPassOn) == 544, "low-pass on");
static_assert(offsetof(AudioMixerInput, volume) == 548, "volume");
static_assert(offsetof(AudioMixerInput, balance) == 549, "balance");
static_assert(offsetof(AudioMixerInput, unused2) == 550, "unused");
static_assert(offsetof(AudioMixerInput, pitch) == 552, "pitch");
static_assert(offsetof(AudioMixerInput, echo) == 556, "echo");
static_assert(offsetof(AudioMixerInput, lowPass) == 560, "low-pass");

// The shared memory's layout (36128 bytes).
struct AudioMixerSettings {
  char signature[16];
  uint32_t reserved;  // 0 at rest (the writer's busy mark while it writes)
  int32_t running;    // 1 while the settings program runs
  int32_t count;      // N, 0..64
  AudioMixerInput inputs[kAudioMixerMaxInputs];
  uint32_t counter;  // 0 when created, raised with every publication
};
static_assert(sizeof(AudioMixerSettings) == kAudioMixerMemoryBytes, "audio mixer memory");
static_assert(offsetof(AudioMixerSettings, reserved) == 16, "reserved");
static_assert(offsetof(AudioMixerSettings, running) == 20, "running");
static_assert(offsetof(AudioMixerSettings, count) == 24, "count");
static_assert(offsetof(AudioMixerSettings, inputs) == kAudioMixerRecordsOffset, "inputs");
static_assert(offsetof(AudioMixerSettings, counter) == kAudioMixerCounterOffset, "counter");

inline constexpr MixerMemoryLayout kAudioMixerLayout = {kAudioMixerMemoryName,
                                                        kAudioMixerSignature,
                                                        kAudioMixerMemoryBytes,
                                                        offsetof(AudioMixerSettings, counter),
                                                        offsetof(AudioMixerSettings, reserved),
                                                        offsetof(AudioMixerSettings, running)};

// A new endpoint's record: not in the mix, every switch off, every value 50.
AudioMixerInput DefaultAudioMixerInput(const std::string& name, int32_t loopback);

std::string AudioInputName(const AudioMixerInput& input);
// At most 259 units and a NUL, the rest zeroed.
void SetAudioInputName(AudioMixerInput* input, const std::string& utf8);

// Switches 0 or 1, values 0..100.
bool AudioInputInRange(const AudioMixerInput& input);

// One record to and from its 564 stored bytes, field by field; the unused
// bytes are written as 0 and never read; the name's unit 259 is forced to 0.
void EncodeAudioInput(const AudioMixerInput& input, uint8_t* out);
void DecodeAudioInput(const uint8_t* in, AudioMixerInput* input);

// setup.bin's content.
struct AudioMixerSetup {
  int32_t monitorOn = 0;
  std::string monitorDevice;  // the output list's text ("規定の再生デバイス": the default)
  std::vector<AudioMixerInput> inputs;
};

std::string AudioMixerSetupPath();  // <data home>/Dreampaintbox/QXVAudioMixer/setup.bin
// The header and at most 64 records.
std::vector<uint8_t> EncodeAudioMixerSetup(const AudioMixerSetup& setup);
// False (and *setup empty: monitor off, no device, no records) unless the
// bytes hold the signature and every field in full and in range.
bool DecodeAudioMixerSetup(const uint8_t* data, size_t size, AudioMixerSetup* setup);
// Saves through ReplaceFile after creating the folder: a failed save keeps
// the previous file.
bool SaveAudioMixerSetup(const std::string& path, const AudioMixerSetup& setup);
bool LoadAudioMixerSetup(const std::string& path, AudioMixerSetup* setup);

// The writer: the settings program.
class AudioMixerPublisher {
 public:
  AudioMixerPublisher() = default;
  AudioMixerPublisher(const AudioMixerPublisher&) = delete;
  AudioMixerPublisher& operator=(const AudioMixerPublisher&) = delete;

  // Creates the memory (mode 0600) with the signature, running = 1,
  // reserved = 0, N = 0 and counter = 0. False when it cannot be made or a
  // live settings program holds it.
  bool Create();
  // Writes N and all 64 records (records past N as the caller holds them),
  // then raises the counter.
  void Publish(int32_t count, const AudioMixerInput (&inputs)[kAudioMixerMaxInputs]);
  // running = 0, then lets go of the memory.
  void End() { writer_.End(); }
  uint8_t* View() const { return writer_.View(); }
  uint32_t Counter() const { return writer_.Counter(); }

 private:
  MixerMemoryWriter writer_{kAudioMixerLayout};
};

// What a reader took of a publication.
struct AudioMixerPublication {
  uint32_t counter = 0;
  int32_t count = 0;
  std::vector<AudioMixerInput> inputs;  // the first N
};

// The reader's poll (the audio mixer filter's side; tests and tools).
class AudioMixerReader {
 public:
  AudioMixerReader() = default;
  AudioMixerReader(const AudioMixerReader&) = delete;
  AudioMixerReader& operator=(const AudioMixerReader&) = delete;

  // Opens the memory when no view is open. While running, a counter that
  // differs from the last one seen and is not 0 fills *taken and reports a
  // change; records out of range count as unchanged. Running 0 closes the
  // view.
  bool Poll(AudioMixerPublication* taken);
  bool IsOpen() const { return reader_.IsOpen(); }
  void Close() { reader_.Close(); }

 private:
  MixerMemoryReader reader_{kAudioMixerLayout};
  std::vector<uint8_t> copy_;
};

}  // namespace qx
