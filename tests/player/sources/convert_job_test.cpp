// The conversion jobs: the job slot's life (CreateJob, StopJob), the QXV cut
// (head re-encoded up to the next key, chunks copied, sound cut to the
// sample frame, QX-ADPCM too, lead-in frames), the repair and the Windows
// Media cut, and a job under a file size limit in a child process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/qxv/movie_audio.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_index.h"
#include "engine/media/qxv/qxv_format.h"
#include "engine/media/qxv/riff_chunk.h"
#include "player/sources/convert/conversion_job.h"
#include "tests/engine/media/av/av_fixtures.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/test_support.h"

namespace qx::player {
namespace {

using qxvtest::TestMovie;

constexpr int kFps = 30;
constexpr int kRate = 44100;

// A movie with a key every 90 frames (8 s at 30 fps) and 16-bit stereo sound
// (the raw codings make no key frames of their own).
TestMovie KeyEvery90(int codec = kQxvBlock420, int rate = kRate, int adpcm = 0) {
  TestMovie m;
  m.codec = codec;
  m.w = 32;
  m.h = 24;
  m.frames = 240;
  m.fps = kFps;
  m.audioRate = rate;
  m.qxAdpcm = adpcm;
  m.keys = {90, 180};
  return m;
}

struct Chunk {
  bool key;
  std::vector<uint8_t> bytes;
};

// Every chunk of a stream as the index gives it.
std::vector<Chunk> Chunks(const std::string& path, bool video) {
  CMovieFile m;
  m.SetIndexOnly(true);
  std::vector<Chunk> out;
  if (m.OpenRead(path.c_str(), 0) != kMovieOpenOk) return out;
  const int s = video ? m.FindVideoStream() : m.FindAudioStream();
  for (int32_t n = 0; n < m.GetChunkCount(s); ++n) {
    int64_t offset;
    uint32_t word;
    if (!m.GetChunkLocation(s, n, &offset, &word)) break;
    Chunk c{(word & 0x80000000u) == 0, std::vector<uint8_t>(word & 0x7FFFFFFFu)};
    if (!c.bytes.empty()) {
      EXPECT_EQ(m.ReadAt(offset, int32_t(c.bytes.size()), c.bytes.data()), 1);
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<uint8_t> Joined(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> all;
  for (const auto& c : chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
  return all;
}

uint32_t InitialFrames(const std::string& path) {
  MovieInfo* info = ReadMovieInfo(path.c_str());
  if (!info) return ~0u;
  const auto bytes = qxvtest::ReadFile(path);
  FreeMovieInfo(info);
  const size_t avih = std::string(bytes.begin(), bytes.end()).find("avih");
  return qxvtest::U32(bytes, avih + 8 + 20);
}

// Runs a split job on this process's job slot and waits for its end.
int32_t Split(const std::string& source, const std::string& output, double start, double end,
              const std::string& work = "") {
  EXPECT_TRUE(StartSplitJob(source, output, work, start, end));
  CQXVEncode* job = CurrentJob();
  job->thread.Wait(qx::kInfinite);
  EXPECT_EQ(job->Running.load(), 0);
  const int32_t r = job->Result.load();
  StopJob();
  return r;
}

class ConvertJobs : public ::testing::Test {
 protected:
  qxtest::ScratchDir dir_{"convert_jobs"};
  std::string Movie(const std::string& name, const TestMovie& m, std::vector<uint8_t>* pcm = nullptr) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(qxvtest::WriteTestMovie(path, m, pcm));
    return path;
  }
};

// The head up to the next key is encoded anew (one key, then deltas), every
// later video chunk is the source's, and PCM starts at the start's sample.
TEST_F(ConvertJobs, QxvCutReencodesTheHeadAndCopiesTheRest) {
  std::vector<uint8_t> pcm;
  const std::string src = Movie("src.qxv", KeyEvery90(), &pcm);
  const auto source = Chunks(src, true);
  ASSERT_EQ(source.size(), 240u);
  struct Case {
    double start;
    int firstFrame, head;  // the source frame the cut starts at, frames re-encoded
  };
  const Case cases[] = {{93.0 / kFps + 0.001, 93, 87}, {1.5, 45, 45}, {90.0 / kFps + 0.001, 90, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const std::string out = dir_.File("cut.qxv");
    ASSERT_EQ(Split(src, out, c.start, 8.0), kJobFinished);
    const auto video = Chunks(out, true);
    ASSERT_EQ(video.size(), size_t(240 - c.firstFrame));
    EXPECT_TRUE(video[0].key);
    for (int i = 1; i < c.head; ++i) ASSERT_FALSE(video[i].key) << i;
    for (size_t i = c.head; i < video.size(); ++i) {
      ASSERT_EQ(video[i].key, source[c.firstFrame + i].key) << i;
      ASSERT_EQ(video[i].bytes, source[c.firstFrame + i].bytes) << i;
    }
    EXPECT_EQ(InitialFrames(out), 0u);
    // The sound starts at the start's sample frame (4 bytes each).
    const auto sound = Joined(Chunks(out, false));
    const size_t from = size_t(std::llround(c.start * kRate)) * 4;
    ASSERT_GE(sound.size(), 4096u);
    ASSERT_LE(from + 4096, pcm.size());
    EXPECT_EQ(std::memcmp(sound.data(), pcm.data() + from, 4096), 0);
  }
}

// "QXV8" starts at the key frame before with lead-in frames; without sound,
// at the key frame before and without lead-in.
TEST_F(ConvertJobs, QxvCutStartsAtTheKeyBeforeWhereItCannotEncode) {
  struct Case {
    const char* name;
    TestMovie movie;
    uint32_t lead;
  };
  const Case cases[] = {{"qxv8", KeyEvery90(kQxvRgba), 45}, {"video only", KeyEvery90(kQxvBlock420, 0), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = Movie("src.qxv", c.movie);
    const std::string out = dir_.File("cut.qxv");
    ASSERT_EQ(Split(src, out, 1.5, 6.0), kJobFinished);
    const auto video = Chunks(out, true), source = Chunks(src, true);
    ASSERT_FALSE(video.empty());
    EXPECT_TRUE(video[0].key);
    // From the key frame at frame 0 on, copied as they are.
    for (size_t i = 0; i < 60; ++i) ASSERT_EQ(video[i].bytes, source[i].bytes) << i;
    EXPECT_EQ(InitialFrames(out), c.lead);
  }
}

// The sound of a movie as 16-bit samples, QX-ADPCM decoded block by block.
std::vector<int16_t> DecodedSound(const std::string& path) {
  CMovieFile m;
  m.SetIndexOnly(true);
  std::vector<int16_t> out;
  if (m.OpenRead(path.c_str(), 0) != kMovieOpenOk) return out;
  const bool adpcm = m.IsQxAdpcm();
  for (const Chunk& c : Chunks(path, false)) {
    std::vector<int16_t> pcm(size_t(AudioChunkPcmBytes(uint32_t(c.bytes.size()), adpcm, 2)) / 2);
    if (pcm.empty()) continue;
    const int64_t n =
        AudioChunkToPcm(c.bytes.data(), uint32_t(c.bytes.size()), adpcm, 2, reinterpret_cast<uint8_t*>(pcm.data()));
    out.insert(out.end(), pcm.begin(), pcm.begin() + n / 2);
  }
  return out;
}

// A split at a delta frame: the halves' durations add up to the source's,
// the second starting with a key frame, and their sound joined is the
// source's to the sample: PCM, and QX-ADPCM whose block at the split is
// coded again in two (run as the commands run it, by the job tool).
TEST_F(ConvertJobs, QxvSplitHalvesAddUp) {
  struct Case {
    const char* name;
    TestMovie movie;
    const char* suffix;
  };
  const Case cases[] = {{"pcm", KeyEvery90(), ""}, {"adpcm", KeyEvery90(kQxvBlock420, kRate, 1), "-adpcm"}};
  const std::string art = qxtest::BuildDir() + "/test-artifacts/player/convert";
  std::filesystem::create_directories(art);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = Movie("src.qxv", c.movie);
    const std::string a = art + "/split" + c.suffix + "-1.qxv", b = art + "/split" + c.suffix + "-2.qxv";
    std::string out;
    ASSERT_EQ(qxtest::RunCommand(std::string(CONVERT_JOB_TOOL) + " cut " + src + " " + a + " start=0 end=1.5", &out),
              0);
    EXPECT_EQ(out, "Result 0 Progress 100\n");
    ASSERT_EQ(qxtest::RunCommand(std::string(CONVERT_JOB_TOOL) + " cut " + src + " " + b + " start=1.5 end=8", &out),
              0);
    const auto first = Chunks(a, true), second = Chunks(b, true);
    EXPECT_EQ(first.size(), 45u);
    EXPECT_EQ(second.size(), 195u);
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(second[0].key);
    std::vector<int16_t> joined = DecodedSound(a);
    const std::vector<int16_t> tail = DecodedSound(b), whole = DecodedSound(src);
    EXPECT_EQ(joined.size(), size_t(kRate) * 3 / 2 * 2);
    joined.insert(joined.end(), tail.begin(), tail.end());
    ASSERT_EQ(joined.size(), std::min(whole.size(), size_t(kRate) * 8 * 2));
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), whole.begin()));
    if (qxtest::HaveProgram("ffprobe")) {
      auto duration = [](const std::string& p) {
        std::string s;
        qxtest::RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 " + p, &s);
        return std::atof(s.c_str());
      };
      EXPECT_NEAR(duration(a) + duration(b), 8.0, 0.5 / kFps);
      const auto keys = qxvtest::ProbePackets(b, "v");
      ASSERT_FALSE(keys.empty());
      EXPECT_TRUE(keys[0].key);
    }
  }
}

// An abort still closes a whole movie; an index entry that names bytes the
// file does not hold ends the pictures there, the movie closed and indexed.
TEST_F(ConvertJobs, QxvCutAbortedOrDamagedEndsWhole) {
  const std::string src = Movie("src.qxv", KeyEvery90());
  {
    CQXVEncode* job = CreateJob();
    job->SourcePath = src;
    job->OutputPath = dir_.File("aborted.qxv");
    job->CutStart = 1.5;
    job->CutEnd = 8;
    job->AbortRequest = 1;
    RunQxvCutJob(job);
    EXPECT_EQ(job->Result.load(), kJobAborted);
    EXPECT_EQ(job->Running.load(), 0);
    StopJob();
    CMovieFile m;
    EXPECT_EQ(m.OpenRead(dir_.File("aborted.qxv").c_str(), 0), kMovieOpenOk);
  }
  // Frame 5's entry of the video's standard index ("ix##": 32 bytes of
  // header with the chunk id at 16, then offset and size words) made
  // 0x7FFFFFF0 bytes long.
  auto bytes = qxvtest::ReadFile(src);
  const std::string text(bytes.begin(), bytes.end());
  size_t ix = text.find("ix0");
  while (ix != std::string::npos && text.compare(ix + 18, 2, "dc") != 0 && text.compare(ix + 18, 2, "db") != 0)
    ix = text.find("ix0", ix + 4);
  ASSERT_NE(ix, std::string::npos);
  const uint32_t big = 0x7FFFFFF0;
  std::memcpy(&bytes[ix + 32 + 8 * 5 + 4], &big, 4);
  const std::string bad = dir_.File("bad.qxv");
  qxvtest::WriteFile(bad, bytes.data(), bytes.size());
  const std::string out = dir_.File("short.qxv");
  ASSERT_EQ(Split(bad, out, 0, 8.0), kJobFinished);
  const auto video = Chunks(out, true), source = Chunks(src, true);
  size_t real = 0;
  for (const auto& c : video) real += c.bytes.empty() ? 0 : 1;
  EXPECT_EQ(real, 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(video[i].bytes, source[i].bytes);
}

// A finished job stays readable until StopJob, which sets no abort on it; a
// job created while another runs stops that one first.
TEST_F(ConvertJobs, JobSlotLife) {
  const std::string src = Movie("src.qxv", KeyEvery90(kQxvBlock420, 0));
  ASSERT_TRUE(StartSplitJob(src, dir_.File("a.qxv"), "", 0, 2));
  CQXVEncode* job = CurrentJob();
  job->thread.Wait(qx::kInfinite);
  EXPECT_EQ(CurrentJob(), job);
  EXPECT_EQ(job->Running.load(), 0);
  EXPECT_EQ(JobProgress(job), 100);
  EXPECT_TRUE(JobEnded(job));
  EXPECT_EQ(job->AbortRequest.load(), 0);

  // A job that runs until it is asked to stop.
  static std::atomic<int> sawAbort{0};
  sawAbort = 0;
  CQXVEncode* waiting = CreateJob();
  ASSERT_TRUE(StartJobThread(waiting, [](void* arg) -> uint32_t {
    auto* j = static_cast<CQXVEncode*>(arg);
    while (!j->AbortRequest.load()) std::this_thread::yield();
    sawAbort = 1;
    j->Running = 0;
    return 0;
  }));
  CQXVEncode* next = CreateJob();
  EXPECT_EQ(sawAbort.load(), 1);
  EXPECT_EQ(CurrentJob(), next);
  EXPECT_EQ(next->Running.load(), 1);
  StopJob();
  EXPECT_EQ(CurrentJob(), nullptr);
  StopJob();  // nothing in the slot
}

// Paths are copied whole: a 400-character one reaches the pipeline.
TEST_F(ConvertJobs, LongPathReachesThePipeline) {
  const std::string src = Movie("src.qxv", KeyEvery90(kQxvBlock420, 0));
  std::string folder = dir_.path();
  ASSERT_LT(folder.size(), 340u);
  // Folders up to at most 380 characters, so the name still has room.
  while (folder.size() + 41 <= 380) folder += "/" + std::string(40, 'd');
  std::filesystem::create_directories(folder);
  const std::string out = folder + "/" + std::string(400 - folder.size() - 5, 'o') + ".qxv";
  ASSERT_EQ(out.size(), 400u);
  ASSERT_EQ(Split(src, out, 0, 1), kJobFinished);
  EXPECT_EQ(Chunks(out, true).size(), 30u);
}

// A file size limit in the child: the cut ends with Result 3 and no file.
TEST_F(ConvertJobs, FullDiskRemovesTheCut) {
  const std::string src = Movie("src.qxv", KeyEvery90());
  const std::string out = dir_.File("limited.qxv");
  std::string text;
  ASSERT_EQ(
      qxtest::RunCommand(
          "ulimit -f 1000 && " + std::string(CONVERT_JOB_TOOL) + " cut " + src + " " + out + " start=0 end=8", &text),
      0);
  EXPECT_EQ(text.substr(0, 9), "Result 3 ");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The repair of a recording cut short or garbled is readable by ffprobe; an
// abort keeps what was copied.
TEST_F(ConvertJobs, RepairJob) {
  const std::string src = Movie("src.qxv", KeyEvery90());
  auto bytes = qxvtest::ReadFile(src);
  const std::string cut = dir_.File("cut.qxv"), garbled = dir_.File("garbled.qxv");
  qxvtest::WriteFile(cut, bytes.data(), bytes.size() * 2 / 3);
  auto g = bytes;
  for (size_t i = g.size() / 2; i < g.size() / 2 + 4000 && i < g.size(); ++i) g[i] = static_cast<uint8_t>(i * 7);
  qxvtest::WriteFile(garbled, g.data(), g.size());
  for (const std::string& in : {cut, garbled}) {
    SCOPED_TRACE(in);
    const std::string out = dir_.File("repaired.qxv");
    std::string text;
    ASSERT_EQ(qxtest::RunCommand(std::string(CONVERT_JOB_TOOL) + " repair " + in + " " + out, &text), 0);
    EXPECT_EQ(text, "Result 0 Progress 100\n");
    EXPECT_GT(Chunks(out, true).size(), 100u);
    if (qxtest::HaveProgram("ffprobe")) {
      EXPECT_FALSE(qxvtest::ProbePackets(out, "v").empty());
    }
  }
  // Aborted: what was copied stays in a readable movie.
  {
    CQXVEncode* job = CreateJob();
    job->SourcePath = cut;
    job->OutputPath = dir_.File("aborted.qxv");
    job->AbortRequest = 1;
    RunRepairJob(job);
    EXPECT_EQ(job->Running.load(), 0);
    EXPECT_EQ(job->Result.load(), kJobAborted);
    StopJob();
  }
}

// The Windows Media cut: on a key frame every packet is copied and no
// scratch file is made; between key frames the output lasts the range; a
// source that is not Windows Media makes nothing.
TEST_F(ConvertJobs, WmCutJob) {
  if (!avtest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const std::string wmv = avtest::Shared().Get("counter.wmv");
  ASSERT_FALSE(wmv.empty());
  const std::string work = dir_.File("head.wmv");
  const std::string onKey = dir_.File("key.wmv");
  ASSERT_EQ(Split(wmv, onKey, 0, 10, work), kJobFinished);
  EXPECT_FALSE(std::filesystem::exists(work));
  auto md5 = [](const std::string& p) {
    std::string s;
    qxtest::RunCommand("ffmpeg -v error -i " + p + " -map 0:v -c copy -f framemd5 - | grep -v '^#' | cut -d, -f6", &s);
    return s;
  };
  EXPECT_EQ(md5(onKey), md5(wmv));
  const std::string between = dir_.File("between.wmv");
  ASSERT_EQ(Split(wmv, between, 0.5, 1.2, work), kJobFinished);
  EXPECT_FALSE(std::filesystem::exists(work));
  std::string d;
  qxtest::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + between, &d);
  EXPECT_NEAR(std::atof(d.c_str()), 0.7, 1.0 / avtest::kCounterFps + 0.01);
  const std::string mp4 = avtest::Shared().Get("counter.mp4");
  const std::string none = dir_.File("none.wmv");
  ASSERT_TRUE(StartSplitJob(mp4, none, work, 0, 1));
  CurrentJob()->thread.Wait(qx::kInfinite);
  EXPECT_EQ(CurrentJob()->Result.load(), kJobSourceUnreadable);
  StopJob();
  EXPECT_FALSE(std::filesystem::exists(none));
}

}  // namespace
}  // namespace qx::player
