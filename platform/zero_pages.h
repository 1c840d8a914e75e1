// Zeroed blocks for large, reused buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/system.h"

namespace qx {

// Allocator of zeroed blocks for buffers of plain bytes or pixels that grow
// to a picture's size and are written before they are read: blocks of 1 MiB
// and more come from MapZeroPages (so a fresh block is not touched until it
// is written, in huge pages where it is large), smaller ones from calloc.
// Elements made without a value are left as they are, so that resizing a
// vector does not write the whole block once more: a fresh block reads as
// zeros, one regrown within its capacity keeps what it held.
template <class T>
struct ZeroPageAllocator {
  using value_type = T;
  static constexpr size_t kMapFrom = size_t{1} << 20;

  ZeroPageAllocator() noexcept = default;
  template <class U>
  ZeroPageAllocator(const ZeroPageAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    void* p = bytes >= kMapFrom ? MapZeroPages(bytes) : std::calloc(n ? n : 1, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) >= kMapFrom)
      UnmapPages(p, n * sizeof(T));
    else
      std::free(p);
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }
  template <class U>
  bool operator==(const ZeroPageAllocator<U>&) const noexcept {
    return true;
  }
};

// A byte buffer over ZeroPageAllocator.
using ZeroPageBytes = std::vector<uint8_t, ZeroPageAllocator<uint8_t>>;

}  // namespace qx
