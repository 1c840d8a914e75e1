// A document command chosen with Shift (and without Ctrl) is bound to an
// extended tool bar slot instead of running.
#include <algorithm>

#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/ext_bar.h"
#include "picture/ui/utility_dialogs.h"
#include "ui/keys.h"

namespace qx::picture {

int32_t CDreampaintboxDoc::AssignCommandToExtBar(int id) {
  if (!qxui::IsKeyDown(qxui::kVkShift) || qxui::IsKeyDown(qxui::kVkControl)) return 0;
  ConfigBlock& c = core_.Environment().Config();
  CDlgSetExBar dialog;
  dialog.slotCount = std::clamp(c.extBarButtonCount, 1, kExtBarSlots);
  dialog.commandId = id;
  std::copy(std::begin(c.extBarCommands), std::end(c.extBarCommands), dialog.slotCommands);
  if (dialog.DoModal() == qxui::kIdOk && dialog.slot >= 0 && dialog.slot < dialog.slotCount) {
    c.extBarCommands[dialog.slot] = static_cast<uint16_t>(id);
    if (auto* app = dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance()))
      RebuildExtBarAndAccelerators(c, &app->accelerators, app->MainFrame());
  }
  return 1;
}

}  // namespace qx::picture
