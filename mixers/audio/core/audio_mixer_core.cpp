/*
 * Mixes sound captured from playback and recording devices into one stream for a monitor output,
 * and keeps the inputs' settings, meter levels and setup file. Captured blocks arrive in
 * OnMixerInputBlock, run through the input's effect stages and wait in its ring; the mixing thread
 * takes a block per mixed input, combines them in MixPass and feeds the monitor's ring. lock_
 * guards records, gain states and levels, while stageMutex guards the copy of the settings that
 * the capture callback reads, so the callback does not need lock_. Open fills the input list and
 * has to come before Start; StopAll ends the work for good.
 */
#include "mixers/audio/core/audio_mixer_core.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "engine/media/endpoint/endpoints.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace qx::mixers {

namespace {

constexpr uint32_t kReadWaitMs = 200;      // for an input's block
constexpr uint32_t kMonitorTryMs = 100;    // between tries for the monitor's room
constexpr uint32_t kMonitorWaitMs = 1900;  // for the monitor's room: 20 tries
constexpr uint32_t kPassSleepMs = 10;
constexpr uint32_t kRingWriteWaitMs = 100;
constexpr uint32_t kLookMs = 5;  // real time a look at another thread waits
constexpr uint32_t kNoLimit = UINT32_MAX;

int StageIndex(MixStage s) {
  return static_cast<int>(s);
}

// The mixer's one wait: looks at ready() and, until it holds, sleeps stepMs
// of the program clock between looks. False once limitMs of those sleeps
// have passed (kNoLimit: never) or *stop is set (stop may be null). A look
// that waits for another thread (up to kLookMs of real time on its event or
// its end) paces a manual clock that this thread drives: the clock then
// moves by stepMs per kLookMs of real time at most, and a thread held up on
// a busy machine is not left minutes behind it.
template <class Ready>
bool WaitOnClock(Ready ready, uint32_t stepMs, uint32_t limitMs, const std::atomic<bool>* stop) {
  // ready() is looked at before the limit, so the last sleep is followed by one more look: 1900 ms
  // in steps of 100 gives 19 sleeps and 20 looks. The 64-bit sum cannot wrap in practice during a
  // wait without limit.
  for (uint64_t waited = 0;; waited += stepMs) {
    if (ready()) return true;
    if ((limitMs != kNoLimit && waited >= limitMs) || (stop && stop->load())) return false;
    ClockSleep(stepMs);
  }
}

}  // namespace

// Held by pointer in inputs_, so its address stays the same while the list grows; the capture
// keeps that address as its callback context and the mixing thread uses it outside lock_.
struct AudioMixerCore::Input {
  std::string name;
  AudioMixerInput record{};           // dialog lock
  int32_t agcState = kAgcStartState;  // dialog lock
  CRingBuffer ring;
  CWasapiCapture capture;
  std::unique_ptr<CDummySound> dummy;  // playback devices
  // Makes StartCapture and StopCapture harmless when repeated.
  bool capturing = false;              // interface thread

  // What the capture thread needs of the record, and the stages; under
  // stageMutex.
  std::mutex stageMutex;
  // Copies of the record's fields, refreshed by SyncStageSettings after a record changes.
  bool inMix = false;
  bool on[kMixStages] = {};
  int32_t value[kMixStages] = {50, 50, 50};
  MixStages stages;
};

AudioMixerCore::AudioMixerCore() : monitor_(&qx::endpoint::CreateMonitorDevice) {
  monitor_.ring.Allocate(kMixRingBytes);
  monitor_.ring.Reset();
}

AudioMixerCore::~AudioMixerCore() {
  StopAll();
}

// Builds the input list, then lays the saved settings over the defaults by device name. inputs_
// grows only here, which is why other methods may index it without lock_.
void AudioMixerCore::Open(const std::string& setupPath) {
  setupPath_ = setupPath;
  CWasapiCapture query;
  // Playback devices (render 1) are listed before recording devices (render 0), so when the limit
  // is reached it is the recording devices that are left out.
  for (int32_t render = 1; render >= 0; --render) {
    const int32_t n = query.CountEndpoints(render);
    for (int32_t i = 0; i < n && static_cast<int>(inputs_.size()) < kAudioMixerMaxInputs; ++i) {
      auto in = std::make_unique<Input>();
      in->name = query.GetEndpointName(render, i);
      in->record = DefaultAudioMixerInput(in->name, render);
      if (render) in->dummy = std::make_unique<CDummySound>();
      in->ring.Allocate(kMixRingBytes);
      in->ring.Reset();
      inputs_.push_back(std::move(in));
    }
  }
  startupLoaded_ = LoadAudioMixerSetup(setupPath, &startup_);
  MutexLock lock(lock_);
  for (auto& in : inputs_) {
    for (const AudioMixerInput& saved : startup_.inputs) {
      if (AudioInputName(saved) != in->name) continue;
      // Whether the device is a loopback source comes from the enumeration just made, not from the
      // file, so it is kept across the copy. The first saved entry with a matching name wins; an
      // input without one keeps its defaults.
      const int32_t loopback = in->record.loopback;
      in->record = saved;
      SetAudioInputName(&in->record, in->name);
      in->record.loopback = loopback;
      break;
    }
    SyncStageSettings(*in);
  }
  monitorOn_.store(startup_.monitorOn != 0);
  monitorDevice_ = startup_.monitorDevice;
  publisher_.Create();
}

void AudioMixerCore::Start() {
  stopRequest_.store(false);
  mixRunning_.store(true);
  // mixRunning_ is set before the thread starts, because the thread clears it on its way out;
  // setting it afterwards could overwrite that. A failed start takes it back here.
  if (!mixThread_.Start(&AudioMixerCore::MixThreadMain, this)) mixRunning_.store(false);
  for (auto& in : inputs_) {
    bool mixed;
    {
      MutexLock lock(lock_);
      mixed = in->record.inMix != 0;
    }
    if (!mixed) continue;
    // Emptied before the capture starts, so the first block mixed is a fresh one.
    in->ring.Reset();
    StartCapture(*in);
  }
}

// The order matters: the mixing thread ends first, since it reads the input rings and writes the
// monitor's; then the monitor and the captures stop, and only then are the stages dropped.
// stopped_ is never cleared, so the destructor's call after an explicit one does nothing.
void AudioMixerCore::StopAll() {
  if (stopped_) return;
  stopped_ = true;
  // Also cuts short the waits in ReadBlock and WriteMonitor, which look at this flag between
  // sleeps.
  stopRequest_.store(true);
  if (mixThread_.Started()) {
    // The thread may sleep on the program clock: each round lets a manual
    // clock move when this thread drives it (a real clock just sleeps).
    WaitOnClock([this] { return mixThread_.Wait(kLookMs); }, 1, kNoLimit, nullptr);
  }
  StopMonitor();
  for (auto& in : inputs_) {
    StopCapture(*in);
    std::lock_guard<std::mutex> g(in->stageMutex);
    for (MixStage s : {MixStage::kPitch, MixStage::kEcho, MixStage::kLowPass}) in->stages.Drop(s);
  }
  publisher_.End();
}

// ---------------------------------------------------------------- inputs

int32_t AudioMixerCore::Count() const {
  return static_cast<int32_t>(inputs_.size());
}

AudioMixerInput AudioMixerCore::Record(int32_t index) const {
  MutexLock lock(lock_);
  if (index < 0 || index >= Count()) return AudioMixerInput{};
  return inputs_[size_t(index)]->record;
}

std::vector<int32_t> AudioMixerCore::Listed(bool inMix) const {
  MutexLock lock(lock_);
  std::vector<int32_t> out;
  for (int32_t i = 0; i < Count(); ++i)
    if ((inputs_[size_t(i)]->record.inMix != 0) == inMix) out.push_back(i);
  return out;
}

int32_t AudioMixerCore::GainState(int32_t index) const {
  MutexLock lock(lock_);
  return index >= 0 && index < Count() ? inputs_[size_t(index)]->agcState : 0;
}

const CWasapiCapture* AudioMixerCore::Capture(int32_t index) const {
  return index >= 0 && index < Count() ? &inputs_[size_t(index)]->capture : nullptr;
}

// For a playback device the dummy sound encloses the capture: it starts before the capture and
// StopCapture ends it after.
void AudioMixerCore::StartCapture(Input& in) {
  if (in.capturing) return;
  in.capturing = true;
  if (in.dummy) in.dummy->Start(FindWaveOutDevice(in.name));
  in.capture.Start(in.record.loopback, in.name, 2, kMixRate, 16, kMixBlockBytes, &in,
                   &AudioMixerCore::OnMixerInputBlock);
}

void AudioMixerCore::StopCapture(Input& in) {
  if (!in.capturing) return;
  in.capturing = false;
  in.capture.Stop();
  if (in.dummy) in.dummy->Stop();
}

// An input already in the mix keeps its settings; one that is added starts again from the defaults
// and a fresh gain state, whatever it had before.
void AudioMixerCore::AddToMix(int32_t index) {
  if (index < 0 || index >= Count()) return;
  Input& in = *inputs_[size_t(index)];
  {
    MutexLock lock(lock_);
    if (in.record.inMix) return;
    const std::string name = in.name;
    const int32_t loopback = in.record.loopback;
    in.record = DefaultAudioMixerInput(name, loopback);
    in.record.inMix = 1;
    in.agcState = kAgcStartState;
    changed_ = true;
    SyncStageSettings(in);
  }
  // Once lock_ is released the mixing thread may already include this input. It then waits for a
  // first block and mixes silence if none comes in time.
  in.ring.Reset();
  StartCapture(in);
}

// The flag goes first: the next pass skips the input and the callback discards late blocks, and
// only then is the capture stopped, with lock_ released.
void AudioMixerCore::RemoveFromMix(int32_t index) {
  if (index < 0 || index >= Count()) return;
  Input& in = *inputs_[size_t(index)];
  {
    MutexLock lock(lock_);
    in.record.inMix = 0;
    changed_ = true;
    SyncStageSettings(in);
  }
  StopCapture(in);
}

// Takes over the sound settings only; name, loopback and inMix of c are ignored. Switches become 0
// or 1 and amounts are held to 0..100, so an echo of -5 is stored as 0 and a volume of 130 as 100.
// Volume and balance are unsigned and need only the upper bound.
void AudioMixerCore::StoreInput(int32_t index, const AudioMixerInput& c) {
  if (index < 0 || index >= Count()) return;
  Input& in = *inputs_[size_t(index)];
  MutexLock lock(lock_);
  AudioMixerInput& r = in.record;
  r.volumeOn = c.volumeOn ? 1 : 0;
  r.volume = std::min<uint8_t>(c.volume, 100);
  r.agcOn = c.agcOn ? 1 : 0;
  r.balanceOn = c.balanceOn ? 1 : 0;
  r.balance = std::min<uint8_t>(c.balance, 100);
  r.echoOn = c.echoOn ? 1 : 0;
  r.echo = std::clamp(c.echo, 0, 100);
  r.pitchOn = c.pitchOn ? 1 : 0;
  r.pitch = std::clamp(c.pitch, 0, 100);
  r.lowPassOn = c.lowPassOn ? 1 : 0;
  r.lowPass = std::clamp(c.lowPass, 0, 100);
  changed_ = true;
  SyncStageSettings(in);
}

// Called with lock_ held and takes stageMutex inside it. Keep that order everywhere: taking lock_
// while holding stageMutex could deadlock. It copies settings only; making and dropping stages is
// left to SyncStages and its neighbours.
void AudioMixerCore::SyncStageSettings(Input& in) {
  std::lock_guard<std::mutex> g(in.stageMutex);
  in.inMix = in.record.inMix != 0;
  in.on[StageIndex(MixStage::kPitch)] = in.record.pitchOn != 0;
  in.on[StageIndex(MixStage::kEcho)] = in.record.echoOn != 0;
  in.on[StageIndex(MixStage::kLowPass)] = in.record.lowPassOn != 0;
  in.value[StageIndex(MixStage::kPitch)] = in.record.pitch;
  in.value[StageIndex(MixStage::kEcho)] = in.record.echo;
  in.value[StageIndex(MixStage::kLowPass)] = in.record.lowPass;
}

// Makes the stage from the current value even when its switch is off.
void AudioMixerCore::ReplaceStage(int32_t index, MixStage stage) {
  if (index < 0 || index >= Count()) return;
  Input& in = *inputs_[size_t(index)];
  std::lock_guard<std::mutex> g(in.stageMutex);
  in.stages.Make(stage, in.value[StageIndex(stage)]);
}

void AudioMixerCore::FreeStage(int32_t index, MixStage stage) {
  if (index < 0 || index >= Count()) return;
  Input& in = *inputs_[size_t(index)];
  std::lock_guard<std::mutex> g(in.stageMutex);
  in.stages.Drop(stage);
}

// A stage that is on and already present is left alone, so a changed value does not rebuild it
// here. One that is on but missing is made, and one that is off is dropped.
void AudioMixerCore::SyncStages(int32_t index) {
  if (index < 0 || index >= Count()) return;
  Input& in = *inputs_[size_t(index)];
  std::lock_guard<std::mutex> g(in.stageMutex);
  for (MixStage s : {MixStage::kPitch, MixStage::kEcho, MixStage::kLowPass}) {
    if (in.on[StageIndex(s)] && !in.stages.Has(s))
      in.stages.Make(s, in.value[StageIndex(s)]);
    else if (!in.on[StageIndex(s)])
      in.stages.Drop(s);
  }
}

bool AudioMixerCore::HasStage(int32_t index, MixStage stage) const {
  if (index < 0 || index >= Count()) return false;
  Input& in = *inputs_[size_t(index)];
  std::lock_guard<std::mutex> g(in.stageMutex);
  return in.stages.Has(stage);
}

void AudioMixerCore::OnMixerInputBlock(void* context, const uint8_t* block, int32_t bytes) {
  Input& in = *static_cast<Input*>(context);
  // Only whole blocks enter the ring, which lets ReadBlock count and discard in blocks.
  if (bytes != kMixBlockBytes) return;
  const uint8_t* out;
  {
    std::lock_guard<std::mutex> g(in.stageMutex);
    if (!in.inMix) return;
    out = in.stages.Run(block, bytes, in.on, in.value);
  }
  // When no room comes up within the wait, nothing is stored: the block is lost whole and the ring
  // stays aligned to blocks.
  in.ring.Write(out, bytes, kRingWriteWaitMs);
}

// ---------------------------------------------------------------- meters

void AudioMixerCore::SetMeterSource(int32_t index) {
  MutexLock lock(lock_);
  meterSource_ = index;
  if (index < 0) {
    for (int k : {kMeterInLeft, kMeterInRight, kMeterOutLeft, kMeterOutRight}) levels_[k] = 0;
    // Tells a pass in progress that its copy of the levels is out of date; without this it would
    // write the old values back over the zeros.
    ++levelEpoch_;
  }
}

void AudioMixerCore::Levels(int32_t out[6]) const {
  MutexLock lock(lock_);
  std::copy(levels_, levels_ + 6, out);
}

void AudioMixerCore::ClearLevels(bool mix, bool selected) {
  MutexLock lock(lock_);
  if (mix) levels_[kMeterMixLeft] = levels_[kMeterMixRight] = 0;
  if (selected)
    for (int k : {kMeterInLeft, kMeterInRight, kMeterOutLeft, kMeterOutRight}) levels_[k] = 0;
  ++levelEpoch_;
}

// ---------------------------------------------------------------- the mixing thread

uint32_t AudioMixerCore::MixThreadMain(void* self) {
  static_cast<AudioMixerCore*>(self)->MixThreadProc();
  return 0;
}

// Fills dst with one block, or returns false when none came in time or a stop was asked for. The
// loop uses dst as scratch space: with five blocks waiting it discards three and leaves two.
bool AudioMixerCore::ReadBlock(Input& in, uint8_t* dst) {
  // At most two blocks wait: older ones are dropped, which bounds the delay.
  while (in.ring.GetUsed() > 2 * kMixBlockBytes) in.ring.Read(dst, kMixBlockBytes, 0);
  const auto ready = [&] { return in.ring.GetUsed() >= kMixBlockBytes; };
  // The count is checked although the ring was just seen to hold a block, because AddToMix can
  // reset the ring between the look and the read.
  return WaitOnClock(ready, kPassSleepMs, kReadWaitMs, &stopRequest_) &&
         in.ring.Read(dst, kMixBlockBytes, 0) == kMixBlockBytes;
}

// Waits for room first, because a write with time-out 0 would push out the oldest unread sound
// instead. If the monitor does not make room in time the block is dropped. The wait holds up the
// whole pass, so a slow monitor also slows the mixing.
void AudioMixerCore::WriteMonitor(const uint8_t* mix) {
  const auto room = [&] { return monitor_.ring.GetFree() >= kMixBlockBytes; };
  if (WaitOnClock(room, kMonitorTryMs, kMonitorWaitMs, &stopRequest_)) monitor_.ring.Write(mix, kMixBlockBytes, 0);
}

// Each pass copies what it needs under lock_, reads and mixes without the lock, then takes it
// again to store the results. Interface calls are thus not held up by waits for sound.
void AudioMixerCore::MixThreadProc() {
  std::vector<int16_t> mix(kMixBlockSamples);
  std::vector<std::vector<int16_t>> blocks;
  while (!stopRequest_.load()) {
    std::vector<Input*> mixed;
    std::vector<PassInput> pass;
    int32_t levels[6];
    uint64_t epoch;
    {
      MutexLock lock(lock_);
      for (int32_t i = 0; i < Count(); ++i) {
        Input& in = *inputs_[size_t(i)];
        if (!in.record.inMix) continue;
        PassInput p;
        p.record = in.record;
        p.agcState = in.agcState;
        p.meterSource = i == meterSource_;
        pass.push_back(p);
        mixed.push_back(&in);
      }
      std::copy(levels_, levels_ + 6, levels);
      epoch = levelEpoch_;
    }
    // The buffers are kept between passes and only grow in number. Growing may move them, so the
    // block pointers are set anew in every pass.
    if (blocks.size() < mixed.size()) blocks.resize(mixed.size(), std::vector<int16_t>(kMixBlockSamples));
    for (size_t k = 0; k < mixed.size(); ++k) {
      auto* dst = reinterpret_cast<uint8_t*>(blocks[k].data());
      // A late input becomes silence instead of stopping the mix. Inputs are waited for one after
      // another, so three silent ones can stretch a pass by about 3 x 200 = 600 ms of program
      // clock.
      if (!ReadBlock(*mixed[k], dst)) std::memset(dst, 0, kMixBlockBytes);
      pass[k].block = blocks[k].data();
    }
    const bool any = MixPass(pass, mix.data(), levels);
    {
      MutexLock lock(lock_);
      // The state is stored only when gain control was on for this pass and the input is still in
      // the mix.
      for (size_t k = 0; k < mixed.size(); ++k)
        if (mixed[k]->record.inMix && pass[k].record.agcOn) mixed[k]->agcState = pass[k].agcState;
      // If the epoch was 7 at the copy and ClearLevels has since made it 8, this pass's levels are
      // discarded and the next pass starts from the cleared ones.
      if (epoch == levelEpoch_) std::copy(levels, levels + 6, levels_);
    }
    if (any) {
      // The monitor wait and the meter callback run with lock_ released, so the callback may call
      // Levels, which takes it.
      if (monitorOn_.load()) WriteMonitor(reinterpret_cast<const uint8_t*>(mix.data()));
      if (onMeters) onMeters();
    }
    passes_.fetch_add(1);
    ClockSleep(kPassSleepMs);
  }
  mixRunning_.store(false);
}

// ---------------------------------------------------------------- monitor

std::vector<std::string> AudioMixerCore::OutputList() const {
  std::vector<std::string> list{kDefaultOutputText};
  for (const std::string& s : qx::endpoint::OutputDevices()) list.push_back(s);
  return list;
}

// StopMonitor comes before the lock because it takes monitorMutex_ itself, and a std::mutex cannot
// be locked twice by one thread. The default entry is chosen by the flag and passed on as -1,
// without a search for its text.
void AudioMixerCore::StartMonitor(const std::string& entryText, bool isDefaultEntry) {
  StopMonitor();
  std::lock_guard<std::mutex> g(monitorMutex_);
  monitor_.SetDeviceList(qx::endpoint::MonitorDeviceList());
  monitor_.Start(kMixRate, isDefaultEntry ? -1 : FindWaveOutDevice(entryText));
}

void AudioMixerCore::StopMonitor() {
  std::lock_guard<std::mutex> g(monitorMutex_);
  if (!monitor_.IsOpen()) return;
  // The buffers at the device play out on the program clock: this thread
  // lets a manual clock it drives move meanwhile (a real clock just sleeps),
  // but no faster than twice real time, since the device hands its buffers
  // back on a thread of its own that a busy machine may hold up. Unpaced,
  // the clock could run minutes ahead, and every capture then had minutes of
  // sound due at once.
  qx::Event done(qx::kManualReset);
  std::thread stopper([&] {
    monitor_.Stop();
    done.Set();
  });
  WaitOnClock([&] { return done.Wait(kLookMs); }, kPassSleepMs, kNoLimit, nullptr);
  // done is set just before the thread returns, so the join is still needed: the lambda refers to
  // locals of this function, and destroying a joinable std::thread ends the program.
  stopper.join();
}

// Only records the choice; the monitor is started and stopped separately. Both values change under
// lock_ so that Save sees a matching pair.
void AudioMixerCore::SetMonitorSwitch(bool on, const std::string& deviceText) {
  MutexLock lock(lock_);
  monitorOn_.store(on);
  monitorDevice_ = deviceText;
}

std::string AudioMixerCore::MonitorDevice() const {
  MutexLock lock(lock_);
  return monitorDevice_;
}

// ---------------------------------------------------------------- publication and file

void AudioMixerCore::MarkChanged() {
  MutexLock lock(lock_);
  changed_ = true;
}

bool AudioMixerCore::Changed() const {
  MutexLock lock(lock_);
  return changed_;
}

void AudioMixerCore::PublishIfChanged() {
  MutexLock lock(lock_);
  if (!changed_) return;
  // Slots beyond the present inputs are filled with empty records: with 3 inputs, slots 0 to 2
  // carry records and the rest are blank. The flag is cleared under the same lock, so a later
  // change is kept for the next call.
  for (int i = 0; i < kAudioMixerMaxInputs; ++i)
    published_[i] = i < Count() ? inputs_[size_t(i)]->record : AudioMixerInput{};
  publisher_.Publish(Count(), published_);
  changed_ = false;
}

// With restore the inputs are written as Open loaded them, undoing this session's edits in the
// file, while the monitor switch and device are still the current ones.
bool AudioMixerCore::Save(bool restore) {
  AudioMixerSetup s;
  {
    MutexLock lock(lock_);
    s.monitorOn = monitorOn_.load() ? 1 : 0;
    s.monitorDevice = monitorDevice_;
    if (restore) {
      s.inputs = startup_.inputs;
    } else {
      for (auto& in : inputs_) s.inputs.push_back(in->record);
    }
  }
  // Runs on the copy after lock_ is released, so the file work does not hold up the mixing thread.
  return SaveAudioMixerSetup(setupPath_, s);
}

}  // namespace qx::mixers
