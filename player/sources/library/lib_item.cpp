/*
 * Gives one item of the library, either a local file, folder or link or one that a peer holds, the
 * same set of operations. A non-null localPath decides the side: local items work on the file
 * system directly, the others send requests through the process's library client. A peer item
 * finds its computer by the mark inside its library path, and the rest of that path is what the
 * peer is asked for. An open file is a descriptor in openFile for a local item and a slot of the
 * client's table in handleSlot for a peer's, with position kept beside either. The setters free
 * the old state first, and an item left empty is a peer item with no path, which sends no path
 * requests. The library root and the known servers are shared by the whole process under one
 * mutex.
 */
#include "player/sources/library/lib_item.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/media/qxv/riff_chunk.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/known_folders.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/playback/lib_movie_reader.h"
#include "player/sources/playback/media_hub.h"
#include "player/sources/playback/playback_source.h"

namespace qx::player {

namespace {

constexpr size_t kPeerMarkChars = 14;  // "<", 8 digits, ":", 4 digits

// Lower-case digits are refused on purpose: FormatPeerName writes capitals only, so other
// spellings are no peer mark.
bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// A character that is no digit counts as 0 but still takes its place: "1G" gives 0x10. The caller
// must supply as many readable characters as it asks for.
uint32_t HexValue(const char* chars, int32_t digits) {
  uint32_t v = 0;
  for (int32_t i = 0; i < digits; ++i) {
    const char c = chars[i];
    const uint32_t d = c >= '0' && c <= '9' ? uint32_t(c - '0') : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10) : 0;
    v = v << 4 | d;
  }
  return v;
}

// The text after the last "/" (none when there is no "/").
std::string AfterLastSlash(const std::string& path) {
  const size_t at = path.find_last_of('/');
  return at == std::string::npos ? std::string() : path.substr(at + 1);
}

// The mutex guards both the root and the server list. The functions below hold it only while they
// copy or search, so no reference into this state leaves them.
struct LibraryContext {
  qx::Mutex mutex;
  std::string root;
  std::vector<ServerListEntry> servers;
};

// A local static is built on the first call, by one thread only, so the state is ready however
// early a caller comes.
LibraryContext& Context() {
  static LibraryContext context;
  return context;
}

// Every remote path and name field holds 260 UTF-16 units with its
// terminator.
constexpr size_t kMaxPathUnits = 259;
// A seek on a peer's source may take this many reply time-outs.
constexpr uint32_t kSeekTimeoutFactor = 5;
// What one remote read or write carries at most.
constexpr int64_t kRemoteChunk = 1 << 20;

// Sends a request of a remote item through the process's client.
bool Ask(const PeerDesc& peer, uint32_t code, const std::vector<uint8_t>* payload, uint32_t argument,
         CLibClient::Reply* reply, size_t maxPayload = 0, uint32_t timeoutFactor = 1) {
  // True says only that a reply came; what the peer answered stands in the reply's result, which
  // callers check themselves. A process without a client fails here like a peer that does not
  // answer.
  CLibClient* client = ProcessLibClient();
  return client && client->Request(peer, code, argument, payload, reply, maxPayload, timeoutFactor);
}

bool AskPath(const PeerDesc& peer, uint32_t code, const std::string& remotePath, CLibClient::Reply* reply,
             size_t maxPayload = 0) {
  const std::vector<uint8_t> payload = EncodeWirePath(remotePath);
  return Ask(peer, code, &payload, 0, reply, maxPayload);
}

}  // namespace

// ---------------------------------------------------------------- paths

size_t FindPeerMark(const std::string& path) {
  // Tries each "<" from the left, since a name may hold one of its own: in "a<b<04030201:1F90/x"
  // the one at 1 fails for want of a colon nine places on, and the one at 3 is returned.
  for (size_t at = path.find('<'); at != std::string::npos; at = path.find('<', at + 1)) {
    // With fewer than 14 characters left no later "<" can begin a whole mark either, so the search
    // ends.
    if (path.size() - at < kPeerMarkChars) return std::string::npos;
    bool exact = path[at + 9] == ':';
    for (size_t i = 1; exact && i < kPeerMarkChars; ++i) exact = i == 9 || IsUpperHex(path[at + i]);
    const size_t end = at + kPeerMarkChars;
    // The mark must end its path part. A longer run of digits or more text after it belongs to an
    // ordinary name.
    if (exact && (end == path.size() || path[end] == '/' || path[end] == '\\')) return at;
  }
  return std::string::npos;
}

// substr throws when it starts beyond the end; this gives an empty text instead, which the parsers
// below rely on for short paths.
std::string WideTail(const std::string& text, size_t n) {
  return n <= text.size() ? text.substr(n) : std::string();
}

uint32_t ParseHex8(const char* chars) {
  return HexValue(chars, 8);
}

std::string FormatPeerName(const PeerDesc& peer) {
  // The mark takes 14 characters and a NUL, so 16 bytes hold it. It has no closing bracket, and
  // ParsePeerPath depends on these fixed widths.
  char digits[16];
  snprintf(digits, sizeof digits, "<%08X:%04X", peer.address, unsigned(peer.port));
  return peer.name + digits;
}

std::string FormatPeerRootPath(const PeerDesc& peer) {
  return LibraryRootPath() + "/" + FormatPeerName(peer);
}

// What a peer is asked for: the text after the mark with backslashes, so
// "/lib/PC<04030201:1F90/Movies/a.qxv" gives "\Movies\a.qxv" and the peer root itself gives "\". A
// path with no "<" comes back unchanged, its slashes kept.
std::string GetRemotePathPart(const std::string& libraryPath) {
  size_t at = FindPeerMark(libraryPath);
  // Without an exact mark the first "<" stands in for it, here and in ParsePeerPath, so both split
  // a malformed path at the same place.
  if (at == std::string::npos) at = libraryPath.find('<');
  if (at == std::string::npos) return libraryPath;
  std::string part = WideTail(libraryPath, at + kPeerMarkChars);
  for (char& c : part) {
    if (c == '/') c = '\\';
  }
  return part.empty() ? "\\" : part;
}

// Address and port come from the path, the name from the known servers. The name written before
// the "<" is not used, so a server renamed in the list shows its new name even through an old
// path.
PeerDesc ParsePeerPath(const std::string& libraryPath) {
  PeerDesc peer;
  size_t at = FindPeerMark(libraryPath);
  if (at == std::string::npos) at = libraryPath.find('<');
  // Digits missing at the end of a short text count as 0, like any other
  // character that is no digit.
  char digits[13] = {};
  if (at != std::string::npos) {
    const std::string tail = WideTail(libraryPath, at + 1).substr(0, 13);
    memcpy(digits, tail.data(), tail.size());
  }
  peer.address = ParseHex8(digits);
  // Index 8 is the colon, so the four port digits start at 9.
  peer.port = static_cast<uint16_t>(HexValue(digits + 9, 4));
  // Stays when no known server has both this address and this port.
  peer.name = "QXVServer";
  LibraryContext& c = Context();
  qx::MutexLock lock(c.mutex);
  for (const ServerListEntry& e : c.servers) {
    if (e.Address == peer.address && e.Port == peer.port) {
      peer.name = e.Name;
      break;
    }
  }
  return peer;
}

// Paths are built as root + "/" + name, so slashes at the end are dropped; a root of "/" alone
// keeps its one.
void SetLibraryRootPath(const std::string& root) {
  LibraryContext& c = Context();
  qx::MutexLock lock(c.mutex);
  c.root = root;
  while (c.root.size() > 1 && c.root.back() == '/') c.root.pop_back();
}

std::string LibraryRootPath() {
  LibraryContext& c = Context();
  qx::MutexLock lock(c.mutex);
  return c.root;
}

void SetKnownServers(const std::vector<ServerListEntry>& servers) {
  LibraryContext& c = Context();
  qx::MutexLock lock(c.mutex);
  c.servers = servers;
}

// Returns a copy, so the caller can walk the list without the lock while another thread replaces
// it.
std::vector<ServerListEntry> KnownServers() {
  LibraryContext& c = Context();
  qx::MutexLock lock(c.mutex);
  return c.servers;
}

// ---------------------------------------------------------------- items

CLibItem::CLibItem() = default;

CLibItem::~CLibItem() {
  Free();
}

// Brings the item back to its empty state. The remote close must come first, because it needs the
// peer and the slot that are cleared below.
void CLibItem::Free() {
  // A remote file left open gives its handle back to the peer.
  if (!localPath && handleSlot >= 0) Close();
  if (openFile >= 0) close(openFile);
  openFile = -1;
  localPath.reset();
  serverEntry.reset();
  peer = PeerDesc();
  libraryPath.clear();
  linkTarget.clear();
  name.clear();
  size = 0;
  isFolder = isLink = 0;
  ownSize = 0;
  handleSlot = -1;
  position = 0;
}

// Expects a freed item. A peer that does not answer is no failure: the item is still made, with
// size 0 and no folder flag. Only a path that is too long gives 0.
int32_t CLibItem::SetRemote(const std::string& path) {
  // A path cut to its field would name another item.
  if (Utf16Length(path) > kMaxPathUnits) return 0;
  peer = ParsePeerPath(path);
  // The server-list entry keeps no second name: the connected record has it.
  PeerDesc record;
  if (CLibClient* client = ProcessLibClient(); client && client->FindPeer(peer, &record)) {
    peer.secondName = record.secondName;
  }
  const size_t slash = path.find_last_of("/\\");
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Must be set before the requests below, which take the remote path from it.
  libraryPath = path;
  if (!GetRemoteFileInfo(&size, &isFolder)) {
    size = 0;
    isFolder = 0;
  }
  // A library server announces a second name above "A" and can tell links
  // from files; without an answer the item is a plain file.
  isLink = 0;
  ownSize = 0;
  // Compared as an unsigned byte, so a second name that starts with a non-ASCII character counts
  // as above "A" too. Folders are not asked for link information.
  if (!peer.secondName.empty() && static_cast<unsigned char>(peer.secondName[0]) > 'A' && !isFolder) {
    std::string target;
    if (GetRemoteLinkInfo(&isLink, &ownSize, &target) && isLink) linkTarget = target;
  }
  return 1;
}

// Returns 0 only for a library path that is too long, and the item is then empty.
int32_t CLibItem::SetPath(const std::string& path) {
  Free();
  if (IsRemoteLibraryPath(path)) {
    if (SetRemote(path)) return 1;
    Free();
    return 0;
  }
  localPath = std::make_unique<CLibPath>(path);
  isLink = localPath->isLink;
  return 1;
}

// Copies what the item names, not its open file: descriptor, slot and position start afresh. The
// other item must not be this one, as Free would clear it before it is read. A peer item is copied
// without asking the peer again.
void CLibItem::CopyFrom(const CLibItem& other) {
  Free();
  if (other.localPath) {
    localPath = std::make_unique<CLibPath>(other.localPath->path);
    isLink = localPath->isLink;
    return;
  }
  peer = other.peer;
  libraryPath = other.libraryPath;
  linkTarget = other.linkTarget;
  name = other.name;
  size = other.size;
  isFolder = other.isFolder;
  isLink = other.isLink;
  if (other.serverEntry) serverEntry = std::make_unique<ServerListEntry>(*other.serverEntry);
  ownSize = other.isLink ? other.ownSize : int64_t(other.size);
}

// The parent must be another item, since Free runs before the parent is read. A remote child hangs
// below the parent's library path even when the parent is a link.
void CLibItem::InitChild(const CLibItem& parent, const std::string& entry) {
  Free();
  if (parent.localPath) {
    const std::string path = parent.GetPath() + "/" + entry;
    localPath = std::make_unique<CLibPath>(path);
    ownSize = static_cast<int64_t>(GetFileSizeByName(path));
    return;
  }
  peer = parent.peer;
  name = entry;
  libraryPath = parent.libraryPath + "/" + entry;
  // The child of too long a path is left empty, and later requests on it fail without being sent.
  if (Utf16Length(libraryPath) > kMaxPathUnits) {
    Free();
    return;
  }
  // No answer leaves size 0, which LoadInfoFile takes as no info file.
  if (!GetRemoteFileInfo(&size, &isFolder)) {
    size = 0;
    isFolder = 0;
  }
}

// Clears the way for a new file of this name by deleting what is there. CLibFolder::SaveInfoFile
// also uses it just to delete, when the folder has no entries.
void CLibItem::InitChildReplacing(const CLibItem& parent, const std::string& entry) {
  if (parent.localPath) {
    const std::string path = parent.GetPath() + "/" + entry;
    // rmdir takes over when the name is a folder, and removes it only when it is empty. Neither
    // result is checked, so a name that was not there is no error.
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
    InitChild(parent, entry);
    return;
  }
  Free();
  peer = parent.peer;
  name = entry;
  libraryPath = parent.libraryPath + "/" + entry;
  if (Utf16Length(libraryPath) > kMaxPathUnits) {
    Free();
    return;
  }
  // Needs the peer and path set above. The peer is not asked for file information, so size and
  // isFolder stay 0.
  Delete();
}

std::string CLibItem::RemotePart() const {
  return GetRemotePathPart(libraryPath);
}

// The two outputs are written only on success; callers set their own values for a failure.
bool CLibItem::GetRemoteFileInfo(uint64_t* bytes, int32_t* folder) const {
  if (localPath || libraryPath.empty()) return false;
  CLibClient::Reply r;
  FileInfoReply info;
  if (!AskPath(peer, ReqGetFileInfo, RemotePart(), &r, 12) || !info.Read(r.payload.data(), r.payload.size())) {
    return false;
  }
  *bytes = info.size;
  *folder = info.folder ? 1 : 0;
  return true;
}

bool CLibItem::GetRemoteLinkInfo(int32_t* link, int64_t* targetSize, std::string* target) const {
  if (localPath || libraryPath.empty()) return false;
  CLibClient::Reply r;
  LinkInfoReply info;
  if (!AskPath(peer, ReqGetLinkInfo, RemotePart(), &r, 8 + 2 * (CLibClient::kMaxTargetUnits + 1)) ||
      !ReadRemoteLinkInfo(r.payload, &info)) {
    return false;
  }
  *link = info.isLink ? 1 : 0;
  // For an item that is no link the size and target are left as the caller had them, though the
  // call succeeds.
  if (info.isLink) {
    *targetSize = info.targetSize;
    *target = info.target;
  }
  return true;
}

// No answer gives 0, the same value as for a file that is no movie.
int32_t CLibItem::GetRemoteMovieKind() const {
  if (localPath || libraryPath.empty()) return 0;
  CLibClient::Reply r;
  return AskPath(peer, ReqGetMovieKind, RemotePart(), &r) ? r.result : 0;
}

// In seconds, -1.0 on failure. The microsecond field is preferred because whole milliseconds are
// too coarse for a frame: 41708 gives 0.041708, where a result of 41 would give 0.041.
double CLibItem::GetRemoteFrameDuration() const {
  if (localPath || libraryPath.empty()) return -1.0;
  CLibClient::Reply r;
  if (!AskPath(peer, ReqGetFrameDuration, RemotePart(), &r) || r.result < 0) return -1.0;
  return r.frameUs > 0 ? r.frameUs * 0.000001 : r.result * 0.001;
}

// The shared way for requests on a source the peer has already opened. No path is sent: the source
// is named by its key, in the argument or the payload. Both output pointers may be null.
bool CLibItem::AskRemoteSource(uint32_t code, uint32_t argument, const std::vector<uint8_t>* payload, int32_t* result,
                               std::vector<uint8_t>* replyPayload, size_t maxPayload) const {
  if (localPath || libraryPath.empty()) return false;
  CLibClient::Reply r;
  const uint32_t factor = code == ReqSeekSource ? kSeekTimeoutFactor : 1;
  if (!Ask(peer, code, payload, argument, &r, maxPayload, factor)) return false;
  if (result) *result = r.result;
  if (replyPayload) *replyPayload = std::move(r.payload);
  return true;
}

// The result is -1 when no readable reply came, else the peer's own. The key is written with any
// readable reply, so the result must be checked before the key is used.
int32_t CLibItem::OpenRemoteSource(uint32_t* key) const {
  if (localPath || libraryPath.empty()) return -1;
  CLibClient::Reply r;
  OpenSourceReply open;
  if (!AskPath(peer, ReqOpenSource, RemotePart(), &r, 8) || !open.Read(r.payload.data(), r.payload.size())) return -1;
  *key = open.key;
  return open.result;
}

// On failure the format and tag stay untouched, so the caller has to give them values first. The
// reply is read into locals so that a half-read one never reaches the caller.
void CLibItem::GetRemoteAudioFormat(uint32_t key, WaveFormatEx* format, int32_t* tag) const {
  std::vector<uint8_t> reply;
  WaveFormatEx f{};
  int32_t t = 0;
  if (AskRemoteSource(ReqGetAudioFormat, key, nullptr, nullptr, &reply, 22) &&
      ReadAudioFormatReply(reply.data(), reply.size(), &t, &f)) {
    *format = f;
    *tag = t;
  }
}

void CLibItem::GetRemoteVideoFormat(uint32_t key, BitmapInfoHeader* format, uint32_t* fourcc) const {
  std::vector<uint8_t> reply;
  BitmapInfoHeader f{};
  uint32_t c = 0;
  if (AskRemoteSource(ReqGetVideoFormat, key, nullptr, nullptr, &reply, 44) &&
      ReadVideoFormatReply(reply.data(), reply.size(), &c, &f)) {
    *format = f;
    *fourcc = c;
  }
}

// The peer counts in whole milliseconds, here turned into seconds: 90500 gives 90.5. Negative
// means no duration was had.
double CLibItem::GetRemoteSourceDuration(uint32_t key) const {
  int32_t ms = 0;
  return AskRemoteSource(ReqGetSourceDuration, key, nullptr, &ms) ? ms * 0.001 : -1.0;
}

double CLibItem::GetRemoteSourcePosition(uint32_t key) const {
  int32_t ms = 0;
  return AskRemoteSource(ReqGetSourcePosition, key, nullptr, &ms) ? ms * 0.001 : -1.0;
}

void CLibItem::SeekRemoteSource(uint32_t key, double seconds) const {
  // Converting a double outside the range of uint32_t is undefined, so it is clamped first; NaN
  // and infinities become 0. The fraction is dropped: 12.3456 seconds goes out as 12345.
  const double ms = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, 0.0, double(UINT32_MAX)) : 0.0;
  const std::vector<uint8_t> payload = WriteU32Fields({key, static_cast<uint32_t>(ms)});
  AskRemoteSource(ReqSeekSource, 0, &payload, nullptr);
}

// The path that reaches the content: for a remote link that is its target. Requests to the peer do
// not use it but RemotePart, which keeps to the item's own path.
std::string CLibItem::GetPath() const {
  if (localPath) return localPath->AccessPath();
  return isLink ? linkTarget : libraryPath;
}

// For a link this is the link's own name, not its target's; CLibFolder finds entries by it.
std::string CLibItem::GetFileName() const {
  return localPath ? AfterLastSlash(localPath->path) : name;
}

std::string CLibItem::GetLinkTargetName() const {
  if (localPath) return AfterLastSlash(localPath->target);
  const size_t at = linkTarget.find_last_of("/\\");
  return at == std::string::npos ? std::string() : linkTarget.substr(at + 1);
}

std::string CLibItem::GetDisplayName() const {
  if (localPath) return GetFileName();
  // A peer root named "PC<04030201:1F90" shows as "PC". Without a "<" find gives npos and the
  // whole name is kept.
  return name.substr(0, name.find('<'));
}

std::string CLibItem::GetAddressText() const {
  if (localPath) return "127.0.0.1";
  // The low byte is the first part of the text: 0x04030201 gives 1, 2, 3 and 4 in that order.
  const uint32_t a = peer.address;
  return std::to_string(a & 0xFF) + "." + std::to_string(a >> 8 & 0xFF) + "." + std::to_string(a >> 16 & 0xFF) + "." +
         std::to_string(a >> 24);
}

// A comparison of texts, with no look at the disk or the peer. An item counts as under itself.
bool CLibItem::IsUnder(const CLibItem& other) const {
  const std::string mine = localPath ? GetPath() : libraryPath;
  const std::string theirs = other.GetPath();
  if (mine.compare(0, theirs.size(), theirs) != 0) return false;
  // A shared beginning is not enough, it must end at a path part: "/a/bc" is not under "/a/b".
  // When the other path ends in "/" that border has already been matched.
  return mine.size() == theirs.size() || mine[theirs.size()] == '/' || (!theirs.empty() && theirs.back() == '/');
}

uint64_t CLibItem::GetSize() const {
  return localPath ? localPath->GetSize() : size;
}

int32_t CLibItem::GetMovieKind() const {
  // Only the low four bits of the peer's answer are the kind.
  if (!localPath) return GetRemoteMovieKind() & 0xF;
  if (MovieInfo* info = ReadLibMovieInfo(this)) {
    // Worked out before the info is freed on the next line, since the format belongs to it.
    const bool qxv = info->videoStream >= 0 && IsQxvCompression(info->videoFormat.biCompression);
    FreeMovieInfo(info);
    if (qxv) return 1;
  }
  // Reached when the headers could not be read as well as when the video is not QXV, so a file the
  // movie reader does not know can still be kind 2.
  return CMediaHub::CanPlay(GetPath()) ? 2 : 0;
}

namespace {

// The playback object the process keeps for thumbnails, asked by one
// caller at a time.
struct ThumbnailSource {
  qx::Mutex mutex;
  CPlaybackSource source;
};

ThumbnailSource& TheThumbnailSource() {
  // Allocated once and never deleted, so its destructor does not run at process exit.
  static ThumbnailSource* one = new ThumbnailSource;
  return *one;
}

// Largest picture side taken from a movie's header.
constexpr int32_t kMaxThumbSourceSide = 16384;

}  // namespace

// Never returns null: when no picture can be had the result is a blank one. A negative ms asks for
// the first key frame instead of a time.
std::unique_ptr<CThumbImage> CLibItem::MakeThumbnail(int32_t width, int32_t height, int32_t ms) const {
  if (!localPath) {
    CLibClient* client = ProcessLibClient();
    if (auto made = client ? client->MakeThumbnail(peer, RemotePart(), width, height, ms) : nullptr) return made;
  }
  auto thumb = std::make_unique<CThumbImage>();
  if (localPath) {
    ThumbnailSource& t = TheThumbnailSource();
    // Held until the source is closed and the picture scaled, because all callers share this one
    // source.
    qx::MutexLock lock(t.mutex);
    CPlaybackSource& source = t.source;
    bool made = false;
    if (source.Open(this) == 0 && source.videoFormat) {
      // The height may be negative, which in this header marks the order of the rows, so its
      // absolute value is used.
      const int32_t w = source.videoFormat->biWidth, h = std::abs(source.videoFormat->biHeight);
      // Checked before the buffer is sized from these numbers: a broken header could otherwise
      // overflow the sums or ask for a huge allocation. At the limit the buffer is about 1 GB.
      if (w > 0 && h > 0 && w <= kMaxThumbSourceSide && h <= kMaxThumbSourceSide) {
        std::vector<uint32_t> frame(size_t(w + 16) * size_t(h + 16));
        if (ms >= 0)
          source.Seek(ms * 0.001);
        else
          source.SeekToKeyFrame(0);
        made = source.GetFrame(frame.data()) &&
               thumb->SetFitted(reinterpret_cast<const uint8_t*>(frame.data()), w, h, width, height);
      }
    }
    // Also runs after a failed open or a missing frame, so the next caller does not find this file
    // still open.
    source.Close();
    if (made) return thumb;
  }
  // The blank picture has half the asked height: a 160 x 120 box gives 160 x 60.
  thumb->CreateBlank(width, height / 2);
  return thumb;
}

void CLibItem::CreateFolder() {
  if (localPath) {
    MakeFolders(GetPath());
    return;
  }
  CLibClient::Reply r;
  if (!libraryPath.empty()) AskPath(peer, ReqCreateFolder, RemotePart(), &r);
}

// Gives 1 only when the item was really removed. A folder must be empty to go.
int32_t CLibItem::Delete() {
  if (!localPath) {
    CLibClient::Reply r;
    return !libraryPath.empty() && AskPath(peer, ReqDeleteItem, RemotePart(), &r) && r.result == 1 ? 1 : 0;
  }
  // A link item is the link file: deleting it leaves the movie it names.
  const std::string& path = localPath->path;
  if (unlink(path.c_str()) == 0) return 1;
  // unlink does not remove folders, so its failure leads here, and only a real folder is tried
  // with rmdir.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && rmdir(path.c_str()) == 0 ? 1 : 0;
}

// Both items keep their paths after the move, so this one still names the old place. For a local
// link the link file is moved, not the movie it names.
int32_t CLibItem::MoveTo(const CLibItem& destination) {
  if (!localPath) {
    // Only within one peer: a move never carries bytes between computers.
    if (destination.localPath || !peer.SamePlayer(destination.peer) || libraryPath.empty() ||
        destination.libraryPath.empty()) {
      return 0;
    }
    CLibClient* client = ProcessLibClient();
    return client ? client->MoveItem(peer, RemotePart(), destination.RemotePart()) : 0;
  }
  if (!destination.localPath) return 0;
  return MoveFile(localPath->path, destination.GetPath(), false) ? 1 : 0;
}

// stat follows symbolic links, so one whose target is gone does not count as existing.
int32_t CLibItem::Exists() const {
  if (!localPath) {
    CLibClient::Reply r;
    return !libraryPath.empty() && AskPath(peer, ReqItemExists, RemotePart(), &r) && r.result == 1 ? 1 : 0;
  }
  struct stat st;
  return stat(GetPath().c_str(), &st) == 0 ? 1 : 0;
}

// An empty folder and a failed listing both give 0. The old contents of the vector are dropped in
// either case.
int32_t CLibItem::ListChildren(std::vector<std::unique_ptr<CLibItem>>* out) const {
  out->clear();
  if (!localPath) {
    CLibClient* client = ProcessLibClient();
    if (!client || libraryPath.empty()) return 0;
    *out = client->ListFolder(peer, RemotePart(), *this);
    return static_cast<int32_t>(out->size());
  }
  std::vector<std::unique_ptr<CLibPath>> paths;
  ListLocalFolder(GetPath(), &paths);
  for (const auto& p : paths) {
    auto item = std::make_unique<CLibItem>();
    item->SetPath(p->path);
    out->push_back(std::move(item));
  }
  return static_cast<int32_t>(out->size());
}

int32_t CLibItem::OpenLocal(const std::string& path, int flags) {
  // The old descriptor would be lost when openFile is overwritten below.
  if (openFile >= 0) Close();
  position = 0;
  // Only regular files: a pipe or a device is neither read (which could wait
  // forever) nor written into (a write never waits for a reader).
  const bool writing = (flags & (O_WRONLY | O_RDWR)) != 0;
  // O_NONBLOCK makes the open of a pipe without a reader fail at once instead of waiting; it is
  // taken off again once the file proves to be regular. O_CLOEXEC keeps the descriptor out of
  // programs started later.
  openFile = writing ? open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666)
                     : OpenRegularFile(path, flags & ~O_ACCMODE);
  if (openFile < 0) return 0;
  struct stat st;
  // Tested on the open descriptor rather than the path, so the answer holds for the very file that
  // will be used.
  if (fstat(openFile, &st) != 0 || !S_ISREG(st.st_mode) ||
      (writing && fcntl(openFile, F_SETFL, fcntl(openFile, F_GETFL) & ~O_NONBLOCK) != 0)) {
    close(openFile);
    openFile = -1;
    return 0;
  }
  // Only a hint to the system, so its result does not matter.
  if (!(flags & (O_WRONLY | O_RDWR))) posix_fadvise(openFile, 0, 0, POSIX_FADV_SEQUENTIAL);
  return 1;
}

// Two numbers name the open file: the peer's handle, which comes back as the result, and the slot
// the client files it under. The item keeps the slot; requests built here turn it back with
// RemoteHandle.
int32_t CLibItem::OpenRemote(uint32_t code, int32_t blocks) {
  CLibClient* client = ProcessLibClient();
  if (!client || libraryPath.empty()) return 0;
  if (handleSlot >= 0) Close();
  CLibClient::Reply r;
  if (!AskPath(peer, code, RemotePart(), &r) || r.result < 0) return 0;
  handleSlot = client->AddOpenFile(peer, r.result, blocks);
  if (handleSlot < 0) {
    // No room in the client's table: the peer's handle is given back.
    CLibClient::Reply closed;
    Ask(peer, ReqCloseFile, nullptr, static_cast<uint32_t>(r.result), &closed);
    return 0;
  }
  return 1;
}

int32_t CLibItem::OpenRead() {
  position = 0;
  if (!localPath) return OpenRemote(ReqOpenRead, CLibClient::kReadBlocks);
  return OpenLocal(GetPath(), O_RDONLY);
}

// Opens the item's own path, so for a link the link file is read, where OpenRead goes to the
// target.
int32_t CLibItem::OpenReadNoLink() {
  position = 0;
  if (!localPath) return OpenRemote(ReqOpenReadNoLink, CLibClient::kReadBlocks);
  return OpenLocal(localPath->path, O_RDONLY);
}

// An existing file loses its content at the open, before anything is written. Whoever must not
// lose it writes under another name first, as SaveInfoFile does.
int32_t CLibItem::OpenWrite() {
  position = 0;
  if (!localPath) return OpenRemote(ReqOpenWrite, CLibClient::kWriteBlocks);
  return OpenLocal(GetPath(), O_WRONLY | O_CREAT | O_TRUNC);
}

// May return fewer bytes than asked: the end and an error both stop the reading, and what came
// before is kept.
int64_t CLibItem::Read(void* buffer, int64_t count) {
  if (!localPath) {
    CLibClient* client = ProcessLibClient();
    if (!client || handleSlot < 0 || count <= 0) return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
      // 2.5 MiB is fetched as 1, 1 and 0.5 MiB. Each request names the current position, so that
      // must move on within the loop.
      const int64_t ask = std::min(count - done, kRemoteChunk);
      const int64_t got = client->ReadNext(peer, handleSlot, p + done, position, ask);
      if (got <= 0) break;
      done += got;
      position += got;
      // A short piece means there is no more to get, which saves a further request.
      if (got < ask) break;
    }
    return done;
  }
  if (openFile < 0 || count <= 0) return 0;
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t r = read(openFile, p + done, static_cast<size_t>(count - done));
    // A signal broke the call before any byte was moved, so it is simply tried again.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  position += done;
  return done;
}

// Each list entry begins with a u64 offset and a u32 count, and the pieces are packed one after
// another into the destination, which must hold total bytes. Failure is -1 for a remote file and 0
// for a local one.
int64_t CLibItem::ReadRanges(const uint8_t* rangeList, int32_t listBytes, void* destination, int64_t total) {
  if (!localPath) {
    CLibClient* client = ProcessLibClient();
    const int32_t handle = client ? client->RemoteHandle(handleSlot) : -1;
    if (handle < 0 || listBytes < 0 || listBytes % kRangeEntryBytes != 0 || total < 0 ||
        total > int64_t(kMaxLibReadBytes)) {
      return -1;
    }
    // The peer gets its handle and the total, 4 bytes each and little-endian, then the list
    // unchanged.
    std::vector<uint8_t> payload(8);
    qx::StoreLe32(payload.data(), static_cast<uint32_t>(handle));
    qx::StoreLe32(payload.data() + 4, static_cast<uint32_t>(total));
    payload.insert(payload.end(), rangeList, rangeList + listBytes);
    CLibClient::Reply r;
    if (!Ask(peer, ReqReadRanges, &payload, 0, &r, size_t(total))) return -1;
    // The copy relies on the client keeping the reply within total, the limit given to Ask above.
    if (!r.payload.empty()) memcpy(destination, r.payload.data(), r.payload.size());
    return static_cast<int64_t>(r.payload.size());
  }
  if (openFile < 0 || listBytes < 0 || listBytes % kRangeEntryBytes != 0) return 0;
  auto* out = static_cast<uint8_t*>(destination);
  int64_t sum = 0;
  for (int32_t at = 0; at < listBytes; at += kRangeEntryBytes) {
    uint64_t offset;
    uint32_t count;
    memcpy(&offset, rangeList + at, 8);
    memcpy(&count, rangeList + at + 8, 4);
    // The room left is compared, not the sum, so nothing can overflow: with total 100 and 60 read,
    // a count of 50 is more than 40 and fails. Pieces read before that already stand in the
    // destination.
    if (count > total - sum || offset > uint64_t(INT64_MAX)) return 0;
    if (!PreadFull(openFile, out + sum, count, static_cast<int64_t>(offset))) return 0;
    sum += count;
    position = static_cast<int64_t>(offset) + count;
  }
  // Moves the descriptor's own offset to the end of the last range, where a following Read goes
  // on.
  if (lseek(openFile, position, SEEK_SET) < 0) return 0;
  return sum;
}

// For a remote file position is what the next Read asks at, so it is set along with the request to
// the peer.
int32_t CLibItem::Seek(int64_t offset) {
  position = offset;
  if (!localPath) {
    CLibClient* client = ProcessLibClient();
    const int32_t handle = client ? client->RemoteHandle(handleSlot) : -1;
    if (handle < 0) return 0;
    SeekRequest q;
    q.handle = static_cast<uint32_t>(handle);
    q.position = offset;
    const std::vector<uint8_t> payload = q.Write();
    CLibClient::Reply r;
    return Ask(peer, ReqSeekFile, &payload, 0, &r) ? 1 : 0;
  }
  return openFile >= 0 && offset >= 0 && lseek(openFile, offset, SEEK_SET) == offset ? 1 : 0;
}

// Asks the peer or the system rather than returning position. 0 stands for the start of the file
// and for a failure alike.
int64_t CLibItem::Tell() {
  if (!localPath) {
    CLibClient* client = ProcessLibClient();
    const int32_t handle = client ? client->RemoteHandle(handleSlot) : -1;
    CLibClient::Reply r;
    uint64_t at = 0;
    if (handle < 0 || !Ask(peer, ReqTellFile, nullptr, static_cast<uint32_t>(handle), &r, 8) ||
        !ReadU64(r.payload.data(), r.payload.size(), &at)) {
      return 0;
    }
    return at > uint64_t(INT64_MAX) ? 0 : int64_t(at);
  }
  if (openFile < 0) return 0;
  const off_t at = lseek(openFile, 0, SEEK_CUR);
  return at < 0 ? 0 : at;
}

// A remote write gives the whole count or -1, a local one the bytes that went out, which may be
// fewer, as on a full disk. Comparing the result with the count detects a failure on both sides.
int64_t CLibItem::Write(const void* buffer, int64_t count) {
  if (!localPath) {
    CLibClient* client = ProcessLibClient();
    const int32_t handle = client ? client->RemoteHandle(handleSlot) : -1;
    if (handle < 0 || count < 0) return -1;
    if (count == 0) return 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    do {
      const int64_t n = std::min(count - done, kRemoteChunk);
      const std::vector<uint8_t> payload =
          WriteDataRequest::Write(static_cast<uint32_t>(handle), p + done, static_cast<uint32_t>(n));
      CLibClient::Reply r;
      // The peer reports success as 0. Pieces it took before a failed one stay written.
      if (!Ask(peer, ReqWriteData, &payload, 0, &r) || r.result != 0) return -1;
      done += n;
      position += n;
    } while (done < count);
    return count;
  }
  if (openFile < 0 || count <= 0) return 0;
  int64_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t r = write(openFile, p + done, static_cast<size_t>(count - done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  position += done;
  return done;
}

// 1 means closed. With nothing open a local item still gives 1, a remote one 0.
int32_t CLibItem::Close() {
  if (!localPath) {
    CLibClient* client = ProcessLibClient();
    if (!client || handleSlot < 0) return 0;
    const int32_t closed = client->CloseFile(peer, handleSlot);
    // CloseFile reports success as 0. After a failure the slot is kept, so the close can be tried
    // again.
    if (closed == 0) handleSlot = -1;
    return closed == 0 ? 1 : 0;
  }
  if (openFile >= 0) close(openFile);
  openFile = -1;
  return 1;
}

// Local reading is all or nothing: a range that runs past the end gives 0. A remote one may give
// fewer bytes than asked. readAhead matters only to the client.
int64_t CLibItem::ReadAt(int64_t offset, void* buffer, int64_t count, bool readAhead) {
  if (offset < 0 || count <= 0) return 0;
  if (localPath) {
    if (openFile < 0 || !PreadFull(openFile, buffer, size_t(count), offset)) return 0;
    position = offset + count;
    return count;
  }
  CLibClient* client = ProcessLibClient();
  if (!client || handleSlot < 0) return 0;
  const int64_t got = client->ReadAt(peer, handleSlot, offset, buffer, count, readAhead);
  if (got <= 0) return 0;
  position = offset + got;
  return got;
}

}  // namespace qx::player
