// The main frame's dialog bars: the page bar (frame/page slider, page edit
// and spin, play button), the thumbnail bar (thumbnail size slider, edit
// and spin, level edit and spin) and the page-move bar (one file slider),
// all dark with white labels. The frame owns them (CMainFrame::CreateBars)
// and handles their controls.
#pragma once

#include <cstdint>

#include "ui/dialog.h"

namespace qx::picture {

// Control ids of the page bar (dialog 149).
inline constexpr int kIdPageBar = 149;
inline constexpr int kIdPageEdit = 1015;
inline constexpr int kIdPageSpin = 1016;
inline constexpr int kIdPageLabel = 1017;
inline constexpr int kIdPageSlider = 1035;
inline constexpr int kIdPlayButton = 1036;
inline constexpr int kIdPageEnter = 1042;
// The thumbnail bar (dialog 172).
inline constexpr int kIdThumbBar = 172;
inline constexpr int kIdThumbSizeSlider = 1136;
inline constexpr int kIdThumbSizeEdit = 1289;
inline constexpr int kIdThumbLevelEdit = 1290;
inline constexpr int kIdThumbEnter = 1292;
inline constexpr int kIdThumbLevelLabel = 1294;
inline constexpr int kIdThumbLevelSpin = 1295;
inline constexpr int kIdThumbSizeSpin = 1296;
// The page-move bar (dialog 235).
inline constexpr int kIdPageMoveBar = 235;
inline constexpr int kIdPageMoveSlider = 1360;

// The frame's messages: the size edit is read again (WM_APP+10); the list's
// count and current index for the page-move bar (WM_APP+27).
inline constexpr uint32_t kWmThumbSizeEdit = 0x8000 + 10;
inline constexpr uint32_t kWmPageMoveState = 0x8000 + 27;

inline constexpr const char* kPlayText = "再生";
inline constexpr const char* kStopText = "停止";

const qxui::DialogTemplate& PageBarTemplate();
const qxui::DialogTemplate& ThumbBarTemplate();
const qxui::DialogTemplate& PageMoveBarTemplate();

// A dialog bar on the dark grey 0x606060 with white labels.
class CMyDialogBar : public qxui::Dialog {
 public:
  explicit CMyDialogBar(const qxui::DialogTemplate& resource) : qxui::Dialog(resource) {}
  // The height the bar was laid out with, taken when its height is first
  // fitted to a monitor's DPI (0 until then).
  int32_t layoutHeight = 0;

 protected:
  bool OnInitDialog() override;
};

// The file slider bar: the slider spans the bar less 10 pixels each side.
class CPageMoveBar : public CMyDialogBar {
 public:
  CPageMoveBar();
  // Range 0 .. count - 1, the page size (2 in spread mode) and the position.
  void SetState(int32_t count, int32_t position, bool spread);

 protected:
  void OnSize(int sizeType, int cx, int cy) override;
};

}  // namespace qx::picture
