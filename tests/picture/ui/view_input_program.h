// The picture program started in process on a folder of plain pictures
// made by ImageMagick, for the tests of the view's input.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/view.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "tests/ui/support/ui_test.h"

namespace qx::picture::input_test {

namespace fs = std::filesystem;

// Makes a folder of single-coloured pictures with ImageMagick, starts the picture application on
// it and gives tests typed pointers to the main frame, its active view and that view's document.
// The pointers may be used only after Start has returned true. Tests usually come in through
// START_PROGRAM, which checks for the converter before it starts anything.
inline bool Shell(const std::string& command) {
  return qxtest::RunCommand(command + " 2>&1") == 0;
}

// Nothing inside the text is escaped, so it must hold no single quote itself.
inline std::string Q(const std::string& s) {
  return "'" + s + "'";
}

struct InputProgram {
  qxuitest::ProgramHarness h{"picture"};
  CMainFrame* frame = nullptr;
  CDreampaintboxView* view = nullptr;
  CDreampaintboxDoc* doc = nullptr;
  std::string folder;

  // A folder of `count` plain pictures of width x height, named p0.png ...
  bool Start(int count, int width, int height) {
    folder = h.HomeFile("pictures");
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      const std::string size = std::to_string(width) + "x" + std::to_string(height);
      // Picture 0 is rgb(255,0,0), picture 1 rgb(215,0,40). Red stays non-negative up to index 6,
      // so counts up to 7 give valid colours.
      const std::string colour = "rgb(" + std::to_string(255 - 40 * i) + ",0," + std::to_string(40 * i) + ")";
      if (!Shell("convert-im6.q16 -size " + size + " 'xc:" + colour + "' " +
                 Q(folder + "/p" + std::to_string(i) + ".png")))
        return false;
    }
    if (!h.Start(std::make_unique<CDreampaintboxApp>(), {folder})) return false;
    frame = dynamic_cast<CMainFrame*>(h.App().MainFrame());
    // A failed cast leaves null here and in doc, so Start returns false instead of dereferencing
    // it.
    view = frame ? dynamic_cast<CDreampaintboxView*>(frame->ActiveView()) : nullptr;
    doc = view ? view->Doc() : nullptr;
    return doc && doc->Core().itemCount == count;
  }
  ConfigBlock& Config() { return h.App<CDreampaintboxApp>().config; }
  qxui::Point Scroll() const { return view->ScrollPosition(); }
};

#define START_PROGRAM(p, count, w, h)                                                   \
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16"); \
  InputProgram p;                                                                       \
  ASSERT_TRUE(p.Start(count, w, h))

}  // namespace qx::picture::input_test
