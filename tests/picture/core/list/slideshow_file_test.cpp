/*
 * Checks that a slide show configuration survives being written and read, that damaged files leave
 * it alone, and that the older fixed-size layout and the resource folder give the expected
 * settings. Most tests turn a sample configuration into bytes, patch them at fixed offsets and
 * parse them again. Those offsets follow the layout: 8 magic bytes, a 552-byte header, the set
 * count at 560, the current set at 564, and from 568 the sets, each a 260-byte head followed by
 * 324-byte steps. A change to a stored structure therefore means changing the numbers here as
 * well.
 */
#include "picture/core/list/slideshow_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "platform/text.h"
#include "tests/picture/core/util/test_bytes.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

using namespace qx::picture::testing;

// The size must be that of the field read: 256 for set names and the music path, 260 for mask
// names and the background path.
std::string Name(const char* field, size_t size) {
  return ReadTextField(field, size);
}

// Sets fields to values away from the defaults, so one that is dropped or swapped in the file
// shows up in a comparison. An empty mask name also turns the mask off.
SlideEffectStep Step(int32_t displayMs, int32_t type, const std::string& mask) {
  SlideEffectStep s = DefaultSlideEffectStep();
  s.displayMs = displayMs;
  s.zoomOn = 1;
  s.zoomStart = 80;
  s.zoomEnd = 150;
  s.panOn = 1;
  s.panStartX = -1000;
  s.panEndY = 1000;
  s.transitionType = type;
  s.keepResult = 1;
  s.maskOn = mask.empty() ? 0 : 1;
  WriteTextField(s.maskName, sizeof s.maskName, mask);
  return s;
}

// Three sets with Japanese names, several steps, masks and a random order.
SlideShowConfig Sample() {
  // The built-in configuration already holds one set with one step. The two sets added below make
  // three sets and five steps, and index 2 is the last valid current set.
  SlideShowConfig c = BuiltInSlideShow("/home/u/Documents/Dreampaintbox/SShowRes");
  c.header.outputWidth = 1920;
  c.header.outputHeight = 1080;
  c.header.frameRate = 59.94;
  c.header.useFrame = 1;
  c.header.frameColor = 0x00336699;
  WriteTextField(c.header.musicPath, sizeof c.header.musicPath, "/home/u/音楽/曲.mp3");
  SlideEffectSet a;
  WriteTextField(a.name, sizeof a.name, "ズームとパン");
  a.randomOrder = 1;
  a.steps = {Step(2500, 2, "wipe"), Step(4000, 16, ""), Step(100, 0, "円形")};
  SlideEffectSet b;
  WriteTextField(b.name, sizeof b.name, "モザイク");
  // The longest display time the dialogs accept; the set above has the shortest, 100 ms.
  b.steps = {Step(999999000, 16, "")};
  c.sets.push_back(a);
  c.sets.push_back(b);
  c.currentSet = 2;
  return c;
}

// Compares whole structures byte for byte, including what lies behind a name's terminator, which
// is stricter than comparing texts. The size assertions come before the loops so that no index
// runs past the shorter list; they leave this helper only, and the calling test goes on.
void ExpectSame(const SlideShowConfig& a, const SlideShowConfig& b) {
  EXPECT_EQ(std::memcmp(&a.header, &b.header, sizeof a.header), 0);
  EXPECT_EQ(a.currentSet, b.currentSet);
  ASSERT_EQ(a.sets.size(), b.sets.size());
  for (size_t i = 0; i < a.sets.size(); ++i) {
    EXPECT_EQ(std::memcmp(a.sets[i].name, b.sets[i].name, sizeof a.sets[i].name), 0) << i;
    EXPECT_EQ(a.sets[i].randomOrder, b.sets[i].randomOrder) << i;
    ASSERT_EQ(a.sets[i].stepCount(), b.sets[i].stepCount()) << i;
    for (size_t j = 0; j < a.sets[i].steps.size(); ++j)
      EXPECT_EQ(std::memcmp(&a.sets[i].steps[j], &b.sets[i].steps[j], sizeof(SlideEffectStep)), 0) << i << "/" << j;
  }
}

TEST(SlideShowFile, RoundTripIsByteIdentical) {
  qxtest::ScratchDir dir("slideshow_file");
  const SlideShowConfig sample = Sample();
  ASSERT_EQ(WriteSlideShowFile(sample, dir.File("a.qxs")), 1);
  const std::string first = ReadBytes(dir.File("a.qxs"));
  // 568 bytes before the sets, 780 for three set heads and 1620 for five steps: 2968 in all.
  ASSERT_EQ(first.size(), 8 + 552 + 8 + 3 * 260 + 5 * 324u);
  // The magic is two little-endian words, 0x87654321 and 0x12345678.
  EXPECT_EQ(first.substr(0, 8), std::string("\x21\x43\x65\x87\x78\x56\x34\x12", 8));

  SlideShowConfig read;
  ASSERT_EQ(ReadSlideShowFile(dir.File("a.qxs"), &read), 1);
  ExpectSame(read, sample);
  // Writing what was read must give the same bytes, which also catches a loss that the comparison
  // of structures would miss.
  ASSERT_EQ(WriteSlideShowFile(read, dir.File("b.qxs")), 1);
  EXPECT_EQ(ReadBytes(dir.File("b.qxs")), first);
  // Index 1, because the built-in set comes first.
  EXPECT_EQ(Name(read.sets[1].name, 256), "ズームとパン");
  EXPECT_EQ(Name(read.sets[1].steps[2].maskName, 260), "円形");
}

TEST(SlideShowFile, RefusedFilesKeepTheConfiguration) {
  const std::string good = SlideShowFileBytes(Sample());
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each copy gets a single defect, so a refusal has one possible cause.
  std::string count0 = good, count1025 = good, countNeg = good, magic2 = good, manySteps = good;
  PutAt<int32_t>(&count0, 560, 0);
  PutAt<int32_t>(&count1025, 560, 1025);
  PutAt<int32_t>(&countNeg, 560, -1);
  PutAt<uint32_t>(&magic2, 4, 0x12345679);
  // The 16-bit step count follows the 256-byte name of the first set. 65535 steps of 324 bytes
  // would need over 21 million bytes, so the count has to be checked against the bytes that are
  // left.
  PutAt<uint16_t>(&manySteps, 568 + 256, 0xFFFF);  // more steps than the file holds
  // The old layout has no magic and is known by its exact size, 10 x 864 = 8640 bytes; one byte
  // more or less must not pass for it.
  std::string legacyLong(8641, '\0');
  std::string legacyShort(8639, '\0');
  const Case cases[] = {
      {"empty", ""},
      {"three bytes", "\x21\x43\x65"},
      {"set count 0", count0},
      {"set count 1025", count1025},
      {"negative set count", countNeg},
      {"second magic wrong", magic2},
      {"cut inside the header", good.substr(0, 300)},
      {"cut before the current set", good.substr(0, 564)},
      {"cut inside a set's name", good.substr(0, 700)},
      {"cut inside a step", good.substr(0, good.size() - 1)},
      {"a step count beyond the file", manySteps},
      {"an old file one byte too long", legacyLong},
      {"an old file one byte too short", legacyShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The starting configuration differs from the sample in the file, so a parser that stored the
    // header before finding the defect further on would be caught.
    SlideShowConfig config = BuiltInSlideShow("/res");
    const SlideShowConfig before = config;
    EXPECT_EQ(ParseSlideShowFile(c.bytes, &config), 0);
    ExpectSame(config, before);
  }
}

TEST(SlideShowFile, ClampsAndEmptySets) {
  std::string bytes = SlideShowFileBytes(Sample());
  struct Case {
    int32_t stored, read;
  };
  // Three sets allow 0 to 2: negative values, down to the smallest 32-bit integer, become 0, and 5
  // becomes 2. A bad index is corrected, whereas a bad set count refuses the file.
  for (const Case& c : {Case{-3, 0}, Case{5, 2}, Case{1, 1}, Case{int32_t(0x80000000), 0}}) {
    PutAt<int32_t>(&bytes, 564, c.stored);
    SlideShowConfig config;
    ASSERT_EQ(ParseSlideShowFile(bytes, &config), 1);
    EXPECT_EQ(config.currentSet, c.read) << c.stored;
  }
  // A set stored without steps plays the built-in step.
  SlideShowConfig one = BuiltInSlideShow("/res");
  // The set is written with its head only, so the file is 324 bytes shorter; the step appears on
  // reading.
  one.sets[0].steps.clear();
  const std::string empty = SlideShowFileBytes(one);
  EXPECT_EQ(empty.size(), 8 + 552 + 8 + 260u);
  SlideShowConfig config;
  ASSERT_EQ(ParseSlideShowFile(empty, &config), 1);
  ASSERT_EQ(config.sets[0].stepCount(), 1);
  const SlideEffectStep def = DefaultSlideEffectStep();
  EXPECT_EQ(std::memcmp(&config.sets[0].steps[0], &def, sizeof def), 0);
  // Unterminated names end inside their fields, and older text is converted.
  std::string raw = SlideShowFileBytes(BuiltInSlideShow("/res"));
  // Fills the whole name field of the first set and leaves no terminator. The reader has to give
  // up the last byte for one, so 255 characters come back.
  std::memset(raw.data() + 568, 'n', 256);
  // The first step starts at 568 + 260 = 828 and its mask name 60 bytes later, at 888.
  std::memcpy(raw.data() + 568 + 260 + 60, "\x8a\xdb\0", 3);  // 丸 in CP932 as the mask
  std::memset(raw.data() + 8 + 288, 'm', 256);                // musicPath without a NUL
  ASSERT_EQ(ParseSlideShowFile(raw, &config), 1);
  EXPECT_EQ(Name(config.sets[0].name, 256), std::string(255, 'n'));
  EXPECT_EQ(Name(config.sets[0].steps[0].maskName, 260), "丸");
  EXPECT_EQ(Name(config.header.musicPath, 256), std::string(255, 'm'));
}

// One 864-byte record of the old layout.
void PutLegacyRecord(std::string* file, int i, int32_t enabled, int32_t displayMs, int32_t type) {
  // Ten records of 864 bytes fill the file. Most values include the record number, so an expected
  // value tells which record it was taken from.
  const size_t r = static_cast<size_t>(i) * 864;
  PutAt<int32_t>(file, r + 0, 800 + i);
  PutAt<int32_t>(file, r + 4, 600 + i);
  PutAt<int32_t>(file, r + 8, 25);
  PutAt<uint8_t>(file, r + 12, 1);
  PutAt<uint8_t>(file, r + 13, 1);
  // Two double-byte characters, four bytes of extension and the terminator make 9.
  std::memcpy(file->data() + r + 16, "\x94\x77\x8c\x69.png", 9);  // 背景.png in CP932
  PutAt<int32_t>(file, r + 276, 1);
  // Bytes 280 to 538 are filled and 539 stays 0 from the zeroed file, so the old name is
  // terminated. It still exceeds the 256-byte field it moves to and is cut to 255 characters.
  std::memset(file->data() + r + 280, 'w', 259);  // longer than the new field
  PutAt<int32_t>(file, r + 540, enabled);
  PutAt<int32_t>(file, r + 544, displayMs);
  // Twelve consecutive integers from 548 hold 100 to 111, so a converted value names its source:
  // panEndY comes out as 109, the tenth.
  for (int k = 0; k < 12; ++k) PutAt<int32_t>(file, r + 548 + 4 * k, 100 + k);
  // Must come after the loop, which has just put 111 at this place (548 + 44 = 592).
  PutAt<int32_t>(file, r + 548 + 44, type);  // transitionType, the twelfth
  PutAt<uint8_t>(file, r + 596, 1);
}

TEST(SlideShowFile, OldLayoutIsConverted) {
  std::string file(8640, '\0');
  // Records 0 and 1 are disabled, so the step has to come from record 2, with 1002 ms and type 5.
  for (int i = 0; i < 10; ++i) PutLegacyRecord(&file, i, i >= 2 ? 1 : 0, 1000 + i, 3 + i);
  SlideShowConfig config = BuiltInSlideShow("/res");
  // The old layout brings no frame settings, so the values set here have to outlast the
  // conversion.
  config.header.frameWidth = 33;
  config.header.useFrame = 1;
  config.header.frameColor = 0x123456;
  ASSERT_EQ(ParseSlideShowFile(file, &config), 1);
  const SlideShowSettings& h = config.header;
  // The output settings come from record 0 although it is disabled; only the step is taken from
  // the first enabled record.
  EXPECT_EQ(h.outputWidth, 800);
  EXPECT_EQ(h.outputHeight, 600);
  EXPECT_EQ(h.frameRate, 25.0);
  EXPECT_EQ(h.useBackground, 1);
  EXPECT_EQ(h.noMotionSmoothing, 1);
  EXPECT_EQ(h.useMusic, 1);
  EXPECT_EQ(Name(h.backgroundPath, 260), "背景.png");
  EXPECT_EQ(Name(h.musicPath, 256), std::string(255, 'w'));
  EXPECT_EQ(h.frameWidth, 33);  // kept
  EXPECT_EQ(h.useFrame, 1);
  EXPECT_EQ(h.frameColor, 0x123456u);
  ASSERT_EQ(config.sets.size(), 1u);
  EXPECT_EQ(config.currentSet, 0);
  EXPECT_EQ(Name(config.sets[0].name, 256), "古いスライドショー設定");
  ASSERT_EQ(config.sets[0].stepCount(), 1);
  const SlideEffectStep& s = config.sets[0].steps[0];
  EXPECT_EQ(s.displayMs, 1002);  // the first enabled record
  // The stored integer is carried over as it is, not reduced to 0 or 1.
  EXPECT_EQ(s.zoomOn, 100);
  EXPECT_EQ(s.panEndY, 109);
  EXPECT_EQ(s.transitionType, 5);
  EXPECT_EQ(s.singleAction, 1);
  EXPECT_EQ(s.maskOn, 0);
  EXPECT_EQ(s.maskName[0], 0);

  // No record enabled: the converted set plays the built-in step.
  std::string none(8640, '\0');
  for (int i = 0; i < 10; ++i) PutLegacyRecord(&none, i, 0, 1000, 3);
  ASSERT_EQ(ParseSlideShowFile(none, &config), 1);
  const SlideEffectStep def = DefaultSlideEffectStep();
  EXPECT_EQ(std::memcmp(&config.sets[0].steps[0], &def, sizeof def), 0);
}

TEST(SlideShowFile, DefaultsAndMasks) {
  qxtest::ScratchDir dir("slideshow_file");
  const std::string program = dir.File("program");
  const std::string res = dir.File("settings");
  ASSERT_EQ(mkdir(program.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(res.c_str(), 0755), 0);
  // A folder with a mask's extension, to check that the copy takes files only.
  ASSERT_EQ(mkdir((program + "/folder.gif").c_str(), 0755), 0);

  // No Default.bin: the built-in configuration.
  SlideShowConfig config = Sample();
  // Starts from the sample, so each value checked below must have been replaced by the built-in
  // one.
  LoadDefaultSlideShow(res, &config);
  EXPECT_EQ(config.header.outputWidth, 640);
  EXPECT_EQ(config.header.outputHeight, 480);
  EXPECT_EQ(config.header.frameRate, 29.97);
  EXPECT_EQ(config.header.useBackground, 1);
  EXPECT_EQ(config.header.frameWidth, 10);
  EXPECT_EQ(config.header.frameColor, 0xFFFFFFFFu);
  EXPECT_EQ(Name(config.header.backgroundPath, 260), res + "/背景画像.png");
  ASSERT_EQ(config.sets.size(), 1u);
  EXPECT_EQ(Name(config.sets[0].name, 256), "フェード");
  ASSERT_EQ(config.sets[0].stepCount(), 1);
  const SlideEffectStep& s = config.sets[0].steps[0];
  EXPECT_EQ(s.displayMs, 3000);
  EXPECT_EQ(s.transitionMs, 1000);
  EXPECT_EQ(s.transitionType, 1);
  EXPECT_EQ(s.singleAction, 1);
  EXPECT_EQ(s.zoomCenterX, 50);
  EXPECT_EQ(s.zoomStart, 100);
  // One sum checks that all five switches are off.
  EXPECT_EQ(s.zoomOn + s.panOn + s.maskOn + s.reloadBackground + s.keepResult, 0);

  // The program's resources are copied without overwriting; Default.bin
  // among them becomes the default.
  WriteSlideShowFile(Sample(), program + "/Default.bin");
  // The upper-case extension must still count as a mask.
  WriteBytes(program + "/wipe.GIF", "GIF89a-program");
  WriteBytes(program + "/circle.gif", "GIF89a-program");
  WriteBytes(program + "/背景画像.png", "png");
  // The same name exists in both folders with different content; the user's file has to win.
  WriteBytes(res + "/circle.gif", "GIF89a-user");
  WriteBytes(res + "/notes.txt", "text");
  WriteBytes(res + "/" + std::string(256, 'L') + ".gif", "GIF89a");  // too long for a step
  const std::vector<std::string> masks = CopySlideShowResources(program, res);
  // Masks are listed from the settings folder after the copy, without their extension and in name
  // order; the text file is left out.
  EXPECT_EQ(masks, (std::vector<std::string>{"circle", "wipe"}));
  EXPECT_EQ(ReadBytes(res + "/circle.gif"), "GIF89a-user");
  EXPECT_EQ(ReadBytes(res + "/wipe.GIF"), "GIF89a-program");
  EXPECT_EQ(ReadBytes(res + "/背景画像.png"), "png");
  struct stat st;
  EXPECT_NE(stat((res + "/folder.gif").c_str(), &st), 0);  // folders are not copied
  // The same call as before now finds the copied Default.bin, so the result is the sample and no
  // longer the built-in configuration.
  LoadDefaultSlideShow(res, &config);
  ExpectSame(config, Sample());
  // A program folder without SShowRes copies nothing and still lists.
  EXPECT_EQ(CopySlideShowResources(dir.File("none"), res).size(), 2u);
}

}  // namespace
}  // namespace qx::picture
