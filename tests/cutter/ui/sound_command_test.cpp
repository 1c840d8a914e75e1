// "音声トラック(&A)..." from the cutter's commands, offscreen: its enable rule
// over the items of the cut range, the format choice with the speed change,
// the save chooser with the type's extension, and the sound of a two-item
// list as WAV, M4A and WMA measured by ffmpeg, ffprobe and sox.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cutter/export/audio_output.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/select_dialog.h"
#include "tests/cutter/export/sound_export_support.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

// Here the items may differ in kind and need no picture; each one in the range just has to carry
// sound.
TEST(SoundCommandRules, EveryItemOfTheRangeHasSound) {
  CutItemInfo sound;
  sound.path = "a.mp4";
  sound.kind = kKindMediaFoundation;
  sound.sourceEnd = sound.sourceLength = 2.0;
  sound.streams = kStreamVideo | kStreamAudio;
  CutItemInfo silent = sound;
  silent.streams = kStreamVideo;
  CutItemInfo soundOnly = sound;
  soundOnly.streams = kStreamAudio;
  // The third and fourth rows use the same list and differ only in endItem: 0 to 1 takes in the
  // silent item and is refused, 0 to 0 leaves it out and is allowed.
  struct Case {
    const char* what;
    CutItemInfo second;
    int startItem, endItem;
    bool jobRunning, enabled;
  } cases[] = {
      {"both with sound", sound, 0, 1, false, true},
      {"sound without pictures", soundOnly, 0, 1, false, true},
      {"one without sound", silent, 0, 1, false, false},
      {"the silent item outside the range", silent, 0, 0, false, true},
      {"a job runs", sound, 0, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CutList list;
    list.AddItem(sound);
    list.AddItem(c.second);
    CutRange r;
    r.startItem = c.startItem;
    r.endItem = c.endItem;
    EXPECT_EQ(SoundTrackCommandEnabled(list, r, c.jobRunning), c.enabled);
  }
  // An empty range of items must not count as "all have sound".
  EXPECT_FALSE(SoundTrackCommandEnabled(CutList(), CutRange(), false));
}

TEST(SoundCommand, WritesTheListsSoundAsWavM4aAndWma) {
  if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("soxi")) QX_SKIP_WITHOUT_TOOL("sox");
  // Two different kinds of movie are joined, which the sound command has to accept and bring to
  // one output format.
  const std::string mp4 = soundtest::ChirpMp4(), qxv = soundtest::ChirpQxv();
  ASSERT_FALSE(qxv.empty());
  ProgramHarness h{"cutter"};
  qxtest::ScratchDir scratch{"cutter-sound-ui"};
  ASSERT_TRUE(StartCutter(h));
  CQXVEditView* view = &View(h);
  view->GetDocument()->OpenMovie(mp4);
  view->GetDocument()->AddMovie(qxv);
  ASSERT_EQ(view->Session().List().Count(), 2);
  EXPECT_TRUE(h.State(kCmdSoundTrack).enabled);
  // This is a reference to the running app's settings, so the values apply to the commands below
  // and the results do not depend on defaults.
  CutterSettings& s = h.App<CQXVEditApp>().settings;
  s.config.wavRate = 44100;
  s.config.wavChannels = 2;
  s.config.wavBits = 16;
  // Normalizing and automatic level stay off because the WAV is later compared with the source
  // sample by sample, and any gain would break that.
  s.config.wavNormalize = 0;
  s.config.wavAutoLevel = 0;
  // The M4A rate differs from the other two, so the probe would notice if the export took its rate
  // from another format's settings.
  s.config2.m4aRate = 48000;
  s.config2.m4aChannels = 2;
  s.config.wmaRate = 44100;
  s.config.wmaChannels = 2;
  s.config.wmaTwoPass = 0;

  // entry is the row in the dialog's format list, so WMA is row 0 although it is tested last.
  struct Case {
    int entry;
    const char* extension;
    const char* codec;
    int rate;
  } cases[] = {{1, "wav", "pcm_s16le", 44100}, {2, "m4a", "aac", 48000}, {0, "wma", "wmav2", 44100}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.extension);
    // Drops the records of the previous format, so the message check below sees this run only.
    h.Prompts().Clear();
    // The script is kept in a reference so that the WAV round can add a screenshot before the
    // selection and OK are queued.
    auto& dialog = h.Dialogs().On(362).Run([](qxui::Dialog& d) {
      EXPECT_EQ(d.Text(), kSoundTrackCaption);
      ASSERT_EQ(d.Item(kIdcSelectCombo).Count(), 3);
      EXPECT_TRUE(d.Item(kIdcPitchOn).IsVisible()) << "pitch correction offered";
    });
    if (k.entry == 1) dialog.Screenshot(h.Artifact("dialog_362_sound_track.png"));
    dialog.Select(kIdcSelectCombo, k.entry).Ok();
    const std::string out = scratch.File(std::string("list_") + k.extension);
    h.Prompts().AnswerPath(out);  // no extension: the command adds it
    ASSERT_TRUE(h.Command(kCmdSoundTrack));
    ASSERT_TRUE(h.RunUntil([&] { return !view->JobRunning(); }, 60000));
    EXPECT_TRUE(MessageTexts(h).empty()) << MessageTexts(h)[0];
    const std::string file = out + "." + k.extension;
    ASSERT_TRUE(std::filesystem::exists(file));
    const exporttest::SoundProbe p = exporttest::ProbeSound(file);
    EXPECT_EQ(p.codec, k.codec);
    EXPECT_EQ(p.rate, k.rate);
    EXPECT_EQ(p.channels, 2);
    // WAV gets the tighter limit. AAC and WMA store sound in whole frames and may pad the ends; an
    // AAC frame of 1024 samples at 48000 Hz is about 0.02 s.
    EXPECT_NEAR(p.seconds, 4.0, k.entry == 1 ? 0.1 : 0.2) << "the list's length";
    if (k.entry == 1) {
      EXPECT_NEAR(soundtest::SoxiSeconds(file), 4.0, 0.1);
      const auto ours = exporttest::DecodedPcm(file, scratch.File("ours.pcm"));
      const auto theirs = exporttest::DecodedPcm(mp4, scratch.File("a.pcm"));
      // Only WAV can be held to the source this closely, as the other two codecs are lossy. A
      // difference of 1 leaves room for rounding, and the count, 2 * 44100 - 64 = 88136, keeps the
      // comparison clear of the join with the second item.
      EXPECT_LE(soundtest::WorstSampleDiff(ours, 0, theirs, 0, 2 * 44100 - 64), 1) << "the first item's part";
    }
  }
  // After the last wait the session's own busy flag must be down too, before the program is
  // closed.
  EXPECT_FALSE(view->Session().Job().busy.load());
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
}  // namespace qx::cutter
