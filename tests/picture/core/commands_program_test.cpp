// The document's navigation, view-mode and zoom commands in the running
// program: by command id, by their keys (injected into the view), and their
// states read through the harness.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture/core/app.h"
#include "picture/core/document.h"
#include "picture/core/main_frame.h"
#include "picture/core/view.h"
#include "picture/core/view/command_states.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/program_harness.h"
#include "ui/keys.h"

namespace qx::picture {
namespace {

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A plain 24-bit BMP of one colour.
void WriteBmp(const std::string& path, int32_t width, int32_t height, uint8_t shade) {
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  std::vector<uint8_t> b = {'B', 'M'};
  Put32(&b, 54 + stride * height);
  Put32(&b, 0);
  Put32(&b, 54);
  Put32(&b, 40);
  Put32(&b, static_cast<uint32_t>(width));
  Put32(&b, static_cast<uint32_t>(height));
  Put32(&b, 1 | (24 << 16));
  for (int i = 0; i < 6; ++i) Put32(&b, 0);
  b.resize(54 + stride * height, shade);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

struct Program {
  qxuitest::ProgramHarness h{"picture"};
  CMainFrame* frame = nullptr;
  CDreampaintboxView* view = nullptr;
  CDreampaintboxDoc* doc = nullptr;

  // A folder of five pictures, item i being (20 + 10 i) x 16.
  bool Start() {
    const std::string folder = h.HomeFile("pictures");
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 5; ++i)
      WriteBmp(folder + "/p" + std::to_string(i) + ".bmp", 20 + 10 * i, 16, static_cast<uint8_t>(40 * i));
    if (!h.Start(std::make_unique<CDreampaintboxApp>(), {folder})) return false;
    frame = dynamic_cast<CMainFrame*>(h.App().MainFrame());
    view = frame ? dynamic_cast<CDreampaintboxView*>(frame->ActiveView()) : nullptr;
    doc = view ? view->Doc() : nullptr;
    return doc && doc->itemCount == 5;
  }
  ConfigBlock& Config() { return h.App<CDreampaintboxApp>().config; }
  std::string Name(int32_t i) const { return std::filesystem::path(doc->items[i].path).filename().string(); }
  // The zoom text of the current picture at a ratio shown as percent.
  std::string ZoomText(int percent) const {
    const int32_t w = doc->edit.width, hgt = doc->edit.height;
    return "倍率: " + std::to_string(percent) + ".0% [表示:" + std::to_string(w * percent / 100) + "x" +
           std::to_string(hgt * percent / 100) + " / 原画:" + std::to_string(w) + "x" + std::to_string(hgt) + "]";
  }
};

TEST(PictureCommandsProgram, StepsByCommandIdAndByKeys) {
  Program p;
  ASSERT_TRUE(p.Start());
  CDreampaintboxDoc& doc = *p.doc;
  EXPECT_EQ(doc.currentItem, 0);
  EXPECT_FALSE(p.h.State(cmd::kPreviousFile).enabled);
  EXPECT_FALSE(p.h.State(cmd::kFirstFile).enabled);
  EXPECT_TRUE(p.h.State(cmd::kNextFile).enabled);

  EXPECT_TRUE(p.h.Command(cmd::kNextFile));
  EXPECT_EQ(doc.currentItem, 1);
  EXPECT_NE(p.frame->Text().find(p.Name(1)), std::string::npos) << p.frame->Text();
  EXPECT_EQ(p.frame->PaneText(0), p.ZoomText(100));
  EXPECT_EQ(doc.edit.width, 20 + 10 * (p.Name(1)[1] - '0'));
  EXPECT_TRUE(p.h.Command(cmd::kLastFile));
  EXPECT_EQ(doc.currentItem, 4);
  EXPECT_FALSE(p.h.State(cmd::kNextFile).enabled);
  EXPECT_FALSE(p.h.Command(cmd::kNextFile));  // disabled: not run
  EXPECT_EQ(doc.currentItem, 4);
  EXPECT_TRUE(p.h.Command(cmd::kFirstFile));
  EXPECT_EQ(doc.currentItem, 0);

  // The keys of menu 128, pressed in the view.
  qxuitest::KeyClick(*p.view, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(doc.currentItem, 1);
  qxuitest::KeyClick(*p.view, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(doc.currentItem, 4);
  EXPECT_NE(p.frame->Text().find(p.Name(4)), std::string::npos) << p.frame->Text();
  qxuitest::KeyClick(*p.view, Qt::Key_Left, Qt::ControlModifier);
  EXPECT_EQ(doc.currentItem, 3);
  qxuitest::KeyClick(*p.view, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(doc.currentItem, 0);
  qxuitest::KeyClick(*p.view, Qt::Key_Left, Qt::ControlModifier);  // disabled at the first item
  EXPECT_EQ(doc.currentItem, 0);
  qxuitest::KeyClick(*p.view, Qt::Key_Right);  // no Ctrl: not the command
  EXPECT_EQ(doc.currentItem, 0);
  // The application's own table is looked at before the frame's.
  p.h.App<CDreampaintboxApp>().accelerators = {
      {qxui::kFVirtKey | qxui::kFControl, static_cast<uint16_t>(qxui::kVkRight), cmd::kLastFile}};
  qxuitest::KeyClick(*p.view, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(doc.currentItem, 4);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureCommandsProgram, ZoomByIdAndKeysWithTicks) {
  Program p;
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.Config().zoomMode, 3);
  EXPECT_EQ(p.h.State(32801).checked, 1);
  EXPECT_TRUE(p.h.Command(32802));  // 200 %
  EXPECT_EQ(p.Config().zoomMode, 4);
  EXPECT_EQ(p.frame->PaneText(0), p.ZoomText(200));
  EXPECT_EQ(p.h.State(32802).checked, 1);
  EXPECT_EQ(p.h.State(32801).checked, 0);
  qxuitest::KeyClick(*p.view, Qt::Key_F9);  // fit to the window
  EXPECT_EQ(p.Config().zoomMode, 12);
  EXPECT_EQ(p.h.State(cmd::kZoomWindow).checked, 1);
  EXPECT_EQ(p.view->Geometry().displayWidth, p.view->Geometry().clientWidth);
  qxuitest::KeyClick(*p.view, Qt::Key_F8);  // whole picture
  EXPECT_EQ(p.Config().zoomMode, 11);
  // Ratio and size dialogs are not built yet: their commands stay disabled.
  EXPECT_FALSE(p.h.State(cmd::kZoomRatio).enabled);
  EXPECT_FALSE(p.h.State(cmd::kZoomSize).enabled);
  EXPECT_TRUE(p.h.Command(32801));
  EXPECT_EQ(p.frame->PaneText(0), p.ZoomText(100));
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureCommandsProgram, SpreadAndThumbnailStepping) {
  Program p;
  ASSERT_TRUE(p.Start());
  CDreampaintboxDoc& doc = *p.doc;
  for (int compareNext : {0, 1}) {
    p.Config().spreadCompareNext = compareNext;
    qxuitest::KeyClick(*p.view, Qt::Key_F2);  // spread view on
    ASSERT_EQ(p.Config().viewMode, 2);
    EXPECT_EQ(p.h.State(cmd::kSpreadView).checked, 1);
    doc.GoToItem(3);
    EXPECT_TRUE(p.h.Command(cmd::kPreviousFile));
    EXPECT_EQ(doc.currentItem, 1);
    EXPECT_EQ(p.h.State(cmd::kPreviousFile).enabled, compareNext == 1);  // from 1: only with compare-next
    p.h.Command(cmd::kPreviousFile);
    EXPECT_EQ(doc.currentItem, compareNext ? 0 : 1);
    doc.GoToItem(3);
    EXPECT_EQ(p.h.State(cmd::kNextFile).enabled, compareNext == 0);
    p.h.Command(cmd::kNextFile);
    EXPECT_EQ(doc.currentItem, compareNext ? 3 : 4);  // 5 is clamped to 4
    EXPECT_FALSE(p.h.State(cmd::kNextFile).enabled);
    EXPECT_TRUE(p.h.Command(cmd::kSpreadView));  // off again
    EXPECT_EQ(p.Config().viewMode, 0);
  }

  // Thumbnails, two per page: pages 0, 1, 2.
  p.Config().thumbPerPage = 2;
  doc.GoToItem(3);
  EXPECT_TRUE(p.h.Command(cmd::kThumbnailView));
  EXPECT_EQ(p.Config().viewMode, 1);
  EXPECT_EQ(doc.thumbPage, 1);  // the current item's page
  EXPECT_TRUE(p.h.Command(cmd::kLastFile));
  EXPECT_EQ(doc.thumbPage, 2);
  EXPECT_FALSE(p.h.State(cmd::kLastFile).enabled);
  EXPECT_FALSE(p.h.Command(cmd::kLastFile));  // already on the last page: nothing
  EXPECT_EQ(doc.thumbPage, 2);
  qxuitest::KeyClick(*p.view, Qt::Key_Left, Qt::ControlModifier);
  EXPECT_EQ(doc.thumbPage, 1);
  EXPECT_TRUE(p.h.Command(cmd::kFirstFile));
  EXPECT_EQ(doc.thumbPage, 0);
  EXPECT_EQ(doc.currentItem, 3);            // paging leaves the current item
  qxuitest::KeyClick(*p.view, Qt::Key_F1);  // thumbnails off
  EXPECT_EQ(p.Config().viewMode, 0);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureCommandsProgram, OptionsToggleAndTick) {
  Program p;
  ASSERT_TRUE(p.Start());
  for (int id : {33037, 33059, 33258, 33267, 33319, 33329, 33331, 33325}) {
    const int before = p.h.State(id).checked;
    EXPECT_TRUE(p.h.Command(id)) << id;
    EXPECT_EQ(p.h.State(id).checked, 1 - before) << id;
  }
  p.Config().noSmoothing = 5;  // anything but 0 turns off
  EXPECT_TRUE(p.h.Command(33037));
  EXPECT_EQ(p.Config().noSmoothing, 0);
  const int32_t whole = p.h.App<CDreampaintboxApp>().config1.fullScreenWhole;
  EXPECT_TRUE(p.h.Command(33267));
  EXPECT_EQ(p.h.App<CDreampaintboxApp>().config1.fullScreenWhole, whole ? 0 : 1);
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
