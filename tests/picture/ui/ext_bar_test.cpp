// The extended tool bar's slots: the key table of the three modes, the
// buttons, and in the running program the Shift path to the slot dialog and
// the keys from the start.
#include "picture/ui/ext_bar.h"

#include <gtest/gtest.h>

#include "picture/core/view/command_states.h"
#include "picture/ui/utility_dialogs.h"
#include "tests/picture/ui/picture_program.h"
#include "tests/ui/support/inject.h"
#include "ui/keys.h"

namespace qx::picture {
namespace {

// Gives slot i the command id 33000 + i, so an id in a result tells which slot it came from. The
// ids go into the whole array whatever count is, so slots past a short bar hold ids that must not
// appear.
ConfigBlock SlotsConfig(int32_t mode, int32_t count) {
  ConfigBlock c{};
  c.extBarAccelMode = mode;
  c.extBarButtonCount = count;
  for (int i = 0; i < kExtBarSlots; ++i) c.extBarCommands[i] = static_cast<uint16_t>(33000 + i);
  return c;
}

TEST(PictureExtBar, KeyTableOfTheThreeModes) {
  using qxui::kFAlt;
  using qxui::kFControl;
  using qxui::kFShift;
  struct Case {
    int32_t mode;
    int slot;
    int key;
    uint8_t modifiers;
  };
  // The rows sit where the modifiers change. Mode 1 has twelve keys to a group, so slot 25 = 2 *
  // 12 + 1 is F2 with Ctrl+Alt. Mode 2 has ten, with 0 after 9, so slot 25 = 2 * 10 + 5 is the
  // digit 6.
  const Case cases[] = {
      {1, 0, qxui::kVkF1, kFControl},
      {1, 11, qxui::kVkF1 + 11, kFControl},
      {1, 12, qxui::kVkF1, kFControl | kFShift},
      {1, 23, qxui::kVkF1 + 11, kFControl | kFShift},
      {1, 24, qxui::kVkF1, kFControl | kFAlt},
      {1, 25, qxui::kVkF1 + 1, kFControl | kFAlt},
      {2, 0, '1', kFControl},
      {2, 8, '9', kFControl},
      {2, 9, '0', kFControl},
      {2, 10, '1', kFControl | kFShift},
      {2, 19, '0', kFControl | kFShift},
      {2, 20, '1', kFControl | kFAlt},
      {2, 25, '6', kFControl | kFAlt},
      {3, 0, 'A', kFControl | kFShift},
      {3, 25, 'Z', kFControl | kFShift},
  };
  for (const Case& k : cases) {
    const std::vector<qxui::Accel> table = ExtBarAccelerators(SlotsConfig(k.mode, 26));
    // Stops the test on a wrong size, because the slot indexes the table on the next line.
    ASSERT_EQ(table.size(), 26u) << "mode " << k.mode;
    const qxui::Accel& a = table[static_cast<size_t>(k.slot)];
    EXPECT_EQ(a.key, k.key) << "mode " << k.mode << " slot " << k.slot;
    EXPECT_EQ(a.flags, qxui::kFVirtKey | k.modifiers) << "mode " << k.mode << " slot " << k.slot;
    EXPECT_EQ(a.cmd, 33000 + k.slot);
  }
  // Every key of a mode is distinct; mode 0 and a short bar.
  for (int32_t mode = 1; mode <= 3; ++mode) {
    const std::vector<qxui::Accel> table = ExtBarAccelerators(SlotsConfig(mode, 26));
    // Key and flags are compared together, since a key alone repeats within a mode: F1 serves
    // slots 0, 12 and 24 of mode 1.
    for (size_t i = 0; i < table.size(); ++i)
      for (size_t j = i + 1; j < table.size(); ++j)
        EXPECT_FALSE(table[i].key == table[j].key && table[i].flags == table[j].flags)
            << mode << ": " << i << ", " << j;
  }
  EXPECT_TRUE(ExtBarAccelerators(SlotsConfig(0, 26)).empty());
  EXPECT_EQ(ExtBarAccelerators(SlotsConfig(2, 4)).size(), 4u);

  ConfigBlock c = SlotsConfig(0, 3);
  // A separator follows the slot whose flag is set, so flag 1 puts the 0 between 33001 and 33002.
  c.extBarSeparators[1] = 1;
  c.extBarSeparators[5] = 1;  // beyond the count: not shown
  EXPECT_EQ(ExtBarButtons(c), (std::vector<int>{33000, 33001, 0, 33002}));
  EXPECT_EQ(CommandShortName(33287), "指定ファイルへ");
  EXPECT_EQ(CommandShortName(cmd::kNextFile), "次のファイルへ");
  EXPECT_EQ(CommandShortName(1), "");
}

TEST(PictureExtBar, ShiftBindsTheCommandInsteadOfRunningIt) {
  Program p;
  ASSERT_TRUE(p.Start());
  CDreampaintboxDoc& doc = *p.doc;
  ConfigBlock& c = p.Config();
  c.extBarButtonCount = 4;
  c.extBarCommands[1] = cmd::kFirstFile;
  // Shift is set through the state IsKeyDown reads. If it did not register, the command would run
  // instead of opening the dialog.
  qxuitest::HoldModifiers(*p.frame, Qt::ShiftModifier);
  ASSERT_TRUE(qxui::IsKeyDown(qxui::kVkShift));
  // Cancel: nothing bound, nothing run.
  std::vector<std::string> current;
  std::string added;
  // The script is queued before the command that opens the dialog. The two Run steps stand either
  // side of Select, so current receives slot 0's command name first and slot 1's second.
  p.h.Dialogs()
      .On(192)
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcExBarSlot).Count(), 4);
        EXPECT_EQ(d.Item(kIdcExBarSlot).ItemText(3), "ボタンD");
        added = d.Item(kIdcExBarNew).Text();
        current.push_back(d.Item(kIdcExBarCurrent).Text());
      })
      .Select(kIdcExBarSlot, 1)
      .Run([&](qxui::Dialog& d) { current.push_back(d.Item(kIdcExBarCurrent).Text()); })
      .Screenshot(p.h.Artifact("dialog_192_ext_bar_slot.png"))
      .Cancel();
  EXPECT_TRUE(p.h.Command(cmd::kNextFile));
  EXPECT_EQ(doc.Core().currentItem, 0);
  EXPECT_EQ(added, "次のファイルへ");
  EXPECT_EQ(current, (std::vector<std::string>{CommandShortName(c.extBarCommands[0]), "最初のファイルへ"}));
  EXPECT_EQ(c.extBarCommands[1], cmd::kFirstFile);
  EXPECT_TRUE(p.h.App<CDreampaintboxApp>().accelerators.empty());

  // OK binds slot C and rebuilds the keys (digit mode: slot 2 is Ctrl+3).
  c.extBarAccelMode = 2;
  // Writing the mode to the settings built no keys; OK does. The table then has one key for each
  // of the four buttons.
  p.h.Dialogs().On(192).Select(kIdcExBarSlot, 2).Ok();
  EXPECT_TRUE(p.h.Command(cmd::kNextFile));
  EXPECT_EQ(doc.Core().currentItem, 0);
  EXPECT_EQ(c.extBarCommands[2], cmd::kNextFile);
  EXPECT_EQ(p.h.App<CDreampaintboxApp>().accelerators.size(), 4u);

  // Ctrl+Shift runs the command.
  qxuitest::HoldModifiers(*p.frame, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_TRUE(p.h.Command(cmd::kNextFile));
  EXPECT_EQ(doc.Core().currentItem, 1);
  // Held modifiers last until they are set again, so Shift is released before the key press that
  // should count as Ctrl alone.
  qxuitest::HoldModifiers(*p.frame, Qt::NoModifier);
  ASSERT_FALSE(qxui::IsKeyDown(qxui::kVkShift));
  // The new key, pressed in the view.
  qxuitest::KeyClick(*p.view, Qt::Key_3, Qt::ControlModifier);
  EXPECT_EQ(doc.Core().currentItem, 2);
  // The two Shift runs opened the dialog; neither Ctrl+Shift nor the new key did.
  EXPECT_EQ(p.h.Dialogs().Count(192), 2u);
  EXPECT_EQ(p.h.Close(), 0);
}

// With a key mode in the settings the keys work in the next run before any
// assignment.
TEST(PictureExtBar, KeysWorkRightAfterStart) {
  Program p;
  ASSERT_TRUE(p.Start());
  // The settings are written straight into the running program, and Close must store them for the
  // second Start to find.
  p.Config().extBarAccelMode = 3;
  p.Config().extBarButtonCount = 5;
  p.Config().extBarCommands[4] = cmd::kLastFile;
  EXPECT_EQ(p.h.Close(), 0);
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.Config().extBarAccelMode, 3);
  EXPECT_EQ(p.doc->Core().currentItem, 0);
  // Mode 3 counts letters from A, so slot 4 is E. The start on item 0 makes the jump to the last
  // item, 4, visible.
  qxuitest::KeyClick(*p.view, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(p.doc->Core().currentItem, 4);
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
