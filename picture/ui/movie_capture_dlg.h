// CDlgMovieCap (dialog 154, "動画フレームのキャプチャー"): frames of a movie
// file into the picture list. The document keeps one for its whole life;
// an opener writes the movie path and the start index and runs it modally.
//
// It opens the movie with the reader its probe chooses (picture/capture),
// shows its size and length, seeks with the slider, the transport buttons
// and the position edit, plays it with sound, and runs the confirm run
// (numbered previews on black) or the capture run (numbered previews on
// red while the saver writes BMP or JPEG files that join the list), and
// saves the movie's sound (picture/capture's audio extraction) as WAV, WMA
// or M4A under the progress dialog.
//
// Threads: the interface thread owns the controls. The presenter (playback),
// the sound feeder's fill callback, and the confirm or capture worker with
// the capture run's preview and saver threads never touch a widget: frames
// go to the preview's VideoSurface, positions and the ends of the runs come
// back as blocking messages (kWmApp + 15, + 14, + 9) to the interface
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/media/avout/wmv_writer.h"
#include "engine/media/sound/sound.h"
#include "picture/capture/audio_extract.h"
#include "picture/capture/capture_run.h"
#include "picture/capture/movie_reader.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "ui/dialog.h"
#include "ui/video_surface.h"

namespace qx::picture {

class CDreampaintboxApp;

inline constexpr int kIdcMovieSize = 1057;
inline constexpr int kIdcMovieLength = 1058;
inline constexpr int kIdcCaptureRate = 1062;
inline constexpr int kIdcCaptureCount = 1064;
inline constexpr int kIdcCaptureCountSpin = 1065;
inline constexpr int kIdcCaptureScale = 1066;
inline constexpr int kIdcOutputSize = 1073;
inline constexpr int kIdcSaveJpeg = 1173;
inline constexpr int kIdcPositionSlider = 1053;
inline constexpr int kIdcPosition = 1071;
inline constexpr int kIdcSecondBack = 1061;
inline constexpr int kIdcFrameBack = 1060;
inline constexpr int kIdcPlay = 1036;
inline constexpr int kIdcFrameOn = 1059;
inline constexpr int kIdcSecondOn = 1074;
inline constexpr int kIdcMute = 1070;
inline constexpr int kIdcCutAudio = 1224;
inline constexpr int kIdcDataSize = 1067;
inline constexpr int kIdcCaptureTime = 1068;
inline constexpr int kIdcConfirm = 1138;
inline constexpr int kIdcCapture = 1056;
inline constexpr int kIdcCloseTool = 1139;
inline constexpr int kIdcApplyInput = 1069;

inline constexpr uint32_t kWmCaptureEnded = qxui::kWmApp + 9;
inline constexpr uint32_t kWmConfirmEnded = qxui::kWmApp + 14;
inline constexpr uint32_t kWmShowPosition = qxui::kWmApp + 15;

class CDlgMovieCap : public qxui::Dialog, private MovieRunHost {
 public:
  explicit CDlgMovieCap(CDreampaintboxApp* app, qxui::Window* parent = nullptr);
  ~CDlgMovieCap() override;
  static const qxui::DialogTemplate& Template();

  // 1 when one of the readers opens the file (a movie on the command line
  // or dropped on the view).
  int32_t ProbeMovieFile(const std::string& path);
  // Runs the tool on a movie; startIndex is the current item (-1: none).
  int Run(const std::string& path, int32_t startIndex, qxui::Window* parent);

  // The sound device the playback opens (tests hand in a fake one).
  void SetSoundSinkFactory(CSound::SinkFactory factory) { sinkFactory_ = std::move(factory); }

  // ---- the tool's operations ----
  void UpdateEstimate();
  void DrawFrame(const uint8_t* pixels);
  void DrawNumberedFrame(const uint8_t* pixels, int32_t number, uint32_t background) override;
  void RedrawCurrentFrame();
  void SeekTo(int32_t ms);
  void StartPlayback();
  void StopPlayback();
  void EnableControls(bool on);

  // ---- state the opener and the tests read ----
  std::string moviePath;
  int32_t startIndex = -1;
  double rate = 29.97;
  int32_t count = 1;
  double scale = 100;
  float position = 0;
  int32_t mute = 0;
  int32_t saveJpeg = 0;
  // The last sound extraction: span, format and output path.
  int32_t audioSpan = kAudioSpanCapture;
  int32_t audioFormat = kAudioFormatWav;
  std::string audioPath;
  const MovieCaptureReader& Reader() const { return reader_; }
  bool Playing() const { return playing_.load(); }
  bool RunActive() const { return captureRunning_.load() || confirmRunning_.load(); }
  // Frames the preview was handed.
  uint64_t PreviewFrames() const { return surface_.Submitted(); }

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;
  void OnOK() override;
  void OnClose() override;
  void OnTimer(int id) override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  // MovieRunHost (the run's worker and threads).
  void ShowPosition(int64_t ms) override;
  void RunEnded(int32_t startMs) override;
  std::string NewTempFilePath() override;
  void AddTempFile(const std::string& path) override;
  void HoldLastFrame() override;

  void RegisterHandlers();
  void SetPositionShown(int32_t ms);
  void ShowPositionSeconds(float seconds);
  void SeekAndShow(int32_t ms);
  void OnSlider();
  void OnPlayButton();
  void StopPlaybackByButton();
  // The confirm (false) or capture (true) button: starts the run, or asks
  // the running one to stop.
  void ToggleRun(bool capture);
  void ApplyTypedPosition();
  // "音声の切り出し(&A)": dialog 183, the save chooser, the worker under
  // the progress dialog.
  void OnCutAudio();
  AudioExtractJob MakeAudioJob();
  void ResizePreview();
  void SubmitPreview(const uint8_t* pixels, int32_t number, uint32_t background, bool numbered);
  static uint32_t PresenterMain(void* self);
  static uint32_t RunMain(void* self);
  static int SoundFill(void* user, uint8_t* buffer, int* length);
  void CloseReader();

  CDreampaintboxApp* app_;
  MovieCaptureReader reader_;
  CSound::SinkFactory sinkFactory_;
  CWmvWriter wmvWriter_;  // the WMA extraction's writer
  std::unique_ptr<CSound> sound_;
  qxui::Window preview_;
  qxui::VideoSurface surface_;
  qx::Mutex toolMutex_;  // slider handling and preview drawing
  qx::Mutex drawMutex_;  // the preview's scaling buffers
  std::vector<uint32_t> fitted_;
  std::vector<uint8_t> current_;
  bool opened_ = false;
  std::atomic<bool> controlsDisabled_{false};
  std::atomic<bool> playing_{false};
  std::atomic<bool> dragging_{false};
  std::atomic<bool> captureRunning_{false};
  std::atomic<bool> confirmRunning_{false};
  std::atomic<int32_t> stop_{0};
  std::atomic<int32_t> busy_{0};
  std::atomic<bool> presenterRunning_{false};
  std::atomic<int32_t> savedCount_{0};
  std::atomic<bool> runWriteFailed_{false};
  std::atomic<bool> mute_{false};  // read by the sound feeder
  qx::Thread presenter_;
  qx::Thread worker_;
  int32_t durationMs_ = 0;
  // Read by every drawing thread; set on the interface thread before any runs.
  std::atomic<int32_t> boxWidth_{0}, boxHeight_{0};
  int32_t nearest_ = 0;
  int32_t quality_ = 80;
  bool realTime_ = false;     // the reader plays in real time (interface thread)
  bool dragStopped_ = false;  // a thumb drag stopped the playing reader
  bool runIsCapture_ = false;
  qx::Event presenterUp_{qx::kManualReset};
};

}  // namespace qx::picture
