// A sound file processed into an output file, measured outside: sources made
// by sox, outputs read by sox (rough frequency, levels, bits) and ffprobe;
// tone levels by a Goertzel filter over the decoded samples.
#include "cutter/export/audio_process_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cutter/export/audio_file_source.h"
#include "cutter/export/speed_change.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/support/test_support.h"

namespace qx::cutter {
namespace {

// A file's sound as 16-bit PCM bytes, as ffmpeg decodes it.
std::vector<uint8_t> RawPcm(const std::string& path, const std::string& scratch) {
  const std::string raw = scratch + "/raw.pcm";
  qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + path + "' -f s16le '" + raw + "'");
  std::ifstream f(raw, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

// PCM through one speed change fed all at once: the reference of a speed.
std::vector<uint8_t> ResampledWhole(const std::vector<uint8_t>& pcm, double speed, int32_t channels) {
  if (speed == 1) return pcm;
  SpeedChange s;
  EXPECT_TRUE(s.Init(speed, false, channels, 44100, 16));
  std::vector<uint8_t> out;
  s.Put(pcm.data(), static_cast<int32_t>(pcm.size()), &out);
  s.Flush(&out);
  return out;
}

// How two PCM streams differ over the shorter's frames ("": not at all).
std::string Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t frameBytes) {
  const size_t frames = std::min(a.size(), b.size()) / frameBytes;
  size_t off = 0, first = 0;
  for (size_t i = frames; i-- > 0;)
    if (!std::equal(a.begin() + i * frameBytes, a.begin() + (i + 1) * frameBytes, b.begin() + i * frameBytes)) {
      ++off;
      first = i;
    }
  if (off == 0) return "";
  return std::to_string(off) + " of " + std::to_string(frames) + " frames, the first at " + std::to_string(first);
}

// Samples of one channel of a decoded file at 16 bits.
struct Decoded {
  int32_t rate = 0, channels = 0;
  std::vector<double> samples[2];
  double Seconds() const { return rate > 0 ? static_cast<double>(samples[0].size()) / rate : 0; }
};

Decoded DecodeChannels(const std::string& path, const std::string& scratch, int32_t rate, int32_t channels) {
  Decoded d;
  d.rate = rate;
  d.channels = channels;
  const std::string raw = scratch + "/decoded.raw";
  qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + path + "' -f s16le -ac " + std::to_string(channels) +
                     " -ar " + std::to_string(rate) + " '" + raw + "'");
  std::ifstream f(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
  const size_t frames = bytes.size() / (2 * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i)
    for (int32_t c = 0; c < channels; ++c) {
      const size_t at = (i * channels + c) * 2;
      const int16_t v = static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | (bytes[at + 1] << 8));
      d.samples[c].push_back(v / 32768.0);
    }
  return d;
}

// The amplitude of a tone of hz in samples [from, from + n).
double ToneLevel(const std::vector<double>& x, int32_t rate, double hz, size_t from, size_t n) {
  double re = 0, im = 0;
  for (size_t i = 0; i < n && from + i < x.size(); ++i) {
    const double a = 2 * M_PI * hz * static_cast<double>(i) / rate;
    re += x[from + i] * std::cos(a);
    im -= x[from + i] * std::sin(a);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(n);
}

double Db(double ratio) {
  return 20 * std::log10(ratio);
}

// sox's statistics of one channel ("Rough   frequency", "RMS     amplitude").
double SoxStat(const std::string& path, int channel, const std::string& field) {
  std::string out;
  qxtest::RunCommand("sox '" + path + "' -n remix " + std::to_string(channel + 1) + " stat 2>&1", &out);
  const size_t at = out.find(field);
  if (at == std::string::npos) return -1;
  return std::atof(out.c_str() + out.find(':', at) + 1);
}

class AudioProcessOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("sox") || !qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("ffprobe"))
      QX_SKIP_WITHOUT_TOOL("sox, ffmpeg, ffprobe");
  }
  // A source made by a recipe (sox, ffmpeg) writing $OUT.
  std::string Source(const std::string& name, const std::string& recipe) {
    const std::string path = scratch.File(name);
    std::string cmd = recipe;
    const size_t at = cmd.find("$OUT");
    cmd.replace(at, 4, "'" + path + "'");
    EXPECT_EQ(qxtest::RunCommand(cmd), 0) << cmd;
    return path;
  }
  AudioOutputResult Write(const std::string& in, const AudioProcessParams& p, const std::string& out,
                          const AudioOutputFormat& f) {
    CAudioFileSource measure;
    EXPECT_EQ(measure.Open(in, nullptr), 1) << in;
    const double duration = measure.GetDuration();
    measure.Close();
    AudioProcessStream stream;
    CAudioFileSource source;
    bool failed = true;
    const AudioOutputResult r =
        WriteProcessedFile(stream, source, in, p, duration, out, f, nullptr, stop, nullptr, &failed);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(r.finished) << out;
    return r;
  }
  static AudioOutputFormat Wav(int32_t rate = 44100, int32_t channels = 2, int32_t bits = 16) {
    AudioOutputFormat f;
    f.kind = kAudioOutputWav;
    f.rate = rate;
    f.channels = channels;
    f.bits = bits;
    return f;
  }

  std::atomic<int32_t> stop{0};
  qxtest::ScratchDir scratch{"audio-process"};
};

TEST_F(AudioProcessOutput, PitchAndSpeedMoveTheToneAndTheLength) {
  const std::string tone = Source("tone.wav", "sox -D -n -r 44100 -c 2 -b 16 $OUT synth 2 sine 1000 vol 0.5");
  struct Case {
    const char* name;
    int32_t cents;
    double speed;
    int32_t correction;
    double hz, seconds, tolerance;
  };
  const Case cases[] = {
      {"octave_up", 1200, 1, 1, 2000, 2 - 0.2, 0.02},
      {"double_corrected", 0, 2, 1, 1000, (2 - 0.2) / 2, 0.02},
      // A pitch change and a speed with pitch correction: the tone goes up
      // by the change alone.
      {"octave_up_double_corrected", 1200, 2, 1, 2000, (2 - 0.2) / 2, 0.02},
      {"double_plain", 0, 2, 0, 2000, (2 - 0.2) / 2, 0.02},
  };
  for (const Case& c : cases) {
    AudioProcessParams p;
    p.pitch = kPitchNumeric;
    p.cents = c.cents;
    p.speed = c.speed;
    p.pitchCorrection = c.correction;
    const std::string out = scratch.File(std::string(c.name) + ".wav");
    Write(tone, p, out, Wav());
    EXPECT_NEAR(SoxStat(out, 0, "Rough   frequency"), c.hz, c.hz * c.tolerance) << c.name;
    const Decoded d = DecodeChannels(out, scratch.path(), 44100, 2);
    const double other = c.hz == 1000 ? 2000 : 1000;
    EXPECT_LT(
        Db(ToneLevel(d.samples[0], 44100, other, 4410, 22050) / ToneLevel(d.samples[0], 44100, c.hz, 4410, 22050)), -6)
        << c.name << ": the tone moved leads";
    const exporttest::SoundProbe probe = exporttest::ProbeSound(out);
    EXPECT_NEAR(probe.seconds, c.seconds, 0.25) << c.name;
  }
}

TEST_F(AudioProcessOutput, ASpedFileIsItsSoundResampledWhole) {
  // Two tones a channel; the output ends at the frame that stands for 0.2 s
  // before the source's stated end: it is the start of the whole resampled.
  const std::string tone =
      Source("speed.wav", "sox -D -n -r 44100 -c 2 -b 16 $OUT synth 1.5 sine 441 sine 1237 vol 0.6");
  const std::vector<uint8_t> source = RawPcm(tone, scratch.path());
  ASSERT_EQ(source.size(), 66150u * 4);
  for (const double speed : {0.5, 1.0, 1.5}) {
    SCOPED_TRACE("speed " + std::to_string(speed));
    AudioProcessParams p;
    p.speed = speed;
    p.pitchCorrection = 0;
    const std::string out = scratch.File("sped.wav");
    Write(tone, p, out, Wav());
    const std::vector<uint8_t> made = RawPcm(out, scratch.path());
    const std::vector<uint8_t> whole = ResampledWhole(source, speed, 2);
    EXPECT_EQ(made.size() / 4, static_cast<size_t>(std::floor((1.5 - 0.2) * 44100 / speed + 1e-6)));
    ASSERT_LE(made.size(), whole.size());
    EXPECT_EQ(Difference(made, whole, 4), "");

    // Of unknown length the output runs to where the sound ends: all of
    // the whole, to its last frame.
    AudioProcessStream stream;
    CAudioFileSource reader;
    const std::string all = scratch.File("all.wav");
    const AudioOutputResult r =
        WriteProcessedFile(stream, reader, tone, p, 0, all, Wav(), nullptr, stop, nullptr, nullptr);
    EXPECT_TRUE(r.finished);
    const std::vector<uint8_t> rest = RawPcm(all, scratch.path());
    EXPECT_EQ(rest.size(), whole.size());
    EXPECT_EQ(Difference(rest, whole, 4), "");
  }
}

TEST_F(AudioProcessOutput, EchoLowPassAndVolumesMeasure) {
  // An impulse (one cycle of a square wave) at 0.5 s in silence.
  const std::string impulse =
      Source("impulse.wav", "sox -D -n -r 44100 -c 1 -b 16 $OUT synth 0.001 square 1000 vol 0.8 pad 0.5 1.5");
  AudioProcessParams echo;
  ApplyEffectPreset(echo, kEffectEcho);
  echo.effect = kEffectEcho;
  const std::string echoed = scratch.File("echo.wav");
  Write(impulse, echo, echoed, Wav(44100, 1));
  const Decoded e = DecodeChannels(echoed, scratch.path(), 44100, 1);
  ASSERT_GT(e.samples[0].size(), 44100u);
  const Decoded src = DecodeChannels(impulse, scratch.path(), 44100, 1);
  auto peakAround = [](const Decoded& d, double seconds) {
    double peak = 0;
    const size_t at = static_cast<size_t>(seconds * 44100);
    for (size_t i = at - 200; i < at + 200 && i < d.samples[0].size(); ++i)
      peak = std::max(peak, std::fabs(d.samples[0][i]));
    return peak;
  };
  // Direct sound x dry (0.5); the first echo 200 ms later: the line stores
  // x / (1 + feedback), heard x wet: x / 1.5 x 0.5; the second feeds back
  // once more.
  const double x = peakAround(src, 0.5);
  ASSERT_GT(x, 0.5);
  EXPECT_NEAR(peakAround(e, 0.5), x * 0.5, 0.005);
  EXPECT_NEAR(peakAround(e, 0.7), x / 1.5 * 0.5, 0.005);
  EXPECT_LT(peakAround(e, 0.6), 0.005) << "nothing between";
  EXPECT_NEAR(peakAround(e, 0.9), 0.5 * (0.5 * (x / 1.5) / 1.5), 0.005) << "the second, fed back";

  // "ローパス" at 3000 Hz: 5 kHz loses at least 20 dB, 1 kHz stays.
  const std::string two =
      Source("two.wav", "sox -D -n -r 44100 -c 2 -b 16 $OUT synth 2 sine 1000 synth 2 sine mix 5000 vol 0.8");
  AudioProcessParams lp;
  lp.filter = kFilterLowPass;
  ApplyFilterPreset(lp, kFilterLowPass);
  // Volumes 50 / 100 halve only the left.
  lp.leftVolume = 50;
  const std::string filtered = scratch.File("lowpass.wav");
  Write(two, lp, filtered, Wav());
  const Decoded in = DecodeChannels(two, scratch.path(), 44100, 2);
  const Decoded f = DecodeChannels(filtered, scratch.path(), 44100, 2);
  const size_t from = 22050, n = 22050;
  ASSERT_GT(f.samples[1].size(), from + n);
  const double keep = ToneLevel(f.samples[1], 44100, 1000, from, n) / ToneLevel(in.samples[1], 44100, 1000, from, n);
  const double cut = ToneLevel(f.samples[1], 44100, 5000, from, n) / ToneLevel(in.samples[1], 44100, 5000, from, n);
  EXPECT_NEAR(Db(keep), 0, 0.5);
  EXPECT_LT(Db(cut), -20);
  const double left = SoxStat(filtered, 0, "RMS     amplitude"), right = SoxStat(filtered, 1, "RMS     amplitude");
  EXPECT_NEAR(left / right, 0.5, 0.02);
}

TEST_F(AudioProcessOutput, AFallingRateIsLowPassedAndEightBitsAreWrittenAsEightBits) {
  // 1 kHz and 30 kHz at 96 kHz, written at 44.1 kHz: 30 kHz would fold to
  // 14.1 kHz.
  const std::string high = Source("high.wav",
                                  "ffmpeg -v error -nostdin -y -f lavfi -i "
                                  "'aevalsrc=0.4*sin(2*PI*1000*t)+0.4*sin(2*PI*30000*t):s=96000:d=1.5' "
                                  "-ac 2 -c:a pcm_s16le $OUT");
  const Decoded source = DecodeChannels(high, scratch.path(), 96000, 2);
  ASSERT_GT(ToneLevel(source.samples[0], 96000, 30000, 0, 48000), 0.25) << "the source holds 30 kHz";
  const std::string out = scratch.File("folded.wav");
  Write(high, AudioProcessParams{}, out, Wav());
  const Decoded d = DecodeChannels(out, scratch.path(), 44100, 2);
  ASSERT_GT(d.samples[0].size(), 44100u);
  const double tone = ToneLevel(d.samples[0], 44100, 1000, 4410, 33075);
  const double alias = ToneLevel(d.samples[0], 44100, 44100 - 30000, 4410, 33075);
  EXPECT_GT(tone, 0.25);
  EXPECT_LT(Db(alias / tone), -45);

  // 8 bits: soxi reads 8, the level is the 16-bit one.
  const std::string tone16 = Source("tone16.wav", "sox -D -n -r 44100 -c 2 -b 16 $OUT synth 1.5 sine 1000 vol 0.5");
  AudioProcessParams p;
  p.speed = 1.5;
  ApplyEffectPreset(p, kEffectEcho);
  p.effect = kEffectEcho;
  const std::string eight = scratch.File("eight.wav"), sixteen = scratch.File("sixteen.wav");
  Write(tone16, p, eight, Wav(44100, 2, 8));
  Write(tone16, p, sixteen, Wav(44100, 2, 16));
  std::string bits;
  qxtest::RunCommand("soxi -b '" + eight + "'", &bits);
  EXPECT_EQ(std::atoi(bits.c_str()), 8);
  const double rms8 = SoxStat(eight, 0, "RMS     amplitude"), rms16 = SoxStat(sixteen, 0, "RMS     amplitude");
  EXPECT_GT(rms16, 0.1);
  EXPECT_NEAR(rms8, rms16, 0.01);
  EXPECT_NEAR(SoxStat(eight, 0, "Rough   frequency"), 1000, 20) << "pitch corrected";
}

TEST_F(AudioProcessOutput, WmaInOneAndTwoPassesAndM4aTakeTheSettingsFormat) {
  const std::string tone = Source("tone.wav", "sox -D -n -r 44100 -c 2 -b 16 $OUT synth 2 sine 1000 vol 0.5");
  AudioProcessParams p;
  p.rightVolume = 50;
  struct Case {
    const char* name;
    int32_t kind, rate, channels, twoPass;
    const char* codec;
  };
  const Case cases[] = {{"one.wma", kAudioOutputWma, 44100, 2, 0, "wmav2"},
                        {"two.wma", kAudioOutputWma, 44100, 2, 1, "wmav2"},
                        {"mono.m4a", kAudioOutputM4a, 48000, 1, 0, "aac"}};
  for (const Case& c : cases) {
    AudioOutputFormat f;
    f.kind = c.kind;
    f.rate = c.rate;
    f.channels = c.channels;
    f.twoPass = c.twoPass;
    f.bitRate = c.kind == kAudioOutputM4a ? 128000 : 160000;
    const std::string out = scratch.File(c.name);
    const AudioOutputResult r = Write(tone, p, out, f);
    if (c.twoPass) {
      EXPECT_GT(r.bytes[0], 0);
      EXPECT_EQ(r.bytes[0], r.bytes[1]) << "both passes see the same sound";
      EXPECT_EQ(r.peak[0], r.peak[1]);
    }
    const exporttest::SoundProbe probe = exporttest::ProbeSound(out);
    EXPECT_EQ(probe.codec, c.codec) << c.name;
    EXPECT_EQ(probe.rate, c.rate) << c.name;
    EXPECT_EQ(probe.channels, c.channels) << c.name;
    EXPECT_NEAR(probe.seconds, 2 - 0.2, 0.3) << c.name;
  }
}

TEST_F(AudioProcessOutput, AStopEndsTheOutputWithWhatWasWritten) {
  const std::string tone = Source("tone.wav", "sox -D -n -r 44100 -c 2 -b 16 $OUT synth 2 sine 1000 vol 0.5");
  stop = 1;
  const std::string out = scratch.File("stopped.wav");
  const AudioOutputResult r = Write(tone, AudioProcessParams{}, out, Wav());
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.bytes[0], 0);
}

// The stream at a speed, taken in blocks of any size and to its end, is the
// source resampled in one piece (no held frame or restarted phase at a
// block's edge), as long as the input over the speed; a seek starts it
// again from nothing.
TEST(AudioProcessStreamSpeed, BlocksJoinIntoTheSourceResampledWhole) {
  constexpr int32_t kRate = 44100, kFrames = 44111;
  struct Case {
    double speed;
    int32_t channels, block;
  } cases[] = {{0.5, 2, 4096}, {1.5, 2, 4096}, {1.5, 1, 3002}, {0.37, 2, 17640}, {2.5, 1, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("speed " + std::to_string(c.speed) + " channels " + std::to_string(c.channels) + " block " +
                 std::to_string(c.block));
    const int32_t frameBytes = 2 * c.channels;
    std::vector<uint8_t> pcm;
    for (int32_t i = 0; i < kFrames; ++i)
      for (int32_t ch = 0; ch < c.channels; ++ch) {
        const auto v =
            static_cast<int16_t>(std::lround(19000 * std::sin(2 * M_PI * (ch ? 1237.0 : 441.0) * i / kRate)));
        pcm.push_back(static_cast<uint8_t>(v & 0xFF));
        pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
      }
    const std::vector<uint8_t> whole = ResampledWhole(pcm, c.speed, c.channels);
    ASSERT_EQ(whole.size(), static_cast<size_t>(std::floor(kFrames / c.speed + 1e-6)) * frameBytes);

    WaveFormatEx f{};
    f.wFormatTag = 1;
    f.nChannels = static_cast<uint16_t>(c.channels);
    f.nSamplesPerSec = kRate;
    f.nBlockAlign = static_cast<uint16_t>(frameBytes);
    f.nAvgBytesPerSec = kRate * frameBytes;
    f.wBitsPerSample = 16;
    AudioProcessParams p;
    p.speed = c.speed;
    p.pitchCorrection = 0;
    AudioProcessStream stream;
    ASSERT_TRUE(stream.Begin(p, f, c.channels, kRate, false, 0, 0));
    // Never opened: a fill that does not wait does not ask it.
    CAudioFileSource idle;
    // Blocks until the stream runs dry, then its rest.
    const auto run = [&](int32_t blocks) {
      std::vector<uint8_t> out, block(static_cast<size_t>(c.block));
      for (int32_t made = 0; made < blocks;) {
        stream.UpdateTime();
        if (stream.Produce(block.data(), c.block)) {
          out.insert(out.end(), block.begin(), block.end());
          ++made;
        } else if (!stream.Fill(c.block, idle, 0)) {
          for (int32_t n; (n = stream.ProduceRest(block.data(), c.block)) > 0;)
            out.insert(out.end(), block.begin(), block.begin() + n);
          break;
        }
      }
      return out;
    };
    ASSERT_EQ(stream.SourceRing().Write(pcm.data(), static_cast<int32_t>(pcm.size()), 0), 1);
    run(3);
    stream.Restart(0);
    ASSERT_EQ(stream.SourceRing().Write(pcm.data(), static_cast<int32_t>(pcm.size()), 0), 1);
    const std::vector<uint8_t> out = run(INT32_MAX);
    EXPECT_EQ(out.size(), whole.size());
    EXPECT_EQ(Difference(out, whole, frameBytes), "");
  }
}

}  // namespace
}  // namespace qx::cutter
