// Media source slots opened for a peer with a transcoder: the blocks of each
// backend decode as the source's frames at their times (against ffmpeg's
// own frames, whose colours carry their numbers), key frames come first
// and every 30th block, the output height and the frame-rate budget hold, a
// seek gives a key frame, and a consumer that stops taking ends the thread
// while the slot stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/qxv/qxv_format.h"
#include "platform/manual_clock.h"
#include "player/sources/playback/media_hub.h"
#include "player/sources/playback/slot_transcoder.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/player/sources/lib_server_support.h"
#include "tests/player/sources/thumbnail_support.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace {

using namespace qx::player;

constexpr int32_t kFrameW = 320, kFrameH = 240;
constexpr int32_t kFps = 30;
constexpr int32_t kDct = 6, kDctPlus = 7;

// Frame n is red mod(9n, 256) over a green and a blue gradient: a frame
// shown at the wrong time is far from the right one.
const char kNumbered[] =
    "-f lavfi -i \"nullsrc=s=320x240:r=30:d=2.5,format=rgb24,geq=r='mod(N*9,256)':g='X*0.7':b='Y'\"";

std::string Fixture(const std::string& name, const std::string& recipe) {
  if (!qxtest::HaveProgram("ffmpeg")) return {};
  return qxtest::MakeFixture("transcoder", name, "ffmpeg -v error -nostdin -y " + recipe + " \"$OUT\"");
}

std::string Mp4() {
  return Fixture("numbered.mp4", std::string(kNumbered) +
                                     " -f lavfi -i sine=frequency=440:sample_rate=44100:d=2.5 -ac 2 -c:v libx264 "
                                     "-preset ultrafast -g 15 -pix_fmt yuv420p -c:a aac -shortest -f mp4");
}

std::string Avi() {
  return Fixture("numbered.avi", std::string(kNumbered) +
                                     " -f lavfi -i sine=frequency=440:sample_rate=44100:d=2.5 -ac 2 -c:v mjpeg -q:v 2 "
                                     "-pix_fmt yuvj420p -c:a pcm_s16le -shortest -f avi");
}

std::string Mp3() {
  return Fixture("tone.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100:d=2 -ac 2 -c:a libmp3lame -f mp3");
}

std::string Wide() {
  return Fixture("wide.mp4",
                 "-f lavfi -i testsrc2=s=640x360:r=30:d=2.5 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mp4");
}

// A QXV movie of the engine's test pictures (their colours carry the frame
// number), QXV6 at 30 frames per second.
std::string Qxv(const qxtest::ScratchDir& dir) {
  const std::string path = dir.File("numbered.qxv");
  qxvtest::TestMovie m;
  m.codec = kQxvDct2;
  m.w = 128;
  m.h = 96;
  m.frames = 90;
  m.fps = kFps;
  m.quality = 95;
  EXPECT_TRUE(qxvtest::WriteTestMovie(path, m));
  return path;
}

// ffmpeg's frames of a fixture as 32-bit top-down pixels, one after another
// (made once beside it).
std::vector<uint8_t> FfmpegFrames(const std::string& movie, const std::string& name) {
  const std::string raw =
      qxtest::MakeFixture("transcoder", name + ".bgra",
                          "ffmpeg -v error -nostdin -y -i '" + movie + "' -pix_fmt bgra -f rawvideo \"$OUT\"");
  const std::string bytes = libtest::FileText(raw);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

struct Taken {
  double time = 0;
  int32_t key = 0;
  std::vector<uint8_t> pixels;  // decoded, 32-bit top-down
};

// Takes n blocks of the slot and decodes each at w x h.
std::vector<Taken> TakeBlocks(CMediaHub& hub, CMediaHub& decoder, int32_t key, int n, uint32_t fourcc, int32_t w,
                              int32_t h) {
  std::vector<Taken> out;
  // A take gives up after half a second without a block, as a peer's
  // request does; a busy machine's slow block is asked for again.
  int misses = 0;
  for (int i = 0; i < n;) {
    EncodedFrameBlock* b = nullptr;
    if (hub.TakeEncodedBlock(key, &b) != 1) {
      if (hub.TranscoderState(key) != 1 || ++misses > 120) break;
      continue;
    }
    ++i;
    Taken t;
    t.time = b->time;
    t.key = b->key;
    EXPECT_EQ(b->wireBytes, b->length + 12);
    EXPECT_EQ(b->timeMs, static_cast<int32_t>(b->time * 1000));
    t.pixels.resize(size_t(w) * size_t(h) * 4);
    EXPECT_EQ(decoder.DecodeDctFrame(b->key, b->Payload(), b->length, t.pixels.data(), fourcc), 1) << "block " << i;
    FreeEncodedFrameBlock(b);
    out.push_back(std::move(t));
  }
  return out;
}

// The transcoder's key rule: a key whenever its counter is a multiple of
// 30, the counter restarting at 1 after every key frame.
void ExpectKeyRule(const std::vector<Taken>& blocks) {
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks[0].key, 1);
  int32_t counter = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (counter % 30 == 0) {
      EXPECT_EQ(blocks[i].key, 1) << "block " << i;
    }
    counter = blocks[i].key ? 1 : counter + 1;
  }
}

double PsnrAt(const std::vector<uint8_t>& frames, int32_t index, const uint8_t* pixels, int32_t w, int32_t h) {
  const size_t bytes = size_t(w) * size_t(h) * 4;
  if (index < 0 || (size_t(index) + 1) * bytes > frames.size()) return 0;
  return thumbtest::Psnr(frames.data() + size_t(index) * bytes, pixels, size_t(w) * size_t(h));
}

}  // namespace

// The measurements run in the normal pass; the thread pass runs the tests
// of the threads below.
#define SKIP_IN_THREAD_PASS() \
  if (libtest::kThreadPass) GTEST_SKIP() << "a measurement, run in the normal pass"

TEST(Transcoder, BlocksDecodeAsTheSourceFramesOnEveryBackend) {
  SKIP_IN_THREAD_PASS();
  qxtest::ScratchDir dir("transcoder_backends");
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  struct Case {
    const char* name;
    const char* fixture;
    std::string path;
    int32_t preferred;
    int32_t kind;
    int32_t w, h;
    bool reference;  // compared against ffmpeg's frames (else the engine's pictures)
  };
  const std::vector<Case> cases = {
      {"H.264 and AAC in MP4", "numbered.mp4", Mp4(), 0, kSourceMf, kFrameW, kFrameH, true},
      {"MJPEG and PCM in AVI", "numbered.avi", Avi(), 1, kSourceDShow, kFrameW, kFrameH, true},
      {"QXV", "", Qxv(dir), 0, kSourceNative, 128, 96, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMediaHub hub;
    hub.preferredDecoder = c.preferred;
    int32_t key = 0;
    ASSERT_GE(hub.OpenForPeer(c.path, &key), 1);
    EXPECT_EQ(hub.lastSourceKind, -1);
    EXPECT_EQ(hub.SlotAt(hub.SlotIndex(key)).kind, c.kind);
    hub.StartTranscoder(key, kDct, 90, 0, 0);
    BitmapInfoHeader bi{};
    uint32_t fourcc = 0;
    hub.GetVideoFormat(key, &bi, &fourcc);
    ASSERT_EQ(bi.biWidth, c.w);
    ASSERT_EQ(bi.biHeight, c.h);
    hub.PlaySource(key);
    CMediaHub decoder;
    ASSERT_EQ(decoder.InitDctDecoder(c.w, c.h), 1);
    // The native reader plays in real time: a second and a little more.
    const int n = c.kind == kSourceNative ? 32 : 45;
    const std::vector<Taken> blocks = TakeBlocks(hub, decoder, key, n, QxvFourCC(kDct), c.w, c.h);
    hub.CloseSource(key);
    ASSERT_EQ(blocks.size(), size_t(n));
    ExpectKeyRule(blocks);
    // QXV-DCT keys only when asked: exactly every 30th block.
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].key, i % 30 == 0 ? 1 : 0) << "block " << i;
    }
    std::vector<uint8_t> frames;
    CMovieFile movie;
    if (c.reference)
      frames = FfmpegFrames(c.path, c.fixture);
    else
      ASSERT_EQ(movie.OpenRead(c.path.c_str(), 3), 0);
    for (size_t i = 0; i < blocks.size(); ++i) {
      const int32_t n = static_cast<int32_t>(std::lround(blocks[i].time * kFps));
      double here, before, after;
      if (c.reference) {
        here = PsnrAt(frames, n, blocks[i].pixels.data(), c.w, c.h);
        before = PsnrAt(frames, n - 1, blocks[i].pixels.data(), c.w, c.h);
        after = PsnrAt(frames, n + 1, blocks[i].pixels.data(), c.w, c.h);
      } else {
        // The movie's own frames as the engine decodes them.
        auto picture = [&](int32_t f) {
          std::vector<uint8_t> frame(size_t(c.w) * size_t(c.h) * 4);
          if (f < 0 || f >= 90) return 0.0;
          movie.SetVideoIndex(f);
          if (!movie.GetFrame(frame.data())) return 0.0;
          return thumbtest::Psnr(frame.data(), blocks[i].pixels.data(), size_t(c.w) * size_t(c.h));
        };
        here = picture(n);
        before = picture(n - 1);
        after = picture(n + 1);
      }
      // A QXV source is DCT-coded itself (quality 95), so its blocks carry
      // the truncations of two codings: about a decibel below the others.
      EXPECT_GE(here, c.reference ? 30.0 : 29.0) << "block " << i << " at " << blocks[i].time;
      EXPECT_GT(here, std::max(before, after)) << "block " << i << " at " << blocks[i].time;
    }
  }
}

TEST(Transcoder, SoundAloneGivesTheStillPicture) {
  SKIP_IN_THREAD_PASS();
  const std::string mp3 = Mp3();
  if (mp3.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  CMediaHub hub;
  int32_t key = 0;
  ASSERT_EQ(hub.OpenForPeer(mp3, &key), 3);
  hub.StartTranscoder(key, kDctPlus, 50, 0, 0);
  BitmapInfoHeader bi{};
  uint32_t fourcc = 0;
  hub.GetVideoFormat(key, &bi, &fourcc);
  EXPECT_EQ(fourcc, MakeFourCC("----"));
  ASSERT_EQ(bi.biWidth, 640);
  ASSERT_EQ(bi.biHeight, 360);
  hub.PlaySource(key);
  CMediaHub decoder;
  ASSERT_EQ(decoder.InitDctDecoder(640, 360), 1);
  const std::vector<Taken> blocks = TakeBlocks(hub, decoder, key, 35, QxvFourCC(kDctPlus), 640, 360);
  // The sound plays on beside the picture.
  std::vector<uint8_t> pcm(4096);
  EXPECT_EQ(hub.PullSourceAudio(key, pcm.data(), 4096), 4096);
  hub.CloseSource(key);
  ASSERT_EQ(blocks.size(), 35u);
  ExpectKeyRule(blocks);
  // The still picture stays what the slot shows without a transcoder.
  CMediaHub plain;
  int32_t k = 0;
  ASSERT_EQ(plain.OpenSource(mp3, &k), 3);
  std::vector<uint32_t> still(640 * 360);
  ASSERT_EQ(plain.GetSourcePicture(k, still.data()), 1);
  plain.CloseSource(k);
  EXPECT_GE(thumbtest::Psnr(reinterpret_cast<const uint8_t*>(still.data()), blocks.back().pixels.data(), 640 * 360),
            30.0);
}

TEST(Transcoder, HeightCodeSizeAndAKeyAfterASeek) {
  SKIP_IN_THREAD_PASS();
  const std::string wide = Wide();
  if (wide.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  CMediaHub hub;
  int32_t key = 0;
  ASSERT_GE(hub.OpenForPeer(wide, &key), 1);
  // 480 lines of a 640 x 360 picture: 853.3 columns, made even.
  hub.StartTranscoder(key, kDctPlus, 50, 480, 0);
  BitmapInfoHeader bi{};
  uint32_t fourcc = 0;
  hub.GetVideoFormat(key, &bi, &fourcc);
  ASSERT_EQ(bi.biWidth, 852);
  ASSERT_EQ(bi.biHeight, 480);
  // The current picture comes at the transcoder's size too.
  std::vector<uint32_t> picture(852 * 480);
  EXPECT_EQ(hub.GetSourcePicture(key, picture.data()), 1);
  hub.PlaySource(key);
  CMediaHub decoder;
  ASSERT_EQ(decoder.InitDctDecoder(852, 480), 1);
  std::vector<Taken> blocks = TakeBlocks(hub, decoder, key, 40, QxvFourCC(kDctPlus), 852, 480);
  ASSERT_EQ(blocks.size(), 40u);
  ExpectKeyRule(blocks);
  // Paused, moved and played again: the first block is a key frame at the
  // new place.
  hub.StopSource(key);
  hub.SeekSource(key, 1.5);
  hub.PlaySource(key);
  blocks = TakeBlocks(hub, decoder, key, 3, QxvFourCC(kDctPlus), 852, 480);
  hub.CloseSource(key);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].key, 1);
  EXPECT_NEAR(blocks[0].time, 1.5, 0.05);
}

TEST(Transcoder, RateLimitPassesEveryThirdFrameByTheClock) {
  qx::ManualClock clock;
  qxtest::ScratchDir dir("transcoder_rate");
  CMediaHub hub;
  int32_t key = 0;
  ASSERT_EQ(hub.OpenForPeer(Qxv(dir), &key), 1);
  hub.StartTranscoder(key, kDct, 80, 0, 10);
  std::atomic<bool> done{false}, ended{false};
  std::vector<double> times;
  std::thread consumer([&] {
    while (!done.load()) {
      EncodedFrameBlock* b = nullptr;
      if (hub.TakeEncodedBlock(key, &b) == 1) {
        times.push_back(b->time);
        FreeEncodedFrameBlock(b);
      }
    }
    ended = true;
  });
  hub.PlaySource(key);
  // The reader shows frame i at i / 30 s of the clock; each is seen by the
  // transcoder before the clock moves on.
  constexpr int32_t kFrames = 60;
  for (int32_t i = 1; i <= kFrames; ++i) {
    ASSERT_TRUE(qxtest::WaitUntil([&] { return hub.TranscoderFramesSeen(key) >= i; })) << "frame " << i;
    ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
    // To the first whole millisecond at or after frame i's time.
    auto at = [](int32_t f) { return (uint64_t(f) * 1000 + kFps - 1) / kFps; };
    clock.Advance(at(i) - at(i - 1));
  }
  ASSERT_TRUE(qxtest::WaitUntil([&] { return hub.TranscoderFramesSeen(key) >= kFrames + 1; }));
  // The consumer's last wait runs out on the clock.
  // The reader sees the stop when the clock moves; the consumer's last wait
  // runs out on the clock.
  done = true;
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    hub.StopSource(key);
    stopped = true;
  });
  ASSERT_TRUE(qxtest::WaitUntil([&] {
    clock.Advance(100);
    return ended.load() && stopped.load();
  }));
  stopper.join();
  consumer.join();
  hub.CloseSource(key);
  // 10 of every 30 frames: 20 (and the one at the start).
  EXPECT_GE(times.size(), 19u);
  EXPECT_LE(times.size(), 21u);
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_NEAR(times[i] - times[i - 1], 0.1, 0.035) << "block " << i;
  }
}

TEST(Transcoder, SilentConsumerEndsTheThreadAndTheSlotStays) {
  const std::string mp4 = Mp4();
  if (mp4.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qx::ManualClock clock;
  CMediaHub hub;
  int32_t key = 0;
  ASSERT_EQ(hub.OpenForPeer(mp4, &key), 3);
  hub.StartTranscoder(key, kDct, 80, 0, 0);
  EXPECT_EQ(hub.TranscoderState(key), 0);
  hub.PlaySource(key);
  EXPECT_EQ(hub.TranscoderState(key), 1);
  CMediaHub decoder;
  ASSERT_EQ(decoder.InitDctDecoder(kFrameW, kFrameH), 1);
  ASSERT_EQ(TakeBlocks(hub, decoder, key, 2, QxvFourCC(kDct), kFrameW, kFrameH).size(), 2u);
  // Nobody takes: after 9999 ms of the clock the thread gives up.
  ASSERT_TRUE(qxtest::WaitUntil([&] {
    clock.Advance(1000);
    return hub.TranscoderState(key) == 2;
  }));
  EncodedFrameBlock* b = nullptr;
  EXPECT_EQ(hub.TakeEncodedBlock(key, &b), kSourceFailed);
  EXPECT_EQ(b, nullptr);
  // The slot and its reader stay.
  EXPECT_GE(hub.SlotIndex(key), 0);
  EXPECT_NEAR(hub.GetSourceDuration(key), 2.5, 0.1);
  std::vector<uint8_t> pcm(4096);
  EXPECT_EQ(hub.PullSourceAudio(key, pcm.data(), 4096), 4096);
  // Stop and play start it again, with a key frame first.
  hub.StopSource(key);
  hub.PlaySource(key);
  EXPECT_EQ(hub.TranscoderState(key), 1);
  const std::vector<Taken> again = TakeBlocks(hub, decoder, key, 2, QxvFourCC(kDct), kFrameW, kFrameH);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].key, 1);
  hub.CloseSource(key);
  EXPECT_LT(hub.SlotIndex(key), 0);
}

// Playback changes and closes from one thread while another takes blocks:
// nothing is lost or freed twice, and every block taken decodes.
TEST(Transcoder, StopSeekRestartAndCloseWhileBlocksFlow) {
  qxtest::ScratchDir dir("transcoder_flow");
  std::vector<std::string> movies = {Qxv(dir)};
  if (qxtest::HaveProgram("ffmpeg")) movies.push_back(Mp4());
  for (const std::string& movie : movies) {
    SCOPED_TRACE(movie);
    CMediaHub hub;
    int32_t key = 0;
    ASSERT_GE(hub.OpenForPeer(movie, &key), 1);
    hub.StartTranscoder(key, kDctPlus, 60, 0, 0);
    BitmapInfoHeader bi{};
    uint32_t fourcc = 0;
    hub.GetVideoFormat(key, &bi, &fourcc);
    hub.PlaySource(key);
    std::atomic<bool> done{false};
    std::atomic<int64_t> taken{0}, bad{0};
    std::thread consumer([&] {
      CMediaHub decoder;
      decoder.InitDctDecoder(bi.biWidth, bi.biHeight);
      std::vector<uint8_t> pixels(size_t(bi.biWidth) * size_t(bi.biHeight) * 4);
      bool keySeen = false;
      while (!done.load()) {
        EncodedFrameBlock* b = nullptr;
        if (hub.TakeEncodedBlock(key, &b) != 1) continue;
        // Inter frames decode only after a key frame of the same run.
        keySeen = keySeen || b->key;
        if (keySeen && !decoder.DecodeDctFrame(b->key, b->Payload(), b->length, pixels.data(), QxvFourCC(kDctPlus)))
          bad.fetch_add(1);
        FreeEncodedFrameBlock(b);
        taken.fetch_add(1);
      }
    });
    for (int round = 0; round < 4; ++round) {
      const int64_t before = taken.load();
      ASSERT_TRUE(qxtest::WaitUntil([&] { return taken.load() >= before + 3; })) << "round " << round;
      hub.StopSource(key);
      hub.SeekSource(key, 0.5 * round);
      if (round == 2) hub.StartTranscoder(key, kDctPlus, 60, 0, 0);
      hub.PlaySource(key);
    }
    const int64_t before = taken.load();
    ASSERT_TRUE(qxtest::WaitUntil([&] { return taken.load() >= before + 3; }));
    hub.CloseSource(key);
    done = true;
    consumer.join();
    EXPECT_EQ(bad.load(), 0);
  }
}
