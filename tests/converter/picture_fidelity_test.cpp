// What a conversion does to the picture itself, judged by ffmpeg and
// ImageMagick on fixtures made with ffmpeg: the levels of greys through QXV,
// the colours of sources in other YUV matrices, rotation and pixel shape, and
// still pictures in and out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "tests/converter/converter_test_util.h"
#include "tests/support/test_support.h"

using convtest::Probe;
using convtest::Quote;
using convtest::Result;
using convtest::RunParser;
using convtest::Shell;

namespace {

const std::string kFf = "ffmpeg -nostdin -y -loglevel error ";

// SMPTE colour bars in a YUV matrix and range, lossless H.264; tagged or not.
std::string Bars(const std::string& size, const std::string& matrix, const std::string& range, bool tagged) {
  std::string tags;
  if (tagged) {
    const std::string space = matrix == "bt709" ? "bt709" : "smpte170m";
    tags = " -colorspace " + space + " -color_primaries " + space + " -color_trc " + space + " -color_range " +
           (range == "pc" ? "pc" : "tv");
  }
  return kFf + "-f lavfi -i smptehdbars=size=" + size + ":rate=10:duration=0.5 -vf scale=out_color_matrix=" + matrix +
         ":out_range=" + range + ",format=yuv420p -c:v libx264 -preset ultrafast -qp 0" + tags + " -f mp4 \"$OUT\"";
}

std::string PictureRecipe(const std::string& name) {
  // 16 grey steps from luma 16 to 235, lossless, tagged BT.601.
  if (name == "ramp.mp4")
    return kFf +
           "-f lavfi -i color=black:size=256x64:rate=10:duration=1,format=yuv420p,"
           "geq=lum='16+floor(X/16)*73/5':cb=128:cr=128 -c:v libx264 -preset ultrafast -qp 0 -colorspace smpte170m "
           "-color_primaries smpte170m -color_trc smpte170m -f mp4 \"$OUT\"";
  if (name == "bars709.mp4") return Bars("1280x720", "bt709", "tv", true);
  if (name == "bars709full.mp4") return Bars("1280x720", "bt709", "pc", true);
  if (name == "bars709untagged.mp4") return Bars("1280x720", "bt709", "tv", false);
  if (name == "bars601.mp4") return Bars("640x480", "bt601", "tv", true);
  // A phone's way: the pictures as the sensor saw them and a display rotation.
  for (const char* turn : {"90", "180", "270"})
    if (name == std::string("turned") + turn + ".mp4")
      return kFf +
             "-f lavfi -i testsrc2=size=320x240:rate=10:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
             "-f mp4 \"$OUT.plain\" && " +
             kFf + "-i \"$OUT.plain\" -c copy -metadata:s:v:0 rotate=" + turn + " -f mp4 \"$OUT\" && rm \"$OUT.plain\"";
  // Still pictures: a 4:4:4 JPEG larger than a read buffer, a PNG, and a
  // PNG of odd size.
  if (name == "photo.jpg")
    return kFf + "-f lavfi -i testsrc2=size=640x480 -frames:v 1 -pix_fmt yuvj444p -q:v 2 -f image2 \"$OUT\"";
  if (name == "picture.png")
    return kFf + "-f lavfi -i testsrc2=size=320x240 -frames:v 1 -pix_fmt rgb24 -f image2 \"$OUT\"";
  if (name == "odd.png") return kFf + "-f lavfi -i testsrc2=size=161x121 -frames:v 1 -pix_fmt rgb24 -f image2 \"$OUT\"";
  // Anamorphic: 320x240 stored pixels shown 4:3 wider (16:9).
  if (name == "anamorphic.mp4")
    return kFf +
           "-f lavfi -i testsrc2=size=320x240:rate=10:duration=1 -vf setsar=4/3 -c:v libx264 -preset ultrafast "
           "-pix_fmt yuv420p -f mp4 \"$OUT\"";
  return "false";
}

std::string PictureFixture(const std::string& name) {
  return qxtest::MakeFixture("converter-picture-fixtures-1", name, PictureRecipe(name));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pixel at (x, y) of a picture as ImageMagick's %[pixel:...] names it,
// "srgb(r,g,b)", read in this process from an 8-bit RGB PNG (other
// pictures are left to ImageMagick).
std::string PixelAt(const std::string& picture, int x, int y) {
  qx::DecodedPicture p;
  if (qx::DecodePicture(picture, &p) == qx::kPictureOk && p.info.kind == qx::PictureKind::kPng &&
      p.info.bitCount == 24 && x < p.width && y < p.height) {
    const uint8_t* bgra = p.pixels.get() + (size_t(y) * p.width + x) * 4;
    return "srgb(" + std::to_string(bgra[2]) + "," + std::to_string(bgra[1]) + "," + std::to_string(bgra[0]) + ")";
  }
  return Shell("convert " + Quote(picture) + " -format '%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) +
               "}]' info:");
}

class PictureFidelity : public convtest::ConverterRun {
 protected:
  PictureFidelity() : ConverterRun("converter-picture") {}
  // Frame n of a movie as ffmpeg decodes it (with ffmpeg's scale options,
  // e.g. the matrix of an untagged source), as a PNG picture named `name`;
  // Decode makes all asked for so far in one ffmpeg run.
  std::string Png(const std::string& movie, int n, const std::string& name, const std::string& scale = "") {
    asked_.push_back(qxtest::PictureNumbered(movie, n, Out(name), scale.empty() ? "" : "scale=" + scale));
    return asked_.back().out;
  }
  // The same raw in the given pixel format.
  std::string Raw(const std::string& movie, int n, const std::string& name, const std::string& pixelFormat) {
    asked_.push_back(qxtest::PictureNumbered(movie, n, Out(name)));
    asked_.back().raw = true;
    asked_.back().pixelFormat = pixelFormat;
    return asked_.back().out;
  }
  void Decode() {
    EXPECT_TRUE(qxtest::DecodePictures(asked_));
    asked_.clear();
  }

 private:
  std::vector<qxtest::DecodedPicture> asked_;
};

// A grey ramp MP4 -> QXV -> MP4 keeps its levels: luma within the limit of
// the source's on the first picture and on a later one, chroma at 128.
// The RGB coding decodes to 8-bit RGB on the way in with the decoding
// formula (gain 74/64, a little short of 255/219), which costs one more step
// at the top of the ramp.
TEST_F(PictureFidelity, GreysThroughQxvKeepTheirLevels) {
  const std::string ramp = PictureFixture("ramp.mp4");
  struct Case {
    const char* codec;
    int lumaLimit;
  } cases[] = {{"QXV3-DCT+", 2}, {"QXV2-DCT", 2}, {"QXV3-YV12", 2}, {"QXV3-RGB", 3}};
  const int w = 256, h = 64, n = w * h;
  // Every coding first, then ffmpeg decodes the frames of all in one run.
  const int frames[] = {0, 5};
  for (int f : frames) Raw(ramp, f, "ramp" + std::to_string(f) + ".raw", "yuv420p");
  for (const Case& c : cases) {
    const std::string qxv = Out(std::string(c.codec) + ".qxv"), back = Out(std::string(c.codec) + ".mp4");
    Convert({"-y", "-i", ramp, "-vcodec", c.codec, "-vq", "100", qxv});
    Convert({"-y", "-i", qxv, back});
    for (int f : frames) Raw(back, f, std::string(c.codec) + std::to_string(f) + ".raw", "yuv420p");
  }
  Decode();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    for (int frame : frames) {
      const std::vector<uint8_t> a = ReadBytes(Out("ramp" + std::to_string(frame) + ".raw"));
      const std::vector<uint8_t> b = ReadBytes(Out(std::string(c.codec) + std::to_string(frame) + ".raw"));
      ASSERT_EQ(a.size(), size_t(n) * 3 / 2);
      ASSERT_EQ(b.size(), a.size()) << "frame " << frame;
      int luma = 0, chroma = 0;
      for (int i = 0; i < n; ++i) luma = std::max(luma, std::abs(a[i] - b[i]));
      for (size_t i = n; i < b.size(); ++i) chroma = std::max(chroma, std::abs(b[i] - 128));
      EXPECT_LE(luma, c.lumaLimit) << "frame " << frame << ": worst luma step";
      EXPECT_LE(chroma, 1) << "frame " << frame << ": greys stay grey";
    }
  }
}

// Flat white and grey through the DCT codings come back as the raw codings
// give them (the decoder's own gain: 255 as 253, 190 as 188), grey and not
// a level darker or tinted green: the encoder chooses each block's DC, and
// each residual's DC in the predicted frames, by what the decoder makes of
// it. The rising grey is all residual after its first frame.
TEST_F(PictureFidelity, FlatGreysThroughTheDctCodings) {
  struct Case {
    const char* level;     // the grey, N the frame number
    const char* expected;  // its raw coding, or empty where it changes
  };
  const Case cases[] = {{"255", "srgb(253,253,253)"}, {"190", "srgb(188,188,188)"}, {"20+5*N", ""}};
  // The three sources in one ffmpeg run.
  std::string make = kFf;
  for (const Case& c : cases) {
    const std::string v = c.level;
    make += "-f lavfi -i nullsrc=size=64x48:rate=10:duration=1,format=rgb24,geq=r=" + v + ":g=" + v + ":b=" + v + " ";
  }
  for (size_t i = 0; i < std::size(cases); ++i)
    make += "-map " + std::to_string(i) + ":v -pix_fmt rgb24 -c:v png -f matroska " +
            Quote(Out("flat" + std::to_string(i) + ".mkv")) + " ";
  Shell(make);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.level);
    const std::string source = Out("flat" + std::to_string(i) + ".mkv");
    std::map<std::string, std::string> raw;  // by time
    for (const char* codec : {"QXV3-YV12", "QXV3-DCT", "QXV3-DCT+", "QXV2-DCT+"}) {
      SCOPED_TRACE(codec);
      const std::string qxv = Out("flat.qxv"), still = Out("flat.png");
      Convert({"-y", "-i", source, "-vcodec", codec, "-vq", "100", qxv});
      for (const char* at : {"0", "0.35", "0.75"}) {  // a key frame and later ones
        Convert({"-y", "-i", qxv, "-ss", at, still});
        const std::string pixel = PixelAt(still, 20, 20);
        if (!raw.count(at)) raw[at] = pixel;
        EXPECT_EQ(pixel, raw[at]) << "at " << at;
      }
    }
    if (*c.expected) {
      EXPECT_EQ(raw["0"], c.expected);
    }
  }
}

// Sources in BT.709 (tagged, full range, or untagged HD as players take it)
// and in BT.601 keep their colours: the MP4 and the still picture come
// within the SD sources' PSNR of ffmpeg's own picture of the source, and the
// MP4 says which matrix and range it carries.
TEST_F(PictureFidelity, SourceMatrixAndRangeAreHonoured) {
  struct Case {
    const char* fixture;
    const char* referenceScale;  // how ffmpeg is told the matrix of an untagged source
  } cases[] = {{"bars709.mp4", ""},
               {"bars709full.mp4", ""},
               {"bars709untagged.mp4", "in_color_matrix=bt709"},
               {"bars601.mp4", ""}};
  // Every conversion first, then ffmpeg's pictures of all in one run.
  for (const Case& c : cases) {
    const std::string source = PictureFixture(c.fixture), name = c.fixture;
    Png(source, 2, name + ".reference.png", c.referenceScale);
    Convert({"-y", "-i", source, Out(name + ".out.mp4")});
    Png(Out(name + ".out.mp4"), 2, name + ".mp4frame.png");
    Convert({"-y", "-i", source, "-ss", "0.2", Out(name + ".still.png")});
    // Through QXV and back (the engine's codec planes on the way).
    Convert({"-y", "-i", source, "-vq", "100", Out(name + ".qxv")});
    Convert({"-y", "-i", Out(name + ".qxv"), Out(name + ".back.mp4")});
    Png(Out(name + ".back.mp4"), 2, name + ".backframe.png");
  }
  Decode();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string name = c.fixture, reference = Out(name + ".reference.png");
    EXPECT_GT(convtest::Psnr(Out(name + ".mp4frame.png"), reference), 45) << "MP4";
    EXPECT_EQ(Probe(Out(name + ".out.mp4"), "v:0", "stream=color_space,color_range"), "smpte170m\ntv");
    EXPECT_GT(convtest::Psnr(Out(name + ".still.png"), reference), 45) << "still picture";
    // The DCT at quality 100 and the bars' colours outside the RGB cube cost
    // a few dB.
    EXPECT_GT(convtest::Psnr(Out(name + ".backframe.png"), reference), 37) << "through QXV";
  }
}

// Phone videos come out upright and anamorphic ones with square pixels at
// the shown aspect: the MP4 and the still picture have the displayed size
// and match ffmpeg's own (turned, or scaled) picture.
TEST_F(PictureFidelity, RotationAndPixelShape) {
  struct Case {
    const char* fixture;
    const char* size;   // the displayed size
    const char* scale;  // ffmpeg's picture brought to square pixels
    double psnr;        // two different scalers for the anamorphic source
  } cases[] = {         // x264's rate control on these ten frames depends on its thread
               // count (about 45 dB with eight cores, 37.6 dB with two); a
               // picture turned the wrong way scores about 15 dB.
               {"turned90.mp4", "240x320", "", 35},
               {"turned180.mp4", "320x240", "", 35},
               {"turned270.mp4", "240x320", "", 35},
               {"anamorphic.mp4", "426x240", "426:240", 30}};
  for (const Case& c : cases) {
    const std::string source = PictureFixture(c.fixture), name = c.fixture;
    Convert({"-y", "-i", source, Out(name + ".out.mp4")});
    Convert({"-y", "-i", source, "-ss", "0.5", Out(name + ".still.png")});
    Png(Out(name + ".out.mp4"), 5, name + ".frame.png");
    Png(source, 5, name + ".reference.png", c.scale);
  }
  Decode();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string name = c.fixture, mp4 = Out(name + ".out.mp4"), still = Out(name + ".still.png");
    const std::string reference = Out(name + ".reference.png");
    const std::string size = c.size;
    const std::string w = size.substr(0, size.find('x')), h = size.substr(size.find('x') + 1);
    EXPECT_EQ(Probe(mp4, "v:0", "stream=width,height"), w + "\n" + h);
    const std::string sar = Probe(mp4, "v:0", "stream=sample_aspect_ratio");
    EXPECT_TRUE(sar == "1:1" || sar == "N/A" || sar == "0:1") << sar;
    EXPECT_EQ(Probe(mp4, "v:0", "stream_side_data=rotation"), "") << "no rotation left for players to apply";
    EXPECT_GT(convtest::Psnr(Out(name + ".frame.png"), reference), c.psnr);
    EXPECT_EQ(Shell("identify -format '%wx%h' " + Quote(still)), size);
    EXPECT_GT(convtest::Psnr(still, reference), c.psnr);
  }
}

// A single picture converts both ways: JPEG to PNG, PNG to MP4 (one frame),
// and an odd size for MP4 is rounded down to even (H.264 takes no other).
TEST_F(PictureFidelity, SinglePictures) {
  struct Case {
    const char* fixture;
    const char* output;
    std::vector<std::string> options;
    const char* size;
    double psnr;  // against ffmpeg's picture of the source at the output's size (4:2:0 on the way: the
                  // sharp coloured edges of the pattern cost their chroma; a wrong picture is below 15)
  } cases[] = {
      {"photo.jpg", "photo.png", {}, "640x480", 30},     {"photo.jpg", "photo.mp4", {}, "640x480", 28},
      {"picture.png", "picture.mp4", {}, "320x240", 27}, {"picture.png", "picture.jpg", {}, "320x240", 25},
      {"odd.png", "odd.mp4", {}, "160x120", 22},         {"picture.png", "sized.mp4", {"-s", "161x121"}, "160x120", 22},
  };
  const auto isMovie = [](const Case& c) { return std::string(c.output).find(".mp4") != std::string::npos; };
  // Every conversion first, then ffmpeg's pictures of all in one run: the
  // source at the output's size, a movie's first frame and its second,
  // which it must not have.
  for (const Case& c : cases) {
    const std::string source = PictureFixture(c.fixture), out = Out(c.output);
    std::vector<std::string> args = {"-y", "-i", source};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(out);
    Convert(args);
    const std::string size = c.size;
    Png(source, 0, std::string(c.output) + ".ref.png",
        size.substr(0, size.find('x')) + ":" + size.substr(size.find('x') + 1));
    if (isMovie(c)) {
      Png(out, 0, std::string(c.output) + ".first.png");
      Png(out, 1, std::string(c.output) + ".second.png");
    }
  }
  Decode();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " -> " + c.output);
    const std::string out = Out(c.output), reference = Out(std::string(c.output) + ".ref.png");
    const std::string size = c.size;
    const std::string w = size.substr(0, size.find('x')), h = size.substr(size.find('x') + 1);
    if (isMovie(c)) {
      EXPECT_EQ(Probe(out, "v:0", "stream=width,height"), w + "\n" + h);
      EXPECT_FALSE(std::filesystem::exists(Out(std::string(c.output) + ".second.png"))) << "one frame only";
      EXPECT_GT(convtest::Psnr(Out(std::string(c.output) + ".first.png"), reference), c.psnr);
    } else {
      EXPECT_EQ(Shell("identify -format '%wx%h' " + Quote(out)), size);
      EXPECT_GT(convtest::Psnr(out, reference), c.psnr);
    }
  }
}

}  // namespace
