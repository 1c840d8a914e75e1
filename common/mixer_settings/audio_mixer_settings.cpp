/*
 * Keeps a list of audio input records in two stored forms, a setup file and a shared memory, and
 * turns both back into structs. Every record passes through EncodeAudioInput on its way out, and
 * through DecodeAudioInput followed by AudioInputInRange on its way back. Decoding only unpacks,
 * so the range check must come before a record reaches a caller. Both reading paths fill a local
 * object and move it out after the last record has passed, so callers never see half a list. On
 * the memory side Create must succeed before Publish has any effect, while the reader needs only
 * repeated calls of Poll.
 */
#include "common/mixer_settings/audio_mixer_settings.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/mixer_settings/record_words.h"
#include "platform/file.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace qx {
namespace {

using namespace mixer_words;

// The memory holds N at 24, after the signature (16 bytes) and two words, while the file holds it
// at 544, so the two headers cannot be swapped.
constexpr size_t kAudioCountOffset = offsetof(AudioMixerSettings, count);
// The file's device name fills 260 units of 2 bytes from 24, so it ends at 24 + 520 = 544, where
// the count lies; the records follow at 548.
constexpr size_t kMonitorOnOffset = 20, kMonitorNameOffset = 24, kFileCountOffset = 544;

// Stored switches are kept as raw integers, so a 2 or a -1 survives decoding and is refused here
// rather than being read as on.
bool Switch(int32_t v) {
  return v == 0 || v == 1;
}

// Low byte first whatever the host's byte order: unit 0x898F becomes 8F 89. All 260 units are
// copied, those after the NUL too.
void PutName(const char16_t* name, uint8_t* out) {
  for (int i = 0; i < kAudioMixerNameUnits; ++i) {
    out[2 * i] = static_cast<uint8_t>(name[i]);
    out[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
  }
}

}  // namespace

// Any nonzero loopback is folded to 1, since AudioInputInRange would refuse a record holding, say,
// 4.
AudioMixerInput DefaultAudioMixerInput(const std::string& name, int32_t loopback) {
  AudioMixerInput r{};
  SetAudioInputName(&r, name);
  r.loopback = loopback ? 1 : 0;
  r.volume = r.balance = 50;
  r.pitch = r.echo = r.lowPass = 50;
  return r;
}

// The limit of 259 units leaves out the last one, which is reserved for the terminator.
std::string AudioInputName(const AudioMixerInput& input) {
  uint8_t field[kAudioMixerNameUnits * 2];
  PutName(input.name, field);
  return ReadUtf16Field(field, kAudioMixerNameUnits - 1);
}

// The text is converted into a byte field of the stored form first, then each pair of bytes is
// joined into a unit, the reverse of PutName.
void SetAudioInputName(AudioMixerInput* input, const std::string& utf8) {
  uint8_t field[kAudioMixerNameUnits * 2];
  WriteUtf16Field(field, kAudioMixerNameUnits, utf8);
  for (int i = 0; i < kAudioMixerNameUnits; ++i)
    input->name[i] = static_cast<char16_t>(field[2 * i] | field[2 * i + 1] << 8);
}

// Volume and balance are unsigned bytes, so an upper bound is enough for them. Values are checked
// even when their switch is off: a pitch of 101 refuses the record with pitchOn at 0.
bool AudioInputInRange(const AudioMixerInput& r) {
  return Switch(r.loopback) && Switch(r.inMix) && Switch(r.volumeOn) && Switch(r.balanceOn) && Switch(r.agcOn) &&
         Switch(r.pitchOn) && Switch(r.echoOn) && Switch(r.lowPassOn) && r.volume <= 100 && r.balance <= 100 &&
         InRange(r.pitch, 0, 100) && InRange(r.echo, 0, 100) && InRange(r.lowPass, 0, 100);
}

void EncodeAudioInput(const AudioMixerInput& r, uint8_t* out) {
  // Clears the gaps at 530..531 and 550..551, which no line below writes. Publish reuses one
  // buffer for all its records and relies on this.
  std::memset(out, 0, kAudioMixerInputBytes);
  PutName(r.name, out);
  Put32(out + 520, static_cast<uint32_t>(r.loopback));
  Put32(out + 524, static_cast<uint32_t>(r.inMix));
  out[528] = r.volumeOn;
  out[529] = r.balanceOn;
  Put32(out + 532, static_cast<uint32_t>(r.agcOn));
  Put32(out + 536, static_cast<uint32_t>(r.pitchOn));
  Put32(out + 540, static_cast<uint32_t>(r.echoOn));
  Put32(out + 544, static_cast<uint32_t>(r.lowPassOn));
  out[548] = r.volume;
  out[549] = r.balance;
  Put32(out + 552, static_cast<uint32_t>(r.pitch));
  Put32(out + 556, static_cast<uint32_t>(r.echo));
  Put32(out + 560, static_cast<uint32_t>(r.lowPass));
}

// Takes any bit pattern without complaint; the caller must have 564 readable bytes at in and must
// run AudioInputInRange on the result.
void DecodeAudioInput(const uint8_t* in, AudioMixerInput* r) {
  *r = AudioMixerInput{};
  for (int i = 0; i < kAudioMixerNameUnits; ++i) r->name[i] = static_cast<char16_t>(in[2 * i] | in[2 * i + 1] << 8);
  r->name[kAudioMixerNameUnits - 1] = 0;
  r->loopback = Get32(in + 520);
  r->inMix = Get32(in + 524);
  r->volumeOn = in[528];
  r->balanceOn = in[529];
  r->agcOn = Get32(in + 532);
  r->pitchOn = Get32(in + 536);
  r->echoOn = Get32(in + 540);
  r->lowPassOn = Get32(in + 544);
  r->volume = in[548];
  r->balance = in[549];
  r->pitch = Get32(in + 552);
  r->echo = Get32(in + 556);
  r->lowPass = Get32(in + 560);
}

std::string AudioMixerSetupPath() {
  return DataHome() + "/Dreampaintbox/" + kAudioMixerFolderName + "/setup.bin";
}

// Values are written as they stand, so the caller must keep them in range: a single bad one makes
// DecodeAudioMixerSetup refuse the whole file.
std::vector<uint8_t> EncodeAudioMixerSetup(const AudioMixerSetup& setup) {
  // Inputs past the 64th are dropped. Two inputs give 548 + 2 * 564 = 1676 bytes.
  const size_t n = std::min<size_t>(setup.inputs.size(), kAudioMixerMaxInputs);
  std::vector<uint8_t> out(kAudioMixerFileHeaderBytes + n * kAudioMixerInputBytes, 0);
  std::memcpy(out.data(), kAudioMixerSignature, 16);
  Put32(out.data() + kMonitorOnOffset, static_cast<uint32_t>(setup.monitorOn));
  WriteUtf16Field(out.data() + kMonitorNameOffset, kAudioMixerNameUnits, setup.monitorDevice);
  // Stores the limited n, not the list's own size, so the count agrees with the records that
  // follow.
  Put32(out.data() + kFileCountOffset, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i)
    EncodeAudioInput(setup.inputs[i], out.data() + kAudioMixerFileHeaderBytes + i * kAudioMixerInputBytes);
  return out;
}

bool DecodeAudioMixerSetup(const uint8_t* data, size_t size, AudioMixerSetup* setup) {
  *setup = AudioMixerSetup{};
  // The size is tested first, so that neither the comparison nor the header reads below run past
  // the data.
  if (size < kAudioMixerFileHeaderBytes || std::memcmp(data, kAudioMixerSignature, 16) != 0) return false;
  AudioMixerSetup s;
  s.monitorOn = Get32(data + kMonitorOnOffset);
  s.monitorDevice = ReadUtf16Field(data + kMonitorNameOffset, kAudioMixerNameUnits - 1);
  const int32_t n = Get32(data + kFileCountOffset);
  // n must be known to lie in 0..64 before it is converted to size_t: a negative count would turn
  // into a huge size in the next check and in resize.
  if (!Switch(s.monitorOn) || !InRange(n, 0, kAudioMixerMaxInputs)) return false;
  // Three records need 548 + 1692 = 2240 bytes. A longer file is accepted and its tail ignored.
  if (size < kAudioMixerFileHeaderBytes + size_t(n) * kAudioMixerInputBytes) return false;
  s.inputs.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    DecodeAudioInput(data + kAudioMixerFileHeaderBytes + size_t(i) * kAudioMixerInputBytes, &s.inputs[size_t(i)]);
    // One bad record refuses the file as a whole; *setup stays as it was reset at the top.
    if (!AudioInputInRange(s.inputs[size_t(i)])) return false;
  }
  *setup = std::move(s);
  return true;
}

bool SaveAudioMixerSetup(const std::string& path, const AudioMixerSetup& setup) {
  const size_t slash = path.rfind('/');
  // A path without a slash, or with its only slash at the start, has no folder to create.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  const std::vector<uint8_t> bytes = EncodeAudioMixerSetup(setup);
  return ReplaceFile(path, bytes.data(), bytes.size());
}

// An unreadable file and a refused one look the same to the caller: false, with *setup at its
// defaults.
bool LoadAudioMixerSetup(const std::string& path, AudioMixerSetup* setup) {
  std::string bytes;
  // The largest file holds 64 records; what follows them is not read.
  if (!ReadFileHead(path, kAudioMixerFileHeaderBytes + kAudioMixerMaxInputs * kAudioMixerInputBytes, &bytes)) {
    *setup = AudioMixerSetup{};
    return false;
  }
  return DecodeAudioMixerSetup(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), setup);
}

// ---------------------------------------------------------------- the writer

bool AudioMixerPublisher::Create() {
  if (!writer_.Create()) return false;
  // N can still be cleared after the memory is marked running, because the counter is 0 and
  // PollCopy gives up on that before it copies.
  Word(writer_.View(), kAudioCountOffset).store(0, std::memory_order_relaxed);
  return true;
}

void AudioMixerPublisher::Publish(int32_t count, const AudioMixerInput (&inputs)[kAudioMixerMaxInputs]) {
  uint8_t* view = writer_.BeginPublish();
  if (!view) return;
  // A count out of range publishes an empty list instead of being cut to the limit: 65 becomes 0,
  // not 64.
  const int32_t n = InRange(count, 0, kAudioMixerMaxInputs) ? count : 0;
  Word(view, kAudioCountOffset).store(static_cast<uint32_t>(n), std::memory_order_relaxed);
  uint8_t record[kAudioMixerInputBytes];
  for (int i = 0; i < kAudioMixerMaxInputs; ++i) {
    // Each record is built in a local buffer because the shared memory is written in atomic words
    // only. 564 is a multiple of 4, as StoreBytes needs, and the last record ends at 28 + 64 * 564
    // = 36124, right where the counter starts.
    EncodeAudioInput(inputs[i], record);
    StoreBytes(view, kAudioMixerRecordsOffset + size_t(i) * kAudioMixerInputBytes, record, sizeof record);
  }
  writer_.EndPublish();
}

// ---------------------------------------------------------------- the reader

bool AudioMixerReader::Poll(AudioMixerPublication* taken) {
  if (!reader_.PollCopy(&copy_)) return false;
  AudioMixerPublication p;
  p.counter = static_cast<uint32_t>(Get32(copy_.data() + kAudioMixerCounterOffset));
  p.count = Get32(copy_.data() + kAudioCountOffset);
  // Checked before the count sizes the list and bounds the walk through copy_. A false return
  // leaves *taken untouched, here and below.
  if (!InRange(p.count, 0, kAudioMixerMaxInputs)) return false;
  p.inputs.resize(size_t(p.count));
  for (int32_t i = 0; i < p.count; ++i) {
    DecodeAudioInput(copy_.data() + kAudioMixerRecordsOffset + size_t(i) * kAudioMixerInputBytes, &p.inputs[size_t(i)]);
    if (!AudioInputInRange(p.inputs[size_t(i)])) return false;
  }
  *taken = std::move(p);
  return true;
}

}  // namespace qx
