// The WMV, AVI and MP4 exports of a marked range, measured with ffprobe and
// ffmpeg: WMV in one pass on one and four segments and in two passes (the
// analysis caption, busy throughout, an abort in the analysis, a second
// split job after a first); AVI bit-exact through a lossless compressor and
// PCM, a slow compressor's queue, a video-only job; MP4's profiles, sound
// format, pictures against ffmpeg's and a video-only job.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cutter/export/avi_export.h"
#include "cutter/export/qxv_export.h"
#include "cutter/export/wmv_export.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/cutter/export/format_test_support.h"
#include "tests/support/hang_bound.h"

namespace qx::cutter {
namespace {

using namespace exporttest;

class FormatExport : public ExportFixture {
 protected:
  // Two items (MP4, then AVI) with the range from inside the first into the
  // second.
  std::shared_ptr<ExportInputs> TwoItems() {
    return Inputs({Item(Fixture("a.mp4"), kKindDirectShow), Item(Fixture("b.avi"), kKindDirectShowAvi)});
  }
  bool Export(std::shared_ptr<ExportInputs> in, const std::string& out, int type, double start, double end) {
    if (StartEncodeCut(job, std::move(in), out, type, start, end) != 1) return false;
    WaitExportThreads(job);
    return true;
  }
  void ExpectNoMessage() {
    std::lock_guard<std::mutex> lock(host.m);
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
  }
};

TEST_F(FormatExport, WmvOnePassOnOneAndFourSegments) {
  const double start = 0.5, end = 3.5;
  for (int n : {1, 4}) {
    SCOPED_TRACE(testing::Message() << n << " segments");
    settings.config2.wmvSplitOn = n > 1;
    settings.config2.wmvSplitCount = static_cast<uint8_t>(n);
    const std::string out = scratch.File("one" + std::to_string(n) + ".wmv");
    ASSERT_TRUE(Export(TwoItems(), out, kExportWmv, start, end));
    ExpectNoMessage();
    EXPECT_EQ(job.busy.load(), 0);
    EXPECT_EQ(TempFiles(), 0) << "the parts are removed after the join";
    const MovieFacts m = MeasureMovie(out);
    EXPECT_EQ(m.videoCodec, "wmv2");
    EXPECT_EQ(m.audioCodec, "wmav2");
    EXPECT_EQ(m.width, kW);
    EXPECT_EQ(m.height, kH);
    EXPECT_EQ(m.audioRate, 44100);
    EXPECT_EQ(m.audioChannels, 2);
    // Durations and start times as ffmpeg's own WMV of these codecs has them.
    const WmvConvention ff = FfmpegWmvConvention();
    EXPECT_NEAR(m.duration - ff.extraDuration, end - start, 0.1);
    EXPECT_NEAR(m.frames, (end - start) * 25, n) << "one frame of slack per seam";
    EXPECT_NEAR(m.videoStart - m.audioStart, ff.pictureLead, 0.04) << "sound and pictures start together";
    EXPECT_TRUE(m.videoTimesRise) << "across the seams too";
    EXPECT_TRUE(m.audioTimesRise);
    EXPECT_EQ(m.decodeErrors, "");
  }
}

// Two-pass jobs: the host sees the job begin (on segment 0's thread, in
// the analysis pass) and may abort it there; the job begins and ends once.
class PassHost : public Host {
 public:
  void JobStarted() override {
    ++started;
    captions.push_back(job->Caption());
    colours.push_back(job->Colour());
    busy.push_back(job->busy.load());
    if (abortAtStart) job->abort = 1;
  }
  ExportJob* job = nullptr;
  bool abortAtStart = false;
  std::vector<std::string> captions;
  std::vector<uint32_t> colours;
  std::vector<int32_t> busy;
};

class WmvTwoPassExport : public FormatExport {
 protected:
  void SetUp() override {
    FormatExport::SetUp();
    passHost.job = &passJob;
  }
  bool Export(std::shared_ptr<ExportInputs> in, const std::string& out) {
    if (StartEncodeCut(passJob, std::move(in), out, kExportWmv, 0.5, 2.5) != 1) return false;
    WaitExportThreads(passJob);
    return true;
  }
  PassHost passHost;
  ExportJob passJob{&passHost};
};

TEST_F(WmvTwoPassExport, AnalysisThenWritingWhileBusyThroughout) {
  struct Case {
    int method, audioTwoPass, n;
  } cases[] = {{3, 0, 1}, {1, 1, 1}, {2, 0, 2}};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << " sound two-pass " << c.audioTwoPass << " on " << c.n);
    settings.config.wmvMethod = c.method;
    settings.config.wmvAudioTwoPass = c.audioTwoPass;
    settings.config2.wmvSplitOn = c.n > 1;
    settings.config2.wmvSplitCount = static_cast<uint8_t>(c.n);
    passHost.started = 0;
    passHost.ended = 0;
    passHost.captions.clear();
    passHost.colours.clear();
    passHost.busy.clear();
    const std::string out = scratch.File("two" + std::to_string(k++) + ".wmv");
    ASSERT_TRUE(Export(TwoItems(), out));
    {
      std::lock_guard<std::mutex> lock(passHost.m);
      EXPECT_TRUE(passHost.messages.empty()) << passHost.messages[0];
    }
    // One job: it begins in the analysis, the writing pass and the join are
    // phases of it, and it ends once.
    EXPECT_EQ(passHost.captions, std::vector<std::string>{kAnalysisCaption});
    EXPECT_EQ(passHost.colours, std::vector<uint32_t>{kJobColourAnalysis});
    EXPECT_EQ(passHost.busy, std::vector<int32_t>{1});
    EXPECT_EQ(passHost.ended.load(), 1);
    EXPECT_EQ(passJob.Caption(), kWmvJobCaption);
    EXPECT_EQ(passJob.LastPercent(), 100);
    EXPECT_EQ(passJob.busy.load(), 0);
    EXPECT_EQ(TempFiles(), 0);
    const MovieFacts m = MeasureMovie(out);
    EXPECT_EQ(m.videoCodec, "wmv2");
    EXPECT_EQ(m.audioCodec, "wmav2");
    EXPECT_NEAR(m.frames, 50, c.n);
    const WmvConvention ff = FfmpegWmvConvention();
    EXPECT_NEAR(m.duration - ff.extraDuration, 2.0, 0.1);
    EXPECT_NEAR(m.videoStart - m.audioStart, ff.pictureLead, 0.04);
    EXPECT_EQ(m.decodeErrors, "");
  }
}

TEST_F(WmvTwoPassExport, AbortInTheAnalysisStartsNoWritingPass) {
  settings.config.wmvMethod = 3;
  settings.config2.wmvSplitOn = 1;
  settings.config2.wmvSplitCount = 2;
  passHost.abortAtStart = true;
  const std::string out = scratch.File("aborted.wmv");
  ASSERT_TRUE(Export(TwoItems(), out));
  EXPECT_EQ(passJob.Caption(), kAnalysisCaption) << "no writing pass began";
  EXPECT_EQ(passJob.analysisDone.load(), 0);
  EXPECT_EQ(passHost.ended.load(), 1);
  EXPECT_EQ(passJob.busy.load(), 0);
  EXPECT_EQ(TempFiles(), 0);
  EXPECT_FALSE(std::filesystem::exists(out)) << "the final file was taken and never written: no movie";
}

TEST_F(FormatExport, AWriterThatCannotStartSaysWhyAndLeavesNoParts) {
  struct Case {
    int type;
    const char* text;
    const char* name;
  } cases[] = {{kExportWmv, kWmvCannotStartText, "odd.wmv"},
               {kExportAvi, kAviCannotStartText, "none.avi"},
               {kExportMp4, kCannotStartText, "odd.mp4"}};
  // An odd picture width, which neither WMV nor MP4 can code; a compressor
  // the machine does not have.
  settings.config.wmvSizeOn = 1;
  settings.config.wmvWidth = 321;
  settings.config2.mp4SizeOn = 1;
  settings.config2.mp4Width = 321;
  settings.config.aviVideoCompressor = "No Such Compressor";
  settings.config2.wmvSplitOn = settings.config2.aviSplitOn = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(host.m);
      host.messages.clear();
    }
    ASSERT_TRUE(Export(TwoItems(), scratch.File(c.name), c.type, 0.5, 2.5));
    std::lock_guard<std::mutex> lock(host.m);
    ASSERT_FALSE(host.messages.empty());
    EXPECT_EQ(host.messages[0], c.text);
    EXPECT_EQ(job.busy.load(), 0);
    EXPECT_EQ(TempFiles(), 0);
  }
}

// ---- AVI ----

// The pictures of a file as ffmpeg decodes them (BGRA), frames from..to-1.
std::vector<char> Pictures(const std::string& path, int from, int to, const std::string& raw) {
  qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + path + "' -vf 'trim=start_frame=" + std::to_string(from) +
                     ":end_frame=" + std::to_string(to) + ",setpts=PTS-STARTPTS' -pix_fmt bgra -f rawvideo '" + raw +
                     "'");
  std::ifstream f(raw, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

std::vector<char> Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

TEST_F(FormatExport, AviLosslessCompressorKeepsPicturesAndSoundExactly) {
  const std::string source = Ffv1Fixture();
  ASSERT_FALSE(source.empty());
  settings.config.aviVideoCompressor = "FFV1 Lossless Compressor";
  settings.config.aviAudioCompressor = "PCM";
  CutItemInfo item = Item(source, kKindDirectShowAvi);
  item.width = 320;
  item.height = 240;
  const std::string out = scratch.File("lossless.avi");
  ASSERT_TRUE(Export(Inputs({item}), out, kExportAvi, 0.4, 1.6));
  ExpectNoMessage();
  const MovieFacts m = MeasureMovie(out);
  EXPECT_EQ(m.videoCodec, "ffv1");
  EXPECT_EQ(m.audioCodec, "pcm_s16le");
  EXPECT_EQ(m.width, 320);
  EXPECT_EQ(m.height, 240);
  ASSERT_EQ(m.frames, 30);
  // Frames 10..39 of the source, to the byte.
  const auto ours = Pictures(out, 0, 30, scratch.File("ours.raw"));
  const auto theirs = Pictures(source, 10, 40, scratch.File("theirs.raw"));
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_TRUE(ours == theirs) << "the pictures are the source's own";
  // The sound is the source's from 0.4 s for 1.2 s, to the sample.
  qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + source + "' -vn -c:a pcm_s16le '" + scratch.File("src.wav") +
                     "'");
  qxtest::RunCommand("sox '" + scratch.File("src.wav") + "' -t raw '" + scratch.File("trim.raw") + "' trim 0.4 1.2");
  qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + out + "' -vn -f s16le '" + scratch.File("out.raw") + "'");
  const auto want = Bytes(scratch.File("trim.raw")), got = Bytes(scratch.File("out.raw"));
  EXPECT_EQ(want.size(), size_t{211680});
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the sound is the source's own";
}

TEST_F(FormatExport, AviSlowCompressorNeverHasMoreThanThreeWaiting) {
  // The compressor holds each of the first pictures until the segment has
  // filled the queue, and a moment longer: a segment that went on queueing
  // would show it then.
  std::atomic<int32_t> most{0};
  int calls = 0;
  SetAviFeedHookForTests([&](const CQue& queue) {
    if (calls++ < 5) {
      qxtest::WaitUntil([&] { return queue.GetCount() >= kAviQueuedFrames; });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    most = std::max(most.load(), queue.GetCount());
  });
  job.videoOnly = 1;
  const std::string out = scratch.File("slow.avi");
  const bool ran = Export(TwoItems(), out, kExportAvi, 0.5, 1.5);
  SetAviFeedHookForTests(nullptr);
  ASSERT_TRUE(ran);
  ExpectNoMessage();
  EXPECT_EQ(most.load(), kAviQueuedFrames);
  const MovieFacts m = MeasureMovie(out);
  EXPECT_EQ(m.videoCodec, "mjpeg");
  EXPECT_EQ(m.audioCodec, "") << "a video-only job writes no sound, whatever compressor is chosen";
  EXPECT_EQ(m.frames, 25);
  EXPECT_EQ(m.decodeErrors, "");
}

// ---- MP4 ----

TEST_F(FormatExport, Mp4ProfilesSoundAndPictures) {
  struct Case {
    int profile;
    const char* name;
    int rate, channels;
  } cases[] = {{0, "Constrained Baseline", 48000, 2}, {1, "Main", 44100, 1}, {2, "High", 48000, 2}};
  const double start = 0.5, end = 1.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.config2.mp4Profile = c.profile;
    settings.config2.mp4AudioRate = c.rate;
    settings.config2.mp4AudioChannels = c.channels;
    const std::string out = scratch.File("p" + std::to_string(c.profile) + ".mp4");
    ASSERT_TRUE(Export(Inputs({Item(Fixture("a.mp4"), kKindDirectShow)}), out, kExportMp4, start, end));
    ExpectNoMessage();
    const MovieFacts m = MeasureMovie(out);
    EXPECT_EQ(m.videoCodec, "h264");
    EXPECT_TRUE(m.profile == c.name || (c.profile == 0 && m.profile == "Baseline")) << m.profile;
    EXPECT_EQ(m.audioCodec, "aac");
    EXPECT_EQ(m.audioRate, c.rate);
    EXPECT_EQ(m.audioChannels, c.channels);
    EXPECT_EQ(m.width, kW);
    EXPECT_EQ(m.height, kH);
    EXPECT_NEAR(m.duration, end - start, 0.05);
    EXPECT_EQ(m.frames, 25);
    EXPECT_EQ(m.decodeErrors, "");
    // Upright, in the source's colours: against ffmpeg's own frame.
    if (c.profile != 2) continue;
    for (double t : {0.2, 0.6}) {  // pictures of the output's own frame grid
      const auto ours = FfmpegFrame(out, t, scratch.path());
      const auto theirs = FfmpegFrame(Fixture("a.mp4"), start + t, scratch.path());
      EXPECT_GT(Psnr(ours, theirs), 30.0) << "at " << t;
    }
  }
  job.videoOnly = 1;
  const std::string silent = scratch.File("video-only.mp4");
  ASSERT_TRUE(Export(Inputs({Item(Fixture("a.mp4"), kKindDirectShow)}), silent, kExportMp4, start, end));
  const MovieFacts m = MeasureMovie(silent);
  EXPECT_EQ(m.videoCodec, "h264");
  EXPECT_EQ(m.audioCodec, "") << "no sound track";
  EXPECT_EQ(m.frames, 25);
}

}  // namespace
}  // namespace qx::cutter
