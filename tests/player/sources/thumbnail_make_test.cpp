// CLibItem::MakeThumbnail: the picture at a time of an MP4 and of a QXV
// movie, measured against ffmpeg's frame and the picture the movie was
// written from; a file that is no movie gives the black stand-in; two
// threads share the process's one thumbnail playback object.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/qxv/qxv_format.h"
#include "engine/pixel/scale.h"
#include "player/sources/library/lib_item.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/test_support.h"

using namespace qx::player;

namespace {

// PSNR over blue, green and red of two pictures of one size.
double Psnr(const uint8_t* a, const uint8_t* b, size_t pixels) {
  double sum = 0;
  for (size_t i = 0; i < pixels * 4; ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  const double mse = sum / double(pixels * 3);
  return mse == 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A QXV movie of 64 x 36 at 30 frames a second, 2.5 s, from the engine's
// test pictures (each frame's colours and box tell its number).
std::string QxvMovie(const qxtest::ScratchDir& dir) {
  const std::string path = dir.File("clip.qxv");
  qxvtest::TestMovie m;
  m.codec = kQxvDct2;
  m.w = 64;
  m.h = 36;
  m.frames = 75;
  m.fps = 30;
  m.quality = 95;
  m.keys = {30, 60};
  EXPECT_TRUE(qxvtest::WriteTestMovie(path, m));
  return path;
}

// The frame of the QXV movie that the thumbnail shows best.
int32_t BestQxvFrame(const CThumbImage& t, int32_t first, int32_t last, double* psnr) {
  int32_t best = -1;
  *psnr = 0;
  for (int32_t f = first; f <= last; ++f) {
    // The writer takes its pictures bottom-up; the thumbnail is top-down.
    const std::vector<uint8_t> bottomUp = qxvtest::MoviePicture(f, 64, 36);
    std::vector<uint8_t> source(bottomUp.size());
    for (int32_t y = 0; y < 36; ++y)
      std::copy_n(bottomUp.begin() + (35 - y) * 64 * 4, 64 * 4, source.begin() + y * 64 * 4);
    std::vector<uint8_t> fitted(size_t(t.width) * size_t(t.height) * 4);
    ResizeRgb32(source.data(), 64, 36, fitted.data(), t.width, t.height);
    const double p = Psnr(fitted.data(), t.pixels.data(), size_t(t.width) * size_t(t.height));
    if (p > *psnr) {
      *psnr = p;
      best = f;
    }
  }
  return best;
}

}  // namespace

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

TEST(MakeThumbnail, TwoThreadsAtOnceEachGetTheirPicture) {
  qxtest::ScratchDir dir("player_make_thumbnail_threads");
  CLibItem qxv;
  qxv.SetPath(QxvMovie(dir));
  int32_t frames[2][3] = {};
  auto work = [&](int32_t k) {
    const int32_t times[2][3] = {{2000, -1, 1000}, {1000, 2000, -1}};
    for (int32_t i = 0; i < 3; ++i) {
      CLibItem own;
      own.CopyFrom(qxv);
      std::unique_ptr<CThumbImage> t = own.MakeThumbnail(160, 120, times[k][i]);
      double psnr = 0;
      frames[k][i] = t->width == 160 && t->height == 90 ? BestQxvFrame(*t, 0, 74, &psnr) : -2;
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_EQ(frames[0][0], 60);
  EXPECT_EQ(frames[0][1], 0);
  EXPECT_EQ(frames[0][2], 30);
  EXPECT_EQ(frames[1][0], 30);
  EXPECT_EQ(frames[1][1], 60);
  EXPECT_EQ(frames[1][2], 0);
}
