// CLibItem::MakeThumbnail: the picture at a time of an MP4 and of a QXV
// movie, measured against ffmpeg's frame and the picture the movie was
// written from; a file that is no movie gives the black stand-in.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "engine/media/qxv/qxv_format.h"
#include "engine/pixel/scale.h"
#include "player/sources/library/lib_item.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/player/sources/thumbnail_support.h"
#include "tests/support/test_support.h"

using namespace qx::player;
using thumbtest::BestQxvFrame;
using thumbtest::Psnr;
using thumbtest::QxvMovie;

TEST(MakeThumbnail, TheFrameAtTheTimeFittedIntoTheBox) {
  qxtest::ScratchDir dir("player_make_thumbnail");
  // QXV: frame 60 at 2000 ms, frame 0 for -1.
  CLibItem qxv;
  qxv.SetPath(QxvMovie(dir));
  for (const auto& [ms, frame] : {std::pair{2000, 60}, std::pair{-1, 0}}) {
    std::unique_ptr<CThumbImage> t = qxv.MakeThumbnail(160, 120, ms);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 160);
    EXPECT_EQ(t->height, 90);
    EXPECT_FALSE(t->HasCompressed());
    double psnr = 0;
    EXPECT_EQ(BestQxvFrame(*t, std::max(frame - 5, 0), frame + 5, &psnr), frame) << ms;
    EXPECT_GT(psnr, 30) << ms;
    for (size_t i = 3; i < t->pixels.size(); i += 4) ASSERT_EQ(t->pixels[i], 255);
  }

  // Not a movie, or no file: an opaque black picture of 160 x 60.
  qxvtest::WriteFile(dir.File("notes.txt"), "just text", 9);
  for (const std::string& name : {std::string("notes.txt"), std::string("missing.mp4")}) {
    CLibItem other;
    other.SetPath(dir.File(name));
    std::unique_ptr<CThumbImage> t = other.MakeThumbnail(160, 120, 2000);
    EXPECT_EQ(t->width, 160) << name;
    EXPECT_EQ(t->height, 60) << name;
    ASSERT_EQ(t->pixels.size(), 160u * 60 * 4);
    for (size_t i = 0; i < t->pixels.size(); ++i) ASSERT_EQ(t->pixels[i], i % 4 == 3 ? 255 : 0) << name;
  }

  // A 1920 x 1080 MP4 against ffmpeg's own frames at 0, 1 and 2 s.
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string mp4 = dir.File("full-hd.mp4");
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=1920x1080:r=5:d=2.2 -c:v libx264 "
                               "-preset ultrafast -g 10 -pix_fmt yuv420p '" +
                               mp4 + "'"),
            0);
  // ffmpeg's frames at full size, fitted by the same scaler: what differs
  // is the decoding and the frame taken. An untagged HD picture is BT.709,
  // as the player decodes it (ffmpeg's converter would take BT.601).
  const std::string raw = dir.File("ref.bgra");
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + mp4 +
                               "' -vf \"select='not(mod(n\\,5))',scale=in_color_matrix=bt709\" -vsync 0 -frames:v 3 "
                               "-pix_fmt bgra -f rawvideo '" +
                               raw + "'"),
            0);
  std::ifstream frames(raw, std::ios::binary);
  std::vector<std::vector<uint8_t>> reference;
  for (int s = 0; s <= 2; ++s) {
    std::vector<uint8_t> full(1920 * 1080 * 4), b(160 * 90 * 4);
    frames.read(reinterpret_cast<char*>(full.data()), std::streamsize(full.size()));
    ASSERT_TRUE(frames.good()) << s;
    ResizeRgb32(full.data(), 1920, 1080, b.data(), 160, 90);
    reference.push_back(b);
  }
  CLibItem movie;
  movie.SetPath(mp4);
  for (const auto& [ms, second] : {std::pair{2000, 2}, std::pair{-1, 0}}) {
    std::unique_ptr<CThumbImage> t = movie.MakeThumbnail(160, 120, ms);
    ASSERT_EQ(t->width, 160);
    ASSERT_EQ(t->height, 90);
    double psnr[3];
    for (int s = 0; s <= 2; ++s) psnr[s] = Psnr(t->pixels.data(), reference[size_t(s)].data(), 160 * 90);
    printf("MP4 thumbnail at %d ms: PSNR %.2f / %.2f / %.2f dB against ffmpeg at 0 / 1 / 2 s\n", ms, psnr[0], psnr[1],
           psnr[2]);
    EXPECT_GT(psnr[second], 40) << ms;
    for (int s = 0; s <= 2; ++s) {
      if (s != second) {
        EXPECT_GT(psnr[second], psnr[s] + 10) << ms << " against " << s;
      }
    }
  }
}
