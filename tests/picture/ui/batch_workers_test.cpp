// The document's batch workers in the running program: each runs on its
// thread under the progress dialog, by command id or by the start its
// dialog will call, on files made by ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/progress_dlg.h"
#include "picture/ui/compound_pos_dlg.h"
#include "picture/ui/save_dialogs.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "ui/dialog.h"
#include "ui/dialog_script.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

// A folder opened in the given order.
void MakeFolder(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  fs::create_directories(dir);
  std::ofstream list(dir + "/QXList.txt", std::ios::binary);
  for (const auto& [name, args] : files) {
    ASSERT_TRUE(Magick(args + " '" + dir + "/" + name + "'")) << args;
    list << name << "\r\n";
  }
}

void Cut(PictureProgram& p, int32_t item, qxui::Rect region) {
  p.doc->Core().GoToItem(item);
  p.fv->hasRegion = true;
  p.fv->region = region;
  ASSERT_TRUE(p.h.Command(33140));
}

TEST(PictureBatchWorkers, SaveAllWritesModifiedItemsAndStopsWhenAsked) {
  PictureProgram p;
  const std::string dir = p.File("f");
  MakeFolder(dir, {{"a.png", "rose:"}, {"b.png", "-size 12x9 xc:lime"}, {"c.png", "rose:"}});
  fs::copy_file(dir + "/a.png", p.File("a-original.png"));
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  EXPECT_FALSE(p.h.State(33029).enabled) << "nothing modified";
  Cut(p, 0, {0, 0, 9, 9});
  Cut(p, 2, {10, 10, 14, 14});
  doc.Core().GoToItem(1);
  const std::string b = FileBytes(dir + "/b.png");
  EXPECT_TRUE(p.h.State(33029).enabled);
  auto& block = p.h.Dialogs().On(177).Screenshot(p.h.Artifact("progress-save-all.png"));
  LetBatchRun(block);
  ASSERT_TRUE(p.h.Command(33029));
  EXPECT_EQ(p.h.Dialogs().Count(177), 1u);
  EXPECT_FALSE(doc.Core().items[0].modified);
  EXPECT_FALSE(doc.Core().items[2].modified);
  EXPECT_EQ(doc.Core().currentItem, 1) << "the current item comes back";
  EXPECT_EQ(DifferentPixels(p.File("a-original.png"), dir + "/a.png"), 100);
  EXPECT_EQ(DifferentPixels(p.File("a-original.png"), dir + "/c.png"), 25);
  EXPECT_EQ(FileBytes(dir + "/b.png"), b);
  EXPECT_FALSE(p.h.State(33029).enabled);
  EXPECT_EQ(p.frame->Text().find('*'), std::string::npos) << p.frame->Text();

  // Under a file size limit: the message once, the items stay modified.
  Cut(p, 0, {0, 0, 1, 1});
  Cut(p, 2, {0, 0, 1, 1});
  const std::string a = FileBytes(dir + "/a.png");
  const size_t messages = p.Messages().size();
  LetBatchRun(p.h.Dialogs().On(177));
  bool ran = false;
  UnderFileSizeLimit(1024, [&] { ran = p.h.Command(33029); });
  ASSERT_TRUE(ran);
  ASSERT_TRUE(p.h.RunUntil([&] { return p.Messages().size() > messages; }));
  const std::vector<std::string> shown = p.Messages();
  EXPECT_EQ(std::count(shown.begin() + messages, shown.end(), "保存処理に失敗しました"), 1)
      << ::testing::PrintToString(std::vector<std::string>(shown.begin() + messages, shown.end()));
  EXPECT_TRUE(doc.Core().items[0].modified);
  EXPECT_TRUE(doc.Core().items[2].modified);
  EXPECT_EQ(FileBytes(dir + "/a.png"), a);

  // Stop pressed before the worker gets the list: it ends before its first
  // step, both stay modified. The document is held from before the command
  // until the click, so the worker, which starts once the dialog is up,
  // waits for it (the thumbnail thread, which the batch stops first, is
  // stopped before).
  doc.Core().ViewFrame().View().StopThumbnailThread();
  auto held = std::make_unique<qx::MutexLock>(doc.Core().DocumentMutex());
  p.h.Dialogs().On(177).Run([&](qxui::Dialog& d) {
    d.Item(kIdcProgressStop).Click();
    held.reset();
  });
  ASSERT_TRUE(p.h.Command(33029));
  EXPECT_TRUE(doc.Core().items[0].modified);
  EXPECT_TRUE(doc.Core().items[2].modified);
}

TEST(PictureBatchWorkers, ExpandPagesAddsEveryFrameBehindTheItem) {
  PictureProgram p;
  const std::string dir = p.File("f");
  MakeFolder(dir, {{"one.png", "-size 5x5 xc:gray"},
                   {"anim.gif", "-size 8x6 xc:red xc:lime xc:blue -set delay 10"},
                   {"two.png", "-size 5x5 xc:white"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  EXPECT_FALSE(p.h.State(33055).enabled) << "one page";
  doc.Core().GoToItem(1);
  ASSERT_EQ(doc.Core().items[1].pageCount, 3);
  EXPECT_TRUE(p.h.State(33055).enabled);
  EXPECT_FALSE(p.h.State(32906).enabled) << "a GIF of several frames is read-only";
  LetBatchRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(33055));
  ASSERT_EQ(doc.Core().itemCount, 6);
  const uint32_t colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const FileListItem& item = doc.Core().items[2 + i];
    EXPECT_TRUE(item.temporary);
    EXPECT_EQ(Identify(item.path), "PNG 8x6");
    const std::vector<uint32_t> px = MagickPixels(item.path);
    ASSERT_EQ(px.size(), 48u);
    EXPECT_EQ(px[0], colours[i]);
  }
  EXPECT_EQ(p.Name(5), "two.png");
}

TEST(PictureBatchWorkers, SaveToOtherFilesNamesKeepsFormatsAndStopsAtAnUnwritableTarget) {
  PictureProgram p;
  const std::string dir = p.File("f");
  MakeFolder(dir, {{"x.png", "rose:"},
                   {"Y.BMP", "-size 9x7 xc:navy"},
                   {"anim.gif", "-size 8x6 xc:red xc:lime -set delay 10"},
                   {"z.tif", "-size 6x4 xc:teal"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  doc.Core().GoToItem(2);
  const std::string out = p.File("out");
  fs::create_directories(out);

  // Numbered, in the order of the selection.
  SaveToOtherFileJob numbered;
  numbered.format = kImageFormatPNG;
  numbered.extension = "png";
  numbered.numbered = 1;
  numbered.digits = 3;
  numbered.startNumber = 1;
  numbered.folder = out;
  numbered.baseName = "pic";
  numbered.selection = {3, 0, 1};
  LetBatchRun(p.h.Dialogs().On(177));
  doc.Batches().SaveToOtherFiles(numbered);
  EXPECT_EQ(Identify(out + "/pic001.png"), "PNG 6x4");
  EXPECT_EQ(Identify(out + "/pic002.png"), "PNG 70x46");
  EXPECT_EQ(Identify(out + "/pic003.png"), "PNG 9x7");
  EXPECT_EQ(DifferentPixels(dir + "/x.png", out + "/pic002.png"), 0);
  EXPECT_EQ(DifferentPixels(dir + "/Y.BMP", out + "/pic003.png"), 0);
  EXPECT_EQ(doc.Core().currentItem, 2) << "the current item comes back";

  // Unchanged formats with their own lower-case extensions; the GIF of
  // several frames is read-only and skipped; the folder's list follows.
  SaveToOtherFileJob keep;
  keep.folder = out + "/keep";
  fs::create_directories(keep.folder);
  keep.writeList = 1;
  keep.selection = {1, 2, 0};
  LetBatchRun(p.h.Dialogs().On(177));
  doc.Batches().SaveToOtherFiles(keep);
  EXPECT_EQ(Identify(keep.folder + "/Y.bmp"), "BMP3 9x7");
  EXPECT_EQ(Identify(keep.folder + "/x.png"), "PNG 70x46");
  EXPECT_FALSE(fs::exists(keep.folder + "/anim.gif"));
  EXPECT_EQ(FileBytes(keep.folder + "/QXList.txt"), "Y.bmp\r\nx.png\r\n");

  // An existing target that cannot be written keeps its bytes; the run ends
  // with the message and the files before stay.
  const std::string old = FileBytes(out + "/pic002.png");
  std::error_code ec;
  fs::remove(out + "/pic001.png", ec);
  numbered.selection = {3, 0, 1};
  LetBatchRun(p.h.Dialogs().On(177));
  UnderFileSizeLimit(2048, [&] { doc.Batches().SaveToOtherFiles(numbered); });
  EXPECT_EQ(p.Messages().back(), "書き込みできないため処理を終了します\n\nパス: " + out + "/pic002.png");
  EXPECT_EQ(Identify(out + "/pic001.png"), "PNG 6x4") << "saved before";
  EXPECT_EQ(FileBytes(out + "/pic002.png"), old);
  EXPECT_EQ(Identify(out + "/pic003.png"), "PNG 9x7");
}

TEST(PictureBatchWorkers, ComposeBlendsCopiesOntoTheCellsFromTheHoverOn) {
  PictureProgram p;
  const std::string dir = p.File("f");
  // Sources: opaque red and a half-transparent blue; targets with an alpha
  // of 128 (0x80) that the composition keeps.
  MakeFolder(dir, {{"s0.png", "-size 20x15 xc:red"},
                   {"s1.png", "-size 20x15 xc:'rgba(0,0,255,0.5)'"},
                   {"t0.png", "-size 20x15 xc:'rgba(0,255,0,0.5)'"},
                   {"t1.png", "-size 20x15 xc:'rgba(0,255,0,0.5)'"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  const std::vector<uint32_t> target = MagickPixels(dir + "/t0.png");
  const uint32_t ta = target[0] >> 24, sa = MagickPixels(dir + "/s1.png")[0] >> 24;
  ASSERT_TRUE(ta > 0 && ta < 255 && sa > 0 && sa < 255) << ta << " " << sa;
  // Two copies two places before the end: both are composed.
  p.fv->sets.AddToCopySet(0);
  p.fv->sets.AddToCopySet(1);
  p.fv->sets.AddToCutSet(1);
  p.fv->hover = 2;
  p.h.Dialogs().On(233).Set(kIdcCompoundX, "0").Set(kIdcCompoundY, "0").Ok();
  LetBatchRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(33323));
  EXPECT_TRUE(p.fv->sets.CopySet().empty());
  EXPECT_TRUE(p.fv->sets.CutSet().empty());
  PictureRecord px;
  ASSERT_TRUE(doc.Core().GetPagePixels(2, 0, &px));
  EXPECT_EQ(px.pixels()[0], ta << 24 | 0xFF0000u) << "red over green, the target's alpha kept";
  ASSERT_TRUE(doc.Core().GetPagePixels(3, 0, &px));
  // Blue of alpha sa over green: B = 255 sa / 255, G = 255 (255 - sa) / 255.
  const uint32_t blended = ta << 24 | ((255u * (255 - sa) / 255) << 8) | (255u * sa / 255);
  EXPECT_EQ(px.pixels()[0], blended) << std::hex << px.pixels()[0];
  EXPECT_TRUE(doc.Core().items[2].modified && doc.Core().items[3].modified);
  EXPECT_EQ(doc.Core().items[2].undoPos, 1) << "each target's pixels became an undo step";

  // One place before the end: only the first copy; offset (-10, -10) skips
  // ten rows and columns of the source.
  p.fv->sets.AddToCopySet(1);
  p.fv->sets.AddToCopySet(0);
  p.fv->hover = 3;
  p.h.Dialogs().On(233).Set(kIdcCompoundX, "-10").Set(kIdcCompoundY, "-10").Ok();
  LetBatchRun(p.h.Dialogs().On(177));
  doc.Core().GoToItem(3);
  doc.Core().Undo().UndoCurrentItem();  // back to plain green
  ASSERT_TRUE(p.h.Command(33323));
  ASSERT_TRUE(doc.Core().GetPagePixels(3, 0, &px));
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(px.pixels()[y * 20 + x], x < 10 && y < 5 ? blended : target[y * 20 + x]) << x << "," << y;
  // The dialog keeps its values for the run; out of range is refused.
  p.fv->sets.AddToCopySet(0);
  p.h.Dialogs()
      .On(233)
      .Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcCompoundX).Text(), "-10"); })
      .Set(kIdcCompoundX, "10000")
      .Ok()
      .Cancel();
  ASSERT_TRUE(p.h.Command(33323));
  EXPECT_EQ(p.h.Dialogs().Count(177), 2u) << "refused: no batch";
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

TEST(PictureBatchWorkers, DialogsStartDuplicatesSavesToOtherFilesAndTemporarySaves) {
  PictureProgram p;
  const std::string dir = p.File("f");
  MakeFolder(dir, {{"x.png", "rose:"}, {"y.png", "-size 9x7 xc:navy"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  // Three duplicates of x after it; x stays current.
  p.h.Dialogs().On(218).Set(kIdcCount, "3").Ok();
  ASSERT_TRUE(p.h.Command(33054));
  ASSERT_EQ(doc.Core().itemCount, 5);
  EXPECT_EQ(doc.Core().currentItem, 0);
  EXPECT_EQ(p.Name(4), "y.png");
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(FileBytes(doc.Core().items[i].path), FileBytes(doc.Core().items[1].path));

  // The selection (y, then x) saved numbered as PNG.
  const std::string out = p.File("out");
  fs::create_directories(out);
  p.fv->sets.AddToSelection(4);
  p.fv->sets.AddToSelection(0);
  p.h.Dialogs()
      .On(202)
      .Set(kIdcFolder, out)
      .Check(kIdcNumbered)
      .Set(kIdcBaseName, "pic")
      .Set(kIdcDigits, "3")
      .Set(kIdcStart, "1")
      .Select(kIdcFormat, 5)
      .Ok();
  LetBatchRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(33224));
  EXPECT_EQ(Identify(out + "/pic001.png"), "PNG 9x7");
  EXPECT_EQ(Identify(out + "/pic002.png"), "PNG 70x46");
  EXPECT_EQ(DifferentPixels(dir + "/x.png", out + "/pic002.png"), 0);

  // The temporary files moved to numbered names: no temporary item is left.
  const std::string kept = p.File("kept");
  fs::create_directories(kept);
  p.h.Dialogs().On(187).Set(kIdcFolder, kept).Set(kIdcBaseName, "t").Set(kIdcDigits, "2").Set(kIdcStart, "7").Ok();
  ASSERT_TRUE(p.h.Command(33142));
  for (const char* name : {"t07.png", "t08.png", "t09.png"}) EXPECT_EQ(Identify(kept + "/" + name), "PNG 70x46");
  EXPECT_FALSE(p.h.State(33142).enabled);
}

}  // namespace
}  // namespace qx::picture
