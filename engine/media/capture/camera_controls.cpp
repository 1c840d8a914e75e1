/*
 * Walks a camera's controls through V4l2Queries and turns the ones a settings page can show into
 * CameraControl records. ListCameraControls asks for the control after the last id it got, drops
 * those of another class, type or range, narrows the 64-bit answers to 32 bits, and fills in menu
 * items and the present value with further queries. A control that fails a test is skipped, while
 * a failed or non-advancing query ends the walk.
 */
#include "engine/media/capture/camera_controls.h"

#include <linux/videodev2.h>

#include <limits>

// The kernel's raw type numbers are cast straight to this enum below, so the build must stop if
// the two ever differ.
static_assert(uint32_t(CameraControlType::kInteger) == V4L2_CTRL_TYPE_INTEGER);
static_assert(uint32_t(CameraControlType::kBoolean) == V4L2_CTRL_TYPE_BOOLEAN);
static_assert(uint32_t(CameraControlType::kMenu) == V4L2_CTRL_TYPE_MENU);
static_assert(uint32_t(CameraControlType::kButton) == V4L2_CTRL_TYPE_BUTTON);
static_assert(uint32_t(CameraControlType::kIntegerMenu) == V4L2_CTRL_TYPE_INTEGER_MENU);
static_assert(kControlDisabled == V4L2_CTRL_FLAG_DISABLED && kControlGrabbed == V4L2_CTRL_FLAG_GRABBED &&
              kControlReadOnly == V4L2_CTRL_FLAG_READ_ONLY && kControlInactive == V4L2_CTRL_FLAG_INACTIVE &&
              kControlWriteOnly == V4L2_CTRL_FLAG_WRITE_ONLY);

namespace {

// The classes of V4L2's control ids (V4L2_CTRL_CLASS_USER, _CAMERA).
constexpr uint32_t kClassMask = 0x0FFF0000;
constexpr uint32_t kUserClass = V4L2_CTRL_CLASS_USER, kCameraClass = V4L2_CTRL_CLASS_CAMERA;
constexpr size_t kMaxControls = 256;
constexpr int64_t kMaxMenuItems = 64;

bool Fits32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

bool Shown(uint32_t type) {
  switch (static_cast<CameraControlType>(type)) {
    case CameraControlType::kInteger:
    case CameraControlType::kBoolean:
    case CameraControlType::kMenu:
    case CameraControlType::kButton:
    case CameraControlType::kIntegerMenu: return true;
  }
  return false;
}

}  // namespace

void CameraControl::SetFlags(uint32_t flags) {
  disabled = (flags & kControlDisabled) != 0;
  grabbed = (flags & kControlGrabbed) != 0;
  readOnly = (flags & kControlReadOnly) != 0;
  inactive = (flags & kControlInactive) != 0;
}

std::vector<CameraControl> ListCameraControls(V4l2Queries& device) {
  std::vector<CameraControl> list;
  V4l2ControlInfo info;
  uint32_t id = 0;
  // Each answer must move on, so a device that repeats itself ends the walk.
  for (size_t asked = 0; asked < 4 * kMaxControls && list.size() < kMaxControls; ++asked) {
    if (!device.QueryControl(id, true, &info) || info.id <= id) break;
    id = info.id;
    // The class sits in the upper half of an id: 0x00980900 (brightness) masks to 0x00980000, the
    // user class.
    const uint32_t controlClass = info.id & kClassMask;
    if (controlClass != kUserClass && controlClass != kCameraClass) continue;
    if (!Shown(info.type) || !Fits32(info.minimum) || !Fits32(info.maximum) || info.minimum > info.maximum) continue;
    CameraControl c;
    c.id = info.id;
    c.controlClass = controlClass == kUserClass ? CameraControlClass::kUser : CameraControlClass::kCamera;
    c.type = static_cast<CameraControlType>(info.type);
    c.name = info.name;
    c.minimum = static_cast<int32_t>(info.minimum);
    c.maximum = static_cast<int32_t>(info.maximum);
    // A step of 0 or above 2147483647 becomes 1, so a stored step is at least 1.
    c.step = info.step >= 1 && info.step <= uint64_t(std::numeric_limits<int32_t>::max())
                 ? static_cast<int32_t>(info.step)
                 : 1;
    c.defaultValue = Fits32(info.defaultValue) ? static_cast<int32_t>(info.defaultValue) : c.minimum;
    c.SetFlags(info.flags);
    if (c.type == CameraControlType::kMenu || c.type == CameraControlType::kIntegerMenu) {
      // The 64-bit counter can pass a maximum of 2147483647 without overflow. The cap counts
      // indices tried, not items kept, and a refused index leaves a gap, so an item's position and
      // its index can differ.
      for (int64_t i = c.minimum; i <= c.maximum && i - c.minimum < kMaxMenuItems; ++i) {
        CameraMenuItem item;
        item.index = static_cast<int32_t>(i);
        if (i < 0 || !device.QueryMenu(c.id, static_cast<uint32_t>(i), &item.name, &item.value)) continue;
        if (c.type == CameraControlType::kIntegerMenu) item.name = std::to_string(item.value);
        c.menu.push_back(std::move(item));
      }
    }
    // A button or write-only control is not read and keeps 0; a failed read falls back to the
    // default.
    if (c.type != CameraControlType::kButton && !(info.flags & kControlWriteOnly) && !device.GetControl(c.id, &c.value))
      c.value = c.defaultValue;
    list.push_back(std::move(c));
  }
  return list;
}
