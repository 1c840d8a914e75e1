// Sound recording into WAV and M4A files: the input by name (a synthetic
// tone, a render endpoint's loopback by name or as "ループバック音源"), the
// file's format, length and tone measured by soxi, sox and ffprobe, the gain,
// the failures that leave nothing running, and a write failure that Close
// reports while the file stays readable. The recordings are kept under
// build/test-artifacts/player/capture/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/media/capture/devices.h"
#include "engine/media/endpoint/endpoints.h"
#include "platform/manual_clock.h"
#include "player/sources/capture/audio_capture.h"
#include "tests/engine/media/endpoint/endpoint_fixtures.h"
#include "tests/player/sources/capture_support.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qx::player {
namespace {

std::string ArtifactDir() {
  const std::string dir = qxtest::BuildDir() + "/test-artifacts/player/capture";
  std::filesystem::create_directories(dir);
  return dir;
}

// Copies a finished recording to the artefacts.
void Keep(const std::string& path, const std::string& name) {
  // The error code overload keeps a failed copy from throwing, so a missing artefact does not fail
  // a test.
  std::error_code ec;
  std::filesystem::copy_file(path, ArtifactDir() + "/" + name, std::filesystem::copy_options::overwrite_existing, ec);
}

// What soxi reads of a file (-1 where it says nothing).
struct SoxInfo {
  // -1 cannot be a real value, so a field soxi did not report fails the comparison instead of
  // passing as 0.
  int64_t rate = -1, channels = -1, bits = -1, frames = -1;
};
SoxInfo Soxi(const std::string& path) {
  SoxInfo info;
  std::string out;
  // When soxi fails or is absent, all four fields stay at -1.
  if (qxtest::RunCommand("soxi '" + path + "' 2>/dev/null", &out) != 0) return info;
  // Returns the text right behind a label, or null if the label is absent. The padding before the
  // colon is part of the label and must match soxi's output exactly.
  auto after = [&](const char* key) -> const char* {
    const size_t at = out.find(key);
    return at == std::string::npos ? nullptr : out.c_str() + at + std::strlen(key);
  };
  if (const char* v = after("Sample Rate    : ")) info.rate = std::atoll(v);
  if (const char* v = after("Channels       : ")) info.channels = std::atoll(v);
  if (const char* v = after("Precision      : ")) info.bits = std::atoll(v);
  if (const char* v = after("Duration       : ")) {
    // soxi prints the duration as a time, then "=" and the number of samples; the count behind the
    // sign is exact where the time is rounded.
    if (const char* eq = std::strchr(v, '=')) info.frames = std::atoll(eq + 1);
  }
  return info;
}

// A recording on the manual clock: Open, a second of program time, the
// input's sound all delivered, Close.
struct Recording {
  // Declared before the capture, so it is constructed first and destroyed last: the capture never
  // outlives the clock it runs on.
  qx::ManualClock clock;
  CAudioCapture capture;

  // Returns Close's result, or -1 if Open failed, so a caller can tell a recording that never
  // began from one that ended with a failure (0). deliveredBytes counts the input's bytes in the
  // input's own format, not the file's.
  int32_t Record(const std::string& device, const std::string& path, int32_t m4a, int32_t rate, int32_t channels,
                 int32_t bits, double gain, int64_t deliveredBytes) {
    if (!capture.Open(device, path, m4a, rate, channels, bits, 128000, gain)) return -1;
    EXPECT_EQ(capture.Running(), 1);
    // The input has to be asleep on the clock before time moves; otherwise the second could pass
    // before it waits, and the number of blocks would depend on thread timing.
    EXPECT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
    clock.Advance(1000);
    EXPECT_TRUE(qxtest::WaitUntil([&] { return capture.Input().Delivered() >= deliveredBytes; }));
    // The wait above ends at "at least"; this check also catches a block too many.
    EXPECT_EQ(capture.Input().Delivered(), deliveredBytes);
    // Closing only after the whole input was delivered is what lets the callers expect an exact
    // length.
    const int32_t closed = capture.Close();
    EXPECT_EQ(capture.Running(), 0);
    return closed;
  }
};

TEST_F(AudioCapture, WavByNameHasTheAskedFormatLengthAndTone) {
  // The tone delivers 100 blocks of 441 mono 16-bit frames; a loopback 10
  // blocks of 16384 bytes of 44100 Hz 16-bit stereo (the 11th is not due).
  const int64_t tone = 441 * 2 * 100, loop = 16384 * 10;
  struct Case {
    const char* device;
    int32_t rate, channels, bits;
    double gain;
    int64_t delivered;
    // The length follows from the input's duration at the file's rate: the loopback's 163840 bytes
    // are 40960 stereo frames at 44100 Hz, and half as many, 20480, at 22050 Hz.
    double frames;  // of the file
    // The peak is a fraction of full scale. ffmpeg's sine source plays at 1/8, which gain 2 raises
    // to 0.25; the fake endpoints play at 8000 / 32768 = 0.244.
    double hz, peak;
    const char* opened;  // the fake's endpoint a loopback opened
  } cases[] = {
      {"Tone", 44100, 2, 16, 1.0, tone, 44100, 1000, 0.125, nullptr},
      {"Tone", 22050, 1, 8, 1.0, tone, 22050, 1000, 0.125, nullptr},
      {"Tone", 44100, 1, 16, 2.0, tone, 44100, 1000, 0.25, nullptr},
      {"ループバック音源", 44100, 2, 16, 1.0, loop, loop / 4.0, 1000, 0.244, "Speakers"},
      {"Headphones", 22050, 1, 8, 1.0, loop, loop / 8.0, 500, 0.244, "Headphones"},
  };
  qxtest::ScratchDir dir("audio_capture_wav");
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = std::string(c.device) + "_" + std::to_string(c.rate) + "_" + std::to_string(c.channels) +
                             "ch_" + std::to_string(c.bits) + "bit_x" + std::to_string(int(c.gain)) + ".wav";
    SCOPED_TRACE(name);
    const std::string path = dir.File(std::to_string(n++) + ".wav");
    // The fake is shared by all the cases, so the opens are compared with the count before this
    // case and not with 1.
    const int64_t before = c.opened ? qx::endpoint::FakeOpenCount(*fake_, c.opened) : 0;
    Recording r;
    ASSERT_EQ(r.Record(c.device, path, 0, c.rate, c.channels, c.bits, c.gain, c.delivered), 1);
    if (c.opened) {
      EXPECT_EQ(qx::endpoint::FakeOpenCount(*fake_, c.opened), before + 1);
    }
    Keep(path, name);
    const SoxInfo info = Soxi(path);
    EXPECT_EQ(info.rate, c.rate);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bits, c.bits);
    const int64_t frames = info.frames;
    // The few frames of tolerance leave room for the rate conversion; the exact checks on the
    // sizes below use the count soxi found.
    EXPECT_NEAR(double(frames), c.frames, 16.0);
    // The header's sizes are the file's.
    const WavSizes w = ReadWavSizes(path);
    // A RIFF size leaves out the 8 bytes of the chunk's own id and size field; the data size
    // leaves out the whole 44-byte header.
    EXPECT_EQ(w.riffBytes, w.fileBytes - 8);
    EXPECT_EQ(w.dataBytes, w.fileBytes - 44);
    EXPECT_EQ(w.dataBytes, r.capture.WrittenBytes());
    EXPECT_EQ(w.dataBytes, frames * c.channels * c.bits / 8);
    const qxtest::SoxStat s = qxtest::StatOfChannel(path, 1);
    ASSERT_TRUE(s.ok);
    EXPECT_NEAR(s.frequency, c.hz, c.hz * 0.02);
    EXPECT_NEAR(s.maximum, c.peak, 0.02);
  }
}

TEST_F(AudioCapture, M4aIsWrittenInTheWritersFormatAtTheTonesPitch) {
  qxtest::ScratchDir dir("audio_capture_m4a");
  struct Case {
    const char* device;
    int32_t rate, channels;
    int64_t delivered;
    int64_t fileRate, fileChannels;
  } cases[] = {
      {"Tone", 22050, 3, 441 * 2 * 100, 48000, 2},
      {"ループバック音源", 44100, 1, 16384 * 10, 44100, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name =
        std::string(c.device) + "_asked_" + std::to_string(c.rate) + "_" + std::to_string(c.channels) + "ch.m4a";
    SCOPED_TRACE(name);
    const std::string path = dir.File(std::to_string(n++) + ".m4a");
    Recording r;
    ASSERT_EQ(r.Record(c.device, path, 1, c.rate, c.channels, 16, 1.0, c.delivered), 1);
    EXPECT_EQ(r.capture.FileRate(), c.fileRate);
    EXPECT_EQ(r.capture.FileChannels(), c.fileChannels);
    Keep(path, name);
    // ffprobe reads it whole, in the writer's format.
    std::string out;
    // Standard error is joined to the output, so a complaint from ffprobe also breaks the exact
    // comparison below.
    ASSERT_EQ(qxtest::RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,"
                                 "channels -of default=nw=1 '" +
                                     path + "' 2>&1",
                                 &out),
              0);
    EXPECT_EQ(out, "codec_name=aac\nsample_rate=" + std::to_string(c.fileRate) +
                       "\nchannels=" + std::to_string(c.fileChannels) + "\n");
    // It decodes without a complaint, as long as the captured sound and at
    // the tone's pitch.
    const std::string wav = dir.File("decoded.wav");
    std::string errors;
    // At this log level ffmpeg prints errors only, so an empty output means that it decoded
    // without one. Both cases use the same WAV name, and -y lets the second overwrite the first.
    ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -y -i '" + path + "' '" + wav + "' 2>&1", &errors), 0);
    EXPECT_EQ(errors, "");
    const double seconds = double(Soxi(wav).frames) / c.fileRate;
    // Only the synthetic tone's name begins with T. It runs a full second; the loopback's ten
    // blocks last 163840 / 176400 = 0.929 s.
    const double captured = c.device[0] == 'T' ? 1.0 : 16384.0 * 10 / 176400;
    // AAC codes whole blocks of 1024 samples, about 21 ms at 48 kHz, so the decoded length cannot
    // be expected to match exactly.
    EXPECT_NEAR(seconds, captured, 0.05);
    const qxtest::SoxStat s = qxtest::StatOfChannel(wav, 1);
    ASSERT_TRUE(s.ok);
    EXPECT_NEAR(s.frequency, 1000.0, 20.0);
  }
}

TEST_F(AudioCapture, NothingRunsAndNoFileIsLeftWhenItCannotStart) {
  qxtest::ScratchDir dir("audio_capture_fail");
  struct Case {
    const char* what;
    const char* device;
    std::string path;
    int32_t m4a, rate, channels, bits;
  } cases[] = {
      {"unknown device", "Nobody", dir.File("a.wav"), 0, 44100, 2, 16},
      {"a render endpoint's name in another case", "speakers", dir.File("b.wav"), 0, 44100, 2, 16},
      {"WAV into a missing folder", "Tone", dir.File("missing/c.wav"), 0, 44100, 2, 16},
      {"M4A into a missing folder", "Speakers", dir.File("missing/d.m4a"), 1, 44100, 2, 16},
      {"a folder as the WAV", "Tone", dir.path(), 0, 44100, 2, 16},
      {"three channels of WAV", "Tone", dir.File("e.wav"), 0, 44100, 3, 16},
      {"24-bit WAV", "Tone", dir.File("f.wav"), 0, 44100, 2, 24},
  };
  qx::ManualClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CAudioCapture capture;
    EXPECT_EQ(capture.Open(c.device, c.path, c.m4a, c.rate, c.channels, c.bits, 128000, 1.0), 0);
    EXPECT_EQ(capture.Running(), 0);
    EXPECT_FALSE(capture.Input().IsOpen());
    EXPECT_FALSE(capture.Input().Running());
    // Closing a capture that never started counts as success, so a caller may call Close without
    // asking whether Open worked.
    EXPECT_EQ(capture.Close(), 1);
  }
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) left.push_back(e.path().string());
  // The message is evaluated only when the check fails, so front() is not reached on an empty
  // list.
  EXPECT_TRUE(left.empty()) << left.front();

  // capture_tool says the same and leaves no file.
  const std::string tool = CAPTURE_TOOL;
  for (const std::string& args :
       {std::string("Nobody '") + dir.File("g.wav") + "'", std::string("Tone '") + dir.File("missing/h.wav") + "'"}) {
    std::string out;
    // The tool is a process of its own and does not see the device SetUp registered here, so it
    // gets the tone through its environment.
    EXPECT_EQ(qxtest::RunCommand("QX_SYNTHETIC_DEVICES='audio:Tone:" + std::string(kToneGraph) + "' '" + tool + "' " +
                                     args + " 44100 2 16 1 0.1",
                                 &out),
              1);
    EXPECT_EQ(out, "opened 0\n") << args;
  }
  // This also shows that the folder "missing" was not created on the way.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(AudioCaptureGain, EightAndSixteenBitRules) {
  struct Case16 {
    int16_t in;
    double gain;
    int16_t want;
  } cases16[] = {
      {20000, 2.0, 32767},   {-20000, 2.0, -32767}, {1000, 1.5, 1500}, {-3, 0.5, -1},     {3, 0.5, 1},
      {-32768, 1.0, -32768}, {-32768, 0.5, -16384}, {12345, 0.0, 0},   {100, -1.0, -100},
  };
  for (const Case16& c : cases16) {
    // The samples are passed as little-endian bytes, low byte first, as they stand in a WAV.
    uint8_t b[2] = {static_cast<uint8_t>(c.in), static_cast<uint8_t>(static_cast<uint16_t>(c.in) >> 8)};
    ApplyCaptureGain(b, 2, 16, c.gain);
    EXPECT_EQ(static_cast<int16_t>(b[0] | b[1] << 8), c.want) << c.in << " x " << c.gain;
  }
  struct Case8 {
    uint8_t in;
    double gain;
    uint8_t want;
  } cases8[] = {
      {200, 2.0, 255}, {0, 2.0, 1},     {0, 1.0, 0},     {128, 3.0, 128}, {129, 1.5, 129},
      {127, 1.5, 127}, {138, 2.5, 153}, {118, 2.5, 103}, {255, 0.5, 191},
  };
  for (const Case8& c : cases8) {
    uint8_t b = c.in;
    ApplyCaptureGain(&b, 1, 8, c.gain);
    EXPECT_EQ(b, c.want) << int(c.in) << " x " << c.gain;
  }
}

TEST_F(AudioCapture, WriteFailureIsReportedByCloseAndTheWavStaysReadable) {
  qxtest::ScratchDir dir("audio_capture_limit");
  const std::string path = dir.File("limited.wav");
  // Room for the header and a little more than half a second of 44100 Hz
  // 16-bit stereo: the sixth tenth of a second fails half-way.
  const uint64_t limit = 44 + 100000;
  // Both results live outside the lambda because the recording is destroyed at its end.
  int32_t closed = -1;
  int64_t written = 0;
  ASSERT_TRUE(qxtest::UnderFileSizeLimit(limit, [&] {
    Recording r;
    closed = r.Record("Tone", path, 0, 44100, 2, 16, 1.0, 441 * 2 * 100);
    written = r.capture.WrittenBytes();
  }));
  EXPECT_EQ(closed, 0);
  // Only the tenths written in full are counted; the part of the sixth that still reached the file
  // is not.
  EXPECT_EQ(written, 5 * 17640);
  Keep(path, "limited.wav");
  const WavSizes w = ReadWavSizes(path);
  EXPECT_LE(w.fileBytes, static_cast<int64_t>(limit));
  EXPECT_EQ(w.riffBytes, w.fileBytes - 8);
  EXPECT_EQ(w.dataBytes, w.fileBytes - 44);
  // The data ends on a whole 4-byte stereo frame although the limit struck in the middle of a
  // write.
  EXPECT_EQ(w.dataBytes % 4, 0);
  // The header may cover more than the counted bytes, since it describes what is really in the
  // file.
  EXPECT_GE(w.dataBytes, written);
  EXPECT_EQ(Soxi(path).frames, w.dataBytes / 4);
  const qxtest::SoxStat s = qxtest::StatOfChannel(path, 2);
  ASSERT_TRUE(s.ok);
  EXPECT_NEAR(s.frequency, 1000.0, 20.0);
}

// Against a private sound server: what a null sink plays comes back from
// its loopback, by its name and as the default device.
using AudioCapturePulse = qxtest::PrivatePulseServer;

TEST_F(AudioCapturePulse, LoopbackOfANullSinkCarriesTheTone) {
  EXPECT_EQ(IsRenderDeviceName("Speakers"), 1);
  EXPECT_EQ(IsRenderDeviceName("Microphone"), 0);
  std::string name;
  // The result is the length of the name; an index past the last device gives -1 and empties the
  // string.
  EXPECT_EQ(GetRenderDeviceName(1, &name), 3);
  EXPECT_EQ(name, "Out");
  EXPECT_EQ(GetRenderDeviceName(2, &name), -1);
  EXPECT_EQ(name, "");
  WithTone("speakers", [&] {
    qxtest::ScratchDir dir("audio_capture_pulse");
    for (const char* device : {"Speakers", "ループバック音源"}) {
      SCOPED_TRACE(device);
      // Both passes write to the same path, so each recording is copied under its own name before
      // the next one replaces it.
      const std::string path = dir.File("pulse.wav");
      CAudioCapture capture;
      ASSERT_EQ(capture.Open(device, path, 0, 44100, 2, 16, 0, 1.0), 1);
      // Half a second of sound, however long it takes to come.
      ASSERT_TRUE(qxtest::WaitUntil([&] { return capture.WrittenBytes() >= 88200; }));
      EXPECT_EQ(capture.Close(), 1);
      Keep(path, std::string("pulse_") + (device[0] == 'S' ? "speakers" : "default") + ".wav");
      const qxtest::SoxStat s = qxtest::StatOfChannel(path, 1);
      ASSERT_TRUE(s.ok);
      EXPECT_NEAR(s.frequency, 1000.0, 20.0);
      // A level check beside the pitch, so that near silence does not pass for the tone.
      EXPECT_GT(s.rms, 0.05);
    }
  });
}

TEST(AudioCaptureDevices, RenderDeviceNamesOfTheFakeAndWithoutEnumerator) {
  qx::endpoint::UseFakeEndpoints({ToneEndpoint("スピーカー (USB)", 1000), ToneEndpoint("HDMI", 500)});
  std::string name;
  // The length counts characters, not UTF-8 bytes: five katakana, a space and "(USB)" make 11,
  // while the string holds 21 bytes.
  EXPECT_EQ(GetRenderDeviceName(0, &name), 11);
  EXPECT_EQ(name, "スピーカー (USB)");
  EXPECT_EQ(GetRenderDeviceName(1, &name), 4);
  EXPECT_EQ(name, "HDMI");
  EXPECT_EQ(GetRenderDeviceName(2, &name), -1);
  EXPECT_EQ(IsRenderDeviceName("HDMI"), 1);
  EXPECT_EQ(IsRenderDeviceName("hdmi"), 0);
  qx::endpoint::UseNoEndpoints();
  EXPECT_EQ(GetRenderDeviceName(0, &name), -1);
  EXPECT_EQ(name, "");
  EXPECT_EQ(IsRenderDeviceName("HDMI"), 0);
  // The endpoints are set for the whole process and no fixture restores them here, so the test has
  // to do it itself.
  qx::endpoint::ResetEndpoints();
}

}  // namespace
}  // namespace qx::player
