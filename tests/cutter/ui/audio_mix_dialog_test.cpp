// The audio track manager (dialog 358, command 32975) in the whole program,
// offscreen: tracks added from a sox WAV and an ffmpeg M4A, edited, saved as
// a .qxal list and loaded again, played on a silent device to the end of the
// mix and dragged, written as WAV (sox's mix), WMA in one pass and two, and
// made the sound of the cut list for the next export. The dialog's timers run
// on the manual clock; the device plays faster than real time.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/file_info_dlg.h"
#include "cutter/core/audio_mix_list.h"
#include "cutter/core/command_rules.h"
#include "cutter/core/movie_list.h"
#include "cutter/ui/audio_mix_dialog.h"
#include "cutter/ui/doc_commands.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/select_dialog.h"
#include "cutter/ui/sound_dialog_parts.h"
#include "engine/media/sound/audio_sink.h"
#include "platform/manual_clock.h"
#include "tests/cutter/export/audio_track_support.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "ui/dialog_script.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

class AudioMixDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("sox, ffmpeg");
    wav = tracktest::ChordWav();  // 3.5 s
    m4a = qxtest::MakeFixture(
        "cutter-tracks", "効果音.m4a",
        "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=2.5 "
        "-ac 2 -c:a aac -b:a 192k -f mp4 \"$OUT\"");
    ASSERT_FALSE(wav.empty());
    ASSERT_FALSE(m4a.empty());
    clock = &h.Clock();
    auto app = std::make_unique<CQXVEditApp>();
    // Plays twenty times faster than real time, so the mix ends soon.
    app->soundSink = [] { return std::make_unique<FakeAudioSink>(0.05); };
    ASSERT_TRUE(h.Start(std::move(app)));
  }
  CDlgAudioMix& Mix(qxui::Dialog& d) { return static_cast<CDlgAudioMix&>(d); }
  void Add(qxui::Dialog& d, const std::string& path) {
    h.Prompts().AnswerPath(path);
    d.Item(kIdcMixAdd).Click();
  }
  // The two tracks of the issue: the WAV at 0 s, the M4A at 1.671 s, volume 50.
  void AddBoth(qxui::Dialog& d) {
    Add(d, wav);
    Add(d, m4a);
    d.Item(kIdcMixStart).Type("1.671");
    d.Item(kIdcMixVolume).Type("50");
  }
  // Timer ticks of 100 ms until the dialog is idle again.
  bool RunToIdle(qxui::Dialog& d) {
    return qxtest::WaitUntil([&] {
      clock->Advance(100);
      return Mix(d).State() == CDlgAudioMix::kMixIdle;
    });
  }
  // Writes the mix through the output button with the chooser's filter.
  void Output(qxui::Dialog& d, int filter, const std::string& path) {
    h.Prompts().AnswerFilterIndex(filter);
    h.Prompts().AnswerPath(path);
    d.Item(kIdcMixOutput).Click();
    EXPECT_EQ(Mix(d).State(), CDlgAudioMix::kMixWriting);
    EXPECT_EQ(d.Item(kIdcMixOutput).Text(), "中止(&O)");
    EXPECT_FALSE(d.Item(kIdcMixPlay).IsEnabled());
    EXPECT_TRUE(RunToIdle(d));
    EXPECT_EQ(d.Item(kIdcMixOutput).Text(), "出力(&O)");
  }
  CQXVEditDoc& Document() { return Doc(h); }

  ProgramHarness h{"cutter"};
  qx::ManualClock* clock = nullptr;
  qxtest::ScratchDir scratch{"cutter-audio-mix"};
  std::string wav, m4a;
};

TEST_F(AudioMixDialog, TracksAreAddedSavedWrittenAsSoxsMixAndBecomeTheListsSound) {
  const std::string list = scratch.File("mix.qxal"), out = scratch.File("out");
  h.Dialogs()
      .On(kIddAudioMix)
      .Run([&](qxui::Dialog& d) {
        CDlgAudioMix& m = Mix(d);
        // Without tracks only adding and loading are offered.
        EXPECT_FALSE(d.Item(kIdcMixPlay).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcMixSave).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcMixLoad).IsEnabled());
        Add(d, scratch.File("missing.wav"));
        EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kUnusableFileText});
        AddBoth(d);
        ASSERT_EQ(Document().mixer.TrackCount(), 2);
        EXPECT_EQ(d.Item(kIdcMixTracks).ItemText(1), "効果音.m4a");
        EXPECT_EQ(Document().mixer.Track(1).start, 1.671);
        EXPECT_EQ(Document().mixer.Track(1).volume, 50);
        EXPECT_NEAR(Document().mixer.TotalLength(), 4.171, 0.01);
        EXPECT_EQ(d.Item(kIdcMixTime).Text(), "(00:00:00 / 00:00:04)");
        // Out of range: refused by the fields' check, nothing stored.
        d.Item(kIdcMixVolume).Type("1001");
        EXPECT_EQ(Document().mixer.Track(1).volume, 50);
        d.Item(kIdcMixVolume).Type("50");
        for (const std::string& fault : qxui::CheckDialogFit(d)) ADD_FAILURE() << fault;
        h.Screenshot(d, "dialog_358_audio_mix_idle");

        h.Prompts().AnswerPath(scratch.File("mix"));
        d.Item(kIdcMixSave).Click();

        // WAV by the filter, the extension added by the kind.
        Output(d, 2, out);
        EXPECT_TRUE(m.LastOutput().finished);
        d.Item(kIdcMixUse).Click();
      })
      .Cancel();
  ASSERT_TRUE(h.Command(kCmdAudioTracks));
  EXPECT_EQ(h.Dialogs().Count(kIddAudioMix), 1u);

  // The list: the CP932 header, CR LF, the records.
  const std::string bytes = FileBytes(list);
  EXPECT_EQ(bytes, std::string(kAudioMixListHeader) + "\r\n2\r\n#" + wav + "\r\n>0.000:100:\r\n#" + m4a +
                       "\r\n>1.671:50:\r\n");

  // The WAV is sox's mix of the same decoded files to the last mixed block.
  const std::string decoded = scratch.File("m4a.wav");
  qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + m4a + "' -f wav '" + decoded + "'");
  const std::string file = FileBytes(out + ".wav");
  ASSERT_GT(file.size(), 44u);
  std::vector<int16_t> got((file.size() - 44) / 2);
  std::memcpy(got.data(), file.data() + 44, got.size() * 2);
  EXPECT_GE(got.size() / 2, static_cast<size_t>((4.171 - 0.2) * 44100));
  const std::vector<int16_t> ref =
      tracktest::SoxMix(wav, decoded, tracktest::FirstBlockFrameAtOrAfter(1.671), scratch.path());
  ASSERT_GE(ref.size(), got.size());
  size_t at = 0;
  EXPECT_LE(tracktest::WorstDifference(got, ref, got.size(), &at), 1) << "at sample frame " << at;

  // Ticked: the mix is the list's sound, named in the caption's tag.
  CQXVEditView& view = View(h);
  EXPECT_TRUE(view.Session().AudioTrackMode());
  EXPECT_EQ(view.Session().AudioTrackTitle(), kMixedSoundTitle);
  EXPECT_NEAR(view.Session().LoopLength(), 4.171, 0.01);
  EXPECT_EQ(Document().mixer.OutputRing(), &view.Session().AudioRing());

  // Loaded again into an empty mixer: the same tracks, to the millisecond.
  h.Dialogs()
      .On(kIddAudioMix)
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcMixUse).Check(), 1) << "the view's mode comes in";
        d.Item(kIdcMixRemove).Click();
        d.Item(kIdcMixRemove).Click();
        EXPECT_EQ(Document().mixer.TrackCount(), 0);
        EXPECT_EQ(d.Item(kIdcMixUse).Check(), 0) << "no track, no mix";
        h.Prompts().AnswerPath(list);
        d.Item(kIdcMixLoad).Click();
        ASSERT_EQ(Document().mixer.TrackCount(), 2);
        EXPECT_EQ(Document().mixer.Track(1).path, m4a);
        EXPECT_EQ(Document().mixer.Track(1).start, 1.671);
        EXPECT_EQ(Document().mixer.Track(1).volume, 50);
        EXPECT_EQ(d.Item(kIdcMixTracks).CurSel(), 0);
      })
      .Cancel();
  ASSERT_TRUE(h.Command(kCmdAudioTracks));
  EXPECT_FALSE(view.Session().AudioTrackMode()) << "unticked: the movies' own sound";
  EXPECT_EQ(h.Close(), 0);
}

TEST_F(AudioMixDialog, PlaybackEndsBeforeTheMixsEndAndADragResumesAtTheDrop) {
  h.Dialogs()
      .On(kIddAudioMix)
      .Run([&](qxui::Dialog& d) {
        CDlgAudioMix& m = Mix(d);
        Add(d, wav);
        CAudioTrackMixer& mixer = Document().mixer;
        d.Item(kIdcMixPlay).Click();
        EXPECT_EQ(m.State(), CDlgAudioMix::kMixPlaying);
        EXPECT_EQ(d.Item(kIdcMixPlay).Text(), "停止(&P)");
        EXPECT_FALSE(d.Item(kIdcMixAdd).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcMixOutput).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcMixPosition).IsEnabled());
        // The meter shows the chord's peaks (0.4 of full scale).
        EXPECT_TRUE(qxtest::WaitUntil([&] { return m.Levels(0) > 0.3 && m.Levels(1) > 0.3; }));
        clock->Advance(100);
        h.Screenshot(d, "dialog_358_audio_mix_playing");

        // Closing while playing is refused.
        h.Prompts().Clear();
        d.Item(qxui::kIdCancel).Click();
        EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kCloseBusyText});
        EXPECT_FALSE(d.IsEnding());

        // A drag to 2.0 s: the mix goes on from the drop.
        d.Item(kIdcMixPosition).SliderDrag({5, 12, 20});
        EXPECT_EQ(d.Item(kIdcMixTime).Text(), "(00:00:02 / 00:00:03)");
        EXPECT_GE(mixer.Position(), 2.0);
        EXPECT_TRUE(mixer.Running());
        EXPECT_EQ(m.State(), CDlgAudioMix::kMixPlaying);

        // The mix ends 0.2 s before the track: playback stops there, the
        // trackbar and the time go back to 0.
        EXPECT_TRUE(RunToIdle(d));
        EXPECT_GE(mixer.Position(), 3.5 - 0.2);
        EXPECT_FALSE(mixer.Running());
        EXPECT_EQ(d.Item(kIdcMixPosition).Pos(), 0);
        EXPECT_EQ(d.Item(kIdcMixTime).Text(), "(00:00:00 / 00:00:03)");
        EXPECT_EQ(d.Item(kIdcMixPlay).Text(), "再生(&P)");
        EXPECT_EQ(m.Levels(0), 0.0);
      })
      .Cancel();
  ASSERT_TRUE(h.Command(kCmdAudioTracks));
  EXPECT_EQ(h.Close(), 0);
}

TEST_F(AudioMixDialog, WmaInOnePassAndTwoAndAFailedWrite) {
  if (!qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffprobe");
  const std::string one = scratch.File("one.wma"), two = scratch.File("two.wav");
  h.Dialogs()
      .On(kIddAudioMix)
      .Run([&](qxui::Dialog& d) {
        CDlgAudioMix& m = Mix(d);
        AddBoth(d);
        Output(d, 1, one);
        EXPECT_TRUE(m.LastOutput().finished);
        EXPECT_EQ(m.LastOutput().bytes[1], 0);

        // Two passes: the same mix through both, one peak. The name's
        // extension does not choose the kind: the filter does.
        App(h).settings.config.wmaTwoPass = 1;
        Output(d, 1, two);
        EXPECT_TRUE(m.LastOutput().finished);
        EXPECT_GT(m.LastOutput().bytes[0], 0);
        EXPECT_EQ(m.LastOutput().bytes[0], m.LastOutput().bytes[1]);
        EXPECT_EQ(m.LastOutput().peak[0], m.LastOutput().peak[1]);
        App(h).settings.config.wmaTwoPass = 0;

        // A disk that fills up: the output stops with the message.
        h.Prompts().Clear();
        ASSERT_TRUE(qxtest::UnderFileSizeLimit(100000, [&] { Output(d, 2, scratch.File("full.wav")); }));
        EXPECT_TRUE(m.LastOutput().writeFailed);
        EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kAudioOutputFailedText});
      })
      .Cancel();
  ASSERT_TRUE(h.Command(kCmdAudioTracks));
  EXPECT_EQ(h.Close(), 0);

  for (const std::string& path : {one, two}) {
    const exporttest::SoundProbe p = exporttest::ProbeSound(path);
    EXPECT_EQ(p.codec, "wmav2") << path;
    EXPECT_EQ(p.rate, 44100) << path;
    EXPECT_EQ(p.channels, 2) << path;
    EXPECT_NEAR(p.seconds, 4.171 - 0.2, 0.5) << path;
  }
}

TEST_F(AudioMixDialog, LoadStopsAtAMissingFileOrAFaultKeepingWhatItRead) {
  const std::string head = std::string(kAudioMixListHeader) + "\r\n";
  const std::string missing = scratch.File("missing.qxal"), broken = scratch.File("broken.qxal");
  std::ofstream(missing, std::ios::binary)
      << head << "2\r\n#/no/such/first.wav\r\n>1:80:\r\n#" << wav << "\r\n>0:100:\r\n";
  std::ofstream(broken, std::ios::binary)
      << head << "2\r\n#" << wav << "\r\n>0.5:70:\r\n\r\n#" << wav << "\r\n>1:1:\r\n";
  h.Dialogs()
      .On(kIddAudioMix)
      .Run([&](qxui::Dialog& d) {
        Add(d, m4a);
        h.Prompts().Clear();
        h.Prompts().AnswerPath(missing);
        d.Item(kIdcMixLoad).Click();
        EXPECT_EQ(MessageTexts(h),
                  std::vector<std::string>{FormatSettingsMessage(kFileReadFailedText, "/no/such/first.wav")});
        EXPECT_EQ(Document().mixer.TrackCount(), 0);
        EXPECT_EQ(d.Item(kIdcMixStart).Text(), "0");
        EXPECT_EQ(d.Item(kIdcMixVolume).Text(), "0");

        h.Prompts().Clear();
        h.Prompts().AnswerPath(broken);
        d.Item(kIdcMixLoad).Click();
        EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kListReadFailedText});
        ASSERT_EQ(Document().mixer.TrackCount(), 1);
        EXPECT_EQ(Document().mixer.Track(0).start, 0.5);
        EXPECT_EQ(d.Item(kIdcMixVolume).Text(), "70");
      })
      .Cancel();
  ASSERT_TRUE(h.Command(kCmdAudioTracks));
  EXPECT_EQ(h.Close(), 0);
}

TEST_F(AudioMixDialog, InfoDescribesAQxvTrackAsTheEnginesMovie) {
  const std::string qxv = exporttest::QxvFixture();
  ASSERT_FALSE(qxv.empty());
  // A track whose file has gone since it was added.
  const std::string gone = scratch.File("gone.wav");
  std::filesystem::copy_file(wav, gone);
  int32_t kind = 0;
  h.Dialogs().On(kIddFileInfo).Run([&](qxui::Dialog& d) { kind = static_cast<CDlgFileInfo&>(d).input.kind; });
  h.Dialogs()
      .On(kIddAudioMix)
      .Run([&](qxui::Dialog& d) {
        Add(d, gone);
        std::filesystem::remove(gone);
        h.Prompts().Clear();
        d.Item(kIdcMixInfo).Click();
        EXPECT_EQ(MessageTexts(h), std::vector<std::string>{FormatSettingsMessage(kNoAccessText, gone)});
        Add(d, qxv);
        ASSERT_EQ(Document().mixer.TrackCount(), 2);
        d.Item(kIdcMixInfo).Click();
      })
      .Cancel();
  ASSERT_TRUE(h.Command(kCmdAudioTracks));
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
}  // namespace qx::cutter
