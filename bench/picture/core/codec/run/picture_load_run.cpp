// The picture program's load of one file as a whole process, for the
// whole-process benchmark beside djpeg (bench/picture/core/codec/run_load_bench.sh):
//
//   picture_load_run FILE [TIMES]
//
// loads FILE into a list item TIMES times (default 1) as the document does
// for the picture it opens with (LoadItemImage, Exif turn included), and
// prints the size and a checksum of the last picture's pixels.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "picture/core/codec/picture_load.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: picture_load_run FILE [TIMES]\n");
    return 2;
  }
  const int times = argc > 2 ? std::atoi(argv[2]) : 1;
  uint64_t sum = 0;
  int32_t w = 0, h = 0, error = 0;
  for (int i = 0; i < times; ++i) {
    qx::picture::LoadedPicture p;
    qx::picture::LoadItemImage(argv[1], 0, &p);
    w = p.plain.width;
    h = p.plain.height;
    error = p.loadError;
    // One byte a page: the picture is really there, at next to no cost.
    const uint8_t* bytes = p.plain.bytes.get();
    for (size_t k = 0; bytes && k < size_t(w) * size_t(h) * 4; k += 4096) sum += bytes[k];
  }
  std::printf("%d x %d, error %d, sum %llu\n", w, h, error, static_cast<unsigned long long>(sum));
  return error;
}
