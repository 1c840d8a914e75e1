// The camera end to end with the program: a picture made by ImageMagick and
// a recorder's frame stream, placed at their own sizes in the running
// program, reach the registered camera as ImageMagick composes the same
// inputs, pixel for pixel; after OK the camera shows what setup.bin keeps.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>

#include "common/mixer_settings/module_registration.h"
#include "common/streammem/stream_memory.h"
#include "engine/media/capture/devices.h"
#include "engine/media/capture/filter_capture.h"
#include "engine/media/dshow/device_registry.h"
#include "tests/common/streammem/helper/helper_process.h"
#include "tests/mixers/video/ui/vmixer_test_util.h"
#include "tests/support/test_support.h"

namespace qx::mixers {
namespace {

constexpr int kW = 400, kH = 300;  // 3 x 400 bytes a row: no padding

class VMixerCamera : public vmixertest::VMixerDlg {
 protected:
  VMixerCamera() {
    signal(SIGPIPE, SIG_IGN);
    // The camera module keeps its own copy of the platform layer: it takes
    // the test's namespace of shared objects from the environment.
    setenv("QX_IPC_NAME_PREFIX", ipc.prefix().c_str(), 1);
  }
  ~VMixerCamera() override { unsetenv("QX_IPC_NAME_PREFIX"); }

  // Captures until a frame holds the reference's pixels (a stream's frame
  // reaches the camera a little after it is published), then measures that
  // one with the outside tools: the count of differing pixels.
  std::string Matches(const std::string& reference, qxtest::StreamHelper* server) {
    std::unique_ptr<MediaDevice> device = BindDeviceByName(DeviceCategory::kVideoInput, kMixerCameraName);
    if (!device) return "no camera";
    FilterCapture capture;
    if (!capture.Bind(*device)) return "not bound";
    std::mutex m;
    std::vector<uint8_t> last;
    std::atomic<int> frames{0};
    if (!capture.Start([&](double, const uint8_t* data, long length) {
          std::lock_guard<std::mutex> lock(m);
          last.assign(data, data + length);
          frames.fetch_add(1);
        }))
      return "not started";
    DecodedPicture ref;
    if (DecodePicture(reference, &ref) != kPictureOk || ref.width != kW || ref.height != kH) return "no reference";
    std::vector<uint8_t> want(size_t(kW) * kH * 3), frame;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        std::memcpy(&want[(size_t(kH - 1 - y) * kW + x) * 3], &ref.pixels[(size_t(y) * kW + x) * 4], 3);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(qxtest::kHangMs);
    for (int round = 0; std::chrono::steady_clock::now() < giveUp; ++round) {
      if (server && round % 3 == 0) server->Ask("image " + h.HomeFile("stream.raw"));
      const int seen = frames.load();
      qxtest::WaitUntil([&] { return frames.load() > seen; });
      std::lock_guard<std::mutex> lock(m);
      frame = last;
      if (frame == want) break;
    }
    capture.Stop();
    if (frame.size() != want.size()) return "frame of " + std::to_string(frame.size());
    std::ofstream(h.HomeFile("frame.raw"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    std::string out;
    qxtest::RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s 400x300 -i '" + h.HomeFile("frame.raw") +
                       "' -vf vflip '" + h.HomeFile("frame.png") + "'");
    qxtest::RunCommand("compare-im6.q16 -metric AE '" + h.HomeFile("frame.png") + "' '" + reference + "' null: 2>&1",
                       &out);
    return out;
  }
};

TEST_F(VMixerCamera, CameraShowsThePublishedSourcesThenWhatOkSaved) {
  for (const char* tool : {"convert-im6.q16", "compare-im6.q16", "ffmpeg"})
    if (!qxtest::HaveProgram(tool)) QX_SKIP_WITHOUT_TOOL(tool);
  const std::string im = "convert-im6.q16 ";
  const std::string picture = h.HomeFile("picture.png"), stream = h.HomeFile("stream.png");
  ASSERT_EQ(qxtest::RunCommand(im + "-size 200x120 gradient:'#ff3000-#0040ff' -depth 8 -alpha off '" + picture + "'"),
            0);
  ASSERT_EQ(
      qxtest::RunCommand(im + "-size 160x96 radial-gradient:'#20e020-#102080' -depth 8 -alpha off '" + stream + "'"),
      0);
  ASSERT_EQ(
      qxtest::RunCommand(im + "'" + stream + "' -flip -alpha opaque -depth 8 'bgra:" + h.HomeFile("stream.raw") + "'"),
      0);
  ASSERT_EQ(qxtest::RunCommand(im + "-size 400x300 xc:black '" + picture + "' -geometry +20+30 -composite '" + stream +
                               "' -geometry +150+100 -composite -depth 8 '" + h.HomeFile("both.png") + "'"),
            0);
  ASSERT_EQ(qxtest::RunCommand(im + "-size 400x300 xc:black '" + picture + "' -geometry +20+30 -composite -depth 8 '" +
                               h.HomeFile("picture-only.png") + "'"),
            0);

  StreamMemoryTimeouts t;
  t.ackMs = 2000;
  auto server = std::make_unique<qxtest::StreamHelper>(QX_STREAMMEM_HELPER, ipc.prefix(), t);
  ASSERT_EQ(server->Ask("create 160 96 0"), "created 0");
  char module[4096];
  ASSERT_TRUE(realpath(QX_VCAM_MODULE, module));
  ASSERT_EQ(dshow::RegisterModule(module, false), dshow::S_OK);

  Run([&](CQXVVMixerSetupDlg& d) {
    d.Item(kIdcWidth).Type("400");
    d.Item(kIdcHeight).Type("300");
    d.Item(kIdcApply).Click();
    AddPicture(d, picture, [](qxui::DialogActions& a) {
      a.Select(kIdcSizeMode, 3)
          .Select(kIdcPositionMode, 5)
          .Set(kIdcPosX, "20")
          .Set(kIdcPosY, "30")
          .Click(kIdcEnter)
          .Ok();
    });
    h.Dialogs().On(kIddAddMon).Ok();
    h.Dialogs()
        .On(kIddAddPic)
        .Select(kIdcSizeMode, 3)
        .Select(kIdcPositionMode, 5)
        .Set(kIdcPosX, "150")
        .Set(kIdcPosY, "100")
        .Click(kIdcEnter)
        .Ok();
    d.Item(kIdcAddMonitor).Click();
    ASSERT_EQ(d.setup.Count(), 2);
    Advance(d, 100);  // published
    EXPECT_EQ(Matches(h.HomeFile("both.png"), server.get()), "0") << "pixels differing from ImageMagick's composite";
    d.Item(qxui::kIdOk).Click();
  });
  // The program has ended; the recorder's stream too. The camera composes
  // what OK saved.
  server->Exit();
  EXPECT_EQ(Matches(h.HomeFile("picture-only.png"), nullptr), "0");
  EXPECT_EQ(dshow::RegisterModule(module, true), dshow::S_OK);
}

}  // namespace
}  // namespace qx::mixers
