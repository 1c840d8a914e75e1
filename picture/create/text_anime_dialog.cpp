/*
 * Edits a list of text pages in a modal dialog and turns them into a movie file. The members hold
 * a working copy of the page at current_: ShowPage fills them from the shared state and pushes
 * them to the controls, StorePage validates the controls and writes them back. Leaving a page with
 * its edits kept therefore means StorePage first and ShowPage second. OnOK stores the page on view
 * and then runs TextAnimeWorker, which works from the state, not the controls. The document owns
 * that state, so the pages outlast the dialog.
 */
#include "picture/create/text_anime_dialog.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "picture/core/create/text_anime_file.h"
#include "picture/create/creator_work.h"
#include "picture/create/movie_dialog.h"
#include "picture/ui/text_rasterizer.h"
#include "platform/file.h"
#include "ui/canvas.h"
#include "ui/graphics.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"

namespace qx::picture {

using qxui::Ctl;

namespace {

// The position in this list is the number stored as a page's type, so the order must stay fixed
// and the count must match the clamp in LoadPageControls.
const char* const kTypeNames[] = {"なし", "フェードイン・アウト", "タイプライター", "電光掲示板", "エンドロール"};

}  // namespace

CDlgTextAnime::CDlgTextAnime(TextAnimeState& state, const MovieOutputSettings& output, qxui::Window* parent)
    : Dialog(Template(), parent), state_(state), output_settings_(output) {
  OnNotify(kIdcAnimePage, qxui::kNotifySelChange, [this] {
    // The list already points at the new page while current_ still names the one being left. Going
    // from the first page to the third calls StorePage(0), then ShowPage(2).
    const int selected = Item(kIdcAnimePage).CurSel();
    StorePage(current_);
    ShowPage(selected);
  });
  OnCommand(kIdcAnimeAdd, [this] {
    if (!UpdateData(true)) {
      Item(kIdcAnimePage).SetCurSel(current_);
      return;
    }
    StorePage(current_);
    TextAnimePage page;
    // The other fields keep their defaults; the text is emptied so that a new page starts blank
    // whatever default the type has.
    page.text.clear();
    state_.settings.pages.push_back(page);
    ShowPage(int32_t(state_.settings.pages.size()) - 1);
  });
  OnCommand(kIdcAnimeDelete, [this] {
    std::vector<TextAnimePage>& pages = state_.settings.pages;
    const int selected = Item(kIdcAnimePage).CurSel();
    if (pages.size() < 2 || selected < 0 || size_t(selected) >= pages.size()) return;
    pages.erase(pages.begin() + selected);
    // Erasing moves the later pages down by one, so current_ may now name another page or none.
    // Storing here could overwrite a neighbour with the deleted page's values; ShowPage(0) resets
    // current_ instead.
    ShowPage(0);
  });
  OnCommand(kIdcAnimeFont, [this] {
    // Typed values are read first, because the UpdateData(false) below writes the members back and
    // would undo edits not yet taken over.
    if (!UpdateData(true)) return;
    qxui::LogFont l = ToLogFont(font_);
    if (qxui::ChooseFont(&l)) {
      const std::string face = font_.face;
      font_ = FromLogFont(l);
      // The limit counts UTF-16 units, not UTF-8 bytes. A face name that is too long gives way to
      // the previous one, while the rest of the new choice stays.
      if (Utf8ToUtf16(font_.face).size() > kTextAnimeFaceChars) font_.face = face;
    }
    ShowFontLabels();
    UpdateData(false);
  });
  OnCommand(kIdcAnimeTextColour, [this] {
    qxui::Color c = textColour_;
    if (qxui::ChooseColor(&c, "テキスト色の変更")) textColour_ = c;
    PaintSwatches();
  });
  OnCommand(kIdcAnimeOutlineColour, [this] {
    qxui::Color c = outlineColour_;
    if (qxui::ChooseColor(&c, "縁取り色の変更")) outlineColour_ = c;
    PaintSwatches();
  });
  OnCommand(kIdcAnimeOutline, [this] {
    UpdateData(true);
    UpdateControls();
  });
  OnNotify(kIdcAnimeType, qxui::kNotifySelChange, [this] { UpdateControls(); });
  OnCommand(kIdcAnimeReset, [this] {
    if (qxui::MessageBox(kAnimeResetQuestion, qxui::kMbOkCancel) == qxui::kIdOk) ResetTextAnimeSettings();
  });
  OnCommand(kIdcAnimeSave, [this] { SaveTextAnimeSettings(); });
  OnCommand(kIdcAnimeLoad, [this] { LoadTextAnimeSettings(); });
  // The template's default button is this hidden one, not OK. With an empty handler, triggering it
  // neither closes the dialog nor starts an output.
  OnCommand(kIdcAnimeInput, [] {});
}

const qxui::DialogTemplate& CDlgTextAnime::Template() {
  static const qxui::DialogTemplate t{
      kIddTextAnime,
      "テキストアニメーションの作成",
      "MS UI Gothic",
      9,
      352,
      290,
      0,
      {
          {Ctl::GroupBox, -1, "動画", 7, 3, 164, 58},
          {Ctl::Static, -1, "出力解像度(&R)", 14, 17, 56, 8},
          {Ctl::Edit, kIdcAnimeWidth, "", 72, 15, 34, 12, qxui::kCsNumber},
          {Ctl::Static, -1, "x", 109, 17, 8, 8},
          {Ctl::Edit, kIdcAnimeHeight, "", 118, 15, 34, 12, qxui::kCsNumber},
          {Ctl::Static, -1, "フレームレート(&F)", 14, 33, 56, 8},
          {Ctl::Edit, kIdcAnimeRate, "", 72, 31, 34, 12},
          {Ctl::Static, -1, "FPS", 109, 33, 20, 8},
          {Ctl::GroupBox, -1, "ページ", 7, 64, 164, 110},
          {Ctl::Static, -1, "ページ(&P)", 14, 78, 36, 8},
          {Ctl::ComboBox, kIdcAnimePage, "", 52, 76, 50, 80},
          {Ctl::PushButton, kIdcAnimeAdd, "追加(&A)", 106, 75, 28, 14},
          {Ctl::PushButton, kIdcAnimeDelete, "削除(&D)", 136, 75, 28, 14},
          {Ctl::Static, -1, "秒数(&E)", 14, 96, 60, 8},
          {Ctl::Edit, kIdcAnimePageSeconds, "", 90, 94, 40, 12},
          {Ctl::Static, -1, "アニメーション(&M)", 14, 112, 70, 8},
          {Ctl::ComboBox, kIdcAnimeType, "", 90, 110, 74, 80},
          {Ctl::Static, -1, "アニメーション秒数(&H)", 14, 128, 74, 8},
          {Ctl::Edit, kIdcAnimeSeconds, "", 90, 126, 40, 12},
          {Ctl::CheckBox, kIdcAnimeCentre, "センタリング(&X)", 14, 144, 70, 10},
          {Ctl::CheckBox, kIdcAnimeWrap, "自動改行(&B)", 90, 144, 70, 10},
          {Ctl::CheckBox, kIdcAnimeAntialias, "アンチエイリアス(&I)", 14, 158, 90, 10},
          {Ctl::GroupBox, -1, "フォント", 178, 3, 167, 58},
          {Ctl::Static, kIdcAnimeFaceLabel, "", 185, 16, 110, 8},
          {Ctl::Static, kIdcAnimeStyleLabel, "", 185, 30, 60, 8},
          {Ctl::Static, kIdcAnimeSizeLabel, "", 250, 30, 40, 8},
          {Ctl::PushButton, kIdcAnimeFont, "変更(&O)", 300, 14, 38, 14},
          {Ctl::Static, -1, "テキスト色", 185, 45, 40, 8},
          {Ctl::Static, kIdcAnimeTextSwatch, "", 228, 43, 20, 12, qxui::kCsBorder},
          {Ctl::PushButton, kIdcAnimeTextColour, "変更(&C)", 252, 42, 38, 14},
          {Ctl::GroupBox, -1, "縁取り", 178, 64, 167, 46},
          {Ctl::CheckBox, kIdcAnimeOutline, "縁取り(&G)", 185, 77, 56, 10},
          {Ctl::Static, -1, "太さ", 246, 78, 20, 8},
          {Ctl::Edit, kIdcAnimeThickness, "", 268, 76, 30, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcAnimeThicknessSpin, "", 298, 76, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "縁取り色", 185, 94, 40, 8},
          {Ctl::Static, kIdcAnimeOutlineSwatch, "", 228, 92, 20, 12, qxui::kCsBorder},
          {Ctl::PushButton, kIdcAnimeOutlineColour, "変更(&N)", 252, 91, 38, 14},
          {Ctl::GroupBox, -1, "影", 178, 113, 167, 61},
          {Ctl::Static, -1, "濃さ(&1)", 185, 127, 40, 8},
          {Ctl::Edit, kIdcAnimeDarkness, "", 230, 125, 36, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcAnimeDarknessSpin, "", 266, 125, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "距離(&2)", 185, 142, 40, 8},
          {Ctl::Edit, kIdcAnimeDistance, "", 230, 140, 36, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcAnimeDistanceSpin, "", 266, 140, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "角度(&3)", 185, 157, 40, 8},
          {Ctl::Edit, kIdcAnimeAngle, "", 230, 155, 36, 12, qxui::kCsNumber},
          {Ctl::Spin, kIdcAnimeAngleSpin, "", 266, 155, 10, 12, qxui::kCsBuddySpin},
          {Ctl::Static, -1, "テキスト(&T)", 7, 180, 60, 8},
          {Ctl::Edit, kIdcAnimeText, "", 7, 190, 338, 72, qxui::kCsMultiline},
          {Ctl::PushButton, kIdcAnimeReset, "初期化(&Z)", 7, 270, 48, 14},
          {Ctl::PushButton, kIdcAnimeSave, "設定保存(&S)", 59, 270, 52, 14},
          {Ctl::PushButton, kIdcAnimeLoad, "設定読込(&L)", 115, 270, 52, 14},
          {Ctl::DefPushButton, kIdcAnimeInput, "INPUT", 180, 270, 30, 14, qxui::kCsHidden},
          {Ctl::PushButton, qxui::kIdOk, "OK", 241, 270, 50, 14},
          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 295, 270, 50, 14},
      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgTextAnime::Template);

// The type names must be in their list before ShowPage runs, because its UpdateData(false) selects
// an entry by index.
bool CDlgTextAnime::OnInitDialog() {
  // The four spin ranges repeat limits given in DoDataExchange. Change both together, or spinning
  // and typing would follow different limits.
  Item(kIdcAnimeThicknessSpin).SetRange(1, kAnimeMaxThickness);
  Item(kIdcAnimeDarknessSpin).SetRange(0, kAnimeMaxDarkness);
  Item(kIdcAnimeDistanceSpin).SetRange(0, kAnimeMaxDistance);
  Item(kIdcAnimeAngleSpin).SetRange(0, kAnimeMaxAngle);
  for (const char* name : kTypeNames) Item(kIdcAnimeType).AddString(name);
  if (state_.settings.pages.empty()) state_.settings.pages.emplace_back();
  ShowPage(0);
  return true;
}

// Serves both directions: UpdateData(true) fills the members, UpdateData(false) the controls. Font
// and colours are absent because their button handlers change the members directly.
void CDlgTextAnime::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcAnimeWidth, width_, kAnimeMinSize, kAnimeMaxSize);
  dx.Int(kIdcAnimeHeight, height_, kAnimeMinSize, kAnimeMaxSize);
  dx.Real(kIdcAnimeRate, fps_, kAnimeMinFps, kAnimeMaxFps);
  dx.Real(kIdcAnimePageSeconds, pageSeconds_, kAnimeMinDuration, kAnimeMaxDuration);
  dx.Real(kIdcAnimeSeconds, animeSeconds_, kAnimeMinDuration, kAnimeMaxDuration);
  dx.ComboIndex(kIdcAnimeType, type_);
  dx.Check(kIdcAnimeCentre, centred_);
  dx.Check(kIdcAnimeWrap, wrap_);
  dx.Check(kIdcAnimeAntialias, antialias_);
  dx.Check(kIdcAnimeOutline, outline_);
  dx.Int(kIdcAnimeThickness, thickness_, 1, kAnimeMaxThickness);
  dx.Int(kIdcAnimeDarkness, darkness_, 0, kAnimeMaxDarkness);
  dx.Int(kIdcAnimeDistance, distance_, 0, kAnimeMaxDistance);
  dx.Int(kIdcAnimeAngle, angle_, 0, kAnimeMaxAngle);
  dx.Text(kIdcAnimeText, text_);
}

void CDlgTextAnime::LoadPageControls(const TextAnimePage& p) {
  pageSeconds_ = p.pageDuration;
  animeSeconds_ = p.animeDuration;
  // A number outside the list still gets an entry to select: 7 becomes 4 and -1 becomes 0.
  type_ = std::clamp(p.type, 0, 4);
  centred_ = p.centred;
  wrap_ = p.wrap;
  antialias_ = p.antialias;
  outline_ = p.outline;
  thickness_ = p.thickness;
  darkness_ = p.shadowDarkness;
  distance_ = p.shadowDistance;
  angle_ = p.shadowAngle;
  textColour_ = p.textColour;
  outlineColour_ = p.outlineColour;
  font_ = p.font;
  // The edit control breaks lines with LF alone.
  text_.clear();
  // Drops a CR only when an LF follows directly, so CR LF becomes LF while a lone CR is copied
  // through. The k + 1 test keeps the look-ahead inside the string when the text ends in a CR.
  for (size_t k = 0; k < p.text.size(); ++k)
    if (!(p.text[k] == '\r' && k + 1 < p.text.size() && p.text[k + 1] == '\n')) text_ += p.text[k];
}

void CDlgTextAnime::ShowPage(int32_t index) {
  std::vector<TextAnimePage>& pages = state_.settings.pages;
  if (pages.empty()) pages.emplace_back();
  // With three pages, 5 becomes 2 and -1 becomes 0. The list has at least one page here, so the
  // upper bound is never below the lower one, as std::clamp requires.
  index = std::clamp(index, 0, int32_t(pages.size()) - 1);
  qxui::Control combo = Item(kIdcAnimePage);
  combo.ResetContent();
  for (size_t k = 0; k < pages.size(); ++k) combo.AddString(FormatInt("ページ%d", int(k + 1)));
  combo.SetCurSel(index);
  current_ = index;
  width_ = state_.settings.width;
  height_ = state_.settings.height;
  fps_ = state_.settings.fps;
  LoadPageControls(pages[size_t(index)]);
  // This has to come before UpdateControls, which decides from the check box and the lists
  // themselves and would otherwise see the previous page's values.
  UpdateData(false);
  ShowFontLabels();
  UpdateControls();
  PaintSwatches();
  Invalidate();
}

// Returns false and leaves the page untouched when the controls fail validation or index names no
// page.
bool CDlgTextAnime::StorePage(int32_t index) {
  if (!UpdateData(true)) return false;
  std::vector<TextAnimePage>& pages = state_.settings.pages;
  if (index < 0 || size_t(index) >= pages.size()) return false;
  TextAnimePage& p = pages[size_t(index)];
  p.pageDuration = pageSeconds_;
  p.animeDuration = animeSeconds_;
  p.type = type_;
  p.centred = centred_;
  p.wrap = wrap_;
  p.font = font_;
  p.antialias = antialias_;
  p.outline = outline_;
  p.thickness = thickness_;
  p.shadowDarkness = darkness_;
  p.shadowDistance = distance_;
  p.shadowAngle = angle_;
  p.textColour = textColour_;
  p.outlineColour = outlineColour_;
  p.text.clear();
  // Pages keep their line breaks as CR LF; this reverses the folding done in LoadPageControls.
  for (char c : text_) {
    if (c == '\n') p.text += '\r';
    p.text += c;
  }
  return true;
}

// Reads the controls, not the members, so it can run straight from a selection change without an
// UpdateData(true) before it.
void CDlgTextAnime::UpdateControls() {
  Item(kIdcAnimeDelete).Enable(state_.settings.pages.size() > 1);
  const int type = Item(kIdcAnimeType).CurSel();
  Item(kIdcAnimeSeconds).Enable(type != kAnimeStill);
  if (type == kAnimeFade || type == kAnimeTypewriter || type == kAnimeEndRoll) {
    Item(kIdcAnimeCentre).Enable(true);
    Item(kIdcAnimeWrap).Enable(true);
  } else if (type == kAnimeMarquee) {
    Item(kIdcAnimeCentre).Enable(false);
    Item(kIdcAnimeWrap).Enable(false);
  }
  const bool outline = Item(kIdcAnimeOutline).Check() != 0;
  for (int id : {kIdcAnimeOutlineColour, kIdcAnimeThickness, kIdcAnimeThicknessSpin}) Item(id).Enable(outline);
}

void CDlgTextAnime::ShowFontLabels() {
  Item(kIdcAnimeFaceLabel).SetText(font_.face);
  const bool bold = font_.weight == 700, italic = font_.italic != 0;
  Item(kIdcAnimeStyleLabel).SetText(bold && italic ? "太字 斜体" : bold ? "太字" : italic ? "斜体" : "標準");
  // Turns the font height from pixels into points, 72 to the inch. At display scale 1 a height of
  // -16 gives 16 * 72 / 96 = 12; adding 0.5 before the cast rounds to the nearest point.
  const double dpi = 96.0 * qxui::DisplayScale();
  Item(kIdcAnimeSizeLabel).SetText(FormatInt("%dPt", int(std::abs(double(font_.height)) * 72.0 / dpi + 0.5)));
}

void CDlgTextAnime::PaintSwatches() {
  Item(kIdcAnimeTextSwatch).SetColors(textColour_, textColour_);
  Item(kIdcAnimeOutlineSwatch).SetColors(outlineColour_, outlineColour_);
}

void CDlgTextAnime::ResetTextAnimeSettings() {
  state_.settings = TextAnimeSettings{};
  ShowPage(0);
}

void CDlgTextAnime::SaveTextAnimeSettings() {
  if (!UpdateData(true)) return;
  // Size and frame rate belong to the whole movie, not to a page. StorePage leaves them out, so
  // they are copied here and in OnOK.
  state_.settings.width = width_;
  state_.settings.height = height_;
  state_.settings.fps = fps_;
  StorePage(current_);
  const std::string path =
      qxui::ChooseSaveFile(std::string(), kAnimeSettingsFilter, "新しいテキストアニメ設定", "qxta");
  if (path.empty()) return;
  if (!SaveTextAnimeFile(path, state_.settings))
    qxui::MessageBox(kAnimeWriteFailedText, qxui::kMbOk | qxui::kMbIconError);
}

void CDlgTextAnime::LoadTextAnimeSettings() {
  const std::string path = qxui::ChooseOpenFile(std::string(), kAnimeSettingsFilter);
  if (path.empty()) return;
  // Reading into a local object keeps a half-read file out of the state. After a failure the
  // defaults are restored, as the message announces.
  TextAnimeSettings loaded;
  if (!LoadTextAnimeFile(path, &loaded)) {
    qxui::MessageBox(kAnimeReadFailedText, qxui::kMbOk | qxui::kMbIconError);
    ResetTextAnimeSettings();
    return;
  }
  state_.settings = std::move(loaded);
  ShowPage(0);
}

// Takes size, rate and pages from state_, so OnOK must finish storing before the run starts. The
// rasterizer is declared before frames, which is built on it, and is therefore destroyed after it.
int32_t CDlgTextAnime::TextAnimeWorker(const std::string& path, CreatorProgress& progress, std::string* failure) {
  std::unique_ptr<TextRasterizer> rasterizer = MakeQtTextRasterizer();
  TextAnimeFrames frames(*rasterizer, state_.settings);
  const AnimeMovie movie{state_.settings.width, state_.settings.height, state_.settings.fps, output_settings_};
  return WriteAnimeMovie(path, movie, frames, progress, failure);
}

void CDlgTextAnime::OnOK() {
  if (!UpdateData(true)) return;
  state_.settings.width = width_;
  state_.settings.height = height_;
  state_.settings.fps = fps_;
  if (!StorePage(current_)) return;
  const AnimeOutputEnd end = RunAnimeOutput(
      this, "新しいテキストアニメ",
      [this](const std::string& path, CreatorProgress& progress, std::string* failure) {
        return TextAnimeWorker(path, progress, failure);
      },
      &output_, &result_);
  // kRan closes the dialog with OK whatever result_ holds; a caller who needs to know whether the
  // movie was written has to ask Result().
  if (end != AnimeOutputEnd::kStay) EndDialog(end == AnimeOutputEnd::kRan ? qxui::kIdOk : qxui::kIdCancel);
}

// Adopt takes over the unique_ptr, so the state is fetched again with Find. Being owned by the
// document, it outlives the local dialog that refers to it.
void RunTextAnimeCreator(CDreampaintboxDoc& doc) {
  TextAnimeState* state = doc.Extensions().Find<TextAnimeState>();
  if (!state) {
    doc.Extensions().Adopt(std::make_unique<TextAnimeState>());
    state = doc.Extensions().Find<TextAnimeState>();
  }
  CDlgTextAnime dialog(*state, DocumentMovieSettings(doc.Core()));
  dialog.DoModal();
}

}  // namespace qx::picture
