/*
 * A modal tool that plays a movie file, steps through it, and saves a row of its frames or its
 * sound. One reader serves everything: the interface thread seeks in it, a presenter thread draws
 * its frames during playback, and a worker runs the confirm and capture passes. Playback and the
 * two passes exclude each other, and the dialog refuses to close while the controls are disabled.
 * Worker results come back as messages, whose handlers restore the buttons. Drawing from any of
 * the threads meets in SubmitPreview under one mutex.
 */
#include "picture/ui/movie_capture_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/ui/progress_run.h"
#include "picture/capture/capture_texts.h"
#include "picture/core/util/image_encoders.h"
#include "picture/core/util/resize.h"
#include "picture/core/util/utility.h"
#include "picture/ui/app.h"
#include "picture/ui/audio_out_dlg.h"
#include "ui/canvas.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"
#include "ui/wait_cursor.h"

namespace qx::picture {

namespace {

constexpr const char* kCannotProcessText = "指定されたファイルは処理できません";
constexpr const char* kNoJpegEncoderText = "Jpegエンコーダが見つかりません";
constexpr const char* kPlayCaption = "再生(&P)";
constexpr const char* kStopCaption = "停止(&P)";
constexpr const char* kConfirmCaption = "確認(&C)";
constexpr const char* kConfirmStopCaption = "中止(&C)";
constexpr const char* kCaptureCaption = "取り込み(&X)";
constexpr const char* kCaptureStopCaption = "中止(&X)";
constexpr const char* kAudioProgressText = "音声の切り出し中";
constexpr const char* kAudioFileName = "新しい音声ファイル";
constexpr const char* kM4aExtensionText = "m4a形式ファイルの拡張子はm4aにして下さい";

// The save chooser of each format: default extension and filter.
struct AudioSaveType {
  const char* extension;
  const char* filter;
};
// Indexed by the audio format number, so the order has to match both the format constants and the
// strings CDlgAudioOut puts in its list.
constexpr AudioSaveType kAudioSaveTypes[] = {
    {"wav", "WAV形式 (*.wav)|*.wav|"},
    {"wma", "WMA形式 (*.wma)|*.wma|"},
    {"m4a", "M4A形式 (*.m4a)|*.m4a|"},
};

// The progress dialog as the extraction worker sees it. The run has waited
// for the dialog before the worker starts.
class ProgressOfDialog : public AudioExtractProgress {
 public:
  explicit ProgressOfDialog(CDlgProgress1& d) : d_(d) {}
  void WaitReady() override {}
  void SetRange(int32_t lo, int32_t hi) override { d_.SetRange(lo, hi); }
  void SetPos(int32_t pos) override { d_.SetPos(pos); }
  void ShowText(const std::string& text) override {
    d_.SetMessage(text);
    // Posted so that the worker goes on without waiting for the interface thread to show the text.
    d_.PostMessage(qxui::kWmApp);
  }
  bool StopRequested() override { return d_.StopRequested(); }
  void Close() override {
    d_.stopFlag = 1;
    d_.PostMessage(qxui::kWmClose);
  }

 private:
  CDlgProgress1& d_;
};

constexpr int kTimerPlayback = 0;
// The preview's corner in the dialog. SubmitPreview subtracts the same offsets to turn dialog
// coordinates into preview ones.
constexpr int kPreviewLeft = 8, kPreviewTop = 8;

// The controls EnableControls switches (the confirm and capture buttons are
// the run handlers'; mute and audio extraction follow the sound).
constexpr int kSwitched[] = {kIdcPositionSlider,   kIdcCaptureRate, kIdcCaptureCount, kIdcCaptureScale, kIdcPosition,
                             kIdcCaptureCountSpin, kIdcSecondBack,  kIdcFrameBack,    kIdcPlay,         kIdcFrameOn,
                             kIdcSecondOn,         kIdcCloseTool,   kIdcSaveJpeg};

// The format must take exactly one double; a result longer than 127 characters is cut.
std::string Printf(const char* format, double value) {
  char text[128];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

const qxui::DialogTemplate& CDlgMovieCap::Template() {
  using qxui::Ctl;
  // Built once and kept, as callers hold a reference. The hidden INPUT button is the default
  // button, so Enter applies the typed values and doesn't close the dialog. The spin control lies
  // inside the count edit's right end: 298 + 10 equals 268 + 40.
  static const qxui::DialogTemplate t{
      154,
      "動画フレームのキャプチャー",
      "MS UI Gothic",
      9,
      340,
      232,
      0,
      {
          {Ctl::Static, kIdcMovieSize, "画像サイズ: 0 x 0", 226, 6, 110, 10},
          {Ctl::Static, kIdcMovieLength, "収録時間　: 0.000 秒", 226, 18, 110, 10},
          {Ctl::Static, -1, "レート(&R)", 226, 36, 40, 10},
          {Ctl::Edit, kIdcCaptureRate, "", 268, 34, 40, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "FPS", 312, 36, 24, 10},
          {Ctl::Static, -1, "採取(&N)", 226, 53, 40, 10},
          {Ctl::Edit, kIdcCaptureCount, "", 268, 51, 40, 13, qxui::kCsBorder | qxui::kCsNumber},
          {Ctl::Spin, kIdcCaptureCountSpin, "", 298, 51, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "Frame", 312, 53, 24, 10},
          {Ctl::Static, -1, "倍率(&O)", 226, 70, 40, 10},
          {Ctl::Edit, kIdcCaptureScale, "", 268, 68, 40, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "%", 312, 70, 20, 10},
          {Ctl::Static, kIdcOutputSize, "0 x 0", 268, 85, 68, 10},
          {Ctl::CheckBox, kIdcSaveJpeg, "JPG形式で保存(&J)", 226, 99, 110, 12},
          {Ctl::Static, kIdcDataSize, "データサイズ: 0B", 226, 117, 110, 10},
          {Ctl::Static, kIdcCaptureTime, "時間: ----", 226, 129, 110, 10},
          {Ctl::PushButton, kIdcConfirm, "確認(&C)", 226, 145, 52, 14},
          {Ctl::PushButton, kIdcCapture, "取り込み(&X)", 282, 145, 54, 14},
          {Ctl::PushButton, kIdcCutAudio, "音声の切り出し(&A)", 226, 165, 110, 14, qxui::kCsDisabled},
          {Ctl::Slider, kIdcPositionSlider, "", 4, 172, 216, 16},
          {Ctl::Edit, kIdcPosition, "", 6, 194, 40, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "秒", 48, 196, 12, 10},
          {Ctl::PushButton, kIdcSecondBack, "<<", 62, 193, 22, 14},
          {Ctl::PushButton, kIdcFrameBack, "<", 86, 193, 22, 14},
          {Ctl::PushButton, kIdcPlay, "再生(&P)", 110, 193, 48, 14},
          {Ctl::PushButton, kIdcFrameOn, ">", 160, 193, 22, 14},
          {Ctl::PushButton, kIdcSecondOn, ">>", 184, 193, 22, 14},
          {Ctl::CheckBox, kIdcMute, "消音(&S)", 226, 195, 50, 12},
          {Ctl::PushButton, kIdcCloseTool, "閉じる", 282, 212, 54, 14},
          {Ctl::DefPushButton, kIdcApplyInput, "INPUT", 226, 212, 40, 14, qxui::kCsHidden},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgMovieCap::Template);

CDlgMovieCap::CDlgMovieCap(CDreampaintboxApp* app, qxui::Window* parent) : Dialog(Template(), parent), app_(app) {
  RegisterHandlers();
}

// Worker and presenter hold a plain pointer to this dialog and use its reader, so both must have
// ended before the members are destroyed. The stop flag is set first to shorten the wait for a
// running pass.
CDlgMovieCap::~CDlgMovieCap() {
  stop_.store(1);
  if (worker_.Started()) worker_.Wait(qx::kInfinite);
  if (playing_.load()) StopPlayback();
}

int32_t CDlgMovieCap::ProbeMovieFile(const std::string& path) {
  qxui::WaitCursor wait;
  return reader_.Probe(path);
}

// The path has to be stored before DoModal, since OnInitDialog opens the file from it.
int CDlgMovieCap::Run(const std::string& path, int32_t start, qxui::Window*) {
  moviePath = path;
  startIndex = start;
  return DoModal();
}

void CDlgMovieCap::RegisterHandlers() {
  for (int id : {kIdcCaptureRate, kIdcCaptureCount, kIdcCaptureScale}) {
    // The estimate is recomputed only from valid input; a failed exchange leaves the old one
    // standing. The opened_ test covers focus changes that arrive when no movie is open.
    OnNotify(id, qxui::kNotifyKillFocus, [this] {
      if (opened_ && UpdateData(true)) UpdateEstimate();
    });
  }
  OnNotify(kIdcCaptureCountSpin, qxui::kNotifyDeltaPos, [this] {
    if (opened_ && UpdateData(true)) UpdateEstimate();
  });
  OnNotify(kIdcPosition, qxui::kNotifyKillFocus, [this] {
    if (opened_) ApplyTypedPosition();
  });
  OnCommand(kIdcApplyInput, [this] {
    if (!opened_ || controlsDisabled_.load()) return;
    if (!UpdateData(true)) return;
    UpdateEstimate();
    ApplyTypedPosition();
  });
  OnCommand(kIdcMute, [this] {
    // Two copies of one setting: mute belongs to the data exchange, while the atomic mute_ is what
    // SoundFill reads during playback.
    mute = Item(kIdcMute).Check();
    mute_ = mute != 0;
  });
  OnCommand(kIdcSaveJpeg, [this] { saveJpeg = Item(kIdcSaveJpeg).Check(); });
  OnNotify(kIdcPositionSlider, qxui::kNotifyScroll, [this] { OnSlider(); });
  const struct {
    int id;
    SeekStep step;
  } steps[] = {{kIdcFrameBack, SeekStep::kFrameBack},
               {kIdcFrameOn, SeekStep::kFrameOn},
               {kIdcSecondBack, SeekStep::kSecondBack},
               {kIdcSecondOn, SeekStep::kSecondOn}};
  for (const auto& s : steps) {
    // The step is copied into the handler because the table and loop variable are gone when the
    // button is pressed. The target is counted from the slider's place, and a frame's length
    // follows from the rate typed last.
    OnCommand(s.id, [this, step = s.step] {
      if (!opened_) return;
      SeekAndShow(SeekStepTarget(step, Item(kIdcPositionSlider).Pos(), rate, durationMs_));
    });
  }
  OnCommand(kIdcPlay, [this] { OnPlayButton(); });
  OnCommand(kIdcConfirm, [this] { ToggleRun(false); });
  OnCommand(kIdcCapture, [this] { ToggleRun(true); });
  // Posted, so this handler has returned before OnClose tears the dialog down.
  OnCommand(kIdcCloseTool, [this] { PostMessage(qxui::kWmClose); });
  OnCommand(kIdcCutAudio, [this] { OnCutAudio(); });
}

// Resets all run state before opening the file, so the same object can be run again. When the file
// can't be opened, opened_ stays false and the handlers that need a reader do nothing until the
// dialog is gone.
bool CDlgMovieCap::OnInitDialog() {
  qxui::WaitCursor wait;
  opened_ = false;
  playing_ = false;
  dragging_ = false;
  captureRunning_ = false;
  confirmRunning_ = false;
  stop_ = 0;
  busy_ = 0;
  savedCount_ = 0;
  realTime_ = false;
  dragStopped_ = false;
  // Without an application object the smoothing and quality members keep the values they had.
  if (app_) {
    nearest_ = app_->config.noSmoothing;
    quality_ = app_->config.jpegQuality;
  }
  if (!reader_.Open(moviePath)) {
    qxui::MessageBox(kCannotProcessText, qxui::kMbOk | qxui::kMbIconError);
    EndDialog(qxui::kIdCancel);
    return true;
  }
  opened_ = true;
  durationMs_ = reader_.DurationMs();
  char text[96];
  std::snprintf(text, sizeof(text), "画像サイズ: %d x %d", reader_.Width(), reader_.Height());
  Item(kIdcMovieSize).SetText(text);
  // The duration counts units of 100 ns. Whole milliseconds are taken first: 12345678 gives 1234
  // and is shown as 1.234 seconds.
  Item(kIdcMovieLength)
      .SetText(Printf("収録時間　: %.3lf 秒", static_cast<double>(reader_.Duration() / 10000) * 0.001));
  // The slider works in milliseconds, so a page of 5000 moves five seconds.
  Item(kIdcPositionSlider).SetRange(0, durationMs_);
  Item(kIdcPositionSlider).SetPageSize(5000);
  Item(kIdcPositionSlider).SetPos(0);
  rate = 29.97;
  count = 1;
  Item(kIdcCaptureCountSpin).SetRange(1, 999999);
  position = 0;
  scale = 100;
  // The defaults must be in the members by now: this call copies them to the controls, and the
  // estimate after it is computed from the same members.
  UpdateData(false);
  UpdateEstimate();
  EnableControls(true);
  Item(kIdcConfirm).Enable(true);
  Item(kIdcCapture).Enable(true);
  Item(kIdcConfirm).SetText(kConfirmCaption);
  Item(kIdcCapture).SetText(kCaptureCaption);
  Item(kIdcPlay).SetText(kPlayCaption);
  // The box size has to be known before the first drawing, because SubmitPreview drops frames
  // while it is zero.
  ResizePreview();
  RedrawCurrentFrame();
  return true;
}

void CDlgMovieCap::ResizePreview() {
  const FitSize box = MoviePreviewBox(reader_.Width(), reader_.Height(), ClientSize().cx);
  boxWidth_ = box.width;
  boxHeight_ = box.height;
  const qxui::Rect r{kPreviewLeft, kPreviewTop, kPreviewLeft + box.width, kPreviewTop + box.height};
  // The child window is made once and only moved on later calls, so the drawing surface stays
  // attached to it.
  if (!preview_.IsCreated()) {
    preview_.CreateChild(this, r);
    preview_.SetBackground(qxui::Rgb(0, 0, 0));
    surface_.Attach(preview_);
  } else {
    preview_.Move(r);
  }
}

void CDlgMovieCap::DoDataExchange(qxui::DataExchange& dx) {
  dx.Real(kIdcCaptureRate, rate, 1, 999);
  dx.Int(kIdcCaptureCount, count, 1, 999999);
  dx.Real(kIdcCaptureScale, scale, 1, 200);
  // The exchange needs a double while position is a float, so a local carries the value. It is
  // written back only after a good read, which keeps the old position when the text is invalid.
  double pos = position;
  dx.Real(kIdcPosition, pos, 0, 99999);
  if (dx.saving && !dx.failed) position = static_cast<float>(pos);
  dx.Check(kIdcMute, mute);
  dx.Check(kIdcSaveJpeg, saveJpeg);
}

void CDlgMovieCap::UpdateEstimate() {
  const MovieEstimate e =
      EstimateMovieCapture(reader_.Width(), reader_.Height(), reader_.Duration(), rate, count, scale);
  // A count the estimate had to cut is put back into both the member and the edit, so a following
  // run uses the number the user sees.
  if (e.countCut) {
    count = e.count;
    Item(kIdcCaptureCount).SetInt(count);
  }
  Item(kIdcDataSize).SetText(e.sizeText);
  Item(kIdcCaptureTime).SetText(e.timeText);
  Item(kIdcOutputSize).SetText(e.outputText);
}

void CDlgMovieCap::EnableControls(bool on) {
  // This flag is more than a display state: OnCancel and OnClose refuse to close while it is set,
  // and Enter and audio extraction are ignored.
  controlsDisabled_ = !on;
  for (int id : kSwitched) Item(id).Enable(on);
  Item(kIdcMute).Enable(on && reader_.HasAudio());
  Item(kIdcCutAudio).Enable(on && reader_.HasAudio());
}

// ---- drawing (any thread) ----

void CDlgMovieCap::SubmitPreview(const uint8_t* pixels, int32_t number, uint32_t background, bool numbered) {
  const int32_t bw = boxWidth_.load(), bh = boxHeight_.load();
  const int32_t w = reader_.Width(), h = reader_.Height();
  if (bw <= 0 || bh <= 0 || w <= 0 || h <= 0) return;
  // The scaled buffer is shared by all callers, so the lock is held until the surface has been
  // given the picture.
  qx::MutexLock lock(drawMutex_);
  fitted_.resize(static_cast<size_t>(bw) * bh);
  // Rows stay bottom-up through the resize.
  if (!ResizePixels(reinterpret_cast<const uint32_t*>(pixels), w, h, fitted_.data(), bw, bh, nearest_)) return;
  const qxui::DrawRect dst{0, 0, static_cast<double>(bw), static_cast<double>(bh)};
  if (!numbered) {
    surface_.Submit(reinterpret_cast<const uint8_t*>(fitted_.data()), bw, bh, 0, true, dst, qxui::Rgb(0, 0, 0), false);
    return;
  }
  // Text needs a canvas, so the scaled frame is copied onto one first. The canvas is submitted
  // with its own stride and as top-down, whereas the plain path above passes the bottom-up buffer
  // directly.
  qxui::Canvas canvas(bw, bh);
  canvas.Blit(reinterpret_cast<const uint8_t*>(fitted_.data()), bw, bh, true, 0, 0);
  char text[64];
  std::snprintf(text, sizeof(text), "フレーム番号: %d ", number);
  // The number sits at (16, 16) of the dialog, the preview starting at (8, 8).
  const qxui::Size extent = canvas.TextExtent(text);
  // The box in the caller's colour keeps the white text readable on bright frames. It is measured
  // with the text's trailing space, which leaves a margin on the right.
  canvas.FillRect(16 - kPreviewLeft, 16 - kPreviewTop, extent.cx, extent.cy, background);
  canvas.SetTextColor(qxui::Rgb(255, 255, 255));
  canvas.DrawText(16 - kPreviewLeft, 16 - kPreviewTop, text);
  surface_.Submit(canvas.Bits(), bw, bh, canvas.Stride(), false, dst, qxui::Rgb(0, 0, 0), false);
}

void CDlgMovieCap::DrawFrame(const uint8_t* pixels) {
  SubmitPreview(pixels, 0, 0, false);
}

void CDlgMovieCap::DrawNumberedFrame(const uint8_t* pixels, int32_t number, uint32_t background) {
  SubmitPreview(pixels, number, background, true);
}

void CDlgMovieCap::RedrawCurrentFrame() {
  // OnSlider already holds this mutex when it arrives here through SeekAndShow, so the mutex must
  // let the same thread lock it twice.
  qx::MutexLock lock(toolMutex_);
  // Four bytes a pixel: a 640 x 480 movie needs 1228800 bytes. A movie without a size gives an
  // empty buffer, and nothing is drawn.
  current_.resize(static_cast<size_t>(reader_.Width()) * reader_.Height() * 4);
  if (current_.empty() || !reader_.GetFrame(reinterpret_cast<uint32_t*>(current_.data()))) return;
  DrawFrame(current_.data());
}

// ---- seeking (interface thread) ----

void CDlgMovieCap::SeekTo(int32_t ms) {
  // A reader playing in real time is stopped for the seek and goes on from there.
  const bool resume = realTime_;
  if (resume) reader_.StopRealTime();
  reader_.Seek(ms / 1000.0);
  // What was queued before the seek belongs to the old place and must not be shown after it.
  reader_.DropQueued();
  RedrawCurrentFrame();
  if (resume) reader_.StartRealTime();
}

void CDlgMovieCap::ShowPositionSeconds(float seconds) {
  position = seconds;
  char text[32];
  // %g keeps six significant digits and no trailing zeros: 1.5 stays 1.5, while 1234.567 appears
  // as 1234.57.
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(seconds));
  Item(kIdcPosition).SetText(text);
}

void CDlgMovieCap::SetPositionShown(int32_t ms) {
  Item(kIdcPositionSlider).SetPos(ms);
  ShowPositionSeconds(static_cast<float>(ms / 1000.0));
}

void CDlgMovieCap::SeekAndShow(int32_t ms) {
  SetPositionShown(ms);
  SeekTo(ms);
}

// Seeks to the time in the edit. The edit is rewritten only when the target calculation changed
// the value, and the slider is set directly, not through SetPositionShown, so an accepted entry
// stays as it was typed.
void CDlgMovieCap::ApplyTypedPosition() {
  if (!UpdateData(true)) return;
  float shown = position;
  const int32_t ms = TypedPositionTarget(position, reader_.Duration(), &shown);
  if (shown != position) ShowPositionSeconds(shown);
  Item(kIdcPositionSlider).SetPos(ms);
  SeekTo(ms);
}

void CDlgMovieCap::OnSlider() {
  if (!opened_) return;
  // StopPlayback, called below, waits for the presenter while this lock is held. That works
  // because the presenter draws under drawMutex_ only; it must not come to need toolMutex_.
  qx::MutexLock lock(toolMutex_);
  const int pos = Item(kIdcPositionSlider).Pos();
  switch (LastScrollCode()) {
    case qxui::kTbThumbTrack:
      dragging_ = true;
      // The first movement of a drag stops playback but leaves playing_ set; dragStopped_ notes
      // that the threads are down. Further movements then only seek, and the end of the drag
      // starts playback again from the new place.
      if (playing_.load() && !dragStopped_) {
        StopPlayback();
        dragStopped_ = true;
      }
      SeekAndShow(pos);
      break;
    case qxui::kTbThumbPosition: SeekAndShow(pos); break;
    case qxui::kTbPageUp:
    case qxui::kTbPageDown:
      // Paging ends playback for good, with the buttons restored, unlike a drag.
      if (playing_.load()) StopPlaybackByButton();
      SeekAndShow(pos);
      break;
    case qxui::kTbEndTrack:
      dragging_ = false;
      if (playing_.load() && dragStopped_) StartPlayback();
      dragStopped_ = false;
      break;
    default: break;
  }
}

// ---- playback ----

int CDlgMovieCap::SoundFill(void* user, uint8_t* buffer, int* length) {
  auto* self = static_cast<CDlgMovieCap*>(user);
  const int size = *length;
  const uint8_t silence = self->reader_.AudioFormat().wBitsPerSample == 8 ? 128 : 0;
  std::memset(buffer, silence, static_cast<size_t>(size));
  self->reader_.Ring().Read(buffer, size, 1);
  // Muted sound is still taken from the ring, so the reader goes on.
  if (self->mute_.load()) std::memset(buffer, silence, static_cast<size_t>(size));
  return 0;
}

// Draws queued frames until a null one arrives, which is StopPlayback's signal to end. Each popped
// frame belongs to this loop and is freed even when it couldn't be copied. The pixel buffer is the
// thread's own, so current_ stays with the callers of RedrawCurrentFrame.
uint32_t CDlgMovieCap::PresenterMain(void* arg) {
  auto* self = static_cast<CDlgMovieCap*>(arg);
  self->presenterRunning_ = true;
  self->presenterUp_.Set();
  std::vector<uint8_t> frame(static_cast<size_t>(self->reader_.Width()) * self->reader_.Height() * 4);
  while (auto* f = static_cast<GrabbedFrame*>(self->reader_.Frames().Pop(kWaitInfinite))) {
    if (self->reader_.CopyFrame(*f, frame.data())) self->DrawFrame(frame.data());
    FreeGrabbedFrame(f);
  }
  self->presenterRunning_ = false;
  return 0;
}

// The sound output and the presenter are set up before the reader starts, so its first frames and
// samples find their takers. playing_ is left to the caller, because the end of a drag also comes
// here with it already set.
void CDlgMovieCap::StartPlayback() {
  reader_.DropQueued();
  mute_ = mute != 0;
  if (reader_.HasAudio()) {
    sound_ = std::make_unique<CSound>(sinkFactory_);
    const WaveFormatEx& a = reader_.AudioFormat();
    sound_->Start(a.nChannels, static_cast<int>(a.nSamplesPerSec), a.wBitsPerSample, this, &CDlgMovieCap::SoundFill);
  }
  // Reset before the start; otherwise the signal of the previous playback would satisfy the wait
  // at once. If the thread doesn't start there is no wait.
  presenterUp_.Reset();
  if (presenter_.Start(&CDlgMovieCap::PresenterMain, this)) presenterUp_.Wait(qx::kInfinite);
  reader_.StartRealTime();
  realTime_ = true;
}

// The order matters: the reader stops first so that no frame follows the null one, the null ends
// the presenter, and only after its thread has gone are the leftovers dropped. Neither playing_
// nor the buttons change here.
void CDlgMovieCap::StopPlayback() {
  reader_.StopRealTime();
  realTime_ = false;
  if (sound_) sound_->Stop();
  reader_.Frames().Push(nullptr);
  if (presenter_.Started()) presenter_.Wait(qx::kInfinite);
  reader_.DropQueued();
}

void CDlgMovieCap::OnPlayButton() {
  if (!opened_) return;
  if (playing_.load()) {
    StopPlaybackByButton();
    return;
  }
  StartPlayback();
  playing_ = true;
  SetTimer(kTimerPlayback, 100);
  // Everything is disabled first, which also blocks closing, and then the controls that make sense
  // during playback are enabled again.
  EnableControls(false);
  for (int id : {kIdcPlay, kIdcPositionSlider, kIdcSecondBack, kIdcFrameBack, kIdcFrameOn, kIdcSecondOn})
    Item(id).Enable(true);
  if (reader_.HasAudio()) Item(kIdcMute).Enable(true);
  Item(kIdcPlay).SetText(kStopCaption);
  Item(kIdcConfirm).Enable(false);
  Item(kIdcCapture).Enable(false);
}

void CDlgMovieCap::StopPlaybackByButton() {
  // After a drag has stopped the threads there is nothing left to stop, only the state and the
  // buttons to restore.
  if (!dragStopped_) StopPlayback();
  dragStopped_ = false;
  KillTimer(kTimerPlayback);
  playing_ = false;
  EnableControls(true);
  Item(kIdcConfirm).Enable(true);
  Item(kIdcCapture).Enable(true);
  Item(kIdcPlay).SetText(kPlayCaption);
}

void CDlgMovieCap::OnTimer(int id) {
  if (id != kTimerPlayback) {
    Dialog::OnTimer(id);
    return;
  }
  // While the user drags, the slider belongs to the mouse and the timer must not move it.
  if (dragging_.load() || !playing_.load()) return;
  int64_t pos = static_cast<int64_t>(reader_.CurrentTime() * 1e7);
  const int64_t end = reader_.Duration();
  if (reader_.PlaybackDone()) pos = end;
  // The end counts as reached within 200000 units, that is 20 ms: a movie of 10 s, or 100000000
  // units, ends from 99800000 on. A finished reader is taken as being at the end whatever its
  // clock says.
  if (pos >= end - 200000) {
    KillTimer(kTimerPlayback);
    // Stopped before the rewind, so SeekTo sees no real-time reading and doesn't start it again at
    // the beginning.
    StopPlayback();
    playing_ = false;
    Item(kIdcPlay).SetText(kPlayCaption);
    SeekAndShow(0);
    EnableControls(true);
    Item(kIdcConfirm).Enable(true);
    Item(kIdcCapture).Enable(true);
    return;
  }
  SetPositionShown(static_cast<int32_t>(pos / 10000));
}

// ---- runs ----

void CDlgMovieCap::ToggleRun(bool capture) {
  if (!opened_) return;
  std::atomic<bool>& mine = capture ? captureRunning_ : confirmRunning_;
  std::atomic<bool>& other = capture ? confirmRunning_ : captureRunning_;
  if (mine.load()) {
    stop_ = 1;
    return;
  }
  if (other.load() || playing_.load() || !UpdateData(true)) return;
  // The previous worker may have reported its end but not yet returned; its thread is waited for
  // before being started again.
  if (worker_.Started()) worker_.Wait(qx::kInfinite);
  mine = true;
  runIsCapture_ = capture;
  stop_ = 0;
  savedCount_ = 0;
  runWriteFailed_ = false;
  Item(capture ? kIdcCapture : kIdcConfirm).SetText(capture ? kCaptureStopCaption : kConfirmStopCaption);
  EnableControls(false);
  Item(capture ? kIdcConfirm : kIdcCapture).Enable(false);
  // With no worker there will be no end message, so its handler is called directly to restore the
  // buttons.
  if (!worker_.Start(&CDlgMovieCap::RunMain, this)) OnMessage(capture ? kWmCaptureEnded : kWmConfirmEnded, 0, 0);
}

// The worker's body. It reads the rate, count and scale members without a lock, which holds
// because ToggleRun disabled their controls before the start. Each path out sends the matching end
// message, without which the dialog would stay disabled.
uint32_t CDlgMovieCap::RunMain(void* arg) {
  auto* self = static_cast<CDlgMovieCap*>(arg);
  if (!self->runIsCapture_) {
    RunMovieConfirm(self->reader_, self->rate, self->count, self->stop_, *self, &self->busy_);
    self->SendMessage(kWmConfirmEnded);
    return 0;
  }
  Guid jpeg;
  if (FindEncoderClsid("image/jpeg", &jpeg) < 0) {
    // A message box belongs to the interface thread, so the worker has it shown there.
    qxui::CallOnUi([] { qxui::MessageBox(kNoJpegEncoderText, qxui::kMbOk | qxui::kMbIconError); });
    self->SendMessage(kWmCaptureEnded);
    return 0;
  }
  MovieSaveSettings settings;
  settings.jpeg = self->saveJpeg != 0;
  settings.scale = self->scale;
  settings.alphaCoding = self->reader_.HasAlphaCoding();
  settings.nearest = self->nearest_;
  settings.quality = self->quality_;
  const MovieRunResult r =
      RunMovieCapture(self->reader_, self->rate, self->count, settings, self->stop_, *self, &self->busy_);
  // Both results are stored before the end message is sent, because its handler reads them.
  self->savedCount_ = r.saved;
  self->runWriteFailed_ = r.writeFailed;
  self->SendMessage(kWmCaptureEnded);
  return 0;
}

void CDlgMovieCap::ShowPosition(int64_t ms) {
  // With wParam 1 the message carries the time in milliseconds; RunEnded sends 0, and the handler
  // then asks the reader for its current time.
  SendMessage(kWmShowPosition, 1, static_cast<intptr_t>(ms));
}

void CDlgMovieCap::RunEnded(int32_t) {
  // Replaces the last numbered picture by the reader's current frame without a number.
  RedrawCurrentFrame();
  SendMessage(kWmShowPosition, 0, 0);
}

void CDlgMovieCap::HoldLastFrame() {
  // The last numbered frame stays in sight for a second.
  qx::Event never;
  never.Wait(1000);
}

std::string CDlgMovieCap::NewTempFilePath() {
  return app_ ? app_->NewTempFilePath() : std::string();
}

void CDlgMovieCap::AddTempFile(const std::string& path) {
  // The saver thread calls here; the document's list belongs to the
  // interface thread, which paints and counts it meanwhile.
  if (app_) qxui::CallOnUi([&] { app_->AddTempFile(path); });
}

intptr_t CDlgMovieCap::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case kWmShowPosition:
      SetPositionShown(wParam == 1 ? static_cast<int32_t>(lParam) : static_cast<int32_t>(reader_.CurrentTime() * 1000));
      return 0;
    case kWmConfirmEnded:
      Item(kIdcConfirm).SetText(kConfirmCaption);
      Item(kIdcCapture).Enable(true);
      confirmRunning_ = false;
      EnableControls(true);
      return 0;
    case kWmCaptureEnded: {
      Item(kIdcCapture).SetText(kCaptureCaption);
      Item(kIdcConfirm).Enable(true);
      captureRunning_ = false;
      EnableControls(true);
      // Shown only after the buttons are back, since the box holds up this handler until it is
      // answered.
      if (runWriteFailed_.load()) qxui::MessageBox(kCaptureWriteFailedText, qxui::kMbOk | qxui::kMbIconError);
      const int32_t saved = savedCount_.exchange(0);
      if (app_ && saved > 0) {
        const bool atEnd = app_->config.appendOpened != 0;
        // When new items follow the start item, the last of them is shown: start 4 with 3 saved
        // gives 7, and start -1, an empty list, gives 2. When they are appended at the list's end,
        // the start item stays shown, or item 0 if there was none.
        app_->ShowItem(!atEnd ? startIndex + saved : (startIndex < 0 ? 0 : startIndex));
      }
      return 0;
    }
    default: return Dialog::OnMessage(msg, wParam, lParam);
  }
}

// ---- sound extraction ----

// CDlgAudioOut (dialog 183).

const qxui::DialogTemplate& CDlgAudioOut::Template() {
  using qxui::Ctl;
  static const qxui::DialogTemplate t{
      kIddAudioOut,
      "音声の切り出し",
      "MS UI Gothic",
      9,
      186,
      112,
      0,
      {
          {Ctl::GroupBox, -1, "対象", 6, 4, 174, 44},
          {Ctl::Radio, kIdcAudioSpanCapture, "キャプチャー指定部分のみ(&C)", 14, 16, 156, 10, qxui::kCsGroup},
          {Ctl::Radio, kIdcAudioSpanWhole, "全音声データ(&A)", 14, 31, 156, 10},
          {Ctl::GroupBox, -1, "出力", 6, 52, 174, 32},
          {Ctl::Static, -1, "形式(&T)", 14, 66, 40, 10},
          {Ctl::ComboBox, kIdcAudioFormat, "", 56, 64, 116, 60},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 70, 92, 52, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 128, 92, 52, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgAudioOut::Template);

CDlgAudioOut::CDlgAudioOut(qxui::Window* parent) : Dialog(Template(), parent) {}

bool CDlgAudioOut::OnInitDialog() {
  // The strings must be in the list before UpdateData selects one by its index.
  for (const char* item : {"WAV形式 (無圧縮)", "WMA形式 (圧縮)", "M4A形式(圧縮)"})
    Item(kIdcAudioFormat).AddString(item);
  UpdateData(false);
  return true;
}

void CDlgAudioOut::DoDataExchange(qxui::DataExchange& dx) {
  // Only the first button's id is given: the group style in the template makes the two radio
  // buttons one choice, and span is the index within it.
  dx.Radio(kIdcAudioSpanCapture, span);
  dx.ComboIndex(kIdcAudioFormat, format);
}

// Gathers all that the extraction worker needs into one value, so the worker doesn't read controls
// or settings. Without an application object the format fields keep the job's own defaults.
AudioExtractJob CDlgMovieCap::MakeAudioJob() {
  AudioExtractJob job;
  job.readerKind = reader_.Kind();
  job.moviePath = moviePath;
  job.span = audioSpan;
  job.format = audioFormat;
  job.outputPath = audioPath;
  // The capture span starts where the slider stands (not at the edit's text).
  job.sliderSeconds = Item(kIdcPositionSlider).Pos() / 1000.0;
  job.count = count;
  job.rate = rate;
  job.durationSeconds = static_cast<double>(reader_.Duration()) / 1e7;
  if (app_) {
    const ConfigBlock1& c1 = app_->config1;
    job.wav = {c1.wavChannels, c1.wavRate, c1.wavBits};
    // The first two stored numbers change places on the way into the job.
    job.wma = {c1.wmaFormat[1], c1.wmaFormat[0], c1.wmaFormat[2]};
    job.wmaBitRate = c1.wmaFormat[3];
    job.wmaVbr = c1.wmaVbr;
    job.wmaTwoPass = c1.wmaTwoPass;
    job.wmaDescription = FieldText(c1.wmaFormatName);
    job.wmaPeakOn = c1.wmaLimit;
    job.wmaPeakBitRate = c1.wmaLimitBitRate;
    job.wmaPeakWindowMs = c1.wmaLimitWindowMs;
    job.m4a = {app_->config.m4aChannels, app_->config.m4aRate, 16};
    job.m4aBitRate = app_->config.m4aBitRate;
  }
  return job;
}

void CDlgMovieCap::OnCutAudio() {
  if (!opened_ || controlsDisabled_.load() || !reader_.HasAudio()) return;
  // Brings rate and count up to date, as they set the length of the capture span.
  if (!UpdateData(true)) return;
  CDlgAudioOut choice(this);
  if (choice.DoModal() != qxui::kIdOk) return;
  // Both choices are forced into range here; the format is used as a table index just below.
  audioSpan = choice.span == kAudioSpanWhole ? kAudioSpanWhole : kAudioSpanCapture;
  audioFormat = std::clamp(choice.format, kAudioFormatWav, kAudioFormatM4a);
  const AudioSaveType& type = kAudioSaveTypes[audioFormat];
  std::string path = qxui::ChooseSaveFile(std::string(), type.filter, kAudioFileName, type.extension);
  if (path.empty()) return;
  // A name typed without an extension gets the format's, as the chooser gives it.
  const size_t name = path.find_last_of('/');
  // The dot is looked for only after the last slash, so one in a folder name doesn't count:
  // /a.b/song becomes /a.b/song.wav, while /a.b/song.x is left alone.
  if (path.find('.', name == std::string::npos ? 0 : name + 1) == std::string::npos)
    path += std::string(".") + type.extension;
  if (audioFormat == kAudioFormatM4a) {
    // Tried on a copy, since only the answer is wanted: true means the name had another extension,
    // and the name is then refused, not changed.
    std::string copy = path;
    if (ReplaceExtension(&copy, "m4a")) {
      qxui::MessageBox(kM4aExtensionText, qxui::kMbOk | qxui::kMbIconError);
      return;
    }
  }
  audioPath = path;
  AudioExtractJob job = MakeAudioJob();
  job.wmvWriter = &wmvWriter_;
  // The worker gets the job by reference and writes its result there, so the job has to outlive
  // the run; the result is read only afterwards.
  RunUnderProgress(
      this, kAudioProgressText,
      [&job](CDlgProgress1& dialog) {
        ProgressOfDialog progress(dialog);
        ExtractAudioThread(&job, &progress);
      },
      // The worker has closed the dialog itself.
      [](CDlgProgress1&) {});
  if (job.result == AudioExtractResult::kReaderFailed)
    qxui::MessageBox(kCannotProcessText, qxui::kMbOk | qxui::kMbIconError);
  else if (job.result == AudioExtractResult::kWriteFailed)
    qxui::MessageBox(kCaptureWriteFailedText, qxui::kMbOk | qxui::kMbIconError);
}

// ---- closing ----

void CDlgMovieCap::CloseReader() {
  // Playback goes first, because its threads take frames and sound from the reader about to be
  // closed.
  if (playing_.load()) StopPlaybackByButton();
  reader_.Close();
  // From here on the handlers that test this flag ignore late notifications, such as an edit
  // losing the focus.
  opened_ = false;
}

void CDlgMovieCap::OnOK() {
  // Enter belongs to the hidden default button.
}

void CDlgMovieCap::OnCancel() {
  // Refused during playback and passes: the user has to stop them first, so the reader isn't
  // closed under a running thread.
  if (controlsDisabled_.load()) return;
  CloseReader();
  EndDialog(qxui::kIdCancel);
}

void CDlgMovieCap::OnClose() {
  if (controlsDisabled_.load()) return;
  CloseReader();
  EndDialog(qxui::kIdCancel);
}

}  // namespace qx::picture
