// The frame stream in the player: the document's 32908 (the stream chosen in
// 344), the worker's stream codes 1100 to 1104 and 502, the stream's end
// (StopStream with the sound given back) and the recording's questions,
// asked on the interface thread for the stream source on the worker.
#include <sys/stat.h>

#include "player/ui/capture/stream_dialogs.h"
#include "player/ui/capture/stream_host.h"
#include "player/ui/library/list_window.h"
#include "player/ui/player_app.h"
#include "player/ui/player_doc.h"
#include "player/ui/view/player_view.h"
#include "player/ui/view/stream_bar.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::player {

// ---- 32908 (interface thread) ----

void CQXVPlayerWDoc::OnPlayStream() {
  CQXVPlayerWApp* app = ThePlayerApp();
  app->ShowFullScreenMenu(0);
  // The streams are counted through the client, which checks each memory's
  // size and header before it trusts them.
  if (qx::StreamMemoryClient::CountActiveStreams() == 0) {
    qxui::MessageBox(kNoStreamMessage, qxui::kMbOk);
    return;
  }
  CDlgStreamSel dialog(app->MainFrame());
  dialog.deviceIndex = app->sound.playbackDevice;
  dialog.deviceName = app->sound.playbackDeviceName;
  dialog.listDevices = app->sound.outputDevices;
  if (dialog.DoModal() != qxui::kIdOk || dialog.streamNumber < 0) return;
  CQXVPlayerWView* view = app->View();
  if (!view) return;
  // A stream shown now ends first, giving back what it saved, so that what
  // is saved below is what the user had before any stream.
  if (view->streamMode.load()) {
    qx::Event done(qx::kManualReset);
    app->worker.Post(kCmdClose);
    app->worker.PostBarrier(&done);
    qxui::WaitForEvent(done, qx::kInfinite);
    // The mute it gave back is posted behind the barrier.
    qx::Event after(qx::kManualReset);
    app->worker.PostBarrier(&after);
    qxui::WaitForEvent(after, qx::kInfinite);
  }
  // What the stream's end gives back.
  SavedStreamSound saved;
  saved.mute = view->ControlBar().mute.load();
  saved.device = app->sound.playbackDevice;
  saved.deviceName = app->sound.playbackDeviceName;
  view->SaveStreamSound(saved);
  app->sound.playbackDevice = dialog.deviceIndex;
  app->sound.playbackDeviceName = dialog.deviceName;
  if (!dialog.soundOn) app->worker.Post(kCmdMuteOn);
  app->worker.Post(kCmdClose);
  app->CloseFileSelector();
  app->worker.PostInt(kCmdStreamPlay, dialog.streamNumber);
}

// ---- the part ----

PlayerStreamHost::PlayerStreamHost(CQXVPlayerWApp& app) : app_(app), stream_(std::make_unique<CStreamSource>(this)) {}

PlayerStreamHost::~PlayerStreamHost() = default;

void PlayerStreamHost::SetRecordingPath(const std::string& path) {
  qx::MutexLock lock(recordingMutex_);
  streamRecordingPath_ = path;
}

std::string PlayerStreamHost::StreamRecordingPath() const {
  qx::MutexLock lock(recordingMutex_);
  return streamRecordingPath_;
}

void PlayerStreamHost::PostWorkerCommand(int32_t code, int32_t argument) {
  app_.worker.PostInt(code, argument);
}

void PlayerStreamHost::ShowStreamMessage(const char* text) {
  const std::string message = text;
  qxui::PostToUi([message] { qxui::MessageBox(message, qxui::kMbOk); });
}

void PlayerStreamHost::RefreshView() {
  qxui::PostToUi([this] {
    if (CQXVPlayerWView* view = app_.View()) view->Redraw(false);
  });
}

// ---- the worker's codes (worker thread) ----

void PlayerStreamHost::RunStreamCommand(WorkerCommand& c) {
  CQXVPlayerWView* view = app_.View();
  if (!view) return;
  CWndVideo& video = view->VideoWindow();
  CWndControl& bar = view->ControlBar();
  CStreamSource& stream = *stream_;
  switch (c.code) {
    case kCmdStreamPlay: {
      video.streamEnded = 0;
      bar.streamEnded = 0;
      app_.OnUi([this] { app_.UpdateTitle(); });
      if (view->libraryViewShown.load()) app_.OnUi([this] { app_.SetLibraryView(0); });
      // Live playback's sound plays at the reader's speed, real time at 1.
      CStreamSource* source = stream_.get();
      if (!view->StartStream([source] { return source->livePlayback.load() ? source->Reader().speed.load() : 1.0; }))
        break;
      if (!streamBar_) streamBar_ = std::make_unique<ControlBarStream>(&bar);
      if (!stream.Connect(c.IntArgument(-1), &view->FrameQueue(), &view->AudioRing(), streamBar_.get())) {
        // Nothing to show: the play screen as it was without a stream.
        view->StopStream();
        break;
      }
      bar.playing = 1;
      bar.speedControlsShown = 1;
      video.streamState = kStreamShown;
      bar.MarkDirty();
      break;
    }
    case kCmdStreamRecord: {
      std::string root;
      app_.OnUi([this, &root] { root = app_.store.player.LibraryPath; });
      if (stream.StartRecording(root) == 1) {
        SetRecordingPath(stream.RecordingPath());
        video.streamState = video.streamState.load() | 0x2 | 0x8;
        app_.reloadPending = 1;
      }
      break;
    }
    case kCmdStreamStopRecording:
      stream.StopRecording();
      SetRecordingPath({});
      video.streamState = video.streamState.load() & ~0x2;
      break;
    case kCmdStreamRealTime:
      video.streamState = (video.streamState.load() & 0xA) | 1;
      stream.LeaveLivePlayback();
      view->streamLivePlayback = 0;
      bar.playing = 1;
      bar.MarkDirty();
      break;
    case kCmdStreamLivePlayback:
      video.streamState = (video.streamState.load() & 0xA) | 4;
      view->streamLivePlayback = 1;
      stream.EnterLivePlayback();
      break;
    case kCmdStreamClosed:
      video.streamEnded = 1;
      bar.streamEnded = 1;
      bar.MarkDirty();
      app_.worker.Post(kCmdStreamStopRecording);
      break;
    default: break;
  }
}

void PlayerStreamHost::EndStream() {
  CQXVPlayerWView* view = app_.View();
  stream_->Disconnect();
  SetRecordingPath({});
  if (view) view->StopStream();
}

bool PlayerStreamHost::StreamPlay(bool play) {
  CQXVPlayerWView* view = app_.View();
  if (!view || !view->streamMode.load()) return false;
  CStreamSource& stream = *stream_;
  if (stream.livePlayback.load()) {
    if (play)
      stream.StartLivePlayback();
    else
      stream.StopLivePlayback();
    view->ControlBar().playing = play ? 1 : 0;
    view->ControlBar().MarkDirty();
  }
  return true;
}

bool PlayerStreamHost::StreamSeek(double seconds) {
  CQXVPlayerWView* view = app_.View();
  if (!view || !view->streamMode.load()) return false;
  if (stream_->livePlayback.load()) {
    stream_->SeekLivePlayback(seconds < 0 ? 0 : seconds);
    view->ControlBar().SetPosition(seconds < 0 ? 0 : seconds);
  }
  return true;
}

void PlayerStreamHost::OnStreamStopped(const SavedStreamSound& saved) {
  // The device and the mute of before the stream.
  app_.OnUi([this, saved] {
    app_.sound.playbackDevice = saved.device;
    app_.sound.playbackDeviceName = saved.deviceName;
  });
  app_.worker.Post(saved.mute ? kCmdMuteOn : kCmdMuteOff);
  if (CQXVPlayerWView* view = app_.View()) {
    view->ControlBar().streamState = 0;
    view->ControlBar().streamEnded = 0;
    view->VideoWindow().streamEnded = 0;
    view->ControlBar().MarkDirty();
  }
}

// ---- the recording's questions (asked from the worker) ----

bool PlayerStreamHost::AskStreamRecording(StreamRecordChoice* choice) {
  bool ok = false;
  app_.OnUi([this, choice, &ok] {
    app_.CloseFileSelector();
    CDlgStreamRec dialog(app_.MainFrame());
    dialog.choice = *choice;
    ok = dialog.DoModal() == qxui::kIdOk;
    if (ok) *choice = dialog.choice;
  });
  return ok;
}

bool PlayerStreamHost::AskStreamOverwrite(const std::string&) {
  int answer = 0;
  app_.OnUi([&answer] { answer = qxui::MessageBox(kRecordingExistsQuestion, qxui::kMbYesNo | qxui::kMbIconQuestion); });
  return answer == qxui::kIdYes;
}

void PlayerStreamHost::ShowStreamNotice(const char* text) {
  const std::string message = text;
  app_.OnUi([message] { qxui::MessageBox(message, qxui::kMbOk | qxui::kMbIconWarning); });
}

}  // namespace qx::player
