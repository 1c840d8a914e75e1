/*
 * The main window's creation, status text, close sequence and timer. Closing runs in passes: the
 * questions are asked once, then each pass stops one kind of running work and returns, and the
 * close comes again until nothing runs. Thumbnail sizes are only noted when offered and reach the
 * document from the timer.
 */
#include "picture/ui/main_frame.h"

#include "picture/core/view/command_states.h"
#include "picture/core/view/frame_logic.h"
#include "picture/ui/document.h"
#include "picture/ui/frame_bars.h"
#include "picture/ui/view.h"
#include "ui/keys.h"
#include "ui/prompt.h"

namespace qx::picture {

namespace {

constexpr int kTimerPendingSize = 0;

}  // namespace

bool CMainFrame::OnCreateFrame() {
  SetTimer(kTimerPendingSize, 100);
  if (!CreateStatusBar(
          {{kPaneStatusText, 200, true}, {kPaneSelectionIcon, 18, false}, {kPaneThumbnailIcon, 18, false}}) ||
      !CreateBars())
    return false;
  CreateMainMenu();
  return true;
}

// The active view's document is preferred, the frame's active document is the fallback. The result
// can be null, so callers test it.
CDreampaintboxDoc* CMainFrame::Doc() const {
  if (auto* view = dynamic_cast<CDreampaintboxView*>(ActiveView())) return view->Doc();
  return dynamic_cast<CDreampaintboxDoc*>(ActiveDocument());
}

void CMainFrame::SetStatusText(const std::string& text) {
  statusText_ = text;
  SetPaneText(0, text);
}

void CMainFrame::UpdateMinTrackSize() {
  const int32_t viewHeight = ActiveView() ? ActiveView()->ClientSize().cy : 0;
  const MinTrackSize m = MinimumTrackSize(IsMenuBarShown(), WindowRect().Height(), viewHeight);
  SetMinTrackSize(qxui::Size{m.width, m.height});
}

bool CMainFrame::ConfirmClose() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return true;
  bool modified = false;
  bool temporary = false;
  {
    // A batch worker may be changing the items meanwhile.
    qx::MutexLock lock(doc->Core().DocumentMutex());
    for (int32_t i = 0; i < doc->Core().itemCount; ++i) {
      modified = modified || doc->Core().items[i].modified != 0;
      temporary = temporary || doc->Core().items[i].temporary != 0;
    }
  }
  const uint32_t flags = qxui::kMbYesNo | qxui::kMbIconWarning;
  if (modified && qxui::MessageBox(kUnsavedCloseText, flags) != qxui::kIdYes) return false;
  if (temporary && qxui::MessageBox(kTemporaryCloseText, flags) != qxui::kIdYes) return false;
  return true;
}

void CMainFrame::OnTimer(int id) {
  if (id != kTimerPendingSize) {
    qxui::FrameWindow::OnTimer(id);
    return;
  }
  // A negative size means nothing is waiting. A size that finds no document is still marked as
  // applied and isn't tried again.
  const int32_t size = pendingSize_.Pending();
  if (size < 0) return;
  if (CDreampaintboxDoc* doc = Doc()) {
    doc->Core().Thumbnails().SetThumbnailSize(size);
    ++sizesApplied_;
  }
  pendingSize_.Applied(size);
}

void CMainFrame::OnClose() {
  if (!closeConfirmed_ && !ConfirmClose()) return;
  closeConfirmed_ = true;
  // Playback and the render thread stop first; the close comes again.
  if (CDreampaintboxView* view = View()) {
    if (view->Animation().Playing()) {
      // Playback can't end inside this call, so the stop is only requested and the close posted
      // again; the next pass tests once more. The slide show below gets no such post, as
      // StopThenClose brings the close itself.
      view->Animation().RequestStop();
      PostMessage(qxui::kWmClose);
      return;
    }
    if (view->AsViewFrame().View().SlideShowOpen()) {
      view->SlideShow().StopThenClose();
      return;
    }
    if (view->Thumbnails().Running()) {
      view->AsViewFrame().View().StopThumbnailThread();
      PostMessage(qxui::kWmClose);
      return;
    }
  }
  // Runs before the positions are saved, so that the extended bar is in place when they are read.
  if (CDreampaintboxView* view = View()) view->Bars().ShowDelayedExtendedBar();
  SaveBarPositions();
  KillTimer(kTimerPendingSize);
  qxui::FrameWindow::OnClose();
}

}  // namespace qx::picture
