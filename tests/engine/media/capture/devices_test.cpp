// Device categories: counting, naming and binding, synthetic capture devices.
#include "engine/media/capture/devices.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/media/av/av_source.h"

namespace {

// The synthetic devices outlive the test that adds them, so they are cleared after each one.
// Otherwise a "Test Camera" left by one test would break the check below that no such device can
// be bound yet.
class Devices : public ::testing::Test {
 protected:
  void TearDown() override { ClearSyntheticDevices(); }
};

}  // namespace

TEST_F(Devices, CompressorCategoriesListFfmpegEncoders) {
  for (DeviceCategory c : {DeviceCategory::kVideoCompressor, DeviceCategory::kAudioCompressor}) {
    const int n = CountDevices(c);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
      const char* name = GetDeviceName(c, i);
      ASSERT_NE(name, nullptr);
      // The name is copied before the next lookups, so the check does not depend on how long the
      // returned pointer stays valid.
      const std::string copy = name;
      auto byName = BindDeviceByName(c, copy.c_str());
      auto byIndex = BindDeviceByIndex(c, i);
      ASSERT_TRUE(byName && byIndex);
      // Both ways of binding must reach the same encoder. A category that listed one name twice
      // with different encoders would fail here, because binding by name can reach only one of
      // them.
      EXPECT_EQ(byName->encoder, byIndex->encoder);
      EXPECT_FALSE(byIndex->encoder.empty());
    }
    // Valid indexes run from 0 to n - 1. One past the end and a negative index give null instead
    // of a name, and one past the end binds nothing.
    EXPECT_EQ(GetDeviceName(c, n), nullptr);
    EXPECT_EQ(GetDeviceName(c, -1), nullptr);
    EXPECT_EQ(BindDeviceByIndex(c, n), nullptr);
  }
  auto mjpeg = BindDeviceByName(DeviceCategory::kVideoCompressor, "MJPEG Compressor");
  ASSERT_TRUE(mjpeg);
  EXPECT_EQ(mjpeg->encoder, "mjpeg");
  EXPECT_STREQ(GetDeviceName(DeviceCategory::kAudioCompressor, 0), "PCM");
}

TEST_F(Devices, NamesMatchWholeAndCaseSensitive) {
  EXPECT_EQ(BindDeviceByName(DeviceCategory::kVideoInput, "Test Camera"), nullptr);
  // The machine may have cameras of its own, so counts are compared with this starting value.
  // Synthetic devices come after those already listed, which makes `before` the index of the first
  // one added.
  const int before = CountDevices(DeviceCategory::kVideoInput);
  // The two video devices share a name but differ in their graph, so the url tells which one was
  // bound. The sound device of the same name must not add to the video count, hence + 2 and not +
  // 3.
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Test Camera", "lavfi", "testsrc2=s=32x24:r=10");
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Test Camera", "lavfi", "color=c=red:s=16x16:r=10");
  AddSyntheticDevice(DeviceCategory::kAudioInput, "Test Camera", "lavfi", "sine");
  EXPECT_EQ(CountDevices(DeviceCategory::kVideoInput), before + 2);
  EXPECT_STREQ(GetDeviceName(DeviceCategory::kVideoInput, before), "Test Camera");
  // A name in another case, a mere prefix and a null name each bind nothing, even though a close
  // match is listed.
  EXPECT_EQ(BindDeviceByName(DeviceCategory::kVideoInput, "test camera"), nullptr);
  EXPECT_EQ(BindDeviceByName(DeviceCategory::kVideoInput, "Test Cam"), nullptr);
  EXPECT_EQ(BindDeviceByName(DeviceCategory::kVideoInput, nullptr), nullptr);
  auto first = BindDeviceByName(DeviceCategory::kVideoInput, "Test Camera");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->url, "testsrc2=s=32x24:r=10");  // the first of two equal names
}

// A bound device opens in the readers' decode core like a camera: binding
// made FFmpeg's capture inputs known.
TEST_F(Devices, BoundSyntheticDeviceOpensLikeACamera) {
  // The graph ends by itself: 0.3 seconds at 10 frames a second is 3 pictures, the number counted
  // at the end. Without a duration the read loop would not finish.
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Test Camera", "lavfi", "testsrc2=s=32x24:r=10:d=0.3");
  auto camera = BindDeviceByName(DeviceCategory::kVideoInput, "Test Camera");
  ASSERT_TRUE(camera);
  qx::av::AvSource source;
  ASSERT_TRUE(source.Open(camera->url.c_str(), camera->inputFormat.c_str()));
  EXPECT_TRUE(source.Info().hasVideo);
  EXPECT_EQ(source.Info().width, 32);
  source.SetPictureLayout(qx::av::PictureLayout::kBgra, false);
  qx::av::DecodedPicture p;
  int n = 0;
  while (source.ReadVideo(&p) == qx::av::kReadOk) ++n;
  // The loop stops at any result other than kReadOk, an error included, so the exact count is what
  // shows that the stream was read to its end.
  EXPECT_EQ(n, 3);
}

TEST_F(Devices, LongNamesAreCutAt255Characters) {
  std::string longName;
  // 300 characters of three bytes make 900 bytes, well over the limit whichever way it is counted.
  for (int i = 0; i < 300; ++i) longName += "\xE3\x81\x82";  // a three-byte character
  AddSyntheticDevice(DeviceCategory::kVideoInput, longName.c_str(), "lavfi", "testsrc2");
  const int n = CountDevices(DeviceCategory::kVideoInput);
  const char* name = GetDeviceName(DeviceCategory::kVideoInput, n - 1);
  ASSERT_NE(name, nullptr);
  // The limit counts characters and not bytes: 255 * 3 = 765 bytes remain. A cut at 255 bytes
  // would fail here.
  EXPECT_EQ(std::strlen(name), 255u * 3);
  // The whole list from one enumeration gives the same names, cut the same.
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Second", "lavfi", "testsrc2");
  // "Second" was added after n was taken, so the list holds n + 1 names, with the long one at n -
  // 1 and "Second" at n.
  const std::vector<std::string> names = GetDeviceNames(DeviceCategory::kVideoInput);
  ASSERT_EQ(names.size(), static_cast<size_t>(n + 1));
  for (int i = 0; i <= n; ++i) EXPECT_EQ(names[static_cast<size_t>(i)], GetDeviceName(DeviceCategory::kVideoInput, i));
  EXPECT_EQ(names[static_cast<size_t>(n - 1)].size(), 255u * 3);
  EXPECT_EQ(names.back(), "Second");
}

// Other processes (a program under test, a helper) get synthetic devices
// from the environment; malformed entries are left out.
TEST_F(Devices, EnvironmentAddsSyntheticDevices) {
  // The counts are taken before the variable is set, so that only the entries it adds show up in
  // the differences.
  const int videoBefore = CountDevices(DeviceCategory::kVideoInput);
  const int audioBefore = CountDevices(DeviceCategory::kAudioInput);
  const int compressorsBefore = CountDevices(DeviceCategory::kAudioCompressor);
  ::setenv("QX_SYNTHETIC_DEVICES",
           "video:Cam A:testsrc2=s=64x48:r=30;audio:Tone:sine=f=1000:r=48000;"
           "video::testsrc2;video:No graph:;camera:Odd:testsrc2;video-no-colons;"
           "video:Cam B:color=c=red:s=32x16",
           1);
  // An entry is category, name and graph, split at the first two colons only, so a graph keeps its
  // own colons. Cam A and Cam B count; the entries with an empty name, an empty graph, the unknown
  // category "camera" or no colons do not.
  EXPECT_EQ(CountDevices(DeviceCategory::kVideoInput), videoBefore + 2);
  EXPECT_EQ(CountDevices(DeviceCategory::kAudioInput), audioBefore + 1);
  EXPECT_EQ(CountDevices(DeviceCategory::kAudioCompressor), compressorsBefore);
  EXPECT_STREQ(GetDeviceName(DeviceCategory::kVideoInput, videoBefore), "Cam A");
  EXPECT_STREQ(GetDeviceName(DeviceCategory::kVideoInput, videoBefore + 1), "Cam B");
  auto tone = BindDeviceByName(DeviceCategory::kAudioInput, "Tone");
  ASSERT_TRUE(tone);
  EXPECT_EQ(tone->inputFormat, "lavfi");
  // The rest of the entry after the second colon arrives whole, including the colon before the
  // rate.
  EXPECT_EQ(tone->url, "sine=f=1000:r=48000");
  auto cam = BindDeviceByName(DeviceCategory::kVideoInput, "Cam B");
  ASSERT_TRUE(cam);
  EXPECT_EQ(cam->url, "color=c=red:s=32x16");
  qx::av::AvSource source;
  ASSERT_TRUE(source.Open(cam->url.c_str(), cam->inputFormat.c_str()));
  EXPECT_EQ(source.Info().width, 32);
  ::unsetenv("QX_SYNTHETIC_DEVICES");
  // Taking the variable away removes its devices without a call to ClearSyntheticDevices, so a
  // listing follows the environment as it is at that moment.
  EXPECT_EQ(CountDevices(DeviceCategory::kVideoInput), videoBefore);
}

// A sound input list under ALSA configurations that libavdevice's own
// listing cannot take: a default device of the null plug-in (a hint without
// a description) and a device whose description has two lines. Run in a
// child, since ALSA's configuration is process-wide.
TEST(DevicesDeathTest, SoundInputsListUnderAnAlsaNullDefault) {
  // A writable array is needed because mkdtemp replaces the six X characters in place.
  char dir[] = "/tmp/qx-alsa-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string rc = std::string(dir) + "/.asoundrc";
  FILE* f = fopen(rc.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // qxmic has a two-line description and is looked up below by its second line, "Front mic".
  // qxbare has no description, so it is looked up by its own PCM name.
  fputs(
      "pcm.!default { type null }\n"
      "pcm.qxmic { type null\n hint { show on\n description \"QX Test Card\nFront mic\" } }\n"
      "pcm.qxbare { type null\n hint { show on } }\n",
      f);
  // Closing writes out the buffered text. The child reads the file, so this must come before it
  // starts.
  fclose(f);
  // The child points HOME at the scratch directory and drops ALSA's cached configuration, so that
  // the next listing reads the new .asoundrc. A crash, or exit code 3 from a failed check, fails
  // the test in the parent.
  EXPECT_EXIT(
      {
        setenv("HOME", dir, 1);
        unsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
        const std::vector<std::string> names = GetDeviceNames(DeviceCategory::kAudioInput);
        auto front = BindDeviceByName(DeviceCategory::kAudioInput, "Front mic");
        auto bare = BindDeviceByName(DeviceCategory::kAudioInput, "qxbare");
        const bool ok = front && front->url == "qxmic" && front->inputFormat == "alsa" && bare &&
                        bare->url == "qxbare" && !names.empty();
        std::exit(ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  // The file goes first, since rmdir removes only an empty directory.
  unlink(rc.c_str());
  rmdir(dir);
}
