/*
 * Runs the converter for the tests in two ways, inside the test process with standard output
 * diverted to a temporary file, or as a program through the shell, and both give a Result of exit
 * code and captured text. Fixtures come from shell recipes that write to $OUT, and some recipes
 * run the converter itself on another fixture. The rest puts questions to outside tools through
 * Shell and parses the text they print. Paths and arguments pass through Quote before they join a
 * command line.
 */
#include "tests/converter/converter_test_util.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "common/picture_io/picture_io.h"
#include "converter/convert_options.h"
#include "tests/support/test_support.h"

namespace convtest {

namespace {

// The command that makes a fixture into the file named by $OUT.
std::string Recipe(const std::string& name) {
  const std::string ff = "ffmpeg -nostdin -y -loglevel error ";
  if (name == "movie.mp4")
    return ff +
           "-f lavfi -i testsrc2=size=160x120:rate=30:duration=2 -f lavfi -i "
           "sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
           "-c:a aac -shortest -f mp4 \"$OUT\"";
  // At 30 fps a group of 60 frames lasts 2 s, so the 180 frames have key frames at 0, 60 and 120.
  // The equal minimum and the disabled scene cut detection keep others from appearing between
  // them.
  if (name == "gop.mp4" || name == "gop.mkv")  // key frames every 2 s, B-frames, BT.601 tags
    return ff +
           "-f lavfi -i testsrc2=size=320x240:rate=30:duration=6 -f lavfi -i "
           "sine=frequency=440:sample_rate=48000:duration=6 -ac 2 -c:v libx264 -preset veryfast -g 60 "
           "-keyint_min 60 -sc_threshold 0 -bf 2 -pix_fmt yuv420p -colorspace bt470bg -color_primaries bt470bg "
           "-color_trc smpte170m -c:a aac -shortest -f " +
           std::string(name == "gop.mp4" ? "mp4" : "matroska") + " \"$OUT\"";
  if (name == "tone.wav") return "sox -n -r 44100 -c 2 -b 16 -t wav \"$OUT\" synth 2 sine 1000 vol 0.5";
  if (name == "anim.gif")
    return "convert -size 64x48 -delay 10 xc:red -delay 10 xc:lime -delay 30 xc:blue -loop 0 gif:\"$OUT\"";
  if (name == "anim0.gif") return "convert -size 64x48 -delay 0 xc:red xc:lime xc:blue -loop 0 gif:\"$OUT\"";
  if (name == "movie.webm")
    return ff +
           "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i "
           "sine=frequency=440:sample_rate=48000:duration=1 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 "
           "-c:a libopus -shortest -f webm \"$OUT\"";
  // This asks Fixture for another name while a recipe is being built. The recursion ends because
  // movie.mp4 returns at the top of this function.
  const std::string conv = Quote(ProgramPath()) + " -y -i " + Quote(Fixture("movie.mp4"));
  // The mv runs only after the converter exits with 0, so a failed run leaves nothing under the
  // final name.
  if (name == "movie.qxv") return conv + " -vk 10 \"$OUT.qxv\" >/dev/null && mv \"$OUT.qxv\" \"$OUT\"";
  if (name == "silent.qxv") return conv + " -an -vcodec QXV2-DCT \"$OUT.qxv\" >/dev/null && mv \"$OUT.qxv\" \"$OUT\"";
  // An unknown name gets a command that fails.
  return "false";
}

}  // namespace

std::string Quote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool HaveTools() {
  for (const char* tool : {"ffmpeg", "ffprobe", "sox", "soxi", "identify", "compare", "convert"})
    if (!qxtest::HaveProgram(tool)) return false;
  return true;
}

std::string Identify() {
  return qxtest::HaveProgram("identify-im6.q16") ? "identify-im6.q16" : "identify";
}

std::string ProgramPath() {
  return QXVCONV_PROGRAM;
}

Result RunParser(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  copy.insert(copy.begin(), "QXVConv32");
  std::vector<char*> argv;
  // The pointers lead into the strings of copy, so the program name has to be inserted before this
  // and copy must not change afterwards.
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Text still buffered from earlier output would otherwise end up in the captured file.
  std::fflush(stdout);
  char path[] = "/tmp/convtest-stdout-XXXXXX";
  const int fd = mkstemp(path);
  const int saved = dup(1);
  dup2(fd, 1);
  Result run;
  run.code = ParseCommandLine(static_cast<int>(copy.size()), argv.data());
  // Flushed while descriptor 1 is still the file, or the tail of the output would go to the real
  // standard output.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  // Descriptor 1 shared its file offset with fd, which therefore stands at the end of what was
  // written.
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<size_t>(n));
  close(fd);
  unlink(path);
  return run;
}

Result RunProgram(const std::vector<std::string>& args, long fileSizeLimit) {
  std::string command = Quote(ProgramPath());
  for (const std::string& a : args) command += " " + Quote(a);
  // An ignored signal stays ignored across exec, so the converter sees a failed write instead of
  // being killed.
  if (fileSizeLimit > 0)
    command = "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(fileSizeLimit) + " " + command;
  Result run;
  run.code = qxtest::RunCommand(command + " 2>/dev/null", &run.out);
  return run;
}

std::string Fixture(const std::string& name) {
  return qxtest::MakeFixture("converter-fixtures-1", name, Recipe(name));
}

std::string Shell(const std::string& command) {
  std::string out;
  qxtest::RunCommand(command, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::vector<Packet> VideoPackets(const std::string& file) {
  std::istringstream in(
      Shell("ffprobe -v error -select_streams v:0 -show_entries packet=flags,size,pos -of csv=p=0 " + Quote(file)));
  std::vector<Packet> packets;
  for (std::string line; std::getline(in, line);) {
    // size,pos,flags
    Packet p;
    char* end = nullptr;
    // A line "5321,48,K__" gives size 5321, position 48 and a key frame. A position that is not a
    // number reads as 0.
    p.size = std::strtol(line.c_str(), &end, 10);
    if (*end == ',') p.pos = std::strtol(end + 1, nullptr, 10);
    p.key = line.find(",K") != std::string::npos;
    packets.push_back(p);
  }
  return packets;
}

double Psnr(const std::string& a, const std::string& b) {
  // ImageMagick's measure, without starting it: the mean of the squared
  // differences of the red, green and blue samples (as fractions of 255) over
  // the picture, as 10 log10(1 / mean). compare also counts an alpha channel
  // and reads 16-bit samples whole: pictures with either are left to it.
  const auto read = [](const std::string& path, qx::DecodedPicture* picture) {
    if (qx::DecodePicture(path, picture) != qx::kPictureOk) return false;
    const qx::PictureInfo& info = picture->info;
    const bool plain = (info.kind == qx::PictureKind::kJpeg && (info.bitCount == 24 || info.bitCount == 8)) ||
                       (info.kind == qx::PictureKind::kPng && (info.bitCount == 24 || info.bitCount == 8));
    if (!plain) return false;
    // Pixels take four bytes with alpha last, and one that is not opaque sends the pair to
    // compare.
    for (size_t i = 3; i < picture->Bytes(); i += 4)
      if (picture->pixels[i] != 255) return false;
    return true;
  };
  qx::DecodedPicture pa, pb;
  if (read(a, &pa) && read(b, &pb)) {
    if (pa.width != pb.width || pa.height != pb.height) return 0;  // compare refuses them
    double sum = 0;
    for (size_t i = 0; i < pa.Bytes(); i += 4)
      for (size_t c = 0; c < 3; ++c) {
        const double d = (double(pa.pixels[i + c]) - double(pb.pixels[i + c])) / 255;
        sum += d * d;
      }
    const double mean = sum / (double(pa.width) * pa.height * 3);
    // If every sample differs by 1, the mean is 1/65025 and the result about 48.1 dB.
    return mean == 0 ? 1000 : 10 * std::log10(1 / mean);
  }
  // compare prints the measure on standard error, hence the redirection, and null: discards the
  // difference picture.
  const std::string out = Shell("compare -metric PSNR " + Quote(a) + " " + Quote(b) + " null: 2>&1");
  if (out.rfind("inf", 0) == 0) return 1000;
  return std::atof(out.c_str());
}

}  // namespace convtest
