// The document's File menu: opening files, folders, list files and the
// clipboard's picture, saving in place and under a new name, closing one
// item, all of them or the temporary ones, writing a list file, and the
// program's end.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/core/codec/clip_dib.h"
#include "picture/core/list/list_file.h"
#include "picture/core/util/utility.h"
#include "picture/core/view/command_states.h"
#include "picture/ui/desktop_capture_dlg.h"
#include "picture/ui/document.h"
#include "picture/ui/icon_capture_dlg.h"
#include "picture/ui/webcam_capture_dlg.h"
#include "platform/file.h"
#include "ui/app.h"
#include "ui/clipboard.h"
#include "ui/frame.h"
#include "ui/prompt.h"

namespace qx::picture {

namespace {

constexpr const char* kMovieFilter =
    "主な動画ファイル (*.wmv;*.avi;*.qxv;*.mpg;*.mp4)|*.wmv;*.avi;*.qxv;*.mpg;*.mp4|全てのファイル (*.*)|*.*|";
constexpr const char* kExeDllFilter = "Exe/Dllファイル (*.exe;*.dll)|*.exe;*.dll|全てのファイル (*.*)|*.*|";
constexpr const char* kOpenFilter =
    "全ての画像形式|*.bmp;*.jpg;*.jpeg;*.jpe;*.jfif;*.gif;*.tif;*.tiff;*.png;*.ico;*.cur;*.ani|BMP|*.bmp|JPEG "
    "(*.jpg;*.jpeg;*.jpe;*.jfif)|*.jpg;*.jpeg;*.jpe;*.jfif|GIF|*.gif|TIFF (*.tif;*.tiff)|*.tif;*.tiff|PNG "
    "(*.png)|*.png|アイコン (*.ico)|*.ico|カーソル (*.cur)|*.cur|アニメーションカーソル (*.ani)|*.ani|";
constexpr const char* kListFilter = "Dreampaintboxリスト形式|*.qxl|";
constexpr const char* kSaveAsFilter =
    "PNG (*.png)|*.png|JPEG (*.jpg)|*.jpg|GIF (*.gif)|*.gif|BMP (*.bmp)|*.bmp|TIFF (*.tif)|*.tif|";
constexpr const char* kFolderTitle = "画像ファイルが格納されたフォルダを指定して下さい";
constexpr const char* kNotReadText = "以下のファイルは読み込めませんでした\n\n";
constexpr const char* kNotListText = "このファイルはリストファイル形式ではないか壊れています";
constexpr const char* kExistsText = "%sは既に存在します。\n上書きしますか？";
constexpr const char* kCloseModifiedText = "%sには未保存の更新があります。\n更新を破棄して閉じますか？";
constexpr const char* kCloseAllModifiedText = "未保存の更新があります。\n更新を破棄して全てを閉じますか？";
constexpr const char* kCloseTempsModifiedText =
    "未保存の更新があります。\n更新を破棄して全ての一時ファイルを閉じますか？";
constexpr const char* kZipFilter = "zip形式|*.zip|";
constexpr const char* kZipUnsavedText = "未保存の更新があります。\n更新は出力に反映されませんが処理を継続しますか？";
constexpr const char* kZipSameNamesText =
    "同一名のファイルがあります。\nサフィックスが自動付加されますが処理を継続しますか？";
constexpr const char* kListSkipsTempText = "一時ファイルはリストに出力されません。\n処理を継続しますか？";
constexpr const char* kListSkipsZipText = "Zipフォルダ内のファイルはリストに出力されません。\n処理を継続しますか？";
constexpr const char* kListSkipsBothText =
    "Zipフォルダ内のファイルと一時ファイルはリストに出力されません。\n処理を継続しますか？";

// Save as: the format and extension of each filter (1-based; higher is TIFF).
struct SaveFormat {
  Guid format;
  const char* extension;
};
constexpr SaveFormat kSaveFormats[] = {{kImageFormatPNG, ".png"},
                                       {kImageFormatJPEG, ".jpg"},
                                       {kImageFormatGIF, ".gif"},
                                       {kImageFormatBMP, ".bmp"},
                                       {kImageFormatTIFF, ".tif"}};

// The save-as type (1-based) a file name's extension names: the extensions
// the open chooser lists for the formats the program writes, any case. 0
// for another extension or none.
int SaveTypeOfName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return 0;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  static const struct {
    const char* extension;
    int type;
  } kTypes[] = {{"png", 1}, {"jpg", 2}, {"jpeg", 2}, {"jpe", 2}, {"jfif", 2},
                {"gif", 3}, {"bmp", 4}, {"tif", 5},  {"tiff", 5}};
  for (const auto& t : kTypes)
    if (ext == t.extension) return t.type;
  return 0;
}

std::string Formatted(const char* text, const std::string& value) {
  std::string out = text;
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

bool AskYesNo(const std::string& text) {
  return qxui::MessageBox(text, qxui::kMbYesNo | qxui::kMbIconWarning) == qxui::kIdYes;
}

void ShowError(const std::string& text) {
  qxui::MessageBox(text, qxui::kMbOk | qxui::kMbIconError);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The filter index chosen last in each chooser, kept for the run.
int openFilterIndex = 1;
int movieFilterIndex = 1;
int exeDllFilterIndex = 1;
int saveAsFilterIndex = 1;
int listFilterIndex = 1;
int zipOpenFilterIndex = 1;
int zipSaveFilterIndex = 1;

}  // namespace

void CDreampaintboxDoc::ShowAfterAdding(int32_t oldCount, int32_t oldCurrent) {
  int32_t target = -1;
  {
    qx::MutexLock lock(core_.DocumentMutex());
    if (core_.itemCount == oldCount) {
      // Nothing came in: the list is as it was.
      core_.currentItem = oldCurrent;
      return;
    }
    if (oldCount == 0) {
      target = 0;
    } else if (core_.Environment().Config().appendOpened) {
      target = oldCurrent;
    } else if (oldCurrent + 1 < core_.itemCount) {
      target = oldCurrent + 1;
    } else {
      core_.currentItem = oldCurrent;
    }
  }
  if (target >= 0) core_.GoToItem(target);
  core_.UpdateTitle();
}

bool CDreampaintboxDoc::DuplicateCurrentItem(int32_t count) {
  if (count < 1) return false;
  std::vector<std::string> paths = {core_.NewTempFilePath() + ".png"};
  if (!core_.Files().SaveCurrentImage(paths[0], kImageFormatPNG)) {
    ShowError(kSaveFailedText);
    return false;
  }
  bool ok = true;
  for (int32_t k = 1; k < count && ok; ++k) {
    paths.push_back(core_.NewTempFilePath() + ".png");
    // Never over an existing file.
    ok = qx::CopyFile(paths[0], paths.back(), true);
    if (!ok) paths.pop_back();
  }
  {
    qx::MutexLock lock(core_.DocumentMutex());
    const int32_t current = core_.currentItem;
    const int32_t n = static_cast<int32_t>(paths.size());
    core_.List().OpenItemGap(n, core_.itemCount == 0 ? 1 : 0);
    const int32_t first = core_.itemCount == n ? 0 : current + 1;
    for (int32_t k = 0; k < n; ++k) {
      core_.List().SetItemFromPath(paths[static_cast<size_t>(k)], first + k);
      core_.items[first + k].temporary = 1;
    }
    core_.currentItem = core_.itemCount == n ? 0 : current;
  }
  if (!ok) ShowError(kSaveFailedText);
  core_.RefreshViews(0);
  return ok;
}

bool CDreampaintboxDoc::SaveCurrentInPlace() {
  std::string path;
  int32_t index;
  {
    qx::MutexLock lock(core_.DocumentMutex());
    if (!core_.ValidIndex(core_.currentItem)) return false;
    index = core_.currentItem;
    path = core_.items[core_.currentItem].path;
  }
  // The item keeps its flags unless the file was really written (and, in a
  // zip folder, written back into the zip file). A picture of several pages
  // changed as a whole is written whole, any other in its name's format.
  const int32_t whole = core_.Files().SaveContainerFile(index);
  if (whole == 0 || (whole < 0 && !core_.Files().SaveCurrentImage(path, core_.Files().SaveFormatOf(index)))) {
    ShowError(kSaveFailedText);
    core_.UpdateTitle();
    return false;
  }
  const int32_t back = core_.Zips().WriteBackZipItem(core_.currentItem);
  if (back != 1) {
    if (back < 0) {
      qxui::MessageBox(kZipSubFolderText, qxui::kMbOk);
    } else {
      ShowError(kSaveFailedText);
    }
    core_.UpdateTitle();
    return false;
  }
  {
    qx::MutexLock lock(core_.DocumentMutex());
    if (core_.ValidIndex(core_.currentItem)) core_.items[core_.currentItem].modified = 0;
  }
  core_.UpdateTitle();
  return true;
}

bool CDreampaintboxDoc::SaveCurrentAs(const std::string& path, const Guid& format) {
  core_.ViewFrame().Frame().SetCaption(GetFileNamePartStatic(path) + " - " + core_.Environment().AppTitle());
  if (!core_.Files().SaveCurrentImage(path, format)) {
    ShowError(kSaveFailedText);
    core_.UpdateTitle();
    return false;
  }
  {
    qx::MutexLock lock(core_.DocumentMutex());
    if (core_.ValidIndex(core_.currentItem)) {
      FileListItem& item = core_.items[core_.currentItem];
      item.formatGuid = format;
      if (item.picture) item.picture->formatGuid = format;
      if (item.spillNumber >= 0) core_.Undo().RawStore().DeleteRawFile(core_.Environment().SpillFile(item.spillNumber));
      if (!item.containerFile.empty()) ::unlink(item.containerFile.c_str());
      item.containerFile.clear();
      if (item.temporary && item.path != path) ::unlink(item.path.c_str());
      item.path = path;
      item.temporary = 0;
      item.spillNumber = -1;
      item.zipContext.clear();
      item.zipIndex = -1;
      item.modified = 0;
      item.dirty = 0;
    }
  }
  core_.UpdateTitle();
  return true;
}

void CDreampaintboxDoc::RegisterFileCommands() {
  // Open files (kOpenFile).
  AddCommand(cmd::kOpenFile, [this] {
    const std::vector<std::string> paths =
        qxui::ChooseOpenFiles(std::string(), kOpenFilter, std::string(), &openFilterIndex);
    if (paths.empty()) return;
    int32_t oldCount, oldCurrent;
    {
      qx::MutexLock lock(core_.DocumentMutex());
      oldCount = core_.itemCount;
      oldCurrent = core_.currentItem;
    }
    for (const std::string& path : paths) {
      int32_t before;
      {
        qx::MutexLock lock(core_.DocumentMutex());
        before = core_.itemCount;
      }
      if (core_.List().AddFile(path, 0) == before) qxui::MessageBox(kNotReadText + path, qxui::kMbOk);
    }
    ShowAfterAdding(oldCount, oldCurrent);
  });

  // Frames of a movie (kImportMovie): the capture tool on the chosen file.
  AddCommand(cmd::kImportMovie, [this] {
    const std::string path = qxui::ChooseOpenFile(std::string(), kMovieFilter, std::string(), &movieFilterIndex);
    if (!path.empty()) Captures().OpenMovieCapture(path);
  });

  // A webcam's pictures (kImportWebcam): the capture tool, told the shown item.
  AddCommand(cmd::kImportWebcam, [this] {
    int32_t start;
    {
      qx::MutexLock lock(core_.DocumentMutex());
      start = core_.itemCount > 0 ? core_.currentItem : -1;
    }
    Captures().WebcamCapture().Run(start);
  });

  // Icons of a program or library file (kImportResourceIcon): the capture tool on the
  // chosen file, after the current item.
  AddCommand(cmd::kImportResourceIcon, [this] {
    const std::string path = qxui::ChooseOpenFile(std::string(), kExeDllFilter, std::string(), &exeDllFilterIndex);
    if (path.empty()) return;
    int32_t start;
    {
      qx::MutexLock lock(core_.DocumentMutex());
      start = core_.itemCount > 0 ? core_.currentItem : -1;
    }
    Captures().IconCapture().Run(path, start);
  });

  // The desktop (kImportDesktop): the capture tool, told the current item. It reads
  // an X11 screen only.
  AddCommand(cmd::kImportDesktop, [this] {
    CDlgDesktopCap& tool = Captures().DesktopCapture();
    if (!tool.ScreenSource().Available()) {
      qxui::MessageBox(kNoX11Text);
      return;
    }
    int32_t start;
    {
      qx::MutexLock lock(core_.DocumentMutex());
      start = core_.itemCount > 0 ? core_.currentItem : -1;
    }
    tool.Run(start);
  });

  // Open a folder (kOpenFolder), a list file (kOpenFileList): with appendOpened the last
  // item is current before adding.
  auto lastBeforeAdding = [this](int32_t* oldCount, int32_t* oldCurrent) {
    qx::MutexLock lock(core_.DocumentMutex());
    if (core_.Environment().Config().appendOpened && core_.itemCount > 0) core_.currentItem = core_.itemCount - 1;
    *oldCount = core_.itemCount;
    *oldCurrent = core_.currentItem;
  };
  AddCommand(cmd::kOpenFolder, [this, lastBeforeAdding] {
    const std::string folder = qxui::ChooseFolder(kFolderTitle);
    if (folder.empty()) return;
    int32_t oldCount, oldCurrent;
    lastBeforeAdding(&oldCount, &oldCurrent);
    core_.ListFiles().OpenFolder(folder);
    ShowAfterAdding(oldCount, oldCurrent);
  });
  AddCommand(cmd::kOpenFileList, [this, lastBeforeAdding] {
    const std::string path = qxui::ChooseOpenFile(std::string(), kListFilter, std::string(), &listFilterIndex);
    if (path.empty()) return;
    std::string first;
    if (std::FILE* f = qx::OpenRegularFileStream(path)) {
      ReadLine(f, &first);
      std::fclose(f);
    }
    while (!first.empty() && (first.back() == '\r' || first.back() == '\n')) first.pop_back();
    if (AnsiToWide(first) != kListFileHeader) {
      ShowError(kNotListText);
      return;
    }
    int32_t oldCount, oldCurrent;
    lastBeforeAdding(&oldCount, &oldCurrent);
    core_.ListFiles().ReadListFile(path);
    ShowAfterAdding(oldCount, oldCurrent);
  });

  // Zip folders (kOpenZipFolder): each chosen zip file is extracted and added.
  AddCommand(cmd::kOpenZipFolder, [this, lastBeforeAdding] {
    const std::vector<std::string> paths =
        qxui::ChooseOpenFiles(std::string(), kZipFilter, std::string(), &zipOpenFilterIndex);
    if (paths.empty()) return;
    int32_t oldCount, oldCurrent;
    lastBeforeAdding(&oldCount, &oldCurrent);
    for (const std::string& path : paths) core_.Zips().OpenZipFolder(path);
    ShowAfterAdding(oldCount, oldCurrent);
  });

  // This folder (kOpenThisFolder): the current file's folder, then back to that item.
  AddCommand(cmd::kOpenThisFolder, [this] {
    std::string folder;
    int32_t current;
    {
      qx::MutexLock lock(core_.DocumentMutex());
      if (!core_.ValidIndex(core_.currentItem)) return;
      current = core_.currentItem;
      folder = GetParentFolder(core_.items[core_.currentItem].path);
    }
    core_.ListFiles().OpenFolder(folder);
    core_.GoToItem(current);
  });

  // The clipboard's picture as a temporary item (kOpenClipboard).
  AddCommand(cmd::kOpenClipboard, [this] { clipboard_.OpenPicture(); });

  // Save (kSave) and save as (kSaveAs).
  AddCommand(cmd::kSave, [this] { SaveCurrentInPlace(); });
  AddCommand(cmd::kSaveAs, [this] {
    // The chooser starts on the picture's own folder and name, its type the
    // one the name's extension names (else the type chosen last, whose
    // extension the name then takes). A temporary picture or one from a zip
    // folder has no folder of its own to offer.
    std::string initial = "新しい画像ファイル";
    int offered = saveAsFilterIndex;
    {
      qx::MutexLock lock(core_.DocumentMutex());
      if (core_.ValidIndex(core_.currentItem) && !core_.items[core_.currentItem].temporary &&
          core_.items[core_.currentItem].zipIndex < 0) {
        const std::string& own = core_.items[core_.currentItem].path;
        std::string name = GetFileNamePartStatic(own);
        if (const int type = SaveTypeOfName(name)) {
          offered = type;
        } else {
          const size_t dot = name.rfind('.');
          if (dot != std::string::npos && dot > 0) name.resize(dot);
          name += kSaveFormats[std::clamp(offered, 1, 5) - 1].extension;
        }
        initial = GetParentFolder(own) + name;
      }
    }
    int chosenType = offered;
    std::string path = qxui::ChooseSaveFile(std::string(), kSaveAsFilter, initial, std::string(), &chosenType);
    if (path.empty()) return;
    // A typed extension of a format the program writes decides the format
    // (and the type list follows it); another extension or none is followed
    // by the chosen type's, asking before an existing file is replaced.
    const int typed = SaveTypeOfName(GetFileNamePartStatic(path));
    if (typed) chosenType = typed;
    saveAsFilterIndex = chosenType;
    const SaveFormat& chosen = kSaveFormats[std::clamp(chosenType, 1, 5) - 1];
    if (!typed) {
      path += chosen.extension;
      if (FileExists(path) && !AskYesNo(Formatted(kExistsText, GetFileNamePartStatic(path)))) return;
    }
    SaveCurrentAs(path, chosen.format);
  });

  // Close (kClose), close all (kCloseAll), close the temporary items (kCloseTemporaries).
  AddCommand(cmd::kClose, [this] {
    int32_t current;
    {
      qx::MutexLock lock(core_.DocumentMutex());
      if (!core_.ValidIndex(core_.currentItem)) return;
      current = core_.currentItem;
      if (core_.items[current].modified &&
          !AskYesNo(Formatted(kCloseModifiedText, GetFileNamePartStatic(core_.items[current].path)))) {
        return;
      }
    }
    core_.List().RemoveItem(current);
    {
      qx::MutexLock lock(core_.DocumentMutex());
      core_.currentItem = std::clamp(current, 0, std::max(core_.itemCount - 1, 0));
    }
    core_.ViewFrame().Input().ClearRegionAndPaste();
    core_.ShowCurrentItem(1);
    core_.UpdateTitle();
  });
  AddCommand(cmd::kCloseAll, [this] {
    bool modified = false;
    {
      qx::MutexLock lock(core_.DocumentMutex());
      for (int32_t i = 0; i < core_.itemCount; ++i) modified = modified || core_.items[i].modified;
    }
    if (modified && !AskYesNo(kCloseAllModifiedText)) return;
    core_.List().CloseAllItems();
    core_.ViewFrame().Input().ClearRegionAndPaste();
    // The temporary names keep counting: a name is never given twice in a run.
    core_.ShowCurrentItem(1);
    core_.UpdateTitle();
  });
  AddCommand(cmd::kCloseTemporaries, [this] {
    bool modified = false;
    {
      qx::MutexLock lock(core_.DocumentMutex());
      for (int32_t i = 0; i < core_.itemCount; ++i)
        modified = modified || (core_.items[i].temporary && core_.items[i].modified);
    }
    if (modified && !AskYesNo(kCloseTempsModifiedText)) return;
    for (int32_t i = core_.itemCount - 1; i >= 0; --i) {
      bool temporary;
      {
        qx::MutexLock lock(core_.DocumentMutex());
        temporary = core_.ValidIndex(i) && core_.items[i].temporary;
      }
      if (temporary) core_.List().RemoveItem(i);
    }
    {
      qx::MutexLock lock(core_.DocumentMutex());
      if (core_.currentItem >= core_.itemCount) core_.currentItem = std::max(core_.itemCount - 1, 0);
    }
    core_.ViewFrame().Input().ClearRegionAndPaste();
    core_.ShowCurrentItem(1);
    core_.UpdateTitle();
  });

  // A list file of the list (kCreateFileList).
  AddCommand(cmd::kCreateFileList, [this] {
    bool temps = false, zips = false;
    {
      qx::MutexLock lock(core_.DocumentMutex());
      for (int32_t i = 0; i < core_.itemCount; ++i) {
        temps = temps || core_.items[i].temporary;
        zips = zips || core_.items[i].zipIndex >= 0;
      }
    }
    if ((temps || zips) && !AskYesNo(temps && zips ? kListSkipsBothText
                                     : temps       ? kListSkipsTempText
                                                   : kListSkipsZipText))
      return;
    const std::string path =
        qxui::ChooseSaveFile(std::string(), kListFilter, "新しいファイルリスト", "qxl", &listFilterIndex);
    if (path.empty()) return;
    const std::string text = core_.ListFiles().FormatItemList();
    if (!qx::ReplaceFile(path, text.data(), text.size())) ShowError(kSaveFailedText);
  });

  // A zip folder of the list (kCreateZipFolder).
  AddCommand(cmd::kCreateZipFolder, [this] {
    bool modified = false, same = false;
    int32_t count;
    {
      qx::MutexLock lock(core_.DocumentMutex());
      count = core_.itemCount;
      std::vector<std::string> names;
      for (int32_t i = 0; i < core_.itemCount; ++i) {
        modified = modified || core_.items[i].modified;
        names.push_back(GetFileNamePartStatic(core_.items[i].path));
      }
      const std::vector<std::string> unique = UniqueZipNames(names);
      same = unique != names;
    }
    if (count == 0) return;
    if (modified && !AskYesNo(kZipUnsavedText)) return;
    if (same && !AskYesNo(kZipSameNamesText)) return;
    const std::string path =
        qxui::ChooseSaveFile(std::string(), kZipFilter, "新しい圧縮フォルダ", "zip", &zipSaveFilterIndex);
    if (path.empty()) return;
    Batches().zipDestination = path;
    Batches().RunBatch(count < 50 ? "Zip形式フォルダの作成中" : "Zip形式フォルダの作成準備中",
                       [this](CDlgProgress1& p) { Batches().BuildZipFolderThread(p); });
  });

  // The program's end (kExit) runs directly: the frame's close asks.
  OnCommand(cmd::kExit, [] {
    if (qxui::Application* app = qxui::Application::Instance())
      if (qxui::FrameWindow* frame = app->MainFrame()) frame->PostMessage(qxui::kWmClose);
  });
  OnUpdate(cmd::kExit,
           [this](qxui::CmdUI& ui) { ui.Enable(CommandStateOf(ui.id, core_.Navigation().Facts()).enabled); });
}

}  // namespace qx::picture
