// The animated GIF creator run by its command on a running program: the
// frame choice, dialog 165's fields, preview and play test, and the file
// written under the progress dialog as gifsicle reads it. Screenshots stay
// under build/test-artifacts/picture/create/.
#include "picture/create/ani_gif_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/ui/progress_dlg.h"
#include "picture/create/frame_type_dialog.h"
#include "platform/manual_clock.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

// Three pictures: a PNG, a 3-frame GIF with its own delays, a PNG with alpha
// of another aspect.
void MakeGifList(PictureProgram& p) {
  // The stream closes when this helper returns, so QXList.txt is complete on disk before the
  // caller starts the program on the folder.
  std::ofstream list(p.File("QXList.txt"), std::ios::binary);
  ASSERT_TRUE(Magick("-size 64x48 gradient:red-blue -depth 8 '" + p.File("a.png") + "'"));
  // ImageMagick counts -delay in hundredths of a second, so the green and yellow pages last 200 ms
  // and the white one 500 ms. With one page each from a.png and c.png the list comes to 1 + 3 + 1
  // = 5 frames.
  ASSERT_TRUE(Magick("-delay 20 -size 64x48 xc:green xc:yellow -delay 50 xc:white '" + p.File("b.gif") + "'"));
  ASSERT_TRUE(Magick("-size 32x48 xc:none -fill red -draw 'circle 16,24 16,10' -depth 8 '" + p.File("c.png") + "'"));
  for (const char* name : {"a.png", "b.gif", "c.png"}) list << name << "\r\n";
}

// Adds a step to the progress dialog's script that keeps processing events until stopFlag reads 1,
// with kHangMs as the bound on the wait. A non-empty shot takes the screenshot first, before that
// wait begins.
void LetProgressRun(qxui::DialogActions& a, const std::string& shot = {}) {
  if (!shot.empty()) a.Screenshot(qxuitest::ArtifactPath("picture/create", shot));
  a.Run([](qxui::Dialog& d) {
    auto& progress = static_cast<CDlgProgress1&>(d);
    qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
  });
}

TEST(AniGifDialogTest, CommandWritesAllPagesWithLoopCount) {
  PictureProgram p;
  MakeGifList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  ASSERT_EQ(p.doc->Core().itemCount, 3);
  const std::string out = p.File("out.gif");

  // The dialog scripts and the path answer are set up before Command runs, since the command opens
  // the dialogs itself and takes its answers from them.
  p.h.Dialogs().On(kIddFrameType).Ok();
  p.h.Dialogs()
      .On(kIddMakeAniGif)
      .Run([](qxui::Dialog& d) {
        auto& g = static_cast<CDlgMakeAniGif&>(d);
        EXPECT_EQ(g.Creator().frames.size(), 5u);
        // 64 x 48 is the size of the first picture and also the largest of the three; c.png is 32
        // wide and does not shrink it.
        EXPECT_EQ(d.Item(kIdcGifWidth).Int(), 64);
        EXPECT_EQ(d.Item(kIdcGifHeight).Int(), 48);
        EXPECT_EQ(d.Item(kIdcGifFrameCount).Text(), "(全フレーム数: 5)");
        EXPECT_EQ(d.Item(kIdcGifColours).Count(), 6);
        EXPECT_EQ(d.Item(kIdcGifColours).CurSel(), 0);
        EXPECT_FALSE(d.Item(kIdcGifInput).IsVisible());
      })
      .Screenshot(qxuitest::ArtifactPath("picture/create", "dialog165.png"))
      .Set(kIdcGifLoop, "3")
      .Set(kIdcGifFrame, "4")
      .Click(kIdcGifInput)
      .Click(kIdcGifInput)  // the same frame again: composed from frame 0, past the first paint after sizing
      .Run([](qxui::Dialog& d) {
        // Frames, items and pages count from 0: frame 0 is a.png, frames 1 to 3 are the pages of
        // b.gif, so frame 4 is item 2 (c.png) at its page 0.
        EXPECT_EQ(d.Item(kIdcGifItemLabel).Text(), "2");
        EXPECT_EQ(d.Item(kIdcGifPageLabel).Text(), "0");
      })
      .Screenshot(qxuitest::ArtifactPath("picture/create", "dialog165_accumulated.png"))
      .Check(kIdcGifIndependent)
      .Ok();
  p.h.Prompts().AnswerPath(out);
  LetProgressRun(p.h.Dialogs().On(177), "progress177.png");
  ASSERT_TRUE(p.h.Command(33025));
  EXPECT_EQ(p.h.Dialogs().Count(kIddMakeAniGif), 1u);
  const std::string info = CommandOutput("gifsicle --info '" + out + "'");
  EXPECT_NE(info.find("5 images"), std::string::npos) << info;
  // The 3 typed into the loop field comes out as 2 in the file, one less than the number entered.
  EXPECT_NE(info.find("loop count 2"), std::string::npos) << info;
  EXPECT_NE(info.find("disposal background"), std::string::npos) << info;
}

TEST(AniGifDialogTest, FailedWriteIsReportedAndKeepsTheOldFile) {
  PictureProgram p;
  MakeGifList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  const std::string out = p.File("old.gif");
  const std::string old(4096, 'o');
  std::ofstream(out, std::ios::binary) << old;
  p.h.Dialogs().On(kIddFrameType).Ok();
  p.h.Dialogs().On(kIddMakeAniGif).Ok();
  p.h.Prompts().AnswerPath(out);
  LetProgressRun(p.h.Dialogs().On(177));
  // The limit holds just while the command runs. At 1024 bytes it is below the 4096 of the old
  // file, which was written before it applied.
  UnderFileSizeLimit(1024, [&] { ASSERT_TRUE(p.h.Command(33025)); });
  EXPECT_EQ(p.Messages(), std::vector<std::string>{kGifSaveFailedText});
  EXPECT_EQ(FileBytes(out), old);
  // The five entries are QXList.txt, the three pictures and old.gif; a temporary left by the
  // failed write would make a sixth.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(p.dir), std::filesystem::directory_iterator()), 5);
}

TEST(AniGifDialogTest, PlayTestFollowsTheDelaysOnTheClock) {
  PictureProgram p;
  MakeGifList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  qx::ManualClock& clock = p.h.Clock();
  p.h.Dialogs().On(kIddFrameType).Ok();
  p.h.Dialogs()
      .On(kIddMakeAniGif)
      .Run([](qxui::Dialog& d) {
        auto& g = static_cast<CDlgMakeAniGif&>(d);
        g.Creator().frames[0].delay = 0;  // at the platform's minimum, 10 ms
        // Delays are in hundredths of a second, so 30 means 300 ms on the clock. Both are changed
        // before the play test is clicked.
        g.Creator().frames[1].delay = 30;
      })
      .Click(kIdcGifPlayTest)
      .Run([&clock](qxui::Dialog& d) {
        auto& g = static_cast<CDlgMakeAniGif&>(d);
        EXPECT_TRUE(g.PlayTestRunning());
        EXPECT_EQ(d.Item(kIdcGifPlayTest).Text(), "テストの終了(&T)");
        EXPECT_FALSE(d.Item(qxui::kIdOk).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcGifPlayTest).IsEnabled());
        // One millisecond short of the 10 ms step. RunPosted lets pending work run first, so an
        // early move to frame 1 would show here.
        clock.Advance(9);
        qxuitest::RunPosted();
        EXPECT_EQ(g.PlayPosition(), 0);
        clock.Advance(1);
        EXPECT_TRUE(qxuitest::RunUntil([&] { return g.PlayPosition() == 1; }));
        // The same check for frame 1: still shown at 299 ms, left at 300 ms.
        clock.Advance(299);
        qxuitest::RunPosted();
        EXPECT_EQ(g.PlayPosition(), 1);
        clock.Advance(1);
        EXPECT_TRUE(qxuitest::RunUntil([&] { return g.PlayPosition() == 2; }));
        EXPECT_EQ(d.Item(kIdcGifFrame).Int(), 2);
      })
      .Screenshot(qxuitest::ArtifactPath("picture/create", "dialog165_playtest.png"))
      .Click(kIdcGifPlayTest)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcGifPlayTest).Text(), "再生テスト(&T)");
        EXPECT_TRUE(d.Item(qxui::kIdOk).IsEnabled());
      })
      .Cancel();
  // The dialog was cancelled, so no path answer is prepared; the command still counts as handled.
  ASSERT_TRUE(p.h.Command(33025));
  EXPECT_EQ(p.h.Dialogs().Count(kIddMakeAniGif), 1u);
}

}  // namespace
}  // namespace qx::picture
