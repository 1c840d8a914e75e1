// Shared pieces of the suite's programs: the suite folder that holds every
// program's settings, the list of codecs the output pages leave out, the
// table of monitor rectangles, and the remembered paths of the mixer
// settings programs with the search for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc.h"

namespace qx {

// ---- Suite folder ---------------------------------------------------------

// The suite folder, with a trailing "/". QXFolderDef.txt in the program
// folder names it on its first line (UTF-8, else CP932; CR and LF dropped,
// "\" read as "/", a missing trailing "/" added); an empty line, one longer
// than a path the system takes (kMaxPathBytes), or no file, gives
// <Documents>/Dreampaintbox/. The folder is created.
std::string SuiteFolder();
// The same with the two folders given (programFolder ends with "/").
std::string SuiteFolderFrom(const std::string& programFolder, const std::string& documentsFolder);
// The folder the first line of a QXFolderDef.txt names, or empty when the
// line is unusable (empty, or longer than kMaxPathBytes with its "/").
std::string ParseFolderDef(std::string_view fileBytes);

// SuiteFolder() + name + "/", created with the suite folder.
std::string SuiteSubfolder(const std::string& name);

// ---- Hidden codecs --------------------------------------------------------

// Longest codec name kept from a line of HideCodec.txt, in UTF-16 code units.
inline constexpr size_t kMaxCodecNameUnits = 259;

// The lines of a HideCodec.txt (UTF-8, else CP932; a trailing CR dropped), up
// to the first empty line or the end; each cut to kMaxCodecNameUnits. A
// missing file gives an empty list.
std::vector<std::string> ReadHiddenCodecList(const std::string& path);
std::vector<std::string> ParseHiddenCodecList(std::string_view fileBytes);
// True when one of the names is a prefix of the codec's name (exact compare).
bool IsHiddenCodec(const std::vector<std::string>& hidden, std::string_view codecName);

// ---- Monitors -------------------------------------------------------------

// A monitor's rectangle in virtual-screen pixels: left and top inside, right
// and bottom outside.
struct MonitorRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class MonitorTable {
 public:
  static constexpr int32_t kCapacity = 16;

  void Clear() { count_ = 0; }
  // Appends a rectangle; false when the table is full.
  bool Add(const MonitorRect& r);
  // Replaces the table by the monitors given: the primary one first, then the
  // others in their order, as many as fit.
  void Fill(const MonitorRect* monitors, int32_t count, int32_t primary);

  int32_t Count() const { return count_; }
  const MonitorRect& At(int32_t i) const { return rects_[i]; }

  // True when some monitor holds the row y (top <= y < bottom) and x or
  // x + width horizontally (left <= v < right).
  bool IsOnAnyMonitor(int32_t x, int32_t y, int32_t width) const;
  // The first monitor holding the point, edges included; -1 when none does.
  int32_t MonitorHolding(int32_t x, int32_t y) const;

 private:
  int32_t count_ = 0;
  MonitorRect rects_[kCapacity];
};

// ---- Program paths --------------------------------------------------------

// Longest path a program-path file holds, in UTF-16 code units.
inline constexpr int32_t kMaxProgramPathUnits = 259;

// AMixerPath.bin and VMixerPath.bin: int32 n (1..259), then n + 1 UTF-16LE
// units, the path and its NUL. Reading gives the path, or false for a
// missing or short file or an n out of range (the NUL at n is assumed
// whatever the file holds there). Writing replaces the file whole; false for
// an empty or too long path or a failed write.
bool ReadProgramPathFile(const std::string& file, std::string* path);
bool WriteProgramPathFile(const std::string& file, const std::string& path);
bool ParseProgramPath(std::string_view fileBytes, std::string* path);

// Looks for one of the suite's programs (an executable name such as
// "QXVAMixer"): in the program folder, then in the install prefix's bin; the
// first regular file that opens for reading wins. Empty when none does.
std::string FindSuiteProgram(const std::string& name);
// The same over the given folders (each ending with "/"), in order.
std::string FindProgramIn(const std::string& name, const std::vector<std::string>& folders);
// The install prefix's bin folder, with a trailing "/".
std::string InstallBinFolder();

// ---- Installed files ------------------------------------------------------

// An installed suite keeps its programs in <prefix>/bin/, each program's
// guide in <prefix>/share/<program>/ and its loadable modules in
// <prefix>/lib/qxsuite/ (kSuiteModuleDir). They are found from the running
// executable's own folder, so a staged or moved installation finds its own
// files; where they are not installed (the build tree), beside the
// executable.

// The suite's module folder below the install prefix.
inline constexpr char kSuiteModuleDir[] = "lib/qxsuite";

// A program's installed file (program: its executable's name, such as
// "Dreampaintbox"): <prefix>/share/<program>/<name> when that is a file,
// else <program folder><name> when that is one, else the installed path.
std::string ProgramDataFile(const std::string& program, const std::string& name);
// The same from the given program folder (ending with "/").
std::string ProgramDataFileFrom(const std::string& programFolder, const std::string& program, const std::string& name);
// The folder of the suite's loadable modules, with a trailing "/":
// <prefix>/lib/qxsuite/ when that is a folder, else the program folder.
std::string SuiteModuleFolder();
std::string SuiteModuleFolderFrom(const std::string& programFolder);

// ---- Single instance ------------------------------------------------------

// One running copy of a program, told apart by a named event: the first
// start owns it; a later start signals the owner (which brings its window
// forward) and ends. The event of an owner that died without closing it is
// taken over by the next start.
class SingleInstance {
 public:
  enum Result { kFirst, kSignalled, kFailed };
  // Creates the event (not set). With a live owner already holding the name
  // the owner's event is set and kSignalled returned.
  Result Claim(const std::string& eventName);
  // The owner: true (once) when a later start signalled since the last call.
  bool TakeSignal();
  bool IsOwner() const { return event_.IsOwner(); }

 private:
  NamedEvent event_;
};

}  // namespace qx
