// CDlgDesktopCap (dialog 175, "デスクトップのキャプチャー"): a region of
// the screen captured as a series of pictures that join the picture list.
// The document keeps one for its whole life (its values last as long as the
// document); the opener sets the start index and runs it modally.
//
// The user types, drags (CWndTransparentDesktop) or chooses (a whole
// monitor, CDlgSelMonitor 236) the region, sets rate, count, scale, the hot
// key and the options, and presses "待機(&X)": the main window is minimised
// and the keyboard watch (CInputWatch) waits for the hot key while other
// programs have the focus. The first press starts the 1 ms capture clock,
// a second press or the frame count ends it; each frame is copied from the
// screen source on the interface thread (the cursor drawn in) and written
// by the saver thread as a temporary BMP or JPEG picture.
//
// Threads: the interface thread (the dialog, the hot-key handler the watch
// calls, frame copies, the end of a standby, tones), the capture clock's
// timer thread (posts frame requests and the end), the saver thread (from
// the opening to the closing; go and acknowledge events around each frame),
// and the watch's hook thread. Flags and counts they share are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/media/sound/sound.h"
#include "picture/capture/desktop_capture.h"
#include "picture/capture/frame_saver.h"
#include "picture/ui/input_watch.h"
#include "picture/ui/transparent_desktop.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "ui/dialog.h"

namespace qx::picture {

class CDreampaintboxApp;

inline constexpr int kIddDesktopCap = 175;
inline constexpr int kIddSelMonitor = 236;

inline constexpr int kIdcDeskRate = 1062;
inline constexpr int kIdcDeskCount = 1064;
inline constexpr int kIdcDeskCountSpin = 1065;
inline constexpr int kIdcDeskScale = 1066;
inline constexpr int kIdcDeskX = 1151;
inline constexpr int kIdcDeskXSpin = 1158;
inline constexpr int kIdcDeskY = 1153;
inline constexpr int kIdcDeskYSpin = 1159;
inline constexpr int kIdcDeskWidth = 1104;
inline constexpr int kIdcDeskWidthSpin = 1105;
inline constexpr int kIdcDeskHeight = 1107;
inline constexpr int kIdcDeskHeightSpin = 1108;
inline constexpr int kIdcDeskDrag = 1149;
inline constexpr int kIdcDeskWhole = 1150;
inline constexpr int kIdcDeskCtrl = 1144;
inline constexpr int kIdcDeskShift = 1143;
inline constexpr int kIdcDeskKey = 1142;
inline constexpr int kIdcDeskSound = 1353;
inline constexpr int kIdcDeskCursor = 1152;
inline constexpr int kIdcDeskHighlight = 1148;
inline constexpr int kIdcDeskHide = 1145;
inline constexpr int kIdcDeskJpeg = 1175;
inline constexpr int kIdcDeskDataSize = 1067;
inline constexpr int kIdcDeskTime = 1068;
inline constexpr int kIdcDeskInput = 1042;
inline constexpr int kIdcDeskStandby = 1147;
inline constexpr int kIdcDeskClose = 1146;
inline constexpr int kIdcSelMonitorList = 1000;

// Messages of the dialog (the hot key's is the watch's kWmHotKey, + 0x11).
inline constexpr uint32_t kWmEndStandby = qxui::kWmApp + 0x12;
inline constexpr uint32_t kWmRegionDragged = qxui::kWmApp + 0x13;
inline constexpr uint32_t kWmCaptureFrame = qxui::kWmApp + 0x14;
// From the saver: written files wait to join the list.
inline constexpr uint32_t kWmFramesSaved = qxui::kWmApp + 0x15;

inline constexpr char kDesktopCapCaption[] = "デスクトップのキャプチャー";
inline constexpr char kStandbyTitle[] = "待機中";
inline constexpr char kCapturingTitle[] = "キャプチャ中";
inline constexpr char kSelectingTitle[] = "範囲指定中";
inline constexpr char kNoX11Text[] = "デスクトップのキャプチャーはX11のセッションでのみ使用できます";

// The desktop as the tool reads it: ui's screen services.
std::unique_ptr<DesktopScreenSource> MakeDesktopScreenSource();

// CDlgSelMonitor (236, "モニタの選択"): one entry "モニター%d" per monitor,
// the first selected.
class CDlgSelMonitor : public qxui::Dialog {
 public:
  explicit CDlgSelMonitor(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
  int32_t monitorCount = 0;
  int32_t chosen = 0;  // the entry chosen (on OK)

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class CDlgDesktopCap : public qxui::Dialog {
 public:
  explicit CDlgDesktopCap(CDreampaintboxApp* app);
  ~CDlgDesktopCap() override;
  static const qxui::DialogTemplate& Template();

  // Sets the start index (-1 for an empty list) and runs modally.
  int Run(int32_t start);

  // What the tool reads the screen from (tests: a picture), where its
  // tones play (tests: a fake device), and its keyboard watch (tests give
  // it a fake key source).
  void SetScreenSource(std::unique_ptr<DesktopScreenSource> source) { screen_ = std::move(source); }
  DesktopScreenSource& ScreenSource();
  void SetSoundSinkFactory(CSound::SinkFactory factory) { sinkFactory_ = std::move(factory); }
  CInputWatch& InputWatch() { return watch_; }

  // ---- the tool's operations ----
  void UpdateEstimate();
  void CaptureDesktopFrame();
  void EndStandby();
  // start: the start tone, else the stop tone; played and drained.
  void PlayTone(bool start);

  // ---- values (kept between openings) ----
  double rate = 10.0;
  int32_t frameCount = 1;
  double scale = 100;
  int32_t regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
  int32_t hotKeyIndex = 11;
  int32_t ctrlRequired = 0, shiftRequired = 0;
  int32_t soundEffects = 0, captureCursor = 1, highlight = 0, hideFromTaskbar = 0, saveJpeg = 0;
  int32_t oldWindows = 0;  // always 0 here: no taskbar button of its own in standby
  int32_t startIndex = -1;

  // ---- run state ----
  DesktopRunState run;
  std::atomic<int32_t> shownSavedCount{0};  // the second saved count: the item shown at the end
  std::atomic<int32_t> doneCount{0};        // frames the saver has finished (written or not)
  // The region of this standby, on the screen.
  DesktopRegion captureRegion;
  std::string sizeText, timeText;
  // The highlight window of this standby (null without).
  qxui::Window* Highlight() const { return highlight_.get(); }
  // Tone sound handed to the device (for tests: the start and stop tones).
  double tonePhase = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnOK() override;
  void OnCancel() override;
  void OnTimer(int id) override;
  void OnSize(int sizeType, int cx, int cy) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  void Standby();
  void DragRegion();
  void RegionDragged();
  void WholeScreen();
  void CloseTool();
  intptr_t OnHotKey(intptr_t wParam, intptr_t lParam);
  void Tick();
  void LeaveByRestore();
  void ShowHighlight();
  void ShowRegion();
  static uint32_t SaverThread(void* self);
  void SaveFrames();
  // The files the saver has written join the list (interface thread).
  void AddSavedFrames();
  // Ends the saver thread (the quit flag, go, its acknowledgement).
  void StopSaver();
  static int ToneFill(void* user, uint8_t* buffer, int* length);
  qxui::Window* MainWindow() const;

  CDreampaintboxApp* app_;
  std::unique_ptr<DesktopScreenSource> screen_;
  CSound::SinkFactory sinkFactory_;
  CInputWatch watch_;
  std::shared_ptr<std::atomic<int32_t>> watchStop_ = std::make_shared<std::atomic<int32_t>>(0);
  CWndTransparentDesktop selector_;
  std::unique_ptr<qxui::Window> highlight_;
  qx::PeriodicTimer clock_;
  qxui::WindowHandle handle_ = 0;

  // The capture surface: the frame the interface thread copies and the
  // saver takes (between go and acknowledge).
  std::vector<uint32_t> frame_;
  std::unique_ptr<MovieFrameSaver> saver_;
  qx::Thread saverThread_;
  qx::Event go_;
  qx::Event ack_;
  std::atomic<int32_t> quit_{0};
  bool saverStarted_ = false;  // interface thread
  std::mutex savedMutex_;
  std::vector<std::string> savedPaths_;  // written, not yet in the list

  int32_t inHandler_ = 0;  // the hot-key handler's re-entry guard (interface thread)
  bool titleChanged_ = false;
  std::string savedTitle_;
  bool mainSeenMinimised_ = false;
  bool dialogSeenMinimised_ = false;
  bool opened_ = false;
  double toneStep_ = kStartToneStep;
  qx::Event toneFilled_{qx::kManualReset};
};

}  // namespace qx::picture
