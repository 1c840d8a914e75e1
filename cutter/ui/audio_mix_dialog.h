// CDlgAudioMix (358, "音声トラックの管理"): the document's audio tracks. It
// adds and removes sound files, sets each track's start time and volume,
// plays the mix with a level meter, writes the mix alone as a WMA (one pass
// or two), WAV or M4A file, and saves and loads the track list as a .qxal
// file. It works on the document's mixer, routed into a private ring while
// it is open, and returns the state of "音声トラックにミキシング音声を使用する(&U)".
//
// Threads: the interface thread edits the tracks (only while idle), starts
// and stops the rest; the sound device's feeder reads the mix through the
// preview callback (levels kept in atomics, painted by timer 0); the output
// thread writes the file through AudioOutputFile. They meet at the private
// ring (its own lock), the state and the output thread's running and stop
// flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "cutter/export/audio_output.h"
#include "engine/media/avout/wmv_writer.h"
#include "engine/media/sound/sound.h"
#include "engine/queue/que.h"
#include "platform/thread.h"
#include "ui/dialog.h"

namespace qx::cutter {

class CAudioTrackMixer;
class CQXVEditDoc;
class CutterSettings;

inline constexpr int kIddAudioMix = 358;
inline constexpr int kIdcMixTracks = 1124, kIdcMixInfo = 1021, kIdcMixRemove = 1020, kIdcMixAdd = 1101;
inline constexpr int kIdcMixStart = 1125, kIdcMixVolume = 1126, kIdcMixPosition = 1122, kIdcMixTime = 1123;
inline constexpr int kIdcMixSave = 1103, kIdcMixLoad = 1104, kIdcMixPlay = 1102, kIdcMixOutput = 1127;
inline constexpr int kIdcMixUse = 1039;
// The level meter's two bars (drawn areas).
inline constexpr int kIdcMixLevelLeft = 1128, kIdcMixLevelRight = 1129;

inline constexpr const char* kAudioMixAddFilter = "音声ファイル|*.wma;*.wav;*.m4a|全てのファイル|*.*|";
inline constexpr const char* kUnusableFileText = "指定されたファイルは扱えません";
inline constexpr const char* kNoAccessText = "ファイルにアクセスできません\n(パス:%s)";
inline constexpr const char* kCloseBusyText = "ダイアログを閉じる前に実行中の処理を終了させて下さい";

// The file information kind of a track's file: 3 for the engine's movies
// (any QXV coding, and "3333"), 2 for another RIFF AVI the system reader
// describes, 1 for a RIFF AVI without headers or a file only the system
// reader opens, 5 for the media reader (4 for a Windows Media file with a
// picture), -1 for none.
int32_t TrackFileKind(const std::string& path);

class CDlgAudioMix : public qxui::Dialog {
 public:
  enum State : int32_t { kMixIdle = 0, kMixPlaying = 1, kMixWriting = 2 };

  // mixer: the document's; settings: the output formats; sink: the sound
  // device (null: the system's); outputFilter: the output chooser's filter
  // index, kept by the caller between showings.
  CDlgAudioMix(CAudioTrackMixer* mixer, const CutterSettings* settings, CSound::SinkFactory sink, int* outputFilter,
               qxui::Window* parent = nullptr);
  ~CDlgAudioMix() override;
  static const qxui::DialogTemplate& Template();

  // The check box: set before DoModal, read after it.
  int useMix = 0;

  int32_t State() const { return state_.load(); }
  // Set while the analysis pass of a two-pass WMA runs.
  bool FirstPass() const { return firstPass_.load() != 0; }
  // What the last output run gave (valid once it has ended).
  const AudioOutputResult& LastOutput() const { return outputResult_; }
  double Levels(int channel) const { return channel ? right_.load() : left_.load(); }

  void RefreshTrackList(int32_t index);
  void UpdateControls();
  // Stores the levels; the meter shows them at its next paint.
  void PaintLevels(double left, double right);
  // The next length bytes of the mix for the preview and the output: whole
  // blocks as they come, the rest of the mix at its end, silence once idle.
  void ReadMix(uint8_t* buffer, int32_t length);

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnTimer(int id) override;
  void OnDrawItem(int id, qxui::Canvas& canvas) override;
  void OnDestroy() override;

 private:
  static int PreviewCallback(void* user, uint8_t* buffer, int* length);
  static uint32_t OutputThread(void* dialog);
  int32_t Selected();
  void ShowTime(double seconds);
  void FollowMixer();
  void OnAdd();
  void OnRemove();
  void OnSelect();
  void OnStartEdited();
  void OnVolumeEdited();
  void OnInfo();
  void OnPlay();
  void OnScroll();
  void OnOutput();
  void EndOutput();
  void OnSave();
  void OnLoad();

  CAudioTrackMixer* mixer_;
  const CutterSettings* settings_;
  int* outputFilter_;
  int ownFilter_ = 1;
  CRingBuffer ring_;
  CSound sound_;
  CWmvWriter wmv_;  // the two-pass writer, kept between its passes
  std::atomic<int32_t> state_{kMixIdle};
  bool dragging_ = false;
  int32_t range_ = 0;    // R: the trackbar's range in tenths of a second
  double position_ = 0;  // P: the play position shown
  std::atomic<double> left_{0}, right_{0};
  std::atomic<int64_t> played_{0};
  // The output run.
  int32_t outputKind_ = kAudioOutputWma;
  std::string outputPath_;
  std::atomic<int32_t> outputRunning_{0}, outputStop_{0}, firstPass_{0};
  AudioOutputResult outputResult_;
  qx::Thread outputThread_;
  // The fields.
  double start_ = 0;
  int volume_ = 0;
};

// Command 32975 "音声トラックの管理(&U)..." (no job): the dialog on the
// document's mixer with the view's audio track mode; afterwards the mix is
// the sound of the cut list ("ミキシング音声", or the one track's name, in the
// caption) or the movies' own sound again.
void RunAudioTrackManager(CQXVEditDoc& doc);
void RegisterAudioMixCommand(CQXVEditDoc& doc);

}  // namespace qx::cutter
