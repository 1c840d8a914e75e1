/*
 * Decodes chosen frames of one movie through two separate readers and checks that the pictures
 * match byte for byte. CompareOrder drives this: for each index it takes the picture from
 * ReaderPictures, then the expected one from EngineFrame, with both readers staying open for the
 * whole order. The remaining helpers prepare input by building a source clip, converting it with
 * several codecs at once and listing a file's packets.
 */
#include "tests/player/sources/reader_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "engine/media/qxv/frame_decode.h"
#include "engine/media/qxv/movie_file.h"
#include "player/sources/playback/presenter_frame.h"
#include "tests/support/test_support.h"

namespace playertest {

OpenReader::OpenReader(const std::string& path) {
  item.SetPath(path);
  reader.frameQueue = &free;
  result = reader.Open(&item);
}

OpenReader::~OpenReader() {
  // The reader was given a pointer to the free queue, so it is closed before the queue's frames
  // are released.
  reader.Close();
  qx::player::FreeQueuedFrames(&free);
}

int32_t ReaderPictures::At(int32_t i) {
  // The size stays the same between calls on one movie, so the last picture survives here and is
  // still in place when the decode returns 0.
  picture.resize(size_t(reader->Width()) * reader->Height() * 4);
  reader->nextFrame = i;
  return reader->DecodeCurrentFrame(picture.data(), 1);
}

std::vector<uint8_t> EngineFrame(CMovieFile& m, int32_t i) {
  std::vector<uint8_t> out(size_t(m.Width()) * m.Height() * 4);
  m.SetVideoIndex(i);
  EXPECT_EQ(m.GetFrame(out.data()), 1) << i;
  uint32_t word = 0;
  // A word of exactly 0x80000000 is a repeat; the top bit with other bits set is a delta. For key,
  // delta, repeat, repeat, asking for frame 3 walks back to frame 1 and flattens the alpha; had
  // frame 1 been a key, its clear top bit would skip that.
  m.GetChunkLocation(m.VideoStream(), i, nullptr, &word);
  // A repeat shows the delta it repeats; find whether the picture came
  // from a delta.
  int32_t j = i;
  while (j > 0 && word == 0x80000000u) m.GetChunkLocation(m.VideoStream(), --j, nullptr, &word);
  if (m.CodecType() == kQxvRgba && (word & 0x80000000u)) {
    FlattenRgb32Alpha(out.data(), m.Width(), m.Height(), 0, out.data());
  }
  return out;
}

int CompareOrder(const std::string& path, const std::vector<int32_t>& order) {
  CMovieFile engine;
  EXPECT_EQ(engine.OpenRead(path.c_str(), 3), 0);
  OpenReader r(path);
  EXPECT_EQ(r.result, 0);
  if (r.result != 0) return 0;
  ReaderPictures pictures{&r.reader, {}};
  int compared = 0;
  for (int32_t i : order) {
    int32_t got = pictures.At(i);
    uint32_t word = 0;
    r.reader.GetChunkLocation(r.reader.videoStream, i, nullptr, &word);
    if (!got) {
      // Only a repeat right after the frame before it decodes nothing.
      EXPECT_EQ(word, 0x80000000u) << path << " frame " << i;
      EXPECT_EQ(r.reader.readError.load(), 0);
    }
    std::vector<uint8_t> want = EngineFrame(engine, i);
    EXPECT_TRUE(pictures.picture == want) << path << " frame " << i;
    ++compared;
  }
  return compared;
}

std::vector<int32_t> Sequence(int32_t n) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

std::string FfmpegSource() {
  // An empty path tells the caller that there is no ffmpeg to build the clip with.
  if (!qxtest::HaveProgram("ffmpeg")) return std::string();
  return qxtest::MakeFixture(
      "player", "source-709.mkv",
      "ffmpeg -v error -y -f lavfi -i 'testsrc2=s=320x180:r=30000/1001,format=yuv420p' "
      "-f lavfi -i 'sine=f=440:r=44100' -t 0.7 -c:v libx264 -colorspace bt709 -color_primaries bt709 "
      "-color_trc bt709 -c:a aac -ac 2 -f matroska \"$OUT\"");
}

bool ConvertWithQxvConv(const std::string& source, const std::vector<std::string>& codecs, int keyRatio, int bits,
                        const std::string& folder) {
  const std::string tool = QXVCONV_PROGRAM;
  std::string command = "failed=0; ";
  for (const std::string& codec : codecs) {
    command += "('" + tool + "' -y -i '" + source + "' -vcodec " + codec + " -vk " + std::to_string(keyRatio) +
               " -as " + std::to_string(bits) + " '" + folder + "/" + codec + ".qxv' > /dev/null || exit 1) & ";
  }
  // Waiting on each job by its id collects its exit status; a bare wait would return 0 even if a
  // conversion failed.
  command += "for job in $(jobs -p); do wait $job || failed=1; done; exit $failed";
  return qxtest::RunCommand(command) == 0;
}

std::vector<ProbedPacket> ProbeChunkPackets(const std::string& path) {
  std::string out;
  qxtest::RunCommand("ffprobe -v error -show_entries packet=stream_index,pos,size,flags -of csv=p=0 '" + path + "'",
                     &out);
  std::vector<ProbedPacket> packets;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // stream_index,size,pos,flags
    ProbedPacket p{};
    char flags[8] = {};
    int stream = 0;
    long long size = 0, pos = 0;
    // A line such as "0,5120,48,K__" gives stream 0, size 5120, position 48 and a key packet. A
    // position of "N/A" stops the scan at two fields, so that packet is skipped.
    if (sscanf(line.c_str(), "%d,%lld,%lld,%7s", &stream, &size, &pos, flags) < 3) continue;
    p.stream = stream;
    p.size = size;
    p.pos = pos;
    p.key = strchr(flags, 'K') != nullptr;
    packets.push_back(p);
  }
  return packets;
}

}  // namespace playertest
