// The general pages of the settings sheet "環境設定": the extended tool bar
// and its keys (193), thumbnails (194), spreads (107) and the system options
// (195). Each edits named settings of the settings block it is given: it
// loads them when its dialog is made and stores them when the sheet's OK is
// pressed, except where a control takes effect at once (the extended tool
// bar page, the colours), which the sheet's Cancel undoes by restoring the
// block it copied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/core/settings.h"
#include "picture/core/view/settings_rules.h"
#include "ui/dialog.h"

namespace qx::picture {

// Control ids of the four pages.
enum EnvPageIds : int {
  // 193 拡張ツールバー
  kIdcExtCount = 1417,
  kIdcExtCountSpin = 1356,
  kIdcExtAccelMode = 1277,
  kIdcExtAssignText = 2059,
  kIdcExtTarget = 1276,
  kIdcExtCommand = 1354,
  kIdcExtSeparator = 1587,
  kIdcExtHint = 2054,
  kIdcExtDescription = 2055,
  // 194 サムネイル
  kIdcThumbPerPage = 1243,
  kIdcThumbPerPageSpin = 1244,
  kIdcThumbSpaceX = 1245,
  kIdcThumbSpaceXSpin = 1246,
  kIdcThumbSpaceY = 1247,
  kIdcThumbSpaceYSpin = 1248,
  kIdcThumbCache = 1249,
  kIdcThumbCacheSpin = 1250,
  kIdcThumbEnlarge = 1257,
  kIdcThumbNoSmoothing = 1258,
  kIdcThumbNoBackground = 1259,
  // 107 見開き表示
  kIdcSpreadGap = 1299,
  kIdcSpreadGapSpin = 1300,
  kIdcSpreadMarginX = 1301,
  kIdcSpreadMarginXSpin = 1302,
  kIdcSpreadMarginY = 1303,
  kIdcSpreadMarginYSpin = 1304,
  kIdcSpreadLeftColor = 1308,
  kIdcSpreadLeftSwatch = 1307,
  kIdcSpreadRightColor = 1186,
  kIdcSpreadRightSwatch = 1253,
  kIdcSpreadEqual = 1298,
  kIdcSpreadCenterX = 1296,
  kIdcSpreadCenterY = 1297,
  kIdcSpreadCompare = 1306,
  kIdcSpreadRightFirst = 1305,
  // 195 システム
  kIdcSysTypes = 1311,
  kIdcSysCheckOther = 1312,
  kIdcSysDepth = 1310,
  kIdcSysDepthSpin = 1245,
  kIdcSysSort = 1313,
  kIdcSysDescending = 1323,
  kIdcSysAnimMs = 1315,
  kIdcSysAnimMsSpin = 1246,
  kIdcSysJpeg = 1316,
  kIdcSysJpegSpin = 1247,
  kIdcSysBackColor = 1319,
  kIdcSysBackSwatch = 1318,
  kIdcSysFullColor = 1321,
  kIdcSysFullSwatch = 1320,
  kIdcSysUndo = 1309,
  kIdcSysUndoSpin = 1322,
  kIdcSysThreads = 1325,
  kIdcSysThreadsSpin = 1326,
  kIdcSysLazy = 1314,
  kIdcSysNoUndoSave = 1324,
  kIdcSysWorkFolder = 1317,
  kIdcSysBrowse = 1236,
};

// The pages' layout pieces: a number row (its label, edit and spin) and a
// page template in the sheet's font.
void NumberRow(std::vector<qxui::ControlTemplate>* controls, const char* label, int edit, int spin, int x, int y,
               int labelWidth);
qxui::DialogTemplate PageTemplate(int id, const char* caption, int cx, int cy,
                                  std::vector<qxui::ControlTemplate> controls);

// A colour setting of a page: its button, its swatch, the setting and the
// colour dialog's caption.
struct EnvColorButton {
  int button;
  int swatch;
  uint32_t ConfigBlock::*setting;
  const char* caption;
};

// A number of a page: its edit and spin, the setting, the range the edit
// accepts and the spin's range.
struct EnvNumber {
  int edit, spin;
  int32_t ConfigBlock::*setting;
  int lo, hi;
  int spinLo, spinHi;
};
// A check box of a page and its setting.
struct EnvCheck {
  int id;
  int32_t ConfigBlock::*setting;
};

// What the general pages share: the settings block they edit, their numbers
// and check boxes (loaded when the dialog is made, exchanged, stored on OK),
// and the colour buttons, each storing its colour at once.
class CEnvPageBase : public qxui::PropertyPage {
 public:
  CEnvPageBase(const qxui::DialogTemplate& resource, ConfigBlock* config, std::vector<EnvColorButton> colours,
               std::vector<EnvNumber> numbers = {}, std::vector<EnvCheck> checks = {});

  // The page's value of a number's edit or a check box's id (as last
  // loaded or exchanged); 0 for another id.
  int32_t Value(int id) const;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnDrawItem(int id, qxui::Canvas& canvas) override;
  // After a colour was chosen and stored.
  virtual void OnColorChosen() {}
  void SetValue(int id, int32_t value);
  // Stores every number and check that differs from its setting; true when
  // one did.
  bool StoreValues();

  ConfigBlock* config_;

 private:
  int32_t* Slot(int id);

  std::vector<EnvColorButton> colours_;
  std::vector<EnvNumber> numbers_;
  std::vector<EnvCheck> checks_;
  std::vector<int32_t> values_;  // the numbers, then the checks
};

// 193 "拡張ツールバー": values take effect at once; no OK step.
class CEnvPage1 : public CEnvPageBase {
 public:
  explicit CEnvPage1(ConfigBlock* config);
  static const qxui::DialogTemplate& Template();

 protected:
  bool OnInitDialog() override;

 private:
  void FillTargets();
  void FillCommands();
  void ShowTarget();
  void ShowCommandTexts();
  int Target() const;
  void CountLeft();

  std::vector<MenuCommandEntry> commands_;
};

// 194 "サムネイル".
class CEnvPage2 : public CEnvPageBase {
 public:
  explicit CEnvPage2(ConfigBlock* config);
  static const qxui::DialogTemplate& Template();

  // Set when OK stored a value that differs from its setting, or a colour
  // was chosen; 0 when the dialog is made.
  int32_t changed = 0;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnColorChosen() override { changed = 1; }
};

// 107 "見開き表示".
class CEnvPage3 : public CEnvPageBase {
 public:
  explicit CEnvPage3(ConfigBlock* config);
  static const qxui::DialogTemplate& Template();

 protected:
  void OnOK() override { StoreValues(); }
};

// 195 "システム".
class CEnvPage4 : public CEnvPageBase {
 public:
  explicit CEnvPage4(ConfigBlock* config);
  static const qxui::DialogTemplate& Template();

  // Each of the two text settings holds this many bytes before its NUL.
  static constexpr size_t kTextLimit = 259;

  std::string openTypes, workFolder;
  int32_t sortOrder = 0;

 protected:
  bool OnInitDialog() override;
  bool OnKillActive() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnOK() override;

 private:
  void Browse();
};

}  // namespace qx::picture
