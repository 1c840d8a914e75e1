// The snapshot (32783) is the picture the video window shows at the command,
// of a movie of the player's own and of a peer's (another player's server on
// 127.0.0.2, the program's client on 127.0.0.3): playing while the
// interface thread paints nothing, as a busy one, so the presenter runs
// ahead of the window; and paused. The movie's eight bars tell each
// picture's number. Screenshots under build/test-artifacts/player/snapshot/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/picture_io/picture_io.h"
#include "platform/net/udp.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/net/lib_server.h"
#include "tests/player/ui/player_fixture.h"
#include "tests/player/ui/view_support.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/ui_test.h"

namespace playertest {
namespace {

namespace fs = std::filesystem;
using qx::net::Ipv4;

// 8 s at 30 frames a second, 256 x 64: bar i (32 pixels wide) is white when
// bit i of the picture's number is 1, grey when it is 0.
bool MakeNumberedMovie(const std::string& path) {
  return qxtest::RunCommand(
             "ffmpeg -v error -nostdin -y -f lavfi -i \"color=c=black:s=256x64:r=30:d=8,"
             "format=yuv420p,geq=lum='80+155*mod(floor(N/pow(2\\,floor(X/32)))\\,2)':cb=128:cr=128\" "
             "-c:v libx264 -preset ultrafast -qp 0 -g 15 '" +
             path + "'") == 0;
}

// The number a picture of 32-bit pixels (top row first) tells: the row
// through its middle, its run of lit pixels (the picture within black
// borders) cut into eight bars, white for a 1; -1 when no picture is lit.
int PictureNumber(const uint8_t* bytes, int32_t w, int32_t h, size_t stride) {
  const uint8_t* row = bytes + size_t(h / 2) * stride;
  auto green = [&](int32_t x) { return int(row[size_t(x) * 4 + 1]); };
  int32_t first = -1, last = -1;
  for (int32_t x = 0; x < w; ++x)
    if (green(x) > 40) {
      if (first < 0) first = x;
      last = x;
    }
  if (first < 0 || last - first < w / 3) return -1;
  int n = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (green(first + (2 * bit + 1) * (last - first + 1) / 16) > 160) n |= 1 << bit;
  return n;
}

// The number the video window shows: a grab paints it, as the screen would.
int ShownNumber(Player& p, const std::string& name) {
  qxui::Canvas shot;
  if (!p.View().VideoWindow().Grab(&shot)) return -1;
  shot.SavePng(qxuitest::ArtifactPath("player/snapshot", name + ".png"));
  return PictureNumber(shot.Bits(), shot.Width(), shot.Height(), size_t(shot.Stride()));
}

// 32783 into path; the number of the picture saved (-1: none).
int SnapshotNumber(Player& p, const std::string& path) {
  p.h.Prompts().AnswerPath(path);
  if (!p.h.Command(kCmdSnapshot)) return -1;
  qx::DecodedPicture saved;
  if (qx::DecodePicture(path, &saved) != qx::kPictureOk) return -1;
  return PictureNumber(saved.pixels.get(), saved.width, saved.height, size_t(saved.width) * 4);
}

TEST(PlayerSnapshot, IsThePictureTheWindowShowsOfAMovieOfOurOwnAndOfAPeers) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("player_snapshot");
  const std::string library = scratch.File("ライブラリ"), pub = scratch.File("相手");
  fs::create_directories(library);
  fs::create_directories(pub);
  ASSERT_TRUE(MakeNumberedMovie(library + "/番号.mp4"));
  fs::copy_file(library + "/番号.mp4", pub + "/番号.mp4");
  const uint32_t otherIp = Ipv4(127, 0, 0, 2);
  CLibServer other;
  other.SetBindAddress(otherIp);
  other.SetTransportTiming(20, 250);
  ASSERT_EQ(other.Start("となり", "QXVPlayer", 0, pub), 1);

  Player p("player/snapshot");
  PlayerSettings s = LibrarySettings(library, 0);
  s.OverlayButtons = 2;  // nothing drawn over the picture
  WriteConf(p.h, s);
  NetSettings net = DefaultNetSettings("host");
  net.Port = other.Port();
  net.MountServers = 1;
  net.ServerCount = 1;
  net.ServerAddresses[0] = otherIp;
  std::vector<uint8_t> netBytes(kNetSettingsBytes);
  EncodeNetSettings(net, netBytes.data());
  const std::string netPath = p.h.HomeFile("Documents/Dreampaintbox/QXVPlayer/QXVPlayerNet.bin");
  fs::create_directories(fs::path(netPath).parent_path());
  std::ofstream(netPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(netBytes.data()), std::streamsize(netBytes.size()));
  auto app = std::make_unique<CQXVPlayerWApp>();
  app->sound.sinkFactory = [](const std::string&) {
    return std::unique_ptr<AudioSink>(std::make_unique<FakeAudioSink>());
  };
  app->Sharing().server.SetBindAddress(Ipv4(127, 0, 0, 5));
  app->Sharing().client.SetBindAddress(Ipv4(127, 0, 0, 3));
  app->Sharing().client.SetTransportTiming(20, 250);
  app->Sharing().client.SetReplyTimeout(qxtest::kHangMs);
  ASSERT_TRUE(p.h.Start(std::move(app), {}));
  CQXVPlayerWApp& a = p.App();
  PeerDesc peer;
  ASSERT_TRUE(p.h.RunUntil([&] { return a.Sharing().client.FindServerAt(otherIp, &peer); }));

  const struct {
    const char* name;
    std::string path;
  } movies[] = {{"own", library + "/番号.mp4"}, {"peer", FormatPeerRootPath(peer) + "/番号.mp4"}};
  for (const auto& movie : movies) {
    SCOPED_TRACE(movie.name);
    const std::string prefix = movie.name;
    const uint64_t start = p.View().PresentedFrames();
    auto item = std::make_unique<CLibItem>();
    item->SetPath(movie.path);
    a.worker.PostItem(kCmdOpen, std::move(item));
    a.worker.Post(kCmdPlay);
    ASSERT_TRUE(p.Settle());
    ASSERT_TRUE(p.h.RunUntil([&] { return p.View().PresentedFrames() >= start + 20; }));
    // The window shows a picture; then the interface thread paints nothing
    // while the presenter draws on.
    const int before = ShownNumber(p, prefix + "-before");
    ASSERT_GE(before, 0);
    const uint64_t presented = p.View().PresentedFrames();
    ASSERT_TRUE(qxtest::WaitUntil([&] { return p.View().PresentedFrames() >= presented + 6; }));
    const int saved = SnapshotNumber(p, scratch.File(prefix + "-playing.png"));
    const int after = ShownNumber(p, prefix + "-after");
    EXPECT_EQ(saved, before) << "the window showed " << before << " (then " << after << ")";
    EXPECT_GT(after, before) << "the presenter ran ahead of the window";

    // Paused: the picture left on screen.
    a.worker.Post(kCmdPause);
    ASSERT_TRUE(p.Settle());
    const int paused = ShownNumber(p, prefix + "-paused");
    EXPECT_GE(paused, after);
    EXPECT_EQ(SnapshotNumber(p, scratch.File(prefix + "-paused.png")), paused);
  }
  EXPECT_EQ(p.h.Close(), 0);
  other.Stop();
}

}  // namespace
}  // namespace playertest
