// The QXV export of a cut list A, a 1 s cross dissolve, B: clips of 2 s at
// 25 fps whose pictures carry their frame number as stripes and whose sound
// is a chirp at 44.1 kHz stereo (no resampling on the way). The output holds
// (2 + 2 - 1) x 25 frames (ffprobe), the numbers decoded by the engine run
// without gap or repeat outside the transition, and the sound ffmpeg takes
// out of it is the sources' own outside the cross-fade; on one segment and
// on four with a seam inside the transition, QXV then MP4 and the reverse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "cutter/export/qxv_export.h"
#include "engine/media/qxv/movie_file.h"
#include "tests/cutter/export/export_test_support.h"

namespace qx::cutter {
namespace {

using namespace exporttest;

constexpr int kSw = 320, kSh = 240;

// Bit k of the frame number is the stripe 40 k .. 40 k + 39 white.
const char* kStripes = "geq=lum='255*gt(bitand(N\\,pow(2\\,floor(X/40)))\\,0)':cb=128:cr=128";

std::string SourceRecipe(const std::string& kind, const std::string& chirp) {
  const std::string in =
      "ffmpeg -v error -nostdin -y -f lavfi -i color=black:size=320x240:rate=25:duration=2 "
      "-f lavfi -i \"aevalsrc='" +
      chirp + "':s=44100:d=2\" ";
  const std::string stripes = std::string("-vf \"") + kStripes;
  if (kind == "mp4")
    return in + stripes + "\" -c:v libx264 -pix_fmt yuv420p -g 10 -c:a aac -b:a 192k -shortest -f mp4 \"$OUT\"";
  if (kind == "raw") return in + "-map 0:v " + stripes + ",vflip\" -pix_fmt bgra -f rawvideo \"$OUT\"";
  return in + "-map 1:a -f s16le -ac 2 \"$OUT\"";  // pcm
}

const char* kChirpA = "0.4*sin(2*PI*(200+300*t)*t)|0.4*sin(2*PI*(250+300*t)*t)";
const char* kChirpB = "0.4*sin(2*PI*(900-200*t)*t)|0.3*sin(2*PI*(700-150*t)*t)";

std::string Made(const std::string& name, const std::string& recipe) {
  return qxtest::MakeFixture("cutter-transition-export", name, recipe);
}

// The stripes and the chirp as a QXV movie, written by the engine.
std::string StripeQxv(const std::string& chirp, const std::string& name) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  const std::string path = qxtest::BuildDir() + "/fixtures/cutter-transition-export-" + name + ".qxv";
  if (std::filesystem::exists(path)) return path;
  return WriteQxvFixture(path, Made(name + ".raw", SourceRecipe("raw", chirp)),
                         Made(name + ".pcm", SourceRecipe("pcm", chirp)), kSw, kSh, 44100);
}

std::vector<int16_t> Pcm(const std::string& path, const std::string& scratch, const std::string& name) {
  return DecodedPcm(path, scratch + "/" + name + ".pcm");
}

// The largest difference of a stretch of samples (stereo frames from, count).
int MaxDiff(const std::vector<int16_t>& a, size_t aFrom, const std::vector<int16_t>& b, size_t bFrom, size_t count) {
  int worst = 0;
  for (size_t i = 0; i < count * 2; ++i) {
    if (2 * aFrom + i >= a.size() || 2 * bFrom + i >= b.size()) return 1 << 20;
    worst = std::max(worst, std::abs(a[2 * aFrom + i] - b[2 * bFrom + i]));
  }
  return worst;
}

class TransitionExport : public ExportFixture {
 protected:
  CutItemInfo Clip(const std::string& path, int kind) {
    CutItemInfo i;
    i.path = path;
    i.kind = kind;
    i.sourceEnd = i.sourceLength = 2.0;
    i.frameDuration = 0.04;
    i.width = kSw;
    i.height = kSh;
    i.streams = kStreamVideo | kStreamAudio;
    return i;
  }
  void Check(int segments);
};

void TransitionExport::Check(int segments) {
  const std::string qxvA = StripeQxv(kChirpA, "a"), qxvB = StripeQxv(kChirpB, "b");
  const std::string mp4A = Made("a.mp4", SourceRecipe("mp4", kChirpA));
  const std::string mp4B = Made("b.mp4", SourceRecipe("mp4", kChirpB));
  ASSERT_FALSE(qxvA.empty());
  ASSERT_FALSE(qxvB.empty());
  // The sources' sound as ffmpeg decodes it (the same chirps in both forms;
  // the MP4's through its AAC coding).
  std::vector<int16_t> soundA, soundB, codedA, codedB;
  if (segments == 1) {
    soundA = Pcm(qxvA, scratch.path(), "srcA");
    soundB = Pcm(qxvB, scratch.path(), "srcB");
    codedA = Pcm(mp4A, scratch.path(), "a");
    codedB = Pcm(mp4B, scratch.path(), "b");
  }
  struct Case {
    std::string a, b;
    int kindA, kindB, segments;
  } cases[] = {{qxvA, mp4B, kKindQxv, kKindMediaFoundation, segments},
               {mp4A, qxvB, kKindMediaFoundation, kKindQxv, segments}};
  int run = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.a + " -> " + k.b + " on " + std::to_string(k.segments));
    auto in = Inputs({Clip(k.a, k.kindA), Clip(k.b, k.kindB)});
    TransitionRequest r;
    r.effect = 0;
    r.index = 0;
    r.period = 1.0;
    ASSERT_TRUE(in->list.InsertTransition(r));
    settings.config2.qxvSplitOn = k.segments > 1;
    settings.config2.qxvSplitCount = static_cast<uint8_t>(k.segments);
    const std::string out = scratch.File("t" + std::to_string(run++) + ".qxv");
    ASSERT_TRUE(Run(in, out, -1, -1));
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    EXPECT_NEAR(VideoPackets(out), 75, k.segments) << "(2 + 2 - 1) x 25, a frame of slack per seam";

    // The numbers of the pictures: A's 0 .. 24, the transition, B's 25 .. 49.
    CMovieFile m;
    ASSERT_EQ(m.OpenRead(out.c_str(), 3), kMovieOpenOk);
    std::vector<uint8_t> px(static_cast<size_t>(kSw) * kSh * 4);
    std::vector<int> numbers;
    for (int i = 0; i < 75; ++i) {
      ASSERT_TRUE(m.Seek(i * 0.04 + 0.002));
      ASSERT_EQ(m.GetFrame(px.data()), 1);
      int n = 0;
      for (int bit = 0; bit < 8; ++bit)
        n |= (px[(static_cast<size_t>(120) * kSw + 40 * bit + 20) * 4 + 1] > 128) << bit;
      numbers.push_back(n);
    }
    m.Close();
    std::string all;
    for (int n : numbers) all += std::to_string(n) + " ";
    SCOPED_TRACE(all);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(numbers[i], i) << "A's frame " << i;
    for (int i = 50; i < 75; ++i) EXPECT_EQ(numbers[i], i - 25) << "B's frame " << i;

    // The sound: A's first second, then B's second second, sample for
    // sample (a split export's parts are cut to whole blocks at its seams:
    // measured on one segment).
    if (k.segments > 1) continue;
    const std::vector<int16_t> ours = Pcm(out, scratch.path(), "out");
    const std::vector<int16_t>& left = k.kindA == kKindQxv ? soundA : codedA;
    const std::vector<int16_t>& right = k.kindB == kKindQxv ? soundB : codedB;
    EXPECT_LE(MaxDiff(ours, 0, left, 0, 44100), 1) << "A before the transition";
    EXPECT_LE(MaxDiff(ours, 2 * 44100, right, 44100, 44100 - 1024), 1) << "B after the transition";
  }
}

TEST_F(TransitionExport, OnOneSegmentTheRightReaderGoesOnAndTheSoundIsTheSources) {
  Check(1);
}

TEST_F(TransitionExport, OnFourSegmentsWithASeamInsideTheTransitionTheNumbersRunOn) {
  Check(4);
}

}  // namespace
}  // namespace qx::cutter
