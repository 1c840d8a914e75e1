// Colour tables of CGifCodec: the fixed and web-safe tables, grey ramps,
// exact tables, nearest-colour mapping through the colour cache with optional
// Floyd-Steinberg dithering on band threads, and the transparent index.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <utility>

#include "engine/gif/gif_codec.h"
#include "engine/gif/gif_internal.h"
#include "platform/bands.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "platform/thread.h"

using gif_detail::Distance2;
using gif_detail::SwapRB;

namespace {

// One byte for each 24-bit colour, so a colour's low three bytes serve directly as the cache
// position.
constexpr size_t kCacheSize = size_t(1) << 24;
// Palette index 255 has the same value, so a stored 255 reads as not yet known and its colour is
// searched again, with the same result.
constexpr uint8_t kUnknown = 0xFF;
// Below this many pixels filling the 16 MiB colour cache costs more than
// searching every pixel; the cache never changes a result.
constexpr size_t kCacheMinPixels = size_t(1) << 15;
constexpr int32_t kMaxBandThreads = 32;

// Zero means no limit. Relaxed access is enough because the value guards no other data.
std::atomic<uint32_t> gThreadLimit{0};

// The 6 x 6 x 6 cube with levels 51 apart, where entry 36 * r + 6 * g + b holds red in byte 0. The
// level table rounds a channel to its nearest level: 25 gives 50 / 51 = 0 and 26 gives 51 / 51 =
// 1.
struct WebSafe {
  uint32_t colors[216];
  uint8_t level[256];
  WebSafe() {
    for (int i = 0; i < 216; ++i)
      colors[i] =
          uint32_t(51 * (i / 36)) | uint32_t(51 * (i / 6 % 6)) << 8 | uint32_t(51 * (i % 6)) << 16 | 0xFF000000u;
    for (int v = 0; v < 256; ++v) level[v] = uint8_t((v + 25) / 51);  // levels 51 apart: no ties
  }
};

// A function-local static is built once, on first use, even if several threads arrive together.
// The codec's constructor triggers it early through BuildWebSafeTables.
const WebSafe& WebSafeTables() {
  static const WebSafe tables;
  return tables;
}

// Packs in file order, red in the lowest byte, with the top byte opaque.
inline uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
  return r | g << 8 | b << 16 | 0xFF000000u;
}

}  // namespace

void SetGifThreadLimit(uint32_t limit) {
  gThreadLimit.store(limit, std::memory_order_relaxed);
}

// The limit can lower the processor count but not raise it, and the result stays within 1 to 32.
// With 64 processors, no limit gives 32 and a limit of 4 gives 4.
int32_t GifBandThreadCount() {
  uint32_t n = qx::ProcessorCount();
  const uint32_t limit = gThreadLimit.load(std::memory_order_relaxed);
  if (limit != 0 && limit < n) n = limit;
  return std::clamp(int32_t(n), 1, kMaxBandThreads);
}

// The cap of 30 keeps the shift inside int32_t. A table with 0 bits counts as one entry for the
// callers below.
int32_t Pow2(int32_t n) {
  return n <= 0 ? 1 : 1 << std::min(n, 30);
}

void BuildWebSafeTables() {
  WebSafeTables();
}
const uint32_t* WebSafeColors() {
  return WebSafeTables().colors;
}
const uint8_t* WebSafeLevel() {
  return WebSafeTables().level;
}

// Rounds each channel on its own and joins the levels in the order of the colour table. Bytes 255,
// 128, 0 have levels 5, 3, 0 and give 180 + 18 + 0 = 198, which is the colour 255, 153, 0.
int32_t WebSafeIndex(uint32_t color) {
  const uint8_t* l = WebSafeTables().level;
  return 36 * l[color & 0xFF] + 6 * l[(color >> 8) & 0xFF] + l[(color >> 16) & 0xFF];
}

// ---------------------------------------------------------------------------
// Fixed tables

int32_t BuildDefaultPalette(GifPalette& t, int32_t n, int32_t webSafe) {
  // Returns how many colours were defined, which can be fewer than the 2^n slots. It does not
  // touch t.entries, so callers set that themselves.
  n = std::clamp(n, 1, 8);
  const size_t size = size_t(1) << n;
  if (t.fileColors.size() < size) t.fileColors.resize(size);
  // Slots past the last defined colour must read as 0: with n = 8 the cube fills 216 of 256, with
  // n = 5 it fills 27 of 32.
  std::fill_n(t.fileColors.begin(), size, 0u);
  uint32_t* c = t.fileColors.data();
  if (n <= 4) {
    t.bits = n;
    t.kind = kGifPaletteList;
    if (n == 1) {
      c[0] = Rgb(0, 0, 0);
      c[1] = Rgb(255, 255, 255);
      return 2;
    }
    if (n == 2) {
      c[0] = Rgb(0, 0, 0);
      c[1] = Rgb(255, 0, 0);
      c[2] = Rgb(0, 255, 0);
      c[3] = Rgb(0, 0, 255);
      // DitherInto looks for this kind and scales the picture down before it spreads errors.
      t.kind = kGifPaletteFourColor;
      return 4;
    }
    // Bit 0 red, bit 1 green, bit 2 blue: black, red, green, yellow, blue, magenta, cyan, white.
    for (uint32_t i = 0; i < 8; ++i) c[i] = Rgb(i & 1 ? 255 : 0, i & 2 ? 255 : 0, i & 4 ? 255 : 0);
    if (n == 3) return 8;
    // The web-safe variant takes its half and light levels from the multiples of 51.
    const uint32_t h = webSafe ? 153 : 128, l = webSafe ? 204 : 192;
    // Entries 8 to 13 repeat the hues of 1 to 6 at the half level. The two greys follow, the
    // darker one first.
    for (uint32_t i = 1; i < 7; ++i) c[7 + i] = Rgb(i & 1 ? h : 0, i & 2 ? h : 0, i & 4 ? h : 0);
    c[14] = Rgb(h, h, h);
    c[15] = Rgb(l, l, l);
    return 16;
  }
  // Rows are for 3, 4 and 5 levels per channel. Shorter rows are padded with zeros that the loops
  // below never reach, as they stop at the level count.
  static constexpr uint8_t kDefault[3][5] = {{0, 128, 255}, {0, 85, 170, 255}, {0, 64, 128, 192, 255}};
  static constexpr uint8_t kWebSafe[3][5] = {{0, 153, 255}, {0, 51, 204, 255}, {0, 51, 153, 204, 255}};
  static constexpr uint8_t kSix[6] = {0, 51, 102, 153, 204, 255};
  // n from 5 to 8 gives 3 to 6 levels per channel.
  const int32_t levels = std::min(n - 2, 6);
  const uint8_t* lv = levels == 6 ? kSix : (webSafe ? kWebSafe : kDefault)[levels - 3];
  // The nesting order fixes the index as (r * levels + g) * levels + b. NearestPaletteIndex
  // computes the same formula instead of searching, so the two must change together.
  for (int32_t r = 0; r < levels; ++r)
    for (int32_t g = 0; g < levels; ++g)
      for (int32_t b = 0; b < levels; ++b) c[(r * levels + g) * levels + b] = Rgb(lv[r], lv[g], lv[b]);
  // NearestPaletteIndex recovers the level count as bits - 2, so a cube's bits must stay tied to
  // its levels.
  t.bits = levels + 2;
  t.kind = kGifPaletteCube;
  // Squared distance is a sum over the channels, so the nearest level per channel gives the
  // nearest cube colour. A tie keeps the lower level: with levels 0, 128, 255 the value 64 is 64
  // away from both 0 and 128 and maps to level 0.
  t.levelTable.assign(256, 0);
  for (int32_t v = 0; v < 256; ++v) {
    int32_t best = 0;
    for (int32_t i = 1; i < levels; ++i)
      if ((v - lv[i]) * (v - lv[i]) < (v - lv[best]) * (v - lv[best])) best = i;
    t.levelTable[v] = uint8_t(best);
  }
  return levels * levels * levels;
}

int32_t BuildWebSafePalette(GifPalette& t) {
  // Clearing also empties displayColors, so DisplayColor derives its answer from the new file
  // colours and not from an earlier table.
  t.Clear();
  t.fileColors.assign(256, 0);
  // This counts slots, while the return value is the 216 colours that are defined.
  t.entries = 256;
  return BuildDefaultPalette(t, 8, 1);
}

void CGifCodec::SetDefaultPalette(int32_t bits, int32_t webSafe) {
  bits = std::clamp(bits, 1, 8);
  AppendLog(webSafe ? "\n[Color Table Generation - Default WebSafe Color Mode]\n"
                    : "\n[Color Table Generation - Default Color Mode]\n");
  AppendLog(" Target = Global Color Table\n");
  globalPalette.Clear();
  // The entry count covers the whole table, including slots that the generated colours leave at 0.
  // The logged number is the count of defined colours.
  globalPalette.entries = 1 << bits;
  globalPalette.fileColors.assign(size_t(1) << bits, 0);
  const int32_t count = BuildDefaultPalette(globalPalette, bits, webSafe);
  Log(" -->Color Num = %d\n", count);
}

void CGifCodec::MakeGrayPalette(int32_t bits) {
  bits = std::clamp(bits, 1, 8);
  // The divisor is at least 1 because bits is at least 1. Two bits give a step of 85 and the greys
  // 0, 85, 170, 255. One bit gives a step of 256, which is why the value is capped at 255 below.
  const int32_t e = 1 << bits, step = 256 / (e - 1);
  globalPalette.Clear();
  globalPalette.bits = bits;
  globalPalette.entries = e;
  globalPalette.fileColors.resize(e);
  for (int32_t i = 0; i < e; ++i) {
    const uint32_t v = uint32_t(std::min(i * step, 255));
    globalPalette.fileColors[i] = Rgb(v, v, v);
  }
}

void CGifCodec::SetExactPalette(const uint32_t* pixels, int32_t width, int32_t height, int32_t bits) {
  // Takes the first 2^bits distinct colours in scan order and ignores the top byte. Later colours
  // are dropped, not merged: with 1 bit, the pixels red, red, blue, green give red and blue. Pixel
  // bytes are stored unswapped, so they must already be in file order.
  bits = std::clamp(bits, 1, 8);
  const int32_t e = 1 << bits;
  globalPalette.Clear();
  globalPalette.bits = bits;
  globalPalette.entries = e;
  globalPalette.fileColors.assign(e, 0);
  // Invalid input leaves a table of the full size with zero colours.
  if (!pixels || width <= 0 || height <= 0) return;
  // Open-addressed set of the colours taken so far (at most 256 of 1024 slots).
  uint32_t slots[1024];
  // The empty mark has its top byte set, so it can't equal a 24-bit key.
  std::fill_n(slots, 1024, 0xFFFFFFFFu);
  int32_t taken = 0;
  uint32_t last = 0xFFFFFFFFu;
  const size_t n = size_t(width) * size_t(height);
  for (size_t i = 0; i < n && taken < e; ++i) {
    const uint32_t key = pixels[i] & 0xFFFFFF;
    // Runs of one colour skip the hash lookup.
    if (key == last) continue;
    last = key;
    // The product wraps at 32 bits and its top 10 bits pick one of 1024 slots. Probing ends
    // because at least three quarters of the slots stay empty.
    uint32_t h = (key * 2654435761u) >> 22;
    while (slots[h] != 0xFFFFFFFFu && slots[h] != key) h = (h + 1) & 1023;
    if (slots[h] == key) continue;
    slots[h] = key;
    globalPalette.fileColors[taken++] = key | 0xFF000000u;
  }
}

// ---------------------------------------------------------------------------
// Nearest colour

int32_t NearestPaletteIndex(uint32_t color, const GifPalette& t, uint8_t* cache) {
  if (t.kind == kGifPaletteCube) {
    // A cube without its level table can't be indexed, so it falls back to entry 0.
    if (t.levelTable.size() < 256) return 0;
    const int32_t l = t.bits - 2;
    const uint8_t* lv = t.levelTable.data();
    // Same index order as BuildDefaultPalette. With 6 levels, channel levels 5, 3, 0 give (5 * 6 +
    // 3) * 6 + 0 = 198.
    return (lv[color & 0xFF] * l + lv[(color >> 8) & 0xFF]) * l + lv[(color >> 16) & 0xFF];
  }
  const uint32_t key = color & 0xFFFFFF;
  // Band threads share the cache: a byte is only ever written with the one
  // result the search gives for its colour, and relaxed atomic access keeps
  // that free of data races at the cost of plain loads and stores.
  if (cache) {
    const uint8_t known = std::atomic_ref<uint8_t>(cache[key]).load(std::memory_order_relaxed);
    if (known != kUnknown) return known;
  }
  // Takes the smaller of the two counts so the loop stays inside the array. An empty table gives
  // index 0.
  const int32_t n = std::min<int32_t>(t.entries, int32_t(t.fileColors.size()));
  // The start value 0x30000 is 196608, above the largest possible distance of 3 * 255 * 255 =
  // 195075, so the first entry is always accepted. The strict comparison below keeps the lowest
  // index on ties.
  int32_t best = 0, bestDistance = 0x30000;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t d = Distance2(color, t.fileColors[i]);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) break;
    }
  }
  if (cache) std::atomic_ref<uint8_t>(cache[key]).store(uint8_t(best), std::memory_order_relaxed);
  return best;
}

// The stored indices belong to one palette, so the cache must be wiped before it serves another.
// The buffer is allocated once and kept, but each call rewrites the whole 16 MiB.
uint8_t* CGifCodec::FreshCache() {
  if (!cache_) cache_.reset(new uint8_t[kCacheSize]);
  std::memset(cache_.get(), kUnknown, kCacheSize);
  return cache_.get();
}

// ---------------------------------------------------------------------------
// Quantising

namespace {

// The nearest entry as NearestPaletteIndex finds it (the lowest index among
// the nearest entries), found by visiting the entries in order of their
// distance in green from the colour and stopping once that alone rules out
// the rest: a few dozen entries instead of all of them.
class PaletteSearch {
 public:
  // Keeps a reference to the table and copies its colours in sorted order, so the table must
  // outlive the search and stay unchanged meanwhile. A cube needs none of the arrays, and they are
  // left unset.
  PaletteSearch(const GifPalette& table, uint8_t* cache) : table_(table), cache_(cache) {
    if (table.kind == kGifPaletteCube) return;
    // The cap of 256 matches the array sizes and lets an index fit in a byte.
    n_ = std::min<int32_t>({table.entries, int32_t(table.fileColors.size()), 256});
    int32_t order[256];
    for (int32_t i = 0; i < n_; ++i) order[i] = i;
    auto green = [&](int32_t i) { return int32_t((table.fileColors[i] >> 8) & 0xFF); };
    std::sort(order, order + n_, [&](int32_t a, int32_t b) { return std::pair(green(a), a) < std::pair(green(b), b); });
    for (int32_t k = 0; k < n_; ++k) {
      colour_[k] = table.fileColors[order[k]];
      green_[k] = green(order[k]);
      index_[k] = uint8_t(order[k]);
    }
    // k only moves forward, so the table is filled in one sweep. For sorted greens 10, 10, 200,
    // values up to 10 start at 0, values 11 to 200 at 2, and higher ones at 3, which is the end.
    for (int32_t v = 0, k = 0; v < 256; ++v) {
      while (k < n_ && green_[k] < v) ++k;
      start_[v] = int16_t(k);
    }
  }

  int32_t Find(uint32_t color) const {
    if (table_.kind == kGifPaletteCube) return NearestPaletteIndex(color, table_, nullptr);
    const uint32_t key = color & 0xFFFFFF;
    if (cache_) {
      const uint8_t known = std::atomic_ref<uint8_t>(cache_[key]).load(std::memory_order_relaxed);
      if (known != kUnknown) return known;
    }
    const int32_t g = int32_t((color >> 8) & 0xFF);
    // Two cursors walk outwards from the colour's green, lo downwards and hi upwards. An empty
    // table leaves the loop at once with index 0.
    int32_t hi = start_[g], lo = hi - 1, best = INT32_MAX, bestIndex = 0;
    for (;;) {
      // INT32_MAX marks a side that has run out.
      const int32_t dl = lo >= 0 ? g - green_[lo] : INT32_MAX, dh = hi < n_ ? green_[hi] - g : INT32_MAX;
      const int32_t d = std::min(dl, dh);
      // The test for an exhausted search comes first, so d * d can't overflow. Equality must not
      // stop the loop, because an entry at the same distance may have a lower index: with best =
      // 100, a green gap of 10 is still visited and a gap of 11 (121) ends it.
      if (d == INT32_MAX || d * d > best) break;  // every entry left is farther
      const int32_t k = dl <= dh ? lo-- : hi++;
      const int32_t distance = Distance2(color, colour_[k]);
      if (distance < best || (distance == best && index_[k] < bestIndex)) {
        best = distance;
        bestIndex = index_[k];
      }
    }
    if (cache_) std::atomic_ref<uint8_t>(cache_[key]).store(uint8_t(bestIndex), std::memory_order_relaxed);
    return bestIndex;
  }

 private:
  const GifPalette& table_;
  uint8_t* cache_;
  int32_t n_ = 0;
  uint32_t colour_[256];
  int32_t green_[256];
  uint8_t index_[256];
  int16_t start_[256];  // first position whose green is at least the value
};

// Shared by all bands. Each band writes just the indices of its own rows, and the one other thing
// written is the colour cache, through atomic access.
struct QuantizeJob {
  const uint32_t* pixels;
  uint8_t* indices;
  int32_t width;
  const PaletteSearch* search;
  int32_t colourMode;
};

// Grey value of a display-order pixel.
inline uint32_t GreyOf(uint32_t p) {
  // The weights add up to slightly more than 1, so after truncation a grey pixel keeps its value:
  // white gives 255.000255 and stays 255. The multiplication copies the grey into three bytes,
  // which makes byte order irrelevant for the lookup.
  const int32_t g = int32_t(((p >> 16) & 0xFF) * 0.298912 + ((p >> 8) & 0xFF) * 0.586611 + (p & 0xFF) * 0.114478);
  return uint32_t(g) * 0x010101u;
}

void QuantizeBandWorker(void* context, int32_t, int64_t firstRow, int64_t rows) {
  const auto& job = *static_cast<const QuantizeJob*>(context);
  // Widening before the multiplication keeps large pictures from overflowing 32 bits.
  const size_t begin = size_t(firstRow) * job.width, end = size_t(firstRow + rows) * job.width;
  if (job.colourMode == 0) {
    for (size_t i = begin; i < end; ++i) job.indices[i] = uint8_t(job.search->Find(GreyOf(job.pixels[i])));
    return;
  }
  // Neighbouring pixels often share a colour, so the previous answer is reused. This state is
  // local to the band, so the way rows are divided can't alter the result.
  uint32_t last = 0xFFFFFFFFu;  // no pixel's colour bits
  uint8_t lastIndex = 0;
  for (size_t i = begin; i < end; ++i) {
    const uint32_t c = job.pixels[i] & 0xFFFFFF;
    if (c != last) {
      last = c;
      lastIndex = uint8_t(job.search->Find(c));
    }
    job.indices[i] = lastIndex;
  }
}

// Adds a share of the error, in 256ths, to one pixel and leaves its top byte alone. The shift
// rounds down: an error of 10 at weight 112 adds 4, and -10 subtracts 5. Clamping stops a channel
// from spilling into the next one.
inline void Spread(uint32_t& p, const int32_t* error, int32_t weight) {
  uint32_t out = p & 0xFF000000u;
  for (int k = 0; k < 3; ++k) {
    const int32_t v = int32_t((p >> (8 * k)) & 0xFF) + ((error[k] * weight) >> 8);
    out |= uint32_t(std::clamp(v, 0, 255)) << (8 * k);
  }
  p = out;
}

// Floyd-Steinberg over a working copy, row by row, left to right.
void DitherInto(std::vector<uint32_t>& work, int32_t width, int32_t height, const GifPalette& table,
                const PaletteSearch& search, uint8_t* indices) {
  // Pure red, green and blue can't average to a bright colour. Divided by 3, white becomes 85, 85,
  // 85, exactly the mean of the three, so the errors can balance out instead of piling up.
  if (table.kind == kGifPaletteFourColor)
    for (uint32_t& p : work)
      p = (p & 0xFF000000u) | ((p & 0xFF) / 3) | ((p >> 8 & 0xFF) / 3) << 8 | ((p >> 16 & 0xFF) / 3) << 16;
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = &work[size_t(y) * width];
    uint32_t* below = y < height - 1 ? row + width : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      // This lookup sees the errors already pushed onto the pixel by its neighbours, so pixels
      // must be handled in order and the work can't be split into bands.
      const int32_t index = search.Find(p);
      indices[size_t(y) * width + x] = uint8_t(index);
      const uint32_t q = table.FileColor(index);
      const int32_t error[3] = {int32_t(p & 0xFF) - int32_t(q & 0xFF),
                                int32_t((p >> 8) & 0xFF) - int32_t((q >> 8) & 0xFF),
                                int32_t((p >> 16) & 0xFF) - int32_t((q >> 16) & 0xFF)};
      if (error[0] == 0 && error[1] == 0 && error[2] == 0) continue;
      // The weights 112, 48, 80 and 16 are 7, 3, 5 and 1 sixteenths and total 256. Shares that
      // would fall outside the picture are dropped.
      if (x < width - 1) Spread(row[x + 1], error, 112);
      if (below) {
        if (x > 0) Spread(below[x - 1], error, 48);
        Spread(below[x], error, 80);
        if (x < width - 1) Spread(below[x + 1], error, 16);
      }
    }
  }
}

}  // namespace

void CGifCodec::QuantizeInto(GifFrame& f, const uint32_t* pixels, int32_t width, int32_t height, int32_t dither,
                             int32_t colourMode, bool threaded) {
  currentFrame = &f;
  // Invalid input turns the frame into an empty one instead of leaving its old content.
  if (!pixels || width <= 0 || height <= 0) width = height = 0;
  f.width = width;
  f.height = height;
  // The new indices are stored top to bottom and replace the compressed data, so the old row order
  // and LZW bytes no longer apply.
  f.interlaced = 0;
  f.lzwData.clear();
  const size_t n = size_t(width) * size_t(height);
  f.indices.assign(n, 0);
  if (n == 0) return;
  const GifPalette& table = TableOf(f);
  // Cubes compute their index directly and gain nothing from a cache.
  uint8_t* cache = table.kind == kGifPaletteCube || n < kCacheMinPixels ? nullptr : FreshCache();
  const PaletteSearch search(table, cache);
  if (dither) {
    // Dithering changes the pixels it has yet to visit, so it works on a copy. This path ignores
    // both colourMode and threaded.
    std::vector<uint32_t> work(pixels, pixels + n);
    DitherInto(work, width, height, table, search, f.indices.data());
    return;
  }
  // The job points at locals of this function, so the bands must be finished by the time RunBands
  // returns.
  QuantizeJob job{pixels, f.indices.data(), width, &search, colourMode};
  qx::RunBands(height, threaded ? GifBandThreadCount() : 1, QuantizeBandWorker, &job);
}

void CGifCodec::QuantizeFrame(const uint32_t* pixels, int32_t width, int32_t height, int32_t dither) {
  // The 1 selects colour mapping; 0 would turn the pixels grey first.
  QuantizeFrameThreaded(pixels, width, height, dither, 1);
}

void CGifCodec::QuantizeFrameThreaded(const uint32_t* pixels, int32_t width, int32_t height, int32_t dither,
                                      int32_t colourMode) {
  // Works on the first frame and creates it if the codec has none.
  if (frameCount == 0) AddFrame();
  QuantizeInto(*frames[0], pixels, width, height, dither, colourMode, true);
}

void CGifCodec::SetFramePixels(int32_t frame, const uint32_t* pixels, int32_t width, int32_t height, int32_t dither) {
  if (frame < 0 || frame >= frameCount) return;
  std::vector<uint32_t> swapped;
  if (pixels && width > 0 && height > 0) {
    // The search compares against file colours, so display-order pixels are swapped in a copy and
    // the caller's buffer stays as it was.
    swapped.resize(size_t(width) * size_t(height));
    std::transform(pixels, pixels + swapped.size(), swapped.begin(), SwapRB);
  }
  QuantizeInto(*frames[frame], swapped.data(), width, height, dither, 1, false);
}

namespace {
struct ColourJob {
  uint32_t* pixels;
  const uint8_t* indices;
  uint32_t colours[256];
};
// Bands here count pixels, not rows. Each pixel takes its colour from the table and keeps its own
// top byte.
void IndicesToPixelsWorker(void* context, int32_t, int64_t first, int64_t count) {
  auto& job = *static_cast<ColourJob*>(context);
  for (int64_t i = first; i < first + count; ++i)
    job.pixels[i] = (job.colours[job.indices[i]] & 0xFFFFFF) | (job.pixels[i] & 0xFF000000u);
}
}  // namespace

void CGifCodec::IndicesToPixels(uint32_t* pixels) {
  if (frameCount == 0 || !pixels) return;
  const GifFrame& f = *frames[0];
  const GifPalette& table = TableOf(f);
  ColourJob job{pixels, f.indices.data(), {}};
  // Filling all 256 places lets the workers use any index byte without a range check. Indices
  // beyond the palette give colour 0.
  for (int32_t i = 0; i < 256; ++i) job.colours[i] = table.FileColor(i);
  // The smaller count guards against a frame whose size no longer matches its indices. The
  // caller's buffer must hold at least this many pixels.
  const int64_t n = int64_t(std::min(f.indices.size(), size_t(f.width) * size_t(f.height)));
  qx::RunBands(n, GifBandThreadCount(), IndicesToPixelsWorker, &job);
}

void CGifCodec::AssignTransparentIndex(int32_t frame, const uint32_t* pixels, int32_t width, int32_t height) {
  if (frame < 0 || frame >= frameCount || !pixels || width <= 0 || height <= 0) return;
  GifFrame& f = *frames[frame];
  const size_t n = std::min(f.indices.size(), size_t(width) * size_t(height));
  // Without a fully transparent pixel the frame keeps its indices and its current transparent
  // index.
  if (std::none_of(pixels, pixels + n, [](uint32_t p) { return (p >> 24) == 0; })) return;
  const GifPalette& table = TableOf(f);
  const int32_t e = std::min(Pow2(table.bits), 256);
  int64_t counts[256] = {};
  for (size_t i = 0; i < n; ++i) ++counts[f.indices[i]];
  int32_t t = 0;
  // Starting above any possible count means entry 0 is always taken first. The strict comparison
  // prefers the lowest index: counts 5, 0, 3, 0 choose entry 1, which no pixel uses, so no opaque
  // pixel has to change.
  int64_t least = int64_t(n) + 1;
  for (int32_t i = 0; i < e; ++i)
    if (counts[i] < least) {
      least = counts[i];
      t = i;
    }
  // The substitute for opaque pixels that used t: the entry nearest in colour
  // (sums of absolute differences are at most 765, so any other entry does).
  int32_t s = t, bestDistance = 768;
  const uint32_t ct = table.FileColor(t);
  for (int32_t i = 0; i < e; ++i) {
    if (i == t) continue;
    const uint32_t c = table.FileColor(i);
    const int32_t d = std::abs(int32_t(c & 0xFF) - int32_t(ct & 0xFF)) +
                      std::abs(int32_t((c >> 8) & 0xFF) - int32_t((ct >> 8) & 0xFF)) +
                      std::abs(int32_t((c >> 16) & 0xFF) - int32_t((ct >> 16) & 0xFF));
    if (d < bestDistance) {
      bestDistance = d;
      s = i;
    }
  }
  // Opaque pixels must leave entry t, or they would vanish once it becomes transparent. With a
  // one-entry table s equals t and they stay.
  for (size_t i = 0; i < n; ++i) {
    if ((pixels[i] >> 24) == 0)
      f.indices[i] = uint8_t(t);
    else if (f.indices[i] == t)
      f.indices[i] = uint8_t(s);
  }
  f.transparentIndex = t;
}

// ---------------------------------------------------------------------------
// Builders

PaletteBuilder* NewPaletteBuilder() {
  return new PaletteBuilder();
}
void FreePaletteBuilder(PaletteBuilder* builder) {
  delete builder;
}

void PaletteToBuilder(const GifPalette& table, PaletteBuilder& builder) {
  // Set first, so an empty table leaves an empty builder and not its previous colours.
  builder.count = 0;
  if (table.fileColors.empty()) return;
  // The count comes from bits, not from entries, so unused slots are copied too, as whatever
  // FileColor gives for them.
  const int32_t n = std::min(Pow2(table.bits), PaletteBuilder::kCapacity);
  for (int32_t i = 0; i < n; ++i) builder.colors[i] = PaletteColor{table.FileColor(i)};
  builder.count = n;
}

void GifPalette::SetFromBuilder(const PaletteBuilder& builder) {
  Clear();
  const int32_t count = std::clamp(builder.count, 0, PaletteBuilder::kCapacity);
  // Finds the smallest width that holds the colours: 5 colours need 3 bits and 8 slots. Zero or
  // one colour still gets 1 bit, because TableOf treats a local table with 0 bits as absent.
  bits = 1;
  while (bits < 8 && (1 << bits) < count) ++bits;
  fileColors.assign(size_t(1) << bits, 0);
  // DisplayColor prefers this array when it isn't empty, so it must be filled in step with
  // fileColors.
  displayColors.assign(size_t(1) << bits, 0);
  for (int32_t i = 0; i < count; ++i) {
    fileColors[i] = builder.colors[i].color;
    displayColors[i] = SwapRB(builder.colors[i].color);
  }
  // Counts the real colours and not the padded slots, so a nearest-colour search can't pick the
  // padding.
  entries = count;
  kind = kGifPaletteList;
}
