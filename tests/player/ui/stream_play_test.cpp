// The player watching a frame stream that this process publishes: 32908
// with the selection dialog and its preview, the stream's picture and tone
// on the fake device, the recording into the library root with the video
// window's stream commands, live playback, the publisher's close and the
// sound given back at the end. Also the tables of the bar's title, popup 7
// and the preview's fitting, and the recording dialog's fields.
// Screenshots in build/test-artifacts/player/capture/.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/streammem/stream_memory.h"
#include "player/ui/capture/stream_dialogs.h"
#include "player/ui/view/control_bar.h"
#include "player/ui/view/video_window.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/player/sources/stream_publisher.h"
#include "tests/player/ui/player_fixture.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"

using namespace qx::player;
using playertest::Player;

namespace {

using playertest::kStreamH;
using playertest::kStreamToneHz;
using playertest::kStreamW;
using playertest::StreamPublisher;

// The tone's frequency (rising zero crossings of the left channel) in the
// longest stretch the device played without a gap of silence: a slow
// machine may leave gaps between the blocks, which say nothing of the tone.
double PlayedFrequency(const std::vector<uint8_t>& b) {
  // A frame is two interleaved 16-bit samples, four bytes; the division drops a partial frame at
  // the end of the buffer.
  const size_t frames = b.size() / 4;
  auto left = [&](size_t i) {
    // Copied out with memcpy because a byte buffer promises no alignment for int16_t.
    int16_t v;
    std::memcpy(&v, &b[i * 4], 2);
    return v;
  };
  // With 5000 frames of tone, 200 of silence and 9000 of tone, the first stretch grows to 5064
  // frames, start then moves along with the silence to 5200, and the second stretch wins with
  // 9000.
  size_t bestStart = 0, bestLength = 0, start = 0, quiet = 0;
  for (size_t i = 0; i < frames; ++i) {
    // A tone itself passes near zero twice a period, so a few samples below 100 are no gap; only a
    // run of more than 64 is.
    quiet = std::abs(int(left(i))) < 100 ? quiet + 1 : 0;
    // During a gap start is i + 1, which makes the length below exactly 0 and keeps the unsigned
    // subtraction from wrapping.
    if (quiet > 64) start = i + 1;
    if (i + 1 - start > bestLength) {
      bestStart = start;
      bestLength = i + 1 - start;
    }
  }
  // Shorter stretches give 0 instead of a rough figure: at 4096 frames one crossing more or less
  // already moves the result by about 11 Hz.
  if (bestLength < 4096) return 0;
  int crossings = 0;
  // Begins one frame into the stretch, since each step also reads the sample before it.
  for (size_t i = bestStart + 1; i < bestStart + bestLength; ++i)
    if (left(i - 1) < 0 && left(i) >= 0) ++crossings;
  // One rising crossing stands for one period, so 441 of them in 44100 frames give 441 Hz.
  return crossings * 44100.0 / double(bestLength);
}

// Looks for one pixel of exactly this colour in the half-open rectangle x0..x1, y0..y1. The right
// and bottom edges are clipped to the canvas, but x0 and y0 are not checked and must not be
// negative.
bool HasColour(const qxui::Canvas& c, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
  for (int y = y0; y < y1 && y < c.Height(); ++y)
    for (int x = x0; x < x1 && x < c.Width(); ++x) {
      const uint8_t* p = c.Bits() + size_t(y) * size_t(c.Stride()) + size_t(x) * 4;
      // The bytes of a pixel lie in the order blue, green, red, hence the reversed indices.
      if (p[2] == r && p[1] == g && p[0] == b) return true;
    }
  return false;
}

// The window as drawn now, also saved as <name>.png.
qxui::Canvas Grab(const qxui::Window& w, Player& p, const std::string& name) {
  // Screenshot writes the file and the Grab below paints again for the pixels. Both checks are
  // EXPECTs, so a failure is reported and the caller still gets a canvas.
  EXPECT_FALSE(p.h.Screenshot(w, name).empty());
  qxui::Canvas c;
  EXPECT_TRUE(w.Grab(&c));
  return c;
}

}  // namespace

// Checks the pure decision functions with plain values, without a player, a stream or a window.
// The state numbers are bit sets, and the later playback test expects the same numbers from the
// running program.
TEST(StreamTables, BarTitlePopupAndPreviewFit) {
  // The bar's title for the stream bits, the stream's end and the blink.
  struct TitleCase {
    int32_t state;
    bool ended;
    int32_t blink;
    const char* text;
    qxui::Color colour;
  };
  const qxui::Color yellow = qxui::Rgb(240, 240, 0), grey = qxui::Rgb(192, 192, 192), red = qxui::Rgb(255, 0, 0);
  // Bit 1 is a stream shown, bit 2 a recording and bit 4 live playback. Red needs bit 2 and a
  // blink count past the threshold, which lies between 8 and 9; state 5 stays yellow at 9 because
  // nothing records. Bit 4 alone adds the suffix, and an ended stream is grey in these rows.
  for (const TitleCase& c : std::vector<TitleCase>{{0, false, 0, "T", grey},
                                                   {1, false, 0, "T", yellow},
                                                   {1, true, 0, "T", grey},
                                                   {3, false, 8, "T", yellow},
                                                   {3, false, 9, "T", red},
                                                   {5, false, 9, "T [追いかけ再生]", yellow},
                                                   {7, false, 9, "T [追いかけ再生]", red},
                                                   {7, true, 0, "T [追いかけ再生]", grey}}) {
    const BarTitleLook look = StreamTitleLook("T", c.state, c.ended, c.blink);
    EXPECT_EQ(look.text, c.text) << c.state;
    EXPECT_EQ(look.colour, c.colour) << c.state << " " << c.ended << " " << c.blink;
  }
  // Popup 7's stream items.
  struct MenuCase {
    int32_t state;
    bool ended;
    bool realTime, live;
    std::string caption;
    bool recordOn, liveOn;
    int32_t code;
  };
  // These are the video window's bits, which add 8 to the bar's: it enables live playback. Bit 4
  // moves the check mark from real time to live, and bit 2 turns the record item into the stop
  // item with code 1102. The record item is disabled during live playback, as in 0xF and 0xD, and
  // after the stream's end, as in 0x9.
  for (const MenuCase& c : std::vector<MenuCase>{{1, false, true, false, "録画開始", true, false, 1101},
                                                 {0xB, false, true, false, "録画終了", true, true, 1102},
                                                 {0xF, false, false, true, "録画終了", false, true, 1102},
                                                 {0xD, false, false, true, "録画開始", false, true, 1101},
                                                 {0x9, true, true, false, "録画開始", false, true, 1101}}) {
    const StreamMenuLook m = DecideStreamMenu(c.state, c.ended);
    EXPECT_EQ(m.realTimeChecked, c.realTime) << c.state;
    EXPECT_EQ(m.liveChecked, c.live) << c.state;
    EXPECT_EQ(m.recordCaption, c.caption) << c.state;
    EXPECT_EQ(m.recordEnabled, c.recordOn) << c.state;
    EXPECT_EQ(m.liveEnabled, c.liveOn) << c.state;
    EXPECT_EQ(m.recordCode, c.code) << c.state;
  }
  // The preview's picture: the box of 320 x scale, then at most 300 x 200.
  struct FitCase {
    int32_t w, h;
    double scale;
    int32_t fw, fh;
  };
  // The limits grow with the scale and fractions are cut off. 1920 x 1080 at width 300 would be
  // 168.75 high and gives 168; 640 x 480 at 1.5 meets the height limit of 300 and so gets width
  // 400. The 100 x 10 row shows that small pictures are enlarged.
  for (const FitCase& c : std::vector<FitCase>{{1920, 1080, 1.0, 300, 168},
                                               {320, 240, 1.0, 266, 200},
                                               {640, 480, 1.5, 400, 300},
                                               {240, 320, 1.0, 150, 200},
                                               {100, 10, 1.0, 300, 30}}) {
    const PreviewFit f = FitStreamPreview(c.w, c.h, c.scale);
    EXPECT_EQ(f.width, c.fw) << c.w << "x" << c.h << " at " << c.scale;
    EXPECT_EQ(f.height, c.fh) << c.w << "x" << c.h << " at " << c.scale;
  }
  EXPECT_EQ(StreamInfoText(320, 240, 29.97), "解像度:320x240 フレームレート:29.97FPS");
}

TEST(StreamPlay, NoPublisherShowsTheMessageAndNoDialog) {
  // Declared before the player, so that it is destroyed after it.
  qxtest::IpcNamespace ns;
  Player p("player/capture");
  ASSERT_TRUE(p.Start());
  // The result is not checked; the recorded prompt and the dialog count below tell what the
  // command did.
  p.h.Command(kCmdPlayStream);
  bool said = false;
  for (const qxui::PromptRecord& r : p.h.Prompts().Records()) said = said || r.text == kNoStreamMessage;
  EXPECT_TRUE(said);
  EXPECT_EQ(p.h.Dialogs().Count(kIddStreamSel), 0u);
  EXPECT_EQ(p.View().streamMode.load(), 0);
  // A stream that cannot be joined is not previewed: no client, no threads.
  CDlgStreamSel sel(p.App().MainFrame());
  // Called directly on a dialog that is never shown, so the failed join is tested apart from the
  // list and its selection.
  EXPECT_FALSE(sel.ConnectPreview(3));
  EXPECT_FALSE(sel.Previewing());
  EXPECT_EQ(sel.PreviewFrames(), 0u);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(StreamPlay, RecordingDialogProposesQualitiesAndChecksTheRange) {
  Player p("player/capture");
  ASSERT_TRUE(p.Start());
  // Answers the range message that the value 101 brings up; it has to be set before DoModal
  // blocks.
  p.h.Prompts().AnswerMessageBox(qxui::kIdOk);
  int quality90 = -1, quality50 = -1;
  // The script is laid down first and runs inside DoModal. Coding 1 is selected before coding 0 so
  // that each selection visibly changes the proposed quality, to 90 and then to 50. The first Ok
  // is refused and leaves the dialog open, which lets the following steps enter 70 and press Ok
  // again.
  p.h.Dialogs()
      .On(kIddStreamRec)
      .Screenshot(p.h.Artifact("stream-record-dialog.png"))
      .Select(kIdcRecCoding, 1)
      .Run([&](qxui::Dialog& d) { quality90 = d.Item(kIdcRecQuality).Int(); })
      .Select(kIdcRecCoding, 0)
      .Run([&](qxui::Dialog& d) { quality50 = d.Item(kIdcRecQuality).Int(); })
      .Set(kIdcRecQuality, "101")
      .Ok()
      .Set(kIdcRecQuality, "70")
      .Check(kIdcRecAdpcm, 0)
      .Ok();
  CDlgStreamRec dialog(p.App().MainFrame());
  dialog.choice.fileName = "ストリーム_20250101_120000.qxv";
  ASSERT_EQ(dialog.DoModal(), qxui::kIdOk);
  EXPECT_EQ(quality90, 90);
  EXPECT_EQ(quality50, 50);
  // 101 was refused with the range message, 70 taken.
  EXPECT_EQ(p.h.Prompts().Count(qxui::PromptKind::MessageBox), 1u);
  EXPECT_EQ(dialog.choice.quality, 70);
  EXPECT_EQ(dialog.choice.coding, 0);
  // The script never touches these two boxes, so they show the dialog's defaults; only adpcm was
  // cleared.
  EXPECT_TRUE(dialog.choice.highCompression);
  EXPECT_TRUE(dialog.choice.parallel);
  EXPECT_FALSE(dialog.choice.adpcm);
  EXPECT_EQ(dialog.choice.fileName, "ストリーム_20250101_120000.qxv");
  EXPECT_EQ(p.h.Close(), 0);
}

// Takes one stream through its whole life in a fixed order: watching, recording, live playback
// during the recording, the finished recording, real time again, the publisher's end and the
// close. Each stage starts from the state the former one left, so a step cannot be moved or
// dropped without changing the numbers expected after it. Commands posted to the worker are
// followed by Settle before their effects are read.
TEST(StreamPlay, WatchesRecordsChasesAndEndsTheStream) {
  qxtest::IpcNamespace ns;
  qxtest::ScratchDir library("stream_play");
  StreamPublisher pub(25, 40, true);
  pub.Run();
  ASSERT_GE(pub.number, 0);
  Player p("player/capture");
  playertest::WriteConf(p.h, playertest::LibrarySettings(library.path(), 0));
  ASSERT_TRUE(p.Start());
  CQXVPlayerWView& view = p.View();
  CWndControl& bar = view.ControlBar();
  std::mutex seenMutex;
  std::vector<uint32_t> seen;  // the centre pixel of each frame drawn
  // The hook adds to seen while the test reads it, so both sides take seenMutex. The rows are
  // packed without padding, which is why the index uses the width as stride.
  view.onPresent = [&](const uint32_t* px, int32_t w, int32_t h) {
    std::lock_guard<std::mutex> lock(seenMutex);
    seen.push_back(px[size_t(h / 2) * size_t(w) + size_t(w / 2)]);
  };
  auto seenCount = [&] {
    std::lock_guard<std::mutex> lock(seenMutex);
    return seen.size();
  };

  // 344: the stream listed and previewed, sound on.
  size_t listed = 0;
  PreviewFit fit, expected;
  std::string info;
  // Registered before the command that opens the dialog; the steps fill listed, fit, expected and
  // info, which are checked after the command has returned.
  p.h.Dialogs()
      .On(kIddStreamSel)
      .Run([&](qxui::Dialog& d) {
        auto& sel = static_cast<CDlgStreamSel&>(d);
        listed = size_t(d.Item(kIdcStreamList).Count());
        // A frame fitted at the dialog's scale as it stands (a size change
        // takes effect at the next frame).
        EXPECT_TRUE(p.h.RunUntil([&] {
          fit = sel.PreviewSize();
          // Computed anew at every poll, because the scale may still change while the dialog is
          // open.
          expected = FitStreamPreview(kStreamW, kStreamH, sel.Scale());
          return sel.PreviewFrames() >= 2 && fit.width == expected.width && fit.height == expected.height;
        }));
        info = d.Item(kIdcStreamInfo).Text();
        EXPECT_FALSE(d.Item(kIdcStreamDevice).IsEnabled());
      })
      .Check(kIdcStreamSound)
      .Run([&](qxui::Dialog& d) { EXPECT_TRUE(d.Item(kIdcStreamDevice).IsEnabled()); })
      .Screenshot(p.h.Artifact("stream-select.png"))
      .Ok();
  ASSERT_TRUE(p.h.Command(kCmdPlayStream));
  EXPECT_EQ(listed, 1u);
  EXPECT_EQ(info, "解像度:320x240 フレームレート:25.00FPS");
  EXPECT_GT(fit.width, 0);
  EXPECT_EQ(fit.width, expected.width);
  EXPECT_EQ(fit.height, expected.height);

  // The picture and the tone.
  ASSERT_TRUE(p.h.RunUntil([&] { return seenCount() >= 8 && p.played.load(); }));
  EXPECT_EQ(bar.Title(), qx::kRecorderServerName);
  EXPECT_EQ(bar.streamState.load(), kStreamShown);
  EXPECT_EQ(view.VideoWindow().streamState.load(), 1);
  {
    std::lock_guard<std::mutex> lock(seenMutex);
    // Only blue varies from frame to frame; green stays near 128 and red near 40. Three different
    // blues among at least eight frames are enough, as repeated frames are allowed.
    const uint32_t last = seen.back();
    EXPECT_NEAR(int((last >> 8) & 0xFF), 128, 2) << std::hex << last;
    EXPECT_NEAR(int((last >> 16) & 0xFF), 40, 2) << std::hex << last;
    std::set<int> blues;
    for (uint32_t px : seen) blues.insert(int(px & 0xFF));
    EXPECT_GE(blues.size(), 3u) << "the frames change";
  }
  FakeAudioSink* sink = p.played.load();
  // 44100 * 4 bytes are one second of 16-bit stereo, which leaves room for a long stretch without
  // a gap.
  ASSERT_TRUE(p.h.RunUntil([&] { return sink->PlayedBytes().size() >= 44100 * 4; }));
  EXPECT_NEAR(PlayedFrequency(sink->PlayedBytes()), kStreamToneHz, 30);
  bar.MarkDirty();
  qxui::Canvas shot = Grab(bar, p, "bar-state1");
  EXPECT_TRUE(HasColour(shot, 0, 0, shot.Width(), bar.Metrics().titleHeight, 240, 240, 0))
      << "the stream's title colour";
  {
    qxui::MenuItem popup = view.VideoWindow().ContextMenu();
    p.h.SaveMenuScreenshot(popup, "popup7-viewing", &view.VideoWindow());
  }

  // Recording through the video window's item, 346 as proposed.
  p.h.Dialogs().On(kIddStreamRec).Ok();
  // The code comes from the same function that decides the menu: in state 1 it is 1101, the start
  // of a recording.
  p.App().worker.Post(DecideStreamMenu(view.VideoWindow().streamState.load(), false).recordCode);
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(p.App().Streams().Stream().Recording());
  // 0xB is 1 + 2 + 8: shown, recording, and live playback now on offer.
  EXPECT_EQ(view.VideoWindow().streamState.load(), 0xB);
  const std::string recording = p.App().Streams().StreamRecordingPath();
  EXPECT_EQ(std::filesystem::path(recording).parent_path(), std::filesystem::path(library.path()));
  // rfind with position 0 can only match at the beginning, so this tests the name's prefix.
  EXPECT_EQ(std::filesystem::path(recording).filename().string().rfind("ストリーム_", 0), 0u);
  EXPECT_TRUE(p.h.State(kCmdFileInfo).enabled);
  ASSERT_TRUE(p.h.RunUntil([&] { return p.App().Streams().Stream().Ticks() >= 15; }));
  // Set by hand to fix the phase of the blink: 9 draws the title red during a recording, 0 draws
  // it yellow.
  bar.blink = 9;
  bar.MarkDirty();
  shot = Grab(bar, p, "bar-state3-blink-on");
  EXPECT_TRUE(HasColour(shot, 0, 0, shot.Width(), bar.Metrics().titleHeight, 255, 0, 0));
  bar.blink = 0;
  bar.MarkDirty();
  shot = Grab(bar, p, "bar-state3-blink-off");
  EXPECT_FALSE(HasColour(shot, 0, 0, shot.Width(), bar.Metrics().titleHeight, 255, 0, 0));

  // Live playback while recording, then the recording stopped under it.
  p.App().worker.Post(kCmdStreamLivePlayback);
  ASSERT_TRUE(p.Settle());
  // 7 is 1 + 2 + 4: the recording goes on while its own file is played.
  EXPECT_EQ(bar.streamState.load(), 7);
  EXPECT_EQ(bar.seekable.load(), 1);
  EXPECT_EQ(bar.playing.load(), 1) << "a first live playback plays from the start";
  {
    qxui::MenuItem popup = view.VideoWindow().ContextMenu();
    p.h.SaveMenuScreenshot(popup, "popup7-live", &view.VideoWindow());
  }
  // Frames from before the switch are still in seen, so only the growth from here shows that live
  // playback draws.
  const size_t before = seenCount();
  ASSERT_TRUE(p.h.RunUntil([&] { return seenCount() >= before + 5; }));
  bar.blink = 0;
  bar.MarkDirty();
  Grab(bar, p, "bar-state7");
  p.App().worker.Post(kCmdStreamStopRecording);
  ASSERT_TRUE(p.Settle());
  // Only the recording's bit 2 is gone; live playback carries on over the file, now complete.
  EXPECT_EQ(bar.streamState.load(), 5);
  EXPECT_EQ(p.App().Streams().Stream().livePlaybackRunning.load(), 1);
  bar.MarkDirty();
  Grab(bar, p, "bar-state5");
  std::string out;
  qxtest::RunCommand(
      "ffprobe -v error -show_entries stream=codec_tag_string,sample_rate,channels -of csv=p=0 '" + recording + "'",
      &out);
  // The video stream has no sample rate or channels, so its line holds the tag alone; the second
  // line is the sound, with a tag of four zero bytes.
  EXPECT_EQ(out, "QXV7\n[0][0][0][0],44100,2\n");
  {
    // The library is a scratch directory, so the recording is copied to the artifacts. Without
    // overwrite_existing, copy_file would throw on a copy left by an earlier run.
    const std::string keep = qxtest::BuildDir() + "/test-artifacts/player/capture/stream-recording.qxv";
    std::filesystem::copy_file(recording, keep, std::filesystem::copy_options::overwrite_existing);
  }

  // Pause and seek over the finished recording, then real time again.
  p.App().worker.Post(kCmdPause);
  p.App().worker.PostDouble(kCmdSeek, 0.4);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(p.App().Streams().Stream().livePlaybackRunning.load(), 0);
  EXPECT_EQ(bar.playing.load(), 0);
  EXPECT_NEAR(p.App().Streams().Stream().SavedPosition(), 0.4, 0.041);
  p.App().worker.Post(kCmdStreamRealTime);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(bar.streamState.load(), 1);
  // The window reads 1 + 8 where the bar reads 1: the finished recording keeps live playback on
  // offer after the return to real time.
  EXPECT_EQ(view.VideoWindow().streamState.load(), 9);

  // The publisher closes: the message, 502 and the title's colour gone.
  pub.Stop();
  pub.server.Close();
  ASSERT_TRUE(p.h.RunUntil([&] { return view.VideoWindow().streamEnded.load() != 0; }));
  ASSERT_TRUE(p.h.RunUntil([&] {
    // The records also hold earlier prompts, so all of them are searched at each poll, not just
    // the newest.
    for (const qxui::PromptRecord& r : p.h.Prompts().Records())
      if (r.text == kStreamClosedMessage) return true;
    return false;
  }));

  // The stream's end gives the sound back: mute was off before.
  p.App().worker.Post(kCmdClose);
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(view.streamMode.load(), 0);
  EXPECT_EQ(bar.streamState.load(), 0);
  EXPECT_EQ(view.VideoWindow().streamState.load(), 0);
  EXPECT_EQ(bar.mute.load(), 0);
  EXPECT_EQ(p.App().sound.playbackDevice, -1);
  EXPECT_EQ(p.h.Close(), 0);
}
