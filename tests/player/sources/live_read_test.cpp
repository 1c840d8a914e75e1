// Reading a QXV recording while the engine still writes it: the reader
// opens the growing file, takes over copies of the writer's header tree and
// must then see exactly the chunks, key flags and pictures that the
// finished file holds, and nothing the copy does not hold whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/riff_chunk.h"
#include "engine/queue/que.h"
#include "platform/manual_clock.h"
#include "player/sources/playback/lib_movie_reader.h"
#include "player/sources/playback/presenter_frame.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/player/sources/live_support.h"
#include "tests/player/sources/reader_support.h"
#include "tests/support/test_support.h"

using namespace qx::player;
using playertest::LiveRecording;

namespace {

// The queue is declared first so that it outlives the reader. The destructor closes the reader
// before it frees the queued frames, so none is freed while the reader may still use it. Close can
// run a second time here, or on a reader whose open failed.
struct LiveReader {
  CQue free;
  CLibMovieReader reader;
  LiveReader() { reader.frameQueue = &free; }
  ~LiveReader() {
    reader.Close();
    FreeQueuedFrames(&free);
  }
};

using Locations = std::vector<std::pair<int64_t, uint32_t>>;

// Entry n belongs to chunk n: a failed lookup is reported but still adds an entry, so later chunks
// keep their positions in the comparison.
Locations LocationsOf(const CLibMovieReader& r, int32_t stream) {
  Locations out;
  for (int32_t n = 0; n < r.GetChunkCount(stream); ++n) {
    int64_t offset = 0;
    uint32_t size = 0;
    EXPECT_EQ(r.GetChunkLocation(stream, n, &offset, &size), 1);
    out.emplace_back(offset, size);
  }
  return out;
}

// Bytes 4 to 7 of an OpenDML standard index hold its number of entries in use. The node must exist
// and hold at least 8 bytes.
uint32_t EntriesInUse(const RiffChunk* ix) {
  uint32_t n = 0;
  std::memcpy(&n, ix->data + 4, 4);
  return n;
}

}  // namespace

TEST(LiveRead, GrowingRecordingReadsAsTheFinishedFile) {
  struct Case {
    const char* name;
    int codec;
    int qxAdpcm;
    int synchronous;
  };
  const Case cases[] = {
      {"DCT with PCM, encoded in line", kQxvDct2, 0, 1},
      {"raw 4:2:0 with QX-ADPCM, encoder workers", kQxvBlock420Pred, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qxtest::ScratchDir dir("live_read_grow");
    const std::string path = dir.File("rec.qxv");
    // The writer's hand-over by time never comes on this clock: only the
    // copy of the tree puts the chunks it indexes on the disk.
    qx::ManualClock clock;
    LiveRecording rec;
    rec.codec = c.codec;
    rec.qxAdpcm = c.qxAdpcm;
    rec.synchronous = c.synchronous;
    rec.audioRate = 44100;
    rec.partLimit = 200000;  // several parts, so several standard indexes a stream
    // The first copy covers frames 0 to 7 and the second goes on to 23, so each copy brings a
    // repeat and both extra key frames come with the second.
    rec.keys = {12, 20};
    rec.repeats = {5, 17};
    ASSERT_TRUE(rec.Create(path));

    LiveReader live;
    CLibMovieReader& r = live.reader;
    ASSERT_EQ(r.OpenLiveRead(path.c_str()), 0);
    EXPECT_EQ(r.isOpenDml, 1);
    // Opening alone gives no chunks; they come with the first copy of the tree.
    EXPECT_EQ(r.GetChunkCount(r.videoStream), 0);
    EXPECT_EQ(live.free.GetCount(), 2);
    ASSERT_NE(r.AudioFormat(), nullptr);
    EXPECT_EQ(r.AudioFormat()->wBitsPerSample, 16);

    std::vector<std::vector<uint8_t>> pictures;
    // Four bytes a pixel, so 320 x 240 takes 307,200 bytes. One buffer serves every decode across
    // both reloads, and a copy is kept after each frame.
    std::vector<uint8_t> shown(size_t(r.Width()) * r.Height() * 4);
    int32_t ixNodes = 0;
    for (int step : {8, 16}) {
      rec.Append(step);
      RiffChunk* copy = rec.Copy();
      ASSERT_NE(copy, nullptr);
      // Reset for each copy, so the check after the loop sees the count of the last one. Find
      // counts from 1, and the nodes are counted before the reader takes the tree over.
      ixNodes = 0;
      while (copy->Find(kFccIx00, ixNodes + 1)) ++ixNodes;
      r.ReloadLiveIndex(copy);
      const int32_t count = r.GetChunkCount(r.videoStream);
      // In-line encoding has finished every appended frame by now, so the counts are 8 and then
      // 24. With workers, frames may still be on their way, so the copy may hold fewer.
      if (c.synchronous) {
        EXPECT_EQ(count, rec.written);
      } else {
        EXPECT_LE(count, rec.written);
      }
      EXPECT_GT(r.GetChunkCount(r.audioStream), 0);
      // The frames new in this copy, decoded in order as the feeder does.
      for (int32_t i = int32_t(pictures.size()); i < count; ++i) {
        r.nextFrame = i;
        r.DecodeCurrentFrame(shown.data(), 1);
        pictures.push_back(shown);
      }
    }
    EXPECT_GT(ixNodes, 1) << "the recording should span several standard indexes";
    EXPECT_FALSE(pictures.empty());
    EXPECT_EQ(r.readError.load(), 0);
    // Locations and stream numbers are saved while the reader is open; the finished file, which
    // exists only after the writer closes, is then held against them.
    const Locations video = LocationsOf(r, r.videoStream);
    const Locations audio = LocationsOf(r, r.audioStream);
    const int32_t videoStream = r.videoStream, audioStream = r.audioStream;
    r.Close();
    ASSERT_EQ(rec.writer.Close(), 1);

    CMovieFile finished;
    ASSERT_EQ(finished.OpenRead(path.c_str(), 3), 0);
    ASSERT_EQ(finished.VideoStream(), videoStream);
    ASSERT_EQ(finished.AudioStream(), audioStream);
    for (const auto& [stream, locations] : {std::pair{videoStream, &video}, std::pair{audioStream, &audio}}) {
      // The live index may be shorter than the finished one, as frames still with the workers came
      // too late for the last copy. What it did hold must match chunk for chunk.
      ASSERT_LE(int32_t(locations->size()), finished.GetChunkCount(stream));
      for (size_t n = 0; n < locations->size(); ++n) {
        int64_t offset = 0;
        uint32_t size = 0;
        ASSERT_EQ(finished.GetChunkLocation(stream, int32_t(n), &offset, &size), 1);
        EXPECT_EQ((*locations)[n].first, offset) << "stream " << stream << " chunk " << n;
        EXPECT_EQ((*locations)[n].second, size) << "stream " << stream << " chunk " << n;
      }
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
      EXPECT_TRUE(pictures[i] == playertest::EngineFrame(finished, int32_t(i))) << "frame " << i;
    }
  }
}

// A damaged block must also hide the whole blocks after it, since frame numbers have to run on
// without a gap. The sound has its own index and must stay unaffected.
TEST(LiveRead, IndexChunkShorterThanItsEntryEndsTheStreamAtTheBlockBefore) {
  qxtest::ScratchDir dir("live_read_short");
  const std::string path = dir.File("rec.qxv");
  qx::ManualClock clock;
  LiveRecording rec;
  rec.audioRate = 44100;
  rec.partLimit = 200000;
  ASSERT_TRUE(rec.Create(path));
  rec.Append(24);
  LiveReader live;
  CLibMovieReader& r = live.reader;
  ASSERT_EQ(r.OpenLiveRead(path.c_str()), 0);
  RiffChunk* whole = rec.Copy();
  ASSERT_NE(whole, nullptr);
  RiffChunk* first = whole->Find(kFccIx00, 1);
  ASSERT_NE(whole->Find(kFccIx00, 3), nullptr) << "three blocks of video index";
  const uint32_t firstBlock = EntriesInUse(first);
  // Only the first three audio nodes are summed, so the check below is a lower bound; further
  // nodes may add chunks.
  const uint32_t audioChunks = EntriesInUse(whole->Find(kFccIx01, 1)) + EntriesInUse(whole->Find(kFccIx01, 2)) +
                               EntriesInUse(whole->Find(kFccIx01, 3));

  for (uint32_t cut : {1u, 8u, 4000u}) {
    SCOPED_TRACE(cut);
    // Each pass shortens a copy of its own, so the cuts don't add up and the original stays
    // complete for the last reload.
    RiffChunk* copy = RiffChunk::NewRoot();
    MovieFileWriter::CopyChunkTree(whole, copy);
    // The second block's node holds less than its super index entry names.
    RiffChunk* second = copy->Find(kFccIx00, 2);
    // The shortened bytes go through a separate buffer, because SetData replaces the data they
    // come from. The node must hold at least 4,000 bytes for the largest cut.
    std::vector<uint8_t> kept(second->data, second->data + second->size - cut);
    second->SetData(kept.data(), uint32_t(kept.size()));
    r.ReloadLiveIndex(copy);
    EXPECT_EQ(r.GetChunkCount(r.videoStream), int32_t(firstBlock));
    EXPECT_GE(r.GetChunkCount(r.audioStream), int32_t(audioChunks));
  }
  // The whole tree again: every chunk.
  r.ReloadLiveIndex(whole);
  // The short index must leave nothing behind in the reader. The original tree goes in last
  // because the reader then takes it over.
  EXPECT_EQ(r.GetChunkCount(r.videoStream), 24);
}

TEST(LiveRead, OpenResults) {
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("live_read_open");
  const std::string good = dir.File("good.qxv");
  qxvtest::TestMovie m;
  m.frames = 12;
  m.audioRate = 22050;
  ASSERT_TRUE(qxvtest::WriteTestMovie(good, m));
  const std::vector<uint8_t> bytes = qxvtest::ReadFile(good);
  const std::vector<qxvtest::ChunkRef> chunks = qxvtest::WalkChunks(bytes);

  // The good file with a four-character code replaced, or a field patched.
  auto patched = [&](const std::string& name, const std::vector<std::pair<size_t, std::string>>& edits) {
    // Every edit overwrites bytes in a fresh copy without changing its length, so offsets found in
    // the good file stay valid.
    std::vector<uint8_t> b = bytes;
    for (const auto& [at, text] : edits) std::memcpy(&b[at], text.data(), text.size());
    const std::string path = dir.File(name);
    qxvtest::WriteFile(path, b.data(), b.size());
    return path;
  };
  const qxvtest::ChunkRef* odml = nullptr;
  for (const auto& c : chunks)
    if (c.listType == "odml") odml = &c;
  ASSERT_NE(odml, nullptr);
  const qxvtest::ChunkRef* idx1 = qxvtest::FindChunk(chunks, "idx1");
  const qxvtest::ChunkRef* avih = qxvtest::FindChunk(chunks, "avih");
  const qxvtest::ChunkRef* indx = qxvtest::FindChunk(chunks, "indx");
  ASSERT_TRUE(idx1 && avih && indx);
  // Built with an explicit length to hold a raw 64-bit offset, 1,000 bytes past the end of the
  // file.
  std::string far(8, '\0');
  const uint64_t past = bytes.size() + 1000;
  std::memcpy(far.data(), &past, 8);

  const std::string text = dir.File("text.qxv");
  qxvtest::WriteFile(text, "not a movie at all", 18);
  // A chunk's offset is that of its four-character code; a list type follows 8 bytes later. In
  // "indx", 8 bytes of chunk header and 24 of index header come before the first entry's offset.
  // "neither.qxv" needs both edits, as a file with only "idx1" still opens.
  const std::pair<std::string, int32_t> table[] = {
      {dir.File("missing.qxv"), -1},
      {text, -2},
      {patched("neither.qxv", {{odml->offset + 8, "odmx"}, {idx1->offset, "idx2"}}), -2},
      {patched("noavih.qxv", {{avih->offset, "avix"}}), -3},
      {patched("farindex.qxv", {{indx->offset + 8 + 24, far}}), -6},
  };
  for (const auto& [path, want] : table) {
    LiveReader live;
    EXPECT_EQ(live.reader.OpenLiveRead(path.c_str()), want) << path;
    EXPECT_EQ(live.reader.isOpen, 0) << path;
  }

  // A copy through ffmpeg keeps only "idx1": the whole tree is read and
  // its chunks are the finished file's.
  const std::string copy = dir.File("copy.avi");
  ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -y -i '" + good + "' -c copy '" + copy + "'"), 0);
  LiveReader live;
  ASSERT_EQ(live.reader.OpenLiveRead(copy.c_str()), 0);
  EXPECT_EQ(live.reader.isOpenDml, 0);
  CMovieFile finished;
  ASSERT_EQ(finished.OpenRead(good.c_str(), 3), 0);
  EXPECT_EQ(live.reader.GetChunkCount(live.reader.videoStream), finished.GetChunkCount(finished.VideoStream()));
  // ffmpeg cuts the sound into chunks of its own: the same bytes.
  auto soundBytes = [](auto& reader, int32_t stream) {
    // Chunk counts may differ between the two files, so the sizes are summed. The generic
    // parameter lets one lambda serve both reader types.
    int64_t total = 0;
    for (int32_t n = 0; n < reader.GetChunkCount(stream); ++n) {
      uint32_t size = 0;
      reader.GetChunkLocation(stream, n, nullptr, &size);
      total += size;
    }
    return total;
  };
  EXPECT_EQ(soundBytes(live.reader, live.reader.audioStream), soundBytes(finished, finished.AudioStream()));
  playertest::ReaderPictures pictures{&live.reader, {}};
  for (int32_t i = 0; i < 12; ++i) {
    pictures.At(i);
    EXPECT_TRUE(pictures.picture == playertest::EngineFrame(finished, i)) << i;
  }
}
