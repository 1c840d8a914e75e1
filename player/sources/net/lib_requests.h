// The requests of library sharing: their codes and the payloads of requests
// and replies, written and read field by field by both sides (the server,
// CLibServer, and the client). Integers are little-endian; offsets and
// positions int64; paths travel as UTF-16LE without terminator and are
// UTF-8 here. Every Read takes the payload as outside input: it checks each
// field against the bytes given and against the limits below, and returns
// false when the payload does not hold a well-formed request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "player/sources/net/net_records.h"

namespace qx::player {

enum LibRequestCode : uint32_t {
  ReqListFolder = 256,
  ReqOpenRead = 258,
  ReqOpenWrite = 260,
  ReqReadNext = 262,
  ReqWriteData = 264,
  ReqSeekFile = 266,
  ReqTellFile = 268,
  ReqCloseFile = 270,
  ReqGetFileInfo = 272,
  ReqReadAt = 288,
  ReqPrefetch = 304,
  MsgPrefetchData = 305,
  ReqDeleteItem = 320,
  ReqCreateFolder = 336,
  ReqItemExists = 352,
  ReqMoveItem = 368,
  ReqGetMovieKind = 384,
  ReqMakeThumbnail = 400,
  ReqReadRanges = 416,
  ReqGetFrameDuration = 512,
  MsgFrameDurationUs = 800,
  ReqGetMacAddress = 768,
  ReqSleepHost = 784,
  ReqGetLinkInfo = 816,
  ReqOpenReadNoLink = 818,
  ReqMakeLink = 820,
};

// The most bytes one read, range list or prefetch may ask for: what one
// message carries (a prefetch's data travels behind a 16-byte head).
inline constexpr uint32_t kMaxLibReadBytes = kMaxMessageBytes;
inline constexpr uint32_t kPrefetchHeadBytes = 16;
inline constexpr uint32_t kMaxPrefetchBytes = kMaxMessageBytes - kPrefetchHeadBytes;
inline constexpr uint32_t kRangeBytes = 12;

// ---- paths ----

// The UTF-16LE bytes of a path (no terminator).
std::vector<uint8_t> EncodeWirePath(const std::string& path);
// The path of n bytes of UTF-16LE; false for an odd count or a surrogate
// without its partner. A NUL is kept (the server refuses it).
bool DecodeWirePath(const uint8_t* bytes, size_t n, std::string* path);

// ---- request payloads ----

// 262 ReadNext: u32 handle, u32 byte count (at most kMaxLibReadBytes).
struct ReadNextRequest {
  uint32_t handle = 0;
  uint32_t count = 0;
  std::vector<uint8_t> Write() const;
  bool Read(const uint8_t* p, size_t n);
};

// 264 WriteData: u32 handle, u32 byte count k, k bytes (k within the
// payload). data points into the payload read.
struct WriteDataRequest {
  uint32_t handle = 0;
  const uint8_t* data = nullptr;
  uint32_t count = 0;
  static std::vector<uint8_t> Write(uint32_t handle, const uint8_t* bytes, uint32_t count);
  bool Read(const uint8_t* p, size_t n);
};

// 266 SeekFile: u32 handle, int64 position.
struct SeekRequest {
  uint32_t handle = 0;
  int64_t position = 0;
  std::vector<uint8_t> Write() const;
  bool Read(const uint8_t* p, size_t n);
};

// 288 ReadAt and 304 Prefetch: u32 handle, int64 offset, u32 byte count
// (ReadAt at most kMaxLibReadBytes, Prefetch kMaxPrefetchBytes; a
// prefetch's 0 cancels).
struct RangeRequest {
  uint32_t handle = 0;
  int64_t offset = 0;
  uint32_t count = 0;
  std::vector<uint8_t> Write() const;
  bool Read(const uint8_t* p, size_t n, uint32_t maxCount);
};

// 368 MoveItem: u32 a, u32 b, a bytes source path, b bytes destination.
struct MoveRequest {
  std::string source;
  std::string destination;
  std::vector<uint8_t> Write() const;
  bool Read(const uint8_t* p, size_t n);
};

// 400 MakeThumbnail: the path (all but the last 12 bytes), u32 width, u32
// height (each 1 to 4096), int32 time in ms.
struct ThumbnailRequest {
  std::string path;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t timeMs = 0;
  std::vector<uint8_t> Write() const;
  bool Read(const uint8_t* p, size_t n);
};

// 416 ReadRanges: u32 handle, u32 total, then whole 12-byte ranges {int64
// offset, u32 count}; the total at most kMaxLibReadBytes and the counts
// adding up to no more than it.
struct RangesRequest {
  struct Range {
    int64_t offset = 0;
    uint32_t count = 0;
  };
  uint32_t handle = 0;
  uint32_t total = 0;
  std::vector<Range> ranges;
  std::vector<uint8_t> Write() const;
  bool Read(const uint8_t* p, size_t n);
};

// ---- reply payloads ----

// 257: u32 count, then entries {u32 m, m bytes UTF-16 name, u64 size, u32
// folder flag}.
struct ListingEntry {
  std::string name;
  uint64_t size = 0;
  uint32_t folder = 0;
};
std::vector<uint8_t> WriteListing(const std::vector<ListingEntry>& entries);
bool ReadListing(const uint8_t* p, size_t n, std::vector<ListingEntry>* entries);

// 273: u64 size, u32 folder flag.
struct FileInfoReply {
  uint64_t size = 0;
  uint32_t folder = 0;
  std::vector<uint8_t> Write() const;
  bool Read(const uint8_t* p, size_t n);
};

// 305: u32 handle, int64 offset, u32 count n, n bytes.
struct PrefetchDataMessage {
  uint32_t handle = 0;
  int64_t offset = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> Write() const;
  bool Read(const uint8_t* p, size_t n);
};

// 817: u32 0; or u32 1, u32 target size (low 32 bits), UTF-16 target with
// its terminator.
struct LinkInfoReply {
  uint32_t isLink = 0;
  uint32_t targetSize = 0;
  std::string target;
  std::vector<uint8_t> Write() const;
  bool Read(const uint8_t* p, size_t n);
};

// 269 (int64 position) and 769 (u64 hardware address).
std::vector<uint8_t> WriteU64(uint64_t v);
bool ReadU64(const uint8_t* p, size_t n, uint64_t* v);

}  // namespace qx::player
