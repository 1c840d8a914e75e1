/*
 * Lends the library list window to a modeless dialog and takes it back out on close. OnInitDialog
 * picks the place through PlaceFileSelector, Open then moves the list in, and OnSize keeps it
 * filling the client area. Both ways of closing pass through GiveListBack, where closed_ makes the
 * return happen once; they differ in what they leave in remembered_. The grid is laid out under
 * listMutex after the list changes size, since its layout is worked out from the client size.
 */
#include "player/ui/library/file_selector.h"

#include "player/ui/library/list_window.h"
#include "ui/screens.h"

namespace qx::player {

SelectorPlacement PlaceFileSelector(const SelectorPlacement& remembered, const qxui::Rect& owner, double scale,
                                    const std::vector<qxui::Rect>& monitors, const qxui::Rect& desktop) {
  // Width 0 is the mark for no remembered place; a remembered one is returned unchanged, without
  // being fitted to the monitors again.
  if (remembered.width != 0) return remembered;
  SelectorPlacement p;
  p.x = owner.left;
  p.width = owner.right - owner.left;
  p.y = owner.bottom;
  p.height = int32_t(kFileSelectorHeight * scale);
  qxui::Rect work = desktop;
  if (monitors.size() >= 2) {
    const int64_t cx = int64_t(p.x) + p.width / 2, cy = int64_t(p.y) + p.height / 2;
    for (const qxui::Rect& m : monitors)
      if (cx >= m.left && cx < m.right && cy >= m.top && cy < m.bottom) {
        work = m;
        break;
      }
  }
  // With the owner's bottom at 900, a scale of 1.5 and a work area ending at 1080, the height is
  // 345, the selector would end at 1245, and y becomes 1080 - 345 = 735.
  if (work.bottom < p.y + p.height) p.y = work.bottom - p.height;
  return p;
}

const qxui::DialogTemplate& CWndLibrary::Template() {
  static const qxui::DialogTemplate t{
      kIddFileSelector, "ファイルセレクタ", "MS UI Gothic", 9, 320, 150, qxui::kDsResizable, {}};
  return t;
}

QXUI_DIALOG_TEMPLATE(CWndLibrary::Template);

CWndLibrary::CWndLibrary(qxui::Window* owner, CWndList* list, qxui::Window* view, double scale,
                         SelectorPlacement& remembered)
    : Dialog(Template(), owner), owner_(owner), list_(list), view_(view), scale_(scale), remembered_(remembered) {}

bool CWndLibrary::Open() {
  if (!Create(owner_, false)) return false;
  list_->Reparent(this, qxui::Parenting::Child);
  list_->selectorOpen.store(1, std::memory_order_relaxed);
  const qxui::Size client = ClientSize();
  list_->Move(qxui::Rect{0, 0, client.cx, client.cy});
  {
    qx::MutexLock lock(list_->listMutex);
    list_->Grid().Layout(client.cx, client.cy);
  }
  list_->Show(qxui::kSwShow);
  Show(qxui::kSwShow);
  list_->Invalidate();
  return true;
}

bool CWndLibrary::OnInitDialog() {
  Dialog::OnInitDialog();
  std::vector<qxui::Rect> monitors;
  qxui::Rect desktop{};
  for (const qxui::MonitorInfo& m : qxui::Monitors()) {
    // The rectangle list holds sixteen monitors at most.
    if (monitors.size() < 16) monitors.push_back(m.rect);
    if (m.primary) desktop = m.rect;
  }
  if (desktop.right == desktop.left && !monitors.empty()) desktop = monitors.front();
  const qxui::Rect owner = owner_ ? owner_->WindowRect() : qxui::Rect{};
  const SelectorPlacement p = PlaceFileSelector(remembered_, owner, scale_, monitors, desktop);
  Move(qxui::Rect{p.x, p.y, p.x + p.width, p.y + p.height});
  return true;
}

void CWndLibrary::OnSize(int sizeType, int cx, int cy) {
  Dialog::OnSize(sizeType, cx, cy);
  // A size change can come before Open has moved the list in or after it went back; the list then
  // belongs to another window and must keep its size there.
  if (closed_ || !list_->Parent() || list_->Parent() != this) return;
  list_->Move(qxui::Rect{0, 0, cx, cy});
  {
    qx::MutexLock lock(list_->listMutex);
    list_->Grid().Layout(cx, cy);
  }
  list_->Invalidate();
}

void CWndLibrary::OnMouseWheel(int delta, int x, int y, uint32_t flags) {
  (void)x;
  (void)y;
  (void)flags;
  // 32 pixels a turn whatever its size: down for 0 or less.
  if (list_->Grid().ScrollBy(delta <= 0 ? 32 : -32)) list_->Invalidate();
}

void CWndLibrary::GiveListBack() {
  if (closed_) return;
  // Set before the calls below, so a second close or a resize that arrives during them returns
  // early.
  closed_ = true;
  list_->Show(qxui::kSwHide);
  list_->Reparent(view_, qxui::Parenting::Child);
  list_->selectorOpen.store(0, std::memory_order_relaxed);
  if (view_) {
    const qxui::Size client = view_->ClientSize();
    list_->Move(qxui::Rect{0, 0, client.cx, client.cy});
    qx::MutexLock lock(list_->listMutex);
    list_->Grid().Layout(client.cx, client.cy);
  }
}

void CWndLibrary::CloseByCommand() {
  if (closed_) return;
  // Read while the window still exists; DestroyWindow below ends that.
  const qxui::Rect r = WindowRect();
  remembered_ = SelectorPlacement{r.left, r.top, r.right - r.left, r.bottom - r.top};
  Show(qxui::kSwHide);
  GiveListBack();
  DestroyWindow();
  if (onClosed) onClosed(this);
}

void CWndLibrary::OnCancel() {
  if (closed_) return;
  Show(qxui::kSwHide);
  remembered_ = SelectorPlacement{};
  GiveListBack();
  DestroyWindow();
  if (onClosed) onClosed(this);
}

}  // namespace qx::player
