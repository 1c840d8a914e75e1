// The document's navigation, view-mode, zoom and option commands, each
// registered together with its update rule from the command-state table.
#include <algorithm>
#include <utility>

#include "picture/core/view/command_states.h"
#include "picture/ui/document.h"

namespace qx::picture {

namespace {

// Option commands and the setting each toggles.
struct OptionCommand {
  int id;
  // A member pointer rather than an address, so the table can be constant and one handler applies
  // it to the document's configuration.
  int32_t ConfigBlock::*setting;
};
constexpr OptionCommand kOptionCommands[] = {
    {cmd::kNoSmoothing, &ConfigBlock::noSmoothing},
    {cmd::kAutoFitWindow, &ConfigBlock::autoFitWindow},
    {cmd::kNoGifScreen, &ConfigBlock::noGifScreenCompose},
    {cmd::kHatchTransparent, &ConfigBlock::hatchTransparent},
    {cmd::kResetPositionOnMove, &ConfigBlock::resetScrollOnMove},
    {cmd::kAppendOpened, &ConfigBlock::appendOpened},
    {cmd::kNoExifRotation, &ConfigBlock::noExifRotation},
    {cmd::kDragZoom, &ConfigBlock::dragZoom},
    {cmd::kSlideShowSelectedOnly, &ConfigBlock::slideSelectedOnly},
    {cmd::kSlideShowLoop, &ConfigBlock::slideLoop},
    {cmd::kSlideShowShuffle, &ConfigBlock::slideShuffle},
};

constexpr int kZoomCommands[] = {cmd::kZoomFirst,     cmd::kZoom25,    cmd::kZoom50,    cmd::kZoom100,
                                 cmd::kZoom200,       cmd::kZoom400,   cmd::kZoomLast,  cmd::kZoomFitWidth,
                                 cmd::kZoomFitHeight, cmd::kZoomWhole, cmd::kZoomWindow};

}  // namespace

// Wraps the handler so that a Shift choice goes to the extended tool bar first, and pairs it with
// the update rule for the same id. kExit is registered without this wrapper, so Shift does not
// bind it to a slot.
void CDreampaintboxDoc::AddCommand(int id, std::function<void()> handler) {
  OnCommand(id, [this, id, handler = std::move(handler)] {
    // Nonzero also when the slot dialog was cancelled: a choice with Shift and without Ctrl does
    // not run the command.
    if (AssignCommandToExtBar(id)) return;
    handler();
  });
  OnUpdate(id, [this](qxui::CmdUI& ui) {
    const CommandState s = CommandStateOf(ui.id, core_.Navigation().Facts());
    ui.Enable(s.enabled);
    // A negative check or an empty text leaves that part of the menu item alone.
    if (s.check >= 0) ui.SetCheck(s.check);
    if (!s.text.empty()) ui.SetText(s.text);
  });
}

void CDreampaintboxDoc::RegisterCommands() {
  auto resetScroll = [this] {
    if (core_.Environment().Config().resetScrollOnMove) core_.ViewFrame().View().ResetScrollPosition();
  };
  AddCommand(cmd::kFirstFile, [this, resetScroll] {
    resetScroll();
    core_.Navigation().FirstOrLast(false);
  });
  AddCommand(cmd::kLastFile, [this, resetScroll] {
    resetScroll();
    core_.Navigation().FirstOrLast(true);
  });
  AddCommand(cmd::kPreviousFile, [this, resetScroll] {
    resetScroll();
    core_.Navigation().GoBack();
  });
  AddCommand(cmd::kNextFile, [this, resetScroll] {
    core_.Navigation().GoForward();
    resetScroll();
  });
  AddCommand(cmd::kThumbnailView, [this] { core_.Navigation().ToggleThumbnailView(); });
  AddCommand(cmd::kSpreadView, [this] {
    ConfigBlock& c = core_.Environment().Config();
    c.viewMode ^= 2;
    // Leaving the spread brings the current item back into the list: with 5 items, -1 becomes 0
    // and 5 becomes 4. The inner max keeps the upper bound at 0 for an empty list, since
    // std::clamp needs a low bound no greater than the high one.
    if (!(c.viewMode & 2)) {
      qx::MutexLock lock(core_.DocumentMutex());
      core_.currentItem = std::clamp(core_.currentItem, 0, std::max(core_.itemCount - 1, 0));
    }
    if (!(c.viewMode & 1)) core_.ShowCurrentItem(1);
  });
  for (const int id : kZoomCommands) {
    AddCommand(id, [this, id] {
      core_.Environment().Config().zoomMode = ZoomModeOfCommand(id);
      core_.RefreshViews(id == cmd::kZoomWindow ? 0 : 1);
    });
  }
  // Config1 can be null; the command then stays unregistered, which is why its handler uses the
  // pointer without a check.
  if (core_.Environment().Config1()) {
    AddCommand(cmd::kWholeInFullScreen, [this] {
      int32_t& value = core_.Environment().Config1()->fullScreenWhole;
      value = value == 0 ? 1 : 0;
    });
  }
  for (const OptionCommand& option : kOptionCommands) {
    AddCommand(option.id, [this, option] {
      int32_t& value = core_.Environment().Config().*option.setting;
      // Any nonzero setting counts as on, so a stored 2 goes to 0 and then to 1.
      value = value == 0 ? 1 : 0;
      // These four act on the view at once; the other options just change the setting here.
      switch (option.id) {
        case cmd::kNoSmoothing: core_.RefreshViews(0); break;
        case cmd::kAutoFitWindow: core_.RefreshViews(1); break;
        case cmd::kNoGifScreen: core_.GoToItem(core_.currentItem); break;
        case cmd::kHatchTransparent: core_.ShowCurrentItem(0); break;
        default: break;
      }
    });
  }
  RegisterMarkCommands();
  RegisterViewModeCommands();
  RegisterFileCommands();
  RegisterEditCommands();
  RegisterBatchCommands();
  extensions_.MakeSettingsSheet();
  AddCommand(cmd::kSettings, [this] { extensions_.RunSettingsSheet(); });
  AddCommand(cmd::kSlideEffects, [this] { CustomizeSlideEffects(); });
  // Has to stay after the registrations above: a module that registers a command again replaces
  // the core's handler, which works only once that handler is in place.
  extensions_.RunAll();
}

}  // namespace qx::picture
