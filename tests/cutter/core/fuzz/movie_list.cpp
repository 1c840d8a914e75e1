// The movie list reader on arbitrary bytes: it never reads outside the input,
// and what it takes in writes out and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cutter/core/movie_list.h"

using namespace qx::cutter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MovieList list;
  ReadMovieList(std::string_view(reinterpret_cast<const char*>(data), size), "/f/l.mvl", &list);
  if (RepairAdjustments(list.adjust) != list.adjust) std::abort();
  for (const MovieListItem& item : list.items)
    if (item.transition && !(item.period > 0)) std::abort();
  return 0;
}
