// The live flush of a recording: a second engine on the same file finishes
// a copy of the headers while the recording goes on. Copies taken right
// after a flush and the growing file read with every frame written before
// it; the finished file keeps every chunk, and the room the flush's legacy
// index took is a JUNK chunk that no reader counts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_repair.h"
#include "engine/media/qxv/riff_chunk.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/test_support.h"

namespace {

using qxvtest::MoviePicture;
using qxvtest::ReadFile;

constexpr int kFlushW = 64, kFlushH = 48;
constexpr double kFps = 30;
constexpr int kRate = 8000;

// A recording fed frame by frame with a repeat every 13th frame and 16-bit
// stereo sound in blocks of 512 sample frames.
class Recorder {
 public:
  Recorder(const std::string& path, int synchronous) : path_(path) {
    movie_.Writer().SetWriteBufferBytes(64 * 1024);  // chunks reach the disk while recording
    ok_ = movie_.Writer().CreateQxv(path.c_str(), kFlushW, kFlushH, 6, 80, kRate, 2, 16, 0, 0, synchronous, kFps) == 1;
  }
  bool ok() const { return ok_; }
  CMovieFile& movie() { return movie_; }
  int frames() const { return frames_; }

  void Write(int count) {
    for (int n = 0; n < count; ++n, ++frames_) {
      if (frames_ % 13 == 12) {
        movie_.Writer().WriteVideoFrame(nullptr, 0);
      } else {
        std::vector<uint8_t> pic = MoviePicture(frames_, kFlushW, kFlushH);
        movie_.Writer().WriteVideoFrame(pic.data(), frames_ % 30 == 0 ? 1 : 0);
      }
      while (samples_ < int64_t((frames_ + 1) / kFps * kRate)) {
        std::vector<int16_t> block(512 * 2);
        for (size_t k = 0; k < 512; ++k) {
          const int16_t v = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(samples_ + int64_t(k)) / kRate));
          block[2 * k] = block[2 * k + 1] = v;
        }
        movie_.Writer().WriteAudio(block.data(), int(block.size() * 2));
        samples_ += 512;
        ++audioChunks_;
      }
    }
  }
  int audioChunks() const { return audioChunks_; }

  // One flush, waited for; returns the copy of the file taken right after it.
  std::vector<uint8_t> Flush() {
    CMovieFile flush;
    EXPECT_EQ(flush.Writer().OpenWriteExisting(path_.c_str(), movie_.Writer().Fps()), 1);
    EXPECT_EQ(movie_.Writer().StartFlush(&flush.Writer()), 1);
    flush.Writer().WaitFlush();
    EXPECT_FALSE(flush.Writer().FlushBusy());
    EXPECT_EQ(flush.Writer().FlushResult(), 1);
    return ReadFile(path_);
  }

 private:
  std::string path_;
  CMovieFile movie_;
  bool ok_ = false;
  int frames_ = 0;
  int64_t samples_ = 0;
  int audioChunks_ = 0;
};

uint32_t AvihMark(const std::vector<uint8_t>& file) {
  const auto chunks = qxvtest::WalkChunks(file);
  const qxvtest::ChunkRef* avih = qxvtest::FindChunk(chunks, "avih");
  return avih ? qxvtest::U32(file, avih->offset + 8 + 40) : 0xFFFFFFFF;
}

// Decodes the first n frames of a movie file.
std::vector<std::vector<uint8_t>> DecodeFrames(const std::string& path, int n, int* videoChunks, int* audioChunks) {
  CMovieFile m;
  std::vector<std::vector<uint8_t>> out;
  if (m.OpenRead(path.c_str()) != kMovieOpenOk) return out;
  *videoChunks = m.GetChunkCount(m.FindVideoStream());
  *audioChunks = m.GetChunkCount(m.FindAudioStream());
  for (int i = 0; i < n && i < *videoChunks; ++i) {
    std::vector<uint8_t> pic(size_t(kFlushW) * kFlushH * 4);
    m.SetVideoIndex(i);
    if (m.GetFrame(pic.data()) != 1) break;
    out.push_back(std::move(pic));
  }
  return out;
}

int RepairScanCount(const std::string& path, int* junk) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  RepairScan scan;
  RiffChunk* tree = ScanRiffFile(fd, &scan);
  close(fd);
  *junk = 0;
  if (tree) {
    int32_t n = 1;
    while (tree->Find(kFccJunk, n)) ++n;
    *junk = n - 1;
  }
  RiffChunk::Free(tree);
  return static_cast<int>(scan.table.size());
}

// ffprobe leaves out the empty chunks of repeated frames (every 13th).
int Pictures(int frames) {
  return frames - (frames + 1) / 13;
}

// ffprobe's packet counts of the video and the audio stream, in one run.
std::pair<int, int> ProbeCounts(const std::string& path) {
  std::string out;
  qxtest::RunCommand(
      "ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets -of csv=p=0 '" + path + "'",
      &out);
  int video = -1, audio = -1;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t comma = line.find(',');
    if (comma != std::string::npos) {
      const int n = std::atoi(line.c_str() + comma + 1);
      if (line.compare(0, comma, "video") == 0) video = n;
      if (line.compare(0, comma, "audio") == 0) audio = n;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {video, audio};
}

struct Taken {
  int frames;
  int audioChunks;
  std::string path;
};

void CheckFlushedRecording(int synchronous, uint32_t partLimit) {
  qxtest::ScratchDir dir("movie_flush");
  const std::string path = dir.File("rec.qxv");
  Recorder rec(path, synchronous);
  ASSERT_TRUE(rec.ok());
  if (partLimit) rec.movie().Writer().SetPartSizeLimit(partLimit);

  std::vector<Taken> copies;
  for (int second = 1; second <= 2; ++second) {
    rec.Write(30);
    const std::vector<uint8_t> copy = rec.Flush();
    const std::string copyPath = dir.File("copy" + std::to_string(second) + ".qxv");
    qxvtest::WriteFile(copyPath, copy.data(), copy.size());
    EXPECT_EQ(AvihMark(copy), 1u) << "second " << second;
    copies.push_back({rec.frames(), rec.audioChunks(), copyPath});
    // The file keeps growing behind the flushed part and still reads as the
    // flushed movie.
    rec.Write(20);
    int v = 0, a = 0;
    EXPECT_EQ(DecodeFrames(path, 0, &v, &a).size(), 0u);
    EXPECT_EQ(v, rec.frames() - 20) << "growing file, second " << second;
    EXPECT_EQ(a, copies.back().audioChunks);
    if (qxtest::HaveProgram("ffprobe")) {
      // ffprobe may also find what was written behind a flushed "AVIX" part.
      EXPECT_GE(ProbeCounts(path).first, Pictures(rec.frames() - 20));
    }
  }
  rec.Write(25);
  ASSERT_EQ(rec.movie().Close(), 1);
  const int total = rec.frames();

  const std::vector<uint8_t> final = ReadFile(path);
  EXPECT_EQ(AvihMark(final), 0u);
  int v = 0, a = 0;
  const auto finalFrames = DecodeFrames(path, total, &v, &a);
  EXPECT_EQ(v, total);
  EXPECT_EQ(a, rec.audioChunks());
  ASSERT_EQ(int(finalFrames.size()), total);

  // The room of each flush's legacy index in the first part is a JUNK chunk
  // inside "movi"; no "idx1" is left there.
  int junkInMovi = 0, idx1 = 0;
  for (const auto& c : qxvtest::WalkChunks(final)) {
    if (c.id == "JUNK") ++junkInMovi;
    if (c.id == "idx1") ++idx1;
  }
  EXPECT_EQ(idx1, 1);
  EXPECT_EQ(junkInMovi, partLimit ? 0 : 2);

  // The scan behind Repair counts every data chunk and no JUNK as one.
  int junk = 0;
  EXPECT_EQ(RepairScanCount(path, &junk), total + rec.audioChunks());
  EXPECT_EQ(junk, partLimit ? 0 : 2);
  CMovieFile repairer;
  const std::string repaired = dir.File("repaired.qxv");
  ASSERT_EQ(MovieFileRepair(repairer).Repair(path.c_str(), repaired.c_str(), nullptr, nullptr), 1);
  int rv = 0, ra = 0;
  DecodeFrames(repaired, 0, &rv, &ra);
  EXPECT_EQ(rv, total);
  EXPECT_EQ(ra, rec.audioChunks());
  if (qxtest::HaveProgram("ffprobe")) {
    EXPECT_EQ(ProbeCounts(path), std::make_pair(Pictures(total), rec.audioChunks()));
  }

  // Each copy holds every frame written before its flush, bit for bit.
  for (const Taken& t : copies) {
    int cv = 0, ca = 0;
    const auto frames = DecodeFrames(t.path, t.frames, &cv, &ca);
    EXPECT_EQ(cv, t.frames) << t.path;
    EXPECT_EQ(ca, t.audioChunks) << t.path;
    ASSERT_EQ(int(frames.size()), t.frames) << t.path;
    for (int i = 0; i < t.frames; ++i) ASSERT_EQ(frames[i], finalFrames[i]) << t.path << " frame " << i;
    if (qxtest::HaveProgram("ffprobe")) {
      EXPECT_EQ(ProbeCounts(t.path), std::make_pair(Pictures(t.frames), t.audioChunks)) << t.path;
    }
  }
}

TEST(MovieFlush, WorkerModeKeepsEveryFrameAndChunk) {
  CheckFlushedRecording(0, 0);
}

TEST(MovieFlush, SynchronousMode) {
  CheckFlushedRecording(1, 0);
}

TEST(MovieFlush, FlushInAContinuationPart) {
  // Parts of about 40 KB: both flushes happen in "AVIX" parts, which need
  // no room stepped over.
  CheckFlushedRecording(0, 40 * 1024);
}

TEST(MovieFlush, FlushEngineThatCannotOpen) {
  qxtest::ScratchDir dir("movie_flush_fail");
  CMovieFile flush;
  EXPECT_EQ(flush.Writer().OpenWriteExisting(dir.File("missing.qxv").c_str(), 30), 0);
  Recorder rec(dir.File("rec.qxv"), 1);
  ASSERT_TRUE(rec.ok());
  rec.Write(5);
  EXPECT_EQ(rec.movie().Writer().StartFlush(&flush.Writer()), 0);  // not open: nothing happens
  EXPECT_EQ(rec.movie().Writer().StartFlush(&rec.movie().Writer()), 0);
  rec.Write(5);
  EXPECT_EQ(rec.movie().Close(), 1);
  int v = 0, a = 0;
  DecodeFrames(dir.File("rec.qxv"), 0, &v, &a);
  EXPECT_EQ(v, 10);
}

TEST(MovieFlush, CopyChunkTreeIsDeep) {
  RiffChunk* root = RiffChunk::NewRoot();
  RiffChunk* list = root->AddChild(RiffChunk::NewList(kFccList, kFccHdrl));
  RiffChunk* avih = list->AddChild(RiffChunk::NewChunk(kFccAvih, 56));
  avih->data[3] = 9;
  avih->offset = 1234567890123LL;
  list->AddChild(RiffChunk::NewChunk(kFccMovi, 100, false));
  RiffChunk* copy = RiffChunk::NewRoot();
  copy->AddChild(RiffChunk::NewChunk(kFccIdx1, 8));  // replaced
  MovieFileWriter::CopyChunkTree(root, copy);
  ASSERT_EQ(copy->ChildCount(), 1);
  RiffChunk* c = copy->children[0];
  EXPECT_EQ(c->fourcc, kFccList);
  EXPECT_EQ(c->listType, kFccHdrl);
  ASSERT_EQ(c->ChildCount(), 2);
  EXPECT_NE(c->children[0]->data, avih->data);
  EXPECT_EQ(c->children[0]->data[3], 9);
  EXPECT_EQ(c->children[0]->offset, 1234567890123LL);
  EXPECT_EQ(c->children[1]->data, nullptr);
  EXPECT_EQ(c->children[1]->size, 100u);
  avih->data[3] = 1;
  EXPECT_EQ(c->children[0]->data[3], 9);
  RiffChunk::Free(root);
  RiffChunk::Free(copy);
}

}  // namespace
