/*
 * Builds the dialog layouts of four settings pages and moves values between their controls and one
 * shared ConfigBlock. A page hands the base class tables that tie control ids to settings; the
 * base loads them into values_ when the dialog is made, DoDataExchange carries them to and from
 * the controls, and StoreValues writes back what differs. Colour buttons skip that path and write
 * the block as soon as their dialog is accepted. The extended tool bar page passes no tables and
 * writes the block from its own handlers, while the other three store in OnOK, after an exchange
 * has filled the values.
 */
#include "picture/ui/env_pages.h"

#include <algorithm>
#include <iterator>

#include "picture/ui/color_dialog.h"
#include "picture/ui/main_menu.h"
#include "ui/canvas.h"
#include "ui/prompt.h"

namespace qx::picture {

namespace {

using Ctl = qxui::Ctl;
constexpr uint32_t kEdit = qxui::kCsBorder;
constexpr uint32_t kNumber = qxui::kCsBorder | qxui::kCsNumber;

}  // namespace

// Places the controls side by side from x: with x = 8 and labelWidth = 60 the edit takes 70 to 106
// and the spin 106 to 116, touching it. A longer label needs a larger labelWidth, which moves edit
// and spin together.
void NumberRow(std::vector<qxui::ControlTemplate>* controls, const char* label, int edit, int spin, int x, int y,
               int labelWidth) {
  controls->push_back({Ctl::Static, -1, label, x, y + 2, labelWidth, 10});
  controls->push_back({Ctl::Edit, edit, "", x + labelWidth + 2, y, 36, 13, kNumber});
  controls->push_back({Ctl::Spin, spin, "", x + labelWidth + 38, y, 10, 13, qxui::kCsBuddySpin});
}

qxui::DialogTemplate PageTemplate(int id, const char* caption, int cx, int cy,
                                  std::vector<qxui::ControlTemplate> controls) {
  return qxui::DialogTemplate{id, caption, "MS UI Gothic", 9, cx, cy, 0, std::move(controls)};
}

// ---- shared ------------------------------------------------------------------------

CEnvPageBase::CEnvPageBase(const qxui::DialogTemplate& resource, ConfigBlock* config,
                           std::vector<EnvColorButton> colours, std::vector<EnvNumber> numbers,
                           std::vector<EnvCheck> checks)
    : PropertyPage(resource),
      config_(config),
      colours_(std::move(colours)),
      numbers_(std::move(numbers)),
      checks_(std::move(checks)),
      values_(numbers_.size() + checks_.size(), 0) {
  // Each row is captured by copy, its pointer to member included, so the handler does not depend
  // on the loop variable once the constructor has returned.
  for (const EnvColorButton& b : colours_) {
    OnCommand(b.button, [this, b] {
      CMyColorDialog dialog(config_->*b.setting);
      dialog.caption = b.caption;
      // Leaving the dialog any other way than OK keeps the setting, the swatch and the thumbnail
      // page's changed flag as they were.
      if (dialog.DoModal() != qxui::kIdOk) return;
      config_->*b.setting = dialog.GetColor();
      OnColorChosen();
      Item(b.swatch).Invalidate();
    });
  }
}

// Maps a control id to its place in values_, which holds the numbers first and the checks after
// them. On the thumbnail page, with four numbers, the second check box is values_[4 + 1]. An id in
// neither table, such as a spin's, gives null. The pointer stays good because values_ gets its
// size in the constructor and keeps it.
int32_t* CEnvPageBase::Slot(int id) {
  for (size_t i = 0; i < numbers_.size(); ++i)
    if (numbers_[i].edit == id) return &values_[i];
  for (size_t i = 0; i < checks_.size(); ++i)
    if (checks_[i].id == id) return &values_[numbers_.size() + i];
  return nullptr;
}

int32_t CEnvPageBase::Value(int id) const {
  const int32_t* v = const_cast<CEnvPageBase*>(this)->Slot(id);
  return v ? *v : 0;
}

// Changes the page's copy alone; the setting follows at StoreValues. An unknown id is ignored.
void CEnvPageBase::SetValue(int id, int32_t value) {
  if (int32_t* v = Slot(id)) *v = value;
}

// Loads the settings without clamping them, then pushes them to the controls through
// DoDataExchange. That method is virtual, so a derived page must have its own members and list
// entries ready before it calls this.
bool CEnvPageBase::OnInitDialog() {
  for (size_t i = 0; i < numbers_.size(); ++i) {
    values_[i] = config_->*numbers_[i].setting;
    Item(numbers_[i].spin).SetRange(numbers_[i].spinLo, numbers_[i].spinHi);
  }
  for (size_t i = 0; i < checks_.size(); ++i) values_[numbers_.size() + i] = config_->*checks_[i].setting;
  UpdateData(false);
  return true;
}

void CEnvPageBase::DoDataExchange(qxui::DataExchange& dx) {
  for (size_t i = 0; i < numbers_.size(); ++i) dx.Int(numbers_[i].edit, values_[i], numbers_[i].lo, numbers_[i].hi);
  for (size_t i = 0; i < checks_.size(); ++i) dx.Check(checks_[i].id, values_[numbers_.size() + i]);
}

// Comparing before writing makes the result mean a real change: OK on an untouched page returns
// false, and CEnvPage2 then leaves its changed flag alone.
bool CEnvPageBase::StoreValues() {
  bool changed = false;
  auto store = [&](int32_t ConfigBlock::*setting, int32_t value) {
    if (config_->*setting == value) return;
    config_->*setting = value;
    changed = true;
  };
  for (size_t i = 0; i < numbers_.size(); ++i) store(numbers_[i].setting, values_[i]);
  for (size_t i = 0; i < checks_.size(); ++i) store(checks_[i].setting, values_[numbers_.size() + i]);
  return changed;
}

void CEnvPageBase::OnDrawItem(int id, qxui::Canvas& canvas) {
  for (const EnvColorButton& b : colours_) {
    if (b.swatch != id) continue;
    // The second fill leaves the edge of the black one uncovered, which frames the colour. Reading
    // the block directly shows a colour just picked.
    canvas.FillRect(0, 0, canvas.Width(), canvas.Height(), qxui::Rgb(0, 0, 0));
    canvas.FillRect(1, 1, canvas.Width() - 2, canvas.Height() - 2, config_->*b.setting);
  }
}

// ---- 193 拡張ツールバー ----------------------------------------------------------------

const qxui::DialogTemplate& CEnvPage1::Template() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Labels with fixed text have id -1; the assignment, hint and description texts need ids
  // because they are rewritten while the page is open.
  static const qxui::DialogTemplate t = [] {
    std::vector<qxui::ControlTemplate> c;
    NumberRow(&c, "ボタン数(&N)", kIdcExtCount, kIdcExtCountSpin, 8, 8, 60);
    c.push_back({Ctl::Static, -1, "アクセラレータ(&L)", 8, 30, 80, 10});
    c.push_back({Ctl::ComboBox, kIdcExtAccelMode, "", 90, 28, 170, 80});
    c.push_back({Ctl::Static, -1, "割当:", 8, 46, 30, 10});
    c.push_back({Ctl::Static, kIdcExtAssignText, "", 40, 46, 220, 10});
    c.push_back({Ctl::GroupBox, -1, "ボタンの設定", 4, 62, 262, 114});
    c.push_back({Ctl::Static, -1, "対象(&T)", 12, 78, 60, 10});
    c.push_back({Ctl::ComboBox, kIdcExtTarget, "", 90, 76, 70, 120});
    c.push_back({Ctl::Static, -1, "メニューコマンド割り当て(&A)", 12, 96, 120, 10});
    c.push_back({Ctl::ComboBox, kIdcExtCommand, "", 12, 108, 246, 160});
    c.push_back({Ctl::CheckBox, kIdcExtSeparator, "ボタンの次に区切り表示を入れる(&S)", 12, 126, 200, 10});
    c.push_back({Ctl::Static, -1, "ヒント:", 12, 142, 30, 10});
    c.push_back({Ctl::Static, kIdcExtHint, "", 44, 142, 214, 10});
    c.push_back({Ctl::Static, -1, "説明:", 12, 156, 30, 10});
    c.push_back({Ctl::Static, kIdcExtDescription, "", 44, 156, 214, 18});
    return PageTemplate(193, "拡張ツールバー", 270, 184, std::move(c));
  }();
  return t;
}
QXUI_DIALOG_TEMPLATE(CEnvPage1::Template);

CEnvPage1::CEnvPage1(ConfigBlock* config) : CEnvPageBase(Template(), config, {}) {
  // The count is taken when the edit loses focus, not at each keystroke; otherwise typing 12 would
  // first apply 1 and refill the lists for one button.
  OnNotify(kIdcExtCount, qxui::kNotifyKillFocus, [this] { CountLeft(); });
  OnNotify(kIdcExtAccelMode, qxui::kNotifySelChange, [this] {
    const int mode = Item(kIdcExtAccelMode).CurSel();
    if (mode < 0) return;
    config_->extBarAccelMode = mode;
    Item(kIdcExtAssignText).SetText(ExtBarAccelAssignment(mode));
  });
  OnNotify(kIdcExtTarget, qxui::kNotifySelChange, [this] { ShowTarget(); });
  OnNotify(kIdcExtCommand, qxui::kNotifySelChange, [this] {
    const int sel = Item(kIdcExtCommand).CurSel();
    // The combo index goes straight into commands_, so both ends are checked, including the
    // negative index of an empty selection.
    if (sel < 0 || sel >= static_cast<int>(commands_.size())) return;
    config_->extBarCommands[Target()] = static_cast<uint16_t>(commands_[static_cast<size_t>(sel)].id);
    ShowCommandTexts();
  });
  OnCommand(kIdcExtSeparator, [this] { config_->extBarSeparators[Target()] = Item(kIdcExtSeparator).Check() ? 1 : 0; });
}

// Does not call the base, which has no rows to load for this page. Both lists must be filled
// before ShowTarget, which reads the selected target and selects a line of the command list.
bool CEnvPage1::OnInitDialog() {
  Item(kIdcExtCountSpin).SetRange(1, kExtBarSlots);
  Item(kIdcExtCount).SetInt(std::clamp(config_->extBarButtonCount, 1, kExtBarSlots));
  qxui::Control mode = Item(kIdcExtAccelMode);
  // The position in this list is the stored mode, so the order must match ExtBarAccelerators: 0
  // none, 1 function keys, 2 digits, 3 letters.
  for (const char* text : {"使用しない", "ファンクションキーを使用", "数字キーを使用", "文字キーを使用"})
    mode.AddString(text);
  mode.SetCurSel(std::clamp(config_->extBarAccelMode, 0, 3));
  Item(kIdcExtAssignText).SetText(ExtBarAccelAssignment(mode.CurSel()));
  FillTargets();
  FillCommands();
  ShowTarget();
  return true;
}

// With nothing selected CurSel is negative and slot 0 is taken, so the result stays within 0 to
// kExtBarSlots - 1.
int CEnvPage1::Target() const {
  const int sel = const_cast<CEnvPage1*>(this)->Item(kIdcExtTarget).CurSel();
  return std::clamp(sel, 0, kExtBarSlots - 1);
}

// Lists just the slots in use. n is at least 1, so entry 0 exists; the earlier selection is
// dropped and the page returns to the first button.
void CEnvPage1::FillTargets() {
  qxui::Control target = Item(kIdcExtTarget);
  target.ResetContent();
  const int n = std::clamp(config_->extBarButtonCount, 1, kExtBarSlots);
  for (int i = 0; i < n; ++i) target.AddString(ExtBarTargetName(i));
  target.SetCurSel(0);
}

// Fills commands_ and the combo box in the same order, so that a list index is also an index into
// commands_. Sorting or extending one without the other would assign the wrong command to a slot.
void CEnvPage1::FillCommands() {
  size_t count = 0;
  const qxui::MenuEntry* entries = MainMenuEntries(&count);
  std::vector<MenuTableLine> lines;
  for (size_t i = 0; i < count; ++i) lines.push_back({entries[i].id, entries[i].text});
  commands_ = MenuCommandList(lines, qxui::kMenuPopup, qxui::kMenuEnd, qxui::kMenuSeparator);
  qxui::Control list = Item(kIdcExtCommand);
  list.ResetContent();
  for (const MenuCommandEntry& e : commands_) list.AddString(e.name);
}

// The texts come last because ShowCommandTexts takes them from the selection made here in the
// command list.
void CEnvPage1::ShowTarget() {
  const int target = Target();
  Item(kIdcExtSeparator).SetCheck(config_->extBarSeparators[target] ? 1 : 0);
  Item(kIdcExtCommand).SetCurSel(MenuCommandIndex(commands_, config_->extBarCommands[target]));
  ShowCommandTexts();
}

void CEnvPage1::ShowCommandTexts() {
  const int sel = Item(kIdcExtCommand).CurSel();
  std::string description, hint;
  if (sel >= 0 && sel < static_cast<int>(commands_.size()))
    SplitCommandMessage(CommandMessage(commands_[static_cast<size_t>(sel)].id), &description, &hint);
  Item(kIdcExtHint).SetText(hint);
  Item(kIdcExtDescription).SetText(description);
}

void CEnvPage1::CountLeft() {
  qxui::DataExchange dx(*this, true);
  int count = config_->extBarButtonCount;
  dx.Int(kIdcExtCount, count, 1, kExtBarSlots);
  // Input that is not a number from 1 to kExtBarSlots leaves the count, the separator flags and
  // the lists untouched.
  if (dx.failed) return;
  config_->extBarButtonCount = count;
  ClearSeparatorsFrom(config_->extBarSeparators, kExtBarSlots, count);
  FillTargets();
  FillCommands();
  ShowTarget();
}

// ---- 194 サムネイル --------------------------------------------------------------------

const qxui::DialogTemplate& CEnvPage2::Template() {
  static const qxui::DialogTemplate t = [] {
    std::vector<qxui::ControlTemplate> c;
    NumberRow(&c, "ページ表示数(&P)", kIdcThumbPerPage, kIdcThumbPerPageSpin, 8, 8, 74);
    NumberRow(&c, "横スペース(&H)", kIdcThumbSpaceX, kIdcThumbSpaceXSpin, 8, 26, 74);
    NumberRow(&c, "縦スペース(&V)", kIdcThumbSpaceY, kIdcThumbSpaceYSpin, 8, 44, 74);
    NumberRow(&c, "最大キャッシュ数(&C)", kIdcThumbCache, kIdcThumbCacheSpin, 8, 62, 74);
    c.push_back({Ctl::Static, -1, "(ページ表示数未満値はページ表示数)", 8, 78, 150, 10});
    c.push_back({Ctl::CheckBox, kIdcThumbEnlarge, "拡大表示を許可(&E)", 146, 10, 120, 10});
    c.push_back({Ctl::CheckBox, kIdcThumbNoSmoothing, "スムージングを禁止(&S)", 146, 28, 120, 10});
    c.push_back({Ctl::CheckBox, kIdcThumbNoBackground, "バックグランド生成を禁止(&B)", 146, 46, 120, 10});
    c.push_back({Ctl::GroupBox, -1, "表示色", 4, 94, 262, 58});
    // These ids repeat the colour table in the constructor, which ties them to settings, so a
    // change here belongs there too.
    const struct {
      int button, swatch;
      const char* text;
    } colours[] = {{1185, 1252, "画像背景"}, {1186, 1253, "カーソル"}, {1188, 1255, "現在位置"},
                   {1187, 1254, "通常文字"}, {1189, 1256, "選択文字"}, {1190, 1260, "切取文字"}};
    for (int i = 0; i < 6; ++i) {
      // Three columns 84 units apart and two rows 20 apart: i = 4 is column 1, row 1, so x = 96
      // and y = 128, with the swatch at 150.
      const int x = 12 + (i % 3) * 84, y = 108 + (i / 3) * 20;
      c.push_back({Ctl::PushButton, colours[i].button, colours[i].text, x, y, 50, 14});
      c.push_back({Ctl::OwnerDraw, colours[i].swatch, "", x + 54, y, 20, 14});
    }
    return PageTemplate(194, "サムネイル", 270, 160, std::move(c));
  }();
  return t;
}
QXUI_DIALOG_TEMPLATE(CEnvPage2::Template);

CEnvPage2::CEnvPage2(ConfigBlock* config)
    : CEnvPageBase(Template(), config,
                   {{1185, 1252, &ConfigBlock::thumbBackColor, "画像背景色の変更"},
                    {1186, 1253, &ConfigBlock::thumbCursorColor, "カーソル色の変更"},
                    {1188, 1255, &ConfigBlock::thumbCurrentColor, "現在位置色の変更"},
                    {1187, 1254, &ConfigBlock::thumbTextColor, "通常文字色の変更"},
                    {1189, 1256, &ConfigBlock::thumbSelectedTextColor, "選択文字色の変更"},
                    {1190, 1260, &ConfigBlock::thumbCutTextColor, "切取文字色の変更"}},
                   {{kIdcThumbPerPage, kIdcThumbPerPageSpin, &ConfigBlock::thumbPerPage, 2, 1000, 1, 1000},
                    {kIdcThumbSpaceX, kIdcThumbSpaceXSpin, &ConfigBlock::thumbSpaceX, 1, 999, 1, 999},
                    {kIdcThumbSpaceY, kIdcThumbSpaceYSpin, &ConfigBlock::thumbSpaceY, 1, 999, 1, 999},
                    {kIdcThumbCache, kIdcThumbCacheSpin, &ConfigBlock::thumbCacheMax, 1, 1000, 1, 1000}},
                   {{kIdcThumbEnlarge, &ConfigBlock::thumbAllowEnlarge},
                    {kIdcThumbNoSmoothing, &ConfigBlock::thumbNoSmoothing},
                    {kIdcThumbNoBackground, &ConfigBlock::thumbNoBackground}}) {}

// Clearing the flag with each new dialog makes it speak of the latest showing alone.
bool CEnvPage2::OnInitDialog() {
  changed = 0;
  return CEnvPageBase::OnInitDialog();
}

// Works on the values of the last exchange and does not read the controls. The cache count is
// settled against the pictures per page first, so that StoreValues compares and stores the final
// number. The flag is raised but not lowered here, because a colour may have set it earlier.
void CEnvPage2::OnOK() {
  SetValue(kIdcThumbCache, ThumbCacheOnOk(Value(kIdcThumbCache), Value(kIdcThumbPerPage)));
  if (StoreValues()) changed = 1;
}

// ---- 107 見開き表示 --------------------------------------------------------------------

const qxui::DialogTemplate& CEnvPage3::Template() {
  static const qxui::DialogTemplate t = [] {
    std::vector<qxui::ControlTemplate> c;
    NumberRow(&c, "左右間隔(&S)", kIdcSpreadGap, kIdcSpreadGapSpin, 8, 8, 60);
    NumberRow(&c, "横余白(&H)", kIdcSpreadMarginX, kIdcSpreadMarginXSpin, 8, 26, 60);
    NumberRow(&c, "縦余白(&V)", kIdcSpreadMarginY, kIdcSpreadMarginYSpin, 8, 44, 60);
    c.push_back({Ctl::PushButton, kIdcSpreadLeftColor, "左領域背景", 8, 66, 56, 14});
    c.push_back({Ctl::OwnerDraw, kIdcSpreadLeftSwatch, "", 68, 66, 20, 14});
    c.push_back({Ctl::PushButton, kIdcSpreadRightColor, "右領域背景", 8, 86, 56, 14});
    c.push_back({Ctl::OwnerDraw, kIdcSpreadRightSwatch, "", 68, 86, 20, 14});
    c.push_back({Ctl::CheckBox, kIdcSpreadEqual, "領域の均等割り当て(&E)", 130, 10, 136, 10});
    c.push_back({Ctl::CheckBox, kIdcSpreadCenterX, "横方向の中央配置(&X)", 130, 28, 136, 10});
    c.push_back({Ctl::CheckBox, kIdcSpreadCenterY, "縦方向の中央配置(&Y)", 130, 46, 136, 10});
    c.push_back({Ctl::CheckBox, kIdcSpreadCompare, "次の画像と見比べる(&N)", 130, 68, 136, 10});
    c.push_back({Ctl::CheckBox, kIdcSpreadRightFirst, "右領域から画像割当(&I)", 130, 88, 136, 10});
    return PageTemplate(107, "見開き表示", 270, 110, std::move(c));
  }();
  return t;
}
QXUI_DIALOG_TEMPLATE(CEnvPage3::Template);

// The tables are enough here: the base loads them and OnOK stores them. Ids 1186 and 1253 also
// occur on the thumbnail page for another colour; each page looks ids up in its own tables.
CEnvPage3::CEnvPage3(ConfigBlock* config)
    : CEnvPageBase(
          Template(), config,
          {{kIdcSpreadLeftColor, kIdcSpreadLeftSwatch, &ConfigBlock::spreadLeftBackColor, "左領域背景色の変更"},
           {kIdcSpreadRightColor, kIdcSpreadRightSwatch, &ConfigBlock::spreadRightBackColor, "右領域背景色の変更"}},
          {{kIdcSpreadGap, kIdcSpreadGapSpin, &ConfigBlock::spreadGap, 0, 999, 0, 999},
           {kIdcSpreadMarginX, kIdcSpreadMarginXSpin, &ConfigBlock::spreadMarginX, 0, 999, 0, 999},
           {kIdcSpreadMarginY, kIdcSpreadMarginYSpin, &ConfigBlock::spreadMarginY, 0, 999, 0, 999}},
          {{kIdcSpreadEqual, &ConfigBlock::spreadEqualAreas},
           {kIdcSpreadCenterX, &ConfigBlock::spreadCenterX},
           {kIdcSpreadCenterY, &ConfigBlock::spreadCenterY},
           {kIdcSpreadCompare, &ConfigBlock::spreadCompareNext},
           {kIdcSpreadRightFirst, &ConfigBlock::spreadRightFirst}}) {}

// ---- 195 システム ----------------------------------------------------------------------

const qxui::DialogTemplate& CEnvPage4::Template() {
  static const qxui::DialogTemplate t = [] {
    std::vector<qxui::ControlTemplate> c;
    c.push_back({Ctl::Static, -1, "対象拡張子(&E)", 8, 10, 70, 10});
    c.push_back({Ctl::Edit, kIdcSysTypes, "", 80, 8, 182, 13, kEdit});
    c.push_back({Ctl::CheckBox, kIdcSysCheckOther, "異なる拡張子もチェックする(&C)", 80, 24, 182, 10});
    NumberRow(&c, "子フォルダ参照レベル(&R)", kIdcSysDepth, kIdcSysDepthSpin, 8, 38, 110);
    c.push_back({Ctl::Static, -1, "並べ替え(&O)", 8, 58, 60, 10});
    c.push_back({Ctl::ComboBox, kIdcSysSort, "", 70, 56, 90, 100});
    c.push_back({Ctl::CheckBox, kIdcSysDescending, "降順(&D)", 170, 58, 60, 10});
    NumberRow(&c, "アニメーションの最低表示時間(&T)", kIdcSysAnimMs, kIdcSysAnimMsSpin, 8, 74, 150);
    c.push_back({Ctl::Static, -1, "m秒", 210, 76, 24, 10});
    NumberRow(&c, "JPG保存品質(&J)", kIdcSysJpeg, kIdcSysJpegSpin, 8, 92, 110);
    c.push_back({Ctl::PushButton, kIdcSysBackColor, "通常背景色", 8, 112, 64, 14});
    c.push_back({Ctl::OwnerDraw, kIdcSysBackSwatch, "", 76, 112, 20, 14});
    c.push_back({Ctl::PushButton, kIdcSysFullColor, "全画面背景色", 116, 112, 64, 14});
    c.push_back({Ctl::OwnerDraw, kIdcSysFullSwatch, "", 184, 112, 20, 14});
    NumberRow(&c, "最大アンドゥ数(&U)", kIdcSysUndo, kIdcSysUndoSpin, 8, 132, 80);
    NumberRow(&c, "最大スレッド数(&N)", kIdcSysThreads, kIdcSysThreadsSpin, 8, 150, 80);
    c.push_back({Ctl::CheckBox, kIdcSysLazy, "遅延書き込み(&L)", 150, 134, 112, 10});
    c.push_back({Ctl::CheckBox, kIdcSysNoUndoSave, "やり直し用保存の禁止(&P)", 150, 152, 112, 10});
    c.push_back({Ctl::Static, -1, "作業フォルダ(&W)", 8, 172, 70, 10});
    c.push_back({Ctl::Edit, kIdcSysWorkFolder, "", 80, 170, 138, 13, kEdit});
    c.push_back({Ctl::PushButton, kIdcSysBrowse, "参照(&F)", 222, 170, 40, 14});
    return PageTemplate(195, "システム", 270, 190, std::move(c));
  }();
  return t;
}
QXUI_DIALOG_TEMPLATE(CEnvPage4::Template);

CEnvPage4::CEnvPage4(ConfigBlock* config)
    : CEnvPageBase(Template(), config,
                   {{kIdcSysBackColor, kIdcSysBackSwatch, &ConfigBlock::backColor, "通常背景色の変更"},
                    {kIdcSysFullColor, kIdcSysFullSwatch, &ConfigBlock::fullScreenBackColor, "全画面景色の変更"}},
                   {{kIdcSysDepth, kIdcSysDepthSpin, &ConfigBlock::folderDepth, 0, 9999, 0, 9999},
                    {kIdcSysAnimMs, kIdcSysAnimMsSpin, &ConfigBlock::animMinFrameMs, 0, 9999, 0, 9999},
                    {kIdcSysJpeg, kIdcSysJpegSpin, &ConfigBlock::jpegQuality, 0, 100, 0, 100},
                    {kIdcSysUndo, kIdcSysUndoSpin, &ConfigBlock::maxUndo, 1, 256, 1, 256},
                    {kIdcSysThreads, kIdcSysThreadsSpin, &ConfigBlock::maxThreads, 1, 16, 1, 16}},
                   {{kIdcSysCheckOther, &ConfigBlock::checkOtherTypes},
                    {kIdcSysDescending, &ConfigBlock::sortDescending},
                    {kIdcSysLazy, &ConfigBlock::lazyWrite},
                    {kIdcSysNoUndoSave, &ConfigBlock::noUndoSave}}) {
  OnCommand(kIdcSysBrowse, [this] { Browse(); });
}

// The members and the sort names come first because the base call ends in UpdateData(false), which
// runs this class's DoDataExchange and selects an entry by sortOrder.
bool CEnvPage4::OnInitDialog() {
  openTypes = FieldText(config_->openTypes);
  workFolder = FieldText(config_->workFolder);
  // The six names below are entries 0 to 5. A stored 9 becomes 5 here, and OK then stores the 5.
  sortOrder = std::clamp(config_->sortOrder, 0, 5);
  qxui::Control sort = Item(kIdcSysSort);
  for (const char* text : {"行わない", "ファイル名", "連番ファイル名", "作成日時", "更新日時", "アクセス日時"})
    sort.AddString(text);
  return CEnvPageBase::OnInitDialog();
}

void CEnvPage4::DoDataExchange(qxui::DataExchange& dx) {
  dx.Text(kIdcSysTypes, openTypes);
  dx.ComboIndex(kIdcSysSort, sortOrder);
  dx.Text(kIdcSysWorkFolder, workFolder);
  CEnvPageBase::DoDataExchange(dx);
}

// Returns false to keep the page active while its input cannot be stored. A number out of range
// stops it at the exchange, before the text lengths are looked at.
bool CEnvPage4::OnKillActive() {
  if (!UpdateData(true)) return false;
  // A text longer than its setting holds would be cut: refused instead.
  const struct {
    int id;
    const std::string& text;
    const char* name;
  } texts[] = {{kIdcSysTypes, openTypes, "対象拡張子"}, {kIdcSysWorkFolder, workFolder, "作業フォルダ"}};
  for (const auto& t : texts) {
    // size() counts bytes, not characters, so Japanese text reaches the limit sooner. Exactly 259
    // bytes pass and 260 are refused.
    if (t.text.size() <= kTextLimit) continue;
    qxui::MessageBox(qxui::FieldTooLongText(t.name, kTextLimit), qxui::kMbOk | qxui::kMbIconWarning);
    Item(t.id).SetFocus();
    return false;
  }
  return true;
}

// Relies on OnKillActive having refused texts over kTextLimit. The texts and the sort order are
// written whether or not they changed; the table rows go through StoreValues, whose result is not
// needed here.
void CEnvPage4::OnOK() {
  SetFieldText(config_->openTypes, openTypes);
  SetFieldText(config_->workFolder, workFolder);
  config_->sortOrder = sortOrder;
  StoreValues();
}

// Reads the page first so that the folder dialog starts from the folder now in the edit, not from
// the one loaded earlier. A number out of range elsewhere on the page therefore stops the browsing
// too.
void CEnvPage4::Browse() {
  if (!UpdateData(true)) return;
  const std::string folder = qxui::ChooseFolder("作業用フォルダを指定して下さい", workFolder);
  if (folder.empty()) return;
  // Goes to the control alone: workFolder picks it up at the next exchange and the setting follows
  // at OK.
  Item(kIdcSysWorkFolder).SetText(WorkFolderWithSlash(folder));
}

}  // namespace qx::picture
