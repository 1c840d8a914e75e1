// CDlgCompoundPos (dialog 233): where the copied pictures are composed onto
// their targets, as an offset in pixels. The values are kept for the run.
#pragma once

#include <cstdint>

#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIdcCompoundX = 1354;
inline constexpr int kIdcCompoundY = 1355;

class CDlgCompoundPos : public qxui::Dialog {
 public:
  explicit CDlgCompoundPos(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int32_t x = 0;  // -9999 .. 9999
  int32_t y = 0;

 protected:
  void DoDataExchange(qxui::DataExchange& dx) override;
};

}  // namespace qx::picture
