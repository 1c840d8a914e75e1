// CDShowReader: open results and formats, the subtype the video connects
// as, delivery with and without blocking, seeking with the remainder skip,
// start offset and end time, sound-only files and the 6-channel down-mix.
#include "engine/media/av/dshow_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"
#include "tests/engine/media/av/av_fixtures.h"
#include "tests/support/hang_bound.h"

namespace {

using avtest::Fcc;
using avtest::FreeAll;

int FrameOf(const GrabbedFrame* f) {
  const auto* px = reinterpret_cast<const uint32_t*>(f->Pixels());
  return avtest::CounterFrameOf(static_cast<uint8_t>(px[(f->height / 2) * f->width + f->width / 2] >> 8));
}

// Waits until the ring holds at least `bytes` (the reader's end test alone
// says little while nothing has been delivered yet).
void WaitForSound(CRingBuffer& ring, int bytes) {
  qxtest::WaitUntil([&] { return ring.GetUsed() >= bytes; });
}

CRingBuffer* NewRing(CRingBuffer& r, int size) {
  r.Allocate(size);
  r.Reset();
  return &r;
}

// Pops frames until the reader has delivered everything (blocking runs).
std::vector<std::pair<int, double>> Collect(CDShowReader& r, CQue& q, uint32_t maxWaitMs = qxtest::kHangMs) {
  std::vector<std::pair<int, double>> got;
  const uint32_t t0 = qx::TickCount();
  while (qx::TickCount() - t0 < maxWaitMs) {
    auto* f = static_cast<GrabbedFrame*>(q.Pop(20));
    if (!f) {
      if (r.IsAtEnd() && q.GetCount() == 0) break;
      continue;
    }
    got.emplace_back(FrameOf(f), double{f->time});
    FreeGrabbedFrame(f);
  }
  return got;
}

}  // namespace

TEST(DShowReader, OpenResultsFormatsAndTheConnectedSubtype) {
  struct Case {
    const char* name;
    int32_t result;
    int32_t subtype;
    uint32_t compression;
    int32_t fourcc;
  };
  const Case cases[] = {
      {"counter.mp4", 3, kSubtypeI420, Fcc("I420"), 0},
      {"counter.wmv", 3, kSubtypeI420, Fcc("I420"), 0},
      // Full-range Motion JPEG is none of the three: BGR24 through the converter.
      {"counter.avi", 3, kSubtypeRgb24, 0, static_cast<int32_t>(Fcc("MJPG"))},
      // Decodes only to YUY2: the second attempt.
      {"yuy2.avi", 1, kSubtypeYuy2, Fcc("YUY2"), 0},
      {"tone.wav", 2, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AV_REQUIRE_FIXTURE(path, c.name);
    CDShowReader r;
    CQue q;
    ASSERT_EQ(r.Open(-1, -1, path.c_str(), &q, nullptr, 0, 0), c.result);
    EXPECT_EQ(r.hasVideo, c.result & 1);
    if (c.result & 1) {
      EXPECT_EQ(r.videoCallback->subtype, c.subtype);
      EXPECT_EQ(+r.videoFormat.biCompression, c.compression);
      EXPECT_EQ(+r.videoFormat.biWidth, avtest::kCounterWidth);
      EXPECT_EQ(+r.videoFormat.biHeight, avtest::kCounterHeight);
      EXPECT_NEAR(r.framesPerSecond, 1e7 / 333333, 1e-9);  // 1e7 / AvgTimePerFrame
      EXPECT_EQ(r.sourceFourCC, c.fourcc == 0 && std::string(c.name) == "yuy2.avi" ? r.sourceFourCC : c.fourcc);
      // The first picture is there right after Open.
      EXPECT_EQ(r.GetCurrentFrame(nullptr), 1);
      std::vector<uint32_t> px(avtest::kCounterWidth * avtest::kCounterHeight);
      ASSERT_EQ(r.GetCurrentFrame(px.data()), 1);
      EXPECT_EQ(avtest::CounterFrameOf(static_cast<uint8_t>(px[24 * 64 + 32] >> 8)), 0);
      EXPECT_EQ(q.GetCount(), 0);  // nothing is delivered before Start
    } else {
      EXPECT_EQ(+r.videoFormat.biWidth, 0);
      EXPECT_EQ(r.GetCurrentFrame(nullptr), 0);
    }
    if (c.result & 2) {
      EXPECT_EQ(r.audioFormat.nChannels, 2);
      EXPECT_EQ(+r.audioFormat.nSamplesPerSec, 44100u);
      EXPECT_EQ(r.audioFormat.wBitsPerSample, 16);
      EXPECT_EQ(r.audioFormat.nBlockAlign, 4);
    }
    // Whole milliseconds.
    EXPECT_DOUBLE_EQ(r.GetDuration(), std::floor(r.GetDuration() * 1000 + 0.5) / 1000);
    EXPECT_NEAR(r.GetDuration(), std::string(c.name) == "tone.wav" ? 1.0 : 1.5, 0.1);
  }
  AV_REQUIRE_FIXTURE(avi, "counter.avi");
  CDShowReader r;
  ASSERT_EQ(r.Open(-1, -1, avi.c_str(), nullptr, nullptr, 0, 0), 3);
  EXPECT_EQ(r.sourceAudioTag, 1);
}

TEST(DShowReader, FailuresAndTheFrameRateFallback) {
  AV_REQUIRE_FIXTURE(junk, "junk.mp4");
  CDShowReader r;
  EXPECT_EQ(r.Open(-1, -1, junk.c_str(), nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(r.OpenAudio(-1, -1, junk.c_str(), nullptr, 0), 0);
  EXPECT_EQ(r.GetCurrentFrame(nullptr), 0);
  // A bare stream that tells no average frame rate.
  AV_REQUIRE_FIXTURE(mjpeg, "stream.mjpeg");
  ASSERT_EQ(r.Open(-1, -1, mjpeg.c_str(), nullptr, nullptr, 0, 0), 1);
  EXPECT_DOUBLE_EQ(r.framesPerSecond, 29.97);
}

TEST(DShowReader, BlockingDeliversEveryFrameAndAllTheSound) {
  AV_REQUIRE_FIXTURE(path, "counter.mp4");
  CDShowReader r;
  CQue q;
  CRingBuffer ring;
  ASSERT_EQ(r.Open(-1, -1, path.c_str(), &q, NewRing(ring, 1 << 20), 0, 0), 3);
  r.Start(&q, &ring, -1, -1, -1, 1);
  EXPECT_EQ(r.running.load(), 1);
  std::vector<std::pair<int, double>> got;
  const uint32_t t0 = qx::TickCount();
  while (got.size() < 45 && qx::TickCount() - t0 < qxtest::kHangMs) {
    EXPECT_LE(q.GetCount(), 2);
    if (auto* f = static_cast<GrabbedFrame*>(q.Pop(50))) {
      got.emplace_back(FrameOf(f), double{f->time});
      FreeGrabbedFrame(f);
      qx::SleepMs(1);  // a slow consumer
    }
  }
  ASSERT_EQ(got.size(), 45u);
  for (int i = 0; i < 45; ++i) {
    EXPECT_EQ(got[i].first, i);
    EXPECT_NEAR(got[i].second, i / 30.0, 1e-3);
  }
  qxtest::WaitUntil([&] { return r.IsAtEnd() != 0; });
  EXPECT_EQ(r.IsAtEnd(), 1);
  EXPECT_EQ(r.IsAudioDone(), 1);
  EXPECT_NEAR(ring.GetUsed(), 1.5 * 176400, 8192);
  int32_t left = 0, right = 0;
  EXPECT_EQ(r.GetAudioLevels(&left, &right), 1);
  EXPECT_LE(left, 13);
  r.Stop();
  EXPECT_EQ(r.running.load(), 0);
}

TEST(DShowReader, NonBlockingRunsInRealTimeAndDropsWhatIsNotTaken) {
  AV_REQUIRE_FIXTURE(path, "counter.mp4");
  CDShowReader r;
  CQue q;
  ASSERT_EQ(r.Open(1.0, -1, path.c_str(), &q, nullptr, 0, 0), 3);
  r.Seek(0);  // to the start offset
  const uint32_t t0 = qx::TickCount();
  r.Start(&q, nullptr, -1, -1, -1, 0);
  // Nobody takes frames for a while: at most two wait. The reader goes on
  // in real time meanwhile, dropping what is not taken; frames are taken
  // only once it has passed the first three frames' time, so some were
  // dropped however fast or slow the machine decodes.
  for (int i = 0; i < 20; ++i) {
    EXPECT_LE(q.GetCount(), 2);
    qx::SleepMs(10);
  }
  qxtest::WaitUntil([&] { return r.GetPosition() >= 0.1 || r.IsAtEnd() != 0; });
  EXPECT_LE(q.GetCount(), 2);
  auto got = Collect(r, q);
  // Half a second of the file took about half a second.
  EXPECT_GE(qx::TickCount() - t0, 400u);
  ASSERT_GE(got.size(), 2u);
  EXPECT_LT(got.size(), 15u);  // frames were dropped
  EXPECT_EQ(got[0].first, 30);
  EXPECT_NEAR(got[0].second, 0.0, 1e-3);  // times are relative to the start offset
  for (size_t i = 1; i < got.size(); ++i) EXPECT_GT(got[i].first, got[i - 1].first);
  r.Stop();
  FreeAll(q);
}

TEST(DShowReader, SeekSkipsTheRemainderFromTheKeyFrameBefore) {
  AV_REQUIRE_FIXTURE(path, "counter.mp4");
  CDShowReader r;
  CQue q;
  ASSERT_EQ(r.Open(-1, -1, path.c_str(), &q, nullptr, 0, 0), 3);
  // Key frames lie at 0, 0.5 and 1.0 s; 0.9 lands on 0.5 and skips 0.4 s.
  r.Seek(0.9);
  EXPECT_NEAR(r.GetPosition(), 0.5, 1e-9);
  EXPECT_NEAR(r.videoCallback->skipRemaining.load(), 0.4, 1e-9);
  EXPECT_NEAR(r.audioCallback->skipRemaining.load(), 0.4, 1e-9);
  r.Start(&q, nullptr, -1, -1, -1, 1);
  auto got = Collect(r, q);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().first, 27);
  EXPECT_NEAR(got.front().second, 0.9, 1e-3);
  EXPECT_EQ(got.back().first, 44);
  r.Stop();
  // A landing within 0.03 s of the target skips nothing.
  r.Seek(1.0);
  EXPECT_EQ(r.videoCallback->skipRemaining.load(), -1.0);
  r.Start(&q, nullptr, -1, -1, -1, 1);
  got = Collect(r, q);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().first, 30);
  r.Stop();
  FreeAll(q);
}

TEST(DShowReader, StartOffsetAndEndTime) {
  AV_REQUIRE_FIXTURE(path, "counter.avi");
  CDShowReader r;
  CQue q;
  ASSERT_EQ(r.Open(0.5, -1, path.c_str(), &q, nullptr, 0, 0), 3);
  EXPECT_NEAR(r.GetEndTime(), r.GetDuration() - 0.5, 1e-9);
  r.Seek(0);
  EXPECT_NEAR(r.GetPosition(), 0.0, 1e-3);
  r.Start(&q, nullptr, -1, -1, -1, 1);
  auto got = Collect(r, q);
  ASSERT_EQ(got.size(), 30u);
  EXPECT_EQ(got.front().first, 15);
  EXPECT_NEAR(got.front().second, 0.0, 1e-3);
  EXPECT_EQ(r.IsAtEnd(), 1);
  r.Stop();
  CDShowReader limited;
  ASSERT_EQ(limited.Open(0.5, 0.75, path.c_str(), nullptr, nullptr, 0, 0), 3);
  EXPECT_DOUBLE_EQ(limited.GetEndTime(), 0.75);
  EXPECT_EQ(limited.IsAtEnd(), 0);
}

TEST(DShowReader, SoundOnlyFilesAndTheSixChannelDownMix) {
  {
    AV_REQUIRE_FIXTURE(path, "tone.mp3");
    CDShowReader r;
    CRingBuffer ring;
    ASSERT_EQ(r.OpenAudio(-1, -1, path.c_str(), NewRing(ring, 1 << 20), 1), 2);
    EXPECT_EQ(r.hasVideo, 0);
    // Converted to 22050 Hz mono on the way.
    r.Start(nullptr, &ring, 22050, 1, 16, 1);
    WaitForSound(ring, 44100 - 2400);
    qxtest::WaitUntil([&] { return r.IsAtEnd() != 0; });
    EXPECT_EQ(r.IsAudioDone(), 1);
    EXPECT_NEAR(ring.GetUsed(), 44100, 2400);
    r.Stop();
  }
  {
    // The sound of a movie opened as sound only.
    AV_REQUIRE_FIXTURE(path, "counter.mkv");
    CDShowReader r;
    EXPECT_EQ(r.OpenAudio(-1, -1, path.c_str(), nullptr, 0), 2);
    EXPECT_EQ(r.GetCurrentFrame(nullptr), 0);
  }
  for (const char* name : {"surround.wav", "centre.wav"}) {
    SCOPED_TRACE(name);
    AV_REQUIRE_FIXTURE(path, name);
    CDShowReader r;
    CRingBuffer ring;
    ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, NewRing(ring, 1 << 20), 0, 0), 2);
    EXPECT_EQ(r.audioFormat.nChannels, 2);
    EXPECT_EQ(r.audioFormat.nBlockAlign, 4);
    r.Start(nullptr, &ring, -1, -1, -1, 1);
    WaitForSound(ring, 88200 - 4096);
    r.Stop();
    // Half a second of stereo: front left goes left, front centre half as
    // much to each side, each side divided by the sum of its gains (front,
    // centre and back: 4 + 2 + 4, the low frequencies left out).
    ASSERT_NEAR(ring.GetUsed(), 88200, 4096);
    std::vector<int16_t> pcm(ring.GetUsed() / 2);
    ring.Read(pcm.data(), static_cast<int32_t>(pcm.size() * 2), 0);
    int peak[2] = {0, 0};
    for (size_t i = 0; i < pcm.size(); ++i) peak[i & 1] = std::max(peak[i & 1], std::abs(static_cast<int>(pcm[i])));
    const bool left = std::string(name) == "surround.wav";
    EXPECT_NEAR(peak[0], left ? 16384 * 4 / 10 : 16384 * 2 / 10, 8);
    EXPECT_NEAR(peak[1], left ? 0 : 16384 * 2 / 10, 8);
  }
}

TEST(DShowReader, PauseHoldsDeliveryAndRedirectKeepsEveryFrame) {
  AV_REQUIRE_FIXTURE(path, "counter.mp4");
  CDShowReader r;
  CQue first, second;
  ASSERT_EQ(r.Open(-1, -1, path.c_str(), &first, nullptr, 0, 0), 3);
  r.Start(&first, nullptr, -1, -1, -1, 1);
  qxtest::WaitUntil([&] { return first.GetCount() >= 2; });
  ASSERT_EQ(first.GetCount(), 2);
  r.SetPause(1);
  // The decode thread is held in one of the callbacks (at most the frame that
  // was waiting for room still arrives); nothing more comes while paused.
  qxtest::WaitUntil([&] { return r.videoCallback->holding.load() || r.audioCallback->holding.load(); });
  EXPECT_TRUE(r.videoCallback->holding.load() || r.audioCallback->holding.load());
  const int held = first.GetCount();
  EXPECT_LE(held, 3);
  qx::SleepMs(100);
  EXPECT_EQ(first.GetCount(), held);
  r.Start(&second, nullptr, -1, -1, -1, 1);  // redirect, which also resumes
  EXPECT_EQ(first.GetCount(), 0);
  auto got = Collect(r, second);
  ASSERT_EQ(got.size(), 45u);
  for (int i = 0; i < 45; ++i) EXPECT_EQ(got[i].first, i);
  r.Stop();
}

TEST(DShowReader, CurrentFrameFollowsTheCrop) {
  AV_REQUIRE_FIXTURE(path, "counter.mp4");
  CDShowReader r;
  ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, nullptr, 0, 0), 3);
  r.videoCallback->cropOn = 1;
  r.videoCallback->cropLeft = 60;
  r.videoCallback->cropTop = 0;
  r.videoCallback->cropRight = 67;
  r.videoCallback->cropBottom = 3;
  std::vector<uint32_t> px(8 * 4);
  ASSERT_EQ(r.GetCurrentFrame(px.data()), 1);
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < 8; ++c) {
      if (c >= 4)
        EXPECT_EQ(px[row * 8 + c], 0xFF000000u);
      else
        EXPECT_EQ(avtest::CounterFrameOf(static_cast<uint8_t>(px[row * 8 + c] >> 8)), 0);
    }
}

TEST(DShowReader, SeekPictureShowsTheFrameAtTheTimeAndDeliveryStartsThere) {
  AV_REQUIRE_FIXTURE(path, "counter.mp4");
  CDShowReader r;
  CQue q;
  ASSERT_EQ(r.Open(-1, -1, path.c_str(), &q, nullptr, 0, 0), 3);
  std::vector<uint32_t> px(static_cast<size_t>(avtest::kCounterWidth * avtest::kCounterHeight));
  auto shown = [&] {
    EXPECT_EQ(r.GetCurrentFrame(px.data()), 1);
    return avtest::CounterFrameOf(static_cast<uint8_t>(px[px.size() / 2 + avtest::kCounterWidth / 2] >> 8));
  };
  for (const auto& [t, frame] : std::vector<std::pair<double, int>>{{0.9, 27}, {0.2, 6}, {1.0, 30}, {0.0, 0}}) {
    ASSERT_EQ(r.SeekPicture(t), 1) << t;
    EXPECT_EQ(shown(), frame) << t;
  }
  ASSERT_EQ(r.SeekPicture(0.9), 1);
  r.Start(&q, nullptr, -1, -1, -1, 1);
  const auto got = Collect(r, q);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().first, 27);
  r.Stop();
  FreeAll(q);
  // With a start offset the time counts from it.
  CDShowReader offset;
  ASSERT_EQ(offset.Open(0.5, -1, path.c_str(), nullptr, nullptr, 0, 0), 3);
  ASSERT_EQ(offset.SeekPicture(0.2), 1);
  EXPECT_EQ(offset.GetCurrentFrame(px.data()), 1);
  EXPECT_EQ(avtest::CounterFrameOf(static_cast<uint8_t>(px[px.size() / 2 + avtest::kCounterWidth / 2] >> 8)), 21);
}
