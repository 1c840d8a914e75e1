// The library reader's feeder threads on a clock the tests drive: every
// frame on time at speeds 1 and 2 with the sound its lead ahead and equal to
// what ffmpeg decodes, and under a slow decoder the skip patterns and the
// jumps to key frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "platform/manual_clock.h"
#include "platform/time.h"
#include "player/sources/playback/program_clock.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/player/sources/reader_support.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

using namespace qx::player;
using playertest::OpenReader;

namespace {

struct Shown {
  int32_t frame;
  double time;
  uint64_t at;  // clock when taken from the output queue
};

// Plays a movie on the manual clock at a speed: the view's part is played
// by this thread, which advances the clock by 1 ms at a time, takes every
// frame and returns it, and takes all the sound there is (a device that
// keeps no more than the ring gives it). lead receives the largest sound
// lead over the clock (seconds of the movie) once sound started, and the
// smallest once the feeder had read its lead.
void PlayOnManualClock(const std::string& path, double speed, std::vector<Shown>* shown, std::vector<uint8_t>* pcm,
                       double* maxLead, double* minLead) {
  qx::ManualClock clock;
  // The view's queue and ring outlive the reader, which drains them as it
  // closes.
  CQue output;
  CRingBuffer ring;
  OpenReader r(path);
  ASSERT_EQ(r.result, 0);
  ring.Allocate(1 << 20);
  ring.Reset();
  r.reader.speed = speed;
  const uint64_t start = clock.Now();
  ASSERT_EQ(r.reader.Start(&output, &ring), 1);
  ASSERT_TRUE(clock.WaitForSleepers(2, qxtest::kHangMs));
  const WaveFormatEx* wf = r.reader.AudioFormat();
  const double perSecond = wf ? double(wf->nAvgBytesPerSec) : 0;
  const uint64_t length = uint64_t(r.reader.GetDuration() * 1000 / speed) + 300;
  std::vector<uint8_t> block(1 << 20);
  *maxLead = -1e9;
  *minLead = 1e9;
  // The feeder reads a chunk a round up to its lead (real time: at x2 twice
  // as much of the movie); from then on it must not fall behind it.
  const double fullLead = CLibMovieReader::kAudioLead * speed;
  bool filled = false;
  for (uint64_t t = 0; t < length; ++t) {
    // Both feeders sleep on the clock between their rounds: it moves only
    // once they do, however long a round takes on a busy machine.
    if (!clock.WaitForSleepers(2, qxtest::kHangMs)) {
      ADD_FAILURE() << "the feeders did not sleep on the clock again after " << t << " ms";
      break;
    }
    clock.Advance(1);
    while (auto* f = static_cast<PresenterFrame*>(output.Pop(0))) {
      shown->push_back({int32_t(std::lround(f->time * 1e6 / r.reader.frameDurationUs)), f->time, clock.Now() - start});
      r.free.Push(f);
    }
    const int32_t got = ring.Read(block.data(), ring.GetUsed(), 0);
    pcm->insert(pcm->end(), block.begin(), block.begin() + got);
    if (perSecond > 0 && !pcm->empty()) {
      const double played = double(clock.Now() - start) / 1000 * speed;
      const double lead = double(pcm->size()) / perSecond - played;
      if (played > 0.02 && played < r.reader.GetDuration() - fullLead - 0.1) {
        filled = filled || lead >= fullLead;
        *maxLead = std::max(*maxLead, lead);
        if (filled) *minLead = std::min(*minLead, lead);
      }
    }
  }
  // The feeders sleep on this clock: move it on until both have seen the stop.
  r.reader.videoStop = 1;
  r.reader.audioStop = 1;
  while (r.reader.videoStop.load() || r.reader.audioStop.load()) clock.Advance(1);
  r.reader.Stop();
  EXPECT_EQ(r.reader.readError.load(), 0);
}

// A clock that moves only when its one user sleeps (or a test adds time):
// the timeline of a single feeder is then exact whatever the machine does.
class VirtualClock : public qx::Clock {
 public:
  VirtualClock() { previous_ = qx::SetClock(this); }
  ~VirtualClock() override { qx::SetClock(previous_); }
  uint64_t Now() override { return now_.load(); }
  void Sleep(uint32_t ms) override { now_ += ms; }
  qx::LocalTime Local() override { return qx::LocalTime(); }
  void Add(uint64_t ms) { now_ += ms; }

 private:
  std::atomic<uint64_t> now_{1000000};
  qx::Clock* previous_ = nullptr;
};

// A DCT movie of 45 frames at 30 a second with key frames at 15 and 30,
// the frames `repeats` empty, and 44.1 kHz sound; *pcm gets its sound as
// ffmpeg decodes it. False when either fails.
bool WriteClockMovie(const std::string& path, const std::vector<int32_t>& repeats, std::string* pcm) {
  qxvtest::TestMovie m;
  m.codec = kQxvDct2;
  m.frames = 45;
  m.fps = 30;
  m.audioRate = 44100;
  m.keys = {15, 30};
  m.repeats = repeats;
  return qxvtest::WriteTestMovie(path, m) &&
         qxtest::RunCommand("ffmpeg -v error -i '" + path + "' -vn -f s16le -acodec pcm_s16le -", pcm) == 0;
}

}  // namespace

TEST(LibReaderFeeders, EveryFrameOnTimeWithTheSoundAhead) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("player_feed_time");
  const std::string path = dir.File("t.qxv");
  std::string expected;
  ASSERT_TRUE(WriteClockMovie(path, {8, 9}, &expected));
  for (double speed : {1.0, 2.0}) {
    SCOPED_TRACE(speed);
    std::vector<Shown> shown;
    std::vector<uint8_t> pcm;
    double maxLead = 0, minLead = 0;
    PlayOnManualClock(path, speed, &shown, &pcm, &maxLead, &minLead);
    // Every frame but the two repeats, in order, each within 1 ms of its time.
    ASSERT_EQ(shown.size(), 43u);
    int32_t want = 0;
    for (const Shown& s : shown) {
      if (want == 8) want = 10;
      EXPECT_EQ(s.frame, want);
      const double due = s.time * 1000 / speed;
      EXPECT_GE(double(s.at), std::floor(due)) << s.frame;
      EXPECT_LE(double(s.at), std::ceil(due) + 1) << s.frame;
      ++want;
    }
    // The sound is what ffmpeg decodes, and stays the feeder's lead (and at
    // most one chunk more) ahead of the clock without falling behind. The
    // lead is real time, so at x2 twice as much of the movie.
    EXPECT_TRUE(pcm == std::vector<uint8_t>(expected.begin(), expected.end()))
        << pcm.size() << " bytes against " << expected.size();
    const double chunk = double(QxAdpcmBlockSamples(44100)) / 44100;
    const double lead = CLibMovieReader::kAudioLead * speed;
    EXPECT_GE(maxLead, lead) << "the feeder never had its lead";
    EXPECT_LE(maxLead, lead + chunk + 0.002);
    EXPECT_GE(minLead, lead - chunk);
  }
}

// Following the clock its sound sets: before it is set the first frame
// comes at once and no other, and the sound is read its lead ahead; then
// every frame comes at its time on the clock, waiting with it when it moves
// on (a gap in the sound), and the sound is all of it, never skipped.
TEST(LibReaderFeeders, FramesFollowTheClockTheSoundSets) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("player_feed_follow");
  const std::string path = dir.File("f.qxv");
  std::string expected;
  ASSERT_TRUE(WriteClockMovie(path, {}, &expected));
  qx::ManualClock clock;
  CQue output;  // the view's queue and ring outlive the reader
  CRingBuffer ring;
  OpenReader r(path);
  ASSERT_EQ(r.result, 0);
  ring.Allocate(1 << 20);
  ring.Reset();
  qx::PlaybackClock soundClock;
  soundClock.Restart(0, 1.0, true);
  ASSERT_EQ(r.reader.Start(&output, &ring, &soundClock), 1);
  const double perSecond = double(r.reader.AudioFormat()->nAvgBytesPerSec);
  std::vector<std::pair<int32_t, double>> shown;  // frame, clock less the sound's clock (ms)
  std::vector<uint8_t> pcm, block(1 << 20);
  auto step = [&](uint64_t ms) {
    for (uint64_t t = 0; t < ms; ++t) {
      ASSERT_TRUE(clock.WaitForSleepers(2, qxtest::kHangMs)) << t;
      clock.Advance(1);
      while (auto* f = static_cast<PresenterFrame*>(output.Pop(0))) {
        shown.push_back({int32_t(std::lround(f->time * 1e6 / r.reader.frameDurationUs)),
                         double(clock.Now()) - soundClock.AnchorMs()});
        r.free.Push(f);
      }
      pcm.insert(pcm.end(), block.begin(), block.begin() + ring.Read(block.data(), ring.GetUsed(), 0));
    }
  };
  const double chunk = double(QxAdpcmBlockSamples(44100)) / 44100;
  step(100);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, 0);
  EXPECT_GE(double(pcm.size()) / perSecond, CLibMovieReader::kAudioLead - chunk);
  EXPECT_LE(double(pcm.size()) / perSecond, CLibMovieReader::kAudioLead + chunk);
  const double setAt = double(clock.Now()) + 10;
  soundClock.Place(0, setAt);
  step(510);
  soundClock.Place(0, setAt + 200);  // a gap of 0.2 s in the sound
  step(1300);
  r.reader.videoStop = 1;
  r.reader.audioStop = 1;
  while (r.reader.videoStop.load() || r.reader.audioStop.load()) clock.Advance(1);
  r.reader.Stop();
  ASSERT_EQ(shown.size(), 45u);
  const double dur = r.reader.frameDurationUs / 1000.0;
  for (size_t i = 1; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].first, int32_t(i));
    // Each on its time, on the clock as it stood then.
    EXPECT_GE(shown[i].second, std::floor(i * dur)) << i;
    EXPECT_LE(shown[i].second, std::ceil(i * dur) + 1) << i;
  }
  EXPECT_TRUE(pcm == std::vector<uint8_t>(expected.begin(), expected.end()))
      << pcm.size() << " bytes against " << expected.size();
}

TEST(LibReaderFeeders, QxAdpcmSoundAsTheEngineDecodesIt) {
  qxtest::ScratchDir dir("player_feed_adpcm");
  qxvtest::TestMovie m;
  m.codec = kQxvBlock420;
  m.frames = 20;
  m.fps = 20;
  m.audioRate = 22050;
  m.qxAdpcm = 1;
  const std::string path = dir.File("a.qxv");
  ASSERT_TRUE(qxvtest::WriteTestMovie(path, m));
  // The engine's decoding, chunk by chunk.
  CMovieFile engine;
  ASSERT_EQ(engine.OpenRead(path.c_str(), 3), 0);
  std::vector<uint8_t> expected;
  for (int32_t i = 0; i < engine.GetChunkCount(engine.AudioStream()); ++i) {
    int64_t offset;
    uint32_t size;
    ASSERT_EQ(engine.GetChunkLocation(engine.AudioStream(), i, &offset, &size), 1);
    std::vector<uint8_t> chunk(size), out(size_t(size) * 4);
    ASSERT_EQ(engine.ReadAt(offset, int32_t(size), chunk.data()), 1);
    QxAdpcmState state = kQxAdpcmInitialState;
    const int n = QxAdpcmDecodeBlock(&state, chunk.data(), int(size), 2, out.data());
    expected.insert(expected.end(), out.begin(), out.begin() + n);
  }
  std::vector<Shown> shown;
  std::vector<uint8_t> pcm;
  double maxLead = 0, minLead = 0;
  PlayOnManualClock(path, 1.0, &shown, &pcm, &maxLead, &minLead);
  EXPECT_EQ(shown.size(), 20u);
  EXPECT_TRUE(pcm == expected) << pcm.size() << " bytes against " << expected.size();
}

TEST(LibReaderFeeders, SlowDecodingSkipsInPatternsAndJumpsToKeyFrames) {
  qxtest::ScratchDir dir("player_feed_stall");
  qxvtest::TestMovie m;
  m.codec = kQxvDct2;
  m.w = 32;
  m.h = 16;
  m.frames = 240;
  m.fps = 30;
  for (int k = 10; k < 240; k += 10) m.keys.push_back(k);
  const std::string path = dir.File("stall.qxv");
  ASSERT_TRUE(qxvtest::WriteTestMovie(path, m));

  VirtualClock clock;
  CQue output;  // outlives the reader, which drains it as it closes
  OpenReader r(path);
  ASSERT_EQ(r.result, 0);
  struct Pass {
    int32_t frame;
    int32_t shown;
    uint64_t at;
  };
  struct Trace {
    VirtualClock* clock;
    std::vector<Pass> passes;
  } trace{&clock, {}};
  // Shown frames cost 45 ms, skipped ones 5 ms; from frame 60 to 150 a shown
  // frame costs 150 ms.
  r.reader.SetDecodeHook(
      [](void* arg, int32_t frame, int32_t convert) {
        auto* t = static_cast<Trace*>(arg);
        t->passes.push_back({frame, convert, t->clock->Now()});
        t->clock->Add(!convert ? 5 : frame >= 60 && frame < 150 ? 150 : 45);
      },
      &trace);
  r.reader.outputQueue = &output;
  std::thread feeder([&] { r.reader.VideoFeeder(); });
  // The view: returns every frame until the feeder has passed the last one.
  while (r.reader.nextFrame.load() < 240) {
    if (auto* f = static_cast<PresenterFrame*>(output.Pop(10))) r.free.Push(f);
  }
  r.reader.videoStop = 1;
  feeder.join();

  const double dur = r.reader.frameDurationUs;
  const uint64_t t0 = trace.passes.front().at;
  int jumps = 0, patterns36 = 0, patterns6 = 0;
  size_t lastJump = 0;
  bool anyJump = false;
  for (size_t i = 0; i < trace.passes.size(); ++i) {
    const Pass& p = trace.passes[i];
    const int64_t due = int64_t(double(p.at - t0) * 1000 / dur);
    const int64_t lag = due - p.frame;
    const bool afterJump = i > 0 && p.frame > trace.passes[i - 1].frame + 1;
    if (lag <= 2) {
      EXPECT_TRUE(p.shown) << "frame " << p.frame << " lag " << lag;
    }
    if (i >= 2 && !afterJump) {
      const Pass& q = trace.passes[i - 1];
      const Pass& o = trace.passes[i - 2];
      if (lag >= 3 && lag <= 5 && q.shown) {
        EXPECT_FALSE(p.shown) << "frame " << p.frame << ": every other frame at lag " << lag;
        ++patterns36;
      }
      if (lag >= 6 && !q.shown && !o.shown) {
        EXPECT_TRUE(p.shown) << "frame " << p.frame << ": at most two skips in a row";
        ++patterns6;
      }
    }
    if (afterJump) {
      // A jump goes to a key frame due by then, from at least 200 ms behind
      // and not sooner than 15 frames after the one before; the frame it
      // lands on is shown.
      const Pass& q = trace.passes[i - 1];
      ++jumps;
      uint32_t word = 0;
      r.reader.GetChunkLocation(0, p.frame, nullptr, &word);
      EXPECT_EQ(word & 0x80000000u, 0u) << p.frame << " " << q.frame;
      EXPECT_TRUE(p.shown) << p.frame;
      const int64_t dueBefore = int64_t(double(q.at - t0) * 1000 / dur);
      EXPECT_LE(p.frame, dueBefore) << p.frame;
      EXPECT_GT(p.frame + 10, dueBefore) << p.frame;
      EXPECT_GE(double(dueBefore - q.frame) * dur, 200000.0) << p.frame;
      if (anyJump) {
        EXPECT_GE(i - lastJump, 15u) << p.frame;
      }
      lastJump = i;
      anyJump = true;
    }
  }
  EXPECT_GE(jumps, 2);
  EXPECT_GT(patterns36, 0);
  EXPECT_GT(patterns6, 0);
}

// The engine's playback threads the player starts pace on the program
// clock too: on the manual clock a real-time playback delivers each frame
// once the clock reaches its time.
TEST(ProgramMovieClock, EnginePlaybackFollowsTheProgramClock) {
  qxtest::ScratchDir dir("player_feed_engine");
  CMovieFile m;
  ASSERT_TRUE(qxvtest::WriteAndOpen(dir.File("e.qxv"), qxvtest::SmallDctMovie(20, 25), &m));
  qx::ManualClock clock;
  const MovieClock program = ProgramMovieClock();
  m.Playback().SetPlaybackClock(&program);
  CQue queue;
  const uint64_t start = clock.Now();
  ASSERT_EQ(m.Playback().StartPlayback(&queue, nullptr, 1, 0, -1, -1, -1, 0, 0), 1);
  std::vector<std::pair<double, uint64_t>> got;
  for (int t = 0; t < 900 && got.size() < 20; ++t) {
    // The playback thread sleeps on the clock between frames: the clock
    // moves only once it does.
    ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs)) << "after " << t << " ms";
    clock.Advance(1);
    while (auto* f = static_cast<GrabbedFrame*>(queue.Pop(0))) {
      got.push_back({f->time, clock.Now() - start});
      FreeGrabbedFrame(f);
    }
  }
  // The thread sleeps on the clock: stop it while the clock moves.
  std::thread stopper([&] { m.Playback().StopPlayback(); });
  while (m.Playback().IsPlaying()) clock.Advance(1);
  stopper.join();
  ASSERT_GE(got.size(), 18u);
  for (const auto& [time, at] : got) {
    EXPECT_GE(double(at) + 1, time * 1000) << time;
    EXPECT_LE(double(at), time * 1000 + 45) << time;
  }
}

TEST(LibReaderFeeders, SoundThatFellBehindGoesOnFromTheClock) {
  // The output takes nothing for the first 0.4 s beyond the feeder's lead
  // (a sound device that is slow to start): the feeder then goes on with
  // the sound of the clock's time and stays with the clock to the end, the
  // sound it skipped cut at the clock's time.
  qxtest::ScratchDir dir("player_feed_behind");
  qxvtest::TestMovie m;
  m.codec = kQxvBlock420;
  m.frames = 80;
  m.fps = 20;
  m.audioRate = 44100;
  m.qxAdpcm = 1;
  const std::string path = dir.File("behind.qxv");
  ASSERT_TRUE(qxvtest::WriteTestMovie(path, m));
  qx::ManualClock clock;
  CQue output;  // the view's queue and ring outlive the reader
  CRingBuffer ring;
  OpenReader r(path);
  ASSERT_EQ(r.result, 0);
  const WaveFormatEx* wf = r.reader.AudioFormat();
  ASSERT_NE(wf, nullptr);
  const double perSecond = double(wf->nAvgBytesPerSec);
  const double chunk = double(QxAdpcmBlockSamples(44100)) / 44100;
  const double duration = r.reader.GetDuration();
  ring.Allocate(1 << 20);
  ring.Reset();
  const uint64_t start = clock.Now();
  ASSERT_EQ(r.reader.Start(&output, &ring), 1);
  const uint64_t kStallMs = uint64_t(std::lround(CLibMovieReader::kAudioLead * 1000)) + 400;
  std::vector<uint8_t> block(1 << 20);
  int64_t afterStall = 0;
  double worstAhead = -1e9, worstBehind = 1e9;
  for (uint64_t t = 0; t < uint64_t(duration * 1000) + 300; ++t) {
    if (!clock.WaitForSleepers(2, qxtest::kHangMs)) {
      ADD_FAILURE() << "the feeders did not sleep on the clock again after " << t << " ms";
      break;
    }
    clock.Advance(1);
    while (auto* f = static_cast<PresenterFrame*>(output.Pop(0))) r.free.Push(f);
    const double now = double(clock.Now() - start) / 1000;
    if (t < kStallMs) continue;
    afterStall += ring.Read(block.data(), ring.GetUsed(), 0);
    // The chunk the feeder pushes next, against the clock.
    const int32_t next = r.reader.nextAudioChunk.load();
    if (now > kStallMs / 1000.0 + 0.1 && now < duration - 0.4 && next >= 0) {
      worstAhead = std::max(worstAhead, next * chunk - now);
      worstBehind = std::min(worstBehind, next * chunk - now);
    }
  }
  r.reader.videoStop = 1;
  r.reader.audioStop = 1;
  while (r.reader.videoStop.load() || r.reader.audioStop.load()) clock.Advance(1);
  r.reader.Stop();
  std::printf("next chunk against the clock: %.3f .. %.3f s; %.3f s of sound after the stall\n", worstBehind,
              worstAhead, afterStall / perSecond);
  EXPECT_LE(worstAhead, CLibMovieReader::kAudioLead + 2 * chunk);
  EXPECT_GE(worstBehind, -chunk);
  // From the stall on, the sound of the rest of the movie (and the chunk
  // that waited through the stall) and nothing more.
  const double rest = duration - kStallMs / 1000.0;
  EXPECT_GE(afterStall / perSecond, rest - chunk);
  EXPECT_LE(afterStall / perSecond, rest + 2 * chunk);
}

TEST(LibReaderFeeders, ASeekInsideASoundBlockStartsTheSoundAtThePicture) {
  // The movie's sound blocks do not line up with its frames: a play sought
  // to a frame starts the sound at that frame's time, cut inside the block
  // that holds it, as the clock that the sound places counts from there.
  // The audio feeder is let run only once the video feeder has put up the
  // first picture and moved on (as a busy machine may order them): the sound
  // still starts at the play's first frame, on a clock held for it and on
  // the reader's own.
  qxtest::ScratchDir dir("player_feed_cut");
  qxvtest::TestMovie m;
  m.frames = 60;
  m.audioRate = 44100;
  std::vector<uint8_t> written;
  const std::string path = dir.File("cut.qxv");
  ASSERT_TRUE(qxvtest::WriteTestMovie(path, m, &written));
  struct Case {
    int32_t frame;
    bool held;  // the playback's clock held for the first sound, else the reader's own
  };
  for (const Case c : {Case{0, true}, Case{10, true}, Case{37, true}, Case{0, false}, Case{37, false}}) {
    SCOPED_TRACE(testing::Message() << "frame " << c.frame << (c.held ? ", held clock" : ", own clock"));
    const int32_t frame = c.frame;
    qx::ManualClock clock;
    CQue output;  // the view's queue and ring outlive the reader
    CRingBuffer ring;
    OpenReader r(path);
    ASSERT_EQ(r.result, 0);
    const double perSecond = double(r.reader.AudioFormat()->nAvgBytesPerSec);
    const double dur = r.reader.frameDurationUs * 1e-6;
    ring.Allocate(1 << 20);
    ring.Reset();
    r.reader.Seek((frame + 0.5) * dur);
    struct AfterFirstPicture {
      CLibMovieReader* reader;
      int32_t frame;
      bool seen = false;
    } gate{&r.reader, frame};
    r.reader.SetAudioStartHook(
        [](void* arg) {
          auto* g = static_cast<AfterFirstPicture*>(arg);
          g->seen = qxtest::WaitUntil([&] { return g->reader->nextFrame.load() > g->frame; }, qxtest::kHangMs);
        },
        &gate);
    qx::PlaybackClock held;
    held.Restart(frame * dur, 1.0, true);
    ASSERT_EQ(r.reader.Start(&output, &ring, c.held ? &held : nullptr), 1);
    std::vector<uint8_t> pcm, block(1 << 20);
    for (int32_t t = 0; t < 100; ++t) {
      ASSERT_TRUE(clock.WaitForSleepers(2, qxtest::kHangMs)) << t;
      clock.Advance(1);
      while (auto* f = static_cast<PresenterFrame*>(output.Pop(0))) r.free.Push(f);
      pcm.insert(pcm.end(), block.begin(), block.begin() + ring.Read(block.data(), ring.GetUsed(), 0));
    }
    r.reader.videoStop = 1;
    r.reader.audioStop = 1;
    while (r.reader.videoStop.load() || r.reader.audioStop.load()) clock.Advance(1);
    r.reader.Stop();
    EXPECT_TRUE(gate.seen) << "the video feeder did not move past the first picture";
    ASSERT_GE(pcm.size(), size_t(perSecond / 10));
    // The first sound is the movie's at the frame's time, within the
    // millisecond the clock counts in.
    const int64_t at = std::llround(frame * dur * 44100);
    bool found = false;
    for (int64_t o = std::max<int64_t>(at - 45, 0); o <= at + 45 && !found; ++o) {
      found =
          size_t(o) * 4 + pcm.size() <= written.size() && std::equal(pcm.begin(), pcm.end(), written.begin() + o * 4);
    }
    EXPECT_TRUE(found) << "the sound does not start at " << frame * dur << " s";
  }
}
