// The sound recorder in the whole program: dialog 349's lists, its
// meters fed by a synthetic tone on the manual clock, and recordings into
// the library through 32916 and the list's busy overlay, measured by soxi,
// sox and ffprobe. The recordings and screenshots are kept under
// build/test-artifacts/player/capture/. These tests also run under
// ThreadSanitizer: the preview ring between the tone's delivery thread and
// the meter timer, the job against painting and the overlay's button.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/suite/suite.h"
#include "engine/media/capture/devices.h"
#include "engine/media/endpoint/endpoints.h"
#include "player/sources/capture/audio_capture.h"
#include "player/ui/capture/rec_audio_dialog.h"
#include "player/ui/library/list_window.h"
#include "tests/engine/media/endpoint/endpoint_fixtures.h"
#include "tests/player/ui/player_fixture.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/inject.h"

namespace playertest {
namespace {

namespace fs = std::filesystem;

// 1 kHz at 44100 Hz in 10 ms blocks, at the synthetic source's amplitude
// (an eighth of full scale).
constexpr const char* kToneGraph = "sine=f=1000:r=44100:samples_per_frame=441";

// The synthetic inputs, and the sound server's endpoints as the test wants
// them (none unless given). The machine's own capture devices are left out:
// ALSA reads an empty configuration meanwhile.
struct Inputs {
  qxtest::ScratchDir alsa{"rec_audio_alsa"};
  std::string oldAlsaConfig;
  bool hadAlsaConfig = false;

  explicit Inputs(bool withEndpoints = false) {
    const std::string conf = alsa.File("empty.conf");
    std::ofstream(conf) << "# no devices\n";
    if (const char* old = std::getenv("ALSA_CONFIG_PATH")) {
      hadAlsaConfig = true;
      oldAlsaConfig = old;
    }
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    AddSyntheticDevice(DeviceCategory::kAudioInput, "Tone", "lavfi", kToneGraph);
    AddSyntheticDevice(DeviceCategory::kAudioInput, kAudioMixerDeviceName, "lavfi", kToneGraph);
    AddSyntheticDevice(DeviceCategory::kAudioInput, "Broken", "lavfi", "no_such_filter_here");
    if (withEndpoints) {
      qx::endpoint::FakeEndpoint speakers;
      speakers.name = "スピーカー";
      speakers.pcm.assign(4 * 441, 0);
      qx::endpoint::FakeEndpoint headphones = speakers;
      headphones.name = "ヘッドホン";
      qx::endpoint::UseFakeEndpoints({speakers, headphones});
    } else {
      qx::endpoint::UseNoEndpoints();
    }
  }
  ~Inputs() {
    if (hadAlsaConfig)
      setenv("ALSA_CONFIG_PATH", oldAlsaConfig.c_str(), 1);
    else
      unsetenv("ALSA_CONFIG_PATH");
    ClearSyntheticDevices();
    qx::endpoint::ResetEndpoints();
  }
};

int IndexOf(qxui::Dialog& d, int id, const std::string& text) {
  return d.Item(id).FindStringExact(text);
}

std::vector<std::string> Items(qxui::Dialog& d, int id) {
  std::vector<std::string> out;
  for (int i = 0; i < d.Item(id).Count(); ++i) out.push_back(d.Item(id).ItemText(i));
  return out;
}

// Moves the manual clock until the dialog's meters show the tone.
void FeedMeters(qx::ManualClock& clock, CDlgRecAudio& d) {
  EXPECT_TRUE(qxtest::WaitUntil([&] {
    clock.Advance(100);
    return d.meter.left > 0.1 && d.meter.right > 0.1;
  }));
}

TEST(PlayerRecorder, DialogListsResetsAndMeters) {
  Inputs inputs(true);
  Player p("player/capture");
  qx::ManualClock& clock = p.h.Clock();
  ASSERT_TRUE(p.Start());
  std::vector<std::string> devices;
  int loopback = -1;
  struct Seen {
    std::vector<std::string> rates, bits;
    std::string label;
    int rate = -2, bit = -2;
  } wav, m4a, back;
  auto seen = [](qxui::Dialog& d, Seen* s) {
    s->rates = Items(d, kIdcRecRate);
    s->bits = Items(d, kIdcRecBits);
    s->label = d.Item(kIdcRecBitsLabel).Text();
    s->rate = d.Item(kIdcRecRate).CurSel();
    s->bit = d.Item(kIdcRecBits).CurSel();
  };
  bool mixerShown[3] = {};
  double level[2] = {-1, -1}, brokenLevel = -1;
  int32_t brokenChannels = -1;
  p.h.Dialogs()
      .On(kIddRecAudio)
      .Run([&](qxui::Dialog& d) {
        auto& r = static_cast<CDlgRecAudio&>(d);
        devices = Items(d, kIdcRecDevice);
        loopback = r.LoopbackIndex();
        // Opened the first time on "ループバック音源"; M4A first.
        EXPECT_EQ(d.Item(kIdcRecDevice).CurSel(), loopback);
        EXPECT_EQ(d.Item(kIdcRecFormat).CurSel(), 1);
        EXPECT_EQ(d.Item(kIdcRecGain).Text(), "1");
        EXPECT_EQ(d.Item(kIdcRecStereo).Check(), 1);
        seen(d, &m4a);
        d.Item(kIdcRecRate).Select(1);
        d.Item(kIdcRecBits).Select(3);
        d.Item(kIdcRecFormat).Select(0);
        seen(d, &wav);
        d.Item(kIdcRecRate).Select(5);
        d.Item(kIdcRecBits).Select(1);
        d.Item(kIdcRecFormat).Select(1);
        seen(d, &back);
        // 1115 only for the audio mixer's entry.
        d.Item(kIdcRecDevice).Select(IndexOf(d, kIdcRecDevice, kAudioMixerDeviceName));
        mixerShown[0] = d.Item(kIdcRecAudioMixer).IsVisible();
        d.Item(kIdcRecDevice).Select(IndexOf(d, kIdcRecDevice, "Broken"));
        mixerShown[1] = d.Item(kIdcRecAudioMixer).IsVisible();
        // A device without a source shows no level.
        for (int i = 0; i < 3; ++i) clock.Advance(100);
        brokenChannels = r.PreviewChannels();
        brokenLevel = r.meter.left + r.meter.right;
        d.Item(kIdcRecDevice).Select(IndexOf(d, kIdcRecDevice, "Tone"));
        mixerShown[2] = d.Item(kIdcRecAudioMixer).IsVisible();
        EXPECT_EQ(r.PreviewName(), "Tone");
        EXPECT_EQ(r.PreviewChannels(), 1);
        // Twice the gain, taken by Enter.
        d.Item(kIdcRecGain).SetText("2");
        d.Item(kIdcRecEnter).Click();
        FeedMeters(clock, r);
        level[0] = r.meter.left;
        level[1] = r.meter.right;
        EXPECT_GE(r.PreviewSource().Delivered(), 0);
      })
      .Screenshot(p.h.Artifact("dialog-349.png"))
      .Cancel();
  ASSERT_TRUE(p.h.Command(kCmdRecordAudio));
  EXPECT_EQ(p.h.Dialogs().Count(kIddRecAudio), 1u);
  // The capture devices first, then what the machine plays and its outputs.
  EXPECT_EQ(devices, (std::vector<std::string>{"Tone", kAudioMixerDeviceName, "Broken", "ループバック音源",
                                               "スピーカー", "ヘッドホン"}));
  EXPECT_EQ(loopback, 3);
  EXPECT_EQ(m4a.rates, (std::vector<std::string>{"48000Hz", "44100Hz"}));
  EXPECT_EQ(m4a.bits, (std::vector<std::string>{"192kbps", "160kbps", "128kbps", "96kbps"}));
  EXPECT_EQ(m4a.label, "ビットレート(&B)");
  EXPECT_EQ(m4a.rate, 0);
  EXPECT_EQ(m4a.bit, 0);
  // Each change of format starts again at the first rate and bits.
  EXPECT_EQ(wav.rates.size(), 6u);
  EXPECT_EQ(wav.bits, (std::vector<std::string>{"16Bit", "8Bit"}));
  EXPECT_EQ(wav.label, "ビット数(&B)");
  EXPECT_EQ(wav.rate, 0);
  EXPECT_EQ(wav.bit, 0);
  EXPECT_EQ(back.rate, 0);
  EXPECT_EQ(back.bit, 0);
  EXPECT_TRUE(mixerShown[0]);
  EXPECT_FALSE(mixerShown[1]);
  EXPECT_FALSE(mixerShown[2]);
  EXPECT_EQ(brokenChannels, 0);
  EXPECT_EQ(brokenLevel, 0);
  // The tone's peak (an eighth of full scale) at twice the gain.
  EXPECT_NEAR(level[0], 0.25, 0.01);
  EXPECT_NEAR(level[1], 0.25, 0.01);

  // Cancel kept the choices, and the dialog opens on them again.
  int device = -1, format = -1;
  std::string gain;
  p.h.Dialogs().On(kIddRecAudio).Run([&](qxui::Dialog& d) {
    device = d.Item(kIdcRecDevice).CurSel();
    format = d.Item(kIdcRecFormat).CurSel();
    gain = d.Item(kIdcRecGain).Text();
  });
  ASSERT_TRUE(p.h.Command(kCmdRecordAudio));
  EXPECT_EQ(devices[size_t(device)], "Tone");
  EXPECT_EQ(format, 1);
  EXPECT_EQ(gain, "2");
  EXPECT_EQ(p.h.Close(), 0);
}

// 1115 without the mixer program: the question, then the chooser; the path
// chosen is kept in AMixerPath.bin, a cancelled chooser keeps the old one.
TEST(PlayerRecorder, TheMixerButtonAsksForTheProgramAndKeepsItsPath) {
  Inputs inputs;
  Player p("player/capture");
  ASSERT_TRUE(p.Start());
  CQXVPlayerWApp& app = p.App();
  const std::string file = app.store.files.mixer;
  struct Case {
    const char* stored;
    const char* chosen;
    const char* kept;
  } cases[] = {
      {"", "/bin/true", "/bin/true"},                    // chosen: stored and started
      {"/no/such/QXVAMixer", "", "/no/such/QXVAMixer"},  // cancelled: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    app.mixerPath = c.stored;
    p.h.Prompts().Clear();
    p.h.Prompts().AnswerMessageBox(qxui::kIdOk);
    p.h.Prompts().AnswerPath(c.chosen);
    p.h.Dialogs().On(kIddRecAudio).Run([](qxui::Dialog& d) {
      d.Item(kIdcRecDevice).Select(IndexOf(d, kIdcRecDevice, kAudioMixerDeviceName));
      d.Item(kIdcRecAudioMixer).Click();
    });
    ASSERT_TRUE(p.h.Command(kCmdRecordAudio));
    const auto records = p.h.Prompts().Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, kMixerMissingMessage);
    EXPECT_EQ(app.mixerPath, c.kept);
    std::string stored;
    ASSERT_TRUE(qx::ReadProgramPathFile(file, &stored));
    EXPECT_EQ(stored, "/bin/true");
  }
  EXPECT_EQ(p.h.Close(), 0);
}

// Without a library folder OK shows the message and posts nothing.
TEST(PlayerRecorder, WithoutALibraryNothingIsPosted) {
  Inputs inputs;
  Player p("player/capture");
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(p.App().store.player.LibraryPath.empty());
  p.h.Dialogs()
      .On(kIddRecAudio)
      .Run([](qxui::Dialog& d) { d.Item(kIdcRecDevice).Select(IndexOf(d, kIdcRecDevice, "Tone")); })
      .Ok();
  ASSERT_TRUE(p.h.Command(kCmdRecordAudio));
  const auto records = p.h.Prompts().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, kNoLibraryForRecordingMessage);
  EXPECT_EQ(p.App().worker.Waiting(), 0);
  EXPECT_FALSE(p.View().libraryViewShown.load());
  EXPECT_EQ(p.App().FileJobs().recording.deviceName, "");
  EXPECT_EQ(p.h.Close(), 0);
}

// What ffprobe says of the first audio stream.
std::string Probe(const std::string& path) {
  std::string out;
  qxtest::RunCommand(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,"
      "bit_rate,duration -of default=nw=1 '" +
          path + "' 2>&1",
      &out);
  return out;
}

std::string Soxi(const std::string& path, const char* option) {
  std::string out;
  qxtest::RunCommand("soxi " + std::string(option) + " '" + path + "' 2>&1", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

qx::LocalTime TenAm() {
  qx::LocalTime t;
  t.year = 2024;
  t.month = 4;
  t.day = 1;
  t.dayOfWeek = 1;
  t.hour = 10;
  return t;
}

struct Recorder {
  Player& p;
  qx::ManualClock& clock;
  std::string library;

  std::shared_ptr<CAudioCapture> capture = std::make_shared<CAudioCapture>();

  // 349 on Tone with these lists; then the recording until the overlay's
  // button ends it once the file has taken soundBytes of sound. The new
  // file's name.
  std::string Record(int format, int rate, int bits, int64_t soundBytes, const std::string& shots) {
    qxui::DialogActions& dialog =
        p.h.Dialogs()
            .On(kIddRecAudio)
            .Run([&](qxui::Dialog& d) { d.Item(kIdcRecDevice).Select(IndexOf(d, kIdcRecDevice, "Tone")); })
            .Select(kIdcRecFormat, format)
            .Select(kIdcRecRate, rate)
            .Select(kIdcRecBits, bits)
            .Check(kIdcRecStereo, 1);
    if (!shots.empty())
      dialog.Run([&](qxui::Dialog& d) { FeedMeters(clock, static_cast<CDlgRecAudio&>(d)); })
          .Screenshot(p.h.Artifact(shots + "-dialog-349.png"));
    dialog.Ok();
    const std::vector<std::string> before = LibraryFiles(library);
    p.App().FileJobs().recordingCapture = [this] { return AudioCaptureRecording(capture); };
    const uint64_t started = qx::ClockMs();
    EXPECT_TRUE(p.h.Command(kCmdRecordAudio));
    CWndList& list = p.View().List();
    EXPECT_TRUE(p.h.RunUntil([&] { return list.Overlay().busy.load() == 1; }));
    EXPECT_EQ(p.App().commandsEnabled.load(), 0);
    EXPECT_FALSE(p.h.State(kCmdRecordAudio).enabled);
    std::string path;
    EXPECT_TRUE(p.h.RunUntil([&] {
      for (const std::string& f : LibraryFiles(library))
        if (std::find(before.begin(), before.end(), f) == before.end()) path = library + "/" + f;
      return !path.empty();
    }));
    // The tone is paced by the clock: it moves until the file has taken
    // what was asked for.
    EXPECT_TRUE(qxtest::WaitUntil([&] {
      if (capture->WrittenBytes() >= soundBytes) return true;
      clock.Advance(10);
      return false;
    }));
    // The message follows the program clock, a second at a time.
    const std::string want = RecordingBusyText(int64_t(qx::ClockMs() - started), "Tone");
    EXPECT_TRUE(p.h.RunUntil([&] {
      if (list.Overlay().BusyMessage() >= want) return true;
      clock.Advance(10);
      return false;
    })) << list.Overlay().BusyMessage();
    EXPECT_EQ(list.Overlay().progress.load(), -1);  // "処理の終了"
    EXPECT_TRUE(p.h.RunUntil([&] {
      list.Invalidate();
      list.UpdateWindow();
      return list.Overlay().cancelWidth.load() > 0;
    }));
    if (!shots.empty()) {
      EXPECT_FALSE(p.h.Screenshot(list, shots + "-busy-overlay").empty());
    }
    const QPoint button(list.Overlay().cancelLeft.load() + list.Overlay().cancelWidth.load() / 2,
                        list.Overlay().cancelTop.load() + list.Overlay().cancelHeight.load() / 2);
    qxuitest::MouseMove(list, button);
    qxuitest::MouseClick(list, button);
    EXPECT_EQ(list.Overlay().abortRequested.load(), 1);
    EXPECT_TRUE(p.h.RunUntil([&] {
      clock.Advance(50);
      return list.Overlay().busy.load() == 0 && p.App().commandsEnabled.load() == 1;
    }));
    EXPECT_TRUE(p.Settle(&clock));
    EXPECT_TRUE(p.View().libraryViewShown.load());
    return fs::path(path).filename().string();
  }
};

// The program on a library with a folder in it, the clock at 10:00:00.
struct RecordingProgram {
  Inputs inputs;
  qxtest::ScratchDir scratch;
  std::string library;
  Player p{"player/capture"};
  qx::ManualClock& clock = p.h.Clock();

  explicit RecordingProgram(const char* name) : scratch(name), library(scratch.File("ライブラリ")) {
    fs::create_directories(library + "/フォルダ");
    clock.SetWallClock(TenAm());
    WriteConf(p.h, LibrarySettings(library, 0));
  }
};

bool HaveTools() {
  return avtest::HaveFfmpeg() && qxtest::RunCommand("command -v sox >/dev/null && command -v soxi >/dev/null") == 0;
}

TEST(PlayerRecorder, RecordsWavAt48000HzStereoIntoTheLibraryRoot) {
  if (!HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg, sox");
  RecordingProgram rp("rec_audio_wav");
  Player& p = rp.p;
  ASSERT_TRUE(p.Start());
  Recorder r{p, rp.clock, rp.library};
  // 2 s of the tone at least.
  const std::string wav = r.Record(0, 0, 0, 2 * 48000 * 4, "wav");
  EXPECT_EQ(wav, "20240401_100000.wav");
  EXPECT_EQ(p.App().FileJobs().recording.rate, 48000);
  EXPECT_EQ(p.App().FileJobs().recording.channels, 2);
  const std::string wavPath = rp.library + "/" + wav;
  EXPECT_EQ(Soxi(wavPath, "-r"), "48000");
  EXPECT_EQ(Soxi(wavPath, "-c"), "2");
  EXPECT_EQ(Soxi(wavPath, "-b"), "16");
  EXPECT_GE(std::atof(Soxi(wavPath, "-D").c_str()), 2.0);
  for (int channel : {1, 2}) {
    const qxtest::SoxStat s = qxtest::StatOfChannel(wavPath, channel);
    ASSERT_TRUE(s.ok);
    EXPECT_NEAR(s.frequency, 1000.0, 20.0);
    EXPECT_NEAR(s.maximum, 0.125, 0.01);
  }
  std::error_code ec;
  fs::copy_file(wavPath, p.h.Artifact("recording.wav"), fs::copy_options::overwrite_existing, ec);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerRecorder, RecordsM4aAndNumbersASecondRecordingOfTheSameSecond) {
  if (!HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg, sox");
  RecordingProgram rp("rec_audio_m4a");
  Player& p = rp.p;
  const std::string& library = rp.library;
  ASSERT_TRUE(p.Start());
  Recorder r{p, rp.clock, library};
  // M4A, 44100 Hz at 96 kbps.
  const std::string m4a = r.Record(1, 1, 3, 2 * 44100 * 4, "");
  EXPECT_EQ(m4a, "20240401_100000.m4a");
  const std::string probed = Probe(library + "/" + m4a);
  EXPECT_NE(probed.find("codec_name=aac\nsample_rate=44100\nchannels=2\n"), std::string::npos) << probed;
  const size_t at = probed.find("bit_rate=");
  ASSERT_NE(at, std::string::npos) << probed;
  EXPECT_NEAR(std::atof(probed.c_str() + at + 9), 96000, 32000) << probed;
  const size_t length = probed.find("duration=");
  ASSERT_NE(length, std::string::npos) << probed;
  EXPECT_GE(std::atof(probed.c_str() + length + 9), 1.95) << probed;
  std::error_code ec;
  fs::copy_file(library + "/" + m4a, p.h.Artifact("recording.m4a"), fs::copy_options::overwrite_existing, ec);

  // Two WAV recordings started in the same second: the second gets "_1".
  for (const char* want : {"20240401_100000.wav", "20240401_100000_1.wav"}) {
    rp.clock.SetWallClock(TenAm());
    EXPECT_EQ(r.Record(0, 5, 1, 8000 * 2 / 10, ""), want);
    EXPECT_EQ(Soxi(library + "/" + want, "-r"), "8000");
    EXPECT_EQ(Soxi(library + "/" + want, "-b"), "8");
  }
  EXPECT_EQ(LibraryFiles(library), (std::vector<std::string>{"20240401_100000.m4a", "20240401_100000.wav",
                                                             "20240401_100000_1.wav", "フォルダ"}));
  EXPECT_EQ(p.h.Close(), 0);
}

// A device that has no source: the job shows its message and ends, and
// nothing is left in the library.
TEST(PlayerRecorder, ADeviceWithoutASourceEndsTheJob) {
  Inputs inputs;
  qxtest::ScratchDir scratch("rec_audio_nosource");
  const std::string library = scratch.File("lib");
  fs::create_directories(library);
  Player p("player/capture");
  WriteConf(p.h, LibrarySettings(library, 0));
  ASSERT_TRUE(p.Start());
  p.h.Dialogs()
      .On(kIddRecAudio)
      .Run([](qxui::Dialog& d) { d.Item(kIdcRecDevice).Select(IndexOf(d, kIdcRecDevice, "Broken")); })
      .Ok();
  ASSERT_TRUE(p.h.Command(kCmdRecordAudio));
  ASSERT_TRUE(p.h.RunUntil([&] { return p.h.Prompts().Count(qxui::PromptKind::MessageBox) == 1; }));
  EXPECT_EQ(p.h.Prompts().Records()[0].text, kRecordingFailedMessage);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(p.View().List().Overlay().busy.load(), 0);
  EXPECT_EQ(p.App().commandsEnabled.load(), 1);
  EXPECT_TRUE(p.View().libraryViewShown.load());
  EXPECT_TRUE(LibraryFiles(library).empty());
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace playertest
