// The track manager's mix as the sound of the cut list: ticked when the
// dialog closes, it is what the next QXV export writes (sox's mix of the
// same files).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cutter/core/command_rules.h"
#include "cutter/ui/audio_mix_dialog.h"
#include "cutter/ui/doc_commands.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/select_dialog.h"
#include "tests/cutter/export/audio_track_support.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "ui/dialog_script.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

// Each dialog's script and path answers are queued before the command that opens it, since the
// dialog runs inside that command. The exported file is then decoded to PCM and compared sample by
// sample with sox's mix.
TEST(AudioMixExport, TickedTheMixIsWhatTheNextQxvExportWrites) {
  if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("sox, ffmpeg");
  ProgramHarness h{"cutter"};
  qxtest::ScratchDir scratch{"cutter-audio-mix-export"};
  ASSERT_TRUE(StartCutter(h));
  const std::string wav = tracktest::ChordWav();
  const std::string movie = exporttest::Fixture("a.mp4");  // 2 s
  const std::string tone = tracktest::ToneWav();
  ASSERT_FALSE(movie.empty());
  Doc(h).OpenMovie(movie);
  Doc(h).AddMovie(movie);
  h.Dialogs()
      .On(kIddAudioMix)
      .Run([&](qxui::Dialog& d) {
        for (const std::string& track : {wav, tone}) {
          h.Prompts().AnswerPath(track);
          d.Item(kIdcMixAdd).Click();
        }
        // The track added last is the selected one, so the start and volume go to the tone; the
        // WAV keeps its defaults.
        d.Item(kIdcMixStart).Type("1.671");
        d.Item(kIdcMixVolume).Type("50");
        d.Item(kIdcMixUse).Click();
      })
      .Cancel();
  ASSERT_TRUE(h.Command(kCmdAudioTracks));
  CQXVEditView& view = View(h);
  EXPECT_EQ(view.ControlBar().state.Caption(), std::string("a [音声:") + kMixedSoundTitle + "]");

  const std::string out = scratch.File("mix.qxv");
  h.Dialogs().On(362).Select(kIdcSelectCombo, 0).Ok();
  h.Prompts().AnswerPath(out);
  ASSERT_TRUE(h.Command(kCmdEncodeCut));
  // The command returns while the export job still runs, so the file is decoded only once the job
  // has ended.
  ASSERT_TRUE(h.RunUntil([&] { return !view.JobRunning(); }));
  const std::vector<int16_t> got = exporttest::DecodedPcm(out, scratch.File("mix.raw"));
  // The tone enters at a block boundary, not at exactly 1.671 s (frame 73691.1), so the reference
  // is shifted to that block's frame.
  const std::vector<int16_t> ref =
      tracktest::SoxMix(wav, tone, tracktest::FirstBlockFrameAtOrAfter(1.671), scratch.path());
  // 3.5 * 44100 = 154350 frames, times two channels = 308700 samples. Both sizes are checked first
  // so the comparison stays inside both vectors.
  const size_t compare = static_cast<size_t>(3.5 * 44100) * 2;
  ASSERT_GE(got.size(), compare);
  ASSERT_GE(ref.size(), compare);
  size_t at = 0;
  EXPECT_LE(tracktest::WorstDifference(got, ref, compare, &at), 2) << "at sample frame " << at;
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
}  // namespace qx::cutter
