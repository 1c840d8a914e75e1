// Machine facts and memory helpers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Number of logical processors available to the process (at least 1).
uint32_t ProcessorCount();

// Memory the process holds privately, in bytes: its anonymous resident
// memory and its swap (RssAnon + VmSwap of /proc/self/status); 0 when it
// cannot be read.
uint64_t ProcessPrivateBytes();
// The same sum from the text of a status file, or Private_Clean +
// Private_Dirty + Swap from that of an smaps_rollup file (values in kB).
uint64_t ParsePrivateBytes(const char* text, size_t length);

// Memory the machine can still give the process without swapping, in bytes:
// MemAvailable of /proc/meminfo, less when the process's control group has a
// smaller limit left; 0 when it cannot be read.
uint64_t AvailableMemoryBytes();
// MemAvailable from the text of a meminfo file, in bytes (0 when absent).
uint64_t ParseAvailableBytes(const char* text, size_t length);
// What a cgroup leaves: memory.max less memory.current (the files' texts);
// UINT64_MAX when there is no limit ("max") or a text is not a number.
uint64_t ParseGroupRoom(const char* maxText, size_t maxLength, const char* currentText, size_t currentLength);

// Aligned heap block (alignment a power of two, at least sizeof(void*));
// null on failure. Free with AlignedFree.
void* AlignedAlloc(size_t size, size_t alignment);
void AlignedFree(void* p);
// Pages of the given size mapped from the system, zeroed, page-aligned, each
// made resident only when first touched; null on failure. Sizes of 2 MiB and
// more are mapped in whole huge pages from a huge page boundary, asked to be
// backed by huge pages. Release with UnmapPages and the same size.
void* MapZeroPages(size_t size);
void UnmapPages(void* p, size_t size);

// Asks the kernel to back a freshly allocated buffer of many megabytes with
// huge pages before it is first written: a picture's worth of 4 KiB page
// faults costs far more than copying it. Smaller buffers are left alone.
void AdviseLargeBuffer(void* buffer, size_t bytes);

}  // namespace qx
