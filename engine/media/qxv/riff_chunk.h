// The header part of a RIFF file as an in-memory tree of chunks, and the
// probing functions built on it (is it RIFF AVI, is it a QXV movie, what do
// its headers say).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/media/qxv/qxv_format.h"

// One chunk or list. The first three fields lie like the chunk header on
// disk, so a node's first 8 bytes (12 for a list) are its header.
struct RiffChunk {
  uint32_t fourcc = 0;               // chunk id; "RIFF" or "LIST" for lists
  uint32_t size = 0;                 // the size field (lists: type + children with headers and pads)
  uint32_t listType = 0;             // lists only; "ROOT" for the root
  int64_t offset = 0;                // file offset of the chunk header
  std::vector<RiffChunk*> children;  // owned
  uint8_t* data = nullptr;           // owned copy of `size` bytes, or null when the data stays in the file

  RiffChunk() = default;
  ~RiffChunk();  // frees the subtree and the data
  RiffChunk(const RiffChunk&) = delete;
  RiffChunk& operator=(const RiffChunk&) = delete;

  bool IsList() const { return fourcc == kFccRiff || fourcc == kFccList; }
  int32_t ChildCount() const { return static_cast<int32_t>(children.size()); }

  // A new empty root: "LIST" "ROOT", size 0, offset -12.
  static RiffChunk* NewRoot();
  // A new list node, and a chunk node with `size` zeroed data bytes (none when withData is false).
  static RiffChunk* NewList(uint32_t fourcc, uint32_t listType);
  static RiffChunk* NewChunk(uint32_t fourcc, uint32_t size, bool withData = true);
  // Frees a node and its subtree (null is allowed).
  static void Free(RiffChunk* node);

  // Appends a child (owned from now on) and returns it.
  RiffChunk* AddChild(RiffChunk* child);
  // Replaces the data by a copy of `size` bytes.
  void SetData(const void* bytes, uint32_t size);

  // Depth-first pre-order search. A list matches by its list type, any other
  // node by its fourcc. Each match decrements *counter; the match that finds
  // it at 1 is returned.
  RiffChunk* Find(uint32_t name, int32_t* counter);
  // The occurrence-th match (1 = first), or null.
  RiffChunk* Find(uint32_t name, int32_t occurrence = 1);

  // Sets this node's offset to start and recomputes the sizes and offsets of
  // the subtree. A node without children keeps its size.
  void UpdateLayout(int64_t start);
};

// One byte range of a source: offset and length.
struct RiffRange {
  int64_t offset = 0;
  uint32_t bytes = 0;
};

// Where the header walk and the index loader read from: positional reads of
// a source of known size (a file, a library item, a peer's file). Nothing at
// or past `size` is asked for.
struct RiffSource {
  void* arg = nullptr;
  // Reads n bytes at offset into dst; true only when all n were read.
  bool (*readAt)(void* arg, int64_t offset, void* dst, size_t n) = nullptr;
  // Optional: reads the ranges in order into consecutive places of dst in
  // one request; true only when every byte was read. Null: range by range
  // through readAt.
  bool (*readRanges)(void* arg, const RiffRange* ranges, int32_t count, void* dst) = nullptr;
  int64_t size = 0;

  bool ReadAt(int64_t offset, void* dst, size_t n) const;
  bool ReadRanges(const RiffRange* ranges, int32_t count, void* dst) const;
  // A source over an open file descriptor (pread; size from fstat, -1 when
  // that fails).
  static RiffSource ForFd(int fd);
};

// Reads the first RIFF part of a source from byte `start` on. Returns an
// empty root when the bytes do not start with "RIFF", null when the RIFF
// type is not "AVI " or a read fails. Without descend the "movi" list is
// kept as a childless node and everything after it in its parent is
// skipped. *end (may be null) receives the position after the walk.
RiffChunk* ReadRiffTree(const RiffSource& source, int64_t start, bool descend, int64_t* end = nullptr);
// The same on an open file descriptor positioned at the start; the
// descriptor is left after the walk.
RiffChunk* ReadRiffTree(int fd, bool descend);

#pragma pack(push, 4)
// The header summary of a RIFF AVI file (260 bytes). Bytes no stream fills are 0.
struct MovieInfo {
  int32_t videoStream;  // -1 when there is none
  int32_t audioStream;  // -1 when there is none
  int32_t totalFrames;  // "dmlh" when present, else "avih"
  AviMainHeader mainHeader;
  AviStreamHeader videoHeader;
  AviStreamHeader audioHeader;
  uint8_t audioFormat[40];  // WaveFormatEx (18 bytes), or all 40 when its cbSize is above 21
  BitmapInfoHeader videoFormat;
};
#pragma pack(pop)
static_assert(sizeof(MovieInfo) == 260);

// 1 when the file's first 12 bytes are "RIFF", any size, "AVI ".
int32_t IsRiffAviFile(const char* path);
// 1 when ReadMovieInfo succeeds and the video compression is QXV0..QXV8.
int32_t IsQxvFile(const char* path);
// A new summary that the caller frees with FreeMovieInfo, or null when the
// file is not RIFF AVI or a needed header is missing or malformed.
MovieInfo* ReadMovieInfo(const char* path);
// The same over a byte source.
MovieInfo* ReadMovieInfo(const RiffSource& source);
void FreeMovieInfo(MovieInfo* info);
