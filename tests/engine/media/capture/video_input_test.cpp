// One video input as the programs run it: binding by index while names
// repeat and the count holds, by name otherwise; the format list of each
// kind of device; a device that does not open.
#include "engine/media/capture/video_input.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/engine/media/capture/v4l2_format_table.h"

namespace {

class VideoInput : public ::testing::Test {
 protected:
  void TearDown() override { ClearSyntheticDevices(); }
  int32_t FirstIndexOf(VideoInputDevice& input, const std::string& name) {
    const std::vector<std::string>& names = input.DeviceNames();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int32_t>(i);
    return -1;
  }
};

TEST_F(VideoInput, RepeatedNamesBindByIndexUntilTheCountChanges) {
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Twin Camera", "lavfi", "color=c=red:s=32x24:r=10,format=bgr24");
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Twin Camera", "lavfi", "color=c=blue:s=16x12:r=5,format=bgr24");
  VideoInputDevice input;
  input.EnumerateDevices();
  const int32_t first = FirstIndexOf(input, "Twin Camera");
  ASSERT_GE(first, 0);
  EXPECT_TRUE(input.DuplicateDeviceNames());

  // The second of the two, by its index.
  input.Use(input.SelectDevice(first + 1));
  ASSERT_NE(input.Device(), nullptr);
  EXPECT_NE(input.Device()->url.find("blue"), std::string::npos);
  EXPECT_EQ(input.FormatTexts(), std::vector<std::string>{"16 x 12  5 Frame/Sec (RGB24)"});
  ASSERT_TRUE(input.Open(input.FirstRequest()));
  EXPECT_EQ(input.Width(), 16);
  EXPECT_EQ(input.Height(), 12);
  EXPECT_EQ(input.CurrentFormatIndex(), 0);
  EXPECT_DOUBLE_EQ(input.Fps(), 1e7 / 2000000);
  input.Stop();

  // A third device appears: the count no longer matches the listing, so the
  // name decides (the first of that name) and the flag is cleared.
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Other Camera", "lavfi", "testsrc2=s=32x24:r=10");
  std::unique_ptr<MediaDevice> byName = input.SelectDevice(first + 1);
  ASSERT_NE(byName, nullptr);
  EXPECT_NE(byName->url.find("red"), std::string::npos);
  EXPECT_FALSE(input.DuplicateDeviceNames());

  // Out of range: nothing is bound, the bound device stays.
  EXPECT_EQ(input.SelectDevice(-1), nullptr);
  EXPECT_EQ(input.SelectDevice(static_cast<int32_t>(input.DeviceNames().size())), nullptr);
  EXPECT_NE(input.Device()->url.find("blue"), std::string::npos);
}

TEST_F(VideoInput, V4l2DeviceListsWhatItTakesAndAFailedOpenRunsNothing) {
  VideoInputDevice input;
  std::string askedPath;
  input.SetV4l2Opener([&askedPath](const std::string& path) {
    askedPath = path;
    auto table = std::make_unique<TableDevice>();
    table->formats = {
        {CaptureFourCC("YUYV"), {{640, 480, {{1, 30}, {1, 15}}}, {320, 240, {{1, 30}}}}},
        {CaptureFourCC("MJPG"), {{1280, 720, {{1001, 30000}}}}},
    };
    table->refused = {{CaptureFourCC("YUYV"), 320, 240}};
    return std::unique_ptr<V4l2Queries>(std::move(table));
  });
  auto device = std::make_unique<MediaDevice>();
  device->name = "Table Camera";
  device->inputFormat = "video4linux2";
  device->url = "/nonexistent/video-table";
  input.Use(std::move(device));
  EXPECT_EQ(askedPath, "/nonexistent/video-table");
  EXPECT_EQ(input.DeviceName(), "Table Camera");
  EXPECT_EQ(input.FormatTexts(),
            (std::vector<std::string>{"640 x 480  30 Frame/Sec (YUYV)", "1280 x 720  29 Frame/Sec (MJPG)"}));
  const CaptureRequest second = VideoInputDevice::RequestFor(input.Formats()[1]);
  EXPECT_EQ(second.width, 1280);
  EXPECT_EQ(second.fourcc, CaptureFourCC("MJPG"));
  EXPECT_NEAR(second.fps, 30000.0 / 1001, 1e-3);
  // The node does not exist: the device does not open and nothing runs.
  EXPECT_FALSE(input.Open(input.FirstRequest()));
  EXPECT_FALSE(input.Running());

  // A device whose graph is broken offers no format and does not open.
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Broken Camera", "lavfi", "nosuchfilter=s=8x8");
  input.EnumerateDevices();
  input.Use(input.SelectDevice(FirstIndexOf(input, "Broken Camera")));
  ASSERT_NE(input.Device(), nullptr);
  EXPECT_TRUE(input.Formats().empty());
  EXPECT_FALSE(input.Open(input.FirstRequest()));
}

}  // namespace
