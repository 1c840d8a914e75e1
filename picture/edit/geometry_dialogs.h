// The geometry tools' dialogs: resize (198), rotation by an angle (174) and
// canvas change (171). They preview nothing; the commands read their fields
// after OK.
#pragma once

#include <cstdint>

#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIdcNewWidth = 1005;
inline constexpr int kIdcWidthGiven = 1006;
inline constexpr int kIdcHeightGiven = 1007;
inline constexpr int kIdcNewHeight = 1008;
inline constexpr int kIdcSizeInput = 1042;
inline constexpr int kIdcCanvasCentre = 1132;
inline constexpr int kIdcCanvasFit = 1133;
inline constexpr int kIdcCanvasTransparent = 1134;
inline constexpr int kIdcWidthSpin = 1135;
inline constexpr int kIdcHeightSpin = 1136;
inline constexpr int kIdcAngle = 1137;
inline constexpr int kIdcShownSize = 1269;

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

}  // namespace qx::picture
