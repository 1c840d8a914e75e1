/*
 * Builds the movies and pictures the tests feed to the engine, then reads the results back by
 * routes that mostly bypass the engine's own reader. WriteTestMovie sends MoviePicture frames and
 * generated sound through a CMovieFile writer, and WriteAndOpen reopens the finished file. On the
 * checking side, bytes from ReadFile go to WalkChunks, whose list DataChunks and FindChunk search,
 * while the Probe functions parse ffprobe's text. UnpackPayload decodes one video payload straight
 * from its bytes. The helpers share no state, so the tests can call them in any order.
 */
#include "tests/engine/media/qxv/qxv_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include <algorithm>
#include <cmath>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/riff_chunk.h"
#include "engine/pixel/huffman/huffman_coder.h"
#include "tests/support/test_support.h"

namespace qxvtest {

// The tree must already hold "avih" and one "strh" and "strf" per stream, because their data is
// patched in place. Find counts matches from 1, hence s + 1. Each stream other than VideoStream()
// is filled in as audio.
void FillHeaders(CMovieFile* movie, int extensible) {
  RiffChunk* tree = movie->GetTree();
  auto* avih = reinterpret_cast<AviMainHeader*>(tree->Find(kFccAvih)->data);
  avih->dwMicroSecPerFrame = 100000;
  avih->dwWidth = 64;
  avih->dwHeight = 48;
  int streams = static_cast<int>(avih->dwStreams);
  for (int s = 0; s < streams; ++s) {
    auto* h = reinterpret_cast<AviStreamHeader*>(tree->Find(kFccStrh, s + 1)->data);
    RiffChunk* strf = tree->Find(kFccStrf, s + 1);
    if (s == movie->VideoStream()) {
      h->fccType = kFccVids;
      h->fccHandler = QxvFourCC(4);
      // Rate over scale is 10000000 / 1000000 = 10 frames a second, which has to agree with the
      // 100000 microseconds per frame in the main header.
      h->dwScale = 1000000;
      h->dwRate = 10000000;
      auto* b = reinterpret_cast<BitmapInfoHeader*>(strf->data);
      b->biSize = 40;
      b->biWidth = 64;
      b->biHeight = 48;
      b->biPlanes = 1;
      b->biBitCount = 32;
      b->biCompression = QxvFourCC(6);
      b->biSizeImage = 64 * 48 * 4;
    } else {
      h->fccType = kFccAuds;
      // One unit is a 4-byte sample frame (2 channels of 2 bytes), so 32000 / 4 gives the 8000
      // sample frames a second set below.
      h->dwScale = 4;
      h->dwRate = 32000;
      h->dwSampleSize = 4;
      auto* w = reinterpret_cast<WaveFormatEx*>(strf->data);
      w->wFormatTag = extensible ? kWaveFormatExtensible : kWaveFormatPcm;
      w->nChannels = 2;
      w->nSamplesPerSec = 8000;
      w->nAvgBytesPerSec = 32000;
      w->nBlockAlign = 4;
      w->wBitsPerSample = 16;
      w->cbSize = extensible ? 22 : 0;
      // Marks the last of the 18 + 22 = 40 format bytes, so a test can tell whether the whole
      // format was carried through. A PCM "strf" has only 18 bytes, so the write must stay
      // conditional.
      if (extensible) strf->data[39] = 0xAB;
    }
  }
}

// A file that cannot be opened gives the same empty vector as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> d;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return d;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
  fclose(f);
  return d;
}

// Mode "wb" truncates, so one path can be reused for contents of different lengths.
void WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
}

// A read that does not fit entirely gives 0 instead of touching memory past the end, so 0 can also
// mean "not there". U16 and U64 follow the same rule.
uint32_t U32(const std::vector<uint8_t>& d, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= d.size()) memcpy(&v, d.data() + at, 4);
  return v;
}
uint16_t U16(const std::vector<uint8_t>& d, size_t at) {
  uint16_t v = 0;
  if (at + 2 <= d.size()) memcpy(&v, d.data() + at, 2);
  return v;
}
uint64_t U64(const std::vector<uint8_t>& d, size_t at) {
  uint64_t v = 0;
  if (at + 8 <= d.size()) memcpy(&v, d.data() + at, 8);
  return v;
}
std::string FourCC(uint32_t v) {
  // The explicit length keeps zero bytes, so the result has 4 characters even for the value 0.
  return std::string(reinterpret_cast<const char*>(&v), 4);
}
std::string FourCCAt(const std::vector<uint8_t>& d, size_t at) {
  return FourCC(U32(d, at));
}

namespace {

// Appends headers in file order, a list before its children. Both limits matter: end keeps the
// walk inside the parent list, and d.size() stops it when a size field claims more than the file
// holds.
void Walk(const std::vector<uint8_t>& d, uint64_t off, uint64_t end, int depth, std::vector<ChunkRef>* out) {
  while (off + 8 <= end && off + 8 <= d.size()) {
    std::string id = FourCCAt(d, off);
    uint32_t size = U32(d, off + 4);
    if (id == "RIFF" || id == "LIST") {
      std::string type = FourCCAt(d, off + 8);
      out->push_back({id, type, off, size, depth});
      // A list's size counts its 4 type bytes, so children start 12 bytes in but end at 8 + size.
      // A list of size 4 has no children.
      Walk(d, off + 12, off + 8 + size, depth + 1, out);
      off += 8 + uint64_t(size);
    } else {
      out->push_back({id, "", off, size, depth});
      // Chunk data is padded to an even length that the size field leaves out: a 5-byte chunk
      // advances 8 + 5 + 1 = 14. The 64-bit sum keeps a huge size from wrapping and moving the
      // walk backwards.
      off += 8 + uint64_t(size) + (size & 1);
    }
  }
}

}  // namespace

std::vector<ChunkRef> WalkChunks(const std::vector<uint8_t>& d) {
  std::vector<ChunkRef> out;
  Walk(d, 0, d.size(), 0, &out);
  return out;
}

std::vector<ChunkRef> DataChunks(const std::vector<uint8_t>& d) {
  std::vector<ChunkRef> out;
  for (const ChunkRef& c : WalkChunks(d)) {
    if (c.id.size() == 4 && c.id[0] == '0' &&
        (c.id.substr(2) == "db" || c.id.substr(2) == "dc" || c.id.substr(2) == "wb")) {
      out.push_back(c);
    }
  }
  return out;
}

// The occurrence counts from 1 and drops only on a match. Asking for "LIST" counts every list,
// asking for "movi" only lists of that type. The pointer refers into chunks, so the vector must
// outlive it.
const ChunkRef* FindChunk(const std::vector<ChunkRef>& chunks, const std::string& id, int occurrence) {
  for (const ChunkRef& c : chunks) {
    if ((c.id == id || c.listType == id) && --occurrence == 0) return &c;
  }
  return nullptr;
}

bool HaveFfmpeg() {
  return qxtest::HaveProgram("ffprobe") && qxtest::HaveProgram("ffmpeg");
}

std::vector<Packet> ProbePackets(const std::string& path, const std::string& kind) {
  std::string out;
  qxtest::RunCommand(
      "ffprobe -v error -select_streams " + kind + " -show_entries packet=pts,size,flags -of csv=p=0 '" + path + "'",
      &out);
  std::vector<Packet> packets;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // pts,size,flags
    size_t c1 = line.find(',');
    size_t c2 = line.find(',', c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos) continue;
    Packet p;
    // A line such as "12,3456,K__" gives pts 12, size 3456 and key true; a missing time stamp
    // becomes -1.
    p.pts = line.compare(0, c1, "N/A") == 0 ? -1 : std::stoll(line.substr(0, c1));
    p.size = std::stoi(line.substr(c1 + 1, c2 - c1 - 1));
    p.key = line.find('K', c2) != std::string::npos;
    packets.push_back(p);
  }
  return packets;
}

std::vector<std::string> ProbeStreams(const std::string& path) {
  std::string out;
  qxtest::RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_tag_string -of csv=p=0 '" + path + "'",
                     &out);
  std::vector<std::string> streams;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    for (char& c : line) {
      if (c == ',') c = ' ';
    }
    streams.push_back(line);
  }
  return streams;
}

// The payload starts with the coder and a word holding 3 flag bits above a 29-bit length, which
// counts the bytes after these first 8. Once 8 bytes are present, coder and flags are filled in
// even if ok stays false.
Unpacked UnpackPayload(const uint8_t* payload, size_t size, bool canonical) {
  Unpacked u;
  if (size < 8) return u;
  int32_t coder;
  uint32_t word;
  memcpy(&coder, payload, 4);
  memcpy(&word, payload + 4, 4);
  u.coder = coder;
  u.flags = word & 0xE0000000u;
  uint32_t length = word & 0x1FFFFFFFu;
  if (coder == 0) {
    if (8 + size_t(length) > size) return u;
    u.data.assign(payload + 8, payload + 8 + length);
    u.ok = true;
    return u;
  }
  if (size < 12 || 8 + size_t(length) > size) return u;
  uint32_t decoded;
  memcpy(&decoded, payload + 8, 4);
  CHuffmanCoder coder8;
  // The code table starts after three 4-byte words, at bit 96. Reading it moves bit on to the
  // first coded symbol.
  int64_t bit = 96;
  bool table = canonical ? coder8.ReadCanonicalTable(payload, size, &bit) : coder8.ReadTable(payload, size, &bit);
  if (!table) return u;
  u.data.resize(decoded);
  if (coder == 1) {
    u.ok = coder8.Decode(payload, 8 + length, bit, u.data.data(), decoded);
  } else if (coder == 8) {
    // The eight 4-byte segment starts follow the coded bytes and are not counted in length, so
    // their 32 bytes need a check of their own.
    if (8 + size_t(length) + 32 > size) return u;
    int64_t starts[8];
    for (int i = 0; i < 8; ++i) {
      int32_t s;
      memcpy(&s, payload + 8 + length + 4 * i, 4);
      starts[i] = s;
    }
    // The first segment starts right after the table.
    u.ok = starts[0] == bit && coder8.DecodeSegments(payload, 8 + length, starts, 8, u.data.data(), decoded);
  }
  return u;
}

std::vector<uint8_t> MoviePicture(int frame, int w, int h, bool alpha) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p[(size_t(y) * w + x) * 4];
      // The 8 x 8 box moves 2 pixels a frame and is cut off at the right edge. At width 48, frame
      // 23 shows only columns 46 and 47, and frame 24 starts again at 0.
      bool box = x >= (frame * 2) % w && x < (frame * 2) % w + 8 && y >= h / 4 && y < h / 4 + 8;
      px[0] = uint8_t(box ? 230 : x * 5 + frame * 3);
      px[1] = uint8_t(box ? 40 : y * 7 + frame);
      // A checkerboard of 4 x 4 cells with values 128 and 188, which swap every 8 frames.
      px[2] = uint8_t(box ? 90 : 128 + ((x / 4 + y / 4 + frame / 8) & 1) * 60);
      px[3] = alpha ? uint8_t((x * 11 + y * 13 + frame) & 0xFF) : 0xFF;
    }
  }
  return p;
}

// Also returns false when Close does not report 1. The output is repeatable, since pictures depend
// only on the frame number and the noise starts from a fixed seed.
bool WriteTestMovie(const std::string& path, const TestMovie& m, std::vector<uint8_t>* pcm) {
  CMovieFile movie;
  if (!movie.Writer().CreateQxv(path.c_str(), m.w, m.h, m.codec, m.quality, m.audioRate, m.channels, m.bits, m.qxAdpcm,
                                0, m.synchronous, m.fps)) {
    return false;
  }
  // A block of 0 switches the sound loop off for movies without audio.
  const int block = m.audioRate > 0 ? QxAdpcmBlockSamples(m.audioRate) : 0;
  const int frameBytes = m.channels * m.bits / 8;
  int64_t samples = 0;
  uint32_t seed = 99;
  for (int i = 0; i < m.frames; ++i) {
    bool repeat = std::find(m.repeats.begin(), m.repeats.end(), i) != m.repeats.end();
    bool key = i == 0 || std::find(m.keys.begin(), m.keys.end(), i) != m.keys.end();
    std::vector<uint8_t> pic = MoviePicture(i, m.w, m.h, m.codec == 8);
    movie.Writer().WriteVideoFrame(repeat ? nullptr : pic.data(), key ? 1 : 0);
    // Sound up to the end of this frame: a tone with a little noise.
    while (block > 0 && samples < int64_t(double(i + 1) / m.fps * m.audioRate)) {
      // Only whole blocks are written, so sound may run ahead of the picture. With blocks of 1024
      // at 8000 Hz and 10 fps, frame 0 needs 800 samples and gets 1024; by frame 3 four blocks are
      // out, 4096 samples, and frame 4, needing 4000, adds none.
      std::vector<uint8_t> chunk(size_t(block) * frameBytes);
      for (int k = 0; k < block; ++k) {
        double t = double(samples + k) / m.audioRate;
        seed = seed * 1103515245u + 12345u;
        for (int c = 0; c < m.channels; ++c) {
          // The noise adds at most 255 / 4096, about 0.06, so v stays between -0.5 and 0.57 and
          // neither sample format overflows.
          double v = std::sin(2 * 3.14159265 * (440 + 110 * c) * t) * 0.5 + int(seed >> 24) / 4096.0;
          if (m.bits == 16) {
            int16_t s16 = int16_t(v * 32767);
            memcpy(&chunk[size_t(k) * frameBytes + 2 * c], &s16, 2);
          } else {
            chunk[size_t(k) * frameBytes + c] = uint8_t(128 + int(v * 127));
          }
        }
      }
      movie.Writer().WriteAudio(chunk.data(), int(chunk.size()));
      // Appends without clearing, so a caller's earlier contents stay in front.
      if (pcm) pcm->insert(pcm->end(), chunk.begin(), chunk.end());
      samples += block;
    }
  }
  return movie.Close() == 1;
}

// Codec 8 also makes WriteTestMovie ask for pictures with varying alpha. Fields not set here keep
// the TestMovie defaults.
TestMovie SmallDctMovie(int frames, double fps, int audioRate) {
  TestMovie m;
  m.codec = 8;
  m.w = 8;
  m.h = 8;
  m.frames = frames;
  m.fps = fps;
  m.audioRate = audioRate;
  return m;
}

// The writer is closed before OpenRead starts, so the reader sees a finished file. On success
// movie is left open for the caller.
testing::AssertionResult WriteAndOpen(const std::string& path, const TestMovie& m, CMovieFile* movie,
                                      std::vector<uint8_t>* pcm) {
  if (!WriteTestMovie(path, m, pcm)) return testing::AssertionFailure() << "cannot write " << path;
  int32_t result = movie->OpenRead(path.c_str());
  if (result != 0) return testing::AssertionFailure() << "OpenRead of " << path << " gives " << result;
  return testing::AssertionSuccess();
}

}  // namespace qxvtest
