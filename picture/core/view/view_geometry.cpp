/*
 * Turns a zoom mode and the picture and client sizes into a display size and scroll position, then
 * maps points and composes pixels from them. ZoomRatios gives the ratios, ScaledSize makes whole
 * sizes of them, and ClampScroll ends each change of the geometry. Drawing, point mapping and
 * background bands share the same centring arithmetic, so a change to it must be made in all of
 * them. The mappings divide by picture and display sizes, which must therefore be at least 1
 * before they are called.
 */
#include "picture/core/view/view_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "picture/core/util/resize.h"

namespace qx::picture {

namespace {

constexpr double kFixedRatios[7] = {0.125, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0};

// Sizes a buffer kept from the last call (its memory is reused, so a redraw
// does not fault in fresh pages); false, with the buffer emptied, when it
// cannot be had.
bool SizeBuffer(std::vector<uint32_t>* buffer, int64_t count) {
  // Both handlers are empty on purpose of flow: either failure drops through to the release below,
  // while success has already returned.
  try {
    buffer->resize(static_cast<size_t>(count));
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  buffer->clear();
  buffer->shrink_to_fit();
  return false;
}

// The background everywhere in the client but the w x h window at (x0, y0).
void FillAround(uint32_t* out, int32_t cw, int32_t ch, int32_t x0, int32_t y0, int32_t w, int32_t h,
                uint32_t background) {
  // The window must lie inside the client. The rows above it, the two sides of its own rows and
  // the rows below are filled in turn; an empty window leaves the whole client filled.
  std::fill(out, out + static_cast<size_t>(y0) * cw, background);
  for (int32_t y = y0; y < y0 + h; ++y) {
    uint32_t* row = out + static_cast<size_t>(y) * cw;
    std::fill(row, row + x0, background);
    std::fill(row + x0 + w, row + cw, background);
  }
  std::fill(out + static_cast<size_t>(y0 + h) * cw, out + static_cast<size_t>(cw) * ch, background);
}

}  // namespace

bool ZoomRatios(int32_t mode, const ZoomInputs& in, int32_t pictureWidth, int32_t pictureHeight, int32_t clientWidth,
                int32_t clientHeight, double* h, double* v) {
  // On refusal *h and *v are left untouched, which lets UpdateDisplay start from its own values.
  if (pictureWidth < 1 || pictureHeight < 1 || mode < 0 || mode >= kZoomModeCount) return false;
  const double pw = pictureWidth;
  const double ph = pictureHeight;
  double rh = 1.0;
  double rv = 1.0;
  switch (mode) {
    case kZoomOther: rh = rv = in.otherRatio / 100.0; break;
    case kZoomWidthHeight:
      // A width alone sets both ratios and keeps the proportions: width 400 for an 800 x 600
      // picture gives 0.5 and 0.5. With a height of 150 given too, the vertical ratio is 0.25.
      if (in.widthGiven) {
        rh = in.width / pw;
        rv = in.heightGiven ? in.height / ph : rh;
      } else {
        rh = rv = in.height / ph;
      }
      break;
    case kZoomFitWidth: rh = rv = clientWidth / pw; break;
    case kZoomFitHeight: rh = rv = clientHeight / ph; break;
    // The smaller ratio makes both sides fit: 1000 x 500 in a 400 x 400 client gives 0.4 and 0.8,
    // so 0.4 is used and the display is 400 x 200.
    case kZoomWhole: rh = rv = std::min(clientWidth / pw, clientHeight / ph); break;
    case kZoomStretch:
      rh = clientWidth / pw;
      rv = clientHeight / ph;
      break;
    // The range test and the cases above leave only modes 0 to 6 here, which are the indexes of
    // the table.
    default: rh = rv = kFixedRatios[mode]; break;
  }
  *h = rh;
  *v = rv;
  return true;
}

int32_t ScaledSize(int32_t size, double ratio) {
  const double product = static_cast<double>(size) * ratio;
  // The comparison is negated so that NaN is caught too and gives 1, while a product too large for
  // 32 bits gives the largest int32_t.
  if (!(product < 2147483647.0)) return product > 0 ? 2147483647 : 1;
  // The small addition only mends rounding noise: 599.9999999999 becomes 600, but 300.7 still
  // becomes 300.
  const double rounded = std::floor(product + 1e-9);
  return std::max<int32_t>(1, static_cast<int32_t>(rounded));
}

void ClampScroll(ViewGeometry* g) {
  // The inner max keeps the upper limit from going below 0, since clamp needs ordered limits; a
  // display smaller than the client is held at scroll 0.
  g->scrollX = std::clamp(g->scrollX, 0, std::max(0, g->displayWidth - g->clientWidth));
  g->scrollY = std::clamp(g->scrollY, 0, std::max(0, g->displayHeight - g->clientHeight));
}

// The picture sizes must be at least 1, as the anchor is clamped to 0 .. size - 1. The old display
// size has to be compared before it is overwritten, because the scroll depends on whether it
// changed.
bool UpdateDisplay(ViewGeometry* g, int32_t mode, bool thumbnailMode, const ZoomInputs& in, int32_t* anchorX,
                   int32_t* anchorY) {
  // A display size not yet set starts as the picture's, so the fallback ratios below come out as
  // 1.
  if (g->displayWidth <= 0 || g->displayHeight <= 0) {
    g->displayWidth = g->pictureWidth;
    g->displayHeight = g->pictureHeight;
  }
  double h = 1.0;
  double v = 1.0;
  // Thumbnail mode skips the table and keeps both ratios at 1.0.
  if (!thumbnailMode &&
      !ZoomRatios(mode, in, g->pictureWidth, g->pictureHeight, g->clientWidth, g->clientHeight, &h, &v)) {
    h = static_cast<double>(g->displayWidth) / g->pictureWidth;
    v = static_cast<double>(g->displayHeight) / g->pictureHeight;
  }
  *anchorX = std::clamp(*anchorX, 0, g->pictureWidth - 1);
  *anchorY = std::clamp(*anchorY, 0, g->pictureHeight - 1);
  const int32_t dw = ScaledSize(g->pictureWidth, h);
  const int32_t dh = ScaledSize(g->pictureHeight, v);
  const bool changed = dw != g->displayWidth || dh != g->displayHeight;
  g->displayWidth = dw;
  g->displayHeight = dh;
  if (!thumbnailMode && changed) {
    // The anchor's display point less half the client is the scroll: anchor 600 at ratio 2 lies at
    // 1200, and with a client 800 wide the scroll is 800, which puts the anchor at client x 400.
    g->scrollX = dw > g->clientWidth ? std::max(0, static_cast<int32_t>(*anchorX * h - g->clientWidth / 2)) : 0;
    g->scrollY = dh > g->clientHeight ? std::max(0, static_cast<int32_t>(*anchorY * v - g->clientHeight / 2)) : 0;
  }
  // Needed even when the size is unchanged, as the client may have grown and lowered the scroll
  // limit.
  ClampScroll(g);
  return changed;
}

// The anchor plays no part here: the scroll is kept as far as the new limits allow.
void FitDisplayToClient(ViewGeometry* g, int32_t mode) {
  const double rw = static_cast<double>(g->clientWidth) / g->pictureWidth;
  const double rh = static_cast<double>(g->clientHeight) / g->pictureHeight;
  double r = 0.0;
  switch (mode) {
    case kZoomFitWidth: r = rw; break;
    case kZoomFitHeight: r = rh; break;
    case kZoomWhole: r = std::min(rw, rh); break;
    case kZoomStretch:
      // Stretching takes the client's sizes directly, as one ratio cannot serve both axes. The
      // floor of 1 keeps later divisions by the display size valid when the client is empty.
      g->displayWidth = std::max(1, g->clientWidth);
      g->displayHeight = std::max(1, g->clientHeight);
      ClampScroll(g);
      return;
    default: ClampScroll(g); return;
  }
  g->displayWidth = ScaledSize(g->pictureWidth, r);
  g->displayHeight = ScaledSize(g->pictureHeight, r);
  ClampScroll(g);
}

void ApplyRatio(ViewGeometry* g, double percent, int32_t anchorX, int32_t anchorY) {
  const double r = percent / 100.0;
  g->displayWidth = ScaledSize(g->pictureWidth, r);
  g->displayHeight = ScaledSize(g->pictureHeight, r);
  // This can be negative for an anchor near the left edge: anchor 100 at 200 % in a client 800
  // wide gives 200 - 400 = -200, which ClampScroll raises to 0.
  g->scrollX = g->displayWidth > g->clientWidth ? static_cast<int32_t>(anchorX * r - g->clientWidth / 2) : 0;
  g->scrollY = g->displayHeight > g->clientHeight ? static_cast<int32_t>(anchorY * r - g->clientHeight / 2) : 0;
  ClampScroll(g);
}

int32_t CentreOffsetX(const ViewGeometry& g) {
  // An odd remainder goes to the right: client 801 and display 400 give 200 on the left and 201 on
  // the right. With a clamped scroll, the offset and the scroll are never both above 0 on one
  // axis.
  return g.clientWidth >= g.displayWidth ? (g.clientWidth - g.displayWidth) / 2 : 0;
}

int32_t CentreOffsetY(const ViewGeometry& g) {
  return g.clientHeight >= g.displayHeight ? (g.clientHeight - g.displayHeight) / 2 : 0;
}

// Scroll is added and the centring offset taken off before scaling. Picture 100, display 200 and
// client 400 give an offset of 100, so client x 150 maps to 25. The result is not clamped: points
// outside the picture can give negative or too large values.
ViewPoint ClientToPicture(const ViewGeometry& g, ViewPoint client) {
  const double fx = static_cast<double>(g.pictureWidth) / g.displayWidth;
  const double fy = static_cast<double>(g.pictureHeight) / g.displayHeight;
  return {static_cast<int32_t>(fx * (client.x + g.scrollX - CentreOffsetX(g))),
          static_cast<int32_t>(fy * (client.y + g.scrollY - CentreOffsetY(g)))};
}

// The reverse mapping, taking picture x 25 of that example back to 150. Both directions cut off
// fractions, so a round trip need not return the same point.
ViewPoint PictureToClient(const ViewGeometry& g, ViewPoint picture) {
  return {static_cast<int32_t>(static_cast<double>(g.displayWidth) * picture.x / g.pictureWidth - g.scrollX +
                               CentreOffsetX(g)),
          static_cast<int32_t>(static_cast<double>(g.displayHeight) * picture.y / g.pictureHeight - g.scrollY +
                               CentreOffsetY(g))};
}

std::vector<BandRect> EraseBands(const ViewGeometry& g) {
  std::vector<BandRect> bands;
  const int32_t cw = g.clientWidth;
  const int32_t ch = g.clientHeight;
  if (g.displayWidth < cw) {
    // This must match CentreOffsetX, or the band would overlap the picture or leave a gap. With
    // one spare pixel left is 0 and only the right band is added.
    const int32_t left = (cw - g.displayWidth) / 2;
    if (left > 0) bands.push_back({0, 0, left, ch});
    bands.push_back({left + g.displayWidth, 0, cw, ch});
  }
  // These bands span the full client width, so they overlap the side bands in the corners when
  // both axes have room.
  if (g.displayHeight < ch) {
    const int32_t top = (ch - g.displayHeight) / 2;
    if (top > 0) bands.push_back({0, 0, cw, top});
    bands.push_back({0, top + g.displayHeight, cw, ch});
  }
  return bands;
}

// Maps the client's first and last pixels into the picture. Picture 100, display 250, client 100
// and scroll 30 give columns 12 to 51, and these 40 columns scale to a width of 100.
VisiblePart VisibleSource(const ViewGeometry& g) {
  VisiblePart part;
  const ViewPoint a = ClientToPicture(g, {0, 0});
  const ViewPoint b = ClientToPicture(g, {g.clientWidth - 1, g.clientHeight - 1});
  // Corners over the background map outside the picture and are brought back to its edge pixels.
  part.source.left = std::clamp(a.x, 0, g.pictureWidth - 1);
  part.source.top = std::clamp(a.y, 0, g.pictureHeight - 1);
  part.source.right = std::clamp(b.x, 0, g.pictureWidth - 1);
  part.source.bottom = std::clamp(b.y, 0, g.pictureHeight - 1);
  // Where the picture starts inside the client it sits at the centring
  // offset, the same the bands and the mapping use.
  part.destX = CentreOffsetX(g);
  part.destY = CentreOffsetY(g);
  // Whole source columns are counted, so the width can exceed the client's when an edge column is
  // only partly visible; ComposeView cuts it.
  part.destWidth = static_cast<int32_t>(static_cast<double>(part.source.right - part.source.left + 1) * g.displayWidth /
                                        g.pictureWidth);
  part.destHeight = static_cast<int32_t>(static_cast<double>(part.source.bottom - part.source.top + 1) *
                                         g.displayHeight / g.pictureHeight);
  return part;
}

bool HasTransparency(const uint32_t* pixels, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    // One such pixel settles the answer, so the scan ends there; a count of 0 gives false.
    if ((pixels[i] >> 24) != 0xffu) return true;
  }
  return false;
}

bool ComposeView(const ViewGeometry& g, const uint32_t* picture, const ComposeOptions& options,
                 std::vector<uint32_t>* client) {
  const int32_t cw = g.clientWidth;
  const int32_t ch = g.clientHeight;
  // An empty client is no failure: the buffer is emptied and the result is true.
  if (cw <= 0 || ch <= 0) {
    client->clear();
    return true;
  }
  if (!SizeBuffer(client, static_cast<int64_t>(cw) * ch)) return false;
  const uint32_t background = options.background | 0xff000000u;
  // Without a picture the result is a plain background, also reported as success.
  if (!picture || g.pictureWidth < 1 || g.pictureHeight < 1) {
    std::fill(client->begin(), client->end(), background);
    return true;
  }

  const VisiblePart part = VisibleSource(g);
  const int32_t sw = part.source.right - part.source.left + 1;
  const int32_t sh = part.source.bottom - part.source.top + 1;
  // The picture's rows go to the client from (x0, y0), w x h of them; the
  // background fills only what lies around them.
  const int32_t x0 = std::max(0, part.destX), y0 = std::max(0, part.destY);
  auto place = [&](const uint32_t* rows, size_t stride, int32_t bw, int32_t bh) {
    // The copy is held to the visible part's size, the scaled pixels there are and the room left
    // in the client, so neither buffer is overrun.
    const int32_t w = std::max(0, std::min({part.destWidth, bw, cw - x0}));
    const int32_t h = std::max(0, std::min({part.destHeight, bh, ch - y0}));
    FillAround(client->data(), cw, ch, x0, y0, w, h, background);
    for (int32_t y = 0; y < h; ++y) {
      uint32_t* dst = client->data() + static_cast<size_t>(y + y0) * cw + x0;
      const uint32_t* src = rows + static_cast<size_t>(y) * stride;
      for (int32_t x = 0; x < w; ++x) dst[x] = src[x] | 0xff000000u;
    }
  };
  const bool whole = part.source.left == 0 && part.source.top == 0 && part.source.right == g.pictureWidth - 1 &&
                     part.source.bottom == g.pictureHeight - 1;
  // An opaque picture is scaled straight into the client, on the workers,
  // the background put only around it (at 100 % its rows are copied).
  if (!options.hasTransparency) {
    // For the whole picture the display size is used as it stands; a part keeps its fractional
    // size, so that its scale stays that of the full display.
    const double fw = whole ? g.displayWidth : static_cast<double>(sw) * g.displayWidth / g.pictureWidth;
    const double fh = whole ? g.displayHeight : static_cast<double>(sh) * g.displayHeight / g.pictureHeight;
    // 41 columns at 2.5 give 102.5, rounded up to 103; destWidth is 102 and a client of 100 leaves
    // w at 100.
    const int32_t w = std::max(0, std::min({part.destWidth, static_cast<int32_t>(std::ceil(fw)), cw - x0}));
    const int32_t h = std::max(0, std::min({part.destHeight, static_cast<int32_t>(std::ceil(fh)), ch - y0}));
    FillAround(client->data(), cw, ch, x0, y0, w, h, background);
    // The background is already in place, so having no picture pixel to draw is a success.
    if (w < 1 || h < 1) return true;
    // The target begins at the window's first pixel but steps by the client's width, so the scaled
    // rows land in place without a second copy.
    const ResizeTarget target{client->data() + static_cast<size_t>(y0) * cw + x0, cw, w, h, true};
    const int32_t threads = ResizeThreadCount(w, h);
    const int32_t done = whole ? ResizePixelsInto(threads, picture, g.pictureWidth, g.pictureHeight, g.displayWidth,
                                                  g.displayHeight, target, options.noSmoothing)
                               : ResizeRectPixelsInto(threads, picture, g.pictureWidth, g.pictureHeight, part.source,
                                                      fw, fh, target, options.noSmoothing);
    // The background has been written by now, so the buffer must be emptied to report failure as
    // the caller expects.
    if (!done) client->clear();
    return done != 0;
  }

  // A picture with transparency is scaled apart, blended, then placed.
  int32_t bw = 0;
  int32_t bh = 0;
  // The scaled part: kept per thread between redraws.
  thread_local std::vector<uint32_t> scaled;
  if (whole) {
    bw = g.displayWidth;
    bh = g.displayHeight;
    if (!SizeBuffer(&scaled, static_cast<int64_t>(bw) * bh)) {
      // The client buffer already has its full size here and must not be left holding unfinished
      // pixels.
      client->clear();
      return false;
    }
    ResizePixels(picture, g.pictureWidth, g.pictureHeight, scaled.data(), bw, bh, options.noSmoothing);
  } else {
    const double fw = static_cast<double>(sw) * g.displayWidth / g.pictureWidth;
    const double fh = static_cast<double>(sh) * g.displayHeight / g.pictureHeight;
    bw = static_cast<int32_t>(std::ceil(fw));
    bh = static_cast<int32_t>(std::ceil(fh));
    if (!SizeBuffer(&scaled, static_cast<int64_t>(bw) * bh)) {
      client->clear();
      return false;
    }
    ResizeRectPixels(picture, g.pictureWidth, g.pictureHeight, part.source, scaled.data(), fw, fh, options.noSmoothing);
  }
  // Blending has to come after scaling and before placing, because place sets alpha to 255 and the
  // transparency would be lost.
  FillTransparent(scaled.data(), bw, bh, options.transparentColour, options.hatch);
  place(scaled.data(), static_cast<size_t>(bw), bw, bh);
  return true;
}

std::string ZoomStatusText(const ViewGeometry& g, int32_t mode, int32_t itemCount) {
  // The percentages come from the whole display sizes, not the requested ratio: a picture 3 wide
  // at 50 % is displayed 1 wide and reads 33.3 %.
  const double h = 100.0 * g.displayWidth / g.pictureWidth;
  const double v = 100.0 * g.displayHeight / g.pictureHeight;
  const bool both = mode == kZoomWidthHeight || mode == kZoomStretch;
  char text[256];
  if (itemCount <= 0) {
    if (both) {
      std::snprintf(text, sizeof text, "横倍率: %.1f%% - 縦倍率: %.1f%%", h, v);
    } else {
      std::snprintf(text, sizeof text, "倍率: %.1f%%", h);
    }
  } else if (both) {
    std::snprintf(text, sizeof text, "横倍率: %.1f%% - 縦倍率: %.1f%% [表示:%dx%d / 原画:%dx%d]", h, v, g.displayWidth,
                  g.displayHeight, g.pictureWidth, g.pictureHeight);
  } else {
    std::snprintf(text, sizeof text, "倍率: %.1f%% [表示:%dx%d / 原画:%dx%d]", h, g.displayWidth, g.displayHeight,
                  g.pictureWidth, g.pictureHeight);
  }
  return text;
}

}  // namespace qx::picture
