// A V4L2 camera's controls as its settings pages show them: those of the
// user class ("映像") and the camera class ("カメラ制御") that are integers,
// booleans, menus, integer menus or buttons, each with its range, default,
// value, menu items and state, asked through V4l2Queries (the node is
// opened beside the running capture, which V4L2 allows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/media/capture/capture_formats.h"

enum class CameraControlClass { kUser, kCamera };

// V4L2's control types that the pages show (the values of V4L2_CTRL_TYPE_*).
enum class CameraControlType : uint32_t {
  kInteger = 1,
  kBoolean = 2,
  kMenu = 3,
  kButton = 4,
  kIntegerMenu = 9,
};

// V4L2's control flags (V4L2_CTRL_FLAG_*) that the pages read.
enum CameraControlFlag : uint32_t {
  kControlDisabled = 0x0001,
  kControlGrabbed = 0x0002,
  kControlReadOnly = 0x0004,
  kControlInactive = 0x0010,
  kControlWriteOnly = 0x0040,
};

struct CameraMenuItem {
  int32_t index = 0;
  std::string name;   // a menu's text; an integer menu's value as text
  int64_t value = 0;  // an integer menu's value
};

struct CameraControl {
  uint32_t id = 0;
  CameraControlClass controlClass = CameraControlClass::kUser;
  CameraControlType type = CameraControlType::kInteger;
  std::string name;
  int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0;
  int32_t value = 0;                 // as read when listed (a button: 0)
  std::vector<CameraMenuItem> menu;  // menus: the items the device names, in index order
  bool disabled = false, readOnly = false, inactive = false, grabbed = false;

  // Shown greyed: nothing can be set now.
  bool Greyed() const { return disabled || readOnly || inactive || grabbed; }
  // Takes its state (flags) from a fresh description.
  void SetFlags(uint32_t flags);
};

// The user and camera class controls of the device, in the device's order.
// Other classes and types are left out; so are controls whose range is not
// a 32-bit one. Bounded: at most 256 controls and 64 menu items each.
std::vector<CameraControl> ListCameraControls(V4l2Queries& device);
