/*
 * Pins down the text format of the audio mixer list, from writing through reading back to damaged
 * input. A list is a fixed header line, a track count, then a "#" path line and a ">"
 * start:volume: line for each track. The header is CP932 while paths are written as given in
 * UTF-8, so the tests compare bytes and not just text. Reading reports complete, refused or format
 * error, and tracks read before a format error are kept.
 */
#include "cutter/core/audio_mix_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/test_support.h"

namespace qx::cutter {
namespace {

constexpr const char* kHeaderUtf8 = "- QX-ムービーカッター Audio Mixer List Ver1.00 -";

// Ends every line with CRLF, the last one included, as the writer does.
std::string MixLines(std::initializer_list<std::string_view> lines) {
  std::string s;
  for (auto l : lines) s.append(l).append("\r\n");
  return s;
}

TEST(AudioMixList, WritesTheCp932HeaderAndTheTrackRecordsByteForByte) {
  const std::string text = WriteAudioMixList({{"/m/a.wav", 0, 100}, {"/m/b.m4a", 12.5, 80}});
  EXPECT_EQ(text, MixLines({kAudioMixListHeader, "2", "#/m/a.wav", ">0.000:100:", "#/m/b.m4a", ">12.500:80:"}));

  // The header's bytes are what iconv makes of the text in CP932.
  if (!qxtest::HaveProgram("iconv")) QX_SKIP_WITHOUT_TOOL("iconv");
  qxtest::ScratchDir scratch("audio-mix-list");
  const std::string path = scratch.File("h.bin");
  // The temporary stream closes at the end of this statement, so the bytes are on disk before
  // iconv opens the file.
  std::ofstream(path, std::ios::binary) << kAudioMixListHeader;
  std::string decoded;
  ASSERT_EQ(qxtest::RunCommand("iconv -f CP932 -t UTF-8 '" + path + "'", &decoded), 0);
  EXPECT_EQ(decoded, kHeaderUtf8);
}

TEST(AudioMixList, RoundTripKeepsMillisecondsJapaneseNamesAndLongPaths) {
  // A path far past the 256 bytes older versions kept: it comes back whole.
  const std::string deep = "/曲/" + std::string(300, 'x') + "/ミックス素材 01.wav";
  // The start 0.0005 is written with three decimals and returns as 0.001. In the same fixed
  // notation 1e300 takes 301 digits before the point, so the start field has no small upper bound.
  const std::vector<AudioTrackLine> tracks = {
      {deep, 1.671, 50}, {"/m/効果音.m4a", 99999, 1000}, {"/m/z.wma", 0.0005, 0}, {"/m/far.wav", 1e300, 7}};
  std::vector<AudioTrackLine> back;
  ASSERT_EQ(ReadAudioMixList(WriteAudioMixList(tracks), &back), MixListRead::kComplete);
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[0].path, deep);
  EXPECT_EQ(back[0].start, 1.671);
  EXPECT_EQ(back[0].volume, 50);
  EXPECT_EQ(back[1].path, "/m/効果音.m4a");
  EXPECT_EQ(back[1].start, 99999.0);
  EXPECT_EQ(back[1].volume, 1000);
  EXPECT_EQ(back[2].start, 0.001) << "three decimals";
  EXPECT_EQ(back[3].start, 1e300) << "a start read from a file, however large, is written whole";
}

TEST(AudioMixList, ReadsOlderCp932PathsAndBareLf) {
  // "#/m/音.wav" with the name in CP932 (0x89 0xB9), lines ended by LF.
  const std::string text = std::string(kAudioMixListHeader) + "\n1\n#/m/\x89\xb9.wav\n>2.000:70:\n";
  std::vector<AudioTrackLine> back;
  ASSERT_EQ(ReadAudioMixList(text, &back), MixListRead::kComplete);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].path, "/m/音.wav");
  EXPECT_EQ(back[0].start, 2.0);
  EXPECT_EQ(back[0].volume, 70);
}

TEST(AudioMixList, FieldsAndFormatErrors) {
  const std::string head = MixLines({kAudioMixListHeader});
  struct Case {
    const char* name;
    std::string text;
    MixListRead result;
    size_t tracks;  // read before the end or the error
    double start;   // of the last track read
    int volume;
  };
  // An unreadable start or a volume lacking its closing colon becomes 0 without failing the read.
  // A junk line in place of "#" takes one of the counted records, so a count of 2 yields one
  // track. The UTF-8 header is refused because its bytes differ from the CP932 ones.
  const Case cases[] = {
      {"volume without its colon", head + MixLines({"1", "#/a.wav", ">7.25:150"}), MixListRead::kComplete, 1, 7.25, 0},
      {"start that is no number", head + MixLines({"1", "#/a.wav", ">x:30:"}), MixListRead::kComplete, 1, 0, 30},
      {"a record not \"#\" uses up one", head + MixLines({"2", "junk", "#/a.wav", ">1:2:"}), MixListRead::kComplete, 1,
       1, 2},
      {"no header", MixLines({"- QX-ムービーカッター Audio Mixer List Ver1.00 -", "0"}), MixListRead::kRefused, 0, 0,
       0},
      {"empty file", "", MixListRead::kRefused, 0, 0, 0},
      {"no count", head + MixLines({"two"}), MixListRead::kRefused, 0, 0, 0},
      {"missing \">\" line", head + MixLines({"2", "#/a.wav", ">1.5:60:", "#/b.wav", "=2:3:"}),
       MixListRead::kFormatError, 1, 1.5, 60},
      {"empty line", head + MixLines({"3", "#/a.wav", ">1.5:60:", "", "#/b.wav", ">1:1:"}), MixListRead::kFormatError,
       1, 1.5, 60},
      {"count past the end", head + MixLines({"5", "#/a.wav", ">4:5:"}), MixListRead::kFormatError, 1, 4, 5},
      {"negative count", head + MixLines({"-3"}), MixListRead::kComplete, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts with a stale track, so the cases expecting 0 tracks also prove that the output is
    // emptied on refusal.
    std::vector<AudioTrackLine> back{{"/old.wav", 9, 9}};
    EXPECT_EQ(ReadAudioMixList(c.text, &back), c.result) << c.name;
    ASSERT_EQ(back.size(), c.tracks) << c.name;
    // Calling back() on an empty vector is undefined, so cases without tracks stop here.
    if (c.tracks == 0) continue;
    EXPECT_EQ(back.back().start, c.start) << c.name;
    EXPECT_EQ(back.back().volume, c.volume) << c.name;
  }
}

}  // namespace
}  // namespace qx::cutter
