// The sound-only exports of the marked range, measured against ffmpeg's,
// ffprobe's and sox's view of the sources and the outputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "tests/cutter/export/sound_export_support.h"

namespace qx::cutter {
namespace {

using namespace soundtest;

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  uint16_t v = 0;
  if (at + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
  return v;
}

// Marks inside both items: A from 0.5 s, then B up to 1.0 s into it, the
// sources' own samples (ffmpeg's decoding of the MP4's AAC, the QXV
// movie's PCM), without a gap at the seam.
TEST_F(SoundExport, WavOfTwoItemsEqualsTheSourcesSound) {
  if (!qxtest::HaveProgram("soxi")) QX_SKIP_WITHOUT_TOOL("sox");
  const std::string out = scratch.File("two.wav");
  ASSERT_TRUE(RunSound(TwoItems(), out, kAudioOutputWav, 0.5, 3.0));
  EXPECT_EQ(job.busy.load(), 0);
  EXPECT_TRUE(host.messages.empty()) << host.messages[0];
  EXPECT_EQ(host.started.load(), 1);
  EXPECT_EQ(host.ended.load(), 1);
  EXPECT_NEAR(SoxiSeconds(out), 2.5, 1.0 / 44100 + 1e-6) << "the range, to the sample";
  const std::vector<int16_t> ours = Pcm(out, "ours");
  const std::vector<int16_t> a = Pcm(ChirpMp4(), "a");
  const std::vector<int16_t> b = Pcm(ChirpQxv(), "b");
  EXPECT_LE(WorstSampleDiff(ours, 0, a, 22050, 66150), 1) << "A from its 0.5 s";
  EXPECT_LE(WorstSampleDiff(ours, 66150, b, 0, 44100), 1) << "B from its start";
}

// 22050 Hz, mono, 8 bits: the header's block align and byte rate, the
// range's length, and normalising that scales around 128 (the sound is made
// in 16 bits and turned into 8 at the writer, so speed and level work on
// whole samples).
TEST_F(SoundExport, EightBitMonoWavHasItsHeaderAndNormalisesAround128) {
  if (!qxtest::HaveProgram("soxi")) QX_SKIP_WITHOUT_TOOL("sox");
  settings.config.wavRate = 22050;
  settings.config.wavChannels = 1;
  settings.config.wavBits = 8;
  struct Case {
    bool normalize;
    double speed;
    double seconds;
  } cases[] = {{false, 1.0, 1.5}, {true, 1.0, 1.5}, {true, 0.5, 3.0}};
  int run = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE("normalise " + std::to_string(k.normalize) + " speed " + std::to_string(k.speed));
    settings.config.wavNormalize = k.normalize;
    auto in = Inputs({SoundClip(ToneAvi(), kKindDirectShowAvi)});
    in->speedOn = k.speed != 1.0;
    in->speed = k.speed;
    const std::string out = scratch.File("u8_" + std::to_string(run++) + ".wav");
    ASSERT_TRUE(RunSound(in, out, kAudioOutputWav, 0.25, 1.75));
    EXPECT_TRUE(host.messages.empty());
    const std::vector<uint8_t> f = FileBytes(out);
    ASSERT_GT(f.size(), 44u);
    EXPECT_EQ(Le16(f, 20), 1) << "PCM";
    EXPECT_EQ(Le16(f, 22), 1) << "channels";
    EXPECT_EQ(Le32(f, 24), 22050u);
    EXPECT_EQ(Le32(f, 28), 22050u) << "bytes per second";
    EXPECT_EQ(Le16(f, 32), 1) << "block align";
    EXPECT_EQ(Le16(f, 34), 8);
    const double block = 512.0 / 22050;  // 2^9 frames at 22050 Hz
    EXPECT_NEAR(SoxiSeconds(out), k.seconds, block);
    int lo = 255, hi = 0;
    long long sum = 0;
    for (size_t i = 44; i < f.size(); ++i) {
      lo = std::min<int>(lo, f[i]);
      hi = std::max<int>(hi, f[i]);
      sum += f[i];
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(f.size() - 44);
    EXPECT_NEAR(mean, 128, 1.5) << "centred on 128";
    if (k.normalize) {
      EXPECT_GE(hi, 254);
      EXPECT_LE(lo, 2);
    } else {
      // Half scale: about 64 either side of 128.
      EXPECT_NEAR(hi - 128, 64, 3);
      EXPECT_NEAR(128 - lo, 64, 3);
    }
    if (k.speed != 1.0) {
      EXPECT_NEAR(RoughFrequency(out), 500, 10) << "slowed without pitch correction";
    }
  }
}

// Speed 0.5 doubles the length; with pitch correction a 1 kHz tone stays at
// 1 kHz, without it falls to 500 Hz; normalising brings the sample peak to
// full scale; the equaliser's +18 dB at 1 kHz raises a 1 kHz tone and leaves
// one at 16 kHz.
TEST_F(SoundExport, SpeedPitchNormaliseAndEqualiserShapeTheSound) {
  if (!qxtest::HaveProgram("sox")) QX_SKIP_WITHOUT_TOOL("sox");
  struct Case {
    const char* name;
    bool pitch;
    double frequency;
  } cases[] = {{"pitch", true, 1000}, {"plain", false, 500}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto in = Inputs({SoundClip(ToneAvi(), kKindDirectShowAvi)});
    in->speedOn = 1;
    in->pitchOn = k.pitch;
    in->speed = 0.5;
    const std::string out = scratch.File(std::string(k.name) + ".wav");
    ASSERT_TRUE(RunSound(in, out, kAudioOutputWav, 0.0, 1.0));
    EXPECT_NEAR(SoxiSeconds(out), 2.0, 0.01);
    EXPECT_NEAR(RoughFrequency(out), k.frequency, k.frequency * 0.02);
  }
  {
    // The slowest speed at a high rate: every read grows tenfold.
    settings.config.wavRate = 192000;
    auto in = Inputs({SoundClip(ToneAvi(), kKindDirectShowAvi)});
    in->speedOn = 1;
    in->speed = 0.1;
    const std::string out = scratch.File("slowest.wav");
    ASSERT_TRUE(RunSound(in, out, kAudioOutputWav, 0.5, 0.8));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_NEAR(SoxiSeconds(out), 3.0, 0.02);
    settings.config.wavRate = 44100;
  }
  {
    settings.config.wavNormalize = 1;
    const std::string out = scratch.File("normal.wav");
    ASSERT_TRUE(RunSound(Inputs({SoundClip(ToneAvi(), kKindDirectShowAvi)}), out, kAudioOutputWav, -1, -1));
    EXPECT_NEAR(SamplePeakDb(out), 0.0, 0.05);
    settings.config.wavNormalize = 0;
  }
  {
    const std::string flat = scratch.File("flat.wav"), boosted = scratch.File("eq.wav");
    ASSERT_TRUE(RunSound(Inputs({SoundClip(EqualizerAvi(), kKindDirectShowAvi)}), flat, kAudioOutputWav, -1, -1));
    settings.config1.equalizerOn = 1;
    for (auto& g : settings.config1.equalizerGain) g = 0;
    settings.config1.equalizerGain[5] = 18;  // 1 kHz
    settings.config1.equalizerBooster = 0;
    ASSERT_TRUE(RunSound(Inputs({SoundClip(EqualizerAvi(), kKindDirectShowAvi)}), boosted, kAudioOutputWav, -1, -1));
    const std::vector<int16_t> f = Pcm(flat, "flat"), e = Pcm(boosted, "eq");
    ASSERT_EQ(f.size(), e.size());
    // Away from the change of tone and the ends (stereo samples).
    const double low = 20 * std::log10(tracktest::Rms(e, 8820, 70560) / tracktest::Rms(f, 8820, 70560));
    const double high = 20 * std::log10(tracktest::Rms(e, 97020, 167580) / tracktest::Rms(f, 97020, 167580));
    EXPECT_GT(low, 12.0) << "1 kHz raised";
    EXPECT_NEAR(high, 0.0, 1.5) << "16 kHz left";
  }
}

// M4A and WMA (one pass and two) in ffprobe: the codec, the settings' rate
// and channels, the range's length. A WMA with normalising scans once and
// runs as one job (one start and one end on the window side): the writing
// pass of two is as loud as the one pass, both taking the scan's peak.
TEST_F(SoundExport, M4aAndWmaCarryTheSettingsFormatAndTheRangesLength) {
  settings.config2.m4aRate = 48000;
  settings.config2.m4aChannels = 2;
  settings.config.wmaRate = 44100;
  settings.config.wmaChannels = 2;
  settings.config.wmaBits = 16;
  struct Case {
    int kind;
    int twoPass;
    const char* codec;
    int rate;
  } cases[] = {
      {kAudioOutputM4a, 0, "aac", 48000}, {kAudioOutputWma, 0, "wmav2", 44100}, {kAudioOutputWma, 1, "wmav2", 44100}};
  int run = 0;
  Ebur onePass;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.codec) + " two-pass " + std::to_string(k.twoPass));
    settings.config.wmaTwoPass = k.twoPass;
    settings.config.wmaNormalize = k.kind == kAudioOutputWma;
    host.started = 0;
    host.ended = 0;
    const std::string out = scratch.File("f" + std::to_string(run++) + "." + AudioOutputExtension(k.kind));
    ASSERT_TRUE(RunSound(TwoItems(), out, k.kind, 0.5, 3.0));
    EXPECT_EQ(job.busy.load(), 0);
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    EXPECT_EQ(host.started.load(), 1) << "one job";
    EXPECT_EQ(host.ended.load(), 1);
    const SoundProbe p = ProbeSound(out);
    EXPECT_EQ(p.codec, k.codec);
    EXPECT_EQ(p.rate, k.rate);
    EXPECT_EQ(p.channels, 2);
    EXPECT_NEAR(p.seconds, 2.5, 0.2);
    if (k.kind == kAudioOutputWma) {
      const Ebur e = MeasureEbur(out);
      EXPECT_NEAR(e.peak, 0.0, 1.5) << "normalised (through the codec)";
      if (k.twoPass) {
        EXPECT_NEAR(e.integrated, onePass.integrated, 0.3) << "the same peak in the writing pass";
      } else {
        onePass = e;
      }
    }
  }
}

// The amplitude (of full scale) of a tone of hz in the first channel over
// [from, from + seconds) of 44.1 kHz stereo: its projection on the tone's
// sine and cosine (whole cycles of both tones below, so the other leaks
// nothing).
double ToneLevel(const std::vector<int16_t>& pcm, double from, double seconds, double hz) {
  const size_t first = static_cast<size_t>(std::llround(from * 44100));
  const size_t n = static_cast<size_t>(std::llround(seconds * 44100));
  if (2 * (first + n) > pcm.size()) return -1;
  double c = 0, s = 0;
  for (size_t i = 0; i < n; ++i) {
    const double v = pcm[2 * (first + i)] / 32768.0;
    const double a = 2 * M_PI * hz * static_cast<double>(first + i) / 44100;
    c += v * std::cos(a);
    s += v * std::sin(a);
  }
  return 2 * std::hypot(c, s) / static_cast<double>(n);
}

// A, a 1 s cross dissolve, B: movies of 2 s with a 440 Hz tone (A) and a
// 660 Hz one (B) at half scale, through the system reader, the media
// reader and the engine. Every sound-only format fades A out and B in across
// the transition as the movie export does: at a quarter, half and three
// quarters of it both tones at their weights, A's tone whole before it and
// B's whole after it.
TEST_F(SoundExport, ThroughACrossDissolveBothTonesFadeAcrossTheTransition) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string toneA = "0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t)";
  const std::string toneB = "0.5*sin(2*PI*660*t)|0.5*sin(2*PI*660*t)";
  const std::string mp4A = SoundFixture("tone440.mp4", SoundRecipe(toneA, "mp4"));
  const std::string aviB = SoundFixture("tone660.avi", SoundRecipe(toneB, "avi"));
  const std::string qxvB = qxtest::BuildDir() + "/fixtures/cutter-sound-tone660.qxv";
  if (!std::filesystem::exists(qxvB)) {
    ASSERT_FALSE(WriteQxvFixture(qxvB, SoundFixture("tone660.raw", SoundRecipe(toneB, "raw")),
                                 SoundFixture("tone660.pcm", SoundRecipe(toneB, "pcm")), 160, 120, 44100)
                     .empty());
  }
  settings.config2.m4aRate = 44100;
  settings.config2.m4aChannels = 2;
  settings.config.wmaRate = 44100;
  settings.config.wmaChannels = 2;
  settings.config.wmaBits = 16;
  settings.config.wmaTwoPass = 0;
  settings.config.wmaNormalize = 0;
  settings.config.wmaAutoLevel = 0;
  settings.config2.m4aNormalize = 0;
  settings.config2.m4aAutoLevel = 0;
  // The MP4 as the document opens it (the system reader) and through the
  // media reader.
  struct Case {
    int kind;
    int kindA;
    std::string b;
    int kindB;
    double tolerance;  // the lossy codecs' share
  } cases[] = {{kAudioOutputWav, kKindDirectShow, qxvB, kKindQxv, 0.03},
               {kAudioOutputWav, kKindMediaFoundation, aviB, kKindDirectShowAvi, 0.03},
               {kAudioOutputWma, kKindDirectShow, qxvB, kKindQxv, 0.05},
               {kAudioOutputM4a, kKindDirectShow, aviB, kKindDirectShowAvi, 0.05}};
  int run = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(AudioOutputExtension(k.kind)) + " from kind " + std::to_string(k.kindA) + " to " + k.b);
    auto in = Inputs({SoundClip(mp4A, k.kindA), SoundClip(k.b, k.kindB)});
    TransitionRequest r;
    r.effect = 0;
    r.index = 0;
    r.period = 1.0;
    ASSERT_TRUE(in->list.InsertTransition(r));
    const std::string out = scratch.File("x" + std::to_string(run) + "." + AudioOutputExtension(k.kind));
    ASSERT_TRUE(RunSound(in, out, k.kind, -1, -1));
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    const std::vector<int16_t> pcm = Pcm(out, "x" + std::to_string(run++));
    EXPECT_NEAR(pcm.size() / 2 / 44100.0, 3.0, 0.05);
    // The transition is list time 1 .. 2 s; 0.1 s windows hold whole cycles
    // of both tones. The fade's weights step once per sound block (4096
    // frames), so a window's weight is its centre's within 0.05.
    struct Point {
      double centre, a, b;
    } points[] = {{0.5, 0.5, 0}, {1.25, 0.375, 0.125}, {1.5, 0.25, 0.25}, {1.75, 0.125, 0.375}, {2.5, 0, 0.5}};
    for (const Point& p : points) {
      EXPECT_NEAR(ToneLevel(pcm, p.centre - 0.05, 0.1, 440), p.a, k.tolerance) << "A's tone at " << p.centre << " s";
      EXPECT_NEAR(ToneLevel(pcm, p.centre - 0.05, 0.1, 660), p.b, k.tolerance) << "B's tone at " << p.centre << " s";
    }
  }
}

// The frequency of the strongest tone near hz (within 30 Hz) in the first
// channel over [from, from + seconds) of 44.1 kHz stereo, to 0.05 Hz.
double PeakFrequency(const std::vector<int16_t>& pcm, double from, double seconds, double hz) {
  double best = 0, bestLevel = -1;
  for (double f = hz - 30; f <= hz + 30; f += 0.05) {
    const double level = ToneLevel(pcm, from, seconds, f);
    if (level > bestLevel) {
      bestLevel = level;
      best = f;
    }
  }
  return best;
}

double RmsOf(const std::vector<int16_t>& pcm, double from, double seconds) {
  const size_t first = static_cast<size_t>(std::llround(from * 44100)) * 2;
  const size_t n = static_cast<size_t>(std::llround(seconds * 44100)) * 2;
  if (first + n > pcm.size() || n == 0) return 0;
  double sum = 0;
  for (size_t i = first; i < first + n; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
  return std::sqrt(sum / static_cast<double>(n));
}

// Speed 2 and 0.5 with pitch correction, in the sound-only export and in a
// movie export: a 660 Hz tone at half scale keeps its pitch within 5 cents
// and its level within 0.2 dB (ffmpeg's decoding of the outputs), and the
// sound takes the range's length over the speed.
TEST_F(SoundExport, SpeedWithPitchCorrectionKeepsPitchAndLevel) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string tone = SoundFixture("tone660.avi", SoundRecipe("0.5*sin(2*PI*660*t)|0.5*sin(2*PI*660*t)", "avi"));
  const std::vector<int16_t> source = Pcm(tone, "source");
  const double sourceRms = RmsOf(source, 0.5, 1.0);
  ASSERT_GT(sourceRms, 10000);
  struct Case {
    double speed;
    bool movie;
  } cases[] = {{2.0, false}, {0.5, false}, {2.0, true}, {0.5, true}};
  int run = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE("speed " + std::to_string(k.speed) + (k.movie ? " movie" : " wav"));
    auto in = Inputs({SoundClip(tone, kKindDirectShowAvi)});
    in->speedOn = 1;
    in->pitchOn = 1;
    in->speed = k.speed;
    const std::string out = scratch.File("s" + std::to_string(run) + (k.movie ? ".qxv" : ".wav"));
    if (k.movie) {
      settings.config2.qxvSplitOn = 0;
      ASSERT_TRUE(Run(in, out, -1, -1));
    } else {
      ASSERT_TRUE(RunSound(in, out, kAudioOutputWav, -1, -1));
    }
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    const std::vector<int16_t> pcm = Pcm(out, "s" + std::to_string(run++));
    const double seconds = 2.0 / k.speed;
    EXPECT_NEAR(pcm.size() / 2 / 44100.0, seconds, 0.05);
    // Away from the ends.
    const double from = seconds * 0.2, length = seconds * 0.6;
    const double peak = PeakFrequency(pcm, from, length, 660);
    EXPECT_NEAR(1200 * std::log2(peak / 660), 0, 5) << peak << " Hz";
    EXPECT_NEAR(20 * std::log10(RmsOf(pcm, from, length) / sourceRms), 0, 0.2);
  }
}

// Speed 0.5 and 0.3 without pitch correction, in the sound-only export and
// in a movie export: every sample is ffmpeg's decoding of the source range
// resampled in one piece (output frame i at source frame i x speed, between
// its neighbours, truncated), however the readers happened to cut the sound
// into reads, and the sound is the range over the speed to the frame. The
// same export twice gives the same sound (and the same WAV bytes).
TEST_F(SoundExport, SlowedSoundIsTheSourceResampledWholeAcrossItsReads) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::vector<int16_t> source = Pcm(ToneAvi(), "source");
  const int64_t first = 11025, frames = 44100;  // the range 0.25 .. 1.25 s
  ASSERT_GE(static_cast<int64_t>(source.size()) / 2, first + frames);
  int run = 0;
  for (const auto& [speed, movie] : {std::pair{0.5, false}, {0.3, false}, {0.5, true}, {0.3, true}}) {
    SCOPED_TRACE("speed " + std::to_string(speed) + (movie ? " movie" : " wav"));
    std::vector<int16_t> want(static_cast<size_t>(std::floor(frames / speed + 1e-6)) * 2);
    ResampleLinear(speed, 2, source.data() + 2 * first, static_cast<int>(frames * 4), want.data(),
                   static_cast<int>(want.size() * 2));
    std::vector<uint8_t> bytes[2];
    for (auto& b : bytes) {
      auto in = Inputs({SoundClip(ToneAvi(), kKindDirectShowAvi)});
      in->speedOn = 1;
      in->pitchOn = 0;
      in->speed = speed;
      const std::string name = "r" + std::to_string(run++);
      const std::string out = scratch.File(name + (movie ? ".qxv" : ".wav"));
      if (movie) {
        settings.config2.qxvSplitOn = 0;
        ASSERT_TRUE(Run(in, out, 0.25, 1.25));
      } else {
        ASSERT_TRUE(RunSound(in, out, kAudioOutputWav, 0.25, 1.25));
      }
      EXPECT_TRUE(host.messages.empty()) << host.messages[0];
      const std::vector<int16_t> pcm = Pcm(out, name);
      ASSERT_EQ(pcm.size(), want.size()) << "the range over the speed";
      size_t off = 0, firstOff = 0;
      for (size_t i = 0; i < pcm.size(); ++i) {
        if (pcm[i] != want[i] && off++ == 0) firstOff = i;
      }
      EXPECT_EQ(off, 0u) << "samples off the source's resampling, the first at frame " << firstOff / 2;
      b = movie ? std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(pcm.data()),
                                       reinterpret_cast<const uint8_t*>(pcm.data() + pcm.size()))
                : FileBytes(out);
    }
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the same export twice";
  }
}

// A disk that takes nothing (a link to /dev/full) and a file size limit:
// one message, the job ended and no longer busy, the file (where there is
// one) holding the whole blocks written.
TEST_F(SoundExport, AFailedWriteStopsWithOneMessageAndEndsTheJob) {
  auto in = TwoItems();
  {
    const std::string out = scratch.File("full.wav");
    ASSERT_EQ(::symlink("/dev/full", out.c_str()), 0);
    ASSERT_TRUE(RunSound(in, out, kAudioOutputWav, -1, -1));
    EXPECT_EQ(job.busy.load(), 0);
    EXPECT_EQ(host.ended.load(), 1);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], kSoundWriteFailedText);
  }
  {
    host.messages.clear();
    const std::string out = scratch.File("limited.wav");
    bool ran = false;
    ASSERT_TRUE(qxtest::UnderFileSizeLimit(100000, [&] { ran = RunSound(in, out, kAudioOutputWav, -1, -1); }));
    ASSERT_TRUE(ran);
    EXPECT_EQ(job.busy.load(), 0);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], kSoundWriteFailedText);
    const std::vector<uint8_t> f = FileBytes(out);
    ASSERT_GT(f.size(), 44u);
    EXPECT_LE(f.size(), 100000u);
    EXPECT_EQ(Le32(f, 40), f.size() - 44) << "the header counts what the file holds";
  }
}

// A range of no length is done at once: progress 100 %, an empty file.
TEST_F(SoundExport, AnEmptyRangeEndsAtOnce) {
  const std::string out = scratch.File("empty.wav");
  ASSERT_TRUE(RunSound(TwoItems(), out, kAudioOutputWav, 1.0, 1.0));
  EXPECT_EQ(job.busy.load(), 0);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(job.LastPercent(), 100);
  EXPECT_EQ(FileBytes(out).size(), 44u);
}

}  // namespace
}  // namespace qx::cutter
