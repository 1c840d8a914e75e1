// CQXVPlayerWView: the player's one view. It owns the play screen's windows
// (the video window and the control bar as children) and the playback
// resources the playback object fills: the frame queue, the 196,608-byte
// audio ring, the presenter thread that draws every queued frame, the kept
// frame of the last stop and the software drawing buffer. The command
// worker drives it: Play, Stop, PlayFrom, Close and Redraw are called on the
// worker's thread (or any one thread at a time); the interface thread runs
// the timers, the paint, the keys and the wheel, which post worker commands.
//
// Drawing: every frame is colour-adjusted, gets the overlay buttons and the
// level meter, and is fitted into the video window by the zoom and aspect
// settings (DisplayRect), either smoothly through a render target of the
// interface layer's render factory or by software (ResizeRgb32, shown 1:1).
// A render target that cannot be made switches to software drawing for good
// with one message. The draw mutex (recursive) serialises presenting.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/queue/playback_clock.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "player/core/audio_output.h"
#include "player/core/worker_command.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/playback/sound_ex.h"
#include "player/sources/player_settings.h"
#include "player/ui/library/list_window.h"
#include "player/ui/view/control_bar.h"
#include "player/ui/view/frame_overlay.h"
#include "player/ui/view/video_window.h"
#include "ui/d2d_presenter.h"
#include "ui/frame.h"
#include "ui/video_surface.h"

namespace qx::player {

class CPlaybackSource;

inline constexpr const char* kPlaybackErrorMessage = "エラーが発生したため、再生を停止しました";

// View states.
inline constexpr int32_t kViewPlaying = 1;
inline constexpr int32_t kViewSeekStopped = 2;
inline constexpr int32_t kViewStopped = 3;

// What the view takes from the application.
// The sound settings a frame stream's end gives back.
struct SavedStreamSound {
  int32_t mute = 0;
  int32_t device = -1;
  std::string deviceName;
};

struct PlayerViewHost {
  CPlaybackSource* playback = nullptr;
  WorkerQueue* worker = nullptr;
  PlayerSettings* settings = nullptr;            // the record (interface thread)
  PlayerLiveSettings* live = nullptr;            // what the threads read
  qxui::RenderFactory* renderFactory = nullptr;  // null: the interface layer's default
  // CSoundEx's devices (null: the player's outputs), the list its device
  // ids refer to (null: PlayerOutputDevices) and the output device of a
  // playback (the application's FindSoundDevice; null: the default device, -1).
  CSoundEx::SinkFactory sinkFactory;
  std::function<std::vector<std::string>()> outputDevices;
  std::function<int32_t()> findSoundDevice;
  // The application's full-screen menu bar, for the video window.
  std::function<void(int show)> showFullScreenMenu;
  std::function<int()> fullScreenMenuShown;
  // The application's commands-enabled flag, which the list's busy mode clears.
  std::atomic<int32_t>* commandsEnabled = nullptr;
  // The control bar's seek-preview pictures (null: none).
  SeekPreviewServices* seekPreview = nullptr;
  // The end of a frame stream's playback (StopStream), with what it gives back.
  std::function<void(const SavedStreamSound&)> streamStopped;
  // What the library list's commands need of the program (null: none).
  ListCommandHost* listHost = nullptr;
};

class CQXVPlayerWView : public qxui::View {
 public:
  static constexpr int kPositionTimer = 0;
  static constexpr int kCaptionTimer = 1;
  static constexpr int kCursorTimer = 2;

  CQXVPlayerWView();
  ~CQXVPlayerWView() override;

  // Before the window is made, once (the audio output is made here).
  void SetHost(const PlayerViewHost& host);

  // ---- the worker's operations ----
  // The worker opened an item in the playback object: the view keeps its
  // copy, the picture size, the duration and the sound format.
  void SetCurrentItem(std::unique_ptr<CLibItem> item);
  // The open item (worker thread); null when none.
  const CLibItem* CurrentItem() const { return currentItem_.get(); }
  bool HasCurrentItem() const { return mediaOpen_.load(std::memory_order_relaxed) != 0; }
  void Play();
  // closing: the item closes next, so its source is not sought back, and
  // no picture is kept for a redraw. A seek: the source is sought next, so
  // it is not sought back to where playback stood either.
  enum class StopFor { kPause, kSeek, kClose };
  void Stop(StopFor why = StopFor::kPause);
  void PlayFrom(double seconds);
  // Where the playback stands for the user while it plays: the clock's
  // place once the sound placed it, else where the playback started (a
  // millisecond on, so that a start given in whole milliseconds names its
  // frame and not the one before). A restart there (a new speed) neither
  // repeats what was heard nor skips what was queued.
  double HeardPosition() const;
  void Close();
  void Redraw(bool decode);
  // A frame stream's playback (worker thread): the presenter and the sound
  // at 44100 Hz, 16 bits, 2 channels on the chosen device, at the speed the
  // source gives (live playback's); StopStream ends both and gives the
  // application back the device and mute saved when the stream was chosen
  // (onStreamStopped). False when the presenter does not start.
  bool StartStream(std::function<double()> speed);
  void StopStream();
  // What the stream's end gives back (set on the interface thread before
  // the stream starts).
  void SaveStreamSound(const SavedStreamSound& saved) {
    qx::MutexLock lock(captionMutex_);
    savedStreamSound_ = saved;
  }
  // The picture the video window shows at the call, as decoded (no
  // adjustments, no buttons), playing or not: the frame its last paint
  // drew, else the newest frame handed to it, else the one kept on screen,
  // else the one at the playback position. Never waits for a frame to come.
  // False when nothing is open or no picture comes (any thread but the
  // presenter).
  bool GrabFrame(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height);

  // ---- what the worker and the windows read and set ----
  int32_t State() const { return state_.load(std::memory_order_relaxed); }
  // The playback object's position and the open item's duration (0 with
  // nothing open).
  double PlaybackPosition();
  double Duration() const { return duration_.load(std::memory_order_relaxed); }
  // The clock of the playback (restarted by every Play): held until the
  // sound output places it when the picture follows the sound, else
  // running from Play.
  const qx::PlaybackClock& Clock() const { return clock_; }
  // Counts the playbacks started; the position timer's 405 and 407 carry
  // the count of the playback they end.
  int32_t PlayGeneration() const { return playGeneration_.load(); }
  void SetState(int32_t s) { state_.store(s, std::memory_order_relaxed); }
  bool PresenterRunning() const { return presenterRunning_.load(std::memory_order_relaxed) != 0; }
  std::atomic<int32_t> libraryViewShown{0};
  std::atomic<int32_t> streamMode{0};          // a frame stream plays
  std::atomic<int32_t> streamLivePlayback{0};  // ... in live playback
  // The meter's levels of a redraw (while playing the audio output's).
  std::atomic<int32_t> levelLeft{0}, levelRight{0};
  std::atomic<int32_t> resetRenderTarget{0};

  CWndControl& ControlBar() { return controlBar_; }
  CWndList& List() { return list_; }
  CWndVideo& VideoWindow() { return videoWindow_; }
  CQue& FrameQueue() { return frameQueue_; }
  CRingBuffer& AudioRing() { return audio_->audioRing; }
  // The audio output thread with CSoundEx, the wave host, the automatic
  // gain and the sound's levels.
  AudioOutputThread& Audio() { return *audio_; }
  qx::Mutex& DrawMutex() { return drawMutex_; }

  // Frames the presenter thread drew; the kept frame's size.
  uint64_t PresentedFrames() const { return presented_.load(); }
  int32_t KeptWidth() const { return keptWidth_; }
  int32_t KeptHeight() const { return keptHeight_; }
  // Called under the draw mutex with each finished picture before it is
  // drawn (tests; presenter, worker or interface thread).
  std::function<void(const uint32_t* pixels, int32_t w, int32_t h)> onPresent;
  // Called on the presenter thread after each frame it presented, once
  // PresentedFrames counts it (a waiter wakes on it instead of polling; set
  // it before Play).
  std::function<void()> onPresented;

  // Draws one frame (pixels changed in place): keep, colours, overlay
  // buttons, level meter, then the smooth or the software path.
  void Present(uint32_t* pixels, int32_t w, int32_t h, bool keep);

  // The view's paint (OnDraw): the last frame again without decoding.
  void OnDraw();

  // The window-title update: the caption is kept and timer 1 (1 ms) hands
  // it to the top-level window the view is in.
  void SetPendingCaption(const std::string& caption);

  // The play screen's keyboard. The window system gives a key to the
  // focused window, else to the top-level one: the view takes the focus when
  // a movie starts and when the video window is clicked (any thread; the
  // focus moves on the interface thread), and the frame hands the view the
  // keys that reach the frame itself.
  void TakeFocus();
  bool FrameKeyDown(int vk, uint32_t flags) { return OnKeyDown(vk, flags); }

  void OnInitialUpdate() override;

 protected:
  void OnSize(int sizeType, int cx, int cy) override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnTimer(int id) override;
  bool OnKeyDown(int vk, uint32_t flags) override;
  bool OnKeyUp(int vk, uint32_t flags) override;
  void OnMouseWheel(int delta, int x, int y, uint32_t flags) override;

 private:
  static uint32_t PresenterEntry(void* self);
  void PresenterLoop();
  // Hand a picture to the window under its tag: true when the window took
  // it (false also when it shows the background alone).
  bool DrawSoftware(const uint32_t* pixels, int32_t w, int32_t h, uint64_t tag);
  bool DrawSmooth(const uint32_t* pixels, int32_t w, int32_t h, uint64_t tag);
  void SwitchToSoftwareDrawing();
  // A decoded picture as handed to the window, named by its tag.
  struct TaggedPicture {
    uint64_t tag = 0;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
  };
  // Keeps a copy of a picture about to be handed to the window and returns
  // its tag (draw mutex).
  uint64_t KeepHandedPicture(const uint32_t* pixels, int32_t w, int32_t h);
  // The tag of the picture the window shows (draw mutex): 0 when none.
  uint64_t ShownTag();
  const TaggedPicture* PictureTagged(uint64_t tag) const;
  // Every record waiting in the frame queue back to its free queue, and the
  // audio ring emptied.
  void EmptyPlaybackQueues();
  // The position timer's end of playback: 405 in continuous play, else 407.
  void PostEndOfPlayback();
  void SeekPair(double seconds);
  // The open file's sound and picture settings into its folder entry (with
  // PerFileSettings), the list's shown folder kept.
  void StoreFileSettings(const PlayerSettings& settings);
  void Layout(int cx, int cy);

  PlayerViewHost host_;
  qx::Mutex captionMutex_;  // also the saved stream sound
  SavedStreamSound savedStreamSound_;
  std::string pendingCaption_;
  CWndVideo videoWindow_;
  CWndControl controlBar_;
  CWndList list_;
  std::unique_ptr<CLibItem> currentItem_;  // worker thread
  std::atomic<int32_t> mediaOpen_{0};
  std::atomic<double> duration_{0};
  int32_t videoWidth_ = 0, videoHeight_ = 0;
  int32_t sourceIsLocalQxv_ = 0;
  int32_t audioBits_ = 0, audioChannels_ = 0, audioRate_ = 0;
  std::atomic<int32_t> presenterRunning_{0};
  qx::Thread presenterThread_;
  CQue frameQueue_;
  PlayerLiveSettings ownLive_;  // when the host gives none
  std::unique_ptr<AudioOutputThread> audio_;
  std::atomic<int32_t> keepNextFrame_{0};
  qx::Event keptEvent_{qx::kAutoReset};
  std::vector<uint32_t> kept_, scratch_;
  int32_t keptWidth_ = 0, keptHeight_ = 0;
  // Copies of the decoded pictures the window may show (draw mutex): the
  // one its last paint drew, the newest one handed over (shown from its
  // next paint) and the one being handed over. Under a busy interface
  // thread the window's picture lags the presenter's by any number of
  // frames, so a snapshot looks here rather than at the presenter.
  std::array<TaggedPicture, 3> handedPictures_;
  uint64_t lastTag_ = 0;    // the newest tag given out
  uint64_t handedTag_ = 0;  // the newest picture the window took
  std::atomic<int32_t> state_{kViewStopped};
  qx::Mutex drawMutex_;
  std::vector<uint32_t> software_;  // grows only
  int32_t softwareWidth_ = 0, softwareHeight_ = 0;
  qxui::Size lastSoftwareClient_{};
  DisplayedRect lastSoftwareRect_{};
  qxui::VideoSurface softwareSurface_;
  std::unique_ptr<qxui::RenderTarget> renderTarget_;
  qxui::Size targetSize_{};
  OverlayButtons overlay_;
  std::atomic<uint64_t> presented_{0};
  std::atomic<int32_t> playGeneration_{0};
  // The clock every loop of a playback follows, placed and moved by the
  // sound output when the picture follows the sound.
  qx::PlaybackClock clock_;
  // The presenter has put up a picture of this playback (the held sound
  // waits for it: a first picture slow to decode does not start the sound
  // without it).
  std::atomic<bool> pictureUp_{false};
  // When the position timer first found the position in the last 0.2 s
  // (program clock ms; 0: not yet in this playback).
  std::atomic<uint64_t> nearEndSince_{0};
};

}  // namespace qx::player
