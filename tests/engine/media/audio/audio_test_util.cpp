/*
 * Makes test tones with the external sox program, loads them into memory as raw PCM and measures
 * them. The stored bytes stay untouched until they are decoded into doubles in integer sample
 * units, not scaled to 1.0, and the level and frequency measurements work on those doubles.
 * Encoding goes the other way, from integers to little-endian bytes.
 */
#include "tests/engine/media/audio/audio_test_util.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/test_support.h"

namespace audiotest {

namespace {
uint32_t Le32(const uint8_t* p) {
  // The top byte is widened first because shifting a value of 128 or more by 24 would reach the
  // sign bit of int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
}  // namespace

// Walks the chunks and stops at the first "data", so the result is true only if a usable "fmt "
// came before it. On failure *out may be partly filled.
bool ReadWav(const std::string& path, Pcm* out) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return false;
  size_t pos = 12;
  bool haveFormat = false;
  while (pos + 8 <= b.size()) {
    const uint32_t size = Le32(b.data() + pos + 4);
    const uint8_t* body = b.data() + pos + 8;
    const size_t avail = b.size() - pos - 8;
    if (!std::memcmp(b.data() + pos, "fmt ", 4) && size >= 16 && avail >= 16) {
      out->channels = Le16(body + 2);
      out->rate = static_cast<int>(Le32(body + 4));
      out->bits = Le16(body + 14);
      haveFormat = true;
    } else if (!std::memcmp(b.data() + pos, "data", 4)) {
      // A declared size beyond the end of the file is cut to the bytes present.
      const size_t n = size < avail ? size : avail;
      out->data.assign(body, body + n);
      return haveFormat;
    }
    // Chunks are padded to even length, so a size of 5 advances 14 bytes.
    pos += 8 + size + (size & 1);
  }
  return false;
}

Pcm SoxSynth(const std::string& folder, int rate, int channels, int bits, const std::string& synth) {
  // Numbers the files so that repeated calls with one folder don't overwrite each other.
  static int counter = 0;
  const std::string file = folder + "/synth" + std::to_string(++counter) + ".wav";
  const std::string cmd = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b " +
                          std::to_string(bits) + (bits == 8 ? " -e unsigned-integer " : " -e signed-integer ") + file +
                          " synth " + synth;
  Pcm pcm;
  if (qxtest::RunCommand(cmd) != 0 || !ReadWav(file, &pcm)) return Pcm{};
  return pcm;
}

std::vector<double> Samples(const Pcm& pcm, int channel) {
  std::vector<double> v;
  const int bytes = pcm.bits / 8;
  const size_t frames = static_cast<size_t>(pcm.Frames());
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < pcm.channels; ++c) {
      if (channel >= 0 && c != channel) continue;
      const uint8_t* p = pcm.data.data() + (i * pcm.channels + c) * bytes;
      int64_t s;
      switch (pcm.bits) {
        case 8: s = static_cast<int64_t>(p[0]) - 128; break;
        case 16: s = static_cast<int16_t>(Le16(p)); break;
        // Moving the 24 bits to the top and back extends the sign: FF FF FF becomes -1.
        case 24: s = static_cast<int32_t>((p[0] | p[1] << 8 | p[2] << 16) << 8) >> 8; break;
        default: s = static_cast<int32_t>(Le32(p)); break;
      }
      v.push_back(static_cast<double>(s));
    }
  }
  return v;
}

std::vector<uint8_t> ToBytes(const std::vector<int64_t>& values, int bits) {
  std::vector<uint8_t> out;
  for (int64_t v : values) {
    if (bits == 8) v += 128;
    // Low byte first in two's complement, without clamping: -2 at 24 bits gives FE FF FF.
    for (int k = 0; k < bits / 8; ++k) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * k)));
  }
  return out;
}

double ToneAmplitude(const std::vector<double>& x, int rate, double hz, size_t from, size_t count) {
  // A zero or overlong count means everything from `from` to the end.
  if (count == 0 || from + count > x.size()) count = x.size() > from ? x.size() - from : 0;
  if (count == 0) return 0.0;
  double re = 0.0, im = 0.0;
  const double w = 2.0 * M_PI * hz / rate;
  for (size_t n = 0; n < count; ++n) {
    // A Hann window keeps leakage of other tones out of the measurement.
    const double win = 0.5 - 0.5 * std::cos(2.0 * M_PI * (n + 0.5) / count);
    re += x[from + n] * win * std::cos(w * n);
    im += x[from + n] * win * std::sin(w * n);
  }
  // Combining both correlations makes the phase irrelevant. The window averages 0.5, so a sine of
  // amplitude A sums to about A / 2 * 0.5 * count, which this scales back to A.
  return 2.0 * std::sqrt(re * re + im * im) / (0.5 * count);
}

// Takes an amplitude ratio: 10 gives 20 dB, 0 gives minus infinity.
double Db(double ratio) {
  return 20.0 * std::log10(ratio);
}

double PeakFrequency(const std::vector<double>& x, int rate, double lowHz, double highHz, double stepHz) {
  // Starting below zero lets even silence select lowHz; ties keep the lower frequency.
  double best = lowHz, bestA = -1.0;
  for (double f = lowHz; f <= highHz; f += stepHz) {
    const double a = ToneAmplitude(x, rate, f);
    if (a > bestA) bestA = a, best = f;
  }
  return best;
}

}  // namespace audiotest
