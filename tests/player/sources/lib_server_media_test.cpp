// CLibServer's movie requests over loopback: a thumbnail of a 1920 x 1080
// movie against ffmpeg's own frame, the black stand-in of a file that is no
// movie, and the frame duration of a 30000/1001 movie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pixel/scale.h"
#include "platform/byte_order.h"
#include "player/sources/library/thumb_image.h"
#include "player/sources/net/lib_server.h"
#include "tests/player/sources/lib_server_support.h"
#include "tests/player/sources/thumbnail_support.h"

namespace libtest {

using namespace qx::player;

namespace {

struct MovieServer {
  explicit MovieServer(const SharedTree& tree) {
    server.SetBindAddress(kServerIp);
    server.SetTransportTiming(20, kResends);
    EXPECT_EQ(server.Start("library", "QXVPlayer", 0, tree.pub), 1);
    EXPECT_TRUE(client.Connect(server.Port()));
  }
  ~MovieServer() { server.Stop(); }
  CLibServer server;
  LibClient client{kClientIp};
};

}  // namespace

TEST(LibServer, ThumbnailsTravelCompressedAndShowTheFrame) {
  qxtest::ScratchDir dir("lib_server_thumbnail");
  SharedTree tree(dir);
  if (tree.movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  MovieServer s(tree);
  // 160 x 120 of a 1920 x 1080 movie at 2 s: 160 x 90, padded to 160 x 96.
  const Reply r = s.client.Call(ReqMakeThumbnail, ThumbnailRequest{"\\clip.mp4", 160, 120, 2000}.Write());
  ThumbHeader head;
  ASSERT_TRUE(ParseThumbHeader(r.payload.data(), r.payload.size(), &head));
  EXPECT_EQ(qx::Le32(r.payload.data()), 0u);
  EXPECT_EQ(head.width, 160);
  EXPECT_EQ(head.height, 90);
  EXPECT_EQ(head.paddedWidth, 160);
  EXPECT_EQ(head.paddedHeight, 96);
  EXPECT_EQ(r.payload.size(), 32u + head.streamBytes[0] + head.streamBytes[1] + head.streamBytes[2]);
  CThumbImage t;
  t.FromCompressed(160, 90, r.payload.data(), r.payload.size());
  std::vector<uint8_t> pixels(160 * 90 * 4);
  ASSERT_EQ(t.DecodeTo(pixels.data()), 1);

  // ffmpeg's frame at 2 s (frame 59 or 60 of 30000/1001), fitted by the
  // same scaler, as BT.709 like the player decodes an untagged HD picture.
  const std::string raw = dir.File("ref.bgra");
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -nostdin -y -ss 2 -i '" + tree.movie +
                               "' -vf scale=in_color_matrix=bt709 -frames:v 1 -pix_fmt bgra -f rawvideo '" + raw + "'"),
            0);
  const std::string full = FileText(raw);
  ASSERT_EQ(full.size(), 1920u * 1080 * 4);
  std::vector<uint8_t> ref(160 * 90 * 4);
  ResizeRgb32(reinterpret_cast<const uint8_t*>(full.data()), 1920, 1080, ref.data(), 160, 90);
  const double psnr = thumbtest::Psnr(pixels.data(), ref.data(), 160 * 90);
  printf("thumbnail over the wire against ffmpeg's frame at 2 s: PSNR %.2f dB\n", psnr);
  EXPECT_GT(psnr, 28);

  // Not a movie: opaque black, 160 x 60.
  const Reply black =
      s.client.Call(ReqMakeThumbnail, ThumbnailRequest{std::string("\\") + kJapaneseName, 160, 120, 0}.Write());
  CThumbImage b;
  b.FromCompressed(160, 60, black.payload.data(), black.payload.size());
  ASSERT_EQ(b.storedWidth, 160);
  ASSERT_EQ(b.storedHeight, 60);
  std::vector<uint8_t> bp(160 * 60 * 4);
  ASSERT_EQ(b.DecodeTo(bp.data()), 1);
  for (size_t i = 0; i < bp.size(); i += 4) ASSERT_TRUE(bp[i] < 4 && bp[i + 1] < 4 && bp[i + 2] < 4) << i;
  // Sizes out of range: no thumbnail.
  const Reply none = s.client.Call(ReqMakeThumbnail, ThumbnailRequest{"\\clip.mp4", 5000, 120, 0}.Write());
  EXPECT_TRUE(none.got && !none.hasPayload && none.value == 0);
}

TEST(LibServer, FrameDurationComesInMicrosecondsThenMilliseconds) {
  qxtest::ScratchDir dir("lib_server_duration");
  SharedTree tree(dir);
  if (tree.movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  MovieServer s(tree);
  // 30000/1001: 33366 us first, then 33 ms sent as 0.
  const Reply r = s.client.CallPath(ReqGetFrameDuration, "\\clip.mp4");
  ASSERT_TRUE(r.got);
  EXPECT_EQ(r.value, 0);
  const auto us = s.client.Seen(MsgFrameDurationUs);
  ASSERT_EQ(us.size(), 1u);
  EXPECT_EQ(us[0].value, 33366);
  EXPECT_FALSE(us[0].hasPayload);
}

}  // namespace libtest
