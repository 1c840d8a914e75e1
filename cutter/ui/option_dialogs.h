// Small option dialogs of the cutter's commands: the thread limit for
// multi-threaded work (371), what a saved movie list includes (373) and the
// period and effect of a new transition (368). They hold their values in
// public members that the caller sets before and reads after the modal run;
// none touches the settings itself.
#pragma once

#include <cstdint>

#include "ui/dialog.h"

namespace qx::cutter {

inline constexpr int kIdcThreadLimit = 1073;
inline constexpr int kIdcSaveAudio = 1105;
inline constexpr int kIdcSaveOverlay = 1106;
inline constexpr int kIdcSaveZoom = 1107;
inline constexpr int kIdcSaveAdjust = 1018;
inline constexpr int kIdcSelectAll = 1020;
inline constexpr int kIdcClearAll = 1021;
inline constexpr int kIdcSaveRelative = 1039;
inline constexpr int kIdcTransitionPeriod = 1141;
inline constexpr int kIdcTransitionEffect = 1117;

class CDlgThreadNum : public qxui::Dialog {
 public:
  explicit CDlgThreadNum(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int32_t threadLimit = 16;  // 1..16, in and out

 protected:
  void DoDataExchange(qxui::DataExchange& dx) override;
};

class CDlgSaveOption : public qxui::Dialog {
 public:
  explicit CDlgSaveOption(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  // The five switches, 0 or 1: audio tracks, composed video, zoom regions,
  // adjustments, relative paths.
  int32_t audioTracks = 0, overlays = 0, zooms = 0, adjustments = 0, relativePaths = 0;

 protected:
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  // Sets the first four boxes; the relative-path box is left as it is.
  void SetFour(int check);
};

class CDlgTransitionAdd : public qxui::Dialog {
 public:
  explicit CDlgTransitionAdd(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  // Results: the period (0.1 .. 99999 s; 1.0 at the start) and the effect
  // (0 .. 21, the first at the start).
  double period = 1.0;
  int32_t effect = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

}  // namespace qx::cutter
