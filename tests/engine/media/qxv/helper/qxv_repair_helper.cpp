// The movie engine's repair as a command for tests that run programs in
// processes of their own: qxv_repair_helper <damaged> <repaired>. Exit code
// 0 when the repaired movie was written, 1 otherwise; the last progress on
// standard output.
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_repair.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qxv_repair_helper <damaged> <repaired>\n");
    return 2;
  }
  CMovieFile movie;
  std::atomic<int32_t> progress{0};
  const int32_t ok = MovieFileRepair(movie).Repair(argv[1], argv[2], nullptr, &progress);
  std::printf("repair %d progress %d\n", ok, progress.load());
  return ok ? 0 : 1;
}
