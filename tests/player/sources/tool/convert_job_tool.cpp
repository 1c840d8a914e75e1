// convert_job_tool <kind> <source> <output> [options]: runs one conversion
// job as the library commands start it, polls it every 100 ms and prints
// "Result <r> Progress <p>" once it has ended. Kinds: cut, repair, wmcut
// (start=S end=E work=W) and the re-encodes qxv, mp4, wmv (height=H fps=F
// codec=C quality=Q keyint=K noise=<type>,<smoothing>,<edge>; by default the
// kind's values of the player's default settings, the source's size and
// frame rate). Exit status 0 when the job ran, 2 on a bad command line.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "player/sources/convert/conversion_job.h"
#include "tests/player/sources/tool/tool_args.h"

namespace {

using tooltest::ParseDouble;
using tooltest::ParseInt;

// "<type>,<smoothing>,<edge>".
bool ParseNoise(const char* text, qx::player::CQXVEncode* job) {
  int32_t v[3];
  std::string rest = text;
  for (int i = 0; i < 3; ++i) {
    const size_t comma = rest.find(',');
    if ((comma == std::string::npos) != (i == 2)) return false;
    const std::string part = rest.substr(0, comma);
    if (!ParseInt(part.c_str(), 0, i == 0 ? 3 : 100, &v[i])) return false;
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  job->NoiseFilterType = v[0];
  job->NoiseSmoothing = v[1];
  job->NoiseEdgeKeep = v[2];
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: convert_job_tool cut|repair|wmcut <source> <output> [start=S] [end=E] [work=W]\n"
               "       convert_job_tool qxv|mp4|wmv <source> <output> [height=H] [fps=F] [codec=C] [quality=Q]"
               " [keyint=K] [noise=T,S,E]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  using namespace qx::player;
  const std::string kind = argv[1];
  const bool reencode = kind == "qxv" || kind == "mp4" || kind == "wmv";
  if (!reencode && kind != "cut" && kind != "wmcut" && kind != "repair") {
    std::fprintf(stderr, "convert_job_tool: unknown kind %s\n", kind.c_str());
    return 2;
  }
  // A file size limit makes writes fail rather than end the process.
  signal(SIGXFSZ, SIG_IGN);
  double start = 0, end = 0;
  std::string work;
  // The re-encode job is made first: its options are set on it.
  CQXVEncode* job = nullptr;
  int32_t format = kind == "mp4" ? kReencodeMp4 : kind == "wmv" ? kReencodeWmv : kReencodeQxvDct;
  if (reencode) {
    job = CreateJob();
    job->SourcePath = argv[2];
    job->OutputPath = argv[3];
    SetReencodeParameters(job, format, PlayerSettings{});
  }
  for (int i = 4; i < argc; ++i) {
    const char* a = argv[i];
    const char* eq = std::strchr(a, '=');
    const std::string key = eq ? std::string(a, eq) : std::string(a);
    const char* v = eq ? eq + 1 : "";
    bool ok = true;
    if (!reencode && key == "start") {
      ok = ParseDouble(v, -1e9, 1e9, &start);
    } else if (!reencode && key == "end") {
      ok = ParseDouble(v, -1e9, 1e9, &end);
    } else if (!reencode && key == "work") {
      work = v;
    } else if (reencode && key == "height") {
      ok = ParseInt(v, 0, 8192, &job->OutputHeight);
    } else if (reencode && key == "fps") {
      double fps = 0;
      ok = ParseDouble(v, 0.1, 1000, &fps);
      job->FrameDuration = 1.0 / fps;
    } else if (reencode && kind == "qxv" && key == "codec") {
      ok = ParseInt(v, 0, 8, &job->QxvCodec);
      job->QxvKeyInterval = job->QxvCodec == 3 || job->QxvCodec == 7 ? 90 : 30;
    } else if (reencode && key == "quality") {
      int32_t q = 0;
      ok = ParseInt(v, 0, 100, &q);
      job->QxvQuality = job->Mp4Quality = job->WmvQuality = q;
    } else if (reencode && kind == "qxv" && key == "keyint") {
      ok = ParseInt(v, 1, 100000, &job->QxvKeyInterval);
    } else if (reencode && key == "noise") {
      ok = ParseNoise(v, job);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "convert_job_tool: bad argument %s\n", a);
      StopJob();
      return 2;
    }
  }
  if (reencode) {
    StartReencodeJob(job, format);
  } else if (kind == "cut" || kind == "wmcut") {
    if (kind == "wmcut" && work.empty()) work = std::string(argv[3]) + ".head.wmv";
    StartSplitJob(argv[2], argv[3], work, start, end);
  } else {
    StartRepairJob(argv[2], argv[3]);
  }
  job = CurrentJob();
  while (!JobEnded(job)) usleep(100 * 1000);
  std::printf("Result %d Progress %d\n", job->Result.load(), JobProgress(job));
  StopJob();
  return 0;
}
