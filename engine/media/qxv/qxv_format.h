// The on-disk records of QXV movies: a RIFF "AVI " file with the OpenDML
// extensions (super and standard indexes, "AVIX" parts, "dmlh"). All integers
// are little-endian; the structs mirror the bytes on disk field by field and
// are copied with memcpy or read in place from chunk data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/queue/media_format.h"

inline constexpr uint32_t kFccRiff = MakeFourCC("RIFF");
inline constexpr uint32_t kFccList = MakeFourCC("LIST");
inline constexpr uint32_t kFccAvi = MakeFourCC("AVI ");
inline constexpr uint32_t kFccAvix = MakeFourCC("AVIX");
inline constexpr uint32_t kFccRoot = MakeFourCC("ROOT");
inline constexpr uint32_t kFccHdrl = MakeFourCC("hdrl");
inline constexpr uint32_t kFccAvih = MakeFourCC("avih");
inline constexpr uint32_t kFccStrl = MakeFourCC("strl");
inline constexpr uint32_t kFccStrh = MakeFourCC("strh");
inline constexpr uint32_t kFccStrf = MakeFourCC("strf");
inline constexpr uint32_t kFccIndx = MakeFourCC("indx");
inline constexpr uint32_t kFccOdml = MakeFourCC("odml");
inline constexpr uint32_t kFccDmlh = MakeFourCC("dmlh");
inline constexpr uint32_t kFccMovi = MakeFourCC("movi");
inline constexpr uint32_t kFccIx00 = MakeFourCC("ix00");
inline constexpr uint32_t kFccIx01 = MakeFourCC("ix01");
inline constexpr uint32_t kFccIdx1 = MakeFourCC("idx1");
inline constexpr uint32_t kFccJunk = MakeFourCC("JUNK");
inline constexpr uint32_t kFccVids = MakeFourCC("vids");
inline constexpr uint32_t kFccAuds = MakeFourCC("auds");
inline constexpr uint32_t kFcc7Fxx = MakeFourCC("7Fxx");

// Data chunk ids of the two stream numbers.
inline constexpr uint32_t kFcc00db = MakeFourCC("00db");
inline constexpr uint32_t kFcc00dc = MakeFourCC("00dc");
inline constexpr uint32_t kFcc00wb = MakeFourCC("00wb");
inline constexpr uint32_t kFcc01db = MakeFourCC("01db");
inline constexpr uint32_t kFcc01dc = MakeFourCC("01dc");
inline constexpr uint32_t kFcc01wb = MakeFourCC("01wb");

// Compression codes QXV0..QXV8 ("QXV" and one digit).
inline constexpr uint32_t QxvFourCC(int32_t digit) {
  return MakeFourCC("QXV0") + (static_cast<uint32_t>(digit) << 24);
}
// True for "QXV0" .. "QXV8".
inline constexpr bool IsQxvCompression(uint32_t fcc) {
  return (fcc & 0x00FFFFFFu) == (MakeFourCC("QXV0") & 0x00FFFFFFu) && (fcc >> 24) >= '0' && (fcc >> 24) <= '8';
}

// The nine codec types of the writer, numbered as CreateQxv takes them.
enum QxvCodecType : int32_t {
  kQxvBlock420 = 0,      // "QXV1": raw 2x2-block 4:2:0
  kQxvRgb24 = 1,         // "QXV0": raw RGB24
  kQxvDct = 2,           // "QXV2": DCT, first layout
  kQxvDctPlus = 3,       // "QXV3": motion-compensated DCT, first layout
  kQxvBlock420Pred = 4,  // "QXV5": 2x2-block 4:2:0 with left prediction
  kQxvRgb24Pred = 5,     // "QXV4": RGB24 with left prediction
  kQxvDct2 = 6,          // "QXV6": DCT, second layout
  kQxvDctPlus2 = 7,      // "QXV7": motion-compensated DCT, second layout
  kQxvRgba = 8,          // "QXV8": raw 32-bit pixels with alpha
};
inline constexpr int32_t kQxvCodecTypes = 9;

// Compression code of the video format of a codec type (0..8).
uint32_t QxvCompressionForCodec(int32_t codecType);
// Stream handler code recorded in the video stream header ("QXV0" for the
// first generation 0..2, "QXV4" for the rest).
uint32_t QxvHandlerForCodec(int32_t codecType);
// Codec type of the compression code of a file being read: QXV0..QXV8, or
// the legacy code "3333" of the first 2x2-block coding (codec type 0); -1 for
// any other.
int32_t QxvCodecForReading(uint32_t fcc);
inline constexpr bool IsDctCodec(int32_t t) {
  return t == 2 || t == 3 || t == 6 || t == 7;
}
// The raw codings in the 2x2-block 4:2:0 layout, and in RGB24.
inline constexpr bool IsBlockCodec(int32_t t) {
  return t == kQxvBlock420 || t == kQxvBlock420Pred;
}
inline constexpr bool IsRgb24Codec(int32_t t) {
  return t == kQxvRgb24 || t == kQxvRgb24Pred;
}

// Flag bits of the second word of a video payload.
inline constexpr uint32_t kPayloadKey = 0x20000000u;
inline constexpr uint32_t kPayloadBlockLayout = 0x40000000u;
inline constexpr uint32_t kPayloadHuffman = 0x80000000u;
inline constexpr uint32_t kPayloadLengthMask = 0x1FFFFFFFu;
// Coder word of a video payload.
inline constexpr int32_t kCoderStored = 0;
inline constexpr int32_t kCoderHuffman1 = 1;
inline constexpr int32_t kCoderHuffman8 = 8;

// Delta frame run-length words.
inline constexpr uint32_t kRunWord = 0x77000000u;
inline constexpr uint32_t kRunMax = 0x00FFFFFFu;

// Index entry size bit of a delta (not key) chunk.
inline constexpr uint32_t kIndexDeltaBit = 0x80000000u;
// idx1 flag of key frames and audio chunks.
inline constexpr uint32_t kIdx1KeyFrame = 0x10u;
// avih dwFlags: has index, trust chunk type.
inline constexpr uint32_t kAvihFlags = 0x810u;

// Entries of a super index and of a standard index chunk.
inline constexpr int32_t kSuperIndexEntries = 2048;
inline constexpr int32_t kStdIndexEntries = 4096;
inline constexpr uint32_t kIndexChunkData = 32792;      // data bytes of both index chunks
inline constexpr uint32_t kStdIndexChunkBytes = 32800;  // a standard index chunk with its header
// A "movi" list this large or larger is closed before the next data chunk.
inline constexpr uint32_t kPartSizeLimit = 0x7F000000u;

#pragma pack(push, 2)

struct AviMainHeader {  // "avih", 56 bytes
  uint32_t dwMicroSecPerFrame;
  uint32_t dwMaxBytesPerSec;
  uint32_t dwPaddingGranularity;
  uint32_t dwFlags;
  uint32_t dwTotalFrames;
  uint32_t dwInitialFrames;
  uint32_t dwStreams;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwReserved[4];
};

struct AviStreamHeader {  // "strh", 56 bytes
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwFlags;
  uint16_t wPriority;
  uint16_t wLanguage;
  uint32_t dwInitialFrames;
  uint32_t dwScale;
  uint32_t dwRate;
  uint32_t dwStart;
  uint32_t dwLength;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwQuality;
  uint32_t dwSampleSize;
  int16_t rcFrame[4];
};

struct AviSuperIndexEntry {
  uint64_t qwOffset;  // file offset of the standard index chunk header
  uint32_t dwSize;    // the whole standard index chunk
  uint32_t dwDuration;
};

struct AviSuperIndex {      // "indx" data, 32792 bytes
  uint16_t wLongsPerEntry;  // 4
  uint8_t bIndexSubType;    // 0
  uint8_t bIndexType;       // 0: index of indexes
  uint32_t nEntriesInUse;
  uint32_t dwChunkId;
  uint32_t dwReserved[3];
  AviSuperIndexEntry aIndex[kSuperIndexEntries];
};

struct AviStdIndexEntry {
  uint32_t dwOffset;  // chunk data offset minus qwBaseOffset
  uint32_t dwSize;    // payload size; bit 31 for a delta frame
};

struct AviStdIndex {        // "ix00" / "ix01" data, 32792 bytes
  uint16_t wLongsPerEntry;  // 2
  uint8_t bIndexSubType;    // 0
  uint8_t bIndexType;       // 1: index of chunks
  uint32_t nEntriesInUse;
  uint32_t dwChunkId;
  uint64_t qwBaseOffset;
  uint32_t dwReserved;
  AviStdIndexEntry aIndex[kStdIndexEntries];
};

struct AviIdx1Entry {  // one legacy index entry
  uint32_t ckid;
  uint32_t dwFlags;
  uint32_t dwChunkOffset;  // absolute file offset of the chunk header
  uint32_t dwChunkLength;
};

struct OdmlHeader {  // "dmlh", 248 bytes
  uint32_t dwTotalFrames;
  uint32_t dwReserved[61];
};

#pragma pack(pop)

static_assert(sizeof(AviMainHeader) == 56);
static_assert(sizeof(AviStreamHeader) == 56);
static_assert(sizeof(AviSuperIndex) == kIndexChunkData);
static_assert(sizeof(AviStdIndex) == kIndexChunkData);
static_assert(offsetof(AviStdIndex, qwBaseOffset) == 12);
static_assert(sizeof(AviIdx1Entry) == 16);
static_assert(sizeof(OdmlHeader) == 248);

// True when an audio format of `size` bytes is QX-ADPCM.
bool IsQxAdpcmFormat(const void* format, size_t size);
