/*
 * Lays out and runs three dialogs around one VideoMixerSetup, which the main dialog owns and the
 * source dialog edits by reference and index. Edits go into the setup at once; MarkChanged notes
 * them and a 100 ms timer calls PublishIfChanged, so handlers do not publish themselves. Preview
 * frames come in through a callback that posts a repaint to the dialog. The setup is loaded before
 * the publication is created and the preview started, and Shutdown stops the preview before it
 * shuts the setup down. Adding a source creates it first and removes it again if its dialog is
 * cancelled.
 */
#include "mixers/video/ui/vmixer_dialogs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/suite/suite.h"
#include "common/ui/about_dlg.h"
#include "mixers/video/ui/resource.h"
#include "ui/canvas.h"
#include "ui/dialog.h"
#include "ui/prompt.h"

namespace qx::mixers {

using qxui::Ctl;

namespace {

constexpr int kTimerPublish = 1;

// The group box the scale factors come from, at scale 1.
constexpr double kGroupWidth = 464.0, kGroupHeight = 134.0;
// Before that group exists: the dialog's client size at scale 1.
constexpr double kClientWidth = 488.0, kClientHeight = 540.0;
// The window's height with and without the preview, at scale 1.
constexpr double kHeightWithPreview = 580.0, kHeightWithoutPreview = 290.0;

// The combo index is stored as the record's sizeMode, so the order here is part of the stored
// data. The seven entries match the clamp to 0..6 in StoreRecord.
const char* const kSizeModes[] = {"映像サイズに合わせる",   "幅を映像サイズの半分に", "高さを映像サイズの半分に",
                                  "オリジナルサイズを維持", "幅指定に合わせる",       "高さ指定に合わせる",
                                  "幅と高さの両方を指定"};
// The index is stored as positionMode; the six entries match the clamp to 0..5 in StoreRecord.
const char* const kPositionModes[] = {"映像の中央に配置", "映像の左に配置", "映像の右に配置",
                                      "映像の上に配置",   "映像の下に配置", "指定座標に配置"};

// The buffer holds any 32-bit value: "-2147483648" takes 11 characters and the terminator.
std::string Number(int v) {
  char s[16];
  std::snprintf(s, sizeof s, "%d", v);
  return s;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// good. The rate field lacks the digits-only style of width and height because it takes fractions
// such as 12.5.
const qxui::DialogTemplate& VMixerTemplate() {
  static const qxui::DialogTemplate t{
      kIddVMixer,
      kVMixerCaption,
      "MS UI Gothic",
      9,
      325,
      360,
      qxui::kDsMinimizeBox,
      {
          {Ctl::GroupBox, -1, "基本設定", 7, 4, 150, 46},
          {Ctl::Static, -1, "解像度(&S)", 14, 18, 40, 8},
          {Ctl::Edit, kIdcWidth, "", 56, 16, 34, 12, qxui::kCsNumber},
          {Ctl::Static, -1, "x", 93, 18, 6, 8},
          {Ctl::Edit, kIdcHeight, "", 101, 16, 34, 12, qxui::kCsNumber},
          {Ctl::Static, -1, "FPS(&R)", 14, 33, 40, 8},
          {Ctl::Edit, kIdcFps, "", 56, 31, 34, 12},
          {Ctl::PushButton, kIdcApply, "適用(&U)", 99, 30, 52, 14},
          {Ctl::GroupBox, -1, "出力映像の変換", 163, 4, 155, 46},
          {Ctl::CheckBox, kIdcMirror, "左右反転(&L)", 170, 16, 70, 10},
          {Ctl::CheckBox, kIdcFlip, "上下反転(&W)", 243, 16, 70, 10},
          {Ctl::CheckBox, kIdcFrontMostOnly, "最前面映像のみ出力(&O)", 170, 32, 140, 10},
          {Ctl::GroupBox, kIdcMixingGroup, "ミキシング設定", 7, 54, 311, 90},
          {Ctl::PushButton, kIdcAddMonitor, "モニター出力の追加(&M)", 14, 66, 100, 14},
          {Ctl::PushButton, kIdcAddPicture, "静止画の追加(&P)", 14, 81, 100, 14},
          {Ctl::PushButton, kIdcToFront, "選択映像を最前面化(&T)", 14, 96, 100, 14},
          {Ctl::PushButton, kIdcChange, "選択映像の変更(&C)", 14, 111, 100, 14},
          {Ctl::PushButton, kIdcDelete, "選択映像を削除(&D)", 14, 126, 100, 14},
          {Ctl::ListBox, kIdcSources, "", 120, 66, 191, 74},
          {Ctl::CheckBox, kIdcShowPreview, "プレビュー表示(&V)", 7, 152, 86, 10},
          {Ctl::CheckBox, kIdcSelectedOnly, "選択映像のみ(&A)", 96, 152, 86, 10},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 208, 149, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 264, 149, 54, 14},
          {Ctl::GroupBox, -1, "プレビュー映像", 7, 168, 311, 188},
          {Ctl::OwnerDraw, kIdcPreviewArea, "", 13, 180, 300, 169},
      },
  };
  return t;
}
QXUI_DIALOG_TEMPLATE(VMixerTemplate);

// Width and height reuse ids 1000 and 1001 of the main dialog, so ids are unique only within one
// dialog. The position fields lack a digits-only style because they may be negative. The default
// button is the hidden Enter one, not OK: it recomputes the placement and keeps the dialog open.
const qxui::DialogTemplate& AddPicTemplate() {
  static const qxui::DialogTemplate t{
      kIddAddPic,
      kAddPictureTitle,
      "MS UI Gothic",
      9,
      270,
      224,
      0,
      {
          {Ctl::Static, -1, "出力サイズ(&O)", 7, 9, 62, 8},
          {Ctl::ComboBox, kIdcSizeMode, "", 72, 7, 120, 100},
          {Ctl::Static, -1, "幅(&W)", 17, 26, 30, 8},
          {Ctl::Edit, kIdcPicWidth, "", 50, 24, 40, 12},
          {Ctl::Static, -1, "高さ(&H)", 100, 26, 30, 8},
          {Ctl::Edit, kIdcPicHeight, "", 133, 24, 40, 12},
          {Ctl::Static, -1, "出力位置(&P)", 7, 46, 62, 8},
          {Ctl::ComboBox, kIdcPositionMode, "", 72, 44, 120, 100},
          {Ctl::Static, -1, "横(&X)", 17, 63, 30, 8},
          {Ctl::Edit, kIdcPosX, "", 50, 61, 40, 12},
          {Ctl::Static, -1, "縦(&Y)", 100, 63, 30, 8},
          {Ctl::Edit, kIdcPosY, "", 133, 61, 40, 12},
          {Ctl::DefPushButton, kIdcEnter, "Enter", 210, 7, 50, 14, qxui::kCsHidden},
          {Ctl::CheckBox, kIdcAdjustCheck[0], "明るさ調整(&B)", 7, 82, 80, 10},
          {Ctl::Slider, kIdcAdjustSlider[0], "", 90, 80, 130, 15},
          {Ctl::Static, kIdcAdjustLabel[0], "0", 224, 82, 30, 8, qxui::kCsRight},
          {Ctl::CheckBox, kIdcAdjustCheck[1], "コントラスト調整(&C)", 7, 102, 80, 10},
          {Ctl::Slider, kIdcAdjustSlider[1], "", 90, 100, 130, 15},
          {Ctl::Static, kIdcAdjustLabel[1], "0", 224, 102, 30, 8, qxui::kCsRight},
          {Ctl::CheckBox, kIdcAdjustCheck[2], "彩度調整(&S)", 7, 122, 80, 10},
          {Ctl::Slider, kIdcAdjustSlider[2], "", 90, 120, 130, 15},
          {Ctl::Static, kIdcAdjustLabel[2], "0", 224, 122, 30, 8, qxui::kCsRight},
          {Ctl::CheckBox, kIdcAdjustCheck[3], "色温度調整(&M)", 7, 142, 80, 10},
          {Ctl::Slider, kIdcAdjustSlider[3], "", 90, 140, 130, 15},
          {Ctl::Static, kIdcAdjustLabel[3], "0", 224, 142, 30, 8, qxui::kCsRight},
          {Ctl::CheckBox, kIdcAdjustCheck[4], "半透明化(&T)", 7, 162, 80, 10},
          {Ctl::Slider, kIdcAdjustSlider[4], "", 90, 160, 130, 15},
          {Ctl::Static, kIdcAdjustLabel[4], "0", 224, 162, 30, 8, qxui::kCsRight},
          {Ctl::CheckBox, kIdcTargetOnly, "対象映像のみプレビュー(&A)", 7, 184, 150, 10},
          {Ctl::PushButton, qxui::kIdOk, "OK", 154, 204, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 210, 204, 54, 14},
      },
  };
  return t;
}
QXUI_DIALOG_TEMPLATE(AddPicTemplate);

const qxui::DialogTemplate& AddMonTemplate() {
  static const qxui::DialogTemplate t{
      kIddAddMon,
      "モニター出力の選択",
      "MS UI Gothic",
      9,
      200,
      78,
      0,
      {
          {Ctl::Static, -1, "追加するモニター出力を選択して下さい", 7, 7, 186, 8},
          {Ctl::Static, -1, "出力名(&N)", 7, 26, 40, 8},
          {Ctl::ComboBox, kIdcOutputName, "", 50, 24, 143, 100},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 88, 56, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 143, 56, 50, 14},
      },
  };
  return t;
}
QXUI_DIALOG_TEMPLATE(AddMonTemplate);

// ---------------------------------------------------------------- CDlgAddPic

CDlgAddPic::CDlgAddPic(VideoMixerSetup& setup, int32_t index, std::string title, qxui::Window* parent)
    : Dialog(AddPicTemplate(), parent), setup_(setup), index_(index), title_(std::move(title)) {
  // The dialog works on its own copy and writes it back under the same index, so the source must
  // keep that index while the dialog is open.
  record = setup_.Record(index_);
  setup_.OwnSize(index_, &ownWidth_, &ownHeight_);
  outWidth_ = setup_.Width();
  outHeight_ = setup_.Height();
  OnNotify(kIdcSizeMode, qxui::kNotifySelChange, [this] { Replace(true); });
  OnNotify(kIdcPositionMode, qxui::kNotifySelChange, [this] { Replace(true); });
  for (int k = 0; k < 5; ++k) {
    // A refused number elsewhere in the dialog stops the store, and the sliders then keep their
    // enabled state.
    OnCommand(kIdcAdjustCheck[k], [this] {
      if (!StoreRecord()) return;
      EnableControls();
    });
    // The labels are updated before the store, so they follow the slider even when StoreRecord is
    // refused.
    OnNotify(kIdcAdjustSlider[k], qxui::kNotifyScroll, [this] {
      ShowAdjustLabels();
      StoreRecord();
    });
  }
  OnCommand(kIdcEnter, [this] { Replace(false); });
  // This writes the switch shared with the main dialog; RunSourceDialog puts the earlier value
  // back when this dialog ends.
  OnCommand(kIdcTargetOnly, [this] { setup_.selectedOnly.store(Item(kIdcTargetOnly).Check() ? 1 : 0); });
}

// Used in both directions: UpdateData(false) fills the controls from the members, UpdateData(true)
// reads them back and checks the ranges. A size must be at least 1, while a position may lie off
// the output on either side.
void CDlgAddPic::DoDataExchange(qxui::DataExchange& dx) {
  dx.ComboIndex(kIdcSizeMode, sizeMode_);
  dx.ComboIndex(kIdcPositionMode, positionMode_);
  dx.Int(kIdcPicWidth, width_, 1, 9999);
  dx.Int(kIdcPicHeight, height_, 1, 9999);
  dx.Int(kIdcPosX, x_, -9999, 9999);
  dx.Int(kIdcPosY, y_, -9999, 9999);
  for (int k = 0; k < 5; ++k) {
    dx.Check(kIdcAdjustCheck[k], on_[k]);
    dx.SliderPos(kIdcAdjustSlider[k], value_[k]);
  }
}

// Goes from record to members to controls, then recomputes size and position from the modes. The
// closing StoreRecord means that merely opening the dialog writes to the setup, which is why the
// caller keeps a copy for cancelling.
bool CDlgAddPic::OnInitDialog() {
  SetText(title_);
  for (const char* m : kSizeModes) Item(kIdcSizeMode).AddString(m);
  for (const char* m : kPositionModes) Item(kIdcPositionMode).AddString(m);
  // The ranges are set before UpdateData places the sliders, so that a stored -40 already lies
  // within -100..100. Translucency, the last one, starts at 0.
  for (int k = 0; k < 5; ++k) Item(kIdcAdjustSlider[k]).SetRange(k == 4 ? 0 : -100, 100);
  sizeMode_ = record.sizeMode;
  positionMode_ = record.positionMode;
  width_ = record.width, height_ = record.height, x_ = record.x, y_ = record.y;
  // The order must match the kIdcAdjust arrays, because index k joins a switch, its amount and its
  // three controls.
  const int on[5] = {record.brightnessOn, record.contrastOn, record.saturationOn, record.temperatureOn,
                     record.translucencyOn};
  const int values[5] = {record.brightness, record.contrast, record.saturation, record.temperature,
                         record.translucency};
  for (int k = 0; k < 5; ++k) on_[k] = on[k] ? 1 : 0, value_[k] = values[k];
  UpdateData(false);
  ShowAdjustLabels();
  Item(kIdcTargetOnly).SetCheck(setup_.selectedOnly.load() ? 1 : 0);
  EnableControls();
  ApplySizeMode();
  ApplyPositionMode();
  StoreRecord();
  return true;
}

// The first store brings the typed numbers and chosen modes into the record, from which the
// placement is computed. Size comes before position, so the position step is given the new size.
// The last store passes the computed numbers on to the setup. A refused field ends the whole
// sequence at the start.
void CDlgAddPic::Replace(bool modeChanged) {
  if (!StoreRecord()) return;
  if (modeChanged) EnableControls();
  ApplySizeMode();
  ApplyPositionMode();
  StoreRecord();
}

void CDlgAddPic::ShowAdjustLabels() {
  for (int k = 0; k < 5; ++k) Item(kIdcAdjustLabel[k]).SetText(Number(Item(kIdcAdjustSlider[k]).Pos()));
}

// Asks SourceControlsFor about a copy of the record that carries the modes and switches now on
// screen. The record itself is not altered, and a combo without a selection (-1) counts as mode 0.
void CDlgAddPic::EnableControls() {
  VideoMixerSource r = record;
  r.sizeMode = std::max(0, Item(kIdcSizeMode).CurSel());
  r.positionMode = std::max(0, Item(kIdcPositionMode).CurSel());
  r.brightnessOn = static_cast<uint8_t>(Item(kIdcAdjustCheck[0]).Check());
  r.contrastOn = Item(kIdcAdjustCheck[1]).Check();
  r.saturationOn = Item(kIdcAdjustCheck[2]).Check();
  r.temperatureOn = Item(kIdcAdjustCheck[3]).Check();
  r.translucencyOn = static_cast<uint8_t>(Item(kIdcAdjustCheck[4]).Check());
  const SourceControlsEnabled e = SourceControlsFor(r);
  Item(kIdcPicWidth).Enable(e.width);
  Item(kIdcPicHeight).Enable(e.height);
  Item(kIdcPosX).Enable(e.x);
  Item(kIdcPosY).Enable(e.y);
  for (int k = 0; k < 5; ++k) {
    Item(kIdcAdjustSlider[k]).Enable(e.adjust[k]);
    Item(kIdcAdjustLabel[k]).Enable(e.adjust[k]);
  }
}

// The qualified name is needed because this member hides the free function of the same name. The
// results are written to the fields as well, since the next StoreRecord reads the fields and would
// otherwise put the old numbers back into the record.
void CDlgAddPic::ApplySizeMode() {
  qx::mixers::ApplySizeMode(&record, ownWidth_, ownHeight_, outWidth_, outHeight_);
  Item(kIdcPicWidth).SetText(Number(record.width));
  Item(kIdcPicHeight).SetText(Number(record.height));
}

// Expects the size in the record to be final, so callers run ApplySizeMode first. The fields are
// rewritten for the same reason as there.
void CDlgAddPic::ApplyPositionMode() {
  qx::mixers::ApplyPositionMode(&record, ownWidth_, ownHeight_, outWidth_, outHeight_);
  Item(kIdcPosX).SetText(Number(record.x));
  Item(kIdcPosY).SetText(Number(record.y));
}

// Reads the controls into the record and the record into the setup. When a field is refused it
// returns false and leaves both as they were. The clamps also turn a missing combo selection, -1,
// into 0.
bool CDlgAddPic::StoreRecord() {
  if (!UpdateData(true)) return false;
  record.sizeMode = std::clamp(sizeMode_, 0, 6);
  record.positionMode = std::clamp(positionMode_, 0, 5);
  record.x = x_, record.y = y_, record.width = width_, record.height = height_;
  record.brightnessOn = static_cast<uint8_t>(on_[0]);
  record.contrastOn = on_[1];
  record.saturationOn = on_[2];
  record.temperatureOn = on_[3];
  record.translucencyOn = static_cast<uint8_t>(on_[4]);
  // A switched-off adjustment is stored as 0, but its slider is not moved. With brightness at 40,
  // clearing the switch stores 0 and setting it again in the same dialog stores 40. The clamp
  // keeps the value within int8_t.
  record.brightness = static_cast<int8_t>(on_[0] ? std::clamp(value_[0], -100, 100) : 0);
  record.contrast = on_[1] ? std::clamp(value_[1], -100, 100) : 0;
  record.saturation = on_[2] ? std::clamp(value_[2], -100, 100) : 0;
  record.temperature = on_[3] ? std::clamp(value_[3], -100, 100) : 0;
  record.translucency = static_cast<uint8_t>(on_[4] ? std::clamp(value_[4], 0, 100) : 0);
  setup_.StoreRecord(index_, record);
  return true;
}

// Stores once more to pick up numbers typed since the last store; a refused one keeps the dialog
// open.
void CDlgAddPic::OnOK() {
  if (!StoreRecord()) return;
  EndDialog(qxui::kIdOk);
}

// ---------------------------------------------------------------- CDlgAddMon

CDlgAddMon::CDlgAddMon(std::vector<MonitorOutput> outputs, qxui::Window* parent)
    : Dialog(AddMonTemplate(), parent), outputs_(std::move(outputs)) {}

// Entry i of the combo stands for outputs_[i], which OnOK relies on. An empty list leaves nothing
// selected.
bool CDlgAddMon::OnInitDialog() {
  for (const MonitorOutput& o : outputs_) Item(kIdcOutputName).AddString(MonitorOutputName(o.server, o.index));
  Item(kIdcOutputName).SetCurSel(outputs_.empty() ? -1 : 0);
  return true;
}

void CDlgAddMon::OnOK() {
  const int i = Item(kIdcOutputName).CurSel();
  // Without a valid selection the dialog stays open, so chosen is filled whenever DoModal returns
  // kIdOk.
  if (i < 0 || i >= static_cast<int>(outputs_.size())) return;
  chosen = outputs_[i];
  EndDialog(qxui::kIdOk);
}

// ---------------------------------------------------------------- CQXVVMixerSetupDlg

CQXVVMixerSetupDlg::CQXVVMixerSetupDlg(SingleInstance* instance, const StreamMemoryTimeouts& timeouts)
    : Dialog(VMixerTemplate()), setup(timeouts), setupPath(VideoMixerSetupPath()), instance_(instance) {
  OnCommand(kIdcAddMonitor, [this] { OnAddMonitor(); });
  OnCommand(kIdcAddPicture, [this] { OnAddPicture(); });
  OnCommand(kIdcToFront, [this] { OnBringToFront(); });
  OnCommand(kIdcChange, [this] { OnChangeSource(); });
  OnCommand(kIdcDelete, [this] { OnDeleteSource(); });
  OnCommand(kIdcApply, [this] { OnApply(); });
  // These switches take effect on the click, while size and rate wait for Apply or OK. UpdateData
  // reads the whole dialog, so a refused size or rate holds back the switch too.
  for (int id : {kIdcFrontMostOnly, kIdcMirror, kIdcFlip}) {
    OnCommand(id, [this] {
      if (!UpdateData(true)) return;
      setup.SetSwitches(frontMostOnly_, mirror_, flip_);
      setup.MarkChanged();
    });
  }
  OnCommand(kIdcSelectedOnly, [this] { setup.selectedOnly.store(Item(kIdcSelectedOnly).Check() ? 1 : 0); });
  // UpdateButtons and SetWindowHeight both read the check box itself, so no member has to be
  // updated first.
  OnCommand(kIdcShowPreview, [this] {
    setup.previewShown.store(Item(kIdcShowPreview).Check() ? 1 : 0);
    UpdateButtons();
    SetWindowHeight();
    Item(kIdcPreviewArea).Invalidate();
  });
  OnNotify(kIdcSources, qxui::kNotifySelChange, [this] { setup.selection.store(Item(kIdcSources).CurSel()); });
  OnCommand(kSysAbout, [this] { OnSysCommand(kSysAbout); });
}

CQXVVMixerSetupDlg::~CQXVVMixerSetupDlg() {
  Shutdown();
}

void CQXVVMixerSetupDlg::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcWidth, width_, kMixerMinSide, kMixerMaxSide);
  dx.Int(kIdcHeight, height_, kMixerMinSide, kMixerMaxSide);
  dx.Real(kIdcFps, fps_, 1, 60);
  dx.Check(kIdcFrontMostOnly, frontMostOnly_);
  dx.Check(kIdcMirror, mirror_);
  dx.Check(kIdcFlip, flip_);
  dx.Check(kIdcShowPreview, shown_);
  dx.Check(kIdcSelectedOnly, selectedOnly_);
}

bool CQXVVMixerSetupDlg::OnInitDialog() {
  SetText(kVMixerCaption);
  // The scale factors from the mixing group, now that it exists.
  const qxui::Rect g = Item(kIdcMixingGroup).Bounds();
  // A group 580 wide gives 580 / 464 = 1.25. An empty group leaves the setup's scale as it is,
  // avoiding a factor of 0.
  if (g.Width() > 0 && g.Height() > 0) setup.SetScale(g.Width() / kGroupWidth, g.Height() / kGroupHeight);
  PlacePreviewArea();

  // The setup is loaded before the snapshot below, which supplies the values shown in the
  // controls.
  setup.Load(setupPath);
  setup.CreatePublication();
  const VideoMixerConfig c = setup.Snapshot();
  width_ = c.width;
  height_ = c.height;
  // The rate is held in thousandths of a frame per second: 12500 is shown as 12.5.
  fps_ = c.rate / 1000.0;
  frontMostOnly_ = c.frontMostOnly;
  mirror_ = c.mirror;
  flip_ = c.flip;
  shown_ = c.previewShown;
  selectedOnly_ = c.previewSelectedOnly;
  UpdateData(false);

  FillSourceList();
  setup.selection.store(Item(kIdcSources).CurSel());
  // Both calls read the controls, so they must follow UpdateData(false) and FillSourceList.
  UpdateButtons();
  SetWindowHeight();

  // At most one repaint is queued at a time: ten frames arriving before the posted call runs cause
  // one repaint. The flag is cleared before Invalidate, so a frame that arrives during it can post
  // the next one.
  setup.StartPreview([this] {
    if (paintPending_.exchange(true)) return;
    PostCall([this] {
      paintPending_.store(false);
      Item(kIdcPreviewArea).Invalidate();
    });
  });
  // One timer serves both publishing and the check for a later start of the program, so either can
  // wait about a tenth of a second.
  SetTimer(kTimerPublish, 100);
  return true;
}

// The index is read back from the list, so the setup gets the selection the list really has. Code
// that changes the selection goes through here rather than counting on a change notice.
void CQXVVMixerSetupDlg::SelectLine(int32_t index) {
  Item(kIdcSources).SetCurSel(index);
  setup.selection.store(Item(kIdcSources).CurSel());
}

// Refilling drops the old selection and picks the first line, or none in an empty list. Callers
// that want another line call SelectLine afterwards.
void CQXVVMixerSetupDlg::FillSourceList() {
  qxui::Control list = Item(kIdcSources);
  list.ResetContent();
  for (const std::string& line : setup.ListLines()) list.AddString(line);
  SelectLine(list.Count() > 0 ? 0 : -1);
}

// Has to be called after a change to the sources, the selection or the preview switch that affects
// a button. Both add buttons go off together once the source limit is reached.
void CQXVVMixerSetupDlg::UpdateButtons() {
  const bool selected = Item(kIdcSources).CurSel() >= 0;
  for (int id : {kIdcToFront, kIdcChange, kIdcDelete}) Item(id).Enable(selected);
  Item(kIdcSelectedOnly).Enable(Item(kIdcShowPreview).Check() != 0);
  const bool room = setup.Count() < kVideoMixerMaxSources;
  Item(kIdcAddMonitor).Enable(room);
  Item(kIdcAddPicture).Enable(room);
}

// Moves only the bottom edge. At a vertical factor of 1.5 the window is 580 * 1.5 = 870 high with
// the preview and 290 * 1.5 = 435 without.
void CQXVVMixerSetupDlg::SetWindowHeight() {
  double fx = 1, fy = 1;
  setup.Scale(&fx, &fy);
  const double h = (Item(kIdcShowPreview).Check() ? kHeightWithPreview : kHeightWithoutPreview) * fy;
  qxui::Rect r = WindowRect();
  r.bottom = r.top + static_cast<int>(std::lround(h));
  Move(r);
}

// Turns the picture's corner and size into a rectangle; it stays empty if WithPreview does not run
// the callback.
qxui::Rect CQXVVMixerSetupDlg::PreviewPlace() const {
  qxui::Rect place{};
  setup.WithPreview([&](const uint8_t*, int32_t w, int32_t h, int32_t x, int32_t y) {
    place = qxui::Rect{x, y, x + w, y + h};
  });
  return place;
}

void CQXVVMixerSetupDlg::PlacePreviewArea() {
  double fx = 1, fy = 1;
  setup.Scale(&fx, &fy);
  // Adding 0.5 before the cast rounds a positive value to the nearest pixel: 10.6 becomes 11, not
  // 10. The sizes below are rounded apart from the corner, so they depend on the scale alone.
  const int left = static_cast<int>(kPreviewLeft * fx + 0.5), top = static_cast<int>(kPreviewTop * fy + 0.5);
  Item(kIdcPreviewArea)
      .Move(qxui::Rect{left, top, left + static_cast<int>(kPreviewBoxWidth * fx + 0.5),
                       top + static_cast<int>(kPreviewBoxHeight * fy + 0.5)});
}

void CQXVVMixerSetupDlg::OnDrawItem(int id, qxui::Canvas& canvas) {
  // With the preview switched off nothing is painted, even if a repaint was already queued.
  if (id != kIdcPreviewArea || !setup.previewShown.load()) return;
  // The area lies at the preview box's place: the picture goes at its place
  // in the dialog, less the area's corner.
  const qxui::Rect area = Item(kIdcPreviewArea).Bounds();
  // The pixels are used only inside the callback. A picture at x 25 in an area starting at 20 is
  // drawn at 5.
  setup.WithPreview([&](const uint8_t* pixels, int32_t w, int32_t h, int32_t x, int32_t y) {
    canvas.Blit(pixels, w, h, true, x - area.left, y - area.top);
  });
}

void CQXVVMixerSetupDlg::OnSize(int sizeType, int cx, int cy) {
  Dialog::OnSize(sizeType, cx, cy);
  // A minimized or empty window has no usable size, so the last scale is kept.
  if (sizeType == qxui::kSizeMinimized || cx <= 0 || cy <= 0) return;
  const qxui::Rect g = Item(kIdcMixingGroup).Bounds();
  // The window's height also depends on the preview switch, so the group box is the preferred
  // measure. The client size serves only while the group has no extent.
  if (g.Width() > 0 && g.Height() > 0)
    setup.SetScale(g.Width() / kGroupWidth, g.Height() / kGroupHeight);
  else
    setup.SetScale(cx / kClientWidth, cy / kClientHeight);
  // Reads the scale back from the setup, so it must follow SetScale.
  PlacePreviewArea();
  Invalidate();
}

void CQXVVMixerSetupDlg::OnTimer(int id) {
  if (id != kTimerPublish) {
    Dialog::OnTimer(id);
    return;
  }
  setup.PublishIfChanged();
  // The instance pointer may be null, in which case no later start is looked for. A signal
  // restores the window before raising it, as it may be minimized.
  if (instance_ && instance_->TakeSignal()) {
    Show(qxui::kSwRestore);
    BringToFront();
  }
}

void CQXVVMixerSetupDlg::OnContextMenu(int screenX, int screenY) {
  qxui::MenuItem popup{qxui::kMenuPopup, std::string(), {}};
  popup.items.push_back(qxui::MenuItem{qxui::kMenuSeparator, std::string(), {}});
  popup.items.push_back(qxui::MenuItem{kSysAbout, kAboutItem, {}});
  // A result of 0 means that nothing was chosen.
  const int cmd = qxui::ShowPopupMenu(popup, this, screenX, screenY);
  if (cmd) OnSysCommand(cmd);
}

void CQXVVMixerSetupDlg::OnSysCommand(int command) {
  // The low four bits are masked off, as is usual for system commands: 16 to 31 all match
  // kSysAbout.
  if ((command & 0xFFF0) == kSysAbout) {
    CAboutDlg about(this);
    about.DoModal();
  }
}

// Runs the source dialog on an existing source and settles the outcome. OK keeps what the dialog
// has already stored, cancelling an addition removes the source, and cancelling a change restores
// the record.
void CQXVVMixerSetupDlg::RunSourceDialog(int32_t index, const char* title, bool adding) {
  const int32_t selectedBefore = setup.selectedOnly.load();
  // Copied before the dialog is run, because its OnInitDialog already stores a recomputed record.
  const VideoMixerSource kept = setup.Record(index);
  CDlgAddPic dlg(setup, index, title, this);
  const int result = dlg.DoModal();
  // The dialog's own check box wrote to this shared switch, so the main dialog's value returns
  // after OK and cancel alike.
  setup.selectedOnly.store(selectedBefore);
  if (result == qxui::kIdOk) {
    setup.MarkChanged();
  } else if (adding) {
    setup.RemoveSource(index);
    FillSourceList();
    // The count is already reduced here; with no source left the index is -1, which clears the
    // selection.
    SelectLine(setup.Count() - 1);
  } else {
    // The placement and colours from before; the picture or stream stays.
    setup.StoreRecord(index, kept);
    setup.MarkChanged();
  }
  UpdateButtons();
}

// The source is added before its settings are edited, because the source dialog works by index.
// Passing true lets a cancel remove it again.
void CQXVVMixerSetupDlg::OnAddMonitor() {
  if (setup.Count() >= kVideoMixerMaxSources) return;
  std::vector<MonitorOutput> outputs = ListMonitorOutputs();
  if (outputs.empty()) {
    qxui::MessageBox(kNoMonitorMessage, qxui::kMbOk | qxui::kMbIconInformation);
    return;
  }
  CDlgAddMon chooser(std::move(outputs), this);
  if (chooser.DoModal() != qxui::kIdOk) return;
  if (!setup.AddMonitor(chooser.chosen)) return;
  FillSourceList();
  SelectLine(setup.Count() - 1);
  RunSourceDialog(setup.Count() - 1, kAddMonitorTitle, true);
}

void CQXVVMixerSetupDlg::OnAddPicture() {
  if (setup.Count() >= kVideoMixerMaxSources) return;
  const std::string path = qxui::ChooseOpenFile(std::string(), kPictureFilter);
  if (path.empty()) return;
  // The length is checked before the setup is touched, so a path that is too long adds nothing.
  if (!MixerSourceNameFits(path)) {
    qxui::MessageBox(qxui::FieldTooLongText(kPictureFieldName, kMixerSourceNameUnits, true),
                     qxui::kMbOk | qxui::kMbIconWarning);
    return;
  }
  bool undecodable = false;
  if (!setup.AddPicture(path, &undecodable)) {
    // The flag tells a file that cannot be decoded from other failures, and only the former gets
    // this message.
    if (undecodable) qxui::MessageBox(kUnusableFileMessage, qxui::kMbOk | qxui::kMbIconWarning);
    return;
  }
  FillSourceList();
  SelectLine(setup.Count() - 1);
  RunSourceDialog(setup.Count() - 1, kAddPictureTitle, true);
}

void CQXVVMixerSetupDlg::OnChangeSource() {
  const int32_t i = Item(kIdcSources).CurSel();
  if (i < 0) return;
  // Passing false makes a cancel restore the old record instead of removing the source.
  RunSourceDialog(i, kChangeSourceTitle, false);
}

void CQXVVMixerSetupDlg::OnBringToFront() {
  const int32_t i = Item(kIdcSources).CurSel();
  if (i < 0) return;
  setup.BringToFront(i);
  FillSourceList();
  // The frontmost source is the last line of the list, so the selection follows the moved source
  // there.
  SelectLine(setup.Count() - 1);
  setup.MarkChanged();
}

void CQXVVMixerSetupDlg::OnDeleteSource() {
  const int32_t i = Item(kIdcSources).CurSel();
  if (i < 0) return;
  setup.RemoveSource(i);
  FillSourceList();
  // Selects the last remaining line. After the only source is deleted this is -1, and
  // UpdateButtons then disables the buttons that need a selection.
  SelectLine(setup.Count() - 1);
  UpdateButtons();
  setup.MarkChanged();
}

void CQXVVMixerSetupDlg::OnApply() {
  if (!UpdateData(true)) return;
  // Takes the rate in thousandths, as in OnInitDialog: 12.5 is passed as 12500.
  setup.ApplyOutput(width_, height_, static_cast<int32_t>(fps_ * 1000));
  Invalidate();
  setup.MarkChanged();
}

void CQXVVMixerSetupDlg::OnOK() {
  // The values are checked before anything is stopped: a refused value
  // leaves the dialog open and working.
  if (!UpdateData(true)) return;
  // The values on screen go into the setup before Save, so a size or rate typed without pressing
  // Apply is kept too. Shutdown comes only after the save.
  setup.SetPreviewSwitches(shown_, selectedOnly_);
  setup.ApplyOutput(width_, height_, static_cast<int32_t>(fps_ * 1000));
  setup.SetSwitches(frontMostOnly_, mirror_, flip_);
  setup.Save(setupPath);
  Shutdown();
  EndDialog(qxui::kIdOk);
}

// Ends without calling Save, so edits made in this run are not written to setupPath here.
void CQXVVMixerSetupDlg::OnCancel() {
  Shutdown();
  EndDialog(qxui::kIdCancel);
}

// Reached from OK, cancel, window destruction and the destructor, so the flag lets the work run
// once. The preview stops first because its callback uses this dialog. The timer is ended only
// while the window exists, as the destructor may run without one.
void CQXVVMixerSetupDlg::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  setup.StopPreview();
  if (IsCreated()) KillTimer(kTimerPublish);
  setup.Shutdown();
}

void CQXVVMixerSetupDlg::OnDestroy() {
  // Runs before the base class handles the destruction, for a window closed without OK or cancel.
  Shutdown();
  Dialog::OnDestroy();
}

}  // namespace qx::mixers
