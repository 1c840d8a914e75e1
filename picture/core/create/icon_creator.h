// The icon, cursor and animated cursor creators' common logic, without
// windows: a document page made into a creator image of a size and depth,
// the icon creator's ten kinds, and the 32 x 32 cursor editor (hotspot,
// XOR pixels, picking by cell, the marked magnified view).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "picture/core/create/creator_source.h"

namespace qx::picture {

// A page as a W x H creator image (bytes B, G, R, A, rows top-down): fitted
// by its longer side (sides truncated, at least 1), nearest neighbour when
// noSmoothing; at depth 1, 4 or 8 half-transparent pixels made opaque and,
// past 2^depth colours, mapped onto a reduced palette whose darkest entry is
// black (alpha kept); centred on transparency. A page the source cannot give
// is a transparent image.
std::vector<uint32_t> RenderCreatorImage(CreatorSource& source, int32_t item, int32_t page, int32_t width,
                                         int32_t height, int32_t depth, int32_t noSmoothing);

// One of the icon creator's images: seven ints in this order.
struct IconKindRecord {
  int32_t width = 0, height = 0, depth = 0;
  int32_t colours = 0;  // 16 at depth 4, 256 at depth 8, else 0
  int32_t ticked = 0;
  int32_t sourceFile = 0, sourcePage = 0;
  bool operator==(const IconKindRecord&) const = default;
};

struct IconKind {
  int checkId;
  const char* checkText;
  const char* comboText;
  int32_t size, depth, colours;
  int32_t previewX, previewY;  // at scale 1
};
inline constexpr int32_t kIconKindCount = 10;
extern const IconKind kIconKinds[kIconKindCount];
// Kind k's record, ticked, from (file, page).
IconKindRecord MakeIconKindRecord(int32_t kind, int32_t file, int32_t page);

// The cursor editor.
inline constexpr int32_t kCursorSide = 32;
inline constexpr int32_t kCursorCell = 8;
inline constexpr int32_t kMagnifiedSide = kCursorSide * kCursorCell;
enum CursorEditorMode : int32_t { kEditorIdle = 0, kEditorHotspot = 1, kEditorXor = 2, kEditorTest = 3 };
// The depth choice's depths in combo order, and a depth's index (32, 8, 4,
// anything else the last).
inline constexpr int32_t kCursorDepths[4] = {32, 8, 4, 1};
int32_t CursorDepthIndex(int32_t depth);

using CursorMap = std::array<uint8_t, kCursorSide * kCursorSide>;

struct CursorEditor {
  int32_t originX = 160, originY = 65;  // the magnified view at scale 1
  int32_t hotspotX = 0, hotspotY = 0;
  CursorMap xorMap{};  // index x + 32 y, 1 = XOR pixel
  int32_t editorMode = kEditorIdle;
  std::vector<uint32_t> picture;  // the current 32 x 32 image

  // The cell under a client point at the display scale, rounded down; false
  // outside the magnified view.
  bool CellAt(int x, int y, double scale, int32_t* cellX, int32_t* cellY) const;
  // A pick at a cell with the buttons held: mode 1 left sets the hotspot and
  // ends the mode; mode 2 left makes the cell an XOR pixel where the picture
  // is not transparent (else ordinary), right alone makes it ordinary.
  // True when it acted.
  bool Apply(int32_t cellX, int32_t cellY, bool left, bool right);
  // The picture 8 times magnified with the marks: at depth 8 or less each
  // XOR cell blue with a white 4 x 4 at (2, 2); the hotspot's cell red with
  // a 4 x 4 at (2, 2), white over an XOR pixel, else green.
  std::vector<uint32_t> MarkedView(int32_t depth) const;
  // The page's hotspot and map (a 32 x 32 image's, else none) when it is a
  // cursor's (or, with animated, an animated cursor's frame); else (0, 0)
  // and no map.
  void TakeOver(CreatorSource& source, int32_t item, int32_t page, bool animated);
};

// The legend pictures: a cell as the magnified view marks the hotspot and
// an XOR pixel (8 x 8).
std::vector<uint32_t> HotspotLegend();
std::vector<uint32_t> XorLegend();

}  // namespace qx::picture
