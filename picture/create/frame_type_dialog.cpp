/*
 * Asks which pictures a series creator starts from and runs the creator only after OK.
 * RunSeriesCreator fills the dialog's public fields before showing it and reads the choice back
 * afterwards.
 */
#include "picture/create/frame_type_dialog.h"

#include "picture/ui/document.h"
#include "ui/prompt.h"

namespace qx::picture {

using qxui::Ctl;

CDlgFrameType::CDlgFrameType() : Dialog(Template()) {}

const qxui::DialogTemplate& CDlgFrameType::Template() {
  static const qxui::DialogTemplate t{
      kIddFrameType,
      "初期化データの選択",
      "MS UI Gothic",
      9,
      206,
      106,
      0,
      {
          {Ctl::Static, -1, "作成ファイルの初期化データを指定して下さい。", 10, 8, 186, 10},
          {Ctl::Radio, kIdcChoiceAllFiles, "全ファイルの全ページ画像(&A)", 20, 24, 170, 10, qxui::kCsGroup},
          {Ctl::Radio, kIdcChoiceShownFile, "表示中ファイルの全情報(&I)", 20, 38, 170, 10},
          {Ctl::Radio, kIdcChoiceShownPicture, "表示中ファイルの表示中画像(&P)", 20, 52, 170, 10},
          {Ctl::Radio, kIdcChoiceSelection, "選択ファイルの全ページ画像(&S)", 20, 66, 170, 10},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 92, 85, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 148, 85, 50, 14},
      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgFrameType::Template);

bool CDlgFrameType::OnInitDialog() {
  UpdateData(false);
  Item(kIdcChoiceSelection).Enable(hasSelection != 0);
  return true;
}

void CDlgFrameType::DoDataExchange(qxui::DataExchange& dx) {
  // Only the first button's id is given, so the order of the group in the template must match the
  // FrameChoice values.
  dx.Radio(kIdcChoiceAllFiles, choice);
}

void CDlgFrameType::OnOK() {
  if (!UpdateData(true)) return;
  // The choice is a public field and can hold the selection value while its button is disabled, so
  // it is tested again here.
  if (choice == kChoiceSelection && hasSelection == 0) {
    qxui::MessageBox(kNoSelectionText, qxui::kMbOk);
    return;
  }
  EndDialog(qxui::kIdOk);
}

bool RunSeriesCreator(CDreampaintboxDoc& doc, const std::function<void(int32_t choice)>& run) {
  CDlgFrameType dialog;
  dialog.hasSelection = doc.Core().ViewFrame().View().Selection().empty() ? 0 : 1;
  dialog.choice = kChoiceAllFiles;
  if (dialog.DoModal() != qxui::kIdOk) return false;
  // The choice dialog has already closed when the creator starts.
  run(dialog.choice);
  return true;
}

}  // namespace qx::picture
