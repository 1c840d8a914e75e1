// Repair of interrupted recordings: files cut at several places (inside a
// frame chunk, inside the legacy index, inside the headers of a later part)
// come back with every complete chunk in the same interleave; the frame rate
// is taken exactly; "QXV8" is supported; the source is never written over;
// an abort stops the scan or the copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_repair.h"
#include "engine/media/qxv/riff_chunk.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/test_support.h"

using namespace qxvtest;

namespace {

struct Chunk {
  std::string id;
  std::vector<uint8_t> data;
  bool operator==(const Chunk& o) const { return id == o.id && data == o.data; }
};

// The data chunks of a file in file order, with their payloads.
std::vector<Chunk> Payloads(const std::vector<uint8_t>& bytes) {
  std::vector<Chunk> out;
  for (const ChunkRef& c : DataChunks(bytes)) {
    if (c.offset + 8 + c.size > bytes.size()) break;
    out.push_back(
        {c.id, std::vector<uint8_t>(bytes.begin() + long(c.offset) + 8, bytes.begin() + long(c.offset) + 8 + c.size)});
  }
  return out;
}

// A movie of several RIFF parts with sound, as a long recording writes it.
std::string WriteLongMovie(const qxtest::ScratchDir& dir, const std::string& name, int codec, int adpcm) {
  std::string path = dir.File(name);
  CMovieFile w;
  EXPECT_EQ(w.Writer().CreateQxv(path.c_str(), 16, 16, codec, 50, 8000, 2, 16, adpcm, 0, 1, 30000.0 / 1001), 1);
  w.Writer().SetPartSizeLimit(80000);
  std::vector<int16_t> pcm(512 * 2);
  for (int i = 0; i < 60; ++i) {
    std::vector<uint8_t> pic = MoviePicture(i, 16, 16, codec == 8);
    w.Writer().WriteVideoFrame(i == 17 ? nullptr : pic.data(), i % 10 == 0);
    if (i % 2 == 0) {
      for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = int16_t((k * 37 + i * 1000) & 0x3FFF);
      w.Writer().WriteAudio(pcm.data(), int(pcm.size() * 2));
    }
  }
  EXPECT_EQ(w.Close(), 1);
  return path;
}

}  // namespace

// Cut at several places and repaired: every chunk that is complete in the
// damaged file is back, in the same order and unchanged; the result opens,
// decodes like the original and ffprobe reads it.
class MovieRepairCoding : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(MovieRepairCoding, TruncatedFilesComeBack) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "single-threaded copying; slow when instrumented";
#endif
  const int codec = GetParam().first, adpcm = GetParam().second;
  qxtest::ScratchDir dir("qxv-repair" + std::to_string(codec));
  {
    {
      std::string original = WriteLongMovie(dir, "orig.qxv", codec, adpcm);
      const std::vector<uint8_t> bytes = ReadFile(original);
      std::vector<ChunkRef> chunks = WalkChunks(bytes);
      const std::vector<Chunk> all = Payloads(bytes);
      const ChunkRef* idx1 = FindChunk(chunks, "idx1");
      const ChunkRef* avix = FindChunk(chunks, "AVIX");
      const ChunkRef* ix = FindChunk(chunks, "ix00", 2);
      ASSERT_NE(idx1, nullptr);
      ASSERT_NE(avix, nullptr);
      std::vector<ChunkRef> data = DataChunks(bytes);
      const ChunkRef& late = data[data.size() * 2 / 3];
      struct Cut {
        const char* where;
        size_t at;
      } cuts[] = {
          {"inside a frame chunk", size_t(late.offset + 8 + late.size / 2)},
          {"inside the legacy index", size_t(idx1->offset + 8 + idx1->size / 2)},
          {"inside the header of a later part", size_t(avix->offset + 6)},
          {"inside a standard index of a later part", size_t(ix->offset + 100)},
          {"not at all", bytes.size()},
      };
      for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.where);
        std::string damaged = dir.File("damaged.qxv");
        WriteFile(damaged, bytes.data(), cut.at);
        std::vector<Chunk> complete = Payloads(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut.at)));
        std::string repaired = dir.File("repaired.qxv");
        std::atomic<int32_t> progress{-1};
        CMovieFile r;
        ASSERT_EQ(MovieFileRepair(r).Repair(damaged.c_str(), repaired.c_str(), nullptr, &progress), 1);
        EXPECT_EQ(progress.load(), 100);
        std::vector<uint8_t> out = ReadFile(repaired);
        EXPECT_EQ(Payloads(out), complete);
        // The untouched file repairs to itself, chunk for chunk.
        if (cut.at == bytes.size()) {
          EXPECT_EQ(complete, all);
        }

        CMovieFile a, b;
        ASSERT_EQ(a.OpenRead(original.c_str()), 0);
        ASSERT_EQ(b.OpenRead(repaired.c_str()), 0);
        int frames = b.GetChunkCount(0);
        EXPECT_NEAR(b.GetFileDuration(), frames * 0.033366, 1e-9);
        std::vector<uint8_t> fa(16 * 16 * 4), fb(16 * 16 * 4);
        for (int i : {0, 17, frames - 1, 11}) {
          if (i >= frames) continue;
          a.SetVideoIndex(i);
          b.SetVideoIndex(i);
          ASSERT_EQ(a.GetFrame(fa.data()), 1);
          ASSERT_EQ(b.GetFrame(fb.data()), 1);
          EXPECT_EQ(fa, fb) << i;
        }
        if (cut.at == size_t(late.offset + 8 + late.size / 2) && HaveFfmpeg()) {
          // ffprobe leaves the empty repeat chunk out.
          size_t pictures = 0;
          for (int i = 0; i < frames; ++i) {
            uint32_t size = 0;
            b.GetChunkLocation(0, i, nullptr, &size);
            pictures += (size & 0x7FFFFFFFu) != 0;
          }
          EXPECT_EQ(ProbePackets(repaired, "v").size(), pictures);
        }
      }
    }
  }
}

// Raw, "QXV8" and DCT codings; PCM and QX-ADPCM sound.
INSTANTIATE_TEST_SUITE_P(Codings, MovieRepairCoding,
                         testing::Values(std::make_pair(5, 0), std::make_pair(8, 1), std::make_pair(6, 1)));

// The frame rate comes from the video stream header exactly (29.97 stays
// 30000/1001, not 29); a movie without any frame rate is refused; so is a
// destination that is the source, which stays untouched.
TEST(MovieRepair, RateAndRefusals) {
  qxtest::ScratchDir dir("qxv-repair-rate");
  std::string path = WriteLongMovie(dir, "rate.qxv", 1, 0);
  std::vector<uint8_t> bytes = ReadFile(path);
  std::string repaired = dir.File("r.qxv");
  CMovieFile r;
  ASSERT_EQ(MovieFileRepair(r).Repair(path.c_str(), repaired.c_str(), nullptr, nullptr), 1);
  MovieInfo* a = ReadMovieInfo(path.c_str());
  MovieInfo* b = ReadMovieInfo(repaired.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->videoHeader.dwScale, a->videoHeader.dwScale);
  EXPECT_EQ(b->videoHeader.dwRate, a->videoHeader.dwRate);
  EXPECT_EQ(b->mainHeader.dwMicroSecPerFrame, a->mainHeader.dwMicroSecPerFrame);
  EXPECT_EQ(b->totalFrames, 60);
  FreeMovieInfo(a);
  FreeMovieInfo(b);

  // Same path, and another name of the same file.
  EXPECT_EQ(MovieFileRepair(r).Repair(path.c_str(), path.c_str(), nullptr, nullptr), 0);
  std::string link = dir.File("link.qxv");
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(MovieFileRepair(r).Repair(path.c_str(), link.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(ReadFile(path), bytes);

  // No rate, no scale, no microseconds per frame.
  std::vector<ChunkRef> chunks = WalkChunks(bytes);
  const ChunkRef* avih = FindChunk(chunks, "avih");
  const ChunkRef* strh = FindChunk(chunks, "strh");
  std::vector<uint8_t> d = bytes;
  memset(&d[avih->offset + 8], 0, 4);
  memset(&d[strh->offset + 8 + 20], 0, 8);
  std::string norate = dir.File("norate.qxv");
  WriteFile(norate, d.data(), d.size());
  EXPECT_EQ(MovieFileRepair(r).Repair(norate.c_str(), repaired.c_str(), nullptr, nullptr), 0);
  // A file that is no movie.
  std::string text = dir.File("text.txt");
  WriteFile(text, "hello", 5);
  EXPECT_EQ(MovieFileRepair(r).Repair(text.c_str(), repaired.c_str(), nullptr, nullptr), 0);
}

// An abort during the scan ends the repair before the destination exists
// (an abort during the copy: AbortWhileCopying).
TEST(MovieRepair, Abort) {
  qxtest::ScratchDir dir("qxv-repair-abort");
  std::string path = WriteLongMovie(dir, "a.qxv", 5, 0);
  std::string repaired = dir.File("r.qxv");
  std::atomic<int32_t> abort{1};
  CMovieFile r;
  EXPECT_EQ(MovieFileRepair(r).Repair(path.c_str(), repaired.c_str(), &abort, nullptr), 0);
  EXPECT_NE(access(repaired.c_str(), F_OK), 0);

  // The scan alone, stopped by the flag, and complete without it.
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  RepairScan scan;
  scan.abort = &abort;
  EXPECT_EQ(ScanRiffFile(fd, &scan), nullptr);
  abort = 0;
  std::atomic<int32_t> progress{-1};
  scan.progress = &progress;
  RiffChunk* root = ScanRiffFile(fd, &scan);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(scan.table.size(), 60u + 30u);
  EXPECT_GE(progress.load(), 49);
  EXPECT_LE(progress.load(), 50);
  RiffChunk::Free(root);
  close(fd);
}

// An abort while the chunks are copied: the repair stops at the next chunk
// and reports failure (the progress never reaches 100); the destination is
// closed as far as it got, a movie whose headers and indexes count exactly
// the chunks it holds (the first ones of the source, in their order, and not
// all of them); the source is untouched. Another thread sets the flag once
// the progress shows the copy under way. Big chunks through small write
// buffers make every chunk wait for the disk several times, so the copy is
// then still far from its end.
TEST(MovieRepair, AbortWhileCopying) {
  qxtest::ScratchDir dir("qxv-repair-copy");
  // An interrupted recording of 16 KB frames and 4 KB sound blocks.
  const std::string full = dir.File("big.qxv");
  {
    CMovieFile w;
    MovieWriteParams params;
    params.fileName = full.c_str();
    params.streamCount = 2;
    ASSERT_EQ(w.Writer().OpenWrite(params), 0);
    FillHeaders(&w, 0);
    std::vector<uint8_t> frame(16384), pcm(4096);
    for (int i = 0; i < 300; ++i) {
      for (size_t k = 0; k < frame.size(); ++k) frame[k] = uint8_t(k * 7 + size_t(i) * 13);
      ASSERT_EQ(w.Writer().WriteChunk(0, i % 10 == 0, int32_t(frame.size()), frame.data()), 1);
      if (i % 2 == 0) {
        for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = uint8_t(k + size_t(i));
        ASSERT_EQ(w.Writer().WriteChunk(1, 1, int32_t(pcm.size()), pcm.data()), 1);
      }
    }
    ASSERT_EQ(w.Close(), 1);
  }
  std::vector<uint8_t> bytes = ReadFile(full);
  std::vector<ChunkRef> data = DataChunks(bytes);
  ASSERT_EQ(data.size(), 300u + 150u);
  const ChunkRef& late = data[data.size() * 3 / 4];
  bytes.resize(size_t(late.offset + 8 + late.size / 2));
  const std::string source = dir.File("cut.qxv");
  WriteFile(source, bytes.data(), bytes.size());
  const std::vector<Chunk> complete = Payloads(bytes);

  std::atomic<int32_t> abort{0}, progress{-1}, progressAtAbort{-1};
  std::atomic<bool> finished{false};
  std::thread aborter([&] {
    int32_t p = -1;
    while (!finished.load() && (p = progress.load()) <= 50) std::this_thread::yield();
    progressAtAbort = p;
    abort = 1;
  });
  const std::string repaired = dir.File("repaired.qxv");
  CMovieFile r;
  r.Writer().SetWriteBufferBytes(256);
  const int32_t result = MovieFileRepair(r).Repair(source.c_str(), repaired.c_str(), &abort, &progress);
  finished = true;
  aborter.join();

  EXPECT_EQ(result, 0);
  EXPECT_GT(progressAtAbort.load(), 50);
  EXPECT_LT(progress.load(), 100);
  EXPECT_TRUE(ReadFile(source) == bytes);

  const std::vector<Chunk> copied = Payloads(ReadFile(repaired));
  EXPECT_FALSE(copied.empty());
  EXPECT_LT(copied.size(), complete.size());
  ASSERT_LE(copied.size(), complete.size());
  EXPECT_TRUE(std::equal(copied.begin(), copied.end(), complete.begin()));
  int32_t video = 0, audio = 0;
  for (const Chunk& c : copied) (c.id[2] == 'w' ? audio : video) += 1;
  CMovieFile check;
  ASSERT_EQ(check.OpenRead(repaired.c_str()), 0);
  EXPECT_EQ(check.GetChunkCount(check.FindVideoStream()), video);
  EXPECT_EQ(check.GetChunkCount(check.FindAudioStream()), audio);
  MovieInfo* info = ReadMovieInfo(repaired.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->totalFrames, video);
  FreeMovieInfo(info);
}
