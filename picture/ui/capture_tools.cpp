/*
 * Hands out one dialog object per capture tool and owns all four. The accessors work alike, except
 * that the webcam tool is also given a callback that opens the camera's settings.
 * OpenMovieCapture() uses the same accessor after reading the list position from the document.
 */
#include "picture/ui/capture_tools.h"

#include "common/camera/camera_property_sheet.h"
#include "picture/ui/app.h"
#include "picture/ui/desktop_capture_dlg.h"
#include "picture/ui/document.h"
#include "picture/ui/icon_capture_dlg.h"
#include "picture/ui/movie_capture_dlg.h"
#include "picture/ui/webcam_capture_dlg.h"

namespace qx::picture {

CaptureTools::CaptureTools(CDreampaintboxDoc& doc) : doc_(doc) {}

CaptureTools::~CaptureTools() {
  // Releases the dialogs in this order; left to the members it would be the reverse of their
  // declaration, desktop first.
  movieCap_.reset();
  iconCap_.reset();
  webcamCap_.reset();
  desktopCap_.reset();
}

CDlgMovieCap& CaptureTools::MovieCapture() {
  if (!movieCap_)
    movieCap_ = std::make_unique<CDlgMovieCap>(dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance()));
  return *movieCap_;
}

CDlgExeDllCap& CaptureTools::IconCapture() {
  if (!iconCap_)
    iconCap_ = std::make_unique<CDlgExeDllCap>(dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance()));
  return *iconCap_;
}

CDlgImagingCap& CaptureTools::WebcamCapture() {
  if (!webcamCap_) {
    webcamCap_ = std::make_unique<CDlgImagingCap>(dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance()));
    // A V4L2 camera's controls, on a node of its own beside the running
    // preview.
    webcamCap_->showCameraSettings = [](const MediaDevice& device, qxui::Window* owner) {
      // Declared before the sheet, so that the sheet is destroyed first, while the queries it was
      // given still exist.
      std::unique_ptr<V4l2Queries> controls = OpenV4l2Queries(device.url);
      if (!controls) return;
      CameraPropertySheet sheet("イメージングデバイス", *controls, owner);
      if (sheet.HasPages()) sheet.Run();
    };
  }
  return *webcamCap_;
}

CDlgDesktopCap& CaptureTools::DesktopCapture() {
  if (!desktopCap_)
    desktopCap_ = std::make_unique<CDlgDesktopCap>(dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance()));
  return *desktopCap_;
}

int CaptureTools::OpenMovieCapture(const std::string& path) {
  int32_t start;
  {
    // The lock covers only this read: the block ends before Run(), so the mutex is not held while
    // the dialog is open.
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    start = doc_.Core().itemCount > 0 ? doc_.Core().currentItem : -1;
  }
  return MovieCapture().Run(path, start, nullptr);
}

}  // namespace qx::picture
