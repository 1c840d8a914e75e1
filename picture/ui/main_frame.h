// CMainFrame: the picture program's top-level window. It holds the status
// bar (pane 0 the status text, panes 1 and 2 the selection and
// thumbnail-work icons), keeps the last status text, sets the minimum
// tracking size and asks before a close loses modified or temporary items.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "picture/core/view/frame_logic.h"
#include "ui/command.h"
#include "ui/frame.h"

namespace qx::picture {

class CDreampaintboxDoc;
class CDreampaintboxView;
class CMyDialogBar;
class CPageMoveBar;

// Status pane ids.
inline constexpr int kPaneStatusText = 0;
inline constexpr int kPaneSelectionIcon = 105;
inline constexpr int kPaneThumbnailIcon = 104;

inline constexpr const char* kUnsavedCloseText = "未保存の更新があります。\n更新を破棄して終了しますか？";
inline constexpr const char* kTemporaryCloseText =
    "閉じられていない一時ファイルがあります。\nデータを破棄して終了しますか？";

// The main menu (menu 128) and the main window's accelerator table, the
// keys its items' texts name (frame_menu.cpp).
qxui::Menu MainMenu();
const std::vector<qxui::Accel>& MainAccelerators();

class CMainFrame : public qxui::FrameWindow {
 public:
  CMainFrame();
  ~CMainFrame() override;
  // Stores the text and shows it in pane 0.
  void SetStatusText(const std::string& text);
  const std::string& StatusText() const { return statusText_; }
  // ---- the menu (frame_menu.cpp) ----
  // Menu 128 with its accelerators, shown as showMenuBar says.
  void CreateMainMenu();
  // The command's "description\ntool tip"; for the idle message the last
  // status text, which comes back when a menu closes.
  bool GetMessageString(int id, std::string* message) const override;
  // The minimum tracking size for the frame as it stands (menu bar shown or
  // not, the view's client height).
  void UpdateMinTrackSize();
  // The close questions: modified items first, then temporary ones; false
  // when the user keeps the program open.
  bool ConfirmClose();
  // ---- application messages of modules the core does not link (frame_relays.cpp) ----
  // A module (the editing dialogs' previews) adds its relay of an
  // application message (WM_APP+n) once at start; the frame hands every
  // such message it does not handle itself to the relay with its document.
  // A relay returns false for a message it leaves unhandled.
  using AppMessageRelay = bool (*)(CDreampaintboxDoc& doc, uint32_t message, intptr_t wParam, intptr_t lParam);
  static void AddAppMessageRelay(uint32_t message, AppMessageRelay relay);
  static bool RelayAppMessage(CDreampaintboxDoc& doc, uint32_t message, intptr_t wParam, intptr_t lParam);
  // A thumbnail size from the size slider: frame timer 0 (100 ms) applies
  // the last one given, once (any thread).
  void OfferThumbnailSize(int32_t size) { pendingSize_.Offer(size); }
  int32_t ThumbnailSizesApplied() const { return sizesApplied_; }

  // ---- the dialog bars (frame_bars.cpp) ----
  // The page bar, the thumbnail bar (top) and the page-move bar (bottom),
  // all hidden; false when one cannot be made.
  bool CreateBars();
  void ShowPageBar(bool show, bool playButton);
  // A count or page below 0 leaves it; playing 1 / 0 switches the bar to
  // playback / paging, -1 leaves the mode.
  void UpdatePageBar(int32_t pageCount, int32_t currentPage, int32_t playing);
  void ShowPlayButton(bool on);
  void ShowThumbnailBar(bool show);
  void SetMaximumLevel(int32_t n);
  void SetLevel(int32_t level);
  int32_t Level() const { return level_.load(); }
  int32_t MaximumLevel() const { return maxLevel_; }
  CMyDialogBar* PageBar() const { return pageBar_.get(); }
  CMyDialogBar* ThumbBar() const { return thumbBar_.get(); }
  CPageMoveBar* PageMoveBar() const { return pageMoveBar_.get(); }

  // ---- the tool bars (frame_tool_bars.cpp) ----
  // The standard and the extended tool bar with the pictures of the
  // display scale's button size, shown as the settings say.
  bool CreateToolBars();
  // The saved sides and rectangles of both bars (the standard bar at the
  // top and the extended one after it when nothing usable was saved).
  void RestoreBarPositions();
  void SaveBarPositions();
  ToolBarSet ToolBarResources() const { return toolBarSet_; }
  // The monitor's DPI changed: the frame goes to the suggested rectangle
  // (not right after a start off the primary monitor), the tool bars take
  // the pictures of the new scale and the current item is shown again.
  void OnDpiChanged(int dpi, const qxui::Rect& suggested) override;
  // ---- bars across DPI changes and slide shows (frame_bar_dpi.cpp) ----
  // The standard bar's pictures while a slide show runs, or the idle ones
  // again; the choice is kept over DPI changes.
  void SetSlideShowStrip(bool running);
  // The idle or slide-show bitmap of the scale table now shown.
  int32_t StandardStripBitmap() const;

 protected:
  bool OnCreateFrame() override;
  void OnClose() override;
  void OnTimer(int id) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  CDreampaintboxDoc* Doc() const;
  CDreampaintboxView* View() const;
  void RegisterBarHandlers();
  void OnPageMoveState(int32_t count, int32_t index);
  void OnPageMoveSlider();
  void OnThumbSizeEdit();
  void OnThumbSizeSlider();
  void OnThumbEnter();
  void StepThumbLevel(int delta);
  void ShowLevelPage();
  std::unique_ptr<CMyDialogBar> pageBar_;
  std::unique_ptr<CMyDialogBar> thumbBar_;
  std::unique_ptr<CPageMoveBar> pageMoveBar_;
  int32_t lastPageCount_ = -1;
  int32_t lastPage_ = -1;
  int32_t playing_ = 0;
  bool playEnabled_ = true;
  int32_t maxLevel_ = 2;
  std::atomic<int32_t> level_{0};
  int32_t lastSliderSize_ = -1;
  bool pageMoveGuard_ = false;
  // The close questions were answered Yes while playback or the render
  // thread still had to stop: the re-posted close does not ask again.
  bool closeConfirmed_ = false;
  ToolBarSet toolBarSet_;
  bool slideShowStrip_ = false;
  bool LoadStandardStrip();
  // The page and thumbnail bars' heights for a monitor of dpi.
  void FitDialogBarHeights(int dpi);
  // Tool bars on one side docked next to each other again.
  void RedockSharedSide();
  std::string statusText_;
  PendingThumbnailSize pendingSize_;
  int32_t sizesApplied_ = 0;
};

}  // namespace qx::picture
