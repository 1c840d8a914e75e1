// The player's view plays a movie of another player's library: the peer
// (a library server on 127.0.0.2) transcodes it, the view (its library
// client on 127.0.0.3) shows it through its own presenter, also with the
// GPU playback switch on. Screenshot under
// build/test-artifacts/player/remote/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
    rig.playback.transcode = {1, 0, 0, 0};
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
