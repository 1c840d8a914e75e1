// The ring-fed sound output on the fake device (on the manual clock, so the
// sound played at any test time is known).
#include "engine/media/sound/sound_ex.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/manual_clock.h"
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

// Sound held to a clock: whatever the device held when the sound came, and
// a buffer of silence for want of sound later on, each frame is heard when
// the clock wants it (within the tolerance and the clock's 1 ms steps),
// except that the first buffer of sound is never cut: a sound already late
// at its start plays its first buffer whole and is put in place after it.
// Nothing goes to the device before the first sound, so a sound that comes
// in time is heard from its first frame on at its place, nothing dropped.
// Each frame of the sound carries its own number, so the device's bytes
// tell which frame it played when.
TEST(CSoundEx, HeldSoundIsHeardWhenItsClockWantsIt) {
  constexpr int32_t kRate = 44100;
  const struct {
    const char* name;
    double dueMs;     // when the sound's first frame is due, from Start
    bool starve;      // the ring runs dry for a while in the middle
    uint32_t comeMs;  // when the sound comes, from Start
  } cases[] = {
      {"early", 300, false, 1},
      {"early, then a gap", 300, true, 1},
      {"in time at the start", 186, false, 40},
      {"late at its start", 0, false, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qx::ManualClock clock;
    FakeRig rig;
    const double startMs = double(qx::ClockMs());
    std::atomic<double> due{startMs + c.dueMs};
    rig.sound.HoldTo(&due);
    ASSERT_TRUE(rig.sound.Start(kRate, -1));
    const int32_t len = rig.sound.BufferLength();
    const bool lateStart = c.comeMs > c.dueMs;
    // The primers come back; nothing more goes out until the sound comes.
    clock.Advance(c.comeMs);
    ASSERT_TRUE(WaitFor([&] { return rig.sink->PlayedLengths().size() == 2; }));
    EXPECT_EQ(rig.sink->Queued(), 0);
    // 1.2 s of sound; with a gap, the sound from 0.4 s on comes only after
    // the ring ran dry.
    constexpr int32_t kFrames = 52920, kPiece = 4410;
    // In one piece: the refill thread finds all of it when it wakes.
    auto write = [&](int32_t from, int32_t to) { WriteNumbered(rig.sound, from, to - from, kRate); };
    const int32_t firstPart = c.starve ? 4 * kPiece : kFrames;
    write(0, std::min(firstPart, 8 * kPiece));
    ASSERT_TRUE(Settled(rig.sink, 2));
    size_t played = 2;
    auto next = [&] {
      clock.Advance(93);
      ++played;
      return Settled(rig.sink, played);
    };
    // The ring holds at most a second: the rest goes in as it drains.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(next());
    if (c.starve) {
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(next());  // the sound ran out: silence
      EXPECT_GT(rig.sound.Underruns(), 0);
    }
    write(c.starve ? firstPart : 8 * kPiece, kFrames);
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(next());
    // The device plays from the moment the sound came: its frame k (after
    // the primers' 2) is heard k / rate after that.
    const std::vector<int32_t> numbers = PlayedNumbers(rig.sink);
    const double deviceStartMs = startMs + c.comeMs - 2 * 1000.0 / kRate;
    int64_t firstSound = -1, checked = 0;
    for (size_t k = 0; k < numbers.size(); ++k) {
      const int32_t n = numbers[k];
      if (n == 0) continue;
      const double heardMs = deviceStartMs + double(k) * 1000 / kRate;
      const double dueMs = due.load() + double(n - 1) * 1000 / kRate;
      if (firstSound < 0) {
        firstSound = int64_t(k);
        EXPECT_EQ(n, 1) << "the sound starts with its first frame";
        if (lateStart) {
          EXPECT_GT(heardMs, dueMs + 100);
        }
      }
      // A late start is made up from its second buffer on.
      if (lateStart && int64_t(k) < firstSound + len / 4) continue;
      ASSERT_NEAR(heardMs, dueMs, CSoundEx::kPlaceToleranceMs + 2) << "frame " << n - 1;
      ++checked;
    }
    EXPECT_GT(checked, kRate / 2);  // most of the 1.2 s was heard and checked
    if (lateStart || c.starve) {
      EXPECT_GT(rig.sound.PlacedDrops(), 0);  // made up by dropping
    } else {
      EXPECT_EQ(rig.sound.PlacedDrops(), 0) << "a sound in time loses nothing";
    }
    StopOnClock(clock, rig.sound);
  }
}

// A device that holds more than its owner keeps ahead of the clock (a
// sound server or headphones with a long way to the ear): the sound due
// when a buffer is heard has not even been written yet. Dropping what the
// ring holds cannot bring it in place, so the held sound plays on late,
// every frame in order, instead of being dropped buffer after buffer.
TEST(CSoundEx, HeldSoundOnADeviceSlowerThanTheLeadPlaysOn) {
  constexpr int32_t kRate = 44100;
  constexpr int64_t kDeviceHolds = kRate * 2 / 5;  // 400 ms past the fake's buffers
  struct SlowDevice : AudioSink {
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
      return pending < 0 ? pending : pending + kDeviceHolds;
    }
  };
  qx::ManualClock clock;
  SlowDevice* device = nullptr;
  CSoundEx sound(Making(&device));
  sound.ring.Allocate(176400);
  const double startMs = double(qx::ClockMs());
  std::atomic<double> due{startMs + 186};
  sound.HoldTo(&due);
  ASSERT_TRUE(sound.Start(kRate, -1));
  // The owner writes pieces of 0.1 s as the clock goes, 0.3 s ahead of it.
  int32_t written = 0;
  auto feed = [&] {
    const double clockMs = double(qx::ClockMs()) - startMs;
    WritePieces(sound, &written, kRate, [&] { return double(written) * 1000 / kRate < clockMs + 300; });
  };
  feed();
  clock.Advance(1);
  ASSERT_TRUE(Settled(&device->fake, 2));
  size_t played = 2;
  for (int i = 0; i < 24; ++i) {
    clock.Advance(93);
    ++played;
    ASSERT_TRUE(Settled(&device->fake, played));
    feed();
  }
  const std::vector<int32_t> numbers = PlayedNumbers(&device->fake);
  int64_t sound_frames = 0, out_of_order = 0, previous = 0;
  for (int32_t n : numbers) {
    if (n == 0) continue;
    ++sound_frames;
    if (previous && n != previous + 1) ++out_of_order;
    previous = n;
  }
  // 24 buffers of 4096 frames went out after the first sound: all sound.
  EXPECT_GE(sound_frames, 22 * 4096);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(sound.PlacedDrops(), 0);
  StopOnClock(clock, sound);
}

// A device that stalls (a sound server that stopped for a while) while its
// owner writes on and keeps the ring full: the sound comes back later than
// the ring can hold. What waits behind the full ring is the sound due, so
// the lateness is dropped (over the next buffers, as the owner fills the
// ring again) and the sound is heard in its place once more, instead of
// playing on a second late for good.
TEST(CSoundEx, HeldSoundLateByMoreThanTheRingAfterAStallIsPutBack) {
  constexpr int32_t kRate = 44100;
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
  qx::ManualClock clock;
  StallingDevice* device = nullptr;
  CSoundEx sound(Making(&device));
  sound.ring.Allocate(176400);
  const double dueMs = double(qx::ClockMs()) + 186;
  std::atomic<double> due{dueMs};
  sound.HoldTo(&due);
  ASSERT_TRUE(sound.Start(kRate, -1));
  // The owner writes pieces of 0.1 s as long as the ring takes them.
  int32_t written = 0;
  auto feed = [&] { WritePieces(sound, &written, kRate, [&] { return sound.ring.GetFree() > kRate / 10 * 4; }); };
  feed();
  clock.Advance(1);
  ASSERT_TRUE(Settled(&device->fake, 2));
  size_t played = 2;
  auto step = [&] {
    clock.Advance(93);
    ++played;
    ASSERT_TRUE(Settled(&device->fake, played));
    feed();
  };
  for (int i = 0; i < 8; ++i) step();
  EXPECT_EQ(sound.PlacedDrops(), 0);
  // 1.3 s of stall: the two buffers at the device play out, the next two
  // wait in it, and the sound is 1.1 s late when it goes on.
  device->stalled = true;
  for (int i = 0; i < 14; ++i) clock.Advance(93);
  played += 2;
  ASSERT_TRUE(WaitFor([&] { return device->fake.PlayedLengths().size() == played && device->Held() == 2; }));
  const uint64_t resumedMs = qx::ClockMs();
  const size_t framesBefore = PlayedNumbers(&device->fake).size();
  device->Resume();
  for (int i = 0; i < 24; ++i) step();
  // The last frame heard against its place on the clock: the device plays
  // on from the resumption without a gap.
  const std::vector<int32_t> numbers = PlayedNumbers(&device->fake);
  ASSERT_GT(numbers.size(), framesBefore);
  ASSERT_GT(numbers.back(), 0);
  const double heardMs = double(resumedMs) + double(numbers.size() - 1 - framesBefore) * 1000 / kRate;
  const double placeMs = dueMs + double(numbers.back() - 1) * 1000 / kRate;
  EXPECT_NEAR(heardMs, placeMs, 2 * CSoundEx::kPlaceToleranceMs);
  // Dropped, never played twice or backwards.
  int32_t previous = 0;
  for (size_t k = framesBefore; k < numbers.size(); ++k) {
    if (numbers[k] == 0) continue;
    ASSERT_GT(numbers[k], previous) << k;
    previous = numbers[k];
  }
  StopOnClock(clock, sound);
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
