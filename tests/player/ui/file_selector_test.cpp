// The file selector (357) in the whole program: where it opens, the place
// the menu command remembers and the close box forgets, the screen's
// bottom, the wheel, a click that plays in the play view, the list back in
// the view after every close, and the selector brought back when the play
// view returns from the library view.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "player/ui/library/file_selector.h"
#include "player/ui/library/list_window.h"
#include "tests/player/ui/player_fixture.h"
#include "tests/ui/support/inject.h"
#include "ui/screens.h"

namespace playertest {
namespace {

QImage ImageOf(const qxui::Window& w) {
  qxui::Canvas c;
  if (!w.Grab(&c)) return QImage();
  QImage image(c.Width(), c.Height(), QImage::Format_ARGB32);
  for (int y = 0; y < c.Height(); ++y)
    std::memcpy(image.scanLine(y), c.Bits() + size_t(y) * size_t(c.Stride()), size_t(c.Width()) * 4);
  return image;
}

// The main window and the selector as they stand on the screen, in one picture.
void SaveBeside(Player& p, const qxui::Window& selector, const std::string& name) {
  const qxui::Rect m = p.App().MainFrame()->WindowRect(), s = selector.WindowRect();
  const int left = std::min(m.left, s.left), top = std::min(m.top, s.top);
  QImage out(std::max(m.right, s.right) - left, std::max(m.bottom, s.bottom) - top, QImage::Format_ARGB32);
  out.fill(Qt::darkGray);
  QPainter painter(&out);
  painter.drawImage(m.left - left, m.top - top, ImageOf(*p.App().MainFrame()));
  painter.drawImage(s.left - left, s.top - top, ImageOf(selector));
  painter.end();
  EXPECT_TRUE(out.save(QString::fromStdString(p.h.Artifact(name + ".png")), "PNG"));
}

TEST(FileSelector, PlacementRememberedForgottenAndAtTheScreensBottom) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("file_selector");
  const std::string library = scratch.File("lib");
  ASSERT_TRUE(MakeColourClips(library, {{"1.mp4", "red"},
                                        {"2.mp4", "lime"},
                                        {"3.mp4", "blue"},
                                        {"4.mp4", "white"},
                                        {"5.mp4", "gray"},
                                        {"6.mp4", "yellow"},
                                        {"7.mp4", "cyan"},
                                        {"8.mp4", "magenta"}}));
  // Where the menu command closed it in an earlier run is not this run's
  // place.
  {
    Player before("player/library");
    WriteConf(before.h, LibrarySettings(library, 0));
    ASSERT_TRUE(before.Start());
    ASSERT_TRUE(before.h.Command(kCmdMenuFileSelector));
    ASSERT_NE(before.App().FileSelector(), nullptr);
    before.App().FileSelector()->Move(qxui::Rect{300, 500, 300 + 400, 500 + 150});
    ASSERT_TRUE(before.h.Command(kCmdMenuFileSelector));
    EXPECT_EQ(before.h.Close(), 0);
  }
  Player p("player/library");
  PlayerSettings s = LibrarySettings(library, 0);
  s.WindowX = 40;
  s.WindowY = 30;
  s.WindowWidth = 640;
  s.WindowHeight = 240;
  WriteConf(p.h, s);
  ASSERT_TRUE(p.Start());
  CQXVPlayerWApp& app = p.App();
  CWndList& list = p.View().List();
  qxui::Window& main = *app.MainFrame();
  const int32_t height = int32_t(kFileSelectorHeight * app.mainWindow.displayScale);
  auto belowMain = [&] {
    const qxui::Rect m = main.WindowRect();
    return qxui::Rect{m.left, m.bottom, m.right, m.bottom + height};
  };
  // The window system may draw its frame around the placed rectangle
  // (the offscreen platform: 2 pixels), so places agree to that margin.
  auto sameRect = [](const qxui::Rect& a, const qxui::Rect& b) {
    const int kFrame = 2;
    return std::abs(a.left - b.left) <= kFrame && std::abs(a.top - b.top) <= kFrame &&
           std::abs(a.right - b.right) <= kFrame && std::abs(a.bottom - b.bottom) <= kFrame;
  };

  // Opened below the main window at its width, the list inside it.
  ASSERT_TRUE(p.h.Command(kCmdMenuFileSelector));
  CWndLibrary* selector = app.FileSelector();
  ASSERT_NE(selector, nullptr);
  EXPECT_TRUE(sameRect(selector->WindowRect(), belowMain()));
  EXPECT_EQ(selector->Text(), "ファイルセレクタ");
  EXPECT_EQ(list.Parent(), selector);
  EXPECT_TRUE(list.IsVisible());
  EXPECT_EQ(list.ClientSize().cx, selector->ClientSize().cx);
  EXPECT_EQ(p.h.State(kCmdMenuFileSelector).checked, 1);
  ASSERT_TRUE(p.h.RunUntil([&] { return list.model->Count() == 8; }));
  SaveBeside(p, *selector, "file-selector");

  // The wheel moves the list 32 pixels a turn, whatever the turn's size.
  ASSERT_TRUE(p.h.RunUntil([&] { return list.Grid().scrollBarShown.load() != 0; }));
  const QPoint middle(selector->ClientSize().cx / 2, selector->ClientSize().cy / 2);
  qxuitest::Wheel(*selector, middle, 0, -360);
  EXPECT_EQ(list.Grid().scroll.load(), 32);
  qxuitest::Wheel(*selector, middle, 0, 120);
  EXPECT_EQ(list.Grid().scroll.load(), 0);

  // Moved, closed by the command and opened again: where it was.
  const qxui::Rect moved{200, 420, 200 + 500, 420 + 180};
  selector->Move(moved);
  ASSERT_TRUE(p.h.Command(kCmdMenuFileSelector));
  EXPECT_EQ(app.FileSelector(), nullptr);
  EXPECT_EQ(list.Parent(), &p.View());
  EXPECT_FALSE(list.IsVisible());
  ASSERT_TRUE(p.h.Command(kCmdMenuFileSelector));
  ASSERT_NE(app.FileSelector(), nullptr);
  EXPECT_TRUE(sameRect(app.FileSelector()->WindowRect(), moved));
  // Closed by Esc (as the close box): forgotten, below the main window again.
  qxuitest::KeyClick(*app.FileSelector(), Qt::Key_Escape);
  ASSERT_TRUE(p.h.RunUntil([&] { return app.FileSelector() == nullptr; }));
  EXPECT_EQ(list.Parent(), &p.View());
  ASSERT_TRUE(p.h.Command(kCmdMenuFileSelector));
  ASSERT_NE(app.FileSelector(), nullptr);
  EXPECT_TRUE(sameRect(app.FileSelector()->WindowRect(), belowMain()));
  qxuitest::KeyClick(*app.FileSelector(), Qt::Key_Escape);
  ASSERT_TRUE(p.h.RunUntil([&] { return app.FileSelector() == nullptr; }));

  // The main window at the screen's bottom: the selector ends at it.
  const qxui::Rect screen = qxui::Monitors().front().rect;
  const qxui::Rect m = main.WindowRect();
  main.Move(qxui::Rect{m.left, screen.bottom - (m.bottom - m.top), m.right, screen.bottom});
  ASSERT_TRUE(p.h.Command(kCmdMenuFileSelector));
  ASSERT_NE(app.FileSelector(), nullptr);
  const qxui::Rect r = app.FileSelector()->WindowRect();
  EXPECT_TRUE(sameRect(r, qxui::Rect{r.left, screen.bottom - height, r.right, screen.bottom}));
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(FileSelector, AClickPlaysInThePlayViewAndTheLibraryViewTakesTheListBack) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("file_selector_play");
  const std::string library = scratch.File("lib");
  ASSERT_TRUE(MakeColourClips(library, {{"a.mp4", "red"}, {"b.mp4", "lime"}}));
  Player p("player/library");
  WriteConf(p.h, LibrarySettings(library, 0));
  ASSERT_TRUE(p.Start());
  CQXVPlayerWApp& app = p.App();
  CWndList& list = p.View().List();
  ASSERT_TRUE(p.h.Command(kCmdMenuFileSelector));
  ASSERT_NE(app.FileSelector(), nullptr);
  ASSERT_TRUE(p.h.RunUntil([&] { return EntryIndex(list, "b.mp4") >= 0; }));
  // No selection with Ctrl in the selector; the click plays in the play view.
  list.Mouse().controlHeld = 1;
  const QPoint b = EntryCentre(list, EntryIndex(list, "b.mp4"));
  qxuitest::MouseMove(list, b);
  qxuitest::MouseClick(list, b);
  list.Mouse().controlHeld = 0;
  ASSERT_TRUE(p.h.RunUntil([&] { return app.OpenedPath() == library + "/b.mp4" && !list.opening.load(); }));
  EXPECT_TRUE(list.Selection().indices.empty());
  EXPECT_EQ(p.View().libraryViewShown.load(), 0);
  EXPECT_NE(app.FileSelector(), nullptr);
  // No context menu while the selector is open.
  EXPECT_FALSE(list.ContextMenu());

  // The library view takes the list back; the play view brings the
  // selector back.
  ASSERT_TRUE(p.h.Command(kCmdMenuLibraryView));
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(app.FileSelector(), nullptr);
  EXPECT_EQ(list.Parent(), &p.View());
  ASSERT_TRUE(p.h.RunUntil([&] { return p.View().libraryViewShown.load() != 0; }));
  app.worker.Post(kCmdPlayView);
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(p.h.RunUntil([&] { return app.FileSelector() != nullptr; }));
  EXPECT_EQ(list.Parent(), app.FileSelector());
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace playertest
