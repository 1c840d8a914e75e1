// The speech file creator (dialog 246, command 33337): WAV files checked
// with soxi and sox, Play with each word selected in the text, closing
// during Play, the state kept between openings, tag insertion and reset.
// Screenshots go to build/test-artifacts/picture/core/speech/.
#include "picture/create/voice_dialog.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace voice_dialog_test {

namespace fs = std::filesystem;

std::string Shot(const std::string& name) {
  return qxuitest::ArtifactPath("picture/core/speech", name);
}

struct SpeechRig {
  PictureProgram p;
  // Borrowed from the document inside p, so it is null until Start succeeds and must not be used
  // after p is gone.
  SpeechCreatorState* state = nullptr;
  int english = -1;

  // timeScale: how fast the fake device plays (0: at once).
  bool Start(double timeScale = 0.0) {
    if (!p.Start({})) return false;
    state = p.doc->Extensions().Find<SpeechCreatorState>();
    if (!state) return false;
    // The factory is kept and called later, after Start has returned, so it captures timeScale by
    // value.
    state->tts.SetSoundDevice([timeScale] { return std::make_unique<FakeAudioSink>(timeScale); });
    english = state->tts.FindVoice("English (America)");
    // A negative index means the voice was not found. Failing here stops the test before such an
    // index reaches the voice list.
    return english >= 0;
  }
};

struct WavInfo {
  int rate = 0, channels = 0, bits = 0;
  double seconds = 0, rms = 0;
};

WavInfo Measure(const std::string& path) {
  WavInfo w;
  // A command that exits with an error yields an empty string, which atoi and atof turn into 0;
  // the exact checks on rate, channels and bits then fail.
  auto run = [](const std::string& command) {
    std::string out;
    return qxtest::RunCommand(command, &out) == 0 ? out : std::string();
  };
  // The single quotes let the path contain spaces; the path itself must not contain a single
  // quote.
  w.rate = std::atoi(run("soxi -r '" + path + "'").c_str());
  w.channels = std::atoi(run("soxi -c '" + path + "'").c_str());
  w.bits = std::atoi(run("soxi -b '" + path + "'").c_str());
  w.seconds = std::atof(run("soxi -D '" + path + "'").c_str());
  // sox prints the stat report on stderr, so 2>&1 is needed to capture it; -n means no audio is
  // written.
  const std::string stat = run("sox '" + path + "' -n stat 2>&1");
  const size_t at = stat.find("RMS     amplitude:");
  // The label is 18 characters long, 3 + 5 blanks + 10, and atof skips the blanks before the
  // number. Without the label rms stays 0.
  if (at != std::string::npos) w.rms = std::atof(stat.c_str() + at + 18);
  return w;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(VoiceDialogTest, SpeechFilesAsSoxMeasuresThem) {
  if (!qxtest::HaveProgram("soxi")) QX_SKIP_WITHOUT_TOOL("soxi");
  SpeechRig rig;
  ASSERT_TRUE(rig.Start());
  struct Run {
    const char* name;
    const char* text;
    // Both are slider positions, not the values spoken of in the labels: rate 10 is the middle,
    // shown as 0.
    int rate, volume;
    // Character offsets with the end excluded: {6, 11} is "world" in "hello world".
    std::pair<int, int> selection;  // none when equal
  };
  // The order matters: the results are taken out by index after the loop, so a new case belongs at
  // the end.
  const Run runs[] = {
      {"plain.wav", "hello world", 10, 100, {0, 0}},
      {"silence.wav", "hello <silence msec=\"1000\"/>world", 10, 100, {0, 0}},
      {"slow.wav", "hello world", 0, 100, {0, 0}},
      {"fast.wav", "hello world", 20, 100, {0, 0}},
      {"quiet.wav", "hello world", 10, 0, {0, 0}},
      {"world.wav", "hello world", 10, 100, {6, 11}},
  };
  std::vector<WavInfo> got;
  for (const Run& r : runs) {
    const std::string out = rig.p.File(r.name);
    std::string rateLabel;
    rig.p.h.Dialogs()
        .On(kIddMakeVoice)
        .Select(kIdcVoiceEngine, rig.english)
        .Set(kIdcVoiceText, r.text)
        .Slide(kIdcVoiceRate, r.rate)
        .Slide(kIdcVoiceVolume, r.volume)
        .Run([&](qxui::Dialog& d) {
          // The references stay good because this step runs inside the Command call further down,
          // in the same turn of the loop. The selection is made after the text is set and just
          // before Write.
          rateLabel = d.Item(kIdcVoiceRateLabel).Text();
          if (r.selection.first != r.selection.second)
            d.Item(kIdcVoiceText).SetSel(r.selection.first, r.selection.second);
        })
        .Click(kIdcVoiceWrite)
        .Ok();
    rig.p.h.Prompts().AnswerPath(out);
    ASSERT_TRUE(rig.p.h.Command(33337));
    // Position 0 must read "-10", 10 must read "0" and 20 must read "10".
    EXPECT_EQ(rateLabel, std::to_string(r.rate - 10)) << r.name;
    ASSERT_TRUE(fs::exists(out)) << r.name;
    got.push_back(Measure(out));
    EXPECT_EQ(got.back().rate, 44100) << r.name;
    EXPECT_EQ(got.back().channels, 2) << r.name;
    EXPECT_EQ(got.back().bits, 16) << r.name;
    std::printf("%s: %.3f s, RMS %.4f\n", r.name, got.back().seconds, got.back().rms);
  }
  const WavInfo &plain = got[0], &silence = got[1], &slow = got[2], &fast = got[3], &quiet = got[4], &world = got[5];
  EXPECT_GT(plain.seconds, 0.4);
  EXPECT_GT(plain.rms, 0.02);
  // The tag asks for 1000 ms; 0.9 s leaves a tenth of a second for differences in how the words
  // are joined.
  EXPECT_GT(silence.seconds, plain.seconds + 0.9);
  EXPECT_GT(slow.seconds, fast.seconds * 1.5);
  // Volume 0 still has to give a file of the full format, only without audible sound.
  EXPECT_LT(quiet.rms, 0.0005);
  EXPECT_LT(world.seconds, plain.seconds * 0.8);
  // Together with the length check this shows that the selected word alone was spoken, rather than
  // a short file of silence.
  EXPECT_GT(world.rms, 0.02);
  // No word was reported for a file: nothing was selected.
  EXPECT_TRUE(rig.p.Messages().empty());
  // Any other extension here would be a working file left behind by a write.
  for (const auto& e : fs::directory_iterator(rig.p.dir)) EXPECT_EQ(e.path().extension(), ".wav") << e.path();
}

TEST(VoiceDialogTest, AFailedWriteShowsTheMessageAndKeepsTheOldFile) {
  SpeechRig rig;
  ASSERT_TRUE(rig.Start());
  const std::string out = rig.p.File("kept.wav");
  const std::string old = "an older file";
  std::ofstream(out, std::ios::binary) << old;
  const std::string blocker = rig.p.File("plain");
  // A regular file named "plain" makes "plain/speech.wav" impossible to create, whatever the
  // rights of the user running the test.
  std::ofstream(blocker) << "x";

  // A disk that fills up on the way, and a folder that is a file.
  const struct {
    std::string path;
    // In bytes, 0 for no limit. At 176,400 bytes a second 4096 is about 0.02 s of sound, so the
    // write breaks off early in "hello world".
    uint64_t limit;
  } cases[] = {{out, 4096}, {blocker + "/speech.wav", 0}};
  for (const auto& c : cases) {
    rig.p.h.Dialogs()
        .On(kIddMakeVoice)
        .Select(kIdcVoiceEngine, rig.english)
        .Set(kIdcVoiceText, "hello world")
        .Click(kIdcVoiceWrite)
        .Ok();
    rig.p.h.Prompts().AnswerPath(c.path);
    // An ASSERT that fails inside the lambda leaves only the lambda; the test then goes on to the
    // message check.
    if (c.limit)
      UnderFileSizeLimit(c.limit, [&] { ASSERT_TRUE(rig.p.h.Command(33337)); });
    else
      ASSERT_TRUE(rig.p.h.Command(33337));
    const std::vector<std::string> messages = rig.p.Messages();
    ASSERT_FALSE(messages.empty()) << c.path;
    EXPECT_EQ(messages.back(), kVoiceWriteFailed);
    rig.p.h.Prompts().Clear();
  }
  // The failed write was aimed at this very path, so new sound must not replace the old file until
  // it is complete.
  EXPECT_EQ(Bytes(out), old);
  EXPECT_EQ(Bytes(blocker), "x");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(rig.p.dir)) left.push_back(e.path().filename().string());
  // Just kept.wav and plain: neither failure leaves a partial file.
  EXPECT_EQ(left.size(), 2u);
}

TEST(VoiceDialogTest, MalformedTagsAreReportedAndWriteNothing) {
  SpeechRig rig;
  ASSERT_TRUE(rig.Start());
  const std::string out = rig.p.File("bad.wav");
  // The emph tag is never closed. The path is answered all the same, so a missing file is due to
  // the text and not to a cancelled prompt.
  rig.p.h.Dialogs().On(kIddMakeVoice).Set(kIdcVoiceText, "<emph>hello").Click(kIdcVoiceWrite).Ok();
  rig.p.h.Prompts().AnswerPath(out);
  ASSERT_TRUE(rig.p.h.Command(33337));
  const std::vector<std::string> messages = rig.p.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], kVoiceTextProblem);
  EXPECT_FALSE(fs::exists(out));
}

// Plays and waits (handling events) until the dialog's timer has seen the
// end.
void PlayToTheEnd(qxui::Dialog& d) {
  // The cast is unchecked, so this may be called only from a script on kIddMakeVoice.
  auto& dialog = static_cast<CDlgMakeVoice&>(d);
  d.Item(kIdcVoicePlay).Click();
  // These checks hold even with a device that plays at once: the end is noticed by the timer, and
  // no events are handled between the click and the wait.
  EXPECT_TRUE(dialog.Speaking());
  EXPECT_EQ(d.Item(kIdcVoicePlay).Text(), "停止(&P)");
  EXPECT_TRUE(d.Item(kIdcVoiceText).IsReadOnly());
  EXPECT_FALSE(d.Item(kIdcVoiceWrite).IsEnabled());
  // The time limit turns a play that never ends into a failed check instead of a hanging test.
  EXPECT_TRUE(qxui::WaitWhileProcessing([&] { return !dialog.Speaking(); }, qxtest::kHangMs));
}

TEST(VoiceDialogTest, PlaySelectsEachWordAtItsPlaceInTheWholeText) {
  SpeechRig rig;
  ASSERT_TRUE(rig.Start());
  using Selections = std::vector<std::pair<int, int>>;
  Selections whole, part;
  bool editableAfter = false;
  rig.p.h.Dialogs()
      .On(kIddMakeVoice)
      .Select(kIdcVoiceEngine, rig.english)
      .Set(kIdcVoiceText, "hello world")
      .Screenshot(Shot("idle.png"))
      .Run([&](qxui::Dialog& d) {
        PlayToTheEnd(d);
        whole = static_cast<CDlgMakeVoice&>(d).WordSelections();
        // Playing moves the selection from word to word, so it is set afresh here to limit the
        // second play to "world".
        d.Item(kIdcVoiceText).SetSel(6, 11);
        PlayToTheEnd(d);
        part = static_cast<CDlgMakeVoice&>(d).WordSelections();
        editableAfter = !d.Item(kIdcVoiceText).IsReadOnly() && d.Item(kIdcVoiceWrite).IsEnabled() &&
                        d.Item(kIdcVoicePlay).Text() == "再生(&P)";
      })
      .Ok();
  ASSERT_TRUE(rig.p.h.Command(33337));
  EXPECT_EQ(whole, (Selections{{0, 5}, {6, 11}}));
  // The offsets count from the start of the whole text, so "world" spoken alone is still {6, 11}
  // and not {0, 5}. The first play's words are gone: the list starts over with each Play.
  EXPECT_EQ(part, (Selections{{6, 11}}));
  EXPECT_TRUE(editableAfter);
}

TEST(VoiceDialogTest, ClosingDuringPlayStopsAndReopeningShowsTheSameState) {
  SpeechRig rig;
  // At time scale 0 the speech could be over before OK is clicked; in real time it is certain to
  // be cut off.
  ASSERT_TRUE(rig.Start(1.0));  // a device that plays in real time
  std::string longText;
  for (int i = 0; i < 200; ++i) longText += "word ";  // a minute of speech
  rig.p.h.Dialogs()
      .On(kIddMakeVoice)
      .Select(kIdcVoiceEngine, rig.english)
      .Set(kIdcVoiceText, longText)
      .Slide(kIdcVoiceRate, 3)
      .Slide(kIdcVoiceVolume, 37)
      .Check(kIdcVoiceXml, 0)
      .Run([&](qxui::Dialog& d) {
        d.Item(kIdcVoicePlay).Click();
        auto& dialog = static_cast<CDlgMakeVoice&>(d);
        // Playing until the first word is shown.
        EXPECT_TRUE(qxui::WaitWhileProcessing([&] { return !dialog.WordSelections().empty(); }, qxtest::kHangMs));
        d.SaveScreenshot(Shot("playing.png"));
      })
      .Ok();
  ASSERT_TRUE(rig.p.h.Command(33337));
  CTtsEx& tts = rig.state->tts;
  // Checked after the command has returned: closing must have ended both the sound and the
  // synthesis thread, not merely asked them to stop.
  EXPECT_FALSE(tts.IsSpeaking());
  EXPECT_FALSE(tts.SynthesisThread().Running());
  // 44,100 samples * 2 channels * 2 bytes = 176,400 bytes a second, so this is under 30 s of the
  // minute and shows that the rest was never handed over.
  EXPECT_LT(tts.HandedBytes(), 176400 * 30);

  // The starting values differ from everything expected below, so a script step that did not run
  // cannot pass.
  struct Shown {
    int voice = -1, rate = -1, volume = -1, xml = -1;
    std::string text, rateLabel, volumeLabel;
    bool tagEnabled = true;
  } shown;
  rig.p.h.Dialogs()
      .On(kIddMakeVoice)
      .Run([&](qxui::Dialog& d) {
        shown.voice = d.Item(kIdcVoiceEngine).CurSel();
        shown.rate = d.Item(kIdcVoiceRate).Pos();
        shown.volume = d.Item(kIdcVoiceVolume).Pos();
        shown.xml = d.Item(kIdcVoiceXml).Check();
        shown.text = d.Item(kIdcVoiceText).Text();
        shown.rateLabel = d.Item(kIdcVoiceRateLabel).Text();
        shown.volumeLabel = d.Item(kIdcVoiceVolumeLabel).Text();
        // Either control being enabled makes this true; the expected false therefore needs both
        // off, which goes with the XML box being unchecked.
        shown.tagEnabled = d.Item(kIdcVoiceTag).IsEnabled() || d.Item(kIdcVoiceInsert).IsEnabled();
      })
      .Cancel();
  ASSERT_TRUE(rig.p.h.Command(33337));
  EXPECT_EQ(shown.voice, rig.english);
  EXPECT_EQ(shown.rate, 3);
  EXPECT_EQ(shown.volume, 37);
  EXPECT_EQ(shown.xml, 0);
  EXPECT_EQ(shown.text, longText);
  EXPECT_EQ(shown.rateLabel, "-7");
  EXPECT_EQ(shown.volumeLabel, "37");
  EXPECT_FALSE(shown.tagEnabled);
}

TEST(VoiceDialogTest, NothingInTheDialogCutsAFileShortWhileItIsWritten) {
  SpeechRig rig;
  ASSERT_TRUE(rig.Start());
  std::string longText;
  for (int i = 0; i < 200; ++i) longText += "word ";  // a minute of speech
  const std::string out = rig.p.File("long.wav");
  // Both start at the failing value, so the test cannot pass if the timer never fires during the
  // write.
  struct During {
    bool writing = false, anyEnabled = true;
  } during;
  bool openAfter = false;
  rig.p.h.Dialogs()
      .On(kIddMakeVoice)
      .Select(kIdcVoiceEngine, rig.english)
      .Set(kIdcVoiceText, longText)
      .Check(kIdcVoiceXml, 0)
      .Run([&](qxui::Dialog& d) {
        // Runs in the messages the write lets through while it waits.
        QTimer::singleShot(0, [&] {
          auto& dialog = static_cast<CDlgMakeVoice&>(d);
          // The timer is set up in the step before the Write click, because that click does not
          // return until the file is done.
          during.writing = dialog.Writing();
          during.anyEnabled = false;
          // Covers the ways to start another job, reset the text or leave the dialog; a single
          // enabled one spoils the result.
          for (int id : {kIdcVoicePlay, kIdcVoiceWrite, kIdcVoiceReset, int(qxui::kIdOk), int(qxui::kIdCancel)})
            during.anyEnabled |= d.Item(id).IsEnabled();
          d.Item(kIdcVoicePlay).Click();
          d.Item(qxui::kIdOk).Click();
          // No button stands in the way here, so the dialog itself has to refuse the close while
          // it writes.
          qxui::WidgetOf(d)->window()->close();  // the close box, as Escape
        });
      })
      .Click(kIdcVoiceWrite)
      .Run([&](qxui::Dialog& d) { openAfter = qxui::WidgetOf(d)->window()->isVisible(); })
      .Ok();
  rig.p.h.Prompts().AnswerPath(out);
  ASSERT_TRUE(rig.p.h.Command(33337));
  EXPECT_TRUE(during.writing);
  EXPECT_FALSE(during.anyEnabled);
  // Taken in the step after Write: the dialog outlived the OK click and the close, and only the
  // script's final Ok ends it.
  EXPECT_TRUE(openAfter);
  EXPECT_TRUE(rig.p.Messages().empty());
  // 44,100 Hz 16-bit stereo: more than 40 s of the minute.
  ASSERT_TRUE(fs::exists(out));
  EXPECT_GT(fs::file_size(out), 40u * 176400u);
}

TEST(VoiceDialogTest, TagsGoInAtTheCaretAndResetAsksFirst) {
  SpeechRig rig;
  ASSERT_TRUE(rig.Start());
  std::string inserted, undone, withSelection, afterCancel, afterOk;
  int rateAfterCancel = -1, rateAfterOk = -1;
  rig.p.h.Dialogs()
      .On(kIddMakeVoice)
      .Set(kIdcVoiceText, "ab")
      .Select(kIdcVoiceTag, 5)
      .Slide(kIdcVoiceRate, 4)
      .Run([&](qxui::Dialog& d) {
        qxui::Control text = d.Item(kIdcVoiceText);
        text.SetSel(1, 1);
        d.Item(kIdcVoiceInsert).Click();
        inserted = text.Text();
        // One Undo has to remove the whole tag, so the insertion must be a single editing step.
        EXPECT_TRUE(text.Undo());
        undone = text.Text();
        text.SetSel(0, 1);
        // With "a" selected Insert is expected to do nothing: it neither replaces the selection
        // nor adds the tag beside it.
        d.Item(kIdcVoiceInsert).Click();
        withSelection = text.Text();
      })
      .Run([&](qxui::Dialog& d) {
        d.Item(kIdcVoiceReset).Click();  // answered with Cancel
        afterCancel = d.Item(kIdcVoiceText).Text();
        rateAfterCancel = d.Item(kIdcVoiceRate).Pos();
        d.Item(kIdcVoiceReset).Click();  // answered with OK
        afterOk = d.Item(kIdcVoiceText).Text();
        rateAfterOk = d.Item(kIdcVoiceRate).Pos();
      })
      .Ok();
  // Queued in the order of the two Reset clicks: Cancel must leave the text and rate 4 alone, OK
  // must clear the text and put the rate back to 10.
  rig.p.h.Prompts().AnswerMessageBox(qxui::kIdCancel);
  rig.p.h.Prompts().AnswerMessageBox(qxui::kIdOk);
  ASSERT_TRUE(rig.p.h.Command(33337));
  EXPECT_EQ(inserted, "a<silence msec=\"0\"/>b");
  EXPECT_EQ(undone, "ab");
  EXPECT_EQ(withSelection, "ab");
  EXPECT_EQ(afterCancel, "ab");
  EXPECT_EQ(rateAfterCancel, 4);
  EXPECT_EQ(afterOk, "");
  EXPECT_EQ(rateAfterOk, 10);
  const std::vector<std::string> messages = rig.p.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], kVoiceResetQuestion);
  // The tag index stays through a reset and is kept.
  EXPECT_EQ(rig.state->tag, 5);
  EXPECT_EQ(rig.state->ratePosition, 10);
}

}  // namespace voice_dialog_test
}  // namespace qx::picture
