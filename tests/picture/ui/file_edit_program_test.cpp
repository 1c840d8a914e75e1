// The File and Edit commands in the running program, by command id, on
// files made by ImageMagick and checked with its identify and compare.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "picture/core/codec/clip_dib.h"
#include "picture/core/document_undo.h"
#include "picture/core/store/raw_writer.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "ui/clipboard.h"
#include "ui/window.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

// Both ways of saving, in place and under a new name, are expected to report failure with this
// text.
constexpr const char* kSaveFailed = "保存処理に失敗しました";

// Puts a BMP file's bytes on the clipboard as another program would.
void PutForeignBmp(const std::string& bytes) {
  // The clipboard takes ownership of the object in setMimeData, so it must not be deleted here.
  // The QByteArray holds its own copy of the bytes.
  auto* m = new QMimeData;
  m->setData("image/bmp", QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  QGuiApplication::clipboard()->setMimeData(m);
}

// Files lines of one colour each, made by ImageMagick.
void MakeColours(const std::string& dir, const std::vector<std::string>& names) {
  const char* colours[] = {"red", "lime", "blue", "yellow", "cyan", "magenta", "gray", "orange", "navy", "teal"};
  // The colours repeat after ten names. A failed ASSERT leaves this helper but not the test that
  // called it, so the caller goes on with files missing.
  for (size_t i = 0; i < names.size(); ++i)
    ASSERT_TRUE(Magick("-size 12x9 xc:" + std::string(colours[i % 10]) + " '" + dir + "/" + names[i] + "'"));
}

// A folder of such files with its QXList.txt, so it opens in this order.
void MakeListFolder(const std::string& dir, const std::vector<std::string>& names) {
  fs::create_directories(dir);
  MakeColours(dir, names);
  // Binary mode keeps the CRLF line ends as written. The stream closes when the function returns,
  // so the list is complete before a program opens the folder.
  std::ofstream list(dir + "/QXList.txt", std::ios::binary);
  for (const std::string& n : names) list << n << "\r\n";
}

// One program runs through all the steps, and each builds on the positions left by the one before:
// the count goes 10, 13, 15, 17, 19. Changing an early step shifts the indexes expected later.
TEST(PictureFileCommands, OpenKeepsTheCurrentItemRuleAndReportsRefusedFiles) {
  PictureProgram p;
  const std::string list = p.File("list");
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("p" + std::to_string(i) + ".png");
  MakeListFolder(list, names);
  MakeColours(p.dir, {"a.png", "b.png", "c.png", "d.png", "e.png"});
  ASSERT_TRUE(p.Start({list}));
  CDreampaintboxDoc& doc = *p.doc;
  ASSERT_EQ(doc.Core().itemCount, 10);
  doc.Core().GoToItem(3);  // item 4 of 10
  // Answers are queued before the command, which takes them while it runs. With item 3 current,
  // the three files go to 4, 5 and 6, and the first of them becomes current.
  p.h.Prompts().AnswerPaths({p.File("a.png"), p.File("b.png"), p.File("c.png")});
  ASSERT_TRUE(p.h.Command(32785));
  ASSERT_EQ(doc.Core().itemCount, 13);
  EXPECT_EQ(p.Name(4), "a.png");
  EXPECT_EQ(p.Name(5), "b.png");
  EXPECT_EQ(p.Name(6), "c.png");
  EXPECT_EQ(doc.Core().currentItem, 4);
  EXPECT_NE(p.frame->Text().find("a.png"), std::string::npos) << p.frame->Text();

  // A file the list does not take is reported, and the next one follows.
  const std::string notes = p.File("notes.txt");
  std::ofstream(notes) << "no picture";
  p.h.Prompts().AnswerPaths({p.File("d.png"), notes, p.File("e.png")});
  ASSERT_TRUE(p.h.Command(32785));
  EXPECT_EQ(doc.Core().itemCount, 15);
  // The current item was 4, so the insertion starts at 5. The refused file between the two takes
  // no place, which puts e.png directly at 6.
  EXPECT_EQ(p.Name(5), "d.png");
  EXPECT_EQ(p.Name(6), "e.png");
  EXPECT_EQ(doc.Core().currentItem, 5);
  ASSERT_FALSE(p.Messages().empty());
  EXPECT_EQ(p.Messages().back(), "以下のファイルは読み込めませんでした\n\n" + notes);

  // A list file with a wrong first line changes nothing.
  const std::string bad = p.File("bad.qxl");
  // The path in this list is a good one, so the first line is the sole reason for the refusal. The
  // count must stay 15.
  std::ofstream(bad, std::ios::binary) << "- Some Other List -\r\n" << p.File("a.png") << "\r\n";
  p.h.Prompts().AnswerPath(bad);
  ASSERT_TRUE(p.h.Command(33028));
  EXPECT_EQ(doc.Core().itemCount, 15);
  EXPECT_EQ(p.Messages().back(), "このファイルはリストファイル形式ではないか壊れています");
  // A good one is read after the current item, whose next is shown.
  const std::string good = p.File("good.qxl");
  std::ofstream(good, std::ios::binary) << "- Dreampaintbox File List Ver1.00 -\r\n"
                                        << p.File("b.png") << "\r\n"
                                        << p.File("c.png") << "\r\n";
  p.h.Prompts().AnswerPath(good);
  ASSERT_TRUE(p.h.Command(33028));
  EXPECT_EQ(doc.Core().itemCount, 17);
  // Item 5 was current, so the two entries land on 6 and 7, and the first of them is shown.
  EXPECT_EQ(doc.Core().currentItem, 6);
  EXPECT_EQ(p.Name(6), "b.png");

  // A folder with appendOpened: the items go to the end and the last item
  // before them is shown.
  p.Config().appendOpened = 1;
  p.Config().sortOrder = 1;  // by name
  const std::string more = p.File("more");
  fs::create_directories(more);
  MakeColours(more, {"m1.png", "m2.png"});
  p.h.Prompts().AnswerPath(more);
  ASSERT_TRUE(p.h.Command(32977));
  EXPECT_EQ(doc.Core().itemCount, 19);
  EXPECT_EQ(p.Name(18), "m2.png");
  // Seventeen items were there before, 0 to 16, and the folder's two become 17 and 18. The current
  // item moves from 6 to 16, the last of the old ones.
  EXPECT_EQ(doc.Core().currentItem, 16);
}

TEST(PictureFileCommands, AnUnsortedFolderOpensOnItsFirstNameAndStepsInNameOrder) {
  PictureProgram p;
  const std::string folder = p.File("numbered");
  fs::create_directories(folder);
  ASSERT_TRUE(Magick("-size 4x3 xc:red '" + folder + "/P0000.png'"));
  // The bytes of one picture serve for all 400 files, so ImageMagick runs once. The names alone
  // matter here.
  const std::string bytes = FileBytes(folder + "/P0000.png");
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) {
    char name[16];
    // Upper and lower case alternate with the number. A comparison by byte value would put each P
    // name before the p names, so the expected order holds only if case is ignored.
    std::snprintf(name, sizeof name, i % 2 ? "p%04d.png" : "P%04d.png", i);
    names.push_back(name);
  }
  // The first name is left out because its file exists already. The others are created in shuffled
  // order, so the order of creation cannot pass for name order; the fixed seed repeats the same
  // shuffle on each run.
  std::vector<std::string> shuffled(names.begin() + 1, names.end());
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  for (const std::string& n : shuffled) std::ofstream(folder + "/" + n, std::ios::binary) << bytes;
  ASSERT_TRUE(p.Start({}));
  // Confirms that no sort order was chosen in the settings, or the folder would be in order for
  // another reason.
  ASSERT_EQ(p.Config().sortOrder, 0);
  p.h.Prompts().AnswerPath(folder);
  ASSERT_TRUE(p.h.Command(32977));
  ASSERT_EQ(p.doc->Core().itemCount, 400);
  EXPECT_EQ(p.doc->Core().currentItem, 0);
  for (int i = 0; i < 400; ++i) EXPECT_EQ(p.Name(i), names[static_cast<size_t>(i)]) << i;
  for (int i = 1; i <= 3; ++i) {
    p.doc->Core().Navigation().GoForward();
    EXPECT_EQ(p.Name(p.doc->Core().currentItem), names[static_cast<size_t>(i)]);
  }
}

TEST(PictureFileCommands, AnIconOpensOnItsLargestEntryAndKeepsThePageChosen) {
  PictureProgram p;
  // The sizes are listed with the largest in the middle, so the test does not simply name the
  // expected entry first or last.
  ASSERT_TRUE(Magick("rose: -define icon:auto-resize=16,48,32 " + p.File("app.ico")));
  ASSERT_TRUE(Magick("rose: " + p.File("photo.png")));
  ASSERT_TRUE(p.Start({p.File("app.ico")}));
  CDreampaintboxDoc& doc = *p.doc;
  ASSERT_EQ(doc.Core().items[0].pageCount, 3);
  EXPECT_EQ(doc.Core().edit.width, 48);
  EXPECT_EQ(doc.Core().edit.height, 48);
  // A page chosen stays when the icon is read again after another item.
  doc.Core().SetCurrentPage(0);
  const int32_t chosen = doc.Core().items[0].currentPage;
  const int32_t chosenWidth = doc.Core().edit.width;
  // Page 0 must differ from the page opened by default. If it were the 48 pixel one, a lost choice
  // would go unnoticed, since reading the icon again would give the same width.
  ASSERT_NE(chosenWidth, 48);
  p.h.Prompts().AnswerPaths({p.File("photo.png")});
  ASSERT_TRUE(p.h.Command(32785));
  ASSERT_EQ(doc.Core().currentItem, 1);
  // Opening the photo made item 1 current, so this step back is what makes the icon load a second
  // time.
  doc.Core().GoToItem(0);
  EXPECT_EQ(doc.Core().items[0].currentPage, chosen);
  EXPECT_EQ(doc.Core().edit.width, chosenWidth);
}

TEST(PictureFileCommands, OpenIntoAnEmptyListMakesTheFirstCurrent) {
  // Each pass has its own program, so the filter and list of the first pass cannot carry over to
  // the second.
  for (int append : {0, 1}) {
    SCOPED_TRACE(append);
    PictureProgram p;
    MakeColours(p.dir, {"a.png", "b.png"});
    ASSERT_TRUE(p.Start({}));
    ASSERT_EQ(p.doc->Core().itemCount, 0);
    p.Config().appendOpened = append;
    p.h.Prompts().AnswerPaths({p.File("a.png")});
    // The filter is answered for the first open alone. The second open gets no such answer, so the
    // 6 in its record is what the program itself offered.
    p.h.Prompts().AnswerFilterIndex(6);  // PNG
    ASSERT_TRUE(p.h.Command(32785));
    EXPECT_EQ(p.doc->Core().itemCount, 1);
    EXPECT_EQ(p.doc->Core().currentItem, 0);
    EXPECT_EQ(p.doc->Core().edit.width, 12);
    // The next open offers the filter chosen before; with appendOpened the
    // item that was current is shown again, else the one added.
    p.h.Prompts().AnswerPaths({p.File("b.png")});
    ASSERT_TRUE(p.h.Command(32785));
    EXPECT_EQ(p.h.Prompts().Records().back().flags, 6u);
    EXPECT_EQ(p.doc->Core().itemCount, 2);
    // With appendOpened, b.png goes behind a.png and item 0 stays shown; without it the added item
    // 1 becomes current.
    EXPECT_EQ(p.doc->Core().currentItem, append ? 0 : 1);
  }
}

TEST(PictureEditCommands, CutSavedCountsTheRegionAndUndoRedoAreExact) {
  PictureProgram p;
  ASSERT_TRUE(Magick("rose: " + p.File("photo.png")));
  // The saving below overwrites photo.png, so a copy is kept to count the changed pixels against.
  fs::copy_file(p.File("photo.png"), p.File("original.png"));
  ASSERT_TRUE(p.Start({p.File("photo.png")}));
  CDreampaintboxDoc& doc = *p.doc;
  ASSERT_EQ(doc.Core().edit.width, 70);
  EXPECT_FALSE(p.h.State(33140).enabled) << "no region";
  EXPECT_FALSE(p.h.State(33010).enabled);
  p.fv->hasRegion = true;
  p.fv->region = {14, 11, 5, 4};  // corners included, given in any order: 10 x 8
  EXPECT_TRUE(p.h.State(33140).enabled);
  ASSERT_TRUE(p.h.Command(32803));  // 400 % for the screenshots
  // Edit is read before and after the cut; these two pictures are the reference for the clipboard,
  // undo, redo and the later copy.
  const std::vector<uint32_t> before = p.Edit();
  ASSERT_TRUE(p.h.Command(33140));
  const std::vector<uint32_t> after = p.Edit();
  const uint32_t fill = p.Config().transparentBackColor;
  int inRegion = 0;
  for (int y = 0; y < 46; ++y)
    for (int x = 0; x < 70; ++x) {
      // Both corners belong to the region: x from 5 to 14 is 10 columns and y from 4 to 11 is 8
      // rows, which gives the 80 pixels counted below.
      const bool in = x >= 5 && x <= 14 && y >= 4 && y <= 11;
      inRegion += in;
      // The whole 32-bit value is compared, alpha included. Pixels outside the region must be
      // untouched, not merely close.
      ASSERT_EQ(after[y * 70 + x], in ? fill : before[y * 70 + x]) << x << "," << y;
    }
  EXPECT_EQ(inRegion, 80);
  EXPECT_FALSE(p.fv->hasRegion) << "the region ends with the cut";
  // The clipboard holds the region as it was, with its alpha form.
  std::vector<uint8_t> dib;
  ASSERT_EQ(qxui::GetClipboardDib(&dib), qxui::kClipboardOk);
  // The first byte is the low byte of the DIB header's size: 40 for the plain header here, 124 for
  // the larger one that carries alpha further down.
  EXPECT_EQ(dib[0], 40) << "the rose is opaque";
  PictureRecord clip;
  ASSERT_TRUE(ReadClipboardDib(dib.data(), dib.size(), &clip));
  ASSERT_EQ(clip.width, 10);
  ASSERT_EQ(clip.height, 8);
  // The clip starts at the region's upper left corner, so its pixel (0, 0) is (5, 4) of the
  // picture before the cut.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(clip.pixels()[y * 10 + x], before[(y + 4) * 70 + x + 5]);
  p.h.Screenshot(*p.frame, "file-edit-after-cut");
  EXPECT_TRUE(doc.Core().items[0].modified);
  EXPECT_NE(p.frame->Text().find('*'), std::string::npos) << p.frame->Text();

  ASSERT_TRUE(p.h.Command(32906));
  // Saving clears the modified mark and the star in the title but leaves the undo history alone:
  // undo is still enabled afterwards.
  EXPECT_FALSE(doc.Core().items[0].modified);
  EXPECT_EQ(p.frame->Text().find('*'), std::string::npos) << p.frame->Text();
  // The file on disk must differ from the original in exactly the pixels of the region, which also
  // shows that the PNG was written without loss.
  EXPECT_EQ(DifferentPixels(p.File("original.png"), p.File("photo.png")), 80);

  EXPECT_TRUE(p.h.State(33010).enabled);
  EXPECT_FALSE(p.h.State(33012).enabled);
  ASSERT_TRUE(p.h.Command(33010));
  EXPECT_EQ(p.Edit(), before);
  p.h.Screenshot(*p.frame, "file-edit-after-undo");
  // The cut was the one step recorded, so after a single undo nothing is left to undo and redo
  // becomes possible. The save in between must not count as a step.
  EXPECT_FALSE(p.h.State(33010).enabled);
  EXPECT_TRUE(p.h.State(33012).enabled);
  ASSERT_TRUE(p.h.Command(33012));
  EXPECT_EQ(p.Edit(), after);
  EXPECT_FALSE(p.h.State(33012).enabled);

  // A copy of a region holding one transparent pixel goes in the alpha
  // form; the BMP offered to other programs reads back with its alpha.
  p.fv->hasRegion = true;
  p.fv->region = {3, 2, 6, 4};  // (5, 4) is cut: transparent
  ASSERT_TRUE(p.h.Command(32887));
  EXPECT_EQ(p.Edit(), after) << "a copy changes nothing";
  ASSERT_EQ(qxui::GetClipboardDib(&dib), qxui::kClipboardOk);
  EXPECT_EQ(dib[0], 124);
  const QByteArray bmp = QGuiApplication::clipboard()->mimeData()->data("image/bmp");
  const std::string offered = p.h.Artifact("clip-region-alpha.bmp");
  // The unnamed stream closes at the end of the statement, so Identify and MagickPixels read a
  // complete file.
  std::ofstream(offered, std::ios::binary).write(bmp.data(), bmp.size());
  EXPECT_EQ(Identify(offered), "BMP 4x3");
  const std::vector<uint32_t> read = MagickPixels(offered);
  ASSERT_EQ(read.size(), 12u);
  // The region runs from x 3 to 6 and y 2 to 4, both ends included: 4 x 3 pixels. Clip pixel (0,
  // 0) is therefore picture pixel (3, 2).
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(read[y * 4 + x], after[(y + 2) * 70 + x + 3]) << x << "," << y;

  // The whole picture as 24 bits over the background colour.
  ASSERT_TRUE(p.h.Command(33036));
  ASSERT_EQ(qxui::GetClipboardDib(&dib), qxui::kClipboardOk);
  EXPECT_EQ(dib[0], 40);
  // Byte 14 is the low byte of the header's bits per pixel.
  EXPECT_EQ(dib[14], 24);
  // DIB rows are padded to a multiple of four bytes: 70 * 3 = 210 becomes 212.
  const size_t stride = (70 * 3 + 3) & ~3u;
  // The rows are stored bottom up, so row 4 of 46 is the 41st after the first stored one. The
  // offset is 40 + 41 * 212 + 15 = 8747, inside the region that was cut.
  const uint8_t* cut = dib.data() + 40 + (45 - 4) * stride + 5 * 3;  // picture row 4, column 5
  // A 24-bit DIB stores blue, green, red, while the colour value has red in its lowest byte. Hence
  // the shifts run from 16 down to 0.
  EXPECT_EQ(cut[0], (fill >> 16) & 0xFF);
  EXPECT_EQ(cut[1], (fill >> 8) & 0xFF);
  EXPECT_EQ(cut[2], fill & 0xFF);
  ASSERT_TRUE(p.h.Command(33067));
  EXPECT_FALSE(qxui::ClipboardHasPicture());
  EXPECT_FALSE(p.h.State(33034).enabled);
}

TEST(PictureFileCommands, SaveAsTakesTheFormatOfTheFilter) {
  PictureProgram p;
  ASSERT_TRUE(Magick("rose: " + p.File("photo.png")));
  ASSERT_TRUE(p.Start({p.File("photo.png")}));
  CDreampaintboxDoc& doc = *p.doc;
  // The name is given without an extension; the filter chosen, 2, adds .jpg and decides the
  // format.
  p.h.Prompts().AnswerPath(p.File("photo"));
  p.h.Prompts().AnswerFilterIndex(2);
  ASSERT_TRUE(p.h.Command(32787));
  EXPECT_EQ(Identify(p.File("photo.jpg")), "JPEG 70x46");
  // Saving under a new name makes the item stand for the new file, and the title follows.
  EXPECT_EQ(doc.Core().items[0].path, p.File("photo.jpg"));
  EXPECT_NE(p.frame->Text().find("photo.jpg"), std::string::npos) << p.frame->Text();
  // Filter 1 comes last on purpose of the checks below: the item then stands for f1.png, which is
  // the path expected after the refused overwrite.
  for (int filter : {3, 4, 5, 1}) {
    p.h.Prompts().AnswerPath(p.File("f" + std::to_string(filter)));
    p.h.Prompts().AnswerFilterIndex(filter);
    ASSERT_TRUE(p.h.Command(32787));
  }
  EXPECT_EQ(Identify(p.File("f3.gif")), "GIF 70x46");
  EXPECT_EQ(Identify(p.File("f4.bmp")), "BMP3 70x46");
  EXPECT_EQ(Identify(p.File("f5.tif")), "TIFF 70x46");
  // The PNG is written after the JPEG and the GIF. No differing pixel means the picture in memory
  // was not replaced by what those formats had kept of it.
  EXPECT_EQ(DifferentPixels(p.File("photo.png"), p.File("f1.png")), 0);
  // An existing name asks; No writes nothing.
  const std::string old = FileBytes(p.File("photo.jpg"));
  // The picture is changed first, so an overwrite in spite of the No would show in the bytes of
  // photo.jpg, and the modified mark has something to keep.
  p.fv->hasRegion = true;
  p.fv->region = {0, 0, 30, 30};
  ASSERT_TRUE(p.h.Command(33140));
  p.h.Prompts().AnswerPath(p.File("photo"));
  p.h.Prompts().AnswerFilterIndex(2);
  // The chooser's path and filter are answered first, then the question about the existing file.
  // After No, the item keeps both its old path and its mark.
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  ASSERT_TRUE(p.h.Command(32787));
  EXPECT_EQ(p.Messages().back(), "photo.jpgは既に存在します。\n上書きしますか？");
  EXPECT_EQ(FileBytes(p.File("photo.jpg")), old);
  EXPECT_EQ(doc.Core().items[0].path, p.File("f1.png"));
  EXPECT_TRUE(doc.Core().items[0].modified);
}

TEST(PictureFileCommands, SaveAsWritesTheFormatTheTypedExtensionNames) {
  PictureProgram p;
  ASSERT_TRUE(Magick("rose: " + p.File("photo.png")));
  ASSERT_TRUE(p.Start({p.File("photo.png")}));
  // Every extension of a written format, against every type of the chooser:
  // the extension decides, and the next chooser offers its type.
  const struct {
    // The extension as typed, the format ImageMagick must find in the file, and the type number
    // the next chooser must offer.
    const char* extension;
    const char* format;
    int type;
  } kTyped[] = {{"png", "PNG", 1}, {"jpg", "JPEG", 2}, {"JPEG", "JPEG", 2}, {"jpe", "JPEG", 2}, {"jfif", "JPEG", 2},
                {"gif", "GIF", 3}, {"bmp", "BMP3", 4}, {"tif", "TIFF", 5},  {"TIFF", "TIFF", 5}};
  for (const auto& t : kTyped) {
    for (int type = 1; type <= 5; ++type) {
      SCOPED_TRACE(std::string(t.extension) + " against type " + std::to_string(type));
      // The chooser's type is part of the name, so each of the 45 saves makes a new file. A name
      // used twice would bring up the overwrite question, for which no answer is queued.
      const std::string path = p.File("x" + std::to_string(type) + "." + t.extension);
      p.h.Prompts().AnswerPath(path);
      p.h.Prompts().AnswerFilterIndex(type);
      ASSERT_TRUE(p.h.Command(32787));
      EXPECT_EQ(Identify(path), std::string(t.format) + " 70x46");
      EXPECT_EQ(p.doc->Core().items[0].path, path);
      // The saved picture is offered again under its own name and type.
      p.h.Prompts().Clear();
      // This run has no path queued. It serves to record what the chooser starts with: the saved
      // path as its initial name and the type in flags.
      ASSERT_TRUE(p.h.Command(32787));
      ASSERT_EQ(p.h.Prompts().Count(qxui::PromptKind::SaveFile), 1u);
      EXPECT_EQ(p.h.Prompts().Records().back().initial, path);
      EXPECT_EQ(p.h.Prompts().Records().back().flags, static_cast<uint32_t>(t.type));
    }
  }
  // An unknown extension is followed by the chosen type's.
  p.h.Prompts().AnswerPath(p.File("holiday.v2"));
  p.h.Prompts().AnswerFilterIndex(2);
  ASSERT_TRUE(p.h.Command(32787));
  EXPECT_EQ(Identify(p.File("holiday.v2.jpg")), "JPEG 70x46");
  // The full name typed is kept and .jpg added to it, so nothing may exist under the name as
  // typed.
  EXPECT_FALSE(fs::exists(p.File("holiday.v2")));
}

TEST(PictureFileCommands, SaveAsStartsOnThePicturesFolderAndName) {
  PictureProgram p;
  const std::string sub = p.File("写真");
  fs::create_directories(sub);
  ASSERT_TRUE(Magick("rose: '" + sub + "/バラ.jpg'"));
  // The png: prefix sets the format, because the extension .data names none. The file is a valid
  // PNG under a name the program does not write.
  ASSERT_TRUE(Magick("rose: 'png:" + sub + "/scan.data'"));
  ASSERT_TRUE(p.Start({sub + "/バラ.jpg"}));
  ASSERT_TRUE(p.h.Command(32787));
  EXPECT_EQ(p.h.Prompts().Records().back().initial, sub + "/バラ.jpg");
  EXPECT_EQ(p.h.Prompts().Records().back().flags, 2u);
  // A name the program does not write takes the type chosen last.
  p.h.Prompts().AnswerPath(sub + "/copy.png");
  ASSERT_TRUE(p.h.Command(32787));
  // The setting is switched on so that the list takes scan.data in spite of its extension.
  p.Config().checkOtherTypes = 1;
  p.h.Prompts().AnswerPaths({sub + "/scan.data"});
  ASSERT_TRUE(p.h.Command(32785));
  ASSERT_EQ(p.Name(p.doc->Core().currentItem), "scan.data");
  p.h.Prompts().Clear();
  ASSERT_TRUE(p.h.Command(32787));
  // The unknown extension is replaced, not followed, by that of the offered type: scan.data
  // becomes scan.png.
  EXPECT_EQ(p.h.Prompts().Records().back().initial, sub + "/scan.png");
  EXPECT_EQ(p.h.Prompts().Records().back().flags, 1u);
  // A temporary picture has no folder of its own.
  const std::vector<uint32_t> px(8 * 8, 0xFF336699);
  // The pasted picture becomes a temporary item. Its chooser starts with a bare default name, not
  // with the path of the temporary file.
  ASSERT_EQ(qxui::PutClipboardDib(MakeRegionDib(px.data(), 8, 8)), qxui::kClipboardOk);
  ASSERT_TRUE(p.h.Command(33034));
  ASSERT_TRUE(p.doc->Core().items[p.doc->Core().currentItem].temporary);
  ASSERT_TRUE(p.h.Command(32787));
  EXPECT_EQ(p.h.Prompts().Records().back().initial, "新しい画像ファイル");
}

// exiftool's reading of tags (numbers as numbers), one "Tag: value" line
// each.
std::string ExifTags(const std::string& path) {
  // The tags are asked for in the order in which the expected text lists them, since the whole
  // output is compared as one string. The path is put in single quotes for the shell, so it must
  // not contain one.
  return CommandOutput("exiftool -q -q -s2 -n -Make -Model -DateTimeOriginal -Orientation -ImageWidth -ImageHeight '" +
                       path + "'");
}

// A camera's JPEG: Exif tags with the orientation given and a colour profile.
void MakeCameraJpeg(const std::string& path, const std::string& profile, int orientation) {
  ASSERT_TRUE(Magick("rose: " + path));
  // The #= form writes the orientation as a number, and <= reads the profile from a file. With
  // -overwrite_original no backup copy is left beside the picture.
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Make=QXCam '-Model=QX-1 Mark II' "
                         "'-DateTimeOriginal=2024:05:06 07:08:09' -Orientation#=" +
                         std::to_string(orientation) + " '-ICC_Profile<=" + profile + "' '" + path + "'")
                            .c_str()),
            0);
}

TEST(PictureFileCommands, SavingKeepsTheCamerasExifAndColourProfile) {
  if (CommandOutput("exiftool -ver").empty()) GTEST_SKIP() << "no exiftool";
  // A profile of our own bytes: a header with the ICC signature and the
  // D50 illuminant, then bytes that do not compress (libpng reads no
  // profile whose chunk is very short).
  std::string profile(560, '\0');
  // The profile's length is stored big-endian in its first four bytes: 560 is 0x0230, so byte 2 is
  // 0x02 and byte 3 is 0x30. The upper two stay zero.
  profile[2] = char(560 >> 8);
  profile[3] = char(560 & 0xFF);
  profile.replace(12, 12, "mntrRGB XYZ ");
  profile.replace(36, 4, "acsp");
  // The explicit length of 12 is needed because the text contains zero bytes, and a plain C string
  // would end at the first.
  profile.replace(68, 12, std::string("\0\0\xF6\xD6\0\1\0\0\0\0\xD3\x2D", 12));  // D50
  uint32_t seed = 12345;
  // Filling begins after the 128-byte header and the four bytes of the tag count, which stays
  // zero. The unsigned product wraps by definition and the seed is fixed, so the same bytes come
  // out on each run.
  for (size_t i = 132; i < profile.size(); ++i) profile[i] = char((seed = seed * 1103515245u + 12345u) >> 24);
  const std::string kCamera = "Make: QXCam\nModel: QX-1 Mark II\nDateTimeOriginal: 2024:05:06 07:08:09\n";
  // Turned upright on loading (the default) the orientation becomes 1;
  // shown as stored it stays.
  for (int noExifRotation : {0, 1}) {
    SCOPED_TRACE(noExifRotation);
    PictureProgram p;
    const std::string icc = p.File("profile.icc");
    std::ofstream(icc, std::ios::binary) << profile;
    const std::string photo = p.File("camera" + std::to_string(noExifRotation) + ".jpg");
    MakeCameraJpeg(photo, icc, 6);
    // The program starts with an empty list so that the rotation setting is in place before the
    // photo is read.
    ASSERT_TRUE(p.Start({}));
    p.Config().noExifRotation = noExifRotation;
    p.h.Prompts().AnswerPaths({photo});
    ASSERT_TRUE(p.h.Command(32785));
    // The small cut gives the save a changed picture to write; the tags and the profile then have
    // to be carried into a newly made file.
    p.fv->hasRegion = true;
    p.fv->region = {0, 0, 5, 5};
    ASSERT_TRUE(p.h.Command(33140));
    ASSERT_TRUE(p.h.Command(32906));
    // Orientation 6 asks for a quarter turn. Once the pixels are turned, 70 x 46 becomes 46 x 70
    // and the tag must say 1, or a viewer would turn the picture again. Left as stored, both size
    // and tag stay.
    const std::string upright = noExifRotation ? "Orientation: 6\nImageWidth: 70\nImageHeight: 46\n"
                                               : "Orientation: 1\nImageWidth: 46\nImageHeight: 70\n";
    EXPECT_EQ(ExifTags(photo), kCamera + upright);
    // ImageMagick reads the tag as well, so the Exif block does not merely suit exiftool.
    EXPECT_EQ(CommandOutput("identify-im6.q16 -format '%[EXIF:Make]' '" + photo + "'"), "QXCam");
    // The profile is compared byte for byte with the one put in, not just looked for.
    EXPECT_EQ(CommandOutput("exiftool -q -q -b -ICC_Profile '" + photo + "'"), profile);
    // Saved as PNG and as TIFF the picture keeps its profile; the PNG its
    // Exif too.
    const std::string png = p.File("camera" + std::to_string(noExifRotation) + ".png");
    p.h.Prompts().AnswerPath(png);
    ASSERT_TRUE(p.h.Command(32787));
    EXPECT_EQ(ExifTags(png), kCamera + upright);
    EXPECT_EQ(CommandOutput("exiftool -q -q -b -ICC_Profile '" + png + "'"), profile);
    const std::string tif = p.File("camera" + std::to_string(noExifRotation) + ".tif");

    p.h.Prompts().AnswerPath(tif);
    ASSERT_TRUE(p.h.Command(32787));
    // For TIFF the profile alone is checked; the Exif tags are compared for JPEG and PNG.
    EXPECT_EQ(CommandOutput("exiftool -q -q -b -ICC_Profile '" + tif + "'"), profile);
  }
}

TEST(PictureFileCommands, SavingOverATwoPageTiffKeepsBothPages) {
  PictureProgram p;
  const std::string two = p.File("scan.tif");
  // The pages differ in size and colours, so Identify shows at once whether one is lost, doubled
  // or out of order.
  ASSERT_TRUE(Magick("-size 30x20 gradient:red-blue -size 40x10 gradient:lime-navy -depth 8 " + two));
  // Page two is taken out before any save, as the reference for the copies made later.
  ASSERT_TRUE(Magick("'" + two + "[1]' " + p.File("second.png")));
  // Identify returns the pages joined without a separator, which is why the two entries run
  // together in the text.
  ASSERT_EQ(Identify(two), "TIFF 30x20TIFF 40x10");
  ASSERT_TRUE(p.Start({two}));
  CDreampaintboxDoc& doc = *p.doc;
  // The first page edited: the region cut out.
  p.fv->hasRegion = true;
  p.fv->region = {0, 0, 9, 9};
  ASSERT_TRUE(p.h.Command(33140));
  const std::vector<uint32_t> edited = p.Edit();
  ASSERT_TRUE(p.h.Command(32906));
  EXPECT_FALSE(doc.Core().items[0].modified);
  EXPECT_EQ(Identify(two), "TIFF 30x20TIFF 40x10");
  // Page one must be the edited picture, while page two, which nobody touched, must still equal
  // its reference.
  EXPECT_EQ(MagickPixels(two + "[0]"), edited);
  EXPECT_EQ(DifferentPixels(two + "[1]", p.File("second.png")), 0);
  // Saved as another TIFF the pages come along; as PNG the first alone.
  const std::string copy = p.File("copy.tif");
  p.h.Prompts().AnswerPath(copy);
  ASSERT_TRUE(p.h.Command(32787));
  // The item stood for scan.tif until this save, and the second page must follow it into the new
  // file. PNG holds a single picture, so there the first page alone is expected.
  EXPECT_EQ(Identify(copy), "TIFF 30x20TIFF 40x10");
  EXPECT_EQ(DifferentPixels(copy + "[1]", p.File("second.png")), 0);
  p.h.Prompts().AnswerPath(p.File("first.png"));
  ASSERT_TRUE(p.h.Command(32787));
  EXPECT_EQ(Identify(p.File("first.png")), "PNG 30x20");
}

TEST(PictureFileCommands, FailedSavesKeepTheItemItsFileAndItsMarks) {
  PictureProgram p;
  ASSERT_TRUE(Magick("rose: " + p.File("photo.png")));
  ASSERT_TRUE(p.Start({p.File("photo.png")}));
  CDreampaintboxDoc& doc = *p.doc;
  // A temporary item from the clipboard, then changed.
  const std::vector<uint32_t> px(20 * 10, 0xFF336699);
  ASSERT_EQ(qxui::PutClipboardDib(MakeRegionDib(px.data(), 20, 10)), qxui::kClipboardOk);
  ASSERT_TRUE(p.h.Command(33034));
  ASSERT_EQ(doc.Core().itemCount, 2);
  ASSERT_EQ(doc.Core().currentItem, 1);
  // The temporary file's path is kept to show that a failed save neither renames the item nor
  // removes its file.
  const std::string temp = doc.Core().items[1].path;
  ASSERT_TRUE(doc.Core().items[1].temporary);
  p.fv->hasRegion = true;
  p.fv->region = {0, 0, 3, 3};
  ASSERT_TRUE(p.h.Command(33140));
  // The count taken here proves that the failure is reported once, not just that the last message
  // fits.
  const size_t messages = p.Messages().size();
  // Saving as into a folder nobody can write (root writes into any folder
  // whose mode says read-only, so a system folder stands for one).
  p.h.Prompts().AnswerPath("/proc/photo.png");
  p.h.Prompts().AnswerFilterIndex(1);
  ASSERT_TRUE(p.h.Command(32787));
  ASSERT_EQ(p.Messages().size(), messages + 1);
  EXPECT_EQ(p.Messages().back(), kSaveFailed);
  // The item's path, its temporary state and its modified mark change together on a successful
  // save, so each is checked to be as before.
  EXPECT_EQ(doc.Core().items[1].path, temp);
  EXPECT_TRUE(doc.Core().items[1].temporary);
  EXPECT_TRUE(doc.Core().items[1].modified);
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_NE(p.frame->Text().find('*'), std::string::npos) << p.frame->Text();

  // Saving in place under a file size limit below the picture.
  doc.Core().GoToItem(0);
  // Setting the flag again is enough, since the corners given above still apply. The cut had ended
  // the region by clearing the flag.
  p.fv->hasRegion = true;
  ASSERT_TRUE(p.h.Command(33140));
  const std::string old = FileBytes(p.File("photo.png"));
  // The limit is the process's: the undo history's writer, still writing the
  // edit's snapshot on its own thread, would meet it as well and report a
  // fault of its own. It finishes first, and writes nothing under the limit.
  RawFileStore& undoFiles = doc.Core().Undo().RawStore();
  undoFiles.WaitIdle();
  bool ran = false;
  // The limit is in force while the block runs. The second wait stands inside it, so any write the
  // undo history still had to do would fail there and show up in FailedPaths.
  UnderFileSizeLimit(2048, [&] {
    ran = p.h.Command(32906);
    undoFiles.WaitIdle();
  });
  ASSERT_TRUE(ran);
  EXPECT_TRUE(undoFiles.FailedPaths().empty());
  EXPECT_EQ(p.Messages().back(), kSaveFailed);
  // The old file must survive whole: a save that wrote straight over it would leave it cut off at
  // the limit.
  EXPECT_EQ(FileBytes(p.File("photo.png")), old);
  EXPECT_TRUE(doc.Core().items[0].modified);
  EXPECT_NE(p.frame->Text().find('*'), std::string::npos) << p.frame->Text();
  // Nothing but the photo may remain in the folder, so a partly written file has to be removed
  // after the failure. The temporary item's file still exists, but not in this folder.
  for (const auto& e : fs::directory_iterator(p.dir)) EXPECT_EQ(e.path().filename(), "photo.png") << "no half file";
}

TEST(PictureFileCommands, ClosingAsksAndTemporaryNamesAreNeverReused) {
  PictureProgram p;
  const std::string list = p.File("list");
  MakeListFolder(list, {"p0.png", "p1.png", "p2.png"});
  ASSERT_TRUE(p.Start({list}));
  CDreampaintboxDoc& doc = *p.doc;
  doc.Core().GoToItem(1);
  p.fv->hasRegion = true;
  p.fv->region = {0, 0, 1, 1};
  ASSERT_TRUE(p.h.Command(33140));
  // The answer No comes first to show that nothing is closed; the same command is then repeated
  // with Yes.
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  ASSERT_TRUE(p.h.Command(32978));
  EXPECT_EQ(p.Messages().back(), "p1.pngには未保存の更新があります。\n更新を破棄して閉じますか？");
  EXPECT_EQ(doc.Core().itemCount, 3);
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  ASSERT_TRUE(p.h.Command(32978));
  ASSERT_EQ(doc.Core().itemCount, 2);
  // With item 1 of three closed, p2.png moves up to index 1 and becomes current. When that one is
  // closed in turn, no item follows, so the current index falls back to 0.
  EXPECT_EQ(doc.Core().currentItem, 1);
  EXPECT_EQ(p.Name(1), "p2.png") << "the next item";
  EXPECT_TRUE(fs::exists(p.File("list/p1.png"))) << "closing keeps the file";
  const size_t asked = p.Messages().size();
  // p2.png was never changed. The message count stays the same, which shows that the question
  // depends on the closing item's own mark.
  ASSERT_TRUE(p.h.Command(32978));  // unchanged: no question
  EXPECT_EQ(p.Messages().size(), asked);
  EXPECT_EQ(doc.Core().currentItem, 0) << "the new last item";

  // Two temporary items, one changed.
  const std::vector<uint32_t> px(8 * 8, 0xFF808000);
  std::vector<std::string> temps;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(qxui::PutClipboardDib(MakeRegionDib(px.data(), 8, 8)), qxui::kClipboardOk);
    ASSERT_TRUE(p.h.Command(33034));
    // Each pasted picture becomes the current item, so its path is found there. The paths are
    // collected for the check on reuse at the end.
    temps.push_back(doc.Core().items[doc.Core().currentItem].path);
  }
  ASSERT_EQ(doc.Core().itemCount, 3);
  // The second temporary item alone is changed. One changed item is enough for the question, and
  // No keeps both.
  p.fv->hasRegion = true;
  ASSERT_TRUE(p.h.Command(33140));
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  ASSERT_TRUE(p.h.Command(33045));
  EXPECT_EQ(p.Messages().back(), "未保存の更新があります。\n更新を破棄して全ての一時ファイルを閉じますか？");
  EXPECT_EQ(doc.Core().itemCount, 3);
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  ASSERT_TRUE(p.h.Command(33045));
  EXPECT_EQ(doc.Core().itemCount, 1);
  EXPECT_EQ(doc.Core().currentItem, 0);
  // Closing a temporary item deletes its file, unlike closing p1.png above, which left the file in
  // place.
  for (const std::string& t : temps) EXPECT_FALSE(fs::exists(t)) << t;
  // With no temporary item left, the command that closes them is disabled.
  EXPECT_FALSE(p.h.State(33045).enabled);

  // Close all asks when something changed; the next temporary name is new.
  ASSERT_EQ(qxui::PutClipboardDib(MakeRegionDib(px.data(), 8, 8)), qxui::kClipboardOk);
  ASSERT_TRUE(p.h.Command(33034));
  temps.push_back(doc.Core().items[doc.Core().currentItem].path);
  p.fv->hasRegion = true;
  ASSERT_TRUE(p.h.Command(33140));
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  ASSERT_TRUE(p.h.Command(32980));
  EXPECT_EQ(p.Messages().back(), "未保存の更新があります。\n更新を破棄して全てを閉じますか？");
  EXPECT_EQ(doc.Core().itemCount, 0);
  EXPECT_FALSE(p.h.State(32980).enabled);
  // No new picture is put on the clipboard: it still holds the region cut before everything was
  // closed, and the paste takes that.
  ASSERT_TRUE(p.h.Command(33034));
  ASSERT_EQ(doc.Core().itemCount, 1);
  // The path must differ from the three recorded before, although their files are gone and their
  // names would be free.
  EXPECT_EQ(std::find(temps.begin(), temps.end(), doc.Core().items[0].path), temps.end()) << doc.Core().items[0].path;
}

TEST(PictureFileCommands, ClipboardPicturesOfOtherProgramsBecomeTemporaryItems) {
  PictureProgram p;
  ASSERT_TRUE(Magick("rose: " + p.File("photo.png")));
  ASSERT_TRUE(p.Start({p.File("photo.png")}));
  CDreampaintboxDoc& doc = *p.doc;
  // Made by PIL: 24-bit, 8-bit palette, and a top-down copy of the first.
  const std::string script =
      "import io,struct,sys\n"
      "from PIL import Image\n"
      "d=sys.argv[1]\n"
      "im=Image.new('RGB',(7,5))\n"
      "for y in range(5):\n"
      "  for x in range(7): im.putpixel((x,y),(x*30,y*50,200-x*20))\n"
      "im.save(d+'/rgb.bmp'); im.save(d+'/rgb.png')\n"
      "im.convert('P',palette=Image.ADAPTIVE,colors=16).save(d+'/pal.bmp')\n"
      "b=bytearray(open(d+'/rgb.bmp','rb').read()); off=struct.unpack_from('<I',b,10)[0]\n"
      "stride=(7*3+3)&~3; rows=[b[off+i*stride:off+(i+1)*stride] for i in range(5)]\n"
      "struct.pack_into('<i',b,22,-5); b[off:]=b''.join(reversed(rows))\n"
      "open(d+'/topdown.bmp','wb').write(b)\n";
  // The script makes the top-down file by writing a height of -5 at offset 22 and reversing the
  // rows, each (7 * 3 + 3) & ~3 = 24 bytes long. Both changes together leave the same picture, so
  // rgb.png can serve as the reference.
  std::ofstream(p.File("make.py")) << script;
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + p.File("make.py") + "' '" + p.dir + "'").c_str()), 0);
  for (const char* name : {"rgb.bmp", "pal.bmp", "topdown.bmp"}) {
    SCOPED_TRACE(name);
    PutForeignBmp(FileBytes(p.File(name)));
    EXPECT_TRUE(p.h.State(33034).enabled);
    // The count is taken anew for each file, since the items of the earlier passes stay in the
    // list.
    const int32_t count = doc.Core().itemCount;
    ASSERT_TRUE(p.h.Command(33034));
    ASSERT_EQ(doc.Core().itemCount, count + 1);
    const FileListItem& item = doc.Core().items[doc.Core().currentItem];
    EXPECT_TRUE(item.temporary);
    // Whatever the form on the clipboard, the temporary file is a PNG of the same size.
    EXPECT_EQ(Identify(item.path), "PNG 7x5");
    // The palette file is compared with itself, because reducing the picture to 16 colours may
    // have changed its pixels. The other two must match the original colours.
    const std::string reference = std::string(name) == "pal.bmp" ? p.File("pal.bmp") : p.File("rgb.png");
    EXPECT_EQ(MagickPixels(item.path), MagickPixels(reference));
  }
  // A block that does not hold its picture is refused and changes nothing.
  std::string broken = FileBytes(p.File("rgb.bmp"));
  // Twenty bytes are less than one row of 24, so the header is intact and still promises five rows
  // while the last one is short.
  broken.resize(broken.size() - 20);
  PutForeignBmp(broken);
  const int32_t count = doc.Core().itemCount;
  // The command returns true even though the picture is refused; the refusal shows in the count
  // and the message.
  ASSERT_TRUE(p.h.Command(33034));
  EXPECT_EQ(doc.Core().itemCount, count);
  EXPECT_EQ(p.Messages().back(), "クリップボードからデータが読み込めませんでした");
}

TEST(PictureFileCommands, ListFileSkipsTemporaryItemsAfterAsking) {
  PictureProgram p;
  const std::string list = p.File("list");
  MakeListFolder(list, {"p0.png", "p1.png"});
  ASSERT_TRUE(p.Start({list}));
  const std::vector<uint32_t> px(4 * 4, 0xFF000080);
  ASSERT_EQ(qxui::PutClipboardDib(MakeRegionDib(px.data(), 4, 4)), qxui::kClipboardOk);
  ASSERT_TRUE(p.h.Command(33034));
  ASSERT_EQ(p.doc->Core().itemCount, 3);
  // After No the command ends before a file is chosen, so no path is queued for this run.
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  ASSERT_TRUE(p.h.Command(33026));
  EXPECT_EQ(p.Messages().back(), "一時ファイルはリストに出力されません。\n処理を継続しますか？");
  // Both answers are queued together: first the question is settled, then the chooser takes the
  // path.
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  p.h.Prompts().AnswerPath(p.File("out.qxl"));
  ASSERT_TRUE(p.h.Command(33026));
  // The output is compared byte for byte: the same first line the list reader accepts, then full
  // paths with CRLF ends, without the pasted item.
  EXPECT_EQ(FileBytes(p.File("out.qxl")),
            "- Dreampaintbox File List Ver1.00 -\r\n" + list + "/p0.png\r\n" + list + "/p1.png\r\n");
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

TEST(PictureFileCommands, DuplicatesAreByteEqualTemporaryCopiesAfterTheCurrentItem) {
  PictureProgram p;
  ASSERT_TRUE(Magick("rose: " + p.File("photo.png")));
  ASSERT_TRUE(Magick("-size 4x4 xc:navy " + p.File("last.png")));
  ASSERT_TRUE(p.Start({p.File("photo.png")}));
  CDreampaintboxDoc& doc = *p.doc;
  p.h.Prompts().AnswerPaths({p.File("last.png")});
  ASSERT_TRUE(p.h.Command(32785));
  // Opening last.png made it current, so the photo is selected again. The copies then have to go
  // between the two.
  doc.Core().GoToItem(0);
  // Three copies take places 1 to 3 and push last.png from 1 to 4. The photo stays current, unlike
  // after an open or a paste.
  ASSERT_TRUE(doc.DuplicateCurrentItem(3));
  ASSERT_EQ(doc.Core().itemCount, 5);
  EXPECT_EQ(doc.Core().currentItem, 0);
  EXPECT_EQ(p.Name(4), "last.png");
  // The copies are compared byte for byte with the first of them, but with the photo by pixels, as
  // its own file may be encoded differently.
  const std::string first = FileBytes(doc.Core().items[1].path);
  EXPECT_EQ(Identify(doc.Core().items[1].path), "PNG 70x46");
  EXPECT_EQ(DifferentPixels(p.File("photo.png"), doc.Core().items[1].path), 0);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(doc.Core().items[i].temporary);
    EXPECT_EQ(FileBytes(doc.Core().items[i].path), first) << i;
  }
  // Equal contents must not mean a shared file: a temporary file is deleted on closing, which
  // would take the picture from the other item.
  EXPECT_NE(doc.Core().items[1].path, doc.Core().items[2].path);
  EXPECT_NE(doc.Core().items[2].path, doc.Core().items[3].path);
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

TEST(PictureEditCommands, TheViewsOwnRegionIsCutAndCopied) {
  PictureProgram p;
  ASSERT_TRUE(Magick("rose: " + p.File("photo.png")));
  ASSERT_TRUE(p.Start({p.File("photo.png")}));
  p.doc->Core().SetViewFrame(&p.view->AsViewFrame());  // the view's region, not the test's
  EXPECT_FALSE(p.h.State(32887).enabled);
  ASSERT_TRUE(p.h.Command(33049));  // the whole picture as the region
  ASSERT_TRUE(p.h.State(32887).enabled);
  const std::vector<uint32_t> before = p.Edit();
  ASSERT_TRUE(p.h.Command(32887));
  std::vector<uint8_t> dib;
  ASSERT_EQ(qxui::GetClipboardDib(&dib), qxui::kClipboardOk);
  PictureRecord clip;
  ASSERT_TRUE(ReadClipboardDib(dib.data(), dib.size(), &clip));
  // The region covers the whole picture, so the clip must equal all 70 * 46 = 3220 pixels in the
  // same order.
  EXPECT_EQ(std::vector<uint32_t>(clip.pixels(), clip.pixels() + 70 * 46), before);
  EXPECT_FALSE(p.h.State(32887).enabled) << "the region ends with the copy";
  // In thumbnail view cut and copy take the selected items.
  ASSERT_TRUE(p.h.Command(33008));
  p.view->Sets().AddToSelection(0);
  ASSERT_TRUE(p.h.Command(33140));
  // Here the cut records the item's index in the cut set. The item is added to the selection once
  // more before the copy, which fills the copy set instead.
  EXPECT_EQ(p.view->Sets().CutSet(), std::vector<int32_t>{0});
  p.view->Sets().AddToSelection(0);
  ASSERT_TRUE(p.h.Command(32887));
  EXPECT_EQ(p.view->Sets().CopySet(), std::vector<int32_t>{0});
  ASSERT_TRUE(p.h.Command(33008));
  // With noUndoSave the cut still cuts, and undo stays disabled.
  p.Config().noUndoSave = 1;
  // Back in the picture view the whole picture is selected again, because the region had ended
  // with the copy.
  ASSERT_TRUE(p.h.Command(33049));
  ASSERT_TRUE(p.h.Command(33140));
  // The whole picture was the region, so each pixel must now hold the fill colour. This shows that
  // the cut does its work without a snapshot for undo.
  EXPECT_EQ(p.Edit(), std::vector<uint32_t>(70 * 46, p.Config().transparentBackColor));
  EXPECT_FALSE(p.h.State(33010).enabled);
}

}  // namespace
}  // namespace qx::picture
