// Helpers of the cutter's whole-program tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "engine/media/sound/audio_sink.h"
#include "tests/ui/support/program_harness.h"

namespace qx::cutter {

// The texts of the message boxes the program showed, in order.
inline std::vector<std::string> MessageTexts(qxuitest::ProgramHarness& h) {
  std::vector<std::string> texts;
  for (const qxui::PromptRecord& r : h.Prompts().Records())
    if (r.kind == qxui::PromptKind::MessageBox) texts.push_back(r.text);
  return texts;
}

// The program on a silent sound device that plays in real time.
inline bool StartCutter(qxuitest::ProgramHarness& h, const std::vector<std::string>& args = {}) {
  auto app = std::make_unique<CQXVEditApp>();
  app->soundSink = [] { return std::make_unique<FakeAudioSink>(); };
  return h.Start(std::move(app), args);
}

inline CQXVEditApp& App(qxuitest::ProgramHarness& h) {
  return h.App<CQXVEditApp>();
}
inline CQXVEditView& View(qxuitest::ProgramHarness& h) {
  return *App(h).View();
}
inline CQXVEditDoc& Doc(qxuitest::ProgramHarness& h) {
  return *View(h).GetDocument();
}

}  // namespace qx::cutter
