// The equaliser's preset file: the built-in list's bytes, a round trip,
// hostile files that must leave the list alone, a write cut short by the
// file size limit, and the sliders' and labels' arithmetic.
#include "player/core/rules/eq_presets.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/test_support.h"

namespace qx::player {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// 64-bit FNV-1a: xor the byte, then multiply, wrapping at 2^64. Order counts, so swapped records
// change the value too.
uint64_t Fnv1a(const std::vector<uint8_t>& b) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t c : b) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// memcpy because a gain can start at an odd offset after its name. It takes the file's
// little-endian bytes in the host's order, and at + 4 must lie within b.
int32_t I32At(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(EqualizerPresets, BuiltInListHasItsGoldenBytes) {
  const std::vector<EqualizerPreset> list = BuildDefaultPresets();
  ASSERT_EQ(list.size(), 23u);
  EXPECT_EQ(list.front().name, "Flat");
  EXPECT_EQ(list.back().name, "カスタム");
  // The 4-byte count and 23 records of a length byte and eleven 4-byte gains make 1039 bytes; the
  // names' UTF-8 fills the other 187.
  const std::vector<uint8_t> b = EncodePresetFile(list);
  // Made from the table by a separate script: u32 count, then each record.
  EXPECT_EQ(b.size(), 1226u);
  EXPECT_EQ(Fnv1a(b), 0x536b64b4822529a1ull);
  // "Hip-Hop": 32 Hz 4.5 dB, 64 Hz 4 dB as 4000, 500 Hz -1.5 dB as -1500.
  const std::string text(b.begin(), b.end());
  const size_t at = text.find("Hip-Hop");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(b[at - 1], 7);
  // The gains follow the name directly, 4 bytes each from 32 Hz upwards: +16 is the fifth, 500 Hz,
  // and +40 the eleventh.
  const size_t gains = at + 7;
  EXPECT_EQ(I32At(b, gains + 0), 4500);
  EXPECT_EQ(I32At(b, gains + 4), 4000);
  EXPECT_EQ(I32At(b, gains + 16), -1500);
  EXPECT_EQ(I32At(b, gains + 40), 0) << "the booster";
}

TEST(EqualizerPresets, RoundTripKeepsNamesAndThousandths) {
  qxtest::ScratchDir dir("eq-roundtrip");
  std::vector<EqualizerPreset> list = BuildDefaultPresets();
  EqualizerPreset mine;
  mine.name = "テスト用の設定";
  // Runs from 0.25 down to -6.75. Values such as -0.45 have no exact binary form, so the
  // comparison below allows a thousandth.
  for (int i = 0; i < kEqualiserGainCount; ++i) mine.gains[size_t(i)] = -0.7 * i + 0.25;
  // In front of the last entry, so カスタム stays at the end of the list.
  list.insert(list.end() - 1, mine);
  const std::string path = dir.File("presets.qxveq");
  ASSERT_EQ(WritePresetFile(path, list), 1);
  std::vector<EqualizerPreset> read;
  ASSERT_EQ(ReadPresetFile(path, &read), 1);
  ASSERT_EQ(read.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(read[i].name, list[i].name);
    for (int g = 0; g < kEqualiserGainCount; ++g)
      EXPECT_NEAR(read[i].gains[size_t(g)], list[i].gains[size_t(g)], 0.001) << i << "/" << g;
  }
  EXPECT_EQ(EncodePresetFile(read), ReadAll(path)) << "written again, the same bytes";
}

TEST(EqualizerPresets, DamagedFilesLeaveTheListAlone) {
  qxtest::ScratchDir dir("eq-hostile");
  const std::vector<uint8_t> good = EncodePresetFile(BuildDefaultPresets());
  auto withCount = [&](uint32_t n) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data(), &n, 4);
    return b;
  };
  // One record: "A" and eleven gains.
  std::vector<uint8_t> one = {1, 0, 0, 0, 1, 'A'};
  one.resize(one.size() + 44, 0);
  std::vector<uint8_t> zeroName = one;
  zeroName[4] = 0;
  std::vector<uint8_t> longName = one;
  // Only 45 bytes follow the length, so a name of 200 runs past the end.
  longName[4] = 200;
  std::vector<uint8_t> cutGain = one;
  cutGain.pop_back();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty file", {}},
      {"short count", {1, 0}},
      {"count 0", {0, 0, 0, 0}},
      {"count 1, no record", {1, 0, 0, 0}},
      {"count 2, one record",
       [&] {
         // The first record is good and the second absent, so a reader that filled the list as it
         // went would be caught.
         std::vector<uint8_t> b = one;
         b[0] = 2;
         return b;
       }()},
      {"count 2^32-1", withCount(0xFFFFFFFFu)},
      {"count one more than the records", withCount(24)},
      {"a name longer than the file", longName},
      {"a zero-length name", zeroName},
      {"a gain cut off", cutGain},
  };
  // The list before: the one record file reads.
  std::vector<EqualizerPreset> list;
  // A successful decode fills list first. The cases then read into the same list, and finding "A"
  // there afterwards shows that none cleared or changed it.
  ASSERT_TRUE(DecodePresetFile(one.data(), one.size(), &list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "A");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("hostile.qxveq");
    WriteAll(path, c.bytes);
    EXPECT_EQ(ReadPresetFile(path, &list), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "A");
  }
  EXPECT_EQ(ReadPresetFile(dir.File("missing.qxveq"), &list), 0);
  EXPECT_EQ(ReadPresetFile(dir.path(), &list), 0) << "a folder";
  EXPECT_EQ(list.size(), 1u);
}

TEST(EqualizerPresets, FailedWriteKeepsTheOldFile) {
  qxtest::ScratchDir dir("eq-fsize");
  const std::string path = dir.File("qxvplayer.equalizer");
  ASSERT_EQ(WritePresetFile(path, BuildDefaultPresets()), 1);
  const std::vector<uint8_t> before = ReadAll(path);
  std::vector<EqualizerPreset> more = BuildDefaultPresets();
  // Adds 2150 bytes to the 1226, well past the limit set below.
  for (int i = 0; i < 40; ++i) more.insert(more.begin(), EqualizerPreset{"preset " + std::to_string(i), {}});
  // The size limit holds for the whole process, so it is set in a child and the test's own writes
  // stay free of it.
  const pid_t pid = fork();
  if (pid == 0) {
    // By default SIGXFSZ ends the process; ignored, the write past the limit fails with EFBIG and
    // WritePresetFile gets to return.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = 1500;  // the old list fits, the longer one does not
    setrlimit(RLIMIT_FSIZE, &r);
    // _exit leaves out the test program's exit handlers and buffers in the child. Status 0 means
    // that the write reported its failure.
    _exit(WritePresetFile(path, more) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reported success";
  EXPECT_EQ(ReadAll(path), before);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  EXPECT_EQ(files, 1) << "no temporary file left";
  EXPECT_EQ(WritePresetFile(dir.File("no/such/folder.qxveq"), more), 0);
}

TEST(EqualizerPresets, SliderPositionsAndLabels) {
  struct Case {
    // Positions run against the gain, ten to a decibel, and stop at 180 either way: 4.5 is -45 and
    // 40 is -180. Labels drop the fraction towards zero and are not limited, so -0.5 reads 0dB and
    // 40 reads 40dB.
    double db;
    int32_t pos;
    const char* label;
  } cases[] = {
      {4.5, -45, "4dB"}, {-1.5, 15, "-1dB"}, {18, -180, "18dB"}, {-18, 180, "-18dB"},
      {0.05, 0, "0dB"},  {-0.5, 5, "0dB"},   {40, -180, "40dB"}, {3.5, -35, "3dB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    EXPECT_EQ(SliderPosOfGain(c.db), c.pos);
    EXPECT_EQ(GainLabel(c.db), c.label);
  }
  EXPECT_DOUBLE_EQ(GainOfSliderPos(-45), 4.5);
  EXPECT_DOUBLE_EQ(GainOfSliderPos(180), -18.0);
  // A gain read back from a file lands on the slider it came from.
  for (int32_t pos = kEqualiserSliderMin; pos <= kEqualiserSliderMax; ++pos) {
    const EqualizerPreset p{"x", {GainOfSliderPos(pos)}};
    std::vector<EqualizerPreset> back;
    const std::vector<uint8_t> b = EncodePresetFile({p});
    ASSERT_TRUE(DecodePresetFile(b.data(), b.size(), &back));
    // The gain went through whole thousandths of a decibel, and the loss there must not push the
    // slider to a neighbouring step.
    EXPECT_EQ(SliderPosOfGain(back[0].gains[0]), pos);
  }
}

TEST(EqualizerPresets, NamesAreCutAtACharacterTo255Bytes) {
  std::string kana;
  for (int i = 0; i < 100; ++i) kana += "あ";  // 300 bytes
  EXPECT_EQ(LimitPresetName(kana).size(), 255u);
  // 254 + 3 passes the limit, and the last character goes whole rather than leaving one of its
  // bytes.
  EXPECT_EQ(LimitPresetName(std::string(254, 'a') + "あ"), std::string(254, 'a'));
  EXPECT_EQ(LimitPresetName("Jazz"), "Jazz");
  EXPECT_EQ(LimitPresetName(std::string("a\xff")), "a\xef\xbf\xbd") << "malformed bytes become U+FFFD";
  // A long name is written cut, so the file still reads.
  const std::vector<uint8_t> b = EncodePresetFile({EqualizerPreset{kana, {}}});
  std::vector<EqualizerPreset> back;
  ASSERT_TRUE(DecodePresetFile(b.data(), b.size(), &back));
  EXPECT_EQ(back[0].name, kana.substr(0, 255));
}

}  // namespace
}  // namespace qx::player
