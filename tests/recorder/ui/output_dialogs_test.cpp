// The output formats' settings dialogs (130 QXV, 133 WMV, 143 MP4, 129 AVI):
// driven by control id on their own (refusals, enabling, the stored values),
// through "設定(&X)" (1084) in the running program (which dialog, the
// defaults kept in Config.bin after キャンセル), and end to end: a 2 s
// recording of the synthetic camera and tone made with each dialog's choice,
// read by ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "recorder/core/output_settings.h"
#include "recorder/ui/output_dialogs.h"
#include "recorder/ui/resource.h"
#include "tests/recorder/core/recorder_probe.h"
#include "tests/recorder/ui/vidlog_dlg_fixture.h"
#include "tests/support/test_support.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"

namespace qx::recorder {
namespace {

// Drives each settings dialog from a script queued in advance and then compares the configuration
// it leaves behind. The standalone tests build a dialog directly on a SetupApp and call DoModal,
// which returns only once the script has closed the dialog, so the script has to be complete
// before that call. The program tests use the fixture's Run instead: one callback works on the
// open main dialog, and an optional second one changes the application's settings beforehand.
// OutputRecording adds a real recording to that path, so its tests judge the finished file and not
// the stored fields.
struct SetupScripts {
  qxui::PromptScript prompts;
  qxui::DialogScript dialogs;
  // Keeps the order of the prompts, so comparing the result with a one-element vector checks the
  // text and also that no second message appeared.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& r : prompts.Records()) out.push_back(r.text);
    return out;
  }
};

// The dialogs write into this object, which is why the tests read app.config after DoModal. The
// upgrade rules run on loaded defaults, in the same order as for the start-up tests' expected
// settings. The fixed folder keeps the settings independent of the home folder in use.
struct SetupApp : VidlogSettings {
  SetupApp() {
    LoadConfigDefaults(&config, "/d");
    ApplyUpgradeRules(&config);
  }
};

// A typed number outside a field's range keeps the dialog open with the
// framework's range message; the WMV key interval takes more than its spin.
TEST(OutputDialogs, NumbersOutsideTheirRangesAreRefused) {
  // The dialog is part of the row because one control id can have different limits: kIdcSetupKey
  // goes up to 999999 in the WMV dialog but only to 9999 in the AVI dialog. Most rows sit one step
  // outside a limit, such as 101 for 0 to 100, or 0 for a range that starts at 1.
  struct Case {
    int dialog, control;
    const char* text;
    const char* message;
  } cases[] = {
      {kIddQxvSetup, kIdcQxvQuality, "150", "0 から 100 までの整数を入力してください。"},
      {kIddQxvSetup, kIdcQxvKey, "10000", "1 から 9999 までの整数を入力してください。"},
      {kIddWmvSetup, kIdcSetupKey, "1000000", "1 から 999999 までの整数を入力してください。"},
      {kIddWmvSetup, kIdcWmvBitRate, "0", "1 から 999999 までの整数を入力してください。"},
      {kIddMp4Setup, kIdcMp4Quality, "101", "0 から 100 までの整数を入力してください。"},
      {kIddAviSetup, kIdcSetupKey, "0", "1 から 9999 までの整数を入力してください。"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    SetupScripts s;
    SetupApp app;
    const VidlogConfig before = app.config;
    s.dialogs.On(k.dialog).Set(k.control, k.text).Ok();
    // A row with a further dialog id needs its own line here, otherwise dlg is still null when
    // DoModal is called.
    std::unique_ptr<qxui::Dialog> dlg;
    if (k.dialog == kIddQxvSetup) dlg = std::make_unique<CDlgQxvSetup>(app);
    if (k.dialog == kIddWmvSetup) dlg = std::make_unique<CDlgWmvSetup>(app);
    if (k.dialog == kIddMp4Setup) dlg = std::make_unique<CDlgMP4Setup>(app);
    if (k.dialog == kIddAviSetup) dlg = std::make_unique<CDlgAviSetup>(app);
    // The refused OK leaves the dialog open with its script used up, and the script then cancels
    // it. cancelledByScript tells this apart from a dialog that closed by itself with the same
    // result.
    EXPECT_EQ(dlg->DoModal(), qxui::kIdCancel);
    ASSERT_EQ(s.dialogs.Records().size(), 1u);
    EXPECT_TRUE(s.dialogs.Records()[0].cancelledByScript);
    EXPECT_EQ(s.Messages(), std::vector<std::string>{k.message});
    // Comparing the whole structure also catches a dialog that stores some fields before it
    // reaches the one it refuses.
    EXPECT_EQ(std::memcmp(&app.config, &before, sizeof before), 0);
  }
  // The counterpart to the refused 1000000: 500000 is within 1 to 999999 and is stored unscaled,
  // in milliseconds. Fresh scripts and settings keep the records of the loop out of the check for
  // no messages.
  SetupScripts s;
  SetupApp app;
  s.dialogs.On(kIddWmvSetup).Set(kIdcSetupKey, "500000").Ok();
  CDlgWmvSetup wmv(app);
  EXPECT_EQ(wmv.DoModal(), qxui::kIdOk);
  EXPECT_EQ(app.config.wmvKeyIntervalMs, 500000);
  EXPECT_TRUE(s.Messages().empty());
}

// The list entry and the High box together make up the stored coding: 5 opens as the lossless RGB
// entry with High checked, and ending on entry 1 stores 5 again. Each new choice in the list also
// presets the key interval, so the field goes from the stored 77 to 90 for entry 3 and then to 30
// for entry 1.
TEST(OutputDialogs, QxvShowsTheStoredCodingAndPresetsANewOne) {
  SetupScripts s;
  SetupApp app;
  app.config.qxvCodec = 5;
  // The rate list shows this value as 44100Hz, and OK stores the entry shown, so 96000 is lost
  // although the script leaves the list alone.
  app.config.qxvAudioRate = 96000;
  app.config.qxvKeyInterval = 77;
  s.dialogs.On(kIddQxvSetup)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Text(), "QXV形式の設定");
        EXPECT_EQ(d.Item(kIdcQxvCodec).ItemText(d.Item(kIdcQxvCodec).CurSel()), "可逆圧縮 (RGB)");
        EXPECT_EQ(d.Item(kIdcQxvHigh).Check(), 1);
        // A lossless coding has no use for a quality, so the field and its spin are greyed
        // together; entry 3 brings the field back with 50 in it.
        EXPECT_FALSE(d.Item(kIdcQxvQuality).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcQxvQualitySpin).IsEnabled());
        EXPECT_EQ(d.Item(kIdcSetupRate).ItemText(d.Item(kIdcSetupRate).CurSel()), "44100Hz");
        EXPECT_EQ(d.Item(kIdcQxvKey).Text(), "77");
      })
      .Select(kIdcQxvCodec, 3)
      .Run([](qxui::Dialog& d) {
        EXPECT_TRUE(d.Item(kIdcQxvQuality).IsEnabled());
        EXPECT_EQ(d.Item(kIdcQxvQuality).Text(), "50");
        EXPECT_EQ(d.Item(kIdcQxvKey).Text(), "90");
      })
      .Select(kIdcQxvCodec, 1)
      .Check(kIdcQxvParallel, 0)
      .Ok();
  CDlgQxvSetup dlg(app);
  EXPECT_EQ(dlg.DoModal(), qxui::kIdOk);
  EXPECT_EQ(app.config.qxvCodec, 5);
  // Neither the stored 77 nor the 90 seen halfway: the preset of the last chosen entry wins,
  // because nothing was typed after it.
  EXPECT_EQ(app.config.qxvKeyInterval, 30);
  EXPECT_EQ(app.config.qxvAudioRate, 44100);  // OK with no change stores 44100
  // The box and the field have opposite senses: clearing the parallel box stores 1 in the "no
  // parallel" field.
  EXPECT_EQ(app.config.qxvNoParallel, 1);
}

// Method 0 works by quality and method 1 by bit rate, and only the control that belongs to the
// chosen method is enabled. The bit rate is typed in thousands, so 640 is stored as 640000.
TEST(OutputDialogs, WmvMethodGreysTheSliderAndVbrRebuildsTheList) {
  SetupScripts s;
  SetupApp app;
  // Taken from the same function as the expected results below, so the checks by index follow
  // whatever formats the VBR list holds.
  const std::vector<WmaFormatInfo> vbr = WmaFormatList(1);
  s.dialogs.On(kIddWmvSetup)
      .Run([](qxui::Dialog& d) {
        EXPECT_TRUE(d.Item(kIdcSetupSlider).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcWmvBitRate).IsEnabled());
        EXPECT_EQ(d.Item(kIdcSetupSliderText).Text(), "90");
        EXPECT_EQ(d.Item(kIdcWmvBitRate).Text(), "2000");
        EXPECT_EQ(d.Item(kIdcWmvFormat).ItemText(d.Item(kIdcWmvFormat).CurSel()), "160 kbps, 44 kHz, stereo CBR");
      })
      .Select(kIdcWmvMethod, 1)
      .Run([](qxui::Dialog& d) {
        EXPECT_FALSE(d.Item(kIdcSetupSlider).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcSetupSliderText).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcWmvBitRate).IsEnabled());
      })
      .Slide(kIdcSetupSlider, 42)
      .Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcSetupSliderText).Text(), "42"); })
      .Set(kIdcWmvBitRate, "640")
      .Select(kIdcWmvFormat, 4)
      .Check(kIdcWmvVbr)
      .Run([&](qxui::Dialog& d) {
        // Checking VBR refills the list and puts the selection back from entry 4 to 0. The entry
        // therefore has to be chosen after the box, and the index 2 that follows counts in the VBR
        // list.
        EXPECT_EQ(d.Item(kIdcWmvFormat).Count(), static_cast<int>(vbr.size()));
        EXPECT_EQ(d.Item(kIdcWmvFormat).CurSel(), 0);
      })
      .Select(kIdcWmvFormat, 2)
      .Check(kIdcWmvAdvanced)
      .Ok();
  CDlgWmvSetup dlg(app);
  EXPECT_EQ(dlg.DoModal(), qxui::kIdOk);
  const VidlogConfig& c = app.config;
  EXPECT_EQ(c.wmvMode, 1);
  // The slider was moved while method 1 had it greyed; its value is stored all the same and is
  // there when the method is switched back.
  EXPECT_EQ(c.wmvQuality, 42);
  EXPECT_EQ(c.wmvBitRate, 640000);
  EXPECT_EQ(c.wmvAudioVbr, 1);
  EXPECT_EQ(c.wmvAdvancedProfile, 1);
  // Name and bit rate are stored separately but have to come from the same list entry.
  EXPECT_EQ(c.wmvAudioFormatName.Get(), WmaDescription(vbr[2]));
  EXPECT_EQ(c.wmvAudioBitRate, vbr[2].bitRate);
}

TEST(OutputDialogs, AviGreysWhatTheCompressorDoesNotTakeAndDropsItsState) {
  SetupScripts s;
  SetupApp app;
  app.config.aviKeyInterval = 300;
  app.config.aviQuality = 0.5;
  // The state bytes and the size in the configuration describe the same data and must agree: three
  // bytes here, and both empty after another compressor is chosen.
  app.codecState = {9, 8, 7};
  app.config.aviCodecStateSize = 3;
  // Part of a name is enough to hide a compressor: this entry removes "H.264 Video Compressor"
  // from the list.
  app.hiddenCodecs = {"H.264"};
  s.dialogs.On(kIddAviSetup)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Text(), "AVI形式の設定");
        qxui::Control video = d.Item(kIdcAviVideo);
        EXPECT_EQ(video.ItemText(0), "無圧縮");
        EXPECT_EQ(video.ItemText(video.CurSel()), "MJPEG Compressor");
        EXPECT_EQ(video.FindStringExact("H.264 Video Compressor"), -1);  // hidden
        EXPECT_EQ(d.Item(kIdcAviAudio).ItemText(d.Item(kIdcAviAudio).CurSel()), "PCM");
        // The rate in the text is 44100 x 2 x 16 = 1411200 bits per second, cut to 1411 kbps.
        EXPECT_EQ(d.Item(kIdcAviFormat).ItemText(d.Item(kIdcAviFormat).CurSel()), "44100Hz 2Ch 16Bits 1411kbps");
        EXPECT_EQ(d.Item(kIdcSetupKey).Text(), "300");
        EXPECT_EQ(d.Item(kIdcSetupSlider).Pos(), 50);
        EXPECT_EQ(d.Item(kIdcSetupSliderText).Text(), "0.5");
        EXPECT_TRUE(d.Item(kIdcSetupSlider).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcAviConfigure).IsEnabled());
      })
      .Select(kIdcAviVideo, 0)
      .Run([](qxui::Dialog& d) {
        // Uncompressed video has no quality, key interval or settings of its own, so all of these
        // go grey at once.
        for (int id : {kIdcSetupSlider, kIdcSetupSliderText, kIdcSetupKey, kIdcSetupKeySpin, kIdcAviConfigure})
          EXPECT_FALSE(d.Item(id).IsEnabled()) << id;
      })
      .Select(kIdcAviAudio, 1)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcAviAudio).ItemText(1), "ADPCM Compressor");
        // Another audio compressor brings its own formats, and the first one is chosen. Its 354
        // kbps is a little above 44100 x 2 x 4 = 352800 bits per second, since ADPCM blocks also
        // carry headers.
        EXPECT_EQ(d.Item(kIdcAviFormat).CurSel(), 0);
        EXPECT_EQ(d.Item(kIdcAviFormat).ItemText(0), "44100Hz 2Ch 4Bits 354kbps");
      })
      .Ok();
  CDlgAviSetup dlg(app);
  EXPECT_EQ(dlg.DoModal(), qxui::kIdOk);
  const VidlogConfig& c = app.config;
  EXPECT_EQ(c.aviVideoCodec.Get(), "無圧縮");
  // A greyed field keeps its value: 300 survives the change to uncompressed video.
  EXPECT_EQ(c.aviKeyInterval, 300);
  EXPECT_EQ(c.aviAudioCodec.Get(), "ADPCM Compressor");
  EXPECT_EQ(c.aviAudioFormat.Get(), "44100Hz 2Ch 4Bits 354kbps");
  EXPECT_EQ(c.aviAudioBits, 4);
  // State saved for MJPEG would mean nothing to another compressor, so the size and the bytes are
  // both cleared with the change.
  EXPECT_EQ(c.aviCodecStateSize, 0);
  EXPECT_TRUE(app.codecState.empty());
}

// ---- through the program

const std::pair<int, int> kFormatDialogs[] = {
    {kOutputWmv, kIddWmvSetup}, {kOutputAvi, kIddAviSetup}, {kOutputQxv, kIddQxvSetup}, {kOutputMp4, kIddMp4Setup}};

// 1084 opens the dialog of the chosen format; in monitor output it is off.
// The defaults buttons write at once: キャンセル keeps them, and they are in
// Config.bin after the program has ended.
TEST_F(VidlogDlg, FormatSettingsOpensTheChosenFormatsDialogAndDefaultsStay) {
  // Indexed by the format number, which is also the entry's position in the output format list, so
  // the order here has to match both.
  const char* names[] = {"wmv", "avi", "qxv", "mp4"};
  std::string configPath;
  Run(
      [&](CVidlogDlg& d) {
        Open(d);
        // Kept for the checks after Run, when the dialog is gone.
        configPath = d.app.configPath;
        for (const auto& [format, dialog] : kFormatDialogs) {
          d.Item(kIdcOutputFormat).Select(format);
          EXPECT_TRUE(d.Item(kIdcFormatSettings).IsEnabled());
          // The script is queued before the click, because the click runs the dialog modally and
          // returns only after it has closed.
          h.Dialogs()
              .On(dialog)
              .Screenshot(h.Artifact("dialog_" + std::to_string(dialog) + "_" + names[format] + "_setup.png"))
              .Click(kIdcDefaults)
              .Cancel();
          d.Item(kIdcFormatSettings).Click();
          EXPECT_EQ(h.Dialogs().Count(dialog), 1u) << dialog;
        }
        d.Item(kIdcOutputFormat).Select(kOutputMonitor);
        EXPECT_FALSE(d.Item(kIdcFormatSettings).IsEnabled());
        d.Item(kIdcOutputFormat).Select(kOutputQxv);
      },
      [](CVidlogApp& a) {
        // Each of these values differs from what the defaults button writes, so a field that the
        // button missed would show up in the file.
        a.config.qxvCodec = 1;
        a.config.qxvNoParallel = 1;
        a.config.wmvMode = 1;
        a.config.wmvAudioFormatName.Set("48 kbps, 44 kHz, mono CBR");
        a.config.mp4Profile = 2;
        a.config.mp4NoPadFrames = 1;
        a.config.aviVideoCodec.Set("FFV1 Lossless Compressor");
        a.codecState = {1, 2, 3, 4};
        a.config.aviCodecStateSize = 4;
      });
  VidlogConfig stored, defaults;
  LoadConfigDefaults(&stored, "/d");
  std::vector<uint8_t> state;
  // This has to be an assertion: stored already holds the defaults, and a failed read would leave
  // them there to satisfy the checks below.
  ASSERT_EQ(DecodeConfig(ReadAll(configPath), &stored, &state), ConfigRead::kLoaded);
  LoadConfigDefaults(&defaults, "/d");
  EXPECT_EQ(stored.qxvCodec, 6);
  EXPECT_EQ(stored.qxvNoParallel, 0);
  EXPECT_EQ(stored.wmvMode, 0);
  EXPECT_EQ(stored.wmvAudioFormatName.Get(), "160 kbps, 44 kHz, stereo (A/V) CBR");
  EXPECT_EQ(stored.mp4Profile, 0);
  EXPECT_EQ(stored.mp4NoPadFrames, 0);
  EXPECT_EQ(stored.aviVideoCodec.Get(), "MJPEG Compressor");
  EXPECT_EQ(stored.aviCodecStateSize, 0);
  EXPECT_TRUE(state.empty());
}

// ---- end to end

class OutputRecording : public VidlogDlg {
 protected:
  // Chooses the format, plays its dialog's block through 1084 (which must
  // press OK), records 2 s and returns the file.
  std::string Record(int format, const char* ext, const std::function<void(qxui::DialogActions&)>& settings) {
    // The path is returned even if a check inside the callback fails, since an ASSERT leaves only
    // the callback; the probe of the file then fails as well.
    const std::string path = out + "settings." + ext;
    Run([&](CVidlogDlg& d) {
      Open(d);
      d.Item(kIdcAudio).Select(d.Item(kIdcAudio).FindStringExact("Tone"));
      SetOutput(d, path, format);
      int dialog = 0;
      for (const auto& [f, id] : kFormatDialogs)
        if (f == format) dialog = id;
      settings(h.Dialogs().On(dialog));
      d.Item(kIdcFormatSettings).Click();
      // A refused value would end in a cancel, and the recording would then be made with the old
      // settings.
      ASSERT_EQ(h.Dialogs().Records().back().result, qxui::kIdOk);
      StartRecording(d);
      Advance(2000);
      // The button that started the recording also stops it, and the flag must be down by the time
      // the click returns.
      d.Item(kIdcRecord).Click();
      EXPECT_EQ(d.flags.recording.load(), 0);
    });
    return path;
  }
  // All checks of these tests read the file through ffprobe, so its absence is noticed before a
  // recording is made.
  void SetUp() override {
    if (!qxtest::HaveProgram("ffprobe")) {
      QX_SKIP_WITHOUT_TOOL("ffprobe");
    }
  }
};

TEST_F(OutputRecording, QxvLosslessRgbAt22050HzMono) {
  const std::string path = Record(kOutputQxv, "qxv", [](qxui::DialogActions& a) {
    a.Select(kIdcQxvCodec, 1).Check(kIdcQxvHigh).Select(kIdcSetupRate, 3).Select(kIdcSetupChannels, 1).Ok();
  });
  auto s = qxrectest::Probe(path);
  EXPECT_EQ(s["video"]["codec_tag_string"], "QXV4");  // RGB24 with left prediction
  EXPECT_EQ(s["audio"]["sample_rate"], "22050");
  EXPECT_EQ(s["audio"]["channels"], "1");
  EXPECT_NEAR(qxrectest::AudioSpan(path), 2.0, 0.25);
}

TEST_F(OutputRecording, Mp4HighAt44100HzMono128kbps) {
  const std::string path = Record(kOutputMp4, "mp4", [](qxui::DialogActions& a) {
    // Entry numbers belong to one dialog: 44100 Hz is entry 1 of this rate list, while the QXV
    // test picks 22050 Hz as entry 3 of its own.
    a.Select(kIdcMp4Profile, 2).Select(kIdcSetupRate, 1).Select(kIdcSetupChannels, 1).Select(kIdcMp4BitRate, 2).Ok();
  });
  auto s = qxrectest::Probe(path);
  EXPECT_EQ(s["video"]["codec_name"], "h264");
  EXPECT_EQ(s["video"]["profile"], "High");
  EXPECT_EQ(s["audio"]["codec_name"], "aac");
  EXPECT_EQ(s["audio"]["sample_rate"], "44100");
  EXPECT_EQ(s["audio"]["channels"], "1");
  // The sound's bit rate from its packets: about 128 kb/s.
  std::string sizes;
  // Prints one packet size per line for the loop to add up. Two seconds at 128 kb/s come to about
  // 32000 bytes, and 32000 x 8 / 2 / 1000 = 128.
  qxtest::RunCommand("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" + path + "'",
                     &sizes);
  std::istringstream in(sizes);
  int64_t bytes = 0, size = 0;
  while (in >> size) bytes += size;
  const double span = qxrectest::AudioSpan(path);
  // Guards the division below and rejects a recording whose sound broke off early.
  ASSERT_GT(span, 1.5);
  EXPECT_NEAR(bytes * 8 / span / 1000, 128, 20);
}

TEST_F(OutputRecording, WmvWith32kHzStereoSound) {
  const std::vector<WmaFormatInfo> list = WmaFormatList(0);
  const auto entry = std::find_if(list.begin(), list.end(),
                                  [](const WmaFormatInfo& f) { return f.sampleRate == 32000 && f.channels == 2; });
  ASSERT_NE(entry, list.end());
  // The position in the CBR list is also the row in the dialog, which opens with VBR off. The
  // assertion above comes first because end() would give a row past the last one.
  const int item = static_cast<int>(entry - list.begin());
  const std::string path =
      Record(kOutputWmv, "wmv", [&](qxui::DialogActions& a) { a.Select(kIdcWmvFormat, item).Ok(); });
  auto s = qxrectest::Probe(path);
  EXPECT_EQ(s["video"]["codec_name"], "wmv2");
  EXPECT_EQ(s["audio"]["codec_name"], "wmav2");
  EXPECT_EQ(s["audio"]["sample_rate"], "32000");
  EXPECT_EQ(s["audio"]["channels"], "2");
}

TEST_F(OutputRecording, AviMpeg4KeyFrameEveryFiveWithAdpcmSound) {
  const std::string path = Record(kOutputAvi, "avi", [](qxui::DialogActions& a) {
    // The compressors are found by name, so their place in the lists does not matter. The interval
    // is typed afterwards, since choosing the compressor puts its own default in the field.
    a.Run([](qxui::Dialog& d) {
       qxui::Control video = d.Item(kIdcAviVideo);
       video.Select(video.FindStringExact("MPEG-4 Video Compressor"));
       qxui::Control audio = d.Item(kIdcAviAudio);
       audio.Select(audio.FindStringExact("ADPCM Compressor"));
       EXPECT_EQ(d.Item(kIdcSetupKey).Text(), "15");  // the compressor's default
     })
        .Set(kIdcSetupKey, "5")
        .Ok();
  });
  auto s = qxrectest::Probe(path);
  EXPECT_EQ(s["video"]["codec_name"], "mpeg4");
  EXPECT_EQ(s["audio"]["codec_name"], "adpcm_ms");
  std::string flags;
  // Gives one line per video packet, in which a K marks a key frame, so the line's index is the
  // frame's number.
  qxtest::RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + path + "'",
                     &flags);
  std::istringstream in(flags);
  std::string f;
  std::vector<int> keys;
  for (int i = 0; in >> f; ++i)
    if (f.find('K') != std::string::npos) keys.push_back(i);
  ASSERT_GE(keys.size(), 10u);
  // The exact positions 0, 5, 10 and so on rule out both missing and extra key frames. Ten of them
  // need at least 46 frames, which keeps a very short file from passing.
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], static_cast<int>(i) * 5) << i;
}

}  // namespace
}  // namespace qx::recorder
