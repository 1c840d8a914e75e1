// CDlgImagingCap (dialog 155, "Webカメラ映像のキャプチャー"): a camera's live
// picture and a timed series of stills from it into the picture list. The
// document keeps one for its whole life; the opener writes the start index
// and runs it modally.
//
// The camera runs through picture/capture's WebcamPreview (the device side
// shared with the recorder, engine/media/capture's VideoInputDevice); the
// capture run grabs the latest sample on the 1 ms timer of the program
// clock, saves BMP or JPEG temporary files and hands them to the document.
//
// Threads: the interface thread owns the controls and builds and tears
// down the preview. The preview thread hands frames to the VideoSurface;
// the capture run's timer thread posts its state text, the files to hand to
// the document and, after them, the end (kWmApp + 16) to this dialog.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture/capture/webcam_capture.h"
#include "platform/sync.h"
#include "ui/dialog.h"
#include "ui/video_surface.h"

namespace qx::picture {

class CDreampaintboxApp;

inline constexpr int kIddImagingCap = 155;
inline constexpr int kIdcCamDevice = 1075;
inline constexpr int kIdcCamFormat = 1076;
inline constexpr int kIdcCamRate = 1062;
inline constexpr int kIdcCamFrames = 1064;
inline constexpr int kIdcCamFramesSpin = 1065;
inline constexpr int kIdcCamScale = 1066;
inline constexpr int kIdcCamOutputSize = 1073;
inline constexpr int kIdcCamSaveJpeg = 1173;
inline constexpr int kIdcCamInput = 1069;
inline constexpr int kIdcCamState = 1140;
inline constexpr int kIdcCamProperties = 1077;
inline constexpr int kIdcCamDataSize = 1067;
inline constexpr int kIdcCamTime = 1068;
inline constexpr int kIdcCamStreamFormat = 1221;
inline constexpr int kIdcCamCapture = 1056;
inline constexpr int kIdcCamClose = 1139;

inline constexpr uint32_t kWmImagingCapEnd = qxui::kWmApp + 16;

inline constexpr char kNoCameraText[] = "使用可能なデバイスが見つかりませんでした";
inline constexpr char kCameraNotReadyText[] =
    "選択デバイスは使用できる状態ではありません。\n\nデバイスを確認して下さい。";
inline constexpr char kCameraPreviewState[] = "現在の状態: プレビュー";

class CDlgImagingCap : public qxui::Dialog, private WebcamCaptureHost {
 public:
  explicit CDlgImagingCap(CDreampaintboxApp* app, qxui::Window* parent = nullptr);
  ~CDlgImagingCap() override;
  static const qxui::DialogTemplate& Template();

  // Runs the tool; start is the shown item (-1: an empty list).
  int Run(int32_t start);

  // A V4L2 camera's settings pages (1077), given by the program; none for
  // other devices. Unset: the button stays disabled.
  std::function<void(const MediaDevice& device, qxui::Window* owner)> showCameraSettings;

  // ---- state the opener and the tests read ----
  int32_t startIndex = -1;
  double rate = 10;
  int32_t frames = 1;
  double scale = 100;
  int32_t saveJpeg = 0;  // kept between openings
  bool Capturing() const { return capturing_.load(); }
  const WebcamPreview& Preview() const { return preview_; }
  const WebcamCaptureRun& CaptureRun() const { return run_; }
  // Frames the live picture was handed.
  uint64_t PreviewFrames() const { return surface_.Submitted(); }
  // The live picture's window (placement).
  const qxui::Window& LiveWindow() const { return live_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnClose() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  // WebcamCaptureHost (the timer's thread).
  std::string NewTempFilePath() override;
  void AddTempFile(const std::string& path) override;
  void ShowState(const std::string& text) override;
  void WriteFailed() override;
  void CaptureEnded() override;

  void RegisterHandlers();
  // Binds the combo's device (by index while names repeat and the count is
  // unchanged, else by name) with a fresh format list.
  void BindSelected();
  // Runs the preview in list line `line` (-1: the first; the list is filled
  // anew then), or reports the device as not ready.
  void BuildPreview(int32_t line);
  void FillFormatCombo(int32_t select);
  void PlaceLive();
  void UpdateInfo();
  void EnableControls(bool on);
  void SetPreviewControls(bool on);
  void OnCapture();
  void OnDeviceChange();
  void OnFormatChange();
  void OnStreamFormat();
  void OnProperties();
  void Present(const uint8_t* rgb32BottomUp, int32_t width, int32_t height);
  void Shutdown();

  CDreampaintboxApp* app_;
  WebcamPreview preview_;
  WebcamCaptureRun run_;
  qxui::Window live_;
  qxui::VideoSurface surface_;
  std::atomic<bool> capturing_{false};
  std::atomic<bool> opened_{false};
  bool previewRunning_ = false;
  int32_t deviceCount_ = 0;
  int32_t nearest_ = 0;
  int32_t quality_ = 80;
  // The live picture's size, read by the preview thread.
  std::atomic<int32_t> liveWidth_{0}, liveHeight_{0};
  // The running capture's latest state text (timer thread to interface thread).
  qx::Mutex stateMutex_;
  std::string stateText_;
};

}  // namespace qx::picture
