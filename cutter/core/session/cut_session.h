// CutSession: the cutter's open cut without its windows. It holds the cut
// list, the reader of the item under the position, the frame queue and the
// 16 MB audio ring that the readers fill, the frame lock, the sound player
// with its output, audio track mode and the export job. It opens and seeks
// the readers, starts and stops their playback with the sound and the track
// mix, takes the playback timer's steps and starts the exports of the marked
// range. What it needs of the program (the settings, the document's readers
// and tracks, what an export reads of the document, the bar's marks) comes
// through its CutSessionHost; it draws nothing.
//
// Threads: the interface thread calls everything but FillAudio (the sound
// player's feeder). Reader changes and seeks take the frame lock; the export
// job's threads reach the program only through the job's JobHost.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "cutter/core/control_bar_state.h"
#include "cutter/core/control_codes.h"
#include "cutter/core/cut_list.h"
#include "cutter/core/playback.h"
#include "cutter/core/settings.h"
#include "cutter/export/export_job.h"
#include "engine/media/sound/sound.h"
#include "engine/queue/que.h"
#include "platform/sync.h"

namespace qx::cutter {

class CAudioTrackMixer;
class ItemReader;
struct ExportInputs;

inline constexpr int32_t kAudioRingBytes = 16777216;

// What a session asks of the program around it.
class CutSessionHost {
 public:
  virtual ~CutSessionHost() = default;
  // The settings in force; null without the application (any thread).
  virtual CutterSettings* Settings() = 0;
  // The control bar's state: the position and the marks.
  virtual ControlBarState& Bar() = 0;
  // Whether there is a document: without one the session neither seeks nor
  // exports.
  virtual bool HasDocument() = 0;
  // The document's reader of an item kind (1 .. 5); null for any other kind.
  virtual ItemReader* ReaderFor(int32_t kind) = 0;
  // The reader of the transition at list item index, made anew from its
  // neighbours; null when it cannot be made.
  virtual ItemReader* OpenTransition(const CutList& list, int32_t index) = 0;
  // Closes the QXV engine's movie before the current item changes.
  virtual void CloseMovie() = 0;
  // The document's track mixer; null without a document.
  virtual CAudioTrackMixer* Mixer() = 0;
  // Fills in what an export reads of the application and the document (the
  // settings, the overlays and zoom regions, the speed change, the temporary
  // folder); false without either.
  virtual bool FillExportInputs(ExportInputs* in) = 0;
  // The work file of a lossless export's WMV copy.
  virtual std::string LosslessWorkFile() = 0;
  // The sound player's feeder asks for sound while a sound-only item plays
  // (feeder thread).
  virtual void OnSoundOnlyFill() = 0;
};

class CutSession {
 public:
  // host and jobHost outlive the session; sinks makes the sound player's
  // device (null: the default device).
  CutSession(CutSessionHost* host, JobHost* jobHost, CSound::SinkFactory sinks);
  // A job still running stops; its threads end before the session goes.
  ~CutSession();
  CutSession(const CutSession&) = delete;
  CutSession& operator=(const CutSession&) = delete;

  // ---- the cut list ----
  const CutList& List() const { return list_; }
  void SetCurrentIndex(int index) { list_.current = index; }
  void AddItem(const CutItemInfo& info) { list_.AddItem(info); }
  // False (nothing changed) when the list refuses the transition. While
  // stopped the readers are opened again over the new ranges.
  bool InsertTransition(const TransitionRequest& request);
  // False when there is no such item; while stopped the reader is opened
  // again at the position.
  bool RemoveItem(int index);
  // Empties the list and forgets the reader (frame lock).
  void ClearItems();
  // The range between the bar's marks.
  CutRange GetCutRange() const;
  // The start and end marks of the bar (below 0: unset).
  void Marks(double* startMark, double* endMark) const;

  // ---- playback ----
  int PlayState() const { return playState_.load(); }
  void SetPlayState(int state) { playState_ = state; }
  // There are settings and a document to seek with.
  bool CanSeek() { return host_->Settings() && host_->HasDocument(); }
  // Makes the item under list time t the current one: its reader (the
  // document's, or a transition made from its neighbours) opened and given
  // the trimming. -1 when no item holds t, 1 when the current item changed,
  // 0 when it stays.
  int SelectItemAt(double t);
  // Seeks the current reader to list time t and, unless keepAudio, the mix
  // of audio track mode to the list time less whole loop lengths; the
  // reader's result.
  int SeekReader(double t, int keepAudio);
  // There are settings, a current item and its reader to play.
  bool CanPlay() const;
  // Before the display thread starts: the queue emptied (the ring too
  // unless keepAudio) and the playing item's length taken.
  void PreparePlayback(int keepAudio);
  // Starts the sound (unless keepAudio: the reader's or, in audio track
  // mode, the mix's), the reader's playback and the mix; then playing.
  void StartSoundAndReader(int keepAudio);
  // Stops the reader's playback and, unless keepAudio, the mix and the sound.
  void StopReaderAndSound(int keepAudio);
  // The playing item's length: a picture at or past it belongs to what
  // follows (the display thread drops it).
  double PlayingLength() const { return playingLength_.load(); }
  // The playback timer's step while playing: in audio track mode the mix
  // starts again at each loop of the list; then what to do from the
  // reader's playback time. *keepAudio: how the next item is sought. False
  // when nothing plays.
  bool PlaybackStep(TimerDecision* decision, int* keepAudio);
  void DrainFrameQueue(int keepAudio);
  void EmptyAudioRing() { audioRing_.Reset(); }
  void SetMasterVolume(double v) { sound_.masterVolume = v; }
  double MasterVolume() const { return sound_.masterVolume.load(); }
  static int FillAudio(void* user, uint8_t* buffer, int* length);

  // ---- audio track mode ----
  // On: the document's track mixer, whose output ring is the audio ring,
  // gives the sound and the readers give none. title: the caption's tag;
  // loopLength: the mix repeats with it over the list (not positive: it
  // does not repeat). Set while stopped.
  void SetAudioTrackMode(bool on, const std::string& title, double loopLength);
  bool AudioTrackMode() const { return audioTrackMode_; }
  const std::string& AudioTrackTitle() const { return audioTrackTitle_; }
  double LoopLength() const { return loopLength_; }

  // ---- what the threads share ----
  qx::Mutex& FrameLock() { return frameLock_; }
  CQue& FrameQueue() { return frameQueue_; }
  CRingBuffer& AudioRing() { return audioRing_; }
  PlaybackSound& Sound() { return sound_; }
  CSound& Player() { return player_; }
  // The current item's reader (frame lock); null without one.
  ItemReader* Reader() const { return reader_; }

  // ---- the export job ----
  ExportJob& Job() { return job_; }
  // A job runs, or one was started and has not begun yet.
  bool JobRunning() const { return job_.busy.load() != 0 || jobStarting_.load(); }
  // The job began on its thread or ended: no longer only starting.
  void JobSettled() { jobStarting_ = false; }
  // Starts an encoded export of the marked range into path (interface
  // thread); the job's video-only flag is set by the caller. The result of
  // the export's start: 1 running, 0 a type that cannot be written, -1
  // nothing started.
  int StartEncodeCut(const std::string& path, int type);
  // Starts the reverse-playback export of the marked range into path as
  // type (interface thread): the same results.
  int StartReverseExport(const std::string& path, int type);
  // The sound of the marked range as a WMA, WAV or M4A file (kind: AudioOutputKind).
  int StartSoundExport(const std::string& path, int kind);
  // Starts the lossless export of the marked range into path (interface
  // thread): 1 running, -1 nothing started.
  int StartLosslessCut(const std::string& path);

 private:
  // What an export of the marked range reads (a copy of the list, the
  // settings, the composition, the speed change, the tracks in audio track
  // mode) and the marks; null without the application or the document.
  std::shared_ptr<ExportInputs> MakeExportInputs(double* startMark, double* endMark);
  // An export of the marked range started by `start` on the session's job.
  using ExportStarter = int (*)(ExportJob&, std::shared_ptr<const ExportInputs>, const std::string&, int, double,
                                double);
  int StartExportJob(const std::string& path, int type, ExportStarter start);
  // The audio ring for a reader: none in audio track mode.
  CRingBuffer* ReaderRing() { return audioTrackMode_ ? nullptr : &audioRing_; }
  // The document's mixer when audio track mode gives the sound.
  CAudioTrackMixer* TrackMixer() { return audioTrackMode_ ? host_->Mixer() : nullptr; }

  CutSessionHost* host_;
  CutList list_;
  std::atomic<int> playState_{kStopped};
  qx::Mutex frameLock_;
  CQue frameQueue_;
  CRingBuffer audioRing_;
  ItemReader* reader_ = nullptr;  // the current item's (frame lock)
  CSound player_;
  PlaybackSound sound_;
  bool soundStarted_ = false;
  std::atomic<bool> soundOnly_{false};
  std::atomic<double> playingLength_{0};
  ExportJob job_;
  std::atomic<bool> jobStarting_{false};
  // Audio track mode: the caption's tag, the loop length and the loop the
  // mixer plays (interface thread).
  bool audioTrackMode_ = false;
  std::string audioTrackTitle_;
  double loopLength_ = -1.0;
  int32_t loopIndex_ = 0;
};

}  // namespace qx::cutter
