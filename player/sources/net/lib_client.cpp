/*
 * Lets a player browse, read, move and preview files held by other peers, over a message transport
 * that has one request and one reply in flight at a time. A caller takes requestMutex_, registers
 * the awaited reply code, sends and waits; the reply thread pops transport events, matches them by
 * address, port and code, and signals the caller. A reply that times out is remembered per peer,
 * and the next request to that peer first sends a barrier to flush it. File reads go through a
 * per-file block cache, which a second thread fills by asking for ranges ahead of the reader.
 * Connect must succeed before requests can find a peer, and Disconnect ends both threads in a
 * fixed order.
 */
#include "player/sources/net/lib_client.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/text.h"
#include "player/sources/library/lib_item.h"

namespace qx::player {

namespace {

// Stored exactly as given: nothing here deletes the client or takes ownership of it.
std::atomic<CLibClient*> g_processClient{nullptr};

// How long a stream block waits for room in its ring.
constexpr uint32_t kStreamRoomMs = 5000;

// The barrier's request: an existence query of the peer's root, unless a
// reply of that code may still be on its way; then another query of the
// root whose reply code is not outstanding.
constexpr uint32_t kBarrierCodes[] = {ReqItemExists, ReqGetFileInfo, ReqGetMovieKind};

// Whether a name from a peer may become an item (and later a local path):
// not empty, no separator, no peer mark, no NUL, not "." or "..", and short
// enough for the name field.
bool AcceptableName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 4 makes the NUL part of the forbidden set; without it the string would end
  // at the NUL and names holding one would pass.
  if (name.find_first_of(std::string("\\/<\0", 4)) != std::string::npos) return false;
  return Utf16Length(name) <= CLibClient::kMaxNameUnits;
}

// The smallest payload each reply must carry to be taken (0: any).
size_t FullSize(int32_t code) {
  // A reply's code is its request's code plus one, the same rule ExpectReply uses to set what it
  // waits for.
  switch (code) {
    case ReqTellFile + 1:
    case ReqGetMacAddress + 1: return 8;
    case ReqGetFileInfo + 1: return 12;
    default: return 0;
  }
}

}  // namespace

// 817: u32 0, or u32 1, u32 size, a UTF-16 target terminated within its
// first 260 units.
bool ReadRemoteLinkInfo(const std::vector<uint8_t>& p, LinkInfoReply* out) {
  if (p.size() < 4) return false;
  // Any non-zero value counts as a link, and the remaining fields are then required.
  out->isLink = qx::Le32(p.data());
  out->targetSize = 0;
  out->target.clear();
  if (!out->isLink) return true;
  if (p.size() < 8) return false;
  out->targetSize = qx::Le32(p.data() + 4);
  // The target starts after the 8-byte head, and an odd last byte is ignored. A 20-byte payload
  // leaves (20 - 8) / 2 = 6 units to search for the terminator.
  const size_t units = std::min((p.size() - 8) / 2, CLibClient::kMaxTargetUnits);
  for (size_t i = 0; i < units; ++i) {
    if (qx::Le16(p.data() + 8 + 2 * i) == 0) {
      return DecodeWirePath(p.data() + 8, 2 * i, &out->target) && out->target.find('\0') == std::string::npos;
    }
  }
  // No terminator within the searched units: the reply is refused rather than cut to fit.
  return false;
}

// A bad name costs just its own entry; the rest of the listing is kept in order. False means that
// the listing itself could not be read.
bool ReadAcceptedListing(const uint8_t* payload, size_t length, std::vector<ListingEntry>* entries) {
  if (!ReadListing(payload, length, entries)) return false;
  entries->erase(
      std::remove_if(entries->begin(), entries->end(), [](const ListingEntry& e) { return !AcceptableName(e.name); }),
      entries->end());
  return true;
}

void SetProcessLibClient(CLibClient* client) {
  g_processClient.store(client);
}

CLibClient* ProcessLibClient() {
  return g_processClient.load();
}

// ---------------------------------------------------------------- block caches

BlockCache::BlockCache(int32_t count) : blocks(size_t(std::max(count, 1))) {}

// Returns 1 if the whole range is cached, walking from block to block, otherwise 0. With blocks
// covering 0..99 and 100..199, a read of 30 bytes at 90 takes 10 from the first and 20 from the
// second. A null buffer just asks whether the range is there. On 0 the buffer may already hold the
// leading part, so callers must not use it. A count of 0 gives 1.
int32_t ReadCachedBlocks(BlockCache* cache, int64_t offset, int64_t count, uint8_t* buffer, int64_t bufferOffset) {
  if (!cache || count < 0) return 0;
  qx::MutexLock lock(cache->mutex);
  while (count > 0) {
    const BlockCache::Block* found = nullptr;
    for (const BlockCache::Block& b : cache->blocks) {
      // A negative offset marks an empty slot, so it must be ruled out before the range test.
      if (b.offset >= 0 && b.offset <= offset && offset < b.offset + b.bytes) {
        found = &b;
        break;
      }
    }
    if (!found) return 0;
    const int64_t from = offset - found->offset;
    const int64_t n = std::min<int64_t>(count, found->bytes - from);
    if (buffer) memcpy(buffer + bufferOffset, found->data.data() + from, size_t(n));
    offset += n;
    bufferOffset += n;
    count -= n;
  }
  return 1;
}

// Moves empty slots to the end and keeps used blocks in order of arrival, so the front stays the
// oldest. StorePrefetched calls this with the cache mutex already held, so that mutex must be one
// a thread can take twice.
void CompactCachedBlocks(BlockCache* cache) {
  qx::MutexLock lock(cache->mutex);
  std::stable_partition(cache->blocks.begin(), cache->blocks.end(),
                        [](const BlockCache::Block& b) { return b.offset >= 0; });
}

// Six 0xFF bytes, then the 6-byte address 16 times, highest byte first: 6 + 16 x 6 = 102 bytes.
// The address 0x112233445566 goes out as 11 22 33 44 55 66; the top 16 bits of the argument are
// ignored.
std::vector<uint8_t> MakeWakePacket(uint64_t hardwareAddress) {
  std::vector<uint8_t> packet(6, 0xFF);
  for (int i = 0; i < 16; ++i) {
    for (int b = 5; b >= 0; --b) packet.push_back(static_cast<uint8_t>(hardwareAddress >> (8 * b)));
  }
  return packet;
}

// ---------------------------------------------------------------- life

CLibClient::CLibClient() : files_(kOpenFiles) {}

CLibClient::~CLibClient() {
  // The threads must be gone before the queue is drained. It holds raw pointers, so events still
  // in it are deleted here.
  Disconnect();
  while (void* e = events_.Pop(0)) delete static_cast<TransportEvent*>(e);
}

// Returns 1 once the transport and both threads run, or 0 if already connected or if a step fails,
// after undoing the steps before it.
int CLibClient::Connect(const std::vector<uint32_t>& servers, const std::string& name, const std::string& community) {
  if (mounted_.load()) return 0;
  servers_ = servers;
  community_ = community;
  net_.AddLocalPlayers(name, "", community, kLocalPlayers);
  CPlayerHuman start;
  start.community = community;
  for (uint32_t a : servers) start.addresses.push_back({qx::net::Ipv4Text(a), helloPort_, ""});
  net_.SetStartDescription(start);
  if (!net_.Start(0, &events_, resendMs_, maxResends_)) return 0;
  {
    qx::MutexLock lock(prefetchMutex_);
    // An earlier Disconnect leaves this flag true, and the new prefetch thread would then return
    // at once.
    prefetchStop_ = false;
  }
  prefetchPause_.store(false);
  if (!replyThread_.Start(&CLibClient::ReplyThreadMain, this)) {
    net_.Stop();
    return 0;
  }
  if (!prefetchThread_.Start(&CLibClient::PrefetchThreadMain, this)) {
    // Stopping the transport comes first because its stop event is what makes the reply thread
    // return; waiting first would hang.
    net_.Stop();
    replyThread_.Wait(qx::kInfinite);
    return 0;
  }
  // Set last, since Disconnect does nothing while this is false.
  mounted_.store(true);
  return 1;
}

// The goodbye and the peer removal need a running transport, so they come before Stop. The reply
// thread is waited for next, then the prefetch thread, and the client counts as unmounted once
// both have ended.
void CLibClient::Disconnect() {
  if (!mounted_.load()) return;
  net_.SayGoodbye();
  // Peers() hands back a copy, so peerMutex_ is not held during the removals and RefreshPeers on
  // the reply thread can still take it.
  for (const PeerDesc& p : Peers()) net_.RemovePeer(p, false);
  {
    qx::MutexLock lock(peerMutex_);
    peers_.clear();
  }
  // The transport's event 13 ends the reply thread.
  net_.Stop();
  replyThread_.Wait(qx::kInfinite);
  {
    qx::MutexLock lock(prefetchMutex_);
    // The flag is set before the wake, so the thread sees it when it next looks, even if it was
    // asleep on an empty queue.
    prefetchStop_ = true;
  }
  prefetchWake_.Set();
  prefetchThread_.Wait(qx::kInfinite);
  DropQueuedPrefetches();
  mounted_.store(false);
}

void CLibClient::SayHello() {
  const std::vector<uint8_t> hello = net_.MakeHelloBody(community_).Bytes();
  for (uint32_t a : servers_) {
    PeerDesc to;
    to.address = a;
    to.port = helloPort_;
    // Servers that are already peers are skipped, which lets WaitForPeers repeat the call freely.
    if (!net_.HasPeer(to)) {
      net_.SendAndWait(0, to, MsgHello, static_cast<uint32_t>(hello.size()), hello.data(), false);
    }
  }
}

// Looks at the count about every 100 ms. With steps = 10 it waits up to about a second and repeats
// the hello in rounds 1 to 9, not in round 0, which gives an earlier hello time to be answered.
bool CLibClient::WaitForPeers(int count, int steps) {
  // Nothing sets this event, so waiting on it is a plain sleep.
  qx::Event never{qx::kManualReset};
  for (int i = 0; i <= steps; ++i) {
    if (PeerCount() >= count) return true;
    if (i == steps) break;
    // A hello lost on the way is said again.
    if (i > 0) SayHello();
    never.Wait(100);
  }
  return PeerCount() >= count;
}

// ---------------------------------------------------------------- peers

void CLibClient::RefreshPeers() {
  std::vector<PeerDesc> all(CNetClient::kMaxPeerDescs);
  // The transport tells how many peers it has, which may be more than it
  // writes.
  const int n = std::clamp(net_.GetPeers(all.data()), 0, CNetClient::kMaxPeerDescs);
  all.resize(size_t(n));
  qx::MutexLock lock(peerMutex_);
  // The list is fetched outside the lock and swapped in whole, so readers see either the old list
  // or the new one.
  peers_ = std::move(all);
}

int CLibClient::PeerCount() {
  qx::MutexLock lock(peerMutex_);
  return static_cast<int>(peers_.size());
}

std::vector<PeerDesc> CLibClient::Peers() {
  qx::MutexLock lock(peerMutex_);
  return peers_;
}

bool CLibClient::FindPeer(const PeerDesc& who, PeerDesc* record) {
  qx::MutexLock lock(peerMutex_);
  for (const PeerDesc& p : peers_) {
    if (p.SamePlayer(who)) {
      if (record) *record = p;
      return true;
    }
  }
  return false;
}

// Matches player 0 at the address and ignores the port.
bool CLibClient::FindServerAt(uint32_t address, PeerDesc* record) {
  qx::MutexLock lock(peerMutex_);
  for (const PeerDesc& p : peers_) {
    if (p.player == 0 && p.address == address) {
      if (record) *record = p;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- requests

void CLibClient::ExpectReply(const PeerDesc& peer, uint32_t code, size_t maxPayload) {
  // Must run before the send: a reply that arrives at once has to find the wait active, and a
  // signal left from an earlier request has to be cleared.
  qx::MutexLock lock(replyMutex_);
  waiting_ = Waiting{};
  waiting_.active = true;
  waiting_.address = peer.address;
  waiting_.port = peer.port;
  waiting_.code = static_cast<int32_t>(code + 1);
  waiting_.maxPayload = maxPayload;
  replyEvent_.Reset();
}

CLibClient::Reply CLibClient::TakeReply() {
  qx::MutexLock lock(replyMutex_);
  Reply r = std::move(waiting_.reply);
  waiting_ = Waiting{};
  return r;
}

// Clears late replies to requests that timed out. If a move got no answer, its reply code stays in
// stale_; this sends another query and lets HandleEvent drop everything from the peer until that
// answer comes. It relies on replies arriving in the order of their requests. True at once if
// nothing is outstanding. The caller holds requestMutex_, which also guards stale_.
bool CLibClient::SendBarrierLocked(const PeerDesc& peer) {
  const auto key = std::make_pair(peer.address, peer.port);
  auto it = stale_.find(key);
  if (it == stale_.end()) return true;
  uint32_t code = 0;
  for (uint32_t c : kBarrierCodes) {
    // A late reply with the same code could be mistaken for the barrier's answer, so codes still
    // outstanding are passed over.
    if (std::find(it->second.begin(), it->second.end(), int32_t(c + 1)) == it->second.end()) {
      code = c;
      break;
    }
  }
  if (code == 0) code = kBarrierCodes[0];
  ++barriers_;
  {
    qx::MutexLock lock(replyMutex_);
    waiting_ = Waiting{};
    waiting_.active = true;
    waiting_.barrier = true;
    waiting_.address = peer.address;
    waiting_.port = peer.port;
    waiting_.code = static_cast<int32_t>(code + 1);
    waiting_.maxPayload = 16;
    existsEvent_.Reset();
  }
  const std::vector<uint8_t> root = EncodeWirePath("\\");
  bool answered = net_.SendAndWait(0, peer, code, static_cast<uint32_t>(root.size()), root.data(), true) &&
                  existsEvent_.Wait(replyTimeoutMs_);
  {
    qx::MutexLock lock(replyMutex_);
    // The answer may have come just as the wait gave up.
    if (!answered && !waiting_.active) answered = true;
    waiting_ = Waiting{};
  }
  if (answered) {
    // Whatever was outstanding came before this answer and has been dropped, so the peer's whole
    // list goes.
    stale_.erase(it);
  } else {
    // The barrier's own answer may come later too.
    it->second.push_back(static_cast<int32_t>(code + 1));
  }
  return answered;
}

// The single path for requests that expect a reply: barrier, expect, send, wait, collect. With a
// null payload the argument is sent instead. ReadAt, ListFolder and CloseFile call this with
// requestMutex_ held, so that mutex must be re-entrant.
bool CLibClient::Request(const PeerDesc& peer, uint32_t code, uint32_t argument, const std::vector<uint8_t>* payload,
                         Reply* reply, size_t maxPayload, uint32_t timeoutFactor) {
  *reply = Reply{};
  PeerDesc record;
  if (!FindPeer(peer, &record)) return false;
  qx::MutexLock lock(requestMutex_);
  if (!SendBarrierLocked(record)) return false;
  ExpectReply(record, code, maxPayload);
  const bool sent =
      payload ? net_.SendAndWait(0, record, code, static_cast<uint32_t>(payload->size()), payload->data(), true)
              : net_.SendAndWait(0, record, code, argument, nullptr, true);
  // A timeout factor of 0 counts as 1.
  bool came = sent && replyEvent_.Wait(replyTimeoutMs_ * std::max(timeoutFactor, 1u));
  {
    qx::MutexLock rlock(replyMutex_);
    // The reply may have landed between the end of the wait and this lock; taking it here avoids a
    // needless barrier later.
    if (!came && waiting_.reply.came) came = true;
    if (came) *reply = std::move(waiting_.reply);
    waiting_ = Waiting{};
  }
  // A refused reply also signals the event, with its own came flag false. It therefore skips this
  // branch: it has already arrived, so nothing is left to flush.
  if (!came) {
    // Its reply may still come: the next request to this peer clears the way
    // first.
    stale_[std::make_pair(record.address, record.port)].push_back(static_cast<int32_t>(code + 1));
    return false;
  }
  // A reply that broke its form counts as no reply.
  return reply->came;
}

// ---------------------------------------------------------------- streams

bool StreamBlockFits(bool video, const uint8_t* payload, size_t bytes, uint32_t asked) {
  if (video) {
    VideoFrameMessage frame;
    return frame.Read(payload, bytes) && frame.bytes <= asked;
  }
  AudioDataMessage sound;
  if (!sound.Read(payload, bytes)) return false;
  if (sound.coded == 0) return sound.bytes == asked;
  // A coded sound block has a fixed size: a quarter of what was asked plus 8 bytes, so 4096 asked
  // gives 1032. Uncoded sound must match exactly, while a video frame may be smaller than asked.
  return sound.coded == 1 && asked % 4 == 0 && sound.bytes == size_t(asked) / 4 + 8;
}

void CLibClient::ExpectStreamBlock(const PeerDesc& peer, bool video, uint32_t asked, CRingBuffer* ring) {
  qx::MutexLock lock(streamMutex_);
  // Slot 0 is sound, slot 1 video. There is one of each, so a second request of the same kind
  // would overwrite the first.
  StreamWait& w = streams_[video ? 1 : 0];
  w = StreamWait{};
  w.active = true;
  w.address = peer.address;
  w.port = peer.port;
  w.asked = asked;
  w.ring = ring;
  streamEvents_[video ? 1 : 0].Reset();
}

int32_t CLibClient::TakeStreamResult(bool video) {
  qx::MutexLock lock(streamMutex_);
  StreamWait& w = streams_[video ? 1 : 0];
  // -1 is no block or a failed one, 0 an empty block, otherwise the bytes written to the ring.
  // Clearing the slot makes a block that comes later get dropped.
  const int32_t result = w.came ? w.result : -1;
  w = StreamWait{};
  return result;
}

// Stream blocks arrive under their own message numbers and have their own wait slots, so they need
// neither the reply slot nor a barrier. Video keeps requestMutex_ through the wait; sound releases
// it after sending, which is why the lock is handled by hand.
int32_t CLibClient::RequestStreamBlock(const PeerDesc& peer, bool video, const std::vector<uint8_t>& request,
                                       uint32_t asked, CRingBuffer* ring) {
  PeerDesc record;
  if (!ring || !FindPeer(peer, &record)) return -1;
  const uint32_t code = video ? ReqReadVideoFrame : ReqReadAudio;
  requestMutex_.Lock();
  ExpectStreamBlock(record, video, asked, ring);
  const bool sent = net_.SendAndWait(0, record, code, static_cast<uint32_t>(request.size()), request.data(), true);
  // Sound is asked for beside the other requests: only the sending is
  // theirs to wait for.
  if (!video) requestMutex_.Unlock();
  if (sent) streamEvents_[video ? 1 : 0].Wait(replyTimeoutMs_);
  if (video) requestMutex_.Unlock();
  // A block that came just as the wait gave up still counts.
  return TakeStreamResult(video);
}

// Ends the waits on a peer that has left with -1, so the requester need not sit out its full
// timeout.
void CLibClient::EndStreamWaits(const PeerDesc& peer) {
  qx::MutexLock lock(streamMutex_);
  for (int i = 0; i < 2; ++i) {
    StreamWait& w = streams_[i];
    if (!w.active || w.address != peer.address || w.port != peer.port) continue;
    w.active = false;
    w.came = true;
    w.result = -1;
    streamEvents_[i].Set();
  }
}

void CLibClient::TakeStreamBlock(const TransportEvent& e, bool video) {
  // Held through the ring write as well. A requester that times out meanwhile blocks in
  // TakeStreamResult until the write ends, so it gets the true result and the ring is not written
  // after it returns.
  qx::MutexLock lock(streamMutex_);
  StreamWait& w = streams_[video ? 1 : 0];
  if (!w.active || !w.ring || e.peer.address != w.address || e.peer.port != w.port) {
    ++streamBlocksDropped_;
    return;
  }
  const size_t bytes = e.hasPayload ? e.payload.size() : 0;
  // An empty message ends the wait with 0 and leaves the ring untouched.
  int32_t result = 0;
  if (bytes > 0) {
    if (!StreamBlockFits(video, e.payload.data(), bytes, w.asked)) {
      // Not what was asked for: the request goes on waiting.
      ++streamBlocksDropped_;
      return;
    }
    // Whole or not at all: the receiver reads blocks by their heads.
    const bool stored =
        bytes < size_t(INT32_MAX) && w.ring->Write(e.payload.data(), static_cast<int32_t>(bytes), kStreamRoomMs) == 1;
    result = stored ? static_cast<int32_t>(bytes) : -1;
  }
  w.active = false;
  w.came = true;
  w.result = result;
  streamEvents_[video ? 1 : 0].Set();
}

// Address 0 marks a free slot, so the peer's address must not be 0. The returned index is what
// callers use from then on; the peer's own handle stays inside the entry. -1 when the table is
// full.
int32_t CLibClient::AddOpenFile(const PeerDesc& peer, int32_t handle, int32_t blocks) {
  qx::MutexLock lock(tableMutex_);
  for (size_t i = 0; i < files_.size(); ++i) {
    OpenFile& f = files_[i];
    if (f.address != 0) continue;
    f.address = peer.address;
    f.port = peer.port;
    f.handle = handle;
    f.cache = std::make_shared<BlockCache>(blocks);
    return static_cast<int32_t>(i);
  }
  return -1;
}

// Copies the entry out under the lock. The copied shared pointer keeps the block cache alive even
// if the file is closed meanwhile.
bool CLibClient::FileOf(int32_t index, OpenFile* out) {
  qx::MutexLock lock(tableMutex_);
  if (index < 0 || index >= kOpenFiles || files_[size_t(index)].address == 0) return false;
  *out = files_[size_t(index)];
  return true;
}

int32_t CLibClient::RemoteHandle(int32_t index) {
  OpenFile f;
  return FileOf(index, &f) ? f.handle : -1;
}

std::shared_ptr<BlockCache> CLibClient::CacheOf(int32_t index) {
  OpenFile f;
  return FileOf(index, &f) ? f.cache : nullptr;
}

// ---------------------------------------------------------------- operations

std::vector<std::unique_ptr<CLibItem>> CLibClient::ListFolder(const PeerDesc& peer, const std::string& remotePath,
                                                              const CLibItem& parent) {
  std::vector<std::unique_ptr<CLibItem>> items;
  // Held over the listing and the link queries that follow, so requests from other threads do not
  // come in between.
  qx::MutexLock lock(requestMutex_);
  const std::vector<uint8_t> path = EncodeWirePath(remotePath);
  Reply r;
  std::vector<ListingEntry> entries;
  if (!Request(peer, ReqListFolder, 0, &path, &r, kMaxMessageBytes) ||
      !ReadAcceptedListing(r.payload.data(), r.payload.size(), &entries)) {
    // A failed request and an empty folder look the same to the caller.
    return items;
  }
  PeerDesc record;
  FindPeer(peer, &record);
  // Second names starting above 'A' mark a server: "B" does, "A" does not. The unsigned compare
  // puts bytes from 128 up above 'A' too.
  const bool server = !record.secondName.empty() && static_cast<unsigned char>(record.secondName[0]) > 'A';
  for (const ListingEntry& e : entries) {
    const std::string libraryPath = parent.libraryPath + "/" + e.name;
    if (Utf16Length(libraryPath) > kMaxNameUnits) continue;
    auto item = std::make_unique<CLibItem>();
    item->peer = parent.peer;
    if (!record.secondName.empty()) item->peer.secondName = record.secondName;
    item->name = e.name;
    item->libraryPath = libraryPath;
    item->size = e.size;
    item->isFolder = e.folder ? 1 : 0;
    item->ownSize = static_cast<int64_t>(e.size);
    if (server) {
      const std::vector<uint8_t> entryPath = EncodeWirePath(GetRemotePathPart(libraryPath));
      Reply li;
      LinkInfoReply info;
      // The limit covers the 8-byte head, the longest target and its 2-byte terminator. If this
      // query fails, the item stays in the list as an ordinary entry.
      if (Request(peer, ReqGetLinkInfo, 0, &entryPath, &li, 8 + 2 * kMaxTargetUnits + 2) &&
          ReadRemoteLinkInfo(li.payload, &info) && info.isLink) {
        item->isLink = 1;
        // For a link, ownSize becomes the target's size while size keeps the listing's value.
        item->ownSize = info.targetSize;
        item->linkTarget = info.target;
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

int32_t CLibClient::MoveItem(const PeerDesc& peer, const std::string& source, const std::string& destination) {
  MoveRequest m;
  m.source = source;
  m.destination = destination;
  const std::vector<uint8_t> payload = m.Write();
  Reply r;
  // The result is in the reply's value, and a non-zero one means moved. A reply with a payload
  // leaves the value 0 and so counts as failure.
  return Request(peer, ReqMoveItem, 0, &payload, &r, 0) && r.result != 0 ? 1 : 0;
}

std::unique_ptr<CThumbImage> CLibClient::MakeThumbnail(const PeerDesc& peer, const std::string& path, int32_t width,
                                                       int32_t height, int32_t ms) {
  ThumbnailRequest t;
  t.path = path;
  t.width = static_cast<uint32_t>(width);
  t.height = static_cast<uint32_t>(height);
  t.timeMs = ms;
  const std::vector<uint8_t> payload = t.Write();
  Reply r;
  if (!Request(peer, ReqMakeThumbnail, 0, &payload, &r, kMaxMessageBytes) || r.payload.empty()) return nullptr;
  ThumbHeader h;
  // Checks the header alone. The streams are decoded later, on GetPixels, so a thumbnail returned
  // here may still turn out to have no pixels.
  if (!ParseThumbHeader(r.payload.data(), r.payload.size(), &h)) return nullptr;
  auto thumb = std::make_unique<CThumbImage>();
  // The display size comes from the client's thumbnail box, not from the width and height asked of
  // the peer.
  thumb->FromCompressed(thumbBoxWidth_, thumbBoxHeight_, r.payload.data(), r.payload.size());
  return thumb;
}

// Returns the bytes read, which may be fewer than count, or -1. The cache serves a read whole or
// not at all; otherwise the full range is requested. After -1 the buffer may hold some cached
// bytes.
int64_t CLibClient::ReadAt(const PeerDesc& peer, int32_t index, int64_t offset, void* buffer, int64_t count,
                           bool prefetch) {
  // The upper bound also keeps the later narrowing of count to 32 bits exact.
  if (offset < 0 || count < 0 || count > int64_t(kMaxLibReadBytes)) return -1;
  qx::MutexLock lock(requestMutex_);
  OpenFile f;
  if (!FileOf(index, &f)) return -1;
  int64_t got = -1;
  if (ReadCachedBlocks(f.cache.get(), offset, count, static_cast<uint8_t*>(buffer), 0)) {
    got = count;
  } else {
    RangeRequest q;
    q.handle = static_cast<uint32_t>(f.handle);
    q.offset = offset;
    q.count = static_cast<uint32_t>(count);
    const std::vector<uint8_t> payload = q.Write();
    Reply r;
    if (Request(peer, ReqReadAt, 0, &payload, &r, size_t(count))) {
      // Fits the buffer because HandleEvent refuses a payload larger than the count passed as the
      // limit.
      if (!r.payload.empty()) memcpy(buffer, r.payload.data(), r.payload.size());
      got = static_cast<int64_t>(r.payload.size());
    }
  }
  if (prefetch && got >= 0) PrefetchAhead(peer, index, offset + count, kReadAheadSpan);
  return got;
}

int64_t CLibClient::ReadNext(const PeerDesc& peer, int32_t index, void* buffer, int64_t position, int64_t count) {
  const int64_t got = ReadAt(peer, index, position, buffer, count, false);
  // Reads under 1024 bytes start a read-ahead with the small span; larger ones start none, since
  // ReadAt was told not to prefetch.
  if (got >= 0 && count < 1024) {
    qx::MutexLock lock(requestMutex_);
    PrefetchAhead(peer, index, position + count, kSmallReadSpan);
  }
  return got;
}

int32_t CLibClient::CloseFile(const PeerDesc& peer, int32_t index) {
  qx::MutexLock lock(requestMutex_);
  OpenFile f;
  if (!FileOf(index, &f)) return -1;
  Reply r;
  // Without an answer the slot stays taken and the close can be tried again. Once an answer comes
  // the slot is freed, even if the peer reports an error.
  if (!Request(peer, ReqCloseFile, static_cast<uint32_t>(f.handle), nullptr, &r, 0)) return -1;
  {
    qx::MutexLock tlock(tableMutex_);
    files_[size_t(index)] = OpenFile{};
  }
  return r.result == 0 ? 0 : -1;
}

// ---------------------------------------------------------------- prefetching

void CLibClient::QueuePrefetch(PrefetchRecord* record) {
  {
    qx::MutexLock lock(prefetchMutex_);
    // The queue takes ownership of the record.
    prefetchQueue_.emplace_back(record);
  }
  prefetchWake_.Set();
}

void CLibClient::DropQueuedPrefetches() {
  qx::MutexLock lock(prefetchMutex_);
  prefetchesDropped_ += prefetchQueue_.size();
  prefetchQueue_.clear();
}

std::vector<CLibClient::PrefetchRecord> CLibClient::QueuedPrefetches() {
  qx::MutexLock lock(prefetchMutex_);
  std::vector<PrefetchRecord> out;
  for (const auto& r : prefetchQueue_) out.push_back(*r);
  return out;
}

// Queues block requests from cursor_ until it passes a + s, and returns the cursor. If blocks were
// 100 bytes, a = 1000 and s = 300 would queue 1000, 1100, 1200 and 1300 and leave the cursor at
// 1400; a next call at 1100 would add just 1400. A cursor outside the window restarts at a, unless
// the byte at a is cached and the cursor is already past the window.
int64_t CLibClient::PrefetchAhead(const PeerDesc& peer, int32_t index, int64_t a, int64_t s) {
  qx::MutexLock lock(requestMutex_);
  OpenFile f;
  if (!FileOf(index, &f)) return cursor_;
  if (ReadCachedBlocks(f.cache.get(), a, 1, nullptr, 0) && cursor_ > a + s) return cursor_;
  PeerDesc to = peer;
  to.player = 1;
  if (cursor_ < a || cursor_ > a + s) {
    cursor_ = a;
    // What was queued for the old place is no longer wanted, here or at the
    // server.
    prefetchPause_.store(true);
    // The pause catches a record the thread has taken from the queue but not yet sent; the drop
    // removes those still queued.
    DropQueuedPrefetches();
    prefetchPause_.store(false);
    auto* cancel = new PrefetchRecord;
    cancel->peer = to;
    cancel->request.handle = static_cast<uint32_t>(f.handle);
    cancel->request.offset = a;
    // A count of 0 marks the cancel. The queue is first in, first out, so it goes out before the
    // new ranges.
    cancel->request.count = 0;
    QueuePrefetch(cancel);
  }
  while (cursor_ <= a + s) {
    // With a null buffer this is a probe: blocks already cached whole are not asked for again.
    if (!ReadCachedBlocks(f.cache.get(), cursor_, kBlockBytes, nullptr, 0)) {
      auto* p = new PrefetchRecord;
      p->peer = to;
      p->request.handle = static_cast<uint32_t>(f.handle);
      p->request.offset = cursor_;
      p->request.count = kBlockBytes;
      QueuePrefetch(p);
    }
    cursor_ += kBlockBytes;
  }
  return cursor_;
}

void CLibClient::StorePrefetched(const PeerDesc& from, const std::vector<uint8_t>& payload) {
  PrefetchDataMessage m;
  // The length must be checked before the byte count is read at offset 12.
  if (payload.size() < kPrefetchHeadBytes) return;
  const uint32_t n = qx::Le32(payload.data() + 12);
  // A block never exceeds what a prefetch asks, and its bytes must be there.
  if (n == 0 || n > uint32_t(kBlockBytes) || size_t(n) + kPrefetchHeadBytes > payload.size()) return;
  if (!m.Read(payload.data(), payload.size()) || m.offset < 0) return;
  // Held to the end, so the file cannot be closed and its cache freed while the plain pointer is
  // in use. The order is table first, then cache.
  qx::MutexLock lock(tableMutex_);
  BlockCache* cache = nullptr;
  for (const OpenFile& f : files_) {
    if (f.address != 0 && f.address == from.address && f.port == from.port &&
        static_cast<uint32_t>(f.handle) == m.handle) {
      cache = f.cache.get();
      break;
    }
  }
  // A block that arrives after its file was closed matches no entry and is dropped.
  if (!cache) return;
  qx::MutexLock clock(cache->mutex);
  bool emptied = false;
  const int64_t end = m.offset + int64_t(n);
  for (BlockCache::Block& b : cache->blocks) {
    // Half-open ranges: a stored 100..199 overlaps a new block at 150 but not one at 200. An
    // overlapped block is emptied whole, so no byte is held twice.
    if (b.offset >= 0 && b.offset < end && m.offset < b.offset + b.bytes) {
      b.offset = -1;
      b.bytes = 0;
      emptied = true;
    }
  }
  if (emptied) CompactCachedBlocks(cache);
  BlockCache::Block* slot = nullptr;
  for (BlockCache::Block& b : cache->blocks) {
    if (b.offset < 0) {
      slot = &b;
      break;
    }
  }
  if (!slot) {
    // The oldest block makes room.
    cache->blocks.front().offset = -1;
    cache->blocks.front().bytes = 0;
    CompactCachedBlocks(cache);
    // With the other blocks in use, compacting puts the one just emptied last. The constructor's
    // minimum of one block makes front and back valid.
    slot = &cache->blocks.back();
  }
  slot->offset = m.offset;
  slot->bytes = static_cast<int32_t>(n);
  slot->data = std::move(m.bytes);
}

uint32_t CLibClient::PrefetchThreadMain(void* self) {
  static_cast<CLibClient*>(self)->PrefetchThread();
  return 0;
}

void CLibClient::PrefetchThread() {
  for (;;) {
    std::unique_ptr<PrefetchRecord> r;
    {
      qx::MutexLock lock(prefetchMutex_);
      // Checked before the queue, so a stop leaves the remaining records unsent; Disconnect then
      // drops and counts them.
      if (prefetchStop_) return;
      if (!prefetchQueue_.empty()) {
        r = std::move(prefetchQueue_.front());
        prefetchQueue_.pop_front();
      }
    }
    if (!r) {
      prefetchWake_.Wait(qx::kInfinite);
      continue;
    }
    if (prefetchPause_.load()) {
      ++prefetchesDropped_;
      continue;
    }
    const std::vector<uint8_t> payload = r->request.Write();
    // The data is not awaited here: it comes back as a separate message that the reply thread
    // hands to StorePrefetched.
    net_.SendAndWait(1, r->peer, ReqPrefetch, static_cast<uint32_t>(payload.size()), payload.data(), true);
  }
}

// ---------------------------------------------------------------- replies

uint32_t CLibClient::ReplyThreadMain(void* self) {
  auto* c = static_cast<CLibClient*>(self);
  for (;;) {
    auto* e = static_cast<TransportEvent*>(c->events_.Pop(qx::kInfinite));
    if (!e) continue;
    if (!c->HandleEvent(e)) return 0;
  }
}

// Takes ownership of the event and returns false just for the stop event, which ends the reply
// thread. Peer changes, stream blocks and prefetched data are sorted out first; what is left is
// matched against the one waiting request.
bool CLibClient::HandleEvent(TransportEvent* event) {
  std::unique_ptr<TransportEvent> e(event);
  const int32_t number = e->number;
  if (number == EventStopped) return false;
  if (number == EventPeerAnswered || number == EventPeerLeft) {
    RefreshPeers();
    const PeerDesc& who = number == EventPeerLeft && e->leftPeer ? e->leftPeer->desc : e->peer;
    if (who.player == 0) {
      if (LibClientHost* host = host_.load()) host->PostWorkerCommand(1002);
    }
    // A stream request to a peer that left waits for nothing more.
    if (number == EventPeerLeft) EndStreamWaits(who);
    return true;
  }
  if (number == MsgAudioData || number == MsgVideoFrame) {
    TakeStreamBlock(*e, number == MsgVideoFrame);
    return true;
  }
  if (number == MsgPrefetchData) {
    if (e->hasPayload) StorePrefetched(e->peer, e->payload);
    return true;
  }
  if (number < 256) return true;

  qx::MutexLock lock(replyMutex_);
  Waiting& w = waiting_;
  const bool fromPeer = w.active && e->peer.address == w.address && e->peer.port == w.port;
  if (!fromPeer) {
    ++repliesDropped_;
    return true;
  }
  if (w.barrier) {
    // Everything before the barrier's answer belongs to requests given up.
    if (number == w.code) {
      // SendBarrierLocked reads this flag to notice an answer that came just as its wait gave up.
      w.active = false;
      existsEvent_.Set();
    } else {
      ++repliesDropped_;
    }
    return true;
  }
  if (number == MsgFrameDurationUs) {
    // The duration is a message of its own and does not end the wait. It is kept if it comes
    // before the reply proper, since after that the wait is no longer active.
    if (w.code == ReqGetFrameDuration + 1) w.reply.frameUs = e->hasPayload ? 0 : e->value;
    return true;
  }
  if (number != w.code) {
    ++repliesDropped_;
    return true;
  }
  Reply& r = w.reply;
  r.came = true;
  r.hasPayload = e->hasPayload;
  if (e->hasPayload) {
    r.result = 0;
    // More than the caller has room for, or less than the reply's form
    // needs: the request fails.
    if (e->payload.size() > w.maxPayload || e->payload.size() < FullSize(number)) {
      // The event is still signalled below, so the caller fails at once instead of waiting for the
      // timeout.
      r.came = false;
      ++repliesDropped_;
    } else {
      r.payload = std::move(e->payload);
    }
  } else {
    r.result = e->value;
  }
  // From here a second reply with the same code is dropped and cannot overwrite the one being
  // collected.
  w.active = false;
  replyEvent_.Set();
  return true;
}

// ---------------------------------------------------------------- wake-on-LAN

bool CLibClient::SendWakeOnLan(uint64_t hardwareAddress) {
  const std::vector<uint8_t> packet = MakeWakePacket(hardwareAddress);
  qx::net::UdpSocket socket;
  const uint32_t to = wakeAddress_ ? wakeAddress_ : qx::net::BroadcastAddress();
  // True means the datagram was sent, not that a machine woke up; no answer is awaited.
  const bool sent = socket.Open(0, 0, 0) && socket.SendTo(packet.data(), packet.size(), to, wakePort_);
  socket.Close();
  if (!sent) {
    if (LibClientHost* host = host_.load()) host->ShowMessage(kWakeError);
  }
  return sent;
}

}  // namespace qx::player
