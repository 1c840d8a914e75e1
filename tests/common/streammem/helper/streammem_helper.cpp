// A stream server, client or misbehaving client in a process of its own,
// driven by the stream tests one line at a time:
//
//   streammem_helper <name prefix> <ack ms> <server mutex ms> <client mutex ms> <slice ms>
//
// Server:  create W H AUDIO | publish K | image PATH | repeat | audio | flow K | hold | close
// Client:  connect N | receive COUNT | frames COUNT | wait-end | disconnect
// Rogue:   join N (takes a slot, never answers) | take (waits for one request) | leave
// Any:     exit
//
// Every command answers with one line.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/streammem/stream_memory.h"
#include "common/streammem/stream_words.h"
#include "platform/time.h"
#include "tests/common/streammem/frame_pattern.h"
#include "tests/common/streammem/helper/helper_process.h"

namespace {

void Reply(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct Flow {
  qx::StreamMemoryServer* server = nullptr;
  std::vector<uint8_t> frame;
  uint32_t next = 0;
  std::atomic<int> stop{0};
  qx::Thread thread;
};

uint32_t FlowMain(void* p) {
  auto* f = static_cast<Flow*>(p);
  while (!f->stop.load()) {
    qxtest::FillPattern(f->frame.data(), f->frame.size(), f->next++);
    f->server->PublishVideo(f->frame.data());
    qx::SleepMs(2);
  }
  return 0;
}

// A client that takes a slot and creates its events but never answers.
struct Rogue {
  qx::SharedMemory memory;
  qx::NamedMutex mutex;
  qx::NamedEvent events[4];
  std::string name;
  int slot = -1;

  bool Join(int n) {
    if (!memory.Open(qx::StreamMemoryName(n)) || !memory.Map(qx::kStreamHeaderBytes)) return false;
    const std::string server = qx::streamwords::LoadName(memory.View(), 0);
    if (!mutex.Open(qx::StreamMutexName(server)) || mutex.Lock(5000) == qx::IpcLock::TimedOut) return false;
    for (slot = 0; slot < qx::kStreamClientSlots; ++slot)
      if (qx::streamwords::LoadName(memory.View(), qx::streamwords::SlotOffset(slot)).empty()) break;
    bool ok = slot < qx::kStreamClientSlots;
    static int counter = 0;
    name = "Rogue" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    const qx::StreamEvent kinds[] = {qx::StreamEvent::VideoReq, qx::StreamEvent::VideoAck, qx::StreamEvent::AudioReq,
                                     qx::StreamEvent::AudioAck};
    for (int e = 0; ok && e < 4; ++e) ok = events[e].Create(qx::StreamEventName(name, kinds[e])) == qx::kIpcCreated;
    if (ok) qx::streamwords::StoreName(memory.View(), qx::streamwords::SlotOffset(slot), name);
    mutex.Unlock();
    return ok;
  }
  void Leave() {
    if (slot >= 0 && mutex.Lock(5000) != qx::IpcLock::TimedOut) {
      qx::streamwords::StoreName(memory.View(), qx::streamwords::SlotOffset(slot), std::string());
      mutex.Unlock();
    }
    for (auto& e : events) e.Close();
    slot = -1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s prefix ack-ms server-mutex-ms client-mutex-ms slice-ms\n", argv[0]);
    return 2;
  }
  qx::SetIpcNamePrefix(argv[1]);
  qx::StreamMemoryTimeouts t;
  t.ackMs = static_cast<uint32_t>(std::atoi(argv[2]));
  t.serverMutexMs = static_cast<uint32_t>(std::atoi(argv[3]));
  t.clientMutexMs = static_cast<uint32_t>(std::atoi(argv[4]));
  t.clientSliceMs = static_cast<uint32_t>(std::atoi(argv[5]));
  t.livenessPollMs = 20;

  qx::StreamMemoryServer server(t);
  qx::Mutex frameMutex;
  qx::StreamMemoryClient client(frameMutex, t);
  Rogue rogue;
  Flow flow;
  std::vector<uint8_t> frame;
  int width = 0, height = 0;
  uint32_t audioBytes = 0;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "create") {
      in >> width >> height >> audioBytes;
      const int n = server.Create(width, height, 30.0, audioBytes);
      frame.assign(static_cast<size_t>(width) * height * 4, 0);
      Reply(n >= 0 ? "created " + std::to_string(n) : "failed");
    } else if (cmd == "publish") {
      uint32_t k = 0;
      in >> k;
      qxtest::FillPattern(frame.data(), frame.size(), k);
      Reply("published " + std::to_string(server.PublishVideo(frame.data())));
    } else if (cmd == "image") {
      // A frame from a file of exactly W x H x 4 bytes (B G R A, rows bottom-up).
      std::string path;
      in >> path;
      std::ifstream file(path, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (bytes.size() != frame.size()) {
        Reply("bad size " + std::to_string(bytes.size()));
        continue;
      }
      frame = bytes;
      Reply("published " + std::to_string(server.PublishVideo(frame.data())));
    } else if (cmd == "repeat") {
      Reply("published " + std::to_string(server.PublishVideo(nullptr)));
    } else if (cmd == "audio") {
      std::vector<uint8_t> block(audioBytes, 0x11);
      Reply("audio " + std::to_string(server.PublishAudio(block.data())));
    } else if (cmd == "flow") {
      in >> flow.next;
      flow.server = &server;
      flow.frame.assign(frame.size(), 0);
      flow.thread.Start(FlowMain, &flow);
      Reply("flowing");
    } else if (cmd == "hold") {
      qx::NamedMutex m;
      const bool ok = m.Open(qx::StreamMutexName(qx::kRecorderServerName)) && m.Lock(5000) != qx::IpcLock::TimedOut;
      if (ok) {
        Reply("held");
        for (;;) pause();  // until killed
      }
      Reply("failed");
    } else if (cmd == "close") {
      flow.stop = 1;
      flow.thread.Wait(qx::kInfinite);
      server.Close();
      Reply("closed");
    } else if (cmd == "connect") {
      int n = -1;
      in >> n;
      Reply(client.Connect(n) ? "connected " + std::to_string(client.Slot()) : "failed");
    } else if (cmd == "receive") {
      // Waits for COUNT frames and checks each one it sees: whole, and
      // numbered higher than the one before.
      uint32_t count = 0;
      in >> count;
      uint32_t seen = 0, last = 0, received = 0;
      bool any = false, ok = true;
      for (int guard = 0; guard < 20000; ++guard) {
        {
          qx::MutexLock lock(frameMutex);
          received = client.FramesReceived();
          if (received != seen) {
            uint32_t k = 0;
            const size_t bytes = static_cast<size_t>(client.Width()) * client.Height() * 4;
            if (!qxtest::CheckPattern(client.Frame(), bytes, &k) || (any && k <= last)) ok = false;
            last = k;
            any = true;
            seen = received;
          }
        }
        if (received >= count || !ok || !client.Connected()) break;
        qx::SleepMs(1);
      }
      Reply("received " + std::to_string(received) + " " + std::to_string(last) + (ok ? " ok" : " bad"));
    } else if (cmd == "frames") {
      // Waits for COUNT frames of any picture (another program's stream);
      // answers with the count and the stream's size.
      uint32_t count = 0;
      in >> count;
      uint32_t received = 0;
      for (int guard = 0; guard < 20000; ++guard) {
        {
          qx::MutexLock lock(frameMutex);
          received = client.FramesReceived();
        }
        if (received >= count || !client.Connected()) break;
        qx::SleepMs(1);
      }
      Reply("frames " + std::to_string(received) + " " + std::to_string(client.Width()) + "x" +
            std::to_string(client.Height()));
    } else if (cmd == "wait-end") {
      for (int guard = 0; guard < qxtest::kHelperGuardMs / 5 && client.Connected(); ++guard) qx::SleepMs(5);
      Reply(client.Connected() ? "still" : "ended");
    } else if (cmd == "disconnect") {
      client.Disconnect();
      Reply("left");
    } else if (cmd == "join") {
      int n = -1;
      in >> n;
      Reply(rogue.Join(n) ? "joined " + std::to_string(rogue.slot) : "failed");
    } else if (cmd == "take") {
      Reply(rogue.events[0].Wait(20000) ? "request" : "none");
    } else if (cmd == "leave") {
      rogue.Leave();
      Reply("left");
    } else if (cmd == "exit") {
      break;
    } else {
      Reply("unknown " + cmd);
    }
  }
  flow.stop = 1;
  flow.thread.Wait(qx::kInfinite);
  rogue.Leave();
  return 0;
}
