// A publisher thread against a polling reader: every record the reader takes
// is one whole publication.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/mixer_settings/video_mixer_settings.h"
#include "tests/platform/ipc_test_util.h"

namespace {

// Publication k: every value derived from k, so a mixed copy shows.
qx::VideoMixerConfig Publication(int k) {
  // The remainders keep each field in the range a reader accepts: rate runs from 1000 to 60000 and
  // count from 1 to 16. For k = 20 the picture is 21 x 141, the rate 1020 and the count 5.
  qx::VideoMixerConfig c;
  c.width = 1 + k % 4096;
  c.height = 1 + (k * 7) % 4096;
  c.rate = 1000 + k % 59001;
  c.frontMostOnly = k & 1;
  c.count = 1 + k % 16;
  for (int i = 0; i < c.count; ++i) {
    qx::VideoMixerSource& s = c.sources[i];
    s.kind = 0;
    s.sizeMode = 6;
    s.positionMode = 5;
    s.x = k % 9999;
    s.y = -(k % 9999);
    s.width = 1 + (k + i) % 9999;
    s.height = 1 + (k + 2 * i) % 9999;
    qx::SetMixerSourceName(&s, "picture" + std::to_string(k));
  }
  return c;
}

bool Consistent(const qx::VideoMixerConfig& c) {
  // k comes back unchanged from x because the writer stays below 3000, so k % 9999 is k itself.
  const int k = c.sources[0].x;
  const qx::VideoMixerConfig want = Publication(k);
  if (c.width != want.width || c.height != want.height || c.rate != want.rate || c.count != want.count ||
      c.frontMostOnly != want.frontMostOnly)
    return false;
  for (int i = 0; i < c.count; ++i)
    if (c.sources[i].x != k || c.sources[i].width != want.sources[i].width ||
        qx::MixerSourceName(c.sources[i]) != "picture" + std::to_string(k))
      return false;
  return true;
}

TEST(VideoMixerPublish, PollingReaderNeverTakesAMixedRecord) {
  qxtest::IpcNamespace ipc;
  qx::VideoMixerPublisher publisher;
  // The memory exists before the writer thread starts, so the reader can find it from its first
  // poll.
  ASSERT_TRUE(publisher.Create());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int k = 1; k < 3000; ++k) publisher.Publish(Publication(k));
    done.store(true);
  });
  qx::VideoMixerReader reader;
  int taken = 0, mixed = 0;
  while (!done.load()) {
    qx::VideoMixerConfig c;
    if (reader.Poll(&c)) {
      ++taken;
      if (!Consistent(c)) ++mixed;
    }
  }
  writer.join();
  EXPECT_EQ(mixed, 0);
  // Without this the test would also pass if the reader had never taken a record.
  EXPECT_GT(taken, 0);
}

}  // namespace
