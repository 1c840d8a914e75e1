// "動画 [無劣化]" from the cutter's command, offscreen: the save chooser by
// the kind of the range's first item (QXV, WMV, AVI) with the type's
// extension added, the job with its caption and colour, the outputs measured
// with ffprobe; the command greyed over an MP4; the write test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cutter/export/lossless_export.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/lossless_command.h"
#include "engine/media/sound/audio_sink.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

class CutterLossless : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
    auto app = std::make_unique<CQXVEditApp>();
    app->soundSink = [] { return std::make_unique<FakeAudioSink>(); };
    ASSERT_TRUE(h.Start(std::move(app)));
    view = h.App<CQXVEditApp>().View();
  }
  // Opens the files as the list and marks start .. end.
  void Open(const std::vector<std::string>& files, double start, double end) {
    view->GetDocument()->OpenMovie(files[0]);
    for (size_t i = 1; i < files.size(); ++i) view->GetDocument()->AddMovie(files[i]);
    ASSERT_EQ(view->Session().List().Count(), static_cast<int>(files.size()));
    ControlBarState& bar = view->ControlBar().state;
    bar.SetStartMark(start);
    bar.SetEndMark(end);
  }
  // Runs the command into `name` (no extension) and waits for the job's end.
  void Cut(const std::string& name) {
    h.Prompts().Clear();
    h.Prompts().AnswerPath(scratch.File(name));
    ASSERT_TRUE(h.Command(kCmdLosslessCut));
    ASSERT_TRUE(h.RunUntil([&] { return !view->JobRunning(); }, 60000));
    EXPECT_EQ(view->Session().Job().busy.load(), 0);
  }
  std::string ChooserTitle() {
    const auto records = h.Prompts().Records();
    return records.empty() ? std::string() : records[0].text;
  }

  ProgramHarness h{"cutter"};
  qxtest::ScratchDir scratch{"cutter-lossless-ui"};
  CQXVEditView* view = nullptr;
};

TEST_F(CutterLossless, TheChooserAndTheCopyFollowTheFirstItemsKind) {
  // Two QXV items, 0.5 .. 3.5 s: 75 pictures and the frame holding the end.
  const std::string qxv = exporttest::QxvFixture();
  ASSERT_FALSE(qxv.empty());
  Open({qxv, qxv}, 0.5, 3.5);
  EXPECT_TRUE(h.State(kCmdLosslessCut).enabled);
  Cut("cut");
  EXPECT_EQ(ChooserTitle(), kNewQxvName);
  EXPECT_EQ(h.Prompts().Records().at(0).initial, std::filesystem::path(qxv).parent_path().string() + "/" + kNewQxvName)
      << "the chooser opens in the movie's folder";
  EXPECT_TRUE(MessageTexts(h).empty()) << MessageTexts(h)[0];
  EXPECT_EQ(view->Session().Job().Caption(), kLosslessCaption);
  EXPECT_EQ(view->Session().Job().Colour(), kJobColourSingle);
  exporttest::Probe p = exporttest::ProbeFile(scratch.File("cut.qxv"));
  EXPECT_EQ(p.tag, "QXV6");
  EXPECT_EQ(p.frames, 76);
  EXPECT_EQ(p.audioCodec, "pcm_s16le");
  // The first item's pictures start with the frame holding 0.5 s (0.48 s),
  // so 0.02 s of silence brings its sound up to them before the second item.
  EXPECT_NEAR(p.audioSeconds, 3.02, 0.002);

  // A WMV item: the WMV chooser and an ASF file of the source's codings.
  const std::string wmv = exporttest::Fixture("c.wmv");
  Open({wmv}, 0.4, 1.6);
  EXPECT_TRUE(h.State(kCmdLosslessCut).enabled);
  Cut("cut");
  EXPECT_EQ(ChooserTitle(), kNewWmvName);
  p = exporttest::ProbeFile(scratch.File("cut.wmv"));
  EXPECT_EQ(p.audioCodec, "wmav2");
  std::string count;
  qxtest::RunCommand(
      "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of "
      "csv=p=0 '" +
          scratch.File("cut.wmv") + "'",
      &count);
  EXPECT_NEAR(std::atoi(count.c_str()), 30, 1);

  // An AVI item (every picture a key frame): the AVI chooser, the range's
  // pictures exactly (frames 10 .. 39: the one at the end mark is past it,
  // as in the encoded export, and the pictures last as long as the sound).
  const std::string avi = exporttest::Fixture("b.avi");
  Open({avi}, 0.4, 1.6);
  Cut("cut");
  EXPECT_EQ(ChooserTitle(), kNewAviName);
  p = exporttest::ProbeFile(scratch.File("cut.avi"));
  EXPECT_EQ(p.frames, 30);
  EXPECT_NEAR(p.audioSeconds, 1.2, 0.002);

  // A folder that does not exist fails the write test; nothing starts.
  h.Prompts().Clear();
  h.Prompts().AnswerPath(scratch.File("no/such/folder/cut.avi"));
  ASSERT_TRUE(h.Command(kCmdLosslessCut));
  EXPECT_FALSE(view->JobRunning());
  EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kNotWritableText});

  // An MP4 is not copied losslessly.
  Open({exporttest::Fixture("a.mp4")}, -1, -1);
  EXPECT_FALSE(h.State(kCmdLosslessCut).enabled);
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
}  // namespace qx::cutter
