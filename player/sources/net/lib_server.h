// CLibServer: publishes the player's library folder to the players of its
// community. It is a peer transport (CNetClient) that answers hellos and
// serves the library-sharing requests (lib_requests.h) on one request
// thread, and sends prefetched file blocks from a file-sender thread.
//
// Nothing a peer sends reaches outside the published folder. The folder is
// opened once as a directory descriptor; every peer path is split on "\"
// and checked (no "/" or NUL in a component, no "." or "..", no empty
// component but the first, valid UTF-16), then opened or changed beneath
// the folder with openat2(RESOLVE_BENEATH), so that a symbolic link leading
// out is refused. Link files the local user made are followed wherever they
// point; a file a peer wrote is never followed while it is open for
// writing, and when it reads as a link file to a place outside the folder
// it is removed as its write slot closes. The folder itself is never
// deleted or moved.
//
// Open files live in 16 slots; a slot serves only the peer (address and
// port) that opened it, and another peer's request for its handle goes
// unanswered as for a handle not open.
//
// An upload never shows under its name before it is whole: a file opened
// for writing is received into a file of its own with no name in the
// folder (or, where the file system cannot make one, a hidden part name
// never listed nor opened for peers), and takes its name, replacing what
// was there, only when the peer closes it. An upload that breaks leaves
// nothing: its part goes when the peer leaves, when it has been idle for
// kUploadIdleMs, when a request on the same name or a seventeenth open
// takes its slot, and when the server stops.
//
// Movies play for peers in media source slots of the server's own
// CMediaHub (requests 528 to 752): a slot answers only the peer that
// opened it (another's requests are as for a key no slot has), its
// transcoder re-encodes each picture for the network, and the sound (609)
// and the frames (625) are sent by media jobs on threads of their own, at
// most one audio job and one video job per slot at a time (a request of a
// kind already running for the slot is dropped).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/queue/que.h"
#include "platform/net/udp.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "player/sources/library/thumb_image.h"
#include "player/sources/net/lib_requests.h"
#include "player/sources/net/net_client.h"
#include "player/sources/playback/media_hub.h"

namespace qx::player {

// The hardware addresses (first byte most significant) and one IPv4
// address of each interface that is up, not the loopback, has a 6-byte
// hardware address and an IPv4 address; in the list's order, at most max.
// Returns the count.
int ListAdapterAddresses(const std::vector<qx::net::NetInterface>& interfaces, uint64_t* hardware, uint32_t* ipv4,
                         int max);

// A peer path made local: its components beneath the published folder and
// the full local path; with link following, the target of a link file.
struct LocalPath {
  std::vector<std::string> parts;  // empty for the published folder itself
  std::string rel;                 // parts joined with "/"
  std::string full;                // the published folder's real path, "/", rel
  bool viaLink = false;            // target holds the link's target
  std::string target;
};

class CLibServer {
 public:
  static constexpr int kSlots = 16;
  static constexpr uint32_t kSleepQuietMs = 10000;  // no hello answers after a sleep
  static constexpr int kLocalPlayers = 4;
  // An upload with no write for this long is taken as broken (the peer
  // writes one block at a time and waits for each answer).
  static constexpr uint64_t kUploadIdleMs = 30000;
  // The part names of uploads: kPartPrefix, a number, kPartSuffix.
  static constexpr const char* kPartPrefix = ".qxupload-";
  static constexpr const char* kPartSuffix = ".part";
  // Whether a name is an upload's part name.
  static bool IsPartName(const std::string& name);

  CLibServer();
  ~CLibServer();
  CLibServer(const CLibServer&) = delete;
  CLibServer& operator=(const CLibServer&) = delete;

  // Publishes folder under the public name to the community on port (0:
  // any free port). 1 started, 0 failed (the server stays stopped).
  int Start(const std::string& publicName, const std::string& community, uint16_t port, const std::string& folder);
  void Stop();
  bool Started() const { return started_.load(); }
  uint16_t Port() const { return net_.ReceivePort(); }

  // ---- test seams (set before Start) ----
  void SetBindAddress(uint32_t address) { net_.SetBindAddress(address); }
  void SetTransportTiming(uint32_t resendMs, uint32_t maxResends) {
    resendMs_ = resendMs;
    maxResends_ = maxResends;
  }
  void SetDatagramHook(qx::net::DatagramHook* hook) { net_.SetDatagramHook(hook); }
  // What the server does to put the computer to sleep (by default it asks
  // the login manager to suspend).
  void SetSuspendHook(std::function<void()> hook) { suspend_ = std::move(hook); }
  // Where the interfaces come from (by default the host's list).
  void SetInterfaceSource(std::function<std::vector<qx::net::NetInterface>()> source) {
    interfaces_ = std::move(source);
  }
  // Called by the file-sender thread before it serves each prefetch job.
  void SetSenderHook(std::function<void()> hook) { senderHook_ = std::move(hook); }
  // Called by the request thread before it serves each request (the code);
  // false leaves the request unanswered.
  void SetRequestHook(std::function<bool(uint32_t)> hook) { requestHook_ = std::move(hook); }
  // Where replies go instead of the transport: (local player, peer, code,
  // value, payload or null). For serving requests without a network.
  using ReplySink = std::function<bool(uint32_t, const PeerDesc&, uint32_t, uint32_t, const void*)>;
  void SetReplySink(ReplySink sink) { sink_ = std::move(sink); }

  // Publishes folder without a transport: requests are then served only
  // through ServeRequest and replies go to the reply sink. 1, or 0 when the
  // folder cannot be opened.
  int OpenFolder(const std::string& folder);

  // ---- the request thread's work, callable on its own ----
  // One request from a known peer (`from` names the requesting player).
  // value is the argument, or the payload length when there is a payload.
  void ServeRequest(const PeerDesc& from, uint32_t code, int32_t value, const std::vector<uint8_t>& payload,
                    bool hasPayload);
  // One event of the transport; false for event 13 (the thread ends).
  bool HandleEvent(TransportEvent* e);

  // A peer path (as decoded from the wire) made local; false when refused.
  bool MakeLocalPath(const std::string& peerPath, bool followLinks, LocalPath* out);
  // The 257 payload of a folder.
  std::vector<uint8_t> BuildListing(const LocalPath& folder);
  std::unique_ptr<CThumbImage> MakeThumbnail(const LocalPath& path, int32_t width, int32_t height, int32_t timeMs);
  // The handle of a fresh slot (see the slot rules above).
  int32_t AllocSlot();
  void FreeSlot(int32_t handle);

  // The qualities of the transcoders (the player's QualityDct and
  // QualityDctPlus).
  void SetTranscodeQuality(int32_t dct, int32_t dctPlus) {
    qualityDct_ = dct;
    qualityDctPlus_ = dctPlus;
  }
  // The server's media sources (for tests).
  CMediaHub& Media() { return media_; }
  // Media jobs started so far and the most that ran at once (for tests).
  uint64_t MediaJobsStarted() const { return jobsStarted_.load(); }
  int32_t MediaJobsPeak() const { return jobsPeak_.load(); }

  // The published folder's real path and its descriptor (for tests).
  const std::string& FolderPath() const { return rootReal_; }
  // Hellos the request thread has handled, answered or not (for tests).
  uint64_t HellosHandled() const { return hellos_.load(); }
  // Handles in use (for tests).
  std::vector<int32_t> OpenHandles();
  // Drops the uploads idle for kUploadIdleMs on the program clock (the
  // request thread calls it between requests; tests on a manual clock).
  void DropIdleUploads();

 private:
  struct SlotFile;
  struct FileSlot {
    bool inUse = false;
    int32_t handle = -1;
    std::shared_ptr<SlotFile> request;
    std::shared_ptr<SlotFile> prefetch;
    std::string path;  // the full local path (of an upload: its final name)
    dev_t dev = 0;
    ino_t ino = 0;
    int parentFd = -1;  // write slots: the folder and name of the file
    std::string leaf;
    std::string part;  // an upload's hidden part name; empty while it has none
    bool write = false;
    uint64_t lastUse = 0;
    uint64_t lastUseMs = 0;  // program clock
    uint32_t peerAddress = 0;
    uint16_t peerPort = 0;
  };
  struct PrefetchJob {
    int32_t handle = 0;
    int64_t offset = 0;
    uint32_t count = 0;
    PeerDesc peer;
  };

  struct MediaJob;
  static uint32_t RequestThreadMain(void* self);
  static uint32_t SenderThreadMain(void* self);
  void RequestThread();
  void SenderThread();

  bool Reply(const PeerDesc& to, uint32_t code, int32_t argument);
  bool ReplyBytes(const PeerDesc& to, uint32_t code, const std::vector<uint8_t>& payload);
  bool Send(uint32_t fromPlayer, const PeerDesc& to, uint32_t code, uint32_t value, const void* payload);

  // Slots (slot mutex held).
  int FindSlotLocked(int32_t handle, const PeerDesc& peer);
  // Closes a slot; an upload's part is dropped.
  void CloseSlotLocked(int index);
  // Closes an upload's slot, its file taking its name: false when it could
  // not (the part is then dropped).
  bool CommitUploadLocked(int index);
  // Drops the uploads to the full local path, and those of a peer that left.
  void DropUploadsTo(const std::string& full);
  void DropUploadsOf(const PeerDesc& peer);
  // Closes the slots open on the file dev/ino (only write slots when
  // writeOnly).
  void CloseSlotsOn(dev_t dev, ino_t ino, bool writeOnly);
  bool IsWriteSlotFile(dev_t dev, ino_t ino);
  // The request file of the caller's slot, marked used now; null when the
  // handle is not the caller's.
  std::shared_ptr<SlotFile> UseSlot(int32_t handle, const PeerDesc& peer, bool prefetch = false);

  // Paths.
  int OpenLocal(const LocalPath& p, int flags, unsigned mode = 0);
  bool StatLocal(const LocalPath& p, struct stat* st);
  bool OpenParent(const LocalPath& p, int* parentFd);
  bool LeadsOutside(const std::string& target);
  bool CreateFolders(const LocalPath& p);

  // The request handlers.
  void OnOpenRead(const PeerDesc& from, uint32_t code, const std::vector<uint8_t>& payload);
  void OnOpenWrite(const PeerDesc& from, const std::vector<uint8_t>& payload);
  void OnRead(const PeerDesc& from, uint32_t code, const std::vector<uint8_t>& payload);
  void OnWrite(const PeerDesc& from, const std::vector<uint8_t>& payload);
  void OnPrefetch(const PeerDesc& from, const std::vector<uint8_t>& payload);
  void OnDelete(const PeerDesc& from, const std::vector<uint8_t>& payload);
  void OnMove(const PeerDesc& from, const std::vector<uint8_t>& payload);
  void OnPathQuery(const PeerDesc& from, uint32_t code, const std::vector<uint8_t>& payload);
  void OnLinkInfo(const PeerDesc& from, const std::vector<uint8_t>& payload);
  void OnMakeLink(const PeerDesc& from, const std::vector<uint8_t>& payload);
  void OnSleep(const PeerDesc& from);
  void OnHello(const TransportEvent& e);
  // A name the media layer opens for a local path (a link file's target,
  // or the file held open beneath the folder by *hold); empty for none.
  std::string MovieName(const LocalPath& path, int* hold);

  // Media sources (lib_server_media.cpp).
  void OnMedia(const PeerDesc& from, uint32_t code, int32_t value, const std::vector<uint8_t>& payload,
               bool hasPayload);
  // The key when the peer opened its slot, else a key no slot has.
  int32_t OwnKey(uint32_t key, const PeerDesc& peer);
  void StartMediaJob(const PeerDesc& from, int32_t key, bool video, uint32_t count, uint32_t coded);
  static uint32_t MediaJobMain(void* job);
  void AudioJob(MediaJob& job);
  void VideoJob(MediaJob& job);
  // Sends a job's one message (609 from player 1, 625 from player 2).
  void SendJobMessage(MediaJob& job, const void* payload, uint32_t bytes);
  // Joins the jobs that have ended (all: waits for every job).
  void ReapMediaJobs(bool all);
  // Closes every source and waits for the jobs.
  void CloseMediaSources();

  const std::vector<uint8_t> none_;
  CNetClient net_;
  CQue events_;
  uint32_t resendMs_ = 250;
  uint32_t maxResends_ = 3;

  std::string name_;
  std::string community_;
  std::string folder_;
  std::string rootReal_;
  int rootFd_ = -1;

  // Slots: the request thread changes them, the sender thread looks up its
  // job's slot (slot mutex).
  qx::Mutex slotMutex_;
  FileSlot slots_[kSlots];
  int32_t handleCounter_ = 0;
  uint64_t useCounter_ = 0;

  // The file-sender queue (sender mutex; a null job ends the thread).
  qx::Mutex senderMutex_;
  qx::Event senderWake_{qx::kAutoReset};
  std::deque<std::unique_ptr<PrefetchJob>> senderQueue_;
  bool senderStop_ = false;

  uint64_t sleptAtMs_ = 0;
  bool slept_ = false;

  std::function<void()> suspend_;
  std::function<std::vector<qx::net::NetInterface>()> interfaces_;
  std::function<void()> senderHook_;
  std::function<bool(uint32_t)> requestHook_;
  ReplySink sink_;

  CMediaHub media_;
  int32_t qualityDct_ = 75;
  int32_t qualityDctPlus_ = 50;
  // The peer (address, port) of each open source, and the media jobs
  // (media mutex).
  qx::Mutex mediaMutex_;
  struct SourceOwner {
    uint32_t address = 0;
    uint16_t port = 0;
    int hold = -1;  // the movie held open beneath the folder while it plays
  };
  std::map<int32_t, SourceOwner> sourceOwners_;
  std::list<std::unique_ptr<MediaJob>> mediaJobs_;
  std::atomic<uint32_t> audioCounter_{0};
  std::atomic<uint64_t> jobsStarted_{0};
  std::atomic<int32_t> jobsRunning_{0};
  std::atomic<int32_t> jobsPeak_{0};

  std::atomic<uint64_t> hellos_{0};
  std::atomic<bool> started_{false};
  qx::Thread requestThread_;
  qx::Thread senderThread_;
};

}  // namespace qx::player
