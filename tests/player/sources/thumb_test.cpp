// The thumbnail codec: its tables and token bytes worked out by hand, the
// box fit, round trips of real pictures measured with ImageMagick, and
// hostile compressed forms, which decode to nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player/sources/library/thumb_image.h"
#include "tests/support/test_support.h"

using namespace qx::player;

namespace {

// Lowest byte first: 0x01020304 is stored as 04 03 02 01. It overwrites, so the four bytes must
// already exist.
void PutU32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A compressed form from a header and three streams.
std::vector<uint8_t> Form(uint32_t kind, int32_t w, int32_t h, int32_t pw, int32_t ph,
                          const std::vector<uint8_t> (&streams)[3]) {
  // Header layout: kind at 0, width and height at 4 and 8, padded sizes at 12 and 16, then the
  // stream lengths at 20, 24 and 28, with the streams following in that order. Nothing is checked
  // here, so the tests can write headers that contradict themselves.
  std::vector<uint8_t> b(kThumbHeaderBytes);
  PutU32(&b, 0, kind);
  PutU32(&b, 4, uint32_t(w));
  PutU32(&b, 8, uint32_t(h));
  PutU32(&b, 12, uint32_t(pw));
  PutU32(&b, 16, uint32_t(ph));
  for (int k = 0; k < 3; ++k) {
    PutU32(&b, 20 + 4 * size_t(k), uint32_t(streams[k].size()));
    b.insert(b.end(), streams[k].begin(), streams[k].end());
  }
  return b;
}

// The pictures saved here stay after the run, for looking at when a bound fails.
std::string ArtifactDir() {
  const std::string dir = qxtest::BuildDir() + "/test-artifacts/player/thumbnails";
  std::filesystem::create_directories(dir);
  return dir;
}

// The picture as a PNG through ImageMagick (raw BGRA in).
bool SavePng(const std::vector<uint8_t>& bgra, int32_t w, int32_t h, const std::string& path) {
  const std::string raw = path + ".bgra";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before convert opens it.
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(bgra.data()), std::streamsize(bgra.size()));
  // Raw pixels carry no header, so size and depth have to be given. Alpha is dropped so that it
  // cannot influence the comparison later.
  const int r = qxtest::RunCommand("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8 bgra:'" +
                                   raw + "' -alpha off '" + path + "'");
  std::filesystem::remove(raw);
  return r == 0;
}

double Psnr(const std::string& a, const std::string& b) {
  std::string out;
  // compare writes the figure to stderr, hence the redirection, and "null:" discards its
  // difference picture. The exit status is not used because it is nonzero for pictures that merely
  // differ.
  qxtest::RunCommand("compare -metric PSNR '" + a + "' '" + b + "' null: 2>&1", &out);
  // Identical pictures give "inf", turned into a number above any bound used here. Output that is
  // no number becomes 0 and fails the bound.
  return out.rfind("inf", 0) == 0 ? 1000 : std::atof(out.c_str());
}

}  // namespace

TEST(ThumbCodec, TablesTokensAndTheBoxFit) {
  // Row u, column x is 512 * cos((2x + 1) * u * pi / 16) cut towards zero: for u = 1, x = 1 it is
  // 425.7, stored as 425. Rounding to nearest would give 426 and change every compressed form.
  const int32_t rows[4][8] = {{502, 425, 284, 99, -99, -284, -425, -502},
                              {473, 195, -195, -473, -473, -195, 195, 473},
                              {425, -99, -502, -284, 284, 502, 99, -425},
                              {362, -362, -362, 362, 362, -362, -362, 362}};
  for (int32_t u = 1; u <= 4; ++u)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(BasisValue(u, x), rows[u - 1][x]) << u << "," << x;
  // Row 0 is flat, at 512 / sqrt(2) = 362.04 cut to 362.
  EXPECT_EQ(BasisValue(0, 5), 362);
  EXPECT_EQ(QuantiserValue(0, 0), 3);
  EXPECT_EQ(QuantiserValue(7, 7), 31);

  // Uniform grey: every coefficient 0, four run tokens of 16 per block.
  std::vector<uint8_t> grey(16 * 8, 128), stream(16 * 8 * 4, 0);
  const int32_t greyBytes = EncodePlane(grey.data(), 16, 8, stream.data());
  ASSERT_EQ(greyBytes, 9);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(stream[size_t(i)], 0xF0) << i;

  // A DC of -3 alone: category 2, value 1, then runs of 16, 16, 16, 15.
  // Bits from the lowest: 0100 10 | 0000 1111 | 0000 1111 | 0000 1111 | 0000 0111.
  std::vector<int32_t> coefficients(64, 0);
  coefficients[0] = -3;
  std::vector<uint8_t> dc(64 * 4, 0);
  ASSERT_EQ(EncodeCoefficients(coefficients.data(), 8, 8, dc.data()), 5);
  // The DC takes 6 bits, so every later token straddles two bytes. A run of 16 is 0xF0, and 0xF0
  // << 6 = 0x3C00 puts 0x3C in the following byte. The run of 15 is 0xE0, and 0xE0 << 6 = 0x3800
  // gives the final 0x38. The runs cover 16 * 3 + 15 = 63 coefficients, the rest of the block.
  EXPECT_EQ(std::vector<uint8_t>(dc.begin(), dc.begin() + 5), (std::vector<uint8_t>{0x12, 0x3C, 0x3C, 0x3C, 0x38}));
  // Filled with 7 so that the decoder has to write the zeros too, not just the coefficients that
  // are set.
  std::vector<int32_t> back(64, 7);
  ASSERT_TRUE(DecodeCoefficients(dc.data(), 5, 8, 8, back.data()));
  EXPECT_EQ(back, coefficients);

  // 1 x 1 pads to one block and comes back as one pixel.
  CThumbImage one;
  // The alpha given is 0 but comes back as 255 below: the form has three colour streams and does
  // not keep alpha.
  const uint8_t px[4] = {10, 200, 90, 0};
  one.SetPixels(px, 1, 1);
  one.Compress();
  ThumbHeader h;
  ASSERT_TRUE(ParseThumbHeader(one.compressed.data(), one.compressed.size(), &h));
  EXPECT_EQ(h.paddedWidth, 8);
  EXPECT_EQ(h.paddedHeight, 8);
  CThumbImage again;
  again.FromCompressed(1, 1, one.compressed.data(), one.compressed.size());
  const uint8_t* p = again.GetPixels();
  ASSERT_NE(p, nullptr);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], px[c], 3) << c;
  EXPECT_EQ(p[3], 255);

  // 160 x 90 in a 128 x 128 box shows 128 x 72 and keeps 160 x 90 stored.
  std::vector<uint8_t> wide(160 * 90 * 4, 60);
  CThumbImage source;
  source.SetPixels(wide.data(), 160, 90);
  source.Compress();
  CThumbImage boxed;
  // The width is the tighter side: 128 / 160 = 0.8, and 90 * 0.8 = 72.
  boxed.FromCompressed(128, 128, source.compressed.data(), source.compressed.size());
  EXPECT_EQ(boxed.width, 128);
  EXPECT_EQ(boxed.height, 72);
  EXPECT_EQ(boxed.storedWidth, 160);
  EXPECT_EQ(boxed.storedHeight, 90);
  ASSERT_NE(boxed.GetPixels(), nullptr);
  // DecodeTo writes the stored size, not the shown one, so the buffer needs 160 * 90 * 4 = 57600
  // bytes. One sized for 128 x 72 would be overrun.
  std::vector<uint8_t> stored(160 * 90 * 4);
  EXPECT_EQ(boxed.DecodeTo(stored.data()), 1);
  // A copy keeps the form's own stored size, whatever it shows at.
  CThumbImage copy;
  copy.CopyFrom(boxed);
  EXPECT_EQ(copy.storedWidth, 160);
  EXPECT_EQ(copy.width, 128);

  // The blend holds its opacity to 0..1.
  const uint8_t red[4] = {0, 0, 255, 255};
  // NaN has a case of its own because every ordered comparison with it is false, so a plain clamp
  // would hand it on. It has to count as 0. An opacity of 2 acts as 1, which gives 254 here, not
  // 255.
  for (const auto& [opacity, want] : {std::pair{2.0, 254}, std::pair{std::nan(""), 0}, std::pair{-1.0, 0}}) {
    // Made anew for each case, since the blend writes its result into it.
    uint8_t under[4] = {0, 0, 0, 255};
    BlendThumbPixels(red, under, 1, 1, false, opacity);
    EXPECT_EQ(under[2], want) << opacity;
    EXPECT_EQ(under[3], 0);
  }

  int32_t fw, fh;
  // Each row is source width and height, box width and height, then the expected size. 1920 x 1080
  // is scaled by 160 / 1920 to 160 x 90. A smaller source is enlarged, as 128 x 72 to 160 x 90. A
  // side of zero or less, in the source or the box, gives 0 x 0.
  const int32_t fits[][6] = {{1920, 1080, 160, 120, 160, 90}, {90, 160, 128, 128, 72, 128}, {0, 90, 128, 128, 0, 0},
                             {160, -1, 128, 128, 0, 0},       {128, 72, 160, 160, 160, 90}, {4, 3, 0, 0, 0, 0}};
  for (const auto& f : fits) {
    FitIntoBox(f[0], f[1], f[2], f[3], &fw, &fh);
    EXPECT_EQ(fw, f[4]) << f[0] << "x" << f[1];
    EXPECT_EQ(fh, f[5]) << f[0] << "x" << f[1];
  }
}

TEST(ThumbCodec, RoundTripOfRealPicturesKeepsTheirLook) {
  if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("compare") || !qxtest::HaveProgram("convert"))
    QX_SKIP_WITHOUT_TOOL("ffmpeg and ImageMagick");
  const std::string dir = ArtifactDir();
  constexpr int32_t w = 160, h = 90;
  // A frame of ffmpeg's test pattern, and a photo-like picture: soft light
  // over two blurred shapes with a little grain.
  std::vector<uint8_t> testsrc(size_t(w) * h * 4);
  {
    const std::string raw = dir + "/testsrc2.bgra";
    ASSERT_EQ(qxtest::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=160x90:r=1 -frames:v 1 "
                                 "-pix_fmt bgra -f rawvideo '" +
                                 raw + "'"),
              0);
    std::ifstream in(raw, std::ios::binary);
    in.read(reinterpret_cast<char*>(testsrc.data()), std::streamsize(testsrc.size()));
    // A file shorter than the 57600 bytes asked for sets the stream's fail bit, so this also
    // proves that the whole frame was read.
    ASSERT_TRUE(in.good());
    std::filesystem::remove(raw);
  }
  std::vector<uint8_t> photo(size_t(w) * h * 4);
  // A fixed seed makes the same picture on each run, so the measured PSNR can be compared between
  // runs.
  uint32_t seed = 7;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      // The top four bits are 0 to 15, so the grain runs from -8 to 7.
      const double grain = int(seed >> 28) - 8;
      const double sky = 90 + 100 * std::exp(-((x - 40) * (x - 40) + (y - 20) * (y - 20)) / 900.0);
      const double hill = 70 * std::exp(-((x - 120) * (x - 120) + (y - 75) * (y - 75)) / 400.0);
      uint8_t* p = &photo[(size_t(y) * w + size_t(x)) * 4];
      // The clamp comes before the cast because converting a double outside the byte's range is
      // undefined.
      p[0] = uint8_t(std::clamp(sky + grain, 0.0, 255.0));
      p[1] = uint8_t(std::clamp(sky * 0.8 + hill + grain, 0.0, 255.0));
      p[2] = uint8_t(std::clamp(sky * 0.6 + hill * 1.5 + 0.3 * x + grain, 0.0, 255.0));
      p[3] = 255;
    }
  struct Case {
    const char* name;
    // A reference, so the two pictures must outlive the table, as they do here.
    const std::vector<uint8_t>& pixels;
    double bound;
  } cases[] = {{"roundtrip", testsrc, 32.0}, {"roundtrip-photo", photo, 32.0}};
  for (const Case& c : cases) {
    CThumbImage t;
    t.SetPixels(c.pixels.data(), w, h);
    t.Compress();
    // Far smaller than the pixels.
    EXPECT_LT(t.CompressedSize(), w * h) << c.name;
    CThumbImage back;
    // The box equals the stored size, so no scaling takes part and the PSNR measures the codec
    // alone.
    back.FromCompressed(w, h, t.compressed.data(), t.compressed.size());
    const uint8_t* p = back.GetPixels();
    ASSERT_NE(p, nullptr);
    const std::vector<uint8_t> decoded(p, p + size_t(w) * h * 4);
    const std::string a = dir + "/" + c.name + "-source.png", b = dir + "/" + c.name + "-decoded.png";
    ASSERT_TRUE(SavePng(c.pixels, w, h, a));
    ASSERT_TRUE(SavePng(decoded, w, h, b));
    const double psnr = Psnr(a, b);
    EXPECT_GT(psnr, c.bound) << c.name;
    printf("%s: %d bytes, PSNR %.2f dB\n", c.name, t.CompressedSize(), psnr);
  }
}

TEST(ThumbCodec, HostileFormsDecodeToNothing) {
  // Valid pieces to build on: an 8 x 8 grey form.
  std::vector<uint8_t> grey(64 * 4, 0);
  std::vector<uint8_t> greyPlane(64, 128);
  // The argument is evaluated first: the plane is encoded into the roomy buffer, and then the
  // vector shrinks to the bytes used.
  grey.resize(size_t(EncodePlane(greyPlane.data(), 8, 8, grey.data())));
  const std::vector<uint8_t> greys[3] = {grey, grey, grey};
  ASSERT_FALSE(Form(0, 8, 8, 8, 8, greys).empty());
  // A noisy 64 x 64 form whose red stream is cut short.
  std::vector<uint8_t> noise(64 * 64 * 4);
  uint32_t seed = 1;
  // Takes the generator's top byte, because the low bits of such a generator repeat after short
  // periods.
  for (uint8_t& b : noise) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  CThumbImage noisy;
  noisy.SetPixels(noise.data(), 64, 64);
  noisy.Compress();
  std::vector<uint8_t> cut = noisy.compressed;
  uint32_t nr;
  memcpy(&nr, cut.data() + 28, 4);
  // The length in the header and the bytes at the end shrink by the same amount, so the sizes
  // still agree. The shortage shows when the decoder runs out of bits. For an odd length such as
  // 5001, 2500 stay and 2501 go.
  PutU32(&cut, 28, nr / 2);
  cut.resize(cut.size() - nr + nr / 2);
  // Category 12 first in the blue stream.
  std::vector<uint8_t> category = grey;
  // The low four bits of a token are its category, so 0x0C reads as category 12 where the grey
  // stream had a run of zeros.
  category[0] = 0x0C;
  const std::vector<uint8_t> categories[3] = {category, grey, grey};
  // NB near 2^32: the sum of the stream lengths must not wrap.
  std::vector<uint8_t> overflow = Form(0, 8, 8, 8, 8, greys);
  // In 32 bits this length plus the 32 header bytes wraps to 16, which would pass for a size
  // smaller than the real one.
  PutU32(&overflow, 20, 0xFFFFFFF0u);

  // Each refused case spoils one thing and keeps the rest right, so the named check is what
  // refuses it. A width of 4097, for example, comes with its correct padding of 4104. The grey
  // case proves that the shared pieces decode.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool decodes;
  } cases[] = {
      {"grey", Form(0, 8, 8, 8, 8, greys), true},
      {"kind 1", Form(1, 8, 8, 8, 8, greys), false},
      {"W = 0", Form(0, 0, 8, 0, 8, greys), false},
      {"W above 4096", Form(0, 4097, 8, 4104, 8, greys), false},
      {"wrong PW", Form(0, 8, 8, 16, 8, greys), false},
      {"NB overflowing", overflow, false},
      {"header cut", std::vector<uint8_t>(overflow.begin(), overflow.begin() + 31), false},
      {"stream cut short", cut, false},
      {"category 12", Form(0, 8, 8, 8, 8, categories), false},
      {"empty", {}, false},
  };
  // 1023 with alternating signs everywhere: legal tokens whose sums would
  // leave 32 bits; the pixels are clamped.
  {
    std::vector<int32_t> extreme(64);
    // 1023 is the largest magnitude used in these tests, here in all 64 places at once.
    for (size_t i = 0; i < 64; ++i) extreme[i] = i % 2 ? -1023 : 1023;
    std::vector<uint8_t> s(64 * 4, 0);
    s.resize(size_t(EncodeCoefficients(extreme.data(), 8, 8, s.data())));
    const std::vector<uint8_t> streams[3] = {s, s, s};
    std::vector<uint8_t> big = Form(0, 8, 8, 8, 8, streams);
    CThumbImage t;
    t.FromCompressed(8, 8, big.data(), big.size());
    // Such a form is legal, so it has to decode. Wild sums are no reason to refuse it.
    ASSERT_NE(t.GetPixels(), nullptr);
    std::vector<uint8_t> out(64 * 4);
    EXPECT_EQ(t.DecodeTo(out.data()), 1);
  }
  for (const Case& c : cases) {
    CThumbImage t;
    t.FromCompressed(128, 128, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(t.GetPixels() != nullptr, c.decodes) << c.what;
    // A refused form can leave a stored side of 0. Taking at least 1 keeps the buffer from being
    // empty.
    std::vector<uint8_t> out(size_t(std::max(t.storedWidth, 1)) * size_t(std::max(t.storedHeight, 1)) * 4);
    // The three ways to the pixels have to agree: whatever GetPixels refuses, DecodeTo and
    // DrawingSource refuse too.
    EXPECT_EQ(t.DecodeTo(out.data()), c.decodes ? 1 : 0) << c.what;
    EXPECT_EQ(t.DrawingSource(64, 64) != nullptr, c.decodes) << c.what;
  }
}

namespace {

// The hashes pinned in FormsAndDecodedPixelsStayTheSame come from exactly these constants and this
// order, first the XOR and then the product. Changing either makes all of them wrong. The product
// wraps at 64 bits, as unsigned arithmetic allows.
uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Gradients, noise and hard edges: every kind of block the coder meets; or
// smooth, where most blocks are flat and zero runs span blocks.
std::vector<uint8_t> CodecPicture(int32_t w, int32_t h, bool smooth) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  // The pinned sizes and hashes rest on this arithmetic. A changed constant, seed or order of
  // steps gives another picture and breaks them although the codec is the same.
  uint32_t seed = 7;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      uint8_t* p = px.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
      if (smooth) {
        p[0] = uint8_t(x / 4);
        p[1] = uint8_t(y / 3 + 60);
        p[2] = uint8_t(x > w / 2 ? 200 : 30);
      } else {
        // A slope with noise of 0 to 31 on top, wrapped at 256, so that hard jumps occur within
        // it. The next byte alternates between flat 250 and full noise in cells of 7 x 5, which do
        // not line up with the 8 x 8 blocks.
        p[0] = uint8_t((x * 5 + y * 3 + int32_t(seed >> 27)) & 255);
        p[1] = uint8_t(((x / 7 + y / 5) & 1) ? 250 : (seed >> 24));
        p[2] = uint8_t(x * y);
      }
      p[3] = 255;
    }
  return px;
}

}  // namespace

// The vector transforms against the plain ones on random blocks and on the
// extremes: flat black and white, checkerboards of 0 and 255, coefficients
// of +-1023 everywhere, sparse ones.
TEST(ThumbCodec, FastTransformsEqualThePlainOnesBitForBit) {
  uint32_t seed = 3;
  // The shift drops the weakest low bits, since several rules look at a number's last bit or at
  // its remainder.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  using PixelRule = uint8_t (*)(int32_t i, uint32_t r);
  // Chosen by round % 6, so each rule gets 500 of the 3000 rounds. A new rule needs that divisor
  // changed as well.
  const PixelRule pixelRules[] = {
      [](int32_t, uint32_t r) { return uint8_t(r); },
      [](int32_t, uint32_t) { return uint8_t(0); },
      [](int32_t, uint32_t) { return uint8_t(255); },
      [](int32_t i, uint32_t) { return uint8_t(((i ^ (i >> 3)) & 1) ? 255 : 0); },
      [](int32_t i, uint32_t) { return uint8_t((i & 1) ? 0 : 255); },
      [](int32_t, uint32_t r) { return uint8_t(r & 1 ? 255 : 0); },
  };
  using CoefficientRule = int32_t (*)(int32_t i, uint32_t r);
  const CoefficientRule coefficientRules[] = {
      [](int32_t, uint32_t r) { return int32_t(r % 2047) - 1023; },
      [](int32_t i, uint32_t) { return i % 2 ? -1023 : 1023; },
      [](int32_t, uint32_t) { return 1023; },
      [](int32_t, uint32_t) { return -1023; },
      [](int32_t, uint32_t r) { return r % 8 == 0 ? int32_t(r / 8 % 2047) - 1023 : 0; },
      [](int32_t, uint32_t r) { return int32_t(r % 21) - 10; },
  };
  int32_t forwardMismatches = 0, inverseMismatches = 0;
  for (int32_t round = 0; round < 3000; ++round) {
    uint8_t pixels[8 * 12];  // a pitch of 12: the rows are not contiguous
    const PixelRule pixel = pixelRules[round % 6];
    // Turns the buffer index into the place within the block, x + 8 * y: index 13 is row 1, column
    // 1, and gives 9. The checkerboard rule depends on this. Columns 8 to 11 are filler outside
    // the block.
    for (int32_t i = 0; i < 8 * 12; ++i) pixels[i] = pixel(i % 12 + 8 * (i / 12), next());
    int32_t plain[8 * 10], fast[8 * 10];
    // Both outputs start alike and have two spare columns a row. The comparison covers the whole
    // arrays, so a stray write by one transform alone also counts as a mismatch.
    std::fill(std::begin(plain), std::end(plain), 7);
    std::fill(std::begin(fast), std::end(fast), 7);
    ForwardDct8x8(pixels, 12, plain, 10);
    ForwardDct8x8Fast(pixels, 12, fast, 10);
    forwardMismatches += std::memcmp(plain, fast, sizeof plain) != 0;

    int32_t coefficients[8 * 9];
    const CoefficientRule coefficient = coefficientRules[round % 6];
    // The plain index serves here. With nine numbers a row, index 9 starts row 1 on an odd number,
    // so the alternating rule becomes a checkerboard of signs.
    for (int32_t i = 0; i < 8 * 9; ++i) coefficients[i] = coefficient(i, next());
    uint8_t plainOut[8 * 11], fastOut[8 * 11];
    std::memset(plainOut, 9, sizeof plainOut);
    std::memset(fastOut, 9, sizeof fastOut);
    InverseDct8x8(coefficients, 9, plainOut, 11);
    InverseDct8x8Fast(coefficients, 9, fastOut, 11);
    inverseMismatches += std::memcmp(plainOut, fastOut, sizeof plainOut) != 0;
  }
  EXPECT_EQ(forwardMismatches, 0);
  EXPECT_EQ(inverseMismatches, 0);
}

// Compressed forms are stored in folder info files and sent to peers: the
// bytes a picture compresses to, and the pixels a form decodes to, are
// pinned (the values of the first, plain implementation of the codec).
TEST(ThumbCodec, FormsAndDecodedPixelsStayTheSame) {
  struct Case {
    int32_t w, h;
    bool smooth;
    size_t bytes;
    uint64_t form, pixels;
  };
  // Sides that are no multiple of 8 exercise the padding: 33 x 17 is stored as 40 x 24 and 1 x 1
  // as a whole block. That smallest form takes 50 bytes, 32 for the header and 18 for the three
  // streams.
  const Case cases[] = {
      {160, 90, false, 28280, 0x43699700e3ce31e3ull, 0x97d27aa8fd72acc9ull},
      {1, 1, false, 50, 0xe7696cc6613503e0ull, 0x0aa381e2917cad71ull},
      {7, 13, false, 190, 0xe122073735b270c0ull, 0x8a082b68e2e11848ull},
      {33, 17, false, 957, 0x61acb6d26799afa9ull, 0xeaab2a5bfe12bf1aull},
      {320, 180, false, 111066, 0x401ee8dc252bd68cull, 0xd60dcd0c0351fda0ull},
      {160, 90, true, 4490, 0x36b31af1de875d95ull, 0xdb0e5fca7219d697ull},
      {57, 41, true, 954, 0xf0c018e735430d41ull, 0x5cb153754b2b09b6ull},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> picture = CodecPicture(c.w, c.h, c.smooth);
    CThumbImage t;
    t.SetPixels(picture.data(), c.w, c.h);
    t.Compress();
    std::vector<uint8_t> out(size_t(c.w) * size_t(c.h) * 4);
    ASSERT_EQ(t.DecodeTo(out.data()), 1) << c.w << "x" << c.h;
    EXPECT_EQ(t.compressed.size(), c.bytes) << c.w << "x" << c.h;
    // The two hashes tell the halves apart: a changed form points to the encoder, and changed
    // pixels with an unchanged form point to the decoder.
    EXPECT_EQ(Fnv1a(t.compressed.data(), t.compressed.size()), c.form) << c.w << "x" << c.h;
    EXPECT_EQ(Fnv1a(out.data(), out.size()), c.pixels) << c.w << "x" << c.h;
  }
}
