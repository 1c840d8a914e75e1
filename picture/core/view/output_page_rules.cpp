/*
 * Converts between a stored type number and the item and check pair that stands for it on the
 * page; the two directions undo each other for types 0 to 8.
 */
#include "picture/core/view/output_page_rules.h"

namespace qx::picture {

QxvTypeView QxvTypeToView(int32_t type) {
  if (type < 0 || type > kQxvRgbaType) type = 6;
  QxvTypeView v;
  if (type == kQxvRgbaType) {
    v.item = kQxvRgbaItem;
    v.highCompression = 1;
    v.highEnabled = false;
  } else {
    // The low two bits are the coding: type 6 gives item 2 with the check on, and storing that
    // gives 2 + 4 = 6 again.
    v.item = type & 3;
    v.highCompression = type > 3 ? 1 : 0;
  }
  v.qualityEnabled = QxvQualityEnabled(v.item);
  return v;
}

int32_t QxvViewToType(int item, int highCompression) {
  if (item == kQxvRgbaItem) return kQxvRgbaType;
  return (item & 3) + (highCompression ? 4 : 0);
}

QxvCodingPreset QxvPresetOf(int item) {
  QxvCodingPreset p;
  QxvCodecPreset(item, &p.keyInterval, &p.quality);
  return p;
}

}  // namespace qx::picture
