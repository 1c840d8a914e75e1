// The transition's play thread on the export fixtures (640 x 360, 25 fps,
// 48 kHz stereo): the cross-fade of a block, play as fast as taken (frames on
// the left side's grid up to T, the sound exactly T long), real-time play on
// the manual clock (never more than 2 frames or 4 blocks ahead), and the hand
// over of the right side's reader at the end of the head; real-time play
// with a side whose reader fell behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "cutter/export/transition.h"
#include "engine/media/audio/wave.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "platform/manual_clock.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/support/hang_bound.h"

namespace qx::cutter {
namespace {

using namespace exporttest;

TEST(TransitionCrossFade, EachBlockIsTheWeightedSumClampedAndPastTheEndTheRightSideAlone) {
  struct Case {
    int bits;
    int a, b;  // constant sample values (8-bit: stored bytes)
    double clock, total;
    int want;
  } cases[] = {
      {16, 10000, -10000, 0.0, 1.0, 10000},
      {16, 10000, -10000, 0.25, 1.0, 5000},
      {16, 10000, -10000, 0.5, 1.0, 0},
      {16, 10000, -10000, 0.75, 1.0, -5000},
      {16, 10000, -10000, 1.5, 1.0, -10000},  // past T: B alone, not A inverted
      {16, 32767, 32767, 0.3, 1.0, 32767},
      {16, -32768, -32768, 0.5, 1.0, -32767},  // clamped
      {16, 10001, 0, 1.0 / 3, 1.0, 6667},      // trunc(10001 x 2/3)
      {8, 200, 60, 0.0, 1.0, 200},
      {8, 200, 60, 0.5, 1.0, 130},
      {8, 200, 60, 0.25, 1.0, 165},
      {8, 200, 60, 2.0, 1.0, 60},
      {8, 255, 0, 0.5, 1.0, 128},  // (127 - 128) / 2 truncates to 0
      {8, 0, 0, 0.5, 1.0, 1},      // -128 clamped to -127
  };
  for (const Case& k : cases) {
    const int n = 64;
    std::vector<uint8_t> a(n), b(n), out(n, 0xAA);
    for (int i = 0; i < n; i += k.bits / 8) {
      if (k.bits == 16) {
        const auto va = static_cast<int16_t>(k.a), vb = static_cast<int16_t>(k.b);
        std::memcpy(&a[i], &va, 2);
        std::memcpy(&b[i], &vb, 2);
      } else {
        a[i] = static_cast<uint8_t>(k.a);
        b[i] = static_cast<uint8_t>(k.b);
      }
    }
    CrossFadeBlock(a.data(), b.data(), out.data(), n, k.bits, k.clock, k.total);
    for (int i = 0; i < n; i += k.bits / 8) {
      int got;
      if (k.bits == 16) {
        int16_t v;
        std::memcpy(&v, &out[i], 2);
        got = v;
      } else {
        got = out[i];
      }
      ASSERT_EQ(got, k.want) << k.bits << " bits, " << k.a << " / " << k.b << " at " << k.clock;
    }
  }
}

class TransitionPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
    qxv = QxvFixture();
    mp4 = Fixture("a.mp4");
    ASSERT_FALSE(qxv.empty());
    sink.Allocate(1 << 20);
    sink.Reset();
  }
  void TearDown() override {
    while (frames.GetCount() > 0)
      if (void* f = frames.Pop(0)) FreeGrabbedFrame(static_cast<GrabbedFrame*>(f));
  }
  // A 1 s cross dissolve from the QXV movie's tail to the MP4's head, the
  // sound at 44.1 kHz stereo 16-bit; rightSpan as the export asks.
  std::unique_ptr<CCutTransition> Make(double rightSpan = -1) {
    return CCutTransition::Create(mp4, 44100, 2, 16, kW, kH, "", 1.0, 1.0, 1.0, 0, qxv, 0, rightSpan);
  }
  std::string qxv, mp4;
  CQue frames;
  CRingBuffer sink;
};

TEST_F(TransitionPlay, AsFastAsTakenGivesTheFramesOfTAndExactlyTOfSound) {
  auto t = Make();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->Play(&frames, &sink, 0), 1);
  std::vector<double> times;
  int64_t soundBytes = 0;
  std::vector<uint8_t> piece(1 << 16);
  qxtest::WaitUntil([&] {
    while (frames.GetCount() > 0) {
      auto* f = static_cast<GrabbedFrame*>(frames.Pop(0));
      EXPECT_EQ(f->width, kW);
      times.push_back(f->time);
      FreeGrabbedFrame(f);
    }
    soundBytes += sink.Read(piece.data(), sink.GetUsed(), 0);
    return t->Delivered() && frames.GetCount() == 0 && sink.GetUsed() == 0;
  });
  t->Stop();
  ASSERT_EQ(times.size(), 25u) << "T x F frames";
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], i * 0.04, 1e-9);
  EXPECT_EQ(soundBytes, 44100 * 4) << "the cross-faded sound is exactly T long";
}

// A movie of one colour (bottom-up BGRA as the engine takes it) for the
// effects' geometry: red on the left, blue on the right.
std::string SolidQxv(const std::string& colour) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  const std::string path = qxtest::BuildDir() + "/fixtures/cutter-export-" + colour + ".qxv";
  if (std::filesystem::exists(path)) return path;
  const std::string raw =
      qxtest::MakeFixture("cutter-export", colour + ".raw",
                          "ffmpeg -v error -nostdin -y -f lavfi -i color=" + colour +
                              ":size=640x360:rate=25:duration=2 -pix_fmt bgra -f rawvideo \"$OUT\"");
  return WriteQxvFixture(path, raw, Fixture("d.pcm"), kW, kH, 48000);
}

// The middle pixel of a picture.
uint32_t Centre(const uint32_t* px) {
  return px[static_cast<size_t>(kH / 2) * kW + kW / 2];
}

// The middle pixel of the transition's still picture at time t (0, never an
// opaque pixel, when it renders none).
uint32_t CentreAt(CCutTransition& t, double time) {
  std::vector<uint32_t> still(static_cast<size_t>(kW) * kH);
  t.Seek(time);
  if (t.RenderFrame(still.data()) != 1) return 0;
  return Centre(still.data());
}

// Expects v, in its red and blue, to be a cross dissolve from left to right
// at p (0..1).
void ExpectDissolve(uint32_t v, uint32_t left, uint32_t right, double p, const std::string& what) {
  for (int shift : {16, 0}) {
    const double want = ((left >> shift) & 0xFF) * (1 - p) + ((right >> shift) & 0xFF) * p;
    EXPECT_NEAR(static_cast<int>((v >> shift) & 0xFF), want, 1.5) << what << " channel " << shift;
  }
}

// Frame k of an export's transition shows the effect at (k + 1) / 25: in a
// slide from the right the left picture keeps w - trunc((k + 1) / 25 x w)
// columns, none in the last frame; a cross dissolve's last frame is the
// right picture alone.
TEST_F(TransitionPlay, AsFastAsTakenFrameKShowsTheEffectAtTheEndOfItsSlot) {
  const std::string red = SolidQxv("red"), blue = SolidQxv("blue");
  ASSERT_FALSE(red.empty());
  ASSERT_FALSE(blue.empty());
  for (int effect : {8, 0}) {
    SCOPED_TRACE("effect " + std::to_string(effect));
    auto t = CCutTransition::Create(blue, 48000, 2, 16, kW, kH, "", 1.0, 1.0, 1.0, effect, red, 0);
    ASSERT_TRUE(t);
    // The two pictures as decoded: the effect at its start and at its end.
    const uint32_t left = CentreAt(*t, 0), right = CentreAt(*t, 1.0);
    t->Seek(0);
    ASSERT_EQ(t->Play(&frames, nullptr, 0), 1);
    std::vector<std::vector<uint32_t>> pictures;
    qxtest::WaitUntil([&] {
      while (frames.GetCount() > 0) {
        auto* f = static_cast<GrabbedFrame*>(frames.Pop(0));
        const auto* px = reinterpret_cast<const uint32_t*>(f->Pixels());
        pictures.emplace_back(px + static_cast<size_t>(kH / 2) * kW, px + static_cast<size_t>(kH / 2 + 1) * kW);
        FreeGrabbedFrame(f);
      }
      return t->Delivered() && frames.GetCount() == 0;
    });
    t->Stop();
    ASSERT_EQ(pictures.size(), 25u);
    for (size_t k = 0; k < pictures.size(); ++k) {
      const double p = (k + 1) / 25.0;
      int redColumns = 0;
      for (uint32_t v : pictures[k]) redColumns += ((v >> 16) & 0xFF) > (v & 0xFF);
      if (effect == 8) {
        EXPECT_EQ(redColumns, kW - static_cast<int>(p * kW)) << "frame " << k;
      } else {
        ExpectDissolve(pictures[k][kW / 2], left, right, p, "frame " + std::to_string(k));
      }
    }
  }
}

TEST_F(TransitionPlay, RealTimeOnTheManualClockKeepsTwoFramesAndFourBlocksAhead) {
  auto t = Make();
  ASSERT_TRUE(t);
  qx::ManualClock clock;
  const int32_t block = 4 << FftOrderForRate(44100);
  ASSERT_EQ(t->Play(&frames, &sink, 1), 1);
  int maxFrames = 0, maxBytes = 0, taken = 0;
  // The caller takes nothing for a while, then one frame and one block per
  // 40 ms step; the thread never runs further ahead.
  double now = 0;
  for (int step = 0; step < 40; ++step) {
    const int ms = step < 10 ? 1 : 40;
    clock.Advance(ms);
    now = std::min(1.0, now + ms * 0.001);
    // The thread has seen the new time.
    ASSERT_TRUE(qxtest::WaitUntil([&] { return t->CurrentTime() >= now - 1e-9; }))
        << step << " " << t->CurrentTime() << " " << now;
    // A frame is due at every 40 ms step (and at the start).
    if (step >= 10 && now < 1.0 - 0.04) {
      ASSERT_TRUE(qxtest::WaitUntil([&] { return frames.GetCount() >= 1; }));
    }
    maxFrames = std::max(maxFrames, frames.GetCount());
    maxBytes = std::max(maxBytes, sink.GetUsed());
    if (step >= 10) {
      if (void* f = frames.Pop(0)) {
        FreeGrabbedFrame(static_cast<GrabbedFrame*>(f));
        ++taken;
      }
      std::vector<uint8_t> b(static_cast<size_t>(block));
      sink.Read(b.data(), std::min(block, sink.GetUsed()), 0);
    }
  }
  EXPECT_LE(t->CurrentTime(), 1.0);
  t->Stop();
  EXPECT_LE(maxFrames, 2);
  EXPECT_LE(maxBytes, 4 * block);
  EXPECT_GE(taken, 20);
}

// A left side whose reader delivered its first picture, a red one, and then
// fell behind (a reader starved on a busy machine, here one that stops).
class BehindLeftSide : public StubItemReader {
 public:
  void StartExport(CQue* frames, CRingBuffer*, int, int, int, int, double, qx::Event* wake) override {
    GrabbedFrame* f = AllocGrabbedFrame(kW, kH, static_cast<size_t>(kW) * kH * 4);
    f->time = 0;
    f->SetFormat(FrameFormat::kRgb32BottomUp);
    auto* px = reinterpret_cast<uint32_t*>(f->Pixels());
    std::fill(px, px + static_cast<size_t>(kW) * kH, 0xFFFF0000u);
    frames->Push(f);
    wake->Set();
  }
  double FileDuration() override { return 10; }
  bool Reopen(double, double) override { return true; }
};

// Real time on the manual clock with the left side behind from its first
// picture on: once the clock has gone past the slot the thread waits for,
// the slot the clock has reached is made from the side's latest picture, so
// the dissolve still moves (every other slot, each at its own time), where
// waiting for the side would show nothing for the whole transition.
TEST_F(TransitionPlay, RealTimeShowsASideThatFellBehindWithItsLatestPicture) {
  const std::string blue = SolidQxv("blue");
  ASSERT_FALSE(blue.empty());
  OwnedItemReader left;
  left.kind = kKindMediaFoundation;
  left.reader = std::make_unique<BehindLeftSide>();
  auto t = CCutTransition::CreateFromReader(kKindMediaFoundation, blue, 48000, 2, 16, kW, kH, "", 1.0, 1.0, 1.0, 0,
                                            std::move(left), 0);
  ASSERT_TRUE(t);
  const uint32_t right = CentreAt(*t, 1.0);  // the right picture alone, as the dissolve ends
  t->Seek(0);
  qx::ManualClock clock;
  ASSERT_EQ(t->Play(&frames, nullptr, 1), 1);
  std::vector<int> slots;
  for (int ms = 40; ms < 1000; ms += 40) {
    clock.Advance(40);
    const int k = ms / 40;
    if (k % 2 == 0) continue;  // waited for, the clock not yet past it
    GrabbedFrame* f = nullptr;
    ASSERT_TRUE(qxtest::WaitUntil([&] { return (f = static_cast<GrabbedFrame*>(frames.Pop(0))) != nullptr; }))
        << "nothing made at " << ms << " ms";
    slots.push_back(static_cast<int>(std::lround(f->time / 0.04)));
    const uint32_t v = Centre(reinterpret_cast<const uint32_t*>(f->Pixels()));
    FreeGrabbedFrame(f);
    ExpectDissolve(v, 0xFFFF0000u, right, k * 0.04, "slot " + std::to_string(k));
  }
  t->Stop();
  EXPECT_EQ(slots, (std::vector<int>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23}));
  EXPECT_EQ(frames.GetCount(), 0);
}

TEST_F(TransitionPlay, StopAndHandOverGivesTheRightReaderAtTheEndOfTheHead) {
  auto t = Make(2.0);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->Play(&frames, &sink, 0), 1);
  std::vector<uint8_t> piece(1 << 16);
  int composed = 0;
  qxtest::WaitUntil([&] {
    while (frames.GetCount() > 0) {
      FreeGrabbedFrame(static_cast<GrabbedFrame*>(frames.Pop(0)));
      ++composed;
    }
    sink.Read(piece.data(), sink.GetUsed(), 0);
    return t->Delivered() && frames.GetCount() == 0;
  });
  int kind = -1, handed = -1;
  OwnedItemReader right = t->StopAndHandOver(&kind, &handed);
  ASSERT_TRUE(right);
  EXPECT_EQ(kind, 5) << "the MP4 side is the media reader's";
  EXPECT_EQ(composed, 25);
  ASSERT_GT(handed, 0);
  ASSERT_EQ(frames.GetCount(), handed);
  // The handed frames are the right file's from the end of the head on, on
  // the right item's time.
  for (int i = 0; i < handed; ++i) {
    auto* f = static_cast<GrabbedFrame*>(frames.Pop(0));
    EXPECT_NEAR(f->time, i * 0.04, 0.002) << i;
    FreeGrabbedFrame(f);
  }
  // Re-targeted, it goes on where the handed frames end.
  CQue next;
  CRingBuffer nextRing;
  nextRing.Allocate(1 << 20);
  nextRing.Reset();
  qx::Event wake;
  right.reader->StartExport(&next, &nextRing, 44100, 2, 16, 0, 0, &wake);
  t.reset();
  GrabbedFrame* f = nullptr;
  qxtest::WaitUntil([&] { return (f = static_cast<GrabbedFrame*>(next.Pop(0))) != nullptr; });
  EXPECT_NEAR(f->time, 1.0 + handed * 0.04, 0.002) << "the reader's own time, the head still counted";
  FreeGrabbedFrame(f);
  // As the segment loop does before an item's reader goes: the reader's
  // events leave the queues it watched.
  next.Watch(nullptr, nullptr);
  nextRing.Watch(nullptr, nullptr);
  right.Reset();
  while (next.GetCount() > 0) FreeGrabbedFrame(static_cast<GrabbedFrame*>(next.Pop(0)));
}

}  // namespace
}  // namespace qx::cutter
