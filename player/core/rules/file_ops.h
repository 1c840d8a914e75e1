// LibraryFileOps: the library's file operations on the command worker:
// copies in 1 MiB blocks with progress and abort, moves, link files, the
// deletion of a tree, the counts and sizes a job's progress needs, and the
// names of copies and outputs. They talk to the user and to the list
// through a FileOpHost: the program gives the list window and its prompt
// dialogs, tests a scripted one.
//
// Safety rules of every operation:
// - a name joined onto a destination folder is one path component (no "/",
//   "\", NUL, "." or ".."); any other fails its item with "処理は失敗しました"
//   before anything is written;
// - a copy is written under a temporary name in the destination folder and
//   put in place only once complete: a failure or an abort leaves neither a
//   partial file nor a damaged older one, and the source is never touched;
// - a link file at the destination is replaced as a file, never written
//   through; a symbolic link is deleted as a link, never entered;
// - the file the player has open (and any folder holding it) is neither
//   moved nor deleted.
//
// Threads: everything runs on the worker, one operation at a time; the host
// serialises model changes with the list mutex and the interface thread
// only sets the abort flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "player/sources/library/lib_folder.h"

namespace qx::player {

inline constexpr const char* kFileOpFailedMessage = "処理は失敗しました";
inline constexpr const char* kUnsupportedFileMessage = "「%s」はサポート形式ファイルではないため処理されません";
inline constexpr const char* kOverwriteQuestion = "「%s」を上書きしますか？";
inline constexpr const char* kLinkAcrossQuestion =
    "リンクファイル(%s)はネットワーク転送できません\n\nリンク先(%s)をコピーしますか？";
inline constexpr const char* kCannotMoveMessage = "「%s」は移動できません";
inline constexpr const char* kMoveFailedMessage = "「%s」は移動出来ませんでした";
inline constexpr const char* kMoveIntoFailedMessage = "%sの移動は失敗しました";
inline constexpr const char* kLinkFailedMessage = "%sへのリンク作成は失敗しました";
inline constexpr const char* kCopyNameSuffix = "_コピー";
inline constexpr int64_t kCopyBlockBytes = 1 << 20;

// Worker codes of the file operations.
inline constexpr int32_t kCmdExportItems = 500;
inline constexpr int32_t kCmdAddByCopy = 501;
inline constexpr int32_t kCmdPasteCopy = 503;
inline constexpr int32_t kCmdPasteMove = 509;
inline constexpr int32_t kCmdMoveIntoFolder = 806;
inline constexpr int32_t kCmdAddByMove = 1300;
inline constexpr int32_t kCmdAddAsLink = 1301;
// Worker codes of the conversions (player/core/rules/conversions.h).
inline constexpr int32_t kCmdMakeVersions = 804;
inline constexpr int32_t kCmdSplitEntry = 805;  // int32: entry index
inline constexpr int32_t kCmdMakeRepaired = 807;

// The answers of the four-button overwrite question (its dialog's end codes).
enum OverwriteChoice : int32_t { kOverwriteYes = 0, kOverwriteNo = 1, kOverwriteAll = 2, kOverwriteNone = 3 };

// "%s" in text replaced by each argument in turn.
std::string FormatText(const char* text, const std::string& a, const std::string& b = std::string());

// The state of the running operation, set up by the worker before each.
struct FileOpState {
  int32_t totalFiles = 0;
  int32_t doneFiles = 0;
  double totalBytes = 0;
  double doneBytes = 0;
  int32_t overwriteAnswer = 0;  // 1 overwrite, 0 keep
  int32_t askOverwrite = 1;
  int32_t formatCheck = 0;
  std::vector<std::unique_ptr<CLibItem>> createdFolders;
};

// What the operations need of the list and the user.
class FileOpHost {
 public:
  virtual ~FileOpHost() = default;
  // The list's busy mode: starting clears the abort flag.
  virtual void EnterBusy(const std::string& message, bool starting) = 0;
  // Leaves busy mode; the folder is reloaded and laid out, the list repainted.
  virtual void LeaveBusy() = 0;
  virtual void SetProgress(int32_t percent) = 0;
  virtual bool AbortRequested() = 0;
  virtual void RequestAbort() = 0;
  // An OK box, a yes/no box (true: yes), the four-button question (an
  // OverwriteChoice) and the warning with its "don't warn again" tick
  // (true: ticked).
  virtual void Message(const std::string& text) = 0;
  virtual bool AskYesNo(const std::string& text) = 0;
  virtual int32_t AskOverwrite(const std::string& text) = 0;
  virtual bool WarnWithTick(const std::string& text) = 0;
  // The list mutex and the folder model under it.
  virtual qx::Mutex& ListMutex() = 0;
  virtual CLibFolder& Folder() = 0;
  // Under the list mutex: the list laid out for its size; and a repaint.
  virtual void LayoutList() {}
  virtual void Invalidate() {}
  // The files the player has open now (its playback and its seek preview).
  virtual std::vector<std::string> OpenFiles() { return {}; }
  // After each block a copy wrote (tests hold the copy here).
  virtual void BlockCopied(double /*doneBytes*/) {}
};

// The name of a copy of item in folder: "name_コピー<n>.ext" ("name_コピー<n>"
// without an extension), the first that does not exist.
std::string MakeCopyName(const CLibItem& folder, const CLibItem& item);
// folder + "/" + name's base + "." + ext, or base + "_<n>." + ext for the
// first n that does not exist.
std::string MakeOutputName(const std::string& folder, const std::string& name, const std::string& ext);
// A local folder, or a remote item marked as one.
bool IsFolderItem(const CLibItem& item);
// True when name can be joined onto a folder as one component.
bool IsPlainName(const std::string& name);
// Both items local, or both remote on the same peer.
bool OnSameSide(const CLibItem& a, const CLibItem& b);

class LibraryFileOps {
 public:
  explicit LibraryFileOps(FileOpHost& host) : host_(host) {}

  // The worker's set-up for a job code over the items into destination;
  // the job's title ("" for the jobs without busy mode).
  std::string Prepare(int32_t code, const std::vector<CLibItem*>& items, const CLibItem* destination);

  // 1 when copied or aborted, 0 after a reported failure.
  int32_t CopyItemData(CLibItem& source, CLibItem& destination);
  void CopyItems(const std::string& title, const std::vector<CLibItem*>& items, const CLibItem& destination,
                 std::vector<CLibEntry*> sourceEntries, int32_t depth);
  void MoveItems(const std::string& title, const std::vector<CLibItem*>& items, const CLibItem& destination,
                 std::vector<CLibEntry*> sourceEntries, int32_t depth);
  void DeleteTree(CLibItem& item);
  int32_t CountFiles(const std::vector<CLibItem*>& items);
  double SumSizes(const std::vector<CLibItem*>& items, const CLibItem* destination);
  void MoveFilesInto(const std::vector<CLibItem*>& items, const CLibItem& destination);
  void LinkFilesInto(const std::vector<CLibItem*>& items, const CLibItem& destination);

  void ClearCreatedFolders() { state.createdFolders.clear(); }
  bool IsCreatedFolder(const CLibItem& item) const;
  void AddCreatedFolder(const CLibItem& item);

  FileOpState state;

 private:
  // The file the player has open is item's own file or lies inside it.
  bool HoldsOpenFile(const CLibItem& item);
  void ShowProgress();
  // Under the list mutex the shown folder reloaded and laid out; a repaint.
  void ReloadShownFolder();
  // The source entries' per-file data into the folder's entries of the
  // same names (under the list mutex).
  void CarryEntries(CLibFolder& folder, const std::vector<CLibEntry*>& sourceEntries);
  // A name that is not one path component: reported, true.
  bool RefuseName(const std::string& name);
  // A file counted as done without being copied.
  void SkipFile(const CLibItem& item, const CLibItem* destination);
  // After each file of an outermost job with source entries: the shown
  // folder rescanned, its info saved, laid out and repainted.
  void SaveShownFolder();
  // The busy text of a file whose copy starts: the title, its number when
  // the job has several, its name and size.
  void ShowFileStarting(const std::string& title, const CLibItem& item, const CLibItem& destination);
  // The overwrite question for an existing target: true to overwrite.
  bool DecideOverwrite(const CLibItem& target, const std::vector<CLibEntry*>& sourceEntries);
  int32_t CountIn(const CLibItem& item);
  double SizeIn(const CLibItem& item, const CLibItem* destination);
  // Enters a folder unless it is one of the folders being walked already
  // (a symbolic link to an enclosing folder would never end); PopFolder
  // after a true.
  bool PushFolder(const CLibItem& folder);
  void PopFolder() { walk_.pop_back(); }

  FileOpHost& host_;
  std::vector<std::pair<uint64_t, uint64_t>> walk_;  // device and inode of the folders entered
};

}  // namespace qx::player
