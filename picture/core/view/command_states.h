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
inline constexpr int kNewCanvas = 33261;
inline constexpr int kOpenFile = 32785;
inline constexpr int kOpenFolder = 32977;
inline constexpr int kOpenThisFolder = 33238;
inline constexpr int kOpenClipboard = 33034;
inline constexpr int kOpenFileList = 33028;
inline constexpr int kOpenZipFolder = 33032;
inline constexpr int kImportMovie = 33016;
inline constexpr int kImportResourceIcon = 33353;
inline constexpr int kImportDesktop = 33018;
inline constexpr int kImportWebcam = 33017;
inline constexpr int kSave = 32906;
inline constexpr int kSaveAs = 32787;
inline constexpr int kSaveAll = 33029;
inline constexpr int kClose = 32978;
inline constexpr int kCloseAll = 32980;
inline constexpr int kGoToFile = 33287;
inline constexpr int kGoToMark = 33283;
inline constexpr int kMark = 33281;
inline constexpr int kSelectFile = 33288;
inline constexpr int kSelectFileRange = 33289;
inline constexpr int kSelectAllFiles = 33294;
inline constexpr int kDeselectAllFiles = 33290;
inline constexpr int kCopyToClipboard = 33036;
inline constexpr int kClearClipboard = 33067;
inline constexpr int kDuplicateToTemporary = 33054;
inline constexpr int kExpandToTemporary = 33055;
inline constexpr int kSaveTemporaries = 33142;
inline constexpr int kCloseTemporaries = 33045;
inline constexpr int kSettings = 33173;
inline constexpr int kUndo = 33010;
inline constexpr int kRedo = 33012;
inline constexpr int kCut = 33140;
inline constexpr int kCopy = 32887;
inline constexpr int kPaste = 32886;
inline constexpr int kSelectArea = 33050;
inline constexpr int kSelectAll = 33049;
inline constexpr int kDeselect = 33051;
inline constexpr int kZoom25 = 32799;
inline constexpr int kZoom50 = 32800;
inline constexpr int kZoom100 = 32801;
inline constexpr int kZoom200 = 32802;
inline constexpr int kZoom400 = 32803;
inline constexpr int kSlideShow = 33109;
inline constexpr int kSlideShowLoop = 33116;
inline constexpr int kSlideShowShuffle = 33124;
inline constexpr int kSlideShowSelectedOnly = 33325;
inline constexpr int kSlideEffects = 33110;
inline constexpr int kSlideShowToMovie = 33111;
inline constexpr int kSlideShowToTemporary = 33317;
inline constexpr int kCreateIcon = 33022;
inline constexpr int kCreateCursor = 33023;
inline constexpr int kCreateAniCursor = 33024;
inline constexpr int kCreateAniGif = 33025;
inline constexpr int kCreateMovie = 33256;
inline constexpr int kCreatePictureAnime = 33344;
inline constexpr int kCreateTextAnime = 33346;
inline constexpr int kCreateVoice = 33337;
inline constexpr int kCreateFileList = 33026;
inline constexpr int kCreateZipFolder = 33030;
inline constexpr int kTrim = 32898;
inline constexpr int kResize = 32895;
inline constexpr int kCanvasSize = 33070;
inline constexpr int kReduceColours = 32901;
inline constexpr int kMonotone = 32903;
inline constexpr int kDrawPalette = 33351;
inline constexpr int kTextPaste = 33176;
inline constexpr int kFlipHorizontal = 32914;
inline constexpr int kFlipVertical = 33096;
inline constexpr int kRotateLeft = 32915;
inline constexpr int kRotateRight = 33094;
inline constexpr int kRotateAngle = 33098;
inline constexpr int kRotate3d = 33342;
inline constexpr int kTranslucent = 33057;
inline constexpr int kOpaque = 33061;
inline constexpr int kBackgroundColour = 33349;
inline constexpr int kCopyLayer = 32960;
inline constexpr int kPasteLayer = 32934;
inline constexpr int kTransparentByLuminance = 33315;
inline constexpr int kTransparentColour = 32932;
inline constexpr int kBrightnessContrast = 32950;
inline constexpr int kTemperatureSaturation = 32957;
inline constexpr int kHue = 32963;
inline constexpr int kInvert = 32945;
inline constexpr int kSharpen = 32955;
inline constexpr int kBlur = 32956;
inline constexpr int kMosaic = 33264;
inline constexpr int kEdgePreservingSmooth = 33327;
inline constexpr int kDenoise = 32943;
inline constexpr int kEdges = 32941;
inline constexpr int kThreshold = 32938;
inline constexpr int kNoSmoothing = 33037;
inline constexpr int kAutoFitWindow = 33038;
inline constexpr int kNoGifScreen = 33040;
inline constexpr int kHatchTransparent = 33059;
inline constexpr int kResetPositionOnMove = 33258;
inline constexpr int kWholeInFullScreen = 33267;
inline constexpr int kAppendOpened = 33319;
inline constexpr int kNoExifRotation = 33329;
inline constexpr int kDragZoom = 33331;
inline constexpr int kGuide = 33234;
inline constexpr int kAbout = 33235;
// The thumbnail view's context menu.
inline constexpr int kThumbSelect = 33080;
inline constexpr int kThumbSelectRange = 33083;
inline constexpr int kThumbCopy = 33269;
inline constexpr int kThumbCut = 33075;
inline constexpr int kThumbPaste = 33077;
inline constexpr int kThumbCompose = 33323;
inline constexpr int kThumbSaveAs = 33224;
inline constexpr int kThumbClose = 33073;
inline constexpr int kThumbDeleteFiles = 33226;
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
