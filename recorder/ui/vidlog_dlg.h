// CVidlogDlg: the recorder's main dialog (102). It owns the capture session,
// the frame worker, the writer, the stream-memory server of monitor output
// and the preview window; it turns the controls into the settings, starts
// and stops recordings and monitor output, enforces the time and size
// limits, runs the scheduled start and the automatic restart, and shows the
// status in its group box caption, colours and texts. Every handler runs on
// the interface thread; the worker reaches it through code 8 (a blocking
// call) and the shared flags.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/streammem/stream_memory.h"
#include "platform/time.h"
#include "recorder/core/capture_session.h"
#include "recorder/core/frame_worker.h"
#include "recorder/core/recorder_writer.h"
#include "recorder/ui/video_wnd.h"
#include "recorder/ui/volume_dlg.h"
#include "recorder/ui/worker_shell.h"
#include "ui/dialog.h"

namespace qx::recorder {

class CVidlogApp;

const qxui::DialogTemplate& VidlogTemplate();

inline constexpr const char* kVidlogCaption = "QX-Webカメラレコーダー";
inline constexpr const char* kVideoMixerDevice = "ビデオミキサー (QXV Video Mixer)";
inline constexpr const char* kAudioMixerDevice = "オーディオミキサー (QXV Audio Mixer)";
// Strings 101..103.
inline constexpr const char* kIdsAbout = "バージョン情報...";
inline constexpr const char* kIdsNoDevice = "使用可能なデバイスが見つかりませんでした。\n\nプログラムを終了します。";
inline constexpr const char* kIdsDeviceNotReady =
    "選択デバイスは使用できる状態ではありません。\n\nデバイスを確認して下さい。";

// "%d時間 %d分 %d秒", "%d分 %d秒" or "%d秒" for t milliseconds.
std::string FormatElapsedMs(int64_t ms);

// The output file of a recording: MP4 (format 3) forces the extension of
// the path's last component first (*path is updated); with stamp (the date
// check box or automatic restart) "_YYYYMMDD_hhmmss" goes before the last
// component's extension, or at the end when it has none.
std::string ComposeOutputName(std::string* path, int32_t format, bool stamp, const qx::LocalTime& now);

class CVidlogDlg : public qxui::Dialog {
 public:
  explicit CVidlogDlg(CVidlogApp& app);
  ~CVidlogDlg() override;

  // ---- The Part's operations ----
  void OpenDevice();
  void ChangeFormat();
  void StopVideoGraph();
  void EnableControls(int enable);
  int StoreControls();
  bool PrepareOutputName();
  std::string BuildStatusText();
  std::string FormatElapsed() const;
  std::string FormatFileSize() const;
  void SaveStill();
  void OnRecord();
  // WM_APP + 1.
  intptr_t OnAppMessage(int32_t code, intptr_t lParam);
  void OnSysCommand(int command);
  // The session ends (SIGTERM, SIGINT, logout): a running recording is
  // finished properly.
  void OnEndSession();
  // "一時停止": pauses or resumes, counting the paused time of the recording.
  void TogglePause();
  // The tool tip text for a control (1010 and 1001), empty for others.
  std::string ToolTipFor(int controlId);
  // Gives the rate and path fields their tips (each status tick and each
  // change of the controls' state).
  void UpdateToolTips();
  // The group box's text colour for the current state and tick.
  qxui::Color GroupColour() const;
  // The volume window was shown: it meters the chosen input with the AGC
  // box's state.
  void ShowVolumeWindow();
  // The volume window (made with the preview).
  CDlgVolume& Volume() { return *preview.volume; }

  // ---- State (tests read it) ----
  CVidlogApp& app;
  WorkerFlags flags;
  RecorderWriter writer;
  std::unique_ptr<qx::StreamMemoryServer> streamServer;
  CanvasOverlayRenderer overlay;
  std::unique_ptr<PreviewSink> sink;
  std::unique_ptr<FrameWorker> worker;
  std::unique_ptr<CaptureSession> session;
  CWndVideo preview;
  CMyButton buttons[6];  // 1003, 1078, 1081, 1084, 1002, 1005

  int32_t waitingForStart = 0;
  int32_t writerKind = -1;
  int64_t recordStartTick = 0;
  int64_t pausedTotalMs = 0;  // of the running recording
  int32_t statusTicks = 0;
  std::string outputFile;
  std::vector<std::string> recentFiles;
  int32_t audioIsMixer = 0;
  int32_t zoomSaved = 100;
  double centreXSaved = 0.5, centreYSaved = 0.5;
  qxui::CursorShape cursor = qxui::CursorShape::Arrow;
  std::string groupCaption = "ビデオ入力";
  // Still pictures written, and a writer that failed at its stop.
  std::string lastStillPath;
  // The control questions of the open camera for its settings pages (1078):
  // a V4L2 device's node; tests answer from a table. Null: no pages.
  std::function<std::unique_ptr<V4l2Queries>(const MediaDevice&)> openCameraControls = OpenV4l2Controls;
  static std::unique_ptr<V4l2Queries> OpenV4l2Controls(const MediaDevice& device);

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnTimer(int id) override;
  void OnSize(int sizeType, int cx, int cy) override;
  void OnContextMenu(int screenX, int screenY) override;
  void OnDestroy() override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;
  void OnDrawButton(int id, qxui::Canvas& canvas, uint32_t state) override;

 private:
  void FirstOpen();
  void AfterOpen(OpenResult r);
  bool StartNow(bool captionRestart);
  // Stops the running recording (the record button's step 2; byLimit: a
  // limit's stop, which resets the dialog and marks it for the restart).
  // Stops the recording; writeFailed: a write to it failed, which is said
  // once the file is finished as far as it got.
  void StopNow(bool byLimit, bool writeFailed = false);
  void ResetRecordButton(bool activate);
  void SetGroupCaption(const std::string& text);
  void ApplyColours();
  void OnDeviceChange();
  void OnFormatChange();
  void OnCaptureFormatDialog();
  void OnDeviceSettings();
  void OnAudioChange();
  void OnAgc();
  void OnFrameRateLimit();
  void OnOutputFormatChange();
  void OnBrowse();
  void OnLimits();
  // "設定(&X)" (1084): the settings dialog of the chosen output format.
  void OnFormatSettings();
  void OnEnterKey();
  void OnTimeOverlay();
  // Waits while the worker's flush runs, processing events.
  void WaitWhileBusy();
  CMyButton* ButtonFor(int id);
  void PlacePreview();
  void CopyFlags();

  // Dialog values.
  std::string outputPathText_;
  int dateTimeChecked_ = 0, agcChecked_ = 0, timeOverlayChecked_ = 0, frameRateLimitChecked_ = 0;
  int frameRateLimitValue_ = 30;
  int outputFormatIndex_ = 2;
  bool stopping_ = false;
  bool closing_ = false;
};

}  // namespace qx::recorder
