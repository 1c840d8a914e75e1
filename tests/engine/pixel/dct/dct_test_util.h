// Helpers of the DCT codec tests: natural-looking pictures from ffmpeg's test
// sources, synthetic moving pictures, encoding a sequence, and PSNR.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/pixel/dct/dct_codec.h"
#include "engine/pixel/dct/dct_tables.h"
#include "tests/support/test_support.h"

namespace dcttest {

using Bytes = std::vector<uint8_t>;

// The value-code table, built as the encoder builds it.
struct Codes {
  int32_t bitLength[4096];
  dct::ValueCode table[2 * dct::kMaxCodedValue + 1];
  Codes() {
    dct::BuildBitLengths(bitLength);
    dct::BuildValueCodes(bitLength, table);
  }
  dct::ValueCode operator()(int v) const { return table[v + dct::kMaxCodedValue]; }
};

// `count` frames of an ffmpeg lavfi source ("testsrc2", "mandelbrot") as
// 32-bit pictures, made once per process into a scratch folder. Empty when
// ffmpeg is missing.
inline const std::vector<Bytes>& SourceFrames(const std::string& source, int w, int h, int count) {
  static std::map<std::string, std::vector<Bytes>> cache;
  const std::string key = source + ":" + std::to_string(w) + "x" + std::to_string(h) + ":" + std::to_string(count);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  std::vector<Bytes>& frames = cache[key];
  if (!qxtest::HaveProgram("ffmpeg")) return frames;
  qxtest::ScratchDir dir("dct-frames");
  const std::string file = dir.File("frames.raw");
  std::string filter = source + "=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25";
  if (source == "mandelbrot") filter += ":maxiter=512";
  const std::string cmd = "ffmpeg -v error -nostdin -f lavfi -i '" + filter + "' -frames:v " + std::to_string(count) +
                          " -pix_fmt bgra -f rawvideo -y '" + file + "'";
  if (qxtest::RunCommand(cmd) != 0) return frames;
  std::ifstream in(file, std::ios::binary);
  const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t size = static_cast<size_t>(w) * h * 4;
  for (size_t off = 0; off + size <= all.size(); off += size)
    frames.emplace_back(all.begin() + off, all.begin() + off + size);
  return frames;
}

// A synthetic 32-bit picture: smooth gradients, a few discs that move with
// t, and a little noise.
inline Bytes MovingPicture(int w, int h, int t, uint32_t seed = 1) {
  Bytes p(static_cast<size_t>(w) * h * 4);
  std::mt19937 rng(seed * 1000 + t);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p[(static_cast<size_t>(y) * w + x) * 4];
      int b = 40 + x * 150 / w, g = 60 + y * 120 / h, r = 90 + ((x + y) * 80) / (w + h);
      for (int d = 0; d < 3; ++d) {
        const int cx = (w / 4 + d * w / 4 + t * (2 + d)) % w, cy = h / 3 + d * h / 5 + t * (d - 1);
        const int dx = x - cx, dy = y - cy, rr = 6 + 3 * d;
        if (dx * dx + dy * dy < rr * rr) b = 230 - 60 * d, g = 40 + 80 * d, r = 200 - 50 * d;
      }
      const int n = static_cast<int>(rng() % 7) - 3;
      px[0] = static_cast<uint8_t>(std::clamp(b + n, 0, 255));
      px[1] = static_cast<uint8_t>(std::clamp(g + n, 0, 255));
      px[2] = static_cast<uint8_t>(std::clamp(r + n, 0, 255));
      px[3] = 255;
    }
  return p;
}

// PSNR of two byte arrays over the bytes whose index modulo `step` is below
// `used` (32-bit pictures: step 4, used 3; planes: 1, 1).
inline double Psnr(const Bytes& a, const Bytes& b, size_t step = 1, size_t used = 1) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (i % step >= used) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * n / se);
}
inline double PsnrRgb(const Bytes& a, const Bytes& b) {
  return Psnr(a, b, 4, 3);
}

// One coded frame.
struct Coded {
  Bytes data;
  bool key;
};

// Encodes pictures (32-bit, format 0) in synchronous mode the way the movie
// engine does: key first, then inter frames, a rejected DCT+ inter frame
// becoming a key frame. `reconstruction` (optional) receives the encoder's
// reference luma plane after every frame (DCT+).
// `inputs` (optional) receives the encoder's input planes of every frame.
inline std::vector<Coded> EncodeSequence(const std::vector<Bytes>& pictures, int w, int h, int variant, int quality,
                                         int threads, std::vector<Bytes>* reconstruction = nullptr,
                                         std::vector<Bytes>* inputs = nullptr) {
  auto enc = std::make_unique<CDctCodec>();
  std::vector<Coded> out;
  if (!enc->InitEncoder(w, h, threads, variant, PictureFormat::kInRgb32, 1)) return out;
  enc->qualitySetting = quality;
  enc->SetQuality(quality, 0);
  Bytes frame(enc->MaxFrameBytes() + 16);
  const auto planes = [&](bool input) {
    Bytes all;
    for (int p = 0; p < 3; ++p) {
      const uint8_t* src = input ? enc->EncoderInputPlane(p) : enc->EncoderReferencePlane(p);
      all.insert(all.end(), src, src + (p ? enc->ChromaSamples() : enc->LumaSamples()));
    }
    return all;
  };
  for (size_t i = 0; i < pictures.size(); ++i) {
    bool key = i == 0;
    int32_t size;
    if (!key && enc->EncodeInterFrame(pictures[i].data()) >= 0) {
      size = enc->WriteInterFrame(frame.data());
    } else {
      key = true;
      enc->interCount = 0;
      enc->forcedKeyFrame = i != 0;
      enc->EncodeKeyFrame(pictures[i].data());
      enc->forcedKeyFrame = 0;
      size = enc->WriteKeyFrame(frame.data());
    }
    out.push_back({Bytes(frame.begin(), frame.begin() + size), key});
    if (reconstruction) reconstruction->push_back(planes(false));
    if (inputs) inputs->push_back(planes(true));
  }
  enc->ReleaseEncoder(1);
  return out;
}

// The decoder's three current planes, back to back.
inline Bytes DecoderPlanes(const CDctCodec& dec) {
  Bytes planes;
  const int32_t lumaBytes = dec.PaddedWidth() * dec.PaddedHeight();
  const int32_t chromaBytes = lumaBytes / 4;
  for (int p = 0; p < 3; ++p) {
    const uint8_t* src = dec.DecoderPlane(p);
    planes.insert(planes.end(), src, src + (p ? chromaBytes : lumaBytes));
  }
  return planes;
}

// A frame with three readable bytes behind it, as the decoder's callers give it.
inline Bytes Padded(const Bytes& frame) {
  Bytes b = frame;
  b.resize(b.size() + 3);
  return b;
}

}  // namespace dcttest
