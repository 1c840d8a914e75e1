// Audio tracks in the whole program, offscreen: movie lists whose "*Sound"
// or "*MixAudio" section names sound files play those tracks looped over the
// list in place of the movies' sound (on a silent device that records what
// it plays), show them in the caption, and are what the QXV export through
// "動画 [エンコード]" writes: sox's mix of the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cutter/core/command_rules.h"
#include "cutter/core/control_codes.h"
#include "cutter/core/movie_list.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/doc_commands.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/select_dialog.h"
#include "engine/media/sound/audio_sink.h"
#include "tests/cutter/export/audio_track_support.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

// What the program played, through every device it made.
struct PlayedLog {
  std::mutex m;
  std::vector<uint8_t> bytes;
  int devices = 0;
};

class RecordingSink : public FakeAudioSink {
 public:
  explicit RecordingSink(std::shared_ptr<PlayedLog> log) : log_(std::move(log)) {}
  bool Write(WaveHeader* header) override {
    {
      std::lock_guard<std::mutex> lock(log_->m);
      log_->bytes.insert(log_->bytes.end(), header->data, header->data + header->bytesRecorded);
    }
    return FakeAudioSink::Write(header);
  }

 private:
  std::shared_ptr<PlayedLog> log_;
};

// Sign changes of the left channel per second of 16-bit stereo sound.
double CrossingsPerSecond(const std::vector<int16_t>& s, size_t from, size_t to) {
  int64_t n = 0;
  to = std::min(to, s.size() / 2);
  for (size_t i = from + 1; i < to; ++i) n += (s[2 * i] >= 0) != (s[2 * i - 2] >= 0);
  return to > from ? n * 44100.0 / double(to - from) : 0;
}

class CutterAudioTracks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("sox");
    movie = exporttest::Fixture("a.mp4");  // 2 s, 440 Hz
    ASSERT_FALSE(movie.empty());
    auto app = std::make_unique<CQXVEditApp>();
    auto log = played;
    app->soundSink = [log] {
      {
        std::lock_guard<std::mutex> lock(log->m);
        ++log->devices;
      }
      return std::make_unique<RecordingSink>(log);
    };
    ASSERT_TRUE(h.Start(std::move(app)));
    view = &View(h);
  }
  void Load(const std::string& name, const std::string& sections) {
    const std::string path = scratch.File(name);
    std::ofstream(path, std::ios::binary) << kMovieListHeader101 << "\r\nAbsolutePath\r\n"
                                          << movie << "\r\n"
                                          << movie << "\r\n"
                                          << sections;
    h.Prompts().AnswerPath(path);
    ASSERT_TRUE(h.Command(kCmdLoadList));
  }
  void PlayToTheEnd() {
    view->DispatchMessage(kMsgControl, kCodePlay, 0);
    ASSERT_EQ(view->PlayState(), kPlaying);
    ASSERT_TRUE(h.RunUntil([&] { return view->PlayState() == kStopped; }));
  }
  std::vector<int16_t> Played() {
    std::lock_guard<std::mutex> lock(played->m);
    return tracktest::AsS16(played->bytes);
  }
  int Devices() {
    std::lock_guard<std::mutex> lock(played->m);
    return played->devices;
  }
  // "動画 [エンコード]" in QXV of the whole list into path.
  std::vector<int16_t> Export(const std::string& name) {
    const std::string out = scratch.File(name);
    h.Dialogs().On(362).Select(kIdcSelectCombo, 0).Ok();
    h.Prompts().AnswerPath(out);
    EXPECT_TRUE(h.Command(kCmdEncodeCut));
    EXPECT_TRUE(h.RunUntil([&] { return !view->JobRunning(); }));
    return exporttest::DecodedPcm(out, scratch.File(name + ".raw"));
  }

  ProgramHarness h{"cutter"};
  qxtest::ScratchDir scratch{"cutter-audio-tracks"};
  std::shared_ptr<PlayedLog> played = std::make_shared<PlayedLog>();
  std::string movie;
  CQXVEditView* view = nullptr;
};

TEST_F(CutterAudioTracks, ASoundListPlaysItsTrackLoopedAcrossTheItems) {
  const std::string beep = tracktest::SoxFixture("beep.wav", "44100 2 16", "1.0 sine 3000 vol 0.5");
  Load("sound.mvl", "*Sound\r\n" + beep + "\r\n");
  EXPECT_TRUE(MessageTexts(h).empty());
  ASSERT_TRUE(view->Session().AudioTrackMode());
  EXPECT_NEAR(view->Session().LoopLength(), 1.0, 0.001);
  EXPECT_EQ(view->ControlBar().state.Caption(), "a [音声:beep]");
  // From 1.2 s: over the item switch at 2 s and the loops at 2 s and 3 s.
  view->MoveTo(1.2);
  PlayToTheEnd();
  EXPECT_EQ(view->Session().List().current, 1) << "both items played";
  EXPECT_EQ(Devices(), 1) << "the sound ran on across the item switch";
  const std::vector<int16_t> s = Played();
  size_t sounding = 0;
  for (size_t i = 0; i + 1 < s.size(); i += 2) sounding += std::abs(s[i]) > 1000;
  // The rest of the first loop, then each later loop plays the track's mix
  // again from its start (most of a second each; without the loops it would
  // be 0.73 s in all); the movies' 440 Hz is heard nowhere.
  EXPECT_GT(sounding / 44100.0, 0.7 + 2 * 0.8);
  EXPECT_GT(CrossingsPerSecond(s, 0, s.size() / 2), 5000);

  // The movies' own sound again: a list whose sound line is empty.
  Load("movie.mvl", "*Sound\r\n\r\n");
  EXPECT_FALSE(view->Session().AudioTrackMode());
  EXPECT_EQ(view->ControlBar().state.Caption(), "a");
  EXPECT_EQ(Doc(h).mixer.TrackCount(), 1) << "the tracks stay for a later list or save";

  // A track of no length: the loop never wraps, and playback ends as usual.
  const std::string junk = qxtest::MakeFixture("cutter-tracks", "junk.wav", "head -c 5000 /dev/urandom > \"$OUT\"");
  Load("empty.mvl", "*Sound\r\n" + junk + "\r\n");
  ASSERT_TRUE(view->Session().AudioTrackMode());
  EXPECT_EQ(view->Session().LoopLength(), 0.0);
  view->MoveTo(3.5);
  PlayToTheEnd();
  EXPECT_EQ(h.Close(), 0);
}

TEST_F(CutterAudioTracks, AMixListExportsSoxsMixAndWithItsModeOffTheMoviesSound) {
  const std::string chord = tracktest::SoxFixture("chord5.wav", "44100 2 16", "5 sine 440 sine 660 vol 0.4");
  const std::string tone = tracktest::ToneWav();
  const std::string mix = "*MixAudio\r\n1\r\n2\r\n#" + chord + "\r\n>0.000:100:\r\n#" + tone + "\r\n>1.671:50:\r\n";
  Load("mix.mvl", mix);
  EXPECT_TRUE(MessageTexts(h).empty());
  ASSERT_TRUE(view->Session().AudioTrackMode());
  EXPECT_EQ(view->ControlBar().state.Caption(), std::string("a [音声:") + kMixedSoundTitle + "]");
  ASSERT_EQ(Doc(h).mixer.TrackCount(), 2);
  EXPECT_NEAR(view->Session().LoopLength(), 5.0, 0.001);

  const std::vector<int16_t> got = Export("mix.qxv");
  const std::vector<int16_t> ref =
      tracktest::SoxMix(chord, tone, tracktest::FirstBlockFrameAtOrAfter(1.671), scratch.path());
  const size_t compare = static_cast<size_t>(3.5 * 44100) * 2;
  ASSERT_GE(got.size(), compare);
  ASSERT_GE(ref.size(), compare);
  size_t at = 0;
  EXPECT_LE(tracktest::WorstDifference(got, ref, compare, &at), 2) << "at sample frame " << at;

  // Mode 0: the tracks are listed, the movies' own sound is written.
  Load("mix0.mvl", "*MixAudio\r\n0\r\n2\r\n#" + chord + "\r\n>0.000:100:\r\n#" + tone + "\r\n>1.671:50:\r\n");
  EXPECT_FALSE(view->Session().AudioTrackMode());
  EXPECT_EQ(Doc(h).mixer.TrackCount(), 2);
  const std::vector<int16_t> own = Export("own.qxv");
  ASSERT_GE(own.size(), compare);
  EXPECT_NEAR(CrossingsPerSecond(own, 0, 3 * 44100), 880, 20) << "the movies' 440 Hz tone";

  // A track that no reader takes: the list stops there with both messages.
  h.Prompts().Clear();
  Load("missing.mvl", "*MixAudio\r\n1\r\n1\r\n#/no/such/track.wav\r\n>0.000:100:\r\n");
  EXPECT_EQ(MessageTexts(h), (std::vector<std::string>{FormatSettingsMessage(kFileReadFailedText, "/no/such/track.wav"),
                                                       kListReadFailedText}));
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
}  // namespace qx::cutter
