/*
 * Answers, for a command id and a snapshot of facts, whether the command is enabled, how it is
 * ticked and, for paste, what its text is. CommandStateOf is a chain of tests in which the first
 * one matching the id returns, so a second rule for the same id further down would have no effect.
 * Its rules combine a few flags computed at the top with IsEditable, CanGoNext and CanGoPrevious,
 * which can also be called on their own. The functions read only their arguments, so an answer is
 * as current as the snapshot passed in.
 */
#include "picture/core/view/command_states.h"

#include <algorithm>
#include <initializer_list>

namespace qx::picture {

namespace {

bool In(int id, std::initializer_list<int> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Marks the id as known even when the command is disabled. The default check of -1 is for commands
// that carry no tick.
CommandState Enabled(bool on, int check = -1) {
  CommandState s;
  s.known = true;
  s.enabled = on;
  s.check = check;
  return s;
}

int Tick(int32_t value) {
  return value ? 1 : 0;
}

// Thumbnails per page at the nesting level: perPage^level, saturated.
int64_t GroupSize(int32_t perPage, int32_t level) {
  int64_t g = 1;
  // Multiplying stops once g reaches 2^40, already far beyond any int32_t item count. A perPage
  // below 1 counts as 1.
  for (int32_t i = 0; i < level && g < (int64_t{1} << 40); ++i) g *= std::max(perPage, 1);
  return g;
}

}  // namespace

int32_t ZoomModeOfCommand(int id) {
  // The fixed zooms have consecutive ids, so the offset is the mode: kZoom100 is 32801 - 32798 =
  // 3.
  if (id >= cmd::kZoomFirst && id <= cmd::kZoomLast) return id - cmd::kZoomFirst;
  switch (id) {
    case cmd::kZoomRatio: return 7;
    case cmd::kZoomSize: return 8;
    case cmd::kZoomFitWidth: return 9;
    case cmd::kZoomFitHeight: return 10;
    case cmd::kZoomWhole: return 11;
    case cmd::kZoomWindow: return 12;
    default: return -1;
  }
}

int32_t LastThumbnailPage(int32_t itemCount, int32_t perPage, int32_t level) {
  if (itemCount <= 0) return 0;
  // The span is the number of items one page covers at this level. With 250 items and 100 per
  // page, level 0 has span 100 and last page 2; level 1 has span 10000 and last page 0.
  const int64_t span = std::max<int64_t>(1, GroupSize(perPage, level) * std::max(perPage, 1));
  return static_cast<int32_t>((itemCount + span - 1) / span - 1);
}

int32_t SpreadBackTarget(int32_t current) {
  // Steps two items back and stops at 0, so item 1 goes to 0.
  return current >= 1 ? std::max(current - 2, 0) : current;
}

int32_t SpreadForwardTarget(int32_t current, int32_t itemCount) {
  // The test lets b equal itemCount, one past the end, and the min below pulls it back: with 10
  // items, 7 goes to 9, and 8 goes to 10 and then 9. The list must not be empty, as 0 items would
  // give -1.
  const int32_t b = current + 2 <= itemCount ? current + 2 : current;
  return std::min(b, itemCount - 1);
}

bool CanUseDrawPalette(const CommandFacts& f, bool paletteOpen, int32_t regionDragState) {
  // Unlike IsEditable this does not test busy, which is also set while the view's button is held,
  // so a stroke in progress still qualifies.
  return paletteOpen && regionDragState == 0 && !f.pasting && f.itemCount > 0 && f.loadError == 0 && !f.showRunning &&
         f.viewMode == 0;
}

int32_t DrawCursorOfTool(int32_t tool) {
  switch (tool) {
    case 0: return 252;
    case 5: return 253;
    case 6: return 255;
    default: return 254;
  }
}

bool CanGoNext(const CommandFacts& f) {
  if (f.itemCount <= 0) return false;
  // The thumbnail bit is tested first and wins if both bits are set. Stepping then means pages,
  // not items.
  if (f.viewMode & 1) return f.thumbPage < LastThumbnailPage(f.itemCount, f.thumbPerPage, f.thumbLevel);
  // With 10 items the last position is 8 when spreadCompareNext is set, else 9.
  if (f.viewMode & 2) return f.currentItem < f.itemCount - (f.spreadCompareNext ? 2 : 1);
  // Only the single view refuses to step while a slide show runs.
  return f.currentItem < f.itemCount - 1 && !f.showRunning;
}

bool CanGoPrevious(const CommandFacts& f) {
  if (f.itemCount <= 0) return false;
  if (f.viewMode & 1) return f.thumbPage > 0;
  // Mirrors the rule in CanGoNext: going back ends at item 0 when spreadCompareNext is set, else
  // at item 1.
  if (f.viewMode & 2) return f.currentItem > (f.spreadCompareNext ? 0 : 1);
  return f.currentItem > 0 && !f.showRunning;
}

bool IsEditable(const CommandFacts& f) {
  return !f.busy && f.itemCount > 0 && f.loadError == 0 && !f.showRunning && f.viewMode == 0;
}

CommandState CommandStateOf(int id, const CommandFacts& f) {
  const bool idle = !f.busy;
  const bool list = f.itemCount > 0;
  const bool mode0 = f.viewMode == 0;
  const bool thumbs = (f.viewMode & 1) != 0;
  const bool noShow = !f.showRunning;
  const bool editable = IsEditable(f);

  if (In(id, {cmd::kExit, cmd::kGuide})) return Enabled(idle);
  if (In(id, {cmd::kOpenFile, cmd::kOpenFolder, cmd::kImportMovie, cmd::kImportWebcam, cmd::kImportDesktop,
              cmd::kOpenFileList, cmd::kOpenZipFolder, cmd::kSettings, cmd::kNewCanvas, cmd::kCreateVoice,
              cmd::kCreateTextAnime, cmd::kImportResourceIcon}))
    return Enabled(idle && noShow);
  if (In(id, {cmd::kClose, cmd::kCopyLayer, cmd::kSelectArea, cmd::kDuplicateToTemporary, cmd::kSlideEffects}))
    return Enabled(idle && list && noShow && mode0);
  if (In(id, {cmd::kCloseAll, cmd::kCreateIcon, cmd::kCreateCursor, cmd::kCreateAniCursor, cmd::kCreateAniGif,
              cmd::kCreateFileList, cmd::kCreateZipFolder, cmd::kCopyToClipboard, cmd::kCreateMovie,
              cmd::kCreatePictureAnime}))
    return Enabled(idle && list && noShow);
  if (In(id, {cmd::kCloseTemporaries, cmd::kSaveTemporaries})) return Enabled(idle && f.anyTemporary && noShow);
  if (id == cmd::kExpandToTemporary) return Enabled(idle && list && f.pageCount >= 2 && noShow && mode0);
  if (In(id, {cmd::kSaveAs,
              cmd::kSave,
              cmd::kResize,
              cmd::kTrim,
              cmd::kReduceColours,
              cmd::kMonotone,
              cmd::kFlipHorizontal,
              cmd::kRotateLeft,
              cmd::kTransparentColour,
              cmd::kThreshold,
              cmd::kEdges,
              cmd::kDenoise,
              cmd::kInvert,
              cmd::kBrightnessContrast,
              cmd::kSharpen,
              cmd::kBlur,
              cmd::kTemperatureSaturation,
              cmd::kHue,
              cmd::kTranslucent,
              cmd::kOpaque,
              cmd::kCanvasSize,
              cmd::kRotateRight,
              cmd::kFlipVertical,
              cmd::kRotateAngle,
              cmd::kTextPaste,
              cmd::kMosaic,
              cmd::kTransparentByLuminance,
              cmd::kEdgePreservingSmooth,
              cmd::kRotate3d,
              cmd::kBackgroundColour}))
    return Enabled(editable);
  if (id == cmd::kPasteLayer) return Enabled(editable && f.clip);
  if (id == cmd::kSaveAll) return Enabled(idle && f.anyModified && noShow);
  if (In(id, {cmd::kNextFile, cmd::kLastFile})) return Enabled(idle && CanGoNext(f));
  if (In(id, {cmd::kPreviousFile, cmd::kFirstFile})) return Enabled(idle && CanGoPrevious(f));
  // undoTruncated keeps undo available even at position 0.
  if (id == cmd::kUndo) return Enabled(idle && list && mode0 && (f.undoPos > 0 || f.undoTruncated));
  if (id == cmd::kRedo) return Enabled(idle && list && mode0 && f.undoTop != f.undoPos);
  // In the thumbnail view cut acts on the selected items, elsewhere on the region. Cutting a
  // region also needs a picture that loaded, which copy below does not ask for.
  if (id == cmd::kCut)
    return Enabled(idle && (thumbs ? f.selectionCount > 0 : f.region && noShow && mode0 && f.loadError == 0));
  if (In(id, {cmd::kCopy, cmd::kDeselect}))
    return Enabled(idle && (thumbs ? f.selectionCount > 0 : f.region && noShow && mode0));
  // While busy the check is -1, so the existing mark stays as it is.
  if (id == cmd::kThumbnailView) return Enabled(idle && noShow, f.busy ? -1 : Tick(f.viewMode & 1));
  // The mask yields 2, not 1, for the spread bit; Tick brings it to the 0 or 1 that check
  // requires.
  if (id == cmd::kSpreadView) return Enabled(idle && noShow, f.busy ? -1 : Tick(f.viewMode & 2));
  if (id == cmd::kFitWindow) return Enabled(idle && !f.fullScreen);
  if (id == cmd::kOpenThisFolder)
    return Enabled(idle && noShow && list && !f.currentTemporary && f.currentZipIndex < 0);
  if (In(id, {cmd::kOpenClipboard, cmd::kClearClipboard})) return Enabled(idle && f.clip && noShow);
  if (id == cmd::kPaste) {
    CommandState s = Enabled(false);
    // Tests buttonHeld rather than idle: busy is also true while a paste is being placed, and the
    // command must stay enabled then because it becomes the one that cancels the paste.
    if (f.buttonHeld) return s;
    if (thumbs) {
      // A cut set cannot be pasted onto one of its own items, but a copy set has no such limit.
      // The text stays empty in this view.
      s.enabled = f.copyCount > 0 || (f.cutCount > 0 && !f.hoverInCutSet);
    } else if (f.pasting) {
      s.text = "貼り付け中止(&P)\tCtrl+V";
      s.enabled = true;
    } else {
      s.text = "貼り付け(&P)\tCtrl+V";
      s.enabled = list && f.loadError == 0 && noShow && mode0 && f.clip;
    }
    return s;
  }
  if (In(id, {cmd::kSlideShow, cmd::kSlideShowToMovie, cmd::kSlideShowToTemporary})) {
    const int32_t n = f.slideSelectedOnly ? f.selectionCount : f.itemCount;
    // An open show keeps these commands enabled by itself; otherwise there must be something to
    // show, in the single view. With slideSelectedOnly set and nothing selected, n is 0 and they
    // are off.
    return Enabled(idle && (f.showOpen || (n > 0 && mode0 && noShow)));
  }
  if (id == cmd::kSelectAll) return Enabled(idle && (thumbs ? list : list && noShow && mode0));
  if (id == cmd::kFullScreen) return Enabled(true, Tick(f.fullScreen));
  // Full screen disables the command and leaves its mark untouched.
  if (id == cmd::kSimpleView) return Enabled(!f.fullScreen, f.fullScreen ? -1 : Tick(f.simpleView));
  // The zoom commands stay enabled even while busy. At most one is ticked, since each id maps to
  // its own mode.
  if (const int32_t zoom = ZoomModeOfCommand(id); zoom >= 0) return Enabled(true, Tick(f.zoomMode == zoom));
  if (id == cmd::kMenuBar) return Enabled(true, Tick(f.showMenuBar));
  if (id == cmd::kToolBar) return Enabled(true, Tick(f.toolBarVisible));
  if (id == cmd::kExtToolBar) return Enabled(true, Tick(f.extToolBarVisible));
  if (id == cmd::kPageBar) return Enabled(noShow, Tick(f.showPageBar));
  if (id == cmd::kStatusBar) return Enabled(true, Tick(f.showStatusBar));
  switch (id) {
    case cmd::kNoSmoothing: return Enabled(true, Tick(f.noSmoothing));
    case cmd::kAutoFitWindow: return Enabled(true, Tick(f.autoFitWindow));
    case cmd::kHatchTransparent: return Enabled(true, Tick(f.hatchTransparent));
    case cmd::kResetPositionOnMove: return Enabled(true, Tick(f.resetScrollOnMove));
    case cmd::kWholeInFullScreen: return Enabled(true, Tick(f.fullScreenWhole));
    case cmd::kSlideShowLoop: return Enabled(true, Tick(f.slideLoop));
    case cmd::kSlideShowShuffle: return Enabled(true, Tick(f.slideShuffle));
    case cmd::kAppendOpened: return Enabled(true, Tick(f.appendOpened));
    case cmd::kSlideShowSelectedOnly: return Enabled(true, Tick(f.slideSelectedOnly));
    case cmd::kNoExifRotation: return Enabled(true, Tick(f.noExifRotation));
    case cmd::kDragZoom: return Enabled(true, Tick(f.dragZoom));
    // Ticked for the stored setting or for a temporary suspension during playback, so the mark
    // shows what is in effect.
    case cmd::kNoGifScreen: return Enabled(true, Tick(f.noGifScreenCompose || f.gifComposeSuspended));
    default: break;
  }
  if (In(id, {cmd::kGoToFile, cmd::kSelectFile, cmd::kSelectAllFiles})) return Enabled(idle && list);
  if (id == cmd::kSelectFileRange) return Enabled(idle && f.rangeAnchor >= 0);
  if (id == cmd::kDeselectAllFiles) return Enabled(idle && f.selectionCount > 0);
  if (id == cmd::kGoToMark) return Enabled(idle && !thumbs && f.markCount > 0);
  // New marks stop at 1000; going to a mark needs only one.
  if (id == cmd::kMark) return Enabled(idle && !thumbs && f.markCount < 1000 && list);
  // Ids without a rule above, such as those of the thumbnail context menu, come back with known
  // false, which sets them apart from commands that are merely disabled.
  return CommandState{};
}

}  // namespace qx::picture
