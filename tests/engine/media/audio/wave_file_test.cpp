/*
 * Checks the WAV writer against exact header bytes, in files and in a caller's buffer, and against
 * what sox and ffprobe read back. Each case goes through the same order: set the format, open,
 * write data, close, and only then look at the result, because the sizes in the header depend on
 * how many frames were written. The plain header takes 44 bytes and the extensible one 68. Other
 * tests cover partial frames, a buffer with no room left, and targets that cannot be opened or
 * written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "engine/media/audio/wave.h"
#include "tests/engine/media/audio/audio_test_util.h"
#include "tests/support/test_support.h"

namespace {

// A file that cannot be opened gives an empty vector, so the size checks in the tests catch it.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The top byte is widened to unsigned first, since a value of 0x80 or more shifted by 24 does not
// fit a signed int.
uint32_t ReadLe32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// 16-bit stereo 44100 Hz, 176400 data bytes.
const uint8_t kPcmHeader[44] = {
    'R', 'I', 'F', 'F', 0x34, 0xB1, 0x02, 0x00, 'W',  'A',  'V',  'E', 'f',  'm',  't',  ' ',   //
    16,  0,   0,   0,   1,    0,    2,    0,    0x44, 0xAC, 0,    0,   0x10, 0xB1, 0x02, 0x00,  //
    4,   0,   16,  0,   'd',  'a',  't',  'a',  0x10, 0xB1, 0x02, 0x00};

// 24-bit mono 48000 Hz, 300 data bytes (100 frames), extensible.
const uint8_t kExtensibleHeader[68] = {
    'R',  'I',  'F',  'F',  0x68, 0x01, 0,    0,    'W',  'A',  'V',  'E',  'f',  'm',  't',  ' ',  //
    40,   0,    0,    0,    0xFE, 0xFF, 1,    0,    0x80, 0xBB, 0,    0,    0x80, 0x32, 0x02, 0,    //
    3,    0,    24,   0,    22,   0,    24,   0,    4,    0,    0,    0,                            //
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71,
    'd',  'a',  't',  'a',  0x2C, 0x01, 0,    0};

TEST(WaveWriter, PcmAndExtensibleHeadersAreByteExactInFileAndMemory) {
  qxtest::ScratchDir dir("wave-hdr");
  std::vector<uint8_t> second(176400);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(i * 7);

  CWave pcm;
  pcm.SetFormat(2, 44100, 16);
  ASSERT_EQ(pcm.OpenWrite(dir.File("a.wav").c_str()), 0);
  EXPECT_EQ(pcm.headerLength, 44);
  // Lengths that are multiples of the block align, in uneven pieces.
  for (size_t at = 0, piece = 4; at < second.size(); at += piece, piece = piece * 3 % 4000 + 4) {
    // The pieces run 4, 16, 52, 160 and so on, whole 4-byte frames each time; the last one is cut
    // to what remains.
    const int n = static_cast<int>(std::min(piece, second.size() - at));
    ASSERT_EQ(pcm.WriteData(second.data() + at, n), n);
  }
  EXPECT_EQ(pcm.framesWritten, 44100);
  ASSERT_EQ(pcm.Close(), 0);
  const auto bytes = FileBytes(dir.File("a.wav"));
  // 44 + 176400 bytes. The RIFF size in the expected header is 8 less, 176436, as it leaves out
  // its own tag and size field.
  ASSERT_EQ(bytes.size(), 176444u);
  EXPECT_EQ(0, std::memcmp(bytes.data(), kPcmHeader, 44));
  EXPECT_EQ(0, std::memcmp(bytes.data() + 44, second.data(), second.size()));

  std::vector<uint8_t> mono24(300, 0x11);
  CWave ext;
  ext.SetFormat(1, 48000, 24);
  ASSERT_EQ(ext.OpenWrite(dir.File("b.wav").c_str(), kWaveExtensibleFile), 0);
  EXPECT_EQ(ext.headerLength, 68);
  ASSERT_EQ(ext.WriteData(mono24.data(), 300), 300);
  ASSERT_EQ(ext.Close(), 0);
  const auto extBytes = FileBytes(dir.File("b.wav"));
  ASSERT_EQ(extBytes.size(), 368u);
  EXPECT_EQ(0, std::memcmp(extBytes.data(), kExtensibleHeader, 68)) << "mono carries the front-centre mask 4";

  // The same image in a caller's buffer.
  std::vector<uint8_t> image(368, 0xEE);
  // The buffer has exactly the file's size, 68 + 300, and a filler, so the comparison covers the
  // whole image and a byte left unwritten would show up.
  CWave mem;
  mem.SetFormat(1, 48000, 24);
  ASSERT_EQ(mem.OpenMemory(image.data(), static_cast<int32_t>(image.size()), kWaveExtensibleMemory), 0);
  ASSERT_EQ(mem.WriteData(mono24.data(), 300), 300);
  ASSERT_EQ(mem.Close(), 0);
  EXPECT_EQ(image, extBytes);
}

TEST(WaveWriter, SizesFollowTheCountedFrames) {
  qxtest::ScratchDir dir("wave-sizes");
  struct Case {
    uint32_t mode;
    int channels;
    int writeBytes;
    uint32_t riff;
    uint32_t data;
    uint32_t mask;  // extensible only
  } cases[] = {
      {kWavePcmFile, 2, 0, 36, 0, 0},         // closed without data
      {kWaveExtensibleFile, 1, 0, 60, 0, 4},  // the same, extensible mono
      {kWaveExtensibleFile, 2, 8, 68, 8, 3},
      {kWavePcmFile, 2, 5, 40, 4, 0},  // 5 bytes of 16-bit stereo count one frame
  };
  // The data size is whole frames x block align, and the RIFF size adds 36 or 60, the header less
  // 8. With 5 bytes of 16-bit stereo that is 4 and 40, although the file holds 49 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " channels " << c.channels << " bytes " << c.writeBytes);
    CWave w;
    w.SetFormat(c.channels, 22050, 16);
    // The cases share one name, and the last file (49 bytes) is shorter than the one before (76),
    // so the size check also needs the open to truncate.
    const std::string file = dir.File("s.wav");
    ASSERT_EQ(w.OpenWrite(file.c_str(), c.mode), 0);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (c.writeBytes) {
      ASSERT_EQ(w.WriteData(data, c.writeBytes), c.writeBytes);
    }
    ASSERT_EQ(w.Close(), 0);
    const auto b = FileBytes(file);
    const size_t header = c.mode == kWavePcmFile ? 44 : 68;
    ASSERT_EQ(b.size(), header + c.writeBytes) << "a partial frame is written even though it is not counted";
    EXPECT_EQ(ReadLe32(b.data() + 4), c.riff);
    // The data size is the last field of either header: offset 40 in the plain form, 64 in the
    // extensible one.
    EXPECT_EQ(ReadLe32(b.data() + header - 4), c.data);
    if (c.mode == kWaveExtensibleFile) {
      EXPECT_EQ(ReadLe32(b.data() + 40), c.mask);
    }
  }
}

TEST(WaveWriter, MemoryImageNeverPassesTheBuffer) {
  std::vector<uint8_t> buf(101, 0xAB);
  CWave w;
  w.SetFormat(1, 8000, 8);
  // The writer is told 100 of the 101 bytes; the last one is a guard.
  ASSERT_EQ(w.OpenMemory(buf.data(), 100), 0);
  EXPECT_EQ(w.memoryPosition, 44);
  std::vector<uint8_t> data(60, 0x80);
  // A write that does not fit is refused whole, not cut short, and leaves the count and position
  // alone, so the 56 bytes that follow still fit exactly.
  EXPECT_EQ(w.WriteData(data.data(), 57), 0) << "44 + 57 bytes do not fit in 100";
  EXPECT_EQ(w.framesWritten, 0);
  EXPECT_EQ(w.WriteData(data.data(), 56), 56);
  EXPECT_EQ(w.WriteData(data.data(), 1), 0);
  EXPECT_EQ(buf[100], 0xAB);
  ASSERT_EQ(w.Close(), 0);
  EXPECT_EQ(ReadLe32(buf.data() + 40), 56u);
  EXPECT_EQ(w.memoryPosition, 100) << "the position stays at the image's end";

  CWave small;
  small.SetFormat(2, 44100, 16);
  // Two different failures: 1 for a buffer too small for the header, -1 for no buffer at all.
  EXPECT_EQ(small.OpenMemory(buf.data(), 43), 1) << "the header does not fit";
  EXPECT_EQ(small.OpenMemory(nullptr, 100), -1);
}

TEST(WaveWriter, FailuresAreReported) {
  qxtest::ScratchDir dir("wave-fail");
  CWave w;
  w.SetFormat(2, 44100, 16);
  // The directory does not exist. The failed open leaves the object closed, so the write takes
  // nothing and Close has no error to report.
  EXPECT_EQ(w.OpenWrite((dir.path() + "/missing/x.wav").c_str()), -1);
  EXPECT_EQ(w.WriteData("abcd", 4), 0) << "nothing open";
  EXPECT_EQ(w.Close(), 0) << "nothing to close";

  CWave bad;
  bad.SetFormat(2, 44100, 12);
  EXPECT_EQ(bad.OpenWrite(dir.File("bad.wav").c_str()), -1);
  // This holds only if the format is checked before the file is created.
  EXPECT_FALSE(std::filesystem::exists(dir.File("bad.wav"))) << "an unwritable format creates no file";

  // A device that accepts the open but fails every flush: the lost header and
  // data must be reported by Close.
  if (std::filesystem::exists("/dev/full")) {
    CWave full;
    full.SetFormat(2, 44100, 16);
    const int opened = full.OpenWrite("/dev/full");
    // The open may or may not notice the failed header write, depending on buffering, so any
    // result but -1 is accepted here. Close must return -1 either way.
    ASSERT_NE(opened, -1);
    if (opened == 0) full.WriteData("abcd", 4);
    EXPECT_EQ(full.Close(), -1);
    // The handle is given up even when closing fails.
    EXPECT_EQ(full.file, nullptr);
  }
}

// Our files as sox and ffprobe read them: rate, channels, bits, length, and
// sox's decoded samples equal to what we wrote.
TEST(WaveWriter, SoxAndFfprobeReadOurFiles) {
  if (!qxtest::HaveProgram("sox") || !qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("sox or ffprobe");
  qxtest::ScratchDir dir("wave-tools");
  struct Case {
    int bits, channels, rate;
    uint32_t mode;
    bool probe;
  } cases[] = {{8, 1, 8000, kWavePcmFile, false},          {16, 2, 44100, kWavePcmFile, false},
               {24, 2, 48000, kWavePcmFile, true},         {32, 1, 96000, kWavePcmFile, false},
               {8, 2, 11025, kWaveExtensibleFile, false},  {16, 1, 22050, kWaveExtensibleFile, true},
               {24, 1, 32000, kWaveExtensibleFile, false}, {32, 2, 44100, kWaveExtensibleFile, false}};
  // A fixed seed gives the same samples on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " ch, " << c.rate << " Hz, mode "
                                    << c.mode);
    const int frames = c.rate / 20 + 3;
    std::vector<uint8_t> data(static_cast<size_t>(frames) * c.channels * c.bits / 8);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const std::string file = dir.File("t" + std::to_string(c.bits) + "_" + std::to_string(c.mode) + ".wav");
    CWave w;
    w.SetFormat(c.channels, c.rate, c.bits);
    ASSERT_EQ(w.OpenWrite(file.c_str(), c.mode), 0);
    // Dividing the frames first keeps the cut on a frame boundary: 1105 frames of 16-bit mono
    // split into 552 and 553, or 1104 and 1106 bytes.
    const int half = frames / 2 * c.channels * c.bits / 8;
    const int rest = static_cast<int>(data.size()) - half;
    ASSERT_EQ(w.WriteData(data.data(), half), half);
    ASSERT_EQ(w.WriteData(data.data() + half, rest), rest);
    ASSERT_EQ(w.Close(), 0);

    std::string soxi;
    ASSERT_EQ(qxtest::RunCommand("soxi -V1 " + file, &soxi), 0);
    EXPECT_NE(soxi.find("Channels       : " + std::to_string(c.channels)), std::string::npos) << soxi;
    EXPECT_NE(soxi.find("Sample Rate    : " + std::to_string(c.rate)), std::string::npos) << soxi;
    EXPECT_NE(soxi.find("Precision      : " + std::to_string(c.bits) + "-bit"), std::string::npos) << soxi;
    // The count is per channel, so it equals the frames whatever the channel number.
    EXPECT_NE(soxi.find(" = " + std::to_string(frames) + " samples"), std::string::npos) << soxi;

    // ffprobe takes a good part of a second to start: it checks one file of
    // each header form (and the mono speaker mask as its channel layout).
    if (c.probe) {
      const bool ext = c.mode == kWaveExtensibleFile;
      std::string probe;
      ASSERT_EQ(
          qxtest::RunCommand(std::string("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,") +
                                 "channels," + (ext ? "channel_layout," : "") +
                                 "bits_per_sample,duration_ts -of default=nw=1 " + file,
                             &probe),
          0);
      std::ostringstream want;
      want << "sample_rate=" << c.rate << "\nchannels=" << c.channels << "\n";
      // The layout is asked for only with the extensible form, whose speaker mask states it. The
      // text is compared whole, so these lines must keep the order in which ffprobe prints them.
      if (ext) want << "channel_layout=" << (c.channels == 1 ? "mono" : "stereo") << "\n";
      want << "bits_per_sample=" << c.bits << "\nduration_ts=" << frames << "\n";
      EXPECT_EQ(probe, want.str());
    }

    std::string raw;
    ASSERT_EQ(qxtest::RunCommand("sox -V1 " + file + " -t raw -", &raw), 0);
    // The raw output has no header and keeps the file's own sample format, so it must equal the
    // written bytes. Sizes are compared first, or memcmp could read past a shorter result.
    EXPECT_TRUE(raw.size() == data.size() && std::memcmp(raw.data(), data.data(), data.size()) == 0)
        << "sox decodes other samples than we wrote";
  }
}

}  // namespace
