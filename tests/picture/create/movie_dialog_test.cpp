// The movie creator run by its command on a running program: the frame
// choice, dialog 216's fields, clamping, preview and play test, the OK
// checks and their messages, and a movie of every format written under the
// progress dialog from pictures of distinct colours, as ffprobe and ffmpeg
// (our reader for QXV) see it. Screenshots stay under
// build/test-artifacts/picture/create/.
#include "picture/create/movie_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ui/progress_dlg.h"
#include "picture/create/frame_type_dialog.h"
#include "platform/manual_clock.h"
#include "tests/picture/core/create/movie_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;
using namespace qxtest::movie;

// Each test lists generated pictures, starts the program on their folder and queues scripted steps
// for the dialogs and prompts before it sends command 33256. The command plays that script through
// before it returns, so the lambdas inspect the open dialog, while the code after the command
// inspects the files and messages left behind. A prompt answer belongs to the OK press that asks
// for it, so the answers have to be queued in the order in which the dialog reaches them.
constexpr int kProgressDialog = 177;

// Three pictures of distinct colours; the second of another aspect, so it is
// letterboxed in the first one's size.
void MakeColourList(PictureProgram& p) {
  // Binary mode keeps the "\r\n" line ends as written. The stream is flushed when the function
  // returns, so the list is complete before a test calls Start.
  std::ofstream list(p.File("QXList.txt"), std::ios::binary);
  ASSERT_TRUE(Magick("-size 64x48 xc:'#ff0000' -depth 8 '" + p.File("a.png") + "'"));
  // At 2:1 this picture fits 64 x 48 as 64 x 32, which leaves 8 black rows above and 8 below.
  ASSERT_TRUE(Magick("-size 100x50 xc:'#00ff00' -depth 8 '" + p.File("b.png") + "'"));
  ASSERT_TRUE(Magick("-size 64x48 xc:'#0000ff' -depth 8 '" + p.File("c.png") + "'"));
  for (const char* name : {"a.png", "b.png", "c.png"}) list << name << "\r\n";
}

// One output format and what its movie must report. The filter number is also used in the file
// name, so no two formats share an output file.
struct FormatCase {
  int filter;
  const char* extension;
  const char* videoCodec;  // ffprobe's codec name, or the tag for QXV
  const char* audioCodec;  // empty: not read by ffprobe
};

// Filter 1 also switches the checks below: QXV is identified by its tag and decoded by our own
// reader, the others by codec name and through ffmpeg.
const FormatCase kFormats[] = {
    {1, ".qxv", "QXV6", ""},
    {2, ".wmv", "wmv2", "wmav2"},
    {3, ".avi", "mjpeg", "pcm_s16le"},
    {4, ".mp4", "h264", "aac"},
};

// Lossy codecs shift pure colours a little, so 24 levels either way are allowed: 231 still counts
// as 255, and 24 still counts as 0.
bool Near(uint8_t v, int want) {
  return std::abs(int(v) - want) <= 24;
}

TEST(MovieDialogTest, EveryFormatFromTheCommandHoldsTheLetterboxedPictures) {
  if (!qxtest::HaveProgram("ffprobe") || !qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg or ffprobe");
  PictureProgram p;
  MakeColourList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  ASSERT_EQ(p.doc->Core().itemCount, 3);
  const std::string outDir = p.h.HomeFile("movies");
  fs::create_directories(outDir);
  // The dialogs look alike for every format, so they are captured in the first pass only.
  bool shot = false;
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.extension);
    // Typed without an extension: the format's is appended.
    const std::string typed = outDir + "/movie" + std::to_string(c.filter);
    // The frame choice opens before dialog 216, and OK accepts it as it stands.
    p.h.Dialogs().On(kIddFrameType).Ok();
    qxui::DialogActions& a = p.h.Dialogs().On(kIddMakeMovie);
    a.Run([](qxui::Dialog& d) {
      // The size offered is that of the first picture, 64 x 48, although the second one is larger.
      EXPECT_EQ(d.Item(kIdcMovieWidth).Int(), 64);
      EXPECT_EQ(d.Item(kIdcMovieHeight).Int(), 48);
      EXPECT_EQ(d.Item(kIdcMovieRate).Text(), "29.97");
      EXPECT_EQ(d.Item(kIdcMovieFrameCount).Text(), "(全フレーム数: 3)");
      // The path box stays disabled until the sound box is checked, which happens only after this
      // step.
      EXPECT_FALSE(d.Item(kIdcMovieSoundPath).IsEnabled());
    });
    if (!shot) a.Screenshot(qxuitest::ArtifactPath("picture/create", "dialog216.png"));
    a.Check(kIdcMovieSound).Ok();
    // The typed path has no extension, so this index alone decides the format and the extension
    // that is appended.
    p.h.Prompts().AnswerFilterIndex(c.filter);
    p.h.Prompts().AnswerPath(typed);
    qxui::DialogActions& progress = p.h.Dialogs().On(kProgressDialog);
    if (!shot) progress.Screenshot(qxuitest::ArtifactPath("picture/create", "progress177_movie.png"));
    LetBatchRun(progress);
    shot = true;
    // Up to here the steps were only queued. This call opens the dialogs and writes the movie, so
    // the file can be examined right after it.
    ASSERT_TRUE(p.h.Command(33256));
    const std::string out = typed + c.extension;
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(CDlgMakeMovie::LastFilterIndex(), c.filter);
    // The flag is set just for the formats whose nb_read_frames is checked below; the QXV frames
    // are counted through EngineFrames instead.
    const std::vector<StreamFacts> streams = ProbeStreams(out, c.filter != 1);
    const StreamFacts v = FirstStream(streams, "video");
    if (c.filter == 1) {
      EXPECT_EQ(Fact(v, "codec_tag_string"), c.videoCodec);
    } else {
      EXPECT_EQ(Fact(v, "codec_name"), c.videoCodec);
      EXPECT_EQ(Fact(v, "nb_read_frames"), "3");
    }
    EXPECT_EQ(Fact(v, "width"), "64");
    EXPECT_EQ(Fact(v, "height"), "48");
    if (c.filter == 2) {
      // ASF times are whole milliseconds: each frame 33 or 34 ms after the last.
      std::istringstream times(
          RunTool("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + Quote(out) +
                  " 2>/dev/null"));
      std::vector<double> pts;
      // ffprobe prints one bare time per line, and the loop ends when no further number can be
      // read.
      for (double t; times >> t;) pts.push_back(t);
      ASSERT_EQ(pts.size(), 3u);
      for (size_t k = 1; k < pts.size(); ++k) {
        // At 29.97 frames a second a frame lasts 33.37 ms, which rounds to steps of 33 or 34 ms.
        // The bounds add 0.1 ms to either side for floating-point error.
        EXPECT_GE(pts[k] - pts[k - 1], 0.0329);
        EXPECT_LE(pts[k] - pts[k - 1], 0.0341);
      }
    } else {
      EXPECT_NEAR(Rate(Fact(v, "avg_frame_rate")), 29.97, 0.01);
    }
    // The sound box was checked without naming a file, and the movie must still carry one audio
    // stream.
    EXPECT_EQ(CountStreams(streams, "audio"), 1);
    if (*c.audioCodec) {
      EXPECT_EQ(Fact(FirstStream(streams, "audio"), "codec_name"), c.audioCodec);
    }
    // Frame k is picture k, the second letterboxed in black.
    const std::vector<FrameLook> frames = c.filter == 1 ? EngineFrames(out) : FfmpegFrames(out, 64, 48);
    // Fatal on a wrong count, because the lines below index three frames.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(Near(frames[0].r, 255) && Near(frames[0].g, 0) && Near(frames[0].b, 0));
    EXPECT_TRUE(Near(frames[1].r, 0) && Near(frames[1].g, 255) && Near(frames[1].b, 0));
    EXPECT_TRUE(Near(frames[2].r, 0) && Near(frames[2].g, 0) && Near(frames[2].b, 255));
    EXPECT_LT(frames[1].meanLuma, 0.8 * frames[0].meanLuma + 0.8 * 150);  // the black bands
  }
  EXPECT_TRUE(p.Messages().empty());
}

TEST(MovieDialogTest, WithoutTheSoundTrackTheMovieHasNoSound) {
  if (!qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffprobe");
  PictureProgram p;
  MakeColourList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  const std::string out = p.File("mute.qxv");
  p.h.Dialogs().On(kIddFrameType).Ok();
  // The sound box is not touched, so the absence of audio below follows from the state in which
  // the dialog opens.
  p.h.Dialogs().On(kIddMakeMovie).Set(kIdcMovieRate, "10").Ok();
  p.h.Prompts().AnswerFilterIndex(1);
  p.h.Prompts().AnswerPath(out);
  LetBatchRun(p.h.Dialogs().On(kProgressDialog));
  ASSERT_TRUE(p.h.Command(33256));
  const std::vector<StreamFacts> streams = ProbeStreams(out);
  EXPECT_EQ(CountStreams(streams, "audio"), 0);
  EXPECT_EQ(EngineFrames(out).size(), 3u);
}

TEST(MovieDialogTest, FrameNumbersClampAndThePreviewFollows) {
  PictureProgram p;
  MakeColourList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  p.h.Dialogs().On(kIddFrameType).Ok();
  // The steps run in the order of the chain on one open dialog, so each check sees what the steps
  // before it left.
  p.h.Dialogs()
      .On(kIddMakeMovie)
      .Set(kIdcMovieFrame, "99")
      .Click(kIdcMovieInput)
      .Run([](qxui::Dialog& d) {
        auto& m = static_cast<CDlgMakeMovie&>(d);
        // Frame numbers start at 0, so with three pictures 99 is brought down to 2. The box is
        // rewritten with the clamped number, not just the preview.
        EXPECT_EQ(m.ShownFrame(), 2);
        EXPECT_EQ(d.Item(kIdcMovieFrame).Int(), 2);
        EXPECT_EQ(d.Item(kIdcMovieItemLabel).Text(), "2");
        EXPECT_EQ(d.Item(kIdcMoviePageLabel).Text(), "0");
      })
      .Set(kIdcMovieFrame, "-3")
      .Run([](qxui::Dialog& d) { d.PostMessage(kWmApplyMovieFrame); })
      .Run([](qxui::Dialog& d) {
        // The step before only posts the apply message. Running the posted messages here makes
        // sure it has been handled before the clamped -3 is read back as 0.
        qxuitest::RunPosted();
        EXPECT_EQ(static_cast<CDlgMakeMovie&>(d).ShownFrame(), 0);
        EXPECT_EQ(d.Item(kIdcMovieFrame).Int(), 0);
      })
      .Set(kIdcMovieFrame, "1")
      .Click(kIdcMovieInput)
      .Run([](qxui::Dialog& d) {
        auto& m = static_cast<CDlgMakeMovie&>(d);
        // A 4:3 output fills the 320 x 240 box; the 2:1 picture shows with
        // black bands above and below it.
        const qxui::Canvas& c = m.PreviewPicture();
        const int w = c.Width(), h = c.Height();
        EXPECT_EQ(w, int(320 * m.PreviewScale()));
        EXPECT_EQ(h, int(240 * m.PreviewScale()));
        auto pixel = [&](int x, int y) {
          // Stride counts bytes and a pixel takes four. The fourth byte is left out, so alpha
          // cannot disturb the comparison, and green lands in the middle byte as 0x00FF00.
          const uint8_t* b = c.Bits() + size_t(y) * c.Stride() + size_t(x) * 4;
          return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
        };
        EXPECT_EQ(pixel(w / 2, h / 2), 0x00FF00u);
        // At scale 1 the 2:1 picture covers 320 x 160 of the box, leaving bands of 40 rows. Row 1
        // is therefore in the upper band, and row 120 in the picture.
        EXPECT_EQ(pixel(w / 2, 1), 0u);
      })
      .Screenshot(qxuitest::ArtifactPath("picture/create", "dialog216_letterbox.png"))
      .Cancel();
  ASSERT_TRUE(p.h.Command(33256));
}

TEST(MovieDialogTest, PlayTestStepsEvery33MsOnTheClock) {
  PictureProgram p;
  MakeColourList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  // Play test steps are timed by this clock, so the script decides exactly when a step falls due.
  qx::ManualClock& clock = p.h.Clock();
  p.h.Dialogs().On(kIddFrameType).Ok();
  p.h.Dialogs()
      .On(kIddMakeMovie)
      .Click(kIdcMoviePlayTest)
      .Run([&clock](qxui::Dialog& d) {
        auto& m = static_cast<CDlgMakeMovie&>(d);
        EXPECT_TRUE(m.PlayTestRunning());
        EXPECT_EQ(d.Item(kIdcMoviePlayTest).Text(), "テストの終了(&T)");
        // While the play test runs, OK, Cancel and the settings are locked; only the button that
        // now ends the test is used.
        for (int id : {int(qxui::kIdOk), int(qxui::kIdCancel), kIdcMovieFrame, kIdcMovieWidth, kIdcMovieRate,
                       kIdcMovieSound, kIdcMovieSoundPath})
          EXPECT_FALSE(d.Item(id).IsEnabled()) << id;
        // One millisecond short of a step, so the position must not move. The next Advance(1)
        // completes the 33 ms.
        clock.Advance(32);
        qxuitest::RunPosted();
        EXPECT_EQ(m.PlayPosition(), 0);
        clock.Advance(1);
        EXPECT_TRUE(qxuitest::RunUntil([&] { return m.PlayPosition() == 1; }));
        clock.Advance(33);
        EXPECT_TRUE(qxuitest::RunUntil([&] { return m.PlayPosition() == 2; }));
        clock.Advance(33);
        // With three frames the step after position 2 wraps round to 0, and the frame box follows.
        EXPECT_TRUE(qxuitest::RunUntil([&] { return m.PlayPosition() == 0; }));
        EXPECT_EQ(d.Item(kIdcMovieFrame).Int(), 0);
      })
      .Screenshot(qxuitest::ArtifactPath("picture/create", "dialog216_playtest.png"))
      .Click(kIdcMoviePlayTest)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcMoviePlayTest).Text(), "再生テスト(&T)");
        EXPECT_TRUE(d.Item(qxui::kIdOk).IsEnabled());
        // Ending the test must not simply enable everything: the path box still depends on the
        // sound box, which is unchecked here.
        EXPECT_FALSE(d.Item(kIdcMovieSoundPath).IsEnabled());
      })
      .Check(kIdcMovieSound)
      .Run([](qxui::Dialog& d) {
        EXPECT_TRUE(d.Item(kIdcMovieSoundPath).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcMovieSoundBrowse).IsEnabled());
      })
      .Cancel();
  ASSERT_TRUE(p.h.Command(33256));
}

// The OK checks: each leaves the dialog open with its message, and nothing
// of an existing file is touched.
TEST(MovieDialogTest, OkChecksShowTheirMessagesAndKeepTheDialogOpen) {
  PictureProgram p;
  MakeColourList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  // The file exists and is named like a sound, so it passes the missing-file check and fails only
  // on its content.
  const std::string notSound = p.File("notes.wav");
  std::ofstream(notSound, std::ios::binary) << "not a sound at all";
  const std::string existing = p.File("old.qxv");
  const std::string old(3000, 'o');
  std::ofstream(existing, std::ios::binary) << old;

  p.h.Dialogs().On(kIddFrameType).Ok();
  // OK is pressed six times. The two sound failures stop before the save chooser opens, so only
  // the other four presses use up a path answer.
  p.h.Dialogs()
      .On(kIddMakeMovie)
      .Check(kIdcMovieSound)
      .Set(kIdcMovieSoundPath, p.File("missing.wav"))
      .Ok()  // "正しいオーディオファイルを指定して下さい"
      .Set(kIdcMovieSoundPath, notSound)
      .Ok()  // "指定されたオーディオファイルはサポートされません"
      .Set(kIdcMovieSoundPath, "")
      .Ok()  // MP4 filter, .avi typed: "mp4ファイルの拡張子はmp4にして下さい"
      .Ok()  // "old" typed: old.qxv exists, the question answered No
      .Ok()  // save chooser cancelled: stays open
      .Ok()  // a folder that is not there: "出力ファイルに書き込めません"
      .Run([](qxui::Dialog& d) { EXPECT_TRUE(d.IsVisible()); })
      .Cancel();
  p.h.Prompts().AnswerFilterIndex(4);
  p.h.Prompts().AnswerPath(p.File("clip.avi"));
  p.h.Prompts().AnswerFilterIndex(1);
  // The extension is appended before the check for an existing file, so typing "old" raises the
  // question about old.qxv.
  p.h.Prompts().AnswerPath(p.File("old"));
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  p.h.Prompts().AnswerPath("");
  p.h.Prompts().AnswerPath(p.File("gone/new.qxv"));
  ASSERT_TRUE(p.h.Command(33256));
  // Six OK presses give five messages, because a cancelled save chooser says nothing.
  EXPECT_EQ(p.Messages(),
            (std::vector<std::string>{kMovieBadSoundText, kMovieUnsupportedSoundText, kMovieMp4ExtensionText,
                                      kMovieOverwriteText, kMovieCannotWriteText}));
  EXPECT_EQ(FileBytes(existing), old);
  EXPECT_FALSE(fs::exists(p.File("clip.avi")));
  // The failed write must not create the folder it was missing.
  EXPECT_FALSE(fs::exists(p.File("gone")));
}

}  // namespace
}  // namespace qx::picture
