/*
 * Gives the pipelines their console output, a stop flag, progress reporting and checks on the
 * output path. The verbose flag gates VerboseLine and the progress line, but not the error
 * messages. Signals only set an atomic flag, so a pipeline has to poll Interrupted to react.
 * CheckOutputPath belongs before anything opens or removes the output.
 */
#include "converter/console.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "converter/convert_options.h"
#include "platform/file.h"
#include "platform/time.h"

namespace {

bool g_verbose = false;

// Compares device and inode, so links and different spellings of one file match. A path that
// cannot be examined, such as an output not yet created, counts as different.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void ConsolePrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

namespace {
std::atomic<bool> interrupted{false};
// A handler may only touch lock-free atomics; a lock held by the interrupted thread would deadlock
// it.
static_assert(std::atomic<bool>::is_always_lock_free);
void OnInterrupt(int) {
  interrupted.store(true, std::memory_order_relaxed);
}
}  // namespace

void CatchInterrupts() {
  struct sigaction sa = {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // Lets interrupted reads and writes resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  // A signal ignored from the start (a program run in the background by a
  // shell without job control) stays ignored.
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction old = {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &sa, nullptr);
  }
}

bool Interrupted() {
  return interrupted.load(std::memory_order_relaxed);
}

bool VerboseMode() {
  return g_verbose;
}
void SetVerboseMode(bool on) {
  g_verbose = on;
}

void VerboseLine(const char* text) {
  if (g_verbose) ConsolePrint("%s", text);
}

int32_t ProgressPercent(double done, double total) {
  // Written as a negation so that a NaN total also gives 0.
  if (!(total > 0) || !std::isfinite(done)) return 0;
  double p = std::trunc(done * 100.0 / total);
  // Clamped before the cast, as converting an out-of-range double to int32_t is undefined.
  if (p < 0) return 0;
  if (p > 100) return 100;
  return static_cast<int32_t>(p);
}

ProgressLine::ProgressLine() : startTick_(qx::TickCount()) {}

void ProgressLine::Start() {
  startTick_ = qx::TickCount();
  // No percent equals -1, so the next Update prints even 0.
  last_ = -1;
}

void ProgressLine::Update(double done, double total) {
  const int32_t percent = ProgressPercent(done, total);
  if (percent != last_) Print(percent);
}

void ProgressLine::Finish() {
  Print(100);
}

void ProgressLine::Print(int32_t percent) {
  last_ = percent;
  if (!g_verbose) return;
  // 3725000 ticks give 3725 seconds, printed as 01:02:05.
  const uint32_t seconds = (qx::TickCount() - startTick_) / 1000;
  ConsolePrint("%02d:%02d:%02d %d %%\n", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
               static_cast<int>(seconds % 60), percent);
}

bool OutputExists(const std::string& path) {
  FILE* f = qx::OpenRegularFileStream(path);
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool OutputIsInput(const ConvertOptions& options) {
  for (int32_t i = 0; i < options.inputCount; ++i)
    if (SameFile(options.outputPath, options.inputPaths[i])) return true;
  return false;
}

bool CheckOutputPath(const ConvertOptions& options) {
  // Replacing an input would destroy it before it is read.
  if (OutputIsInput(options)) {
    ConsolePrint("Output File Same As Input(%s)\n", options.outputPath.c_str());
    return false;
  }
  // The overwrite option lifts only this check, not the one above.
  if (!options.overwrite && OutputExists(options.outputPath)) {
    ConsolePrint("Output File Already Exist(%s)\n", options.outputPath.c_str());
    return false;
  }
  return true;
}

void RemoveOutput(const std::string& path) {
  qx::RemoveRegularFile(path);
}
