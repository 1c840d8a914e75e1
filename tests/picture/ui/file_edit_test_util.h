// The picture program started on files made by ImageMagick, with the outside
// tools' readings the File and Edit tests compare against.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/progress_dlg.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/view.h"
#include "tests/picture/ui/forwarding_view_frame.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "ui/dialog_script.h"
#include "ui/ui_thread.h"

namespace qx::picture {

// Standard output of a shell command; empty when it failed.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0 && out.empty()) return {};
  }
  return out;
}

inline bool Magick(const std::string& args) {
  return std::system(("convert-im6.q16 " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// identify's format and size ("PNG 70x46").
inline std::string Identify(const std::string& path) {
  std::string s = CommandOutput("identify-im6.q16 -format '%m %wx%h' '" + path + "'");
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Pixels that differ (compare's absolute error count), -1 when it failed.
inline long DifferentPixels(const std::string& a, const std::string& b) {
  const std::string s = CommandOutput("compare-im6.q16 -metric AE '" + a + "' '" + b + "' null:");
  try {
    return std::stol(s);
  } catch (...) {
    return -1;
  }
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// ImageMagick's pixels as B, G, R, A values (bytes of our layout).
inline std::vector<uint32_t> MagickPixels(const std::string& path) {
  const std::string rgba = CommandOutput("convert-im6.q16 '" + path + "' -depth 8 rgba:-");
  std::vector<uint32_t> out(rgba.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(rgba.data() + 4 * i);
    out[i] = uint32_t{p[2]} | uint32_t{p[1]} << 8 | uint32_t{p[0]} << 16 | uint32_t{p[3]} << 24;
  }
  return out;
}

// Runs fn while the process may write files of at most bytes (a longer
// write fails instead of raising SIGXFSZ); the limit is lifted after.
template <typename F>
void UnderFileSizeLimit(rlim_t bytes, F fn) {
  ASSERT_TRUE(qxtest::UnderFileSizeLimit(bytes, fn));
}

// The progress dialog's block: waits (handling events) until the batch has
// ended it, so the worker runs to its end; the dialog's message is kept when
// asked for.
inline void LetBatchRun(qxui::DialogActions& a, std::string* message = nullptr) {
  a.Run([message](qxui::Dialog& d) {
    auto& progress = static_cast<CDlgProgress1&>(d);
    if (message) *message = progress.Message();
    qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
  });
}

struct PictureProgram {
  qxuitest::ProgramHarness h{"picture"};
  CMainFrame* frame = nullptr;
  CDreampaintboxView* view = nullptr;
  CDreampaintboxDoc* doc = nullptr;
  std::unique_ptr<ForwardingViewFrame> fv;
  std::string dir;

  PictureProgram() {
    dir = h.HomeFile("pictures");
    std::filesystem::create_directories(dir);
  }
  ~PictureProgram() {
    if (doc && view) doc->Core().SetViewFrame(&view->AsViewFrame());
  }
  std::string File(const std::string& name) const { return dir + "/" + name; }
  // Starts on a path (none: an empty list); the view gets a forwarding
  // frame the tests drive.
  bool Start(const std::vector<std::string>& args) {
    if (!h.Start(std::make_unique<CDreampaintboxApp>(), args)) return false;
    frame = dynamic_cast<CMainFrame*>(h.App().MainFrame());
    view = frame ? dynamic_cast<CDreampaintboxView*>(frame->ActiveView()) : nullptr;
    doc = view ? view->Doc() : nullptr;
    if (!doc) return false;
    fv = std::make_unique<ForwardingViewFrame>(view->AsViewFrame());
    doc->Core().SetViewFrame(fv.get());
    return true;
  }
  ConfigBlock& Config() { return h.App<CDreampaintboxApp>().config; }
  std::string Name(int32_t i) const { return std::filesystem::path(doc->Core().items[i].path).filename().string(); }
  std::vector<uint32_t> Edit() const {
    return std::vector<uint32_t>(doc->Core().edit.pixels(),
                                 doc->Core().edit.pixels() + doc->Core().edit.width * doc->Core().edit.height);
  }
  // The message boxes' texts so far.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const qxui::PromptRecord& r : const_cast<qxuitest::ProgramHarness&>(h).Prompts().Records())
      if (r.kind == qxui::PromptKind::MessageBox) out.push_back(r.text);
    return out;
  }
};

}  // namespace qx::picture
