// The picture and sound adjustment dialogs of the Options menu. The video
// adjustment (332), the noise filter (340) and the equaliser (339) work live:
// each change goes into the settings at once and the view redraws (the sound
// path reads the equaliser per buffer), and キャンセル writes back the copy
// taken when the dialog opened. The aspect ratio (338) and the audio offset
// (347) store on OK. The trimming dialog (331) lives in the view and draws
// the crop overlay over the video window while it is open.
#pragma once

#include <cstdint>

#include "cutter/core/adjust.h"
#include "cutter/core/settings.h"
#include "ui/dialog.h"

namespace qx::cutter {

class CQXVEditView;

inline constexpr int kIdcAdjustCheck = 1039;    // first switch of every dialog here
inline constexpr int kIdcAdjustSlider = 1049;   // video: + Adjustment
inline constexpr int kIdcAdjustValue = 1054;    // video: + Adjustment
inline constexpr int kIdcAdjustDefault = 1020;  // the reset button of the live dialogs
inline constexpr int kIdcNoiseRange = 1096;
inline constexpr int kIdcNoiseStrength = 1097, kIdcNoiseStrengthValue = 1098;
inline constexpr int kIdcNoiseEdge = 1099, kIdcNoiseEdgeValue = 1100;
inline constexpr int kIdcEqSlider = 1074;  // .. 1084, the booster last
inline constexpr int kIdcEqValue = 1085;   // .. 1095
inline constexpr int kIdcAspectWidth = 1020, kIdcAspectHeight = 1019;
inline constexpr int kIdcOffsetTime = 1073, kIdcOffsetLossless = 1105;
inline constexpr int kIdcTrimX = 1040, kIdcTrimXSpin = 1041, kIdcTrimY = 1042, kIdcTrimYSpin = 1043;
inline constexpr int kIdcTrimW = 1044, kIdcTrimWSpin = 1045, kIdcTrimH = 1046, kIdcTrimHSpin = 1047;
inline constexpr int kIdcTrimMouse = 1020, kIdcTrimInput = 1048;

inline constexpr const char* kTrimTooSmallText = "サイズが小さすぎます";

// Asks the view to show its frame again with the settings as they are now
// (nothing without a view).
void RedrawView(CQXVEditView* view);

// A live dialog: it edits a settings record in place and, on キャンセル,
// writes back the copy taken when it opened.
template <class Record, class Copy>
class LiveAdjustDialog : public qxui::Dialog {
 public:
  LiveAdjustDialog(const qxui::DialogTemplate& resource, Record& config, CQXVEditView* redraw, qxui::Window* parent)
      : Dialog(resource, parent), config_(config), view_(redraw) {}

 protected:
  bool OnInitDialog() override {
    Dialog::OnInitDialog();
    saved_ = Copy::Take(config_);
    SetUpControls();
    ShowValues();
    return true;
  }
  void OnCancel() override {
    saved_.Restore(&config_);
    Dialog::OnCancel();
  }
  // Ranges and lists, once at start.
  virtual void SetUpControls() = 0;
  // The controls from the settings.
  virtual void ShowValues() = 0;
  void Redraw() { RedrawView(view_); }

  Record& config_;

 private:
  CQXVEditView* view_;
  Copy saved_;
};

// Video colour adjustments (live).
class CDlgFilter : public LiveAdjustDialog<CutterConfig, VideoAdjustCopy> {
 public:
  // redraw: the view that shows the effect (may be null).
  CDlgFilter(CutterConfig& config, CQXVEditView* redraw, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

 protected:
  void SetUpControls() override;
  void ShowValues() override;
};

// The spatial noise filter (live).
class CDlgNoiseF : public LiveAdjustDialog<CutterConfig2, NoiseCopy> {
 public:
  CDlgNoiseF(CutterConfig2& config, CQXVEditView* redraw, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

 protected:
  void SetUpControls() override;
  void ShowValues() override;
};

// The ten-band equaliser with its booster (live: the sound path picks the
// gains up with its next buffer).
class CDlgEqulizer : public LiveAdjustDialog<CutterConfig1, EqualizerCopy> {
 public:
  explicit CDlgEqulizer(CutterConfig1& config, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

 protected:
  void SetUpControls() override;
  void ShowValues() override;
};

// The display aspect ratio (stored on OK).
class CDlgAspect : public qxui::Dialog {
 public:
  explicit CDlgAspect(CutterConfig& config, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void EnableEdits();
  CutterConfig& config_;
  int on_ = 0;
  double width_ = 4, height_ = 3;
};

// The audio offset of QXV movies (stored on OK).
class CDlgAudioDelay : public qxui::Dialog {
 public:
  explicit CDlgAudioDelay(CutterConfig2& config, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void EnableFields();
  CutterConfig2& config_;
  int on_ = 0, lossless_ = 0;
  double offset_ = 0;
};

// The crop rectangle. The view sets the members, runs it, and reads them
// back after OK; the overlay window shows the rectangle over the video
// window while the dialog is open.
class CDlgTrimming : public qxui::Dialog {
 public:
  explicit CDlgTrimming(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int32_t on = 0, x = 0, y = 0, width = 320, height = 240;
  int32_t frameWidth = 320, frameHeight = 240;
  qxui::Window* videoWindow = nullptr;    // owned by the view
  qxui::Window* overlayWindow = nullptr;  // owned by the view
  bool neverEnlarge = false;
  int32_t mouseAllowed = 0;    // set by the view
  int32_t mouseRequested = 0;  // result: OK asked for a rectangle drawn with the mouse

  // Moves the overlay onto the rectangle of the fields (hidden while the
  // switch is off); false when a field does not validate.
  bool DrawOverlay();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void EnableFields();
};

}  // namespace qx::cutter
