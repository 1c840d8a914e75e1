// The filters' parameter dialogs, members of the document's editor (built
// with it, so their preview flags carry over between openings), and the
// commands that run them through the previewed filter's frame.
#pragma once

#include <cstdint>
#include <memory>

#include "picture/edit/geometry_dialogs.h"
#include "picture/edit/preview_dialog.h"

namespace qx::picture {

class PictureEditor;

inline constexpr int kIdcBrightness = 1022;
inline constexpr int kIdcContrast = 1024;
inline constexpr int kIdcBrightnessLabel = 1027;
inline constexpr int kIdcContrastLabel = 1028;
inline constexpr int kIdcStrength = 1018;  // the one-slider dialogs' slider
inline constexpr int kIdcStrengthLabel = 1020;
inline constexpr int kIdcSaturationLabel = 1031;
inline constexpr int kIdcSaturation = 1032;
inline constexpr int kIdcTemperature = 1033;
inline constexpr int kIdcTemperatureLabel = 1034;
inline constexpr int kIdcSmoothingRange = 1096;
inline constexpr int kIdcSmoothingStrength = 1097;
inline constexpr int kIdcSmoothingStrengthLabel = 1098;
inline constexpr int kIdcEdgeSensitivity = 1099;
inline constexpr int kIdcEdgeSensitivityLabel = 1100;
inline constexpr int kIdcLevelChoice = 1009;  // colour or grey level count
inline constexpr int kIdcDither = 1010;
inline constexpr int kIdcWebSafe = 1011;
inline constexpr int kIdcFixedPalette = 1012;
inline constexpr int kIdcPlainAverage = 1012;
inline constexpr int kIdcSepia = 1013;

// "明るさ・コントラスト" (143): brightness and contrast, -100..100, page 10,
// 0 at every opening; posts WM_APP+1 (brightness, contrast), off -1000, 0;
// nothing at opening.
class CDlgBright : public CPreviewDialog {
 public:
  explicit CDlgBright(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
  int32_t Brightness() const { return values[0]; }
  int32_t Contrast() const { return values[1]; }
};

// "色温度・彩度" (146): temperature 1033 (label 1034) and saturation 1032
// (label 1031), -100..100, page 10, 0 at every opening; posts WM_APP+2
// (temperature, saturation), off -1000, 0; nothing at opening.
class CDlgTemp : public CPreviewDialog {
 public:
  explicit CDlgTemp(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
  int32_t Temperature() const { return values[0]; }
  int32_t Saturation() const { return values[1]; }
};

// The one-slider dialogs: slider 1018 with its label 1020.
// "鮮鋭化" (144): strength 0..100, page 10, 0; WM_APP+3, off -1; posts at opening.
class CDlgSharp : public CPreviewDialog {
 public:
  explicit CDlgSharp(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
};

// "ぼかし" (147): strength 0..100, page 10, 0; WM_APP+4, off -1; posts at opening.
class CDlgShade : public CPreviewDialog {
 public:
  explicit CDlgShade(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
};

// "二値化" (142): threshold 0..255, page 10, 128; WM_APP+5, off -1000;
// posts at opening; the box's click reads the slider again.
class CDlgMonoColor : public CPreviewDialog {
 public:
  explicit CDlgMonoColor(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
};

// "半透明化" (170): strength 0..100, page 10, 0; WM_APP+7, off -1000;
// posts at opening.
class CDlgHalfTransparent : public CPreviewDialog {
 public:
  explicit CDlgHalfTransparent(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
};

// "色相の調整" (148): phase in degrees -180..180, page 10, 0; WM_APP+8, off
// -1000; posts at opening.
class CDlgColor : public CPreviewDialog {
 public:
  explicit CDlgColor(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
};

// "モザイク" (220): block size 1..128, the default page (25), 1; WM_APP+25,
// off -1000; nothing at opening. Its label 1020 is a bound field, the box's
// click reads the slider again, and OK reads it once more.
class CDlgMozaiku : public CPreviewDialog {
 public:
  explicit CDlgMozaiku(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

 protected:
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

// "エッジ保存平滑化" (231): the range combo 1096 ("3x3ピクセル", "5x5ピクセル",
// "7x7ピクセル", 0 at every opening), strength 1097 (label 1098) and edge
// sensitivity 1099 (label 1100), 0..100, the default page (20), 75 at every
// opening. Posts WM_APP+26 with range << 16 | strength << 8 | sensitivity,
// off 0x30000; posts at opening; a change of range posts as the end of a
// drag does.
class CDlgNoiseF : public CPreviewDialog {
 public:
  explicit CDlgNoiseF(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
  int32_t range = 0;
  int32_t Strength() const { return values[0]; }
  int32_t Sensitivity() const { return values[1]; }
  PreviewTuple Packed() const override;

 protected:
  bool OnInitDialog() override;
};

// "減色" (135): the colour count (combo 1009, "2色" .. "256色": index i for
// 2^(i+1) colours), dithering 1010, web-safe colours 1011 and fixed palette
// 1012. Its fields carry over between openings.
class CDlgColorReduction : public qxui::Dialog {
 public:
  explicit CDlgColorReduction(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
  int32_t colorIndex = 7;
  int32_t dither = 0, webSafe = 0, fixedPalette = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

// "モノトーン化" (137): the level count (combo 1009, "2階調" .. "256階調": index
// i for 2^(i+1) levels), dithering 1010, plain average 1012 and sepia 1013.
// Its fields carry over between openings.
class CDlgGrayScale : public qxui::Dialog {
 public:
  explicit CDlgGrayScale(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
  int32_t levelIndex = 7;
  int32_t dither = 0, plainAverage = 0, sepia = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

class FilterDialogs {
 public:
  CDlgBright bright;
  CDlgTemp temp;
  CDlgSharp sharp;
  CDlgShade shade;
  CDlgMonoColor monoColor;
  CDlgHalfTransparent halfTransparent;
  CDlgColor color;
  CDlgMozaiku mozaiku;
  CDlgNoiseF noiseF;
  CDlgColorReduction colorReduction;
  CDlgGrayScale grayScale;
  // The geometry tools' (the resize dialog on the heap, as it always was).
  std::unique_ptr<CDlgResolution> resolution = std::make_unique<CDlgResolution>();
  CDlgRotate rotate;
  CDlgCanvas canvas;
  CDlg3DRotation rotation3D;
  CDlgNewCanvas newCanvas;
};

// Makes the editor's dialogs and registers their commands on its document:
// the previewed filters kBrightnessContrast, kTemperatureSaturation, kHue, kThreshold, kSharpen, kBlur, kMosaic,
// kEdgePreservingSmooth and kTranslucent, and the dialog tools kReduceColours (colour reduction) and kMonotone
// (monotone).
void RegisterFilterDialogCommands(PictureEditor& editor);

}  // namespace qx::picture
