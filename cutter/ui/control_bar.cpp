/*
 * Draws the cutter's control bar and turns mouse input on it into codes for the view. Drawing and
 * hit testing both work from layout_ and a BarValues copy, so what a click reaches agrees with
 * what is shown. Mouse handlers put the new value into `state`, post a code and redraw the back
 * buffer, which OnPaint copies to the window. During a drag a timer repeats the post when the
 * value has changed. Another timer asks preview_ for the next step and opens, refreshes or removes
 * the pop-up and its reader. Relayout must run before anything appears, because it creates the
 * back buffer.
 */
#include "cutter/ui/control_bar.h"

#include <algorithm>

#include "cutter/core/control_codes.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "engine/pixel/scale.h"
#include "platform/time.h"
#include "ui/dc.h"
#include "ui/resources.h"

namespace qx::cutter {

namespace {

constexpr qxui::Color kTitleBack = 0x404040;
constexpr qxui::Color kTitleText = 0xC0C0C0;
constexpr qxui::Color kText = 0x404040;
constexpr qxui::Color kTick = 0x606060;
constexpr qxui::Color kTrack = 0x808080;
constexpr qxui::Color kPlayed = 0x00C000;
constexpr qxui::Color kActiveEdge = 0x0000E0;
constexpr qxui::Color kVolume = 0x00C0C0;
constexpr qxui::Color kMovieStrip = 0x6060FF;
constexpr qxui::Color kPictureStrip = 0xFF6060;
constexpr qxui::Color kZoomStrip = 0xFF6060;
constexpr qxui::Color kWhite = 0xFFFFFF;

// The button pictures: disabled, normal, hovered, pressed.
struct ButtonPictures {
  uint16_t disabled, normal, hovered, pressed;
};
constexpr ButtonPictures kPlayStopped{316, 325, 326, 327};
constexpr ButtonPictures kPlayPlaying{316, 331, 330, 328};
constexpr ButtonPictures kPrevious{332, 318, 333, 334};
constexpr ButtonPictures kNext{317, 336, 335, 337};
constexpr ButtonPictures kStartClear{320, 342, 341, 343};
constexpr ButtonPictures kStartSet{320, 345, 346, 344};
constexpr ButtonPictures kEndClear{321, 338, 339, 340};
constexpr ButtonPictures kEndSet{321, 347, 348, 349};
constexpr uint16_t kMuteOff[2] = {322, 324};  // normal, hovered
constexpr uint16_t kMuteOn[2] = {351, 350};

// Rounds to the nearest pixel by adding a half before the cast cuts the fraction off: 3 at scale
// 1.25 is 3.75 and gives 4, 5 is 6.25 and gives 6. This holds for sizes of zero or more, so
// callers subtract a result instead of passing a negative size.
int SizeOf(double n, double s) {
  return static_cast<int>(n * s + 0.5);
}

// Null when no cutter application is running; callers then fall back to their own defaults.
const CutterSettings* Settings() {
  const CQXVEditApp* app = TheCutterApp();
  return app ? &app->settings : nullptr;
}

// The height is cut off, not rounded as in SizeOf: scale 1.3 gives 15.6 and so -15.
qxui::FontSpec BarFont(double s) {
  qxui::FontSpec font;
  font.face = "MS UI Gothic";
  font.height = -static_cast<int>(12 * s);
  font.antialias = false;
  return font;
}

}  // namespace

CWndControl::CWndControl() {
  SetupCutterBar();
}

CWndControl::~CWndControl() {
  DismissPreview();
}

void CWndControl::OnCreate() {
  // OnPaint copies a finished picture, so clearing the window first would only add flicker.
  SetEraseBackground(false);
  SetTimer(kBarPreviewTimer, 100);
}

void CWndControl::OnDestroy() {
  DismissPreview();
}

// Reads the five values under one lock so that they belong to the same moment; a new duration
// paired with an old position would put the knob in the wrong place. The drawing methods get this
// copy passed on instead of reading again.
BarValues CWndControl::Values() const {
  qx::MutexLock lock(state.GetMutex());
  BarValues v;
  v.duration = state.Duration();
  v.position = state.Position();
  v.startMark = state.StartMark();
  v.endMark = state.EndMark();
  v.volume = state.Volume();
  return v;
}

// Keeps the current width and renews the metrics and pictures for the display scale. Without an
// application the scale is 1, the unit 16 and the height 48 + 16 = 64. Button positions are stored
// with the pictures here, so the layout must be made before they are added.
void CWndControl::SetupCutterBar() {
  const CQXVEditApp* app = TheCutterApp();
  scale_ = app ? app->displayScale : 1.0;
  unit_ = app ? app->controlBarUnit : static_cast<int>(16 * scale_);
  const int height = app ? app->controlBarHeight : static_cast<int>(48 * scale_) + unit_;
  layout_ = MakeBarLayout(layout_.width, height, scale_, unit_);
  images_.Clear();
  images_.scale = scale_;
  // Adds a picture once even if several sets name it, as both play sets do with 316. The id at the
  // found index is compared too, so an index that belongs to another id does not count as a match.
  const auto add = [this](const ButtonPictures& p, const BarRect& r) {
    for (uint16_t id : {p.disabled, p.normal, p.hovered, p.pressed})
      if (images_.IndexOf(id) < 0 || images_.ids[images_.IndexOf(id)] != id) images_.AddPng(id, r.x, r.y);
  };
  add(kPlayStopped, layout_.play);
  add(kPlayPlaying, layout_.play);
  add(kPrevious, layout_.prevBoundary);
  add(kNext, layout_.nextBoundary);
  add(kStartClear, layout_.startMark);
  add(kStartSet, layout_.startMark);
  add(kEndClear, layout_.endMark);
  add(kEndSet, layout_.endMark);
  // The mute pictures are pixel art: scaled nearest-neighbour.
  SetFastScaling(1);
  for (uint16_t id : {kMuteOff[0], kMuteOff[1], kMuteOn[0], kMuteOn[1]})
    images_.AddPng(id, layout_.mute.x, layout_.mute.y);
  // Switched back at once so that pictures loaded later are not scaled this way too.
  SetFastScaling(0);
  // In the constructor there is no back buffer yet, so this step is left out and Relayout does the
  // first drawing.
  if (!canvas_.IsNull()) {
    canvas_.Create(layout_.width, layout_.height);
    RedrawCutterBar();
  }
}

// The new layout comes first because the state, the back buffer and the drawing depend on it; the
// window is moved once its picture is ready. For a reference of 800 by 600 at the origin and a
// height of 64, the bar covers y 536 to 600. A negative width counts as 0.
void CWndControl::Relayout(const qxui::Rect& reference) {
  const CQXVEditApp* app = TheCutterApp();
  const int height = app ? app->controlBarHeight : layout_.height;
  const int width = std::max(reference.Width(), 0);
  layout_ = MakeBarLayout(width, height, scale_, unit_);
  state.SetBarGeometry(layout_.barX, layout_.barLength);
  // The buffer is at least 1 by 1 even for an empty bar; RedrawCutterBar then returns early on the
  // layout's zero width.
  canvas_.Create(std::max(width, 1), std::max(height, 1));
  RedrawCutterBar();
  Move(qxui::Rect{reference.left, reference.bottom - height, reference.left + width, reference.bottom});
  if (IsCreated()) UpdateWindow();
  // An open pop-up was placed for the old layout, so it is taken down instead of moved.
  DismissPreview();
}

void CWndControl::SetCutterPosition(double t) {
  if (state.SetCutterPosition(t)) RedrawCutterBar();
}

void CWndControl::SetBoundaries(std::vector<double> times) {
  state.SetBoundaries(std::move(times));
  RedrawCutterBar();
}

int CWndControl::HitTest(int x, int y) const {
  return qx::cutter::HitTest(layout_, Values(), x, y);
}

bool CWndControl::IsPartEnabled(int part) const {
  return qx::cutter::IsPartEnabled(part, Values());
}

// ---- drawing ---------------------------------------------------------------

void CWndControl::Rect(int x, int y, int w, int h, qxui::Color c) {
  // Empty and negative sizes are dropped here, so callers can pass plain differences such as x1 -
  // x0 without a check of their own.
  if (w > 0 && h > 0) canvas_.FillRect(x, y, w, h, c);
}

// Paints from back to front: title strip, gradient, seek bar, volume, buttons, time text. It may
// be called before the first Relayout and then does nothing.
void CWndControl::RedrawCutterBar() {
  if (canvas_.IsNull() || layout_.width <= 0) return;
  const BarValues v = Values();
  const BarLayout& l = layout_;
  // A bar lower than one unit becomes all title strip; the gradient height is then 0 and its loop
  // does not run.
  const int w = l.width, u = std::min(l.unit, l.height);
  Rect(0, 0, w, u, kTitleBack);
  canvas_.SetFont(BarFont(scale_));
  canvas_.SetTextColor(kTitleText);
  canvas_.DrawText(10, 2, state.Caption());
  const int hg = l.height - u;
  for (int i = 0; i < hg; ++i) Rect(0, u + i, w, 1, GradientRow(i, hg));
  DrawSeekBar(v);
  DrawVolume(v);
  DrawButtons(v);
  const CutterSettings* s = Settings();
  const bool seconds = s && s->config.timeInSeconds != 0;
  const bool loop = s && s->config.loopPlayback != 0;
  canvas_.SetTextColor(kText);
  canvas_.DrawText(l.timeX, l.timeY, BarTimeText(v.position, v.duration, seconds, loop));
  if (IsCreated()) Invalidate();
}

// The order decides what stays visible: strips first, then marks and boundary ticks, then the
// track with its played part, and the knob on top.
void CWndControl::DrawSeekBar(const BarValues& v) {
  const BarLayout& l = layout_;
  const double s = scale_;
  const int two = SizeOf(2, s), below = l.barY + l.barThick;
  if (v.duration > 0) {
    // The two kinds lie in separate rows so that overlapping times stay readable: at scale 1 the
    // rows begin 3 and 5 pixels above the bar, each 2 high. A span whose ends fall on the same
    // pixel leaves no strip.
    for (const OverlayMark& m : state.OverlayMarks()) {
      const int x0 = l.TimeX(m.start, v.duration), x1 = l.TimeX(m.end, v.duration);
      if (m.kind != 0)
        Rect(x0, l.barY - SizeOf(3, s), x1 - x0, two, kMovieStrip);
      else
        Rect(x0, l.barY - SizeOf(5, s), x1 - x0, two, kPictureStrip);
    }
    for (const ZoomRange& z : state.ZoomRanges()) {
      const int x0 = l.TimeX(z.start, v.duration), x1 = l.TimeX(z.end, v.duration);
      Rect(x0, below + SizeOf(1, s), x1 - x0, two, kZoomStrip);
    }
  }
  // A negative mark means that none is set. The sign is a stick with an arm to the right, into the
  // marked range.
  if (v.startMark >= 0) {
    const int x = l.TimeX(v.startMark, v.duration);
    Rect(x, below + SizeOf(1, s), two, SizeOf(6, s), kTick);
    Rect(x, below + SizeOf(3, s), SizeOf(6, s), two, kTick);
  }
  // The mirror image of the start mark: at scale 1 the stick covers x to x + 2 and the arm x - 4
  // to x + 2, so it points left and ends flush with the stick.
  if (v.endMark >= 0) {
    const int x = l.TimeX(v.endMark, v.duration);
    Rect(x, below + SizeOf(1, s), two, SizeOf(6, s), kTick);
    Rect(x - SizeOf(4, s), below + SizeOf(3, s), SizeOf(6, s), two, kTick);
  }
  // Drawn after the overlay strips, whose rows these ticks cross, so that a boundary is not hidden
  // under a strip.
  for (double b : state.Boundaries()) Rect(l.TimeX(b, v.duration), l.barY - SizeOf(5, s), two, SizeOf(4, s), kTick);
  Rect(l.barX, l.barY, l.barLength, l.barThick, kTrack);
  const int k = l.KnobX(v);
  Rect(l.barX, l.barY, k - l.barX, l.barThick, kPlayed);
  // The dark top line follows both fills, which would otherwise paint over it.
  Rect(l.barX, l.barY, l.barLength, 1, kTick);
  const BarRect knob = l.Knob(v);
  Rect(knob.x, knob.y, knob.w, knob.h, v.duration > 0 ? kWhite : 0xE0E0E0);
  // The drag mode is tested as well as the hover, so the knob stays lit while a drag that began on
  // the bare seek bar goes on.
  const bool active = (state.DragMode() == 1 || hover_ == kPartKnob) && v.duration > 0;
  const qxui::Color edge = active ? kActiveEdge : kPlayed;
  Rect(knob.x, knob.y, knob.w, two, edge);
  Rect(knob.x, knob.y + knob.h - two, knob.w, two, edge);
}

void CWndControl::DrawVolume(const BarValues& v) {
  const BarLayout& l = layout_;
  const int two = SizeOf(2, scale_);
  Rect(l.volumeX, l.volumeY, l.volumeLength, l.volumeThick, kTrack);
  const int kx = l.VolumeKnobX(v.volume);
  // Muting greys the filled part but leaves the knob where it is, so the volume that is set can
  // still be read.
  Rect(l.volumeX, l.volumeY, kx - l.volumeX, l.volumeThick, state.Muted() ? kTrack : kVolume);
  Rect(l.volumeX, l.volumeY, l.volumeLength, 1, kTick);
  const BarRect knob = l.VolumeKnob(v.volume);
  Rect(knob.x, knob.y, knob.w, knob.h, kWhite);
  const bool active = state.DragMode() == 2 || hover_ == kPartVolumeKnob;
  const qxui::Color edge = active ? kActiveEdge : kVolume;
  Rect(knob.x, knob.y, knob.w, two, edge);
  Rect(knob.x, knob.y + knob.h - two, knob.w, two, edge);
}

// Chooses the picture set from the state, then one picture of it. With playback stopped, the play
// button gives 316 when disabled, 325 normally, 326 when hovered and 327 when hovered with the
// button down. Mute has just a normal and a hovered picture and returns before the test for
// disabled.
uint16_t CWndControl::ButtonPicture(int part, const BarValues& v) const {
  const ButtonPictures* p = nullptr;
  switch (part) {
    case kPartPlay: p = state.Playing() ? &kPlayPlaying : &kPlayStopped; break;
    case kPartPrevBoundary: p = &kPrevious; break;
    case kPartNextBoundary: p = &kNext; break;
    case kPartStartMark: p = v.startMark >= 0 ? &kStartSet : &kStartClear; break;
    case kPartEndMark: p = v.endMark >= 0 ? &kEndSet : &kEndClear; break;
    case kPartMute: {
      const uint16_t* m = state.Muted() ? kMuteOn : kMuteOff;
      return m[hover_ == kPartMute ? 1 : 0];
    }
    default: return 0;
  }
  if (!qx::cutter::IsPartEnabled(part, v)) return p->disabled;
  if (hover_ != part) return p->normal;
  // A hovered button counts as pressed while the left button is down.
  return leftDown_ ? p->pressed : p->hovered;
}

void CWndControl::DrawButtons(const BarValues& v) {
  for (int part : {kPartPlay, kPartPrevBoundary, kPartNextBoundary, kPartStartMark, kPartEndMark, kPartMute}) {
    const uint16_t id = ButtonPicture(part, v);
    const int i = images_.IndexOf(id);
    if (i < 0 || images_.ids[i] != id) continue;
    // The mute picture takes its place from the current layout at each drawing; the others keep
    // the one stored by SetupCutterBar. A button whose place comes to depend on the bar's width
    // needs the same treatment.
    if (part == kPartMute) {
      images_.x[i] = layout_.mute.x;
      images_.y[i] = layout_.mute.y;
    }
    images_.DrawOver(id, canvas_);
  }
}

void CWndControl::OnPaint(qxui::Canvas& canvas) {
  if (!canvas_.IsNull()) canvas.DrawCanvas(canvas_, 0, 0);
}

// ---- the mouse -------------------------------------------------------------

void CWndControl::Post(int code, int arg) {
  // The message carries a code and a small argument, not the position or volume; those are in
  // `state`. Without a view the action is dropped.
  if (view) view->PostMessage(kMsgControl, code, arg);
}

// The range test relies on the part numbers of the two knobs and two sliders being consecutive,
// from kPartKnob to kPartVolumeSlider. OnLButtonDown relies on the same order.
void CWndControl::UpdateCursor() {
  const bool hand = state.DragMode() != 0 || (hover_ >= kPartKnob && hover_ <= kPartVolumeSlider);
  SetCursor(hand ? qxui::CursorShape::Hand : qxui::CursorShape::Arrow);
}

// During a drag there is no hit test: just x counts, and hover_ stays on the part that was
// pressed, so other buttons do not light up as the pointer crosses them. The pointer is remembered
// for the preview timer, which places the pop-up by it.
void CWndControl::OnMouseMove(int x, int y, uint32_t) {
  pointerX_ = x;
  pointerY_ = y;
  const int drag = state.DragMode();
  if (drag == 1) {
    {
      // Duration and position are handled under one lock so that the duration cannot change in
      // between. The block ends before the redraw, whose Values takes the same mutex.
      qx::MutexLock lock(state.GetMutex());
      double t;
      if (PositionAt(layout_, state.Duration(), x, &t)) state.SetPosition(t);
    }
    RedrawCutterBar();
  } else if (drag == 2) {
    state.SetVolume(VolumeAt(layout_, x));
    RedrawCutterBar();
  } else {
    const int part = HitTest(x, y);
    if (part != hover_) {
      hover_ = part;
      RedrawCutterBar();
    }
    double t;
    // t is set only if PositionAt succeeds, and it is read only then. Resting on the knob itself
    // dismisses the preview, as does any other part but these two.
    if ((part == kPartSeekBar || part == kPartNearSeekBar) && PositionAt(layout_, state.Duration(), x, &t))
      preview_.Hover(t, qx::ClockMs());
    else
      preview_.dismiss = true;
  }
  UpdateCursor();
}

// Buttons act on release, so a press just changes their picture; knobs and sliders act at once and
// start a drag. On a disabled part nothing but the redraw follows.
void CWndControl::OnLButtonDown(int x, int y, uint32_t) {
  preview_.dismiss = true;
  leftDown_ = true;
  const int part = HitTest(x, y);
  if (!IsPartEnabled(part)) {
    RedrawCutterBar();
    return;
  }
  hover_ = part;
  switch (part) {
    // Pressing the knob starts the drag without setting a position, so it does not jump by the few
    // pixels between its centre and the pointer.
    case kPartKnob:
      state.SetDragMode(1);
      Post(kCodeSeekPress, 0);
      break;
    case kPartSeekBar: {
      state.SetDragMode(1);
      {
        qx::MutexLock lock(state.GetMutex());
        double t;
        if (PositionAt(layout_, state.Duration(), x, &t)) state.SetPosition(t);
      }
      Post(kCodeSeekPress, 0);
      break;
    }
    case kPartVolumeKnob:
      state.SetDragMode(2);
      Post(kCodeVolume, 0);
      break;
    case kPartVolumeSlider:
      state.SetVolume(VolumeAt(layout_, x));
      Post(kCodeVolume, 0);
      state.SetDragMode(2);
      break;
    default: break;
  }
  if (part >= kPartKnob && part <= kPartVolumeSlider) {
    // A value that differs from the real ones makes the first tick post even if the pointer has
    // rested. With a press at 12.0, the tick after 100 ms posts again, and later ones stay silent
    // until the position changes, say to 12.4.
    lastPosted_ = -1;
    SetTimer(part <= kPartSeekBar ? kBarKnobTimer : kBarVolumeTimer, 100);
    // Capture keeps moves and the release coming when the pointer leaves the bar; without it a
    // release outside would leave the drag mode and its timer on.
    SetCapture();
  }
  RedrawCutterBar();
  UpdateCursor();
}

// Ends a drag or carries out a button. The post after a drag hands over a value changed since the
// last tick, such as a move 60 ms after it.
void CWndControl::OnLButtonUp(int x, int y, uint32_t) {
  leftDown_ = false;
  const int drag = state.DragMode();
  if (drag == 1) {
    KillTimer(kBarKnobTimer);
    ReleaseCapture();
    state.SetDragMode(0);
    Post(kCodeSeekRelease, 0);
  } else if (drag == 2) {
    KillTimer(kBarVolumeTimer);
    ReleaseCapture();
    state.SetDragMode(0);
    Post(kCodeVolume, 0);
  } else {
    const int part = HitTest(x, y);
    if (IsPartEnabled(part)) {
      switch (part) {
        case kPartPlay: Post(kCodePlay, 0); break;
        case kPartNextBoundary: Post(kCodeNextBoundary, 0); break;
        case kPartPrevBoundary: Post(kCodePrevBoundary, 0); break;
        case kPartMute: Post(kCodeMute, 0); break;
        // The argument tells the two marks apart: 0 for the start, 1 for the end.
        case kPartStartMark: Post(kCodeMark, 0); break;
        case kPartEndMark: Post(kCodeMark, 1); break;
        default: break;
      }
    }
  }
  RedrawCutterBar();
  UpdateCursor();
}

void CWndControl::OnMouseLeave() {
  hover_ = -1;
  RedrawCutterBar();
  preview_.dismiss = true;
}

void CWndControl::OnTimer(int id) {
  if (id == kBarKnobTimer || id == kBarVolumeTimer) {
    const double value = id == kBarKnobTimer ? state.Position() : state.Volume();
    if (value != lastPosted_) {
      Post(id == kBarKnobTimer ? kCodeSeekPress : kCodeVolume, 0);
      lastPosted_ = value;
    }
    return;
  }
  // Showing a preview opens a reader and a window; if messages are handled meanwhile, the flag
  // keeps a second tick from starting inside the first.
  if (id != kBarPreviewTimer || inPreviewTimer_) return;
  inPreviewTimer_ = true;
  switch (preview_.Tick(qx::ClockMs())) {
    case SeekPreviewState::kDismiss:
      popup_.reset();
      FreePreviewReader();
      break;
    case SeekPreviewState::kShow: ShowSeekPreview(preview_.shownTime, pointerX_); break;
    case SeekPreviewState::kUpdate: UpdateSeekPreview(preview_.shownTime, pointerX_); break;
    case SeekPreviewState::kNone: break;
  }
  inPreviewTimer_ = false;
}

// ---- the seek preview ----------------------------------------------------------

void CWndControl::FreePreviewReader() {
  previewReader_.reset();
}

// Takes the preview down at once instead of waiting for the next tick, as destruction and a new
// layout require, and resets preview_ to match.
void CWndControl::DismissPreview() {
  popup_.reset();
  FreePreviewReader();
  preview_.Reset(qx::ClockMs());
}

// The setting is a pair of bits: 1 shows the time, 2 the picture, 3 both, 0 nothing. If no frame
// can be had, 3 falls back to the time alone, while 2 opens no pop-up.
void CWndControl::ShowSeekPreview(double t, int pointerX) {
  const CutterSettings* s = Settings();
  const int setting = s ? s->config2.seekPreview.Get() : 0;
  if (state.Duration() == 0 || setting == 0) return;
  std::vector<uint32_t> frame;
  int fw = 0, fh = 0;
  if (setting & 2) {
    // A reader left from an earlier attempt means this showing was already tried; it is not opened
    // again until a dismissal frees it.
    if (previewReader_) return;
    if (document) {
      previewReader_ = document->OpenPreviewReader(t);
      if (previewReader_) frame = document->GetPreviewFrame(previewReader_.get(), &fw, &fh, t);
    }
    if (frame.empty()) {
      fw = fh = 0;
      if (setting == 2) {
        // Nothing to show; the attempt's reader stays until the dismissal.
        preview_.readerLeft = true;
        return;
      }
    }
  }
  PaintPreview(frame, fw, fh, t, pointerX);
}

// Asks the open reader for the new time first and, if that gives no frame, opens a fresh one at t
// and tries once more.
void CWndControl::UpdateSeekPreview(double t, int pointerX) {
  const CutterSettings* s = Settings();
  const int setting = s ? s->config2.seekPreview.Get() : 0;
  std::vector<uint32_t> frame;
  int fw = 0, fh = 0;
  if ((setting & 2) && document) {
    if (previewReader_) frame = document->GetPreviewFrame(previewReader_.get(), &fw, &fh, t);
    if (frame.empty()) {
      // Freed before the next is opened; assigning over it would hold two readers open for a
      // moment.
      FreePreviewReader();
      previewReader_ = document->OpenPreviewReader(t);
      if (previewReader_) frame = document->GetPreviewFrame(previewReader_.get(), &fw, &fh, t);
    }
    if (frame.empty()) {
      fw = fh = 0;
      if (setting == 2) return;  // the pop-up keeps what it shows
    }
  }
  PaintPreview(frame, fw, fh, t, pointerX);
}

void CWndControl::PaintPreview(const std::vector<uint32_t>& frame, int fw, int fh, double t, int pointerX) {
  const CutterSettings* s = Settings();
  const int setting = s ? s->config2.seekPreview.Get() : 0;
  // The frame must hold at least fw * fh pixels, since the scaling reads that many: 320 by 240
  // needs 76800. The cast makes the product a size_t, so large sizes do not overflow an int.
  const bool picture = !frame.empty() && fw > 0 && fh > 0 && frame.size() >= static_cast<size_t>(fw) * fh;
  const qxui::Rect bar = WindowRect();
  // A size of 0 by 0 asks for a layout without a picture.
  const PreviewGeometry g =
      MakePreviewGeometry(layout_, picture ? fw : 0, picture ? fh : 0, bar.left, bar.top, pointerX);
  std::vector<uint32_t> fitted;
  if (picture) {
    fitted.resize(static_cast<size_t>(g.pw) * g.ph);
    ResizeRgb32(reinterpret_cast<const uint8_t*>(frame.data()), fw, fh, reinterpret_cast<uint8_t*>(fitted.data()), g.pw,
                g.ph);
  }
  if (!popup_) popup_ = std::make_unique<SeekPreviewWindow>();
  if (!popup_->Present(this, g, picture ? reinterpret_cast<const uint8_t*>(fitted.data()) : nullptr,
                       (setting & 1) ? PreviewTimeText(t) : std::string(), BarFont(scale_))) {
    popup_.reset();
    return;
  }
  // Set only after Present has succeeded, so that a failed showing is not recorded as an open
  // pop-up.
  preview_.popup = true;
}

}  // namespace qx::cutter
