// The sound recorder's rules without windows: what the dialog's OK makes of
// its lists, the meter levels of PCM blocks, a recording's file name, and
// the recording job on the manual clock through a host that stands in for
// the list's busy mode.
#include "player/core/rules/rec_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/queue/que.h"
#include "platform/manual_clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "tests/support/hang_bound.h"

namespace qx::player {
namespace {

TEST(RecordingChoice, OkMapsTheListIndices) {
  // The first line holds the list indices and the stereo flag, the second the settings they must
  // give. For WAV the bits index picks the sample size and the bit rate stays 0; for M4A the same
  // index picks the bit rate and the samples are always 16 bits.
  struct Case {
    int32_t format, rate, bits, stereo;
    int32_t m4a, outRate, outBits, outBitRate, channels;
  } cases[] = {
      {0, 0, 0, 1, 0, 48000, 16, 0, 2},      {0, 1, 1, 0, 0, 44100, 8, 0, 1},
      {0, 2, 0, 1, 0, 32000, 16, 0, 2},      {0, 3, 0, 1, 0, 22050, 16, 0, 2},
      {0, 4, 0, 1, 0, 11025, 16, 0, 2},      {0, 5, 1, 1, 0, 8000, 8, 0, 2},
      {0, 9, 7, 1, 0, 8000, 8, 0, 2},  // anything else: 8000 Hz, 8 bits
      {1, 0, 0, 1, 1, 48000, 16, 192000, 2}, {1, 1, 1, 1, 1, 44100, 16, 160000, 2},
      {1, 0, 2, 0, 1, 48000, 16, 128000, 1}, {1, 1, 3, 1, 1, 44100, 16, 96000, 2},
      {1, 5, 9, 1, 1, 44100, 16, 96000, 2},  // anything else: 44100 Hz, 96 kbps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << "/" << c.rate << "/" << c.bits);
    // The gain is not a list index and must come through unchanged, whatever the other choices
    // are.
    const RecordingSettings s = MapRecordingChoice(c.format, c.rate, c.bits, c.stereo, 2.5);
    EXPECT_EQ(s.m4a, c.m4a);
    EXPECT_EQ(s.rate, c.outRate);
    EXPECT_EQ(s.bits, c.outBits);
    EXPECT_EQ(s.bitRate, c.outBitRate);
    EXPECT_EQ(s.channels, c.channels);
    EXPECT_EQ(s.gain, 2.5);
  }
  // The lists OK reads its indices from.
  EXPECT_EQ(RecordingRateItems(false),
            (std::vector<std::string>{"48000Hz", "44100Hz", "32000Hz", "22050Hz", "11025Hz", "8000Hz"}));
  // These are the first two entries of the WAV list, so indices 0 and 1 mean the same rate in both
  // formats.
  EXPECT_EQ(RecordingRateItems(true), (std::vector<std::string>{"48000Hz", "44100Hz"}));
  EXPECT_EQ(RecordingBitsItems(false), (std::vector<std::string>{"16Bit", "8Bit"}));
  EXPECT_EQ(RecordingBitsItems(true), (std::vector<std::string>{"192kbps", "160kbps", "128kbps", "96kbps"}));
}

// Blocks of 20 ms of 44100 Hz stereo with the given peaks.
std::vector<int16_t> Block(int16_t left, int16_t right) {
  // The size is in bytes and a sample has two, hence the half. Left samples sit at even indices
  // and right ones at odd.
  std::vector<int16_t> b(RecordingMeter::kBlockBytes / 2);
  // Going by whole frames makes i % 4 either 0 or 2, so the filler alternates between frames. With
  // left = 16384 it is 5461 and -8192, both smaller in size than the peak.
  for (size_t i = 0; i < b.size(); i += 2) {
    // The peak once, the rest a little below it with both signs.
    b[i] = i == 40 ? left : static_cast<int16_t>(i % 4 ? -left / 2 : left / 3);
    // The right peak is in frame 40 and the left one in frame 20, so mixing up the channels or
    // reading only the start of a block gives wrong levels. The negation is done in int, so -32768
    // does not overflow.
    b[i + 1] = i == 80 ? right : static_cast<int16_t>(i % 4 ? right / 3 : -right / 2);
  }
  return b;
}

TEST(RecordingMeter, LevelsArePeaksTimesGainCappedAtOne) {
  // The wanted level is the peak's size times the gain over 32767, at most 1. So 8192 at gain 2
  // gives 16384 / 32767, while -32768 comes out just above 1 and is capped.
  struct Case {
    const char* name;
    int16_t left, right;
    double gain, wantLeft, wantRight;
  } cases[] = {
      {"silence", 0, 0, 1.0, 0, 0},
      {"full scale", 32767, -32767, 1.0, 1, 1},
      {"negative full scale", -32768, 32767, 1.0, 1, 1},
      {"half at gain 1", 16384, 8192, 1.0, 16384 / 32767.0, 8192 / 32767.0},
      {"half at gain 2, capped", 16384, 8192, 2.0, 1, 16384 / 32767.0},
      {"a tenth of the gain", 32767, 3276, 0.1, 0.1, 327.6 / 32767.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRingBuffer ring;
    ring.Allocate(RecordingMeter::kRingBytes);
    ring.Reset();
    const std::vector<int16_t> b = Block(c.left, c.right);
    // Two blocks and a byte more: both are taken (the ring keeps what is
    // not more than a block).
    ASSERT_EQ(ring.Write(b.data(), RecordingMeter::kBlockBytes, 0), 1);
    ASSERT_EQ(ring.Write(b.data(), RecordingMeter::kBlockBytes, 0), 1);
    // Four bytes are one stereo frame. They keep the ring above one block before each of the two
    // takes: two blocks and 4, then one block and 4, then the 4 that must remain.
    ASSERT_EQ(ring.Write(b.data(), 4, 0), 1);
    RecordingMeter meter;
    // Starting at 0.5 makes the silence row prove that a take replaces the old levels and does not
    // merely raise them.
    meter.left = meter.right = 0.5;
    EXPECT_TRUE(meter.Take(ring, c.gain));
    EXPECT_NEAR(meter.left, c.wantLeft, 1e-9);
    EXPECT_NEAR(meter.right, c.wantRight, 1e-9);
    EXPECT_EQ(ring.GetUsed(), 4);
  }
}

TEST(RecordingMeter, TheLoudestBlockWinsAndAnEmptyRingKeepsTheLevels) {
  CRingBuffer ring;
  ring.Allocate(RecordingMeter::kRingBytes);
  ring.Reset();
  RecordingMeter meter;
  meter.left = 0.25;
  meter.right = 0.75;
  // One block is not more than a block: nothing is taken.
  const std::vector<int16_t> loud = Block(30000, 1000), quiet = Block(100, 20000);
  ASSERT_EQ(ring.Write(loud.data(), RecordingMeter::kBlockBytes, 0), 1);
  EXPECT_FALSE(meter.Take(ring, 1.0));
  EXPECT_EQ(meter.left, 0.25);
  EXPECT_EQ(meter.right, 0.75);
  // With the loud block still waiting, two more make three. The loud one and one quiet one are
  // taken and the last stays, as one block is not enough. A single quiet write would leave the
  // right peak at 1000.
  ASSERT_EQ(ring.Write(quiet.data(), RecordingMeter::kBlockBytes, 0), 1);
  ASSERT_EQ(ring.Write(quiet.data(), RecordingMeter::kBlockBytes, 0), 1);
  EXPECT_TRUE(meter.Take(ring, 1.0));
  EXPECT_NEAR(meter.left, 30000 / 32767.0, 1e-9);
  // About 0.61, below the 0.75 set before: the maximum runs over the blocks of this take, not over
  // the old level.
  EXPECT_NEAR(meter.right, 20000 / 32767.0, 1e-9);
}

TEST(RecordingMeter, LayoutScalesWithTheClientArea) {
  // At this client size the scale is one; the second layout doubles both sides and every value
  // doubles with it.
  const RecordingMeterLayout one = RecordingMeterLayout::For(464, 237);
  EXPECT_EQ(one.leftX, 405);
  EXPECT_EQ(one.rightX, 425);
  EXPECT_EQ(one.top, 70);
  EXPECT_EQ(one.width, 18);
  EXPECT_EQ(one.height, 80);
  const RecordingMeterLayout twice = RecordingMeterLayout::For(928, 474);
  EXPECT_EQ(twice.leftX, 810);
  EXPECT_EQ(twice.rightX, 850);
  EXPECT_EQ(twice.top, 140);
  EXPECT_EQ(twice.width, 36);
  EXPECT_EQ(twice.height, 160);
  // The bar: 2 pixels in, 2 up from the bottom, (h - 4) x level high.
  const RecordingMeterLayout::Fill full = twice.BarFill(1.0), half = twice.BarFill(0.5), over = twice.BarFill(7);
  // The inset stays 2 pixels at double scale: 36 - 4 = 32 wide and 160 - 4 = 156 high. At level
  // 0.5 the bar is 78 high and still ends at 158, so it grows upwards from a fixed bottom.
  EXPECT_EQ(full.x, 2);
  EXPECT_EQ(full.width, 32);
  EXPECT_EQ(full.height, 156);
  EXPECT_EQ(full.y, 2);
  EXPECT_EQ(half.height, 78);
  EXPECT_EQ(half.y + half.height, 158);
  // A level above 1 is capped, so the bar cannot leave its frame.
  EXPECT_EQ(over.height, full.height);
  EXPECT_EQ(twice.BarFill(0).height, 0);
}

TEST(RecordingName, TheTimeAndTheFirstFreeNumber) {
  qx::LocalTime t;
  t.year = 2018;
  t.month = 12;
  t.day = 31;
  t.hour = 23;
  t.minute = 59;
  // A single digit, to show that the fields are padded with zeros.
  t.second = 9;
  std::set<std::string> taken;
  // Looks at the set by reference, so assigning to it below changes the answers without a new
  // callback.
  auto exists = [&](const std::string& p) { return taken.count(p) != 0; };
  // With or without a slash at the end of the folder, the name gets exactly one.
  EXPECT_EQ(RecordingFileName("/lib/", t, true, exists), "/lib/20181231_235909.m4a");
  EXPECT_EQ(RecordingFileName("/lib", t, false, exists), "/lib/20181231_235909.wav");
  taken = {"/lib/20181231_235909.wav", "/lib/20181231_235909_1.wav"};
  EXPECT_EQ(RecordingFileName("/lib", t, false, exists), "/lib/20181231_235909_2.wav");
  // The taken names end in .wav and the whole path is asked for, so they do not push the M4A name
  // to a number.
  EXPECT_EQ(RecordingFileName("/lib", t, true, exists), "/lib/20181231_235909.m4a");
  // Every name taken: none after 65536 numbers.
  int32_t asked = 0;
  EXPECT_EQ(RecordingFileName("/lib", t, false,
                              [&](const std::string&) {
                                ++asked;
                                return true;
                              }),
            "");
  // The bare name is asked for first, then the 65536 numbered ones.
  EXPECT_EQ(asked, 65537);
  // 3,725,999 ms is 1 h, 2 min and 5 s; the remaining 999 ms are cut off, not rounded up.
  EXPECT_EQ(RecordingBusyText(3'725'999, "マイク"), "録音中 (01:02:05) - マイク");
}

// The list's busy mode as the job drives it, from the worker's thread.
struct JobHost : FileOpHost {
  // Guards the log and is also what ListMutex() hands out, so the two uses exclude each other.
  qx::Mutex mutex;
  std::vector<std::string> log;
  // Atomic because the worker and the test both touch them while the job runs. Progress starts at
  // 0, so a later -1 proves that the job set it.
  std::atomic<int32_t> abort{0}, busy{0}, progress{0};
  CLibFolder folder;

  void Add(const std::string& s) {
    qx::MutexLock lock(mutex);
    log.push_back(s);
  }
  // Returns a copy taken under the lock, so a test can compare it while the worker may still be
  // adding.
  std::vector<std::string> Log() {
    qx::MutexLock lock(mutex);
    return log;
  }
  // Only the starting call clears an abort request. The calls that renew the time must keep it, or
  // the end asked for between two of them would be lost; a request made before the start is
  // dropped.
  void EnterBusy(const std::string& message, bool starting) override {
    if (starting) abort = 0;
    busy = 1;
    Add((starting ? "start:" : "busy:") + message);
  }
  void LeaveBusy() override {
    busy = 0;
    Add("leave");
  }
  void SetProgress(int32_t percent) override { progress = percent; }
  bool AbortRequested() override { return abort.load() != 0; }
  void RequestAbort() override { abort = 1; }
  void Message(const std::string& text) override { Add("ok:" + text); }
  bool AskYesNo(const std::string&) override { return false; }
  int32_t AskOverwrite(const std::string&) override { return 0; }
  bool WarnWithTick(const std::string&) override { return false; }
  qx::Mutex& ListMutex() override { return mutex; }
  CLibFolder& Folder() override { return folder; }
};

// One run of the job on its own thread, with a scripted capture in place of a sound device. The
// thread and the callbacks hold a pointer to this object, so it must stay alive until Join
// returns.
struct JobRun {
  JobHost host;
  RecordingSettings settings;
  // The capture here opens no file, so the folder need not exist; it only shows up in the path.
  std::string root = "/nonexistent-root";
  std::atomic<int32_t> opens{0}, closes{0};
  std::string openedPath;  // read after the job
  bool openResult = true, closeResult = true;
  std::atomic<bool> done{false};
  qx::Thread thread;

  static uint32_t Entry(void* self) {
    auto* r = static_cast<JobRun*>(self);
    RecordingCapture capture;
    capture.open = [r](const RecordingSettings&, const std::string& path) {
      r->openedPath = path;
      ++r->opens;
      return r->openResult;
    };
    capture.close = [r] {
      ++r->closes;
      return r->closeResult;
    };
    // Returns only when the recording has ended, so Join waits for the whole job.
    RecordAudioJob(r->host, r->settings, r->root, capture);
    r->done = true;
    return 0;
  }
  bool Start() { return thread.Start(&JobRun::Entry, this); }
  void Join() { thread.Wait(qx::kInfinite); }
};

TEST(RecordingJob, RecordsUntilTheOverlayEndsItWithTheTimeEachSecond) {
  // The job is not handed the clock, so it has to be in place before Start for the sleeps and the
  // file name's time to follow it.
  qx::ManualClock clock;
  JobRun run;
  run.settings.deviceName = "Tone";
  ASSERT_TRUE(run.Start());
  // Once the worker sleeps, the steps before its first wait are done: busy mode is on and the
  // capture is open. Checking earlier would race with it.
  ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  EXPECT_EQ(run.host.busy.load(), 1);
  EXPECT_EQ(run.host.progress.load(), -1);
  EXPECT_EQ(run.opens.load(), 1);
  EXPECT_EQ(run.openedPath, "/nonexistent-root/20240401_100000.wav");
  // 25 steps of 100 ms make 2.5 s. Waiting for the sleeper after each step lets the worker handle
  // it before time moves on, so the seconds 1 and 2 each get their text.
  for (int i = 0; i < 25; ++i) {
    clock.Advance(100);
    ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  }
  run.host.RequestAbort();
  // The worker is asleep when the end is requested and sees it only after this step wakes it.
  clock.Advance(100);
  run.Join();
  EXPECT_EQ(run.closes.load(), 1);
  // One text for each full second and none for the steps between, although the loop woke the
  // worker 25 times.
  EXPECT_EQ(run.host.Log(), (std::vector<std::string>{"start:録音中 (00:00:00) - Tone", "busy:録音中 (00:00:01) - Tone",
                                                      "busy:録音中 (00:00:02) - Tone", "leave"}));
}

TEST(RecordingJob, FailuresShowTheirMessageAndEndTheJob) {
  {
    SCOPED_TRACE("no source for the device");
    JobRun run;
    run.openResult = false;
    ASSERT_TRUE(run.Start());
    run.Join();
    // A capture that did not open is not closed. The message comes after "leave", so the busy mode
    // is over before the user reads it.
    EXPECT_EQ(run.closes.load(), 0);
    EXPECT_EQ(run.host.busy.load(), 0);
    EXPECT_EQ(run.host.Log(), (std::vector<std::string>{"start:録音中 (00:00:00) - ", "leave",
                                                        std::string("ok:") + kRecordingFailedMessage}));
  }
  {
    SCOPED_TRACE("the file not finished");
    qx::ManualClock clock;
    JobRun run;
    // Here the capture opens and records; only finishing the file fails, so the job must first be
    // brought to its end through the clock.
    run.closeResult = false;
    run.settings.m4a = 1;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
    EXPECT_EQ(run.openedPath, "/nonexistent-root/20240401_100000.m4a");
    run.host.RequestAbort();
    clock.Advance(100);
    run.Join();
    // The message is again the last entry, so a failed close does not leave the list busy.
    EXPECT_EQ(run.host.Log().back(), std::string("ok:") + kRecordingFailedMessage);
    EXPECT_EQ(run.host.busy.load(), 0);
  }
}

}  // namespace
}  // namespace qx::player
