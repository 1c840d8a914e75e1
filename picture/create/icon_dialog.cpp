/*
 * Builds an icon file with one image for each ticked size and depth, each taken from its own
 * document page. The records hold the source and tick of each kind, and the file and page boxes
 * edit the record chosen in the combo box. RenderPreviews redraws only kinds whose record has
 * changed, and OnPaint copies the results to the window. OnOK renders the ticked kinds from the
 * source again, because the previews are scaled and blended with the hatch.
 */
#include "picture/create/icon_dialog.h"

#include <algorithm>

#include "picture/create/cursor_editor_pane.h"
#include "picture/create/document_source.h"
#include "picture/ui/document.h"
#include "ui/prompt.h"

namespace qx::picture {

using qxui::Ctl;

namespace {

constexpr qxui::Color kUntickedGrey = qxui::Rgb(192, 192, 192);
}  // namespace

CDlgMakeIcon::CDlgMakeIcon(CreatorSource& source, int32_t nearest, qxui::Window* parent)
    : Dialog(Template(), parent), source_(source), nearest_(nearest) {
  OnCommand(kIdcCreatorInput, [this] { ApplyInput(); });
  for (int spin : {kIdcSourceFileSpin, kIdcSourcePageSpin})
    OnNotify(spin, qxui::kNotifyDeltaPos, [this] { PostMessage(kWmApplySource, 0); });
  OnNotify(kIdcIconKind, qxui::kNotifySelChange, [this] {
    // The index goes straight into the records, so it is held inside the table.
    kind_ = std::clamp(Item(kIdcIconKind).CurSel(), 0, kIconKindCount - 1);
    ShowSelected();
    EnableSources();
  });
  for (const IconKind& k : kIconKinds)
    OnCommand(k.checkId, [this] {
      // All the boxes are read again on any click, so one handler serves them all without knowing
      // which was clicked.
      for (int i = 0; i < kIconKindCount; ++i) records_[size_t(i)].ticked = Item(kIconKinds[i].checkId).Check();
      RenderPreviews();
      EnableSources();
    });
}

const qxui::DialogTemplate& CDlgMakeIcon::Template() {
  static const qxui::DialogTemplate t = [] {
    qxui::DialogTemplate d{kIddMakeIcon, "アイコンの作成", "MS UI Gothic", 9, 392, 276, 0, {}};
    for (int i = 0; i < kIconKindCount; ++i) {
      // The first nine boxes fill three columns row by row, and index 9 stands alone at the top of
      // a fourth. Index 5 gives column 2, row 1, so x = 7 + 2 * 96 = 199 and y = 212; index 9
      // gives x = 295, y = 200.
      const int column = i == 9 ? 3 : i % 3, row = i == 9 ? 0 : i / 3;
      d.controls.push_back(
          {Ctl::CheckBox, kIconKinds[i].checkId, kIconKinds[i].checkText, 7 + column * 96, 200 + row * 12, 92, 10});
    }
    const std::vector<qxui::ControlTemplate> rest = {
        {Ctl::Static, -1, "対象(&T):", 7, 240, 32, 8},
        {Ctl::ComboBox, kIdcIconKind, "", 40, 238, 100, 120},
        {Ctl::Static, -1, "ファイル(&F):", 152, 240, 42, 8},
        {Ctl::Edit, kIdcSourceFile, "", 196, 238, 44, 12, qxui::kCsNumber},
        {Ctl::Spin, kIdcSourceFileSpin, "", 240, 238, 10, 12, qxui::kCsBuddySpin},
        {Ctl::Static, -1, "ページ(&P):", 258, 240, 38, 8},
        {Ctl::Edit, kIdcSourcePage, "", 298, 238, 44, 12, qxui::kCsNumber},
        {Ctl::Spin, kIdcSourcePageSpin, "", 342, 238, 10, 12, qxui::kCsBuddySpin},
        {Ctl::DefPushButton, kIdcCreatorInput, "Input", 356, 5, 30, 14, qxui::kCsHidden},
        {Ctl::PushButton, qxui::kIdOk, "OK", 280, 256, 50, 14},
        {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 336, 256, 50, 14},
    };
    d.controls.insert(d.controls.end(), rest.begin(), rest.end());
    return d;
  }();
  return t;
}
QXUI_DIALOG_TEMPLATE(CDlgMakeIcon::Template);

bool CDlgMakeIcon::OnInitDialog() {
  // 588 is the client width at scale 1: the template's 392 dialog units at 1.5 pixels each. A
  // client 882 pixels wide gives a scale of 1.5.
  scale_ = ClientRect().Width() / 588.0;
  for (const IconKind& k : kIconKinds) Item(kIdcIconKind).AddString(k.comboText);
  const int32_t files = source_.ItemCount();
  const int32_t shown = std::max(source_.ShownItem(), 0);
  const int32_t pages = source_.PageCount(shown);
  Item(kIdcSourceFileSpin).SetRange(0, std::max(files - 1, 0));
  Item(kIdcSourcePageSpin).SetRange(0, std::max(pages - 1, 0));
  const int32_t page = std::clamp(source_.ShownPage(), 0, std::max(pages - 1, 0));
  for (int i = 0; i < kIconKindCount; ++i) {
    // Each kind starts from the page on show and can be given another source later.
    records_[size_t(i)] = MakeIconKindRecord(i, shown, page);
    Item(kIconKinds[i].checkId).SetCheck(1);
  }
  // Makes the first RenderPreviews draw each kind, whatever the remembered records hold.
  force_ = true;
  kind_ = 0;
  Item(kIdcIconKind).SetCurSel(0);
  ShowSelected();
  RenderPreviews();
  EnableSources();
  return true;
}

void CDlgMakeIcon::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcSourceFile, file_, 0, 999999);
  dx.Int(kIdcSourcePage, page_, 0, 999999);
}

void CDlgMakeIcon::ShowSelected() {
  file_ = records_[size_t(kind_)].sourceFile;
  page_ = records_[size_t(kind_)].sourcePage;
  UpdateData(false);
}

void CDlgMakeIcon::ApplyInput() {
  // The selected kind's record serves as the old value, so the boxes are compared with what was
  // last applied.
  IconKindRecord& r = records_[size_t(kind_)];
  if (!UpdateData(true)) return;
  if (file_ != r.sourceFile) {
    // With 4 files, typing 9 gives file 3. A changed file starts at page 0, even if the page box
    // was edited too.
    file_ = std::clamp(file_, 0, std::max(source_.ItemCount() - 1, 0));
    page_ = 0;
  } else if (page_ != r.sourcePage) {
    page_ = std::clamp(page_, 0, std::max(source_.PageCount(file_) - 1, 0));
  }
  UpdateData(false);
  // Stored before the boxes are enabled, so the page box follows the file
  // just chosen.
  r.sourceFile = file_;
  r.sourcePage = page_;
  EnableSources();
  // Only the selected kind's record was changed here, so the other kinds keep their previews.
  RenderPreviews();
}

intptr_t CDlgMakeIcon::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (msg == kWmApplySource) {
    ApplyInput();
    return 0;
  }
  return Dialog::OnMessage(msg, wParam, lParam);
}

void CDlgMakeIcon::RenderPreviews() {
  for (int i = 0; i < kIconKindCount; ++i) {
    const IconKindRecord& r = records_[size_t(i)];
    // Rendering reads the source page and resizes it, so a kind whose record equals the one last
    // drawn is skipped unless a redraw is forced.
    if (!force_ && r == rendered_[size_t(i)]) continue;
    const std::vector<uint32_t> image =
        RenderCreatorImage(source_, r.sourceFile, r.sourcePage, r.width, r.height, r.depth, nearest_);
    // The preview is square with its side taken from the width: 48 pixels at scale 1.5 give 72.
    previews_[size_t(i)] = HatchedPreview(image, r.width, r.height, int32_t(r.width * scale_));
    rendered_[size_t(i)] = r;
    ++renders_;
  }
  // Forcing lasts for one pass; later calls compare the records again.
  force_ = false;
  Invalidate();
}

void CDlgMakeIcon::OnPaint(qxui::Canvas& canvas) {
  Dialog::OnPaint(canvas);
  for (int i = 0; i < kIconKindCount; ++i) {
    const IconKind& k = kIconKinds[i];
    // Position and side use the same scale as the previews, so the grey square covers the place of
    // the picture it stands for.
    const int x = int(k.previewX * scale_), y = int(k.previewY * scale_), side = int(k.size * scale_);
    if (records_[size_t(i)].ticked && !previews_[size_t(i)].IsNull())
      canvas.DrawCanvas(previews_[size_t(i)], x, y);
    else
      canvas.FillRect(x, y, side, side, kUntickedGrey);
  }
}

void CDlgMakeIcon::OnSize(int sizeType, int cx, int cy) {
  Dialog::OnSize(sizeType, cx, cy);
  // A change of height alone keeps the scale and needs no new previews. The exact comparison works
  // because the scale comes from the same division.
  if (cx <= 0 || cx / 588.0 == scale_) return;
  scale_ = cx / 588.0;
  // The records do not hold the scale, so without this they would compare equal and the previews
  // would keep their old size.
  force_ = true;
  RenderPreviews();
}

// A box is enabled only if the selected kind is ticked and there is more than one file or page to
// choose from.
void CDlgMakeIcon::EnableSources() {
  const IconKindRecord& r = records_[size_t(kind_)];
  const bool ticked = r.ticked != 0;
  const bool files = ticked && source_.ItemCount() > 1;
  const int32_t pages = source_.PageCount(r.sourceFile);
  const bool paged = ticked && pages > 1;
  Item(kIdcSourceFile).Enable(files);
  Item(kIdcSourceFileSpin).Enable(files);
  Item(kIdcSourcePage).Enable(paged);
  Item(kIdcSourcePageSpin).Enable(paged);
  // The range follows the selected kind's file: 5 pages give 0 to 4.
  if (paged) Item(kIdcSourcePageSpin).SetRange(0, pages - 1);
}

void CDlgMakeIcon::OnOK() {
  if (!UpdateData(true)) return;
  // OK can be pressed again after a cancelled or failed save, so images from the last attempt are
  // dropped first.
  icon_.Clear();
  icon_.kind = kIconKind;
  for (const IconKindRecord& r : records_) {
    if (!r.ticked) continue;
    const std::vector<uint32_t> image =
        RenderCreatorImage(source_, r.sourceFile, r.sourcePage, r.width, r.height, r.depth, nearest_);
    // Icons have no picked XOR pixels, so no map is passed.
    icon_.AddImage(r.width, r.height, r.depth, image.data(), nullptr);
  }
  const std::string path = qxui::ChooseSaveFile(std::string(), "アイコン形式|*.ico|", "新しいアイコン", "ico");
  if (path.empty()) return;
  if (icon_.Write(path) != 0) {
    qxui::MessageBox(kCreatorSaveFailedText, qxui::kMbOk | qxui::kMbIconError);
    return;
  }
  EndDialog(qxui::kIdOk);
}

void CDlgMakeIcon::OnCancel() {
  // Frees the previews and any icon left by an unsaved OK before the base class handles the
  // cancel.
  for (qxui::Canvas& c : previews_) c.Reset();
  icon_.Clear();
  Dialog::OnCancel();
}

void RunIconCreator(CDreampaintboxDoc& doc) {
  // The dialog keeps a reference to the source, so the source is declared first and outlives it.
  DocumentCreatorSource source(doc.Core());
  CDlgMakeIcon dialog(source, doc.Core().Environment().Config().noSmoothing);
  dialog.DoModal();
}

}  // namespace qx::picture
