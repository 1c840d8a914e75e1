// LibraryConversions: the library's conversion commands on the command
// worker (converted versions, the split of an entry at a position, the
// repaired version of a QXV movie cut short), without a window. Each runs
// one conversion job (CQXVEncode) per output file, polls it every 100 ms of
// the program clock while the list's busy overlay shows its progress and
// message, and writes into the shown folder under a name that never
// replaces a file (MakeOutputName).
//
// The program gives the list window, the playback object and the job slot
// through a ConversionHost; tests give a scripted one with a job of their
// own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/core/rules/file_ops.h"
#include "player/sources/convert/conversion_job.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/player_settings.h"

namespace qx::player {

inline constexpr const char* kTitleQxvDctPlus = "QXV-DCT+バージョンを作成中";
inline constexpr const char* kTitleQxvDct = "QXV-DCTバージョンを作成中";
inline constexpr const char* kTitleWmv = "WMVバージョンを作成中";
inline constexpr const char* kTitleMp4 = "MP4バージョンを作成中";
inline constexpr const char* kTitleRepair = "修復バージョンを作成中";
inline constexpr const char* kTitleSplit = "分割ファイルの作成中";
// Frames per second when the source gives none.
inline constexpr double kFallbackFramesPerSecond = 29.97;

// Output height for ConvertResolution (0: the source's; out of range: 0).
int32_t ConvertHeightFor(int32_t resolution);
// Frames per second for ConvertFrameRate 1..5; 0 for 0 (the source's) and
// anything out of range.
double ConvertFramesPerSecondFor(int32_t rate);
// 1,000,000 / microseconds per frame; 29.97 when there is no frame time.
double FramesPerSecondOf(int64_t microsecondsPerFrame);
// The overlay's title of a ConvertFormat; empty for an unknown one.
const char* VersionTitleFor(int32_t format);
// The output's extension of a ConvertFormat ("qxv", "wmv", "mp4").
const char* VersionExtensionFor(int32_t format);
// "%s(%d/%d):「%s」" and "%s:「%s」".
std::string FormatVersionMessage(const std::string& title, int32_t number, int32_t count, const std::string& name);
std::string FormatSplitMessage(const std::string& title, const std::string& name);
// The overlay's percentage of a version: (size x progress / 100 + done) x
// 100 / total; the job's own progress when the total is 0.
int32_t VersionProgress(double itemSize, int32_t jobProgress, double doneBytes, double totalBytes);
// The split's percentage over both parts at position x of duration d
// (d > 0): the first part up to x, the second from x.
int32_t SplitProgress(bool secondPart, int32_t jobProgress, double x, double d);
// EncodeFlags with bits 6 (high compression) and 7 (high parallel) set from
// the switches, bits 0 to 5 kept.
uint8_t WithEncodeSwitches(uint8_t flags, bool highCompression, bool highParallel);

// What a playback object found out about an item.
struct MovieFacts {
  bool opened = false;
  bool localQxv = false;
  bool repairMark = false;
  int64_t microsecondsPerFrame = 0;
  double duration = 0;
};

// What the conversions need of the program.
class ConversionHost {
 public:
  virtual ~ConversionHost() = default;
  // The list's busy mode: starting clears the abort flag.
  virtual void EnterBusy(const std::string& message, bool starting) = 0;
  // Leaves busy mode without reloading the folder (done after each file).
  virtual void LeaveBusy() = 0;
  virtual void SetProgress(int32_t percent) = 0;
  virtual bool AbortRequested() = 0;
  // Under the list mutex: the shown folder reloaded and laid out; a repaint.
  virtual void ReloadFolder() = 0;
  // The item opened in a playback object and closed again.
  virtual MovieFacts ProbeMovie(const CLibItem& item) = 0;
  // One polling period: 100 ms of the program clock.
  virtual void Pause100();

  // The job slot (conversion_job.h); tests put a job of their own here.
  virtual CQXVEncode* CreateJob();
  virtual CQXVEncode* CurrentJob();
  virtual bool StartReencode(CQXVEncode* job, int32_t format);
  virtual bool StartSplit(const std::string& source, const std::string& output, const std::string& work, double start,
                          double end);
  virtual bool StartRepair(const std::string& source, const std::string& output);
  virtual void StopJob();
};

class LibraryConversions {
 public:
  LibraryConversions(ConversionHost& host, FileOpState& state) : host_(host), state_(state) {}

  // Code 804: a version of each item in the format (ConvertFormat 0..3)
  // with the title, into folder. Folders are skipped but numbered.
  void MakeVersions(int32_t format, const std::string& title, const std::vector<CLibItem*>& items,
                    const std::string& folder, const PlayerSettings& settings);
  // Code 807: a repaired version of a local QXV movie that needs one.
  void MakeRepairedVersion(const CLibItem& item, const std::string& folder);
  // Code 805: the item cut at x seconds into two files beside each other
  // in folder ("qxv" when the now-playing item opened as a local QXV
  // movie, else "wmv").
  void SplitEntry(const CLibItem& item, double x, bool qxvExtension, const std::string& folder);

 private:
  // Polls the running job until it ends: false when aborted (the job is
  // stopped). progressOf turns the job's 0..100 into the overlay's.
  template <typename Progress>
  bool WaitForJob(const std::string& message, Progress progressOf);
  // After a file: its size counted done, the folder reloaded.
  void FileDone(double size);
  // The end of a command: the last job deleted, busy mode left.
  void Finish();

  ConversionHost& host_;
  FileOpState& state_;
};

}  // namespace qx::player
