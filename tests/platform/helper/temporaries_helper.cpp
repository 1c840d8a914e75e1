// Files replaced whole on several threads at once, without end, in a process
// that a signal ends: what the temporaries' table must clean up.
//
//   temporaries_helper <folder> <threads>
//
// Each thread replaces <folder>/f<n> again and again, committing one
// replacement and abandoning the next; the first line on standard output,
// "ready", comes once every thread has made a temporary. SIGINT and SIGTERM
// are left to the table like every other signal.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/temporaries.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string folder = argv[1];
  const int threads = std::atoi(argv[2]);
  if (threads < 1 || threads > 16) return 2;
  qx::RemoveTemporariesOnSignals();
  std::atomic<int> started{0};
  std::vector<std::thread> workers;
  for (int n = 0; n < threads; ++n) {
    workers.emplace_back([&, n] {
      const std::string path = folder + "/f" + std::to_string(n);
      const std::string bytes(4096, static_cast<char>('a' + n));
      for (unsigned i = 0;; ++i) {
        qx::FileReplacer out;
        if (!out.Open(path)) std::abort();
        if (i == 0) started.fetch_add(1);
        std::fwrite(bytes.data(), 1, bytes.size(), out.File());
        if (i % 2 == 0)
          out.Commit();
        else
          out.Abort();
      }
    });
  }
  while (started.load() < threads) usleep(1000);
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::thread& t : workers) t.join();
  return 0;
}
