// The filters' parameter dialogs, members of the document's editor (built
// with it, so their preview flags carry over between openings), and the
// commands that run them through the previewed filter's frame.
#pragma once

#include <cstdint>
#include <memory>

#include "picture/edit/geometry_dialogs.h"
#include "picture/edit/preview_dialog.h"

namespace qx::picture {

class PictureEditor;

inline constexpr int kIdcBrightness = 1022;
inline constexpr int kIdcContrast = 1024;
inline constexpr int kIdcBrightnessLabel = 1027;
inline constexpr int kIdcContrastLabel = 1028;

// "明るさ・コントラスト" (143): brightness and contrast, -100..100, page 10,
// 0 at every opening; posts WM_APP+1 (brightness, contrast), off -1000, 0;
// nothing at opening.
class CDlgBright : public CPreviewDialog {
 public:
  explicit CDlgBright(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
  int32_t Brightness() const { return values[0]; }
  int32_t Contrast() const { return values[1]; }
};

class FilterDialogs {
 public:
  CDlgBright bright;
  // The geometry tools' (the resize dialog on the heap, as it always was).
  std::unique_ptr<CDlgResolution> resolution = std::make_unique<CDlgResolution>();
  CDlgRotate rotate;
  CDlgCanvas canvas;
  CDlg3DRotation rotation3D;
  CDlgNewCanvas newCanvas;
};

// Makes the editor's dialogs and registers their commands on its document:
// 32950 "明るさ・コントラスト(&B)..." opens CDlgBright.
void RegisterFilterDialogCommands(PictureEditor& editor);

}  // namespace qx::picture
