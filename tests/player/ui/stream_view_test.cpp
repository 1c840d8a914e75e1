// The play screen showing a frame of a stream: the frame-stream source
// feeds the view's own queue and ring and writes the control bar's fields.
// Screenshot in build/test-artifacts/player/stream/.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/streammem/stream_memory.h"
#include "player/sources/capture/stream_source.h"
#include "player/sources/playback/presenter_frame.h"
#include "player/ui/view/stream_bar.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/player/ui/view_support.h"
#include "tests/ui/support/ui_test.h"

using namespace qx::player;
using playertest::PixelAt;
using playertest::PlayerRig;

namespace {

class QuietHost : public StreamHost {
 public:
  void PostWorkerCommand(int32_t, int32_t) override {}
  void ShowStreamMessage(const char*) override {}
  void RefreshView() override {}
};

}  // namespace

TEST(StreamView, ShowsTheStreamsFrameUprightUnderTheServersName) {
  qxtest::IpcNamespace ns;
  constexpr int32_t w = 160, h = 120;
  qx::StreamMemoryServer server;
  const int n = server.Create(w, h, 30, qx::kStreamAudioBlockBytes);
  ASSERT_GE(n, 0);
  PlayerRig rig;
  ControlBarStream bar(&rig.view.ControlBar());
  QuietHost host;
  CStreamSource source(&host);
  ASSERT_EQ(source.Connect(n, &rig.view.FrameQueue(), &rig.view.AudioRing(), &bar), 1);
  EXPECT_EQ(rig.view.ControlBar().Title(), qx::kRecorderServerName);
  EXPECT_EQ(rig.view.ControlBar().streamState.load(), kStreamShown);
  EXPECT_EQ(rig.view.ControlBar().seekable.load(), 0);
  EXPECT_EQ(rig.view.ControlBar().duration.load(), 0);

  // Upright: red above, blue below; the stream carries its rows bottom-up.
  std::vector<uint8_t> frame(size_t(w) * h * 4);
  for (int32_t row = 0; row < h; ++row) {
    const bool upper = row >= h / 2;  // memory row 0 is the bottom
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &frame[(size_t(row) * w + x) * 4];
      p[0] = upper ? 0 : 0xFF;
      p[1] = 0;
      p[2] = upper ? 0xFF : 0;
      p[3] = 0xFF;
    }
  }
  ASSERT_EQ(server.PublishVideo(frame.data()), 1);
  auto* f = static_cast<PresenterFrame*>(rig.view.FrameQueue().Pop(qxtest::kHangMs));
  ASSERT_NE(f, nullptr);
  // What the presenter does with a queued record.
  rig.view.Present(reinterpret_cast<uint32_t*>(f->pixels), f->width, f->height, true);
  f->owner->Push(f);
  const qxui::Canvas shot = rig.Grab();
  shot.SavePng(qxuitest::ArtifactPath("player/stream", "stream-frame.png"));
  // The 640 x 400 video window shows the picture at 533 x 400 from x = 53.
  EXPECT_EQ(PixelAt(shot, 320, 40), 0xFF0000u);
  EXPECT_EQ(PixelAt(shot, 320, 360), 0x0000FFu);

  source.Disconnect();
  EXPECT_EQ(rig.view.ControlBar().streamState.load(), 0);
  EXPECT_EQ(rig.view.ControlBar().seekable.load(), 1);
  server.Close();
}
