// Records shared by the files of the movie engine and its writer part (not
// part of their interfaces).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/media/qxv/frame_decode.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/riff_chunk.h"
#include "engine/pixel/dct/dct_codec.h"
#include "engine/pixel/huffman/huffman_coder.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "platform/thread.h"

// A little-endian value at any alignment.
template <typename T>
inline T LoadLe(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Buffers of the coder: 64-byte aligned, freed with qx::AlignedFree.
inline uint8_t* AllocCoderBytes(int64_t n) {
  return static_cast<uint8_t*>(qx::AlignedAlloc(static_cast<size_t>(n), 64));
}

// One job record per encoder worker, reused: job i always goes to worker i.
struct MovieFileWriter::EncoderJob {
  MovieFileWriter* owner = nullptr;
  int32_t worker = 0;
  uint8_t* converted = nullptr;  // owned by the job until handed on
  uint8_t* previous = nullptr;   // the frame before it (freed by this job once written)
  int32_t size = 0;              // converted size; 0 marks a repeat frame
  int32_t key = 0;
  int32_t sequence = 0;
};

// The buffers one encoding thread works in: each sized for the worst case of
// the movie's coding, and its own Huffman coder.
struct MovieFileWriter::WorkBuffers {
  uint8_t* scratch = nullptr;   // difference, prediction, DCT frames
  uint8_t* words = nullptr;     // run-length words, second DCT frame
  uint8_t* payload = nullptr;   // the payload written
  uint8_t* payload2 = nullptr;  // the competing payload (intra, key version)
  int64_t payloadBytes = 0;     // size of payload and payload2
  std::unique_ptr<CHuffmanCoder> coder;
  HuffmanCode table[256];

  WorkBuffers() = default;
  ~WorkBuffers();
  bool Allocate(int64_t scratchBytes, int64_t wordBytes, int64_t payloadBytes);
};

// Per-stream state of the container writer.
struct MovieFileWriter::StreamState {
  bool video = false;
  RiffChunk* strh = nullptr;
  RiffChunk* indx = nullptr;
  RiffChunk* stdIndex = nullptr;  // current standard index chunk
  int32_t stdIndexCount = 0;
  uint32_t largest = 0;
  AviStreamHeader* Header() const { return reinterpret_cast<AviStreamHeader*>(strh->data); }
};

// The decoding state of a reader (allocated by OpenRead, freed by Close).
struct CMovieFile::Decoder {
  int64_t layoutBytes = 0;         // raw codings: the internal layout
  int64_t outputBytes = 0;         // bytes of one output picture (width x height x 4)
  int64_t unpackBytes = 0;         // capacity of the Huffman output
  uint8_t* frame = nullptr;        // raw: the last output, for reuse
  int32_t frameFormat = -1;        // output format the frame buffer holds
  int32_t last = -1;               // index of the last decoded frame
  uint8_t* chunk = nullptr;        // the chunk read
  int64_t chunkBytes = 0;          // its capacity
  uint8_t* unpacked = nullptr;     // Huffman output
  uint8_t* reference = nullptr;    // raw: the current picture in the internal layout
  uint8_t* difference = nullptr;   // raw: the expanded run-length words
  uint8_t* picture = nullptr;      // a 32-bit picture (widened or flattened)
  uint8_t* full = nullptr;         // the whole picture a trimming window is cut from
  std::unique_ptr<CDctCodec> dct;  // the DCT decoder
  QxvPayloadDecoder payloads;      // Huffman table and segment workers
  mutable qx::Mutex trimMutex;     // the window, set by the owner while playback reads it
  bool trim = false;
  int32_t left = 0, top = 0, right = 0, bottom = 0;

  Decoder() = default;
  ~Decoder();
};
