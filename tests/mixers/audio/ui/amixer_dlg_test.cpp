// The audio mixer settings program in process: the dialog driven by control
// id, what the monitor plays measured with sox, the publication and
// setup.bin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/mixer_settings/audio_mixer_settings.h"
#include "tests/mixers/audio/ui/amixer_test_util.h"

namespace amixertest {
namespace {

// The ratio is one of amplitudes, hence 20 and not 10: half the level is about -6 dB.
double Db(double ratio) {
  return 20 * std::log10(ratio);
}

TEST_F(AMixerProgram, ListsTheEndpointsAndShowsTheDialog) {
  if (!haveSox) QX_SKIP_WITHOUT_TOOL("sox");
  // A failed ASSERT returns from the lambda only, so control goes back to Run and then to whatever
  // the test does after it.
  Run([&](CSetupDialogDlg& d) {
    EXPECT_EQ(d.Text(), "QXVオーディオミキサー");
    qxui::Control outside = d.Item(ids::kIdcOutside);
    ASSERT_EQ(outside.Count(), 5);
    // The list order is also the order of the core's input indices. Other tests here count on it,
    // with Broken as input 1, Mic as 2 and Tone300 as 4.
    const char* names[] = {"Speakers", "Broken", "Mic", "Tone3k", "Tone300"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(outside.ItemText(i), names[i]);
    EXPECT_EQ(d.Item(ids::kIdcMixed).Count(), 0);
    qxui::Control outputs = d.Item(ids::kIdcOutputDevice);
    ASSERT_EQ(outputs.Count(), 3);
    EXPECT_EQ(outputs.ItemText(0), "規定の再生デバイス");
    EXPECT_EQ(outputs.ItemText(2), "Out");
    EXPECT_EQ(outputs.CurSel(), 0);
    // Nothing selected in 1015: every per-input control is disabled.
    for (int id : {ids::kIdcVolume, ids::kIdcAgc, ids::kIdcVolumeSlider, ids::kIdcRemove})
      EXPECT_FALSE(d.Item(id).IsEnabled()) << id;
    for (int id : {ids::kIdcVolumeSlider, ids::kIdcPitchSlider, ids::kIdcBalanceSlider}) {
      EXPECT_EQ(d.Item(id).RangeMin(), 0);
      EXPECT_EQ(d.Item(id).RangeMax(), 100);
      EXPECT_EQ(d.Item(id).Pos(), 50);
    }

    Add(d, "Speakers");
    Add(d, "Mic");
    EXPECT_TRUE(d.Item(ids::kIdcVolume).IsEnabled());
    EXPECT_FALSE(d.Item(ids::kIdcVolumeSlider).IsEnabled()) << "its switch is off";
    d.Item(ids::kIdcVolume).Click();
    EXPECT_TRUE(d.Item(ids::kIdcVolumeSlider).IsEnabled());
    d.Item(ids::kIdcVolumeSlider).Slide(100);
    EXPECT_EQ(d.Item(ids::kIdcVolumeLabel).Text(), "18dB");
    d.Item(ids::kIdcLowPass).Click();
    d.Item(ids::kIdcLowPassSlider).Slide(0);
    EXPECT_EQ(d.Item(ids::kIdcLowPassLabel).Text(), "1.0kHz");
    // The pitch switch has not been clicked, yet the label follows the slider: the label shows the
    // set value, whether or not the stage is on.
    d.Item(ids::kIdcPitchSlider).Slide(100);
    EXPECT_EQ(d.Item(ids::kIdcPitchLabel).Text(), "100%");
    MonitorOnOut(d);
    // The meters change only when a block is mixed. One block of 4096 frames lasts about 93 ms at
    // 44100 Hz, so a second gives several.
    Advance(1000);
    int32_t levels[6];
    d.core.Levels(levels);
    EXPECT_GT(levels[qx::mixers::kMeterMixLeft], 0);
    EXPECT_FALSE(h.Screenshot(d, "amixer_dialog").empty());
  });
}

TEST_F(AMixerProgram, VolumeStepsPitchAndLowPassAsTheMonitorPlaysThem) {
  if (!haveSox) QX_SKIP_WITHOUT_TOOL("sox");
  Run([&](CSetupDialogDlg& d) {
    Add(d, "Speakers");
    MonitorOnOut(d);
    // This baseline is taken with the volume switch still off. The steps below are measured as
    // ratios to it, so the device's own level drops out.
    const Played plain = PlayAndMeasure();
    ASSERT_TRUE(plain.ok);
    // The tone's own frequency, not sox's rough one: that counts zero
    // crossings, and each block the mix dropped while its threads lagged
    // (as they may on a busy machine) adds a few.
    EXPECT_NEAR(plain.Peak(400, 480), 440, 4);
    d.Item(ids::kIdcVolume).Click();
    struct Step {
      int volume;
      double ratio;
    };
    // Going from 100 back to 50 must restore the plain level, so a gain that piled up would show.
    // The last step leaves volume at 75, so the pitch part plays 9 dB louder and compares levels
    // only within its own recording.
    for (const Step& s : {Step{0, 0.1259}, Step{100, 7.943}, Step{50, 1.0}, Step{75, 2.818}}) {
      d.Item(ids::kIdcVolumeSlider).Slide(s.volume);
      const Played p = PlayAndMeasure();
      ASSERT_TRUE(p.ok) << s.volume;
      for (int ch : {0, 1}) EXPECT_NEAR(p.rms[ch] / plain.rms[ch], s.ratio, s.ratio * 0.02) << s.volume;
    }
    // Pitch 100: an octave up.
    d.Item(ids::kIdcPitch).Click();
    d.Item(ids::kIdcPitchSlider).Slide(100);
    const Played up = PlayAndMeasure();
    ASSERT_TRUE(up.ok);
    // The shifter moves whole bins of 21.5 Hz: 440 Hz lands at 861 and 904.
    const double peak = up.Peak(800, 960);
    // 440 Hz lies between bins 20 and 21, which double to bins 40 and 42. Either may be the
    // stronger, so the window spans both with about 6 Hz to spare.
    EXPECT_GE(peak, 855);
    EXPECT_LE(peak, 910);
    EXPECT_GT(up.Level(peak), 10 * up.Level(440)) << "the tone itself is gone";
    EXPECT_NEAR(up.frequency, 880, 50) << "sox's rough frequency";
  });
}

TEST_F(AMixerProgram, LowPassZeroCutsThreeKilohertzAndKeepsThreeHundredHertz) {
  if (!haveSox) QX_SKIP_WITHOUT_TOOL("sox");
  Run([&](CSetupDialogDlg& d) {
    MonitorOnOut(d);
    for (const char* name : {"Tone3k", "Tone300"}) {
      Add(d, name);
      // The low-pass switch belongs to each input's record, so the second tone also starts with it
      // off. The open measurement has to come before the click.
      const Played open = PlayAndMeasure();
      d.Item(ids::kIdcLowPass).Click();
      d.Item(ids::kIdcLowPassSlider).Slide(0);
      const Played cut = PlayAndMeasure();
      ASSERT_TRUE(open.ok) << name;
      if (std::string(name) == "Tone3k") {
        // -30 dB is a ratio of 0.0316. This branch goes by the level alone, while the 300 Hz one
        // also demands that the cut recording could be measured.
        EXPECT_LE(cut.rms[0], open.rms[0] * std::pow(10.0, -30 / 20.0)) << Db(cut.rms[0] / open.rms[0]) << " dB";
      } else {
        ASSERT_TRUE(cut.ok);
        EXPECT_NEAR(Db(cut.rms[0] / open.rms[0]), 0, 0.5);
      }
      // Without the removal the 3 kHz input would stay in the mix and Tone300 would no longer be
      // measured alone.
      d.Item(ids::kIdcRemove).Click();
    }
  });
}

TEST_F(AMixerProgram, RemovingTheOnlyInputStopsItsCaptureAndZeroesTheMixMeters) {
  if (!haveSox) QX_SKIP_WITHOUT_TOOL("sox");
  Run([&](CSetupDialogDlg& d) {
    Add(d, "Mic");
    Advance(500);
    EXPECT_EQ(qx::endpoint::FakeOpenCount(*fake, "Mic"), 1);
    int32_t levels[6];
    d.core.Levels(levels);
    // -12 dBFS is a peak of about 8231, or 2.51 tenths of full scale, which rounds to 3. No stage
    // is on, so the input meter reads the same.
    EXPECT_EQ(levels[qx::mixers::kMeterMixLeft], 3) << "1 kHz at -12 dBFS";
    EXPECT_EQ(levels[qx::mixers::kMeterInLeft], 3);
    // The index is taken before the removal, because afterwards no input is selected.
    const int mic = d.SelectedInput();
    ASSERT_TRUE(d.core.Capture(mic)->Running());
    d.Item(ids::kIdcRemove).Click();
    EXPECT_FALSE(d.core.Capture(mic)->Running());
    Advance(500);
    d.core.Levels(levels);
    // MixPass leaves the levels untouched when it has no inputs, so these zeros have to be written
    // by the code around it.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(levels[k], 0) << k;
    // Still 1: nothing opened Mic a second time after it left the mix.
    EXPECT_EQ(qx::endpoint::FakeOpenCount(*fake, "Mic"), 1);
    EXPECT_EQ(d.Item(ids::kIdcMixed).Count(), 0);
    EXPECT_FALSE(d.Item(ids::kIdcVolume).IsEnabled());
  });
}

TEST_F(AMixerProgram, AnInputThatDoesNotOpenStaysInTheMixWhileTheMixGoesOn) {
  if (!haveSox) QX_SKIP_WITHOUT_TOOL("sox");
  Run([&](CSetupDialogDlg& d) {
    Add(d, "Broken");
    Add(d, "Mic");
    MonitorOnOut(d);
    const Played p = PlayAndMeasure(2000, 1000);
    ASSERT_TRUE(p.ok);
    EXPECT_NEAR(p.frequency, 1000, 20);
    EXPECT_GE(LineOf(d, ids::kIdcMixed, "Broken"), 0);
    // Broken keeps its line in the mix but delivers no block. The mix must not wait for it, or
    // Mic's tone above would not have been heard.
    EXPECT_EQ(d.core.Capture(1)->Blocks(), 0) << "the second input, Broken";
  });
}

TEST_F(AMixerProgram, OkKeepsTheRecordsAndCancelPutsBackTheStartUpRecords) {
  if (!haveSox) QX_SKIP_WITHOUT_TOOL("sox");
  const std::string setup = qx::AudioMixerSetupPath();
  Run([&](CSetupDialogDlg& d) {
    Add(d, "Mic");
    d.Item(ids::kIdcVolume).Click();
    d.Item(ids::kIdcVolumeSlider).Slide(80);
    d.Item(qxui::kIdOk).Click();
  });
  qx::AudioMixerSetup saved;
  ASSERT_TRUE(qx::LoadAudioMixerSetup(setup, &saved));
  // Every listed input is saved, not just the mixed ones, so the indices match the list in the
  // dialog.
  ASSERT_EQ(saved.inputs.size(), 5u);
  EXPECT_EQ(qx::AudioInputName(saved.inputs[2]), "Mic");
  EXPECT_EQ(saved.inputs[2].inMix, 1);
  EXPECT_EQ(saved.inputs[2].volume, 80);
  EXPECT_EQ(saved.inputs[0].inMix, 0);
  EXPECT_EQ(saved.inputs[0].loopback, 1);

  // The next start takes the record; キャンセル after changes leaves the
  // file's records while the memory keeps the last publication.
  Run([&](CSetupDialogDlg& d) {
    ASSERT_GE(LineOf(d, ids::kIdcMixed, "Mic"), 0);
    // The sliders show the record of the input being edited, so Mic has to be picked before its
    // saved volume can be read from them.
    Edit(d, "Mic");
    EXPECT_EQ(d.Item(ids::kIdcVolumeSlider).Pos(), 80);
    // 30 steps above the middle make 10.8 dB, and the label drops the fraction.
    EXPECT_EQ(d.Item(ids::kIdcVolumeLabel).Text(), "10dB");
    d.Item(ids::kIdcVolumeSlider).Slide(20);
    Add(d, "Tone300");
    Advance(200);  // the timer publishes
    qx::AudioMixerReader reader;
    qx::AudioMixerPublication seen;
    ASSERT_TRUE(reader.Poll(&seen));
    ASSERT_EQ(seen.inputs.size(), 5u);
    EXPECT_EQ(seen.inputs[2].volume, 20);
    EXPECT_EQ(seen.inputs[4].inMix, 1);
    // Another process sees the same.
    std::string out;
    // The prefix leads the dump program to this test's own shared memory rather than that of a
    // mixer running on the machine.
    ASSERT_EQ(qxtest::RunCommand(std::string(QX_MIXER_DUMP) + " --audio " + ipc.prefix(), &out), 0);
    EXPECT_NE(out.find("counter " + std::to_string(seen.counter) + " running 1 reserved 0 count 5\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("name Mic loopback 0 mix 1 volume 1/20"), std::string::npos) << out;
    // find returns npos, the largest value, for a missing name, so the check also fails when
    // Speakers is absent. Mic was found just above.
    EXPECT_LT(out.find("name Speakers"), out.find("name Mic"));
    d.Item(ids::kIdcVolumeSlider).Slide(30);
    Advance(200);
    ASSERT_EQ(qxtest::RunCommand(std::string(QX_MIXER_DUMP) + " --audio " + ipc.prefix(), &out), 0);
    // One change gives one publication, however often the timer fires in the 200 ms. The space
    // after the number keeps 12 from matching 120.
    EXPECT_NE(out.find("counter " + std::to_string(seen.counter + 1) + " "), std::string::npos) << out;
    d.Item(qxui::kIdCancel).Click();
    ASSERT_TRUE(reader.IsOpen());
  });
  qx::AudioMixerSetup after;
  ASSERT_TRUE(qx::LoadAudioMixerSetup(setup, &after));
  ASSERT_EQ(after.inputs.size(), saved.inputs.size());
  // Comparing whole records byte by byte shows that no field of the cancelled session reached the
  // file: Mic still has volume 80, not 20.
  for (size_t i = 0; i < saved.inputs.size(); ++i)
    EXPECT_EQ(0, std::memcmp(&after.inputs[i], &saved.inputs[i], sizeof(qx::AudioMixerInput))) << i;
}

TEST_F(AMixerProgram, TwoEndpointsOfOneNameTakeTheFirstRecord) {
  if (!haveSox) QX_SKIP_WITHOUT_TOOL("sox");
  using qx::endpoint::FakeFlow;
  // The fakes have to be replaced before Run, as the dialog lists the endpoints when it starts.
  qx::endpoint::UseFakeEndpoints({Endpoint(FakeFlow::kCapture, "Twin", 44100, 1, 16, false, 0x4, {}),
                                  Endpoint(FakeFlow::kCapture, "Twin", 44100, 1, 16, false, 0x4, {}),
                                  Endpoint(FakeFlow::kOutput, "Out", 44100, 2, 16, false, 0x3, {})});
  qx::AudioMixerSetup s;
  // Both records are saved with the loopback flag set, while the endpoints are captures. Matching
  // therefore goes by name alone, and the flag must come from the endpoint.
  qx::AudioMixerInput first = qx::DefaultAudioMixerInput("Twin", 1), second = first;
  first.volumeOn = 1;
  first.volume = 90;
  second.volume = 10;
  s.inputs = {first, second};
  ASSERT_TRUE(qx::SaveAudioMixerSetup(qx::AudioMixerSetupPath(), s));
  Run([&](CSetupDialogDlg& d) {
    ASSERT_EQ(d.core.Count(), 2);
    for (int i = 0; i < 2; ++i) {
      const qx::AudioMixerInput r = d.core.Record(i);
      EXPECT_EQ(r.volumeOn, 1);
      // 90 for both: the search stops at the first record of that name, so the second one, with
      // 10, is not used.
      EXPECT_EQ(r.volume, 90);
      EXPECT_EQ(r.loopback, 0) << "the listed flag stays";
    }
  });
}

}  // namespace
}  // namespace amixertest
