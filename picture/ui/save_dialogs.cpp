/*
 * Runs the batch-save dialogs, which collect a folder, name parts and options and test the
 * resulting names against the disk before closing. The OK handlers first pull the controls into
 * the members with UpdateData(true) and leave the dialog open when that fails or a check objects.
 * The two save dialogs share a base class for the common fields and the folder buttons.
 * CDlgTempToNormal moves the files and updates the document's items itself, while CDlgMultiSave
 * works out names for its caller. Document items are touched under the document mutex, which is
 * let go before a message box or a file move.
 */
#include "picture/ui/save_dialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "picture/core/document.h"
#include "picture/core/util/save_names.h"
#include "picture/core/util/utility.h"
#include "platform/file.h"
#include "ui/prompt.h"

namespace qx::picture {

using qxui::Ctl;

namespace {

// Puts the name in place of the first "%s" by plain text replacement. A percent sign inside a file
// name is therefore never taken as a format, and a text without "%s" comes back unchanged.
std::string Formatted(const char* format, const std::string& name) {
  std::string text = format;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

// Asks the system about read access without opening the file. A readable directory of that name
// also gives true.
bool Readable(const std::string& path) {
  return ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

// ---------------------------------------------------------------- 221

const qxui::DialogTemplate& CDlgFolderName::Template() {
  // Built on the first call and kept until the program ends, so references to it stay valid. The
  // same holds for the other templates here.
  static const qxui::DialogTemplate t{221,
                                      "新規フォルダの作成",
                                      "MS UI Gothic",
                                      9,
                                      200,
                                      58,
                                      0,
                                      {
                                          {Ctl::Static, -1, "フォルダ名(&N):", 10, 12, 56, 10},
                                          {Ctl::Edit, kIdcBaseName, "", 68, 10, 122, 13, qxui::kCsBorder},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 84, 36, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 140, 36, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgFolderName::Template);

CDlgFolderName::CDlgFolderName(qxui::Window* parent) : Dialog(Template(), parent) {}

void CDlgFolderName::DoDataExchange(qxui::DataExchange& dx) {
  // The exchange works on a copy, so showing the dialog never changes the member; on saving, the
  // text is cut to 256 before it is stored. An empty name passes here and is turned away in OnOK.
  std::string v = name;
  dx.Text(kIdcBaseName, v);
  if (dx.saving) name = v.substr(0, 256);
}

void CDlgFolderName::OnOK() {
  // The exchange must come first: until then the member holds the earlier name, and the test for
  // empty would look at that.
  if (!UpdateData(true)) return;
  if (name.empty()) {
    qxui::MessageBox(kEnterFolderNameText, qxui::kMbOk | qxui::kMbIconWarning);
    return;
  }
  EndDialog(qxui::kIdOk);
}

// ---------------------------------------------------------------- 218

const qxui::DialogTemplate& CDlgNumInput::Template() {
  static const qxui::DialogTemplate t{218,
                                      "一時ファイルに複製を作成",
                                      "MS UI Gothic",
                                      9,
                                      180,
                                      58,
                                      0,
                                      {
                                          {Ctl::Static, -1, "複製の数(&N):", 10, 12, 50, 10},
                                          {Ctl::Edit, kIdcCount, "", 62, 10, 50, 13, qxui::kCsBorder},
                                          {Ctl::Spin, kIdcCountSpin, "", 112, 10, 10, 13, qxui::kCsBuddySpin},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 66, 36, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 122, 36, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgNumInput::Template);

CDlgNumInput::CDlgNumInput(qxui::Window* parent) : Dialog(Template(), parent) {}

bool CDlgNumInput::OnInitDialog() {
  // The arrows get the same limits, 1 to 1000, that the exchange applies to a typed number.
  Item(kIdcCountSpin).SetRange(1, 1000);
  return Dialog::OnInitDialog();
}

void CDlgNumInput::DoDataExchange(qxui::DataExchange& dx) {
  int v = count;
  dx.Int(kIdcCount, v, 1, 1000);
  // A number that fails the check leaves the previous count in place.
  if (dx.saving && !dx.failed) count = v;
}

// ---------------------------------------------------------------- shared fields

SaveNamesDialog::SaveNamesDialog(const qxui::DialogTemplate& resource, qxui::Window* parent)
    : Dialog(resource, parent) {
  // The buttons are wired in the base class, so both save dialogs get them as long as their
  // templates use these two ids.
  OnCommand(kIdcBrowse, [this] { Browse(); });
  OnCommand(kIdcNewFolder, [this] { NewFolder(); });
}

bool SaveNamesDialog::OnInitDialog() {
  // These limits match those in DoDataExchange; change them together, or the arrows could reach a
  // number that the exchange refuses.
  Item(kIdcDigitsSpin).SetRange(1, 10);
  Item(kIdcStartSpin).SetRange(0, 999999);
  return Dialog::OnInitDialog();
}

void SaveNamesDialog::DoDataExchange(qxui::DataExchange& dx) {
  // Fields are exchanged through copies and stored together, so a refused digit count or start
  // number does not leave a half-updated set of members. CDlgMultiSave calls this first and adds
  // its own fields after it.
  std::string f = folder, b = baseName;
  int d = digits, s = start, n = noOverwriteCheck;
  dx.Text(kIdcFolder, f);
  dx.Text(kIdcBaseName, b);
  dx.Int(kIdcDigits, d, 1, 10);
  dx.Int(kIdcStart, s, 0, 999999);
  dx.Check(kIdcNoOverwriteCheck, n);
  if (dx.saving && !dx.failed) {
    folder = f;
    baseName = b;
    digits = d;
    start = s;
    noOverwriteCheck = n;
  }
}

void SaveNamesDialog::Browse() {
  // Typed but unsaved text is taken into the members first, because the UpdateData(false) at the
  // end rewrites the controls from them. An invalid number therefore stops the browsing before the
  // folder chooser opens.
  if (!UpdateData(true)) return;
  const std::string chosen = qxui::ChooseFolder(kBrowseSaveFolderTitle, folder);
  // An empty result means no folder was chosen, and the field keeps its text.
  if (chosen.empty()) return;
  folder = chosen;
  UpdateData(false);
}

void SaveNamesDialog::NewFolder() {
  // As in Browse, the other fields are saved before the controls are rewritten. Two questions
  // follow, the parent folder and then the new name, and leaving either one ends the method with
  // nothing created.
  if (!UpdateData(true)) return;
  const std::string parent = qxui::ChooseFolder(kBrowseParentFolderTitle, folder);
  if (parent.empty()) return;
  CDlgFolderName ask(this);
  if (ask.DoModal() != qxui::kIdOk) return;
  const std::string path = JoinFolder(parent, ask.name);
  // mkdir makes a single level, so the parent must exist already; the mode 0777 is narrowed by the
  // process's umask.
  if (::mkdir(path.c_str(), 0777) != 0) qxui::MessageBox(kFolderCreateFailedText, qxui::kMbOk | qxui::kMbIconWarning);
  folder = path;
  UpdateData(false);
}

// Shows its message itself, so a caller just stops when it gets false. An empty name counts as not
// existing, because access fails on an empty path.
bool SaveNamesDialog::NoneExists(const std::string& name) const {
  if (!Readable(name)) return true;
  qxui::MessageBox(Formatted(kFileExistsText, name), qxui::kMbOk | qxui::kMbIconWarning);
  return false;
}

// ---------------------------------------------------------------- 187

const qxui::DialogTemplate& CDlgTempToNormal::Template() {
  static const qxui::DialogTemplate t{
      187,
      "一時ファイルの一括保存",
      "MS UI Gothic",
      9,
      250,
      134,
      0,
      {
          {Ctl::Static, -1, "ファイル名(&N):", 10, 12, 60, 10},
          {Ctl::Edit, kIdcBaseName, "", 74, 10, 100, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "最小桁数(&D):", 10, 30, 60, 10},
          {Ctl::Edit, kIdcDigits, "", 74, 28, 40, 13, qxui::kCsBorder},
          {Ctl::Spin, kIdcDigitsSpin, "", 114, 28, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "開始番号(&S):", 10, 48, 60, 10},
          {Ctl::Edit, kIdcStart, "", 74, 46, 60, 13, qxui::kCsBorder},
          {Ctl::Spin, kIdcStartSpin, "", 134, 46, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "保存先(&F):", 10, 66, 60, 10},
          {Ctl::Edit, kIdcFolder, "", 74, 64, 166, 13, qxui::kCsBorder},
          {Ctl::PushButton, kIdcBrowse, "参照(&F)", 130, 82, 52, 14},
          {Ctl::PushButton, kIdcNewFolder, "新規(&C)", 188, 82, 52, 14},
          {Ctl::CheckBox, kIdcNoOverwriteCheck, "上書きを確認しない(&O)", 10, 98, 150, 10},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 134, 114, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 190, 114, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgTempToNormal::Template);

CDlgTempToNormal::CDlgTempToNormal(PictureDocument* doc, qxui::Window* parent)
    : SaveNamesDialog(Template(), parent), doc_(doc) {}

void CDlgTempToNormal::OnOK() {
  // Without a document OK does nothing and the dialog stays open.
  if (!UpdateData(true) || !doc_) return;
  // Indices of the temporary items in list order. The position k in this vector, not the item
  // index, decides the number: with start 10 and temporary items 2, 5 and 9, the files get 10, 11
  // and 12.
  std::vector<int32_t> temporary;
  {
    qx::MutexLock lock(doc_->DocumentMutex());
    for (int32_t i = 0; i < doc_->itemCount; ++i)
      if (doc_->items[i].temporary) temporary.push_back(i);
  }
  // Shared by the check and the move, so both passes arrive at the same name for the same k. The
  // file keeps its own extension, in lower case.
  auto target = [this](int32_t k, const std::string& path) {
    return NumberedFileName(folder, baseName, start + k, digits, GetExtensionLower(path));
  };
  // All names are tested before the first move, so a name already taken stops the batch while no
  // file has been touched.
  if (!noOverwriteCheck) {
    for (size_t k = 0; k < temporary.size(); ++k) {
      std::string path;
      {
        // The path is copied out under the lock, because NoneExists may open a message box, and
        // the mutex must not be held while the user reads it.
        qx::MutexLock lock(doc_->DocumentMutex());
        path = doc_->items[temporary[k]].path;
      }
      if (!NoneExists(target(static_cast<int32_t>(k), path))) return;
    }
  }
  SetCursor(qxui::CursorShape::Wait);
  for (size_t k = 0; k < temporary.size(); ++k) {
    std::string from, name;
    {
      // The lock covers the copy alone; moving a file can take long and would hold up other users
      // of the document.
      qx::MutexLock lock(doc_->DocumentMutex());
      from = doc_->items[temporary[k]].path;
    }
    name = target(static_cast<int32_t>(k), from);
    // Moved with replace: a move that fails leaves a file of that name as
    // it was.
    if (!qx::MoveFile(from, name, true)) {
      // The cursor is put back on this way out too, before the message. Items moved earlier in the
      // loop keep their new names, and the dialog stays open.
      SetCursor(qxui::CursorShape::Arrow);
      qxui::MessageBox(Formatted(kCannotWriteText, name), qxui::kMbOk | qxui::kMbIconWarning);
      return;
    }
    // The item is updated right after its own move, so the list matches the disk even when a later
    // move fails. Path and flag change under one lock, and no other holder of the mutex sees the
    // new path still marked temporary.
    qx::MutexLock lock(doc_->DocumentMutex());
    FileListItem& item = doc_->items[temporary[k]];
    item.path = name;
    item.temporary = 0;
  }
  SetCursor(qxui::CursorShape::Arrow);
  EndDialog(qxui::kIdOk);
}

// ---------------------------------------------------------------- 202

const qxui::DialogTemplate& CDlgMultiSave::Template() {
  static const qxui::DialogTemplate t{
      202,
      "別ファイルに保存",
      "MS UI Gothic",
      9,
      250,
      176,
      0,
      {
          {Ctl::Static, -1, "保存先(&F):", 10, 12, 60, 10},
          {Ctl::Edit, kIdcFolder, "", 74, 10, 166, 13, qxui::kCsBorder},
          {Ctl::PushButton, kIdcBrowse, "参照(&F)", 130, 28, 52, 14},
          {Ctl::PushButton, kIdcNewFolder, "新規(&C)", 188, 28, 52, 14},
          {Ctl::Static, -1, "形式(&T):", 10, 50, 60, 10},
          {Ctl::ComboBox, kIdcFormat, "", 74, 48, 80, 100},
          {Ctl::CheckBox, kIdcAddList, "ファイルリストに追加する(&L)", 10, 66, 200, 10},
          {Ctl::CheckBox, kIdcNumbered, "連番のファイル名にする(&R)", 10, 80, 200, 10},
          {Ctl::Static, -1, "ファイル名(&N):", 20, 96, 56, 10},
          {Ctl::Edit, kIdcBaseName, "", 80, 94, 100, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "最小桁数(&D):", 20, 112, 56, 10},
          {Ctl::Edit, kIdcDigits, "", 80, 110, 40, 13, qxui::kCsBorder},
          {Ctl::Spin, kIdcDigitsSpin, "", 120, 110, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "開始番号(&S):", 20, 128, 56, 10},
          {Ctl::Edit, kIdcStart, "", 80, 126, 60, 13, qxui::kCsBorder},
          {Ctl::Spin, kIdcStartSpin, "", 140, 126, 10, 13, qxui::kCsBuddySpin},
          {Ctl::CheckBox, kIdcNoOverwriteCheck, "上書きを確認しない(&O)", 10, 144, 130, 10},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 134, 156, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 190, 156, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgMultiSave::Template);

CDlgMultiSave::CDlgMultiSave(PictureDocument* doc, qxui::Window* parent)
    : SaveNamesDialog(Template(), parent), doc_(doc) {
  // A click on the check box switches the numbering fields at once, without waiting for OK.
  OnCommand(kIdcNumbered, [this] { EnableNumbering(); });
}

std::string CDlgMultiSave::FormatExtension(int32_t formatIndex) {
  static const char* const kExtensions[] = {"", "bmp", "jpg", "gif", "tif", "png"};
  // An index outside 0 to 5 gives the same empty string as 0.
  return formatIndex >= 0 && formatIndex <= 5 ? kExtensions[formatIndex] : "";
}

bool CDlgMultiSave::OnInitDialog() {
  qxui::Control combo = Item(kIdcFormat);
  // The order must match kExtensions in FormatExtension, since the list index is stored as
  // formatIndex: entry 2, JPG, becomes "jpg".
  for (const char* text : {"無変更", "BMP形式", "JPG形式", "GIF形式", "TIF形式", "PNG形式"}) combo.AddString(text);
  const bool ok = SaveNamesDialog::OnInitDialog();
  // Called after the base has set up the controls, because it reads the check box.
  EnableNumbering();
  return ok;
}

void CDlgMultiSave::EnableNumbering() {
  // Reads the box itself rather than the member numbered, which is brought up to date only by an
  // exchange.
  const bool on = Item(kIdcNumbered).Check() != 0;
  for (const int id : {kIdcBaseName, kIdcDigits, kIdcDigitsSpin, kIdcStart, kIdcStartSpin}) Item(id).Enable(on);
}

void CDlgMultiSave::DoDataExchange(qxui::DataExchange& dx) {
  SaveNamesDialog::DoDataExchange(dx);
  // When a base field was refused, the fields of this dialog are not read, and their members keep
  // the old values.
  if (dx.failed) return;
  int f = formatIndex, a = addFileList, n = numbered;
  dx.ComboIndex(kIdcFormat, f);
  dx.Check(kIdcAddList, a);
  dx.Check(kIdcNumbered, n);
  if (dx.saving) {
    // A negative index, as with nothing selected, is stored as 0, the unchanged format.
    formatIndex = std::clamp(f, 0, 5);
    addFileList = a;
    numbered = n;
  }
}

std::string CDlgMultiSave::TargetName(int32_t index, int32_t k) const {
  std::string path;
  {
    // Takes the document mutex itself, so OnOK calls it without holding the lock. An index no
    // longer in the list gives an empty name, which NoneExists lets pass.
    qx::MutexLock lock(doc_->DocumentMutex());
    if (index < 0 || index >= doc_->itemCount) return {};
    path = doc_->items[index].path;
  }
  // Format 0 takes the extension of the file's current path in lower case; another format replaces
  // it.
  const std::string extension = formatIndex == 0 ? GetExtensionLower(path) : FormatExtension(formatIndex);
  return numbered ? NumberedFileName(folder, baseName, start + k, digits, extension)
                  : UnnumberedFileName(folder, path, extension);
}

void CDlgMultiSave::OnOK() {
  if (!UpdateData(true) || !doc_) return;
  std::vector<int32_t> selected = doc_->ViewFrame().View().Selection();
  // Sorted so that numbers follow the list order and not the order of selecting: items 7, 3 and 5
  // get k = 1 for item 5. A caller that passes k to TargetName must walk the selection in the same
  // order to get the names tested here.
  std::sort(selected.begin(), selected.end());
  if (!noOverwriteCheck) {
    for (size_t k = 0; k < selected.size(); ++k)
      if (!NoneExists(TargetName(selected[k], static_cast<int32_t>(k)))) return;
  }
  bool readOnly = false;
  {
    qx::MutexLock lock(doc_->DocumentMutex());
    for (const int32_t i : selected) {
      if (i < 0 || i >= doc_->itemCount) continue;
      const FileListItem& item = doc_->items[i];
      // Two kinds count as read-only: a file that failed to load and a GIF of more than one page.
      // One such file is enough for the warning, which is shown after the lock is released.
      readOnly = readOnly || item.loadError != 0 || (item.formatGuid == kImageFormatGIF && item.pageCount > 1);
    }
  }
  // OK in the warning goes on with the whole selection; another answer returns to the dialog.
  if (readOnly && qxui::MessageBox(kReadOnlySelectedText, qxui::kMbOkCancel | qxui::kMbIconWarning) != qxui::kIdOk)
    return;
  EndDialog(qxui::kIdOk);
}

}  // namespace qx::picture
