// Huffman coder: encode (count, build, table, codes) and decode (table read,
// codes) of 1 MiB frame payloads in one stream and in eight segments, beside
// zlib's deflate and inflate in Huffman-only mode on the same bytes. The
// counter coded_bytes is the packed size (table included); compare it
// between the rows of one payload.
//
// Payloads (made here, deterministic):
//   dct   - quantised 8 x 8 DCT coefficients as signed bytes: a DC value,
//           then AC values whose spread falls with the zig-zag index, so most
//           high frequencies are zero.
//   delta - the run-length words of a raw delta frame: the byte difference
//           of two pictures where a third of the area moves (three in four
//           bytes unchanged, most others off by 1 to 3) and the rest stands
//           still (zero words, packed as runs 0x77000000 | k followed by the
//           word).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/pixel/huffman/huffman_coder.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kPayload = 1 << 20;

Bytes DctPayload() {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Bytes out;
  out.reserve(kPayload);
  while (out.size() < kPayload) {
    out.push_back(static_cast<uint8_t>(static_cast<int8_t>(static_cast<int>(u(rng) * 60) - 30)));  // DC delta
    for (int k = 1; k < 64 && out.size() < kPayload; ++k) {
      // Laplacian with a scale that falls along the zig-zag order, rounded
      // the way a quantiser rounds (dead zone around 0).
      const double scale = 6.0 * std::exp(-k / 10.0);
      const double magnitude = -scale * std::log(1.0 - u(rng));
      int v = static_cast<int>(magnitude + 0.3);
      if (u(rng) < 0.5) v = -v;
      v = std::max(-127, std::min(127, v));
      out.push_back(static_cast<uint8_t>(static_cast<int8_t>(v)));
    }
  }
  return out;
}

Bytes DeltaPayload() {
  std::mt19937 rng(4321);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int width = 1920 * 3 / 2;  // bytes per row of a block-layout 1080p frame
  Bytes words;
  uint32_t run = 0, runWord = 0;
  auto flush = [&]() {
    if (run == 0) return;
    auto put = [&](uint32_t w) {
      for (int i = 0; i < 4; ++i) words.push_back(static_cast<uint8_t>(w >> (8 * i)));
    };
    if (run == 1) {
      if ((runWord >> 24) == 0x77) put(0x77000001);
    } else {
      put(0x77000000 | run);
    }
    put(runWord);
    run = 0;
  };
  for (int row = 0; words.size() < kPayload; ++row) {
    // Moving region: a third of each row, shifting from row to row.
    const int moveStart = (row * 7) % width, moveEnd = moveStart + width / 3;
    for (int x = 0; x < width; x += 4) {
      uint32_t w = 0;
      for (int b = 0; b < 4; ++b) {
        const int pos = x + b;
        int d = 0;
        if (pos >= moveStart && pos < moveEnd) {
          const double r = u(rng);
          d = r < 0.75 ? 0 : r < 0.96 ? (u(rng) < 0.5 ? 1 : -1) * (1 + int(u(rng) * 3)) : int(u(rng) * 64) - 32;
        }
        w |= uint32_t(uint8_t(d)) << (8 * b);
      }
      if (run && (w != runWord || run == 0xFFFFFF)) flush();
      runWord = w;
      ++run;
    }
  }
  flush();
  words.resize(kPayload);
  return words;
}

const Bytes& Payload(int64_t which) {
  static const Bytes dct = DctPayload();
  static const Bytes delta = DeltaPayload();
  return which == 0 ? dct : delta;
}

const char* PayloadName(int64_t which) {
  return which == 0 ? "dct" : "delta";
}

struct Coded {
  Bytes bytes;
  int64_t startBits[8];
  size_t size;
};

// The engine's layout: table from bit 96, the codes right after it.
size_t Encode(CHuffmanCoder& coder, const Bytes& data, bool canonical, int32_t segments, Coded& out) {
  HuffmanCode table[256];
  coder.BuildCodes(data.data(), data.size(), canonical, table);
  int64_t pos = 96;
  if (canonical) {
    coder.WriteCanonicalTable(out.bytes.data(), out.bytes.size(), &pos);
  } else {
    coder.WriteTable(out.bytes.data(), out.bytes.size(), &pos);
  }
  if (!HuffmanEncodeSegments(table, data.data(), data.size(), segments, out.bytes.data(), out.bytes.size(), &pos,
                             out.startBits)) {
    return 0;
  }
  out.size = static_cast<size_t>((pos + 7) / 8);
  return out.size;
}

// Args: payload (0 dct, 1 delta), segments (1, 8), table form (0 frequency,
// 1 canonical).
void BM_HuffmanEncode(benchmark::State& state) {
  const Bytes& data = Payload(state.range(0));
  const int32_t segments = static_cast<int32_t>(state.range(1));
  const bool canonical = state.range(2) != 0;
  CHuffmanCoder coder;
  Coded coded{Bytes(data.size() * 3 + 2048), {}, 0};
  for (auto _ : state) benchmark::DoNotOptimize(Encode(coder, data, canonical, segments, coded));
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
  state.counters["coded_bytes"] = double(coded.size + (segments == 8 ? 32 : 0));
  state.SetLabel(std::string(PayloadName(state.range(0))) + (canonical ? " canonical" : " frequency"));
}
BENCHMARK(BM_HuffmanEncode)->ArgsProduct({{0, 1}, {1, 8}, {0, 1}})->UseRealTime();

void BM_HuffmanDecode(benchmark::State& state) {
  const Bytes& data = Payload(state.range(0));
  const int32_t segments = static_cast<int32_t>(state.range(1));
  const bool canonical = state.range(2) != 0;
  CHuffmanCoder encoder;
  Coded coded{Bytes(data.size() * 3 + 2048), {}, 0};
  Encode(encoder, data, canonical, segments, coded);
  coded.bytes.resize(coded.size);
  CHuffmanCoder decoder;
  Bytes out(data.size());
  for (auto _ : state) {
    int64_t pos = 96;
    const bool read = canonical ? decoder.ReadCanonicalTable(coded.bytes.data(), coded.bytes.size(), &pos)
                                : decoder.ReadTable(coded.bytes.data(), coded.bytes.size(), &pos);
    if (!read || !decoder.DecodeSegments(coded.bytes.data(), coded.bytes.size(), coded.startBits, segments, out.data(),
                                         out.size())) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  if (out != data) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
  state.SetLabel(std::string(PayloadName(state.range(0))) + (canonical ? " canonical" : " frequency"));
}
BENCHMARK(BM_HuffmanDecode)->ArgsProduct({{0, 1}, {1, 8}, {0, 1}})->UseRealTime();

// Raw deflate (no header, no checksum) in Huffman-only mode, one call.
void BM_ZlibHuffmanOnlyDeflate(benchmark::State& state) {
  const Bytes& data = Payload(state.range(0));
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY) != Z_OK) {
    state.SkipWithError("deflateInit2");
    return;
  }
  Bytes out(deflateBound(&z, data.size()));
  size_t coded = 0;
  for (auto _ : state) {
    deflateReset(&z);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
      state.SkipWithError("deflate");
      break;
    }
    coded = z.total_out;
  }
  deflateEnd(&z);
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
  state.counters["coded_bytes"] = double(coded);
  state.SetLabel(PayloadName(state.range(0)));
}
BENCHMARK(BM_ZlibHuffmanOnlyDeflate)->Arg(0)->Arg(1)->UseRealTime();

void BM_ZlibHuffmanOnlyInflate(benchmark::State& state) {
  const Bytes& data = Payload(state.range(0));
  z_stream d{};
  deflateInit2(&d, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY);
  Bytes coded(deflateBound(&d, data.size()));
  d.next_in = const_cast<Bytef*>(data.data());
  d.avail_in = static_cast<uInt>(data.size());
  d.next_out = coded.data();
  d.avail_out = static_cast<uInt>(coded.size());
  deflate(&d, Z_FINISH);
  coded.resize(d.total_out);
  deflateEnd(&d);

  z_stream z{};
  inflateInit2(&z, -15);
  Bytes out(data.size());
  for (auto _ : state) {
    inflateReset(&z);
    z.next_in = coded.data();
    z.avail_in = static_cast<uInt>(coded.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) {
      state.SkipWithError("inflate");
      break;
    }
  }
  inflateEnd(&z);
  if (out != data) state.SkipWithError("inflated bytes differ");
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
  state.SetLabel(PayloadName(state.range(0)));
}
BENCHMARK(BM_ZlibHuffmanOnlyInflate)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
