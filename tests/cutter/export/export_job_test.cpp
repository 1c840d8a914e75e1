// The export job's arithmetic: the split of the marked range, the items a
// time belongs to, the performance limit on a manual clock, the percent and
// the memory guard; the segment loop's frame grid, linear resampling and
// letterbox.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cutter/export/export_job.h"
#include "cutter/export/segment.h"
#include "platform/manual_clock.h"

namespace qx::cutter {
namespace {

CutList ListOf(std::vector<double> lengths) {
  CutList l;
  for (double len : lengths) {
    CutItemInfo info;
    info.path = "/x.mp4";
    info.kind = kKindMediaFoundation;
    info.sourceEnd = info.sourceLength = len;
    info.frameDuration = 0.04;
    info.width = 64;
    info.height = 48;
    info.streams = kStreamVideo | kStreamAudio;
    l.AddItem(info);
  }
  return l;
}

TEST(ExportSplit, TenSecondsInFourParts) {
  const CutList l = ListOf({4, 6});
  const double u = AudioBlockSeconds(44100);
  EXPECT_DOUBLE_EQ(u, 4096.0 / 44100) << "block order 12 at 44.1 kHz";
  const auto s = SplitRange(l, -1, -1, 4, u);
  ASSERT_EQ(s.size(), 4u);
  const double h = std::floor(2.5 / u) * u;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(s[i].end - s[i].start, h, 1e-9) << i;
  EXPECT_DOUBLE_EQ(s[3].end, 10.0) << "the last part ends at the range's end";
  for (int i = 1; i < 4; ++i) EXPECT_DOUBLE_EQ(s[i].start, s[i - 1].end) << "no gap at a seam";
  EXPECT_EQ(s[0].startItem, 0);
  EXPECT_EQ(s[1].endItem, 1) << "2 h lies past the first item's 4 s";
  EXPECT_EQ(s[3].endItem, 1);
  EXPECT_NEAR(s[3].endOffset, 6.0, 1e-9);
}

TEST(ExportSplit, ARangeShorterThanTheBlocksLeavesTheLastPartEverything) {
  const CutList l = ListOf({10});
  const double u = AudioBlockSeconds(44100);
  const auto s = SplitRange(l, 1.0, 1.0 + 3 * u, 4, u);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(s[i].end, s[i].start) << "h = 0";
  EXPECT_DOUBLE_EQ(s[3].start, 1.0);
  EXPECT_DOUBLE_EQ(s[3].end, 1.0 + 3 * u);
}

TEST(ExportSplit, MapTimeToItemAtBoundaries) {
  const CutList l = ListOf({2, 3, 5});
  struct Case {
    double start, end;
    int si;
    double so;
    int ei;
    double eo;
  } cases[] = {
      {0, 2, 0, 0, 0, 2},  // an end on an item's end stays in it
      {2, 5, 1, 0, 1, 3},  // a start on an item's end goes to the next
      {1.5, 9.9, 0, 1.5, 2, 4.9}, {5, 10, 2, 0, 2, 5}, {10, 10, 0, 0, 2, 5},  // nothing starts at the list's end
  };
  for (const Case& c : cases) {
    const SegmentSpan s = MapTimeToItem(l, c.start, c.end);
    EXPECT_EQ(s.startItem, c.si) << c.start;
    EXPECT_NEAR(s.startOffset, c.so, 1e-9) << c.start;
    EXPECT_EQ(s.endItem, c.ei) << c.end;
    EXPECT_NEAR(s.endOffset, c.eo, 1e-9) << c.end;
  }
}

class NoHost : public JobHost {
 public:
  void JobStarted() override { ++started; }
  void JobEnded() override { ++ended; }
  void ShowJobMessage(const std::string& t) override { messages.push_back(t); }
  int started = 0, ended = 0;
  std::vector<std::string> messages;
};

TEST(ExportJobLimit, PausesByLevelAndTime) {
  struct Case {
    int level;
    uint64_t into;
    uint32_t paused;
  } cases[] = {
      {9, 250, 1800},   // two pauses: 250, 150, then 50 < 100
      {9, 5000, 3600},  // the fourth pause reaches 3000 ms and ends the call
      {1, 899, 0},     {1, 900, 100}, {0, 100000, 0},
  };
  for (const Case& c : cases) {
    qx::ManualClock clock;
    NoHost host;
    ExportJob job(&host);
    Live<int32_t> level(c.level);
    job.limitLevel = &level;
    job.privateBytes = [] { return uint64_t{0}; };
    job.BeginJob("x", kJobColourSingle);
    clock.Advance(c.into);
    const uint64_t before = clock.Now();
    job.JobProgress(1);
    EXPECT_EQ(job.lastPauseMs.load(), c.paused) << "level " << c.level << " at " << c.into;
    EXPECT_EQ(clock.Now() - before, c.paused);
  }
}

TEST(ExportJobLimit, AbortStopsPausing) {
  qx::ManualClock clock;
  ExportJob job(nullptr);
  Live<int32_t> level(9);
  job.limitLevel = &level;
  job.BeginJob("x", kJobColourSingle);
  clock.Advance(5000);
  job.abort = 1;
  job.JobProgress(1);
  EXPECT_EQ(job.lastPauseMs.load(), 900u) << "one pause, then the abort ends the call";
}

TEST(ExportJobProgress, PercentTextAndSegments) {
  NoHost host;
  ExportJob job(&host);
  job.privateBytes = [] { return uint64_t{0}; };
  job.BeginJob("QXVファイル出力中", kJobColourSingle);
  EXPECT_EQ(job.ProgressText(), "QXVファイル出力中 0%");
  EXPECT_EQ(job.LastPercent(), -1);
  EXPECT_EQ(host.started, 1);
  EXPECT_EQ(job.busy.load(), 1);
  job.JobProgress(130);
  EXPECT_EQ(job.ProgressText(), "QXVファイル出力中 100%");
  job.segmentCount = 4;
  for (int i = 0; i < 4; ++i) job.segments[i].progress = 0;
  EXPECT_EQ(job.ReportSegmentProgress(5, 10, 0), 0);
  EXPECT_EQ(job.LastPercent(), 12) << "50 / 4";
  EXPECT_EQ(job.ReportSegmentProgress(0, 0, 1), 0) << "a part of no length";
  EXPECT_EQ(job.segments[1].progress.load(), 100);
  EXPECT_EQ(job.LastPercent(), 37);
  job.EndJob();
  EXPECT_EQ(job.busy.load(), 0);
  EXPECT_EQ(job.overlay.load(), 0);
  EXPECT_EQ(host.ended, 1);
}

TEST(ExportJobProgress, MemoryGuardStopsWithItsText) {
  for (int n : {1, 2, 4}) {
    NoHost host;
    ExportJob job(&host);
    uint64_t used = 100u << 20;
    job.privateBytes = [&] { return used; };
    job.availableBytes = [] { return uint64_t{0}; };  // nothing known of the machine: the fixed guard
    job.segmentCount = n;
    job.BeginJob("x", kJobColourSplit);
    EXPECT_EQ(job.ReportSegmentProgress(1, 10, 0), 0);
    used = kMemoryGuardBytes + 1;
    EXPECT_NE(job.ReportSegmentProgress(2, 10, 0), 0);
    EXPECT_EQ(job.abort.load(), 1);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], MemoryGuardText(n));
  }
  EXPECT_NE(std::string(MemoryGuardText(1)).find("出力画像サイズを小さくして下さい"), std::string::npos);
  EXPECT_NE(std::string(MemoryGuardText(2)).find("分割を禁止して下さい"), std::string::npos);
  EXPECT_NE(std::string(MemoryGuardText(4)).find("分割数を減らして下さい"), std::string::npos);
}

// The guard weighs the memory the machine has when the job begins: a job
// may take three quarters of what was free, never less than the fixed guard.
TEST(ExportJobProgress, MemoryGuardGrowsWithTheMachinesFreeMemory) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  const struct {
    uint64_t atStart, available, limit;
  } cases[] = {
      {100u << 20, 0, kMemoryGuardBytes},
      {100u << 20, kGiB, kMemoryGuardBytes},  // 868 MiB is below the fixed guard
      {200u << 20, 20 * kGiB, (200u << 20) + 15 * kGiB},
      {UINT64_MAX - 1, 8 * kGiB, UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(MemoryGuardLimit(c.atStart, c.available), c.limit) << c.available;

  // A job of eight parts at 3 GiB goes on with 20 GiB free at its start, and
  // stops with the guard's text once it holds more than 15 GiB.
  NoHost host;
  ExportJob job(&host);
  uint64_t used = 200u << 20;
  job.privateBytes = [&] { return used; };
  job.availableBytes = [] { return 20 * kGiB; };
  job.segmentCount = 8;
  job.BeginJob("x", kJobColourSplit);
  used = 3 * kGiB;
  EXPECT_EQ(job.ReportSegmentProgress(1, 10, 0), 0);
  EXPECT_EQ(job.abort.load(), 0);
  used = (200u << 20) + 15 * kGiB + 1;
  EXPECT_NE(job.ReportSegmentProgress(2, 10, 0), 0);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], MemoryGuardText(8));
}

// The segments of a split range cut at sound block seams, which fall
// between frames: each segment's grid starts at the range's first slot
// inside it, so the segments' slots together are the range's, each once,
// and every source frame keeps its slot.
TEST(ExportGrid, SplitSegmentsShareTheRangesGrid) {
  const struct {
    double fps, speed;
    int n;
  } cases[] = {{25, 1, 2}, {25, 1, 3}, {25, 1, 4}, {25, 1, 8}, {29.97, 1, 8}, {30, 2, 4}, {24, 0.5, 3}};
  for (const auto& k : cases) {
    const double total = 6.0;
    const auto spans = SplitRange(ListOf({10}), 1.0, 1.0 + total, k.n, AudioBlockSeconds(44100));
    const double step = k.speed / k.fps, eps = GridTolerance(k.speed, k.fps);
    int64_t slots = 0;
    for (const SegmentSpan& s : spans) {
      const double origin = FrameGridOrigin(s.start - 1.0, k.speed, k.fps);
      EXPECT_LT(origin, step) << k.fps << " " << k.n;
      EXPECT_GE(origin, -eps) << k.fps << " " << k.n;
      // The source frames of the segment (frame j of the source at j / fps)
      // land on the slots the range's grid gives them.
      int64_t v = 0;
      const double len = s.end - s.start;
      for (int64_t j = static_cast<int64_t>(std::ceil((s.start - 1.0) * k.fps - 1e-6)); j / k.fps < s.end - 1.0; ++j) {
        const double t = j / k.fps - (s.start - 1.0);
        if (t < -eps || t >= len - eps) continue;
        const int r = FrameGridRepeats(t, v, k.speed, k.fps, origin);
        if (r < 0) continue;
        EXPECT_NEAR(origin + (v + r) * step + (s.start - 1.0), std::floor(j / k.fps / step + 1e-6) * step, 1e-6)
            << k.fps << " " << k.n << " frame " << j;
        v += 1 + r;
      }
      // The end padding fills the segment's slots up to its end.
      while (origin + static_cast<double>(v) * step < len - eps) ++v;
      slots += v;
    }
    EXPECT_EQ(slots, std::llround(std::ceil(total / step - 1e-6))) << k.fps << " " << k.speed << " " << k.n;
  }
}

TEST(ExportGrid, FramesDroppedAndRepeated) {
  // 30 fps into 15: every other frame goes.
  int written = 0, dropped = 0;
  int64_t v = 0;
  for (int k = 0; k < 30; ++k) {
    const int r = FrameGridRepeats(k / 30.0, v, 1.0, 15);
    if (r < 0) {
      ++dropped;
    } else {
      ++written;
      v += 1 + r;
    }
  }
  EXPECT_EQ(written, 15);
  EXPECT_EQ(dropped, 15);
  // 15 fps into 30: one repeat between frames, so frame k lands on slot 2 k.
  v = 0;
  for (int k = 0; k < 15; ++k) {
    const int r = FrameGridRepeats(k / 15.0, v, 1.0, 30);
    ASSERT_EQ(r, k == 0 ? 0 : 1) << k;
    v += r;
    EXPECT_EQ(v, 2 * k) << "the frame keeps its time";
    ++v;
  }
  // A gap in a variable-rate source is filled with the picture before it.
  EXPECT_EQ(FrameGridRepeats(1.0, 10, 1.0, 25), 15);
  // Speed 2 at equal rates: every second frame.
  v = 0;
  written = 0;
  for (int k = 0; k < 50; ++k) {
    const int r = FrameGridRepeats(k / 25.0, v, 2.0, 25);
    if (r >= 0) {
      ++written;
      v += 1 + r;
    }
  }
  EXPECT_EQ(written, 25);
  // Times a little early (rounded to milliseconds) keep their slots.
  v = 0;
  written = 0;
  for (int k = 0; k < 300; ++k) {
    const double t = std::floor(k * 1000.0 / 29.97) / 1000.0;
    const int r = FrameGridRepeats(t, v, 1.0, 29.97);
    ASSERT_EQ(r, 0) << k;
    ++v;
  }
}

TEST(ExportAudio, ResampleLinear) {
  const int16_t mono[] = {0, 100, 200, 300};
  int16_t out[8] = {};
  ResampleLinear(0.5, 1, mono, sizeof mono, out, 16);
  const int16_t slow[] = {0, 50, 100, 150, 200, 250, 300, 300};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], slow[i]) << i << ": the last frame is held past the end";
  const int16_t stereo[] = {0, 1000, 10, -1000, 20, 500, 30, 0};
  int16_t half[4] = {};
  ResampleLinear(2.0, 2, stereo, sizeof stereo, half, sizeof half);
  EXPECT_EQ(half[0], 0);
  EXPECT_EQ(half[1], 1000);
  EXPECT_EQ(half[2], 20);
  EXPECT_EQ(half[3], 500);
  int16_t third[3] = {};
  ResampleLinear(1.5, 1, mono, sizeof mono, third, sizeof third);
  EXPECT_EQ(third[1], 150);
  EXPECT_EQ(third[2], 300);
  const int16_t neg[] = {-3, -4};
  int16_t n1[2] = {};
  ResampleLinear(0.5, 1, neg, sizeof neg, n1, sizeof n1);
  EXPECT_EQ(n1[1], -3) << "-3.5 truncates toward zero";
}

TEST(ExportFit, Letterbox) {
  struct Case {
    int w, h, ow, oh;
    Letterbox want;
  } cases[] = {
      {640, 360, 640, 480, {640, 360, 0, 60}}, {640, 480, 640, 360, {480, 360, 80, 0}},
      {320, 240, 640, 480, {640, 480, 0, 0}},  {1000, 1, 10, 10, {10, 1, 0, 4}},
      {1, 1000, 10, 10, {1, 10, 4, 0}},
  };
  for (const Case& c : cases) {
    const Letterbox b = FitLetterbox(c.w, c.h, c.ow, c.oh);
    EXPECT_EQ(b.width, c.want.width) << c.w << "x" << c.h;
    EXPECT_EQ(b.height, c.want.height);
    EXPECT_EQ(b.x, c.want.x);
    EXPECT_EQ(b.y, c.want.y);
  }
}

}  // namespace
}  // namespace qx::cutter
