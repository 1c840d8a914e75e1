/*
 * Computes wrapping byte differences and sums, so adding b to a difference restores a. Both
 * picture functions share one helper that hands the range to the global band pool. The plain loops
 * then finish whatever tail the pool leaves.
 */
#include "engine/pixel/delta.h"

#include "engine/pixel/band_pool.h"

void SubtractBytes(const uint8_t* a, const uint8_t* b, uint8_t* destination, int32_t length) {
  // The cast wraps modulo 256: 3 - 5 stores 254, and AddBytes turns 254 + 5 back into 3.
  for (int32_t i = 0; i < length; ++i) destination[i] = static_cast<uint8_t>(a[i] - b[i]);
}

void AddBytes(const uint8_t* a, const uint8_t* b, uint8_t* destination, int32_t length) {
  for (int32_t i = 0; i < length; ++i) destination[i] = static_cast<uint8_t>(a[i] + b[i]);
}

static int32_t RunDelta(int32_t type, int32_t align, const uint8_t* a, const uint8_t* b, uint8_t* destination,
                        int32_t length) {
  // Zero and negative lengths both return 0 before any job is built.
  if (length <= 0) return length < 0 ? 0 : length;
  BandJob job{};
  job.type = type;
  job.source = a;
  // The second operand travels in planeY; the cast only fits that field's non-const type.
  job.planeY = const_cast<uint8_t*>(b);
  job.destination = destination;
  // done counts the leading bytes already handled: with length 100 and done 96, the kernel covers
  // bytes 96 to 99.
  const int32_t done = GlobalBandPool().RunByteRange(job, length, align);
  if (type == kBandSubtract)
    SubtractBytes(a + done, b + done, destination + done, length - done);
  else
    AddBytes(a + done, b + done, destination + done, length - done);
  return length;
}

int32_t SubtractPicture(const uint8_t* a, const uint8_t* b, uint8_t* destination, int32_t length) {
  return RunDelta(kBandSubtract, 16, a, b, destination, length);
}

int32_t AddPicture(const uint8_t* a, const uint8_t* b, uint8_t* destination, int32_t length) {
  return RunDelta(kBandAdd, 32, a, b, destination, length);
}
