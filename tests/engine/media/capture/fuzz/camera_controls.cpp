// A camera's control listing on a device whose every answer comes from the
// bytes: ids, types, ranges, flags, names and menu items of any value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/media/capture/camera_controls.h"

namespace {

// Answers are taken from the input in the order the questions come, with one position shared by
// all of them. The bytes are borrowed and must outlive the device.
class ByteDevice : public V4l2Queries {
 public:
  ByteDevice(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  bool EnumFormat(uint32_t, uint32_t*) override { return false; }
  bool EnumFrameSize(uint32_t, uint32_t, int32_t*, int32_t*) override { return false; }
  bool EnumFrameInterval(uint32_t, int32_t, int32_t, uint32_t, uint32_t*, uint32_t*) override { return false; }
  bool TryFormat(uint32_t, int32_t, int32_t) override { return false; }

  // The id asked for is ignored, so ids may repeat or run backwards. A leading zero byte means
  // there is no such control.
  bool QueryControl(uint32_t, bool, V4l2ControlInfo* info) override {
    if (!Take<uint8_t>()) return false;
    info->id = Take<uint32_t>();
    info->type = Take<uint8_t>();
    info->name = Text();
    info->minimum = Take<int64_t>();
    info->maximum = Take<int64_t>();
    info->step = Take<uint64_t>();
    info->defaultValue = Take<int64_t>();
    info->flags = Take<uint32_t>();
    return true;
  }
  bool QueryMenu(uint32_t, uint32_t, std::string* name, int64_t* value) override {
    if (!Take<uint8_t>()) return false;
    *name = Text();
    *value = Take<int64_t>();
    return true;
  }
  bool GetControl(uint32_t, int32_t* value) override {
    if (!Take<uint8_t>()) return false;
    *value = Take<int32_t>();
    return true;
  }

 private:
  template <class T>
  T Take() {
    // Near the end only the bytes left are copied and the rest of the value stays zero. Once the
    // input is used up, every leading byte reads as 0 and every query fails, which lets the
    // listing end.
    T v{};
    const size_t n = std::min(sizeof v, static_cast<size_t>(end_ - p_));
    std::memcpy(&v, p_, n);
    p_ += n;
    return v;
  }
  std::string Text() {
    const size_t n = std::min<size_t>(Take<uint8_t>() % 33, static_cast<size_t>(end_ - p_));
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteDevice device(data, size);
  uint32_t last = 0;
  for (const CameraControl& c : ListCameraControls(device)) {
    // Whatever the device answers, ids must rise strictly from above 0, which also rules out
    // duplicates, ranges must not be reversed, steps must be at least 1 and menus must stop at 64
    // items.
    if (c.id <= last || c.minimum > c.maximum || c.step < 1 || c.menu.size() > 64) __builtin_trap();
    last = c.id;
  }
  return 0;
}
