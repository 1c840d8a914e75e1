// Helpers of the cutter's whole-program tests.
#pragma once

#include <string>
#include <vector>

#include "tests/ui/support/program_harness.h"

namespace qx::cutter {

// The texts of the message boxes the program showed, in order.
inline std::vector<std::string> MessageTexts(qxuitest::ProgramHarness& h) {
  std::vector<std::string> texts;
  for (const qxui::PromptRecord& r : h.Prompts().Records())
    if (r.kind == qxui::PromptKind::MessageBox) texts.push_back(r.text);
  return texts;
}

}  // namespace qx::cutter
