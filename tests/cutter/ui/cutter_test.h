// Helpers of the cutter's whole-program tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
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

// The position the control bar shows, in seconds.
inline double Position(qxuitest::ProgramHarness& h) {
  ControlBarState& bar = View(h).ControlBar().state;
  qx::MutexLock lock(bar.GetMutex());
  return bar.Position();
}

// A whole file as bytes in a string.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// PSNR over B, G and R of two top-down BGRA pictures of the same size.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t pixels, int* maxDiff) {
  double sum = 0;
  *maxDiff = 0;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      const int d = int(a[i * 4 + c]) - int(b[i * 4 + c]);
      sum += double(d) * d;
      *maxDiff = std::max(*maxDiff, std::abs(d));
    }
  const double mse = sum / (double(pixels) * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace qx::cutter
