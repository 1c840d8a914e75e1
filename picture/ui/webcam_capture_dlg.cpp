/*
 * Runs the webcam dialog: it binds a camera, shows its live picture and saves a timed series of
 * stills. OnInitDialog and the device and format lists lead to BuildPreview, which restarts the
 * preview and sets which controls work. OnCapture starts the run, whose callbacks come back on
 * another thread and are posted to the interface thread, where OnMessage updates the controls. The
 * flags opened_, capturing_ and previewRunning_ decide which actions are accepted; while
 * capturing_ is set, the device, the format and closing are locked until the end message arrives.
 */
#include "picture/ui/webcam_capture_dlg.h"

#include <cstdio>

#include "picture/capture/capture_texts.h"
#include "picture/ui/app.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"
#include "ui/wait_cursor.h"

namespace qx::picture {

namespace {

// One button carries both captions: it starts a capture, and stops it while one is running.
constexpr const char* kCaptureCaption = "取り込み(&X)";
constexpr const char* kCaptureStopCaption = "中止(&X)";
constexpr const char* kWriteFailedText = "書き込みに失敗しました";

// The state text of a capture run, set from the timer's thread.
constexpr uint32_t kWmCaptureState = qxui::kWmApp + 17;

// The controls a capture turns off (the capture button and the JPEG box stay).
constexpr int kCaptureLocked[] = {kIdcCamDevice, kIdcCamFormat,     kIdcCamRate,
                                  kIdcCamFrames, kIdcCamFramesSpin, kIdcCamScale,
                                  kIdcCamClose,  kIdcCamProperties, kIdcCamStreamFormat};

}  // namespace

const qxui::DialogTemplate& CDlgImagingCap::Template() {
  using qxui::Ctl;
  // Built once, on the first call. The sample output size, data size and time are replaced by
  // UpdateInfo once a preview runs.
  static const qxui::DialogTemplate t{
      kIddImagingCap,
      "Webカメラ映像のキャプチャー",
      "MS UI Gothic",
      9,
      390,
      214,
      0,
      {
          {Ctl::Static, -1, "デバイス(&D)", 228, 6, 156, 10},
          {Ctl::ComboBox, kIdcCamDevice, "", 228, 16, 156, 80},
          {Ctl::Static, -1, "ビデオ形式(&V)", 228, 33, 156, 10},
          {Ctl::ComboBox, kIdcCamFormat, "", 228, 43, 156, 80},
          {Ctl::Static, -1, "レート(&R)", 228, 63, 40, 10},
          {Ctl::Edit, kIdcCamRate, "", 270, 61, 40, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "FPS", 314, 63, 30, 10},
          {Ctl::Static, -1, "採取(&N)", 228, 80, 40, 10},
          {Ctl::Edit, kIdcCamFrames, "", 270, 78, 40, 13, qxui::kCsBorder | qxui::kCsNumber},
          {Ctl::Spin, kIdcCamFramesSpin, "", 300, 78, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "フレーム", 314, 80, 40, 10},
          {Ctl::Static, -1, "倍率(&B)", 228, 97, 40, 10},
          {Ctl::Edit, kIdcCamScale, "", 270, 95, 40, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "%", 314, 97, 20, 10},
          {Ctl::Static, kIdcCamOutputSize, "1024 x 768", 270, 112, 110, 10},
          {Ctl::CheckBox, kIdcCamSaveJpeg, "JPG形式で保存(&J)", 228, 126, 156, 12},
          {Ctl::Static, kIdcCamDataSize, "サイズ: 100MB", 228, 143, 156, 10},
          {Ctl::Static, kIdcCamTime, "時間: 10.345秒", 228, 155, 156, 10},
          {Ctl::PushButton, kIdcCamCapture, "取り込み(&X)", 228, 172, 70, 14},
          {Ctl::Static, kIdcCamState, "現在の状態: プレビュー", 6, 176, 216, 10},
          {Ctl::PushButton, kIdcCamProperties, "映像調整(&P)", 6, 194, 70, 14},
          {Ctl::PushButton, kIdcCamStreamFormat, "ストリーム形式の変更(&S)", 80, 194, 100, 14},
          {Ctl::PushButton, kIdcCamClose, "閉じる", 314, 194, 70, 14},
          {Ctl::DefPushButton, kIdcCamInput, "INPUT", 228, 194, 40, 14, qxui::kCsHidden},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgImagingCap::Template);

CDlgImagingCap::CDlgImagingCap(CDreampaintboxApp* app, qxui::Window* parent) : Dialog(Template(), parent), app_(app) {
  // Called with each frame on the preview thread, so Present must touch only the atomic sizes and
  // the surface, not the controls.
  preview_.present = [this](const uint8_t* pixels, int32_t width, int32_t height) { Present(pixels, width, height); };
  RegisterHandlers();
}

CDlgImagingCap::~CDlgImagingCap() {
  // The capture run goes first: it was given the preview's samples and this dialog as its host, so
  // both must outlast it.
  run_.RequestStop();
  run_.Finish();
  preview_.Stop();
}

int CDlgImagingCap::Run(int32_t start) {
  startIndex = start;
  return DoModal();
}

void CDlgImagingCap::RegisterHandlers() {
  for (int id : {kIdcCamRate, kIdcCamFrames, kIdcCamScale}) {
    OnNotify(id, qxui::kNotifyKillFocus, [this] {
      // UpdateData(true) moves the edit texts into rate, frames and scale; the estimate is redone
      // only when they pass the range checks.
      if (opened_.load() && !capturing_.load() && UpdateData(true)) UpdateInfo();
    });
  }
  OnNotify(kIdcCamFramesSpin, qxui::kNotifyDeltaPos, [this] {
    if (opened_.load() && UpdateData(true)) UpdateInfo();
  });
  // The hidden default button catches Enter, so that Enter checks the values instead of starting a
  // capture or closing the dialog.
  OnCommand(kIdcCamInput, [this] { OnOK(); });
  // This box stays enabled during a capture, so the choice is passed to the run at once as well as
  // kept for the next one.
  OnCommand(kIdcCamSaveJpeg, [this] {
    saveJpeg = Item(kIdcCamSaveJpeg).Check();
    run_.SetJpeg(saveJpeg != 0);
  });
  OnNotify(kIdcCamDevice, qxui::kNotifySelChange, [this] { OnDeviceChange(); });
  OnNotify(kIdcCamFormat, qxui::kNotifySelChange, [this] { OnFormatChange(); });
  OnCommand(kIdcCamStreamFormat, [this] { OnStreamFormat(); });
  OnCommand(kIdcCamProperties, [this] { OnProperties(); });
  OnCommand(kIdcCamCapture, [this] { OnCapture(); });
  // Posted rather than closed from inside the button's own handler.
  OnCommand(kIdcCamClose, [this] { PostMessage(qxui::kWmClose); });
}

bool CDlgImagingCap::OnInitDialog() {
  qxui::WaitCursor wait;
  // The same object is opened again and again, so the flags of the last opening are cleared first.
  opened_ = false;
  capturing_ = false;
  previewRunning_ = false;
  if (app_) {
    nearest_ = app_->config.noSmoothing;
    quality_ = app_->config.jpegQuality;
  }
  VideoInputDevice& input = preview_.Input();
  const std::vector<std::string>& names = input.EnumerateDevices();
  deviceCount_ = static_cast<int32_t>(names.size());
  // With no camera, opened_ stays false, so the handlers ignore input until the posted close is
  // handled.
  if (names.empty()) {
    qxui::MessageBox(kNoCameraText, qxui::kMbOk | qxui::kMbIconError);
    PostMessage(qxui::kWmClose);
    return true;
  }
  qxui::Control devices = Item(kIdcCamDevice);
  devices.ResetContent();
  for (const std::string& name : names) devices.AddString(name);
  devices.SetCurSel(0);
  // These three start afresh at each opening, unlike saveJpeg. They must be set before
  // UpdateData(false) writes them to the controls.
  rate = 10;
  frames = 1;
  scale = 100;
  Item(kIdcCamFramesSpin).SetRange(1, 999999);
  UpdateData(false);
  Item(kIdcCamState).SetText(kCameraPreviewState);
  Item(kIdcCamCapture).SetText(kCaptureCaption);
  // Set only after the controls hold valid values, since the edit handlers read them back as soon
  // as this is true.
  opened_ = true;
  BindSelected();
  BuildPreview(-1);
  return true;
}

// Serves both directions: UpdateData(false) fills the controls from the members, UpdateData(true)
// reads them back within these limits.
void CDlgImagingCap::DoDataExchange(qxui::DataExchange& dx) {
  dx.Real(kIdcCamRate, rate, 1, 999);
  dx.Int(kIdcCamFrames, frames, 1, 999999);
  dx.Real(kIdcCamScale, scale, 1, 200);
  dx.Check(kIdcCamSaveJpeg, saveJpeg);
}

void CDlgImagingCap::BindSelected() {
  VideoInputDevice& input = preview_.Input();
  input.Use(input.SelectDevice(Item(kIdcCamDevice).CurSel()));
}

void CDlgImagingCap::FillFormatCombo(int32_t select) {
  qxui::Control list = Item(kIdcCamFormat);
  list.ResetContent();
  for (const std::string& text : preview_.Input().FormatTexts()) list.AddString(text);
  // An empty list gets no selection.
  list.SetCurSel(preview_.Input().Formats().empty() ? -1 : select);
}

// The old preview is stopped before anything else, so a failure leaves no picture running and
// previewRunning_ false.
void CDlgImagingCap::BuildPreview(int32_t line) {
  qxui::WaitCursor wait;
  preview_.Stop();
  previewRunning_ = false;
  const VideoInputDevice& input = preview_.Input();
  const std::vector<CaptureFormat>& formats = input.Formats();
  const bool chosen = line >= 0 && static_cast<size_t>(line) < formats.size();
  FillFormatCombo(chosen ? line : 0);
  const CaptureRequest request =
      chosen ? VideoInputDevice::RequestFor(formats[static_cast<size_t>(line)]) : input.FirstRequest();
  if (!input.Device() || !preview_.Run(request)) {
    // Capture and the format controls go off, but the device list stays usable, so another camera
    // can be picked.
    SetPreviewControls(false);
    qxui::MessageBox(kCameraNotReadyText, qxui::kMbOk | qxui::kMbIconError);
    return;
  }
  previewRunning_ = true;
  // Placing and estimating come after Run because both use the preview's picture size.
  PlaceLive();
  UpdateInfo();
  SetPreviewControls(true);
}

void CDlgImagingCap::PlaceLive() {
  const PreviewPlace place = WebcamPreviewPlace(preview_.Width(), preview_.Height(), ClientSize().cx);
  liveWidth_ = place.width;
  liveHeight_ = place.height;
  const qxui::Rect r{place.left, place.top, place.left + place.width, place.top + place.height};
  // The child window and its surface are made once; later previews only move the window.
  if (!live_.IsCreated()) {
    live_.CreateChild(this, r);
    live_.SetBackground(qxui::Rgb(0, 0, 0));
    surface_.Attach(live_);
  } else {
    live_.Move(r);
  }
  live_.BringToFront();
}

void CDlgImagingCap::Present(const uint8_t* pixels, int32_t width, int32_t height) {
  const int32_t lw = liveWidth_.load(), lh = liveHeight_.load();
  // Until PlaceLive has set a size, frames are dropped.
  if (lw <= 0 || lh <= 0) return;
  const qxui::DrawRect dst{0, 0, static_cast<double>(lw), static_cast<double>(lh)};
  surface_.Submit(pixels, width, height, 0, true, dst, qxui::Rgb(0, 0, 0), true);
}

// Uses the members, not the edit texts, so UpdateData(true) has to come first after an edit.
void CDlgImagingCap::UpdateInfo() {
  const CaptureTexts t = CaptureEstimateTexts(preview_.Width(), preview_.Height(), rate, frames, scale);
  Item(kIdcCamOutputSize).SetText(t.outputText);
  Item(kIdcCamDataSize).SetText(t.sizeText);
  Item(kIdcCamTime).SetText(t.timeText);
}

void CDlgImagingCap::SetPreviewControls(bool on) {
  Item(kIdcCamCapture).Enable(on);
  Item(kIdcCamFormat).Enable(on);
  Item(kIdcCamStreamFormat).Enable(on);
  const MediaDevice* device = preview_.Input().Device();
  // Needs a running preview, a V4L2 device and a settings callback from the program.
  Item(kIdcCamProperties).Enable(on && showCameraSettings && device && device->inputFormat == "video4linux2");
}

void CDlgImagingCap::EnableControls(bool on) {
  for (int id : kCaptureLocked) Item(id).Enable(on);
  // The loop turns on every locked control, so those that need a preview are then set again:
  // without one they go back off.
  if (on) SetPreviewControls(previewRunning_);
}

void CDlgImagingCap::OnOK() {
  // Enter in an edit box: the values are checked and the texts follow.
  if (opened_.load() && !capturing_.load() && UpdateData(true)) UpdateInfo();
}

void CDlgImagingCap::OnCancel() {
  // A running capture must be stopped with its button and have ended before the dialog can close.
  if (capturing_.load()) return;
  Shutdown();
  EndDialog(qxui::kIdCancel);
}

void CDlgImagingCap::OnClose() {
  OnCancel();
}

void CDlgImagingCap::Shutdown() {
  preview_.Stop();
  previewRunning_ = false;
  opened_ = false;
}

void CDlgImagingCap::OnDeviceChange() {
  if (!opened_.load() || capturing_.load()) return;
  // Stopped before BindSelected changes the input that the preview reads from.
  preview_.Stop();
  BindSelected();
  BuildPreview(-1);
}

void CDlgImagingCap::OnFormatChange() {
  if (!opened_.load() || capturing_.load()) return;
  BuildPreview(Item(kIdcCamFormat).CurSel());
}

void CDlgImagingCap::OnStreamFormat() {
  // The devices here have no format page of their own: the preview is
  // built again in the format chosen in the list.
  if (!opened_.load() || capturing_.load()) return;
  BuildPreview(Item(kIdcCamFormat).CurSel());
}

void CDlgImagingCap::OnProperties() {
  const MediaDevice* device = preview_.Input().Device();
  if (!opened_.load() || capturing_.load() || !device || !showCameraSettings) return;
  showCameraSettings(*device, this);
}

void CDlgImagingCap::OnCapture() {
  if (!opened_.load()) return;
  if (capturing_.load()) {
    // Only asks for the stop; the controls come back when the end message is handled.
    run_.RequestStop();
    return;
  }
  if (!previewRunning_ || !UpdateData(true)) return;
  UpdateInfo();
  run_.Finish();  // the last run's timer, ended already
  // Set before Start, because OnMessage ignores state and end messages while it is false.
  capturing_ = true;
  EnableControls(false);
  Item(kIdcCamCapture).SetText(kCaptureStopCaption);
  WebcamSaveSettings settings;
  settings.jpeg = saveJpeg != 0;
  settings.scale = scale;
  // Smoothing and quality are the values read from the config when the dialog opened.
  settings.nearest = nearest_;
  settings.quality = quality_;
  // A run that did not start posts no end, so the end is handled here directly to restore the
  // controls.
  if (!run_.Start(frames, rate, settings, preview_.Samples(), *this)) OnMessage(kWmImagingCapEnd, 0, 0);
}

std::string CDlgImagingCap::NewTempFilePath() {
  return app_ ? app_->NewTempFilePath() : std::string();
}

void CDlgImagingCap::AddTempFile(const std::string& path) {
  // Posted, not waited for: the interface thread takes the files in order,
  // before the end message posted after them.
  if (app_) qxui::PostToUi([app = app_, path] { app->AddTempFile(path); });
}

// The message carries no text: it only tells the interface thread to fetch the latest one, so a
// text overwritten before that is skipped.
void CDlgImagingCap::ShowState(const std::string& text) {
  {
    qx::MutexLock lock(stateMutex_);
    stateText_ = text;
  }
  PostMessage(kWmCaptureState);
}

void CDlgImagingCap::WriteFailed() {
  // Called on the timer's thread, so the box is handed to the interface thread and the run does
  // not wait for the answer.
  qxui::PostToUi([] { qxui::MessageBox(kWriteFailedText, qxui::kMbOk | qxui::kMbIconError); });
}

void CDlgImagingCap::CaptureEnded() {
  PostMessage(kWmImagingCapEnd);
}

intptr_t CDlgImagingCap::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case kWmCaptureState: {
      // A state message handled after the end would overwrite the preview text, so it is dropped.
      if (!capturing_.load()) return 0;
      std::string text;
      {
        qx::MutexLock lock(stateMutex_);
        // Copied under the lock and shown outside it, so the timer's thread does not wait for the
        // control.
        text = stateText_;
      }
      Item(kIdcCamState).SetText(text);
      return 0;
    }
    case kWmImagingCapEnd: {
      if (!capturing_.load()) return 0;
      // Finished before Added is read, so the count is final.
      run_.Finish();
      const int32_t added = run_.Added();
      if (app_) {
        // With appendOpened at 0 the start moves on by the number added: 4 with 3 new files gives
        // 7, and -1 gives 2, the last of the three. Otherwise only -1 changes, to 0.
        if (app_->config.appendOpened == 0)
          startIndex += added;
        else if (startIndex < 0)
          startIndex = 0;
        if (startIndex >= 0) app_->ShowItem(startIndex);
      }
      Item(kIdcCamState).SetText(kCameraPreviewState);
      Item(kIdcCamCapture).SetText(kCaptureCaption);
      capturing_ = false;
      EnableControls(true);
      return 0;
    }
    default: return Dialog::OnMessage(msg, wParam, lParam);
  }
}

}  // namespace qx::picture
