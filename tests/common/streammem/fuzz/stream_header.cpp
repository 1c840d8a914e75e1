// Fuzz target for hostile stream memories: header bytes and object sizes
// through the client's checks, Connect, the listing, and a server whose slot
// table is overwritten.
//
// Input: a 32-bit control word, then the header bytes. Control bits 0..19
// give the object's size beyond the header, bit 20 makes the object smaller
// than a header (size = bits 0..10), bit 21 creates the server mutex named by
// the header, bit 22 copies the slot table into a real server's memory.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/streammem/stream_memory.h"
#include "platform/ipc.h"

namespace {

bool Within(const qx::StreamInfo& info, uint64_t objectBytes) {
  return info.width >= 1 && info.width <= qx::kStreamMaxSide && info.height >= 1 && info.height <= qx::kStreamMaxSide &&
         info.audioBytes <= qx::kStreamMaxAudioBytes && info.totalBytes <= objectBytes &&
         qx::IsUsableStreamName(info.serverName);
}

qx::StreamMemoryTimeouts Quick() {
  qx::StreamMemoryTimeouts t;
  t.ackMs = 20;
  t.serverMutexMs = 20;
  t.clientMutexMs = 20;
  t.clientSliceMs = 20;
  t.stopSignalMs = 1;
  t.livenessPollMs = 5;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool named = [] {
    qx::SetIpcNamePrefix("qxfuzz" + std::to_string(getpid()) + "-");
    return true;
  }();
  (void)named;
  if (size < 4) return 0;
  uint32_t control;
  std::memcpy(&control, data, 4);
  data += 4;
  size -= 4;
  const uint64_t objectBytes =
      (control & (1u << 20)) ? std::max<uint32_t>(1, control & 0x7FF) : qx::kStreamHeaderBytes + (control & 0xFFFFF);

  qx::StreamMemory header{};
  std::memcpy(&header, data, std::min<size_t>(size, sizeof header));
  qx::StreamInfo info;
  if (qx::CheckStreamHeader(header, objectBytes, &info) && !Within(info, objectBytes)) std::abort();

  qx::SharedMemory memory;
  if (memory.Create(qx::StreamMemoryName(0), objectBytes) != qx::kIpcCreated) return 0;
  uint8_t* view = memory.Map(objectBytes);
  if (!view) return 0;
  std::memcpy(view, data, static_cast<size_t>(std::min<uint64_t>(size, objectBytes)));

  qx::NamedMutex mutex;
  const std::string serverName = qx::ReadStreamName(header.serverName);
  if ((control & (1u << 21)) && qx::IsUsableStreamName(serverName)) mutex.Create(qx::StreamMutexName(serverName));

  {
    qx::Mutex frameMutex;
    qx::StreamMemoryClient client(frameMutex, Quick());
    if (client.Connect(0)) {
      if (qx::StreamMemoryBytes(client.Width(), client.Height(), client.AudioBytes()) > objectBytes) std::abort();
      client.Disconnect();
    }
  }
  qx::StreamMemoryClient::ListActiveStreams();
  std::string name;
  qx::StreamMemoryClient::ReadServerName(0, &name);

  if ((control & (1u << 22)) && size > 128) {
    // A server whose slot table someone else wrote.
    qx::StreamMemoryServer server(Quick());
    const int n = server.Create(4, 4, 30, 64);
    qx::SharedMemory other;
    if (n >= 0 && other.Open(qx::StreamMemoryName(n))) {
      if (uint8_t* v = other.Map(qx::kStreamHeaderBytes)) {
        const size_t slots = std::min<size_t>(size, 128 + 128 * qx::kStreamClientSlots) - 128;
        std::memcpy(v + 128, data + 128, slots);
      }
      std::vector<uint8_t> frame(4 * 4 * 4, 1), block(64, 2);
      for (int i = 0; i < 3; ++i) {
        server.PublishVideo(frame.data());
        server.PublishAudio(block.data());
      }
    }
  }
  return 0;
}
