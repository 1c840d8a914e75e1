// Helpers of the movie engine tests: reading files back as bytes and chunk
// lists, asking ffprobe about them, and decoding video payloads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CMovieFile;
namespace testing {
class AssertionResult;
}

namespace qxvtest {

// Fills the stream headers of a movie opened with OpenWrite the way a
// creator does: 10 frames a second of 64 x 48 "QXV6" video, and 8 kHz 16-bit
// stereo PCM (or an extensible format) audio.
void FillHeaders(CMovieFile* movie, int extensible);

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const void* data, size_t size);

uint32_t U32(const std::vector<uint8_t>& d, size_t at);
uint16_t U16(const std::vector<uint8_t>& d, size_t at);
uint64_t U64(const std::vector<uint8_t>& d, size_t at);
std::string FourCC(uint32_t v);
std::string FourCCAt(const std::vector<uint8_t>& d, size_t at);

// One chunk or list header found by walking a file (descending into every
// list, "movi" included).
struct ChunkRef {
  std::string id;  // chunk id, or "RIFF"/"LIST" with the type in listType
  std::string listType;
  uint64_t offset;  // header offset
  uint32_t size;
  int depth;
};
std::vector<ChunkRef> WalkChunks(const std::vector<uint8_t>& d);
// The data chunks ("##db", "##dc", "##wb") in file order.
std::vector<ChunkRef> DataChunks(const std::vector<uint8_t>& d);
const ChunkRef* FindChunk(const std::vector<ChunkRef>& chunks, const std::string& id, int occurrence = 1);

// ffprobe's packets of one stream kind ("v" or "a"): size and key flag.
struct Packet {
  int size;
  bool key;
  int64_t pts;  // in the stream's time base (frames for our video)
};
bool HaveFfmpeg();
std::vector<Packet> ProbePackets(const std::string& path, const std::string& kind);
// "codec_type codec_tag_string" of each stream, e.g. {"video QXV1", "audio [1][0][0][0]"}.
std::vector<std::string> ProbeStreams(const std::string& path);

// A decoded video payload: the data after unpacking (the coding's layout for
// a key frame, run-length words for a raw delta, a DCT frame).
struct Unpacked {
  bool ok = false;
  int32_t coder = -1;
  uint32_t flags = 0;  // bits 29..31 of the length word
  std::vector<uint8_t> data;
};
// canonical: the code table form (false for the first-generation raw codings).
Unpacked UnpackPayload(const uint8_t* payload, size_t size, bool canonical);

// A small test picture (32-bit, bottom-up) that moves from frame to frame;
// with alpha the alpha byte varies over the picture, else it is 0xFF.
std::vector<uint8_t> MoviePicture(int frame, int w, int h, bool alpha = false);

// A movie written through CreateQxv for the reading tests.
struct TestMovie {
  int codec = 6;
  int w = 48, h = 32;
  int frames = 44;
  double fps = 30;
  int quality = 90;
  int synchronous = 1;
  int audioRate = 0;  // 0: video only
  int channels = 2;
  int bits = 16;
  int qxAdpcm = 0;
  std::vector<int> keys;     // frames written with the key flag (frame 0 always is)
  std::vector<int> repeats;  // frames written as repeats of the previous picture
};
// Writes the movie with one sound block of 2^n sample frames whenever the
// sound lags the picture; pcm receives the PCM handed to WriteAudio. False
// when the movie cannot be created.
bool WriteTestMovie(const std::string& path, const TestMovie& m, std::vector<uint8_t>* pcm = nullptr);
// A movie of `frames` 8 x 8 DCT (codec 8) pictures at fps, with sound of
// audioRate (0: video only).
TestMovie SmallDctMovie(int frames, double fps, int audioRate = 0);
// WriteTestMovie, then movie->OpenRead of the file; fails with the step that
// went wrong.
testing::AssertionResult WriteAndOpen(const std::string& path, const TestMovie& m, CMovieFile* movie,
                                      std::vector<uint8_t>* pcm = nullptr);

}  // namespace qxvtest
