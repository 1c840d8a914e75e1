// The playback threads of a reader. The real-time loop runs on a test clock
// whose sleeps advance the time and hand the queued frames to the test, so
// that every run takes the same course; the queue-paced loop runs against
// consumer threads. No assertion depends on how fast the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "platform/time.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/test_support.h"

using namespace qxvtest;

namespace {

struct Delivered {
  int index;
  double time;
  int size;
  std::vector<uint8_t> pixels;
};

// A clock for the real-time loop: time moves only in its sleeps, and each
// sleep first takes everything out of the frame queue and notes how much
// sound the ring holds, as a consumer that is never late would.
struct TestClock {
  uint32_t now = 1000;
  int32_t usPerFrame = 40000;
  CQue* queue = nullptr;
  CRingBuffer* ring = nullptr;
  std::vector<Delivered> frames;
  std::vector<std::pair<uint32_t, int32_t>> ringUsed;  // (ms since start, bytes)
  std::vector<uint8_t> sound;
  std::function<void(TestClock*)> onSleep;  // may add a stall
  uint32_t start = 1000;
  uint32_t until = UINT32_MAX;  // the time stands still from here on
  std::atomic<bool> reached{false};

  static uint32_t Tick(void* self) { return static_cast<TestClock*>(self)->now; }
  static void Sleep(void* self, uint32_t ms) {
    auto* c = static_cast<TestClock*>(self);
    while (void* p = c->queue ? c->queue->Pop(0) : nullptr) {
      auto* f = static_cast<GrabbedFrame*>(p);
      int index = int(f->time * 1e6 / c->usPerFrame + 0.5);
      c->frames.push_back({index, f->time, f->size, {}});
      FreeGrabbedFrame(f);
    }
    if (c->ring) {
      c->ringUsed.push_back({c->now - c->start, c->ring->GetUsed()});
      std::vector<uint8_t> buf(65536);
      int n = c->ring->Read(buf.data(), int(buf.size()), 0);
      c->sound.insert(c->sound.end(), buf.begin(), buf.begin() + n);
    }
    if (c->now - c->start >= c->until) {
      c->reached = true;
      qx::SleepMs(1);
      return;
    }
    if (c->onSleep) c->onSleep(c);
    c->now += ms;
  }
  MovieClock Clock() {
    MovieClock m;
    m.tick = &Tick;
    m.sleep = &Sleep;
    m.arg = this;
    return m;
  }
};

// Runs the real-time loop until its clock reaches untilMs; from then on the
// clock stands still (no frame becomes due any more) until the test stops
// the loop.
void RunRealTime(CMovieFile& m, TestClock& clock, CQue* queue, CRingBuffer* ring, uint32_t untilMs, double delay = 0) {
  clock.queue = queue;
  clock.ring = ring;
  clock.until = untilMs;
  MovieClock mc = clock.Clock();
  m.Playback().SetPlaybackClock(&mc);
  ASSERT_EQ(m.Playback().StartPlayback(queue, ring, 1, 0, -1, -1, -1, delay > 0, delay), 1);
  while (!clock.reached.load()) qx::SleepMs(1);
  m.Playback().StopPlayback();
  m.Playback().SetPlaybackClock(nullptr);
}

// A ring of size bytes, ready for use.
struct TestRing : CRingBuffer {
  explicit TestRing(int32_t size) {
    Allocate(size);
    Reset();
  }
};

// Everything the queue-paced loop hands to the ring, read in chunks of
// `chunk` bytes until the loop is done and the ring is empty.
std::vector<uint8_t> DrainSound(CMovieFile& m, CRingBuffer& ring, size_t chunk) {
  std::vector<uint8_t> sound, buf(chunk);
  while (!m.Playback().IsPlaybackDone() || ring.GetUsed() > 0) {
    int n = ring.Read(buf.data(), int(buf.size()), 5);
    sound.insert(sound.end(), buf.begin(), buf.begin() + n);
  }
  return sound;
}

// The first count frames out of the queue, waiting for each.
std::vector<GrabbedFrame*> PopFrames(CQue& queue, size_t count) {
  std::vector<GrabbedFrame*> frames;
  while (frames.size() < count) {
    if (void* f = queue.Pop(100)) frames.push_back(static_cast<GrabbedFrame*>(f));
  }
  return frames;
}

std::vector<uint8_t> PlayedFrame(CMovieFile& m, int i) {
  std::vector<uint8_t> out(size_t(m.Width()) * m.Height() * 4);
  m.SetVideoIndex(i);
  EXPECT_EQ(m.GetFrame(out.data()), 1);
  return out;
}

}  // namespace

// At 25 frames a second with a consumer that takes every frame at once, the
// real-time loop delivers every frame, with times 0, 0.04, 0.08, ...
TEST(MoviePlayback, RealTimeDeliversFramesOnTime) {
  qxtest::ScratchDir dir("qxv-rt");
  CMovieFile m;
  ASSERT_TRUE(WriteAndOpen(dir.File("rt.qxv"), SmallDctMovie(30, 25), &m));
  CQue queue;
  TestClock clock;
  RunRealTime(m, clock, &queue, nullptr, 1400);
  ASSERT_EQ(clock.frames.size(), 30u);
  for (size_t i = 0; i < clock.frames.size(); ++i) {
    EXPECT_EQ(clock.frames[i].index, int(i));
    EXPECT_NEAR(clock.frames[i].time, i * 0.04, 1e-9);
    EXPECT_EQ(clock.frames[i].size, 8 * 8 * 4);
  }
  EXPECT_TRUE(m.Playback().VideoEnded());
  // Stopping re-aligns the position: the last frame has been passed.
  EXPECT_EQ(m.VideoIndex(), 30);
}

// A stall of the loop, by the playback clock's rule for a late picture: 200
// ms behind, the loop jumps to the last key frame due by the clock when one
// lies ahead of it; without one (the key frame farther on, or none) it steps
// on, skipping two of three frames while six or more behind and every other
// one from three to five, never past the clock, until it is on time again.
TEST(MoviePlayback, RealTimeStallSkipsToKeyFrame) {
  qxtest::ScratchDir dir("qxv-stall");
  struct Case {
    std::vector<int> keys;
    uint32_t stallMs;
    std::vector<int> after;  // the indexes delivered after frame 5
  } cases[] = {
      // The clock stands at frame 5 + 25 = 30 when the loop goes on: the
      // key frame 30, then every frame.
      {{10, 20, 30, 40, 50}, 1000, {30, 31, 32}},
      // Ten frames behind: 6 and 7 skipped, 8 shown, 9 and 10 skipped, 11
      // shown; then four behind: 12 skipped, 13 shown.
      {{60}, 400, {8, 11, 13}},
      {{}, 400, {8, 11, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stallMs);
    TestMovie tm = SmallDctMovie(70, 25);
    tm.keys = c.keys;
    CMovieFile m;
    ASSERT_TRUE(WriteAndOpen(dir.File("s.qxv"), tm, &m));
    CQue queue;
    TestClock clock;
    bool stalled = false;
    int stalledAt = 0;
    clock.onSleep = [&](TestClock* t) {
      // Stall once after frame 5 has gone out.
      if (!stalled && !t->frames.empty() && t->frames.back().index == 5) {
        stalled = true;
        stalledAt = int(t->frames.size());
        t->now += c.stallMs;
      }
    };
    RunRealTime(m, clock, &queue, nullptr, 2600);
    ASSERT_TRUE(stalled);
    ASSERT_GT(clock.frames.size(), size_t(stalledAt) + c.after.size());
    for (size_t i = 1; i < clock.frames.size(); ++i) {
      EXPECT_GT(clock.frames[i].index, clock.frames[i - 1].index);
    }
    for (size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(clock.frames[size_t(stalledAt) + i].index, c.after[i]) << i;
    // On time again: the last frames delivered one after another.
    const size_t n = clock.frames.size();
    EXPECT_EQ(clock.frames[n - 1].index, clock.frames[n - 2].index + 1);
  }
}

// Sound in real time: a delay of 0.5 s at position 0 feeds the first sound
// after 500 ms; without a delay it comes at once and about two blocks ahead.
TEST(MoviePlayback, RealTimeSoundAndDelay) {
  qxtest::ScratchDir dir("qxv-rtsound");
  std::vector<uint8_t> pcm;
  std::string path = dir.File("snd.qxv");
  ASSERT_TRUE(WriteTestMovie(path, SmallDctMovie(25, 25, 8000), &pcm));
  for (double delay : {0.0, 0.5}) {
    SCOPED_TRACE(delay);
    CMovieFile m;
    ASSERT_EQ(m.OpenRead(path.c_str()), 0);
    CQue queue;
    TestRing ring(1 << 20);
    TestClock clock;
    RunRealTime(m, clock, &queue, &ring, 1500, delay);
    uint32_t first = UINT32_MAX;
    for (auto& [ms, used] : clock.ringUsed) {
      if (used > 0 && first == UINT32_MAX) first = ms;
    }
    if (delay > 0) {
      // Seen at the first sleep after the wait: within two frame steps.
      EXPECT_GE(first, 500u);
      EXPECT_LE(first, 590u);
    } else {
      EXPECT_LE(first, 5u);
    }
    // The sound handed out is the movie's, from its start.
    ASSERT_GE(clock.sound.size(), 8000u);
    EXPECT_EQ(0, memcmp(clock.sound.data(), pcm.data(), 8000));
    EXPECT_EQ(clock.frames.size(), 25u);
  }
}

// Queue-paced: every frame, and all the sound, reach consumers that take
// them at their own pace; PCM and QX-ADPCM; the owner's conversion target.
TEST(MoviePlayback, QueuePacedDeliversEverything) {
  qxtest::ScratchDir dir("qxv-qp");
  struct Case {
    int adpcm;
    int rate, channels, bits;  // target, -1 keeps the source's
  } cases[] = {{0, -1, -1, -1}, {1, -1, -1, -1}, {0, 4000, 1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adpcm * 100 + c.rate);
    TestMovie tm;
    tm.codec = 5;
    tm.w = 16;
    tm.h = 16;
    tm.frames = 40;
    tm.fps = 25;
    tm.audioRate = 8000;
    tm.qxAdpcm = c.adpcm;
    tm.keys = {20};
    std::vector<uint8_t> pcm;
    std::string path = dir.File("qp.qxv");
    CMovieFile reference;
    ASSERT_TRUE(WriteAndOpen(path, tm, &reference, &pcm));
    // What the sound must be: the PCM written, or each block decoded.
    std::vector<uint8_t> want = pcm;
    if (c.adpcm) {
      want.clear();
      for (int n = 0; n < reference.GetChunkCount(1); ++n) {
        int64_t offset;
        uint32_t size;
        reference.GetChunkLocation(1, n, &offset, &size);
        std::vector<uint8_t> block(size), out((size - 8) * 4);
        reference.ReadAt(offset, int(size), block.data());
        QxAdpcmState st = kQxAdpcmInitialState;
        int bytes = QxAdpcmDecodeBlock(&st, block.data(), int(size), 2, out.data());
        want.insert(want.end(), out.begin(), out.begin() + bytes);
      }
    }

    CMovieFile m;
    ASSERT_EQ(m.OpenRead(path.c_str()), 0);
    CQue queue;
    TestRing ring(16384);  // smaller than the 2 s the loop keeps ahead
    std::vector<GrabbedFrame*> frames;
    ASSERT_EQ(m.Playback().StartPlayback(&queue, &ring, 0, 0, c.rate, c.channels, c.bits, 0, 0), 1);
    std::thread video([&] { frames = PopFrames(queue, 40); });
    std::vector<uint8_t> sound = DrainSound(m, ring, 3000);
    video.join();
    m.Playback().StopPlayback();
    EXPECT_TRUE(m.Playback().VideoEnded());
    EXPECT_TRUE(m.Playback().AudioEnded());
    ASSERT_EQ(frames.size(), 40u);
    for (int i = 0; i < 40; ++i) {
      GrabbedFrame* f = frames[size_t(i)];
      EXPECT_NEAR(f->time, i * 0.04, 1e-9);
      ASSERT_EQ(f->size, 16 * 16 * 4);
      std::vector<uint8_t> px(f->Pixels(), f->Pixels() + f->size);
      EXPECT_EQ(px, PlayedFrame(reference, i)) << i;
      FreeGrabbedFrame(f);
    }
    if (c.rate < 0) {
      EXPECT_EQ(sound, want);
    } else {
      // Half the rate, mono, 8 bits: an eighth of the bytes.
      EXPECT_NEAR(double(sound.size()), want.size() / 8.0, 8);
    }
  }
}

// A sound that ends inside a block is written as it is: its last QX-ADPCM
// block is short, the headers count it as a block (an outside reader finds
// as many packets as they say), and the reader delivers exactly the sample
// frames written, in mono and in stereo.
TEST(MoviePlayback, ShortLastSoundBlockPlaysExactly) {
  qxtest::ScratchDir dir("qxv-short");
  const int block = QxAdpcmBlockSamples(8000);  // 512 sample frames
  const int frames = 3 * block + 100;           // the last block holds 100
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    std::vector<int16_t> pcm(size_t(frames) * channels);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(int(i * 7919 % 20000) - 10000);
    const std::string path = dir.File("short" + std::to_string(channels) + ".qxv");
    // The coder's own blocks of the same sound, decoded: what must come back.
    std::vector<uint8_t> want;
    QxAdpcmState coder = kQxAdpcmInitialState;
    {
      CMovieFile w;
      ASSERT_EQ(w.Writer().CreateQxv(path.c_str(), 16, 16, 5, 80, 8000, channels, 16, 1, 0, 1, 25), 1);
      std::vector<uint8_t> pic(16 * 16 * 4, 50);
      for (int i = 0; i < 8; ++i) w.Writer().WriteVideoFrame(pic.data(), i == 0);
      for (int at = 0; at < frames; at += block) {
        const int bytes = std::min(block, frames - at) * channels * 2;
        ASSERT_EQ(w.Writer().WriteAudio(&pcm[size_t(at) * channels], bytes), 1);
        std::vector<uint8_t> coded(size_t(bytes) / 4 + 8);
        std::vector<uint8_t> decoded(static_cast<size_t>(bytes));
        const int n = QxAdpcmEncodeBlock(&coder, &pcm[size_t(at) * channels], bytes, channels, coded.data());
        QxAdpcmState state = kQxAdpcmInitialState;
        ASSERT_EQ(QxAdpcmDecodeBlock(&state, coded.data(), n, channels, decoded.data()), bytes);
        want.insert(want.end(), decoded.begin(), decoded.end());
      }
      ASSERT_EQ(w.Close(), 1);
    }
    ASSERT_EQ(want.size(), size_t(frames) * channels * 2);

    const std::vector<uint8_t> d = ReadFile(path);
    const std::vector<ChunkRef> chunks = WalkChunks(d);
    std::vector<uint32_t> sizes;
    for (const ChunkRef& c : DataChunks(d))
      if (c.id == "01wb") sizes.push_back(c.size);
    const uint32_t whole = uint32_t(channels * (block / 2 + 4)), last = uint32_t(channels * (100 / 2 + 4));
    EXPECT_EQ(sizes, (std::vector<uint32_t>{whole, whole, whole, last}));
    EXPECT_EQ(U32(d, FindChunk(chunks, "strh", 2)->offset + 8 + 32), 4u);  // dwLength
    EXPECT_EQ(U32(d, FindChunk(chunks, "indx", 2)->offset + 8 + 36), 4u);  // the super index entry's duration
    if (HaveFfmpeg()) {
      const std::vector<Packet> packets = ProbePackets(path, "a");
      ASSERT_EQ(packets.size(), 4u);
      EXPECT_EQ(packets.back().size, int(last));
      EXPECT_EQ(packets.back().pts, 3);
      std::string count;
      qxtest::RunCommand("ffprobe -v error -select_streams a -show_entries stream=nb_frames -of csv=p=0 '" + path + "'",
                         &count);
      EXPECT_EQ(std::atoi(count.c_str()), 4);
    }

    CMovieFile m;
    ASSERT_EQ(m.OpenRead(path.c_str()), 0);
    EXPECT_EQ(m.GetChunkCount(m.AudioStream()), 4);
    CQue queue;
    TestRing ring(4096);
    ASSERT_EQ(m.Playback().StartPlayback(&queue, &ring, 0, 0, -1, -1, -1, 0, 0), 1);
    std::thread video([&] {
      for (GrabbedFrame* f : PopFrames(queue, 8)) FreeGrabbedFrame(f);
    });
    const std::vector<uint8_t> sound = DrainSound(m, ring, 1000);
    video.join();
    m.Playback().StopPlayback();
    EXPECT_EQ(sound.size(), want.size());
    EXPECT_TRUE(sound == want);
  }
}

// Queue-paced details: a delay writes its silence first; format 255 plays
// the sound only; a frame that cannot be decoded arrives black and flagged;
// a retarget moves the queued frames; stopping a thread blocked on a full
// ring returns.
TEST(MoviePlayback, QueuePacedDetails) {
  qxtest::ScratchDir dir("qxv-qpd");
  TestMovie tm = SmallDctMovie(20, 25, 8000);
  tm.keys = {4};  // only frame 3 depends on the damaged chunk
  std::vector<uint8_t> pcm;
  std::string path = dir.File("d.qxv");
  ASSERT_TRUE(WriteTestMovie(path, tm, &pcm));

  {  // 0.5 s of silence, then the sound; no frames at all with format 255.
    CMovieFile m;
    ASSERT_EQ(m.OpenRead(path.c_str()), 0);
    CQue queue;
    TestRing ring(1 << 20);
    ASSERT_EQ(m.Playback().StartPlayback(&queue, &ring, 0, kMovieAudioOnly, -1, -1, -1, 1, 0.5), 1);
    std::vector<uint8_t> sound = DrainSound(m, ring, 4096);
    m.Playback().StopPlayback();
    EXPECT_EQ(queue.GetCount(), 0);
    ASSERT_EQ(sound.size(), 16000 + pcm.size());
    EXPECT_EQ(std::vector<uint8_t>(sound.begin(), sound.begin() + 16000), std::vector<uint8_t>(16000, 0));
    EXPECT_EQ(std::vector<uint8_t>(sound.begin() + 16000, sound.end()), pcm);
  }
  {  // A damaged frame 3 goes out black with byte count 0.
    std::vector<uint8_t> bytes = ReadFile(path);
    std::vector<ChunkRef> chunks = DataChunks(bytes);
    const ChunkRef* third = nullptr;
    int video = 0;
    for (const ChunkRef& c : chunks) {
      if (c.id[2] == 'd' && video++ == 3) third = &c;
    }
    ASSERT_NE(third, nullptr);
    uint32_t bad = 0x1FFFFFFF;  // a length past the chunk
    memcpy(&bytes[third->offset + 12], &bad, 4);
    std::string damaged = dir.File("damaged.qxv");
    WriteFile(damaged, bytes.data(), bytes.size());
    CMovieFile m;
    ASSERT_EQ(m.OpenRead(damaged.c_str()), 0);
    CQue queue;
    ASSERT_EQ(m.Playback().StartPlayback(&queue, nullptr, 0, 0, -1, -1, -1, 0, 0), 1);
    std::vector<GrabbedFrame*> frames = PopFrames(queue, 20);
    m.Playback().StopPlayback();
    for (int i = 0; i < 20; ++i) {
      GrabbedFrame* f = frames[size_t(i)];
      if (i == 3) {
        EXPECT_EQ(f->size, 0);
        for (int p = 0; p < 64; ++p) {
          uint32_t px;
          memcpy(&px, f->Pixels() + 4 * p, 4);
          ASSERT_EQ(px, 0xFF000000u);
        }
      } else {
        EXPECT_EQ(f->size, 256) << i;
      }
      FreeGrabbedFrame(f);
    }
  }
  {  // Retarget while playing: frames and sound move to the new queue and ring.
    CMovieFile m;
    ASSERT_EQ(m.OpenRead(path.c_str()), 0);
    CQue first, second;
    TestRing ring(65536), ring2(65536);
    ASSERT_EQ(m.Playback().StartPlayback(&first, &ring, 0, 0, -1, -1, -1, 0, 0), 1);
    while (first.GetCount() < 11 || ring.GetUsed() < 2048) qx::SleepMs(1);
    ASSERT_EQ(m.Playback().StartPlayback(&second, &ring2, 0, 0, -1, -1, -1, 0, 0), 1);
    EXPECT_EQ(first.GetCount(), 0);
    EXPECT_GE(second.GetCount(), 11);
    EXPECT_EQ(ring.GetUsed(), 0);
    EXPECT_GE(ring2.GetUsed(), 2048);
    std::vector<GrabbedFrame*> frames = PopFrames(second, 20);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_NEAR(frames[i]->time, i * 0.04, 1e-9);
      FreeGrabbedFrame(frames[i]);
    }
    m.Playback().StopPlayback();
  }
  {  // Retarget into a ring smaller than what waits: it keeps the newest whole
     // 24-byte grains (1008 of its 1023 bytes), where a single write of all
     // would have been refused.
    CMovieFile m;
    ASSERT_EQ(m.OpenRead(path.c_str()), 0);
    TestRing ring(65536), small(1024);
    ASSERT_EQ(m.Playback().StartPlayback(nullptr, &ring, 0, 0, -1, -1, -1, 0, 0), 1);
    while (ring.GetUsed() < 2048) qx::SleepMs(1);
    ASSERT_EQ(m.Playback().StartPlayback(nullptr, &small, 0, 0, -1, -1, -1, 0, 0), 1);
    EXPECT_EQ(small.GetUsed(), 1008);
    m.Playback().StopPlayback();
  }
  {  // Nobody reads a small ring: the thread waits for room until it is stopped.
    CMovieFile m;
    ASSERT_EQ(m.OpenRead(path.c_str()), 0);
    TestRing ring(4096);
    ASSERT_EQ(m.Playback().StartPlayback(nullptr, &ring, 0, 0, -1, -1, -1, 0, 0), 1);
    while (ring.GetUsed() < 2048) qx::SleepMs(1);
    m.Playback().StopPlayback();
    EXPECT_FALSE(m.Playback().IsPlaying());
    EXPECT_EQ(m.Playback().IsPlaybackDone(), 1);
  }
}

// Stopping the real-time loop on the system clock returns, and the position
// stays where the playback got to.
TEST(MoviePlayback, StopOnSystemClock) {
  qxtest::ScratchDir dir("qxv-stop");
  CMovieFile m;
  ASSERT_TRUE(WriteAndOpen(dir.File("stop.qxv"), SmallDctMovie(500, 25, 8000), &m));
  CQue queue;
  TestRing ring(65536);
  ASSERT_EQ(m.Playback().StartPlayback(&queue, &ring, 1, 0, -1, -1, -1, 0, 0), 1);
  while (queue.GetCount() == 0) qx::SleepMs(1);
  m.Playback().StopPlayback();
  EXPECT_FALSE(m.Playback().IsPlaying());
  EXPECT_GT(m.VideoIndex(), 0);
  EXPECT_LT(m.VideoIndex(), 500);
  // Sound and picture stand at the same time again.
  double at = 0;
  EXPECT_EQ(m.AudioIndex(), m.TimeToIndex(m.VideoIndex() * 0.04, 1, 0, &at));
  while (void* f = queue.Pop(0)) FreeGrabbedFrame(static_cast<GrabbedFrame*>(f));
}
