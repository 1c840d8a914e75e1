// Exports of a marked range from the containers users have: the output
// starts on the picture and the sample at the start mark (as ffmpeg decodes
// them), holds exactly the range's frames, and keeps its sound in step; a
// file whose data ends early stops the export there with a message.
#include <array>
#include <thread>

#include "platform/manual_clock.h"
#include "tests/cutter/export/export_test_support.h"

namespace qx::cutter::exporttest {
namespace {

constexpr int kNumW = 320, kNumH = 240;
constexpr double kNumFps = 30;

// 10 s at 30 fps whose pictures carry their frame number in ten vertical
// stripes (stripe b white when bit b is set), and a 1 kHz beep at 4.0 s
// in silence.
std::string NumberedFixture(const std::string& name) {
  const std::string f = "ffmpeg -v error -nostdin -y ";
  const std::string src =
      "-f lavfi -i \"color=c=black:s=320x240:r=30:d=10,"
      "geq=lum='255*mod(floor(N/pow(2\\,floor(X/32)))\\,2)':cb=128:cr=128\" "
      "-f lavfi -i \"aevalsrc='0.5*sin(2*PI*1000*t)*between(t\\,4\\,4.1)':s=48000:d=10\" -ac 2 ";
  const std::string h264 = "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest ";
  std::string recipe;
  if (name == "numbered.mp4") recipe = f + src + h264 + "-f mp4 \"$OUT\"";
  if (name == "numbered.mkv") recipe = f + src + h264 + "-f matroska \"$OUT\"";
  if (name == "numbered.ts") recipe = f + src + h264 + "-f mpegts \"$OUT\"";
  if (name == "numbered.webm")
    recipe = f + src +
             "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt yuv420p -c:a libopus -shortest "
             "-f webm \"$OUT\"";
  // The header (moved to the front) gives 10 s; the data stops after 1 s.
  if (name == "cut-off.mp4")
    recipe = f + src + h264 +
             "-movflags +faststart -f mp4 \"$OUT.whole\" && "
             "pos=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,pos -of csv=p=0 "
             "\"$OUT.whole\" | awk -F, '$1 >= 1.0 { print $2; exit }') && "
             "head -c \"$pos\" \"$OUT.whole\" > \"$OUT\" && rm -f \"$OUT.whole\"";
  return qxtest::MakeFixture("cutter-marks", name, recipe);
}

CutItemInfo NumberedItem(const std::string& path, int kind) {
  CutItemInfo i = Item(path, kind);
  i.sourceEnd = i.sourceLength = 10.0;
  i.frameDuration = 1.0 / kNumFps;
  i.width = kNumW;
  i.height = kNumH;
  return i;
}

// The frame number a picture carries (BGRA rows of kNumW pixels).
int NumberOf(const std::vector<uint8_t>& p) {
  if (p.size() < static_cast<size_t>(kNumW) * kNumH * 4) return -1;
  const uint8_t* row = p.data() + static_cast<size_t>(kNumH / 2) * kNumW * 4;
  int n = 0;
  for (int b = 0; b < 10; ++b)
    if (row[(b * 32 + 16) * 4 + 1] > 128) n |= 1 << b;
  return n;
}

// The numbers of every picture of our output.
std::vector<int> OutputNumbers(const std::string& path, int frames) {
  std::vector<int> numbers;
  CMovieFile m;
  if (m.OpenRead(path.c_str(), 3) != kMovieOpenOk) return numbers;
  std::vector<uint8_t> pixels(static_cast<size_t>(kNumW) * kNumH * 4);
  for (int i = 0; i < frames; ++i) {
    if (!m.Seek((i + 0.5) / kNumFps) || m.GetFrame(pixels.data()) != 1) break;
    numbers.push_back(NumberOf(pixels));
  }
  m.Close();
  return numbers;
}

// Seconds from a file's start to its first loud sample, decoded by ffmpeg;
// negative when there is none.
double BeepOnset(const std::string& path) {
  std::string pcm;
  qxtest::RunCommand("ffmpeg -v error -nostdin -i '" + path + "' -vn -ac 1 -ar 48000 -f s16le -", &pcm);
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const auto v = static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | static_cast<uint8_t>(pcm[i + 1]) << 8);
    if (std::abs(v) > 3000) return static_cast<double>(i / 2) / 48000.0;
  }
  return -1;
}

class MarkRangeExport : public ExportFixture {};

TEST_F(MarkRangeExport, StartsOnTheMarkedFrameAndSampleInEveryContainer) {
  const struct {
    const char* name;
    int kind;
  } cases[] = {
      {"numbered.mp4", kKindDirectShow}, {"numbered.mkv", kKindDirectShow},      {"numbered.webm", kKindDirectShow},
      {"numbered.ts", kKindDirectShow},  {"numbered.mp4", kKindMediaFoundation},
  };
  const double start = 3.0, end = 8.0;
  const int want = static_cast<int>(std::lround((end - start) * kNumFps));
  for (const auto& k : cases) {
    const std::string what = std::string(k.name) + " kind " + std::to_string(k.kind);
    const std::string source = NumberedFixture(k.name);
    ASSERT_FALSE(source.empty()) << what;
    const std::string out = scratch.File("marks-" + std::to_string(k.kind) + "-" + k.name + ".qxv");
    ASSERT_TRUE(Run(Inputs({NumberedItem(source, k.kind)}), out, start, end)) << what;
    EXPECT_TRUE(host.messages.empty()) << what;
    const Probe p = ProbeFile(out);
    EXPECT_EQ(p.frames, want) << what;
    // The pictures: ffmpeg's at the mark first, then every frame of the
    // range once, in order.
    const int first = NumberOf(FfmpegFrame(source, start, scratch.path()));
    EXPECT_EQ(first, 90) << what;
    const std::vector<int> numbers = OutputNumbers(out, p.frames);
    ASSERT_EQ(static_cast<int>(numbers.size()), p.frames) << what;
    for (int i = 0; i < static_cast<int>(numbers.size()); ++i) {
      if (numbers[i] != first + i) {
        ADD_FAILURE() << what << ": output frame " << i << " shows frame " << numbers[i] << ", not " << first + i;
        break;
      }
    }
    // The sound: the beep where ffmpeg hears it in the source, less the mark.
    const double theirs = BeepOnset(source), ours = BeepOnset(out);
    ASSERT_GT(theirs, 0) << what;
    EXPECT_NEAR(ours, theirs - start, 0.020) << what;
    EXPECT_NEAR(p.audioSeconds, end - start, 0.03) << what;
    std::printf("%s: first frame %d, %d frames, beep %.4f s (ffmpeg %.4f s)\n", what.c_str(),
                numbers.empty() ? -1 : numbers[0], p.frames, ours, theirs - start);
  }
}

// The export's result never depends on how fast its readers deliver: with
// the program clock leaping a second and more between the segment loop's
// looks (as a loaded machine's would), every picture still comes from the
// source and none is cut short.
TEST_F(MarkRangeExport, AReaderSlowerThanTheClockIsWaitedFor) {
  const std::string source = NumberedFixture("numbered.mp4");
  ASSERT_FALSE(source.empty());
  qx::ManualClock clock;
  std::atomic<bool> done{false};
  std::thread leaps([&] {
    while (!done.load()) {
      clock.Advance(1500);
      std::this_thread::yield();
    }
  });
  const std::string out = scratch.File("leaps.qxv");
  const bool ran = Run(Inputs({NumberedItem(source, kKindDirectShow)}), out, 1.0, 3.0);
  done = true;
  leaps.join();
  ASSERT_TRUE(ran);
  EXPECT_TRUE(host.messages.empty());
  const Probe p = ProbeFile(out);
  ASSERT_EQ(p.frames, 60);
  const std::vector<int> numbers = OutputNumbers(out, p.frames);
  ASSERT_EQ(numbers.size(), 60u);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(numbers[i], 30 + i) << "output frame " << i;
}

// A file cut off after 1 s whose header says 10 s: the export stops where
// the data ends, says so, and keeps what it wrote (no frozen tail, no
// silence after the last picture); split or not.
TEST_F(MarkRangeExport, AFileWhoseDataEndsEarlyEndsTheExportWithAMessage) {
  const std::string source = NumberedFixture("cut-off.mp4");
  ASSERT_FALSE(source.empty());
  for (int n : {1, 2}) {
    host.messages.clear();
    settings.config2.qxvSplitOn = n > 1;
    settings.config2.qxvSplitCount = static_cast<uint8_t>(n);
    const std::string out = scratch.File("cut-off" + std::to_string(n) + ".qxv");
    ASSERT_TRUE(Run(Inputs({NumberedItem(source, kKindDirectShow)}), out, 0.0, 10.0)) << n;
    ASSERT_EQ(host.messages.size(), 1u) << n;
    EXPECT_EQ(host.messages[0],
              "以下のファイルは途中までしか読み込めませんでした\n" + source + "\n\n読み込めた所までを出力しました")
        << n;
    EXPECT_EQ(TempFiles(), 0) << n;
    const Probe p = ProbeFile(out);
    EXPECT_GE(p.frames, 25) << n;
    EXPECT_LE(p.frames, 31) << n;
    EXPECT_NEAR(p.audioSeconds, p.frames / kNumFps, 0.1) << n;
    const std::vector<int> numbers = OutputNumbers(out, p.frames);
    ASSERT_EQ(static_cast<int>(numbers.size()), p.frames) << n;
    for (int i = 0; i < p.frames; ++i) EXPECT_EQ(numbers[i], i) << n << ": output frame " << i;
  }
}

}  // namespace
}  // namespace qx::cutter::exporttest
