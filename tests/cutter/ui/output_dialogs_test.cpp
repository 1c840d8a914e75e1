// The Options menu's encode settings in the whole program, offscreen: the
// seven format dialogs driven by control id (their maps, presets, ranges,
// enabling rules and defaults), the AVI compressor choice and its test
// write, the settings files as python3's struct reads them after exit, and
// exports that follow what the dialogs chose, measured with ffprobe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cutter/core/command_rules.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/output_dialogs.h"
#include "cutter/ui/select_dialog.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

// The tests below compare it whole with the recorded message, so a change to the dialogs' wording
// or to the lower bound of 16 has to be made here too. It answers a width or height below 16, such
// as 10 or 8.
constexpr const char* kIntRange16 = "16 から 9999 までの整数を入力してください。";
// The text of the format that the defaults buttons of both Windows Media dialogs must select. It
// is checked as the combo shows it and again as the settings file holds it.
constexpr const char* kWma160 = "160 kbps, 44 kHz, stereo CBR";

// The combo's items as shown.
std::vector<std::string> Items(qxui::Dialog& d, int id) {
  std::vector<std::string> out;
  for (int i = 0; i < d.Item(id).Count(); ++i) out.push_back(d.Item(id).ItemText(i));
  return out;
}
// A combo without a selection gives an empty string instead of asking for item -1, so a comparison
// with an expected text fails cleanly.
std::string Selected(qxui::Dialog& d, int id) {
  const int i = d.Item(id).CurSel();
  return i < 0 ? std::string() : d.Item(id).ItemText(i);
}
// Picks the combo's item of that text as the user would.
void SelectText(qxui::Dialog& d, int id, const std::string& text) {
  // The match is on the whole text. A failed ASSERT leaves only this helper, so the rest of a
  // dialog script still runs after the failure is recorded.
  const int i = d.Item(id).FindStringExact(text);
  ASSERT_GE(i, 0) << text;
  d.Item(id).Select(i);
}
// Has the signature that a script's Run step takes, so tests pass it by name. Both names must be
// in the build's compressor lists, or SelectText reports a failure.
void SelectFfv1WithAdpcm(qxui::Dialog& d) {
  SelectText(d, kIdcAviVideo, "FFV1 Lossless Compressor");
  SelectText(d, kIdcAviAudio, "ADPCM Compressor");
}
// Looks for an equal element, not for a part of one: "MJPEG" would not find "MJPEG Compressor".
bool Contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}
// A dialog still open after OK was refused.
void ExpectOpen(qxui::Dialog& d) {
  // Meant as the Run step straight after an Ok step. Both halves count, because a dialog that has
  // begun to end may still be inside its modal loop.
  EXPECT_TRUE(d.IsModalRunning() && !d.IsEnding());
}

// A field of a settings file: its record, offset and struct format ("text":
// 256 UTF-16LE units).
struct Field {
  // The key in the resulting map. The script prints it before the "=", so it must not contain that
  // sign itself.
  const char* name;
  // Appended to the folder as it stands, so the folder has to end with its separator.
  const char* file;
  // Counted in bytes from the start of the file, for text fields too.
  int offset;
  // The leading "<" makes struct read little-endian without alignment: "<B" is 1 byte, "<h" 2,
  // "<i" 4 and "<d" 8.
  const char* format;
};

// The fields as python3's struct reads them from the files of folder.
std::map<std::string, std::string> ReadFields(const std::string& folder, const std::vector<Field>& fields,
                                              const std::string& scriptPath) {
  // The values are read by a separate program straight from the bytes, so a mistake that the
  // cutter makes alike in writing and reading its settings would still show. A text field spans
  // 512 bytes (256 units of 2) and is cut at its first NUL, so leftovers behind the end do not
  // count.
  std::ostringstream py;
  py << "import struct\n"
        "def rec(n):\n"
        "    return open('"
     << folder
     << "' + n, 'rb').read()\n"
        "def text(b, o):\n"
        "    return b[o:o + 512].decode('utf-16-le').split('\\0')[0]\n";
  for (const Field& f : fields) {
    // "text" is a marker of this table and not a struct format, so it has to be sorted out before
    // unpack_from sees it. Numbers are printed with repr, which is why a double of 24 comes back
    // as "24.0".
    if (std::string(f.format) == "text")
      py << "print('" << f.name << "=' + text(rec('" << f.file << "'), " << f.offset << "))\n";
    else
      py << "print('" << f.name << "=' + repr(struct.unpack_from('" << f.format << "', rec('" << f.file << "'), "
         << f.offset << ")[0]))\n";
  }
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before python3 starts.
  std::ofstream(scriptPath) << py.str();
  std::string out;
  // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. After a
  // failure the map lacks entries, and the caller's comparison fails as well.
  EXPECT_EQ(qxtest::RunCommand("python3 '" + scriptPath + "'", &out), 0) << out;
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  // Splits at the first "=" only, so a value may contain further ones. A line without the sign is
  // ignored.
  for (std::string line; std::getline(lines, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  return values;
}

// Runs one whole cutter per test. A test first queues a script for a dialog id on h.Dialogs() and
// then sends the command: the dialog is modal, so the script plays inside h.Command and the stored
// settings can be checked as soon as it returns.
class CutterOutputSettings : public ::testing::Test {
 protected:
  // If the program does not start, the fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(StartCutter(h)); }
  // The live settings of the running program: tests write to them before a command to fix what a
  // dialog loads, and read them afterwards to see what OK stored.
  CutterSettings& S() { return App(h).settings; }
  // Hands over the messages and forgets them, so each check covers just what came since the one
  // before.
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> m = MessageTexts(h);
    h.Prompts().Clear();
    return m;
  }
  std::string Shot(const std::string& name) { return h.Artifact(name); }

  ProgramHarness h{"cutter"};
  qxtest::ScratchDir scratch{"cutter-output-settings"};
};

// Checks the rule from both sides without starting a job: the busy half asks DocumentCommandLook
// with a made-up state, the idle half asks the running program and opens each dialog.
TEST_F(CutterOutputSettings, CommandsOpenTheirDialogsOnlyWhileNoJobRuns) {
  // The position ties the two tables together: captions[i] belongs to commands[i], and the records
  // are compared in the order in which the commands were sent. A new dialog needs an entry in
  // both.
  const std::pair<int, int> commands[] = {{kCmdQxvSettings, kIddQxvSetup}, {kCmdAviSettings, kIddAviSetup},
                                          {kCmdWmvSettings, kIddWmvSetup}, {kCmdWmaSettings, kIddWmaSetup},
                                          {kCmdWavSettings, kIddWavSetup}, {kCmdM4aSettings, kIddM4aSetup},
                                          {kCmdMp4Settings, kIddMp4Setup}};
  const char* captions[] = {"QXV形式設定", "AVI形式設定", "WMV形式設定", "WMA形式設定",
                            "WAV形式設定", "M4A形式設定", "MP4形式設定"};
  // Only the job flag is set and the rest stays at its defaults, so the greying is tested without
  // an export.
  CommandState running;
  running.jobRunning = true;
  for (const auto& [cmd, dlg] : commands) {
    CommandLook look;
    ASSERT_TRUE(DocumentCommandLook(cmd, running, &look));
    EXPECT_FALSE(look.enabled) << cmd;
    EXPECT_TRUE(h.State(cmd).enabled) << cmd;
    h.Dialogs().On(dlg).Screenshot(Shot("dialog_" + std::to_string(dlg) + ".png")).Cancel();
    ASSERT_TRUE(h.Command(cmd));
  }
  const std::vector<qxui::DialogRecord> shown = h.Dialogs().Records();
  // Must stop the test on a wrong count, since the loop below indexes both tables by the record's
  // number.
  ASSERT_EQ(shown.size(), 7u);
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].id, commands[i].second);
    EXPECT_EQ(shown[i].caption, captions[i]);
    EXPECT_EQ(shown[i].result, qxui::kIdCancel);
  }
}

// Three dialogs in a row, each loading what the one before left behind: first stored values that
// the dialog has to translate or replace, then the presets and refusals, last the defaults button.
TEST_F(CutterOutputSettings, QxvDialogMapsCodecsPresetsAndRanges) {
  // The combo has no entry of its own for coding 7: it loads as a listed coding with the High box
  // ticked, and OK joins the two into 7 again. Without the tick, entry 1 is stored as 1 and entry
  // 3 as 3.
  S().config.qxvCodec = 7;
  S().config.qxvQuality = 40;
  S().config.qxvKeyInterval = 200;
  // 96000 is not offered and 9 is not accepted as a split count. Both are replaced at loading, by
  // 44100 and 2.
  S().config.qxvAudioRate = 96000;
  S().config2.qxvSplitCount = 9;
  S().config2.parallelOff = 1;
  std::string codec, rate, split;
  int high = -1, parallel = -1;
  h.Dialogs()
      .On(kIddQxvSetup)
      .Run([&](qxui::Dialog& d) {
        codec = Selected(d, kIdcQxvCodec);
        high = d.Item(kIdcQxvHigh).Check();
        rate = Selected(d, kIdcOutRate);
        split = d.Item(kIdcOutSplitCount).Text();
        parallel = d.Item(kIdcQxvParallel).Check();
        EXPECT_TRUE(d.Item(kIdcQxvQuality).IsEnabled());
        // The count's edit is disabled while splitting is off, yet OK still stores what it shows,
        // which is how the 9 becomes a 2 in the settings.
        EXPECT_FALSE(d.Item(kIdcOutSplitCount).IsEnabled());
      })
      .Ok();
  // The queued script runs within this call, so the captured variables hold the dialog's values
  // only after it.
  ASSERT_TRUE(h.Command(kCmdQxvSettings));
  EXPECT_EQ(codec, "視聴用圧縮 (DCT+)");
  EXPECT_EQ(high, 1);
  EXPECT_EQ(rate, "44100Hz");
  EXPECT_EQ(split, "2");
  EXPECT_EQ(parallel, 0) << "shown inverted";
  // An OK without changes keeps the values the dialog can show (coding 7, quality 40) and
  // overwrites the others with their replacements.
  EXPECT_EQ(S().config.qxvCodec.Get(), 7);
  EXPECT_EQ(S().config.qxvQuality.Get(), 40);
  EXPECT_EQ(S().config.qxvAudioRate.Get(), 44100);
  EXPECT_EQ(S().config2.qxvSplitCount.Get(), 2);
  EXPECT_EQ(S().config2.parallelOff.Get(), 1);

  // The codings' presets; RGB greys the quality and keeps it. A width of 10
  // in the disabled edit is refused, and the dialog stays.
  h.Dialogs()
      .On(kIddQxvSetup)
      .Select(kIdcQxvCodec, 2)
      .Run([](qxui::Dialog& d) {
        // The stored quality was 40 and the key interval 200, so 90 and 30 can only come from the
        // preset of the chosen entry.
        EXPECT_EQ(d.Item(kIdcQxvQuality).Text(), "90");
        EXPECT_EQ(d.Item(kIdcQxvKey).Text(), "30");
      })
      .Select(kIdcQxvCodec, 3)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcQxvQuality).Text(), "50");
        EXPECT_EQ(d.Item(kIdcQxvKey).Text(), "90");
      })
      .Select(kIdcQxvCodec, 1)
      .Run([](qxui::Dialog& d) {
        EXPECT_FALSE(d.Item(kIdcQxvQuality).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcQxvQualitySpin).IsEnabled());
        // 50 is left over from entry 3 chosen just before: this coding sets the key interval to 30
        // but does not touch the quality.
        EXPECT_EQ(d.Item(kIdcQxvQuality).Text(), "50");
        EXPECT_EQ(d.Item(kIdcQxvKey).Text(), "30");
        EXPECT_FALSE(d.Item(kIdcOutWidth).IsEnabled());
      })
      .Set(kIdcOutWidth, "10")
      .Ok()
      .Run([](qxui::Dialog& d) {
        ExpectOpen(d);
        // The refused text stays as typed, for the user to correct.
        EXPECT_EQ(d.Item(kIdcOutWidth).Text(), "10");
      })
      .Set(kIdcOutWidth, "640")
      .Check(kIdcOutSizeOn)
      .Run([](qxui::Dialog& d) { EXPECT_TRUE(d.Item(kIdcOutWidth).IsEnabled()); })
      .Check(kIdcQxvHigh, 0)
      .Select(kIdcOutBits, 2)
      .Select(kIdcOutVolume, 2)
      .Check(kIdcOutSplitOn)
      .Set(kIdcOutSplitCount, "5")
      .Ok();
  ASSERT_TRUE(h.Command(kCmdQxvSettings));
  // One message for two OK steps: the second, with 640 typed, went through.
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{kIntRange16});
  EXPECT_EQ(S().config.qxvCodec.Get(), 1);
  EXPECT_EQ(S().config.qxvKeyInterval.Get(), 30);
  EXPECT_EQ(S().config.qxvSizeOn.Get(), 1);
  EXPECT_EQ(S().config.qxvWidth.Get(), 640);
  // One entry of the bits combo sets two fields: entry 2 means 16 bits together with the ADPCM
  // flag.
  EXPECT_EQ(S().config.qxvAudioBits.Get(), 16);
  EXPECT_EQ(S().config.qxvAdpcm.Get(), 1);
  // The volume combo also spreads over two flags. Entry 2 sets the automatic level and clears
  // normalising; entry 1 sets normalising, as the MP4 test shows.
  EXPECT_EQ(S().config.qxvNormalize.Get(), 0);
  EXPECT_EQ(S().config.qxvAutoLevel.Get(), 1);
  EXPECT_EQ(S().config2.qxvSplitOn.Get(), 1);
  EXPECT_EQ(S().config2.qxvSplitCount.Get(), 5);

  // Defaults, then キャンセル: the defaults stay.
  h.Dialogs().On(kIddQxvSetup).Click(kIdcOutDefaults).Cancel();
  // The defaults button writes to the settings at once instead of waiting for OK, so cancelling
  // afterwards does not bring the old values back.
  ASSERT_TRUE(h.Command(kCmdQxvSettings));
  EXPECT_EQ(S().config.qxvCodec.Get(), 6);
  EXPECT_EQ(S().config.qxvQuality.Get(), 90);
  // Size, ADPCM, automatic level and splitting were all 1 after the last OK, so the zeros here are
  // the button's work.
  EXPECT_EQ(S().config.qxvSizeOn.Get(), 0);
  EXPECT_EQ(S().config.qxvAdpcm.Get(), 0);
  EXPECT_EQ(S().config.qxvAutoLevel.Get(), 0);
  EXPECT_EQ(S().config2.qxvSplitOn.Get(), 0);
  EXPECT_EQ(S().config2.parallelOff.Get(), 0);
}

// The first dialog loads a stored compressor that no longer exists, with a hidden one taken off
// the list; the second changes compressors and watches the quality and key controls follow.
TEST_F(CutterOutputSettings, AviDialogListsTheBuildsCompressorsAndFollowsTheirCapabilities) {
  // The hidden line need not be the full name: "MJPEG" takes "MJPEG Compressor" off the list.
  App(h).hiddenCodecs = ParseHiddenCodecList("MJPEG\r\n");  // a HideCodec.txt of one line
  S().config.aviVideoCompressor = "Vanished Compressor";
  S().config.aviQuality = 0.3;
  S().config.aviKeyInterval = 40;
  S().config.aviSizeOn = 1;
  S().config.aviWidth = 400;
  S().config.aviHeight = 300;
  // Arbitrary bytes that are easy to recognise. They show when the compressor's state block is
  // kept and when it is dropped.
  S().codecState = {1, 2, 3};
  std::vector<std::string> video, audio, formats;
  int slider = -1;
  std::string key;
  h.Dialogs()
      .On(kIddAviSetup)
      .Run([&](qxui::Dialog& d) {
        video = Items(d, kIdcAviVideo);
        audio = Items(d, kIdcAviAudio);
        formats = Items(d, kIdcAviFormat);
        // The slider runs in hundredths of the stored quality, so 0.3 appears at 30.
        slider = d.Item(kIdcAviQuality).Pos();
        key = d.Item(kIdcAviKey).Text();
        EXPECT_EQ(d.Item(kIdcAviVideo).CurSel(), 0) << "a vanished name selects the first";
        EXPECT_FALSE(d.Item(kIdcAviConfigure).IsEnabled());
      })
      .Check(kIdcOutSizeOn, 0)
      .Ok();
  ASSERT_TRUE(h.Command(kCmdAviSettings));
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(video[0], "無圧縮");
  EXPECT_FALSE(Contains(video, "MJPEG Compressor"));
  for (const char* name : {"MPEG-4 Video Compressor", "FFV1 Lossless Compressor"}) EXPECT_TRUE(Contains(video, name));
  EXPECT_EQ(audio.at(0), "PCM");
  EXPECT_TRUE(Contains(audio, "ADPCM Compressor"));
  EXPECT_TRUE(Contains(formats, "44100Hz 2Ch 16Bits 1411kbps"));
  EXPECT_EQ(slider, 30) << "the stored quality wins at loading";
  EXPECT_EQ(key, "40");
  EXPECT_TRUE(TakeMessages().empty()) << "uncompressed video passes the test";
  // OK replaces the vanished name with the entry that was selected in its place, so the settings
  // no longer name a missing compressor.
  EXPECT_EQ(S().config.aviVideoCompressor, "無圧縮");
  EXPECT_EQ(S().config.aviSizeOn.Get(), 0);
  EXPECT_EQ(S().config.aviWidth.Get(), 400) << "unticking keeps the stored size";
  EXPECT_EQ(S().config.aviHeight.Get(), 300);
  // The state block survives although the stored name changed, because nobody picked another entry
  // in the dialog. Below, picking one empties it.
  EXPECT_EQ(S().codecState, (std::vector<uint8_t>{1, 2, 3})) << "the state block is stored after OK";
  EXPECT_FALSE(std::filesystem::exists(S().config.codecTestPath)) << "the test file is removed";

  // A compressor without quality greys the slider; one with it moves the
  // slider to its default. The compressor change drops the state block.
  const auto index = [&](const char* name) {
    // Positions come from the list captured in the first dialog and hold only while the hidden
    // list stays the same. A name that is absent gives video.size(), one past the last entry.
    return static_cast<int>(std::find(video.begin(), video.end(), name) - video.begin());
  };
  int lossless = -1, lossy = -1;
  // Every one of these starts at a value the checks reject, so a script that never ran cannot
  // pass.
  bool losslessSlider = true, lossySlider = false;
  h.Dialogs()
      .On(kIddAviSetup)
      .Select(kIdcAviVideo, index("FFV1 Lossless Compressor"))
      .Run([&](qxui::Dialog& d) {
        losslessSlider = d.Item(kIdcAviQuality).IsEnabled();
        // The greyed slider stays at 30, the stored quality: a compressor without quality does not
        // move it.
        lossless = d.Item(kIdcAviQuality).Pos();
      })
      .Select(kIdcAviVideo, index("MPEG-4 Video Compressor"))
      .Run([&](qxui::Dialog& d) {
        lossySlider = d.Item(kIdcAviQuality).IsEnabled() && d.Item(kIdcAviKey).IsEnabled();
        lossy = d.Item(kIdcAviQuality).Pos();
        // The defaults of this compressor replace both the quality (0.3 before) and the key
        // interval (40 before).
        EXPECT_EQ(d.Item(kIdcAviQualityText).Text(), "0.75");
        EXPECT_EQ(d.Item(kIdcAviKey).Text(), "15");
      })
      .Slide(kIdcAviQuality, 60)
      .Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcAviQualityText).Text(), "0.6"); })
      .Select(kIdcAviAudio, 1)
      .Ok();
  ASSERT_TRUE(h.Command(kCmdAviSettings));
  EXPECT_FALSE(losslessSlider);
  EXPECT_EQ(lossless, 30);
  EXPECT_TRUE(lossySlider);
  EXPECT_EQ(lossy, 75);
  EXPECT_EQ(S().config.aviVideoCompressor, "MPEG-4 Video Compressor");
  // Slider position 60 is stored as 60 / 100 = 0.6; the default of 0.75 was only shown in between.
  EXPECT_DOUBLE_EQ(S().config.aviQuality.Get(), 0.6);
  EXPECT_EQ(S().config.aviKeyInterval.Get(), 15);
  EXPECT_EQ(S().config.aviAudioCompressor, audio.at(1));
  EXPECT_TRUE(S().codecState.empty()) << "dropped by the compressor change";
  EXPECT_TRUE(TakeMessages().empty());
  EXPECT_FALSE(std::filesystem::exists(S().config.codecTestPath));
}

TEST_F(CutterOutputSettings, AviCompressorThatRefusesThePictureIsReportedAndStillStored) {
  // An odd picture that H.264 in 4:2:0 cannot take.
  App(h).codecTestWidth = 321;
  App(h).codecTestHeight = 241;
  h.Dialogs().On(kIddAviSetup).Run([](qxui::Dialog& d) { SelectText(d, kIdcAviVideo, "H.264 Video Compressor"); }).Ok();
  ASSERT_TRUE(h.Command(kCmdAviSettings));
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{kCodecTestFailedText});
  // The failed test is reported but does not hold the dialog open: it ends with OK and the chosen
  // name is stored, unlike a number out of range, which keeps the dialog up.
  EXPECT_EQ(h.Dialogs().Records().back().result, qxui::kIdOk);
  EXPECT_EQ(S().config.aviVideoCompressor, "H.264 Video Compressor");
  // The test file must be gone after a failed test write too.
  EXPECT_FALSE(std::filesystem::exists(S().config.codecTestPath));
}

// The first script goes through the enabling rules in one sitting, and each step builds on the
// boxes ticked before it, so the order of the steps matters.
TEST_F(CutterOutputSettings, WmvAndWmaDialogsEnableByMethodAndSwitches) {
  // Stored in bits per second and shown in thousands: 2500000 appears as 2500 and is multiplied
  // back at OK.
  S().config.wmvBitRate = 2500000;
  // 0 is no usable split count; the dialog shows 2 in its place and OK stores that.
  S().config2.wmvSplitCount = 0;
  S().config.wmvAudioDescription = "no such format";
  std::string bitRate, split, format;
  std::map<int, bool> peak;
  h.Dialogs()
      .On(kIddWmvSetup)
      .Run([&](qxui::Dialog& d) {
        bitRate = d.Item(kIdcWmvBitRate).Text();
        split = d.Item(kIdcOutSplitCount).Text();
        format = Selected(d, kIdcWmaFormat);
        EXPECT_EQ(d.Item(kIdcWmaFormat).CurSel(), 0) << "a description the list lacks selects the first";
        EXPECT_EQ(Items(d, kIdcWmvMethod),
                  (std::vector<std::string>(std::begin(kWmvMethodItems), std::end(kWmvMethodItems))));
        // The loop ends on method 3, the only one that allows the peak box. The later steps and
        // the stored method of 3 depend on that.
        for (int method = 0; method < 4; ++method) {
          d.Item(kIdcWmvMethod).Select(method);
          peak[method] = d.Item(kIdcWmvPeakOn).IsEnabled();
          EXPECT_EQ(d.Item(kIdcWmvQuality).IsEnabled(), method == 0);
          EXPECT_EQ(d.Item(kIdcWmvBitRate).IsEnabled(), method != 0);
        }
        // The audio peak box is still grey here, since neither VBR nor two-pass is ticked yet.
        EXPECT_FALSE(d.Item(kIdcWmaPeakOn).IsEnabled());
      })
      .Check(kIdcWmvPeakOn)
      .Run([](qxui::Dialog& d) { EXPECT_TRUE(d.Item(kIdcWmvPeak).IsEnabled() && d.Item(kIdcWmvWindow).IsEnabled()); })
      .Check(kIdcWmaVbr)
      .Check(kIdcWmaTwoPass)
      .Run([](qxui::Dialog& d) {
        EXPECT_TRUE(d.Item(kIdcWmaPeakOn).IsEnabled());
        // Two levels of enabling: the switches free the box, and only ticking the box frees its
        // two edits.
        EXPECT_FALSE(d.Item(kIdcWmaPeak).IsEnabled());
      })
      .Check(kIdcWmaPeakOn)
      .Run([](qxui::Dialog& d) { EXPECT_TRUE(d.Item(kIdcWmaPeak).IsEnabled() && d.Item(kIdcWmaWindow).IsEnabled()); })
      .Run([](qxui::Dialog& d) { d.Item(kIdcWmaFormat).Select(d.Item(kIdcWmaFormat).Count() - 1); })
      .Check(kIdcWmaTwoPass, 0)
      .Run([](qxui::Dialog& d) {
        // The peak box was ticked a moment ago, but without two-pass neither it nor its edits may
        // be used.
        EXPECT_FALSE(d.Item(kIdcWmaPeakOn).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcWmaPeak).IsEnabled() || d.Item(kIdcWmaWindow).IsEnabled());
        // The last entry was selected just before, so position 0 shows that the change of switches
        // refilled the list.
        EXPECT_EQ(d.Item(kIdcWmaFormat).CurSel(), 0) << "the list is rebuilt with its first entry";
        // The two arguments follow the VBR and two-pass boxes: (0, 0) is the list with both clear,
        // (1, 0) with VBR alone and (1, 1) with both.
        const std::vector<WmaFormatInfo> vbr = WmaFormatList(1, 0);
        ASSERT_EQ(static_cast<size_t>(d.Item(kIdcWmaFormat).Count()), vbr.size());
        EXPECT_EQ(Selected(d, kIdcWmaFormat), WmaDescription(vbr[0]));
      })
      .Set(kIdcOutHeight, "8")
      .Ok()
      .Run(ExpectOpen)
      .Set(kIdcOutHeight, "240")
      .Set(kIdcOutWidth, "8")
      .Ok()
      .Run(ExpectOpen)
      .Set(kIdcOutWidth, "320")
      .Ok();
  ASSERT_TRUE(h.Command(kCmdWmvSettings));
  EXPECT_EQ(bitRate, "2500");
  EXPECT_EQ(split, "2");
  EXPECT_EQ(format, WmaDescription(WmaFormatList(0, 0)[0]));
  EXPECT_EQ(peak, (std::map<int, bool>{{0, false}, {1, false}, {2, false}, {3, true}}));
  // One message for each refused OK: first for the height of 8, then, once the height is right,
  // for the width of 8.
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{kIntRange16, kIntRange16}));
  EXPECT_EQ(S().config.wmvMethod.Get(), 3);
  // The bit rate comes through loading and storing unchanged: 2500000 to 2500 and back.
  EXPECT_EQ(S().config.wmvBitRate.Get(), 2500000);
  EXPECT_EQ(S().config2.wmvSplitCount.Get(), 2);
  EXPECT_EQ(S().config.wmvPeakOn.Get(), 1);
  EXPECT_EQ(S().config.wmvAudioVbr.Get(), 1);
  EXPECT_EQ(S().config.wmvAudioTwoPass.Get(), 0);
  EXPECT_EQ(S().config.wmvAudioDescription, WmaDescription(WmaFormatList(1, 0)[0]));

  // The WMA dialog: the peak box needs both switches.
  h.Dialogs()
      .On(kIddWmaSetup)
      .Run([](qxui::Dialog& d) { EXPECT_FALSE(d.Item(kIdcWmaPeakOn).IsEnabled()); })
      .Check(kIdcWmaVbr)
      .Check(kIdcWmaTwoPass)
      .Check(kIdcWmaPeakOn)
      .Set(kIdcWmaPeak, "128")
      .Run([](qxui::Dialog& d) { EXPECT_TRUE(d.Item(kIdcWmaPeak).IsEnabled()); })
      .Set(kIdcWmaWindow, "100000")
      .Ok()
      .Run(ExpectOpen)
      .Set(kIdcWmaWindow, "2000")
      .Ok();
  ASSERT_TRUE(h.Command(kCmdWmaSettings));
  // 100000 is one above the upper limit, so this pins the bound itself.
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"0 から 99999 までの整数を入力してください。"});
  const std::vector<WmaFormatInfo> twoPassVbr = WmaFormatList(1, 1);
  ASSERT_FALSE(twoPassVbr.empty());
  // No format was picked in this dialog, so the stored description, rate and bit rate must all
  // come from the first entry of the list that both switches together select.
  EXPECT_EQ(S().config.wmaDescription, WmaDescription(twoPassVbr[0]));
  EXPECT_EQ(S().config.wmaRate.Get(), twoPassVbr[0].sampleRate);
  EXPECT_EQ(S().config.wmaBitRate.Get(), twoPassVbr[0].bitRate);
  EXPECT_EQ(S().config.wmaPeakOn.Get(), 1);
  // The peak is typed in thousands, 128 becoming 128000, while the buffer window next to it is
  // stored as typed.
  EXPECT_EQ(S().config.wmaPeakBitRate.Get(), 128000);
  EXPECT_EQ(S().config.wmaBufferWindow.Get(), 2000);
}

// The WAV and M4A dialogs start from rates they do not offer and are closed with a plain OK, so
// the settings end up with the replacement that was shown. The MP4 dialog then covers its range
// check and item mapping.
TEST_F(CutterOutputSettings, WavM4aAndMp4MapTheirItems) {
  S().config.wavRate = 96000;
  S().config2.m4aBitRate = 64000;
  S().config2.m4aAutoLevel = 1;
  S().config2.mp4Profile = 2;
  std::string wavRate, m4aRate, m4aVolume;
  std::vector<std::string> profiles;
  bool hardwareShown = false;
  h.Dialogs().On(kIddWavSetup).Run([&](qxui::Dialog& d) { wavRate = Selected(d, kIdcOutRate); }).Ok();
  ASSERT_TRUE(h.Command(kCmdWavSettings));
  h.Dialogs()
      .On(kIddM4aSetup)
      .Run([&](qxui::Dialog& d) {
        // The M4A dialog uses the control id of the bits combo for its bit rate. 64000 is not
        // among its items, so 96kbps is shown.
        m4aRate = Selected(d, kIdcOutBits);
        m4aVolume = Selected(d, kIdcOutVolume);
      })
      .Ok();
  ASSERT_TRUE(h.Command(kCmdM4aSettings));
  h.Dialogs()
      .On(kIddMp4Setup)
      .Run([&](qxui::Dialog& d) {
        profiles = Items(d, kIdcMp4Profile);
        EXPECT_EQ(d.Item(kIdcMp4Profile).CurSel(), 2);
        hardwareShown = d.Item(kIdcMp4Hardware).IsVisible();
        // The frame rate's switch is off and its edit grey, yet the 0 set below is still refused:
        // as with the picture size, OK checks disabled edits too.
        EXPECT_FALSE(d.Item(kIdcOutFrameRate).IsEnabled());
      })
      .Set(kIdcOutFrameRate, "0")
      .Ok()
      .Run(ExpectOpen)
      .Set(kIdcOutFrameRate, "29.97")
      .Check(kIdcOutRateOn)
      .Run([](qxui::Dialog& d) { EXPECT_TRUE(d.Item(kIdcOutFrameRate).IsEnabled()); })
      .Select(kIdcMp4Profile, 1)
      .Select(kIdcOutVolume, 1)
      .Ok();
  ASSERT_TRUE(h.Command(kCmdMp4Settings));
  EXPECT_EQ(wavRate, "44100Hz");
  EXPECT_EQ(S().config.wavRate.Get(), 44100);
  EXPECT_EQ(m4aRate, "96kbps");
  EXPECT_EQ(m4aVolume, "自動調整");
  EXPECT_EQ(S().config2.m4aBitRate.Get(), 96000);
  EXPECT_EQ(S().config2.m4aAutoLevel.Get(), 1);
  EXPECT_EQ(profiles, (std::vector<std::string>{"Baseline", "Main", "High"}));
  EXPECT_TRUE(hardwareShown);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"1 から 999 までの数字を入力してください。"});
  // Profiles are stored by their position in the combo: 0 Baseline, 1 Main, 2 High.
  EXPECT_EQ(S().config2.mp4Profile.Get(), 1);
  EXPECT_EQ(S().config2.mp4RateOn.Get(), 1);
  EXPECT_DOUBLE_EQ(S().config2.mp4FrameRate.Get(), 29.97);
  EXPECT_EQ(S().config2.mp4Normalize.Get(), 1);
}

// The seven dialogs driven with typed and chosen values: the files hold them
// at their offsets once the program has ended.
TEST_F(CutterOutputSettings, ChosenValuesReachTheSettingsFilesAtExit) {
  // All seven scripts are queued before the first command; each belongs to the dialog whose id it
  // names.
  h.Dialogs()
      .On(kIddQxvSetup)
      .Select(kIdcQxvCodec, 3)
      .Check(kIdcQxvHigh, 0)
      .Set(kIdcQxvQuality, "77")
      .Set(kIdcQxvKey, "120")
      .Select(kIdcOutRate, 0)
      .Select(kIdcOutChannels, 1)
      .Check(kIdcOutRateOn)
      .Set(kIdcOutFrameRate, "24")
      .Check(kIdcOutSplitOn)
      .Set(kIdcOutSplitCount, "4")
      .Check(kIdcQxvParallel, 0)
      .Ok();
  // The compressors are chosen before the key interval is typed, because picking one can reset
  // that edit, as the MPEG-4 entry does with its 15.
  h.Dialogs()
      .On(kIddAviSetup)
      .Run(SelectFfv1WithAdpcm)
      .Set(kIdcAviKey, "25")
      .Check(kIdcOutSizeOn)
      .Set(kIdcOutWidth, "352")
      .Set(kIdcOutHeight, "288")
      .Ok();
  h.Dialogs()
      .On(kIddWmvSetup)
      .Select(kIdcWmvMethod, 1)
      .Set(kIdcWmvBitRate, "1234")
      .Set(kIdcWmvKey, "4000")
      .Check(kIdcWmvAdvanced)
      .Check(kIdcWmvCompatible, 0)
      .Check(kIdcWmvSplitOn)
      .Set(kIdcOutSplitCount, "3")
      .Select(kIdcOutVolume, 1)
      .Ok();
  h.Dialogs().On(kIddWmaSetup).Check(kIdcWmaVbr).Select(kIdcOutVolume, 2).Ok();
  // These combos store values and not positions: rate entry 3 is 22050, channel entry 1 is mono,
  // and bits entry 1 is 8.
  h.Dialogs().On(kIddWavSetup).Select(kIdcOutRate, 3).Select(kIdcOutChannels, 1).Select(kIdcOutBits, 1).Ok();
  h.Dialogs().On(kIddM4aSetup).Select(kIdcOutRate, 1).Select(kIdcOutBits, 2).Ok();
  h.Dialogs()
      .On(kIddMp4Setup)
      .Select(kIdcMp4Profile, 2)
      .Set(kIdcMp4Quality, "66")
      .Check(kIdcMp4Hardware, 0)
      .Check(kIdcOutSizeOn)
      .Set(kIdcOutWidth, "640")
      .Set(kIdcOutHeight, "360")
      .Ok();
  for (int cmd : {kCmdQxvSettings, kCmdAviSettings, kCmdWmvSettings, kCmdWmaSettings, kCmdWavSettings, kCmdM4aSettings,
                  kCmdMp4Settings})
    ASSERT_TRUE(h.Command(cmd)) << cmd;
  // No message means that no number was refused and that the chosen AVI compressor passed its test
  // write.
  EXPECT_TRUE(TakeMessages().empty());
  const std::vector<WmaFormatInfo> vbr = WmaFormatList(1, 0);
  ASSERT_FALSE(vbr.empty());
  // Copied while the program is still up. The files themselves are read only after Close, since
  // they are checked as the ended program leaves them.
  const std::string folder = App(h).paths.folder;
  ASSERT_EQ(h.Close(), 0);

  // Both files are packed records, so offsets such as 26 or 34 need not be multiples of 4. Text
  // fields take 512 bytes each: the video compressor at 1968 ends where the audio compressor
  // starts, at 2480. A field added to a record before one of these moves its offset.
  const std::vector<Field> fields = {
      {"qxvCodec", "Config.bin", 724, "<h"},      {"qxvQuality", "Config.bin", 726, "<h"},
      {"qxvKey", "Config.bin", 728, "<i"},        {"qxvRate", "Config.bin", 732, "<i"},
      {"qxvChannels", "Config.bin", 736, "<i"},   {"qxvRateOn", "Config.bin", 756, "<i"},
      {"qxvFps", "Config.bin", 760, "<d"},        {"qxvSplitOn", "Config2.bin", 0, "<B"},
      {"qxvSplit", "Config2.bin", 1, "<B"},       {"parallelOff", "Config2.bin", 122, "<i"},
      {"aviVideo", "Config.bin", 1968, "text"},   {"aviAudio", "Config.bin", 2480, "text"},
      {"aviKey", "Config.bin", 3512, "<i"},       {"aviSizeOn", "Config.bin", 3516, "<i"},
      {"aviWidth", "Config.bin", 3520, "<i"},     {"aviHeight", "Config.bin", 3524, "<i"},
      {"wmvMethod", "Config.bin", 776, "<i"},     {"wmvBitRate", "Config.bin", 784, "<i"},
      {"wmvKey", "Config.bin", 788, "<i"},        {"wmvAdvanced", "Config.bin", 820, "<i"},
      {"wmvCompatible", "Config.bin", 848, "<i"}, {"wmvNormalize", "Config.bin", 1384, "<i"},
      {"wmvSplitOn", "Config2.bin", 4, "<B"},     {"wmvSplit", "Config2.bin", 5, "<B"},
      {"wmaVbr", "Config.bin", 1408, "<i"},       {"wmaDescription", "Config.bin", 1416, "text"},
      {"wmaAutoLevel", "Config.bin", 1944, "<i"}, {"wavRate", "Config.bin", 1948, "<i"},
      {"wavChannels", "Config.bin", 1952, "<i"},  {"wavBits", "Config.bin", 1956, "<i"},
      {"m4aRate", "Config2.bin", 26, "<i"},       {"m4aBitRate", "Config2.bin", 34, "<i"},
      {"mp4Profile", "Config2.bin", 46, "<i"},    {"mp4Quality", "Config2.bin", 50, "<i"},
      {"mp4Hardware", "Config2.bin", 54, "<i"},   {"mp4SizeOn", "Config2.bin", 78, "<i"},
      {"mp4Width", "Config2.bin", 82, "<i"},      {"mp4Height", "Config2.bin", 86, "<i"},
  };
  // What a file holds is not always what was typed: the QXV quality of 77 is stored as 78, the WMV
  // bit rate of 1234 as 1234000, and the parallel box, shown inverted, is 1 when unticked.
  const std::map<std::string, std::string> want = {
      {"qxvCodec", "3"},
      {"qxvQuality", "78"},
      {"qxvKey", "120"},
      {"qxvRate", "48000"},
      {"qxvChannels", "1"},
      {"qxvRateOn", "1"},
      {"qxvFps", "24.0"},
      {"qxvSplitOn", "1"},
      {"qxvSplit", "4"},
      {"parallelOff", "1"},
      {"aviVideo", "FFV1 Lossless Compressor"},
      {"aviAudio", "ADPCM Compressor"},
      {"aviKey", "25"},
      {"aviSizeOn", "1"},
      {"aviWidth", "352"},
      {"aviHeight", "288"},
      {"wmvMethod", "1"},
      {"wmvBitRate", "1234000"},
      {"wmvKey", "4000"},
      {"wmvAdvanced", "1"},
      {"wmvCompatible", "0"},
      {"wmvNormalize", "1"},
      {"wmvSplitOn", "1"},
      {"wmvSplit", "3"},
      {"wmaVbr", "1"},
      {"wmaDescription", WmaDescription(vbr[0])},
      {"wmaAutoLevel", "1"},
      {"wavRate", "22050"},
      {"wavChannels", "1"},
      {"wavBits", "8"},
      {"m4aRate", "44100"},
      {"m4aBitRate", "128000"},
      {"mp4Profile", "2"},
      {"mp4Quality", "66"},
      {"mp4Hardware", "0"},
      {"mp4SizeOn", "1"},
      {"mp4Width", "640"},
      {"mp4Height", "360"},
  };
  // Whole maps are compared, so a field that could not be read fails the test just like a wrong
  // value.
  EXPECT_EQ(ReadFields(folder, fields, scratch.File("read.py")), want);
}

// The defaults buttons of the WMV, WMA and AVI dialogs with OK: the 44.1 kHz
// stereo 160 kbps entry in both Windows Media records, MJPEG with PCM.
TEST_F(CutterOutputSettings, DefaultsThenOkStoreTheListedEntries) {
  // Everything preset here differs from the defaults, so the expected values can only come from
  // the buttons.
  S().config.wmvAudioRate = 48000;
  S().config.wmvAudioDescription = "anything";
  S().config.wmaBitRate = 64000;
  S().config.aviVideoCompressor = "FFV1 Lossless Compressor";
  S().config.aviAudioFormat = "8000Hz 1Ch 8Bits 64kbps";
  S().codecState = {9, 9};
  std::string wmvShown, wmaShown;
  h.Dialogs()
      .On(kIddWmvSetup)
      .Click(kIdcOutDefaults)
      .Run([&](qxui::Dialog& d) { wmvShown = Selected(d, kIdcWmaFormat); })
      .Ok();
  h.Dialogs()
      .On(kIddWmaSetup)
      .Click(kIdcOutDefaults)
      .Run([&](qxui::Dialog& d) { wmaShown = Selected(d, kIdcWmaFormat); })
      .Ok();
  h.Dialogs().On(kIddAviSetup).Click(kIdcOutDefaults).Ok();
  for (int cmd : {kCmdWmvSettings, kCmdWmaSettings, kCmdAviSettings}) ASSERT_TRUE(h.Command(cmd));
  EXPECT_EQ(wmvShown, kWma160);
  EXPECT_EQ(wmaShown, kWma160);
  EXPECT_TRUE(TakeMessages().empty()) << "MJPEG passes the compressor test";
  // The default replaces FFV1 by MJPEG, and that change of compressor drops the state block; the
  // file then records a size of 0.
  EXPECT_TRUE(S().codecState.empty());
  const std::string folder = App(h).paths.folder;
  ASSERT_EQ(h.Close(), 0);
  // The two Windows Media records share a layout: rate, channels, bits and bit rate lie 0, 4, 8
  // and 12 bytes from 792 for WMV and from 1392 for WMA.
  const std::vector<Field> fields = {
      {"wmvRate", "Config.bin", 792, "<i"},          {"wmvChannels", "Config.bin", 796, "<i"},
      {"wmvBits", "Config.bin", 800, "<i"},          {"wmvBitRate", "Config.bin", 804, "<i"},
      {"wmvDescription", "Config.bin", 860, "text"}, {"wmaRate", "Config.bin", 1392, "<i"},
      {"wmaChannels", "Config.bin", 1396, "<i"},     {"wmaBits", "Config.bin", 1400, "<i"},
      {"wmaBitRate", "Config.bin", 1404, "<i"},      {"wmaDescription", "Config.bin", 1416, "text"},
      {"aviVideo", "Config.bin", 1968, "text"},      {"aviAudio", "Config.bin", 2480, "text"},
      {"aviFormat", "Config.bin", 2992, "text"},     {"codecStateSize", "Config.bin", 3568, "<I"},
  };
  // The PCM format's name carries its own bit rate: 44100 x 2 x 16 = 1411200 bits per second,
  // shown as 1411kbps.
  const std::map<std::string, std::string> want = {
      {"wmvRate", "44100"},
      {"wmvChannels", "2"},
      {"wmvBits", "16"},
      {"wmvBitRate", "160000"},
      {"wmvDescription", kWma160},
      {"wmaRate", "44100"},
      {"wmaChannels", "2"},
      {"wmaBits", "16"},
      {"wmaBitRate", "160000"},
      {"wmaDescription", kWma160},
      {"aviVideo", "MJPEG Compressor"},
      {"aviAudio", "PCM"},
      {"aviFormat", "44100Hz 2Ch 16Bits 1411kbps"},
      {"codecStateSize", "0"},
  };
  EXPECT_EQ(ReadFields(folder, fields, scratch.File("read.py")), want);
}

// ---- exports that follow the dialogs ------------------------------------------------

std::string SmallClip() {
  // The length of two seconds is also a constant in the bit rate test below, and the 320 by 240
  // picture differs from the size the MP4 test asks for, so keep them in step.
  return qxtest::MakeFixture("cutter-output-settings", "clip.mp4",
                             "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "
                             "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:v libx264 "
                             "-pix_fmt yuv420p -g 10 -c:a aac -shortest -f mp4 \"$OUT\"");
}

// ffprobe's entries of a file's stream as key=value lines.
std::string ProbeEntries(const std::string& path, const std::string& stream, const std::string& entries) {
  // The exit status is not looked at: a failed probe gives a text that does not match. The entries
  // come in ffprobe's own order, each ending in a newline, and the expected strings include both.
  std::string out;
  qxtest::RunCommand("ffprobe -v error -select_streams " + stream + " -show_entries " + entries +
                         " -of default=noprint_wrappers=1 '" + path + "'",
                     &out);
  return out;
}

// Adds an open clip to the running cutter, so a test can set a format's options through its dialog
// and then export with them in the same session.
class CutterOutputExport : public CutterOutputSettings {
 protected:
  void SetUp() override {
    // Checked before anything else, since the skip leaves SetUp and no program needs to be started
    // for it.
    if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
    clip = SmallClip();
    ASSERT_FALSE(clip.empty());
    // The base class starts the program, so this has to come before the clip is opened in it.
    CutterOutputSettings::SetUp();
    Doc(h).OpenMovie(clip);
    ASSERT_EQ(View(h).Session().List().Count(), 1);
  }
  // The encode command with the format at entry of its list (0 QXV, 1 WMV,
  // 2 AVI, 3 MP4) into name.
  std::string Export(int entry, const std::string& name) {
    // The command asks for the format and then for the file, so both answers have to be queued
    // before it is sent.
    h.Dialogs().On(362).Select(kIdcSelectCombo, entry).Ok();
    const std::string out = scratch.File(name);
    h.Prompts().AnswerPath(out);
    EXPECT_TRUE(h.Command(kCmdEncodeCut));
    // The command returns while the export is still running. The file is complete, and fit to be
    // probed, only after the job has ended.
    EXPECT_TRUE(h.RunUntil([&] { return !View(h).JobRunning(); }, qxtest::kHangMs));
    // An export that ends with a message counts as failed, even if it left a file behind.
    EXPECT_TRUE(TakeMessages().empty());
    return out;
  }
  std::string clip;
};

// Each case: the dialog chosen in the settings, then the next export of the
// clip in that format.
TEST_F(CutterOutputExport, AviTakesTheChosenCompressors) {
  h.Dialogs().On(kIddAviSetup).Run(SelectFfv1WithAdpcm).Ok();
  ASSERT_TRUE(h.Command(kCmdAviSettings));
  const std::string avi = Export(2, "out.avi");
  EXPECT_EQ(ProbeEntries(avi, "v:0", "stream=codec_name"), "codec_name=ffv1\n");
  EXPECT_EQ(ProbeEntries(avi, "a:0", "stream=codec_name"), "codec_name=adpcm_ms\n");
}

TEST_F(CutterOutputExport, Mp4TakesTheProfileAndSize) {
  h.Dialogs()
      .On(kIddMp4Setup)
      .Select(kIdcMp4Profile, 1)
      .Check(kIdcOutSizeOn)
      .Set(kIdcOutWidth, "640")
      .Set(kIdcOutHeight, "360")
      .Ok();
  ASSERT_TRUE(h.Command(kCmdMp4Settings));
  // The source is 320 by 240, so 640 by 360 in the result can only come from the dialog's size.
  const std::string mp4 = Export(3, "out.mp4");
  EXPECT_EQ(ProbeEntries(mp4, "v:0", "stream=profile,width,height"), "profile=Main\nwidth=640\nheight=360\n");
}

TEST_F(CutterOutputExport, WmvTakesTheBitRate) {
  h.Dialogs().On(kIddWmvSetup).Select(kIdcWmvMethod, 1).Set(kIdcWmvBitRate, "1000").Ok();
  ASSERT_TRUE(h.Command(kCmdWmvSettings));
  const std::string wmv = Export(1, "out.wmv");
  std::string sizes;
  // Adds up the packets really written, so the result does not rest on a bit rate merely declared
  // in the file's header.
  qxtest::RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" + wmv + "'",
                     &sizes);
  std::istringstream in(sizes);
  double bytes = 0;
  for (std::string line; std::getline(in, line);) bytes += std::atof(line.c_str());
  // At exactly 1000 kbps the two seconds would hold 250000 bytes: 250000 x 8 / 2 / 1000 = 1000.
  // The limits of 700 and 1400 allow for about 175000 to 350000 bytes, as so short a clip cannot
  // meet its target closely.
  const double kbps = bytes * 8 / 2.0 / 1000;  // two seconds of pictures
  RecordProperty("video_kbps", static_cast<int>(kbps));
  EXPECT_GT(kbps, 700) << "method 1 at 1000 kbps";
  EXPECT_LT(kbps, 1400) << "method 1 at 1000 kbps";
}

TEST_F(CutterOutputExport, QxvTakesTheHighCompressionCoding) {
  // Entry 3 with the High box ticked must reach the writer as the high compression coding, which
  // shows in the file's tag; the same entry without the box is stored as plain 3.
  h.Dialogs().On(kIddQxvSetup).Select(kIdcQxvCodec, 3).Check(kIdcQxvHigh, 1).Ok();
  ASSERT_TRUE(h.Command(kCmdQxvSettings));
  EXPECT_EQ(exporttest::ProbeFile(Export(0, "out.qxv")).tag, "QXV7");
}

}  // namespace
}  // namespace qx::cutter
