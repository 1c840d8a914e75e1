// Frame streams between processes: a server (the recorder in monitor output)
// publishes its frames and sound blocks in the stream memory
// "Dreampaintbox_Memory%d"; up to 16 clients (the virtual camera, the video
// mixer settings program, the player) take a slot each and answer every
// request of the server with an acknowledge.
//
// Hand-shake: the server holds the server mutex while it reads the slot
// table and writes the frame, signals each client's request event, releases
// the mutex and waits for the acknowledges, all of them against one
// deadline. A client copies the frame when its request comes and then
// acknowledges. Neither side can wedge the other by dying: a server waits
// for no client whose process is gone, and a client waits for requests in
// slices, after each of which it checks that its server lives and that its
// slot is still its own.
//
// Every size, name and number read from a stream memory is checked before
// use: the memory may have been written by anyone of the same user.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ipc.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace qx {

inline constexpr int kStreamMemoryCount = 128;  // Dreampaintbox_Memory0 .. 127
inline constexpr int kStreamClientSlots = 16;
inline constexpr int kStreamNameUnits = 64;  // UTF-16 units of a name field
inline constexpr uint32_t kStreamHeaderBytes = 2216;
inline constexpr int32_t kStreamMaxSide = 16384;
inline constexpr uint32_t kStreamMaxAudioBytes = 1u << 20;
inline constexpr uint32_t kStreamAudioBlockBytes = 16384;  // the recorder's block: 44100 Hz, 2 channels, 16 bits

// The recorder's server name; its mutex is "<server name>_Mutex".
inline constexpr char kRecorderServerName[] = "QX-Webカメラレコーダー";

// The header at the start of a stream memory (little-endian); the frame
// (width x height x 4 bytes, B G R A, rows bottom-up) follows at 2216, the
// audio block after the frame.
struct StreamMemory {
  char16_t serverName[kStreamNameUnits];                      // NUL-terminated
  char16_t clientName[kStreamClientSlots][kStreamNameUnits];  // empty: a free slot
  int32_t active;                                             // 1 while the server publishes, 0 after it closed
  uint32_t audioBytes;                                        // size of the audio area
  int32_t width;
  int32_t height;
  double framesPerSecond;
  int32_t audioCounter;  // raised for every published audio block
  int32_t videoCounter;  // raised for every published frame or repeat
  uint32_t noNewFrame;   // 1 when the last tick repeated the previous frame
  uint32_t reserved;     // never written
};
static_assert(sizeof(StreamMemory) == kStreamHeaderBytes, "stream memory header");
static_assert(offsetof(StreamMemory, clientName) == 128, "client slots");
static_assert(offsetof(StreamMemory, active) == 2176, "active");
static_assert(offsetof(StreamMemory, audioBytes) == 2180, "audio bytes");
static_assert(offsetof(StreamMemory, width) == 2184, "width");
static_assert(offsetof(StreamMemory, height) == 2188, "height");
static_assert(offsetof(StreamMemory, framesPerSecond) == 2192, "frames per second");
static_assert(offsetof(StreamMemory, audioCounter) == 2200, "audio counter");
static_assert(offsetof(StreamMemory, videoCounter) == 2204, "video counter");
static_assert(offsetof(StreamMemory, noNewFrame) == 2208, "no new frame");
static_assert(offsetof(StreamMemory, reserved) == 2212, "reserved");

// The waits of both sides. Tests shorten them.
struct StreamMemoryTimeouts {
  uint32_t serverMutexMs = 5000;  // the server's waits for the server mutex
  uint32_t ackMs = 5000;          // one deadline for all acknowledges of a publish
  uint32_t clientMutexMs = 1000;  // the client's waits for the server mutex
  uint32_t clientSliceMs = 1000;  // the client's waits for a request, between liveness checks
  uint32_t stopSignalMs = 10;     // Disconnect repeats its stop signal this often
  uint32_t livenessPollMs = 100;  // a server waiting for acknowledges looks for gone clients this often
};

// Object names.
std::string StreamMemoryName(int n);                         // "Dreampaintbox_Memory%d"
std::string StreamMutexName(const std::string& serverName);  // "%s_Mutex"
enum class StreamEvent { VideoReq, VideoAck, AudioReq, AudioAck };
std::string StreamEventName(const std::string& clientName, StreamEvent which);  // "%s_VideoReq" ...

// A name read from a stream memory may form object names only when it is
// not empty and holds no "/" and no control character.
bool IsUsableStreamName(const std::string& name);

// Name fields: written as at most 63 UTF-16 units and a NUL, the rest
// zeroed; read up to the first NUL and never past unit 63.
void WriteStreamName(char16_t* field, const std::string& utf8);
std::string ReadStreamName(const char16_t* field);

// Bytes of a stream memory: 2216 + width x height x 4 + audio bytes.
uint64_t StreamMemoryBytes(int32_t width, int32_t height, uint32_t audioBytes);

// What a client takes from a header once it is checked.
struct StreamInfo {
  std::string serverName;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t audioBytes = 0;
  double framesPerSecond = 0;
  bool active = false;
  uint64_t totalBytes = 0;
};

// Checks a copy of a header taken from an object of objectBytes bytes: each
// side 1..16384, at most 1 MiB of audio, the whole no larger than the
// object, a usable server name. The active flag is reported, not checked.
bool CheckStreamHeader(const StreamMemory& header, uint64_t objectBytes, StreamInfo* info);

class StreamMemoryServer {
 public:
  explicit StreamMemoryServer(const StreamMemoryTimeouts& timeouts = {},
                              const std::string& serverName = kRecorderServerName);
  ~StreamMemoryServer();
  StreamMemoryServer(const StreamMemoryServer&) = delete;
  StreamMemoryServer& operator=(const StreamMemoryServer&) = delete;

  // Creates the lowest free stream memory (a name whose server is gone is
  // reclaimed) and its mutex, and writes the header with active = 1.
  // Returns the memory's number, or -1: sizes out of range, all 128 names
  // taken, no memory for it, or a stream already open.
  int Create(int32_t width, int32_t height, double framesPerSecond, uint32_t audioBytes);

  // Called with the server mutex held: follows the slot table (opens the
  // events of new clients, lets go of those who left, drops slots whose
  // events never open after 3 tries or whose client process is gone).
  // Returns the number of occupied slots.
  int RefreshClients();

  // Publishes a frame (width x height x 4 bytes), or a repeat of the last
  // one when frame is null, and waits for the acknowledges. Returns the
  // number of clients that acknowledged, -1 without a stream.
  int PublishVideo(const uint8_t* frame);
  // Publishes one audio block of the stream's audio size in the same way.
  int PublishAudio(const uint8_t* block);

  // Sets active = 0, wakes the waiting clients and removes the memory.
  void Close();

  bool IsOpen() const { return base_ != nullptr; }
  int Number() const { return number_; }

 private:
  struct Slot {
    std::string name;  // whose events are held
    NamedEvent videoReq, videoAck, audioReq, audioAck;
    int openFailures = 0;
    bool held = false;
  };
  int Publish(bool video, const uint8_t* data);
  bool OpenSlotEvents(Slot& s, const std::string& name);
  void ReleaseSlot(Slot& s, bool removeOrphans);
  void DropSlot(int i, bool removeOrphans);

  const StreamMemoryTimeouts timeouts_;
  const std::string serverName_;
  Mutex publishMutex_;  // one publish or Close at a time within this process
  SharedMemory memory_;
  NamedMutex mutex_;
  uint8_t* base_ = nullptr;  // the mapped memory
  int number_ = -1;
  // The sizes and counters are kept here and only written to the memory.
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t audioBytes_ = 0;
  uint32_t videoCounter_ = 0;
  uint32_t audioCounter_ = 0;
  Slot slots_[kStreamClientSlots];
};

// What a client hands on, called on the client's own threads. Each
// request is acknowledged when the call for it returns; a call that waits
// looks at StreamMemoryClient::Stopping() now and then.
class StreamConsumer {
 public:
  virtual ~StreamConsumer() = default;
  // The video thread, for every video request while the stream is active:
  // the frame in the memory (width x height x 4 bytes, B G R A, rows
  // bottom-up) and whether this tick carries no new frame.
  virtual void OnStreamVideo(const uint8_t* frame, bool noNewFrame) = 0;
  // The audio thread, for every audio request: the sound block in the
  // memory, of the size checked at Connect.
  virtual void OnStreamAudio(const uint8_t* block, uint32_t bytes) = 0;
  // The video thread, once, as it ends: the server closed the stream, died
  // or dropped this client. The slot is cleared and the request answered.
  virtual void OnStreamClosed() = 0;
};

class StreamMemoryClient {
 public:
  // frameMutex guards the frame copy; the owner holds it while it reads.
  explicit StreamMemoryClient(Mutex& frameMutex, const StreamMemoryTimeouts& timeouts = {});
  ~StreamMemoryClient();
  StreamMemoryClient(const StreamMemoryClient&) = delete;
  StreamMemoryClient& operator=(const StreamMemoryClient&) = delete;

  // Numbers of the stream memories whose server lives and publishes (all of
  // 0..127 are looked at); CountActiveStreams is their count.
  static std::vector<int> ListActiveStreams();
  static int CountActiveStreams();
  // The server name of stream memory n; false when it cannot be read.
  static bool ReadServerName(int n, std::string* name);

  // Joins stream memory n in its first free slot and starts the video and
  // audio threads. 1 on success, 0 on failure (nothing is left behind and
  // the slot table is unchanged).
  int Connect(int n);
  // Leaves the slot, ends both threads and lets go of every object.
  void Disconnect();
  // Hands frames and sound to a consumer instead of keeping the latest
  // frame (set before Connect; null: the frame is kept).
  void SetConsumer(StreamConsumer* consumer) { consumer_ = consumer; }
  // Disconnect has asked the threads to end.
  bool Stopping() const { return stop_.load(std::memory_order_acquire) != 0; }

  // False once the server ended the stream, died or dropped this client.
  bool Connected() const { return connected_.load(std::memory_order_acquire) != 0; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  uint32_t AudioBytes() const { return audioBytes_; }
  double FramesPerSecond() const { return framesPerSecond_; }
  int Slot() const { return slot_; }
  int Number() const { return number_; }
  const std::string& ServerName() const { return serverName_; }
  const std::string& ClientName() const { return clientName_; }
  // The latest frame (width x height x 4 bytes, B G R A, rows bottom-up),
  // zero until the first one; read with the frame mutex held.
  const uint8_t* Frame() const { return frame_.data(); }
  // Frames copied since Connect; read with the frame mutex held.
  uint32_t FramesReceived() const { return framesReceived_; }

  void ReceiveVideo();  // the video thread
  void ReceiveAudio();  // the audio thread

 private:
  bool SlotStillMine();
  void ClearOwnSlot(uint32_t mutexWaitMs);
  void ReleaseObjects();

  const StreamMemoryTimeouts timeouts_;
  Mutex& frameMutex_;
  SharedMemory memory_;
  NamedMutex mutex_;
  uint8_t* base_ = nullptr;  // the mapped memory
  NamedEvent videoReq_, videoAck_, audioReq_, audioAck_;
  Thread videoThread_, audioThread_;
  std::string serverName_;
  std::string clientName_;
  std::vector<uint8_t> frame_;
  uint32_t framesReceived_ = 0;
  int slot_ = -1;
  int number_ = -1;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t audioBytes_ = 0;
  double framesPerSecond_ = 0;
  std::atomic<int32_t> stop_{0};
  std::atomic<int32_t> connected_{0};
  StreamConsumer* consumer_ = nullptr;
};

}  // namespace qx
