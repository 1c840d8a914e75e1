// Fuzz target: the two table readers and the decoder on arbitrary bytes, and
// the encoder's round trip on arbitrary data.
//
// Input: byte 0 = mode, bytes 1..2 = symbol count (little-endian), then the
// body. Mode bit 0: canonical form; bit 1: eight segments; bit 2: round trip
// (the body is data to code and decode again); bits 4..6: the table's start
// bit. Otherwise the body is read as a table followed by codes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/pixel/huffman/huffman_coder.h"

namespace {

void RoundTrip(const uint8_t* data, size_t size, bool canonical, int32_t segments) {
  CHuffmanCoder encoder;
  HuffmanCode table[256];
  encoder.BuildCodes(data, size, canonical, table);
  for (const HuffmanCode& c : table) {
    if (c.length > kHuffmanMaxCodeLength) std::abort();
  }
  std::vector<uint8_t> packed(1100 + size * 3);
  int64_t pos = 0;
  const bool written = canonical ? encoder.WriteCanonicalTable(packed.data(), packed.size(), &pos)
                                 : encoder.WriteTable(packed.data(), packed.size(), &pos) > 0;
  if (!written) std::abort();
  const int64_t tableEnd = pos;
  int64_t starts[8];
  if (!HuffmanEncodeSegments(table, data, size, segments, packed.data(), packed.size(), &pos, starts)) std::abort();
  packed.resize(static_cast<size_t>((pos + 7) / 8));

  CHuffmanCoder decoder;
  int64_t readPos = 0;
  const bool read = canonical ? decoder.ReadCanonicalTable(packed.data(), packed.size(), &readPos)
                              : decoder.ReadTable(packed.data(), packed.size(), &readPos);
  if (!read || readPos != tableEnd) std::abort();
  std::vector<uint8_t> out(size);
  if (!decoder.DecodeSegments(packed.data(), packed.size(), starts, segments, out.data(), size)) std::abort();
  if (size && std::memcmp(out.data(), data, size) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const size_t count = static_cast<size_t>(data[1] | (data[2] << 8)) % 8192;
  const uint8_t* body = data + 3;
  const size_t bodySize = size - 3;
  const bool canonical = mode & 1;
  const int32_t segments = (mode & 2) ? 8 : 1;

  if (mode & 4) {
    RoundTrip(body, bodySize, canonical, segments);
    return 0;
  }

  // The body on the heap at its exact size, so that any read past it is seen
  // by the address sanitizer.
  std::vector<uint8_t> stream(body, body + bodySize);
  CHuffmanCoder coder;
  int64_t pos = (mode >> 4) & 7;
  const bool read = canonical ? coder.ReadCanonicalTable(stream.data(), stream.size(), &pos)
                              : coder.ReadTable(stream.data(), stream.size(), &pos);
  if (!read) return 0;
  std::vector<uint8_t> out(count);
  if (segments == 1) {
    coder.Decode(stream.data(), stream.size(), pos, out.data(), count);
  } else {
    // Segment starts spread over the stream from the position after the
    // table, some of them out of range.
    int64_t starts[8];
    const int64_t span = static_cast<int64_t>(stream.size()) * 8 - pos + 16;
    for (int32_t i = 0; i < 8; ++i) starts[i] = pos + span * i / 8 - 8;
    starts[0] = pos;
    coder.DecodeSegments(stream.data(), stream.size(), starts, 8, out.data(), count);
  }
  return 0;
}
