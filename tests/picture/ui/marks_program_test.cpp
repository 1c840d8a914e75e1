// Marks, jumps and the selection commands in the running program, their
// dialogs driven by control id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/suite/suite.h"
#include "common/ui/about_dlg.h"
#include "picture/core/view/command_states.h"
#include "picture/ui/utility_dialogs.h"
#include "tests/picture/ui/picture_program.h"
#include "tests/ui/support/program_icon_check.h"
#include "ui/prompt.h"

namespace qx::picture {
namespace {

std::vector<int32_t> Marks(CDreampaintboxDoc& doc) {
  const DocumentMarks& m = doc.Core().Marks();
  return {m.marks.begin(), m.marks.begin() + m.markCount};
}

TEST(PictureMarksProgram, MarkingTwiceRemovingAndJumping) {
  Program p;
  ASSERT_TRUE(p.Start());
  CDreampaintboxDoc& doc = *p.doc;
  EXPECT_FALSE(p.h.State(33283).enabled);  // no marks yet
  doc.Core().GoToItem(2);
  p.h.Dialogs().On(227).Ok();
  EXPECT_TRUE(p.h.Command(33281));
  p.h.Dialogs().On(227).Select(kIdcMarkingOperation, 0).Screenshot(p.h.Artifact("dialog_227_marking.png")).Ok();
  EXPECT_TRUE(p.h.Command(33281));
  doc.Core().GoToItem(4);
  p.h.Dialogs().On(227).Ok();
  EXPECT_TRUE(p.h.Command(33281));
  EXPECT_EQ(Marks(doc), (std::vector<int32_t>{2, 2, 4}));
  // Cancelled: nothing changes.
  p.h.Dialogs().On(227).Select(kIdcMarkingOperation, 2).Cancel();
  EXPECT_TRUE(p.h.Command(33281));
  EXPECT_EQ(doc.Core().Marks().markCount, 3);

  // Jump to mark 5 with three marks: the number comes back as 2, the
  // file number is that mark's list position.
  doc.Core().GoToItem(0);
  std::string fileText;
  p.h.Dialogs()
      .On(229)
      .Set(kIdcMarkNumber, "5")
      .Click(kIdcMarkInput)
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcMarkNumber).Int(), 2);
        fileText = d.Item(kIdcMarkFileNumber).Text();
      })
      .Screenshot(p.h.Artifact("dialog_229_mark_jump.png"))
      .Ok();
  EXPECT_TRUE(p.h.Command(33283));
  EXPECT_EQ(fileText, "4");
  EXPECT_EQ(doc.Core().currentItem, 4);
  p.h.Dialogs().On(229).Set(kIdcMarkNumber, "0").Click(kIdcMarkInput).Cancel();
  EXPECT_TRUE(p.h.Command(33283));
  EXPECT_EQ(doc.Core().currentItem, 4);
  // The spin steps through the marks; past the last it stays there.
  std::vector<std::string> spun;
  p.h.Dialogs()
      .On(229)
      .Spin(kIdcMarkSpin, 1)
      .Run([&](qxui::Dialog& d) { spun.push_back(d.Item(kIdcMarkFileNumber).Text()); })
      .Spin(kIdcMarkSpin, 2)
      .Run([&](qxui::Dialog& d) { spun.push_back(d.Item(kIdcMarkNumber).Text()); })
      .Spin(kIdcMarkSpin, -1)
      .Ok();
  EXPECT_TRUE(p.h.Command(33283));
  EXPECT_EQ(spun, (std::vector<std::string>{"2", "2"}));
  EXPECT_EQ(doc.Core().currentItem, 2);

  // The current item's marks go, both of them; the others keep their order.
  p.h.Dialogs().On(227).Select(kIdcMarkingOperation, 1).Ok();
  EXPECT_TRUE(p.h.Command(33281));
  EXPECT_EQ(Marks(doc), (std::vector<int32_t>{4}));
  p.h.Dialogs().On(227).Select(kIdcMarkingOperation, 2).Ok();
  EXPECT_TRUE(p.h.Command(33281));
  EXPECT_EQ(doc.Core().Marks().markCount, 0);
  EXPECT_FALSE(p.h.State(33283).enabled);

  // A mark that no longer lies inside the list is not followed.
  doc.Core().Marks().AddMark(40);
  p.h.Dialogs().On(229).Run([&](qxui::Dialog& d) { fileText = d.Item(kIdcMarkFileNumber).Text(); }).Ok();
  EXPECT_TRUE(p.h.Command(33283));
  EXPECT_EQ(fileText, "40 (無効)");
  EXPECT_EQ(doc.Core().currentItem, 2);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureMarksProgram, JumpToFileChecksTheMaximum) {
  Program p;
  ASSERT_TRUE(p.Start());
  CDreampaintboxDoc& doc = *p.doc;
  p.h.Dialogs()
      .On(139)
      .Set(kIdcPageNumber, "7")
      .Ok()
      .Screenshot(p.h.Artifact("dialog_139_page.png"))
      .Set(kIdcPageNumber, "3")
      .Ok();
  EXPECT_TRUE(p.h.Command(33287));
  EXPECT_EQ(doc.Core().currentItem, 3);
  ASSERT_EQ(p.h.Prompts().Records().size(), 1u);
  EXPECT_EQ(p.h.Prompts().Records()[0].text, kWrongValueText);
  // Thumbnail view: the number is a page (two per page: pages 0 .. 2).
  p.Config().thumbPerPage = 2;
  EXPECT_TRUE(p.h.Command(cmd::kThumbnailView));
  p.h.Dialogs().On(139).Set(kIdcPageNumber, "2").Ok();
  EXPECT_TRUE(p.h.Command(33287));
  EXPECT_EQ(doc.Core().Thumbnails().thumbPage, 2);
  p.h.Dialogs().On(139).Set(kIdcPageNumber, "3").Ok().Cancel();
  EXPECT_TRUE(p.h.Command(33287));
  EXPECT_EQ(doc.Core().Thumbnails().thumbPage, 2);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureMarksProgram, SelectionCommandsAndPaneIcon) {
  Program p;
  ASSERT_TRUE(p.Start());
  CDreampaintboxDoc& doc = *p.doc;
  CDreampaintboxView& view = *p.view;
  using Ix = std::vector<int32_t>;
  EXPECT_FALSE(p.h.State(33289).enabled);  // no anchor
  EXPECT_FALSE(p.h.State(33290).enabled);
  doc.Core().GoToItem(1);
  EXPECT_TRUE(p.h.Command(33288));
  EXPECT_EQ(view.Sets().Selection(), (Ix{1}));
  EXPECT_EQ(view.Bars().StatusIcon(), kIconCurrentSelected);
  doc.Core().GoToItem(4);
  EXPECT_EQ(view.Bars().StatusIcon(), kIconSelection);
  EXPECT_TRUE(p.h.State(33289).enabled);
  EXPECT_TRUE(p.h.Command(33289));
  EXPECT_EQ(view.Sets().Selection(), (Ix{1, 2, 3, 4}));
  EXPECT_FALSE(p.h.State(33289).enabled);  // the anchor is used up
  // Deselect 3 (the range mode becomes deselect), then down to 0.
  doc.Core().GoToItem(3);
  EXPECT_TRUE(p.h.Command(33288));
  EXPECT_EQ(view.Bars().StatusIcon(), kIconSelection);
  doc.Core().GoToItem(0);
  EXPECT_TRUE(p.h.Command(33289));
  EXPECT_EQ(view.Sets().Selection(), (Ix{4}));
  // Select all clears the cut and copy sets; deselect all empties everything.
  view.Sets().AddToCopySet(2);
  EXPECT_TRUE(p.h.Command(33294));
  EXPECT_EQ(view.Sets().Selection(), (Ix{4, 0, 1, 2, 3}));
  EXPECT_TRUE(view.Sets().CopySet().empty());
  EXPECT_EQ(view.Bars().StatusIcon(), kIconCurrentSelected);
  // The thumbnail menu's copy moves the selection into the copy set.
  EXPECT_TRUE(p.h.Command(cmd::kThumbnailView));
  EXPECT_TRUE(p.h.Command(33269));
  EXPECT_TRUE(view.Sets().Selection().empty());
  EXPECT_EQ(view.Sets().CopySet(), (Ix{4, 0, 1, 2, 3}));
  EXPECT_EQ(view.Bars().StatusIcon(), 0);
  // Thumbnail view: select toggles the current item and clears the copy set.
  EXPECT_TRUE(p.h.Command(33288));
  EXPECT_EQ(view.Sets().Selection(), (Ix{0}));
  EXPECT_TRUE(view.Sets().CopySet().empty());
  EXPECT_TRUE(p.h.Command(33290));
  EXPECT_TRUE(view.Sets().Selection().empty());
  EXPECT_EQ(view.Bars().StatusIcon(), 0);
  // An item that leaves the list leaves the sets; those above move down.
  view.Sets().AddToSelection(1);
  view.Sets().AddToSelection(3);
  doc.Core().List().RemoveItem(1);
  EXPECT_EQ(view.Sets().Selection(), (Ix{2}));
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureMarksProgram, GuideAndVersionDialog) {
  Program p;
  ASSERT_TRUE(p.Start());
  p.h.Prompts().AnswerUrl(true);
  EXPECT_TRUE(p.h.Command(33234));
  ASSERT_EQ(p.h.Prompts().Records().size(), 1u);
  const std::string url = p.h.Prompts().Records()[0].text;
  EXPECT_EQ(url, qxui::FileUrlOf(qx::ProgramDataFile("Dreampaintbox", "dreampaintbox.html")));
  // The version dialog, with the program's icon as the main window has it.
  EXPECT_TRUE(qxuitest::ShowsProgramIcon(*p.h.App<CDreampaintboxApp>().MainFrame(), kIdrMainFrame));
  p.h.Dialogs()
      .On(100)
      .Run([](qxui::Dialog& d) { EXPECT_TRUE(qxuitest::IconControlShowsProgramIcon(d, kIdcAboutIcon, kIdrMainFrame)); })
      .Screenshot(p.h.Artifact("about_100.png"))
      .Ok();
  EXPECT_TRUE(p.h.Command(33235));
  EXPECT_EQ(p.h.Dialogs().Count(100), 1u);
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
