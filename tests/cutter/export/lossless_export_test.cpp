// The lossless export end to end without windows, measured with ffprobe and
// ffmpeg: packets of the output against the source's (MD5 of each packet),
// frame counts against the marked range, the sound to the sample against
// the source's PCM, the lead-in frames of an AVI in its headers, the filling
// between items, the audio offset of QXV items, the WMV copy with and
// without a re-encoded head, and the failures (a source that cannot be read,
// an item gone before the job, a full disk).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cutter/export/lossless_export.h"
#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/qxv/movie_file.h"
#include "platform/byte_order.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/support/test_support.h"

namespace qx::cutter {
namespace {

using namespace exporttest;

constexpr int kLosslessRate = 48000;
constexpr int kFrameBytes = 4;  // 16-bit stereo

struct Packet {
  double t = 0;  // presentation time
  bool key = false;
  int size = 0;
  std::string hash;
};

// Every packet of the first stream of a kind ('v' or 'a'), in file order.
std::vector<Packet> Packets(const std::string& path, char kind) {
  std::string out;
  qxtest::RunCommand(std::string("ffprobe -v error -select_streams ") + kind +
                         ":0 -show_data_hash md5 -show_entries packet=pts_time,flags,size,data_hash -of csv=p=0 '" +
                         path + "'",
                     &out);
  std::vector<Packet> r;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // pts_time,size,flags,data_hash in ffprobe's field order
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string x;
    while (std::getline(ss, x, ',')) f.push_back(x);
    if (f.size() < 4) continue;
    Packet p;
    p.t = std::atof(f[0].c_str());
    p.size = std::atoi(f[1].c_str());
    p.key = !f[2].empty() && f[2][0] == 'K';
    p.hash = f[3];
    r.push_back(p);
  }
  return r;
}

// The sound of a file as 16-bit stereo at 48 kHz.
std::vector<uint8_t> Pcm(const std::string& path) {
  const std::string raw = path + ".pcm";
  qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + path + "' -vn -f s16le -ac 2 -ar 48000 '" + raw + "'");
  std::ifstream f(raw, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A QXV movie of the 2 s test pictures (a key frame every 30) with `audio`
// seconds of the sine as PCM or QX-ADPCM blocks, and `video` seconds of
// pictures.
// Made once in the build tree's fixtures and shared by the tests.
std::string MakeQxv(const std::string& name, double video, double audio, bool adpcm) {
  const std::string path = qxtest::BuildDir() + "/fixtures/cutter-lossless-" + name;
  if (std::filesystem::exists(path)) return path;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string temp = path + ".part" + std::to_string(::getpid());
  const std::vector<uint8_t> raw = ReadAll(Fixture("d.raw"));
  const std::vector<uint8_t> pcm = ReadAll(Fixture("d.pcm"));
  if (raw.empty() || pcm.empty()) return {};
  CMovieFile m;
  if (!m.Writer().CreateQxv(temp.c_str(), kW, kH, 6, 90, audio > 0 ? kLosslessRate : 0, 2, 16, adpcm ? 1 : 0, 0, 1,
                            25.0))
    return {};
  const size_t frameBytes = static_cast<size_t>(kW) * kH * 4;
  const int frames = static_cast<int>(video * 25 + 0.5);
  const size_t soundBytes = std::min(pcm.size(), static_cast<size_t>(audio * kLosslessRate) * kFrameBytes);
  const size_t block =
      adpcm ? static_cast<size_t>(QxAdpcmBlockSamples(kLosslessRate)) * kFrameBytes : kLosslessRate / 25 * 4;
  size_t at = 0;
  for (int i = 0; i < frames || at < soundBytes; ++i) {
    if (i < frames) m.Writer().WriteVideoFrame(raw.data() + (i % 50) * frameBytes, i % 30 == 0);
    // Sound keeps up with the pictures; the rest follows after the last one.
    while (at < soundBytes && (at < static_cast<size_t>(i + 1) * (kLosslessRate / 25) * kFrameBytes || i >= frames)) {
      const size_t n = std::min(block, soundBytes - at);
      if (adpcm && n < block) {
        at = soundBytes;
        break;
      }
      m.Writer().WriteAudio(pcm.data() + at, static_cast<int32_t>(n));
      at += n;
    }
  }
  const bool ok = m.Close() == 1;
  m.Writer().FreeEncoder(1);
  if (!ok) return {};
  std::filesystem::rename(temp, path);
  return path;
}

CutItemInfo ItemOf(const std::string& path, int kind, double seconds, bool sound = true) {
  CutItemInfo i = Item(path, kind, sound);
  i.sourceEnd = i.sourceLength = seconds;
  return i;
}

// The little-endian field at `at` of the first chunk with this FourCC.
uint32_t HeaderField(const std::string& path, const char* fourcc, int at) {
  const std::vector<uint8_t> f = ReadAll(path);
  for (size_t i = 0; i + 8 + at + 4 <= f.size() && i < 65536; ++i) {
    if (std::memcmp(f.data() + i, fourcc, 4) == 0) return qx::Le32(f.data() + i + 8 + at);
  }
  return 0xFFFFFFFFu;
}

class LosslessExport : public ExportFixture {
 protected:
  std::shared_ptr<LosslessInputs> Lossless(const std::vector<CutItemInfo>& items, double start, double end,
                                           const std::string& out) {
    auto in = std::make_shared<LosslessInputs>();
    for (const auto& i : items) in->list.AddItem(i);
    in->startMark = start;
    in->endMark = end;
    in->path = out;
    in->workWmv = scratch.File("Work.wmv");
    return in;
  }
  bool RunLossless(std::shared_ptr<LosslessInputs> in) {
    if (StartLosslessCut(job, std::move(in)) != 1) return false;
    WaitExportThreads(job);
    return job.busy.load() == 0;
  }
  // Packets `from` .. of `source` equal the output's packets `at` ..
  static void ExpectSamePackets(const std::vector<Packet>& out, size_t at, const std::vector<Packet>& source,
                                size_t from, size_t count) {
    ASSERT_LE(at + count, out.size());
    ASSERT_LE(from + count, source.size());
    for (size_t k = 0; k < count; ++k) {
      EXPECT_EQ(out[at + k].hash, source[from + k].hash) << "output packet " << at + k;
      EXPECT_EQ(out[at + k].key, source[from + k].key) << "output packet " << at + k;
    }
  }
};

TEST_F(LosslessExport, QxvRangesStartOnTheirExactFrameOrKeyFrame) {
  const std::string pcmQxv = MakeQxv("full.qxv", 2, 2, false);
  const std::string adpcmQxv = MakeQxv("adpcm.qxv", 2, 2, true);
  const std::string silentQxv = MakeQxv("silent.qxv", 2, 0, false);
  ASSERT_FALSE(pcmQxv.empty() || adpcmQxv.empty() || silentQxv.empty());
  const std::vector<uint8_t> sine = ReadAll(Fixture("d.pcm"));

  // PCM, 0.5 .. 1.7 s: frames 12 .. 42, the head up to key frame 30 encoded
  // anew (its first a key frame), the rest the source's packets; the sound
  // is the source's from sample 24000 to sample 81600.
  {
    const std::string out = scratch.File("pcm-out.qxv");
    ASSERT_TRUE(RunLossless(Lossless({ItemOf(pcmQxv, kKindQxv, 2)}, 0.5, 1.7, out)));
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    const auto v = Packets(out, 'v');
    const auto src = Packets(pcmQxv, 'v');
    ASSERT_EQ(v.size(), 31u);
    EXPECT_TRUE(v[0].key);
    for (int k = 0; k < 18; ++k) EXPECT_NE(v[k].hash, src[12 + k].hash) << "re-encoded head frame " << k;
    ExpectSamePackets(v, 18, src, 30, 13);
    const std::vector<uint8_t> sound = Pcm(out);
    const std::vector<uint8_t> want(sine.begin() + 24000 * kFrameBytes, sine.begin() + 81600 * kFrameBytes);
    EXPECT_EQ(sound.size(), want.size());
    EXPECT_TRUE(sound == want) << "the sound is the source's, exact to the sample";
    EXPECT_EQ(HeaderField(out, "avih", 20), 0u);
  }
  // QX-ADPCM: the copy starts at the start of the sound block holding 0.5 s
  // (block k of 4096 frames), and the pictures move back with it.
  {
    const std::string out = scratch.File("adpcm-out.qxv");
    ASSERT_TRUE(RunLossless(Lossless({ItemOf(adpcmQxv, kKindQxv, 2)}, 0.5, 1.7, out)));
    const int block = QxAdpcmBlockSamples(kLosslessRate);
    const int k = 24000 / block;
    const double tau = static_cast<double>(k * block) / kLosslessRate;
    const auto a = Packets(out, 'a');
    const auto srcA = Packets(adpcmQxv, 'a');
    ASSERT_GT(a.size(), 2u);
    ExpectSamePackets(a, 0, srcA, static_cast<size_t>(k), a.size() - 1);
    const auto v = Packets(out, 'v');
    const int firstFrame = static_cast<int>(tau * 25);
    EXPECT_EQ(static_cast<int>(v.size()), 42 - firstFrame + 1);
    EXPECT_TRUE(v[0].key);
    ExpectSamePackets(v, static_cast<size_t>(30 - firstFrame), Packets(adpcmQxv, 'v'), 30, 13);
  }
  // Without sound: from key frame 30 (before 1.3 s), every packet the source's.
  {
    const std::string out = scratch.File("silent-out.qxv");
    ASSERT_TRUE(RunLossless(Lossless({ItemOf(silentQxv, kKindQxv, 2, false)}, 1.3, -1, out)));
    const auto v = Packets(out, 'v');
    ASSERT_EQ(v.size(), 20u);
    ExpectSamePackets(v, 0, Packets(silentQxv, 'v'), 30, 20);
    EXPECT_EQ(Packets(out, 'a').size(), 0u);
  }
}

// Both exports take the marked range as [start mark, end mark): marks on
// frame starts give the same frames, the one at the end mark left out.
TEST_F(LosslessExport, TheEndMarkFrameIsLeftOutAsTheEncodedExportLeavesItOut) {
  const std::string qxv = MakeQxv("full.qxv", 2, 2, false);
  ASSERT_FALSE(qxv.empty());
  const double start = 0.4, end = 1.6;  // frames 10 .. 39 at 25 fps
  const std::string lossless = scratch.File("range-lossless.qxv");
  ASSERT_TRUE(RunLossless(Lossless({ItemOf(qxv, kKindQxv, 2)}, start, end, lossless)));
  const auto v = Packets(lossless, 'v');
  ASSERT_EQ(v.size(), 30u);
  ExpectSamePackets(v, 20, Packets(qxv, 'v'), 30, 10);
  EXPECT_EQ(Pcm(lossless).size(), static_cast<size_t>((end - start) * kLosslessRate + 0.5) * kFrameBytes);
  const std::string encoded = scratch.File("range-encoded.qxv");
  ASSERT_TRUE(Run(Inputs({ItemOf(qxv, kKindQxv, 2)}), encoded, start, end));
  EXPECT_EQ(ProbeFile(encoded).frames, 30);
}

TEST_F(LosslessExport, AviLeadInFramesGoToTheHeaders) {
  const std::string avi = qxtest::MakeFixture(
      "cutter-export", "lossless-mpeg4.avi",
      "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=2 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:v mpeg4 -g 10 -bf 0 -q:v 4 "
      "-c:a pcm_s16le -shortest -f avi \"$OUT\"");
  ASSERT_TRUE(std::filesystem::exists(avi));
  const std::string out = scratch.File("out.avi");
  // 0.5 .. 1.5 s: key frame 10 before the start, frames 10 and 11 lead in.
  ASSERT_TRUE(RunLossless(Lossless({ItemOf(avi, kKindDirectShowAvi, 2)}, 0.5, 1.5, out)));
  EXPECT_TRUE(host.messages.empty()) << host.messages[0];
  const auto v = Packets(out, 'v');
  ASSERT_EQ(v.size(), 28u);  // frames 10 .. 37
  ExpectSamePackets(v, 0, Packets(avi, 'v'), 10, 28);
  EXPECT_EQ(HeaderField(out, "avih", 20), 2u) << "dwInitialFrames of the main header";
  EXPECT_EQ(HeaderField(out, "avih", 16), 26u) << "dwTotalFrames less the lead-in";
  EXPECT_EQ(HeaderField(out, "strh", 16), 2u) << "dwInitialFrames of the video header";
  EXPECT_EQ(HeaderField(out, "strh", 32), 26u) << "dwLength less the lead-in";
  // ffprobe and ffmpeg read the file; the sound is the source's samples.
  const Probe p = ProbeFile(out);
  EXPECT_EQ(p.width, kW);
  EXPECT_EQ(p.audioCodec, "pcm_s16le");
  const std::vector<uint8_t> sine = Pcm(avi);
  const std::vector<uint8_t> sound = Pcm(out);
  ASSERT_GE(sine.size(), 72000u * kFrameBytes);
  EXPECT_TRUE(sound == std::vector<uint8_t>(sine.begin() + 24000 * kFrameBytes, sine.begin() + 72000 * kFrameBytes));

  // Sound of variable-size blocks (MP3: sample size 0 in its header) is
  // timed chunk by chunk and counted in blocks in the output's header.
  const std::string mp3 =
      qxtest::MakeFixture("cutter-export", "lossless-mp3.avi",
                          "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=2 "
                          "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:v mpeg4 -g 10 -bf 0 "
                          "-c:a libmp3lame -b:a 128k -f avi \"$OUT\"");
  ASSERT_TRUE(std::filesystem::exists(mp3));
  const std::string mp3Cut = scratch.File("mp3-cut.avi");
  ASSERT_TRUE(RunLossless(Lossless({ItemOf(mp3, kKindDirectShowAvi, 2)}, 0.4, 1.6, mp3Cut)));
  std::string duration;
  qxtest::RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 '" + mp3Cut + "'",
                     &duration);
  EXPECT_NEAR(std::atof(duration.c_str()), 1.2, 0.05) << duration;
  EXPECT_NEAR(static_cast<double>(Pcm(mp3Cut).size()) / (kLosslessRate * kFrameBytes), 1.2, 0.05);

  // Every picture a key frame, sound in chunks of 1024 frames, and the end
  // (1.6 s, frame 76800) on a chunk's start: no lead-in, the chunk after the
  // end left out, the sound exact at both ends; pictures 10 .. 39 (the one
  // at the end mark is past the range).
  const std::string mjpeg = Fixture("b.avi");
  const std::string cut = scratch.File("mjpeg.avi");
  ASSERT_TRUE(RunLossless(Lossless({ItemOf(mjpeg, kKindDirectShowAvi, 2)}, 0.4, 1.6, cut)));
  EXPECT_EQ(Packets(cut, 'v').size(), 30u);
  EXPECT_EQ(HeaderField(cut, "avih", 20), 0u);
  const std::vector<uint8_t> whole = Pcm(mjpeg);
  ASSERT_GE(whole.size(), 76800u * kFrameBytes);
  EXPECT_TRUE(Pcm(cut) ==
              std::vector<uint8_t>(whole.begin() + 19200 * kFrameBytes, whole.begin() + 76800 * kFrameBytes));
}

TEST_F(LosslessExport, JoinedItemsAreFilledAndTheAudioOffsetApplies) {
  const std::string shortSound = MakeQxv("short-sound.qxv", 2, 1.5, false);
  const std::string longSound = MakeQxv("long-sound.qxv", 1.5, 2, false);
  const std::string full = MakeQxv("full.qxv", 2, 2, false);
  ASSERT_FALSE(shortSound.empty() || longSound.empty() || full.empty());
  // Shorter sound: 0.5 s of silence before the second item's sound.
  {
    const std::string out = scratch.File("short-out.qxv");
    ASSERT_TRUE(RunLossless(Lossless({ItemOf(shortSound, kKindQxv, 2), ItemOf(full, kKindQxv, 2)}, -1, -1, out)));
    EXPECT_EQ(Packets(out, 'v').size(), 100u);
    const std::vector<uint8_t> sound = Pcm(out);
    ASSERT_EQ(sound.size(), 4u * kLosslessRate * kFrameBytes);
    const std::vector<uint8_t> sine = ReadAll(Fixture("d.pcm"));
    const size_t gapFrom = 72000 * kFrameBytes, gapTo = 96000 * kFrameBytes;  // silence up to the pictures
    EXPECT_TRUE(std::equal(sound.begin(), sound.begin() + gapFrom, sine.begin()));
    EXPECT_TRUE(std::all_of(sound.begin() + gapFrom, sound.begin() + gapTo, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(sound.begin() + gapTo, sound.end(), sine.begin()));
  }
  // Longer sound: empty (repeat) video chunks for the 0.5 s the pictures
  // lack (38 pictures, 12 empty chunks; ffprobe passes over empty packets, so
  // the chunks are counted in the file's index).
  {
    const std::string out = scratch.File("long-out.qxv");
    ASSERT_TRUE(RunLossless(Lossless({ItemOf(longSound, kKindQxv, 2), ItemOf(full, kKindQxv, 2)}, -1, -1, out)));
    EXPECT_EQ(Packets(out, 'v').size(), 88u);
    CMovieFile m;
    ASSERT_EQ(m.OpenRead(out.c_str()), kMovieOpenOk);
    const int v = m.FindVideoStream();
    ASSERT_EQ(m.GetChunkCount(v), 100);
    for (int k = 0; k < 100; ++k) {
      uint32_t size = 0;
      ASSERT_TRUE(m.GetChunkLocation(v, k, nullptr, &size));
      EXPECT_EQ((size & 0x7FFFFFFFu) == 0, k >= 38 && k < 50) << k;
    }
  }
  // Audio offset on QXV items (applied to lossless cuts): +0.5 s writes three
  // 0.2 s silence chunks first; -0.5 s takes the sound from 0.5 s in.
  {
    const std::string out = scratch.File("late.qxv");
    auto in = Lossless({ItemOf(full, kKindQxv, 2)}, -1, -1, out);
    in->audioOffsetOn = in->audioOffsetLossless = 1;
    in->audioOffset = 0.5;
    ASSERT_TRUE(RunLossless(in));
    {
      // ffprobe hands PCM out in pieces of its own: the chunks are read in the index.
      CMovieFile m;
      ASSERT_EQ(m.OpenRead(out.c_str()), kMovieOpenOk);
      for (int k = 0; k < 4; ++k) {
        uint32_t size = 0;
        ASSERT_TRUE(m.GetChunkLocation(m.FindAudioStream(), k, nullptr, &size));
        EXPECT_EQ(size == static_cast<uint32_t>(0.2 * kLosslessRate) * kFrameBytes, k < 3) << k;
      }
    }
    const std::vector<uint8_t> sound = Pcm(out);
    const size_t lead = static_cast<size_t>(0.6 * kLosslessRate) * kFrameBytes;
    ASSERT_GT(sound.size(), lead);
    EXPECT_TRUE(std::all_of(sound.begin(), sound.begin() + lead, [](uint8_t b) { return b == 0; }));
    const std::vector<uint8_t> sine = ReadAll(Fixture("d.pcm"));
    EXPECT_TRUE(std::equal(sound.begin() + lead, sound.end(), sine.begin()));

    // Two items: the first item's sound (0.6 s silence + 2 s) outlasts its
    // pictures, so 15 empty video chunks keep the second item in step.
    const std::string twoLate = scratch.File("two-late.qxv");
    in = Lossless({ItemOf(full, kKindQxv, 2), ItemOf(full, kKindQxv, 2)}, -1, -1, twoLate);
    in->audioOffsetOn = in->audioOffsetLossless = 1;
    in->audioOffset = 0.5;
    ASSERT_TRUE(RunLossless(in));
    {
      CMovieFile m;
      ASSERT_EQ(m.OpenRead(twoLate.c_str()), kMovieOpenOk);
      EXPECT_EQ(m.GetChunkCount(m.FindVideoStream()), 115);
    }
    const std::vector<uint8_t> both = Pcm(twoLate);
    ASSERT_EQ(both.size(), static_cast<size_t>(5.2 * kLosslessRate) * kFrameBytes);
    const size_t second = static_cast<size_t>(3.2 * kLosslessRate) * kFrameBytes;
    EXPECT_TRUE(std::all_of(both.begin() + second - lead, both.begin() + second, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(both.begin() + second, both.end(), sine.begin()));

    // QX-ADPCM items: each 0.2 s of silence is one block coded from a fresh
    // state (9600 frames, silent up to the coder's idle steps of +-15); the
    // item's own blocks follow
    // unchanged; the first item's sound (0.6 s + 23 blocks of 4096 frames)
    // outlasts its pictures by 15 frames.
    const std::string adpcm = MakeQxv("adpcm.qxv", 2, 2, true);
    const std::string twoAdpcm = scratch.File("two-adpcm.qxv");
    in = Lossless({ItemOf(adpcm, kKindQxv, 2), ItemOf(adpcm, kKindQxv, 2)}, -1, -1, twoAdpcm);
    in->audioOffsetOn = in->audioOffsetLossless = 1;
    in->audioOffset = 0.5;
    ASSERT_TRUE(RunLossless(in));
    {
      CMovieFile m, source;
      ASSERT_EQ(m.OpenRead(twoAdpcm.c_str()), kMovieOpenOk);
      ASSERT_EQ(source.OpenRead(adpcm.c_str()), kMovieOpenOk);
      EXPECT_EQ(m.GetChunkCount(m.FindVideoStream()), 115);
      const int a = m.FindAudioStream();
      std::vector<uint8_t> block;
      for (int k = 0; k < 4; ++k) {
        int64_t at = 0;
        uint32_t size = 0;
        ASSERT_TRUE(m.GetChunkLocation(a, k, &at, &size));
        block.resize(size);
        ASSERT_TRUE(m.ReadAt(at, static_cast<int32_t>(size), block.data()));
        if (k < 3) {
          std::vector<int16_t> pcm(static_cast<size_t>(size) * 4);
          QxAdpcmState st = kQxAdpcmInitialState;
          const int n = QxAdpcmDecodeBlock(&st, block.data(), static_cast<int>(size), 2, pcm.data());
          EXPECT_EQ(n, 9600 * kFrameBytes) << k;
          int peak = 0;
          for (int i = 0; i < n / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
          EXPECT_LE(peak, 16) << k << ": silence, up to the coder's idle steps";
        } else {
          int64_t from = 0;
          uint32_t want = 0;
          ASSERT_TRUE(source.GetChunkLocation(source.FindAudioStream(), 0, &from, &want));
          std::vector<uint8_t> theirs(want);
          ASSERT_TRUE(source.ReadAt(from, static_cast<int32_t>(want), theirs.data()));
          EXPECT_EQ(block, theirs) << "the item's first block, unchanged";
        }
      }
    }

    const std::string early = scratch.File("early.qxv");
    in = Lossless({ItemOf(full, kKindQxv, 2)}, -1, -1, early);
    in->audioOffsetOn = in->audioOffsetLossless = 1;
    in->audioOffset = -0.5;
    ASSERT_TRUE(RunLossless(in));
    const std::vector<uint8_t> moved = Pcm(early);
    const size_t skip = static_cast<size_t>(0.5 * kLosslessRate) * kFrameBytes;
    ASSERT_EQ(moved.size(), sine.size() - skip);
    EXPECT_TRUE(std::equal(moved.begin(), moved.end(), sine.begin() + skip));
  }
}

TEST_F(LosslessExport, WmvPacketsAreCopiedAndAHeadIsEncodedAnew) {
  const std::string wmv =
      qxtest::MakeFixture("cutter-export", "lossless-g25.wmv",
                          "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=3 "
                          "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -ac 2 -c:v wmv2 -g 25 -b:v 3M "
                          "-c:a wmav2 -b:a 128k -shortest -f asf \"$OUT\"");
  ASSERT_TRUE(std::filesystem::exists(wmv));
  const auto src = Packets(wmv, 'v');
  ASSERT_GE(src.size(), 75u);
  ASSERT_TRUE(src[25].key && src[50].key);
  // The first source picture at or after t (ASF times are whole milliseconds:
  // the pictures sit 43 ms after each 40 ms step).
  auto firstAt = [&](double t) {
    size_t i = 0;
    while (i < src.size() && src[i].t < t - 1e-6) ++i;
    return i;
  };
  auto item = ItemOf(wmv, kKindWindowsMedia, 3);
  // From just before key frame 25 to one second later: the source's packets.
  {
    const double from = src[25].t - 0.01, to = from + 1.0;
    const std::string out = scratch.File("key.wmv");
    ASSERT_TRUE(RunLossless(Lossless({item}, from, to, out)));
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    const auto v = Packets(out, 'v');
    EXPECT_EQ(v.size(), firstAt(to) - 25);
    ExpectSamePackets(v, 0, src, 25, std::min(v.size(), firstAt(to) - 25));
    const Probe p = ProbeFile(out);
    EXPECT_EQ(p.audioCodec, "wmav2");
    EXPECT_NEAR(p.audioSeconds, 1.0, 0.05);
  }
  // From 1.4 s: the pictures up to key frame 50 encoded anew, the first of
  // them a key frame, then the source's packets from key frame 50.
  {
    const std::string out = scratch.File("head.wmv");
    ASSERT_TRUE(RunLossless(Lossless({item}, 1.4, 2.5, out)));
    const auto v = Packets(out, 'v');
    const size_t head = 50 - firstAt(1.4);
    ASSERT_EQ(v.size(), firstAt(2.5) - firstAt(1.4));
    EXPECT_TRUE(v[0].key);
    for (size_t k = 0; k < head; ++k) EXPECT_NE(v[k].hash, src[firstAt(1.4) + k].hash) << k;
    ExpectSamePackets(v, head, src, 50, v.size() - head);
  }
  // Two items join: the second (from 2.0 s of the source) copies from the
  // key frame after its in-point, its packets the source's.
  {
    const std::string out = scratch.File("two.wmv");
    auto second = item;
    second.inPoint = 2.0;
    ASSERT_TRUE(RunLossless(Lossless({ItemOf(wmv, kKindWindowsMedia, 1.0), second}, 0, 2.0, out)));
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    const auto v = Packets(out, 'v');
    const size_t tail = firstAt(3.0) - 50;
    EXPECT_EQ(v.size(), firstAt(1.0) + tail);
    ExpectSamePackets(v, 0, src, 0, firstAt(1.0));
    ExpectSamePackets(v, v.size() - tail, src, 50, tail);
    EXPECT_FALSE(std::filesystem::exists(scratch.File("Work.wmv")));
  }
}

TEST_F(LosslessExport, FailuresShowTheirTextAndKeepNothingBroken) {
  const std::string full = MakeQxv("full.qxv", 2, 2, false);
  ASSERT_FALSE(full.empty());
  // A source that cannot be read: its text, nothing written.
  {
    const std::string bad = scratch.File("bad.qxv");
    std::ofstream(bad) << "RIFF not really a movie";
    const std::string out = scratch.File("none.qxv");
    ASSERT_TRUE(RunLossless(Lossless({ItemOf(bad, kKindQxv, 2)}, -1, -1, out)));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "以下のファイルは本ソフトでは扱えません\n\n" + bad);
    EXPECT_FALSE(std::filesystem::exists(out));
    host.messages.clear();
  }
  // The second item removed before the job: its text, and the first item
  // in a file ffprobe reads.
  {
    const std::string gone = scratch.File("gone.qxv");
    std::filesystem::copy_file(full, gone);
    auto in = Lossless({ItemOf(full, kKindQxv, 2), ItemOf(gone, kKindQxv, 2)}, -1, -1, scratch.File("half.qxv"));
    std::filesystem::remove(gone);
    ASSERT_TRUE(RunLossless(in));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "以下のファイルは本ソフトでは扱えません\n\n" + gone);
    EXPECT_EQ(ProbeFile(in->path).frames, 50);
    EXPECT_EQ(job.busy.load(), 0);
    host.messages.clear();
  }
  // A WMV source that cannot be read: its text, nothing written.
  {
    const std::string bad = scratch.File("bad.wmv");
    std::ofstream(bad) << "not an ASF file";
    const std::string out = scratch.File("none.wmv");
    ASSERT_TRUE(RunLossless(Lossless({ItemOf(bad, kKindWindowsMedia, 2)}, -1, -1, out)));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "以下のファイルは本ソフトでは扱えません\n\n" + bad);
    EXPECT_FALSE(std::filesystem::exists(out));
    host.messages.clear();
  }
  // A target that takes no data (a link to /dev/full), both copies: the
  // write failure; the device and the link stay.
  {
    const std::string link = scratch.File("full-link");
    std::filesystem::create_symlink("/dev/full", link);
    for (const CutItemInfo& item : {ItemOf(full, kKindQxv, 2), ItemOf(Fixture("c.wmv"), kKindWindowsMedia, 2)}) {
      ASSERT_TRUE(RunLossless(Lossless({item}, -1, -1, link)));
      EXPECT_EQ(host.messages, std::vector<std::string>{kWriteFailedText}) << item.path;
      host.messages.clear();
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
  // An abort as the job begins: no message, the job ends, and the output is
  // closed into a file ffprobe reads.
  {
    struct AbortingHost : Host {
      ExportJob* job = nullptr;
      void JobStarted() override {
        Host::JobStarted();
        job->abort = 1;
      }
    } aborting;
    ExportJob j{&aborting};
    aborting.job = &j;
    for (const CutItemInfo& item : {ItemOf(full, kKindQxv, 2), ItemOf(Fixture("c.wmv"), kKindWindowsMedia, 2)}) {
      const std::string out = scratch.File(item.kind == kKindQxv ? "aborted.qxv" : "aborted.wmv");
      ASSERT_EQ(StartLosslessCut(j, Lossless({item}, -1, -1, out)), 1);
      WaitExportThreads(j);
      EXPECT_EQ(j.busy.load(), 0);
      EXPECT_EQ(aborting.ended.load(), aborting.started.load());
      EXPECT_TRUE(aborting.messages.empty());
      EXPECT_EQ(qxtest::RunCommand("ffprobe -v error '" + out + "'"), 0) << out;
    }
  }
  // A full disk (a file size limit in a child process): the write failure,
  // the partial output removed.
  {
    const std::string out = scratch.File("full-disk.qxv");
    auto in = Lossless({ItemOf(full, kKindQxv, 2)}, -1, -1, out);
    const bool shown = qxtest::InChildUnderFileSizeLimit(256 * 1024, [&] {
      Host h;
      ExportJob j{&h};
      ExportLosslessMovie(j, *in);
      return h.messages.size() == 1 && h.messages[0] == kWriteFailedText && !std::filesystem::exists(out);
    });
    EXPECT_TRUE(shown);
  }
}

TEST(LosslessRules, EnableTableAndThreadChoice) {
  auto item = [](int kind, uint32_t codec, int streams) {
    CutItemInfo i;
    i.path = "x";
    i.kind = kind;
    i.videoCodec = codec;
    i.streams = streams;
    i.width = 640;
    i.height = 360;
    i.sourceEnd = i.sourceLength = 2;
    return i;
  };
  const int av = kStreamVideo | kStreamAudio;
  const uint32_t qxv6 = 0x36565851;
  struct Case {
    const char* what;
    std::vector<CutItemInfo> items;
    bool job, audioTrack, enabled;
  } cases[] = {
      {"two QXV items", {item(kKindQxv, qxv6, av), item(kKindQxv, qxv6, av)}, false, false, true},
      {"a running job", {item(kKindQxv, qxv6, av)}, true, false, false},
      {"audio track mode", {item(kKindQxv, qxv6, av)}, false, true, false},
      {"QXV then WMV", {item(kKindQxv, qxv6, av), item(kKindWindowsMedia, 0, av)}, false, false, false},
      {"an MP4", {item(kKindDirectShow, 0, av)}, false, false, false},
      {"a media-reader movie", {item(kKindMediaFoundation, 0, av)}, false, false, false},
      {"sound only", {item(kKindQxv, qxv6, kStreamAudio)}, false, false, false},
      {"another codec", {item(kKindQxv, qxv6, av), item(kKindQxv, qxv6 + 1, av)}, false, false, false},
      {"two AVI", {item(kKindDirectShowAvi, 0, av), item(kKindDirectShowAvi, 0, av)}, false, false, true},
  };
  for (const Case& c : cases) {
    CutList list;
    for (const auto& i : c.items) list.AddItem(i);
    CutRange r;
    r.startItem = 0;
    r.endItem = list.Count() - 1;
    EXPECT_EQ(LosslessCommandEnabled(list, r, c.job, c.audioTrack), c.enabled) << c.what;
  }
  // A transition between two items is refused.
  {
    CutList list;
    list.AddItem(item(kKindQxv, qxv6, av));
    list.AddItem(item(kKindQxv, qxv6, av));
    TransitionRequest t;
    t.period = 0.5;
    t.index = 0;
    if (list.InsertTransition(t)) {
      CutRange r;
      r.startItem = 0;
      r.endItem = list.Count() - 1;
      EXPECT_FALSE(LosslessCommandEnabled(list, r, false, false));
    }
  }
  // The thread goes by the range's first item, not the list's.
  CutList list;
  list.AddItem(item(kKindWindowsMedia, 0, av));
  list.AddItem(item(kKindQxv, qxv6, av));
  EXPECT_TRUE(LosslessUsesWmvCopy(list, 0.5, -1));
  EXPECT_FALSE(LosslessUsesWmvCopy(list, 2.5, -1));
  const LosslessRange r = MapLosslessRange(list, 2.5, 99);
  EXPECT_EQ(r.firstItem, 1);
  EXPECT_DOUBLE_EQ(r.firstOffset, 0.5);
  EXPECT_EQ(r.lastItem, 1);
  EXPECT_DOUBLE_EQ(r.lastOffset, 2.0);
  EXPECT_DOUBLE_EQ(r.Total(), 1.5);
}

}  // namespace
}  // namespace qx::cutter
