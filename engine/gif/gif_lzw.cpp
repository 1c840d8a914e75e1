// The GIF LZW coder: variable-width codes of up to 12 bits, least significant
// bit first, with clear and end codes.
#include <cstring>

#include "engine/gif/gif_codec.h"

namespace {
constexpr int32_t kTableSize = 4096;
constexpr int32_t kNoCode = -1;
}  // namespace

// The code table. The decoder keeps, for each code, a place in the output
// that holds its string and the string's length: a new entry is always the
// previous string followed by the first byte of the next, which the output
// holds in one piece right where the previous string was written, so
// expanding a code is a copy within the output. The encoder keeps its trie as a dense child table (parent x byte
// -> code), cleared entry by entry on reset, so a lookup is one read.
struct CGifCodec::Lzw {
  size_t position[kTableSize];
  uint16_t length[kTableSize];
  uint16_t parent[kTableSize];
  uint8_t suffix[kTableSize];
  std::unique_ptr<uint16_t[]> child;  // kTableSize x 256, 0 = none
};

void CGifCodec::LzwDeleter::operator()(Lzw* p) const {
  delete p;
}

size_t CGifCodec::LzwDecode(const uint8_t* data, size_t length, int32_t minCodeSize, uint8_t* destination,
                            size_t destinationLength) {
  if (minCodeSize < 1 || minCodeSize > 11 || !destination || (!data && length)) return 0;
  if (!lzw_) lzw_.reset(new Lzw);
  Lzw& t = *lzw_;
  const int32_t clear = 1 << minCodeSize, end = clear + 1;

  int32_t next = 0, width = 0, limit = 0, prev = kNoCode;
  auto reset = [&] {
    next = clear + 2;
    width = minCodeSize + 1;
    limit = 1 << width;
    prev = kNoCode;
  };
  reset();

  uint64_t acc = 0;
  int32_t bits = 0;
  size_t in = 0, out = 0;
  size_t prevOut = 0, prevLength = 0;  // where and how long the previous code's string was written
  while (out < destinationLength) {
    if (bits < width) {
      if (length - in >= 4) {
        uint32_t word;
        std::memcpy(&word, data + in, 4);
        acc |= uint64_t(word) << bits;
        in += 4;
        bits += 32;
      } else {
        while (bits < width && in < length) {
          acc |= uint64_t(data[in++]) << bits;
          bits += 8;
        }
        if (bits < width) break;
      }
    }
    const int32_t code = int32_t(acc & ((1u << width) - 1));
    acc >>= width;
    bits -= width;

    if (code == clear) {
      reset();
      continue;
    }
    if (code == end) break;
    if (code > next || (code == next && prev == kNoCode)) continue;  // a code with no string

    if (prev != kNoCode && next < kTableSize) {
      // The new entry is the previous string and the first byte of this
      // one: it starts where the previous string was written.
      t.position[next] = prevOut;
      t.length[next] = uint16_t(prevLength + 1);
      if (++next == limit && width < 12) limit = 1 << ++width;
    }

    size_t n;
    if (code < clear) {
      destination[out] = uint8_t(code);
      n = 1;
    } else {
      n = t.length[code];
      const size_t from = t.position[code];
      const size_t room = destinationLength - out;
      const size_t copy = n < room ? n : room;
      uint8_t* d = destination + out;
      const uint8_t* s = destination + from;
      if (from + copy <= out) {
        std::memcpy(d, s, copy);
      } else {
        for (size_t i = 0; i < copy; ++i) d[i] = s[i];  // the string runs into its own copy
      }
    }
    prevOut = out;
    prevLength = n;
    out += n;
    prev = code;
  }
  return out < destinationLength ? out : destinationLength;
}

std::vector<uint8_t> CGifCodec::LzwEncode(const uint8_t* indices, size_t count, int32_t minCodeSize) {
  if (minCodeSize < 2 || minCodeSize > 8) minCodeSize = 8;
  if (!lzw_) lzw_.reset(new Lzw);
  Lzw& t = *lzw_;
  if (!t.child) t.child = std::make_unique<uint16_t[]>(size_t(kTableSize) * 256);
  uint16_t* child = t.child.get();
  const int32_t clear = 1 << minCodeSize, end = clear + 1;
  const uint8_t rootMask = uint8_t(clear - 1);

  std::vector<uint8_t> out;
  out.reserve(count / 2 + 16);
  uint64_t acc = 0;
  int32_t bits = 0;
  auto put = [&](int32_t code, int32_t width) {
    acc |= uint64_t(code) << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  };

  int32_t next = clear + 2, width = minCodeSize + 1, limit = 1 << width;
  auto reset = [&] {
    for (int32_t c = clear + 2; c < next; ++c) child[size_t(t.parent[c]) * 256 + t.suffix[c]] = 0;
    next = clear + 2;
    width = minCodeSize + 1;
    limit = 1 << width;
  };

  put(clear, width);
  if (count > 0) {
    int32_t current = indices[0] & rootMask;
    size_t i = 1;
    for (;;) {
      uint8_t k = 0;
      while (i < count) {
        k = indices[i] & rootMask;
        const uint16_t c = child[size_t(current) * 256 + k];
        if (!c) break;
        current = c;
        ++i;
      }
      put(current, width);
      if (i >= count) break;
      // Add current + k, or clear the table when it is full.
      if (next == limit) {
        if (width == 12) {
          put(clear, 12);
          reset();
          current = k;
          ++i;
          continue;
        }
        limit = 1 << ++width;
      }
      t.parent[next] = uint16_t(current);
      t.suffix[next] = k;
      child[size_t(current) * 256 + k] = uint16_t(next);
      ++next;
      current = k;
      ++i;
    }
  }
  put(end, width);
  if (bits > 0) out.push_back(uint8_t(acc));
  reset();
  return out;
}
