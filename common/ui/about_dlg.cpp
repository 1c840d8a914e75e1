/*
 * Shows a version dialog built from a fixed template and paints a link that is not a control, so
 * its hit test, colours and click are handled here. The mouse handlers change linkState and
 * invalidate the window, and the next paint picks the colour from that state. LinkBox and OnPaint
 * use the same scale and origin, so the text and its clickable area must be changed together.
 */
#include "common/ui/about_dlg.h"

#include "ui/canvas.h"
#include "ui/keys.h"
#include "ui/prompt.h"

namespace {

// The client height, in pixels, that the link's coordinates were laid out
// for (83 dialog units at a 12-pixel font). The link follows the dialog's
// real height, so a larger font or display scale moves and grows it.
constexpr double kDesignClientHeight = 125.0;

}  // namespace

const qxui::DialogTemplate& CAboutDlg::Template() {
  using qxui::Ctl;
  static const qxui::DialogTemplate t{
      100,
      "バージョン情報",
      "MS UI Gothic",
      9,
      239,
      83,
      0,
      {
          {Ctl::Icon, kIdcAboutIcon, "", 14, 14, 21, 20},
          {Ctl::Static, kIdcAboutTitle, "Dreampaintbox Ver1.4.2", 42, 14, 190, 8},
          {Ctl::Static, kIdcAboutSecondLine, "Copyright (C) Dreampaintbox Project", 42, 26, 190, 8},
          {Ctl::Static, kIdcAboutSupportLabel, "サポートWebページ", 14, 53, 120, 8},
          {Ctl::DefPushButton, qxui::kIdOk, "OK", 183, 63, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CAboutDlg::Template);

const char* CAboutDlg::HomePage() {
  return "https://dreampaintbox.example.org/";
}

CAboutDlg::CAboutDlg(qxui::Window* parent) : Dialog(Template(), parent) {}

CAboutDlg::~CAboutDlg() = default;

bool CAboutDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  // Replaces the template's title, so SetTitleLine must be called before this point; later calls
  // only change the stored string.
  Item(kIdcAboutTitle).SetText(titleLine_);
  return true;
}

qxui::Rect CAboutDlg::LinkBox() const {
  // A client height of 250 gives s = 2 and a box from (56, 200) to (556, 226).
  const double s = ClientSize().cy / kDesignClientHeight;
  return qxui::Rect{static_cast<int>(s * 28), static_cast<int>(s * 100), static_cast<int>(s * 278),
                    static_cast<int>(s * 113)};
}

bool CAboutDlg::InLink(int x, int y) const {
  const qxui::Rect b = LinkBox();
  return x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
}

void CAboutDlg::OnPaint(qxui::Canvas& canvas) {
  scale = ClientSize().cy / kDesignClientHeight;
  qxui::FontSpec font;
  font.face = "MS UI Gothic";
  font.height = static_cast<int>(scale * 12);
  font.weight = 400;
  font.underline = true;
  font.antialias = false;
  canvas.SetFont(font);
  static const qxui::Color kColors[] = {qxui::Rgb(0, 0, 255), qxui::Rgb(255, 0, 255), qxui::Rgb(255, 0, 0)};
  // linkState is public, so a value outside 0..2 falls back to the normal colour instead of
  // indexing past the array.
  canvas.SetTextColor(kColors[linkState >= 0 && linkState <= 2 ? linkState : 0]);
  canvas.DrawText(static_cast<int>(scale * 28), static_cast<int>(scale * 100), HomePage());
}

void CAboutDlg::OnLButtonDown(int x, int y, uint32_t) {
  if (InLink(x, y)) {
    linkState = 2;
    Invalidate();
  }
}

void CAboutDlg::OnLButtonUp(int x, int y, uint32_t) {
  const bool inside = InLink(x, y);
  // The page opens on release, so dragging off the link before letting go cancels the click.
  if (inside && !qxui::OpenUrl(HomePage()))
    qxui::MessageBox("Webブラウザの起動に失敗しました", qxui::kMbOk | qxui::kMbIconWarning);
  linkState = inside ? 1 : 0;
  Invalidate();
}

void CAboutDlg::OnMouseMove(int x, int y, uint32_t flags) {
  if (InLink(x, y)) {
    // Moves inside an already hovered link cause no repaint. From the other states the button
    // decides: held gives 2, otherwise 1.
    if (linkState != 1) {
      linkState = (flags & qxui::kMkLButton) ? 2 : 1;
      Invalidate();
    }
  } else if (linkState != 0) {
    linkState = 0;
    Invalidate();
  }
}
