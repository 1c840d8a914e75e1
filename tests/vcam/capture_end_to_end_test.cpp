// The camera end to end, as a capturing program sees it: registered, listed
// by the capture layer after the V4L2 devices, bound through its module and
// streamed; a picture made by ImageMagick and a frame stream from a server
// process, composed at their own sizes, match ImageMagick's composite of the
// same inputs pixel for pixel. A server killed with SIGKILL leaves its layer
// empty; a new server of the same name is shown again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/mixer_settings/video_mixer_settings.h"
#include "common/picture_io/picture_io.h"
#include "engine/media/av/sample_grabber.h"
#include "engine/media/capture/devices.h"
#include "engine/media/capture/filter_capture.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"
#include "tests/common/streammem/helper/helper_process.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "vcam/capture_source.h"

namespace {

constexpr int kW = 400, kH = 300;  // 3 x 400 bytes a row: no padding

class CameraEndToEnd : public ::testing::Test {
 protected:
  CameraEndToEnd() {
    signal(SIGPIPE, SIG_IGN);
    const char* old = getenv("XDG_DATA_HOME");
    if (old) saved_ = old, hadOld_ = true;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    // The module keeps its own copy of the platform layer: it takes the
    // test's namespace of shared objects from the environment.
    setenv("QX_IPC_NAME_PREFIX", ipc_.prefix().c_str(), 1);
  }
  ~CameraEndToEnd() override {
    unsetenv("QX_IPC_NAME_PREFIX");
    if (hadOld_)
      setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  std::string F(const std::string& name) const { return dir_.File(name); }
  std::unique_ptr<qxtest::StreamHelper> Server() {
    qx::StreamMemoryTimeouts t;
    t.ackMs = 2000;
    auto h = std::make_unique<qxtest::StreamHelper>(QX_STREAMMEM_HELPER, ipc_.prefix(), t);
    EXPECT_EQ(h->Ask("create 160 96 0"), "created 0");
    return h;
  }
  // Pixels differing between a captured frame (written as PNG through
  // ffmpeg) and a reference picture.
  std::string Differing(const std::vector<uint8_t>& frame, const std::string& reference) {
    {
      std::ofstream f(F("frame.raw"), std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    std::string out;
    qxtest::RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s " + std::to_string(kW) + "x" +
                       std::to_string(kH) + " -i '" + F("frame.raw") + "' -vf vflip '" + F("frame.png") + "'");
    qxtest::RunCommand("compare-im6.q16 -metric AE '" + F("frame.png") + "' '" + reference + "' null: 2>&1", &out);
    return out;
  }

  qxtest::ScratchDir dir_{"vcam-e2e"};
  qxtest::IpcNamespace ipc_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(CameraEndToEnd, ComposesLikeImageMagickAndFollowsItsStream) {
  for (const char* tool : {"convert-im6.q16", "compare-im6.q16", "ffmpeg"})
    if (!qxtest::HaveProgram(tool)) QX_SKIP_WITHOUT_TOOL(tool);
  const std::string im = "convert-im6.q16";
  ASSERT_EQ(qxtest::RunCommand(im + " -size 200x120 gradient:'#ff3000-#0040ff' -depth 8 -alpha off '" +
                               F("picture.png") + "'"),
            0);
  ASSERT_EQ(qxtest::RunCommand(im + " -size 160x96 radial-gradient:'#20e020-#102080' -depth 8 -alpha off '" +
                               F("stream.png") + "'"),
            0);
  ASSERT_EQ(
      qxtest::RunCommand(im + " '" + F("stream.png") + "' -flip -alpha opaque -depth 8 'bgra:" + F("stream.raw") + "'"),
      0);
  ASSERT_EQ(qxtest::RunCommand(im + " -size 400x300 xc:black '" + F("picture.png") + "' -geometry +20+30 -composite '" +
                               F("stream.png") + "' -geometry +150+100 -composite -depth 8 '" + F("both.png") + "'"),
            0);
  ASSERT_EQ(qxtest::RunCommand(im + " -size 400x300 xc:black '" + F("picture.png") +
                               "' -geometry +20+30 -composite -depth 8 '" + F("picture-only.png") + "'"),
            0);

  qx::VideoMixerConfig settings;
  settings.width = kW;
  settings.height = kH;
  settings.count = 2;
  qx::VideoMixerSource& picture = settings.sources[0];
  picture.sizeMode = 3, picture.positionMode = 5, picture.x = 20, picture.y = 30;
  qx::SetMixerSourceName(&picture, F("picture.png"));
  qx::VideoMixerSource& stream = settings.sources[1];
  stream.kind = qx::kMixerSourceStream, stream.sizeMode = 3, stream.positionMode = 5, stream.x = 150, stream.y = 100;
  qx::SetMixerSourceName(&stream, qx::kRecorderServerName);
  ASSERT_TRUE(qx::SaveVideoMixerSetup(qx::VideoMixerSetupPath(), settings));

  // Listed after the V4L2 devices once registered.
  const int before = CountDevices(DeviceCategory::kVideoInput);
  char module[4096];
  ASSERT_TRUE(realpath(QX_VCAM_MODULE, module));
  ASSERT_EQ(qx::vcam::RegisterCaptureFilter(true, module), qx::dshow::S_OK);
  ASSERT_EQ(CountDevices(DeviceCategory::kVideoInput), before + 1);
  EXPECT_STREQ(GetDeviceName(DeviceCategory::kVideoInput, before), "ビデオミキサー (QXV Video Mixer)");
  std::unique_ptr<MediaDevice> device =
      BindDeviceByName(DeviceCategory::kVideoInput, "ビデオミキサー (QXV Video Mixer)");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->inputFormat, kFilterInput);

  FilterCapture capture;
  ASSERT_TRUE(capture.Bind(*device));
  const std::vector<CaptureFormat> formats = capture.Formats();
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].Text(), "400 x 300  30 Frame/Sec (RGB24)");

  std::mutex m;
  std::vector<uint8_t> last;
  std::atomic<int> frames{0};
  auto server = Server();
  ASSERT_TRUE(capture.Start([&](double, const uint8_t* data, long length) {
    std::lock_guard<std::mutex> lock(m);
    last.assign(data, data + length);
    frames.fetch_add(1);
  }));
  // Frames are taken until one holds the reference's pixels (the stream's
  // frame reaches the camera a little after it is published), and that one
  // is then measured with the outside tools.
  auto matches = [&](const std::string& reference, bool publish, qxtest::StreamHelper* s) {
    qx::DecodedPicture ref;
    if (qx::DecodePicture(reference, &ref) != qx::kPictureOk || ref.width != kW || ref.height != kH)
      return std::string("no reference");
    std::vector<uint8_t> want(size_t(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        std::memcpy(&want[(size_t(kH - 1 - y) * kW + x) * 3], &ref.pixels[(size_t(y) * kW + x) * 4], 3);
    std::vector<uint8_t> frame;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(qxtest::kHangMs);
    for (int round = 0; std::chrono::steady_clock::now() < giveUp; ++round) {
      if (publish && round % 3 == 0) s->Ask("image " + F("stream.raw"));
      const int seen = frames.load();
      for (int wait = 0; wait < 400 && frames.load() < seen + 1; ++wait) qx::SleepMs(2);
      std::lock_guard<std::mutex> lock(m);
      frame = last;
      if (frame == want) break;
    }
    if (frame.size() != want.size()) return std::string("frame of ") + std::to_string(frame.size());
    return Differing(frame, reference);
  };
  EXPECT_EQ(matches(F("both.png"), true, server.get()), "0") << "pixels differing from ImageMagick's composite";

  // The server dies: its layer draws nothing; a new one is shown again.
  server->Kill();
  EXPECT_EQ(matches(F("picture-only.png"), false, nullptr), "0");
  auto second = Server();
  EXPECT_EQ(matches(F("both.png"), true, second.get()), "0");
  capture.Stop();

  // Into the recorder's sample grabber: 32-bit bottom-up frames of the size.
  CSampleGrabberCB grabber;
  CQue queue;
  grabber.videoQueue = &queue;
  ASSERT_TRUE(capture.Start(&grabber));
  void* f = queue.Pop(qxtest::kHangMs);
  ASSERT_NE(f, nullptr);
  auto* frame = static_cast<GrabbedFrame*>(f);
  EXPECT_EQ(frame->width, kW);
  EXPECT_EQ(frame->height, kH);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(frame->Pixels())[0] & 0xFFFFFF, 0u) << "black bottom-left corner";
  FreeGrabbedFrame(frame);
  capture.Stop();
  while (void* rest = queue.Pop(0)) FreeGrabbedFrame(static_cast<GrabbedFrame*>(rest));
  second->Exit();

  ASSERT_EQ(qx::vcam::RegisterCaptureFilter(false, module), qx::dshow::S_OK);
  EXPECT_EQ(CountDevices(DeviceCategory::kVideoInput), before);
}

}  // namespace
