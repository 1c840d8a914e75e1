// The kernels that the band workers run, by job type.
#include "engine/pixel/band_pool.h"
#include "engine/pixel/delta.h"

bool RunBandKernel(BandJob& job) {
  switch (job.type) {
    case kBandSubtract:
      SubtractBytes(job.source + job.first, job.planeY + job.first, job.destination + job.first, job.sourceWidth);
      return true;
    case kBandAdd:
      AddBytes(job.source + job.first, job.planeY + job.first, job.destination + job.first, job.sourceWidth);
      return true;
    case kBandProbe: {
      // destination: int32 per row, set to the band's first row;
      // planeY: int32 per row, set to the band's row count.
      auto* firstOf = reinterpret_cast<int32_t*>(job.destination);
      auto* countOf = reinterpret_cast<int32_t*>(job.planeY);
      for (int32_t r = job.first; r <= job.last; ++r) {
        firstOf[r] = job.first;
        countOf[r] = job.count;
      }
      return true;
    }
    default:
      return false;
  }
}
