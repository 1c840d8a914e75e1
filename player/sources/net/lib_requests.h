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

#include "engine/queue/media_format.h"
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
  ReqOpenSource = 528,
  ReqGetAudioFormat = 560,
  ReqGetVideoFormat = 576,
  ReqStartSource = 592,
  ReqReadAudio = 608,
  MsgAudioData = 609,
  ReqReadVideoFrame = 624,
  MsgVideoFrame = 625,
  ReqGetSourceDuration = 640,
  ReqGetSourcePosition = 656,
  ReqPauseSource = 672,
  ReqSeekSource = 688,
  ReqCloseSource = 704,
  ReqGetFramePicture = 720,
  ReqGetSourceAudioLevels = 736,
  ReqStartTranscode = 752,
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

// ---- media source requests ----

// A payload of n u32 fields (608 {key, byte count, coded flag}, 624 {key,
// buffer size}, 688 {key, position in ms}, 720 {key, width, height}, 752
// {key, coding, height code, rate code}): exactly n x 4 bytes.
std::vector<uint8_t> WriteU32Fields(const std::vector<uint32_t>& fields);
bool ReadU32Fields(const uint8_t* p, size_t n, size_t count, uint32_t* fields);

// 529: int32 result (-1, or bit 0 video, bit 1 sound), u32 source key.
struct OpenSourceReply {
  int32_t result = -1;
  uint32_t key = 0;
  std::vector<uint8_t> Write() const;
  bool Read(const uint8_t* p, size_t n);
};

// 561 (22 bytes): int32 format tag, the 18-byte sound format.
std::vector<uint8_t> WriteAudioFormatReply(int32_t tag, const WaveFormatEx& format);
bool ReadAudioFormatReply(const uint8_t* p, size_t n, int32_t* tag, WaveFormatEx* format);
// 577 (44 bytes): u32 FourCC, the 40-byte picture format.
std::vector<uint8_t> WriteVideoFormatReply(uint32_t fourcc, const BitmapInfoHeader& format);
bool ReadVideoFormatReply(const uint8_t* p, size_t n, uint32_t* fourcc, BitmapInfoHeader* format);

// 609: u32 block counter, u32 coded flag, the sound (PCM, or one QX-ADPCM
// block when coded); no payload when nothing came.
struct AudioDataMessage {
  uint32_t counter = 0;
  uint32_t coded = 0;
  const uint8_t* data = nullptr;  // into the payload read
  size_t bytes = 0;
  bool Read(const uint8_t* p, size_t n);
};

// 625: u32 media time in ms, u32 key flag, u32 byte count n, n bytes of
// one QXV DCT frame (n within the payload); no payload when no frame came.
struct VideoFrameMessage {
  uint32_t timeMs = 0;
  uint32_t key = 0;
  const uint8_t* data = nullptr;  // into the payload read
  uint32_t bytes = 0;
  bool Read(const uint8_t* p, size_t n);
};

// 752's codes: coding 0 and 2 QXV-DCT+ (codec type 7), others QXV-DCT (6);
// height codes 1..5 240, 360, 480, 720, 1080 lines, others 0 (the
// source's); rate codes 1..5 25, 20, 15, 10, 5 frames per second, others 0.
int32_t TranscodeCodecType(uint32_t coding);
int32_t TranscodeHeight(uint32_t code);
int32_t TranscodeRate(uint32_t code);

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
