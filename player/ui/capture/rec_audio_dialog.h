// CDlgRecAudio (dialog 349, "録音ダイアログ"): the sound recorder's choices
// (device, WAV or M4A, rate, bits or bit rate, stereo, gain) with two live
// level meters of the chosen device, the desktop's sound panel and the
// audio mixer's settings program. The document keeps one for the run, so
// its choices last between openings.
//
// The preview opens the device's source by name (OpenSoundSource), probed
// first for its own format, and converts its sound to 44100 Hz 16-bit
// stereo into a one-second ring on the source's delivery thread; timer 0
// takes it on the interface thread every 100 ms (RecordingMeter, the
// arithmetic in player/core/rules/rec_audio.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/media/av/sample_grabber.h"
#include "engine/media/capture/capture_graph.h"
#include "engine/media/capture/loopback_source.h"
#include "engine/queue/que.h"
#include "player/core/rules/rec_audio.h"
#include "ui/canvas.h"
#include "ui/dialog.h"

namespace qx::player {

inline constexpr int kIddRecAudio = 349;
inline constexpr int kIdcRecDevice = 1097;
inline constexpr int kIdcRecFormat = 1104;
inline constexpr int kIdcRecStereo = 1089;
inline constexpr int kIdcRecGain = 1116;
inline constexpr int kIdcRecRate = 1106;
inline constexpr int kIdcRecBitsLabel = 1105;
inline constexpr int kIdcRecBits = 1107;
inline constexpr int kIdcRecSoundSettings = 1113;
inline constexpr int kIdcRecVolumeMixer = 1114;
inline constexpr int kIdcRecAudioMixer = 1115;
inline constexpr int kIdcRecEnter = 1117;
// The document's command.
inline constexpr int kCmdRecordAudio = 32916;

const qxui::DialogTemplate& RecAudioTemplate();

// The source of a device name: "ループバック音源" or a render endpoint's
// loopback, else the capture device of that name; null when none.
std::unique_ptr<SoundSource> CreateAudioSourceFilter(const std::string& name);

class CDlgRecAudio : public qxui::Dialog {
 public:
  static constexpr int kMeterTimer = 0;

  explicit CDlgRecAudio(qxui::Window* parent = nullptr);
  ~CDlgRecAudio() override;

  // ---- the choices (kept between openings) ----
  std::string deviceText;
  int32_t deviceIndex = -1;
  int32_t formatIndex = 1;  // 0 WAV, 1 M4A
  int32_t rateIndex = 0;
  int32_t bitsIndex = 0;
  int32_t stereo = 1;
  double gain = 1.0;
  // What OK made of them.
  RecordingSettings result;

  // The audio mixer's program path and its path file (AMixerPath.bin), set
  // by the opener for 1115.
  std::string* mixerProgram = nullptr;
  std::string mixerPathFile;

  // ---- the preview (interface thread; tests read it) ----
  int32_t DeviceCount() const { return deviceCount_; }
  int32_t LoopbackIndex() const { return loopbackIndex_; }
  const std::string& PreviewName() const { return previewName_; }
  // The previewed device's own channels (0: it has no source).
  int32_t PreviewChannels() const { return previewChannels_; }
  const SoundCapture& PreviewSource() const { return sound_; }
  RecordingMeter meter;
  // Where the meters were last drawn.
  RecordingMeterLayout Layout() const { return layout_; }

  void FillDeviceList();
  void FillFormatLists(bool m4a);
  void StartPreview(const std::string& name);
  void StopPreview();
  void ReleaseGraph();
  // The two bars at the layout's places of the canvas (the client area).
  void DrawMeters(qxui::Canvas& canvas, double left, double right);

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnOK() override;
  void OnCancel() override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnTimer(int id) override;
  void OnDestroy() override;

 private:
  void OnFormatChange();
  void OnDeviceChange();
  void TakeValues();
  void ShowMixerButton();
  std::string SelectedDevice();
  void LaunchMixer();
  void StopSource();

  int32_t deviceCount_ = 0;
  int32_t loopbackIndex_ = -1;
  SoundCapture sound_;
  CSampleGrabberCB grabber_;
  CRingBuffer ring_;
  std::string previewName_;
  int32_t previewChannels_ = 0;
  bool timerRunning_ = false;
  RecordingMeterLayout layout_;
  qxui::Canvas bars_[2];
};

}  // namespace qx::player
