// Picture scaling: the general 32-bit resize and its special cases, the
// width-only resize, table-driven shrinking for repeated frames of one size
// and the banded planar 4:2:0 resize.
//
// The 32-bit scalers treat all four bytes of a pixel alike and run on the
// calling thread; the planar scalers run on the BandThreadPool. All buffers
// belong to the caller; no state is kept except in the scale tables, which
// the caller owns and passes back in.
#pragma once

#include <cstdint>

class BandThreadPool;

// Process-wide fast-scaling switch (0 at start). While nonzero, ResizeRgb32
// and ResizeRgb32Rows sample the nearest pixel.
void SetFastScaling(int32_t on);
int32_t FastScaling();

// General resize of a sourceWidth x sourceHeight picture into w x h.
void ResizeRgb32(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination, int32_t w,
                 int32_t h);
// Rows first..last of that resize (0 <= first <= last < h) into destination,
// which holds last - first + 1 rows of w pixels: the bytes the whole picture
// has there, made without the rows outside the range.
void ResizeRgb32RowRange(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                         int32_t w, int32_t h, int32_t first, int32_t last);
// The same resize with its rows cut into bands on the band pool; the bytes
// equal ResizeRgb32's for every worker count (the fast-scaling switch is not
// read). Equal sizes copy; when one axis grows and the other shrinks, the
// picture goes through a temporary one of the new width and the old height.
// One banded call runs at a time; a band worker must not call it.
void ResizeRgb32Banded(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                       int32_t w, int32_t h);
// The same on a given pool instead of the process-wide one.
void ResizeRgb32Banded(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                       int32_t w, int32_t h, BandThreadPool& pool);
// 2:1 box reduction in both axes; destination is (sourceWidth/2) x (sourceHeight/2).
void HalveRgb32(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination);
// Bilinear enlargement with 8-bit fractions.
void EnlargeRgb32Bilinear(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                          int32_t w, int32_t h);
// Resizes the width only (h rows of w pixels; newHeight is not used), or
// samples the nearest pixel in both axes into w x newHeight while the
// fast-scaling switch is on.
void ResizeRgb32Rows(const uint8_t* source, int32_t sourceWidth, int32_t h, uint8_t* destination, int32_t w,
                     int32_t newHeight);

// Shrink table for 32-bit pictures.
struct Rgb32ScaleTable {
  int32_t sourceWidth, sourceHeight;
  int32_t destinationWidth, destinationHeight;
  int32_t* columnIndex;  // per destination column: source column of the left tap
  int32_t* rowIndex;     // per destination row: source row of the upper tap
  uint8_t* columnWeight0;
  uint8_t* columnWeight1;  // weight0 + weight1 = 128
  uint8_t* rowWeight0;
  uint8_t* rowWeight1;
};

// Keeps *table when it was built for the same sizes, otherwise frees it and
// builds a new one. Returns 1, or 0 (with *table null) when the destination
// is larger than the source in either axis.
int32_t BuildRgb32ScaleTable(int32_t sourceWidth, int32_t sourceHeight, int32_t w, int32_t h, Rgb32ScaleTable** table);
void ApplyRgb32ScaleTable(const uint8_t* source, uint8_t* destination, const Rgb32ScaleTable* table);
// Frees the table and sets *table to null.
void FreeRgb32ScaleTable(Rgb32ScaleTable** table);

// Shrink table for planar 4:2:0 pictures; weights are pairs (w0, w1) that sum to 8.
struct Planar420ScaleTable {
  int32_t sourceWidth, sourceHeight, destinationWidth, destinationHeight;
  int32_t* columnIndex;
  int32_t* rowIndex;
  int16_t* columnWeights;  // 2 per destination column
  int16_t* rowWeights;     // 2 per destination row
  int32_t halfSourceWidth, halfSourceHeight, halfDestinationWidth, halfDestinationHeight;
  int32_t* chromaColumnIndex;
  int32_t* chromaRowIndex;
  int16_t* chromaColumnWeights;
  int16_t* chromaRowWeights;
};

int32_t BuildPlanar420ScaleTable(int32_t sourceWidth, int32_t sourceHeight, int32_t w, int32_t h,
                                 Planar420ScaleTable** table);
// Banded shrink of the three planes of a contiguous planar 4:2:0 picture.
void ResizePlanar420WithTable(const uint8_t* source, uint8_t* destination, const Planar420ScaleTable* table);
void FreePlanar420ScaleTable(Planar420ScaleTable** table);

// Resize of a contiguous planar 4:2:0 picture (any plane order; both chroma
// planes are treated alike).
void ResizePlanar420(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination, int32_t w,
                     int32_t h);
