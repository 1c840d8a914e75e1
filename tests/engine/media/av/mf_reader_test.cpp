// CMfReader: open results and formats, the codec list, seeking, output
// picture formats, sound conversion and down-mix, the playback thread.
#include "engine/media/av/mf_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/media/av/av_source.h"
#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/reader_common.h"
#include "engine/pixel/colour.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"
#include "tests/engine/media/av/av_fixtures.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace {

using avtest::Fcc;
using avtest::FreeAll;

// The counter frame a top-down or bottom-up RGB32 picture shows (its centre pixel).
int FrameOf(const uint32_t* pixels, int w, int h) {
  return avtest::CounterFrameOf(static_cast<uint8_t>(pixels[(h / 2) * w + w / 2] >> 8));
}

int CurrentFrame(CMfReader& r) {
  const int w = r.videoHeader.biWidth, h = r.videoHeader.biHeight;
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  if (!r.GetFrame(px.data())) return -1;
  return FrameOf(px.data(), w, h);
}

}  // namespace

TEST(MfReader, OpenResultsFormatsAndCodecIds) {
  struct Case {
    const char* name;
    int32_t result;
    uint32_t videoCodec;
    int32_t audioCodec;
  };
  const Case cases[] = {
      {"counter.mp4", 3, Fcc("H264"), 20481},
      {"counter.mkv", 3, Fcc("MP4V"), 20492},
      {"counter.avi", 3, Fcc("MJPG"), 20495},
      {"counter.wmv", 3, Fcc("WMV2"), 20498},
      {"ffv1.mkv", 2, 0, 20495},  // a coding outside the list: sound only
      {"tone.mp3", 2, 0, 20492},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AV_REQUIRE_FIXTURE(path, c.name);
    EXPECT_EQ(CMfReader().Probe(path.c_str()), c.result);
    CMfReader r;
    ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, nullptr, 0, 0, 0), c.result);
    EXPECT_EQ(r.hasVideo, c.result & 1);
    EXPECT_EQ(r.streamCount, c.result == 3 ? 2 : 1);
    EXPECT_EQ(r.videoCodec, c.videoCodec);
    EXPECT_EQ(r.audioCodecId, c.audioCodec);
    EXPECT_EQ(r.outputAudioFormat.wFormatTag, 1);
    EXPECT_EQ(r.outputAudioFormat.nChannels, 2);
    EXPECT_EQ(r.outputAudioFormat.wBitsPerSample, 16);
    EXPECT_EQ(r.outputAudioFormat.nBlockAlign, 4);
    EXPECT_EQ(+r.outputAudioFormat.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(r.nativeAudioFormat.format.wFormatTag, 0);  // stereo 16-bit is not extensible
    if (c.result & 1) {
      EXPECT_EQ(r.decoderKind, kMfKindYv12);
      EXPECT_EQ(+r.videoHeader.biWidth, avtest::kCounterWidth);
      EXPECT_EQ(+r.videoHeader.biHeight, avtest::kCounterHeight);
      EXPECT_EQ(r.videoHeader.biBitCount, 32);
      EXPECT_NEAR(r.framesPerSecond, 30.0, 1e-6);
      EXPECT_EQ(r.frameDurationUs, 33333);
      EXPECT_NEAR(r.GetDuration(), 1.5, 0.1);
      EXPECT_EQ(CurrentFrame(r), 0);
    } else {
      EXPECT_EQ(+r.videoHeader.biWidth, 0);
    }
  }
}

TEST(MfReader, FilesThatDoNotOpenGiveZero) {
  AV_REQUIRE_FIXTURE(junk, "junk.mp4");
  CMfReader r;
  EXPECT_EQ(CMfReader().Probe(junk.c_str()), 0);
  EXPECT_EQ(r.Open(-1, -1, junk.c_str(), nullptr, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(r.Open(-1, -1, "/no/such/file.mp4", nullptr, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(r.Seek(1.0), 0);
  uint32_t px = 0;
  EXPECT_EQ(r.GetFrame(&px), 0);
}

TEST(MfReader, OddSizesDecodeAsRgb32) {
  AV_REQUIRE_FIXTURE(path, "odd.mkv");
  CMfReader r;
  ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(r.decoderKind, kMfKindRgb32);
  EXPECT_EQ(+r.videoHeader.biWidth, 63);
  std::vector<uint8_t> frame(63 * 47 * 4);
  int n = 0;  // the first call hands out the picture Open decoded
  while (r.DecodeNextVideo(frame.data())) ++n;
  EXPECT_EQ(n, 15);
  EXPECT_TRUE(r.endFlags.load() & kMfVideoEnded);
}

TEST(MfReader, SeekLandsOnTheFrameOfTheTarget) {
  for (const char* name : {"counter.mp4", "counter.mkv", "counter.avi", "counter.wmv"}) {
    SCOPED_TRACE(name);
    AV_REQUIRE_FIXTURE(path, name);
    CMfReader r;
    ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, nullptr, 0, 0, 0), 3);
    // Where the first picture lies in the file (ASF files start it late).
    const double first = r.videoClock.load();
    EXPECT_LT(first, 0.1);
    for (int frame : {30, 7, 21, 44, 0, 16}) {
      SCOPED_TRACE(frame);
      const double t = first + frame / avtest::kCounterFps;
      ASSERT_EQ(r.Seek(t), 1);
      EXPECT_EQ(CurrentFrame(r), frame);
      EXPECT_NEAR(r.videoClock.load(), t, 2e-3);
      // The next decoded picture is that frame, then the one after it.
      std::vector<uint32_t> px(avtest::kCounterWidth * avtest::kCounterHeight);
      ASSERT_EQ(r.DecodeNextVideo(px.data()), 1);
      EXPECT_EQ(FrameOf(px.data(), avtest::kCounterWidth, avtest::kCounterHeight), frame);
      if (frame < avtest::kCounterFrames - 1) {
        ASSERT_EQ(r.DecodeNextVideo(px.data()), 1);
        EXPECT_EQ(FrameOf(px.data(), avtest::kCounterWidth, avtest::kCounterHeight), frame + 1);
      }
    }
  }
}

TEST(MfReader, StartAndEndLimitThePlayableSpan) {
  AV_REQUIRE_FIXTURE(path, "counter.mp4");
  CMfReader r;
  ASSERT_EQ(r.Open(0.5, 1.0, path.c_str(), nullptr, nullptr, 0, 0, 0), 3);
  EXPECT_NEAR(r.GetDuration(), 0.5, 1e-9);
  EXPECT_EQ(CurrentFrame(r), 15);
  EXPECT_NEAR(r.GetCurrentTime(), 0.0, 0.03);  // the sound's clock: no frame queue
  std::vector<uint32_t> px(avtest::kCounterWidth * avtest::kCounterHeight);
  int last = -1, n = 0;
  while (r.DecodeNextVideo(px.data())) {
    last = FrameOf(px.data(), avtest::kCounterWidth, avtest::kCounterHeight);
    ++n;
  }
  EXPECT_EQ(last, 30);  // the first picture at or past the end time ends the span
  EXPECT_EQ(n, 16);
  EXPECT_TRUE(r.endFlags.load() & kMfVideoEnded);
  // Seeks are relative to the start.
  ASSERT_EQ(r.Seek(0.2), 1);
  EXPECT_EQ(CurrentFrame(r), 21);
}

TEST(MfReader, CropFillsOutsideWithOpaqueBlack) {
  AV_REQUIRE_FIXTURE(path, "counter.mp4");
  CMfReader r;
  ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, nullptr, 0, 0, 0), 3);
  ASSERT_EQ(r.Seek(1.0), 1);
  const int w = r.videoHeader.biWidth, h = r.videoHeader.biHeight;
  // A rectangle from (w-4, h-4) reaching 4 pixels past the right and bottom edges.
  r.cropOn = 1;
  r.cropLeft = w - 4;
  r.cropTop = h - 4;
  r.cropRight = w + 3;
  r.cropBottom = h + 3;
  std::vector<uint32_t> px(8 * 8, 0);
  ASSERT_EQ(r.GetFrame(px.data()), 1);
  int black = 0, picture = 0;
  for (uint32_t p : px) {
    if (p == 0xFF000000u)
      ++black;
    else if (avtest::CounterFrameOf(static_cast<uint8_t>(p >> 8)) == 30)
      ++picture;
  }
  EXPECT_EQ(black, 48);  // 4 of the 8 rows and 4 of the 8 columns lie outside
  EXPECT_EQ(picture, 16);
  // The whole picture as a crop equals the uncropped picture.
  r.cropLeft = 0;
  r.cropTop = 0;
  r.cropRight = w - 1;
  r.cropBottom = h - 1;
  std::vector<uint32_t> whole(static_cast<size_t>(w) * h), cropped(static_cast<size_t>(w) * h);
  ASSERT_EQ(r.GetFrame(cropped.data()), 1);
  r.cropOn = 0;
  ASSERT_EQ(r.GetFrame(whole.data()), 1);
  EXPECT_EQ(whole, cropped);
}

TEST(MfReader, PlanarFormatsFollowTheirPlaneOrderAndFlavour) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("mf-colour");
  const std::string path = dir.File("orange.mp4");
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0xDC7828:s=32x16:r=10:d=0.3 "
                               "-c:v libx264 -qp 0 -pix_fmt yuv420p '" +
                               path + "'"),
            0);
  const int w = 32, h = 16;
  CMfReader rgb;
  ASSERT_EQ(rgb.Open(-1, -1, path.c_str(), nullptr, nullptr, 0, 0, 0), 1);
  std::vector<uint32_t> px(w * h);
  ASSERT_EQ(rgb.GetFrame(px.data()), 1);
  // Solid colour within the tolerance of the 4:2:0 round trip.
  const uint32_t p = px[h / 2 * w + w / 2];
  EXPECT_NEAR(static_cast<int>(p >> 16 & 0xFF), 0xDC, 4);
  EXPECT_NEAR(static_cast<int>(p >> 8 & 0xFF), 0x78, 4);
  EXPECT_NEAR(static_cast<int>(p & 0xFF), 0x28, 4);
  // What the pixel library makes of that picture in each format.
  std::vector<uint8_t> expect1(w * h * 3 / 2), expect2(w * h * 3 / 2);
  ConvertRgb32ToPlanar420(reinterpret_cast<const uint8_t*>(px.data()), w, h, expect1.data(), 0);
  ConvertRgb32ToPlanar420Simple(reinterpret_cast<const uint8_t*>(px.data()), w, h, expect2.data(), 0);
  for (int format : {1, 2}) {
    SCOPED_TRACE(format);
    const std::vector<uint8_t>& expect = format == 1 ? expect1 : expect2;
    for (int path2 : {0, 1}) {  // the single-picture path and the playback path
      CMfReader r;
      CQue queue;
      ASSERT_EQ(r.Open(-1, -1, path.c_str(), path2 ? &queue : nullptr, nullptr, 0, 0, format), 1);
      std::vector<uint8_t> frame(w * h * 4);
      if (path2) {
        r.Playback().StartPlayback(&queue, nullptr, -1, -1, -1, 1.0);
        auto* f = static_cast<GrabbedFrame*>(queue.Pop(qxtest::kHangMs));
        ASSERT_NE(f, nullptr);
        std::memcpy(frame.data(), f->Pixels(), frame.size());
        FreeGrabbedFrame(f);
        r.Playback().StopPlayback();
        FreeAll(queue);
      } else {
        ASSERT_EQ(r.GetFrame(reinterpret_cast<uint32_t*>(frame.data())), 1);
      }
      const int planes[3] = {0, w * h, w * h + w * h / 4};
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(frame[planes[k] + 4], expect[planes[k] + 4], 3) << "plane " << k;
    }
  }
}

TEST(MfReader, SoundLengthAndLevel) {
  AV_REQUIRE_FIXTURE(path, "tone.wav");
  CMfReader r;
  ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, nullptr, 0, 0, 0), 2);
  std::vector<uint8_t> block(16384);
  int blocks = 0;
  while (r.ReadAudio(block.data(), static_cast<int32_t>(block.size()))) ++blocks;
  EXPECT_EQ(blocks, 176400 / 16384);  // the partial last block is not delivered
  EXPECT_TRUE(r.endFlags.load() & kMfAudioEnded);
  int32_t left = -1, right = -1;
  ASSERT_EQ(r.GetAudioLevel(&left, &right), 1);
  EXPECT_EQ(left, 12);  // 4096 of 32768
  EXPECT_EQ(right, 12);
  // A seek back starts the sound over.
  ASSERT_EQ(r.Seek(0.5), 1);
  EXPECT_NEAR(r.GetCurrentTime(), 0.5, 0.1);
  blocks = 0;
  while (r.ReadAudio(block.data(), static_cast<int32_t>(block.size()))) ++blocks;
  EXPECT_NEAR(blocks, 88200 / 16384, 1);
}

TEST(MfReader, ManyChannelsAreMixedDownToStereo) {
  struct Case {
    const char* name;
    int left, right;
  };
  // Front left alone goes left; front centre half as much to each side; each
  // side is divided by the sum of its gains (front, centre and back: 4 + 2
  // + 4, the low frequencies left out).
  for (const Case& c : {Case{"surround.wav", 16384 * 4 / 10, 0}, Case{"centre.wav", 16384 * 2 / 10, 16384 * 2 / 10}}) {
    SCOPED_TRACE(c.name);
    AV_REQUIRE_FIXTURE(path, c.name);
    CMfReader r;
    ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, nullptr, 0, 0, 0), 2);
    EXPECT_EQ(r.nativeChannels, 6);
    EXPECT_EQ(r.nativeAudioFormat.format.wFormatTag, 0xFFFE);
    EXPECT_EQ(r.outputAudioFormat.nChannels, 2);
    std::vector<int16_t> pcm(4096 * 2);
    int peak[2] = {0, 0};
    int64_t bytes = 0;
    while (r.ReadAudio(pcm.data(), static_cast<int32_t>(pcm.size() * 2))) {
      bytes += pcm.size() * 2;
      for (size_t i = 0; i < pcm.size(); ++i) peak[i & 1] = std::max(peak[i & 1], std::abs(static_cast<int>(pcm[i])));
    }
    EXPECT_NEAR(bytes, 22050 * 4, 16384);
    EXPECT_NEAR(peak[0], c.left, 8);
    EXPECT_NEAR(peak[1], c.right, 8);
  }
}

TEST(MfReader, MonoWideSoundStaysMono) {
  AV_REQUIRE_FIXTURE(path, "mono24.wav");
  CMfReader r;
  ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, nullptr, 0, 0, 0), 2);
  EXPECT_EQ(r.nativeBits, 24);
  EXPECT_EQ(r.nativeAudioFormat.format.wFormatTag, 0xFFFE);
  EXPECT_EQ(r.outputAudioFormat.nChannels, 1);
  EXPECT_EQ(r.outputAudioFormat.wBitsPerSample, 16);
  std::vector<int16_t> pcm(2048);
  int64_t bytes = 0;
  int peak = 0;
  while (r.ReadAudio(pcm.data(), 4096)) {
    bytes += 4096;
    for (int16_t v : pcm) peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  // Half a second of mono 16-bit, the tone at its own level.
  EXPECT_NEAR(bytes, 44100, 4096);
  EXPECT_NEAR(peak, 4096, 16);
}

TEST(MfReader, ReadAudioLargerThanItsRingDoesNotHang) {
  AV_REQUIRE_FIXTURE(path, "counter.avi");
  CMfReader r;
  ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, nullptr, 0, 0, 0), 3);
  std::vector<uint8_t> big(250000);
  EXPECT_EQ(r.ReadAudio(big.data(), static_cast<int32_t>(big.size())), 1);
  EXPECT_EQ(r.ReadAudio(big.data(), static_cast<int32_t>(big.size())), 0);  // 1.5 s hold 264600 bytes
}

TEST(MfReader, PlaybackDeliversEveryFrameAndTheSoundWhenNotPaced) {
  AV_REQUIRE_FIXTURE(path, "counter.mp4");
  CMfReader r;
  CQue queue;
  CRingBuffer ring;
  ring.Allocate(1 << 20);
  ring.Reset();
  ASSERT_EQ(r.Open(0.5, -1, path.c_str(), &queue, &ring, 0, 0, 0), 3);
  // Mono 22050 Hz 16-bit out of the stereo 44100 Hz source.
  r.Playback().StartPlayback(&queue, &ring, 22050, 1, 16, 8.0);
  std::vector<int> frames;
  double lastTime = -1;
  const uint32_t t0 = qx::TickCount();
  while (frames.size() < 30 && qx::TickCount() - t0 < qxtest::kHangMs) {
    auto* f = static_cast<GrabbedFrame*>(queue.Pop(100));
    if (!f) continue;
    EXPECT_GT(double{f->time}, lastTime);
    lastTime = f->time;
    if (frames.empty()) {
      EXPECT_NEAR(f->time, 0.0, 1e-3);  // times are relative to the start
    }
    frames.push_back(FrameOf(reinterpret_cast<const uint32_t*>(f->Pixels()), f->width, f->height));
    FreeGrabbedFrame(f);
    EXPECT_LE(queue.GetCount(), 3);
  }
  ASSERT_EQ(frames.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(frames[i], 15 + i);
  qxtest::WaitUntil([&] { return r.Playback().IsPlaybackDone() != 0; });
  EXPECT_EQ(r.Playback().IsPlaybackDone(), 1);
  EXPECT_EQ(r.Playback().StopPlayback(), 1);
  // One second of sound at 22050 Hz mono 16-bit, less what a last partial block held back.
  EXPECT_NEAR(ring.GetUsed(), 44100, 16384);
  std::vector<int16_t> pcm(ring.GetUsed() / 2);
  ring.Read(pcm.data(), static_cast<int32_t>(pcm.size() * 2), 0);
  int peak = 0;
  for (int16_t v : pcm) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_NEAR(peak, 4096, 300);
  FreeAll(queue);
}

TEST(MfReader, RetargetMovesQueuedFramesToTheNewQueue) {
  AV_REQUIRE_FIXTURE(path, "counter.mp4");
  CMfReader r;
  CQue first, second;
  ASSERT_EQ(r.Open(-1, -1, path.c_str(), &first, nullptr, 0, 0, 0), 3);
  r.Playback().StartPlayback(&first, nullptr, -1, -1, -1, 1.0);
  qxtest::WaitUntil([&] { return first.GetCount() >= 3; });
  ASSERT_EQ(first.GetCount(), 3);
  r.Playback().StartPlayback(&second, nullptr, -1, -1, -1, 1.0);
  EXPECT_EQ(first.GetCount(), 0);
  std::vector<int> frames;
  while (frames.size() < 10) {
    auto* f = static_cast<GrabbedFrame*>(second.Pop(qxtest::kHangMs));
    ASSERT_NE(f, nullptr);
    frames.push_back(FrameOf(reinterpret_cast<const uint32_t*>(f->Pixels()), f->width, f->height));
    FreeGrabbedFrame(f);
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(frames[i], i);  // nothing lost, nothing repeated
  r.Playback().StopPlayback();
  FreeAll(first);
  FreeAll(second);
}

namespace {

// The sound a reader's ReadAudio gives in blocks of `block` bytes.
std::vector<uint8_t> SoundInBlocks(const std::string& path, int32_t block) {
  CMfReader r;
  std::vector<uint8_t> all, b(static_cast<size_t>(block));
  if (!(r.Open(-1, -1, path.c_str(), nullptr, nullptr, 0, 0, 0) & 2)) return all;
  while (r.ReadAudio(b.data(), block)) all.insert(all.end(), b.begin(), b.end());
  return all;
}

// Takes what a running playback writes into the ring until `want` bytes
// came, or the playback is done and nothing more arrives.
std::vector<uint8_t> TakeSound(CMfReader& r, CRingBuffer& ring, size_t want) {
  std::vector<uint8_t> got;
  uint8_t buf[4096];
  int idle = 0;
  while (got.size() < want && idle < 100) {
    const int n = ring.Read(buf, static_cast<int>(std::min(sizeof buf, want - got.size())), 0);
    got.insert(got.end(), buf, buf + n);
    idle = n > 0 || !r.Playback().IsPlaybackDone() ? 0 : idle + 1;
    if (n == 0) qx::SleepMs(5);
  }
  return got;
}

}  // namespace

TEST(MfReader, PlaybackSoundLargerThanTheRingArrivesWhole) {
  AV_REQUIRE_FIXTURE(path, "tone.wav");
  const auto want = SoundInBlocks(path, 32768);  // the playback's block at 44100 Hz stereo
  ASSERT_EQ(want.size(), 5u * 32768);
  CMfReader r;
  CRingBuffer ring;
  ring.Allocate(8192);
  ring.Reset();
  ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, &ring, 0, 0, 0), 2);
  r.Playback().StartPlayback(nullptr, &ring, -1, -1, -1, 1.0);
  const auto got = TakeSound(r, ring, want.size());
  EXPECT_EQ(r.Playback().StopPlayback(), 1);
  EXPECT_TRUE(got == want) << got.size() << " of " << want.size() << " bytes came";
}

// Owners stop taking sound once the end is marked and their ring is empty
// (the slide show's music rewinds there, exports finish there): the mark
// must not come while the last part still waits to go into the ring.
TEST(MfReader, SoundEndIsMarkedOnlyOnceTheLastBytesAreInTheRing) {
  AV_REQUIRE_FIXTURE(path, "tone.wav");
  const auto blocks = SoundInBlocks(path, 32768);
  for (int32_t ringBytes : {4096, 8192, 16384, 1 << 20}) {
    SCOPED_TRACE(ringBytes);
    CMfReader r;
    CRingBuffer ring;
    ring.Allocate(ringBytes);
    ring.Reset();
    ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, &ring, 0, 0, 0), 2);
    r.Playback().StartPlayback(nullptr, &ring, -1, -1, -1, 1.0);
    std::vector<uint8_t> got;
    uint8_t buf[4096];
    ASSERT_TRUE(qxtest::WaitUntil([&] {
      const bool ended = (r.endFlags.load() & kMfAudioEnded) != 0;  // before the ring, as owners do
      const int n = ring.Read(buf, sizeof buf, 0);
      got.insert(got.end(), buf, buf + n);
      return ended && n == 0 && ring.GetUsed() == 0;
    }));
    EXPECT_EQ(r.Playback().StopPlayback(), 1);
    EXPECT_EQ(got.size(), size_t(44100 * 4));  // the whole second
    EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), got.begin()));
  }
}

TEST(MfReader, SoundOnlyPlaybackOfAMovieKeepsTheSoundWhileThePictureFollows) {
  for (const char* name : {"counter.avi", "counter.mp4"}) {
    SCOPED_TRACE(name);
    AV_REQUIRE_FIXTURE(path, name);
    const auto want = SoundInBlocks(path, 32768);
    ASSERT_GE(want.size(), 4u * 32768);
    CMfReader r;
    CRingBuffer ring;
    ring.Allocate(1 << 20);
    ring.Reset();
    ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, &ring, 0, 0, 0), 3);
    r.Playback().StartPlayback(nullptr, &ring, -1, -1, -1, 1.0);
    // Nothing is taken until the picture has once been brought to the sound
    // (a thousand passes of the thread), so that it happens mid-sound.
    qxtest::WaitUntil([&] { return r.videoClock.load() > 0.05; });
    ASSERT_GT(r.videoClock.load(), 0.05);
    EXPECT_GT(CurrentFrame(r), 0);
    const auto got = TakeSound(r, ring, want.size());
    EXPECT_EQ(r.Playback().StopPlayback(), 1);
    EXPECT_TRUE(got == want) << got.size() << " of " << want.size() << " bytes came";
    if (got.size() == want.size() && got != want) {
      const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
      ADD_FAILURE() << "first difference at byte " << (diff.first - got.begin());
    }
  }
}

TEST(MfReader, SoundAfterASeekStartsAtTheTarget) {
  AV_REQUIRE_FIXTURE(path, "tone.wav");
  std::string expected;
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -i '" + path + "' -f s16le -acodec pcm_s16le -", &expected), 0);
  CMfReader r;
  ASSERT_EQ(r.Open(0, -1, path.c_str(), nullptr, nullptr, 0, 0, 0), 2);
  const int32_t align = r.outputAudioFormat.nBlockAlign;
  const int32_t rate = static_cast<int32_t>(r.outputAudioFormat.nSamplesPerSec);
  for (double t : {0.0, 0.25, 0.6}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(r.Seek(t), 1);
    std::vector<uint8_t> got(4096);
    ASSERT_EQ(r.ReadAudio(got.data(), int32_t(got.size())), 1);
    const size_t at = size_t(std::lround(t * rate)) * align;
    ASSERT_LE(at + got.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(got.data(), expected.data() + at, got.size()));
  }
}

// Compressed sound decodes to ffmpeg's own samples (within 1 per sample),
// from the first sample on: the start is read from the stream's earliest
// packet (an encoder's priming included, which the decoder drops) with a
// decoder in the state of a first decode, also after the open has looked
// at the first sound. 5.1 comes down-mixed by the reader's fixed mix; the
// reference is that mix of ffmpeg's six channels.
TEST(MfReader, CompressedSoundEqualsFfmpegDecode) {
  struct Case {
    const char* name;
    int channels;  // of the source; more than 2: the reference is down-mixed
  };
  for (const Case c : {Case{"counter.mp4", 2}, Case{"counter.mkv", 2}, Case{"counter.wmv", 2}, Case{"counter.webm", 2},
                       Case{"tone.mp3", 2}, Case{"surround.mkv", 6}}) {
    SCOPED_TRACE(c.name);
    AV_REQUIRE_FIXTURE(path, c.name);
    ASSERT_FALSE(path.empty());
    std::string decoded;
    ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -i '" + path + "' -vn -f s16le -acodec pcm_s16le -", &decoded), 0);
    std::vector<uint8_t> want(decoded.begin(), decoded.end());
    if (c.channels > 2) {
      CMfReader probe;
      ASSERT_EQ(probe.Open(-1, -1, path.c_str(), nullptr, nullptr, 0, 0, 0) & 2, 2);
      ASSERT_EQ(probe.nativeChannels, c.channels);
      const uint32_t mask = probe.nativeAudioFormat.dwChannelMask;
      const int32_t frames = static_cast<int32_t>(want.size() / (2 * c.channels));
      std::vector<uint8_t> mixed(static_cast<size_t>(frames) * 4);
      ASSERT_EQ(qx::av::MixDownTo16(want.data(), frames, c.channels, 16, mask, 2, mixed.data()), frames * 4);
      want = std::move(mixed);
    }
    constexpr int32_t kBlock = 4096;
    const auto got = SoundInBlocks(path, kBlock);
    // Whole blocks: the last part shorter than a block stays unread.
    ASSERT_EQ(got.size(), want.size() / kBlock * kBlock);
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i + 1 < got.size(); i += 2) {
      const int d = std::abs(int16_t(got[i] | got[i + 1] << 8) - int16_t(want[i] | want[i + 1] << 8));
      if (d > worst) worst = d, at = i / 2;
    }
    EXPECT_LE(worst, 1) << "at sample " << at;
  }
}

namespace {

// Where the bytes read first differ from ffmpeg's own decoding of the file
// (the read part may be shorter: readers leave a last part-block unread),
// or an empty text when they agree.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected) {
  if (got.size() > expected.size())
    return "read " + std::to_string(got.size()) + " bytes, ffmpeg " + std::to_string(expected.size());
  const auto differ = std::mismatch(got.begin(), got.end(), expected.begin());
  if (differ.first == got.end()) return std::string();
  return "byte " + std::to_string(differ.first - got.begin()) + " is " + std::to_string(*differ.first) + ", ffmpeg's " +
         std::to_string(*differ.second);
}

}  // namespace

TEST(MfReader, EightBitSoundIsWhatFfmpegDecodes) {
  // Unsigned 8-bit sound comes through as it is stored, from its first
  // sample on, on every way the programs read it: the same bytes as
  // ffmpeg's own decoding. A tone starts at the centre value; the ramps
  // start off it, so silence put in front would show.
  for (const char* name : {"tone_u8.wav", "ramp_u8.wav"}) {
    SCOPED_TRACE(name);
    AV_REQUIRE_FIXTURE(path, name);
    std::string decoded;
    ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -nostdin -i '" + path + "' -f u8 -", &decoded), 0);
    const std::vector<uint8_t> expected(decoded.begin(), decoded.end());
    {
      CMfReader r;
      ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, nullptr, 0, 0, 0), 2);
      ASSERT_EQ(r.outputAudioFormat.wBitsPerSample, 8);
      std::vector<uint8_t> pcm;
      std::vector<uint8_t> block(4410);
      while (r.ReadAudio(block.data(), static_cast<int32_t>(block.size())))
        pcm.insert(pcm.end(), block.begin(), block.end());
      // Whole blocks: at most the last part shorter than one stays unread.
      EXPECT_GT(pcm.size() + block.size(), expected.size());
      EXPECT_EQ(FirstDifference(pcm, expected), "") << "CMfReader";
    }
    {
      qx::av::AvSource a;
      ASSERT_TRUE(a.Open(path.c_str()));
      ASSERT_EQ(a.Info().bits, 8);
      a.SelectStreams(false, true);
      std::vector<uint8_t> pcm;
      qx::av::DecodedSound sound;
      while (a.ReadAudio(&sound) == qx::av::kReadOk) pcm.insert(pcm.end(), sound.data, sound.data + sound.bytes);
      EXPECT_EQ(pcm.size(), expected.size());
      EXPECT_EQ(FirstDifference(pcm, expected), "") << "AvSource";
    }
    {
      // The cutter's reader, delivering into a ring in the file's own format.
      CDShowReader r;
      CRingBuffer ring;
      ring.Allocate(1 << 20);
      ring.Reset();
      ASSERT_EQ(r.Open(-1, -1, path.c_str(), nullptr, &ring, 0, 0), 2);
      ASSERT_EQ(r.audioFormat.wBitsPerSample, 8);
      r.Start(nullptr, &ring, -1, -1, -1, 1);
      qxtest::WaitUntil([&] { return r.StreamEnded() && r.IsAudioDone() != 0; });
      r.Stop();
      std::vector<uint8_t> pcm(static_cast<size_t>(ring.GetUsed()));
      pcm.resize(static_cast<size_t>(ring.Read(pcm.data(), static_cast<int32_t>(pcm.size()), 0)));
      EXPECT_EQ(pcm.size(), expected.size());
      EXPECT_EQ(FirstDifference(pcm, expected), "") << "CDShowReader";
    }
  }
}
