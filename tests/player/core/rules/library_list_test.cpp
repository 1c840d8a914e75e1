// The library list's window-free rules: the grid, the hit tests over
// pictures of several aspects, the breadcrumb and its navigation, the
// selection and the clipboard, the entries' looks and the mouse.
#include "player/core/rules/library_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/test_support.h"

namespace qx::player {
namespace {

// An entry of a file at path with a thumbnail of w x h (0 x 0: none yet).
std::unique_ptr<CLibEntry> FileEntry(const std::string& path, int32_t w, int32_t h, int32_t kind = 2) {
  auto e = std::make_unique<CLibEntry>();
  e->item = std::make_unique<CLibItem>();
  e->item->SetPath(path);
  e->name = e->item->GetFileName();
  e->movieKind = kind;
  if (w > 0) {
    e->thumbnail = std::make_unique<CThumbImage>();
    e->thumbnail->CreateBlank(w, h);
  }
  return e;
}

// A list of n files without thumbnails in a client of width x height.
void Fill(LibraryList& list, int32_t n, int32_t width, int32_t height) {
  for (int32_t i = 0; i < n; ++i) list.model->entries.push_back(FileEntry("/x/f" + std::to_string(i) + ".mp4", 0, 0));
  list.Grid().Layout(width, height);
}

// Every character 7 pixels wide.
int32_t Seven(const std::string& s) {
  int32_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n += 7;
  return n;
}

TEST(LibraryListLayout, GridMetricsScrollAndColumns) {
  struct Case {
    double scale;
    int32_t entries, width, height, scroll;
    int32_t cellW, cellH, columns, rows, gridLeft, shown, scrollAfter;
  };
  const Case cases[] = {
      // Empty: no rows, no bar, scroll back to 0.
      {1.0, 0, 800, 600, 50, 148, 158, 5, 0, (800 - 16 - 740) / 2, 0, 0},
      // Narrower than a cell: still one column.
      {1.0, 3, 100, 1000, 0, 148, 158, 1, 3, (100 - 16 - 148) / 2, 0, 0},
      // Taller grid: the bar takes its width; the scroll is clamped to the maximum.
      {1.0, 20, 800, 400, 10000, 148, 158, 5, 4, (800 - 16 - 740 - 16) / 2, 1, 25 + 4 * 158 - 400},
      {1.0, 20, 800, 400, -5, 148, 158, 5, 4, (800 - 16 - 740 - 16) / 2, 1, 0},
      // Scale 1.5: 192 + 30 by 192 + 45.
      {1.5, 4, 1000, 250, 30, 222, 237, 4, 1, (1000 - 24 - 888 - 24) / 2, 1, 37 + 237 - 250},
  };
  for (const Case& c : cases) {
    LibraryList list;
    list.Grid().SetScale(c.scale);
    list.Grid().scroll = c.scroll;
    Fill(list, c.entries, c.width, c.height);
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " entries " << c.entries << " width " << c.width);
    EXPECT_EQ(list.Grid().Metrics().cellWidth, c.cellW);
    EXPECT_EQ(list.Grid().Metrics().cellHeight, c.cellH);
    EXPECT_EQ(list.Grid().columns, c.columns);
    EXPECT_EQ(list.Grid().rows, c.rows);
    EXPECT_EQ(list.Grid().gridLeft, c.gridLeft);
    EXPECT_EQ(list.Grid().scrollBarShown.load(), c.shown);
    EXPECT_EQ(list.Grid().scroll.load(), c.scrollAfter);
  }
  // A zero side changes nothing.
  LibraryList list;
  Fill(list, 3, 500, 500);
  list.Grid().Layout(0, 300);
  EXPECT_EQ(list.Grid().clientWidth, 500);
}

TEST(LibraryListHitTest, PicturesOfEachAspectTheBarAndTheHeader) {
  LibraryList list;
  list.model->entries.push_back(FileEntry("/x/wide.mp4", 128, 72));  // 16:9
  list.model->entries.push_back(FileEntry("/x/tv.mp4", 128, 96));    // 4:3
  list.model->entries.push_back(FileEntry("/x/none.mp4", 0, 0));     // the default 102 x 76
  list.Grid().Layout(3 * 148 + 16, 600);
  ASSERT_EQ(list.Grid().columns, 3);
  ASSERT_EQ(list.Grid().gridLeft, 0);
  const int32_t top = 25;
  // Box of column c: left 8 + c * 148 + 10, top 25.
  struct Case {
    int32_t x, y, want;
  };
  const Case cases[] = {
      {18, top + 28, 0},            // 16:9: 128 x 72 centred, top border of 28 rows
      {18, top + 27, -1000},        // the transparent border above
      {18 + 127, top + 99, 0},      // last pixel
      {18 + 128, top + 60, -1000},  // between boxes
      {18 + 148, top + 16, 1},      // 4:3: 128 x 96, border of 16
      {18 + 148, top + 15, -1000},
      {18 + 296, top + 16, 2},  // default 102 x 76 grown to 128 x 95: border 16
      {18 + 296 + 127, top + 16 + 94, 2},
      {18 + 296, top + 15, -1000},
      {18 + 296, top + 16 + 95, -1000},
      {18, top + 200, -1000},  // the next row has no entry
      {100, 10, -1},           // header
  };
  for (const Case& c : cases) EXPECT_EQ(list.Grid().HitTest(c.x, c.y), c.want) << c.x << "," << c.y;

  // A tall grid shows the bar: track above, knob, track below.
  LibraryList tall;
  Fill(tall, 40, 800, 425);
  ASSERT_EQ(tall.Grid().scrollBarShown.load(), 1);
  tall.Grid().scroll = 316;
  tall.Grid().Layout(800, 425);
  int32_t knobTop = 0, knobHeight = 0;
  ASSERT_TRUE(tall.Grid().Knob(&knobTop, &knobHeight));
  EXPECT_EQ(knobTop, int32_t(316 * (400.0 / (8 * 158)) + 25));
  EXPECT_EQ(tall.Grid().HitTest(795, knobTop - 1), -4);
  EXPECT_EQ(tall.Grid().HitTest(795, knobTop), -5);
  EXPECT_EQ(tall.Grid().HitTest(795, knobTop + knobHeight), -5);
  EXPECT_EQ(tall.Grid().HitTest(795, knobTop + knobHeight + 1), -6);
  // Busy: nothing anywhere.
  tall.Overlay().busy = 1;
  EXPECT_EQ(tall.Grid().HitTest(795, knobTop), -1000);
  EXPECT_EQ(tall.Grid().HitTest(100, 5), -1000);
}

TEST(LibraryListHeader, ItemsUnderTheCursorWithAPeerNameCutAtItsMark) {
  LibraryList list;
  list.measureHeader = Seven;
  qxtest::ScratchDir dir("list_header");
  const std::string root = dir.File("Movies");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  auto rootItem = std::make_unique<CLibItem>();
  rootItem->SetPath(root);
  list.Navigation().SetLibraryRoot(std::move(rootItem));
  ASSERT_EQ(mkdir((root + "/ab").c_str(), 0755), 0);
  CLibItem sub;
  sub.SetPath(root + "/ab");
  list.Navigation().EnterFolder(sub);
  ASSERT_EQ(list.Navigation().BreadcrumbCount(), 1);
  // The peer's folder: only "Peer" is shown.
  auto peer = std::make_unique<CLibItem>();
  peer->SetPath(root + "/Peer<0100A8C0:1F90");
  list.Navigation().EnterFolder(*peer);
  ASSERT_EQ(list.Navigation().BreadcrumbCount(), 2);
  EXPECT_EQ(list.Navigation().HeaderTexts()[2], "Peer");
  // "ライブラリ" 5 x 7 = 35 from 8; " - ab" 35 more; " - Peer" 49 more.
  const struct {
    int32_t x, want;
  } cases[] = {{7, -1}, {8, 0}, {42, 0}, {43, 1}, {77, 1}, {78, 2}, {126, 2}, {127, -1}};
  for (const auto& c : cases) EXPECT_EQ(list.Navigation().HitTestHeader(c.x), c.want) << c.x;
  // Up to the peer's level keeps its whole name in the path.
  EXPECT_EQ(list.Navigation().LevelPath(2), root + "/ab/Peer<0100A8C0:1F90");
}

TEST(LibraryListNavigation, BelowTheRootOnlyExistingAndAtMost127Names) {
  qxtest::ScratchDir dir("list_nav");
  const std::string root = dir.File("Movies");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "2").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/a/b").c_str(), 0755), 0);
  LibraryList list;
  auto rootItem = std::make_unique<CLibItem>();
  rootItem->SetPath(root);
  list.Navigation().SetLibraryRoot(std::move(rootItem));
  EXPECT_EQ(list.Navigation().ShownFolderPath(), root);
  EXPECT_EQ(LibraryRootPath(), root);
  ASSERT_EQ(list.model->Count(), 1);  // "a"

  CLibItem beside, deep, gone, file;
  beside.SetPath(root + "2");
  deep.SetPath(root + "/a/b");
  gone.SetPath(root + "/a/gone");
  file.SetPath(root + "/a/b/clip.mp4");
  // "Movies2" lies beside "Movies", not below it.
  EXPECT_EQ(list.Navigation().OpenFolderPath(beside), 0);
  EXPECT_EQ(list.Navigation().ShowItemFolder(beside), 0);
  EXPECT_EQ(list.Navigation().OpenFolderPath(gone), 0);
  EXPECT_EQ(list.Navigation().ShownFolderPath(), root);
  EXPECT_EQ(list.Navigation().OpenFolderPath(deep), 1);
  EXPECT_EQ(list.Navigation().BreadcrumbCount(), 2);
  EXPECT_EQ(list.Navigation().BreadcrumbName(1), "a");
  EXPECT_EQ(list.Navigation().BreadcrumbName(2), "b");
  EXPECT_EQ(list.Navigation().ShownFolderPath(), root + "/a/b");
  // A file's folder: its names but its own.
  EXPECT_EQ(list.Navigation().ShowItemFolder(file), 1);
  EXPECT_EQ(list.Navigation().BreadcrumbCount(), 2);
  list.Navigation().GoUp(1);
  EXPECT_EQ(list.Navigation().ShownFolderPath(), root + "/a");
  EXPECT_EQ(list.Navigation().BreadcrumbCount(), 1);
  CLibItem inRoot;
  inRoot.SetPath(root + "/x.mp4");
  EXPECT_EQ(list.Navigation().ShowItemFolder(inRoot), 1);
  EXPECT_EQ(list.Navigation().BreadcrumbCount(), 0);
  EXPECT_EQ(list.Navigation().ShownFolderPath(), root);

  // 127 names fit; the 128th level is refused and nothing changes.
  std::string path = root;
  for (int i = 0; i < 128; ++i) {
    path += "/d";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << i;
  }
  CLibItem level127, level128;
  level127.SetPath(path.substr(0, path.size() - 2));
  level128.SetPath(path);
  EXPECT_EQ(list.Navigation().OpenFolderPath(level128), 0);
  EXPECT_EQ(list.Navigation().ShownFolderPath(), root);
  EXPECT_EQ(list.Navigation().OpenFolderPath(level127), 1);
  EXPECT_EQ(list.Navigation().BreadcrumbCount(), 127);
  list.Navigation().EnterFolder(level128);
  EXPECT_EQ(list.Navigation().BreadcrumbCount(), 127);
  EXPECT_EQ(list.Navigation().ShownFolderPath(), level127.GetPath());
}

TEST(LibraryListSelection, NowPlayingRangesTogglesAndTheClipboard) {
  LibraryList list;
  Fill(list, 8, 800, 600);
  list.nowPlayingPath = "/x/f3.mp4";
  list.Selection().AddToSelection(3);
  EXPECT_TRUE(list.Selection().indices.empty());
  list.Selection().ToggleSelection(5);
  list.Selection().ToggleSelection(5);
  EXPECT_TRUE(list.Selection().indices.empty());
  // From nothing: 0..end; then backwards from the last one, short of it.
  list.Selection().SelectRange(2);
  EXPECT_EQ(list.Selection().indices, (std::vector<int32_t>{0, 1, 2}));
  list.Selection().indices = {6};
  list.Selection().SelectRange(1);
  EXPECT_EQ(list.Selection().indices, (std::vector<int32_t>{6, 1, 2, 4, 5}));  // 3 is playing
  // A cut of a selected entry that is also hovered holds it once.
  list.Selection().indices = {1, 2};
  list.Mouse().hover = 2;
  list.Clipboard().CutOrCopy(1);
  ASSERT_EQ(list.Clipboard().entries.size(), 2u);
  EXPECT_TRUE(list.Selection().indices.empty());
  EXPECT_TRUE(list.Clipboard().IsCutMarked(1));
  EXPECT_TRUE(list.Clipboard().IsCutMarked(2));
  EXPECT_FALSE(list.Clipboard().IsCutMarked(0));
  list.Clipboard().CutOrCopy(2);  // copy: no entry is marked
  EXPECT_FALSE(list.Clipboard().IsCutMarked(2));
  list.Clipboard().ClearClipboard();
  EXPECT_TRUE(list.Clipboard().entries.empty());
}

TEST(LibraryListLook, TextColoursPicturesAndShortening) {
  LibraryList list;
  list.measureName = Seven;
  list.model->entries.push_back(FileEntry("/x/a.qxv", 128, 72, 1));
  list.model->entries.push_back(FileEntry("/x/b.mp4", 0, 0));
  auto folder = std::make_unique<CLibEntry>();
  folder->item = std::make_unique<CLibItem>();
  folder->item->SetPath("/x/sub");
  folder->name = "sub";
  folder->isFolder = 1;
  list.model->entries.push_back(std::move(folder));
  list.Grid().Layout(800, 600);

  struct Case {
    const char* what;
    int32_t index, hover, down, resume;
    bool selected, nowPlaying;
    uint32_t colour;
  };
  const Case cases[] = {
      {"selected", 1, -1000, 0, -1, true, false, 0xFF0000},  {"now playing", 1, -1000, 0, -1, false, true, 0xD0D000},
      {"resume", 1, -1000, 0, 5000, false, false, 0x00D0D0}, {"qxv", 0, -1000, 0, -1, false, false, 0xD0D0D0},
      {"folder", 2, -1000, 0, -1, false, false, 0xD0D0D0},   {"other", 1, -1000, 0, -1, false, false, 0x40C040},
      {"pressed", 1, 1, 1, -1, false, false, 0x00FF00},      {"hovered playing", 1, 1, 0, -1, false, true, 0xFFFF00},
      {"hovered", 1, 1, 0, -1, false, false, 0xFFFFFF},      {"hovered resume", 1, 1, 0, 5000, false, false, 0x00FFFF},
  };
  for (const Case& c : cases) {
    list.Mouse().hover = c.hover;
    list.Mouse().buttonDown = c.down;
    list.model->entries[size_t(c.index)]->resumeTime = c.resume;
    list.Selection().indices = c.selected ? std::vector<int32_t>{c.index} : std::vector<int32_t>{};
    list.nowPlayingPath = c.nowPlaying ? list.model->entries[size_t(c.index)]->item->GetPath() : "";
    EXPECT_EQ(list.DecideEntry(c.index, c.index, 0).textColour, c.colour) << c.what;
    list.model->entries[size_t(c.index)]->resumeTime = -1;
  }
  list.Selection().indices.clear();
  list.nowPlayingPath = "/x/b.mp4";
  list.Mouse().hover = -1000;
  list.Mouse().buttonDown = 0;
  // Resting: shadow at +6 at 0x80, the picture in the box's middle.
  ListEntryLook rest = list.DecideEntry(0, 0, 0);
  const int32_t x0 = list.Grid().BoxLeft(0), y0 = list.Grid().BoxTop(0);
  ASSERT_EQ(rest.drawCount, 1);
  EXPECT_EQ(rest.draws[0].x, x0);
  EXPECT_EQ(rest.draws[0].y, y0 + 28);
  EXPECT_TRUE(rest.shadow);
  EXPECT_EQ(rest.shadowX, x0 + 6);
  EXPECT_EQ(rest.shadowAlpha, 0x80u);
  // Lifted, pressed.
  list.Mouse().hover = 0;
  ListEntryLook lifted = list.DecideEntry(0, 0, 0);
  EXPECT_EQ(lifted.draws[0].x, x0 - 2);
  EXPECT_EQ(lifted.shadowX, x0 + 8);
  EXPECT_EQ(lifted.shadowAlpha, 0x40u);
  list.Mouse().buttonDown = 1;
  ListEntryLook pressed = list.DecideEntry(0, 0, 0);
  EXPECT_EQ(pressed.draws[0].x, x0 + 2);
  EXPECT_FALSE(pressed.shadow);
  // A missing thumbnail: the default one, and the request.
  list.Mouse().hover = -1000;
  list.Mouse().buttonDown = 0;
  ListEntryLook missing = list.DecideEntry(1, 1, 0);
  EXPECT_TRUE(missing.missingThumbnail);
  EXPECT_EQ(missing.draws[0].w, 128);
  EXPECT_EQ(missing.draws[0].h, int32_t(76.0 * 128 / 102));
  EXPECT_EQ(missing.text, "[再生中] - b.mp4");

  // Shortening: 18 characters fit exactly; 19 are cut to a prefix with "...".
  int32_t x = 0;
  EXPECT_EQ(list.FitName("abcdefghijklmnopqr", &x), "abcdefghijklmnopqr");
  EXPECT_EQ(x, 1);
  EXPECT_EQ(list.FitName(std::string(19, 'a'), &x), std::string(15, 'a') + "...");
  EXPECT_GT(x, 0);
  EXPECT_EQ(list.FitName("日本語の長い名前の動画ファイルです.mp4", &x), "日本語の長い名前の動画ファイル...");
  EXPECT_EQ(list.FitName(std::string(40, 'a'), &x), std::string(15, 'a') + "...");
}

TEST(LibraryListMouse, ClickThresholdReorderKnobAndTrack) {
  struct Case {
    int32_t move;
    bool drag;
  };
  for (const Case& c : {Case{2, false}, Case{3, true}}) {
    LibraryList list;
    Fill(list, 4, 800, 600);
    const int32_t x = list.Grid().BoxLeft(1) + 60, y = list.Grid().BoxTop(0) + 60;
    list.Mouse().LButtonDown(x, y);
    list.Mouse().MouseMove(x + c.move, y, false, false);
    EXPECT_EQ(list.Mouse().dragging.load() != 0, c.drag) << c.move;
    ListMouseResult up = list.Mouse().LButtonUp(x + c.move, y);
    EXPECT_EQ(up.openClicked, !c.drag) << c.move;
    EXPECT_EQ(list.opening.load(), c.drag ? 0 : 1);
  }
  // A drag from entry 0 onto entry 2 moves it there.
  qxtest::ScratchDir dir("list_reorder");
  LibraryList list;
  auto folder = std::make_unique<CLibItem>();
  folder->SetPath(dir.path());
  list.model->currentFolder = std::move(folder);
  Fill(list, 4, 800, 600);
  const int32_t y = list.Grid().BoxTop(0) + 60;
  list.Mouse().LButtonDown(list.Grid().BoxLeft(0) + 60, y);
  ListMouseResult move = list.Mouse().MouseMove(list.Grid().BoxLeft(2) + 60, y, false, false);
  EXPECT_TRUE(move.startDragScroll);
  ListMouseResult up = list.Mouse().LButtonUp(list.Grid().BoxLeft(2) + 60, y);
  EXPECT_TRUE(up.stopDragScroll);
  EXPECT_TRUE(up.saveInfoFile);
  std::vector<std::string> names;
  for (const auto& e : list.model->entries) names.push_back(e->name);
  EXPECT_EQ(names, (std::vector<std::string>{"f1.mp4", "f2.mp4", "f0.mp4", "f3.mp4"}));

  // The knob follows the drag by the grid's height over the track's.
  LibraryList tall;
  Fill(tall, 40, 800, 425);
  int32_t top = 0, height = 0;
  ASSERT_TRUE(tall.Grid().Knob(&top, &height));
  tall.Mouse().LButtonDown(795, top + 2);
  ASSERT_EQ(tall.Mouse().pressIndex.load(), -5);
  tall.Mouse().MouseMove(795, top + 2 + 100, false, false);
  EXPECT_EQ(tall.Grid().scroll.load(), 100 * 8 * 158 / 400);
  tall.Mouse().MouseMove(795, top + 2 + 1000, false, false);
  EXPECT_EQ(tall.Grid().scroll.load(), tall.Grid().MaxScroll());
  tall.Mouse().LButtonUp(795, 300);
  // A click on the track pages by 32; the wheel too, clamped.
  tall.Grid().scroll = 0;
  tall.Grid().Layout(800, 425);
  ASSERT_TRUE(tall.Grid().Knob(&top, &height));
  tall.Mouse().LButtonDown(795, 420);
  EXPECT_EQ(tall.Mouse().pressIndex.load(), -6);
  ListMouseResult page = tall.Mouse().LButtonUp(795, 420);
  EXPECT_TRUE(page.stopPageScroll);
  EXPECT_EQ(tall.Grid().scroll.load(), 32);
  EXPECT_TRUE(tall.Grid().Wheel(120));
  EXPECT_EQ(tall.Grid().scroll.load(), 0);
  EXPECT_FALSE(tall.Grid().Wheel(120));
  // A list no taller than its header does not scroll with the knob.
  LibraryList flat;
  Fill(flat, 40, 800, 25);
  flat.Mouse().pressIndex = -5;
  flat.Mouse().pressY = 10;
  flat.Mouse().DragKnob(100);
  EXPECT_EQ(flat.Grid().scroll.load(), 0);
}

TEST(LibraryListMouse, HeaderAndFolderClicksAskTheWorker) {
  qxtest::ScratchDir dir("list_clicks");
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  LibraryList list;
  list.measureHeader = Seven;
  auto root = std::make_unique<CLibItem>();
  root->SetPath(dir.path());
  list.Navigation().SetLibraryRoot(std::move(root));
  list.Grid().Layout(800, 600);
  ASSERT_EQ(list.model->Count(), 1);
  const int32_t x = list.Grid().BoxLeft(0) + 64, y = list.Grid().BoxTop(0) + 64;
  list.Mouse().MouseMove(x, y, false, false);
  list.Mouse().LButtonDown(x, y);
  ListMouseResult up = list.Mouse().LButtonUp(x, y);
  ASSERT_TRUE(up.enterFolder);
  EXPECT_EQ(up.enterFolder->GetPath(), dir.File("sub"));
  EXPECT_FALSE(up.openClicked);
  list.Navigation().EnterFolder(*up.enterFolder);
  list.Mouse().LButtonDown(10, 10);
  ListMouseResult header = list.Mouse().LButtonUp(10, 10);
  EXPECT_EQ(header.upLevel, 0);
  list.Mouse().LButtonDown(2, 10);
  EXPECT_EQ(list.Mouse().LButtonUp(2, 10).upLevel, -1);
}

}  // namespace
}  // namespace qx::player
