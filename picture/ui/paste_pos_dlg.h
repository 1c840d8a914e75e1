// CDlgPastePos (dialog 256): where the paste picture goes, per direction
// either a given position or an edge or the middle. The view opens it from
// its context menu while a paste is being placed; the values are kept for
// the run.
#pragma once

#include <cstdint>

#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIdcPasteModeX = 1374;
inline constexpr int kIdcPasteModeY = 1375;
inline constexpr int kIdcPasteX = 1354;
inline constexpr int kIdcPasteY = 1355;
inline constexpr int kIdcPasteSpinX = 1387;
inline constexpr int kIdcPasteSpinY = 1388;

class CDlgPastePos : public qxui::Dialog {
 public:
  explicit CDlgPastePos(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  // 0 the given value, 1 left / top, 2 centre / middle, 3 right / bottom.
  int32_t modeX = 0;
  int32_t modeY = 0;
  int32_t x = 0;  // -9999 .. 9999
  int32_t y = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  // Each edit and its spin take input only while its mode is 0.
  void EnableValues();
};

}  // namespace qx::picture
