// The WMV export in two passes and the AVI export on four parallel segments
// joined into one file (the cases that also run under ThreadSanitizer), on
// the 320 x 240 FFV1 movie: the joined files measured with ffprobe, the AVI
// headers' initial frames read from the file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "cutter/export/qxv_export.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/cutter/export/format_test_support.h"

namespace qx::cutter {
namespace {

using namespace exporttest;

class FormatSplitExport : public ExportFixture {
 protected:
  std::shared_ptr<ExportInputs> TwoSmallItems() {
    const std::string source = Ffv1Fixture();
    EXPECT_FALSE(source.empty());
    CutItemInfo item = Item(source, kKindDirectShowAvi);
    item.width = 320;
    item.height = 240;
    return Inputs({item, item});
  }
  void Export(int type, const std::string& out) {
    ASSERT_EQ(StartEncodeCut(job, TwoSmallItems(), out, type, 1.2, 2.8), 1);  // across the items' seam
    WaitExportThreads(job);
    std::lock_guard<std::mutex> lock(host.m);
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    EXPECT_EQ(job.busy.load(), 0);
    EXPECT_EQ(TempFiles(), 0) << "the parts are removed after the join";
  }
};

TEST_F(FormatSplitExport, TwoPassWmvOnFourSegmentsTwice) {
  settings.config.wmvMethod = 2;
  settings.config2.wmvSplitOn = 1;
  settings.config2.wmvSplitCount = 4;
  // A second two-pass job after the first waits for its own analysis.
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const std::string out = scratch.File("two" + std::to_string(k) + ".wmv");
    Export(kExportWmv, out);
    EXPECT_EQ(host.ended.load(), k + 1);
    const MovieFacts m = MeasureMovie(out);
    EXPECT_EQ(m.videoCodec, "wmv2");
    EXPECT_EQ(m.audioCodec, "wmav2");
    EXPECT_EQ(m.width, 320);
    EXPECT_EQ(m.height, 240);
    EXPECT_NEAR(m.frames, 40, 4) << "one frame of slack per seam";
    EXPECT_NEAR(m.duration - FfmpegWmvConvention().extraDuration, 1.6, 0.1);
    EXPECT_TRUE(m.videoTimesRise);
    EXPECT_EQ(m.decodeErrors, "");
  }
}

// The little-endian word at offset `at` of the data of the first chunk
// named fcc after `from` (0 when there is none).
uint32_t ChunkWord(const std::vector<char>& file, const char* fcc, size_t at, size_t* from) {
  for (size_t p = *from; p + 8 + at + 4 <= file.size(); ++p) {
    if (std::memcmp(file.data() + p, fcc, 4) != 0) continue;
    uint32_t v = 0;
    std::memcpy(&v, file.data() + p + 8 + at, 4);
    *from = p + 4;
    return v;
  }
  *from = file.size();
  return 0;
}

TEST_F(FormatSplitExport, AviOnFourSegmentsJoinsTheirFramesWithNoInitialFrames) {
  settings.config.aviVideoCompressor = "MJPEG Compressor";
  settings.config.aviAudioCompressor = "ADPCM Compressor";
  settings.config.aviAudioRate = 44100;
  settings.config.aviAudioChannels = 2;
  settings.config.aviAudioBits = 4;
  settings.config.aviAudioBytesPerSecond = 44359;  // the compressor's 44.1 kHz stereo format
  settings.config2.aviSplitOn = 1;
  settings.config2.aviSplitCount = 4;
  const std::string out = scratch.File("split.avi");
  Export(kExportAvi, out);
  const MovieFacts m = MeasureMovie(out);
  EXPECT_EQ(m.videoCodec, "mjpeg");
  EXPECT_EQ(m.audioCodec, "adpcm_ms");
  EXPECT_EQ(m.audioChannels, 2);
  EXPECT_NEAR(m.frames, 40, 4) << "the segments' frames, one of slack per seam";
  EXPECT_EQ(m.decodeErrors, "");
  std::ifstream f(out, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(f)), {});
  // The headers only: the chunk data after them could hold any bytes.
  const std::string all(file.begin(), file.end());
  const size_t movi = all.find("movi");
  ASSERT_NE(movi, std::string::npos);
  file.resize(movi);
  size_t at = 0;
  EXPECT_EQ(ChunkWord(file, "avih", 20, &at), 0u) << "main header";
  ASSERT_LT(at, file.size());
  size_t strh = 0;
  int headers = 0;
  for (;;) {
    const uint32_t initial = ChunkWord(file, "strh", 16, &strh);
    if (strh >= file.size()) break;
    EXPECT_EQ(initial, 0u) << "stream header " << headers;
    ++headers;
  }
  EXPECT_EQ(headers, 2);
}

}  // namespace
}  // namespace qx::cutter
