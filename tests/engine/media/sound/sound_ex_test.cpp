// The ring-fed sound output on the fake device (on the manual clock, so the
// sound played at any test time is known).
#include "engine/media/sound/sound_ex.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/manual_clock.h"
#include "tests/support/clock_steps.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace {

// Real-time wait for what another thread does after the clock moved.
template <typename Pred>
bool WaitFor(Pred pred, uint32_t ms = qxtest::kHangMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The device's account settles over kSettleMs of the clock and the clock is
// placed from it. The refill thread looks at the account in real time: a
// look that came late on a busy machine starts the span anew, so the clock
// then moves on a millisecond at a time until the sound is placed.
bool SettleAndPlace(qx::ManualClock& manual, const CSoundEx& sound) {
  manual.Advance(CSoundEx::kSettleMs);
  return qxtest::StepUntil(
      [&] {
        qxtest::Settle(10, [&] { return sound.Placed(); });
        if (!sound.Placed()) manual.Advance(1);
      },
      [&] { return sound.Placed(); });
}

// Moves the clock 10 ms at a time, each step giving the threads a settle
// span, until done() holds.
bool MoveUntil(qx::ManualClock& manual, const std::function<bool()>& done) {
  return qxtest::StepUntil(
      [&] {
        manual.Advance(10);
        qxtest::Settle(10, done);
      },
      done);
}

// Starts the sound held to `heard` (declared before the sound, which places
// it from its refill thread until it stops).
void StartHeld(CSoundEx& sound, qx::PlaybackClock& heard, int32_t rate) {
  sound.ring.Allocate(176400);
  heard.Restart(0, 1.0, true);
  sound.HoldTo(&heard, 300);
  ASSERT_TRUE(sound.Start(rate, -1));
}

struct FakeRig {
  FakeAudioSink* sink = nullptr;
  std::string openedName;
  bool failOpen = false;
  CSoundEx sound{[this](const std::string& name) {
    auto s = std::make_unique<FakeAudioSink>();
    s->UseProgramClock(true);
    s->FailOpen(failOpen);
    sink = s.get();
    openedName = name;
    return std::unique_ptr<AudioSink>(std::move(s));
  }};
  FakeRig() {
    sound.SetDeviceList({"default", "hw:0", "plughw:1"});
    sound.ring.Allocate(176400);
  }
};

TEST(CSoundEx, BufferLengthFollowsTheRate) {
  const struct {
    int rate, bytes;
  } cases[] = {{2000, 512}, {8000, 2048}, {44100, 16384}, {48000, 16384}, {96000, 32768}, {192000, 65536}};
  for (const auto& c : cases) EXPECT_EQ(CSoundEx::BufferLengthForRate(c.rate), c.bytes) << c.rate;
  FakeRig rig;
  ASSERT_TRUE(rig.sound.Start(8000, 0));
  EXPECT_EQ(rig.sound.BufferLength(), 2048);
  EXPECT_EQ(rig.openedName, "hw:0");  // device 0 is entry 1
  const WaveFormat f = rig.sink->Format();
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.bits, 16);
  EXPECT_EQ(f.rate, 8000);
  rig.sound.Stop();
  ASSERT_TRUE(rig.sound.Start(8000, -1));
  EXPECT_EQ(rig.openedName, "default");
  rig.sound.Stop();
  ASSERT_TRUE(rig.sound.Start(8000, 7));  // past the list: the default device
  EXPECT_EQ(rig.openedName, "default");
}

// After the clock moved: the device has handed back `played` buffers and
// the refill thread has queued both again.
bool Settled(FakeAudioSink* sink, size_t played) {
  return WaitFor([&] { return sink->PlayedLengths().size() == played && sink->Queued() == 2; });
}

// Stop lets the buffers at the device play out: the clock moves on while
// it waits.
void StopOnClock(qx::ManualClock& clock, CSoundEx& sound) {
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    sound.Stop();
    done = true;
  });
  while (!done) {
    clock.Advance(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stopper.join();
}

// Half a buffer waits: silence until the whole buffer is there, which then
// plays whole and in order.
TEST(CSoundEx, UnderrunPlaysSilenceThenTheWholeBuffer) {
  qx::ManualClock clock;
  FakeRig rig;
  ASSERT_TRUE(rig.sound.Start(44100, -1));
  const int32_t len = rig.sound.BufferLength();  // 4096 frames, 92.9 ms
  FakeAudioSink* sink = rig.sink;
  // The two 4-byte primers come back after their frame; silence goes out.
  clock.Advance(1);
  ASSERT_TRUE(Settled(sink, 2));
  std::vector<uint8_t> sound(static_cast<size_t>(len));
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_EQ(rig.sound.ring.Write(sound.data(), len / 2, 0), 1);
  // The first silent buffer ends; half a buffer is not enough: silence again.
  clock.Advance(93);
  ASSERT_TRUE(Settled(sink, 3));
  EXPECT_EQ(rig.sound.ring.GetUsed(), len / 2);
  ASSERT_EQ(rig.sound.ring.Write(sound.data() + len / 2, len / 2, 0), 1);
  // The next buffer to come back takes the whole of it.
  clock.Advance(93);
  ASSERT_TRUE(Settled(sink, 4));
  EXPECT_EQ(rig.sound.ring.GetUsed(), 0);
  clock.Advance(93);
  ASSERT_TRUE(Settled(sink, 5));
  clock.Advance(93);
  ASSERT_TRUE(Settled(sink, 6));
  const std::vector<uint8_t> played = sink->PlayedBytes();
  ASSERT_EQ(played.size(), 8u + 4u * static_cast<size_t>(len));
  for (size_t i = 8; i < 8 + 3 * static_cast<size_t>(len); ++i) ASSERT_EQ(played[i], 0) << i;
  EXPECT_EQ(0, std::memcmp(played.data() + 8 + 3 * len, sound.data(), static_cast<size_t>(len)));
  // The clock tells what was played: the primers' 2 frames and 4 buffers
  // by 372 ms (2 + 16384 frames end at 371.6 ms).
  EXPECT_EQ(sink->PlayedFrames(), 2 + 4 * len / 4);
  EXPECT_EQ(rig.sound.Underruns(), 5);  // 3 before the sound, 2 after
  StopOnClock(clock, rig.sound);
}

// Sound frames numbered from 1 (silence is 0), `frames` of them from frame
// `from` on, marked with their times as the owner marks them.
void WriteNumbered(CSoundEx& sound, int32_t from, int32_t frames, int32_t rate) {
  std::vector<uint8_t> piece(static_cast<size_t>(frames) * 4);
  for (int32_t i = 0; i < frames; ++i) {
    const int32_t n = from + i + 1;
    piece[size_t(i) * 4] = uint8_t(n);
    piece[size_t(i) * 4 + 1] = uint8_t(n >> 8);
    piece[size_t(i) * 4 + 2] = uint8_t(n >> 16);
    piece[size_t(i) * 4 + 3] = 0;
  }
  sound.MarkTime(int64_t(from) * 4, double(from) / rate);
  ASSERT_EQ(sound.ring.Write(piece.data(), frames * 4, 0), 1);
}

// The owner writing numbered pieces of 0.1 s while `more` says so.
template <typename More>
void WritePieces(CSoundEx& sound, int32_t* written, int32_t rate, More more) {
  while (more()) {
    WriteNumbered(sound, *written, rate / 10, rate);
    *written += rate / 10;
  }
}

// The number of each frame the device played (0: silence).
std::vector<int32_t> PlayedNumbers(const FakeAudioSink* sink) {
  const std::vector<uint8_t> bytes = sink->PlayedBytes();
  std::vector<int32_t> numbers;
  for (size_t k = 0; k + 3 < bytes.size(); k += 4) numbers.push_back(bytes[k] | bytes[k + 1] << 8 | bytes[k + 2] << 16);
  return numbers;
}

// A sink factory that makes a Device and tells which.
template <typename Device>
CSoundEx::SinkFactory Making(Device** made) {
  return [made](const std::string&) {
    auto d = std::make_unique<Device>();
    *made = d.get();
    return std::unique_ptr<AudioSink>(std::move(d));
  };
}

// A device that holds `holds` frames more than the fake's buffers before
// its sound is heard (a sound server, headphones with a long way to the ear).
struct SlowDevice : AudioSink {
  explicit SlowDevice(int64_t holds = 0) : holds_(holds) {}
  FakeAudioSink fake;
  bool Open(const WaveFormat& f, DoneCallback done, void* instance) override {
    fake.UseProgramClock(true);
    return fake.Open(f, done, instance);
  }
  bool Reset() override { return fake.Reset(); }
  bool Write(WaveHeader* h) override { return fake.Write(h); }
  int Close() override { return fake.Close(); }
  int64_t PendingFrames() override {
    const int64_t pending = fake.PendingFrames();
    return pending < 0 ? pending : pending + holds_;
  }
  int64_t holds_;
};

// A held output on the manual clock: the owner's clock and picture flag,
// the device, and the frames written so far (numbered, marked).
struct HeldRig {
  static constexpr int32_t kRate = 44100;
  static constexpr int32_t kPrefillMs = 300;
  explicit HeldRig(int64_t deviceHolds = 0)
      : sound([this, deviceHolds](const std::string&) {
          auto d = std::make_unique<SlowDevice>(deviceHolds);
          device = d.get();
          return std::unique_ptr<AudioSink>(std::move(d));
        }) {
    sound.ring.Allocate(176400);
    clock.Restart(0, 1.0, true);
    sound.HoldTo(&clock, kPrefillMs, &pictureUp);
  }
  // Writes sound up to `toMs` of media time.
  void WriteTo(double toMs) {
    const auto to = static_cast<int32_t>(toMs * kRate / 1000);
    if (to > written) WriteNumbered(sound, written, to - written, kRate);
    written = std::max(written, to);
  }
  // When play time 0 is heard (program ms), NaN while the clock is held.
  double Clock() const { return clock.AnchorMs(); }
  // The device's account settles, and the clock is placed from it.
  bool SettleAndPlace(qx::ManualClock& manual) { return ::SettleAndPlace(manual, sound); }
  qx::PlaybackClock clock;
  std::atomic<bool> pictureUp{false};
  SlowDevice* device = nullptr;
  int32_t written = 0;
  CSoundEx sound;
};

// The device's frames after the two primers: each frame's number (0:
// silence).
std::vector<int32_t> AfterPrimers(const FakeAudioSink* sink) {
  std::vector<int32_t> numbers = PlayedNumbers(sink);
  numbers.erase(numbers.begin(), numbers.begin() + std::min<size_t>(2, numbers.size()));
  return numbers;
}

// Sound held to a picture: nothing goes to the device before the prefill
// waits in the ring and the picture is up, whichever comes last; then the
// sound plays from its first frame on, every frame once and without a gap,
// and the clock says when its first frame is heard: when it went to the
// device, plus what the device holds before it. Nothing moves the clock
// after that while the sound comes in time.
TEST(CSoundEx, HeldSoundStartsWithItsFirstFrameAndTellsWhenItIsHeard) {
  const struct {
    const char* name;
    bool pictureLast;     // the picture comes up after the prefill waits
    int64_t deviceHolds;  // frames the device holds beyond its buffers
  } cases[] = {
      {"the picture up last", true, 0},
      {"the sound last", false, 0},
      {"a device that holds 0.4 s", true, HeldRig::kRate * 2 / 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qx::ManualClock clock;
    HeldRig rig(c.deviceHolds);
    ASSERT_TRUE(rig.sound.Start(HeldRig::kRate, -1));
    const int32_t len = rig.sound.BufferLength();
    clock.Advance(1);  // the primers come back
    ASSERT_TRUE(WaitFor([&] { return rig.device->fake.PlayedLengths().size() == 2; }));
    if (!c.pictureLast) rig.pictureUp = true;
    // Less than the prefill, then all of it: nothing goes out before both.
    rig.WriteTo(HeldRig::kPrefillMs - 100);
    clock.Advance(20);
    rig.WriteTo(500);
    if (c.pictureLast) {
      clock.Advance(20);
      qxtest::Settle(50, [] { return false; });
      EXPECT_EQ(rig.device->fake.Queued(), 0) << "no sound before the picture is up";
      EXPECT_TRUE(std::isnan(rig.Clock()));
      rig.pictureUp = true;
    }
    ASSERT_TRUE(WaitFor([&] { return rig.device->fake.Queued() == 2; }));
    const double wentOut = double(qx::ClockMs());
    // The pictures wait until the device's account has held still.
    EXPECT_TRUE(std::isnan(rig.Clock()));
    ASSERT_TRUE(rig.SettleAndPlace(clock));
    EXPECT_NEAR(rig.Clock(), wentOut + double(c.deviceHolds) * 1000 / HeldRig::kRate, 0.05);
    // Played on with the owner writing ahead: every frame once, in order,
    // no silence between them.
    for (int i = 0; i < 16; ++i) {
      rig.WriteTo(double(qx::ClockMs()) - wentOut + 500);
      clock.Advance(i == 0 ? 93 - CSoundEx::kSettleMs : 93);
      ASSERT_TRUE(Settled(&rig.device->fake, size_t(3 + i)));
    }
    const std::vector<int32_t> numbers = AfterPrimers(&rig.device->fake);
    ASSERT_GE(numbers.size(), size_t(16 * len / 4));
    for (size_t k = 0; k < numbers.size(); ++k) ASSERT_EQ(numbers[k], int32_t(k + 1)) << k;
    EXPECT_EQ(rig.sound.ClockMoves(), 0);
    EXPECT_EQ(rig.sound.Underruns(), 0);
    StopOnClock(clock, rig.sound);
  }
}

// The owner runs dry for a while after the start: what the ring holds
// plays (after a short wait for the rest), silence follows, and the sound
// goes on where it stopped once it comes, nothing of it dropped; the clock
// moves on by the silence, so that every frame is still heard at its place
// on it. A sound that ends with less than a buffer plays to its last frame.
TEST(CSoundEx, AGapForWantOfSoundMovesTheClockByItsLength) {
  qx::ManualClock clock;
  HeldRig rig;
  rig.pictureUp = true;
  ASSERT_TRUE(rig.sound.Start(HeldRig::kRate, -1));
  clock.Advance(1);
  ASSERT_TRUE(WaitFor([&] { return rig.device->fake.PlayedLengths().size() == 2; }));
  // 0.35 s: three buffers and most of a fourth.
  rig.WriteTo(350);
  ASSERT_TRUE(WaitFor([&] { return rig.device->fake.Queued() == 2; }));
  const double wentOut = double(qx::ClockMs());
  ASSERT_TRUE(rig.SettleAndPlace(clock));
  const double first = rig.Clock();
  // Heard as it went out: the device held nothing but the primers' frames,
  // whose run it goes on (within a millisecond).
  EXPECT_NEAR(first, wentOut, 1.0);
  size_t played = 2;
  for (int i = 0; i < 6; ++i) {
    clock.Advance(i == 0 ? 93 - CSoundEx::kSettleMs : 93);
    ASSERT_TRUE(Settled(&rig.device->fake, ++played));
  }
  // The rest of the sound, then more buffers, its tail less than a buffer.
  rig.WriteTo(700);
  for (int i = 0; i < 8; ++i) {
    clock.Advance(93);
    ASSERT_TRUE(Settled(&rig.device->fake, ++played));
  }
  const std::vector<int32_t> numbers = AfterPrimers(&rig.device->fake);
  // Every frame once and in order, a run of silence where the sound ran out.
  int32_t next = 1;
  int64_t gap = -1, silent = 0;
  for (size_t k = 0; k < numbers.size(); ++k) {
    if (numbers[k] == 0) {
      ++silent;
      continue;
    }
    ASSERT_EQ(numbers[k], next) << k;
    if (silent > 0 && gap < 0) gap = silent;
    ASSERT_TRUE(silent == 0 || gap == silent) << "one gap only, at " << k;
    silent = 0;
    ++next;
  }
  EXPECT_EQ(next - 1, rig.written) << "the tail of the sound was played";
  ASSERT_GT(gap, 0);
  // The clock moved by the gap: frame n is heard at first + (n - 1 + gap) / rate.
  EXPECT_NEAR(rig.Clock(), first + double(gap) * 1000 / HeldRig::kRate, 1e-6);
  EXPECT_EQ(rig.sound.ClockMoves(), 1);
  StopOnClock(clock, rig.sound);
}

// A device that stalls for a while (a sound server that stopped) and then
// plays on: its account of what it holds shows the sound later than the
// clock says, for good, and the clock follows once the account has stayed
// apart for kDriftWindow buffers. The sound itself loses nothing.
TEST(CSoundEx, ADeviceThatStallsMovesTheClockNotTheSound) {
  struct StallingDevice : AudioSink {
    FakeAudioSink fake;
    std::mutex m;
    bool stalled = false;
    std::vector<WaveHeader*> held;
    bool Open(const WaveFormat& f, DoneCallback done, void* instance) override {
      fake.UseProgramClock(true);
      return fake.Open(f, done, instance);
    }
    void Resume() {
      std::lock_guard<std::mutex> lock(m);
      stalled = false;
      for (WaveHeader* h : held) fake.Write(h);
      held.clear();
    }
    size_t Held() {
      std::lock_guard<std::mutex> lock(m);
      return held.size();
    }
    bool Reset() override {
      Resume();
      return fake.Reset();
    }
    bool Write(WaveHeader* h) override {
      std::lock_guard<std::mutex> lock(m);
      if (!stalled) return fake.Write(h);
      held.push_back(h);
      return true;
    }
    int Close() override { return fake.Close(); }
    int64_t PendingFrames() override {
      std::lock_guard<std::mutex> lock(m);
      int64_t pending = fake.PendingFrames();
      if (pending < 0) return pending;
      for (const WaveHeader* h : held) pending += h->bytesRecorded / 4;
      return pending;
    }
  };
  constexpr int32_t kRate = 44100;
  qx::ManualClock clock;
  StallingDevice* device = nullptr;
  qx::PlaybackClock heard;
  CSoundEx sound(Making(&device));
  StartHeld(sound, heard, kRate);
  int32_t written = 0;
  auto feed = [&] { WritePieces(sound, &written, kRate, [&] { return sound.ring.GetFree() > kRate / 10 * 4; }); };
  feed();
  clock.Advance(1);
  ASSERT_TRUE(Settled(&device->fake, 2));
  ASSERT_TRUE(SettleAndPlace(clock, sound));
  const double first = heard.AnchorMs();
  size_t played = 2;
  auto step = [&] {
    clock.Advance(93);
    ++played;
    ASSERT_TRUE(Settled(&device->fake, played));
    feed();
  };
  for (int i = 0; i < 8; ++i) step();
  EXPECT_EQ(heard.AnchorMs(), first);
  // 0.6 s of stall: the buffers at the device play out, the next two wait
  // in it; it plays on from the resumption.
  device->stalled = true;
  for (int i = 0; i < 6; ++i) clock.Advance(100);
  played += 2;
  ASSERT_TRUE(WaitFor([&] { return device->fake.PlayedLengths().size() == played && device->Held() == 2; }));
  const uint64_t resumedMs = qx::ClockMs();
  const size_t framesBefore = PlayedNumbers(&device->fake).size();
  device->Resume();
  for (int i = 0; i < CSoundEx::kDriftWindow + 8; ++i) step();
  // The last frame heard against the clock: in place within the tolerance.
  const std::vector<int32_t> numbers = PlayedNumbers(&device->fake);
  ASSERT_GT(numbers.size(), framesBefore);
  ASSERT_GT(numbers.back(), 0);
  const double heardMs = double(resumedMs) + double(numbers.size() - 1 - framesBefore) * 1000 / kRate;
  const double placeMs = heard.AnchorMs() + double(numbers.back() - 1) * 1000 / kRate;
  EXPECT_NEAR(heardMs, placeMs, CSoundEx::kDriftToleranceMs + 1);
  EXPECT_GE(sound.ClockMoves(), 1);
  // Every frame once, in order: nothing dropped to make up the stall.
  int32_t next = 1;
  for (int32_t n : numbers) {
    if (n != 0) {
      ASSERT_EQ(n, next++);
    }
  }
  StopOnClock(clock, sound);
}

// No sound comes: after kFirstSoundWaitMs the picture is let go with the
// clock set to then; a sound that comes later sets it anew from its own
// first frame.
TEST(CSoundEx, HeldSoundThatNeverComesLetsThePictureGo) {
  qx::ManualClock clock;
  HeldRig rig;
  rig.pictureUp = true;
  ASSERT_TRUE(rig.sound.Start(HeldRig::kRate, -1));
  const double started = double(qx::ClockMs());
  clock.Advance(1);
  ASSERT_TRUE(WaitFor([&] { return rig.device->fake.PlayedLengths().size() == 2; }));
  clock.Advance(CSoundEx::kFirstSoundWaitMs);
  ASSERT_TRUE(WaitFor([&] { return std::isfinite(rig.Clock()); }));
  EXPECT_GE(rig.Clock(), started + CSoundEx::kFirstSoundWaitMs);
  EXPECT_EQ(rig.device->fake.Queued(), 0);
  clock.Advance(500);
  // Less than the prefill, but past the wait: a buffer's worth goes, and
  // places the clock anew once the device's account holds still.
  rig.WriteTo(120);
  ASSERT_TRUE(WaitFor([&] { return rig.device->fake.Queued() > 0; }));
  const double wentOut = double(qx::ClockMs());
  ASSERT_TRUE(rig.SettleAndPlace(clock));
  EXPECT_NEAR(rig.Clock(), wentOut, 0.05);
  StopOnClock(clock, rig.sound);
}

// A device that begins to play what it is given only `delayMs` after its
// first buffer (a sound server whose sink renders far ahead plays what it
// rendered first) and tells nothing of that until then: before, its account
// is what it was given, none of it heard; after, the truth.
struct LateStartDevice : AudioSink {
  explicit LateStartDevice(uint64_t delayMs) : delayMs_(delayMs) {}
  FakeAudioSink fake;
  bool Open(const WaveFormat& f, DoneCallback done, void* instance) override {
    fake.UseProgramClock(true);
    rate_ = f.rate;
    return fake.Open(f, done, instance);
  }
  bool Reset() override { return fake.Reset(); }
  bool Write(WaveHeader* h) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (h->bytesRecorded > 4) {
        if (!written_) firstMs_ = qx::ClockMs();
        written_ += h->bytesRecorded / 4;
      }
    }
    return fake.Write(h);
  }
  int Close() override { return fake.Close(); }
  int64_t PendingFrames() override {
    std::lock_guard<std::mutex> lock(m_);
    const uint64_t now = qx::ClockMs();
    const uint64_t playsFrom = firstMs_ + delayMs_;
    const int64_t heard = written_ && now > playsFrom ? int64_t(now - playsFrom) * rate_ / 1000 : 0;
    return std::max<int64_t>(0, written_ - heard);
  }
  uint64_t FirstMs() {
    std::lock_guard<std::mutex> lock(m_);
    return firstMs_;
  }

 private:
  std::mutex m_;
  uint64_t delayMs_;
  int32_t rate_ = 44100;
  int64_t written_ = 0;
  uint64_t firstMs_ = 0;
};

// The device begins to play the sound 600 ms after it went out: the clock
// stays held meanwhile (the pictures wait; only the play time the sound is
// read ahead of follows the device's account), and is placed at when the
// first frame is heard once the device plays.
TEST(CSoundEx, TheFirstPlacementWaitsUntilTheDevicePlays) {
  constexpr int32_t kRate = 44100;
  constexpr uint64_t kDelayMs = 600;
  qx::ManualClock clock;
  LateStartDevice* device = nullptr;
  qx::PlaybackClock heard;
  CSoundEx sound([&](const std::string&) {
    auto d = std::make_unique<LateStartDevice>(kDelayMs);
    device = d.get();
    return std::unique_ptr<AudioSink>(std::move(d));
  });
  StartHeld(sound, heard, kRate);
  int32_t written = 0;
  auto feed = [&] { WritePieces(sound, &written, kRate, [&] { return sound.ring.GetFree() > kRate / 10 * 4; }); };
  feed();
  clock.Advance(1);
  ASSERT_TRUE(WaitFor([&] { return device->FirstMs() != 0; }));
  const double firstOut = double(device->FirstMs());
  // Before the device plays: held, however long the account is looked at.
  while (double(qx::ClockMs()) < firstOut + kDelayMs - 20) {
    clock.Advance(10);
    qxtest::Settle(20, [] { return false; });
    feed();
    ASSERT_FALSE(heard.Started()) << qx::ClockMs() - firstOut;
    ASSERT_FALSE(sound.Placed());
  }
  // Once it plays and its account has held still: placed where the first
  // frame was heard.
  ASSERT_TRUE(qxtest::StepUntil(
      [&] {
        clock.Advance(10);
        qxtest::Settle(20, [] { return false; });
        feed();
      },
      [&] { return sound.Placed(); }));
  EXPECT_NEAR(heard.AnchorMs(), firstOut + kDelayMs, 1.0);
  StopOnClock(clock, sound);
}

// Devices that can drop what they hold (a sound server's stream) are kept by
// a restart at the same rate: flushed, and the new sound plays from its
// first frame, held anew. One that can drop only by starting anew (ALSA) is
// replaced: the new one opens before the old one closes. Idle, the device
// plays silence and closes once kIdleCloseMs pass without a Start.
TEST(CSoundEx, ARestartKeepsAFlushableDeviceAndReplacesTheOthers) {
  struct Device : AudioSink {
    Device(bool flushes, std::vector<std::string>* log, int n) : flushes_(flushes), log_(log), n_(n) {}
    FakeAudioSink fake;
    bool Open(const WaveFormat& f, DoneCallback done, void* instance) override {
      log_->push_back("open " + std::to_string(n_));
      fake.UseProgramClock(true);
      return fake.Open(f, done, instance);
    }
    bool Reset() override { return fake.Reset(); }
    bool Flush() override {
      if (!flushes_) return false;
      log_->push_back("flush " + std::to_string(n_));
      return fake.Reset();
    }
    bool Write(WaveHeader* h) override { return fake.Write(h); }
    int Close() override {
      log_->push_back("close " + std::to_string(n_));
      return fake.Close();
    }
    int64_t PendingFrames() override { return fake.PendingFrames(); }
    bool flushes_;
    std::vector<std::string>* log_;
    int n_;
  };
  constexpr int32_t kRate = 44100;
  for (const bool flushes : {true, false}) {
    SCOPED_TRACE(flushes ? "flushes" : "cannot flush");
    qx::ManualClock clock;
    std::vector<std::string> log;
    std::vector<Device*> devices;
    qx::PlaybackClock heard;  // outlives the sound, which places it
    CSoundEx sound([&](const std::string&) {
      auto d = std::make_unique<Device>(flushes, &log, int(devices.size()));
      devices.push_back(d.get());
      return std::unique_ptr<AudioSink>(std::move(d));
    });
    sound.ring.Allocate(176400);
    std::atomic<bool> up{true};
    // Two playbacks, each held and played for a while, its frames numbered
    // from 1.
    for (int playback = 0; playback < 2; ++playback) {
      heard.Restart(0, 1.0, true);
      sound.HoldTo(&heard, 300, &up);
      ASSERT_TRUE(sound.Start(kRate, -1));
      int32_t written = 0;
      WritePieces(sound, &written, kRate, [&] { return written < kRate / 2; });
      clock.Advance(1);
      // Placed, then a few buffers played (fewer than the sound written):
      // the time moves no faster than the refill thread and the device look.
      const auto played = [&] { return devices.back()->fake.PlayedLengths().size(); };
      ASSERT_TRUE(MoveUntil(clock, [&] { return sound.Placed(); }));
      while (played() < 4) {
        const size_t before = played();
        ASSERT_TRUE(MoveUntil(clock, [&] { return played() > before; }))
            << playback << " played " << before << " queued " << devices.back()->fake.Queued();
      }
    }
    const std::vector<std::string> expected = flushes ? std::vector<std::string>{"open 0", "flush 0"}
                                                      : std::vector<std::string>{"open 0", "open 1", "close 0"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(sound.Opens(), flushes ? 1 : 2);
    EXPECT_EQ(sound.Restarts(), flushes ? 1 : 0);
    // The second playback's sound from its first frame, none of the first's
    // after it (the kept device was flushed; the new one had none).
    const FakeAudioSink& last = devices.back()->fake;
    std::vector<int32_t> numbers = PlayedNumbers(&last);
    size_t at = 0;
    if (flushes) {
      // Past the first playback's frames, up to the flush: a run from 1.
      for (size_t k = numbers.size(); k-- > 1;)
        if (numbers[k] == 1 && numbers[k - 1] != 0) at = k;
      for (size_t k = numbers.size(); k-- > 0 && at == 0;)
        if (numbers[k] == 1) at = k;
    } else {
      while (at < numbers.size() && numbers[at] == 0) ++at;
    }
    ASSERT_LT(at, numbers.size());
    for (size_t k = at; k < numbers.size(); ++k) ASSERT_EQ(numbers[k], int32_t(k - at + 1)) << k;
    // Idle: silent, then closed once kIdleCloseMs have passed without a Start.
    sound.Idle();
    clock.Advance(CSoundEx::kIdleCloseMs - 100);
    qxtest::Settle(20, [] { return false; });
    EXPECT_TRUE(sound.RefillRunning());
    ASSERT_TRUE(qxtest::StepUntil([&] { clock.Advance(50); }, [&] { return !sound.RefillRunning(); }));
    EXPECT_FALSE(devices.back()->fake.IsOpen());
    sound.Stop();
  }
}

// Mute: the ring drains at the playback rate, the device plays silence.
TEST(CSoundEx, MutePlaysSilenceAtTheRingsRate) {
  qx::ManualClock clock;
  FakeRig rig;
  std::atomic<int32_t> mute{1};
  rig.sound.SetMuteSource(&mute);
  ASSERT_TRUE(rig.sound.Start(8000, -1));
  const int32_t len = rig.sound.BufferLength();  // 2048 bytes: 64 ms
  std::vector<uint8_t> sound(static_cast<size_t>(4 * len), 0x55);
  ASSERT_EQ(rig.sound.ring.Write(sound.data(), 4 * len, 0), 1);
  clock.Advance(1);  // the primers: the first two buffers take from the ring
  ASSERT_TRUE(Settled(rig.sink, 2));
  EXPECT_EQ(rig.sound.ring.GetUsed(), 2 * len);
  clock.Advance(64);
  ASSERT_TRUE(Settled(rig.sink, 3));
  EXPECT_EQ(rig.sound.ring.GetUsed(), len);
  clock.Advance(64);
  ASSERT_TRUE(Settled(rig.sink, 4));
  EXPECT_EQ(rig.sound.ring.GetUsed(), 0);
  for (uint8_t b : rig.sink->PlayedBytes()) ASSERT_EQ(b, 0);
  EXPECT_EQ(rig.sound.Underruns(), 0);
  StopOnClock(clock, rig.sound);
}

// Stop right after Start: the primers come back, the refill thread is
// joined, every buffer was handed back, and the device is closed.
TEST(CSoundEx, StopRightAfterStartJoinsAndHandsEverythingBack) {
  FakeRig rig;  // the system clock: the primers come back at once
  ASSERT_TRUE(rig.sound.Start(44100, -1));
  EXPECT_TRUE(rig.sound.RefillRunning());
  rig.sound.Stop();
  EXPECT_FALSE(rig.sound.RefillRunning());
  EXPECT_FALSE(rig.sound.IsOpen());
  EXPECT_FALSE(rig.sink->IsOpen());
  EXPECT_GE(rig.sink->Resets(), 2);  // the priming reset and Stop's
  EXPECT_GE(rig.sink->Writes(), 2);
  EXPECT_EQ(rig.sink->Returns(), rig.sink->Writes());  // every buffer came back
  rig.sound.Stop();                                    // a second Stop does nothing
}

// A device that stops draining: Stop waits 2 s at most, then the device
// hands back what it holds before the thread is joined.
TEST(CSoundEx, StopOfAStalledDeviceHandsBackQueuedBuffers) {
  qx::ManualClock clock;  // never advanced: nothing plays
  FakeRig rig;
  ASSERT_TRUE(rig.sound.Start(44100, -1));
  rig.sound.Stop();
  EXPECT_FALSE(rig.sound.RefillRunning());
  EXPECT_FALSE(rig.sink->IsOpen());
  EXPECT_TRUE(rig.sink->PlayedLengths().empty());
  EXPECT_EQ(rig.sink->Writes(), 2);   // the primers, never played
  EXPECT_EQ(rig.sink->Returns(), 2);  // handed back by the device's reset
}

TEST(CSoundEx, ADeviceThatCannotOpenStartsNoRefillThread) {
  FakeRig rig;
  rig.failOpen = true;
  EXPECT_FALSE(rig.sound.Start(44100, -1));
  EXPECT_FALSE(rig.sound.RefillRunning());
  EXPECT_FALSE(rig.sink->IsOpen());
  rig.sound.Stop();
  EXPECT_FALSE(rig.sound.IsOpen());
}

// ALSA: the "null" device, and a "file" PCM over it (from an .asoundrc in a
// temporary HOME) that records every byte the player wrote. Both skip where
// ALSA cannot make the device.
class CSoundExAlsa : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    oldHome_ = home ? home : "";
    hadHome_ = home != nullptr;
  }
  void TearDown() override {
    if (hadHome_)
      setenv("HOME", oldHome_.c_str(), 1);
    else
      unsetenv("HOME");
    snd_config_update_free_global();
  }
  std::string oldHome_;
  bool hadHome_ = false;
};

TEST_F(CSoundExAlsa, NullDevicePlaysTheRing) {
  CSoundEx sound;
  sound.SetDeviceList({"default", "null"});
  sound.ring.Allocate(176400);
  if (!sound.Start(44100, 0)) GTEST_SKIP() << "ALSA cannot open \"null\" here";
  std::vector<uint8_t> pcm(static_cast<size_t>(4 * sound.BufferLength()), 0x11);
  ASSERT_EQ(sound.ring.Write(pcm.data(), static_cast<int32_t>(pcm.size()), 0), 1);
  ASSERT_TRUE(WaitFor([&] { return sound.ring.GetUsed() == 0; }));
  sound.Stop();
  EXPECT_FALSE(sound.RefillRunning());
}

TEST_F(CSoundExAlsa, FilePcmHoldsExactlyTheBytesWritten) {
  qxtest::ScratchDir home("sound-ex-alsa");
  const std::string file = home.File("played.raw");
  {
    FILE* rc = std::fopen(home.File(".asoundrc").c_str(), "w");
    ASSERT_NE(rc, nullptr);
    std::fprintf(rc, "pcm.qxrecord {\n type file\n slave.pcm \"null\"\n file \"%s\"\n format \"raw\"\n}\n",
                 file.c_str());
    std::fclose(rc);
  }
  setenv("HOME", home.path().c_str(), 1);
  snd_config_update_free_global();
  CSoundEx sound;
  sound.SetDeviceList({"default", "qxrecord"});
  sound.ring.Allocate(176400);
  if (!sound.Start(44100, 0)) GTEST_SKIP() << "ALSA cannot make the file PCM here";
  const int32_t len = sound.BufferLength();
  std::vector<uint8_t> pcm(static_cast<size_t>(3 * len));
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(1 + i % 251);
  ASSERT_EQ(sound.ring.Write(pcm.data(), static_cast<int32_t>(pcm.size()), 0), 1);
  ASSERT_TRUE(WaitFor([&] { return sound.ring.GetUsed() == 0; }));
  sound.Stop();
  // The file: the two 4-byte primers, whole silent buffers while the ring
  // was short, the sound in one piece, then silent buffers.
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(got.size(), 8u + pcm.size());
  EXPECT_EQ((got.size() - 8) % static_cast<size_t>(len), 0u) << got.size();
  size_t at = 8;
  while (at < got.size() && got[at] == 0) at += static_cast<size_t>(len);
  ASSERT_LE(at + pcm.size(), got.size());
  EXPECT_EQ(0, std::memcmp(got.data() + at, pcm.data(), pcm.size()));
  for (size_t i = at + pcm.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0) << i;
  for (size_t i = 0; i < at; ++i) ASSERT_EQ(got[i], 0) << i;
}

}  // namespace
