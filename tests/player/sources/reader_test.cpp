// The library reader's indexes, positions and sound: chunk locations and
// key flags as ffprobe sees them (OpenDML, idx1 with absolute and relative
// offsets), seeking, durations, levels, open results, and the item's bytes
// read through the reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/riff_chunk.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/player/sources/reader_support.h"
#include "tests/support/test_support.h"

using namespace qx::player;
using playertest::OpenReader;

namespace {

// The reader's chunks of a stream against ffprobe's packets of the file.
void ExpectStreamAsProbed(const std::string& path, const std::vector<playertest::ProbedPacket>& probed, int32_t stream,
                          const std::string& kind) {
  OpenReader r(path);
  ASSERT_EQ(r.result, 0) << path;
  std::vector<playertest::ProbedPacket> packets;
  // ffmpeg hands a long PCM chunk out in pieces: pieces that continue one
  // another are one chunk.
  for (const playertest::ProbedPacket& p : probed) {
    if (p.stream != stream) continue;
    if (kind == "a" && !packets.empty() && packets.back().pos + packets.back().size == p.pos) {
      packets.back().size += p.size;
    } else {
      packets.push_back(p);
    }
  }
  // ffmpeg leaves out the empty chunks that repeat a picture.
  size_t next = 0;
  int32_t empty = 0;
  for (int32_t i = 0; i < r.reader.GetChunkCount(stream); ++i) {
    int64_t offset;
    uint32_t size;
    ASSERT_EQ(r.reader.GetChunkLocation(stream, i, &offset, &size), 1);
    if ((size & 0x7FFFFFFF) == 0) {
      ++empty;
      continue;
    }
    ASSERT_LT(next, packets.size()) << kind << " " << i;
    const playertest::ProbedPacket& p = packets[next++];
    EXPECT_EQ(offset, p.pos) << kind << " " << i;
    EXPECT_EQ(int64_t(size & 0x7FFFFFFF), p.size) << kind << " " << i;
    if (kind == "v") {
      EXPECT_EQ((size & 0x80000000u) == 0, p.key) << i;
    }
  }
  EXPECT_EQ(next, packets.size()) << path << " " << kind;
  EXPECT_EQ(empty, kind == "v" ? 1 : 0) << path;
}

void ExpectChunksAsProbed(const std::string& path) {
  const std::vector<playertest::ProbedPacket> probed = playertest::ProbeChunkPackets(path);
  ExpectStreamAsProbed(path, probed, 0, "v");
  ExpectStreamAsProbed(path, probed, 1, "a");
}

}  // namespace

TEST(LibReader, ChunksAsFfprobeSeesThem) {
  if (!qxtest::HaveProgram("ffprobe") || !qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg/ffprobe");
  qxtest::ScratchDir dir("player_reader_index");
  qxvtest::TestMovie m;
  m.codec = kQxvDctPlus2;
  m.frames = 30;
  m.audioRate = 44100;
  m.keys = {5, 10, 20};
  m.repeats = {12};
  const std::string dml = dir.File("dml.qxv");
  ASSERT_TRUE(qxvtest::WriteTestMovie(dml, m));
  {
    OpenReader r(dml);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.reader.isOpenDml, 1);
  }
  ExpectChunksAsProbed(dml);

  // Without "odml" the file is read through idx1, whose offsets the writer
  // makes absolute; the same offsets made relative to "movi" read alike.
  std::vector<uint8_t> bytes = qxvtest::ReadFile(dml);
  const std::vector<qxvtest::ChunkRef> chunks = qxvtest::WalkChunks(bytes);
  const qxvtest::ChunkRef* odml = qxvtest::FindChunk(chunks, "odml");
  const qxvtest::ChunkRef* movi = qxvtest::FindChunk(chunks, "movi");
  const qxvtest::ChunkRef* idx1 = qxvtest::FindChunk(chunks, "idx1");
  ASSERT_TRUE(odml && movi && idx1);
  memcpy(&bytes[odml->offset + 8], "xxxx", 4);
  const std::string absolute = dir.File("absolute.qxv");
  qxvtest::WriteFile(absolute, bytes.data(), bytes.size());
  for (uint64_t at = idx1->offset + 8; at + 16 <= idx1->offset + 8 + idx1->size; at += 16) {
    uint32_t v;
    memcpy(&v, &bytes[at + 8], 4);
    v -= uint32_t(movi->offset + 8);
    memcpy(&bytes[at + 8], &v, 4);
  }
  const std::string relative = dir.File("relative.qxv");
  qxvtest::WriteFile(relative, bytes.data(), bytes.size());
  // ffmpeg's own copy: an "odml" list without super indexes, idx1 relative.
  const std::string remux = dir.File("remux.avi");
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -y -i '" + dml + "' -c copy -map 0 '" + remux + "'"), 0);
  for (const std::string& path : {absolute, relative, remux}) {
    SCOPED_TRACE(path);
    OpenReader r(path);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.reader.isOpenDml, 0);
    ExpectChunksAsProbed(path);
    // The pictures are those of the OpenDML file.
    OpenReader original(dml);
    playertest::ReaderPictures a{&r.reader, {}}, b{&original.reader, {}};
    for (int32_t i : {0, 7, 3, 20}) {
      ASSERT_EQ(a.At(i), 1);
      ASSERT_EQ(b.At(i), 1);
      EXPECT_TRUE(a.picture == b.picture) << i;
    }
  }
}

TEST(LibReader, SeekDurationLevelsAndOpenResults) {
  qxtest::ScratchDir dir("player_reader_seek");
  qxvtest::TestMovie m;
  m.codec = kQxvDct2;
  m.frames = 30;
  m.fps = 10;
  m.audioRate = 22050;
  m.keys = {10, 20};
  const std::string path = dir.File("s.qxv");
  ASSERT_TRUE(qxvtest::WriteTestMovie(path, m));
  CMovieFile engine;
  ASSERT_EQ(engine.OpenRead(path.c_str(), 3), 0);
  OpenReader r(path);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.free.GetCount(), 2);
  EXPECT_DOUBLE_EQ(r.reader.GetDuration(), engine.GetFileDuration());
  EXPECT_EQ(r.reader.frameCount, 30);
  EXPECT_EQ(r.reader.audioChunkCount, engine.GetChunkCount(engine.AudioStream()));
  for (double t : {0.0, 0.95, 1.0, 2.45}) {
    SCOPED_TRACE(t);
    r.reader.Seek(t);
    engine.Seek(t);
    EXPECT_EQ(r.reader.nextFrame.load(), engine.VideoIndex());
    EXPECT_EQ(r.reader.nextAudioChunk.load(), engine.AudioIndex());
    int32_t l1, r1, l2, r2;
    EXPECT_EQ(r.reader.GetAudioLevels(&l1, &r1), 1);
    EXPECT_EQ(engine.GetAudioLevel(&l2, &r2), 1);
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(r1, r2);
    EXPECT_GT(l1, 0);
  }
  double at = 0;
  EXPECT_EQ(r.reader.TimeToIndex(0, 1.55, 1, &at), 10);
  EXPECT_DOUBLE_EQ(at, 1.0);
  // Past the end: the last frame and the last sound chunk.
  r.reader.Seek(1e6);
  EXPECT_EQ(r.reader.nextFrame.load(), 29);
  EXPECT_EQ(r.reader.nextAudioChunk.load(), r.reader.audioChunkCount - 1);

  // A movie without sound: levels 0/0 and result 1.
  qxvtest::TestMovie silent = m;
  silent.audioRate = 0;
  const std::string quiet = dir.File("q.qxv");
  ASSERT_TRUE(qxvtest::WriteTestMovie(quiet, silent));
  OpenReader q(quiet);
  ASSERT_EQ(q.result, 0);
  int32_t left = 9, right = 9;
  EXPECT_EQ(q.reader.GetAudioLevels(&left, &right), 1);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 0);

  // Open results, and the reader closed after a failure.
  const std::vector<uint8_t> bytes = qxvtest::ReadFile(path);
  const std::vector<qxvtest::ChunkRef> chunks = qxvtest::WalkChunks(bytes);
  auto variant = [&](const std::string& name, auto change) {
    std::vector<uint8_t> d = bytes;
    change(d);
    qxvtest::WriteFile(dir.File(name), d.data(), d.size());
    return dir.File(name);
  };
  const qxvtest::ChunkRef* avih = qxvtest::FindChunk(chunks, "avih");
  const qxvtest::ChunkRef* ix00 = qxvtest::FindChunk(chunks, "ix00");
  struct Case {
    std::string path;
    int32_t result;
  } cases[] = {
      {dir.File("missing.qxv"), -1},
      {variant("text.txt", [](std::vector<uint8_t>& d) { memcpy(&d[8], "WAVE", 4); }), -2},
      {variant("noavih.qxv", [&](std::vector<uint8_t>& d) { memcpy(&d[avih->offset], "xxxx", 4); }), -3},
      {variant("badindex.qxv", [&](std::vector<uint8_t>& d) { memset(&d[ix00->offset + 8], 0xFF, 8); }), -6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OpenReader bad(c.path);
    EXPECT_EQ(bad.result, c.result);
    EXPECT_EQ(bad.reader.isOpen, 0);
    EXPECT_EQ(bad.free.GetCount(), 0);
  }

  // The header summary through an item.
  CLibItem item;
  item.SetPath(path);
  MovieInfo* info = ReadLibMovieInfo(&item);
  ASSERT_NE(info, nullptr);
  MovieInfo* direct = ReadMovieInfo(path.c_str());
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(memcmp(info, direct, sizeof(MovieInfo)), 0);
  FreeMovieInfo(info);
  FreeMovieInfo(direct);
  CLibItem text;
  text.SetPath(dir.File("text.txt"));
  EXPECT_EQ(ReadLibMovieInfo(&text), nullptr);

  // Headers only.
  CLibMovieReader header;
  EXPECT_EQ(header.OpenHeader(&item), 0);
  EXPECT_EQ(header.isOpen, 1);
  EXPECT_EQ(header.frameDurationUs, 100000);
  EXPECT_EQ(header.VideoFourCC(), QxvFourCC(6));
  EXPECT_EQ(header.GetChunkCount(0), 0);
}

// A recording that was flushed while it went on (the recorder's live flush):
// the copy taken right after the flush and the finished file read whole,
// with the engine's pictures, and the room the flush's legacy index took in
// the finished file, now a JUNK chunk, is no chunk of the reader's.
TEST(LibReader, FlushedRecordingReadsWholeAndCountsNoJunk) {
  qxtest::ScratchDir dir("player_reader_flush");
  const std::string path = dir.File("rec.qxv");
  constexpr int kW = 64, kH = 48, kRate = 8000;
  CMovieFile rec;
  rec.Writer().SetWriteBufferBytes(64 * 1024);
  ASSERT_EQ(rec.Writer().CreateQxv(path.c_str(), kW, kH, 6, 80, kRate, 2, 16, 0, 0, 0, 30), 1);
  int frames = 0, audioChunks = 0;
  int64_t samples = 0;
  auto write = [&](int count) {
    for (int n = 0; n < count; ++n, ++frames) {
      if (frames % 13 == 12) {
        rec.Writer().WriteVideoFrame(nullptr, 0);
      } else {
        std::vector<uint8_t> pic = qxvtest::MoviePicture(frames, kW, kH);
        rec.Writer().WriteVideoFrame(pic.data(), frames % 30 == 0 ? 1 : 0);
      }
      while (samples < int64_t((frames + 1) / 30.0 * kRate)) {
        std::vector<int16_t> block(512 * 2);
        for (size_t k = 0; k < 512; ++k)
          block[2 * k] = block[2 * k + 1] = int16_t(8000 * std::sin(0.7 * double(samples + int64_t(k))));
        rec.Writer().WriteAudio(block.data(), int(block.size() * 2));
        samples += 512;
        ++audioChunks;
      }
    }
  };
  write(30);
  {
    CMovieFile flush;
    ASSERT_EQ(flush.Writer().OpenWriteExisting(path.c_str(), rec.Writer().Fps()), 1);
    ASSERT_EQ(rec.Writer().StartFlush(&flush.Writer()), 1);
    flush.Writer().WaitFlush();
    ASSERT_EQ(flush.Writer().FlushResult(), 1);
  }
  const std::vector<uint8_t> copyBytes = qxvtest::ReadFile(path);
  const std::string copy = dir.File("copy.qxv");
  qxvtest::WriteFile(copy, copyBytes.data(), copyBytes.size());
  const int flushedFrames = frames, flushedAudio = audioChunks;
  write(25);
  ASSERT_EQ(rec.Close(), 1);
  const auto chunks = qxvtest::WalkChunks(qxvtest::ReadFile(path));
  ASSERT_TRUE(qxvtest::FindChunk(chunks, "JUNK")) << "the flush stepped over no room";

  struct Case {
    std::string file;
    int frames, audioChunks, mark;
  } cases[] = {{copy, flushedFrames, flushedAudio, 1}, {path, frames, audioChunks, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    {
      OpenReader r(c.file);
      ASSERT_EQ(r.result, 0);
      EXPECT_EQ(r.reader.frameCount, c.frames);
      EXPECT_EQ(r.reader.audioChunkCount, c.audioChunks);
      EXPECT_EQ(r.reader.repairMark, c.mark);
    }
    EXPECT_EQ(playertest::CompareOrder(c.file, playertest::Sequence(c.frames)), c.frames);
    if (qxtest::HaveProgram("ffprobe")) {
      // ffprobe's video packets are the reader's chunks less the empty
      // chunks of repeated pictures, at the same places.
      std::vector<int64_t> probed, read;
      for (const playertest::ProbedPacket& p : playertest::ProbeChunkPackets(c.file))
        if (p.stream == 0) probed.push_back(p.pos);
      OpenReader r(c.file);
      for (int32_t i = 0; i < r.reader.frameCount; ++i) {
        int64_t offset = 0;
        uint32_t size = 0;
        ASSERT_EQ(r.reader.GetChunkLocation(r.reader.videoStream, i, &offset, &size), 1);
        if ((size & 0x7FFFFFFF) != 0) read.push_back(offset);
      }
      EXPECT_EQ(read, probed);
    }
  }
}

TEST(LibReaderDecode, ConverterMoviesOfAnFfmpegSource) {
  const std::string source = playertest::FfmpegSource();
  if (source.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("player_decode_conv");
  // Both raw layouts and the DCT codings with and without motion (the
  // engine's movies above cover every coding).
  const std::vector<std::string> codecs = {"QXV2-YV12", "QXV3-RGB", "QXV2-DCT+", "QXV3-DCT", "QXV3-DCT+"};
  ASSERT_TRUE(playertest::ConvertWithQxvConv(source, codecs, 8, 16, dir.path()));
  for (const std::string& codec : codecs) {
    SCOPED_TRACE(codec);
    const std::string path = dir.File(codec + ".qxv");
    CMovieFile probe;
    ASSERT_EQ(probe.OpenRead(path.c_str(), 3), 0);
    const int32_t frames = probe.GetChunkCount(probe.VideoStream());
    EXPECT_GE(frames, 20);
    EXPECT_EQ(playertest::CompareOrder(path, playertest::Sequence(frames)), frames);
    EXPECT_EQ(playertest::CompareOrder(path, {frames - 1, 5, 14, 13, 9}), 5);
  }
}
