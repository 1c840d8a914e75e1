// LibraryList: the window-free half of the library list (CWndList). It
// holds the folder model the list shows, the grid's metrics for a display
// scale, the layout, the hit tests, the breadcrumb and the navigation, the
// selection and the clipboard, the decisions of an entry's drawing and the
// mouse's state machine, which returns what the window and the command
// worker must do. Text is measured through functions the window gives it.
//
// Threads: the model, the layout fields, the breadcrumb, the selection and
// the clipboard are read and written under listMutex (recursive). The flags
// the interface thread, the worker and the list's threads share (busy,
// scroll, hover, press, dragging, button, modifier and thread flags) are
// relaxed atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "player/core/rules/list_menu.h"
#include "player/sources/library/lib_folder.h"

namespace qx::player {

// Results of LibraryList::HitTest besides an entry index.
inline constexpr int32_t kListHitHeader = -1;
inline constexpr int32_t kListHitTrackUp = -4;
inline constexpr int32_t kListHitKnob = -5;
inline constexpr int32_t kListHitTrackDown = -6;
inline constexpr int32_t kListHitNothing = -1000;

// The breadcrumb holds the root label and at most 127 folder names.
inline constexpr int32_t kBreadcrumbSlots = 128;
inline constexpr const char* kLibraryRootLabel = "ライブラリ";
inline constexpr const char* kNowPlayingPrefix = "[再生中] - ";

// Backgrounds (0xRRGGBB): a peer's folder, and any other.
inline constexpr uint32_t kListRemoteBackground = 0xA040A0;
inline constexpr uint32_t kListLocalBackground = 0x4040C0;

// The text shown for an entry: a link's name without ".qxlnk", in angle
// brackets. Returned by value (any thread).
std::string MakeLinkDisplayName(const std::string& name, bool isLink);

// The pixel sizes of the list for a display scale s, each int() of the product.
struct ListMetrics {
  int32_t margin = 8, headerHeight = 25, scrollBarWidth = 16;
  int32_t buttonHeight = 20, bottomOffset = 30;
  int32_t fontHeight = 12, bigFontHeight = 20;
  int32_t boxWidth = 128, boxHeight = 128;  // the scaled thumbnail box
  int32_t cellWidth = 148, cellHeight = 158;
  int32_t blankWidth = 102, blankHeight = 76;  // the default thumbnail
  int32_t edgeScroll = 32;                     // the drag's edge band and step
};
ListMetrics ComputeListMetrics(double s);

// A picture of pw x ph fitted into bw x bh with its aspect kept: the
// height fills the box when bw / pw >= bh / ph, else the width.
void FitListPicture(int32_t pw, int32_t ph, int32_t bw, int32_t bh, int32_t* fw, int32_t* fh);

// The cursor the list shows.
enum class ListCursor { Arrow, Hand, Wait, None };

// One picture of an entry's drawing: at (x, y), w x h, with an opacity.
struct ListPictureDraw {
  int32_t x = 0, y = 0, w = 0, h = 0;
  double opacity = 1.0;
};

// What the paint does for one entry.
struct ListEntryLook {
  CThumbImage* picture = nullptr;  // null: no picture (an entry without one)
  bool missingThumbnail = false;   // the default thumbnail stands in
  bool shadow = false;
  int32_t shadowX = 0, shadowY = 0, shadowW = 0, shadowH = 0;
  uint32_t shadowAlpha = 0;
  int32_t drawCount = 0;  // pictures in draws
  ListPictureDraw draws[2];
  uint32_t textColour = 0xFFFFFF;  // 0xRRGGBB
  bool hasText = false;
  std::string text;  // shortened to the box
  int32_t textX = 0, textY = 0;
};

// What a mouse event asks of the window and the worker.
struct ListMouseResult {
  bool invalidate = false;
  bool setCursor = false;
  ListCursor cursor = ListCursor::Arrow;
  bool startDragScroll = false;
  bool startPageScroll = false;
  bool stopPageScroll = false;
  bool stopDragScroll = false;
  // Show a tool tip with this text (empty with showTip: take it away).
  bool updateTip = false;
  std::string tipText;
  // Post 801 with the level, then wait on a barrier.
  int32_t upLevel = -1;
  // Post 802 with this folder, then wait on a barrier.
  std::unique_ptr<CLibItem> enterFolder;
  // Start the open thread on the hovered entry.
  bool openClicked = false;
  // Post 806 {a, b} (a file into a folder entry).
  int32_t moveInto[2] = {-1, -1};
  // The folder's order changed, or 806 was posted: save the info file.
  bool saveInfoFile = false;
  bool showFullScreenMenu = false;
  int32_t fullScreenMenu = 0;
  bool offlinePeer = false;
};

// The busy overlay's layout for a client size, its metrics and the button
// label's width: the button (inclusive bounds for the mouse), its colour
// (0xRRGGBB) and the progress bar's split.
struct BusyOverlayLook {
  bool showMessage = false;  // the blinking message is on
  const char* label = "";    // "処理の中止", or "処理の終了" for a job without percentage
  int32_t buttonLeft = 0, buttonTop = 0, buttonWidth = 0, buttonHeight = 0;
  uint32_t buttonColour = 0x600000;
  bool bar = false;
  int32_t barLeft = 16, barWidth = 0, barFilled = 0;
};
inline constexpr const char* kBusyAbortLabel = "処理の中止";
inline constexpr const char* kBusyEndLabel = "処理の終了";

// The protocol version of the peer a remote item lies on (0 for a local
// item or a peer that reports none).
int32_t PeerVersionOf(const CLibItem& item);

class LibraryList {
 public:
  LibraryList();
  virtual ~LibraryList();
  LibraryList(const LibraryList&) = delete;
  LibraryList& operator=(const LibraryList&) = delete;

  // Text widths in pixels of the header font and of the name font (the
  // window sets them; without them a character counts as fontHeight / 2).
  std::function<int32_t(const std::string&)> measureHeader;
  std::function<int32_t(const std::string&)> measureName;

  // ---- metrics and layout (under listMutex) ----
  void SetScale(double s);
  const ListMetrics& Metrics() const { return metrics_; }
  // A new client size; nothing for a zero side.
  void Layout(int32_t width, int32_t height);
  // The grid's place of an entry's thumbnail box.
  int32_t BoxLeft(int32_t column) const;
  int32_t BoxTop(int32_t row) const;
  // The knob from the last layout: top and height; false when the grid fits.
  bool Knob(int32_t* top, int32_t* height) const;
  int32_t MaxScroll() const;
  // Moves the scroll by delta, clamped, only with the scroll bar shown; true
  // when it moved.
  bool ScrollBy(int32_t delta);

  // ---- hit tests ----
  int32_t HitTest(int32_t x, int32_t y);
  int32_t HitTestHeader(int32_t x) const;
  // The header's items: the root label and the shown names.
  std::vector<std::string> HeaderTexts() const;

  // ---- navigation (under listMutex) ----
  void SetLibraryRoot(std::unique_ptr<CLibItem> root);
  int32_t ShowItemFolder(const CLibItem& item);
  int32_t OpenFolderPath(const CLibItem& folder);
  void EnterFolder(const CLibItem& folder);
  // Opens breadcrumb level n (0 the root); the selection is emptied.
  void GoUp(int32_t level);
  // The path of breadcrumb level n.
  std::string LevelPath(int32_t level) const;
  // The path of the folder shown; empty when none.
  std::string ShownFolderPath() const;
  bool ShowsRemoteFolder() const;
  const CLibItem* Root() const { return root_.get(); }
  int32_t BreadcrumbCount() const { return breadcrumbCount_; }
  const std::string& BreadcrumbName(int32_t n) const { return breadcrumb_[size_t(n)]; }

  // ---- selection and clipboard (under listMutex) ----
  void AddToSelection(int32_t index);
  void SelectRange(int32_t end);
  void ToggleSelection(int32_t index);
  void ClearSelection() { selection.clear(); }
  bool IsSelected(int32_t index) const;
  void ClearClipboard();
  void AddToClipboard(int32_t index);
  // Cut (mode 1) or copy (2): the selection, then the hovered entry.
  void CutOrCopy(int32_t mode);
  bool IsCutMarked(int32_t index) const;

  // ---- drawing decisions (under listMutex) ----
  uint32_t Background() const;
  ListEntryLook DecideEntry(int32_t index, int32_t column, int32_t row);
  // The name shortened to fit the box with "..." (2 characters at least).
  std::string FitName(const std::string& text, int32_t* x) const;
  // The text an entry shows; empty for an index without a name.
  std::string EntryDisplayName(int32_t index) const;
  bool IsNowPlaying(int32_t index) const;
  // Whether the entry is a peer's root (no local path, the library path
  // ending in the peer's mark and its 13 characters).
  bool IsPeerRoot(int32_t index) const;

  // ---- the context menu (under listMutex) ----
  // The entry facts of the menu for the hovered index; the window adds its
  // settings and the clipboard's state is read here.
  ListMenuState ContextMenuState(int32_t index);

  // ---- mouse (interface thread) ----
  ListMouseResult MouseMove(int32_t x, int32_t y, bool fullScreen, bool toolTips);
  ListMouseResult LButtonDown(int32_t x, int32_t y);
  ListMouseResult LButtonUp(int32_t x, int32_t y);
  // The knob's drag for the cursor's y.
  void DragKnob(int32_t y);
  // One step of the drag's edge scroll and of the track's auto-repeat;
  // true when something moved.
  bool EdgeScrollStep();
  bool PageScrollStep();
  // The wheel: 32 pixels a notch, down for a negative delta.
  bool Wheel(int32_t delta);

  // ---- busy mode ----
  // The overlay for the label's width; stores the button's rectangle.
  BusyOverlayLook DecideBusyOverlay(int32_t labelWidth);
  // The point lies on the overlay's button (inclusive bounds).
  bool InCancelButton(int32_t x, int32_t y) const;
  void SetBusyMessage(const std::string& text);
  std::string BusyMessage() const;

  // ---- state ----
  qx::Mutex listMutex;
  std::unique_ptr<CLibFolder> model;
  // The now-playing item's path (empty: none), under listMutex.
  std::string nowPlayingPath;
  // The now-playing item's position when the library view was shown (seconds).
  double stopPosition = -1;
  // How the now-playing item was opened: as a local QXV movie, or a
  // Windows Media file.
  int32_t nowPlayingLocalQxv = 0, nowPlayingWindowsMedia = 0;
  std::vector<int32_t> selection;
  std::vector<std::unique_ptr<CLibEntry>> clipboard;
  // The folder the export command chose (worker code 500 copies into it).
  std::string outputFolder;
  int32_t clipboardMode = 0;
  std::unique_ptr<CThumbImage> defaultThumbnail;
  int32_t clientWidth = 1, clientHeight = 1;
  int32_t columns = 1, rows = 0, gridLeft = 0;
  int32_t knobTop = 0, knobHeight = 0;

  std::atomic<int32_t> busy{0};
  std::atomic<int32_t> opening{0};
  std::atomic<int32_t> dragging{0};
  std::atomic<int32_t> buttonDown{0};
  std::atomic<int32_t> controlHeld{0}, shiftHeld{0};
  // The list is shown in the file selector window.
  std::atomic<int32_t> selectorOpen{0};
  std::atomic<int32_t> scroll{0};
  std::atomic<int32_t> scrollBarShown{0};
  std::atomic<int32_t> hover{kListHitNothing};
  std::atomic<int32_t> pressIndex{kListHitNothing};
  std::atomic<int32_t> pressX{0}, pressY{0}, pressScroll{0};
  std::atomic<int32_t> cursorX{0}, cursorY{0};
  std::atomic<int32_t> thumbnailMissing{0};
  std::atomic<int32_t> dragScrollRunning{0}, dragScrollStop{0};
  // This press became a drag that moved (its button-up is a drop).
  std::atomic<int32_t> dropPending{0};
  std::atomic<int32_t> pageScrollRunning{0}, pageScrollStop{0};
  // Busy mode: the job's percentage (negative: none), the overlay button's
  // abort, its rectangle as last drawn, and the animation thread's ticks.
  std::atomic<int32_t> progress{0};
  std::atomic<int32_t> abortRequested{0};
  std::atomic<int32_t> cancelLeft{0}, cancelTop{0}, cancelWidth{0}, cancelHeight{0};
  std::atomic<int64_t> animationCounter{0};
  std::atomic<int32_t> animationRunning{0}, animationStop{0};

 private:
  mutable qx::Mutex busyMessageMutex_;
  std::string busyMessage_;
  int32_t MeasureHeader(const std::string& s) const;
  int32_t MeasureName(const std::string& s) const;
  bool OpenRelative(const std::vector<std::string>& names);
  // The names of the item's path below the root; false when not below.
  bool RelativeNames(const CLibItem& item, std::vector<std::string>* names) const;
  void Relayout() { Layout(clientWidth, clientHeight); }

  ListMetrics metrics_;
  std::unique_ptr<CLibItem> root_;
  std::string breadcrumb_[kBreadcrumbSlots];
  int32_t breadcrumbCount_ = 0;
};

}  // namespace qx::player
