/*
 * Tests the three binary settings files: their byte layout, the repair of bad values on loading,
 * and what a failed save leaves behind. Most tests follow one path: a start-up run sets the
 * desktop size, loads defaults and then loads the files; a save writes them; raw bytes are read or
 * changed at fixed offsets; and a further start-up run shows what the loader makes of them. The
 * offsets are part of the stored format, so moving a field breaks files already on disk. The last
 * tests cover small helpers for leftover files, colon-separated fields and monitor placement.
 */
#include "cutter/core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/suite/suite.h"
#include "tests/support/test_support.h"

namespace qx::cutter {
namespace {

// A missing file gives an empty vector. Check the size before reading fields from the result with
// At.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Truncation matters when a test writes a shorter file, since otherwise the old tail would remain.
// The stream closes on return, so the next load sees all the bytes.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies byte by byte because fields may lie at unaligned offsets, such as the double at 94 in
// Config2.bin. There is no bounds check: off + sizeof(T) must lie within the vector.
template <class T>
T At(const std::vector<uint8_t>& b, size_t off) {
  T v{};
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}
// Writes exactly sizeof(T) bytes, so callers name the type. Put<int16_t> at 726 changes the
// quality alone, while a plain int would also overwrite the field at 728. The offset must lie
// within the vector.
template <class T>
void Put(std::vector<uint8_t>& b, size_t off, T v) {
  std::memcpy(b.data() + off, &v, sizeof v);
}

// The settings of a first start: defaults, then a load that finds nothing.
struct StartRun {
  // The order matters: the default window position is computed from the desktop size, and Load
  // leaves the defaults standing wherever it rejects a file or value. Over a folder that already
  // holds files, the same steps read them back.
  explicit StartRun(const std::string& folder) : paths(SettingsPathsIn(folder, folder)) {
    s.SetDesktopSize(1920, 1080);
    s.LoadDefaultSettings();
    loadedWhole = s.Load(paths);
  }
  SettingsPaths paths;
  CutterSettings s;
  // True when all three files were read in full. It stays true when a marker is wrong, a value is
  // repaired or the codec block is refused, so it says nothing about whether the contents were
  // accepted.
  bool loadedWhole = false;
};

TEST(CutterSettings, FirstStartWritesTheRecordsAtTheirOffsets) {
  qxtest::ScratchDir dir("cutter_settings_golden");
  StartRun run(dir.path() + "/");
  EXPECT_FALSE(run.loadedWhole);
  std::string message;
  ASSERT_EQ(run.s.SaveSettings(run.paths, 1, &message), 0) << message;
  EXPECT_TRUE(message.empty());

  const auto c = ReadAll(run.paths.config);
  const auto c1 = ReadAll(run.paths.config1);
  const auto c2 = ReadAll(run.paths.config2);
  // These sizes are asserted because the reads below do no bounds check of their own.
  ASSERT_EQ(c.size(), 3576u);
  ASSERT_EQ(c1.size(), 48u);
  ASSERT_EQ(c2.size(), 286u);

  struct Expect {
    const std::vector<uint8_t>* file;
    size_t off;
    int width;  // 1, 2, 4 bytes (signed), 8: float64
    double value;
  };
  // Among the derived values, 288, 108, 1344 and 864 are the main window on a 1920 x 1080 desktop,
  // and 91 at offset 726 is the default quality of 90 stored plus one. The last fields of
  // Config.bin are the size of the codec block at 3568 and the marker at 3572; Config2.bin ends
  // with the same marker at 282.
  const Expect table[] = {
      {&c, 40, 4, 0},        {&c, 80, 4, 288},      {&c, 84, 4, 108},      {&c, 88, 4, 1344},
      {&c, 92, 4, 864},      {&c, 100, 4, 800},     {&c, 108, 4, 320},     {&c, 128, 8, 4.0},
      {&c, 136, 8, 3.0},     {&c, 156, 4, 320},     {&c, 160, 4, 240},     {&c, 724, 2, 6},
      {&c, 726, 2, 91},      {&c, 728, 4, 30},      {&c, 732, 4, 44100},   {&c, 736, 4, 2},
      {&c, 740, 2, 16},      {&c, 760, 8, 15.0},    {&c, 780, 4, 90},      {&c, 784, 4, 2000000},
      {&c, 788, 4, 3000},    {&c, 804, 4, 160000},  {&c, 812, 4, 3000000}, {&c, 816, 4, 5000},
      {&c, 848, 4, 1},       {&c, 1376, 4, 300000}, {&c, 1380, 4, 3000},   {&c, 1404, 4, 160000},
      {&c, 1948, 4, 44100},  {&c, 3504, 8, 0.75},   {&c, 3512, 4, 15},     {&c, 3532, 8, 15.0},
      {&c, 3552, 4, 176400}, {&c, 3564, 4, 0},      {&c, 3568, 4, 0},      {&c, 3572, 4, 0x12345678},
      {&c1, 0, 4, 0},        {&c1, 44, 4, 0},       {&c2, 0, 1, 0},        {&c2, 1, 1, 2},
      {&c2, 5, 1, 2},        {&c2, 8, 1, 2},        {&c2, 18, 4, 75},      {&c2, 22, 4, 75},
      {&c2, 26, 4, 48000},   {&c2, 30, 4, 2},       {&c2, 34, 4, 192000},  {&c2, 50, 4, 90},
      {&c2, 94, 8, 15.0},    {&c2, 118, 4, 0},      {&c2, 126, 4, 16},     {&c2, 282, 4, 0x12345678},
  };
  for (const Expect& e : table) {
    double got = 0;
    // Every width is turned into a double so that one table can hold them all; a double represents
    // each 32-bit integer exactly. Four-byte fields are read as unsigned here, so a negative
    // number would appear as a large positive one.
    switch (e.width) {
      case 1: got = At<uint8_t>(*e.file, e.off); break;
      case 2: got = At<int16_t>(*e.file, e.off); break;
      case 4: got = static_cast<double>(At<uint32_t>(*e.file, e.off)); break;
      default: got = At<double>(*e.file, e.off); break;
    }
    EXPECT_EQ(got, e.value) << "offset " << e.off;
  }
  // Text fields: UTF-16LE, terminated, the rest zero; reserved ranges zero.
  const char16_t want[] = u"160 kbps, 44 kHz, stereo (A/V) CBR";
  // sizeof includes the terminating zero, so the terminator is compared along with the text.
  EXPECT_EQ(std::memcmp(c.data() + 860, want, sizeof want), 0);
  EXPECT_EQ(At<uint16_t>(c, 860 + sizeof want + 2), 0);
  const std::string temp = "MJPEG Compressor";
  for (size_t i = 0; i < temp.size(); ++i) EXPECT_EQ(At<uint16_t>(c, 1968 + 2 * i), temp[i]);
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(c[i], 0) << i;
  // This range runs right up to the marker at 282.
  for (size_t i = 130; i < 282; ++i) EXPECT_EQ(c2[i], 0) << i;

  // The same fields read by an outside reader of the layout.
  if (!qxtest::HaveProgram("python3")) QX_SKIP_WITHOUT_TOOL("python3");
  // The second reader shares no code with At, so a mistake common to the program and the helpers
  // would still show. The script is passed to the shell in double quotes and therefore uses only
  // single quotes inside. 305419896 is the marker in decimal.
  const std::string script =
      "import struct,sys\n"
      "c=open(sys.argv[1],'rb').read(); c2=open(sys.argv[2],'rb').read()\n"
      "print(struct.unpack_from('<hhii',c,724), c[860:860+68].decode('utf-16-le'),"
      " struct.unpack_from('<II',c,3568), c2[1], struct.unpack_from('<ii',c2,118),"
      " struct.unpack_from('<i',c2,126)[0], hex(struct.unpack_from('<I',c2,282)[0]))\n";
  std::string out;
  ASSERT_EQ(
      qxtest::RunCommand("python3 -c \"" + script + "\" '" + run.paths.config + "' '" + run.paths.config2 + "'", &out),
      0);
  EXPECT_EQ(out, "(6, 91, 30, 44100) 160 kbps, 44 kHz, stereo (A/V) CBR (0, 305419896) 2 (0, 0) 16 0x12345678\n");
}

TEST(CutterSettings, WindowDefaultsFollowTheDesktop) {
  // From 1024 x 768 upwards the window takes 70 % of the width and 80 % of the height, cut to
  // whole pixels, and is centred: 1024 gives 716, and (1024 - 716) / 2 = 154. If either side of
  // the desktop is smaller, a centred 640 x 480 is used, so 1023 gives (1023 - 640) / 2 = 191.
  struct Case {
    int dw, dh, x, y, w, h;
  } cases[] = {
      {1920, 1080, 288, 108, 1344, 864},
      {1024, 768, 154, 77, 716, 614},
      {1023, 768, 191, 144, 640, 480},  // narrower than 1024
      {1280, 700, 320, 110, 640, 480},  // lower than 768
  };
  for (const Case& k : cases) {
    CutterSettings s;
    s.SetDesktopSize(k.dw, k.dh);
    s.LoadDefaultSettings();
    EXPECT_EQ(s.config.mainX, k.x) << k.dw;
    EXPECT_EQ(s.config.mainY, k.y) << k.dw;
    EXPECT_EQ(s.config.mainWidth, k.w) << k.dw;
    EXPECT_EQ(s.config.mainHeight, k.h) << k.dw;
    EXPECT_EQ(s.config.simpleX, (k.dw - 320) / 2);
    EXPECT_EQ(s.config.simpleHeight, 240);
  }
}

// One stored change, and what the start-up makes of it.
struct LoadCase {
  const char* what;
  std::function<void(std::vector<uint8_t>& c, std::vector<uint8_t>& c1, std::vector<uint8_t>& c2)> edit;
  std::function<void(const CutterSettings& s)> check;
};

TEST(CutterSettings, LoadRepairsWhatTheFilesHold) {
  // The quality cases follow from storing it plus one: 51 is 50, 200 would be 199 and is out of
  // range, and 0 means that nothing usable was stored.
  const LoadCase cases[] = {
      {"quality 0 means 90", [](auto& c, auto&, auto&) { Put<int16_t>(c, 726, 0); },
       [](const CutterSettings& s) { EXPECT_EQ(s.config.qxvQuality, 90); }},
      {"quality stored 51 is 50", [](auto& c, auto&, auto&) { Put<int16_t>(c, 726, 51); },
       [](const CutterSettings& s) { EXPECT_EQ(s.config.qxvQuality, 50); }},
      {"quality stored 200 takes the default", [](auto& c, auto&, auto&) { Put<int16_t>(c, 726, 200); },
       [](const CutterSettings& s) { EXPECT_EQ(s.config.qxvQuality, 90); }},
      {"old Config2 gets the extended defaults and keeps the rest",
       [](auto&, auto&, auto& c2) {
         // A channel count of 0 marks the record as one without the extended fields. All of these
         // then take defaults, even the thread limit of 4, which would be valid in a current file.
         // The split and noise values are kept.
         Put<int32_t>(c2, 30, 0);
         c2[0] = 1;
         c2[1] = 5;
         Put<int32_t>(c2, 10, 1);
         Put<int32_t>(c2, 18, 33);
         Put<int32_t>(c2, 26, 44100);
         Put<int32_t>(c2, 50, 12);
         Put<int32_t>(c2, 118, 3);
         Put<int32_t>(c2, 126, 4);
       },
       [](const CutterSettings& s) {
         EXPECT_EQ(s.config2.qxvSplitOn, 1);
         EXPECT_EQ(s.config2.qxvSplitCount, 5);
         EXPECT_EQ(s.config2.noiseOn, 1);
         EXPECT_EQ(s.config2.noiseStrength, 33);
         EXPECT_EQ(s.config2.m4aRate, 48000);
         EXPECT_EQ(s.config2.m4aChannels, 2);
         EXPECT_EQ(s.config2.mp4Quality, 90);
         EXPECT_EQ(s.config2.seekPreview, 0);
         EXPECT_EQ(s.config2.threadLimit, 16);
       }},
      {"thread limit 0 becomes 16", [](auto&, auto&, auto& c2) { Put<int32_t>(c2, 126, 0); },
       [](const CutterSettings& s) { EXPECT_EQ(s.config2.threadLimit, 16); }},
      {"thread limit 17 becomes 16", [](auto&, auto&, auto& c2) { Put<int32_t>(c2, 126, 17); },
       [](const CutterSettings& s) { EXPECT_EQ(s.config2.threadLimit, 16); }},
      {"thread limit 3 stays", [](auto&, auto&, auto& c2) { Put<int32_t>(c2, 126, 3); },
       [](const CutterSettings& s) { EXPECT_EQ(s.config2.threadLimit, 3); }},
      {"seek preview 7 becomes 0", [](auto&, auto&, auto& c2) { Put<int32_t>(c2, 118, 7); },
       [](const CutterSettings& s) { EXPECT_EQ(s.config2.seekPreview, 0); }},
      {"seek preview 2 stays", [](auto&, auto&, auto& c2) { Put<int32_t>(c2, 118, 2); },
       [](const CutterSettings& s) { EXPECT_EQ(s.config2.seekPreview, 2); }},
      {"wrong Config.bin marker keeps the defaults",
       [](auto& c, auto&, auto&) {
         // The marker is off by one and the flag at 40 is valid, so a result of 0 shows that the
         // whole record was dropped and not just one field.
         Put<uint32_t>(c, 3572, 0x12345679);
         Put<int32_t>(c, 40, 1);
       },
       [](const CutterSettings& s) { EXPECT_EQ(s.config.loopPlayback, 0); }},
      {"wrong Config2.bin marker keeps the defaults",
       [](auto&, auto&, auto& c2) {
         Put<uint32_t>(c2, 282, 0);
         Put<int32_t>(c2, 18, 10);
       },
       [](const CutterSettings& s) { EXPECT_EQ(s.config2.noiseStrength, 75); }},
      {"values in range are kept",
       [](auto& c, auto& c1, auto& c2) {
         // Several of these sit at the edge of the accepted range: hue -90, equaliser gain -18 and
         // noise range 2. The case after this one goes just beyond such limits, with hue 91, gain
         // 19 and noise range 3.
         Put<int32_t>(c, 40, 1);
         Put<double>(c, 128, 16.0);
         Put<int32_t>(c, 704 + 16, -90);
         Put<int32_t>(c1, 4, -18);
         Put<double>(c2, 110, -2.5);
         Put<int32_t>(c2, 14, 2);
       },
       [](const CutterSettings& s) {
         EXPECT_EQ(s.config.loopPlayback, 1);
         EXPECT_EQ(s.config.aspectWidth, 16.0);
         EXPECT_EQ(s.config.adjustValue[kHue], -90);
         EXPECT_EQ(s.config1.equalizerGain[0], -18);
         EXPECT_EQ(s.config2.audioOffset, -2.5);
         EXPECT_EQ(s.config2.noiseRange, 2);
       }},
      {"values out of range take their defaults",
       [](auto& c, auto& c1, auto& c2) {
         Put<double>(c, 128, 0.0);           // aspect part 0
         Put<double>(c, 136, std::nan(""));  // aspect part NaN
         Put<int32_t>(c, 156, 0);            // trimming 0 x 0
         Put<int32_t>(c, 160, 0);
         Put<int32_t>(c, 44, 7);         // a flag of 7
         Put<int32_t>(c, 704 + 16, 91);  // hue beyond 90
         Put<int16_t>(c, 724, 8);        // codec
         Put<int32_t>(c, 732, 44000);    // rate not offered
         Put<double>(c, 3504, 1.5);      // AVI quality
         // Either flag is valid alone. When both are set neither is preferred, and both are
         // cleared.
         Put<int32_t>(c, 768, 1);        // both volume modes
         Put<int32_t>(c, 772, 1);
         Put<int32_t>(c1, 8, 19);     // equaliser gain
         c2[1] = 9;                   // split count
         Put<int32_t>(c2, 14, 3);     // noise range
         Put<double>(c2, 110, 10.5);  // audio offset
       },
       [](const CutterSettings& s) {
         EXPECT_EQ(s.config.aspectWidth, 4.0);
         EXPECT_EQ(s.config.aspectHeight, 3.0);
         EXPECT_EQ(s.config.trimWidth, 320);
         EXPECT_EQ(s.config.trimHeight, 240);
         EXPECT_EQ(s.config.addDroppedFiles, 0);
         EXPECT_EQ(s.config.adjustValue[kHue], 0);
         EXPECT_EQ(s.config.qxvCodec, 6);
         EXPECT_EQ(s.config.qxvAudioRate, 44100);
         EXPECT_EQ(s.config.aviQuality, 0.75);
         EXPECT_EQ(s.config.qxvNormalize, 0);
         EXPECT_EQ(s.config.qxvAutoLevel, 0);
         EXPECT_EQ(s.config1.equalizerGain[1], 0);
         EXPECT_EQ(s.config2.qxvSplitCount, 2);
         EXPECT_EQ(s.config2.noiseRange, 0);
         EXPECT_EQ(s.config2.audioOffset, 0.0);
       }},
  };
  qxtest::ScratchDir dir("cutter_settings_load");
  const SettingsPaths paths = SettingsPathsIn(dir.path() + "/", dir.path() + "/");
  {
    // Writes one good set of files as the starting point. The scope ends the run, so nothing but
    // the files is carried into the cases.
    StartRun first(dir.path() + "/");
    ASSERT_EQ(first.s.SaveSettings(first.paths, 1, nullptr), 0);
  }
  const auto c0 = ReadAll(paths.config), c10 = ReadAll(paths.config1), c20 = ReadAll(paths.config2);
  for (const LoadCase& k : cases) {
    SCOPED_TRACE(k.what);
    // Every case starts from fresh copies and rewrites all three files, so an edit cannot leak
    // into the next case.
    auto c = c0, c1 = c10, c2 = c20;
    k.edit(c, c1, c2);
    WriteAll(paths.config, c);
    WriteAll(paths.config1, c1);
    WriteAll(paths.config2, c2);
    StartRun run(dir.path() + "/");
    // Repairs and wrong markers do not count as a failed load; only missing or short files do.
    EXPECT_TRUE(run.loadedWhole);
    k.check(run.s);
  }
}

TEST(CutterSettings, QualityIsStoredPlusOneWithoutChangingMemory) {
  qxtest::ScratchDir dir("cutter_settings_quality");
  StartRun run(dir.path() + "/");
  run.s.config.qxvQuality = 50;
  // Saved twice on purpose. If saving raised the value in memory, the second file would hold 52
  // instead of 51.
  ASSERT_EQ(run.s.SaveSettings(run.paths, 0, nullptr), 0);
  ASSERT_EQ(run.s.SaveSettings(run.paths, 1, nullptr), 0);
  EXPECT_EQ(run.s.config.qxvQuality, 50);
  EXPECT_EQ(At<int16_t>(ReadAll(run.paths.config), 726), 51);
  StartRun again(dir.path() + "/");
  EXPECT_EQ(again.s.config.qxvQuality, 50);
}

TEST(CutterSettings, ShortFilesLeaveDefaultsAndAskForASave) {
  qxtest::ScratchDir dir("cutter_settings_short");
  {
    StartRun first(dir.path() + "/");
    // Values that differ from the defaults of 0 and 75, so the checks below can tell a loaded
    // record from a default one.
    first.s.config.loopPlayback = 1;
    first.s.config2.noiseStrength = 10;
    ASSERT_EQ(first.s.SaveSettings(first.paths, 1, nullptr), 0);
  }
  for (const char* name : {"Config.bin", "Config1.bin", "Config2.bin"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    const auto whole = ReadAll(path);
    // One missing byte is enough for the file to be refused as a whole.
    WriteAll(path, std::vector<uint8_t>(whole.begin(), whole.end() - 1));
    StartRun run(dir.path() + "/");
    EXPECT_FALSE(run.loadedWhole);
    // Only the record of the shortened file falls back to its defaults; the other two files still
    // load.
    EXPECT_EQ(run.s.config.loopPlayback, std::string(name) == "Config.bin" ? 0 : 1);
    EXPECT_EQ(run.s.config2.noiseStrength, std::string(name) == "Config2.bin" ? 75 : 10);
    // Puts the full file back so that the next round has just one short file.
    WriteAll(path, whole);
  }
  // A file that is missing altogether also makes the load report false.
  std::filesystem::remove(dir.File("Config1.bin"));
  EXPECT_FALSE(StartRun(dir.path() + "/").loadedWhole);
}

TEST(CutterSettings, CodecStateBlockIsTakenOnlyWhenSaneAndWhole) {
  qxtest::ScratchDir dir("cutter_settings_state");
  StartRun first(dir.path() + "/");
  // The block is stored behind the 3576-byte record, with its length at offset 3568.
  first.s.codecState = {1, 2, 3, 4, 5};
  ASSERT_EQ(first.s.SaveSettings(first.paths, 1, nullptr), 0);
  const auto saved = ReadAll(first.paths.config);
  ASSERT_EQ(saved.size(), 3576u + 5);
  EXPECT_EQ(At<uint32_t>(saved, 3568), 5u);
  EXPECT_EQ(StartRun(dir.path() + "/").s.codecState, (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // size is what the record claims and bytesAfter is what really follows it. A block of exactly 1
  // MiB is accepted and one byte more is refused. With a size of 0, the bytes that follow are
  // ignored.
  struct Case {
    uint32_t size;
    size_t bytesAfter;
    size_t kept;
  } cases[] = {
      {5, 5, 5},
      {5, 4, 0},               // short read
      {0x80000000u, 5, 0},     // negative as int32
      {0xFFFFFFFFu, 5, 0},     // -1
      {(1u << 20) + 1, 5, 0},  // beyond 1 MiB
      {1u << 20, 1u << 20, 1u << 20},
      {0, 5, 0},
  };
  for (const Case& k : cases) {
    // Keeps the bare record, then sets the claimed size and pads with the chosen number of filler
    // bytes.
    auto bytes = std::vector<uint8_t>(saved.begin(), saved.begin() + 3576);
    Put<uint32_t>(bytes, 3568, k.size);
    bytes.resize(3576 + k.bytesAfter, 7);
    WriteAll(first.paths.config, bytes);
    StartRun run(dir.path() + "/");
    EXPECT_TRUE(run.loadedWhole) << k.size;
    EXPECT_EQ(run.s.codecState.size(), k.kept) << k.size;
    // The record itself is taken whatever the block is.
    EXPECT_EQ(run.s.config.qxvKeyInterval, 30);
    // Saving again writes the size actually kept. A refused block therefore leaves a 0 in the
    // file, not the bad size.
    ASSERT_EQ(run.s.SaveSettings(run.paths, 0, nullptr), 0);
    EXPECT_EQ(At<uint32_t>(ReadAll(first.paths.config), 3568), k.kept) << k.size;
  }
}

TEST(CutterSettings, SaveFailuresReportTheFirstFailingFile) {
  qxtest::ScratchDir dir("cutter_settings_fail");
  StartRun run(dir.path() + "/");
  // Config.bin a folder: nothing can replace it.
  std::filesystem::create_directory(run.paths.config);
  std::string message;
  EXPECT_EQ(run.s.SaveSettings(run.paths, 1, &message), 1);
  EXPECT_EQ(message, FormatSettingsMessage(kSaveFailedText, run.paths.config));
  // One failure does not stop the save: the remaining files are attempted, though the message
  // names the first that failed.
  EXPECT_EQ(ReadAll(run.paths.config1).size(), 48u);  // the others are still written
  // With 0 as the second argument the result is still 1, but the text left by the previous call is
  // cleared and no new one is set.
  EXPECT_EQ(run.s.SaveSettings(run.paths, 0, &message), 1);
  EXPECT_TRUE(message.empty());
  std::filesystem::remove(run.paths.config);

  // Config1.bin a link to a full device: the write fails.
  std::filesystem::remove(run.paths.config1);
  // On Linux this device opens normally and refuses every write as if the disk were full, so the
  // failure comes from the write and not from the open.
  std::filesystem::create_symlink("/dev/full", run.paths.config1);
  EXPECT_EQ(run.s.SaveSettings(run.paths, 1, &message), 1);
  EXPECT_EQ(message, FormatSettingsMessage(kSaveFailedText, run.paths.config1));
  // The link must survive: a save may not swap it for a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(run.paths.config1));
  std::filesystem::remove(run.paths.config1);

  // Config2.bin a link to a device that swallows what it is given: written,
  // but it cannot be read back.
  std::filesystem::remove(run.paths.config2);
  // Writes here succeed and reads return nothing, so only the check that reads the file back can
  // notice. That failure has its own message text.
  std::filesystem::create_symlink("/dev/null", run.paths.config2);
  EXPECT_EQ(run.s.SaveSettings(run.paths, 1, &message), 1);
  EXPECT_EQ(message, FormatSettingsMessage(kReadBackFailedText, run.paths.config2));
  EXPECT_NE(message.find("からの設定読込が行えません。\n\n" + run.paths.config2 + "\n\n"), std::string::npos);
}

TEST(CutterSettings, AFailedSaveKeepsTheOldFile) {
  qxtest::ScratchDir dir("cutter_settings_keep");
  StartRun run(dir.path() + "/");
  run.s.config.loopPlayback = 1;
  ASSERT_EQ(run.s.SaveSettings(run.paths, 1, nullptr), 0);
  const auto before = ReadAll(run.paths.config);
  // A write cut short (the file size limit stands in for a full disk) is
  // reported and leaves the old file whole, with nothing beside it.
  run.s.config.loopPlayback = 0;
  // The limit applies to a child process, so the rest of the test is not affected. 64 bytes are
  // too few for the 3576 of Config.bin. Because the flag was changed first, a save that did go
  // through would alter the file compared below.
  EXPECT_TRUE(qxtest::InChildUnderFileSizeLimit(64, [&] { return run.s.SaveSettings(run.paths, 1, nullptr) == 1; }));
  EXPECT_EQ(ReadAll(run.paths.config), before);
  size_t entries = 0;
  // Counts regular files, so a temporary file left by the broken save would raise the total to 4.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 3u) << "Config.bin, Config1.bin and Config2.bin alone";
}

TEST(CutterSettings, DeleteTempLeftoversTakesOnlyItsPrefix) {
  qxtest::ScratchDir dir("cutter_settings_temp");
  const std::string f = dir.path() + "/";
  // Three names match. The others show that the prefix must be complete, stand at the very start
  // and agree in upper and lower case.
  for (const char* name : {"QXVCutTmp123_0_1.bin", "QXVCutTmp", "QXVCutTmpX", "QXVCutTm.bin", "Config.bin",
                           "xQXVCutTmp.bin", "qxvcuttmp.bin"})
    WriteAll(f + name, {1});
  // A folder with a matching name is neither removed nor counted.
  std::filesystem::create_directory(f + "QXVCutTmpFolder");
  EXPECT_EQ(DeleteTempLeftovers(f, "QXVCutTmp"), 3);
  for (const char* name : {"QXVCutTm.bin", "Config.bin", "xQXVCutTmp.bin", "qxvcuttmp.bin", "QXVCutTmpFolder"})
    EXPECT_TRUE(std::filesystem::exists(f + name)) << name;
  EXPECT_FALSE(std::filesystem::exists(f + "QXVCutTmpX"));
  // A folder that does not exist is no error; the count is simply 0.
  EXPECT_EQ(DeleteTempLeftovers(f + "missing/", "QXVCutTmp"), 0);
}

TEST(CutterSettings, GetColonField) {
  // A field counts only if a colon closes it: field 2 of "a:b:c:" is "c", but of "a:b:c" it is
  // empty. Numbering starts at 0, and a negative or too large number gives an empty string.
  struct Case {
    const char* line;
    int n;
    const char* want;
  } cases[] = {
      {"a:b:c:", 0, "a"}, {"a:b:c:", 2, "c"}, {"a:b:c:", 3, ""},    {"a:b:c", 2, ""},
      {"a:b:c", 1, "b"},  {"::x:", 0, ""},    {"::x:", 2, "x"},     {"", 0, ""},
      {"abc", 0, ""},     {"a:", -1, ""},     {"1.5:2:", 0, "1.5"}, {"パス:名前:", 1, "名前"},
  };
  for (const Case& k : cases) EXPECT_EQ(GetColonField(k.line, k.n), k.want) << k.line << " " << k.n;
}

TEST(CutterSettings, PlacementFlagOverMonitorTables) {
  // Each rectangle is left, top, right, bottom and not a width and height: the right-hand monitor
  // spans x from 1920 to 3840.
  const MonitorRect primary{0, 0, 1920, 1080}, right{1920, 0, 3840, 1080}, left{-1280, 0, 0, 1024};
  // The centre of the window decides. At x 1500 with width 800 it is 1900, still left of 1920, so
  // the flag is 0; at 2200 it is 2600, on the second monitor, so it is 1. With no monitor at (0,
  // 0) the first in the table serves as the primary, so the order of adding matters.
  struct Case {
    std::vector<MonitorRect> monitors;
    int x, y, w, h, want;
  } cases[] = {
      {{primary}, 2200, 100, 800, 600, 0},         // one monitor: never
      {{primary, right}, 2200, 100, 800, 600, 1},  // centred on the second
      {{primary, right}, 100, 100, 800, 600, 0},
      {{primary, right}, 1500, 100, 800, 600, 0},  // centre at x 1900, still on the primary
      {{right, primary}, 2200, 100, 800, 600, 1},  // the primary is the one at (0, 0)
      {{right, left}, 2200, 100, 800, 600, 0},     // none at (0, 0): the first
      {{primary, left}, -900, 100, 800, 600, 1},
  };
  for (const Case& k : cases) {
    MonitorTable t;
    for (const MonitorRect& r : k.monitors) t.Add(r);
    EXPECT_EQ(ComputePlacementFlag(t, k.x, k.y, k.w, k.h), k.want) << k.x << " " << k.monitors.size();
  }
}

}  // namespace
}  // namespace qx::cutter
