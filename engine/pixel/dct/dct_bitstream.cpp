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

// The non-zero entries of a block (or of cur - prev) in natural order, one
// bit per entry.
inline uint64_t NaturalMask(const int16_t* block, const int16_t* prev) {
  uint64_t natural = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const auto load = [](const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  for (int32_t i = 0; i < 4; ++i) {
    __m128i a = load(block + 16 * i), b = load(block + 16 * i + 8);
    if (prev) {
      // cur - prev is zero exactly where cur equals prev (16-bit wrap).
      a = _mm_sub_epi16(a, load(prev + 16 * i));
      b = _mm_sub_epi16(b, load(prev + 16 * i + 8));
    }
    const __m128i za = _mm_cmpeq_epi16(a, zero), zb = _mm_cmpeq_epi16(b, zero);
    const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(za, zb)));
    natural |= static_cast<uint64_t>(~zeros & 0xFFFFu) << (16 * i);
  }
#else
  for (int32_t k = 0; k < 64; ++k)
    if (static_cast<int16_t>(block[k] - (prev ? prev[k] : 0))) natural |= uint64_t{1} << k;
#endif
  return natural;
}

// A natural-order mask in zig-zag order: one look-up per byte.
inline uint64_t ToZigZag(uint64_t natural) {
  if (!natural) return 0;
  const auto part = [natural](int32_t byte) { return kZigZagBits[byte][(natural >> (8 * byte)) & 0xFF]; };
  return (part(0) | part(1)) | (part(2) | part(3)) | ((part(4) | part(5)) | (part(6) | part(7)));
}

// The non-zero entries of a block as a zig-zag-ordered bit mask.
inline uint64_t ZigZagMask(const int16_t* block, const int16_t* prev = nullptr) {
  return ToZigZag(NaturalMask(block, prev));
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

// Run codes of 0..16 zeros (0: no code), short and long.
struct RunCode {
  uint32_t code;
  int32_t length;
};
constexpr std::array<std::array<RunCode, 17>, 2> kRunCodes = [] {
  std::array<std::array<RunCode, 17>, 2> t{};
  for (int32_t n = 1; n <= 16; ++n) {
    t[0][n] = {static_cast<uint32_t>(n - 1) << 3, 7};
    t[1][n] = n == 1 ? RunCode{0, 3} : n == 2 ? RunCode{0, 6} : RunCode{4u | static_cast<uint32_t>(n - 1) << 3, 7};
  }
  return t;
}();

// Pending zeros of a writer, written before the next value and at the end
// of the unit; a run that reaches the code's limit is written at once. In
// open mode the zeros before the first value are counted, not written.
// The coder works on its own copy of the writer (so that the writer's state
// stays in registers while bytes are stored) and hands it back on
// destruction.
template <bool kLong>
class RunCoder {
 public:
  RunCoder(BitWriter& w, const ValueCode* codes, bool open)
      : out_(w), w_(w), codes_(codes), pending_(open ? kFirst : 0) {}
  ~RunCoder() { out_ = w_; }
  RunCoder(const RunCoder&) = delete;
  RunCoder& operator=(const RunCoder&) = delete;
  void Zeros(int64_t n) { pending_ += n; }
  __attribute__((always_inline)) void Value(int32_t v) {
    v = std::clamp(v, -kMaxCodedValue, kMaxCodedValue);
    uint32_t entry;  // the ValueCode: code in the low half, length in the high
    static_assert(sizeof(ValueCode) == 4);
    std::memcpy(&entry, codes_ + v + kMaxCodedValue, 4);
    if (pending_ >= kLimit) [[unlikely]]
      LongPending();
    // The pending run (if any) and the value go out as one code of at most
    // 23 + 16 bits; the run code is chosen without branches.
    const int64_t n = pending_;
    const RunCode small = kRunCodes[kLong][std::min<int64_t>(n, 16)];
    const uint64_t count = static_cast<uint64_t>(n - 1);
    uint64_t runCode;
    int32_t runLength;
    if constexpr (kLong) {
      runCode = (n > 1024 ? 12u : 4u) | count << 7;
      runLength = n > 1024 ? 23 : 17;
    } else {
      runCode = 4u | count << 3;
      runLength = 13;
    }
    runCode = n > 16 ? runCode : small.code;
    runLength = n > 16 ? runLength : small.length;
    pending_ = 0;
    w_.Put(runCode | static_cast<uint64_t>(entry & 0xFFFF) << runLength, runLength + static_cast<int32_t>(entry >> 16));
  }
  void Flush() {
    PutRuns(w_, pending_);
    pending_ = 0;
  }
  // Open mode: hands the counted zeros over.
  void Close(OpenRuns* open) {
    const bool any = pending_ < kFirst;
    open->anyValue = any;
    open->leading = any ? leading_ : pending_ - kFirst;
    open->trailing = any ? pending_ : 0;
  }
  static void PutRuns(BitWriter& w, int64_t n) {
    for (; n >= kLimit; n -= kLimit) Put(w, kLimit);
    if (n > 0) Put(w, static_cast<int32_t>(n));
  }

 private:
  // Open mode counts the zeros before the first value from this offset, so
  // that one test sends both them and long runs off the common path.
  static constexpr int64_t kFirst = int64_t{1} << 48;
  static constexpr int32_t kLimit = kLong ? kLongRunLimit : kShortRunLimit;
  // The zeros before the first value in open mode, or runs too long for
  // one code: all but the last part of the run are written here.
  __attribute__((noinline)) void LongPending() {
    if (pending_ >= kFirst) {
      leading_ = pending_ - kFirst;
      pending_ = 0;
      return;
    }
    for (; pending_ >= kLimit; pending_ -= kLimit) Put(w_, kLimit);
  }
  static void Put(BitWriter& w, int32_t n) {
    if (kLong)
      PutLongRun(w, n);
    else
      PutShortRun(w, n);
  }
  BitWriter& out_;
  BitWriter w_;
  const ValueCode* codes_;
  int64_t pending_;
  int64_t leading_ = 0;
};

inline int32_t Ctz(uint64_t m) {
  return __builtin_ctzll(m);
}

// The value at natural index k of a block: the coefficient, or for plain
// inter frames its difference to the previous frame (16-bit wrap).
inline int32_t ValueAt(const int16_t* blk, const int16_t* prev, int32_t k) {
  return prev ? static_cast<int16_t>(blk[k] - prev[k]) : blk[k];
}

// Codes the set positions of `mask` (positions first..63) of one block, the
// block's values in natural order; the zeros in between go to the run coder.
template <bool kLong>
inline void CodeBlock(RunCoder<kLong>& rc, const int16_t* blk, const int16_t* prev, uint64_t mask, int32_t first) {
  int32_t last = first - 1;
  while (mask) {
    const int32_t e = Ctz(mask);
    mask &= mask - 1;
    rc.Zeros(e - last - 1);
    rc.Value(ValueAt(blk, prev, kZigZag[e]));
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

}  // namespace

int32_t ReadShortSymbol(BitReader& r, int32_t* run) {
  return ReadSymbol<false>(r, run);
}
int32_t ReadLongSymbol(BitReader& r, int32_t* run) {
  return ReadSymbol<true>(r, run);
}

// ---------------------------------------------------------------- writers

namespace {

// The writers take the coefficients (and the previous frame's) from the
// first row they code on, `rows` block rows of bw blocks.

// QXV2 key rows: per block the DC difference and positions 1..63; every row
// ends its run.
void WriteKeyRowsV2(BitWriter& w, const ValueCode* codes, const int16_t* coef, int32_t bw, int32_t rows,
                    int32_t prevDc) {
  RunCoder<false> rc(w, codes, false);
  for (int32_t by = 0; by < rows; ++by) {
    for (int32_t bx = 0; bx < bw; ++bx) {
      const int16_t* blk = coef + (static_cast<size_t>(by) * bw + bx) * 64;
      CodeDc(rc, blk[0], &prevDc);
      CodeBlock(rc, blk, nullptr, ZigZagMask(blk) & ~uint64_t{1}, 1);
    }
    rc.Flush();
  }
}

// QXV2 inter rows: block after block, positions 0..63.
void WriteInterRowsV2(RunCoder<false>& rc, const int16_t* cur, const int16_t* prev, int32_t bw, int32_t rows) {
  for (int64_t i = 0; i < static_cast<int64_t>(rows) * bw; ++i) {
    const int16_t* v = cur + 64 * i;
    const int16_t* p = prev ? prev + 64 * i : nullptr;
    CodeBlock(rc, v, p, ZigZagMask(v, p), 0);
  }
}

// QXV3 rows: per block row the places are position-major (every block's
// position e, then position e + 1). The non-zero places are found through
// one bitmap of blocks per position, so the cost follows the values, not
// the places.
void WriteRowsV3(RunCoder<true>& rc, bool key, const int16_t* cur, const int16_t* prev, int32_t bw, int32_t rows,
                 int32_t prevDc) {
  const int32_t words = (bw + 63) / 64;
  std::vector<uint64_t> byPosition(static_cast<size_t>(64) * words, 0);
  const int32_t first = key ? 1 : 0;  // key frames code the DC places first
  for (int32_t by = 0; by < rows; ++by) {
    const int16_t* row = cur + static_cast<size_t>(by) * bw * 64;
    const int16_t* prow = prev ? prev + static_cast<size_t>(by) * bw * 64 : nullptr;
    uint64_t any = 0;
    for (int32_t b = 0; b < bw; ++b) {
      const int16_t* blk = row + 64 * b;
      if (key) CodeDc(rc, blk[0], &prevDc);
      uint64_t m = ZigZagMask(blk, prow ? prow + 64 * b : nullptr) >> first;
      any |= m;
      uint64_t* column = &byPosition[b / 64];
      const uint64_t bit = uint64_t{1} << (b % 64);
      while (m) {
        const int32_t e = Ctz(m);
        m &= m - 1;
        column[static_cast<size_t>(e) * words] |= bit;
      }
    }
    int64_t last = -1;  // place of the last value in this row's position-major part
    while (any) {
      const int32_t e = Ctz(any);
      any &= any - 1;
      uint64_t* bits = &byPosition[static_cast<size_t>(e) * words];
      const int32_t k = kZigZag[e + first];
      for (int32_t i = 0; i < words; ++i) {
        for (uint64_t m = bits[i]; m; m &= m - 1) {
          const int32_t b = 64 * i + Ctz(m);
          const int64_t place = static_cast<int64_t>(e) * bw + b;
          rc.Zeros(place - last - 1);
          rc.Value(ValueAt(row + 64 * b, prow ? prow + 64 * b : nullptr, k));
          last = place;
        }
        bits[i] = 0;
      }
    }
    rc.Zeros(static_cast<int64_t>(64 - first) * bw - last - 1);
  }
}

}  // namespace

void WriteRowsAfter(BitWriter& w, const ValueCode* codes, Scan scan, const int16_t* cur, const int16_t* prev,
                    int32_t width, int32_t prevDc, int32_t rows, OpenRuns* open) {
  const int32_t bw = width / 8;
  if (scan == Scan::kKeyV2) {
    WriteKeyRowsV2(w, codes, cur, bw, rows, prevDc);
    if (open) *open = OpenRuns{0, 0, true};
    return;
  }
  if (scan == Scan::kInterV2) {
    RunCoder<false> rc(w, codes, open != nullptr);
    WriteInterRowsV2(rc, cur, prev, bw, rows);
    if (open)
      rc.Close(open);
    else
      rc.Flush();
    return;
  }
  RunCoder<true> rc(w, codes, open != nullptr);
  WriteRowsV3(rc, scan == Scan::kKeyV3, cur, scan == Scan::kKeyV3 ? nullptr : prev, bw, rows, prevDc);
  if (open)
    rc.Close(open);
  else
    rc.Flush();
}

void WriteRows(BitWriter& w, const ValueCode* codes, Scan scan, const int16_t* cur, const int16_t* prev, int32_t width,
               int32_t firstRow, int32_t endRow, OpenRuns* open) {
  const size_t at = static_cast<size_t>(firstRow) * width * 8;
  const int32_t prevDc = firstRow > 0 ? cur[at - 64] : 0;
  WriteRowsAfter(w, codes, scan, cur + at, prev ? prev + at : nullptr, width, prevDc, endRow - firstRow, open);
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

// One look-up gives every symbol the low kFastBits bits of the stream hold
// completely: the zero runs at the front and the value that ends them (most
// values follow a short run, so a run and its value usually take one
// look-up). Entries of length 0 start with a symbol longer than the window;
// they go through ReadSymbol one symbol at a time.
struct RunValue {
  int16_t value;      // 0: the entry holds zeros only
  uint8_t zeros;      // zeros before the value
  uint8_t length;     // bits of the whole entry; 0: read one symbol instead
  uint8_t runLength;  // bits of the zeros alone
};

template <bool kLong>
std::array<RunValue, 1u << kFastBits> BuildRunValueTable() {
  const auto& one = kLong ? kFastLong : kFastShort;
  std::array<RunValue, 1u << kFastBits> t{};
  for (uint32_t x = 0; x < t.size(); ++x) {
    RunValue e{0, 0, 0, 0};
    int32_t pos = 0;
    while (pos < kFastBits) {
      // The symbol at bit pos, if it ends inside the window.
      const FastSymbol& s = one[(x >> pos) & ((1u << kFastBits) - 1)];
      if (!s.length || pos + s.length > kFastBits) break;
      pos += s.length;
      if (s.value) {
        e.value = s.value;
        break;
      }
      e.zeros = static_cast<uint8_t>(e.zeros + s.run);
      e.runLength = static_cast<uint8_t>(pos);
    }
    e.length = static_cast<uint8_t>(pos);
    t[x] = e;
  }
  return t;
}

const std::array<RunValue, 1u << kFastBits> kRunValueShort = BuildRunValueTable<false>();
const std::array<RunValue, 1u << kFastBits> kRunValueLong = BuildRunValueTable<true>();

// Prefix length and significant bits of a value code by its first five
// bits (the first two not both zero): 1 0 b -> 1 or 2 bits; 0 1 b b -> 3..6;
// 1 1 b b -> 7..9, or with b b = 1 1 one more bit: 10 or 11.
struct ValuePrefixBits {
  uint8_t prefix;
  uint8_t bits;
};
constexpr std::array<ValuePrefixBits, 32> kValuePrefixBits = [] {
  std::array<ValuePrefixBits, 32> t{};
  for (uint32_t x = 0; x < 32; ++x) {
    const uint32_t idx = (x >> 2) & 3;
    switch (x & 3) {
      case 1: t[x] = {3, static_cast<uint8_t>(1 + (idx & 1))}; break;
      case 2: t[x] = {4, static_cast<uint8_t>(3 + idx)}; break;
      case 3:
        t[x] = idx < 3 ? ValuePrefixBits{4, static_cast<uint8_t>(7 + idx)}
                       : ValuePrefixBits{5, static_cast<uint8_t>(10 + ((x >> 4) & 1))};
        break;
      default: break;
    }
  }
  return t;
}();

// The next zeros and value of the stream without consuming them; *length
// and *runLength tell how many bits the whole and the zeros alone take.
template <bool kLong>
__attribute__((always_inline)) inline void PeekRunValue(BitReader& r, int32_t* zeros, int32_t* value, int32_t* length,
                                                        int32_t* runLength) {
  r.Refill();
  const uint64_t x = r.Peek();
  const RunValue& e = (kLong ? kRunValueLong : kRunValueShort)[x & ((1u << kFastBits) - 1)];
  if (e.length) [[likely]] {
    *zeros = e.zeros;
    *value = e.value;
    *length = e.length;
    *runLength = e.runLength;
    return;
  }
  // One symbol longer than the table's window.
  if (x & 3) {
    const ValuePrefixBits p = kValuePrefixBits[x & 31];
    const uint32_t m = static_cast<uint32_t>(x >> p.prefix) & ((1u << p.bits) - 1);
    *zeros = 0;
    *value = ValueOf(m, p.bits);
    *length = p.prefix + p.bits;
    *runLength = 0;
    return;
  }
  int32_t n, bits;
  if (!kLong) {
    // 0 0 1, then a 10-bit count (0 0 0 and a 4-bit count is in the table).
    n = static_cast<int32_t>((x >> 3) & 1023) + 1;
    bits = 13;
  } else if (((x >> 3) & 15) == 0) {
    // 0 0 1 then b = 0: a 10-bit count; b = 1: a 16-bit count.
    n = static_cast<int32_t>((x >> 7) & 1023) + 1;
    bits = 17;
  } else {
    n = static_cast<int32_t>((x >> 7) & 0xFFFF) + 1;
    bits = 23;
  }
  *zeros = n;
  *value = 0;
  *length = bits;
  *runLength = bits;
}

// Zeros carried past the end of a row in the scans whose runs continue.
// Walks the places of one row from place 0 of `places`; Place(p) stores a
// value at place p. Zeros pending from before come first; zeros that pass
// the row's end are left in `pending`. Returns when the row is full.
template <bool kLong, class Place>
__attribute__((always_inline)) inline void WalkRow(BitReader& r, int32_t places, int32_t& pending, Place place) {
  int32_t p = 0;
  if (pending) {
    if (pending >= places) {
      pending -= places;
      return;
    }
    p = pending;
    pending = 0;
  }
  // One symbol; true when the row is full.
  const auto step = [&]() {
    int32_t zeros, v, length, runLength;
    PeekRunValue<kLong>(r, &zeros, &v, &length, &runLength);
    if (zeros >= places - p) {
      // The zeros end the row; a value after them belongs to the next one.
      r.Skip(runLength);
      pending = zeros - (places - p);
      return true;
    }
    p += zeros;
    r.Skip(length);
    if (v) {
      place(p, v);
      if (++p == places) return true;
    }
    return false;
  };
  while (!step()) {
  }
}

// The position-major places of a QXV3 row from position `e`: position e of
// every block, then position e + 1. Each value goes to store(block,
// position, value); zeros still pending at the row's end carry over.
template <class Store>
__attribute__((always_inline)) inline void WalkRowV3(BitReader& r, int32_t bw, int32_t e, int32_t& pending,
                                                     Store store) {
  // Place p of the walk is block b of position e + p / bw; (b, e) follow p.
  int32_t b = 0, at = 0;
  WalkRow<true>(r, (64 - e) * bw, pending, [&](int32_t p, int32_t v) {
    b += p - at;
    if (b >= bw) {
      const int32_t q = b / bw;
      e += q;
      b -= q * bw;
    }
    store(b, e, v);
    at = p;
  });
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
// row's runs end with it. Every DC place, coded or passed by zeros, takes the
// accumulated DC. The row works on a local copy of the bit reader (kept in
// registers).
void PlaneReader::KeyRowV2(int16_t* row) {
  BitReader r = r_;
  const int16_t* table = table_;
  uint32_t acc = acc_;
  const int32_t places = 64 * bw_;
  std::memset(row, 0, static_cast<size_t>(bw_) * 128);
  // The DC places of blocks from..to-1 passed by zeros.
  const auto passDc = [&](int32_t from, int32_t to) {
    const int16_t dc = static_cast<int16_t>(acc * static_cast<uint32_t>(table[0]));
    for (int32_t k = (from + 63) >> 6; 64 * k < to; ++k) row[64 * k] = dc;
  };
  int32_t p = 0;
  // One symbol; true when the row is full.
  const auto step = [&]() {
    int32_t zeros, v, length, runLength;
    PeekRunValue<false>(r, &zeros, &v, &length, &runLength);
    if (zeros >= places - p) {
      passDc(p, places);
      r.Skip(runLength);
      return true;
    }
    if (zeros) {
      passDc(p, p + zeros);
      p += zeros;
    }
    r.Skip(length);
    if (v) {
      const int32_t e = p & 63;
      if (e == 0) {
        acc += static_cast<uint32_t>(v);
        row[p] = static_cast<int16_t>(acc * static_cast<uint32_t>(table[0]));
      } else {
        row[(p & ~63) + kZigZag[e]] = Dequantise(v, table[e]);
      }
      if (++p == places) return true;
    }
    return false;
  };
  while (!step()) {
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
  int32_t pending = pending_;
  std::memset(row, 0, static_cast<size_t>(bw) * 128);
  // The DC places: zeros repeat the accumulated DC.
  int32_t at = 0;
  const auto fill = [&](int32_t to) {
    const int16_t dc = static_cast<int16_t>(acc * static_cast<uint32_t>(table[0]));
    for (; at < to; ++at) row[64 * at] = dc;
  };
  WalkRow<true>(r, bw, pending, [&](int32_t p, int32_t v) {
    fill(p);
    acc += static_cast<uint32_t>(v);
    row[64 * p] = static_cast<int16_t>(acc * static_cast<uint32_t>(table[0]));
    at = p + 1;
  });
  fill(bw);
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
  int32_t pending = pending_;
  if constexpr (!kLong) {
    // Place p of the row: block p / 64, position p % 64.
    WalkRow<false>(r, 64 * bw, pending, [&](int32_t p, int32_t v) {
      const int32_t e = p & 63;
      int16_t& c = row[(p & ~63) + kZigZag[e]];
      c = Apply(op, c, v, table[e]);
      if (flags) flags[p >> 6] = 1;
    });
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
