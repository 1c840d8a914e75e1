/*
 * Serves one folder to peers over the transport. The transport puts events in a queue; the request
 * thread takes each one, answers hellos, and carries out requests whose reply bears the request's
 * code plus one. Prefetches go through a second queue to the sender thread, which reads and sends
 * while requests go on. Open files live in slots shared by both threads under slotMutex_ and found
 * by handle and peer. Paths from peers are resolved beneath the folder's descriptor, and an upload
 * stays nameless or under a part name until its close renames it into place.
 */
#include "player/sources/net/lib_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/time.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/library/lib_path.h"
#include "player/sources/playback/media_hub.h"

extern char** environ;

namespace qx::player {

// One open descriptor, held through shared_ptr by a slot and by whoever is using it at the moment.
// Closing the slot merely drops its reference, so a read running on the other thread keeps a valid
// descriptor, and the file closes when the last holder lets go.
struct CLibServer::SlotFile {
  explicit SlotFile(int f) : fd(f) {}
  ~SlotFile() {
    if (fd >= 0) close(fd);
  }
  SlotFile(const SlotFile&) = delete;
  SlotFile& operator=(const SlotFile&) = delete;
  int fd;
};

namespace {

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  bool ok() const { return fd >= 0; }
};

// Opening this name reaches the very file behind fd, whatever has happened to its path since, and
// works for O_PATH and write-only descriptors too. It holds only within this process and only
// while fd stays open.
std::string ProcPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// The link file's target when fd (any mode) names a regular file that
// reads as a link file.
bool ReadLinkAt(int fd, std::string* target) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadLinkFile(ProcPath(fd), target) == 1;
}

// Up to count bytes from offset (or, for a negative offset with atPosition,
// from the file's position, which moves on), stopping at the end of the
// file. The buffer is never larger than what the file still holds.
std::vector<uint8_t> ReadUpTo(int fd, int64_t offset, uint32_t count, bool atPosition) {
  // With 250 bytes in the file, offset 200 and count 100, room is 50 and 50 bytes come back. An
  // offset at or past the end gives an empty result, the same as a failure.
  std::vector<uint8_t> out;
  struct stat st;
  if (count == 0 || fstat(fd, &st) != 0) return out;
  // The offset passed in is overwritten here, so callers reading from the position may pass
  // anything.
  if (atPosition) offset = lseek(fd, 0, SEEK_CUR);
  if (offset < 0 || offset >= st.st_size) return out;
  const uint64_t room = std::min<uint64_t>(count, uint64_t(st.st_size - offset));
  out.resize(static_cast<size_t>(room));
  size_t got = 0;
  while (got < out.size()) {
    // pread leaves the file position alone, which is why the position is moved by hand after the
    // loop. A file that shrinks meanwhile makes pread return 0; the buffer is then cut to what
    // arrived.
    const ssize_t n = pread(fd, out.data() + got, out.size() - got, offset + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  if (atPosition) lseek(fd, offset + static_cast<int64_t>(got), SEEK_SET);
  return out;
}

// A part name of this process not taken before.
std::string NewPartName() {
  // The process id keeps two running servers apart, and the atomic counter keeps the names of one
  // process apart. A file left by an earlier process may still bear the name, so callers create
  // with a call that fails on an existing name and try the next.
  static std::atomic<uint32_t> counter{0};
  return std::string(CLibServer::kPartPrefix) + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
         CLibServer::kPartSuffix;
}

// The community as the transport compares it (its 32-byte field).
std::string CommunityField(const std::string& community) {
  char field[32];
  qx::WriteTextField(field, sizeof field, community);
  return qx::ReadTextField(field, sizeof field);
}

// Asks the login manager to suspend the computer.
void SuspendThroughLogin() {
  char* const argv[] = {const_cast<char*>("systemctl"), const_cast<char*>("suspend"), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns its error instead of setting errno. A failed start is passed over
  // silently, since the peer has had its answer by then. The wait below collects the child so that
  // it does not linger as a zombie.
  if (posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Fills both arrays in step, at most max entries, and returns how many were filled. Interfaces
// that are down, loopback, without an IPv4 address or without a 6-byte hardware address are passed
// over.
int ListAdapterAddresses(const std::vector<qx::net::NetInterface>& interfaces, uint64_t* hardware, uint32_t* ipv4,
                         int max) {
  int count = 0;
  for (const qx::net::NetInterface& i : interfaces) {
    if (count >= max) break;
    if (!i.up || i.loopback || i.hardware.size() != 6 || i.ipv4.empty()) continue;
    uint64_t v = 0;
    // The first byte ends up highest: 00 11 22 33 44 55 becomes 0x001122334455.
    for (uint8_t b : i.hardware) v = v << 8 | b;
    hardware[count] = v;
    ipv4[count] = i.ipv4.front();
    ++count;
  }
  return count;
}

// The length check comes first because the suffix position is size minus suffix, which would wrap
// below zero for a short name. It also keeps prefix and suffix from sharing characters.
bool CLibServer::IsPartName(const std::string& name) {
  const size_t prefix = strlen(kPartPrefix), suffix = strlen(kPartSuffix);
  return name.size() >= prefix + suffix && name.compare(0, prefix, kPartPrefix) == 0 &&
         name.compare(name.size() - suffix, suffix, kPartSuffix) == 0;
}

// Both defaults are callables, and an empty one is tolerated: OnSleep then suspends nothing, and
// the hardware address request answers 0.
CLibServer::CLibServer() : suspend_(SuspendThroughLogin), interfaces_(qx::net::ListInterfaces) {}

// Stop returns at once when the server is not running, so slots, media sources and queued events
// are released here again for an object that was never started or had its start fail.
CLibServer::~CLibServer() {
  Stop();
  CloseMediaSources();
  {
    qx::MutexLock lock(slotMutex_);
    for (int i = 0; i < kSlots; ++i) {
      if (slots_[i].inUse) CloseSlotLocked(i);
    }
  }
  if (rootFd_ >= 0) close(rootFd_);
  while (void* e = events_.Pop(0)) delete static_cast<TransportEvent*>(e);
}

// The old folder is closed first, so a failed call leaves rootFd_ at -1 and MakeLocalPath then
// refuses every path. rootReal_ is the resolved path, because LeadsOutside compares it with other
// resolved paths.
int CLibServer::OpenFolder(const std::string& folder) {
  if (rootFd_ >= 0) close(rootFd_);
  rootFd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd_ < 0) return 0;
  char* real = realpath(folder.c_str(), nullptr);
  if (!real) {
    close(rootFd_);
    rootFd_ = -1;
    return 0;
  }
  rootReal_ = real;
  free(real);
  folder_ = folder;
  return 1;
}

// ---- starting and stopping ------------------------------------------------------------

int CLibServer::Start(const std::string& publicName, const std::string& community, uint16_t port,
                      const std::string& folder) {
  if (started_.load()) return 0;
  name_ = publicName;
  community_ = community;
  // Opened before the network starts, so a folder that cannot be opened fails the start with no
  // thread or socket to undo.
  if (!OpenFolder(folder)) return 0;
  net_.AddLocalPlayers(publicName, "B", community, kLocalPlayers);
  CPlayerHuman start;
  start.community = community;
  net_.SetStartDescription(start);
  if (!net_.Start(port, &events_, resendMs_, maxResends_)) return 0;
  {
    qx::MutexLock lock(senderMutex_);
    // Stop leaves this flag true; without the reset a second Start would get a sender thread that
    // returns at once.
    senderStop_ = false;
  }
  if (!requestThread_.Start(&CLibServer::RequestThreadMain, this) ||
      !senderThread_.Start(&CLibServer::SenderThreadMain, this)) {
    // started_ is still false here, so Stop would do nothing; the network and the threads are
    // wound down on the spot.
    net_.Stop();
    {
      qx::MutexLock lock(senderMutex_);
      senderStop_ = true;
    }
    senderWake_.Set();
    requestThread_.Wait(qx::kInfinite);
    senderThread_.Wait(qx::kInfinite);
    return 0;
  }
  started_.store(true);
  return 1;
}

// The order matters. The sender is joined before the goodbye, so no prefetch data follows it. The
// network stops before the request thread is joined, because that thread leaves its loop on
// EventStopped alone. Slots, jobs and events are cleared last, when neither thread can touch them,
// and only then may Start succeed again.
void CLibServer::Stop() {
  if (!started_.load()) return;
  {
    qx::MutexLock lock(senderMutex_);
    senderStop_ = true;
  }
  senderWake_.Set();
  senderThread_.Wait(qx::kInfinite);
  net_.SayGoodbye();
  std::vector<PeerDesc> peers(CNetClient::kMaxPeerDescs);
  // The count is capped at the size of the array, so the loop below cannot run past it whatever
  // GetPeers returns.
  const int n = std::min(net_.GetPeers(peers.data()), CNetClient::kMaxPeerDescs);
  for (int i = 0; i < n; ++i) net_.RemovePeer(peers[size_t(i)], false);
  net_.Stop();
  requestThread_.Wait(qx::kInfinite);
  CloseMediaSources();
  {
    qx::MutexLock lock(slotMutex_);
    for (int i = 0; i < kSlots; ++i) {
      if (slots_[i].inUse) CloseSlotLocked(i);
    }
  }
  {
    qx::MutexLock lock(senderMutex_);
    senderQueue_.clear();
  }
  while (void* e = events_.Pop(0)) delete static_cast<TransportEvent*>(e);
  started_.store(false);
}

// ---- threads ----------------------------------------------------------------------------

uint32_t CLibServer::RequestThreadMain(void* self) {
  static_cast<CLibServer*>(self)->RequestThread();
  return 0;
}

uint32_t CLibServer::SenderThreadMain(void* self) {
  static_cast<CLibServer*>(self)->SenderThread();
  return 0;
}

void CLibServer::RequestThread() {
  // Woken at least once a second to drop the uploads whose peers went quiet.
  while (HandleEvent(static_cast<TransportEvent*>(events_.Pop(1000)))) DropIdleUploads();
}

// Takes ownership of the event and returns false only for EventStopped, which ends the request
// thread. A null event is a timeout of the queue and returns true, so the idle check in the loop
// still runs.
bool CLibServer::HandleEvent(TransportEvent* event) {
  std::unique_ptr<TransportEvent> e(event);
  if (!e) return true;
  if (e->number == EventStopped) return false;
  // A peer that left finishes no upload.
  if (e->number == EventPeerLeft) DropUploadsOf(e->peer);
  // Only peers are served; the record of a peer that left goes with its event.
  if (e->number == EventPeerLeft || !net_.HasPeer(e->peer)) return true;
  if (e->number == EventPeerJoined) {
    OnHello(*e);
  } else if (e->number >= 256 && e->number <= 820 && e->number % 2 == 0) {
    // Requests have even codes and replies and data messages odd ones, so 304 gets here and 305
    // does not. A hook that returns false swallows the request, and the peer gets no answer.
    if (requestHook_ && !requestHook_(static_cast<uint32_t>(e->number))) return true;
    ServeRequest(e->peer, static_cast<uint32_t>(e->number), e->value, e->payload, e->hasPayload);
  }
  return true;
}

// Takes one job at a time under the lock, then reads and sends without it, so the request thread
// can queue and cancel meanwhile. The queue is checked before each wait, so jobs added during a
// read are found without a wake of their own.
void CLibServer::SenderThread() {
  for (;;) {
    std::unique_ptr<PrefetchJob> job;
    {
      qx::MutexLock lock(senderMutex_);
      if (senderStop_) return;
      if (!senderQueue_.empty()) {
        job = std::move(senderQueue_.front());
        senderQueue_.pop_front();
      }
    }
    if (!job) {
      senderWake_.Wait(qx::kInfinite);
      continue;
    }
    if (senderHook_) senderHook_();
    // The handle is looked up again because the slot may have been closed since the job was
    // queued; such a job is dropped without a message. The shared pointer keeps the descriptor
    // open through the read even if the slot closes now.
    const std::shared_ptr<SlotFile> file = UseSlot(job->handle, job->peer, true);
    if (!file) continue;
    PrefetchDataMessage msg;
    msg.handle = static_cast<uint32_t>(job->handle);
    msg.offset = job->offset;
    msg.bytes = ReadUpTo(file->fd, job->offset, job->count, false);
    // A prefetch at or past the end of the file, or one whose read fails, sends nothing.
    if (msg.bytes.empty()) continue;
    const std::vector<uint8_t> payload = msg.Write();
    PeerDesc to = job->peer;
    // Prefetch data goes from player 1 to player 1, while replies go out from player 0.
    to.player = 1;
    Send(1, to, MsgPrefetchData, static_cast<uint32_t>(payload.size()), payload.data());
  }
}

// ---- replies ----------------------------------------------------------------------------

bool CLibServer::Send(uint32_t fromPlayer, const PeerDesc& to, uint32_t code, uint32_t value, const void* payload) {
  // A sink, when set, takes the place of the network for replies and prefetch data. The answer to
  // a hello does not pass through here.
  if (sink_) return sink_(fromPlayer, to, code, value, payload);
  return net_.SendAndWait(fromPlayer, to, code, value, payload, true);
}

// The argument travels in the value field as its bit pattern, so -1 goes out as 0xFFFFFFFF.
bool CLibServer::Reply(const PeerDesc& to, uint32_t code, int32_t argument) {
  return Send(0, to, code, static_cast<uint32_t>(argument), nullptr);
}

// The value field carries the byte count. An empty payload becomes a plain message with value 0,
// so a peer sees the end of a file, a failed read and a malformed read request alike.
bool CLibServer::ReplyBytes(const PeerDesc& to, uint32_t code, const std::vector<uint8_t>& payload) {
  if (payload.empty()) return Reply(to, code, 0);
  return Send(0, to, code, static_cast<uint32_t>(payload.size()), payload.data());
}

// Answers a peer of the same community, except within kSleepQuietMs of a sleep request, when
// hellos are counted but get no answer. slept_ and sleptAtMs_ are set by OnSleep on this same
// thread.
void CLibServer::OnHello(const TransportEvent& e) {
  const bool quiet = slept_ && qx::ClockMs() - sleptAtMs_ < kSleepQuietMs;
  if (!quiet && e.peer.community == CommunityField(community_)) {
    const std::vector<uint8_t> body = net_.MakeHelloBody(e.peer.community).Bytes();
    PeerDesc to = e.peer;
    to.player = 0;
    net_.SendAndWait(0, to, MsgHelloAnswer, static_cast<uint32_t>(body.size()), body.data(), true);
  }
  hellos_.fetch_add(1);
}

// ---- slots ------------------------------------------------------------------------------

int32_t CLibServer::AllocSlot() {
  qx::MutexLock lock(slotMutex_);
  int index = -1;
  for (int i = 0; i < kSlots && index < 0; ++i) {
    if (!slots_[i].inUse) index = i;
  }
  if (index < 0) {
    index = 0;
    for (int i = 1; i < kSlots; ++i) {
      if (slots_[i].lastUse < slots_[index].lastUse) index = i;
    }
    CloseSlotLocked(index);
  }
  FileSlot& s = slots_[index];
  s.inUse = true;
  s.handle = handleCounter_;
  // The mask wraps the counter from 0x7FFFFFFF to 0, so a handle is never negative and -1 stays
  // free to mean failure.
  handleCounter_ = (handleCounter_ + 1) & 0x7FFFFFFF;
  // Eviction goes by this counter, which gives a strict order even for uses within one
  // millisecond; the time beside it serves the idle check on uploads.
  s.lastUse = ++useCounter_;
  s.lastUseMs = qx::ClockMs();
  return s.handle;
}

void CLibServer::FreeSlot(int32_t handle) {
  qx::MutexLock lock(slotMutex_);
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[i].inUse && slots_[i].handle == handle) CloseSlotLocked(i);
  }
}

std::vector<int32_t> CLibServer::OpenHandles() {
  qx::MutexLock lock(slotMutex_);
  std::vector<int32_t> out;
  for (const FileSlot& s : slots_) {
    if (s.inUse) out.push_back(s.handle);
  }
  return out;
}

// The caller holds slotMutex_, and the index is good only as long as it does. A handle belonging
// to another peer is treated like one that does not exist.
int CLibServer::FindSlotLocked(int32_t handle, const PeerDesc& peer) {
  for (int i = 0; i < kSlots; ++i) {
    const FileSlot& s = slots_[i];
    if (s.inUse && s.handle == handle && s.peerAddress == peer.address && s.peerPort == peer.port) return i;
  }
  return -1;
}

// The caller holds slotMutex_. Resets the slot and drops its references to the files.
void CLibServer::CloseSlotLocked(int index) {
  FileSlot& s = slots_[index];
  // An upload closed here is unfinished: its part goes (a file with no name
  // goes with its descriptor).
  if (s.write && !s.part.empty() && s.request && s.parentFd >= 0) {
    // The part is removed only if its name still leads to the file this slot wrote. Comparing
    // device and inode keeps a different file that has since taken the name from being deleted.
    struct stat mine, named;
    if (fstat(s.request->fd, &mine) == 0 && fstatat(s.parentFd, s.part.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
      unlinkat(s.parentFd, s.part.c_str(), 0);
    }
  }
  if (s.parentFd >= 0) close(s.parentFd);
  s = FileSlot{};
}

// The caller holds slotMutex_. Whatever the result, the slot is closed at the end: on success the
// part name is already cleared, so CloseSlotLocked has nothing to remove, and on failure it
// deletes the unfinished part.
bool CLibServer::CommitUploadLocked(int index) {
  FileSlot& s = slots_[index];
  const int fd = s.request ? s.request->fd : -1;
  bool ok = s.write && fd >= 0 && s.parentFd >= 0;
  // A file a peer wrote that reads as a link to a place outside the folder
  // never takes its name: no peer can make the server follow it later.
  std::string target;
  if (ok && ReadLinkAt(fd, &target) && LeadsOutside(target)) ok = false;
  // A file with no name gets its part name first: renaming is what puts it
  // in place whole, over what had the name.
  if (ok && s.part.empty()) {
    ok = false;
    for (int tries = 0; tries < 100; ++tries) {
      const std::string part = NewPartName();
      // Linking the /proc name with AT_SYMLINK_FOLLOW is how Linux gives a name to a file opened
      // with O_TMPFILE. linkat never replaces an existing name, so the final name cannot be given
      // this way when a file is already there.
      if (linkat(AT_FDCWD, ProcPath(fd).c_str(), s.parentFd, part.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        s.part = part;
        ok = true;
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  // A rename within one folder is atomic: others see either the old file or the whole new one.
  if (ok && renameat(s.parentFd, s.part.c_str(), s.parentFd, s.leaf.c_str()) == 0)
    s.part.clear();
  else
    ok = false;
  CloseSlotLocked(index);
  return ok;
}

void CLibServer::DropUploadsTo(const std::string& full) {
  qx::MutexLock lock(slotMutex_);
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[i].inUse && slots_[i].write && slots_[i].path == full) CloseSlotLocked(i);
  }
}

// Read slots of the peer are left alone; they go when their place is needed or the server stops.
void CLibServer::DropUploadsOf(const PeerDesc& peer) {
  qx::MutexLock lock(slotMutex_);
  for (int i = 0; i < kSlots; ++i) {
    const FileSlot& s = slots_[i];
    if (s.inUse && s.write && s.peerAddress == peer.address && s.peerPort == peer.port) CloseSlotLocked(i);
  }
}

// An upload counts as idle when no request has used its handle for kUploadIdleMs, since UseSlot
// renews lastUseMs.
void CLibServer::DropIdleUploads() {
  const uint64_t now = qx::ClockMs();
  qx::MutexLock lock(slotMutex_);
  for (int i = 0; i < kSlots; ++i) {
    const FileSlot& s = slots_[i];
    if (s.inUse && s.write && now - s.lastUseMs >= kUploadIdleMs) CloseSlotLocked(i);
  }
}

// Matches by device and inode instead of path, so a file opened under another name or through a
// link is caught too. With writeOnly set, readers keep their slots.
void CLibServer::CloseSlotsOn(dev_t dev, ino_t ino, bool writeOnly) {
  qx::MutexLock lock(slotMutex_);
  for (int i = 0; i < kSlots; ++i) {
    const FileSlot& s = slots_[i];
    if (s.inUse && s.dev == dev && s.ino == ino && (s.write || !writeOnly)) CloseSlotLocked(i);
  }
}

// Lets callers avoid reading a half-received upload as a link file. Takes slotMutex_ itself, so it
// is called without the lock held.
bool CLibServer::IsWriteSlotFile(dev_t dev, ino_t ino) {
  qx::MutexLock lock(slotMutex_);
  for (const FileSlot& s : slots_) {
    if (s.inUse && s.write && s.dev == dev && s.ino == ino) return true;
  }
  return false;
}

// Marks the slot as used and hands out a shared reference that stays good after the lock is
// released. Returns null for an unknown handle, for another peer's handle, and for the prefetch
// file of an upload, which has none.
std::shared_ptr<CLibServer::SlotFile> CLibServer::UseSlot(int32_t handle, const PeerDesc& peer, bool prefetch) {
  qx::MutexLock lock(slotMutex_);
  const int i = FindSlotLocked(handle, peer);
  if (i < 0) return nullptr;
  slots_[i].lastUse = ++useCounter_;
  slots_[i].lastUseMs = qx::ClockMs();
  return prefetch ? slots_[i].prefetch : slots_[i].request;
}

// ---- paths ------------------------------------------------------------------------------

bool CLibServer::MakeLocalPath(const std::string& peerPath, bool followLinks, LocalPath* out) {
  *out = LocalPath{};
  if (rootFd_ < 0 || peerPath.find('\0') != std::string::npos) return false;
  std::string s = peerPath;
  if (!s.empty() && s[0] != '\\') return false;
  // One trailing backslash is allowed. A second one leaves an empty part, which the loop refuses.
  if (s.size() > 1 && s.back() == '\\') s.pop_back();
  if (s.size() > 1) {
    size_t at = 1;
    for (;;) {
      const size_t end = s.find('\\', at);
      std::string part = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
      // A backslash separates parts on the wire but a slash does so on disk, so a part holding a
      // slash would become two names that were never checked.
      if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return false;
      // An upload's part is no item of the library.
      if (IsPartName(part)) return false;
      out->parts.push_back(std::move(part));
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  for (const std::string& part : out->parts) out->rel += (out->rel.empty() ? "" : "/") + part;
  out->full = out->rel.empty() ? rootReal_ : rootReal_ + "/" + out->rel;
  // What the path names must lie beneath the folder; a path that does not
  // exist yet is fine.
  Fd probe(qx::OpenBeneath(rootFd_, out->rel, O_PATH));
  // Only a missing file or folder passes as a path that does not exist yet; any other failure to
  // open it beneath the folder refuses the path.
  if (!probe.ok()) return errno == ENOENT || errno == ENOTDIR;
  if (!followLinks) return true;
  struct stat st;
  std::string target;
  // A link counts as followed only if its target exists and is no folder. Otherwise viaLink stays
  // false and the path stands for the link file itself. An upload still being received is not read
  // as a link.
  if (fstat(probe.fd, &st) == 0 && S_ISREG(st.st_mode) && !IsWriteSlotFile(st.st_dev, st.st_ino) &&
      ReadLinkAt(probe.fd, &target)) {
    struct stat t;
    if (stat(target.c_str(), &t) == 0 && !S_ISDIR(t.st_mode)) {
      out->viaLink = true;
      out->target = target;
    }
  }
  return true;
}

// Compares resolved paths, so symbolic links and ".." in the target are already worked out. A
// target that cannot be placed counts as outside.
bool CLibServer::LeadsOutside(const std::string& target) {
  std::string canonical;
  if (char* real = realpath(target.c_str(), nullptr)) {
    canonical = real;
    free(real);
  } else {
    // A target that does not exist: where its folder is.
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return true;
    char* folder = realpath(slash == 0 ? "/" : target.substr(0, slash).c_str(), nullptr);
    if (!folder) return true;
    canonical = std::string(folder) + target.substr(slash);
    free(folder);
  }
  // The character after the prefix must be a slash: with the folder /srv/films, /srv/films/a is
  // inside, but /srv/films2/a is outside although it begins the same.
  return !(canonical == rootReal_ ||
           (canonical.size() > rootReal_.size() && canonical.compare(0, rootReal_.size(), rootReal_) == 0 &&
            canonical[rootReal_.size()] == '/'));
}

int CLibServer::OpenLocal(const LocalPath& p, int flags, unsigned mode) {
  // A followed link's target is opened by its own path and may lie outside the folder.
  // CommitUploadLocked therefore refuses uploads that read as links leading out.
  if (p.viaLink) return open(p.target.c_str(), flags | O_CLOEXEC, mode);
  return qx::OpenBeneath(rootFd_, p.rel, flags, mode);
}

bool CLibServer::StatLocal(const LocalPath& p, struct stat* st) {
  // O_PATH needs no read permission on the file and does not wait on a pipe.
  Fd fd(OpenLocal(p, O_PATH));
  return fd.ok() && fstat(fd.fd, st) == 0;
}

// Fails for the published folder itself, which has no parts; this keeps delete, move and link
// requests off it. On success the caller owns the descriptor.
bool CLibServer::OpenParent(const LocalPath& p, int* parentFd) {
  if (p.parts.empty()) return false;
  std::string parent;
  for (size_t i = 0; i + 1 < p.parts.size(); ++i) parent += (parent.empty() ? "" : "/") + p.parts[i];
  *parentFd = qx::OpenBeneath(rootFd_, parent, O_PATH | O_DIRECTORY);
  return *parentFd >= 0;
}

// Creates each missing folder along the path, opening the parent anew beneath the published folder
// for each step. An existing name is accepted at first; if it is a file, the next open with
// O_DIRECTORY fails, as does the check at the end.
bool CLibServer::CreateFolders(const LocalPath& p) {
  std::string rel;
  for (const std::string& part : p.parts) {
    Fd parent(qx::OpenBeneath(rootFd_, rel, O_PATH | O_DIRECTORY));
    if (!parent.ok()) return false;
    if (mkdirat(parent.fd, part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    rel += (rel.empty() ? "" : "/") + part;
  }
  struct stat st;
  Fd made(qx::OpenBeneath(rootFd_, rel, O_PATH | O_DIRECTORY));
  return made.ok() && fstat(made.fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that cannot be opened gives an empty listing, the same as an empty folder.
std::vector<uint8_t> CLibServer::BuildListing(const LocalPath& folder) {
  std::vector<ListingEntry> entries;
  Fd dir(OpenLocal(folder, O_RDONLY | O_DIRECTORY));
  if (dir.ok()) {
    std::vector<std::unique_ptr<CLibPath>> items;
    // Listing through the descriptor's name ties the result to the folder that was opened, even if
    // its path is renamed meanwhile.
    ListLocalFolder(ProcPath(dir.fd), &items);
    for (const auto& item : items) {
      ListingEntry e;
      e.name = item->path.substr(item->path.rfind('/') + 1);
      // A name the wire cannot carry is left out.
      if (e.name.find('\\') != std::string::npos || !qx::IsValidUtf8(e.name)) continue;
      // Nor is an upload that is not whole yet.
      if (IsPartName(e.name)) continue;
      struct stat own;
      if (fstatat(dir.fd, e.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(own.st_mode)) {
        // A symbolic link that leads out of the folder is no entry of it.
        Fd inside(qx::OpenBeneath(rootFd_, folder.rel.empty() ? e.name : folder.rel + "/" + e.name, O_PATH));
        if (!inside.ok() || folder.viaLink) continue;
        // From here on own describes what the symbolic link leads to, so the entry shows the
        // target's size and kind.
        fstat(inside.fd, &own);
      }
      // A link file is listed as a file with the size its library item reports. An upload in
      // progress is listed by its own size on disk.
      if (item->isLink && !IsWriteSlotFile(own.st_dev, own.st_ino)) {
        e.size = item->GetSize();
        e.folder = 0;
      } else {
        e.folder = S_ISDIR(own.st_mode) ? 1 : 0;
        e.size = e.folder ? 0 : uint64_t(own.st_size);
      }
      entries.push_back(std::move(e));
    }
  }
  return WriteListing(entries);
}

// Returns a name the library code can open, or an empty string. For a file beneath the folder the
// name works only while *hold is open, so the caller owns that descriptor and keeps it until it is
// done with the movie.
std::string CLibServer::MovieName(const LocalPath& path, int* hold) {
  if (path.viaLink) return path.target;
  *hold = qx::OpenBeneath(rootFd_, path.rel, O_PATH);
  std::string target;
  // A link file that is not followed is no movie.
  if (*hold >= 0 && !ReadLinkAt(*hold, &target)) return ProcPath(*hold);
  return {};
}

std::unique_ptr<CThumbImage> CLibServer::MakeThumbnail(const LocalPath& path, int32_t width, int32_t height,
                                                       int32_t timeMs) {
  Fd hold;
  const std::string name = MovieName(path, &hold.fd);
  if (!name.empty()) {
    CLibItem item;
    item.SetPath(name);
    // Any negative time is passed on as -1.
    return item.MakeThumbnail(width, height, timeMs < 0 ? -1 : timeMs);
  }
  auto thumb = std::make_unique<CThumbImage>();
  // With no movie to show, the picture is blank at half the height asked: 160 by 90 gives 160 by
  // 45. A height of 1 would halve to 0, hence the lower bound.
  thumb->CreateBlank(width, std::max(1, height / 2));
  return thumb;
}

// ---- requests ---------------------------------------------------------------------------

void CLibServer::ServeRequest(const PeerDesc& from, uint32_t code, int32_t value, const std::vector<uint8_t>& payload,
                              bool hasPayload) {
  const std::vector<uint8_t> none;
  const std::vector<uint8_t>& body = hasPayload ? payload : none;
  switch (code) {
    case ReqListFolder: {
      std::string path;
      LocalPath p;
      if (DecodeWirePath(body.data(), body.size(), &path) && MakeLocalPath(path, false, &p)) {
        ReplyBytes(from, code + 1, BuildListing(p));
      } else {
        ReplyBytes(from, code + 1, WriteListing({}));
      }
      break;
    }
    case ReqOpenRead:
    case ReqOpenReadNoLink: OnOpenRead(from, code, body); break;
    case ReqOpenWrite: OnOpenWrite(from, body); break;
    case ReqReadNext:
    case ReqReadAt:
    case ReqReadRanges:
    case ReqSeekFile: OnRead(from, code, body); break;
    case ReqWriteData: OnWrite(from, body); break;
    case ReqTellFile:
    case ReqCloseFile: {
      // These two requests carry their handle in the message value, so one that comes with a
      // payload is ignored.
      if (hasPayload) break;
      const std::shared_ptr<SlotFile> file = UseSlot(value, from);
      if (!file) break;
      if (code == ReqCloseFile) {
        // Closing an upload puts it in place; failing that, the close fails.
        bool closed = true;
        {
          qx::MutexLock lock(slotMutex_);
          // The slot is looked up again because the lock was released after UseSlot. If it has
          // gone in between, the close still reports success.
          const int i = FindSlotLocked(value, from);
          if (i >= 0 && slots_[i].write) {
            // The rename into place happens under the lock and before the reply, so a peer told 0
            // finds the file under its name.
            closed = CommitUploadLocked(i);
          } else if (i >= 0) {
            CloseSlotLocked(i);
          }
        }
        Reply(from, code + 1, closed ? 0 : -1);
      } else {
        const off_t at = file->fd >= 0 ? lseek(file->fd, 0, SEEK_CUR) : -1;
        ReplyBytes(from, code + 1, WriteU64(static_cast<uint64_t>(at < 0 ? 0 : at)));
      }
      break;
    }
    case ReqPrefetch: OnPrefetch(from, body); break;
    case ReqDeleteItem: OnDelete(from, body); break;
    case ReqCreateFolder: {
      std::string path;
      LocalPath p;
      const bool made =
          DecodeWirePath(body.data(), body.size(), &path) && MakeLocalPath(path, false, &p) && CreateFolders(p);
      Reply(from, code + 1, made ? 1 : 0);
      break;
    }
    case ReqMoveItem: OnMove(from, body); break;
    case ReqGetFileInfo:
    case ReqItemExists:
    case ReqGetMovieKind:
    case ReqMakeThumbnail:
    case ReqGetFrameDuration: OnPathQuery(from, code, body); break;
    case ReqGetMacAddress: {
      const std::vector<qx::net::NetInterface> list =
          interfaces_ ? interfaces_() : std::vector<qx::net::NetInterface>{};
      uint64_t hardware[64];
      uint32_t ipv4[64];
      const int n = ListAdapterAddresses(list, hardware, ipv4, 64);
      // The first usable adapter is reported, or 0 when there is none.
      ReplyBytes(from, code + 1, WriteU64(n > 0 ? hardware[0] : 0));
      break;
    }
    case ReqSleepHost: OnSleep(from); break;
    case ReqGetLinkInfo: OnLinkInfo(from, body); break;
    case ReqMakeLink: OnMakeLink(from, body); break;
    case ReqOpenSource:
    case ReqGetAudioFormat:
    case ReqGetVideoFormat:
    case ReqStartSource:
    case ReqReadAudio:
    case ReqReadVideoFrame:
    case ReqGetSourceDuration:
    case ReqGetSourcePosition:
    case ReqPauseSource:
    case ReqSeekSource:
    case ReqCloseSource:
    case ReqGetFramePicture:
    case ReqGetSourceAudioLevels:
    case ReqStartTranscode: OnMedia(from, code, value, body, hasPayload); break;
    default: break;
  }
}

void CLibServer::OnOpenRead(const PeerDesc& from, uint32_t code, const std::vector<uint8_t>& payload) {
  std::string path;
  // The path is resolved twice. named never follows a link and serves to end uploads to that name;
  // p is made after that and follows a link for ReqOpenRead, while ReqOpenReadNoLink opens the
  // link file itself.
  LocalPath named, p;
  if (!DecodeWirePath(payload.data(), payload.size(), &path) || !MakeLocalPath(path, false, &named)) {
    Reply(from, code + 1, -1);
    return;
  }
  // An upload to the name ends first, unfinished.
  DropUploadsTo(named.full);
  struct stat st;
  if (StatLocal(named, &st)) CloseSlotsOn(st.st_dev, st.st_ino, true);
  if (!MakeLocalPath(path, code == ReqOpenRead, &p)) {
    Reply(from, code + 1, -1);
    return;
  }
  const int32_t handle = AllocSlot();
  // Two descriptions of the file, so that requests and prefetches keep
  // positions of their own. Only regular files open, never waiting.
  auto openOne = [&]() -> int {
    // O_NONBLOCK keeps the open from waiting on a pipe with no writer. It is cleared once the file
    // is known to be a regular one.
    const int fd = OpenLocal(p, O_RDONLY | O_NONBLOCK);
    struct stat s;
    if (fd >= 0 && (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode))) {
      close(fd);
      return -1;
    }
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  };
  // Each goes through an open of its own because a duplicated descriptor would share its position
  // with the first.
  auto request = std::make_shared<SlotFile>(openOne());
  auto prefetch = std::make_shared<SlotFile>(openOne());
  if (request->fd < 0 || prefetch->fd < 0 || fstat(request->fd, &st) != 0) {
    FreeSlot(handle);
    Reply(from, code + 1, -1);
    return;
  }
  {
    qx::MutexLock lock(slotMutex_);
    // The slot is found by its handle again, since the lock was not held while the files were
    // opened.
    for (FileSlot& s : slots_) {
      if (!s.inUse || s.handle != handle) continue;
      s.request = request;
      s.prefetch = prefetch;
      s.path = p.viaLink ? p.target : p.full;
      s.dev = st.st_dev;
      s.ino = st.st_ino;
      s.write = false;
      s.peerAddress = from.address;
      s.peerPort = from.port;
    }
  }
  Reply(from, code + 1, handle);
}

void CLibServer::OnOpenWrite(const PeerDesc& from, const std::vector<uint8_t>& payload) {
  std::string path;
  LocalPath p;
  if (!DecodeWirePath(payload.data(), payload.size(), &path) || !MakeLocalPath(path, false, &p) || p.parts.empty()) {
    Reply(from, ReqOpenWrite + 1, -1);
    return;
  }
  // Readers of the file and an earlier upload to the name end first.
  DropUploadsTo(p.full);
  struct stat st;
  if (StatLocal(p, &st)) CloseSlotsOn(st.st_dev, st.st_ino, false);
  const int32_t handle = AllocSlot();
  int parentFd = -1;
  int fd = -1;
  std::string part;
  // Only a regular file is replaced, never a folder, a symbolic link or a
  // pipe in its place. The upload is received into a file with no name in
  // the folder, or under a part name where the file system has no such
  // files; it takes its name when the peer closes it.
  struct stat old;
  const bool parent = OpenParent(p, &parentFd);
  const bool there = parent && fstatat(parentFd, p.parts.back().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  // errno is still that of fstatat here. Only a missing name lets a new file be made; any other
  // error refuses the upload.
  if (parent && (there ? S_ISREG(old.st_mode) : errno == ENOENT)) {
    // When this succeeds, part stays empty, which tells CommitUploadLocked to link the file first.
    // O_EXCL must not be added: with O_TMPFILE it forbids giving the file a name later.
    fd = openat(parentFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
      part = NewPartName();
      fd = openat(parentFd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) part.clear();
  }
  // After a part name was used, its file must be removed here, because no slot knows of it yet.
  if (fd >= 0 && fstat(fd, &st) != 0) {
    close(fd);
    fd = -1;
    if (!part.empty()) unlinkat(parentFd, part.c_str(), 0);
  }
  if (fd < 0) {
    if (parentFd >= 0) close(parentFd);
    FreeSlot(handle);
    Reply(from, ReqOpenWrite + 1, -1);
    return;
  }
  // A replaced file keeps its permissions.
  if (there) fchmod(fd, old.st_mode & 07777);
  {
    qx::MutexLock lock(slotMutex_);
    for (FileSlot& s : slots_) {
      if (!s.inUse || s.handle != handle) continue;
      s.request = std::make_shared<SlotFile>(fd);
      s.path = p.full;
      s.dev = st.st_dev;
      s.ino = st.st_ino;
      // The slot now owns both descriptors. It gets no prefetch file, so prefetches on an upload's
      // handle are ignored.
      s.parentFd = parentFd;
      s.leaf = p.parts.back();
      s.part = part;
      s.write = true;
      s.peerAddress = from.address;
      s.peerPort = from.port;
    }
  }
  Reply(from, ReqOpenWrite + 1, handle);
}

void CLibServer::OnRead(const PeerDesc& from, uint32_t code, const std::vector<uint8_t>& payload) {
  // A request names its handle first; one that is not the caller's gets no
  // answer.
  if (payload.size() < 4) return;
  const std::shared_ptr<SlotFile> file = UseSlot(static_cast<int32_t>(qx::Le32(payload.data())), from);
  if (!file) return;
  const int fd = file->fd;
  switch (code) {
    case ReqReadNext: {
      ReadNextRequest r;
      // Reads from the request file's position and moves it on, while ReqReadAt below leaves the
      // position where it was.
      ReplyBytes(from, code + 1, r.Read(payload.data(), payload.size()) ? ReadUpTo(fd, 0, r.count, true) : none_);
      break;
    }
    case ReqReadAt: {
      RangeRequest r;
      ReplyBytes(
          from, code + 1,
          r.Read(payload.data(), payload.size(), kMaxLibReadBytes) ? ReadUpTo(fd, r.offset, r.count, false) : none_);
      break;
    }
    case ReqReadRanges: {
      RangesRequest r;
      std::vector<uint8_t> all;
      if (r.Read(payload.data(), payload.size())) {
        for (const RangesRequest::Range& g : r.ranges) {
          const std::vector<uint8_t> part = ReadUpTo(fd, g.offset, g.count, false);
          // The pieces are joined with no mark between them, so a range cut short by the end of
          // the file shifts what follows. In a 520-byte file, ranges of 100 bytes at 0 and 50 at
          // 500 give 120 bytes.
          all.insert(all.end(), part.begin(), part.end());
        }
        if (!r.ranges.empty())
          lseek(fd, r.ranges.back().offset + static_cast<int64_t>(r.ranges.back().count), SEEK_SET);
      }
      ReplyBytes(from, code + 1, all);
      break;
    }
    case ReqSeekFile: {
      SeekRequest r;
      // A malformed or negative position leaves the file where it was, and the reply is 0 in
      // either case.
      if (r.Read(payload.data(), payload.size()) && r.position >= 0) lseek(fd, r.position, SEEK_SET);
      Reply(from, code + 1, 0);
      break;
    }
    default: break;
  }
}

void CLibServer::OnWrite(const PeerDesc& from, const std::vector<uint8_t>& payload) {
  if (payload.size() < 4) return;
  const std::shared_ptr<SlotFile> file = UseSlot(static_cast<int32_t>(qx::Le32(payload.data())), from);
  if (!file) return;
  WriteDataRequest r;
  // Written means every byte: a short write reports the failure.
  const bool written = r.Read(payload.data(), payload.size()) && r.count > 0 && WriteFull(file->fd, r.data, r.count);
  Reply(from, ReqWriteData + 1, written ? 0 : -1);
}

// No reply is sent; the data message is the only answer. A cancel is honoured even if its handle
// is already closed, so its queued jobs still go. A job the sender has already taken is past
// cancelling.
void CLibServer::OnPrefetch(const PeerDesc& from, const std::vector<uint8_t>& payload) {
  RangeRequest r;
  if (!r.Read(payload.data(), payload.size(), kMaxPrefetchBytes)) return;
  const auto handle = static_cast<int32_t>(r.handle);
  if (!UseSlot(handle, from, true) && r.count != 0) return;
  // Taken after UseSlot has released slotMutex_; the two locks are never held together in this
  // code.
  qx::MutexLock lock(senderMutex_);
  if (r.count == 0) {
    // Every prefetch of the handle still queued goes before the next
    // request is taken.
    senderQueue_.erase(std::remove_if(senderQueue_.begin(), senderQueue_.end(),
                                      [&](const std::unique_ptr<PrefetchJob>& j) {
                                        return j->handle == handle && j->peer.SamePlayer(from);
                                      }),
                       senderQueue_.end());
    return;
  }
  auto job = std::make_unique<PrefetchJob>();
  job->handle = handle;
  job->offset = r.offset;
  job->count = r.count;
  job->peer = from;
  senderQueue_.push_back(std::move(job));
  senderWake_.Set();
}

void CLibServer::OnDelete(const PeerDesc& from, const std::vector<uint8_t>& payload) {
  std::string path;
  LocalPath p;
  int parentFd = -1;
  // The published folder itself is never deleted.
  if (!DecodeWirePath(payload.data(), payload.size(), &path) || !MakeLocalPath(path, false, &p) ||
      !OpenParent(p, &parentFd)) {
    Reply(from, ReqDeleteItem + 1, 0);
    return;
  }
  Fd parent(parentFd);
  const char* leaf = p.parts.back().c_str();
  // An upload to the name ends with it, unfinished.
  DropUploadsTo(p.full);
  struct stat st;
  // A name that is not there is answered with 1, as if it had just been deleted.
  if (fstatat(parent.fd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    Reply(from, ReqDeleteItem + 1, 1);
    return;
  }
  CloseSlotsOn(st.st_dev, st.st_ino, false);
  int32_t result = 0;
  // A plain unlink is tried first and removes a symbolic link itself, not what it leads to. For a
  // folder it fails, and the second call removes the folder only if it is empty.
  if (unlinkat(parent.fd, leaf, 0) == 0) {
    result = 1;
  } else if (S_ISDIR(st.st_mode)) {
    result = unlinkat(parent.fd, leaf, AT_REMOVEDIR) == 0 ? 1 : 0;
  }
  Reply(from, ReqDeleteItem + 1, result);
}

void CLibServer::OnMove(const PeerDesc& from, const std::vector<uint8_t>& payload) {
  MoveRequest r;
  LocalPath src, dst;
  int srcParent = -1, dstParent = -1;
  int32_t moved = 0;
  // The checks stop at the first failure, so one parent may be open and the other not; both are
  // tested before closing below.
  if (r.Read(payload.data(), payload.size()) && MakeLocalPath(r.source, false, &src) &&
      MakeLocalPath(r.destination, false, &dst) && OpenParent(src, &srcParent) && OpenParent(dst, &dstParent)) {
    const char* srcLeaf = src.parts.back().c_str();
    DropUploadsTo(src.full);
    struct stat st;
    // A symbolic link is the local user's and stays where it is.
    if (fstatat(srcParent, srcLeaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
      // Uploads on the file end, but readers keep their slots, because an open descriptor stays
      // with the file when its name changes.
      CloseSlotsOn(st.st_dev, st.st_ino, true);
      // Never onto an existing name, and never through it.
      moved = renameat2(srcParent, srcLeaf, dstParent, dst.parts.back().c_str(), RENAME_NOREPLACE) == 0 ? 1 : 0;
    }
  }
  if (srcParent >= 0) close(srcParent);
  if (dstParent >= 0) close(dstParent);
  Reply(from, ReqMoveItem + 1, moved);
}

void CLibServer::OnPathQuery(const PeerDesc& from, uint32_t code, const std::vector<uint8_t>& payload) {
  if (code == ReqMakeThumbnail) {
    ThumbnailRequest t;
    LocalPath p;
    if (!t.Read(payload.data(), payload.size()) || !MakeLocalPath(t.path, true, &p)) {
      ReplyBytes(from, code + 1, none_);
      return;
    }
    std::unique_ptr<CThumbImage> thumb =
        MakeThumbnail(p, static_cast<int32_t>(t.width), static_cast<int32_t>(t.height), t.timeMs);
    thumb->Compress();
    ReplyBytes(from, code + 1, thumb->compressed);
    return;
  }
  std::string path;
  LocalPath p;
  // Links are followed for these queries, so size, kind and duration are those of the target.
  const bool ok = DecodeWirePath(payload.data(), payload.size(), &path) && MakeLocalPath(path, true, &p);
  struct stat st;
  const bool exists = ok && StatLocal(p, &st);
  switch (code) {
    case ReqGetFileInfo: {
      FileInfoReply info;
      // An item that is missing gets size 0 and no folder flag, the same as an empty file;
      // ReqItemExists tells the two apart.
      if (exists) {
        info.folder = S_ISDIR(st.st_mode) ? 1 : 0;
        info.size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
      }
      ReplyBytes(from, code + 1, info.Write());
      break;
    }
    case ReqItemExists: Reply(from, code + 1, exists ? 1 : 0); break;
    case ReqGetMovieKind:
    case ReqGetFrameDuration: {
      // Library code opens the file by a name: the link's target, or the
      // name of a descriptor opened beneath the folder.
      Fd hold;
      std::string name;
      std::string target;
      if (exists && p.viaLink) {
        name = p.target;
      } else if (exists && S_ISREG(st.st_mode)) {
        hold.fd = OpenLocal(p, O_PATH);
        if (hold.ok() && !ReadLinkAt(hold.fd, &target)) name = ProcPath(hold.fd);
      }
      if (code == ReqGetMovieKind) {
        int32_t kind = 0;
        if (!name.empty()) {
          CLibItem item;
          item.SetPath(name);
          kind = item.GetMovieKind();
        }
        Reply(from, code + 1, kind);
      } else {
        const double seconds = ok ? CMediaHub::GetFrameDuration(name) : 0.0;
        // At 25 frames per second this is 40000, and ms is 40.
        const auto us = static_cast<uint32_t>(seconds * 1e6);
        auto ms = static_cast<int32_t>(seconds * 1000);
        // At 30 frames per second ms comes to 33 and is sent as 0, while the finer value, 33333,
        // has gone ahead in its own message.
        if (ms == 33) ms = 0;
        Send(0, from, MsgFrameDurationUs, us, nullptr);
        Reply(from, code + 1, ms);
      }
      break;
    }
    default: break;
  }
}

void CLibServer::OnLinkInfo(const PeerDesc& from, const std::vector<uint8_t>& payload) {
  std::string path;
  LocalPath p;
  LinkInfoReply info;
  if (DecodeWirePath(payload.data(), payload.size(), &path) && MakeLocalPath(path, false, &p)) {
    Fd fd(OpenLocal(p, O_PATH));
    struct stat st, t;
    std::string target;
    if (fd.ok() && fstat(fd.fd, &st) == 0 && !IsWriteSlotFile(st.st_dev, st.st_ino) && ReadLinkAt(fd.fd, &target)) {
      const bool there = stat(target.c_str(), &t) == 0;
      // A link whose target is missing is still reported as a link, with size 0; one that leads to
      // a folder is reported as no link.
      if (!there || !S_ISDIR(t.st_mode)) {
        info.isLink = 1;
        // The size is cut to its low 32 bits: a target of 5368709120 bytes is reported as
        // 1073741824.
        info.targetSize = there && S_ISREG(t.st_mode) ? static_cast<uint32_t>(t.st_size) : 0;
        info.target = target;
      }
    }
  }
  ReplyBytes(from, ReqGetLinkInfo + 1, info.Write());
}

void CLibServer::OnMakeLink(const PeerDesc& from, const std::vector<uint8_t>& payload) {
  std::string path;
  LocalPath p;
  int parentFd = -1;
  int32_t made = 0;
  if (DecodeWirePath(payload.data(), payload.size(), &path) && MakeLocalPath(path, false, &p) &&
      OpenParent(p, &parentFd)) {
    Fd parent(parentFd);
    // A link names the item, or the target of a link the item is.
    std::string target = p.full;
    Fd item(OpenLocal(p, O_PATH));
    struct stat st, t;
    std::string linked;
    // Linking to a link file copies its target, so the new link does not depend on the first one
    // staying in place.
    if (item.ok() && fstat(item.fd, &st) == 0 && !IsWriteSlotFile(st.st_dev, st.st_ino) &&
        ReadLinkAt(item.fd, &linked) && stat(linked.c_str(), &t) == 0 && !S_ISDIR(t.st_mode)) {
      target = linked;
    }
    std::vector<uint8_t> bytes;
    if (item.ok() && EncodeLinkFile(target, &bytes)) {
      const std::string& leaf = p.parts.back();
      for (int32_t n = 0; n <= kMaxLinkNameNumber && !made; ++n) {
        // For film.mkv the names tried are film.mkv.qxlnk, film.mkv_1.qxlnk, film.mkv_2.qxlnk and
        // so on up to kMaxLinkNameNumber. O_EXCL makes an existing name fail, so none is
        // overwritten.
        const std::string name = n == 0 ? leaf + ".qxlnk" : leaf + "_" + std::to_string(n) + ".qxlnk";
        const int fd = openat(parent.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
          if (errno == EEXIST) continue;
          break;
        }
        const bool ok = WriteFull(fd, bytes.data(), bytes.size());
        // close stands first so that it runs whether or not the write succeeded. Its own error
        // also counts, as some file systems report a failed write only then, and the incomplete
        // link is removed.
        if (close(fd) != 0 || !ok) {
          unlinkat(parent.fd, name.c_str(), 0);
          break;
        }
        made = 1;
      }
    }
  }
  Reply(from, ReqMakeLink + 1, made);
}

void CLibServer::OnSleep(const PeerDesc& from) {
  // The reply and the goodbye go out before the suspend call, since nothing can be sent once the
  // computer sleeps. The time is noted before it too, so hellos still queued find the quiet period
  // begun.
  Reply(from, ReqSleepHost + 1, 0);
  net_.SayGoodbye();
  sleptAtMs_ = qx::ClockMs();
  slept_ = true;
  if (suspend_) suspend_();
}

}  // namespace qx::player
