// Two small option dialogs of the cutter's commands: the thread limit for
// multi-threaded work (371) and what a saved movie list includes (373). They
// hold their values in public members that the caller sets before and reads
// after the modal run; neither touches the settings itself.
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

}  // namespace qx::cutter
