// The document's marks: list positions in the order they were marked
// (duplicates kept), at most kMaxMarks. Interface thread only.
#pragma once

#include <array>
#include <cstdint>

namespace qx::picture {

inline constexpr int32_t kMaxMarks = 1000;

class DocumentMarks {
 public:
  // A full list takes no more.
  void AddMark(int32_t index);
  // Every mark of the position goes; the others keep their order.
  void RemoveMarksOf(int32_t index);

  std::array<int32_t, kMaxMarks> marks{};
  int32_t markCount = 0;
};

}  // namespace qx::picture
