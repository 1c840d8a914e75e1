// The clustering quantiser of CGifCodec: the distinct colours of one or many
// pictures start in the clusters of a fixed table; the cluster with the
// largest error is split along its widest channel until the target count is
// reached, and each cluster ends as the pixel-weighted mean of its colours.
#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "engine/gif/gif_codec.h"
#include "engine/gif/gif_internal.h"
#include "platform/bands.h"

using gif_detail::Distance2;
using gif_detail::SwapRB;

namespace {

constexpr int32_t kMaxSplits = 65536;

inline uint32_t Opaque(uint32_t c) {
  return (c & 0xFFFFFF) | 0xFF000000u;
}

// The distinct colours of a picture with their pixel counts, in colour
// order: a two-pass radix sort of the 24-bit colours, then runs counted.
void SortedColours(const uint32_t* pixels, size_t n, bool swap, std::vector<uint32_t>& colours,
                   std::vector<int32_t>& counts) {
  colours.clear();
  counts.clear();
  if (n == 0) return;
  std::vector<uint32_t> a(n), b(n);
  for (size_t i = 0; i < n; ++i) a[i] = (swap ? SwapRB(pixels[i]) : pixels[i]) & 0xFFFFFF;
  std::vector<size_t> histogram(4096);
  for (int shift : {0, 12}) {
    std::fill(histogram.begin(), histogram.end(), 0);
    for (uint32_t v : a) ++histogram[(v >> shift) & 0xFFF];
    size_t at = 0;
    for (size_t& h : histogram) at += std::exchange(h, at);
    for (uint32_t v : a) b[histogram[(v >> shift) & 0xFFF]++] = v;
    a.swap(b);
  }
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && a[j] == a[i]) ++j;
    colours.push_back(a[i]);
    counts.push_back(int32_t(std::min<size_t>(j - i, 0x7FFFFFFF)));
    i = j;
  }
}

}  // namespace

// The distinct colours are kept sorted, so counting and assigning a picture
// is a sort of its pixels and a merge, with no table of every 24-bit colour.
struct CGifCodec::Clustering {
  std::vector<uint32_t> seen;          // counting: the distinct colours so far, sorted
  std::vector<DistinctColor> colours;  // assigning: one record per colour of `seen`, same order
  std::unique_ptr<PaletteBuilder> builder;

  void Count(const uint32_t* pixels, size_t n, bool swap) {
    std::vector<uint32_t> picture, merged;
    std::vector<int32_t> counts;
    SortedColours(pixels, n, swap, picture, counts);
    merged.reserve(seen.size() + picture.size());
    std::set_union(seen.begin(), seen.end(), picture.begin(), picture.end(), std::back_inserter(merged));
    seen.swap(merged);
  }

  // Initial clusters: black and white for one bit, otherwise the fixed table
  // of one bit less (its entries past the cube stay 0 and end up empty).
  // Every counted colour gets its record in the nearest initial cluster.
  void Start(GifPalette& table) {
    builder = std::make_unique<PaletteBuilder>();
    PaletteBuilder& b = *builder;
    const int32_t bits = std::clamp(table.bits, 1, 8);
    if (bits == 1) {
      b.colors[0] = PaletteColor{0xFF000000u};
      b.colors[1] = PaletteColor{0xFFFFFFFFu};
      b.count = 2;
    } else {
      BuildDefaultPalette(table, bits - 1, 0);
      table.bits = bits;
      table.kind = kGifPaletteList;
      table.levelTable.clear();
      b.count = 1 << (bits - 1);
      for (int32_t i = 0; i < b.count; ++i) b.colors[i] = PaletteColor{table.fileColors[i]};
    }
    colours.resize(seen.size());
    for (size_t i = 0; i < seen.size(); ++i) colours[i] = DistinctColor{0, Opaque(seen[i]), 0, 0};
    seen = {};
    // The initial clusters always hold colours on both sides of the cube,
    // so no colour is at the largest distance from all of them.
    qx::RunBands(
        int64_t(colours.size()), Bands(),
        [](void* context, int32_t, int64_t first, int64_t count) {
          auto& self = *static_cast<Clustering*>(context);
          for (int64_t i = first; i < first + count; ++i) {
            DistinctColor& d = self.colours[size_t(i)];
            d.cluster = self.NearestCluster(d.color, &d.distance);
          }
        },
        this);
  }

  // Adds the picture's pixels to their colours' records and clusters. Every
  // pixel adds its distance: the error is the cluster's sum of squared
  // distances over its pixels, as the splits keep it. Colours that were not
  // counted are left out.
  void Assign(const uint32_t* pixels, size_t n, bool swap) {
    std::vector<uint32_t> picture;
    std::vector<int32_t> counts;
    SortedColours(pixels, n, swap, picture, counts);
    AddCounts(picture, counts);
  }

  void AddCounts(const std::vector<uint32_t>& picture, const std::vector<int32_t>& counts) {
    PaletteBuilder& b = *builder;
    auto d = colours.begin();
    for (size_t i = 0; i < picture.size(); ++i) {
      const uint32_t key = picture[i] | 0xFF000000u;
      while (d != colours.end() && d->color < key) ++d;
      if (d == colours.end()) break;
      if (d->color != key) continue;
      d->pixelCount += counts[i];
      PaletteColor& cl = b.colors[d->cluster];
      cl.pixelCount += counts[i];
      cl.error += double(d->distance) * counts[i];
    }
  }

  // Drops the records of colours no assigned picture had.
  void DropUnused() {
    std::erase_if(colours, [](const DistinctColor& d) { return d.pixelCount == 0; });
  }

  int32_t NearestCluster(uint32_t c, int32_t* distance) const {
    const PaletteBuilder& b = *builder;
    int32_t best = 0, bestDistance = 0x30000;
    for (int32_t j = 0; j < b.count; ++j) {
      const int32_t d = Distance2(c, b.colors[j].color);
      if (d < bestDistance) {
        bestDistance = d;
        best = j;
        if (d == 0) break;
      }
    }
    *distance = bestDistance;
    return best;
  }

  void RemoveEmptyClusters() {
    PaletteBuilder& b = *builder;
    int32_t remap[PaletteBuilder::kCapacity];
    int32_t kept = 0;
    PaletteColor removed[PaletteBuilder::kCapacity];
    int32_t nRemoved = 0;
    for (int32_t i = 0; i < b.count; ++i) {
      if (b.colors[i].pixelCount == 0) {
        removed[nRemoved++] = b.colors[i];
        remap[i] = -1;
      } else {
        remap[i] = kept;
        b.colors[kept++] = b.colors[i];
      }
    }
    if (nRemoved == 0) return;
    std::copy_n(removed, nRemoved, b.colors + kept);  // to the unused end of the slots
    b.count = kept;
    for (DistinctColor& d : colours) d.cluster = remap[d.cluster];
  }

  // One split; false when nothing is left to split.
  bool Split() {
    PaletteBuilder& b = *builder;
    int32_t q = 0;
    for (int32_t i = 1; i < b.count; ++i)
      if (b.colors[i].error > b.colors[q].error) q = i;
    if (b.count == 0 || b.colors[q].error <= 0) return false;

    int32_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    bool any = false;
    for (const DistinctColor& d : colours) {
      if (d.cluster != q) continue;
      any = true;
      for (int k = 0; k < 3; ++k) {
        const int32_t v = int32_t((d.color >> (8 * k)) & 0xFF);
        lo[k] = std::min(lo[k], v);
        hi[k] = std::max(hi[k], v);
      }
    }
    if (!any) {
      b.colors[q].error = 0;
      return true;
    }
    int32_t axis = 0;
    for (int k = 1; k < 3; ++k)
      if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    const int32_t range = hi[axis] - lo[axis], low = lo[axis];
    const uint32_t mask = ~(0xFFu << (8 * axis));

    int32_t p = -1;
    if (range > 0) {
      if (b.count >= PaletteBuilder::kCapacity) return false;
      const int32_t d1 = range >= 3 ? low + range / 3 : low;
      const int32_t d2 = range >= 3 ? low + 2 * (range / 3) : low + 1;
      b.colors[q].color = (b.colors[q].color & mask) | uint32_t(d1) << (8 * axis);
      p = b.count++;
      b.colors[p] = PaletteColor{(b.colors[q].color & mask) | uint32_t(d2) << (8 * axis)};
    } else {
      // All of Q's colours are one colour: Q takes it.
      b.colors[q].color = 0xFF000000u | uint32_t(hi[0]) | uint32_t(hi[1]) << 8 | uint32_t(hi[2]) << 16;
    }
    Reconsider(q, p);
    return true;
  }

  // Every distinct colour reconsiders its cluster after Q changed colour and,
  // when p >= 0, P was added. The changes to the clusters' pixel counts and
  // errors are collected apart and added at the end; they are whole numbers,
  // so the order of adding does not matter. The pass runs on the calling
  // thread: with a barrier per split, band threads lose more than they gain
  // as soon as the machine is busy.
  struct Moves {
    int64_t count[PaletteBuilder::kCapacity] = {};
    double error[PaletteBuilder::kCapacity] = {};
    void Leave(const DistinctColor& d) {
      count[d.cluster] -= d.pixelCount;
      error[d.cluster] -= double(d.distance) * d.pixelCount;
    }
    void Join(DistinctColor& d, int32_t cluster, int32_t distance) {
      count[cluster] += d.pixelCount;
      error[cluster] += double(distance) * d.pixelCount;
      d.cluster = cluster;
      d.distance = distance;
    }
  };
  void Reconsider(int32_t q, int32_t p) {
    PaletteBuilder& b = *builder;
    const uint32_t cq = b.colors[q].color, cp = p >= 0 ? b.colors[p].color : 0;
    Moves m;
    for (DistinctColor& d : colours) {
      const int32_t own = d.distance, dq = Distance2(d.color, cq);
      int32_t dist;
      if (p < 0) {
        if (d.cluster == q) {
          m.Leave(d);
          if (dq > own) {
            const int32_t to = NearestCluster(d.color, &dist);
            m.Join(d, to, dist);
          } else {
            m.Join(d, q, dq);
          }
        } else if (dq < own) {
          m.Leave(d);
          m.Join(d, q, dq);
        }
        continue;
      }
      const int32_t dp = Distance2(d.color, cp);
      if (d.cluster == q) {
        m.Leave(d);
        if (dq > own && dp > own) {
          const int32_t to = NearestCluster(d.color, &dist);
          m.Join(d, to, dist);
        } else if (dq < dp) {
          m.Join(d, q, dq);
        } else {
          m.Join(d, p, dp);
        }
      } else if (dq < own || dp < own) {
        m.Leave(d);
        if (dq < dp)
          m.Join(d, q, dq);
        else
          m.Join(d, p, dp);
      }
    }
    for (int32_t i = 0; i < b.count; ++i) {
      b.colors[i].pixelCount += int32_t(m.count[i]);
      b.colors[i].error += m.error[i];
    }
  }

  // Band threads pay off from some ten thousand colours on.
  int32_t Bands() const { return colours.size() < 16384 ? 1 : GifBandThreadCount(); }

  // Each cluster becomes the pixel-weighted mean of its colours.
  void RecomputeCentroids() {
    PaletteBuilder& b = *builder;
    for (int32_t i = 0; i < b.count; ++i) b.colors[i].sum0 = b.colors[i].sum1 = b.colors[i].sum2 = 0;
    for (const DistinctColor& d : colours) {
      PaletteColor& cl = b.colors[d.cluster];
      const double k = d.pixelCount;
      cl.sum0 += (int32_t(cl.color & 0xFF) - int32_t(d.color & 0xFF)) * k;
      cl.sum1 += (int32_t((cl.color >> 8) & 0xFF) - int32_t((d.color >> 8) & 0xFF)) * k;
      cl.sum2 += (int32_t((cl.color >> 16) & 0xFF) - int32_t((d.color >> 16) & 0xFF)) * k;
    }
    for (int32_t i = 0; i < b.count; ++i) {
      PaletteColor& cl = b.colors[i];
      if (cl.pixelCount <= 0) continue;
      const double n = cl.pixelCount;
      auto mean = [&](uint32_t channel, double sum) {
        return uint32_t(std::clamp(int32_t(double(channel) - sum / n), 0, 255));
      };
      cl.color = 0xFF000000u | mean(cl.color & 0xFF, cl.sum0) | mean((cl.color >> 8) & 0xFF, cl.sum1) << 8 |
                 mean((cl.color >> 16) & 0xFF, cl.sum2) << 16;
    }
  }
};

void CGifCodec::ClusteringDeleter::operator()(Clustering* p) const {
  delete p;
}

void CGifCodec::ReduceClusters(GifPalette& table) {
  Clustering& c = *clustering_;
  const int32_t target = std::clamp(table.entries, 1, PaletteBuilder::kCapacity);
  c.DropUnused();
  c.RemoveEmptyClusters();
  for (int32_t splits = 0; c.builder->count != target;) {
    if (!c.Split()) {
      Log(" -->Color Num (%d) is Not Reduced\n", c.builder->count);
      return;
    }
    if (++splits >= kMaxSplits) return;
    c.RemoveEmptyClusters();
  }
  c.RecomputeCentroids();
  Log(" -->Color Num is Reduced to %d\n", target);
}

namespace {

void StartTable(GifPalette& table, int32_t bits) {
  bits = std::clamp(bits, 1, 8);
  table.Clear();
  table.bits = bits;
  table.entries = 1 << bits;
  table.fileColors.assign(size_t(1) << bits, 0);
}

}  // namespace

void CGifCodec::ReducePalette(const uint32_t* pixels, int32_t width, int32_t height, int32_t bits, int32_t webSafe) {
  GifPalette& table = globalPalette;
  StartTable(table, bits);
  const size_t n = pixels && width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
  clustering_.reset(new Clustering);
  Clustering& c = *clustering_;
  std::vector<int32_t> counts;
  SortedColours(pixels, n, false, c.seen, counts);
  const std::vector<uint32_t> sorted = c.seen;
  c.Start(table);
  c.AddCounts(sorted, counts);
  ReduceClusters(table);
  const PaletteBuilder& b = *c.builder;
  const int32_t e = table.entries;
  const int32_t clusters = std::min(b.count, e);
  for (int32_t i = 0; i < clusters; ++i)
    table.fileColors[i] = webSafe ? WebSafeColors()[WebSafeIndex(b.colors[i].color)] : b.colors[i].color;
  clustering_.reset();
  if (!webSafe) return;

  // Drop repeated web-safe colours, keeping the first of each. Only the
  // clusters' colours take part: the fixed colours the initial clusters left
  // in the entries after them are not web-safe and do not stay.
  std::vector<uint32_t> copy(table.fileColors.begin(), table.fileColors.begin() + clusters);
  for (int32_t i = 0; i < clusters; ++i)
    if (copy[i])
      for (int32_t j = i + 1; j < clusters; ++j)
        if (copy[j] == copy[i]) copy[j] = 0;
  int32_t j = 0;
  for (int32_t i = 0; i < clusters; ++i)
    if (copy[i]) table.fileColors[j++] = copy[i];
  Log(" -->Reduced to %d WebSafeColor\n", j);
  if (j < e) {
    // Fill up with the web-safe colours most pixels are nearest to.
    int64_t counts[216] = {};
    int32_t rank[216];
    for (size_t i = 0; i < n; ++i) ++counts[WebSafeIndex(pixels[i])];
    for (int32_t i = 0; i < 216; ++i) rank[i] = i;
    for (int32_t pos = 0; pos < 216; ++pos) {
      int32_t best = pos;
      for (int32_t i = pos + 1; i < 216; ++i)
        if (counts[i] > counts[best]) best = i;
      std::swap(counts[pos], counts[best]);
      std::swap(rank[pos], rank[best]);
    }
    for (int32_t r = 0; r < 216 && j < e; ++r) {
      const uint32_t colour = WebSafeColors()[rank[r]];
      if (std::find(table.fileColors.begin(), table.fileColors.begin() + j, colour) == table.fileColors.begin() + j)
        table.fileColors[j++] = colour;
    }
    Log(" -->WebSafeColor Supplementation is Done. (Total Color = %d)\n", j);
  }
  std::fill(table.fileColors.begin() + j, table.fileColors.end(), 0u);
}

void CGifCodec::BeginColorCount(GifPalette& table, int32_t bits) {
  StartTable(table, bits);
  clustering_.reset(new Clustering);
}

void CGifCodec::CountDistinctColors(const uint32_t* pixels, int32_t width, int32_t height) {
  if (!clustering_ || clustering_->builder || !pixels || width <= 0 || height <= 0) return;
  clustering_->Count(pixels, size_t(width) * size_t(height), true);
}

void CGifCodec::BeginColorAssign(GifPalette& table) {
  if (!clustering_ || clustering_->builder) return;
  clustering_->Start(table);
}

void CGifCodec::AssignColors(const uint32_t* pixels, int32_t width, int32_t height) {
  if (!clustering_ || !clustering_->builder || !pixels || width <= 0 || height <= 0) return;
  clustering_->Assign(pixels, size_t(width) * size_t(height), true);
}

void CGifCodec::FinishPalette(GifPalette& table) {
  if (!clustering_ || !clustering_->builder) return;
  ReduceClusters(table);
  const PaletteBuilder& b = *clustering_->builder;
  for (int32_t i = 0; i < b.count && size_t(i) < table.fileColors.size(); ++i) table.fileColors[i] = b.colors[i].color;
  clustering_.reset();
}
