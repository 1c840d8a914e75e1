// The kernels that the band workers run, one per job type. Each takes its
// operands from the job record and works on the band first..last.
#pragma once

#include <cstddef>
#include <cstdint>

struct BandJob;

void ScalePlaneAreaRows(const BandJob& job);    // 0
void ScalePlaneRows(const BandJob& job);        // 1
void TableResizeRows(const BandJob& job);       // 2
void Planar420ToRgb32Rows(const BandJob& job);  // 3
void Nv12ToPlanar420Rows(const BandJob& job);   // 4
void Planar420ToNv12Rows(const BandJob& job);   // 5
void Planar420PlanesRows(const BandJob& job);   // 10
void Rgb32ToBlock420Rows(const BandJob& job);   // 11
void Rgb32ToPlanar420Rows(const BandJob& job);  // 12
void Rgb32ToRgb24Rows(const BandJob& job);      // 13
void Rgb24ToRgb32Rows(const BandJob& job);      // 14
void SplitBlock420Rows(const BandJob& job);     // 15
void Block420ToRgb32Rows(const BandJob& job);   // 16
void ResizeRgb32BandRows(const BandJob& job);   // 17, 18 (scaleTable: the planned resize)

namespace pixelrows {
// Runs a banded operation: on the band pool, or, while SetInlineBands(true) is
// in force, on the calling thread over all rows (one worker's work without the
// hand-over; benchmarks compare the two).
void RunBanded(BandJob& job, int32_t rows);
void SetInlineBands(bool on);
// A job record with an operation's type, sizes and flip flag.
BandJob MakeJob(int32_t type, int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                int32_t destinationHeight, int32_t flip);
// Runs a banded operation's kernel on the calling thread over all rows.
void RunOnCallingThread(BandJob& job, int32_t rows);

// The general 32-bit resize as two separate passes through a whole
// intermediate picture, pixel by pixel: the reference for the row primitives'
// path (tests compare the two).
void ResizeRgb32Passes(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                       int32_t w, int32_t h);

// A per-thread scratch block of at least n bytes; slot 0..3 are independent.
// Valid until the same thread asks for the same slot again.
uint8_t* Scratch(size_t n, int slot);
}  // namespace pixelrows
