// Machine facts and memory helpers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Number of logical processors available to the process (at least 1).
uint32_t ProcessorCount();

// Memory the process holds privately, in bytes: Private_Clean +
// Private_Dirty + Swap of /proc/self/smaps_rollup; 0 when it cannot be read.
uint64_t ProcessPrivateBytes();
// The same sum from the text of an smaps_rollup file (values in kB).
uint64_t ParsePrivateBytes(const char* text, size_t length);

// Aligned heap block (alignment a power of two, at least sizeof(void*));
// null on failure. Free with AlignedFree.
void* AlignedAlloc(size_t size, size_t alignment);
void AlignedFree(void* p);

}  // namespace qx
