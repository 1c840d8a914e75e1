// The picture program's dialogs of the batch saves: a folder name (221), a
// number of duplicates (218), the saving of the temporary files under
// numbered names (187) and the saving of the selected files elsewhere (202).
#pragma once

#include <cstdint>
#include <string>

#include "ui/dialog.h"

namespace qx::picture {

class PictureDocument;

inline constexpr int kIdcBaseName = 1234;  // also the folder name of 221
inline constexpr int kIdcDigits = 1005;
inline constexpr int kIdcDigitsSpin = 1135;
inline constexpr int kIdcFolder = 1235;
inline constexpr int kIdcBrowse = 1236;
inline constexpr int kIdcStart = 1237;
inline constexpr int kIdcNewFolder = 1238;
inline constexpr int kIdcStartSpin = 1239;
inline constexpr int kIdcNoOverwriteCheck = 1240;
inline constexpr int kIdcCount = 1417;
inline constexpr int kIdcCountSpin = 1336;
inline constexpr int kIdcFormat = 1076;
inline constexpr int kIdcNumbered = 1325;
inline constexpr int kIdcAddList = 1326;

inline constexpr const char* kEnterFolderNameText = "フォルダ名を入力して下さい";
inline constexpr const char* kFolderCreateFailedText = "フォルダーの作成に失敗しました";
inline constexpr const char* kBrowseSaveFolderTitle = "保存ファイルを格納したいフォルダを指定して下さい";
inline constexpr const char* kBrowseParentFolderTitle = "新規フォルダを格納したいフォルダを指定して下さい";
inline constexpr const char* kFileExistsText = "%sが存在しています。\nファイル名かフォルダを変更して下さい。";
inline constexpr const char* kCannotWriteText = "%sへ書き込めません。\nファイル名とフォルダを確認して下さい。";
inline constexpr const char* kReadOnlySelectedText =
    "選択には読み込み専用のファイルが含まれています。\n読み込み専用のファイルは保存されません。";

// "新規フォルダの作成": a folder name, not empty, at most 256 characters.
class CDlgFolderName : public qxui::Dialog {
 public:
  explicit CDlgFolderName(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
  std::string name;

 protected:
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

// "一時ファイルに複製を作成": how many copies (1 .. 1000).
class CDlgNumInput : public qxui::Dialog {
 public:
  explicit CDlgNumInput(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
  int32_t count = 1;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

// The fields both batch-save dialogs share: where, the numbered names and
// whether existing files are looked for; the browse and new-folder buttons.
class SaveNamesDialog : public qxui::Dialog {
 public:
  std::string folder;
  std::string baseName;
  int32_t digits = 5;  // 1 .. 10
  int32_t start = 0;   // 0 .. 999,999
  int32_t noOverwriteCheck = 0;

 protected:
  SaveNamesDialog(const qxui::DialogTemplate& resource, qxui::Window* parent);
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  // Reports the first name that exists ("…が存在しています"); true when none.
  bool NoneExists(const std::string& name) const;

 private:
  void Browse();
  void NewFolder();
};

// "一時ファイルの一括保存": every temporary item moves to a numbered name in
// the folder and stops being temporary.
class CDlgTempToNormal : public SaveNamesDialog {
 public:
  CDlgTempToNormal(PictureDocument* doc, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

 protected:
  void OnOK() override;

 private:
  PictureDocument* doc_;
};

// "別ファイルに保存": the selected files saved into a folder, in their own
// format or one chosen, under their own names or numbered ones. OK checks
// the names and the read-only files; the save itself is the caller's.
class CDlgMultiSave : public SaveNamesDialog {
 public:
  CDlgMultiSave(PictureDocument* doc, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
  // The extension of a format index: 0 keeps each file's own (empty here),
  // 1 .. 5 "bmp", "jpg", "gif", "tif", "png".
  static std::string FormatExtension(int32_t formatIndex);
  // The name the file of item index gets as the k-th saved file.
  std::string TargetName(int32_t index, int32_t k) const;

  int32_t formatIndex = 0;  // given by the caller, 0 .. 5
  int32_t addFileList = 0;
  int32_t numbered = 0;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void EnableNumbering();
  PictureDocument* doc_;
};

}  // namespace qx::picture
