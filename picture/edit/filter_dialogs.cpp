#include "picture/edit/filter_dialogs.h"

#include <memory>

#include "picture/edit/edit_frame.h"
#include "ui/window.h"

namespace qx::picture {

using qxui::Ctl;

namespace {

constexpr const char* kBrightBatchText = "選択ファイルの明るさ・コントラスト変更中";

}  // namespace

const qxui::DialogTemplate& CDlgBright::Template() {
  static const qxui::DialogTemplate t{143,
                                      "明るさ・コントラスト",
                                      "MS UI Gothic",
                                      9,
                                      240,
                                      76,
                                      0,
                                      {
                                          {Ctl::Static, -1, "明るさ(&B):", 7, 11, 66, 8},
                                          {Ctl::Slider, kIdcBrightness, "", 75, 7, 128, 15},
                                          {Ctl::Static, kIdcBrightnessLabel, "0", 205, 11, 28, 8, qxui::kCsRight},
                                          {Ctl::Static, -1, "コントラスト(&C):", 7, 31, 66, 8},
                                          {Ctl::Slider, kIdcContrast, "", 75, 27, 128, 15},
                                          {Ctl::Static, kIdcContrastLabel, "0", 205, 31, 28, 8, qxui::kCsRight},
                                          {Ctl::CheckBox, kIdcPreview, "プレビュー(&P)", 7, 56, 80, 10},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 128, 54, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 183, 54, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgBright::Template);

CDlgBright::CDlgBright(qxui::Window* parent)
    : CPreviewDialog(Template(),
                     Spec{qxui::kWmApp + 1,
                          {{kIdcBrightness, kIdcBrightnessLabel, -100, 100, 10, 0},
                           {kIdcContrast, kIdcContrastLabel, -100, 100, 10, 0}},
                          {-1000, 0},
                          false},
                     parent) {}

void RegisterFilterDialogCommands(PictureEditor& editor) {
  editor.filterDialogs = std::make_shared<FilterDialogs>();
  PictureEditor* d = &editor;
  editor.Document().RegisterCommand(32950, [d] {
    CDlgBright& dlg = d->filterDialogs->bright;
    PictureEditor::PreviewedFilter f;
    f.runDialog = [d, &dlg] {
      const int r = dlg.DoModal();
      if (r == qxui::kIdOk) {
        d->filterValues.brightness = dlg.Brightness();
        d->filterValues.contrast = dlg.Contrast();
      }
      return r;
    };
    f.previewOn = [&dlg] { return dlg.preview != 0; };
    f.previewFinal = [d] { d->PreviewBrightContrast(d->filterValues.brightness, d->filterValues.contrast); };
    f.previewClear = [d] { d->PreviewBrightContrast(-1000, 0); };
    f.progressText = kBrightBatchText;
    f.body = [d](PictureRecord& p) { d->ApplyBrightContrast(p); };
    d->RunPreviewedFilter(f);
  });
  editor.Document().OnUpdate(32950, [d](qxui::CmdUI& ui) { d->OnUpdateEditable(ui); });
}

}  // namespace qx::picture
