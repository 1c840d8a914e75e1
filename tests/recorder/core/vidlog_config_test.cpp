// The recorder's settings records against the byte layout of Config.bin and
// ConfigEx.bin, the upgrade rules, the format choice and the settings files
// under a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/known_folders.h"
#include "recorder/core/vidlog_config.h"
#include "recorder/core/vidlog_settings.h"
#include "tests/support/test_support.h"

namespace qx::recorder {
namespace {

// The value is copied in the host's byte order, so the table below matches the file on a
// little-endian machine. The caller keeps at + 4 within b, as nothing here grows it.
void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  std::memcpy(&b[at], &v, 4);
}
void PutI16(std::vector<uint8_t>& b, size_t at, int16_t v) {
  std::memcpy(&b[at], &v, 2);
}
// Each character becomes a two-byte unit with a zero high byte: "PCM" at 2632 is 50 00 43 00 4D
// 00. No terminator is written; the zeros already in b end the text, so a shorter text put over a
// longer one would leave its tail.
void PutText(std::vector<uint8_t>& b, size_t at, const std::string& ascii) {
  for (size_t i = 0; i < ascii.size(); ++i) {
    b[at + 2 * i] = static_cast<uint8_t>(ascii[i]);
    b[at + 2 * i + 1] = 0;
  }
}
int32_t GetI32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

// Config.bin as a fresh start writes it, put together from the layout
// table field by field (not from the record's declaration).
std::vector<uint8_t> GoldenDefaults(const std::string& outputPath) {
  // Starting from zeros makes gaps and unlisted fields part of the expectation: the byte-by-byte
  // comparison fails if the encoder leaves anything else there.
  std::vector<uint8_t> b(4264, 0);
  PutI32(b, 0, 1);
  PutText(b, 42, outputPath);
  PutI32(b, 2112, 1);
  PutI32(b, 2116, 2);
  PutText(b, 2120, "MJPEG Compressor");
  PutText(b, 2632, "PCM");
  PutText(b, 3144, "44100Hz 2Ch 16Bits 1411kbps");
  PutI32(b, 3656, 44100);
  PutI32(b, 3660, 2);
  PutI32(b, 3664, 16);
  // Bytes per second, from the three values above: 44100 * 2 channels * 16 / 8 = 176400, which is
  // the 1411 kbps of the text at 3144.
  PutI32(b, 3668, 176400);
  const double q = 0.75;
  std::memcpy(&b[3672], &q, 8);
  PutI32(b, 3680, 15);
  PutI16(b, 3688, 6);
  PutI16(b, 3690, 91);  // 90 stored as value + 1
  PutI32(b, 3692, 30);
  PutI32(b, 3696, 44100);
  PutI32(b, 3700, 2);
  PutI16(b, 3704, 16);
  PutI32(b, 3712, 90);
  PutI32(b, 3716, 2000000);
  PutI32(b, 3720, 3000);
  PutI32(b, 3724, 44100);
  PutI32(b, 3728, 2);
  PutI32(b, 3732, 16);
  PutI32(b, 3736, 160000);
  PutText(b, 3748, "160 kbps, 44 kHz, stereo (A/V) CBR");
  PutI32(b, 4008, 90);
  PutI32(b, 4012, 1);
  PutI32(b, 4016, 48000);
  PutI32(b, 4020, 2);
  PutI32(b, 4024, 192000);
  PutI32(b, 4036, 1);
  PutI32(b, 4040, 2);
  PutI32(b, 4060, 16);
  PutI32(b, 4072, 20);
  PutI32(b, 4084, 4);
  PutI32(b, 4088, 1);
  PutI32(b, 4092, 15);
  PutI32(b, 4100, 15);
  PutI32(b, 4104, 10000);
  PutI32(b, 4108, 3000);
  PutI32(b, 4112, 100);
  // The marker fills the last four bytes, 4260 to 4263. The constant is above the largest int32_t,
  // hence the cast; the bit pattern is what counts.
  PutI32(b, 4260, static_cast<int32_t>(0x87654321u));
  return b;
}

// The defaults have to come first: the upgrade rules look for fields that are 0 and would
// otherwise judge an unfilled record. The desktop folder is a fixed text, so these tests do not
// depend on the account running them.
VidlogConfig Fresh() {
  VidlogConfig c;
  LoadConfigDefaults(&c, "/home/u/Desktop");
  ApplyUpgradeRules(&c);
  return c;
}

TEST(VidlogConfig, FreshStartWritesTheTableDefaults) {
  const std::vector<uint8_t> bytes = EncodeConfig(Fresh(), {});
  const std::vector<uint8_t> golden = GoldenDefaults("/home/u/Desktop/QXVidlog.qxv");
  // The sizes must agree before the loop, which indexes both vectors by the golden one's length.
  // The loop stops at the first differing byte, and its number can be looked up in the table
  // above.
  ASSERT_EQ(bytes.size(), golden.size());
  for (size_t i = 0; i < golden.size(); ++i) ASSERT_EQ(bytes[i], golden[i]) << "byte " << i;
}

TEST(VidlogConfig, RoundTripWithCodecState) {
  VidlogConfig c = Fresh();
  c.outputPath.Set("/tmp/録画/テスト.avi");
  c.audioDeviceName.Set("マイク (USB Audio)");
  c.qxvQuality = 37;
  c.aviQuality = 0.5;
  c.reserved0[3] = 7;  // reserved bytes travel unchanged
  const std::vector<uint8_t> state = {1, 2, 3, 4, 5, 250};
  // The codec state goes right after the record, and its length into the field at 3684: 4264 + 6
  // bytes here.
  const std::vector<uint8_t> bytes = EncodeConfig(c, state);
  ASSERT_EQ(bytes.size(), 4264u + state.size());
  EXPECT_EQ(GetI32(bytes, 3684), 6);
  EXPECT_EQ(c.aviCodecStateSize, 0);  // the record in memory is not changed by encoding

  VidlogConfig back;
  // Another folder than the one in c, so a path left over from these defaults could not pass for
  // one that was read.
  LoadConfigDefaults(&back, "/x");
  std::vector<uint8_t> readState;
  // The view needs the explicit length because the record is full of zero bytes, which would end a
  // plain C string early.
  ASSERT_EQ(
      DecodeConfig(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &back, &readState),
      ConfigRead::kLoaded);
  EXPECT_EQ(readState, state);
  EXPECT_EQ(back.qxvQuality, 37);
  EXPECT_EQ(back.aviCodecStateSize, 6);
  EXPECT_EQ(back.outputPath.Get(), "/tmp/録画/テスト.avi");
  EXPECT_EQ(back.audioDeviceName.Get(), "マイク (USB Audio)");
  EXPECT_DOUBLE_EQ(back.aviQuality, 0.5);
  EXPECT_EQ(back.reserved0[3], 7);
}

TEST(VidlogConfig, StoredQualityAndStateBlockBounds) {
  // The file holds the quality plus 1, so 0 can mean that none was stored and reads as the default
  // 90. 1 reads as 0 and 101 as 100, the two ends of the range; 150 would be 149 and -3 would be
  // -4, both outside it, so they fall back to 90 too.
  struct Case {
    int16_t stored;
    int16_t read;
  } cases[] = {{0, 90}, {91, 90}, {1, 0}, {101, 100}, {150, 90}, {-3, 90}};
  for (const Case& k : cases) {
    std::vector<uint8_t> b = GoldenDefaults("/d/QXVidlog.qxv");
    PutI16(b, 3690, k.stored);
    VidlogConfig c;
    std::vector<uint8_t> state;
    ASSERT_EQ(DecodeConfig(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), &c, &state),
              ConfigRead::kLoaded);
    EXPECT_EQ(c.qxvQuality, k.read) << "stored " << k.stored;
  }
  // A state block the file does not hold whole is dropped.
  std::vector<uint8_t> b = GoldenDefaults("/d/QXVidlog.qxv");
  // The size field claims 100 bytes while 10 follow the record. That costs the state block, not
  // the settings: the read still reports kLoaded.
  PutI32(b, 3684, 100);
  b.resize(b.size() + 10, 0xAB);
  VidlogConfig c;
  // Filled beforehand, so the check below shows that decoding clears an old state rather than
  // leaving it.
  std::vector<uint8_t> state = {9};
  ASSERT_EQ(DecodeConfig(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), &c, &state),
            ConfigRead::kLoaded);
  EXPECT_TRUE(state.empty());
  EXPECT_EQ(c.aviCodecStateSize, 0);
}

TEST(VidlogConfig, OtherMarkerAndShortFiles) {
  std::vector<uint8_t> b = GoldenDefaults("/d/QXVidlog.qxv");
  PutI32(b, 2116, 0);
  // A full-sized record with another marker is refused as a whole, and c keeps the values it had
  // before the call.
  PutI32(b, 4260, 0x12345678);
  VidlogConfig c = Fresh();
  std::vector<uint8_t> state;
  EXPECT_EQ(DecodeConfig(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), &c, &state),
            ConfigRead::kOtherMarker);
  EXPECT_EQ(c.outputFormat, kOutputQxv);  // the defaults stay
  // One byte less than the record. b still carries the other marker, yet the answer is kMissing,
  // so the length decides before the marker does.
  EXPECT_EQ(DecodeConfig(std::string_view(reinterpret_cast<const char*>(b.data()), 4263), &c, &state),
            ConfigRead::kMissing);
}

TEST(VidlogConfig, UpgradeBlocks) {
  VidlogConfig c = Fresh();
  c.maxFiles = 0;
  c.deleteOldFiles = 0;
  c.mp4AudioRate = 0;
  // Not 0, and still expected to end as 90: a rule that fires rewrites its whole group, including
  // values that were set.
  c.mp4Quality = 12;
  c.threadLimit = 0;
  c.noiseFrames = 0;
  c.motionRatio = 0;
  c.motionResumeLevel = 0;
  c.audioOffsetMs = 250;  // not part of the block
  c.noiseFilterOn = 1;
  ApplyUpgradeRules(&c);
  EXPECT_EQ(c.maxFiles, 2);
  EXPECT_EQ(c.deleteOldFiles, 1);
  EXPECT_EQ(c.mp4AudioRate, 48000);
  EXPECT_EQ(c.mp4Quality, 90);
  EXPECT_EQ(c.mp4HardwareEncode, 1);
  EXPECT_EQ(c.mp4AudioBitRate, 192000);
  EXPECT_EQ(c.threadLimit, 16);
  EXPECT_EQ(c.noiseFrames, 4);
  EXPECT_EQ(c.motionRatio, 10000);
  EXPECT_EQ(c.motionResumeLevel, 100);
  EXPECT_EQ(c.audioOffsetMs, 250);
  EXPECT_EQ(c.noiseFilterOn, 1);

  // Each rule only when its field is 0.
  VidlogConfig d = Fresh();
  d.maxFiles = 5;
  // This 0 has to survive because maxFiles is 5. Switched off is a valid choice here, and
  // deleteOldFiles is filled in along with a maxFiles of 0, not on its own account.
  d.deleteOldFiles = 0;
  d.threadLimit = 3;
  d.noiseFrames = 9;
  ApplyUpgradeRules(&d);
  EXPECT_EQ(d.maxFiles, 5);
  EXPECT_EQ(d.deleteOldFiles, 0);
  EXPECT_EQ(d.threadLimit, 3);
  EXPECT_EQ(d.noiseFrames, 9);
}

TEST(VidlogConfig, ReplaceExtensionTable) {
  // The extension is passed without its dot, and what follows the last dot of the file name is
  // replaced: b.c.d becomes b.c.wmv. With no dot in the name, mp4 is appended, while qxv and avi
  // leave the path as it is. A dot at the very end counts as an empty extension, so avi does
  // replace there.
  struct Case {
    const char* path;
    const char* ext;
    const char* out;
  } cases[] = {
      {"/home/u/Desktop/QXVidlog.qxv", "mp4", "/home/u/Desktop/QXVidlog.mp4"},
      {"/home/u/Desktop/QXVidlog.qxv", "avi", "/home/u/Desktop/QXVidlog.avi"},
      {"/a/b.c.d", "wmv", "/a/b.c.wmv"},
      {"/a/name", "mp4", "/a/name.mp4"},
      {"/a/name", "qxv", "/a/name"},
      {"/a.b/c", "mp4", "/a.b/c.mp4"},  // the dot of a folder is not an extension
      {"/a.b/c", "avi", "/a.b/c"},
      {"/a/name.", "avi", "/a/name.avi"},
      {"name.qxv", "wmv", "name.wmv"},
      {"", "mp4", ".mp4"},
  };
  for (const Case& k : cases) EXPECT_EQ(ReplaceExtension(k.path, k.ext), k.out) << k.path << " " << k.ext;
}

TEST(VidlogConfig, FormatChoices) {
  // The format fields are moved away from what a choice sets, so that a reset can be told from a
  // value that was right already.
  VidlogConfig base = Fresh();
  base.outputPath.Set("/v/rec.qxv");
  base.monitorOutput = 1;
  base.qxvNoParallel = 1;
  base.qxvCodec = 2;
  base.mp4NoPadFrames = 1;
  base.aviCodecStateSize = 40;
  base.aviVideoCodec.Set("Other");
  base.wmvQuality = 10;
  base.outputFormat = kOutputWmv;

  // Choice 4 keeps both format and path. The base pairs WMV with a .qxv path on purpose: were the
  // extension adjusted to the format, the last row would fail. The monitor output is switched off
  // by all five choices.
  struct Case {
    int choice;
    int format;
    const char* path;
  } cases[] = {{0, kOutputQxv, "/v/rec.qxv"},
               {1, kOutputMp4, "/v/rec.mp4"},
               {2, kOutputAvi, "/v/rec.avi"},
               {3, kOutputWmv, "/v/rec.wmv"},
               {4, kOutputWmv, "/v/rec.qxv"}};
  for (const Case& k : cases) {
    VidlogConfig c = base;
    ApplyFormatChoice(&c, k.choice);
    EXPECT_EQ(c.outputFormat, k.format) << k.choice;
    EXPECT_EQ(c.outputPath.Get(), k.path) << k.choice;
    EXPECT_EQ(c.monitorOutput, 0) << k.choice;
  }
  VidlogConfig c = base;
  ApplyFormatChoice(&c, 0);
  EXPECT_EQ(c.qxvCodec, 6);
  EXPECT_EQ(c.qxvNoParallel, 0);
  c = base;
  ApplyFormatChoice(&c, 1);
  EXPECT_EQ(c.mp4NoPadFrames, 0);
  c = base;
  // The state size goes to 0 along with the name: the 40 bytes counted for "Other" must not be
  // handed to a different compressor.
  ApplyFormatChoice(&c, 2);
  EXPECT_EQ(c.aviCodecStateSize, 0);
  EXPECT_EQ(c.aviVideoCodec.Get(), "MJPEG Compressor");
  c = base;
  ApplyFormatChoice(&c, 3);
  EXPECT_EQ(c.wmvQuality, 90);
  c = base;
  ApplyFormatChoice(&c, 4);  // keeps every format setting
  // Compares the field's whole storage, not just the text that Get() returns, so even rewriting
  // the same path with different bytes behind it would show.
  EXPECT_EQ(std::memcmp(&c.outputPath, &base.outputPath, sizeof c.outputPath), 0);
  EXPECT_EQ(c.qxvCodec, 2);
  EXPECT_EQ(c.wmvQuality, 10);
  EXPECT_EQ(c.aviCodecStateSize, 40);
}

TEST(VidlogConfigEx, MissingShortAndWhole) {
  VidlogConfigEx e;
  // With no file the record still comes back filled, with the defaults checked below.
  EXPECT_EQ(DecodeConfigEx("", false, &e), ConfigExRead::kMissing);
  EXPECT_EQ(e.timeLimitHours, 1);
  EXPECT_EQ(e.sizeLimitMB, 1024);
  EXPECT_EQ(e.askFormatAtStart, 1);

  std::vector<uint8_t> b(48, 0);
  PutI32(b, 0, 1);
  PutI32(b, 20, 77);
  for (int i = 24; i < 32; ++i) b[i] = static_cast<uint8_t>(0xA0 + i);  // reserved bytes kept
  PutI32(b, 44, 0);
  const std::string_view all(reinterpret_cast<const char*>(b.data()), b.size());
  ASSERT_EQ(DecodeConfigEx(all, true, &e), ConfigExRead::kLoaded);
  EXPECT_EQ(e.timeLimitOn, 1);
  EXPECT_EQ(e.sizeLimitMB, 77);
  EXPECT_EQ(e.askFormatAtStart, 0);
  // The record in memory is a byte image of the 48-byte file, so reordering or resizing a field
  // breaks this. The reserved bytes 24 to 31 hold 0xB8 to 0xBF and have to come through as well.
  EXPECT_EQ(std::memcmp(&e, b.data(), 48), 0);

  // 22 bytes cut the size limit at 20 in half: its low two bytes are read as 77, the high two stay
  // from the default. The 0 loaded into askFormatAtStart just before is 1 again, so the defaults
  // are put back before the short data is laid over them.
  ASSERT_EQ(DecodeConfigEx(all.substr(0, 22), true, &e), ConfigExRead::kShort);
  EXPECT_EQ(e.sizeLimitMB & 0xFFFF, 77);  // the two bytes read over the default's
  EXPECT_EQ(e.askFormatAtStart, 1);
}

// ---- The settings files ----

class SettingsFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<qxtest::ScratchDir>("vidlog_settings");
    // Copied into a string because the pointer from getenv may not outlive the setenv below.
    oldHome_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", dir_->path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_->path() + "/.config").c_str(), 1);
    // The trailing slash matters: file names are appended to this folder directly.
    program_ = dir_->File("prog/");
    MakeFolders(program_);
    s_.programFolder = program_;
  }
  void TearDown() override {
    setenv("HOME", oldHome_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  // The temporary stream is closed at the end of the statement, so the bytes can be read back by
  // the next one. The folder must exist already; a failed write is not reported here.
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as an empty string.
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::unique_ptr<qxtest::ScratchDir> dir_;
  std::string oldHome_;
  std::string program_;
  VidlogSettings s_;
};

TEST_F(SettingsFiles, PathsFollowTheSuiteFolder) {
  s_.SetupConfigPaths();
  EXPECT_EQ(s_.configPath, dir_->path() + "/Documents/Dreampaintbox/QXVidlog/Config.bin");
  EXPECT_EQ(s_.audioMixerPathFile, dir_->path() + "/Documents/Dreampaintbox/QXVidlog/AMixerPath.bin");
  struct stat st;
  EXPECT_EQ(stat((dir_->path() + "/Documents/Dreampaintbox/QXVidlog").c_str(), &st), 0);

  // The first line alone names the folder. Its backslashes become slashes, the closing separator
  // and the carriage return are dropped, and QXVidlog is added below it. The folder is created
  // too, as the stat shows.
  Write(program_ + "QXFolderDef.txt", dir_->path() + "\\elsewhere\\\r\nsecond line\n");
  s_.SetupConfigPaths();
  EXPECT_EQ(s_.configExPath, dir_->path() + "/elsewhere/QXVidlog/ConfigEx.bin");
  EXPECT_EQ(stat((dir_->path() + "/elsewhere/QXVidlog").c_str(), &st), 0);
}

TEST_F(SettingsFiles, SaveReadBackAndMessages) {
  s_.SetupConfigPaths();
  EXPECT_EQ(s_.ReadConfig(), ConfigRead::kMissing);
  EXPECT_EQ(s_.config.outputPath.Get(), dir_->path() + "/Desktop/QXVidlog.qxv");
  EXPECT_EQ(s_.config.qxvQuality, 90);
  s_.codecState = {7, 7, 7};
  // With 1 the file is read back and checked, and the codec state stays for later saves. The disk
  // then holds 4264 + 3 bytes and the quality as 91, while the record in memory still says 90.
  EXPECT_EQ(s_.SaveConfig(1), SaveResult::kSaved);
  EXPECT_EQ(s_.config.qxvQuality, 90);
  EXPECT_EQ(s_.codecState.size(), 3u);  // kept with verify
  const std::string disk = Read(s_.configPath);
  ASSERT_EQ(disk.size(), 4267u);
  EXPECT_EQ(static_cast<uint8_t>(disk[3690]), 91);

  VidlogSettings again;
  again.programFolder = program_;
  again.SetupConfigPaths();
  EXPECT_EQ(again.ReadConfig(), ConfigRead::kLoaded);
  EXPECT_EQ(again.codecState, (std::vector<uint8_t>{7, 7, 7}));
  EXPECT_EQ(again.SaveConfig(0), SaveResult::kSaved);
  EXPECT_TRUE(again.codecState.empty());  // freed after the last save

  // The recorder's folder is a file: nothing can be written there.
  VidlogSettings blocked;
  // The parent of this path is an ordinary file, so opening fails whatever rights the account has;
  // a read-only folder would not stop root.
  blocked.configPath = dir_->File("plain/Config.bin");
  Write(dir_->File("plain"), "x");
  blocked.LoadDefaults();
  EXPECT_EQ(blocked.SaveConfig(1), SaveResult::kWriteFailed);
  EXPECT_EQ(SaveFailedMessage(SaveResult::kWriteFailed, blocked.configPath),
            "現在の環境では以下への設定保存が行えません。\n\n" + blocked.configPath +
                "\n\nお使いのPC環境を確認して問題を修正して下さい。");
  // Written, but what is read back is not what was written.
  VidlogSettings sink;
  sink.configPath = dir_->File("Config.bin");
  // /dev/null accepts the write and then reads as empty, which gets past the write step and fails
  // the check after it.
  ASSERT_EQ(symlink("/dev/null", sink.configPath.c_str()), 0);
  sink.LoadDefaults();
  EXPECT_EQ(sink.SaveConfig(1), SaveResult::kReadBackFailed);
  EXPECT_EQ(SaveFailedMessage(SaveResult::kReadBackFailed, sink.configPath),
            "現在の環境では以下からの設定読込が行えません。\n\n" + sink.configPath +
                "\n\nお使いのPC環境を確認して問題を修正して下さい。");
}

TEST_F(SettingsFiles, HiddenCodecsMixerPathsAndGdiMarker) {
  Write(program_ + "HideCodec.txt", "Intel\r\n\r\nMicrosoft\r\n");
  s_.ReadHiddenCodecs();
  ASSERT_EQ(s_.hiddenCodecs.size(), 1u);  // the empty second line ends the list
  // An entry hides the names that begin with it, with case respected. "Inte" is shorter than the
  // entry and so does not match, and Microsoft stands after the empty line, where reading has
  // stopped.
  struct Case {
    const char* name;
    int hidden;
  } cases[] = {{"Intel IYUV codec", 1}, {"Intel", 1}, {"intel IYUV", 0}, {"Inte", 0}, {"Microsoft Video 1", 0}};
  for (const Case& k : cases) EXPECT_EQ(s_.IsCodecHidden(k.name), k.hidden) << k.name;

  s_.CheckGdiDrawing();
  EXPECT_EQ(s_.gdiDrawing, 0);
  // The file is empty: its presence is what switches the flag.
  Write(program_ + "GDIDraw.dat", "");
  s_.CheckGdiDrawing();
  EXPECT_EQ(s_.gdiDrawing, 1);

  s_.SetupConfigPaths();
  Write(program_ + "QXVVMixer", "#!/bin/sh\n");
  s_.FindMixerPrograms();
  EXPECT_EQ(s_.videoMixerProgram, program_ + "QXVVMixer");
  // A remembered path replaces the search; a bad count leaves it.
  std::string v(4, '\0');
  // The file is a four-byte count followed by two-byte units. The 5 counts "/opt/" without its
  // terminator; the literal's 12 bytes include it and need the explicit length, or the string
  // would end at the first zero.
  v[0] = 5;
  v += std::string("/\0o\0p\0t\0/\0\0\0", 12);
  Write(s_.videoMixerPathFile, v);
  std::string a(4, '\0');
  // 260 is 0x0104, stored as the bytes 4 and 1. It would need 520 bytes and 600 follow, so it is
  // the count itself that gets refused, not a lack of data. The program found earlier then stays,
  // and reading the path gives an empty string.
  a[0] = static_cast<char>(260 & 0xFF);
  a[1] = static_cast<char>(260 >> 8);
  a += std::string(600, 'a');
  Write(s_.audioMixerPathFile, a);
  const std::string audioBefore = s_.audioMixerProgram;
  s_.ApplyRememberedMixerPaths();
  EXPECT_EQ(s_.videoMixerProgram, "/opt/");
  EXPECT_EQ(s_.audioMixerProgram, audioBefore);
  EXPECT_EQ(s_.ReadAudioMixerPath(), "");
}

}  // namespace
}  // namespace qx::recorder
