// The sound extraction workers on movies of each reader kind, their outputs
// measured with ffprobe, soxi and the bytes of ffmpeg's own decode.
#include "picture/capture/audio_extract.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "engine/media/av/mf_reader.h"
#include "engine/media/avout/wmv_writer.h"
#include "picture/capture/movie_reader.h"
#include "tests/picture/capture/capture_fixtures.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

// The progress dialog: records what the worker shows; stops when the text
// it is told to stop at is shown.
class FakeProgress : public AudioExtractProgress {
 public:
  void WaitReady() override { ++readyWaits; }
  void SetRange(int32_t lo, int32_t hi) override {
    rangeLo = lo;
    rangeHi = hi;
  }
  // Positions are kept in the order they arrive, so a test can check that the bar never goes back.
  void SetPos(int32_t pos) override { positions.push_back(pos); }
  void ShowText(const std::string& text) override {
    texts.push_back(text);
    // The stop is set while the worker is still inside this call, so it falls at a known point of
    // the run. An empty stopAt never stops it.
    if (!stopAt.empty() && text == stopAt) stop = true;
  }
  bool StopRequested() override { return stop; }
  // Closing leaves stop set, so a second run with the same object would be told to stop at its
  // first question. The tests therefore make a new one for each run.
  void Close() override {
    stop = true;
    ++closes;
  }

  std::string stopAt;
  bool stop = false;
  int readyWaits = 0, closes = 0;
  int32_t rangeLo = -1, rangeHi = -1;
  std::vector<int32_t> positions;
  std::vector<std::string> texts;
};

struct Wav {
  int32_t channels = 0, rate = 0, bits = 0;
  std::string data;
};

// Walks the chunks of a RIFF file and keeps the format fields and the sample bytes. A file that is
// too short or has other signatures gives a Wav of zeros and no data, which Rms and Seconds both
// turn into 0.
Wav ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Wav w;
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return w;
  // The bytes go through uint8_t because plain char may be signed, and a byte of 0x80 or more
  // would then fill the upper bits with ones.
  auto u16 = [&](size_t at) {
    return static_cast<int32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
  };
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16; };
  // The first chunk follows the 12 bytes of "RIFF", size and "WAVE". Each chunk has an 8-byte
  // header, and the loop ends when no whole header is left.
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = u32(at + 4);
    if (b.compare(at, 4, "fmt ") == 0) {
      // Offsets count from the chunk's header: 8 bytes of header, 2 of format tag, then channels
      // at 10, rate at 12 and bits at 22.
      w.channels = u16(at + 10);
      w.rate = static_cast<int32_t>(u32(at + 12));
      w.bits = u16(at + 22);
    } else if (b.compare(at, 4, "data") == 0) {
      // The size is cut to what the file really holds, so a header that claims too much still
      // gives the bytes present.
      w.data = b.substr(at + 8, std::min<size_t>(size, b.size() - at - 8));
    }
    // Chunks are padded to an even length and the size leaves the padding out: a chunk of 5 bytes
    // takes 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return w;
}

// Root mean square of one channel (full scale 1), leaving out 0.1 s at each end.
double Rms(const Wav& w, int32_t channel) {
  // For 16-bit stereo a sample is 2 bytes and a frame 4.
  const int32_t bytes = w.bits / 8, frame = bytes * w.channels;
  // An unread file has no channels or bits; returning here avoids dividing by zero.
  if (frame <= 0) return 0;
  const size_t frames = w.data.size() / frame, skip = static_cast<size_t>(w.rate / 10);
  double sum = 0;
  size_t n = 0;
  // At 44100 Hz this leaves out 4410 frames at each end. The test is written as i + skip < frames
  // because frames - skip would wrap round for a sound shorter than skip.
  for (size_t i = skip; i + skip < frames; ++i, ++n) {
    const char* s = w.data.data() + i * frame + channel * bytes;
    // 8-bit WAV samples are unsigned around 128, 16-bit ones signed, so a byte of 192 and a word
    // of 16384 both become 0.5. The cast to int16_t brings back the sign after the two bytes are
    // joined.
    double v = bytes == 1
                   ? (static_cast<uint8_t>(s[0]) - 128) / 128.0
                   : static_cast<int16_t>(static_cast<uint8_t>(s[0]) | static_cast<uint8_t>(s[1]) << 8) / 32768.0;
    sum += v * v;
  }
  // Nothing is left to measure when the sound is 0.2 s or shorter, and the result is then 0.
  return n ? std::sqrt(sum / n) : 0;
}

// A partial frame at the end is dropped by the integer division. 352800 bytes of 16-bit stereo at
// 44100 Hz are 88200 frames, so 2.0 s.
double Seconds(const Wav& w) {
  const int32_t frame = w.bits / 8 * w.channels;
  return frame > 0 && w.rate > 0 ? static_cast<double>(w.data.size() / frame) / w.rate : 0;
}

// ffprobe's view of the first sound stream and the file.
std::map<std::string, std::string> Probe(const std::string& path) {
  // The output is one key=value per line without section headings, split at the first equals sign
  // below. A key ffprobe didn't print is missing from the map, so at() on it throws.
  std::string out;
  qxtest::RunCommand(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels:format=duration "
      "-of default=nw=1 \"" +
          path + "\"",
      &out);
  std::map<std::string, std::string> m;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

std::string ArtifactFolder() {
  const std::string folder = qxtest::BuildDir() + "/test-artifacts/picture/capture/audio";
  std::filesystem::create_directories(folder);
  return folder;
}

// Copies an output to the artifact folder for a look after the run. The error code overload keeps
// a failed copy from throwing, and the code is ignored so that it doesn't fail the test.
void Keep(const std::string& path, const std::string& name) {
  std::error_code ec;
  std::filesystem::copy_file(path, ArtifactFolder() + "/" + name, std::filesystem::copy_options::overwrite_existing,
                             ec);
}

// ffmpeg's own decode of a movie's sound as 16-bit little-endian bytes.
std::string FfmpegPcm(const std::string& movie, const std::string& extra, const std::string& raw) {
  // -y matters because tests write the same raw file again for each movie in a loop. An output
  // that can't be read gives an empty string.
  qxtest::RunCommand("ffmpeg -nostdin -loglevel error -y -i \"" + movie + "\" " + extra + " -vn -f s16le \"" + raw +
                     "\"");
  std::ifstream in(raw, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ffmpeg's decode at a rate and channel count, as 16-bit sound.
Wav FfmpegWav(const std::string& movie, int32_t rate, int32_t channels, const std::string& raw) {
  // Raw samples carry no header, so the format is filled in from the values ffmpeg was told to
  // convert to.
  Wav w;
  w.rate = rate;
  w.channels = channels;
  w.bits = 16;
  w.data = FfmpegPcm(movie, "-ar " + std::to_string(rate) + " -ac " + std::to_string(channels), raw);
  return w;
}

// Builds a job for the whole sound, with the reader kind picked by probing the movie itself. The
// target format stays at the job's own defaults unless a test sets it afterwards. The duration is
// the two seconds the tests expect of their outputs.
AudioExtractJob JobFor(const std::string& movie, int32_t format, const std::string& out) {
  AudioExtractJob job;
  CMfReader probe;
  job.readerKind = ChooseMovieKind(probe, movie.c_str());
  job.moviePath = movie;
  job.format = format;
  job.span = kAudioSpanWhole;
  job.outputPath = out;
  job.durationSeconds = 2.0;
  return job;
}

// The do-while makes both checks one statement that takes the caller's semicolon.
#define NEED_TOOLS()                                                      \
  do {                                                                    \
    if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");   \
    if (!qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffprobe"); \
  } while (0)

// The filter is expected only when the rate goes down, with its cutoff at half the target rate:
// 22050 gives 11025 and 8000 gives 4000. A change of channels, of bits or to a higher rate still
// counts as a conversion, but without a filter.
TEST(AudioExtract, ConversionPlanFiltersOnlyWhenTheSourceRateIsHigher) {
  const struct {
    int32_t channels, rate, bits;
    AudioTarget target;
    bool unchanged, lowPass;
    int32_t cutoff;
  } cases[] = {
      {2, 44100, 16, {2, 44100, 16}, true, false, 0},  {2, 48000, 16, {2, 22050, 16}, false, true, 11025},
      {2, 16000, 16, {2, 44100, 16}, false, false, 0}, {2, 44100, 16, {2, 44100, 8}, false, false, 0},
      {1, 44100, 16, {2, 44100, 16}, false, false, 0}, {2, 11025, 16, {2, 8000, 16}, false, true, 4000},
  };
  for (const auto& c : cases) {
    // Only the three fields set below are filled; the rest of the format stays zero.
    WaveFormatEx f{};
    f.nChannels = static_cast<uint16_t>(c.channels);
    f.nSamplesPerSec = static_cast<uint32_t>(c.rate);
    f.wBitsPerSample = static_cast<uint16_t>(c.bits);
    const SoundConversionPlan p = PlanSoundConversion(f, c.target);
    EXPECT_EQ(p.unchanged, c.unchanged) << c.rate << " -> " << c.target.rate;
    EXPECT_EQ(p.lowPass, c.lowPass) << c.rate << " -> " << c.target.rate;
    EXPECT_EQ(p.cutoffHz, c.cutoff);
  }
}

TEST(AudioExtract, WavAtTheDefaultsFromEachReaderKind) {
  NEED_TOOLS();
  qxtest::ScratchDir dir("audio-extract-wav");
  for (const char* kind : {"mp4", "mkv", "avi"}) {
    const std::string movie = capturetest::Movie(kind);
    ASSERT_FALSE(movie.empty()) << kind;
    const std::string out = dir.File(std::string("whole_") + kind + ".wav");
    AudioExtractJob job = JobFor(movie, kAudioFormatWav, out);
    FakeProgress progress;
    // The worker function is called on the test's own thread, and what it did is read from the job
    // and the progress after it returns.
    EXPECT_EQ(ExtractAudioThread(&job, &progress), 0u);
    EXPECT_EQ(job.result, AudioExtractResult::kDone) << kind;
    EXPECT_EQ(progress.texts, std::vector<std::string>{"音声の切り出し中 (WAV)"});
    EXPECT_EQ(progress.rangeHi, 65536);
    EXPECT_EQ(progress.closes, 1);
    ASSERT_FALSE(progress.positions.empty());
    // Equal neighbours pass, so the same position may be shown twice.
    EXPECT_TRUE(std::is_sorted(progress.positions.begin(), progress.positions.end()));
    const Wav w = ReadWav(out);
    EXPECT_EQ(w.rate, 44100) << kind;
    EXPECT_EQ(w.bits, 16) << kind;
    EXPECT_EQ(w.channels, 2) << kind;
    EXPECT_NEAR(Seconds(w), 2.0, 0.2) << kind;
    // Levels are compared and not bytes, since two decoders and resamplers needn't agree sample
    // for sample.
    const double level = Rms(FfmpegWav(movie, 44100, 2, dir.File("ref.raw")), 0);
    // Without this a silent reference would let a silent output pass the next check.
    EXPECT_GT(level, 0.01);
    EXPECT_NEAR(Rms(w, 0), level, level * 0.05) << kind;
    const auto p = Probe(out);
    EXPECT_EQ(p.at("codec_name"), "pcm_s16le");
    EXPECT_EQ(p.at("sample_rate"), "44100");
    EXPECT_EQ(p.at("channels"), "2");
    if (qxtest::HaveProgram("soxi")) {
      std::string soxi;
      // soxi prints rate, bits and channels on a line each; tr turns the line ends into spaces,
      // hence the space at the end of the expected text.
      qxtest::RunCommand("for o in r b c; do soxi -$o \"" + out + "\"; done | tr '\\n' ' '", &soxi);
      EXPECT_EQ(soxi, "44100 16 2 ") << kind;
    }
    Keep(out, std::string("default_") + kind + ".wav");
  }
}

TEST(AudioExtract, SoundAlreadyInTheTargetFormatKeepsFfmpegsBytes) {
  NEED_TOOLS();
  qxtest::ScratchDir dir("audio-extract-same");
  const std::string movie = capturetest::SoundMovie("pcm44");
  ASSERT_FALSE(movie.empty());
  const std::string out = dir.File("same.wav");
  AudioExtractJob job = JobFor(movie, kAudioFormatWav, out);
  EXPECT_EQ(job.readerKind, kMovieKindGraph);  // an MJPEG AVI
  FakeProgress progress;
  ExtractAudioThread(&job, &progress);
  ASSERT_EQ(job.result, AudioExtractResult::kDone);
  const Wav w = ReadWav(out);
  const std::string ref = FfmpegPcm(movie, "", dir.File("ref.raw"));
  // Two seconds of 44100 frames at 4 bytes each: 352800 bytes.
  ASSERT_EQ(ref.size(), 2u * 44100 * 4);
  EXPECT_EQ(w.data.size(), ref.size());
  // Compared inside EXPECT_TRUE so that a difference doesn't print both sounds.
  EXPECT_TRUE(w.data == ref) << "the decoded bytes differ";
  Keep(out, "pcm44_unchanged.wav");
}

// The span starts at sliderSeconds and lasts count / rate, here 10 / 10 = 1 s from 0.5 s on. At 48
// kHz in 16-bit stereo that is 48000 frames, or 192000 bytes. The output is then located inside
// ffmpeg's decode of the whole movie, which shows both where it starts and that its bytes weren't
// converted.
TEST(AudioExtract, TheCaptureSpanStartsAtTheSliderAndLastsCountOverRate) {
  NEED_TOOLS();
  qxtest::ScratchDir dir("audio-extract-span");
  // The 48 kHz movie of every reader kind but the engine's (no sound there).
  for (const char* kind : {"mkv", "avi"}) {
    const std::string movie = capturetest::Movie(kind);
    const std::string out = dir.File(std::string("span_") + kind + ".wav");
    AudioExtractJob job = JobFor(movie, kAudioFormatWav, out);
    job.span = kAudioSpanCapture;
    job.sliderSeconds = 0.5;
    job.count = 10;
    job.rate = 10;
    job.wav = {2, 48000, 16};  // the source's own format: bytes as they are
    FakeProgress progress;
    ExtractAudioThread(&job, &progress);
    ASSERT_EQ(job.result, AudioExtractResult::kDone) << kind;
    const Wav w = ReadWav(out);
    EXPECT_EQ(w.data.size(), 48000u * 4) << kind;
    const std::string ref = FfmpegPcm(movie, "", dir.File("ref.raw"));
    // The reference must reach the span's end at 1.5 s, which is 288000 bytes.
    ASSERT_GE(ref.size(), 48000u * 4 * 3 / 2);
    // The matroska reader places the sound by millisecond times: within 1 ms.
    const size_t at = ref.find(w.data.substr(0, 4000));
    // The first 4000 bytes, 1000 frames, serve as the search key. find gives the first match, so
    // the place is right only if this stretch doesn't occur earlier in the sound.
    ASSERT_NE(at, std::string::npos) << kind;
    // 0.5 s is frame 24000, and 48 frames are 1 ms.
    EXPECT_NEAR(static_cast<double>(at / 4), 24000.0, 48.0) << kind << ": not from 0.5 s";
    EXPECT_TRUE(w.data == ref.substr(at, 48000 * 4)) << kind << ": not the decoded bytes";
    Keep(out, std::string("span_") + kind + ".wav");
  }
}

TEST(AudioExtract, RateChangesFilterAboveAndConvertBelow) {
  NEED_TOOLS();
  qxtest::ScratchDir dir("audio-extract-rates");
  {
    // 48 kHz with 1 kHz left and 20 kHz right, to 22.05 kHz.
    const std::string out = dir.File("down.wav");
    AudioExtractJob job = JobFor(capturetest::SoundMovie("split48"), kAudioFormatWav, out);
    // Half the new rate is 11025 Hz. The 20 kHz tone lies above it and, left unfiltered, would
    // fold back to 22050 - 20000 = 2050 Hz and still be loud in the right channel.
    job.wav = {2, 22050, 16};
    FakeProgress progress;
    ExtractAudioThread(&job, &progress);
    ASSERT_EQ(job.result, AudioExtractResult::kDone);
    const Wav w = ReadWav(out);
    EXPECT_EQ(w.rate, 22050);
    EXPECT_NEAR(Seconds(w), 2.0, 0.2);
    // The root mean square of a sine with a peak of 0.5, about 0.354, taken as 0 dB for both
    // channels.
    const double in = 0.5 / std::sqrt(2.0);
    // -1 dB keeps about 89 % of the level and -40 dB leaves a hundredth, so the left must stay
    // above about 0.315 and the right below about 0.0035. A fully silent right channel gives minus
    // infinity and passes.
    EXPECT_GT(20 * std::log10(Rms(w, 0) / in), -1.0) << "1 kHz lost";
    EXPECT_LT(20 * std::log10(Rms(w, 1) / in), -40.0) << "20 kHz not taken down";
    Keep(out, "split48_to_22050.wav");
  }
  {
    // 16 kHz up to 44.1 kHz (no filter), and to 8 bits.
    const struct {
      AudioTarget target;
      const char* name;
    } cases[] = {{{2, 44100, 16}, "tone16k_to_44100.wav"}, {{1, 44100, 8}, "tone16k_to_44100_8bit_mono.wav"}};
    const std::string movie = capturetest::SoundMovie("tone16k");
    for (const auto& c : cases) {
      const std::string out = dir.File(c.name);
      AudioExtractJob job = JobFor(movie, kAudioFormatWav, out);
      job.wav = c.target;
      FakeProgress progress;
      ExtractAudioThread(&job, &progress);
      ASSERT_EQ(job.result, AudioExtractResult::kDone) << c.name;
      const Wav w = ReadWav(out);
      EXPECT_EQ(w.rate, c.target.rate) << c.name;
      EXPECT_EQ(w.bits, c.target.bits) << c.name;
      EXPECT_EQ(w.channels, c.target.channels) << c.name;
      EXPECT_NEAR(Seconds(w), 2.0, 0.2) << c.name;
      // The reference keeps 16000 Hz: the level is a mean over samples, so it can be compared
      // across rates.
      const double level = Rms(FfmpegWav(movie, 16000, 1, dir.File("ref.raw")), 0);
      // 8-bit samples have steps of 1/128, so the level may be off by twice as much.
      EXPECT_NEAR(Rms(w, 0), level, level * (c.target.bits == 8 ? 0.1 : 0.05)) << c.name;
      Keep(out, c.name);
    }
  }
}

// The texts shown tell which passes ran: one for a single pass, two for both, and only the first
// when the stop comes in pass one.
TEST(AudioExtract, WmaInOneAndTwoPassesAndAStopInTheFirstPass) {
  NEED_TOOLS();
  qxtest::ScratchDir dir("audio-extract-wma");
  const std::string movie = capturetest::Movie("mp4");
  const struct {
    int32_t twoPass;
    const char* stopAt;
    std::vector<std::string> texts;
    const char* name;
  } cases[] = {
      {0, "", {"音声の切り出し中 (WMA)"}, "one_pass.wma"},
      {1, "", {"音声の切り出し中 (WMA PASS 1/2)", "音声の切り出し中 (WMA PASS 2/2)"}, "two_pass.wma"},
      {1, "音声の切り出し中 (WMA PASS 1/2)", {"音声の切り出し中 (WMA PASS 1/2)"}, "stopped.wma"},
  };
  for (const auto& c : cases) {
    const std::string out = dir.File(c.name);
    AudioExtractJob job = JobFor(movie, kAudioFormatWma, out);
    job.wmaTwoPass = c.twoPass;
    // The job only points to the writer, so the writer has to outlive the run; each case gets a
    // new one.
    CWmvWriter writer;
    job.wmvWriter = &writer;
    FakeProgress progress;
    progress.stopAt = c.stopAt;
    ExtractAudioThread(&job, &progress);
    // A stopped run also ends as kDone, so the result alone doesn't tell a stop from a full run.
    EXPECT_EQ(job.result, AudioExtractResult::kDone) << c.name;
    EXPECT_EQ(progress.texts, c.texts) << c.name;
    EXPECT_EQ(progress.closes, 1) << c.name;
    EXPECT_EQ(progress.readyWaits, 1) << c.name;  // the writing pass does not wait again
    // After a stop in the first pass no output is expected to be measured.
    if (*c.stopAt) continue;
    const auto p = Probe(out);
    // Looking with count first makes a missing key a failed comparison with the case's name, where
    // at() would throw and end the test before the other cases.
    EXPECT_EQ(p.count("codec_name") ? p.at("codec_name") : "", "wmav2") << c.name;
    EXPECT_EQ(p.count("sample_rate") ? p.at("sample_rate") : "", "44100") << c.name;
    EXPECT_EQ(p.count("channels") ? p.at("channels") : "", "2") << c.name;
    EXPECT_NEAR(std::atof(p.count("duration") ? p.at("duration").c_str() : "0"), 2.0, 0.25) << c.name;
    Keep(out, c.name);
  }
}

// The job's M4A settings are left alone, so the 16 kHz source must come out at 48000 Hz in stereo:
// the output follows the settings and not the source.
TEST(AudioExtract, M4aIsAacAtTheSettingsRateAndChannels) {
  NEED_TOOLS();
  qxtest::ScratchDir dir("audio-extract-m4a");
  const std::string out = dir.File("sound.m4a");
  AudioExtractJob job = JobFor(capturetest::SoundMovie("tone16k"), kAudioFormatM4a, out);
  FakeProgress progress;
  ExtractAudioThread(&job, &progress);
  ASSERT_EQ(job.result, AudioExtractResult::kDone);
  EXPECT_EQ(progress.texts, std::vector<std::string>{"音声の切り出し中 (M4A)"});
  const auto p = Probe(out);
  EXPECT_EQ(p.at("codec_name"), "aac");
  EXPECT_EQ(p.at("sample_rate"), "48000");
  EXPECT_EQ(p.at("channels"), "2");
  EXPECT_NEAR(std::atof(p.at("duration").c_str()), 2.0, 0.1);
  Keep(out, "tone16k.m4a");
}

// Whatever goes wrong, the worker must report the matching result, close the progress exactly once
// and leave nothing at the output path. The cases cover a folder that doesn't exist, a file that
// can't grow, sound that can't be decoded and a movie that isn't there.
TEST(AudioExtract, FailuresEndTheRunAndLeaveNoFile) {
  NEED_TOOLS();
  qxtest::ScratchDir dir("audio-extract-fail");
  const std::string movie = capturetest::Movie("mkv");
  const struct {
    const char* what;
    std::string movie;
    std::string out;
    int32_t format;
    uint64_t sizeLimit;  // 0: none
    AudioExtractResult result;
  } cases[] = {
      {"missing folder", movie, dir.File("no/such/folder/a.wav"), kAudioFormatWav, 0, AudioExtractResult::kWriteFailed},
      {"missing folder m4a", movie, dir.File("no/such/folder/a.m4a"), kAudioFormatM4a, 0,
       AudioExtractResult::kWriteFailed},
      {"full disk wav", movie, dir.File("full.wav"), kAudioFormatWav, 64 * 1024, AudioExtractResult::kWriteFailed},
      {"full disk wma", movie, dir.File("full.wma"), kAudioFormatWma, 8 * 1024, AudioExtractResult::kWriteFailed},
      {"sound that does not decode", capturetest::SoundMovie("badsound"), dir.File("bad.wav"), kAudioFormatWav, 0,
       AudioExtractResult::kReaderFailed},
      {"no movie", dir.File("missing.mkv"), dir.File("none.wav"), kAudioFormatWav, 0,
       AudioExtractResult::kReaderFailed},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.movie.empty()) << c.what;
    AudioExtractJob job = JobFor(c.movie, c.format, c.out);
    // Fixes the reader for the cases that use the good movie, whatever the probe chose; the others
    // keep the probe's choice.
    if (c.movie == movie) job.readerKind = kMovieKindMedia;
    FakeProgress progress;
    if (c.sizeLimit) {
      // The limit is hit in the middle of writing: two seconds at the default WAV format need
      // about 352800 bytes, so 64 KiB are full after some 0.37 s.
      ASSERT_TRUE(qxtest::UnderFileSizeLimit(c.sizeLimit, [&] { ExtractAudioThread(&job, &progress); })) << c.what;
    } else {
      ExtractAudioThread(&job, &progress);
    }
    EXPECT_EQ(job.result, c.result) << c.what;
    EXPECT_EQ(progress.closes, 1) << c.what;
    EXPECT_FALSE(std::filesystem::exists(c.out)) << c.what;
  }
  // The same worker goes on working afterwards.
  AudioExtractJob job = JobFor(movie, kAudioFormatWav, dir.File("after.wav"));
  FakeProgress progress;
  ExtractAudioThread(&job, &progress);
  EXPECT_EQ(job.result, AudioExtractResult::kDone);
  EXPECT_NEAR(Seconds(ReadWav(dir.File("after.wav"))), 2.0, 0.2);
}

}  // namespace
}  // namespace qx::picture
