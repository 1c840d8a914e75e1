// The export job: what every long-running output of the cutter shares. One
// job runs at a time; its state lives here (the view owns one ExportJob):
// the busy and abort flags, the progress text the preview overlay shows, the
// performance limit that pauses the job threads, the memory guard, and the
// segment records of a job split into parallel parts.
//
// The job reaches the window side only through JobHost, whose calls the shell
// posts to the interface thread. Times come from the program clock
// (qx::ClockMs, qx::ClockSleep), so tests run the limit on a manual clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cutter/core/cut_list.h"
#include "cutter/core/live.h"
#include "platform/sync.h"

namespace qx::cutter {

inline constexpr int kMaxExportSegments = 16;
inline constexpr int kMaxSplitCount = 8;

// Progress bar colours (0x00BBGGRR).
inline constexpr uint32_t kJobColourSingle = 0x00FFFF;
inline constexpr uint32_t kJobColourSplit = 0xFFFF00;
inline constexpr uint32_t kJobColourAnalysis = 0x00FF00;
inline constexpr uint32_t kJobColourScan = 0xFF0000;

// Private memory above which a job is stopped, at the least: the guard grows
// with the memory the machine has (MemoryGuardLimit).
inline constexpr uint64_t kMemoryGuardBytes = 0x4B000000;

// The private memory at which a job that began holding privateAtStart bytes,
// with available bytes free on the machine, is stopped: three quarters of
// what was free may go to the job, so one that fits is never stopped and one
// that does not stops before the machine has to swap; never below
// kMemoryGuardBytes.
uint64_t MemoryGuardLimit(uint64_t privateAtStart, uint64_t available);

inline constexpr const char* kQxvJobCaption = "QXVファイル出力中";
inline constexpr const char* kQxvSplitCaption = "分割並列エンコード中(QXV)";
inline constexpr const char* kWmvJobCaption = "WMVファイル出力中";
inline constexpr const char* kWmvSplitCaption = "分割並列エンコード中(WMV)";
inline constexpr const char* kAviJobCaption = "AVIファイル出力中";
inline constexpr const char* kAviSplitCaption = "分割並列エンコード中(AVI)";
inline constexpr const char* kMp4JobCaption = "MP4ファイル出力中";
// The analysis pass of a two-pass export.
inline constexpr const char* kAnalysisCaption = "データ解析中";
inline constexpr const char* kCannotStartText =
    "エンコードを開始できませんでした\n\n出力ファイルに問題があるかもしれません";
// The WMV and AVI writers' start failures.
inline constexpr const char* kWmvCannotStartText =
    "エンコードを開始できませんでした\n\n録画画面のサイズに問題があるかもしれません";
inline constexpr const char* kAviCannotStartText =
    "エンコードを開始できませんでした\n\nコーデックの設定に問題があるかもしれません";
inline constexpr const char* kWriteFailedText = "書き込みに失敗しました";
// A source whose data ends before the length its header gives (a cut-off or
// damaged file): the export stops there, keeping what it wrote.
inline constexpr const char* kSourceEndedText =
    "以下のファイルは途中までしか読み込めませんでした\n%s\n\n読み込めた所までを出力しました";
std::string SourceEndedMessage(const std::string& path);

// The memory guard's message for a job of n segments.
const char* MemoryGuardText(int n);

// The window side of a job; the shell posts each call to the interface
// thread (none may wait for it).
class JobHost {
 public:
  virtual ~JobHost() = default;
  // The job has begun: the progress timer (100 ms) starts.
  virtual void JobStarted() = 0;
  // The job has ended: the timer stops, the current frame is redrawn and the
  // title updated.
  virtual void JobEnded() = 0;
  virtual void ShowJobMessage(const std::string& text) = 0;
};

// One part of the marked range.
struct SegmentSpan {
  double start = 0, end = 0;  // list times
  int32_t startItem = 0;
  double startOffset = 0;
  int32_t endItem = 0;
  double endOffset = 0;
};

// The items holding a span's ends: the start item is the first whose list end
// is after start, the end item the first whose list end is at or after end;
// each offset is the time minus that item's list start (0 when none holds it).
SegmentSpan MapTimeToItem(const CutList& list, double start, double end);

// Seconds of one sound block of the output: 2^k / rate with k the block
// order of the rate (at least 1).
double AudioBlockSeconds(int rate);

// Cuts the marked range (a mark below 0 is unset: 0, and the list's end)
// into n segments of a whole number of sound blocks of `unit` seconds each;
// the last one ends at the range's end, and each segment after the first
// starts where the one before ends.
std::vector<SegmentSpan> SplitRange(const CutList& list, double startMark, double endMark, int n, double unit);

// The performance limit: the work period and the pause of level 1..9 (ms).
uint32_t LimitWorkMs(int level);
uint32_t LimitPauseMs(int level);

// One segment of a job.
struct ExportSegment {
  std::string path;
  SegmentSpan span;
  std::atomic<int32_t> gain{0};
  qx::Event startEvent{qx::kAutoReset};
  std::atomic<int32_t> progress{0};
  std::atomic<int32_t> running{0};
  // The file whose data ended inside the segment (its output stops there);
  // empty when none. Written by the segment's thread before it ends.
  std::string sourceEnded;
};

class ExportJob {
 public:
  explicit ExportJob(JobHost* host) : host_(host) {}
  ExportJob(const ExportJob&) = delete;
  ExportJob& operator=(const ExportJob&) = delete;

  // ---- flags (any thread) ----
  std::atomic<int32_t> busy{0};
  std::atomic<int32_t> abort{0};
  std::atomic<int32_t> analysisDone{0};
  std::atomic<int32_t> videoOnly{0};
  // A failure was reported (ShowFailure) since the job's set-up: an abort
  // that was no user's.
  std::atomic<int32_t> failureShown{0};
  std::atomic<int32_t> overlay{0};
  // The overlay's blink counter; BeginJob resets it.
  std::atomic<int32_t> animation{0};

  // ---- the job's steps (job threads) ----
  void BeginJob(const std::string& caption, uint32_t colour);
  // A new phase of the running job (a second pass, the join of a split
  // job): caption, colour and percent start again; busy and abort stay.
  void BeginPhase(const std::string& caption, uint32_t colour);
  // The performance limit, then the progress text (percent over 100 is 100).
  void JobProgress(int percent);
  // Segment progress (done of total seconds; a total of 0 counts as done),
  // the memory guard and the job percent; non-zero: stop.
  int ReportSegmentProgress(double done, double total, int segment);
  void EndJob();
  // A message of the job (posted through the host).
  void ShowFailure(const std::string& text);

  // ---- what the overlay and the title read ----
  std::string ProgressText() const;
  std::string Caption() const;
  int LastPercent() const { return lastPercent_.load(); }
  uint32_t Colour() const { return colour_.load(); }

  // ---- set up by the starter ----
  // The performance limit level 0..9 (the application setting), read on
  // every progress call; null: none.
  const Live<int32_t>* limitLevel = nullptr;
  // The process's private bytes and the machine's available memory (the
  // memory guard); tests inject figures.
  std::function<uint64_t()> privateBytes;
  std::function<uint64_t()> availableBytes;
  int segmentCount = 1;
  ExportSegment segments[kMaxExportSegments];
  std::string finalPath;
  int finalFd = -1;  // the final file of a split job, held open until the join
  int32_t firstItem = 0;
  qx::Mutex mutex;  // the job mutex of every segment
  // Total pause time of the last JobProgress call (tests).
  std::atomic<uint32_t> lastPauseMs{0};

 private:
  void ApplyPerformanceLimit();

  JobHost* host_;
  mutable qx::Mutex textMutex_;
  std::string caption_;
  std::string text_;
  std::atomic<int32_t> lastPercent_{-1};
  std::atomic<uint32_t> colour_{kJobColourSingle};
  uint64_t workStart_ = 0;  // job threads under textMutex_
  // The process's figure is read at most every kMemoryReadMs (under the job
  // mutex): each read walks the process's page tables, some milliseconds
  // with an encoder's buffers mapped, and ten a second took a twentieth of
  // a two-core MP4 export.
  static constexpr uint32_t kMemoryReadMs = 1000;
  uint64_t memoryBytes_ = 0;
  uint64_t memoryLimit_ = kMemoryGuardBytes;  // set by BeginJob
  uint32_t memoryTick_ = 0;
  bool memoryRead_ = false;
};

}  // namespace qx::cutter
