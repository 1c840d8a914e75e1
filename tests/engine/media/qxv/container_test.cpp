// The container writer: header layout and values, data chunks with their
// standard, super and legacy indexes, continuation parts, the double write
// buffer, and failures that must reach the caller.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/riff_chunk.h"
#include "platform/manual_clock.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

using namespace qxvtest;

namespace {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

// A file size limit for this process while it lives (SIGXFSZ ignored, so a
// write past it fails instead of ending the process).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  struct rlimit old_ {};
};

MovieWriteParams Params(const std::string& path, int streams, int audioFirst = 0, int extensible = 0) {
  MovieWriteParams p;
  p.fileName = path.c_str();
  p.streamCount = streams;
  p.audioFirst = audioFirst;
  p.extensibleAudio = extensible;
  return p;
}

}  // namespace

// Offsets of the header chunks of an empty movie, video only and with either
// audio format, and the values an empty movie carries.
TEST(MovieContainer, EmptyMovieLayout) {
  struct Case {
    int streams, extensible;
    uint64_t odml, movi, data;
  } cases[] = {
      {1, 0, 33012, 33280, 66092},
      {2, 0, 33012 + 32902, 33280 + 32902, 66092 + 32902 + 32800},
      {2, 1, 33012 + 32924, 33280 + 32924, 66092 + 32924 + 32800},
  };
  qxtest::ScratchDir dir("qxv-layout");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.streams * 10 + c.extensible);
    std::string path = dir.File("empty.qxv");
    CMovieFile movie;
    MovieWriteParams p;
    p.fileName = path.c_str();
    p.streamCount = c.streams;
    p.extensibleAudio = c.extensible;
    ASSERT_EQ(movie.Writer().OpenWrite(p), 0);
    ASSERT_EQ(movie.Close(), 1);
    std::vector<uint8_t> d = ReadFile(path);
    std::vector<ChunkRef> ch = WalkChunks(d);
    EXPECT_EQ(U32(d, 4), d.size() - 8);
    EXPECT_EQ(FindChunk(ch, "hdrl")->offset, 12u);
    EXPECT_EQ(FindChunk(ch, "avih")->offset, 24u);
    EXPECT_EQ(FindChunk(ch, "strl")->offset, 88u);
    EXPECT_EQ(FindChunk(ch, "strh")->offset, 100u);
    EXPECT_EQ(FindChunk(ch, "strf")->offset, 164u);
    EXPECT_EQ(FindChunk(ch, "indx")->offset, 212u);
    EXPECT_EQ(FindChunk(ch, "odml")->offset, c.odml);
    EXPECT_EQ(FindChunk(ch, "odml")->size, 260u);
    EXPECT_EQ(FindChunk(ch, "dmlh")->offset, c.odml + 12);
    EXPECT_EQ(FindChunk(ch, "movi")->offset, c.movi);
    EXPECT_EQ(FindChunk(ch, "ix00")->offset, c.movi + 12);
    if (c.streams == 2) {
      EXPECT_EQ(FindChunk(ch, "strf", 2)->size, c.extensible ? 40u : 18u);
      EXPECT_EQ(FindChunk(ch, "ix01")->offset, c.movi + 12 + 32800);
    }
    // idx1 follows "movi" and holds only the "7Fxx" entry.
    const ChunkRef* idx1 = FindChunk(ch, "idx1");
    ASSERT_NE(idx1, nullptr);
    EXPECT_EQ(idx1->offset, c.data);
    EXPECT_EQ(idx1->size, 16u);
    EXPECT_EQ(FourCCAt(d, idx1->offset + 8), "7Fxx");
    EXPECT_EQ(U32(d, idx1->offset + 16), c.movi + 12);
    // avih: streams, flags, totals 0; dmlh 0; super index entry 0 points at ix00.
    EXPECT_EQ(U32(d, 24 + 8 + 12), 0x810u);
    EXPECT_EQ(U32(d, 24 + 8 + 16), 0u);
    EXPECT_EQ(U32(d, 24 + 8 + 24), uint32_t(c.streams));
    EXPECT_EQ(U32(d, c.odml + 12 + 8), 0u);
    EXPECT_EQ(U16(d, 212 + 8), 4u);
    EXPECT_EQ(U32(d, 212 + 8 + 4), 1u);
    EXPECT_EQ(FourCCAt(d, 212 + 8 + 8), "00db");
    EXPECT_EQ(U64(d, 212 + 8 + 24), c.movi + 12);
    EXPECT_EQ(U32(d, 212 + 8 + 32), 32800u);
    // ix00: two longs an entry, index of chunks, based at its own header.
    EXPECT_EQ(U16(d, c.movi + 12 + 8), 2u);
    EXPECT_EQ(d[c.movi + 12 + 8 + 3], 1u);
    EXPECT_EQ(U64(d, c.movi + 12 + 8 + 12), c.movi + 12);
  }
}

// Key, delta and repeat chunks: their ids, standard index entries, idx1
// entries with absolute offsets merged across both streams, and the totals.
TEST(MovieContainer, ChunksAndIndexes) {
  qxtest::ScratchDir dir("qxv-chunks");
  std::string path = dir.File("chunks.qxv");
  CMovieFile movie;
  ASSERT_EQ(movie.Writer().OpenWrite(Params(path, 2)), 0);
  auto key = Pattern(101, 1), delta = Pattern(40, 2), pcm = Pattern(64, 3);
  ASSERT_EQ(movie.Writer().WriteChunk(0, 1, 101, key.data()), 1);
  ASSERT_EQ(movie.Writer().WriteChunk(1, 1, 64, pcm.data()), 1);
  ASSERT_EQ(movie.Writer().WriteChunk(0, 0, 40, delta.data()), 1);
  ASSERT_EQ(movie.Writer().WriteChunk(0, 0, 0, nullptr), 1);
  ASSERT_EQ(movie.Close(), 1);

  std::vector<uint8_t> d = ReadFile(path);
  std::vector<ChunkRef> data = DataChunks(d);
  ASSERT_EQ(data.size(), 4u);
  const char* ids[] = {"00db", "01wb", "00dc", "00dc"};
  uint32_t sizes[] = {101, 64, 40, 0};
  uint64_t at = 66092 + 32902 + 32800;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(data[i].id, ids[i]);
    EXPECT_EQ(data[i].size, sizes[i]);
    EXPECT_EQ(data[i].offset, at);
    at += 8 + sizes[i] + (sizes[i] & 1);
  }
  EXPECT_EQ(0, memcmp(d.data() + data[0].offset + 8, key.data(), key.size()));

  std::vector<ChunkRef> ch = WalkChunks(d);
  const ChunkRef* ix00 = FindChunk(ch, "ix00");
  EXPECT_EQ(U32(d, ix00->offset + 8 + 4), 3u);  // entries in use
  EXPECT_EQ(U32(d, ix00->offset + 8 + 24), data[0].offset + 8 - ix00->offset);
  EXPECT_EQ(U32(d, ix00->offset + 8 + 28), 101u);
  EXPECT_EQ(U32(d, ix00->offset + 8 + 36), 40u | 0x80000000u);
  EXPECT_EQ(U32(d, ix00->offset + 8 + 44), 0x80000000u);
  const ChunkRef* ix01 = FindChunk(ch, "ix01");
  EXPECT_EQ(U32(d, ix01->offset + 8 + 4), 1u);
  EXPECT_EQ(FourCCAt(d, ix01->offset + 8 + 8), "01wb");

  const ChunkRef* idx1 = FindChunk(ch, "idx1");
  ASSERT_EQ(idx1->size, 16u * 5);
  uint32_t flags[] = {0x10, 0x10, 0, 0};
  for (int i = 0; i < 4; ++i) {
    size_t e = idx1->offset + 8 + 16 * (i + 1);
    EXPECT_EQ(FourCCAt(d, e), ids[i]);
    EXPECT_EQ(U32(d, e + 4), flags[i]);
    EXPECT_EQ(U32(d, e + 8), data[i].offset);
    EXPECT_EQ(U32(d, e + 12), sizes[i]);
  }
  // Video frames counted in avih, dmlh, strh and the super index.
  EXPECT_EQ(U32(d, 24 + 8 + 16), 3u);
  EXPECT_EQ(U32(d, FindChunk(ch, "dmlh")->offset + 8), 3u);
  EXPECT_EQ(U32(d, 100 + 8 + 32), 3u);
  EXPECT_EQ(U32(d, 212 + 8 + 36), 3u);
  EXPECT_EQ(U32(d, 100 + 8 + 36), 101u);  // suggested buffer = largest video chunk
}

// The 4097th chunk of a stream opens a second standard index in the same
// "movi" with a second super index entry.
TEST(MovieContainer, SecondStandardIndex) {
  qxtest::ScratchDir dir("qxv-ix");
  std::string path = dir.File("many.qxv");
  CMovieFile movie;
  ASSERT_EQ(movie.Writer().OpenWrite(Params(path, 1)), 0);
  FillHeaders(&movie, 0);
  uint8_t b[2] = {7, 9};
  for (int i = 0; i < 4097; ++i) ASSERT_EQ(movie.Writer().WriteChunk(0, i % 10 == 0, 2, b), 1);
  ASSERT_EQ(movie.Close(), 1);
  std::vector<uint8_t> d = ReadFile(path);
  std::vector<ChunkRef> ch = WalkChunks(d);
  const ChunkRef* second = FindChunk(ch, "ix00", 2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->offset, 66092u + 4096 * 10);
  EXPECT_EQ(U32(d, 212 + 8 + 4), 2u);
  EXPECT_EQ(U64(d, 212 + 8 + 24 + 16), second->offset);
  EXPECT_EQ(U32(d, 212 + 8 + 36), 4096u);
  EXPECT_EQ(U32(d, 212 + 8 + 36 + 16), 1u);
  EXPECT_EQ(U32(d, second->offset + 8 + 4), 1u);
  EXPECT_EQ(U32(d, second->offset + 8 + 24), 32800u + 8);
  // idx1 lists every data chunk but no index chunk.
  EXPECT_EQ(FindChunk(ch, "idx1")->size, 16u * 4098);
  if (HaveFfmpeg()) {
    auto packets = ProbePackets(path, "v");
    ASSERT_EQ(packets.size(), 4097u);
    EXPECT_TRUE(packets[4090].key);
    EXPECT_FALSE(packets[4091].key);
  }
}

// A "movi" that reaches the part limit makes the next chunk open a "RIFF"
// "AVIX" part; the first part's idx1 sits right after its "movi".
TEST(MovieContainer, ContinuationParts) {
  qxtest::ScratchDir dir("qxv-avix");
  std::string path = dir.File("parts.qxv");
  CMovieFile movie;
  movie.Writer().SetPartSizeLimit(200000);
  ASSERT_EQ(movie.Writer().OpenWrite(Params(path, 2)), 0);
  FillHeaders(&movie, 0);
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> audio;
  for (int i = 0; i < 12; ++i) {
    frames.push_back(Pattern(30001 + i, 10 + i));
    ASSERT_EQ(
        movie.Writer().WriteChunk(0, i % 4 == 0, static_cast<int32_t>(frames.back().size()), frames.back().data()), 1);
    auto pcm = Pattern(4000, 50 + i);
    audio.insert(audio.end(), pcm.begin(), pcm.end());
    ASSERT_EQ(movie.Writer().WriteChunk(1, 1, 4000, pcm.data()), 1);
  }
  ASSERT_EQ(movie.Close(), 1);

  std::vector<uint8_t> d = ReadFile(path);
  std::vector<ChunkRef> ch = WalkChunks(d);
  int parts = 0;
  for (const ChunkRef& c : ch) parts += c.id == "RIFF";
  EXPECT_GE(parts, 3);
  const ChunkRef* firstMovi = FindChunk(ch, "movi");
  const ChunkRef* idx1 = FindChunk(ch, "idx1");
  ASSERT_NE(idx1, nullptr);
  EXPECT_EQ(idx1->offset, firstMovi->offset + 8 + firstMovi->size);
  EXPECT_EQ(idx1->offset + 8 + idx1->size, U32(d, 4) + 8u);  // last child of the first RIFF
  const ChunkRef* avix = FindChunk(ch, "AVIX");
  ASSERT_NE(avix, nullptr);
  EXPECT_EQ(avix->offset, idx1->offset + 8 + idx1->size);
  // Frames of the first part only in avih, all of them in dmlh.
  int firstPart = 0;
  for (const ChunkRef& c : DataChunks(d)) firstPart += c.offset < avix->offset && c.id.substr(0, 2) == "00";
  EXPECT_EQ(U32(d, 24 + 8 + 16), uint32_t(firstPart));
  EXPECT_LT(firstPart, 12);
  EXPECT_EQ(U32(d, FindChunk(ch, "dmlh")->offset + 8), 12u);
  EXPECT_EQ(U32(d, 212 + 8 + 4), uint32_t(parts));  // one standard index per part

  if (HaveFfmpeg()) {
    auto v = ProbePackets(path, "v");
    ASSERT_EQ(v.size(), 12u);
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(v[i].size, int(frames[i].size()));
      EXPECT_EQ(v[i].key, i % 4 == 0);
    }
    EXPECT_EQ(ProbePackets(path, "a").size(), 12u);
  }
}

// A payload larger than the space left in the write buffer (and larger than
// a whole buffer) reaches the file complete and in order.
TEST(MovieContainer, PayloadsSpanBuffers) {
  qxtest::ScratchDir dir("qxv-span");
  std::string path = dir.File("span.qxv");
  CMovieFile movie;
  movie.Writer().SetWriteBufferBytes(65536);
  ASSERT_EQ(movie.Writer().OpenWrite(Params(path, 1)), 0);
  EXPECT_EQ(movie.Writer().WriteBufferBytes(), 65536);
  auto a = Pattern(40000, 5), b = Pattern(200003, 6), c = Pattern(77, 7);
  ASSERT_EQ(movie.Writer().WriteChunk(0, 1, int32_t(a.size()), a.data()), 1);
  ASSERT_EQ(movie.Writer().WriteChunk(0, 1, int32_t(b.size()), b.data()), 1);
  ASSERT_EQ(movie.Writer().WriteChunk(0, 0, int32_t(c.size()), c.data()), 1);
  ASSERT_EQ(movie.Close(), 1);
  std::vector<uint8_t> d = ReadFile(path);
  std::vector<ChunkRef> data = DataChunks(d);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(0, memcmp(d.data() + data[0].offset + 8, a.data(), a.size()));
  EXPECT_EQ(0, memcmp(d.data() + data[1].offset + 8, b.data(), b.size()));
  EXPECT_EQ(0, memcmp(d.data() + data[2].offset + 8, c.data(), c.size()));
  EXPECT_GE(movie.Writer().GetWriteStats().totalBytes, d.size());
}

// The write buffers follow the frame size: 16 MB up to 1920 x 1080 pixels,
// 64 MB above.
TEST(MovieContainer, BufferSizeFollowsFrameSize) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a size rule; full-HD encoder buffers are slow when instrumented";
#endif
  qxtest::ScratchDir dir("qxv-buf");
  std::string path = dir.File("buf.qxv");
  for (int w : {1920, 1921}) {
    CMovieFile movie;
    ASSERT_EQ(movie.Writer().CreateQxv(path.c_str(), w, 1080, 6, 50, 0, 0, 0, 0, 0, 1, 25.0), 1);
    EXPECT_EQ(movie.Writer().WriteBufferBytes(), w == 1920 ? 16777216 : 67108864);
    movie.Close();
  }
}

// When every super index entry is used the next chunk is refused with a
// result the caller can act on, and the file closes valid with what it has.
TEST(MovieContainer, FullSuperIndexRefusesChunks) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "single-threaded and slow when instrumented";
#endif
  qxtest::ScratchDir dir("qxv-full");
  std::string path = dir.File("full.qxv");
  CMovieFile movie;
  movie.Writer().SetPartSizeLimit(1);  // every chunk opens a part and a standard index
  ASSERT_EQ(movie.Writer().OpenWrite(Params(path, 1)), 0);
  uint8_t b[4] = {1, 2, 3, 4};
  int written = 0;
  while (movie.Writer().WriteChunk(0, 1, 4, b) == 1) ++written;
  EXPECT_EQ(written, 2047);
  EXPECT_EQ(movie.Writer().GetWriteError(), kMovieWriteIndexFull);
  EXPECT_EQ(movie.Writer().WriteChunk(0, 1, 4, b), 0);
  EXPECT_EQ(movie.Close(), 1);
  std::vector<uint8_t> d = ReadFile(path);
  EXPECT_EQ(U32(d, 212 + 8 + 4), 2048u);
  EXPECT_EQ(U32(d, FindChunk(WalkChunks(d), "dmlh")->offset + 8), 2047u);
}

// Failed disk writes reach WriteChunk and Close instead of being lost.
TEST(MovieContainer, WriteFailuresAreReported) {
  {
    CMovieFile movie;
    MovieWriteParams p;
    p.fileName = "/dev/full";
    EXPECT_EQ(movie.Writer().OpenWrite(p), -2);
    EXPECT_FALSE(movie.Writer().IsWriting());
  }
  {
    CMovieFile movie;
    MovieWriteParams p;
    p.fileName = "/nonexistent-folder/x.qxv";
    EXPECT_EQ(movie.Writer().OpenWrite(p), -1);
  }
  // A file size limit makes the writer thread's writes fail part way.
  qxtest::ScratchDir dir("qxv-fail");
  std::string path = dir.File("limited.qxv");
  auto limit = std::make_unique<FileSizeLimit>(4 << 20);
  CMovieFile movie;
  ASSERT_EQ(movie.Writer().OpenWrite(Params(path, 1)), 0);
  auto frame = Pattern(1 << 20, 9);
  int ok = 0;
  for (int i = 0; i < 40; ++i) ok += movie.Writer().WriteChunk(0, 1, int32_t(frame.size()), frame.data());
  EXPECT_LT(ok, 40);
  EXPECT_EQ(movie.Writer().GetWriteError(), kMovieWriteIoFailed);
  EXPECT_EQ(movie.Close(), 0);
}

// A movie whose disk filled up keeps what reached the disk: it ends with the
// last chunk wholly written, its indexes and totals say so, and readers open
// it (the chunks behind the failure are gone, nothing points past the end).
TEST(MovieContainer, FullDiskLeavesAPlayableMovie) {
  qxtest::ScratchDir dir("qxv-full");
  for (int streams : {1, 2}) {
    SCOPED_TRACE(streams);
    const std::string path = dir.File("full" + std::to_string(streams) + ".qxv");
    auto limit = std::make_unique<FileSizeLimit>(3 << 20);
    CMovieFile movie;
    movie.Writer().SetWriteBufferBytes(1 << 18);
    ASSERT_EQ(movie.Writer().OpenWrite(Params(path, streams)), 0);
    FillHeaders(&movie, 0);
    movie.Writer().FinishFile();
    movie.Writer().FlushWriteBuffer();
    auto frame = Pattern(100001, 3);
    auto sound = Pattern(8000, 4);
    int written = 0;
    for (int i = 0; i < 60; ++i) {
      if (!movie.Writer().WriteChunk(0, i % 5 == 0, int32_t(frame.size()), frame.data())) break;
      if (streams == 2 && !movie.Writer().WriteChunk(1, 1, int32_t(sound.size()), sound.data())) break;
      ++written;
    }
    EXPECT_LT(written, 60);
    EXPECT_EQ(movie.Close(), 0);  // the recording did not end as asked
    limit.reset();

    const std::vector<uint8_t> d = ReadFile(path);
    ASSERT_LE(d.size(), size_t(3) << 20);
    EXPECT_EQ(U32(d, 4) + 8, d.size());  // RIFF ends with the file
    const ChunkRef* movi = nullptr;
    const std::vector<ChunkRef> walked = WalkChunks(d);
    for (const ChunkRef& c : walked) {
      if (c.listType == "movi") movi = &c;
    }
    ASSERT_NE(movi, nullptr);
    EXPECT_EQ(movi->offset + 8 + movi->size, d.size());
    const size_t chunks = DataChunks(d).size();
    EXPECT_GE(chunks, size_t(20) * streams);  // about 2.6 MB of 3 MB

    CMovieFile reader;
    ASSERT_EQ(reader.OpenRead(0, -1, path.c_str(), 0, 0), 0);
    const int32_t frames = reader.GetChunkCount(0);
    EXPECT_EQ(size_t(frames + (streams == 2 ? reader.GetChunkCount(1) : 0)), chunks);
    EXPECT_GE(frames, 20);
    for (int32_t n = 0; n < frames; ++n) {
      int64_t at = 0;
      uint32_t size = 0;
      ASSERT_EQ(reader.GetChunkLocation(0, n, &at, &size), 1);
      EXPECT_LE(at + int64_t(size & ~kIndexDeltaBit), int64_t(d.size()));
    }
    EXPECT_NEAR(reader.GetFileDuration(), frames / 10.0, 1e-6);
    reader.Close();
    if (HaveFfmpeg()) {
      EXPECT_EQ(ProbePackets(path, "v").size(), size_t(frames));
    }
  }
}

// The write buffer goes to the disk once its bytes have waited half a
// second, after the next chunk or on a drain, not only when it is full.
TEST(MovieContainer, WriteBufferDrainsByTime) {
  qx::ManualClock clock;
  qxtest::ScratchDir dir("qxv-drain");
  const std::string path = dir.File("drain.qxv");
  CMovieFile movie;
  ASSERT_EQ(movie.Writer().OpenWrite(Params(path, 1)), 0);
  const size_t headers = ReadFile(path).size();
  auto frame = Pattern(5000, 1);
  auto onDisk = [&] { return ReadFile(path).size(); };
  ASSERT_EQ(movie.Writer().WriteChunk(0, 1, 5000, frame.data()), 1);
  clock.Advance(MovieFileWriter::kDrainMs - 1);
  ASSERT_EQ(movie.Writer().WriteChunk(0, 1, 5000, frame.data()), 1);
  EXPECT_EQ(movie.Writer().DrainWriteBuffer(), 0);
  EXPECT_EQ(onDisk(), headers);  // not due yet
  clock.Advance(1);
  ASSERT_EQ(movie.Writer().WriteChunk(0, 0, 5000, frame.data()), 1);
  EXPECT_TRUE(qxtest::WaitUntil([&] { return onDisk() >= headers + 3 * 5008; }));
  // Nothing written for a while: a drain hands the waiting bytes over.
  ASSERT_EQ(movie.Writer().WriteChunk(0, 0, 5000, frame.data()), 1);
  EXPECT_EQ(movie.Writer().DrainWriteBuffer(), 0);
  clock.Advance(MovieFileWriter::kDrainMs);
  EXPECT_EQ(movie.Writer().DrainWriteBuffer(), 1);
  EXPECT_TRUE(qxtest::WaitUntil([&] { return onDisk() >= headers + 4 * 5008; }));
  EXPECT_EQ(movie.Writer().DrainWriteBuffer(), 0);
  EXPECT_EQ(movie.Close(), 1);
  CMovieFile reader;
  ASSERT_EQ(reader.OpenRead(0, -1, path.c_str(), 0, 0), 0);
  EXPECT_EQ(reader.GetChunkCount(0), 4);
}

// Chunks copied file to file from a movie open for reading (a split export's
// join) give the same file, byte for byte, as the same payloads written from
// memory: around buffered header and index bytes, odd sizes with their pad,
// payloads larger than the write buffer, empty ones and continuation parts.
// A location the source does not hold writes nothing.
TEST(MovieContainer, CopiedChunksMatchWrittenOnes) {
  qxtest::ScratchDir dir("qxv-copy");
  std::vector<std::vector<uint8_t>> payloads;
  for (int i = 0; i < 24; ++i) payloads.push_back(Pattern(i % 7 == 3 ? 0 : 9000 * (i % 5) + 1001 + i, 70 + i));
  const auto write = [&](const std::string& path, const CMovieFile* source) {
    CMovieFile movie;
    movie.Writer().SetPartSizeLimit(120000);
    movie.Writer().SetWriteBufferBytes(32768);
    EXPECT_EQ(movie.Writer().OpenWrite(Params(path, 2)), 0);
    FillHeaders(&movie, 0);
    int video = 0, audio = 0;
    for (size_t i = 0; i < payloads.size(); ++i) {
      const int stream = i % 3 == 2 ? 1 : 0, key = i % 4 == 0 ? 1 : 0;
      const auto size = static_cast<int32_t>(payloads[i].size());
      if (!source) {
        EXPECT_EQ(movie.Writer().WriteChunk(stream, key, size, payloads[i].data()), 1);
        continue;
      }
      int64_t at = 0;
      uint32_t stored = 0;
      ASSERT_EQ(source->GetChunkLocation(stream, stream ? audio++ : video++, &at, &stored), 1);
      ASSERT_EQ(static_cast<int32_t>(stored & ~kIndexDeltaBit), size);
      EXPECT_EQ(movie.Writer().CopyChunk(stream, key, *source, at, size), 1);
      EXPECT_EQ(movie.Writer().CopyChunk(stream, key, *source, at + size, 1 << 30), -1);
    }
    EXPECT_EQ(movie.Close(), 1);
  };
  const std::string written = dir.File("written.qxv"), copied = dir.File("copied.qxv");
  write(written, nullptr);
  CMovieFile source;
  ASSERT_EQ(source.OpenRead(0, -1, written.c_str(), 0, 0), 0);
  write(copied, &source);
  source.Close();
  const std::vector<uint8_t> a = ReadFile(written), b = ReadFile(copied);
  ASSERT_GT(a.size(), 200000u);
  EXPECT_TRUE(a == b);
  CMovieFile closed;
  CMovieFile out;
  ASSERT_EQ(out.Writer().OpenWrite(Params(dir.File("none.qxv"), 1)), 0);
  EXPECT_EQ(out.Writer().CopyChunk(0, 1, closed, 0, 10), -1);  // nothing open to copy from
  EXPECT_EQ(out.Close(), 1);
}

// A copy that the disk does not take fails as a written chunk does: the
// error is reported, nothing more goes out, and the movie keeps the whole
// chunks that reached the disk.
TEST(MovieContainer, CopyOntoAFullDiskIsReported) {
  qxtest::ScratchDir dir("qxv-copyfull");
  const std::string from = dir.File("from.qxv"), to = dir.File("to.qxv");
  const auto frame = Pattern(100001, 12);
  {
    CMovieFile movie;
    ASSERT_EQ(movie.Writer().OpenWrite(Params(from, 1)), 0);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(movie.Writer().WriteChunk(0, 1, int32_t(frame.size()), frame.data()), 1);
    ASSERT_EQ(movie.Close(), 1);
  }
  CMovieFile source;
  ASSERT_EQ(source.OpenRead(0, -1, from.c_str(), 0, 0), 0);
  auto limit = std::make_unique<FileSizeLimit>(2 << 20);
  CMovieFile movie;
  movie.Writer().SetWriteBufferBytes(1 << 18);
  ASSERT_EQ(movie.Writer().OpenWrite(Params(to, 1)), 0);
  FillHeaders(&movie, 0);
  int copied = 0;
  for (int i = 0; i < 40; ++i) {
    int64_t at = 0;
    uint32_t size = 0;
    ASSERT_EQ(source.GetChunkLocation(0, i, &at, &size), 1);
    if (movie.Writer().CopyChunk(0, 1, source, at, int32_t(size & ~kIndexDeltaBit)) != 1) break;
    ++copied;
  }
  EXPECT_LT(copied, 40);
  EXPECT_EQ(movie.Writer().GetWriteError(), kMovieWriteIoFailed);
  EXPECT_EQ(movie.Close(), 0);
  limit.reset();
  source.Close();
  const std::vector<uint8_t> d = ReadFile(to);
  EXPECT_EQ(U32(d, 4) + 8, d.size());
  CMovieFile reader;
  ASSERT_EQ(reader.OpenRead(0, -1, to.c_str(), 0, 0), 0);
  EXPECT_GE(reader.GetChunkCount(0), 10);
  EXPECT_LE(reader.GetChunkCount(0), copied);
}
