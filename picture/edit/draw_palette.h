// The draw palette "描画パレット" (249): the modeless window holding the
// drawing tools' settings. The editing module makes it once per document
// and then only shows and hides it; its settings last as long as the
// document and are never written to the settings files.
#pragma once

#include <cstdint>

#include "ui/dialog.h"

namespace qx::picture {

inline constexpr int kIdcDrawCornerWidth = 1005;
inline constexpr int kIdcDrawCornerHeight = 1008;
inline constexpr int kIdcDrawType = 1079;
inline constexpr int kIdcDrawCornerWidthSpin = 1135;
inline constexpr int kIdcDrawCornerHeightSpin = 1136;
inline constexpr int kIdcDrawForeChange = 1275;
inline constexpr int kIdcDrawColourPick = 1327;
inline constexpr int kIdcDrawBackChange = 1328;
inline constexpr int kIdcDrawFill = 1353;
inline constexpr int kIdcDrawForeSwatch = 1379;
inline constexpr int kIdcDrawBackSwatch = 1380;
inline constexpr int kIdcDrawPenWidth = 1411;
inline constexpr int kIdcDrawPenWidthLabel = 1412;

// The drawing tools by their draw type.
enum DrawType : int32_t {
  kDrawFree = 0,
  kDrawLine = 1,
  kDrawRect = 2,
  kDrawRoundRect = 3,
  kDrawEllipse = 4,
  kDrawFloodFill = 5,
  kDrawColourPick = 6,  // not in the list: button 1327 enters and leaves it
};

class CDlgDrawPalette : public qxui::Dialog {
 public:
  explicit CDlgDrawPalette(qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

  // The window told when the palette is closed (Esc or the close box), and
  // the message it is posted.
  qxui::Window* notifyWindow = nullptr;
  uint32_t notifyMessage = 0;

  int32_t drawType = kDrawFree;
  uint32_t foreColour = 0x000000;  // COLORREF
  uint32_t backColour = 0xFFFFFF;
  int32_t fill = 0;
  int32_t cornerWidth = 50, cornerHeight = 50;  // 1..999
  int32_t penWidth = 1;                         // 1..64
  bool created = false;

  // Shows the palette over owner: made the first time (the pen width then
  // 1) and centred on owner's window without repainting; afterwards only
  // shown again. False when the window cannot be made.
  bool ShowOver(qxui::Window* owner);
  void Hide();
  // Button 1327: colour picking on, or off back to the list's type.
  void ToggleColorPick();
  // Enables the controls the draw type uses.
  void UpdateControlStates();
  // The swatches show the colours again.
  void RepaintSwatches();

 protected:
  bool OnInitDialog() override;
  // Enter keeps the palette open and takes the fields.
  void OnOK() override;
  // Esc and the close box: the notified window hides the palette.
  void OnCancel() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnDrawItem(int id, qxui::Canvas& canvas) override;

 private:
  void ChangeColour(uint32_t* colour, const char* caption, int swatch);
  void ShowPenWidth();
};

}  // namespace qx::picture
