/*
 * Edits the document's zoom regions through a working copy. regions_ holds the whole list, edit_
 * the values of the one region in the fields, and Commit copies the list back to the document
 * under the frame lock. Changes to the list are followed by refilling and reselecting the list
 * box, and where times may have changed, by publishing the ranges to the control bar. state_ tells
 * which rectangle the dialog last showed (0 none, 1 start, 2 end), while the view's highlight,
 * guarded by the same lock, tells whether it is on.
 */
#include "cutter/ui/zoom_dialog.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "cutter/core/command_rules.h"
#include "cutter/core/control_codes.h"
#include "cutter/core/movie_list.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/doc_commands.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/overlay_dialog.h"
#include "platform/file.h"
#include "ui/prompt.h"

namespace qx::cutter {

namespace {

constexpr double kMaxTime = 99999.0;

// Works on its own copy and leaves the name alone: a start of 1.23456 becomes 1.234. Both storing
// and showing pass through here, so the fields display what the document holds.
ZoomRegion Truncated(ZoomRegion z) {
  for (double* v :
       {&z.start, &z.end, &z.zoomIn, &z.zoomOut, &z.startScale, &z.startX, &z.startY, &z.endScale, &z.endX, &z.endY})
    *v = TruncateToMilliseconds(*v);
  return z;
}

}  // namespace

const qxui::DialogTemplate& CDlgZoom::Template() {
  using qxui::Ctl;
  static const qxui::DialogTemplate t{kIddZoom,
                                      "ズーム領域の管理",
                                      "MS UI Gothic",
                                      9,
                                      356,
                                      214,
                                      0,
                                      {
                                          {Ctl::ListBox, kIdcZoomList, "", 7, 7, 130, 180, qxui::kCsBorder},
                                          {Ctl::PushButton, kIdcZoomUp, "上に移動(&U)", 7, 193, 63, 14},
                                          {Ctl::PushButton, kIdcZoomDown, "下に移動(&B)", 74, 193, 63, 14},
                                          {Ctl::PushButton, kIdcZoomAdd, "追加(&A)", 144, 7, 56, 14},
                                          {Ctl::PushButton, kIdcZoomDelete, "削除(&D)", 204, 7, 56, 14},
                                          {Ctl::Static, -1, "設定の名称(&M)", 144, 28, 62, 10},
                                          {Ctl::Edit, kIdcZoomName, "", 208, 26, 141, 13, qxui::kCsBorder},
                                          {Ctl::GroupBox, -1, "ズーム期間 (秒)", 144, 44, 205, 31},
                                          {Ctl::Edit, kIdcZoomStart, "", 151, 56, 50, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "～", 204, 58, 10, 10},
                                          {Ctl::Edit, kIdcZoomEnd, "", 216, 56, 50, 13, qxui::kCsBorder},
                                          {Ctl::PushButton, kIdcZoomSeekPeriod, "シーク(&C)", 271, 55, 48, 14},
                                          {Ctl::GroupBox, -1, "移行期間 (秒)", 144, 79, 205, 31},
                                          {Ctl::Edit, kIdcZoomIn, "", 151, 91, 50, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "～", 204, 93, 10, 10},
                                          {Ctl::Edit, kIdcZoomOut, "", 216, 91, 50, 13, qxui::kCsBorder},
                                          {Ctl::PushButton, kIdcZoomSeekMove, "シーク(&T)", 271, 90, 48, 14},
                                          {Ctl::GroupBox, -1, "開始時の倍率と中心位置 (%)", 144, 114, 205, 31},
                                          {Ctl::Edit, kIdcZoomStartScale, "", 151, 126, 40, 13, qxui::kCsBorder},
                                          {Ctl::Edit, kIdcZoomStartX, "", 195, 126, 40, 13, qxui::kCsBorder},
                                          {Ctl::Edit, kIdcZoomStartY, "", 239, 126, 40, 13, qxui::kCsBorder},
                                          {Ctl::CheckBox, kIdcZoomShowStart, "情報表示(&3)", 284, 127, 60, 10},
                                          {Ctl::GroupBox, -1, "終了時の倍率と中心位置 (%)", 144, 149, 205, 31},
                                          {Ctl::Edit, kIdcZoomEndScale, "", 151, 161, 40, 13, qxui::kCsBorder},
                                          {Ctl::Edit, kIdcZoomEndX, "", 195, 161, 40, 13, qxui::kCsBorder},
                                          {Ctl::Edit, kIdcZoomEndY, "", 239, 161, 40, 13, qxui::kCsBorder},
                                          {Ctl::CheckBox, kIdcZoomShowEnd, "情報表示(&4)", 284, 162, 60, 10},
                                          {Ctl::PushButton, kIdcListSave, "設定保存(&V)", 144, 193, 50, 14},
                                          {Ctl::PushButton, kIdcListLoad, "設定読込(&L)", 198, 193, 50, 14},
                                          {Ctl::PushButton, kIdcListDeleteAll, "全削除(&0)", 252, 193, 44, 14},
                                          {Ctl::PushButton, qxui::kIdOk, "閉じる", 300, 193, 49, 14},
                                          {Ctl::DefPushButton, kIdcApplyEdits, "", 0, 0, 1, 1, qxui::kCsHidden},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgZoom::Template);

CDlgZoom::CDlgZoom(CQXVEditDoc* doc, CQXVEditView* view, qxui::Window* parent)
    : Dialog(Template(), parent), doc_(doc), view_(view) {
  OnCommand(kIdcZoomAdd, [this] { OnAdd(); });
  OnCommand(kIdcZoomDelete, [this] { OnDelete(); });
  // The argument is the step in list order: 1 is one place down, -1 one place up.
  OnCommand(kIdcZoomDown, [this] { OnMove(1); });
  OnCommand(kIdcZoomUp, [this] { OnMove(-1); });
  OnCommand(kIdcZoomSeekPeriod, [this] { OnSeek(false); });
  OnCommand(kIdcZoomSeekMove, [this] { OnSeek(true); });
  // 1 and 2 are the values state_ takes while the start or end rectangle is shown.
  OnCommand(kIdcZoomShowStart, [this] { ShowRectangle(1); });
  OnCommand(kIdcZoomShowEnd, [this] { ShowRectangle(2); });
  OnCommand(kIdcListSave, [this] { OnSave(); });
  OnCommand(kIdcListLoad, [this] { OnLoad(); });
  OnCommand(kIdcListDeleteAll, [this] { OnDeleteAll(); });
  // The button is hidden but is the dialog's default, so Enter in a field applies the edits
  // instead of closing the dialog.
  OnCommand(kIdcApplyEdits, [this] { Apply(); });
  OnNotify(kIdcZoomList, qxui::kNotifySelChange, [this] { OnSelect(); });
  // Leaving a number field applies the edits. The name field is not among these; its text is
  // stored with the next Apply or on OK.
  for (int id : {kIdcZoomStart, kIdcZoomEnd, kIdcZoomIn, kIdcZoomOut, kIdcZoomStartScale, kIdcZoomStartX,
                 kIdcZoomStartY, kIdcZoomEndScale, kIdcZoomEndX, kIdcZoomEndY})
    OnNotify(id, qxui::kNotifyKillFocus, [this] { Apply(); });
}

// Moves values between edit_ and the fields in both directions. Times run from 0 to kMaxTime,
// scales from 1 to 100 percent, and centres from -1000 to 1000 percent, so a centre may lie
// outside the picture. UpdateData(true) reports failure when a field does not pass.
void CDlgZoom::DoDataExchange(qxui::DataExchange& dx) {
  dx.Text(kIdcZoomName, edit_.name);
  dx.Real(kIdcZoomStart, edit_.start, 0, kMaxTime);
  dx.Real(kIdcZoomEnd, edit_.end, 0, kMaxTime);
  dx.Real(kIdcZoomIn, edit_.zoomIn, 0, kMaxTime);
  dx.Real(kIdcZoomOut, edit_.zoomOut, 0, kMaxTime);
  dx.Real(kIdcZoomStartScale, edit_.startScale, 1, 100);
  dx.Real(kIdcZoomStartX, edit_.startX, -1000, 1000);
  dx.Real(kIdcZoomStartY, edit_.startY, -1000, 1000);
  dx.Real(kIdcZoomEndScale, edit_.endScale, 1, 100);
  dx.Real(kIdcZoomEndX, edit_.endX, -1000, 1000);
  dx.Real(kIdcZoomEndY, edit_.endY, -1000, 1000);
}

bool CDlgZoom::OnInitDialog() {
  Dialog::OnInitDialog();
  regions_ = doc_->zooms;
  state_ = 0;
  FillList();
  if (Count() > 0) Select(0);
  ShowRegion(Selected());
  UpdateControls();
  return true;
}

// Gives -1 for no selection and for an index beyond regions_, so callers need only test for a
// negative value.
int CDlgZoom::Selected() {
  const int sel = Item(kIdcZoomList).CurSel();
  return sel >= 0 && sel < Count() ? sel : -1;
}

// Replaces the whole list while holding the frame lock, so that code drawing under that lock never
// meets a half-copied list.
void CDlgZoom::Commit() {
  qx::MutexLock lock(view_->Session().FrameLock());
  doc_->zooms = regions_;
}

void CDlgZoom::PostOverlays() {
  view_->PostMessage(kMsgOverlays);
}

// Changes only the view's side. Callers that keep the dialog open must also set state_ to 0 and
// call UpdateControls, or the check boxes would still show a rectangle.
void CDlgZoom::HighlightOff() {
  qx::MutexLock lock(view_->Session().FrameLock());
  view_->highlight.on = 0;
  // Once hidden the rectangle leaves every region to the composition again.
  view_->highlight.zoomIndex = -1;
}

// Stores the fields into one region and commits. An index outside the list counts as success,
// which lets OnOK close the dialog when nothing is selected; false means that a field was refused
// and nothing was changed.
bool CDlgZoom::StoreRegion(int index) {
  if (index < 0 || index >= Count()) return true;
  if (!UpdateData(true)) return false;
  ZoomRegion z = Truncated(edit_);
  // The cut name goes into the stored region, not into edit_; the field shows it once ShowRegion
  // has loaded the region again.
  z.name = CutZoomName(z.name);
  regions_[static_cast<size_t>(index)] = std::move(z);
  Commit();
  PostOverlays();
  return true;
}

void CDlgZoom::ShowRegion(int index) {
  if (index >= 0 && index < Count()) {
    edit_ = Truncated(regions_[static_cast<size_t>(index)]);
  } else {
    // Without a region the fields show a default one running from 0 to 10 seconds.
    edit_ = ZoomRegion{};
    edit_.start = 0;
    edit_.end = 10;
  }
  UpdateData(false);
}

void CDlgZoom::FillList() {
  qxui::Control list = Item(kIdcZoomList);
  // Emptying the list box also loses its selection, so callers read Selected() before this and
  // call Select afterwards.
  list.ResetContent();
  for (const ZoomRegion& z : regions_) list.AddString(z.name);
}

// Derives every enabled state and both check marks from the selection, the list and state_, so it
// must run after those have their final values.
void CDlgZoom::UpdateControls() {
  const int sel = Selected();
  const bool selected = sel >= 0;
  for (int id : {kIdcZoomDelete, kIdcZoomName, kIdcZoomStart, kIdcZoomEnd, kIdcZoomIn, kIdcZoomOut, kIdcZoomStartScale,
                 kIdcZoomStartX, kIdcZoomStartY, kIdcZoomEndScale, kIdcZoomEndX, kIdcZoomEndY, kIdcZoomShowStart,
                 kIdcZoomShowEnd, kIdcListSave})
    Item(id).Enable(selected);
  // With three regions, index 0 cannot move up and index 2 cannot move down.
  Item(kIdcZoomUp).Enable(selected && sel > 0);
  Item(kIdcZoomDown).Enable(selected && sel < Count() - 1);
  Item(kIdcZoomShowStart).SetCheck(state_ == 1 ? 1 : 0);
  Item(kIdcZoomShowEnd).SetCheck(state_ == 2 ? 1 : 0);
  Item(kIdcZoomList).Enable(Count() > 0);
  Item(kIdcListDeleteAll).Enable(Count() > 0);
  // Seeking also needs something on the cut list to move within.
  const bool seek = selected && !view_->Session().List().Empty();
  Item(kIdcZoomSeekPeriod).Enable(seek);
  Item(kIdcZoomSeekMove).Enable(seek);
}

// Passes only start and end of each region, in list order. It reads regions_, so it belongs after
// any change to the list.
void CDlgZoom::PublishRanges() {
  std::vector<ZoomRange> ranges;
  for (const ZoomRegion& z : regions_) ranges.push_back(ZoomRange{z.start, z.end});
  view_->ControlBar().state.SetZoomRanges(std::move(ranges));
  view_->RedrawBar();
}

// Computes from edit_, not from regions_, so the fields must have been read or loaded first. The
// size comes from the current cut item; without one it returns false and leaves *r untouched.
bool CDlgZoom::RectangleOf(int which, ZoomRect* r) {
  const CutList& list = view_->Session().List();
  if (list.current < 0 || list.current >= list.Count()) return false;
  const CutItem& item = list.At(list.current);
  *r = which == 1 ? ZoomRectangle(item.width, item.height, edit_.startScale, edit_.startX, edit_.startY)
                  : ZoomRectangle(item.width, item.height, edit_.endScale, edit_.endX, edit_.endY);
  return true;
}

// Works as a toggle: a second click on the same box hides the rectangle, while a click on the
// other box switches to that rectangle directly.
void CDlgZoom::ShowRectangle(int which) {
  int on = 0;
  {
    qx::MutexLock lock(view_->Session().FrameLock());
    // The flag is read from the view because state_ alone does not prove that the rectangle is
    // still on.
    on = view_->highlight.on;
  }
  if (state_ == which && on) {
    HighlightOff();
    PostOverlays();
    state_ = 0;
    UpdateControls();
    return;
  }
  ZoomRect r;
  if (!UpdateData(true) || !RectangleOf(which, &r)) {
    // The click may already have changed the check mark; this sets it back to what state_ says.
    UpdateControls();
    return;
  }
  {
    // The lock covers only the shared fields and is released before the message is posted. The
    // position is not stored here but travels in the message.
    qx::MutexLock lock(view_->Session().FrameLock());
    view_->highlight.width = r.width;
    view_->highlight.height = r.height;
    view_->highlight.on = 1;
    view_->highlight.zoomIndex = Selected();
  }
  view_->PostMessage(kMsgHighlight, r.x, r.y);
  state_ = which;
  UpdateControls();
}

// Stores the fields and brings everything shown into line with the result. The selection is read
// first because FillList loses it and Select(s) has to restore it.
void CDlgZoom::Apply() {
  const int s = Selected();
  // The result is deliberately unused: after a refused value, ShowRegion loads the stored region
  // again and so replaces the bad input.
  StoreRegion(s);
  ShowRegion(s);
  FillList();
  PublishRanges();
  Select(s);
  int on = 0;
  {
    qx::MutexLock lock(view_->Session().FrameLock());
    on = view_->highlight.on;
  }
  if (on && state_ != 0) {
    ZoomRect r;
    // A rectangle already on screen follows the edited values: changing the start scale moves the
    // start rectangle without another click.
    if (s >= 0 && RectangleOf(state_, &r)) {
      {
        qx::MutexLock lock(view_->Session().FrameLock());
        view_->highlight.width = r.width;
        view_->highlight.height = r.height;
        view_->highlight.zoomIndex = s;
      }
      view_->PostMessage(kMsgHighlight, r.x, r.y);
      return;
    }
    // With no selected region or no current item there is nothing to outline, so the rectangle is
    // taken away.
    HighlightOff();
    state_ = 0;
    UpdateControls();
  }
  PostOverlays();
}

void CDlgZoom::OnAdd() {
  // A mark that is not set stays negative, so the marks are used only when both are set. Otherwise
  // the region starts at the current position and lasts 10 seconds: at 12.5 it runs to 22.5.
  double startMark = -1, endMark = -1;
  view_->Session().Marks(&startMark, &endMark);
  ZoomRegion z;
  if (startMark >= 0 && endMark >= 0) {
    z.start = startMark;
    z.end = endMark;
  } else {
    z.start = view_->ControlBar().state.Position();
    z.end = z.start + 10;
  }
  char name[64];
  // The region is not in the list yet, hence the + 1: with two regions present the new one is
  // numbered 3.
  std::snprintf(name, sizeof name, kZoomNameFormat, Count() + 1);
  z.name = name;
  regions_.push_back(std::move(z));
  Commit();
  FillList();
  Select(Count() - 1);
  ShowRegion(Count() - 1);
  HighlightOff();
  state_ = 0;
  UpdateControls();
  PublishRanges();
  PostOverlays();
}

void CDlgZoom::OnDelete() {
  const int sel = Selected();
  if (sel < 0) return;
  regions_.erase(regions_.begin() + sel);
  Commit();
  FillList();
  // The region that moves up into the gap is selected, or the new last one: deleting index 2 of
  // three selects 1. Deleting the only region gives -1, which clears the selection and makes
  // ShowRegion load the defaults.
  const int next = std::min(sel, Count() - 1);
  Select(next);
  ShowRegion(next);
  PublishRanges();
  HighlightOff();
  state_ = 0;
  UpdateControls();
  PostOverlays();
}

void CDlgZoom::OnDeleteAll() {
  if (qxui::MessageBox(kZoomDeleteAllText, qxui::kMbOkCancel | qxui::kMbIconQuestion) != qxui::kIdOk) return;
  regions_.clear();
  Commit();
  HighlightOff();
  state_ = 0;
  FillList();
  // Comes after FillList so that the lost selection and the count of 0 disable the controls.
  UpdateControls();
  ShowRegion(-1);
  PublishRanges();
  PostOverlays();
}

// Swaps the selected region with its neighbour and lets the selection travel with it. The fields
// are not reloaded because they still belong to the same region.
void CDlgZoom::OnMove(int delta) {
  const int sel = Selected(), other = sel + delta;
  if (sel < 0 || other < 0 || other >= Count()) return;
  std::swap(regions_[static_cast<size_t>(sel)], regions_[static_cast<size_t>(other)]);
  Commit();
  FillList();
  Select(other);
  UpdateControls();
  PostOverlays();
}

// Jumps between two points, so that repeated clicks alternate between them. Without moves these
// are the region's start and end; with moves, the end of the zoom-in and the beginning of the
// zoom-out.
void CDlgZoom::OnSeek(bool moves) {
  // The values are checked, not stored.
  if (!UpdateData(true)) return;
  const double p = view_->ControlBar().state.Position();
  double target;
  if (!moves) {
    target = p == edit_.start ? edit_.end : edit_.start;
    // A region may end after the last cut item, so the target is held to the list's length.
    target = std::min(target, view_->Session().List().Length());
  } else {
    // For a region from 10 to 20 with 2 seconds in and 3 out, the points are 12 and 17: at 12 the
    // next click goes to 17, from anywhere else to 12.
    const double a = edit_.start + edit_.zoomIn;
    target = p == a ? edit_.end - edit_.zoomOut : a;
    // Long transitions could push a point outside the region, so it is held between start and end.
    // The outer max lets start win if end lies before it.
    target = std::max(std::min(target, edit_.end), edit_.start);
  }
  view_->MoveTo(target);
  PostOverlays();
}

// Loads the newly selected region into the fields. The rectangle is switched off because it was
// drawn for the region selected before.
void CDlgZoom::OnSelect() {
  ShowRegion(Selected());
  HighlightOff();
  state_ = 0;
  UpdateControls();
  PostOverlays();
}

void CDlgZoom::OnSave() {
  std::string path = qxui::ChooseSaveFile(kZoomListSaveTitle, kZoomListFilter, {}, kZoomListExtension);
  if (path.empty()) return;
  path = WithExtension(path, kZoomListExtension);
  // Writes the regions as last stored; text still being edited in the fields is not read here.
  const std::string text = WriteZoomList(regions_);
  if (!qx::ReplaceFile(path, text.data(), text.size())) ShowWarning(kListWriteFailedText);
}

void CDlgZoom::OnLoad() {
  const std::string path = qxui::ChooseOpenFile(std::string(), kZoomListFilter);
  if (path.empty()) return;
  std::string bytes;
  // Parsed into a separate list, so a failed read leaves regions_ and the document as they were.
  std::vector<ZoomRegion> read;
  // One byte more than the limit is requested: getting it shows that the file is too large without
  // reading the rest.
  if (!qx::ReadFileHead(path, kMaxOverlayListBytes + 1, &bytes) || bytes.size() > kMaxOverlayListBytes ||
      !ReadZoomList(bytes, &read)) {
    ShowWarning(kListReadFailedText);
    return;
  }
  regions_ = std::move(read);
  Commit();
  FillList();
  if (Count() > 0) Select(0);
  ShowRegion(Selected());
  HighlightOff();
  state_ = 0;
  UpdateControls();
  PublishRanges();
  PostOverlays();
}

// Unlike Apply it stops at a refused value, leaving the dialog open with the input still in the
// field.
void CDlgZoom::OnOK() {
  const int sel = Selected();
  if (!StoreRegion(sel)) return;
  ShowRegion(sel);
  FillList();
  PublishRanges();
  Select(sel);
  HighlightOff();
  PostOverlays();
  EndDialog(qxui::kIdOk);
}

// Edits have been committed as they were made and stay in the document; only the rectangle is
// removed.
void CDlgZoom::OnCancel() {
  HighlightOff();
  PostOverlays();
  EndDialog(qxui::kIdCancel);
}

// Does not open while a job runs or playback is on. The frame is redrawn after closing, whichever
// way the dialog ended.
void RunZoomManager(CQXVEditDoc& doc) {
  CQXVEditView* view = doc.View();
  if (!view || view->JobRunning() || view->PlayState() == kPlaying) return;
  CDlgZoom dlg(&doc, view, view);
  dlg.DoModal();
  view->RedrawFrame();
}

void RegisterOverlayCommands(CQXVEditDoc& doc) {
  CQXVEditDoc* d = &doc;
  d->OnCommand(kCmdOverlays, [d] { RunOverlayManager(*d); });
  d->OnCommand(kCmdZoomRegions, [d] { RunZoomManager(*d); });
  for (int id : {kCmdOverlays, kCmdZoomRegions})
    d->OnUpdate(id, [d](qxui::CmdUI& ui) {
      CommandLook look;
      // When DocumentCommandLook gives no answer for the id, the item's state is left as it is.
      if (DocumentCommandLook(ui.id, CommandStateOf(*d), &look)) ui.Enable(look.enabled);
    });
}

}  // namespace qx::cutter
