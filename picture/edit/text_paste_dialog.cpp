/*
 * Lets the user set font, colours, outline and shadow for a line of text and renders it to pixels.
 * The sample and the final picture take the same path: UpdateData fills the members, Style turns
 * them into a renderer style, and RenderTextPicture leaves the pixels in result. DrawSample
 * composes them into a bitmap and empties result again, while OnOK leaves them there for the
 * caller. Settings are loaded from the configuration at each opening and written back on OK. The
 * window's height sets a scale that the font, the sample bitmap and its position follow.
 */
#include "picture/edit/text_paste_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "picture/ui/color_dialog.h"
#include "picture/ui/dc_pixels.h"
#include "picture/ui/text_rasterizer.h"
#include "platform/text.h"
#include "ui/graphics.h"
#include "ui/prompt.h"

namespace qx::picture {

using qxui::Ctl;

namespace {

// A spin's click, handled once the spin has written its new value.
constexpr uint32_t kWmSpinChanged = qxui::kWmApp + 40;
// The largest picture side the view and the canvases take.
constexpr int32_t kMaxPictureSide = 32767;
constexpr const char* kTextTooLongText = "文字が大きすぎるため画像にできません";
constexpr int kOutlineControls[] = {kIdcTextPasteThickness, kIdcTextPasteThicknessSpin, kIdcTextPasteOutlineColour};

}  // namespace

// The initialiser is positional, so its order must match the fields of TextAnimeFont: weight comes
// before escapement here, unlike in the assignments of LogFontWOf.
TextAnimeFont RenderFontOf(const LogFontW& f) {
  return TextAnimeFont{f.lfHeight,        f.lfWidth,     f.lfWeight,         f.lfEscapement, f.lfOrientation,
                       f.lfItalic,        f.lfUnderline, f.lfStrikeOut,      f.lfCharSet,    f.lfOutPrecision,
                       f.lfClipPrecision, f.lfQuality,   f.lfPitchAndFamily, f.lfFaceName};
}

LogFontW LogFontWOf(const TextAnimeFont& f) {
  LogFontW w;
  w.lfHeight = f.height;
  w.lfWidth = f.width;
  w.lfEscapement = f.escapement;
  w.lfOrientation = f.orientation;
  w.lfWeight = f.weight;
  w.lfItalic = uint8_t(f.italic);
  w.lfUnderline = uint8_t(f.underline);
  w.lfStrikeOut = uint8_t(f.strikeOut);
  w.lfCharSet = uint8_t(f.charSet);
  w.lfOutPrecision = uint8_t(f.outPrecision);
  w.lfClipPrecision = uint8_t(f.clipPrecision);
  w.lfQuality = uint8_t(f.quality);
  w.lfPitchAndFamily = uint8_t(f.pitchAndFamily);
  w.lfFaceName = f.face;
  return w;
}

// Only a weight of exactly 700 counts as bold; 400 and 600 both get the plain label unless the
// font is italic.
const char* FontStyleLabel(const LogFontW& f) {
  const bool bold = f.lfWeight == 700;
  if (f.lfItalic && bold) return "太字 斜体";
  if (f.lfItalic) return "斜体";
  if (bold) return "太字";
  return "標準";
}

// The sign is dropped because a LOGFONT height is negative when it means the character height. At
// 96 DPI, -16 gives 12Pt, and -13 gives 9.75, rounded to 10Pt.
std::string FontSizeLabel(int32_t height, double dpiY) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%dPt", int(std::fabs(double(height) * 72.0 / dpiY) + 0.5));
  return buf;
}

const qxui::DialogTemplate& CDlgTextSetup::Template() {
  // 199 units high: the window, its frame included, is 452 pixels high at
  // 96 DPI, where the sample and the fonts are drawn 1:1.
  static const qxui::DialogTemplate t{
      199,
      "テキストの貼り付け",
      "MS UI Gothic",
      9,
      178,
      199,
      qxui::kDsResizable,
      {
          {Ctl::Static, -1, "テキスト(&T)", 6, 6, 40, 10},
          {Ctl::Edit, kIdcTextPasteText, "", 48, 4, 124, 13, qxui::kCsBorder},
          {Ctl::Static, -1, "フォント", 6, 22, 40, 10},
          {Ctl::Static, kIdcTextPasteFace, "", 48, 22, 124, 10},
          {Ctl::Static, kIdcTextPasteStyle, "", 48, 36, 40, 10},
          {Ctl::Static, kIdcTextPasteSize, "", 92, 36, 40, 10},
          {Ctl::PushButton, kIdcTextPasteFont, "変更(&F)", 136, 34, 36, 13},
          {Ctl::Static, -1, "文字色", 6, 52, 40, 10},
          {Ctl::OwnerDraw, kIdcTextPasteColourSwatch, "", 48, 50, 24, 13},
          {Ctl::PushButton, kIdcTextPasteColour, "変更(&C)", 76, 50, 36, 13},
          {Ctl::CheckBox, kIdcTextPasteAntialias, "アンチエイリアス(&A)", 116, 52, 60, 10},
          {Ctl::CheckBox, kIdcTextPasteOutline, "縁取り(&G)", 6, 68, 40, 10},
          {Ctl::Static, -1, "太さ(&K)", 48, 68, 24, 10},
          {Ctl::Edit, kIdcTextPasteThickness, "", 74, 66, 24, 13, qxui::kCsBorder},
          {Ctl::Spin, kIdcTextPasteThicknessSpin, "", 98, 66, 10, 13, qxui::kCsBuddySpin},
          {Ctl::OwnerDraw, kIdcTextPasteOutlineSwatch, "", 112, 66, 24, 13},
          {Ctl::PushButton, kIdcTextPasteOutlineColour, "変更(&N)", 138, 66, 36, 13},
          {Ctl::GroupBox, -1, "影", 4, 80, 170, 30},
          {Ctl::Static, -1, "濃さ(&1)", 8, 94, 24, 10},
          {Ctl::Edit, kIdcTextPasteDarkness, "", 32, 92, 22, 13, qxui::kCsBorder},
          {Ctl::Spin, kIdcTextPasteDarknessSpin, "", 54, 92, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "距離(&2)", 64, 94, 24, 10},
          {Ctl::Edit, kIdcTextPasteDistance, "", 88, 92, 22, 13, qxui::kCsBorder},
          {Ctl::Spin, kIdcTextPasteDistanceSpin, "", 110, 92, 10, 13, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "角度(&3)", 120, 94, 24, 10},
          {Ctl::Edit, kIdcTextPasteAngle, "", 144, 92, 22, 13, qxui::kCsBorder},
          {Ctl::Spin, kIdcTextPasteAngleSpin, "", 166, 92, 6, 13, qxui::kCsBuddySpin},
          {Ctl::CheckBox, kIdcTextPasteHatching, "ハッチング(&H)", 6, 162, 60, 10},
          {Ctl::CheckBox, kIdcTextPasteBlack, "黒背景(&B)", 70, 162, 50, 10},
          {Ctl::DefPushButton, kIdcTextPasteInput, "INPUT", 0, 0, 10, 10, qxui::kCsHidden},
          {Ctl::PushButton, qxui::kIdOk, "OK", 66, 182, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 122, 182, 50, 14},
      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgTextSetup::Template);

CDlgTextSetup::CDlgTextSetup(ConfigBlock& config, qxui::Window* parent) : Dialog(Template(), parent), config_(config) {
  // When a field fails its check, the sample stays as it was.
  const auto redraw = [this] {
    if (UpdateData(true)) DrawSample();
  };
  // The hidden INPUT button is the template's default push button in place of OK, and its command
  // just redraws the sample.
  for (int id : {kIdcTextPasteAntialias, kIdcTextPasteHatching, kIdcTextPasteBlack, kIdcTextPasteInput})
    OnCommand(id, redraw);
  // The notification comes before the spin changes its value, so reading the fields at once would
  // draw the old number. The posted message is handled in OnMessage after the change.
  for (int id :
       {kIdcTextPasteDarknessSpin, kIdcTextPasteDistanceSpin, kIdcTextPasteAngleSpin, kIdcTextPasteThicknessSpin})
    OnNotify(id, qxui::kNotifyDeltaPos, [this] { PostMessage(kWmSpinChanged); });
  OnCommand(kIdcTextPasteOutline, [this] {
    // The new state of the box must reach outline first, because EnableOutlineControls reads the
    // member and not the control.
    if (!UpdateData(true)) return;
    EnableOutlineControls();
    DrawSample();
  });
  OnCommand(kIdcTextPasteFont, [this] {
    // Takes in what has been typed so far; otherwise the UpdateData(false) below would put the old
    // member values back into the fields.
    if (!UpdateData(true)) return;
    qxui::LogFont l = ToLogFont(RenderFontOf(chosenFont));
    if (!qxui::ChooseFont(&l)) return;
    LogFontW picked = LogFontWOf(FromLogFont(l));
    // The record holds a face of at most 31 bytes.
    picked.lfFaceName = LogFontAToW(LogFontWToA(picked)).lfFaceName;
    chosenFont = picked;
    UpdateFontLabels();
    UpdateData(false);
    DrawSample();
  });
  const auto colour = [this](uint32_t* c, const char* caption, int swatch) {
    // False leaves the swatch and the sample alone.
    if (!ChangeColourByChooser(c, caption)) return;
    Item(swatch).Invalidate();
    DrawSample();
  };
  OnCommand(kIdcTextPasteColour,
            [this, colour] { colour(&textColour, kTextColourCaption, kIdcTextPasteColourSwatch); });
  OnCommand(kIdcTextPasteOutlineColour,
            [this, colour] { colour(&outlineColour, kOutlineColourCaption, kIdcTextPasteOutlineSwatch); });
}

CDlgTextSetup::~CDlgTextSetup() = default;

// Falls back to the client height when the window rectangle has none; if both are zero, the former
// scale stays.
void CDlgTextSetup::TakeScale() {
  const int h = WindowRect().Height() > 0 ? WindowRect().Height() : ClientRect().Height();
  if (h > 0) scale = h / kTextPasteDesignHeight;
}

void CDlgTextSetup::LoadSettings() {
  const ConfigBlock& c = config_;
  blackBack = c.textPasteBlackBack != 0;
  hatching = c.textPasteHatching != 0;
  // Drops the top byte, leaving the three colour bytes.
  textColour = c.textPasteColor & 0x00FFFFFFu;
  chosenFont = LogFontAToW(c.textPasteFont);
  drawingFont = chosenFont;
  // Values a damaged file holds outside the ranges are brought into them,
  // so the dialog opens without a range message.
  antialias = c.textPasteAntialias != 0;
  // A stored angle of 400 opens as 359, for example, and an outline width of 0 as 1.
  darkness = std::clamp(c.textPasteShadowDensity, 0, 255);
  distance = std::clamp(c.textPasteShadowDistance, 0, 999);
  angle = std::clamp(c.textPasteShadowAngle, 0, 359);
  outline = c.textPasteOutline != 0;
  thickness = std::clamp(c.textPasteOutlineWidth, 1, 10);
  outlineColour = c.textPasteOutlineColor & 0x00FFFFFFu;
}

// Called from OnOK once the picture has been rendered, so a cancelled or refused dialog leaves the
// configuration as it was. The text itself is not stored; it lives on in this object.
void CDlgTextSetup::StoreSettings() {
  ConfigBlock& c = config_;
  c.textPasteBlackBack = blackBack;
  c.textPasteHatching = hatching;
  c.textPasteColor = textColour;
  c.textPasteFont = LogFontWToA(chosenFont);
  c.textPasteAntialias = antialias;
  c.textPasteShadowDensity = darkness;
  c.textPasteShadowDistance = distance;
  c.textPasteShadowAngle = angle;
  c.textPasteOutline = outline;
  c.textPasteOutlineWidth = thickness;
  c.textPasteOutlineColor = outlineColour;
}

bool CDlgTextSetup::OnInitDialog() {
  // The scale comes first because UpdateFontLabels and MakeSampleBitmap use it, and the settings
  // next because the outline controls and font labels are set from them.
  TakeScale();
  LoadSettings();
  Item(kIdcTextPasteDarknessSpin).SetRange(0, 255);
  Item(kIdcTextPasteDistanceSpin).SetRange(0, 999);
  Item(kIdcTextPasteAngleSpin).SetRange(0, 359);
  Item(kIdcTextPasteThicknessSpin).SetRange(1, 10);
  EnableOutlineControls();
  UpdateFontLabels();
  const bool ok = Dialog::OnInitDialog();
  // Made at the first opening and reused later. Until renderer_ exists, RenderTextPicture returns
  // false and OnSize does no more than call its base.
  if (!rasterizer_) {
    rasterizer_ = MakeQtTextRasterizer();
    renderer_ = std::make_unique<TextLineRenderer>(*rasterizer_);
  }
  // Needed at every opening, since OnOK and OnCancel release the bitmap.
  MakeSampleBitmap();
  DrawSample();
  // A size message during a later opening may have asked for a rebuild; the bitmap has just been
  // made, so the request is dropped.
  recreate_ = false;
  return ok;
}

void CDlgTextSetup::DoDataExchange(qxui::DataExchange& dx) {
  // The exchange works on copies. They reach the members together and only after every field has
  // passed, so one value out of range leaves the whole former set in force.
  std::string t = text;
  int aa = antialias, hatch = hatching, black = blackBack, ol = outline;
  int thick = thickness, dark = darkness, dist = distance, ang = angle;
  dx.Text(kIdcTextPasteText, t);
  dx.Check(kIdcTextPasteAntialias, aa);
  dx.Check(kIdcTextPasteHatching, hatch);
  dx.Check(kIdcTextPasteBlack, black);
  dx.Check(kIdcTextPasteOutline, ol);
  dx.Int(kIdcTextPasteThickness, thick, 1, 10);
  dx.Int(kIdcTextPasteDarkness, dark, 0, 255);
  dx.Int(kIdcTextPasteDistance, dist, 0, 999);
  dx.Int(kIdcTextPasteAngle, ang, 0, 359);
  if (dx.saving && !dx.failed) {
    text = t;
    antialias = aa;
    hatching = hatch;
    blackBack = black;
    outline = ol;
    thickness = thick;
    darkness = dark;
    distance = dist;
    angle = ang;
  }
}

void CDlgTextSetup::EnableOutlineControls() {
  for (int id : kOutlineControls) Item(id).Enable(outline != 0);
}

// chosenFont keeps the unscaled size that is stored; drawingFont is derived from it afresh each
// time, so repeated resizing adds up no rounding. A height of -48 at scale 1.5 becomes -72.
void CDlgTextSetup::UpdateFontLabels() {
  drawingFont = chosenFont;
  drawingFont.lfHeight = int32_t(double(chosenFont.lfHeight) * scale);
  drawingFont.lfWidth = int32_t(double(chosenFont.lfWidth) * scale);
  Item(kIdcTextPasteFace).SetText(chosenFont.lfFaceName);
  // Both the height and the DPI are scaled values: -72 at a display scale of 1.5, that is 144 DPI,
  // gives 36Pt, the same as -48 at 96 DPI.
  Item(kIdcTextPasteSize).SetText(FontSizeLabel(drawingFont.lfHeight, 96.0 * qxui::DisplayScale()));
  Item(kIdcTextPasteStyle).SetText(FontStyleLabel(chosenFont));
}

// Uses drawingFont, so the final picture is rendered at the scaled size too. The clamps repeat the
// field ranges, so the renderer gets values within them however the members were set.
TextLineStyle CDlgTextSetup::Style() const {
  TextLineStyle s;
  s.font = RenderFontOf(drawingFont);
  s.antialias = antialias;
  s.outline = outline;
  s.thickness = std::clamp(thickness, 1, 10);
  s.shadowDarkness = std::clamp(darkness, 0, 255);
  s.shadowDistance = std::clamp(distance, 0, 999);
  s.shadowAngle = std::clamp(angle, 0, 359);
  s.textColour = textColour;
  s.outlineColour = outlineColour;
  s.spaceForEmptyLine = false;
  s.clearFaintPixels = false;
  return s;
}

// On false, result and its sizes are unchanged. The fields are read here again, so callers that
// reach it through DrawSample need no exchange of their own.
bool CDlgTextSetup::RenderTextPicture(const std::string& line) {
  if (!UpdateData(true)) return false;
  if (!renderer_) return false;
  const TextLineStyle style = Style();
  const std::u16string u = Utf8ToUtf16(line);
  // A picture larger than any picture the program holds is refused before
  // its supersampled canvas is made.
  int32_t w = 0, h = 0;
  renderer_->Measure(style, u, &w, &h);
  // A side of 32767 is accepted and 32768 refused.
  if (w > kMaxPictureSide || h > kMaxPictureSide) {
    qxui::MessageBox(kTextTooLongText, qxui::kMbOk | qxui::kMbIconWarning);
    return false;
  }
  // The comma operator makes Render finish before Take hands over its picture.
  TextLinePicture pic = (renderer_->Render(style, u), renderer_->Take());
  result = std::move(pic.pixels);
  resultWidth = pic.width;
  resultHeight = pic.height;
  return true;
}

void CDlgTextSetup::MakeSampleBitmap() {
  // At scale 1 this is 300 by 100; the lower bound of 1 keeps a very small window from asking for
  // an empty bitmap.
  sample_.Create(std::max(1, int(300 * scale)), std::max(1, int(100 * scale)));
}

void CDlgTextSetup::DrawSample() {
  const int bw = int(300 * scale), bh = int(100 * scale);
  if (bw < 1 || bh < 1 || sample_.IsNull()) return;
  // Draws the fixed sample text, not the text typed in the field.
  if (!RenderTextPicture(kTextPasteSampleText)) return;
  // Starts as all zero pixels, so the area the text does not cover stays transparent in the blend.
  // At scale 1, a 420 by 60 picture is cut to 300 pixels in each of 60 rows; the source advances
  // by 420 per row and the box by 300.
  std::vector<uint32_t> box(size_t(bw) * size_t(bh), 0);
  const int cw = std::min(bw, resultWidth), ch = std::min(bh, resultHeight);
  for (int y = 0; y < ch; ++y)
    std::copy_n(result.begin() + ptrdiff_t(y) * resultWidth, cw, box.begin() + ptrdiff_t(y) * bw);
  const qxui::Color back = blackBack ? qxui::Rgb(0, 0, 0) : qxui::Rgb(255, 255, 255);
  sample_.FillRect(0, 0, bw, bh, back);
  // The lines take the opposite of the background colour, so they show on both black and white.
  if (hatching) sample_.HatchBDiagonal(0, 0, bw, bh, blackBack ? qxui::Rgb(255, 255, 255) : qxui::Rgb(0, 0, 0));
  BlendPixelsOntoDC(sample_, 0, 0, bw, bh, box.data(), 1.0);
  // The sample must not remain in result, which is where the caller of the dialog finds the
  // finished picture.
  result.clear();
  result.shrink_to_fit();
  resultWidth = resultHeight = 0;
  Invalidate();
}

void CDlgTextSetup::OnPaint(qxui::Canvas& canvas) {
  Dialog::OnPaint(canvas);
  if (recreate_) {
    // Cleared before the work because DrawSample invalidates the window; a flag still set would
    // rebuild the sample at the next paint, and so on without end.
    recreate_ = false;
    UpdateFontLabels();
    MakeSampleBitmap();
    DrawSample();
  }
  if (!sample_.IsNull()) canvas.DrawCanvas(sample_, int(30 * scale), int(250 * scale));
}

void CDlgTextSetup::OnSize(int sizeType, int cx, int cy) {
  Dialog::OnSize(sizeType, cx, cy);
  if (!renderer_) return;  // not opened yet
  TakeScale();
  // The rebuild waits for the next paint, so several size changes before it cost one rendering.
  recreate_ = true;
  Invalidate();
}

intptr_t CDlgTextSetup::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (msg == kWmSpinChanged) {
    if (UpdateData(true)) DrawSample();
    return 0;
  }
  return Dialog::OnMessage(msg, wParam, lParam);
}

void CDlgTextSetup::OnDrawItem(int id, qxui::Canvas& canvas) {
  if (id == kIdcTextPasteColourSwatch) PaintColourSwatch(canvas, textColour);
  if (id == kIdcTextPasteOutlineSwatch) PaintColourSwatch(canvas, outlineColour);
}

void CDlgTextSetup::OnOK() {
  // Each refusal returns with the dialog still open: a field out of range, an empty text, or a
  // picture that cannot be rendered. The bitmap is released and the settings stored after all of
  // these have passed.
  if (!UpdateData(true)) return;
  if (text.empty()) {
    qxui::MessageBox(kTextPasteEmptyText, qxui::kMbOk);
    return;
  }
  if (!RenderTextPicture(text)) return;
  sample_.Reset();
  StoreSettings();
  EndDialog(qxui::kIdOk);
}

void CDlgTextSetup::OnCancel() {
  // The settings are not written, so the next opening loads the earlier ones; text that an
  // exchange has already taken in remains.
  sample_.Reset();
  Dialog::OnCancel();
}

}  // namespace qx::picture
