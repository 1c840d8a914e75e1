// Stream layers against live servers in this process: the layer finds its
// stream by server name and index, draws the frames it receives the right
// way up, draws nothing once its server ended and finds a new server of the
// same name.
#include <gtest/gtest.h>

#include <vector>

#include "common/compositor/layers.h"
#include "common/streammem/stream_memory.h"
#include "platform/time.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/hang_bound.h"

namespace {

using qx::vcam::LayerCompositor;

qx::StreamMemoryTimeouts Quick() {
  qx::StreamMemoryTimeouts t;
  t.ackMs = 2000;
  t.serverMutexMs = 2000;
  t.clientMutexMs = 1000;
  t.clientSliceMs = 100;
  t.livenessPollMs = 20;
  return t;
}

// A frame of one colour whose bottom row (row 0, stored first) is green.
std::vector<uint32_t> Frame(int w, int h, uint32_t colour) {
  std::vector<uint32_t> f(size_t(w) * h, colour);
  for (int x = 0; x < w; ++x) f[x] = 0xFF00FF00u;
  return f;
}

qx::VideoMixerSource StreamAt(const char* server, int index, int x, int y) {
  qx::VideoMixerSource r{};
  r.kind = qx::kMixerSourceStream;
  r.sizeMode = 3;
  r.positionMode = 5;
  r.x = x;
  r.y = y;
  r.streamIndex = index;
  qx::SetMixerSourceName(&r, server);
  return r;
}

uint32_t At(const LayerCompositor& c, int x, int y) {
  return c.Canvas()[size_t(c.Height() - 1 - y) * c.Width() + x];
}

// Publishes until the layer's client has the frame (the first publish may
// come before the client's threads wait).
bool Deliver(qx::StreamMemoryServer& server, const std::vector<uint32_t>& frame, const qx::vcam::Layer& layer) {
  const auto received = [&] {
    if (!layer.client) return false;
    qx::MutexLock lock(*layer.clientMutex);
    return layer.client->FramesReceived() > 0;
  };
  return qxtest::StepUntil(
      [&] {
        server.PublishVideo(reinterpret_cast<const uint8_t*>(frame.data()));
        if (!received()) qx::SleepMs(5);
      },
      received);
}

TEST(StreamLayers, FoundByNameAndIndexDroppedWhenTheServerEndsFoundAgain) {
  qxtest::IpcNamespace ipc;
  qx::StreamMemoryServer camA(Quick(), "cam"), other(Quick(), "other"), camB(Quick(), "cam");
  ASSERT_EQ(camA.Create(8, 4, 30, 0), 0);
  ASSERT_EQ(other.Create(4, 4, 30, 0), 1);
  ASSERT_EQ(camB.Create(4, 2, 30, 0), 2);

  LayerCompositor c(Quick());
  c.SetCanvas(64, 48);
  const qx::VideoMixerSource records[3] = {StreamAt("cam", 1, 20, 10), StreamAt("cam", 0, 0, 0),
                                           StreamAt("cam", 2, 40, 0)};
  c.InitLayers(records, 3, 0);
  ASSERT_TRUE(c.Layers()[0].client && c.Layers()[1].client);
  EXPECT_FALSE(c.Layers()[2].client) << "there is no third stream of that name";
  EXPECT_EQ(c.Layers()[0].client->Number(), 2);
  EXPECT_EQ(c.Layers()[1].client->Number(), 0);
  EXPECT_EQ(c.Layers()[1].ownWidth, 8);
  EXPECT_EQ(c.Layers()[1].ownHeight, 4);

  ASSERT_TRUE(Deliver(camA, Frame(8, 4, 0xFFFF0000u), c.Layers()[1]));
  ASSERT_TRUE(Deliver(camB, Frame(4, 2, 0xFF0000FFu), c.Layers()[0]));
  c.ComposeLayers();
  EXPECT_EQ(At(c, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(At(c, 7, 3), 0xFF00FF00u) << "the frame's first row is its bottom";
  EXPECT_EQ(At(c, 8, 0), 0xFF000000u);
  EXPECT_EQ(At(c, 20, 10), 0xFF0000FFu);
  EXPECT_EQ(At(c, 23, 11), 0xFF00FF00u);

  // The server ends: the client notices, and the layer drops it and draws nothing.
  camA.Close();
  qxtest::WaitUntil([&] { return !c.Layers()[1].client->Connected(); });
  ASSERT_FALSE(c.Layers()[1].client->Connected());
  c.ComposeLayers();
  EXPECT_FALSE(c.Layers()[1].client);
  EXPECT_EQ(At(c, 0, 0), 0xFF000000u);
  EXPECT_EQ(At(c, 20, 10), 0xFF0000FFu) << "the other stream goes on";

  // A new server of that name is found at the next frame.
  qx::StreamMemoryServer camC(Quick(), "cam");
  ASSERT_EQ(camC.Create(2, 2, 30, 0), 0);
  c.ComposeLayers();
  ASSERT_TRUE(c.Layers()[1].client);
  ASSERT_TRUE(Deliver(camC, Frame(2, 2, 0xFFFFFF00u), c.Layers()[1]));
  c.ComposeLayers();
  EXPECT_EQ(At(c, 0, 0), 0xFFFFFF00u);
  EXPECT_EQ(At(c, 2, 0), 0xFF000000u) << "drawn at its own size, 2 x 2";
  c.DestroyLayers();
}

}  // namespace
