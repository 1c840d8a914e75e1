// CDlgVolume (dialog 149, "音量"): the recorder's small modeless window
// beside the preview with a two-bar peak meter of the chosen sound input and
// the recording gain: a factor of 1 to 16 times and a volume slider, or,
// while the automatic gain control runs, the automatic gain it would apply.
//
// The meter runs its own sound input (OpenSoundSource, as a recording's),
// converted to 44100 Hz stereo 16-bit into a one-second ring; timer 0 takes
// a tenth of a second at a time from it on the interface thread. The factor
// and volume are the recording's: every change reaches the frame worker's
// atomics. Its arithmetic is recorder/core/volume_meter.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/av/sample_grabber.h"
#include "engine/media/capture/capture_graph.h"
#include "engine/media/capture/loopback_source.h"
#include "engine/queue/que.h"
#include "recorder/core/volume_meter.h"
#include "ui/area_tool_tip.h"
#include "ui/canvas.h"
#include "ui/command.h"
#include "ui/dialog.h"

namespace qx::recorder {

class CVidlogDlg;

const qxui::DialogTemplate& VolumeTemplate();

// Popup 2 of menu 145 for the volume window: "サウンド設定" and "音量ミキサー"
// (disabled without pavucontrol), then the separator and
// "QXVオーディオミキサー" only for the suite's audio mixer input.
qxui::MenuItem BuildVolumeMenu(bool audioIsMixer, bool haveSoundPanel);

// The source of an input name: a render endpoint's loopback or
// "ループバック音源", else the capture device of that name; null when none.
std::unique_ptr<SoundSource> CreateAudioInputFilter(const std::string& name);

class CDlgVolume : public qxui::Dialog {
 public:
  // owner: the main dialog (code 14, the audio mixer flag, the settings and
  // the worker's gain); shown: the preview's switch that close clears.
  CDlgVolume(CVidlogDlg& owner, int32_t* shown);
  ~CDlgVolume() override;

  // Meters the input (the same name again does nothing; another one stops
  // the first). An input without a source leaves the levels at 0.
  void SetInput(const std::string& name);
  // Stops metering, clears the name and the levels, repaints.
  void StopInput();
  void SetAgc(bool on);
  // The close box: clears the preview's switch, stops metering, hides.
  void Close();
  // The recording gain as Config.bin keeps it (volumeGainIndex,
  // volumeLevel).
  void LoadGain(int32_t gainIndex, int32_t storedLevel);
  int32_t GainIndex() const { return ItemOfFactor(meter.factor); }
  int32_t StoredLevel() const { return StoredLevelOfVolume(meter.volume); }
  // Writes factor and volume to the frame worker's atomics.
  void PublishGain();

  bool Metering() const { return metering_; }
  const std::string& InputName() const { return inputName_; }
  // Real opens of a source so far (a probe open not counted).
  int32_t SourceOpens() const { return sourceOpens_; }
  const SoundCapture& Sound() const { return sound_; }
  // The tip over the meter (empty when none is up).
  std::string TipText() const;
  // The context menu at a screen point, and its commands.
  void ShowContextMenu(int screenX, int screenY);
  void OnMenuCommand(int cmd);

  // ---- State (tests read it) ----
  VolumeMeter meter;
  qxui::MenuItem lastMenu;
  qxui::Point tapPoint{};

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;
  void OnOK() override {}
  void OnPaint(qxui::Canvas& canvas) override;
  void OnTimer(int id) override;
  void OnRButtonUp(int x, int y, uint32_t flags) override;
  void OnContextMenu(int screenX, int screenY) override;
  void OnMouseMove(int x, int y, uint32_t flags) override;
  void OnMouseLeave() override;
  void OnGestureTwoFingerTap(qxui::Point centre) override;
  void OnDestroy() override;

 private:
  void OnFactorChange();
  void OnSlider();
  // The end of SetAgc and of a factor change: the slider's state, the
  // static, a repaint.
  void ShowGain();
  void FillFactorItems();
  void CloseSource();

  CVidlogDlg& owner_;
  int32_t* shown_;
  std::string inputName_;
  bool metering_ = false;
  int32_t sourceOpens_ = 0;

  CRingBuffer ring_;
  CSampleGrabberCB grabber_;
  SoundCapture sound_;
  std::vector<uint8_t> block_;

  MeterGeometry geometry_;
  qxui::Canvas bars_[2];
  std::unique_ptr<qxui::AreaToolTip> tip_;
};

}  // namespace qx::recorder
