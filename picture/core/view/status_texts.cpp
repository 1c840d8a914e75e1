/*
 * Formats status texts from values handed in, with no state of its own. Drag corners are put in
 * order before printing, and the numeric texts go through fixed buffers that snprintf cannot
 * overrun.
 */
#include "picture/core/view/status_texts.h"

#include <algorithm>
#include <cstdio>

namespace qx::picture {

std::string ThumbnailHoverText(const std::string& path, bool temporary, const std::string& zipContext) {
  if (temporary) return "一時ファイル";
  if (zipContext.empty()) return path;
  // Either separator ends the folder part, so "a/b\c.png" is shown as "c.png" behind the zip name;
  // a path without one is taken whole.
  const size_t cut = path.find_last_of("/\\");
  return zipContext + "\\" + (cut == std::string::npos ? path : path.substr(cut + 1));
}

std::string SelectionCountText(int32_t selected) {
  if (selected < 1) return std::string();
  return std::to_string(selected) + "ファイル選択中";
}

std::string RegionArmedText(ViewPoint cursor) {
  char text[96];
  std::snprintf(text, sizeof text, "[領域選択] .. (%d,%d)", cursor.x, cursor.y);
  return text;
}

std::string RegionDragText(ViewPoint a, ViewPoint b) {
  // Sorting each axis separately handles a drag in any direction: (30,20) to (10,40) prints
  // (10,20)-(30,40) : 20x20. The size is the plain difference, so a drag that has not moved shows
  // 0x0.
  const int32_t left = std::min(a.x, b.x), right = std::max(a.x, b.x);
  const int32_t top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
  char text[160];
  std::snprintf(text, sizeof text, "[領域選択] .. (%d,%d)-(%d,%d) : %dx%d", left, top, right, bottom, right - left,
                bottom - top);
  return text;
}

std::string PasteStatusText(int32_t x, int32_t y, int32_t width, int32_t height) {
  char text[128];
  // The far corner is the last pixel covered, hence the - 1: x 5 with width 10 prints 14.
  std::snprintf(text, sizeof text, "[貼り付け] .. (%d,%d)-(%d,%d)", x, y, x + width - 1, y + height - 1);
  return text;
}

std::string DrawPositionText(ViewPoint position) {
  char text[96];
  std::snprintf(text, sizeof text, "[描画位置] .. (%d,%d)", position.x, position.y);
  return text;
}

}  // namespace qx::picture
