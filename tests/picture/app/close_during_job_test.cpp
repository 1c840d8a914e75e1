// The whole program closed while a job runs under the progress dialog, by
// the close box and by SIGTERM: the movie creator's output and the slide
// show's PNG output stop, the program waits for their workers and only then
// closes, and what they write is either not there or whole (ffmpeg reads the
// movie without an error). The batches' own case is PictureFilterFrame's.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "common/ui/progress_dlg.h"
#include "picture/app/program.h"
#include "picture/create/frame_type_dialog.h"
#include "picture/create/movie_dialog.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "ui/dialog_script.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

TEST(DreampaintboxClose, ACloseDuringACreatorOrSlideShowOutputStopsItAndWaitsForIt) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  struct Case {
    const char* what;
    int command;  // 33256 the movie creator, 33317 the slide show's PNG output
    bool sigterm;
  };
  const Case cases[] = {{"movie creator, close box", 33256, false},
                        {"movie creator, SIGTERM", 33256, true},
                        {"slide-show output, close box", 33317, false},
                        {"slide-show output, SIGTERM", 33317, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PictureProgram p;
    // The creator takes the 24 pages of the animation shown; the show runs
    // over the three pictures.
    const std::string dir = p.File("f");
    fs::create_directories(dir);
    const std::string first = dir + (c.command == 33256 ? "/anim.gif" : "/a.png");
    if (c.command == 33256) {
      ASSERT_EQ(CommandOutput("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 24 -y '" + first +
                              "' && echo made"),
                "made\n");
    } else {
      for (const char* name : {"a.png", "b.png", "c.png"})
        ASSERT_TRUE(Magick("-size 64x48 xc:navy -depth 8 '" + dir + "/" + name + "'"));
    }
    ASSERT_TRUE(p.h.Start(MakeDreampaintboxApp(), {first}));
    auto* frame = dynamic_cast<CMainFrame*>(p.h.App().MainFrame());
    ASSERT_NE(frame, nullptr);
    p.doc = dynamic_cast<CDreampaintboxView*>(frame->ActiveView())->Doc();
    ASSERT_NE(p.doc, nullptr);
    const std::string movie = p.File("movie.avi");
    if (c.command == 33256) {
      p.h.Dialogs().On(kIddFrameType).Check(kIdcChoiceShownFile).Ok();
      p.h.Dialogs().On(kIddMakeMovie).Ok();
      p.h.Prompts().AnswerFilterIndex(3);
      p.h.Prompts().AnswerPath(movie);
    }
    p.h.Prompts().AnswerMessageBox(qxui::kIdYes);  // close with temporary items
    p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
    bool stopped = false;
    p.h.Dialogs().On(177).Run([&](qxui::Dialog& d) {
      auto& progress = static_cast<CDlgProgress1&>(d);
      {
        // The worker waits at its next look at the document meanwhile.
        qx::MutexLock lock(p.doc->Core().DocumentMutex());
        if (c.sigterm) {
          ASSERT_EQ(raise(SIGTERM), 0);
          qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
        } else if (QWidget* w = qxui::WidgetOf(*frame)) {
          w->close();
        }
        stopped = progress.stopFlag.load() == 1;
        EXPECT_FALSE(p.h.App().QuitRequested()) << "closed under the running job";
      }
      qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
    });
    ASSERT_TRUE(p.h.Command(c.command));
    EXPECT_TRUE(stopped) << "the close asked the job to stop";
    ASSERT_TRUE(p.h.RunUntil([&] { return p.h.App().QuitRequested(); }));
    if (fs::exists(movie)) {
      EXPECT_EQ(CommandOutput("ffmpeg -v error -i '" + movie + "' -f null - && echo read"), "read\n");
    }
    for (const auto& e : fs::directory_iterator(p.dir))
      EXPECT_FALSE(e.path().filename().string().rfind("movie.avi", 0) == 0 && e.path() != movie)
          << "left behind: " << e.path();
    EXPECT_EQ(p.h.Finish(), 0);
    p.doc = nullptr;
  }
}

}  // namespace
}  // namespace qx::picture
