// CHuffmanCoder: the byte Huffman coder that packs QXV video payloads.
//
// A payload is packed as a code table followed by the codes of its bytes,
// written least significant bit first (bit i of a buffer is bit i % 8 of
// byte i / 8). The table comes in two forms: the scaled byte frequencies,
// from which the reader rebuilds the same tree with the same tie-breaks, or
// the canonical code lengths. The codes are laid out in one run or in eight
// bit-contiguous segments whose start bits the movie engine stores, so that
// readers can decode the segments on several threads at once.
//
// Every reader takes the size of its buffer and checks against it: a damaged
// table (an incomplete or over-full code, a stream that runs out, a start bit
// outside the buffer) is reported, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// One entry of a code table: the low `length` bits of `code` are written at
// the current bit position, bit 0 first. Bit 0 is the branch taken at the
// root (1 = child1). Length 0: the byte does not occur.
struct HuffmanCode {
  uint32_t code;
  int32_t length;
};

// Longest code the writers produce. Deeper trees (from files written before
// lengths were limited) are still read and decoded.
constexpr int32_t kHuffmanMaxCodeLength = 24;

class CHuffmanCoder {
 public:
  CHuffmanCoder();
  ~CHuffmanCoder();
  CHuffmanCoder(const CHuffmanCoder&) = delete;
  CHuffmanCoder& operator=(const CHuffmanCoder&) = delete;

  // Counts the bytes of data, builds the tree and fills table[256]. With
  // canonical set the codes are the canonical codes of the tree's lengths.
  // No code is longer than kHuffmanMaxCodeLength: when the tree would be
  // deeper, the counts are flattened until it fits, and the frequency table
  // holds the flattened counts. An empty input gives an empty tree (every
  // length 0). Returns true.
  bool BuildCodes(const uint8_t* data, size_t length, bool canonical, HuffmanCode table[256]);

  // Writes the frequency form of the current tree at *bitPos (bits below it
  // in that byte are kept, the rest of the byte cleared) and advances
  // *bitPos. Returns the table's size in bytes from the byte at *bitPos,
  // rounded up; -1 when it does not fit into the capacity bytes of buffer or
  // the tree is canonical (its codes are not the ones the counts give).
  int32_t WriteTable(uint8_t* buffer, size_t capacity, int64_t* bitPos) const;
  // Writes the code-length form likewise. False when it does not fit or the
  // tree is not canonical.
  bool WriteCanonicalTable(uint8_t* buffer, size_t capacity, int64_t* bitPos) const;

  // Read a table of the named form from the size bytes at data, starting at
  // *bitPos; rebuild the tree and the decode table and advance *bitPos.
  // False (the coder then holds an empty tree) when the table runs past the
  // buffer or does not describe a complete code.
  bool ReadTable(const uint8_t* data, size_t size, int64_t* bitPos);
  bool ReadCanonicalTable(const uint8_t* data, size_t size, int64_t* bitPos);

  // Decodes exactly count bytes into out from the codes starting at bitPos
  // in the size bytes at data; writes nothing beyond out[count - 1]. Uses
  // the table of the last ReadTable or ReadCanonicalTable (false after a
  // BuildCodes). False when bitPos lies outside the buffer, the codes run
  // past its end or hit a branch the tree does not have (out then holds
  // partial output). Only reads the coder: several threads may decode at
  // once from one table.
  bool Decode(const uint8_t* data, size_t size, int64_t bitPos, uint8_t* out, size_t count) const;

  // Decodes count bytes laid out in segmentCount segments (see
  // HuffmanSegmentSpan) whose codes start at startBits[i].
  bool DecodeSegments(const uint8_t* data, size_t size, const int64_t* startBits, int32_t segmentCount, uint8_t* out,
                      size_t count) const;

  // The code table of the current tree (after BuildCodes or a table read).
  // Codes deeper than 32 bits keep their length and the low 32 bits.
  void GetCodes(HuffmanCode table[256]) const;
  // Root of the current tree; -1 when it is empty.
  int32_t Root() const;

  struct Tables;  // nodes, lengths, decode table; see huffman_coder.cpp

 private:
  int32_t BuildTree();
  bool MakeCanonicalCodes();
  void CountBytes(const uint8_t* data, size_t length);
  int32_t DeriveCodes();
  void BuildDecodeTable();
  void Clear();

  std::unique_ptr<Tables> t_;
};

// Segment i of segmentCount (1 or 8) covers out[*start .. *start + *length):
// every segment but the last takes total / segmentCount bytes, the last the
// rest (total 100 in 8 segments: 12 x 7, then 16).
void HuffmanSegmentSpan(size_t total, int32_t segmentCount, int32_t index, size_t* start, size_t* length);

// Writes the codes of data at *bitPos (bits below it in that byte are kept,
// bits above cleared) and advances *bitPos. Up to 8 bytes after the last one
// written may be cleared too, within capacity. False when the codes do not
// fit into capacity bytes, or a byte has no code or one longer than 32 bits.
bool HuffmanWriteCodes(const HuffmanCode table[256], const uint8_t* data, size_t length, uint8_t* buffer,
                       size_t capacity, int64_t* bitPos);

// Writes the codes of data in segmentCount bit-contiguous segments,
// recording each segment's start bit in startBits[i].
bool HuffmanEncodeSegments(const HuffmanCode table[256], const uint8_t* data, size_t length, int32_t segmentCount,
                           uint8_t* buffer, size_t capacity, int64_t* bitPos, int64_t* startBits);
