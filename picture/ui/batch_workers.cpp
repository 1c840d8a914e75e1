// The batch workers (batch_workers.h) and the batch commands of the
// program's document.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/ui/progress_dlg.h"
#include "common/ui/progress_run.h"
#include "picture/core/list/list_file.h"
#include "picture/core/util/utility.h"
#include "picture/core/view/command_states.h"
#include "picture/ui/batch_workers.h"
#include "picture/ui/compound_pos_dlg.h"

#include "picture/ui/document.h"
#include "picture/ui/save_dialogs.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "ui/app.h"
#include "ui/frame.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::picture {

namespace {

constexpr const char* kUnwritableText = "書き込みできないため処理を終了します\n\nパス: ";

qxui::Window* MainWindow() {
  qxui::Application* app = qxui::Application::Instance();
  return app ? app->MainFrame() : nullptr;
}

// Whether the target can be written, without changing it: an existing file
// is opened for writing (never truncated); a new one is made and removed.
bool CanWrite(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return true;
  }
  if (errno != EEXIST) return false;
  const int existing = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (existing < 0) return false;
  ::close(existing);
  return true;
}

// The offsets the composition dialog showed last, kept for the run.
int32_t composeX = 0;
int32_t composeY = 0;
// The multi-save dialog's format, kept for the run.
int32_t multiSaveFormat = 0;

// The multi-save dialog's formats 1 .. 5.
constexpr Guid kMultiSaveFormats[] = {kImageFormatBMP, kImageFormatJPEG, kImageFormatGIF, kImageFormatTIFF,
                                      kImageFormatPNG};

}  // namespace

// ---------------------------------------------------------------- the batch

void BatchWorkers::RunBatch(const std::string& text, const std::function<void(CDlgProgress1&)>& body) {
  doc_.Core().ViewFrame().View().StopThumbnailThread();
  // The view ends the batch (FinishBatch) once the worker is through. A
  // close meanwhile stops the batch and waits for it (RunUnderProgress).
  RunUnderProgress(MainWindow(), text, body, [this](CDlgProgress1& dialog) {
    batchProgress = &dialog;
    if (!doc_.Core().ViewFrame().View().PostViewMessage(kWmBatchEnd, 0, 0)) qxui::PostToUi([this] { FinishBatch(); });
  });
  batchProgress = nullptr;
}

void BatchWorkers::FinishBatch() {
  doc_.Core().ShowCurrentItem(0);
  doc_.Core().UpdateTitle();
  if (CDlgProgress1* dialog = batchProgress) {
    if (dialog->stopFlag.load() == 0) dialog->stopFlag = 1;
    dialog->PostMessage(qxui::kWmClose);
  }
}

// ---------------------------------------------------------------- save all

void BatchWorkers::SaveAllThread(CDlgProgress1& progress) {
  int32_t n, saved;
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    n = doc_.Core().itemCount;
    saved = doc_.Core().currentItem;
  }
  progress.SetRange(0, n);
  int32_t failed = 0;
  bool subFolderShown = false;
  for (int32_t i = 0; i < n; ++i) {
    progress.SetPos(i);
    if (progress.StopRequested()) break;
    std::string path;
    {
      qx::MutexLock lock(doc_.Core().DocumentMutex());
      if (!doc_.Core().ValidIndex(i) || !doc_.Core().items[i].modified) continue;
      path = doc_.Core().items[i].path;
      doc_.Core().currentItem = i;
    }
    // A picture of several pages changed as a whole is written whole; any
    // other in the format its name says.
    bool written = false;
    const int32_t whole = doc_.Core().Files().SaveContainerFile(i);
    if (whole >= 0) {
      written = whole == 1;
    } else {
      PictureRecord page;
      written = doc_.Core().GetPagePixels(i, 0, &page) &&
                doc_.Core().Files().SaveImageFile(path, doc_.Core().Files().SaveFormatOf(i), page.pixels(), page.width,
                                                  page.height, path);
    }
    // A file of a zip folder is written back into its zip file, from its
    // root only (the message once a run); it stays modified otherwise.
    if (written) {
      const int32_t back = doc_.Core().Zips().WriteBackZipItem(i);
      if (back < 0) {
        if (!subFolderShown) doc_.Core().Report(kZipSubFolderText);
        subFolderShown = true;
        continue;
      }
      written = back == 1;
    }
    // Only a file really written clears the mark.
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    if (written && doc_.Core().ValidIndex(i)) {
      doc_.Core().items[i].modified = 0;
    } else {
      ++failed;
    }
  }
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    doc_.Core().currentItem = std::clamp(saved, 0, std::max(doc_.Core().itemCount - 1, 0));
  }
  if (failed) doc_.Core().Report(kSaveFailedText);
}

// ---------------------------------------------------------------- zip folder

void BatchWorkers::BuildZipFolderThread(CDlgProgress1& progress) {
  int32_t n;
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    n = doc_.Core().itemCount;
  }
  progress.SetRange(0, n);
  const ZipWriteProgress report{[&progress](int32_t pos) { progress.SetPos(pos); },
                                [&progress] { return progress.StopRequested(); }};
  if (doc_.Core().Zips().BuildZipFolder(zipDestination, report) == ZipWriteResult::kFailed)
    doc_.Core().Report(kSaveFailedText);
}

// ---------------------------------------------------------------- expand pages

void BatchWorkers::ExpandPagesThread(CDlgProgress1& progress) {
  int32_t index, pages;
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    index = doc_.Core().currentItem;
    pages = doc_.Core().ValidIndex(index) ? doc_.Core().items[index].pageCount : 0;
  }
  progress.SetRange(0, pages);
  int32_t failed = 0;
  for (int32_t p = 0; p < pages; ++p) {
    progress.SetPos(p);
    if (progress.StopRequested()) break;
    PictureRecord page;
    const std::string path = doc_.Core().NewTempFilePath() + ".png";
    // Only a page that was written joins the list, right after the one before.
    if (!doc_.Core().GetPagePixels(index, p, &page) ||
        !doc_.Core().Files().SaveImageFile(path, kImageFormatPNG, page.pixels(), page.width, page.height)) {
      ++failed;
      continue;
    }
    doc_.Core().List().AddFile(path, 1);
  }
  if (failed) doc_.Core().Report(kSaveFailedText);
}

// ---------------------------------------------------------------- save to other files

void BatchWorkers::SaveToOtherFileThread(const SaveToOtherFileJob& job, CDlgProgress1& progress) {
  const int32_t n = static_cast<int32_t>(job.selection.size());
  const bool keep = job.format == kImageFormatUndefined;
  int32_t saved;
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    saved = doc_.Core().currentItem;
  }
  std::string list;
  progress.SetRange(0, n);
  for (int32_t k = 0; k < n; ++k) {
    progress.SetPos(k);
    if (progress.StopRequested()) break;
    const int32_t i = job.selection[static_cast<size_t>(k)];
    std::string source;
    Guid format = job.format;
    {
      qx::MutexLock lock(doc_.Core().DocumentMutex());
      // Read-only items (several pages, or a picture that did not load) are
      // not saved, as the dialog told the user.
      if (!doc_.Core().ValidIndex(i) || doc_.Core().items[i].loadError) continue;
      source = doc_.Core().items[i].path;
      if (keep) format = doc_.Core().items[i].formatGuid;
      doc_.Core().currentItem = i;
    }
    const std::string extension = keep ? GetExtensionLower(source) : job.extension;
    const std::string name =
        job.numbered ? job.baseName + FormatZeroPadded(job.startNumber + k, job.digits) : GetFileTitlePart(source);
    const std::string target = job.folder + "/" + name + "." + extension;
    PictureRecord page;
    if (!doc_.Core().GetPagePixels(i, 0, &page)) continue;
    // A target that cannot be written, or a save that fails, ends the run;
    // the files saved before stay.
    if (!CanWrite(target) ||
        !doc_.Core().Files().SaveImageFile(target, format, page.pixels(), page.width, page.height)) {
      qxui::MessageBox(kUnwritableText + target, qxui::kMbOk);
      break;
    }
    if (job.writeList) {
      list += GetFileNamePartStatic(target) + "\r\n";
      doc_.Core().ListFiles().WriteListEntryOverride(&list, i);
    }
  }
  if (job.writeList && !qx::ReplaceFile(job.folder + "/" + kFolderListName, list.data(), list.size()))
    doc_.Core().Report(kSaveFailedText);
  qx::MutexLock lock(doc_.Core().DocumentMutex());
  doc_.Core().currentItem = std::clamp(saved, 0, std::max(doc_.Core().itemCount - 1, 0));
}

// ---------------------------------------------------------------- compose

void BatchWorkers::ComposePicturesThread(const ComposeJob& job, CDlgProgress1& progress) {
  const int32_t n = static_cast<int32_t>(job.sources.size());
  int32_t saved;
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    saved = doc_.Core().currentItem;
  }
  progress.SetRange(0, n);
  for (int32_t j = 0; j < n && job.firstTarget >= 0; ++j) {
    progress.SetPos(j);
    if (progress.StopRequested()) break;
    const int32_t t = job.firstTarget + j;
    const int32_t s = job.sources[static_cast<size_t>(j)];
    {
      qx::MutexLock lock(doc_.Core().DocumentMutex());
      if (t >= doc_.Core().itemCount) break;
      // Plain one-page pictures only: a container or a picture that did not
      // load is never rewritten.
      if (!doc_.Core().ValidIndex(s) || doc_.Core().items[s].pageCount != 1 || doc_.Core().items[t].pageCount != 1 ||
          doc_.Core().items[s].loadError || doc_.Core().items[t].loadError)
        continue;
    }
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    PictureRecord source, target;
    if (!doc_.Core().GetPagePixels(s, 0, &source) || !doc_.Core().GetPagePixels(t, 0, &target)) continue;
    doc_.Core().currentItem = t;
    doc_.Core().Undo().PushUndo(t, target.pixels(), target.width, target.height);
    const int32_t w = std::min(source.width, target.width);
    const int32_t h = std::min(source.height, target.height);
    for (int32_t y = 0; y < h; ++y) {
      const int32_t ty = y + job.yOffset;
      if (ty < 0 || ty >= target.height) continue;
      const uint8_t* sp = source.bytes.get() + static_cast<size_t>(y) * source.width * 4;
      uint8_t* tp = target.bytes.get() + static_cast<size_t>(ty) * target.width * 4;
      for (int32_t x = 0; x < w; ++x) {
        const int32_t tx = x + job.xOffset;
        if (tx < 0 || tx >= target.width) continue;
        const uint32_t a = sp[4 * x + 3];
        for (int c = 0; c < 3; ++c)
          tp[4 * tx + c] = static_cast<uint8_t>((sp[4 * x + c] * a + tp[4 * tx + c] * (255 - a)) / 255);
      }
    }
    FileListItem& item = doc_.Core().items[t];
    auto picture = std::make_unique<LoadedPicture>();
    picture->formatGuid = item.formatGuid;
    picture->pageCount = 1;
    picture->plain = std::move(target);
    item.picture = std::move(picture);
    doc_.Core().Thumbnails().DropThumbnail(t);
    item.loaded = 1;
    item.modified = 1;
    item.dirty = 1;
  }
  qx::MutexLock lock(doc_.Core().DocumentMutex());
  doc_.Core().currentItem = std::clamp(saved, 0, std::max(doc_.Core().itemCount - 1, 0));
}

// ---------------------------------------------------------------- the commands

void BatchWorkers::SaveToOtherFiles(SaveToOtherFileJob job) {
  if (job.selection.empty()) job.selection = doc_.Core().ViewFrame().View().Selection();
  RunBatch("別ファイルに保存中", [this, &job](CDlgProgress1& p) { SaveToOtherFileThread(job, p); });
}

void BatchWorkers::ComposePictures(ComposeJob job) {
  if (job.firstTarget < 0) job.firstTarget = doc_.Core().ViewFrame().View().HoverCell();
  if (job.sources.empty()) job.sources = doc_.Core().ViewFrame().View().CopySet();
  if (job.firstTarget < 0) return;
  RunBatch("画像を合成中", [this, &job](CDlgProgress1& p) { ComposePicturesThread(job, p); });
}

void CDreampaintboxDoc::RegisterBatchCommands() {
  AddCommand(cmd::kSaveAll,
             [this] { Batches().RunBatch("全てを保存中", [this](CDlgProgress1& p) { Batches().SaveAllThread(p); }); });
  AddCommand(cmd::kExpandToTemporary, [this] {
    Batches().RunBatch("一時ファイルに展開中", [this](CDlgProgress1& p) { Batches().ExpandPagesThread(p); });
  });
  // Duplicates of the current picture (kDuplicateToTemporary), counted by dialog 218.
  AddCommand(cmd::kDuplicateToTemporary, [this] {
    CDlgNumInput dialog(MainWindow());
    if (dialog.DoModal() != qxui::kIdOk) return;
    DuplicateCurrentItem(dialog.count);
  });
  // The temporary files saved under numbered names (kSaveTemporaries): dialog 187
  // moves them; the current item is shown again.
  AddCommand(cmd::kSaveTemporaries, [this] {
    CDlgTempToNormal dialog(&core_, MainWindow());
    if (dialog.DoModal() != qxui::kIdOk) return;
    core_.ShowCurrentItem(0);
    core_.UpdateTitle();
  });
  // The thumbnail menu's saving of the selection to other files runs
  // directly: dialog 202, then the worker.
  OnCommand(cmd::kThumbSaveAs, [this] {
    CDlgMultiSave dialog(&core_, MainWindow());
    dialog.formatIndex = multiSaveFormat;
    if (dialog.DoModal() != qxui::kIdOk) return;
    multiSaveFormat = dialog.formatIndex;
    SaveToOtherFileJob job;
    if (dialog.formatIndex >= 1 && dialog.formatIndex <= 5) {
      job.format = kMultiSaveFormats[dialog.formatIndex - 1];
      job.extension = CDlgMultiSave::FormatExtension(dialog.formatIndex);
    }
    job.numbered = dialog.numbered;
    job.digits = dialog.digits;
    job.startNumber = dialog.start;
    job.folder = dialog.folder;
    while (job.folder.size() > 1 && job.folder.back() == '/') job.folder.pop_back();
    job.baseName = dialog.baseName;
    job.writeList = dialog.addFileList;
    Batches().SaveToOtherFiles(job);
  });
  // The thumbnail menu's composition runs directly, on the cell it was
  // opened on.
  OnCommand(cmd::kThumbCompose, [this] {
    ComposeJob job;
    job.firstTarget = core_.ViewFrame().View().HoverCell();
    if (job.firstTarget < 0) return;
    CDlgCompoundPos dialog(MainWindow());
    dialog.x = composeX;
    dialog.y = composeY;
    if (dialog.DoModal() != qxui::kIdOk) return;
    composeX = dialog.x;
    composeY = dialog.y;
    job.xOffset = dialog.x;
    job.yOffset = dialog.y;
    job.sources = core_.ViewFrame().View().CopySet();
    Batches().ComposePictures(job);
    core_.ViewFrame().View().ChangeSets([](ListSets& sets) { sets.ClearCutAndCopySets(); });
  });
}

}  // namespace qx::picture
