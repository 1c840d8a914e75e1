// The main frame's table of application messages that modules the core does
// not link relay to the document (the editing dialogs' previews). Filled
// once at start, before the frame exists; read on the interface thread.
#include <map>

#include "picture/ui/main_frame.h"

namespace qx::picture {

namespace {

std::map<uint32_t, CMainFrame::AppMessageRelay>& AppMessageRelays() {
  static std::map<uint32_t, CMainFrame::AppMessageRelay> relays;
  return relays;
}

}  // namespace

void CMainFrame::AddAppMessageRelay(uint32_t message, AppMessageRelay relay) {
  AppMessageRelays()[message] = relay;
}

bool CMainFrame::RelayAppMessage(CDreampaintboxDoc& doc, uint32_t message, intptr_t wParam, intptr_t lParam) {
  const auto& relays = AppMessageRelays();
  const auto it = relays.find(message);
  return it != relays.end() && it->second && it->second(doc, message, wParam, lParam);
}

}  // namespace qx::picture
