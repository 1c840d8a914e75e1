// The sound-only output files: a track mix written through each kind and
// measured by sox and ffprobe, the two passes of a WMA, and a write that
// fails part way.
#include "cutter/export/audio_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cutter/core/settings.h"
#include "cutter/export/audio_track_mixer.h"
#include "engine/queue/que.h"
#include "tests/cutter/export/audio_track_support.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/support/test_support.h"

namespace qx::cutter {
namespace {

using namespace tracktest;

std::vector<uint8_t> ReadOutputFile(const std::string& path) {
  // A file that cannot be opened gives an empty vector, which the callers' size checks catch
  // before they index the header.
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

uint32_t HeaderU32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  // Copied instead of cast because the offset need not be aligned. The bytes are taken in the
  // machine's order, which matches a WAV header on a little-endian machine. The caller makes sure
  // that four bytes exist at the offset.
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The chord at 0 s and the tone from 1.671 s at volume 50 (total 4.171 s).
class AudioOutputMix : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("sox") || !qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("sox, ffprobe");
    a = ChordWav();
    b = ToneWav();
    mixer.AddTrack(a, -1);
    mixer.AddTrack(b, -1);
    // Checked before Track(1) is touched: a track that failed to load would leave nothing at that
    // index.
    ASSERT_EQ(mixer.TrackCount(), 2);
    mixer.Track(1).start = 1.671;
    mixer.Track(1).volume = 50;
    // The start was changed directly on the track, so the total is computed anew: 1.671 + 2.5 =
    // 4.171 s, the length the tests count on.
    mixer.UpdateTotalLength();
    ring.Allocate(176400);
    ring.Reset();
    mixer.SetOutputRing(&ring);
  }
  void TearDown() override {
    mixer.Stop();
    // The ring is declared after the mixer and so destroyed before it; detaching it here keeps the
    // mixer from holding a pointer to a dead ring. GoogleTest calls TearDown after a skipped SetUp
    // too.
    mixer.SetOutputRing(nullptr);
  }
  AudioOutputResult Write(const std::string& path, const AudioOutputFormat& f) {
    MixerBlockSource source(mixer, ring, f, stop);
    AudioOutputFile file;
    const AudioOutputResult r = RunAudioOutput(file, path, f, source, stop);
    // Stopped after each run so that a test can write several files from the same mixer.
    mixer.Stop();
    return r;
  }

  std::string a, b;
  CAudioTrackMixer mixer;
  CRingBuffer ring;
  std::atomic<int32_t> stop{0};
  qxtest::ScratchDir scratch{"audio-output"};
};

TEST_F(AudioOutputMix, WavIsSoxsMixToTheLastMixedBlock) {
  AudioOutputFormat f;
  f.kind = kAudioOutputWav;
  const std::string path = scratch.File("mix.wav");
  const AudioOutputResult r = Write(path, f);
  EXPECT_TRUE(r.finished);
  EXPECT_FALSE(r.writeFailed);
  const std::vector<uint8_t> file = ReadOutputFile(path);
  ASSERT_GT(file.size(), 44u);
  EXPECT_EQ(HeaderU32(file, 40), file.size() - 44) << "the header holds the data's size";
  EXPECT_EQ(file[32], 4) << "block align: channels x bits / 8";
  std::vector<int16_t> mix((file.size() - 44) / 2);
  std::memcpy(mix.data(), file.data() + 44, mix.size() * 2);
  EXPECT_EQ(static_cast<int64_t>(mix.size()) * 2, r.bytes[0]);
  // Every block the mixer made is in the file, the blocks still in the ring
  // at the mix's end too: up to the first block at or after total - 0.2 s.
  EXPECT_EQ(mix.size() % (8192 * 2), 0u);
  // The mix ends within one block of this point: 3.971 s is frame 175121, and the next multiple of
  // 8192 is 22 x 8192 = 180224, which lies below the upper bound of 183313.
  EXPECT_GE(mix.size() / 2, static_cast<size_t>((4.171 - 0.2) * 44100));
  EXPECT_LT(mix.size() / 2, static_cast<size_t>((4.171 - 0.2) * 44100) + 8192);

  // The tone enters the reference at a block's edge, not at 1.671 s itself: that time is frame
  // 73691, and the next block of 8192 frames starts at 73728.
  const std::vector<int16_t> ref = SoxMix(a, b, FirstBlockFrameAtOrAfter(1.671), scratch.path());
  // The comparison runs over the mix's length, so the reference has to be at least as long.
  ASSERT_GE(ref.size(), mix.size());
  size_t at = 0;
  EXPECT_LE(WorstDifference(mix, ref, mix.size(), &at), 1) << "at sample frame " << at;
}

TEST_F(AudioOutputMix, WmaAndM4aFromTheSettingsReadInFfprobe) {
  CutterSettings settings;
  settings.LoadDefaultSettings();
  struct Case {
    int32_t kind;
    const char* codec;
  } cases[] = {{kAudioOutputWma, "wmav2"}, {kAudioOutputM4a, "aac"}};
  for (const Case& c : cases) {
    // Rate and channels come from the default settings, and the probe is compared with this same
    // format, so a change of the defaults does not break the test.
    const AudioOutputFormat f = AudioOutputFormatOf(settings, c.kind);
    const std::string path = scratch.File(std::string("mix.") + AudioOutputExtension(c.kind));
    const AudioOutputResult r = Write(path, f);
    EXPECT_TRUE(r.finished) << c.codec;
    const exporttest::SoundProbe p = exporttest::ProbeSound(path);
    EXPECT_EQ(p.codec, c.codec);
    EXPECT_EQ(p.rate, f.rate) << c.codec;
    EXPECT_EQ(p.channels, f.channels) << c.codec;
    // The bytes counted are the 16-bit PCM handed to the encoder, not the size of the compressed
    // file, hence the 2 bytes a sample.
    const double written = double(r.bytes[0]) / (f.rate * f.channels * 2);
    EXPECT_NEAR(written, 4.171 - 0.2, 0.2) << c.codec;
    // Wider than the check above because the encoders work in whole frames and may pad the sound.
    EXPECT_NEAR(p.seconds, written, 0.5) << c.codec;
  }
}

TEST_F(AudioOutputMix, TwoPassWmaRunsTheSameMixThroughBothPasses) {
  CutterSettings settings;
  settings.LoadDefaultSettings();
  AudioOutputFormat f = AudioOutputFormatOf(settings, kAudioOutputWma);
  f.twoPass = 1;
  // A source that notes the first-pass flag at each pass's start.
  struct Watching : MixerBlockSource {
    using MixerBlockSource::MixerBlockSource;
    void Begin() override {
      // Noted before the base class begins the mix, so the list gets one entry for each pass, in
      // order.
      flags.push_back(firstPass->load());
      MixerBlockSource::Begin();
    }
    std::atomic<int32_t>* firstPass = nullptr;
    std::vector<int32_t> flags;
  };
  std::atomic<int32_t> firstPass{0};
  Watching source(mixer, ring, f, stop);
  // Has to be set before the run, as Begin reads through this pointer without a check.
  source.firstPass = &firstPass;
  AudioOutputFile file;
  const std::string path = scratch.File("two.wma");
  // Run directly and not through Write, which has no way to pass the first-pass flag; the mixer is
  // therefore stopped by hand below.
  const AudioOutputResult r = RunAudioOutput(file, path, f, source, stop, &firstPass);
  mixer.Stop();
  EXPECT_TRUE(r.finished);
  // Exactly two passes, the first with the flag raised and the second with it cleared.
  EXPECT_EQ(source.flags, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(firstPass.load(), 0);
  EXPECT_GT(r.bytes[0], 0);
  EXPECT_EQ(r.bytes[0], r.bytes[1]) << "the mix from 0 s in both passes";
  // Shows that real sound went through; two silent passes would also have equal peaks.
  EXPECT_GT(r.peak[0], 5000);
  EXPECT_EQ(r.peak[0], r.peak[1]);
  const exporttest::SoundProbe p = exporttest::ProbeSound(path);
  EXPECT_EQ(p.codec, "wmav2");
  EXPECT_NEAR(p.seconds, double(r.bytes[1]) / (f.rate * f.channels * 2), 0.5);
}

// A silent source of a fixed length.
struct Silence : AudioBlockSource {
  explicit Silence(int64_t total) : left(total) {}
  void Begin() override {}
  int32_t Read(uint8_t* dst, int32_t bytes) override {
    // The minimum is taken in 64 bits and cannot exceed bytes, so the cast back loses nothing.
    // Once nothing is left the read returns 0.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(bytes, left));
    std::memset(dst, 0, static_cast<size_t>(n));
    left -= n;
    return n;
  }
  // Bytes not yet handed out; the test below reads it to see how far a run got.
  int64_t left;
};

TEST(AudioOutputFile, AFailedWriteStopsTheRunAndFinishesWhatWasWritten) {
  qxtest::ScratchDir scratch("audio-output-full");
  const std::string path = scratch.File("full.wav");
  AudioOutputFormat f;
  f.kind = kAudioOutputWav;
  AudioOutputResult r;
  // 10 MiB, over fifty times the limit of 200000 bytes set below, so the write fails long before
  // the source runs out.
  Silence source(10 << 20);
  std::atomic<int32_t> stop{0};
  ASSERT_TRUE(qxtest::UnderFileSizeLimit(200000, [&] {
    // Lives inside the limited call, so the file object is gone before the test reads the result
    // back from disk.
    AudioOutputFile file;
    r = RunAudioOutput(file, path, f, source, stop);
  }));
  EXPECT_TRUE(r.opened);
  EXPECT_TRUE(r.writeFailed);
  EXPECT_FALSE(r.finished);
  EXPECT_GT(source.left, 0) << "the run stopped at the failure";
  const std::vector<uint8_t> file = ReadOutputFile(path);
  ASSERT_GT(file.size(), 44u);
  EXPECT_LE(file.size(), 200000u);
  EXPECT_EQ(HeaderU32(file, 40), static_cast<uint64_t>(r.bytes[0])) << "the header counts what was written";
  // The header's count and the file's real size agree, so no partly written block lies behind the
  // counted data.
  EXPECT_EQ(HeaderU32(file, 40) + 44, file.size());

  // A file that cannot be made: no write, reported.
  AudioOutputFile none;
  Silence nothing(100);
  const AudioOutputResult missing = RunAudioOutput(none, scratch.File("no/such/dir.wav"), f, nothing, stop);
  EXPECT_FALSE(missing.opened);
  // A failed open raises this flag as well, so a caller that looks only at writeFailed still
  // learns of it.
  EXPECT_TRUE(missing.writeFailed);
  // The source still holds all its bytes: nothing was read for a file that did not open.
  EXPECT_EQ(nothing.left, 100);
}

}  // namespace
}  // namespace qx::cutter
