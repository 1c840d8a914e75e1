// The overlay manager's lists (.qxol) and the zoom manager's lists (.qxzl),
// the older record file of overlays, and the overlay pictures.
//
// On disk (both text lists): the header line, the number of records, then per
// record a "#" line (the path or the name) and a ">" line of values, the
// records movie lists share (AppendOverlayLines, AppendZoomLines), every line
// ended by CR LF. Written in UTF-8 with paths and names whole; read as UTF-8,
// else as CP932 (the code page older versions wrote), with lines of any
// length. A read that fails leaves the caller's list untouched.
//
// The older record file: "QXVEDIT_TELOP_PIC" in UTF-16LE with its zero (36
// bytes), an int32 count, then 560-byte records (a 260-unit UTF-16 path,
// int32 kind, x and y, 4 bytes unused, float64 start and end, 8 bytes
// unused), little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cutter/core/overlay.h"

namespace qx::cutter {

inline constexpr const char* kOverlayListHeader = "- QX-ムービーカッター Video Composition List Ver1.00 -";
inline constexpr const char* kZoomListHeader = "- QX-ムービーカッター Zoom List Ver1.00 -";

inline constexpr const char* kOverlayListExtension = "qxol";
inline constexpr const char* kOverlayListSaveTitle = "新しい映像合成設定";
inline constexpr const char* kOverlayListFilter = "映像合成設定 (*.qxol)|*.qxol|";
inline constexpr const char* kZoomListExtension = "qxzl";
inline constexpr const char* kZoomListSaveTitle = "新しいズーム領域設定";
inline constexpr const char* kZoomListFilter = "ズーム領域設定 (*.qxzl)|*.qxzl|";

// Lists are small; a file beyond this is no list.
inline constexpr size_t kMaxOverlayListBytes = size_t{64} << 20;

inline constexpr size_t kLegacyOverlayHeadBytes = 40;
inline constexpr size_t kLegacyOverlayRecordBytes = 560;

// The whole .qxol file for the entries (path, kind, period, fades and
// position of each).
std::string WriteOverlayList(const std::vector<TelopPicEntry>& entries);
// Reads a .qxol file, or the older record file, into *entries (path, kind,
// period, fades and position; no pixels, no movie). False, with *entries
// untouched, when the header is neither, the count is missing or negative,
// a record lacks its ">" line, an empty line stands where a record is due,
// or the file ends before the count is complete. Lines after the counted
// records are not read.
bool ReadOverlayList(std::string_view bytes, std::vector<TelopPicEntry>* entries);
// True when bytes begin as the older record file does.
bool IsLegacyOverlayList(std::string_view bytes);
// The older record file: every record must be there (a count the size cannot
// hold is refused); fades are 0.
bool ReadLegacyOverlayList(std::string_view bytes, std::vector<TelopPicEntry>* entries);

// The whole .qxzl file for the regions.
std::string WriteZoomList(const std::vector<ZoomRegion>& regions);
// Reads a .qxzl file into *regions; false, with *regions untouched, on the
// failures ReadOverlayList names.
bool ReadZoomList(std::string_view bytes, std::vector<ZoomRegion>* regions);

// Times are kept to the millisecond (overlays) or the thousandth (zooms):
// int(v x 1000) x 0.001.
double TruncateToMilliseconds(double v);

// A picture file as width x height pixels 0xAARRGGBB, rows top-down, alpha
// straight. Empty with *width = *height = 0 when the file is not a picture
// the suite reads.
std::vector<uint32_t> LoadOverlayPicture(const std::string& path, int32_t* width, int32_t* height);

// The rectangle a zoom shows of a W x H picture at scale m with its centre at
// (cx, cy) percent.
struct ZoomRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ZoomRect&) const = default;
};
ZoomRect ZoomRectangle(int32_t frameWidth, int32_t frameHeight, double scale, double centreX, double centreY);

}  // namespace qx::cutter
