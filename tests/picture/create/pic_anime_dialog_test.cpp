// Dialog 264, the still-picture animation creator: a movie made by command
// 33344 from pictures of the list (one with alpha) as ffprobe and our reader
// see it, against the frames the periods draw; the periods kept with the
// document, added, deleted and reset; .qxpa files saved and loaded through
// the dialog; a stop and a full disk that keep the user's file. Pictures
// stay under build/test-artifacts/picture/create/pic_anime/.
#include "picture/create/pic_anime_dialog.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>

#include "common/ui/progress_dlg.h"
#include "engine/media/qxv/movie_file.h"
#include "picture/core/create/pic_anime_file.h"
#include "picture/create/document_source.h"
#include "picture/create/movie_dialog.h"
#include "tests/picture/core/create/movie_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"

namespace qx::picture {
namespace pic_anime_dialog_test {

namespace fs = std::filesystem;
using namespace qxtest::movie;

// The tests script dialog 264 through command 33344 and then look at three things: the movie
// written, the settings kept with the document and the user's older file. The expected frames are
// not stored anywhere; they are drawn again from the settings the dialog left in the document and
// compared with the decoded movie. Those settings outlive the dialog, so a later opening in the
// same test starts from what an earlier one left.
constexpr int kProgressDialog = 177;

// Three pictures: opaque red, half-transparent green with an opaque
// border (alpha), and a gradient of another size.
void MakePictureList(PictureProgram& p) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  std::ofstream list(p.File("QXList.txt"), std::ios::binary);
  ASSERT_TRUE(Magick("-size 40x30 xc:'#ff0000' -depth 8 '" + p.File("a.png") + "'"));
  // The border adds 2 pixels on each side, making 34 x 24. Copy keeps the half-transparent middle
  // from being blended with the border colour, and PNG32 forces an alpha channel into the file.
  ASSERT_TRUE(
      Magick("-size 30x20 xc:'rgba(0,255,0,0.5)' -bordercolor '#0000ff' -compose Copy -border 2 -depth 8 PNG32:'" +
             p.File("b.png") + "'"));
  ASSERT_TRUE(Magick("-size 50x24 gradient:'#ffff00-#000080' -depth 8 '" + p.File("c.png") + "'"));
  for (const char* name : {"a.png", "b.png", "c.png"}) list << name << "\r\n";
}

// Selects a frame and decodes it into a buffer of one 32-bit value per pixel. The check is
// non-fatal because a fatal one cannot be used in a function that returns a value.
std::vector<uint32_t> ReadFrame(CMovieFile& m, int i) {
  std::vector<uint32_t> out(size_t(m.Width()) * size_t(m.Height()));
  m.SetVideoIndex(i);
  EXPECT_EQ(m.GetFrame(out.data()), 1) << "frame " << i;
  return out;
}

// Movie rows run bottom-up and QImage rows top-down, so image row y comes from row h - 1 - y: in a
// picture 128 high, row 0 is source row 127.
void SaveFrame(const std::vector<uint32_t>& bottomUp, int w, int h, const std::string& name) {
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    std::memcpy(image.scanLine(y), bottomUp.data() + size_t(h - 1 - y) * size_t(w), size_t(w) * 4);
  image.save(QString::fromStdString(qxuitest::ArtifactPath("picture/create/pic_anime", name)));
}

TEST(PicAnimeDialogTest, MovieFromTheCommandEqualsThePeriodsFrames) {
  if (!qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffprobe");
  PictureProgram p;
  MakePictureList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  ASSERT_EQ(p.doc->Core().itemCount, 3);
  const std::string typed = p.File("動く絵");
  // Period 1 gets 8 frames over pictures 0 to 2, and period 2 gets 4 frames of picture 1 alone, so
  // the movie must have 12 frames.
  p.h.Dialogs()
      .On(kIddPicAnime)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcPicAnimeWidth).Text(), "1920");
        EXPECT_EQ(d.Item(kIdcPicAnimeHeight).Text(), "1080");
        EXPECT_EQ(d.Item(kIdcPicAnimePeriod).ItemText(0), "期間1");
        EXPECT_EQ(d.Item(kIdcPicAnimeFrames).Text(), "30");
        EXPECT_EQ(d.Item(kIdcPicAnimeRepeat).Check(), 1);
        EXPECT_FALSE(d.Item(kIdcPicAnimeDelete).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcPicAnimeEndScale).IsEnabled());
      })
      .Set(kIdcPicAnimeWidth, "160")
      .Set(kIdcPicAnimeHeight, "128")
      .Set(kIdcPicAnimeFrames, "8")
      .Set(kIdcPicAnimeLastFile, "2")
      .Set(kIdcPicAnimeStartX, "-10")
      .Set(kIdcPicAnimeEndX, "120")
      .Set(kIdcPicAnimeEndY, "90")
      .Set(kIdcPicAnimeEndScale, "1.6")
      .Set(kIdcPicAnimeEndTransparency, "0.75")
      .Click(kIdcPicAnimeInput)
      .Click(kIdcPicAnimeAdd)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcPicAnimePeriod).Count(), 2);
        // Adding a period also selects it, so the boxes now show the new one with its single
        // frame.
        EXPECT_EQ(d.Item(kIdcPicAnimeFrames).Text(), "1");
        EXPECT_TRUE(d.Item(kIdcPicAnimeDelete).IsEnabled());
        // A single frame has nothing to move towards, so the end values are locked until the
        // period has more frames, as the next steps show.
        for (int id : {kIdcPicAnimeEndX, kIdcPicAnimeEndY, kIdcPicAnimeEndScale, kIdcPicAnimeEndTransparency})
          EXPECT_FALSE(d.Item(id).IsEnabled()) << id;
      })
      .Set(kIdcPicAnimeFrames, "4")
      .Run([](qxui::Dialog& d) { EXPECT_TRUE(d.Item(kIdcPicAnimeEndX).IsEnabled()); })
      .Set(kIdcPicAnimeFirstFile, "1")
      .Set(kIdcPicAnimeLastFile, "1")
      .Check(kIdcPicAnimeCentred)
      .Set(kIdcPicAnimeStartX, "80")
      .Set(kIdcPicAnimeStartY, "64")
      .Set(kIdcPicAnimeStartScale, "0.5")
      .Set(kIdcPicAnimeEndScale, "3")
      .Screenshot(qxuitest::ArtifactPath("picture/create/pic_anime", "dialog264.png"))
      .Ok();
  p.h.Prompts().AnswerPath(typed);
  LetBatchRun(p.h.Dialogs().On(kProgressDialog));
  ASSERT_TRUE(p.h.Command(33344));
  const std::string out = typed + ".qxv";
  ASSERT_TRUE(fs::exists(out));
  EXPECT_TRUE(p.Messages().empty());

  const StreamFacts v = FirstStream(ProbeStreams(out), "video");
  EXPECT_EQ(Fact(v, "codec_tag_string"), "QXV8");
  EXPECT_EQ(Fact(v, "width"), "160");
  EXPECT_EQ(Fact(v, "height"), "128");
  EXPECT_NEAR(Rate(Fact(v, "avg_frame_rate")), 30.0, 0.01);
  std::string frames;
  qxtest::RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 " + Quote(out),
                     &frames);
  // The count recorded in the file must agree with the 8 + 4 frames of the two periods.
  EXPECT_EQ(std::atoi(frames.c_str()), 12);

  CMovieFile m;
  ASSERT_EQ(m.OpenRead(out.c_str(), 0), kMovieOpenOk);
  ASSERT_EQ(m.CodecType(), 8);
  ASSERT_EQ(m.GetChunkCount(m.FindVideoStream()), 12);
  // The dialog is closed by now; its settings are read from the document, where they stay.
  PicAnimeState* state = p.doc->Extensions().Find<PicAnimeState>();
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(state->settings.periods.size(), 2u);
  EXPECT_EQ(state->settings.width, 160);
  EXPECT_EQ(state->settings.periods[1].frameCount, 4);
  // Exact comparison works because 0.5 has an exact binary form.
  EXPECT_EQ(state->settings.periods[1].startScale, 0.5);
  DocumentCreatorSource source(p.doc->Core());
  // Draws the expected frames from the stored settings and the document's pictures, so the movie
  // is compared with the same drawing before encoding.
  PicAnimeFrames want(source, state->settings);
  ASSERT_EQ(want.FrameCount(), 12);
  std::vector<uint32_t> w(160 * 128);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    want.RenderFrame(i, 160, 128, w.data());
    const std::vector<uint32_t> got = ReadFrame(m, i);
    // One sample from each period is saved for viewing: frames 0 to 7 belong to the first, 8 to 11
    // to the second.
    if (i == 4 || i == 9) {
      SaveFrame(w, 160, 128, "want" + std::to_string(i) + ".png");
      SaveFrame(got, 160, 128, "got" + std::to_string(i) + ".png");
    }
    // Alpha exact where the frame is empty; every byte close elsewhere.
    int64_t err = 0, drawn = 0;
    for (size_t k = 0; k < w.size(); ++k) {
      // Where nothing was drawn only alpha is compared, since the colour of a fully transparent
      // pixel cannot be seen.
      if (w[k] == 0) {
        ASSERT_EQ(got[k] >> 24, 0u) << k;
        continue;
      }
      ++drawn;
      for (int s = 0; s < 32; s += 8) {
        // Shifts of 0, 8, 16 and 24 visit the four bytes of a pixel, so alpha is held to the same
        // tolerance as the colours.
        const int d = std::abs(int((w[k] >> s) & 0xFF) - int((got[k] >> s) & 0xFF));
        ASSERT_LE(d, 40) << k << " byte " << s / 8;
        err += d;
      }
    }
    // Keeps an empty frame from passing unnoticed, and the division below from having a zero
    // divisor.
    EXPECT_GT(drawn, 150);
    // A single byte may be off by 40, but the average over all drawn bytes must stay below 3, so a
    // shift of the whole picture still fails.
    EXPECT_LT(double(err) / double(drawn * 4), 3.0);
  }
  // The pictures' own alpha comes through: frame 1 shows b.png, its
  // middle half transparent (128) and faded by 0.75 / 7.
  const std::vector<uint32_t> f1 = ReadFrame(m, 1);
  int half = 0;
  // Transparency runs from 0 to 0.75 over 8 frames, so frame 1 is at 0.107 and alpha 128 becomes
  // about 114. The range 105 to 125 leaves room for coding loss.
  for (uint32_t px : f1) half += (px >> 24) >= 105 && (px >> 24) <= 125;
  EXPECT_GT(half, 400);
}

TEST(PicAnimeDialogTest, PeriodsStayWithTheDocumentAndSettingsFilesRoundTrip) {
  PictureProgram p;
  MakePictureList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  const std::string saved = p.File("設定.qxpa");
  const std::string broken = p.File("broken.qxpa");
  // Size and first period are readable and only the second period line lacks its mark. This shows
  // whether a failed load leaves anything behind from the part already read.
  std::ofstream(broken, std::ios::binary) << std::string(kPicAnimeFileHeader) +
                                                 "\r\n640\r\n480\r\n30\r\n3\r\n>5:0:0:1:0:0:0:1:0:0:0:1:0:\r\n"
                                                 "no mark\r\n>5:0:0:1:0:0:0:1:0:0:0:1:0:\r\n";
  // In the first opening one period is edited and another added; then the settings are saved and
  // the dialog cancelled.
  p.h.Dialogs()
      .On(kIddPicAnime)
      .Set(kIdcPicAnimeFrames, "12")  // committed by leaving the box
      .Set(kIdcPicAnimeStartX, "33")
      .Click(kIdcPicAnimeInput)
      .Click(kIdcPicAnimeAdd)
      .Set(kIdcPicAnimeFirstFile, "7")
      .Select(kIdcPicAnimePeriod, 0)  // stores period 2
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcPicAnimeFrames).Text(), "12");
        EXPECT_EQ(d.Item(kIdcPicAnimeStartX).Text(), "33");
      })
      .Set(kIdcPicAnimeStartX, "44")  // typed, not committed
      .Set(kIdcPicAnimeWidth, "640")  // nor this
      .Click(kIdcPicAnimeSave)
      .Cancel();
  p.h.Prompts().AnswerPath(saved);
  ASSERT_TRUE(p.h.Command(33344));
  const std::string bytes = FileBytes(saved);
  // The width is 1920 and the start X 33, not the typed 640 and 44: values not yet committed stay
  // out of the file. First picture 7 is kept as entered, though the list has only three pictures.
  EXPECT_EQ(bytes, std::string(kPicAnimeFileHeader) +
                       "\r\n1920\r\n1080\r\n30.000000\r\n2\r\n"
                       ">12:0:0:1:0:33:0:1.000000:0.000000:0:0:1.000000:0.000000:\r\n"
                       ">1:7:0:1:0:0:0:1.000000:0.000000:0:0:1.000000:0.000000:\r\n");

  // Reopened: the periods as stored. A file with a line without '>' fails:
  // one period of one frame and the message; then the saved file loads.
  p.h.Dialogs()
      .On(kIddPicAnime)
      .Run([](qxui::Dialog& d) {
        // Cancel closed the dialog before, yet both periods are still here, because they belong to
        // the document.
        EXPECT_EQ(d.Item(kIdcPicAnimePeriod).Count(), 2);
        EXPECT_EQ(d.Item(kIdcPicAnimeFrames).Text(), "12");
        EXPECT_EQ(d.Item(kIdcPicAnimeStartX).Text(), "33");
        EXPECT_EQ(d.Item(kIdcPicAnimeWidth).Text(), "1920");
      })
      .Click(kIdcPicAnimeLoad)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcPicAnimePeriod).Count(), 1);
        EXPECT_EQ(d.Item(kIdcPicAnimeFrames).Text(), "1");
        // The broken file gave 640, but a failed load must not take over its size.
        EXPECT_EQ(d.Item(kIdcPicAnimeWidth).Text(), "1920");
        EXPECT_FALSE(d.Item(kIdcPicAnimeEndX).IsEnabled());
      })
      .Click(kIdcPicAnimeLoad)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcPicAnimePeriod).Count(), 2);
        EXPECT_EQ(d.Item(kIdcPicAnimeStartX).Text(), "33");
      })
      .Select(kIdcPicAnimePeriod, 1)
      .Click(kIdcPicAnimeDelete)
      .Run([](qxui::Dialog& d) {
        // Deleting the second period brings back the first with its 12 frames, and the last
        // remaining period cannot be deleted.
        EXPECT_EQ(d.Item(kIdcPicAnimePeriod).Count(), 1);
        EXPECT_EQ(d.Item(kIdcPicAnimeFrames).Text(), "12");
        EXPECT_FALSE(d.Item(kIdcPicAnimeDelete).IsEnabled());
      })
      .Click(kIdcPicAnimeReset)  // answered Cancel: nothing changes
      .Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcPicAnimeFrames).Text(), "12"); })
      .Click(kIdcPicAnimeReset)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcPicAnimeFrames).Text(), "30");
        EXPECT_EQ(d.Item(kIdcPicAnimeStartX).Text(), "0");
      })
      .Cancel();
  // The first Load takes the broken file and the second the good one, so the order of these two
  // answers matters.
  p.h.Prompts().AnswerPath(broken);
  p.h.Prompts().AnswerPath(saved);
  // The first OK closes the read failure message. Cancel and OK then answer the two reset
  // questions.
  p.h.Prompts().AnswerMessageBox(qxui::kIdOk);
  p.h.Prompts().AnswerMessageBox(qxui::kIdCancel);
  p.h.Prompts().AnswerMessageBox(qxui::kIdOk);
  ASSERT_TRUE(p.h.Command(33344));
  EXPECT_EQ(p.Messages(),
            (std::vector<std::string>{kPicAnimeReadFailedText, kAnimeResetQuestion, kAnimeResetQuestion}));
  const PicAnimeState* state = p.doc->Extensions().Find<PicAnimeState>();
  ASSERT_NE(state, nullptr);
  // The dialog was left with Cancel, but the reset had already reached the document.
  EXPECT_EQ(state->settings, PicAnimeSettings{});
}

TEST(PicAnimeDialogTest, StopAndFullDiskKeepTheOldFile) {
  PictureProgram p;
  MakePictureList(p);
  ASSERT_TRUE(p.Start({p.dir}));
  const std::string out = p.File("anim.qxv");
  const std::string old(5000, 'o');
  // Recognisable contents of known length, so that any partial overwrite shows up in the
  // comparison.
  std::ofstream(out, std::ios::binary) << old;
  // A period far longer than any run: only the stop ends it.
  p.h.Dialogs()
      .On(kIddPicAnime)
      .Set(kIdcPicAnimeWidth, "128")
      .Set(kIdcPicAnimeHeight, "128")
      .Set(kIdcPicAnimeFrames, "9999")
      .Ok();
  p.h.Prompts().AnswerPath(out);
  // Overwriting is agreed to, so only an unfinished movie can be the reason why the old contents
  // remain.
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetBatchRun(
      p.h.Dialogs().On(kProgressDialog).Run([](qxui::Dialog& d) { static_cast<CDlgProgress1&>(d).stopFlag = 1; }));
  ASSERT_TRUE(p.h.Command(33344));
  EXPECT_EQ(FileBytes(out), old);

  // The gradient filling the frame; written whole first to learn its size.
  auto gradient = [&p](const std::string& path) {
    // This only queues the script; the caller sends the command, which lets it place the size
    // limit around that call alone. Width and height are not set and carry over from the settings
    // of the stopped run.
    p.h.Dialogs()
        .On(kIddPicAnime)
        .Set(kIdcPicAnimeFrames, "20")
        .Set(kIdcPicAnimeFirstFile, "2")
        .Set(kIdcPicAnimeLastFile, "2")
        .Set(kIdcPicAnimeStartScale, "3")
        .Set(kIdcPicAnimeEndScale, "3.5")
        .Set(kIdcPicAnimeEndX, "-40")
        .Ok();
    p.h.Prompts().AnswerPath(path);
    p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
    LetBatchRun(p.h.Dialogs().On(kProgressDialog));
  };
  const std::string whole = p.File("whole.qxv");
  gradient(whole);
  ASSERT_TRUE(p.h.Command(33344));
  const uint64_t size = fs::file_size(whole);
  // A floor that keeps the two limits below well apart: for 24000 bytes the second limit is 21000,
  // far above the 1024 that stops the movie at its start.
  ASSERT_GT(size, 20000u);

  // A disk that takes no movie at all, and one that fills up on the way (the
  // headers take a good part of a small movie that compresses well).
  const struct {
    uint64_t limit;
    const char* message;
  } disks[] = {{1024, kMovieCannotWriteText}, {size - size / 8, kMovieWriteFailedText}};
  for (const auto& disk : disks) {
    gradient(out);
    // The limit covers only the command, so setting up the script and reading the result are not
    // affected by it.
    UnderFileSizeLimit(disk.limit, [&] { ASSERT_TRUE(p.h.Command(33344)); });
    EXPECT_EQ(FileBytes(out), old);
    const std::vector<std::string> messages = p.Messages();
    ASSERT_FALSE(messages.empty());
    // The overwrite question is recorded as well, so the failure is looked for as the last
    // message.
    EXPECT_EQ(messages.back(), disk.message);
  }
  for (const auto& e : fs::directory_iterator(p.dir)) {
    const std::string name = e.path().filename().string();
    // No partly written file may be left in the folder. The length of 5 stands for a.png, b.png
    // and c.png.
    EXPECT_TRUE(name == "anim.qxv" || name == "whole.qxv" || name == "QXList.txt" || name.size() == 5) << name;
  }
}

}  // namespace pic_anime_dialog_test
}  // namespace qx::picture
