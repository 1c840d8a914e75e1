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
  int32_t ConfigBlock::*setting;
};
constexpr OptionCommand kOptionCommands[] = {
    {33037, &ConfigBlock::noSmoothing},        {33038, &ConfigBlock::autoFitWindow},
    {33040, &ConfigBlock::noGifScreenCompose}, {33059, &ConfigBlock::hatchTransparent},
    {33258, &ConfigBlock::resetScrollOnMove},  {33319, &ConfigBlock::appendOpened},
    {33329, &ConfigBlock::noExifRotation},     {33331, &ConfigBlock::dragZoom},
    {33325, &ConfigBlock::slideSelectedOnly},  {33116, &ConfigBlock::slideLoop},
    {33124, &ConfigBlock::slideShuffle},
};

constexpr int kZoomCommands[] = {
    32798,           32799,           32800, 32801, 32802, 32803, 32804, cmd::kZoomFitWidth, cmd::kZoomFitHeight,
    cmd::kZoomWhole, cmd::kZoomWindow};

}  // namespace

void CDreampaintboxDoc::AddCommand(int id, std::function<void()> handler) {
  OnCommand(id, [this, id, handler = std::move(handler)] {
    if (AssignCommandToExtBar(id)) return;
    handler();
  });
  OnUpdate(id, [this](qxui::CmdUI& ui) {
    const CommandState s = CommandStateOf(ui.id, Facts());
    ui.Enable(s.enabled);
    if (s.check >= 0) ui.SetCheck(s.check);
    if (!s.text.empty()) ui.SetText(s.text);
  });
}

void CDreampaintboxDoc::RegisterCommands() {
  auto resetScroll = [this] {
    if (env_->Config().resetScrollOnMove) viewFrame_->ResetScrollPosition();
  };
  AddCommand(cmd::kFirstFile, [this, resetScroll] {
    resetScroll();
    FirstOrLast(false);
  });
  AddCommand(cmd::kLastFile, [this, resetScroll] {
    resetScroll();
    FirstOrLast(true);
  });
  AddCommand(cmd::kPreviousFile, [this, resetScroll] {
    resetScroll();
    GoBack();
  });
  AddCommand(cmd::kNextFile, [this, resetScroll] {
    GoForward();
    resetScroll();
  });
  AddCommand(cmd::kThumbnailView, [this] { ToggleThumbnailView(); });
  AddCommand(cmd::kSpreadView, [this] {
    ConfigBlock& c = env_->Config();
    c.viewMode ^= 2;
    if (!(c.viewMode & 2)) {
      qx::MutexLock lock(docMutex_);
      currentItem = std::clamp(currentItem, 0, std::max(itemCount - 1, 0));
    }
    if (!(c.viewMode & 1)) ShowCurrentItem(1);
  });
  for (const int id : kZoomCommands) {
    AddCommand(id, [this, id] {
      env_->Config().zoomMode = ZoomModeOfCommand(id);
      RefreshViews(id == cmd::kZoomWindow ? 0 : 1);
    });
  }
  if (env_->Config1()) {
    AddCommand(33267, [this] {
      int32_t& value = env_->Config1()->fullScreenWhole;
      value = value == 0 ? 1 : 0;
    });
  }
  for (const OptionCommand& option : kOptionCommands) {
    AddCommand(option.id, [this, option] {
      int32_t& value = env_->Config().*option.setting;
      value = value == 0 ? 1 : 0;
      switch (option.id) {
        case 33037: RefreshViews(0); break;
        case 33038: RefreshViews(1); break;
        case 33040: GoToItem(currentItem); break;
        case 33059: ShowCurrentItem(0); break;
        default: break;
      }
    });
  }
  RegisterMarkCommands();
  RegisterViewModeCommands();
  RegisterFileCommands();
  RegisterEditCommands();
  RegisterBatchCommands();
  MakeSettingsSheet();
  AddCommand(33173, [this] { RunSettingsSheet(); });
  AddCommand(33110, [this] { CustomizeSlideEffects(); });
  RunExtensions();
}

}  // namespace qx::picture
