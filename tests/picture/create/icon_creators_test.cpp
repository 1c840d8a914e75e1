// The icon, cursor and animated cursor creators run by their commands on a
// running program: dialogs 156, 158 and 163 driven by control id and by
// injected mouse events, and the files they write as icoutils, Pillow and a
// RIFF walk read them. Screenshots stay under
// build/test-artifacts/picture/create/icons/.
#include <gtest/gtest.h>

#include <QPoint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ui/progress_dlg.h"
#include "picture/create/ani_cursor_dialog.h"
#include "picture/create/cursor_dialog.h"
#include "picture/create/document_source.h"
#include "picture/create/frame_type_dialog.h"
#include "picture/create/icon_dialog.h"
#include "platform/manual_clock.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"
#include "ui/inject.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace icon_creators_test {

constexpr const char* kShots = "picture/create/icons";

// Splits on line feeds and drops empty lines, so a trailing newline or a blank line in a tool's
// output does not count. The tests below rely on this when they compare the number of lines with
// an exact count.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The client point at the middle of a magnified view's cell.
QPoint CellPoint(const CursorEditorPane& pane, int cx, int cy) {
  // A cell is 8 view units wide, so 8 * cx + 4 is its middle: cell 31 lies 252 units from the
  // view's origin. The scale is applied after the origin is added, and aiming at the middle keeps
  // the truncation to int from slipping into a neighbouring cell.
  const double s = pane.scale;
  return QPoint(int((pane.editor.originX + 8 * cx + 4) * s), int((pane.editor.originY + 8 * cy + 4) * s));
}

// The tests read the script's output by position: the anih line, the rate line, the seq line, then
// one line per frame. A cursor of n frames therefore gives n + 3 lines.
std::string AniWalk(const std::string& path) {
  return CommandOutput("/usr/bin/python3 '" + qxtest::SourceDir() + "/tests/picture/create/ani_walk.py' '" + path +
                       "'");
}

// A transparent 32 x 32 picture with an opaque red disc; a 64 x 32 one; a
// 3-frame GIF.
void MakeIconList(PictureProgram& p) {
  // The list stream closes when this function returns, so the names are on disk before a test
  // starts the program. A failed ASSERT here returns from this helper and not from the calling
  // test.
  std::ofstream list(p.File("QXList.txt"), std::ios::binary);
  // The circle has its centre at (32, 16) and a radius of 14. Fitted into 32 x 32 the 64 x 32
  // picture is halved to 32 x 16, so the disc has a radius of 7 around the middle and the corners
  // stay transparent. The cursor test picks its cells by this geometry.
  ASSERT_TRUE(
      Magick("-size 64x32 xc:none -fill '#c03010' -draw 'circle 32,16 32,2' -depth 8 '" + p.File("a.png") + "'"));
  // Each frame has one colour, so a rendering shows which page it came from: page 1 is the yellow
  // one.
  ASSERT_TRUE(Magick("-size 64x48 xc:green xc:yellow xc:white '" + p.File("b.gif") + "'"));
  ASSERT_TRUE(Magick("-size 32x32 xc:none -fill blue -draw 'rectangle 8,8 23,23' -depth 8 '" + p.File("c.png") + "'"));
  for (const char* name : {"a.png", "b.gif", "c.png"}) list << name << "\r\n";
}

// Changes one kind's source in the dialog, then reads the written icon with outside tools and
// compares two images with RenderCreatorImage. The dialog actions and the path answer are queued
// before the command is sent, because the dialog has already run and closed when Command returns.
TEST(IconCreatorTest, CommandWritesTenKindsFromTheirOwnPages) {
  PictureProgram p;
  MakeIconList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  ASSERT_EQ(p.doc->Core().itemCount, 3);
  const std::string out = p.File("ten.ico");
  p.h.Dialogs()
      .On(kIddMakeIcon)
      .Run([](qxui::Dialog& d) {
        auto& g = static_cast<CDlgMakeIcon&>(d);
        EXPECT_EQ(g.RenderCount(), 10);
        for (const IconKind& k : kIconKinds) EXPECT_EQ(d.Item(k.checkId).Check(), 1) << k.checkText;
        EXPECT_EQ(d.Item(kIdcIconKind).Count(), 10);
        EXPECT_TRUE(d.Item(kIdcSourceFile).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcSourcePage).IsEnabled());  // a.png has one page
        EXPECT_FALSE(d.Item(kIdcCreatorInput).IsVisible());
      })
      .Screenshot(qxuitest::ArtifactPath(kShots, "dialog156.png"))
      .Select(kIdcIconKind, 3)  // 32x32 16 colours from the GIF's second frame
      .Set(kIdcSourceFile, "1")
      .Click(kIdcCreatorInput)
      .Run([](qxui::Dialog& d) {
        // Switching to file 1 starts again at page 0, and the page box becomes usable since the
        // GIF has three pages, 0 to 2.
        EXPECT_EQ(d.Item(kIdcSourcePage).Int(), 0);
        EXPECT_TRUE(d.Item(kIdcSourcePage).IsEnabled());
        EXPECT_EQ(d.Item(kIdcSourcePageSpin).RangeMax(), 2);
      })
      .Set(kIdcSourcePage, "7")  // clamped to the last page
      .Click(kIdcCreatorInput)
      .Set(kIdcSourcePage, "1")
      .Click(kIdcCreatorInput)
      .Run([](qxui::Dialog& d) {
        auto& g = static_cast<CDlgMakeIcon&>(d);
        EXPECT_EQ(g.Records()[3].sourceFile, 1);
        EXPECT_EQ(g.Records()[3].sourcePage, 1);
        // Ten renderings when the dialog opens, then one for each of the three confirmed inputs:
        // file 1, page 7 taken as 2, and page 1. A count above 13 would mean that unchanged kinds
        // are rendered again.
        EXPECT_EQ(g.RenderCount(), 13);  // only the changed kind, once per change
      })
      .Select(kIdcIconKind, 0)
      .Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcSourceFile).Int(), 0); })
      .Ok();
  p.h.Prompts().AnswerPath(out);
  ASSERT_TRUE(p.h.Command(33022));
  ASSERT_EQ(p.h.Dialogs().Count(kIddMakeIcon), 1u);

  // icotool lists the ten images in kind order with their depths and tables.
  const std::vector<std::string> entries = Lines(CommandOutput("icotool -l '" + out + "'"));
  ASSERT_EQ(entries.size(), 10u) << CommandOutput("icotool -l '" + out + "'");
  for (int i = 0; i < 10; ++i) {
    const IconKind& k = kIconKinds[i];
    const std::string& e = entries[size_t(i)];
    SCOPED_TRACE(e);
    EXPECT_TRUE(Has(e, "--width=" + std::to_string(k.size) + " "));
    EXPECT_TRUE(Has(e, "--bit-depth=" + std::to_string(k.depth)));
    EXPECT_TRUE(Has(e, "--palette-size=" + std::to_string(k.colours)));
  }
  // The 256 entry is a PNG.
  const std::string bytes = FileBytes(out);
  // An icon file starts with a 6-byte header followed by 16 bytes per entry, so ten entries need
  // 166 bytes before the offset below can be read.
  ASSERT_GE(bytes.size(), 6u + 16 * 10);
  uint32_t offset = 0;
  // The image offset is the last 4 bytes of a directory entry. For the tenth entry that is 6 + 16
  // * 9 + 12 = byte 162. The value is stored little-endian, and copying it straight into the
  // integer relies on a little-endian host.
  std::memcpy(&offset, bytes.data() + 6 + 16 * 9 + 12, 4);
  ASSERT_LT(offset + 8, bytes.size());
  EXPECT_EQ(bytes.substr(offset, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Pillow agrees on the sizes.
  const std::string sizes = CommandOutput("/usr/bin/python3 -c \"from PIL import Image; print(sorted(Image.open('" +
                                          out + "').ico.sizes()))\"");
  EXPECT_TRUE(Has(sizes, "[(16, 16), (32, 32), (48, 48), (256, 256)]")) << sizes;

  // The 48 x 48 full-colour image holds RenderCreatorImage's alpha; the
  // 32 x 32 16-colour one the GIF's yellow second frame on rows 4-27.
  qxtest::ScratchDir x("icon_creator_x");
  // icotool counts images from 1, so -i 9 is kind 8 and -i 4 in the next call is kind 3.
  ASSERT_EQ(std::system(("icotool -x -i 9 -o '" + x.File("k8.png") + "' '" + out + "'").c_str()), 0);
  ASSERT_EQ(std::system(("icotool -x -i 4 -o '" + x.File("k3.png") + "' '" + out + "'").c_str()), 0);
  DocumentCreatorSource source(p.doc->Core());
  const std::vector<uint32_t> want = RenderCreatorImage(source, 0, 0, 48, 48, 32, 0);
  const std::vector<uint32_t> got = MagickPixels(x.File("k8.png"));
  ASSERT_EQ(got.size(), want.size());
  int32_t partial = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    // Only the alpha byte is compared for this image; its colours are left out.
    EXPECT_EQ(got[i] >> 24, want[i] >> 24) << i;
    partial += (want[i] >> 24) > 0 && (want[i] >> 24) < 255;
  }
  EXPECT_GT(partial, 0);  // the disc's smoothed rim
  const std::vector<uint32_t> k3 = MagickPixels(x.File("k3.png"));
  ASSERT_EQ(k3.size(), 32u * 32u);
  EXPECT_EQ(k3, RenderCreatorImage(source, 1, 1, 32, 32, 4, 0));
  // Half of 64 x 48 is 32 x 24, which leaves (32 - 24) / 2 = 4 empty rows above and below. Row 16
  // is inside the picture, row 3 is the last transparent row at the top and row 4 is the first
  // yellow one. The mask takes in alpha, red and green and leaves blue to the full comparison
  // above.
  EXPECT_EQ(k3[16 * 32 + 16] & 0xFFFFFF00u, 0xFFFFFF00u);  // yellow
  EXPECT_EQ(k3[3 * 32 + 16] >> 24, 0u);
  EXPECT_EQ(k3[4 * 32 + 16] & 0xFFFFFF00u, 0xFFFFFF00u);
}

TEST(IconCreatorTest, AllUntickedWritesAnEmptyIconAndFailuresKeepTheOldFile) {
  PictureProgram p;
  MakeIconList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  const std::string out = p.File("none.ico");
  // With every kind unticked no source is left to choose, so the file box and its spin must be
  // disabled as well.
  auto untickAll = [](qxui::DialogActions& a) {
    for (const IconKind& k : kIconKinds) a.Check(k.checkId, 0);
    a.Run([](qxui::Dialog& d) {
      EXPECT_FALSE(d.Item(kIdcSourceFile).IsEnabled());
      EXPECT_FALSE(d.Item(kIdcSourceFileSpin).IsEnabled());
    });
  };
  qxui::DialogActions& a = p.h.Dialogs().On(kIddMakeIcon);
  untickAll(a);
  a.Screenshot(qxuitest::ArtifactPath(kShots, "dialog156_unticked.png")).Ok();
  p.h.Prompts().AnswerPath(out);
  ASSERT_TRUE(p.h.Command(33022));
  // This is a header with no entries: reserved 0, type 1, count 0, each in two bytes. The explicit
  // length 6 is needed because the text begins with a zero byte and would otherwise end up empty.
  EXPECT_EQ(FileBytes(out), std::string("\0\0\1\0\0\0", 6));

  // A write that fails (a file size limit, a folder that is a file) shows the
  // message, keeps the old file and leaves the creator open.
  const std::string old(4096, 'o');
  const std::string kept = p.File("old.ico");
  std::ofstream(kept, std::ios::binary) << old;
  std::ofstream(p.File("afile"), std::ios::binary) << "x";
  p.h.Dialogs()
      .On(kIddMakeIcon)
      .Run([&](qxui::Dialog& d) {
        // Each OK asks for a path, so one answer is queued just before each click. The dialog
        // stays open after a failure, which lets the second failure run in the same dialog. Its
        // path cannot be opened because its parent is a plain file.
        p.h.Prompts().AnswerPath(kept);
        UnderFileSizeLimit(1024, [&] { d.Item(qxui::kIdOk).Click(); });
        EXPECT_FALSE(d.IsEnding());
        p.h.Prompts().AnswerPath(p.File("afile/x.ico"));
        d.Item(qxui::kIdOk).Click();
        EXPECT_FALSE(d.IsEnding());
      })
      .Cancel();
  ASSERT_TRUE(p.h.Command(33022));
  // One message per failed attempt, two in all, so the empty icon written earlier in this test
  // showed none.
  EXPECT_EQ(p.Messages(), (std::vector<std::string>{kCreatorSaveFailedText, kCreatorSaveFailedText}));
  EXPECT_EQ(FileBytes(kept), old);
}

// A 32 x 32 cursor with XOR pixels and hotspot (5, 7), made by the suite's
// writer (read back by icotool in the file's own tests).
void MakeXorCursor(const std::string& path) {
  CIconFile c;
  c.kind = kCursorKind;
  std::vector<uint32_t> pixels(32 * 32, 0xFF204060u);
  std::vector<uint8_t> map(32 * 32, 0);
  // Maps are stored row by row, so this marks column 3 of row 4. The tests that take this cursor
  // over look for the same index.
  map[3 + 32 * 4] = 1;
  // AddImage returns the index of the new image, and the hotspot is then set on that image before
  // the file is written.
  const int32_t i = c.AddImage(32, 32, 4, pixels.data(), map.data());
  c.images[size_t(i)].hotspotX = 5;
  c.images[size_t(i)].hotspotY = 7;
  ASSERT_EQ(c.Write(path), 0);
}

TEST(CursorCreatorTest, PicksHotspotAndXorPixelsWithTheMouse) {
  PictureProgram p;
  MakeIconList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  const std::string out = p.File("two.cur");
  // Cell (16, 16) is opaque, (0, 0) transparent in the 32 x 32 rendering
  // of a.png (the disc on rows 8-23).
  p.h.Dialogs()
      .On(kIddMakeCursor)
      .Run([](qxui::Dialog& d) {
        auto& c = static_cast<CDlgMakeCursor&>(d);
        CursorEditorPane& pane = c.Pane();
        EXPECT_EQ(d.Item(kIdcCursorDepth).CurSel(), 0);
        EXPECT_FALSE(d.Item(kIdcXorButton).IsEnabled());  // full colour
        // The first click on the button starts the hotspot mode. OK and Cancel are disabled until
        // a left click in the view picks a cell and ends the mode, so the dialog cannot be closed
        // halfway through.
        d.Item(kIdcHotspotButton).Click();
        EXPECT_EQ(d.Item(kIdcHotspotButton).Text(), kHotspotEndCaption);
        EXPECT_FALSE(d.Item(qxui::kIdOk).IsEnabled());
        EXPECT_FALSE(d.Item(qxui::kIdCancel).IsEnabled());
        qxui::MouseMove(d, CellPoint(pane, 31, 31));
        EXPECT_EQ(d.Item(kIdcCellText).Text(), "(31,31)");
        EXPECT_TRUE(d.HasCapture());
        qxui::MouseClick(d, CellPoint(pane, 31, 31), Qt::RightButton);  // right alone: nothing
        EXPECT_EQ(pane.editor.editorMode, kEditorHotspot);
        qxui::MouseClick(d, CellPoint(pane, 31, 31));
        EXPECT_EQ(pane.editor.editorMode, kEditorIdle);
        EXPECT_EQ(std::make_pair(pane.editor.hotspotX, pane.editor.hotspotY), std::make_pair(31, 31));
        EXPECT_EQ(d.Item(kIdcHotspotButton).Text(), kHotspotCaption);
        EXPECT_TRUE(d.Item(qxui::kIdOk).IsEnabled());
      })
      .Select(kIdcCursorDepth, 3)
      .Run([](qxui::Dialog& d) {
        auto& c = static_cast<CDlgMakeCursor&>(d);
        CursorEditorPane& pane = c.Pane();
        ASSERT_TRUE(d.Item(kIdcXorButton).IsEnabled());
        // Unlike the hotspot mode, this one stays on after a click in the view and ends when its
        // button is clicked again. That is why several cells can be marked in a row here.
        d.Item(kIdcXorButton).Click();
        EXPECT_EQ(d.Item(kIdcXorButton).Text(), kXorEndCaption);
        qxui::MouseClick(d, CellPoint(pane, 16, 16));
        qxui::MouseClick(d, CellPoint(pane, 0, 0));  // transparent: stays ordinary
        // A drag with the button held marks every cell passed.
        qxui::MousePress(d, CellPoint(pane, 10, 12));
        // Cells 10 to 12 of row 12 lie within the disc, the farthest about 6.5 cells from its
        // centre with a radius of 7. All three are therefore opaque and can be marked.
        qxui::MouseMove(d, CellPoint(pane, 11, 12), Qt::LeftButton);
        qxui::MouseMove(d, CellPoint(pane, 12, 12), Qt::LeftButton);
        qxui::MouseRelease(d, CellPoint(pane, 12, 12));
        qxui::MouseClick(d, CellPoint(pane, 11, 12), Qt::RightButton);  // cleared again
        // One pixel left of the view picks nothing.
        const QPoint left(int(160 * pane.scale) - 1, CellPoint(pane, 0, 17).y());
        // The point keeps the height of row 17, so it misses the view by its x alone. Leaving the
        // view empties the cell text and releases the mouse capture taken on entering.
        qxui::MouseClick(d, left);
        EXPECT_EQ(d.Item(kIdcCellText).Text(), "");
        EXPECT_FALSE(d.HasCapture());
        const CursorMap& m = pane.editor.xorMap;
        EXPECT_EQ(m[16 + 32 * 16], 1);
        EXPECT_EQ(m[0], 0);
        EXPECT_EQ(m[10 + 32 * 12], 1);
        EXPECT_EQ(m[11 + 32 * 12], 0);
        EXPECT_EQ(m[12 + 32 * 12], 1);
        // The three marks are (16, 16), (10, 12) and (12, 12). Cell (11, 12) was cleared by the
        // right button and (0, 0) was refused, and the total shows that no other cell was touched.
        EXPECT_EQ(std::count(m.begin(), m.end(), 1), 3);
      })
      .Screenshot(qxuitest::ArtifactPath(kShots, "dialog158.png"))
      .Click(kIdcXorButton)
      .Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcXorButton).Text(), kXorAgainCaption); })
      .Ok();
  p.h.Prompts().AnswerPath(out);
  ASSERT_TRUE(p.h.Command(33023));
  const std::string listing = CommandOutput("icotool -l '" + out + "'");
  EXPECT_TRUE(Has(listing, "--cursor")) << listing;
  EXPECT_TRUE(Has(listing, "--width=32 --height=32 --bit-depth=1 --palette-size=2")) << listing;
  EXPECT_TRUE(Has(listing, "--hotspot-x=31 --hotspot-y=31")) << listing;
  CIconFile back;
  ASSERT_EQ(back.Load(out), 0);
  ASSERT_EQ(back.images.size(), 1u);
  ASSERT_EQ(back.images[0].xorMap.size(), 1024u);
  EXPECT_EQ(back.images[0].xorMap[16 + 32 * 16], 1);
  EXPECT_EQ(back.images[0].xorMap[11 + 32 * 12], 0);
}

TEST(CursorCreatorTest, FullColourAndTakingACursorOver) {
  PictureProgram p;
  MakeIconList(p);
  MakeXorCursor(p.File("d.cur"));
  // Appending makes the cursor item 3, after the three names from MakeIconList. This must happen
  // before the program starts and reads the list.
  std::ofstream(p.File("QXList.txt"), std::ios::app) << "d.cur\r\n";
  ASSERT_TRUE(p.Start({p.dir}));
  ASSERT_EQ(p.doc->Core().itemCount, 4);
  const std::string full = p.File("full.cur");
  // Confirming the untouched dialog writes its starting values, which the listing shows as 32 bits
  // and hotspot (0, 0).
  p.h.Dialogs().On(kIddMakeCursor).Ok();
  p.h.Prompts().AnswerPath(full);
  ASSERT_TRUE(p.h.Command(33023));
  const std::string listing = CommandOutput("icotool -l '" + full + "'");
  EXPECT_TRUE(Has(listing, "--bit-depth=32")) << listing;
  EXPECT_TRUE(Has(listing, "--hotspot-x=0 --hotspot-y=0")) << listing;

  // Shown: the cursor. The editor opens with its hotspot, without its XOR
  // pixels; Enter in the file box takes them over.
  p.doc->Core().GoToItem(3);
  const std::string again = p.File("again.cur");
  p.h.Dialogs()
      .On(kIddMakeCursor)
      .Run([](qxui::Dialog& d) {
        CursorEditorPane& pane = static_cast<CDlgMakeCursor&>(d).Pane();
        EXPECT_EQ(std::make_pair(pane.editor.hotspotX, pane.editor.hotspotY), std::make_pair(5, 7));
        EXPECT_EQ(std::count(pane.editor.xorMap.begin(), pane.editor.xorMap.end(), 1), 0);
        EXPECT_EQ(d.Item(kIdcSourceFile).Int(), 3);
      })
      .Set(kIdcSourceFile, "3")
      .Click(kIdcCreatorInput)
      .Run([](qxui::Dialog& d) {
        CursorEditorPane& pane = static_cast<CDlgMakeCursor&>(d).Pane();
        EXPECT_EQ(pane.editor.xorMap[3 + 32 * 4], 1);
        EXPECT_EQ(std::count(pane.editor.xorMap.begin(), pane.editor.xorMap.end(), 1), 1);
      })
      .Select(kIdcCursorDepth, 2)
      .Ok();
  p.h.Prompts().AnswerPath(again);
  ASSERT_TRUE(p.h.Command(33023));
  CIconFile back;
  ASSERT_EQ(back.Load(again), 0);
  ASSERT_EQ(back.images.size(), 1u);
  // Choice 2 in the depth box is 4 bits. The hotspot and the XOR pixel taken over must survive the
  // change of depth made after them.
  EXPECT_EQ(back.images[0].depth, 4);
  EXPECT_EQ(back.images[0].hotspotX, 5);
  EXPECT_EQ(back.images[0].hotspotY, 7);
  ASSERT_EQ(back.images[0].xorMap.size(), 1024u);
  EXPECT_EQ(back.images[0].xorMap[3 + 32 * 4], 1);
}

// Holds the progress dialog's script until stopFlag reads 1, at most for kHangMs, so that a stuck
// writer does not block the test run for ever. It has to be queued on dialog 177 before the
// command, as that dialog opens after the creator's OK.
void LetProgressRun(qxui::DialogActions& a) {
  a.Run([](qxui::Dialog& d) {
    auto& progress = static_cast<CDlgProgress1&>(d);
    qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
  });
}

// A 4-frame animated cursor: depths 32, 8, 4, 1, hotspot (i, 2i), an XOR
// pixel at (i + 1, 1) in the frames below 32 bits, and 6 steps.
void MakeFourFrameAni(const std::string& path) {
  CAniCursor a;
  const int32_t depths[4] = {32, 8, 4, 1};
  for (int32_t i = 0; i < 4; ++i) {
    a.AddFrame();
    a.SetFrameDepth(i, depths[i]);
    a.SetFrameHotspot(i, i, 2 * i);
    std::vector<uint8_t> map(1024, 0);
    // Index i + 1 + 32 is column i + 1 of row 1, a different column for each frame, so maps
    // swapped between frames would be noticed. The 32-bit frame keeps an empty map.
    if (depths[i] < 32) map[size_t(i + 1 + 32)] = 1;
    a.SetFrameXorMap(i, map.data());
    std::vector<uint32_t> pixels(1024, i % 2 ? 0xFFFFFFFFu : 0xFF3060C0u);
    a.SetFramePixels(i, pixels.data());
  }
  // The header's 4 frames and 6 steps must agree with the four frames added above and with the six
  // entries in both tables below. The sequence goes back over frames 2 and 1, so steps and frames
  // cannot be mistaken for each other.
  a.header = AniHeader{36, 4, 6, 32, 32, 0, 1, 1, 1};
  a.stepCount = 6;
  a.sequence = {0, 1, 2, 3, 2, 1};
  a.rates = {3, 4, 5, 6, 7, 8};
  ASSERT_EQ(a.Save(path), 0);
}

TEST(AniCursorCreatorDialogTest, ShownPictureGivesOneFrameAndOneStep) {
  PictureProgram p;
  MakeIconList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  const std::string out = p.File("one.ani");
  p.h.Dialogs().On(kIddFrameType).Check(kIdcChoiceShownPicture).Ok();
  p.h.Dialogs()
      .On(kIddMakeAniCursor)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcAniFrameCount).Text(), "(全フレーム数: 1)");
        EXPECT_FALSE(d.Item(kIdcAniDeleteStep).IsEnabled());  // the only step
        EXPECT_FALSE(d.Item(kIdcXorButton).IsEnabled());      // full colour
      })
      .Ok();
  p.h.Prompts().AnswerPath(out);
  // The three dialogs open one after another: frame type, creator, progress. Each has its own
  // queued script, and the path answer is used between the creator's OK and the writing.
  LetProgressRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(33024));
  const std::vector<std::string> walk = Lines(AniWalk(out));
  ASSERT_EQ(walk.size(), 4u) << AniWalk(out);
  EXPECT_EQ(walk[0], "anih 1 1 32 32 1");
  EXPECT_EQ(walk[1], "rate 1");
  EXPECT_EQ(walk[2], "seq 0");
  EXPECT_TRUE(Has(walk[3], "--cursor --index=1 --width=32 --height=32 --bit-depth=32")) << walk[3];
}

TEST(AniCursorCreatorDialogTest, ShownAnimatedCursorKeepsDepthsHotspotsMapsAndSteps) {
  PictureProgram p;
  ASSERT_TRUE(Magick("-size 40x30 xc:orange '" + p.File("a.png") + "'"));
  MakeFourFrameAni(p.File("b.ani"));
  ASSERT_TRUE(p.Start({p.dir}));
  ASSERT_EQ(p.doc->Core().itemCount, 2);
  p.doc->Core().GoToItem(1);
  const std::string out = p.File("kept.ani");
  p.h.Dialogs().On(kIddFrameType).Check(kIdcChoiceShownFile).Ok();
  p.h.Dialogs()
      .On(kIddMakeAniCursor)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcAniFrameCount).Text(), "(全フレーム数: 4)");
        // Steps are numbered from 0, so six steps give a highest number of 5. The time 3 below is
        // the first entry of the file's rate table.
        EXPECT_EQ(d.Item(kIdcAniStepSpin).RangeMax(), 5);
        EXPECT_EQ(d.Item(kIdcAniTime).Int(), 3);
      })
      .Set(kIdcAniFrame, "2")
      .Click(kIdcCreatorInput)
      .Run([](qxui::Dialog& d) {
        auto& g = static_cast<CDlgMakeAniCur&>(d);
        // Frame 2 was made with 4 bits, hotspot (2, 4) and its XOR pixel in column 3 of row 1. The
        // labels give its source as item 1, page 2.
        EXPECT_EQ(d.Item(kIdcCursorDepth).CurSel(), 2);  // 16 colours
        EXPECT_EQ(g.Pane().editor.hotspotY, 4);
        EXPECT_EQ(g.Pane().editor.xorMap[3 + 32], 1);
        EXPECT_EQ(d.Item(kIdcAniItemLabel).Text(), "1");
        EXPECT_EQ(d.Item(kIdcAniPageLabel).Text(), "2");
      })
      .Ok();
  p.h.Prompts().AnswerPath(out);
  LetProgressRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(33024));
  const std::vector<std::string> walk = Lines(AniWalk(out));
  ASSERT_EQ(walk.size(), 7u) << AniWalk(out);
  EXPECT_EQ(walk[0], "anih 4 6 32 32 1");
  EXPECT_EQ(walk[1], "rate 3 4 5 6 7 8");
  EXPECT_EQ(walk[2], "seq 0 1 2 3 2 1");
  const int depths[4] = {32, 8, 4, 1};
  for (int i = 0; i < 4; ++i) {
    const std::string& e = walk[size_t(3 + i)];
    EXPECT_TRUE(Has(e, "--bit-depth=" + std::to_string(depths[i]) + " ")) << e;
    EXPECT_TRUE(Has(e, "--hotspot-x=" + std::to_string(i) + " --hotspot-y=" + std::to_string(2 * i))) << e;
  }
  CAniCursor back;
  back.Load(out);
  ASSERT_EQ(back.frameCount, 4);
  // Starts at 1 because frame 0 has 32 bits and was made without XOR pixels.
  for (int i = 1; i < 4; ++i) {
    const std::vector<uint8_t>& m = back.frameTable[size_t(i)]->images[0].xorMap;
    ASSERT_EQ(m.size(), 1024u) << i;
    EXPECT_EQ(std::count(m.begin(), m.end(), 1), 1) << i;
    EXPECT_EQ(m[size_t(i + 1 + 32)], 1) << i;
  }
}

// A 16 x 16 cursor with hotspot (9, 3) and XOR pixels.
void MakeSmallCursor(const std::string& path) {
  CIconFile c;
  c.kind = kCursorKind;
  std::vector<uint32_t> pixels(16 * 16, 0xFF808080u);
  // Every cell is marked, so even a partial takeover into the 32 x 32 map would show up in the
  // count that the test expects to be 0.
  std::vector<uint8_t> map(16 * 16, 1);
  const int32_t i = c.AddImage(16, 16, 4, pixels.data(), map.data());
  c.images[size_t(i)].hotspotX = 9;
  c.images[size_t(i)].hotspotY = 3;
  ASSERT_EQ(c.Write(path), 0);
}

TEST(AniCursorCreatorDialogTest, StepsTestPlayAndHotspotForAllFrames) {
  PictureProgram p;
  MakeSmallCursor(p.File("a.cur"));
  ASSERT_EQ(
      std::system(("ffmpeg -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 -y '" + p.File("b.jpg") + "'").c_str()),
      0);
  ASSERT_TRUE(p.Start({p.dir}));
  ASSERT_EQ(p.doc->Core().itemCount, 2);
  qx::ManualClock& clock = p.h.Clock();
  const std::string out = p.File("steps.ani");
  // The answers are used in the order the message boxes appear: first the one for the time of all
  // steps, later the one for the hotspot. Swapping these two lines would give each box the other's
  // answer.
  p.h.Prompts().AnswerMessageBox(qxui::kIdOk);   // every step's time to 12
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);  // the hotspot to every frame
  p.h.Dialogs().On(kIddFrameType).Ok();
  p.h.Dialogs()
      .On(kIddMakeAniCursor)
      .Run([](qxui::Dialog& d) {
        auto& g = static_cast<CDlgMakeAniCur&>(d);
        // The cursor's frame: its hotspot, no XOR pixels (not 32 x 32); the
        // photo's (0, 0).
        EXPECT_EQ(g.Creator().FrameHotspotX(0), 9);
        EXPECT_EQ(g.Creator().FrameHotspotY(0), 3);
        const CursorMap m = g.Creator().FrameXorMap(0);
        EXPECT_EQ(std::count(m.begin(), m.end(), 1), 0);
        EXPECT_EQ(g.Creator().FrameHotspotX(1), 0);
        EXPECT_EQ(g.Creator().steps.size(), 2u);
      })
      .Set(kIdcAniTime, "12")
      .Click(kIdcAniTimeAll)
      // Numbers past the tables are clamped: step 1, its frame 1.
      .Set(kIdcAniStep, "99")
      .Click(kIdcCreatorInput)
      .Set(kIdcAniStepFrame, "99")
      .Set(kIdcAniFrame, "99")
      .Click(kIdcCreatorInput)
      .Run([](qxui::Dialog& d) {
        auto& g = static_cast<CDlgMakeAniCur&>(d);
        EXPECT_EQ(d.Item(kIdcAniStep).Int(), 1);
        EXPECT_EQ(d.Item(kIdcAniStepFrame).Int(), 1);
        EXPECT_EQ(d.Item(kIdcAniFrame).Int(), 1);
        // The step holds its frame and its time: frame 1 from the clamped 99, and 12 from the
        // button that sets every step's time.
        EXPECT_EQ(g.Creator().steps[1], (AniCursorStep{1, 12}));
      })
      .Set(kIdcAniStep, "0")
      .Click(kIdcCreatorInput)
      .Set(kIdcAniTime, "30")
      .Click(kIdcCreatorInput)
      .Click(kIdcAniTest)
      .Run([&clock](qxui::Dialog& d) {
        auto& g = static_cast<CDlgMakeAniCur&>(d);
        EXPECT_TRUE(g.TestRunning());
        EXPECT_FALSE(d.Item(qxui::kIdOk).IsEnabled());
        // The test button has to stay enabled while the test plays, since a second click on it is
        // what ends the playing.
        EXPECT_TRUE(d.Item(kIdcAniTest).IsEnabled());
        EXPECT_EQ(d.Item(kIdcAniTest).Text(), "テストの終了(&T)");
        // The manual clock stops 1 ms before step 0 is due to end. Running the posted work then
        // gives a timer that fires too early the chance to show itself, before the last
        // millisecond moves on to step 1.
        clock.Advance(497);
        qxuitest::RunPosted();
        EXPECT_EQ(g.CurrentStep(), 0);
        clock.Advance(1);  // 30 x 16.6 = 498 ms
        EXPECT_TRUE(qxuitest::RunUntil([&] { return g.CurrentStep() == 1; }));
        EXPECT_EQ(d.Item(kIdcAniFrame).Int(), 1);
        EXPECT_EQ(d.Item(kIdcAniTime).Int(), 12);
      })
      .Screenshot(qxuitest::ArtifactPath(kShots, "dialog163_test.png"))
      .Click(kIdcAniTest)
      .Run([](qxui::Dialog& d) {
        auto& g = static_cast<CDlgMakeAniCur&>(d);
        EXPECT_FALSE(g.TestRunning());
        EXPECT_EQ(d.Item(kIdcAniTest).Text(), "アニメーションテスト(&T)");
        d.Item(kIdcHotspotButton).Click();
        // This click also raises the message that offers the hotspot to all frames, answered with
        // the Yes queued at the start. Both frames in the written file therefore carry (3, 4),
        // though only one was shown.
        qxui::MouseClick(d, CellPoint(g.Pane(), 3, 4));  // picks and ends the mode
        EXPECT_EQ(g.Pane().editor.editorMode, kEditorIdle);
        EXPECT_EQ(g.Creator().FrameHotspotX(0), 3);
        EXPECT_EQ(g.Creator().FrameHotspotY(0), 4);
      })
      .Ok();
  p.h.Prompts().AnswerPath(out);
  LetProgressRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(33024));
  std::vector<std::string> texts;
  // The records are filtered by kind so that just the message boxes are compared, in the order
  // they appeared.
  for (const qxui::PromptRecord& r : p.h.Prompts().Records())
    if (r.kind == qxui::PromptKind::MessageBox) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"全ステップの表示時間を12に変更します", kApplyToAllFramesText}));
  const std::vector<std::string> walk = Lines(AniWalk(out));
  ASSERT_EQ(walk.size(), 5u) << AniWalk(out);
  EXPECT_EQ(walk[0], "anih 2 2 32 32 1");
  EXPECT_EQ(walk[1], "rate 30 12");
  EXPECT_EQ(walk[2], "seq 0 1");
  for (int i = 3; i < 5; ++i) EXPECT_TRUE(Has(walk[size_t(i)], "--hotspot-x=3 --hotspot-y=4")) << walk[size_t(i)];
}

TEST(AniCursorCreatorDialogTest, StopWritesNothingAndFailureKeepsTheOldFile) {
  PictureProgram p;
  MakeIconList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  const std::string out = p.File("stopped.ani");
  // The writer waits on the document while the stop is given, so it stops
  // after its first frame whatever the machine's speed.
  qx::Mutex& docMutex = p.doc->Core().DocumentMutex();
  p.h.Dialogs().On(kIddFrameType).Ok();
  p.h.Dialogs().On(kIddMakeAniCursor).Run([&](qxui::Dialog& d) {
    // The document is locked before OK starts the writer, and the progress dialog's script unlocks
    // it after setting the stop flag. Unlocking first would let the writer carry on with further
    // frames before it sees the flag.
    docMutex.Lock();
    d.Item(qxui::kIdOk).Click();
  });
  LetProgressRun(p.h.Dialogs().On(177).Run([&](qxui::Dialog& d) {
    static_cast<CDlgProgress1&>(d).stopFlag = 1;
    docMutex.Unlock();
  }));
  p.h.Prompts().AnswerPath(out);
  ASSERT_TRUE(p.h.Command(33024));
  // Nothing left in the queue proves that the progress dialog really opened and ran its script,
  // which is also where the mutex is released.
  EXPECT_EQ(p.h.Dialogs().Pending(), 0u);
  for (const qxui::DialogRecord& r : p.h.Dialogs().Records())
    if (r.id == kIddMakeAniCursor) {
      // Stopping the writer does not change how the creator ends: its result is still OK, although
      // no file is written.
      EXPECT_EQ(r.result, qxui::kIdOk);
    }
  EXPECT_FALSE(std::filesystem::exists(out));

  const std::string old(4096, 'o');
  std::ofstream(out, std::ios::binary) << old;
  p.h.Dialogs().On(kIddFrameType).Ok();
  p.h.Dialogs().On(kIddMakeAniCursor).Ok();
  p.h.Prompts().AnswerPath(out);
  LetProgressRun(p.h.Dialogs().On(177));
  // The limit covers the whole command because the file is written while it runs. The pixels of a
  // single 32 x 32 frame at 32 bits already take 4096 bytes, well above 1024.
  UnderFileSizeLimit(1024, [&] { ASSERT_TRUE(p.h.Command(33024)); });
  // One message for the whole test: the failed write reports itself, while the earlier stop showed
  // none.
  EXPECT_EQ(p.Messages(), std::vector<std::string>{kCreatorSaveFailedText});
  EXPECT_EQ(FileBytes(out), old);
}

}  // namespace icon_creators_test
}  // namespace qx::picture
