// A camera's controls as the settings pages list them, from a table of V4L2
// answers; and the bounds that keep a device's odd answers out.
#include "engine/media/capture/camera_controls.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <string>
#include <vector>

#include "tests/engine/media/capture/camera_control_table.h"

namespace {

// Flattens a menu into one string, so that a table row can state it as a single literal: items 1
// and 3 give "1:Manual Mode;3:Aperture Priority Mode;". An empty menu gives "", which the rows
// without a menu expect.
std::string Items(const CameraControl& c) {
  std::string s;
  for (const CameraMenuItem& m : c.menu) s += std::to_string(m.index) + ":" + m.name + ";";
  return s;
}

// Rows are compared by position, so they must stand in ascending control id, the order in which
// the table's map answers "next". Of its 14 entries 9 are expected; the three class entries, the
// 64-bit counter and the codec bitrate must not appear.
TEST(CameraControls, ListFromV4l2Answers) {
  qxtest::CameraControlTable camera;
  const std::vector<CameraControl> list = ListCameraControls(camera);
  using T = CameraControlType;
  const auto user = CameraControlClass::kUser, cam = CameraControlClass::kCamera;
  struct Row {
    uint32_t id;
    CameraControlClass cls;
    T type;
    const char* name;
    // The pan button has step 0 in the table but 1 here, and its value is 0 because GetControl
    // refuses buttons.
    int32_t min, max, step, def, value;
    // The zoom items have empty names in the table, so their values 100, 200 and 400 are expected
    // as the text.
    const char* items;
    // No entry stores the inactive flag: DynamicFlags adds it at query time, since white balance
    // starts at 1 and exposure at 3, not manual.
    bool disabled, readOnly, inactive, grabbed;
  } expected[] = {
      {V4L2_CID_BRIGHTNESS, user, T::kInteger, "Brightness", 0, 255, 1, 128, 128, "", false, false, false, false},
      {V4L2_CID_HUE, user, T::kInteger, "Hue", -40, 40, 1, 0, 0, "", true, false, false, false},
      {V4L2_CID_AUTO_WHITE_BALANCE, user, T::kBoolean, "White Balance, Automatic", 0, 1, 1, 1, 1, "", false, false,
       false, false},
      {V4L2_CID_POWER_LINE_FREQUENCY, user, T::kMenu, "Power Line Frequency", 0, 2, 1, 1, 1,
       "0:Disabled;1:50 Hz;2:60 Hz;", false, false, false, false},
      {V4L2_CID_WHITE_BALANCE_TEMPERATURE, user, T::kInteger, "White Balance Temperature", 2800, 6500, 10, 4600, 4600,
       "", false, false, true, false},
      // The menu names the items the device has (1 and 3 of 0..3).
      {V4L2_CID_EXPOSURE_AUTO, cam, T::kMenu, "Auto Exposure", 0, 3, 1, 3, 3, "1:Manual Mode;3:Aperture Priority Mode;",
       false, false, false, false},
      {V4L2_CID_EXPOSURE_ABSOLUTE, cam, T::kInteger, "Exposure Time, Absolute", 3, 2047, 1, 250, 250, "", false, false,
       true, false},
      {V4L2_CID_PAN_RESET, cam, T::kButton, "Pan, Reset", 0, 0, 1, 0, 0, "", false, false, false, false},
      {V4L2_CID_ZOOM_ABSOLUTE, cam, T::kIntegerMenu, "Zoom, Absolute", 0, 2, 1, 0, 0, "0:100;1:200;2:400;", false,
       false, false, false},
  };
  // Must stop the test on a mismatch, because the loop indexes expected by the list's size.
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t i = 0; i < list.size(); ++i) {
    const CameraControl& c = list[i];
    const Row& r = expected[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(c.id, r.id);
    EXPECT_EQ(c.controlClass, r.cls);
    EXPECT_EQ(c.type, r.type);
    EXPECT_EQ(c.name, r.name);
    EXPECT_EQ(c.minimum, r.min);
    EXPECT_EQ(c.maximum, r.max);
    EXPECT_EQ(c.step, r.step);
    EXPECT_EQ(c.defaultValue, r.def);
    EXPECT_EQ(c.value, r.value);
    EXPECT_EQ(Items(c), r.items);
    EXPECT_EQ(c.disabled, r.disabled);
    EXPECT_EQ(c.readOnly, r.readOnly);
    EXPECT_EQ(c.inactive, r.inactive);
    EXPECT_EQ(c.grabbed, r.grabbed);
    EXPECT_EQ(c.Greyed(), r.disabled || r.readOnly || r.inactive || r.grabbed);
  }
  EXPECT_TRUE(camera.sets.empty());  // listing sets nothing
}

// A device whose answers do not move on, whose ranges do not fit 32 bits,
// or whose menus are endless, still gives a bounded list.
TEST(CameraControls, OddAnswersAreBounded) {
  // Ignores both the id and the request for the next control, so a walk that only waits for a
  // false answer would never end.
  struct Repeating : qxtest::CameraControlTable {
    bool QueryControl(uint32_t, bool, V4l2ControlInfo* info) override {
      *info = {V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", 0, 255, 1, 0, 0};
      return true;
    }
  } repeating;
  EXPECT_EQ(ListCameraControls(repeating).size(), 1u);

  struct Wide : qxtest::CameraControlTable {
    // Clearing the inherited entries is fine only while no temperature or exposure time is added:
    // DynamicFlags looks up their auto controls with at(), which throws when they are missing.
    Wide() {
      entries.clear();
      Entry big;
      big.info = {V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Big", 0, int64_t{1} << 40, 0, -(int64_t{1} << 40), 0};
      entries[big.info.id] = big;
      Entry menu;
      menu.info = {V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_MENU, "Endless", 0, 1 << 30, 1, 0, 0};
      entries[menu.info.id] = menu;
      Entry step;
      step.info = {V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER, "Step", -5, 5, 0, 99, 0};
      entries[step.info.id] = step;
    }
    // Answers every index up to the maximum of 1 << 30, so only the listing's own limit can end
    // the menu, at 64 items.
    bool QueryMenu(uint32_t, uint32_t index, std::string* name, int64_t*) override {
      *name = std::to_string(index);
      return true;
    }
  } wide;
  const std::vector<CameraControl> list = ListCameraControls(wide);
  // Three entries go in and two come out: "Big", with a maximum of 2^40, is dropped rather than
  // clamped.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Endless");
  EXPECT_EQ(list[0].menu.size(), 64u);
  EXPECT_EQ(list[1].name, "Step");
  EXPECT_EQ(list[1].step, 1);           // a step of 0 counts as 1
  EXPECT_EQ(list[1].defaultValue, 99);  // as the device says, even out of range
}

}  // namespace
