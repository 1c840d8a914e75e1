/*
 * Lays out the video dialog, fills it from the settings record and turns control changes into
 * writes. OnInitDialog loads the values; after that the handlers set up in the constructor call
 * Apply, which reads all the controls again, not just the changed one, and hands a single value
 * set to ApplyVideoValues. One index from 0 to 3 ties together an adjustment's check box, slider,
 * check_ entry and on/pos values, so these arrays must keep the same order.
 */
#include "player/ui/view/video_dialog.h"

#include "player/core/rules/settings_dialogs.h"

namespace qx::player {

using qxui::Ctl;

const qxui::DialogTemplate& CDlgVideo::Template() {
  static const qxui::DialogTemplate t{kIddVideo,
                                      "映像設定",
                                      "MS UI Gothic",
                                      9,
                                      240,
                                      146,
                                      0,
                                      {
                                          {Ctl::Static, -1, "表示倍率", 7, 9, 50, 8},
                                          {Ctl::ComboBox, kIdcVideoZoom, "", 60, 7, 173, 80},
                                          {Ctl::Static, -1, "アスペクト比", 7, 27, 50, 8},
                                          {Ctl::ComboBox, kIdcVideoAspect, "", 60, 25, 173, 80},
                                          {Ctl::CheckBox, kIdcVideoCheck[0], "明るさを調整", 7, 49, 88, 10},
                                          {Ctl::Slider, kIdcVideoSlider[0], "", 98, 47, 135, 14},
                                          {Ctl::CheckBox, kIdcVideoCheck[1], "コントラストを調整", 7, 67, 88, 10},
                                          {Ctl::Slider, kIdcVideoSlider[1], "", 98, 65, 135, 14},
                                          {Ctl::CheckBox, kIdcVideoCheck[2], "彩度を調整", 7, 85, 88, 10},
                                          {Ctl::Slider, kIdcVideoSlider[2], "", 98, 83, 135, 14},
                                          {Ctl::CheckBox, kIdcVideoCheck[3], "色温度を調整", 7, 103, 88, 10},
                                          {Ctl::Slider, kIdcVideoSlider[3], "", 98, 101, 135, 14},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 129, 125, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 183, 125, 50, 14},
                                      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgVideo::Template);

CDlgVideo::CDlgVideo(PlayerSettings* settings, PlayerLiveSettings* live, qxui::Window* parent)
    : Dialog(Template(), parent), settings_(settings), live_(live) {
  OnNotify(kIdcVideoZoom, qxui::kNotifySelChange, [this] { Apply(); });
  OnNotify(kIdcVideoAspect, qxui::kNotifySelChange, [this] { Apply(); });
  for (int i = 0; i < 4; ++i) {
    // A check box also decides whether its slider can be used, so its handler refreshes the
    // enabled state; moving a slider affects no other control.
    OnCommand(kIdcVideoCheck[i], [this] {
      Apply();
      EnableControls();
    });
    OnNotify(kIdcVideoSlider[i], qxui::kNotifyScroll, [this] { Apply(); });
  }
}

bool CDlgVideo::OnInitDialog() {
  qxui::Control zoom = Item(kIdcVideoZoom), aspect = Item(kIdcVideoAspect);
  for (const char* text : {"スクリーンに合わせる", "ストレッチ", "クロップ", "100%"}) zoom.AddString(text);
  for (const char* text : {"規定", "4:3", "16:9"}) aspect.AddString(text);
  const VideoDialogValues v = VideoValuesOf(*settings_);
  zoom.SetCurSel(v.zoomMode);
  aspect.SetCurSel(v.aspectMode);
  for (int i = 0; i < 4; ++i) {
    check_[i] = v.on[i];
    qxui::Control slider = Item(kIdcVideoSlider[i]);
    // The range comes first, so that the position, negative ones included, is set within its final
    // limits.
    slider.SetRange(-100, 100);
    slider.SetPos(v.pos[i]);
  }
  // The boxes must receive check_ before EnableControls runs, because that reads them back; the
  // other way round the boxes' initial state would overwrite the loaded values.
  UpdateData(false);
  EnableControls();
  return true;
}

void CDlgVideo::DoDataExchange(qxui::DataExchange& dx) {
  // One routine serves both directions: UpdateData(false) fills the boxes, UpdateData(true) reads
  // them. Sliders and combo boxes are not exchanged here; Apply reads them itself.
  for (int i = 0; i < 4; ++i) dx.Check(kIdcVideoCheck[i], check_[i]);
}

void CDlgVideo::Apply() {
  if (!UpdateData(true)) return;
  VideoDialogValues v;
  v.zoomMode = Item(kIdcVideoZoom).CurSel();
  v.aspectMode = Item(kIdcVideoAspect).CurSel();
  // A negative index means nothing is selected; the stored mode is kept then, so no invalid mode
  // reaches the record.
  if (v.zoomMode < 0) v.zoomMode = settings_->ZoomMode;
  if (v.aspectMode < 0) v.aspectMode = settings_->AspectMode;
  for (int i = 0; i < 4; ++i) {
    v.on[i] = check_[i];
    v.pos[i] = Item(kIdcVideoSlider[i]).Pos();
  }
  ApplyVideoValues(v, settings_, live_);
}

void CDlgVideo::EnableControls() {
  if (!UpdateData(true)) return;
  for (int i = 0; i < 4; ++i) {
    Item(kIdcVideoCheck[i]).Enable(!adjustmentsDisabled);
    // A slider also needs its own box ticked: with check_ {1, 0, 0, 0} and adjustmentsDisabled 0,
    // all four boxes are usable but only slider 0.
    Item(kIdcVideoSlider[i]).Enable(!adjustmentsDisabled && check_[i] != 0);
  }
}

void CDlgVideo::OnOK() {
  Apply();
  EndDialog(qxui::kIdOk);
}

}  // namespace qx::player
