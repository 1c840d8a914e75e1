// The chunk tree, its reading from files (ours and ffmpeg's), and probing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/riff_chunk.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/test_support.h"

using namespace qxvtest;

namespace {

// The tree stays usable after the descriptor is closed, and the caller releases it with
// RiffChunk::Free. A null result means either that the file did not open or that the reader
// refused it.
RiffChunk* ReadTree(const std::string& path, bool descend) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  RiffChunk* t = ReadRiffTree(fd, descend);
  close(fd);
  return t;
}

// Accepts streams 00 and 01 only, enough for movies with one video and one audio stream.
bool IsDataId(uint32_t f) {
  char c[4];
  memcpy(c, &f, 4);
  return c[0] == '0' && (c[1] == '0' || c[1] == '1') &&
         ((c[2] == 'd' && (c[3] == 'b' || c[3] == 'c')) || (c[2] == 'w' && c[3] == 'b'));
}

int CountData(RiffChunk* n) {
  int c = IsDataId(n->fourcc) ? 1 : 0;
  for (RiffChunk* k : n->children) c += CountData(k);
  return c;
}

// Writes two video chunks, with an audio chunk between them when there are two streams. The tests
// rely on these counts and sizes. An empty string means OpenWrite failed.
std::string MakeMovie(const qxtest::ScratchDir& dir, const std::string& name, int streams, int audioFirst,
                      int extensible) {
  std::string path = dir.File(name);
  CMovieFile movie;
  MovieWriteParams p;
  p.fileName = path.c_str();
  p.streamCount = streams;
  p.audioFirst = audioFirst;
  p.extensibleAudio = extensible;
  if (movie.Writer().OpenWrite(p) != 0) return "";
  // Has to follow OpenWrite, as it patches header chunks that must already be in the tree.
  FillHeaders(&movie, extensible);
  uint8_t b[6] = {1, 2, 3, 4, 5, 6};
  movie.Writer().WriteChunk(movie.VideoStream(), 1, 6, b);
  if (streams == 2) movie.Writer().WriteChunk(movie.AudioStream(), 1, 4, b);
  // The odd length of 5 makes the reader deal with a pad byte.
  movie.Writer().WriteChunk(movie.VideoStream(), 0, 5, b);
  movie.Close();
  return path;
}

}  // namespace

TEST(RiffTree, FindCountsMatchesInPreOrder) {
  RiffChunk* root = RiffChunk::NewRoot();
  RiffChunk* riff = root->AddChild(RiffChunk::NewList(kFccRiff, kFccAvi));
  RiffChunk* hdrl = riff->AddChild(RiffChunk::NewList(kFccList, kFccHdrl));
  RiffChunk* strl1 = hdrl->AddChild(RiffChunk::NewList(kFccList, kFccStrl));
  RiffChunk* strh1 = strl1->AddChild(RiffChunk::NewChunk(kFccStrh, 56));
  RiffChunk* strl2 = hdrl->AddChild(RiffChunk::NewList(kFccList, kFccStrl));
  RiffChunk* strh2 = strl2->AddChild(RiffChunk::NewChunk(kFccStrh, 56));
  EXPECT_EQ(root->Find(kFccStrh, 1), strh1);
  EXPECT_EQ(root->Find(kFccStrh, 2), strh2);
  EXPECT_EQ(root->Find(kFccStrh, 3), nullptr);
  EXPECT_EQ(root->Find(kFccStrl, 2), strl2);
  EXPECT_EQ(root->Find(kFccList, 1), nullptr);  // lists match by type only
  EXPECT_EQ(root->Find(kFccRiff, 1), nullptr);
  EXPECT_EQ(root->Find(kFccAvi, 1), riff);
  // The overload taking a pointer to the count must pick the same node as passing 2 directly.
  int32_t counter = 2;
  EXPECT_EQ(root->Find(kFccStrh, &counter), strh2);

  // Layout: offsets from -12 for the root, sizes of lists from their children.
  strl1->AddChild(RiffChunk::NewChunk(kFccStrf, 19));  // odd: one pad byte
  // The root has no header in the file. Starting it at -12, the length of a list header with its
  // type, puts the RIFF list at offset 0, and each nested first child then lies 12 bytes further
  // on.
  root->UpdateLayout(-12);
  EXPECT_EQ(riff->offset, 0);
  EXPECT_EQ(hdrl->offset, 12);
  EXPECT_EQ(strl1->offset, 24);
  EXPECT_EQ(strh1->offset, 36);
  // The type takes 4 bytes, "strh" 8 + 56 = 64, and "strf" 8 + 19 + 1 pad = 28, together 96. The
  // second "strl" therefore starts at 24 + 8 + 96 = 128.
  EXPECT_EQ(strl1->size, 4u + 64 + 28);
  EXPECT_EQ(strl2->offset, 24 + 8 + int64_t(strl1->size));
  EXPECT_EQ(riff->size, 4u + 8 + hdrl->size);
  RiffChunk* empty = riff->AddChild(RiffChunk::NewList(kFccList, kFccMovi));
  // The layout is computed on request, so it runs again after the tree has changed. An empty list
  // still counts its 4 type bytes.
  root->UpdateLayout(-12);
  EXPECT_EQ(empty->size, 4u);

  // Large child arrays keep every pointer across their growth steps.
  RiffChunk* big = RiffChunk::NewList(kFccList, kFccMovi);
  std::vector<RiffChunk*> kids;
  for (int i = 0; i < 1001; ++i) kids.push_back(big->AddChild(RiffChunk::NewChunk(kFcc00dc, 0, false)));
  for (int i : {0, 99, 100, 999, 1000}) EXPECT_EQ(big->children[i], kids[i]);
  EXPECT_EQ(big->ChildCount(), 1001);
  // This list was never added to root, so it needs its own Free.
  RiffChunk::Free(big);
  RiffChunk::Free(root);
}

// Reading our own files: without descending "movi" stays childless and
// "idx1" is skipped; descending finds every data chunk (without data).
TEST(RiffTree, ReadsOwnFiles) {
  qxtest::ScratchDir dir("qxv-riff");
  std::string path = MakeMovie(dir, "two.qxv", 2, 0, 0);
  ASSERT_FALSE(path.empty());
  RiffChunk* flat = ReadTree(path, false);
  ASSERT_NE(flat, nullptr);
  EXPECT_NE(flat->Find(kFccHdrl), nullptr);
  RiffChunk* movi = flat->Find(kFccMovi);
  ASSERT_NE(movi, nullptr);
  EXPECT_EQ(movi->ChildCount(), 0);
  EXPECT_EQ(flat->Find(kFccIdx1), nullptr);
  EXPECT_EQ(movi->offset, 33280 + 32902);
  ASSERT_NE(flat->Find(kFccStrl, 2), nullptr);
  // 18 bytes is the basic wave format including its cbSize field.
  EXPECT_EQ(flat->Find(kFccStrf, 2)->size, 18u);
  RiffChunk::Free(flat);

  RiffChunk* deep = ReadTree(path, true);
  ASSERT_NE(deep, nullptr);
  RiffChunk* idx1 = deep->Find(kFccIdx1);
  ASSERT_NE(idx1, nullptr);
  ASSERT_NE(idx1->data, nullptr);
  // Index entries take 16 bytes each, so this is four entries, one more than the three data chunks
  // counted below.
  EXPECT_EQ(idx1->size, 16u * 4);
  EXPECT_EQ(CountData(deep), 3);
  // The first "00dc" found is the 5-byte chunk, so the 6-byte video chunk written before it must
  // carry another id.
  RiffChunk* dc = deep->Find(kFcc00dc);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(dc->data, nullptr);
  EXPECT_EQ(dc->size, 5u);
  RiffChunk::Free(deep);
}

TEST(RiffTree, MovieInfoAndProbing) {
  qxtest::ScratchDir dir("qxv-info");
  // Audio first, QX-ADPCM format: audio index 0, video 1, all 40 format bytes.
  std::string path = MakeMovie(dir, "af.qxv", 2, 1, 1);
  MovieInfo* info = ReadMovieInfo(path.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->audioStream, 0);
  EXPECT_EQ(info->videoStream, 1);
  // Counts the two video chunks from MakeMovie; the audio chunk adds nothing.
  EXPECT_EQ(info->totalFrames, 2);
  EXPECT_EQ(info->mainHeader.dwStreams, 2u);
  EXPECT_EQ(info->audioHeader.fccType, kFccAuds);
  EXPECT_EQ(info->videoHeader.fccType, kFccVids);
  EXPECT_EQ(info->videoFormat.biCompression, QxvFourCC(6));
  // The marker FillHeaders put into the last format byte shows that all 40 bytes were read.
  EXPECT_EQ(info->audioFormat[39], 0xAB);
  FreeMovieInfo(info);
  EXPECT_EQ(IsQxvFile(path.c_str()), 1);
  EXPECT_EQ(IsRiffAviFile(path.c_str()), 1);

  // PCM: only the 18 bytes of the basic format.
  path = MakeMovie(dir, "pcm.qxv", 2, 0, 0);
  info = ReadMovieInfo(path.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->videoStream, 0);
  EXPECT_EQ(info->audioStream, 1);
  // Byte 18 is the first one past the basic format and must be zero when the file supplies no
  // more.
  EXPECT_EQ(info->audioFormat[18], 0);
  FreeMovieInfo(info);

  // Damaged and foreign files.
  std::vector<uint8_t> d = ReadFile(path);
  std::string bad = dir.File("bad.avi");
  // ReadMovieInfo and IsQxvFile must refuse every variant. Only the IsRiffAviFile answer differs:
  // it stays 1 where the leading RIFF and AVI marks are intact, whatever is wrong further on.
  auto expectNone = [&](const std::vector<uint8_t>& bytes, int riffAvi) {
    WriteFile(bad, bytes.data(), bytes.size());
    EXPECT_EQ(IsRiffAviFile(bad.c_str()), riffAvi);
    EXPECT_EQ(ReadMovieInfo(bad.c_str()), nullptr);
    EXPECT_EQ(IsQxvFile(bad.c_str()), 0);
  };
  // One byte short of the 12 that hold "RIFF", the size and the form type.
  expectNone(std::vector<uint8_t>(d.begin(), d.begin() + 11), 0);  // 11 bytes
  auto wave = d;
  memcpy(wave.data() + 8, "WAVE", 4);
  expectNone(wave, 0);
  auto avih64 = d;
  // The RIFF and "hdrl" headers take 12 bytes each, so "avih" starts at 24 and the low byte of its
  // size is at 28.
  avih64[28] = 64;  // "avih" of 64 bytes
  expectNone(avih64, 1);
  auto streams3 = d;
  // The "avih" header is at 24, its data starts 8 bytes later, and dwStreams lies 24 bytes into
  // that data.
  streams3[24 + 8 + 24] = 3;
  expectNone(streams3, 1);
  // The cut at 150 falls inside the data of the first "strh", which runs from 108 to 164.
  auto truncated = std::vector<uint8_t>(d.begin(), d.begin() + 150);
  expectNone(truncated, 1);
  auto hugeStrf = d;
  uint32_t big = 0x7FFFFFF0;
  // The first "strf" header starts at 164, right after "strh", so its size field is at 168.
  memcpy(hugeStrf.data() + 168, &big, 4);  // a "strf" claiming 2 GB
  expectNone(hugeStrf, 1);

  {
    std::vector<uint8_t> junk = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
    WriteFile(bad, junk.data(), junk.size());
    RiffChunk* t = ReadTree(bad, false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ChildCount(), 0);  // not RIFF: an empty root
    RiffChunk::Free(t);
    // The last expectNone call left other bytes in this file, so the WAVE variant has to be
    // written again.
    WriteFile(bad, wave.data(), wave.size());
    EXPECT_EQ(ReadTree(bad, false), nullptr);  // RIFF but not AVI
  }
  EXPECT_EQ(IsRiffAviFile(dir.File("missing.avi").c_str()), 0);
}

// A small AVI file written by ffmpeg, which has only "idx1".
TEST(RiffTree, ReadsFfmpegFiles) {
  if (!HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("qxv-ffavi");
  std::string small = dir.File("small.avi");
  // One second at 10 frames a second gives the 10 frames expected below. The video input comes
  // first, which makes it stream 0 and the sound stream 1.
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
                               "sine=sample_rate=8000 -t 1 -c:v mjpeg -c:a pcm_s16le -y '" +
                               small + "'"),
            0);
  MovieInfo* info = ReadMovieInfo(small.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->videoStream, 0);
  EXPECT_EQ(info->audioStream, 1);
  EXPECT_EQ(info->totalFrames, 10);
  EXPECT_EQ(info->videoFormat.biWidth, 64);
  EXPECT_EQ(info->videoFormat.biCompression, MakeFourCC("MJPG"));
  WaveFormatEx wf;
  memcpy(&wf, info->audioFormat, sizeof wf);
  EXPECT_EQ(wf.wFormatTag, 1);
  EXPECT_EQ(wf.nSamplesPerSec, 8000u);
  FreeMovieInfo(info);
  // A valid AVI file that ReadMovieInfo accepts is still not a QXV file, here because its video is
  // MJPG.
  EXPECT_EQ(IsQxvFile(small.c_str()), 0);
  RiffChunk* tree = ReadTree(small, false);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->Find(kFccOdml), nullptr);
  EXPECT_EQ(tree->Find(kFccIdx1), nullptr);
  RiffChunk::Free(tree);
  tree = ReadTree(small, true);
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(tree->Find(kFccIdx1), nullptr);
  // ProbePackets looks at one stream kind at a time, so the two counts are added. Each packet
  // should have one 16-byte index entry and one data chunk.
  auto packets = ProbePackets(small, "v").size() + ProbePackets(small, "a").size();
  EXPECT_EQ(tree->Find(kFccIdx1)->size / 16, packets);
  EXPECT_EQ(CountData(tree), int(packets));
  RiffChunk::Free(tree);
}

// Past its first 1 GB RIFF part ffmpeg writes OpenDML indexes.
TEST(RiffTree, ReadsFfmpegOpenDmlFile) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "no threads here; the 1 GB file is slow when instrumented";
#endif
  if (!HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("qxv-odml");
  // Memory-backed when possible.
  std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : dir.path();
  // The file may lie outside the scratch directory, so the process id keeps parallel runs apart
  // and the file is unlinked at the end.
  std::string large = folder + "/qxv-odml-" + std::to_string(getpid()) + ".avi";
  // A gray 4096 x 4096 frame takes 16 MiB, so 65 frames make 1040 MiB, just enough to pass the
  // first 1 GiB part.
  int rc = qxtest::RunCommand(
      "ffmpeg -v error -f lavfi -i color=s=4096x4096:r=10,format=gray -frames:v 65 "
      "-c:v rawvideo -y '" +
      large + "'");
  if (rc == 0) {
    MovieInfo* info = ReadMovieInfo(large.c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->totalFrames, 65);  // from "dmlh"
    EXPECT_EQ(info->audioStream, -1);
    FreeMovieInfo(info);
    RiffChunk* tree = ReadTree(large, false);
    ASSERT_NE(tree, nullptr);
    RiffChunk* indx = tree->Find(kFccIndx);
    ASSERT_NE(indx, nullptr);
    ASSERT_NE(indx->data, nullptr);
    auto* super = reinterpret_cast<AviSuperIndex*>(indx->data);
    EXPECT_EQ(super->wLongsPerEntry, 4);
    // One entry for each part's standard index, so a file that spans two parts needs at least two.
    EXPECT_GE(super->nEntriesInUse, 2u);
    EXPECT_NE(tree->Find(kFccDmlh), nullptr);
    EXPECT_EQ(tree->Find(kFccMovi)->ChildCount(), 0);
    RiffChunk::Free(tree);

    // The reader takes its standard indexes across the parts and seeks.
    CMovieFile m;
    ASSERT_EQ(m.OpenRead(large.c_str()), 0);
    EXPECT_TRUE(m.IsOpenDml());
    EXPECT_EQ(m.GetChunkCount(0), 65);
    EXPECT_EQ(m.Seek(5.0), 1);
    // 5.0 seconds at 10 frames a second is frame 50.
    EXPECT_EQ(m.VideoIndex(), 50);
    // Frame 64 lies behind 64 x 16 MiB = 1 GiB of picture data, so finding it needs more than the
    // first part's index.
    for (int n : {0, 40, 64}) {
      int64_t offset = 0;
      uint32_t size = 0;
      ASSERT_EQ(m.GetChunkLocation(0, n, &offset, &size), 1);
      EXPECT_EQ(size, 4096u * 4096u);
      uint32_t head[2] = {0, 0};
      // The location points at the chunk's data; the id and size are in the 8 bytes before it.
      ASSERT_EQ(m.ReadAt(offset - 8, 8, head), 1);
      EXPECT_EQ(head[0], kFcc00dc) << n;
      EXPECT_EQ(head[1], size);
    }
    double at = 0;
    // 6.45 seconds falls within frame 64, the last one, which lasts from 6.4 to 6.5; at receives
    // the start of that frame.
    EXPECT_EQ(m.TimeToIndex(6.45, 0, 1, &at), 64);
    EXPECT_NEAR(at, 6.4, 1e-9);
  }
  unlink(large.c_str());
  // Checked only after the unlink, so a failed ffmpeg run does not leave a partial file behind.
  ASSERT_EQ(rc, 0);
}
