// Colour conversions between the pixel layouts of the suite: 32-bit pictures
// (bytes B, G, R, A), packed 24-bit pictures, planar 4:2:0 (three planes),
// NV12, YUY2 and the codec's 2x2-block 4:2:0 layout.
//
// Two YUV flavours, both BT.601 limited range:
//  - standard YUV: red = byte 2, blue = byte 0 of a pixel. NV12, YUY2 and the
//    YV12 pictures exchanged with outside components carry it.
//  - codec YUV: the same formulas with byte 0 in the red role and byte 2 in
//    the blue role. 2x2-block pictures, the DCT planes and the QXV video data
//    carry it; decoding puts every value back into the byte it came from.
//
// Row order: 32-bit pictures, 2x2-block pictures and the codec's contiguous
// pictures are bottom-up; NV12, YUY2 and standard planar pictures from and for
// outside components are top-down. Operations that cross between the groups
// reverse the rows by themselves; the others take a flip flag (nonzero:
// destination row = height - 1 - source row).
//
// 4:2:0 and 2x2-block operations take even sizes. Buffers belong to the
// caller; nothing is kept between calls. "Banded" operations run on the
// process-wide BandThreadPool and are serialised by it; the others run on the
// calling thread and may run on several threads at once.
#pragma once

#include <cstdint>

#include "engine/pixel/rows.h"

// --- 2x2-block pictures (codec YUV): per block of two rows and two columns the
// bytes Y(first row, left), Y(first row, right), Y(second row, left),
// Y(second row, right), V, U. w*h*3/2 bytes.

// 32-bit -> 2x2-block; banded. Returns w*h + (w/2)*(h/2)*2.
int32_t ConvertRgb32ToBlock420(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination, int32_t flip);
// 2x2-block -> 32-bit with alpha 255; banded.
void ConvertBlock420ToRgb32(const uint8_t* source, uint8_t* destination, int32_t w, int32_t h, int32_t flip);
// 2x2-block -> three planes (no arithmetic), rows always reversed; banded.
void SplitBlock420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int32_t w, int32_t h);
// 2x2-block (codec) -> three planes of standard YUV, rows reversed. Note the
// plane order: Y, V, U.
void ConvertBlock420ToPlanar420(const uint8_t* source, uint8_t* y, uint8_t* v, uint8_t* u, int32_t w, int32_t h);
// 2x2-block (codec) -> NV12 (standard), rows reversed.
void ConvertBlock420ToNv12(const uint8_t* source, uint8_t* nv12Luma, uint8_t* nv12Pairs, int32_t w, int32_t h);
// NV12 (pairs right after the luma; standard) -> 2x2-block (codec), rows
// reversed. Returns (w/2)*(h/2)*6.
int32_t ConvertNv12ToBlock420(const uint8_t* nv12, int32_t w, int32_t h, uint8_t* destination);
// Contiguous YV12 (standard) -> 2x2-block (codec), rows reversed. Returns
// (w/2)*(h/2)*6.
int32_t ConvertPlanar420ToBlock420(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination);
// Contiguous I420 already in codec YUV -> 2x2-block (no arithmetic), rows
// reversed. Returns (w/2)*(h/2)*6.
int32_t ConvertFlippedPlanar420ToBlock420(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination);

// --- 32-bit -> planar 4:2:0

// Codec YUV into planes of the given stride and height (stride >= w, planeHeight
// even and >= h; chroma stride stride/2). Writes only the w x h picture area;
// with flip the picture fills the top h rows. Banded. Returns
// stride*planeHeight + (stride/2)*(planeHeight/2)*2.
int32_t ConvertRgb32ToPlanar420Banded(const uint8_t* source, int32_t w, int32_t h, int32_t stride, int32_t planeHeight,
                                      uint8_t* y, uint8_t* u, uint8_t* v, int32_t flip);
// Codec YUV into a contiguous I420 picture; banded. Returns w*h + (w/2)*(h/2)*2.
int32_t ConvertRgb32ToPlanar420(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination, int32_t flip);
// Standard YUV into three planes (chroma stride w/2). Plane order Y, V, U.
void Rgb32ToPlanar420(const uint8_t* source, int32_t w, int32_t h, uint8_t* y, uint8_t* v, uint8_t* u, int32_t flip);
// Standard YUV into a contiguous YV12 picture.
void ConvertRgb32ToPlanar420Simple(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination, int32_t flip);
// Standard YUV into NV12 (rows of w bytes), rows reversed unless flip is 0.
void ConvertRgb32ToNv12(const uint8_t* source, int32_t w, int32_t h, uint8_t* nv12Luma, uint8_t* nv12Pairs,
                        int32_t flip = 1);

// --- planar 4:2:0 / YUY2 / NV12 -> 32-bit or 24-bit

// Codec planes (luma stride sourceStride, chroma stride sourceStride/2) -> the
// top-left w x h as 32-bit pixels, alpha 0; banded.
void ConvertPlanar420ToRgb32Banded(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* destination,
                                   int32_t sourceStride, int32_t sourceHeight, int32_t w, int32_t h, int32_t flip);
// The same for standard YUV on the calling thread.
void Planar420ToRgb32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* destination, int32_t sourceStride,
                      int32_t sourceHeight, int32_t w, int32_t h, int32_t flip);
// Standard planar 4:2:0 of any YUV matrix and range on the calling thread, in
// one pass (no round through BT.601): chroma rows at their own stride, the
// top-left w x h as 32-bit pixels, alpha 0. Made by MakeYuvDecodeMatrix from
// the matrix's luma weights kr and kb (BT.601: 0.299 and 0.114; BT.709:
// 0.2126 and 0.0722), for limited range (luma 16..235, chroma 16..240) or
// full range; exact to a 64th of a level before the rounding.
pixelrows::YuvDecodeMatrix MakeYuvDecodeMatrix(double kr, double kb, bool fullRange);
void Planar420ToRgb32Matrix(const uint8_t* y, int32_t lumaStride, const uint8_t* u, const uint8_t* v,
                            int32_t chromaStride, int32_t sourceHeight, uint8_t* destination, int32_t w, int32_t h,
                            int32_t flip, const pixelrows::YuvDecodeMatrix& m);
// Contiguous YV12 (standard) -> 32-bit, alpha 0.
void ConvertPlanar420ToRgb32(const uint8_t* source, uint8_t* destination, int32_t w, int32_t h, int32_t flip);
// Contiguous I420 (codec) -> 24-bit rows of 3w bytes, rows reversed. Returns w*h*3.
int32_t ConvertPlanar420ToRgb24(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination);
// YUY2 (standard) -> 32-bit, alpha 255. Values outside the BT.601 ranges
// saturate (full-range capture devices).
void ConvertYuy2ToRgb32(const uint8_t* source, uint8_t* destination, int32_t w, int32_t h, int32_t flip);
// NV12 (standard, rows of w bytes) -> 24-bit rows of 3w bytes, rows reversed.
void ConvertNv12ToRgb24(const uint8_t* luma, const uint8_t* pairs, uint8_t* destination, int32_t w, int32_t h);

// --- flavour exchange (standard <-> codec; one computation serves both ways)

// Three planes (luma stride sourceWidth) -> three planes w x h covering the
// top-left of the source; banded.
void ConvertPlanar420Planes(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV, uint8_t* y,
                            uint8_t* u, uint8_t* v, int32_t sourceWidth, int32_t sourceHeight, int32_t w, int32_t h,
                            int32_t flip);
// NV12 (standard, pairs after the luma) -> codec planes of the given stride,
// rows reversed; columns from sourceWidth to stride carry no picture. Banded.
void ConvertNv12ToPlanar420(const uint8_t* nv12, uint8_t* y, uint8_t* u, uint8_t* v, int32_t sourceWidth,
                            int32_t sourceHeight, int32_t stride, int32_t planeHeight);
// Codec planes -> NV12 w x h (pairs after the luma), rows reversed; banded.
void ConvertPlanar420ToNv12(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* destination,
                            int32_t sourceStride, int32_t sourceHeight, int32_t w, int32_t h);

// --- copies without arithmetic

// Three planes (luma stride sourceStride) -> contiguous Y, P2, P3 of w x h.
void CopyPlanar420(const uint8_t* y, const uint8_t* p2, const uint8_t* p3, uint8_t* destination, int32_t sourceStride,
                   int32_t w, int32_t h, int32_t flip);
// Contiguous I420 w x h -> planes of stride and planeHeight, rows reversed;
// margins are set to black (16 / 128).
void PadPlanar420(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* source, int32_t w, int32_t h, int32_t stride,
                  int32_t planeHeight);

// --- 24-bit

// 32-bit -> 24-bit rows of 3w bytes; banded. Returns w*h*3.
int32_t ConvertRgb32ToRgb24(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination, int32_t flip);
// 24-bit rows of 3w bytes -> 32-bit (byte 3 carries no meaning); banded.
// Returns w*h*3.
int32_t ConvertRgb24ToRgb32(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination, int32_t flip);
// 32-bit -> 24-bit rows padded to a multiple of 4 bytes, rows in order.
void PackRgb32ToRgb24(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination);
