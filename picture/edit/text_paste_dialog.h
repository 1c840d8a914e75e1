// "テキストの貼り付け" (199): one line of text with its font, colour, outline,
// shadow and antialiasing, rendered into a picture with straight alpha that
// the text paste command (kTextPaste) makes the document's floating clip. The
// dialog shows a sample of its settings (the fixed text "日本語 AB ab 12")
// at the window's scale, reads its settings from the program's settings at
// every opening and writes them back on OK only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture/core/create/text_anime.h"
#include "picture/core/settings.h"
#include "ui/canvas.h"
#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIdcTextPasteInput = 1042;  // hidden default button: Enter redraws the sample
inline constexpr int kIdcTextPasteAngle = 1137;
inline constexpr int kIdcTextPasteText = 1272;
inline constexpr int kIdcTextPasteFont = 1273;
inline constexpr int kIdcTextPasteAntialias = 1274;
inline constexpr int kIdcTextPasteColour = 1275;
inline constexpr int kIdcTextPasteDarkness = 1276;
inline constexpr int kIdcTextPasteDarknessSpin = 1277;
inline constexpr int kIdcTextPasteDistance = 1278;
inline constexpr int kIdcTextPasteDistanceSpin = 1279;
inline constexpr int kIdcTextPasteOutlineColour = 1280;
inline constexpr int kIdcTextPasteAngleSpin = 1281;
inline constexpr int kIdcTextPasteFace = 1282;
inline constexpr int kIdcTextPasteStyle = 1283;
inline constexpr int kIdcTextPasteSize = 1284;
inline constexpr int kIdcTextPasteColourSwatch = 1285;
inline constexpr int kIdcTextPasteOutlineSwatch = 1286;
inline constexpr int kIdcTextPasteHatching = 1287;
inline constexpr int kIdcTextPasteBlack = 1288;
inline constexpr int kIdcTextPasteOutline = 1353;
inline constexpr int kIdcTextPasteThickness = 1382;
inline constexpr int kIdcTextPasteThicknessSpin = 1383;

inline constexpr const char* kTextPasteEmptyText = "テキストを入力して下さい";
inline constexpr const char* kTextColourCaption = "テキスト色の変更";
inline constexpr const char* kOutlineColourCaption = "縁取り色の変更";
inline constexpr const char* kTextPasteSampleText = "日本語 AB ab 12";
// The window height at which the sample and the fonts are drawn 1:1.
inline constexpr double kTextPasteDesignHeight = 452.0;

// The dialog font's record as the renderer takes it, and back.
TextAnimeFont RenderFontOf(const LogFontW& font);
LogFontW LogFontWOf(const TextAnimeFont& font);
// The style label of a font: "太字 斜体", "斜体", "太字" or "標準".
const char* FontStyleLabel(const LogFontW& font);
// The size label: "%dPt" of |height x 72 / dpiY| rounded.
std::string FontSizeLabel(int32_t height, double dpiY);

class CDlgTextSetup : public qxui::Dialog {
 public:
  // config: the program's settings, read at every opening and written on OK.
  explicit CDlgTextSetup(ConfigBlock& config, qxui::Window* parent = nullptr);
  ~CDlgTextSetup() override;
  static const qxui::DialogTemplate& Template();

  std::string text;
  LogFontW chosenFont;
  LogFontW drawingFont;  // the chosen font at the sample scale
  double scale = 1.0;
  uint32_t textColour = 0, outlineColour = 0x0000FF;  // COLORREF
  int32_t antialias = 1, outline = 0, thickness = 1;
  int32_t darkness = 64, distance = 4, angle = 45;
  int32_t hatching = 0, blackBack = 0;

  // The rendered picture after OK (B, G, R, A, straight alpha, rows
  // top-down); the caller takes it over.
  std::vector<uint32_t> result;
  int32_t resultWidth = 0, resultHeight = 0;

  // The text with the dialog's values into the result; false, rendering
  // nothing, when the values do not pass the data exchange.
  bool RenderTextPicture(const std::string& line);
  // The drawing font from the chosen one and the scale, and the labels.
  void UpdateFontLabels();
  // The sample redrawn with the fixed text (kept as it was when the values
  // do not pass).
  void DrawSample();
  // The sample as it was last drawn (trunc(300 s) x trunc(100 s)).
  const qxui::Canvas& SampleBitmap() const { return sample_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnDrawItem(int id, qxui::Canvas& canvas) override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnSize(int sizeType, int cx, int cy) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  void TakeScale();
  void LoadSettings();
  void StoreSettings();
  void EnableOutlineControls();
  void MakeSampleBitmap();
  TextLineStyle Style() const;

  ConfigBlock& config_;
  std::unique_ptr<TextRasterizer> rasterizer_;
  std::unique_ptr<TextLineRenderer> renderer_;
  qxui::Canvas sample_;
  bool recreate_ = false;
};

}  // namespace qx::picture
