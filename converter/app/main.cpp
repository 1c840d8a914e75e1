// QXVConv32: the console converter.
#include <malloc.h>

#include "converter/convert_options.h"

int main(int argc, char** argv) {
  // The movie writer takes a new buffer of several megabytes for every HD
  // frame it encodes and frees it once the frame is written. Keep such blocks
  // in the heap for the next frames instead of mapping fresh pages (and
  // faulting them in) for each one.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return ConverterMain(argc, argv);
}
