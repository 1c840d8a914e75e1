// PlayerFileJobs: the player's library file jobs as a part of the
// application (codes 500, 501, 503, 509, 806, 1300 and 1301, and the sound
// recording of code 1200). The operations are LibraryFileOps's
// (player/core); this part gives them the list window's busy overlay,
// folder model and mutex, the player's prompt dialogs and the files the
// playback objects hold open. Worker thread, but for the settings the
// interface thread writes before a job.
#pragma once

#include <functional>
#include <memory>

#include "player/core/rules/file_ops.h"
#include "player/core/rules/rec_audio.h"
#include "player/core/worker_command.h"

namespace qx::player {

class CQXVPlayerWApp;

class PlayerFileJobs {
 public:
  explicit PlayerFileJobs(CQXVPlayerWApp& app);
  ~PlayerFileJobs();
  PlayerFileJobs(const PlayerFileJobs&) = delete;
  PlayerFileJobs& operator=(const PlayerFileJobs&) = delete;

  // The library's file operations (made on first use).
  LibraryFileOps& FileOps();
  // Codes 500, 501, 503, 509, 806, 1300 and 1301.
  void RunFileJob(WorkerCommand& command);
  // Code 1200: a recording into the library root until the list's busy
  // overlay ends it.
  void RecordAudio();

  // Called on the worker after each block a copy wrote (tests hold a copy
  // there); set before the job.
  std::function<void(double doneBytes)> copyBlockHook;
  // The recording settings of the sound recorder (32916 writes them on the
  // interface thread, the job of code 1200 copies them there), its gain
  // being the recording level; and the capture the job records through
  // (null: CAudioCapture).
  RecordingSettings recording;
  std::function<RecordingCapture()> recordingCapture;

 private:
  CQXVPlayerWApp& app_;
  std::unique_ptr<FileOpHost> fileHost_;
  std::unique_ptr<LibraryFileOps> fileOps_;
};

}  // namespace qx::player
