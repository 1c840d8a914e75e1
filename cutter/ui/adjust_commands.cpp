/*
 * Opens the adjustment dialogs on the live settings and brings picture and title into step with
 * the result. Trimming is the involved one: RunTrimming parks the crop and aspect switches in the
 * document and turns them off so that the whole frame shows, then runs a dialog owned by the view.
 * When that dialog asks for the mouse, the overlay window passes to the view, whose mouse handlers
 * follow one drag, turn it into frame pixels and run the same dialog again. Both routes finish
 * through EndTrimming and Refresh, where the parked switches come back.
 */
#include "cutter/ui/adjust_commands.h"

#include <memory>

#include "cutter/core/command_rules.h"
#include "cutter/ui/adjust_dialogs.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/doc_commands.h"

namespace qx::cutter {

namespace {

// The crop overlay's colours: the key colour is see-through, the rest drawn
// at 192 of 255.
constexpr qxui::Color kOverlayKey = qxui::Rgb(1, 2, 3);
constexpr qxui::Color kOverlayIdle = qxui::Rgb(3, 3, 3);
constexpr qxui::Color kOverlayFill = qxui::Rgb(255, 2, 3);  // also the mouse rectangle (0x0302FF)

// Null when the popup cannot be created; the dialog and OnMouseMove both test for that and draw no
// rectangle. It starts as a single pixel, and DrawOverlay or a drag gives it its real place.
std::unique_ptr<qxui::Window> MakeOverlay(CQXVEditView& view) {
  auto w = std::make_unique<qxui::Window>();
  if (!w->CreatePopup(&view, qxui::Rect{0, 0, 1, 1})) return nullptr;
  w->SetLayered(kOverlayKey, 192);
  w->SetBackground(kOverlayIdle);
  w->SetCursor(qxui::CursorShape::Cross);
  return w;
}

// The picture shown again with the adjustments as they are now.
void Refresh(CQXVEditDoc& doc, CQXVEditView& view) {
  doc.ApplyCrop();
  view.ResizeTarget();
  view.UpdateTitle();
  view.Invalidate();
  view.RedrawFrame();
}

// The current item's frame size and whether it has a picture.
void CurrentFrame(const CQXVEditView& view, int32_t* w, int32_t* h, bool* video) {
  const CutList& list = view.Session().List();
  *w = *h = 1;
  *video = false;
  // Without a usable picture the caller keeps the 1x1 frame set above, so the later scaling gets
  // no zero size. The index test also covers an empty list.
  if (list.current < 0 || list.current >= list.Count()) return;
  const CutItem& item = list.At(list.current);
  if (!(item.streams & kStreamVideo) || item.width <= 0 || item.height <= 0) return;
  *w = item.width;
  *h = item.height;
  *video = true;
}

// Runs the trimming dialog over the current item's frame, with rect as the
// window that marks the rectangle.
int RunTrimmingDialog(CQXVEditView& view, qxui::Window* rect, bool neverEnlarge) {
  CDlgTrimming& dlg = view.TrimmingDialog();
  bool video = false;
  CurrentFrame(view, &dlg.frameWidth, &dlg.frameHeight, &video);
  dlg.videoWindow = &view.VideoWindow();
  dlg.overlayWindow = rect;
  dlg.neverEnlarge = neverEnlarge;
  dlg.mouseAllowed = video ? 1 : 0;
  const int result = dlg.DoModal();
  // The dialog object lives on in the view while the overlay may soon be destroyed, so the pointer
  // must not stay behind.
  dlg.overlayWindow = nullptr;
  return result;
}

// The end of a trimming dialog that did not ask for the mouse: OK stores its
// switch and rectangle, キャンセル takes the saved switch back; the aspect
// switch returns in both cases.
void EndTrimming(int result, const CDlgTrimming& dlg, const CQXVEditDoc& doc, CutterConfig& c) {
  if (result == qxui::kIdOk) {
    c.trimmingOn = dlg.on;
    c.trimX = dlg.x;
    c.trimY = dlg.y;
    c.trimWidth = dlg.width;
    c.trimHeight = dlg.height;
  } else {
    // The rectangle needs no undo here, because the dialog edits its own copy and the settings
    // still hold the old one.
    c.trimmingOn = doc.savedTrimming;
  }
  c.aspectOn = doc.savedAspect;
}

}  // namespace

void RunTrimming(CQXVEditDoc& doc, CQXVEditView& view) {
  CQXVEditApp* app = TheCutterApp();
  // A second start during a mouse selection would save the switches while they are forced to 0,
  // losing the user's values.
  if (!app || view.TrimSelecting()) return;
  CutterConfig& c = app->settings.config;
  doc.savedTrimming = c.trimmingOn;
  doc.savedAspect = c.aspectOn;
  c.trimmingOn = 0;
  c.aspectOn = 0;
  Refresh(doc, view);

  std::unique_ptr<qxui::Window> overlay;
  if (!view.Session().List().Empty()) overlay = MakeOverlay(view);
  CDlgTrimming& dlg = view.TrimmingDialog();
  // Taken from the saved switch, since the one in the settings has just been set to 0.
  dlg.on = doc.savedTrimming;
  dlg.x = c.trimX;
  dlg.y = c.trimY;
  dlg.width = c.trimWidth;
  dlg.height = c.trimHeight;
  const int result = RunTrimmingDialog(view, overlay.get(), c.neverEnlarge != 0);
  // Both tests count: a mouse request whose field check failed leaves mouseRequested set, and a
  // cancel after it must not start a selection.
  if (result == qxui::kIdOk && dlg.mouseRequested) {
    // The view ends the selection, restores the switches and refreshes.
    view.BeginTrimSelection(std::move(overlay));
    return;
  }
  EndTrimming(result, dlg, doc, c);
  overlay.reset();
  Refresh(doc, view);
}

void RegisterAdjustCommands(CQXVEditDoc& doc) {
  CQXVEditDoc* d = &doc;
  auto update = [d](qxui::CmdUI& ui) {
    CommandLook look;
    if (DocumentCommandLook(ui.id, CommandStateOf(*d), &look)) ui.Enable(look.enabled);
  };
  // The handler keeps its own copy of fn because it runs long after this function has returned.
  // View and application are looked up at each call, and the command does nothing when either is
  // absent.
  auto on = [d, update](int id, std::function<void(CQXVEditView&, CutterSettings&)> fn) {
    d->OnCommand(id, [d, fn] {
      CQXVEditApp* app = TheCutterApp();
      if (CQXVEditView* v = d->View(); v && app) fn(*v, app->settings);
    });
    d->OnUpdate(id, update);
  };
  on(kCmdTrimming, [d](CQXVEditView& v, CutterSettings&) { RunTrimming(*d, v); });
  on(kCmdAspect, [](CQXVEditView& v, CutterSettings& s) {
    CDlgAspect dlg(s.config, &v);
    if (dlg.DoModal() == qxui::kIdOk) v.RelayoutVideo();
    v.UpdateTitle();
  });
  on(kCmdVideoAdjust, [](CQXVEditView& v, CutterSettings& s) {
    CDlgFilter dlg(s.config, &v, &v);
    // The dialog changes the settings while it is open, so leaving it without OK needs one more
    // redraw; after OK the picture already shows the last change.
    if (dlg.DoModal() != qxui::kIdOk) v.RedrawFrame();
    v.UpdateTitle();
  });
  on(kCmdNoiseFilter, [](CQXVEditView& v, CutterSettings& s) {
    CDlgNoiseF dlg(s.config2, &v, &v);
    if (dlg.DoModal() == qxui::kIdOk)
      v.UpdateTitle();
    else
      v.RedrawFrame();
  });
  on(kCmdEqualizer, [](CQXVEditView& v, CutterSettings& s) {
    CDlgEqulizer dlg(s.config1, &v);
    dlg.DoModal();
    v.UpdateTitle();
  });
  on(kCmdAudioOffset, [](CQXVEditView& v, CutterSettings& s) {
    CDlgAudioDelay dlg(s.config2, &v);
    dlg.DoModal();
    v.UpdateTitle();
  });
}

// ---- the rectangle drawn with the mouse (the view's side) ----------------------------

void CQXVEditView::BeginTrimSelection(std::unique_ptr<qxui::Window> rectWindow) {
  trimRect_ = std::move(rectWindow);
  // Hidden until the first move of the drag gives it a size.
  if (trimRect_) trimRect_->Show(qxui::kSwHide);
  trimStarted_ = false;
  trimSelecting_ = true;
  // With the capture held, the moves and the release still arrive when the pointer leaves the
  // view.
  SetCapture();
  SetCursor(qxui::CursorShape::Cross);
}

void CQXVEditView::OnLButtonDown(int x, int y, uint32_t flags) {
  if (!trimSelecting_) return View::OnLButtonDown(x, y, flags);
  // Kept in screen coordinates, which the popup is placed in and which OnLButtonUp can convert for
  // the video window.
  trimStart_ = ClientToScreen(qxui::Point{x, y});
  trimStarted_ = true;
}

void CQXVEditView::OnMouseMove(int x, int y, uint32_t flags) {
  if (!trimSelecting_ || !trimStarted_) return View::OnMouseMove(x, y, flags);
  const qxui::Point p = ClientToScreen(qxui::Point{x, y});
  const DragSize size = MouseDragSize(trimStart_.x, trimStart_.y, p.x, p.y);
  if (!trimRect_) return;
  trimRect_->Move(qxui::Rect{trimStart_.x, trimStart_.y, trimStart_.x + size.width, trimStart_.y + size.height});
  trimRect_->SetBackground(kOverlayFill);
  trimRect_->Show(qxui::kSwShow);
  trimRect_->Invalidate();
}

void CQXVEditView::OnLButtonUp(int x, int y, uint32_t flags) {
  if (!trimSelecting_) return View::OnLButtonUp(x, y, flags);
  CQXVEditApp* app = TheCutterApp();
  CQXVEditDoc* doc = GetDocument();
  SetCursor(qxui::CursorShape::Arrow);
  ReleaseCapture();
  trimSelecting_ = false;
  if (!app || !doc) return;
  CutterConfig& c = app->settings.config;
  const qxui::Point end = ClientToScreen(qxui::Point{x, y});
  // A release without a press counts as a drag of no length, giving a 1x1 rectangle.
  const qxui::Point start = trimStarted_ ? trimStart_ : end;
  int32_t fw = 1, fh = 1;
  bool video = false;
  CurrentFrame(*this, &fw, &fh, &video);
  const qxui::Size client = videoWindow_.ClientSize();
  const qxui::Point a = videoWindow_.ScreenToClient(start), b = videoWindow_.ScreenToClient(end);
  const bool never = c.neverEnlarge != 0;
  const FramePoint p1 = WindowToFrame(fw, fh, a.x, a.y, client.cx, client.cy, never);
  const FramePoint p2 = WindowToFrame(fw, fh, b.x, b.y, client.cx, client.cy, never);
  CDlgTrimming& dlg = trimmingDialog_;
  dlg.on = 1;
  dlg.x = p1.x;
  dlg.y = p1.y;
  // Both end pixels belong to the rectangle: from 100 to 739 is 739 - 100 + 1 = 640 wide. A result
  // below 1 is raised to 1 when the dialog opens.
  dlg.width = p2.x - p1.x + 1;
  dlg.height = p2.y - p1.y + 1;
  const int result = RunTrimmingDialog(*this, trimRect_.get(), never);
  if (result == qxui::kIdOk && dlg.mouseRequested) {
    // The saved switches are left alone here; they still hold the values from before RunTrimming.
    BeginTrimSelection(std::move(trimRect_));
    return;
  }
  trimRect_.reset();
  EndTrimming(result, dlg, *doc, c);
  Refresh(*doc, *this);
}

}  // namespace qx::cutter
