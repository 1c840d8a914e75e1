// Clipboard pictures: our DIBs round trip byte for byte, the BMP offered to
// other programs reads in ImageMagick, and other programs' pictures come
// back in the 124-byte ARGB form.
#include "ui/clipboard.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/ui_test.h"
#include "ui/ui_thread.h"

namespace {

// Writes x least significant byte first, the order DIB headers use, whatever the host's own order.
// The vector must already reach at + 4, since nothing here grows it.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
// The top byte is widened before its shift because a value of 128 or more shifted left by 24 does
// not fit in an int.
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (uint32_t(v[at + 3]) << 24);
}

// A DIB of the given header size and bit depth whose pixel (x, y) (y from
// the top) is B = 10 x, G = 40 y, R = 200, A = 255 - 60 x (32-bit).
std::vector<uint8_t> MakeDib(uint32_t header, int bits, int width, int height) {
  // Rows are padded to whole 4-byte units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // units, so 12 bytes for 9 bytes of colour.
  const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  // Header fields not set below and the row padding stay 0, so two DIBs made with the same
  // arguments are equal byte for byte.
  std::vector<uint8_t> d(header + stride * height, 0);
  Put32(d, 0, header);
  Put32(d, 4, static_cast<uint32_t>(width));
  Put32(d, 8, static_cast<uint32_t>(height));
  d[12] = 1;
  d[14] = static_cast<uint8_t>(bits);
  // Compression 3 says that channel masks describe the pixels; 0 is plain uncompressed colour.
  Put32(d, 16, header == 124 ? 3u : 0u);
  Put32(d, 20, static_cast<uint32_t>(stride * height));
  // The long header holds the masks inside itself, so the pixels start right after the header in
  // both forms. Read as little-endian words, these masks give the byte order B, G, R, A, the same
  // as the loop below writes.
  if (header == 124) {
    Put32(d, 40, 0x00FF0000u);
    Put32(d, 44, 0x0000FF00u);
    Put32(d, 48, 0x000000FFu);
    Put32(d, 52, 0xFF000000u);
    Put32(d, 56, 0x73524742u);
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // A positive height means the bottom row is stored first. With height 2, row y = 0 lies one
      // stride after the header and row y = 1 directly after it.
      uint8_t* p = &d[header + stride * (height - 1 - y) + static_cast<size_t>(x) * (bits / 8)];
      p[0] = static_cast<uint8_t>(10 * x);
      p[1] = static_cast<uint8_t>(40 * y);
      p[2] = 200;
      // Alpha stays in range up to x = 4, which gives 15. Further right it wraps: x = 5 gives -45,
      // stored as 211, so wider pictures suit only whole-byte comparison.
      if (bits == 32) p[3] = static_cast<uint8_t>(255 - 60 * x);
    }
  return d;
}

TEST(Clipboard, OurDibsReadBackByteForByte) {
  for (const auto& [header, bits] : {std::pair<uint32_t, int>{40, 24}, {40, 32}, {124, 32}}) {
    SCOPED_TRACE(testing::Message() << header << "-byte header, " << bits << " bits");
    const std::vector<uint8_t> dib = MakeDib(header, bits, 3, 2);
    ASSERT_EQ(qxui::PutClipboardDib(dib), qxui::kClipboardOk);
    EXPECT_TRUE(qxui::ClipboardHasPicture());
    std::vector<uint8_t> back;
    ASSERT_EQ(qxui::GetClipboardDib(&back), qxui::kClipboardOk);
    EXPECT_EQ(back, dib);

    // Other programs see the picture: with its alpha in the 124-byte form,
    // opaque otherwise.
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    // The pointer is tested first because mimeData() can return null, and the lines below read
    // through it.
    ASSERT_TRUE(m && m->hasImage());
    const QImage img = qvariant_cast<QImage>(m->imageData()).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(3, 2));
    // Pixel (2, 1) has B = 20, G = 40, R = 200. Both 32-bit forms store 255 - 120 = 135 in the
    // fourth byte, but only the 124-byte header declares it as alpha, so the 40-byte form must
    // come out opaque.
    EXPECT_EQ(img.pixel(2, 1), qRgba(200, 40, 20, header == 124 ? 135 : 255));
  }
  // Bytes after the rows are not part of the picture.
  std::vector<uint8_t> padded = MakeDib(40, 24, 3, 2);
  // 40 header bytes and two 12-byte rows make 64. The stored input has 71, and 64 must come back.
  const size_t size = padded.size();
  padded.resize(size + 7, 0xEE);
  ASSERT_EQ(qxui::PutClipboardDib(padded), qxui::kClipboardOk);
  std::vector<uint8_t> back;
  ASSERT_EQ(qxui::GetClipboardDib(&back), qxui::kClipboardOk);
  EXPECT_EQ(back.size(), size);
}

TEST(Clipboard, DibsOfOtherFormsOrCutShortAreRefused) {
  const std::vector<uint8_t> good = MakeDib(124, 32, 4, 4);
  // A good picture goes in first, so that the end of the test can tell whether a refused one
  // disturbed it.
  ASSERT_EQ(qxui::PutClipboardDib(good), qxui::kClipboardOk);
  struct Case {
    const char* what;
    std::vector<uint8_t> dib;
  };
  std::vector<Case> cases;
  // Starts from a valid 4 by 4 DIB and overwrites the four bytes at one offset. The label names
  // the case when its check fails.
  auto with = [&](const char* what, uint32_t header, int bits, size_t at, uint32_t value) {
    std::vector<uint8_t> d = MakeDib(header, bits, 4, 4);
    Put32(d, at, value);
    cases.push_back({what, d});
  };
  with("core header size", 40, 24, 0, 12);
  with("8 bits", 40, 24, 14, 8);
  with("run-length coded", 40, 24, 16, 1);
  // With the short header, compression 3 would place the masks between header and pixels, a layout
  // that must be refused.
  with("bit fields in the 40-byte form", 40, 32, 16, 3);
  with("a colour table", 40, 24, 32, 16);
  with("alpha mask missing", 124, 32, 52, 0);
  with("red and blue masks exchanged", 124, 32, 40, 0x000000FFu);
  with("width 0", 40, 24, 4, 0);
  with("height 0", 40, 24, 8, 0);
  // One row would need 0x7FFFFFFF times 4 bytes, more than 32 bits can hold, so the size check
  // must not be fooled by a product that wraps.
  with("huge width", 40, 32, 4, 0x7FFFFFFF);
  with("two planes", 40, 24, 12, 2);
  std::vector<uint8_t> shortRows = MakeDib(40, 24, 4, 4);
  // Four 24-bit pixels fill 12 bytes with no padding, so the byte dropped here belongs to a pixel.
  shortRows.pop_back();
  cases.push_back({"the last row cut short", shortRows});
  // One byte less than the shortest accepted header.
  cases.push_back({"only a header start", std::vector<uint8_t>(good.begin(), good.begin() + 39)});
  // The size field still says 124 although only 100 bytes are there.
  cases.push_back({"V5 header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 100)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qxui::PutClipboardDib(c.dib), qxui::kClipboardWriteFailed);
  }
  EXPECT_EQ(qxui::PutClipboardDib(nullptr, 0), qxui::kClipboardWriteFailed);
  // A refused picture leaves the clipboard as it was.
  std::vector<uint8_t> back;
  ASSERT_EQ(qxui::GetClipboardDib(&back), qxui::kClipboardOk);
  EXPECT_EQ(back, good);
}

TEST(Clipboard, TheOfferedBmpReadsInImageMagickWithPixelsAndAlpha) {
  if (!qxtest::HaveProgram("identify-im6.q16")) QX_SKIP_WITHOUT_TOOL("identify-im6.q16");
  const std::vector<uint8_t> dib = MakeDib(124, 32, 3, 2);
  ASSERT_EQ(qxui::PutClipboardDib(dib), qxui::kClipboardOk);
  const QByteArray bmp = QGuiApplication::clipboard()->mimeData()->data("image/bmp");
  // A BMP file is a 14-byte file header followed by the DIB: here 14 + 124 + 24 = 162 bytes.
  ASSERT_EQ(static_cast<size_t>(bmp.size()), 14 + dib.size());
  const std::string path = qxuitest::ArtifactPath("ui", "clipboard_argb.bmp");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program below opens it.
  std::ofstream(path, std::ios::binary).write(bmp.constData(), bmp.size());

  std::string out;
  ASSERT_EQ(qxtest::RunCommand("identify-im6.q16 -format '%w %h %A' '" + path + "'", &out), 0);
  EXPECT_EQ(out, "3 2 True");  // with an alpha channel
  // Two pixels as 8-bit R, G, B, A.
  out.clear();
  // The fx values run from 0 to 1; scaling by 255 and adding .5 before int() rounds them back to
  // bytes. p{2,1} is column 2, row 1 from the top, the same pixel checked through QImage in the
  // first test.
  ASSERT_EQ(qxtest::RunCommand("identify-im6.q16 -format '"
                               "%[fx:int(255*p{0,0}.r+.5)],%[fx:int(255*p{0,0}.g+.5)],%[fx:int(255*p{0,0}.b+.5)],"
                               "%[fx:int(255*p{0,0}.a+.5)] "
                               "%[fx:int(255*p{2,1}.r+.5)],%[fx:int(255*p{2,1}.g+.5)],%[fx:int(255*p{2,1}.b+.5)],"
                               "%[fx:int(255*p{2,1}.a+.5)]' '" +
                                   path + "'",
                               &out),
            0);
  EXPECT_EQ(out, "200,0,0,255 200,40,20,135");
}

QByteArray PngOf(const QImage& img) {
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

TEST(Clipboard, OtherProgramsPicturesComeInTheArgbForm) {
  // Another program offers a PNG with alpha.
  QImage img(4, 3, QImage::Format_ARGB32);
  // ARGB32 and PNG both keep colour unmultiplied by alpha, so even the pixels with alpha 40 can be
  // compared exactly later.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) img.setPixel(x, y, qRgba(50 * x, 60 * y, 7, 40 + 70 * x));
  auto* data = new QMimeData;
  data->setData("image/png", PngOf(img));
  // The clipboard takes ownership of the QMimeData, so it is not deleted here and each offer below
  // needs a new object.
  QGuiApplication::clipboard()->setMimeData(data);
  EXPECT_TRUE(qxui::ClipboardHasPicture());
  std::vector<uint8_t> dib;
  ASSERT_EQ(qxui::GetClipboardDib(&dib), qxui::kClipboardOk);
  ASSERT_EQ(dib.size(), 124u + 4 * 3 * 4);
  EXPECT_EQ(Get32(dib, 0), 124u);
  EXPECT_EQ(Get32(dib, 4), 4u);
  EXPECT_EQ(Get32(dib, 8), 3u);  // bottom-up
  EXPECT_EQ(dib[14], 32);
  EXPECT_EQ(Get32(dib, 16), 3u);
  EXPECT_EQ(Get32(dib, 40), 0x00FF0000u);
  EXPECT_EQ(Get32(dib, 44), 0x0000FF00u);
  EXPECT_EQ(Get32(dib, 48), 0x000000FFu);
  EXPECT_EQ(Get32(dib, 52), 0xFF000000u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      // Undoes the bottom-up order: pixel (1, 0) is at 124 + (2 * 4 + 1) * 4 = 160 and holds 7, 0,
      // 50, 110.
      const uint8_t* p = &dib[124 + ((2 - y) * 4 + x) * 4];
      EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{7, 60 * y, 50 * x, 40 + 70 * x})) << x << "," << y;
    }

  // Another program's BMP: its DIB after the 14-byte file header, as it is;
  // anything shorter or not "BM" is no picture.
  const std::vector<uint8_t> foreign = MakeDib(40, 24, 2, 2);
  QByteArray bmp("BM", 2);
  // The rest of the file header is zero, its size and pixel offset included, so the DIB has to be
  // found by the fixed 14 bytes alone.
  bmp.append(QByteArray(12, '\0'));
  bmp.append(reinterpret_cast<const char*>(foreign.data()), static_cast<qsizetype>(foreign.size()));
  data = new QMimeData;
  data->setData("image/bmp", bmp);
  QGuiApplication::clipboard()->setMimeData(data);
  ASSERT_EQ(qxui::GetClipboardDib(&dib), qxui::kClipboardOk);
  EXPECT_EQ(dib, foreign);
  data = new QMimeData;
  // Fifteen bytes: the "BM" mark is right, but a single byte is left after the file header.
  data->setData("image/bmp", QByteArray("BM1234567890123"));
  QGuiApplication::clipboard()->setMimeData(data);
  EXPECT_EQ(qxui::GetClipboardDib(&dib), qxui::kClipboardNoPicture);

  ASSERT_EQ(qxui::EmptyClipboard(), qxui::kClipboardOk);
  EXPECT_FALSE(qxui::ClipboardHasPicture());
  EXPECT_EQ(qxui::GetClipboardDib(&dib), qxui::kClipboardNoPicture);
}

// Qt's clipboard belongs to the GUI thread, which this test keeps inside WaitForThread. The
// worker's four calls must therefore complete during that wait, within kHangMs.
TEST(Clipboard, WorkersPutAndGetWhileTheInterfaceWaits) {
  struct Job {
    std::vector<uint8_t> dib, back;
    int put = 0, get = 0, empty = 0;
    // Starts as true so that the false expected at the end shows the worker reached its last call.
    bool hasAfter = true;
  } job;
  job.dib = MakeDib(124, 32, 8, 8);
  qx::Thread worker;
  ASSERT_TRUE(worker.Start(
      [](void* p) -> uint32_t {
        auto* j = static_cast<Job*>(p);
        j->put = qxui::PutClipboardDib(j->dib);
        j->get = qxui::GetClipboardDib(&j->back);
        j->empty = qxui::EmptyClipboard();
        j->hasAfter = qxui::ClipboardHasPicture();
        return 0;
      },
      &job));
  // The worker writes into job on this stack, so the results are read only after the wait reports
  // that it finished.
  ASSERT_TRUE(qxui::WaitForThread(worker, qxtest::kHangMs));
  EXPECT_EQ(job.put, qxui::kClipboardOk);
  EXPECT_EQ(job.get, qxui::kClipboardOk);
  EXPECT_EQ(job.back, job.dib);
  EXPECT_EQ(job.empty, qxui::kClipboardOk);
  EXPECT_FALSE(job.hasAfter);
}

}  // namespace
