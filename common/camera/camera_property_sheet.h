// The settings pages of a V4L2 camera (the recorder's "調整(&P)", 1078, and
// the picture program's webcam tool's "映像調整(&P)", 1077): a property sheet
// captioned with the device name, a page "映像" for the user class controls
// and "カメラ制御" for the camera class ones, at most 12 rows a page (further
// pages of the same title after), one row per control: its name and a
// slider with the value, a check box, a list of the menu items, or a button.
// A change is set on the device at once, so the preview shows it; the
// control then shows what the device holds (a refused value snaps back).
// After each change every control's state is read again (auto exposure
// frees exposure). キャンセル puts back every value read at the opening; OK
// keeps them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/media/capture/camera_controls.h"
#include "ui/dialog.h"

namespace qx {

// Control ids of the rows: row i of the sheet (ListCameraControls' order)
// has its control at kIdcCameraControlBase + 4 i, the value text at + 1
// and the name at + 2.
inline constexpr int kIdcCameraControlBase = 3000;
inline constexpr int kCameraRowsPerPage = 12;

class CameraPropertySheet : public qxui::PropertySheet {
 public:
  // The controls are listed from device now; device must outlive the sheet.
  CameraPropertySheet(const std::string& deviceName, V4l2Queries& device, qxui::Window* parent = nullptr);
  ~CameraPropertySheet() override;

  // Whether the device has anything to show.
  bool HasPages() const { return PageCount() > 0; }
  // DoModal; キャンセル (or closing) puts the opening values back.
  int Run();

  static int ControlId(size_t row) { return kIdcCameraControlBase + 4 * static_cast<int>(row); }
  const std::vector<CameraControl>& Controls() const { return controls_; }

 private:
  class ControlPage;
  friend class ControlPage;
  // Sets row's control to value, reads back every control's state and
  // value, and shows them.
  void Change(size_t row, int32_t value);
  void ReadBack();
  void ShowRow(size_t row);
  void RestoreOpening();

  V4l2Queries& device_;
  std::vector<CameraControl> controls_;
  std::vector<int32_t> opening_;
  std::vector<ControlPage*> rowPage_;
  std::vector<std::unique_ptr<ControlPage>> pages_;
};

}  // namespace qx
