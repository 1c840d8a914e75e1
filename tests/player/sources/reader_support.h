// Helpers of the library reader's tests: movies written by the engine and
// by the converter, readers opened through items, and ffprobe's packets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/queue/que.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/playback/lib_movie_reader.h"

class CMovieFile;

namespace playertest {

// A reader open on a file through a local item, with its own free queue.
struct OpenReader {
  CQue free;
  qx::player::CLibItem item;
  qx::player::CLibMovieReader reader;
  int32_t result = -100;

  explicit OpenReader(const std::string& path);
  ~OpenReader();
};

// The reader's picture of frame i as the view would hold it: decoded into
// a buffer that keeps the previous picture when nothing new came.
struct ReaderPictures {
  qx::player::CLibMovieReader* reader;
  std::vector<uint8_t> picture;
  // Decodes frame i; the result of DecodeCurrentFrame.
  int32_t At(int32_t i);
};

// The engine's picture of frame i in the reader's layout (32-bit top-down),
// a "QXV8" delta flattened over black as the player shows it.
std::vector<uint8_t> EngineFrame(CMovieFile& m, int32_t i);
// Decodes the frames in `order` through the reader and the engine and
// compares every picture (gtest expectations); returns how many compared.
int CompareOrder(const std::string& path, const std::vector<int32_t>& order);
// 0 .. n - 1.
std::vector<int32_t> Sequence(int32_t n);

// An ffmpeg-made source (testsrc2, 320 x 180, BT.709, 29.97 frames a second for 0.7 s,
// a sine tone), made once per build tree; empty when ffmpeg is missing.
std::string FfmpegSource();
// The converter's QXV movies of the source, one per coding ("QXV3-DCT+")
// into folder/<coding>.qxv, with key frames every keyRatio frames and sound
// of `bits` (4: QX-ADPCM); the converters run side by side. False when one
// fails.
bool ConvertWithQxvConv(const std::string& source, const std::vector<std::string>& codecs, int keyRatio, int bits,
                        const std::string& folder);

// ffprobe's packets of a file: stream, data position, size, key.
struct ProbedPacket {
  int32_t stream;
  int64_t pos;
  int64_t size;
  bool key;
};
std::vector<ProbedPacket> ProbeChunkPackets(const std::string& path);

}  // namespace playertest
