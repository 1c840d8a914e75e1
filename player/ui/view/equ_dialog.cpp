/*
 * Runs the equaliser dialog, turning slider positions into gains that go at once into both the
 * settings record and the live values, so a change takes effect while the dialog is open. The
 * combo box lists presets_ in order, so a list index is used directly as an index into presets_.
 * The last entry is special: moved sliders select it, and new presets are inserted before it.
 * Register, delete, import and reset all refill the list, save the file and then set the button
 * caption, which depends on the new selection. OnInitDialog remembers the starting gains and
 * switch for OnCancel.
 */
#include "player/ui/view/equ_dialog.h"

#include <algorithm>
#include <utility>

#include "player/core/rules/file_ops.h"
#include "player/ui/library/prompt_dialogs.h"
#include "ui/prompt.h"

namespace qx::player {

using qxui::Ctl;

namespace {

// In the order of the slider ids, the label ids and every gains array: the bands first, the
// booster last.
constexpr const char* kBandNames[kEqualiserGainCount] = {"32Hz", "64Hz", "125Hz", "250Hz", "500Hz",     "1kHz",
                                                         "2kHz", "4kHz", "8kHz",  "16kHz", "ブースター"};
// Band 9 starts at 7 + 26 * 9 = 241 and ends at 265, so the booster at 275 stands a little apart.
// It ends at 317, level with the right edge of the button row.
constexpr int kBandX = 7, kBandStep = 26, kBandWidth = 24, kBoosterX = 275, kBoosterWidth = 42;

std::vector<qxui::ControlTemplate> EquControls() {
  std::vector<qxui::ControlTemplate> c = {
      {Ctl::CheckBox, kIdcEquOn, "イコライザ機能を有効にする", 7, 7, 140, 10},
      {Ctl::ComboBox, kIdcEquPresets, "", 7, 22, 150, 120},
      {Ctl::PushButton, kIdcEquRegister, "登録", 161, 21, 36, 14},
      {Ctl::PushButton, kIdcEquImport, "入力", 201, 21, 36, 14},
      {Ctl::PushButton, kIdcEquExport, "出力", 241, 21, 36, 14},
      {Ctl::PushButton, kIdcEquReset, "初期化", 281, 21, 36, 14},
  };
  for (int i = 0; i < kEqualiserGainCount; ++i) {
    const bool booster = i == kEqualiserGainCount - 1;
    const int x = booster ? kBoosterX : kBandX + kBandStep * i;
    const int w = booster ? kBoosterWidth : kBandWidth;
    c.push_back({Ctl::Static, -1, kBandNames[i], x, 42, w, 8, qxui::kCsCenter});
    c.push_back({Ctl::Slider, kIdcEquSlider[i], "", x, 52, w, 100, qxui::kCsVertical});
    c.push_back({Ctl::Static, kIdcEquLabel[i], "0dB", x, 155, w, 8, qxui::kCsCenter});
  }
  c.push_back({Ctl::DefPushButton, qxui::kIdOk, "OK", 213, 170, 50, 14});
  c.push_back({Ctl::PushButton, qxui::kIdCancel, "キャンセル", 267, 170, 50, 14});
  return c;
}

}  // namespace

// Built on the first call and kept, so the reference stays valid for the base class and for later
// dialogs.
const qxui::DialogTemplate& CDlgEqu::Template() {
  static const qxui::DialogTemplate t{kIddEqualizer, "イコライザ設定", "MS UI Gothic", 9, 324, 191, 0, EquControls()};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgEqu::Template);

// The constructor only stores and wires; controls are first touched in OnInitDialog. Both pointers
// are borrowed and used without a null check, so they must be valid for as long as the dialog is.
CDlgEqu::CDlgEqu(PlayerSettings* settings, PlayerLiveSettings* live, std::string presetPath, qxui::Window* parent)
    : Dialog(Template(), parent), settings_(settings), live_(live), presetPath_(std::move(presetPath)) {
  OnCommand(kIdcEquOn, [this] {
    // The box has to be read into check_ first: the two records and EnableControls all take the
    // state from there.
    UpdateData(true);
    settings_->EqualiserOn = check_;
    live_->EqualiserOn = check_;
    EnableControls();
  });
  OnNotify(kIdcEquPresets, qxui::kNotifySelChange, [this] { OnSelect(); });
  for (int id : kIdcEquSlider) OnNotify(id, qxui::kNotifyScroll, [this] { OnSlider(); });
  OnCommand(kIdcEquRegister, [this] { OnRegisterOrDelete(); });
  OnCommand(kIdcEquImport, [this] { Import(); });
  OnCommand(kIdcEquExport, [this] { Export(); });
  OnCommand(kIdcEquReset, [this] { Reset(); });
}

bool CDlgEqu::OnInitDialog() {
  // The built-in presets stand in for an unreadable file in memory only; the file is written at
  // the first change to the list.
  if (!ReadPresetFile(presetPath_, &presets_)) presets_ = BuildDefaultPresets();
  FillList(FindStoredPreset(presets_, settings_->EqualiserPreset));
  check_ = settings_->EqualiserOn ? 1 : 0;
  // Kept as stored, while check_ is reduced to 0 or 1 for the box.
  savedOn_ = settings_->EqualiserOn;
  for (int i = 0; i < kEqualiserBands; ++i) savedGains_[size_t(i)] = settings_->EqualiserGains[size_t(i)];
  // The boost is a field of its own in the settings but the last element here, so one loop can set
  // all the sliders.
  savedGains_[kEqualiserBands] = settings_->EqualiserBoost;
  for (int i = 0; i < kEqualiserGainCount; ++i) {
    qxui::Control slider = Item(kIdcEquSlider[i]);
    // The range comes first, so that the position is set against its final limits.
    slider.SetRange(kEqualiserSliderMin, kEqualiserSliderMax);
    slider.SetPos(SliderPosOfGain(savedGains_[size_t(i)]));
  }
  LabelsFromSliders();
  UpdateData(false);
  SetCaption();
  EnableControls();
  return true;
}

void CDlgEqu::DoDataExchange(qxui::DataExchange& dx) {
  dx.Check(kIdcEquOn, check_);
}

// The on/off box is left out on purpose: disabled with the rest, it could not switch the equaliser
// on again.
void CDlgEqu::EnableControls() {
  const bool on = check_ != 0;
  for (int id : {kIdcEquPresets, kIdcEquRegister, kIdcEquImport, kIdcEquExport, kIdcEquReset}) Item(id).Enable(on);
  for (int id : kIdcEquSlider) Item(id).Enable(on);
}

void CDlgEqu::FillList(int select) {
  qxui::Control list = Item(kIdcEquPresets);
  list.ResetContent();
  for (const EqualizerPreset& p : presets_) list.AddString(p.name);
  // An empty list is handled before the clamp, whose upper bound would otherwise be -1, below the
  // lower one. With 12 presets a request for 12 selects 11.
  list.SetCurSel(presets_.empty() ? -1 : std::clamp(select, 0, int(presets_.size()) - 1));
}

// The last entry is the registration slot.
void CDlgEqu::SetCaption() {
  const int s = Item(kIdcEquPresets).CurSel();
  Item(kIdcEquRegister).SetText(s == int(presets_.size()) - 1 ? "登録" : "削除");
}

// Moves sliders and labels only; the gains come into force when GainsFromSliders reads the sliders
// back.
void CDlgEqu::SlidersFrom(const EqualizerPreset& preset) {
  for (int i = 0; i < kEqualiserGainCount; ++i) Item(kIdcEquSlider[i]).SetPos(SliderPosOfGain(preset.gains[size_t(i)]));
  LabelsFromSliders();
}

// The one place where positions become gains, so labels, settings, live values and a newly
// registered preset agree.
std::array<double, kEqualiserGainCount> CDlgEqu::SliderGains() {
  std::array<double, kEqualiserGainCount> g{};
  for (int i = 0; i < kEqualiserGainCount; ++i) g[size_t(i)] = GainOfSliderPos(Item(kIdcEquSlider[i]).Pos());
  return g;
}

void CDlgEqu::LabelsFromSliders() {
  const std::array<double, kEqualiserGainCount> g = SliderGains();
  for (int i = 0; i < kEqualiserGainCount; ++i) Item(kIdcEquLabel[i]).SetText(GainLabel(g[size_t(i)]));
}

// The gains in force: the record and the values the audio output thread
// reads for its next block.
void CDlgEqu::GainsFromSliders() {
  const std::array<double, kEqualiserGainCount> g = SliderGains();
  for (int i = 0; i < kEqualiserBands; ++i) {
    settings_->EqualiserGains[size_t(i)] = g[size_t(i)];
    live_->EqualiserGains[size_t(i)] = g[size_t(i)];
  }
  settings_->EqualiserBoost = g[kEqualiserBands];
  live_->EqualiserBoost = g[kEqualiserBands];
}

void CDlgEqu::OnSelect() {
  const int s = Item(kIdcEquPresets).CurSel();
  // Without a selection the index is negative and must not reach presets_.
  if (s < 0 || s >= int(presets_.size())) return;
  SlidersFrom(presets_[size_t(s)]);
  GainsFromSliders();
  SetCaption();
}

void CDlgEqu::OnSlider() {
  // Hand-moved sliders no longer match a named preset, so the selection goes to the last entry,
  // from which they can be registered.
  Item(kIdcEquPresets).SetCurSel(int(presets_.size()) - 1);
  LabelsFromSliders();
  GainsFromSliders();
  Item(kIdcEquRegister).SetText("登録");
}

void CDlgEqu::OnRegisterOrDelete() {
  const int s = Item(kIdcEquPresets).CurSel();
  if (s < 0) return;
  // The same test as in SetCaption, so the button does what it says: with 5 entries, index 4
  // registers and 0 to 3 delete.
  if (s == int(presets_.size()) - 1)
    Register();
  else
    Delete(s);
}

// Asks until the name is usable and unused; cancelling the input leaves the list and the file
// untouched. The rejected name is offered again for correction.
void CDlgEqu::Register() {
  std::string name;
  for (;;) {
    CDlgAdrInput input(this);
    input.caption = "登録";
    input.label = "登録名";
    input.input = name;
    if (input.DoModal() != qxui::kIdOk) return;
    // A name fits its record: 1..255 bytes of UTF-8, cut at a character.
    name = LimitPresetName(input.input);
    // An empty name asks again without a message.
    if (name.empty()) continue;
    // The settings keep the chosen name whole, or it could not be chosen
    // again at the next opening.
    if (!PresetNameFitsRecord(name)) {
      qxui::MessageBox(kPresetNameTooLongMessage, qxui::kMbOk | qxui::kMbIconWarning);
      continue;
    }
    const bool taken =
        std::any_of(presets_.begin(), presets_.end(), [&](const EqualizerPreset& p) { return p.name == name; });
    if (!taken) break;
    qxui::MessageBox(kPresetNameTakenMessage, qxui::kMbOk | qxui::kMbIconWarning);
  }
  EqualizerPreset preset;
  preset.name = name;
  preset.gains = SliderGains();
  const auto at = presets_.empty() ? presets_.end() : presets_.end() - 1;
  // Taken before the insert, which invalidates the iterator. With 5 entries the new preset gets
  // index 4 and the registration slot moves to 5, still last.
  const int index = int(at - presets_.begin());
  presets_.insert(at, std::move(preset));
  FillList(index);
  Save();
  SetCaption();
}

// The index must be valid and not the last, which OnRegisterOrDelete ensures. The registration
// slot therefore remains, and the same index then selects the entry that followed the deleted one.
void CDlgEqu::Delete(int index) {
  const std::string question = FormatText("%sの登録を削除します", presets_[size_t(index)].name);
  if (qxui::MessageBox(question, qxui::kMbOkCancel | qxui::kMbIconInformation, "削除") != qxui::kIdOk) return;
  presets_.erase(presets_.begin() + index);
  FillList(index);
  Save();
  SetCaption();
}

void CDlgEqu::Import() {
  if (qxui::MessageBox("プリセット登録を外部ファイルから読み込みます", qxui::kMbOkCancel, "入力") != qxui::kIdOk)
    return;
  const std::string path = qxui::ChooseOpenFile("プリセット登録の読み込み", kPresetFileFilter);
  if (path.empty()) return;
  // A damaged file keeps the list.
  ReadPresetFile(path, &presets_);
  FillList(0);
  // The list now in memory replaces the player's own preset file, not just the list on screen.
  Save();
  // The first preset is moved onto the sliders before GainsFromSliders reads them; front() needs a
  // non-empty list.
  if (!presets_.empty()) SlidersFrom(presets_.front());
  GainsFromSliders();
  SetCaption();
}

void CDlgEqu::Export() {
  if (qxui::MessageBox("プリセット登録を外部ファイルに保存します", qxui::kMbOkCancel, "出力") != qxui::kIdOk) return;
  const std::string path =
      qxui::ChooseSaveFile("プリセット登録の保存", kPresetFileFilter, "新しいプリセット登録", "qxveq");
  if (path.empty()) return;
  // Writes a copy only; later saves still go to presetPath_.
  WritePresetFile(path, presets_);
}

void CDlgEqu::Reset() {
  if (qxui::MessageBox("プリセット登録を初期状態に戻します", qxui::kMbOkCancel, "初期化") != qxui::kIdOk) return;
  presets_ = BuildDefaultPresets();
  FillList(0);
  Save();
  // Relies on BuildDefaultPresets returning at least one preset.
  SlidersFrom(presets_.front());
  SetCaption();
}

// Runs right after each change to the list, so Cancel does not bring back deleted presets or drop
// new ones.
void CDlgEqu::Save() {
  WritePresetFile(presetPath_, presets_);
}

void CDlgEqu::OnOK() {
  UpdateData(true);
  GainsFromSliders();
  const int s = Item(kIdcEquPresets).CurSel();
  // Kept by name rather than index, because positions shift when presets are added or removed.
  // OnInitDialog looks the name up again.
  if (s >= 0 && s < int(presets_.size())) settings_->EqualiserPreset = presets_[size_t(s)].name;
  settings_->EqualiserOn = check_;
  live_->EqualiserOn = check_;
  EndDialog(qxui::kIdOk);
}

// Restores both records, since every slider move wrote to both. EqualiserPreset needs no
// restoring: only OnOK writes it.
void CDlgEqu::OnCancel() {
  for (int i = 0; i < kEqualiserBands; ++i) {
    settings_->EqualiserGains[size_t(i)] = savedGains_[size_t(i)];
    live_->EqualiserGains[size_t(i)] = savedGains_[size_t(i)];
  }
  settings_->EqualiserBoost = savedGains_[kEqualiserBands];
  live_->EqualiserBoost = savedGains_[kEqualiserBands];
  settings_->EqualiserOn = savedOn_;
  live_->EqualiserOn = savedOn_;
  EndDialog(qxui::kIdCancel);
}

}  // namespace qx::player
