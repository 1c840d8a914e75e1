/*
 * Shows a modeless palette and keeps its settings in public fields that the drawing tools read at
 * each mouse event. The constructor's handlers copy a control into its field as it changes; the
 * corner sizes and the fill box go through DoDataExchange, which takes them together or not at
 * all. ShowOver has to make the window first, and the created flag keeps Hide and RepaintSwatches
 * from touching it earlier. A change of drawType here is followed by UpdateControlStates, so that
 * the enabled controls match the tool.
 */
#include "picture/edit/draw_palette.h"

#include <algorithm>
#include <string>

#include "picture/ui/color_dialog.h"
#include "ui/canvas.h"

namespace qx::picture {

namespace {

using Ctl = qxui::Ctl;

constexpr const char* kForeCaption = "前景色の変更";
constexpr const char* kBackCaption = "背景色の変更";
constexpr const char* kPickStartText = "色選択の開始";
constexpr const char* kPickEndText = "色選択の終了";
constexpr int kMinCorner = 1, kMaxCorner = 999;
constexpr int kMinPen = 1, kMaxPen = 64;

}  // namespace

const qxui::DialogTemplate& CDlgDrawPalette::Template() {
  static const qxui::DialogTemplate t{
      249,
      "描画パレット",
      "MS UI Gothic",
      9,
      168,
      150,
      qxui::kDsMinimizeBox,
      {
          {Ctl::Static, -1, "描画タイプ(&T)", 8, 9, 56, 10},
          {Ctl::ComboBox, kIdcDrawType, "", 66, 7, 94, 90},
          {Ctl::Static, -1, "前景色", 8, 28, 30, 10},
          {Ctl::OwnerDraw, kIdcDrawForeSwatch, "", 40, 26, 24, 14},
          {Ctl::PushButton, kIdcDrawForeChange, "変更(&F)", 66, 26, 40, 14},
          {Ctl::Static, -1, "背景色", 8, 46, 30, 10},
          {Ctl::OwnerDraw, kIdcDrawBackSwatch, "", 40, 44, 24, 14},
          {Ctl::PushButton, kIdcDrawBackChange, "変更(&B)", 66, 44, 40, 14},
          {Ctl::CheckBox, kIdcDrawFill, "塗りつぶし(&X)", 8, 64, 80, 10},
          {Ctl::Static, -1, "角の幅(&W)", 8, 81, 50, 10},
          {Ctl::Edit, kIdcDrawCornerWidth, "", 60, 79, 36, 13, qxui::kCsBorder | qxui::kCsNumber},
          {Ctl::Spin, kIdcDrawCornerWidthSpin, "", 96, 79, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "角の高さ(&H)", 8, 97, 50, 10},
          {Ctl::Edit, kIdcDrawCornerHeight, "", 60, 95, 36, 13, qxui::kCsBorder | qxui::kCsNumber},
          {Ctl::Spin, kIdcDrawCornerHeightSpin, "", 96, 95, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "ペン幅(&P)", 8, 115, 40, 10},
          {Ctl::Slider, kIdcDrawPenWidth, "", 48, 112, 90, 15},
          {Ctl::Static, kIdcDrawPenWidthLabel, "", 140, 115, 20, 10},
          {Ctl::PushButton, kIdcDrawColourPick, "色選択の開始(&E)", 8, 131, 90, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgDrawPalette::Template);

CDlgDrawPalette::CDlgDrawPalette(qxui::Window* parent) : Dialog(Template(), parent) {
  // The clamp holds the stored type within 0 to 5, so the list can never yield kDrawColourPick
  // (6), whatever CurSel returns.
  OnNotify(kIdcDrawType, qxui::kNotifySelChange, [this] {
    drawType = std::clamp(Item(kIdcDrawType).CurSel(), 0, int(kDrawFloodFill));
    UpdateControlStates();
  });
  // The corner sizes are taken when the field loses the focus, not at each key, so a half-typed
  // number is not checked against 1..999.
  for (int id : {kIdcDrawCornerWidth, kIdcDrawCornerHeight})
    OnNotify(id, qxui::kNotifyKillFocus, [this] { UpdateData(true); });
  OnCommand(kIdcDrawFill, [this] { UpdateData(true); });
  OnNotify(kIdcDrawPenWidth, qxui::kNotifyScroll, [this] {
    penWidth = std::clamp(Item(kIdcDrawPenWidth).Pos(), kMinPen, kMaxPen);
    ShowPenWidth();
  });
  OnCommand(kIdcDrawColourPick, [this] { ToggleColorPick(); });
  OnCommand(kIdcDrawForeChange, [this] { ChangeColour(&foreColour, kForeCaption, kIdcDrawForeSwatch); });
  OnCommand(kIdcDrawBackChange, [this] { ChangeColour(&backColour, kBackCaption, kIdcDrawBackSwatch); });
}

bool CDlgDrawPalette::ShowOver(qxui::Window* owner) {
  // The flag is set only after Create succeeds, so a failed call is tried again the next time.
  // Later calls skip the centring and leave the palette where the user moved it.
  if (!created) {
    if (!Create(owner, false)) return false;
    created = true;
    if (owner) {
      // Centred on the owner's window rectangle (integer halves).
      const qxui::Rect o = owner->WindowRect(), p = WindowRect();
      // An owner at left 100 and 800 wide with a palette 300 wide gives 100 + 500 / 2 = 350. A
      // palette wider than its owner gets a negative offset and sticks out on both sides.
      const int left = o.left + (o.Width() - p.Width()) / 2, top = o.top + (o.Height() - p.Height()) / 2;
      Move({left, top, left + p.Width(), top + p.Height()});
    }
  }
  Show(qxui::kSwShow);
  return true;
}

void CDlgDrawPalette::Hide() {
  if (created) Show(qxui::kSwHide);
}

bool CDlgDrawPalette::OnInitDialog() {
  // The order must follow DrawType from 0 to 5, because the list index is stored as the type
  // without any mapping.
  for (const char* text : {"自由描画", "直線", "四角形", "角の丸い四角形", "楕円", "塗りつぶし"})
    Item(kIdcDrawType).AddString(text);
  // Colour picking has no list entry, so index 0 is selected in its place.
  Item(kIdcDrawType).SetCurSel(drawType == kDrawColourPick ? kDrawFree : drawType);
  penWidth = 1;
  Item(kIdcDrawPenWidth).SetRange(kMinPen, kMaxPen);
  Item(kIdcDrawPenWidth).SetPos(penWidth);
  Item(kIdcDrawCornerWidthSpin).SetRange(kMinCorner, kMaxCorner);
  Item(kIdcDrawCornerHeightSpin).SetRange(kMinCorner, kMaxCorner);
  ShowPenWidth();
  const bool ok = Dialog::OnInitDialog();
  UpdateControlStates();
  return ok;
}

void CDlgDrawPalette::OnOK() {
  UpdateData(true);
}

// The base class is not called, so the window survives with its settings. Without a window and a
// message to notify, closing does nothing.
void CDlgDrawPalette::OnCancel() {
  if (notifyWindow && notifyMessage) notifyWindow->PostMessage(notifyMessage, 0, 0);
}

void CDlgDrawPalette::DoDataExchange(qxui::DataExchange& dx) {
  // The exchange works on copies, so one bad field changes none of the settings: with width 20 and
  // height 0, the height fails its range and the stored width stays as it was.
  int w = cornerWidth, h = cornerHeight, f = fill;
  dx.Int(kIdcDrawCornerWidth, w, kMinCorner, kMaxCorner);
  dx.Int(kIdcDrawCornerHeight, h, kMinCorner, kMaxCorner);
  dx.Check(kIdcDrawFill, f);
  if (dx.saving && !dx.failed) {
    cornerWidth = w;
    cornerHeight = h;
    fill = f ? 1 : 0;
  }
}

void CDlgDrawPalette::ToggleColorPick() {
  // The list is disabled while picking and so remembers the earlier tool: from the ellipse,
  // drawType goes 4, 6 and back to 4.
  if (drawType == kDrawColourPick) {
    drawType = std::clamp(Item(kIdcDrawType).CurSel(), 0, int(kDrawFloodFill));
    Item(kIdcDrawColourPick).SetText(kPickStartText);
  } else {
    drawType = kDrawColourPick;
    Item(kIdcDrawColourPick).SetText(kPickEndText);
  }
  UpdateControlStates();
}

void CDlgDrawPalette::UpdateControlStates() {
  const int32_t t = drawType;
  const bool picking = t == kDrawColourPick;
  const bool shape = t == kDrawRect || t == kDrawRoundRect || t == kDrawEllipse;
  for (int id : {kIdcDrawType, kIdcDrawForeChange, kIdcDrawBackChange}) Item(id).Enable(!picking);
  Item(kIdcDrawFill).Enable(shape);
  for (int id : {kIdcDrawCornerWidth, kIdcDrawCornerWidthSpin, kIdcDrawCornerHeight, kIdcDrawCornerHeightSpin})
    Item(id).Enable(t == kDrawRoundRect);
  // This relies on the enum's order: types 0 to 4 draw with the pen, while the flood fill (5) and
  // the colour pick (6) do not.
  Item(kIdcDrawPenWidth).Enable(t <= kDrawEllipse);
  // The button stays usable for every type, as it is also the way out of picking.
  Item(kIdcDrawColourPick).Enable(true);
}

void CDlgDrawPalette::RepaintSwatches() {
  if (!created) return;
  Item(kIdcDrawForeSwatch).Invalidate();
  Item(kIdcDrawBackSwatch).Invalidate();
}

void CDlgDrawPalette::ChangeColour(uint32_t* colour, const char* caption, int swatch) {
  if (ChangeColourByChooser(colour, caption)) Item(swatch).Invalidate();
}

void CDlgDrawPalette::ShowPenWidth() {
  Item(kIdcDrawPenWidthLabel).SetText(std::to_string(penWidth));
}

void CDlgDrawPalette::OnDrawItem(int id, qxui::Canvas& canvas) {
  if (id != kIdcDrawForeSwatch && id != kIdcDrawBackSwatch) return;
  PaintColourSwatch(canvas, id == kIdcDrawForeSwatch ? foreColour : backColour);
}

}  // namespace qx::picture
