// Opening movies for reading: result codes, every index form (standard and
// super indexes across "AVIX" parts, idx1 with absolute and relative
// offsets, files written by ffmpeg), chunk locations, times and indexes,
// durations, the current time and the audio level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/riff_chunk.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/support/test_support.h"

using namespace qxvtest;

namespace {

std::vector<uint8_t> ReadFrameAt(CMovieFile& m, int i) {
  std::vector<uint8_t> out(size_t(m.Width()) * m.Height() * 4);
  m.SetVideoIndex(i);
  EXPECT_EQ(m.GetFrame(out.data()), 1) << "frame " << i;
  return out;
}

// Every chunk location of a stream.
std::vector<std::pair<int64_t, uint32_t>> Locations(CMovieFile& m, int stream) {
  std::vector<std::pair<int64_t, uint32_t>> out;
  for (int n = 0; n < m.GetChunkCount(stream); ++n) {
    int64_t offset = 0;
    uint32_t size = 0;
    EXPECT_EQ(m.GetChunkLocation(stream, n, &offset, &size), 1);
    out.push_back({offset, size});
  }
  return out;
}

void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  memcpy(&d[at], &v, 4);
}

}  // namespace

// Indexes against the file itself: each chunk location points at the data
// of the chunk found by walking the file, with the delta bit on delta frames
// and 0x80000000 on repeats; the same file read through its legacy index
// gives the same locations.
TEST(MovieRead, IndexesMatchTheFile) {
  qxtest::ScratchDir dir("qxv-index");
  TestMovie tm;
  tm.codec = 1;
  tm.frames = 30;
  tm.audioRate = 8000;
  tm.keys = {10, 20};
  tm.repeats = {15};
  std::string path = dir.File("i.qxv");
  ASSERT_TRUE(WriteTestMovie(path, tm));
  std::vector<uint8_t> bytes = ReadFile(path);
  std::vector<ChunkRef> data = DataChunks(bytes);

  CMovieFile m;
  ASSERT_EQ(m.OpenRead(path.c_str()), 0);
  EXPECT_TRUE(m.IsOpenDml());
  EXPECT_EQ(m.StreamCount(), 2);
  EXPECT_EQ(m.FindVideoStream(), 0);
  EXPECT_EQ(m.FindAudioStream(), 1);
  auto video = Locations(m, 0);
  auto audio = Locations(m, 1);
  size_t v = 0, a = 0;
  for (const ChunkRef& c : data) {
    auto& list = c.id[2] == 'w' ? audio : video;
    size_t& k = c.id[2] == 'w' ? a : v;
    ASSERT_LT(k, list.size());
    EXPECT_EQ(list[k].first, int64_t(c.offset) + 8);
    uint32_t want = c.size | (c.id == "00dc" ? 0x80000000u : 0u);
    EXPECT_EQ(list[k].second, want) << c.id << " " << k;
    ++k;
  }
  EXPECT_EQ(v, video.size());
  EXPECT_EQ(a, audio.size());
  EXPECT_EQ(video[15].second, 0x80000000u);
  int64_t offset;
  uint32_t size;
  EXPECT_EQ(m.GetChunkLocation(0, 30, &offset, &size), 0);
  EXPECT_EQ(m.GetChunkLocation(0, -1, &offset, &size), 0);
  EXPECT_EQ(m.GetChunkLocation(2, 0, &offset, &size), 0);

  // Without the "odml" list the file is read through "idx1" (absolute offsets).
  std::vector<ChunkRef> all = WalkChunks(bytes);
  const ChunkRef* odml = FindChunk(all, "odml");
  ASSERT_NE(odml, nullptr);
  memcpy(&bytes[odml->offset + 8], "xxxx", 4);
  std::string legacy = dir.File("legacy.qxv");
  WriteFile(legacy, bytes.data(), bytes.size());
  CMovieFile l;
  ASSERT_EQ(l.OpenRead(legacy.c_str()), 0);
  EXPECT_FALSE(l.IsOpenDml());
  EXPECT_EQ(Locations(l, 0), video);
  EXPECT_EQ(Locations(l, 1), audio);
  for (int i : {0, 14, 15, 16, 29}) EXPECT_EQ(ReadFrameAt(l, i), ReadFrameAt(m, i)) << i;
}

// OpenRead's result codes; a failed open leaves nothing open.
TEST(MovieRead, OpenResults) {
  qxtest::ScratchDir dir("qxv-open");
  std::string good = dir.File("good.qxv");
  ASSERT_TRUE(WriteTestMovie(good, SmallDctMovie(3, 30)));
  const std::vector<uint8_t> bytes = ReadFile(good);
  std::vector<ChunkRef> chunks = WalkChunks(bytes);
  auto variant = [&](const std::string& name, auto change) {
    std::vector<uint8_t> d = bytes;
    change(d);
    std::string p = dir.File(name);
    WriteFile(p, d.data(), d.size());
    return p;
  };
  const ChunkRef* odml = FindChunk(chunks, "odml");
  const ChunkRef* idx1 = FindChunk(chunks, "idx1");
  const ChunkRef* indx = FindChunk(chunks, "indx");
  const ChunkRef* avih = FindChunk(chunks, "avih");
  const ChunkRef* strf = FindChunk(chunks, "strf");
  struct Case {
    std::string path;
    int result;
  } cases[] = {
      {dir.File("missing.qxv"), -1},
      {variant("wave.wav", [](std::vector<uint8_t>& d) { memcpy(&d[8], "WAVE", 4); }), -2},
      {variant("text.txt", [](std::vector<uint8_t>& d) { memcpy(&d[0], "JUNK", 4); }), -2},
      // Neither "odml" nor "idx1".
      {variant("noindex.qxv",
               [&](std::vector<uint8_t>& d) {
                 memcpy(&d[odml->offset + 8], "xxxx", 4);
                 memcpy(&d[idx1->offset], "junk", 4);
               }),
       -2},
      {variant("noavih.qxv", [&](std::vector<uint8_t>& d) { memcpy(&d[avih->offset], "xvih", 4); }), -3},
      // A video size the decoder cannot take.
      {variant("huge.qxv", [&](std::vector<uint8_t>& d) { Put32(d, strf->offset + 12, 0x7FFFFFFF); }), -4},
      // A super index entry that points past the end of the file, one whose
      // standard index claims more entries than it holds, and one that
      // claims more entries than the super index has room for.
      {variant("badsuper.qxv", [&](std::vector<uint8_t>& d) { Put32(d, indx->offset + 8 + 24, 0x7FFFFFF0); }), -6},
      {variant("badstd.qxv",
               [&](std::vector<uint8_t>& d) {
                 const ChunkRef* ix = FindChunk(chunks, "ix00");
                 Put32(d, ix->offset + 8 + 4, 5000);
               }),
       -6},
      {variant("badcount.qxv", [&](std::vector<uint8_t>& d) { Put32(d, indx->offset + 8 + 4, 3000); }), -6},
      // Every slot of the super index naming the same standard index: more
      // index bytes than the file holds.
      {variant("repeated.qxv",
               [&](std::vector<uint8_t>& d) {
                 const uint32_t room = (indx->size - 24) / 16;
                 Put32(d, indx->offset + 8 + 4, room);
                 for (uint32_t i = 1; i < room; ++i)
                   memcpy(&d[indx->offset + 8 + 24 + 16 * i], &d[indx->offset + 8 + 24], 16);
               }),
       -6},
      {good, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CMovieFile m;
    EXPECT_EQ(m.OpenRead(c.path.c_str()), c.result);
    EXPECT_EQ(m.IsReading(), c.result == 0);
  }
  // A video stream that is not a QXV coding opens for its indexes; its
  // frames cannot be decoded.
  std::string other =
      variant("other.avi", [&](std::vector<uint8_t>& d) { memcpy(&d[strf->offset + 8 + 16], "MJPG", 4); });
  CMovieFile m;
  ASSERT_EQ(m.OpenRead(other.c_str()), 0);
  EXPECT_EQ(m.CodecType(), -1);
  EXPECT_EQ(m.GetChunkCount(0), 3);
  std::vector<uint8_t> out(8 * 8 * 4);
  EXPECT_EQ(m.GetFrame(out.data()), 0);
}

// Times and indexes: the start offset, back to the key frame, audio chunks
// and the skip inside them, play lengths, durations, the current time.
TEST(MovieRead, TimesAndIndexes) {
  qxtest::ScratchDir dir("qxv-time");
  TestMovie tm = SmallDctMovie(90, 30, 8000);
  tm.keys = {30, 60};
  std::string path = dir.File("t.qxv");
  ASSERT_TRUE(WriteTestMovie(path, tm));

  CMovieFile m;
  ASSERT_EQ(m.OpenRead(2.5, -1, path.c_str(), 0, 0), 0);
  EXPECT_EQ(m.VideoIndex(), 75);
  EXPECT_NEAR(m.GetDuration(), 3.0 - 2.5, 0.01);
  EXPECT_NEAR(m.GetFileDuration(), 90 * 0.033333, 1e-6);
  EXPECT_NEAR(m.GetCurrentTime(), 0.0, 0.001);

  double at = -1;
  EXPECT_EQ(m.TimeToIndex(1.5, 0, 0, &at), 45);
  EXPECT_NEAR(at, 1.5, 1e-5);
  EXPECT_EQ(m.TimeToIndex(1.5, 0, 1, &at), 30);  // back to the key frame
  EXPECT_NEAR(at, 1.0, 1e-4);
  EXPECT_EQ(m.TimeToIndex(0.99, 0, 1, &at), 0);
  EXPECT_EQ(m.TimeToIndex(3.0, 0, 0, &at), -1);  // past the end
  EXPECT_EQ(m.TimeToIndex(-1, 0, 0, &at), -1);
  EXPECT_EQ(m.LocateTime(0.1, 0, 0, &at), 78);
  EXPECT_NEAR(at, 0.1, 1e-4);
  // A frame's own time (dwScale / dwRate a frame) maps back to the frame.
  for (int i = 0; i < 90; ++i) EXPECT_EQ(m.TimeToIndex(i * 333333.0 / 1e7, 0, 0, nullptr), i);

  // Audio: blocks of 512 sample frames (2048 bytes, 0.064 s).
  EXPECT_EQ(m.TimeToIndex(0.0, 1, 0, &at), 0);
  EXPECT_EQ(m.TimeToIndex(0.1, 1, 0, &at), 1);
  EXPECT_NEAR(at, 0.064, 1e-9);
  EXPECT_EQ(m.Seek(0.1), 1);  // 2.6 s into the file
  EXPECT_EQ(m.VideoIndex(), 78);
  EXPECT_EQ(m.AudioIndex(), 40);  // 2.6 / 0.064 = 40.6
  EXPECT_NEAR(m.AudioSkip(), 2.6 - 40 * 0.064, 1e-9);
  EXPECT_NEAR(m.GetCurrentTime(), 0.1, 0.002);
  EXPECT_EQ(m.Seek(10), 0);

  // A play length: 0.5 s from 1 s.
  CMovieFile p;
  ASSERT_EQ(p.OpenRead(1.0, 0.5, path.c_str(), 0, 0), 0);
  EXPECT_EQ(p.VideoIndex(), 30);
  EXPECT_EQ(p.GetPlayableCount(0), 45);
  EXPECT_DOUBLE_EQ(p.GetDuration(), 0.5);
  // No length (0 or below) plays to the end.
  CMovieFile whole;
  ASSERT_EQ(whole.OpenRead(0, 0, path.c_str(), 0, 0), 0);
  EXPECT_EQ(whole.GetPlayableCount(0), 90);
}

// Peak levels of the current audio chunk, for PCM and QX-ADPCM.
TEST(MovieRead, AudioLevel) {
  qxtest::ScratchDir dir("qxv-level");
  for (int adpcm = 0; adpcm < 2; ++adpcm) {
    std::string path = dir.File("l.qxv");
    {
      CMovieFile w;
      ASSERT_EQ(w.Writer().CreateQxv(path.c_str(), 8, 8, 8, 0, 8000, 2, 16, adpcm, 0, 1, 10), 1);
      std::vector<uint8_t> pic(8 * 8 * 4, 0);
      w.Writer().WriteVideoFrame(pic.data(), 1);
      std::vector<int16_t> pcm(512 * 2, 0);
      w.Writer().WriteAudio(pcm.data(), int(pcm.size() * 2));  // silence
      for (size_t i = 0; i < pcm.size(); i += 2) {
        pcm[i] = int16_t(i >= 200 && i < 600 ? 32767 : 0);       // left at full scale
        pcm[i + 1] = int16_t(i >= 300 && i < 700 ? -16384 : 0);  // right at half
      }
      w.Writer().WriteAudio(pcm.data(), int(pcm.size() * 2));
      ASSERT_EQ(w.Close(), 1);
    }
    CMovieFile m;
    ASSERT_EQ(m.OpenRead(path.c_str()), 0);
    int32_t l = -1, r = -1;
    EXPECT_EQ(m.GetAudioLevel(&l, &r), 1);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    m.Seek(0.07);  // the second block
    EXPECT_EQ(m.AudioIndex(), 1);
    EXPECT_EQ(m.GetAudioLevel(&l, &r), 1);
    if (adpcm) {
      // The coder's step response reaches the peak only roughly.
      EXPECT_GT(l, 50);
      EXPECT_GT(r, 20);
    } else {
      EXPECT_EQ(l, 99);
      EXPECT_EQ(r, 50);
    }
  }
}

// A movie of several RIFF parts: super index entries lead to the standard
// indexes of the "AVIX" parts, and frames and sound read across them.
TEST(MovieRead, ContinuationParts) {
  qxtest::ScratchDir dir("qxv-parts");
  std::string path = dir.File("p.qxv");
  std::vector<std::vector<uint8_t>> pics;
  {
    CMovieFile w;
    ASSERT_EQ(w.Writer().CreateQxv(path.c_str(), 16, 16, 5, 0, 8000, 1, 16, 0, 0, 1, 25), 1);
    w.Writer().SetPartSizeLimit(80000);
    for (int i = 0; i < 40; ++i) {
      pics.push_back(MoviePicture(i, 16, 16));
      w.Writer().WriteVideoFrame(pics.back().data(), i % 7 == 0);
      std::vector<int16_t> pcm(320, int16_t(i * 100));
      w.Writer().WriteAudio(pcm.data(), 640);
    }
    ASSERT_EQ(w.Close(), 1);
  }
  std::vector<uint8_t> bytes = ReadFile(path);
  int parts = 0;
  for (const ChunkRef& c : WalkChunks(bytes)) parts += c.id == "RIFF";
  ASSERT_GE(parts, 3);
  CMovieFile m;
  ASSERT_EQ(m.OpenRead(path.c_str()), 0);
  EXPECT_EQ(m.GetChunkCount(0), 40);
  EXPECT_EQ(m.GetChunkCount(1), 40);
  EXPECT_NEAR(m.GetFileDuration(), 40 * 0.04, 1e-9);
  for (int i : {39, 0, 20, 21, 22, 21, 5}) EXPECT_EQ(ReadFrameAt(m, i), pics[size_t(i)]) << i;
  m.Seek(39 * 0.04);
  EXPECT_EQ(m.AudioIndex(), 39);
  int32_t l, r;
  EXPECT_EQ(m.GetAudioLevel(&l, &r), 1);
  EXPECT_EQ(l, 3900 * 100 / 32768);
}

// Files written by ffmpeg: our movie remuxed (legacy index with offsets
// relative to "movi") decodes frame for frame; an mjpeg AVI with sound reads
// its indexes, times and sound.
TEST(MovieRead, FilesWrittenByFfmpeg) {
  if (!HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("qxv-ffmpeg");
  TestMovie tm;
  tm.codec = 6;
  tm.frames = 30;
  tm.audioRate = 8000;
  tm.keys = {12};
  tm.repeats = {5};
  std::string ours = dir.File("ours.qxv");
  ASSERT_TRUE(WriteTestMovie(ours, tm));
  std::string remuxed = dir.File("remuxed.avi");
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -y -i '" + ours + "' -c copy -f avi '" + remuxed + "'"), 0);
  CMovieFile a, b;
  ASSERT_EQ(a.OpenRead(ours.c_str()), 0);
  ASSERT_EQ(b.OpenRead(remuxed.c_str()), 0);
  EXPECT_FALSE(b.IsOpenDml());
  ASSERT_EQ(b.CodecType(), 6);
  ASSERT_EQ(b.GetChunkCount(b.VideoStream()), a.GetChunkCount(a.VideoStream()));
  ASSERT_EQ(b.GetChunkCount(b.AudioStream()), a.GetChunkCount(a.AudioStream()));
  for (int i : {0, 1, 2, 5, 6, 4, 13, 29, 11}) EXPECT_EQ(ReadFrameAt(b, i), ReadFrameAt(a, i)) << i;
  for (double t : {0.0, 0.3, 0.5, 0.95}) {
    EXPECT_EQ(a.Seek(t), 1);
    EXPECT_EQ(b.Seek(t), 1);
    EXPECT_EQ(b.VideoIndex(), a.VideoIndex()) << t;
    EXPECT_EQ(b.AudioIndex(), a.AudioIndex()) << t;
    EXPECT_NEAR(b.AudioSkip(), a.AudioSkip(), 1e-6) << t;
  }
  int32_t la, ra, lb, rb;
  EXPECT_EQ(a.GetAudioLevel(&la, &ra), 1);
  EXPECT_EQ(b.GetAudioLevel(&lb, &rb), 1);
  EXPECT_EQ(la, lb);
  EXPECT_EQ(ra, rb);

  std::string mjpeg = dir.File("mjpeg.avi");
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i "
                               "sine=frequency=440:sample_rate=11025:duration=2 -c:v mjpeg -g 1 -c:a pcm_s16le "
                               "-f avi '" +
                               mjpeg + "'"),
            0);
  CMovieFile c;
  ASSERT_EQ(c.OpenRead(mjpeg.c_str()), 0);
  EXPECT_EQ(c.CodecType(), -1);
  EXPECT_EQ(c.Width(), 64);
  EXPECT_EQ(c.GetChunkCount(c.VideoStream()), 50);
  EXPECT_NEAR(c.GetFileDuration(), 2.0, 0.05);
  std::vector<uint8_t> bytes = ReadFile(mjpeg);
  std::vector<ChunkRef> data = DataChunks(bytes);
  int64_t offset;
  uint32_t size;
  ASSERT_EQ(c.GetChunkLocation(c.VideoStream(), 49, &offset, &size), 1);
  const ChunkRef* last = nullptr;
  for (const ChunkRef& d : data) {
    if (d.id[2] == 'd') last = &d;
  }
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(offset, int64_t(last->offset) + 8);
  EXPECT_EQ(size, last->size);
  double at = 0;
  EXPECT_EQ(c.TimeToIndex(1.0, c.VideoStream(), 1, &at), 25);
  int64_t soundBytes = 0;
  for (int n = 0; n < c.GetChunkCount(c.AudioStream()); ++n) {
    c.GetChunkLocation(c.AudioStream(), n, &offset, &size);
    soundBytes += size;
  }
  EXPECT_EQ(soundBytes, 2 * 11025 * 2);
  ASSERT_GE(c.TimeToIndex(1.5, c.AudioStream(), 0, &at), 0);
  EXPECT_LE(at, 1.5);
  EXPECT_GT(at, 1.0);
}
