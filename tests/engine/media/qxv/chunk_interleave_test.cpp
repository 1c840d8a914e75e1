#include "engine/media/qxv/chunk_interleave.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pictures whose sound does not come wait for it, but no more than the
// bound: past it they go in the order they came, so that a writer whose
// sound stalls holds a bounded amount; the sound, once it comes, takes its
// turn by time again.
TEST(ChunkInterleave, PicturesWaitingForSoundStayWithinTheBound) {
  constexpr double kFps = 30.0, kBytesPerSecond = 44100.0 * 4;
  ChunkInterleave order(kFps, kBytesPerSecond);
  const std::vector<uint8_t> picture(1 << 20, 0x5a);
  ChunkInterleave::Chunk c;
  // A second of sound first: the pictures of that second go at once.
  const std::vector<uint8_t> second(44100 * 4, 0);
  order.Add(false, 1, second.data(), static_cast<int32_t>(second.size()), static_cast<int64_t>(second.size()));
  ASSERT_TRUE(order.Next(false, &c));
  EXPECT_FALSE(c.video);
  int written = 0;
  for (int i = 0; i < 30; ++i) {
    order.Add(true, 0, picture.data(), static_cast<int32_t>(picture.size()), 0);
    while (order.Next(false, &c)) ++written;
  }
  EXPECT_EQ(written, 30);
  // No more sound: the pictures wait, the held bytes never past the bound
  // by more than the one just given.
  const int pictures = 2 * static_cast<int>(ChunkInterleave::kMaxHeldBytes / static_cast<int64_t>(picture.size()));
  int64_t held = 0;
  for (int i = 0; i < pictures; ++i) {
    order.Add(true, 0, picture.data(), static_cast<int32_t>(picture.size()), 0);
    held += static_cast<int64_t>(picture.size());
    while (order.Next(false, &c)) {
      EXPECT_TRUE(c.video);
      held -= static_cast<int64_t>(c.payload.size());
    }
    ASSERT_LE(held, ChunkInterleave::kMaxHeldBytes + static_cast<int64_t>(picture.size())) << "picture " << i;
  }
  EXPECT_GT(held, 0) << "pictures within the bound wait for their sound";
  // The end: what waits goes, in order.
  while (order.Next(true, &c)) held -= static_cast<int64_t>(c.payload.size());
  EXPECT_EQ(held, 0);
  EXPECT_TRUE(order.Empty());
}

}  // namespace
