// The building blocks of QXV video payloads: left-neighbour prediction,
// run-length words of delta frames, the intra size estimate, and the packing
// of data into a payload (stored, Huffman in one stream, or Huffman in eight
// independently decodable segments).
//
// Payload: int32 coder (0 stored, 1 one stream, 8 eight segments); uint32
// flags | length L (bits 0..28); coder 0: L data bytes; coder 1 and 8: uint32
// decoded length D, then from bit 96 the code table and the codes (L counts
// the bytes from offset 8 to the last byte the codes touch); coder 8: eight
// int32 start bits at offset 8 + L, the payload made even.
#pragma once

#include <cstdint>

class CHuffmanCoder;
struct HuffmanCode;

// Bytes of the eight start bits that follow a segmented payload's codes.
inline constexpr int32_t kSegmentTableBytes = 32;
// Spare bytes a payload buffer needs beyond max(D, length) + 8 for the
// header, the largest code table and the segment start bits.
inline constexpr int64_t kPayloadSlack = 1024;

// out[i] = in[i] - in[i - distance] (mod 256) for i >= distance, in[i] below.
void LeftPredict(const uint8_t* in, int32_t length, int32_t distance, uint8_t* out);
// The inverse: adds each byte's left neighbour back, in place.
void LeftUnpredict(uint8_t* data, int32_t length, int32_t distance);

// Run-length words of a difference of `length` bytes read as little-endian
// 32-bit words (the last one zero-padded). out needs room for
// MaxRunLengthBytes(length). Returns the bytes written.
int64_t BuildRunLengthWords(const uint8_t* difference, int64_t length, uint8_t* out);
inline constexpr int64_t MaxRunLengthBytes(int64_t length) {
  return 8 * ((length + 3) / 4);
}
// Expands run-length words back into the difference bytes (length bytes).
// False when the words are malformed or do not fill exactly `length` bytes
// (rounded up to whole words).
bool ExpandRunLengthWords(const uint8_t* words, int64_t wordBytes, uint8_t* difference, int64_t length);
// Adds the difference the words describe to a picture of length bytes in
// place (or subtracts it), bytewise modulo 256, in one pass that skips runs
// of zero. False for malformed words, as above; the picture may then be
// partly changed.
bool ApplyRunLengthWords(const uint8_t* words, int64_t wordBytes, uint8_t* picture, int64_t length, bool subtract);

// Estimated coded bytes of data under canonical Huffman codes: the sum of the
// code lengths of all bytes / 8, without table, header or segment starts.
// Leaves the coder holding the canonical codes of data (table filled).
int64_t EstimateHuffmanBytes(const uint8_t* data, int32_t length, CHuffmanCoder* coder, HuffmanCode* table);

// Writes the code table and the codes of data in eight segments at bit 96 of
// payload (at most capacity bytes). starts receive each segment's start bit.
// When codesBuilt is false the codes are built first (canonical, or the
// frequency form when canonical is false). Returns the bytes up to and
// including the last bit used, header included, or -1 when that would not be
// below length.
int32_t HuffmanPackSegments(int32_t length, const uint8_t* data, uint8_t* payload, CHuffmanCoder* coder, bool canonical,
                            bool codesBuilt, HuffmanCode* table, int64_t capacity, int32_t starts[8]);

// The stored payload {0, length | flags, data}; returns length + 8.
int32_t StorePayload(const uint8_t* data, int32_t length, uint32_t flags, uint8_t* payload);
// Eight-segment payload {8, (coded - 8) | flags, D, codes, starts}, or the
// stored one when packing does not shrink the data. huffmanBit adds bit 31 to
// a packed payload (the raw codings). Returns the payload size.
int32_t PackSegmentsPayload(const uint8_t* data, int32_t length, uint32_t flags, bool huffmanBit, bool canonical,
                            bool codesBuilt, CHuffmanCoder* coder, HuffmanCode* table, uint8_t* payload,
                            int64_t capacity);
// One-stream payload with canonical codes: blocks of 256 bytes or less are
// stored; otherwise {1, flags | (coded - 8), length, codes} when smaller, else
// stored. flags = key bit when key. Returns the payload size.
int32_t PackBlock(const uint8_t* data, int32_t length, uint8_t* payload, int32_t key, CHuffmanCoder* coder,
                  HuffmanCode* table, int64_t capacity);
