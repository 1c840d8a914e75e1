// The cut commands for still pictures: "静止画 [クリップ](&B)" puts the
// picture at the current position on the clipboard, "静止画 [ファイル](&P)..."
// saves it as JPEG, PNG or BMP. The picture is the current item's frame at the
// trimming size, composed, and resized to the aspect ratio when that is on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cutter/core/cut_list.h"
#include "cutter/export/export_job.h"  // kWriteFailedText

namespace qx::cutter {

class CQXVEditDoc;

inline constexpr int kCmdStillClipboard = 32849;
inline constexpr int kCmdStillFile = 32814;

inline constexpr const char* kStillFileCaption = "切り出し - 静止画 [ファイル]";
inline constexpr const char* kNewPictureName = "新しい画像ファイル";

// Still picture formats, in the order of the format list.
enum StillFormat : int { kStillJpeg = 0, kStillPng = 1, kStillBmp = 2 };

// Both still commands: a list, a current item, and it has a picture (a
// transition's is its rendered frame).
bool StillCommandEnabled(const CutList& list);

// The width a picture of height h takes at the aspect ratio
// horizontal:vertical: trunc(h x horizontal / vertical), at least 1.
int32_t AspectWidth(int32_t h, double horizontal, double vertical);

// A still picture: 32-bit pixels, rows bottom-up.
struct StillPicture {
  std::vector<uint32_t> pixels;
  int32_t width = 0, height = 0;
};
// The picture as a packed DIB: the 40-byte header (24 bits, uncompressed,
// other fields 0), then the rows bottom-up padded to 4 bytes.
std::vector<uint8_t> StillDib(const StillPicture& picture);

// Adds the commands to the document's tables.
void RegisterStillCommands(CQXVEditDoc& doc);

}  // namespace qx::cutter
