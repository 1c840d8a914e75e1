// "動画 [逆再生](R)..." from the cutter's commands, offscreen: its enable rule
// over the items of the cut range, the refusal of a two-pass WMV setting,
// and a QXV movie written backwards whose sound is sox's reverse of the
// source's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/select_dialog.h"
#include "tests/cutter/export/reverse_test_support.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

// Baseline movie that the reverse rule accepts. The rule test copies it and changes one field at a
// time, so a failing case points at that field.
CutItemInfo Qxv() {
  CutItemInfo i;
  i.path = "a.qxv";
  i.kind = kKindQxv;
  i.sourceEnd = i.sourceLength = 2.0;
  i.streams = kStreamVideo | kStreamAudio;
  i.videoCodec = 0x36565851;  // "QXV6"
  i.audioRate = 44100;
  i.audioChannels = 2;
  i.audioBits = 16;
  i.width = 320;
  i.height = 240;
  return i;
}

TEST(ReverseCommandRules, EveryItemIsAQxvMovieLikeTheFirst) {
  // The change is applied to the second item only. The lambdas capture nothing, so they convert to
  // plain function pointers. 0x37565851 differs from the baseline codec in its top byte alone,
  // which reads "QXV7" in memory order.
  struct Case {
    const char* what;
    void (*change)(CutItemInfo&);
    bool enabled;
  } cases[] = {
      {"the same movies", [](CutItemInfo&) {}, true},
      {"another kind", [](CutItemInfo& i) { i.kind = kKindMediaFoundation; }, false},
      {"another codec", [](CutItemInfo& i) { i.videoCodec = 0x37565851; }, false},
      {"another rate", [](CutItemInfo& i) { i.audioRate = 48000; }, false},
      {"mono", [](CutItemInfo& i) { i.audioChannels = 1; }, false},
      {"8 bits", [](CutItemInfo& i) { i.audioBits = 8; }, false},
      {"another size", [](CutItemInfo& i) { i.width = 640; }, false},
      {"no sound", [](CutItemInfo& i) { i.streams = kStreamVideo; }, false},
  };
  // Both ends are inclusive: 0 to 1 covers the two items.
  CutRange both;
  both.startItem = 0;
  both.endItem = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CutList list;
    list.AddItem(Qxv());
    CutItemInfo second = Qxv();
    c.change(second);
    list.AddItem(second);
    EXPECT_EQ(ReverseCommandEnabled(list, both, false, false), c.enabled);
    // The changed item alone is a range of its own first item.
    CutRange alone;
    // With start and end both 1, the changed item is compared with itself, so another codec, rate
    // or size no longer matters. The "no sound" movie, for example, is refused beside the baseline
    // but accepted alone; only the kind still refuses.
    alone.startItem = alone.endItem = 1;
    EXPECT_EQ(ReverseCommandEnabled(list, alone, false, false), second.kind == kKindQxv);
  }
  CutList list;
  list.AddItem(Qxv());
  CutRange one;
  EXPECT_FALSE(ReverseCommandEnabled(list, one, true, false)) << "a job runs";
  EXPECT_FALSE(ReverseCommandEnabled(list, one, false, true)) << "audio track mode";
  // With no items there is no first movie to compare with, so the answer has to be false.
  EXPECT_FALSE(ReverseCommandEnabled(CutList(), one, false, false));
  CutItemInfo silent = Qxv();
  // Only the audio bit is set: the item has sound but no video, and being a QXV movie is not
  // enough.
  silent.streams = kStreamAudio;
  CutList noPicture;
  noPicture.AddItem(silent);
  EXPECT_FALSE(ReverseCommandEnabled(noPicture, one, false, false)) << "no picture";
}

TEST(ReverseCommand, WritesTheQxvBackwardsAndRefusesTwoPassWmv) {
  if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string qxv = reversetest::StripeQxv(false);
  ASSERT_FALSE(qxv.empty());
  ProgramHarness h{"cutter"};
  qxtest::ScratchDir scratch{"cutter-reverse-ui"};
  ASSERT_TRUE(StartCutter(h));
  CQXVEditView* view = &View(h);
  view->GetDocument()->OpenMovie(qxv);
  ASSERT_EQ(view->Session().List().Count(), 1);
  EXPECT_TRUE(h.State(kCmdReverseCut).enabled);

  // A two-pass WMV setting is refused before the save chooser.
  h.App<CQXVEditApp>().settings.config.wmvMethod = 2;
  // The answers are queued before the command because the dialog opens and closes inside
  // h.Command; the results are checked as soon as it returns.
  h.Dialogs()
      .On(362)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Text(), kReverseCaption);
        ASSERT_EQ(d.Item(kIdcSelectCombo).Count(), 4);
        EXPECT_TRUE(d.Item(kIdcPitchOn).IsVisible());
      })
      .Select(kIdcSelectCombo, 1)
      .Ok();
  ASSERT_TRUE(h.Command(kCmdReverseCut));
  EXPECT_FALSE(view->JobRunning());
  EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kReverseTwoPassText});
  // The one record is the refusal message itself; a save chooser would have added a second.
  EXPECT_TRUE(h.Prompts().Records().size() == 1) << "no save chooser";

  // QXV: the extension added, the sound sox's reverse of the source's.
  h.Prompts().Clear();
  // wmvMethod is still 2 here, so this run also shows that the two-pass setting does not stop
  // entry 0, the QXV one.
  h.Dialogs().On(362).Select(kIdcSelectCombo, 0).Ok();
  const std::string out = scratch.File("backwards");
  h.Prompts().AnswerPath(out);
  ASSERT_TRUE(h.Command(kCmdReverseCut));
  // The command returns while the job may still be running, so the file can be checked only after
  // this wait.
  ASSERT_TRUE(h.RunUntil([&] { return !view->JobRunning(); }, 60000));
  // The index is safe: gtest evaluates the streamed message only on failure, when the list has an
  // entry.
  EXPECT_TRUE(MessageTexts(h).empty()) << MessageTexts(h)[0];
  ASSERT_TRUE(std::filesystem::exists(out + ".qxv"));
  const std::string ref = scratch.File("ref.wav");
  ASSERT_EQ(
      qxtest::RunCommand("sox '" + reversetest::Made("s.wav", reversetest::Recipe("wav")) + "' '" + ref + "' reverse"),
      0);
  const auto theirs = exporttest::DecodedPcm(ref, scratch.File("ref.pcm"));
  const auto ours = exporttest::DecodedPcm(out + ".qxv", scratch.File("ours.pcm"));
  // Sizes come first, so a missing or extra stretch of sound shows up as a length error. The
  // samples must then match exactly, with no tolerance.
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_TRUE(ours == theirs);

  // Not in audio track mode, nor while the list holds another kind.
  view->GetDocument()->AddMovie(exporttest::Fixture("a.mp4"));
  // The rule looks only at items inside the cut range, so the end mark is moved to take in the
  // added MP4.
  view->ControlBar().state.SetEndMark(3.0);
  EXPECT_FALSE(h.State(kCmdReverseCut).enabled);
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
}  // namespace qx::cutter
