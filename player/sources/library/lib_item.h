// CLibItem: one file or folder of the player's library and every file
// operation on it. A local item is a path on this computer with its link
// resolved (CLibPath); a remote item is a path in the library another
// player publishes, reached through the library-sharing client.
//
// The library path of a remote item: the library root folder, "/", the
// peer's name, "<", its IPv4 address as 8 upper-case hexadecimal digits
// (the address as stored, network byte order read as a little-endian u32:
// 192.168.0.1 is "0100A8C0"), ":", the port as 4 upper-case hexadecimal
// digits, then nothing for the peer's root or "/" (or "\") and the path
// inside the peer's library. Only that exact form makes a path remote: a
// local name may hold "<".
//
// A remote item's operations go to its peer through the process's library
// client (ProcessLibClient); a peer that is not connected fails them at once
// with their failure values. Remote library paths longer than 259 UTF-16
// units make no item.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/queue/media_format.h"
#include "player/sources/library/lib_path.h"
#include "player/sources/library/thumb_image.h"
#include "player/sources/net/peer_desc.h"
#include "player/sources/player_settings.h"

namespace qx::player {

// ---- library paths of remote items ----

// Index of the "<" that starts the remote form of a library path; npos
// when the path is local.
size_t FindPeerMark(const std::string& path);
inline bool IsRemoteLibraryPath(const std::string& path) {
  return FindPeerMark(path) != std::string::npos;
}
// The text from index n on; empty when the text is shorter.
std::string WideTail(const std::string& text, size_t n);
// The value of eight hexadecimal digits, most significant first; a
// character that is not "0"-"9" or "A"-"F" counts as 0.
uint32_t ParseHex8(const char* chars);
// "name<AAAAAAAA:PPPP".
std::string FormatPeerName(const PeerDesc& peer);
// The library root, "/", FormatPeerName.
std::string FormatPeerRootPath(const PeerDesc& peer);
// The path inside the peer's library as it travels in requests ("\"
// separators): the text after the port digits, "\" when that is empty,
// the whole text of a path that is not remote.
std::string GetRemotePathPart(const std::string& libraryPath);
// The peer of a library path: address and port from its digits (at the
// first "<" when the form is not exact), player 0; name "QXVServer" unless
// the known servers list one at that address and port.
PeerDesc ParsePeerPath(const std::string& libraryPath);

// The library root folder and the known servers, which the path functions
// use (the list window and the application set them).
void SetLibraryRootPath(const std::string& root);
std::string LibraryRootPath();
void SetKnownServers(const std::vector<ServerListEntry>& servers);
std::vector<ServerListEntry> KnownServers();

// One 12-byte entry of a range list: u64 offset, u32 byte count.
inline constexpr int32_t kRangeEntryBytes = 12;

class CLibItem {
 public:
  CLibItem();
  ~CLibItem();  // Free
  CLibItem(const CLibItem&) = delete;
  CLibItem& operator=(const CLibItem&) = delete;

  // ---- construction ----
  // 1 made; 0 for a remote path too long for its field (the item stays
  // empty).
  int32_t SetPath(const std::string& path);
  void CopyFrom(const CLibItem& other);
  // The entry `name` of the folder item parent.
  void InitChild(const CLibItem& parent, const std::string& name);
  // The same, the entry deleted first (a file, or an empty folder).
  void InitChildReplacing(const CLibItem& parent, const std::string& name);
  // Back to an empty item: the path freed, an open file closed.
  void Free();

  bool IsLocal() const { return localPath != nullptr; }

  // ---- names ----
  // The access path: a link's target, else the item's own path.
  std::string GetPath() const;
  std::string GetFileName() const;
  std::string GetLinkTargetName() const;
  std::string GetDisplayName() const;
  std::string GetAddressText() const;
  // Whether this item lies at or below other: other's access path followed
  // by "/" or the end.
  bool IsUnder(const CLibItem& other) const;
  // Size in bytes (local: of the access path now).
  uint64_t GetSize() const;

  // ---- movie queries ----
  // 1 for a QXV movie (video "QXV0" to "QXV8"), 2 for another movie the
  // player plays (CMediaHub::CanPlay), 0 for anything else.
  int32_t GetMovieKind() const;
  // A new thumbnail of the picture at ms (-1: the first picture) fitted
  // into width x height; an opaque black width x height / 2 picture when
  // the movie cannot be opened or decoded. Never null. Local items go
  // through the process's one thumbnail playback object, one caller at a
  // time.
  std::unique_ptr<CThumbImage> MakeThumbnail(int32_t width, int32_t height, int32_t ms) const;

  // ---- file system ----
  void CreateFolder();
  // Deletes the item's own file (a link file, not the movie it names) or
  // empty folder: 1 deleted, 0 not.
  int32_t Delete();
  // Moves the item's own file (a link file itself) to the destination's
  // access path; an existing destination is refused and both stay. Nonzero
  // moved.
  int32_t MoveTo(const CLibItem& destination);
  int32_t Exists() const;
  // New items for the entries of the folder; their count.
  int32_t ListChildren(std::vector<std::unique_ptr<CLibItem>>* out) const;

  // ---- file input and output: one open file at a time ----
  int32_t OpenRead();
  int32_t OpenReadNoLink();
  int32_t OpenWrite();
  // Bytes read (0 at the end or on failure); the position advances by it.
  int64_t Read(void* buffer, int64_t count);
  // Reads each range of a list of 12-byte entries in order into the next
  // place of destination (total bytes of room). The sum of the counts, 0 as
  // soon as one read is short or the ranges exceed total; -1 for a remote
  // item whose peer does not answer.
  int64_t ReadRanges(const uint8_t* rangeList, int32_t listBytes, void* destination, int64_t total);
  int32_t Seek(int64_t offset);
  int64_t Tell();
  // Bytes written; -1 for a remote item whose peer does not answer.
  int64_t Write(const void* buffer, int64_t count);
  int32_t Close();
  // Reads count bytes at offset (the position becomes offset + bytes
  // read); a remote item asks the next 2 MB ahead when readAhead is set.
  // Bytes read, 0 on failure.
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count, bool readAhead);

  // ---- remote-only queries ----
  // Seconds per frame; -1.0 without an answer.
  double GetRemoteFrameDuration() const;
  // The peer's movie kind (0 without an answer).
  int32_t GetRemoteMovieKind() const;
  // Size and folder flag from the peer; false without an answer.
  bool GetRemoteFileInfo(uint64_t* bytes, int32_t* folder) const;
  // Whether the item is a link file on the peer, its target's size and
  // its target; false without an answer.
  bool GetRemoteLinkInfo(int32_t* link, int64_t* targetSize, std::string* target) const;

  // ---- a peer's media source (the item's movie played on its peer) ----
  // Opens the movie in a source on the peer (528): bit 0 picture, bit 1
  // sound, and the source's key through key; -1 without an answer.
  int32_t OpenRemoteSource(uint32_t* key) const;
  // The source's sound format (560) and picture format (576) with the
  // first word of the reply (format tag, FourCC); nothing changes without
  // a whole answer.
  void GetRemoteAudioFormat(uint32_t key, WaveFormatEx* format, int32_t* tag) const;
  void GetRemoteVideoFormat(uint32_t key, BitmapInfoHeader* format, uint32_t* fourcc) const;
  // Seconds (640, 656); -1.0 without an answer.
  double GetRemoteSourceDuration(uint32_t key) const;
  double GetRemoteSourcePosition(uint32_t key) const;
  // Moves the source to seconds (688), waiting five times as long as for
  // other requests.
  void SeekRemoteSource(uint32_t key, double seconds) const;
  // Another request of the source: its argument, or its payload when one
  // is given; the reply's argument in *result, its payload (at most
  // maxPayload bytes) in *replyPayload. False without an answer.
  bool AskRemoteSource(uint32_t code, uint32_t argument, const std::vector<uint8_t>* payload, int32_t* result,
                       std::vector<uint8_t>* replyPayload = nullptr, size_t maxPayload = 0) const;

  // ---- fields ----
  std::unique_ptr<CLibPath> localPath;  // present exactly for a local item
  int openFile = -1;                    // the open local file
  PeerDesc peer;
  std::string libraryPath;  // remote: the library path
  std::string linkTarget;   // remote link: its target's library path
  std::string name;         // remote: the last component
  uint64_t size = 0;        // remote: size in bytes
  int32_t isFolder = 0;     // remote: 1 for a folder
  int32_t isLink = 0;
  int64_t ownSize = 0;  // the item's own file's size (a link file's own)
  int32_t handleSlot = -1;
  int64_t position = 0;
  std::unique_ptr<ServerListEntry> serverEntry;

 private:
  int32_t OpenLocal(const std::string& path, int flags);
  int32_t SetRemote(const std::string& path);
  // The path inside the peer's library that the requests name (the peer
  // follows link files itself).
  std::string RemotePart() const;
  int32_t OpenRemote(uint32_t code, int32_t blocks);
};

}  // namespace qx::player
