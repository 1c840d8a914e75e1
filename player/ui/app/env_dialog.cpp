/*
 * Builds the environment dialog from a table of combo rows and carries values between its controls
 * and the PlayerSettings record. Opening reads the record through EnvValuesOf into the combo boxes
 * and the exchange members; OK checks the input, gathers it into a fresh EnvDialogValues and hands
 * that to StoreEnvValues. Between the two, edits live in the controls, except that a browsed
 * library folder goes to the record at once. The row table, the selections on opening and the
 * fields gathered by OK must be kept in step.
 */
#include "player/ui/app/env_dialog.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "player/core/rules/file_ops.h"
#include "player/core/rules/settings_dialogs.h"
#include "player/sources/library/lib_item.h"
#include "ui/prompt.h"

namespace qx::player {

using qxui::Ctl;

namespace {

struct ListRow {
  // Labels and items are bare pointers, so they must be string literals or otherwise outlive the
  // static table.
  int id;
  const char* label;
  std::vector<const char*> items;
};

// Row order sets the place on screen and the pairing with selections in OnInitDialog, which is
// indexed without a bounds check. A new row needs an entry there at the same position, and one in
// both arrays of OnOK or its choice is not stored.
const std::vector<ListRow>& ListRows() {
  static const std::vector<ListRow> rows = {
      {kIdcEnvStartView, "起動直後のビュー", {"プレイビュー", "ライブラリビュー"}},
      {kIdcEnvResume, "レジューム再生", {"終了時に確認", "有効にする", "無効にする"}},
      {kIdcEnvDrawing, "描画方式", {"Direct2D描画", "ソフト描画"}},
      {kIdcEnvDecoder, "優先デコーダ環境", {"Media Foundation", "DirectShow"}},
      {kIdcEnvSeekLocal, "シークプレビュー(Local)", {"なし", "時間のみ", "画像のみ", "時間と画像"}},
      {kIdcEnvSeekNet, "シークプレビュー(Net)", {"なし", "時間のみ", "画像のみ", "時間と画像"}},
      {kIdcEnvOverlay, "オーバーレイボタン", {"右上表示", "中央表示", "なし"}},
  };
  return rows;
}

constexpr int kRowTop = 45, kRowStep = 18;

std::vector<qxui::ControlTemplate> EnvControls() {
  std::vector<qxui::ControlTemplate> c = {
      {Ctl::Static, -1, "ライブラリパス", 7, 9, 56, 8},
      {Ctl::Edit, kIdcEnvLibraryPath, "", 66, 7, 180, 14},
      {Ctl::PushButton, kIdcEnvBrowse, "参照", 250, 7, 43, 14},
      {Ctl::PushButton, kIdcEnvDeleteInfo, "情報ファイルの削除", 193, 25, 100, 14},
  };
  // The seven rows run from y = 45 to 153, so the thread limit lands at 45 + 7 * 18 = 171, the
  // check boxes at 191, 205 and 219, and the buttons at 238. They end at 252 of the template's 269
  // units; another row moves all of these down by 18.
  int y = kRowTop;
  for (const ListRow& row : ListRows()) {
    c.push_back({Ctl::Static, -1, row.label, 7, y + 2, 108, 8});
    c.push_back({Ctl::ComboBox, row.id, "", 120, y, 173, 80});
    y += kRowStep;
  }
  c.push_back({Ctl::Static, -1, "スレッド数制限", 7, y + 3, 108, 8});
  c.push_back({Ctl::Edit, kIdcEnvThreads, "", 120, y, 40, 14, qxui::kCsNumber});
  y += 20;
  c.push_back(
      {Ctl::CheckBox, kIdcEnvGpu, "一般動画のGPU再生支援 (映像設定等の一部機能の適用対象外になります)", 7, y, 286, 10});
  c.push_back({Ctl::CheckBox, kIdcEnvPerFile, "映像・音声設定の個別化", 7, y + 14, 160, 10});
  c.push_back({Ctl::CheckBox, kIdcEnvContinuous, "ライブラリ連続再生", 7, y + 28, 160, 10});
  y += 47;
  c.push_back({Ctl::DefPushButton, qxui::kIdOk, "OK", 189, y, 50, 14});
  c.push_back({Ctl::PushButton, qxui::kIdCancel, "キャンセル", 243, y, 50, 14});
  return c;
}

}  // namespace

const qxui::DialogTemplate& CDlgEnv::Template() {
  static const qxui::DialogTemplate t{kIddEnv, "環境設定", "MS UI Gothic", 9, 300, 269, 0, EnvControls()};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgEnv::Template);

// The record is held by pointer, so it must not be null and must outlive the dialog.
CDlgEnv::CDlgEnv(PlayerSettings* settings, qxui::Window* parent) : Dialog(Template(), parent), settings_(settings) {
  OnCommand(kIdcEnvBrowse, [this] { Browse(); });
  OnCommand(kIdcEnvDeleteInfo, [this] { DeleteInfo(); });
}

bool CDlgEnv::OnInitDialog() {
  const EnvDialogValues v = EnvValuesOf(*settings_);
  const int selections[] = {v.startView,        v.resumeMode,     v.softwareDrawing, v.preferredDecoder,
                            v.seekPreviewLocal, v.seekPreviewNet, v.overlayButtons};
  size_t k = 0;
  for (const ListRow& row : ListRows()) {
    qxui::Control list = Item(row.id);
    // The items go in before SetCurSel, since the selection is an index into them.
    for (const char* text : row.items) list.AddString(text);
    list.SetCurSel(selections[k++]);
  }
  path_ = v.libraryPath;
  threadLimit_ = v.threadLimit;
  gpu_ = v.gpuPlayback;
  perFile_ = v.perFileSettings;
  continuous_ = v.libraryContinuousPlay;
  // Pushes the members set above into the controls, so they must be filled first.
  UpdateData(false);
  // No GPU playback path here: the switch is shown and kept as it is.
  Item(kIdcEnvGpu).Enable(false);
  return true;
}

// Serves both directions: UpdateData(false) fills the controls, UpdateData(true) reads them back.
// The combo boxes are not part of it; OnInitDialog and OnOK handle them.
void CDlgEnv::DoDataExchange(qxui::DataExchange& dx) {
  dx.Text(kIdcEnvLibraryPath, path_);
  dx.Int(kIdcEnvThreads, threadLimit_, kMinThreadLimit, kMaxThreadLimit);
  dx.Check(kIdcEnvGpu, gpu_);
  dx.Check(kIdcEnvPerFile, perFile_);
  dx.Check(kIdcEnvContinuous, continuous_);
}

void CDlgEnv::Browse() {
  const std::string folder = qxui::ChooseFolder(kBrowseLibraryTitle, Item(kIdcEnvLibraryPath).Text());
  if (folder.empty()) return;
  // Taken at once: a Cancel of the dialog afterwards keeps it.
  settings_->LibraryPath = WithTrailingSlash(folder);
  Item(kIdcEnvLibraryPath).SetText(folder);
}

void CDlgEnv::DeleteInfo() {
  if (qxui::MessageBox(FormatText(kDeleteInfoQuestion, infoFileName), qxui::kMbYesNo | qxui::kMbIconQuestion) !=
      qxui::kIdYes)
    return;
  // Works on the folder now in the edit field, which may differ from the stored library path until
  // OK is pressed.
  const std::string path = Item(kIdcEnvLibraryPath).Text();
  if (path.empty()) return;
  CLibItem root;
  root.SetPath(path);
  DeleteInfoFiles(root, infoFileName);
}

void CDlgEnv::OnOK() {
  if (!UpdateData(true)) return;
  CLibItem item;
  item.SetPath(path_);
  // A folder that exists (a file named as the library would be no library).
  const bool folder = item.IsLocal() ? item.localPath->IsFolder() : item.isFolder != 0 || item.Exists();
  // A refused path leaves the dialog open, with none of the other choices stored.
  if (path_.empty() || !item.Exists() || !folder) {
    qxui::MessageBox(kLibraryMustExistMessage, qxui::kMbOk | qxui::kMbIconWarning);
    return;
  }
  EnvDialogValues v;
  v.libraryPath = item.IsLocal() ? item.GetPath() : path_;
  const int ids[] = {kIdcEnvStartView, kIdcEnvResume,  kIdcEnvDrawing, kIdcEnvDecoder,
                     kIdcEnvSeekLocal, kIdcEnvSeekNet, kIdcEnvOverlay};
  int32_t* fields[] = {&v.startView,        &v.resumeMode,     &v.softwareDrawing, &v.preferredDecoder,
                       &v.seekPreviewLocal, &v.seekPreviewNet, &v.overlayButtons};
  // The two arrays pair by position. A list without a selection counts as its first item, so a
  // negative index never reaches the record.
  for (size_t i = 0; i < std::size(ids); ++i) *fields[i] = std::max(0, Item(ids[i]).CurSel());
  v.threadLimit = threadLimit_;
  v.gpuPlayback = gpu_;
  v.perFileSettings = perFile_;
  v.libraryContinuousPlay = continuous_;
  // Stored before the dialog ends, so the opener finds the new values in the record once it sees
  // kIdOk.
  StoreEnvValues(v, settings_);
  EndDialog(qxui::kIdOk);
}

}  // namespace qx::player
