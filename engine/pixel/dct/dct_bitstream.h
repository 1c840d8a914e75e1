// The coefficient bit streams of a DCT frame: bit writer and reader (least
// significant bit first), value codes, short and long zero-run codes, the
// four coefficient scans and the motion-vector maps.
//
// Scans (w / 8 blocks per row, h / 8 block rows, coefficient arrays with the
// blocks in raster order, 64 natural-order entries each):
//  - QXV2 key: block by block; the DC difference, then zig-zag positions
//    1..63; short run codes; a pending run is written at every block row end.
//  - QXV3 key: per block row the DC differences of all blocks, then for each
//    position 1..63 that position of every block; long run codes.
//  - QXV2 inter: block by block, positions 0..63; short run codes.
//  - QXV3 inter: per block row, for each position 0..63, every block; long.
// Except in QXV2 key frames, runs continue across blocks and rows and the
// pending run is written at the plane's end.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/pixel/dct/dct_tables.h"

namespace dct {

// Writes codes of up to 56 bits into a buffer of `capacity` bytes. Away
// from the buffer's end every code is stored with one 8-byte store and the
// whole bytes are passed (no test of the bit count); the bytes after the
// stream's last one may be overwritten with zeros up to the capacity, never
// beyond it.
class BitWriter {
 public:
  BitWriter(uint8_t* out, int64_t capacity) : start_(out), pos_(out), limit_(out + capacity) {}
  void Put(uint64_t code, int32_t length) {
    acc_ |= code << bits_;
    bits_ += length;
    if (limit_ - pos_ >= 8) [[likely]] {
      std::memcpy(pos_, &acc_, 8);
      const int32_t bytes = bits_ >> 3;
      pos_ += bytes;
      acc_ >>= 8 * bytes;  // bits_ stays below 64, so bytes is at most 7
      bits_ &= 7;
      return;
    }
    while (bits_ >= 8) {
      *pos_++ = static_cast<uint8_t>(acc_);
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  int64_t BitCount() const { return (pos_ - start_) * 8 + bits_; }
  // Writes the pending bits padded with zeros to a whole byte; returns the
  // stream's length in bytes.
  int64_t Finish() {
    while (bits_ > 0) {
      *pos_++ = static_cast<uint8_t>(acc_);
      acc_ >>= 8;
      bits_ -= 8;
    }
    bits_ = 0;
    acc_ = 0;
    return pos_ - start_;
  }

 private:
  uint8_t* start_;
  uint8_t* pos_;
  uint8_t* limit_;
  uint64_t acc_ = 0;
  int32_t bits_ = 0;  // 0..7 between codes
};

// Reads a stream of a known length. Past its end the stream reads as zero
// bits (which decode as zero runs), so a damaged stream can never make the
// reader leave its bytes.
class BitReader {
 public:
  BitReader(const uint8_t* data, int64_t length) : start_(data), pos_(data), end_(data + length) {}
  // Makes at least 56 bits available. Away from the end this is the same
  // few instructions whatever the state (no test of the bit count).
  void Refill() {
    if (end_ - pos_ >= 8) [[likely]] {
      uint64_t w;
      std::memcpy(&w, pos_, 8);
      buf_ |= w << bits_;
      pos_ += (63 - bits_) >> 3;
      bits_ |= 56;
      return;
    }
    while (bits_ <= 56) {
      if (pos_ < end_) {
        buf_ |= static_cast<uint64_t>(*pos_++) << bits_;
      } else {
        overrunBits_ += 8;
      }
      bits_ += 8;
    }
  }
  uint64_t Peek() const { return buf_; }
  void Skip(int32_t n) {
    buf_ >>= n;
    bits_ -= n;
  }
  // Bits consumed so far (counting zero bits read past the end).
  int64_t Consumed() const { return (pos_ - start_) * 8 + overrunBits_ - bits_; }

 private:
  const uint8_t* start_;
  const uint8_t* pos_;
  const uint8_t* end_;
  uint64_t buf_ = 0;
  int32_t bits_ = 0;
  int64_t overrunBits_ = 0;
};

// Run codes. Short: 1..1024 zeros; long: 1..65536 zeros.
inline constexpr int32_t kShortRunLimit = 1024;
inline constexpr int32_t kLongRunLimit = 65536;
inline void PutShortRun(BitWriter& w, int32_t zeros) {
  if (zeros <= 16)
    w.Put(static_cast<uint32_t>(zeros - 1) << 3, 7);
  else
    w.Put(4u | static_cast<uint32_t>(zeros - 1) << 3, 13);
}
inline void PutLongRun(BitWriter& w, int32_t zeros) {
  if (zeros == 1)
    w.Put(0, 3);
  else if (zeros == 2)
    w.Put(0, 6);
  else if (zeros <= 16)
    w.Put(4u | static_cast<uint32_t>(zeros - 1) << 3, 7);
  else if (zeros <= 1024)
    w.Put(4u | static_cast<uint32_t>(zeros - 1) << 7, 17);
  else
    w.Put(4u | 8u | static_cast<uint32_t>(zeros - 1) << 7, 23);
}
// Value code of a non-zero value; magnitudes above 2047 are clamped.
inline void PutValue(BitWriter& w, const ValueCode* codes, int32_t v) {
  if (v > kMaxCodedValue) v = kMaxCodedValue;
  if (v < -kMaxCodedValue) v = -kMaxCodedValue;
  const ValueCode c = codes[v + kMaxCodedValue];
  w.Put(c.code, c.length);
}

// One symbol: returns the value, or 0 with *run set to the zero count.
int32_t ReadShortSymbol(BitReader& r, int32_t* run);
int32_t ReadLongSymbol(BitReader& r, int32_t* run);

// Scans: key or inter frame, QXV2 or QXV3 layout.
enum class Scan { kKeyV2, kKeyV3, kInterV2, kInterV3 };
inline Scan ScanOf(bool key, bool v3) {
  return key ? (v3 ? Scan::kKeyV3 : Scan::kKeyV2) : (v3 ? Scan::kInterV3 : Scan::kInterV2);
}
inline bool LongRuns(Scan s) {
  return s == Scan::kKeyV3 || s == Scan::kInterV3;
}

// Zeros that a segment of rows leaves open at its ends (see WriteRows).
struct OpenRuns {
  int64_t leading = 0;   // zeros before the segment's first value
  int64_t trailing = 0;  // zeros after its last value
  bool anyValue = false;
};

// Codes block rows [firstRow, endRow) of a plane of `width` samples with the
// given scan. `codes` is the value-code table. Inter scans code cur - prev, or
// cur as it stands when prev is null (DCT+). Key scans take the DC of the
// block before the first row from cur.
// open null: every run is written (pass all rows for a whole plane).
// open set: the zeros before the first value and after the last are counted
// in *open instead, so that segments written apart can be joined into one
// stream by JoinSegment. QXV2 key rows end their runs themselves, so their
// segments are always complete.
void WriteRows(BitWriter& w, const ValueCode* codes, Scan scan, const int16_t* cur, const int16_t* prev, int32_t width,
               int32_t firstRow, int32_t endRow, OpenRuns* open);
// The same for `rows` block rows with cur and prev at the first of them, and
// the DC of the block before them (key scans) given.
void WriteRowsAfter(BitWriter& w, const ValueCode* codes, Scan scan, const int16_t* cur, const int16_t* prev,
                    int32_t width, int32_t prevDc, int32_t rows, OpenRuns* open);
inline void WritePlane(BitWriter& w, const ValueCode* codes, Scan scan, const int16_t* cur, const int16_t* prev,
                       int32_t width, int32_t height) {
  WriteRows(w, codes, scan, cur, prev, width, 0, height / 8, nullptr);
}
// Appends a segment of `bitCount` bits written with open runs; `pending`
// carries the zeros still to be written between segments (start at 0) and
// FinishSegments writes what is left at the end of the plane.
void JoinSegment(BitWriter& out, bool longRuns, const uint8_t* bits, int64_t bitCount, const OpenRuns& open,
                 int64_t* pending);
void FinishSegments(BitWriter& out, bool longRuns, int64_t pending);
// Both motion maps (count values each) in one stream with long runs; a run is
// written at the end of each map.
void WriteMotionMaps(BitWriter& w, const ValueCode* codes, const int16_t* mx, const int16_t* my, int32_t count);

// Readers. table: the plane's zig-zag dequantiser. Key frames set every
// coefficient of the rows they read. Inter frames: op says what a decoded
// value does to its coefficient; flags (one byte per block, may be null) get
// 1 for every block a value was decoded into (the caller clears them).
// Nothing outside the plane's coefficients is written, whatever the stream
// holds; a run past the plane's end is dropped.
enum class InterOp { kAdd, kSubtract, kSet };

// Reads a plane's stream block row by block row, so that the rows read so
// far can be transformed while the rest is read.
class PlaneReader {
 public:
  PlaneReader(const BitReader& r, Scan scan, InterOp op, int16_t* coef, int32_t width, int32_t height,
              const int16_t* table, uint8_t* flags);
  // Reads on up to block row endRow (exclusive; at most height / 8).
  void ReadRows(int32_t endRow);
  int32_t RowsRead() const { return row_; }
  const BitReader& Reader() const { return r_; }

 private:
  void KeyRowV2(int16_t* row);
  void KeyRowV3(int16_t* row);
  template <bool kLong>
  void InterRow(int16_t* row, uint8_t* flags);

  BitReader r_;
  Scan scan_;
  InterOp op_;
  int16_t* coef_;
  int32_t bw_;
  int32_t bh_;
  const int16_t* table_;
  uint8_t* flags_;
  int32_t row_ = 0;
  int32_t pending_ = 0;  // zeros still to place
  uint32_t acc_ = 0;     // DC accumulator of key frames (wraps on damaged streams like the products do)
};
inline void ReadKeyPlane(BitReader& r, bool v3, int16_t* coef, int32_t width, int32_t height, const int16_t* table) {
  PlaneReader p(r, ScanOf(true, v3), InterOp::kSet, coef, width, height, table, nullptr);
  p.ReadRows(height / 8);
  r = p.Reader();
}
inline void ReadInterPlane(BitReader& r, bool v3, InterOp op, int16_t* coef, int32_t width, int32_t height,
                           const int16_t* table, uint8_t* flags) {
  PlaneReader p(r, ScanOf(false, v3), op, coef, width, height, table, flags);
  p.ReadRows(height / 8);
  r = p.Reader();
}
// Both motion maps, long runs; a run never continues into the next map.
void ReadMotionMaps(BitReader& r, int16_t* mx, int16_t* my, int32_t count);

}  // namespace dct
