// The extended tool bar at start: with the setting on, the program starts
// with the bar hidden and the setting cleared, and view timer 100 (manual
// clock) shows it after 100 ms, sets the setting again and docks it beside
// the standard bar; a close before then keeps the setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "picture/core/view/command_states.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/view.h"
#include "platform/manual_clock.h"
#include "tests/picture/core/shell_test_util.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "tests/ui/support/ui_test.h"

namespace qx::picture {
namespace {

// Starts the program on a folder of one picture; the extended bar of its frame.
qxui::ToolBar* StartOnOnePicture(qxuitest::ProgramHarness& h) {
  const std::string folder = h.HomeFile("start-bars");
  std::filesystem::create_directories(folder);
  if (!Shell(std::string(kConvert) + " -size 64x48 xc:'#3070a0' " + Q(folder + "/one.png"))) return nullptr;
  if (!h.Start(std::make_unique<CDreampaintboxApp>(), {folder})) return nullptr;
  auto* frame = dynamic_cast<CMainFrame*>(h.App().MainFrame());
  return frame ? frame->GetToolBar(cmd::kExtToolBar) : nullptr;
}

TEST(PictureViewStartBars, ExtendedBarComesWithTimer100) {
  if (!qxtest::HaveProgram(kConvert)) GTEST_SKIP() << "needs " << kConvert;
  qxuitest::ProgramHarness h("picture");
  qx::ManualClock& clock = h.Clock();
  qxui::ToolBar* ext = StartOnOnePicture(h);
  ASSERT_NE(ext, nullptr);
  auto& app = h.App<CDreampaintboxApp>();
  auto* frame = dynamic_cast<CMainFrame*>(app.MainFrame());
  qxui::ToolBar* standard = frame->GetToolBar(cmd::kToolBar);
  ASSERT_NE(standard, nullptr);
  // The settings of a first start show both bars.
  EXPECT_TRUE(standard->IsVisible());
  EXPECT_FALSE(ext->IsVisible());
  EXPECT_EQ(app.config.showExtToolBar, 0);
  clock.Advance(99);
  EXPECT_FALSE(ext->IsVisible());
  clock.Advance(1);
  EXPECT_TRUE(ext->IsVisible());
  EXPECT_EQ(app.config.showExtToolBar, 1);
  EXPECT_EQ(ext->DockSide(), qxui::kBarTop);
  EXPECT_EQ(standard->DockSide(), qxui::kBarTop);
  h.Screenshot(*frame, "start-extended-bar");
  // The timer ends with the bar shown: hidden by hand it stays hidden.
  ext->Show(false);
  clock.Advance(500);
  EXPECT_FALSE(ext->IsVisible());
  EXPECT_EQ(h.Close(), 0);
}

TEST(PictureViewStartBars, CloseBeforeTimer100KeepsTheSetting) {
  if (!qxtest::HaveProgram(kConvert)) GTEST_SKIP() << "needs " << kConvert;
  qxuitest::ProgramHarness h("picture");
  qx::ManualClock& clock = h.Clock();
  ASSERT_NE(StartOnOnePicture(h), nullptr);
  auto& app = h.App<CDreampaintboxApp>();
  clock.Advance(50);
  EXPECT_EQ(app.config.showExtToolBar, 0);
  EXPECT_EQ(h.Close(), 0);
  EXPECT_EQ(app.config.showExtToolBar, 1);
}

}  // namespace
}  // namespace qx::picture
