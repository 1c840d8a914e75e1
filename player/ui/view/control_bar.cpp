#include "player/ui/view/control_bar.h"

#include <algorithm>
#include <cmath>

namespace qx::player {

ControlBarMetrics ComputeControlBarMetrics(double s) {
  auto k = [s](double v) { return static_cast<int32_t>(v * s); };
  ControlBarMetrics m;
  m.titleHeight = k(16);
  const int32_t t = m.titleHeight;
  m.barHeight = static_cast<int32_t>(48 * s + t);
  m.seekLeft = k(70);
  m.seekTop = static_cast<int32_t>(8 * s + t);
  m.seekThickness = k(4);
  m.knobWidth = k(6);
  m.knobOverhang = k(3);
  m.seekRightMargin = k(10);
  m.buttonX = k(10);
  m.buttonY = t;
  m.buttonWidth = m.buttonHeight = k(48);
  m.volumeMinX = k(330);
  m.volumeY = static_cast<int32_t>(32 * s + t);
  m.volumeWidth = k(50);
  m.volumeThickness = k(4);
  m.volumeKnobWidth = k(4);
  m.volumeKnobOverhang = k(2);
  m.speakerWidth = m.speakerHeight = t;
  m.speakerMinX = k(330) - t;
  m.speakerY = static_cast<int32_t>(28 * s + t);
  m.timeX = k(70);
  m.textBaseY = static_cast<int32_t>(38 * s + t);
  m.speedBaseY = static_cast<int32_t>(38 * s + t);
  m.speedHitHeight = k(20);
  m.speedTextWidth = k(45);
  m.fasterWidth = m.slowerWidth = k(10);
  m.speedOffset = k(90);
  m.speedLimit = k(100);
  m.speedFallback = k(80);
  m.fontHeight = k(12);
  return m;
}

CWndControl::CWndControl() {
  metrics_ = ComputeControlBarMetrics(1.0);
}

void CWndControl::Setup(double s) {
  if (!(s > 0)) s = 1.0;
  metrics_ = ComputeControlBarMetrics(s);
  pictures_.Clear();
  pictures_.resourceType = "PNG";
  pictures_.scale = s;
  for (uint16_t id : {328, 330, 329, 331, 338, 337, 339}) pictures_.AddPng(id, metrics_.buttonX, metrics_.buttonY);
  for (uint16_t id : {334, 332, 335, 333}) pictures_.AddPng(id, metrics_.speakerMinX, metrics_.speakerY);
  MarkDirty();
}

int32_t CWndControl::KnobColumn(double t) const {
  const double d = duration.load(std::memory_order_relaxed);
  const int32_t w = IsCreated() ? ClientSize().cx : 0;
  const int32_t length = w - metrics_.seekLeft - metrics_.seekRightMargin;
  if (!(d > 0) || length <= 0) return 0;
  return static_cast<int32_t>(length * t / d);
}

void CWndControl::SetPosition(double t) {
  if (drag.load(std::memory_order_relaxed) == 1) return;
  const double d = duration.load(std::memory_order_relaxed);
  if (!(t >= 0)) t = 0;  // negative or undefined
  if (t > d) t = std::max(d, 0.0);
  qx::MutexLock lock(valueMutex);
  position.store(t, std::memory_order_relaxed);
  const double shown = shownPosition.load(std::memory_order_relaxed);
  if (std::fabs(shown - t) >= 1.0 || KnobColumn(shown) != KnobColumn(t)) {
    shownPosition.store(t, std::memory_order_relaxed);
    MarkDirty();
  }
}

void CWndControl::MarkDirty() {
  qx::MutexLock lock(drawMutex);
  dirty_.store(1, std::memory_order_relaxed);
}

bool CWndControl::TakeDirty() {
  qx::MutexLock lock(drawMutex);
  return dirty_.exchange(0, std::memory_order_relaxed) != 0;
}

void CWndControl::SetTitle(const std::string& text) {
  {
    qx::MutexLock lock(drawMutex);
    title_ = text;
  }
  MarkDirty();
}

std::string CWndControl::Title() const {
  qx::MutexLock lock(const_cast<qx::Mutex&>(drawMutex));
  return title_;
}

}  // namespace qx::player
