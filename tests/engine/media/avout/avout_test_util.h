// Helpers of the writer tests: what ffprobe says about a written file,
// decoding it back with ffmpeg, and made-up pictures and tones.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace avouttest {

// key=value lines of one ffprobe section.
using Fields = std::map<std::string, std::string>;

struct ProbeResult {
  bool ok = false;
  Fields format;
  std::vector<Fields> streams;
  // The first stream of the type ("video" or "audio"); empty when none.
  Fields Stream(const std::string& type) const;
  int Count(const std::string& type) const;
};

ProbeResult Probe(const std::string& path);
double Number(const Fields& f, const std::string& key);  // NaN when missing

// Frames as 32-bit B, G, R, A, top-down, at the file's size.
std::vector<std::vector<uint8_t>> DecodeFrames(const std::string& path, int width, int height, int maxFrames = 1000);
// The sound as interleaved 16-bit PCM at the file's rate and channels.
std::vector<int16_t> DecodeSound(const std::string& path);
// ffmpeg -c copy -f framemd5 of one stream ("v:0", "a:0"): per packet its
// presentation time in seconds and "size:md5".
struct PacketHash {
  double time;
  std::string hash;
};
std::vector<PacketHash> PacketHashes(const std::string& path, const std::string& streamSpec);

// A 32-bit picture (bottom-up in memory) whose top half is `top` and bottom
// half `bottom` (0xRRGGBB).
std::vector<uint8_t> TwoColourRgb32(int w, int h, uint32_t top, uint32_t bottom);
// The same as a YV12 picture (Y, V, U planes, top-down).
std::vector<uint8_t> TwoColourYv12(int w, int h, uint32_t top, uint32_t bottom);
// Stereo or mono 16-bit sine of `frames` sample frames.
std::vector<uint8_t> Tone(int rate, int channels, int frames, double hz, double amplitude = 8000);

// Distance of a decoded B, G, R, A pixel (top-down picture) from a colour.
int ColourDistance(const std::vector<uint8_t>& frame, int w, int x, int y, uint32_t rgb);
// The same for the mean of the 8 x 8 block around (x, y).
int BlockDistance(const std::vector<uint8_t>& frame, int w, int x, int y, uint32_t rgb);
// Mean absolute difference of two pictures of the same size.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
// A noisy version of a picture (noise of +-amount on B, G, R).
std::vector<uint8_t> Noisy(const std::vector<uint8_t>& picture, int amount, unsigned seed);
// Frequency of a mono or stereo 16-bit signal's first channel by zero crossings.
double ToneFrequency(const std::vector<int16_t>& pcm, int channels, int rate);

bool HaveTools();

// The writer tests' picture: two colour bands.
inline constexpr int kW = 160, kH = 120;
inline constexpr uint32_t kTop = 0xC02020, kBottom = 0x2040E0;

}  // namespace avouttest

#define AVOUT_REQUIRE_TOOLS() \
  if (!avouttest::HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg or ffprobe")
