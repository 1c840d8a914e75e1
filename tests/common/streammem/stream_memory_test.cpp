#include "common/streammem/stream_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "platform/time.h"
#include "tests/common/streammem/frame_pattern.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/hang_bound.h"

namespace {

static_assert(std::endian::native == std::endian::little, "the golden bytes are written little-endian");

// Short waits: nothing in these tests waits for a time-out to pass.
qx::StreamMemoryTimeouts Quick() {
  qx::StreamMemoryTimeouts t;
  t.ackMs = 2000;
  t.serverMutexMs = 2000;
  t.clientMutexMs = 1000;
  t.clientSliceMs = 200;
  t.livenessPollMs = 20;
  return t;
}

// The whole stream memory n as it is now.
std::vector<uint8_t> Snapshot(int n) {
  qx::SharedMemory m;
  if (!m.Open(qx::StreamMemoryName(n))) return {};
  const uint8_t* v = m.Map(m.Size());
  return v ? std::vector<uint8_t>(v, v + m.Size()) : std::vector<uint8_t>();
}

// Waits until the client has received count frames (false on a hang).
bool WaitFrames(qx::Mutex& m, const qx::StreamMemoryClient& c, uint32_t count) {
  return qxtest::WaitUntil([&] {
    qx::MutexLock lock(m);
    return c.FramesReceived() >= count;
  });
}

bool WaitEnded(const qx::StreamMemoryClient& c) {
  qxtest::WaitUntil([&] { return !c.Connected(); });
  return !c.Connected();
}

class StreamMemory : public ::testing::Test {
 protected:
  qxtest::IpcNamespace ns_;
};

TEST(StreamNames, FieldsKeepSixtyThreeUnitsAndNeverHalfAPair) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string pair = "\xF0\x9F\x8E\xA5";  // U+1F3A5, two units
  const Case cases[] = {
      {"QX-Webカメラレコーダー", "QX-Webカメラレコーダー"},
      {std::string(70, 'a'), std::string(63, 'a')},
      {std::string(62, 'a') + pair, std::string(62, 'a')},
      {std::string(61, 'a') + pair, std::string(61, 'a') + pair},
      {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
  };
  for (const Case& c : cases) {
    char16_t field[qx::kStreamNameUnits];
    std::fill(field, field + qx::kStreamNameUnits, u'x');
    qx::WriteStreamName(field, c.in);
    EXPECT_EQ(qx::ReadStreamName(field), c.out);
    EXPECT_EQ(field[qx::kStreamNameUnits - 1], 0);
  }
  // A field without a terminator is read up to unit 63; a lone surrogate
  // becomes U+FFFD.
  char16_t field[qx::kStreamNameUnits];
  std::fill(field, field + qx::kStreamNameUnits, u'z');
  EXPECT_EQ(qx::ReadStreamName(field), std::string(63, 'z'));
  field[0] = 0xD800;
  EXPECT_EQ(qx::ReadStreamName(field).substr(0, 3), "\xEF\xBF\xBD");
}

TEST(StreamHeader, ChecksEverySizeAndNameBeforeUse) {
  qx::StreamMemory good{};
  qx::WriteStreamName(good.serverName, qx::kRecorderServerName);
  good.width = 640;
  good.height = 480;
  good.audioBytes = 16384;
  good.active = 1;
  const uint64_t exact = 2216 + 640 * 480 * 4 + 16384;
  struct Case {
    const char* what;
    int32_t width, height;
    uint32_t audio;
    const char* name;
    uint64_t object;
    bool ok;
  };
  const Case cases[] = {
      {"as written", 640, 480, 16384, nullptr, exact, true},
      {"larger object", 640, 480, 16384, nullptr, exact + 4096, true},
      {"object one byte short", 640, 480, 16384, nullptr, exact - 1, false},
      {"zero width", 0, 480, 16384, nullptr, exact, false},
      {"negative height", 640, -480, 16384, nullptr, exact, false},
      {"width past 16384", 16385, 1, 0, nullptr, UINT64_MAX, false},
      {"largest frame", 16384, 16384, 0, nullptr, 2216ull + 16384ull * 16384 * 4, true},
      {"largest frame, small object", 16384, 16384, 0, nullptr, exact, false},
      {"sides that overflow 32 bits", 65536, 65536, 0, nullptr, 2216 + 16, false},
      {"audio past 1 MiB", 640, 480, (1u << 20) + 1, nullptr, UINT64_MAX, false},
      {"audio at 1 MiB", 1, 1, 1u << 20, nullptr, 2220 + (1u << 20), true},
      {"name with a slash", 640, 480, 16384, "a/b", exact, false},
      {"name with a control", 640, 480, 16384, "a\tb", exact, false},
      {"empty name", 640, 480, 16384, "", exact, false},
  };
  for (const Case& c : cases) {
    qx::StreamMemory h = good;
    h.width = c.width;
    h.height = c.height;
    h.audioBytes = c.audio;
    if (c.name) qx::WriteStreamName(h.serverName, c.name);
    qx::StreamInfo info;
    EXPECT_EQ(qx::CheckStreamHeader(h, c.object, &info), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(info.totalBytes, qx::StreamMemoryBytes(c.width, c.height, c.audio)) << c.what;
      EXPECT_EQ(info.serverName, qx::kRecorderServerName);
    }
  }
}

TEST_F(StreamMemory, GoldenBytesAfterCreateAndAfterAPublish) {
  constexpr int kW = 8, kH = 4;
  constexpr uint32_t kAudio = qx::kStreamAudioBlockBytes;
  qx::StreamMemoryServer server(Quick());
  ASSERT_EQ(server.Create(kW, kH, 29.97, kAudio), 0);

  std::vector<uint8_t> expected(2216 + kW * kH * 4 + kAudio, 0);
  auto put16 = [&](size_t at, char16_t v) { std::memcpy(&expected[at], &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&expected[at], &v, 4); };
  const std::u16string serverName = u"QX-Webカメラレコーダー";
  for (size_t k = 0; k < serverName.size(); ++k) put16(k * 2, serverName[k]);
  put32(2176, 1);
  put32(2180, kAudio);
  put32(2184, kW);
  put32(2188, kH);
  const uint8_t fps[8] = {0xB8, 0x1E, 0x85, 0xEB, 0x51, 0xF8, 0x3D, 0x40};  // 29.97
  std::memcpy(&expected[2192], fps, 8);
  EXPECT_EQ(Snapshot(0), expected);

  // The reserved word is never written: a value put there stays.
  {
    qx::SharedMemory m;
    ASSERT_TRUE(m.Open(qx::StreamMemoryName(0)));
    uint8_t* v = m.Map(2216);
    ASSERT_TRUE(v);
    const uint32_t mark = 0xDEADBEEF;
    std::memcpy(v + 2212, &mark, 4);
  }
  put32(2212, 0xDEADBEEF);

  qx::Mutex frameMutex;
  qx::StreamMemoryClient client(frameMutex, Quick());
  ASSERT_EQ(client.Connect(0), 1);
  ASSERT_EQ(client.Slot(), 0);
  const std::string prefix = "QXVPlayer0_0_";
  ASSERT_EQ(client.ClientName().compare(0, prefix.size(), prefix), 0) << client.ClientName();
  for (size_t k = 0; k < client.ClientName().size(); ++k) put16(128 + k * 2, client.ClientName()[k]);

  std::vector<uint8_t> frame(kW * kH * 4);
  qxtest::FillPattern(frame.data(), frame.size(), 7);
  EXPECT_EQ(server.PublishVideo(frame.data()), 1);
  std::memcpy(&expected[2216], frame.data(), frame.size());
  put32(2204, 1);
  EXPECT_EQ(Snapshot(0), expected);

  std::vector<uint8_t> block(kAudio);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(server.PublishAudio(block.data()), 1);
  std::memcpy(&expected[2216 + kW * kH * 4], block.data(), kAudio);
  put32(2200, 1);
  EXPECT_EQ(Snapshot(0), expected);
  {
    qx::MutexLock lock(frameMutex);
    EXPECT_EQ(std::memcmp(client.Frame(), frame.data(), frame.size()), 0);
  }
  client.Disconnect();
  server.Close();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(StreamMemory, PublishWithoutClientsChangesNothing) {
  qx::StreamMemoryServer server(Quick());
  ASSERT_EQ(server.Create(16, 16, 30, 4096), 0);
  const std::vector<uint8_t> before = Snapshot(0);
  std::vector<uint8_t> frame(16 * 16 * 4, 0xAB), block(4096, 0xCD);
  EXPECT_EQ(server.PublishVideo(frame.data()), 0);
  EXPECT_EQ(server.PublishVideo(nullptr), 0);
  EXPECT_EQ(server.PublishAudio(block.data()), 0);
  EXPECT_EQ(Snapshot(0), before);
}

TEST_F(StreamMemory, RepeatLeavesTheFrameAndTheClientsCopyAlone) {
  qx::StreamMemoryServer server(Quick());
  ASSERT_EQ(server.Create(16, 8, 30, 0), 0);
  qx::Mutex frameMutex;
  qx::StreamMemoryClient client(frameMutex, Quick());
  ASSERT_EQ(client.Connect(0), 1);
  std::vector<uint8_t> frame(16 * 8 * 4);
  qxtest::FillPattern(frame.data(), frame.size(), 1);
  ASSERT_EQ(server.PublishVideo(frame.data()), 1);
  const std::vector<uint8_t> published = Snapshot(0);

  EXPECT_EQ(server.PublishVideo(nullptr), 1);
  const std::vector<uint8_t> repeated = Snapshot(0);
  EXPECT_TRUE(std::equal(published.begin() + 2216, published.end(), repeated.begin() + 2216))
      << "the frame area is not touched";
  uint32_t counter = 0, noNew = 0;
  std::memcpy(&counter, &repeated[2204], 4);
  std::memcpy(&noNew, &repeated[2208], 4);
  EXPECT_EQ(counter, 2u);
  EXPECT_EQ(noNew, 1u);
  qx::MutexLock lock(frameMutex);
  EXPECT_EQ(client.FramesReceived(), 1u) << "a repeat is acknowledged without a copy";
  uint32_t k = 0;
  EXPECT_TRUE(qxtest::CheckPattern(client.Frame(), frame.size(), &k));
  EXPECT_EQ(k, 1u);
}

TEST_F(StreamMemory, SilentClientIsDroppedAndNotices) {
  qx::StreamMemoryTimeouts t = Quick();
  t.ackMs = 300;
  qx::StreamMemoryServer server(t);
  ASSERT_EQ(server.Create(8, 8, 30, 0), 0);
  qx::Mutex frameMutex;
  qx::StreamMemoryClient client(frameMutex, t);
  ASSERT_EQ(client.Connect(0), 1);
  std::vector<uint8_t> frame(8 * 8 * 4, 1);
  {
    // The owner reads the frame for longer than the server waits.
    qx::MutexLock lock(frameMutex);
    EXPECT_EQ(server.PublishVideo(frame.data()), 0);
    EXPECT_EQ(Snapshot(0)[128], 0) << "the slot was freed";
  }
  EXPECT_TRUE(WaitEnded(client)) << "the dropped client believes it is still served";
  client.Disconnect();
  EXPECT_EQ(ns_.Leftovers().size(), 2u) << "only the memory and the mutex remain";
  ASSERT_EQ(client.Connect(0), 1);
  EXPECT_EQ(server.PublishVideo(frame.data()), 1);
}

TEST_F(StreamMemory, ListingFindsEveryLiveStreamAndItsServerName) {
  qx::StreamMemoryServer first(Quick()), second(Quick());
  ASSERT_EQ(first.Create(4, 4, 30, 0), 0);
  ASSERT_EQ(second.Create(8, 8, 25, 0), 1);
  EXPECT_EQ(qx::StreamMemoryClient::ListActiveStreams(), (std::vector<int>{0, 1}));
  EXPECT_EQ(qx::StreamMemoryClient::CountActiveStreams(), 2);
  std::string name;
  ASSERT_TRUE(qx::StreamMemoryClient::ReadServerName(1, &name));
  EXPECT_EQ(name, "QX-Webカメラレコーダー");
  EXPECT_FALSE(qx::StreamMemoryClient::ReadServerName(2, &name));

  first.Close();
  EXPECT_EQ(qx::StreamMemoryClient::ListActiveStreams(), (std::vector<int>{1}))
      << "memory 1 runs while memory 0 is gone";
  qx::StreamMemoryServer third(Quick());
  EXPECT_EQ(third.Create(4, 4, 30, 0), 0) << "the lowest free number";
}

TEST_F(StreamMemory, BadSizesAndFoulSlotsAreRefused) {
  qx::StreamMemoryServer server(Quick());
  EXPECT_EQ(server.Create(0, 10, 30, 0), -1);
  EXPECT_EQ(server.Create(10, 16385, 30, 0), -1);
  EXPECT_EQ(server.Create(10, 10, 30, (1u << 20) + 1), -1);
  EXPECT_EQ(server.Create(10, 10, 0, 0), -1);
  qx::StreamMemoryServer slashed(Quick(), "a/b");
  EXPECT_EQ(slashed.Create(10, 10, 30, 0), -1);
  EXPECT_TRUE(ns_.Leftovers().empty());

  // A slot holding a name whose events never open is dropped after three
  // publishes; one with a slash in it never forms an object name.
  ASSERT_EQ(server.Create(4, 4, 30, 0), 0);
  {
    qx::SharedMemory m;
    ASSERT_TRUE(m.Open(qx::StreamMemoryName(0)));
    uint8_t* v = m.Map(2216);
    ASSERT_TRUE(v);
    qx::WriteStreamName(reinterpret_cast<char16_t*>(v + 128), "ghost");
    qx::WriteStreamName(reinterpret_cast<char16_t*>(v + 256), "../../etc/x");
  }
  std::vector<uint8_t> frame(4 * 4 * 4, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server.PublishVideo(frame.data()), 0);
  const std::vector<uint8_t> after = Snapshot(0);
  EXPECT_EQ(after[128], 0);
  EXPECT_EQ(after[256], 0);
}

// The client's threads against a server in the same process, with clients
// joining and leaving while frames flow (run under ThreadSanitizer too).
TEST_F(StreamMemory, ClientsComeAndGoWhileFramesFlow) {
  constexpr int kW = 64, kH = 32;
  qx::StreamMemoryServer server(Quick());
  ASSERT_EQ(server.Create(kW, kH, 30, 1024), 0);
  struct Flow {
    qx::StreamMemoryServer* server;
    std::atomic<int> stop{0};
    std::atomic<uint32_t> published{0};
  } flow{&server};
  qx::Thread publisher;
  publisher.Start(
      [](void* p) -> uint32_t {
        auto* f = static_cast<Flow*>(p);
        std::vector<uint8_t> frame(kW * kH * 4), block(1024, 3);
        for (uint32_t k = 1; !f->stop.load(); ++k) {
          qxtest::FillPattern(frame.data(), frame.size(), k);
          f->server->PublishVideo(frame.data());
          f->server->PublishAudio(block.data());
          if (k % 5 == 0) f->server->PublishVideo(nullptr);
          f->published.store(k);
          qx::SleepMs(1);
        }
        return 0;
      },
      &flow);

  qx::Mutex stayingMutex, frameMutex;
  qx::StreamMemoryClient staying(stayingMutex, Quick());
  ASSERT_EQ(staying.Connect(0), 1);
  qx::StreamMemoryClient client(frameMutex, Quick());
  for (int round = 0; round < 6; ++round) {
    ASSERT_EQ(client.Connect(0), 1) << "round " << round;
    ASSERT_TRUE(WaitFrames(frameMutex, client, 3));
    {
      qx::MutexLock lock(frameMutex);
      uint32_t k = 0;
      EXPECT_TRUE(qxtest::CheckPattern(client.Frame(), kW * kH * 4, &k)) << "torn frame in round " << round;
    }
    client.Disconnect();  // while the publisher goes on
  }
  ASSERT_TRUE(WaitFrames(stayingMutex, staying, 20));
  flow.stop = 1;
  publisher.Wait(qx::kInfinite);
  {
    qx::MutexLock lock(stayingMutex);
    uint32_t k = 0;
    EXPECT_TRUE(qxtest::CheckPattern(staying.Frame(), kW * kH * 4, &k));
  }
  server.Close();
  EXPECT_TRUE(WaitEnded(staying));
  staying.Disconnect();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

}  // namespace
