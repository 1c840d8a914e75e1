// Probes for Windows Media files: the ASF container, and whether a file is
// one that a Windows Media reader takes (its streams are Windows Media
// codings), which the lossless WMV cut needs.
#pragma once

#include <cstdint>

// 1 when the file begins with the identifier of the ASF header object.
int32_t IsAsfFile(const char* path);
// 1 when the file is an ASF file that opens with a stream of a Windows Media
// coding (WMV, VC-1 or WMA); 0 otherwise.
int32_t IsWindowsMediaFile(const char* path);
