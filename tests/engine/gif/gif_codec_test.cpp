// The GIF codec's own behaviour: LZW coding, the analysis text, reading
// damaged and hostile files, composition with every disposal method, and the
// writer's loop block, clamps and error handling.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>

#include "engine/gif/gif_codec.h"
#include "tests/engine/gif/gif_test_util.h"
#include "tests/support/test_support.h"

using giftest::GifBytes;

namespace {

const std::vector<uint32_t> kFour = {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};  // black, red, green, blue
constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;          // display order

std::unique_ptr<CGifCodec> Read(const GifBytes& g) {
  auto gif = std::make_unique<CGifCodec>();
  gif->Reset();
  EXPECT_EQ(gif->ReadMemory(g.b.data(), g.b.size()), 0);
  return gif;
}

std::vector<uint32_t> Compose(CGifCodec& gif, int frame, int32_t* alpha = nullptr) {
  std::vector<uint32_t> out(size_t(gif.screenWidth) * gif.screenHeight);
  int32_t a = -1;
  EXPECT_TRUE(gif.ComposeFrame(frame, out.data(), &a));
  if (alpha) *alpha = a;
  return out;
}

TEST(GifLzw, RoundTripsEveryCodeSizeAndLength) {
  std::mt19937 rng(7);
  CGifCodec gif;
  for (int minCode : {2, 4, 8}) {
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(4095), size_t(70000)}) {
      for (bool runs : {false, true}) {  // noise, and long runs that fill the table with long strings
        std::vector<uint8_t> in(n);
        for (size_t i = 0; i < n; ++i) in[i] = uint8_t((runs ? i / 300 : rng()) & ((1 << minCode) - 1));
        const std::vector<uint8_t> code = gif.LzwEncode(in.data(), n, minCode);
        std::vector<uint8_t> out(n + 16, 0xEE);
        EXPECT_EQ(gif.LzwDecode(code.data(), code.size(), minCode, out.data(), n), n);
        EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << minCode << " bits, " << n << " bytes";
        EXPECT_EQ(out[n], 0xEE) << "decoder wrote past its destination";
      }
    }
  }
  // No pixels: the clear code and the end code, 9 bits each.
  const std::vector<uint8_t> empty = gif.LzwEncode(nullptr, 0, 8);
  EXPECT_EQ(empty, (std::vector<uint8_t>{0x00, 0x03, 0x02}));
}

// A stream that fills all 4096 codes and goes on without a clear code: the
// table stops growing and the codes stay 12 bits wide.
TEST(GifLzw, FullTableWithoutClearCode) {
  std::vector<uint8_t> data;
  uint64_t acc = 0;
  int bits = 0;
  auto put = [&](int code, int width) {
    acc |= uint64_t(code) << bits;
    for (bits += width; bits >= 8; bits -= 8, acc >>= 8) data.push_back(uint8_t(acc));
  };
  // Minimum code size 2: clear 4, end 5, first free code 6. Codes 0, 6, 7,
  // ... each repeat the previous string plus one 0, so code c yields c - 4 zeros.
  int width = 3, next = 6;
  put(4, width);
  put(1, width);  // "1"
  put(0, width);  // "0" (entry 6 = "10")
  if (++next == 1 << width) ++width;
  size_t expected = 2;
  for (int code = 7; code < 4095; ++code) {  // each code is the next free one: code - 5 zeros
    put(code, width);
    expected += size_t(code - 5);
    if (++next == 1 << width && width < 12) ++width;
  }
  ASSERT_EQ(width, 12);
  for (int i = 0; i < 3; ++i) {
    put(6, 12);  // "10" from the full table
    expected += 2;
  }
  put(5, 12);
  if (bits) data.push_back(uint8_t(acc));

  CGifCodec gif;
  std::vector<uint8_t> out(expected + 8, 0xEE);
  ASSERT_EQ(gif.LzwDecode(data.data(), data.size(), 2, out.data(), out.size()), expected);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[expected - 6], 1);
  EXPECT_EQ(out[expected - 5], 0);
  EXPECT_EQ(out[expected - 2], 1);
  EXPECT_EQ(out[expected - 1], 0);
  EXPECT_EQ(std::count(out.begin(), out.begin() + expected, 1), 4);
}

TEST(GifRead, AnalysisTextNamesEveryBlock) {
  GifBytes g;
  g.Screen(2, 2, {0xFF000000u, 0xFFFFFFFFu}).Loop(3);
  g.Raw({0x21, 0xFE, 2, 'h', 'i', 0});
  g.Raw({0x21, 0x01, 12}).U16(1).U16(2).U16(30).U16(40).Raw({8, 16, 1, 0, 0});
  g.Raw({0x21, 0x99, 1, 7, 0});
  g.Control(8, 5, 1).Image(0, 0, 2, 2, {0, 1, 1, 0}).End();
  auto gif = Read(g);
  const std::string expected =
      "\n[Header]\n Signature = GIF\n Version = 89a\n"
      "\n[Logical Screen Descriptor]\n Logical Screen Width = 2\n Logical Screen Height = 2\n Packed Fields = 80\n"
      " -->Global Color Table Flag = Yes\n -->Goloba Color Table Bit = 1\n -->Color Resolution = 1\n"
      " -->Sort Flag = No\n Background Color Index = 0\n Pixel Aspect Rasio = 0\n"
      "\n[Color Table]\n Color Num = 2\n"
      "\n[Application Extension]\n Identifier = NETSCAPE\n Authentication Code = 2.0\n Data = 1 3 0 \n"
      " -->Animation Loop Num = 3\n"
      "\n[Comment Extension]\n Data = hi\n"
      "\n[Plain Text Extension]\n Text Grid Left Position = 1\n Text Grid Top Position = 2\n"
      " Text Grid Width = 30\n Text Grid Height = 40\n Character Cell Width = 8\n Character Cell Height = 16\n"
      " Text Foreground Color Index = 1\n Text Background Color Index = 0\n"
      "\n[Not Supported Extensions: 99]\n -->Data is Skipped\n"
      "\n[Graphic Control Extension]\n Packed Fields = 9\n -->Disposal Method = 2\n -->User Input Flag = No\n"
      " -->Transparent Color Flag = Yes\n Transparent Color Index = 1\n Delay Time = 5\n"
      "\n[Image Descriptor]\n Image Left Position = 0\n Image Top Position = 0\n Image Width = 2\n"
      " Image Height = 2\n Packed Fields = 0\n -->Local Color Table Flag = No\n -->Interlace Flag = No\n"
      " -->Sort Flag = No\n"
      "\n[Image Data]\n LZW Minimum Code Size = 2\n All Data Size = 3\n"
      "\n[Tailer]\n -->All Image Num = 1\n";
  EXPECT_EQ(gif->logText, expected);
  EXPECT_EQ(gif->comment, "hi");
  EXPECT_EQ(gif->loopCount, 4);
  ASSERT_EQ(gif->frameCount, 1);
  EXPECT_EQ(gif->frames[0]->disposalBits, 8);
  EXPECT_EQ(gif->frames[0]->delay, 5);
  EXPECT_EQ(gif->frames[0]->transparentIndex, 1);

  // A freshly constructed object reads without producing text.
  CGifCodec quiet;
  quiet.ReadMemory(g.b.data(), g.b.size());
  EXPECT_TRUE(quiet.logText.empty());
}

TEST(GifRead, LoopCountFromTheLoopBlock) {
  struct Case {
    int count;  // -1: no loop block; -2: another application block
    int32_t loopCount;
  } cases[] = {{-1, 1}, {0, 0}, {3, 4}, {65535, 65536}, {-2, 1}};
  for (const Case& c : cases) {
    GifBytes g;
    g.Screen(1, 1, {0xFF000000u, 0xFFFFFFFFu});
    if (c.count >= 0) g.Loop(c.count);
    if (c.count == -2) g.Raw({0x21, 0xFF, 11}).Text("XMP DataXMP").Raw({3, 1, 5, 0, 0});
    g.Image(0, 0, 1, 1, {1}).End();
    EXPECT_EQ(Read(g)->loopCount, c.loopCount) << "count " << c.count;
  }
}

TEST(GifRead, TruncatedAndDamagedFilesKeepTheirCompleteFrames) {
  GifBytes g;
  g.Screen(4, 2, kFour, 3).Image(0, 0, 4, 2, {1, 1, 1, 1, 2, 2, 2, 2});
  const size_t firstEnd = g.b.size();
  g.Image(0, 0, 4, 2, {0, 1, 2, 3, 0, 1, 2, 3});
  // Cut inside the second frame's data.
  {
    std::vector<uint8_t> cut(g.b.begin(), g.b.end() - 3);
    CGifCodec gif;
    gif.Reset();
    ASSERT_EQ(gif.ReadMemory(cut.data(), cut.size()), 0);
    EXPECT_EQ(gif.frameCount, 2);
    EXPECT_TRUE(gif.logText.ends_with("!! Abnormal End !! -->All Image Num = 2\n")) << gif.logText;
    std::vector<uint32_t> px(8);
    ASSERT_TRUE(gif.GetFramePixels(0, px.data()));
    EXPECT_EQ(px, (std::vector<uint32_t>{kRed, kRed, kRed, kRed, kGreen, kGreen, kGreen, kGreen}));
    // What the data lacks shows the background colour (index 3, blue).
    ASSERT_TRUE(gif.GetFramePixels(1, px.data()));
    EXPECT_EQ(px[7], kBlue);
  }
  // Cut inside the second image descriptor: that frame is not kept.
  {
    std::vector<uint8_t> cut(g.b.begin(), g.b.begin() + firstEnd + 5);
    CGifCodec gif;
    gif.ReadMemory(cut.data(), cut.size());
    EXPECT_EQ(gif.frameCount, 1);
  }
  // A stray byte where a block should start.
  {
    GifBytes bad;
    bad.Screen(1, 1, kFour).Image(0, 0, 1, 1, {1}).Raw({0x42});
    auto gif = Read(bad);
    EXPECT_EQ(gif->frameCount, 1);
    EXPECT_TRUE(gif->logText.find("\n!! Abnormal End !!\n") != std::string::npos);
  }
  // No file at all.
  CGifCodec none;
  EXPECT_EQ(none.ReadFile("/nonexistent/x.gif"), -1);
  EXPECT_FALSE(IsGifFile("/nonexistent/x.gif"));
  // A file larger than any picture is refused before it is read (a sparse
  // file, so nothing large is written).
  const qxtest::ScratchDir dir("gif-oversize");
  const std::string big = dir.File("big.gif");
  {
    std::FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("GIF89a", f);
    std::fclose(f);
  }
  ASSERT_EQ(truncate(big.c_str(), off_t(CGifCodec::kMaxFileBytes) + 1), 0);
  EXPECT_EQ(none.ReadFile(big.c_str()), -1);
  EXPECT_EQ(none.ReadFile(dir.path().c_str()), -1);
}

TEST(GifRead, HostileSizesAreBoundedByTheData) {
  // A 65535 x 65535 screen and frame backed by three bytes of image data.
  GifBytes g;
  g.Screen(65535, 65535, kFour).Image(0, 0, 65535, 65535, {1}).End();
  auto gif = Read(g);
  ASSERT_EQ(gif->frameCount, 1);
  const GifFrame& f = *gif->frames[0];
  EXPECT_EQ(f.width, 65535);
  EXPECT_LE(uint64_t(f.width) * f.height, uint64_t(1) << 16) << "frame kept to what its data can reach";
  EXPECT_LE(gif->canvas.size(), (size_t(1) << 22) + 65535);
  EXPECT_EQ(gif->canvas.size(), size_t(gif->screenWidth) * gif->screenHeight);
  std::vector<uint32_t> px(size_t(f.width) * f.height);
  ASSERT_TRUE(gif->GetFramePixels(0, px.data()));
  EXPECT_EQ(px[0], kRed);
  int32_t alpha;
  EXPECT_TRUE(gif->ComposeFrame(0, nullptr, &alpha));

  // Many tiny image blocks that each declare 256 x 256: the early ones keep
  // their size (background beyond their data), but together they are granted
  // no more than 16 Mi pixels beyond what their data can produce.
  GifBytes many;
  many.Screen(256, 256, kFour);
  for (int i = 0; i < 1000; ++i) many.Image(0, 0, 256, 256, {1});
  many.End();
  auto gifMany = Read(many);
  ASSERT_EQ(gifMany->frameCount, 1000);
  EXPECT_EQ(gifMany->frames[0]->height, 256);
  uint64_t total = 0;
  for (int i = 0; i < gifMany->frameCount; ++i)
    total += uint64_t(gifMany->frames[i]->width) * gifMany->frames[i]->height;
  EXPECT_LE(total, (uint64_t(1) << 24) + 1000 * 256);
  EXPECT_LT(gifMany->frames[999]->height, 256);

  // Minimum code sizes outside 1..11 decode nothing (the frame shows the background).
  GifBytes odd;
  odd.Screen(2, 1, kFour, 2).Raw({0x2C}).U16(0).U16(0).U16(2).U16(1).Raw({0, 12, 2, 0xFF, 0xFF, 0}).End();
  auto gifOdd = Read(odd);
  std::vector<uint32_t> two(2);
  ASSERT_TRUE(gifOdd->GetFramePixels(0, two.data()));
  EXPECT_EQ(two, (std::vector<uint32_t>{kGreen, kGreen}));
  EXPECT_FALSE(gifOdd->GetFramePixels(1, two.data()));
  EXPECT_FALSE(gifOdd->ComposeFrame(-1, nullptr, nullptr));
}

// Screen 4 x 1: frame 0 paints it red; frame 1 paints x = 1..2 (green, with
// the given disposal); frame 2 paints x = 2 blue.
TEST(GifCompose, EveryDisposalMethod) {
  struct Case {
    int disposal;
    std::vector<uint32_t> afterFrame2;
  } cases[] = {
      {0, {kRed, kGreen, kBlue, kRed}},
      {4, {kRed, kGreen, kBlue, kRed}},
      {8, {kRed, 0, kBlue, kRed}},
      {12, {kRed, kRed, kBlue, kRed}},
  };
  for (const Case& c : cases) {
    GifBytes g;
    g.Screen(4, 1, kFour).Image(0, 0, 4, 1, {1, 1, 1, 1});
    g.Control(c.disposal, 10, -1).Image(1, 0, 2, 1, {2, 2});
    g.Image(2, 0, 1, 1, {3}).End();
    auto gif = Read(g);
    ASSERT_EQ(gif->frameCount, 3);
    int32_t alpha = -1;
    EXPECT_EQ(Compose(*gif, 1), (std::vector<uint32_t>{kRed, kGreen, kGreen, kRed}));
    EXPECT_EQ(Compose(*gif, 2, &alpha), c.afterFrame2) << "disposal " << c.disposal;
    EXPECT_EQ(alpha, c.disposal == 8 ? 1 : 0);
    // Stepping back recomposes from the start; a jump gives the same canvas.
    EXPECT_EQ(Compose(*gif, 0), (std::vector<uint32_t>{kRed, kRed, kRed, kRed}));
    EXPECT_EQ(Compose(*gif, 2), c.afterFrame2) << "disposal " << c.disposal << " composed from frame 0";
    auto fresh = Read(g);
    EXPECT_EQ(Compose(*fresh, 2), c.afterFrame2) << "disposal " << c.disposal << " composed directly";
  }
}

TEST(GifCompose, TransparencyFullCoverAndOffScreenFrames) {
  GifBytes g;
  g.Screen(4, 1, kFour).Image(0, 0, 4, 1, {1, 1, 1, 1});
  g.Control(0, 0, 2).Image(1, 0, 2, 1, {2, 3});            // 1: x = 1 transparent, x = 2 blue
  g.Control(0, 0, -1).Image(2, 0, 5, 1, {2, 2, 2, 2, 2});  // 2: runs off the screen
  g.Image(0, 0, 4, 1, {3, 2, 3, 2});                       // 3: covers the screen
  g.Control(0, 0, 0).Image(0, 0, 4, 1, {0, 0, 1, 0});      // 4: only x = 2 opaque
  g.End();
  auto gif = Read(g);
  ASSERT_EQ(gif->frameCount, 5);
  EXPECT_EQ(Compose(*gif, 1), (std::vector<uint32_t>{kRed, kRed, kBlue, kRed}));
  EXPECT_EQ(Compose(*gif, 2), (std::vector<uint32_t>{kRed, kRed, kGreen, kGreen}));
  const std::vector<uint32_t> cover = {kBlue, kGreen, kBlue, kGreen};
  EXPECT_EQ(Compose(*gif, 4), (std::vector<uint32_t>{kBlue, kGreen, kRed, kGreen}));
  auto fresh = Read(g);
  EXPECT_EQ(Compose(*fresh, 3), cover);
  EXPECT_EQ(Compose(*fresh, 1), (std::vector<uint32_t>{kRed, kRed, kBlue, kRed}));

  // The bare frame: the transparent index gives 0.
  std::vector<uint32_t> bare(2);
  ASSERT_TRUE(gif->GetFramePixels(1, bare.data()));
  EXPECT_EQ(bare, (std::vector<uint32_t>{0, kBlue}));
}

TEST(GifCompose, InterlacedRowsComeOutInPictureOrder) {
  // Nine rows, row y painted with index y % 4, stored in interlace order.
  const int h = 9;
  std::vector<uint8_t> laced;
  for (int start : {0, 4, 2, 1})
    for (int y = start; y < h; y += start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2)
      laced.insert(laced.end(), 3, uint8_t(y % 4));
  GifBytes g;
  g.Screen(3, h, kFour).Image(0, 0, 3, h, laced, 2, {}, true).End();
  auto gif = Read(g);
  std::vector<uint32_t> px(3 * h);
  ASSERT_TRUE(gif->GetFramePixels(0, px.data()));
  const uint32_t display[4] = {0xFF000000u, kRed, kGreen, kBlue};
  for (int y = 0; y < h; ++y) EXPECT_EQ(px[3 * y + 1], display[y % 4]) << "row " << y;
}

class GifWrite : public ::testing::Test {
 protected:
  qxtest::ScratchDir dir_{"gif-write"};

  // A two-frame object: 5 x 11 with the four colours.
  static void Fill(CGifCodec& gif) {
    gif.Reset();
    gif.screenWidth = 5;
    gif.screenHeight = 11;
    gif.globalPalette.bits = 2;
    gif.globalPalette.entries = 4;
    gif.globalPalette.fileColors = kFour;
    for (int k = 0; k < 2; ++k) {
      GifFrame& f = *gif.frames[gif.AddFrame()];
      f.width = 5;
      f.height = 11;
      f.delay = 7;
      for (int i = 0; i < 55; ++i) f.indices.push_back(uint8_t((i * (k + 1) / 3) % 4));
    }
  }
};

TEST_F(GifWrite, InterlacedFrameReadsBackIdenticalAndStaysInOrder) {
  CGifCodec gif;
  Fill(gif);
  gif.frames[0]->interlaced = 1;
  gif.frames[1]->transparentIndex = 3;
  gif.frames[1]->disposalBits = 8;
  gif.comment = "made here";
  const std::vector<uint8_t> before = gif.frames[0]->indices;
  const std::string path = dir_.File("laced.gif");
  ASSERT_EQ(gif.WriteFile(path.c_str()), 0);
  EXPECT_EQ(gif.frames[0]->indices, before) << "writing leaves the frame's rows in picture order";

  CGifCodec back;
  ASSERT_EQ(back.ReadFile(path.c_str()), 0);
  ASSERT_EQ(back.frameCount, 2);
  EXPECT_EQ(back.frames[0]->interlaced, 1);
  std::vector<uint32_t> a(55), b(55);
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(gif.GetFramePixels(k, a.data()));
    ASSERT_TRUE(back.GetFramePixels(k, b.data()));
    EXPECT_EQ(a, b) << "frame " << k;
  }
  EXPECT_EQ(back.frames[1]->transparentIndex, 3);
  EXPECT_EQ(back.frames[1]->disposalBits, 8);
  EXPECT_EQ(back.frames[1]->delay, 7);
  EXPECT_EQ(back.comment, "made here");
  EXPECT_TRUE(IsGifFile(path.c_str()));
}

TEST_F(GifWrite, LoopBlockDelayClampAndControlExtension) {
  struct Case {
    int32_t loopCount;
    int blockCount;  // -1: no block
  } cases[] = {{0, 0}, {1, -1}, {-1, -1}, {2, 1}, {4, 3}, {65536, 65535}, {65537, 65535}, {999999, 65535}};
  for (const Case& c : cases) {
    CGifCodec gif;
    Fill(gif);
    gif.loopCount = c.loopCount;
    gif.frames[0]->delay = 999999;
    gif.frames[1]->delay = 0;
    const std::string path = dir_.File("loop.gif");
    ASSERT_EQ(gif.WriteFile(path.c_str()), 0);
    const std::vector<uint8_t> bytes = giftest::ReadBytes(path);
    const std::string s(bytes.begin(), bytes.end());
    const size_t at = s.find("NETSCAPE2.0");
    if (c.blockCount < 0) {
      EXPECT_EQ(at, std::string::npos) << c.loopCount;
    } else {
      ASSERT_NE(at, std::string::npos) << c.loopCount;
      EXPECT_EQ(bytes[at + 13] | bytes[at + 14] << 8, c.blockCount) << c.loopCount;
    }
    // Frame 0's delay is clamped; frame 1 (delay 0, no transparency) has no control extension.
    CGifCodec back;
    back.Reset();
    ASSERT_EQ(back.ReadFile(path.c_str()), 0);
    size_t controls = 0;
    for (size_t p = 0; (p = back.logText.find("[Graphic Control Extension]", p)) != std::string::npos; ++p) ++controls;
    EXPECT_EQ(controls, 1u);
    EXPECT_EQ(back.frames[0]->delay, 65535);
    EXPECT_EQ(back.loopCount, c.loopCount <= 0 ? (c.loopCount == 0 ? 0 : 1) : std::min(c.loopCount, 65536));
  }
}

TEST_F(GifWrite, FailuresAreReportedAndLoseNothing) {
  CGifCodec gif;
  Fill(gif);
  const std::string path = dir_.File("keep.gif");
  ASSERT_EQ(gif.WriteFile(path.c_str()), 0);
  const std::vector<uint8_t> good = giftest::ReadBytes(path);

  // A size the format cannot hold: nothing is written, the old file stays.
  gif.frames[1]->width = 70000;
  EXPECT_EQ(gif.WriteFile(path.c_str()), -1);
  EXPECT_EQ(giftest::ReadBytes(path), good);
  gif.frames[1]->width = 5;

  // A folder that does not exist.
  EXPECT_EQ(gif.WriteFile(dir_.File("no/such/folder.gif").c_str()), -1);

  // The disk fills up while writing: -1, the old file is untouched and no
  // partial file is left behind.
  CGifCodec big;
  big.Reset();
  big.screenWidth = big.screenHeight = 300;
  big.SetDefaultPalette(8, 0);
  const std::vector<uint32_t> photo = giftest::PhotoLike(300, 300);
  big.AddFrame();
  big.QuantizeFrame(photo.data(), 300, 300, 1);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t full = big.WriteFile(path.c_str());
  const int32_t begun = big.BeginFile(dir_.File("stream.gif").c_str());
  const int32_t appended = begun == 0 ? big.AppendFrames() : -2;
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(full, -1);
  EXPECT_EQ(begun, 0);
  EXPECT_EQ(appended, -1);
  EXPECT_EQ(big.EndFile(), -1);
  EXPECT_EQ(giftest::ReadBytes(path), good);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "only the first good file is there";

  // A streamed file that is never ended leaves nothing behind either.
  {
    CGifCodec stream;
    Fill(stream);
    ASSERT_EQ(stream.BeginFile(dir_.File("abandoned.gif").c_str()), 0);
    ASSERT_EQ(stream.AppendFrames(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("abandoned.gif")));
}

// Saving over a file keeps its permissions; a symbolic link to a file stays
// a link and the file it names gets the new content; a link to anything else
// (here a dangling one) is replaced, never written through.
TEST_F(GifWrite, SavingOverAFileKeepsItsModeAndLinks) {
  CGifCodec gif;
  Fill(gif);
  const std::string file = dir_.File("old.gif"), link = dir_.File("link.gif"), dangling = dir_.File("dangling.gif");
  const uint8_t junk[3] = {1, 2, 3};
  giftest::WriteBytes(file, junk, sizeof junk);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink(dir_.File("nowhere").c_str(), dangling.c_str()), 0);

  ASSERT_EQ(gif.WriteFile(file.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const std::vector<uint8_t> written = giftest::ReadBytes(file);
  EXPECT_GT(written.size(), 3u);

  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  gif.loopCount = 7;
  ASSERT_EQ(gif.WriteFile(link.c_str()), 0);
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(giftest::ReadBytes(file), written) << "the file it names has the new content";

  ASSERT_EQ(gif.WriteFile(dangling.c_str()), 0);
  ASSERT_EQ(lstat(dangling.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("nowhere")));
}

TEST_F(GifWrite, StreamedFileEqualsTheWholeFileWriter) {
  CGifCodec whole, stream;
  Fill(whole);
  whole.loopCount = 3;
  ASSERT_EQ(whole.WriteFile(dir_.File("whole.gif").c_str()), 0);
  Fill(stream);
  stream.loopCount = 3;
  std::vector<std::unique_ptr<GifFrame>> held;
  held.swap(stream.frames);
  stream.frameCount = 0;
  ASSERT_EQ(stream.BeginFile(dir_.File("stream.gif").c_str()), 0);
  for (auto& f : held) {
    *stream.frames.emplace_back(std::make_unique<GifFrame>()) = *f;
    stream.frameCount = 1;
    ASSERT_EQ(stream.AppendFrames(), 0);
    stream.FreeFrames();
  }
  ASSERT_EQ(stream.EndFile(), 0);
  EXPECT_EQ(giftest::ReadBytes(dir_.File("stream.gif")), giftest::ReadBytes(dir_.File("whole.gif")));
}

}  // namespace
