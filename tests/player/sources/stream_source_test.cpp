// The player's frame-stream source against a stream server in this process
// (and in a process of its own for the kill): frames reach the view's queue
// turned top-down through the two records, the sound reaches the ring as
// published, the bar shows the stream, the end of the stream is told once,
// and nothing is left behind by a failed or ended connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/streammem/stream_memory.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "player/sources/capture/stream_source.h"
#include "player/sources/playback/presenter_frame.h"
#include "tests/common/streammem/helper/helper_process.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

using namespace qx::player;

namespace {

// The helper's command in EndOfTheStreamIsToldOnce spells these two numbers out as text, so change
// both together. A frame is 48 * 32 * 4 = 6144 bytes, a row 192.
constexpr int32_t kStreamW = 48, kStreamH = 32;

// Passed to the servers, the sources, the other clients and the helper process alike. The waits
// are nested: a client's slice (150) is shorter than its mutex wait (500), which is shorter than
// the server's (1000), and the acknowledgement (2000) is the longest.
qx::StreamMemoryTimeouts Short() {
  qx::StreamMemoryTimeouts t;
  t.ackMs = 2000;
  t.serverMutexMs = 1000;
  t.clientMutexMs = 500;
  t.clientSliceMs = 150;
  t.livenessPollMs = 20;
  return t;
}

// Frame k as the recorder publishes it (rows bottom-up): every pixel names
// its frame and its row in memory, so the top and bottom rows differ.
std::vector<uint8_t> NumberedFrame(uint32_t k) {
  // Byte 0 is k modulo 256, which matters in the flow test where k runs on without limit. Rows
  // reach 31 and x * 5 reaches 47 * 5 = 235, so neither of those bytes wraps.
  std::vector<uint8_t> f(size_t(kStreamW) * kStreamH * 4);
  for (int32_t row = 0; row < kStreamH; ++row) {
    for (int32_t x = 0; x < kStreamW; ++x) {
      uint8_t* p = &f[(size_t(row) * kStreamW + x) * 4];
      p[0] = uint8_t(k);
      p[1] = uint8_t(row);
      p[2] = uint8_t(x * 5);
      p[3] = 0xFF;
    }
  }
  return f;
}

// A tone block of 44100 Hz 16-bit stereo.
std::vector<uint8_t> ToneBlock(uint32_t bytes, int j) {
  std::vector<uint8_t> b(bytes);
  for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
    // Time runs on from block to block, so block j + 1 joins block j without a jump: with 16384
    // bytes a block holds 4096 sample pairs and block 1 starts at 4096 / 44100 s. The two channels
    // have different pitches, so swapped channels would not compare equal.
    const double t = double(j * int(bytes / 4) + int(i / 4)) / 44100;
    const auto l = int16_t(std::sin(2 * 3.14159265 * 440 * t) * 9000);
    const auto r = int16_t(std::sin(2 * 3.14159265 * 660 * t) * 9000);
    std::memcpy(&b[i], &l, 2);
    std::memcpy(&b[i + 2], &r, 2);
  }
  return b;
}

// Keeps the last value of each setter for the test to read. The -1 starts differ from what a
// connection sets, so a setter that was not called shows up. Calls may come from the source's
// threads, hence the mutex, which the tests also take before reading.
class FakeBar : public StreamBar {
 public:
  void SetStreamState(int32_t s) override {
    Set([&] { state = s; });
  }
  void SetTitle(const std::string& t) override {
    Set([&] { title = t; });
  }
  void SetLength(double s) override {
    Set([&] { length = s; });
  }
  void SetPosition(double s) override {
    Set([&] { position = s; });
  }
  void SetSpeed(double s) override {
    Set([&] { speed = s; });
  }
  void SetSeekEnabled(bool on) override {
    // Stored as a number so that "switched off" (0) can be told from "not called yet" (-1).
    Set([&] { seek = on ? 1 : 0; });
  }
  void RequestRedraw() override {
    Set([] {});
  }
  template <typename F>
  void Set(F f) {
    qx::MutexLock lock(mutex);
    f();
    ++redraws;
  }
  qx::Mutex mutex;
  int32_t state = -1;
  std::string title;
  double length = -1, position = -1, speed = -1;
  int32_t seek = -1;
  int32_t redraws = 0;
};

// Collects what the source tells its host, in order and with repeats, so that a second notice of
// the same end would be seen. The text is copied into a string, so the pointer need only live for
// the call.
class FakeHost : public StreamHost {
 public:
  void PostWorkerCommand(int32_t code, int32_t argument) override {
    qx::MutexLock lock(mutex);
    posts.emplace_back(code, argument);
  }
  void ShowStreamMessage(const char* text) override {
    qx::MutexLock lock(mutex);
    messages.emplace_back(text);
  }
  void RefreshView() override {
    qx::MutexLock lock(mutex);
    ++refreshes;
  }
  // Takes the lock itself, so that a waiting test can poll it while the source's threads still
  // write.
  size_t Messages() {
    qx::MutexLock lock(mutex);
    return messages.size();
  }
  qx::Mutex mutex;
  std::vector<std::pair<int32_t, int32_t>> posts;
  std::vector<std::string> messages;
  int32_t refreshes = 0;
};

class StreamSource : public ::testing::Test {
 protected:
  StreamSource() { ring.Allocate(1 << 20); }
  // Runs before the members are destroyed, so the queue still exists. The source is a local of the
  // test body and is gone by then.
  ~StreamSource() override { FreeQueuedFrames(&output); }
  // Looks at the slot through a mapping of its own rather than asking the client. Slots are 128
  // bytes each after the first 128, so slot 3 is checked at bytes 512 and 513. It is false too
  // when the memory cannot be opened, so ask while the server is still open.
  bool SlotEmpty(int n, int slot) {
    qx::SharedMemory m;
    const uint8_t* v = m.Open(qx::StreamMemoryName(n)) ? m.Map(qx::kStreamHeaderBytes) : nullptr;
    return v && v[128 + 128 * slot] == 0 && v[129 + 128 * slot] == 0;
  }
  qxtest::IpcNamespace ns;  // destroyed last: removes whatever is left
  CQue output;
  CRingBuffer ring;
  FakeBar bar;
  FakeHost host;
};

}  // namespace

TEST_F(StreamSource, FramesReachTheViewTopDownAndTheSoundTheRing) {
  qx::StreamMemoryServer server(Short());
  const int n = server.Create(kStreamW, kStreamH, 30, qx::kStreamAudioBlockBytes);
  ASSERT_GE(n, 0);
  // Declared after the server, so it is destroyed before it, also when an assertion leaves the
  // test early.
  CStreamSource source(&host, Short());
  ASSERT_EQ(source.Connect(n, &output, &ring, &bar), 1);
  {
    // The scope ends before anything is published: the bar's setters need this same mutex, and a
    // lock held on would block the source's thread.
    qx::MutexLock lock(bar.mutex);
    EXPECT_EQ(bar.state, kStreamShown);
    EXPECT_EQ(bar.title, qx::kRecorderServerName);
    EXPECT_EQ(bar.length, 0);
    EXPECT_EQ(bar.position, 0);
    EXPECT_EQ(bar.speed, 1.0);
    EXPECT_EQ(bar.seek, 0);
  }
  EXPECT_EQ(source.ServerName(), qx::kRecorderServerName);

  // Gathers the distinct record addresses seen, to show that frames are reused rather than
  // allocated anew.
  std::vector<PresenterFrame*> records;
  for (uint32_t k = 1; k <= 6; ++k) {
    const std::vector<uint8_t> frame = NumberedFrame(k);
    ASSERT_EQ(server.PublishVideo(frame.data()), 1);
    auto* f = static_cast<PresenterFrame*>(output.Pop(qxtest::kHangMs));
    ASSERT_NE(f, nullptr) << k;
    ASSERT_EQ(f->width, kStreamW);
    ASSERT_EQ(f->height, kStreamH);
    for (int32_t y = 0; y < kStreamH; ++y) {
      // Row y of the view is row 31 - y of the published frame: the view's top row is compared
      // with the last row in memory.
      ASSERT_EQ(std::memcmp(f->pixels + size_t(y) * kStreamW * 4, &frame[size_t(kStreamH - 1 - y) * kStreamW * 4],
                            size_t(kStreamW) * 4),
                0)
          << "frame " << k << " row " << y;
    }
    if (std::find(records.begin(), records.end(), f) == records.end()) records.push_back(f);
    // Gives the record back to the queue it came from. With two records in circulation, keeping
    // them would leave the later frames of this loop without one.
    f->owner->Push(f);
  }
  EXPECT_EQ(records.size(), 2u) << "two records go round";
  // A tick without a new frame shows nothing new.
  ASSERT_EQ(server.PublishVideo(nullptr), 1);
  EXPECT_EQ(output.GetCount(), 0);

  std::vector<uint8_t> sent;
  for (int j = 0; j < 4; ++j) {
    const std::vector<uint8_t> block = ToneBlock(qx::kStreamAudioBlockBytes, j);
    ASSERT_EQ(server.PublishAudio(block.data()), 1);
    sent.insert(sent.end(), block.begin(), block.end());
  }
  // A hundred bytes more than were sent, so that surplus sound in the ring would show as a larger
  // count. No wait stands between publishing and reading: the test also needs each block to be in
  // the ring by the time PublishAudio returns.
  std::vector<uint8_t> got(sent.size() + 100);
  EXPECT_EQ(ring.Read(got.data(), int32_t(got.size()), 0), int32_t(sent.size()));
  got.resize(sent.size());
  EXPECT_TRUE(got == sent);
  {
    // Another process rewrites the header's sound size: the block stays
    // the size checked at Connect.
    qx::SharedMemory other;
    ASSERT_TRUE(other.Open(qx::StreamMemoryName(n)));
    uint8_t* header = other.Map(qx::kStreamHeaderBytes);
    ASSERT_NE(header, nullptr);
    // Still positive as a signed 32-bit number (2147483632), so a mere check of the sign would let
    // it through.
    const uint32_t huge = 0x7FFFFFF0u;
    std::memcpy(header + offsetof(qx::StreamMemory, audioBytes), &huge, 4);
    const std::vector<uint8_t> block = ToneBlock(qx::kStreamAudioBlockBytes, 9);
    ASSERT_EQ(server.PublishAudio(block.data()), 1);
    // The read above emptied the ring, so one block is all that may be in it.
    EXPECT_EQ(ring.GetUsed(), int32_t(qx::kStreamAudioBlockBytes));
    ring.Reset();
  }

  // Taken while connected, so that the slot can still be looked up after Disconnect.
  const int slot = source.Slot();
  source.Disconnect();
  EXPECT_TRUE(SlotEmpty(n, slot));
  {
    qx::MutexLock lock(bar.mutex);
    EXPECT_EQ(bar.state, 0);
    EXPECT_EQ(bar.seek, 1);
  }
  // An end asked for by Disconnect posts no command, unlike an end of the stream. No lock is
  // needed, since the source's threads are finished.
  EXPECT_TRUE(host.posts.empty());
  server.Close();
  EXPECT_TRUE(ns.Leftovers().empty());
}

TEST_F(StreamSource, FailedConnectsLeaveNothingBehind) {
  qx::StreamMemoryServer server(Short());
  const int n = server.Create(kStreamW, kStreamH, 30, qx::kStreamAudioBlockBytes);
  ASSERT_GE(n, 0);
  CStreamSource source(&host, Short());
  // A working connection first, so that the failing one below has something to end.
  ASSERT_EQ(source.Connect(n, &output, &ring, &bar), 1);
  const int slot = source.Slot();
  // A stream that does not exist: the connection before is ended.
  EXPECT_EQ(source.Connect(n + 1, &output, &ring, &bar), 0);
  EXPECT_TRUE(SlotEmpty(n, slot));
  EXPECT_FALSE(source.Connected());

  // All sixteen slots taken by others.
  std::vector<std::unique_ptr<qx::Mutex>> mutexes;
  // Each client refers to a mutex of its own. The mutexes are declared first and so outlive the
  // clients.
  std::vector<std::unique_ptr<qx::StreamMemoryClient>> others;
  for (int i = 0; i < qx::kStreamClientSlots; ++i) {
    mutexes.push_back(std::make_unique<qx::Mutex>());
    others.push_back(std::make_unique<qx::StreamMemoryClient>(*mutexes.back(), Short()));
    ASSERT_EQ(others.back()->Connect(n), 1) << i;
  }
  // Taken with all sixteen clients connected. The refused Connect must leave exactly this list, so
  // anything it creates for itself has to be removed again.
  const std::vector<std::string> before = ns.Leftovers();
  EXPECT_EQ(source.Connect(n, &output, &ring, &bar), 0);
  EXPECT_EQ(ns.Leftovers(), before) << "no event of the refused client remains";
  EXPECT_FALSE(source.Connected());
  for (auto& c : others) c->Disconnect();
  // The source has no connection here, so this also runs Disconnect on an unconnected source.
  source.Disconnect();
  server.Close();
  EXPECT_TRUE(ns.Leftovers().empty());
}

TEST_F(StreamSource, EndOfTheStreamIsToldOnce) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "server killed" : "server closed");
#ifndef QX_STREAMMEM_HELPER
    // Without the helper just the closed round runs. The macro is then defined merely so that the
    // kill branch compiles.
    if (kill) continue;  // no helper program in this build
#define QX_STREAMMEM_HELPER ""
#endif
    // The host belongs to the fixture and lasts through both rounds. The first round's message
    // would otherwise satisfy the second round's wait at once.
    host.posts.clear();
    host.messages.clear();
    qx::StreamMemoryServer server(Short());
    std::unique_ptr<qxtest::StreamHelper> helper;
    int n = -1;
    if (kill) {
      helper = std::make_unique<qxtest::StreamHelper>(QX_STREAMMEM_HELPER, ns.prefix(), Short());
      // The reply carries the stream's number after the eight characters of "created ": "created
      // 0" gives n = 0.
      const std::string created = helper->Ask("create 48 32 16384");
      ASSERT_EQ(created.compare(0, 8, "created "), 0) << created;
      n = std::stoi(created.substr(8));
    } else {
      n = server.Create(kStreamW, kStreamH, 30, qx::kStreamAudioBlockBytes);
    }
    ASSERT_GE(n, 0);
    CStreamSource source(&host, Short());
    ASSERT_EQ(source.Connect(n, &output, &ring, &bar), 1);
    if (kill) {
      ASSERT_EQ(helper->Ask("publish 3"), "published 1");
      // A killed process runs no Close, so the source has to find out by itself that the server is
      // gone.
      helper->Kill();
    } else {
      const std::vector<uint8_t> frame = NumberedFrame(3);
      ASSERT_EQ(server.PublishVideo(frame.data()), 1);
      server.Close();
    }
    ASSERT_TRUE(qxtest::WaitUntil([&] { return host.Messages() > 0; }));
    ASSERT_TRUE(qxtest::WaitUntil([&] { return !source.Connected(); }));
    // Called after the stream has already ended: it must not tell the host a second time, which
    // the exact comparisons below would show.
    source.Disconnect();
    // Declared after the source and therefore released before the source is destroyed.
    qx::MutexLock lock(host.mutex);
    EXPECT_EQ(host.messages, std::vector<std::string>{kStreamClosedMessage});
    EXPECT_EQ(host.posts, (std::vector<std::pair<int32_t, int32_t>>{{kStreamClosedCommand, 0}}));
    EXPECT_GE(host.refreshes, 1);
    // The round's frame was never popped. Freeing it lets the next round start with an empty
    // queue.
    FreeQueuedFrames(&output);
  }
}

TEST_F(StreamSource, DisconnectWhileFramesFlowEndsBothThreadsFirst) {
  qx::StreamMemoryServer server(Short());
  const int n = server.Create(kStreamW, kStreamH, 30, qx::kStreamAudioBlockBytes);
  ASSERT_GE(n, 0);
  // Carries everything the thread needs through one void pointer, as its function captures
  // nothing. The counters are atomic because both threads use them.
  struct Flow {
    qx::StreamMemoryServer* server = nullptr;
    std::atomic<int32_t> stop{0};
    std::atomic<int32_t> published{0};
    qx::Thread thread;
  } flow;
  flow.server = &server;
  CStreamSource source(&host, Short());
  ASSERT_EQ(source.Connect(n, &output, &ring, &bar), 1);
  const int slot = source.Slot();
  flow.thread.Start(
      [](void* p) -> uint32_t {
        auto* f = static_cast<Flow*>(p);
        const std::vector<uint8_t> block = ToneBlock(qx::kStreamAudioBlockBytes, 0);
        for (uint32_t k = 0; !f->stop.load(); ++k) {
          const std::vector<uint8_t> frame = NumberedFrame(k);
          // The results are ignored on purpose: the loop keeps publishing while the client goes
          // away and after it has gone.
          f->server->PublishVideo(frame.data());
          f->server->PublishAudio(block.data());
          ++f->published;
        }
        return 0;
      },
      &flow);
  // The view takes a few frames and keeps the last one, as a presenter does.
  PresenterFrame* held = nullptr;
  // Each new frame releases the one before, so one record stays out while the other goes round.
  // After five frames four are back and one is held, and Disconnect has to cope with that.
  for (int i = 0; i < 5; ++i) {
    auto* f = static_cast<PresenterFrame*>(output.Pop(qxtest::kHangMs));
    ASSERT_NE(f, nullptr);
    if (held) held->owner->Push(held);
    held = f;
  }
  source.Disconnect();
  EXPECT_TRUE(SlotEmpty(n, slot));
  EXPECT_FALSE(source.Connected());
  const int32_t after = flow.published.load();
  // More than two further rounds are asked for, so a publish already under way at the moment of
  // the disconnect is not enough to pass.
  ASSERT_TRUE(qxtest::WaitUntil([&] { return flow.published.load() > after + 2; }))
      << "the server goes on without the client";
  flow.stop = 1;
  // The thread uses both flow and server, so it has to end before the server is closed.
  flow.thread.Wait(qx::kInfinite);
  // The held frame is in no queue, so the fixture's FreeQueuedFrames would not reach it.
  FreePresenterFrame(held);
  EXPECT_TRUE(host.posts.empty());
  server.Close();
  EXPECT_TRUE(ns.Leftovers().empty());
}

TEST_F(StreamSource, RecordingWritesKeysEveryNinetyTicksAndRepeatsAfterTheFirstKey) {
  qxtest::ScratchDir dir("stream_record");
  const std::string path = dir.File("rec.qxv");
  qx::StreamMemoryServer server(Short());
  const int n = server.Create(kStreamW, kStreamH, 30, qx::kStreamAudioBlockBytes);
  ASSERT_GE(n, 0);
  CStreamSource source(&host, Short());
  ASSERT_EQ(source.Connect(n, &output, &ring, &bar), 1);
  {
    // The lock covers opening the file and switching recording on, so the source's threads cannot
    // see the switch without an open file. Stopping below does the same in reverse: off first,
    // then Close.
    qx::MutexLock lock(source.RecordingLock());
    ASSERT_EQ(
        source.Writer().Writer().CreateQxv(path.c_str(), kStreamW, kStreamH, kQxvDct2, 90, 44100, 2, 16, 0, 0, 1, 30),
        1);
    source.SetRecordingLocked(true);
  }
  // Tick 0 and tick 2 carry no new frame; ticks 1 and 3..91 do.
  for (int tick = 0; tick < 92; ++tick) {
    // Tick 0 comes before there is any picture to repeat and leaves no chunk. Tick 2 follows the
    // key frame of tick 1 and leaves an empty delta.
    if (tick == 0 || tick == 2) {
      ASSERT_EQ(server.PublishVideo(nullptr), 1);
    } else {
      const std::vector<uint8_t> frame = NumberedFrame(uint32_t(tick));
      ASSERT_EQ(server.PublishVideo(frame.data()), 1);
      auto* f = static_cast<PresenterFrame*>(output.Pop(qxtest::kHangMs));
      ASSERT_NE(f, nullptr);
      f->owner->Push(f);
    }
    if (tick == 10) {
      const std::vector<uint8_t> block = ToneBlock(qx::kStreamAudioBlockBytes, 0);
      ASSERT_EQ(server.PublishAudio(block.data()), 1);
    }
  }
  EXPECT_EQ(source.Ticks(), 92);
  {
    qx::MutexLock lock(bar.mutex);
    // The last tick is number 91, at 91 / 30 = 3.0333 s. Rounding 33333.33 microseconds down to
    // 33333 loses about 30 microseconds over 91 frames, within the tolerance of 100.
    EXPECT_NEAR(bar.length, 91.0 / 30, 1e-4);  // whole microseconds a frame
  }
  {
    qx::MutexLock lock(source.RecordingLock());
    source.SetRecordingLocked(false);
    ASSERT_EQ(source.Writer().Close(), 1);
  }
  source.Disconnect();
  server.Close();

  CMovieFile movie;
  ASSERT_EQ(movie.OpenRead(path.c_str(), 3), 0);
  // Nothing for tick 0; tick t is chunk t - 1.
  ASSERT_EQ(movie.GetChunkCount(movie.VideoStream()), 91);
  for (int32_t c = 0; c < 91; ++c) {
    uint32_t size = 0;
    ASSERT_EQ(movie.GetChunkLocation(movie.VideoStream(), c, nullptr, &size), 1);
    // The top bit of the size marks a delta; the lower 31 bits are the length.
    const bool key = (size & 0x80000000u) == 0;
    if (c == 1) {
      EXPECT_EQ(size, 0x80000000u) << "an empty delta repeats the frame before";
    } else {
      // Chunk 89 is tick 90, so the interval counts the source's ticks. Counted from the first key
      // at tick 1, the second key would fall on chunk 90 instead.
      EXPECT_EQ(key, c == 0 || c == 89) << "chunk " << c;
      EXPECT_GT(size & 0x7FFFFFFFu, 0u) << c;
    }
  }
  ASSERT_EQ(movie.GetChunkCount(movie.AudioStream()), 1);
  uint32_t size = 0;
  movie.GetChunkLocation(movie.AudioStream(), 0, nullptr, &size);
  EXPECT_EQ(size, qx::kStreamAudioBlockBytes);
  // The recorded picture is the published one, upright as the view shows it.
  movie.SetVideoIndex(2);
  // Chunk 2 is tick 3, the first delta with content, so decoding it also depends on the key frame
  // and the empty delta before it.
  std::vector<uint8_t> picture(size_t(kStreamW) * kStreamH * 4);
  ASSERT_EQ(movie.GetFrame(picture.data()), 1);
  EXPECT_NEAR(picture[0], 3, 4) << "frame 3's number in the blue byte";
  EXPECT_NEAR(picture[1], kStreamH - 1, 4) << "the stream's last row on top";
  EXPECT_NEAR(picture[(size_t(kStreamH - 1) * kStreamW) * 4 + 1], 0, 4) << "its first row at the bottom";
}
