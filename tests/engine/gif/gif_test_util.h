// Helpers of the GIF module's tests: test pictures, raw files and GIF files
// assembled byte by byte.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/gif/gif_codec.h"

namespace giftest {

// A photo-like picture: smooth gradients, a few shapes and fine noise, so it
// has many distinct colours that cluster. B, G, R, A bytes, alpha 255.
inline std::vector<uint32_t> PhotoLike(int w, int h, uint32_t seed = 1) {
  std::vector<uint32_t> p(size_t(w) * h);
  uint32_t s = seed * 2654435761u + 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const int n = int(s >> 29) - 4;  // -4..3
      int r = 40 + 180 * x / w + n, g = 30 + 200 * y / h + n, b = 128 + 100 * (x - y) / (w + h) + n;
      const int dx = x - w / 3, dy = y - h / 2;
      if (dx * dx + dy * dy < (h / 4) * (h / 4)) {
        r = 230 - (dx * dx + dy * dy) * 80 / ((h / 4) * (h / 4) + 1) + n;
        g = 90 + n;
        b = 40 + n;
      }
      auto c = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
      p[size_t(y) * w + x] = c(b) | c(g) << 8 | c(r) << 16 | 0xFF000000u;
    }
  return p;
}

// Peak signal-to-noise ratio over the colour bytes of two pictures, in dB.
inline double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const double d = double((a[i] >> (8 * k)) & 0xFF) - double((b[i] >> (8 * k)) & 0xFF);
      se += d * d;
    }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * 3.0 * double(a.size()) / se);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const void* data, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), std::streamsize(n));
}

// Pixels (B, G, R, A) as R, G, B, A bytes for the outside tools.
inline std::vector<uint8_t> ToRgba(const std::vector<uint32_t>& p) {
  std::vector<uint8_t> out(p.size() * 4);
  for (size_t i = 0; i < p.size(); ++i) {
    out[4 * i] = uint8_t(p[i] >> 16);
    out[4 * i + 1] = uint8_t(p[i] >> 8);
    out[4 * i + 2] = uint8_t(p[i]);
    out[4 * i + 3] = uint8_t(p[i] >> 24);
  }
  return out;
}

// R, G, B, A bytes from the tools as pixels (B, G, R, A); a fully
// transparent pixel becomes 0, as the codec gives it.
inline std::vector<uint32_t> FromRgba(const std::vector<uint8_t>& b) {
  std::vector<uint32_t> p(b.size() / 4);
  for (size_t i = 0; i < p.size(); ++i)
    p[i] = b[4 * i + 3] == 0 ? 0
                             : uint32_t(b[4 * i + 2]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i]) << 16 |
                                   uint32_t(b[4 * i + 3]) << 24;
  return p;
}

inline std::vector<uint32_t> FromRgb(const std::vector<uint8_t>& b) {
  std::vector<uint32_t> p(b.size() / 3);
  for (size_t i = 0; i < p.size(); ++i)
    p[i] = uint32_t(b[3 * i + 2]) | uint32_t(b[3 * i + 1]) << 8 | uint32_t(b[3 * i]) << 16 | 0xFF000000u;
  return p;
}

// A GIF file assembled block by block.
struct GifBytes {
  std::vector<uint8_t> b;

  GifBytes& Raw(std::initializer_list<int> bytes) {
    for (int v : bytes) b.push_back(uint8_t(v));
    return *this;
  }
  GifBytes& U16(int v) { return Raw({v & 0xFF, (v >> 8) & 0xFF}); }
  GifBytes& Text(const char* s) {
    b.insert(b.end(), s, s + std::strlen(s));
    return *this;
  }
  // Header and logical screen with a global table of 2^bits colours (file order).
  GifBytes& Screen(int w, int h, const std::vector<uint32_t>& table, int background = 0) {
    Text("GIF89a").U16(w).U16(h);
    int bits = 0;
    while ((1 << bits) < int(table.size())) ++bits;
    Raw({table.empty() ? 0 : 0x80 | (bits - 1) << 4 | (bits - 1), background, 0});
    Colors(table);
    return *this;
  }
  GifBytes& Colors(const std::vector<uint32_t>& table) {
    for (uint32_t c : table) Raw({int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)});
    return *this;
  }
  GifBytes& Loop(int count) {
    Raw({0x21, 0xFF, 11}).Text("NETSCAPE2.0").Raw({3, 1}).U16(count).Raw({0});
    return *this;
  }
  GifBytes& Control(int disposalBits, int delay, int transparent) {
    return Raw({0x21, 0xF9, 4, disposalBits | (transparent >= 0 ? 1 : 0)})
        .U16(delay)
        .Raw({transparent >= 0 ? transparent : 0, 0});
  }
  GifBytes& SubBlocks(const std::vector<uint8_t>& data) {
    for (size_t at = 0; at < data.size();) {
      const size_t n = std::min<size_t>(255, data.size() - at);
      b.push_back(uint8_t(n));
      b.insert(b.end(), data.begin() + at, data.begin() + at + n);
      at += n;
    }
    b.push_back(0);
    return *this;
  }
  // An image of the given indices (rows top-down, written in file order).
  GifBytes& Image(int left, int top, int w, int h, const std::vector<uint8_t>& indices, int minCodeSize = 2,
                  const std::vector<uint32_t>& local = {}, bool interlaced = false) {
    int bits = 0;
    while ((1 << bits) < int(local.size())) ++bits;
    Raw({0x2C}).U16(left).U16(top).U16(w).U16(h);
    Raw({(local.empty() ? 0 : 0x80 | (bits - 1)) | (interlaced ? 0x40 : 0)});
    Colors(local);
    Raw({minCodeSize});
    CGifCodec coder;
    return SubBlocks(coder.LzwEncode(indices.data(), indices.size(), minCodeSize));
  }
  GifBytes& End() { return Raw({0x3B}); }
};

// Swaps the red and blue bytes of a 0xAARRGGBB pixel.
inline uint32_t Swap(uint32_t v) {
  return (v & 0xFF00FF00u) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF);
}

}  // namespace giftest
