/*
 * Runs the recorder's main window: it fills the controls from the saved settings, opens a capture
 * device shortly after start-up, and starts, limits and stops recordings. Control handlers read
 * the fields with UpdateData, then publish them to the flags object shared with the session and
 * the worker. Codes from the sink, the writer and the preview meet in OnAppMessage, while OnTimer
 * drives the caption colour, the limits and the scheduled start. Waiting loops pump events, so
 * handlers can be re-entered; stopping_ and the disabled record button guard the stop and start
 * sequences.
 */
#include "recorder/ui/vidlog_dlg.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "common/camera/camera_property_sheet.h"
#include "common/picture_io/picture_io.h"
#include "common/ui/about_dlg.h"
#include "common/ui/mixer_launcher.h"
#include "platform/file.h"
#include "recorder/ui/output_dialogs.h"
#include "recorder/ui/resource.h"
#include "recorder/ui/vidlog_app.h"
#include "recorder/ui/vidlog_dialogs.h"
#include "ui/canvas.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::recorder {

using qxui::Ctl;

namespace {

constexpr qxui::Color kBackground = qxui::Rgb(50, 50, 50);
constexpr qxui::Color kYellow = qxui::Rgb(255, 255, 0);
constexpr qxui::Color kRed = qxui::Rgb(255, 0, 0);
constexpr qxui::Color kGrey = qxui::Rgb(200, 200, 200);
constexpr qxui::Color kWhite = qxui::Rgb(255, 255, 255);
constexpr qxui::Color kGreen = qxui::Rgb(0, 255, 0);
constexpr qxui::Color kCyan = qxui::Rgb(0, 255, 255);

constexpr const char* kGroupIdle = "ビデオ入力";
constexpr const char* kRecordText = "録画(&R)";
constexpr const char* kStopText = "終了(&R)";
// The index is the stored outputFormat. Entry 4, monitor output, has no partner in kExtensions, so
// code that looks up an extension first limits the index to 0..3.
constexpr const char* kFormatNames[] = {"WMV形式", "AVI形式", "QXV形式", "MP4形式", "モニター出力"};
constexpr const char* kExtensions[] = {"wmv", "avi", "qxv", "mp4"};

// The owner-drawn buttons in the order of CVidlogDlg::buttons (and of the
// Enter key's test).
constexpr int kButtonIds[6] = {kIdcRecord,         kIdcDeviceSettings, kIdcFormatDialog,
                               kIdcFormatSettings, kIdcBrowse,         kIdcLimits};

constexpr uint32_t kOwnerDrawn = qxui::kCsOwnerDrawButton;

// An empty path or a failed stat counts as 0 bytes, so a file that does not exist yet shows as 0MB
// and cannot reach a size limit above zero.
int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

// Built once on the first call and shared afterwards. The hidden one-unit default button is there
// to receive the Enter key, which OnEnterKey then passes to the focused owner-drawn button.
const qxui::DialogTemplate& VidlogTemplate() {
  // Laid out around the preview at (40 s, 65 s), 320 s x 240 s, s = client
  // width / 404 (1.5 pixels a dialog unit at the layout's scale).
  static const qxui::DialogTemplate t{
      kIddVidlog,
      kVidlogCaption,
      "MS UI Gothic",
      9,
      269,
      324,
      qxui::kDsMinimizeBox,
      {
          {Ctl::GroupBox, kIdcGroup, "ビデオ入力", 3, 3, 263, 204},
          {Ctl::ComboBox, kIdcDevice, "", 8, 13, 167, 100},
          {Ctl::PushButton, kIdcDeviceSettings, "調整(&P)", 179, 12, 44, 14, kOwnerDrawn},
          {Ctl::CheckBox, kIdcTimeOverlay, "時刻テロップ(&L)", 8, 29, 76, 11},
          {Ctl::CheckBox, kIdcRateLimitOn, "フレームレート制限(&B)", 92, 29, 100, 11},
          {Ctl::Edit, kIdcRateLimit, "", 196, 28, 34, 13, qxui::kCsNumber},
          {Ctl::Spin, kIdcRateSpin, "", 222, 28, 8, 13, qxui::kCsBuddySpin},
          {Ctl::Static, kIdcRateLabel, "FPS", 234, 30, 22, 10},
          {Ctl::ComboBox, kIdcFormat, "", 8, 212, 205, 100},
          {Ctl::PushButton, kIdcFormatDialog, "設定(&M)", 219, 211, 46, 14, kOwnerDrawn},
          {Ctl::ComboBox, kIdcAudio, "", 8, 231, 205, 100},
          {Ctl::CheckBox, kIdcAgc, "AGC(&G)", 219, 232, 46, 11},
          {Ctl::Static, kIdcOutputLabel, "出力ファイル", 8, 250, 80, 10},
          {Ctl::Edit, kIdcOutputPath, "", 8, 261, 167, 13},
          {Ctl::PushButton, kIdcBrowse, "参照(&F)", 179, 261, 40, 14, kOwnerDrawn},
          {Ctl::CheckBox, kIdcDateTime, "日時(&E)", 223, 263, 42, 11},
          {Ctl::ComboBox, kIdcOutputFormat, "", 8, 280, 100, 100},
          {Ctl::PushButton, kIdcFormatSettings, "設定(&X)", 112, 279, 46, 14, kOwnerDrawn},
          {Ctl::PushButton, kIdcLimits, "制限指定(&C)", 162, 279, 64, 14, kOwnerDrawn},
          {Ctl::PushButton, kIdcRecord, kRecordText, 8, 299, 257, 20, kOwnerDrawn},
          {Ctl::DefPushButton, kIdcEnterKey, "DUMMY", 0, 0, 1, 1, qxui::kCsHidden},
      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(VidlogTemplate);

// Shows the largest unit that is not zero and the units below it; negative input counts as 0. For
// 3725000 ms, h is 1 and s is 3725 - 3600 = 125, which gives 1 hour, 2 minutes and 5 seconds.
std::string FormatElapsedMs(int64_t t) {
  if (t < 0) t = 0;
  const int64_t h = t / 3600000;
  const int64_t s = t / 1000 - h * 3600;
  char buf[64];
  if (h > 0)
    std::snprintf(buf, sizeof buf, "%lld時間 %lld分 %lld秒", static_cast<long long>(h), static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  else if (s / 60 > 0)
    std::snprintf(buf, sizeof buf, "%lld分 %lld秒", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%lld秒", static_cast<long long>(s));
  return buf;
}

// Builds the file name for one recording. For MP4 the caller's path is itself changed to the mp4
// extension; the stamp goes into the returned copy alone. "/a/clip.avi" becomes
// "/a/clip_YYYYMMDD_HHMMSS.avi".
std::string ComposeOutputName(std::string* path, int32_t format, bool stamp, const qx::LocalTime& now) {
  if (format == kOutputMp4) *path = ReplaceExtension(*path, "mp4");
  if (!stamp) return *path;
  char s[64];
  std::snprintf(s, sizeof s, "%4d%02d%02d_%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute,
                now.second);
  // The extension of the last path component only: a dot in a folder's
  // name is not an extension.
  const size_t slash = path->find_last_of('/');
  const size_t dot = path->find_last_of('.');
  // With "/rec.d/clip" the last dot lies before the last slash, so the stamp is appended at the
  // end instead of splitting the folder name.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return *path + "_" + s;
  return path->substr(0, dot) + "_" + s + path->substr(dot);
}

// ---- the dialog -------------------------------------------------------------------

CVidlogDlg::CVidlogDlg(CVidlogApp& a) : Dialog(VidlogTemplate()), app(a), preview(*this) {
  // The order matters: the worker is handed the stream server and the sink as raw pointers, and
  // the session is handed the worker, so each must exist before the object that uses it.
  streamServer = std::make_unique<qx::StreamMemoryServer>();
  sink = std::make_unique<PreviewSink>([this](int32_t code) { OnAppMessage(code, 0); });
  worker = std::make_unique<FrameWorker>(app, flags, writer, streamServer.get(), &overlay, sink.get());
  session = std::make_unique<CaptureSession>(app, flags, *worker);
  // The stop polls keep the interface alive: the worker's code 8 is a
  // blocking call that the interface thread must be able to take.
  session->pollWait = [] {
    qxui::PumpEvents();
    qx::ClockSleep(10);
  };
  // Posted instead of called, so the writer does not wait for the dialog; the code comes back
  // through OnMessage on the interface thread.
  writer.notify = [this](int32_t code) { PostMessage(qxui::kWmApp + 1, code, 0); };
  buttons[0].SetBitmaps(kBmpRecord, kBmpRecordDown);

  OnCommand(kIdcRecord, [this] { OnRecord(); });
  OnCommand(kIdcDeviceSettings, [this] { OnDeviceSettings(); });
  OnCommand(kIdcFormatDialog, [this] { OnCaptureFormatDialog(); });
  OnCommand(kIdcFormatSettings, [this] { OnFormatSettings(); });
  OnCommand(kIdcBrowse, [this] { OnBrowse(); });
  OnCommand(kIdcLimits, [this] { OnLimits(); });
  OnCommand(kIdcEnterKey, [this] { OnEnterKey(); });
  OnCommand(kIdcTimeOverlay, [this] { OnTimeOverlay(); });
  OnCommand(kIdcRateLimitOn, [this] { OnFrameRateLimit(); });
  OnCommand(kIdcAgc, [this] { OnAgc(); });
  // The id is captured by value, so each menu command reaches the preview with its own number
  // after the loop has ended.
  for (int id : {kCmdZoomPan, kCmdSimpleView, kCmdVolume, kCmdVolumeAlias, kCmdSaveStill, kCmdFlush, kCmdNoiseFilter,
                 kCmdNoiseFilterAlias, kCmdMotion, kCmdMotionAlias, kCmdPause, kCmdRecordToggle})
    OnCommand(id, [this, id] { preview.OnMenuCommand(id); });
  OnNotify(kIdcDevice, qxui::kNotifySelChange, [this] { OnDeviceChange(); });
  OnNotify(kIdcFormat, qxui::kNotifySelChange, [this] { OnFormatChange(); });
  OnNotify(kIdcAudio, qxui::kNotifySelChange, [this] { OnAudioChange(); });
  OnNotify(kIdcOutputFormat, qxui::kNotifySelChange, [this] { OnOutputFormatChange(); });
}

CVidlogDlg::~CVidlogDlg() {
  // The graph stops first and the session goes before the worker, because the session was built on
  // a reference to that worker.
  if (session) session->StopVideoGraph();
  session.reset();
  worker.reset();
}

// Ties the controls to the members: UpdateData(true) reads the controls and UpdateData(false)
// writes them. Callers that must not go on with bad input test the result of the reading
// direction.
void CVidlogDlg::DoDataExchange(qxui::DataExchange& dx) {
  dx.FieldText(kIdcOutputPath, outputPathText_, kOutputPathUnits, "出力ファイル", true);
  dx.Check(kIdcDateTime, dateTimeChecked_);
  dx.Check(kIdcAgc, agcChecked_);
  dx.Check(kIdcTimeOverlay, timeOverlayChecked_);
  dx.Check(kIdcRateLimitOn, frameRateLimitChecked_);
  dx.Int(kIdcRateLimit, frameRateLimitValue_, 1, 60);
  dx.ComboIndex(kIdcOutputFormat, outputFormatIndex_);
}

// Publishes the members last read from the controls to the shared flags. Call it after
// UpdateData(true), otherwise the old values go out again.
void CVidlogDlg::CopyFlags() {
  flags.frameRateLimitChecked.store(frameRateLimitChecked_);
  flags.frameRateLimitValue.store(frameRateLimitValue_);
  flags.timeOverlayChecked.store(timeOverlayChecked_);
  flags.agcChecked.store(agcChecked_);
  Volume().PublishGain();
}

bool CVidlogDlg::OnInitDialog() {
  VidlogConfig& c = app.config;
  // 2: the layout scale and the preview.
  app.layoutScale = ClientSize().cx / 404.0;
  const double s = app.layoutScale;
  preview.CreateChild(this,
                      qxui::Rect{static_cast<int>(40 * s), static_cast<int>(65 * s), static_cast<int>(360 * s),
                                 static_cast<int>(305 * s)},
                      true);
  sink->SetWindow(&preview);
  preview.CreateVolumeWindow();

  // 4: the check boxes and the rate.
  frameRateLimitValue_ = std::clamp(c.frameRateLimit, 1, 60);
  frameRateLimitChecked_ = c.frameRateLimitOn ? 1 : 0;
  timeOverlayChecked_ = c.timeOverlayOn ? 1 : 0;
  agcChecked_ = c.agcOn ? 1 : 0;

  // 5: the audio list.
  const AudioList audio = FillAudioList();
  for (const std::string& e : audio.entries) Item(kIdcAudio).AddString(e);
  const int a = Item(kIdcAudio).FindStringExact(c.audioDeviceName.Get());
  // A saved audio device that is no longer listed falls back to the first entry.
  Item(kIdcAudio).SetCurSel(a >= 0 ? a : 0);

  // 6: output.
  outputPathText_ = c.outputPath.Get();
  // Automatic restart forces the date and time on, in step with PrepareOutputName, which stamps
  // the name in that case whatever the box says.
  dateTimeChecked_ = (c.dateTimeInName || c.autoRestart) ? 1 : 0;
  for (const char* n : kFormatNames) Item(kIdcOutputFormat).AddString(n);
  outputFormatIndex_ = std::clamp(c.outputFormat, 0, 4);
  SetText(kVidlogCaption);
  // Comes after the format names are added, so that the stored index has an entry to select.
  UpdateData(false);
  SetGroupCaption(kGroupIdle);

  // 7: nothing runs before a device is open.
  Item(kIdcRecord).Enable(false);
  Item(kIdcDeviceSettings).Enable(false);
  Item(kIdcFormatDialog).Enable(false);
  Item(kIdcRateSpin).SetRange(1, 60);
  Item(kIdcRateSpin).SetPos(frameRateLimitValue_);
  // Opening a device can take time, so it is left to a one-millisecond timer that fires once the
  // message loop runs; FirstOpen kills the timer, which makes it a single shot.
  SetTimer(kTimerFirstOpen, 1);

  // 8: colours.
  ApplyColours();

  // 9: monitor output and the volume.
  flags.monitorOutput.store(c.monitorOutput ? 1 : 0);
  // The gain is loaded before CopyFlags, because CopyFlags publishes it.
  Volume().LoadGain(c.volumeGainIndex, c.volumeLevel);
  Volume().SetAgc(agcChecked_ != 0);
  CopyFlags();

  // 10.
  EnableControls(1);
  audioIsMixer = Item(kIdcAudio).ItemText(Item(kIdcAudio).CurSel()) == kAudioMixerDevice ? 1 : 0;
  return true;
}

void CVidlogDlg::ApplyColours() {
  SetBackground(kBackground);
  for (int id : {kIdcTimeOverlay, kIdcRateLimitOn, kIdcRateLabel}) Item(id).SetColors(kGreen, kBackground);
  Item(kIdcOutputLabel).SetColors(kCyan, kBackground);
  for (int id : {kIdcAgc, kIdcDateTime}) Item(id).SetColors(kWhite, kBackground);
  Item(kIdcGroup).SetColors(GroupColour(), kBackground);
}

// Makes the caption blink once a second while recording: with ticks of 100 ms, ticks 0 to 7 of
// each ten are yellow and 8 and 9 are red. A pause or a wait for motion turns it grey, but in
// monitor output the white phase comes before grey. Outside a recording a wait for motion has no
// effect.
qxui::Color CVidlogDlg::GroupColour() const {
  const bool greyed = flags.paused.load() || flags.motionWaiting.load();
  if (flags.recording.load()) {
    const bool late = statusTicks % 10 >= 8;
    if (flags.monitorOutput.load() && late) return kWhite;
    if (greyed) return kGrey;
    return late ? kRed : kYellow;
  }
  return flags.paused.load() ? kGrey : kYellow;
}

void CVidlogDlg::SetGroupCaption(const std::string& text) {
  groupCaption = text;
  Item(kIdcGroup).SetText(text);
}

void CVidlogDlg::PlacePreview() {
  // In the simple view the preview has a size of its own, so the dialog's layout must not move it.
  if (!preview.IsCreated() || preview.simpleView) return;
  const double s = app.layoutScale;
  preview.Move(qxui::Rect{static_cast<int>(40 * s), static_cast<int>(65 * s), static_cast<int>(360 * s),
                          static_cast<int>(305 * s)});
}

void CVidlogDlg::OnSize(int sizeType, int cx, int cy) {
  Dialog::OnSize(sizeType, cx, cy);
  // The worker leaves the preview alone while the dialog is minimised.
  flags.minimised.store(sizeType == qxui::kSizeMinimized ? 1 : 0);
  // Leaving here keeps the last usable scale; a zero width would make layoutScale 0 and collapse
  // the preview.
  if (sizeType == qxui::kSizeMinimized || cx <= 0) return;
  app.layoutScale = cx / 404.0;
  const int h = WindowRect().Height();
  // The buttons' drawing scale comes from the window's height: 768 pixels give 768 / 512 = 1.5.
  if (h > 0) app.dpiScaleX = h / 512.0;
  PlacePreview();
}

// ---- start-up: the first device -----------------------------------------------------

void CVidlogDlg::OnTimer(int id) {
  if (id == kTimerFirstOpen) {
    FirstOpen();
  } else if (id == kTimerStatus) {
    // Counts the 100 ms ticks since the recording began; the blink and the once-a-second size
    // check both depend on it.
    ++statusTicks;
    UpdateToolTips();
    Item(kIdcGroup).SetColors(GroupColour(), kBackground);
    // Monitor output writes no file, so the limits do not apply. StopNow pumps events while it
    // waits, so this timer can fire during a stop; stopping_ keeps it from starting a second one.
    if (flags.monitorOutput.load() || stopping_) return;
    if (flags.writeFailed.load()) {
      // The disk took no more: the recording ends here, as far as it got.
      StopNow(false, true);
      return;
    }
    const VidlogConfigEx& e = app.configEx;
    if (e.timeLimitOn) {
      // The limit is in whole seconds: 1 h 0 min 30 s gives 3600 + 0 + 30 = 3630. The elapsed time
      // is measured from recordStartTick with pauses counted in.
      const int64_t limit =
          int64_t(e.timeLimitHours) * 3600 + int64_t(e.timeLimitMinutes) * 60 + int64_t(e.timeLimitSeconds);
      if (int64_t(qx::ClockMs() - uint64_t(recordStartTick)) / 1000 >= limit) {
        StopNow(true);
        return;
      }
    }
    // The file is looked at on every tenth tick, once a second. The division rounds down, so a
    // limit of 1024 is reached at exactly 1073741824 bytes.
    if (statusTicks % 10 == 0 && e.sizeLimitOn) {
      if (FileSizeOf(outputFile) / 1048576 >= e.sizeLimitMB) StopNow(true);
    }
  } else if (id == kTimerScheduled) {
    const VidlogConfigEx& e = app.configEx;
    char buf[128];
    std::snprintf(buf, sizeof buf, "ビデオ入力 (録画待機中 - 開始予定時刻 %02d時 %02d分)", e.scheduledStartHour,
                  e.scheduledStartMinute);
    SetGroupCaption(buf);
    const qx::LocalTime now = qx::ClockLocalTime();
    // Polled every 500 ms and compared to the minute, so the start falls early in the chosen
    // minute, or at the first tick if that minute is already running.
    if (now.hour == e.scheduledStartHour && now.minute == e.scheduledStartMinute) {
      // The timer goes before the start, because the minute still matches on later ticks and would
      // start the recording again.
      KillTimer(kTimerScheduled);
      waitingForStart = 0;
      StartNow(false);
    }
  } else {
    Dialog::OnTimer(id);
  }
}

// Lists the devices and opens the saved one, or the first if the saved one is gone. The saved
// format is tried for the saved device alone, since a format name says little about another
// camera.
void CVidlogDlg::FirstOpen() {
  KillTimer(kTimerFirstOpen);
  preview.SetCursor(qxui::CursorShape::Wait);
  const std::vector<std::string>& names = session->EnumerateDevices();
  Item(kIdcDevice).ResetContent();
  for (const std::string& n : names) Item(kIdcDevice).AddString(n);
  preview.SetCursor(qxui::CursorShape::Arrow);
  if (names.empty()) {
    qxui::MessageBox(kIdsNoDevice, qxui::kMbOk | qxui::kMbIconWarning, Text());
    // Makes OnCancel close without a question and even if the fields fail validation; without a
    // device the dialog has nothing to do.
    closing_ = true;
    OnCancel();
    return;
  }
  const int d = Item(kIdcDevice).FindStringExact(app.config.videoDeviceName.Get());
  if (d >= 0) {
    Item(kIdcDevice).SetCurSel(d);
    OpenDevice();
    // The format list is filled by AfterOpen inside OpenDevice, so the saved format can be looked
    // up no earlier than this.
    const int f = Item(kIdcFormat).FindStringExact(app.config.videoFormatName.Get());
    if (f >= 0 && !app.config.videoFormatName.Get().empty()) {
      Item(kIdcFormat).SetCurSel(f);
      ChangeFormat();
    }
  } else {
    Item(kIdcDevice).SetCurSel(0);
    OpenDevice();
  }
}

// The common end of opening a device, changing its format and the capture format dialog. It
// rebuilds the format list from the session, since any of these may change it, and restores the
// arrow cursor that its callers replaced.
void CVidlogDlg::AfterOpen(OpenResult r) {
  Item(kIdcFormat).ResetContent();
  for (const std::string& t : session->FormatTexts()) Item(kIdcFormat).AddString(t);
  Item(kIdcFormat).SetCurSel(session->CurrentFormatIndex());
  const bool ok = r == OpenResult::kOpened;
  Item(kIdcRecord).Enable(ok);
  Item(kIdcDeviceSettings).Enable(ok);
  // With fewer than two formats there is nothing to choose, so the dialog's button stays off.
  Item(kIdcFormatDialog).Enable(ok && session->Formats().size() >= 2);
  preview.SetCursor(qxui::CursorShape::Arrow);
  if (!ok) qxui::MessageBox(kIdsDeviceNotReady, qxui::kMbOk | qxui::kMbIconWarning, Text());
}

void CVidlogDlg::OpenDevice() {
  preview.SetCursor(qxui::CursorShape::Wait);
  const int sel = Item(kIdcDevice).CurSel();
  AfterOpen(sel >= 0 ? session->OpenDevice(sel) : OpenResult::kNoDevice);
}

void CVidlogDlg::ChangeFormat() {
  const int sel = Item(kIdcFormat).CurSel();
  // Tested before the wait cursor is set, because AfterOpen is what puts the arrow back.
  if (sel < 0) return;
  preview.SetCursor(qxui::CursorShape::Wait);
  AfterOpen(session->ChangeFormat(sel));
}

void CVidlogDlg::StopVideoGraph() {
  session->StopVideoGraph();
}

void CVidlogDlg::OnDeviceChange() {
  OpenDevice();
  if (session->Formats().size() < 2) Item(kIdcFormatDialog).Enable(false);
}

void CVidlogDlg::OnFormatChange() {
  ChangeFormat();
}

void CVidlogDlg::OnCaptureFormatDialog() {
  preview.SetCursor(qxui::CursorShape::Wait);
  AfterOpen(session->CaptureFormatDialog());
}

std::unique_ptr<V4l2Queries> CVidlogDlg::OpenV4l2Controls(const MediaDevice& device) {
  // Other kinds of source have no V4L2 controls; OnDeviceSettings takes the null result as nothing
  // to show.
  if (device.inputFormat != "video4linux2") return nullptr;
  return OpenV4l2Queries(device.url);
}

void CVidlogDlg::OnDeviceSettings() {
  const std::string device = Item(kIdcDevice).ItemText(Item(kIdcDevice).CurSel());
  if (device == kVideoMixerDevice) {
    LaunchMixerProgram(
        &app.videoMixerProgram, app.videoMixerPathFile,
        {"QXVビデオミキサーの設定プログラムが見つかりません。\nQXVVMixer.exeのパスを指定して下さい。", "exe形式"},
        this);
    return;
  }
  // A V4L2 camera's controls, on a node of its own beside the running
  // capture; synthetic devices have no pages.
  const MediaDevice* open = session ? session->Device() : nullptr;
  if (!open || !openCameraControls) return;
  // Declared before the sheet, which uses it by reference, so it is destroyed after the sheet.
  std::unique_ptr<V4l2Queries> controls = openCameraControls(*open);
  if (!controls) return;
  CameraPropertySheet sheet(open->name, *controls, this);
  if (sheet.HasPages()) sheet.Run();
}

void CVidlogDlg::OnAudioChange() {
  const std::string text = Item(kIdcAudio).ItemText(Item(kIdcAudio).CurSel());
  // An empty selection keeps the saved name instead of wiping it. The lock covers the settings
  // record, which StoreControls also writes under the same mutex.
  if (!text.empty()) {
    qx::MutexLock lock(app.settingsMutex);
    app.config.audioDeviceName.Set(text);
  }
  audioIsMixer = text == kAudioMixerDevice ? 1 : 0;
  // The AGC box depends on which audio entry is selected, so the enabling is worked out again.
  EnableControls(1);
  if (preview.volumeShown) Volume().SetInput(text);
}

void CVidlogDlg::ShowVolumeWindow() {
  Volume().SetAgc(Item(kIdcAgc).Check() != 0);
  Volume().SetInput(Item(kIdcAudio).ItemText(Item(kIdcAudio).CurSel()));
}

// Takes effect at once, also during a recording: the setting, the shared flag and the volume
// window are updated together.
void CVidlogDlg::OnAgc() {
  UpdateData(true);
  app.config.agcOn = agcChecked_;
  flags.agcChecked.store(agcChecked_);
  Volume().SetAgc(agcChecked_ != 0);
}

void CVidlogDlg::OnTimeOverlay() {
  UpdateData(true);
  CopyFlags();
}

void CVidlogDlg::OnFrameRateLimit() {
  UpdateData(true);
  // The rate can be edited while the limit is off and is locked while it is on, the same rule as
  // in EnableControls.
  Item(kIdcRateLimit).Enable(!frameRateLimitChecked_);
  Item(kIdcRateSpin).Enable(!frameRateLimitChecked_);
  CopyFlags();
  // Raised after CopyFlags, so the new rate is already published when the restart request is seen.
  flags.frameRateLimitRestart.store(1);
}

void CVidlogDlg::OnOutputFormatChange() {
  if (!UpdateData(true)) return;
  const int i = outputFormatIndex_;
  if (i >= 0 && i <= 3) {
    // Code 7 is a toggle, so the current state is tested first. Choosing a file format leaves
    // monitor output, and choosing entry 4 below enters it.
    if (flags.monitorOutput.load()) OnAppMessage(7, 0);
    const size_t dot = outputPathText_.find_last_of('.');
    const size_t slash = outputPathText_.find_last_of('/');
    // Changes an extension in the last path component and nothing else: with index 3 "clip.avi"
    // becomes "clip.mp4", while a name without an extension stays as typed.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      outputPathText_ = outputPathText_.substr(0, dot + 1) + kExtensions[i];
      Item(kIdcOutputPath).SetText(outputPathText_);
    }
  } else if (i == 4 && !flags.monitorOutput.load()) {
    OnAppMessage(7, 0);
  }
}

void CVidlogDlg::OnBrowse() {
  static const char* kFilters[] = {"WMV形式|*.wmv|", "AVI形式|*.avi|", "QXV形式|*.qxv|", "MP4形式|*.mp4|"};
  // Monitor output (4) borrows the MP4 filter and no selection (-1) the WMV one, which keeps both
  // arrays in range.
  const int i = std::clamp(Item(kIdcOutputFormat).CurSel(), 0, 3);
  UpdateData(true);
  const std::string path = qxui::ChooseSaveFile("", kFilters[i], outputPathText_, kExtensions[i]);
  if (path.empty()) return;
  outputPathText_ = path;
  Item(kIdcOutputPath).SetText(path);
}

void CVidlogDlg::OnLimits() {
  CDlgLimit dlg(&app.configEx, app.config);
  if (dlg.DoModal() != qxui::kIdOk) return;
  // Restarted recordings are stamped in any case, so the box is shown checked and locked;
  // EnableControls keeps the lock later on.
  if (app.config.autoRestart) {
    Item(kIdcDateTime).SetCheck(1);
    Item(kIdcDateTime).Enable(false);
  } else {
    Item(kIdcDateTime).Enable(true);
  }
}

// Presses the owner-drawn button that has the focus. A disabled button swallows the key, and with
// the focus elsewhere nothing happens.
void CVidlogDlg::OnEnterKey() {
  for (int i = 0; i < 6; ++i) {
    if (Item(kButtonIds[i]).HasFocus()) {
      if (Item(kButtonIds[i]).IsEnabled()) RouteCommand(kButtonIds[i]);
      return;
    }
  }
}

void CVidlogDlg::OnSysCommand(int command) {
  // As in Win32 system commands, the low four bits are masked off before the comparison.
  if ((command & 0xFFF0) == kSysAbout) {
    CAboutDlg about(this);
    about.DoModal();
  } else if ((command & 0xFFF0) == kSysEnvSetup) {
    CDlgEnvSetup dlg(app.config);
    if (dlg.DoModal() == qxui::kIdOk) flags.noiseSettingsChanged.store(1);
  }
}

void CVidlogDlg::OnFormatSettings() {
  switch (Item(kIdcOutputFormat).CurSel()) {
    case kOutputWmv: {
      CDlgWmvSetup dlg(app);
      dlg.DoModal();
      break;
    }
    case kOutputAvi: {
      CDlgAviSetup dlg(app);
      dlg.DoModal();
      break;
    }
    case kOutputQxv: {
      CDlgQxvSetup dlg(app);
      dlg.DoModal();
      break;
    }
    // Takes MP4 and whatever else is selected; during monitor output EnableControls turns the
    // settings button off.
    default: {
      CDlgMP4Setup dlg(app);
      dlg.DoModal();
      break;
    }
  }
}

void CVidlogDlg::OnContextMenu(int screenX, int screenY) {
  // The system menu's two items.
  qxui::MenuItem popup{qxui::kMenuPopup, std::string(), {}};
  popup.items.push_back(qxui::MenuItem{kSysEnvSetup, "環境設定...", {}});
  popup.items.push_back(qxui::MenuItem{qxui::kMenuSeparator, std::string(), {}});
  popup.items.push_back(qxui::MenuItem{kSysAbout, kIdsAbout, {}});
  const int cmd = qxui::ShowPopupMenu(popup, this, screenX, screenY);
  // The menu entries carry the system menu's ids, so one handler serves both. Zero means that
  // nothing was chosen.
  if (cmd) OnSysCommand(cmd);
}

// ---- controls -------------------------------------------------------------------

void CVidlogDlg::EnableControls(int enable) {
  UpdateToolTips();
  const bool on = enable != 0;
  const bool autoRestart = app.config.autoRestart != 0;
  // In monitor output the file controls are off but the format list stays on, since it is the way
  // back to a file. With enable at 0 the other branch applies, and the list is locked too.
  if (flags.monitorOutput.load() && enable == 1) {
    for (int id : {kIdcOutputPath, kIdcBrowse, kIdcFormatSettings, kIdcDateTime, kIdcLimits}) Item(id).Enable(false);
    Item(kIdcOutputFormat).Enable(true);
  } else {
    for (int id : {kIdcOutputPath, kIdcBrowse, kIdcOutputFormat, kIdcLimits}) Item(id).Enable(on);
    Item(kIdcDateTime).Enable(on && !autoRestart);
    Item(kIdcFormatSettings).Enable(on);
  }
  Item(kIdcDevice).Enable(on);
  Item(kIdcFormat).Enable(on);
  Item(kIdcAudio).Enable(on);
  Item(kIdcFormatDialog).Enable(on && session->Formats().size() >= 2);
  Item(kIdcRateLimitOn).Enable(on);
  // Does not look at enable, so AGC can be switched during a recording. The first audio entry has
  // no AGC.
  Item(kIdcAgc).Enable(Item(kIdcAudio).CurSel() > 0);
  const bool rate = on && !Item(kIdcRateLimitOn).Check();
  Item(kIdcRateLimit).Enable(rate);
  Item(kIdcRateSpin).Enable(rate);
}

// Copies the controls into the settings record and returns 1. On failed validation it returns 0
// before anything in the record has changed.
int CVidlogDlg::StoreControls() {
  if (!UpdateData(true)) return 0;
  CopyFlags();
  qx::MutexLock lock(app.settingsMutex);
  VidlogConfig& c = app.config;
  const std::string device = Item(kIdcDevice).ItemText(Item(kIdcDevice).CurSel());
  const std::string format = Item(kIdcFormat).ItemText(Item(kIdcFormat).CurSel());
  const std::string audio = Item(kIdcAudio).ItemText(Item(kIdcAudio).CurSel());
  // A list without a selection gives an empty text; the saved name is then kept, so the device is
  // found again at the next start.
  if (!device.empty()) c.videoDeviceName.Set(device);
  if (!format.empty()) c.videoFormatName.Set(format);
  if (!audio.empty()) c.audioDeviceName.Set(audio);
  c.outputPath.Set(outputPathText_);
  c.dateTimeInName = static_cast<uint8_t>(dateTimeChecked_ ? 1 : 0);
  c.frameRateLimit = frameRateLimitValue_;
  c.frameRateLimitOn = frameRateLimitChecked_;
  c.timeOverlayOn = timeOverlayChecked_;
  c.agcOn = agcChecked_;
  c.outputFormat = outputFormatIndex_;
  c.monitorOutput = flags.monitorOutput.load();
  c.volumeGainIndex = Volume().GainIndex();
  c.volumeLevel = Volume().StoredLevel();
  return 1;
}

bool CVidlogDlg::PrepareOutputName() {
  if (!UpdateData(true)) return false;
  if (outputFormatIndex_ == kOutputMp4) {
    outputPathText_ = ReplaceExtension(outputPathText_, "mp4");
    Item(kIdcOutputPath).SetText(outputPathText_);
  }
  VidlogConfig& c = app.config;
  const bool stamp = dateTimeChecked_ || c.autoRestart;
  // A copy is stamped, so the edit box keeps the plain name; otherwise each restart would add
  // another stamp to the last one.
  std::string path = outputPathText_;
  outputFile = ComposeOutputName(&path, outputFormatIndex_, stamp, qx::ClockLocalTime());
  // An earlier recording of that name stays: the new one is numbered.
  if (!flags.monitorOutput.load()) outputFile = UnusedOutputName(outputFile);
  if (stamp && c.autoRestart && c.deleteOldFiles) {
    // Makes room before the new name is added. With maxFiles at 2 and A and B listed, the third
    // start removes A and the list becomes B, C.
    if (static_cast<int64_t>(recentFiles.size()) >= c.maxFiles && !recentFiles.empty()) {
      qx::RemoveRegularFile(recentFiles.front());
      recentFiles.erase(recentFiles.begin());
    }
    if (recentFiles.size() < 1000) recentFiles.push_back(outputFile);
  }
  return true;
}

// ---- recording --------------------------------------------------------------------

void CVidlogDlg::WaitWhileBusy() {
  // Events are pumped because the worker may itself be blocked on a call into this thread; a plain
  // wait could leave both stuck.
  while (writer.workerBusy.load()) {
    qxui::PumpEvents();
    qx::ClockSleep(10);
  }
}

// Puts the button and caption back to idle. Pass activate as true when the user pressed the
// button; a stop by limit must not pull the window to the front.
void CVidlogDlg::ResetRecordButton(bool activate) {
  Item(kIdcRecord).SetText(kRecordText);
  buttons[0].SetBitmaps(kBmpRecord, kBmpRecordDown);
  Item(kIdcRecord).Enable(true);
  SetGroupCaption(kGroupIdle);
  Item(kIdcGroup).SetColors(GroupColour(), kBackground);
  if (activate) {
    BringToFront();
    Item(kIdcRecord).SetFocus();
  }
}

bool CVidlogDlg::StartNow(bool captionRestart) {
  waitingForStart = 0;
  flags.paused.store(0);
  preview.SetCursor(qxui::CursorShape::Wait);
  bool started = false;
  if (PrepareOutputName()) {
    // Keeps a second press out while the session starts; the button comes back on at the end
    // whether or not the start worked.
    Item(kIdcRecord).Enable(false);
    const bool monitor = flags.monitorOutput.load() != 0;
    const StartResult r = session->StartRecording(writer, app.codecState, outputFile);
    if (r == StartResult::kStarted) {
      started = true;
      writerKind = monitor ? kOutputMonitor : writer.WriterKind();
      Item(kIdcRecord).SetText(kStopText);
      buttons[0].SetBitmaps(kBmpStop, kBmpStopDown);
      // The time base and the pause total are set before the recording flag, because the status
      // text computes elapsed time once that flag is on.
      recordStartTick = static_cast<int64_t>(qx::ClockMs());
      pausedTotalMs = 0;
      // A failure left from the previous recording would otherwise stop this one at the first
      // status tick.
      flags.writeFailed.store(0);
      flags.recording.store(1);
      std::string caption;
      if (monitor) {
        caption = "ビデオ入力 (モニター出力中)";
      } else {
        caption = "ビデオ入力 (録画中)";
        if (app.configEx.timeLimitOn) caption += " [時間制限]";
        if (app.configEx.sizeLimitOn) caption += " [サイズ制限]";
        if (captionRestart && app.config.autoRestart) caption += " [自動再開]";
      }
      SetGroupCaption(caption);
      statusTicks = 0;
      SetTimer(kTimerStatus, 100);
      EnableControls(0);
    } else {
      qxui::MessageBox(StartFailedMessage(r, outputFile), qxui::kMbOk | qxui::kMbIconWarning, Text());
    }
  }
  preview.SetCursor(qxui::CursorShape::Arrow);
  Item(kIdcRecord).Enable(true);
  BringToFront();
  Item(kIdcRecord).SetFocus();
  return started;
}

// Ends a recording for a user, a limit or a failed write. With byLimit false and no write failure,
// resetting the record button is left to the caller.
void CVidlogDlg::StopNow(bool byLimit, bool writeFailed) {
  // Set before the wait, which pumps events: OnRecord and the status timer test it and stay out
  // until the session has stopped.
  stopping_ = true;
  WaitWhileBusy();
  KillTimer(kTimerStatus);
  preview.SetCursor(qxui::CursorShape::Wait);
  Item(kIdcRecord).Enable(false);
  flags.recording.store(0);
  // Read before the stop, to decide afterwards whether a failed close concerns a file at all.
  const bool monitor = flags.monitorOutput.load() != 0;
  const StopResult r = session->StopRecording(writer);
  writerKind = -1;
  EnableControls(1);
  preview.SetCursor(qxui::CursorShape::Arrow);
  stopping_ = false;
  // A failed write is reported and ends here without stoppedByLimit, so it does not ask for a
  // restart.
  if (writeFailed) {
    ResetRecordButton(false);
    recentFiles.clear();
    UpdateData(false);
    qxui::MessageBox(StopFailedMessage(StopResult::kCloseFailed, outputFile), qxui::kMbOk | qxui::kMbIconWarning,
                     Text());
    return;
  }
  if (!monitor && r != StopResult::kClosed)
    qxui::MessageBox(StopFailedMessage(r, outputFile) + "\n\n出力ファイルには書き込めません",
                     qxui::kMbOk | qxui::kMbIconWarning, Text());
  if (!byLimit) return;
  ResetRecordButton(false);
  UpdateData(false);
  // The worker starts the next recording when autoRestart is on.
  flags.stoppedByLimit.store(1);
}

// One button with three meanings: it stops a running recording, cancels a scheduled wait, or
// starts from idle. Stopping and cancelling go on to the reset at the end; starting returns before
// it.
void CVidlogDlg::OnRecord() {
  if (stopping_) return;
  if (!StoreControls()) return;
  if (flags.recording.load()) {
    StopNow(false);
  } else if (waitingForStart) {
    KillTimer(kTimerScheduled);
    waitingForStart = 0;
    EnableControls(1);
  } else {
    // After a stop by limit the list is kept, so that maxFiles counts across the restarted
    // recordings; a fresh start by the user begins a new list.
    if (!flags.stoppedByLimit.load()) recentFiles.clear();
    // Monitor output ignores the schedule and starts at once.
    if (app.configEx.scheduledStartOn && !flags.monitorOutput.load()) {
      waitingForStart = 1;
      Item(kIdcRecord).SetText(kStopText);
      buttons[0].SetBitmaps(kBmpStop, kBmpStopDown);
      EnableControls(0);
      SetTimer(kTimerScheduled, 500);
      return;
    }
    StartNow(true);
    return;
  }
  // 5: back to idle.
  ResetRecordButton(true);
  recentFiles.clear();
  UpdateData(false);
}

void CVidlogDlg::OnEndSession() {
  // Closes a running recording without asking whether to stop.
  if (!flags.recording.load()) return;
  StopNow(false);
  ResetRecordButton(false);
  recentFiles.clear();
}

void CVidlogDlg::OnOK() {
  // Enter goes to the hidden default button (OnEnterKey); OK never closes.
}

void CVidlogDlg::OnCancel() {
  // The question is skipped when closing_ is set; a refusal leaves the recording running and the
  // dialog open.
  if (flags.recording.load() && !closing_) {
    if (qxui::MessageBox("現在録画中です。\n録画を終了してアプリケーションを閉じます？",
                         qxui::kMbYesNo | qxui::kMbIconQuestion, Text()) != qxui::kIdYes)
      return;
  }
  if (flags.recording.load()) {
    StopNow(false);
    ResetRecordButton(false);
  }
  KillTimer(kTimerScheduled);
  waitingForStart = 0;
  // The values are stored before the capture goes, so a failed validation
  // leaves the dialog with its preview running.
  if (!StoreControls() && !closing_) return;
  StopVideoGraph();
  EndDialog(qxui::kIdCancel);
}

void CVidlogDlg::OnDestroy() {
  Volume().StopInput();
  // The capture stops before the sink lets go of the window and the base class takes it down, so
  // frames do not arrive for a window that is gone.
  session->StopVideoGraph();
  sink->SetWindow(nullptr);
  Dialog::OnDestroy();
}

// ---- status ---------------------------------------------------------------------

void CVidlogDlg::TogglePause() {
  const int64_t now = static_cast<int64_t>(qx::ClockMs());
  if (flags.paused.load()) {
    // The pause is added when it ends: paused at 10000 and resumed at 14000 adds 4000 ms. Pauses
    // outside a recording do not count.
    if (flags.recording.load()) pausedTotalMs += now - flags.pauseStartMs.load();
    flags.pauseEnded.store(1);
    flags.paused.store(0);
  } else {
    // Stored before the flag, because FormatElapsed reads the start time as soon as paused is set.
    flags.pauseStartMs.store(now);
    flags.paused.store(1);
  }
}

std::string CVidlogDlg::FormatElapsed() const {
  int64_t now = static_cast<int64_t>(qx::ClockMs());
  // The clock is frozen at the start of the pause. Running, with a start of 1000, 4000 ms paused
  // and now at 20000, the result is 15 seconds.
  if (flags.paused.load()) now = flags.pauseStartMs.load();
  return FormatElapsedMs(now - recordStartTick - pausedTotalMs);
}

std::string CVidlogDlg::FormatFileSize() const {
  // Whole units of 1048576 bytes, rounded down: 1572864 bytes show as 1MB.
  return std::to_string(FileSizeOf(outputFile) / 1048576) + "MB";
}

std::string CVidlogDlg::BuildStatusText() {
  if (flags.monitorOutput.load()) {
    return std::string("出力: モニター") +
           (flags.recording.load() ? "\n出力中: " + FormatElapsed() : std::string("\nプレビュー中"));
  }
  std::string s = "出力: " + Item(kIdcOutputPath).Text();
  if (flags.recording.load())
    s += (flags.paused.load() ? "\n一時停止中: " : "\n録画中: ") + FormatElapsed() + " " + FormatFileSize();
  else
    s += "\nプレビュー中";
  return s;
}

void CVidlogDlg::UpdateToolTips() {
  for (int id : {kIdcRateLimit, kIdcOutputPath}) {
    const std::string tip = ToolTipFor(id);
    // This runs on every status tick, so an unchanged text is not set again.
    if (Item(id).ToolTip() != tip) Item(id).SetToolTip(tip);
  }
}

// While recording, the path's tip carries elapsed time and size and so changes as the recording
// goes on. Ids other than the two handled here give an empty text.
std::string CVidlogDlg::ToolTipFor(int controlId) {
  if (controlId == kIdcRateLimit) return std::to_string(Item(kIdcRateLimit).Int()) + "FPS";
  if (controlId != kIdcOutputPath) return std::string();
  if (flags.monitorOutput.load()) return "モニター出力";
  const std::string path = Item(kIdcOutputPath).Text();
  if (flags.recording.load())
    return path + (flags.paused.load() ? "\n一時停止中: " : "\n録画中: ") + FormatElapsed() + " .. " + FormatFileSize();
  return path;
}

// ---- WM_APP + 1 -------------------------------------------------------------------

intptr_t CVidlogDlg::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (msg == qxui::kWmApp + 1) return OnAppMessage(static_cast<int32_t>(wParam), lParam);
  return Dialog::OnMessage(msg, wParam, lParam);
}

// Takes codes called directly by the dialog and the sink and those posted by the writer. The
// return value is 0 throughout; codes 13 and 14 answer through a string whose address is in
// lParam, so the sender must keep it alive until the call returns.
intptr_t CVidlogDlg::OnAppMessage(int32_t code, intptr_t lParam) {
  CSampleGrabberCB& g = session->VideoGrabber();
  switch (code) {
    case 0: sink->SetWindow(&preview); break;
    case 1: SaveStill(); break;
    // Zoom is in percent and held to 100..800: 790 plus 20 stops at 800.
    case 2: g.zoom.store(std::min<int32_t>(800, g.zoom.load() + static_cast<int32_t>(lParam))); break;
    case 3: g.zoom.store(std::max<int32_t>(100, g.zoom.load() - static_cast<int32_t>(lParam))); break;
    case 4: {
      if (!preview.simpleView || session->Width() <= 0 || session->Height() <= 0) break;
      const qxui::Size c = preview.ClientSize();
      const qxui::Rect w = preview.WindowRect();
      const double aspect = double(session->Width()) / session->Height();
      int cx = c.cx, cy = c.cy;
      // Shrinks the side that is too long for the picture. A client of 800 x 500 with a 640 x 480
      // picture gives 500 * 4/3, rounded to 667, so the width loses 133. The difference is taken
      // off the window rectangle, which keeps the borders.
      if (cx > cy * aspect)
        cx = static_cast<int>(cy * aspect + 0.5);
      else
        cy = static_cast<int>(cx / aspect + 0.5);
      preview.Move(qxui::Rect{w.left, w.top, w.right - (c.cx - cx), w.bottom - (c.cy - cy)});
      break;
    }
    case 5:
      // A snapshot from which codes 6, 11 and 12 compute. Their lParam is therefore the total
      // change since code 5, not a step since the last message.
      zoomSaved = g.zoom.load();
      centreXSaved = g.zoomCenterX.load();
      centreYSaved = g.zoomCenterY.load();
      break;
    case 6: {
      const auto* d = reinterpret_cast<const qxui::Point*>(lParam);
      const qxui::Size c = preview.ClientSize();
      if (!d || c.cx <= 0 || c.cy <= 0) break;
      const double zoom = zoomSaved / 100.0;
      // Turns pixels into a fraction of the picture, smaller as the zoom grows: 32 pixels in a
      // width of 320 at 200 percent move the centre by 32 / 320 / 2 = 0.05.
      g.zoomCenterX.store(centreXSaved - d->x * 1.0 / c.cx / zoom);
      g.zoomCenterY.store(centreYSaved + d->y * 1.0 / c.cy / zoom);
      break;
    }
    case 7:
      flags.monitorOutput.store(flags.monitorOutput.load() ? 0 : 1);
      app.config.monitorOutput = flags.monitorOutput.load();
      EnableControls(1);
      break;
    case 8: OnRecord(); break;
    case 9:
      cursor = qxui::CursorShape::Wait;
      preview.SetCursor(cursor);
      break;
    case 10:
      cursor = qxui::CursorShape::Arrow;
      preview.SetCursor(cursor);
      break;
    case 11: g.zoom.store(std::min<int32_t>(800, zoomSaved + static_cast<int32_t>(lParam))); break;
    case 12: g.zoom.store(std::max<int32_t>(100, zoomSaved - static_cast<int32_t>(lParam))); break;
    case 13:
      if (auto* out = reinterpret_cast<std::string*>(lParam)) *out = BuildStatusText();
      break;
    case 14:
      if (auto* out = reinterpret_cast<std::string*>(lParam)) *out = Item(kIdcAudio).ItemText(Item(kIdcAudio).CurSel());
      break;
    default: break;
  }
  return 0;
}

// ---- still pictures ------------------------------------------------------------------

void CVidlogDlg::SaveStill() {
  // Cleared before the request goes out, so a picture left from an earlier request is not taken
  // for the new one.
  flags.stillReady.store(0);
  flags.stillRequested.store(1);
  const uint64_t start = qx::ClockMs();
  while (!flags.stillReady.load()) {
    // Gives up after two seconds without a picture and withdraws the request, so the loop ends
    // even if no frame comes.
    if (qx::ClockMs() - start >= 2000) {
      qxui::MessageBox("画像の取得が出来ませんでした", qxui::kMbOk | qxui::kMbIconWarning, Text());
      flags.stillRequested.store(0);
      return;
    }
    qxui::PumpEvents();
    qx::ClockSleep(10);
  }
  int32_t w = 0, h = 0;
  std::vector<uint32_t> pixels = worker->TakeStill(&w, &h);
  flags.stillRequested.store(0);
  if (pixels.empty() || w <= 0 || h <= 0) return;
  const std::string path =
      qxui::ChooseSaveFile("", "JPGファイル (*.jpg)|*.jpg|全ての形式 (*.*)|*.*|", "カメラ画像", "jpg");
  if (path.empty()) return;
  // The view points into pixels without copying, so the vector must live until SaveJpeg returns.
  // Rows are width * 4 bytes, 2560 for a width of 640, and stored from the bottom up.
  PixelsView view;
  view.pixels = reinterpret_cast<const uint8_t*>(pixels.data());
  view.width = w;
  view.height = h;
  view.bottomUp = true;
  view.stride = w * 4;
  // The path is remembered after a successful save only, so lastStillPath does not name a file
  // that failed.
  if (SaveJpeg(path, view, 90) == kPictureOk) lastStillPath = path;
}

// ---- the buttons' look ----------------------------------------------------------------

CMyButton* CVidlogDlg::ButtonFor(int id) {
  for (int i = 0; i < 6; ++i)
    if (kButtonIds[i] == id) return &buttons[i];
  return nullptr;
}

void CVidlogDlg::OnDrawButton(int id, qxui::Canvas& canvas, uint32_t state) {
  CMyButton* b = ButtonFor(id);
  if (!b) return;
  b->DrawItem(canvas, Item(id).Text(), state, app.dpiScaleX);
}

}  // namespace qx::recorder
