// Movies written through CreateQxv / WriteVideoFrame / WriteAudio: lossless
// round trips of the raw codings in both modes, frame order with workers of
// uneven speed, sixteen workers against one thread, repeat frames, the intra
// test, sound, movies without frames, and outside readers.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/raw_coding.h"
#include "engine/media/qxv/riff_chunk.h"
#include "engine/pixel/colour.h"
#include "engine/pixel/delta.h"
#include "platform/system.h"
#include "platform/time.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

using namespace qxvtest;

namespace {
std::atomic<int> g_reportedProcessors{0};
}  // namespace

// The engine counts the processors it may use by the affinity mask, and its
// encoder workers follow that count. A test that needs more workers than
// this machine has sets g_reportedProcessors; every other call sees the real
// mask.
extern "C" int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) noexcept {
  const int reported = g_reportedProcessors.load();
  if (reported > 0) {
    CPU_ZERO_S(size, set);
    for (int i = 0; i < reported; ++i) CPU_SET_S(i, size, set);
    return 0;
  }
  const long written = syscall(SYS_sched_getaffinity, pid, size, set);
  if (written < 0) return -1;
  memset(reinterpret_cast<char*>(set) + written, 0, size - size_t(written));
  return 0;
}

namespace {

constexpr int kW = 48, kH = 32;

// A moving gradient with a noisy patch; frame 4 is a scene cut to noise.
std::vector<uint8_t> Picture(int frame, int w = kW, int h = kH) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  uint32_t s = 77u + uint32_t(frame);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p[(size_t(y) * w + x) * 4];
      s = s * 1103515245u + 12345u;
      uint8_t noise = uint8_t(s >> 24);
      if (frame == 4) {
        px[0] = noise;
        px[1] = uint8_t(noise * 3);
        px[2] = uint8_t(noise ^ 0x5A);
      } else {
        px[0] = uint8_t(x * 4 + frame);
        px[1] = uint8_t(y * 6);
        px[2] = (x > 8 && x < 16 && y > 4 && y < 12) ? noise : uint8_t(128 + frame);
      }
      px[3] = uint8_t(x + y);
    }
  }
  return p;
}

// The picture in the coding's internal layout (input PictureFormat 0).
std::vector<uint8_t> Layout(int codec, const std::vector<uint8_t>& rgb32, int w = kW, int h = kH) {
  switch (codec) {
    case 0:
    case 4: {
      std::vector<uint8_t> b(size_t(w) * h * 3 / 2);
      ConvertRgb32ToBlock420(rgb32.data(), w, h, b.data(), 0);
      return b;
    }
    case 1:
    case 5: {
      std::vector<uint8_t> b(size_t(w) * h * 3);
      for (size_t i = 0; i < size_t(w) * h; ++i) memcpy(&b[i * 3], &rgb32[i * 4], 3);
      return b;
    }
    default: return rgb32;
  }
}

struct Frame {
  std::string id;
  uint32_t flags;
  std::vector<uint8_t> layout;
};

// Decodes every video chunk of a raw-coded movie back into its layout.
std::vector<Frame> DecodeRaw(const std::string& path, int codec, size_t layoutBytes) {
  std::vector<uint8_t> d = ReadFile(path);
  std::vector<Frame> frames;
  std::vector<uint8_t> previous;
  bool canonical = codec != 0 && codec != 1;
  int distance = codec == 4 ? 6 : 3;
  for (const ChunkRef& c : DataChunks(d)) {
    if (c.id[2] == 'w') continue;
    Frame f{c.id, 0, previous};
    if (c.size > 0) {
      Unpacked u = UnpackPayload(d.data() + c.offset + 8, c.size, canonical);
      EXPECT_TRUE(u.ok);
      f.flags = u.flags;
      if (c.id == "00db") {
        f.layout = u.data;
        if (codec == 4 || codec == 5) LeftUnpredict(f.layout.data(), int32_t(f.layout.size()), distance);
      } else {
        std::vector<uint8_t> diff(layoutBytes);
        EXPECT_TRUE(ExpandRunLengthWords(u.data.data(), int64_t(u.data.size()), diff.data(), int64_t(layoutBytes)));
        f.layout.resize(layoutBytes);
        AddPicture(diff.data(), previous.data(), f.layout.data(), int32_t(layoutBytes));
      }
    }
    previous = f.layout;
    frames.push_back(f);
  }
  return frames;
}

// The sequence every round trip writes: key, deltas, a repeat, a scene cut,
// a requested key frame.
struct Step {
  int picture;  // -1: repeat
  int key;
};
const Step kSteps[] = {{0, 1}, {1, 0}, {2, 0}, {-1, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 1}, {7, 0}};

std::vector<int> WriteSteps(CMovieFile& movie) {
  std::vector<int> keys;
  for (const Step& s : kSteps) {
    std::vector<uint8_t> pic = s.picture >= 0 ? Picture(s.picture) : std::vector<uint8_t>();
    keys.push_back(movie.Writer().WriteVideoFrame(s.picture >= 0 ? pic.data() : nullptr, s.key));
  }
  return keys;
}

class ThreadLimit {
 public:
  explicit ThreadLimit(uint32_t n) { SetMovieThreadLimit(n); }
  ~ThreadLimit() { SetMovieThreadLimit(0); }
};

}  // namespace

// Every raw coding gives back its exact internal layout, in synchronous and
// in worker mode, and both modes write the same bytes.
TEST(MovieEncode, RawRoundTripsAndModesAgree) {
  qxtest::ScratchDir dir("qxv-raw");
  for (int codec : {0, 1, 4, 5, 8}) {
    SCOPED_TRACE(codec);
    std::vector<uint8_t> files[2];
    for (int sync : {1, 0}) {
      std::string path = dir.File("raw" + std::to_string(codec) + "_" + std::to_string(sync) + ".qxv");
      CMovieFile movie;
      ASSERT_EQ(movie.Writer().CreateQxv(path.c_str(), kW, kH, codec, 80, 0, 0, 0, 0, 0, sync, 30.0), 1);
      std::vector<int> keys = WriteSteps(movie);
      ASSERT_EQ(movie.Close(), 1);
      movie.Writer().FreeEncoder(sync);

      size_t layoutBytes = Layout(codec, Picture(0)).size();
      std::vector<Frame> frames = DecodeRaw(path, codec, layoutBytes);
      ASSERT_EQ(frames.size(), std::size(kSteps));
      int last = 0;
      for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        int pic = kSteps[i].picture >= 0 ? kSteps[i].picture : last;
        last = pic;
        EXPECT_EQ(frames[i].layout, Layout(codec, Picture(pic)));
        // Workers decide on intra frames after WriteVideoFrame has returned.
        bool wroteKey = frames[i].id == "00db";
        if (sync || kSteps[i].key) {
          EXPECT_EQ(wroteKey, keys[i] == 1);
        } else {
          EXPECT_EQ(keys[i], 0);
        }
        if (kSteps[i].picture < 0) {
          EXPECT_EQ(frames[i].id, "00dc");
          EXPECT_EQ(keys[i], 0);
          continue;
        }
        bool block = codec == 0 || codec == 4;
        EXPECT_EQ((frames[i].flags & kPayloadBlockLayout) != 0, block);
        EXPECT_EQ((frames[i].flags & kPayloadKey) != 0, wroteKey);
      }
      // Requested key frames stay key frames; only predicted codings turn
      // the scene cut into an intra frame.
      EXPECT_EQ(keys[0], 1);
      EXPECT_EQ(keys[7], 1);
      EXPECT_EQ(frames[1].id, "00dc");
      EXPECT_EQ(frames[5].id, (codec == 4 || codec == 5) ? "00db" : "00dc");
      files[sync] = ReadFile(path);
    }
    EXPECT_TRUE(files[0] == files[1]);
  }
}

// The header values CreateQxv writes.
TEST(MovieEncode, HeaderValues) {
  qxtest::ScratchDir dir("qxv-head");
  struct Case {
    int codec;
    const char* compression;
    const char* handler;
    int rate, channels, bits, adpcm;
  } cases[] = {
      {0, "QXV1", "QXV0", 0, 0, 0, 0},      {1, "QXV0", "QXV0", 44100, 2, 16, 0}, {5, "QXV4", "QXV4", 22050, 1, 8, 0},
      {8, "QXV8", "QXV4", 44100, 2, 16, 1}, {4, "QXV5", "QXV4", 8000, 1, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    std::string path = dir.File("h.qxv");
    CMovieFile movie;
    ASSERT_EQ(
        movie.Writer().CreateQxv(path.c_str(), kW, kH, c.codec, 50, c.rate, c.channels, c.bits, c.adpcm, 0, 1, 29.97),
        1);
    ASSERT_EQ(movie.Close(), 1);
    std::vector<uint8_t> d = ReadFile(path);
    std::vector<ChunkRef> ch = WalkChunks(d);
    size_t avih = 24 + 8, strh = 100 + 8, strf = 164 + 8;
    EXPECT_EQ(U32(d, avih), uint32_t(1000000 / 29.97));
    EXPECT_EQ(U32(d, avih + 4), uint32_t(kW * kH * 3));
    EXPECT_EQ(U32(d, avih + 24), c.rate ? 2u : 1u);
    EXPECT_EQ(U32(d, avih + 32), uint32_t(kW));
    EXPECT_EQ(FourCCAt(d, strh), "vids");
    EXPECT_EQ(FourCCAt(d, strh + 4), c.handler);
    EXPECT_EQ(U32(d, strh + 20), uint32_t(10000000 / 29.97));
    EXPECT_EQ(U32(d, strh + 24), 10000000u);
    EXPECT_EQ(U32(d, strf), 40u);
    EXPECT_EQ(U16(d, strf + 14), 32u);
    EXPECT_EQ(FourCCAt(d, strf + 16), c.compression);
    EXPECT_EQ(U32(d, strf + 20), uint32_t(kW * kH * 4));
    if (!c.rate) continue;
    size_t ah = FindChunk(ch, "strh", 2)->offset + 8, af = FindChunk(ch, "strf", 2)->offset + 8;
    EXPECT_EQ(FourCCAt(d, ah), "auds");
    uint32_t ch_ = uint32_t(c.channels), rate = uint32_t(c.rate);
    if (!c.adpcm) {
      EXPECT_EQ(U32(d, ah + 20), 4u);
      EXPECT_EQ(U32(d, ah + 24), 4 * rate);
      EXPECT_EQ(U32(d, ah + 44), ch_ * c.bits / 8);
      EXPECT_EQ(U32(d, ah + 36), uint32_t(c.bits) * ch_ * rate / 80 * 2);
      EXPECT_EQ(FindChunk(ch, "strf", 2)->size, 18u);
      EXPECT_EQ(U16(d, af), 1u);
      EXPECT_EQ(U32(d, af + 8), rate * ch_ * c.bits / 8);
    } else {
      uint32_t half = uint32_t(QxAdpcmBlockSamples(c.rate)) / 2;
      uint32_t k = ch_ * (half + 4);
      EXPECT_EQ(U32(d, ah + 20), k);
      EXPECT_EQ(U32(d, ah + 24), uint32_t(uint64_t(k) * rate / (ch_ * half)) * ch_ * 4 / 8);
      EXPECT_EQ(U32(d, ah + 44), k);
      EXPECT_EQ(FindChunk(ch, "strf", 2)->size, 40u);
      EXPECT_EQ(U16(d, af), 0xFFFEu);
      EXPECT_EQ(U32(d, af + 8), uint32_t(uint64_t(rate * ch_ * 4 / 8) * (half + 4) / half));
      EXPECT_EQ(U16(d, af + 12), k);
      EXPECT_EQ(U16(d, af + 14), 4u);
      EXPECT_EQ(U16(d, af + 16), 22u);
      EXPECT_EQ(U32(d, af + 20), ch_ == 1 ? 1u : 3u);
      EXPECT_TRUE(IsQxAdpcmFormat(d.data() + af, 40));
    }
  }
  // 44.1 kHz stereo QX-ADPCM: 4104-byte blocks.
  EXPECT_EQ(QxAdpcmBlockBytes(44100, 2), 4104);
  // Bad arguments create nothing.
  CMovieFile movie;
  std::string path = dir.File("bad.qxv");
  EXPECT_EQ(movie.Writer().CreateQxv(path.c_str(), 0, 10, 1, 50, 0, 0, 0, 0, 0, 1, 30), 0);
  EXPECT_EQ(movie.Writer().CreateQxv(path.c_str(), 10, 10, 9, 50, 0, 0, 0, 0, 0, 1, 30), 0);
  EXPECT_EQ(movie.Writer().CreateQxv(path.c_str(), 11, 10, 0, 50, 0, 0, 0, 0, 0, 1, 30), 0);  // odd 4:2:0 size
  EXPECT_EQ(movie.Writer().CreateQxv(path.c_str(), 10, 10, 1, 50, 44100, 3, 16, 0, 0, 1, 30), 0);
  EXPECT_EQ(movie.Writer().CreateQxv(path.c_str(), 10, 10, 1, 50, 44100, 2, 8, 1, 0, 1, 30), 0);
  EXPECT_EQ(movie.Writer().CreateQxv(path.c_str(), 10, 10, 1, 50, 0, 0, 0, 0, 0, 1, 0.0), 0);
  EXPECT_EQ(movie.Writer().CreateQxv("/nonexistent-folder/x.qxv", 10, 10, 1, 50, 0, 0, 0, 0, 0, 1, 30), 0);
  EXPECT_EQ(movie.Writer().WriteVideoFrame(nullptr, 0), 0);
}

namespace {
// Worker 0 is slow, so later frames finish before earlier ones.
void SlowWorkerZero(int32_t worker, int32_t, void*) {
  if (worker == 0) qx::SleepMs(15);
}
int g_hookCalls = 0;
void CountCalls(int32_t, int32_t, void*) {
  ++g_hookCalls;
}
}  // namespace

// Chunks leave in call order whatever order the workers finish in; a single
// allowed thread makes the engine synchronous.
TEST(MovieEncode, WorkersWriteInCallOrder) {
  qxtest::ScratchDir dir("qxv-order");
  std::string path = dir.File("order.qxv");
  {
    ThreadLimit limit(4);
    CMovieFile movie;
    movie.Writer().SetEncodeHook(&SlowWorkerZero, nullptr);
    ASSERT_EQ(movie.Writer().CreateQxv(path.c_str(), kW, kH, 1, 80, 0, 0, 0, 0, 0, 0, 30.0), 1);
    for (int i = 0; i < 24; ++i) {
      auto pic = Picture(i % 4 == 3 ? 4 : i % 3);
      movie.Writer().WriteVideoFrame(i % 5 == 4 ? nullptr : pic.data(), i == 0);
    }
    ASSERT_EQ(movie.Close(), 1);
  }
  std::vector<Frame> frames = DecodeRaw(path, 1, size_t(kW) * kH * 3);
  ASSERT_EQ(frames.size(), 24u);
  int last = 0;
  for (int i = 0; i < 24; ++i) {
    int pic = i % 5 == 4 ? last : (i % 4 == 3 ? 4 : i % 3);
    last = pic;
    EXPECT_EQ(frames[i].layout, Layout(1, Picture(pic))) << i;
    EXPECT_EQ(frames[i].id == "00dc" && frames[i].flags == 0 && i % 5 == 4, i % 5 == 4);
  }

  ThreadLimit one(1);
  CMovieFile movie;
  g_hookCalls = 0;
  movie.Writer().SetEncodeHook(&CountCalls, nullptr);
  ASSERT_EQ(movie.Writer().CreateQxv(path.c_str(), kW, kH, 1, 80, 0, 0, 0, 0, 0, 0, 30.0), 1);
  auto pic = Picture(0);
  movie.Writer().WriteVideoFrame(pic.data(), 1);
  movie.Writer().WriteVideoFrame(pic.data(), 0);
  ASSERT_EQ(movie.Close(), 1);
  EXPECT_EQ(g_hookCalls, 0);  // no worker ran
}

namespace {
// Holds each encoder job until the caller lets its sequence number go.
struct JobGate {
  std::mutex m;
  std::condition_variable cv;
  int32_t open = -1;
  void Let(int32_t sequence) {
    {
      std::lock_guard<std::mutex> lock(m);
      open = std::max(open, sequence);
    }
    cv.notify_all();
  }
};
void WaitAtGate(int32_t, int32_t sequence, void* arg) {
  auto* g = static_cast<JobGate*>(arg);
  std::unique_lock<std::mutex> lock(g->m);
  g->cv.wait_for(lock, std::chrono::milliseconds(qxtest::kHangMs), [&] { return g->open >= sequence; });
}
}  // namespace

// With the order by time, the sound chunks lie among the frames by their
// times, however far behind the calls the workers write: a movie whose
// workers are held a frame behind the caller is byte for byte the one the
// caller's own thread writes, and each sound chunk follows exactly the
// frames that start before it. PCM and QX-ADPCM.
TEST(MovieEncode, InterleavedByTimeWhateverTheWorkersDo) {
  qxtest::ScratchDir dir("qxv-interleave");
  constexpr double kFps = 30.0;
  constexpr int kRate = 44100, kFrames = 24, kBlock = 2048;  // sample frames a sound chunk
  for (const int adpcm : {0, 1}) {
    SCOPED_TRACE(adpcm ? "QX-ADPCM" : "PCM");
    std::vector<uint8_t> files[2];
    for (const bool held : {true, false}) {
      const std::string path = dir.File(std::string(held ? "held" : "own") + std::to_string(adpcm) + ".qxv");
      ThreadLimit limit(held ? 4 : 1);
      JobGate gate;
      CMovieFile movie;
      if (held) movie.Writer().SetEncodeHook(&WaitAtGate, &gate);
      ASSERT_EQ(movie.Writer().CreateQxv(path.c_str(), kW, kH, 1, 80, kRate, 2, 16, adpcm, 0, 0, kFps), 1);
      movie.Writer().InterleaveByTime();
      std::vector<int16_t> pcm(kBlock * 2);
      int64_t soundFrames = 0;
      for (int i = 0; i < kFrames; ++i) {
        auto pic = Picture(i % 4 == 3 ? 4 : i % 3);
        movie.Writer().WriteVideoFrame(i % 5 == 4 ? nullptr : pic.data(), i == 0);
        // The frame before is let go: the workers write a frame behind.
        gate.Let(i - 1);
        // The sound runs a little ahead of the pictures in the calls.
        while (soundFrames < std::llround((i + 1) / kFps * kRate) + kBlock / 2) {
          for (size_t k = 0; k < pcm.size(); ++k)
            pcm[k] = static_cast<int16_t>(8000 * std::sin(0.01 * static_cast<double>(soundFrames * 2 + k)));
          ASSERT_EQ(movie.Writer().WriteAudio(pcm.data(), kBlock * 4), 1);
          soundFrames += kBlock;
        }
      }
      gate.Let(kFrames);
      ASSERT_EQ(movie.Close(), 1);
      files[held ? 0 : 1] = ReadFile(path);
    }
    ASSERT_FALSE(files[0].empty());
    EXPECT_TRUE(files[0] == files[1]) << "the same movie whoever writes its frames";
    int videoBefore = 0, soundChunks = 0;
    for (const ChunkRef& c : DataChunks(files[0])) {
      if (c.id.compare(2, 2, "wb") != 0) {
        ++videoBefore;
        continue;
      }
      // The frames that start before the chunk's sound.
      const double at = static_cast<double>(soundChunks++) * kBlock / kRate;
      EXPECT_EQ(videoBefore, std::min<int>(kFrames, static_cast<int>(std::ceil(at * kFps - 1e-9))))
          << "sound chunk " << soundChunks - 1;
    }
    EXPECT_GT(soundChunks, 10);
  }
}

// A recorder shows the growing duration from another thread while encoder
// workers write and the movie closes: what it reads never runs backwards
// until the closed movie says 0, and never passes the total.
TEST(MovieEncode, DurationWhileWriting) {
  qxtest::ScratchDir dir("qxv-duration");
  std::string path = dir.File("duration.qxv");
  ThreadLimit limit(4);
  CMovieFile movie;
  ASSERT_EQ(movie.Writer().CreateQxv(path.c_str(), kW, kH, 1, 80, 0, 0, 0, 0, 0, 0, 30.0), 1);
  std::atomic<bool> done{false};
  bool monotonic = true;
  std::thread watcher([&] {
    double last = 0;
    while (!done.load()) {
      double d = movie.GetFileDuration();
      if ((d < last && d != 0) || d > 2.0 + 1e-9) monotonic = false;
      last = d;
    }
  });
  auto pic = Picture(0);
  for (int i = 0; i < 60; ++i) movie.Writer().WriteVideoFrame(pic.data(), i == 0);
  ASSERT_EQ(movie.Close(), 1);
  done = true;
  watcher.join();
  EXPECT_TRUE(monotonic);
}

TEST(MovieEncode, WorkerCounts) {
  EXPECT_EQ(MovieEncoderThreads(32), 8);
  SetMovieEncoderWorkerCap(16);
  EXPECT_EQ(MovieEncoderThreads(32), 16);
  EXPECT_EQ(MovieEncoderThreads(6), 6);
  SetMovieThreadLimit(3);
  EXPECT_EQ(MovieEncoderThreads(32), 3);
  SetMovieThreadLimit(0);
  SetMovieEncoderWorkerCap(8);
  EXPECT_EQ(MovieThreadCount(0), 1u);
}

namespace {

class ReportedProcessors {
 public:
  explicit ReportedProcessors(int n) { g_reportedProcessors.store(n); }
  ~ReportedProcessors() { g_reportedProcessors.store(0); }
};

class WorkerCap {
 public:
  explicit WorkerCap(int32_t n) { SetMovieEncoderWorkerCap(n); }
  ~WorkerCap() { SetMovieEncoderWorkerCap(8); }
};

std::atomic<uint32_t> g_workersSeen{0};
void NoteWorker(int32_t worker, int32_t, void*) {
  g_workersSeen.fetch_or(1u << worker);
}

// Forty frames: gradients, a scene cut to noise every eighth frame, repeats
// and requested key frames.
constexpr int kLongFrames = 40;
int LongPicture(int i) {
  return i % 11 == 10 ? -1 : i % 8;
}
int LongKey(int i) {
  return i % 16 == 0 || i == 25 ? 1 : 0;
}

void WriteLong(CMovieFile& movie) {
  for (int i = 0; i < kLongFrames; ++i) {
    std::vector<uint8_t> pic = LongPicture(i) >= 0 ? Picture(LongPicture(i)) : std::vector<uint8_t>();
    movie.Writer().WriteVideoFrame(pic.empty() ? nullptr : pic.data(), LongKey(i));
  }
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(a.size() / 4 * 3)));
}

}  // namespace

// Sixteen encoder workers (the picture program's cap, on a machine that
// offers them) write what the caller's thread writes: the same file for the
// raw codings; for the DCT codings, whose packing differs by mode, the same
// chunks holding the same DCT frames, which decode to the same pictures.
TEST(MovieEncode, SixteenWorkersWriteWhatOneThreadWrites) {
  qxtest::ScratchDir dir("qxv-16");
  ReportedProcessors machine(32);
  ASSERT_EQ(qx::ProcessorCount(), 32u);
  ThreadLimit limit(16);
  WorkerCap cap(16);
  ASSERT_EQ(MovieEncoderThreads(qx::ProcessorCount()), 16);
  for (int codec = 0; codec < 9; ++codec) {
    SCOPED_TRACE(codec);
    std::string paths[2];
    for (int sync : {1, 0}) {
      paths[sync] = dir.File("w" + std::to_string(codec) + "_" + std::to_string(sync) + ".qxv");
      CMovieFile movie;
      g_workersSeen = 0;
      movie.Writer().SetEncodeHook(&NoteWorker, nullptr);
      ASSERT_EQ(movie.Writer().CreateQxv(paths[sync].c_str(), kW, kH, codec, 80, 0, 0, 0, 0, 0, sync, 30.0), 1);
      WriteLong(movie);
      ASSERT_EQ(movie.Close(), 1);
      movie.Writer().FreeEncoder(sync);
      EXPECT_EQ(g_workersSeen.load(), sync ? 0u : 0xFFFFu);
    }
    const std::vector<uint8_t> one = ReadFile(paths[1]), many = ReadFile(paths[0]);
    if (codec != 2 && codec != 3 && codec != 6 && codec != 7) {
      EXPECT_TRUE(one == many);
      continue;
    }
    std::vector<ChunkRef> a = DataChunks(one), b = DataChunks(many);
    ASSERT_EQ(a.size(), size_t(kLongFrames));
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(a[i].id, b[i].id);
      ASSERT_EQ(a[i].size == 0, b[i].size == 0);
      if (a[i].size == 0) continue;
      Unpacked ua = UnpackPayload(one.data() + a[i].offset + 8, a[i].size, true);
      Unpacked ub = UnpackPayload(many.data() + b[i].offset + 8, b[i].size, true);
      ASSERT_TRUE(ua.ok && ub.ok);
      EXPECT_EQ(ua.flags, ub.flags);
      EXPECT_TRUE(ua.data == ub.data);
    }
    CMovieFile ra, rb;
    ASSERT_EQ(ra.OpenRead(paths[1].c_str()), 0);
    ASSERT_EQ(rb.OpenRead(paths[0].c_str()), 0);
    std::vector<uint8_t> fa(size_t(kW) * kH * 4), fb(fa.size());
    int shown = 0;
    for (int i = 0; i < kLongFrames; ++i) {
      SCOPED_TRACE(i);
      ra.SetVideoIndex(i);
      rb.SetVideoIndex(i);
      ASSERT_EQ(ra.GetFrame(fa.data()), 1);
      ASSERT_EQ(rb.GetFrame(fb.data()), 1);
      EXPECT_TRUE(fa == fb);
      if (LongPicture(i) >= 0) shown = LongPicture(i);
      if (shown != 4) {
        EXPECT_GT(Psnr(fb, Picture(shown)), 28.0);
      }
    }
  }
}

// Pure noise in the predicted RGB24 coding is stored, predicted bytes and key
// flags as they are.
TEST(MovieEncode, NoiseIsStoredPredicted) {
  qxtest::ScratchDir dir("qxv-noise");
  std::string path = dir.File("noise.qxv");
  CMovieFile movie;
  ASSERT_EQ(movie.Writer().CreateQxv(path.c_str(), kW, kH, 5, 80, 0, 0, 0, 0, 0, 1, 30.0), 1);
  auto pic = Picture(4);
  movie.Writer().WriteVideoFrame(pic.data(), 1);
  ASSERT_EQ(movie.Close(), 1);
  std::vector<uint8_t> d = ReadFile(path);
  std::vector<ChunkRef> data = DataChunks(d);
  ASSERT_EQ(data.size(), 1u);
  size_t at = data[0].offset + 8;
  EXPECT_EQ(U32(d, at), 0u);
  EXPECT_EQ(U32(d, at + 4), uint32_t(kW * kH * 3) | 0x20000000u);
  std::vector<uint8_t> layout = Layout(5, pic), predicted(layout.size());
  LeftPredict(layout.data(), int32_t(layout.size()), 3, predicted.data());
  EXPECT_EQ(0, memcmp(d.data() + at + 8, predicted.data(), predicted.size()));
}

// Sound: PCM comes back bit for bit through ffmpeg; QX-ADPCM chunks are the
// blocks of the coder, one per call.
TEST(MovieEncode, Audio) {
  qxtest::ScratchDir dir("qxv-audio");
  std::vector<int16_t> pcm(4096 * 2 * 3);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i * 7919) % 20000 - 10000);
  for (int adpcm : {0, 1}) {
    SCOPED_TRACE(adpcm);
    std::string path = dir.File("a" + std::to_string(adpcm) + ".qxv");
    CMovieFile movie;
    ASSERT_EQ(movie.Writer().CreateQxv(path.c_str(), kW, kH, 1, 80, 44100, 2, 16, adpcm, 0, 0, 10.0), 1);
    auto pic = Picture(0);
    for (int block = 0; block < 3; ++block) {
      movie.Writer().WriteVideoFrame(pic.data(), block == 0);
      EXPECT_EQ(movie.Writer().WriteAudio(&pcm[size_t(block) * 8192], 16384), 1);
    }
    ASSERT_EQ(movie.Close(), 1);
    std::vector<uint8_t> d = ReadFile(path);
    std::vector<uint8_t> audio;
    for (const ChunkRef& c : DataChunks(d)) {
      if (c.id == "01wb") audio.insert(audio.end(), d.begin() + c.offset + 8, d.begin() + c.offset + 8 + c.size);
    }
    if (!adpcm) {
      ASSERT_EQ(audio.size(), pcm.size() * 2);
      EXPECT_EQ(0, memcmp(audio.data(), pcm.data(), audio.size()));
      if (HaveFfmpeg()) {
        std::string out;
        qxtest::RunCommand("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le -", &out);
        ASSERT_EQ(out.size(), pcm.size() * 2);
        EXPECT_EQ(0, memcmp(out.data(), pcm.data(), out.size()));
      }
    } else {
      QxAdpcmState st = kQxAdpcmInitialState;
      std::vector<uint8_t> expect(3 * 4104);
      for (int block = 0; block < 3; ++block) {
        EXPECT_EQ(QxAdpcmEncodeBlock(&st, &pcm[size_t(block) * 8192], 16384, 2, &expect[size_t(block) * 4104]), 4104);
      }
      EXPECT_EQ(audio, expect);
      std::vector<ChunkRef> ch = WalkChunks(d);
      EXPECT_EQ(U32(d, FindChunk(ch, "strh", 2)->offset + 8 + 32), 3u);  // one length unit per block
    }
  }
}

// What an outside reader sees: two streams tagged QXVn, one packet per frame
// written, key flags as ours, repeat frames as empty packets.
TEST(MovieEncode, OutsideReader) {
  if (!HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("qxv-probe");
  std::string path = dir.File("probe.qxv");
  CMovieFile movie;
  ASSERT_EQ(movie.Writer().CreateQxv(path.c_str(), kW, kH, 4, 80, 8000, 1, 16, 0, 0, 0, 25.0), 1);
  std::vector<int> keys = WriteSteps(movie);
  std::vector<int16_t> pcm(800, 5);
  movie.Writer().WriteAudio(pcm.data(), 1600);
  ASSERT_EQ(movie.Close(), 1);
  std::vector<std::string> streams = ProbeStreams(path);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0], "video QXV5");
  EXPECT_EQ(streams[1].substr(0, 5), "audio");
  // ffmpeg drops empty chunks: a repeat frame shows as a gap in the
  // timestamps of the packets around it.
  std::vector<Packet> packets = ProbePackets(path, "v");
  ASSERT_EQ(packets.size(), std::size(kSteps) - 1);
  std::vector<ChunkRef> data;
  for (const ChunkRef& c : DataChunks(ReadFile(path))) {
    if (c.id[2] != 'w') data.push_back(c);
  }
  ASSERT_EQ(data.size(), std::size(kSteps));
  size_t p = 0;
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    if (kSteps[i].picture < 0) {
      EXPECT_EQ(data[i].size, 0u);
      continue;
    }
    EXPECT_EQ(packets[p].pts, int64_t(i));
    EXPECT_EQ(packets[p].key, data[i].id == "00db") << i;
    if (keys[i]) {
      EXPECT_EQ(data[i].id, "00db");
    }
    EXPECT_EQ(packets[p].size, int(data[i].size)) << i;
    ++p;
  }
  std::string frames;
  qxtest::RunCommand("ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 '" + path + "'",
                     &frames);
  EXPECT_EQ(std::stoi(frames), int(std::size(kSteps)));
  EXPECT_EQ(ProbePackets(path, "a").size(), 1u);
}

// A movie closed before its first frame is a valid movie, with or without
// sound: its headers count nothing, our reader opens it empty, and an outside
// reader finds every stream with its tag and format but no packet.
TEST(MovieEncode, ZeroFrameMovies) {
  qxtest::ScratchDir dir("qxv-zero");
  const bool ffmpeg = HaveFfmpeg();
  struct Case {
    int codec, sync, rate, channels, adpcm;
    std::vector<std::string> streams;  // ffprobe: type, tag, width, height / rate, channels
  } cases[] = {
      {6, 1, 0, 0, 0, {"video,QXV6,48,32"}},
      {1, 0, 44100, 2, 0, {"video,QXV0,48,32", "audio,[1][0][0][0],44100,2"}},
      {5, 0, 22050, 1, 1, {"video,QXV4,48,32", "audio,[0][0][0][0],22050,1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    std::string path = dir.File("zero" + std::to_string(c.codec) + ".qxv");
    {
      CMovieFile movie;
      ASSERT_EQ(
          movie.Writer().CreateQxv(path.c_str(), kW, kH, c.codec, 80, c.rate, c.channels, 16, c.adpcm, 0, c.sync, 25.0),
          1);
      ASSERT_EQ(movie.Close(), 1);
      movie.Writer().FreeEncoder(c.sync);
    }
    const int streams = c.rate ? 2 : 1;
    std::vector<uint8_t> d = ReadFile(path);
    std::vector<ChunkRef> ch = WalkChunks(d);
    EXPECT_EQ(U32(d, 4), d.size() - 8);
    EXPECT_TRUE(DataChunks(d).empty());
    EXPECT_EQ(U32(d, 24 + 8 + 16), 0u);  // avih dwTotalFrames
    EXPECT_EQ(U32(d, 24 + 8 + 24), uint32_t(streams));
    EXPECT_EQ(U32(d, FindChunk(ch, "dmlh")->offset + 8), 0u);
    for (int s = 0; s < streams; ++s) {
      EXPECT_EQ(U32(d, FindChunk(ch, "strh", s + 1)->offset + 8 + 32), 0u);  // dwLength
      const ChunkRef* ix = FindChunk(ch, s == 0 ? "ix00" : "ix01");
      ASSERT_NE(ix, nullptr);
      EXPECT_EQ(U32(d, ix->offset + 8 + 4), 0u);  // nEntriesInUse
    }
    const ChunkRef* idx1 = FindChunk(ch, "idx1");
    ASSERT_NE(idx1, nullptr);
    EXPECT_EQ(idx1->size, 16u);

    CMovieFile reader;
    ASSERT_EQ(reader.OpenRead(path.c_str()), 0);
    EXPECT_EQ(reader.GetChunkCount(reader.FindVideoStream()), 0);
    EXPECT_EQ(reader.GetFileDuration(), 0.0);
    std::vector<uint8_t> frame(size_t(kW) * kH * 4);
    EXPECT_EQ(reader.GetFrame(frame.data()), 0);
    if (c.rate) {
      EXPECT_EQ(reader.GetChunkCount(reader.FindAudioStream()), 0);
    }

    if (!ffmpeg) continue;
    // One line per stream; every packet and every error message would add
    // a line of its own.
    const std::string probe =
        "ffprobe -v error -of csv=p=0 -show_entries "
        "stream=codec_type,codec_tag_string,width,height,sample_rate,channels:packet=stream_index '" +
        path + "' 2>&1";
    std::string out;
    EXPECT_EQ(qxtest::RunCommand(probe, &out), 0);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(line);
    }
    EXPECT_EQ(lines, c.streams);
    if (c.rate && !c.adpcm) {
      std::string pcm;
      EXPECT_EQ(qxtest::RunCommand("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le - 2>&1", &pcm), 0);
      EXPECT_EQ(pcm, "");
    }
  }
}
