// The document's list: insertion, folders (scanned or by their QXList.txt),
// shortcuts, list files written and read back, removing items with what
// belongs to them, and what the view is given (pages, spreads, thumbnail
// pages, the empty list, bars and icons through a fake view and frame, the
// thumbnail cache and its ring).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "common/picture_io/picture_io.h"
#include "picture/core/app_ids.h"
#include "picture/core/document.h"
#include "picture/core/list/list_file.h"
#include "tests/picture/core/document_test_env.h"
#include "tests/picture/core/zip/zip_test_util.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

// Records what the document asks of the view and the frame.
class FakeHost : public NullViewFrame {
 public:
  // The queries answer from public fields that a test fills in beforehand, while the notifications
  // below store their arguments for the test to look at afterwards.
  std::vector<int32_t> Selection() const override { return selection; }
  std::vector<int32_t> CutSet() const override { return cut; }
  bool IsSelected(int32_t i) const override {
    return std::find(selection.begin(), selection.end(), i) != selection.end();
  }
  // Requests are appended, so back() is the latest one and an empty vector means that no
  // thumbnails were asked for.
  void StartThumbnailThread(int32_t first, int32_t count) override { started.push_back({first, count}); }
  // Keeps the latest call only. A check after GoToItem therefore depends on the document
  // announcing the bar again for the new item, also when it hides it.
  void ShowPageBar(bool show, bool play) override {
    pageBar = show;
    playButton = play;
  }
  void UpdatePageBar(int32_t count, int32_t page, int32_t) override {
    pageBarCount = count;
    pageBarPage = page;
  }
  void ShowThumbnailBar(bool show) override { thumbnailBar = show; }
  int32_t ThumbnailLevel() const override { return level; }
  void SetMaximumLevel(int32_t l) override { maximumLevel = l; }
  void SetStatusIcon(int32_t id) override { statusIcon = id; }
  void RemoveFromSets(int32_t index) override { removed.push_back(index); }
  // The thumbnail page takes its columns from this width: 4 x 144 + 16 = 592 fits into 600, a
  // fifth column would need 736.
  int32_t ClientWidth() const override { return 600; }
  void PostFrameMessage(uint32_t m, intptr_t w, intptr_t l) override { posted.push_back({m, w, l}); }

  std::vector<int32_t> selection, cut, removed;
  std::vector<std::pair<int32_t, int32_t>> started;
  struct Post {
    uint32_t message;
    intptr_t w, l;
  };
  std::vector<Post> posted;
  bool pageBar = false, playButton = false, thumbnailBar = false;
  // The fields at -1 tell "not called yet" from a real 0, which is a valid page, level and icon
  // value here.
  int32_t pageBarCount = -1, pageBarPage = -1, level = 0, maximumLevel = -1, statusIcon = -1;
};

// Writes a picture of one colour. The format follows the last three characters of the path: "png"
// gives a PNG and everything else a JPEG, which is how the tests get JPEG bytes into "x.dat" or a
// file without extension. The path needs at least three characters. A failed assertion leaves this
// helper only, not the calling test.
void WritePicture(const std::string& path, int w, int h, uint32_t colour = 0xFF336699) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h, colour);
  // The view points into px and copies nothing, so px has to live until the save has returned. A
  // row is w x 4 bytes, without padding.
  PixelsView v{reinterpret_cast<const uint8_t*>(px.data()), w, h, false, w * 4};
  const std::string ext = path.substr(path.size() - 3);
  if (ext == "png") {
    ASSERT_EQ(SavePng(path, v, PngColor::kRgb), 1) << path;
  } else {
    ASSERT_EQ(SaveJpeg(path, v, 90), 1) << path;
  }
}

class DocumentList : public ::testing::Test {
 protected:
  DocumentList() : dir_("doc_list"), env_(dir_.path()), doc_(&env_) { doc_.SetViewFrame(&host_); }
  // Runs before the members are destroyed, so the document's own destructor finds no view frame to
  // call.
  ~DocumentList() override { doc_.SetViewFrame(nullptr); }
  std::string File(const std::string& name) { return dir_.File(name); }
  std::vector<std::string> Paths() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < doc_.itemCount; ++i) out.push_back(doc_.items[i].path);
    return out;
  }
  // The order of these members matters: the environment is built from the folder's path and the
  // document from the environment's address. Destruction goes the other way, so the document ends
  // while its environment and folder still exist.
  qxtest::ScratchDir dir_;
  TestEnvironment env_;
  FakeHost host_;
  TestDocument doc_;
};

TEST_F(DocumentList, InsertionAfterTheCurrentItemOrAtTheEnd) {
  fs::create_directories(File("four"));
  for (int i = 0; i < 4; ++i) WritePicture(File("four/f" + std::to_string(i) + ".png"), 8, 8);
  // The gap has to be opened first, since SetItemFromPath fills a place that exists. The /old
  // paths name no real files; setting an item this way does not need one.
  doc_.List().OpenItemGap(5, 0);
  for (int i = 0; i < 5; ++i) doc_.List().SetItemFromPath("/old/" + std::to_string(i), i);
  // With item 2 current, the four pictures take places 3 to 6, and /old/3 and /old/4 move on to 7
  // and 8.
  doc_.currentItem = 2;
  env_.config.sortOrder = kSortName;
  doc_.ListFiles().OpenFolder(File("four"));
  const std::vector<std::string> want = {
      "/old/0", "/old/1", "/old/2", File("four/f0.png"), File("four/f1.png"), File("four/f2.png"), File("four/f3.png"),
      "/old/3", "/old/4"};
  EXPECT_EQ(Paths(), want);
  EXPECT_EQ(doc_.currentItem, 6);  // the last item filled

  // appendOpened: at the end, the current item stays.
  env_.config.appendOpened = 1;
  WritePicture(File("a.jpg"), 8, 8);
  // AddFile returns the number of items in the list afterwards, 9 + 1 here, and not the index of
  // the new item.
  EXPECT_EQ(doc_.List().AddFile(File("a.jpg"), 0), 10);
  EXPECT_EQ(doc_.items[9].path, File("a.jpg"));
  EXPECT_EQ(doc_.currentItem, 6);
  // Off again: right after the current item, which it becomes.
  env_.config.appendOpened = 0;
  EXPECT_EQ(doc_.List().AddFile(File("a.jpg"), 0), 11);
  EXPECT_EQ(doc_.items[7].path, File("a.jpg"));
  EXPECT_EQ(doc_.currentItem, 7);
  // A file the probe refuses leaves again (a temporary one with its file).
  std::ofstream(File("t.txt")) << "not a picture";
  // The unchanged count of 11 is how a caller learns of the refusal. The second argument marks the
  // file as temporary, so the refused file is deleted from disk as well.
  EXPECT_EQ(doc_.List().AddFile(File("t.txt"), 1), 11);
  EXPECT_FALSE(fs::exists(File("t.txt")));
  EXPECT_EQ(doc_.currentItem, 7);
  // No cap.png has been written: the item is inserted without probing the file. It goes after
  // current item 7 and becomes current itself.
  EXPECT_EQ(doc_.List().InsertTempFile(File("cap.png")), 12);
  EXPECT_EQ(doc_.currentItem, 8);
  EXPECT_EQ(doc_.items[8].temporary, 1);
}

TEST_F(DocumentList, FolderScanTakesPicturesOnly) {
  fs::create_directories(File("f/sub"));
  std::ofstream(File("f/a.txt")) << "text";
  WritePicture(File("f/b.jpg"), 8, 8);
  WritePicture(File("f/c.png"), 8, 8);
  WritePicture(File("f/x.dat"), 8, 8);  // a JPEG by its bytes
  WritePicture(File("f/sub/d.png"), 8, 8);
  env_.config.sortOrder = kSortName;
  doc_.ListFiles().OpenFolder(File("f"));
  EXPECT_EQ(Paths(), (std::vector<std::string>{File("f/b.jpg"), File("f/c.png")}));
  // Empties the list, so that the second scan is compared alone and not together with the two
  // items of the first.
  doc_.List().CloseAllItems();
  env_.config.checkOtherTypes = 1;
  env_.config.folderDepth = 1;
  env_.config.sortDescending = 1;
  doc_.ListFiles().OpenFolder(File("f"));
  // The text file is still missing: checking other types looks at the bytes, and these are no
  // picture. x.dat gets in because its bytes are a JPEG.
  EXPECT_EQ(Paths(),
            (std::vector<std::string>{File("f/x.dat"), File("f/sub/d.png"), File("f/c.png"), File("f/b.jpg")}));
  // The records the scan collects are working state and must be gone once the items are in the
  // list.
  EXPECT_TRUE(doc_.ListFiles().scanRecords.empty());
}

TEST_F(DocumentList, FolderListAndListFilesRoundTrip) {
  fs::create_directories(File("g/sub"));
  // A line starting with a space holds the slide step of the name above it; a name without such a
  // line has no step. Backslashes in names separate folders and become slashes in the item's path.
  std::ofstream(File("g/QXList.txt"), std::ios::binary)
      << "z.jpg\r\n 2000 1 50 50 100 150 0 0 0 0 0 700 3 1 0 1 1 \r\nsub\\y.png\r\n";
  doc_.ListFiles().OpenFolder(File("g"));
  ASSERT_EQ(doc_.itemCount, 2);  // taken as written: no probe, no sort
  EXPECT_EQ(doc_.items[0].path, File("g/z.jpg"));
  EXPECT_EQ(doc_.items[1].path, File("g/sub/y.png"));
  ASSERT_TRUE(doc_.items[0].slideStep);
  EXPECT_EQ(doc_.items[0].slideStep->reloadBackground, 1);  // the 16th and 17th values survive
  EXPECT_EQ(doc_.items[0].slideStep->keepResult, 1);
  // The 13th of the 17 values on the line.
  EXPECT_EQ(doc_.items[0].slideStep->transitionType, 3);

  // A temporary item is not written; the rest reads back the same.
  doc_.List().InsertTempFile(File("tmp.png"));
  const std::string qxl = doc_.ListFiles().FormatItemList();
  EXPECT_EQ(qxl.find("tmp.png"), std::string::npos);
  std::ofstream(File("list.qxl"), std::ios::binary) << qxl;
  // A second document with an empty list of its own, so that what it shows can come from the list
  // file alone.
  TestEnvironment env2(dir_.path());
  TestDocument again(&env2);
  EXPECT_EQ(again.ListFiles().ReadListFile(File("list.qxl")), 2);
  EXPECT_EQ(again.items[0].path, File("g/z.jpg"));
  EXPECT_EQ(again.items[1].path, File("g/sub/y.png"));
  ASSERT_TRUE(again.items[0].slideStep);
  // Compares the whole struct byte for byte, so that a value the checks above do not name is
  // covered too. This needs both steps to agree in unused bytes as well, such as those of an empty
  // mask name.
  EXPECT_EQ(0, std::memcmp(again.items[0].slideStep.get(), doc_.items[0].slideStep.get(), sizeof(SlideEffectStep)));
  EXPECT_FALSE(again.items[1].slideStep);
  // A file that is not a list adds nothing.
  EXPECT_EQ(again.ListFiles().ReadListFile(File("g/QXList.txt")), 2);
}

TEST_F(DocumentList, RemovingItemsTakesTheirFilesAndTheZipFolder) {
  // ZipFolder only names the folder for number 3. The test creates and fills it by hand, so no zip
  // has to be opened.
  const std::string zip = doc_.Zips().ZipFolder(3);
  fs::create_directories(zip + "/sub");
  WritePicture(zip + "/sub/a.png", 8, 8);
  WritePicture(zip + "/a.png", 8, 8);  // the same name in the folder's root stays
  WritePicture(zip + "/b.png", 8, 8);
  doc_.List().OpenItemGap(2, 0);
  doc_.List().SetItemFromPath(zip + "/sub/a.png", 0);
  doc_.List().SetItemFromPath(zip + "/b.png", 1);
  // The index ties both items to that folder. RemoveItem goes by it to delete the extracted file
  // and, with the last such item, the folder.
  doc_.items[0].zipIndex = doc_.items[1].zipIndex = 3;
  // Item 0 edited twice and moved away from: a spill file and undo files.
  doc_.currentItem = 0;
  PictureRecord page;
  ASSERT_TRUE(doc_.GetPagePixels(0, 0, &page));
  for (int k = 0; k < 2; ++k) {
    // The order is that of an edit: first the old pixels go to the undo store, then the edit
    // record is emptied and filled again, and the commit makes it the item's picture. Two rounds
    // give the item more than one undo state.
    doc_.Undo().PushUndo(0, page.pixels(), page.width, page.height);
    doc_.edit = PictureRecord{};
    doc_.GetPagePixels(0, 0, &doc_.edit);
    doc_.CommitCurrentImage();
  }
  doc_.LoadItem(1);
  // The store does its file work in the background. Without waiting, the spill and undo files
  // might not be there yet when the checks look for them.
  doc_.Undo().RawStore().WaitIdle();
  ASSERT_GE(doc_.items[0].spillNumber, 0);
  const std::string spill = env_.SpillFile(doc_.items[0].spillNumber);
  ASSERT_TRUE(fs::exists(spill));
  ASSERT_TRUE(fs::exists(env_.UndoFile(0)));
  doc_.List().RemoveItem(0);
  // The same wait for the deletions, before the files are expected to be gone.
  doc_.Undo().RawStore().WaitIdle();
  EXPECT_EQ(host_.removed, std::vector<int32_t>{0});
  EXPECT_FALSE(fs::exists(spill));
  EXPECT_FALSE(fs::exists(env_.UndoFile(0)));
  EXPECT_FALSE(fs::exists(zip + "/sub/a.png"));
  EXPECT_TRUE(fs::exists(zip + "/a.png"));
  EXPECT_TRUE(fs::exists(zip));
  ASSERT_EQ(doc_.itemCount, 1);
  // The former item 1 has moved down to index 0. The unlisted a.png in the folder's root does not
  // keep the folder alive.
  doc_.List().RemoveItem(0);  // the last of the folder: the folder goes
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_EQ(doc_.itemCount, 0);
}

TEST_F(DocumentList, ShortcutAddsItsTarget) {
  WritePicture(File("pic.jpg"), 8, 8);
  // The smallest link: the header with a relative path in UTF-16.
  std::string b(0x4C, '\0');
  b[0] = 0x4C;
  const uint8_t clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  std::memcpy(&b[4], clsid, 16);
  // The flags at offset 20: a relative path is present, and the strings are UTF-16. No other
  // optional part is announced, so the path can follow the header directly.
  b[20] = 0x08 | 0x80;
  const std::string rel = ".\\pic.jpg";
  // The string starts with its length in characters as two bytes, low byte first: 9 for
  // ".\pic.jpg". It has no terminating zero, and the 9 fits into the first byte.
  b.push_back(static_cast<char>(rel.size()));
  b.push_back(0);
  for (char c : rel) {
    b.push_back(c);
    b.push_back(0);
  }
  std::ofstream(File("pic.lnk"), std::ios::binary) << b;
  EXPECT_EQ(doc_.List().AddFile(File("pic.lnk"), 0), 1);
  // The relative path is resolved from the folder of the link, and the list holds the target
  // instead of the link.
  EXPECT_EQ(doc_.items[0].path, File("pic.jpg"));
}

TEST_F(DocumentList, PagesSpreadsAndTheHostsBars) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  if (!qxtest::HaveProgram("icotool")) QX_SKIP_WITHOUT_TOOL("icotool");
  WritePicture(File("wide.png"), 100, 50, 0xFF0000FF);
  WritePicture(File("tall.png"), 60, 80, 0xFF00FF00);
  ASSERT_EQ(0, qxtest::RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=32x24:rate=4 -frames:v 3 -y '" +
                                  File("anim.gif") + "'"));
  WritePicture(File("i16.png"), 16, 16);
  WritePicture(File("i32.png"), 32, 32);
  ASSERT_EQ(0, qxtest::RunCommand("icotool -c -o '" + File("two.ico") + "' '" + File("i16.png") + "' '" +
                                  File("i32.png") + "'"));
  ASSERT_EQ(WriteTwoFrameAni(File("two.ani")), 0);
  // Each file goes in after the current item and becomes current, so the list keeps this order: 0
  // wide, 1 tall, 2 GIF, 3 icon, 4 animated cursor.
  for (const char* n : {"wide.png", "tall.png", "anim.gif", "two.ico", "two.ani"}) doc_.List().AddFile(File(n), 0);
  ASSERT_EQ(doc_.itemCount, 5);

  struct Case {
    int32_t item;
    bool pageBar, play;
    int32_t pages;
  };
  // GIF and animated cursor pages play; an icon's only turn.
  for (const Case& c :
       {Case{0, false, false, 1}, Case{2, true, true, 3}, Case{4, true, true, 2}, Case{3, true, false, 2}}) {
    SCOPED_TRACE(c.item);
    doc_.GoToItem(c.item);
    EXPECT_EQ(host_.pageBar, c.pageBar);
    EXPECT_EQ(host_.playButton, c.play);
    // Compared only while the bar is shown: for item 0 no count is expected, and the host's field
    // would still hold its starting value.
    if (c.pageBar) {
      EXPECT_EQ(host_.pageBarCount, c.pages);
    }
    EXPECT_FALSE(host_.thumbnailBar);
  }
  // Status icons: current item selected, a selection without it, none.
  host_.selection = {3};
  // The loop ended on item 3, so a selection of 3 contains the current item and a selection of 0
  // does not.
  doc_.ShowCurrentItem(0);
  EXPECT_EQ(host_.statusIcon, kIconCurrentSelected);
  host_.selection = {0};
  doc_.ShowCurrentItem(0);
  EXPECT_EQ(host_.statusIcon, kIconSelection);
  host_.selection.clear();
  doc_.ShowCurrentItem(0);
  EXPECT_EQ(host_.statusIcon, 0);

  // The spread of items 0 and 1 (gap 1, no margins, no option).
  env_.config.viewMode = 2;
  env_.config.spreadGap = 1;
  env_.config.spreadMarginX = env_.config.spreadMarginY = 0;
  env_.config.spreadEqualAreas = env_.config.spreadCenterX = env_.config.spreadCenterY = 0;
  env_.config.spreadCompareNext = env_.config.spreadRightFirst = 0;
  doc_.GoToItem(1);
  // 100 + 1 + 60 columns, and the height of the taller picture.
  ASSERT_EQ(doc_.edit.width, 161);
  ASSERT_EQ(doc_.edit.height, 80);
  // Column 0 lies in wide.png, and column 101, after 100 columns and the gap, is the first of
  // tall.png. The mask drops the alpha byte, which is not under test.
  EXPECT_EQ(doc_.edit.pixels()[79 * 161 + 0] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(doc_.edit.pixels()[0 * 161 + 101] & 0xFFFFFF, 0x00FF00u);
  EXPECT_FALSE(host_.pageBar);

  // Thumbnail view: a page of cells, the bar and the deepest level.
  env_.config.viewMode = 1;
  doc_.GoToItem(0);
  EXPECT_TRUE(host_.thumbnailBar);
  // Five items fit on one page, so there is no level of groups to go up to.
  EXPECT_EQ(host_.maximumLevel, 0);
  ASSERT_FALSE(host_.started.empty());
  EXPECT_EQ(host_.started.back(), std::make_pair(0, 5));
  EXPECT_EQ(doc_.Thumbnails().thumbColumns, 4);
  EXPECT_EQ(doc_.edit.width, 4 * 144 + 16);
  // The margin is 16 and a cell 144 wide, so x = 449 is one pixel into the fourth column, which is
  // item 3. Where no item lies the answer is -1.
  EXPECT_EQ(doc_.Thumbnails().ThumbnailHitTest(16 + 144 * 3 + 1, 17), 3);
  EXPECT_EQ(doc_.Thumbnails().ThumbnailHitTest(16 + 144 * 3 + 1, 17 + 160), -1);
  // A page of the same shape is not laid out again unless forced.
  EXPECT_EQ(doc_.Thumbnails().RenderThumbnailPage(0), 0);
}

TEST_F(DocumentList, ThumbnailPagesLevelsAndTheEmptyList) {
  env_.config.viewMode = 1;
  doc_.List().OpenItemGap(250, 0);
  // None of these files exist. Page and level arithmetic needs only the number of items.
  for (int i = 0; i < 250; ++i) doc_.List().SetItemFromPath("/p/" + std::to_string(i) + ".jpg", i);
  doc_.Thumbnails().thumbPage = 3;
  doc_.ShowCurrentItem(0);
  // 250 items at 100 per page give pages 0 to 2, so page 3 is brought back to the last one, which
  // starts at item 200 and has 50 items.
  EXPECT_EQ(doc_.Thumbnails().thumbPage, 2);
  EXPECT_EQ(host_.started.back(), std::make_pair(200, 50));
  EXPECT_EQ(host_.maximumLevel, 1);
  host_.level = 1;
  doc_.Thumbnails().thumbPage = 0;
  doc_.ShowCurrentItem(0);
  EXPECT_EQ(host_.started.back(), std::make_pair(0, 3));  // groups of 100: 0..., 100..., 200...
  // On level 1 a cell stands for a group of 100 items, and a hit gives the first item of the
  // group: the third cell is 2 x 100 = 200.
  EXPECT_EQ(doc_.Thumbnails().ThumbnailHitTest(16 + 144 * 2 + 3, 20), 200);

  doc_.List().CloseAllItems();
  env_.config.viewMode = 0;
  doc_.ShowCurrentItem(0);
  // An empty list still gives the view a picture to draw, of 640 x 480.
  EXPECT_EQ(doc_.edit.width, 640);
  EXPECT_EQ(doc_.edit.height, 480);
  EXPECT_FALSE(host_.pageBar);
}

TEST_F(DocumentList, ThumbnailCacheRingAndIdleMaker) {
  WritePicture(File("big.png"), 1000, 500);
  WritePicture(File("small.png"), 100, 50);
  for (const char* n : {"big.png", "small.png", "big.png"}) doc_.List().AddFile(File(n), 0);
  // Two slots for three items, so the third thumbnail must push out the first.
  env_.config.thumbCacheMax = 2;
  env_.config.appendOpened = 0;
  ASSERT_EQ(doc_.itemCount, 3);
  doc_.currentItem = 0;
  doc_.LoadItem(0);
  EXPECT_EQ(doc_.Thumbnails().MakeThumbnail(0), 1);
  // The longer side is brought to 256 and the other follows in proportion: 500 x 256 / 1000 = 128.
  EXPECT_EQ(doc_.items[0].thumbnail->width, 256);
  EXPECT_EQ(doc_.items[0].thumbnail->height, 128);
  EXPECT_EQ(doc_.items[0].loaded, 1);  // the resident item stays resident
  doc_.Thumbnails().RequestThumbnail(1);
  EXPECT_EQ(doc_.items[1].thumbnail->width, 100);  // not enlarged
  // Item 1 was not in memory. Its picture is read for the thumbnail and released again, without
  // disturbing resident item 0.
  EXPECT_EQ(doc_.items[1].loaded, 0);
  EXPECT_EQ(doc_.items[0].loaded, 1);
  doc_.Thumbnails().MakeThumbnail(2);  // the ring comes round: item 0 loses its slot
  EXPECT_EQ(doc_.items[0].thumbnail, nullptr);
  // The item points into the cache instead of owning its thumbnail. When a slot is used again, the
  // pointer of its former item has to be cleared, or it would show the wrong picture.
  EXPECT_EQ(doc_.items[2].thumbnail, &doc_.Thumbnails().thumbCache[0]);
  EXPECT_EQ(doc_.Thumbnails().thumbCacheNext, 1);

  // The idle maker: one missing thumbnail per call, then a kick to the frame.
  host_.posted.clear();
  doc_.Thumbnails().MakeNextThumbnail();
  ASSERT_EQ(host_.posted.size(), 1u);
  EXPECT_EQ(host_.posted[0].message, kWmIdleKick);
  // Item 0 was the one without a thumbnail since its slot went to item 2. The posted kick lets the
  // frame call again for the next one, so the work is split into small steps.
  EXPECT_NE(doc_.items[0].thumbnail, nullptr);
  env_.config.viewMode = 1;
  doc_.Thumbnails().MakeNextThumbnail();  // nothing in thumbnail view
  EXPECT_EQ(host_.posted.size(), 1u);

  // The page-move bar follows the list only while asked to.
  doc_.Thumbnails().NotifyPageMoveBar(1, 5, 2);
  EXPECT_EQ(host_.posted.size(), 1u);
  doc_.Thumbnails().SetPageMoveUpdates(1);
  doc_.Thumbnails().NotifyPageMoveBar(1, 5, 2);
  doc_.Thumbnails().NotifyPageMoveBar(0, 5, 2);
  ASSERT_EQ(host_.posted.size(), 3u);
  EXPECT_EQ(host_.posted[1].message, kWmApp + 27);
  EXPECT_EQ(host_.posted[1].w, 5);
  EXPECT_EQ(host_.posted[1].l, 2);
  // With 0 as the first argument the message carries 0 in place of the 5.
  EXPECT_EQ(host_.posted[2].w, 0);
}

// ---------------------------------------------------------------- zip folders

class DocumentZip : public DocumentList {
 protected:
  void SetUp() override {
    // Checked in SetUp, so that the tests of this fixture need not look for the programs
    // themselves.
    if (!qxtest::HaveProgram("zip") || !qxtest::HaveProgram("unzip")) QX_SKIP_WITHOUT_TOOL("zip or unzip");
    fs::create_directories(File("src/sub"));
  }
  // A zip of the files below src (names relative to it).
  std::string Zip(const std::string& name, const std::string& files) {
    const std::string zip = File(name);
    // The command changes into src first, so the names in the zip are relative to it. The files
    // argument goes to the shell unquoted: several names separated by spaces are meant.
    EXPECT_EQ(qxtest::RunCommand("cd '" + File("src") + "' && zip -qr '" + zip + "' " + files), 0);
    return zip;
  }
  std::string Read(const std::string& path) {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Numbers start at 0 for each document and go up with each zip it tries to open, also one that
  // gives no items.
  std::string Work(int32_t n) { return doc_.Zips().ZipFolder(n); }
};

TEST_F(DocumentZip, AListedZipGivesExactlyItsFilesInOrderWithTheirSteps) {
  for (const char* name : {"a.png", "b.png", "c.png", "sub/d.png", "extra.png"})
    WritePicture(File("src/") + name, 8, 8);
  // An override line with its mask line, a name in another case, a name
  // that leads out of the folder and one of a file that is not there.
  std::ofstream(File("src/qxlist.TXT"), std::ios::binary)
      << "c.png\r\n 3000 0 50 50 100 100 0 0 0 0 0 1000 1 0 1 0 0 \r\n wipe1\r\nsub\\d.png\r\n../../outside.png\r\n"
         "/etc/passwd\r\na.png\r\n";
  // extra.png is in the zip but not in its list. It has to stay out, which shows that the list
  // decides and no scan is added.
  const std::string zip = Zip("set.zip", "a.png b.png c.png sub extra.png qxlist.TXT");
  doc_.List().OpenItemGap(1, 0);
  doc_.List().SetItemFromPath("/old/0", 0);
  // The return value is the size of the whole list: the old item and the three listed files that
  // exist inside the zip.
  EXPECT_EQ(doc_.Zips().OpenZipFolder(zip), 4);
  EXPECT_EQ(Paths(),
            (std::vector<std::string>{"/old/0", Work(0) + "/c.png", Work(0) + "/sub/d.png", Work(0) + "/a.png"}));
  for (int32_t i = 1; i < 4; ++i) {
    // Every item from the zip remembers the zip's path and the number of its working folder;
    // writing back and cleaning up go by these two. An item from elsewhere has the number -1.
    EXPECT_EQ(doc_.items[i].zipContext, zip);
    EXPECT_EQ(doc_.items[i].zipIndex, 0);
  }
  EXPECT_EQ(doc_.items[0].zipIndex, -1);
  ASSERT_TRUE(doc_.items[1].slideStep);
  EXPECT_EQ(doc_.items[1].slideStep->displayMs, 3000);
  // The 15th value switches the mask on, and the line after the step then holds the mask's name
  // instead of a file name.
  EXPECT_EQ(doc_.items[1].slideStep->maskOn, 1);
  EXPECT_STREQ(doc_.items[1].slideStep->maskName, "wipe1");
  EXPECT_FALSE(doc_.items[3].slideStep);
  // Both are set only while a zip is being opened. Left set, they would mark items added later as
  // belonging to this zip.
  EXPECT_TRUE(doc_.Zips().zipContext.empty());
  EXPECT_EQ(doc_.Zips().zipNumber, -1);
  EXPECT_EQ(doc_.Zips().IsInZipRoot(doc_.items[1].path, 0), 1);
  EXPECT_EQ(doc_.Zips().IsInZipRoot(doc_.items[2].path, 0), 0);
  // Removing the list's items leaves the outside alone and, with the last,
  // takes the working folder.
  for (int32_t i = 3; i >= 1; --i) doc_.List().RemoveItem(i);
  EXPECT_FALSE(fs::exists(Work(0)));
}

TEST_F(DocumentZip, AZipWithoutListIsScannedAndForeignNamesRead) {
  const std::string png = File("p.png");
  WritePicture(png, 8, 8);
  std::string bytes = Read(png);
  // Names in CP932 without the UTF-8 flag, in UTF-8 with it.
  ASSERT_TRUE(qxtest::MakeRawZip(File("names.zip"), {{"\x93\xfa\x96\x7b.png", bytes},
                                                     {"\xe6\x9d\xb1\xe4\xba\xac.png", bytes, true},
                                                     {"sub\\a.png", bytes},
                                                     {"note.txt", "not a picture"}}));
  env_.config.sortOrder = kSortName;
  env_.config.folderDepth = 1;
  EXPECT_EQ(doc_.Zips().OpenZipFolder(File("names.zip")), 3);
  std::vector<std::string> paths = Paths();
  // Sorted here by bytes, so the test does not depend on how the list orders names outside ASCII.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{Work(0) + "/sub/a.png", Work(0) + "/日本.png", Work(0) + "/東京.png"}));
}

TEST_F(DocumentZip, NothingOpenedLeavesNoWorkingFolder) {
  std::ofstream(File("src/note.txt")) << "text";
  const std::string zip = Zip("text.zip", "note.txt");
  EXPECT_EQ(doc_.Zips().OpenZipFolder(zip), 0);
  EXPECT_FALSE(fs::exists(Work(0)));
  // A readable zip without pictures is no error and shows no message, unlike the broken one below.
  EXPECT_TRUE(Boxes(doc_.Script()).empty());
  // A file that is no zip: its name in the message, no folder left.
  std::ofstream(File("bad.zip")) << "not a zip";
  EXPECT_EQ(doc_.Zips().OpenZipFolder(File("bad.zip")), 0);
  // The failed zip had folder number 1, so the next one opened below gets number 2.
  EXPECT_FALSE(fs::exists(Work(1)));
  const auto boxes = Boxes(doc_.Script());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "以下のファイルは読み込めませんでした\n\n" + File("bad.zip"));
  // Hostile names: the picture inside opens, nothing is written outside.
  const std::string png = File("p.png");
  WritePicture(png, 8, 8);
  ASSERT_TRUE(qxtest::MakeRawZip(File("evil.zip"), {{"../evil.png", Read(png)},
                                                    {"../../evil2.png", Read(png)},
                                                    {"/tmp/abs_evil.png", Read(png)},
                                                    {"ok.png", Read(png)}}));
  EXPECT_EQ(doc_.Zips().OpenZipFolder(File("evil.zip")), 1);
  EXPECT_EQ(doc_.items[0].path, Work(2) + "/ok.png");
  // The places where these names would end up if they were joined to a folder, or used as they
  // are.
  for (const std::string& p :
       {File("evil.png"), File("evil2.png"), fs::path(Work(2)).parent_path().string() + "/evil.png",
        std::string("/tmp/abs_evil.png")})
    EXPECT_FALSE(fs::exists(p)) << p;
}

TEST_F(DocumentZip, ANewZipFolderNumbersRepeatedNamesAndListsThem) {
  fs::create_directories(File("one"));
  fs::create_directories(File("two"));
  WritePicture(File("one/a.jpg"), 8, 8, 0xFF0000FF);
  WritePicture(File("two/a.jpg"), 8, 8, 0xFF00FF00);
  WritePicture(File("one/abc"), 8, 8);  // a JPEG without extension
  fs::copy_file(File("one/abc"), File("two/abc"));
  doc_.List().OpenItemGap(4, 1);
  int32_t k = 0;
  // The order decides who keeps the name: the first a.jpg stays, the second becomes a_1.jpg.
  // Without an extension the number goes at the end, as in abc_1.
  for (const char* p : {"one/a.jpg", "two/a.jpg", "one/abc", "two/abc"}) doc_.List().SetItemFromPath(File(p), k++);
  SlideEffectStep step{};
  step.displayMs = 2500;
  doc_.items[1].slideStep = std::make_unique<SlideEffectStep>(step);
  const std::string zip = File("new.zip");
  ASSERT_EQ(doc_.Zips().BuildZipFolder(zip, {}), ZipWriteResult::kDone);
  EXPECT_TRUE(qxtest::UnzipTests(zip));
  // The step line stands below the name as it is in the zip, a_1.jpg, and not below the name on
  // disk. Only then does opening the zip give the step to the right picture.
  EXPECT_EQ(qxtest::Unzipped(zip, "QXList.txt"),
            "a.jpg\r\na_1.jpg\r\n" + FormatStepLine(step) + "\r\nabc\r\nabc_1\r\n");
  fs::create_directories(File("x"));
  ASSERT_EQ(qxtest::RunCommand("cd '" + File("x") + "' && unzip -q '" + zip + "'"), 0);
  // The files are stored byte for byte, not decoded and saved again.
  EXPECT_EQ(qxtest::RunCommand("cmp -s '" + File("x/a.jpg") + "' '" + File("one/a.jpg") + "'"), 0);
  EXPECT_EQ(qxtest::RunCommand("cmp -s '" + File("x/a_1.jpg") + "' '" + File("two/a.jpg") + "'"), 0);
  EXPECT_EQ(qxtest::RunCommand("cmp -s '" + File("x/abc_1") + "' '" + File("two/abc") + "'"), 0);
  // It opens again as it was listed.
  EXPECT_EQ(doc_.Zips().OpenZipFolder(zip), 8);
  // The list had four items, so those from the zip are 4 to 7, and 5 is a_1.jpg with its step.
  ASSERT_TRUE(doc_.items[5].slideStep);
  EXPECT_EQ(doc_.items[5].slideStep->displayMs, 2500);
  EXPECT_EQ(doc_.items[6].path, Work(0) + "/abc");
}

TEST_F(DocumentZip, ASavedRootItemIsWrittenBackAndTheOthersKeepTheirCrcs) {
  for (const char* name : {"a.png", "b.png", "sub/c.png"}) WritePicture(File("src/") + name, 8, 8);
  const std::string zip = Zip("set.zip", "a.png b.png sub");
  env_.config.folderDepth = 1;
  ASSERT_EQ(doc_.Zips().OpenZipFolder(zip), 3);
  const std::string crcA = qxtest::UnzipCrc(zip, "a.png"), crcB = qxtest::UnzipCrc(zip, "b.png"),
                    crcC = qxtest::UnzipCrc(zip, "sub/c.png");
  // Looked up by path, since the order of a scanned zip is not what this test is about.
  int32_t a = -1, sub = -1;
  for (int32_t i = 0; i < 3; ++i) {
    if (doc_.items[i].path == Work(0) + "/a.png") a = i;
    if (doc_.items[i].path == Work(0) + "/sub/c.png") sub = i;
  }
  ASSERT_GE(a, 0);
  ASSERT_GE(sub, 0);
  // Overwrites the extracted file, as saving the item would; the zip does not change until the
  // write back.
  WritePicture(doc_.items[a].path, 8, 8, 0xFFFFFFFF);
  // The result is 1 when the zip was written, 0 when writing failed and -1 for an item below the
  // root, which is not written back.
  ASSERT_EQ(doc_.Zips().WriteBackZipItem(a), 1);
  EXPECT_TRUE(qxtest::UnzipTests(zip));
  EXPECT_EQ(qxtest::Unzipped(zip, "a.png"), Read(doc_.items[a].path));
  EXPECT_NE(qxtest::UnzipCrc(zip, "a.png"), crcA);
  // Unchanged checksums show that replacing one entry left the content of the others alone.
  EXPECT_EQ(qxtest::UnzipCrc(zip, "b.png"), crcB);
  EXPECT_EQ(qxtest::UnzipCrc(zip, "sub/c.png"), crcC);
  // Below the root nothing is written; a failed write leaves the zip.
  WritePicture(doc_.items[sub].path, 8, 8, 0xFF000000);
  EXPECT_EQ(doc_.Zips().WriteBackZipItem(sub), -1);
  const std::string bytes = Read(zip);
  const std::string noise = qxtest::Noise(200000);
  std::ofstream(doc_.items[a].path, std::ios::binary) << noise;
  // The 200000 bytes of noise hardly compress, so the new zip must run into the limit of 50000
  // bytes. The limit is set in a child process, where it cannot affect the rest of the tests.
  EXPECT_TRUE(qxtest::InChildUnderFileSizeLimit(50000, [&] { return doc_.Zips().WriteBackZipItem(a) == 0; }));
  EXPECT_TRUE(Read(zip) == bytes);
}

TEST_F(DocumentZip, ADeletedFileLeavesTheZipAndItsList) {
  for (const char* name : {"a.jpg", "B.JPG", "c.jpg"}) WritePicture(File("src/") + name, 8, 8);
  std::ofstream(File("src/QXList.txt"), std::ios::binary)
      << "a.jpg\r\nB.JPG\r\n 3000 0 50 50 100 100 0 0 0 0 0 1000 1 0 0 0 0 \r\nc.jpg\r\n";
  const std::string zip = Zip("set.zip", "a.jpg B.JPG c.jpg QXList.txt");
  ASSERT_EQ(doc_.Zips().OpenZipFolder(zip), 3);
  ASSERT_EQ(doc_.items[1].path, Work(0) + "/B.JPG");
  // Takes the file out of the zip, its list and the working folder, but leaves the item in the
  // document's list. That is why RemoveItem follows.
  ASSERT_EQ(doc_.Zips().DeleteZipItemFile(1), 1);
  doc_.List().RemoveItem(1);
  doc_.currentItem = 1;
  EXPECT_TRUE(qxtest::UnzipTests(zip));
  // The step line goes together with its name. Left behind, it would be read as the step of a.jpg.
  EXPECT_EQ(qxtest::Unzipped(zip, "QXList.txt"), "a.jpg\r\nc.jpg\r\n");
  EXPECT_EQ(qxtest::Unzipped(zip, "B.JPG"), "");
  EXPECT_EQ(qxtest::Unzipped(zip, "a.jpg"), Read(File("src/a.jpg")));
  EXPECT_FALSE(fs::exists(Work(0) + "/B.JPG"));
  // A zip that cannot be changed keeps the item's entry.
  fs::remove(zip);
  EXPECT_EQ(doc_.Zips().DeleteZipItemFile(0), 0);
  // Close all releases every working folder.
  WritePicture(File("src/x.png"), 8, 8);
  // Two items are left from the first zip and one comes from the second, which gets folder number
  // 1. Both folders exist at this point, as the close below requires.
  ASSERT_EQ(doc_.Zips().OpenZipFolder(Zip("second.zip", "x.png")), 3);
  EXPECT_TRUE(fs::exists(Work(1)));
  doc_.List().CloseAllItems();
  EXPECT_FALSE(fs::exists(Work(0)));
  EXPECT_FALSE(fs::exists(Work(1)));
}

TEST_F(DocumentZip, ANewZipBuiltOnAWorkerStopsOrFailsWithoutTouchingTheOldFile) {
  for (int i = 0; i < 3; ++i) WritePicture(File("src/p" + std::to_string(i) + ".png"), 64, 64);
  doc_.List().OpenItemGap(3, 1);
  for (int i = 0; i < 3; ++i) doc_.List().SetItemFromPath(File("src/p" + std::to_string(i) + ".png"), i);
  const std::string zip = Zip("old.zip", "p0.png");
  const std::string before = Read(zip);
  // Atomic, because the callbacks that use them run on the worker thread.
  std::atomic<int32_t> position{-1};
  std::atomic<bool> stop{false};
  ZipWriteResult result = ZipWriteResult::kDone;
  const ZipWriteProgress progress{[&](int32_t p) {
                                    position = p;
                                    stop = true;  // the user stops at the first step
                                  },
                                  [&] { return stop.load(); }};
  std::thread worker([&] { result = doc_.Zips().BuildZipFolder(zip, progress); });
  // The result is a plain variable written by the worker; it may be read only after the join.
  worker.join();
  EXPECT_EQ(result, ZipWriteResult::kStopped);
  EXPECT_EQ(Read(zip), before);
  // A file gone since it was listed fails the zip and keeps the old one.
  fs::remove(File("src/p1.png"));
  worker = std::thread([&] { result = doc_.Zips().BuildZipFolder(zip, {}); });
  worker.join();
  EXPECT_EQ(result, ZipWriteResult::kFailed);
  // The old file must be replaced only when the new zip is complete. Here it fails partway, at the
  // second of three files.
  EXPECT_EQ(Read(zip), before);
  // No partly written file may remain beside the target. The dot after "old.zip" in the search
  // keeps the zip itself from matching.
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().find("old.zip."), std::string::npos) << e.path();
}

}  // namespace
}  // namespace qx::picture
