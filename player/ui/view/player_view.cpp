#include "player/ui/view/player_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/pixel/scale.h"
#include "engine/queue/media_format.h"
#include "platform/time.h"
#include "player/sources/playback/picture_colours.h"
#include "player/sources/playback/playback_source.h"
#include "player/sources/playback/presenter_frame.h"
#include "ui/canvas.h"
#include "ui/keys.h"
#include "ui/prompt.h"
#include "ui/resources.h"
#include "ui/ui_thread.h"

namespace qx::player {

namespace {

constexpr const char* kSoftwareDrawingMessage = "Direct2D描画に失敗しました(ソフト描画に設定変更します)";
constexpr qxui::Color kBlack = qxui::Rgb(0, 0, 0);
// How long the keep-next-frame handshake waits for the presenter.
constexpr uint32_t kKeepWaitMs = 100;
// How long the end waits for a source that does not say it has delivered
// everything once its position is in the last 0.2 s (program clock).
constexpr uint64_t kEndGraceMs = 1000;
// A redraw waits this long for a free frame record.
constexpr uint32_t kRecordWaitMs = 2000;

// The overlay sprite, decoded once for the process.
const qxui::Canvas* OverlaySprite() {
  static qxui::Canvas* sprite = [] {
    auto* c = new qxui::Canvas;
    if (!qxui::LoadResourcePicture("PNG", 356, c)) c->Reset();
    return c;
  }();
  return sprite;
}

}  // namespace

CQXVPlayerWView::CQXVPlayerWView() : audio_(std::make_unique<AudioOutputThread>(&ownLive_)) {
  const qxui::Canvas* sprite = OverlaySprite();
  if (sprite && !sprite->IsNull() && sprite->Stride() == sprite->Width() * 4)
    overlay_.SetSprite(sprite->Bits(), sprite->Width(), sprite->Height());
  videoWindow_.SetBackground(kBlack);
  // The video window's menu commands also come through the frame (a command
  // given to the main window): the view hands them on.
  for (int id : CWndVideo::ContextMenuIds()) {
    OnCommand(id, [this, id] { videoWindow_.HandleCommand(id); });
    qxui::CommandTarget::OnUpdate(id, [this](qxui::CmdUI& ui) {
      if (!videoWindow_.HandleUpdate(ui)) ui.Enable(videoWindow_.HasCommand(ui.id));
    });
  }
}

CQXVPlayerWView::~CQXVPlayerWView() {
  if (HasCurrentItem())
    Close();
  else if (PresenterRunning())
    Stop();
  qx::MutexLock lock(drawMutex_);
  renderTarget_.reset();
  softwareSurface_.Detach();
}

void CQXVPlayerWView::SetHost(const PlayerViewHost& host) {
  host_ = host;
  if (!host_.live) host_.live = &ownLive_;
  videoWindow_.worker = host.worker;
  videoWindow_.view = this;
  videoWindow_.settings = host_.settings;
  videoWindow_.live = host_.live;
  videoWindow_.showFullScreenMenu = host.showFullScreenMenu;
  videoWindow_.fullScreenMenuShown = host.fullScreenMenuShown;
  controlBar_.worker = host.worker;
  controlBar_.preview = host.seekPreview;
  list_.worker = host.worker;
  PlayerSettings* settings = host_.settings;
  list_.fullScreen = [settings] { return settings && settings->FullScreen != 0; };
  list_.toolTips = [settings] { return settings && settings->ListToolTips != 0; };
  list_.showFullScreenMenu = host.showFullScreenMenu;
  list_.commandsEnabled = host.commandsEnabled;
  list_.settings = host_.settings;
  list_.host = host.listHost;
  videoWindow_.host = host.listHost;
  audio_ = std::make_unique<AudioOutputThread>(host_.live, host_.sinkFactory);
  audio_->outputDevices = host_.outputDevices;
  audio_->sound.SetMuteSource(&host_.live->Mute);
}

// ---- windows -------------------------------------------------------------------------

void CQXVPlayerWView::OnInitialUpdate() {
  SetBackground(kBlack);
  controlBar_.Setup(Scale());
  const qxui::Size client = ClientSize();
  const int barHeight = controlBar_.Metrics().barHeight;
  controlBar_.CreateChild(this, qxui::Rect{0, client.cy - barHeight, client.cx, client.cy}, true);
  controlBar_.SetText("コントロールウインドウ");
  controlBar_.SetBackground(qxui::Rgb(64, 64, 64));
  controlBar_.MarkDirty();
  videoWindow_.CreateChild(this, qxui::Rect{0, 0, client.cx, client.cy}, true);
  videoWindow_.SetText("ビデオウインドウ");
  videoWindow_.DragAcceptFiles(true);
  // The arrow over the view once the windows are up (timer 2).
  SetTimer(kCursorTimer, 100);
  videoWindow_.onWheel = [this](int delta, int x, int y, uint32_t flags) { OnMouseWheel(delta, x, y, flags); };
  // The library list: over the whole view, hidden until the library view.
  list_.Setup(Scale());
  list_.CreateChild(this, qxui::Rect{0, 0, client.cx, client.cy}, false);
  list_.SetText(kListWindowText);
  Layout(client.cx, client.cy);
  TakeFocus();
}

void CQXVPlayerWView::Layout(int cx, int cy) {
  // The main frame's layout comes with the application; until then the bar
  // sits at the bottom and the video window above it.
  if (!controlBar_.IsCreated() || !videoWindow_.IsCreated()) return;
  const int barHeight = controlBar_.Metrics().barHeight;
  controlBar_.Move(qxui::Rect{0, std::max(cy - barHeight, 0), cx, cy});
  videoWindow_.Move(qxui::Rect{0, 0, cx, std::max(cy - barHeight, 0)});
}

void CQXVPlayerWView::OnSize(int sizeType, int cx, int cy) {
  qxui::View::OnSize(sizeType, cx, cy);
  Layout(cx, cy);
}

void CQXVPlayerWView::OnPaint(qxui::Canvas& canvas) {
  canvas.FillRect(0, 0, canvas.Width(), canvas.Height(), kBlack);
  // Drawn after the paint: the frame goes through the video window's surface.
  PostCall([this] { OnDraw(); });
}

void CQXVPlayerWView::OnDraw() {
  if (libraryViewShown.load(std::memory_order_relaxed) || PresenterRunning()) return;
  Redraw(false);
}

// ---- playback ------------------------------------------------------------------------

void CQXVPlayerWView::SetCurrentItem(std::unique_ptr<CLibItem> item) {
  // The sizes are read by redraws on other threads under the draw mutex.
  qx::MutexLock lock(drawMutex_);
  CPlaybackSource* p = host_.playback;
  currentItem_ = std::move(item);
  if (!currentItem_ || !p) {
    mediaOpen_ = 0;
    return;
  }
  videoWidth_ = p->videoFormat ? p->videoFormat->biWidth : 0;
  videoHeight_ = p->videoFormat ? std::abs(p->videoFormat->biHeight) : 0;
  sourceIsLocalQxv_ = p->isLocalQxv;
  if (p->hasAudio && p->audioFormat) {
    audioChannels_ = p->audioFormat->nChannels;
    audioRate_ = static_cast<int32_t>(p->audioFormat->nSamplesPerSec);
    audioBits_ = p->audioFormat->wBitsPerSample;
  } else {
    audioChannels_ = audioRate_ = audioBits_ = 0;
  }
  duration_.store(p->GetDuration(), std::memory_order_relaxed);
  mediaOpen_ = 1;
}

uint32_t CQXVPlayerWView::PresenterEntry(void* self) {
  static_cast<CQXVPlayerWView*>(self)->PresenterLoop();
  return 0;
}

void CQXVPlayerWView::PresenterLoop() {
  for (;;) {
    auto* f = static_cast<PresenterFrame*>(frameQueue_.Pop(qx::kInfinite));
    if (!f) break;
    const bool keep = keepNextFrame_.load() != 0;
    if (f->pixels && f->width > 0 && f->height > 0)
      Present(reinterpret_cast<uint32_t*>(f->pixels), f->width, f->height, keep);
    // The sound held to the picture starts once a picture is up.
    pictureUp_.store(true);
    // Kept until the stop ends the thread: the last frame drawn is the one
    // a redraw shows again.
    if (keep) keptEvent_.Set();
    if (f->owner)
      f->owner->Push(f);
    else
      FreePresenterFrame(f);
    // Counted once the record is back, so that whoever the count wakes finds
    // the feeder able to hand over the next frame.
    ++presented_;
    if (onPresented) onPresented();
  }
  presenterRunning_ = 0;
}

void CQXVPlayerWView::EmptyPlaybackQueues() {
  // Every record goes back to the free queue it names: a playback object
  // owns only two, and one lost here would starve its feeder for good.
  while (frameQueue_.GetCount() > 0) {
    auto* f = static_cast<PresenterFrame*>(frameQueue_.Pop(0));
    if (!f) continue;
    if (f->owner)
      f->owner->Push(f);
    else
      FreePresenterFrame(f);
  }
  audio_->audioRing.Reset();
}

void CQXVPlayerWView::Play() {
  CPlaybackSource* p = host_.playback;
  // Playing already: the worker stops before it plays again.
  if (!HasCurrentItem() || !p || PresenterRunning()) return;
  // GpuPlayback's session player has no platform media session here: Play
  // always takes its own presenter, as after the session player's failure.
  {
    qx::MutexLock lock(drawMutex_);
    if (presenterThread_.Started()) presenterThread_.Wait(qx::kInfinite);
    presenterRunning_ = 1;
    keepNextFrame_ = 0;
    pictureUp_ = false;
    if (!presenterThread_.Start(&CQXVPlayerWView::PresenterEntry, this, qx::ThreadPriority::Normal)) {
      presenterRunning_ = 0;
      return;
    }
    // A local movie with a picture of its own whose picture can follow a
    // clock: its sound starts with its first sample once a little of it
    // waits, and the picture keeps to when that sound is heard, at every
    // speed (a peer's sound is paced by the frames it sends, a still
    // picture has no clock to keep). Every playback starts from a restart
    // of the one clock its loops follow.
    const bool held =
        p->FollowsClock() && p->hasVideo && p->videoFormat && p->videoFormat->biCompression != MakeFourCC("----");
    const double origin = p->GetPosition();
    const double speed = p->speed.load();
    clock_.Restart(origin, speed, held);
    if (p->hasAudio && audioRate_ > 0) {
      // The device comes from the owner; a sound the output cannot take
      // plays the picture alone.
      const int32_t device = host_.findSoundDevice ? host_.findSoundDevice() : -1;
      audio_->Start(
          AudioRingFormat{audioBits_, audioChannels_, audioRate_}, device,
          [p] { return p->speed.load(std::memory_order_relaxed); }, held ? &clock_ : nullptr, &pictureUp_);
    }
    EmptyPlaybackQueues();
    nearEndSince_ = 0;
    // The picture follows the sound only when there is a sound to place
    // its clock: a device that did not open plays none.
    const bool follow = held && audio_->Running() && audio_->sound.RefillRunning();
    if (held && !follow) clock_.Restart(origin, speed, false);
    p->Start(&frameQueue_, &audio_->audioRing, &clock_);
    playGeneration_.fetch_add(1);
    state_ = kViewPlaying;
  }
  // Not under the draw mutex: the timer is set on the interface thread,
  // which may be waiting for the mutex in a paint.
  SetTimer(kPositionTimer, 100);
  TakeFocus();
}

void CQXVPlayerWView::TakeFocus() {
  PostCall([this] {
    // Not from a window of its own (a dialog, the full-screen bar): the
    // keys stay where the user put them.
    if (IsVisible()) SetFocus();
  });
}

void CQXVPlayerWView::Stop(StopFor why) {
  if (!PresenterRunning()) {
    state_ = kViewStopped;
    return;
  }
  KillTimer(kPositionTimer);
  // Keep the next frame shown, so a redraw after the stop shows it again.
  // A close frees the kept frame at once: it does not wait for one.
  if (why != StopFor::kClose) {
    keptEvent_.Reset();
    keepNextFrame_ = 1;
    keptEvent_.Wait(kKeepWaitMs);
  }
  if (host_.playback) host_.playback->Pause(why == StopFor::kPause);
  // A silent movie has no audio thread to wait for. The sound device stays
  // open a while, silent: the next start goes on with it.
  audio_->Stop();
  frameQueue_.Push(nullptr);
  presenterThread_.Wait(qx::kInfinite);
  keepNextFrame_ = 0;
  state_ = kViewStopped;
}

bool CQXVPlayerWView::StartStream(std::function<double()> speed) {
  {
    qx::MutexLock lock(drawMutex_);
    if (PresenterRunning()) return true;
    if (presenterThread_.Started()) presenterThread_.Wait(qx::kInfinite);
    presenterRunning_ = 1;
    keepNextFrame_ = 0;
    if (!presenterThread_.Start(&CQXVPlayerWView::PresenterEntry, this, qx::ThreadPriority::Normal)) {
      presenterRunning_ = 0;
      return false;
    }
    audioChannels_ = 2;
    audioRate_ = 44100;
    audioBits_ = 16;
    const int32_t device = host_.findSoundDevice ? host_.findSoundDevice() : -1;
    audio_->Start(AudioRingFormat{16, 2, 44100}, device, std::move(speed));
    EmptyPlaybackQueues();
    streamMode = 1;
    state_ = kViewPlaying;
  }
  TakeFocus();
  return true;
}

void CQXVPlayerWView::StopStream() {
  if (!PresenterRunning()) return;
  keptEvent_.Reset();
  keepNextFrame_ = 1;
  keptEvent_.Wait(kKeepWaitMs);
  audio_->Stop();
  frameQueue_.Push(nullptr);
  presenterThread_.Wait(qx::kInfinite);
  keepNextFrame_ = 0;
  audio_->sound.Stop();
  EmptyPlaybackQueues();
  state_ = kViewStopped;
  streamMode = 0;
  streamLivePlayback = 0;
  videoWindow_.streamState = 0;
  SavedStreamSound saved;
  {
    qx::MutexLock lock(captionMutex_);
    saved = savedStreamSound_;
  }
  if (host_.streamStopped) host_.streamStopped(saved);
}

void CQXVPlayerWView::PlayFrom(double seconds) {
  Stop(StopFor::kSeek);
  if (host_.playback) host_.playback->Seek(seconds);
  Play();
}

double CQXVPlayerWView::HeardPosition() const {
  const double now = clock_.Now();
  return clock_.Origin() + (std::isfinite(now) && now > 0 ? now : 0.001);
}

void CQXVPlayerWView::Close() {
  if (PresenterRunning()) Stop(StopFor::kClose);
  // The settings record is the interface thread's: read before any lock is
  // taken that a paint there may wait for.
  PlayerSettings settings;
  bool perFile = false;
  if (currentItem_ && host_.settings) {
    auto read = [&] {
      perFile = host_.settings->PerFileSettings != 0;
      settings = *host_.settings;
      if (host_.live) host_.live->CopyTo(&settings);
    };
    if (qxui::IsUiThread())
      read();
    else
      qxui::CallOnUi(read);
  }
  {
    qx::MutexLock lock(drawMutex_);
    qx::MutexLock listLock(list_.listMutex);
    if (host_.playback) host_.playback->Close();
    if (perFile) StoreFileSettings(settings);
    // Silent, its device kept a while: a movie opened next plays on it.
    audio_->sound.Idle();
    currentItem_.reset();
    mediaOpen_ = 0;
    duration_ = 0;
    kept_.clear();
    kept_.shrink_to_fit();
    for (TaggedPicture& picture : handedPictures_) picture = TaggedPicture();
    handedTag_ = 0;
    scratch_.clear();
    scratch_.shrink_to_fit();
    keptWidth_ = keptHeight_ = 0;
  }
}

void CQXVPlayerWView::Redraw(bool decode) {
  if (PresenterRunning()) return;
  qx::MutexLock lock(drawMutex_);
  CPlaybackSource* p = host_.playback;
  if (!HasCurrentItem() || !p) return;
  if (decode || kept_.empty()) {
    if (videoWidth_ <= 0 || videoHeight_ <= 0) return;
    auto* f = static_cast<PresenterFrame*>(p->freeFrames.Pop(kRecordWaitMs));
    if (!f) return;
    if ((f->width != videoWidth_ || f->height != videoHeight_) && !SizePresenterFrame(f, videoWidth_, videoHeight_)) {
      p->freeFrames.Push(f);
      return;
    }
    if (p->GetFrame(reinterpret_cast<uint32_t*>(f->pixels)))
      Present(reinterpret_cast<uint32_t*>(f->pixels), videoWidth_, videoHeight_, true);
    p->freeFrames.Push(f);
    return;
  }
  scratch_ = kept_;
  Present(scratch_.data(), keptWidth_, keptHeight_, false);
}

bool CQXVPlayerWView::GrabFrame(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) {
  CPlaybackSource* p = host_.playback;
  if (!HasCurrentItem() || !p) return false;
  {
    // What the screen shows is what the window's last paint drew: the
    // presenter runs ahead of it (by many frames while the interface thread
    // is busy), the playback position further still, a peer's source more.
    qx::MutexLock lock(drawMutex_);
    const TaggedPicture* shown = PictureTagged(ShownTag());
    if (!shown) shown = PictureTagged(handedTag_);
    if (shown) {
      pixels->assign(shown->pixels.begin(), shown->pixels.end());
      *width = shown->width;
      *height = shown->height;
      return true;
    }
    if (!PresenterRunning() && keptWidth_ > 0 && keptHeight_ > 0 &&
        kept_.size() == size_t(keptWidth_) * size_t(keptHeight_)) {
      *pixels = kept_;
      *width = keptWidth_;
      *height = keptHeight_;
      return true;
    }
  }
  // Nothing drawn yet: the picture at the playback position. The record
  // first: while playing, the presenter hands records back only after
  // drawing, under the draw mutex.
  auto* f = static_cast<PresenterFrame*>(p->freeFrames.Pop(kRecordWaitMs));
  if (!f) return false;
  qx::MutexLock lock(drawMutex_);
  if (!HasCurrentItem() || videoWidth_ <= 0 || videoHeight_ <= 0) {
    p->freeFrames.Push(f);
    return false;
  }
  bool ok = (f->width == videoWidth_ && f->height == videoHeight_) || SizePresenterFrame(f, videoWidth_, videoHeight_);
  if (ok) ok = p->GetFrame(reinterpret_cast<uint32_t*>(f->pixels)) != 0;
  if (ok) {
    const auto* src = reinterpret_cast<const uint32_t*>(f->pixels);
    pixels->assign(src, src + size_t(videoWidth_) * size_t(videoHeight_));
    *width = videoWidth_;
    *height = videoHeight_;
  }
  p->freeFrames.Push(f);
  return ok;
}

// ---- presenting ----------------------------------------------------------------------

void CQXVPlayerWView::Present(uint32_t* pixels, int32_t w, int32_t h, bool keep) {
  if (!pixels || w <= 0 || h <= 0) return;
  qx::MutexLock lock(drawMutex_);
  PlayerLiveSettings* s = host_.live;
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (keep) {
    if (w != keptWidth_ || h != keptHeight_ || kept_.size() != count) {
      kept_.assign(count, 0);
      scratch_.assign(count, 0);
      keptWidth_ = w;
      keptHeight_ = h;
    }
    std::memcpy(kept_.data(), pixels, count * 4);
  }
  const uint64_t tag = KeepHandedPicture(pixels, w, h);
  if (s) {
    const int32_t b = s->BrightnessOn.load(std::memory_order_relaxed),
                  c = s->ContrastOn.load(std::memory_order_relaxed),
                  sa = s->SaturationOn.load(std::memory_order_relaxed),
                  t = s->ColourTempOn.load(std::memory_order_relaxed);
    if (b || c || sa || t)
      AdjustPictureColours(reinterpret_cast<uint8_t*>(pixels), w, h, b, s->Brightness.load(std::memory_order_relaxed),
                           c, s->Contrast.load(std::memory_order_relaxed), sa,
                           s->Saturation.load(std::memory_order_relaxed), t,
                           s->ColourTemp.load(std::memory_order_relaxed));
  }
  OverlayState& ov = PlayScreenOverlay();
  const int32_t mode = s ? s->OverlayButtons.load(std::memory_order_relaxed) : 0;
  const bool idle =
      ov.hovered.load(std::memory_order_relaxed) == -1 &&
      static_cast<int64_t>(qx::ClockMs()) - ov.lastMoveTick.load(std::memory_order_relaxed) >= kOverlayHideMs;
  const bool showOverlay = mode != 2 && !streamMode.load(std::memory_order_relaxed) && !idle;
  if (showOverlay)
    overlay_.Draw(pixels, w, h, mode, controlBar_.playing.load(std::memory_order_relaxed) != 0,
                  videoWindow_.Displayed());
  ov.shown.store(showOverlay ? 1 : 0, std::memory_order_relaxed);
  if (s && s->VolumeTelop.load(std::memory_order_relaxed)) {
    if (!PresenterRunning() && host_.playback) {
      int32_t l = 0, r = 0;
      host_.playback->GetAudioLevels(&l, &r);
      levelLeft = l;
      levelRight = r;
    } else if (audio_->Running()) {
      levelLeft = audio_->levelLeft.load(std::memory_order_relaxed);
      levelRight = audio_->levelRight.load(std::memory_order_relaxed);
    }
    BlendLevelMeter(pixels, w, h, levelLeft.load(std::memory_order_relaxed),
                    levelRight.load(std::memory_order_relaxed));
  }
  if (onPresent) onPresent(pixels, w, h);
  const bool handed = s && s->SoftwareDrawingActive.load(std::memory_order_relaxed) ? DrawSoftware(pixels, w, h, tag)
                                                                                    : DrawSmooth(pixels, w, h, tag);
  if (handed) handedTag_ = tag;
}

uint64_t CQXVPlayerWView::KeepHandedPicture(const uint32_t* pixels, int32_t w, int32_t h) {
  qx::MutexLock lock(drawMutex_);
  // Neither the picture on screen nor the one the next paint shows is
  // written over: a paint may take the newest one at any time.
  const uint64_t shown = ShownTag();
  TaggedPicture* slot = &handedPictures_[0];
  for (TaggedPicture& p : handedPictures_)
    if (p.tag == 0 || (p.tag != shown && p.tag != handedTag_)) {
      slot = &p;
      break;
    }
  slot->tag = ++lastTag_;
  slot->width = w;
  slot->height = h;
  slot->pixels.assign(pixels, pixels + size_t(w) * size_t(h));
  return slot->tag;
}

uint64_t CQXVPlayerWView::ShownTag() {
  qx::MutexLock lock(drawMutex_);
  if (renderTarget_) return renderTarget_->ShownTag();
  return softwareSurface_.IsAttached() ? softwareSurface_.ShownTag() : 0;
}

const CQXVPlayerWView::TaggedPicture* CQXVPlayerWView::PictureTagged(uint64_t tag) const {
  if (tag == 0) return nullptr;
  for (const TaggedPicture& p : handedPictures_)
    if (p.tag == tag && p.width > 0 && p.height > 0) return &p;
  return nullptr;
}

bool CQXVPlayerWView::DrawSoftware(const uint32_t* pixels, int32_t w, int32_t h, uint64_t tag) {
  qx::MutexLock lock(drawMutex_);
  if (!videoWindow_.IsCreated()) return false;
  const qxui::Size client = videoWindow_.ClientSize();
  const int32_t zoom = host_.live ? host_.live->ZoomMode.load(std::memory_order_relaxed) : 0;
  const int32_t aspect = host_.live ? host_.live->AspectMode.load(std::memory_order_relaxed) : 0;
  DisplayedRect r;
  const bool ok = DisplayRect(w, h, client.cx, client.cy, zoom, aspect, &r);
  videoWindow_.SetDisplayed(r);
  if (renderTarget_) renderTarget_.reset();  // the surface is this path's now
  if (!softwareSurface_.IsAttached() && !softwareSurface_.Attach(videoWindow_)) return false;
  if (!ok) {
    softwareSurface_.Clear(kBlack);
    return false;
  }
  const size_t need = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
  if (need > software_.size()) {
    software_.resize(need);
    softwareWidth_ = r.width;
    softwareHeight_ = r.height;
  }
  ResizeRgb32(reinterpret_cast<const uint8_t*>(pixels), w, h, reinterpret_cast<uint8_t*>(software_.data()), r.width,
              r.height);
  // The surface paints the whole client area black around the picture, so
  // a change of client or picture size leaves nothing of the last frame.
  lastSoftwareClient_ = client;
  lastSoftwareRect_ = r;
  return softwareSurface_.Submit(reinterpret_cast<const uint8_t*>(software_.data()), r.width, r.height, 0, false,
                                 qxui::DrawRect{double(r.x), double(r.y), double(r.width), double(r.height)}, kBlack,
                                 false, tag);
}

bool CQXVPlayerWView::DrawSmooth(const uint32_t* pixels, int32_t w, int32_t h, uint64_t tag) {
  qx::MutexLock lock(drawMutex_);
  if (!videoWindow_.IsCreated()) return false;
  qxui::RenderFactory* factory = host_.renderFactory ? host_.renderFactory : qxui::SurfaceRenderFactory();
  for (int pass = 0; pass < 2; ++pass) {
    const qxui::Size client = videoWindow_.ClientSize();
    if (resetRenderTarget.load() || client.cx != targetSize_.cx || client.cy != targetSize_.cy) renderTarget_.reset();
    if (!renderTarget_) {
      softwareSurface_.Detach();
      renderTarget_ = factory->CreateTarget(videoWindow_, client.cx, client.cy, w, h);
      if (!renderTarget_) {
        SwitchToSoftwareDrawing();
        return false;
      }
      targetSize_ = client;
      resetRenderTarget = 0;
    }
    const int32_t zoom = host_.live ? host_.live->ZoomMode.load(std::memory_order_relaxed) : 0;
    const int32_t aspect = host_.live ? host_.live->AspectMode.load(std::memory_order_relaxed) : 0;
    DisplayedRect r;
    const bool ok = DisplayRect(w, h, client.cx, client.cy, zoom, aspect, &r);
    videoWindow_.SetDisplayed(r);
    // The interface layer works in logical pixels (Qt scales them to the
    // screen), so the rectangle needs no conversion to other units.
    const bool drawn =
        ok ? renderTarget_->Draw(reinterpret_cast<const uint8_t*>(pixels), w, h, false,
                                 qxui::DrawRect{double(r.x), double(r.y), double(r.width), double(r.height)}, kBlack,
                                 tag)
           : renderTarget_->Draw(nullptr, 0, 0, false, qxui::DrawRect{}, kBlack, 0);
    if (drawn) return ok;
    // The target is lost: once more with a new one; a second failure loses
    // this frame only.
    resetRenderTarget = 1;
  }
  return false;
}

void CQXVPlayerWView::SwitchToSoftwareDrawing() {
  renderTarget_.reset();
  if (host_.live) {
    host_.live->SoftwareDrawingActive = 1;
    host_.live->SoftwareDrawing = 1;
  }
  PlayerSettings* settings = host_.settings;
  // The record and the message belong to the interface thread; never a
  // blocking question from inside the draw mutex.
  qxui::PostToUi([settings] {
    if (settings) settings->SoftwareDrawingActive = settings->SoftwareDrawing = 1;
    qxui::MessageBox(kSoftwareDrawingMessage, qxui::kMbOk);
  });
}

// ---- timers --------------------------------------------------------------------------

void CQXVPlayerWView::PostEndOfPlayback() {
  if (!host_.worker) return;
  const bool continuous = host_.live && host_.live->ContinuousPlayActive.load(std::memory_order_relaxed);
  // Tagged with the playback it ends: a record that reaches the worker
  // after another item or another playback has started is stale.
  host_.worker->PostInt(continuous ? kCmdNextEntry : kCmdPause, playGeneration_.load());
}

void CQXVPlayerWView::SetPendingCaption(const std::string& caption) {
  {
    qx::MutexLock lock(captionMutex_);
    pendingCaption_ = caption;
  }
  SetTimer(kCaptionTimer, 1);
}

void CQXVPlayerWView::OnTimer(int id) {
  if (id == kCaptionTimer) {
    KillTimer(kCaptionTimer);
    qxui::Window* top = this;
    while (top->Parent()) top = top->Parent();
    qx::MutexLock lock(captionMutex_);
    top->SetText(pendingCaption_);
    return;
  }
  if (id == kCursorTimer) {
    KillTimer(kCursorTimer);
    SetCursor(qxui::CursorShape::Arrow);
    return;
  }
  if (id != kPositionTimer) return;
  CPlaybackSource* p = host_.playback;
  if (!p || !HasCurrentItem()) {
    KillTimer(kPositionTimer);
    return;
  }
  const double position = p->GetPosition();
  const double duration = duration_.load(std::memory_order_relaxed);
  // The end: the source has handed over every frame (and every stream) and
  // the presenter has drawn them, so the last frame is on the screen. A
  // source that stops short of saying so ends a second after its position
  // entered the last 0.2 s.
  bool delivered = false;
  if (p->mode == 0) {
    delivered = p->reader.frameCount > 0 && p->reader.nextFrame.load() >= p->reader.frameCount;
  } else {
    const int32_t all = (p->hasVideo ? kPictureEnded : 0) | (p->hasAudio ? kSoundEnded : 0);
    delivered = all != 0 && (p->streamEnded.load() & all) == all;
  }
  const uint64_t now = qx::ClockMs();
  if (position >= duration - 0.2 && nearEndSince_.load() == 0) nearEndSince_ = now;
  const uint64_t nearEnd = nearEndSince_.load();
  if ((delivered && frameQueue_.GetCount() == 0) || (nearEnd != 0 && now - nearEnd >= kEndGraceMs)) {
    controlBar_.SetPosition(std::min(position, duration));
    PostEndOfPlayback();
    KillTimer(kPositionTimer);
    return;
  }
  controlBar_.SetPosition(position);
  // A source that failed stops with the message; one that delivered all
  // its streams before the duration it promised ends as at the end.
  const bool failed = p->mode == 0 ? p->reader.readError.load() != 0 : p->ended.load() != 0;
  if (failed) {
    if (host_.worker) host_.worker->PostInt(kCmdPause, playGeneration_.load());
    KillTimer(kPositionTimer);
    qxui::MessageBox(kPlaybackErrorMessage, qxui::kMbOk);
  }
}

double CQXVPlayerWView::PlaybackPosition() {
  return host_.playback && HasCurrentItem() ? host_.playback->GetPosition() : 0;
}

void CQXVPlayerWView::StoreFileSettings(const PlayerSettings& settings) {
  if (!currentItem_) return;
  // The entry lives in the item's own folder; the list shows its folder again after.
  qx::MutexLock lock(list_.listMutex);
  CLibItem shown;
  const std::string shownPath = list_.Navigation().ShownFolderPath();
  if (!shownPath.empty()) shown.SetPath(shownPath);
  if (!list_.Navigation().ShowItemFolder(*currentItem_)) return;
  const int32_t i = list_.model->FindItem(*currentItem_);
  if (i >= 0 && list_.model->entries[size_t(i)]->item &&
      list_.model->entries[size_t(i)]->item->GetPath() == currentItem_->GetPath())
    list_.model->SetEntrySettings(i, settings);
  if (!shownPath.empty()) list_.Navigation().OpenFolderPath(shown);
}

// ---- keys and wheel ------------------------------------------------------------------

void CQXVPlayerWView::SeekPair(double seconds) {
  if (host_.worker) host_.worker->PostSeekPair(seconds);
}

bool CQXVPlayerWView::OnKeyDown(int vk, uint32_t flags) {
  // The list's Ctrl and Shift flags follow the keys in either view.
  list_.KeyState(vk, true);
  if (libraryViewShown.load(std::memory_order_relaxed) || !HasCurrentItem() || !host_.worker || !host_.playback)
    return false;
  WorkerQueue& q = *host_.worker;
  const double position = host_.playback->GetPosition();
  const double duration = duration_.load(std::memory_order_relaxed);
  const double last = duration - 0.2;
  const bool shift = (flags & qxui::kMkShift) != 0;
  const bool continuous = host_.live && host_.live->ContinuousPlayActive.load(std::memory_order_relaxed);
  const bool canStep = HasCurrentItem() || streamLivePlayback.load(std::memory_order_relaxed);
  auto volume = [&](double step) {
    double v = host_.live ? host_.live->Volume.load() : controlBar_.volume.load();
    v = std::clamp(v + step, 0.0, 1.0);
    if (host_.live) host_.live->Volume = v;
    if (host_.settings) host_.settings->Volume = v;
    controlBar_.volume = v;
    controlBar_.MarkDirty();
  };
  switch (vk) {
    case qxui::kVkSpace:
    case 'K':
    case qxui::kVkMediaPlayPause: q.Post(kCmdTogglePlay); return true;
    case qxui::kVkMediaStop: q.Post(kCmdPause); return true;
    case qxui::kVkLeft: SeekPair(std::max(position - 5, 0.0)); return true;
    case qxui::kVkRight: SeekPair(std::min(position + 5, last)); return true;
    case 'J': SeekPair(std::max(position - 10, 0.0)); return true;
    case 'L': SeekPair(std::min(position + 10, last)); return true;
    case qxui::kVkHome: SeekPair(0); return true;
    case qxui::kVkEnd: SeekPair(last); return true;
    case qxui::kVkUp: volume(0.05); return true;
    case qxui::kVkDown: volume(-0.05); return true;
    case 'M': {
      const bool muted = host_.live ? host_.live->Mute.load() != 0 : controlBar_.mute.load() != 0;
      q.Post(muted ? kCmdMuteOff : kCmdMuteOn);
      return true;
    }
    case 'F': q.Post(host_.settings && host_.settings->FullScreen ? kCmdFullScreenOff : kCmdFullScreenOn); return true;
    case qxui::kVkEscape: q.Post(kCmdFullScreenOff); return true;
    case qxui::kVkMediaNextTrack:
      if (continuous) q.Post(kCmdNextFile);
      return true;
    case qxui::kVkMediaPrevTrack:
      if (continuous) q.Post(kCmdPreviousFile);
      return true;
    case 'N':
      if (shift && continuous) q.Post(kCmdNextFile);
      return true;
    case 'P':
      if (shift && continuous) q.Post(kCmdPreviousFile);
      return true;
    case qxui::kVkOemComma:
      if (shift) {
        if (controlBar_.speedControlsShown.load()) q.Post(kCmdSlower);
      } else if (canStep) {
        q.PostInt(kCmdFrameStep, -1);
      }
      return true;
    case qxui::kVkOemPeriod:
      if (shift) {
        if (controlBar_.speedControlsShown.load()) q.Post(kCmdFaster);
      } else if (canStep) {
        q.PostInt(kCmdFrameStep, 1);
      }
      return true;
    default: break;
  }
  if (vk >= qxui::kVk0 && vk <= qxui::kVk0 + 9) {
    SeekPair((vk - qxui::kVk0) * 0.1 * duration);
    return true;
  }
  return false;
}

bool CQXVPlayerWView::OnKeyUp(int vk, uint32_t flags) {
  (void)flags;
  list_.KeyState(vk, false);
  return false;
}

void CQXVPlayerWView::OnMouseWheel(int delta, int x, int y, uint32_t flags) {
  (void)x;
  (void)y;
  (void)flags;
  // The library view scrolls its list, 32 pixels a notch.
  if (libraryViewShown.load(std::memory_order_relaxed)) {
    if (list_.Grid().Wheel(delta)) list_.Invalidate();
    return;
  }
  if (State() != kViewStopped) return;
  if (!(HasCurrentItem() || streamLivePlayback.load(std::memory_order_relaxed)) || !host_.worker) return;
  if (host_.worker->Waiting() >= 4) return;
  host_.worker->PostInt(kCmdFrameStep, delta <= 0 ? 1 : -1);
}

}  // namespace qx::player
