// The QX_UI_SCRIPT parser on arbitrary bytes: it either gives steps within
// its limits or an error and nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<qxui::UiScriptStep> steps;
  std::string error;
  const bool ok = qxui::ParseUiScript(std::string_view(reinterpret_cast<const char*>(data), size), &steps, &error);
  if (ok) {
    if (steps.size() > qxui::kUiScriptMaxSteps) std::abort();
    for (const qxui::UiScriptStep& s : steps) {
      if (s.id < 0 || s.id > 65535 || s.line <= 0 || s.text.size() > qxui::kUiScriptMaxLine) std::abort();
      if (s.x < -32767 || s.x > 32767 || s.y < -32767 || s.y > 32767 || s.flags > 31) std::abort();
      // A colour, or -1 for a cancelled chooser.
      if (s.kind == qxui::UiScriptStep::AnswerColor && (s.value < -1 || s.value > 0xFFFFFF)) std::abort();
    }
  } else if (error.empty() || !steps.empty()) {
    std::abort();
  }
  return 0;
}
