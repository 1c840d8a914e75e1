// convert_job_tool <kind> <source> <output> [start=S] [end=E] [work=W]: runs
// one conversion job as the library commands start it (kinds cut, repair,
// wmcut), polls it every 100 ms and prints "Result <r> Progress <p>" once it
// has ended. Exit status 0 when the job ran, 2 on a bad command line.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "player/sources/convert/conversion_job.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: convert_job_tool cut|repair|wmcut <source> <output> [start=S] [end=E] [work=W]\n");
    return 2;
  }
  const std::string kind = argv[1];
  double start = 0, end = 0;
  std::string work;
  for (int i = 4; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "start=", 6) == 0)
      start = std::strtod(a + 6, nullptr);
    else if (std::strncmp(a, "end=", 4) == 0)
      end = std::strtod(a + 4, nullptr);
    else if (std::strncmp(a, "work=", 5) == 0)
      work = a + 5;
    else {
      std::fprintf(stderr, "convert_job_tool: unknown argument %s\n", a);
      return 2;
    }
  }
  // A file size limit makes writes fail rather than end the process.
  signal(SIGXFSZ, SIG_IGN);
  using namespace qx::player;
  if (kind == "cut" || kind == "wmcut") {
    if (kind == "wmcut" && work.empty()) work = std::string(argv[3]) + ".head.wmv";
    StartSplitJob(argv[2], argv[3], work, start, end);
  } else if (kind == "repair") {
    StartRepairJob(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "convert_job_tool: unknown kind %s\n", kind.c_str());
    return 2;
  }
  CQXVEncode* job = CurrentJob();
  while (!JobEnded(job)) usleep(100 * 1000);
  std::printf("Result %d Progress %d\n", job->Result.load(), JobProgress(job));
  StopJob();
  return 0;
}
