// The geometry tools' dialogs: resize (198), rotation by an angle (174),
// the 3D turn (259), canvas change (171) and the new canvas (219). They
// preview nothing; the commands read their fields after OK.
#pragma once

#include <cstdint>

#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIdcNewWidth = 1005;
inline constexpr int kIdcWidthGiven = 1006;
inline constexpr int kIdcHeightGiven = 1007;
inline constexpr int kIdcNewHeight = 1008;
inline constexpr int kIdcSizeInput = 1042;
inline constexpr int kIdcTypeChoice = 1079;
inline constexpr int kIdcCanvasCentre = 1132;
inline constexpr int kIdcCanvasFit = 1133;
inline constexpr int kIdcCanvasTransparent = 1134;
inline constexpr int kIdcWidthSpin = 1135;
inline constexpr int kIdcHeightSpin = 1136;
inline constexpr int kIdcAngle = 1137;
inline constexpr int kIdcShownSize = 1269;
inline constexpr int kIdcColour1Change = 1350;
inline constexpr int kIdcColour1Swatch = 1351;
inline constexpr int kIdcColour2Swatch = 1353;
inline constexpr int kIdcColour2Change = 1354;
inline constexpr int kIdcTurnStrength = 1355;
inline constexpr int kIdcColour2Label = 1355;

// "サイズ変更" (198). The caller sets the old and shown sizes before each
// run; the new size starts from the old one at every opening. Enter (the
// hidden default button 1042) completes the side not given and stays open;
// OK needs a side given.
class CDlgResolution : public qxui::Dialog {
 public:
  explicit CDlgResolution(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int32_t oldWidth = 0, oldHeight = 0;
  int32_t shownWidth = 0, shownHeight = 0;
  int32_t newWidth = 1, newHeight = 1;
  int32_t widthGiven = 1, heightGiven = 1;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void EnableSides();
  void CompleteSides();
};

// "指定角回転" (174): the angle in degrees, -360..360, carried over.
class CDlgRotate : public qxui::Dialog {
 public:
  explicit CDlgRotate(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  float angle = 0;

 protected:
  void DoDataExchange(qxui::DataExchange& dx) override;
};

// "キャンバス変更" (171): the canvas size (1..9999) and its three boxes,
// carried over.
class CDlgCanvas : public qxui::Dialog {
 public:
  explicit CDlgCanvas(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int32_t width = 640, height = 480;
  int32_t transparent = 0, centre = 0, fit = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

// "3D回転" (259): the type (0 about the vertical centre line, 1 about the
// horizontal one), the angle (-90..90 degrees) and the 3D strength
// (0..100). The edits work on copies: only OK changes the accepted values.
class CDlg3DRotation : public qxui::Dialog {
 public:
  explicit CDlg3DRotation(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int32_t type = 0;
  double angle = 45.0;
  int32_t strength = 50;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

// "新しいキャンバス" (219): the size (1..9999), the background type (0 one
// colour, 1 a gradient from top to bottom, 2 from left to right) and two
// COLORREFs, edited on copies (the swatches show the copies; colour 2's
// controls only for a gradient) and accepted on OK.
class CDlgNewCanvas : public qxui::Dialog {
 public:
  explicit CDlgNewCanvas(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  int32_t width = 640, height = 480;
  int32_t type = 0;
  uint32_t colour1 = 0xFFFFFF, colour2 = 0xFFFFFF;
  // The colours as the dialog shows them while it runs.
  uint32_t editColour1 = 0xFFFFFF, editColour2 = 0xFFFFFF;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnDrawItem(int id, qxui::Canvas& canvas) override;

 private:
  void ShowColour2(bool shown);
  void ChangeColour(uint32_t* colour, const char* caption, int swatch);
};

}  // namespace qx::picture
