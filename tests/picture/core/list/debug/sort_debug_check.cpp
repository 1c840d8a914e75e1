// The list orders under libstdc++'s debug mode: random names sorted with
// std::sort, whose checks abort on a comparison that is not irreflexive, and
// searched with std::lower_bound, whose checks abort when the sorted range
// is not partitioned by the comparison.
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "picture/core/list/folder_scan.h"

int main() {
  using namespace qx::picture;
  std::mt19937 rng(7);
  const char alphabet[] = "ab12c.";
  for (int round = 0; round < 200; ++round) {
    std::vector<ScanRecord> records(40);
    for (ScanRecord& r : records) {
      std::string name;
      const int len = static_cast<int>(rng() % 5);
      for (int k = 0; k < len; ++k) name += alphabet[rng() % (sizeof alphabet - 1)];
      r.path = (rng() % 3 ? "/d/" : "/d/s/") + name;
      r.created = r.written = r.accessed = static_cast<int64_t>(rng() % 4);
      PrepareSortKeys(&r);
    }
    for (int32_t order = kSortName; order <= kSortAccessed; ++order) {
      for (const bool descending : {false, true}) {
        const ScanCompare compare = ScanCompareFor(order);
        auto less = [&](const ScanRecord* a, const ScanRecord* b) { return compare(*a, *b, descending) < 0; };
        std::vector<const ScanRecord*> p;
        for (const ScanRecord& r : records) p.push_back(&r);
        std::sort(p.begin(), p.end(), less);
        for (const ScanRecord& r : records) {
          auto at = std::lower_bound(p.begin(), p.end(), &r, less);
          if (at == p.end() || less(*at, &r) || less(&r, *at)) {
            std::fprintf(stderr, "order %d: %s not found after sorting\n", order, r.path.c_str());
            return 1;
          }
        }
      }
    }
  }
  std::puts("sorted under debug checks");
  return 0;
}
