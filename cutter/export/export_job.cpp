/*
 * Keeps the progress, pacing and memory limit of a running job and divides its marked range into
 * segments. BeginJob sets the limit and resets the flags; each ReportSegmentProgress call then
 * tests abort and memory and averages the segments under the job mutex, and JobProgress pauses the
 * calling thread if needed and updates the text. Caption, text and work clock have a mutex of
 * their own, so the display can read them while a segment pauses.
 */
#include "cutter/export/export_job.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/media/audio/qx_adpcm.h"
#include "platform/system.h"
#include "platform/time.h"

namespace qx::cutter {

std::string SourceEndedMessage(const std::string& path) {
  std::string text = kSourceEndedText;
  // Replaced rather than formatted, so a percent sign in the path stays as it is; the text must
  // contain %s, or replace throws.
  text.replace(text.find("%s"), 2, path);
  return text;
}

const char* MemoryGuardText(int n) {
  if (n <= 1) return "使用メモリ量が許容値を超えたため、処理を中止します\n\n出力画像サイズを小さくして下さい\n";
  if (n == 2)
    return "使用メモリ量が許容値を超えたため、処理を中止します\n\n出力画像サイズを小さくするか分割を禁止して下さい\n";
  return "使用メモリ量が許容値を超えたため、処理を中止します\n\n出力画像サイズを小さくするか分割数を減らして下さい\n";
}

SegmentSpan MapTimeToItem(const CutList& list, double start, double end) {
  SegmentSpan s;
  s.start = start;
  s.end = end;
  for (int32_t i = 0; i < list.Count(); ++i) {
    // The two tests differ on purpose at a seam: with items 0-10 and 10-20, a start of 10 gives
    // the second item at offset 0, an end of 10 the first item at offset 10.
    if (list.At(i).listEnd > start) {
      s.startItem = i;
      s.startOffset = start - list.At(i).listStart;
      break;
    }
  }
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (list.At(i).listEnd >= end) {
      s.endItem = i;
      s.endOffset = end - list.At(i).listStart;
      break;
    }
  }
  return s;
}

double AudioBlockSeconds(int rate) {
  if (rate <= 0) return 0;
  const int samples = std::max(2, QxAdpcmBlockSamples(rate));
  return static_cast<double>(samples) / rate;
}

std::vector<SegmentSpan> SplitRange(const CutList& list, double startMark, double endMark, int n, double unit) {
  n = std::clamp(n, 1, kMaxExportSegments);
  const double start = startMark >= 0 ? startMark : 0.0;
  const double end = endMark >= 0 ? endMark : list.Length();
  double h = 0;
  // Rounded down to whole blocks: 0 to 10 in 3 parts with a unit of 0.5 gives 6 blocks, so 0-3,
  // 3-6 and 6-10. If a share is shorter than one block, h is 0 and the last segment takes the
  // whole range.
  if (unit > 0) h = std::floor((end - start) / n / unit) * unit;
  if (h < 0) h = 0;
  std::vector<SegmentSpan> spans;
  double s = start;
  for (int i = 0; i < n; ++i) {
    const double e = i == n - 1 ? end : s + h;
    spans.push_back(MapTimeToItem(list, s, e));
    // The next segment starts where this one ends: a gap between them would
    // drop that much sound at every seam of the joined file.
    s = e;
  }
  return spans;
}

namespace {
constexpr uint32_t kWork[9] = {900, 800, 700, 600, 500, 400, 300, 200, 100};
constexpr uint32_t kMaxPausePerCall = 3000;
}  // namespace

uint32_t LimitWorkMs(int level) {
  return level >= 1 && level <= 9 ? kWork[level - 1] : 0;
}
uint32_t LimitPauseMs(int level) {
  return level >= 1 && level <= 9 ? 1000 - kWork[level - 1] : 0;
}

uint64_t MemoryGuardLimit(uint64_t privateAtStart, uint64_t available) {
  // Dividing first keeps the product from overflowing, and the sum below saturates. With 200 MiB
  // held and 800 MiB free the result is 800 MiB, which the floor raises to 1200 MiB.
  const uint64_t share = available / 4 * 3;
  const uint64_t limit = privateAtStart > UINT64_MAX - share ? UINT64_MAX : privateAtStart + share;
  return std::max(limit, kMemoryGuardBytes);
}

void ExportJob::BeginJob(const std::string& caption, uint32_t colour) {
  {
    qx::MutexLock lock(mutex);
    const uint64_t used = privateBytes ? privateBytes() : qx::ProcessPrivateBytes();
    memoryLimit_ = MemoryGuardLimit(used, availableBytes ? availableBytes() : qx::AvailableMemoryBytes());
    // Forces a fresh reading at the first progress report instead of reusing the previous job's
    // figure.
    memoryRead_ = false;
  }
  busy = 1;
  abort = 0;
  overlay = 1;
  animation = 0;
  {
    qx::MutexLock lock(textMutex_);
    caption_ = caption;
    text_ = caption + " 0%";
    workStart_ = qx::ClockMs();
  }
  lastPercent_ = -1;
  colour_ = colour;
  if (host_) host_->JobStarted();
}

// Leaves workStart_ alone, so work done before the phase change still counts towards the next
// pause.
void ExportJob::BeginPhase(const std::string& caption, uint32_t colour) {
  {
    qx::MutexLock lock(textMutex_);
    caption_ = caption;
    text_ = caption + " 0%";
  }
  lastPercent_ = -1;
  colour_ = colour;
}

void ExportJob::ApplyPerformanceLimit() {
  lastPauseMs = 0;
  const int level = limitLevel ? limitLevel->Get() : 0;
  if (level <= 0 || level > 9) {
    qx::MutexLock lock(textMutex_);
    // Restarted while no limit applies, so switching one on later does not count all the time
    // before it as work.
    workStart_ = qx::ClockMs();
    return;
  }
  const uint32_t w = LimitWorkMs(level), p = LimitPauseMs(level);
  uint64_t elapsed;
  {
    qx::MutexLock lock(textMutex_);
    elapsed = qx::ClockMs() - workStart_;
  }
  uint32_t slept = 0;
  // One pause for each full work period: at level 5 (500 work, 500 pause), 1200 ms elapsed gives
  // two pauses and the last 200 ms are dropped. The sleep is outside textMutex_, so readers are
  // not held up.
  while (elapsed >= w) {
    qx::ClockSleep(p);
    slept += p;
    {
      qx::MutexLock lock(textMutex_);
      workStart_ = qx::ClockMs();
    }
    if (slept >= kMaxPausePerCall || (limitLevel && limitLevel->Get() != level) || abort.load()) break;
    elapsed -= w;
  }
  lastPauseMs = slept;
}

void ExportJob::JobProgress(int percent) {
  ApplyPerformanceLimit();
  percent = std::min(percent, 100);
  if (percent == lastPercent_.load()) return;
  qx::MutexLock lock(textMutex_);
  lastPercent_ = percent;
  char number[16];
  std::snprintf(number, sizeof number, " %d%%", percent);
  text_ = caption_ + number;
}

int ExportJob::ReportSegmentProgress(double done, double total, int segment) {
  int percent;
  {
    qx::MutexLock lock(mutex);
    if (abort.load()) return 1;
    uint64_t used;
    if (privateBytes) {
      used = privateBytes();
    } else {
      const uint32_t now = qx::TickCount();
      // Unsigned subtraction stays right when the tick count wraps.
      if (!memoryRead_ || now - memoryTick_ >= kMemoryReadMs) {
        memoryBytes_ = qx::ProcessPrivateBytes();
        memoryTick_ = now;
        memoryRead_ = true;
      }
      used = memoryBytes_;
    }
    if (used > memoryLimit_) {
      // Set under the job mutex, so the other segments return at the abort test above and the
      // message appears once.
      abort = 1;
      if (host_) host_->ShowJobMessage(MemoryGuardText(segmentCount));
      return 1;
    }
    // A segment of no length counts as done.
    int p = 100;
    if (total > 0) p = static_cast<int>(std::clamp(done * 100.0 / total, 0.0, 100.0));
    const int n = std::clamp(segmentCount, 1, kMaxExportSegments);
    segments[std::clamp(segment, 0, n - 1)].progress = p;
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += segments[i].progress.load();
    // Integer division rounds down: 100, 100 and 99 give 99, so 100 appears only when every
    // segment is done.
    percent = sum / n;
  }
  // Paused outside the job mutex: each segment pauses on its own.
  JobProgress(percent);
  // Read again because an abort may have come during the pause.
  return abort.load();
}

void ExportJob::EndJob() {
  overlay = 0;
  busy = 0;
  if (host_) host_->JobEnded();
}

std::string ExportJob::ProgressText() const {
  qx::MutexLock lock(textMutex_);
  return text_;
}

std::string ExportJob::Caption() const {
  qx::MutexLock lock(textMutex_);
  return caption_;
}

}  // namespace qx::cutter
