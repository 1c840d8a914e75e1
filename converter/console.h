// What the converter prints and the small pieces every pipeline shares:
// messages on standard output (UTF-8), the verbose progress line, the output
// file's checks and its removal after a failed run.
#pragma once

#include <cstdint>
#include <string>

struct ConvertOptions;

// Prints to standard output (printf format, UTF-8 text).
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Interruption: after CatchInterrupts, SIGINT and SIGTERM only raise a flag.
// A pipeline that sees it stops reading, finishes and closes its output (a
// shorter file that plays) and fails.
void CatchInterrupts();
bool Interrupted();

// The verbose flag (-v).
bool VerboseMode();
void SetVerboseMode(bool on);
// Prints the text only in verbose mode ("Function Start\n" and the like).
void VerboseLine(const char* text);

// The progress line "hh:mm:ss percent %" of a pipeline: printed in verbose
// mode whenever the integer percent changes, and with 100 at the end.
class ProgressLine {
 public:
  ProgressLine();
  // Restarts the wall clock.
  void Start();
  // Percent of done / total (0 when the total is not positive).
  void Update(double done, double total);
  void Finish();

 private:
  void Print(int32_t percent);
  uint32_t startTick_;
  int32_t last_ = -1;
};

// The percent printed for done of total: trunc(done x 100 / total), 0 when
// the total is not positive, kept within 0..100.
int32_t ProgressPercent(double done, double total);

// True when a file exists at the path (it opens for reading).
bool OutputExists(const std::string& path);
// True when the output path names the same file as one of the inputs.
bool OutputIsInput(const ConvertOptions& options);
// The checks every pipeline makes before it writes: the output is none of the
// inputs, and it does not exist unless -y was given. Prints the message and
// returns false when the run must stop.
bool CheckOutputPath(const ConvertOptions& options);
// Removes the output file before a run (-y) or the partial output of a
// failed run: only a regular file at the path itself is unlinked, never a
// link, a device or a pipe (nor what a link points at); harmless when absent.
void RemoveOutput(const std::string& path);
