// The picture program's command states: which menu items and tool-bar
// buttons are enabled and ticked, from a snapshot of the document, the view
// and the settings, and the stepping rules of the navigation commands. No
// windows: the document fills CommandFacts and its update handlers copy the
// answer into the menu item.
#pragma once

#include <cstdint>
#include <string>

namespace qx::picture {

// Command ids of the picture program's menus, tool bars and accelerators.
namespace cmd {
inline constexpr int kFirstFile = 33134;
inline constexpr int kLastFile = 33135;
inline constexpr int kPreviousFile = 33007;
inline constexpr int kNextFile = 33006;
inline constexpr int kThumbnailView = 33008;
inline constexpr int kSpreadView = 33009;
inline constexpr int kFullScreen = 32859;
inline constexpr int kSimpleView = 32967;
inline constexpr int kZoomFirst = 32798;  // 12.5 % .. 800 %: 32798 .. 32804
inline constexpr int kZoomLast = 32804;
inline constexpr int kZoomRatio = 32878;
inline constexpr int kZoomSize = 32880;
inline constexpr int kZoomFitWidth = 32856;
inline constexpr int kZoomFitHeight = 32857;
inline constexpr int kZoomWhole = 32854;
inline constexpr int kZoomWindow = 32855;
inline constexpr int kMenuBar = 32871;
inline constexpr int kToolBar = 32936;
inline constexpr int kExtToolBar = 33170;
inline constexpr int kPageBar = 33335;
inline constexpr int kStatusBar = 32870;
inline constexpr int kFitWindow = 32882;
inline constexpr int kExit = 33222;
}  // namespace cmd

// The zoom mode a zoom command sets; -1 for any other id.
int32_t ZoomModeOfCommand(int id);

// What the rules look at.
struct CommandFacts {
  bool busy = false;         // the view's button is held or a paste is being placed
  bool pasting = false;      // a paste is being placed
  bool buttonHeld = false;   // the view's button is held
  bool showRunning = false;  // a slide show runs
  bool showOpen = false;     // a slide show is open (start to end message)
  int32_t itemCount = 0;
  int32_t currentItem = 0;
  int32_t viewMode = 0;  // bit 0 thumbnails, bit 1 spreads
  // The current item (meaningful when itemCount > 0).
  int32_t loadError = 0;
  int32_t pageCount = 1;
  int32_t undoPos = 0;
  int32_t undoTop = 0;
  int32_t undoTruncated = 0;
  bool currentTemporary = false;
  int32_t currentZipIndex = -1;
  bool anyTemporary = false;
  bool anyModified = false;
  // Thumbnail paging.
  int32_t thumbPage = 0;
  int32_t thumbLevel = 0;
  int32_t thumbPerPage = 100;
  int32_t spreadCompareNext = 0;
  // Clipboard, region, sets and marks.
  bool clip = false;
  bool region = false;
  int32_t selectionCount = 0;
  int32_t copyCount = 0;
  int32_t cutCount = 0;
  bool hoverInCutSet = false;
  int32_t rangeAnchor = -1;
  int32_t markCount = 0;
  int32_t slideSelectedOnly = 0;
  // Window and bars.
  int32_t fullScreen = 0;
  int32_t simpleView = 0;
  int32_t zoomMode = 3;
  int32_t showMenuBar = 1;
  bool toolBarVisible = true;
  bool extToolBarVisible = true;
  int32_t showPageBar = 1;
  int32_t showStatusBar = 1;
  // The option settings by their command (see OptionSettingOf).
  int32_t noSmoothing = 0, autoFitWindow = 0, noGifScreenCompose = 0, hatchTransparent = 0, resetScrollOnMove = 0,
          fullScreenWhole = 0, appendOpened = 0, noExifRotation = 0, dragZoom = 0, slideLoop = 0, slideShuffle = 0;
  bool gifComposeSuspended = false;  // playback switched screen composition off for now
};

// The state of one command. known: the table has a row for the id. check:
// -1 leaves the mark as it is, else 0 or 1. text: set only for paste.
struct CommandState {
  bool known = false;
  bool enabled = false;
  int check = -1;
  std::string text;
};

CommandState CommandStateOf(int id, const CommandFacts& f);
// Whether the current picture can be edited (the editing commands' rule):
// idle, a list, the current file loaded, no slide show, single view.
bool IsEditable(const CommandFacts& f);

// Whether the view's mouse input goes to the draw palette: it is open, the
// list has a current item that loaded, normal view, no slide show, no
// paste being placed and no region being dragged.
bool CanUseDrawPalette(const CommandFacts& f, bool paletteOpen, int32_t regionDragState);
// The cursor of a draw palette tool: free drawing (0) 252, fill (5) 253,
// colour pick (6) 255, the lines and shapes 254.
int32_t DrawCursorOfTool(int32_t tool);

// Stepping.
bool CanGoNext(const CommandFacts& f);
bool CanGoPrevious(const CommandFacts& f);
// The last thumbnail page at a nesting level: ceil(n / perPage^(level+1)) - 1.
int32_t LastThumbnailPage(int32_t itemCount, int32_t perPage, int32_t level);
// The spread view's steps from the current item (clamped into the list).
int32_t SpreadBackTarget(int32_t current);
int32_t SpreadForwardTarget(int32_t current, int32_t itemCount);

}  // namespace qx::picture
