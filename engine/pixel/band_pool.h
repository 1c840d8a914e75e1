// BandThreadPool: the process-wide pool of worker threads on which the pixel
// library runs its per-row work. A banded operation cuts its rows into bands,
// hands one BandJob per band to the workers, waits at a barrier until every
// worker is done and only then returns. One banded operation runs at a time.
#pragma once

#include <cstdint>

class CQue;
namespace qx {
class Event;
}

// Job types; the kernels are in band_kernels.cpp.
enum BandJobType : int32_t {
  kBandScalePlaneArea = 0,     // ScalePlaneAreaRows
  kBandScalePlane = 1,         // ScalePlaneRows
  kBandTableResize = 2,        // table resize of one plane
  kBandPlanar420ToRgb32 = 3,   // Planar420ToRgb32Rows
  kBandNv12ToPlanar420 = 4,    // Nv12ToPlanar420Rows
  kBandPlanar420ToNv12 = 5,    // Planar420ToNv12Rows
  kBandPlanar420Planes = 10,   // Planar420PlanesRows
  kBandRgb32ToBlock420 = 11,   // Rgb32ToBlock420Rows
  kBandRgb32ToPlanar420 = 12,  // Rgb32ToPlanar420Rows
  kBandRgb32ToRgb24 = 13,
  kBandRgb24ToRgb32 = 14,
  kBandSplitBlock420 = 15,
  kBandBlock420ToRgb32 = 16,    // Block420ToRgb32Rows
  kBandResizeRgb32Shrink = 17,  // ResizeRgb32BandRows, destination height below the source's
  kBandResizeRgb32Grow = 18,    // ResizeRgb32BandRows, destination height at least the source's
  kBandSubtract = 20,           // byte-wise difference of a byte range
  kBandAdd = 21,                // byte-wise sum of a byte range
  kBandProbe = 250,             // diagnostics: records each band's rows
  kBandBarrier = 255,
};

// One job record. Fields a job type does not fill keep their old values.
struct BandJob {
  int32_t type;
  int32_t first;          // first row; types 20/21: first byte offset
  int32_t last;           // last row, inclusive
  int32_t count;          // rows of the band
  CQue* returnQueue;      // where the worker puts the record back
  qx::Event* event;       // barrier records only
  int32_t workerIndex;    // fixed at start
  int32_t flip;           // nonzero: rows in reverse order
  const uint8_t* source;  // types 20/21: first operand
  int32_t sourceWidth;    // width or stride; types 20/21: byte count
  int32_t sourceHeight;
  uint8_t* destination;
  int32_t destinationWidth;
  int32_t destinationHeight;
  const void* scaleTable;  // type 2
  uint8_t* planeY;         // types 20/21: second operand
  uint8_t* planeU;
  uint8_t* planeV;
  uint8_t* picture;
  const uint8_t* sourceLuma;
  const uint8_t* sourceChromaPairs;
  uint8_t* destinationLuma;
  uint8_t* destinationChromaA;
  uint8_t* destinationChromaB;
  const uint8_t* sourceU;
  const uint8_t* sourceV;
  uint8_t* destinationChromaPairs;
};

// Runs one job's kernel on its band. Returns false for a type without a
// kernel. Defined next to the kernels.
bool RunBandKernel(BandJob& job);

class BandThreadPool {
 public:
  static constexpr int32_t kMaxWorkers = 8;

  // threadLimit: the host's limit (0 = none); processors: the machine's
  // logical processor count.
  BandThreadPool(uint32_t threadLimit, uint32_t processors);
  // Stops and joins the workers (the process-wide pool is never destroyed).
  ~BandThreadPool();
  BandThreadPool(const BandThreadPool&) = delete;
  BandThreadPool& operator=(const BandThreadPool&) = delete;

  // Starts the workers once; later calls return at once.
  void Start();
  int32_t WorkerCount();

  // Banded operation over `rows` rows: proto's operand fields are copied into
  // each band's record together with type, first, last and count. Returns
  // after every band has been run.
  void RunBands(const BandJob& proto, int32_t rows);
  // Byte-range operation (types 20, 21): one job per worker of `chunk` bytes
  // each (see ByteRangeChunk); returns the number of bytes the workers
  // covered, the caller does the rest.
  int32_t RunByteRange(const BandJob& proto, int32_t length, int32_t align);

 private:
  struct Impl;
  Impl* impl_;
};

// While on, the banded operations the calling thread starts run whole on
// that thread instead of on the pool (per thread, off until set). For a
// thread that is one of many working at once, such as the reader of one
// export segment among one per processor: the pool runs one operation at a
// time and each waits for its slowest band, so such threads would queue for
// it behind each other while the processors are busy with their own work.
void SetBandsOnCallingThread(bool on);

// The process-wide pool: started by StartBandThreadPool or the first banded
// operation, never stopped.
BandThreadPool& GlobalBandPool();
// The host's thread limit, read once when the pool starts (0 = none).
void SetBandThreadLimit(uint32_t limit);
void StartBandThreadPool();
// Worker thread function; argument: the worker's own CQue. Returns 0.
uint32_t BandWorkerThread(void* queue);

// Worker count for a processor count and thread limit: the processor count,
// or the limit when that is smaller (0 = no limit), at most 8, at least 1.
int32_t BandWorkerCountFor(uint32_t processors, uint32_t threadLimit);
// Rows per band for `rows` rows on `workers` workers and a job type.
int32_t BandRowsFor(int32_t rows, int32_t workers, int32_t type);
// Bytes per worker of a byte-range operation (align 16 for the difference,
// 32 for the sum).
int32_t ByteRangeChunk(int32_t length, int32_t workers, int32_t align);
