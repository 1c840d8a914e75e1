// The video mixer settings program's main dialog driven by control id:
// sources added, placed, coloured, ordered, edited and deleted; the preview
// it paints; stream sources from recorders in other processes; the
// publication read by another process and setup.bin written by OK.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/mixer_settings/video_mixer_settings.h"
#include "common/streammem/stream_memory.h"
#include "platform/text.h"
#include "tests/common/streammem/helper/helper_process.h"
#include "tests/mixers/video/ui/vmixer_test_util.h"
#include "tests/ui/support/inject.h"

namespace qx::mixers {
namespace {

using vmixertest::kBlue;
using vmixertest::kGreen;
using vmixertest::kRed;
using vmixertest::kWhite;
using vmixertest::Near;

// Adds nothing to the shared fixture. TEST_F pastes its first argument into a class name, so the
// fixture needs an unqualified name in this namespace.
class VMixerDlg : public vmixertest::VMixerDlg {};

// A folder counts as existing too, and every failure of stat, a denied path included, reads as
// absent.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Reads the texts back from the control itself, so index i of the result is the item that
// Select(i) picks. The order runs from the rearmost source to the front-most.
std::vector<std::string> ListShown(CQXVVMixerSetupDlg& d) {
  std::vector<std::string> lines;
  for (int i = 0; i < d.Item(kIdcSources).Count(); ++i) lines.push_back(d.Item(kIdcSources).ItemText(i));
  return lines;
}

// One dialog serves the whole test and each part builds on the one before: three sources through
// the edit and the refused files, four with the fitting path, none after the deletes, then the
// maximum. A part moved or dropped changes the counts after it.
TEST_F(VMixerDlg, SourcesArePlacedOrderedEditedAndDeleted) {
  Run([&](CQXVVMixerSetupDlg& d) {
    EXPECT_EQ(d.Text(), kVMixerCaption);
    h.Screenshot(d, "dialog_102");
    // The first picture: width 200 (size mode 4), at x = -50 (position 5),
    // brightness 100, translucency 50.
    AddPicture(d, pictures[0], [&](qxui::DialogActions& a) {
      a.Run([&](qxui::Dialog& p) {
         EXPECT_EQ(p.Text(), kAddPictureTitle);
         EXPECT_FALSE(p.Item(kIdcPicWidth).IsEnabled());
         EXPECT_FALSE(p.Item(kIdcAdjustSlider[0]).IsEnabled());
         EXPECT_EQ(p.Item(kIdcPicWidth).Text(), "640");
       })
          .Select(kIdcSizeMode, 4)
          .Set(kIdcPicWidth, "200")
          .Click(kIdcEnter)
          .Select(kIdcPositionMode, 5)
          .Set(kIdcPosX, "-50")
          .Click(kIdcEnter)
          .Check(kIdcAdjustCheck[0])
          .Slide(kIdcAdjustSlider[0], 100)
          .Check(kIdcAdjustCheck[4])
          .Slide(kIdcAdjustSlider[4], 50)
          .Run([&](qxui::Dialog& p) {
            EXPECT_TRUE(p.Item(kIdcPicWidth).IsEnabled());
            EXPECT_FALSE(p.Item(kIdcPicHeight).IsEnabled());
            EXPECT_TRUE(p.Item(kIdcPosX).IsEnabled());
            // The height was not typed: it follows the width at the picture's 4:3 shape, 200 * 3 /
            // 4 = 150, and its field stays disabled in this size mode.
            EXPECT_EQ(p.Item(kIdcPicHeight).Text(), "150");
            EXPECT_EQ(p.Item(kIdcAdjustLabel[0]).Text(), "100");
            // Applied live, before OK.
            EXPECT_EQ(d.setup.Record(0).x, -50);
            h.Screenshot(p, "dialog_130_add_picture");
          })
          .Ok();
    });
    VideoMixerSource r = d.setup.Record(0);
    EXPECT_EQ(r.sizeMode, 4);
    EXPECT_EQ(r.width, 200);
    EXPECT_EQ(r.height, 150);
    EXPECT_EQ(r.positionMode, 5);
    EXPECT_EQ(r.x, -50);
    // Only x was typed. y is the centred place in the 480 rows of the output: (480 - 150) / 2 =
    // 165.
    EXPECT_EQ(r.y, 165);
    EXPECT_EQ(r.brightnessOn, 1);
    EXPECT_EQ(r.brightness, 100);
    EXPECT_EQ(r.translucencyOn, 1);
    EXPECT_EQ(r.translucency, 50);
    EXPECT_TRUE(d.setup.Changed());

    AddPicture(d, pictures[1]);
    AddPicture(d, pictures[2]);
    EXPECT_EQ(ListShown(d), pictures);
    // A source just added becomes the selected one, here the last of three. The deletes further
    // down rely on this.
    EXPECT_EQ(d.Item(kIdcSources).CurSel(), 2);

    // The second of three to the front.
    d.Item(kIdcSources).Select(1);
    d.Item(kIdcToFront).Click();
    // To the front means to the end of the list: of 0, 1, 2 the middle one moves and gives 0, 2,
    // 1. The selection follows the moved source from index 1 to 2, in the list and in the setup
    // alike.
    EXPECT_EQ(ListShown(d), (std::vector<std::string>{pictures[0], pictures[2], pictures[1]}));
    EXPECT_EQ(d.Item(kIdcSources).CurSel(), 2);
    EXPECT_EQ(d.setup.selection.load(), 2);

    // An edit cancelled puts the placement back; it was live meanwhile.
    d.Item(kIdcSources).Select(0);
    // The answers are queued before the click that opens the dialog, because that click returns
    // after the dialog has closed.
    h.Dialogs()
        .On(kIddAddPic)
        .Run([&](qxui::Dialog& p) {
          EXPECT_EQ(p.Text(), kChangeSourceTitle);
          h.Screenshot(p, "dialog_130_change");
        })
        .Select(kIdcPositionMode, 2)
        .Check(kIdcAdjustCheck[0], 0)
        .Run([&](qxui::Dialog&) {
          EXPECT_EQ(d.setup.Record(0).positionMode, 2);
          EXPECT_EQ(d.setup.Record(0).brightnessOn, 0);
        })
        .Cancel();
    d.Item(kIdcChange).Click();
    // Read afresh: r is a copy taken before the edit and would pass whatever Cancel did.
    r = d.setup.Record(0);
    EXPECT_EQ(r.positionMode, 5);
    EXPECT_EQ(r.x, -50);
    EXPECT_EQ(r.brightness, 100);

    // A file that gives no picture.
    const std::string junk = h.HomeFile("junk.png");
    std::ofstream(junk) << "no picture";
    h.Prompts().Clear();
    h.Prompts().AnswerPath(junk);
    d.Item(kIdcAddPicture).Click();
    const std::vector<qxui::PromptRecord> asked = h.Prompts().Records();
    // The file prompt is the first record and the message the second. Clearing the records
    // beforehand makes the count exact, and asserting it guards the index below.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].kind, qxui::PromptKind::MessageBox);
    EXPECT_EQ(asked[1].text, kUnusableFileMessage);
    EXPECT_EQ(d.setup.Count(), 3);

    // A picture whose path the settings' field cannot keep whole (259
    // UTF-16 units) is refused, not cut; one that fits is taken.
    std::string folder = h.HomeFile("");
    while (qx::Utf16Length(folder) < 240) folder += "静止画の保存先フォルダ/";
    std::filesystem::create_directories(folder);
    // Fills the name up to the limit in UTF-16 units, not bytes: a folder of 245 units gets 259 -
    // 4 - 245 = 10 letters, and \".png\" takes the last 4. The folder has to stay within 255
    // units, or the subtraction has no room left.
    const std::string fits = folder + std::string(kMixerSourceNameUnits - 4 - qx::Utf16Length(folder), 'p') + ".png";
    ASSERT_EQ(qx::Utf16Length(fits), kMixerSourceNameUnits);
    // The same name with one letter more, so 260 units: the shortest path that must be refused.
    // The substr offset is in bytes, which is what size() gives.
    const std::string tooLong = folder + "q" + fits.substr(folder.size());
    std::filesystem::copy_file(pictures[0], fits);
    std::filesystem::copy_file(pictures[0], tooLong);
    h.Prompts().Clear();
    h.Prompts().AnswerPath(tooLong);
    d.Item(kIdcAddPicture).Click();
    const std::vector<qxui::PromptRecord> refused = h.Prompts().Records();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[1].text, "「静止画」は 259 文字までで入力してください。");
    EXPECT_EQ(d.setup.Count(), 3);
    AddPicture(d, fits);
    ASSERT_EQ(d.setup.Count(), 4);
    EXPECT_EQ(qx::MixerSourceName(d.setup.Record(3)), fits);
    // Removes the source with the long path, still selected from being added, so three are left
    // for the loop that follows.
    d.Item(kIdcDelete).Click();

    // Deleted to empty: nothing selected, nothing to act on.
    for (int i = 0; i < 3; ++i) d.Item(kIdcDelete).Click();
    // Three clicks empty the list because each delete leaves another source selected as long as
    // there is one.
    EXPECT_TRUE(ListShown(d).empty());
    for (int id : {kIdcToFront, kIdcChange, kIdcDelete}) EXPECT_FALSE(d.Item(id).IsEnabled()) << id;

    // Sixteen sources: no seventeenth.
    for (int i = 0; i < kVideoMixerMaxSources; ++i) AddPicture(d, pictures[i % 3]);
    EXPECT_EQ(d.setup.Count(), kVideoMixerMaxSources);
    EXPECT_FALSE(d.Item(kIdcAddPicture).IsEnabled());
    EXPECT_FALSE(d.Item(kIdcAddMonitor).IsEnabled());
    h.Prompts().Clear();
    // Calls the handler directly, past the disabled button: it has to refuse by itself, before it
    // asks for a file.
    d.OnAddPicture();
    EXPECT_EQ(h.Prompts().Count(qxui::PromptKind::OpenFile), 0u);
    EXPECT_EQ(d.setup.Count(), kVideoMixerMaxSources);
  });
}

// The composition is driven by the test's clock, and NextPicture tells whether a new picture came.
// The colours are sampled at fractions of the preview, at the middle of a quadrant where one is
// meant, away from edges where scaling mixes neighbours.
TEST_F(VMixerDlg, PreviewShowsTheCompositionAtItsPlaceOnTheClock) {
  Run([&](CQXVVMixerSetupDlg& d) {
    d.Item(kIdcShowPreview).Click();
    ASSERT_EQ(d.Item(kIdcShowPreview).Check(), 1);
    EXPECT_TRUE(d.Item(kIdcSelectedOnly).IsEnabled());
    AddPicture(d, pictures[0]);  // fills 640 x 480
    ASSERT_TRUE(NextPicture(d));
    // At the place the dialog's layout gives it: 20 and 270 times the scale
    // factors, centred in the 450 x 253 box.
    double fx = 0, fy = 0;
    d.setup.Scale(&fx, &fy);
    const qxui::Rect place = d.PreviewPlace();
    const int boxW = static_cast<int>(450 * fx + 0.5), boxH = static_cast<int>(253 * fy + 0.5);
    // Each term is rounded by itself, as rounding the sum once could land a pixel away. At a scale
    // of 1 a picture 337 x 253 has its top at 270 + 0 and its left at (450 - 337) / 2 + 20 = 76.
    EXPECT_EQ(place.top, static_cast<int>(270 * fy + 0.5) + (boxH - place.Height()) / 2);
    EXPECT_EQ(place.left, (boxW - place.Width()) / 2 + static_cast<int>(20 * fx + 0.5));
    EXPECT_TRUE(Near(ShownAt(d, 0.25, 0.25), kRed));
    EXPECT_TRUE(Near(ShownAt(d, 0.75, 0.25), kGreen));
    EXPECT_TRUE(Near(ShownAt(d, 0.25, 0.75), kBlue));
    EXPECT_TRUE(Near(ShownAt(d, 0.75, 0.75), kWhite));
    h.Screenshot(d, "dialog_102_preview");

    // Mirror and flip are the camera's, not the preview's.
    d.Item(kIdcMirror).Click();
    d.Item(kIdcFlip).Click();
    ASSERT_TRUE(NextPicture(d));
    // One sample is enough: mirrored it would be green, flipped blue, and both together white.
    EXPECT_TRUE(Near(ShownAt(d, 0.25, 0.25), kRed));

    // A second picture (96 x 48, fitted: a band across the middle) in
    // front; front-most only leaves the first one out.
    AddPicture(d, pictures[1]);
    d.Item(kIdcFrontMostOnly).Click();
    ASSERT_TRUE(NextPicture(d));
    // Fitted to 640 wide, 96 x 48 becomes 640 x 320 and covers rows 80 to 400. The sample at 0.05
    // * 480 = 24 lies above that band, so it shows the black ground here and the first picture
    // once the option is off.
    EXPECT_TRUE(Near(ShownAt(d, 0.5, 0.05), 0xFF000000u));
    d.Item(kIdcFrontMostOnly).Click();
    ASSERT_TRUE(NextPicture(d));
    EXPECT_TRUE(Near(ShownAt(d, 0.25, 0.05), kRed));

    // Selected only: the first alone; then, with nothing selected, the
    // preview is left as it was.
    d.Item(kIdcSelectedOnly).Click();
    d.Item(kIdcSources).Select(0);
    ASSERT_TRUE(NextPicture(d));
    // Row 0.75 * 480 = 360 lies inside the second picture's band, so white here means that picture
    // is left out.
    EXPECT_TRUE(Near(ShownAt(d, 0.75, 0.75), kWhite));
    d.Item(kIdcDelete).Click();
    d.Item(kIdcDelete).Click();
    EXPECT_EQ(d.setup.selection.load(), -1);
    // With no selection no new picture is made, and the old pixels checked next stay on show.
    EXPECT_FALSE(NextPicture(d));
    EXPECT_TRUE(Near(ShownAt(d, 0.75, 0.75), kWhite));

    // 29.97 frames a second: rate 29970, and one second of clock composes
    // 30 frames.
    d.Item(kIdcSelectedOnly).Click();
    AddPicture(d, pictures[0]);
    d.Item(kIdcFps).Type("29.97");
    d.Item(kIdcApply).Click();
    EXPECT_EQ(d.setup.Rate(), 29970);
    Advance(d, 0);  // frame 0, due at once
    EXPECT_EQ(d.setup.FramesDue(), 1u);
    const uint64_t before = d.setup.PicturesMade();
    Advance(d, 1000);
    // Frame n falls due at n / 29.97 seconds: frame 29 at about 968 ms, frame 30 at about 1001 ms.
    // One second therefore covers frames 0 to 29, which is 30 frames. Frame 0 was made before the
    // count was taken, so 29 pictures are new.
    EXPECT_EQ(d.setup.FramesDue(), 30u);
    EXPECT_EQ(d.setup.PicturesMade() - before, 29u);

    // Hidden: the window is half as tall.
    const int tall = d.WindowRect().Height();
    d.Item(kIdcShowPreview).Click();
    EXPECT_EQ(d.WindowRect().Height(), static_cast<int>(std::lround(290 * fy)));
    EXPECT_GT(tall, d.WindowRect().Height());
    EXPECT_FALSE(d.Item(kIdcSelectedOnly).IsEnabled());
    h.Screenshot(d, "dialog_102_no_preview");
  });
}

// The dump command reads the settings memory from a process of its own, given the prefix under
// which the test's shared objects are named. The watch mapping is declared outside the run so that
// it outlives the program and can show the state it left.
TEST_F(VMixerDlg, PublishesEditsAndOkSavesWhatLoadsBack) {
  const std::string dump = std::string(QX_MIXER_DUMP) + " '" + ipc.prefix() + "'";
  SharedMemory watch;
  Run([&](CQXVVMixerSetupDlg& d) {
    EXPECT_TRUE(watch.Open(kVideoMixerMemoryName));
    ASSERT_NE(watch.Map(kVideoMixerMemoryBytes), nullptr);
    Advance(d, 300);
    // rfind from position 0 can match nowhere but at the start, so this is a starts-with test. The
    // counter is still 0 after 300 ms: it moves with edits, not with time.
    EXPECT_EQ(vmixertest::RunCapture(dump).rfind("counter 0 running 1 ", 0), 0u);
    d.Item(kIdcMirror).Click();
    Advance(d, 100);
    const std::string shown = vmixertest::RunCapture(dump);
    EXPECT_NE(shown.find("counter 1 running 1"), std::string::npos) << shown;
    EXPECT_NE(shown.find("output 640 x 480 rate 30000 front 0 mirror 1 flip 0 count 0"), std::string::npos) << shown;
    AddPicture(d, pictures[0]);
    AddPicture(d, pictures[2]);
    Advance(d, 100);
    EXPECT_NE(vmixertest::RunCapture(dump).find("count 2"), std::string::npos);
    // Typed without Apply: OK has to take the field itself, which the loaded width of 320
    // confirms.
    d.Item(kIdcWidth).Type("320");
    d.Item(qxui::kIdOk).Click();
  });
  EXPECT_EQ(h.FinishCode(), 0);
  // The camera's view sees the program gone.
  ASSERT_NE(watch.View(), nullptr);
  EXPECT_EQ(reinterpret_cast<const VideoMixerSettings*>(watch.View())->running, 0);
  const std::string path = VideoMixerSetupPath();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // A fixed part and one record for each source in use: 56 + 2 * 584 = 1224 bytes. Unused places
  // up to the maximum are not written.
  EXPECT_EQ(st.st_size, 56 + 584 * 2);
  VideoMixerConfig c;
  ASSERT_TRUE(LoadVideoMixerSetup(path, &c));
  EXPECT_EQ(c.width, 320);
  EXPECT_EQ(c.mirror, 1);
  ASSERT_EQ(c.count, 2);
  EXPECT_EQ(MixerSourceName(c.sources[1]), pictures[2]);
  h.Finish();
}

TEST_F(VMixerDlg, ASecondStartRaisesTheMinimisedWindowAndTheAboutBoxOpens) {
  Run([&](CQXVVMixerSetupDlg& d) {
    d.Show(qxui::kSwMinimize);
    h.RunPosted();
    ASSERT_TRUE(d.IsIconic());
    SingleInstance second;
    // A second claim in the same process stands in for a second start. It signals the holder of
    // the event, and the window is checked after the clock has moved on and the posted work has
    // run.
    EXPECT_EQ(second.Claim(kVideoMixerSetupEvent), SingleInstance::kSignalled);
    clock_->Advance(100);
    h.RunPosted();
    EXPECT_FALSE(d.IsIconic());
    EXPECT_TRUE(d.IsVisible());

    // The menu's answer and the About dialog's script have to be in place before the right click
    // that opens them.
    h.Prompts().AnswerMenu(kSysAbout);
    h.Dialogs().On(100).Run([&](qxui::Dialog& about) { h.Screenshot(about, "dialog_100_about"); }).Ok();
    qxuitest::MouseClick(d, QPoint(2, 2), Qt::RightButton);
    const std::vector<qxui::PromptRecord> asked = h.Prompts().Records();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().kind, qxui::PromptKind::Menu);
    bool aboutShown = false;
    for (const qxui::DialogRecord& r : h.Dialogs().Records()) aboutShown |= r.id == 100;
    EXPECT_TRUE(aboutShown);
  });
}

// A source is added first so that there is something to lose. The finish code is 0 after OK as
// well, so the absent file is what tells the two apart.
TEST_F(VMixerDlg, CancelSavesNothing) {
  Run([&](CQXVVMixerSetupDlg& d) {
    AddPicture(d, pictures[0]);
    d.Item(qxui::kIdCancel).Click();
  });
  EXPECT_EQ(h.FinishCode(), 0);
  EXPECT_FALSE(FileExists(VideoMixerSetupPath()));
}

TEST_F(VMixerDlg, StreamsOfRecordersAreOfferedByNameAndPreviewed) {
  StreamMemoryTimeouts t;
  t.ackMs = 2000;
  t.serverMutexMs = 2000;
  t.clientMutexMs = 1000;
  t.clientSliceMs = 100;
  qxtest::StreamHelper first(QX_STREAMMEM_HELPER, ipc.prefix(), t), second(QX_STREAMMEM_HELPER, ipc.prefix(), t);
  ASSERT_EQ(first.Ask("create 64 48 0"), "created 0");
  ASSERT_EQ(second.Ask("create 64 48 0"), "created 1");
  // The stream left over is the one created as 1, yet the dialog below offers it as \":0\": the
  // suffix numbers the streams now present, not the number given at creation.
  ASSERT_EQ(first.Ask("close"), "closed");
  // A frame of quadrants, rows bottom-up.
  std::vector<uint32_t> q = vmixertest::Quadrants(64, 48), up(q.size());
  // Row 0 goes to row 47 and row 47 to row 0, 64 pixels at a time, giving the bottom-up order the
  // stream carries.
  for (int y = 0; y < 48; ++y) std::copy(q.begin() + y * 64, q.begin() + (y + 1) * 64, up.begin() + (47 - y) * 64);
  const std::string frame = h.HomeFile("frame.raw");
  // The temporary stream closes at the end of the statement, so all 64 * 48 * 4 = 12288 bytes are
  // in the file before the helper is asked to read it.
  std::ofstream(frame, std::ios::binary).write(reinterpret_cast<const char*>(up.data()), up.size() * 4);

  Run([&](CQXVVMixerSetupDlg& d) {
    d.Item(kIdcShowPreview).Click();
    const std::string name = std::string(kRecorderServerName);
    h.Dialogs()
        .On(kIddAddMon)
        .Run([&](qxui::Dialog& c) {
          EXPECT_EQ(c.Text(), "モニター出力の選択");
          ASSERT_EQ(c.Item(kIdcOutputName).Count(), 1);
          EXPECT_EQ(c.Item(kIdcOutputName).ItemText(0), name + ":0");
          h.Screenshot(c, "dialog_129");
        })
        .Ok();
    // One click on the add button leads through two dialogs, the choice of stream and then its
    // placement, so both scripts are queued ahead of it.
    h.Dialogs()
        .On(kIddAddPic)
        .Run([&](qxui::Dialog& p) {
          EXPECT_EQ(p.Text(), kAddMonitorTitle);
          h.Screenshot(p, "dialog_130_add_monitor");
        })
        .Ok();
    d.Item(kIdcAddMonitor).Click();
    ASSERT_EQ(ListShown(d), std::vector<std::string>{name + ":0"});
    EXPECT_EQ(d.setup.Record(0).kind, kMixerSourceStream);
    // The stream is 64 wide. 640 is its size fitted to the output, which has the same 4:3 shape.
    EXPECT_EQ(d.setup.Record(0).width, 640);
    // The frame reaches the preview.
    bool seen = false;
    // The frame is sent again on every step until the preview shows it. ASSERT_TRUE inside the
    // lambda leaves just the lambda, so the stop condition also watches for a fatal failure and
    // the assertion after the loop ends the run. An upside-down frame would show blue at the top
    // left and not pass.
    qxtest::StepUntil(
        [&] {
          second.Ask("image " + frame);
          ASSERT_TRUE(NextPicture(d));
          seen = Near(ShownAt(d, 0.25, 0.25), kRed) && Near(ShownAt(d, 0.75, 0.75), kWhite);
        },
        [&] { return seen || HasFatalFailure(); });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(seen);
    EXPECT_TRUE(Near(ShownAt(d, 0.75, 0.25), kGreen));

    // A second server of the same name is the stream ":1".
    ASSERT_EQ(first.Ask("create 32 32 0"), "created 0");
    h.Dialogs()
        .On(kIddAddMon)
        .Run([&](qxui::Dialog& c) {
          ASSERT_EQ(c.Item(kIdcOutputName).Count(), 2);
          EXPECT_EQ(c.Item(kIdcOutputName).ItemText(0), name + ":0");
          EXPECT_EQ(c.Item(kIdcOutputName).ItemText(1), name + ":1");
        })
        .Select(kIdcOutputName, 1)
        .Ok();
    h.Dialogs().On(kIddAddPic).Cancel();
    d.Item(kIdcAddMonitor).Click();
    // Cancelled: the source went again.
    EXPECT_EQ(d.setup.Count(), 1);

    // No stream at all: the message.
    ASSERT_EQ(first.Ask("close"), "closed");
    ASSERT_EQ(second.Ask("close"), "closed");
    h.Prompts().Clear();
    // No dialog script is queued here: without a stream the message has to come in place of the
    // choice, as the single prompt recorded.
    d.Item(kIdcAddMonitor).Click();
    const std::vector<qxui::PromptRecord> asked = h.Prompts().Records();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, kNoMonitorMessage);
  });
}

}  // namespace
}  // namespace qx::mixers
