// The playback object and its media source slots: what opens and how, the
// slot table, and playback on the manual clock into a queue and a ring with
// the frames, the sound, pausing and seeking checked against ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/audio/wave.h"
#include "engine/media/av/reader_common.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/qxv_format.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "platform/known_folders.h"
#include "platform/manual_clock.h"
#include "platform/time.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/playback/playback_source.h"
#include "player/sources/playback/presenter_frame.h"
#include "player/sources/playback/sound_narrow.h"
#include "tests/engine/media/av/av_fixtures.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/player/sources/lib_client_support.h"
#include "tests/player/sources/reader_support.h"
#include "tests/support/clock_steps.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

using namespace qx::player;

namespace {

using qxtest::WhileAdvancing;

constexpr uint32_t Fcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// The counter frame a 32-bit top-down picture shows (its centre pixel).
int FrameOf(const uint8_t* pixels, int w, int h) {
  return avtest::CounterFrameOf(pixels[(size_t(h / 2) * w + w / 2) * 4 + 1]);
}

bool NoSlotInUse(const CMediaHub& hub) {
  for (int i = 0; i < CMediaHub::kSlotCount; ++i)
    if (hub.SlotAt(i).inUse) return false;
  return true;
}

std::string MakeFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return std::string();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

// The first half of a file: a movie cut short.
std::string CutCopy(const std::string& from, const std::string& to) {
  std::vector<uint8_t> d = qxvtest::ReadFile(from);
  d.resize(d.size() / 2);
  qxvtest::WriteFile(to, d.data(), d.size());
  return to;
}

// The largest difference between two runs of 16-bit samples, over the
// shorter of them.
int WorstSampleDifference(const std::vector<uint8_t>& got, const std::string& want) {
  int worst = 0;
  for (size_t i = 0; i + 1 < std::min(got.size(), want.size()); i += 2) {
    const int a = int16_t(got[i] | got[i + 1] << 8);
    const int b = int16_t(uint8_t(want[i]) | uint8_t(want[i + 1]) << 8);
    worst = std::max(worst, std::abs(a - b));
  }
  return worst;
}

}  // namespace

TEST(PlaybackSource, WhatOpensAndHow) {
  struct Case {
    const char* name;
    int32_t movieKind;
    int32_t flags;
    uint32_t fourcc;
    int32_t tag;
    int32_t width;
    int32_t frameUs;
    int32_t windowsMedia;
  };
  const Case cases[] = {
      {"counter.mp4", 2, 3, Fcc("H264"), 20481, 64, 33333, 0},
      {"counter.mkv", 2, 3, Fcc("MP4V"), 20492, 64, 33333, 0},
      {"counter.avi", 2, 3, Fcc("MJPG"), 20495, 64, 33333, 0},
      {"counter.wmv", 2, 3, Fcc("WMV2"), 20498, 64, 33333, 1},
      // Sound alone shows the built-in still picture.
      {"tone.mp3", 0, 3, Fcc("----"), 20492, 640, 33366, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AV_REQUIRE_FIXTURE(path, c.name);
    CLibItem item;
    item.SetPath(path);
    EXPECT_EQ(item.GetMovieKind(), c.movieKind);
    CPlaybackSource s;
    ASSERT_EQ(s.Open(&item), 0);
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(s.isLocalQxv, 0);
    EXPECT_EQ(s.hasVideo | s.hasAudio << 1, c.flags);
    ASSERT_TRUE(s.videoFormat && s.audioFormat);
    EXPECT_EQ(s.videoFormat->biCompression, c.fourcc);
    EXPECT_EQ(s.audioFormat->wFormatTag, c.tag);
    EXPECT_EQ(s.videoFormat->biWidth, c.width);
    EXPECT_NEAR(s.frameDurationUs, c.frameUs, 1);
    EXPECT_EQ(s.isWindowsMedia, c.windowsMedia);
    std::string probed;
    ASSERT_EQ(qxtest::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'", &probed),
              0);
    EXPECT_NEAR(s.GetDuration(), std::stod(probed), 1.0 / 30);
    EXPECT_EQ(s.freeFrames.GetCount(), 2);
    s.Close();
    EXPECT_TRUE(NoSlotInUse(s.hub));
    EXPECT_EQ(s.freeFrames.GetCount(), 0);
  }
  // Files that do not open keep no slot.
  qxtest::ScratchDir dir("playback_open");
  AV_REQUIRE_FIXTURE(mp4, "counter.mp4");
  for (const std::string& path : {MakeFile(dir.File("notes.txt"), "not a movie\n"), MakeFile(dir.File("empty.mp4"), ""),
                                  CutCopy(mp4, dir.File("cut.mp4"))}) {
    SCOPED_TRACE(path);
    CLibItem item;
    item.SetPath(path);
    EXPECT_EQ(item.GetMovieKind(), 0);
    CPlaybackSource s;
    EXPECT_EQ(s.Open(&item), -1);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_TRUE(NoSlotInUse(s.hub));
  }
}

TEST(PlaybackSource, QxvPlaysThroughTheLibraryReaderAndTheNativeSlot) {
  qxtest::ScratchDir dir("playback_qxv");
  qxvtest::TestMovie m;
  m.codec = kQxvDct2;
  m.frames = 30;
  m.audioRate = 22050;
  const std::string path = dir.File("m.qxv");
  ASSERT_TRUE(qxvtest::WriteTestMovie(path, m));
  CLibItem item;
  item.SetPath(path);
  EXPECT_EQ(item.GetMovieKind(), 1);
  CPlaybackSource s;
  ASSERT_EQ(s.Open(&item), 0);
  EXPECT_EQ(s.mode, 0);
  EXPECT_EQ(s.isLocalQxv, 1);
  EXPECT_EQ(s.videoFormat->biCompression, QxvFourCC(kQxvDct2));
  EXPECT_NEAR(s.GetDuration(), 1.0, 0.04);
  s.Close();
  // With DirectShow preferred, the native reader, which has picture and
  // sound, wins over the DirectShow reader, which decodes no QXV picture.
  CMediaHub hub;
  hub.preferredDecoder = 1;
  int32_t key = -1;
  EXPECT_EQ(hub.OpenSource(path, &key), 3);
  EXPECT_EQ(hub.lastSourceKind, kSourceNative);
  BitmapInfoHeader vf{};
  uint32_t fourcc = 0;
  hub.GetVideoFormat(key, &vf, &fourcc);
  EXPECT_EQ(fourcc, QxvFourCC(kQxvDct2));
  EXPECT_NEAR(hub.GetSourceDuration(key), 1.0, 0.04);
  hub.CloseSource(key);
}

TEST(MediaSlots, ProbesReuseEntriesAndKeysGrow) {
  AV_REQUIRE_FIXTURE(path, "counter.avi");
  CMediaHub hub;
  int32_t last = -1;
  for (int i = 0; i < 18; ++i) {
    int32_t key = -1;
    ASSERT_EQ(hub.OpenSource(path, &key), 3);
    EXPECT_GT(key, last);
    last = key;
    EXPECT_EQ(hub.SlotAt(0).key, key);
    EXPECT_EQ(hub.SlotAt(1).inUse, 0);
    hub.CloseSource(key);
    // A late call with the closed key finds nothing.
    EXPECT_EQ(hub.GetSourceDuration(key), 0.0);
  }
  EXPECT_TRUE(NoSlotInUse(hub));
}

TEST(MediaSlots, TakingOverAPlayingSlotStopsItFirst) {
  AV_REQUIRE_FIXTURE(path, "counter.avi");
  CMediaHub hub;
  std::vector<int32_t> keys;
  for (int i = 0; i < CMediaHub::kSlotCount; ++i) {
    int32_t key = -1;
    ASSERT_EQ(hub.OpenSource(path, &key), 3);
    keys.push_back(key);
  }
  hub.PlaySource(keys[0]);
  // A feeder fetches from the oldest slot while an eighteenth open takes
  // it over.
  std::atomic<int32_t> last{1};
  std::atomic<int32_t> fetched{0};
  std::thread feeder([&] {
    std::vector<uint8_t> px(64 * 48 * 4);
    int32_t r;
    while ((r = hub.FetchSourceFrame(keys[0], px.data(), int64_t(px.size()), nullptr)) == 1) ++fetched;
    last = r;
  });
  while (fetched.load() < 3 && last.load() == 1) qx::SleepMs(5);
  int32_t key = -1;
  ASSERT_EQ(hub.OpenSource(path, &key), 3);
  feeder.join();
  EXPECT_LT(last.load(), 1);
  EXPECT_EQ(hub.SlotAt(0).key, key);
  EXPECT_EQ(hub.IsSourcePlaying(keys[0]), 0);
  EXPECT_EQ(hub.GetSourceDuration(keys[0]), 0.0);
  EXPECT_GT(hub.GetSourceDuration(keys[1]), 1.0);
}

namespace {

// The slot's reader sleeps on the clock between its turns, and so does the
// sound feeder once it is its lead ahead; until then the feeder pulls, in
// real time, what the reader has read. It gets the moment it needs before
// the clock moves on (bounded, by a time a busy machine stretches: it may be
// waiting for the reader's next turn); take() runs meanwhile (the frames
// that come are taken, as a view takes them).
void LetTheSoundFeederSettle(qx::ManualClock& clock, CPlaybackSource& s, const std::function<void()>& take,
                             uint32_t ms = 20) {
  qxtest::Settle(
      ms, [&] { return clock.SleeperCount() >= size_t(1 + s.audioFeederRunning.load()); }, take);
}

// Before the clock's next step in a slot: every frame the slot's reader has
// read has come out while delivered() says so (a wait that runs out, a frame
// read but never handed over, clears *wait and is not repeated: the checks
// then show what came), and the sound feeder has settled; take() runs
// meanwhile. However slow the machine, the clock never runs ahead of them.
// settleMs: the feeder's moment, as LetTheSoundFeederSettle takes it.
void LetTheSlotCatchUp(qx::ManualClock& clock, CPlaybackSource& s, const std::function<void()>& take,
                       const std::function<bool()>& delivered, bool* wait, uint32_t settleMs = 20) {
  take();
  if (*wait) {
    *wait = qxtest::StepUntil(
        [&] {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          take();
        },
        delivered);
  }
  LetTheSoundFeederSettle(clock, s, take, settleMs);
}

// Until count threads sleep on the clock (each has done what the time so
// far gives it), taking what they hand over meanwhile; bounded by a hang.
bool UntilAsleep(const qx::ManualClock& clock, size_t count, const std::function<void()>& take) {
  take();
  return qxtest::StepUntil(
      [&] {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        take();
      },
      [&] { return clock.SleeperCount() >= count; });
}

struct Played {
  std::vector<int> frames;    // counter numbers in the order shown
  std::vector<double> times;  // their times
  std::vector<uint64_t> at;   // clock (ms from the start) when taken
  std::vector<uint8_t> pcm;
  double maxLead = -1e9;
};

// Plays from the current position for `ms` of manual time, taking every
// frame (returned to the free queue) and all the sound each millisecond;
// with toTheEnd, then on until the picture and the sound have ended (at
// most 20 s more of manual time). The slot's reader sleeps on the clock, but the
// feeder that hands its frames over does not: before each step the frames
// the reader has read are taken, as a view that keeps up takes them, so a
// clock run ahead of a feeder held up on a busy machine does not make the
// reader skip frames.
void PlayFor(qx::ManualClock& clock, CPlaybackSource& s, CQue& out, CRingBuffer& ring, uint64_t ms, Played* p,
             bool toTheEnd = false) {
  const uint64_t start = clock.Now();
  ASSERT_EQ(s.Start(&out, &ring), 1);
  // The backend's thread sleeps on the clock once it runs.
  EXPECT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  const int w = s.videoFormat->biWidth, h = s.videoFormat->biHeight;
  const double perSecond = s.audioFormat ? double(s.audioFormat->nAvgBytesPerSec) : 0;
  const double halfFrame = s.frameDurationUs * 0.5e-6;
  std::vector<uint8_t> block(1 << 20);
  const size_t pcmBefore = p->pcm.size();
  const size_t framesBefore = p->frames.size();
  const int32_t ends = kPictureEnded | (s.hasAudio && s.audioFormat ? kSoundEnded : 0);
  auto more = [&](uint64_t t) {
    if (t < ms) return true;
    if (!toTheEnd || (s.streamEnded.load() & ends) == ends || s.ended.load()) return false;
    return t < ms + 20000;
  };
  auto take = [&] {
    while (auto* f = static_cast<PresenterFrame*>(out.Pop(0))) {
      // A reader's record handed over keeps a presenter record's room.
      if (f->held) {
        EXPECT_GE(GrabbedFrameCapacity(f->held), size_t(w + kPresenterMargin) * (h + kPresenterMargin) * 4);
      }
      p->frames.push_back(FrameOf(f->pixels, w, h));
      p->times.push_back(f->time);
      p->at.push_back(clock.Now() - start);
      s.freeFrames.Push(f);
    }
  };
  // Every frame the slot's reader has read (its position is the last one's
  // time) has come out, or the picture is over.
  auto delivered = [&] {
    if (s.mode != 1 || s.ended.load() || (s.streamEnded.load() & kPictureEnded)) return true;
    const double position = s.GetPosition();
    return p->frames.size() > framesBefore && p->times.back() >= position - halfFrame;
  };
  bool wait = true;
  for (uint64_t t = 0; more(t); ++t) {
    LetTheSlotCatchUp(clock, s, take, delivered, &wait);
    clock.Advance(1);
    take();
    if (t % 50 == 0) {
      // The view's timer reads the levels while the threads play.
      int32_t left = 0, right = 0;
      s.GetAudioLevels(&left, &right);
    }
    const int32_t got = ring.Read(block.data(), ring.GetUsed(), 0);
    p->pcm.insert(p->pcm.end(), block.begin(), block.begin() + got);
    if (perSecond > 0) {
      const double lead = double(p->pcm.size() - pcmBefore) / perSecond - double(clock.Now() - start) / 1000;
      p->maxLead = std::max(p->maxLead, lead);
    }
  }
  WhileAdvancing(clock, [&] { s.Pause(); });
  // What came while pausing is shown too.
  take();
  p->pcm.insert(p->pcm.end(), block.begin(), block.begin() + ring.Read(block.data(), ring.GetUsed(), 0));
}

}  // namespace

TEST(PlaybackSource, PlaysOnTheManualClockPausesAndSeeks) {
  AV_REQUIRE_FIXTURE(path, "counter.avi");  // MJPEG and 16-bit PCM
  std::string expected;
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -i '" + path + "' -vn -f s16le -acodec pcm_s16le -", &expected), 0);
  qx::ManualClock clock;
  CLibItem item;
  item.SetPath(path);
  // The view's queue and ring outlive the source, which drains them as it closes.
  CQue out;
  CRingBuffer ring;
  CPlaybackSource s;
  ASSERT_EQ(s.Open(&item), 0);
  ring.Allocate(1 << 20);
  ring.Reset();
  // The whole clip and a little more.
  Played p;
  PlayFor(clock, s, out, ring, 1700, &p, true);
  ASSERT_GE(p.frames.size(), 30u);  // a reader behind the clock skips some
  for (size_t i = 0; i < p.frames.size(); ++i) {
    // In order, each the frame its time names, none before it is due.
    EXPECT_EQ(p.frames[i], int(std::lround(p.times[i] * 30))) << i;
    if (i) {
      EXPECT_GT(p.frames[i], p.frames[i - 1]) << i;
    }
    EXPECT_LE(p.times[i] * 1000, double(p.at[i]) + 1000.0 / 30 + 2) << i;
  }
  EXPECT_EQ(p.frames.back(), avtest::kCounterFrames - 1);
  // Every sample as ffmpeg decodes it, bit for bit.
  ASSERT_EQ(p.pcm.size(), expected.size());
  EXPECT_EQ(0, memcmp(p.pcm.data(), expected.data(), expected.size()));
  const double transfer = 2.0 * 2048 * 4 / s.audioFormat->nAvgBytesPerSec;  // 2 x 2048 frames at 44100 Hz
  // The feeder looks before each transfer, and its clock starts when its
  // thread runs, which may be up to a transfer after this test's start.
  EXPECT_LE(p.maxLead, CPlaybackSource::kSoundLead + 2 * transfer + 0.002);
  EXPECT_GE(p.maxLead, CPlaybackSource::kSoundLead);
  // The sound's end is an end, not a failure.
  EXPECT_EQ(s.ended.load(), 0);
  EXPECT_EQ(s.streamEnded.load() & kSoundEnded, kSoundEnded);

  // Levels of the tone (lavfi's sine: amplitude 1/8) where a seek lands.
  s.Seek(0.5);
  int32_t left = 0, right = 0;
  ASSERT_EQ(s.GetAudioLevels(&left, &right), 1);
  EXPECT_NEAR(left, 12.5, 1);
  EXPECT_NEAR(right, 12.5, 1);
  // Seek, single pictures and a paused stretch of play.
  std::vector<uint8_t> px(64 * 48 * 4);
  for (int frame : {30, 7, 22}) {
    s.Seek(frame / 30.0);
    ASSERT_EQ(s.GetFrame(reinterpret_cast<uint32_t*>(px.data())), 1);
    EXPECT_EQ(FrameOf(px.data(), 64, 48), frame);
  }
  Played q;
  PlayFor(clock, s, out, ring, 300, &q);
  ASSERT_FALSE(q.frames.empty());
  EXPECT_EQ(q.frames.front(), 22);
  const double paused = s.GetPosition();
  // The position is the backend's: at or past the last frame shown (the
  // clock moves on while the pause waits for the threads on it).
  EXPECT_GE(paused, q.frames.back() / 30.0 - 0.002);
  EXPECT_LE(paused, 1.5);
  s.Close();
  EXPECT_EQ(s.GetPosition(), paused);
  int32_t l, r;
  EXPECT_EQ(s.GetAudioLevels(&l, &r), 0);
}

// A peer's QXV plays in mode 0 through the library client, read ahead from
// the peer: its frames in order and its sound as ffmpeg decodes it. (The
// transports resend on the program clock, which here moves only between the
// frames: the lossy network is the library client tests' own.)
TEST(PlaybackSource, PeersQxvPlaysThroughTheLibraryClient) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread pass builds no converter";
#endif
  AV_REQUIRE_FIXTURE(path, "counter.avi");
  qxtest::ScratchDir dir("playback_peer_qxv");
  const std::string pub = dir.File("pub");
  ASSERT_TRUE(qx::MakeFolders(pub));
  ASSERT_TRUE(playertest::ConvertWithQxvConv(path, {"QXV3-DCT"}, 8, 16, pub));
  std::string expected;
  ASSERT_EQ(
      qxtest::RunCommand("ffmpeg -v error -i '" + pub + "/QXV3-DCT.qxv' -vn -f s16le -acodec pcm_s16le -", &expected),
      0);
  ASSERT_FALSE(expected.empty());
  {
    libtest::Mounted m(dir, pub);
    ASSERT_TRUE(m.up);
    CLibItem item;
    ASSERT_EQ(item.SetPath(m.peerRoot + "/QXV3-DCT.qxv"), 1);
    EXPECT_EQ(item.GetMovieKind(), 1);
    // The view's queue and ring outlive the source, which drains them as it closes.
    CQue out;
    CRingBuffer ring;
    CPlaybackSource s;
    ASSERT_EQ(s.Open(&item), 0);
    EXPECT_EQ(s.mode, 0);
    // The transports' resends follow the clock too: it is installed only
    // now. It moves on only while both feeders sleep on it, so a read that
    // waits for the peer never makes the reader late.
    qx::ManualClock clock;
    ring.Allocate(1 << 20);
    ring.Reset();
    ASSERT_EQ(s.Start(&out, &ring), 1);
    const int w = s.videoFormat->biWidth, h = s.videoFormat->biHeight;
    Played p;
    std::vector<uint8_t> block(1 << 20);
    auto take = [&] {
      while (auto* f = static_cast<PresenterFrame*>(out.Pop(0))) {
        p.frames.push_back(FrameOf(f->pixels, w, h));
        p.times.push_back(f->time);
        s.freeFrames.Push(f);
      }
      const int32_t got = ring.Read(block.data(), ring.GetUsed(), 0);
      p.pcm.insert(p.pcm.end(), block.begin(), block.begin() + got);
    };
    for (int t = 0; t < 20000; ++t) {
      auto awake = [&] {
        const int32_t ended = s.streamEnded.load();
        return size_t((ended & kPictureEnded) ? 0 : 1) + size_t((ended & kSoundEnded) || !s.hasAudio ? 0 : 1);
      };
      if (awake() == 0) break;
      UntilAsleep(clock, awake(), take);
      clock.Advance(1);
      take();
    }
    WhileAdvancing(clock, [&] { s.Pause(); });
    take();
    ASSERT_GE(p.frames.size(), 30u);
    for (size_t i = 0; i < p.frames.size(); ++i) {
      EXPECT_EQ(p.frames[i], int(std::lround(p.times[i] * 30))) << i;
      if (i) {
        EXPECT_GT(p.frames[i], p.frames[i - 1]) << i;
      }
    }
    EXPECT_EQ(p.frames.back(), avtest::kCounterFrames - 1);
    ASSERT_EQ(p.pcm.size(), expected.size());
    EXPECT_EQ(0, memcmp(p.pcm.data(), expected.data(), expected.size()));
    s.Close();
  }
}

TEST(PlaybackSource, SoundThatEndsEarlyIsNoFailure) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("playback_short_sound");
  // 2 s of picture, 1 s of sound.
  const std::string path = dir.File("short.mp4");
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=s=64x48:r=30 -f lavfi -i "
                               "'sine=f=1000:r=44100,volume=0.5' -t 2 -c:v libx264 -preset ultrafast -g 15 "
                               "-pix_fmt yuv420p -c:a pcm_s16le -af atrim=0:1 '" +
                               dir.File("short.mov") + "'"),
            0);
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -y -i '" + dir.File("short.mov") + "' -c copy -c:a aac '" + path + "'"),
            0);
  qx::ManualClock clock;
  CLibItem item;
  item.SetPath(path);
  // The view's queue and ring outlive the source, which drains them as it closes.
  CQue out;
  CRingBuffer ring;
  CPlaybackSource s;
  ASSERT_EQ(s.Open(&item), 0);
  ASSERT_EQ(s.hasAudio, 1);
  ring.Allocate(1 << 20);
  ring.Reset();
  Played p;
  PlayFor(clock, s, out, ring, 2300, &p, true);
  // A reader that falls behind the manual clock skips frames (a busy or
  // instrumented build); the picture still plays to its end.
  ASSERT_FALSE(p.times.empty());
  EXPECT_GE(p.times.back(), 2.0 - 2.0 / 30);  // the picture played to its end
  // The AAC sound as ffmpeg decodes it.
  std::string expected;
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -i '" + path + "' -vn -f s16le -acodec pcm_s16le -", &expected), 0);
  ASSERT_EQ(p.pcm.size(), expected.size());
  EXPECT_LE(WorstSampleDifference(p.pcm, expected), 1);
  EXPECT_EQ(s.ended.load(), 0);
  EXPECT_EQ(s.streamEnded.load(), kPictureEnded | kSoundEnded);
}

TEST(PlaybackSource, QxvSeekToKeyFrameAndPositions) {
  qxtest::ScratchDir dir("playback_qxv_keys");
  qxvtest::TestMovie m;
  m.codec = kQxvDct2;
  m.frames = 45;
  m.keys = {15, 30};
  m.audioRate = 22050;
  const std::string path = dir.File("k.qxv");
  ASSERT_TRUE(qxvtest::WriteTestMovie(path, m));
  CLibItem item;
  item.SetPath(path);
  CPlaybackSource s;
  ASSERT_EQ(s.Open(&item), 0);
  ASSERT_EQ(s.mode, 0);
  // The movie engine's own index is the reference.
  CMovieFile engine;
  ASSERT_EQ(engine.OpenRead(path.c_str(), 3), 0);
  for (double t : {0.2, 0.6, 0.99, 1.0, 1.2, 9.0}) {
    SCOPED_TRACE(t);
    double chunkStart = 0;
    int32_t frame = engine.TimeToIndex(t, engine.VideoStream(), 1, &chunkStart);
    if (frame < 0) frame = m.frames - 1;
    s.SeekToKeyFrame(t);
    EXPECT_EQ(s.reader.nextFrame.load(), frame);
    EXPECT_NEAR(s.GetPosition(), frame / 30.0, 0.0011);
  }
  // A plain seek lands on the frame under the time, and GetFrame decodes it.
  s.Seek(0.75);
  EXPECT_EQ(s.reader.nextFrame.load(), 22);
  std::vector<uint32_t> px(size_t(m.w) * m.h);
  EXPECT_EQ(s.GetFrame(px.data()), 1);
  s.Close();
  EXPECT_FALSE(s.IsOpen());
}

TEST(PlaybackSource, WideSoundIsNarrowedTo16Bits) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  // 24-bit stereo against ffmpeg's own 16-bit conversion of it.
  std::string wide, narrow;
  const std::string tone = "ffmpeg -v error -f lavfi -i 'sine=f=997:r=48000,volume=0.9' -ac 2 -t 0.5 ";
  ASSERT_EQ(qxtest::RunCommand(tone + "-f s24le -", &wide), 0);
  ASSERT_EQ(qxtest::RunCommand(tone + "-f s16le -", &narrow), 0);
  WaveFormatEx in = qx::av::PcmWaveFormat(2, 48000, 24);
  in.wFormatTag = 1;
  ASSERT_TRUE(SoundNarrower::Needed(in));
  const WaveFormatEx out = SoundNarrower::Delivered(in);
  EXPECT_EQ(out.wBitsPerSample, 16);
  EXPECT_EQ(out.nChannels, 2);
  SoundNarrower n(in);
  int64_t bytes = 0;
  // In two pieces, as a feeder hands them over.
  std::vector<uint8_t> got;
  const size_t half = wide.size() / 2 / 6 * 6;
  for (auto [from, count] : {std::pair<size_t, size_t>{0, half}, {half, wide.size() - half}}) {
    const uint8_t* d = n.Apply(reinterpret_cast<const uint8_t*>(wide.data()) + from, int64_t(count), &bytes);
    got.insert(got.end(), d, d + bytes);
  }
  ASSERT_EQ(got.size(), narrow.size());
  int worst = 0;
  for (size_t i = 0; i < got.size() / 2; ++i)
    worst = std::max(worst, std::abs(int(reinterpret_cast<const int16_t*>(got.data())[i]) -
                                     int(reinterpret_cast<const int16_t*>(narrow.data())[i])));
  EXPECT_LE(worst, 1);
  // Six channels become stereo; 16-bit stereo passes untouched.
  WaveFormatEx six = qx::av::PcmWaveFormat(6, 48000, 16);
  SoundNarrower down(six);
  std::vector<uint8_t> block(6 * 2 * 100, 0);
  down.Apply(block.data(), int64_t(block.size()), &bytes);
  EXPECT_EQ(bytes, 100 * 4);
  const WaveFormatEx plain = qx::av::PcmWaveFormat(2, 44100, 16);
  SoundNarrower same(plain);
  EXPECT_EQ(same.Apply(block.data(), 400, &bytes), block.data());
  EXPECT_EQ(bytes, 400);
}

// Through the DirectShow backend (its grabber does not block) a view that
// keeps up with real time but holds its pictures for a moment (200 ms: the
// feeder fills the last free record, two more frames fill the slot's queue
// and a third comes due) gets every frame at its time, and all the sound.
TEST(PlaybackSource, DirectShowBackendLosesNoFrameWhenTheViewKeepsUp) {
  AV_REQUIRE_FIXTURE(path, "counter.avi");
  std::string expected;
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -i '" + path + "' -vn -f s16le -acodec pcm_s16le -", &expected), 0);
  qx::ManualClock clock;
  CLibItem item;
  item.SetPath(path);
  // The view's queue and ring outlive the source, which drains them as it closes.
  CQue out;
  CRingBuffer ring;
  CPlaybackSource s;
  s.hub.preferredDecoder = 1;
  ASSERT_EQ(s.Open(&item), 0);
  ASSERT_EQ(s.hub.lastSourceKind, kSourceDShow);
  ring.Allocate(1 << 20);
  ring.Reset();
  ASSERT_EQ(s.Start(&out, &ring), 1);
  // The backend's thread sleeps on the clock once it runs.
  EXPECT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  std::vector<int> frames;
  std::vector<double> times;
  std::vector<PresenterFrame*> held;
  std::vector<uint8_t> pcm, block(1 << 20);
  bool holding = false;
  const auto take = [&] {
    while (auto* f = static_cast<PresenterFrame*>(out.Pop(0))) {
      frames.push_back(FrameOf(f->pixels, 64, 48));
      times.push_back(f->time);
      held.push_back(f);
    }
    if (!holding) {
      for (PresenterFrame* f : held) s.freeFrames.Push(f);
      held.clear();
    }
    pcm.insert(pcm.end(), block.begin(), block.begin() + ring.Read(block.data(), ring.GetUsed(), 0));
  };
  // The view keeps up: while it does not hold its pictures, every frame the
  // backend has handed over has come out before the clock moves on.
  const double halfFrame = s.frameDurationUs * 0.5e-6;
  const auto delivered = [&] {
    if (holding || s.ended.load() || (s.streamEnded.load() & kPictureEnded)) return true;
    return !times.empty() && times.back() >= s.GetPosition() - halfFrame;
  };
  bool wait = true;
  // Until the sound has ended too: on a busy machine its thread can still be
  // filling the ring when the last picture comes. The backend's thread waits
  // in real time while the view holds and leaves the clock at the stream's
  // end, so the sound feeder's moment is then taken whole: a short one (it
  // only pulls what the backend has written).
  const int32_t both = kPictureEnded | kSoundEnded;
  for (uint64_t t = 0; (s.streamEnded.load() & both) != both && !s.ended.load() && t < 20000; ++t) {
    holding = t >= 500 && t < 700;
    LetTheSlotCatchUp(clock, s, take, delivered, &wait, 2);
    clock.Advance(1);
    take();
  }
  for (PresenterFrame* f : held) s.freeFrames.Push(f);
  WhileAdvancing(clock, [&] { s.Pause(); });
  pcm.insert(pcm.end(), block.begin(), block.begin() + ring.Read(block.data(), ring.GetUsed(), 0));
  while (auto* f = static_cast<PresenterFrame*>(out.Pop(0))) s.freeFrames.Push(f);
  ASSERT_EQ(frames.size(), size_t(avtest::kCounterFrames));
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i], int(i)) << i;
    EXPECT_NEAR(times[i], i / 30.0, 0.002) << i;
  }
  ASSERT_EQ(pcm.size(), expected.size());
  EXPECT_EQ(0, memcmp(pcm.data(), expected.data(), expected.size()));
  EXPECT_EQ(s.ended.load(), 0);
}

// Movies in MP4, MKV and WMV play through a slot with every frame at the
// time ffprobe gives it (the picture of these files starts 0 to 46 ms after
// the sound's packets, which start at 0) and the sound as ffmpeg decodes it,
// after as much silence as its first decoded sample lies after the first
// picture by ffprobe's times (46 ms in the WMV, whose decoder delays the
// sound by a frame), within 40 ms.
TEST(PlaybackSource, MoviesPlayThroughAtFfprobesTimes) {
  for (const char* name : {"counter.mp4", "counter.mkv", "counter.wmv"}) {
    SCOPED_TRACE(name);
    AV_REQUIRE_FIXTURE(path, name);
    std::string probed, expected;
    ASSERT_EQ(qxtest::RunCommand("ffprobe -v error -select_streams v -show_entries frame=best_effort_timestamp_time "
                                 "-of csv=p=0 '" +
                                     path + "'",
                                 &probed),
              0);
    std::vector<double> pts;
    for (size_t at = 0; at < probed.size();) {
      const size_t nl = probed.find('\n', at);
      const std::string line = probed.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      if (!line.empty()) pts.push_back(std::stod(line));
      at = nl == std::string::npos ? probed.size() : nl + 1;
    }
    ASSERT_EQ(pts.size(), size_t(avtest::kCounterFrames));
    std::string start;
    ASSERT_EQ(qxtest::RunCommand("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + path + "'", &start),
              0);
    ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -i '" + path + "' -vn -f s16le -acodec pcm_s16le -", &expected), 0);
    std::string firstSound;
    ASSERT_EQ(qxtest::RunCommand("ffprobe -v error -select_streams a -show_entries frame=pts_time -of csv=p=0 '" +
                                     path + "' | head -n 1",
                                 &firstSound),
              0);
    const double lead = std::max(0.0, std::stod(firstSound) - pts[0]);
    qx::ManualClock clock;
    CLibItem item;
    item.SetPath(path);
    // The view's queue and ring outlive the source, which drains them as it closes.
    CQue out;
    CRingBuffer ring;
    CPlaybackSource s;
    ASSERT_EQ(s.Open(&item), 0);
    ASSERT_EQ(s.mode, 1);
    ring.Allocate(1 << 20);
    ring.Reset();
    Played p;
    PlayFor(clock, s, out, ring, 1700, &p, true);
    ASSERT_EQ(p.frames.size(), pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
      EXPECT_EQ(p.frames[i], int(i)) << i;
      EXPECT_NEAR(p.times[i], pts[i] - std::stod(start), 0.0011) << i;
    }
    // The silence before the sound, then the sound as ffmpeg decodes it.
    auto silentFrames = [](const uint8_t* b, size_t n) {
      size_t i = 0;
      while (i + 3 < n && !b[i] && !b[i + 1] && !b[i + 2] && !b[i + 3]) i += 4;
      return i / 4;
    };
    const size_t got = silentFrames(p.pcm.data(), p.pcm.size());
    const size_t want = silentFrames(reinterpret_cast<const uint8_t*>(expected.data()), expected.size());
    EXPECT_NEAR((double(got) - double(want)) / 44100, lead, 0.040);
    p.pcm.erase(p.pcm.begin(), p.pcm.begin() + std::ptrdiff_t(got * 4));
    expected.erase(0, want * 4);
    ASSERT_EQ(p.pcm.size(), expected.size());
    EXPECT_LE(WorstSampleDifference(p.pcm, expected), 1);
    EXPECT_EQ(s.ended.load(), 0);
    // The position stays where it closed.
    s.Seek(0.5);
    const double position = s.GetPosition();
    EXPECT_NEAR(position, 0.5, 1.0 / 30);
    s.Close();
    EXPECT_EQ(s.GetPosition(), position);
  }
}

// A picture that follows the clock its sound sets, through both slot
// backends: before the clock is set the first picture comes at once and no
// other, and the sound is read its lead ahead; then each picture comes at its
// time on the clock (the slot hands a picture over up to a frame ahead), and
// when the clock moves on (a gap in the sound) the pictures wait with it, none
// skipped. The sound is all of it, as ffmpeg decodes it: nothing is skipped
// to meet the clock.
TEST(PlaybackSource, PicturesFollowTheClockTheirSoundSets) {
  AV_REQUIRE_FIXTURE(path, "counter.avi");  // MJPEG and 16-bit PCM
  std::string expected;
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -i '" + path + "' -vn -f s16le -acodec pcm_s16le -", &expected), 0);
  for (const int32_t decoder : {0, 1}) {
    SCOPED_TRACE(decoder ? "DirectShow" : "Media Foundation");
    qx::ManualClock clock;
    CLibItem item;
    item.SetPath(path);
    CQue out;  // the view's queue and ring outlive the source
    CRingBuffer ring;
    CPlaybackSource s;
    s.hub.preferredDecoder = decoder;
    ASSERT_EQ(s.Open(&item), 0);
    ASSERT_EQ(s.hub.lastSourceKind, decoder ? kSourceDShow : kSourceMf);
    ASSERT_TRUE(s.FollowsClock());
    ring.Allocate(1 << 20);
    ring.Reset();
    qx::PlaybackClock soundClock;
    soundClock.Restart(0, 1.0, true);
    ASSERT_EQ(s.Start(&out, &ring, &soundClock), 1);
    const int w = s.videoFormat->biWidth, h = s.videoFormat->biHeight;
    const double perSecond = double(s.audioFormat->nAvgBytesPerSec);
    struct Shown {
      int frame;
      double clockAt;  // the program clock less the sound's clock, ms
    };
    std::vector<Shown> shown;
    std::vector<uint8_t> pcm, block(1 << 20);
    auto take = [&] {
      while (auto* f = static_cast<PresenterFrame*>(out.Pop(0))) {
        shown.push_back({FrameOf(f->pixels, w, h), double(qx::ClockMs()) - soundClock.AnchorMs()});
        s.freeFrames.Push(f);
      }
      pcm.insert(pcm.end(), block.begin(), block.begin() + ring.Read(block.data(), ring.GetUsed(), 0));
    };
    const double halfFrame = s.frameDurationUs * 0.5e-6;
    auto delivered = [&] {
      if (s.ended.load() || (s.streamEnded.load() & kPictureEnded)) return true;
      return !shown.empty() && (shown.size() - 1) / 30.0 >= s.GetPosition() - halfFrame;
    };
    bool wait = true;
    auto step = [&](uint64_t ms) {
      for (uint64_t t = 0; t < ms; ++t) {
        LetTheSlotCatchUp(clock, s, take, delivered, &wait);
        clock.Advance(1);
        take();
      }
    };
    // Not set, for longer than a source may give nothing before it counts
    // as failed (a sound server that takes the sound only at its next
    // round): the first picture, and the sound's lead; the pictures wait.
    step(CMediaHub::kSourceWaitMs + 300);
    ASSERT_EQ(s.ended.load(), 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].frame, 0);
    EXPECT_GE(double(pcm.size()) / perSecond, CPlaybackSource::kSoundLead);
    // Set, then 0.285 s into the movie (between two pictures) moved on by
    // 0.2 s.
    const double setAt = double(qx::ClockMs()) + 20;
    soundClock.Place(0, setAt);
    step(305);
    soundClock.Place(0, setAt + 200);
    step(1400);
    WhileAdvancing(clock, [&] { s.Pause(); });
    take();
    ASSERT_GE(shown.size(), size_t(avtest::kCounterFrames) - 1);
    for (size_t i = 1; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].frame, int(i)) << "every picture, in order";
      // Against the clock of its time (the old one before the move).
      const double at = shown[i].clockAt;
      const double due = i * 1000.0 / 30;
      EXPECT_GE(at, due - 1000.0 / 30 - 2) << "frame " << i;
      EXPECT_LE(at, due + 2) << "frame " << i;
    }
    // All the sound there is, from its start.
    ASSERT_GE(pcm.size(), expected.size() - size_t(perSecond / 10));
    EXPECT_EQ(0, memcmp(pcm.data(), expected.data(), std::min(pcm.size(), expected.size())));
  }
}

// At twice the speed the slot's sound feeder stays at most its lead x 2 (and
// the transfer it looks before) ahead of the sound played, and gets further
// ahead than its lead at speed 1 ever lets it. How close it comes to the
// whole lead x 2 is up to the slot's reader, which tops up what the feeder
// pulls between the clock's steps at its own pace.
TEST(PlaybackSource, SoundLeadFollowsTheSpeed) {
  AV_REQUIRE_FIXTURE(path, "counter.avi");
  qx::ManualClock clock;
  CLibItem item;
  item.SetPath(path);
  // The view's queue and ring outlive the source, which drains them as it closes.
  CQue out;
  CRingBuffer ring;
  CPlaybackSource s;
  ASSERT_EQ(s.Open(&item), 0);
  s.speed = 2.0;
  ring.Allocate(1 << 20);
  ring.Reset();
  ASSERT_EQ(s.Start(&out, &ring), 1);
  const double perSecond = s.audioFormat->nAvgBytesPerSec;
  // The feeder's transfer: two of the sound device's blocks.
  const double transfer =
      2.0 * (1 << FftOrderForRate(int(s.audioFormat->nSamplesPerSec))) * s.audioFormat->nBlockAlign / perSecond;
  size_t taken = 0;
  double maxLead = -1e9;
  std::vector<uint8_t> block(1 << 20);
  const auto take = [&] {
    while (auto* f = static_cast<PresenterFrame*>(out.Pop(0))) s.freeFrames.Push(f);
  };
  for (uint64_t t = 1; t <= 600; ++t) {
    LetTheSoundFeederSettle(clock, s, take);
    clock.Advance(1);
    take();
    taken += size_t(ring.Read(block.data(), ring.GetUsed(), 0));
    // Source seconds fed beyond those played at twice the speed.
    maxLead = std::max(maxLead, double(taken) / perSecond - 2.0 * double(t) / 1000);
  }
  WhileAdvancing(clock, [&] { s.Pause(); });
  while (auto* f = static_cast<PresenterFrame*>(out.Pop(0))) s.freeFrames.Push(f);
  EXPECT_LE(maxLead, CPlaybackSource::kSoundLead * 2 + transfer + 0.002);
  EXPECT_GT(maxLead, CPlaybackSource::kSoundLead + transfer + 0.05);
}

// A pause in mode 0 lands on the frame after the last one shown: play on
// from there shows the next frame, none lost or shown twice.
TEST(PlaybackSource, QxvPauseLandsAfterTheLastFrameShown) {
  qxtest::ScratchDir dir("playback_qxv_pause");
  qxvtest::TestMovie m;
  m.codec = kQxvDct2;
  m.frames = 90;  // 3 s: the stretches below never reach the end
  m.audioRate = 22050;
  const std::string path = dir.File("p.qxv");
  ASSERT_TRUE(qxvtest::WriteTestMovie(path, m));
  qx::ManualClock clock;
  CLibItem item;
  item.SetPath(path);
  // The view's queue and ring outlive the source, which drains them as it closes.
  CQue out;
  CRingBuffer ring;
  CPlaybackSource s;
  ASSERT_EQ(s.Open(&item), 0);
  ASSERT_EQ(s.mode, 0);
  ring.Allocate(1 << 20);
  ring.Reset();
  std::vector<uint8_t> sound(1 << 20);
  // The reader's picture and sound threads sleep on the clock between their
  // turns: each step waits until both do, so the clock never runs ahead of
  // them however slow the machine.
  constexpr size_t kReaderThreads = 2;
  for (uint64_t stretch : {610, 300, 457}) {
    SCOPED_TRACE(stretch);
    std::vector<int> shown;
    const auto take = [&](std::vector<int>* into) {
      while (auto* f = static_cast<PresenterFrame*>(out.Pop(0))) {
        if (into) into->push_back(int(std::lround(f->time * 30)));
        if (f->owner) f->owner->Push(f);
      }
      ring.Read(sound.data(), ring.GetUsed(), 0);
    };
    ASSERT_EQ(s.Start(&out, &ring), 1);
    for (uint64_t t = 0; t < stretch; ++t) {
      ASSERT_TRUE(UntilAsleep(clock, kReaderThreads, [&] { take(&shown); }));
      clock.Advance(1);
    }
    WhileAdvancing(clock, [&] { s.Pause(); });
    take(&shown);
    ASSERT_FALSE(shown.empty());
    const int last = shown.back();
    EXPECT_EQ(s.reader.nextFrame.load(), last + 1);
    EXPECT_NEAR(s.GetPosition(), (last + 1) / 30.0, 0.0011);
    // Play on: the first frame is the one after.
    std::vector<int> next;
    ASSERT_EQ(s.Start(&out, &ring), 1);
    for (uint64_t t = 0; t < 300 && next.empty(); ++t) {
      ASSERT_TRUE(UntilAsleep(clock, kReaderThreads, [&] { take(&next); }));
      clock.Advance(1);
    }
    take(&next);
    WhileAdvancing(clock, [&] { s.Pause(); });
    take(nullptr);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.front(), last + 1);
  }
}
