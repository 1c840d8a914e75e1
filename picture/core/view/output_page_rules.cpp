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
  if (item == 2) p.quality = 90;
  if (item == 3) {
    p.quality = 50;
    p.keyInterval = 90;
  }
  return p;
}

WmaLimitEnabling WmaLimitEnablingOf(bool vbr, bool twoPass, bool limit) {
  WmaLimitEnabling e;
  e.limit = vbr && twoPass;
  e.limitValues = e.limit && limit;
  return e;
}

WmvVideoEnabling WmvVideoEnablingOf(int mode, bool limit) {
  WmvVideoEnabling e;
  e.quality = mode == 0;
  e.bitRate = mode != 0;
  e.limit = mode == 3;
  e.limitValues = e.limit && limit;
  return e;
}

}  // namespace qx::picture
