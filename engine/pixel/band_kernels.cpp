// The kernels that the band workers run, by job type.
#include "engine/pixel/band_pool.h"
#include "engine/pixel/kernels.h"
#include "engine/pixel/rows.h"

bool RunBandKernel(BandJob& job) {
  switch (job.type) {
    case kBandScalePlaneArea: ScalePlaneAreaRows(job); return true;
    case kBandScalePlane: ScalePlaneRows(job); return true;
    case kBandTableResize: TableResizeRows(job); return true;
    case kBandPlanar420ToRgb32: Planar420ToRgb32Rows(job); return true;
    case kBandNv12ToPlanar420: Nv12ToPlanar420Rows(job); return true;
    case kBandPlanar420ToNv12: Planar420ToNv12Rows(job); return true;
    case kBandPlanar420Planes: Planar420PlanesRows(job); return true;
    case kBandRgb32ToBlock420: Rgb32ToBlock420Rows(job); return true;
    case kBandRgb32ToPlanar420: Rgb32ToPlanar420Rows(job); return true;
    case kBandRgb32ToRgb24: Rgb32ToRgb24Rows(job); return true;
    case kBandRgb24ToRgb32: Rgb24ToRgb32Rows(job); return true;
    case kBandSplitBlock420: SplitBlock420Rows(job); return true;
    case kBandBlock420ToRgb32: Block420ToRgb32Rows(job); return true;
    // Both directions run the resize that the caller planned (scaleTable).
    case kBandResizeRgb32Shrink:
    case kBandResizeRgb32Grow: ResizeRgb32BandRows(job); return true;
    case kBandSubtract:
      pixelrows::Rows().subtractBytes(job.source + job.first, job.planeY + job.first, job.destination + job.first,
                                      job.sourceWidth);
      return true;
    case kBandAdd:
      pixelrows::Rows().addBytes(job.source + job.first, job.planeY + job.first, job.destination + job.first,
                                 job.sourceWidth);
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
    default: return false;
  }
}
