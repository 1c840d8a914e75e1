// CSampleGrabberCB driven directly with synthetic buffers: skip and offset,
// decimation, pacing, regions, output formats, zoom, sound conversion, sound
// blocks larger than the ring.
#include "engine/media/av/sample_grabber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/pixel/colour.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"
#include "tests/support/hang_bound.h"

namespace {

// A bottom-up BGR24 picture with rows padded to 4 bytes; pixel (x, y) in
// top-down coordinates gets colour(x, y) as 0xRRGGBB.
template <typename Colour>
std::vector<uint8_t> Rgb24(int w, int h, Colour colour) {
  const int stride = (w * 3 + 3) & ~3;
  std::vector<uint8_t> b(static_cast<size_t>(stride) * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = colour(x, y);
      uint8_t* p = &b[static_cast<size_t>(h - 1 - y) * stride + x * 3];
      p[0] = c & 0xFF;
      p[1] = c >> 8 & 0xFF;
      p[2] = c >> 16 & 0xFF;
    }
  return b;
}

std::vector<uint8_t> Solid(int w, int h, uint32_t c) {
  return Rgb24(w, h, [c](int, int) { return c; });
}

void Drain(CQue& q) {
  while (void* f = q.Pop(0)) FreeGrabbedFrame(static_cast<GrabbedFrame*>(f));
}

// A video callback for w x h RGB24 buffers into q.
void SetUpVideo(CSampleGrabberCB& cb, CQue& q, int w, int h) {
  cb.videoQueue = &q;
  cb.sourceWidth = w;
  cb.sourceHeight = h;
  cb.subtype = kSubtypeRgb24;
}

// Crops to the rectangle (inclusive, top-down coordinates).
void Crop(CSampleGrabberCB& cb, int left, int top, int right, int bottom) {
  cb.cropOn = 1;
  cb.cropLeft = left;
  cb.cropTop = top;
  cb.cropRight = right;
  cb.cropBottom = bottom;
}

const uint32_t* Pixels(const GrabbedFrame* f) {
  return reinterpret_cast<const uint32_t*>(f->Pixels());
}

// Near white / near the dark grey of the zoom picture (the resampler may round
// a level down by one).
bool White(uint32_t p) {
  return (p & 0xFFFFFF) >= 0xFDFDFD && (p & 0xFF) >= 0xFD && (p >> 8 & 0xFF) >= 0xFD;
}
bool Dark(uint32_t p) {
  return (p & 0xFF) <= 0x22 && (p >> 8 & 0xFF) <= 0x22 && (p >> 16 & 0xFF) <= 0x22;
}

}  // namespace

TEST(SampleGrabber, SkipAfterASeekDropsThePrimingSampleAndTheRemainder) {
  CSampleGrabberCB cb;
  CQue q;
  SetUpVideo(cb, q, 2, 2);
  cb.skipRemaining = 0.5;
  cb.timeOffset = 0.5;
  cb.lastTimeForSkip = -1;
  const auto buf = Solid(2, 2, 0x102030);
  std::vector<double> delivered;
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(cb.BufferCB(1.0 + 0.04 * i, buf.data(), static_cast<long>(buf.size())), 0);
    while (auto* f = static_cast<GrabbedFrame*>(q.Pop(0))) {
      delivered.push_back(double{f->time});
      if (delivered.size() == 1) {
        EXPECT_EQ(i, 13);  // the 14th sample is the first delivered
      }
      FreeGrabbedFrame(f);
    }
  }
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_NEAR(delivered[0], 1.0 + 0.04 * 13 - 0.5, 1e-9);  // reduced by the time offset
  EXPECT_NEAR(delivered[2], 1.0 + 0.04 * 15 - 0.5, 1e-9);
}

TEST(SampleGrabber, DecimationQueuesAboutEveryThirdFrameAt30PerSecond) {
  CSampleGrabberCB cb;
  CQue q;
  SetUpVideo(cb, q, 2, 2);
  cb.frameInterval = 0.1;
  cb.timeBase = 5.0;
  const auto buf = Solid(2, 2, 0x102030);
  std::vector<double> times;
  for (int i = 0; i < 30; ++i) {
    cb.BufferCB(5.0 + i / 30.0, buf.data(), static_cast<long>(buf.size()));
    while (auto* f = static_cast<GrabbedFrame*>(q.Pop(0))) {
      times.push_back(double{f->time});
      FreeGrabbedFrame(f);
    }
  }
  ASSERT_EQ(times.size(), 10u);
  EXPECT_NEAR(times[0], 0.0, 1e-9);  // the time base is taken off; the first frame always goes
  for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.1, 0.034);
  // After a seek the decimation restarts with the next frame.
  cb.decimationStart = -1;
  cb.framesSinceDecimationStart = 0;
  cb.BufferCB(5.0 + 0.01, buf.data(), static_cast<long>(buf.size()));
  EXPECT_EQ(q.GetCount(), 1);
  Drain(q);
}

TEST(SampleGrabber, NonBlockingNeverLetsMoreThanTwoFramesWait) {
  CSampleGrabberCB cb;
  CQue q;
  SetUpVideo(cb, q, 4, 4);
  const auto buf = Solid(4, 4, 0x808080);
  for (int i = 0; i < 10; ++i) cb.BufferCB(i * 0.04, buf.data(), static_cast<long>(buf.size()));
  EXPECT_EQ(q.GetCount(), 2);
  auto* f = static_cast<GrabbedFrame*>(q.Pop(0));
  EXPECT_NEAR(f->time, 0.0, 1e-9);  // the first two stayed, the rest were dropped
  FreeGrabbedFrame(f);
  Drain(q);
}

TEST(SampleGrabber, BlockingWaitsForRoomAndEndsWhenBlockingIsCleared) {
  CSampleGrabberCB cb;
  CQue q, encoder;
  SetUpVideo(cb, q, 4, 4);
  cb.encoderQueue = &encoder;
  cb.blocking = 1;
  const auto buf = Solid(4, 4, 0x808080);
  std::atomic<int> done{0};
  std::atomic<int> maxSeen{0};
  std::thread producer([&] {
    for (int i = 0; i < 20; ++i) {
      cb.BufferCB(i * 0.04, buf.data(), static_cast<long>(buf.size()));
      maxSeen = std::max(maxSeen.load(), encoder.GetCount());
    }
    done = 1;
  });
  int got = 0;
  while (got < 20) {
    auto* f = static_cast<GrabbedFrame*>(encoder.Pop(qxtest::kHangMs));
    ASSERT_NE(f, nullptr);
    EXPECT_NEAR(f->time, got * 0.04, 1e-9);  // every frame, in order
    FreeGrabbedFrame(f);
    ++got;
    qx::SleepMs(1);
  }
  producer.join();
  EXPECT_EQ(maxSeen.load(), 1);
  EXPECT_EQ(q.GetCount(), 0);

  // A producer waiting for a consumer that never comes is let go by clearing blocking.
  cb.encoderQueue = nullptr;
  for (int i = 0; i < 2; ++i) cb.BufferCB(i, buf.data(), static_cast<long>(buf.size()));
  ASSERT_EQ(q.GetCount(), 2);
  std::thread stuck([&] { cb.BufferCB(9, buf.data(), static_cast<long>(buf.size())); });
  qx::SleepMs(20);
  cb.blocking = 0;
  stuck.join();
  EXPECT_EQ(q.GetCount(), 2);  // the waiting sample was dropped

  // So is it by the release of the graph, with blocking still set.
  cb.blocking = 1;
  std::thread held([&] { cb.BufferCB(10, buf.data(), static_cast<long>(buf.size())); });
  qx::SleepMs(20);
  cb.release = 1;
  held.join();
  cb.release = 0;
  EXPECT_EQ(q.GetCount(), 2);
  Drain(q);
}

TEST(SampleGrabber, CropRegionsAndOpaqueBlackOutside) {
  const int w = 6, h = 4;
  auto colour = [](int x, int y) { return static_cast<uint32_t>(0x010000 * (x + 1) + 0x000100 * (y + 1)); };
  const auto buf = Rgb24(w, h, colour);
  CSampleGrabberCB cb;
  CQue q;
  SetUpVideo(cb, q, w, h);
  cb.BufferCB(0, buf.data(), static_cast<long>(buf.size()));
  auto* plain = static_cast<GrabbedFrame*>(q.Pop(0));
  ASSERT_NE(plain, nullptr);
  // Bottom-up: the first row in memory is the picture's last row.
  EXPECT_EQ(Pixels(plain)[0], 0xFF000000u | colour(0, h - 1));
  EXPECT_EQ(Pixels(plain)[(h - 1) * w + 2], 0xFF000000u | colour(2, 0));

  // The whole picture as crop rectangle gives the same picture.
  Crop(cb, 0, 0, w - 1, h - 1);
  cb.BufferCB(0, buf.data(), static_cast<long>(buf.size()));
  auto* same = static_cast<GrabbedFrame*>(q.Pop(0));
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(std::memcmp(Pixels(plain), Pixels(same), w * h * 4), 0);

  // A rectangle reaching past the right and top edges.
  Crop(cb, 4, -1, 7, 1);
  cb.BufferCB(0, buf.data(), static_cast<long>(buf.size()));
  auto* cut = static_cast<GrabbedFrame*>(q.Pop(0));
  ASSERT_NE(cut, nullptr);
  ASSERT_EQ(cut->width, 4);
  ASSERT_EQ(cut->height, 3);
  // Rows bottom-up: row 0 is picture row 1, row 2 is picture row -1 (outside).
  EXPECT_EQ(Pixels(cut)[0], 0xFF000000u | colour(4, 1));
  EXPECT_EQ(Pixels(cut)[1], 0xFF000000u | colour(5, 1));
  EXPECT_EQ(Pixels(cut)[2], 0xFF000000u);
  EXPECT_EQ(Pixels(cut)[4 + 1], 0xFF000000u | colour(5, 0));
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Pixels(cut)[8 + c], 0xFF000000u);
  for (auto* f : {plain, same, cut}) FreeGrabbedFrame(f);
}

TEST(SampleGrabber, OutputFormatsAndSubtypes) {
  // Format 3 of a 2-row picture swaps the rows of format 0.
  const auto buf = Rgb24(2, 2, [](int x, int y) { return y == 0 ? 0xFF0000u + x : 0x0000FFu; });
  CSampleGrabberCB cb;
  CQue q;
  SetUpVideo(cb, q, 2, 2);
  cb.BufferCB(0, buf.data(), static_cast<long>(buf.size()));
  cb.outputFormat = 3;
  cb.BufferCB(0, buf.data(), static_cast<long>(buf.size()));
  auto* f0 = static_cast<GrabbedFrame*>(q.Pop(0));
  auto* f3 = static_cast<GrabbedFrame*>(q.Pop(0));
  ASSERT_TRUE(f0 && f3);
  EXPECT_EQ(std::memcmp(Pixels(f0), Pixels(f3) + 2, 8), 0);
  EXPECT_EQ(std::memcmp(Pixels(f0) + 2, Pixels(f3), 8), 0);
  FreeGrabbedFrame(f0);
  FreeGrabbedFrame(f3);

  // Planar formats: a red picture; format 1 in I420 order with codec YUV,
  // format 2 in YV12 order with standard YUV. Both put the high chroma value
  // second (the flavour exchange and the plane order undo each other) but
  // differ in the values.
  const auto red = Solid(4, 4, 0xFF0000);
  uint8_t second[3], third[3];
  for (int format : {1, 2}) {
    cb.outputFormat = format;
    cb.sourceWidth = cb.sourceHeight = 4;
    cb.BufferCB(0, red.data(), static_cast<long>(red.size()));
    auto* f = static_cast<GrabbedFrame*>(q.Pop(0));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(GrabbedFramePixelBytes(4, 4, format), 24u);
    second[format] = f->Pixels()[16];
    third[format] = f->Pixels()[20];
    FreeGrabbedFrame(f);
  }
  EXPECT_GT(second[1], 200);  // codec U of red (red in the blue role)
  EXPECT_LT(third[1], 128);
  EXPECT_GT(second[2], 200);  // standard V of red
  EXPECT_LT(third[2], 128);
  EXPECT_NE(third[1], third[2]);

  // I420 and YUY2 buffers of mid grey decode to grey; YUY2 with alpha 255.
  cb.outputFormat = 0;
  std::vector<uint8_t> i420(4 * 4 + 2 * 4, 128);
  std::fill(i420.begin(), i420.begin() + 16, 126);
  cb.subtype = kSubtypeI420;
  cb.BufferCB(0, i420.data(), static_cast<long>(i420.size()));
  std::vector<uint8_t> yuy2(4 * 4 * 2, 128);
  cb.subtype = kSubtypeYuy2;
  cb.BufferCB(0, yuy2.data(), static_cast<long>(yuy2.size()));
  auto* fi = static_cast<GrabbedFrame*>(q.Pop(0));
  auto* fy = static_cast<GrabbedFrame*>(q.Pop(0));
  ASSERT_TRUE(fi && fy);
  EXPECT_NEAR(static_cast<int>(Pixels(fi)[5] & 0xFF), 127, 2);
  EXPECT_NEAR(static_cast<int>(Pixels(fy)[5] & 0xFF), 129, 2);
  EXPECT_EQ(Pixels(fy)[5] >> 24, 0xFFu);
  FreeGrabbedFrame(fi);
  FreeGrabbedFrame(fy);

  // A buffer shorter than its picture is dropped.
  cb.BufferCB(0, yuy2.data(), 10);
  EXPECT_EQ(q.GetCount(), 0);
}

// Planar buffers that go out planar keep their levels: the standard
// output is the planes themselves (V before U), the codec output the flavour
// exchange, which keeps a grey's luma exactly. Through 32-bit pixels white
// 235 came out 233 and mid grey 128 as 126. A crop, or a size the planar
// route does not take, still goes through 32-bit pixels and comes out whole.
TEST(SampleGrabber, PlanarBuffersKeepTheirLevelsInPlanarOutputs) {
  const int w = 8, h = 4;
  std::vector<uint8_t> grey(w * h + 2 * (w / 2) * (h / 2), 128);
  for (int i = 0; i < w * h; ++i) grey[i] = static_cast<uint8_t>(16 + i * 219 / (w * h - 1));  // 16 .. 235
  std::vector<uint8_t> colour = grey;
  for (size_t i = w * h; i < colour.size(); ++i) colour[i] = static_cast<uint8_t>(60 + i * 7 % 140);
  const uint8_t* cu = colour.data() + w * h;
  const uint8_t* cv = cu + (w / 2) * (h / 2);

  CSampleGrabberCB cb;
  CQue q;
  SetUpVideo(cb, q, w, h);
  cb.subtype = kSubtypeI420;
  for (int format : {1, 2}) {
    SCOPED_TRACE(format);
    cb.outputFormat = format;
    cb.BufferCB(0, grey.data(), static_cast<long>(grey.size()));
    cb.BufferCB(0, colour.data(), static_cast<long>(colour.size()));
    auto* g = static_cast<GrabbedFrame*>(q.Pop(0));
    auto* c = static_cast<GrabbedFrame*>(q.Pop(0));
    ASSERT_TRUE(g && c);
    EXPECT_EQ(g->Format(), ToFrameFormat(static_cast<GrabbedFrameFormat>(format)));
    EXPECT_EQ(std::memcmp(g->Pixels(), grey.data(), grey.size()), 0);  // grey: every plane as it came
    std::vector<uint8_t> want(colour.size());
    if (format == 1) {
      ConvertPlanar420Planes(colour.data(), cu, cv, want.data(), want.data() + w * h,
                             want.data() + w * h + (w / 2) * (h / 2), w, h, w, h, 0);
    } else {
      CopyPlanar420(colour.data(), cv, cu, want.data(), w, w, h, 0);
    }
    EXPECT_EQ(std::memcmp(c->Pixels(), want.data(), want.size()), 0);
    FreeGrabbedFrame(g);
    FreeGrabbedFrame(c);
  }

  // Cropped to 4 x 2: the 32-bit route, the frame of the crop's size.
  cb.outputFormat = 1;
  Crop(cb, 2, 1, 5, 2);
  cb.BufferCB(0, grey.data(), static_cast<long>(grey.size()));
  auto* f = static_cast<GrabbedFrame*>(q.Pop(0));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->width, 4);
  EXPECT_EQ(f->height, 2);
  FreeGrabbedFrame(f);
  // A buffer too short for its planes is dropped on either route.
  cb.cropOn = 0;
  cb.BufferCB(0, grey.data(), static_cast<long>(grey.size() - 1));
  EXPECT_EQ(q.GetCount(), 0);
}

TEST(SampleGrabber, ZoomMagnifiesTheWindowAroundTheCentre) {
  const int w = 640, h = 480;
  // White inside the 320 x 240 window at (160, 120), dark grey outside.
  const auto buf =
      Rgb24(w, h, [](int x, int y) { return x >= 160 && x < 480 && y >= 120 && y < 360 ? 0xFFFFFFu : 0x202020u; });
  CSampleGrabberCB cb;
  CQue q;
  SetUpVideo(cb, q, w, h);
  cb.zoom = 200;
  cb.BufferCB(0, buf.data(), static_cast<long>(buf.size()));
  auto* f = static_cast<GrabbedFrame*>(q.Pop(0));
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->width, w);
  int white = 0;
  for (int i = 0; i < w * h; ++i) white += White(Pixels(f)[i]);
  EXPECT_EQ(white, w * h);
  FreeGrabbedFrame(f);

  // Centre (0, 0): the window is kept inside the picture at its top-left
  // corner, which is dark; below 100 the zoom counts as 100.
  cb.zoomCenterX = 0.0;
  cb.zoomCenterY = 0.0;
  cb.BufferCB(0, buf.data(), static_cast<long>(buf.size()));
  f = static_cast<GrabbedFrame*>(q.Pop(0));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(Dark(Pixels(f)[(h - 1) * w]));     // top-left
  EXPECT_TRUE(White(Pixels(f)[0 * w + w - 1]));  // bottom-right: the window's corner at (319, 239)
  FreeGrabbedFrame(f);
  cb.zoom = 50;
  cb.BufferCB(0, buf.data(), static_cast<long>(buf.size()));
  f = static_cast<GrabbedFrame*>(q.Pop(0));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Pixels(f)[(h / 2) * w + w / 2], 0xFFFFFFFFu);  // a plain copy
  EXPECT_EQ(Pixels(f)[0], 0xFF202020u);
  FreeGrabbedFrame(f);
}

TEST(SampleGrabber, SoundIsConvertedIntoTheRingWhateverTheBlockSize) {
  CSampleGrabberCB cb;
  CRingBuffer ring;
  ring.Allocate(1 << 21);
  ring.Reset();
  cb.audioRing = &ring;
  cb.SetAudioConversion(44100, 2, 16, 22050, 1, 16);
  // One block of 2 s of stereo sound (352800 bytes, beyond any fixed buffer).
  std::vector<int16_t> pcm(88200 * 2);
  for (size_t i = 0; i < pcm.size(); i += 2) {
    pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (i / 2) / 44100.0));
    pcm[i + 1] = pcm[i];
  }
  cb.BufferCB(0.5, reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<long>(pcm.size() * 2));
  EXPECT_NEAR(ring.GetUsed(), 44100 * 2, 4);
  EXPECT_EQ(cb.lastAudioLength.load(), static_cast<int32_t>(pcm.size() * 2));
  EXPECT_DOUBLE_EQ(cb.lastAudioTime.load(), 0.5);
  std::vector<int16_t> out(44100);
  ring.Read(out.data(), 88200, 0);
  int peak = 0;
  for (int16_t v : out) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_NEAR(peak, 8000, 300);
  // Equal formats pass unchanged.
  cb.SetAudioConversion(44100, 2, 16, 44100, 2, 16);
  cb.BufferCB(0.6, reinterpret_cast<const uint8_t*>(pcm.data()), 4000);
  EXPECT_EQ(ring.GetUsed(), 4000);
}

TEST(SampleGrabber, PauseHoldsTheCallerUntilReleased) {
  CSampleGrabberCB cb;
  CQue q;
  SetUpVideo(cb, q, 2, 2);
  const auto buf = Solid(2, 2, 0x808080);
  cb.pause = 1;
  cb.pauseAcknowledge = 1;
  std::atomic<int> returned{0};
  std::thread t([&] {
    cb.BufferCB(0, buf.data(), static_cast<long>(buf.size()));
    returned = 1;
  });
  qxtest::WaitUntil([&] { return cb.pauseAcknowledge.load() == 0; });
  EXPECT_EQ(cb.pauseAcknowledge.load(), 0);
  qx::SleepMs(30);
  EXPECT_EQ(returned.load(), 0);
  cb.pause = 0;
  t.join();
  EXPECT_EQ(q.GetCount(), 1);
  Drain(q);
}

namespace {

// Bytes without a short period, so that a gap or a repeat shows.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> b(n);
  uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// Reads a ring on its own thread until `want` bytes came, or the producer is
// done and the ring is empty.
class RingReader {
 public:
  RingReader(CRingBuffer& ring, size_t want, const std::atomic<int>& producerDone)
      : thread_([this, &ring, want, &producerDone] {
          uint8_t buf[1000];
          while (got.size() < want) {
            const int n = ring.Read(buf, static_cast<int>(std::min<size_t>(sizeof buf, want - got.size())), 0);
            if (n > 0) {
              got.insert(got.end(), buf, buf + n);
            } else if (producerDone.load() && ring.GetUsed() == 0) {
              break;
            } else {
              qx::SleepMs(1);
            }
          }
        }) {}
  void Join() { thread_.join(); }
  std::vector<uint8_t> got;

 private:
  std::thread thread_;
};

}  // namespace

TEST(SampleGrabber, SoundBlocksLargerThanTheRingArriveWhole) {
  const auto block = Pattern(50000);
  {
    // Blocking: the block goes in as the consumer makes room; a pause while
    // it waits holds it without writing over what the consumer has not read.
    CSampleGrabberCB cb;
    CRingBuffer ring;
    ring.Allocate(4096);
    ring.Reset();
    cb.audioRing = &ring;
    cb.blocking = 1;
    std::atomic<int> done{0};
    std::thread producer([&] {
      cb.BufferCB(0, block.data(), static_cast<long>(block.size()));
      done = 1;
    });
    qxtest::WaitUntil([&] { return ring.GetFree() < 24 || done.load(); });
    EXPECT_LT(ring.GetFree(), 24) << "the block must wait for room, not be dropped";
    cb.pauseAcknowledge = 1;
    cb.pause = 1;
    qxtest::WaitUntil([&] { return cb.pauseAcknowledge.load() == 0; });
    EXPECT_EQ(cb.pauseAcknowledge.load(), 0);
    EXPECT_EQ(done.load(), 0);
    cb.pause = 0;
    RingReader drain(ring, block.size(), done);
    producer.join();
    drain.Join();
    EXPECT_TRUE(drain.got == block) << drain.got.size() << " bytes came";
    EXPECT_EQ(cb.holding.load(), 0);
  }
  {
    // A redirect to a ring smaller than what waits in the old one.
    CSampleGrabberCB cb;
    CRingBuffer old, small;
    old.Allocate(1 << 20);
    old.Reset();
    small.Allocate(4096);
    small.Reset();
    ASSERT_EQ(old.Write(block.data(), static_cast<int32_t>(block.size()), 0), 1);
    cb.audioRing = &old;
    std::atomic<int> done{0};
    RingReader drain(small, block.size(), done);
    cb.Redirect(nullptr, &small);
    done = 1;
    drain.Join();
    EXPECT_TRUE(drain.got == block) << drain.got.size() << " bytes came";
    EXPECT_EQ(cb.audioRing.load(), &small);
  }
  {
    // Non-blocking: what the ring can hold of the block is its newest part.
    CSampleGrabberCB cb;
    CRingBuffer ring;
    ring.Allocate(4096);
    ring.Reset();
    cb.audioRing = &ring;
    cb.BufferCB(0, block.data(), 10000);
    const int used = ring.GetUsed();
    EXPECT_GE(used, 4096 - 24);
    std::vector<uint8_t> got(static_cast<size_t>(used));
    ASSERT_EQ(ring.Read(got.data(), used, 0), used);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), block.begin() + (10000 - used)));
  }
}
