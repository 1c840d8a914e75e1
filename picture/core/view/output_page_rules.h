// The window-free rules of the settings sheet's output pages: how a stored
// QXV type shows as the coding list's item and the high-compression check
// and back, and what choosing a coding sets. The lists of the other pages
// with their fallbacks and the WMV and WMA enabling rules are the suite's
// (common/suite/output_maps.h).
#pragma once

#include <cstdint>

#include "common/suite/output_maps.h"

namespace qx::picture {

// ---- QXV -----------------------------------------------------------------

// The coding list's items: YV12, RGB, DCT, DCT+, RGBA.
inline constexpr const char* kQxvTypeItems[] = {"動画圧縮 (YV12)", "可逆圧縮 (RGB)", "非可逆圧縮 (DCT)",
                                                "視聴用圧縮(DCT+)", "合成用圧縮(RGBA)"};
inline constexpr int kQxvRgbaItem = 4;
inline constexpr int32_t kQxvRgbaType = 8;

// A stored type as the page shows it.
struct QxvTypeView {
  int item = 0;
  int highCompression = 0;      // the check's state
  bool highEnabled = true;      // the check can be changed
  bool qualityEnabled = false;  // the quality edit and spin
};
// Types 0..3 are the codings, 4..7 the same with high compression, 8 RGBA
// (its check ticked and fixed). A value outside 0..8 shows as type 6.
QxvTypeView QxvTypeToView(int32_t type);
// The type the page stores: 8 for RGBA, else the item plus 4 when high
// compression is ticked.
int32_t QxvViewToType(int item, int highCompression);
// The quality edit and spin take part for DCT and DCT+ only: the suite's
// QxvQualityEnabled (common/suite/output_maps.h).

// What choosing a coding sets: the suite's QxvCodecPreset, the key interval
// always, the quality for DCT (90) and DCT+ (50) only (-1: unchanged); RGBA
// ticks and fixes the check.
struct QxvCodingPreset {
  int keyInterval = 30;
  int quality = -1;
};
QxvCodingPreset QxvPresetOf(int item);

// ---- sound lists -----------------------------------------------------------

// The rate, channel, sample-size and AAC bit-rate lists with their fallbacks
// are the suite's output lists (common/suite/output_maps.h), the same on
// every program's pages.

// ---- WMV and WMA ------------------------------------------------------------

// The mode list and the enabling of the WMV video and the WMA limit are the
// suite's too (kWmvModeItems, WmvVideoEnablingOf, WmaLimitEnablingOf), the
// same as the cutter's dialogs.

}  // namespace qx::picture
