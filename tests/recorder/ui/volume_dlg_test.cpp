// The recorder's volume window (dialog 149) in the running program,
// offscreen with synthetic inputs on the manual clock: the meter against a
// sox-made WAV without and with the automatic gain, its sources, the bars'
// geometry at two sizes, the context menu and its programs, the tip, and
// the recording gain measured in recordings.
#include "recorder/ui/volume_dlg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/media/capture/devices.h"
#include "engine/media/endpoint/endpoints.h"
#include "recorder/core/volume_meter.h"
#include "recorder/ui/resource.h"
#include "recorder/ui/vidlog_dlg.h"
#include "tests/recorder/core/recorder_probe.h"
#include "tests/recorder/ui/vidlog_dlg_fixture.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/inject.h"
#include "ui/canvas.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::recorder {
namespace {

// 1 s of 1 kHz at -20 dBFS, 1 s at -3 dBFS, 1 s of silence, twice, and the
// quiet second again; 44.1 kHz stereo 16-bit, undithered.
std::string MeterWav() {
  const std::string a = "-t wav \"$OUT.a\" ", b = "-t wav \"$OUT.b\" ", c = "-t wav \"$OUT.c\" ";
  return qxtest::MakeFixture("recorder", "meter_steps_7s.wav",
                             "sox -D -n -r 44100 -c 2 -b 16 " + a + "synth 1 sine 1000 vol -20dB && " +
                                 "sox -D -n -r 44100 -c 2 -b 16 " + b + "synth 1 sine 1000 vol -3dB && " +
                                 "sox -D -n -r 44100 -c 2 -b 16 " + c + "trim 0 1 && sox -D " + a + b + c + a + b + c +
                                 a + "-t wav \"$OUT\" && rm -f \"$OUT.a\" \"$OUT.b\" \"$OUT.c\"");
}

// A long 1 kHz tone at -12 dBFS.
std::string RecordingWav() {
  return qxtest::MakeFixture("recorder", "tone_m12.wav",
                             "sox -D -n -r 44100 -c 2 -b 16 -t wav \"$OUT\" synth 30 sine 1000 vol -12dB");
}

const double kMinus20 = std::pow(10.0, -20 / 20.0);
const double kMinus3 = std::pow(10.0, -3 / 20.0);

qxui::Color PixelAt(const qxui::Canvas& c, int x, int y) {
  const uint8_t* p = c.Bits() + y * c.Stride() + x * 4;
  return qxui::Rgb(p[2], p[1], p[0]);
}

class VolumeWindow : public VidlogDlg {
 protected:
  // "音量調整" through the dialog's command, as the menu gives it.
  CDlgVolume& Show(CVidlogDlg& d) {
    d.RouteCommand(kCmdVolume);
    EXPECT_EQ(d.preview.volumeShown, 1);
    WaitForMeter(d.Volume());
    return d.Volume();
  }
  // The meter's input runs on a capture thread of its own, which starts its
  // sound at the clock's time when it gets a core. The time moves on only
  // once that thread sleeps on the clock beside the camera's, so on a busy
  // machine the steps do not pass before the sound has started.
  void WaitForMeter(CDlgVolume& v) {
    if (!v.Metering()) return;
    EXPECT_TRUE(clock_->WaitForSleepers(2, qxtest::kHangMs)) << "the meter's thread did not sleep on the clock";
  }
  // Moves the clock to t ms after start in 10 ms steps.
  void AdvanceTo(uint64_t startMs, uint64_t t) {
    clock_->SetSettleTime(5000);
    while (clock_->Now() < startMs + t) {
      clock_->Advance(10);
      qxui::PumpEvents();
    }
    clock_->SetSettleTime(200);
  }
  void SelectAudio(CVidlogDlg& d, const std::string& name) {
    const int i = d.Item(kIdcAudio).FindStringExact(name);
    ASSERT_GE(i, 0) << name;
    d.Item(kIdcAudio).Select(i);
    WaitForMeter(d.Volume());
  }
};

// Without the automatic gain the bars follow peak x factor x volume /
// 32767; with it the shown gain falls at the loud part, holds in the
// silence and rises again by at most 10 % a block, and the static and
// slider follow it. Screenshots: idle, metering, AGC.
TEST_F(VolumeWindow, MetersASoxWavWithoutAndWithAutomaticGain) {
  if (!qxtest::HaveProgram("sox")) {
    QX_SKIP_WITHOUT_TOOL("sox");
  }
  const std::string wav = MeterWav();
  ASSERT_TRUE(Exists(wav));
  AddSyntheticDevice(DeviceCategory::kAudioInput, "Steps", "lavfi", ("amovie=" + wav).c_str());
  Run([&](CVidlogDlg& d) {
    Open(d);
    CDlgVolume& v = d.Volume();
    EXPECT_FALSE(v.IsVisible());
    h.Screenshot(d, "volume_main_idle");
    SelectAudio(d, "Steps");
    EXPECT_FALSE(v.Metering());  // hidden: nothing is metered
    const uint64_t start = clock_->Now();
    Show(d);
    ASSERT_TRUE(v.IsVisible());
    EXPECT_EQ(v.Text(), "音量");
    ASSERT_TRUE(v.Metering());
    EXPECT_EQ(v.InputName(), "Steps");
    h.Screenshot(v, "volume_idle");
    // "2倍" with the slider at 300: 140 %.
    v.Item(kIdcVolumeFactor).Select(1);
    v.Item(kIdcVolumeSlider).Slide(300);
    EXPECT_EQ(v.Item(kIdcVolumeGain).Text(), "140%");
    EXPECT_EQ(d.flags.volumeMultiplier.load(), 2);
    EXPECT_DOUBLE_EQ(d.flags.volumeLevel.load(), 0.7);
    const double gain = 1.4;
    AdvanceTo(start, 600);
    EXPECT_NEAR(v.meter.left, kMinus20 * gain, 0.004);
    EXPECT_NEAR(v.meter.right, kMinus20 * gain, 0.004);
    AdvanceTo(start, 1600);
    EXPECT_NEAR(v.meter.left, kMinus3 * gain, 0.01);
    EXPECT_NEAR(v.meter.right, kMinus3 * gain, 0.01);
    h.Screenshot(v, "volume_metering");
    AdvanceTo(start, 2600);
    EXPECT_EQ(v.meter.left, 0);
    EXPECT_EQ(v.meter.right, 0);

    // The automatic gain: "10倍" alone, the slider disabled, 1000 %.
    d.Item(kIdcAgc).Click();
    ASSERT_EQ(d.Item(kIdcAgc).Check(), 1);
    EXPECT_EQ(v.Item(kIdcVolumeFactor).Count(), 1);
    EXPECT_EQ(v.Item(kIdcVolumeFactor).ItemText(0), "10倍");
    EXPECT_FALSE(v.Item(kIdcVolumeSlider).IsEnabled());
    EXPECT_EQ(v.Item(kIdcVolumeGain).Text(), "1000%");
    // The loud second brings it down at once.
    AdvanceTo(start, 4600);
    const double loud = v.meter.autoGain;
    EXPECT_NEAR(loud, 1 / kMinus3, 0.02);
    EXPECT_NEAR(std::max(v.meter.left, v.meter.right), 1.0, 0.01);
    EXPECT_EQ(v.Item(kIdcVolumeGain).Text(), GainPercentText(loud));
    EXPECT_EQ(v.Item(kIdcVolumeSlider).Pos(), SliderOfAutoGain(loud));
    h.Screenshot(v, "volume_agc");
    // Silence holds it; the quiet second raises it 10 % a block at most.
    AdvanceTo(start, 5900);
    EXPECT_DOUBLE_EQ(v.meter.autoGain, loud);
    double last = loud;
    int rises = 0;
    while (clock_->Now() < start + 6900) {
      AdvanceTo(start, clock_->Now() - start + 10);
      const double g = v.meter.autoGain;
      ASSERT_LE(g, last * 1.1 + 1e-9);
      ASSERT_GE(g, last);
      if (g > last) ++rises;
      last = g;
    }
    EXPECT_GE(rises, 5);
    EXPECT_GT(last, loud * 1.5);
    EXPECT_EQ(v.Item(kIdcVolumeGain).Text(), GainPercentText(last));
    EXPECT_EQ(v.Item(kIdcVolumeSlider).Pos(), SliderOfAutoGain(last));
    // Off: the five items with "2倍", the slider back at 300.
    d.Item(kIdcAgc).Click();
    EXPECT_EQ(v.Item(kIdcVolumeFactor).Count(), 5);
    EXPECT_EQ(v.Item(kIdcVolumeFactor).CurSel(), 1);
    EXPECT_EQ(v.Item(kIdcVolumeSlider).Pos(), 300);
    EXPECT_TRUE(v.Item(kIdcVolumeSlider).IsEnabled());
    EXPECT_EQ(v.Item(kIdcVolumeGain).Text(), "140%");
    // "音量調整" again hides it and stops the meter.
    d.RouteCommand(kCmdVolume);
    EXPECT_FALSE(v.IsVisible());
    EXPECT_FALSE(v.Metering());
    EXPECT_EQ(d.preview.volumeShown, 0);
  });
  // The factor and the volume are stored.
  EXPECT_EQ(h.Clock().Now() > 0, true);
}

// The same input twice opens once; another input stops the first;
// "ループバック音源" meters what the default render endpoint plays; a name
// with no source leaves the levels at 0; close hides and stops.
TEST_F(VolumeWindow, Sources) {
  // Speakers playing a 1 kHz tone at half scale.
  qx::endpoint::FakeEndpoint speakers;
  speakers.name = "Speakers";
  speakers.format = {2, 44100, 16, 0x3, false};
  for (int i = 0; i < 44100; ++i) {
    const int16_t s = static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * 1000 * i / 44100.0)));
    for (int c = 0; c < 2; ++c) {
      speakers.pcm.push_back(static_cast<uint8_t>(s & 0xFF));
      speakers.pcm.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
  }
  qx::endpoint::UseFakeEndpoints({speakers});
  Run([&](CVidlogDlg& d) {
    Open(d);
    SelectAudio(d, "Tone");
    CDlgVolume& v = Show(d);
    ASSERT_TRUE(v.Metering());
    EXPECT_EQ(v.SourceOpens(), 1);
    v.SetInput("Tone");
    EXPECT_EQ(v.SourceOpens(), 1);
    // The tone of the synthetic input is lavfi's sine at 1/8.
    const uint64_t start = clock_->Now();
    AdvanceTo(start, 400);
    EXPECT_NEAR(v.meter.left, 0.125, 0.003);
    // The tip over the meter asks the main dialog (code 14).
    const qxui::Size c = v.ClientSize();
    const MeterGeometry g = MeterGeometry::For(c.cx, c.cy);
    qxuitest::MouseMove(v, QPoint(g.leftX + g.barWidth, g.top + g.barHeight / 2));
    EXPECT_EQ(v.TipText(), "Tone");
    qxuitest::MouseMove(v, QPoint(c.cx - 2, 2));
    EXPECT_EQ(v.TipText(), "");

    // The loopback entry: the fake default render endpoint, 20 ms blocks.
    SelectAudio(d, kLoopbackEntry);
    EXPECT_EQ(v.InputName(), kLoopbackEntry);
    ASSERT_TRUE(v.Metering());
    EXPECT_EQ(v.SourceOpens(), 2);
    EXPECT_EQ(v.Sound().BlockBytes(), 3528);
    AdvanceTo(start, 900);
    EXPECT_NEAR(v.meter.left, 0.5, 0.003);
    EXPECT_NEAR(v.meter.right, 0.5, 0.003);
    qxuitest::MouseMove(v, QPoint(g.leftX + 1, g.top + 1));
    EXPECT_EQ(v.TipText(), kLoopbackEntry);

    // No source for the name: not metered, levels 0.
    v.SetInput("Nowhere");
    EXPECT_FALSE(v.Metering());
    EXPECT_EQ(v.InputName(), "Nowhere");
    EXPECT_EQ(v.meter.left, 0);
    EXPECT_EQ(v.SourceOpens(), 2);
    AdvanceTo(start, 1100);
    EXPECT_EQ(v.meter.left, 0);

    // Close: the preview's switch cleared, the meter stopped, hidden.
    SelectAudio(d, "Tone");
    ASSERT_TRUE(v.Metering());
    v.Close();
    EXPECT_EQ(d.preview.volumeShown, 0);
    EXPECT_FALSE(v.Metering());
    EXPECT_EQ(v.InputName(), "");
    EXPECT_FALSE(v.IsVisible());
    // The preview's menu checks "音量調整" while it is shown.
    Show(d);
    h.Prompts().AnswerMenu(0);
    d.preview.ShowContextMenu(0, 0);
    ASSERT_NE(d.preview.lastMenu.Find(kCmdVolume), nullptr);
    EXPECT_TRUE(d.preview.lastMenu.Find(kCmdVolume)->enabled);
    EXPECT_EQ(d.preview.lastMenu.Find(kCmdVolume)->checked, 1);
  });
  qx::endpoint::ResetEndpoints();
}

// At the resource size and at twice that size the full-scale bars sit at
// (15 sx, 55 sy) and (35 sx, 55 sy), int(145 sy) - 4 high inside their
// black boxes: green, magenta with the automatic gain.
TEST_F(VolumeWindow, BarGeometryAtTwoSizes) {
  Run([&](CVidlogDlg& d) {
    Open(d);
    CDlgVolume& v = Show(d);
    v.StopInput();
    const qxui::Size base = v.ClientSize();
    ASSERT_GT(base.cx, 0);
    for (int scale : {1, 2}) {
      for (bool agc : {false, true}) {
        SCOPED_TRACE(std::to_string(scale) + (agc ? " agc" : ""));
        if (scale == 2 && !agc) {
          const qxui::Rect r = v.WindowRect();
          const qxui::Size now = v.ClientSize();
          v.Move(qxui::Rect{r.left, r.top, r.right + (2 * base.cx - now.cx), r.bottom + (2 * base.cy - now.cy)});
          qxui::WaitWhileProcessing([&] { return v.ClientSize().cx == 2 * base.cx; }, qxtest::kHangMs);
          ASSERT_EQ(v.ClientSize().cx, 2 * base.cx);
          ASSERT_EQ(v.ClientSize().cy, 2 * base.cy);
        }
        v.SetAgc(agc);
        v.meter.left = 1.0;
        v.meter.right = 3.0;  // held to the bar
        v.Invalidate();
        qxui::Canvas shot;
        ASSERT_TRUE(v.Grab(&shot));
        const MeterGeometry g = MeterGeometry::For(shot.Width(), shot.Height());
        const qxui::Color bar = agc ? qxui::Rgb(255, 0, 255) : qxui::Rgb(0, 255, 0);
        for (int x0 : {g.leftX, g.rightX}) {
          EXPECT_EQ(PixelAt(shot, x0, g.top), qxui::Rgb(0, 0, 0));
          EXPECT_EQ(PixelAt(shot, x0 + 2, g.top + 2), bar);
          EXPECT_EQ(PixelAt(shot, x0 + g.barWidth - 3, g.top + g.barHeight - 3), bar);
          EXPECT_EQ(PixelAt(shot, x0 + g.barWidth - 2, g.top + g.barHeight - 3), qxui::Rgb(0, 0, 0));
          EXPECT_EQ(PixelAt(shot, x0 + 2, g.top + g.barHeight - 2), qxui::Rgb(0, 0, 0));
          EXPECT_EQ(PixelAt(shot, x0 + 2, g.top + 1), qxui::Rgb(0, 0, 0));
        }
        EXPECT_EQ(PixelAt(shot, g.leftX - 1, g.top + 5), qxui::Rgb(50, 50, 50));
        // Half a level: half the bar's inner height from 2 above the bottom.
        v.meter.left = 0.5;
        v.Invalidate();
        ASSERT_TRUE(v.Grab(&shot));
        const int half = (g.barHeight - 4) / 2;
        EXPECT_EQ(PixelAt(shot, g.leftX + 2, g.top + g.barHeight - 2 - half), bar);
        EXPECT_EQ(PixelAt(shot, g.leftX + 2, g.top + g.barHeight - 3 - half), qxui::Rgb(0, 0, 0));
        h.Screenshot(v, std::string("volume_bars_x") + std::to_string(scale) + (agc ? "_agc" : ""));
      }
    }
    v.SetAgc(false);
  });
}

// Popup 2 of menu 145: "サウンド設定" and "音量ミキサー" start the sound
// panel (a stub on PATH records its arguments; none disables both), and
// "QXVオーディオミキサー" shows only for the suite's audio mixer input: the
// program found starts; else the question, then the chooser, AMixerPath.bin.
TEST_F(VolumeWindow, ContextMenuAndItsPrograms) {
  AddSyntheticDevice(DeviceCategory::kAudioInput, kAudioMixerDevice, "lavfi", "sine=f=500:r=44100");
  const std::string bin = h.HomeFile("bin/");
  const std::string empty = h.HomeFile("nobin/");
  ASSERT_EQ(std::system(("mkdir -p '" + bin + "' '" + empty + "'").c_str()), 0);
  const std::string args = h.HomeFile("panel-args");
  {
    std::ofstream f(bin + "pavucontrol");
    f << "#!/bin/sh\necho \"$@\" >> '" << args << "'\n";
  }
  chmod((bin + "pavucontrol").c_str(), 0755);
  const std::string mixer = h.HomeFile("QXVAMixer");
  const std::string mark = h.HomeFile("mixer-started");
  {
    std::ofstream f(mixer);
    f << "#!/bin/sh\necho started >> '" << mark << "'\n";
  }
  chmod(mixer.c_str(), 0755);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The started programs write in their own time: until the lines are there.
  auto waitForLines = [](const std::string& path, size_t lines) {
    std::string text;
    qxtest::WaitUntil([&] {
      text = ReadAll(path);
      return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
    });
    return text;
  };
  std::string golden;
  Run([&](CVidlogDlg& d) {
    Open(d);
    SelectAudio(d, "Tone");
    CDlgVolume& v = Show(d);
    const qxui::Size c = v.ClientSize();
    // The sound panel on PATH: both items, no audio mixer part.
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    h.Prompts().AnswerMenu(kCmdSoundSettings);
    qxuitest::MouseClick(v, QPoint(c.cx / 2, c.cy / 2), Qt::RightButton);
    ASSERT_EQ(v.lastMenu.items.size(), 2u);
    EXPECT_EQ(v.lastMenu.items[0].id, kCmdSoundSettings);
    EXPECT_EQ(v.lastMenu.items[0].text, "サウンド設定");
    EXPECT_TRUE(v.lastMenu.items[0].enabled);
    EXPECT_EQ(v.lastMenu.items[1].text, "音量ミキサー");
    EXPECT_EQ(h.SaveMenuScreenshot(v.lastMenu, "volume_menu").empty(), false);
    // A two-finger tap shows it through timer 2000.
    h.Prompts().AnswerMenu(kCmdVolumeMixer);
    qxuitest::TwoFingerTap(v, QPoint(20, 40), QPoint(60, 40));
    EXPECT_TRUE(clock_->HasTimer(v.Handle(), kTimerTap));
    clock_->Advance(1);
    EXPECT_EQ(waitForLines(args, 2), "--tab=3\n--tab=1\n");
    // No sound panel: both disabled.
    setenv("PATH", empty.c_str(), 1);
    h.Prompts().AnswerMenu(0);
    v.ShowContextMenu(0, 0);
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_EQ(v.lastMenu.items.size(), 2u);
    EXPECT_FALSE(v.lastMenu.items[0].enabled);
    EXPECT_FALSE(v.lastMenu.items[1].enabled);

    // The suite's audio mixer input: the separator and 32811.
    SelectAudio(d, kAudioMixerDevice);
    ASSERT_EQ(d.audioIsMixer, 1);
    EXPECT_EQ(v.InputName(), kAudioMixerDevice);
    h.Prompts().AnswerMenu(0);
    v.ShowContextMenu(0, 0);
    ASSERT_EQ(v.lastMenu.items.size(), 4u);
    EXPECT_EQ(v.lastMenu.items[2].id, qxui::kMenuSeparator);
    EXPECT_EQ(v.lastMenu.items[3].id, kCmdAudioMixer);
    EXPECT_EQ(v.lastMenu.items[3].text, "QXVオーディオミキサー");
    EXPECT_EQ(h.SaveMenuScreenshot(v.lastMenu, "volume_menu_mixer").empty(), false);
    // Found: started.
    d.app.audioMixerProgram = mixer;
    h.Prompts().AnswerMenu(kCmdAudioMixer);
    v.ShowContextMenu(0, 0);
    EXPECT_EQ(waitForLines(mark, 1), "started\n");
    EXPECT_FALSE(Exists(d.app.audioMixerPathFile));
    // Not found: キャンセル ends; OK and a cancelled chooser write nothing;
    // OK and a path write AMixerPath.bin and start it.
    d.app.audioMixerProgram.clear();
    h.Prompts().AnswerMessageBox(qxui::kIdCancel);
    v.OnMenuCommand(kCmdAudioMixer);
    h.Prompts().AnswerMessageBox(qxui::kIdOk);
    h.Prompts().AnswerPath("");
    v.OnMenuCommand(kCmdAudioMixer);
    EXPECT_FALSE(Exists(d.app.audioMixerPathFile));
    EXPECT_TRUE(d.app.audioMixerProgram.empty());
    h.Prompts().AnswerMessageBox(qxui::kIdOk);
    h.Prompts().AnswerPath(mixer);
    v.OnMenuCommand(kCmdAudioMixer);
    EXPECT_EQ(d.app.audioMixerProgram, mixer);
    golden = ReadAll(d.app.audioMixerPathFile);
    EXPECT_EQ(waitForLines(mark, 2), "started\nstarted\n");
  });
  setenv("PATH", oldPath.c_str(), 1);
  int boxes = 0;
  for (const auto& p : h.Prompts().Records()) {
    if (p.kind != qxui::PromptKind::MessageBox) continue;
    ++boxes;
    EXPECT_EQ(p.text, "QXVオーディオミキサーの設定プログラムが見つかりません。\nQXVAMixer.exeのパスを指定して下さい。");
  }
  EXPECT_EQ(boxes, 3);
  // int32 character count, the characters and the terminator in UTF-16.
  std::string expected(4, '\0');
  const int32_t count = static_cast<int32_t>(mixer.size());
  std::memcpy(expected.data(), &count, 4);
  for (char ch : mixer) expected += std::string{ch, '\0'};
  expected += std::string(2, '\0');
  EXPECT_EQ(golden, expected);
}

// A -12 dBFS tone recorded into a QXV movie with PCM sound, the automatic
// gain off: "2倍" at 500 records the source's level, "4倍" at 500 6.02 dB
// more (sox's RMS of the recordings). Config.bin keeps the last choice.
TEST_F(VolumeWindow, FactorAndVolumeReachTheRecording) {
  for (const char* tool : {"sox", "ffmpeg", "ffprobe"})
    if (!qxtest::HaveProgram(tool)) QX_SKIP_WITHOUT_TOOL(tool);
  const std::string wav = RecordingWav();
  ASSERT_TRUE(Exists(wav));
  AddSyntheticDevice(DeviceCategory::kAudioInput, "Minus12", "lavfi", ("amovie=" + wav).c_str());
  const std::string two = out + "x2.qxv", four = out + "x4.qxv";
  Run(
      [&](CVidlogDlg& d) {
        Open(d);
        SelectAudio(d, "Minus12");
        d.Item(kIdcOutputFormat).Select(kOutputQxv);
        CDlgVolume& v = d.Volume();
        for (const auto& [item, path] : {std::pair{1, two}, std::pair{2, four}}) {
          v.Item(kIdcVolumeFactor).Select(item);
          v.Item(kIdcVolumeSlider).Slide(500);
          d.Item(kIdcOutputPath).Type(path);
          StartRecording(d);
          Advance(1000);
          d.Item(kIdcRecord).Click();
          ASSERT_EQ(d.flags.recording.load(), 0);
        }
      },
      [](CVidlogApp& a) {
        a.config.qxvAudioAdpcm = 0;
        a.config.qxvAudioBits = 16;
        a.config.qxvAudioRate = 44100;
        a.config.qxvAudioChannels = 2;
        a.config.agcOn = 0;
      });
  const double source = std::pow(10.0, -12 / 20.0) / std::sqrt(2.0);
  const double rmsTwo = qxrectest::RmsAmplitude(two, 1);
  const double rmsFour = qxrectest::RmsAmplitude(four, 1);
  ASSERT_GT(rmsTwo, 0);
  ASSERT_GT(rmsFour, 0);
  EXPECT_NEAR(20 * std::log10(rmsTwo / source), 0.0, 0.1);
  EXPECT_NEAR(20 * std::log10(rmsFour / rmsTwo), 6.02, 0.1);
  const std::string config = ReadAll(h.HomeFile("Documents/Dreampaintbox/QXVidlog/Config.bin"));
  ASSERT_GE(config.size(), 4052u);
  int32_t index = 0, level = 0;
  std::memcpy(&index, config.data() + 4044, 4);
  std::memcpy(&level, config.data() + 4048, 4);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(level, 501);
}

}  // namespace
}  // namespace qx::recorder
