// The reader's feeders playing a recording that grows behind them, on the
// manual clock: the frames in order at their times, the picture held at the
// newest indexed frame, the pause hand-shake around a new index, and the
// catch-up after it (frames skipped in the fixed patterns, the jump to the
// key frame due).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/queue/que.h"
#include "platform/manual_clock.h"
#include "platform/sync.h"
#include "player/sources/playback/lib_movie_reader.h"
#include "player/sources/playback/presenter_frame.h"
#include "tests/player/sources/live_support.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

using namespace qx::player;

namespace {

struct Decoded {
  int32_t frame;
  int32_t shown;
};

// The view's part on the manual clock: every 1 ms step takes the frames
// and all the sound there is.
class LivePlay {
 public:
  LivePlay(qx::ManualClock* clock, CLibMovieReader* reader, CQue* free)
      : clock_(clock), r_(reader), free_(free), start_(clock->Now()) {
    ring_.Allocate(1 << 20);
    ring_.Reset();
    r_->SetDecodeHook(&LivePlay::Hook, this);
  }
  // The queue and ring go with this object: what waits in them goes back,
  // and the reader, which drains them as it closes, lets go of them.
  ~LivePlay() {
    Take();
    r_->outputQueue = nullptr;
    r_->outputRing = nullptr;
    r_->SetDecodeHook(nullptr, nullptr);
  }

  bool Start() { return r_->Start(&output_, &ring_) == 1 && clock_->WaitForSleepers(2, qxtest::kHangMs); }
  // Moves the clock by ms, 1 ms at a time, once both feeders sleep on it.
  // The view keeps taking frames meanwhile: a feeder catching up shows
  // several frames at one time and needs its records back for that.
  bool Step(uint64_t ms) {
    for (uint64_t t = 0; t < ms; ++t) {
      int guard = 0;
      while (!clock_->WaitForSleepers(2, 5)) {
        Take();
        if (++guard > int(qxtest::kHangMs / 5)) return false;
      }
      clock_->Advance(1);
      Take();
    }
    return true;
  }
  void Take() {
    while (auto* f = static_cast<PresenterFrame*>(output_.Pop(0))) {
      shown.push_back(int32_t(std::lround(f->time * 1e6 / r_->frameDurationUs)));
      at.push_back(clock_->Now() - start_);
      free_->Push(f);
    }
    const int32_t got = ring_.Read(block_.data(), ring_.GetUsed(), 0);
    pcm.insert(pcm.end(), block_.begin(), block_.begin() + got);
  }
  void Stop() {
    r_->videoStop = 1;
    r_->audioStop = 1;
    while (r_->videoStop.load() || r_->audioStop.load()) clock_->Advance(1);
    r_->Stop();
  }
  std::vector<Decoded> Decodes() {
    qx::MutexLock lock(mutex_);
    return decodes_;
  }

  std::vector<int32_t> shown;
  std::vector<uint64_t> at;
  std::vector<uint8_t> pcm;

 private:
  static void Hook(void* self, int32_t frame, int32_t convert) {
    auto* p = static_cast<LivePlay*>(self);
    qx::MutexLock lock(p->mutex_);
    p->decodes_.push_back({frame, convert});
  }
  qx::ManualClock* clock_;
  CLibMovieReader* r_;
  CQue* free_;
  uint64_t start_;
  CQue output_;
  CRingBuffer ring_;
  std::vector<uint8_t> block_ = std::vector<uint8_t>(1 << 20);
  qx::Mutex mutex_;
  std::vector<Decoded> decodes_;
};

}  // namespace

TEST(LiveFeeder, PlaysBehindTheWriterHoldsAndCatchesUpAfterAReload) {
  for (int rate : {44100, 0}) {
    SCOPED_TRACE(rate ? "with sound" : "without sound");
    qxtest::ScratchDir dir("live_feeder");
    const std::string path = dir.File("rec.qxv");
    qx::ManualClock clock;
    playertest::LiveRecording rec;
    rec.w = 64;
    rec.h = 48;
    rec.fps = 10;
    rec.audioRate = rate;
    rec.keys = {20, 30};
    ASSERT_TRUE(rec.Create(path));
    rec.Append(10);

    CQue free;
    CLibMovieReader r;
    r.frameQueue = &free;
    ASSERT_EQ(r.OpenLiveRead(path.c_str()), 0);
    r.ReloadLiveIndex(rec.Copy());
    ASSERT_EQ(r.GetChunkCount(r.videoStream), 10);
    {
      LivePlay play(&clock, &r, &free);
      ASSERT_TRUE(play.Start());
      // Every frame indexed so far, in order, each on its time.
      ASSERT_TRUE(play.Step(1050));
      ASSERT_EQ(play.shown.size(), 10u);
      for (int32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(play.shown[i], i);
        EXPECT_GE(play.at[i], uint64_t(100 * i)) << i;
        EXPECT_LE(play.at[i], uint64_t(100 * i + 1)) << i;
      }
      // The sound of everything indexed, as written.
      EXPECT_TRUE(play.pcm == rec.pcm) << play.pcm.size() << " of " << rec.pcm.size() << " bytes";

      // At the newest indexed frame the picture holds.
      const size_t decodedBefore = play.Decodes().size();
      ASSERT_TRUE(play.Step(1400));
      EXPECT_EQ(play.shown.size(), 10u);
      EXPECT_EQ(play.Decodes().size(), decodedBefore);

      // The hand-shake: both feeders acknowledge before the index changes.
      r.pauseRequest = 1;
      for (int guard = 0; guard < 1000 && !(r.videoPaused.load() && r.audioPaused.load()); ++guard) {
        ASSERT_TRUE(play.Step(1));
      }
      ASSERT_EQ(r.videoPaused.load(), 1);
      ASSERT_EQ(r.audioPaused.load(), 1);
      rec.Append(30);
      r.ReloadLiveIndex(rec.Copy());
      ASSERT_TRUE(play.Step(20));
      EXPECT_EQ(play.Decodes().size(), decodedBefore) << "nothing is decoded while paused";
      r.pauseRequest = 0;
      ASSERT_TRUE(play.Step(2));
      EXPECT_EQ(r.videoPaused.load(), 0);
      EXPECT_EQ(r.audioPaused.load(), 0);

      // Frame 24 is due by now: frame 10 is decoded but skipped, then the
      // feeder jumps to key frame 20 and shows it, and catches up to the end.
      ASSERT_TRUE(play.Step(1700));
      const std::vector<Decoded> d = play.Decodes();
      ASSERT_GE(d.size(), decodedBefore + 2);
      EXPECT_EQ(d[decodedBefore].frame, 10);
      EXPECT_EQ(d[decodedBefore].shown, 0);
      EXPECT_EQ(d[decodedBefore + 1].frame, 20);
      EXPECT_EQ(d[decodedBefore + 1].shown, 1);
      for (size_t i = 1; i < play.shown.size(); ++i) EXPECT_LT(play.shown[i - 1], play.shown[i]);
      ASSERT_GE(play.shown.size(), 16u);
      const std::vector<int32_t> tail(play.shown.end() - 5, play.shown.end());
      EXPECT_EQ(tail, (std::vector<int32_t>{35, 36, 37, 38, 39}));
      play.Stop();
    }
    EXPECT_EQ(r.readError.load(), 0);
    r.Close();
    FreeQueuedFrames(&free);
    rec.writer.Close();
  }
}
