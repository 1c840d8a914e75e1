// The dialog's interface thread beside the captures, the mixing thread and
// the monitor: switches and sliders replace stages while blocks flow, the
// meters are redrawn from posted updates, and OK stops everything.
#include <gtest/gtest.h>

#include "tests/mixers/audio/ui/amixer_test_util.h"

namespace amixertest {
namespace {

TEST_F(AMixerProgram, EditsWhileTheMixRunsThenOk) {
  if (!haveSox) QX_SKIP_WITHOUT_TOOL("sox");
  Run([&](CSetupDialogDlg& d) {
    Add(d, "Speakers");
    Add(d, "Mic");
    MonitorOnOut(d);
    for (int id : {ids::kIdcPitch, ids::kIdcEcho, ids::kIdcLowPass, ids::kIdcVolume, ids::kIdcAgc, ids::kIdcBalance})
      d.Item(id).Click();
    for (int round = 0; round < 8; ++round) {
      Edit(d, round % 2 ? "Mic" : "Speakers");
      for (int id : {ids::kIdcPitchSlider, ids::kIdcEchoSlider, ids::kIdcLowPassSlider, ids::kIdcBalanceSlider})
        d.Item(id).Slide(10 * round);
      if (round == 5) d.Item(ids::kIdcEcho).Click();
      Advance(120);
      d.Item(ids::kIdcMeters).Invalidate();
    }
    EXPECT_GT(d.core.Passes(), 0);
    d.Item(qxui::kIdOk).Click();
  });
  qx::AudioMixerSetup saved;
  ASSERT_TRUE(qx::LoadAudioMixerSetup(qx::AudioMixerSetupPath(), &saved));
  EXPECT_EQ(saved.monitorOn, 1);
  EXPECT_EQ(saved.monitorDevice, "Out");
}

}  // namespace
}  // namespace amixertest
