// A camera's settings pages over a table of V4L2 answers, driven by control
// id: pages by class with at most 12 rows, a change set on the device at
// once, a refused one showing the device's value, a freed control enabled,
// キャンセル putting back the opening values and OK keeping them.
#include "common/camera/camera_property_sheet.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <string>
#include <vector>

#include "tests/engine/media/capture/camera_control_table.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"

namespace qx {
namespace {

// The row of a control in the sheet's list.
int Id(const CameraPropertySheet& sheet, uint32_t control) {
  const std::vector<CameraControl>& list = sheet.Controls();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].id == control) return CameraPropertySheet::ControlId(i);
  ADD_FAILURE() << "no control " << control;
  return -1;
}

TEST(CameraPropertySheet, PagesActAtOnceAndCancelPutsBack) {
  qxtest::CameraControlTable camera(10);  // 15 user class controls: two pages "映像"
  qxui::DialogScript dialogs;
  CameraPropertySheet sheet("USB Camera", camera);
  ASSERT_EQ(sheet.PageCount(), 3);
  EXPECT_STREQ(sheet.Page(0)->Resource().caption, "映像");
  EXPECT_STREQ(sheet.Page(1)->Resource().caption, "映像");
  EXPECT_STREQ(sheet.Page(2)->Resource().caption, "カメラ制御");
  EXPECT_EQ(sheet.Page(0)->Resource().controls.size(), 12u * 2 + 10);  // 10 sliders carry a value text
  EXPECT_EQ(sheet.Page(1)->Resource().controls.size(), 3u * 3);

  const int brightness = Id(sheet, V4L2_CID_BRIGHTNESS), hue = Id(sheet, V4L2_CID_HUE);
  const int autoWb = Id(sheet, V4L2_CID_AUTO_WHITE_BALANCE), temp = Id(sheet, V4L2_CID_WHITE_BALANCE_TEMPERATURE);
  const int power = Id(sheet, V4L2_CID_POWER_LINE_FREQUENCY);
  const int autoExposure = Id(sheet, V4L2_CID_EXPOSURE_AUTO), exposure = Id(sheet, V4L2_CID_EXPOSURE_ABSOLUTE);
  const int pan = Id(sheet, V4L2_CID_PAN_RESET), zoom = Id(sheet, V4L2_CID_ZOOM_ABSOLUTE);
  dialogs.OnSheet("USB Camera")
      .Run([&](qxui::Dialog& page) {
        // As read at the opening; greyed: the disabled hue and the
        // temperature under automatic white balance.
        EXPECT_EQ(page.Item(brightness).Pos(), 128);
        EXPECT_EQ(page.Item(brightness + 1).Text(), "128");
        EXPECT_EQ(page.Item(brightness + 2).Text(), "Brightness");
        EXPECT_EQ(page.Item(autoWb).Check(), 1);
        EXPECT_EQ(page.Item(power).ItemText(page.Item(power).CurSel()), "50 Hz");
        EXPECT_FALSE(page.Item(hue).IsEnabled());
        EXPECT_FALSE(page.Item(temp).IsEnabled());
        EXPECT_TRUE(page.Item(brightness).IsEnabled());
      })
      .Slide(brightness, 150)
      .Run([&](qxui::Dialog& page) {
        EXPECT_EQ(camera.At(V4L2_CID_BRIGHTNESS).value, 150);  // on the device at once
        EXPECT_EQ(page.Item(brightness + 1).Text(), "150");
      })
      .Slide(brightness, 230)  // the device refuses it
      .Run([&](qxui::Dialog& page) {
        EXPECT_EQ(camera.At(V4L2_CID_BRIGHTNESS).value, 150);
        EXPECT_EQ(page.Item(brightness).Pos(), 150);
        EXPECT_EQ(page.Item(brightness + 1).Text(), "150");
      })
      .Check(autoWb, 0)
      .Select(power, 2)
      .Run([&](qxui::Dialog& page) {
        EXPECT_TRUE(page.Item(temp).IsEnabled());  // freed by automatic white balance off
        EXPECT_EQ(camera.At(V4L2_CID_POWER_LINE_FREQUENCY).value, 2);
      })
      .Slide(temp, 3000)
      .Screenshot(qxuitest::ArtifactPath("common", "camera_page_video.png"))
      .Page(2)
      .Run([&](qxui::Dialog& page) {
        EXPECT_FALSE(page.Item(exposure).IsEnabled());
        ASSERT_EQ(page.Item(autoExposure).Count(), 2);
        EXPECT_EQ(page.Item(autoExposure).ItemText(page.Item(autoExposure).CurSel()), "Aperture Priority Mode");
        EXPECT_EQ(page.Item(zoom).ItemText(2), "400");
      })
      .Select(autoExposure, 0)  // manual: the exposure time is freed
      .Run([&](qxui::Dialog& page) { EXPECT_TRUE(page.Item(exposure).IsEnabled()); })
      .Slide(exposure, 500)
      .Select(zoom, 1)
      .Click(pan)
      .Screenshot(qxuitest::ArtifactPath("common", "camera_page_camera.png"))
      .Cancel();
  EXPECT_EQ(sheet.Run(), qxui::kIdCancel);
  EXPECT_EQ(dialogs.Pending(), 0u);
  const std::pair<uint32_t, int32_t> pressed{V4L2_CID_PAN_RESET, 1};
  EXPECT_EQ(std::count(camera.sets.begin(), camera.sets.end(), pressed), 1);
  // Every value as it was at the opening.
  for (const auto& [id, value] : std::vector<std::pair<uint32_t, int32_t>>{{V4L2_CID_BRIGHTNESS, 128},
                                                                           {V4L2_CID_AUTO_WHITE_BALANCE, 1},
                                                                           {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 4600},
                                                                           {V4L2_CID_POWER_LINE_FREQUENCY, 1},
                                                                           {V4L2_CID_EXPOSURE_AUTO, 3},
                                                                           {V4L2_CID_EXPOSURE_ABSOLUTE, 250},
                                                                           {V4L2_CID_ZOOM_ABSOLUTE, 0}})
    EXPECT_EQ(camera.At(id).value, value) << std::hex << id;
}

TEST(CameraPropertySheet, OkKeepsTheValues) {
  qxtest::CameraControlTable camera;
  qxui::DialogScript dialogs;
  CameraPropertySheet sheet("USB Camera", camera);
  ASSERT_EQ(sheet.PageCount(), 2);
  dialogs.OnSheet("USB Camera")
      .Slide(Id(sheet, V4L2_CID_BRIGHTNESS), 90)
      .Check(Id(sheet, V4L2_CID_AUTO_WHITE_BALANCE), 0)
      .Select(Id(sheet, V4L2_CID_EXPOSURE_AUTO), 0)
      .Ok();
  EXPECT_EQ(sheet.Run(), qxui::kIdOk);
  EXPECT_EQ(camera.At(V4L2_CID_BRIGHTNESS).value, 90);
  EXPECT_EQ(camera.At(V4L2_CID_AUTO_WHITE_BALANCE).value, 0);
  EXPECT_EQ(camera.At(V4L2_CID_EXPOSURE_AUTO).value, 1);

  // A device without user or camera controls has no pages.
  qxtest::CameraControlTable none;
  none.entries.clear();
  EXPECT_FALSE(CameraPropertySheet("Other", none).HasPages());
}

}  // namespace
}  // namespace qx
