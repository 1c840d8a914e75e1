// The program document's capture tools: the movie-frame, resource icon,
// webcam and desktop capture dialogs, each made on first use and kept with
// the document, so that its choices last for the document. A part the
// program's document holds (Captures()); interface thread only.
#pragma once

#include <memory>
#include <string>

namespace qx::picture {

class CDreampaintboxDoc;
class CDlgMovieCap;
class CDlgImagingCap;
class CDlgExeDllCap;
class CDlgDesktopCap;

class CaptureTools {
 public:
  explicit CaptureTools(CDreampaintboxDoc& doc);
  ~CaptureTools();
  CaptureTools(const CaptureTools&) = delete;
  CaptureTools& operator=(const CaptureTools&) = delete;

  // The movie-frame capture tool (movie_capture_dlg.h).
  CDlgMovieCap& MovieCapture();
  // Runs the tool on a movie, told the current item (-1 for an empty list).
  int OpenMovieCapture(const std::string& path);
  // The resource icon capture tool (icon_capture_dlg.h).
  CDlgExeDllCap& IconCapture();
  // The webcam capture tool (webcam_capture_dlg.h).
  CDlgImagingCap& WebcamCapture();
  // The desktop capture tool (desktop_capture_dlg.h).
  CDlgDesktopCap& DesktopCapture();

 private:
  CDreampaintboxDoc& doc_;
  std::unique_ptr<CDlgMovieCap> movieCap_;
  std::unique_ptr<CDlgExeDllCap> iconCap_;
  std::unique_ptr<CDlgImagingCap> webcamCap_;
  std::unique_ptr<CDlgDesktopCap> desktopCap_;
};

}  // namespace qx::picture
