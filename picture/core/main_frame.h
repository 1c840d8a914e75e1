// CMainFrame: the picture program's top-level window. It holds the status
// bar (pane 0 the status text, panes 1 and 2 the selection and
// thumbnail-work icons), keeps the last status text, sets the minimum
// tracking size and asks before a close loses modified or temporary items.
#pragma once

#include <string>
#include <vector>

#include "picture/core/view/frame_logic.h"
#include "ui/command.h"
#include "ui/frame.h"

namespace qx::picture {

class CDreampaintboxDoc;

// Status pane ids.
inline constexpr int kPaneStatusText = 0;
inline constexpr int kPaneSelectionIcon = 105;
inline constexpr int kPaneThumbnailIcon = 104;

inline constexpr const char* kUnsavedCloseText = "未保存の更新があります。\n更新を破棄して終了しますか？";
inline constexpr const char* kTemporaryCloseText =
    "閉じられていない一時ファイルがあります。\nデータを破棄して終了しますか？";

// The main window's accelerator table (menu 128's keys of the commands
// the document handles).
const std::vector<qxui::Accel>& MainAccelerators();

class CMainFrame : public qxui::FrameWindow {
 public:
  // Stores the text and shows it in pane 0.
  void SetStatusText(const std::string& text);
  const std::string& StatusText() const { return statusText_; }
  // The minimum tracking size for the frame as it stands (menu bar shown or
  // not, the view's client height).
  void UpdateMinTrackSize();
  // The close questions: modified items first, then temporary ones; false
  // when the user keeps the program open.
  bool ConfirmClose();
  // A thumbnail size from the size slider: frame timer 0 (100 ms) applies
  // the last one given, once (any thread).
  void OfferThumbnailSize(int32_t size) { pendingSize_.Offer(size); }
  int32_t ThumbnailSizesApplied() const { return sizesApplied_; }

 protected:
  bool OnCreateFrame() override;
  void OnClose() override;
  void OnTimer(int id) override;

 private:
  CDreampaintboxDoc* Doc() const;
  std::string statusText_;
  PendingThumbnailSize pendingSize_;
  int32_t sizesApplied_ = 0;
};

}  // namespace qx::picture
