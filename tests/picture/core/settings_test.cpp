/*
 * Checks the settings records byte by byte, both in memory and as the two files QXConfig.bin and
 * QXConfig1.bin. SetDefaultSettings fills ConfigBlock, ConfigBlock1 and a variable tail.
 * ReadSettingsFiles then lays the files over those defaults, repairs some values and reports
 * whether a rewrite is due, and WriteSettingsBlocks stores them again. The in-memory blocks double
 * as file images: the helpers take the defaults as raw bytes, and the tests patch them at numeric
 * offsets. The layout tests therefore carry the rest, because a member that moves makes the
 * patches land on the wrong field.
 */
#include "picture/core/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/file.h"
#include "tests/picture/core/util/test_bytes.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

using namespace qx::picture::testing;

// The trailing slash matters: the workFolder default must equal this text exactly, and the reading
// test shows that a stored folder without a separator is given one.
const char* kFolder = "/home/u/Documents/Dreampaintbox/";

SettingsEnvironment Desktop(int w, int h) {
  return SettingsEnvironment{w, h, kFolder};
}

// One field: its offset and width in the file, and its default. Offsets,
// widths and defaults are those of the stored layout, written out here
// rather than taken from the code.
struct Field {
  const char* name;
  size_t offset;
  size_t width;
  // The alternative held here selects the comparison in CheckDefaults, so the tables spell out
  // int64_t{...}, a floating literal or std::string(...) to make the choice explicit.
  std::variant<int64_t, double, std::string> value;  // int of the width, f64, or text
};

// Compares raw bytes at block + offset, so the block must reach at least to offset + width for
// each field. The scoped trace adds the field's name to a failure, since the offsets alone would
// say little.
void CheckDefaults(const void* block, const std::vector<Field>& fields) {
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    if (const auto* text = std::get_if<std::string>(&f.value)) {
      // The string is built up to the first NUL, so a text field has to be terminated. The next
      // check also wants the last byte of the field to be 0: for openTypes, 260 bytes at 10296,
      // that is byte 10555. Bytes between the first NUL and the last byte are not compared here.
      EXPECT_EQ(std::string(static_cast<const char*>(block) + f.offset), *text);
      EXPECT_EQ(static_cast<const char*>(block)[f.offset + f.width - 1], 0);
    } else if (const auto* d = std::get_if<double>(&f.value)) {
      // The comparison is exact, without a tolerance: the block must hold the very double that the
      // literal denotes, as for 29.97 or 0.75.
      EXPECT_EQ(At<double>(block, f.offset), *d);
    } else {
      const int64_t want = std::get<int64_t>(f.value);
      if (f.width == 4) {
        EXPECT_EQ(At<int32_t>(block, f.offset), static_cast<int32_t>(want));
      } else if (f.width == 2) {
        EXPECT_EQ(At<uint16_t>(block, f.offset), static_cast<uint16_t>(want));
      } else {
        // An integer whose width is neither 4 nor 2 ends up here and is compared as one byte. A
        // caller must therefore pass the width of one element; the full width of an array such as
        // 104 would test its first byte only.
        EXPECT_EQ(At<uint8_t>(block, f.offset), static_cast<uint8_t>(want));
      }
    }
  }
}

// The do/while wrapper turns the two checks into one statement that takes a semicolon. EXPECT
// rather than ASSERT lets the run go on after a mismatch, so one shifted member shows together
// with the members it pushed along.
#define CHECK_LAYOUT(block, name, offset, width)               \
  do {                                                         \
    EXPECT_EQ(offsetof(block, name), size_t{offset}) << #name; \
    EXPECT_EQ(sizeof(block::name), size_t{width}) << #name;    \
  } while (0)

TEST(PictureSettings, ConfigBlockLayoutAndDefaults) {
  ConfigBlock c;
  ConfigBlock1 c1;
  std::vector<uint8_t> tail{1, 2, 3};
  // Dirties the block before the defaults are set, so a byte that SetDefaultSettings leaves alone
  // shows up as 0x5A in the checks of the gaps below. The tail starts with three bytes for the
  // same reason: it has to come back empty.
  std::memset(&c, 0x5A, sizeof c);
  SetDefaultSettings(Desktop(1920, 1080), &c, &c1, &tail);
  EXPECT_TRUE(tail.empty());
  // A fatal check, because the code below reads the block at raw offsets up to 11879.
  ASSERT_EQ(sizeof c, 11880u);

  // Every named field: where it lies, its width, and the default.
  struct Row {
    // A row holds the expected offset and width from the table next to those of the compiled
    // member, so the two can be compared in a loop with the member's name at hand.
    const char* name;
    size_t offset, width, nameOffset, nameWidth, elementWidth;
    std::variant<int64_t, double, std::string> value;
  };
// The literal offset and width come from the table, while offsetof and sizeof ask the compiler
// about the same member. remove_all_extents_t strips array bounds, which gives the size of one
// element: extBarCommands takes 52 bytes but its elements take 2.
#define ROW(name, offset, width, value)                                           \
  Row {                                                                           \
#name, offset, width, offsetof(ConfigBlock, name), sizeof(ConfigBlock::name), \
        sizeof(std::remove_all_extents_t <decltype(ConfigBlock::name)>), value    \
  }
  // The window rows follow from the 1920 x 1080 desktop: 1920 x 0.7 = 1344 wide and 1080 x 0.8 =
  // 864 high, centred at (1920 - 1344) / 2 = 288 and (1080 - 864) / 2 = 108. On another desktop
  // size these four values differ.
  const Row rows[] = {
      ROW(blockVersion, 0, 4, int64_t{1}),
      ROW(windowMaximized, 40, 4, int64_t{0}),
      ROW(windowX, 44, 4, int64_t{288}),
      ROW(windowY, 48, 4, int64_t{108}),
      ROW(windowWidth, 52, 4, int64_t{1344}),
      ROW(windowHeight, 56, 4, int64_t{864}),
      ROW(simpleWindowMaximized, 60, 4, int64_t{0}),
      ROW(simpleWindowX, 64, 4, int64_t{16}),
      ROW(simpleWindowY, 68, 4, int64_t{16}),
      ROW(simpleWindowWidth, 72, 4, int64_t{320}),
      ROW(simpleWindowHeight, 76, 4, int64_t{240}),
      ROW(barPlacement1, 80, 16, int64_t{0}),
      ROW(barDockState1, 96, 4, int64_t{-1}),
      ROW(barPlacement2, 104, 16, int64_t{0}),
      ROW(barDockState2, 120, 4, int64_t{-1}),
      ROW(viewMode, 128, 4, int64_t{0}),
      ROW(fullScreen, 132, 4, int64_t{0}),
      ROW(simpleView, 136, 4, int64_t{0}),
      ROW(zoomMode, 140, 4, int64_t{3}),
      ROW(showMenuBar, 144, 4, int64_t{1}),
      ROW(showToolBar, 148, 4, int64_t{1}),
      ROW(showExtToolBar, 152, 4, int64_t{1}),
      ROW(showStatusBar, 156, 4, int64_t{1}),
      ROW(noSmoothing, 160, 4, int64_t{0}),
      ROW(resetScrollOnMove, 164, 4, int64_t{0}),
      ROW(autoFitWindow, 168, 4, int64_t{0}),
      ROW(noGifScreenCompose, 172, 4, int64_t{0}),
      ROW(noUndoSave, 176, 4, int64_t{0}),
      ROW(transparentBackColor, 180, 4, int64_t{0xFFFFFF}),
      ROW(hatchTransparent, 184, 4, int64_t{0}),
      ROW(textPasteBlackBack, 188, 4, int64_t{0}),
      ROW(textPasteHatching, 192, 4, int64_t{0}),
      ROW(textPasteColor, 196, 4, int64_t{0}),
      ROW(textPasteFont, 200, 60, int64_t{-27}),
      ROW(textPasteAntialias, 260, 4, int64_t{1}),
      ROW(textPasteShadowDensity, 264, 4, int64_t{64}),
      ROW(textPasteShadowDistance, 268, 4, int64_t{4}),
      ROW(textPasteShadowAngle, 272, 4, int64_t{45}),
      ROW(slideLoop, 276, 4, int64_t{0}),
      ROW(slideShuffle, 284, 4, int64_t{0}),
      ROW(slideNoZoomPan, 288, 4, int64_t{0}),
      ROW(slideNoTransition, 292, 4, int64_t{0}),
      ROW(thumbBarSize, 8940, 4, int64_t{128}),
      ROW(slideMovieLengthRule, 9476, 4, int64_t{0}),
      ROW(slideMovieNoSlideLoop, 9480, 4, int64_t{0}),
      ROW(slideMovieNoMusicLoop, 9484, 4, int64_t{0}),
      ROW(settingsLastPage, 10020, 4, int64_t{0}),
      ROW(thumbCacheMax, 10024, 4, int64_t{100}),
      ROW(thumbPerPage, 10028, 4, int64_t{100}),
      ROW(thumbWidth, 10032, 4, int64_t{128}),
      ROW(thumbHeight, 10036, 4, int64_t{128}),
      ROW(thumbSpaceX, 10040, 4, int64_t{16}),
      ROW(thumbSpaceY, 10044, 4, int64_t{32}),
      ROW(thumbSpaceXActive, 10048, 4, int64_t{16}),
      ROW(thumbSpaceYActive, 10052, 4, int64_t{16}),
      ROW(thumbAllowEnlarge, 10056, 4, int64_t{0}),
      ROW(thumbNoSmoothing, 10060, 4, int64_t{0}),
      ROW(thumbNoBackground, 10064, 4, int64_t{0}),
      ROW(thumbBackColor, 10068, 4, int64_t{0xFFFFFF}),
      ROW(thumbCursorColor, 10072, 4, int64_t{0xC0C0C0}),
      ROW(thumbCurrentColor, 10076, 4, int64_t{0x8080FF}),
      ROW(thumbTextColor, 10080, 4, int64_t{0}),
      ROW(thumbSelectedTextColor, 10084, 4, int64_t{0x8080FF}),
      ROW(thumbCutTextColor, 10088, 4, int64_t{0xC0C0C0}),
      ROW(spreadGap, 10092, 4, int64_t{1}),
      ROW(spreadMarginX, 10096, 4, int64_t{0}),
      ROW(spreadMarginY, 10100, 4, int64_t{0}),
      ROW(spreadLeftBackColor, 10104, 4, int64_t{0xFFFFFF}),
      ROW(spreadRightBackColor, 10108, 4, int64_t{0xFFFFFF}),
      ROW(spreadEqualAreas, 10112, 4, int64_t{0}),
      ROW(spreadCenterX, 10116, 4, int64_t{1}),
      ROW(spreadCenterY, 10120, 4, int64_t{1}),
      ROW(spreadCompareNext, 10124, 4, int64_t{0}),
      ROW(spreadRightFirst, 10128, 4, int64_t{0}),
      ROW(extBarAccelMode, 10132, 4, int64_t{0}),
      ROW(extBarButtonCount, 10136, 4, int64_t{4}),
      ROW(extBarCommands, 10140, 52, int64_t{32950}),
      ROW(extBarSeparators, 10192, 104, int64_t{0}),
      ROW(openTypes, 10296, 260, std::string("bmp;gif;jpg;png;tif;ico;cur;ani")),
      ROW(checkOtherTypes, 10556, 4, int64_t{0}),
      ROW(folderDepth, 10560, 4, int64_t{0}),
      ROW(sortOrder, 10564, 4, int64_t{0}),
      ROW(sortDescending, 10568, 4, int64_t{0}),
      ROW(animMinFrameMs, 10572, 4, int64_t{100}),
      ROW(jpegQuality, 10576, 4, int64_t{80}),
      ROW(backColor, 10580, 4, int64_t{0xC0C0C0}),
      ROW(fullScreenBackColor, 10584, 4, int64_t{0}),
      ROW(maxUndo, 10588, 4, int64_t{3}),
      ROW(lazyWrite, 10592, 4, int64_t{1}),
      ROW(workFolder, 10596, 260, std::string(kFolder)),
      ROW(hasConfig1, 10856, 4, int64_t{1}),
      ROW(appendOpened, 10860, 4, int64_t{0}),
      ROW(slideSelectedOnly, 10864, 4, int64_t{0}),
      ROW(noExifRotation, 10868, 4, int64_t{0}),
      ROW(dragZoom, 10872, 4, int64_t{0}),
      ROW(m4aRate, 10876, 4, int64_t{48000}),
      ROW(m4aChannels, 10880, 4, int64_t{2}),
      ROW(m4aBitRate, 10884, 4, int64_t{192000}),
      ROW(mp4Profile, 10888, 4, int64_t{0}),
      ROW(mp4Quality, 10892, 4, int64_t{90}),
      ROW(mp4HardwareEncode, 10896, 4, int64_t{1}),
      ROW(mp4AudioRate, 10900, 4, int64_t{48000}),
      ROW(mp4AudioChannels, 10904, 4, int64_t{2}),
      ROW(mp4AudioBitRate, 10908, 4, int64_t{192000}),
      ROW(showPageBar, 10912, 4, int64_t{1}),
      ROW(textPasteOutline, 10916, 4, int64_t{0}),
      ROW(textPasteOutlineWidth, 10920, 4, int64_t{0}),
      ROW(textPasteOutlineColor, 10924, 4, int64_t{0}),
      ROW(maxThreads, 10928, 4, int64_t{0}),
      ROW(qxvNoParallel, 10932, 4, int64_t{0}),
  };
#undef ROW
  std::vector<Field> fields;
  // Layout is checked on the full member, but the default only on a width CheckDefaults can
  // compare. Text keeps its whole width so that its last byte is tested; the 60-byte font is cut
  // to 4, which compares its leading -27; other members use the size of one element.
  for (const Row& r : rows) {
    EXPECT_EQ(r.nameOffset, r.offset) << r.name;
    EXPECT_EQ(r.nameWidth, r.width) << r.name;
    // Arrays: the first element; the font: its first member.
    const size_t width = std::holds_alternative<std::string>(r.value) ? r.width
                         : r.elementWidth > 8                         ? 4
                                                                      : r.elementWidth;
    fields.push_back(Field{r.name, r.offset, width, r.value});
  }
  CheckDefaults(&c, fields);

  // The arrays and the font, member by member.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(At<int32_t>(&c, 80 + 4 * i), 0);
  // Only the first four of the 26 command slots differ, matching the default extBarButtonCount of
  // 4; slots 4 to 25 hold the filler 32785. The strides give the member widths: 26 x 2 = 52 and 26
  // x 4 = 104.
  const uint16_t commands[4] = {32950, 32957, 32963, 32945};
  for (int i = 0; i < 26; ++i) {
    EXPECT_EQ(At<uint16_t>(&c, 10140 + 2 * i), i < 4 ? commands[i] : 32785) << i;
    EXPECT_EQ(At<int32_t>(&c, 10192 + 4 * i), 0) << i;
  }
  // These offsets count from the start of the block, not of the font, which begins at 200:
  // lfWeight at 216 is byte 16 of the font record. The members left out here are covered by the
  // comparison of the whole 60-byte record in the font test.
  CheckDefaults(&c, {{"lfWeight", 216, 4, int64_t{400}},
                     {"lfItalic", 220, 1, int64_t{0}},
                     {"lfCharSet", 223, 1, int64_t{128}},
                     {"lfOutPrecision", 224, 1, int64_t{3}},
                     {"lfClipPrecision", 225, 1, int64_t{2}},
                     {"lfQuality", 226, 1, int64_t{1}},
                     {"lfPitchAndFamily", 227, 1, int64_t{50}},
                     {"lfFaceName", 228, 32, std::string("ＭＳ Ｐゴシック")}});
  // Every byte that no field names is 0.
  const size_t gaps[][2] = {{4, 40},     {100, 104},   {124, 128},    {280, 284},
                            {296, 8940}, {8944, 9476}, {9488, 10020}, {10936, 11880}};
  // The ranges are half open and start where a named field ends: 296 is the end of
  // slideNoTransition and 8940 the start of thumbBarSize. ASSERT stops at the first stray byte,
  // since an unset range would otherwise report thousands of failures.
  for (const auto& g : gaps)
    for (size_t i = g[0]; i < g[1]; ++i) ASSERT_EQ(At<uint8_t>(&c, i), 0) << i;

  // A small desktop gets 640 x 480, centred.
  SetDefaultSettings(Desktop(800, 600), &c, &c1, &tail);
  // The same blocks are filled again without being cleared, so each call has to overwrite the
  // window values of the previous one. Centring gives (800 - 640) / 2 = 80 and (600 - 480) / 2 =
  // 60.
  EXPECT_EQ(c.windowWidth, 640);
  EXPECT_EQ(c.windowHeight, 480);
  EXPECT_EQ(c.windowX, 80);
  EXPECT_EQ(c.windowY, 60);
  // A width of 1023 is enough for the small window even though the height of 1200 is ample.
  SetDefaultSettings(Desktop(1023, 1200), &c, &c1, &tail);
  EXPECT_EQ(c.windowWidth, 640);
  SetDefaultSettings(Desktop(1025, 769), &c, &c1, &tail);
  EXPECT_EQ(c.windowWidth, 717);  // 1025 x 0.7, truncated
  // 769 x 0.8 = 615.2, truncated as well. The position is computed from the truncated size: (1025
  // - 717) / 2 = 154 and (769 - 615) / 2 = 77.
  EXPECT_EQ(c.windowHeight, 615);
  EXPECT_EQ(c.windowX, 154);
  EXPECT_EQ(c.windowY, 77);
}

TEST(PictureSettings, ConfigBlock1LayoutAndDefaults) {
  ConfigBlock c;
  ConfigBlock1 c1;
  std::vector<uint8_t> tail;
  // As in the test above, the fill makes an unset byte visible; without it the checks for 0 at the
  // end could pass by chance.
  std::memset(&c1, 0x5A, sizeof c1);
  SetDefaultSettings(Desktop(1920, 1080), &c, &c1, &tail);
  ASSERT_EQ(sizeof c1, 1848u);
  // Offsets start at 380 because the bytes before it have no named member in this list; their
  // defaults are checked by number in the table below.
  CHECK_LAYOUT(ConfigBlock1, wmaFormat, 380, 16);
  CHECK_LAYOUT(ConfigBlock1, wmaVbr, 396, 4);
  CHECK_LAYOUT(ConfigBlock1, wmaTwoPass, 400, 4);
  CHECK_LAYOUT(ConfigBlock1, wmaFormatName, 404, 256);
  CHECK_LAYOUT(ConfigBlock1, wmaLimit, 660, 4);
  CHECK_LAYOUT(ConfigBlock1, wmaLimitBitRate, 664, 4);
  CHECK_LAYOUT(ConfigBlock1, wmaLimitWindowMs, 668, 4);
  CHECK_LAYOUT(ConfigBlock1, wavRate, 672, 4);
  CHECK_LAYOUT(ConfigBlock1, wavChannels, 676, 4);
  CHECK_LAYOUT(ConfigBlock1, wavBits, 680, 4);
  CHECK_LAYOUT(ConfigBlock1, config1Marker, 684, 4);
  CHECK_LAYOUT(ConfigBlock1, qxvCodec, 688, 2);
  CHECK_LAYOUT(ConfigBlock1, qxvQuality, 690, 2);
  CHECK_LAYOUT(ConfigBlock1, qxvKeyInterval, 692, 4);
  CHECK_LAYOUT(ConfigBlock1, qxvAudioRate, 696, 4);
  CHECK_LAYOUT(ConfigBlock1, qxvAudioChannels, 700, 4);
  CHECK_LAYOUT(ConfigBlock1, qxvAudioBits, 704, 2);
  CHECK_LAYOUT(ConfigBlock1, qxvAudioAdpcm, 706, 2);
  CHECK_LAYOUT(ConfigBlock1, aviVideoCodec, 708, 256);
  CHECK_LAYOUT(ConfigBlock1, aviAudioCodec, 964, 256);
  CHECK_LAYOUT(ConfigBlock1, aviAudioFormatName, 1220, 256);
  CHECK_LAYOUT(ConfigBlock1, aviQuality, 1480, 8);
  CHECK_LAYOUT(ConfigBlock1, aviKeyFrame, 1488, 4);
  CHECK_LAYOUT(ConfigBlock1, aviAudioFormat, 1492, 16);
  CHECK_LAYOUT(ConfigBlock1, aviCodecStateLength, 1508, 4);
  CHECK_LAYOUT(ConfigBlock1, wmvMode, 1516, 4);
  CHECK_LAYOUT(ConfigBlock1, wmvQuality, 1520, 4);
  CHECK_LAYOUT(ConfigBlock1, wmvBitRate, 1524, 4);
  CHECK_LAYOUT(ConfigBlock1, wmvKeyFrameMs, 1528, 4);
  CHECK_LAYOUT(ConfigBlock1, wmvAudioFormat, 1532, 16);
  CHECK_LAYOUT(ConfigBlock1, wmvLimit, 1548, 4);
  CHECK_LAYOUT(ConfigBlock1, wmvLimitBitRate, 1552, 4);
  CHECK_LAYOUT(ConfigBlock1, wmvLimitWindowMs, 1556, 4);
  CHECK_LAYOUT(ConfigBlock1, wmvAdvancedProfile, 1560, 4);
  CHECK_LAYOUT(ConfigBlock1, wmvAudioVbr, 1564, 4);
  CHECK_LAYOUT(ConfigBlock1, wmvAudioTwoPass, 1568, 4);
  CHECK_LAYOUT(ConfigBlock1, wmvAudioFormatName, 1572, 256);
  CHECK_LAYOUT(ConfigBlock1, wmvAudioLimit, 1828, 4);
  CHECK_LAYOUT(ConfigBlock1, wmvAudioLimitBitRate, 1832, 4);
  CHECK_LAYOUT(ConfigBlock1, wmvAudioLimitWindowMs, 1836, 4);
  CHECK_LAYOUT(ConfigBlock1, fullScreenWhole, 1840, 4);

  // The reserved start holds defaults of its own, then the named fields.
  const std::vector<Field> fields = {
      {"reserved 0", 0, 4, int64_t{0}},
      {"reserved 4", 4, 4, int64_t{30}},
      {"reserved 8", 8, 4, int64_t{44100}},
      {"reserved 12", 12, 4, int64_t{2}},
      {"reserved 16", 16, 4, int64_t{16}},
      {"reserved 28", 28, 4, int64_t{10}},
      {"reserved 52", 52, 4, int64_t{75}},
      {"reserved 56", 56, 4, int64_t{2000000}},
      {"reserved 60", 60, 4, int64_t{3000}},
      {"reserved 64", 64, 4, int64_t{44100}},
      {"reserved 68", 68, 4, int64_t{2}},
      {"reserved 72", 72, 4, int64_t{16}},
      {"reserved 76", 76, 4, int64_t{160000}},
      {"reserved 80", 80, 4, int64_t{0}},
      {"reserved 84", 84, 4, int64_t{3000000}},
      {"reserved 88", 88, 4, int64_t{5000}},
      {"reserved 96", 96, 8, 29.97},
      {"reserved 112", 112, 256, std::string("160 kbps, 44 kHz, stereo (A/V) CBR")},
      {"reserved 372", 372, 4, int64_t{300000}},
      {"reserved 376", 376, 4, int64_t{3000}},
      {"wmaFormat rate", 380, 4, int64_t{44100}},
      {"wmaFormat channels", 384, 4, int64_t{2}},
      {"wmaFormat bits", 388, 4, int64_t{16}},
      {"wmaFormat bit rate", 392, 4, int64_t{160000}},
      {"wmaVbr", 396, 4, int64_t{0}},
      {"wmaTwoPass", 400, 4, int64_t{0}},
      {"wmaFormatName", 404, 256, std::string("160 kbps, 44 kHz, stereo CBR")},
      {"wmaLimit", 660, 4, int64_t{0}},
      {"wmaLimitBitRate", 664, 4, int64_t{300000}},
      {"wmaLimitWindowMs", 668, 4, int64_t{3000}},
      {"wavRate", 672, 4, int64_t{44100}},
      {"wavChannels", 676, 4, int64_t{2}},
      {"wavBits", 680, 4, int64_t{16}},
      {"config1Marker", 684, 4, int64_t{0x12345678}},
      {"qxvCodec", 688, 2, int64_t{6}},
      {"qxvQuality", 690, 2, int64_t{90}},
      {"qxvKeyInterval", 692, 4, int64_t{30}},
      {"qxvAudioRate", 696, 4, int64_t{44100}},
      {"qxvAudioChannels", 700, 4, int64_t{2}},
      {"qxvAudioBits", 704, 2, int64_t{16}},
      {"qxvAudioAdpcm", 706, 2, int64_t{0}},
      {"aviVideoCodec", 708, 256, std::string("MJPEG Compressor")},
      {"aviAudioCodec", 964, 256, std::string("PCM")},
      {"aviAudioFormatName", 1220, 256, std::string("44100Hz 2Ch 16Bits 1411kbps")},
      {"aviQuality", 1480, 8, 0.75},
      {"aviKeyFrame", 1488, 4, int64_t{15}},
      {"aviAudioFormat rate", 1492, 4, int64_t{44100}},
      {"aviAudioFormat channels", 1496, 4, int64_t{2}},
      {"aviAudioFormat bits", 1500, 4, int64_t{16}},
      {"aviAudioFormat bytes", 1504, 4, int64_t{176400}},
      {"aviCodecStateLength", 1508, 4, int64_t{0}},
      {"wmvMode", 1516, 4, int64_t{0}},
      {"wmvQuality", 1520, 4, int64_t{90}},
      {"wmvBitRate", 1524, 4, int64_t{2000000}},
      {"wmvKeyFrameMs", 1528, 4, int64_t{3000}},
      {"wmvAudioFormat rate", 1532, 4, int64_t{44100}},
      {"wmvAudioFormat channels", 1536, 4, int64_t{2}},
      {"wmvAudioFormat bits", 1540, 4, int64_t{16}},
      {"wmvAudioFormat bit rate", 1544, 4, int64_t{160000}},
      {"wmvLimit", 1548, 4, int64_t{0}},
      {"wmvLimitBitRate", 1552, 4, int64_t{3000000}},
      {"wmvLimitWindowMs", 1556, 4, int64_t{5000}},
      {"wmvAdvancedProfile", 1560, 4, int64_t{0}},
      {"wmvAudioVbr", 1564, 4, int64_t{0}},
      {"wmvAudioTwoPass", 1568, 4, int64_t{0}},
      {"wmvAudioFormatName", 1572, 256, std::string("160 kbps, 44 kHz, stereo (A/V) CBR")},
      {"wmvAudioLimit", 1828, 4, int64_t{0}},
      {"wmvAudioLimitBitRate", 1832, 4, int64_t{300000}},
      {"wmvAudioLimitWindowMs", 1836, 4, int64_t{3000}},
      {"fullScreenWhole", 1840, 4, int64_t{0}},
      {"reserved 1844", 1844, 4, int64_t{0}},
  };
  // Compound formats appear in the table as four separate 4-byte values. The last one differs in
  // kind: the wma and wmv formats hold a bit rate, 160000, while aviAudioFormat holds bytes per
  // second, 44100 x 2 channels x 2 bytes = 176400. The qxvQuality of 90 is the value in memory;
  // the file holds another number for it.
  CheckDefaults(&c1, fields);
  // The reserved start is 0 wherever no default is named.
  for (size_t i : {20u, 24u, 32u, 48u, 92u, 104u, 108u}) EXPECT_EQ(At<int32_t>(&c1, i), 0) << i;
  // These two spots lie between named members: aviAudioFormatName ends at 1220 + 256 = 1476, four
  // bytes before the 8-byte aviQuality at 1480, and aviCodecStateLength ends at 1512, four bytes
  // before wmvMode.
  EXPECT_EQ(At<int32_t>(&c1, 1476), 0);
  EXPECT_EQ(At<int32_t>(&c1, 1512), 0);
}

// ---- reading ------------------------------------------------------------------------

std::string DefaultConfigBytes() {
  ConfigBlock c;
  ConfigBlock1 c1;
  std::vector<uint8_t> tail;
  SetDefaultSettings(Desktop(1920, 1080), &c, &c1, &tail);
  return std::string(reinterpret_cast<const char*>(&c), sizeof c);
}

// The file stores qxvQuality plus one, while the defaults in memory hold the plain 90. The copy is
// therefore patched at offset 690, normally to 91; other arguments build files with another stored
// quality, such as 51 for 50.
std::string DefaultConfig1Bytes(uint16_t storedQuality = 91) {
  ConfigBlock c;
  ConfigBlock1 c1;
  std::vector<uint8_t> tail;
  SetDefaultSettings(Desktop(1920, 1080), &c, &c1, &tail);
  std::string bytes(reinterpret_cast<const char*>(&c1), sizeof c1);
  PutAt<uint16_t>(&bytes, 690, storedQuality);
  return bytes;
}

// The outcome of one load. The rewrite flag has no initial value and is set by Load from the
// result of ReadSettingsFiles.
struct Loaded {
  ConfigBlock c;
  ConfigBlock1 c1;
  std::vector<uint8_t> tail;
  bool rewrite;
};

// The defaults must go in first: what the files do not supply, because they are missing, short or
// refused, keeps the value already in the blocks. The callers pass the folder with its trailing
// slash.
Loaded Load(const std::string& folder) {
  Loaded l;
  SetDefaultSettings(Desktop(1920, 1080), &l.c, &l.c1, &l.tail);
  l.rewrite = ReadSettingsFiles(folder, &l.c, &l.c1, &l.tail);
  return l;
}

// Each case is a pair of file images, the expected rewrite flag and a check on the loaded blocks.
// The images are patched by offset up front, so that one case can share an image with others.
TEST(PictureSettings, ReadingFilesCases) {
  struct Case {
    const char* what;
    // Bytes of QXConfig.bin and QXConfig1.bin; "-" for a missing file.
    std::string config, config1;
    // Reading expects a rewrite when QXConfig.bin is missing or short, or when QXConfig1.bin is
    // present but has a wrong marker or too few bytes. Repaired values, an invalid codec state
    // length and a missing QXConfig1.bin beside a complete QXConfig.bin do not ask for one.
    bool rewrite;
    std::function<void(const Loaded&)> check;
  };
  // The cut at 10876 falls exactly where m4aRate begins. jpegQuality at 10576 is still inside the
  // file, whereas m4aRate, showPageBar and maxThreads lie beyond its end and have to come from
  // elsewhere.
  std::string older = DefaultConfigBytes().substr(0, 10876);
  PutAt<int32_t>(&older, 10576, 55);  // jpegQuality
  std::string config = DefaultConfigBytes();
  PutAt<int32_t>(&config, 10576, 66);
  // Collects values that reading corrects even in a file of full length. The two thumbnail gaps
  // get different wrong numbers, 5 and 6, so that the check can tell they were both replaced by
  // thumbSpaceX.
  std::string repairs = DefaultConfigBytes();
  PutAt<int32_t>(&repairs, 288, 1);                                           // slideNoZoomPan
  PutAt<int32_t>(&repairs, 292, 1);                                           // slideNoTransition
  PutAt<int32_t>(&repairs, 296, 7);                                           // reserved, cleared
  PutAt<int32_t>(&repairs, 10040, 21);                                        // thumbSpaceX
  PutAt<int32_t>(&repairs, 10048, 5);                                         // thumbSpaceXActive
  PutAt<int32_t>(&repairs, 10052, 6);                                         // thumbSpaceYActive
  // Covers ten consecutive fields, from m4aRate at 10876 to showPageBar at 10912 inclusive.
  for (size_t o = 10876; o <= 10912; o += 4) PutAt<int32_t>(&repairs, o, 0);  // an older version's zeros
  PutAt<int32_t>(&repairs, 10920, 0);                                         // textPasteOutlineWidth
  PutAt<int32_t>(&repairs, 10928, 0);                                         // maxThreads
  std::string noWorkSlash = DefaultConfigBytes();
  // The field is zeroed first because only the nine characters of the path are copied; the zeros
  // supply its terminator and remove the rest of the default folder.
  std::memset(noWorkSlash.data() + 10596, 0, 260);
  std::memcpy(noWorkSlash.data() + 10596, "/srv/work", 9);
  std::string unterminated = DefaultConfigBytes();
  std::memset(unterminated.data() + 10296, 'a', 260);               // openTypes without a NUL
  // The fifth byte ends the name early, and the remaining bytes of the default name stay behind
  // it. The byte 0x82 cannot begin a UTF-8 character, so this text is not valid UTF-8.
  std::memcpy(unterminated.data() + 228, "\x82\x6c\x82\x72\0", 5);  // ＭＳ in CP932
  std::string noConfig1 = DefaultConfigBytes();
  PutAt<int32_t>(&noConfig1, 10856, 0);  // hasConfig1
  std::string badMarker = DefaultConfig1Bytes();
  // The marker differs from the expected 0x12345678 in its last digit only, and the file is
  // otherwise complete, so the marker alone decides the refusal.
  PutAt<uint32_t>(&badMarker, 684, 0x12345679);
  std::string quality0 = DefaultConfig1Bytes(0);
  std::string other1 = DefaultConfig1Bytes(51);
  PutAt<int32_t>(&other1, 1520, 77);  // wmvQuality
  std::string aviName = DefaultConfig1Bytes();
  std::memset(aviName.data() + 708, 'c', 256);
  // Sets the declared codec state length independently of the bytes that really follow the
  // 1848-byte block. With the six bytes of "abcdef" behind it, the lengths 3, 7, -5 and 0x7FFFFFFF
  // cover one that fits, one that is a byte too long, a negative one, and one whose sum with 1848
  // no longer fits in 32 signed bits.
  auto withTail = [](int32_t length, const std::string& tail) {
    std::string b = DefaultConfig1Bytes();
    PutAt<int32_t>(&b, 1508, length);
    return b + tail;
  };

  const Case cases[] = {
      {"missing files give the defaults and a rewrite", "-", "-", true,
       [](const Loaded& l) {
         EXPECT_EQ(l.c.jpegQuality, 80);
         // The default block holds 0 here, so the 16 is put in by reading, and that happens even
         // when there is no file at all.
         EXPECT_EQ(l.c.maxThreads, 16);
         EXPECT_EQ(l.c1.qxvQuality, 90);
       }},
      {"a short older QXConfig.bin keeps its bytes over the defaults", older, "-", true,
       [](const Loaded& l) {
         EXPECT_EQ(l.c.jpegQuality, 55);
         EXPECT_EQ(l.c.m4aRate, 48000);
         EXPECT_EQ(l.c.showPageBar, 1);
         EXPECT_EQ(l.c.maxThreads, 16);
       }},
      {"complete files need no rewrite", config, DefaultConfig1Bytes(), false,
       [](const Loaded& l) { EXPECT_EQ(l.c.jpegQuality, 66); }},
      {"a wrong marker ignores QXConfig1.bin only", config, badMarker, true,
       [](const Loaded& l) {
         // The 66 comes from QXConfig.bin and shows that refusing the second file leaves the first
         // one in force.
         EXPECT_EQ(l.c.jpegQuality, 66);
         EXPECT_EQ(l.c1.config1Marker, kConfig1Marker);
         EXPECT_EQ(l.c1.wmvQuality, 90);
       }},
      {"a short QXConfig1.bin is refused", config, DefaultConfig1Bytes().substr(0, 1847), true,
       [](const Loaded& l) { EXPECT_EQ(l.c1.qxvQuality, 90); }},
      {"quality 0 in the file reads as 90", config, quality0, false,
       [](const Loaded& l) { EXPECT_EQ(l.c1.qxvQuality, 90); }},
      {"quality 91 in the file reads as 90", config, DefaultConfig1Bytes(91), false,
       [](const Loaded& l) { EXPECT_EQ(l.c1.qxvQuality, 90); }},
      {"QXConfig1.bin's fields replace the defaults", config, other1, false,
       [](const Loaded& l) {
         // The file holds 51, one more than the quality it stands for.
         EXPECT_EQ(l.c1.qxvQuality, 50);
         EXPECT_EQ(l.c1.wmvQuality, 77);
       }},
      {"hasConfig1 0 leaves QXConfig1.bin unread", noConfig1, other1, false,
       [](const Loaded& l) { EXPECT_EQ(l.c1.wmvQuality, 90); }},
      {"the repairs of every start", repairs, "-", false,
       [](const Loaded& l) {
         EXPECT_EQ(l.c.slideNoZoomPan, 0);
         EXPECT_EQ(l.c.slideNoTransition, 0);
         EXPECT_EQ(l.c.reserved296, 0);
         EXPECT_EQ(l.c.thumbSpaceXActive, 21);
         EXPECT_EQ(l.c.thumbSpaceYActive, 21);  // from the horizontal gap, as ever
         // In file order from m4aRate to showPageBar. The fourth value, mp4Profile, is 0 by
         // default too, so for that field the zero in the file is already right.
         const int32_t outputs[] = {48000, 2, 192000, 0, 90, 1, 48000, 2, 192000, 1};
         for (int i = 0; i < 10; ++i) EXPECT_EQ(At<int32_t>(&l.c, 10876 + 4 * i), outputs[i]) << i;
         EXPECT_EQ(l.c.textPasteOutlineWidth, 1);
         EXPECT_EQ(l.c.textPasteOutlineColor, 0x0000FFu);
         EXPECT_EQ(l.c.maxThreads, 16);
       }},
      {"a work folder gets its trailing separator", noWorkSlash, "-", false,
       [](const Loaded& l) { EXPECT_EQ(FieldText(l.c.workFolder), "/srv/work/"); }},
      {"unterminated and older text is terminated and converted", unterminated, aviName, false,
       [](const Loaded& l) {
         // The text filled the entire field, so its last character gives way to the terminator:
         // 260 letters become 259. aviVideoCodec below goes from 256 to 255 in the same way.
         EXPECT_EQ(FieldText(l.c.openTypes), std::string(259, 'a'));
         EXPECT_EQ(l.c.openTypes[259], 0);
         EXPECT_EQ(FieldText(l.c.textPasteFont.lfFaceName), "ＭＳ");
         EXPECT_EQ(FieldText(l.c1.aviVideoCodec), std::string(255, 'c'));
       }},
      {"a codec state of the given length follows the block", config, withTail(3, "abcdef"), false,
       [](const Loaded& l) {
         // The length stays at 3 and only three of the six bytes behind the block are taken; the
         // surplus is ignored without asking for a rewrite.
         EXPECT_EQ(l.c1.aviCodecStateLength, 3);
         EXPECT_EQ(l.tail, (std::vector<uint8_t>{'a', 'b', 'c'}));
       }},
      {"a negative codec state length reads as 0", config, withTail(-5, "abcdef"), false,
       [](const Loaded& l) {
         EXPECT_EQ(l.c1.aviCodecStateLength, 0);
         EXPECT_TRUE(l.tail.empty());
       }},
      {"a codec state beyond the file reads as 0", config, withTail(7, "abcdef"), false,
       [](const Loaded& l) {
         EXPECT_EQ(l.c1.aviCodecStateLength, 0);
         EXPECT_TRUE(l.tail.empty());
       }},
      {"a huge codec state length reads as 0", config, withTail(0x7FFFFFFF, "abcdef"), false,
       [](const Loaded& l) { EXPECT_EQ(l.c1.aviCodecStateLength, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case keeps the files of one case from being read by the next, which
    // matters where "-" leaves a file unwritten.
    qxtest::ScratchDir dir("picture_settings");
    const std::string folder = dir.path() + "/";
    if (c.config != "-") WriteBytes(folder + kConfigFileName, c.config);
    if (c.config1 != "-") WriteBytes(folder + kConfig1FileName, c.config1);
    const Loaded l = Load(folder);
    EXPECT_EQ(l.rewrite, c.rewrite);
    c.check(l);
  }
}

// Follows one font through LogFontAToW and back through LogFontWToA, then tries a face name in the
// older encoding and one that is too long.
TEST(PictureSettings, TextPasteFontBetweenRecordAndDialog) {
  ConfigBlock c;
  ConfigBlock1 c1;
  std::vector<uint8_t> tail;
  SetDefaultSettings(Desktop(1920, 1080), &c, &c1, &tail);
  // The default record as it lies at offset 200 of QXConfig.bin.
  const uint8_t golden[60] = {
      0xE5, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0x90, 0x01, 0,
      0,                                                                             // -27, 0, 0, 0, 400
      0,    0,    0,    0x80, 3,    2,    1,    0x32,                                // the byte fields
      0xEF, 0xBC, 0xAD, 0xEF, 0xBC, 0xB3, 0x20, 0xEF, 0xBC, 0xB0, 0xE3, 0x82, 0xB4,  // "ＭＳ Ｐゴ
      0xE3, 0x82, 0xB7, 0xE3, 0x83, 0x83, 0xE3, 0x82, 0xAF, 0,    0,    0,    0,    0, 0, 0, 0,    0,    0};  // シック"
  // Compares the entire record, including the members the defaults test does not name and the ten
  // zero bytes after the 22-byte UTF-8 name.
  ASSERT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&c) + 200, golden, 60), 0);

  const LogFontW w = LogFontAToW(c.textPasteFont);
  EXPECT_EQ(w.lfHeight, -27);
  EXPECT_EQ(w.lfWeight, 400);
  EXPECT_EQ(w.lfCharSet, 128);
  EXPECT_EQ(w.lfPitchAndFamily, 0x32);
  EXPECT_EQ(w.lfFaceName, "ＭＳ Ｐゴシック");
  const LogFontA back = LogFontWToA(w);
  // Byte equality over all 60 bytes means the way back must also zero the part of the name field
  // that the text does not use.
  EXPECT_EQ(std::memcmp(&back, golden, 60), 0);

  // A face stored in CP932 by an older program is the same font.
  LogFontA old = c.textPasteFont;
  const char cp932[] = "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";
  // Clearing comes first because the CP932 name, 15 bytes, is shorter than the 22 bytes it
  // replaces, and the copy leaves out the literal's own NUL.
  std::memset(old.lfFaceName, 0, sizeof old.lfFaceName);
  std::memcpy(old.lfFaceName, cp932, sizeof cp932 - 1);
  EXPECT_EQ(LogFontAToW(old), w);

  // A face too long for the record is cut before the character that would
  // not fit in 31 bytes; the numbers pass unchanged, whatever they are.
  LogFontW odd = w;
  // Of the 32 bytes one is kept for the terminator, leaving 31. Ten characters of 3 bytes take 30,
  // and an eleventh would need 33, so the cut comes after the tenth instead of in the middle of a
  // character.
  odd.lfFaceName = "ゴシック体ゴシック体ゴシック体";  // 15 characters, 45 bytes
  odd.lfHeight = INT32_MIN;
  odd.lfItalic = 255;
  const LogFontA cut = LogFontWToA(odd);
  EXPECT_EQ(FieldText(cut.lfFaceName), "ゴシック体ゴシック体");  // 30 bytes
  EXPECT_EQ(cut.lfHeight, INT32_MIN);
  EXPECT_EQ(cut.lfItalic, 255);
  EXPECT_EQ(cut.lfFaceName[31], 0);
}

// Starts from a short QXConfig.bin and a stored quality of 0, changes the loaded settings, writes
// them, looks at the raw files and loads them again.
TEST(PictureSettings, WritingStoresQualityPlusOneAndKeepsMemory) {
  qxtest::ScratchDir dir("picture_settings");
  const std::string folder = dir.path() + "/";
  // Cutting the image to 5000 bytes makes the load ask for a rewrite and leaves fields such as
  // maxThreads at 10928 outside the file.
  WriteBytes(folder + kConfigFileName, DefaultConfigBytes().substr(0, 5000));
  WriteBytes(folder + kConfig1FileName, DefaultConfig1Bytes(0));
  Loaded l = Load(folder);
  ASSERT_TRUE(l.rewrite);
  EXPECT_EQ(l.c.maxThreads, 16);
  // Cleared on purpose: writing has to set it back to 1, both in the block passed by pointer and
  // in the file. Reading skips QXConfig1.bin when this field is 0, so the second file would
  // otherwise be ignored at the next load.
  l.c.hasConfig1 = 0;
  l.c1.aviCodecStateLength = 4;
  // The length field decides how much is stored: four bytes follow the block, giving 1848 + 4 in
  // the file, and the fifth is left out.
  l.tail = {9, 8, 7, 6, 5};  // one byte more than the length says
  ASSERT_EQ(WriteSettingsBlocks(folder, &l.c, l.c1, l.tail, true), SettingsWriteResult::kOk);
  EXPECT_EQ(l.c.hasConfig1, 1);
  EXPECT_EQ(l.c1.qxvQuality, 90);  // memory keeps the plain value
  const std::string written = ReadBytes(folder + kConfigFileName);
  ASSERT_EQ(written.size(), 11880u);  // the short file was rewritten whole
  EXPECT_EQ(At<int32_t>(written.data(), 10928), 16);
  EXPECT_EQ(At<int32_t>(written.data(), 10856), 1);
  const std::string written1 = ReadBytes(folder + kConfig1FileName);
  ASSERT_EQ(written1.size(), 1848u + 4);
  EXPECT_EQ(At<uint16_t>(written1.data(), 690), 91);
  EXPECT_EQ(written1.substr(1848), std::string("\x09\x08\x07\x06", 4));
  // Read back, the same settings come out.
  const Loaded again = Load(folder);
  // The first load asked for a rewrite and the second does not, because both files are now
  // complete.
  EXPECT_FALSE(again.rewrite);
  // The block matches byte for byte, reserved ranges included. This holds because the first load
  // had already applied the repairs, 16 for maxThreads among them, before the block was written,
  // so reading it back finds nothing more to change.
  EXPECT_EQ(std::memcmp(&again.c, &l.c, sizeof l.c), 0);
  EXPECT_EQ(again.c1.qxvQuality, 90);
  EXPECT_EQ(again.tail, (std::vector<uint8_t>{9, 8, 7, 6}));
}

}  // namespace
}  // namespace qx::picture
