// LibraryList: the window-free half of the library list (CWndList). It
// holds the folder model the list shows and its parts: the grid (Grid():
// metrics, layout, scroll, hit tests), the breadcrumb and the navigation
// (Navigation()), the selection (Selection()), the clipboard (Clipboard()),
// the busy overlay (Overlay()) and the mouse's state machine (Mouse()),
// which returns what the window and the command worker must do. Its own
// face is what an entry shows (the decisions of its drawing and of the
// context menu) and the now-playing item. Text is measured through
// functions the window gives it.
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
#include "player/core/rules/list_clipboard.h"
#include "player/core/rules/list_grid.h"
#include "player/core/rules/list_menu.h"
#include "player/core/rules/list_mouse.h"
#include "player/core/rules/list_navigation.h"
#include "player/core/rules/list_overlay.h"
#include "player/core/rules/list_selection.h"
#include "player/sources/library/lib_folder.h"

namespace qx::player {

inline constexpr const char* kNowPlayingPrefix = "[再生中] - ";

// Backgrounds (0xRRGGBB): a peer's folder, and any other.
inline constexpr uint32_t kListRemoteBackground = 0xA040A0;
inline constexpr uint32_t kListLocalBackground = 0x4040C0;

// The text shown for an entry: a link's name without ".qxlnk", in angle
// brackets. Returned by value (any thread).
std::string MakeLinkDisplayName(const std::string& name, bool isLink);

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

// The path the list knows an item by: a local item's path (a link's
// target), else its library path.
std::string ListItemPath(const CLibItem& item);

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

  // ---- its parts ----
  ListGrid& Grid() { return grid_; }
  ListNavigation& Navigation() { return navigation_; }
  ListSelection& Selection() { return selection_; }
  ListClipboard& Clipboard() { return clipboard_; }
  ListOverlay& Overlay() { return overlay_; }
  ListMouse& Mouse() { return mouse_; }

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
  // The folder the export command chose (worker code 500 copies into it).
  std::string outputFolder;
  // The open thread runs (every mouse handler and the context menu wait).
  std::atomic<int32_t> opening{0};
  // The list is shown in the file selector window.
  std::atomic<int32_t> selectorOpen{0};
  // The paint found an entry without its thumbnail (worker code 800 clears it).
  std::atomic<int32_t> thumbnailMissing{0};

 private:
  friend class ListNavigation;
  int32_t MeasureHeader(const std::string& s) const;
  int32_t MeasureName(const std::string& s) const;

  ListGrid grid_{*this};
  ListNavigation navigation_{*this};
  ListSelection selection_{*this};
  ListClipboard clipboard_{*this};
  ListOverlay overlay_{*this};
  ListMouse mouse_{*this};
};

}  // namespace qx::player
