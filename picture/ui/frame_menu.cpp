// CMainFrame's menu bar (menu 128), its accelerators, read from the key
// texts of the menu's items, and the message strings behind the status
// bar's fly-by help and the tool-bar buttons' tool tips.
#include "picture/ui/app.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/main_menu.h"

namespace qx::picture {

qxui::Menu MainMenu() {
  size_t count = 0;
  const qxui::MenuEntry* entries = MainMenuEntries(&count);
  return qxui::Menu(entries, count);
}

const std::vector<qxui::Accel>& MainAccelerators() {
  static const std::vector<qxui::Accel> table = qxui::MenuAccelerators(MainMenu().Root());
  return table;
}

void CMainFrame::CreateMainMenu() {
  SetMenu(MainMenu());
  SetAccelerators(MainAccelerators());
  auto* app = dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance());
  if (app && !app->config.showMenuBar) ShowMenuBar(false);
}

bool CMainFrame::GetMessageString(int id, std::string* message) const {
  if (id == qxui::kIdleMessage) {
    *message = statusText_;
    return true;
  }
  const char* text = CommandMessage(id);
  if (!text) return false;
  *message = text;
  return true;
}

}  // namespace qx::picture
