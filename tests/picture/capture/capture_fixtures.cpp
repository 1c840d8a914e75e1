/*
 * Makes the movies the capture tests open and tells what their frames should hold. Movie and
 * SoundMovie turn a kind into an ffmpeg shell command and pass it to MakeFixture, while QxvMovie
 * draws its frames itself and writes them through the engine. FrameColour ties the two ways
 * together: kColours repeats its formulas in ffmpeg's terms, so a test can compute a frame's
 * colour from its number. FfmpegFrames gives the reference for movies whose pixels must be
 * compared with a real decode.
 */
#include "tests/picture/capture/capture_fixtures.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "engine/media/qxv/movie_file.h"
#include "tests/support/test_support.h"

namespace capturetest {

namespace {
// QxvMovie and the "badsound" branch return a file that already stands in this folder without
// looking inside it. After a change to what they write, the old files must go or this name must
// change.
const char* kFolder = "picture-capture-movies-2";

// geq works on frame numbers N: the same formulas as FrameColour.
const std::string kColours =
    "color=c=black:s=64x48:r=10:d=2,format=rgb24,"
    "geq=r='mod(N*40\\,256)':g='mod(N*90+30\\,256)':b='mod(255-N*20\\,256)'";
const std::string kTone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2";
// Ends in a space so that options can follow directly; -nostdin keeps ffmpeg from waiting on a
// terminal.
const std::string kFf = "ffmpeg -nostdin -loglevel error -y ";

// $OUT stays in the text for the shell to expand as the path to write. An unknown kind gives the
// command "false", which exits with an error instead of leaving a movie.
std::string Recipe(const std::string& kind) {
  const std::string in = kFf + "-f lavfi -i \"" + kColours + "\" " + kTone + " ";
  if (kind == "mkv") return in + "-c:v ffv1 -pix_fmt bgr0 -c:a pcm_s16le -f matroska \"$OUT\"";
  if (kind == "mp4")
    return in + "-c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv420p -g 5 -c:a aac -f mp4 \"$OUT\"";
  if (kind == "avi") return in + "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p -c:a pcm_s16le -f avi \"$OUT\"";
  if (kind == "ts") {
    // Two H.264 pieces of different sizes joined byte by byte.
    const std::string piece =
        "-c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv420p -bsf:v h264_mp4toannexb -f mpegts ";
    // The first piece is cut to 1 s and the second has its timestamps moved on by 1 s, so the
    // joined stream keeps rising in time and changes size at 1 s. The two pieces are deleted only
    // if each step succeeded.
    return kFf + "-f lavfi -i \"" + kColours + "\" -t 1 " + piece + "\"$OUT.a\" && " + kFf +
           "-f lavfi -i \"color=c=red:s=80x60:r=10:d=1\" -output_ts_offset 1 " + piece + "\"$OUT.b\" && " + kFf +
           "-i \"concat:$OUT.a|$OUT.b\" -c copy -f mpegts \"$OUT\" && rm -f \"$OUT.a\" \"$OUT.b\"";
  }
  // Two passes: the first encodes with the pixel shape, the second copies the stream and adds just
  // the rotation, so the stored picture itself stays unturned.
  if (kind == "turned")
    return kFf + "-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -vf setsar=4/3 -c:v libx264 -preset ultrafast " +
           "-crf 10 -pix_fmt yuv420p -f mp4 \"$OUT.plain\" && " + kFf +
           "-i \"$OUT.plain\" -c copy -metadata:s:v:0 rotate=90 -f mp4 \"$OUT\" && rm \"$OUT.plain\"";
  return "false";
}

std::string SoundRecipe(const std::string& kind) {
  const std::string video = kFf + "-f lavfi -i \"" + kColours + "\" ";
  if (kind == "pcm44")
    return video + "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=2 -ac 2 " +
           "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p -c:a pcm_s16le -f avi \"$OUT\"";
  if (kind == "split48")
    return video + "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*20000*t):s=48000:d=2\" " +
           "-c:v ffv1 -pix_fmt bgr0 -c:a pcm_s16le -f matroska \"$OUT\"";
  if (kind == "tone16k")
    return video + "-f lavfi -i sine=frequency=1000:sample_rate=16000:duration=2 -ac 2 " +
           "-c:v ffv1 -pix_fmt bgr0 -c:a pcm_s16le -f matroska \"$OUT\"";
  return "false";
}

// The sound stream's format tag of a RIFF AVI made one no decoder knows.
bool SpoilSoundTag(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t auds = bytes.find("auds");
  // Searching from "auds" skips the video stream's own "strf". A missing "auds" passes on as npos,
  // so the one check below covers both.
  const size_t strf = auds == std::string::npos ? auds : bytes.find("strf", auds);
  if (strf == std::string::npos || strf + 10 > bytes.size()) return false;
  // The chunk name and its size take 4 bytes each, so the two-byte format tag sits at offsets 8
  // and 9.
  bytes[strf + 8] = 0x77;
  bytes[strf + 9] = 0x77;
  const std::string tmp = to + "." + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), to.c_str()) == 0;
}
}  // namespace

void FrameColour(int32_t n, uint8_t* bgr) {
  bgr[2] = static_cast<uint8_t>((n * 40) % 256);
  bgr[1] = static_cast<uint8_t>((n * 90 + 30) % 256);
  // The remainder of a negative number is negative in C++: n = 13 gives 255 - 260 = -5, which
  // becomes 251 once 256 is added.
  bgr[0] = static_cast<uint8_t>(((255 - n * 20) % 256 + 256) % 256);
}

uint8_t FrameAlpha(int32_t n) {
  // Falls from 255 to 27 at frame 19, so it never wraps within the movie's 20 frames.
  return static_cast<uint8_t>(255 - n * 12);
}

std::string Movie(const std::string& kind) {
  if (!qxtest::HaveProgram("ffmpeg")) return {};
  return qxtest::MakeFixture(kFolder, "colours_" + kind + "." + (kind == "turned" ? "mp4" : kind), Recipe(kind));
}

std::string SoundMovie(const std::string& kind) {
  if (!qxtest::HaveProgram("ffmpeg")) return {};
  if (kind != "badsound")
    return qxtest::MakeFixture(kFolder, "sound_" + kind + "." + (kind == "pcm44" ? "avi" : "mkv"), SoundRecipe(kind));
  const std::string good = SoundMovie("pcm44");
  if (good.empty()) return {};
  const std::string path = good.substr(0, good.rfind('/')) + "/sound_badsound.avi";
  if (std::ifstream(path).good()) return path;
  return SpoilSoundTag(good, path) ? path : std::string();
}

std::string QxvMovie(int32_t codec) {
  // Written by the engine itself under a name of this process, then renamed
  // into place, so that processes side by side never read half a file.
  const std::string folder = qxtest::FixtureDir() + "/" + kFolder;
  const std::string path = folder + "/colours_qxv" + std::to_string(codec) + ".avi";
  if (std::ifstream(path).good()) return path;
  qxtest::RunCommand("mkdir -p \"" + folder + "\"");
  const std::string tmp = path + "." + std::to_string(::getpid());
  CMovieFile movie;
  if (movie.Writer().CreateQxv(tmp.c_str(), kWidth, kHeight, codec, 100, 0, 0, 0, 0, 0, 1, 10.0) != 1) return {};
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int32_t n = 0; n < kFrames; ++n) {
    uint8_t bgr[3];
    FrameColour(n, bgr);
    // The whole frame has one colour, so row order plays no part here.
    for (size_t i = 0; i < frame.size(); i += 4) {
      frame[i] = bgr[0];
      frame[i + 1] = bgr[1];
      frame[i + 2] = bgr[2];
      frame[i + 3] = codec == 8 ? FrameAlpha(n) : 0xFF;
    }
    movie.Writer().WriteVideoFrame(frame.data(), 1);
  }
  // Closed before the rename, so that the final name never stands for a movie still being written.
  movie.Close();
  movie.Writer().FreeEncoder(1);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return {};
  return path;
}

std::vector<uint8_t> FfmpegFrames(const std::string& path, int32_t width, int32_t height) {
  qxtest::ScratchDir dir("capture-ffmpeg-frames");
  const std::string raw = dir.File("frames.bgra");
  // ffmpeg turns the picture upright by itself; the scale gives it the
  // reader's size (square pixels).
  if (qxtest::RunCommand(kFf + "-i \"" + path + "\" -vf \"scale=" + std::to_string(width) + ":" +
                         std::to_string(height) + ":flags=bicubic\" -f rawvideo -pix_fmt bgra \"" + raw + "\"") != 0)
    return {};
  std::ifstream in(raw, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace capturetest
