// Servers and clients in processes of their own (the helper program), and a
// table of processes killed with SIGKILL at the worst moments. Every wait has
// a generous guard; no elapsed time is asserted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/streammem/stream_memory.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "tests/common/streammem/frame_pattern.h"
#include "tests/common/streammem/helper/helper_process.h"
#include "tests/platform/ipc_test_util.h"

namespace {

constexpr int kGuardMs = qxtest::kHelperGuardMs;

qx::StreamMemoryTimeouts Short() {
  qx::StreamMemoryTimeouts t;
  t.ackMs = 1000;
  t.serverMutexMs = 1000;
  t.clientMutexMs = 500;
  t.clientSliceMs = 150;
  t.livenessPollMs = 20;
  return t;
}

using Helper = qxtest::StreamHelper;

// A "receive" answer of a client that saw only whole frames in order.
bool Ok(const std::string& reply) {
  return reply.compare(0, 9, "received ") == 0 && reply.size() > 3 && reply.compare(reply.size() - 3, 3, " ok") == 0;
}

class StreamProcess : public ::testing::Test {
 protected:
  StreamProcess() { signal(SIGPIPE, SIG_IGN); }
  std::unique_ptr<Helper> Start(const qx::StreamMemoryTimeouts& t = Short()) {
    return std::make_unique<Helper>(QX_STREAMMEM_HELPER, ns_.prefix(), t);
  }
  bool SlotEmpty(int n, int slot) {
    qx::SharedMemory m;
    const uint8_t* v = m.Open(qx::StreamMemoryName(n)) ? m.Map(2216) : nullptr;
    return v && v[128 + 128 * slot] == 0 && v[129 + 128 * slot] == 0;
  }
  // Runs a publish on a thread of its own, so the test can act meanwhile.
  struct Publish {
    Publish(qx::StreamMemoryServer* s, const uint8_t* f) : server(s), frame(f) {}
    qx::StreamMemoryServer* server;
    const uint8_t* frame;
    int result = -2;
    qx::Thread thread;
    void Start() {
      thread.Start(
          [](void* p) -> uint32_t {
            auto* x = static_cast<Publish*>(p);
            x->result = x->server->PublishVideo(x->frame);
            return 0;
          },
          this);
    }
  };
  qxtest::IpcNamespace ns_;  // destroyed last: removes whatever is left
};

TEST_F(StreamProcess, ClientInAnotherProcessJoinsReceivesAndLeaves) {
  qx::StreamMemoryServer server(Short());
  ASSERT_EQ(server.Create(32, 16, 30, 4096), 0);
  auto client = Start();
  ASSERT_EQ(client->Ask("connect 0"), "connected 0");
  std::vector<uint8_t> frame(32 * 16 * 4), block(4096, 5);
  qxtest::FillPattern(frame.data(), frame.size(), 41);
  EXPECT_EQ(server.PublishVideo(frame.data()), 1);
  EXPECT_EQ(server.PublishAudio(block.data()), 1);
  EXPECT_EQ(client->Ask("receive 1"), "received 1 41 ok");
  EXPECT_EQ(client->Ask("disconnect"), "left");
  EXPECT_TRUE(SlotEmpty(0, 0));
  EXPECT_EQ(server.PublishVideo(frame.data()), 0);
  EXPECT_EQ(ns_.Leftovers().size(), 2u) << "the client's events are gone; the memory and the mutex stay";
  client->Exit();
  server.Close();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(StreamProcess, TwoServersStartedTogetherGetZeroAndOne) {
  auto a = Start(), b = Start();
  a->Send("create 64 48 16384");
  b->Send("create 64 48 16384");
  const std::set<std::string> got = {a->Read(), b->Read()};
  EXPECT_EQ(got, (std::set<std::string>{"created 0", "created 1"}));
  EXPECT_EQ(qx::StreamMemoryClient::CountActiveStreams(), 2);
  a->Exit();
  b->Exit();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(StreamProcess, SeventeenthClientFailsAndLeavesTheTableAlone) {
  qx::StreamMemoryServer server(Short());
  ASSERT_EQ(server.Create(4, 4, 30, 0), 0);
  std::vector<std::unique_ptr<Helper>> clients;
  for (int i = 0; i < qx::kStreamClientSlots; ++i) {
    clients.push_back(Start());
    ASSERT_EQ(clients.back()->Ask("connect 0"), "connected " + std::to_string(i));
  }
  qx::SharedMemory m;
  ASSERT_TRUE(m.Open(qx::StreamMemoryName(0)));
  const uint8_t* header = m.Map(2216);
  ASSERT_TRUE(header);
  const std::vector<uint8_t> table(header, header + 2216);
  const size_t objects = ns_.Leftovers().size();
  auto extra = Start();
  EXPECT_EQ(extra->Ask("connect 0"), "failed");
  EXPECT_EQ(std::vector<uint8_t>(header, header + 2216), table);
  EXPECT_EQ(ns_.Leftovers().size(), objects) << "the failed attempt left objects behind";
  std::vector<uint8_t> frame(4 * 4 * 4, 1);
  EXPECT_EQ(server.PublishVideo(frame.data()), qx::kStreamClientSlots);

  EXPECT_EQ(clients[5]->Ask("disconnect"), "left");
  EXPECT_EQ(extra->Ask("connect 0"), "connected 5") << "a freed slot is taken again";
  EXPECT_EQ(server.PublishVideo(frame.data()), qx::kStreamClientSlots);
  for (auto& c : clients) c->Exit();
  extra->Exit();
  m.Close();
  server.Close();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(StreamProcess, FramesArriveWholeAndInOrderInEveryClient) {
  constexpr int kW = 160, kH = 120;
  constexpr uint32_t kFrames = 150;
  qx::StreamMemoryServer server(Short());
  ASSERT_EQ(server.Create(kW, kH, 30, 0), 0);
  auto c1 = Start(), c2 = Start();
  ASSERT_EQ(c1->Ask("connect 0"), "connected 0");
  ASSERT_EQ(c2->Ask("connect 0"), "connected 1");
  c1->Send("receive " + std::to_string(kFrames));
  c2->Send("receive " + std::to_string(kFrames));
  std::vector<uint8_t> frame(kW * kH * 4);
  int acked = 0;
  for (uint32_t k = 1; k <= kFrames; ++k) {
    qxtest::FillPattern(frame.data(), frame.size(), k);
    acked += server.PublishVideo(frame.data());
    if (k % 10 == 0) acked += server.PublishVideo(nullptr) - 2;  // repeats are acknowledged, not copied
  }
  EXPECT_EQ(acked, static_cast<int>(2 * kFrames));
  const std::string want = "received " + std::to_string(kFrames) + " " + std::to_string(kFrames) + " ok";
  EXPECT_EQ(c1->Read(), want);
  EXPECT_EQ(c2->Read(), want);
  server.Close();
  EXPECT_EQ(c1->Ask("wait-end"), "ended");
  EXPECT_EQ(c2->Ask("wait-end"), "ended");
  c1->Exit();
  c2->Exit();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(StreamProcess, CloseWakesAClientWaitingInAnotherProcess) {
  qx::StreamMemoryTimeouts t = Short();
  t.clientSliceMs = 600000;  // only the server's signal can end the wait
  qx::StreamMemoryServer server(Short());
  ASSERT_EQ(server.Create(8, 8, 30, 0), 0);
  auto client = Start(t);
  ASSERT_EQ(client->Ask("connect 0"), "connected 0");
  std::vector<uint8_t> frame(8 * 8 * 4, 9);
  ASSERT_EQ(server.PublishVideo(frame.data()), 1);
  server.Close();
  EXPECT_EQ(client->Ask("wait-end"), "ended");
  client->Exit();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

// ---- SIGKILL table: in every row the other side goes on.

TEST_F(StreamProcess, KilledWaitingClientIsDroppedAtTheNextPublish) {
  qx::StreamMemoryServer server(Short());
  ASSERT_EQ(server.Create(16, 16, 30, 0), 0);
  auto client = Start(), other = Start();
  ASSERT_EQ(client->Ask("connect 0"), "connected 0");
  ASSERT_EQ(other->Ask("connect 0"), "connected 1");
  std::vector<uint8_t> frame(16 * 16 * 4);
  qxtest::FillPattern(frame.data(), frame.size(), 1);
  ASSERT_EQ(server.PublishVideo(frame.data()), 2);
  client->Kill();
  qxtest::FillPattern(frame.data(), frame.size(), 2);
  EXPECT_EQ(server.PublishVideo(frame.data()), 1) << "the living client still receives";
  EXPECT_TRUE(SlotEmpty(0, 0));
  EXPECT_EQ(other->Ask("receive 2"), "received 2 2 ok");
  other->Exit();
  EXPECT_EQ(ns_.Leftovers().size(), 2u) << "the killed client's events were removed";
  server.Close();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(StreamProcess, ClientKilledBetweenRequestAndAcknowledge) {
  qx::StreamMemoryTimeouts t = Short();
  t.ackMs = 3 * kGuardMs / 2;  // only noticing the death ends the wait within the guard
  qx::StreamMemoryServer server(t);
  ASSERT_EQ(server.Create(16, 16, 30, 0), 0);
  auto rogue = Start();
  ASSERT_EQ(rogue->Ask("join 0"), "joined 0");
  std::vector<uint8_t> frame(16 * 16 * 4, 1);
  Publish publish(&server, frame.data());
  publish.Start();
  ASSERT_EQ(rogue->Ask("take"), "request");
  rogue->Kill();
  const bool prompt = publish.thread.Wait(kGuardMs);
  publish.thread.Wait(qx::kInfinite);
  ASSERT_TRUE(prompt) << "the server waits for a dead client";
  EXPECT_EQ(publish.result, 0);
  EXPECT_TRUE(SlotEmpty(0, 0));
  EXPECT_EQ(server.PublishVideo(frame.data()), 0);
  server.Close();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(StreamProcess, SixteenSilentClientsCostOneDeadline) {
  qx::StreamMemoryTimeouts t = Short();
  // One deadline; sixteen in a row would outlast the guard below, which
  // leaves a busy machine seven deadlines of room.
  t.ackMs = 4000;
  qx::StreamMemoryServer server(t);
  ASSERT_EQ(server.Create(16, 16, 30, 0), 0);
  std::vector<std::unique_ptr<Helper>> rogues;
  for (int i = 0; i < qx::kStreamClientSlots; ++i) {
    rogues.push_back(Start());
    ASSERT_EQ(rogues.back()->Ask("join 0"), "joined " + std::to_string(i));
  }
  std::vector<uint8_t> frame(16 * 16 * 4, 1);
  Publish publish(&server, frame.data());
  publish.Start();
  const bool prompt = publish.thread.Wait(8 * t.ackMs);
  publish.thread.Wait(qx::kInfinite);
  ASSERT_TRUE(prompt) << "the acknowledges were awaited one after another";
  EXPECT_EQ(publish.result, 0);
  for (int i = 0; i < qx::kStreamClientSlots; ++i) EXPECT_TRUE(SlotEmpty(0, i)) << "slot " << i;
  EXPECT_EQ(server.PublishVideo(frame.data()), 0);
  for (auto& r : rogues) r->Exit();
  server.Close();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(StreamProcess, ServerKilledHoldingTheMutexLeavesItAbandoned) {
  auto dying = Start();
  ASSERT_EQ(dying->Ask("create 16 16 0"), "created 0");
  qx::NamedMutex mutex;
  ASSERT_TRUE(mutex.Open(qx::StreamMutexName(qx::kRecorderServerName)));
  ASSERT_EQ(dying->Ask("hold"), "held");
  EXPECT_EQ(mutex.Lock(0), qx::IpcLock::TimedOut);
  dying->Kill();
  EXPECT_EQ(mutex.Lock(kGuardMs), qx::IpcLock::Abandoned);
  mutex.Unlock();
  EXPECT_TRUE(qx::StreamMemoryClient::ListActiveStreams().empty()) << "a ghost stream is listed";

  // The next server takes the dead one's name and serves a new client.
  qx::StreamMemoryServer server(Short());
  ASSERT_EQ(server.Create(16, 16, 30, 0), 0);
  auto client = Start();
  ASSERT_EQ(client->Ask("connect 0"), "connected 0");
  std::vector<uint8_t> frame(16 * 16 * 4);
  qxtest::FillPattern(frame.data(), frame.size(), 3);
  EXPECT_EQ(server.PublishVideo(frame.data()), 1);
  EXPECT_EQ(client->Ask("receive 1"), "received 1 3 ok");
  client->Exit();
  server.Close();
  mutex.Close();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(StreamProcess, ServerKilledMidStreamIsLeftAndReplaced) {
  auto dying = Start();
  ASSERT_EQ(dying->Ask("create 64 32 16384"), "created 0");
  auto c1 = Start(), c2 = Start();
  ASSERT_EQ(c1->Ask("connect 0"), "connected 0");
  ASSERT_EQ(c2->Ask("connect 0"), "connected 1");
  ASSERT_EQ(dying->Ask("flow 1"), "flowing");
  EXPECT_TRUE(Ok(c1->Ask("receive 5")));
  dying->Kill();
  EXPECT_EQ(c1->Ask("wait-end"), "ended");
  EXPECT_EQ(c2->Ask("wait-end"), "ended");
  EXPECT_TRUE(qx::StreamMemoryClient::ListActiveStreams().empty()) << "a ghost stream is listed";
  EXPECT_EQ(c1->Ask("disconnect"), "left");
  EXPECT_EQ(c2->Ask("connect 0"), "failed") << "a client joined a dead server's memory";

  qx::StreamMemoryServer server(Short());
  ASSERT_EQ(server.Create(64, 32, 30, 16384), 0) << "the dead server's number is free again";
  EXPECT_EQ(c1->Ask("connect 0"), "connected 0");
  EXPECT_EQ(c2->Ask("connect 0"), "connected 1");
  c1->Send("receive 20");
  c2->Send("receive 20");
  std::vector<uint8_t> frame(64 * 32 * 4);
  for (uint32_t k = 100; k < 120; ++k) {
    qxtest::FillPattern(frame.data(), frame.size(), k);
    EXPECT_EQ(server.PublishVideo(frame.data()), 2);
  }
  EXPECT_EQ(c1->Read(), "received 20 119 ok");
  EXPECT_EQ(c2->Read(), "received 20 119 ok");
  EXPECT_EQ(qx::StreamMemoryClient::ListActiveStreams(), (std::vector<int>{0}));
  c1->Exit();
  c2->Exit();
  server.Close();
  EXPECT_TRUE(ns_.Leftovers().empty());
}

}  // namespace
