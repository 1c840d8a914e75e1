/*
 * Turns audio mixer settings into fixed-layout bytes and back, for setup.bin and for a shared
 * memory block that a publisher writes and a reader polls. Both routes use the same input record
 * coding, and loading and polling both range-check the inputs before handing them over. The memory
 * carries a running flag, a busy mark and a counter; Publish needs a successful Create before it,
 * and End clears the running flag. The reader attaches by itself in Poll, copies the block, and
 * keeps the copy only if the mark and counter show that no write crossed it.
 */
#include "mixers/settings/audio_mixer_settings.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "mixers/settings/record_words.h"
#include "platform/file.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace qx {
namespace {

using namespace mixer_words;

// The busy mark lives in the field the struct calls reserved, so putting anything else there would
// upset the readers.
constexpr size_t kAudioBusyOffset = offsetof(AudioMixerSettings, reserved);
constexpr size_t kAudioRunningOffset = offsetof(AudioMixerSettings, running);
constexpr size_t kAudioCountOffset = offsetof(AudioMixerSettings, count);
// Bounds how long one Poll can spin against a writer that is busy or keeps writing.
constexpr int kAudioReadTries = 8;
constexpr size_t kMonitorOnOffset = 20, kMonitorNameOffset = 24, kFileCountOffset = 544;

bool Switch(int32_t v) {
  return v == 0 || v == 1;
}

// Writes the low byte first whatever the machine's byte order: the unit 0x3042 becomes 42 30.
void PutName(const char16_t* name, uint8_t* out) {
  for (int i = 0; i < kAudioMixerNameUnits; ++i) {
    out[2 * i] = static_cast<uint8_t>(name[i]);
    out[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
  }
}

}  // namespace

// The switches stay 0, so a new input starts outside the mix with its sliders at the middle. Any
// nonzero loopback becomes 1, because AudioInputInRange accepts only 0 and 1.
AudioMixerInput DefaultAudioMixerInput(const std::string& name, int32_t loopback) {
  AudioMixerInput r{};
  SetAudioInputName(&r, name);
  r.loopback = loopback ? 1 : 0;
  r.volume = r.balance = 50;
  r.pitch = r.echo = r.lowPass = 50;
  return r;
}

std::string AudioInputName(const AudioMixerInput& input) {
  uint8_t field[kAudioMixerNameUnits * 2];
  PutName(input.name, field);
  return ReadUtf16Field(field, kAudioMixerNameUnits - 1);
}

void SetAudioInputName(AudioMixerInput* input, const std::string& utf8) {
  uint8_t field[kAudioMixerNameUnits * 2];
  WriteUtf16Field(field, kAudioMixerNameUnits, utf8);
  for (int i = 0; i < kAudioMixerNameUnits; ++i)
    input->name[i] = static_cast<char16_t>(field[2 * i] | field[2 * i + 1] << 8);
}

// One bad field is enough to refuse a whole file or publication, since both decoders stop at the
// first input that fails here.
bool AudioInputInRange(const AudioMixerInput& r) {
  return Switch(r.loopback) && Switch(r.inMix) && Switch(r.volumeOn) && Switch(r.balanceOn) && Switch(r.agcOn) &&
         Switch(r.pitchOn) && Switch(r.echoOn) && Switch(r.lowPassOn) && r.volume <= 100 && r.balance <= 100 &&
         InRange(r.pitch, 0, 100) && InRange(r.echo, 0, 100) && InRange(r.lowPass, 0, 100);
}

void EncodeAudioInput(const AudioMixerInput& r, uint8_t* out) {
  // Bytes 530, 531, 550 and 551 belong to no field; clearing the record first keeps stale memory
  // out of the file and the shared block.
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

void DecodeAudioInput(const uint8_t* in, AudioMixerInput* r) {
  *r = AudioMixerInput{};
  for (int i = 0; i < kAudioMixerNameUnits; ++i) r->name[i] = static_cast<char16_t>(in[2 * i] | in[2 * i + 1] << 8);
  // The bytes may come without a terminator, so the last unit is forced to 0 and the name always
  // ends inside its array.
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

std::vector<uint8_t> EncodeAudioMixerSetup(const AudioMixerSetup& setup) {
  // Inputs beyond the limit are dropped, and the count written below is this capped one, so count
  // and records always agree.
  const size_t n = std::min<size_t>(setup.inputs.size(), kAudioMixerMaxInputs);
  std::vector<uint8_t> out(kAudioMixerFileHeaderBytes + n * kAudioMixerInputBytes, 0);
  std::memcpy(out.data(), kAudioMixerSignature, 16);
  Put32(out.data() + kMonitorOnOffset, static_cast<uint32_t>(setup.monitorOn));
  WriteUtf16Field(out.data() + kMonitorNameOffset, kAudioMixerNameUnits, setup.monitorDevice);
  Put32(out.data() + kFileCountOffset, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i)
    EncodeAudioInput(setup.inputs[i], out.data() + kAudioMixerFileHeaderBytes + i * kAudioMixerInputBytes);
  return out;
}

// Parses into a local copy and hands it over only at the end, so every failure leaves the caller
// with default settings, never half a file.
bool DecodeAudioMixerSetup(const uint8_t* data, size_t size, AudioMixerSetup* setup) {
  *setup = AudioMixerSetup{};
  if (size < kAudioMixerFileHeaderBytes || std::memcmp(data, kAudioMixerSignature, 16) != 0) return false;
  AudioMixerSetup s;
  s.monitorOn = Get32(data + kMonitorOnOffset);
  s.monitorDevice = ReadUtf16Field(data + kMonitorNameOffset, kAudioMixerNameUnits - 1);
  const int32_t n = Get32(data + kFileCountOffset);
  // The count must pass before it enters the size sum: a negative one cast to size_t would become
  // huge. Bytes after the last counted record are ignored.
  if (!Switch(s.monitorOn) || !InRange(n, 0, kAudioMixerMaxInputs)) return false;
  if (size < kAudioMixerFileHeaderBytes + size_t(n) * kAudioMixerInputBytes) return false;
  s.inputs.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    DecodeAudioInput(data + kAudioMixerFileHeaderBytes + size_t(i) * kAudioMixerInputBytes, &s.inputs[size_t(i)]);
    if (!AudioInputInRange(s.inputs[size_t(i)])) return false;
  }
  *setup = std::move(s);
  return true;
}

bool SaveAudioMixerSetup(const std::string& path, const AudioMixerSetup& setup) {
  const size_t slash = path.rfind('/');
  // A path with no slash, or whose only slash is the leading one, has no folder to make.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  const std::vector<uint8_t> bytes = EncodeAudioMixerSetup(setup);
  return ReplaceFile(path, bytes.data(), bytes.size());
}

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

AudioMixerPublisher::~AudioMixerPublisher() {
  End();
}

// Starts with End, so calling it again first marks an earlier block as not running and lets it go.
// Any result but kIpcCreated counts as failure and leaves view_ null, which turns Publish into a
// no-op.
bool AudioMixerPublisher::Create() {
  End();
  if (memory_.Create(kAudioMixerMemoryName, kAudioMixerMemoryBytes) != kIpcCreated) return false;
  view_ = memory_.Map(kAudioMixerMemoryBytes);
  if (!view_) {
    memory_.Close();
    return false;
  }
  uint8_t signature[16];
  std::memcpy(signature, kAudioMixerSignature, 16);
  StoreBytes(view_, 0, signature, 16);
  Word(view_, kAudioBusyOffset).store(0, std::memory_order_relaxed);
  Word(view_, kAudioCountOffset).store(0, std::memory_order_relaxed);
  Word(view_, kAudioMixerCounterOffset).store(0, std::memory_order_relaxed);
  // Stored last and with release, so a reader that sees the running flag also sees the signature
  // and the zeroed counter, which means nothing has been published yet.
  Word(view_, kAudioRunningOffset).store(1, std::memory_order_release);
  counter_ = 0;
  memory_.Flush();
  return true;
}

void AudioMixerPublisher::Publish(int32_t count, const AudioMixerInput (&inputs)[kAudioMixerMaxInputs]) {
  if (!view_) return;
  // A count outside the range is published as 0, not clamped: with a limit of 64, 65 gives an
  // empty list.
  const int32_t n = InRange(count, 0, kAudioMixerMaxInputs) ? count : 0;
  // The busy mark first, so that no reader takes what follows until the
  // counter has moved and the mark is clear again.
  Word(view_, kAudioBusyOffset).store(1, std::memory_order_relaxed);
  // Keeps the stores below from becoming visible ahead of the busy mark; it pairs with the acquire
  // fence in Poll.
  std::atomic_thread_fence(std::memory_order_release);
  Word(view_, kAudioCountOffset).store(static_cast<uint32_t>(n), std::memory_order_relaxed);
  uint8_t record[kAudioMixerInputBytes];
  // Every slot is written, also those past the count, so the array must be filled or zeroed
  // throughout.
  for (int i = 0; i < kAudioMixerMaxInputs; ++i) {
    EncodeAudioInput(inputs[i], record);
    StoreBytes(view_, kAudioMixerRecordsOffset + size_t(i) * kAudioMixerInputBytes, record, sizeof record);
  }
  // The counter moves before the mark clears, so a reader that finds the mark clear again also
  // finds the new counter.
  Word(view_, kAudioMixerCounterOffset).store(++counter_, std::memory_order_release);
  Word(view_, kAudioBusyOffset).store(0, std::memory_order_release);
  memory_.Flush();
}

// The running flag is cleared while the view is still mapped, which is how an attached reader
// learns to let go. A second call finds no view and changes nothing.
void AudioMixerPublisher::End() {
  if (view_) {
    Word(view_, kAudioRunningOffset).store(0, std::memory_order_release);
    memory_.Flush();
  }
  view_ = nullptr;
  memory_.Close();
}

// ---------------------------------------------------------------- the reader

void AudioMixerReader::Close() {
  view_ = nullptr;
  memory_.Close();
}

// Returns true only for a publication not taken before; otherwise *taken is left as it was. After
// any failure to attach, or once the writer has ended, the reader is closed and the next call
// tries to open the memory afresh.
bool AudioMixerReader::Poll(AudioMixerPublication* taken) {
  if (!view_) {
    if (!memory_.Open(kAudioMixerMemoryName) || memory_.Size() < kAudioMixerMemoryBytes) {
      Close();
      return false;
    }
    view_ = memory_.Map(kAudioMixerMemoryBytes);
    uint8_t signature[16];
    if (view_) LoadBytes(view_, 0, signature, 16);
    if (!view_ || std::memcmp(signature, kAudioMixerSignature, 16) != 0) {
      Close();
      return false;
    }
    // No 32-bit counter equals -1 in the 64-bit comparison below, so whatever a newly attached
    // block holds counts as unseen.
    lastCounter_ = -1;
  }
  if (Word(view_, kAudioRunningOffset).load(std::memory_order_acquire) == 0) {
    Close();
    return false;
  }
  for (int attempt = 0; attempt < kAudioReadTries; ++attempt) {
    const uint32_t busyBefore = Word(view_, kAudioBusyOffset).load(std::memory_order_acquire);
    const uint32_t counter = Word(view_, kAudioMixerCounterOffset).load(std::memory_order_acquire);
    // Tested before the busy mark, so a poll with nothing new returns without copying the block.
    if (int64_t{counter} == lastCounter_) return false;
    if (counter == 0) {
      lastCounter_ = 0;
      return false;
    }
    if (busyBefore != 0) continue;
    std::vector<uint8_t> copy(kAudioMixerMemoryBytes);
    LoadBytes(view_, 0, copy.data(), copy.size());
    // Keeps the copy's reads ahead of the second look at the mark and the counter.
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint32_t busyAfter = Word(view_, kAudioBusyOffset).load(std::memory_order_acquire);
    // The mark alone is not enough. If counter 5 was read and the writer starts and finishes
    // publication 6 during the copy, the mark is 0 both times, but 6 differs from 5 and the copy
    // is thrown away.
    if (busyAfter != 0 || Word(view_, kAudioMixerCounterOffset).load(std::memory_order_relaxed) != counter) continue;
    // Remembered before the checks below, so a publication with bad values is refused once and not
    // copied again at every poll.
    lastCounter_ = counter;
    AudioMixerPublication p;
    p.counter = counter;
    p.count = Get32(copy.data() + kAudioCountOffset);
    if (!InRange(p.count, 0, kAudioMixerMaxInputs)) return false;
    p.inputs.resize(size_t(p.count));
    for (int32_t i = 0; i < p.count; ++i) {
      DecodeAudioInput(copy.data() + kAudioMixerRecordsOffset + size_t(i) * kAudioMixerInputBytes,
                       &p.inputs[size_t(i)]);
      if (!AudioInputInRange(p.inputs[size_t(i)])) return false;
    }
    *taken = std::move(p);
    return true;
  }
  return false;  // the writer kept writing; the next poll tries again
}

}  // namespace qx
