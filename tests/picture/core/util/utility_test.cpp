/*
 * Pins down the small text, file and system helpers of the picture core by tables of inputs and
 * expected results. The path cases show where each helper cuts a path, and the parsing cases show
 * what comes back for missing or out-of-range input. The line reader is run over one temporary
 * file, so its checks depend on the reads before them. The processor test changes the thread limit
 * and sets it back to no limit at its end.
 */
#include "picture/core/util/utility.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "picture/core/util/image_encoders.h"
#include "picture/core/util/system_info.h"
#include "platform/system.h"

namespace qx::picture {
namespace {

TEST(PictureUtility, PathParts) {
  struct Case {
    std::string path;
    // The title ends at the first dot of the name but the extension starts after the last, so
    // a.b.JPeg gives "a" and "jpeg". Without a slash, name, title and parent are empty, while the
    // static form still returns the whole text.
    std::string nameStatic, name, title, parent, upper, lower;
  };
  const Case cases[] = {
      {"/home/u/写真/a.b.JPeg", "a.b.JPeg", "a.b.JPeg", "a", "/home/u/写真/", "JPEG", "jpeg"},
      {"/pics/noext", "noext", "noext", "noext", "/pics/", "", ""},
      {"bare.png", "bare.png", "", "", "", "PNG", "png"},
      // A dot in a folder's name is not the file's extension.
      {"/home/my.pics/photo", "photo", "photo", "photo", "/home/my.pics/", "", ""},
      {"/dir/", "", "", "", "/dir/", "", ""},
      {"/dir/.hidden", ".hidden", ".hidden", "", "/dir/", "HIDDEN", "hidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetFileNamePartStatic(c.path), c.nameStatic);
    EXPECT_EQ(GetFileNamePart(c.path), c.name);
    EXPECT_EQ(GetFileTitlePart(c.path), c.title);
    EXPECT_EQ(GetParentFolder(c.path), c.parent);
    EXPECT_EQ(GetExtensionUpper(c.path), c.upper);
    EXPECT_EQ(GetExtensionLower(c.path), c.lower);
  }
  // Case is ignored but the whole extension must match. An empty extension matches a path that has
  // none.
  EXPECT_EQ(HasExtension("jpg", "/a/B.JPG"), 1);
  EXPECT_EQ(HasExtension("JPG", "/a/B.jpeg"), 0);
  EXPECT_EQ(HasExtension("", "/a/B"), 1);
}

TEST(PictureUtility, ReplaceExtension) {
  struct Case {
    std::string path, extension, result;
    int changed;
  };
  // The return value tells whether the path changed, so giving a.png the extension png returns 0.
  // Just the last extension is replaced, as a.tar.gz shows. Of the names without a dot, those
  // given mp4 get it appended and the one given png stays as it is.
  const Case cases[] = {
      {"movie", "mp4", "movie.mp4", 1},          {"a.jpeg", "png", "a.png", 1},
      {"/x/a.png", "png", "/x/a.png", 0},        {"/x/a.j", "bmp", "/x/a.bmp", 1},
      {"/x/noext", "png", "/x/noext", 0},        {"/x.y/noext", "mp4", "/x.y/noext.mp4", 1},
      {"/x/a.tar.gz", "zip", "/x/a.tar.zip", 1},
  };
  for (const Case& c : cases) {
    // The path is edited in place, so each case works on a copy.
    std::string p = c.path;
    EXPECT_EQ(ReplaceExtension(&p, c.extension), c.changed) << c.path;
    EXPECT_EQ(p, c.result) << c.path;
  }
}

TEST(PictureUtility, ColonTokens) {
  const std::string line = " 12:-7:ff:0x1A:2.5:abc:tail";
  // Tokens count from 0 and keep their blanks; the integer parser below skips the leading one and
  // reads 12.
  EXPECT_EQ(GetColonToken(line, 0), " 12");
  EXPECT_EQ(GetColonToken(line, 5), "abc");
  EXPECT_EQ(GetColonToken(line, 6), "");  // the last token has no ':' after it
  EXPECT_EQ(GetColonToken(line, 9), "");
  EXPECT_EQ(GetColonToken(line, -1), "");
  EXPECT_EQ(ParseColonInt(line, 0), 12);
  EXPECT_EQ(ParseColonInt(line, 1), -7);
  // Text that is no number and a token that is not found both read as 0, so a caller cannot tell
  // them from a real 0.
  EXPECT_EQ(ParseColonInt(line, 5), 0);
  EXPECT_EQ(ParseColonInt(line, 6), 0);
  EXPECT_EQ(ParseColonHex(line, 2), 0xFFu);
  EXPECT_EQ(ParseColonHex(line, 3), 0x1Au);
  EXPECT_EQ(ParseColonHex(line, 1), 0xFFFFFFF9u);  // "-7" as scanf reads it
  EXPECT_DOUBLE_EQ(ParseColonDouble(line, 4), 2.5);
  EXPECT_DOUBLE_EQ(ParseColonDouble("-1e3:", 0), -1000.0);
  // Numbers beyond the range saturate instead of wrapping.
  EXPECT_EQ(ParseColonInt("99999999999:", 0), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so the minimum cannot be a
  // plain int literal.
  EXPECT_EQ(ParseColonInt("-2147483648:", 0), -2147483647 - 1);
  EXPECT_EQ(ParseColonInt("-99999999999:", 0), -2147483647 - 1);
}

TEST(PictureUtility, TextAndNumbers) {
  // Bytes in the older two-byte encoding are converted, while text already in UTF-8 comes back
  // unchanged.
  EXPECT_EQ(AnsiToWide("\x90\xdd\x92\xe8"), "設定");
  EXPECT_EQ(AnsiToWide("設定"), "設定");
  // 85 three-byte characters are 255 bytes; one more does not fit 256.
  std::string many;
  for (int i = 0; i < 86; ++i) many += "設";
  EXPECT_EQ(WideToAnsi(many).size(), 255u);
  // The Alloc form has no such limit and returns all 258 bytes.
  EXPECT_EQ(WideToAnsiAlloc(many), many);
  EXPECT_EQ(FormatZeroPadded(7, 3), "007");
  EXPECT_EQ(FormatZeroPadded(12345, 3), "12345");
  // The sign counts towards the width, as with printf. A width of 99 is cut to 15 characters in
  // the next check, and a number wider than asked is not shortened.
  EXPECT_EQ(FormatZeroPadded(-5, 3), "-05");
  EXPECT_EQ(FormatZeroPadded(1, 99), "000000000000001");
  EXPECT_EQ(IsBeforeWindows8(), 0);
}

TEST(PictureUtility, ReadLines) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const std::string big(kMaxLineBytes + 10, 'x');
  std::fputs(("first\nsecond\n" + big + "\nlast").c_str(), f);
  std::rewind(f);
  std::string line;
  // Starts at a value the reader is not expected to give, so the check for 1 proves that it was
  // set.
  int more = -1;
  EXPECT_EQ(ReadLineEof(f, &line, &more), 5u);
  EXPECT_EQ(line, "first");
  EXPECT_EQ(more, 1);
  EXPECT_EQ(ReadLine(f, &line), 6u);
  EXPECT_EQ(line, "second");
  // A line beyond the limit is cut, and the next line starts where it ended.
  EXPECT_EQ(ReadLine(f, &line), kMaxLineBytes);
  // The ten bytes over the limit are dropped together with their newline, so this read gives
  // "last" and not the remaining x's. The flag becomes 0 because this line ends with the file;
  // reading once more gives length 0.
  EXPECT_EQ(ReadLineEof(f, &line, &more), 4u);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(more, 0);
  EXPECT_EQ(ReadLineEof(f, &line, &more), 0u);
  std::fclose(f);
}

TEST(PictureUtility, SystemInfoCappedByMaxThreads) {
  EXPECT_EQ(CapProcessorCount(8, 4), 4u);
  EXPECT_EQ(CapProcessorCount(8, 16), 8u);
  EXPECT_EQ(CapProcessorCount(8, 0), 8u);   // no limit
  EXPECT_EQ(CapProcessorCount(8, -3), 8u);  // no limit
  // The result is at least 1 even when the system reports no processors, so it can be used as a
  // thread count or divisor.
  EXPECT_EQ(CapProcessorCount(0, 4), 1u);
  SetMaxThreadsSetting(4);
  SystemInfo info;
  GetSystemInfoCapped(&info);
  // Allows for machines with fewer than 4 processors, where the limit has no effect.
  EXPECT_EQ(info.numberOfProcessors, ProcessorCount() < 4 ? ProcessorCount() : 4u);
  SetMaxThreadsSetting(0);
  GetSystemInfoCapped(&info);
  EXPECT_EQ(info.numberOfProcessors, ProcessorCount());
}

TEST(PictureUtility, EncoderTable) {
  uint32_t count = 0;
  const ImageCodecInfo* encoders = ImageEncoders(&count);
  ASSERT_EQ(count, 5u);
  const Guid formats[] = {kImageFormatBMP, kImageFormatJPEG, kImageFormatGIF, kImageFormatTIFF, kImageFormatPNG};
  const char* mimes[] = {"image/bmp", "image/jpeg", "image/gif", "image/tiff", "image/png"};
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(encoders[i].formatId, formats[i]);
    Guid clsid;
    // The return value is the encoder's index in the table, so the order of the entries is part of
    // what is tested.
    EXPECT_EQ(FindEncoderClsid(mimes[i], &clsid), static_cast<int32_t>(i));
    EXPECT_EQ(clsid, encoders[i].clsid);
  }
  // Holds a value no lookup here would store, to show that a failed search returns -1 and leaves
  // the output alone.
  Guid untouched = kImageFormatIcon;
  EXPECT_EQ(FindEncoderClsid("image/PNG", &untouched), -1);  // case matters
  EXPECT_EQ(FindEncoderClsid("image/x-icon", &untouched), -1);
  EXPECT_EQ(untouched, kImageFormatIcon);
  // The checks above compare the table with the same constants, so a wrong digit in one of them
  // would pass; this compares one with its number.
  EXPECT_EQ(kImageFormatPNG.data1, 0xB96B3CAFu);
}

}  // namespace
}  // namespace qx::picture
