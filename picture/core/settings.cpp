/*
 * Fills, reads, repairs and writes the two settings blocks, stored as raw struct bytes, the second
 * with a codec state of variable length behind it. SetDefaultSettings has to come first, because
 * ReadConfigBlock overlays only as many bytes as the file has. ReadSettingsFiles then reports
 * whether the files should be written anew, and WriteSettingsBlocks writes both. qxvQuality is
 * stored one higher than it is in memory, a rule Config1FileBytes and ReadConfigBlock1 must keep
 * together.
 */
#include "picture/core/settings.h"

#include <algorithm>
#include <cstring>

#include "picture/core/util/utility.h"
#include "picture/core/view/command_states.h"
#include "platform/file.h"

namespace qx::picture {

namespace {

// Longest codec state kept after QXConfig1.bin's block; a longer one reads as
// none.
constexpr size_t kMaxCodecState = 16 * 1024 * 1024;

template <class T>
void PutAt(uint8_t* block, size_t offset, T value) {
  std::memcpy(block + offset, &value, sizeof value);
}

// The fields of QXConfig.bin that older versions lacked (offsets 10876-10912).
void SetOutputDefaults(ConfigBlock* c) {
  c->m4aRate = 48000;
  c->m4aChannels = 2;
  c->m4aBitRate = 192000;
  c->mp4Profile = 0;
  c->mp4Quality = 90;
  c->mp4HardwareEncode = IsBeforeWindows8() ? 0 : 1;
  c->mp4AudioRate = 48000;
  c->mp4AudioChannels = 2;
  c->mp4AudioBitRate = 192000;
  c->showPageBar = 1;
}

void NormaliseTextFields(ConfigBlock* c) {
  SetFieldText(c->textPasteFont.lfFaceName, FieldText(c->textPasteFont.lfFaceName));
  SetFieldText(c->openTypes, FieldText(c->openTypes));
  SetFieldText(c->workFolder, FieldText(c->workFolder));
}

void NormaliseTextFields(ConfigBlock1* c) {
  SetFieldText(c->wmaFormatName, FieldText(c->wmaFormatName));
  SetFieldText(c->aviVideoCodec, FieldText(c->aviVideoCodec));
  SetFieldText(c->aviAudioCodec, FieldText(c->aviAudioCodec));
  SetFieldText(c->aviAudioFormatName, FieldText(c->aviAudioFormatName));
  SetFieldText(c->wmvAudioFormatName, FieldText(c->wmvAudioFormatName));
}

// Compares lengths, not contents. At most size bytes are read, so a longer file passes too, as
// QXConfig1.bin must when a codec state follows its block.
bool ReadsBack(const std::string& path, size_t size) {
  std::string bytes;
  return ReadFileHead(path, size, &bytes) && bytes.size() == size;
}

}  // namespace

// Zeroes each block first, so a field not named below starts at 0. maxThreads and
// textPasteOutlineWidth are such fields; RepairConfigBlock later gives them their working values.
void SetDefaultSettings(const SettingsEnvironment& env, ConfigBlock* config, ConfigBlock1* config1,
                        std::vector<uint8_t>* config1Tail) {
  ConfigBlock& c = *config;
  std::memset(&c, 0, sizeof c);
  c.blockVersion = 1;
  // Both sides must reach their limit. A 1920 x 1080 desktop gives a window of 1344 x 864 at (288,
  // 108).
  if (env.desktopWidth >= 1024 && env.desktopHeight >= 768) {
    c.windowWidth = static_cast<int32_t>(env.desktopWidth * 0.7);
    c.windowHeight = static_cast<int32_t>(env.desktopHeight * 0.8);
  } else {
    c.windowWidth = 640;
    c.windowHeight = 480;
  }
  c.windowX = (env.desktopWidth - c.windowWidth) / 2;
  c.windowY = (env.desktopHeight - c.windowHeight) / 2;
  c.simpleWindowX = 16;
  c.simpleWindowY = 16;
  c.simpleWindowWidth = 320;
  c.simpleWindowHeight = 240;
  c.barDockState1 = -1;
  c.barDockState2 = -1;
  c.zoomMode = 3;
  c.showMenuBar = 1;
  c.showToolBar = 1;
  c.showExtToolBar = 1;
  c.showStatusBar = 1;
  c.transparentBackColor = 0xFFFFFF;
  c.textPasteFont.lfHeight = -27;
  c.textPasteFont.lfWeight = 400;
  c.textPasteFont.lfCharSet = 128;
  c.textPasteFont.lfOutPrecision = 3;
  c.textPasteFont.lfClipPrecision = 2;
  c.textPasteFont.lfQuality = 1;
  c.textPasteFont.lfPitchAndFamily = 50;
  SetFieldText(c.textPasteFont.lfFaceName, "ＭＳ Ｐゴシック");
  c.textPasteAntialias = 1;
  c.textPasteShadowDensity = 64;
  c.textPasteShadowDistance = 4;
  c.textPasteShadowAngle = 45;
  c.thumbBarSize = 128;
  c.thumbCacheMax = 100;
  c.thumbPerPage = 100;
  c.thumbWidth = 128;
  c.thumbHeight = 128;
  c.thumbSpaceX = 16;
  c.thumbSpaceY = 32;
  c.thumbSpaceXActive = 16;
  c.thumbSpaceYActive = 16;
  c.thumbBackColor = 0xFFFFFF;
  c.thumbCursorColor = 0xC0C0C0;
  c.thumbCurrentColor = 0x8080FF;
  c.thumbTextColor = 0x000000;
  c.thumbSelectedTextColor = 0x8080FF;
  c.thumbCutTextColor = 0xC0C0C0;
  c.spreadGap = 1;
  c.spreadLeftBackColor = 0xFFFFFF;
  c.spreadRightBackColor = 0xFFFFFF;
  c.spreadCenterX = 1;
  c.spreadCenterY = 1;
  c.extBarButtonCount = 4;
  // Each slot first gets a command so that none stays 0; then the four that extBarButtonCount
  // covers are replaced.
  for (uint16_t& id : c.extBarCommands) id = cmd::kOpenFile;
  c.extBarCommands[0] = cmd::kBrightnessContrast;
  c.extBarCommands[1] = cmd::kTemperatureSaturation;
  c.extBarCommands[2] = cmd::kHue;
  c.extBarCommands[3] = cmd::kInvert;
  SetFieldText(c.openTypes, "bmp;gif;jpg;png;tif;ico;cur;ani");
  c.animMinFrameMs = 100;
  c.jpegQuality = 80;
  c.backColor = 0xC0C0C0;
  c.fullScreenBackColor = 0x000000;
  c.maxUndo = 3;
  c.lazyWrite = 1;
  // Stored as given; RepairConfigBlock adds the closing separator if it is missing.
  SetFieldText(c.workFolder, WideToAnsiAlloc(env.settingsFolder));
  c.hasConfig1 = 1;
  SetOutputDefaults(&c);

  ConfigBlock1& d = *config1;
  std::memset(&d, 0, sizeof d);
  uint8_t* r = d.reserved0;
  const int32_t head[] = {0, 30, 44100, 2, 16};
  for (size_t i = 0; i < std::size(head); ++i) PutAt<int32_t>(r, 4 * i, head[i]);
  PutAt<int32_t>(r, 28, 10);
  const int32_t mid[] = {75, 2000000, 3000, 44100, 2, 16, 160000, 0, 3000000, 5000};
  for (size_t i = 0; i < std::size(mid); ++i) PutAt<int32_t>(r, 52 + 4 * i, mid[i]);
  PutAt<double>(r, 96, 29.97);
  WriteTextField(reinterpret_cast<char*>(r + 112), 256, "160 kbps, 44 kHz, stereo (A/V) CBR");
  PutAt<int32_t>(r, 372, 300000);
  PutAt<int32_t>(r, 376, 3000);
  const int32_t wma[] = {44100, 2, 16, 160000};
  std::memcpy(d.wmaFormat, wma, sizeof wma);
  SetFieldText(d.wmaFormatName, "160 kbps, 44 kHz, stereo CBR");
  d.wmaLimitBitRate = 300000;
  d.wmaLimitWindowMs = 3000;
  d.wavRate = 44100;
  d.wavChannels = 2;
  d.wavBits = 16;
  // Without this marker ReadConfigBlock1 would reject a file written from this block.
  d.config1Marker = kConfig1Marker;
  d.qxvCodec = 6;
  d.qxvQuality = 90;
  d.qxvKeyInterval = 30;
  d.qxvAudioRate = 44100;
  d.qxvAudioChannels = 2;
  d.qxvAudioBits = 16;
  SetFieldText(d.aviVideoCodec, "MJPEG Compressor");
  SetFieldText(d.aviAudioCodec, "PCM");
  SetFieldText(d.aviAudioFormatName, "44100Hz 2Ch 16Bits 1411kbps");
  d.aviQuality = 0.75;
  d.aviKeyFrame = 15;
  // The last value counts bytes per second, 44100 * 2 * 2 = 176400, which is the 1411 kbps of the
  // format name. The WMA table's 160000 is in bits, matching its 160 kbps.
  const int32_t avi[] = {44100, 2, 16, 176400};
  std::memcpy(d.aviAudioFormat, avi, sizeof avi);
  d.wmvQuality = 90;
  d.wmvBitRate = 2000000;
  d.wmvKeyFrameMs = 3000;
  std::memcpy(d.wmvAudioFormat, wma, sizeof wma);
  d.wmvLimitBitRate = 3000000;
  d.wmvLimitWindowMs = 5000;
  SetFieldText(d.wmvAudioFormatName, "160 kbps, 44 kHz, stereo (A/V) CBR");
  d.wmvAudioLimitBitRate = 300000;
  d.wmvAudioLimitWindowMs = 3000;
  // Goes with aviCodecStateLength, which the memset left at 0.
  config1Tail->clear();
}

void RepairConfigBlock(ConfigBlock* c) {
  c->slideNoZoomPan = 0;
  c->slideNoTransition = 0;
  c->reserved296 = 0;
  c->thumbSpaceXActive = c->thumbSpaceX;
  c->thumbSpaceYActive = c->thumbSpaceX;
  // A zero rate is taken as the sign that the output fields were never filled, so the whole group
  // is set, showPageBar included.
  if (c->m4aRate == 0) SetOutputDefaults(c);
  if (c->textPasteOutlineWidth == 0) {
    c->textPasteOutlineWidth = 1;
    c->textPasteOutlineColor = 0x0000FF;
  }
  if (c->maxThreads <= 0) c->maxThreads = 16;
  // The work folder is joined with names: it ends with its separator.
  const std::string work = FieldText(c->workFolder);
  // Repeating the repair adds nothing more: "C:/Pics" becomes "C:/Pics/" once, and an empty folder
  // stays empty instead of turning into the root.
  if (!work.empty() && work.back() != '/') SetFieldText(c->workFolder, work + "/");
}

// Copies the shorter of file and block. A file too short for some field leaves that field at the
// caller's value, and the false result makes ReadSettingsFiles ask for a rewrite. Bytes past the
// block are ignored.
bool ReadConfigBlock(std::string_view fileBytes, ConfigBlock* config) {
  const size_t n = std::min(fileBytes.size(), sizeof(ConfigBlock));
  std::memcpy(config, fileBytes.data(), n);
  NormaliseTextFields(config);
  RepairConfigBlock(config);
  return n == sizeof(ConfigBlock);
}

// Works on a local block, so a rejected file leaves *config1 and *tail as they were.
Config1Result ReadConfigBlock1(std::string_view fileBytes, ConfigBlock1* config1, std::vector<uint8_t>* tail) {
  if (fileBytes.size() < sizeof(ConfigBlock1)) return Config1Result::kRejected;
  ConfigBlock1 block;
  std::memcpy(&block, fileBytes.data(), sizeof block);
  if (block.config1Marker != kConfig1Marker) return Config1Result::kRejected;
  // The stored value is one higher, which leaves 0 free to mean not set: 0 reads as 90, 1 as 0 and
  // 91 as 90.
  block.qxvQuality = block.qxvQuality == 0 ? 90 : static_cast<uint16_t>(block.qxvQuality - 1);
  NormaliseTextFields(&block);
  tail->clear();
  const size_t rest = fileBytes.size() - sizeof block;
  // The sign is tested before the cast to size_t. A length beyond the file's end drops the state
  // but keeps the block.
  if (block.aviCodecStateLength > 0 && static_cast<size_t>(block.aviCodecStateLength) <= rest) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(fileBytes.data()) + sizeof block;
    tail->assign(p, p + block.aviCodecStateLength);
  } else {
    block.aviCodecStateLength = 0;
  }
  *config1 = block;
  return Config1Result::kAccepted;
}

// Both blocks must hold their defaults already, and folder must end with its separator, as the
// names are appended directly. A missing QXConfig.bin still gets the repair and asks for a
// rewrite; a missing QXConfig1.bin alone does not.
bool ReadSettingsFiles(const std::string& folder, ConfigBlock* config, ConfigBlock1* config1,
                       std::vector<uint8_t>* config1Tail) {
  bool rewrite = false;
  std::string bytes;
  if (ReadFileHead(folder + kConfigFileName, sizeof(ConfigBlock), &bytes)) {
    rewrite = !ReadConfigBlock(bytes, config);
  } else {
    RepairConfigBlock(config);
    rewrite = true;
  }
  // hasConfig1 may just have come from the first file, so the two reads cannot change places.
  if (config->hasConfig1 && ReadFileHead(folder + kConfig1FileName, sizeof(ConfigBlock1) + kMaxCodecState, &bytes)) {
    if (ReadConfigBlock1(bytes, config1, config1Tail) == Config1Result::kRejected) rewrite = true;
  }
  return rewrite;
}

// If the field says 500 and the tail holds 300 bytes, 300 is written as the length and 300 bytes
// follow. The change is made in a copy; otherwise the caller's qxvQuality would rise by one with
// each save.
std::string Config1FileBytes(const ConfigBlock1& config1, const std::vector<uint8_t>& config1Tail) {
  ConfigBlock1 block = config1;
  block.qxvQuality = static_cast<uint16_t>(block.qxvQuality + 1);
  // The length written is the state's that follows, whatever the field says.
  const size_t state =
      block.aviCodecStateLength > 0 ? std::min(static_cast<size_t>(block.aviCodecStateLength), config1Tail.size()) : 0;
  block.aviCodecStateLength = static_cast<int32_t>(state);
  std::string bytes(reinterpret_cast<const char*>(&block), sizeof block);
  bytes.append(reinterpret_cast<const char*>(config1Tail.data()), state);
  return bytes;
}

// hasConfig1 is set before the write, since ReadSettingsFiles skips the second file when it reads
// 0.
SettingsWriteResult WriteSettingsBlocks(const std::string& folder, ConfigBlock* config, const ConfigBlock1& config1,
                                        const std::vector<uint8_t>& config1Tail, bool verify) {
  config->hasConfig1 = 1;
  const std::string path = folder + kConfigFileName;
  const std::string path1 = folder + kConfig1FileName;
  bool ok = ReplaceFile(path, config, sizeof *config);
  const std::string bytes1 = Config1FileBytes(config1, config1Tail);
  // ReplaceFile stands left of ok so that the second file is written even after the first has
  // failed.
  ok = ReplaceFile(path1, bytes1.data(), bytes1.size()) && ok;
  if (!ok) return SettingsWriteResult::kWriteFailed;
  if (verify && !(ReadsBack(path, sizeof(ConfigBlock)) && ReadsBack(path1, sizeof(ConfigBlock1))))
    return SettingsWriteResult::kReadBackFailed;
  return SettingsWriteResult::kOk;
}

// The numeric fields carry over unchanged; the face name alone needs FieldText, which takes the
// text out of its field. LogFontWToA goes the other way, so a field added to one belongs in both.
LogFontW LogFontAToW(const LogFontA& a) {
  LogFontW w;
  w.lfHeight = a.lfHeight;
  w.lfWidth = a.lfWidth;
  w.lfEscapement = a.lfEscapement;
  w.lfOrientation = a.lfOrientation;
  w.lfWeight = a.lfWeight;
  w.lfItalic = a.lfItalic;
  w.lfUnderline = a.lfUnderline;
  w.lfStrikeOut = a.lfStrikeOut;
  w.lfCharSet = a.lfCharSet;
  w.lfOutPrecision = a.lfOutPrecision;
  w.lfClipPrecision = a.lfClipPrecision;
  w.lfQuality = a.lfQuality;
  w.lfPitchAndFamily = a.lfPitchAndFamily;
  w.lfFaceName = FieldText(a.lfFaceName);
  return w;
}

LogFontA LogFontWToA(const LogFontW& w) {
  LogFontA a{};
  a.lfHeight = w.lfHeight;
  a.lfWidth = w.lfWidth;
  a.lfEscapement = w.lfEscapement;
  a.lfOrientation = w.lfOrientation;
  a.lfWeight = w.lfWeight;
  a.lfItalic = w.lfItalic;
  a.lfUnderline = w.lfUnderline;
  a.lfStrikeOut = w.lfStrikeOut;
  a.lfCharSet = w.lfCharSet;
  a.lfOutPrecision = w.lfOutPrecision;
  a.lfClipPrecision = w.lfClipPrecision;
  a.lfQuality = w.lfQuality;
  a.lfPitchAndFamily = w.lfPitchAndFamily;
  // The only member that is not a plain assignment: the text has to be written into the field of
  // LogFontA.
  SetFieldText(a.lfFaceName, w.lfFaceName);
  return a;
}

}  // namespace qx::picture
