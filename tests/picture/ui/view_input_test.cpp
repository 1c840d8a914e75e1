// The picture view's input in the running program, offscreen: mouse, wheel,
// keys, gestures and drops injected as the platform's events, on folders of
// pictures made by ImageMagick.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture/core/util/pixels.h"
#include "picture/core/view/command_states.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/paste_pos_dlg.h"
#include "picture/ui/view.h"
#include "platform/manual_clock.h"
#include "tests/picture/core/shell_test_util.h"
#include "tests/picture/ui/view_input_program.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/program_harness.h"
#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/keys.h"

namespace qx::picture {
namespace {

using input_test::InputProgram;
using input_test::Q;
using input_test::Shell;
namespace fs = std::filesystem;

uint32_t OpaquePixelAt(const qxui::Canvas& c, int x, int y) {
  uint32_t px = 0;
  c.ReadPixels(x, y, 1, 1, reinterpret_cast<uint8_t*>(&px), false);
  return px | 0xff000000u;
}

TEST(PictureViewInput, DragPansByTheCursorsMovement) {
  START_PROGRAM(p, 2, 1600, 1200);
  p.Config().dragZoom = 0;
  CDreampaintboxView& v = *p.view;
  v.ScrollToPosition({100, 100});
  const qxui::Point start = p.Scroll();
  qxuitest::MousePress(v, {200, 200});
  EXPECT_TRUE(v.input.buttonHeld);
  qxuitest::MouseMove(v, {150, 170}, Qt::LeftButton);
  EXPECT_EQ(p.Scroll().x, start.x + 50);
  EXPECT_EQ(p.Scroll().y, start.y + 30);
  qxuitest::MouseMove(v, {260, 230}, Qt::LeftButton);
  EXPECT_EQ(p.Scroll().x, start.x - 60);
  EXPECT_EQ(p.Scroll().y, start.y - 30);
  qxuitest::MouseRelease(v, {260, 230});
  EXPECT_FALSE(v.input.buttonHeld);
  EXPECT_EQ(p.Config().zoomMode, 3);  // no zoom
  // Moves without the button do not pan.
  qxuitest::MouseMove(v, {10, 10});
  EXPECT_EQ(p.Scroll().x, start.x - 60);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewInput, ZoomDrag) {
  START_PROGRAM(p, 2, 400, 300);
  CDreampaintboxView& v = *p.view;
  p.Config().dragZoom = 1;
  ASSERT_TRUE(p.h.Command(32800));  // 50 %
  ASSERT_EQ(v.Geometry().displayWidth, 200);
  qxuitest::MousePress(v, {100, 100});
  EXPECT_EQ(p.Config().zoomMode, 7);
  EXPECT_DOUBLE_EQ(v.zoomInputs.otherRatio, 50.0);
  qxuitest::MouseMove(v, {100, 200}, Qt::LeftButton);  // 100 pixels down from 50 %
  EXPECT_DOUBLE_EQ(v.zoomInputs.otherRatio, 100.0);
  EXPECT_EQ(v.Geometry().displayWidth, 400);
  qxuitest::MouseMove(v, {100, 103}, Qt::LeftButton);  // 3 pixels: 51.5 %
  EXPECT_DOUBLE_EQ(v.zoomInputs.otherRatio, 51.5);
  qxuitest::MouseMove(v, {100, 0}, Qt::LeftButton);  // upwards below 1 %
  EXPECT_DOUBLE_EQ(v.zoomInputs.otherRatio, 1.0);
  qxuitest::MouseRelease(v, {100, 0});
  EXPECT_FALSE(v.input.dragZooming);
  EXPECT_NE(p.frame->PaneText(0).find("1.0%"), std::string::npos) << p.frame->PaneText(0);

  // With the option off, Ctrl with the left button and left + right zoom.
  p.Config().dragZoom = 0;
  ASSERT_TRUE(p.h.Command(32801));
  qxuitest::MousePress(v, {50, 50}, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_TRUE(v.input.dragZooming);
  qxuitest::MouseMove(v, {50, 60}, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(v.zoomInputs.otherRatio, 110.0);
  qxuitest::MouseRelease(v, {50, 60}, Qt::LeftButton, Qt::ControlModifier);
  ASSERT_TRUE(p.h.Command(32801));
  qxuitest::MousePress(v, {50, 50});
  EXPECT_FALSE(v.input.dragZooming);  // a plain press pans
  qxuitest::KeyPress(v, Qt::Key_Control, Qt::ControlModifier);
  EXPECT_TRUE(v.input.dragZooming);  // Ctrl pressed while the button is held
  qxuitest::KeyRelease(v, Qt::Key_Control);
  qxuitest::MouseRelease(v, {50, 50});
  ASSERT_TRUE(p.h.Command(32801));
  qxuitest::MousePress(v, {50, 50});
  qxuitest::MousePress(v, {50, 50}, Qt::RightButton);
  EXPECT_TRUE(v.input.dragZooming);
  qxuitest::MouseMove(v, {50, 40}, Qt::LeftButton | Qt::RightButton);
  EXPECT_DOUBLE_EQ(v.zoomInputs.otherRatio, 90.0);
  qxuitest::MouseRelease(v, {50, 40}, Qt::RightButton);
  qxuitest::MouseRelease(v, {50, 40});
  EXPECT_FALSE(v.input.dragZooming);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewInput, RegionCommandsAndDrag) {
  START_PROGRAM(p, 2, 1600, 1200);
  CDreampaintboxView& v = *p.view;
  p.Config().dragZoom = 0;
  EXPECT_TRUE(p.h.State(33050).enabled);
  EXPECT_FALSE(p.h.State(33051).enabled);  // no region
  ASSERT_TRUE(p.h.Command(33050));
  EXPECT_EQ(v.input.regionDragState, 1);
  qxuitest::MouseMove(v, {31, 41});
  EXPECT_EQ(p.frame->PaneText(0), "[領域選択] .. (31,41)");
  qxuitest::MousePress(v, {30, 40});
  EXPECT_EQ(v.input.regionDragState, 2);
  EXPECT_FALSE(p.h.State(33050).enabled);  // busy while the button is held
  qxuitest::MouseMove(v, {20, 20}, Qt::LeftButton);
  EXPECT_EQ(v.input.regionDragState, 3);
  EXPECT_EQ(v.input.band, (BandRect{30, 40, 20, 20}));
  EXPECT_EQ(p.frame->PaneText(0), "[領域選択] .. (20,20)-(30,40) : 10x20");
  qxuitest::MouseMove(v, {10, 5}, Qt::LeftButton);
  qxuitest::MouseRelease(v, {10, 5});
  EXPECT_EQ(v.input.regionDragState, 0);
  ASSERT_TRUE(v.input.regionSelected);
  EXPECT_EQ(v.input.region, (BandRect{10, 5, 30, 40}));
  EXPECT_EQ(p.Scroll().x, 0);  // the drag did not pan
  {
    // The region is framed by inverting the picture under its edges.
    qxui::Canvas shot;
    ASSERT_TRUE(v.Grab(&shot));
    p.h.Screenshot(v, "region-frame");
    const uint32_t picture = p.doc->Core().edit.pixels()[0] | 0xff000000u;
    EXPECT_EQ(OpaquePixelAt(shot, 10, 20), picture ^ 0x00ffffffu);
    EXPECT_EQ(OpaquePixelAt(shot, 20, 5), picture ^ 0x00ffffffu);
    EXPECT_EQ(OpaquePixelAt(shot, 20, 20), picture);
  }
  EXPECT_TRUE(p.h.State(33051).enabled);

  // The picture point of the start is where it lay when the drag began.
  ASSERT_TRUE(p.h.Command(33050));
  v.ScrollToPosition({100, 50});
  qxuitest::MousePress(v, {30, 40});
  qxuitest::MouseMove(v, {35, 45}, Qt::LeftButton);
  qxuitest::MouseRelease(v, {35, 45});
  EXPECT_EQ(v.input.region, (BandRect{130, 90, 135, 95}));

  ASSERT_TRUE(p.h.Command(33049));
  EXPECT_EQ(v.input.region, (BandRect{0, 0, 1599, 1199}));
  ASSERT_TRUE(p.h.Command(33051));
  EXPECT_FALSE(v.input.regionSelected);
  // Going to another item ends the region.
  ASSERT_TRUE(p.h.Command(33049));
  ASSERT_TRUE(p.h.Command(cmd::kNextFile));
  EXPECT_FALSE(v.input.regionSelected);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewInput, WheelTable) {
  START_PROGRAM(p, 3, 1600, 1200);
  CDreampaintboxView& v = *p.view;
  CDreampaintboxDoc& doc = *p.doc;
  // Alt pages through the folder.
  qxuitest::Wheel(v, {50, 50}, 0, -120, Qt::AltModifier);
  EXPECT_EQ(doc.Core().currentItem, 1);
  qxuitest::Wheel(v, {50, 50}, 0, -120, Qt::AltModifier);
  EXPECT_EQ(doc.Core().currentItem, 2);
  qxuitest::Wheel(v, {50, 50}, 0, 120, Qt::AltModifier);
  EXPECT_EQ(doc.Core().currentItem, 1);
  // Ctrl: +5 % a notch about the view centre, up to 10000.
  qxuitest::Wheel(v, {50, 50}, 0, 120, Qt::ControlModifier);
  EXPECT_EQ(p.Config().zoomMode, 7);
  EXPECT_DOUBLE_EQ(v.zoomInputs.otherRatio, 105.0);
  qxuitest::Wheel(v, {50, 50}, 0, -360, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(v.zoomInputs.otherRatio, 90.0);
  v.ApplyOtherRatio(9998);
  qxuitest::Wheel(v, {50, 50}, 0, 120, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(v.zoomInputs.otherRatio, 10000.0);
  ASSERT_TRUE(p.h.Command(32801));
  // Shift and the horizontal wheel scroll sideways; plain scrolls down.
  v.ScrollToPosition({500, 500});
  qxuitest::Wheel(v, {50, 50}, 0, -120, Qt::ShiftModifier);
  EXPECT_EQ(p.Scroll().x, 530);
  EXPECT_EQ(p.Scroll().y, 500);
  qxuitest::Wheel(v, {50, 50}, 240, 0);
  EXPECT_EQ(p.Scroll().x, 590);
  qxuitest::Wheel(v, {50, 50}, 0, -120);
  EXPECT_GT(p.Scroll().y, 530);  // a quarter of the delta, then the view's own lines
  EXPECT_EQ(p.Scroll().x, 590);
  // The extra buttons: back and forward, the scroll reset first when asked.
  p.Config().resetScrollOnMove = 1;
  v.ScrollToPosition({500, 500});
  qxuitest::MouseClick(v, {50, 50}, Qt::XButton2);
  EXPECT_EQ(doc.Core().currentItem, 2);
  EXPECT_EQ(p.Scroll().x, 0);
  EXPECT_EQ(p.Scroll().y, 0);
  qxuitest::MouseClick(v, {50, 50}, Qt::XButton1);
  EXPECT_EQ(doc.Core().currentItem, 1);
  p.Config().resetScrollOnMove = 0;
  qxuitest::MouseClick(v, {50, 50}, Qt::XButton1);
  EXPECT_EQ(doc.Core().currentItem, 0);
  qxuitest::MouseClick(v, {50, 50}, Qt::XButton1);  // at the first item
  EXPECT_EQ(doc.Core().currentItem, 0);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewInput, KeyTable) {
  START_PROGRAM(p, 2, 1600, 1200);
  CDreampaintboxView& v = *p.view;
  const int32_t ch = v.Geometry().clientHeight;
  struct Case {
    const char* name;
    qxui::Point from;
    int key;
    Qt::KeyboardModifiers modifiers;
    qxui::Point to;
  };
  const int32_t maxX = v.Geometry().displayWidth - v.Geometry().clientWidth;
  const int32_t maxY = v.Geometry().displayHeight - v.Geometry().clientHeight;
  const Case cases[] = {
      {"page down", {0, 0}, Qt::Key_PageDown, Qt::NoModifier, {0, ch}},
      {"page up", {0, ch + 7}, Qt::Key_PageUp, Qt::NoModifier, {0, 7}},
      {"end", {30, 0}, Qt::Key_End, Qt::NoModifier, {30, maxY}},
      {"home", {30, 40}, Qt::Key_Home, Qt::NoModifier, {0, 0}},
      {"right", {100, 100}, Qt::Key_Right, Qt::NoModifier, {132, 100}},  // 1600 / 50
      {"left", {100, 100}, Qt::Key_Left, Qt::NoModifier, {68, 100}},
      {"down", {100, 100}, Qt::Key_Down, Qt::NoModifier, {100, 124}},  // 1200 / 50
      {"up", {100, 100}, Qt::Key_Up, Qt::NoModifier, {100, 76}},
      {"shift right", {100, 100}, Qt::Key_Right, Qt::ShiftModifier, {maxX, 100}},
      {"shift up", {100, 100}, Qt::Key_Up, Qt::ShiftModifier, {100, 0}},
  };
  for (const Case& c : cases) {
    v.ScrollToPosition(c.from);
    qxuitest::KeyClick(v, c.key, c.modifiers);
    EXPECT_EQ(p.Scroll().x, c.to.x) << c.name;
    EXPECT_EQ(p.Scroll().y, c.to.y) << c.name;
  }
  qxuitest::MouseMove(v, {0, 0});  // lets the modifiers go (the application keeps the last ones)
  // Paste placement: arrows move the paste picture by 1 and 8, Esc ends it.
  v.input.pasting = true;
  v.input.pasteX = 10;
  v.input.pasteY = 20;
  v.ScrollToPosition({100, 100});
  qxuitest::KeyClick(v, Qt::Key_Right);
  qxuitest::KeyClick(v, Qt::Key_Down, Qt::ShiftModifier);
  qxuitest::KeyClick(v, Qt::Key_Left, Qt::ShiftModifier);
  qxuitest::KeyClick(v, Qt::Key_Up);
  EXPECT_EQ(v.input.pasteX, 3);
  EXPECT_EQ(v.input.pasteY, 27);
  EXPECT_EQ(p.Scroll().x, 100);            // the picture did not scroll
  EXPECT_FALSE(p.h.State(33050).enabled);  // busy while placing
  qxuitest::KeyClick(v, Qt::Key_Escape);
  EXPECT_FALSE(v.input.pasting);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewInput, DoubleClickZones) {
  START_PROGRAM(p, 3, 300, 200);
  CDreampaintboxView& v = *p.view;
  CDreampaintboxDoc& doc = *p.doc;
  const int32_t cw = v.Geometry().clientWidth, ch = v.Geometry().clientHeight;
  ASSERT_GT(cw, 80);
  ASSERT_GT(ch, 80);
  doc.Core().GoToItem(1);
  qxuitest::MouseDoubleClick(v, {cw - 2, ch / 2});  // right eighth: next
  EXPECT_EQ(doc.Core().currentItem, 2);
  qxuitest::MouseDoubleClick(v, {2, ch / 2});  // left eighth: previous
  EXPECT_EQ(doc.Core().currentItem, 1);
  qxuitest::MouseDoubleClick(v, {cw / 2, ch - 2});  // bottom: whole picture
  EXPECT_EQ(p.Config().zoomMode, 11);
  EXPECT_EQ(doc.Core().currentItem, 1);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewInput, PinchAndTwoFingerTap) {
  START_PROGRAM(p, 2, 400, 300);
  CDreampaintboxView& v = *p.view;
  qxuitest::TouchpadPinch(v, {100, 100}, {0.1, 0.1, -0.1, 0.1});
  EXPECT_EQ(p.Config().zoomMode, 7);
  EXPECT_DOUBLE_EQ(v.zoomInputs.otherRatio, 102.0);
  // A tap opens the context menu at the tap point (after the 1 ms timer).
  p.h.Prompts().Clear();
  qxuitest::TwoFingerTap(v, {60, 60}, {100, 60});
  EXPECT_TRUE(p.h.RunUntil([&] { return p.h.Prompts().Count(qxui::PromptKind::Menu) == 1; }));
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewInput, ContextMenuOfNormalView) {
  START_PROGRAM(p, 3, 300, 200);
  CDreampaintboxView& v = *p.view;
  p.Config().dragZoom = 1;
  p.h.Prompts().Clear();
  p.h.Prompts().AnswerMenu(cmd::kNextFile);
  qxuitest::MouseClick(v, {40, 40}, Qt::RightButton);
  const std::vector<qxui::PromptRecord> r = p.h.Prompts().Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, qxui::PromptKind::Menu);
  const std::vector<int> expected = {33006, 33135, 33008, 33009, 32859, 32967, 32801, 32856, 32857,
                                     32854, 32855, 32871, 32936, 33170, 33335, 32870, 33331};
  EXPECT_EQ(r[0].enabledMenuIds, expected);
  EXPECT_EQ(p.doc->Core().currentItem, 1);  // the choice ran
  EXPECT_EQ(p.h.Close(), 0);
}

// A paste picture of w x h for the tests that place one.
void ArmPaste(CDreampaintboxView& v, CDreampaintboxDoc& doc, int32_t w, int32_t h, int32_t x, int32_t y) {
  doc.Core().paste.bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(w) * h * 4);
  std::fill_n(doc.Core().paste.pixels(), static_cast<size_t>(w) * h, 0xff00ff00u);  // opaque green
  doc.Core().paste.width = w;
  doc.Core().paste.height = h;
  v.input.pasting = true;
  v.input.pasteX = x;
  v.input.pasteY = y;
}

TEST(PictureViewInput, PastePlacement) {
  START_PROGRAM(p, 2, 1600, 1200);
  CDreampaintboxView& v = *p.view;
  CDreampaintboxDoc& doc = *p.doc;
  std::vector<std::pair<int32_t, int32_t>> pasted;
  doc.Core().tools.pasteClipAt = [&pasted](int32_t x, int32_t y) { pasted.push_back({x, y}); };
  ArmPaste(v, doc, 40, 30, 10, 20);
  // Drawn over the picture with a 4-pixel frame inverting what is under it.
  {
    v.Invalidate();
    qxui::Canvas shot;
    ASSERT_TRUE(v.Grab(&shot));
    p.h.Screenshot(v, "paste-placement");
    const uint32_t red = doc.Core().edit.pixels()[0] | 0xff000000u;
    EXPECT_EQ(OpaquePixelAt(shot, 30, 35), 0xff00ff00u);
    EXPECT_EQ(OpaquePixelAt(shot, 9, 35), red);
    // The frame, inside the edge, half-tone: pixels with x + y even.
    EXPECT_EQ(OpaquePixelAt(shot, 11, 35), (0xff00ff00u ^ 0x00ffffffu));
    EXPECT_EQ(OpaquePixelAt(shot, 10, 35), 0xff00ff00u);
    EXPECT_EQ(OpaquePixelAt(shot, 13, 35), (0xff00ff00u ^ 0x00ffffffu));
    EXPECT_EQ(OpaquePixelAt(shot, 14, 35), 0xff00ff00u);
    EXPECT_EQ(OpaquePixelAt(shot, 29, 19), red);  // the frame is inside the paste picture only
    EXPECT_EQ(OpaquePixelAt(shot, 30, 20), (0xff00ff00u ^ 0x00ffffffu));
    EXPECT_EQ(OpaquePixelAt(shot, 60, 35), red);
    // At 200 %, scrolled: twice the size, moved with the picture.
    ASSERT_TRUE(p.h.Command(32802));
    v.ScrollToPosition({10, 10});
    v.Invalidate();
    ASSERT_TRUE(v.Grab(&shot));
    EXPECT_EQ(OpaquePixelAt(shot, 50, 60), 0xff00ff00u);
    EXPECT_EQ(OpaquePixelAt(shot, 85, 85), 0xff00ff00u);
    EXPECT_EQ(OpaquePixelAt(shot, 9, 60), red);
    EXPECT_EQ(OpaquePixelAt(shot, 91, 60), red);
    EXPECT_EQ(OpaquePixelAt(shot, 50, 91), red);
    ASSERT_TRUE(p.h.Command(32801));
    v.ScrollToPosition({0, 0});
  }
  // Grabbed inside the paste picture, it follows the cursor.
  qxuitest::MousePress(v, {15, 25});
  EXPECT_TRUE(v.input.pasteGrabbed);
  qxuitest::MouseMove(v, {115, 75}, Qt::LeftButton);
  EXPECT_EQ(v.input.pasteX, 110);
  EXPECT_EQ(v.input.pasteY, 70);
  EXPECT_EQ(p.Scroll().x, 0);  // no panning meanwhile
  qxuitest::MouseRelease(v, {115, 75});
  EXPECT_TRUE(v.input.pasting);
  EXPECT_EQ(p.frame->PaneText(0), "[貼り付け] .. (110,70)-(149,99)");
  EXPECT_TRUE(pasted.empty());
  // Enter pastes where it lies.
  qxuitest::KeyClick(v, Qt::Key_Return);
  EXPECT_FALSE(v.input.pasting);
  EXPECT_EQ(pasted, (std::vector<std::pair<int32_t, int32_t>>{{110, 70}}));
  // A click outside pastes too, without moving it.
  ArmPaste(v, doc, 40, 30, 10, 20);
  qxuitest::MouseClick(v, {300, 300});
  EXPECT_FALSE(v.input.pasting);
  EXPECT_EQ(pasted.back(), (std::pair<int32_t, int32_t>{10, 20}));

  // The context menu opens the position dialog: centre and bottom.
  ArmPaste(v, doc, 40, 30, 10, 20);
  bool givenEnabled = true;
  p.h.Dialogs()
      .On(256)
      .Select(kIdcPasteModeX, 2)
      .Select(kIdcPasteModeY, 3)
      .Run([&givenEnabled](qxui::Dialog& d) { givenEnabled = d.Item(kIdcPasteX).IsEnabled(); })
      .Screenshot(p.h.Artifact("paste-position-dialog.png"))
      .Ok();
  qxuitest::MouseClick(v, {300, 300}, Qt::RightButton);
  EXPECT_EQ(p.h.Dialogs().Count(256), 1u);
  EXPECT_FALSE(givenEnabled);
  EXPECT_EQ(v.input.pasteX, (1600 - 40) / 2);
  EXPECT_EQ(v.input.pasteY, 1200 - 30);
  EXPECT_TRUE(v.input.pasting);
  EXPECT_EQ(p.h.Prompts().Count(qxui::PromptKind::Menu), 0u);  // no context menu while placing
  // Given values, negative ones included; the modes were kept from before.
  int keptX = -1;
  p.h.Dialogs()
      .On(256)
      .Run([&keptX](qxui::Dialog& d) { keptX = d.Item(kIdcPasteModeX).CurSel(); })
      .Select(kIdcPasteModeX, 0)
      .Select(kIdcPasteModeY, 0)
      .Run([&givenEnabled](qxui::Dialog& d) { givenEnabled = d.Item(kIdcPasteX).IsEnabled(); })
      .Set(kIdcPasteX, "17")
      .Set(kIdcPasteY, "-5")
      .Ok();
  qxuitest::MouseClick(v, {300, 300}, Qt::RightButton);
  EXPECT_EQ(keptX, 2);
  EXPECT_TRUE(givenEnabled);
  EXPECT_EQ(v.input.pasteX, 17);
  EXPECT_EQ(v.input.pasteY, -5);
  // Cancel leaves it; a value out of range keeps the dialog open.
  p.h.Dialogs().On(256).Set(kIdcPasteX, "3").Cancel();
  qxuitest::MouseClick(v, {300, 300}, Qt::RightButton);
  EXPECT_EQ(v.input.pasteX, 17);
  p.h.Dialogs().On(256).Set(kIdcPasteX, "10000").Ok().Set(kIdcPasteX, "9999").Ok();
  qxuitest::MouseClick(v, {300, 300}, Qt::RightButton);
  EXPECT_EQ(v.input.pasteX, 9999);
  // Esc leaves paste mode without pasting.
  const size_t count = pasted.size();
  qxuitest::KeyClick(v, Qt::Key_Escape);
  EXPECT_FALSE(v.input.pasting);
  EXPECT_EQ(pasted.size(), count);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewInput, PasteDragScrollsAtTheEdges) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  InputProgram p;
  qx::ManualClock& clock = p.h.Clock();  // timer 200 runs on it
  ASSERT_TRUE(p.Start(2, 1600, 1200));
  CDreampaintboxView& v = *p.view;
  CDreampaintboxDoc& doc = *p.doc;
  const int32_t cw = v.Geometry().clientWidth, ch = v.Geometry().clientHeight;
  ArmPaste(v, doc, 40, 30, 100, 100);
  qxuitest::MousePress(v, {110, 110});
  ASSERT_TRUE(v.input.pasteGrabbed);
  qxuitest::MouseMove(v, {cw - 5, ch - 5}, Qt::LeftButton);  // within 16 pixels of two edges
  const int32_t x0 = v.input.pasteX, y0 = v.input.pasteY;
  clock.Advance(100);
  EXPECT_EQ(p.Scroll().x, 16);
  EXPECT_EQ(p.Scroll().y, 16);
  EXPECT_EQ(v.input.pasteX, x0 + 16);  // the paste picture stays under the cursor
  EXPECT_EQ(v.input.pasteY, y0 + 16);
  clock.Advance(200);
  EXPECT_EQ(p.Scroll().x, 48);
  qxuitest::MouseMove(v, {cw / 2, 5}, Qt::LeftButton);  // near the top: back up, not sideways
  clock.Advance(100);
  EXPECT_EQ(p.Scroll().x, 48);
  EXPECT_EQ(p.Scroll().y, 32);
  qxuitest::MouseRelease(v, {cw / 2, 5});
  clock.Advance(300);  // the timer ended with the drag
  EXPECT_EQ(p.Scroll().y, 32);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewInput, ToolModesEndInTheirCalls) {
  START_PROGRAM(p, 2, 1600, 1200);
  CDreampaintboxView& v = *p.view;
  CDreampaintboxDoc& doc = *p.doc;
  p.Config().dragZoom = 0;
  std::vector<std::vector<int32_t>> calls;
  doc.Core().tools.trimToRect = [&calls](int32_t x, int32_t y, int32_t w, int32_t h) {
    calls.push_back({1, x, y, w, h});
  };
  doc.Core().tools.makeColorTransparent = [&calls](uint32_t px) { calls.push_back({2, static_cast<int32_t>(px)}); };
  // Trimming: the dragged region crops; no region stays selected.
  v.ArmRegionDrag();
  v.input.trimming = true;
  qxuitest::MousePress(v, {50, 60});
  qxuitest::MouseMove(v, {20, 10}, Qt::LeftButton);
  qxuitest::MouseRelease(v, {20, 10});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<int32_t>{1, 20, 10, 30, 50}));
  EXPECT_FALSE(v.input.regionSelected);
  EXPECT_FALSE(v.input.trimming);
  // Colour pick: the pixel under the cursor, and outside the picture the
  // transparency background as a pixel.
  v.input.colourPick = true;
  qxuitest::MouseClick(v, {7, 7});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(calls[1][1]), doc.Core().edit.pixels()[7 * doc.Core().edit.width + 7]);
  EXPECT_FALSE(v.input.colourPick);
  ASSERT_TRUE(p.h.Command(32798));  // 12.5 %: the picture is smaller than the client
  v.input.colourPick = true;
  qxuitest::MouseClick(v, {1, 1});
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(static_cast<uint32_t>(calls[2][1]), 0xff000000u | SwapRedBlue(p.Config().transparentBackColor));
  ASSERT_TRUE(p.h.Command(32801));

  // The draw palette takes every press, move and release while it is on.
  std::vector<std::vector<int32_t>> strokes;
  bool paletteOn = true;
  doc.Core().tools.canUseDrawPalette = [&paletteOn] { return paletteOn; };
  doc.Core().tools.drawPaletteMouse = [&strokes](int32_t phase, int32_t button, int32_t x, int32_t y) {
    strokes.push_back({phase, button, x, y});
  };
  qxuitest::MousePress(v, {10, 20});
  qxuitest::MouseMove(v, {12, 22}, Qt::LeftButton);
  qxuitest::MouseMove(v, {12, 22}, Qt::LeftButton);  // the same point again: not passed on
  qxuitest::MouseRelease(v, {12, 22});
  qxuitest::MousePress(v, {30, 40}, Qt::RightButton);
  qxuitest::MouseMove(v, {31, 41}, Qt::RightButton);
  p.h.Prompts().Clear();
  qxuitest::MouseRelease(v, {31, 41}, Qt::RightButton);
  const std::vector<std::vector<int32_t>> expected = {{0, 0, 10, 20}, {1, 0, 12, 22}, {2, 0, 12, 22},
                                                      {0, 1, 30, 40}, {1, 1, 31, 41}, {2, 1, 31, 41}};
  EXPECT_EQ(strokes, expected);
  EXPECT_EQ(p.h.Prompts().Count(qxui::PromptKind::Menu), 0u);  // the stroke ended instead of a menu
  EXPECT_EQ(p.Scroll().x, 0);                                  // nor did the press pan
  paletteOn = false;
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewInput, DroppedFiles) {
  if (!qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("sox");
  START_PROGRAM(p, 2, 64, 48);
  CDreampaintboxView& v = *p.view;
  CDreampaintboxDoc& doc = *p.doc;
  const std::string other = p.h.HomeFile("other");
  fs::create_directories(other);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(Shell("convert-im6.q16 -size 32x24 xc:green " + Q(other + "/q" + std::to_string(i) + ".png")));
  const std::string wav = p.h.HomeFile("音楽.wav");
  ASSERT_TRUE(Shell("sox -n -r 8000 -c 1 " + Q(wav) + " synth 0.1 sine 440"));
  const std::string bad = p.h.HomeFile("notes.txt");
  std::ofstream(bad) << "not a picture";
  const std::string list = p.h.HomeFile("list.qxl");
  std::ofstream(list) << "- Dreampaintbox File List Ver1.00 -\r\n" << other << "/q2.png\r\n";

  // A folder: its files come in and the first of them is shown.
  doc.Core().GoToItem(0);
  ASSERT_TRUE(qxuitest::Drop(v, {other}, {20, 20}));
  const int32_t afterFolder = doc.Core().itemCount;
  EXPECT_GE(afterFolder, 3);
  EXPECT_EQ(fs::path(doc.Core().items[doc.Core().currentItem].path).parent_path(), fs::path(other));

  // A list file adds its entry after the current item.
  doc.Core().GoToItem(0);
  const int32_t before = doc.Core().itemCount;
  ASSERT_TRUE(qxuitest::Drop(v, {list}, {20, 20}));
  EXPECT_EQ(doc.Core().itemCount, before + 1);
  EXPECT_EQ(doc.Core().currentItem, 1);
  EXPECT_EQ(fs::path(doc.Core().items[1].path).filename(), "q2.png");

  // Sound: asked first; No keeps the music, Yes stores the path (UTF-8).
  auto& show = p.h.App<CDreampaintboxApp>().slideShow.header;
  show.useMusic = 0;
  p.h.Prompts().Clear();
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  ASSERT_TRUE(qxuitest::Drop(v, {wav}, {20, 20}));
  EXPECT_EQ(p.h.Prompts().Count(qxui::PromptKind::MessageBox), 1u);
  EXPECT_EQ(show.useMusic, 0);
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  const int32_t current = doc.Core().currentItem;
  ASSERT_TRUE(qxuitest::Drop(v, {wav}, {20, 20}));
  std::vector<qxui::PromptRecord> r = p.h.Prompts().Records();
  ASSERT_EQ(r.size(), 2u);  // the question only: no "unreadable" after it
  EXPECT_EQ(r[1].text, "ドロップされた音声ファイルをスライドショーのBGMに設定します");
  EXPECT_EQ(std::string(show.musicPath), wav);
  EXPECT_EQ(show.useMusic, 1);
  EXPECT_EQ(doc.Core().currentItem, current);

  // A file that is nothing the program reads: the message, the list kept.
  p.h.Prompts().Clear();
  const int32_t count = doc.Core().itemCount;
  ASSERT_TRUE(qxuitest::Drop(v, {bad}, {20, 20}));
  r = p.h.Prompts().Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].text, "ドロップされたファイルは読み込めませんでした");
  EXPECT_EQ(doc.Core().itemCount, count);
  EXPECT_EQ(doc.Core().currentItem, current);

  // A slide-show file: Yes reads it; a broken one says so.
  const std::string qxs = p.h.HomeFile("show.qxs");
  SlideShowConfig written = BuiltInSlideShow(p.h.Home());
  written.header.outputWidth = 321;
  ASSERT_EQ(WriteSlideShowFile(written, qxs), 1);
  p.h.Prompts().Clear();
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  ASSERT_TRUE(qxuitest::Drop(v, {qxs}, {20, 20}));
  EXPECT_EQ(p.h.App<CDreampaintboxApp>().slideShow.header.outputWidth, 321);
  std::ofstream(qxs, std::ios::trunc) << "broken";
  p.h.Prompts().Clear();
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  ASSERT_TRUE(qxuitest::Drop(v, {qxs}, {20, 20}));
  r = p.h.Prompts().Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].text, "読み込みに失敗しました");
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
