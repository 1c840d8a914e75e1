// The sound file processing dialog (351) through command 32971 in the whole
// program, offscreen: a sox tone opened, processed, previewed on a silent
// device (which plays faster than real time and records what it played) and
// written; the dialog's timers run on the manual clock. The preview plays
// what an output at its format writes; the written WMA is measured by
// ffmpeg and sox.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cutter/core/command_rules.h"
#include "cutter/ui/audio_mix_dialog.h"
#include "cutter/ui/audio_process_dialog.h"
#include "cutter/ui/sound_dialog_parts.h"
#include "engine/media/sound/audio_sink.h"
#include "platform/manual_clock.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/support/tone_measure.h"
#include "tests/ui/support/program_harness.h"
#include "ui/dialog_script.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

std::string ProcessFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

double ProcessSoxStat(const std::string& path, int channel, const std::string& field) {
  std::string out;
  qxtest::RunCommand("sox '" + path + "' -n remix " + std::to_string(channel + 1) + " stat 2>&1", &out);
  const size_t at = out.find(field);
  if (at == std::string::npos) return -1;
  return std::atof(out.c_str() + out.find(':', at) + 1);
}

class AudioProcessDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("sox, ffmpeg");
    tone = scratch.File("トーン.wav");
    ASSERT_EQ(qxtest::RunCommand("sox -D -n -r 44100 -c 2 -b 16 '" + tone + "' synth 3 sine 1000 vol 0.5"), 0);
    clock = &h.Clock();
    auto app = std::make_unique<CQXVEditApp>();
    // Plays twenty times faster than real time and keeps what it played.
    app->soundSink = [this] {
      auto sink = std::make_unique<FakeAudioSink>(0.05);
      sinks.push_back(sink.get());
      return sink;
    };
    ASSERT_TRUE(h.Start(std::move(app)));
  }
  CDlgChangeAudio& Change(qxui::Dialog& d) { return static_cast<CDlgChangeAudio&>(d); }
  // Timer ticks of 100 ms until the dialog is idle again.
  bool RunToIdle(qxui::Dialog& d) {
    return qxtest::WaitUntil([&] {
      clock->Advance(100);
      return Change(d).State() == kProcessIdle;
    });
  }
  void Output(qxui::Dialog& d, int filter, const std::string& path) {
    h.Prompts().AnswerFilterIndex(filter);
    h.Prompts().AnswerPath(path);
    d.Item(kIdcChangeOutput).Click();
    EXPECT_EQ(Change(d).State(), kProcessOutput);
    EXPECT_EQ(d.Item(kIdcChangeOutput).Text(), "中止(&O)");
    EXPECT_FALSE(d.Item(kIdcChangePlay).IsEnabled());
    EXPECT_FALSE(d.Item(kIdcChangeLeft).IsEnabled());
  }
  // Opens the tone (or another file) through the command with the dialog's
  // steps.
  void RunCommand(const std::function<void(qxui::Dialog&)>& steps, const std::string& file = "") {
    h.Prompts().AnswerPath(file.empty() ? tone : file);
    const size_t shown = h.Dialogs().Count(kIddChangeAudio);
    h.Dialogs().On(kIddChangeAudio).Run(steps).Cancel();
    ASSERT_TRUE(h.Command(kCmdChangeAudio));
    EXPECT_EQ(h.Dialogs().Count(kIddChangeAudio), shown + 1);
  }

  ProgramHarness h{"cutter"};
  qx::ManualClock* clock = nullptr;
  qxtest::ScratchDir scratch{"cutter-audio-process"};
  std::string tone;
  std::vector<FakeAudioSink*> sinks;  // made and owned by the dialog's player
};

TEST_F(AudioProcessDialog, PreviewPlaysWhatTheOutputWritesAndStopsBeforeTheEnd) {
  const std::string out = scratch.File("preview_format");
  std::vector<uint8_t> played;
  RunCommand([&](qxui::Dialog& d) {
    CDlgChangeAudio& c = Change(d);
    EXPECT_NEAR(c.Duration(), 3.0, 0.01);
    EXPECT_EQ(c.Range(), 30);
    EXPECT_EQ(d.Item(kIdcChangeTime).Text(), "(00:00:00 / 00:00:03)");
    // Defaults and what they enable.
    EXPECT_EQ(d.Item(kIdcChangeLeft).Text(), "100");
    EXPECT_EQ(d.Item(kIdcChangePitch).CurSel(), kPitchUnchanged);
    EXPECT_EQ(d.Item(kIdcChangeCorrection).Check(), 1);
    EXPECT_FALSE(d.Item(kIdcChangeCents).IsEnabled());
    EXPECT_FALSE(d.Item(kIdcChangeDelay).IsEnabled());
    EXPECT_FALSE(d.Item(kIdcChangeFadeInLevel).IsEnabled());
    d.Item(kIdcChangeFadeIn).Click();
    EXPECT_TRUE(d.Item(kIdcChangeFadeInLevel).IsEnabled());
    d.Item(kIdcChangeFadeIn).Click();
    // The presets fill their fields; "数値で指定" opens them.
    d.Item(kIdcChangeEffect).Select(kEffectChorus);
    EXPECT_EQ(d.Item(kIdcChangeWaveform).CurSel(), 1);
    EXPECT_EQ(d.Item(kIdcChangeDelay).Text(), "20");
    d.Item(kIdcChangeEffect).Select(kEffectNumeric);
    EXPECT_TRUE(d.Item(kIdcChangeDelay).IsEnabled());
    d.Item(kIdcChangeEffect).Select(kEffectEcho);
    d.Item(kIdcChangePitch).Select(kPitchWholeUp);
    EXPECT_EQ(d.Item(kIdcChangeCents).Text(), "200");
    d.Item(kIdcChangeSpeed).Type("1.5");
    d.Item(kIdcChangeLeft).Type("50");
    for (const std::string& fault : qxui::CheckDialogFit(d)) ADD_FAILURE() << fault;
    h.Screenshot(d, "dialog_351_audio_process_idle");

    d.Item(kIdcChangePlay).Click();
    ASSERT_EQ(c.State(), kProcessPreview);
    EXPECT_EQ(d.Item(kIdcChangePlay).Text(), "停止(&P)");
    EXPECT_FALSE(d.Item(kIdcChangeSpeed).IsEnabled());
    EXPECT_FALSE(d.Item(kIdcChangeOutput).IsEnabled());
    EXPECT_TRUE(d.Item(kIdcChangePosition).IsEnabled());
    // The meter moves: the right's tone of 0.5 peaks at 0.18 to 0.25 through
    // the echo (half of it dry, the 200 ms echo of 1167 Hz partly against
    // it); the left at half of that.
    EXPECT_TRUE(qxtest::WaitUntil([&] { return c.Levels(1) > 0.15; }));
    clock->Advance(100);
    h.Screenshot(d, "dialog_351_audio_process_playing");
    h.Prompts().Clear();
    d.Item(qxui::kIdCancel).Click();
    EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kCloseBusyText});
    EXPECT_FALSE(d.IsEnding());

    // To the end: it stops 0.2 s before it, the trackbar and time at 0.
    EXPECT_TRUE(RunToIdle(d));
    EXPECT_GE(c.CurrentTime(), 3.0 - 0.2);
    EXPECT_EQ(d.Item(kIdcChangePosition).Pos(), 0);
    EXPECT_EQ(d.Item(kIdcChangeTime).Text(), "(00:00:00 / 00:00:03)");
    EXPECT_EQ(d.Item(kIdcChangePlay).Text(), "再生(&P)");
    EXPECT_EQ(c.Levels(0), 0.0);
    ASSERT_FALSE(sinks.empty());
    played = sinks.back()->PlayedBytes();
    // The device is primed with two buffers of one frame's silence.
    size_t prime = 0;
    for (int32_t length : sinks.back()->PlayedLengths()) {
      if (length != 4) break;
      prime += 4;
    }
    played.erase(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(prime));

    // The same as a WAV at the preview's format (the settings' default).
    Output(d, 2, out);
    EXPECT_TRUE(RunToIdle(d));
    EXPECT_TRUE(c.LastOutput().finished);
  });
  EXPECT_EQ(h.Close(), 0);

  const std::string file = ProcessFileBytes(out + ".wav");
  ASSERT_GT(file.size(), 44u + 176400u);
  // A buffer the device asked for before the reader had delivered is
  // silence; the stream goes on from where it was.
  size_t lead = 0;
  while (lead < played.size() && played[lead] == 0) ++lead;
  lead -= lead % 16384;
  const size_t n = std::min(played.size() - lead, file.size() - 44);
  ASSERT_GT(n, 176400u) << "at least a second played";
  EXPECT_GE(played.size() - lead, file.size() - 44) << "the preview played to the output's end";
  size_t at = 0;
  while (at < n && played[lead + at] == static_cast<uint8_t>(file[44 + at])) ++at;
  EXPECT_EQ(at, n) << "first difference at byte " << at << " of " << n;
}

// What the preview played: the device's priming buffers of one frame and
// the silent buffers asked for before the reader had delivered left out,
// as 16-bit stereo samples.
std::vector<int16_t> PreviewPlayed(const FakeAudioSink& sink) {
  std::vector<uint8_t> played = sink.PlayedBytes();
  size_t prime = 0;
  for (int32_t length : sink.PlayedLengths()) {
    if (length != 4) break;
    prime += 4;
  }
  size_t lead = prime;
  while (lead < played.size() && played[lead] == 0) ++lead;
  lead -= (lead - prime) % 16384;
  std::vector<int16_t> s((played.size() - lead) / 2);
  std::memcpy(s.data(), played.data() + lead, s.size() * 2);
  return s;
}

// Speed with pitch correction (the default) in the preview and in the
// output: a 660 Hz tone and the chord C5 + E5 keep each tone within 5
// cents and the level within 0.2 dB at speeds 0.5, 1.5 and 2, and the
// output ends where 0.2 s before the file's end falls at the speed.
TEST_F(AudioProcessDialog, SpeedWithPitchCorrectionKeepsPitchAndLevelInPreviewAndOutput) {
  for (const qxtest::TestSound& sig : qxtest::SpeedTestSounds()) {
    const std::string source = scratch.File(std::string(sig.name) + ".wav");
    ASSERT_EQ(qxtest::RunCommand("sox -D -n -r 44100 -c 2 -b 16 '" + source + "' " + sig.soxSynth), 0);
    const std::string sourceBytes = ProcessFileBytes(source);
    ASSERT_GT(sourceBytes.size(), 44u + 4 * 44100);
    const std::vector<double> sourceLeft = qxtest::ChannelOf(reinterpret_cast<const int16_t*>(sourceBytes.data() + 44),
                                                             (sourceBytes.size() - 44) / 4, 2, 0);
    const double sourceRms = qxtest::RmsOf(sourceLeft, 0, sourceLeft.size());
    struct Made {
      double speed;
      std::string file;
      std::vector<int16_t> preview;
    };
    std::vector<Made> made;
    RunCommand(
        [&](qxui::Dialog& d) {
          EXPECT_EQ(d.Item(kIdcChangeCorrection).Check(), 1);
          for (const double speed : {0.5, 1.5, 2.0}) {
            Made m{speed, scratch.File(std::string(sig.name) + "_" + std::to_string(static_cast<int>(speed * 10))), {}};
            d.Item(kIdcChangeSpeed).Type(std::to_string(speed));
            d.Item(kIdcChangePlay).Click();
            ASSERT_EQ(Change(d).State(), kProcessPreview);
            EXPECT_TRUE(RunToIdle(d));
            ASSERT_FALSE(sinks.empty());
            m.preview = PreviewPlayed(*sinks.back());
            Output(d, 2, m.file);
            EXPECT_TRUE(RunToIdle(d));
            EXPECT_TRUE(Change(d).LastOutput().finished);
            made.push_back(m);
          }
        },
        source);
    for (const Made& m : made) {
      SCOPED_TRACE(std::string(sig.name) + " at speed " + std::to_string(m.speed));
      const std::string file = ProcessFileBytes(m.file + ".wav");
      ASSERT_GT(file.size(), 44u);
      const size_t frames = (file.size() - 44) / 4;
      EXPECT_EQ(frames, static_cast<size_t>(std::floor((3.0 - 0.2) * 44100 / m.speed + 1e-6)));
      ASSERT_GE(m.preview.size() / 2, frames) << "the preview plays to the output's end";
      const struct {
        const char* what;
        const int16_t* samples;
      } paths[] = {{"output", reinterpret_cast<const int16_t*>(file.data() + 44)}, {"preview", m.preview.data()}};
      for (const auto& path : paths)
        qxtest::ExpectTonesKept(path.samples, frames, 2, sig.tones, sourceRms,
                                std::string(sig.name) + " x" + std::to_string(m.speed).substr(0, 3) + " " + path.what);
    }
  }
  EXPECT_EQ(h.Close(), 0);
}

TEST_F(AudioProcessDialog, ADragRestartsAtTheDropAndClosingWhileWritingIsRefused) {
  RunCommand([&](qxui::Dialog& d) {
    CDlgChangeAudio& c = Change(d);
    d.Item(kIdcChangePlay).Click();
    ASSERT_EQ(c.State(), kProcessPreview);
    d.Item(kIdcChangePosition).SliderDrag({5, 12, 20});
    EXPECT_EQ(d.Item(kIdcChangeTime).Text(), "(00:00:02 / 00:00:03)");
    EXPECT_GE(c.CurrentTime(), 2.0);
    EXPECT_EQ(c.State(), kProcessPreview);
    EXPECT_TRUE(RunToIdle(d));
    EXPECT_GE(c.CurrentTime(), 2.8);

    // While writing, closing is refused.
    Output(d, 3, scratch.File("written"));
    h.Prompts().Clear();
    d.Item(qxui::kIdCancel).Click();
    EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kCloseBusyText});
    EXPECT_TRUE(RunToIdle(d));
    EXPECT_TRUE(c.LastOutput().finished);
  });
  EXPECT_EQ(h.Close(), 0);
  const exporttest::SoundProbe p = exporttest::ProbeSound(scratch.File("written.m4a"));
  EXPECT_EQ(p.codec, "aac");
}

// The issue's own case: the left at 50 %, "全音上げる", written as WMA.
TEST_F(AudioProcessDialog, WmaOfAToneRaisedAWholeToneWithTheLeftHalved) {
  if (!qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffprobe");
  const std::string out = scratch.File("raised.wma");
  RunCommand([&](qxui::Dialog& d) {
    d.Item(kIdcChangeLeft).Type("50");
    d.Item(kIdcChangePitch).Select(kPitchWholeUp);
    Output(d, 1, out);
    EXPECT_TRUE(RunToIdle(d));
    EXPECT_TRUE(Change(d).LastOutput().finished);
  });
  EXPECT_EQ(h.Close(), 0);
  const std::string decoded = scratch.File("raised.wav");
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + out + "' -c:a pcm_s16le '" + decoded + "'"), 0);
  EXPECT_NEAR(ProcessSoxStat(decoded, 1, "Rough   frequency"), 1167, 1167 * 0.03);
  const double left = ProcessSoxStat(decoded, 0, "RMS     amplitude");
  const double right = ProcessSoxStat(decoded, 1, "RMS     amplitude");
  EXPECT_NEAR(left / right, 0.5, 0.05);
  const exporttest::SoundProbe p = exporttest::ProbeSound(out);
  EXPECT_EQ(p.codec, "wmav2");
  EXPECT_NEAR(p.seconds, 3.0 - 0.2, 0.3);
}

TEST_F(AudioProcessDialog, AnUnreadableFileIsRefusedAndOneWithoutLengthHasNoTrackbar) {
  const std::string junk = scratch.File("壊れた.wav");
  std::ofstream(junk, std::ios::binary) << "RIFF not a sound at all";
  h.Prompts().AnswerPath(junk);
  ASSERT_TRUE(h.Command(kCmdChangeAudio));
  EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kUnusableFileText});
  EXPECT_EQ(h.Dialogs().Count(kIddChangeAudio), 0u);

  // Gone between the command and the dialog: no length, nothing to divide by.
  h.Dialogs().On(kIddChangeAudio).Run([&](qxui::Dialog& d) {
    EXPECT_EQ(Change(d).Duration(), 0);
    EXPECT_EQ(Change(d).Range(), 0);
    EXPECT_FALSE(d.Item(kIdcChangePosition).IsEnabled());
    EXPECT_EQ(d.Item(kIdcChangeTime).Text(), "(00:00:00 / 00:00:00)");
  });
  CDlgChangeAudio dlg(&App(h).settings, App(h).soundSink, nullptr);
  dlg.path = scratch.File("gone.wav");
  dlg.DoModal();
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
}  // namespace qx::cutter
