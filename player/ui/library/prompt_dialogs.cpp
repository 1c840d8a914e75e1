/*
 * Builds five small modal dialogs from static templates and moves values between their controls
 * and public fields. A caller sets the fields, runs the dialog, then reads the result from the
 * fields, the end code or, for CDlgSelect, a static accessor. Text and tick fields travel through
 * DoDataExchange, which UpdateData(false) runs on opening to fill the controls. The two list
 * dialogs skip that exchange: they fill their combo box on opening and store the chosen row only
 * in OnOK. CDlgSelect's stored choice is shared by all its instances; the other dialogs keep their
 * values per object.
 */
#include "player/ui/library/prompt_dialogs.h"

#include <algorithm>

#include "engine/media/sound/audio_sink.h"
#include "player/sources/playback/sound_ex.h"
#include "ui/canvas.h"
#include "ui/prompt.h"

namespace qx::player {

using qxui::Ctl;

namespace {

constexpr int kIconPixels = 32;

// The control must exist in the template under this id; the icon code picks which message picture
// it gets, drawn at kIconPixels.
void ShowIcon(qxui::Dialog& dialog, int id, uint32_t icon) {
  dialog.Item(id).SetImage(qxui::MessageIconPicture(icon, kIconPixels));
}

}  // namespace

// ---- 315 ----

const qxui::DialogTemplate& CDlgAdrInput::Template() {
  // A function-local static is built on the first call and lives until exit, so the returned
  // reference stays valid for every dialog made from it. The edit and the Cancel button both end
  // at 213 (60 + 153 and 163 + 50), which leaves the margin of 7 in a width of 220.
  static const qxui::DialogTemplate t{kIddAdrInput,
                                      "接続先アドレスの追加",
                                      "MS UI Gothic",
                                      9,
                                      220,
                                      58,
                                      0,
                                      {
                                          {Ctl::Static, kIdcAdrLabel, "アドレス", 7, 10, 50, 8},
                                          {Ctl::Edit, kIdcAdrEdit, "", 60, 7, 153, 14},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 109, 37, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 163, 37, 50, 14},
                                      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgAdrInput::Template);

CDlgAdrInput::CDlgAdrInput(qxui::Window* parent) : Dialog(Template(), parent) {}

// The fields go into the controls before the edit takes the focus. False tells the dialog layer
// that the focus was set here; true would let it choose the control itself.
bool CDlgAdrInput::OnInitDialog() {
  SetText(caption);
  UpdateData(false);
  Item(kIdcAdrEdit).SetFocus();
  return false;
}

// One routine serves both directions, so a field added here is both shown and read back. The label
// field replaces the template's static text, which lets a caller reuse the dialog for another kind
// of input.
void CDlgAdrInput::DoDataExchange(qxui::DataExchange& dx) {
  dx.Text(kIdcAdrEdit, input);
  dx.Text(kIdcAdrLabel, label);
}

// ---- 342 ----

const qxui::DialogTemplate& CDlgButton2::Template() {
  static const qxui::DialogTemplate t{
      kIddButton2,
      "QXVPlayer",
      "MS UI Gothic",
      9,
      260,
      86,
      0,
      {
          {Ctl::Icon, kIdcButton2Icon, "", 7, 7, 21, 20},
          {Ctl::Static, kIdcButton2Text, "", 36, 7, 217, 40},
          {Ctl::CheckBox, kIdcButton2Check, "同様の警告は以降表示しない", 36, 52, 160, 10},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 203, 66, 50, 14},
      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgButton2::Template);

CDlgButton2::CDlgButton2(qxui::Window* parent) : Dialog(Template(), parent) {}

// The exchange also sets the tick from the check field, so a caller that leaves check at 1 opens
// the dialog already ticked.
bool CDlgButton2::OnInitDialog() {
  ShowIcon(*this, kIdcButton2Icon, qxui::kMbIconInformation);
  UpdateData(false);
  return true;
}

void CDlgButton2::DoDataExchange(qxui::DataExchange& dx) {
  dx.Check(kIdcButton2Check, check);
  dx.Text(kIdcButton2Text, message);
}

// ---- 341 ----

const qxui::DialogTemplate& CDlgButton4::Template() {
  // The buttons step by 62 (58 wide plus a gap of 4): 7, 69, 131, 193. The last is 60 wide so that
  // it ends at 253, the right edge of the text above it.
  static const qxui::DialogTemplate t{kIddButton4,
                                      "QXVPlayer",
                                      "MS UI Gothic",
                                      9,
                                      260,
                                      72,
                                      0,
                                      {
                                          {Ctl::Icon, kIdcButton4Icon, "", 7, 7, 21, 20},
                                          {Ctl::Static, kIdcButton4Text, "", 36, 7, 217, 36},
                                          {Ctl::PushButton, kIdcButton4Yes, "はい", 7, 51, 58, 14},
                                          {Ctl::PushButton, kIdcButton4No, "いいえ", 69, 51, 58, 14},
                                          {Ctl::PushButton, kIdcButton4YesAll, "全てはい", 131, 51, 58, 14},
                                          {Ctl::PushButton, kIdcButton4NoAll, "全ていいえ", 193, 51, 60, 14},
                                      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgButton4::Template);

// The position in the array is the dialog's result, so the order is part of the contract with
// callers: reordering it changes what 0 to 3 mean. Each handler captures its answer by value,
// because the loop variable is gone by the time a button is pressed.
CDlgButton4::CDlgButton4(qxui::Window* parent) : Dialog(Template(), parent) {
  const int buttons[] = {kIdcButton4Yes, kIdcButton4No, kIdcButton4YesAll, kIdcButton4NoAll};
  for (int answer = 0; answer < 4; ++answer) OnCommand(buttons[answer], [this, answer] { EndDialog(answer); });
}

bool CDlgButton4::OnInitDialog() {
  ShowIcon(*this, kIdcButton4Icon, qxui::kMbIconQuestion);
  UpdateData(false);
  return true;
}

// 1 is the index of kIdcButton4No in the constructor's array, so callers need no separate test for
// a cancelled dialog.
void CDlgButton4::OnCancel() {
  EndDialog(1);
}

void CDlgButton4::DoDataExchange(qxui::DataExchange& dx) {
  dx.Text(kIdcButton4Text, message);
}

// ---- 361 ----

std::atomic<int32_t> CDlgSelect::choice_{0};

const qxui::DialogTemplate& CDlgSelect::Template() {
  static const qxui::DialogTemplate t{kIddSelect,
                                      "追加形式の選択",
                                      "MS UI Gothic",
                                      9,
                                      180,
                                      56,
                                      0,
                                      {
                                          {Ctl::Static, -1, "追加形式", 7, 10, 50, 8},
                                          {Ctl::ComboBox, kIdcSelectList, "", 60, 7, 113, 60},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 69, 35, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 123, 35, 50, 14},
                                      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgSelect::Template);

CDlgSelect::CDlgSelect(qxui::Window* parent) : Dialog(Template(), parent) {}

// The row number is itself the stored choice, so the strings must stay in the order copy, move,
// link. The row accepted last time is selected again, even in a new dialog object.
bool CDlgSelect::OnInitDialog() {
  qxui::Control list = Item(kIdcSelectList);
  list.ResetContent();
  for (const char* text : {"コピー", "移動", "リンク"}) list.AddString(text);
  list.SetCurSel(choice_.load());
  return true;
}

void CDlgSelect::OnOK() {
  const int s = Item(kIdcSelectList).CurSel();
  // With no row selected the index falls outside 0 to 2 and the earlier choice stands, though the
  // dialog still ends as OK. Cancelling never reaches this store, so a caller has to check the end
  // code before using Choice().
  if (s >= 0 && s <= 2) choice_ = s;
  EndDialog(qxui::kIdOk);
}

// ---- 345 ----

const qxui::DialogTemplate& CDlgSoundSel::Template() {
  static const qxui::DialogTemplate t{kIddSoundSel,
                                      "音声再生デバイス設定",
                                      "MS UI Gothic",
                                      9,
                                      250,
                                      72,
                                      0,
                                      {
                                          {Ctl::Static, -1, "音声を再生するデバイスを選択して下さい。", 7, 7, 236, 8},
                                          {Ctl::Static, -1, "デバイス", 7, 26, 40, 8},
                                          {Ctl::ComboBox, kIdcSoundSelList, "", 50, 23, 193, 100},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 139, 51, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 193, 51, 50, 14},
                                      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgSoundSel::Template);

CDlgSoundSel::CDlgSoundSel(qxui::Window* parent) : Dialog(Template(), parent) {}

// Turns a saved device into a combo row. Device numbers leave out outputs[0], so number 1 means
// row 2. With outputs {P, A, B}, number 1 and name B match at once and give 2; number 0 and name B
// find A at row 1, so the search by name gives 2.
int32_t CDlgSoundSel::SelectionFor(const std::vector<std::string>& outputs, int32_t number, const std::string& name) {
  const int32_t n = int32_t(std::min<size_t>(outputs.size(), size_t(kMaxOutputDevices)));
  // The number is tried first so that, of two devices with the same name, the saved one is found.
  // The name must agree too, since a number alone may point to another device once the list has
  // changed.
  if (number >= 0 && number + 1 < n && outputs[size_t(number + 1)] == name) return number + 1;
  for (int32_t k = 1; k < n; ++k)
    if (outputs[size_t(k)] == name) return k;
  // A device no longer in the list falls back to the default row, as does an empty list. The
  // search starts at 1, so a name found only at outputs[0] ends here as well.
  return 0;
}

bool CDlgSoundSel::OnInitDialog() {
  std::vector<std::string> outputs = listDevices ? listDevices() : PlayerOutputDevices();
  // The same cap as in SelectionFor, so the row it returns is one that was added to the list.
  if (outputs.size() > size_t(kMaxOutputDevices)) outputs.resize(size_t(kMaxOutputDevices));
  qxui::Control list = Item(kIdcSoundSelList);
  list.ResetContent();
  list.AddString(kDefaultPlaybackDevice);
  // Starting at 1 puts outputs[k] on row k, with the default entry standing in row 0 for
  // outputs[0]. SelectionFor and OnOK both rely on this match.
  for (size_t k = 1; k < outputs.size(); ++k) list.AddString(outputs[k]);
  list.SetCurSel(SelectionFor(outputs, deviceNumber, deviceName));
  return true;
}

// The reverse of SelectionFor: row 2 is stored as number 1 with its text as the name, and both are
// kept so that the device can be found again if its position moves. Row 0, or no selection at all,
// stores -1 and clears the name, which stands for the default device. The fields change only here,
// so cancelling leaves the caller's values as they were.
void CDlgSoundSel::OnOK() {
  qxui::Control list = Item(kIdcSoundSelList);
  const int s = list.CurSel();
  if (s > 0) {
    deviceNumber = s - 1;
    deviceName = list.ItemText(s);
  } else {
    deviceNumber = -1;
    deviceName.clear();
  }
  EndDialog(qxui::kIdOk);
}

}  // namespace qx::player
