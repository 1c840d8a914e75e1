// A conversion from the list's context menu on the command worker beside
// the job thread and the list's painting: the right button opens popup 3,
// its "変換バージョンを作成" starts the batch, the busy overlay shows the
// job's message while the worker polls on the manual clock, and the
// overlay's "処理の中止" ends the batch before its second item.
#include <gtest/gtest.h>

#include <filesystem>

#include "player/ui/library/list_window.h"
#include "tests/player/ui/player_fixture.h"
#include "tests/ui/support/inject.h"

namespace playertest {
namespace conversion_thread_tests {

namespace fs = std::filesystem;

TEST(LibraryConversionThreads, PopupConvertShowsTheOverlayAndItsButtonStopsTheBatch) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  // Long enough that its job still runs when the worker first looks.
  const std::string longClip = qxtest::MakeFixture(
      "player-convert-fixtures", "long10.mp4",
      "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=160x120:rate=25:duration=10 -f lavfi -i "
      "sine=frequency=440:duration=10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest -f mp4 "
      "\"$OUT\"");
  ASSERT_TRUE(fs::exists(longClip));
  qxtest::ScratchDir scratch("convert_overlay");
  const std::string library = scratch.File("lib");
  ASSERT_TRUE(MakeColourClips(library, {{"short.mp4", "red"}}));
  fs::copy_file(longClip, library + "/long.mp4");
  Player p("player/convert");
  qx::ManualClock& clock = p.h.Clock();
  ASSERT_TRUE(StartOnLibrary(p, library, &clock));
  ASSERT_TRUE(p.Settle(&clock));
  p.App().Settings().ConvertFormat = 3;
  CWndList& list = p.View().List();
  const int32_t first = EntryIndex(list, "long.mp4"), second = EntryIndex(list, "short.mp4");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    qx::MutexLock lock(list.listMutex);
    list.Selection().indices = {first, second};
  }
  // The right button on the first entry; the menu answers with the command.
  p.h.Prompts().AnswerMenu(kCmdListConvert);
  list.Mouse().hover = first;
  qxuitest::MouseClick(list, EntryCentre(list, first), Qt::RightButton);
  EXPECT_EQ(list.ContextMenuPopup(), 3);
  {
    qx::MutexLock lock(list.listMutex);
    EXPECT_TRUE(list.Selection().indices.empty());
  }
  const std::string message = "MP4バージョンを作成中(1/2):「long_1.mp4」";
  ASSERT_TRUE(p.h.RunUntil([&] { return list.Overlay().BusyMessage() == message; }));
  EXPECT_EQ(list.Overlay().busy.load(), 1);
  EXPECT_EQ(p.App().commandsEnabled.load(), 0);
  ASSERT_TRUE(p.h.RunUntil([&] {
    list.Invalidate();
    list.UpdateWindow();
    return list.Overlay().cancelWidth.load() > 0;
  }));
  EXPECT_FALSE(p.h.Screenshot(list, "convert-overlay").empty());
  const QPoint button(list.Overlay().cancelLeft.load() + list.Overlay().cancelWidth.load() / 2,
                      list.Overlay().cancelTop.load() + list.Overlay().cancelHeight.load() / 2);
  qxuitest::MouseClick(list, button);
  EXPECT_EQ(list.Overlay().abortRequested.load(), 1);
  // The worker sees the request at its next look; the overlay closes.
  ASSERT_TRUE(p.h.RunUntil([&] {
    clock.Advance(50);
    return list.Overlay().busy.load() == 0 && p.App().commandsEnabled.load() == 1;
  }));
  ASSERT_TRUE(p.Settle(&clock));
  EXPECT_FALSE(fs::exists(library + "/short_1.mp4")) << "no second item after the abort";
  EXPECT_EQ(CurrentJob(), nullptr);
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace conversion_thread_tests
}  // namespace playertest
