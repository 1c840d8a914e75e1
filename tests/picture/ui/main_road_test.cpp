// The picture program's main road without windows: a folder of all eight
// kinds made by outside tools (ffmpeg, ImageMagick, icotool) and our
// animated-cursor writer is opened, every item visited, one edited, undone
// and redone, left and visited again (through its spill file), saved in five
// formats (checked by ImageMagick), and written to a list that reads back to
// the same list. main-road.qxl and main-road/saved.* stay under
// build/test-artifacts/picture/.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "picture/ui/document.h"
#include "tests/picture/core/document_test_env.h"
#include "tests/picture/core/shell_test_util.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/ui_test.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

TEST(PictureMainRoad, OpenVisitEditSaveAndList) {
  for (const char* tool : {"ffmpeg", "convert-im6.q16", "identify-im6.q16", "compare-im6.q16", "icotool"})
    if (!qxtest::HaveProgram(tool)) {
      QX_SKIP_WITHOUT_TOOL(tool);
    }
  qxtest::ScratchDir dir("main_road");
  const std::string in = dir.File("in");
  fs::create_directories(in);
  const std::string src = dir.File("src.png");
  ASSERT_TRUE(Shell("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 -y " + Q(src)));
  ASSERT_TRUE(Shell("ffmpeg -v error -i " + Q(src) + " -y " + Q(in + "/a.bmp")));
  ASSERT_TRUE(Shell("ffmpeg -v error -i " + Q(src) + " -y " + Q(in + "/b.jpg")));
  ASSERT_TRUE(Shell("ffmpeg -v error -i " + Q(src) + " -y " + Q(in + "/c.png")));
  ASSERT_TRUE(Shell("convert-im6.q16 " + Q(src) + " " + Q(in + "/d.tif")));
  ASSERT_TRUE(Shell("ffmpeg -v error -f lavfi -i testsrc=size=40x30:rate=5 -frames:v 3 -y " + Q(in + "/e.gif")));
  ASSERT_TRUE(Shell("convert-im6.q16 " + Q(src) + " -resize 32x32! " + Q(dir.File("i32.png"))));
  ASSERT_TRUE(Shell("icotool -c -o " + Q(in + "/f.ico") + " " + Q(dir.File("i32.png"))));
  ASSERT_TRUE(
      Shell("icotool -c --cursor --hotspot-x=1 --hotspot-y=1 -o " + Q(in + "/g.cur") + " " + Q(dir.File("i32.png"))));
  ASSERT_EQ(WriteTwoFrameAni(in + "/h.ani"), 0);

  TestEnvironment env(dir.path());
  env.config.sortOrder = kSortName;
  CDreampaintboxDoc doc(&env);
  doc.Core().ListFiles().OpenFolder(in);
  ASSERT_EQ(doc.Core().itemCount, 8);
  for (int32_t i = 0; i < doc.Core().itemCount; ++i) {
    SCOPED_TRACE(doc.Core().items[i].path);
    doc.Core().GoToItem(i);
    EXPECT_GT(doc.Core().edit.width, 0);
    EXPECT_GT(doc.Core().edit.height, 0);
    EXPECT_EQ(doc.Core().items[i].loaded, 1);
    for (int32_t j = 0; j < doc.Core().itemCount; ++j)
      if (j != i) {
        EXPECT_EQ(doc.Core().items[j].loaded, 0);  // one resident item
      }
  }
  EXPECT_EQ(doc.Core().items[4].pageCount, 3);  // the GIF's frames
  EXPECT_EQ(doc.Core().items[7].pageCount, 2);  // the cursor's

  // Edit the PNG: the negative.
  doc.Core().GoToItem(2);
  ASSERT_EQ(doc.Core().edit.width, 64);
  const size_t n = 64 * 48;
  std::vector<uint32_t> original(doc.Core().edit.pixels(), doc.Core().edit.pixels() + n);
  doc.Core().Undo().PushUndo(2, original.data(), 64, 48);
  for (size_t k = 0; k < n; ++k) doc.Core().edit.pixels()[k] ^= 0x00FFFFFF;
  doc.Core().CommitCurrentImage();
  std::vector<uint32_t> edited(doc.Core().edit.pixels(), doc.Core().edit.pixels() + n);
  ASSERT_EQ(doc.Core().Undo().UndoCurrentItem(), 1);
  EXPECT_EQ(0, std::memcmp(doc.Core().edit.pixels(), original.data(), n * 4));
  ASSERT_EQ(doc.Core().Undo().RedoCurrentItem(), 1);
  EXPECT_EQ(0, std::memcmp(doc.Core().edit.pixels(), edited.data(), n * 4));
  // Away and back: the edited pixels come from the spill file.
  doc.Core().GoToItem(0);
  EXPECT_GE(doc.Core().items[2].spillNumber, 0);
  doc.Core().GoToItem(2);
  ASSERT_EQ(doc.Core().edit.width, 64);
  EXPECT_EQ(0, std::memcmp(doc.Core().edit.pixels(), edited.data(), n * 4));
  EXPECT_EQ(doc.Core().items[2].modified, 1);

  // Saved in five formats and measured by ImageMagick against the PNG.
  const std::string out = qxuitest::ArtifactPath("picture/main-road", "saved.png");
  const std::string base = out.substr(0, out.size() - 4);
  // Lossless kinds (and the GIF of a picture of few colours) hold the
  // pixels exactly; the JPEG comes within 1 dB of ImageMagick's own JPEG at
  // the same quality.
  auto psnr = [](const std::string& a, const std::string& b) {
    std::string metric;
    qxtest::RunCommand("compare-im6.q16 -metric PSNR " + Q(a) + " " + Q(b) + " null: 2>&1", &metric);
    return metric == "inf" ? 1e9 : std::atof(metric.c_str());
  };
  struct Save {
    const char* ext;
    Guid format;
  };
  for (const Save& s : {Save{"png", kImageFormatPNG}, Save{"bmp", kImageFormatBMP}, Save{"tif", kImageFormatTIFF},
                        Save{"gif", kImageFormatGIF}, Save{"jpg", kImageFormatJPEG}}) {
    SCOPED_TRACE(s.ext);
    const std::string path = base + "." + s.ext;
    ASSERT_EQ(doc.Core().Files().SaveCurrentImage(path, s.format), 1);
    std::string size;
    ASSERT_EQ(0, qxtest::RunCommand("identify-im6.q16 -format '%w x %h' " + Q(path), &size));
    EXPECT_EQ(size, "64 x 48");
    if (s.format == kImageFormatJPEG) {
      const std::string theirs = dir.File("im.jpg");
      ASSERT_TRUE(Shell("convert-im6.q16 " + Q(base + ".png") + " -quality " + std::to_string(env.config.jpegQuality) +
                        " " + Q(theirs)));
      EXPECT_GT(psnr(base + ".png", path), psnr(base + ".png", theirs) - 1.0);
    } else {
      std::string ae;
      qxtest::RunCommand("compare-im6.q16 -metric AE " + Q(base + ".png") + " " + Q(path) + " null: 2>&1", &ae);
      EXPECT_EQ(ae, "0");
    }
  }
  // The PNG holds the edited pixels: ImageMagick's reading of the source,
  // negated, matches it.
  ASSERT_TRUE(Shell("convert-im6.q16 " + Q(in + "/c.png") + " -negate " + Q(dir.File("neg.png"))));
  std::string ae;
  qxtest::RunCommand("compare-im6.q16 -metric AE " + Q(dir.File("neg.png")) + " " + Q(base + ".png") + " null: 2>&1",
                     &ae);
  EXPECT_EQ(ae, "0");

  // The list written and read back.
  const std::string qxl = qxuitest::ArtifactPath("picture", "main-road.qxl");
  std::ofstream(qxl, std::ios::binary) << doc.Core().ListFiles().FormatItemList();
  TestEnvironment env2(dir.path());
  CDreampaintboxDoc again(&env2);
  ASSERT_EQ(again.Core().ListFiles().ReadListFile(qxl), 8);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(again.Core().items[i].path, doc.Core().items[i].path);
}

}  // namespace
}  // namespace qx::picture
