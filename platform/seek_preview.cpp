#include "platform/seek_preview.h"

#include <algorithm>

namespace qx {

void SeekPreviewState::Hover(double t, uint64_t now) {
  if (t != hoverTime) {
    hoverTime = t;
    hoverTick = now;
  }
}

void SeekPreviewState::Reset(uint64_t now) {
  hoverTime = shownTime = -1;
  hoverTick = now;
  dismiss = popup = readerLeft = false;
}

SeekPreviewState::Action SeekPreviewState::Tick(uint64_t now) {
  if (dismiss) {
    Reset(now);
    return kDismiss;
  }
  if (popup) {
    if (hoverTime >= 0 && hoverTime != shownTime) {
      shownTime = hoverTime;
      return kUpdate;
    }
    return kNone;
  }
  // An attempt that gave nothing keeps its reader until the dismissal; no
  // new pop-up is tried before it.
  if (readerLeft) return kNone;
  if (hoverTime >= 0 && now - hoverTick > 200) {
    shownTime = hoverTime;
    return kShow;
  }
  return kNone;
}

SeekPreviewGeometry MakeSeekPreviewGeometry(double s, int seekTop, int frameW, int frameH, int barLeft, int barTop,
                                            int pointerX) {
  SeekPreviewGeometry g;
  g.w0 = static_cast<int>(160 * s);
  g.h0 = static_cast<int>(90 * s);
  g.border = static_cast<int>(2 * s);
  const bool picture = frameW > 0 && frameH > 0;
  if (picture) {
    g.availW = std::max(g.w0 - 2 * g.border, 1);
    g.availH = std::max(g.h0 - 2 * g.border, 1);
    // Fitted keeping the aspect, in whole numbers so a side that fills the
    // area fills it exactly.
    const int64_t fw = frameW, fh = frameH;
    if (fw * g.availH <= fh * g.availW) {
      g.ph = g.availH;
      g.pw = static_cast<int>(std::clamp<int64_t>(fw * g.availH / fh, 1, g.availW));
    } else {
      g.pw = g.availW;
      g.ph = static_cast<int>(std::clamp<int64_t>(fh * g.availW / fw, 1, g.availH));
    }
    g.boxX = (g.availW - g.pw) / 2;
    g.boxY = (g.availH - g.ph) / 2;
  } else {
    g.availW = g.w0;
    g.availH = g.h0;
  }
  g.x = barLeft + pointerX - g.availW / 2;
  g.y = barTop + seekTop - (picture ? 2 : 1) * static_cast<int>(4 * s) - g.availH;
  return g;
}

}  // namespace qx
