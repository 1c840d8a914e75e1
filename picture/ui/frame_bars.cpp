/*
 * Lays out the page, thumbnail and page-move bars and connects them to the document and the view.
 * User input runs from a control's handler in CMainFrame to the document; state comes back through
 * UpdatePageBar, SetLevel and the kWmPageMoveState message. lastPage_, lastPageCount_ and
 * lastSliderSize_ remember what was last shown or offered, so that repeated values cause no
 * further work. itemCount and currentItem are read under the document mutex. The view's methods
 * near the end climb to the top window and forward to the frame.
 */
#include "picture/ui/frame_bars.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/view.h"

namespace qx::picture {

using qxui::Ctl;

namespace {

constexpr qxui::Color kBarBack = qxui::Rgb(0x60, 0x60, 0x60);
constexpr qxui::Color kBarText = qxui::Rgb(0xff, 0xff, 0xff);

}  // namespace

// The hidden default button turns Enter in the page edit into the kIdPageEnter command. Its
// handler puts the last page back when the number is not usable.
const qxui::DialogTemplate& PageBarTemplate() {
  static const qxui::DialogTemplate t{kIdPageBar,
                                      "",
                                      "MS UI Gothic",
                                      9,
                                      300,
                                      14,
                                      0,
                                      {
                                          {Ctl::Static, kIdPageLabel, "総ページ: 0", 4, 3, 62, 8},
                                          {Ctl::Slider, kIdPageSlider, "", 68, 1, 120, 12},
                                          {Ctl::Edit, kIdPageEdit, "0", 192, 1, 30, 12, qxui::kCsNumber},
                                          {Ctl::Spin, kIdPageSpin, "", 222, 1, 10, 12},
                                          {Ctl::PushButton, kIdPlayButton, kPlayText, 238, 1, 40, 12},
                                          {Ctl::DefPushButton, kIdPageEnter, "IN", 282, 1, 14, 12, qxui::kCsHidden},
                                      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(PageBarTemplate);

// Just one control has id -1, the size label, which CMyDialogBar::OnInitDialog depends on to
// colour it. The level label has an id because SetMaximumLevel hides it.
const qxui::DialogTemplate& ThumbBarTemplate() {
  static const qxui::DialogTemplate t{kIdThumbBar,
                                      "",
                                      "MS UI Gothic",
                                      9,
                                      300,
                                      14,
                                      0,
                                      {
                                          {Ctl::Static, -1, "画像サイズ", 4, 3, 40, 8},
                                          {Ctl::Slider, kIdThumbSizeSlider, "", 46, 1, 110, 12},
                                          {Ctl::Edit, kIdThumbSizeEdit, "128", 158, 1, 24, 12, qxui::kCsNumber},
                                          {Ctl::Spin, kIdThumbSizeSpin, "", 182, 1, 10, 12},
                                          {Ctl::Static, kIdThumbLevelLabel, "表示階層", 198, 3, 36, 8},
                                          {Ctl::Edit, kIdThumbLevelEdit, "0", 236, 1, 20, 12, qxui::kCsNumber},
                                          {Ctl::Spin, kIdThumbLevelSpin, "", 256, 1, 10, 12},
                                          {Ctl::DefPushButton, kIdThumbEnter, "入力", 270, 1, 24, 12, qxui::kCsHidden},
                                      }};
  return t;
}
QXUI_DIALOG_TEMPLATE(ThumbBarTemplate);

const qxui::DialogTemplate& PageMoveBarTemplate() {
  // Resizable: the bar spans the frame and its slider follows (OnSize).
  static const qxui::DialogTemplate t{kIdPageMoveBar,
                                      "",
                                      "MS UI Gothic",
                                      9,
                                      300,
                                      14,
                                      qxui::kDsResizable,
                                      {{Ctl::Slider, kIdPageMoveSlider, "", 6, 1, 288, 12}}};
  return t;
}
QXUI_DIALOG_TEMPLATE(PageMoveBarTemplate);

bool CMyDialogBar::OnInitDialog() {
  SetBackground(kBarBack);
  // Every label white; of the controls without an id only the first can be
  // addressed (the bars have one, a label).
  bool unnamedSeen = false;
  for (const qxui::ControlTemplate& c : Resource().controls) {
    // Evaluated before the flag is set, so the first control with id -1 still counts as
    // addressable and later ones do not. Setting the flag first would leave the size label
    // uncoloured.
    const bool addressable = c.id != -1 || !unnamedSeen;
    if (c.id == -1) unnamedSeen = true;
    if (c.kind == Ctl::Static && addressable) Item(c.id).SetColors(kBarText, kBarBack);
  }
  return qxui::Dialog::OnInitDialog();
}

CPageMoveBar::CPageMoveBar() : CMyDialogBar(PageMoveBarTemplate()) {}

// The range is set before the position, so that the position is judged against the new count. A
// count of 0 or 1 gives the range 0 to 0.
void CPageMoveBar::SetState(int32_t count, int32_t position, bool spread) {
  qxui::Control slider = Item(kIdPageMoveSlider);
  slider.SetRange(0, std::max(0, count - 1));
  slider.SetPageSize(spread ? 2 : 1);
  slider.SetPos(position);
}

void CPageMoveBar::OnSize(int sizeType, int cx, int cy) {
  CMyDialogBar::OnSize(sizeType, cx, cy);
  // The slider keeps 10 units free on each side; at 20 or less nothing would remain, so it stays
  // where it was.
  if (cx > 20) Item(kIdPageMoveSlider).Move(qxui::Rect{10, 0, cx - 10, cy});
}

}  // namespace qx::picture

// ---- CMainFrame's bars ----

namespace qx::picture {

namespace {

constexpr int32_t kThumbSizeMin = 16;
constexpr int32_t kThumbSizeMax = 256;

// Saturates at INT32_MAX instead of overflowing. A base below 1 counts as 1, and an exponent of 0
// or less gives 1, so the result can be used as a divisor. Power(1000, 4) reaches 1000000000000 in
// 64 bits and returns 2147483647.
int32_t Power(int32_t base, int32_t exponent) {
  int64_t v = 1;
  for (int32_t i = 0; i < exponent && v <= INT32_MAX; ++i) v *= std::max(base, 1);
  return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
}

}  // namespace

CMainFrame::CMainFrame() = default;

CMainFrame::~CMainFrame() = default;

CDreampaintboxView* CMainFrame::View() const {
  return dynamic_cast<CDreampaintboxView*>(ActiveView());
}

// The bars must be added before their controls are set up. Any failure returns before the handlers
// are registered; on success they come last, after the starting values.
bool CMainFrame::CreateBars() {
  pageBar_ = std::make_unique<CMyDialogBar>(PageBarTemplate());
  thumbBar_ = std::make_unique<CMyDialogBar>(ThumbBarTemplate());
  pageMoveBar_ = std::make_unique<CPageMoveBar>();
  if (!CreateToolBars() || !AddDialogBar(pageBar_.get(), true, false) || !AddDialogBar(thumbBar_.get(), true, false) ||
      !AddDialogBar(pageMoveBar_.get(), false, false))
    return false;
  playEnabled_ = true;
  qxui::Control slider = thumbBar_->Item(kIdThumbSizeSlider);
  slider.SetRange(kThumbSizeMin, kThumbSizeMax);
  slider.SetPageSize(8);
  if (CDreampaintboxDoc* doc = Doc()) slider.SetPos(doc->Core().Environment().Config().thumbBarSize);
  SetMaximumLevel(2);
  thumbBar_->Item(kIdThumbLevelEdit).SetText("0");
  RegisterBarHandlers();
  return true;
}

void CMainFrame::RegisterBarHandlers() {
  using qxui::kNotifyDeltaPos;
  using qxui::kNotifyScroll;
  // The page bar.
  OnNotify(kIdPageSlider, kNotifyScroll, [this] {
    CDreampaintboxDoc* doc = Doc();
    // The page controls are ignored during playback, when the bar counts frames and not pages.
    if (!doc || playing_ == 1) return;
    const int32_t p = pageBar_->Item(kIdPageSlider).Pos();
    if (p >= 0 && p < doc->Core().CurrentPageCount()) {
      doc->Core().SetCurrentPage(p);
      pageBar_->Item(kIdPageEdit).SetInt(p);
    }
  });
  OnCommand(kIdPageEnter, [this] {
    CDreampaintboxDoc* doc = Doc();
    if (!doc || playing_ == 1) return;
    bool ok = false;
    const int p = pageBar_->Item(kIdPageEdit).Int(&ok);
    if (ok && p >= 0 && p < doc->Core().CurrentPageCount()) {
      doc->Core().SetCurrentPage(p);
    } else {
      // Not a number, or outside the pages: the edit goes back to the last page shown, or to 0
      // when none was shown yet.
      pageBar_->Item(kIdPageEdit).SetInt(std::max(lastPage_, 0));
    }
  });
  OnNotify(kIdPageSpin, kNotifyDeltaPos, [this] {
    CDreampaintboxDoc* doc = Doc();
    if (!doc || playing_ == 1) return;
    const int32_t count = doc->Core().CurrentPageCount();
    // Steps from the last page shown, not from the spin's own position. With 5 pages, page 4 and a
    // delta of 1 the clamp gives 4 again, and the document is not called.
    const int32_t p = std::clamp(std::max(lastPage_, 0) + pageBar_->LastSpinDelta(), 0, std::max(0, count - 1));
    if (p != lastPage_) doc->Core().SetCurrentPage(p);
  });
  OnCommand(kIdPlayButton, [this] {
    if (CDreampaintboxView* view = View(); view && playEnabled_) view->Animation().Start();
  });
  // The thumbnail bar.
  OnNotify(kIdThumbSizeSlider, kNotifyScroll, [this] { OnThumbSizeSlider(); });
  OnNotify(kIdThumbSizeSpin, kNotifyDeltaPos, [this] {
    CDreampaintboxDoc* doc = Doc();
    if (!doc) return;
    ConfigBlock& c = doc->Core().Environment().Config();
    c.thumbWidth = std::clamp(c.thumbWidth + thumbBar_->LastSpinDelta(), kThumbSizeMin, kThumbSizeMax);
    thumbBar_->Item(kIdThumbSizeEdit).SetInt(c.thumbWidth);
    // Posted, so OnThumbSizeEdit runs after this notification has returned; it reads the edit just
    // written, moves the slider and offers the size.
    PostMessage(kWmThumbSizeEdit);
  });
  OnNotify(kIdThumbLevelSpin, kNotifyDeltaPos, [this] { StepThumbLevel(thumbBar_->LastSpinDelta()); });
  OnCommand(kIdThumbEnter, [this] { OnThumbEnter(); });
  // The page-move bar.
  OnNotify(kIdPageMoveSlider, kNotifyScroll, [this] { OnPageMoveSlider(); });
}

void CMainFrame::ShowPageBar(bool show, bool playButton) {
  if (!pageBar_) return;
  ShowPlayButton(playButton);
  ShowDialogBar(pageBar_.get(), show);
}

void CMainFrame::ShowPlayButton(bool on) {
  if (pageBar_) pageBar_->Item(kIdPlayButton).Show(on);
}

// A negative argument leaves that part of the bar as it is, so a caller can update the page alone.
// For playing, 1 means an animation runs and 0 that it does not.
void CMainFrame::UpdatePageBar(int32_t pageCount, int32_t currentPage, int32_t playing) {
  if (!pageBar_) return;
  CDreampaintboxDoc* doc = Doc();
  // Taken before playing_ is overwritten below; the label needs it when the mode changes but the
  // count does not.
  const bool modeChanged = playing >= 0 && playing != playing_;
  if (playing == 1) {
    playing_ = 1;
    pageBar_->Item(kIdPlayButton).SetText(kStopText);
    ShowDialogBar(pageMoveBar_.get(), false);
    if (doc) {
      doc->Core().Thumbnails().NotifyPageMoveBar(0, 0, 0);
      doc->Core().Thumbnails().SetPageMoveUpdates(0);
    }
  } else if (playing == 0) {
    playing_ = 0;
    pageBar_->Item(kIdPlayButton).SetText(kPlayText);
    if (doc) {
      doc->Core().Thumbnails().SetPageMoveUpdates(1);
      int32_t count, index;
      {
        // Held for the two reads alone, so that count and index belong together and the lock is
        // free again before the notification.
        qx::MutexLock lock(doc->Core().DocumentMutex());
        count = doc->Core().itemCount;
        index = doc->Core().currentItem;
      }
      doc->Core().Thumbnails().NotifyPageMoveBar(1, count, index);
    }
  }
  // The label also follows the mode: a GIF's pages become its frames.
  if (pageCount >= 0 && (pageCount != lastPageCount_ || modeChanged)) {
    lastPageCount_ = pageCount;
    // Pages are numbered from 0: 5 pages give 0 to 4, and no pages give 0 to 0.
    const int32_t top = std::max(0, pageCount - 1);
    pageBar_->Item(kIdPageSlider).SetRange(0, top);
    pageBar_->Item(kIdPageSpin).SetRange(0, top);
    char text[64];
    std::snprintf(text, sizeof text, playing_ == 1 ? "総フレーム: %d" : "総ページ: %d", pageCount);
    pageBar_->Item(kIdPageLabel).SetText(text);
  }
  // A repeated page leaves the edit alone, together with whatever is being typed there.
  if (currentPage >= 0 && currentPage != lastPage_) {
    lastPage_ = currentPage;
    pageBar_->Item(kIdPageSlider).SetPos(currentPage);
    pageBar_->Item(kIdPageEdit).SetInt(currentPage);
  }
  if (playing >= 0) {
    // The spin is not disabled here; its handler ignores it while playing_ is 1.
    pageBar_->Item(kIdPageSlider).Enable(playing == 0);
    pageBar_->Item(kIdPageEdit).Enable(playing == 0);
  }
}

void CMainFrame::ShowThumbnailBar(bool show) {
  if (!thumbBar_) return;
  // The first time: the slider at the saved position, the edit at the size.
  CDreampaintboxDoc* doc = Doc();
  if (show && lastSliderSize_ < 0 && doc) {
    const ConfigBlock& c = doc->Core().Environment().Config();
    thumbBar_->Item(kIdThumbSizeSlider).SetPos(std::clamp(c.thumbBarSize, kThumbSizeMin, kThumbSizeMax));
    thumbBar_->Item(kIdThumbSizeEdit).SetInt(c.thumbWidth);
    // No longer negative, so the setup above runs once. Starting from the width in use keeps an
    // unchanged size from being offered again.
    lastSliderSize_ = c.thumbWidth;
  }
  ShowDialogBar(thumbBar_.get(), show);
}

// A maximum of 0 or less hides the level controls, as there is nothing to choose. maxLevel_ is the
// bound for SetLevel, StepThumbLevel and OnThumbEnter.
void CMainFrame::SetMaximumLevel(int32_t n) {
  if (!thumbBar_) return;
  n = std::max(0, n);
  thumbBar_->Item(kIdThumbSizeSpin).SetRange(kThumbSizeMin, kThumbSizeMax);
  thumbBar_->Item(kIdThumbLevelSpin).SetRange(0, n);
  for (int id : {kIdThumbLevelSpin, kIdThumbLevelEdit, kIdThumbLevelLabel}) thumbBar_->Item(id).Show(n > 0);
  maxLevel_ = n;
}

// A level out of range is ignored, where StepThumbLevel would clamp it. The thumbnail page is
// moved but not shown; ShowLevelPage does both.
void CMainFrame::SetLevel(int32_t level) {
  if (level < 0 || level > maxLevel_) return;
  level_ = level;
  if (thumbBar_) thumbBar_->Item(kIdThumbLevelEdit).SetInt(level);
  if (CDreampaintboxDoc* doc = Doc()) {
    const int32_t perPage = std::max(doc->Core().Environment().Config().thumbPerPage, 1);
    qx::MutexLock lock(doc->Core().DocumentMutex());
    // One page at level n spans perPage to the power n + 1 items. With 20 per page, item 450 is on
    // page 22 at level 0 and on page 1 at level 1, where a page spans 400.
    doc->Core().Thumbnails().thumbPage = doc->Core().currentItem / Power(perPage, level + 1);
  }
}

void CMainFrame::ShowLevelPage() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  const int32_t perPage = std::max(doc->Core().Environment().Config().thumbPerPage, 1);
  {
    qx::MutexLock lock(doc->Core().DocumentMutex());
    doc->Core().Thumbnails().thumbPage = doc->Core().currentItem / Power(perPage, level_.load() + 1);
  }
  doc->Core().ShowCurrentItem(0);
}

// A step past either end clamps back to the same level and returns without showing the page again.
void CMainFrame::StepThumbLevel(int delta) {
  const int32_t level = std::clamp(level_.load() + delta, 0, maxLevel_);
  if (level == level_.load()) return;
  level_ = level;
  thumbBar_->Item(kIdThumbLevelEdit).SetInt(level);
  ShowLevelPage();
}

// The size edit read back (not a number: 128), clamped, written back and
// shown on the slider; the size is offered as the slider's would be.
void CMainFrame::OnThumbSizeEdit() {
  if (!thumbBar_) return;
  bool ok = false;
  int size = thumbBar_->Item(kIdThumbSizeEdit).Int(&ok);
  if (!ok) size = 128;
  size = std::clamp(size, kThumbSizeMin, kThumbSizeMax);
  thumbBar_->Item(kIdThumbSizeEdit).SetInt(size);
  thumbBar_->Item(kIdThumbSizeSlider).SetPos(size);
  if (size != lastSliderSize_) {
    lastSliderSize_ = size;
    OfferThumbnailSize(size);
  }
}

// The position is kept in thumbBarSize for the next start of the bar. Sharing lastSliderSize_ with
// the size edit means a size already offered by one is not offered again by the other.
void CMainFrame::OnThumbSizeSlider() {
  const int32_t size = thumbBar_->Item(kIdThumbSizeSlider).Pos();
  if (CDreampaintboxDoc* doc = Doc()) doc->Core().Environment().Config().thumbBarSize = size;
  thumbBar_->Item(kIdThumbSizeEdit).SetInt(size);
  if (size != lastSliderSize_) {
    lastSliderSize_ = size;
    OfferThumbnailSize(size);
  }
}

// Enter does not tell which edit it came from, so both are taken over. A level that is not a
// number becomes 0, and 9 with a maximum of 2 becomes 2.
void CMainFrame::OnThumbEnter() {
  OnThumbSizeEdit();
  bool ok = false;
  int level = thumbBar_->Item(kIdThumbLevelEdit).Int(&ok);
  if (!ok) level = 0;
  level_ = std::clamp(level, 0, maxLevel_);
  thumbBar_->Item(kIdThumbLevelEdit).SetInt(level_.load());
  ShowLevelPage();
}

void CMainFrame::OnPageMoveState(int32_t count, int32_t index) {
  if (!pageMoveBar_) return;
  CDreampaintboxDoc* doc = Doc();
  // While this is set, OnPageMoveSlider returns at once, so moving the slider from here cannot
  // turn into a request to change the item.
  pageMoveGuard_ = true;
  const bool wasShown = IsDialogBarShown(pageMoveBar_.get());
  if (count > 1) {
    const ConfigBlock* c = doc ? &doc->Core().Environment().Config() : nullptr;
    pageMoveBar_->SetState(count, index, c && (c->viewMode & 2));
    CDreampaintboxView* view = View();
    const bool playing =
        (view && view->Animation().Playing()) || (view && view->AsViewFrame().View().SlideShowRunning());
    // Playback keeps the bar from being shown here but does not hide it; UpdatePageBar hides it
    // when an animation starts.
    if (c && c->showPageBar && !playing) ShowDialogBar(pageMoveBar_.get(), true);
  } else {
    ShowDialogBar(pageMoveBar_.get(), false);
  }
  pageMoveGuard_ = false;
  // The bar took or gave back room: a frame fitted to the picture is
  // fitted again once the layout has followed.
  const ConfigBlock* c = doc ? &doc->Core().Environment().Config() : nullptr;
  CDreampaintboxView* view = View();
  // Fits the frame just when the bar really appeared or vanished, and not in full screen or in the
  // thumbnail view.
  if (view && c && c->autoFitWindow == 1 && !c->fullScreen && !(c->viewMode & 1) &&
      wasShown != IsDialogBarShown(pageMoveBar_.get()))
    view->PostCall([view] { view->FitFrameToPicture(); });
}

void CMainFrame::OnPageMoveSlider() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc || pageMoveGuard_) return;
  const ConfigBlock& c = doc->Core().Environment().Config();
  // Switched off while the slider itself causes the move and back on at the end. A return added in
  // between would leave the updates off.
  doc->Core().Thumbnails().SetPageMoveUpdates(0);
  const int32_t p = pageMoveBar_->Item(kIdPageMoveSlider).Pos();
  if (c.viewMode & 1) {
    if (p != doc->Core().Thumbnails().thumbPage) {
      {
        qx::MutexLock lock(doc->Core().DocumentMutex());
        doc->Core().Thumbnails().thumbPage = p;
      }
      doc->Core().ShowCurrentItem(0);
    }
  } else {
    int32_t count, current;
    {
      // A batch worker may be changing the items meanwhile.
      qx::MutexLock lock(doc->Core().DocumentMutex());
      // With 8 files in spread mode the slider may go to 0, 2, 4, 6 and 7; position 5 is ignored.
      count = doc->Core().itemCount;
      current = doc->Core().currentItem;
    }
    // In spread mode only the even positions and the last file.
    if (p != current && p >= 0 && p < count && (!(c.viewMode & 2) || p % 2 == 0 || p == count - 1)) {
      if (c.resetScrollOnMove) {
        if (CDreampaintboxView* view = View()) view->AsViewFrame().View().ResetScrollPosition();
      }
      doc->Core().GoToItem(p);
    }
  }
  doc->Core().Thumbnails().SetPageMoveUpdates(1);
}

intptr_t CMainFrame::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case kWmThumbSizeEdit: OnThumbSizeEdit(); return 0;
    case kWmPageMoveState: OnPageMoveState(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam)); return 0;
    // Consumed here, so it does not reach the document's relay.
    case kWmIdleKick: return 0;
    default:
      // The editing dialogs' previews come to the frame and go to the document.
      if (CDreampaintboxDoc* doc = Doc(); doc && RelayAppMessage(*doc, msg, wParam, lParam)) return 0;
      return qxui::FrameWindow::OnMessage(msg, wParam, lParam);
  }
}

// ---- the view hands the document's bar calls to its frame ----

namespace {

// Climbs to the outermost window. Gives null for a null start or when that window is not a
// CMainFrame, and the callers below then do nothing or return 0.
CMainFrame* FrameOf(const qxui::Window* w) {
  while (w && w->Parent()) w = w->Parent();
  return dynamic_cast<CMainFrame*>(const_cast<qxui::Window*>(w));
}

}  // namespace

void CDreampaintboxView::ShowPageBar(bool show, bool playButton) {
  if (CMainFrame* f = FrameOf(this)) f->ShowPageBar(show, playButton);
}

void CDreampaintboxView::UpdatePageBar(int32_t pageCount, int32_t currentPage, int32_t flags) {
  if (CMainFrame* f = FrameOf(this)) f->UpdatePageBar(pageCount, currentPage, flags);
}

void CDreampaintboxView::ShowThumbnailBar(bool show) {
  if (CMainFrame* f = FrameOf(this)) f->ShowThumbnailBar(show);
}

int32_t CDreampaintboxView::ThumbnailLevel() const {
  const CMainFrame* f = FrameOf(this);
  return f ? f->Level() : 0;
}

void CDreampaintboxView::SetMaximumLevel(int32_t level) {
  if (CMainFrame* f = FrameOf(this)) f->SetMaximumLevel(level);
}

// Queued rather than sent, so the caller goes on before the frame has handled it.
void CDreampaintboxView::PostFrameMessage(uint32_t message, intptr_t wParam, intptr_t lParam) {
  if (CMainFrame* f = FrameOf(this)) f->PostMessage(message, wParam, lParam);
}

}  // namespace qx::picture

namespace qx::picture {

// Sends nothing during playback, when the page-move bar is hidden. In the thumbnail view the count
// and index are turned from items into thumbnail pages before they are sent.
void CDreampaintboxView::PostPageMoveState() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc || animation_.Playing()) return;
  const ConfigBlock& c = doc->Core().Environment().Config();
  int32_t count = 0, index = 0;
  {
    qx::MutexLock lock(doc->Core().DocumentMutex());
    count = doc->Core().itemCount;
    index = doc->Core().currentItem;
    if (c.viewMode & 1) {
      // Computed in 64 bits, so that neither the product nor the rounding sum below overflows 32
      // bits.
      const int64_t perPage = static_cast<int64_t>(std::max(c.thumbPerPage, 1)) *
                              ThumbGroupSize(std::max(c.thumbPerPage, 1), std::max(0, ThumbnailLevel()));
      // Rounds up, so a partly filled last page counts: 45 items at 20 per page give (45 + 19) /
      // 20 = 3. No items give 0, for which OnPageMoveState hides the bar.
      count = static_cast<int32_t>((count + perPage - 1) / perPage);
      index = doc->Core().Thumbnails().thumbPage;
    }
  }
  doc->Core().Thumbnails().NotifyPageMoveBar(1, count, index);
}

}  // namespace qx::picture
