// CDctCodec frame operations: key and inter frame encoding with the motion
// search of the DCT+ variants, the frame writers, and decoding forward,
// incrementally, one frame back or into coefficients only.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/pixel/colour.h"
#include "engine/pixel/dct/dct_bitstream.h"
#include "engine/pixel/dct/dct_codec.h"
#include "engine/pixel/dct/dct_kernels.h"

namespace {

constexpr int32_t kHeaderBytes = 24;
constexpr int32_t kIntraVector = -34;
// Motion search thresholds (sums of absolute differences over 16 x 16).
constexpr uint32_t kGoodEnough = 512;
constexpr uint32_t kIntraSad = 6144;

void PutInt32(uint8_t* p, int32_t v) {
  std::memcpy(p, &v, 4);
}
int32_t GetInt32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Allowed offsets along one axis for a 16-sample block at `pos` in a plane of
// `size` samples, within +-radius: the shifted block starts at or after 0 and
// ends before the plane's last sample. A plane of only 16 samples allows no
// offset at all: the component stays 0 (and nothing outside is compared).
void AxisRange(int32_t radius, int32_t pos, int32_t size, int32_t* lo, int32_t* hi) {
  if (size <= 16) {
    *lo = *hi = 0;
    return;
  }
  *lo = std::max(-radius, -pos);
  *hi = std::min(radius, size - 17 - pos);
}

}  // namespace

// Where the three streams of a checked frame lie.
struct CDctCodec::FrameLayout {
  int32_t quality;
  bool plus;
  bool v3;
  bool key;
  int64_t offset[3];  // Y, U, V
  int64_t length[3];
};

// ---------------------------------------------------------------- quality

int32_t CDctCodec::ChooseKeyQuality() const {
  const int32_t q = std::clamp(qualitySetting, 0, 100);
  if (!(variant & 2) || q > 90) return q;
  return forcedKeyFrame && paddedHeight > 480 && q <= 75 ? 75 : 90;
}

void CDctCodec::ChooseInterQuality(int32_t* q, int32_t* mode) {
  const int32_t s = std::clamp(qualitySetting, 0, 100);
  if (!(variant & 2)) {
    *q = s;
    *mode = dct::kTableModeJpeg;
    return;
  }
  *mode = dct::kTableModeFlat;
  if (s >= 50 && s <= 90 && interCount % 15 == 0)
    *q = paddedHeight > 480 && s <= 75 ? 75 : 90;  // periodic refresh at a finer quantiser
  else
    *q = std::min(100, paddedHeight <= 480 ? s + 10 : s);
}

// ---------------------------------------------------------------- encoding

void CDctCodec::ConvertInput(const void* picture) {
  if (!picture || inputFormat >= PictureFormat::kInPlanes) return;
  const auto* src = static_cast<const uint8_t*>(picture);
  const int32_t w = width, h = height, pw = paddedWidth, ph = paddedHeight;
  switch (inputFormat) {
    case PictureFormat::kInRgb32:
    case PictureFormat::kInRgb32Flipped:
      ConvertRgb32ToPlanar420Banded(src, w, h, pw, ph, encIn_[0], encIn_[1], encIn_[2],
                                    inputFormat == PictureFormat::kInRgb32Flipped);
      if (w == 1) OneColumnChroma(src, inputFormat == PictureFormat::kInRgb32Flipped);
      break;
    case PictureFormat::kInI420: PadPlanar420(encIn_[0], encIn_[1], encIn_[2], src, w, h, pw, ph); break;
    case PictureFormat::kInNv12: ConvertNv12ToPlanar420(src, encIn_[0], encIn_[1], encIn_[2], w, h, pw, ph); break;
    case PictureFormat::kInYv12: {
      // Second plane V, third U; the conversion writes planes of stride w,
      // so a padded picture goes through a temporary.
      const uint8_t* sv = src + static_cast<size_t>(w) * h;
      const uint8_t* su = sv + static_cast<size_t>(w / 2) * (h / 2);
      if (w == pw) {
        ConvertPlanar420Planes(src, su, sv, encIn_[0], encIn_[1], encIn_[2], w, h, w, h, 1);
        break;
      }
      const size_t ys = static_cast<size_t>(w) * h, cs = static_cast<size_t>(w / 2) * (h / 2);
      uint8_t* tmp = new (std::nothrow) uint8_t[ys + 2 * cs];
      if (!tmp) break;
      ConvertPlanar420Planes(src, su, sv, tmp, tmp + ys, tmp + ys + cs, w, h, w, h, 1);
      for (int32_t r = 0; r < h; ++r)
        std::memcpy(encIn_[0] + static_cast<size_t>(r) * pw, tmp + static_cast<size_t>(r) * w, w);
      for (int32_t p = 1; p < 3; ++p)
        for (int32_t r = 0; r < h / 2; ++r)
          std::memcpy(encIn_[p] + static_cast<size_t>(r) * (pw / 2),
                      tmp + ys + (p - 1) * cs + static_cast<size_t>(r) * (w / 2), w / 2);
      delete[] tmp;
      break;
    }
    default: break;
  }
}

// The row conversion makes one chroma sample per pair of pixels, so a
// picture one pixel wide gets none from it: its samples are made here from
// the column doubled, in the chroma rows the conversion would use.
void CDctCodec::OneColumnChroma(const uint8_t* picture, bool flip) {
  const pixelrows::RowOps& ops = pixelrows::Rows();
  const int32_t h = height, cs = paddedWidth / 2;
  for (int32_t s = 0; s < h; s += 2) {
    const uint8_t* p0 = picture + static_cast<size_t>(4) * s;
    const uint8_t* p1 = s + 1 < h ? p0 + 4 : p0;
    uint8_t row0[8], row1[8], luma[4];
    std::memcpy(row0, p0, 4);
    std::memcpy(row0 + 4, p0, 4);
    std::memcpy(row1, p1, 4);
    std::memcpy(row1 + 4, p1, 4);
    const int32_t c = flip ? (h + 1) / 2 - 1 - s / 2 : s / 2;
    ops.encodeRowPair(row0, row1, 2, luma, luma + 2, encIn_[1] + static_cast<size_t>(cs) * c,
                      encIn_[2] + static_cast<size_t>(cs) * c, 1);
  }
}

// The transform of every chunk (macroblock rows of all three planes). In
// synchronous mode with workers each chunk is also coded into its segments
// at once, while its coefficients are still in the cache; the writers then
// only join them.
void CDctCodec::PostTransformBands(int16_t* coef, int32_t inter, const float* lumaRecip, const float* chromaRecip) {
  ShareWork work{};
  work.kind = kShareTransform;
  work.inter = inter;
  work.coefficients = coef;
  work.lumaRecip = lumaRecip;
  work.chromaRecip = chromaRecip;
  segmentsOf_ = SegmentsOf{};
  if (syncMode && ParallelWrites()) {
    // What the writer of this frame will code: a key frame on its own, a
    // plain inter frame against the previous one, a DCT+ inter frame as it stands.
    const bool key = coef == coefficients && !inter;
    work.write = true;
    work.previous = key || (variant & 2) ? nullptr : coefficients;
    work.scan = static_cast<int32_t>(dct::ScanOf(key, variant & 1));
    segmentsOf_ = SegmentsOf{true, coef, work.previous, work.scan};
  }
  Share(work);
}

int32_t CDctCodec::RunMotionSearch() {
  if (!encoderReady_) return 0;
  intraCount.store(0, std::memory_order_relaxed);
  ShareWork work{};
  work.kind = kShareSearch;
  Share(work);
  return intraCount.load(std::memory_order_relaxed);
}

int32_t CDctCodec::SearchMotion(int32_t x, int32_t y) {
  const dct::DctKernelSet& k = dct::Kernels();
  const int32_t stride = paddedWidth;
  const uint8_t* cur = encIn_[0] + static_cast<size_t>(y) * stride + x;
  const uint8_t* ref = encRef_[0] + static_cast<size_t>(y) * stride + x;
  // Each step hands its candidates to the search kernel in order; only
  // strictly smaller sums replace the best, so the first of equal sums wins.
  int8_t list[2 * 81];
  int32_t count = 0;
  const auto add = [&](int32_t dx, int32_t dy) {
    list[2 * count] = static_cast<int8_t>(dx);
    list[2 * count + 1] = static_cast<int8_t>(dy);
    ++count;
  };
  uint32_t best = UINT32_MAX;
  int32_t bx = 0, by = 0;
  // Runs the listed candidates; true when one of them replaced the best.
  const auto search = [&]() {
    int32_t index = -1;
    k.search16x16(cur, ref, stride, list, count, &best, &index);
    count = 0;
    if (index < 0) return false;
    bx = list[2 * index];
    by = list[2 * index + 1];
    return true;
  };
  add(0, 0);
  search();
  const int32_t mb = (y / 16) * (paddedWidth / 16) + x / 16;
  const auto finish = [&](bool intra) {
    motionX[mb] = static_cast<int16_t>(intra ? kIntraVector : bx);
    motionY[mb] = static_cast<int16_t>(intra ? 0 : by);
    if (intra) intraCount.fetch_add(1, std::memory_order_relaxed);
    return intra ? 1 : 0;
  };
  if (best <= kGoodEnough) return finish(false);
  // Every offset within 4.
  int32_t xl, xh, yl, yh;
  AxisRange(4, x, paddedWidth, &xl, &xh);
  AxisRange(4, y, paddedHeight, &yl, &yh);
  for (int32_t dy = yl; dy <= yh; ++dy)
    for (int32_t dx = xl; dx <= xh; ++dx)
      if (dx != 0 || dy != 0) add(dx, dy);
  search();
  if (best <= kGoodEnough) return finish(false);
  // Coarse grid of step 4 over +-16 from the clipped lower limit.
  AxisRange(16, x, paddedWidth, &xl, &xh);
  AxisRange(16, y, paddedHeight, &yl, &yh);
  const bool whole = xl == -16 && xh == 16 && yl == -16 && yh == 16;
  for (int32_t dy = yl; dy <= yh; dy += 4)
    for (int32_t dx = xl; dx <= xh; dx += 4)
      if (!whole || dy < -4 || dy > 4 || dx < -4 || dx > 4) add(dx, dy);  // the inner ones were compared above
  if (search()) {
    // Refine within 2 of the coarse winner.
    const int32_t cx = bx, cy = by;
    AxisRange(18, x, paddedWidth, &xl, &xh);
    AxisRange(18, y, paddedHeight, &yl, &yh);
    for (int32_t dy = std::max(yl, cy - 2); dy <= std::min(yh, cy + 2); ++dy)
      for (int32_t dx = std::max(xl, cx - 2); dx <= std::min(xh, cx + 2); ++dx)
        if (dx != cx || dy != cy) add(dx, dy);
    search();
  }
  return finish(best >= kIntraSad);
}

void CDctCodec::StoreTail(int16_t* coef, bool withMotion) const {
  auto* tail = reinterpret_cast<uint8_t*>(coef + LumaSamples() + 2 * ChromaSamples());
  PutInt32(tail, quality);
  if (!withMotion) return;
  const size_t mb = static_cast<size_t>(Macroblocks());
  std::memcpy(tail + 4, motionX, mb * 2);
  std::memcpy(tail + 4 + mb * 2, motionY, mb * 2);
}

int32_t CDctCodec::EncodeFrame(const void* picture, bool key) {
  if (!encoderReady_) return 0;
  int16_t* target = key ? coefficients : interCoefficients;
  if (!target) return 0;  // worker mode: the caller sets its buffer first
  const bool plus = variant & 2;
  if (key) {
    SetQuality(ChooseKeyQuality(), dct::kTableModeJpeg);
    ConvertInput(picture);
  } else {
    ConvertInput(picture);
    if (plus) ++interCount;
    int32_t q, mode;
    ChooseInterQuality(&q, &mode);
    SetQuality(q, mode);
  }
  alignas(32) float lumaRecip[64], chromaRecip[64];
  dct::QuantReciprocals(tables_.Active().lumaNatural, lumaRecip);
  dct::QuantReciprocals(tables_.Active().chromaNatural, chromaRecip);
  const bool motion = plus && !key;
  zeroResidualSad_[0] = dct::ZeroResidualSad(lumaRecip[0]);
  zeroResidualSad_[1] = dct::ZeroResidualSad(chromaRecip[0]);
  if (motion) {
    // A quarter or more intra macroblocks: the caller stores a key frame.
    const int32_t intra = RunMotionSearch();
    if (intra >= (paddedWidth / 16 * paddedHeight) / 64) return -1;
  }
  BeginBlockCache();
  PostTransformBands(target, motion ? 1 : 0, lumaRecip, chromaRecip);
  EndBlockCache();
  if (motion) std::swap(encRef_, encRec_);
  if (!syncMode) StoreTail(target, motion);
  return 2 * (LumaSamples() + 2 * ChromaSamples());
}

int32_t CDctCodec::EncodeKeyFrame(const void* picture) {
  return EncodeFrame(picture, true);
}
int32_t CDctCodec::EncodeInterFrame(const void* picture) {
  return EncodeFrame(picture, false);
}
// The scheduling follows syncMode; the batched names are the synchronous forms.
int32_t CDctCodec::EncodeKeyFrameBatched(const void* picture) {
  return EncodeFrame(picture, true);
}
int32_t CDctCodec::EncodeInterFrameBatched(const void* picture) {
  return EncodeFrame(picture, false);
}

// ---------------------------------------------------------------- writers
//
// Key frames pass no previous coefficients and no motion maps. Plain inter
// frames code the difference to the previous frame; DCT+ inter frames code
// their residual as it stands, after the motion maps.

int64_t CDctCodec::WriteHeader(int32_t q, const int16_t* mx, const int16_t* my, uint8_t* frame) const {
  const bool plus = variant & 2, v3 = variant & 1;
  PutInt32(frame, plus ? -paddedWidth : paddedWidth);
  PutInt32(frame + 4, v3 ? -paddedHeight : paddedHeight);
  PutInt32(frame + 8, q);
  int64_t pos = kHeaderBytes;
  if (mx) {
    dct::BitWriter w(frame + pos, MaxFrameBytes() - pos);
    dct::WriteMotionMaps(w, tables_.ValueCodes(), mx, my, Macroblocks());
    const int64_t mapBytes = w.BitCount() / 8 + 1;  // one byte more even on a byte boundary
    for (int64_t n = w.Finish(); n < mapBytes; ++n) frame[pos + n] = 0;
    pos += mapBytes;
  }
  return pos;
}

int32_t CDctCodec::WriteSerial(const int16_t* cur, const int16_t* prev, int32_t q, const int16_t* mx, const int16_t* my,
                               uint8_t* frame) const {
  int64_t pos = WriteHeader(q, mx, my, frame);
  const dct::Scan scan = dct::ScanOf(!prev && !mx, variant & 1);
  const size_t y = static_cast<size_t>(LumaSamples()), c = static_cast<size_t>(ChromaSamples());
  for (int32_t p = 0; p < 3; ++p) {
    const size_t off = p == 0 ? 0 : p == 1 ? y : y + c;
    dct::BitWriter w(frame + pos, MaxFrameBytes() - pos);
    dct::WritePlane(w, tables_.ValueCodes(), scan, cur + off, (prev && !(variant & 2)) ? prev + off : nullptr,
                    p ? paddedWidth / 2 : paddedWidth, p ? paddedHeight / 2 : paddedHeight);
    const int64_t len = w.Finish();
    PutInt32(frame + 12 + 4 * p, static_cast<int32_t>(len));
    pos += len;
  }
  return static_cast<int32_t>(pos);
}

// The chunks of every plane are coded into segments of their own (during
// the transform, or here when the segments do not hold these
// coefficients); the calling thread joins them into the planes' streams.
// The result is bit for bit the serial one.
int32_t CDctCodec::WriteParallel(const int16_t* cur, const int16_t* prev, int32_t q, const int16_t* mx,
                                 const int16_t* my, uint8_t* frame) {
  const dct::Scan scan = dct::ScanOf(!prev && !mx, variant & 1);
  const int16_t* codedPrev = (prev && !(variant & 2)) ? prev : nullptr;
  const SegmentsOf want{true, cur, codedPrev, static_cast<int32_t>(scan)};
  if (!(segmentsOf_.valid && segmentsOf_.current == want.current && segmentsOf_.previous == want.previous &&
        segmentsOf_.scan == want.scan)) {
    ShareWork work{};
    work.kind = kShareWrite;
    work.coefficients = const_cast<int16_t*>(cur);
    work.previous = codedPrev;
    work.scan = want.scan;
    Share(work);
  }
  segmentsOf_ = SegmentsOf{};
  int64_t pos = WriteHeader(q, mx, my, frame);
  const bool longRuns = dct::LongRuns(scan);
  for (int32_t p = 0; p < 3; ++p) {
    dct::BitWriter w(frame + pos, MaxFrameBytes() - pos);
    int64_t pending = 0;
    for (int32_t i = 0; i < chunks_; ++i) {
      const Segment& s = segments_[p * chunks_ + i];
      dct::JoinSegment(w, longRuns, s.bits, s.bitCount, dct::OpenRuns{s.leading, s.trailing, s.anyValue}, &pending);
    }
    dct::FinishSegments(w, longRuns, pending);
    const int64_t len = w.Finish();
    PutInt32(frame + 12 + 4 * p, static_cast<int32_t>(len));
    pos += len;
  }
  return static_cast<int32_t>(pos);
}

// Codes chunk `chunk` of one plane into its segment. A segment's worst case
// is two bytes per coefficient, so its share of the buffer is twice its
// coefficients (plus room for the last partial word). Key scans code the
// first DC against the block before the chunk; when that block was only
// just transformed by another thread (fresh), its DC is computed here.
void CDctCodec::WriteChunk(int32_t chunk, int32_t p, bool fresh) {
  const DctJob band = PlaneBand(p, chunk);
  const int32_t stride = band.stride;
  const size_t planeStart = p == 0   ? 0
                            : p == 1 ? static_cast<size_t>(LumaSamples())
                                     : static_cast<size_t>(LumaSamples() + ChromaSamples());
  Segment& s = segments_[p * chunks_ + chunk];
  s.bits = segmentBuffer_ + 2 * (planeStart + static_cast<size_t>(band.firstRow) * stride) + 16 * (p * chunks_ + chunk);
  dct::BitWriter w(s.bits, 2 * static_cast<int64_t>(band.rows) * stride + 16);
  const auto scan = static_cast<dct::Scan>(share_.scan);
  int32_t prevDc = 0;
  if ((scan == dct::Scan::kKeyV2 || scan == dct::Scan::kKeyV3) && band.firstRow > 0) {
    if (fresh) {
      // The last block of the block row above, transformed again here.
      const dct::DctKernelSet& k = dct::Kernels();
      alignas(32) int16_t block[64];
      const uint8_t* src = band.source + static_cast<size_t>(band.firstRow - 8) * stride + (stride - 8);
      if (variant & 2)
        k.forwardDctQuantizePlus(tables_.Basis(), src, stride, 1, band.reciprocals, block);
      else
        k.forwardDctQuantize(tables_.Basis(), src, stride, 1, band.reciprocals, block);
      const int16_t* table = p ? tables_.Active().chromaNatural : tables_.Active().lumaNatural;
      dct::ChooseDcLevels(tables_.Basis(), src, stride, 1, !(variant & 2), table[0], block);
      prevDc = block[0];
    } else {
      prevDc = band.coefficients[-64];
    }
  }
  dct::OpenRuns open;
  dct::WriteRowsAfter(w, tables_.ValueCodes(), scan, band.coefficients,
                      share_.previous ? share_.previous + (band.coefficients - share_.coefficients) : nullptr, stride,
                      prevDc, band.rows / 8, &open);
  s.bitCount = w.BitCount();
  w.Finish();
  s.leading = open.leading;
  s.trailing = open.trailing;
  s.anyValue = open.anyValue;
}

int32_t CDctCodec::WriteKeyFrame(uint8_t* frame) {
  if (!encoderReady_ || !coefficients) return 0;
  if (ParallelWrites()) return WriteParallel(coefficients, nullptr, quality, nullptr, nullptr, frame);
  return WriteSerial(coefficients, nullptr, quality, nullptr, nullptr, frame);
}

int32_t CDctCodec::WriteKeyFrameFrom(const int16_t* coeffs, uint8_t* frame) const {
  if (!encoderReady_ || !coeffs) return 0;
  const auto* tail = reinterpret_cast<const uint8_t*>(coeffs + LumaSamples() + 2 * ChromaSamples());
  return WriteSerial(coeffs, nullptr, GetInt32(tail), nullptr, nullptr, frame);
}

int32_t CDctCodec::WriteInterFrame(uint8_t* frame) {
  if (!encoderReady_ || !coefficients || !interCoefficients) return 0;
  const bool plus = variant & 2;
  const int16_t* mx = plus ? motionX : nullptr;
  const int16_t* my = plus ? motionY : nullptr;
  const int32_t n = ParallelWrites() ? WriteParallel(interCoefficients, coefficients, quality, mx, my, frame)
                                     : WriteSerial(interCoefficients, coefficients, quality, mx, my, frame);
  std::swap(coefficients, interCoefficients);
  return n;
}

int32_t CDctCodec::WriteInterFrameFrom(const int16_t* current, const int16_t* previous, uint8_t* frame) const {
  if (!encoderReady_ || !current || (!previous && !(variant & 2))) return 0;
  const auto* tail = reinterpret_cast<const uint8_t*>(current + LumaSamples() + 2 * ChromaSamples());
  const auto* mx = reinterpret_cast<const int16_t*>(tail + 4);
  const auto* my = mx + Macroblocks();
  const bool plus = variant & 2;
  return WriteSerial(current, previous, GetInt32(tail), plus ? mx : nullptr, plus ? my : nullptr, frame);
}

// ---------------------------------------------------------------- decoding

bool CDctCodec::ParseHeader(const uint8_t* frame, int32_t length, int32_t isKey, FrameLayout* layout) {
  if (!decoderReady_ || !frame || length < kHeaderBytes) return false;
  int32_t h[6];
  for (int32_t i = 0; i < 6; ++i) h[i] = GetInt32(frame + 4 * i);
  // The padded sizes must be the decoder's own; every length must fit.
  if (h[0] == INT32_MIN || h[1] == INT32_MIN) return false;
  if (std::abs(h[0]) != paddedWidth || std::abs(h[1]) != paddedHeight) return false;
  if (h[2] < 0 || h[2] > 100 || h[3] < 0 || h[4] < 0 || h[5] < 0) return false;
  FrameLayout& l = *layout;
  l.plus = h[0] < 0;
  l.v3 = h[1] < 0;
  l.key = isKey != 0;
  l.quality = h[2];
  int64_t pos = kHeaderBytes;
  if (l.plus && !l.key) {
    dct::BitReader r(frame + kHeaderBytes, length - kHeaderBytes);
    dct::ReadMotionMaps(r, motionX, motionY, Macroblocks());
    pos += r.Consumed() / 8 + 1;
  }
  for (int32_t p = 0; p < 3; ++p) {
    l.offset[p] = pos;
    l.length[p] = h[3 + p];
    pos += h[3 + p];
  }
  if (pos > length) return false;
  variant = (l.plus ? 2 : 0) | (l.v3 ? 1 : 0);
  SetQuality(l.quality, l.plus && !l.key ? dct::kTableModeFlat : dct::kTableModeJpeg);
  for (int32_t i = 0; i < 6; ++i) lastHeader[i] = std::abs(h[i]);
  return true;
}

int32_t CDctCodec::ParseFrameHeader(const uint8_t* frame, int32_t length, int32_t isKey) {
  FrameLayout l;
  if (!ParseHeader(frame, length, isKey, &l)) return -1;
  incremental = 0;
  return static_cast<int32_t>(l.offset[0]);
}

int32_t CDctCodec::ParseFrameHeaderIncremental(const uint8_t* frame, int32_t length, int32_t isKey) {
  FrameLayout l;
  if (!ParseHeader(frame, length, isKey, &l)) return -1;
  return static_cast<int32_t>(l.offset[0]);
}

// Prepares reading one plane's stream: clears what the frame kind needs
// cleared and returns a reader positioned at the plane's first row.
dct::PlaneReader CDctCodec::StartPlane(const uint8_t* frame, const FrameLayout& l, int32_t p, bool useFlags,
                                       int32_t reverse) {
  const size_t y = static_cast<size_t>(LumaSamples()), c = static_cast<size_t>(ChromaSamples());
  int16_t* coef = decCoefficients_ + (p == 0 ? 0 : p == 1 ? y : y + c);
  const int32_t w = p ? paddedWidth / 2 : paddedWidth, h = p ? paddedHeight / 2 : paddedHeight;
  const int16_t* table = p ? tables_.Active().chromaZigZag : tables_.Active().lumaZigZag;
  const size_t flagBytes = p ? static_cast<size_t>(Macroblocks()) : y / 64;
  const dct::BitReader r(frame + l.offset[p], l.length[p]);
  const dct::Scan scan = dct::ScanOf(l.key, l.v3);
  uint8_t* flags = nullptr;
  dct::InterOp op = reverse ? dct::InterOp::kSubtract : dct::InterOp::kAdd;
  if (!l.key && (l.plus || useFlags)) {
    flags = changeFlags_[p];
    std::memset(flags, 0, flagBytes);
  }
  if (!l.key && l.plus) {
    // The residual goes into a cleared array; a transform leaves it cleared
    // again block by block for the next frame.
    if (!residualClean_[p]) std::memset(coef, 0, (p ? c : y) * 2);
    op = dct::InterOp::kSet;
  }
  residualClean_[p] = false;
  return dct::PlaneReader(r, scan, op, coef, w, h, table, flags);
}

// The transform record of a whole plane (the band of all its rows).
DctDecodeJob CDctCodec::WholePlaneJob(const FrameLayout& l, int32_t p, bool useFlags) {
  const size_t y = static_cast<size_t>(LumaSamples()), c = static_cast<size_t>(ChromaSamples());
  DctDecodeJob job{};
  job.output = dec_[decCurrent_][p];
  job.stride = p ? paddedWidth / 2 : paddedWidth;
  job.rows = p ? paddedHeight / 2 : paddedHeight;
  job.coefficients = decCoefficients_ + (p == 0 ? 0 : p == 1 ? y : y + c);
  job.changeFlags = !l.key && (l.plus || useFlags) ? changeFlags_[p] : nullptr;
  job.key = l.key;
  job.plane = p;
  return job;
}

void CDctCodec::DecodeWholePlane(const uint8_t* frame, const FrameLayout& l, int32_t p, bool useFlags, int32_t reverse,
                                 bool transform) {
  dct::PlaneReader reader = StartPlane(frame, l, p, useFlags, reverse);
  reader.ReadRows(p ? paddedHeight / 16 : paddedHeight / 8);
  if (!transform) return;
  const DctDecodeJob job = WholePlaneJob(l, p, useFlags);
  InverseTransformPlane(job, l.key, p);
  if (l.plus && !l.key) residualClean_[p] = true;
}

void CDctCodec::RunDecodeJob(DctDecodeJob& job) {
  if (job.type == kDctDecodePlane) {
    DecodeWholePlane(job.frame, *static_cast<const FrameLayout*>(job.layout), job.plane, job.useFlags, job.reverse,
                     job.transform);
    chromaDone_.fetch_add(1, std::memory_order_release);
    return;
  }
  InverseTransformPlane(job, job.key, job.plane);
  // A luma band converts its rows out at once when both chroma planes are
  // done (they usually are: they are shorter and read from the start).
  job.converted = 0;
  if (job.picture && chromaDone_.load(std::memory_order_acquire) == 2) {
    OutputRows(job.picture, job.firstRow, job.firstRow + job.rows);
    job.converted = 1;
  }
}

// Whether the decoder converts the output picture band by band as the luma
// bands are done (32-bit output with several workers) instead of at the end.
bool CDctCodec::RowsOutput() const {
  return decodeThreads > 1 && paddedHeight / 8 >= decodeThreads && width >= 2 && height >= 2 &&
         (outputFormat == PictureFormat::kOutRgb32 || outputFormat == PictureFormat::kOutRgb32Flipped);
}

// Rows first..end-1 of the 32-bit output, exactly as the banded conversion
// of the whole picture makes them (row by row, codec YUV). A picture one
// pixel wide is converted as two columns of the padded planes (the row
// conversion takes its chroma from pairs of pixels), of which it keeps the
// first.
void CDctCodec::OutputRows(uint8_t* picture, int32_t first, int32_t end) const {
  const uint8_t* const* planes = dec_[decCurrent_];
  const pixelrows::RowOps& ops = pixelrows::Rows();
  const bool flip = outputFormat == PictureFormat::kOutRgb32Flipped;
  const int32_t pw = paddedWidth;
  uint8_t pair[8];
  for (int32_t r = first; r < std::min(end, height); ++r) {
    const int32_t d = flip ? height - 1 - r : r;
    const size_t c = static_cast<size_t>(pw / 2) * (r / 2);
    uint8_t* out = picture + static_cast<size_t>(width) * 4 * d;
    ops.decodeRow(planes[0] + static_cast<size_t>(pw) * r, planes[1] + c, planes[2] + c, width < 2 ? pair : out,
                  std::max(width, 2), 1, 0);
    if (width < 2) std::memcpy(out, pair, 4);
  }
}

// With several workers the chroma streams are read (and their planes
// transformed) on two workers while this thread reads the luma stream and
// hands its bands to the workers as soon as they are read. With one worker
// everything runs here, U, then V, then Y. All input is read before the
// caller converts any pixels out.
void CDctCodec::DecodeStreams(const uint8_t* frame, const FrameLayout& l, bool transform, bool useFlags,
                              int32_t reverse, uint8_t* picture) {
  const int32_t n = decodeThreads;
  if (n < 2) {
    for (const int32_t p : {1, 2, 0}) DecodeWholePlane(frame, l, p, useFlags, reverse, transform);
    return;
  }
  chromaDone_.store(0, std::memory_order_relaxed);
  for (auto& job : decodeJobs_) decodeReply_.Push(&job);
  for (const int32_t p : {1, 2}) {
    auto* job = static_cast<DctDecodeJob*>(decodeReply_.Pop(qx::kInfinite));
    job->type = kDctDecodePlane;
    job->frame = frame;
    job->layout = &l;
    job->plane = p;
    job->useFlags = useFlags;
    job->reverse = reverse;
    job->transform = transform;
    decodeQueues[job->worker].Push(job);
  }
  const int32_t planeRows = paddedHeight;
  if (!transform || planeRows / 8 < n) {
    DecodeWholePlane(frame, l, 0, useFlags, reverse, transform);
  } else {
    dct::PlaneReader reader = StartPlane(frame, l, 0, useFlags, reverse);
    const DctDecodeJob whole = WholePlaneJob(l, 0, useFlags);
    const int32_t stride = paddedWidth;
    for (int32_t i = 0; i < n; ++i) {
      int32_t first, rows;
      BandOf(planeRows, n, i, &first, &rows);
      reader.ReadRows((first + rows) / 8);
      auto* job = static_cast<DctDecodeJob*>(decodeReply_.Pop(qx::kInfinite));
      job->type = kDctDecodeTransform;
      job->output = whole.output + static_cast<size_t>(first) * stride;
      job->stride = stride;
      job->rows = rows;
      job->coefficients = whole.coefficients + static_cast<size_t>(first) * stride;
      job->changeFlags =
          whole.changeFlags ? whole.changeFlags + static_cast<size_t>(first / 8) * (stride / 8) : nullptr;
      job->key = l.key;
      job->firstRow = first;
      job->plane = 0;
      job->picture = picture;
      job->converted = 0;
      decodeQueues[job->worker].Push(job);
    }
  }
  for (int32_t i = 0; i < kDecodeRecords; ++i) decodeReply_.Pop(qx::kInfinite);
  // Luma bands that were done before the chroma planes are converted now.
  for (auto& job : decodeJobs_) {
    if (job.type == kDctDecodeTransform && job.picture && !job.converted)
      OutputRows(job.picture, job.firstRow, job.firstRow + job.rows);
    job.picture = nullptr;
  }
  if (transform && l.plus && !l.key) residualClean_[0] = true;
}

int32_t CDctCodec::DecodeFrame(const uint8_t* frame, int32_t length, void* picture, int32_t isKey, int32_t reverse) {
  const bool incremental_decode = incremental && !reverse;
  FrameLayout l;
  if (!ParseHeader(frame, length, isKey, &l)) return 0;
  if (!incremental_decode) incremental = 0;
  // DCT+: the picture decoded last becomes the reference.
  if (l.plus) decCurrent_ ^= 1;
  const bool rows = picture && RowsOutput();
  DecodeStreams(frame, l, true, incremental_decode, reverse, rows ? static_cast<uint8_t*>(picture) : nullptr);
  if (picture && !rows) OutputPlanes(picture);
  incremental = 1;
  return paddedWidth * paddedHeight * 4;
}

int32_t CDctCodec::ApplyFrameCoefficients(const uint8_t* frame, int32_t length, int32_t isKey) {
  FrameLayout l;
  if (!ParseHeader(frame, length, isKey, &l)) return 0;
  incremental = 0;
  DecodeStreams(frame, l, false, false, 0, nullptr);
  return 1;
}

void CDctCodec::OutputPicture(void* picture) {
  if (decoderReady_ && picture) OutputPlanes(picture);
}

void CDctCodec::OutputPlanes(void* picture) {
  auto* dst = static_cast<uint8_t*>(picture);
  const uint8_t* const* planes = dec_[decCurrent_];
  const int32_t w = width, h = height, pw = paddedWidth, ph = paddedHeight;
  const size_t ys = static_cast<size_t>(w) * h, cs = static_cast<size_t>(w / 2) * (h / 2);
  switch (outputFormat) {
    case PictureFormat::kOutRgb32:
    case PictureFormat::kOutRgb32Flipped:
      // The banded conversion needs two pixels each way; a picture one pixel
      // wide or high is converted row by row from the padded planes.
      if (w < 2 || h < 2)
        OutputRows(dst, 0, h);
      else
        ConvertPlanar420ToRgb32Banded(planes[0], planes[1], planes[2], dst, pw, ph, w, h,
                                      outputFormat == PictureFormat::kOutRgb32Flipped);
      break;
    case PictureFormat::kOutI420: CopyPlanar420(planes[0], planes[1], planes[2], dst, pw, w, h, 1); break;
    case PictureFormat::kOutYv12:
      ConvertPlanar420Planes(planes[0], planes[1], planes[2], dst, dst + ys + cs, dst + ys, pw, ph, w, h, 1);
      break;
    case PictureFormat::kOutNv12: ConvertPlanar420ToNv12(planes[0], planes[1], planes[2], dst, pw, ph, w, h); break;
    default: break;  // an unknown code writes nothing
  }
}
