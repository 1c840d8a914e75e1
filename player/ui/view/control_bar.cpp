/*
 * Draws the player's control bar from a set of atomic values and turns mouse input into worker
 * commands. Writers store a value and then mark the bar dirty; a 100 ms timer turns the mark into
 * a paint, which redraws an off-screen picture and copies it to the window. A press on a knob or
 * its track starts a drag, during which moves change only the shown value while a timer posts it
 * to the worker. The same repaint timer drives the recording blink and the seek preview. Where
 * both mutexes are needed, valueMutex is taken before drawMutex.
 */
#include "player/ui/view/control_bar.h"

#include <algorithm>
#include <cmath>

#include "engine/pixel/scale.h"
#include "platform/clock_text.h"
#include "platform/time.h"
#include "player/core/worker_command.h"
#include "player/ui/view/bar_layout.h"

namespace qx::player {

// Each size is scaled and then truncated, so 6 at scale 1.25 gives 7. Rows below the title band
// add its height t: at scale 1 the band is 16, the bar 64 high and the seek track at row 24.
ControlBarMetrics ComputeControlBarMetrics(double s) {
  auto k = [s](double v) { return static_cast<int32_t>(v * s); };
  ControlBarMetrics m;
  m.titleHeight = k(16);
  const int32_t t = m.titleHeight;
  m.barHeight = static_cast<int32_t>(48 * s + t);
  m.seekLeft = k(70);
  m.seekTop = static_cast<int32_t>(8 * s + t);
  m.seekThickness = k(4);
  m.knobWidth = k(6);
  m.knobOverhang = k(3);
  m.seekRightMargin = k(10);
  m.buttonX = k(10);
  m.buttonY = t;
  m.buttonWidth = m.buttonHeight = k(48);
  m.volumeMinX = k(330);
  m.volumeY = static_cast<int32_t>(32 * s + t);
  m.volumeWidth = k(50);
  m.volumeThickness = k(4);
  m.volumeKnobWidth = k(4);
  m.volumeKnobOverhang = k(2);
  m.speakerWidth = m.speakerHeight = t;
  m.speakerMinX = k(330) - t;
  m.speakerY = static_cast<int32_t>(28 * s + t);
  m.timeX = k(70);
  m.textBaseY = static_cast<int32_t>(38 * s + t);
  m.speedBaseY = static_cast<int32_t>(38 * s + t);
  m.speedHitHeight = k(20);
  m.speedTextWidth = k(45);
  m.fasterWidth = m.slowerWidth = k(10);
  m.speedOffset = k(90);
  m.speedLimit = k(100);
  m.speedFallback = k(80);
  m.fontHeight = k(12);
  return m;
}

CWndControl::CWndControl() {
  // Gives the layout usable metrics before Setup has run; the pictures are loaded only there.
  metrics_ = ComputeControlBarMetrics(1.0);
}

void CWndControl::Setup(double s) {
  if (!(s > 0)) s = 1.0;
  metrics_ = ComputeControlBarMetrics(s);
  // Setup runs again on a DPI change, so the pictures of the previous scale go before the new ones
  // are added.
  pictures_.Clear();
  pictures_.resourceType = "PNG";
  pictures_.scale = s;
  scale_.store(s, std::memory_order_relaxed);
  for (uint16_t id : {328, 330, 329, 331, 338, 337, 339}) pictures_.AddPng(id, metrics_.buttonX, metrics_.buttonY);
  // The speaker pictures are pixel art: scaled nearest-neighbour.
  SetFastScaling(1);
  for (uint16_t id : {334, 332, 335, 333}) pictures_.AddPng(id, metrics_.speakerMinX, metrics_.speakerY);
  // Switched off again so that the nearest-neighbour mode covers only the four speaker pictures.
  SetFastScaling(0);
  MarkDirty();
}

// Counts from the track's start, without seekLeft, because SetPosition only compares two results.
// With no window, no duration or no track it gives 0 for both, and only the one-second rule is
// left to cause a repaint.
int32_t CWndControl::KnobColumn(double t) const {
  const double d = duration.load(std::memory_order_relaxed);
  const int32_t w = IsCreated() ? ClientSize().cx : 0;
  const int32_t length = w - metrics_.seekLeft - metrics_.seekRightMargin;
  if (!(d > 0) || length <= 0) return 0;
  return static_cast<int32_t>(length * t / d);
}

void CWndControl::SetPosition(double t) {
  // During a seek drag the pointer owns the position; without this the playback time would pull
  // the knob away from the mouse.
  if (drag.load(std::memory_order_relaxed) == 1) return;
  const double d = duration.load(std::memory_order_relaxed);
  if (!(t >= 0)) t = 0;  // negative or undefined
  // With no duration a positive time becomes 0 too.
  if (t > d) t = std::max(d, 0.0);
  qx::MutexLock lock(valueMutex);
  position.store(t, std::memory_order_relaxed);
  const double shown = shownPosition.load(std::memory_order_relaxed);
  // On a 400 pixel track a 4000 s movie moves the knob one column in 10 s, so the one-second rule
  // keeps the time text going; in a 120 s movie the column changes about every 0.3 s and asks for
  // the repaint first.
  if (std::fabs(shown - t) >= 1.0 || KnobColumn(shown) != KnobColumn(t)) {
    shownPosition.store(t, std::memory_order_relaxed);
    MarkDirty();
  }
}

// Call this after storing the new value: marked earlier, a paint could take the flag and draw the
// old one. It asks for no paint itself; the repaint timer finds the flag at its next tick.
void CWndControl::MarkDirty() {
  qx::MutexLock lock(drawMutex);
  dirty_.store(1, std::memory_order_relaxed);
}

bool CWndControl::TakeDirty() {
  qx::MutexLock lock(drawMutex);
  return dirty_.exchange(0, std::memory_order_relaxed) != 0;
}

void CWndControl::SetTitle(const std::string& text) {
  {
    // The block ends this lock before MarkDirty takes the same mutex.
    qx::MutexLock lock(drawMutex);
    title_ = text;
  }
  MarkDirty();
}

std::string CWndControl::Title() const {
  qx::MutexLock lock(const_cast<qx::Mutex&>(drawMutex));
  // The copy is made before the lock is released, so a concurrent SetTitle cannot change the text
  // halfway. The cast is needed because the mutex is not mutable.
  return title_;
}

// ---- drawing -------------------------------------------------------------------------

namespace {

const qxui::Color kTitleBack = qxui::Rgb(64, 64, 64);
const qxui::Color kText = qxui::Rgb(192, 192, 192);
const qxui::Color kStreamTitle = qxui::Rgb(240, 240, 0);
const qxui::Color kRed = qxui::Rgb(255, 0, 0);
const qxui::Color kDisabled = qxui::Rgb(128, 128, 128);
const qxui::Color kTrack = qxui::Rgb(128, 128, 128);
const qxui::Color kEdge = qxui::Rgb(96, 96, 96);
const qxui::Color kPlayed = qxui::Rgb(0, 192, 0);
const qxui::Color kWhite = qxui::Rgb(255, 255, 255);
const qxui::Color kIdleKnob = qxui::Rgb(224, 224, 224);
const qxui::Color kActiveCap = qxui::Rgb(224, 0, 0);
const qxui::Color kLevel = qxui::Rgb(192, 192, 0);

void Fill(qxui::Canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, qxui::Color colour) {
  // Empty sizes are normal here: the played part has no width at position 0, and the track has
  // none on a narrow bar.
  if (w > 0 && h > 0) c.FillRect(x, y, w, h, colour);
}

}  // namespace

BarTitleLook StreamTitleLook(const std::string& title, int32_t streamState, bool streamEnded, int32_t blink) {
  BarTitleLook look{title, kText};
  if (streamState & 4) look.text += " [追いかけ再生]";
  if ((streamState & 1) && !streamEnded) look.colour = kStreamTitle;
  // Tested last so that red wins over the stream colour: state 3 gives red at blink 9 and the
  // stream colour at blink 8.
  if ((streamState & 2) && blink > 8) look.colour = kRed;
  return look;
}

ControlBarLayout CWndControl::Layout() const {
  // Before the window exists the size is 0 x 0, which leaves the seek track without length.
  const qxui::Size c = IsCreated() ? ClientSize() : qxui::Size{0, 0};
  return MakeControlBarLayout(metrics_, scale_.load(std::memory_order_relaxed), c.cx, c.cy);
}

int32_t CWndControl::HitTest(int32_t x, int32_t y) const {
  ControlBarValues v;
  v.duration = duration.load();
  v.position = position.load();
  v.volume = volume.load();
  v.seekable = seekable.load() != 0;
  v.speedControls = speedControlsShown.load() != 0;
  return ControlBarHitTest(Layout(), v, x, y);
}

void CWndControl::Redraw() {
  const ControlBarLayout l = Layout();
  const ControlBarMetrics& m = metrics_;
  if (l.width <= 0 || l.height <= 0) return;
  if (picture_.Width() != l.width || picture_.Height() != l.height) picture_.Create(l.width, l.height);
  // Each value is read once, so the knob and the time text of one drawing show the same position
  // even if a writer changes it meanwhile.
  const double d = duration.load(), pos = position.load(), vol = volume.load();
  const bool canSeek = seekable.load() != 0, muted = mute.load() != 0;
  const int32_t dragging = drag.load();
  const int32_t t = std::min(m.titleHeight, l.height);
  qxui::Canvas& c = picture_;
  // Title band and title.
  Fill(c, 0, 0, l.width, t, kTitleBack);
  qxui::FontSpec font;
  font.face = "MS UI Gothic";
  font.height = -m.fontHeight;
  font.antialias = false;
  c.SetFont(font);
  const int32_t b = blink.load();
  const BarTitleLook look = StreamTitleLook(title_, streamState.load(), streamEnded.load() != 0, b);
  const std::string& title = look.text;
  c.SetTextColor(look.colour);
  // The count restarts in the drawing, not in the timer. The timer asks for a repaint from 8 on, 9
  // and 10 are drawn red, and drawing 10 sets it back to 0.
  if (b > 9) blink = 0;
  // The body's gradient from grey 128 down towards 32.
  const int32_t hg = l.height - t;
  // With a body of 48 rows the grey runs from 128 in the first to 34 in the last. A body without
  // rows skips the loop and so the division by hg.
  for (int32_t i = 0; i < hg; ++i) {
    const auto g = static_cast<uint8_t>(static_cast<int>(128 - i * 96.0 / hg));
    Fill(c, 0, t + i, l.width, 1, qxui::Rgb(g, g, g));
  }
  // The title at (10, 2), raised as far as that makes its line fit the band,
  // and drawn over the body: a face taller than the band keeps its
  // descenders.
  const int32_t lineHeight = c.TextExtent(title.empty() ? std::string("Ag") : title).cy;
  c.DrawText(10, std::clamp(t - lineHeight, 0, 2), title);
  // Seek bar and knob.
  const int32_t length = l.SeekLength();
  const int32_t kx = l.KnobX(pos, d);
  Fill(c, m.seekLeft, m.seekTop, length, l.R(4), kTrack);
  Fill(c, m.seekLeft, m.seekTop, kx - m.seekLeft, l.R(4), canSeek ? kPlayed : kTrack);
  Fill(c, m.seekLeft, m.seekTop, length, 1, kEdge);
  const int32_t knobTop = m.seekTop - m.knobOverhang;
  Fill(c, kx, knobTop, m.knobWidth, m.seekThickness + 2 * m.knobOverhang, d > 0 ? kWhite : kIdleKnob);
  // The drag is tested beside the hover because a drag begun on the track leaves hover_ at the
  // track's code, and moves do not update it until the button is released.
  qxui::Color cap = !canSeek ? qxui::Rgb(192, 192, 192) : (hover_ == kBarKnob || dragging == 1) ? kActiveCap : kPlayed;
  Fill(c, kx, knobTop, m.knobWidth, 2, cap);
  Fill(c, kx, m.seekTop + m.seekThickness + m.knobOverhang, m.knobWidth, l.R(2), cap);
  // Volume.
  const int32_t vx = l.VolumeX(), vk = l.VolumeKnobX(vol);
  Fill(c, vx, m.volumeY, m.volumeWidth, m.volumeThickness, kTrack);
  Fill(c, vx, m.volumeY, vk - vx, l.R(4), muted ? kTrack : kLevel);
  Fill(c, vx, m.volumeY, m.volumeWidth, 1, kEdge);
  const int32_t vTop = m.volumeY - m.volumeKnobOverhang;
  Fill(c, vk, vTop, m.volumeKnobWidth, m.volumeThickness + 2 * m.volumeKnobOverhang, kWhite);
  cap = ((hover_ == kBarVolumeKnob || dragging == 2) && canSeek) ? kActiveCap : kLevel;
  Fill(c, vk, vTop, m.volumeKnobWidth, l.R(2), cap);
  Fill(c, vk, m.volumeY + m.volumeThickness + m.volumeKnobOverhang, m.volumeKnobWidth, l.R(2), cap);
  // Play button and speaker.
  const bool hoverPlay = hover_ == kBarPlay;
  // 328 stands for nothing to play or no seeking. Otherwise the playing flag picks the group 337
  // to 339 or 329 to 331, and the pressed picture needs both the hover and the held button.
  uint16_t play = 328;
  if (d > 0 && canSeek) {
    if (playing.load() != 0)
      play = hoverPlay ? (leftDown_ ? 339 : 337) : 338;
    else
      play = hoverPlay ? (leftDown_ ? 331 : 329) : 330;
  }
  pictures_.DrawOver(play, c);
  const bool hoverSpeaker = hover_ == kBarSpeaker;
  const uint16_t speaker = muted ? (hoverSpeaker ? 333 : 335) : (hoverSpeaker ? 332 : 334);
  const int32_t si = pictures_.IndexOf(speaker);
  // Setup placed the speaker pictures at the minimum column, but the real one follows the bar's
  // width, so it is set before each drawing. The id is compared so that another picture's column
  // is not moved.
  if (si >= 0 && pictures_.ids[si] == speaker) {
    pictures_.x[si] = l.SpeakerX();
    pictures_.DrawOver(speaker, c);
  }
  // Speed display and buttons.
  if (speedControlsShown.load() != 0) {
    const int32_t x = l.SpeedX(), y = m.speedBaseY - m.fontHeight;
    const auto colour = [&](int32_t code) { return !canSeek ? kDisabled : hover_ == code ? kRed : kText; };
    c.SetTextColor(colour(kBarSpeedText));
    c.DrawText(x, y, SpeedText(speed.load()));
    c.SetTextColor(colour(kBarFaster));
    c.DrawText(x + m.speedTextWidth, y, "△");
    c.SetTextColor(colour(kBarSlower));
    c.DrawText(x + m.speedTextWidth + m.fasterWidth, y, "▽");
  }
  c.SetTextColor(kText);
  c.DrawText(m.timeX, m.textBaseY - m.fontHeight, ControlBarTimeText(pos, d));
}

void CWndControl::OnCreate() {
  // OnPaint covers the client area with the finished picture, so erasing first would only flicker.
  SetEraseBackground(false);
  SetTimer(kRepaintTimer, 100);
}

void CWndControl::OnPaint(qxui::Canvas& canvas) {
  {
    qx::MutexLock lock(drawMutex);
    const qxui::Size c = ClientSize();
    // The exchange stands first so that the flag is cleared even when the size alone would force a
    // redraw. It is cleared before drawing and under the mutex, so a mark made meanwhile waits and
    // leads to another paint.
    if (dirty_.exchange(0, std::memory_order_relaxed) != 0 || picture_.Width() != c.cx || picture_.Height() != c.cy)
      Redraw();
  }
  // Needs no lock, as only the interface thread touches the picture. It is still null if the
  // client area has been empty so far.
  if (!picture_.IsNull()) canvas.DrawCanvas(picture_, 0, 0);
}

void CWndControl::Changed() {
  MarkDirty();
  if (IsCreated()) Invalidate();
}

// ---- the mouse ---------------------------------------------------------------------

void CWndControl::UpdateCursor() {
  // Relies on the codes from kBarKnob to kBarVolume being consecutive: both knobs and both tracks
  // show the hand, the buttons keep the arrow.
  const bool hand = drag.load() != 0 || (hover_ >= kBarKnob && hover_ <= kBarVolume);
  SetCursor(hand ? qxui::CursorShape::Hand : qxui::CursorShape::Arrow);
}

void CWndControl::OnMouseMove(int x, int y, uint32_t) {
  // Kept for ShowPreview, which runs from the timer and has no pointer position of its own.
  mouseX_ = x;
  const int32_t dragging = drag.load();
  if (dragging == 1) {
    ClosePreview();
    double t;
    qx::MutexLock lock(valueMutex);
    // Only the shown position moves here. The knob timer posts the seek, so a fast drag sends at
    // most one per tick.
    if (SeekTimeAt(Layout(), duration.load(), x, &t)) position.store(t);
  } else if (dragging == 2) {
    ClosePreview();
    qx::MutexLock lock(valueMutex);
    volume.store(VolumeAt(Layout(), x));
  } else {
    const int32_t code = HitTest(x, y);
    const int32_t hover = (code >= kBarPlay && code <= kBarSlower) || code == kBarNearSeek ? code : -1;
    if (hover != hover_) {
      hover_ = hover;
      Changed();
    }
    // The time under the mouse over the seek bar (near it while a pop-up
    // shows) feeds the preview; elsewhere the pop-up goes.
    double t;
    if ((code == kBarSeek || (code == kBarNearSeek && popup_)) && SeekTimeAt(Layout(), duration.load(), x, &t))
      preview_.Hover(t, qx::ClockMs());
    else
      ClosePreview();
    UpdateCursor();
    return;
  }
  Changed();
  UpdateCursor();
}

void CWndControl::OnMouseLeave() {
  ClosePreview();
  if (hover_ == -1) return;
  hover_ = -1;
  Changed();
}

void CWndControl::OnLButtonDown(int x, int y, uint32_t) {
  ClosePreview();
  leftDown_ = true;
  const int32_t code = HitTest(x, y);
  const double d = duration.load();
  // The hit test also reports play, knob and track when nothing can be sought, so such presses end
  // here. The volume, speaker and speed codes lie above this range and go on.
  if (code >= kBarPlay && code <= kBarSeek && (seekable.load() == 0 || !(d > 0))) return;
  switch (code) {
    case kBarSeek: {
      double t;
      qx::MutexLock lock(valueMutex);
      if (SeekTimeAt(Layout(), d, x, &t)) position.store(t);
    }
      [[fallthrough]];
    case kBarKnob:
      // Set before the position is read: from here on SetPosition leaves it alone.
      drag.store(1);
      lastPosted_ = position.load();
      if (worker) worker->PostDouble(kCmdSeek, lastPosted_);
      SetTimer(kKnobTimer, 100);
      SetCapture();
      break;
    case kBarVolume: volume.store(VolumeAt(Layout(), x)); [[fallthrough]];
    case kBarVolumeKnob:
      drag.store(2);
      if (worker) worker->Post(kCmdVolume);
      // A volume is never negative, so the first timer tick posts once more, even if the pointer
      // has not moved.
      lastPosted_ = -1;
      SetTimer(kVolumeTimer, 100);
      SetCapture();
      break;
    case kBarSpeedText:
      if (worker) worker->Post(kCmdSpeedNormal);
      break;
    case kBarFaster:
      if (worker) worker->Post(kCmdFaster);
      break;
    case kBarSlower:
      if (worker) worker->Post(kCmdSlower);
      break;
    default: break;
  }
  Changed();
  UpdateCursor();
}

void CWndControl::OnLButtonUp(int x, int y, uint32_t) {
  ClosePreview();
  leftDown_ = false;
  const int32_t dragging = drag.load();
  if (dragging == 1) {
    KillTimer(kKnobTimer);
    ReleaseCapture();
    drag.store(0);
    const double t = position.load();
    // -1 tells that the last kCmdSeek already carried this time: posted at 30.0 and released at
    // 30.0 sends -1, released at 31.5 sends 31.5.
    if (worker) worker->PostDouble(kCmdSeekEnd, t == lastPosted_ ? -1.0 : t);
  } else if (dragging == 2) {
    KillTimer(kVolumeTimer);
    ReleaseCapture();
    drag.store(0);
    if (worker) worker->Post(kCmdVolume);
  } else {
    const int32_t code = HitTest(x, y);
    const bool idle = seekable.load() == 0 || !(duration.load() > 0);
    // The queue must be empty because the choice below rests on the playing flag: with a command
    // still waiting, a quick second click could choose from an old state.
    if (code == kBarPlay && !idle && worker && worker->Waiting() == 0)
      worker->Post(playing.load() != 0 ? kCmdPause : kCmdPlay);
    else if (code == kBarSpeaker && worker)
      worker->Post(mute.load() != 0 ? kCmdMuteOff : kCmdMuteOn);
  }
  Changed();
  UpdateCursor();
}

void CWndControl::OnTimer(int id) {
  if (id == kKnobTimer) {
    const double t = position.load();
    // lastPosted_ serves both drags, as only one can run at a time. A knob held still posts
    // nothing.
    if (t != lastPosted_ && worker) {
      // A slow source: what waits is dropped (each record freed, barriers
      // released) so that the knob's latest place is sought next.
      if (worker->Waiting() > 4) worker->Discard();
      worker->PostDouble(kCmdSeek, t);
      lastPosted_ = t;
    }
  } else if (id == kVolumeTimer) {
    const double v = volume.load();
    if (v != lastPosted_ && worker) {
      worker->Post(kCmdVolume);
      lastPosted_ = v;
    }
  } else if (id == kRepaintTimer) {
    // The recording's blink: red for two ticks of ten.
    if (streamState.load() & 2) {
      // fetch_add returns the old count, hence the + 1. Below 8 the blink causes no repaint.
      if (blink.fetch_add(1) + 1 > 7) MarkDirty();
    }
    // The flag is only looked at here; OnPaint must still find it set, or it would copy the old
    // picture.
    if (Dirty()) {
      Invalidate();
      UpdateWindow();
    }
    switch (preview_.Tick(qx::ClockMs())) {
      case qx::SeekPreviewState::kShow: ShowPreview(preview_.shownTime, false); break;
      case qx::SeekPreviewState::kUpdate: ShowPreview(preview_.shownTime, true); break;
      case qx::SeekPreviewState::kDismiss: ClosePreview(); break;
      case qx::SeekPreviewState::kNone: break;
    }
  }
}

// ---- the seek preview ---------------------------------------------------------------

void CWndControl::ClosePreview() {
  // Destroying the pop-up can deliver a leave or a move to the bar, which
  // closes again: once at a time.
  if (closingPreview_) return;
  closingPreview_ = true;
  popup_.reset();
  // The reader is borrowed from the preview services, so it is forgotten here and not deleted.
  previewReader_ = nullptr;
  preview_.Reset(qx::ClockMs());
  closingPreview_ = false;
}

void CWndControl::ShowPreview(double t, bool update) {
  if (!(duration.load() > 0) || !preview) return;
  const int32_t mode = preview->GetSeekPreviewMode();
  if (mode == 0) return;
  std::vector<uint32_t> frame;
  int32_t fw = 0, fh = 0;
  if (mode & 2) {
    previewReader_ = preview->GetPreviewSource();
    if (previewReader_) frame = preview->GetPreviewFrame(previewReader_, t, &fw, &fh);
    // The resize below reads fw x fh pixels, so a shorter buffer counts as no picture. The product
    // is formed in size_t because two large int32_t values could overflow.
    if (frame.empty() || fw <= 0 || fh <= 0 || frame.size() < static_cast<size_t>(fw) * static_cast<size_t>(fh)) {
      frame.clear();
      fw = fh = 0;
      // In mode 3 the pop-up goes on with the time alone, its geometry made for a 0 x 0 picture.
      if (mode == 2) {
        // Nothing to show: no new attempt until the mouse leaves the bar
        // (an open pop-up keeps what it shows).
        if (!update) preview_.readerLeft = true;
        return;
      }
    }
  }
  const qxui::Rect bar = WindowRect();
  const qx::SeekPreviewGeometry g = qx::MakeSeekPreviewGeometry(scale_.load(std::memory_order_relaxed),
                                                                metrics_.seekTop, fw, fh, bar.left, bar.top, mouseX_);
  std::vector<uint32_t> fitted;
  if (!frame.empty()) {
    fitted.resize(static_cast<size_t>(g.pw) * static_cast<size_t>(g.ph));
    ResizeRgb32(reinterpret_cast<const uint8_t*>(frame.data()), fw, fh, reinterpret_cast<uint8_t*>(fitted.data()), g.pw,
                g.ph);
  }
  qxui::FontSpec font;
  font.face = "MS UI Gothic";
  font.height = -metrics_.fontHeight;
  font.antialias = false;
  // An update reuses the open pop-up; a new one is made only when none is there.
  if (!popup_) popup_ = std::make_unique<qxui::SeekPreviewPopup>();
  if (!popup_->Present(this, g, fitted.empty() ? nullptr : reinterpret_cast<const uint8_t*>(fitted.data()),
                       (mode & 1) ? qx::ClockText(t) : std::string(), font)) {
    popup_.reset();
    return;
  }
  // Set only after Present succeeded, so the timing state does not count a pop-up that failed to
  // open.
  preview_.popup = true;
}

}  // namespace qx::player
