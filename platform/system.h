// Machine facts and memory helpers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Number of logical processors available to the process (at least 1).
uint32_t ProcessorCount();

// Aligned heap block (alignment a power of two, at least sizeof(void*));
// null on failure. Free with AlignedFree.
void* AlignedAlloc(size_t size, size_t alignment);
void AlignedFree(void* p);

}  // namespace qx
