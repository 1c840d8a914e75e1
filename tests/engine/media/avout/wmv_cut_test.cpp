// The lossless cut: packets copied exactly, a re-encoded head before the
// first key frame, the key-frame fallback, appended ranges and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/media/avout/wmv_writer.h"
#include "tests/engine/media/avout/avout_test_util.h"

namespace {

using avouttest::kH;
using avouttest::kW;

// Sources made once per test process: 2 s at 30 fps, a key frame every 15
// pictures (every 0.5 s).
class CutSources {
 public:
  // Built on first use and shared by the tests of this process, so ffmpeg makes each source once.
  static CutSources& Get() {
    static CutSources s;
    return s;
  }
  // Returns the path of a source, making it on the first request, or an empty string when ffmpeg
  // fails. Callers must check for the empty string before using the path.
  std::string Path(const std::string& name) {
    const std::string path = dir_.File(name);
    if (std::filesystem::exists(path)) return path;
    std::string args;
    // The test pattern changes from picture to picture, so packet hashes can tell the pictures
    // apart.
    const std::string video = "-f lavfi -i testsrc2=s=160x120:r=30:d=2 ";
    const std::string sound = "-f lavfi -i sine=r=44100:f=440:d=2 -ac 2 ";
    if (name == "src.wmv") args = video + sound + "-c:v wmv2 -g 15 -b:v 400k -c:a wmav2 -b:a 128k";
    if (name == "silent.wmv") args = video + "-c:v wmv2 -g 15 -b:v 400k";
    // Without B-frames the packets are stored in the order they are shown, so a time range is one
    // unbroken run of packets.
    if (name == "src.mp4") args = video + sound + "-c:v libx264 -g 15 -bf 0 -preset ultrafast -c:a aac";
    // The redirected input keeps ffmpeg from reading the terminal of the test run.
    if (qxtest::RunCommand("ffmpeg -v error " + args + " -y " + path + " </dev/null") != 0) return {};
    return path;
  }

 private:
  CutSources() : dir_("cutsrc") {}
  qxtest::ScratchDir dir_;
};

// Takes times from `from` up to but not including `to`. Both limits are moved down by a
// microsecond so that rounding neither drops the packet at `from` nor lets in the one at `to`.
std::vector<avouttest::PacketHash> InRange(const std::vector<avouttest::PacketHash>& all, double from, double to) {
  std::vector<avouttest::PacketHash> out;
  for (const auto& p : all)
    if (p.time >= from - 1e-6 && p.time < to - 1e-6) out.push_back(p);
  return out;
}

// Leaves the times out, because a cut moves the packets to new times while their bytes stay the
// same.
std::vector<std::string> Hashes(const std::vector<avouttest::PacketHash>& v) {
  std::vector<std::string> out;
  for (const auto& p : v) out.push_back(p.hash);
  return out;
}

// True when `part` occurs as one run inside `whole`.
bool IsRun(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  // An empty part has to be ruled out first: std::search finds an empty sequence anywhere, and a
  // file without packets would pass.
  return !part.empty() && std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

// Copies until the writer has no more samples. lastProgress belongs to the caller, so the check
// that progress never goes back also spans a second range appended to the first. The guard ends a
// copy that would never finish.
void CopyAll(CWmvWriter& w, double* lastProgress) {
  int guard = 0;
  while (w.CopyNextSample() == 1 && ++guard < 100000) {
    EXPECT_GE(w.secondsWritten, *lastProgress);
    *lastProgress = w.secondsWritten;
  }
  // The loop ends in the same way at the end of the range and on an error; copyFailed tells them
  // apart.
  EXPECT_EQ(w.copyFailed, 0);
}

}  // namespace

TEST(LosslessCut, FromAKeyFrameEveryPacketIsCopiedAndRangesAppend) {
  AVOUT_REQUIRE_TOOLS();
  const std::string src = CutSources::Get().Path("src.wmv");
  ASSERT_FALSE(src.empty());
  const auto video = avouttest::PacketHashes(src, "v:0");
  const auto sound = avouttest::PacketHashes(src, "a:0");
  ASSERT_GE(video.size(), 60u);
  // With a key frame every 15 pictures, indexes 15 and 45 are the key frames at 0.5 s and 1.5 s.
  const double key1 = video[15].time, key3 = video[45].time;  // key frames
  qxtest::ScratchDir dir("cut");
  const std::string out = dir.File("out.wmv"), head = dir.File("head.wmv");
  double progress = 0;
  {
    CWmvWriter w;
    ASSERT_EQ(w.OpenCopy(key1, key3, src.c_str(), out.c_str(), head.c_str(), 0), 1);
    EXPECT_EQ(w.startsOnKeyFrame, 1);
    CopyAll(w, &progress);
    // Progress is the start time of the last packet, not its end: the 30 pictures of this range
    // begin between 0 and 29/30 s.
    EXPECT_NEAR(w.secondsWritten, key3 - key1 - 1 / 30.0, 0.02);
    // A second range from the first key frame follows what is written.
    ASSERT_EQ(w.OpenSourceRange(video[0].time, key1, src.c_str()), 1);
    CopyAll(w, &progress);
    ASSERT_EQ(w.Close(), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(head)) << "no head is made for a range that starts on a key frame";
  const auto got = avouttest::PacketHashes(out, "v:0");
  // The expected order is pictures 15 to 44, then 0 to 14.
  auto want = Hashes(InRange(video, key1, key3));
  const auto second = Hashes(InRange(video, video[0].time, key1));
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(Hashes(got), want);
  ASSERT_FALSE(got.empty());
  EXPECT_NEAR(got.front().time, 0, 0.05);  // times start at zero
  const auto gotSound = Hashes(avouttest::PacketHashes(out, "a:0"));
  // Only the first ten sound packets are compared, as they lie inside the first range; a run
  // across the join would not occur in the source.
  EXPECT_TRUE(IsRun(std::vector<std::string>(gotSound.begin(), gotSound.begin() + 10), Hashes(sound)));
  const auto p = avouttest::Probe(out);
  EXPECT_NEAR(avouttest::Number(p.format, "duration"), 1.5, 0.15);
}

TEST(LosslessCut, AHeadIsReencodedUpToTheFirstKeyFrame) {
  AVOUT_REQUIRE_TOOLS();
  for (const char* name : {"src.wmv", "silent.wmv"}) {
    const std::string src = CutSources::Get().Path(name);
    ASSERT_FALSE(src.empty());
    const auto video = avouttest::PacketHashes(src, "v:0");
    ASSERT_GE(video.size(), 60u);
    // The in-point at 0.7 s lies between the key frames 15 and 30. Pictures 21 to 29 have to be
    // re-encoded, and 30 to 44 can be copied.
    const double in = video[21].time, key = video[30].time, end = video[45].time;
    qxtest::ScratchDir dir("cuthead");
    const std::string out = dir.File("out.wmv"), head = dir.File("head.wmv");
    {
      CWmvWriter w;
      ASSERT_EQ(w.OpenCopy(in, end, src.c_str(), out.c_str(), head.c_str(), 0), 1) << name;
      EXPECT_EQ(w.startsOnKeyFrame, 0);
      // firstKeyFrame counts 100-ns units, the packet times are seconds.
      EXPECT_NEAR(static_cast<double>(w.firstKeyFrame) * 1e-7, key, 1e-6);
      double progress = 0;
      CopyAll(w, &progress);
      ASSERT_EQ(w.Close(), 1);
    }
    EXPECT_TRUE(std::filesystem::exists(head));
    const auto got = Hashes(avouttest::PacketHashes(out, "v:0"));
    const auto tail = Hashes(InRange(video, key, end));
    // 24 packets are expected: nine of the new head and fifteen copied ones, and only the copied
    // ones can match the source's hashes.
    ASSERT_EQ(got.size(), InRange(video, in, end).size()) << name;
    // From the key frame on, the source's packets exactly.
    EXPECT_EQ(std::vector<std::string>(got.end() - static_cast<std::ptrdiff_t>(tail.size()), got.end()), tail);
    if (std::string(name) != "src.wmv") continue;
    // The head shows the pictures of the in-point.
    const auto outFrames = avouttest::DecodeFrames(out, kW, kH, 2);
    // 31 pictures are decoded so that index 30, the key frame, is there for the comparison below.
    const auto srcFrames = avouttest::DecodeFrames(src, kW, kH, 31);
    ASSERT_FALSE(outFrames.empty());
    ASSERT_EQ(srcFrames.size(), 31u);
    EXPECT_LT(avouttest::MeanDifference(outFrames[0], srcFrames[21]), 6.0) << name;
    // The first picture must be closer to the in-point than to the key frame, which a cut that
    // silently began at the key frame would fail.
    EXPECT_LT(avouttest::MeanDifference(outFrames[0], srcFrames[21]),
              avouttest::MeanDifference(outFrames[0], srcFrames[30]));
  }
}

TEST(LosslessCut, CodingsWithoutCompatibleHeadStartAtTheKeyFrameBefore) {
  AVOUT_REQUIRE_TOOLS();
  const std::string src = CutSources::Get().Path("src.mp4");
  ASSERT_FALSE(src.empty());
  const auto video = avouttest::PacketHashes(src, "v:0");
  ASSERT_GE(video.size(), 60u);
  qxtest::ScratchDir dir("cutmp4");
  const std::string out = dir.File("out.mp4");
  const double in = video[20].time, keyBefore = video[15].time, end = video[45].time;
  {
    CWmvWriter w;
    // 2 means the file was opened but the start was moved back to a key frame; cutStart says where
    // to. Here picture 20 becomes 15, so 30 pictures are written instead of 25.
    ASSERT_EQ(w.OpenCopy(in, end, src.c_str(), out.c_str(), dir.File("head.mp4").c_str(), 0), 2);
    EXPECT_NEAR(w.cutStart, keyBefore, 1e-6);
    double progress = 0;
    CopyAll(w, &progress);
    ASSERT_EQ(w.Close(), 1);
  }
  EXPECT_EQ(Hashes(avouttest::PacketHashes(out, "v:0")), Hashes(InRange(video, keyBefore, end)));
}

TEST(LosslessCut, SourcesAndDestinationsThatCannotBeOpenedFail) {
  const std::string src = CutSources::Get().Path("src.wmv");
  qxtest::ScratchDir dir("cutfail");
  CWmvWriter w;
  EXPECT_EQ(w.OpenCopy(0, 1, dir.File("missing.wmv").c_str(), dir.File("o.wmv").c_str(), "", 0), 0);
  // Asking for a sample after a failed open must end the copy at once, so a caller's loop stops.
  EXPECT_EQ(w.CopyNextSample(), 0);
  // Without ffmpeg there is no source, and only the checks above can run.
  if (src.empty()) return;
  EXPECT_EQ(w.OpenCopy(0, 1, src.c_str(), "/proc/qx-none/o.wmv", "", 0), 0);
  // A full device: the copy ends with a failure, not with a good file.
  if (w.OpenCopy(0, -1, src.c_str(), "/dev/full", "", 0) == 1) {
    while (w.CopyNextSample() == 1) {
    }
    // The error may show while copying or only when the remaining data is written at the end, so
    // either report is accepted.
    EXPECT_TRUE(w.copyFailed == 1 || w.Close() == 0);
  }
  // An MP4 file is refused by the WMV reader. The null pointers show that a caller may leave out
  // results it does not want.
  EXPECT_EQ(GetWmvFileInfo(CutSources::Get().Path("src.mp4").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
}
