// The picture view's geometry without windows: the thirteen zoom modes, the
// display size of the picture, the scroll position that keeps the zoom
// anchor at the client centre, the mapping between client and picture
// points, the background bands, the visible part of the picture and its
// composition into a client-sized buffer, and the status texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/core/util/pixels.h"

namespace qx::picture {

inline constexpr int32_t kZoomModeCount = 13;
inline constexpr int32_t kZoomOther = 7;
inline constexpr int32_t kZoomWidthHeight = 8;
inline constexpr int32_t kZoomFitWidth = 9;
inline constexpr int32_t kZoomFitHeight = 10;
inline constexpr int32_t kZoomWhole = 11;
inline constexpr int32_t kZoomStretch = 12;

// What the ratios of modes 7 and 8 are made of: the other ratio in percent
// and the size dialog's width and height.
struct ZoomInputs {
  double otherRatio = 100.0;
  int32_t widthGiven = 0;
  int32_t heightGiven = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The horizontal and vertical ratios of a zoom mode for a picture and a
// client size; false for a mode outside 0..12 or a picture size below 1.
bool ZoomRatios(int32_t mode, const ZoomInputs& in, int32_t pictureWidth, int32_t pictureHeight, int32_t clientWidth,
                int32_t clientHeight, double* h, double* v);

// int(size x ratio), at least 1. A product a hair under a whole number (the
// fitted modes give client / picture x picture) counts as that number, so a
// fitted picture fills the client exactly.
int32_t ScaledSize(int32_t size, double ratio);

// Where the view stands: picture, display and client sizes and the scroll
// position (the display point at the client's top-left corner).
struct ViewGeometry {
  int32_t pictureWidth = 1, pictureHeight = 1;
  int32_t displayWidth = 1, displayHeight = 1;
  int32_t clientWidth = 0, clientHeight = 0;
  int32_t scrollX = 0, scrollY = 0;
};

// The size update's display size and scroll for a mode (the view's size
// update): ratios by the table (thumbnail mode 1:1; a mode outside the table
// keeps the geometry's present ratios), the anchor clamped into the picture
// and kept at the client centre. anchorX/Y are updated to the clamped
// anchor. Returns whether the display size changed (the scroll is only
// recomputed then, or always in thumbnail mode, where it is kept).
bool UpdateDisplay(ViewGeometry* g, int32_t mode, bool thumbnailMode, const ZoomInputs& in, int32_t* anchorX,
                   int32_t* anchorY);
// The display size after the client changed to cx x cy: modes 9..12 fit the
// new client; the other modes keep theirs.
void FitDisplayToClient(ViewGeometry* g, int32_t mode);
// Another ratio (percent) about the anchor: display size, scroll clamped to
// 0 .. display - client, 0 where the display is not larger than the client.
void ApplyRatio(ViewGeometry* g, double percent, int32_t anchorX, int32_t anchorY);
// The scroll limits of the scroll view: 0 .. max(0, display - client).
void ClampScroll(ViewGeometry* g);

// The centring offset: (client - display) / 2 where the client is at least
// as large as the display, else 0.
int32_t CentreOffsetX(const ViewGeometry& g);
int32_t CentreOffsetY(const ViewGeometry& g);

struct ViewPoint {
  int32_t x = 0, y = 0;
  bool operator==(const ViewPoint&) const = default;
};
ViewPoint ClientToPicture(const ViewGeometry& g, ViewPoint client);
ViewPoint PictureToClient(const ViewGeometry& g, ViewPoint picture);

// The background bands the picture does not cover (left, right, top,
// bottom; empty ones left out), as rectangles with exclusive right/bottom.
struct BandRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const BandRect&) const = default;
};
std::vector<BandRect> EraseBands(const ViewGeometry& g);

// The visible part: the picture rectangle (inclusive) seen through the
// client, the offset of its scaled copy in the client and its size.
struct VisiblePart {
  PixelRect source;
  int32_t destX = 0, destY = 0;
  int32_t destWidth = 0, destHeight = 0;
};
VisiblePart VisibleSource(const ViewGeometry& g);

// What the paint composes: the client buffer filled with the background,
// the visible part scaled into it (nearest when noSmoothing), blended over
// transparentColour (hatched on request) when the picture has transparency.
// Colours are pixel values (0xAARRGGBB as the pixels are). The buffer is
// resized to client width x height; false (buffer left empty) when the
// scaled part cannot be allocated, so the caller paints the background only.
struct ComposeOptions {
  uint32_t background = 0xff000000u;
  uint32_t transparentColour = 0xffffffffu;
  int32_t hatch = 0;
  int32_t noSmoothing = 0;
  bool hasTransparency = false;
};
bool ComposeView(const ViewGeometry& g, const uint32_t* picture, const ComposeOptions& options,
                 std::vector<uint32_t>* client);

// Whether any pixel has alpha below 255.
bool HasTransparency(const uint32_t* pixels, int64_t count);

// The zoom status text: with an empty list only the ratios, with files the
// display and picture sizes too; modes 8 and 12 show both ratios.
std::string ZoomStatusText(const ViewGeometry& g, int32_t mode, int32_t itemCount);

}  // namespace qx::picture
