/*
 * Keeps the marks as a packed run at the front of a fixed array: the first markCount entries
 * count, those behind are leftovers.
 */
#include "picture/core/document_marks.h"

#include <algorithm>

namespace qx::picture {

void DocumentMarks::AddMark(int32_t index) {
  if (markCount >= kMaxMarks) return;
  marks[static_cast<size_t>(markCount++)] = index;
}

void DocumentMarks::RemoveMarksOf(int32_t index) {
  const auto end = std::remove(marks.begin(), marks.begin() + markCount, index);
  markCount = static_cast<int32_t>(end - marks.begin());
}

}  // namespace qx::picture
