/*
 * Lets the user preview chosen pages as movie frames, play them as a test and write them to a
 * video file. Edits reach the members through UpdateData; ApplyFrame then clamps the frame number,
 * updates the labels and rebuilds the preview bitmap that OnPaint draws. The play test steps its
 * own position by timer, so the applied frame survives it. OK checks the boxes, the sound file and
 * the output path in that order, then hands a job to the writer. Two flags guard this:
 * initialised_ holds back drawing until setup is done, and playing_ blocks edits and OK.
 */
#include "picture/create/movie_dialog.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "picture/core/settings.h"
#include "picture/create/creator_work.h"
#include "picture/create/cursor_editor_pane.h"
#include "picture/create/document_source.h"
#include "picture/create/frame_type_dialog.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/movie_output.h"
#include "platform/file.h"
#include "ui/prompt.h"

namespace qx::picture {

using qxui::Ctl;

namespace {

// The dialog's client width the preview's coordinates are laid out for.
constexpr double kDesignWidth = 374.0;
// The preview area in design pixels; scale_ turns these into client pixels, so they are multiplied
// only when drawing.
constexpr int kPreviewX = 25, kPreviewY = 65, kPreviewWidth = 320, kPreviewHeight = 240;
constexpr const char* kSoundFilter =
    "サウンド形式|*.wav;*.wma;*.mp3;*.m4a|WAV形式 (*.wav)|*.wav|WMA形式 (*.wma)|*.wma|MP3形式 (*.mp3)|*.mp3|"
    "M4A形式 (*.m4a)|*.m4a|";
// Indexed by the MovieFormat value minus one, so the order must follow the enumerators and a new
// format needs a text here.
constexpr const char* kFormatTexts[4] = {"QXVファイル作成中", "WMVファイル作成中", "AVIファイル作成中",
                                         "MP4ファイル作成中"};

// The save dialog's filter chosen last in this run of the program.
int lastFilterIndex = 1;

}  // namespace

CDlgMakeMovie::CDlgMakeMovie(CreatorSource& source, int32_t choice, int32_t noSmoothing,
                             const MovieOutputSettings& settings, qxui::Window* parent)
    : Dialog(Template(), parent), frames_(source, ListChoiceFrames(choice, source), noSmoothing), settings_(settings) {
  // The input button is the hidden default button, so Enter in a box applies the values instead of
  // pressing OK.
  OnCommand(kIdcMovieInput, [this] { ApplyFrame(); });
  // The spins post a message instead of calling ApplyFrame, so the notification has returned
  // before the boxes are read and rewritten.
  for (int spin : {kIdcMovieFrameSpin, kIdcMovieWidthSpin, kIdcMovieHeightSpin})
    OnNotify(spin, qxui::kNotifyDeltaPos, [this] { PostMessage(kWmApplyMovieFrame, 0); });
  OnCommand(kIdcMovieSound, [this] { EnableControls(); });
  OnCommand(kIdcMovieSoundBrowse, [this] {
    const std::string path = qxui::ChooseOpenFile(std::string(), kSoundFilter);
    if (!path.empty()) Item(kIdcMovieSoundPath).SetText(path);
  });
  OnCommand(kIdcMoviePlayTest, [this] { TogglePlayTest(); });
}

const qxui::DialogTemplate& CDlgMakeMovie::Template() {
  static const qxui::DialogTemplate t{
      kIddMakeMovie,
      "動画ファイルの作成",
      "MS UI Gothic",
      9,
      249,
      300,
      0,
      {
          {Ctl::GroupBox, -1, "フレーム情報", 7, 3, 235, 206},
          {Ctl::Static, -1, "フレーム(&M)", 14, 16, 40, 8},
          {Ctl::Edit, kIdcMovieFrame, "", 56, 14, 46, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcMovieFrameSpin, "", 102, 14, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, kIdcMovieFrameCount, "(全フレーム数:1000)", 118, 16, 110, 8},
          {Ctl::Static, -1, "ファイル:", 14, 30, 34, 8},
          {Ctl::Static, kIdcMovieItemLabel, "999999", 50, 30, 40, 8},
          {Ctl::Static, -1, "ページ:", 96, 30, 28, 8},
          {Ctl::Static, kIdcMoviePageLabel, "999999", 126, 30, 40, 8},
          {Ctl::Static, -1, "サイズ(&S)", 7, 216, 36, 8},
          {Ctl::Edit, kIdcMovieWidth, "", 44, 214, 36, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcMovieWidthSpin, "", 80, 214, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "x", 94, 216, 8, 8},
          {Ctl::Edit, kIdcMovieHeight, "", 104, 214, 36, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcMovieHeightSpin, "", 140, 214, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "レート(&R)", 158, 216, 34, 8},
          {Ctl::Edit, kIdcMovieRate, "", 192, 214, 30, 12},
          {Ctl::Static, -1, "FPS", 225, 216, 16, 8},
          {Ctl::CheckBox, kIdcMovieSound, "オーディオトラックを追加(&X)", 7, 232, 140, 10},
          {Ctl::Static, -1, "オーディオファイル(&P)", 14, 248, 76, 8},
          {Ctl::Edit, kIdcMovieSoundPath, "", 14, 258, 180, 12},
          {Ctl::PushButton, kIdcMovieSoundBrowse, "参照(&F)", 198, 257, 44, 14},
          {Ctl::Static, -1, "(注) 無指定にすると無音が挿入されます", 14, 273, 200, 8},
          {Ctl::DefPushButton, kIdcMovieInput, "Input", 200, 14, 30, 14, qxui::kCsHidden},
          {Ctl::PushButton, kIdcMoviePlayTest, "再生テスト(&T)", 7, 284, 70, 14},
          {Ctl::PushButton, qxui::kIdOk, "OK", 138, 284, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 192, 284, 50, 14},
      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgMakeMovie::Template);

int CDlgMakeMovie::LastFilterIndex() {
  return lastFilterIndex;
}

void CDlgMakeMovie::RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) {
  frames_.RenderFrame(index, width, height, out);
}

bool CDlgMakeMovie::OnInitDialog() {
  // The factor from design to client pixels: a client 748 wide gives 2.0. The floor of 0.1 keeps
  // it positive for a tiny or empty client area.
  scale_ = std::max(0.1, ClientRect().Width() / kDesignWidth);
  const int32_t count = frames_.FrameCount();
  // The output size starts as the first frame's (at least 1 x 1).
  const CreatorPicture first = frames_.Picture(0);
  width_ = std::clamp(first.width, 1, 9999);
  height_ = std::clamp(first.height, 1, 9999);
  Item(kIdcMovieFrameCount).SetText(FormatInt("(全フレーム数: %d)", count));
  Item(kIdcMovieFrameSpin).SetRange(0, std::max(count - 1, 0));
  Item(kIdcMovieWidthSpin).SetRange(1, 9999);
  Item(kIdcMovieHeightSpin).SetRange(1, 9999);
  frame_ = 0;
  shownFrame_ = 0;
  playing_ = false;
  fps_ = 29.97;
  ShowFrameLabels(0);
  UpdateData(false);
  // Must be set before RedrawPreview, which returns at once without it; until then paints draw no
  // preview either.
  initialised_ = true;
  EnableControls();
  RedrawPreview();
  return true;
}

// Only the size and the rate have limits that can make UpdateData fail. frame_ can therefore hold
// an out-of-range number after any UpdateData(true), which is why the preview uses shownFrame_,
// set by ApplyFrame after clamping.
void CDlgMakeMovie::DoDataExchange(qxui::DataExchange& dx) {
  // The frame number is clamped into the list rather than refused.
  dx.Int(kIdcMovieFrame, frame_);
  dx.Int(kIdcMovieWidth, width_, 1, 9999);
  dx.Int(kIdcMovieHeight, height_, 1, 9999);
  dx.Real(kIdcMovieRate, fps_, 1, 60);
  dx.Check(kIdcMovieSound, sound_);
  dx.Text(kIdcMovieSoundPath, soundPath_);
}

void CDlgMakeMovie::ShowFrameLabels(int32_t frame) {
  // An index outside the list, including 0 when the list is empty, leaves the labels as they were.
  if (frame < 0 || frame >= frames_.FrameCount()) return;
  const ChoiceFrame& f = frames_.Frames()[size_t(frame)];
  Item(kIdcMovieItemLabel).SetText(FormatInt("%d", f.item));
  Item(kIdcMoviePageLabel).SetText(FormatInt("%d", f.page));
}

void CDlgMakeMovie::ApplyFrame() {
  // A message posted by a spin can still arrive once the play test has started; it is dropped
  // here, as the frame box then shows the play position.
  if (playing_ || !UpdateData(true)) return;
  // With 10 frames a typed 50 becomes 9. An empty list gives the range 0 to 0, so the upper bound
  // never falls below the lower one.
  frame_ = std::clamp(frame_, 0, std::max(frames_.FrameCount() - 1, 0));
  shownFrame_ = frame_;
  ShowFrameLabels(frame_);
  EnableControls();
  // Writes the clamped number back into the box, so the user sees the frame that is really shown.
  UpdateData(false);
  RedrawPreview();
}

intptr_t CDlgMakeMovie::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (msg == kWmApplyMovieFrame) {
    ApplyFrame();
    return 0;
  }
  return Dialog::OnMessage(msg, wParam, lParam);
}

// Leaves only the play test button usable during a test, so neither the values in use nor the
// dialog itself can be changed or closed through the other controls. Call it after each change of
// playing_ or of the sound check box.
void CDlgMakeMovie::EnableControls() {
  const bool idle = !playing_;
  for (int id : {int(qxui::kIdOk), int(qxui::kIdCancel), kIdcMovieFrame, kIdcMovieFrameSpin, kIdcMovieWidth,
                 kIdcMovieWidthSpin, kIdcMovieHeight, kIdcMovieHeightSpin, kIdcMovieRate, kIdcMovieSound})
    Item(id).Enable(idle);
  // Read from the control because sound_ changes only with UpdateData, which a click on the check
  // box does not run.
  const bool soundOn = Item(kIdcMovieSound).Check() != 0;
  Item(kIdcMovieSoundPath).Enable(idle && soundOn);
  Item(kIdcMovieSoundBrowse).Enable(idle && soundOn);
  Item(kIdcMovieFrameSpin).SetRange(0, std::max(frames_.FrameCount() - 1, 0));
}

// Renders the current frame into preview_ at client resolution. The box keeps its design size for
// centring in OnPaint, while the pixels are scaled: a box of 320 x 180 at scale 1.5 is rendered as
// 480 x 270. Each side is at least one pixel, so the buffer is never empty.
void CDlgMakeMovie::BuildPreview() {
  const BoxSize box = PreviewBox(width_, height_);
  previewBoxWidth_ = box.width;
  previewBoxHeight_ = box.height;
  const int32_t w = std::max(1, int32_t(box.width * scale_));
  const int32_t h = std::max(1, int32_t(box.height * scale_));
  std::vector<uint32_t> pixels(size_t(w) * size_t(h));
  // During a test the play position is shown, otherwise the last applied frame; callers must set
  // playing_ before they redraw.
  frames_.RenderPreview(playing_ ? playPos_ : shownFrame_, w, h, pixels.data());
  preview_ = HatchedCanvas(pixels.data(), w, h);
  rebuild_ = false;
}

void CDlgMakeMovie::RedrawPreview() {
  if (!initialised_) return;
  BuildPreview();
  Invalidate();
}

void CDlgMakeMovie::OnPaint(qxui::Canvas& canvas) {
  Dialog::OnPaint(canvas);
  if (!initialised_) return;
  if (rebuild_) BuildPreview();
  // A box smaller than the area leaves margins, so the whole area is cleared to the dialog's face
  // colour before the picture goes on top.
  if (previewBoxWidth_ != kPreviewWidth || previewBoxHeight_ != kPreviewHeight)
    canvas.FillRect(int(kPreviewX * scale_), int(kPreviewY * scale_), int(kPreviewWidth * scale_),
                    int(kPreviewHeight * scale_), qxui::kButtonFace);
  // Centres in design pixels first and scales afterwards: a box of 320 x 180 at scale 1.5 lands at
  // x = 25 * 1.5 = 37 and y = (65 + 30) * 1.5 = 142, both truncated.
  const int x = int((kPreviewX + (kPreviewWidth - previewBoxWidth_) / 2) * scale_);
  const int y = int((kPreviewY + (kPreviewHeight - previewBoxHeight_) / 2) * scale_);
  canvas.DrawCanvas(preview_, x, y);
}

void CDlgMakeMovie::OnSize(int sizeType, int cx, int cy) {
  Dialog::OnSize(sizeType, cx, cy);
  scale_ = std::max(0.1, ClientRect().Width() / kDesignWidth);
  // The preview is only marked stale; the next paint renders it, so several size changes between
  // two paints cost one rendering.
  rebuild_ = true;
}

// Whole milliseconds per frame, rounded down: 29.97 FPS gives 33 and 60 FPS gives 16. The exchange
// keeps fps_ between 1 and 60, so the division is never by zero.
uint32_t CDlgMakeMovie::PlayIntervalMs() const {
  return uint32_t(std::max(1.0, std::trunc(1000.0 / fps_)));
}

void CDlgMakeMovie::TogglePlayTest() {
  if (!playing_) {
    // Takes the size and rate before their boxes are disabled, since the preview and the timer use
    // them. Invalid input or an empty list starts nothing.
    if (!UpdateData(true) || frames_.FrameCount() == 0) return;
    playing_ = true;
    playPos_ = 0;
    Item(kIdcMoviePlayTest).SetText("テストの終了(&T)");
    Item(kIdcMovieFrame).SetInt(0);
    RedrawPreview();
    EnableControls();
    SetTimer(0, PlayIntervalMs());
  } else {
    // Cleared before the redraw so that the preview returns to shownFrame_, and so that a late
    // timer call is no longer treated as a step.
    playing_ = false;
    Item(kIdcMoviePlayTest).SetText("再生テスト(&T)");
    KillTimer(0);
    RedrawPreview();
    EnableControls();
  }
}

void CDlgMakeMovie::OnTimer(int id) {
  if (id != 0 || !playing_) return Dialog::OnTimer(id);
  // The timer is stopped and set again for each step, so it fires once per frame shown. After the
  // last frame the position wraps: with 10 frames, 9 is followed by 0.
  KillTimer(0);
  playPos_ = playPos_ + 1 >= frames_.FrameCount() ? 0 : playPos_ + 1;
  Item(kIdcMovieFrame).SetInt(playPos_);
  ShowFrameLabels(playPos_);
  SetTimer(0, PlayIntervalMs());
  RedrawPreview();
}

bool CDlgMakeMovie::CheckSound() {
  // A path left over from an unchecked sound box is ignored, and sound without a path is valid: it
  // means a silent track.
  if (!sound_ || soundPath_.empty()) return true;
  // The descriptor serves only to tell a file that cannot be opened from one whose format is
  // unsupported, each with its own message; it is closed before the probe opens the path itself.
  const int fd = qx::OpenRegularFile(soundPath_);
  if (fd < 0) {
    qxui::MessageBox(kMovieBadSoundText, qxui::kMbOk | qxui::kMbIconError);
    return false;
  }
  ::close(fd);
  if (!ProbeMovieSound(soundPath_)) {
    qxui::MessageBox(kMovieUnsupportedSoundText, qxui::kMbOk | qxui::kMbIconError);
    return false;
  }
  return true;
}

// Returns false when the user cancels or the target cannot be written; *out is set only on
// success. The filter index is shared by all instances of the dialog, so the next one offers the
// last choice.
bool CDlgMakeMovie::ChooseOutput(std::string* out, MovieFormat* format) {
  std::string path;
  if (!ChooseMovieFile("新しい動画ファイル", &lastFilterIndex, &path, format)) return false;
  // Whether the file can be written, without touching an existing one: a
  // temporary file beside it, removed at once.
  qx::FileReplacer probe;
  if (!probe.Open(path)) {
    qxui::MessageBox(kMovieCannotWriteText, qxui::kMbOk | qxui::kMbIconError);
    return false;
  }
  probe.Abort();
  *out = path;
  return true;
}

void CDlgMakeMovie::OnOK() {
  if (playing_ || !UpdateData(true) || frames_.FrameCount() == 0) return;
  if (!CheckSound()) return;
  std::string path;
  MovieFormat format = MovieFormat::kQxv;
  if (!ChooseOutput(&path, &format)) return;
  // Starts from a fresh job so that nothing from an earlier OK carries over.
  job_ = MovieJob{};
  job_.format = format;
  job_.path = path;
  job_.width = width_;
  job_.height = height_;
  job_.fps = fps_;
  job_.sound = sound_ != 0;
  job_.settings = settings_;
  // The factory captures its own copy of the path and so does not depend on the dialog's member.
  // An empty path yields no sound object.
  const std::string soundPath = soundPath_;
  MovieSoundFactory sound = [soundPath]() -> std::unique_ptr<MovieSound> {
    return soundPath.empty() ? nullptr : OpenMovieSound(soundPath);
  };
  // The outcome that stands if the work ends before the writer has returned a result.
  result_ = MovieWriteResult::kStopped;
  std::string failure;
  // The work captures locals by reference, so it has to be finished when RunCreatorWork returns;
  // failure is read right after. The writer object lives only inside the work, while wmvWriter_
  // belongs to the dialog and outlives it.
  RunCreatorWork(this, kFormatTexts[int(format) - 1], [&](CreatorProgress& progress) {
    MovieWriter writer(job_, frames_, sound, progress, &wmvWriter_);
    result_ = writer.Run();
    failure = writer.FailureText();
    return result_ == MovieWriteResult::kWritten;
  });
  if (!failure.empty()) qxui::MessageBox(failure, qxui::kMbOk | qxui::kMbIconError);
  EndDialog(qxui::kIdOk);
}

MovieOutputSettings DocumentMovieSettings(PictureDocument& doc) {
  DocumentEnvironment& env = doc.Environment();
  CDreampaintboxApp* app = TheApp();
  // Without an application object the last argument is null instead of the address of its stored
  // tail.
  return MovieSettingsOf(env.Config(), env.Config1(), app ? &app->config1Tail : nullptr);
}

void RunMovieCreator(CDreampaintboxDoc& doc) {
  // The source is declared before the dialog and so is destroyed after it, as the constructor
  // requires. The settings are read again on each run.
  RunSeriesCreator(doc, [&doc](int32_t choice) {
    DocumentCreatorSource source(doc.Core());
    const MovieOutputSettings settings = DocumentMovieSettings(doc.Core());
    CDlgMakeMovie dialog(source, choice, doc.Core().Environment().Config().noSmoothing, settings);
    dialog.DoModal();
  });
}

}  // namespace qx::picture
