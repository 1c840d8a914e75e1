/*
 * Copies, moves, deletes and links library items between folders on this machine and on peers.
 * Prepare totals the job and resets the answers given during an earlier one, so it belongs before
 * the copy or move whose progress uses those totals. CopyItems and MoveItems then walk folders
 * recursively and hand each file that needs its data carried to CopyItemData, while a move within
 * one side is left to MoveTo. The levels share the counters, the overwrite and format answers and
 * the list of created folders in state, and walk_ holds the folders being walked. An abort or a
 * failed copy is passed upward through the host's abort flag, which each level tests.
 */
#include "player/core/rules/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/file.h"

namespace qx::player {

bool IsFolderItem(const CLibItem& item) {
  return item.IsLocal() ? item.localPath->IsFolder() : item.isFolder != 0;
}

namespace {

// The remote form of a peer's root: nothing after the port's digits.
bool IsPeerRootItem(const CLibItem& item) {
  if (item.IsLocal()) return false;
  const size_t mark = FindPeerMark(item.libraryPath);
  return mark != std::string::npos && mark + 14 == item.libraryPath.size();
}

// The item's own file: a link file itself, not what it names.
std::string OwnPath(const CLibItem& item) {
  return item.IsLocal() ? item.localPath->path : item.libraryPath;
}

// The size of a file item as a job into destination counts it: on the same
// side its own file (a link file's own size), else the data it stands for.
double FileSizeFor(const CLibItem& item, const CLibItem* destination) {
  // The same rule serves the totals, the skipped files and the copy itself, so done bytes add up
  // to the total. A link to a 700 MB movie counts as the small link file on the same side and as
  // 700 MB across sides. A null destination means the data.
  if (destination && item.isLink && OnSameSide(item, *destination))
    return item.IsLocal() ? double(GetFileSizeByName(item.localPath->path)) : double(item.ownSize);
  return double(item.GetSize());
}

bool PathTaken(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link whose target is gone still counts as a taken
  // name.
  return lstat(path.c_str(), &st) == 0;
}

std::string Canonical(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  // A path that cannot be resolved, such as one that does not exist, is compared as it was given.
  // A resolved one is allocated by realpath and must be freed here.
  if (!real) return path;
  std::string out(real);
  free(real);
  return out;
}

// path is inner itself or lies inside it.
bool AtOrUnder(const std::string& path, const std::string& inner) {
  if (inner.empty() || path.compare(0, inner.size(), inner) != 0) return false;
  // The character after the prefix has to be a slash: "/a/bc" begins with "/a/b" but does not lie
  // in it.
  return path.size() == inner.size() || path[inner.size()] == '/';
}

// A name of its own in folder for a copy on its way; -1 when none can be made.
int CreateTempBeside(const std::string& folder, std::string* temp) {
  // The process id separates running programs and the counter separates copies within one. The
  // file lies in the target's own folder so that the later rename stays within one file system.
  static std::atomic<uint32_t> counter{0};
  for (int tries = 0; tries < 100; ++tries) {
    *temp = folder + "/.qxcopy-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
    const int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    // Only a name already in use is worth another try. Any other error, such as a folder that
    // cannot be written, would meet the next name as well and is returned as -1.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

std::string FolderOf(const std::string& path) {
  // "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string FormatText(const char* text, const std::string& a, const std::string& b) {
  std::string out(text);
  const std::string* args[2] = {&a, &b};
  size_t from = 0;
  for (const std::string* arg : args) {
    const size_t at = out.find("%s", from);
    if (at == std::string::npos) break;
    out.replace(at, 2, *arg);
    // The search goes on after the inserted text, so a "%s" inside a file name is not taken for
    // the second placeholder: "%s to %s" with "%s.mp4" and "x" gives "%s.mp4 to x".
    from = at + arg->size();
  }
  return out;
}

bool IsPlainName(const std::string& name) {
  // A name that passes adds exactly one step below the folder it is joined to. The set is built
  // with an explicit length of 3, since without it the string would end before its NUL.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool OnSameSide(const CLibItem& a, const CLibItem& b) {
  // A local item and a remote one are never on the same side; two remote ones are when they belong
  // to the same player.
  if (a.IsLocal() || b.IsLocal()) return a.IsLocal() && b.IsLocal();
  return a.peer.SamePlayer(b.peer);
}

std::string MakeCopyName(const CLibItem& folder, const CLibItem& item) {
  const std::string name = item.GetFileName();
  // The number goes before the last dot, so "a.b.mp4" keeps ".mp4" as its extension. Only the name
  // is returned; the callers join it to the folder.
  const size_t dot = name.rfind('.');
  const std::string base = folder.GetPath() + "/";
  for (uint32_t n = 1;; ++n) {
    const std::string candidate = dot == std::string::npos
                                      ? name + kCopyNameSuffix + std::to_string(n)
                                      : name.substr(0, dot) + kCopyNameSuffix + std::to_string(n) + name.substr(dot);
    if (!PathTaken(base + candidate) || n == UINT32_MAX) return candidate;
  }
}

std::string MakeOutputName(const std::string& folder, const std::string& name, const std::string& ext) {
  // A name without a dot is kept whole, because substr takes npos as the full length. "clip.avi"
  // with "mp4" gives "clip.mp4", then "clip_1.mp4" when that is taken.
  const std::string base = name.substr(0, name.rfind('.'));
  std::string path = folder + "/" + base + "." + ext;
  for (uint32_t n = 1; PathTaken(path) && n < UINT32_MAX; ++n)
    path = folder + "/" + base + "_" + std::to_string(n) + "." + ext;
  return path;
}

// ---- bookkeeping ----

std::string LibraryFileOps::Prepare(int32_t code, const std::vector<CLibItem*>& items, const CLibItem* destination) {
  state.totalFiles = CountFiles(items);
  // The destination decides whether a link counts as itself or as its data, so it must be the one
  // the job is then run with.
  state.totalBytes = SumSizes(items, destination);
  state.doneFiles = 0;
  state.doneBytes = 0;
  // An answer for all files holds for one job only; without this reset it would silently decide
  // the next job's overwrites.
  state.overwriteAnswer = 0;
  state.askOverwrite = 1;
  // The conversions keep the format check as it is.
  if (code != kCmdMakeVersions && code != kCmdMakeRepaired)
    state.formatCheck = code == kCmdAddByCopy || code == kCmdAddByMove || code == kCmdAddAsLink ? 1 : 0;
  switch (code) {
    case kCmdExportItems: return "出力中";
    case kCmdAddByCopy: return "追加中";
    case kCmdPasteCopy: return "コピー中";
    case kCmdPasteMove:
    case kCmdMoveIntoFolder: return "移動中";
    default: return std::string();
  }
}

bool LibraryFileOps::PushFolder(const CLibItem& folder) {
  struct stat st;
  // A remote folder gets a placeholder that is not compared with the others, so that each
  // successful push is still matched by one PopFolder.
  if (!folder.IsLocal()) {
    walk_.emplace_back(0, 0);
    return true;
  }
  if (stat(folder.GetPath().c_str(), &st) != 0) return false;
  // Device and inode name a folder whatever path leads to it. With a link /m/loop to /m, stat
  // gives the link the pair already held for /m, and the walk turns back instead of descending
  // without end. The caller pops only after true.
  const std::pair<uint64_t, uint64_t> id(uint64_t(st.st_dev), uint64_t(st.st_ino));
  if (std::find(walk_.begin(), walk_.end(), id) != walk_.end()) return false;
  walk_.push_back(id);
  return true;
}

int32_t LibraryFileOps::CountIn(const CLibItem& item) {
  if (!IsFolderItem(item)) return 1;
  // A folder adds only the files below it, not itself. One that cannot be read or that loops back
  // adds 0, and the copy does not enter it either.
  if (!PushFolder(item)) return 0;
  std::vector<std::unique_ptr<CLibItem>> children;
  item.ListChildren(&children);
  int32_t n = 0;
  for (const auto& c : children) n += CountIn(*c);
  PopFolder();
  return n;
}

double LibraryFileOps::SizeIn(const CLibItem& item, const CLibItem* destination) {
  if (!IsFolderItem(item)) return FileSizeFor(item, destination);
  if (!PushFolder(item)) return 0;
  std::vector<std::unique_ptr<CLibItem>> children;
  item.ListChildren(&children);
  double n = 0;
  for (const auto& c : children) n += SizeIn(*c, destination);
  PopFolder();
  return n;
}

int32_t LibraryFileOps::CountFiles(const std::vector<CLibItem*>& items) {
  int32_t n = 0;
  for (const CLibItem* item : items) n += CountIn(*item);
  return n;
}

double LibraryFileOps::SumSizes(const std::vector<CLibItem*>& items, const CLibItem* destination) {
  double n = 0;
  for (const CLibItem* item : items) n += SizeIn(*item, destination);
  return n;
}

bool LibraryFileOps::IsCreatedFolder(const CLibItem& item) const {
  // Keeps a folder copied into itself from being copied again: putting /a into /a creates /a/a,
  // which then turns up among the children of /a and is passed over here.
  const std::string path = item.GetPath();
  for (const auto& f : state.createdFolders)
    if (f->GetPath() == path) return true;
  return false;
}

void LibraryFileOps::AddCreatedFolder(const CLibItem& item) {
  // The list needs a copy of its own, because the caller's target is destroyed at the end of its
  // loop pass.
  auto copy = std::make_unique<CLibItem>();
  copy->CopyFrom(item);
  state.createdFolders.push_back(std::move(copy));
}

bool LibraryFileOps::HoldsOpenFile(const CLibItem& item) {
  if (!item.IsLocal()) return false;
  const std::string own = item.localPath->path;
  // Paths are compared both as written and resolved, so a file opened through a symbolic link is
  // recognised too. A folder counts when the open file lies anywhere below it: /m holds /m/x.mp4.
  const std::string real = Canonical(own);
  for (const std::string& open : host_.OpenFiles()) {
    if (open.empty()) continue;
    if (AtOrUnder(open, own) || AtOrUnder(Canonical(open), real)) return true;
  }
  return false;
}

void LibraryFileOps::ShowProgress() {
  // Bytes decide when their total is known, files otherwise, and with neither the bar stays at 0
  // and nothing is divided by zero. 50 of 200 bytes show 25. The clamp covers files that grew
  // after they were counted.
  double percent = 0;
  if (state.totalBytes > 0)
    percent = state.doneBytes * 100 / state.totalBytes;
  else if (state.totalFiles > 0)
    percent = double(state.doneFiles) * 100 / state.totalFiles;
  host_.SetProgress(int32_t(std::clamp(percent, 0.0, 100.0)));
}

void LibraryFileOps::SkipFile(const CLibItem& item, const CLibItem* destination) {
  // A skipped file counts as done at the size it had in the total, so the bar can still reach the
  // end.
  state.doneBytes += FileSizeFor(item, destination);
  state.doneFiles += 1;
  ShowProgress();
}

void LibraryFileOps::ReloadShownFolder() {
  {
    // The lock covers the reload and the layout together, and is released before the repaint is
    // asked for.
    qx::MutexLock lock(host_.ListMutex());
    host_.Folder().Reload();
    host_.LayoutList();
  }
  host_.Invalidate();
}

void LibraryFileOps::CarryEntries(CLibFolder& folder, const std::vector<CLibEntry*>& sourceEntries) {
  // Only entries whose file is there now: one whose copy was kept back or
  // stopped carries nothing.
  for (const CLibEntry* e : sourceEntries)
    for (const auto& have : folder.entries)
      if (!e->name.empty() && have->name == e->name) {
        folder.UpdateEntry(*e);
        break;
      }
}

// True means the name was refused and the user told; the caller must then leave the item out.
bool LibraryFileOps::RefuseName(const std::string& name) {
  if (IsPlainName(name)) return false;
  host_.Message(kFileOpFailedMessage);
  return true;
}

// ---- copying ----

int32_t LibraryFileOps::CopyItemData(CLibItem& source, CLibItem& destination) {
  // On one side the link file itself is copied. Across sides its path would mean nothing to the
  // other player, so the data it stands for is read. Size and open call both follow this choice
  // and must agree.
  const bool linkItself = source.isLink && OnSameSide(source, destination);
  int64_t remaining = int64_t(FileSizeFor(source, linkItself ? &destination : nullptr));
  const bool opened = linkItself ? source.OpenReadNoLink() != 0 : source.OpenRead() != 0;
  if (!opened) {
    host_.Message(kFileOpFailedMessage);
    return 0;
  }
  // A local copy goes to a name of its own beside the target and takes the
  // target's place only once whole; the target's own path is replaced (a
  // link file there is not written through).
  std::string temp;
  // A negative value means no target could be opened. For a remote target 0 only marks success and
  // is not used as a descriptor.
  int out = -1;
  if (destination.IsLocal()) {
    out = CreateTempBeside(FolderOf(destination.localPath->path), &temp);
  } else if (destination.OpenWrite()) {
    out = 0;
  }
  if (out < 0) {
    source.Close();
    host_.Message(kFileOpFailedMessage);
    return 0;
  }
  // Has to run once on every way out after both ends are open. It returns true only when the whole
  // copy stands under the target's name.
  auto finish = [&](bool keep) {
    source.Close();
    bool ok = true;
    if (destination.IsLocal()) {
      // close comes first in the condition so that the descriptor is released even when the copy
      // is dropped. Its result counts because a write error may show up only there, and the rename
      // must not follow one.
      ok = close(out) == 0 && keep;
      if (ok) ok = std::rename(temp.c_str(), destination.localPath->path.c_str()) == 0;
      if (!ok) unlink(temp.c_str());
    } else {
      // The peer puts an upload in place when it is closed: a broken one
      // is deleted again (the peer drops it whole when we cannot reach it).
      const bool closed = destination.Close() != 0;
      if (closed && !keep) destination.Delete();
      ok = closed && keep;
    }
    return ok;
  };
  // An empty file gets a one-byte buffer, skips the loop and still becomes an empty file at the
  // target through finish(true).
  std::vector<uint8_t> buffer(size_t(std::min<int64_t>(std::max<int64_t>(remaining, 1), kCopyBlockBytes)));
  while (remaining > 0) {
    const int64_t block = std::min(remaining, kCopyBlockBytes);
    // A short read is a failure, so a source that shrank is not taken for a whole copy. One that
    // grew is copied up to the size found at the start.
    const bool moved = source.Read(buffer.data(), block) == block &&
                       (destination.IsLocal() ? WriteFull(out, buffer.data(), size_t(block))
                                              : destination.Write(buffer.data(), block) == block);
    if (!moved) {
      finish(false);
      host_.Message(kFileOpFailedMessage);
      return 0;
    }
    remaining -= block;
    state.doneBytes += double(block);
    ShowProgress();
    host_.BlockCopied(state.doneBytes);
    // An abort also returns 1, without a message, and drops the copy even after its last block.
    // The caller must therefore test the abort flag before it treats 1 as a finished copy.
    if (host_.AbortRequested()) {
      finish(false);
      return 1;
    }
  }
  if (!finish(true)) {
    host_.Message(kFileOpFailedMessage);
    return 0;
  }
  return 1;
}

void LibraryFileOps::SaveShownFolder() {
  {
    qx::MutexLock lock(host_.ListMutex());
    CLibFolder& folder = host_.Folder();
    // The first reload takes in the file just copied, so that the saved information covers it.
    folder.Reload();
    folder.SaveInfoFile();
    folder.Reload();
    host_.LayoutList();
  }
  host_.Invalidate();
}

void LibraryFileOps::ShowFileStarting(const std::string& title, const CLibItem& item, const CLibItem& destination) {
  // Whole megabytes, rounded down: 1,572,864 bytes show as 1MB.
  const int32_t mb = int32_t(FileSizeFor(item, &destination) / 1048576);
  std::string text;
  if (state.totalFiles > 1) {
    // Counted before the text is made, so the first file reads 1 of n. From here on doneFiles
    // includes the file in progress.
    state.doneFiles += 1;
    char counts[48];
    std::snprintf(counts, sizeof counts, "(%d/%d):", state.doneFiles, state.totalFiles);
    text = title + counts + "「" + item.GetFileName() + "」(" + std::to_string(mb) + "MB)";
  } else {
    text = title + ":「" + item.GetFileName() + "」(" + std::to_string(mb) + "MB)";
  }
  host_.EnterBusy(text, false);
}

bool LibraryFileOps::DecideOverwrite(const CLibItem& target, const std::vector<CLibEntry*>& sourceEntries) {
  const std::string name = target.GetFileName();
  if (state.askOverwrite) {
    host_.EnterBusy(std::string(), false);
    const std::string question = FormatText(kOverwriteQuestion, name);
    // This file is not yet in doneFiles, so the difference includes it. With 5 files and 3 done
    // another one follows and an answer for all makes sense; with 4 done a plain yes or no is
    // enough.
    if (state.totalFiles - state.doneFiles > 1) {
      switch (host_.AskOverwrite(question)) {
        case kOverwriteYes: state.overwriteAnswer = 1; break;
        case kOverwriteAll:
          state.overwriteAnswer = 1;
          state.askOverwrite = 0;
          break;
        case kOverwriteNone:
          state.overwriteAnswer = 0;
          state.askOverwrite = 0;
          break;
        default: state.overwriteAnswer = 0; break;
      }
    } else {
      state.overwriteAnswer = host_.AskYesNo(question) ? 1 : 0;
    }
  }
  if (state.overwriteAnswer == 0) {
    // The pointers lead to the caller's entries, so clearing the name here is what CarryEntries
    // later sees.
    for (CLibEntry* e : sourceEntries)
      if (e->name == name) e->name.clear();
    return false;
  }
  qx::MutexLock lock(host_.ListMutex());
  CLibFolder& folder = host_.Folder();
  const int32_t at = folder.FindItem(target);
  // The cached picture shows the file about to be replaced. A target outside the shown folder
  // gives a negative index and has none to drop.
  if (at >= 0) {
    CLibEntry& e = *folder.entries[size_t(at)];
    e.thumbnail.reset();
    e.thumbWidth = e.thumbHeight = 0;
  }
  return true;
}

void LibraryFileOps::CopyItems(const std::string& title, const std::vector<CLibItem*>& items,
                               const CLibItem& destination, std::vector<CLibEntry*> sourceEntries, int32_t depth) {
  // Only the outermost call starts and ends the busy mode and clears the created folders; a nested
  // call doing so would lose the record that stops a folder from being copied into itself.
  if (depth == 0) {
    host_.EnterBusy(std::string(), true);
    ClearCreatedFolders();
  }
  const std::string folderPath = destination.GetPath();
  const size_t count = items.size();
  for (size_t i = 0; i < count; ++i) {
    CLibItem& item = *items[i];
    std::string name = item.GetDisplayName();
    if (item.isLink && !OnSameSide(item, destination)) {
      if (!host_.AskYesNo(FormatText(kLinkAcrossQuestion, name, item.GetLinkTargetName()))) continue;
      name = item.GetLinkTargetName();
    }
    if (RefuseName(name)) {
      SkipFile(item, &destination);
      continue;
    }
    auto target = std::make_unique<CLibItem>();
    target->SetPath(folderPath + "/" + name);
    if (IsFolderItem(item)) {
      if (IsCreatedFolder(item)) continue;
      // A folder pasted where it already lies gets a numbered name, as otherwise it would be
      // copied onto itself.
      if (target->GetPath() == item.GetPath()) target->SetPath(folderPath + "/" + MakeCopyName(destination, item));
      target->CreateFolder();
      // Recorded before the children are listed, since the new folder may be one of them.
      AddCreatedFolder(*target);
      if (PushFolder(item)) {
        // Owns the children while the nested call works through the plain pointers in list.
        std::vector<std::unique_ptr<CLibItem>> children;
        item.ListChildren(&children);
        std::vector<CLibItem*> list;
        for (auto& c : children) list.push_back(c.get());
        CopyItems(title, list, *target, {}, depth + 1);
        PopFolder();
      }
      // A sub-folder's abort ends this level too, before its next file.
      if (host_.AbortRequested()) break;
      continue;
    }
    // The folder's information file is no movie but belongs to the library, so it passes without a
    // warning.
    if (state.formatCheck && item.GetFileName() != CLibFolder::kInfoFileName) {
      const int32_t kind = item.GetMovieKind();
      if (kind != 1 && kind != 2) {
        host_.EnterBusy(std::string(), false);
        const std::string warning = FormatText(kUnsupportedFileMessage, item.GetFileName());
        // Ticking the box turns the check off for the rest of the job, in the other folders too.
        // The last item of a level gets a plain message, as nothing follows it there.
        if (count - i > 1) {
          if (host_.WarnWithTick(warning)) state.formatCheck = 0;
        } else {
          host_.Message(warning);
        }
        SkipFile(item, &destination);
        continue;
      }
    }
    if (target->Exists()) {
      // A file copied onto itself gets a numbered name and no overwrite question.
      if (target->GetPath() == item.GetPath()) {
        target->SetPath(folderPath + "/" + MakeCopyName(destination, item));
      } else if (!DecideOverwrite(*target, sourceEntries)) {
        SkipFile(item, &destination);
        continue;
      }
    }
    ShowFileStarting(title, item, destination);
    if (CopyItemData(item, *target) == 0) {
      // Raising the abort flag is how a failure in a sub-folder stops the levels above, which test
      // it after each nested call.
      host_.RequestAbort();
      break;
    }
    if (host_.AbortRequested()) break;
    ShowProgress();
    if (depth == 0 && !sourceEntries.empty()) SaveShownFolder();
  }
  // A break from the loop arrives here too, so a failed or aborted copy still saves the entries of
  // the files that did arrive and leaves busy mode.
  if (depth != 0) return;
  if (!sourceEntries.empty()) {
    qx::MutexLock lock(host_.ListMutex());
    CLibFolder& folder = host_.Folder();
    folder.Reload();
    CarryEntries(folder, sourceEntries);
    folder.SaveInfoFile();
  }
  host_.LeaveBusy();
  ClearCreatedFolders();
}

// ---- moving ----

void LibraryFileOps::MoveItems(const std::string& title, const std::vector<CLibItem*>& items,
                               const CLibItem& destination, std::vector<CLibEntry*> sourceEntries, int32_t depth) {
  if (depth == 0) ClearCreatedFolders();
  const std::string folderPath = destination.GetPath();
  // Moves on one side need no progress display, so busy mode starts with the first item that has
  // to cross. A nested call exists only after that point.
  bool busyStarted = depth != 0;
  std::unique_ptr<CLibItem> broken;  // the target a failed or aborted copy leaves
  for (CLibItem* item : items) {
    const std::string name = item->GetDisplayName();
    if (IsPeerRootItem(*item)) {
      host_.Message(FormatText(kCannotMoveMessage, name));
      continue;
    }
    if (RefuseName(name)) continue;
    auto target = std::make_unique<CLibItem>();
    target->SetPath(folderPath + "/" + name);
    if (OnSameSide(*item, destination)) {
      // The open file is tested first, so neither it nor a folder above it is moved away.
      if (HoldsOpenFile(*item) || item->MoveTo(*target) == 0)
        host_.Message(FormatText(kMoveFailedMessage, item->GetFileName()));
      continue;
    }
    // Across sides: a copy, then the source goes.
    if (!busyStarted) {
      host_.EnterBusy(std::string(), true);
      busyStarted = true;
    }
    if (IsFolderItem(*item)) {
      if (IsCreatedFolder(*item)) continue;
      if (target->GetPath() == item->GetPath()) target->SetPath(folderPath + "/" + MakeCopyName(destination, *item));
      target->CreateFolder();
      AddCreatedFolder(*target);
      if (PushFolder(*item)) {
        std::vector<std::unique_ptr<CLibItem>> children;
        item->ListChildren(&children);
        std::vector<CLibItem*> list;
        for (auto& c : children) list.push_back(c.get());
        MoveItems(title, list, *target, sourceEntries, depth + 1);
        PopFolder();
      }
      // Leaves before the source folder can be deleted, since an aborted walk may not have reached
      // all its files.
      if (host_.AbortRequested()) break;
      // Each file went as soon as its copy was whole; what the user kept
      // (an overwrite declined) keeps its folder too.
      std::vector<std::unique_ptr<CLibItem>> left;
      item->ListChildren(&left);
      if (left.empty() && !HoldsOpenFile(*item)) item->Delete();
      continue;
    }
    if (target->Exists()) {
      if (target->GetPath() == item->GetPath()) {
        target->SetPath(folderPath + "/" + MakeCopyName(destination, *item));
      } else if (!DecideOverwrite(*target, sourceEntries)) {
        SkipFile(*item, &destination);
        continue;
      }
    }
    ShowFileStarting(title, *item, destination);
    if (CopyItemData(*item, *target) == 0) {
      host_.RequestAbort();
      broken = std::move(target);
      break;
    }
    // Must come before the source is deleted: CopyItemData returns 1 for an aborted copy too, and
    // without this test the only whole file would be lost.
    if (host_.AbortRequested()) {
      broken = std::move(target);
      break;
    }
    // The open file stays where it is; its copy is made.
    if (!HoldsOpenFile(*item)) item->Delete();
    if (depth == 0 && !sourceEntries.empty()) SaveShownFolder();
  }
  // A copy that did not finish leaves nothing at the destination (a local
  // one never reached its name); its source stays.
  if (broken && !broken->IsLocal()) broken->Delete();
  if (depth != 0) return;
  if (!sourceEntries.empty()) {
    qx::MutexLock lock(host_.ListMutex());
    CLibFolder& folder = host_.Folder();
    // The list object is opened on the destination for the update below, so the shown path is kept
    // to return to it afterwards.
    const std::string shown = folder.currentFolder ? folder.currentFolder->GetPath() : std::string();
    folder.Open(folderPath);
    folder.Clear();
    folder.Open(folderPath);
    CarryEntries(folder, sourceEntries);
    folder.SaveInfoFile();
    if (!shown.empty()) folder.Open(shown);
  }
  host_.LeaveBusy();
}

void LibraryFileOps::DeleteTree(CLibItem& item) {
  if (!item.IsLocal()) {
    if (!item.Exists()) return;
    if (IsFolderItem(item)) {
      std::vector<std::unique_ptr<CLibItem>> children;
      item.ListChildren(&children);
      // Children go before their folder, so that it is empty when its own turn comes.
      for (auto& c : children) DeleteTree(*c);
    }
    item.Delete();
    return;
  }
  struct stat st;
  const std::string& own = item.localPath->path;
  // lstat describes a link and not its target, which is what lets the link test below work. An
  // item already gone needs nothing.
  if (lstat(own.c_str(), &st) != 0) return;
  // The open file stays, and so do the folders that hold it (they are not
  // empty); everything else goes.
  if (!S_ISDIR(st.st_mode) && HoldsOpenFile(item)) return;
  // A symbolic link goes as the link: what it leads to is not ours.
  if (S_ISLNK(st.st_mode)) {
    unlink(own.c_str());
    return;
  }
  // A folder that cannot be entered, or that is already being walked, is not descended into, but
  // its own deletion is still tried.
  if (S_ISDIR(st.st_mode) && PushFolder(item)) {
    std::vector<std::unique_ptr<CLibItem>> children;
    item.ListChildren(&children);
    for (auto& c : children) DeleteTree(*c);
    PopFolder();
  }
  item.Delete();
}

// ---- adding by moving and as links ----

void LibraryFileOps::MoveFilesInto(const std::vector<CLibItem*>& items, const CLibItem& destination) {
  const std::string folderPath = destination.GetPath();
  for (CLibItem* item : items) {
    const std::string name = item->GetDisplayName();
    if (RefuseName(name)) continue;
    // Folders are given an accepted kind because the rename takes them whole, without looking at
    // the files inside.
    const int32_t kind = IsFolderItem(*item) ? 1 : item->GetMovieKind();
    if (kind != 1 && kind != 2) {
      host_.Message(FormatText(kUnsupportedFileMessage, item->GetFileName()));
      continue;
    }
    // A rename only: neither an existing file is replaced nor a file
    // carried to another file system.
    if (!item->IsLocal() || !destination.IsLocal() || HoldsOpenFile(*item) ||
        !qx::RenameNoReplace(OwnPath(*item), folderPath + "/" + name))
      host_.Message(FormatText(kMoveIntoFailedMessage, OwnPath(*item)));
  }
  // A refused or failed item only brings up its message and the loop goes on, so the folder is
  // reloaded once for all that succeeded.
  ReloadShownFolder();
}

void LibraryFileOps::LinkFilesInto(const std::vector<CLibItem*>& items, const CLibItem& destination) {
  const std::string folderPath = destination.GetPath();
  for (CLibItem* item : items) {
    const std::string name = item->GetDisplayName();
    if (RefuseName(name)) continue;
    // Unlike in MoveFilesInto, a folder gets no accepted kind of its own here; GetMovieKind
    // decides for every item.
    const int32_t kind = item->GetMovieKind();
    if (kind != 1 && kind != 2) {
      host_.Message(FormatText(kUnsupportedFileMessage, item->GetFileName()));
      continue;
    }
    if (!item->IsLocal() || !destination.IsLocal() ||
        CreateNumberedLinkFile(item->GetPath(), folderPath + "/" + name).empty())
      host_.Message(FormatText(kLinkFailedMessage, item->GetPath()));
  }
  ReloadShownFolder();
}

}  // namespace qx::player
