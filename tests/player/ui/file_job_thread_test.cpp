// The library's file jobs on the command worker beside the interface
// thread: a paste held after its first block shows the busy overlay while
// its animation thread ticks on the manual clock, and the overlay's button
// stops it; a close during a job stops it while the job's question is still
// answered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "player/ui/library/list_window.h"
#include "player/ui/library/prompt_dialogs.h"
#include "tests/player/ui/player_fixture.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/inject.h"

namespace playertest {
namespace {

namespace fs = std::filesystem;

// A paste held after its first block: the overlay with its message, button
// and bar; a click on "処理の中止" stops it and leaves no partial file.
TEST(PlayerFileJobs, TheOverlayShowsAHeldCopyAndItsButtonAborts) {
  qxtest::ScratchDir scratch("file_jobs_overlay");
  const std::string library = scratch.File("lib"), source = scratch.File("src");
  fs::create_directories(library);
  fs::create_directories(source);
  const std::string big(3 << 20, 'q');
  std::ofstream(source + "/大きい.bin", std::ios::binary) << big;
  std::ofstream(source + "/next.bin", std::ios::binary) << "next";
  Player p("player/library");
  qx::ManualClock& clock = p.h.Clock();
  ASSERT_TRUE(StartOnLibrary(p, library, &clock));
  ASSERT_TRUE(p.Settle(&clock));
  CWndList& list = p.View().List();
  std::atomic<int> blocks{0};
  qx::Event release(qx::kManualReset);
  p.App().FileJobs().copyBlockHook = [&](double) {
    if (blocks.fetch_add(1) == 0) release.Wait(qx::kInfinite);
  };
  {
    qx::MutexLock lock(list.listMutex);
    for (const char* name : {"大きい.bin", "next.bin"}) {
      auto e = std::make_unique<CLibEntry>();
      e->name = name;
      e->item = std::make_unique<CLibItem>();
      e->item->SetPath(source + "/" + name);
      list.Clipboard().entries.push_back(std::move(e));
    }
    list.Clipboard().mode = 2;
  }
  p.App().worker.Post(kCmdPasteCopy);
  ASSERT_TRUE(p.h.RunUntil([&] { return blocks.load() == 1; }));
  EXPECT_EQ(list.Overlay().busy.load(), 1);
  EXPECT_EQ(p.App().commandsEnabled.load(), 0);
  EXPECT_FALSE(p.h.State(kCmdFileOpen).enabled);
  EXPECT_EQ(list.Overlay().BusyMessage(), "コピー中(1/2):「大きい.bin」(3MB)");
  // The overlay as painted: its button where the bottom right leaves room
  // for the label, the bar filled to the third of the bytes copied.
  ASSERT_TRUE(p.h.RunUntil([&] {
    list.Invalidate();
    list.UpdateWindow();
    return list.Overlay().cancelWidth.load() > 0 && list.Overlay().animationCounter.load() >= 1;
  }));
  EXPECT_EQ(list.Overlay().progress.load(), int32_t(100.0 * (1 << 20) / (big.size() + 4)));
  const ListMetrics& m = list.Grid().Metrics();
  EXPECT_EQ(list.Overlay().cancelTop.load(), list.Grid().clientHeight - m.bottomOffset);
  EXPECT_EQ(list.Overlay().cancelLeft.load() + list.Overlay().cancelWidth.load(), list.Grid().clientWidth - 8);
  p.h.Screenshot(list, "overlay");
  const QPoint button(list.Overlay().cancelLeft.load() + list.Overlay().cancelWidth.load() / 2,
                      list.Overlay().cancelTop.load() + list.Overlay().cancelHeight.load() / 2);
  qxuitest::MouseMove(list, QPoint(20, 40));
  EXPECT_EQ(list.Cursor(), ListCursor::Wait);
  qxuitest::MouseMove(list, button);
  EXPECT_EQ(list.Cursor(), ListCursor::Hand);
  EXPECT_EQ(list.Grid().HitTest(EntryCentre(list, 0).x(), EntryCentre(list, 0).y()), kListHitNothing);
  qxuitest::MouseClick(list, button);
  EXPECT_EQ(list.Overlay().abortRequested.load(), 1);
  release.Set();
  // The job ends once the animation thread has: the clock moves meanwhile.
  ASSERT_TRUE(p.h.RunUntil([&] {
    clock.Advance(50);
    return list.Overlay().busy.load() == 0 && p.App().commandsEnabled.load() == 1;
  }));
  ASSERT_TRUE(p.Settle(&clock));
  EXPECT_EQ(blocks.load(), 1);
  EXPECT_TRUE(LibraryFiles(library).empty()) << "no partial file, nothing more copied";
  EXPECT_EQ(ReadFileBytes(source + "/大きい.bin"), big);
  {
    qx::MutexLock lock(list.listMutex);
    EXPECT_TRUE(list.Clipboard().entries.empty());
  }
  EXPECT_EQ(list.Cursor(), ListCursor::Arrow);
  EXPECT_EQ(p.h.Close(), 0);
}

// Closing while a paste asks whether to overwrite: the close's question is
// answered Yes, the job's question is still answered while the close waits,
// and the abort leaves the older file and copies nothing more.
TEST(PlayerFileJobs, ClosingDuringAJobAbortsItAndAnswersItsQuestion) {
  qxtest::ScratchDir scratch("file_jobs_close");
  const std::string library = scratch.File("lib"), source = scratch.File("src");
  fs::create_directories(library);
  fs::create_directories(source);
  std::ofstream(source + "/a.bin", std::ios::binary) << "new bytes";
  std::ofstream(library + "/a.bin", std::ios::binary) << "older";
  std::ofstream(source + "/b.bin", std::ios::binary) << std::string(2 << 20, 'b');
  Player p("player/library");
  ASSERT_TRUE(StartOnLibrary(p, library));
  // What the start left to the worker is done first: from the post on, this
  // thread waits without running events, and the worker must not need them
  // before the job is busy.
  ASSERT_TRUE(p.Settle());
  CWndList& list = p.View().List();
  {
    qx::MutexLock lock(list.listMutex);
    for (const char* name : {"a.bin", "b.bin"}) {
      auto e = std::make_unique<CLibEntry>();
      e->name = name;
      e->item = std::make_unique<CLibItem>();
      e->item->SetPath(source + "/" + name);
      list.Clipboard().entries.push_back(std::move(e));
    }
    list.Clipboard().mode = 2;
  }
  p.h.Dialogs().On(kIddButton4).Click(kIdcButton4Yes);
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  p.App().worker.Post(kCmdPasteCopy);
  // The job is busy before it asks; the close comes without events between.
  ASSERT_TRUE(qxtest::WaitUntil([&] { return list.Overlay().busy.load() == 1; }));
  EXPECT_EQ(p.h.Close(), 0);
  const auto boxes = p.h.Prompts().Records();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0].text, kAbortJobAndCloseQuestion);
  const auto dialogs = p.h.Dialogs().Records();
  ASSERT_EQ(std::count_if(dialogs.begin(), dialogs.end(), [](const auto& r) { return r.id == kIddButton4; }), 1);
  EXPECT_EQ(ReadFileBytes(library + "/a.bin"), "older");
  EXPECT_EQ(LibraryFiles(library), std::vector<std::string>{"a.bin"});
}

}  // namespace
}  // namespace playertest
