/*
 * Edits the document's overlay list from a modal dialog. The list box shows doc_->overlays in
 * order, and the position and time edits pass through x_, y_, start_, end_, fadeIn_ and fadeOut_:
 * ShowEntry fills these from an entry, ApplyEntry checks them and writes them back. Changes go
 * straight into the document, so closing has nothing left to store but the values on screen. After
 * changing the list, the handlers refill the list box, select an entry again if one is left to
 * select, refresh the enabled controls and post kMsgOverlays to the view.
 */
#include "cutter/ui/overlay_dialog.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "common/ui/file_info_dlg.h"
#include "cutter/core/command_rules.h"
#include "cutter/core/control_codes.h"
#include "cutter/core/movie_list.h"
#include "cutter/core/overlay_list.h"
#include "cutter/core/settings.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/doc_commands.h"
#include "cutter/ui/export_commands.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/riff_chunk.h"
#include "platform/file.h"
#include "ui/prompt.h"

namespace qx::cutter {

namespace {

// The part of a path after its last separator.
std::string FileNamePart(const std::string& path) {
  // Both kinds of separator count, so "pics\a/logo.png" gives "logo.png"; a path without one comes
  // back whole.
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Replaces the document's entries whole under the frame lock (the display
// and export threads read them under it); edit works on the list taken out.
template <class Edit>
void EditOverlays(CQXVEditDoc& doc, CQXVEditView& view, Edit edit) {
  // Held from the move out to the move back, because doc.overlays is empty in between and a reader
  // would find no entries. For the same reason edit must work on its argument, not on
  // doc.overlays.
  qx::MutexLock lock(view.Session().FrameLock());
  std::vector<TelopPicEntry> list = std::move(doc.overlays);
  edit(list);
  doc.overlays = std::move(list);
}

}  // namespace

const qxui::DialogTemplate& CDlgTelopPic::Template() {
  using qxui::Ctl;
  // The hidden one-by-one button is the default button, so Enter in an edit stores the values
  // through kIdcApplyEdits instead of closing the dialog.
  static const qxui::DialogTemplate t{kIddOverlays,
                                      "合成映像の管理",
                                      "MS UI Gothic",
                                      9,
                                      348,
                                      184,
                                      0,
                                      {
                                          {Ctl::ListBox, kIdcOverlayList, "", 7, 7, 146, 150, qxui::kCsBorder},
                                          {Ctl::PushButton, kIdcOverlayUp, "上に移動(&U)", 7, 163, 70, 14},
                                          {Ctl::PushButton, kIdcOverlayDown, "下に移動(&B)", 83, 163, 70, 14},
                                          {Ctl::PushButton, kIdcOverlayAdd, "追加(&A)", 160, 7, 56, 14},
                                          {Ctl::PushButton, kIdcOverlayDelete, "削除(&D)", 220, 7, 56, 14},
                                          {Ctl::PushButton, kIdcOverlayInfo, "ファイル情報(&I)", 280, 7, 61, 14},
                                          {Ctl::GroupBox, -1, "合成期間 (秒)", 160, 26, 181, 31},
                                          {Ctl::Edit, kIdcOverlayStart, "", 167, 38, 50, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "～", 220, 40, 10, 10},
                                          {Ctl::Edit, kIdcOverlayEnd, "", 232, 38, 50, 13, qxui::kCsBorder},
                                          {Ctl::PushButton, kIdcOverlaySeekPeriod, "シーク(&C)", 287, 37, 48, 14},
                                          {Ctl::GroupBox, -1, "移行期間 (秒)", 160, 61, 181, 31},
                                          {Ctl::Edit, kIdcOverlayFadeIn, "", 167, 73, 50, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "～", 220, 75, 10, 10},
                                          {Ctl::Edit, kIdcOverlayFadeOut, "", 232, 73, 50, 13, qxui::kCsBorder},
                                          {Ctl::PushButton, kIdcOverlaySeekFade, "シーク(&T)", 287, 72, 48, 14},
                                          {Ctl::GroupBox, -1, "合成座標 (ピクセル)", 160, 96, 181, 31},
                                          {Ctl::Static, -1, "X", 167, 110, 8, 10},
                                          {Ctl::Edit, kIdcOverlayX, "", 177, 108, 40, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "Y", 222, 110, 8, 10},
                                          {Ctl::Edit, kIdcOverlayY, "", 232, 108, 40, 13, qxui::kCsBorder},
                                          {Ctl::CheckBox, kIdcOverlayRegion, "領域表示(&R)", 278, 109, 60, 10},
                                          {Ctl::PushButton, kIdcListSave, "設定保存(&V)", 160, 134, 56, 14},
                                          {Ctl::PushButton, kIdcListLoad, "設定読込(&L)", 220, 134, 56, 14},
                                          {Ctl::PushButton, kIdcListDeleteAll, "全削除(&0)", 280, 134, 61, 14},
                                          {Ctl::PushButton, qxui::kIdOk, "閉じる", 291, 163, 50, 14},
                                          {Ctl::DefPushButton, kIdcApplyEdits, "", 0, 0, 1, 1, qxui::kCsHidden},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgTelopPic::Template);

CDlgTelopPic::CDlgTelopPic(CQXVEditDoc* doc, CQXVEditView* view, qxui::Window* parent)
    : Dialog(Template(), parent), doc_(doc), view_(view) {
  OnCommand(kIdcOverlayAdd, [this] { OnAdd(); });
  OnCommand(kIdcOverlayDelete, [this] { OnDelete(); });
  OnCommand(kIdcOverlayInfo, [this] { OnInfo(); });
  OnCommand(kIdcOverlayDown, [this] { OnMove(1); });
  OnCommand(kIdcOverlayUp, [this] { OnMove(-1); });
  OnCommand(kIdcOverlaySeekPeriod, [this] { OnSeek(false); });
  OnCommand(kIdcOverlaySeekFade, [this] { OnSeek(true); });
  OnCommand(kIdcOverlayRegion, [this] { OnRegion(); });
  OnCommand(kIdcListSave, [this] { OnSave(); });
  OnCommand(kIdcListLoad, [this] { OnLoad(); });
  OnCommand(kIdcListDeleteAll, [this] { OnDeleteAll(); });
  OnCommand(kIdcApplyEdits, [this] { ApplyEntry(Selected()); });
  OnNotify(kIdcOverlayList, qxui::kNotifySelChange, [this] { OnSelect(); });
  // An edit that loses the focus stores all the values, not just its own, so a bad period is
  // reported on leaving the field. With nothing selected the values are checked but not stored.
  for (int id : {kIdcOverlayX, kIdcOverlayY, kIdcOverlayStart, kIdcOverlayEnd, kIdcOverlayFadeIn, kIdcOverlayFadeOut})
    OnNotify(id, qxui::kNotifyKillFocus, [this] { ApplyEntry(Selected()); });
}

// Runs both ways: UpdateData(true) reads the edits into the members, UpdateData(false) writes the
// members out. The limits hold for each value alone; how the times fit together is checked in
// ApplyEntry.
void CDlgTelopPic::DoDataExchange(qxui::DataExchange& dx) {
  dx.Int(kIdcOverlayX, x_, 0, 9999);
  dx.Int(kIdcOverlayY, y_, 0, 9999);
  dx.Real(kIdcOverlayStart, start_, 0, kOverlayMaxTime);
  dx.Real(kIdcOverlayEnd, end_, 0, kOverlayMaxTime);
  dx.Real(kIdcOverlayFadeIn, fadeIn_, 0, kOverlayMaxTime);
  dx.Real(kIdcOverlayFadeOut, fadeOut_, 0, kOverlayMaxTime);
}

bool CDlgTelopPic::OnInitDialog() {
  Dialog::OnInitDialog();
  FillList();
  if (Count() > 0) {
    Select(0);
    ShowEntry(0);
  }
  UpdateControls();
  return true;
}

// Gives -1 both for no selection and for a row past the document's entries, so a result of 0 or
// more can index doc_->overlays directly.
int CDlgTelopPic::Selected() {
  const int sel = Item(kIdcOverlayList).CurSel();
  return sel >= 0 && sel < Count() ? sel : -1;
}

int CDlgTelopPic::Count() const {
  return static_cast<int>(doc_->overlays.size());
}

void CDlgTelopPic::Select(int index) {
  Item(kIdcOverlayList).SetCurSel(index);
}

void CDlgTelopPic::PostOverlays() {
  view_->PostMessage(kMsgOverlays);
}

// Leaves the redraw to the callers, which post kMsgOverlays themselves. The lock covers just the
// shared record, not the check box.
void CDlgTelopPic::HighlightOff() {
  {
    qx::MutexLock lock(view_->Session().FrameLock());
    view_->highlight.on = 0;
  }
  Item(kIdcOverlayRegion).SetCheck(0);
}

// Nothing is stored until every check has passed, so a refused value leaves the entry as it was.
// All six values are written, so the edits must be showing entry index when this is called.
bool CDlgTelopPic::ApplyEntry(int index) {
  if (!UpdateData(true)) return false;
  // Equal times pass: a period of zero length is allowed, but then both fades have to be zero as
  // well.
  if (start_ > end_) {
    ShowWarning(kOverlayPeriodText);
    return false;
  }
  // The fades must fit into the period without overlapping. From 2 to 5 seconds, fades of 1.5 and
  // 1.5 just fit, while 2 and 1.5 need 3.5 seconds and are refused.
  if (fadeIn_ + fadeOut_ > end_ - start_) {
    ShowWarning(kOverlayFadeText);
    return false;
  }
  if (index >= 0 && index < Count()) {
    EditOverlays(*doc_, *view_, [&](std::vector<TelopPicEntry>& list) {
      TelopPicEntry& e = list[static_cast<size_t>(index)];
      e.x = x_;
      e.y = y_;
      e.start = TruncateToMilliseconds(start_);
      e.end = TruncateToMilliseconds(end_);
      e.fadeIn = TruncateToMilliseconds(fadeIn_);
      e.fadeOut = TruncateToMilliseconds(fadeOut_);
    });
  }
  ApplyRegionDisplay();
  PostOverlays();
  return true;
}

// Rebuilding drops the selection, so callers that need one set it again. Rows follow the order of
// the entries, which lets a row number serve as an index into doc_->overlays.
void CDlgTelopPic::FillList() {
  qxui::Control list = Item(kIdcOverlayList);
  list.ResetContent();
  for (const TelopPicEntry& e : doc_->overlays) list.AddString(FileNamePart(e.path));
}

// An index out of range leaves the edits unchanged. Reading needs no lock here, since the
// interface thread is the only one that changes the list.
void CDlgTelopPic::ShowEntry(int index) {
  if (index < 0 || index >= Count()) return;
  const TelopPicEntry& e = doc_->overlays[static_cast<size_t>(index)];
  x_ = e.x;
  y_ = e.y;
  start_ = TruncateToMilliseconds(e.start);
  end_ = TruncateToMilliseconds(e.end);
  fadeIn_ = TruncateToMilliseconds(e.fadeIn);
  fadeOut_ = TruncateToMilliseconds(e.fadeOut);
  UpdateData(false);
}

// Works from the list box's selection, so it has to run after FillList and Select. Saving needs a
// selected entry, deleting all just a list that is not empty; seeking and the region display also
// need a cut list.
void CDlgTelopPic::UpdateControls() {
  const int sel = Selected();
  const bool selected = sel >= 0;
  const bool list = !view_->Session().List().Empty();
  for (int id : {kIdcOverlayDelete, kIdcOverlayInfo, kIdcOverlayX, kIdcOverlayY, kIdcOverlayStart, kIdcOverlayEnd,
                 kIdcOverlayFadeIn, kIdcOverlayFadeOut, kIdcListSave})
    Item(id).Enable(selected);
  // With three entries, row 0 can only go down and row 2 only up; a single entry can do neither.
  Item(kIdcOverlayUp).Enable(selected && sel > 0);
  Item(kIdcOverlayDown).Enable(selected && sel < Count() - 1);
  for (int id : {kIdcOverlaySeekPeriod, kIdcOverlaySeekFade, kIdcOverlayRegion}) Item(id).Enable(selected && list);
  if (selected && list) {
    int on = 0;
    {
      qx::MutexLock lock(view_->Session().FrameLock());
      on = view_->highlight.on;
    }
    Item(kIdcOverlayRegion).SetCheck(on ? 1 : 0);
  }
  Item(kIdcOverlayList).Enable(Count() > 0);
  Item(kIdcListDeleteAll).Enable(Count() > 0);
}

// Matches the highlight to the selected entry. The size comes from the entry but the position from
// x_ and y_, so ShowEntry or ApplyEntry must have run for that entry first.
void CDlgTelopPic::ApplyRegionDisplay() {
  const int sel = Selected();
  bool placed = false;
  {
    qx::MutexLock lock(view_->Session().FrameLock());
    if (view_->highlight.on && sel >= 0) {
      const TelopPicEntry& e = doc_->overlays[static_cast<size_t>(sel)];
      view_->highlight.width = e.width;
      view_->highlight.height = e.height;
      placed = true;
    } else if (view_->highlight.on) {
      // Without an entry there is no rectangle to show. The check box is not touched here;
      // OnRegion reads the flag back for it.
      view_->highlight.on = 0;
    }
  }
  if (placed)
    view_->PostMessage(kMsgHighlight, x_, y_);
  else
    PostOverlays();
}

void CDlgTelopPic::OnSelect() {
  // Has to come first: ApplyRegionDisplay posts x_ and y_, which would otherwise still be the
  // previous entry's.
  ShowEntry(Selected());
  UpdateControls();
  ApplyRegionDisplay();
}

void CDlgTelopPic::OnAdd() {
  const std::string path = qxui::ChooseOpenFile(std::string(), kOverlayAddFilter);
  if (path.empty()) return;
  TelopPicEntry e;
  e.path = path;
  // A picture has no length of its own, so it gets the longest period; a movie replaces this with
  // its duration.
  double length = kOverlayMaxTime;
  // Tried first whatever the extension; empty pixels send the file on to the movie test.
  e.pixels = LoadOverlayPicture(path, &e.width, &e.height);
  if (e.pixels.empty()) {
    std::unique_ptr<CMovieFile, MovieFileDeleter> movie;
    if (IsQxvFile(path.c_str())) {
      movie.reset(new CMovieFile);
      // A movie that opens but reports no size is dropped too, because the pixel buffer below is
      // sized from it.
      if (movie->OpenRead(path.c_str()) != kMovieOpenOk || movie->Width() <= 0 || movie->Height() <= 0) movie.reset();
    }
    if (!movie) {
      ShowWarning(kOverlayUnusableText);
      return;
    }
    e.kind = 1;
    e.width = movie->Width();
    e.height = movie->Height();
    e.pixels.assign(static_cast<size_t>(e.width) * static_cast<size_t>(e.height), 0);
    length = movie->GetFileDuration();
    // Handed over last, after the size and duration are read, since movie is null from here on.
    e.engine = std::move(movie);
  }
  double startMark = -1, endMark = -1;
  view_->Session().Marks(&startMark, &endMark);
  // Both marks are needed; a negative value means not set. With marks at 10 and 30, a movie of 5
  // seconds gets 10 to 15 and a picture 10 to 30. Without them, at position 12, the movie gets 12
  // to 17, and a picture's end of 100011 is cut to 99999 below.
  if (startMark >= 0 && endMark >= 0) {
    e.start = startMark;
    e.end = length < endMark - startMark ? startMark + length : endMark;
  } else {
    e.start = view_->ControlBar().state.Position();
    e.end = e.start + length;
  }
  e.start = std::min(TruncateToMilliseconds(e.start), kOverlayMaxTime);
  e.end = std::min(TruncateToMilliseconds(e.end), kOverlayMaxTime);
  EditOverlays(*doc_, *view_, [&](std::vector<TelopPicEntry>& list) { list.push_back(std::move(e)); });
  FillList();
  Select(Count() - 1);
  UpdateControls();
  ShowEntry(Count() - 1);
  HighlightOff();
  PostOverlays();
}

void CDlgTelopPic::OnDelete() {
  DeleteEntry(Selected());
}

void CDlgTelopPic::DeleteEntry(int index) {
  if (index < 0 || index >= Count()) return;
  // The entry's movie and pixels go with it, outside the lock.
  TelopPicEntry gone;
  EditOverlays(*doc_, *view_, [&](std::vector<TelopPicEntry>& list) {
    gone = std::move(list[static_cast<size_t>(index)]);
    list.erase(list.begin() + index);
  });
  FillList();
  // The next entry has moved into the freed index: deleting 1 of three selects the former 2.
  // Deleting the last leaves nothing selected, and the edits keep its values while UpdateControls
  // disables them.
  if (index < Count()) {
    Select(index);
    ShowEntry(index);
  }
  UpdateControls();
  HighlightOff();
  PostOverlays();
}

void CDlgTelopPic::OnDeleteAll() {
  if (qxui::MessageBox(kOverlayDeleteAllText, qxui::kMbYesNo | qxui::kMbIconQuestion) != qxui::kIdYes) return;
  std::vector<TelopPicEntry> gone;
  // The swap empties the list and carries the entries out, so they are destroyed with gone, after
  // the lock is released.
  EditOverlays(*doc_, *view_, [&](std::vector<TelopPicEntry>& list) { gone.swap(list); });
  FillList();
  UpdateControls();
  HighlightOff();
  PostOverlays();
}

void CDlgTelopPic::OnMove(int delta) {
  const int sel = Selected(), other = sel + delta;
  // sel is tested by itself because moving down without a selection gives other = 0, which is a
  // valid index.
  if (sel < 0 || other < 0 || other >= Count()) return;
  EditOverlays(*doc_, *view_, [&](std::vector<TelopPicEntry>& list) {
    std::swap(list[static_cast<size_t>(sel)], list[static_cast<size_t>(other)]);
  });
  FillList();
  // The selection follows the moved entry, so the edits already show its values and ShowEntry is
  // not needed.
  Select(other);
  UpdateControls();
  PostOverlays();
}

void CDlgTelopPic::OnSeek(bool fades) {
  // Stores the typed values before using them; if they are refused, the position does not move.
  if (!ApplyEntry(Selected())) return;
  const double p = view_->ControlBar().state.Position();
  double target;
  if (!fades) {
    // Repeated clicks alternate between the two ends: from exactly start_ it goes to end_, from
    // anywhere else to start_. The cut list may be shorter: with a period of 10 to 20 and a length
    // of 15, the second click stops at 15.
    target = p == start_ ? end_ : start_;
    target = std::min(target, view_->Session().List().Length());
  } else {
    const double a = start_ + fadeIn_;
    // Alternates between the end of the fade in and the start of the fade out. A period of 10 to
    // 20 with fades of 2 and 3 gives 12, then 17.
    target = p == a ? end_ - fadeOut_ : a;
    target = std::max(std::min(target, end_), start_);
  }
  view_->MoveTo(target);
  PostOverlays();
}

void CDlgTelopPic::OnRegion() {
  {
    qx::MutexLock lock(view_->Session().FrameLock());
    view_->highlight.on = view_->highlight.on ? 0 : 1;
  }
  // May switch the highlight off again when nothing is selected, so the flag is read back below
  // before the check box is set.
  ApplyRegionDisplay();
  int on = 0;
  {
    qx::MutexLock lock(view_->Session().FrameLock());
    on = view_->highlight.on;
  }
  Item(kIdcOverlayRegion).SetCheck(on ? 1 : 0);
}

void CDlgTelopPic::OnInfo() {
  const int sel = Selected();
  if (sel < 0) return;
  const TelopPicEntry& e = doc_->overlays[static_cast<size_t>(sel)];
  // Opened just to test access, and closed at once.
  if (std::FILE* f = qx::OpenRegularFileStream(e.path)) {
    std::fclose(f);
  } else {
    ShowWarning(kOverlayNoAccessText, e.path);
    return;
  }
  CDlgFileInfo dlg(this);
  qx::FileInfoInput& in = dlg.input;
  in.path = e.path;
  in.kind = kInfoKindOther;
  in.duration = 0;
  // A second reader is opened for the details, leaving the entry's own engine alone. If it cannot
  // open the file, the dialog still appears, with kInfoKindOther and no duration.
  CMovieFile movie;
  if (e.kind != 0 && movie.OpenRead(e.path.c_str()) == kMovieOpenOk) {
    in.kind = kInfoKindQxv;
    in.duration = movie.GetFileDuration();
  } else if (e.kind == 0) {
    in.pictureWidth = e.width;
    in.pictureHeight = e.height;
  }
  dlg.DoModal();
}

void CDlgTelopPic::OnSave() {
  std::string path = qxui::ChooseSaveFile(kOverlayListSaveTitle, kOverlayListFilter, {}, kOverlayListExtension);
  if (path.empty()) return;
  path = WithExtension(path, kOverlayListExtension);
  // Takes the entries as stored in the document, and the text is complete before the file is
  // replaced.
  const std::string text = WriteOverlayList(doc_->overlays);
  if (!qx::ReplaceFile(path, text.data(), text.size())) ShowWarning(kListWriteFailedText);
}

void CDlgTelopPic::OnLoad() {
  const std::string path = qxui::ChooseOpenFile(std::string(), kOverlayListFilter);
  if (path.empty()) return;
  std::string bytes;
  std::vector<TelopPicEntry> entries;
  // One byte more than the limit is asked for, so a file of exactly kMaxOverlayListBytes passes
  // and a longer one shows itself. Reading into locals keeps the document's list intact on
  // failure.
  if (!qx::ReadFileHead(path, kMaxOverlayListBytes + 1, &bytes) || bytes.size() > kMaxOverlayListBytes ||
      !ReadOverlayList(bytes, &entries)) {
    ShowWarning(kListReadFailedText);
    return;
  }
  // A file that cannot be opened is reported by its path, but its entry stays in the set and
  // loading goes on.
  for (const TelopPicEntry& e : entries) {
    if (std::FILE* f = qx::OpenRegularFileStream(e.path))
      std::fclose(f);
    else
      ShowWarning(kFileReadFailedText, e.path);
  }
  // Pictures decoded, movies opened, the list replaced under the frame lock.
  doc_->SetOverlaySet(std::move(entries));
  FillList();
  if (Count() > 0) {
    Select(0);
    ShowEntry(0);
  }
  UpdateControls();
  PostOverlays();
  HighlightOff();
}

void CDlgTelopPic::OnOK() {
  // Refused values keep the dialog open so they can be corrected.
  if (!ApplyEntry(Selected())) return;
  HighlightOff();
  PostOverlays();
  EndDialog(qxui::kIdOk);
}

// Closes without checking the edits. It does not roll back: additions, deletions, moves and values
// already stored stay in the document.
void CDlgTelopPic::OnCancel() {
  HighlightOff();
  PostOverlays();
  EndDialog(qxui::kIdCancel);
}

void RunOverlayManager(CQXVEditDoc& doc) {
  CQXVEditView* view = doc.View();
  if (!view || view->JobRunning() || view->PlayState() == kPlaying) return;
  CDlgTelopPic dlg(&doc, view, view);
  dlg.DoModal();
  // Done whatever way the dialog was closed, since Cancel keeps the changes too.
  view->ControlBar().state.SetOverlayMarks(doc.OverlayMarks());
  view->RedrawBar();
  view->Invalidate();
}

}  // namespace qx::cutter
