/*
 * Converts pictures between 32-bit and 24-bit RGB, planar 4:2:0, NV12, YUY2 and a packed form of
 * 2x2 blocks. Many converters fill a BandJob and pass it to RunAll, which hands it to the pool or
 * runs it as one band on the calling thread; RunBandKernel then calls a Rows kernel from here,
 * which walks its rows and leaves the sample arithmetic to the operations from Rows(). Other
 * converters loop over the rows themselves or go through temporary planes. Row flipping and the
 * order of U and V differ between functions, so check both before exchanging one for another.
 */
#include "engine/pixel/colour.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/pixel/band_pool.h"
#include "engine/pixel/kernels.h"
#include "engine/pixel/rows.h"

using pixelrows::Rows;
using pixelrows::Scratch;

namespace pixelrows {

namespace {
// One switch for the whole process and one per thread; either of them is enough to keep an
// operation off the pool.
std::atomic<bool> g_inlineBands{false};
thread_local bool t_callingThreadBands = false;
}  // namespace

void SetInlineBands(bool on) {
  g_inlineBands.store(on, std::memory_order_relaxed);
}

// Both ways return after the last row is done, so callers may use the destination or free
// temporary buffers at once. On the pool the job stays unchanged and serves as a template; on the
// calling thread its first, last and count are filled in.
void RunBanded(BandJob& job, int32_t rows) {
  if (!t_callingThreadBands && !g_inlineBands.load(std::memory_order_relaxed)) {
    GlobalBandPool().RunBands(job, rows);
    return;
  }
  RunOnCallingThread(job, rows);
}

// Runs the kernel once with a single band from row 0 to rows - 1, so the kernels need no special
// case for unbanded work.
void RunOnCallingThread(BandJob& job, int32_t rows) {
  if (rows <= 0) return;
  job.first = 0;
  job.last = rows - 1;
  job.count = rows;
  RunBandKernel(job);
}

// A job record with the operation's type, sizes and flip flag.
BandJob MakeJob(int32_t type, int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                int32_t destinationHeight, int32_t flip) {
  // The braces zero the whole record, so a plane pointer that the caller does not set is null and
  // first, last and count start at 0.
  BandJob job{};
  job.type = type;
  job.sourceWidth = sourceWidth;
  job.sourceHeight = sourceHeight;
  job.destinationWidth = destinationWidth;
  job.destinationHeight = destinationHeight;
  job.flip = flip;
  return job;
}

// Each thread has four blocks of its own, so kernels on different workers do not collide. A block
// grows but does not shrink, and its old content remains. The pointer holds until the same thread
// asks for more bytes in the same slot; two rows needed at the same time must therefore use
// different slots, numbered 0 to 3.
uint8_t* Scratch(size_t n, int slot) {
  thread_local std::vector<uint8_t> blocks[4];
  std::vector<uint8_t>& b = blocks[slot];
  if (b.size() < n) b.resize(n);
  return b.data();
}

}  // namespace pixelrows

namespace {

// Destination rows of the source row pair (s, s + 1) and the chroma row of
// the pair, for h source rows; the second row is -1 when it does not exist.
struct PairRows {
  int32_t first, second, chroma;
};

// Expects an even s. With h = 5 and flip, the pair at s = 0 goes to rows 4 and 3 with chroma row
// 2, and the lone row s = 4 goes to row 0 with chroma row 0. A 4:2:0 plane of height 5 stores two
// chroma rows, so callers must test chroma against that count before they write.
PairRows MapPair(int32_t s, int32_t h, int32_t flip) {
  PairRows p;
  const bool has1 = s + 1 < h;
  if (flip) {
    p.first = h - 1 - s;
    p.second = has1 ? h - 2 - s : -1;
    p.chroma = (h + 1) / 2 - 1 - s / 2;
  } else {
    p.first = s;
    p.second = has1 ? s + 1 : -1;
    p.chroma = s / 2;
  }
  return p;
}

// 32-bit row pairs first..last of a w x h picture into luma and chroma planes.
// Chroma rows at or beyond chromaRows are not stored (odd heights).
void EncodePlanarRows(const uint8_t* source, int32_t w, int32_t h, int32_t first, int32_t last, uint8_t* y, uint8_t* u,
                      uint8_t* v, int32_t stride, int32_t chromaStride, int32_t chromaRows, int32_t flip,
                      int32_t codec) {
  const pixelrows::RowOps& ops = Rows();
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  // Starting on an even row keeps pairs aligned across bands. The pool's even band sizes matter
  // here: a band that ended on an even row in mid-picture would also write the following row,
  // which belongs to the next band.
  for (int32_t s = first & ~1; s <= last; s += 2) {
    const PairRows p = MapPair(s, h, flip);
    const uint8_t* row0 = source + rowBytes * s;
    // A lone last row is paired with itself, so the row operation still gets two valid inputs; the
    // null destination below tells it that there is no second luma row.
    const uint8_t* row1 = p.second >= 0 ? row0 + rowBytes : row0;
    uint8_t* cu;
    uint8_t* cv;
    if (p.chroma >= 0 && p.chroma < chromaRows) {
      cu = u + static_cast<size_t>(chromaStride) * p.chroma;
      cv = v + static_cast<size_t>(chromaStride) * p.chroma;
    } else {
      // The row operation is given a chroma target even when the plane has no such row; scratch
      // takes the samples and they are dropped. The extra byte leaves room for a rounded-up half
      // of an odd width.
      cu = Scratch(w / 2 + 1, 0);
      cv = Scratch(w / 2 + 1, 1);
    }
    ops.encodeRowPair(row0, row1, w, y + static_cast<size_t>(stride) * p.first,
                      p.second >= 0 ? y + static_cast<size_t>(stride) * p.second : nullptr, cu, cv, codec);
  }
}

// Block rows k0..k1-1 of a 2x2-block picture into three planes (luma stride w,
// chroma stride w/2); reverse: block row k goes to luma rows h-1-2k, h-2-2k
// and chroma row h/2-1-k, otherwise to 2k, 2k+1 and k.
void SplitBlockRows(const uint8_t* source, int32_t w, int32_t h, uint8_t* y, uint8_t* u, uint8_t* v, int32_t k0,
                    int32_t k1, bool reverse) {
  // A block covers two columns and two rows in 6 bytes, so a block row of a 640 pixel wide picture
  // takes 320 * 6 = 1920 bytes. With an odd width the last luma column is not written.
  const int32_t bw = w / 2;
  for (int32_t k = k0; k < k1; ++k) {
    const uint8_t* b = source + static_cast<size_t>(k) * bw * 6;
    const int32_t r0 = reverse ? h - 1 - 2 * k : 2 * k;
    const int32_t r1 = reverse ? h - 2 - 2 * k : 2 * k + 1;
    const int32_t c = reverse ? h / 2 - 1 - k : k;
    uint8_t* y0 = y + static_cast<size_t>(w) * r0;
    uint8_t* y1 = y + static_cast<size_t>(w) * r1;
    uint8_t* cu = u + static_cast<size_t>(bw) * c;
    uint8_t* cv = v + static_cast<size_t>(bw) * c;
    for (int32_t j = 0; j < bw; ++j, b += 6) {
      // Byte order in a block: the upper two luma samples, the lower two, then the sample for v
      // and last the one for u. AssembleBlocks writes the same order, and the two must change
      // together.
      y0[2 * j] = b[0];
      y0[2 * j + 1] = b[1];
      y1[2 * j] = b[2];
      y1[2 * j + 1] = b[3];
      cv[j] = b[4];
      cu[j] = b[5];
    }
  }
}

// Three planes (luma stride w, chroma stride w/2) into a 2x2-block picture;
// reverse: block row k takes luma rows h-1-2k, h-2-2k and chroma row h/2-1-k.
void AssembleBlocks(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t w, int32_t h, uint8_t* destination,
                    bool reverse) {
  // The inverse of SplitBlockRows. Halving w and h drops an odd last column and one odd row, while
  // the luma stride stays the full w. With h = 5, reverse takes rows 4, 3 and then 2, 1 and leaves
  // out row 0.
  const int32_t bw = w / 2;
  for (int32_t k = 0; k < h / 2; ++k) {
    const int32_t r0 = reverse ? h - 1 - 2 * k : 2 * k;
    const int32_t r1 = reverse ? h - 2 - 2 * k : 2 * k + 1;
    const int32_t c = reverse ? h / 2 - 1 - k : k;
    const uint8_t* y0 = y + static_cast<size_t>(w) * r0;
    const uint8_t* y1 = y + static_cast<size_t>(w) * r1;
    const uint8_t* cu = u + static_cast<size_t>(bw) * c;
    const uint8_t* cv = v + static_cast<size_t>(bw) * c;
    uint8_t* b = destination + static_cast<size_t>(k) * bw * 6;
    for (int32_t j = 0; j < bw; ++j, b += 6) {
      b[0] = y0[2 * j];
      b[1] = y0[2 * j + 1];
      b[2] = y1[2 * j];
      b[3] = y1[2 * j + 1];
      b[4] = cv[j];
      b[5] = cu[j];
    }
  }
}

void Interleave(const uint8_t* u, const uint8_t* v, uint8_t* pairs, int32_t n) {
  int32_t i = 0;
#if defined(__SSE2__)
  // Takes 16 samples of each plane per round: the low unpack makes pairs 0 to 7 and the high
  // unpack pairs 8 to 15, 32 bytes in all. The unaligned loads and stores accept any address, and
  // the bound keeps a round from reading past n. The loop after it does the remaining samples, or
  // all of them without SSE2.
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + 2 * i), _mm_unpacklo_epi8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + 2 * i + 16), _mm_unpackhi_epi8(a, b));
  }
#endif
  for (; i < n; ++i) {
    pairs[2 * i] = u[i];
    pairs[2 * i + 1] = v[i];
  }
}

void Deinterleave(const uint8_t* pairs, uint8_t* u, uint8_t* v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    u[i] = pairs[2 * i];
    v[i] = pairs[2 * i + 1];
  }
}

// Chroma row of luma row r in a plane of `rows` luma rows: a lone last row of
// an odd height uses the chroma row before it.
int32_t ChromaRow(int32_t r, int32_t rows) {
  // With 5 luma rows there are 2 chroma rows: row 4 would ask for chroma row 2 and gets row 1
  // instead. With a single luma row the result is 0.
  const int32_t c = r / 2;
  return c < rows / 2 ? c : (rows / 2 > 0 ? rows / 2 - 1 : 0);
}

// Widened before the multiplication, so the plane offsets of large pictures do not overflow 32
// bits.
size_t Area(int32_t w, int32_t h) {
  return static_cast<size_t>(w) * static_cast<size_t>(h);
}
// Both sides are halved before the product, which matters for odd sizes: 5 x 5 gives 2 * 2 = 4,
// not 25 / 4 = 6.
size_t ChromaArea(int32_t w, int32_t h) {
  return static_cast<size_t>(w / 2) * static_cast<size_t>(h / 2);
}

// An empty picture returns here and neither starts the workers nor waits for the pool.
void RunAll(BandJob& job, int32_t rows) {
  if (rows <= 0) return;
  pixelrows::RunBanded(job, rows);
}

}  // namespace

// ---------------------------------------------------------------- kernels

void Rgb32ToPlanar420Rows(const BandJob& j) {
  // destinationWidth serves as the luma stride and destinationHeight limits the chroma rows, while
  // flipping goes by the source height. A plane taller than the picture thus gets the picture in
  // its first rows.
  EncodePlanarRows(j.picture, j.sourceWidth, j.sourceHeight, j.first, j.last, j.planeY, j.planeU, j.planeV,
                   j.destinationWidth, j.destinationWidth / 2, j.destinationHeight / 2, j.flip, 1);
}

void Rgb32ToBlock420Rows(const BandJob& j) {
  const int32_t w = j.sourceWidth, h = j.sourceHeight, bw = w / 2;
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  const pixelrows::RowOps& ops = Rows();
  // A block needs two rows, so the loop stops before a lone last row of an odd height.
  for (int32_t s = j.first & ~1; s <= j.last && s + 1 < h; s += 2) {
    // Block row k holds destination rows 2k and 2k+1; with flip destination
    // row r holds source row h-1-r.
    const int32_t k = j.flip ? (h - 2 - s) / 2 : s / 2;
    const uint8_t* rs = j.source + rowBytes * s;
    // Flipping reverses the block rows and also the two rows inside a block. With h = 6, source
    // rows 0 and 1 go to block row 2, with row 1 on top.
    const uint8_t* top = j.flip ? rs + rowBytes : rs;
    const uint8_t* bottom = j.flip ? rs : rs + rowBytes;
    ops.encodeBlockRow(top, bottom, w, j.destination + static_cast<size_t>(k) * bw * 6);
  }
}

void Block420ToRgb32Rows(const BandJob& j) {
  const int32_t w = j.sourceWidth, h = j.sourceHeight, bw = w / 2;
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  const pixelrows::RowOps& ops = Rows();
  for (int32_t s = j.first & ~1; s <= j.last && s + 1 < h; s += 2) {
    const int32_t r0 = j.flip ? h - 1 - s : s;
    const int32_t r1 = j.flip ? h - 2 - s : s + 1;
    // The width passed is rounded down to even, because an odd last column has no block; that
    // column of the destination keeps its old content.
    ops.decodeBlockRow(j.source + static_cast<size_t>(s / 2) * bw * 6, j.picture + rowBytes * r0,
                       j.picture + rowBytes * r1, bw * 2);
  }
}

void SplitBlock420Rows(const BandJob& j) {
  const int32_t h = j.sourceHeight;
  // Bands count luma rows, blocks count pairs of them: rows 0 to 133 become block rows 0 to 66.
  // The final true makes this kernel turn the picture upside down whatever the job's flip says.
  const int32_t k1 = (j.last + 1 < h ? j.last + 1 : h) / 2;
  SplitBlockRows(j.source, j.sourceWidth, h, j.planeY, j.planeU, j.planeV, j.first / 2, k1, true);
}

void Planar420ToRgb32Rows(const BandJob& j) {
  const int32_t stride = j.sourceWidth, w = j.destinationWidth, h = j.destinationHeight;
  const pixelrows::RowOps& ops = Rows();
  for (int32_t r = j.first; r <= j.last; ++r) {
    const int32_t d = j.flip ? h - 1 - r : r;
    // The chroma offset follows the source row r, not the destination row d, since flipping moves
    // just the output. Two neighbouring luma rows share one chroma row. The source must have at
    // least the rows that the destination asks for.
    const size_t c = static_cast<size_t>(stride / 2) * ChromaRow(r, j.sourceHeight);
    ops.decodeRow(j.planeY + static_cast<size_t>(stride) * r, j.planeU + c, j.planeV + c,
                  j.picture + static_cast<size_t>(w) * 4 * d, w, 1, 0);
  }
}

namespace {

// Planar 4:2:0 source row pairs into destination luma rows and chroma: two
// planes (kExchangePlanes, U at destinationChromaB and V at
// destinationChromaA) or one plane of (U, V) pairs (kExchangePairsOut). A lone
// last row of an odd height makes no chroma row of its own.
void ExchangePlanarSourceRows(const BandJob& j, int32_t mode) {
  const int32_t stride = j.sourceWidth, w = j.destinationWidth, h = j.destinationHeight;
  const pixelrows::RowOps& ops = Rows();
  for (int32_t s = j.first & ~1; s <= j.last; s += 2) {
    // Rows are mapped by the destination height, so a flipped output fills exactly rows 0 to h -
    // 1, even when the source planes are taller.
    const PairRows p = MapPair(s, h, j.flip);
    const uint8_t* y0 = j.sourceLuma + static_cast<size_t>(stride) * s;
    const uint8_t* y1 = p.second >= 0 ? y0 + stride : y0;
    const size_t sc = static_cast<size_t>(stride / 2) * ChromaRow(s, j.sourceHeight);
    const bool stored = p.chroma >= 0 && p.chroma < h / 2;
    uint8_t* ou;
    uint8_t* ov = nullptr;
    if (mode == pixelrows::kExchangePairsOut) {
      // A row of pairs has 2 bytes for each chroma column; the scratch version has room for one
      // more pair. In this mode ov stays null because both components go to ou.
      ou = stored ? j.destinationChromaPairs + static_cast<size_t>(w / 2) * 2 * p.chroma
                  : Scratch(static_cast<size_t>(w / 2) * 2 + 2, 2);
    } else if (stored) {
      ou = j.destinationChromaB + static_cast<size_t>(w / 2) * p.chroma;
      ov = j.destinationChromaA + static_cast<size_t>(w / 2) * p.chroma;
    } else {
      ou = Scratch(w / 2 + 1, 0);
      ov = Scratch(w / 2 + 1, 1);
    }
    ops.exchangeRowPair(y0, y1, j.sourceU + sc, j.sourceV + sc, w, j.destinationLuma + static_cast<size_t>(w) * p.first,
                        p.second >= 0 ? j.destinationLuma + static_cast<size_t>(w) * p.second : nullptr, ou, ov, mode);
  }
}

}  // namespace

void Planar420PlanesRows(const BandJob& j) {
  ExchangePlanarSourceRows(j, pixelrows::kExchangePlanes);
}

void Nv12ToPlanar420Rows(const BandJob& j) {
  const int32_t sw = j.sourceWidth, sh = j.sourceHeight, stride = j.destinationWidth, cs = stride / 2;
  const int32_t chromaRows = j.destinationHeight / 2;
  const pixelrows::RowOps& ops = Rows();
  for (int32_t s = j.first & ~1; s <= j.last; s += 2) {
    const PairRows p = MapPair(s, sh, j.flip);
    const uint8_t* y0 = j.sourceLuma + static_cast<size_t>(sw) * s;
    const uint8_t* y1 = p.second >= 0 ? y0 + sw : y0;
    // A pair row holds sw / 2 pairs, so for a width of 5 it is 4 bytes long, not 5. The source is
    // read without gaps between rows.
    const uint8_t* pairs = j.sourceChromaPairs + static_cast<size_t>(sw / 2) * 2 * ChromaRow(s, sh);
    uint8_t* d0 = j.destinationLuma + static_cast<size_t>(stride) * p.first;
    uint8_t* d1 = p.second >= 0 ? j.destinationLuma + static_cast<size_t>(stride) * p.second : nullptr;
    uint8_t* ou;
    uint8_t* ov;
    const bool chroma = p.chroma >= 0 && p.chroma < chromaRows;
    if (chroma) {
      // Here destinationChromaA takes U and destinationChromaB takes V, the reverse of
      // ExchangePlanarSourceRows. Code that fills a job must follow the kernel it names.
      ou = j.destinationChromaA + static_cast<size_t>(cs) * p.chroma;
      ov = j.destinationChromaB + static_cast<size_t>(cs) * p.chroma;
    } else {
      ou = Scratch(sw / 2 + 1, 0);
      ov = Scratch(sw / 2 + 1, 1);
    }
    ops.exchangeRowPair(y0, y1, pairs, nullptr, sw, d0, d1, ou, ov, pixelrows::kExchangePairsIn);
    // The columns beyond the picture are set to black.
    if (stride > sw) {
      // In video range, luma 16 and chroma 128 are black. This fills the columns to the right of
      // the picture; rows of the plane below the picture are not touched.
      memset(d0 + sw, 16, stride - sw);
      if (d1) memset(d1 + sw, 16, stride - sw);
      if (chroma && cs > sw / 2) {
        memset(ou + sw / 2, 128, cs - sw / 2);
        memset(ov + sw / 2, 128, cs - sw / 2);
      }
    }
  }
}

void Planar420ToNv12Rows(const BandJob& j) {
  ExchangePlanarSourceRows(j, pixelrows::kExchangePairsOut);
}

void Rgb32ToRgb24Rows(const BandJob& j) {
  const int32_t w = j.sourceWidth, h = j.sourceHeight;
  const pixelrows::RowOps& ops = Rows();
  for (int32_t s = j.first; s <= j.last; ++s) {
    const int32_t d = j.flip ? h - 1 - s : s;
    // Rows of the 24-bit picture are exactly 3 * w bytes, without padding to four bytes;
    // PackRgb32ToRgb24 is the variant with padded rows.
    ops.rgb32ToRgb24Row(j.source + static_cast<size_t>(w) * 4 * s, j.destination + static_cast<size_t>(w) * 3 * d, w);
  }
}

void Rgb24ToRgb32Rows(const BandJob& j) {
  const int32_t w = j.sourceWidth, h = j.sourceHeight;
  const pixelrows::RowOps& ops = Rows();
  for (int32_t s = j.first; s <= j.last; ++s) {
    const int32_t d = j.flip ? h - 1 - s : s;
    ops.rgb24ToRgb32Row(j.source + static_cast<size_t>(w) * 3 * s, j.destination + static_cast<size_t>(w) * 4 * d, w);
  }
}

// ---------------------------------------------------------------- 2x2-block pictures

int32_t ConvertRgb32ToBlock420(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination, int32_t flip) {
  // The destination size stays 0 because this kernel works out the block layout from the source
  // size alone.
  BandJob job = pixelrows::MakeJob(kBandRgb32ToBlock420, w, h, 0, 0, flip);
  job.source = source;
  job.destination = destination;
  RunAll(job, h);
  // For even sizes this is the byte count of the result: 640 x 480 gives 307200 + 153600 = 460800.
  return w * h + (w / 2) * (h / 2) * 2;
}

void ConvertBlock420ToRgb32(const uint8_t* source, uint8_t* destination, int32_t w, int32_t h, int32_t flip) {
  BandJob job = pixelrows::MakeJob(kBandBlock420ToRgb32, w, h, 0, 0, flip);
  job.source = source;
  job.picture = destination;
  RunAll(job, h);
}

void SplitBlock420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int32_t w, int32_t h) {
  BandJob job = pixelrows::MakeJob(kBandSplitBlock420, w, h, 0, 0, 0);
  job.source = source;
  job.planeY = y;
  job.planeU = u;
  job.planeV = v;
  RunAll(job, h);
}

// A 2x2-block picture of odd width or height has no samples for the last
// luma column or row: repeat their neighbours so the planes are whole.
static void RepeatOddLumaEdges(uint8_t* y, int32_t w, int32_t h) {
  // Columns come first, so the copied last row brings a repaired last column with it. Both steps
  // read a neighbour at index minus 2, so w and h must be at least 2; the callers check that.
  const int32_t filled = h & ~1;
  if (w & 1)
    for (int32_t r = 0; r < filled; ++r) y[static_cast<size_t>(w) * r + w - 1] = y[static_cast<size_t>(w) * r + w - 2];
  if (h & 1)
    std::memcpy(y + static_cast<size_t>(w) * (h - 1), y + static_cast<size_t>(w) * (h - 2), static_cast<size_t>(w));
}

// Takes V before U in its parameter list. The blocks are first split upright into temporary
// planes, and the plane exchange then writes them with flip 1, so the result is upside down
// relative to the source.
void ConvertBlock420ToPlanar420(const uint8_t* source, uint8_t* y, uint8_t* v, uint8_t* u, int32_t w, int32_t h) {
  if (w < 2 || h < 2) return;
  std::unique_ptr<uint8_t[]> temp(new uint8_t[Area(w, h) + 2 * ChromaArea(w, h)]);
  uint8_t* ty = temp.get();
  uint8_t* tu = ty + Area(w, h);
  uint8_t* tv = tu + ChromaArea(w, h);
  SplitBlockRows(source, w, h, ty, tu, tv, 0, h / 2, false);
  RepeatOddLumaEdges(ty, w, h);
  ConvertPlanar420Planes(ty, tu, tv, y, u, v, w, h, w, h, 1);
}

void ConvertBlock420ToNv12(const uint8_t* source, uint8_t* nv12Luma, uint8_t* nv12Pairs, int32_t w, int32_t h) {
  if (w < 2 || h < 2) return;
  std::unique_ptr<uint8_t[]> temp(new uint8_t[Area(w, h) + 2 * ChromaArea(w, h)]);
  uint8_t* ty = temp.get();
  uint8_t* tu = ty + Area(w, h);
  uint8_t* tv = tu + ChromaArea(w, h);
  SplitBlockRows(source, w, h, ty, tu, tv, 0, h / 2, false);
  RepeatOddLumaEdges(ty, w, h);
  // The flip happens in this second step. It runs on the calling thread, so this conversion does
  // not wait for the pool.
  BandJob job = pixelrows::MakeJob(kBandPlanar420ToNv12, w, h, w, h, 1);
  job.sourceLuma = ty;
  job.sourceU = tu;
  job.sourceV = tv;
  job.destinationLuma = nv12Luma;
  job.destinationChromaPairs = nv12Pairs;
  pixelrows::RunOnCallingThread(job, h);
}

int32_t ConvertNv12ToBlock420(const uint8_t* nv12, int32_t w, int32_t h, uint8_t* destination) {
  if (w < 2 || h < 2) return 0;
  std::unique_ptr<uint8_t[]> temp(new uint8_t[Area(w, h) + 2 * ChromaArea(w, h)]);
  uint8_t* ty = temp.get();
  uint8_t* tu = ty + Area(w, h);
  uint8_t* tv = tu + ChromaArea(w, h);
  // The temporary planes receive the picture upside down, and AssembleBlocks then keeps that
  // order. Reversing there as well would undo the flip.
  BandJob job = pixelrows::MakeJob(kBandNv12ToPlanar420, w, h, w, h, 1);
  job.sourceLuma = nv12;
  job.sourceChromaPairs = nv12 + Area(w, h);
  job.destinationLuma = ty;
  job.destinationChromaA = tu;
  job.destinationChromaB = tv;
  pixelrows::RunOnCallingThread(job, h);
  AssembleBlocks(ty, tu, tv, w, h, destination, false);
  return (w / 2) * (h / 2) * 6;
}

int32_t ConvertPlanar420ToBlock420(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination) {
  if (w < 2 || h < 2) return 0;
  std::unique_ptr<uint8_t[]> temp(new uint8_t[Area(w, h) + 2 * ChromaArea(w, h)]);
  uint8_t* ty = temp.get();
  uint8_t* tu = ty + Area(w, h);
  uint8_t* tv = tu + ChromaArea(w, h);
  const uint8_t* sv = source + Area(w, h);  // YV12: V first
  const uint8_t* su = sv + ChromaArea(w, h);
  // The source has V first, but the temporary planes are filled with U first. AssembleBlocks gets
  // U and V by name, so the blocks come out in their usual order.
  ConvertPlanar420Planes(source, su, sv, ty, tu, tv, w, h, w, h, 1);
  AssembleBlocks(ty, tu, tv, w, h, destination, false);
  return (w / 2) * (h / 2) * 6;
}

int32_t ConvertFlippedPlanar420ToBlock420(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination) {
  // Unlike ConvertPlanar420ToBlock420, this reads U as the second plane. The rows are reversed
  // while the blocks are built, so no temporary picture is needed.
  if (w < 2 || h < 2) return 0;
  const uint8_t* su = source + Area(w, h);
  AssembleBlocks(source, su, su + ChromaArea(w, h), w, h, destination, true);
  return (w / 2) * (h / 2) * 6;
}

void SetBandsOnCallingThread(bool on) {
  pixelrows::t_callingThreadBands = on;
}

// ---------------------------------------------------------------- 32-bit -> planar

int32_t ConvertRgb32ToPlanar420Banded(const uint8_t* source, int32_t w, int32_t h, int32_t stride, int32_t planeHeight,
                                      uint8_t* y, uint8_t* u, uint8_t* v, int32_t flip) {
  BandJob job = pixelrows::MakeJob(kBandRgb32ToPlanar420, w, h, stride, planeHeight, flip);
  // The picture field is writable because the decoding kernels store through it; the kernel for
  // this job type just reads it.
  job.picture = const_cast<uint8_t*>(source);
  job.planeY = y;
  job.planeU = u;
  job.planeV = v;
  RunAll(job, h);
  // Counts the whole planes, including padding columns and rows that the kernel leaves unwritten
  // when stride or planeHeight exceeds the picture.
  return stride * planeHeight + (stride / 2) * (planeHeight / 2) * 2;
}

int32_t ConvertRgb32ToPlanar420(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination, int32_t flip) {
  // Places U directly after luma and V last; ConvertRgb32ToPlanar420Simple lays the same planes
  // out with V first.
  uint8_t* u = destination + Area(w, h);
  return ConvertRgb32ToPlanar420Banded(source, w, h, w, h, destination, u, u + ChromaArea(w, h), flip);
}

void Rgb32ToPlanar420(const uint8_t* source, int32_t w, int32_t h, uint8_t* y, uint8_t* v, uint8_t* u, int32_t flip) {
  if (w <= 0 || h <= 0) return;
  // Runs on the calling thread and passes codec 0, where the banded kernel passes 1, so the two
  // paths need not give identical samples.
  EncodePlanarRows(source, w, h, 0, h - 1, y, u, v, w, w / 2, h / 2, flip, 0);
}

void ConvertRgb32ToPlanar420Simple(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination, int32_t flip) {
  uint8_t* v = destination + Area(w, h);
  Rgb32ToPlanar420(source, w, h, destination, v, v + ChromaArea(w, h), flip);
}

void ConvertRgb32ToNv12(const uint8_t* source, int32_t w, int32_t h, uint8_t* nv12Luma, uint8_t* nv12Pairs,
                        int32_t flip) {
  if (w <= 0 || h <= 0) return;
  // The encoder writes separate chroma rows, while NV12 wants them mixed, so each pair of rows
  // goes through two scratch rows first. Slots 2 and 3 are distinct because both rows are in use
  // until Interleave has run.
  uint8_t* u = Scratch(w / 2 + 1, 2);
  uint8_t* v = Scratch(w / 2 + 1, 3);
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  for (int32_t s = 0; s < h; s += 2) {
    const PairRows p = MapPair(s, h, flip);
    const uint8_t* row0 = source + rowBytes * s;
    Rows().encodeRowPair(row0, p.second >= 0 ? row0 + rowBytes : row0, w, nv12Luma + static_cast<size_t>(w) * p.first,
                         p.second >= 0 ? nv12Luma + static_cast<size_t>(w) * p.second : nullptr, u, v, 0);
    // Drops the chroma of a pair that has no stored row. For h = 5 that is the pair at s = 4
    // without flip and the pair at s = 0 with it.
    if (p.chroma < h / 2) Interleave(u, v, nv12Pairs + static_cast<size_t>(w / 2) * 2 * p.chroma, w / 2);
  }
}

// ---------------------------------------------------------------- planar / YUY2 / NV12 -> RGB

void ConvertPlanar420ToRgb32Banded(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* destination,
                                   int32_t sourceStride, int32_t sourceHeight, int32_t w, int32_t h, int32_t flip) {
  // Below two columns or rows a picture has no chroma sample to read, so nothing is converted.
  if (w < 2 || h < 2) return;
  BandJob job = pixelrows::MakeJob(kBandPlanar420ToRgb32, sourceStride, sourceHeight, w, h, flip);
  job.planeY = const_cast<uint8_t*>(y);
  job.planeU = const_cast<uint8_t*>(u);
  job.planeV = const_cast<uint8_t*>(v);
  job.picture = destination;
  RunAll(job, h);
}

void Planar420ToRgb32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* destination, int32_t sourceStride,
                      int32_t sourceHeight, int32_t w, int32_t h, int32_t flip) {
  if (w < 2 || h < 2) return;
  const pixelrows::RowOps& ops = Rows();
  // The same row mapping as the banded kernel, but on the calling thread and with a different
  // sixth argument to decodeRow.
  for (int32_t r = 0; r < h; ++r) {
    const int32_t d = flip ? h - 1 - r : r;
    const size_t c = static_cast<size_t>(sourceStride / 2) * ChromaRow(r, sourceHeight);
    ops.decodeRow(y + static_cast<size_t>(sourceStride) * r, u + c, v + c, destination + static_cast<size_t>(w) * 4 * d,
                  w, 0, 0);
  }
}

// Derives the decoding factors from the red and blue luma weights. Video range stretches 219 luma
// and 224 chroma steps to 255; full range needs no stretch. With kr = 0.299, kb = 0.114 and video
// range, vr is 2 * 0.701 * 255 / 224 = 1.596, stored as 26149. kg must not be 0, as two factors
// divide by it.
pixelrows::YuvDecodeMatrix MakeYuvDecodeMatrix(double kr, double kb, bool fullRange) {
  const double kg = 1 - kr - kb;
  const double gain = fullRange ? 1.0 : 255.0 / 219.0, black = fullRange ? 0.0 : 16.0;
  const double chroma = fullRange ? 1.0 : 255.0 / 224.0;
  const double vr = 2 * (1 - kr) * chroma, ub = 2 * (1 - kb) * chroma;
  const double ug = 2 * (1 - kb) * kb / kg * chroma, vg = 2 * (1 - kr) * kr / kg * chroma;
  // Factors are stored with 14 fraction bits, so an int16_t holds values from -2 to just under 2.
  auto q = [](double x) { return static_cast<int16_t>(std::lround(x * 16384)); };
  pixelrows::YuvDecodeMatrix m;
  m.yGain = static_cast<uint16_t>(std::lround(gain * 64 * 65536 / 257));
  // The offset is in sixty-fourths: it takes away the black level times the gain and adds 32, half
  // a unit, for rounding. In video range this is 32 - 1192 = -1160; in full range 32 remains.
  m.bias = static_cast<int16_t>(32 - std::lround(black * gain * 64));
  m.vr = q(vr);
  m.ug = q(ug);
  m.vg = q(vg);
  // The factor of U for blue can pass 2, as with 2.017 for the weights above, and would not fit.
  // Just the part beyond 2 is stored, here 282; it is negative when the factor is below 2.
  m.ubRest = q(ub - 2);
  return m;
}

void Planar420ToRgb32Matrix(const uint8_t* y, int32_t lumaStride, const uint8_t* u, const uint8_t* v,
                            int32_t chromaStride, int32_t sourceHeight, uint8_t* destination, int32_t w, int32_t h,
                            int32_t flip, const pixelrows::YuvDecodeMatrix& m) {
  if (w < 2 || h < 2) return;
  const pixelrows::RowOps& ops = Rows();
  for (int32_t r = 0; r < h; ++r) {
    const int32_t d = flip ? h - 1 - r : r;
    // The chroma stride is passed in rather than taken as half the luma stride, so planes with
    // padded rows of their own can be decoded.
    const size_t c = static_cast<size_t>(chromaStride) * ChromaRow(r, sourceHeight);
    ops.decodeRowMatrix(y + static_cast<size_t>(lumaStride) * r, u + c, v + c,
                        destination + static_cast<size_t>(w) * 4 * d, w, m, 0);
  }
}

void ConvertPlanar420ToRgb32(const uint8_t* source, uint8_t* destination, int32_t w, int32_t h, int32_t flip) {
  const uint8_t* v = source + Area(w, h);
  // The second plane is V in this layout, so the two pointers are passed in swapped order.
  Planar420ToRgb32(source, v + ChromaArea(w, h), v, destination, w, h, w, h, flip);
}

int32_t ConvertPlanar420ToRgb24(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination) {
  if (w <= 0 || h <= 0) return 0;
  std::unique_ptr<uint8_t[]> temp(new uint8_t[Area(w, h) * 4]);
  // Takes U as the second plane, unlike ConvertPlanar420ToRgb32, which takes V there.
  const uint8_t* u = source + Area(w, h);
  BandJob job = pixelrows::MakeJob(kBandPlanar420ToRgb32, w, h, w, h, 0);
  job.planeY = const_cast<uint8_t*>(source);
  job.planeU = const_cast<uint8_t*>(u);
  job.planeV = const_cast<uint8_t*>(u + ChromaArea(w, h));
  job.picture = temp.get();
  pixelrows::RunOnCallingThread(job, h);
  // The flip in this step makes the 24-bit result bottom-up. The temporary picture outlives the
  // call because the conversion returns after its last row.
  return ConvertRgb32ToRgb24(temp.get(), w, h, destination, 1);
}

void ConvertYuy2ToRgb32(const uint8_t* source, uint8_t* destination, int32_t w, int32_t h, int32_t flip) {
  const pixelrows::RowOps& ops = Rows();
  // Rows of YUY2 hold whole pixel pairs.
  const size_t sourceRow = static_cast<size_t>((w + 1) / 2) * 4;
  for (int32_t s = 0; s < h; ++s) {
    const int32_t d = flip ? h - 1 - s : s;
    // An odd width still uses a whole last pair: for w = 5 a source row has 3 * 4 = 12 bytes,
    // while the destination row has 5 pixels.
    ops.decodeYuy2Row(source + sourceRow * s, destination + static_cast<size_t>(w) * 4 * d, w);
  }
}

void ConvertNv12ToRgb24(const uint8_t* luma, const uint8_t* pairs, uint8_t* destination, int32_t w, int32_t h) {
  if (w < 2 || h < 2) return;
  uint8_t* u = Scratch(w / 2 + 1, 0);
  uint8_t* v = Scratch(w / 2 + 1, 1);
  uint8_t* row = Scratch(static_cast<size_t>(w) * 4, 2);
  const pixelrows::RowOps& ops = Rows();
  for (int32_t s = 0; s < h; ++s) {
    // The pairs are separated on even rows and reused for the odd row that follows, so the rows
    // must be visited in ascending order. Slots 0, 1 and 2 stay in use together throughout the
    // loop.
    if ((s & 1) == 0) Deinterleave(pairs + static_cast<size_t>(w / 2) * 2 * ChromaRow(s, h), u, v, w / 2);
    ops.decodeRow(luma + static_cast<size_t>(w) * s, u, v, row, w, 0, 0);
    // Writes from the last row upwards, so the 24-bit picture is bottom-up.
    ops.rgb32ToRgb24Row(row, destination + static_cast<size_t>(w) * 3 * (h - 1 - s), w);
  }
}

// ---------------------------------------------------------------- flavour exchange

void ConvertPlanar420Planes(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV, uint8_t* y,
                            uint8_t* u, uint8_t* v, int32_t sourceWidth, int32_t sourceHeight, int32_t w, int32_t h,
                            int32_t flip) {
  if (w < 2 || h < 2) return;
  BandJob job = pixelrows::MakeJob(kBandPlanar420Planes, sourceWidth, sourceHeight, w, h, flip);
  job.sourceLuma = sourceY;
  job.sourceU = sourceU;
  job.sourceV = sourceV;
  job.destinationLuma = y;
  // The kernel for this job type writes V to destinationChromaA and U to destinationChromaB;
  // swapping these two lines would exchange the colour planes.
  job.destinationChromaA = v;
  job.destinationChromaB = u;
  RunAll(job, h);
}

void ConvertNv12ToPlanar420(const uint8_t* nv12, uint8_t* y, uint8_t* u, uint8_t* v, int32_t sourceWidth,
                            int32_t sourceHeight, int32_t stride, int32_t planeHeight) {
  if (sourceWidth < 2 || sourceHeight < 2) return;
  // The picture is flipped within its own height, so it fills rows 0 to sourceHeight - 1 of the
  // planes. The kernel checks just the chroma rows against the plane height, so stride and
  // planeHeight must be at least the source size.
  BandJob job = pixelrows::MakeJob(kBandNv12ToPlanar420, sourceWidth, sourceHeight, stride, planeHeight, 1);
  job.sourceLuma = nv12;
  job.sourceChromaPairs = nv12 + Area(sourceWidth, sourceHeight);
  job.destinationLuma = y;
  job.destinationChromaA = u;
  job.destinationChromaB = v;
  RunAll(job, sourceHeight);
}

void ConvertPlanar420ToNv12(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* destination,
                            int32_t sourceStride, int32_t sourceHeight, int32_t w, int32_t h) {
  if (w < 2 || h < 2) return;
  BandJob job = pixelrows::MakeJob(kBandPlanar420ToNv12, sourceStride, sourceHeight, w, h, 1);
  job.sourceLuma = y;
  job.sourceU = u;
  job.sourceV = v;
  job.destinationLuma = destination;
  // The pair plane starts right behind w * h luma bytes, so the destination must be one contiguous
  // buffer.
  job.destinationChromaPairs = destination + Area(w, h);
  RunAll(job, h);
}

// ---------------------------------------------------------------- copies

void CopyPlanar420(const uint8_t* y, const uint8_t* p2, const uint8_t* p3, uint8_t* destination, int32_t sourceStride,
                   int32_t w, int32_t h, int32_t flip) {
  if (w <= 0 || h <= 0) return;
  // Each plane is flipped within its own height. The second and third plane keep the order they
  // are passed in, so this works with U first as well as with V first.
  auto copyPlane = [&](const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t pw, int32_t ph) {
    for (int32_t r = 0; r < ph; ++r)
      memcpy(dst + static_cast<size_t>(pw) * (flip ? ph - 1 - r : r), src + static_cast<size_t>(srcStride) * r, pw);
  };
  copyPlane(y, sourceStride, destination, w, h);
  uint8_t* d2 = destination + Area(w, h);
  copyPlane(p2, sourceStride / 2, d2, w / 2, h / 2);
  copyPlane(p3, sourceStride / 2, d2 + ChromaArea(w, h), w / 2, h / 2);
}

void PadPlanar420(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* source, int32_t w, int32_t h, int32_t stride,
                  int32_t planeHeight) {
  if (w <= 0 || h <= 0 || stride <= 0 || planeHeight <= 0) return;
  // rows, cols and crows are the parts of the picture that fit the planes, so a source larger than
  // the planes is cut instead of written past their end.
  const int32_t cs = stride / 2, cw = w / 2, ch = h / 2, rows = h < planeHeight ? h : planeHeight;
  const int32_t cols = w < stride ? w : stride;
  const int32_t crows = ch < planeHeight / 2 ? ch : planeHeight / 2;
  if (w < stride) {
    for (int32_t r = 0; r < rows; ++r) memset(y + static_cast<size_t>(stride) * r + w, 16, stride - w);
    for (int32_t r = 0; r < crows; ++r) {
      memset(u + static_cast<size_t>(cs) * r + cw, 128, (stride - w) / 2);
      memset(v + static_cast<size_t>(cs) * r + cw, 128, (stride - w) / 2);
    }
  }
  if (h < planeHeight) {
    // Fills the rows below the picture. With h = 2, planeHeight = 4 and stride = 8, that is 16
    // luma bytes from row 2 on and one chroma row of 4 bytes in each plane.
    memset(y + static_cast<size_t>(stride) * h, 16, static_cast<size_t>(stride) * (planeHeight - h));
    memset(u + static_cast<size_t>(cs) * ch, 128, static_cast<size_t>(cs) * (planeHeight / 2 - ch));
    memset(v + static_cast<size_t>(cs) * ch, 128, static_cast<size_t>(cs) * (planeHeight / 2 - ch));
  }
  // Source row i goes to row h-1-i; rows that fall outside the planes are dropped.
  for (int32_t i = 0; i < h; ++i) {
    const int32_t d = h - 1 - i;
    // As the picture is flipped, the rows dropped for a low plane are the first source rows: with
    // h = 6 and planeHeight = 4, source rows 0 and 1 are left out.
    if (d < planeHeight) memcpy(y + static_cast<size_t>(stride) * d, source + static_cast<size_t>(w) * i, cols);
  }
  const uint8_t* su = source + Area(w, h);
  const uint8_t* sv = su + ChromaArea(w, h);
  const int32_t ccols = cw < cs ? cw : cs;
  for (int32_t i = 0; i < ch; ++i) {
    const int32_t d = ch - 1 - i;
    // The same cut for chroma, measured against half the plane height.
    if (d >= planeHeight / 2) continue;
    memcpy(u + static_cast<size_t>(cs) * d, su + static_cast<size_t>(cw) * i, ccols);
    memcpy(v + static_cast<size_t>(cs) * d, sv + static_cast<size_t>(cw) * i, ccols);
  }
}

// ---------------------------------------------------------------- 24-bit

int32_t ConvertRgb32ToRgb24(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination, int32_t flip) {
  BandJob job = pixelrows::MakeJob(kBandRgb32ToRgb24, w, h, 0, 0, flip);
  job.source = source;
  job.destination = destination;
  RunAll(job, h);
  return w * h * 3;
}

int32_t ConvertRgb24ToRgb32(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination, int32_t flip) {
  BandJob job = pixelrows::MakeJob(kBandRgb24ToRgb32, w, h, 0, 0, flip);
  job.source = source;
  job.destination = destination;
  RunAll(job, h);
  // Counts the 24-bit bytes read, not the w * h * 4 bytes written.
  return w * h * 3;
}

void PackRgb32ToRgb24(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination) {
  if (w <= 0 || h <= 0) return;
  // Rows are padded to a multiple of four bytes: w = 5 needs 15 bytes and takes 16, while w = 4
  // needs 12 and takes 12.
  const size_t rowBytes = static_cast<size_t>(3 * w + 3) & ~static_cast<size_t>(3);
  const pixelrows::RowOps& ops = Rows();
  for (int32_t r = 0; r < h; ++r) {
    uint8_t* d = destination + rowBytes * r;
    ops.rgb32ToRgb24Row(source + static_cast<size_t>(w) * 4 * r, d, w);
    // Zeroes the 0 to 3 padding bytes, so no old buffer content stays in the picture.
    memset(d + 3 * w, 0, rowBytes - 3 * static_cast<size_t>(w));
  }
}
