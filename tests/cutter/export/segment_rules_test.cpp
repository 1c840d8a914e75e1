// The segment loop's item rules on a reader the test drives and the manual
// clock: when an item counts as drained (its part covered, something still
// to take, the reader's end, the stall of a reader that may stop without
// saying so) and the start-offset rule of the segment's first item.
#include <gtest/gtest.h>

#include <vector>

#include "cutter/export/segment.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/manual_clock.h"

namespace qx::cutter {
namespace {

class FakeReader : public ItemReader {
 public:
  bool ended = false;
  bool mayStall = true;
  bool Open(const CutItem&, CQue*, CRingBuffer*, uint32_t) override { return true; }
  void Close() override {}
  void SetCrop(bool, int, int, int, int) override {}
  int Seek(double) override { return 1; }
  void StartPlayback(CQue*, CRingBuffer*, int, double) override {}
  void StopPlayback() override {}
  double PlaybackTime() override { return 0; }
  bool GetFrame(uint32_t*) override { return false; }
  void Levels(int* left, int* right) override { *left = *right = 0; }
  bool SoundFormat(int*, int*, int*) override { return false; }
  void StartExport(CQue*, CRingBuffer*, int, int, int, int, double, qx::Event*) override {}
  bool Ended(bool) override { return ended; }
  bool MayStall() const override { return mayStall; }
  bool SetExportPlanar(bool on) override { return !on; }
};

class SegmentRules : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.LoadDefaultSettings();
    inputs.settings = &settings;
    c.rate = 44100;
    c.channels = 2;
    c.bits = 16;
    c.blockBytes = 4096 * 4;
    c.part = 2.0;
    ASSERT_NE(c.ring.Allocate(1 << 20), nullptr);
    auto reader = std::make_unique<FakeReader>();
    fake = reader.get();
    c.reader = std::move(reader);
  }
  void TearDown() override {
    while (c.frames.GetCount() > 0) FreeGrabbedFrame(static_cast<GrabbedFrame*>(c.frames.Pop(0)));
  }
  void QueueFrame(double t) {
    GrabbedFrame* f = AllocGrabbedFrame(2, 2, 16);
    f->time = t;
    c.frames.Push(f);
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
  c.audioTime = 2.0;
  c.lastFrameTime = 2.0;
  EXPECT_TRUE(enc.IsItemDrained(&c));
  // A queued picture or a whole block of sound keeps the item going, even
  // after the reader's end.
  c.audioTime = c.lastFrameTime = 1.0;
  fake->ended = true;
  QueueFrame(1.04);
  EXPECT_FALSE(enc.IsItemDrained(&c));
  FreeGrabbedFrame(static_cast<GrabbedFrame*>(c.frames.Pop(0)));
  const std::vector<uint8_t> block(static_cast<size_t>(c.blockBytes));
  ASSERT_EQ(c.ring.Write(block.data(), c.blockBytes, 0), 1);
  EXPECT_FALSE(enc.IsItemDrained(&c));
  std::vector<uint8_t> sink(block.size());
  c.ring.Read(sink.data(), c.blockBytes, 0);
  // Nothing left and the reader has ended.
  EXPECT_TRUE(enc.IsItemDrained(&c));
  // Less than the sound still wanted counts as nothing to take.
  fake->ended = false;
  fake->mayStall = false;
  ASSERT_EQ(c.ring.Write(block.data(), 100, 0), 1);
  EXPECT_FALSE(enc.IsItemDrained(&c)) << "a reader that never stalls is waited for";
  // No reader at all: drained.
  c.reader.reset();
  EXPECT_TRUE(enc.IsItemDrained(&c));
}

TEST_F(SegmentRules, AReaderThatMayStallEndsAfterASecondWithoutDelivery) {
  c.audioTime = c.lastFrameTime = 0.5;
  EXPECT_FALSE(enc.IsItemDrained(&c)) << "the first empty pass starts the count";
  clock.Advance(kStallMs - 1);
  EXPECT_FALSE(enc.IsItemDrained(&c));
  // A delivery restarts the count (the loop clears it when it takes something).
  c.stallTick = 0;
  EXPECT_FALSE(enc.IsItemDrained(&c));
  clock.Advance(kStallMs - 1);
  EXPECT_FALSE(enc.IsItemDrained(&c));
  clock.Advance(1);
  EXPECT_TRUE(enc.IsItemDrained(&c));
  // The engine never stalls: the same silence does not end its item.
  fake->mayStall = false;
  c.stallTick = 0;
  clock.Advance(10 * kStallMs);
  EXPECT_FALSE(enc.IsItemDrained(&c));
  EXPECT_FALSE(enc.IsItemDrained(&c));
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
    c.startItem = 0;
    c.currentItem = k.item;
    c.startOffset = k.offset;
    c.lastFrameTime = 0;
    c.audioTime = 0;
    QueueFrame(k.time);
    GrabbedFrame* f = enc.PopSegmentFrame(&c);
    ASSERT_NE(f, nullptr);
    EXPECT_NEAR(f->time, k.want, 1e-9);
    EXPECT_NEAR(c.lastFrameTime, k.want, 1e-9);
    FreeGrabbedFrame(f);
  }
}

}  // namespace
}  // namespace qx::cutter
