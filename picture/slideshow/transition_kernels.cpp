// The 34 transition kernels: for each of the 17 types a double-action kernel
// over one source layer and a single-action kernel over layers A and B.
// Each writes every pixel of its rows of the frame (0 where nothing shows).
#include <algorithm>
#include <memory>
#include <new>

#include "picture/core/filters/mosaic_kernels.h"
#include "picture/slideshow/slide_pixels.h"
#include "picture/slideshow/slideshow_engine.h"

namespace qx::picture {

namespace {

using slide::MaskedAlphas;
using slide::MaskedAlphaTable;
using slide::MaskedCopy;
using slide::WeightedBlend;

// The geometry of a frame at progress p.
struct Geometry {
  // v and u are the parts of the width and height covered at p, where 65536 stands for the whole.
  // A width of 1920 at p = 32768 gives v = 960 and hv = 480; hv and hu are the reach to each side
  // for types that work from the middle or from two edges.
  int32_t W, H, v, u, hv, hu, halfW, halfH;
  // The products are taken in 64 bits because a width of 32768 times 65536 no longer fits in
  // int32_t.
  Geometry(int32_t width, int32_t height, int32_t p)
      : W(width),
        H(height),
        v(int32_t((int64_t(width) * p) >> 16)),
        u(int32_t((int64_t(height) * p) >> 16)),
        hv(v / 2),
        hu(u / 2),
        halfW(width / 2),
        halfH(height / 2) {}
};

// The blue byte of the mask weights layer B, and also the only layer in double action.
inline uint32_t Blue(uint32_t m) {
  return m & 0xFF;
}
// The red byte of the mask weights layer A in single action.
inline uint32_t Red(uint32_t m) {
  return (m >> 16) & 0xFF;
}

// Where the source is shown in double action and which of its pixels:
// true with (sx, sy) set when frame pixel (x, y) shows the source.
template <int Type>
inline bool OneLayerShows(const Geometry& g, int32_t x, int32_t y, int32_t* sx, int32_t* sy) {
  *sx = x;
  *sy = y;
  // Types 2 to 5 move the whole picture in from an edge. With W = 100 and v = 30, column 70 shows
  // source column 0 and column 99 shows 29, so the picture enters from the right with its left
  // side first.
  if constexpr (Type == 2) {
    *sx = x - (g.W - g.v);
    return x >= g.W - g.v;
  } else if constexpr (Type == 3) {
    *sx = x + g.W - g.v;
    // The mirror case: with W = 100 and v = 30, columns 0 to 29 show source columns 70 to 99.
    return x < g.v;
  } else if constexpr (Type == 4) {
    *sy = y + g.H - g.u;
    return y < g.u;
  } else if constexpr (Type == 5) {
    *sy = y - (g.H - g.u);
    return y >= g.H - g.u;
  } else if constexpr (Type == 6) {
    // Types 6 to 9 leave the picture in place and only move the edge that uncovers it, so sx and
    // sy keep the frame position.
    return x >= g.W - g.v;
  } else if constexpr (Type == 7) {
    return x < g.v;
  } else if constexpr (Type == 8) {
    return y < g.u;
  } else if constexpr (Type == 9) {
    return y >= g.H - g.u;
  } else if constexpr (Type == 10) {
    // A band that opens from the middle, with both limits excluded: W = 100 and hv = 15 show
    // columns 36 to 64. At hv = 0 nothing shows.
    return g.halfW - g.hv < x && x < g.halfW + g.hv;
  } else if constexpr (Type == 11) {
    return g.halfH - g.hu < y && y < g.halfH + g.hu;
  } else if constexpr (Type == 12) {
    // The reverse of type 10, closing in from both sides: W = 100 and hv = 15 show columns 0 to 15
    // and 85 to 99.
    return x <= g.hv || x >= g.W - g.hv;
  } else if constexpr (Type == 13) {
    return y <= g.hu || y >= g.H - g.hu;
  } else if constexpr (Type == 14) {
    // The overlap of the bands of types 10 and 11, a rectangle growing from the middle.
    return g.halfW - g.hv < x && x < g.halfW + g.hv && g.halfH - g.hu < y && y < g.halfH + g.hu;
  } else {
    // The kernels handle types 0, 1 and 16 without calling this function, so a number with no
    // branch here stops the build.
    static_assert(Type == 15);
    return x <= g.hv || x >= g.W - g.hv || y <= g.hu || y >= g.H - g.hu;
  }
}

// Single action, types 2 to 15: true when frame pixel (x, y) shows B, with
// the layer pixel (sx, sy) to show set.
template <int Type>
inline bool TwoLayerShowsB(const Geometry& g, int32_t x, int32_t y, int32_t* sx, int32_t* sy) {
  *sx = x;
  *sy = y;
  // In types 2 to 5 B pushes A out of the frame. With W = 100 and v = 30, column 0 shows B's
  // column 70 and column 30 shows A's column 0. B comes from the left here, while type 2 in double
  // action comes from the right; types 2 to 9 all run opposite ways in the two functions.
  if constexpr (Type == 2) {
    if (x < g.v) return *sx = x + g.W - g.v, true;
    return *sx = x - g.v, false;
  } else if constexpr (Type == 3) {
    if (x < g.W - g.v) return *sx = x + g.v, false;
    return *sx = x - (g.W - g.v), true;
  } else if constexpr (Type == 4) {
    if (y < g.H - g.u) return *sy = y + g.u, false;
    return *sy = y - (g.H - g.u), true;
  } else if constexpr (Type == 5) {
    if (y < g.u) return *sy = y + g.H - g.u, true;
    return *sy = y - g.u, false;
  } else if constexpr (Type == 6) {
    // Types 6 to 15 keep both layers in place, so the same position is read from whichever layer
    // is chosen.
    return x < g.v;
  } else if constexpr (Type == 7) {
    return !(x < g.W - g.v);
  } else if constexpr (Type == 8) {
    return !(y < g.H - g.u);
  } else if constexpr (Type == 9) {
    return y < g.u;
  } else if constexpr (Type == 10) {
    return g.halfW - g.hv < x && x < g.halfW + g.hv;
  } else if constexpr (Type == 11) {
    return g.halfH - g.hu < y && y < g.halfH + g.hu;
  } else if constexpr (Type == 12) {
    // Negated from the strip where A is still visible; it selects the same columns as type 12 in
    // double action.
    return !(g.hv < x && x < g.W - g.hv);
  } else if constexpr (Type == 13) {
    return !(g.hu < y && y < g.H - g.hu);
  } else if constexpr (Type == 14) {
    return g.halfW - g.hv < x && x < g.halfW + g.hv && g.halfH - g.hu < y && y < g.halfH + g.hu;
  } else {
    static_assert(Type == 15);
    return !(g.hv < x && x < g.W - g.hv && g.hu < y && y < g.H - g.hu);
  }
}

// The mosaic picture of a frame-size layer with the given block, made by
// the mosaic filter's row and column passes on the host's runner. Null when
// a buffer cannot be allocated.
std::unique_ptr<uint32_t[]> MosaicPicture(const TransitionArgs& args, const uint32_t* layer, int32_t block) {
  // The whole frame is built even when the calling kernel has only a few rows to write.
  const size_t n = size_t(args.width) * size_t(args.height);
  std::unique_ptr<uint32_t[]> rows(new (std::nothrow) uint32_t[n]);
  std::unique_ptr<uint32_t[]> out(new (std::nothrow) uint32_t[n]);
  if (!rows || !out) return nullptr;
  KernelParams params;
  params.p1 = block;
  const int32_t W = args.width, H = args.height;
  args.host->RunPixelOp(params, layer, rows.get(), W, H, W, H, MosaicRowKernel);
  // Reads what the row pass left in rows, so the two passes cannot change places.
  args.host->RunPixelOp(params, rows.get(), out.get(), W, H, H, W, MosaicColumnKernel);
  return out;
}

// d = max(W, H) / 8, the mosaic's largest block.
int32_t MosaicSpan(const TransitionArgs& args) {
  // A frame of 1920 x 1080 gives 240. When both sides are under 8 pixels this is 0, so the callers
  // raise their blocks to at least 1.
  return std::max(args.width, args.height) / 8;
}

template <int Type>
void OneLayerKernel(const TransitionArgs& args, int32_t first, int32_t count, const uint32_t* source, int32_t p,
                    uint32_t* destination) {
  const int32_t W = args.width;
  const MaskedAlphaTable& t = MaskedAlphas();
  if constexpr (Type == 16) {
    const int32_t d = MosaicSpan(args);
    // The block shrinks as p grows: with d = 240 it is 240 at the start, 120 halfway and 1 at the
    // end, where the subtraction gives 0.
    const int32_t block = std::max<int32_t>(d - int32_t(int64_t(p) * d / kTransitionOne), 1);
    std::unique_ptr<uint32_t[]> mosaic = MosaicPicture(args, source, block);
    // Without the buffers the destination rows keep what they held.
    if (!mosaic) return;
    // Only this call's rows are copied, and the mask takes no part in this type.
    std::copy_n(mosaic.get() + size_t(first) * W, size_t(count) * W, destination + size_t(first) * W);
  } else {
    const Geometry g(args.width, args.height, p);
    for (int32_t y = first; y < first + count; ++y) {
      uint32_t* out = destination + size_t(y) * W;
      const uint32_t* mask = args.mask + size_t(y) * W;
      if constexpr (Type == 0 || Type == 1) {
        const uint32_t* in = source + size_t(y) * W;
        for (int32_t x = 0; x < W; ++x) {
          uint32_t m = Blue(mask[x]);
          // Type 1 fades by scaling the mask: 255 at p = 32768 becomes 127, and at 65536 it stays
          // 255. Type 0 uses the mask as it is and ignores p.
          if constexpr (Type == 1) m = uint32_t((uint64_t(m) * uint32_t(p)) >> 16);
          out[x] = MaskedCopy(in[x], m, t);
        }
      } else {
        for (int32_t x = 0; x < W; ++x) {
          int32_t sx, sy;
          out[x] = OneLayerShows<Type>(g, x, y, &sx, &sy)
                       ? MaskedCopy(source[size_t(sy) * W + size_t(sx)], Blue(mask[x]), t)
                       : 0;
        }
      }
    }
  }
}

template <int Type>
void TwoLayerKernel(const TransitionArgs& args, int32_t first, int32_t count, const uint32_t* a, const uint32_t* b,
                    int32_t p, uint32_t* destination) {
  const int32_t W = args.width;
  const MaskedAlphaTable& t = MaskedAlphas();
  // Declared outside the branch because a and b may point into these buffers until the last row is
  // written.
  std::unique_ptr<uint32_t[]> mosaicA, mosaicB;
  if constexpr (Type == 16) {
    const int32_t d = MosaicSpan(args);
    // A grows coarser while B grows finer: with d = 240, a quarter of the way gives blocks of 60
    // for A and 180 for B.
    const int32_t blockA = std::max<int32_t>(int32_t(int64_t(p) * d / kTransitionOne), 1);
    const int32_t blockB = std::max<int32_t>(d - blockA, 1);
    mosaicA = MosaicPicture(args, a, blockA);
    mosaicB = MosaicPicture(args, b, blockB);
    if (!mosaicA || !mosaicB) return;
    a = mosaicA.get();
    b = mosaicB.get();
  }
  const Geometry g(args.width, args.height, p);
  for (int32_t y = first; y < first + count; ++y) {
    uint32_t* out = destination + size_t(y) * W;
    const uint32_t* mask = args.mask + size_t(y) * W;
    if constexpr (Type == 0 || Type == 1 || Type == 16) {
      const uint32_t* rowA = a + size_t(y) * W;
      const uint32_t* rowB = b + size_t(y) * W;
      for (int32_t x = 0; x < W; ++x) {
        uint32_t wa = Red(mask[x]), wb = Blue(mask[x]);
        if constexpr (Type != 0) {
          // Type 16 fades in the same way as type 1, on top of its changing blocks. A mask value
          // of 255 at p = 16384 gives B a weight of 63; the shift drops the fraction of each
          // weight separately.
          wa = uint32_t((uint64_t(wa) * uint32_t(kTransitionOne - p)) >> 16);
          wb = uint32_t((uint64_t(wb) * uint32_t(p)) >> 16);
        }
        out[x] = WeightedBlend(rowA[x], rowB[x], wa, wb);
      }
    } else {
      for (int32_t x = 0; x < W; ++x) {
        int32_t sx, sy;
        if (TwoLayerShowsB<Type>(g, x, y, &sx, &sy))
          out[x] = MaskedCopy(b[size_t(sy) * W + size_t(sx)], Blue(mask[x]), t);
        else
          out[x] = MaskedCopy(a[size_t(sy) * W + size_t(sx)], Red(mask[x]), t);
      }
    }
  }
}

}  // namespace

// The position in the table is the type number, so entry i has to be the kernel for type i.
const OneLayerTransitionKernel SlideTransitions::kOneLayerKernels[kTransitionTypeCount] = {
    OneLayerKernel<0>,  OneLayerKernel<1>,  OneLayerKernel<2>,  OneLayerKernel<3>,  OneLayerKernel<4>,
    OneLayerKernel<5>,  OneLayerKernel<6>,  OneLayerKernel<7>,  OneLayerKernel<8>,  OneLayerKernel<9>,
    OneLayerKernel<10>, OneLayerKernel<11>, OneLayerKernel<12>, OneLayerKernel<13>, OneLayerKernel<14>,
    OneLayerKernel<15>, OneLayerKernel<16>};
// Kept in the same order as the table above, so that one type number selects the matching kernel
// for either action.
const TwoLayerTransitionKernel SlideTransitions::kTwoLayerKernels[kTransitionTypeCount] = {
    TwoLayerKernel<0>,  TwoLayerKernel<1>,  TwoLayerKernel<2>,  TwoLayerKernel<3>,  TwoLayerKernel<4>,
    TwoLayerKernel<5>,  TwoLayerKernel<6>,  TwoLayerKernel<7>,  TwoLayerKernel<8>,  TwoLayerKernel<9>,
    TwoLayerKernel<10>, TwoLayerKernel<11>, TwoLayerKernel<12>, TwoLayerKernel<13>, TwoLayerKernel<14>,
    TwoLayerKernel<15>, TwoLayerKernel<16>};

}  // namespace qx::picture
