// Running capture devices: synthetic devices paced on a manual clock into a
// sample grabber (time stamps, the newest-only rule, zoom and pan, open and
// stop cycles while frames flow) and a synthetic tone into the grabber's
// ring at the ring's format.
#include "engine/media/capture/capture_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/media/av/sample_grabber.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "platform/manual_clock.h"
#include "tests/support/hang_bound.h"

namespace {

MediaDevice Synthetic(const char* graph) {
  MediaDevice d;
  d.category = DeviceCategory::kVideoInput;
  d.name = "Synthetic";
  d.inputFormat = "lavfi";
  d.url = graph;
  return d;
}

GrabbedFrame* Take(CQue& q) {
  return static_cast<GrabbedFrame*>(q.Pop(0));
}

void FreeAll(CQue& q) {
  while (q.GetCount() > 0) FreeGrabbedFrame(Take(q));
}

struct VideoRig {
  qx::ManualClock clock;
  CQue queue;
  CSampleGrabberCB grabber;
  VideoCapture capture;
  VideoRig() {
    grabber.videoQueue = &queue;
    grabber.keepNewest = 1;
  }
  ~VideoRig() {
    capture.Stop();
    FreeAll(queue);
  }
  // Advances one frame time at a time until the device has handed over
  // `count` frames in all.
  // Between two frames the delivery thread sleeps on the clock.
  void AdvanceTo(int64_t count) {
    for (int i = 0; i < 1000 && capture.Delivered() < count; ++i) {
      if (!clock.WaitForSleepers(1, qxtest::kHangMs)) {
        ADD_FAILURE() << "the delivery thread did not sleep on the clock again";
        return;
      }
      if (capture.Delivered() < count) clock.Advance(1);
    }
  }
};

TEST(VideoCapture, SyntheticDeviceReportsItsOneFormat) {
  VideoCapture capture;
  ASSERT_TRUE(capture.Open(Synthetic("testsrc2=s=64x48:r=30,format=yuyv422"), CaptureRequest{}));
  EXPECT_EQ(capture.Format().Text(), "64 x 48  30 Frame/Sec (YUYV)");
  ASSERT_TRUE(capture.Open(Synthetic("testsrc2=s=32x24:r=15,format=bgra"), CaptureRequest{}));
  EXPECT_EQ(capture.Format().Text(), "32 x 24  15 Frame/Sec (RGB32)");
  ASSERT_TRUE(capture.Open(Synthetic("testsrc2=s=32x24:r=25,format=yuv420p"), CaptureRequest{}));
  EXPECT_EQ(capture.Format().Text(), "32 x 24  25 Frame/Sec (Unknown Type)");
  EXPECT_FALSE(capture.Open(Synthetic("no_such_filter"), CaptureRequest{}));
  EXPECT_FALSE(capture.IsOpen());
}

// Frames arrive when their time has come on the clock, 1/30 s apart, and a
// consumer that takes only every third frame gets the newest each time:
// what waited is freed, never more than one frame waits.
TEST(VideoCapture, PacedFramesAndTheNewestOnly) {
  VideoRig r;
  ASSERT_TRUE(r.capture.Open(Synthetic("testsrc2=s=64x48:r=30"), CaptureRequest{}));
  ASSERT_TRUE(r.capture.Start(&r.grabber));
  r.AdvanceTo(1);
  ASSERT_EQ(r.capture.Delivered(), 1);
  const uint64_t start = r.clock.Now();
  GrabbedFrame* f = Take(r.queue);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->width, 64);
  EXPECT_EQ(f->height, 48);
  const double t0 = f->time;
  FreeGrabbedFrame(f);
  // Nothing before its time.
  r.clock.Advance(32);
  EXPECT_EQ(r.capture.Delivered(), 1);
  for (int k = 1; k <= 9; ++k) {
    r.AdvanceTo(3 * k + 1);
    EXPECT_EQ(r.capture.Delivered(), 3 * k + 1);
    EXPECT_EQ(r.clock.Now() - start, static_cast<uint64_t>(std::llround(3 * k * 1000.0 / 30)));
    EXPECT_EQ(r.queue.GetCount(), 1);
    f = Take(r.queue);
    ASSERT_NE(f, nullptr);
    EXPECT_NEAR(f->time - t0, 3 * k / 30.0, 1e-6);
    FreeGrabbedFrame(f);
  }
}

// Zoom 200 centred at (0.25, 0.75) shows the picture's lower left quarter
// over the whole frame.
TEST(VideoCapture, ZoomAndPanCropTheRightPixels) {
  VideoRig r;
  // Blue, with the lower left quarter red and a white square in its middle.
  ASSERT_TRUE(r.capture.Open(Synthetic("color=c=blue:s=64x48:r=30,format=yuv444p,"
                                       "drawbox=x=0:y=24:w=32:h=24:c=red:t=fill,"
                                       "drawbox=x=12:y=32:w=8:h=8:c=white:t=fill"),
                             CaptureRequest{}));
  r.grabber.zoom = 200;
  r.grabber.zoomCenterX = 0.25;
  r.grabber.zoomCenterY = 0.75;
  ASSERT_TRUE(r.capture.Start(&r.grabber));
  r.AdvanceTo(1);
  GrabbedFrame* f = Take(r.queue);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->width, 64);
  const auto* p = reinterpret_cast<const uint32_t*>(f->Pixels());
  auto at = [&](int x, int yTop) { return p[static_cast<size_t>(47 - yTop) * 64 + x]; };
  auto isRed = [](uint32_t c) { return (c >> 16 & 0xFF) > 200 && (c >> 8 & 0xFF) < 40 && (c & 0xFF) < 40; };
  auto isWhite = [](uint32_t c) { return (c >> 16 & 0xFF) > 220 && (c >> 8 & 0xFF) > 220 && (c & 0xFF) > 220; };
  // The white square (12..19, 32..39 in the source) is twice as large at
  // (24..39, 16..31); the rest is red, no blue anywhere.
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool inSquare = x >= 24 && x < 40 && y >= 16 && y < 32;
      const bool edge = x >= 22 && x < 42 && y >= 14 && y < 34 && !(x >= 26 && x < 38 && y >= 18 && y < 30);
      if (edge) continue;  // scaled edges blend
      EXPECT_TRUE(inSquare ? isWhite(at(x, y)) : isRed(at(x, y))) << x << "," << y << " " << std::hex << at(x, y);
    }
  }
  FreeGrabbedFrame(f);
}

TEST(VideoCapture, OpenAndStopWhileFramesFlow) {
  VideoRig r;
  for (int cycle = 0; cycle < 4; ++cycle) {
    ASSERT_TRUE(r.capture.Open(Synthetic("testsrc2=s=64x48:r=30"), CaptureRequest{}));
    ASSERT_TRUE(r.capture.Start(&r.grabber));
    r.AdvanceTo(3);
    EXPECT_EQ(r.capture.Delivered(), 3);
    // A consumer takes frames while the device stops.
    GrabbedFrame* f = Take(r.queue);
    FreeGrabbedFrame(f);
    r.capture.Stop();
    EXPECT_FALSE(r.capture.Running());
    EXPECT_FALSE(r.capture.IsOpen());
    EXPECT_LE(r.queue.GetCount(), 1);
    FreeAll(r.queue);
  }
  // A device that was not opened does not start.
  EXPECT_FALSE(r.capture.Start(&r.grabber));
}

// A 48 kHz mono tone reaches the ring as 44.1 kHz stereo 16-bit, converted
// once, its pitch kept.
TEST(SoundCapture, ToneFillsTheRingAtTheRingsFormat) {
  qx::ManualClock clock;
  CRingBuffer ring;
  ring.Allocate(1 << 20);
  ring.Reset();
  CSampleGrabberCB grabber;
  grabber.audioRing = &ring;
  SoundCapture sound;
  MediaDevice tone = Synthetic("sine=f=1000:r=48000");
  tone.category = DeviceCategory::kAudioInput;
  ASSERT_TRUE(sound.Open(tone));
  EXPECT_EQ(sound.Rate(), 48000);
  EXPECT_EQ(sound.Channels(), 1);
  EXPECT_EQ(sound.Bits(), 16);
  ASSERT_TRUE(sound.Start(&grabber, 44100, 2, 16));
  ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
  clock.Advance(1000);
  const int32_t used = ring.GetUsed();
  // One second, give or take the device's last block (1024 samples).
  EXPECT_NEAR(used, 176400, 1024 * 4 * 44100 / 48000 + 8);
  std::vector<int16_t> pcm(static_cast<size_t>(used) / 2);
  ring.Read(pcm.data(), used, 0);
  sound.Stop();
  // Rising zero crossings of the left channel, skipping the first 10 ms.
  int crossings = 0;
  const size_t frames = pcm.size() / 2;
  size_t first = 0, last = 0;
  for (size_t i = 441 + 1; i < frames; ++i) {
    if (pcm[2 * (i - 1)] < 0 && pcm[2 * i] >= 0) {
      if (!crossings) first = i;
      last = i;
      ++crossings;
    }
    EXPECT_EQ(pcm[2 * i], pcm[2 * i + 1]);
  }
  ASSERT_GT(crossings, 100);
  const double hz = (crossings - 1) * 44100.0 / double(last - first);
  EXPECT_NEAR(hz, 1000.0, 20.0);
}

}  // namespace
