// The preview's timer thread, stream clients and the interface thread
// together on the real clock: sources come and go, the output changes and a
// server publishes while the preview composes, and the dialog closes while
// it runs. Run under ThreadSanitizer too.
#include <atomic>
#include <memory>
#include <thread>

#include "common/streammem/stream_memory.h"
#include "tests/mixers/video/ui/vmixer_test_util.h"

namespace qx::mixers {
namespace {

TEST(VMixerThreads, PreviewRunsWhileSourcesComeAndGoAndThroughShutdown) {
  qxtest::IpcNamespace ipc;
  qxuitest::ProgramHarness h("mixers/video");
  const std::string picture = h.HomeFile("q.png");
  ASSERT_TRUE(vmixertest::WritePng(picture, 64, 48, vmixertest::Quadrants(64, 48)));

  StreamMemoryTimeouts t;
  t.ackMs = 500;
  t.clientSliceMs = 20;
  StreamMemoryServer server(t);
  ASSERT_GE(server.Create(32, 24, 30, 0), 0);
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    std::vector<uint8_t> frame(32 * 24 * 4);
    for (uint8_t k = 0; !stop.load(); ++k) {
      std::fill(frame.begin(), frame.end(), k);
      server.PublishVideo(frame.data());
      SleepMs(2);
    }
  });

  bool ran = false;
  h.Dialogs().On(kIddVMixer).Run([&](qxui::Dialog& dialog) {
    ran = true;
    auto& d = static_cast<CQXVVMixerSetupDlg&>(dialog);
    d.Item(kIdcShowPreview).Click();
    auto pictures = [&](uint64_t more) {
      const uint64_t target = d.setup.PicturesMade() + more;
      return qxui::WaitWhileProcessing([&] { return d.setup.PicturesMade() >= target; }, qxtest::kHangMs);
    };
    for (int round = 0; round < 3; ++round) {
      h.Dialogs().On(kIddAddMon).Ok();
      h.Dialogs().On(kIddAddPic).Ok();
      d.Item(kIdcAddMonitor).Click();
      h.Prompts().AnswerPath(picture);
      h.Dialogs().On(kIddAddPic).Select(kIdcSizeMode, 3).Ok();
      d.Item(kIdcAddPicture).Click();
      EXPECT_TRUE(pictures(3));
      d.Item(kIdcSources).Select(0);
      d.Item(kIdcToFront).Click();
      d.Item(kIdcWidth).Type(round % 2 ? "320" : "200");
      d.Item(kIdcApply).Click();
      EXPECT_TRUE(pictures(2));
      d.Item(kIdcDelete).Click();
      EXPECT_TRUE(pictures(1));
    }
    EXPECT_EQ(d.setup.Count(), 3);
    // Closed while the preview composes with a stream attached.
    d.Item(qxui::kIdCancel).Click();
  });
  EXPECT_FALSE(h.Start(std::make_unique<CQXVVMixerSetupApp>()));
  EXPECT_TRUE(ran);
  EXPECT_EQ(h.FinishCode(), 0);
  stop.store(true);
  publisher.join();
  server.Close();
}

}  // namespace
}  // namespace qx::mixers
