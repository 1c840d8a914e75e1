// The segment loop's item rules on a reader the test drives and the manual
// clock: when an item counts as drained (its part covered, something still
// to take, the reader's end, the stall of a reader that may stop without
// saying so) and the start-offset rule of the segment's first item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cutter/export/segment.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/manual_clock.h"
#include "tests/cutter/export/export_test_support.h"

namespace qx::cutter {
namespace {

class FakeReader : public exporttest::StubItemReader {
 public:
  bool ended = false;
  bool mayStall = true;
  uint64_t activity = 0;
  bool Ended(bool) override { return ended; }
  bool MayStall() const override { return mayStall; }
  uint64_t Activity() const override { return activity; }
};

class SegmentRules : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.LoadDefaultSettings();
    inputs.settings = &settings;
    c.sound.rate = 44100;
    c.sound.channels = 2;
    c.sound.bits = 16;
    c.sound.blockBytes = 4096 * 4;
    c.item.part = 2.0;
    ASSERT_NE(c.source.ring.Allocate(1 << 20), nullptr);
    auto reader = std::make_unique<FakeReader>();
    fake = reader.get();
    c.source.reader = std::move(reader);
  }
  void TearDown() override {
    while (c.source.frames.GetCount() > 0) FreeGrabbedFrame(static_cast<GrabbedFrame*>(c.source.frames.Pop(0)));
  }
  void QueueFrame(double t) {
    GrabbedFrame* f = AllocGrabbedFrame(2, 2, 16);
    f->time = t;
    c.source.frames.Push(f);
  }

  qx::ManualClock clock;
  CutterSettings settings;
  ExportInputs inputs;
  ExportJob job{nullptr};
  SegmentEncoder enc{job, inputs};
  SegmentEncodeContext c;
  FakeReader* fake = nullptr;
};

TEST_F(SegmentRules, DrainedWhenCoveredEndedOrNothingLeftToTake) {
  // Covered: sound and picture reached the part.
  c.item.audioTime = 2.0;
  c.item.lastFrameTime = 2.0;
  EXPECT_TRUE(enc.IsItemDrained(&c));
  // A queued picture or a whole block of sound keeps the item going, even
  // after the reader's end.
  c.item.audioTime = c.item.lastFrameTime = 1.0;
  fake->ended = true;
  QueueFrame(1.04);
  EXPECT_FALSE(enc.IsItemDrained(&c));
  FreeGrabbedFrame(static_cast<GrabbedFrame*>(c.source.frames.Pop(0)));
  const std::vector<uint8_t> block(static_cast<size_t>(c.sound.blockBytes));
  ASSERT_EQ(c.source.ring.Write(block.data(), c.sound.blockBytes, 0), 1);
  EXPECT_FALSE(enc.IsItemDrained(&c));
  std::vector<uint8_t> sink(block.size());
  c.source.ring.Read(sink.data(), c.sound.blockBytes, 0);
  // Nothing left and the reader has ended.
  EXPECT_TRUE(enc.IsItemDrained(&c));
  // Less than the sound still wanted counts as nothing to take.
  fake->ended = false;
  fake->mayStall = false;
  ASSERT_EQ(c.source.ring.Write(block.data(), 100, 0), 1);
  EXPECT_FALSE(enc.IsItemDrained(&c)) << "a reader that never stalls is waited for";
  // No reader at all (or one that has ended): the sound left is taken,
  // though shorter than a block, and then the item is drained.
  c.source.reader.reset();
  EXPECT_FALSE(enc.IsItemDrained(&c));
  c.sound.work0.resize(static_cast<size_t>(c.sound.blockBytes));
  EXPECT_EQ(enc.PopSegmentAudio(&c), 100);
  EXPECT_TRUE(enc.IsItemDrained(&c));
}

TEST_F(SegmentRules, AReaderThatMayStallEndsAfterASecondWithoutDelivery) {
  c.item.audioTime = c.item.lastFrameTime = 0.5;
  EXPECT_FALSE(enc.IsItemDrained(&c)) << "the first empty pass starts the count";
  clock.Advance(kStallMs - 1);
  EXPECT_FALSE(enc.IsItemDrained(&c));
  // A delivery restarts the count (the loop clears it when it takes something).
  c.item.stallTick = 0;
  EXPECT_FALSE(enc.IsItemDrained(&c));
  clock.Advance(kStallMs - 1);
  EXPECT_FALSE(enc.IsItemDrained(&c));
  clock.Advance(1);
  EXPECT_TRUE(enc.IsItemDrained(&c));
  // The engine never stalls: the same silence does not end its item.
  fake->mayStall = false;
  c.item.stallTick = 0;
  clock.Advance(10 * kStallMs);
  EXPECT_FALSE(enc.IsItemDrained(&c));
  EXPECT_FALSE(enc.IsItemDrained(&c));
}

TEST_F(SegmentRules, AReaderStillDecodingIsLateNotStalled) {
  // On a loaded machine a reader can take seconds for its first picture
  // while it demuxes and decodes: the item must wait for it, or the segment
  // ends with no picture at all.
  c.item.audioTime = c.item.lastFrameTime = 0;
  EXPECT_FALSE(enc.IsItemDrained(&c));
  for (int step = 0; step < 10; ++step) {
    fake->activity += 3;
    clock.Advance(kStallMs);
    EXPECT_FALSE(enc.IsItemDrained(&c)) << "pass " << step;
  }
  // The count stands still: a second later the reader counts as stalled.
  clock.Advance(kStallMs - 1);
  EXPECT_FALSE(enc.IsItemDrained(&c));
  clock.Advance(1);
  EXPECT_TRUE(enc.IsItemDrained(&c));
}

// Records what the segment loop hands its writer.
class RecordingSegmentWriter : public SegmentWriter {
 public:
  std::string calls;  // 'F' a picture, 'R' a repeat
  std::vector<uint32_t> firstPicture;
  int32_t pixels = 0;
  bool WriteFrame(const void* picture) override {
    if (calls.empty() && pixels > 0) {
      const auto* p = static_cast<const uint32_t*>(picture);
      firstPicture.assign(p, p + pixels);
    }
    calls += 'F';
    return true;
  }
  bool WriteRepeat() override {
    calls += 'R';
    return true;
  }
  bool WriteAudio(const void*, int32_t) override { return true; }
};

TEST_F(SegmentRules, ASegmentWithoutPicturesStartsWithAWholeOne) {
  // An item that gives no picture before its end (here its reader cannot
  // open; on a loaded machine, one ended by the stall rule) still fills its
  // part with pictures. The first must be a whole picture: a repeat there is
  // a delta with nothing before it, and the file cannot be decoded.
  CutItemInfo info;
  info.path = "/nonexistent/segment-rules-missing.mp4";
  info.kind = kKindMediaFoundation;
  info.streams = kStreamVideo | kStreamAudio;
  info.sourceEnd = info.sourceLength = 0.2;
  info.frameDuration = 0.1;
  info.width = 8;
  info.height = 4;
  ASSERT_GE(inputs.list.AddItem(info), 0);
  job.segmentCount = 1;
  job.segments[0].span = SegmentSpan{0, 0.2, 0, 0, 0, 0.2};
  c.source.reader.reset();
  ASSERT_TRUE(enc.InitSegmentContext(&c, 0));
  RecordingSegmentWriter w;
  w.pixels = c.picture.outWidth * c.picture.outHeight;
  ASSERT_EQ(w.pixels, 32);
  EXPECT_TRUE(enc.RunItems(&c, 0, w));
  EXPECT_EQ(w.calls, "FR");
  EXPECT_EQ(w.firstPicture, std::vector<uint32_t>(32, 0u)) << "black";
  enc.FreeSegmentContextBuffers(&c);
}

TEST_F(SegmentRules, StartOffsetAppliesOnTheFirstItemOnly) {
  struct Case {
    int item;       // the current item (the segment starts in item 0)
    double offset;  // the segment's start offset in it
    double time;    // the frame's time from the reader
    double want;    // its time in the part
  } cases[] = {
      {0, 0.5, 0.54, 0.04},   // reader times from the item's start
      {0, 0.5, 0.04, 0.04},   // a reader that counts from the seek: kept
      {0, 0.05, 0.06, 0.01},  // at or past the offset: moved
      {1, 0.5, 0.54, 0.54},   // later items start at their beginning
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "item " << k.item << " offset " << k.offset << " time " << k.time);
    c.span.startItem = 0;
    c.item.index = k.item;
    c.span.startOffset = k.offset;
    c.item.lastFrameTime = 0;
    c.item.audioTime = 0;
    QueueFrame(k.time);
    GrabbedFrame* f = enc.PopSegmentFrame(&c);
    ASSERT_NE(f, nullptr);
    EXPECT_NEAR(f->time, k.want, 1e-9);
    EXPECT_NEAR(c.item.lastFrameTime, k.want, 1e-9);
    FreeGrabbedFrame(f);
  }
}

}  // namespace
}  // namespace qx::cutter
