// capture_tool <device> <out.wav|out.m4a> <rate> <channels> <bits> <gain> <seconds> [bitrate]:
// records the sound input named device into the file (M4A by its
// extension) for the given seconds of real time, as the player's audio
// recording does, and prints "opened <0|1>", then "closed <0|1>" when it
// had opened. Exit status 0 when the capture opened and closed whole, 1 when
// it did not, 2 on a bad command line.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/time.h"
#include "player/sources/capture/audio_capture.h"
#include "tests/player/sources/tool/tool_args.h"

namespace {

using tooltest::ParseDouble;
using tooltest::ParseInt;

bool EndsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = s[s.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: capture_tool <device> <out.wav|out.m4a> <rate> <channels> <bits> <gain> <seconds> "
               "[bitrate]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9) return Usage();
  int32_t rate = 0, channels = 0, bits = 0, bitRate = 192000;
  double gain = 1, seconds = 0;
  if (!ParseInt(argv[3], 1, 768000, &rate) || !ParseInt(argv[4], 1, 8, &channels) || !ParseInt(argv[5], 1, 32, &bits) ||
      !ParseDouble(argv[6], 0, 1000, &gain) || !ParseDouble(argv[7], 0, 3600, &seconds) ||
      (argc == 9 && !ParseInt(argv[8], 1, 10000000, &bitRate)))
    return Usage();
  const std::string path = argv[2];
  const int32_t m4a = EndsWith(path, ".m4a") ? 1 : 0;

  qx::player::CAudioCapture capture;
  const int32_t opened = capture.Open(argv[1], path, m4a, rate, channels, bits, bitRate, gain);
  std::printf("opened %d\n", opened);
  std::fflush(stdout);
  if (!opened) return 1;
  qx::SleepMs(static_cast<uint32_t>(std::llround(seconds * 1000)));
  const int32_t closed = capture.Close();
  std::printf("closed %d\n", closed);
  return closed ? 0 : 1;
}
