// The document's navigation, view-mode and zoom commands in the running
// program: by command id, by their keys (injected into the view), and their
// states read through the harness.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture/core/view/command_states.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/view.h"
#include "tests/picture/ui/picture_program.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/program_harness.h"
#include "ui/keys.h"

namespace qx::picture {
namespace {

TEST(PictureCommandsProgram, StepsByCommandIdAndByKeys) {
  Program p;
  ASSERT_TRUE(p.Start());
  CDreampaintboxDoc& doc = *p.doc;
  EXPECT_EQ(doc.Core().currentItem, 0);
  EXPECT_FALSE(p.h.State(cmd::kPreviousFile).enabled);
  EXPECT_FALSE(p.h.State(cmd::kFirstFile).enabled);
  EXPECT_TRUE(p.h.State(cmd::kNextFile).enabled);

  EXPECT_TRUE(p.h.Command(cmd::kNextFile));
  EXPECT_EQ(doc.Core().currentItem, 1);
  EXPECT_NE(p.frame->Text().find(p.Name(1)), std::string::npos) << p.frame->Text();
  EXPECT_EQ(p.frame->PaneText(0), p.ZoomText(100));
  EXPECT_EQ(doc.Core().edit.width, 20 + 10 * (p.Name(1)[1] - '0'));
  EXPECT_TRUE(p.h.Command(cmd::kLastFile));
  EXPECT_EQ(doc.Core().currentItem, 4);
  EXPECT_FALSE(p.h.State(cmd::kNextFile).enabled);
  EXPECT_FALSE(p.h.Command(cmd::kNextFile));  // disabled: not run
  EXPECT_EQ(doc.Core().currentItem, 4);
  EXPECT_TRUE(p.h.Command(cmd::kFirstFile));
  EXPECT_EQ(doc.Core().currentItem, 0);

  // The keys of menu 128, pressed in the view.
  qxuitest::KeyClick(*p.view, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(doc.Core().currentItem, 1);
  qxuitest::KeyClick(*p.view, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(doc.Core().currentItem, 4);
  EXPECT_NE(p.frame->Text().find(p.Name(4)), std::string::npos) << p.frame->Text();
  qxuitest::KeyClick(*p.view, Qt::Key_Left, Qt::ControlModifier);
  EXPECT_EQ(doc.Core().currentItem, 3);
  qxuitest::KeyClick(*p.view, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(doc.Core().currentItem, 0);
  qxuitest::KeyClick(*p.view, Qt::Key_Left, Qt::ControlModifier);  // disabled at the first item
  EXPECT_EQ(doc.Core().currentItem, 0);
  qxuitest::KeyClick(*p.view, Qt::Key_Right);  // no Ctrl: not the command
  EXPECT_EQ(doc.Core().currentItem, 0);
  // The application's own table is looked at before the frame's.
  p.h.App<CDreampaintboxApp>().accelerators = {
      {qxui::kFVirtKey | qxui::kFControl, static_cast<uint16_t>(qxui::kVkRight), cmd::kLastFile}};
  qxuitest::KeyClick(*p.view, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(doc.Core().currentItem, 4);
  EXPECT_EQ(p.h.Close(), 0);
}

// A pipe and a socket named like pictures in the folder are no items, and
// the program never waits on the pipe; named as the file to open, a pipe is
// a file that does not open.
TEST(PictureCommandsProgram, PipesAndSocketsInTheFolderAreSkipped) {
  Program p;
  std::vector<std::string> specials;
  const bool returned = qxtest::ReturnsWithoutPipeWriter({p.h.HomeFile("pictures/p2_pipe.bmp")}, [&] {
    ASSERT_TRUE(p.Start(true));
    specials = p.specials;
    EXPECT_EQ(p.doc->Core().itemCount, 5);
    for (int32_t i = 0; i < p.doc->Core().itemCount; ++i)
      EXPECT_EQ(p.Name(i).find('_'), std::string::npos) << p.Name(i);
    EXPECT_TRUE(p.h.Command(cmd::kLastFile));
    EXPECT_EQ(p.doc->Core().currentItem, 4);
    for (const std::string& path : p.specials) {
      EXPECT_FALSE(p.doc->OnOpenDocument(path)) << path;
      const auto records = p.h.Prompts().Records();
      ASSERT_FALSE(records.empty());
      EXPECT_EQ(records.back().text, "「" + path + "」を開けませんでした。");
    }
    EXPECT_EQ(p.h.Close(), 0);
  });
  EXPECT_TRUE(returned) << "the program waited on a pipe";
  ASSERT_EQ(specials.size(), 2u);

  Program q;
  const std::string pipe = q.h.HomeFile("pipe.bmp");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_TRUE(qxtest::ReturnsWithoutPipeWriter({pipe}, [&] {
    q.h.Start(std::make_unique<CDreampaintboxApp>(), {pipe});
    const auto records = q.h.Prompts().Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].text, "「" + pipe + "」を開けませんでした。");
  }));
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
  EXPECT_TRUE(p.h.State(cmd::kZoomRatio).enabled);
  EXPECT_TRUE(p.h.State(cmd::kZoomSize).enabled);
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
    doc.Core().GoToItem(3);
    EXPECT_TRUE(p.h.Command(cmd::kPreviousFile));
    EXPECT_EQ(doc.Core().currentItem, 1);
    EXPECT_EQ(p.h.State(cmd::kPreviousFile).enabled, compareNext == 1);  // from 1: only with compare-next
    p.h.Command(cmd::kPreviousFile);
    EXPECT_EQ(doc.Core().currentItem, compareNext ? 0 : 1);
    doc.Core().GoToItem(3);
    EXPECT_EQ(p.h.State(cmd::kNextFile).enabled, compareNext == 0);
    p.h.Command(cmd::kNextFile);
    EXPECT_EQ(doc.Core().currentItem, compareNext ? 3 : 4);  // 5 is clamped to 4
    EXPECT_FALSE(p.h.State(cmd::kNextFile).enabled);
    EXPECT_TRUE(p.h.Command(cmd::kSpreadView));  // off again
    EXPECT_EQ(p.Config().viewMode, 0);
  }

  // Thumbnails, two per page: pages 0, 1, 2.
  p.Config().thumbPerPage = 2;
  doc.Core().GoToItem(3);
  EXPECT_TRUE(p.h.Command(cmd::kThumbnailView));
  EXPECT_EQ(p.Config().viewMode, 1);
  EXPECT_EQ(doc.Core().Thumbnails().thumbPage, 1);  // the current item's page
  EXPECT_TRUE(p.h.Command(cmd::kLastFile));
  EXPECT_EQ(doc.Core().Thumbnails().thumbPage, 2);
  EXPECT_FALSE(p.h.State(cmd::kLastFile).enabled);
  EXPECT_FALSE(p.h.Command(cmd::kLastFile));  // already on the last page: nothing
  EXPECT_EQ(doc.Core().Thumbnails().thumbPage, 2);
  qxuitest::KeyClick(*p.view, Qt::Key_Left, Qt::ControlModifier);
  EXPECT_EQ(doc.Core().Thumbnails().thumbPage, 1);
  EXPECT_TRUE(p.h.Command(cmd::kFirstFile));
  EXPECT_EQ(doc.Core().Thumbnails().thumbPage, 0);
  EXPECT_EQ(doc.Core().currentItem, 3);     // paging leaves the current item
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

// The states of a real document read through the update handlers: a long
// list paged by 100 thumbnails, and a spread view of three items.
TEST(PictureCommandsProgram, StatesOfLongListsAndShortSpreads) {
  Program p;
  ASSERT_TRUE(p.Start());
  CDreampaintboxDoc& doc = *p.doc;
  const std::string extra = doc.Core().items[0].path;
  for (int32_t i = 5; i < 250; ++i) doc.Core().List().AppendItem(extra, 0);
  ASSERT_EQ(doc.Core().itemCount, 250);
  p.Config().thumbPerPage = 100;
  EXPECT_TRUE(p.h.Command(cmd::kThumbnailView));
  ASSERT_EQ(doc.Core().Thumbnails().thumbPage, 0);
  for (int32_t page = 0; page < 3; ++page) {
    EXPECT_EQ(doc.Core().Thumbnails().thumbPage, page);
    EXPECT_EQ(p.h.State(cmd::kNextFile).enabled, page < 2) << page;
    EXPECT_EQ(p.h.State(cmd::kLastFile).enabled, page < 2) << page;
    EXPECT_EQ(p.h.State(cmd::kPreviousFile).enabled, page > 0) << page;
    if (page < 2) {
      EXPECT_TRUE(p.h.Command(cmd::kNextFile));
    }
  }
  EXPECT_TRUE(p.h.Command(cmd::kThumbnailView));

  // Three items in spread view.
  while (doc.Core().itemCount > 3) doc.Core().List().RemoveItem(doc.Core().itemCount - 1);
  doc.Core().GoToItem(0);
  EXPECT_TRUE(p.h.Command(cmd::kSpreadView));
  EXPECT_TRUE(p.h.State(cmd::kNextFile).enabled);
  EXPECT_FALSE(p.h.State(cmd::kPreviousFile).enabled);
  EXPECT_TRUE(p.h.Command(cmd::kNextFile));
  EXPECT_EQ(doc.Core().currentItem, 2);
  EXPECT_FALSE(p.h.State(cmd::kNextFile).enabled);
  EXPECT_TRUE(p.h.State(cmd::kPreviousFile).enabled);
  EXPECT_TRUE(p.h.Command(cmd::kPreviousFile));
  EXPECT_EQ(doc.Core().currentItem, 0);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureCommandsProgram, UndoAndRedoStatesFollowTheCurrentItemsHistory) {
  Program p;
  ASSERT_TRUE(p.Start());
  CDreampaintboxDoc& doc = *p.doc;
  struct Case {
    int32_t pos, top, truncated;
    bool undo, redo;
  };
  // At position 0 undo still has the steps before the record when the
  // history was cut; redo while steps lie above the position.
  const Case cases[] = {{0, 0, 0, false, false}, {0, 0, 1, true, false}, {0, 2, 1, true, true},
                        {1, 1, 0, true, false},  {1, 3, 0, true, true},  {2, 2, 1, true, false}};
  for (const Case& c : cases) {
    {
      qx::MutexLock lock(doc.Core().DocumentMutex());
      doc.Core().items[0].undoPos = c.pos;
      doc.Core().items[0].undoTop = c.top;
      doc.Core().items[0].undoTruncated = c.truncated;
    }
    EXPECT_EQ(p.h.State(33010).enabled, c.undo) << c.pos << " " << c.top << " " << c.truncated;
    EXPECT_EQ(p.h.State(33012).enabled, c.redo) << c.pos << " " << c.top << " " << c.truncated;
  }
  // Another item is current: its own (empty) history counts.
  EXPECT_TRUE(p.h.Command(cmd::kNextFile));
  EXPECT_FALSE(p.h.State(33010).enabled);
  EXPECT_TRUE(p.h.Command(cmd::kPreviousFile));
  EXPECT_TRUE(p.h.State(33010).enabled);
  EXPECT_TRUE(p.h.Command(cmd::kThumbnailView));  // not in thumbnail view
  EXPECT_EQ(doc.Core().currentItem, 0);
  EXPECT_FALSE(p.h.State(33010).enabled);
  {
    qx::MutexLock lock(doc.Core().DocumentMutex());
    doc.Core().items[0].undoPos = 0;
    doc.Core().items[0].undoTop = 0;
    doc.Core().items[0].undoTruncated = 0;
  }
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureCommandsProgram, PasteStateFollowsTheButtonAndTheThumbnailCursor) {
  Program p;
  ASSERT_TRUE(p.Start());
  CDreampaintboxView& v = *p.view;
  // The paste command arrives with the paste tool; its row reads these facts
  // of the running view.
  auto paste = [&] { return CommandStateOf(32886, p.doc->Core().Navigation().Facts()).enabled; };
  ASSERT_TRUE(p.h.Command(cmd::kThumbnailView));
  EXPECT_FALSE(paste());  // nothing copied or cut
  v.Sets().AddToCopySet(0);
  EXPECT_TRUE(paste());
  v.input.buttonHeld = true;  // a drag in the view
  EXPECT_FALSE(paste());
  v.input.buttonHeld = false;
  // Cut items paste only somewhere else than among themselves.
  v.Sets().ClearCutAndCopySets();
  v.Sets().AddToCutSet(1);
  v.input.hoverCell = 1;
  EXPECT_FALSE(paste());
  v.input.hoverCell = 3;
  EXPECT_TRUE(paste());
  v.input.hoverCell = -1;
  EXPECT_TRUE(paste());
  v.Sets().ClearCutAndCopySets();
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureCommandsProgram, GifCompositionStaysTickedWhilePlaybackSuspendsIt) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  Program p;
  ASSERT_TRUE(p.Start());
  CDreampaintboxDoc& doc = *p.doc;
  const std::string gif = p.h.HomeFile("pictures/moving.gif");  // three frames, endless
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=s=16x12:d=0.3:r=10 -loop 0 '" + gif + "' 2>&1"),
            0);
  doc.Core().List().AppendItem(gif, 0);
  doc.Core().GoToItem(doc.Core().itemCount - 1);
  p.Config().noGifScreenCompose = 1;
  EXPECT_EQ(p.h.State(33040).checked, 1);
  ASSERT_TRUE(p.view->Animation().Start());
  ASSERT_TRUE(p.view->Animation().Playing());
  EXPECT_EQ(p.Config().noGifScreenCompose, 0);  // switched off for the playback
  EXPECT_EQ(p.h.State(33040).checked, 1);
  p.view->Animation().RequestStop();
  ASSERT_TRUE(p.h.RunUntil([&] { return !p.view->Animation().Playing(); }));
  EXPECT_EQ(p.Config().noGifScreenCompose, 1);
  EXPECT_EQ(p.h.State(33040).checked, 1);
  p.Config().noGifScreenCompose = 0;
  EXPECT_EQ(p.h.State(33040).checked, 0);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureCommandsProgram, CommandsOfToolsNotBuiltStayDisabled) {
  Program p;
  ASSERT_TRUE(p.Start());
  // Movie creation comes with its tool: until then it neither shows enabled
  // nor runs.
  for (const int id : {33256}) {
    EXPECT_FALSE(p.h.State(id).enabled) << id;
    EXPECT_FALSE(p.h.Command(id)) << id;
  }
  EXPECT_EQ(p.h.Dialogs().Records().size(), 0u);
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
