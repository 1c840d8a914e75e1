// The level of an export's sound: the gain and automatic level on a block,
// the conversion to another format, the loudness scan measured against
// ffmpeg's ebur128 sample peak, and "正規化" in every movie format measured
// on the written files (sample peak and integrated loudness by ebur128).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cutter/export/export_run.h"
#include "cutter/export/loudness.h"
#include "engine/media/audio/auto_gain.h"
#include "engine/media/audio/wave.h"
#include "engine/queue/media_format.h"
#include "tests/cutter/export/loudness_support.h"

namespace qx::cutter {
namespace {

using namespace exporttest;
using namespace loudnesstest;

TEST(LevelProcessing, NormaliseScalesToFullScaleAndHoldsTheRange) {
  struct Case {
    const char* what;
    int bits;
    std::vector<int> in;
    int peak;
    std::vector<int> want;
  } cases[] = {
      {"peak 16384 doubles", 16, {16384, -16384, 100, -1}, 16384, {32767, -32767, 199, -1}},
      {"silence applies nothing", 16, {5, -7}, 0, {5, -7}},
      // A sample louder than the scanned peak is held, never wrapped.
      {"16-bit held", 16, {32000, -32768}, 16384, {32767, -32767}},
      {"8-bit doubled around 128", 8, {128 + 32, 128 - 32}, 16384, {128 + 63, 128 - 63}},
      {"8-bit held to 0..255", 8, {255, 0, 200}, 16384, {255, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> block(c.in.size() * (c.bits / 8));
    for (size_t i = 0; i < c.in.size(); ++i) {
      if (c.bits == 16) {
        const int16_t s = static_cast<int16_t>(c.in[i]);
        std::memcpy(&block[i * 2], &s, 2);
      } else {
        block[i] = static_cast<uint8_t>(c.in[i]);
      }
    }
    double factor = 1.0;
    ApplyGainAndAutoLevel(true, false, c.bits, block.data(), static_cast<int32_t>(block.size()), c.peak, &factor);
    for (size_t i = 0; i < c.in.size(); ++i) {
      int got;
      if (c.bits == 16) {
        int16_t s;
        std::memcpy(&s, &block[i * 2], 2);
        got = s;
      } else {
        got = block[i];
      }
      EXPECT_EQ(got, c.want[i]) << "sample " << i;
    }
    EXPECT_EQ(factor, 1.0) << "no automatic level asked";
  }
}

TEST(LevelProcessing, AutoLevelGrowsTenPercentABlockUpToTenAndDropsAtOnce) {
  // A quiet passage (peak 1000): the factor grows by 10 % a block, held at 10.
  double factor = 1.0, expected = 1.0;
  for (int b = 0; b < 30; ++b) {
    std::vector<int16_t> quiet(64, 1000);
    ApplyGainAndAutoLevel(false, true, 16, quiet.data(), 128, 0, &factor);
    expected = std::min(expected * 1.1, 10.0);
    ASSERT_DOUBLE_EQ(factor, expected) << "block " << b;
    EXPECT_EQ(quiet[0], static_cast<int16_t>(std::trunc(1000 * expected)));
  }
  // A loud block drops it at once to 32767 / peak.
  std::vector<int16_t> loud(64, 16384);
  ApplyGainAndAutoLevel(false, true, 16, loud.data(), 128, 0, &factor);
  EXPECT_DOUBLE_EQ(factor, 32767.0 / 16384);
  EXPECT_EQ(loud[0], 32767);
  // Silence leaves the factor and the samples.
  std::vector<int16_t> silent(64, 0);
  ApplyGainAndAutoLevel(false, true, 16, silent.data(), 128, 0, &factor);
  EXPECT_DOUBLE_EQ(factor, 32767.0 / 16384);
  EXPECT_EQ(silent[0], 0);
  // 8-bit: bytes 0 and 255 are a peak of 32768.
  uint8_t bytes[] = {0, 255, 128};
  EXPECT_EQ(GetPeakLevel(bytes, 3, 8), 32768);
  factor = 1.0;
  ApplyGainAndAutoLevel(false, true, 8, bytes, 3, 0, &factor);
  EXPECT_DOUBLE_EQ(factor, 32767.0 / 32768);
  EXPECT_EQ(bytes[0], 1) << "-128 x 0.99997, truncated";
  EXPECT_EQ(bytes[1], 254);
  EXPECT_EQ(bytes[2], 128);
}

TEST(LevelProcessing, ConversionFiltersOnlyWhenTheRateFalls) {
  struct Case {
    int rate, channels, bits;
    bool converter, filter;
  } cases[] = {{44100, 2, 16, false, false},
               {48000, 2, 16, true, true},
               {22050, 1, 8, true, false},
               {44100, 1, 16, true, false}};
  CWave wave;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bits << " bits");
    WaveFormatEx f{};
    f.nChannels = static_cast<uint16_t>(c.channels);
    f.nSamplesPerSec = static_cast<uint32_t>(c.rate);
    f.wBitsPerSample = static_cast<uint16_t>(c.bits);
    AudioConversion conv;
    ASSERT_TRUE(conv.Setup(wave, &f, kScanChannels, kScanRate, kScanBits));
    EXPECT_EQ(conv.converter != nullptr, c.converter);
    EXPECT_EQ(conv.filter != nullptr, c.filter);
    // A second of sound comes out as a second of the scan format.
    std::vector<uint8_t> in(static_cast<size_t>(c.rate) * c.channels * c.bits / 8, c.bits == 8 ? 128 : 0), out;
    const int32_t made = conv.Run(wave, in.data(), static_cast<int32_t>(in.size()), out);
    EXPECT_NEAR(made / 4, kScanRate, 2);
  }
  AudioConversion none;
  EXPECT_TRUE(none.Setup(wave, nullptr, kScanRate, kScanChannels, kScanBits));
  EXPECT_FALSE(none.Active());
}

// ---- the scan and the exports ----

TEST_F(LoudnessExport, ScanPeakIsFfmpegsSamplePeakOfTheRange) {
  const double from = 1.2, length = 1.6;  // inside the quiet part; louder around it
  const std::string wav = ToneFixture("tone.wav");
  const std::string qxv = ToneQxv();
  ASSERT_FALSE(qxv.empty());
  struct Case {
    std::string path, reference;
    int kind;
  } cases[] = {{qxv, wav, kKindQxv},
               {ToneFixture("tone.mp4"), ToneFixture("tone.mp4"), kKindDirectShow},
               {ToneFixture("tone.wmv"), ToneFixture("tone.wmv"), kKindWindowsMedia}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int32_t peak = Scan(Inputs({ToneItem(c.path, c.kind)}), from, from + length);
    ASSERT_GT(peak, 0);
    EXPECT_NEAR(Db(peak), Ebur128(c.reference, from, length).peak, 0.1);
  }
  // Across two items: the second item's loud start counts.
  const int32_t both = Scan(Inputs({ToneItem(qxv, kKindQxv), ToneItem(qxv, kKindQxv)}), 2.0, 4.5);
  EXPECT_NEAR(Db(both), Ebur128(wav, 0, 0.5).peak, 0.1);
  // A silent range, and an empty one (counted as done).
  EXPECT_EQ(Scan(Inputs({Item(Fixture("silent.mp4"), kKindDirectShow, false)}), 0.2, 1.8), 0);
  ExportJob emptyJob(&host);
  EXPECT_EQ(ScanLoudness(emptyJob, *Inputs({ToneItem(qxv, kKindQxv)}), 1.0, 1.0), 0);
  EXPECT_EQ(emptyJob.LastPercent(), 100);
}

TEST_F(LoudnessExport, NormalisingRaisesThePeakToFullScaleInEveryFormat) {
  const double from = 1.2, length = 1.6;
  const std::string qxv = ToneQxv();
  ASSERT_FALSE(qxv.empty());
  const Loudness source = Ebur128(ToneFixture("tone.wav"), from, length);
  const int32_t peak = Scan(Inputs({ToneItem(qxv, kKindQxv)}), from, from + length);
  ASSERT_GT(peak, 0);
  const double gainDb = 20 * std::log10(32767.0 / peak);
  settings.config.qxvNormalize = settings.config.wmvNormalize = settings.config.aviNormalize = 1;
  settings.config2.mp4Normalize = 1;
  // PCM (QXV, AVI) is measured as it stands; a lossy coding against
  // ffmpeg's own of the source range raised by the same gain, whose coding
  // moves peak and loudness by as much.
  struct Case {
    int type;
    const char* name;
    const char* coding;
  } cases[] = {{kExportQxv, "n.qxv", nullptr},
               {kExportWmv, "n.wmv", "-ar 44100 -c:a wmav2 -b:a 160k -f asf"},
               {kExportAvi, "n.avi", nullptr},
               {kExportMp4, "n.mp4", "-ar 48000 -c:a aac -b:a 192k -f mp4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = scratch.File(c.name);
    ASSERT_EQ(StartEncodeCut(job, Inputs({ToneItem(qxv, kKindQxv)}), out, c.type, from, from + length), 1);
    WaitExportThreads(job);
    {
      std::lock_guard<std::mutex> lock(host.m);
      EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    }
    EXPECT_EQ(job.segments[0].gain.load(), peak) << "the scan's peak in the segment record";
    // ffmpeg takes a QXV movie's PCM sound as it stands.
    const Loudness l = Ebur128(out);
    Loudness want{0.0, source.integrated + gainDb};
    if (c.coding) {
      const std::string ref = scratch.File(std::string("ref-") + c.name);
      qxtest::RunCommand("ffmpeg -v error -nostdin -y -ss " + std::to_string(from) + " -t " + std::to_string(length) +
                         " -i '" + ToneFixture("tone.wav") + "' -af volume=" + std::to_string(gainDb) + "dB " +
                         c.coding + " '" + ref + "'");
      want = Ebur128(ref);
    }
    EXPECT_NEAR(l.peak, want.peak, c.coding ? 0.1 : 0.05);
    EXPECT_NEAR(l.integrated, want.integrated, 0.1);
  }
}

// A host that aborts the job as soon as it begins, and records its captions.
class AbortingHost : public Host {
 public:
  void JobStarted() override {
    ++started;
    captions.push_back(job->Caption());
    colours.push_back(job->Colour());
    if (abortAtStart) job->abort = 1;
  }
  ExportJob* job = nullptr;
  bool abortAtStart = false;
  std::vector<std::string> captions;
  std::vector<uint32_t> colours;
};

TEST_F(LoudnessExport, TheScanIsTheJobsFirstPhaseAndAnAbortInItHolds) {
  const std::string qxv = ToneQxv();
  ASSERT_FALSE(qxv.empty());
  settings.config.qxvNormalize = 1;
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "aborted in the scan" : "whole");
    AbortingHost h;
    ExportJob j(&h);
    h.job = &j;
    h.abortAtStart = abort;
    const std::string out = scratch.File(abort ? "aborted.qxv" : "whole.qxv");
    ASSERT_EQ(StartEncodeCut(j, Inputs({ToneItem(qxv, kKindQxv)}), out, kExportQxv, 1.2, 2.8), 1);
    WaitExportThreads(j);
    // One job, begun by the scan, ended once; busy throughout.
    EXPECT_EQ(h.captions, std::vector<std::string>{kScanCaption});
    EXPECT_EQ(h.colours, std::vector<uint32_t>{kJobColourScan});
    EXPECT_EQ(h.ended.load(), 1);
    EXPECT_EQ(j.busy.load(), 0);
    if (abort) {
      EXPECT_EQ(j.Caption(), kScanCaption) << "no export phase began";
      EXPECT_FALSE(std::filesystem::exists(out)) << "no segment file";
    } else {
      EXPECT_EQ(j.Caption(), kQxvJobCaption);
      EXPECT_TRUE(std::filesystem::exists(out));
    }
  }
}

TEST_F(LoudnessExport, TransitionsAndAudioTracksAreScannedAsTheExportWritesThem) {
  const std::string qxv = ToneQxv();
  ASSERT_FALSE(qxv.empty());
  // A cross-fade from the tone's quiet middle into a louder file's start.
  auto transition = [&] {
    auto in = Inputs({ToneItem(qxv, kKindQxv), ToneItem(ToneFixture("tone.mp4"), kKindMediaFoundation)});
    TransitionRequest r;
    r.effect = 0;
    r.index = 0;
    r.period = 1.0;
    EXPECT_TRUE(in->list.InsertTransition(r));
    return in;
  };
  struct Case {
    const char* what;
    std::function<std::shared_ptr<ExportInputs>()> inputs;
    double start, end;
  } cases[] = {{"transition", transition, 2.0, 3.6}, {"audio tracks", [&] { return MixInputs(); }, 3.0, 6.0}};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t scanned = Scan(c.inputs(), c.start, c.end);
    const std::string out = scratch.File("plain" + std::to_string(k++) + ".qxv");
    ASSERT_EQ(StartEncodeCut(job, c.inputs(), out, kExportQxv, c.start, c.end), 1);
    WaitExportThreads(job);
    const int32_t written = OutputPeak(out, scratch.path());
    ASSERT_GT(written, 0);
    EXPECT_NEAR(Db(scanned), Db(written), 0.1);
  }
}

}  // namespace
}  // namespace qx::cutter
