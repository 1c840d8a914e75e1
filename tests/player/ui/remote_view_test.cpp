// The player's view plays a movie of another player's library: the peer
// (a library server on 127.0.0.2) transcodes it, the view (its library
// client on 127.0.0.3) shows it through its own presenter, also with the
// GPU playback switch on. Screenshot under
// build/test-artifacts/player/remote/.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/udp.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/net/lib_server.h"
#include "tests/engine/media/av/av_fixtures.h"
#include "tests/player/ui/view_support.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/ui_test.h"

using namespace qx::player;
using playertest::PixelAt;
using playertest::PlayerRig;

TEST(RemotePlaybackView, PeersMoviePlaysInTheViewWithGpuPlaybackOn) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string movie = playertest::Movie("counter.mp4");
  ASSERT_FALSE(movie.empty());
  qxtest::ScratchDir dir("player_view_remote");
  const std::string pub = dir.File("pub");
  std::filesystem::create_directories(pub);
  std::filesystem::create_directories(dir.File("library"));
  std::filesystem::copy_file(movie, pub + "/counter.mp4");
  const uint32_t serverIp = qx::net::Ipv4(127, 0, 0, 2), clientIp = qx::net::Ipv4(127, 0, 0, 3);
  CLibServer server;
  server.SetBindAddress(serverIp);
  server.SetTransportTiming(20, 250);
  ASSERT_EQ(server.Start("library", "QXVPlayer", 0, pub), 1);
  CLibClient client;
  client.SetBindAddress(clientIp);
  client.SetTransportTiming(20, 250);
  client.SetHelloPort(server.Port());
  client.SetReplyTimeout(qxtest::kHangMs);
  ASSERT_EQ(client.Connect({serverIp}, "QXVPlayer", "QXVPlayer"), 1);
  ASSERT_TRUE(client.WaitForPeers(CLibClient::kLocalPlayers, int(qxtest::kHangMs / 100)));
  PeerDesc peer;
  ASSERT_TRUE(client.FindServerAt(serverIp, &peer));
  SetProcessLibClient(&client);
  SetLibraryRootPath(dir.File("library"));
  {
    PlayerRig rig;
    rig.settings.GpuPlayback = 1;
    rig.playback.Peer().transcode = {1, 0, 0, 0};
    ASSERT_TRUE(rig.Open(FormatPeerRootPath(peer) + "/counter.mp4"));
    EXPECT_EQ(rig.playback.mode, 2);
    rig.view.Play();
    EXPECT_TRUE(rig.WaitFor([&] { return rig.view.PresentedFrames() >= 5; }));
    rig.view.Stop();
    EXPECT_EQ(rig.playback.ended.load(), 0);
    // A 64 x 48 picture fitted into the 640 x 400 video window: 533 x 400
    // at x = 53, a counter grey in the middle, black beside it.
    const qxui::Canvas shot = rig.Grab();
    shot.SavePng(qxuitest::ArtifactPath("player/remote", "remote_counter_mp4.png"));
    const uint32_t centre = PixelAt(shot, 320, 200);
    const int r = (centre >> 16) & 0xFF, g = (centre >> 8) & 0xFF, b = centre & 0xFF;
    EXPECT_TRUE(std::abs(r - g) <= 6 && std::abs(g - b) <= 6 && r > 12) << std::hex << centre;
    EXPECT_EQ(PixelAt(shot, 20, 200), 0u);
    rig.view.Close();
    rig.playback.Close();
  }
  SetProcessLibClient(nullptr);
  client.Disconnect();
  server.Stop();
}

// The frame number a picture of the numbered movie tells: eight bars, bit
// i of the number white in bar i.
int FrameNumber(const uint32_t* pixels, int32_t w, int32_t h) {
  int n = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const uint32_t p = pixels[size_t(h / 2) * size_t(w) + size_t((2 * bit + 1) * w / 16)];
    if (((p >> 8) & 0xFF) > 128) n |= 1 << bit;
  }
  return n;
}

// A snapshot of a peer's movie is the picture on screen: while it plays,
// the frame the window's last paint showed; paused, the frame left shown.
// (The peer's own source runs ahead of the screen, or sits at its first
// frame.)
TEST(RemotePlaybackView, SnapshotOfAPeersMovieIsTheFrameOnScreen) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("player_view_remote_snapshot");
  const std::string pub = dir.File("pub");
  std::filesystem::create_directories(pub);
  std::filesystem::create_directories(dir.File("library"));
  ASSERT_EQ(
      qxtest::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i \"color=c=black:s=128x32:r=30:d=6,format=yuv420p,"
                         "geq=lum='16+219*mod(floor(N/pow(2\\,floor(X/16)))\\,2)':cb=128:cr=128\" -f lavfi -i "
                         "\"sine=frequency=440:duration=6\" -c:v libx264 -preset ultrafast -qp 0 -g 15 -c:a aac "
                         "-shortest '" +
                         pub + "/numbered.mp4'"),
      0);
  const uint32_t serverIp = qx::net::Ipv4(127, 0, 0, 2), clientIp = qx::net::Ipv4(127, 0, 0, 3);
  CLibServer server;
  server.SetBindAddress(serverIp);
  server.SetTransportTiming(20, 250);
  ASSERT_EQ(server.Start("library", "QXVPlayer", 0, pub), 1);
  CLibClient client;
  client.SetBindAddress(clientIp);
  client.SetTransportTiming(20, 250);
  client.SetHelloPort(server.Port());
  client.SetReplyTimeout(qxtest::kHangMs);
  ASSERT_EQ(client.Connect({serverIp}, "QXVPlayer", "QXVPlayer"), 1);
  ASSERT_TRUE(client.WaitForPeers(CLibClient::kLocalPlayers, int(qxtest::kHangMs / 100)));
  PeerDesc peer;
  ASSERT_TRUE(client.FindServerAt(serverIp, &peer));
  SetProcessLibClient(&client);
  SetLibraryRootPath(dir.File("library"));
  {
    PlayerRig rig;
    rig.live.OverlayButtons = 2;
    rig.playback.Peer().transcode = {1, 0, 0, 0};
    std::mutex m;
    std::vector<int> shown;
    rig.view.onPresent = [&](const uint32_t* pixels, int32_t w, int32_t h) {
      std::lock_guard<std::mutex> lock(m);
      shown.push_back(FrameNumber(pixels, w, h));
    };
    auto lastShown = [&] {
      std::lock_guard<std::mutex> lock(m);
      return std::make_pair(shown.empty() ? -1 : shown.back(), shown.size());
    };
    ASSERT_TRUE(rig.Open(FormatPeerRootPath(peer) + "/numbered.mp4"));
    ASSERT_EQ(rig.playback.mode, 2);
    rig.view.Play();
    for (int presented : {20, 45}) {
      SCOPED_TRACE(presented);
      ASSERT_TRUE(rig.WaitFor([&] { return rig.view.PresentedFrames() >= uint64_t(presented); }));
      // The grab paints the newest frame handed to the window: one drawn
      // before it or while it ran. Nothing paints after it on this thread.
      const int before = lastShown().first;
      rig.Grab();
      const size_t painted = lastShown().second;
      std::vector<uint32_t> pixels;
      int32_t w = 0, h = 0;
      ASSERT_TRUE(rig.view.GrabFrame(&pixels, &w, &h));
      // The frame being drawn as the grab returned is in the list too.
      ASSERT_TRUE(rig.WaitFor([&] { return lastShown().second > painted; }));
      const int got = FrameNumber(pixels.data(), w, h);
      std::lock_guard<std::mutex> lock(m);
      EXPECT_TRUE(got >= before && got <= shown[painted])
          << "saved " << got << ", on screen " << before << " to " << shown[painted];
      EXPECT_GE(before, presented / 2);
    }
    rig.view.Stop();
    const int paused = lastShown().first;
    EXPECT_GT(paused, 40);
    rig.Grab();
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(rig.view.GrabFrame(&pixels, &w, &h));
    EXPECT_EQ(FrameNumber(pixels.data(), w, h), paused) << "paused";
    rig.view.Close();
    rig.playback.Close();
  }
  SetProcessLibClient(nullptr);
  client.Disconnect();
  server.Stop();
}
