// CDlgChangeAudio (351, "音声ファイルの加工"): one sound file processed by
// volume per channel, fades, speed (with or without pitch correction),
// pitch, a delay effect and a filter; previewed on the sound device with a
// level meter and written as WMA (one pass or two), WAV or M4A through the
// cutter's sound output flow. The dialog reads the file through its own
// CAudioFileSource, opened for each preview or output and closed again.
//
// Threads: the interface thread sets the fields, starts and stops; the sound
// device's feeder runs the preview through the stream (the preview
// callback); the output thread writes the file. The stream and the source
// are guarded by one lock while the preview runs (the trackbar restarts
// them); the output thread has them to itself until it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "cutter/core/audio_process.h"
#include "cutter/core/command_rules.h"
#include "cutter/export/audio_file_source.h"
#include "cutter/export/audio_output.h"
#include "cutter/export/audio_process_stream.h"
#include "engine/media/avout/wmv_writer.h"
#include "engine/media/sound/sound.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "ui/dialog.h"

namespace qx::cutter {

class CQXVEditDoc;
class CutterSettings;

inline constexpr int kIddChangeAudio = 351;
inline constexpr int kIdcChangeLeft = 1085, kIdcChangeRight = 1086;
inline constexpr int kIdcChangeFadeIn = 1039, kIdcChangeFadeInLevel = 1088, kIdcChangeFadeInLength = 1087;
inline constexpr int kIdcChangeFadeOut = 1041, kIdcChangeFadeOutLevel = 1090, kIdcChangeFadeOutLength = 1089;
inline constexpr int kIdcChangeFilter = 1118, kIdcChangeLowPass = 1076, kIdcChangeHighPass = 1078;
inline constexpr int kIdcChangeSpeed = 1073, kIdcChangeCorrection = 1040;
inline constexpr int kIdcChangePitch = 1116, kIdcChangeCents = 1074;
inline constexpr int kIdcChangeEffect = 1117, kIdcChangeDelay = 1075, kIdcChangeExtraDelay = 1077;
inline constexpr int kIdcChangeDepth = 1081, kIdcChangeFrequency = 1082, kIdcChangeWaveform = 1121;
inline constexpr int kIdcChangeWet = 1083, kIdcChangeFeedback = 1084;
inline constexpr int kIdcChangePosition = 1122, kIdcChangeTime = 1123;
inline constexpr int kIdcChangePlay = 1101, kIdcChangeOutput = 1120;
// The level meter's two bars (drawn areas).
inline constexpr int kIdcChangeLevelLeft = 1128, kIdcChangeLevelRight = 1129;

class CDlgChangeAudio : public qxui::Dialog {
 public:
  // settings: the output formats; sink: the sound device (null: the
  // system's); outputFilter: the output chooser's filter index, kept by the
  // caller between showings.
  CDlgChangeAudio(const CutterSettings* settings, CSound::SinkFactory sink, int* outputFilter,
                  qxui::Window* parent = nullptr);
  ~CDlgChangeAudio() override;
  static const qxui::DialogTemplate& Template();

  // The file, set before DoModal.
  std::string path;

  int32_t State() const { return state_.load(); }
  double Duration() const { return duration_; }
  int32_t Range() const { return range_; }
  double CurrentTime() const { return stream_.CurrentTime(); }
  bool FirstPass() const { return firstPass_.load() != 0; }
  const AudioProcessParams& Params() const { return params_; }
  // What the last output run gave (valid once it has ended).
  const AudioOutputResult& LastOutput() const { return outputResult_; }
  double Levels(int channel) const { return channel ? right_.load() : left_.load(); }

  void UpdateControls();
  // Stores the levels; the meter shows them at its next paint.
  void PaintLevels(double left, double right);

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
  void Preview(uint8_t* buffer, int32_t length);
  void ShowTime(double seconds);
  void ShowPosition(double seconds);
  void OnChecked();
  void OnPitchChosen();
  void OnFilterChosen();
  void OnEffectChosen();
  void OnPlay();
  void StopPreview();
  void OnScroll();
  void OnOutput();
  void EndOutput();
  void RepaintMeter();

  const CutterSettings* settings_;
  int* outputFilter_;
  int ownFilter_ = 1;
  AudioProcessParams params_;
  double duration_ = 0;  // D
  int32_t range_ = 0;    // R: the trackbar's range in tenths of a second
  double position_ = 0;  // P: where the next start begins
  std::atomic<int32_t> state_{kProcessIdle};
  std::atomic<bool> dragging_{false};
  // The preview has played every frame before the stream's end (a known
  // length only); set by the sound thread.
  std::atomic<bool> previewAtTail_{false};
  // The stream and the source; the lock guards them during a preview.
  qx::Mutex streamLock_;
  AudioProcessStream stream_;
  CAudioFileSource source_;
  CSound sound_;
  CWmvWriter wmv_;  // the two-pass writer, kept between its passes
  std::atomic<double> left_{0}, right_{0};
  // The output run.
  int32_t outputKind_ = kAudioOutputWma;
  std::string outputPath_;
  std::atomic<int32_t> outputRunning_{0}, outputStop_{0}, firstPass_{0};
  AudioOutputResult outputResult_;
  bool outputSourceFailed_ = false;
  qx::Thread outputThread_;
};

// Command 32971 "音声ファイルの加工(&Y)" (no job): a sound file chosen, tried
// with a CAudioFileSource ("指定されたファイルは扱えません" when it gives no
// sound), then the dialog on it.
void RunAudioProcessing(CQXVEditDoc& doc);
void RegisterAudioProcessCommand(CQXVEditDoc& doc);

}  // namespace qx::cutter
