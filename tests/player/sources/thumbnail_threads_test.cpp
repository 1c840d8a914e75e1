// The process's one thumbnail playback object asked from two threads at
// once: each call gets the picture at its own time.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "player/sources/library/lib_item.h"
#include "tests/player/sources/thumbnail_support.h"
#include "tests/support/test_support.h"

using namespace qx::player;
using thumbtest::BestQxvFrame;
using thumbtest::QxvMovie;

TEST(MakeThumbnail, TwoThreadsAtOnceEachGetTheirPicture) {
  qxtest::ScratchDir dir("player_make_thumbnail_threads");
  CLibItem qxv;
  qxv.SetPath(QxvMovie(dir));
  int32_t frames[2][2] = {};
  auto work = [&](int32_t k) {
    const int32_t times[2][2] = {{2000, -1}, {-1, 1000}};
    for (int32_t i = 0; i < 2; ++i) {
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
  EXPECT_EQ(frames[1][0], 0);
  EXPECT_EQ(frames[1][1], 30);
}
