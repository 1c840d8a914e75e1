// The transition item on ffmpeg-made clips and a QXV movie: what Create
// refuses, where Seek puts each side, and RenderFrame against the formula
// blend of ffmpeg's own frames of both sources.
#include "cutter/export/transition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cutter/core/transition_effects.h"
#include "tests/cutter/export/export_test_support.h"

namespace qx::cutter::exporttest {
namespace {

constexpr uint32_t kBlack = 0xFF000000u;

// A 320 x 240 clip, 2 s at 25 fps, without sound.
std::string SmallClip() {
  return qxtest::MakeFixture("cutter-transition", "small-4x3.mp4",
                             "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "
                             "-c:v libx264 -pix_fmt yuv420p -g 10 -f mp4 \"$OUT\"");
}

// ffmpeg's frame of an input (its options and the source) at the frame
// start t, 640 x 360 top-down BGRA, through an optional filter.
std::vector<uint8_t> Reference(const std::string& input, double t, const std::string& filter,
                               const std::string& scratch) {
  char ss[32];
  std::snprintf(ss, sizeof ss, "%.3f", t);
  const std::string out = scratch + "/ref.raw";
  const std::string vf = filter.empty() ? "" : " -vf " + filter;
  qxtest::RunCommand("ffmpeg -v error -nostdin -y " + input + " -ss " + ss + " -frames:v 1" + vf +
                     " -pix_fmt bgra -f rawvideo '" + out + "'");
  std::ifstream f(out, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The start of the 25 fps frame that holds file time x (the engine's
// frame at x), and of the first frame at or after x (the media reader's).
double FrameAt(double x) {
  return std::floor(x * 25 + 1e-6) / 25;
}
double FrameFrom(double x) {
  return std::ceil(x * 25 - 1e-6) / 25;
}

// Our bottom-up picture as top-down bytes.
std::vector<uint8_t> TopDown(const std::vector<uint32_t>& px, int w, int h) {
  std::vector<uint8_t> out(px.size() * 4);
  for (int y = 0; y < h; ++y)
    std::memcpy(out.data() + static_cast<size_t>(y) * w * 4, px.data() + static_cast<size_t>(h - 1 - y) * w,
                static_cast<size_t>(w) * 4);
  return out;
}

// The cross dissolve of two top-down references: trunc(A wa + B wb).
std::vector<uint8_t> Dissolve(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, double wa, double wb) {
  std::vector<uint8_t> out(a.size(), 255);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (i % 4 != 3) out[i] = static_cast<uint8_t>(a[i] * wa + b[i] * wb);
  return out;
}

class TransitionItem : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
    mp4 = Fixture("a.mp4");
    qxv = QxvFixture();
    ASSERT_FALSE(mp4.empty());
    ASSERT_FALSE(qxv.empty());
  }
  std::vector<uint32_t> Render(CCutTransition& t, double at) {
    std::vector<uint32_t> px(static_cast<size_t>(t.FrameWidth()) * t.FrameHeight(), 0x12345678u);
    t.Seek(at);
    EXPECT_EQ(t.RenderFrame(px.data()), 1);
    return px;
  }
  // The pattern the QXV movie was written from (and a.mp4 was coded from).
  static std::string Pattern() { return "-f lavfi -i testsrc2=size=640x360:rate=25:duration=2"; }

  std::string mp4, qxv;
  qxtest::ScratchDir scratch{"cutter-transition"};
};

TEST_F(TransitionItem, CreateRefusesWhatItCannotPlay) {
  struct Case {
    const char* what;
    std::string left, right;
    double tail, head, overlap;
  } cases[] = {
      {"a tail longer than the media file", mp4, qxv, 2.5, 1, 1},
      {"a tail longer than the QXV movie", qxv, mp4, 2.5, 1, 1},
      {"a head longer than the right file", mp4, qxv, 1, 2.5, 1},
      {"no length", mp4, qxv, 0, 0, 0},
      {"a negative tail", mp4, qxv, -1, 1, 1},
      {"a length that is not a number", mp4, qxv, std::nan(""), 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CCutTransition::Create(c.right, -1, -1, -1, kW, kH, "", c.tail, c.head, c.overlap, 0, c.left), nullptr)
        << c.what;
  // A QXV movie the engine cannot open refuses; a file no reader takes
  // leaves its side empty: black and silent.
  const std::string broken = scratch.File("broken.qxv");
  {
    std::ofstream f(broken, std::ios::binary);
    f << "RIFF\x10\0\0\0QXV ";  // a QXV header and nothing after it
  }
  const std::string text = scratch.File("notes.mp4");
  std::ofstream(text) << "not a movie";
  if (IsQxvFile(broken.c_str())) {
    EXPECT_EQ(CCutTransition::Create(mp4, -1, -1, -1, kW, kH, "", 1, 1, 1, 0, broken), nullptr);
  }
  auto empty = CCutTransition::Create(mp4, -1, -1, -1, kW, kH, "", 1, 1, 1, 0, text);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->FirstKind(), 0);
  EXPECT_EQ(empty->SecondKind(), 5);
  EXPECT_EQ(Render(*empty, 0), std::vector<uint32_t>(static_cast<size_t>(kW) * kH, kBlack));
  // A mask that does not load is no mask.
  auto unmasked = CCutTransition::Create(mp4, -1, -1, -1, kW, kH, text, 1, 1, 1, 21, qxv);
  ASSERT_NE(unmasked, nullptr);
  EXPECT_FALSE(unmasked->HasMask());
}

TEST_F(TransitionItem, TimesSidesAndFormatsFollowTailHeadAndOverlap) {
  // tail 1, head 1, overlap 0.5: T = 1.5 and the right side starts at 0.5.
  auto t = CCutTransition::Create(qxv, -1, -1, -1, kW, kH, "", 1.0, 1.0, 0.5, 0, mp4);
  ASSERT_NE(t, nullptr);
  EXPECT_DOUBLE_EQ(t->Length(), 1.5);
  EXPECT_DOUBLE_EQ(t->SecondOffset(), 0.5);
  EXPECT_EQ(t->FirstKind(), 5);
  EXPECT_EQ(t->SecondKind(), 3);
  EXPECT_NEAR(t->FirstFrameDuration(), 0.04, 1e-6);
  EXPECT_NEAR(t->SecondFrameDuration(), 0.04, 1e-6);
  EXPECT_NEAR(t->FirstFileDuration(), 2.0, 0.05);
  int rate = 0, channels = 0, bits = 0;
  t->OutputSound(&rate, &channels, &bits);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(bits, 16);
  auto other = CCutTransition::Create(qxv, 44100, 1, 8, kW, kH, "", 1.0, 1.0, 1.0, 0, mp4);
  ASSERT_NE(other, nullptr);
  other->OutputSound(&rate, &channels, &bits);
  EXPECT_EQ(rate * 100 + channels * 10 + bits, 4410000 + 10 + 8);
  other->SoundFormat(&rate, &channels, &bits);
  EXPECT_EQ(rate * 100 + channels * 10 + bits, 4800000 + 20 + 16);

  // At T the dissolve is the right picture alone (the QXV movie at
  // 1.49 - 0.5 s, inside its 1 s head); near 0 it is the left one (a.mp4 at
  // its length L - 1 + 0.02 s).
  const auto right = TopDown(Render(*t, 1.49), kW, kH);
  const double there = Psnr(right, Reference(Pattern(), FrameAt(0.99), "", scratch.path()));
  EXPECT_GT(there, 30);
  EXPECT_LT(Psnr(right, Reference(Pattern(), FrameAt(1.49), "", scratch.path())), there - 3);  // not at t itself
  const auto left = TopDown(Render(*t, 0.02), kW, kH);
  const double leftStart = t->FirstFileDuration() - 1.0;
  EXPECT_GT(Psnr(left, Reference("-i '" + mp4 + "'", FrameFrom(leftStart + 0.02), "", scratch.path())), 35);
}

TEST_F(TransitionItem, RenderFrameIsTheBlendOfFfmpegsFramesOfBothSides) {
  // Left a.mp4 through the media reader, right the QXV movie through the
  // engine; 1 s each way, effect 0 at 0.3 s: the left file at L - 1 + 0.3 s,
  // the right one at 0.3 s, weights 0.7 and 0.3.
  auto t = CCutTransition::Create(qxv, -1, -1, -1, kW, kH, "", 1.0, 1.0, 1.0, 0, mp4);
  ASSERT_NE(t, nullptr);
  const auto got = TopDown(Render(*t, 0.3), kW, kH);
  const auto a = Reference("-i '" + mp4 + "'", FrameFrom(t->FirstFileDuration() - 1.0 + 0.3), "", scratch.path());
  const auto b = Reference(Pattern(), FrameAt(0.3), "", scratch.path());
  ASSERT_EQ(a.size(), got.size());
  ASSERT_EQ(b.size(), got.size());
  EXPECT_GT(Psnr(got, Dissolve(a, b, 0.7, 0.3)), 35);

  // A right side of 320 x 240 is letterboxed into 640 x 360: 480 x 360 at
  // column 80 on black.
  auto small = CCutTransition::Create(SmallClip(), -1, -1, -1, kW, kH, "", 1.0, 1.0, 1.0, 0, mp4);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->SecondWidth(), 320);
  const auto px = Render(*small, 0.95);
  const auto boxed = TopDown(px, kW, kH);
  const auto ref = Reference("-i '" + SmallClip() + "'", FrameFrom(0.95),
                             "format=bgra,scale=480:360:flags=bilinear,pad=640:360:80:0:black", scratch.path());
  EXPECT_GT(Psnr(boxed, Dissolve(Reference("-i '" + mp4 + "'", FrameFrom(small->FirstFileDuration() - 0.05), "",
                                           scratch.path()),
                                 ref, 0.05, 0.95)),
            23);  // the engine's bilinear enlargement samples half a pixel apart from ffmpeg's
  // The bars are black but for the 5 % of the left picture.
  for (int y : {0, 100, 359})
    for (int x : {0, 79, 560, 639}) {
      const uint32_t p = px[static_cast<size_t>(y) * kW + x];
      EXPECT_EQ(p >> 24, 0xFFu);
      EXPECT_LE(std::max({p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF}), 13u) << x << " " << y;
    }
}

TEST_F(TransitionItem, CropsAreTheEffectSizeEvenPastTheOutput) {
  // The output is 320 x 180, the crop 600 x 340: the frames come at the
  // crop's size and nothing is written past them (the AddressSanitizer
  // build checks).
  auto t = CCutTransition::Create(qxv, -1, -1, -1, 320, 180, "", 1.0, 1.0, 1.0, 0, mp4);
  ASSERT_NE(t, nullptr);
  t->SetCrop(20, 10, 619, 349);
  EXPECT_EQ(t->FrameWidth(), 600);
  EXPECT_EQ(t->FrameHeight(), 340);
  const auto cropped = TopDown(Render(*t, 0.99), 600, 340);  // (almost) the right side alone
  const auto ref = Reference(Pattern(), FrameAt(0.99), "crop=600:340:20:10", scratch.path());
  EXPECT_GT(Psnr(cropped, ref), 30);
  // A crop past a side's picture gives black there, at the crop's size.
  t->SetCrop(600, 300, 799, 499);
  EXPECT_EQ(t->FrameWidth(), 200);
  const auto past = Render(*t, 0.5);
  EXPECT_EQ(past.size(), 200u * 200u);
  EXPECT_EQ(past.back(), kBlack);  // top right: outside both pictures
  t->ClearCrop();
  EXPECT_EQ(t->FrameWidth(), 320);
  EXPECT_EQ(t->FrameHeight(), 180);
  EXPECT_EQ(Render(*t, 0.5).size(), 320u * 180u);
}

TEST_F(TransitionItem, CreateFromReaderTakesTheLeftItemsReader) {
  // The left item's reader (a.mp4 over its first second) becomes the left
  // side over the file's last second.
  OwnedItemReader left = MakeOwnedItemReader(kKindMediaFoundation);
  CutItem item;
  item.path = mp4;
  item.kind = kKindMediaFoundation;
  item.sourceEnd = 1.0;
  ASSERT_TRUE(left.reader->Open(item, nullptr, nullptr, 0));
  auto t = CCutTransition::CreateFromReader(kKindMediaFoundation, qxv, -1, -1, -1, 0, 0, "", 1.0, 1.0, 1.0, 0,
                                            std::move(left));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->FrameWidth(), kW);  // sizes <= 0: the left side's
  const auto got = TopDown(Render(*t, 0.1), kW, kH);
  EXPECT_GT(Psnr(got, Dissolve(Reference("-i '" + mp4 + "'", FrameFrom(t->FirstFileDuration() - 1.0 + 0.1), "",
                                         scratch.path()),
                               Reference(Pattern(), FrameAt(0.1), "", scratch.path()), 0.9, 0.1)),
            35);
  // A tail longer than the file starts the left side at the file's start.
  OwnedItemReader whole = MakeOwnedItemReader(kKindQxv);
  item.path = qxv;
  item.kind = kKindQxv;
  ASSERT_TRUE(whole.reader->Open(item, nullptr, nullptr, 0));
  auto longTail =
      CCutTransition::CreateFromReader(kKindQxv, mp4, -1, -1, -1, 0, 0, "", 5.0, 1.0, 1.0, 0, std::move(whole));
  ASSERT_NE(longTail, nullptr);
  EXPECT_DOUBLE_EQ(longTail->Length(), 5.0);
  const auto start = TopDown(Render(*longTail, 0.02), kW, kH);
  EXPECT_GT(Psnr(start, Reference(Pattern(), 0.0, "", scratch.path())), 30);
  // Kinds outside 1 .. 5 and readers that are not there are refused.
  EXPECT_EQ(CCutTransition::CreateFromReader(10, mp4, -1, -1, -1, 0, 0, "", 1, 1, 1, 0, OwnedItemReader{}), nullptr);
  EXPECT_EQ(CCutTransition::CreateFromReader(5, mp4, -1, -1, -1, 0, 0, "", 1, 1, 1, 0, OwnedItemReader{}), nullptr);
}

}  // namespace
}  // namespace qx::cutter::exporttest
