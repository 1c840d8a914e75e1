// Split exports joined into one file, as a user's tools read them: a
// 150-frame range of a frame-numbered movie with a beep and a flash every
// twelve frames, exported on 1, 2, 3, 4 and 8 segments in every format that
// splits. The joined file holds the range's frames once each, in order, and
// every beep keeps the place the single-segment export gives it against its
// flash (the seams add, drop or move nothing).
#include <cmath>
#include <cstdio>

#include "tests/cutter/export/format_test_support.h"
#include "tests/cutter/export/sync_support.h"

namespace qx::cutter::exporttest {
namespace {

class SplitSync : public ExportFixture {
 protected:
  // Exports frames 25..174 of source on n segments; the facts read back.
  SyncFacts Export(const std::string& source, int type, int n) {
    EXPECT_FALSE(source.empty());
    const auto count = static_cast<uint8_t>(n);
    settings.config2.qxvSplitOn = n > 1;
    settings.config2.wmvSplitOn = n > 1;
    settings.config2.aviSplitOn = n > 1;
    settings.config2.qxvSplitCount = count;
    settings.config2.wmvSplitCount = count;
    settings.config2.aviSplitCount = count;
    const char* ext[] = {"qxv", "wmv", "avi"};
    const std::string out = scratch.File("split" + std::to_string(n) + "." + ext[type]);
    host.messages.clear();
    if (StartEncodeCut(job, Inputs({BeepItem(source)}), out, type, 1.0, 7.0) != 1) {
      ADD_FAILURE() << "did not start";
      return {};
    }
    WaitExportThreads(job);
    std::lock_guard<std::mutex> lock(host.m);
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    EXPECT_EQ(TempFiles(), 0);
    return type == kExportQxv ? MeasureQxvSync(out) : MeasureSync(out, scratch.path());
  }
};

TEST_F(SplitSync, JoinedExportsHoldTheRangeOnceAndKeepTheSoundInStep) {
  // Closed groups in MP4 in every format; in QXV also open groups in MKV,
  // where a segment starts from a key frame followed by pictures of the
  // group before and the pictures start 21 ms after the sound (so that the
  // seams cut frame slots after their pictures' start).
  const struct {
    std::string source;
    int type;
  } cases[] = {{BeepFixture(), kExportQxv},
               {BeepFixture(), kExportWmv},
               {BeepFixture(), kExportAvi},
               {OpenGopBeepFixture(), kExportQxv}};
  for (const auto& [source, type] : cases) {
    const SyncFacts single = Export(source, type, 1);
    const std::vector<double> base = BeepOffsets(single);
    ASSERT_GE(base.size(), 12u) << "type " << type;
    std::printf("%s, type %d, 1 segment: %zu frames, sound %.3f s, beep offsets (ms) %s\n", source.c_str(), type,
                single.numbers.size(), single.soundSeconds, Describe(base).c_str());
    for (int n : {2, 3, 4, 8}) {
      const std::string what = source + ", type " + std::to_string(type) + ", " + std::to_string(n) + " segments";
      const SyncFacts f = Export(source, type, n);
      // Every frame of the range once, in order.
      EXPECT_EQ(f.numbers.size(), 150u) << what;
      for (size_t i = 0; i < f.numbers.size(); ++i) {
        if (f.numbers[i] != static_cast<int>(25 + i)) {
          ADD_FAILURE() << what << ": output frame " << i << " shows frame " << f.numbers[i] << ", not " << 25 + i;
          break;
        }
      }
      EXPECT_NEAR(f.soundSeconds, single.soundSeconds, 0.025) << what;
      const std::vector<double> offsets = BeepOffsets(f);
      std::printf("%s: %zu frames, sound %.3f s, beep offsets (ms) %s\n", what.c_str(), f.numbers.size(),
                  f.soundSeconds, Describe(offsets).c_str());
      ASSERT_EQ(offsets.size(), base.size()) << what;
      // The seams lie on sound blocks. A lossy sound codec starts afresh in
      // each part, so a beep cut by a seam may move within one block there;
      // every other beep keeps its place.
      const double block = AudioBlockSeconds(44100);
      const double h = std::floor(6.0 / n / block) * block;
      for (size_t k = 0; k < offsets.size(); ++k) {
        const double seam = std::round(f.flashes[k] / h) * h;
        const bool cut = type == kExportWmv && std::fabs(f.flashes[k] - seam) < block;
        EXPECT_NEAR(offsets[k], base[k], cut ? block : 0.025)
            << what << ", beep " << k << " at " << f.flashes[k] << " s";
      }
    }
  }
}

}  // namespace
}  // namespace qx::cutter::exporttest
