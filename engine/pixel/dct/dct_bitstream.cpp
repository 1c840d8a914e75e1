#include "engine/pixel/dct/dct_bitstream.h"

#include <algorithm>
#include <array>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace dct {

// ---------------------------------------------------------------- codes

namespace {

// Value of m in n bits: m itself when its top bit is set, else negative.
inline int32_t ValueOf(uint32_t m, int32_t n) {
  const uint32_t half = 1u << (n - 1);
  return m >= half ? static_cast<int32_t>(m) : -static_cast<int32_t>(m + half);
}

// Reads a value code (the first two bits are not both zero). The slow path
// of long codes, kept out of the readers' loops.
__attribute__((noinline)) int32_t ReadValue(BitReader& r, uint64_t x) {
  int32_t n, plen;
  const uint32_t idx = static_cast<uint32_t>(x >> 2) & 3;
  switch (x & 3) {
    case 1:  // 1 0 b: 1 or 2 bits
      n = 1 + (idx & 1);
      plen = 3;
      break;
    case 2:  // 0 1 b b: 3..6 bits
      n = 3 + static_cast<int32_t>(idx);
      plen = 4;
      break;
    default:  // 1 1 b b (b): 7..11 bits
      if (idx < 3) {
        n = 7 + static_cast<int32_t>(idx);
        plen = 4;
      } else {
        n = 10 + static_cast<int32_t>((x >> 4) & 1);
        plen = 5;
      }
      break;
  }
  const uint32_t m = static_cast<uint32_t>(x >> plen) & ((1u << n) - 1);
  r.Skip(plen + n);
  return ValueOf(m, n);
}

// Fast table for the common short symbols: the low 11 bits of the stream
// give the whole symbol when it is at most 11 bits long.
struct FastSymbol {
  int16_t value;   // non-zero: a value
  uint8_t length;  // 0: not in the table
  uint8_t run;     // zeros of a run code
};
constexpr int32_t kFastBits = 11;

template <bool kLong>
std::array<FastSymbol, 1u << kFastBits> BuildFastTable() {
  std::array<FastSymbol, 1u << kFastBits> t{};
  for (uint32_t x = 0; x < t.size(); ++x) {
    FastSymbol s{0, 0, 0};
    if ((x & 3) == 0) {
      if (kLong) {
        if ((x & 4) == 0) {
          s = {0, 3, 1};
        } else {
          const uint32_t b = (x >> 3) & 15;
          if (b >= 2) s = {0, 7, static_cast<uint8_t>(b + 1)};
        }
      } else if ((x & 4) == 0) {
        s = {0, 7, static_cast<uint8_t>(((x >> 3) & 15) + 1)};
      }
    } else {
      int32_t n, plen;
      const uint32_t idx = (x >> 2) & 3;
      if ((x & 3) == 1) {
        n = 1 + (idx & 1);
        plen = 3;
      } else if ((x & 3) == 2) {
        n = 3 + static_cast<int32_t>(idx);
        plen = 4;
      } else {
        n = idx < 3 ? 7 + static_cast<int32_t>(idx) : 11;
        plen = idx < 3 ? 4 : 5;
      }
      if (plen + n <= kFastBits) {
        const uint32_t m = (x >> plen) & ((1u << n) - 1);
        s = {static_cast<int16_t>(ValueOf(m, n)), static_cast<uint8_t>(plen + n), 0};
      }
    }
    t[x] = s;
  }
  return t;
}

const std::array<FastSymbol, 1u << kFastBits> kFastShort = BuildFastTable<false>();
const std::array<FastSymbol, 1u << kFastBits> kFastLong = BuildFastTable<true>();

template <bool kLong>
__attribute__((always_inline)) inline int32_t ReadSymbol(BitReader& r, int32_t* run) {
  r.Refill();
  const uint64_t x = r.Peek();
  const FastSymbol& f = (kLong ? kFastLong : kFastShort)[x & ((1u << kFastBits) - 1)];
  if (f.length) {
    r.Skip(f.length);
    *run = f.run;
    return f.value;
  }
  if ((x & 3) != 0) return ReadValue(r, x);
  if (!kLong) {
    // 0 0 1, then a 10-bit count (the 4-bit form is in the fast table).
    *run = static_cast<int32_t>((x >> 3) & 1023) + 1;
    r.Skip(13);
    return 0;
  }
  // 0 0 1 then b = 0 (10-bit count) or 1 (16-bit count).
  if (((x >> 3) & 15) == 0) {
    *run = static_cast<int32_t>((x >> 7) & 1023) + 1;
    r.Skip(17);
  } else {
    *run = static_cast<int32_t>((x >> 7) & 0xFFFF) + 1;
    r.Skip(23);
  }
  return 0;
}

// Zig-zag position of every natural index.
constexpr std::array<uint8_t, 64> kNaturalToZigZag = [] {
  std::array<uint8_t, 64> t{};
  for (int32_t e = 0; e < 64; ++e) t[kZigZag[e]] = static_cast<uint8_t>(e);
  return t;
}();

// Per byte of a natural-order mask (8 natural positions) the same bits at
// their zig-zag positions.
const std::array<std::array<uint64_t, 256>, 8> kZigZagBits = [] {
  std::array<std::array<uint64_t, 256>, 8> t{};
  for (int32_t byte = 0; byte < 8; ++byte)
    for (int32_t v = 0; v < 256; ++v) {
      uint64_t m = 0;
      for (int32_t j = 0; j < 8; ++j)
        if (v & (1 << j)) m |= uint64_t{1} << kNaturalToZigZag[8 * byte + j];
      t[byte][v] = m;
    }
  return t;
}();

// The non-zero entries of a block as a zig-zag-ordered bit mask.
inline uint64_t ZigZagMask(const int16_t* block) {
  uint64_t natural = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  for (int32_t i = 0; i < 4; ++i) {
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), zero);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8)), zero);
    const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
    natural |= static_cast<uint64_t>(~zeros & 0xFFFFu) << (16 * i);
  }
#else
  for (int32_t k = 0; k < 64; ++k)
    if (block[k]) natural |= uint64_t{1} << k;
#endif
  uint64_t zz = 0;
  for (int32_t byte = 0; byte < 8; ++byte) {
    const uint32_t v = static_cast<uint32_t>(natural >> (8 * byte)) & 0xFF;
    if (v) zz |= kZigZagBits[byte][v];
  }
  return zz;
}

inline int16_t Dequantise(int32_t v, int16_t q) {
  return static_cast<int16_t>(v * q);
}

inline int16_t Apply(InterOp op, int16_t old, int32_t v, int16_t q) {
  const int32_t d = v * q;
  switch (op) {
    case InterOp::kAdd: return static_cast<int16_t>(old + d);
    case InterOp::kSubtract: return static_cast<int16_t>(old - d);
    default: return static_cast<int16_t>(d);
  }
}

// Pending zeros of a writer, written before the next value and at the end
// of the unit; a run that reaches the code's limit is written at once. In
// open mode the zeros before the first value are counted, not written.
// The coder works on its own copy of the writer (so that the writer's state
// stays in registers while bytes are stored) and hands it back on
// destruction.
template <bool kLong>
class RunCoder {
 public:
  RunCoder(BitWriter& w, const ValueCode* codes, bool open) : out_(w), w_(w), codes_(codes), open_(open) {}
  ~RunCoder() { out_ = w_; }
  RunCoder(const RunCoder&) = delete;
  RunCoder& operator=(const RunCoder&) = delete;
  void Zeros(int64_t n) { pending_ += n; }
  void Value(int32_t v) {
    v = std::clamp(v, -kMaxCodedValue, kMaxCodedValue);
    const ValueCode vc = codes_[v + kMaxCodedValue];
    uint32_t code = vc.code;
    int32_t length = vc.length;
    if (open_ && !any_) {
      leading_ = pending_;
    } else if (pending_ > 0 && pending_ <= 16) {
      // A short run and the value go out as one code (at most 23 bits).
      const uint32_t rl = kLong ? (pending_ == 1 ? 3 : pending_ == 2 ? 6 : 7) : 7;
      const uint32_t rc = kLong ? (pending_ <= 2 ? 0u : 4u | static_cast<uint32_t>(pending_ - 1) << 3)
                                : static_cast<uint32_t>(pending_ - 1) << 3;
      code = rc | code << rl;
      length += static_cast<int32_t>(rl);
    } else {
      PutRuns(w_, pending_);
    }
    pending_ = 0;
    any_ = true;
    w_.Put(code, length);
  }
  void Flush() {
    PutRuns(w_, pending_);
    pending_ = 0;
  }
  // Open mode: hands the counted zeros over.
  void Close(OpenRuns* open) {
    open->anyValue = any_;
    open->leading = any_ ? leading_ : pending_;
    open->trailing = any_ ? pending_ : 0;
  }
  static void PutRuns(BitWriter& w, int64_t n) {
    constexpr int32_t kLimit = kLong ? kLongRunLimit : kShortRunLimit;
    for (; n >= kLimit; n -= kLimit) Put(w, kLimit);
    if (n > 0) Put(w, static_cast<int32_t>(n));
  }

 private:
  static void Put(BitWriter& w, int32_t n) {
    if (kLong)
      PutLongRun(w, n);
    else
      PutShortRun(w, n);
  }
  BitWriter& out_;
  BitWriter w_;
  const ValueCode* codes_;
  bool open_;
  bool any_ = false;
  int64_t pending_ = 0;
  int64_t leading_ = 0;
};

inline int32_t Ctz(uint64_t m) {
  return __builtin_ctzll(m);
}

// Codes the set positions of `mask` (positions first..63) of one block, the
// block's values in natural order; the zeros in between go to the run coder.
template <bool kLong>
inline void CodeBlock(RunCoder<kLong>& rc, const int16_t* blk, uint64_t mask, int32_t first) {
  int32_t last = first - 1;
  while (mask) {
    const int32_t e = Ctz(mask);
    mask &= mask - 1;
    rc.Zeros(e - last - 1);
    rc.Value(blk[kZigZag[e]]);
    last = e;
  }
  rc.Zeros(63 - last);
}

// The DC difference of a key-frame block (the DC place itself).
template <bool kLong>
inline void CodeDc(RunCoder<kLong>& rc, int32_t dc, int32_t* prevDc) {
  const int32_t diff = dc - *prevDc;
  *prevDc = dc;
  if (diff)
    rc.Value(diff);
  else
    rc.Zeros(1);
}

// Values of a plain inter block: cur - prev.
inline void InterValues(const int16_t* cur, const int16_t* prev, int16_t* out) {
  for (int32_t k = 0; k < 64; ++k) out[k] = static_cast<int16_t>(cur[k] - prev[k]);
}

}  // namespace

int32_t ReadShortSymbol(BitReader& r, int32_t* run) {
  return ReadSymbol<false>(r, run);
}
int32_t ReadLongSymbol(BitReader& r, int32_t* run) {
  return ReadSymbol<true>(r, run);
}

// ---------------------------------------------------------------- writers

namespace {

// QXV2 key rows: per block the DC difference and positions 1..63; every row
// ends its run.
void WriteKeyRowsV2(BitWriter& w, const ValueCode* codes, const int16_t* coef, int32_t bw, int32_t firstRow,
                    int32_t endRow) {
  RunCoder<false> rc(w, codes, false);
  int32_t prevDc = firstRow > 0 ? coef[(static_cast<size_t>(firstRow) * bw - 1) * 64] : 0;
  for (int32_t by = firstRow; by < endRow; ++by) {
    for (int32_t bx = 0; bx < bw; ++bx) {
      const int16_t* blk = coef + (static_cast<size_t>(by) * bw + bx) * 64;
      CodeDc(rc, blk[0], &prevDc);
      CodeBlock(rc, blk, ZigZagMask(blk) & ~uint64_t{1}, 1);
    }
    rc.Flush();
  }
}

// QXV2 inter rows: block after block, positions 0..63.
void WriteInterRowsV2(RunCoder<false>& rc, const int16_t* cur, const int16_t* prev, int32_t bw, int32_t firstRow,
                      int32_t endRow) {
  alignas(16) int16_t values[64];
  for (int64_t i = static_cast<int64_t>(firstRow) * bw; i < static_cast<int64_t>(endRow) * bw; ++i) {
    const int16_t* v = cur + 64 * i;
    if (prev) {
      InterValues(v, prev + 64 * i, values);
      v = values;
    }
    CodeBlock(rc, v, ZigZagMask(v), 0);
  }
}

// QXV3 rows: per block row the places are position-major (every block's
// position e, then position e + 1). The non-zero places are found through
// one bitmap of blocks per position, so the cost follows the values, not
// the places.
void WriteRowsV3(RunCoder<true>& rc, bool key, const int16_t* cur, const int16_t* prev, int32_t bw, int32_t firstRow,
                 int32_t endRow) {
  const int32_t words = (bw + 63) / 64;
  std::vector<uint64_t> byPosition(static_cast<size_t>(64) * words, 0);
  std::vector<int16_t> values(prev ? static_cast<size_t>(bw) * 64 : 0);
  int32_t prevDc = key && firstRow > 0 ? cur[(static_cast<size_t>(firstRow) * bw - 1) * 64] : 0;
  const int32_t first = key ? 1 : 0;  // key frames code the DC places first
  for (int32_t by = firstRow; by < endRow; ++by) {
    const int16_t* row = cur + static_cast<size_t>(by) * bw * 64;
    if (prev) {
      const int16_t* prow = prev + static_cast<size_t>(by) * bw * 64;
      for (int32_t b = 0; b < bw; ++b) InterValues(row + 64 * b, prow + 64 * b, values.data() + 64 * b);
      row = values.data();
    }
    uint64_t any = 0;
    for (int32_t b = 0; b < bw; ++b) {
      const int16_t* blk = row + 64 * b;
      if (key) CodeDc(rc, blk[0], &prevDc);
      uint64_t m = ZigZagMask(blk) >> first;
      any |= m;
      while (m) {
        const int32_t e = Ctz(m);
        m &= m - 1;
        byPosition[static_cast<size_t>(e) * words + b / 64] |= uint64_t{1} << (b % 64);
      }
    }
    int64_t last = -1;  // place of the last value in this row's position-major part
    while (any) {
      const int32_t e = Ctz(any);
      any &= any - 1;
      uint64_t* bits = &byPosition[static_cast<size_t>(e) * words];
      for (int32_t i = 0; i < words; ++i) {
        for (uint64_t m = bits[i]; m; m &= m - 1) {
          const int32_t b = 64 * i + Ctz(m);
          const int64_t place = static_cast<int64_t>(e) * bw + b;
          rc.Zeros(place - last - 1);
          rc.Value(row[64 * b + kZigZag[e + first]]);
          last = place;
        }
        bits[i] = 0;
      }
    }
    rc.Zeros(static_cast<int64_t>(64 - first) * bw - last - 1);
  }
}

}  // namespace

void WriteRows(BitWriter& w, const ValueCode* codes, Scan scan, const int16_t* cur, const int16_t* prev, int32_t width,
               int32_t firstRow, int32_t endRow, OpenRuns* open) {
  const int32_t bw = width / 8;
  if (scan == Scan::kKeyV2) {
    WriteKeyRowsV2(w, codes, cur, bw, firstRow, endRow);
    if (open) *open = OpenRuns{0, 0, true};
    return;
  }
  if (scan == Scan::kInterV2) {
    RunCoder<false> rc(w, codes, open != nullptr);
    WriteInterRowsV2(rc, cur, prev, bw, firstRow, endRow);
    if (open)
      rc.Close(open);
    else
      rc.Flush();
    return;
  }
  RunCoder<true> rc(w, codes, open != nullptr);
  WriteRowsV3(rc, scan == Scan::kKeyV3, cur, scan == Scan::kKeyV3 ? nullptr : prev, bw, firstRow, endRow);
  if (open)
    rc.Close(open);
  else
    rc.Flush();
}

void JoinSegment(BitWriter& out, bool longRuns, const uint8_t* bits, int64_t bitCount, const OpenRuns& open,
                 int64_t* pending) {
  *pending += open.leading;
  if (!open.anyValue) return;
  FinishSegments(out, longRuns, *pending);
  int64_t i = 0;
  for (; i + 32 <= bitCount; i += 32) {
    uint32_t word;
    std::memcpy(&word, bits + i / 8, 4);
    out.Put(word, 32);
  }
  for (; i < bitCount; i += 8) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(8, bitCount - i));
    out.Put(bits[i / 8] & ((1u << n) - 1), n);
  }
  *pending = open.trailing;
}

void FinishSegments(BitWriter& out, bool longRuns, int64_t pending) {
  if (longRuns)
    RunCoder<true>::PutRuns(out, pending);
  else
    RunCoder<false>::PutRuns(out, pending);
}

void WriteMotionMaps(BitWriter& w, const ValueCode* codes, const int16_t* mx, const int16_t* my, int32_t count) {
  RunCoder<true> rc(w, codes, false);
  for (const int16_t* map : {mx, my}) {
    for (int32_t i = 0; i < count; ++i) {
      if (map[i])
        rc.Value(map[i]);
      else
        rc.Zeros(1);
    }
    rc.Flush();
  }
}

// ---------------------------------------------------------------- readers

namespace {

// The position-major places of a QXV3 row from position `e` on: position e
// of every block, then position e + 1. Each value goes to store(block,
// position, value); zeros still pending at the row's end carry over.
template <class Store>
inline void WalkRowV3(BitReader& r, int32_t bw, int32_t e, int32_t& pending, Store store) {
  int32_t b = 0, run = pending;
  pending = 0;
  for (;;) {
    if (run) {
      // Zeros: step over them (most runs are shorter than a row of blocks,
      // so stepping beats dividing); what passes the row's end carries over.
      const int32_t left = (64 - e) * bw - b;
      if (run >= left) {
        pending = run - left;
        return;
      }
      for (b += run; b >= bw; b -= bw) ++e;
    }
    if (const int32_t v = ReadSymbol<true>(r, &run)) {
      store(b, e, v);
      run = 0;
      if (++b == bw) {
        b = 0;
        if (++e == 64) return;
      }
    }
  }
}

}  // namespace

PlaneReader::PlaneReader(const BitReader& r, Scan scan, InterOp op, int16_t* coef, int32_t width, int32_t height,
                         const int16_t* table, uint8_t* flags)
    : r_(r), scan_(scan), op_(op), coef_(coef), bw_(width / 8), bh_(height / 8), table_(table), flags_(flags) {}

void PlaneReader::ReadRows(int32_t endRow) {
  endRow = std::min(endRow, bh_);
  for (; row_ < endRow; ++row_) {
    int16_t* row = coef_ + static_cast<size_t>(row_) * bw_ * 64;
    uint8_t* flags = flags_ ? flags_ + static_cast<size_t>(row_) * bw_ : nullptr;
    switch (scan_) {
      case Scan::kKeyV2: KeyRowV2(row); break;
      case Scan::kKeyV3: KeyRowV3(row); break;
      case Scan::kInterV2: InterRow<false>(row, flags); break;
      case Scan::kInterV3: InterRow<true>(row, flags); break;
    }
  }
}

// QXV2 key row: block by block, the DC difference then positions 1..63; the
// row's runs end with it. The row works on a local copy of the bit reader
// (kept in registers).
void PlaneReader::KeyRowV2(int16_t* row) {
  BitReader r = r_;
  const int16_t* table = table_;
  uint32_t acc = acc_;
  int32_t pending = 0, run = 0;
  std::memset(row, 0, static_cast<size_t>(bw_) * 128);
  for (int32_t b = 0; b < bw_; ++b) {
    int16_t* blk = row + 64 * b;
    if (pending) {
      --pending;
    } else if (const int32_t v = ReadSymbol<false>(r, &run)) {
      acc += static_cast<uint32_t>(v);
    } else {
      pending = run - 1;
    }
    blk[0] = static_cast<int16_t>(acc * static_cast<uint32_t>(table[0]));
    int32_t e = 1;
    while (e < 64) {
      if (pending) {
        const int32_t s = std::min(pending, 64 - e);
        e += s;
        pending -= s;
      } else if (const int32_t v = ReadSymbol<false>(r, &run)) {
        blk[kZigZag[e]] = Dequantise(v, table[e]);
        ++e;
      } else {
        pending = run;
      }
    }
  }
  acc_ = acc;
  r_ = r;
}

// QXV3 key row: the DC places of the row, then position by position; runs
// continue into the next row.
void PlaneReader::KeyRowV3(int16_t* row) {
  BitReader r = r_;
  const int16_t* table = table_;
  const int32_t bw = bw_;
  uint32_t acc = acc_;
  int32_t pending = pending_, run = 0;
  std::memset(row, 0, static_cast<size_t>(bw) * 128);
  for (int32_t b = 0; b < bw; ++b) {
    if (pending) {
      --pending;
    } else if (const int32_t v = ReadSymbol<true>(r, &run)) {
      acc += static_cast<uint32_t>(v);
    } else {
      pending = run - 1;
    }
    row[64 * b] = static_cast<int16_t>(acc * static_cast<uint32_t>(table[0]));
  }
  WalkRowV3(r, bw, 1, pending,
            [&](int32_t b, int32_t e, int32_t v) { row[64 * b + kZigZag[e]] = Dequantise(v, table[e]); });
  acc_ = acc;
  pending_ = pending;
  r_ = r;
}

// Inter rows: QXV2 block after block (positions 0..63), QXV3 position by
// position across the row; runs continue into the next row either way.
template <bool kLong>
void PlaneReader::InterRow(int16_t* row, uint8_t* flags) {
  BitReader r = r_;
  const int16_t* table = table_;
  const InterOp op = op_;
  const int32_t bw = bw_;
  int32_t pending = pending_, run = 0;
  if constexpr (!kLong) {
    // Place p of the row: block p / 64, position p % 64.
    const int32_t places = 64 * bw;
    int32_t p = 0;
    while (p < places) {
      if (pending) {
        const int32_t s = std::min(pending, places - p);
        p += s;
        pending -= s;
      } else if (const int32_t v = ReadSymbol<false>(r, &run)) {
        const int32_t e = p & 63;
        int16_t& c = row[(p & ~63) + kZigZag[e]];
        c = Apply(op, c, v, table[e]);
        if (flags) flags[p >> 6] = 1;
        ++p;
      } else {
        pending = run;
      }
    }
  } else {
    WalkRowV3(r, bw, 0, pending, [&](int32_t b, int32_t e, int32_t v) {
      int16_t& c = row[64 * b + kZigZag[e]];
      c = Apply(op, c, v, table[e]);
      if (flags) flags[b] = 1;
    });
  }
  pending_ = pending;
  r_ = r;
}

void ReadMotionMaps(BitReader& r, int16_t* mx, int16_t* my, int32_t count) {
  int32_t run = 0;
  for (int16_t* map : {mx, my}) {
    // A run never continues into the next map: excess zeros are dropped.
    int32_t pending = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (pending) {
        --pending;
        map[i] = 0;
      } else if (const int32_t v = ReadSymbol<true>(r, &run)) {
        map[i] = static_cast<int16_t>(v);
      } else {
        map[i] = 0;
        pending = run - 1;
      }
    }
  }
}

}  // namespace dct
