// PlayerStreamHost: the frame stream the player shows, as a part of the
// application. It owns the stream source and the control bar's stream face
// it writes, is the source's host (the worker's commands, messages and the
// recording's questions on the interface thread), and carries out the
// worker's stream codes (capture/stream_commands.cpp).
#pragma once

#include <memory>
#include <string>

#include "platform/sync.h"
#include "player/core/worker_command.h"
#include "player/sources/capture/stream_source.h"

namespace qx::player {

class CQXVPlayerWApp;
struct SavedStreamSound;

class PlayerStreamHost : public StreamHost {
 public:
  explicit PlayerStreamHost(CQXVPlayerWApp& app);
  ~PlayerStreamHost() override;
  PlayerStreamHost(const PlayerStreamHost&) = delete;
  PlayerStreamHost& operator=(const PlayerStreamHost&) = delete;

  // ---- the frame stream shown (its threads call the host's three) ----
  CStreamSource& Stream() { return *stream_; }
  // Queued to the worker.
  void PostWorkerCommand(int32_t code, int32_t argument) override;
  // Posted to the interface thread: the stream's thread does not wait for
  // the answer, so a Disconnect there never waits on the message.
  void ShowStreamMessage(const char* text) override;
  void RefreshView() override;
  // The recording dialog 346, the overwrite question and the missing
  // library's message, on the interface thread.
  bool AskStreamRecording(StreamRecordChoice* choice) override;
  bool AskStreamOverwrite(const std::string& path) override;
  void ShowStreamNotice(const char* text) override;
  // The recording being written (empty: none); any thread.
  std::string StreamRecordingPath() const;

  // ---- the worker's side (worker thread) ----
  // Codes 502 and 1100 to 1104.
  void RunStreamCommand(WorkerCommand& command);
  // The stream disconnected and its playback stopped.
  void EndStream();
  // Play or pause (406, 407) and seeks (401, 402, 303) while a stream is
  // shown: in live playback through the stream source. False outside
  // stream mode (the command takes its usual road).
  bool StreamPlay(bool play);
  bool StreamSeek(double seconds);
  // The view's StopStream: the device and mute of before the stream back.
  void OnStreamStopped(const SavedStreamSound& saved);

 private:
  void SetRecordingPath(const std::string& path);

  CQXVPlayerWApp& app_;
  std::unique_ptr<StreamBar> streamBar_;  // outlives the source that writes it
  std::unique_ptr<CStreamSource> stream_;
  mutable qx::Mutex recordingMutex_;
  std::string streamRecordingPath_;  // under recordingMutex_
};

}  // namespace qx::player
