// The picture view's thumbnail mode in the running program, offscreen:
// Ctrl and Shift selection, dragging thumbnails to reorder or close items,
// clicks and keys, the hover tint, the thumbnail context menu and its
// commands on real files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture/core/view/command_states.h"
#include "platform/manual_clock.h"
#include "tests/picture/ui/view_input_program.h"
#include "tests/ui/support/inject.h"
#include "ui/canvas.h"
#include "ui/keys.h"

namespace qx::picture {
namespace {

using input_test::InputProgram;
using input_test::Q;
using input_test::Shell;
namespace fs = std::filesystem;

QPoint CellCentre(CDreampaintboxView& v, int32_t index) {
  BandRect r;
  EXPECT_TRUE(v.ThumbCellClientRect(index, &r)) << index;
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The application keeps the modifiers of the last input event it was sent:
// a plain move lets them go, so the next program sees no key held.
void ReleaseModifiers(CDreampaintboxView& v) {
  qxuitest::MouseMove(v, {0, 0});
}

std::vector<std::string> Names(const CDreampaintboxDoc& doc) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < doc.Core().itemCount; ++i)
    out.push_back(fs::path(doc.Core().items[i].path).filename().string());
  return out;
}

// Five items in thumbnail view, with room for all of them on one page.
#define START_THUMBNAILS(p)                                           \
  START_PROGRAM(p, 5, 64, 48);                                        \
  ASSERT_TRUE(p.h.Command(cmd::kThumbnailView));                      \
  ASSERT_EQ(p.Config().viewMode & 1, 1);                              \
  ASSERT_GE(p.doc->Core().Thumbnails().ThumbnailLayout().columns, 2); \
  p.view->Sets().Reset()

TEST(PictureViewThumbInput, CtrlAndShiftClicks) {
  START_THUMBNAILS(p);
  CDreampaintboxView& v = *p.view;
  struct Step {
    int32_t cell;
    Qt::KeyboardModifiers modifiers;
    std::vector<int32_t> selection;
  };
  const Step steps[] = {
      {2, Qt::ShiftModifier, {}},         // no anchor: nothing
      {1, Qt::ControlModifier, {1}},      // toggled on, anchor 1
      {3, Qt::ShiftModifier, {1, 2, 3}},  // range from the anchor
      {4, Qt::ShiftModifier, {1, 2, 3}},  // the anchor was used up
      {2, Qt::ControlModifier, {1, 3}},   // toggled off: ranges now deselect
      {0, Qt::ShiftModifier, {3}},        // 0 and 1 deselected
      {4, Qt::ControlModifier, {3, 4}},
  };
  for (const Step& s : steps) {
    qxuitest::MouseClick(v, CellCentre(v, s.cell), Qt::LeftButton, s.modifiers);
    std::vector<int32_t> sel = v.Sets().Selection();
    std::sort(sel.begin(), sel.end());
    EXPECT_EQ(sel, s.selection) << "cell " << s.cell;
    EXPECT_EQ(p.Config().viewMode & 1, 1);  // no click went through to the item
    EXPECT_EQ(v.DragWindow(), nullptr);
  }
  // Select all and deselect by their commands.
  ASSERT_TRUE(p.h.Command(33049));
  EXPECT_EQ(v.Sets().Selection().size(), 5u);
  qxuitest::MouseMove(v, {0, 0});  // off the cells: the count
  EXPECT_EQ(p.frame->PaneText(0), "5ファイル選択中");
  ASSERT_TRUE(p.h.Command(33051));
  EXPECT_TRUE(v.Sets().Selection().empty());
  ReleaseModifiers(v);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewThumbInput, DragReordersAndClosesAndClickOpens) {
  START_THUMBNAILS(p);
  CDreampaintboxView& v = *p.view;
  CDreampaintboxDoc& doc = *p.doc;
  const std::vector<std::string> before = Names(doc);
  v.Sets().Change([](ListSets& s) {
    s.AddToSelection(4);
    s.AddToCopySet(3);
  });
  // Cell 0 dragged onto cell 2.
  const QPoint from = CellCentre(v, 0), to = CellCentre(v, 2);
  qxuitest::MousePress(v, from);
  ASSERT_NE(v.DragWindow(), nullptr);
  EXPECT_EQ(v.input.draggedIndex, 0);
  qxuitest::MouseMove(v, {(from.x() + to.x()) / 2, to.y() + 3}, Qt::LeftButton);
  qxuitest::MouseMove(v, to, Qt::LeftButton);
  EXPECT_EQ(v.input.hoverCell, 2);
  p.h.Screenshot(*v.DragWindow(), "thumbnail-drag-window");
  qxuitest::MouseRelease(v, to);
  EXPECT_EQ(v.DragWindow(), nullptr);
  EXPECT_EQ(Names(doc), (std::vector<std::string>{before[1], before[2], before[0], before[3], before[4]}));
  EXPECT_TRUE(v.Sets().Selection().empty());
  EXPECT_TRUE(v.Sets().CopySet().empty());

  // Released off the grid: a modified item asks first; No keeps it.
  doc.Core().items[1].modified = 1;
  const QPoint off{v.Geometry().clientWidth - 2, v.Geometry().clientHeight - 2};
  ASSERT_LT(v.ThumbIndexAt({off.x(), off.y()}), 0);
  p.h.Prompts().Clear();
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  qxuitest::MousePress(v, CellCentre(v, 1));
  qxuitest::MouseMove(v, off, Qt::LeftButton);
  qxuitest::MouseRelease(v, off);
  ASSERT_EQ(p.h.Prompts().Count(qxui::PromptKind::MessageBox), 1u);
  EXPECT_EQ(p.h.Prompts().Records()[0].text, before[2] + "には未保存の更新があります。\n更新を破棄して閉じますか？");
  EXPECT_EQ(doc.Core().itemCount, 5);
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  qxuitest::MousePress(v, CellCentre(v, 1));
  qxuitest::MouseMove(v, off, Qt::LeftButton);
  qxuitest::MouseRelease(v, off);
  EXPECT_EQ(Names(doc), (std::vector<std::string>{before[1], before[0], before[3], before[4]}));
  // An unmodified item goes without a question.
  p.h.Prompts().Clear();
  qxuitest::MousePress(v, CellCentre(v, 3));
  qxuitest::MouseMove(v, off, Qt::LeftButton);
  qxuitest::MouseRelease(v, off);
  EXPECT_EQ(p.h.Prompts().Count(qxui::PromptKind::MessageBox), 0u);
  EXPECT_EQ(Names(doc), (std::vector<std::string>{before[1], before[0], before[3]}));

  // A click at level 0 leaves thumbnail view on the clicked item.
  qxuitest::MouseClick(v, CellCentre(v, 2));
  EXPECT_EQ(p.Config().viewMode & 1, 0);
  EXPECT_EQ(doc.Core().currentItem, 2);
  EXPECT_NE(p.frame->Text().find(before[3]), std::string::npos) << p.frame->Text();
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewThumbInput, LevelsByClickAndKeys) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  InputProgram p;
  ASSERT_TRUE(p.Start(5, 64, 48));
  p.Config().thumbPerPage = 2;  // 5 items: one level above the thumbnails
  ASSERT_TRUE(p.h.Command(cmd::kThumbnailView));
  CDreampaintboxView& v = *p.view;
  CDreampaintboxDoc& doc = *p.doc;
  ASSERT_GE(p.frame->MaximumLevel(), 1);
  // Shift+Up raises the level, Shift+Down lowers it, never below 0.
  qxuitest::KeyClick(v, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(v.AsViewFrame().Frame().ThumbnailLevel(), 0);
  qxuitest::KeyClick(v, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(v.AsViewFrame().Frame().ThumbnailLevel(), 1);
  doc.Core().ShowCurrentItem(0);
  // At level 1 a cell stands for two items: no drag window, no selection.
  const QPoint cell = CellCentre(v, 2);
  qxuitest::MousePress(v, cell, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(v.DragWindow(), nullptr);
  qxuitest::MouseRelease(v, cell, Qt::LeftButton, Qt::ControlModifier);
  // The click goes one level down, onto the clicked item's page.
  EXPECT_EQ(v.AsViewFrame().Frame().ThumbnailLevel(), 0);
  EXPECT_EQ(doc.Core().currentItem, 2);
  EXPECT_EQ(doc.Core().Thumbnails().thumbPage, 1);
  EXPECT_EQ(p.Config().viewMode & 1, 1);
  EXPECT_TRUE(v.Sets().Selection().empty());
  qxuitest::KeyClick(v, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(v.AsViewFrame().Frame().ThumbnailLevel(), 1);
  qxuitest::KeyClick(v, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(v.AsViewFrame().Frame().ThumbnailLevel(), 0);
  ReleaseModifiers(v);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewThumbInput, DragScrollsAtTheBottomAndTop) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  InputProgram p;
  qx::ManualClock& clock = p.h.Clock();  // timer 0 runs on it
  const std::string folder = p.h.HomeFile("pictures");
  fs::create_directories(folder);
  ASSERT_TRUE(Shell("convert-im6.q16 -size 16x16 xc:blue " + Q(folder + "/a00.png")));
  for (int i = 1; i < 40; ++i) fs::copy_file(folder + "/a00.png", folder + "/a" + std::to_string(10 + i) + ".png");
  ASSERT_TRUE(p.h.Start(std::make_unique<CDreampaintboxApp>(), {folder}));
  p.frame = dynamic_cast<CMainFrame*>(p.h.App().MainFrame());
  p.view = p.frame ? dynamic_cast<CDreampaintboxView*>(p.frame->ActiveView()) : nullptr;
  ASSERT_NE(p.view, nullptr);
  ASSERT_TRUE(p.h.Command(cmd::kThumbnailView));
  CDreampaintboxView& v = *p.view;
  ASSERT_GT(v.Geometry().displayHeight, v.Geometry().clientHeight + 40);  // the page scrolls
  const int32_t ch = v.Geometry().clientHeight;
  qxuitest::MousePress(v, CellCentre(v, 0));
  ASSERT_NE(v.DragWindow(), nullptr);
  qxuitest::MouseMove(v, {40, ch - 4}, Qt::LeftButton);  // within 16 pixels of the bottom
  clock.Advance(100);
  EXPECT_EQ(p.Scroll().y, 16);
  clock.Advance(100);
  EXPECT_EQ(p.Scroll().y, 32);
  qxuitest::MouseMove(v, {40, 10}, Qt::LeftButton);  // y <= 15: back up
  clock.Advance(100);
  EXPECT_EQ(p.Scroll().y, 16);
  EXPECT_EQ(p.Scroll().x, 0);
  qxuitest::MouseRelease(v, {40, 10});
  EXPECT_EQ(v.DragWindow(), nullptr);
  // Let go over its own cell away from the press point: not a click, no move.
  EXPECT_EQ(v.Doc()->Core().itemCount, 40);
  EXPECT_EQ(p.Config().viewMode & 1, 1);
  clock.Advance(300);  // the timer ended with the drag
  EXPECT_EQ(p.Scroll().y, 16);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewThumbInput, HoverTintAndFrames) {
  START_THUMBNAILS(p);
  CDreampaintboxView& v = *p.view;
  CDreampaintboxDoc& doc = *p.doc;
  const ConfigBlock& c = p.Config();
  qxuitest::MouseMove(v, CellCentre(v, 1));
  ASSERT_EQ(v.input.hoverCell, 1);
  EXPECT_EQ(p.frame->PaneText(0), doc.Core().items[1].path);  // the hover item's path
  qxui::Canvas shot;
  ASSERT_TRUE(v.Grab(&shot));
  p.h.Screenshot(v, "thumbnail-hover");
  BandRect r;
  ASSERT_TRUE(v.ThumbCellClientRect(1, &r));
  auto at = [&shot](int x, int y) {
    uint32_t px = 0;
    shot.ReadPixels(x, y, 1, 1, reinterpret_cast<uint8_t*>(&px), false);
    return px | 0xff000000u;
  };
  const ViewPoint page = v.ClientToPicture({r.left + 5, r.top + 5});
  const uint32_t under = doc.Core().edit.pixels()[static_cast<size_t>(page.y) * doc.Core().edit.width + page.x];
  EXPECT_EQ(at(r.left + 5, r.top + 5), TintHoverPixel(under, c.transparentBackColor, c.thumbCursorColor));
  const uint32_t cursor = 0xff000000u | SwapRedBlue(c.thumbCursorColor);
  EXPECT_EQ(at(r.left - 1, (r.top + r.bottom) / 2), cursor);  // the hover frame
  EXPECT_EQ(at(r.right, (r.top + r.bottom) / 2), cursor);
  // The current cell (item 0) carries the dotted frame.
  ASSERT_TRUE(v.ThumbCellClientRect(0, &r));
  EXPECT_EQ(at(r.left, r.top), 0xff000000u | SwapRedBlue(c.thumbCurrentColor));
  // Another cell: the tint follows.
  qxuitest::MouseMove(v, CellCentre(v, 3));
  EXPECT_EQ(v.input.hoverCell, 3);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewThumbInput, Keys) {
  START_THUMBNAILS(p);
  CDreampaintboxView& v = *p.view;
  const int32_t columns = p.doc->Core().Thumbnails().ThumbnailLayout().columns;
  qxuitest::KeyClick(v, Qt::Key_Right);  // from outside the page: the first cell, then on
  EXPECT_EQ(v.input.hoverCell, 1);
  qxuitest::KeyClick(v, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(v.input.hoverCell, 4);
  qxuitest::KeyClick(v, Qt::Key_Right);
  EXPECT_EQ(v.input.hoverCell, 4);  // within the page
  qxuitest::KeyClick(v, Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(v.input.hoverCell, 0);
  qxuitest::KeyClick(v, Qt::Key_Down);
  EXPECT_EQ(v.input.hoverCell, columns < 5 ? columns : 0);
  qxuitest::KeyClick(v, Qt::Key_Up);
  EXPECT_EQ(v.input.hoverCell, 0);
  qxuitest::KeyClick(v, Qt::Key_Right);
  qxuitest::KeyClick(v, Qt::Key_Space);  // 33080 on the hover cell
  EXPECT_EQ(v.Sets().Selection(), (std::vector<int32_t>{1}));
  qxuitest::KeyClick(v, Qt::Key_Right);
  qxuitest::KeyClick(v, Qt::Key_Right);
  qxuitest::KeyClick(v, Qt::Key_Space, Qt::ShiftModifier);  // 33083: range from the anchor
  EXPECT_EQ(v.Sets().Selection(), (std::vector<int32_t>{1, 2, 3}));
  qxuitest::KeyClick(v, Qt::Key_Return);  // level 0: leaves thumbnail view on the hover item
  EXPECT_EQ(p.Config().viewMode & 1, 0);
  EXPECT_EQ(p.doc->Core().currentItem, 3);
  ReleaseModifiers(v);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewThumbInput, ContextMenuStates) {
  START_THUMBNAILS(p);
  CDreampaintboxView& v = *p.view;
  struct Case {
    const char* name;
    std::vector<int32_t> selection, cut, copy;
    bool pasteOffered;
  };
  const Case cases[] = {
      {"nothing", {}, {}, {}, false},
      {"cut holds only the hover cell", {}, {2}, {}, false},
      {"cut elsewhere", {}, {0}, {}, true},
      {"copied", {}, {}, {2}, true},
  };
  for (const Case& c : cases) {
    v.Sets().Change([&c](ListSets& s) {
      s.Reset();
      for (int32_t i : c.selection) s.AddToSelection(i);
      for (int32_t i : c.cut) s.AddToCutSet(i);
      for (int32_t i : c.copy) s.AddToCopySet(i);
    });
    p.h.Prompts().Clear();
    qxuitest::MouseMove(v, CellCentre(v, 2));
    qxuitest::MouseClick(v, CellCentre(v, 2), Qt::RightButton);
    const std::vector<qxui::PromptRecord> r = p.h.Prompts().Records();
    ASSERT_EQ(r.size(), 1u) << c.name;
    const std::vector<int>& ids = r[0].enabledMenuIds;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 33077), c.pasteOffered ? 1 : 0) << c.name;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 33080), 1) << c.name;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 33323), c.copy.empty() ? 0 : 1) << c.name;
  }
  // The menu's choice runs on the item it was opened on.
  v.Sets().Reset();
  p.h.Prompts().AnswerMenu(33080);
  qxuitest::MouseClick(v, CellCentre(v, 3), Qt::RightButton);
  EXPECT_EQ(v.Sets().Selection(), (std::vector<int32_t>{3}));
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewThumbInput, ItemPasteCloseAndDeleteOnFiles) {
  START_THUMBNAILS(p);
  CDreampaintboxView& v = *p.view;
  CDreampaintboxDoc& doc = *p.doc;
  const std::vector<std::string> before = Names(doc);
  // Cut items go before the item the menu was opened on.
  v.Sets().Change([](ListSets& s) {
    s.AddToCutSet(3);
    s.AddToCutSet(0);
  });
  v.input.menuIndex = 2;
  ASSERT_TRUE(p.h.Command(33077));
  EXPECT_EQ(Names(doc), (std::vector<std::string>{before[1], before[0], before[3], before[2], before[4]}));
  EXPECT_TRUE(v.Sets().CutSet().empty());
  // Copied items come back as temporary copies, byte for byte.
  v.Sets().Change([](ListSets& s) { s.AddToCopySet(4); });
  v.input.menuIndex = 1;
  ASSERT_TRUE(p.h.Command(33077));
  ASSERT_EQ(doc.Core().itemCount, 6);
  EXPECT_EQ(doc.Core().items[1].temporary, 1);
  EXPECT_EQ(fs::path(doc.Core().items[1].path).extension(), ".png");
  EXPECT_TRUE(Shell("cmp " + Q(doc.Core().items[1].path) + " " + Q(doc.Core().items[5].path)));
  EXPECT_TRUE(v.Sets().CopySet().empty());

  // Close: a modified selected item asks once; No keeps them all.
  doc.Core().items[2].modified = 1;
  v.Sets().Change([](ListSets& s) {
    s.AddToSelection(2);
    s.AddToSelection(0);
  });
  p.h.Prompts().Clear();
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  ASSERT_TRUE(p.h.Command(33073));
  EXPECT_EQ(doc.Core().itemCount, 6);
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  ASSERT_TRUE(p.h.Command(33073));
  EXPECT_EQ(p.h.Prompts().Count(qxui::PromptKind::MessageBox), 2u);
  ASSERT_EQ(doc.Core().itemCount, 4);
  EXPECT_EQ(doc.Core().items[0].temporary, 1);
  EXPECT_EQ((std::vector<std::string>{Names(doc)[1], Names(doc)[2], Names(doc)[3]}),
            (std::vector<std::string>{before[3], before[2], before[4]}));
  EXPECT_TRUE(fs::exists(p.folder + "/" + before[1]));  // closing keeps the files

  // Delete: the file goes with its item; one in a folder that cannot be
  // written is reported and its item stays.
  const std::string locked = p.h.HomeFile("locked");
  fs::create_directories(locked);
  ASSERT_TRUE(Shell("convert-im6.q16 -size 8x8 xc:red " + Q(locked + "/kept.png")));
  ASSERT_EQ(doc.Core().ListFiles().ReadListFile([&] {
    const std::string list = p.h.HomeFile("l.qxl");
    std::ofstream(list) << "- Dreampaintbox File List Ver1.00 -\r\n" << locked << "/kept.png\r\n";
    return list;
  }()),
            5);
  // The folder is made read-only; root, which ignores that, gets an
  // immutable file instead where the file system has the attribute.
  ::chmod(locked.c_str(), 0555);
  const bool immutable = ::geteuid() == 0 && Shell("chattr +i " + Q(locked + "/kept.png"));
  const bool cannotDelete = ::geteuid() != 0 || immutable;
  int32_t keptIndex = -1, goneIndex = -1;
  for (int32_t i = 0; i < doc.Core().itemCount; ++i) {
    if (doc.Core().items[i].path == locked + "/kept.png") keptIndex = i;
    if (!doc.Core().items[i].temporary && doc.Core().items[i].path.find("/pictures/") != std::string::npos)
      goneIndex = i;
  }
  ASSERT_GE(keptIndex, 0);
  ASSERT_GE(goneIndex, 0);
  const std::string gone = doc.Core().items[goneIndex].path;
  v.Sets().Change([&](ListSets& s) {
    s.Reset();
    s.AddToSelection(keptIndex);
    s.AddToSelection(goneIndex);
  });
  p.h.Prompts().Clear();
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  ASSERT_TRUE(p.h.Command(33226));
  if (immutable) Shell("chattr -i " + Q(locked + "/kept.png"));
  ::chmod(locked.c_str(), 0755);
  EXPECT_FALSE(fs::exists(gone));
  std::vector<qxui::PromptRecord> r = p.h.Prompts().Records();
  ASSERT_GE(r.size(), 1u);
  EXPECT_EQ(r[0].text, "選択ファイルを削除して閉じます");
  if (cannotDelete) {
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].text, "kept.pngの削除に失敗しました");
    EXPECT_EQ(doc.Core().itemCount, 4);
    EXPECT_TRUE(fs::exists(locked + "/kept.png"));
  }
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);  // the temporary copy is closed unsaved
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
