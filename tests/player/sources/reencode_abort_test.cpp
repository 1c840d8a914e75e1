// A re-encode job on its own thread, aborted part way by its caller: the
// output is finished shorter and whole (ffprobe and ffmpeg read it), and
// the job reports the abort.
#include <gtest/gtest.h>

#include <string>

#include "engine/media/qxv/movie_file.h"
#include "player/sources/convert/conversion_job.h"
#include "player/sources/player_settings.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qx::player {
namespace {

std::string AbortShell(const std::string& command) {
  std::string out;
  qxtest::RunCommand(command, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Frames of a movie: the engine's index for QXV, ffprobe's count else.
long MovieFrames(const std::string& movie, bool qxv) {
  if (qxv) {
    CMovieFile m;
    m.SetIndexOnly(true);
    if (m.OpenRead(movie.c_str(), 0) != kMovieOpenOk) return -1;
    return m.GetChunkCount(m.FindVideoStream());
  }
  return std::atol(AbortShell("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                              "-of default=nw=1:nk=1 '" +
                              movie + "'")
                       .c_str());
}

TEST(ReencodeJobAbort, LeavesAShorterWholeMovie) {
  if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffmpeg or ffprobe");
  // 20 s of 320 x 240 with sound: an abort at a twentieth comes long before the end.
  const std::string source = qxtest::MakeFixture(
      "reencode-fixtures-1", "long20.mkv",
      "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=320x240:rate=30:duration=20 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
      "-f matroska \"$OUT\"");
  qxtest::ScratchDir dir("reencode-abort");
  const struct {
    const char* name;
    int32_t format;
  } kinds[] = {{"abort.qxv", kReencodeQxvDct}, {"abort.mp4", kReencodeMp4}, {"abort.wmv", kReencodeWmv}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    CQXVEncode* job = CreateJob();
    job->SourcePath = source;
    job->OutputPath = dir.File(k.name);
    SetReencodeParameters(job, k.format, PlayerSettings{});
    job->NoiseFilterType = 1;  // the filter's bands run too
    ASSERT_TRUE(StartReencodeJob(job, k.format));
    ASSERT_TRUE(qxtest::WaitUntil([&] { return job->Progress.load() >= 5 || JobEnded(job); }));
    job->AbortRequest.store(1);
    ASSERT_TRUE(qxtest::WaitUntil([&] { return JobEnded(job); }));
    EXPECT_EQ(job->Result.load(), kJobAborted);
    const std::string out = job->OutputPath;
    StopJob();
    const long frames = MovieFrames(out, k.format == kReencodeQxvDct);
    EXPECT_GE(frames, 25);
    EXPECT_LT(frames, 600);
    if (k.format != kReencodeQxvDct) {
      EXPECT_EQ(AbortShell("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1"), "") << "decodes cleanly";
    }
  }
}

}  // namespace
}  // namespace qx::player
