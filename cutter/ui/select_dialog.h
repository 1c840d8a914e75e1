// DlgSelectEx (dialog 362): picks one entry of a list (an output format) and
// optionally a speed change with pitch correction. The caller sets the
// caption, prompt and entries before DoModal and reads the results after OK.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/dialog.h"

namespace qx::cutter {

inline constexpr int kIdcSelectPrompt = 1129;
inline constexpr int kIdcSelectList = 1128;  // the plain choice's combo
inline constexpr int kIdcSelectCombo = 1130;
inline constexpr int kIdcSpeedOn = 1039;
inline constexpr int kIdcSpeedFactor = 1073;
inline constexpr int kIdcPitchOn = 1105;

inline constexpr const char* kSpeedRangeText = "速度の数値を変更して下さい\n速度の数値は0.1～100で指定します";

// DlgSelect (dialog 360): picks one entry of a list (the still picture's
// format). The caller sets the caption, prompt and entries before DoModal and
// reads the selected index after OK.
class DlgSelect : public qxui::Dialog {
 public:
  explicit DlgSelect(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  std::string caption;
  std::string prompt;
  std::vector<std::string> entries;
  int32_t selected = 0;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class DlgSelectEx : public qxui::Dialog {
 public:
  explicit DlgSelectEx(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  // ---- set by the caller ----
  std::string caption;
  std::string prompt;
  std::vector<std::string> entries;
  int32_t pitchOffered = 1;

  // ---- results (after OK) ----
  int32_t selected = 0;
  int32_t speedOn = 0;
  double speed = 2.0;
  int32_t pitchOn = 0;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void EnableSpeedFields();
};

// The factor typed into the dialog: a whole number text in 0.1 .. 100;
// false for anything else.
bool ParseSpeedFactor(const std::string& text, double* factor);

}  // namespace qx::cutter
