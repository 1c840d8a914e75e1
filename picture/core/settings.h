// The picture program's settings: the two fixed blocks stored raw as
// QXConfig.bin and QXConfig1.bin in the settings folder, their defaults, the
// rules for reading them (acceptance, repairs, the rewrite they may need) and
// the writing with its read-back check. A setting is a field of a block; its
// byte offset is its identity in the files, so the layouts never change.
//
// Text fields (char[n]) hold UTF-8 with a NUL inside the field; text read
// from a file is terminated and converted from CP932 when it is not UTF-8.
// Colours are COLORREF values 0x00BBGGRR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace qx::picture {

#pragma pack(push, 1)

// A font as the text-paste tool stores it (60 bytes).
struct LogFontA {
  int32_t lfHeight;
  int32_t lfWidth;
  int32_t lfEscapement;
  int32_t lfOrientation;
  int32_t lfWeight;
  uint8_t lfItalic;
  uint8_t lfUnderline;
  uint8_t lfStrikeOut;
  uint8_t lfCharSet;
  uint8_t lfOutPrecision;
  uint8_t lfClipPrecision;
  uint8_t lfQuality;
  uint8_t lfPitchAndFamily;
  char lfFaceName[32];
};
static_assert(sizeof(LogFontA) == 60);
static_assert(offsetof(LogFontA, lfItalic) == 20);
static_assert(offsetof(LogFontA, lfFaceName) == 28);

// QXConfig.bin.
// Every field of the file is a member, in its order on disk: more than the 60 public
// members a class may have, and listed as such in scripts/class_size_exceptions.txt.
struct ConfigBlock {
  int32_t blockVersion;  // always 1
  uint8_t reserved4[36];
  int32_t windowMaximized;
  int32_t windowX;
  int32_t windowY;
  int32_t windowWidth;
  int32_t windowHeight;
  int32_t simpleWindowMaximized;
  int32_t simpleWindowX;
  int32_t simpleWindowY;
  int32_t simpleWindowWidth;
  int32_t simpleWindowHeight;
  int32_t barPlacement1[4];  // left, top, right, bottom
  int32_t barDockState1;     // -1 not saved, 0 floating, 1 top, 2 left, 3 bottom, 4 right
  int32_t reserved100;       // a bar width the frame stores; not read
  int32_t barPlacement2[4];
  int32_t barDockState2;
  int32_t reserved124;
  int32_t viewMode;  // bit 0 thumbnails, bit 1 spreads
  int32_t fullScreen;
  int32_t simpleView;
  int32_t zoomMode;  // 0..12, 3 = 100 %
  int32_t showMenuBar;
  int32_t showToolBar;
  int32_t showExtToolBar;
  int32_t showStatusBar;
  int32_t noSmoothing;
  int32_t resetScrollOnMove;
  int32_t autoFitWindow;
  int32_t noGifScreenCompose;
  int32_t noUndoSave;
  uint32_t transparentBackColor;  // COLORREF
  int32_t hatchTransparent;
  int32_t textPasteBlackBack;
  int32_t textPasteHatching;
  uint32_t textPasteColor;  // COLORREF
  LogFontA textPasteFont;
  int32_t textPasteAntialias;
  int32_t textPasteShadowDensity;   // 0..255
  int32_t textPasteShadowDistance;  // 0..999
  int32_t textPasteShadowAngle;     // 0..359
  int32_t slideLoop;
  int32_t reserved280;
  int32_t slideShuffle;
  int32_t slideNoZoomPan;     // cleared at every start
  int32_t slideNoTransition;  // cleared at every start
  int32_t reserved296;        // cleared at every start
  uint8_t reserved300[8640];
  int32_t thumbBarSize;
  uint8_t reserved8944[532];
  int32_t slideMovieLengthRule;  // 0 slides, 1 music, 2 shorter, 3 longer
  int32_t slideMovieNoSlideLoop;
  int32_t slideMovieNoMusicLoop;
  uint8_t reserved9488[532];
  int32_t settingsLastPage;
  int32_t thumbCacheMax;  // 1..1000
  int32_t thumbPerPage;   // 2..1000
  int32_t thumbWidth;
  int32_t thumbHeight;
  int32_t thumbSpaceX;        // 1..999
  int32_t thumbSpaceY;        // 1..999
  int32_t thumbSpaceXActive;  // set from thumbSpaceX at start
  int32_t thumbSpaceYActive;  // set from thumbSpaceX at start
  int32_t thumbAllowEnlarge;
  int32_t thumbNoSmoothing;
  int32_t thumbNoBackground;
  uint32_t thumbBackColor;
  uint32_t thumbCursorColor;
  uint32_t thumbCurrentColor;
  uint32_t thumbTextColor;
  uint32_t thumbSelectedTextColor;
  uint32_t thumbCutTextColor;
  int32_t spreadGap;      // 0..999
  int32_t spreadMarginX;  // 0..999
  int32_t spreadMarginY;  // 0..999
  uint32_t spreadLeftBackColor;
  uint32_t spreadRightBackColor;
  int32_t spreadEqualAreas;
  int32_t spreadCenterX;
  int32_t spreadCenterY;
  int32_t spreadCompareNext;
  int32_t spreadRightFirst;
  int32_t extBarAccelMode;    // 0 none, 1 function keys, 2 digits, 3 letters
  int32_t extBarButtonCount;  // 1..26
  uint16_t extBarCommands[26];
  int32_t extBarSeparators[26];
  char openTypes[260];  // ';'-separated extensions
  int32_t checkOtherTypes;
  int32_t folderDepth;  // 0..9999
  int32_t sortOrder;    // 0 none, 1 name, 2 numbered name, 3 created, 4 modified, 5 accessed
  int32_t sortDescending;
  int32_t animMinFrameMs;  // 0..9999
  int32_t jpegQuality;     // 0..100
  uint32_t backColor;
  uint32_t fullScreenBackColor;
  int32_t maxUndo;  // 1..256
  int32_t lazyWrite;
  char workFolder[260];  // ends with "/"
  int32_t hasConfig1;    // QXConfig1.bin is read at start
  int32_t appendOpened;
  int32_t slideSelectedOnly;
  int32_t noExifRotation;
  int32_t dragZoom;
  int32_t m4aRate;
  int32_t m4aChannels;
  int32_t m4aBitRate;
  int32_t mp4Profile;  // 0 Baseline, 1 Main, 2 High
  int32_t mp4Quality;
  int32_t mp4HardwareEncode;
  int32_t mp4AudioRate;
  int32_t mp4AudioChannels;
  int32_t mp4AudioBitRate;
  int32_t showPageBar;
  int32_t textPasteOutline;
  int32_t textPasteOutlineWidth;  // 1..10; 0 read as 1
  uint32_t textPasteOutlineColor;
  int32_t maxThreads;  // 1..16; 0 read as 16
  int32_t qxvNoParallel;
  uint8_t reserved10936[944];
};
static_assert(sizeof(ConfigBlock) == 11880);
static_assert(offsetof(ConfigBlock, blockVersion) == 0);
static_assert(offsetof(ConfigBlock, windowMaximized) == 40);
static_assert(offsetof(ConfigBlock, windowX) == 44);
static_assert(offsetof(ConfigBlock, windowY) == 48);
static_assert(offsetof(ConfigBlock, windowWidth) == 52);
static_assert(offsetof(ConfigBlock, windowHeight) == 56);
static_assert(offsetof(ConfigBlock, simpleWindowMaximized) == 60);
static_assert(offsetof(ConfigBlock, simpleWindowX) == 64);
static_assert(offsetof(ConfigBlock, simpleWindowY) == 68);
static_assert(offsetof(ConfigBlock, simpleWindowWidth) == 72);
static_assert(offsetof(ConfigBlock, simpleWindowHeight) == 76);
static_assert(offsetof(ConfigBlock, barPlacement1) == 80);
static_assert(offsetof(ConfigBlock, barDockState1) == 96);
static_assert(offsetof(ConfigBlock, barPlacement2) == 104);
static_assert(offsetof(ConfigBlock, barDockState2) == 120);
static_assert(offsetof(ConfigBlock, viewMode) == 128);
static_assert(offsetof(ConfigBlock, fullScreen) == 132);
static_assert(offsetof(ConfigBlock, simpleView) == 136);
static_assert(offsetof(ConfigBlock, zoomMode) == 140);
static_assert(offsetof(ConfigBlock, showMenuBar) == 144);
static_assert(offsetof(ConfigBlock, showToolBar) == 148);
static_assert(offsetof(ConfigBlock, showExtToolBar) == 152);
static_assert(offsetof(ConfigBlock, showStatusBar) == 156);
static_assert(offsetof(ConfigBlock, noSmoothing) == 160);
static_assert(offsetof(ConfigBlock, resetScrollOnMove) == 164);
static_assert(offsetof(ConfigBlock, autoFitWindow) == 168);
static_assert(offsetof(ConfigBlock, noGifScreenCompose) == 172);
static_assert(offsetof(ConfigBlock, noUndoSave) == 176);
static_assert(offsetof(ConfigBlock, transparentBackColor) == 180);
static_assert(offsetof(ConfigBlock, hatchTransparent) == 184);
static_assert(offsetof(ConfigBlock, textPasteBlackBack) == 188);
static_assert(offsetof(ConfigBlock, textPasteHatching) == 192);
static_assert(offsetof(ConfigBlock, textPasteColor) == 196);
static_assert(offsetof(ConfigBlock, textPasteFont) == 200);
static_assert(offsetof(ConfigBlock, textPasteAntialias) == 260);
static_assert(offsetof(ConfigBlock, textPasteShadowDensity) == 264);
static_assert(offsetof(ConfigBlock, textPasteShadowDistance) == 268);
static_assert(offsetof(ConfigBlock, textPasteShadowAngle) == 272);
static_assert(offsetof(ConfigBlock, slideLoop) == 276);
static_assert(offsetof(ConfigBlock, slideShuffle) == 284);
static_assert(offsetof(ConfigBlock, slideNoZoomPan) == 288);
static_assert(offsetof(ConfigBlock, slideNoTransition) == 292);
static_assert(offsetof(ConfigBlock, thumbBarSize) == 8940);
static_assert(offsetof(ConfigBlock, slideMovieLengthRule) == 9476);
static_assert(offsetof(ConfigBlock, slideMovieNoSlideLoop) == 9480);
static_assert(offsetof(ConfigBlock, slideMovieNoMusicLoop) == 9484);
static_assert(offsetof(ConfigBlock, settingsLastPage) == 10020);
static_assert(offsetof(ConfigBlock, thumbCacheMax) == 10024);
static_assert(offsetof(ConfigBlock, thumbPerPage) == 10028);
static_assert(offsetof(ConfigBlock, thumbWidth) == 10032);
static_assert(offsetof(ConfigBlock, thumbHeight) == 10036);
static_assert(offsetof(ConfigBlock, thumbSpaceX) == 10040);
static_assert(offsetof(ConfigBlock, thumbSpaceY) == 10044);
static_assert(offsetof(ConfigBlock, thumbSpaceXActive) == 10048);
static_assert(offsetof(ConfigBlock, thumbSpaceYActive) == 10052);
static_assert(offsetof(ConfigBlock, thumbAllowEnlarge) == 10056);
static_assert(offsetof(ConfigBlock, thumbNoSmoothing) == 10060);
static_assert(offsetof(ConfigBlock, thumbNoBackground) == 10064);
static_assert(offsetof(ConfigBlock, thumbBackColor) == 10068);
static_assert(offsetof(ConfigBlock, thumbCursorColor) == 10072);
static_assert(offsetof(ConfigBlock, thumbCurrentColor) == 10076);
static_assert(offsetof(ConfigBlock, thumbTextColor) == 10080);
static_assert(offsetof(ConfigBlock, thumbSelectedTextColor) == 10084);
static_assert(offsetof(ConfigBlock, thumbCutTextColor) == 10088);
static_assert(offsetof(ConfigBlock, spreadGap) == 10092);
static_assert(offsetof(ConfigBlock, spreadMarginX) == 10096);
static_assert(offsetof(ConfigBlock, spreadMarginY) == 10100);
static_assert(offsetof(ConfigBlock, spreadLeftBackColor) == 10104);
static_assert(offsetof(ConfigBlock, spreadRightBackColor) == 10108);
static_assert(offsetof(ConfigBlock, spreadEqualAreas) == 10112);
static_assert(offsetof(ConfigBlock, spreadCenterX) == 10116);
static_assert(offsetof(ConfigBlock, spreadCenterY) == 10120);
static_assert(offsetof(ConfigBlock, spreadCompareNext) == 10124);
static_assert(offsetof(ConfigBlock, spreadRightFirst) == 10128);
static_assert(offsetof(ConfigBlock, extBarAccelMode) == 10132);
static_assert(offsetof(ConfigBlock, extBarButtonCount) == 10136);
static_assert(offsetof(ConfigBlock, extBarCommands) == 10140);
static_assert(offsetof(ConfigBlock, extBarSeparators) == 10192);
static_assert(offsetof(ConfigBlock, openTypes) == 10296);
static_assert(offsetof(ConfigBlock, checkOtherTypes) == 10556);
static_assert(offsetof(ConfigBlock, folderDepth) == 10560);
static_assert(offsetof(ConfigBlock, sortOrder) == 10564);
static_assert(offsetof(ConfigBlock, sortDescending) == 10568);
static_assert(offsetof(ConfigBlock, animMinFrameMs) == 10572);
static_assert(offsetof(ConfigBlock, jpegQuality) == 10576);
static_assert(offsetof(ConfigBlock, backColor) == 10580);
static_assert(offsetof(ConfigBlock, fullScreenBackColor) == 10584);
static_assert(offsetof(ConfigBlock, maxUndo) == 10588);
static_assert(offsetof(ConfigBlock, lazyWrite) == 10592);
static_assert(offsetof(ConfigBlock, workFolder) == 10596);
static_assert(offsetof(ConfigBlock, hasConfig1) == 10856);
static_assert(offsetof(ConfigBlock, appendOpened) == 10860);
static_assert(offsetof(ConfigBlock, slideSelectedOnly) == 10864);
static_assert(offsetof(ConfigBlock, noExifRotation) == 10868);
static_assert(offsetof(ConfigBlock, dragZoom) == 10872);
static_assert(offsetof(ConfigBlock, m4aRate) == 10876);
static_assert(offsetof(ConfigBlock, m4aChannels) == 10880);
static_assert(offsetof(ConfigBlock, m4aBitRate) == 10884);
static_assert(offsetof(ConfigBlock, mp4Profile) == 10888);
static_assert(offsetof(ConfigBlock, mp4Quality) == 10892);
static_assert(offsetof(ConfigBlock, mp4HardwareEncode) == 10896);
static_assert(offsetof(ConfigBlock, mp4AudioRate) == 10900);
static_assert(offsetof(ConfigBlock, mp4AudioChannels) == 10904);
static_assert(offsetof(ConfigBlock, mp4AudioBitRate) == 10908);
static_assert(offsetof(ConfigBlock, showPageBar) == 10912);
static_assert(offsetof(ConfigBlock, textPasteOutline) == 10916);
static_assert(offsetof(ConfigBlock, textPasteOutlineWidth) == 10920);
static_assert(offsetof(ConfigBlock, textPasteOutlineColor) == 10924);
static_assert(offsetof(ConfigBlock, maxThreads) == 10928);
static_assert(offsetof(ConfigBlock, qxvNoParallel) == 10932);

struct ConfigBlock1 {
  uint8_t reserved0[380];  // not read; holds defaults of its own
  int32_t wmaFormat[4];    // rate, channels, bits, bit rate
  int32_t wmaVbr;
  int32_t wmaTwoPass;
  char wmaFormatName[256];
  int32_t wmaLimit;
  int32_t wmaLimitBitRate;
  int32_t wmaLimitWindowMs;
  int32_t wavRate;
  int32_t wavChannels;
  int32_t wavBits;
  uint32_t config1Marker;  // 0x12345678
  uint16_t qxvCodec;
  uint16_t qxvQuality;  // the file holds the value + 1
  int32_t qxvKeyInterval;
  int32_t qxvAudioRate;
  int32_t qxvAudioChannels;
  uint16_t qxvAudioBits;
  uint16_t qxvAudioAdpcm;
  char aviVideoCodec[256];
  char aviAudioCodec[256];
  char aviAudioFormatName[256];
  uint8_t reserved1476[4];
  double aviQuality;  // 0..1
  int32_t aviKeyFrame;
  int32_t aviAudioFormat[4];    // rate, channels, bits, bytes per second
  int32_t aviCodecStateLength;  // bytes of codec state after the block
  int32_t reserved1512;
  int32_t wmvMode;  // 0 1-pass quality, 1 1-pass bit rate, 2 2-pass constant, 3 2-pass variable
  int32_t wmvQuality;
  int32_t wmvBitRate;
  int32_t wmvKeyFrameMs;
  int32_t wmvAudioFormat[4];  // rate, channels, bits, bit rate
  int32_t wmvLimit;
  int32_t wmvLimitBitRate;
  int32_t wmvLimitWindowMs;
  int32_t wmvAdvancedProfile;
  int32_t wmvAudioVbr;
  int32_t wmvAudioTwoPass;
  char wmvAudioFormatName[256];
  int32_t wmvAudioLimit;
  int32_t wmvAudioLimitBitRate;
  int32_t wmvAudioLimitWindowMs;
  int32_t fullScreenWhole;
  int32_t reserved1844;
};
static_assert(sizeof(ConfigBlock1) == 1848);
static_assert(offsetof(ConfigBlock1, wmaFormat) == 380);
static_assert(offsetof(ConfigBlock1, wmaVbr) == 396);
static_assert(offsetof(ConfigBlock1, wmaTwoPass) == 400);
static_assert(offsetof(ConfigBlock1, wmaFormatName) == 404);
static_assert(offsetof(ConfigBlock1, wmaLimit) == 660);
static_assert(offsetof(ConfigBlock1, wmaLimitBitRate) == 664);
static_assert(offsetof(ConfigBlock1, wmaLimitWindowMs) == 668);
static_assert(offsetof(ConfigBlock1, wavRate) == 672);
static_assert(offsetof(ConfigBlock1, wavChannels) == 676);
static_assert(offsetof(ConfigBlock1, wavBits) == 680);
static_assert(offsetof(ConfigBlock1, config1Marker) == 684);
static_assert(offsetof(ConfigBlock1, qxvCodec) == 688);
static_assert(offsetof(ConfigBlock1, qxvQuality) == 690);
static_assert(offsetof(ConfigBlock1, qxvKeyInterval) == 692);
static_assert(offsetof(ConfigBlock1, qxvAudioRate) == 696);
static_assert(offsetof(ConfigBlock1, qxvAudioChannels) == 700);
static_assert(offsetof(ConfigBlock1, qxvAudioBits) == 704);
static_assert(offsetof(ConfigBlock1, qxvAudioAdpcm) == 706);
static_assert(offsetof(ConfigBlock1, aviVideoCodec) == 708);
static_assert(offsetof(ConfigBlock1, aviAudioCodec) == 964);
static_assert(offsetof(ConfigBlock1, aviAudioFormatName) == 1220);
static_assert(offsetof(ConfigBlock1, aviQuality) == 1480);
static_assert(offsetof(ConfigBlock1, aviKeyFrame) == 1488);
static_assert(offsetof(ConfigBlock1, aviAudioFormat) == 1492);
static_assert(offsetof(ConfigBlock1, aviCodecStateLength) == 1508);
static_assert(offsetof(ConfigBlock1, wmvMode) == 1516);
static_assert(offsetof(ConfigBlock1, wmvQuality) == 1520);
static_assert(offsetof(ConfigBlock1, wmvBitRate) == 1524);
static_assert(offsetof(ConfigBlock1, wmvKeyFrameMs) == 1528);
static_assert(offsetof(ConfigBlock1, wmvAudioFormat) == 1532);
static_assert(offsetof(ConfigBlock1, wmvLimit) == 1548);
static_assert(offsetof(ConfigBlock1, wmvLimitBitRate) == 1552);
static_assert(offsetof(ConfigBlock1, wmvLimitWindowMs) == 1556);
static_assert(offsetof(ConfigBlock1, wmvAdvancedProfile) == 1560);
static_assert(offsetof(ConfigBlock1, wmvAudioVbr) == 1564);
static_assert(offsetof(ConfigBlock1, wmvAudioTwoPass) == 1568);
static_assert(offsetof(ConfigBlock1, wmvAudioFormatName) == 1572);
static_assert(offsetof(ConfigBlock1, wmvAudioLimit) == 1828);
static_assert(offsetof(ConfigBlock1, wmvAudioLimitBitRate) == 1832);
static_assert(offsetof(ConfigBlock1, wmvAudioLimitWindowMs) == 1836);
static_assert(offsetof(ConfigBlock1, fullScreenWhole) == 1840);

#pragma pack(pop)

inline constexpr uint32_t kConfig1Marker = 0x12345678;
inline constexpr int32_t kExtBarSlots = 26;

// File names in the settings folder.
inline constexpr const char* kConfigFileName = "QXConfig.bin";
inline constexpr const char* kConfig1FileName = "QXConfig1.bin";

// What the defaults depend on: the desktop's size (the primary screen) and
// the settings folder, which is also the default work folder.
struct SettingsEnvironment {
  int32_t desktopWidth = 0;
  int32_t desktopHeight = 0;
  std::string settingsFolder;
};

// Both blocks filled with their defaults (every other byte 0); the codec
// state after QXConfig1.bin's block is emptied.
void SetDefaultSettings(const SettingsEnvironment& env, ConfigBlock* config, ConfigBlock1* config1,
                        std::vector<uint8_t>* config1Tail);

// QXConfig.bin's bytes laid over the block (a short file over the start of
// the defaults, a longer one cut), its text fields made sound, then the
// repairs of every start. True when the file held the whole block; false
// asks for a rewrite.
bool ReadConfigBlock(std::string_view fileBytes, ConfigBlock* config);
// The repairs of every start (also part of ReadConfigBlock): the slide-show
// switches cleared, the active thumbnail margins set from thumbSpaceX, the
// fields of older versions filled, the outline width and the thread limit
// given their working values.
void RepairConfigBlock(ConfigBlock* config);

enum class Config1Result { kAccepted, kRejected };
// QXConfig1.bin's bytes: accepted when the whole block is there with its
// marker; then the quality is decoded (the file holds value + 1, 0 reads as
// 90), the block replaces *config1 and the codec state that follows it
// becomes *tail (a length below 0 or beyond the file reads as 0). A
// rejected file changes nothing.
Config1Result ReadConfigBlock1(std::string_view fileBytes, ConfigBlock1* config1, std::vector<uint8_t>* tail);

// Reads both files of the folder (ending with "/") over the blocks, which
// hold their defaults. True when the files must be written again: QXConfig.bin
// missing or short, or QXConfig1.bin present but refused.
bool ReadSettingsFiles(const std::string& folder, ConfigBlock* config, ConfigBlock1* config1,
                       std::vector<uint8_t>* config1Tail);

// The files as they are written: QXConfig.bin is the block; QXConfig1.bin is
// the block with the quality stored + 1, then the codec state.
std::string Config1FileBytes(const ConfigBlock1& config1, const std::vector<uint8_t>& config1Tail);

enum class SettingsWriteResult { kOk, kWriteFailed, kReadBackFailed };
// Sets hasConfig1, then replaces both files whole (a failed write keeps the
// old file). With verify both are read back and must yield their blocks.
SettingsWriteResult WriteSettingsBlocks(const std::string& folder, ConfigBlock* config, const ConfigBlock1& config1,
                                        const std::vector<uint8_t>& config1Tail, bool verify);

// The messages of a failed write and of a failed read-back (%s: the folder).
inline constexpr const char* kSettingsWriteFailedText =
    "現在の環境では以下のフォルダーへの設定保存が行えません。\n\n%s\n\nお使いのPC環境を確認して問題を修正して下さい。";
inline constexpr const char* kSettingsReadFailedText =
    "現在の環境では以下のフォルダーからの設定読込が行えません。\n\n%s\n\nお使いのPC環境を確認して問題を修正して下さい。";

// Text fields of the blocks as the program's text, and set from it (cut to
// the field before a character that does not fit).
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return ReadTextField(field, N);
}
template <size_t N>
void SetFieldText(char (&field)[N], std::string_view text) {
  WriteTextField(field, N, text);
}

// A font as the dialogs hold it: the record's numbers and the face as the
// program's text (at most 31 characters).
struct LogFontW {
  int32_t lfHeight = 0;
  int32_t lfWidth = 0;
  int32_t lfEscapement = 0;
  int32_t lfOrientation = 0;
  int32_t lfWeight = 0;
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 0;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;
  uint8_t lfPitchAndFamily = 0;
  std::string lfFaceName;

  bool operator==(const LogFontW&) const = default;
};

// Between the stored record and the dialogs' font: the numbers copied as
// they are; the face read as UTF-8, else CP932, and stored as UTF-8 cut at
// a character boundary within 31 bytes.
LogFontW LogFontAToW(const LogFontA& font);
LogFontA LogFontWToA(const LogFontW& font);

}  // namespace qx::picture
