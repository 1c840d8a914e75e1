// Helpers of the converter tests: running the converter in the test process
// or as the program, the fixtures made once with ffmpeg, sox and ImageMagick,
// and reading outside tools' answers.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace convtest {

struct Result {
  int code = 0;
  std::string out;
};

// ParseCommandLine in this process with standard output captured.
Result RunParser(const std::vector<std::string>& args);
// The installed program QXVConv32 (exit status as the shell sees it). With a
// file size limit above 0 every file it writes is held to that many bytes
// (SIGXFSZ ignored): a write past it fails with EFBIG, as on a full disk.
Result RunProgram(const std::vector<std::string>& args, long fileSizeLimit = 0);
std::string ProgramPath();

// A fixture file, made on first use in a folder the test processes share.
// Names: movie.mp4 (160x120, 30 fps, 2 s, H.264 + 440 Hz stereo AAC 48 kHz),
// tone.wav (2 s, 1000 Hz, 44.1 kHz stereo 16-bit), anim.gif (64x48 red,
// green, blue with delays 10, 10, 30), anim0.gif (three frames without
// delays), movie.qxv (movie.mp4 as QXV3-DCT+, key frame every 10th),
// silent.qxv (QXV2-DCT without sound), movie.webm (VP9 + Opus, 1 s).
std::string Fixture(const std::string& name);

// Runs a shell command and returns its standard output (trimmed of the last
// line end).
std::string Shell(const std::string& command);
// ffprobe's values of entries of a file (qxtest::Probe).
using qxtest::Probe;
// The video stream's packets in order: key frame or not, size, and the
// file offset of the payload.
struct Packet {
  bool key = false;
  long size = 0;
  long pos = 0;
};
std::vector<Packet> VideoPackets(const std::string& file);
// The PSNR of two pictures as ImageMagick's compare -metric PSNR gives it
// (inf for identical pictures: 1000; 0 for pictures of different sizes).
double Psnr(const std::string& a, const std::string& b);
std::string Quote(const std::string& s);
bool HaveTools();
// ImageMagick 6's identify (the versioned name where it is installed).
std::string Identify();

// A fixture of converter runs: skipped (failed in CI) without the outside
// tools, Convert expects success, Out names a file in a scratch folder.
class ConverterRun : public ::testing::Test {
 protected:
  explicit ConverterRun(const char* scratch) : dir_(scratch) {}
  void SetUp() override {
    if (!HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg, sox or ImageMagick");
  }
  // Runs the converter in this process and expects success.
  void Convert(const std::vector<std::string>& args) {
    const Result r = RunParser(args);
    std::string line;
    for (const std::string& a : args) line += a + " ";
    ASSERT_EQ(r.code, 0) << line << "\n" << r.out;
  }
  std::string Out(const std::string& name) const { return dir_.File(name); }
  qxtest::ScratchDir dir_;
};

// The whole file as bytes in a string (empty when it cannot be read).
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace convtest
