/*
 * Turns library items into new files: converted versions, a repaired version, or two parts split
 * at a position. Each operation enters the busy state, starts its jobs through host_, polls them
 * in WaitForJob until they end or an abort is requested, and leaves through Finish. The byte
 * counts in state_ turn one job's percentage into progress over a whole run. The free functions
 * supply the option tables, message texts and percentage arithmetic.
 */
#include "player/core/rules/conversions.h"

#include <algorithm>
#include <cmath>

#include "platform/time.h"

namespace qx::player {

namespace {

// The name an output is made from: the last component of a local item's
// access path (a link's target), a remote item's display name.
std::string SourceNameOf(const CLibItem& item) {
  if (!item.IsLocal()) return item.GetDisplayName();
  const std::string path = item.GetPath();
  const size_t slash = path.find_last_of('/');
  // A path without a slash is taken whole; one that ends in a slash gives an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Goes through a temporary CLibItem, so that messages name an output by the same rule as a library
// item.
std::string DisplayNameOf(const std::string& path) {
  CLibItem output;
  output.SetPath(path);
  return output.GetDisplayName();
}

int32_t ToPercent(double value) {
  // Tested first because clamp lets NaN through and converting NaN to an integer is undefined. The
  // cast below drops the fraction: 99.9 becomes 99.
  if (!std::isfinite(value)) return 0;
  return int32_t(std::clamp(value, 0.0, 100.0));
}

}  // namespace

// Takes an option index, not a height: 3 gives 480. Index 0 and whatever lies outside 0..5 give 0.
int32_t ConvertHeightFor(int32_t resolution) {
  static constexpr int32_t kHeights[] = {0, 240, 360, 480, 720, 1080};
  return resolution >= 0 && resolution < 6 ? kHeights[resolution] : 0;
}

// Index 2 gives 25. A result of 0 means no fixed rate, and MakeVersions then takes the rate from
// the source movie.
double ConvertFramesPerSecondFor(int32_t rate) {
  static constexpr double kRates[] = {0, 30, 25, 20, 15, 10};
  return rate >= 0 && rate < 6 ? kRates[rate] : 0;
}

double FramesPerSecondOf(int64_t microsecondsPerFrame) {
  // 40000 microseconds per frame give 25; zero or less has no usable rate and takes the fallback.
  return microsecondsPerFrame > 0 ? 1000000.0 / double(microsecondsPerFrame) : kFallbackFramesPerSecond;
}

const char* VersionTitleFor(int32_t format) {
  switch (format) {
    case kReencodeQxvDctPlus: return kTitleQxvDctPlus;
    case kReencodeQxvDct: return kTitleQxvDct;
    case kReencodeWmv: return kTitleWmv;
    case kReencodeMp4: return kTitleMp4;
    default: return "";
  }
}

const char* VersionExtensionFor(int32_t format) {
  switch (format) {
    case kReencodeWmv: return "wmv";
    case kReencodeMp4: return "mp4";
    default: return "qxv";
  }
}

std::string FormatVersionMessage(const std::string& title, int32_t number, int32_t count, const std::string& name) {
  return title + "(" + std::to_string(number) + "/" + std::to_string(count) + "):「" + name + "」";
}

std::string FormatSplitMessage(const std::string& title, const std::string& name) {
  return title + ":「" + name + "」";
}

// Weighs the running item by its size: 200 bytes at 50 percent, with 100 of 400 bytes done, give
// (100 + 100) * 100 / 400 = 50. Without a total, the job's own percentage is shown.
int32_t VersionProgress(double itemSize, int32_t jobProgress, double doneBytes, double totalBytes) {
  if (totalBytes <= 0) return ToPercent(jobProgress);
  return ToPercent((itemSize * jobProgress / 100.0 + doneBytes) * 100.0 / totalBytes);
}

// Each part fills its share of the movie. With x = 30 and d = 120, the first part runs from 0 to
// 25 and the second from 25 to 100; halfway through the second, (50 * 90 + 3000) / 120 gives 62.
int32_t SplitProgress(bool secondPart, int32_t jobProgress, double x, double d) {
  if (d <= 0) return ToPercent(jobProgress);
  const double p = jobProgress;
  return ToPercent(secondPart ? (p * (d - x) + x * 100.0) / d : p * x / d);
}

// Only the thread bits of flags survive; both switches are rebuilt from the arguments, so one set
// earlier is cleared when its argument is false.
uint8_t WithEncodeSwitches(uint8_t flags, bool highCompression, bool highParallel) {
  return uint8_t((flags & kEncodeThreadMask) | (highCompression ? kEncodeHighCompression : 0) |
                 (highParallel ? kEncodeHighParallel : 0));
}

// ---- the program's job slot ----

void ConversionHost::Pause100() {
  // Sleeps on the program clock, so a replacement installed with SetClock also paces the polling.
  qx::ClockSleep(100);
}
CQXVEncode* ConversionHost::CreateJob() {
  // The qualified name reaches the free function; a plain CreateJob() would find this member and
  // call itself.
  return qx::player::CreateJob();
}
CQXVEncode* ConversionHost::CurrentJob() {
  return qx::player::CurrentJob();
}
bool ConversionHost::StartReencode(CQXVEncode* job, int32_t format) {
  return StartReencodeJob(job, format);
}
bool ConversionHost::StartSplit(const std::string& source, const std::string& output, const std::string& work,
                                double start, double end) {
  return StartSplitJob(source, output, work, start, end);
}
bool ConversionHost::StartRepair(const std::string& source, const std::string& output) {
  return StartRepairJob(source, output);
}
void ConversionHost::StopJob() {
  qx::player::StopJob();
}

// ---- the common frame ----

template <typename Progress>
bool LibraryConversions::WaitForJob(const std::string& message, Progress progressOf) {
  for (;;) {
    // Looked at before the job, so an abort wins even over a job that has just ended.
    if (host_.AbortRequested()) {
      host_.StopJob();
      return false;
    }
    CQXVEncode* job = host_.CurrentJob();
    const bool ended = JobEnded(job);
    // An ended job counts as 100 whatever JobProgress would say, and this last value is shown
    // before the loop returns.
    host_.SetProgress(progressOf(ended ? 100 : JobProgress(job)));
    host_.EnterBusy(message, false);
    if (ended) return true;
    host_.Pause100();
  }
}

// Call this only after the item's wait: the progress callbacks add the running item's share
// themselves, so adding its size earlier would count it twice.
void LibraryConversions::FileDone(double size) {
  state_.doneBytes += size;
  host_.ReloadFolder();
}

// Also reached when no job was started or an abort has already stopped it, so the host's StopJob
// must accept both.
void LibraryConversions::Finish() {
  host_.StopJob();
  host_.LeaveBusy();
}

void LibraryConversions::MakeVersions(int32_t format, const std::string& title, const std::vector<CLibItem*>& items,
                                      const std::string& folder, const PlayerSettings& settings) {
  host_.EnterBusy(std::string(), true);
  const int32_t count = int32_t(items.size());
  for (int32_t i = 0; i < count; ++i) {
    const CLibItem* item = items[size_t(i)];
    // Skipped entries keep their number: with a folder second of three, the messages go from (1/3)
    // to (3/3).
    if (!item || IsFolderItem(*item)) continue;
    double fps = ConvertFramesPerSecondFor(settings.ConvertFrameRate);
    if (fps <= 0) {
      const MovieFacts facts = host_.ProbeMovie(*item);
      fps = facts.opened ? FramesPerSecondOf(facts.microsecondsPerFrame) : kFallbackFramesPerSecond;
    }
    const std::string output = MakeOutputName(folder, SourceNameOf(*item), VersionExtensionFor(format));
    CQXVEncode* job = host_.CreateJob();
    SetReencodeParameters(job, format, settings);
    job->SourcePath = item->GetPath();
    job->OutputPath = output;
    job->OutputHeight = ConvertHeightFor(settings.ConvertResolution);
    job->FrameDuration = 1.0 / fps;
    host_.StartReencode(job, format);
    const double size = double(item->GetSize());
    const bool finished = WaitForJob(FormatVersionMessage(title, i + 1, count, DisplayNameOf(output)), [&](int32_t p) {
      return VersionProgress(size, p, state_.doneBytes, state_.totalBytes);
    });
    // Comes before the check of finished, so the folder is reloaded after an abort too.
    FileDone(size);
    if (!finished) break;
  }
  Finish();
}

void LibraryConversions::MakeRepairedVersion(const CLibItem& item, const std::string& folder) {
  host_.EnterBusy(std::string(), true);
  const double size = double(item.GetSize());
  if (!IsFolderItem(item)) {
    const MovieFacts facts = host_.ProbeMovie(item);
    if (facts.opened && facts.localQxv && (facts.duration <= 0 || facts.repairMark)) {
      const std::string output = MakeOutputName(folder, SourceNameOf(item), "qxv");
      host_.StartRepair(item.GetPath(), output);
      // The result is not needed: no item follows, and the steps after it are the same for an
      // ended and an aborted job.
      WaitForJob(FormatVersionMessage(kTitleRepair, 1, 1, DisplayNameOf(output)),
                 [&](int32_t p) { return VersionProgress(size, p, state_.doneBytes, state_.totalBytes); });
      FileDone(size);
    } else {
      // An item that needs no repair still counts as done, or the progress of later items would
      // start too low.
      state_.doneBytes += size;
    }
  }
  Finish();
}

void LibraryConversions::SplitEntry(const CLibItem& item, double x, bool qxvExtension, const std::string& folder) {
  host_.EnterBusy(std::string(), true);
  const MovieFacts facts = item.GetPath().empty() ? MovieFacts() : host_.ProbeMovie(item);
  // A movie that did not open leaves d at 0, which the test below turns away. Its negated
  // comparisons also catch NaN.
  const double d = facts.opened ? facts.duration : 0;
  // Nothing to split without a duration, or at a position outside the movie.
  if (!(d > 0) || !(x > 0) || !(x < d)) {
    Finish();
    return;
  }
  const std::string ext = qxvExtension ? "qxv" : "wmv";
  const std::string name = SourceNameOf(item);
  const std::string work = MakeOutputName(folder, ".WorkFile", "bin");
  const std::string first = MakeOutputName(folder, name, ext);
  host_.StartSplit(item.GetPath(), first, work, 0, x);
  const bool whole = WaitForJob(FormatSplitMessage(kTitleSplit, DisplayNameOf(first)),
                                [&](int32_t p) { return SplitProgress(false, p, x, d); });
  host_.ReloadFolder();
  if (whole) {
    // Asked for only once the first part's job has ended: the arguments are the same as for the
    // first name, so the order matters to a name that depends on what the folder holds.
    const std::string second = MakeOutputName(folder, name, ext);
    host_.StartSplit(item.GetPath(), second, work, x, d);
    WaitForJob(FormatSplitMessage(kTitleSplit, DisplayNameOf(second)),
               [&](int32_t p) { return SplitProgress(true, p, x, d); });
    host_.ReloadFolder();
  }
  Finish();
}

}  // namespace qx::player
