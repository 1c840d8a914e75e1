// A camera answering V4L2's control questions from a table, for the tests of
// the controls' listing and of the settings pages: brightness 0..255 (which
// refuses values above 200), white balance auto with the temperature
// inactive while it is on, power line frequency, a disabled hue, auto
// exposure (manual and aperture priority only) with the exposure time
// inactive while it is not manual, a pan reset button, a zoom integer menu,
// and what the pages leave out: the class entries, a 64-bit integer and a
// codec control. Every set is recorded.
#pragma once

#include <linux/videodev2.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/media/capture/capture_formats.h"

namespace qxtest {

class CameraControlTable : public V4l2Queries {
 public:
  struct Entry {
    V4l2ControlInfo info;
    int32_t value = 0;
    std::map<uint32_t, std::pair<std::string, int64_t>> menu;  // index: name, value
  };

  // extraUserControls more integer controls of the user class ("Extra 1"...).
  explicit CameraControlTable(int extraUserControls = 0) {
    Add(V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, 0, 0);
    Add(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", 0, 255, 1, 128, 128);
    Add(V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER, "Hue", -40, 40, 1, 0, 0, V4L2_CTRL_FLAG_DISABLED);
    Add(V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1, 1, 1);
    Add(V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 1, 1);
    At(V4L2_CID_POWER_LINE_FREQUENCY).menu = {{0, {"Disabled", 0}}, {1, {"50 Hz", 0}}, {2, {"60 Hz", 0}}};
    Add(V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, "White Balance Temperature", 2800, 6500, 10, 4600,
        4600);
    Add(V4L2_CID_USER_BASE + 0x40, V4L2_CTRL_TYPE_INTEGER64, "Counter", 0, 1, 1, 0, 0);
    for (int i = 0; i < extraUserControls; ++i)
      Add(V4L2_CID_USER_BASE + 0x41 + i, V4L2_CTRL_TYPE_INTEGER, "Extra " + std::to_string(i + 1), 0, 10, 1, 5, 5);
    Add(V4L2_CID_CODEC_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "Codec Controls", 0, 0, 0, 0, 0);
    Add(V4L2_CID_MPEG_VIDEO_BITRATE, V4L2_CTRL_TYPE_INTEGER, "Video Bitrate", 0, 1000000, 1, 0, 0);
    Add(V4L2_CID_CAMERA_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "Camera Controls", 0, 0, 0, 0, 0);
    Add(V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3, 1, 3, 3);
    At(V4L2_CID_EXPOSURE_AUTO).menu = {{1, {"Manual Mode", 0}}, {3, {"Aperture Priority Mode", 0}}};
    Add(V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time, Absolute", 3, 2047, 1, 250, 250);
    Add(V4L2_CID_PAN_RESET, V4L2_CTRL_TYPE_BUTTON, "Pan, Reset", 0, 0, 0, 0, 0, V4L2_CTRL_FLAG_WRITE_ONLY);
    Add(V4L2_CID_ZOOM_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER_MENU, "Zoom, Absolute", 0, 2, 1, 0, 0);
    At(V4L2_CID_ZOOM_ABSOLUTE).menu = {{0, {"", 100}}, {1, {"", 200}}, {2, {"", 400}}};
  }

  Entry& At(uint32_t id) { return entries.at(id); }

  bool EnumFormat(uint32_t, uint32_t*) override { return false; }
  bool EnumFrameSize(uint32_t, uint32_t, int32_t*, int32_t*) override { return false; }
  bool EnumFrameInterval(uint32_t, int32_t, int32_t, uint32_t, uint32_t*, uint32_t*) override { return false; }
  bool TryFormat(uint32_t, int32_t, int32_t) override { return false; }

  bool QueryControl(uint32_t id, bool next, V4l2ControlInfo* info) override {
    auto it = next ? entries.upper_bound(id) : entries.find(id);
    if (it == entries.end()) return false;
    *info = it->second.info;
    info->flags |= DynamicFlags(it->first);
    return true;
  }
  bool QueryMenu(uint32_t id, uint32_t index, std::string* name, int64_t* value) override {
    auto it = entries.find(id);
    if (it == entries.end()) return false;
    auto item = it->second.menu.find(index);
    if (item == it->second.menu.end()) return false;
    *name = item->second.first;
    *value = item->second.second;
    return true;
  }
  bool GetControl(uint32_t id, int32_t* value) override {
    auto it = entries.find(id);
    if (it == entries.end() || it->second.info.type == V4L2_CTRL_TYPE_BUTTON) return false;
    *value = it->second.value;
    return true;
  }
  bool SetControl(uint32_t id, int32_t value, int* error) override {
    sets.emplace_back(id, value);
    auto it = entries.find(id);
    int refused = 0;
    if (it == entries.end()) {
      refused = EINVAL;
    } else {
      const V4l2ControlInfo& i = it->second.info;
      const uint32_t flags = i.flags | DynamicFlags(id);
      if (flags & V4L2_CTRL_FLAG_DISABLED)
        refused = EINVAL;
      else if (flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED))
        refused = EACCES;
      else if (value < i.minimum || value > i.maximum)
        refused = ERANGE;
      else if (id == V4L2_CID_BRIGHTNESS && value > 200)
        refused = EIO;
      else if (!it->second.menu.empty() && !it->second.menu.count(static_cast<uint32_t>(value)))
        refused = EINVAL;
    }
    if (refused) {
      if (error) *error = refused;
      return false;
    }
    if (it->second.info.type != V4L2_CTRL_TYPE_BUTTON) it->second.value = value;
    return true;
  }

  std::map<uint32_t, Entry> entries;
  std::vector<std::pair<uint32_t, int32_t>> sets;

 private:
  void Add(uint32_t id, uint32_t type, const std::string& name, int64_t min, int64_t max, uint64_t step, int64_t def,
           int32_t value, uint32_t flags = 0) {
    Entry e;
    e.info = {id, type, name, min, max, step, def, flags};
    e.value = value;
    entries[id] = std::move(e);
  }
  // Auto white balance makes the temperature inactive; any auto exposure
  // but manual the exposure time.
  uint32_t DynamicFlags(uint32_t id) const {
    if (id == V4L2_CID_WHITE_BALANCE_TEMPERATURE && entries.at(V4L2_CID_AUTO_WHITE_BALANCE).value != 0)
      return V4L2_CTRL_FLAG_INACTIVE;
    if (id == V4L2_CID_EXPOSURE_ABSOLUTE && entries.at(V4L2_CID_EXPOSURE_AUTO).value != V4L2_EXPOSURE_MANUAL)
      return V4L2_CTRL_FLAG_INACTIVE;
    return 0;
  }
};

}  // namespace qxtest
