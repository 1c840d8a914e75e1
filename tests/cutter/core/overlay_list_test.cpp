/*
 * Pins down the text form of the overlay and zoom lists, the older binary overlay file, and two
 * helpers for zoom geometry and time cutting. Writer output is compared with literal text first;
 * the later tests then feed that text, or deliberately damaged text, back to the readers. A reader
 * returns a bool and fills a vector passed by pointer, and on failure that vector must keep its
 * previous contents. The binary sample is built by a python3 script, so that test is skipped where
 * python3 is absent.
 */
#include "cutter/core/overlay_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/test_support.h"

namespace qx::cutter {
namespace {

// Ends every line with CR LF, the last one too, so a comparison also pins the line ending and the
// final terminator.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string s;
  for (auto l : lines) s.append(l).append("\r\n");
  return s;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened yields an empty string, so
// callers notice it by size or content.
std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The arguments after the path follow the order of the fields on a record's ">" line: kind, start,
// end, fade in, fade out, x, y.
TelopPicEntry Entry(std::string path, int32_t kind, double start, double end, double in, double out, int32_t x,
                    int32_t y) {
  TelopPicEntry e;
  e.path = std::move(path);
  e.kind = kind;
  e.start = start;
  e.end = end;
  e.fadeIn = in;
  e.fadeOut = out;
  e.x = x;
  e.y = y;
  return e;
}

TEST(OverlayList, GoldenFilesLineByLine) {
  std::vector<TelopPicEntry> entries;
  entries.push_back(Entry("/m/ロゴ.png", 0, 0, 99999, 0, 0, 40, 30));
  entries.push_back(Entry("/m/clip.qxv", 1, 1.5, 4.25, 0.5, 0.125, 9999, 0));
  EXPECT_EQ(WriteOverlayList(entries),
            Lines({"- QX-ムービーカッター Video Composition List Ver1.00 -", "2", "#/m/ロゴ.png",
                   ">0:0.000:99999.000:0.000:0.000:40:30:", "#/m/clip.qxv", ">1:1.500:4.250:0.500:0.125:9999:0:"}));
  // An empty list is still a complete file: the header and a count of 0.
  EXPECT_EQ(WriteOverlayList({}), Lines({kOverlayListHeader, "0"}));

  // Only the name and times are set here, so the remaining numbers in the first expected row pin
  // the defaults of ZoomRegion. The second region uses differing values so that swapped fields
  // would show, and 3.0004 checks that times come out with three decimals, as 3.000.
  ZoomRegion z;
  z.name = "ズーム領域1";
  z.start = 2;
  z.end = 12;
  ZoomRegion w;
  w.name = "寄り";
  w.start = 0.001;
  w.end = 3.0004;
  w.startScale = 100;
  w.startX = -1000;
  w.startY = 1000;
  w.endScale = 1;
  w.endX = 12.345;
  w.endY = 0;
  EXPECT_EQ(WriteZoomList({z, w}), Lines({"- QX-ムービーカッター Zoom List Ver1.00 -", "2", "#ズーム領域1",
                                          ">2.000:12.000:0.500:0.500:2.000:50.000:50.000:2.000:50.000:50.000:", "#寄り",
                                          ">0.001:3.000:0.500:0.500:100.000:-1000.000:1000.000:1.000:12.345:0.000:"}));
}

TEST(OverlayList, RoundTripsKeepMillisecondsJapaneseAndLongPaths) {
  // A path far past the 255 bytes older versions kept comes back whole.
  const std::string deep = "/素材/" + std::string(300, 'x') + "/テロップ 01.png";
  std::vector<TelopPicEntry> entries;
  // 1.671 and 2.002 have no exact binary form. The exact comparisons below therefore demand that
  // three printed decimals parse back to the same double as the literal, with no drift by a
  // millisecond.
  entries.push_back(Entry(deep, 0, 1.671, 99999, 0.25, 0.5, 40, 30));
  entries.push_back(Entry("/m/動画.qxv", 1, 0.001, 2.002, 0, 0, 0, 9999));
  std::vector<TelopPicEntry> back;
  ASSERT_TRUE(ReadOverlayList(WriteOverlayList(entries), &back));
  ASSERT_EQ(back.size(), 2u);
  for (size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[i].path, entries[i].path);
    EXPECT_EQ(back[i].kind, entries[i].kind);
    EXPECT_EQ(back[i].start, entries[i].start);
    EXPECT_EQ(back[i].end, entries[i].end);
    EXPECT_EQ(back[i].fadeIn, entries[i].fadeIn);
    EXPECT_EQ(back[i].fadeOut, entries[i].fadeOut);
    EXPECT_EQ(back[i].x, entries[i].x);
    EXPECT_EQ(back[i].y, entries[i].y);
  }

  ZoomRegion z;
  z.name = "顔のアップ " + std::string(40, 'z');
  z.start = 1.234;
  z.end = 5.678;
  z.zoomIn = 0.75;
  z.startScale = 3.5;
  z.startX = -12.5;
  z.endY = 99.999;
  std::vector<ZoomRegion> zb;
  // The default region has an empty name, so its name line is a bare "#" and must still count as a
  // record.
  ASSERT_TRUE(ReadZoomList(WriteZoomList({z, ZoomRegion{}}), &zb));
  ASSERT_EQ(zb.size(), 2u);
  EXPECT_EQ(zb[0].name, z.name);
  EXPECT_EQ(zb[0].start, 1.234);
  EXPECT_EQ(zb[0].end, 5.678);
  EXPECT_EQ(zb[0].zoomIn, 0.75);
  EXPECT_EQ(zb[0].startScale, 3.5);
  EXPECT_EQ(zb[0].startX, -12.5);
  EXPECT_EQ(zb[0].endY, 99.999);
  EXPECT_EQ(zb[1].name, "");

  // A name beyond the record's 1023 characters is cut there.
  std::string longName;
  // Each of these characters takes three bytes in UTF-8, so the expected length is 1023 * 3 = 3069
  // bytes: the limit counts characters, not bytes. Reusing zb also shows that a load replaces the
  // old entries instead of appending to them.
  for (int i = 0; i < 1100; ++i) longName += "字";
  z.name = longName;
  ASSERT_TRUE(ReadZoomList(WriteZoomList({z}), &zb));
  EXPECT_EQ(zb[0].name, longName.substr(0, 1023 * 3));
}

TEST(OverlayList, ReadsCp932BareLfAndSkipsStrayLines) {
  // The header and a path in CP932 ("音" is 0x89 0xB9), LF only, a line that
  // is no record passed over, values missing or broken read as 0, and what
  // follows the counted records left alone.
  const std::string header =
      "- QX-\x83\x80\x81\x5b\x83\x72\x81\x5b\x83\x4a\x83\x62\x83\x5e\x81\x5b Video Composition List Ver1.00 -";
  const std::string text = header + "\n1\ncomment\n#/m/\x89\xb9.png\n>0:1.5:x:\n#/m/extra.png\n";
  std::vector<TelopPicEntry> back;
  ASSERT_TRUE(ReadOverlayList(text, &back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].path, "/m/音.png");
  EXPECT_EQ(back[0].start, 1.5);
  EXPECT_EQ(back[0].end, 0.0);
  EXPECT_EQ(back[0].x, 0);
}

TEST(OverlayList, FailedLoadsKeepTheCurrentList) {
  const std::string rec = "#/m/a.png\r\n>0:0.000:1.000:0.000:0.000:0:0:\r\n";
  const std::string zrec = "#z\r\n>0:1:0.5:0.5:2:50:50:2:50:50:\r\n";
  const std::string oh = std::string(kOverlayListHeader) + "\r\n", zh = std::string(kZoomListHeader) + "\r\n";
  // Each row gives both readers comparable damage. The bad header rows use the header of another
  // list, which must not be accepted. The empty line differs from the stray text line skipped in
  // the test above: it ends the reading, so a count of 2 is not reached.
  struct Case {
    const char* what;
    std::string overlay, zoom;
  } cases[] = {
      {"count 3 with two records", oh + "3\r\n" + rec + rec, zh + "3\r\n" + zrec + zrec},
      {"a record without its > line", oh + "1\r\n#/m/a.png\r\nnext\r\n", zh + "1\r\n#z\r\n0:1:\r\n"},
      {"an empty line where a record is due", oh + "2\r\n" + rec + "\r\n" + rec, zh + "2\r\n" + zrec + "\r\n" + zrec},
      {"a bad header", "- QX-ムービーカッター Movie List Ver1.00 -\r\n1\r\n" + rec, oh + "1\r\n" + zrec},
      {"no count", oh + "\r\n" + rec, zh + "x\r\n" + zrec},
      {"a negative count", oh + "-1\r\n", zh + "-2\r\n"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The targets start out filled. Some rows hold good records before the damage, so a reader
    // that filled the target as it went would be caught by the size or the name.
    std::vector<TelopPicEntry> entries(1);
    entries[0].path = "/kept.png";
    EXPECT_FALSE(ReadOverlayList(c.overlay, &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "/kept.png");
    std::vector<ZoomRegion> zooms(2);
    zooms[1].name = "kept";
    EXPECT_FALSE(ReadZoomList(c.zoom, &zooms));
    ASSERT_EQ(zooms.size(), 2u);
    EXPECT_EQ(zooms[1].name, "kept");
  }
}

// The older record file as python3's struct packs it: a picture and a movie,
// then the same head with a count its size cannot hold.
TEST(OverlayList, LegacyRecordFileLoadsWithNoFadesAndHostileCountsAreRefused) {
  if (!qxtest::HaveProgram("python3")) QX_SKIP_WITHOUT_TOOL("python3");
  qxtest::ScratchDir scratch("overlay-legacy");
  const std::string good = scratch.File("old.qxol"), hostile = scratch.File("hostile.qxol"),
                    cut = scratch.File("cut.qxol");
  // A record is 520 bytes of zero-padded UTF-16LE path, four int32 and three doubles: 520 + 16 +
  // 24 = 560. The "<" format packs without alignment gaps. The head is 18 UTF-16 units plus an
  // int32 count, 40 bytes. Cutting the records at 1000 bytes leaves one whole and 440 bytes of the
  // second.
  const std::string script =
      "import struct, sys\n"
      "def rec(path, kind, x, y, start, end):\n"
      "    p = path.encode('utf-16-le').ljust(520, b'\\0')\n"
      "    return p + struct.pack('<iiiidd', kind, x, y, 77, start, end) + struct.pack('<d', 9.5)\n"
      "head = 'QXVEDIT_TELOP_PIC\\0'.encode('utf-16-le')\n"
      "recs = rec('C:\\\\素材\\\\ロゴ.png', 0, 40, 30, 1.25, 99999.0) + rec('/m/m.qxv', 1, 7, 8, 0.5, 2.0)\n"
      "open(sys.argv[1], 'wb').write(head + struct.pack('<i', 2) + recs)\n"
      "open(sys.argv[2], 'wb').write(head + struct.pack('<i', 0x7fffffff) + recs)\n"
      "open(sys.argv[3], 'wb').write(head + struct.pack('<i', 2) + recs[:1000])\n";
  const std::string py = scratch.File("make.py");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before python3 runs it.
  std::ofstream(py) << script;
  ASSERT_EQ(qxtest::RunCommand("python3 '" + py + "' '" + good + "' '" + hostile + "' '" + cut + "'"), 0);
  // Checks the sample itself, so that a layout slip in the script is not mistaken for a reader
  // error.
  ASSERT_EQ(FileBytes(good).size(), 40u + 2 * 560u);

  std::vector<TelopPicEntry> back;
  ASSERT_TRUE(IsLegacyOverlayList(FileBytes(good)));
  ASSERT_TRUE(ReadOverlayList(FileBytes(good), &back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].path, "C:\\素材\\ロゴ.png");
  EXPECT_EQ(back[0].kind, 0);
  EXPECT_EQ(back[0].x, 40);
  EXPECT_EQ(back[0].y, 30);
  EXPECT_EQ(back[0].start, 1.25);
  EXPECT_EQ(back[0].end, 99999.0);
  EXPECT_EQ(back[0].fadeIn, 0.0);
  EXPECT_EQ(back[0].fadeOut, 0.0);
  EXPECT_EQ(back[1].path, "/m/m.qxv");
  EXPECT_EQ(back[1].kind, 1);
  EXPECT_EQ(back[1].end, 2.0);

  for (const std::string& bad : {hostile, cut}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ReadOverlayList(FileBytes(bad), &back));
    EXPECT_EQ(back.size(), 2u) << "the list read before stays";
  }
}

TEST(OverlayList, ZoomRectangleGeometry) {
  // The size is the frame divided by the zoom, and x and y are percentages that place the centre.
  // For zoom 4 at (0, 100) in 640 x 360 the size is 160 x 90, x = 0 - 80 and y = 360 - 45 = 315.
  // The rectangle may leave the frame; it is not clamped.
  struct Case {
    int w, h;
    double m, x, y;
    ZoomRect want;
  } cases[] = {
      {640, 360, 2, 50, 50, {160, 90, 320, 180}},
      {640, 360, 1, 50, 50, {0, 0, 640, 360}},
      {640, 360, 4, 0, 100, {-80, 315, 160, 90}},
      {641, 361, 3, 50, 50, {214, 120, 213, 120}},  // w 213, x int(320.5 - 106)
      {160, 120, 2, -1000, 1000, {-1640, 1170, 80, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m);
    EXPECT_EQ(ZoomRectangle(c.w, c.h, c.m, c.x, c.y), c.want);
  }
}

TEST(OverlayList, TimesAreCutToTheMillisecond) {
  // Digits are dropped, not rounded: 1.6719 gives 1.671 and -0.0019 moves towards zero to -0.001.
  // NaN passes through.
  EXPECT_DOUBLE_EQ(TruncateToMilliseconds(1.6719), 1.671);
  EXPECT_EQ(TruncateToMilliseconds(99999.0), 99999.0);
  EXPECT_DOUBLE_EQ(TruncateToMilliseconds(-0.0019), -0.001);
  EXPECT_TRUE(std::isnan(TruncateToMilliseconds(NAN)));
}

}  // namespace
}  // namespace qx::cutter
