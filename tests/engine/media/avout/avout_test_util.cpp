/*
 * Builds test pictures and tones, runs ffprobe and ffmpeg on the files under test, and reduces
 * what comes back to numbers a test can compare. The tools write to standard output, which is
 * captured in a string and then parsed or cut into frames. A failed decode is not reported: it
 * yields fewer or no frames, samples or hashes, so callers must check the size before indexing.
 * Decoded pictures are BGRA with the top row first, while TwoColourRgb32 builds its rows from the
 * bottom up.
 */
#include "tests/engine/media/avout/avout_test_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>

namespace avouttest {
namespace {

// Makes a path one shell word. A quote inside closes the string, adds an escaped quote and opens
// it again: a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Video-range conversion with BT.601 weights: white, 0xFFFFFF, gives Y 235 and U and V 128; black
// gives 16, 128, 128.
void ToYuv(uint32_t rgb, int* y, int* u, int* v) {
  const int r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
  *y = static_cast<int>(std::lround(16 + 0.257 * r + 0.504 * g + 0.098 * b));
  *u = static_cast<int>(std::lround(128 - 0.148 * r - 0.291 * g + 0.439 * b));
  *v = static_cast<int>(std::lround(128 + 0.439 * r - 0.368 * g - 0.071 * b));
}

}  // namespace

// Returns a copy of the first stream of that type, or an empty map, on which at() throws.
Fields ProbeResult::Stream(const std::string& type) const {
  for (const Fields& s : streams) {
    auto it = s.find("codec_type");
    if (it != s.end() && it->second == type) return s;
  }
  return {};
}

int ProbeResult::Count(const std::string& type) const {
  int n = 0;
  for (const Fields& s : streams) {
    auto it = s.find("codec_type");
    if (it != s.end() && it->second == type) ++n;
  }
  return n;
}

ProbeResult Probe(const std::string& path) {
  ProbeResult r;
  std::string out;
  if (qxtest::RunCommand("ffprobe -v error -show_format -show_streams " + Quote(path) + " 2>/dev/null", &out) != 0)
    return r;
  std::istringstream in(out);
  std::string line;
  Fields* current = nullptr;
  while (std::getline(in, line)) {
    if (line == "[STREAM]") {
      r.streams.emplace_back();
      // Adding a stream may move the earlier ones in memory, so the pointer is taken afresh each
      // time.
      current = &r.streams.back();
    } else if (line == "[FORMAT]") {
      current = &r.format;
    } else if (line.size() > 2 && line[0] == '[') {
      // Any other bracketed line, closing tags included, ends the section. Fields that follow a
      // nested block are skipped until the next stream or format begins.
      current = nullptr;
    } else if (current) {
      // Splitting at the first equals sign keeps any later ones in the value.
      const size_t eq = line.find('=');
      if (eq != std::string::npos) (*current)[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  r.ok = !r.format.empty();
  return r;
}

double Number(const Fields& f, const std::string& key) {
  auto it = f.find(key);
  // NaN equals nothing, itself included, so a missing field fails an equality check instead of
  // passing as 0.
  if (it == f.end() || it->second == "N/A") return std::numeric_limits<double>::quiet_NaN();
  return std::strtod(it->second.c_str(), nullptr);
}

std::vector<std::vector<uint8_t>> DecodeFrames(const std::string& path, int width, int height, int maxFrames) {
  std::string out;
  qxtest::RunCommand("ffmpeg -v error -i " + Quote(path) + " -map 0:v:0 -frames:v " + std::to_string(maxFrames) +
                         " -f rawvideo -pix_fmt bgra - 2>/dev/null",
                     &out);
  std::vector<std::vector<uint8_t>> frames;
  const size_t size = static_cast<size_t>(width) * height * 4;
  // An incomplete frame at the end is dropped. The test for size > 0 stops a zero width or height
  // from looping forever.
  for (size_t at = 0; size > 0 && at + size <= out.size(); at += size)
    frames.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(at),
                        out.begin() + static_cast<std::ptrdiff_t>(at + size));
  return frames;
}

std::vector<int16_t> DecodeSound(const std::string& path) {
  std::string out;
  qxtest::RunCommand("ffmpeg -v error -i " + Quote(path) + " -map 0:a:0 -f s16le -acodec pcm_s16le - 2>/dev/null",
                     &out);
  // The samples are interleaved and keep the file's own rate and channel count; an odd last byte
  // is ignored.
  std::vector<int16_t> pcm(out.size() / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
  return pcm;
}

// Copies the stream without decoding, so each hash covers the packet as stored and two files can
// be compared for identical data.
std::vector<PacketHash> PacketHashes(const std::string& path, const std::string& streamSpec) {
  std::string out;
  qxtest::RunCommand(
      "ffmpeg -v error -i " + Quote(path) + " -map 0:" + streamSpec + " -c copy -f framemd5 - 2>/dev/null", &out);
  std::vector<PacketHash> hashes;
  std::istringstream in(out);
  std::string line;
  double tb = 0;
  while (std::getline(in, line)) {
    int num = 0, den = 0;
    // The header states the time base before the packets: "#tb 0: 1/1000" gives 0.001, and a pts
    // of 500 then becomes 0.5 seconds. The skipped %*d does not count towards the 2.
    if (std::sscanf(line.c_str(), "#tb %*d: %d/%d", &num, &den) == 2 && den > 0) tb = static_cast<double>(num) / den;
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash
    std::vector<std::string> cols;
    std::istringstream ls(line);
    std::string c;
    while (std::getline(ls, c, ',')) {
      while (!c.empty() && c.front() == ' ') c.erase(c.begin());
      cols.push_back(c);
    }
    if (cols.size() >= 6) hashes.push_back({std::strtod(cols[2].c_str(), nullptr) * tb, cols[4] + ":" + cols[5]});
  }
  return hashes;
}

std::vector<uint8_t> TwoColourRgb32(int w, int h, uint32_t top, uint32_t bottom) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int row = 0; row < h; ++row) {
    // Memory row 0 is the bottom of the picture.
    const uint32_t c = row < h / 2 ? bottom : top;
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p[(static_cast<size_t>(row) * w + x) * 4];
      px[0] = c & 255;
      px[1] = (c >> 8) & 255;
      px[2] = (c >> 16) & 255;
      px[3] = 255;
    }
  }
  return p;
}

// Planar 4:2:0 with V ahead of U and, unlike TwoColourRgb32, the top row first. At 160 x 120, Y
// takes 19200 bytes, V starts there and U at 24000, 28800 in total. Width and height must be even
// for the planes to fit.
std::vector<uint8_t> TwoColourYv12(int w, int h, uint32_t top, uint32_t bottom) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* y = p.data();
  uint8_t* v = y + w * h;
  uint8_t* u = v + (w / 2) * (h / 2);
  int ty, tu, tv, by, bu, bv;
  ToYuv(top, &ty, &tu, &tv);
  ToYuv(bottom, &by, &bu, &bv);
  for (int row = 0; row < h; ++row) std::memset(y + row * w, row < h / 2 ? ty : by, w);
  for (int row = 0; row < h / 2; ++row) {
    std::memset(u + row * (w / 2), row < h / 4 ? tu : bu, w / 2);
    std::memset(v + row * (w / 2), row < h / 4 ? tv : bv, w / 2);
  }
  return p;
}

// Interleaved 16-bit samples as raw bytes, the same value in each channel. The amplitude must not
// exceed 32767, or the cast would change the wave.
std::vector<uint8_t> Tone(int rate, int channels, int frames, double hz, double amplitude) {
  std::vector<uint8_t> out(static_cast<size_t>(frames) * channels * 2);
  int16_t* s = reinterpret_cast<int16_t*>(out.data());
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    for (int c = 0; c < channels; ++c) s[i * channels + c] = v;
  }
  return out;
}

int ColourDistance(const std::vector<uint8_t>& frame, int w, int x, int y, uint32_t rgb) {
  const uint8_t* px = &frame[(static_cast<size_t>(y) * w + x) * 4];
  const int db = std::abs(px[0] - static_cast<int>(rgb & 255));
  const int dg = std::abs(px[1] - static_cast<int>((rgb >> 8) & 255));
  const int dr = std::abs(px[2] - static_cast<int>((rgb >> 16) & 255));
  return std::max(db, std::max(dg, dr));
}

// Averages the 8x8 block from x-4 to x+3 before comparing, so coding noise cancels out: equal
// numbers of 198 and 202 count as 200. The point must lie at least 4 pixels inside the frame, as
// nothing checks the bounds.
int BlockDistance(const std::vector<uint8_t>& frame, int w, int x, int y, uint32_t rgb) {
  int sum[3] = {0, 0, 0};
  for (int dy = -4; dy < 4; ++dy)
    for (int dx = -4; dx < 4; ++dx)
      for (int c = 0; c < 3; ++c) sum[c] += frame[(static_cast<size_t>(y + dy) * w + x + dx) * 4 + c];
  int worst = 0;
  for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(sum[c] / 64 - static_cast<int>((rgb >> (8 * c)) & 255)));
  return worst;
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Pictures that cannot be compared get a huge difference, so a test for an upper limit fails.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

std::vector<uint8_t> Noisy(const std::vector<uint8_t>& picture, int amount, unsigned seed) {
  std::vector<uint8_t> out = picture;
  // The generator is seeded from the argument alone, so equal seeds give equal noise on each run;
  // unsigned overflow wraps by definition.
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i % 4 == 3) continue;
    x = x * 1664525u + 1013904223u;
    // With amount 5 the remainder is 0 to 10 and n is -5 to 5. The shift drops the low bits, which
    // repeat quickly in this kind of generator.
    const int n = static_cast<int>((x >> 8) % (2 * amount + 1)) - amount;
    out[i] = static_cast<uint8_t>(std::clamp(out[i] + n, 0, 255));
  }
  return out;
}

double ToneFrequency(const std::vector<int16_t>& pcm, int channels, int rate) {
  // The middle half: codec priming and padding at the ends are not the tone.
  const size_t frames = pcm.size() / channels;
  const size_t first = frames / 4, last = frames * 3 / 4;
  // At least one pair of samples is needed, or the division below would be by zero.
  if (last < first + 2) return 0;
  int crossings = 0;
  for (size_t i = first + 1; i < last; ++i)
    if ((pcm[(i - 1) * channels] < 0) != (pcm[i * channels] < 0)) ++crossings;
  // A sine changes sign twice per period. One second at 44100 Hz leaves 22049 steps, about 0.5 s;
  // 440 crossings make 220 periods, hence 440 Hz. Only the first channel is looked at.
  return crossings / 2.0 / (static_cast<double>(last - first - 1) / rate);
}

bool HaveTools() {
  static const bool have = qxtest::HaveProgram("ffmpeg") && qxtest::HaveProgram("ffprobe");
  return have;
}

}  // namespace avouttest
