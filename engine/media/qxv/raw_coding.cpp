/*
 * Prepares video data for a payload, packs it, and takes the run-length form apart again. Left
 * prediction and run-length words reshape the bytes; the packing functions then write them as
 * Huffman codes or as plain bytes behind a short header. Expanding and applying run-length words
 * share one walker that checks the words and differ in the callbacks they give it. Packing is
 * tried directly in the payload buffer, and StorePayload writes over that attempt when it fails or
 * saves nothing. No state is kept here: the coder and the code table come from the caller, which
 * may pass codes built earlier.
 */
#include "engine/media/qxv/raw_coding.h"

#include <cstring>

#include "engine/media/qxv/qxv_format.h"
#include "engine/pixel/delta.h"
#include "engine/pixel/huffman/huffman_coder.h"

namespace {

// memcpy lets p have any alignment. The bytes go out in machine order, so the little-endian format
// relies on a little-endian machine.
void Put32(uint8_t* p, uint32_t v) {
  memcpy(p, &v, 4);
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Word i of a byte run of `length` bytes, the last one zero-padded.
uint32_t WordAt(const uint8_t* p, int64_t length, int64_t i) {
  int64_t at = i * 4;
  if (at + 4 <= length) return Get32(p + at);
  // Reached only for a partial last word: with length 10, word 2 starts at byte 8 and takes 2
  // bytes, so nothing past the run is read.
  uint8_t tail[4] = {0, 0, 0, 0};
  memcpy(tail, p + at, static_cast<size_t>(length - at));
  return Get32(tail);
}

// A data word with the marker's top byte cannot stand bare in the output, because the walker would
// take it for a run header.
bool InEscapeRange(uint32_t w) {
  return (w & 0xFF000000u) == kRunWord;
}

}  // namespace

void LeftPredict(const uint8_t* in, int32_t length, int32_t distance, uint8_t* out) {
  int32_t head = length < distance ? length : distance;
  // The first `distance` bytes have no left neighbour and go out unchanged. in and out must not
  // overlap.
  memcpy(out, in, static_cast<size_t>(head));
  if (length > distance) SubtractPicture(in + distance, in, out + distance, length - distance);
}

void LeftUnpredict(uint8_t* data, int32_t length, int32_t distance) {
  // The order must be ascending, since each sum needs the neighbour already restored: with
  // distance 1, the bytes 5, 2, 255 become 5, 7, 6.
  for (int32_t i = distance; i < length; ++i) data[i] = static_cast<uint8_t>(data[i] + data[i - distance]);
}

// The words A A A B become marker|3, A, B. A word costs at most 8 output bytes, when it is a lone
// word in the escape range; a run of two or more also takes 8 in total. This is the bound
// MaxRunLengthBytes gives.
int64_t BuildRunLengthWords(const uint8_t* difference, int64_t length, uint8_t* out) {
  const int64_t words = (length + 3) / 4;
  uint8_t* o = out;
  int64_t i = 0;
  while (i < words) {
    const uint32_t w = WordAt(difference, length, i);
    int64_t run = 1;
    while (i + run < words && run < kRunMax && WordAt(difference, length, i + run) == w) ++run;
    if (run == 1) {
      if (InEscapeRange(w)) {
        // A lone word that looks like a marker is written as a run of one, so that the walker
        // reads it as a value.
        Put32(o, kRunWord | 1);
        o += 4;
      }
    } else {
      Put32(o, kRunWord | static_cast<uint32_t>(run));
      o += 4;
    }
    Put32(o, w);
    o += 4;
    i += run;
  }
  return o - out;
}

namespace {

// Walks run-length words that describe `want` words: literal(index, word)
// for a single word, run(index, count, value) for a run. False when the
// words are malformed or do not describe exactly `want` words; the callbacks
// never see a word index at or past want.
template <typename Literal, typename Run>
bool WalkRunLengthWords(const uint8_t* words, int64_t wordBytes, int64_t want, Literal literal, Run run) {
  if (wordBytes % 4 != 0) return false;
  const int64_t count = wordBytes / 4;
  int64_t filled = 0;
  int64_t i = 0;
  while (i < count) {
    uint32_t w = Get32(words + 4 * i++);
    if (!InEscapeRange(w)) {
      if (filled >= want) return false;
      literal(filled++, w);
      continue;
    }
    // A run header must be followed by its value; a stream that ends between the two is malformed.
    if (i >= count) return false;
    uint32_t value = Get32(words + 4 * i++);
    int64_t n = w & kRunMax;
    // Checked before the callback runs, because the callbacks write without checking the index
    // themselves. A count of zero passes and fills nothing.
    if (n > want - filled) return false;
    if (n) run(filled, n, value);
    filled += n;
  }
  return filled == want;
}

// Bytewise sums and differences of packed words, each byte modulo 256.
inline uint64_t AddBytes64(uint64_t a, uint64_t b) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // The low seven bits are added with the top bits cleared, so no carry crosses into the next
  // byte; the XOR then puts the top bits in. For 0xFF + 0x01: 0x7F + 0x01 = 0x80, XOR 0x80 gives
  // 0x00.
  return ((a & ~kHigh) + (b & ~kHigh)) ^ ((a ^ b) & kHigh);
}
inline uint64_t SubtractBytes64(uint64_t a, uint64_t b) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // Setting the top bit of a first gives every byte something to borrow from. For 0x00 - 0x01:
  // 0x80 - 0x01 = 0x7F, XOR 0x80 gives 0xFF.
  return ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh);
}

// Adds or subtracts one word at byte offset `at` of a picture of length
// bytes (the last word may be partial).
inline void ApplyWord(uint8_t* picture, int64_t length, int64_t at, uint32_t w, bool subtract) {
  if (at + 4 <= length) {
    uint32_t a = Get32(picture + at);
    Put32(picture + at, static_cast<uint32_t>(subtract ? SubtractBytes64(a, w) : AddBytes64(a, w)));
    return;
  }
  // Byte k of the word is its bits 8k to 8k + 7, the same order Get32 reads, and the padding bytes
  // past the picture's end are dropped.
  for (int64_t k = 0; at + k < length; ++k) {
    uint8_t b = static_cast<uint8_t>(w >> (8 * k));
    picture[at + k] = static_cast<uint8_t>(subtract ? picture[at + k] - b : picture[at + k] + b);
  }
}

}  // namespace

bool ExpandRunLengthWords(const uint8_t* words, int64_t wordBytes, uint8_t* difference, int64_t length) {
  auto put = [&](int64_t index, uint32_t w) {
    int64_t at = index * 4;
    // The last word is cut to the bytes that exist: with length 10, word 2 writes only bytes 8 and
    // 9.
    memcpy(difference + at, &w, static_cast<size_t>(length - at < 4 ? length - at : 4));
  };
  return WalkRunLengthWords(words, wordBytes, (length + 3) / 4, put, [&](int64_t index, int64_t n, uint32_t value) {
    for (int64_t k = 0; k < n; ++k) put(index + k, value);
  });
}

bool ApplyRunLengthWords(const uint8_t* words, int64_t wordBytes, uint8_t* picture, int64_t length, bool subtract) {
  auto literal = [&](int64_t index, uint32_t w) {
    if (w) ApplyWord(picture, length, index * 4, w, subtract);
  };
  auto run = [&](int64_t index, int64_t n, uint32_t value) {
    // Runs of zero are what makes delta frames small: they change nothing.
    if (value == 0) return;
    int64_t at = index * 4, end = (index + n) * 4;
    const uint64_t v2 = uint64_t(value) | uint64_t(value) << 32;
    // The two limits differ when the run covers a partial last word. With length 10 and a run of 3
    // words, end is 12: one step of 8 bytes is done here and ApplyWord handles the last 2.
    for (; at + 8 <= end && at + 8 <= length; at += 8) {
      uint64_t a;
      memcpy(&a, picture + at, 8);
      a = subtract ? SubtractBytes64(a, v2) : AddBytes64(a, v2);
      memcpy(picture + at, &a, 8);
    }
    for (; at < end; at += 4) ApplyWord(picture, length, at, value, subtract);
  };
  return WalkRunLengthWords(words, wordBytes, (length + 3) / 4, literal, run);
}

int64_t EstimateHuffmanBytes(const uint8_t* data, int32_t length, CHuffmanCoder* coder, HuffmanCode* table) {
  uint64_t counts[256] = {};
  for (int32_t i = 0; i < length; ++i) ++counts[data[i]];
  // The codes are built as canonical, so a later packing call may skip building them only if it
  // also asks for the canonical form.
  coder->BuildCodes(data, static_cast<size_t>(length), true, table);
  uint64_t bits = 0;
  for (int s = 0; s < 256; ++s) bits += counts[s] * static_cast<uint64_t>(table[s].length);
  return static_cast<int64_t>(bits / 8);
}

int32_t HuffmanPackSegments(int32_t length, const uint8_t* data, uint8_t* payload, CHuffmanCoder* coder, bool canonical,
                            bool codesBuilt, HuffmanCode* table, int64_t capacity, int32_t starts[8]) {
  // With codesBuilt, the table and the coder must already hold codes for this same data and this
  // same form.
  if (!codesBuilt) coder->BuildCodes(data, static_cast<size_t>(length), canonical, table);
  // The codes count only while they stay below the data's own length.
  int64_t limit = capacity < length ? capacity : length;
  // The codes start at bit 96, behind 12 header bytes, so a smaller limit leaves no room for them.
  if (limit <= 12) return -1;
  int64_t bit = 96;
  bool ok = canonical ? coder->WriteCanonicalTable(payload, static_cast<size_t>(limit), &bit)
                      : coder->WriteTable(payload, static_cast<size_t>(limit), &bit) >= 0;
  if (!ok) return -1;
  int64_t startBits[8];
  if (!HuffmanEncodeSegments(table, data, static_cast<size_t>(length), 8, payload, static_cast<size_t>(limit), &bit,
                             startBits)) {
    return -1;
  }
  // Rounds up to whole bytes: an end at bit 801 gives 101 bytes.
  int64_t coded = (bit + 7) / 8;
  if (coded >= length) return -1;
  for (int i = 0; i < 8; ++i) starts[i] = static_cast<int32_t>(startBits[i]);
  return static_cast<int32_t>(coded);
}

int32_t StorePayload(const uint8_t* data, int32_t length, uint32_t flags, uint8_t* payload) {
  Put32(payload, static_cast<uint32_t>(kCoderStored));
  Put32(payload + 4, static_cast<uint32_t>(length) | flags);
  // Data that already lies in its place behind the header is not copied; memmove allows other
  // overlaps.
  if (data != payload + 8) memmove(payload + 8, data, static_cast<size_t>(length));
  return length + 8;
}

int32_t PackSegmentsPayload(const uint8_t* data, int32_t length, uint32_t flags, bool huffmanBit, bool canonical,
                            bool codesBuilt, CHuffmanCoder* coder, HuffmanCode* table, uint8_t* payload,
                            int64_t capacity) {
  int32_t starts[8];
  // Room for the start bits and one pad byte is held back from the capacity. data must not lie
  // inside payload, because coding writes there while data is still needed, both for the codes and
  // for the stored fallback.
  int32_t coded = HuffmanPackSegments(length, data, payload, coder, canonical, codesBuilt, table,
                                      capacity - kSegmentTableBytes - 1, starts);
  if (coded < 0) return StorePayload(data, length, flags, payload);
  Put32(payload, static_cast<uint32_t>(kCoderHuffman8));
  // The length counts from offset 8, so a reader finds the start bits at 8 + L. With coded = 101,
  // L is 93, the starts fill bytes 101 to 132, and a pad byte brings the size to 134.
  Put32(payload + 4, static_cast<uint32_t>(coded - 8) | flags | (huffmanBit ? kPayloadHuffman : 0u));
  Put32(payload + 8, static_cast<uint32_t>(length));
  memcpy(payload + coded, starts, kSegmentTableBytes);
  int32_t size = coded + kSegmentTableBytes;
  if (size & 1) payload[size++] = 0;
  return size;
}

int32_t PackBlock(const uint8_t* data, int32_t length, uint8_t* payload, int32_t key, CHuffmanCoder* coder,
                  HuffmanCode* table, int64_t capacity) {
  uint32_t flags = key ? kPayloadKey : 0u;
  if (length <= 256) return StorePayload(data, length, flags, payload);
  coder->BuildCodes(data, static_cast<size_t>(length), true, table);
  // Capping the limit at the data's length makes the writers give up once the codes cannot be
  // smaller. Such a failure falls through to the stored form, as does a result of exactly `length`
  // bytes.
  int64_t limit = capacity < length ? capacity : length;
  int64_t bit = 96;
  if (coder->WriteCanonicalTable(payload, static_cast<size_t>(limit), &bit) &&
      HuffmanWriteCodes(table, data, static_cast<size_t>(length), payload, static_cast<size_t>(limit), &bit)) {
    int64_t coded = (bit + 7) / 8;
    if (coded < length) {
      Put32(payload, static_cast<uint32_t>(kCoderHuffman1));
      Put32(payload + 4, flags | static_cast<uint32_t>(coded - 8));
      Put32(payload + 8, static_cast<uint32_t>(length));
      return static_cast<int32_t>(coded);
    }
  }
  return StorePayload(data, length, flags, payload);
}
