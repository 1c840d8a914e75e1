/*
 * Connects the settings window to the mixer core. Control events are written into the selected
 * input's record and, for pitch, echo and low-pass, also rebuild or free that input's stage; in
 * the other direction, selecting an input loads its record into the controls. The mixing thread
 * reports new meter values through a posted call, and a timer publishes changed records. Whichever
 * way the window closes, Shutdown stops the core before saving, and only its first call has an
 * effect.
 */
#include "mixers/audio/ui/amixer_dialog.h"

#include <algorithm>
#include <cmath>

#include "common/suite/suite.h"
#include "common/ui/about_dlg.h"
#include "mixers/audio/ui/resource.h"
#include "ui/prompt.h"
#include "ui/resources.h"

namespace qx::mixers {

using qxui::Ctl;
using namespace amixer;

namespace {

constexpr int kTimerPublish = 1;

struct StageControls {
  MixStage stage;
  int check, slider, label;
};
// The switches that have a processing stage behind them; the volume, AGC and balance switches work
// from the record alone.
constexpr StageControls kStageControls[] = {
    {MixStage::kPitch, kIdcPitch, kIdcPitchSlider, kIdcPitchLabel},
    {MixStage::kEcho, kIdcEcho, kIdcEchoSlider, kIdcEchoLabel},
    {MixStage::kLowPass, kIdcLowPass, kIdcLowPassSlider, kIdcLowPassLabel},
};
// Every switch with its slider and label (0: none).
struct SwitchControls {
  int check, slider, label;
};
constexpr SwitchControls kSwitches[] = {
    {kIdcPitch, kIdcPitchSlider, kIdcPitchLabel},
    {kIdcEcho, kIdcEchoSlider, kIdcEchoLabel},
    {kIdcLowPass, kIdcLowPassSlider, kIdcLowPassLabel},
    {kIdcVolume, kIdcVolumeSlider, kIdcVolumeLabel},
    {kIdcAgc, 0, 0},
    {kIdcBalance, kIdcBalanceSlider, kIdcBalanceLabel},
};

// Rounds to the nearest pixel. BuildBars and OnDrawItem both place the bars through it, so the
// control's edges and the drawn bars agree.
int Scaled(double v, double factor) {
  return static_cast<int>(std::lround(v * factor));
}

}  // namespace

const qxui::DialogTemplate& AMixerTemplate() {
  static const qxui::DialogTemplate t{
      kIddAMixer,
      kAMixerCaption,
      "MS UI Gothic",
      9,
      294,
      313,
      qxui::kDsMinimizeBox,
      {
          {Ctl::Static, -1, "ミキシング対象外の音源(&N)", 7, 7, 135, 8},
          {Ctl::ListBox, kIdcOutside, "", 7, 18, 135, 66},
          {Ctl::PushButton, kIdcAdd, "選択音源を対象に追加(&A)", 7, 87, 135, 14},
          {Ctl::Static, -1, "ミキシング対象の音源(&T)", 152, 7, 135, 8},
          {Ctl::ListBox, kIdcMixed, "", 152, 18, 135, 66},
          {Ctl::PushButton, kIdcRemove, "選択音源を対象から外す(&D)", 152, 87, 135, 14},
          {Ctl::GroupBox, -1, "選択音源の詳細", 7, 106, 280, 132},
          {Ctl::CheckBox, kIdcPitch, "ピッチ変更(&P)", 14, 120, 96, 10},
          {Ctl::Slider, kIdcPitchSlider, "", 110, 118, 60, 15},
          {Ctl::Static, kIdcPitchLabel, "0%", 172, 120, 30, 8, qxui::kCsRight},
          {Ctl::CheckBox, kIdcEcho, "エコー効果(&E)", 14, 140, 96, 10},
          {Ctl::Slider, kIdcEchoSlider, "", 110, 138, 60, 15},
          {Ctl::Static, kIdcEchoLabel, "50%", 172, 140, 30, 8, qxui::kCsRight},
          {Ctl::CheckBox, kIdcLowPass, "ローパスフィルター(&F)", 14, 160, 96, 10},
          {Ctl::Slider, kIdcLowPassSlider, "", 110, 158, 60, 15},
          {Ctl::Static, kIdcLowPassLabel, "2.5kHz", 172, 160, 30, 8, qxui::kCsRight},
          {Ctl::CheckBox, kIdcVolume, "音量(&V)", 14, 180, 96, 10},
          {Ctl::Slider, kIdcVolumeSlider, "", 110, 178, 60, 15},
          {Ctl::Static, kIdcVolumeLabel, "0dB", 172, 180, 30, 8, qxui::kCsRight},
          {Ctl::CheckBox, kIdcAgc, "AGC(&G)", 14, 200, 96, 10},
          {Ctl::CheckBox, kIdcBalance, "バランス(&B)", 14, 220, 96, 10},
          {Ctl::Slider, kIdcBalanceSlider, "", 110, 218, 60, 15},
          {Ctl::Static, kIdcBalanceLabel, "0", 172, 220, 30, 8, qxui::kCsRight},
          {Ctl::Static, -1, "IN", 208, 116, 20, 8, qxui::kCsCenter},
          {Ctl::Static, -1, "OUT", 229, 116, 24, 8, qxui::kCsCenter},
          {Ctl::Static, -1, "MIX", 254, 116, 22, 8, qxui::kCsCenter},
          {Ctl::OwnerDraw, kIdcMeters, "", 208, 125, 68, 28},
          {Ctl::CheckBox, kIdcMonitor, "ミキシング結果を以下の再生デバイスに出力して確認(&M)", 7, 246, 280, 10},
          {Ctl::ComboBox, kIdcOutputDevice, "", 7, 260, 280, 100},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 176, 292, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 232, 292, 55, 14},
      },
  };
  return t;
}
QXUI_DIALOG_TEMPLATE(AMixerTemplate);

// Only wires the controls to their handlers; the core is opened later, in OnInitDialog.
CSetupDialogDlg::CSetupDialogDlg(SingleInstance* instance)
    : Dialog(AMixerTemplate()), setupPath(AudioMixerSetupPath()), instance_(instance) {
  OnCommand(kIdcAdd, [this] { OnAddToMix(); });
  OnCommand(kIdcRemove, [this] { OnRemoveFromMix(); });
  for (int id : {kIdcVolume, kIdcAgc, kIdcBalance}) {
    // Storing the record is enough for these three, because ProcessInputBlock reads their switches
    // and values from it on each pass.
    OnCommand(id, [this] {
      if (SelectedInput() < 0) return;
      StoreSelectedInput();
      UpdateControlStates();
    });
  }
  for (const StageControls& s : kStageControls) {
    // s is captured by copy, since the handler runs long after the loop variable is gone.
    OnCommand(s.check, [this, s] { OnStageSwitch(s.stage, s.check); });
    OnNotify(s.slider, qxui::kNotifyScroll, [this, s] { OnSlider(s.slider); });
  }
  for (int id : {kIdcVolumeSlider, kIdcBalanceSlider}) OnNotify(id, qxui::kNotifyScroll, [this, id] { OnSlider(id); });
  OnNotify(kIdcMixed, qxui::kNotifySelChange, [this] {
    ShowSelectedInput();
    UpdateControlStates();
  });
  OnCommand(kIdcMonitor, [this] { OnMonitorSwitch(); });
  OnNotify(kIdcOutputDevice, qxui::kNotifySelChange, [this] { OnOutputDevice(); });
  OnCommand(kSysAbout, [this] { OnSysCommand(kSysAbout); });
}

// Does nothing when OK, Cancel or the window's destruction has already shut the core down.
CSetupDialogDlg::~CSetupDialogDlg() {
  Shutdown(false);
}

// The order matters: the core is opened before the lists and the saved monitor choice are read
// from it, and onMeters is set before Start because the mixing thread calls it.
bool CSetupDialogDlg::OnInitDialog() {
  SetText(kAMixerCaption);
  qxui::LoadResourcePicture("BITMAP", kIdbMeterLit, &litPicture_);
  qxui::LoadResourcePicture("BITMAP", kIdbMeterDark, &darkPicture_);
  core.Open(setupPath);

  for (const SwitchControls& s : kSwitches) {
    if (!s.slider) continue;
    Item(s.slider).SetRange(0, 100);
    Item(s.slider).SetPos(50);
  }
  qxui::Control outputs = Item(kIdcOutputDevice);
  for (const std::string& name : core.OutputList()) outputs.AddString(name);
  const std::string saved = core.MonitorDevice();
  // A saved output that is no longer listed falls back to entry 0, the default output.
  const int found = saved.empty() ? -1 : outputs.FindStringExact(saved);
  outputs.SetCurSel(found >= 0 ? found : 0);
  Item(kIdcMonitor).SetCheck(core.MonitorOn() ? 1 : 0);
  // Writes the text of the entry really selected back to the core, as it can differ from the saved
  // name after the fallback.
  core.SetMonitorSwitch(core.MonitorOn(), outputs.ItemText(outputs.CurSel()));
  if (core.MonitorOn()) RestartMonitor();

  FillLists();
  ShowSelectedInput();
  UpdateControlStates();

  core.onMeters = [this] {
    // Runs on the mixing thread. While one redraw is still queued further ones are dropped, so a
    // busy interface does not collect a backlog of calls.
    if (paintPending_.exchange(true)) return;
    PostCall([this] {
      // Cleared before the redraw is requested, so a pass that ends from here on can queue the
      // next one.
      paintPending_.store(false);
      Item(kIdcMeters).Invalidate();
    });
  };
  core.Start();
  SetTimer(kTimerPublish, 100);
  const qxui::Rect client = ClientRect();
  BuildBars(client.Width(), client.Height());
  return true;
}

// Gives the core's index, which is kept as the line's item data. The line number itself would not
// do, because each list shows only part of the inputs.
int32_t CSetupDialogDlg::SelectedInput() const {
  const qxui::Control list = const_cast<CSetupDialogDlg*>(this)->Item(kIdcMixed);
  const int sel = list.CurSel();
  return sel < 0 ? -1 : static_cast<int32_t>(list.ItemData(sel));
}

// Rebuilds both lists and selects the first line of each, so the earlier selection is lost.
// Callers follow it with ShowSelectedInput and UpdateControlStates to bring the rest of the window
// in line.
void CSetupDialogDlg::FillLists() {
  for (const bool inMix : {false, true}) {
    qxui::Control list = Item(inMix ? kIdcMixed : kIdcOutside);
    list.ResetContent();
    for (const int32_t i : core.Listed(inMix)) {
      const int line = list.AddString(AudioInputName(core.Record(i)));
      list.SetItemData(line, i);
    }
    list.SetCurSel(list.Count() > 0 ? 0 : -1);
  }
  // A pass without inputs leaves the mix levels as they were, so the last ones would stay lit if
  // they were not cleared here.
  if (core.Listed(true).empty()) core.ClearLevels(true, false);
}

void CSetupDialogDlg::ShowLabels() {
  Item(kIdcVolumeLabel).SetText(VolumeLabel(Item(kIdcVolumeSlider).Pos()));
  Item(kIdcPitchLabel).SetText(PitchLabel(Item(kIdcPitchSlider).Pos()));
  Item(kIdcEchoLabel).SetText(EchoLabel(Item(kIdcEchoSlider).Pos()));
  Item(kIdcLowPassLabel).SetText(LowPassLabel(Item(kIdcLowPassSlider).Pos()));
  Item(kIdcBalanceLabel).SetText(BalanceLabel(Item(kIdcBalanceSlider).Pos()));
}

// With no selection the meter source becomes -1 and the controls keep their old positions;
// UpdateControlStates is what greys them out.
void CSetupDialogDlg::ShowSelectedInput() {
  const int32_t i = SelectedInput();
  core.SetMeterSource(i);
  if (i < 0) return;
  const AudioMixerInput r = core.Record(i);
  Item(kIdcVolume).SetCheck(r.volumeOn ? 1 : 0);
  Item(kIdcAgc).SetCheck(r.agcOn ? 1 : 0);
  Item(kIdcBalance).SetCheck(r.balanceOn ? 1 : 0);
  Item(kIdcEcho).SetCheck(r.echoOn ? 1 : 0);
  Item(kIdcPitch).SetCheck(r.pitchOn ? 1 : 0);
  Item(kIdcLowPass).SetCheck(r.lowPassOn ? 1 : 0);
  Item(kIdcVolumeSlider).SetPos(r.volume);
  Item(kIdcBalanceSlider).SetPos(r.balance);
  Item(kIdcEchoSlider).SetPos(r.echo);
  Item(kIdcPitchSlider).SetPos(r.pitch);
  Item(kIdcLowPassSlider).SetPos(r.lowPass);
  ShowLabels();
  // A record can arrive with a switch on and no stage yet, for example from setup.bin, so the
  // stages are matched to the switches here.
  core.SyncStages(i);
}

// Collects the controls into a blank record. Fields without a control, such as the name, stay
// empty in it, so only the control values may be taken over from it.
void CSetupDialogDlg::StoreSelectedInput() {
  const int32_t i = SelectedInput();
  if (i < 0) return;
  AudioMixerInput c{};
  c.volumeOn = static_cast<uint8_t>(Item(kIdcVolume).Check());
  // Limited before the cast because the field has 8 bits and a position outside 0 to 255 would
  // wrap.
  c.volume = static_cast<uint8_t>(std::clamp(Item(kIdcVolumeSlider).Pos(), 0, 100));
  c.agcOn = Item(kIdcAgc).Check();
  c.balanceOn = static_cast<uint8_t>(Item(kIdcBalance).Check());
  c.balance = static_cast<uint8_t>(std::clamp(Item(kIdcBalanceSlider).Pos(), 0, 100));
  c.echoOn = Item(kIdcEcho).Check();
  c.echo = Item(kIdcEchoSlider).Pos();
  c.pitchOn = Item(kIdcPitch).Check();
  c.pitch = Item(kIdcPitchSlider).Pos();
  c.lowPassOn = Item(kIdcLowPass).Check();
  c.lowPass = Item(kIdcLowPassSlider).Pos();
  core.StoreInput(i, c);
}

// Must run after a change of selection or of a switch: a slider and its label are enabled only
// while an input is selected and its switch is checked.
void CSetupDialogDlg::UpdateControlStates() {
  const bool selected = SelectedInput() >= 0;
  for (const SwitchControls& s : kSwitches) {
    Item(s.check).Enable(selected);
    const bool on = selected && Item(s.check).Check() != 0;
    if (s.slider) Item(s.slider).Enable(on);
    if (s.label) Item(s.label).Enable(on);
  }
  Item(kIdcRemove).Enable(selected);
  Item(kIdcAdd).Enable(Item(kIdcOutside).CurSel() >= 0);
}

void CSetupDialogDlg::OnStageSwitch(MixStage stage, int checkId) {
  const int32_t i = SelectedInput();
  if (i < 0) return;
  // Stored first, because ReplaceStage builds the stage from the value in the record.
  StoreSelectedInput();
  if (Item(checkId).Check())
    core.ReplaceStage(i, stage);
  else
    core.FreeStage(i, stage);
  UpdateControlStates();
}

void CSetupDialogDlg::OnSlider(int sliderId) {
  const int32_t i = SelectedInput();
  if (i < 0) return;
  StoreSelectedInput();
  // Volume and balance sliders match no entry here and are only stored. The other three get a new
  // stage at each scroll event, which discards the sound held in the old one.
  for (const StageControls& s : kStageControls)
    if (s.slider == sliderId) core.ReplaceStage(i, s.stage);
  ShowLabels();
}

void CSetupDialogDlg::OnAddToMix() {
  const qxui::Control outside = Item(kIdcOutside);
  const int sel = outside.CurSel();
  if (sel < 0) {
    core.SetMeterSource(-1);
    core.ClearLevels(true, true);
    return;
  }
  // The index is read before FillLists, which empties the list it comes from.
  const int32_t input = static_cast<int32_t>(outside.ItemData(sel));
  core.AddToMix(input);
  FillLists();
  // The added input is the one edited.
  qxui::Control mixed = Item(kIdcMixed);
  // The lists follow the core's order, so the added input need not be the last line and is looked
  // up by its index.
  for (int line = 0; line < mixed.Count(); ++line)
    if (mixed.ItemData(line) == input) mixed.SetCurSel(line);
  ShowSelectedInput();
  UpdateControlStates();
}

// FillLists then selects the first input left in the mix, and the controls and meters move to that
// one; with none left they are disabled and the meter source is -1.
void CSetupDialogDlg::OnRemoveFromMix() {
  const int32_t i = SelectedInput();
  if (i < 0) return;
  core.RemoveFromMix(i);
  FillLists();
  ShowSelectedInput();
  UpdateControlStates();
}

// Entry 0 is passed with a flag because its text is a caption, not a device name. No selection
// counts as entry 0.
void CSetupDialogDlg::RestartMonitor() {
  const qxui::Control outputs = Item(kIdcOutputDevice);
  const int sel = std::max(0, outputs.CurSel());
  core.StartMonitor(outputs.ItemText(sel), sel == 0);
}

void CSetupDialogDlg::OnMonitorSwitch() {
  const qxui::Control outputs = Item(kIdcOutputDevice);
  const bool on = Item(kIdcMonitor).Check() != 0;
  core.SetMonitorSwitch(on, outputs.ItemText(std::max(0, outputs.CurSel())));
  if (on)
    RestartMonitor();
  else
    core.StopMonitor();
}

void CSetupDialogDlg::OnOutputDevice() {
  const qxui::Control outputs = Item(kIdcOutputDevice);
  core.SetMonitorSwitch(Item(kIdcMonitor).Check() != 0, outputs.ItemText(std::max(0, outputs.CurSel())));
  RestartMonitor();
}

// Scales the lit and dark bar pictures to the client size once, so that drawing only has to copy
// rows. The meter control is then moved to span from the left edge of the first bar to the right
// edge of the last.
void CSetupDialogDlg::BuildBars(int cx, int cy) {
  const double fx = cx / kMeterClientWidth, fy = cy / kMeterClientHeight;
  // At least one pixel each way, since a very small window would otherwise round the size to 0.
  const int w = std::max(1, Scaled(kMeterWidth, fx)), h = std::max(1, Scaled(kMeterHeight, fy));
  for (auto [picture, bar] : {std::pair{&litPicture_, &litBar_}, std::pair{&darkPicture_, &darkBar_}}) {
    bar->Create(w, h);
    if (!picture->IsNull())
      bar->StretchBlit(picture->Bits(), picture->Width(), picture->Height(), false, qxui::Rect{0, 0, w, h}, true,
                       picture->Stride());
  }
  const int left = Scaled(kMeterX[0], fx), top = Scaled(kMeterTop, fy);
  const int right = Scaled(kMeterX[5], fx) + w;
  Item(kIdcMeters).Move(qxui::Rect{left, top, right, top + h});
}

void CSetupDialogDlg::OnSize(int sizeType, int cx, int cy) {
  Dialog::OnSize(sizeType, cx, cy);
  // Keeps the present bars while the window is minimized or has no area, when there is no useful
  // size to scale to.
  if (sizeType == qxui::kSizeMinimized || cx <= 0 || cy <= 0) return;
  BuildBars(cx, cy);
  Invalidate();
}

// Draws each lit bar whole and covers it from the top with rows of the dark one. With a height of
// 40 and level 7, 40 * 3 / 10 = 12 rows are covered and the lower 28 stay lit; level 10 covers
// nothing.
void CSetupDialogDlg::OnDrawItem(int id, qxui::Canvas& canvas) {
  if (id != kIdcMeters || litBar_.IsNull()) return;
  int32_t levels[6];
  core.Levels(levels);
  const qxui::Rect client = ClientRect();
  const double fx = client.Width() / kMeterClientWidth;
  const int origin = Scaled(kMeterX[0], fx);
  for (int k = 0; k < 6; ++k) {
    // kMeterX is measured in the dialog, while the canvas starts at the control's left edge, hence
    // the subtraction.
    const int x = Scaled(kMeterX[k], fx) - origin;
    canvas.DrawCanvas(litBar_, x, 0);
    const int level = std::clamp(levels[k], 0, 10);
    const int covered = darkBar_.Height() * (10 - level) / 10;
    if (covered > 0) canvas.Blit(darkBar_.Bits(), darkBar_.Width(), covered, false, x, 0, darkBar_.Stride());
  }
}

void CSetupDialogDlg::OnTimer(int id) {
  if (id != kTimerPublish) {
    Dialog::OnTimer(id);
    return;
  }
  core.PublishIfChanged();
  // A later start of the program only leaves a signal, so the running window looks for it on each
  // tick and comes to the front.
  if (instance_ && instance_->TakeSignal()) {
    Show(qxui::kSwRestore);
    BringToFront();
  }
}

void CSetupDialogDlg::OnContextMenu(int screenX, int screenY) {
  qxui::MenuItem popup{qxui::kMenuPopup, std::string(), {}};
  popup.items.push_back(qxui::MenuItem{qxui::kMenuSeparator, std::string(), {}});
  popup.items.push_back(qxui::MenuItem{kSysAbout, kAMixerAboutItem, {}});
  const int cmd = qxui::ShowPopupMenu(popup, this, screenX, screenY);
  // A result of 0 means that no entry was chosen.
  if (cmd) OnSysCommand(cmd);
}

void CSetupDialogDlg::OnSysCommand(int command) {
  // Windows uses the low four bits of a system command itself, so they are masked off before the
  // comparison.
  if ((command & 0xFFF0) == kSysAbout) {
    CAboutDlg about(this);
    about.DoModal();
  }
}

// The first call decides what is saved. After Cancel has passed true, the false from OnDestroy or
// the destructor finds the flag set and cannot overwrite the restored records.
void CSetupDialogDlg::Shutdown(bool restore) {
  if (shutDown_) return;
  shutDown_ = true;
  // The timer stops before the core does, so no tick publishes records after StopAll has ended the
  // publication.
  if (IsCreated()) KillTimer(kTimerPublish);
  core.StopAll();
  // The dialog closes even when the file cannot be written (the old file stays).
  core.Save(restore);
}

void CSetupDialogDlg::OnOK() {
  Shutdown(false);
  EndDialog(qxui::kIdOk);
}

// Saves the records as they were read at start, which drops this session's changes from the file.
void CSetupDialogDlg::OnCancel() {
  Shutdown(true);
  EndDialog(qxui::kIdCancel);
}

// Covers a window destroyed without OK or Cancel; the current records are then saved, as with OK.
void CSetupDialogDlg::OnDestroy() {
  Shutdown(false);
  Dialog::OnDestroy();
}

}  // namespace qx::mixers
