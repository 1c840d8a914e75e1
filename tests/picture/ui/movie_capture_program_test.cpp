// The movie-frame capture tool (dialog 154) in the running program: opened
// by its command, a command-line movie and a drop; a capture into the list
// against ffmpeg's frames; playback into a fake sound device; Esc during a
// run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/picture_io/picture_io.h"
#include "common/ui/progress_dlg.h"
#include "engine/media/sound/audio_sink.h"
#include "picture/ui/audio_out_dlg.h"
#include "picture/ui/movie_capture_dlg.h"
#include "platform/manual_clock.h"
#include "tests/picture/capture/capture_fixtures.h"
#include "tests/picture/ui/picture_program.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/inject.h"
#include "ui/dialog_script.h"
#include "ui/keys.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

// Makes the folder with its parents first, because copy_file does not create missing folders. A
// folder left from an earlier run is no error to create_directories.
std::string ArtifactFolder(Program& p) {
  const std::string folder = p.h.Artifact("capture/movie");
  std::filesystem::create_directories(folder);
  return folder;
}

// Peak signal-to-noise ratio in dB over the first three bytes of each 4-byte pixel; the fourth is
// ignored. The frame must have the picture's size and channel order, with no padding between rows.
// A difference of 8 in each channel gives a mean square of 64 and 10 * log10(65025 / 64), about
// 30.07 dB, so a bound of 30 allows an average error of roughly 8 levels.
double Psnr(const DecodedPicture& pic, const uint8_t* frame) {
  double sum = 0;
  const size_t n = static_cast<size_t>(pic.width) * pic.height;
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(pic.pixels[i * 4 + c]) - double(frame[i * 4 + c]);
      sum += d * d;
    }
  const double mse = sum / (n * 3.0);
  // Equal pictures would divide by zero, so they get 99, above any bound used here. A picture
  // without pixels gives 0 / 0, which is NaN and fails an EXPECT_GE.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The cast is unchecked, so it may be used only on the dialog that a script for 154 hands over.
CDlgMovieCap& Tool(qxui::Dialog& d) {
  return static_cast<CDlgMovieCap&>(d);
}

// The script for dialog 154 is laid down first and carried out inside Command(33016), so the
// values it stores can be checked once the command returns.
TEST(MovieCaptureProgram, TheMovieCommandCapturesFiveFramesAfterTheCurrentItem) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string movie = capturetest::Movie("mp4");
  ASSERT_FALSE(movie.empty());
  Program p;
  ASSERT_TRUE(p.Start());
  const std::string folder = ArtifactFolder(p);
  // The current item decides where the captures go: with item 1 current, the five new items take
  // places 2 to 6.
  p.doc->Core().GoToItem(1);
  // Queued before the command, which asks for the movie's path before the dialog opens.
  p.h.Prompts().AnswerPath(movie);
  bool sawRedNumber = false;
  p.h.Dialogs()
      .On(154)
      .Screenshot(folder + "/dialog154_idle.png")
      .Run([&](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcMovieSize).Text(), "画像サイズ: 64 x 48");
        EXPECT_EQ(d.Item(kIdcMovieLength).Text(), "収録時間　: 2.000 秒");
        EXPECT_EQ(d.Item(kIdcCaptureTime).Text(), "時間: ----");
        EXPECT_TRUE(d.Item(kIdcCutAudio).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcMute).IsEnabled());
        EXPECT_EQ(Tool(d).startIndex, 1);
      })
      .Set(kIdcCaptureRate, "10")
      .Set(kIdcCaptureCount, "5")
      .Run([&](qxui::Dialog& d) {
        // 5 frames at 10 a second span 0.50 s; before both fields were filled the text showed
        // dashes.
        EXPECT_EQ(d.Item(kIdcCaptureTime).Text(), "時間: 0.50秒");
        EXPECT_EQ(d.Item(kIdcOutputSize).Text(), "64 x 48");
        // Taken before the click, so that frames already previewed do not count towards the two
        // waited for.
        const uint64_t before = Tool(d).PreviewFrames();
        d.Item(kIdcCapture).Click();
        EXPECT_EQ(d.Item(kIdcCapture).Text(), "中止(&X)");
        EXPECT_FALSE(d.Item(kIdcConfirm).IsEnabled());
        // The numbered pictures while the run goes on.
        qxui::WaitWhileProcessing([&] { return Tool(d).PreviewFrames() >= before + 2 || !Tool(d).RunActive(); },
                                  qxtest::kHangMs);
        // The wait above ends on two new preview frames or on the end of the run, so the state is
        // asked again before the screenshot is taken as one of a run in progress.
        if (Tool(d).RunActive()) {
          sawRedNumber = true;
          d.SaveScreenshot(folder + "/dialog154_capturing.png");
        }
        // A failed ASSERT returns from this lambda alone, not from the test.
        ASSERT_TRUE(qxui::WaitWhileProcessing([&] { return !Tool(d).RunActive(); }, qxtest::kHangMs));
        EXPECT_EQ(d.Item(kIdcCapture).Text(), "取り込み(&X)");
        EXPECT_TRUE(d.Item(kIdcConfirm).IsEnabled());
        // A finished run puts the slider back to the start of the movie.
        EXPECT_EQ(d.Item(kIdcPositionSlider).Pos(), 0);
      })
      .Click(kIdcCloseTool);
  ASSERT_TRUE(p.h.Command(33016));
  EXPECT_EQ(p.h.Dialogs().Count(154), 1u);
  EXPECT_TRUE(sawRedNumber);
  // Lets posted work finish before the list is counted: the folder's 5 pictures and the 5 captures
  // make 10.
  p.h.RunPosted();
  // Five temporary items after item 1, the last of them current.
  ASSERT_EQ(p.doc->Core().itemCount, 10);
  EXPECT_EQ(p.doc->Core().currentItem, 6);
  // The frames lie one after another, 64 * 48 * 4 = 12288 bytes each. The size is asserted for
  // five of them, 61440 bytes, because the loop indexes straight into the buffer.
  std::vector<uint8_t> frames = capturetest::FfmpegFrames(movie, 64, 48);
  ASSERT_GE(frames.size(), 64u * 48 * 4 * 5);
  for (int32_t i = 0; i < 5; ++i) {
    const FileListItem& item = p.doc->Core().items[2 + i];
    EXPECT_EQ(item.temporary, 1);
    DecodedPicture pic;
    ASSERT_EQ(DecodePicture(item.path, &pic), kPictureOk) << item.path;
    // The i-th capture is held against the i-th frame. A bound instead of equality leaves room for
    // small rounding differences between two decoding paths.
    EXPECT_GE(Psnr(pic, &frames[static_cast<size_t>(i) * 64 * 48 * 4]), 30.0) << i;
    std::filesystem::copy_file(item.path, folder + "/mp4_frame" + std::to_string(i) + ".bmp",
                               std::filesystem::copy_options::overwrite_existing);
  }
  // Closing with temporary items in the list asks a question, so its answer must be queued before
  // Close.
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);  // the temporary items may go
  EXPECT_EQ(p.h.Close(), 0);
}

// The progress dialog stays until the worker closes it.
void LetExtractionRun(qxui::DialogActions& a, std::string* text) {
  // The pointer is kept until the script runs, so the string must outlive the command that opens
  // the dialog; null means the message is not wanted. The cast holds only for dialog 177.
  a.Run([text](qxui::Dialog& d) {
    auto& progress = static_cast<CDlgProgress1&>(d);
    // Processing goes on during the wait, so the dialog stays alive while the worker runs; the
    // flag becomes 1 when the work is over.
    qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
    if (text) *text = progress.Message();
  });
}

std::string ProbeSound(const std::string& path) {
  std::string out;
  qxtest::RunCommand(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
      "-show_entries format=duration -of csv=p=0 \"" +
          path + "\" | tr '\\n' ' '",
      &out);
  return out;
}

TEST(MovieCaptureProgram, TheSoundButtonSavesTheCaptureSpanAndTheWholeSound) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  if (!qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffprobe");
  const std::string movie = capturetest::Movie("mp4");
  ASSERT_FALSE(movie.empty());
  Program p;
  ASSERT_TRUE(p.Start());
  const std::string folder = p.h.Artifact("capture/audio");
  std::filesystem::create_directories(folder);
  const std::string wav = p.h.HomeFile("span.wav");
  const std::string typed = p.h.HomeFile("whole");  // typed without an extension
  const std::string mp4 = p.h.HomeFile("wrong.mp4");
  const std::string lost = p.h.HomeFile("no/such/folder/lost.wav");
  // Answers are used up in the order queued: the movie for the command, then one save name for
  // each of the four clicks on the sound button.
  for (const std::string& path : {movie, wav, typed, mp4, lost}) p.h.Prompts().AnswerPath(path);
  std::string wavText, m4aText;
  auto& dialogs = p.h.Dialogs();
  // 1: the capture span as WAV, as the dialog opens.
  dialogs.On(kIddAudioOut)
      .Screenshot(folder + "/dialog183.png")
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Text(), "音声の切り出し");
        EXPECT_EQ(d.Item(kIdcAudioSpanCapture).Check(), 1);
        EXPECT_EQ(d.Item(kIdcAudioSpanWhole).Check(), 0);
        EXPECT_EQ(d.Item(kIdcAudioFormat).CurSel(), 0);
        EXPECT_EQ(d.Item(kIdcAudioFormat).Count(), 3);
        EXPECT_EQ(d.Item(kIdcAudioFormat).ItemText(2), "M4A形式(圧縮)");
      })
      .Ok();
  LetExtractionRun(dialogs.On(177), &wavText);
  // 2: the whole sound as M4A; made afresh, the dialog starts from the capture span and WAV again.
  dialogs.On(kIddAudioOut)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Item(kIdcAudioSpanCapture).Check(), 1);
        EXPECT_EQ(d.Item(kIdcAudioFormat).CurSel(), 0);
      })
      .Click(kIdcAudioSpanWhole)
      .Select(kIdcAudioFormat, 2)
      .Ok();
  LetExtractionRun(dialogs.On(177), &m4aText);
  // 3: an M4A name of another extension is refused; 4: a folder that is not there.
  dialogs.On(kIddAudioOut).Select(kIdcAudioFormat, 2).Ok();
  // Nothing is chosen here, so this is the capture span as WAV. The missing folder is noticed only
  // once the extraction has begun, so a progress dialog still needs its script.
  dialogs.On(kIddAudioOut).Ok();
  LetExtractionRun(dialogs.On(177), nullptr);
  // Scripts are found by dialog id, so the outer dialog may be described last although it opens
  // first. Several scripts for one id are used one for each opening, in order.
  dialogs.On(154)
      .Set(kIdcCaptureRate, "10")
      .Set(kIdcCaptureCount, "10")
      .Slide(kIdcPositionSlider, 500)
      .Run([](qxui::Dialog& d) {
        EXPECT_TRUE(d.Item(kIdcCutAudio).IsEnabled());
        EXPECT_EQ(d.Item(kIdcPositionSlider).Pos(), 500);
      })
      .Click(kIdcCutAudio)
      .Click(kIdcCutAudio)
      .Click(kIdcCutAudio)
      .Click(kIdcCutAudio)
      .Run([&](qxui::Dialog& d) {
        // Still usable: the controls are back.
        EXPECT_TRUE(d.Item(kIdcCutAudio).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcCapture).IsEnabled());
        // The path chosen last is kept even though writing to it failed.
        EXPECT_EQ(Tool(d).audioPath, lost);
      })
      .Click(kIdcCloseTool);
  ASSERT_TRUE(p.h.Command(33016));
  EXPECT_EQ(dialogs.Count(kIddAudioOut), 4u);
  // One fewer than the save dialogs, because the refused extension stops the third before any
  // extraction starts.
  EXPECT_EQ(dialogs.Count(177), 3u);
  EXPECT_EQ(wavText, "音声の切り出し中 (WAV)");
  EXPECT_EQ(m4aText, "音声の切り出し中 (M4A)");

  // Message boxes and save prompts share one record list, so they are sorted by kind. The prompt
  // for the movie itself is neither, which leaves four save names out of five answered paths.
  std::vector<std::string> messages, saveNames;
  for (const auto& r : p.h.Prompts().Records()) {
    if (r.kind == qxui::PromptKind::MessageBox) messages.push_back(r.text);
    if (r.kind == qxui::PromptKind::SaveFile) saveNames.push_back(r.initial);
  }
  // The two successful extractions show no message; the refused name and the failed write show one
  // each.
  EXPECT_EQ(messages, (std::vector<std::string>{"m4a形式ファイルの拡張子はm4aにして下さい", "書き込みに失敗しました"}));
  EXPECT_EQ(saveNames, std::vector<std::string>(4, "新しい音声ファイル"));

  // The capture span from the slider: 10 frames at 10 fps from 0.5 s.
  EXPECT_EQ(ProbeSound(wav), "pcm_s16le,44100,2 1.000000 ");
  // The typed name had no extension and got .m4a. Only the first 14 characters are compared, up to
  // "2.", because an AAC file's length need not be a whole number of seconds.
  EXPECT_EQ(ProbeSound(typed + ".m4a").substr(0, 14), "aac,48000,2 2.");
  EXPECT_FALSE(std::filesystem::exists(mp4));
  EXPECT_FALSE(std::filesystem::exists(lost));
  std::filesystem::copy_file(wav, folder + "/span_from_dialog.wav", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(typed + ".m4a", folder + "/whole_from_dialog.m4a",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(p.h.Close(), 0);
}

// The harness is used directly instead of Program, because the argument has to be the movie and
// not the folder of pictures.
TEST(MovieCaptureProgram, ACommandLineMovieOpensTheTool200msAfterTheStart) {
  const std::string movie = capturetest::QxvMovie(8);
  ASSERT_FALSE(movie.empty());
  qxuitest::ProgramHarness h("picture");
  // Time moves only through Advance, so the delay can be tested to the millisecond without
  // waiting.
  qx::ManualClock& clock = h.Clock();
  int32_t start = 0;
  std::string path;
  h.Dialogs().On(154).Run([&](qxui::Dialog& d) {
    start = Tool(d).startIndex;
    path = Tool(d).moviePath;
    // A movie without sound: no mute, no sound to save.
    EXPECT_FALSE(d.Item(kIdcMute).IsEnabled());
    EXPECT_FALSE(d.Item(kIdcCutAudio).IsEnabled());
  });
  ASSERT_TRUE(h.Start(std::make_unique<CDreampaintboxApp>(), {movie}));
  h.RunPosted();
  // At 199 ms the tool must still be closed; the one further millisecond below opens it.
  clock.Advance(199);
  h.RunPosted();
  EXPECT_EQ(h.Dialogs().Count(154), 0u);
  clock.Advance(1);
  h.RunPosted();
  EXPECT_EQ(h.Dialogs().Count(154), 1u);
  // No pictures were opened, so there is no current item to insert after and the index is -1.
  EXPECT_EQ(start, -1);
  EXPECT_EQ(path, movie);
  EXPECT_EQ(h.Close(), 0);
}

TEST(MovieCaptureProgram, DropsOpenAMovieAndRefuseOtherFiles) {
  const std::string movie = capturetest::QxvMovie(1);
  ASSERT_FALSE(movie.empty());
  Program p;
  ASSERT_TRUE(p.Start());
  const std::string text = p.h.HomeFile("notes.txt");
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // dropped.
  std::ofstream(text) << "nothing to see\n";
  ASSERT_TRUE(qxuitest::Drop(*p.view, {text}, {20, 20}));
  auto r = p.h.Prompts().Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].text, "ドロップされたファイルは読み込めませんでした");
  EXPECT_EQ(p.h.Dialogs().Count(154), 0u);

  p.doc->Core().GoToItem(3);
  // Neither -1 nor an index, so a script that never ran cannot pass for a right answer.
  int32_t start = -2;
  p.h.Dialogs().On(154).Run([&](qxui::Dialog& d) { start = Tool(d).startIndex; });
  ASSERT_TRUE(qxuitest::Drop(*p.view, {movie}, {20, 20}));
  EXPECT_EQ(p.h.Dialogs().Count(154), 1u);
  EXPECT_EQ(start, 3);
  // Opening the tool adds nothing to the list by itself; only a capture does.
  EXPECT_EQ(p.doc->Core().itemCount, 5);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(MovieCaptureProgram, PlaybackFeedsTheSoundDeviceAndEndsAtTheEnd) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string movie = capturetest::Movie("mp4");
  ASSERT_FALSE(movie.empty());
  Program p;
  ASSERT_TRUE(p.Start());
  // Both passes run in one program, so the second also shows that the tool can be opened and
  // played again.
  for (const bool muted : {false, true}) {
    SCOPED_TRACE(muted ? "muted" : "with sound");
    std::shared_ptr<std::vector<uint8_t>> played = std::make_shared<std::vector<uint8_t>>();
    // Only borrowed: the factory hands ownership of the sink away, so the bytes are copied out
    // while the dialog is still open.
    FakeAudioSink* sink = nullptr;
    // Set before the command so that playback picks up this pass's sink; the second pass replaces
    // the factory, which refers to a variable of the loop body.
    p.doc->Captures().MovieCapture().SetSoundSinkFactory([&sink] {
      auto s = std::make_unique<FakeAudioSink>();
      sink = s.get();
      return s;
    });
    p.h.Prompts().AnswerPath(movie);
    p.h.Dialogs()
        .On(154)
        .Check(kIdcMute, muted ? 1 : 0)
        .Slide(kIdcPositionSlider, 1000)  // the last second plays
        .Run([&](qxui::Dialog& d) {
          // The slider counts milliseconds and the edit shows seconds without trailing zeros, so
          // 1000 reads "1".
          EXPECT_EQ(d.Item(kIdcPosition).Text(), "1");
          d.Item(kIdcPlay).Click();
          EXPECT_TRUE(Tool(d).Playing());
          EXPECT_EQ(d.Item(kIdcPlay).Text(), "停止(&P)");
          EXPECT_FALSE(d.Item(kIdcCapture).IsEnabled());
          EXPECT_FALSE(d.Item(kIdcCaptureRate).IsEnabled());
          // Esc does nothing while playing.
          qxuitest::KeyClick(d, Qt::Key_Escape);
          EXPECT_FALSE(d.IsEnding());
          ASSERT_TRUE(qxui::WaitWhileProcessing([&] { return !Tool(d).Playing(); }, qxtest::kHangMs));
          EXPECT_EQ(d.Item(kIdcPlay).Text(), "再生(&P)");
          // Reaching the end stops playback by itself and rewinds to 0, not to the 1000 it started
          // from.
          EXPECT_EQ(d.Item(kIdcPositionSlider).Pos(), 0);
          EXPECT_TRUE(d.Item(kIdcCapture).IsEnabled());
          EXPECT_GT(Tool(d).PreviewFrames(), 2u);
          // Shows that the factory was used at all before the sink is read.
          ASSERT_NE(sink, nullptr);
          *played = sink->PlayedBytes();
          // Sound is taken from the ring whether or not it is heard.
          EXPECT_LT(Tool(d).Reader().AudioFormat().nChannels, 3);
        })
        .Click(kIdcCloseTool);
    ASSERT_TRUE(p.h.Command(33016));
    // 96000 bytes are one second of 16-bit mono sound at 48 kHz, or half a second of stereo. The
    // bound holds for the muted pass too: muting sends silence, not nothing.
    ASSERT_GT(played->size(), 48000u * 2);
    size_t loud = 0;
    // Samples are 16 bits, low byte first; the bound i + 1 keeps an odd last byte out. The bytes
    // E8 03 make 1000, not yet loud, and 18 FC become -1000 through the cast, so both halves of
    // the wave are measured alike.
    for (size_t i = 0; i + 1 < played->size(); i += 2)
      if (std::abs(int16_t(played->at(i) | played->at(i + 1) << 8)) > 1000) ++loud;
    if (muted) {
      EXPECT_EQ(loud, 0u);
    } else {
      // How much of it comes in time depends on the machine; that it comes does not.
      EXPECT_GT(loud, 0u) << "the tone is heard";
    }
  }
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(MovieCaptureProgram, SeekingByTheButtonsTheEditAndTheSliderPages) {
  const std::string movie = capturetest::QxvMovie(1);
  ASSERT_FALSE(movie.empty());
  Program p;
  ASSERT_TRUE(p.Start());
  p.h.Prompts().AnswerPath(movie);
  p.h.Dialogs().On(154).Run([&](qxui::Dialog& d) {
    auto at = [&] { return d.Item(kIdcPositionSlider).Pos(); };
    // One frame at 29.97 is 33 ms; a second is 1000; the last moment 1999.
    const struct {
      int button;
      int pos;
    } steps[] = {{kIdcFrameOn, 33},     {kIdcSecondOn, 1033}, {kIdcSecondOn, 1999}, {kIdcFrameOn, 1999},
                 {kIdcSecondBack, 999}, {kIdcFrameBack, 966}, {kIdcSecondBack, 0},  {kIdcFrameBack, 0}};
    // Each step starts where the one before ended, so the order matters. From 1033 a second on
    // would be 2033 and is cut to 1999; from 966 a second back would be -34 and is cut to 0. The
    // last press in each direction shows that a limit holds when pressed again.
    for (const auto& s : steps) {
      d.Item(s.button).Click();
      EXPECT_EQ(at(), s.pos) << s.button;
    }
    // Typed beyond the end: the last moment, shown in the edit.
    d.Item(kIdcPosition).Type("7.5");
    // 7.5 s would be 7500 ms; the edit is rewritten with the position really taken, 1999 ms.
    EXPECT_EQ(d.Item(kIdcPosition).Text(), "1.999");
    EXPECT_EQ(at(), 1999);
    d.Item(kIdcPositionSlider).SliderKey(qxui::kTbPageUp);
    EXPECT_EQ(at(), 0);
    EXPECT_EQ(d.Item(kIdcPosition).Text(), "0");
    d.Item(kIdcPositionSlider).SliderKey(qxui::kTbPageDown);
    // Paging reaches the slider's own end, 2000, one past the 1999 at which the buttons and the
    // edit stop.
    EXPECT_EQ(at(), 2000);
    EXPECT_EQ(Tool(d).Reader().Kind(), kMovieKindEngine);
  });
  ASSERT_TRUE(p.h.Command(33016));
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(MovieCaptureProgram, EscDuringAConfirmRunDoesNothing) {
  const std::string movie = capturetest::QxvMovie(1);
  ASSERT_FALSE(movie.empty());
  Program p;
  ASSERT_TRUE(p.Start());
  const std::string folder = ArtifactFolder(p);
  p.h.Prompts().AnswerPath(movie);
  p.h.Dialogs()
      .On(154)
      .Set(kIdcCaptureRate, "10")
      .Set(kIdcCaptureCount, "999")
      .Run([&](qxui::Dialog& d) {
        // The count is cut to what 2 s hold at 10 frames a second.
        EXPECT_EQ(d.Item(kIdcCaptureCount).Text(), "20");
        d.Item(kIdcConfirm).Click();
        EXPECT_EQ(d.Item(kIdcConfirm).Text(), "中止(&C)");
        // Both ways of closing are tried during the run: the key, and the close message, which has
        // to be processed by RunPosted before IsEnding can tell anything.
        qxuitest::KeyClick(d, Qt::Key_Escape);
        d.PostMessage(qxui::kWmClose);
        p.h.RunPosted();
        EXPECT_FALSE(d.IsEnding());
        // The run was not cut short by either, so it is left to reach its own end, after which the
        // button gets its first text back.
        ASSERT_TRUE(qxui::WaitWhileProcessing([&] { return !Tool(d).RunActive(); }, qxtest::kHangMs));
        EXPECT_EQ(d.Item(kIdcConfirm).Text(), "確認(&C)");
      })
      .Click(kIdcCloseTool);
  ASSERT_TRUE(p.h.Command(33016));
  EXPECT_EQ(p.doc->Core().itemCount, 5) << "a confirm run adds nothing";
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
