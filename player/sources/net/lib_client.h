// CLibClient: the player's side of library sharing that mounts other
// players' libraries. It owns a transport of four local players, says hello
// to the servers of the network settings, keeps a copy of the peer list,
// sends the requests of lib_requests.h one at a time under its request lock
// and turns their replies into results, and keeps a read-ahead cache of
// prefetched blocks for the files it has open on a server.
//
// Replies: a reply is taken only by the request that waits for its code from
// the peer it asked, and only when it holds no more than the caller asked
// for; anything else is dropped. After a request has timed out its reply may
// still come: before the next request to that peer the client sends a
// barrier (an existence query of the peer's root, answered in order by the
// server's one request thread) and drops every reply that comes before the
// barrier's answer.
//
// Threads: the reply thread pops the transport's events; the prefetch
// thread sends the queued prefetch requests from player 1 to the peer's
// player 1, where their data (305) also comes back, so read-ahead never
// waits behind the request channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/queue/que.h"
#include "platform/net/udp.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "player/sources/library/thumb_image.h"
#include "player/sources/net/lib_requests.h"
#include "player/sources/net/net_client.h"

namespace qx::player {

class CLibItem;

// What the application does for the client: show a message (OK button) and
// post a command to its worker (1002: refresh the peer list).
class LibClientHost {
 public:
  virtual ~LibClientHost() = default;
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void PostWorkerCommand(int32_t code) = 0;
};

// The read-ahead cache of one open remote file: blocks of up to 256 KB,
// each with its file offset (-1: empty) and byte count.
struct BlockCache {
  struct Block {
    int64_t offset = -1;
    int32_t bytes = 0;
    std::vector<uint8_t> data;
  };
  explicit BlockCache(int32_t count);
  qx::Mutex mutex;
  std::vector<Block> blocks;
};

// 1 when all count bytes from offset are cached (copied into buffer +
// bufferOffset when a buffer is given), else 0.
int32_t ReadCachedBlocks(BlockCache* cache, int64_t offset, int64_t count, uint8_t* buffer, int64_t bufferOffset);
// Moves the empty blocks behind the blocks in use, which keep their order.
void CompactCachedBlocks(BlockCache* cache);

// A 817 payload: u32 0, or u32 1, u32 target size, a UTF-16 target
// terminated within its first 260 units. False when malformed.
bool ReadRemoteLinkInfo(const std::vector<uint8_t>& payload, LinkInfoReply* out);

// A 257 payload with the entries a listing may hold: names that could step
// out of a folder or name another peer ("\\", "/", "<", NUL, "." or "..")
// or that do not fit their field are left out. False when malformed.
bool ReadAcceptedListing(const uint8_t* payload, size_t length, std::vector<ListingEntry>* entries);

// Whether a stream block may go into the ring of the request that asked
// for it: a 609 of 8 + asked bytes (PCM) or 8 + asked / 4 + 8 (coded flag
// 1, one QX-ADPCM block of asked bytes of stereo PCM); a 625 of 12 + n
// bytes with n at most asked.
bool StreamBlockFits(bool video, const uint8_t* payload, size_t bytes, uint32_t asked);

// The 102-byte magic packet that wakes the computer with this hardware
// address (first byte most significant).
std::vector<uint8_t> MakeWakePacket(uint64_t hardwareAddress);

class CLibClient {
 public:
  static constexpr int kOpenFiles = 128;
  static constexpr int32_t kBlockBytes = 0x40000;
  static constexpr int32_t kReadBlocks = 17;
  static constexpr int32_t kWriteBlocks = 20;
  static constexpr int32_t kLocalPlayers = 4;
  static constexpr uint32_t kReplyTimeoutMs = 3000;
  static constexpr int64_t kReadAheadSpan = 0x200000;
  static constexpr int64_t kSmallReadSpan = 4096;
  // Names of a listing longer than this (UTF-16 units) make no item.
  static constexpr size_t kMaxNameUnits = 259;
  static constexpr size_t kMaxTargetUnits = 260;
  static constexpr const char* kWakeError = "マジックパケットの送信中にエラーが発生しました";

  // The reply fields of one request.
  struct Reply {
    bool came = false;
    int32_t result = -1;  // the reply's argument
    std::vector<uint8_t> payload;
    bool hasPayload = false;
    int64_t frameUs = 0;  // from 800, before 513
  };

  // A queued prefetch: the file's peer (player 1) and the request.
  struct PrefetchRecord {
    PeerDesc peer;
    RangeRequest request;
  };

  CLibClient();
  ~CLibClient();
  CLibClient(const CLibClient&) = delete;
  CLibClient& operator=(const CLibClient&) = delete;

  // ---- settings and test seams (before Connect) ----
  void SetHelloPort(uint16_t port) { helloPort_ = port; }
  void SetHost(LibClientHost* host) { host_.store(host); }
  void SetThumbnailBox(int32_t width, int32_t height) {
    thumbBoxWidth_ = width;
    thumbBoxHeight_ = height;
  }
  void SetBindAddress(uint32_t address) { net_.SetBindAddress(address); }
  void SetTransportTiming(uint32_t resendMs, uint32_t maxResends) {
    resendMs_ = resendMs;
    maxResends_ = maxResends;
  }
  void SetDatagramHook(qx::net::DatagramHook* hook) { net_.SetDatagramHook(hook); }
  void SetReplyTimeout(uint32_t ms) { replyTimeoutMs_ = ms; }
  // Where the magic packet goes (by default the broadcast address, port 9).
  void SetWakeTarget(uint32_t address, uint16_t port) {
    wakeAddress_ = address;
    wakePort_ = port;
  }

  // ---- connection ----
  // Starts the transport on any free port with four players (player 0
  // named name, the community), says hello to each server address (network
  // byte order) at the hello port and starts the reply and prefetch
  // threads. 1 started, 0 failed.
  int Connect(const std::vector<uint32_t>& servers, const std::string& name, const std::string& community);
  void Disconnect();
  bool Connected() const { return mounted_.load(); }
  // Waits in 100 ms steps (steps of them) until count peers are known,
  // saying hello again to the servers each step. True when they are.
  bool WaitForPeers(int count, int steps);

  // ---- peers ----
  int PeerCount();
  std::vector<PeerDesc> Peers();
  // The connected record that names the same player; false when none.
  bool FindPeer(const PeerDesc& who, PeerDesc* record);
  // The connected player 0 at this address; false when none.
  bool FindServerAt(uint32_t address, PeerDesc* record);

  // ---- the request pattern ----
  // Sends a request from player 0 to the peer (payload, or the argument
  // when payload is null) and waits for its reply; maxPayload bounds the
  // reply's payload (a longer one fails the request). False when the peer
  // is not connected or no reply came.
  bool Request(const PeerDesc& peer, uint32_t code, uint32_t argument, const std::vector<uint8_t>* payload,
               Reply* reply, size_t maxPayload, uint32_t timeoutFactor = 1);
  // The streams of a peer's movie: 624 {key, asked} asks for the next frame
  // block (625), 608 {key, asked, coded} for the next block of sound (609).
  // The block the peer sends lands whole in ring, and only while this
  // request waits for it and when well formed (see StreamBlockFits); any
  // other 609 or 625 is dropped, so the ring keeps its framing. A frame
  // request holds the request lock until its block came, a sound request
  // only while it sends. The result: the block's bytes, 0 when the peer
  // sent none, -1 when the peer is gone, nothing came in time or the block
  // found no room in the ring.
  int32_t RequestStreamBlock(const PeerDesc& peer, bool video, const std::vector<uint8_t>& request, uint32_t asked,
                             CRingBuffer* ring);
  // Makes the client wait for a stream block as RequestStreamBlock does,
  // and the result that came (-1 none), for the fuzz target and the tests.
  void ExpectStreamBlock(const PeerDesc& peer, bool video, uint32_t asked, CRingBuffer* ring);
  int32_t TakeStreamResult(bool video);
  // Registers a remote handle: the table index, or -1 when all 128 entries
  // are in use.
  int32_t AddOpenFile(const PeerDesc& peer, int32_t handle, int32_t blocks);
  // The remote handle of a table index (-1 when the entry is free).
  int32_t RemoteHandle(int32_t index);

  // ---- operations ----
  // The library items of a remote folder (parent: the folder's item); an
  // empty list when it cannot be listed.
  std::vector<std::unique_ptr<CLibItem>> ListFolder(const PeerDesc& peer, const std::string& remotePath,
                                                    const CLibItem& parent);
  int32_t MoveItem(const PeerDesc& peer, const std::string& source, const std::string& destination);
  std::unique_ptr<CThumbImage> MakeThumbnail(const PeerDesc& peer, const std::string& path, int32_t width,
                                             int32_t height, int32_t ms);
  // Bytes read (at most count) or -1; with prefetch the next 2 MB are
  // asked ahead.
  int64_t ReadAt(const PeerDesc& peer, int32_t index, int64_t offset, void* buffer, int64_t count, bool prefetch);
  // The bytes at the caller's position (the server's own position is not
  // used: the cache may have served the reads before). Bytes or -1.
  int64_t ReadNext(const PeerDesc& peer, int32_t index, void* buffer, int64_t position, int64_t count);
  // 0 closed, -1 failed (the entry stays).
  int32_t CloseFile(const PeerDesc& peer, int32_t index);
  int64_t PrefetchAhead(const PeerDesc& peer, int32_t index, int64_t offset, int64_t span);
  // Sends the magic packet; on failure the host shows the error message.
  // True when it went.
  bool SendWakeOnLan(uint64_t hardwareAddress);

  // ---- the reply thread's work, callable on its own ----
  // One transport event; false for event 13 (the thread ends). Takes the
  // event over.
  bool HandleEvent(TransportEvent* e);
  // Makes the client wait for a reply as a request does (for the fuzz
  // target and the tests).
  void ExpectReply(const PeerDesc& peer, uint32_t code, size_t maxPayload);
  Reply TakeReply();

  // ---- for reports and tests ----
  int64_t PrefetchCursor() const { return cursor_; }
  std::vector<PrefetchRecord> QueuedPrefetches();
  uint64_t PrefetchesDropped() const { return prefetchesDropped_.load(); }
  uint64_t BarriersSent() const { return barriers_.load(); }
  uint64_t RepliesDropped() const { return repliesDropped_.load(); }
  std::shared_ptr<BlockCache> CacheOf(int32_t index);
  uint64_t StreamBlocksDropped() const { return streamBlocksDropped_.load(); }
  CNetClient& Transport() { return net_; }

 private:
  struct OpenFile {
    uint32_t address = 0;
    int32_t port = 0;
    int32_t handle = -1;
    std::shared_ptr<BlockCache> cache;
  };
  // What the reply thread is waiting for (reply mutex).
  struct Waiting {
    bool active = false;
    uint32_t address = 0;
    uint16_t port = 0;
    int32_t code = 0;  // the reply code
    size_t maxPayload = 0;
    bool barrier = false;  // dropping everything before the barrier's answer
    Reply reply;
  };

  // A stream request waiting for its block (stream mutex).
  struct StreamWait {
    bool active = false;
    bool came = false;
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t asked = 0;
    CRingBuffer* ring = nullptr;
    int32_t result = -1;
  };

  static uint32_t ReplyThreadMain(void* self);
  void TakeStreamBlock(const TransportEvent& e, bool video);
  void EndStreamWaits(const PeerDesc& peer);
  static uint32_t PrefetchThreadMain(void* self);
  void ReplyThread();
  void PrefetchThread();

  bool SendBarrierLocked(const PeerDesc& peer);
  void StorePrefetched(const PeerDesc& from, const std::vector<uint8_t>& payload);
  void RefreshPeers();
  void QueuePrefetch(PrefetchRecord* record);
  void DropQueuedPrefetches();
  bool FileOf(int32_t index, OpenFile* out);
  void SayHello();

  // The request lock: one request at a time, from sending to reading the
  // reply (recursive: an operation holds it across its requests).
  qx::Mutex requestMutex_;
  qx::Mutex tableMutex_;
  qx::Mutex replyMutex_;
  qx::Event replyEvent_{qx::kAutoReset};
  qx::Event existsEvent_{qx::kAutoReset};
  Waiting waiting_;
  // The sound (0) and frame (1) stream requests; the stream mutex is held
  // while a block is written into its ring, so a request that gives up
  // never leaves the ring to a late write.
  qx::Mutex streamMutex_;
  StreamWait streams_[2];
  qx::Event streamEvents_[2];  // auto-reset
  // Peers whose replies may still come for a request that timed out, with
  // the codes of those replies (request lock).
  std::map<std::pair<uint32_t, uint16_t>, std::vector<int32_t>> stale_;

  CNetClient net_;
  CQue events_;
  uint16_t helloPort_ = 0;
  std::vector<uint32_t> servers_;
  std::string community_;
  uint32_t resendMs_ = 250;
  uint32_t maxResends_ = 3;
  uint32_t replyTimeoutMs_ = kReplyTimeoutMs;

  // The peer copy (peer mutex).
  qx::Mutex peerMutex_;
  std::vector<PeerDesc> peers_;

  // The prefetch queue (prefetch mutex); a null record ends the thread.
  qx::Mutex prefetchMutex_;
  qx::Event prefetchWake_{qx::kAutoReset};
  std::deque<std::unique_ptr<PrefetchRecord>> prefetchQueue_;
  bool prefetchStop_ = false;
  std::atomic<bool> prefetchPause_{false};
  int64_t cursor_ = 0;  // request lock

  std::vector<OpenFile> files_;  // table mutex

  std::atomic<LibClientHost*> host_{nullptr};
  int32_t thumbBoxWidth_ = 128, thumbBoxHeight_ = 128;
  uint32_t wakeAddress_ = 0;
  uint16_t wakePort_ = 9;

  std::atomic<bool> mounted_{false};
  std::atomic<uint64_t> prefetchesDropped_{0};
  std::atomic<uint64_t> barriers_{0};
  std::atomic<uint64_t> repliesDropped_{0};
  std::atomic<uint64_t> streamBlocksDropped_{0};
  qx::Thread replyThread_;
  qx::Thread prefetchThread_;
};

// The process's library client, which remote library items use (the
// application sets it; null: remote items reach no peer).
void SetProcessLibClient(CLibClient* client);
CLibClient* ProcessLibClient();

}  // namespace qx::player
