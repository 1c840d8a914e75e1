// The converter's pipelines end to end on small fixtures made with ffmpeg,
// sox and ImageMagick, the results checked with the same outside tools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "converter/convert_options.h"
#include "tests/converter/converter_test_util.h"
#include "tests/support/test_support.h"

using convtest::Fixture;
using convtest::Probe;
using convtest::Quote;
using convtest::Result;
using convtest::RunParser;
using convtest::Shell;

namespace {

using convtest::ReadText;

class ConverterPipeline : public convtest::ConverterRun {
 protected:
  ConverterPipeline() : ConverterRun("converter") {}
};

double ToDouble(const std::string& s) {
  return std::atof(s.c_str());
}
int ToInt(const std::string& s) {
  return std::atoi(s.c_str());
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Rate, channels and bits of a WAV file as soxi tells them.
std::string WavFormat(const std::string& wav) {
  return Shell("soxi -r " + Quote(wav)) + " " + Shell("soxi -c " + Quote(wav)) + " " + Shell("soxi -b " + Quote(wav));
}

// sox's rough frequency of the first channel.
double RoughFrequency(const std::string& wav) {
  const std::string stat = Shell("sox " + Quote(wav) + " -n remix 1 stat 2>&1");
  const size_t at = stat.find("Rough   frequency:");
  return at == std::string::npos ? 0 : ToDouble(stat.substr(at + 18));
}

// Seconds of the PCM sound of a movie, decoded by ffmpeg.
double PcmSeconds(const std::string& movie) {
  const std::string wav = movie + ".pcm.wav";
  Shell("ffmpeg -nostdin -v error -y -i " + Quote(movie) + " -vn " + Quote(wav));
  return ToDouble(Shell("soxi -D " + Quote(wav)));
}

// ffmpeg's own picture of a movie at a time, as PNG.
std::string ReferenceFrame(const std::string& movie, double t, const std::string& png) {
  char seek[32];
  snprintf(seek, sizeof seek, "%.3f", t);
  Shell("ffmpeg -nostdin -v error -y -ss " + std::string(seek) + " -i " + Quote(movie) + " -frames:v 1 " + Quote(png));
  return png;
}

// "%.2f" of a rate that ffprobe gives as a fraction ("30/1").
std::string FractionText(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  double value = ToDouble(fraction);
  if (slash != std::string::npos) value /= ToDouble(fraction.substr(slash + 1));
  char text[32];
  snprintf(text, sizeof text, "%.2f", value);
  return text;
}

TEST_F(ConverterPipeline, ListingAgreesWithProbe) {
  // Each input's block as ffprobe sees the file: size, duration, picture
  // size, frame rate, sample rate and channels. The bits are those of the
  // sound the converter takes: ffprobe's for PCM, 16 for decoded AAC and the
  // stored 4 of QX-ADPCM.
  struct Input {
    std::string file;
    const char* codec;  // nullptr: no video
    const char* bits;   // nullptr: ffprobe's bits_per_sample
  };
  const Input mp4{Fixture("movie.mp4"), "General", "16"};
  const Input wav{Fixture("tone.wav"), nullptr, nullptr};
  const Input gif{Fixture("anim.gif"), "GIF", nullptr};     // paced at its shortest delay
  const Input gif0{Fixture("anim0.gif"), "GIF", nullptr};   // frames without a delay last 0.1 s
  const Input qxv{Fixture("movie.qxv"), "QXV3-DCT+", "4"};  // ffprobe: 10000000/333333 fps
  auto block = [](const Input& in, const std::string& header) {
    std::string text = header + " Path: " + in.file + "\n";
    text += " Size: " + FormatFileSize(std::atoll(Probe(in.file, "", "format=size").c_str())) + "\n";
    char line[128];
    snprintf(line, sizeof line, " Time: %.2fSec\n", ToDouble(Probe(in.file, "", "format=duration")));
    text += line;
    if (in.codec) {
      const std::string size = Probe(in.file, "v:0", "stream=width,height");
      const size_t cut = size.find('\n');
      text += std::string(" Video: ") + in.codec + " " + size.substr(0, cut) + "x" + size.substr(cut + 1) + " " +
              FractionText(Probe(in.file, "v:0", "stream=r_frame_rate")) + "FPS\n";
    } else {
      text += " Video: None\n";
    }
    const std::string rate = Probe(in.file, "a:0", "stream=sample_rate");
    if (rate.empty()) {
      text += " Audio: None\n";
    } else {
      const std::string bits = in.bits ? in.bits : Probe(in.file, "a:0", "stream=bits_per_sample");
      text += " Audio: " + rate + "Hz " + Probe(in.file, "a:0", "stream=channels") + "Ch " + bits + "Bit\n";
    }
    return text;
  };
  Result r = RunParser({"-i", mp4.file});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out, block(mp4, "-- Input File Info --\n"));

  const std::vector<Input> all = {mp4, wav, gif, gif0, qxv};
  std::vector<std::string> args;
  std::string expected;
  for (size_t k = 0; k < all.size(); ++k) {
    args.insert(args.end(), {"-i", all[k].file});
    expected += block(all[k], "-- Input File Info (" + std::to_string(k + 1) + "/5) --\n");
  }
  r = RunParser(args);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, expected);

  // An input that no reader opens ends the listing; the exit code stays 0.
  r = RunParser({"-i", wav.file, "-i", "/nonexistent.qxv", "-i", mp4.file});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, block(wav, "-- Input File Info (1/3) --\n") +
                       "-- Input File Info (2/3) --\n Path: /nonexistent.qxv\n Open Error\n");
}

TEST_F(ConverterPipeline, MovieToQxvAndBack) {
  const std::string mp4 = Fixture("movie.mp4");
  const std::string qxv = Out("a.qxv");
  Convert({"-i", mp4, qxv});
  EXPECT_EQ(Probe(qxv, "v:0", "stream=codec_tag_string"), "QXV7");
  EXPECT_EQ(Probe(qxv, "v:0", "stream=width,height"), "160\n120");
  EXPECT_EQ(Probe(qxv, "v:0", "stream=nb_frames"), "60");
  EXPECT_EQ(Probe(qxv, "a:0", "stream=sample_rate,channels"), "44100\n2");
  // DCT+ writes a key frame every 90th frame by default.
  const std::vector<convtest::Packet> packets = convtest::VideoPackets(qxv);
  ASSERT_EQ(packets.size(), 60u);
  EXPECT_TRUE(packets[0].key);
  EXPECT_FALSE(packets[1].key);
  // The listing of the result.
  Result r = RunParser({"-i", qxv});
  EXPECT_NE(r.out.find(" Time: 2.00Sec\n Video: QXV3-DCT+ 160x120 30.00FPS\n Audio: 44100Hz 2Ch 4Bit\n"),
            std::string::npos)
      << r.out;

  // Its picture at 1 s agrees with ffmpeg's picture of the source.
  const std::string still = Out("a.png");
  Convert({"-i", qxv, "-ss", "1", still});
  EXPECT_GT(convtest::Psnr(still, ReferenceFrame(mp4, 1.0, Out("ref.png"))), 28);

  // Back to MP4: H.264 with AAC, every frame, mp4 brand.
  const std::string back = Out("back.mp4");
  Convert({"-i", qxv, "-profile", "2", back});
  EXPECT_EQ(Probe(back, "v:0", "stream=codec_name"), "h264");
  EXPECT_EQ(Probe(back, "v:0", "stream=profile"), "High");
  EXPECT_EQ(Probe(back, "v:0", "stream=r_frame_rate"), "30/1");
  EXPECT_EQ(Probe(back, "v:0", "stream=nb_read_packets"), "60");
  EXPECT_EQ(Probe(back, "a:0", "stream=codec_name,sample_rate,channels"), "aac\n48000\n2");
  EXPECT_EQ(Probe(back, "", "format_tags=major_brand"), "isom");
  const std::string backStill = Out("back.png");
  ReferenceFrame(back, 1.0, backStill);
  EXPECT_GT(convtest::Psnr(backStill, Out("ref.png")), 22);
}

// A still at -ss is the picture ffmpeg shows at that time: on a key frame,
// between key frames (decoded from the one before), right before the next
// key frame and among the last pictures, in MP4 and in Matroska.
TEST_F(ConverterPipeline, StillAtTimeIsFfmpegsPicture) {
  struct Still {
    std::string movie, name, at;
    std::vector<std::string> others;  // the neighbours' times
  };
  std::vector<Still> stills;
  std::vector<qxtest::DecodedPicture> references;  // ffmpeg's pictures, made in one run
  for (const char* name : {"gop.mp4", "gop.mkv"}) {
    const std::string movie = Fixture(name);
    for (const double t : {1.01, 1.98, 2.0, 5.9}) {
      char at[32];
      snprintf(at, sizeof at, "%.3f", t);
      Still s{movie, std::string(name) + " at " + at, at, {}};
      const std::string still = Out(s.name + ".png");
      Convert({"-y", "-ss", at, "-i", movie, still});
      references.push_back(qxtest::PictureAt(movie, at, Out(s.name + ".ref.png")));
      // Not a neighbour: the pictures a frame before and after are further off.
      for (const double other : {t - 0.05, t + 0.04}) {
        if (other > 5.95) continue;
        char o[32];
        snprintf(o, sizeof o, "%.3f", other);
        s.others.push_back(o);
        references.push_back(qxtest::PictureAt(movie, o, Out(s.name + ".ref" + o + ".png")));
      }
      stills.push_back(s);
    }
  }
  ASSERT_TRUE(qxtest::DecodePictures(references));
  for (const Still& s : stills) {
    SCOPED_TRACE(s.name);
    const std::string still = Out(s.name + ".png");
    const double same = convtest::Psnr(still, Out(s.name + ".ref.png"));
    EXPECT_GT(same, 40);
    for (const std::string& other : s.others)
      EXPECT_GT(same, convtest::Psnr(still, Out(s.name + ".ref" + other + ".png")) + 3) << other;
  }
}

TEST_F(ConverterPipeline, QxvOptions) {
  const std::string mp4 = Fixture("movie.mp4");
  const std::string qxv = Out("b.qxv");
  // -r halves the rate, -t keeps 1 s, -vk 5 sets the key frames, -an drops the sound.
  Convert({"-i", mp4, "-vcodec", "QXV2-DCT", "-vk", "5", "-r", "15", "-t", "1", "-an", qxv});
  EXPECT_EQ(Probe(qxv, "v:0", "stream=codec_tag_string"), "QXV2");
  EXPECT_EQ(Probe(qxv, "a", "stream=index"), "");
  const std::vector<convtest::Packet> packets = convtest::VideoPackets(qxv);
  ASSERT_EQ(packets.size(), 15u);
  for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].key, i % 5 == 0) << i;

  // -r 60 shows every picture twice; -ss starts half way.
  const std::string fast = Out("fast.qxv");
  Convert({"-i", mp4, "-vcodec", "QXV3-YV12", "-r", "60", "-ss", "1", "-ar", "22050", "-ac", "1", "-as", "16", fast});
  EXPECT_EQ(Probe(fast, "v:0", "stream=codec_tag_string"), "QXV5");
  EXPECT_EQ(Probe(fast, "v:0", "stream=nb_frames"), "60");
  EXPECT_EQ(Probe(fast, "a:0", "stream=sample_rate,channels"), "22050\n1");
  EXPECT_NEAR(PcmSeconds(fast), 1.0, 0.1);

  // -s with fitting: 160x120 into 160x160 lies between bars of 20 rows.
  const std::string fitted = Out("fit.qxv");
  Convert({"-i", mp4, "-vcodec", "QXV2-RGB", "-s", "160x160", "-t", "0.5", fitted});
  EXPECT_EQ(Probe(fitted, "v:0", "stream=width,height"), "160\n160");
  const std::string png = Out("fit.png");
  Convert({"-i", fitted, "-ss", "0.2", png});
  EXPECT_EQ(Shell("convert " + Quote(png) + " -format '%[pixel:p{80,10}]' info:"), "srgb(0,0,0)");
  EXPECT_EQ(Shell("convert " + Quote(png) + " -format '%[pixel:p{80,149}]' info:"), "srgb(0,0,0)");
  EXPECT_NE(Shell("convert " + Quote(png) + " -crop 160x120+0+20 +repage -format '%[fx:mean]' info:"), "0");
}

TEST_F(ConverterPipeline, Mp4OutputsAndBrands) {
  const std::string mp4 = Fixture("movie.mp4");
  const std::string mov = Out("c.mov");
  Convert({"-i", mp4, "-an", "-profile", "1", "-r", "15", "-hwenc", "0", mov});
  EXPECT_EQ(Probe(mov, "", "format_tags=major_brand"), "qt  ");
  EXPECT_EQ(Probe(mov, "v:0", "stream=profile"), "Main");
  EXPECT_EQ(Probe(mov, "a", "stream=index"), "");
  EXPECT_EQ(Probe(mov, "v:0", "stream=nb_read_packets"), "30");
  const std::string small = Out("d.mp4");
  Convert({"-i", mp4, "-s", "80x60", "-ab", "96k", "-ar", "44100", "-ss", "0.5", "-t", "1", small});
  EXPECT_EQ(Probe(small, "v:0", "stream=width,height"), "80\n60");
  EXPECT_EQ(Probe(small, "a:0", "stream=sample_rate"), "44100");
  EXPECT_NEAR(ToDouble(Probe(small, "v:0", "stream=duration")), 1.0, 0.05);
}

TEST_F(ConverterPipeline, StreamCopyReencodesOnlyTheHead) {
  const std::string source = Fixture("movie.qxv");  // key frames at 0, 10, 20, ...
  const std::vector<convtest::Packet> original = convtest::VideoPackets(source);
  ASSERT_EQ(original.size(), 60u);
  const std::string copy = Out("copy.qxv");
  Convert({"-i", source, "-ss", "0.5", "-vcodec", "copy", copy});  // starts on frame 15, a delta frame
  const std::vector<convtest::Packet> packets = convtest::VideoPackets(copy);
  ASSERT_EQ(packets.size(), 45u);
  EXPECT_TRUE(packets[0].key);  // the re-encoded head starts with a key frame
  for (int i = 1; i < 5; ++i) EXPECT_FALSE(packets[i].key) << i;
  // From the source's key frame 20 on, every chunk is a byte copy.
  for (size_t i = 5; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].size, original[i + 15].size) << i;
    EXPECT_EQ(packets[i].key, (i + 15) % 10 == 0) << i;
  }
  EXPECT_EQ(Probe(copy, "v:0", "stream=codec_tag_string"), "QXV7");
  EXPECT_EQ(Probe(copy, "a:0", "stream=sample_rate"), "44100");
  // The copy decodes: its picture at 1 s matches the source's.
  Convert({"-i", copy, "-ss", "0.5", Out("copy.png")});
  Convert({"-i", source, "-ss", "1", Out("source.png")});
  EXPECT_GT(convtest::Psnr(Out("copy.png"), Out("source.png")), 40);

  // A movie without sound gets no sound stream.
  const std::string quiet = Out("quiet.qxv");
  Convert({"-i", Fixture("silent.qxv"), "-vcodec", "copy", "-t", "1", quiet});
  EXPECT_EQ(Probe(quiet, "v:0", "stream=nb_frames"), "30");
  EXPECT_EQ(Probe(quiet, "a:0", "stream=codec_type"), "");
}

TEST_F(ConverterPipeline, Wav) {
  const std::string tone = Fixture("tone.wav");
  const std::string all = Out("all.wav");
  Convert({"-i", tone, all});
  EXPECT_EQ(WavFormat(all), "44100 2 16");
  EXPECT_EQ(Shell("soxi -s " + Quote(all)), "88200");
  EXPECT_EQ(Shell("cmp -s " + Quote(tone) + " " + Quote(all) + " && echo same"), "same");

  const std::string part = Out("part.wav");
  Convert({"-i", tone, "-ss", "0.5", "-t", "1", "-ar", "22050", "-ac", "1", "-as", "8", part});
  EXPECT_EQ(WavFormat(part), "22050 1 8");
  EXPECT_NEAR(ToInt(Shell("soxi -s " + Quote(part))), 22050, 2);
  // -t gives its length to the sample.
  for (const char* t : {"1", "0.3", "0.7"}) {
    const std::string cut = Out("cut.wav");
    Convert({"-y", "-i", tone, "-t", t, cut});
    EXPECT_EQ(ToInt(Shell("soxi -s " + Quote(cut))), std::lround(std::atof(t) * 44100)) << t;
  }
  // The tone keeps its pitch and level.
  EXPECT_NEAR(RoughFrequency(part), 1000, 30);

  // 24-bit sound keeps every sample to its end, whatever the block size
  // leaves of a frame (a 4096-byte block of 24-bit stereo ends inside one).
  struct Deep {
    const char* channels;
    const char* seconds;
  };
  for (const Deep& d : {Deep{"1", "1"}, Deep{"2", "1"}, Deep{"2", "0.731"}}) {
    const std::string label = std::string(d.channels) + " ch " + d.seconds + " s";
    const std::string src = Out("deep_src.wav"), deep = Out("deep.wav");
    Shell("sox -n -r 44100 -b 24 -c " + std::string(d.channels) + " " + Quote(src) + " synth " + d.seconds +
          " sine 440 vol 0.5");
    Convert({"-y", "-i", src, deep});
    EXPECT_EQ(WavFormat(deep), "44100 " + std::string(d.channels) + " 24") << label;
    const std::string want = Shell("soxi -s " + Quote(src));
    EXPECT_EQ(Shell("soxi -s " + Quote(deep)), want) << label;
    EXPECT_EQ(Probe(deep, "a:0", "stream=duration_ts"), want) << label;
  }

  // QX-ADPCM sound becomes 16-bit PCM (also with -as 4).
  const std::string fromQxv = Out("qxv.wav");
  Convert({"-i", Fixture("movie.qxv"), "-as", "4", fromQxv});
  EXPECT_EQ(WavFormat(fromQxv), "44100 2 16");
  EXPECT_NEAR(ToDouble(Shell("soxi -D " + Quote(fromQxv))), 2.0, 0.1);

  // An AAC movie and, after it, a GIF (no sound, passed over) and a WAV.
  const std::string joined = Out("joined.wav");
  Convert({"-i", Fixture("movie.mp4"), "-i", Fixture("anim.gif"), "-i", tone, joined});
  EXPECT_EQ(Shell("soxi -r " + Quote(joined)), "48000");
  EXPECT_NEAR(ToDouble(Shell("soxi -D " + Quote(joined))), 4.0, 0.05);
}

TEST_F(ConverterPipeline, M4a) {
  const std::string m4a = Out("a.m4a");
  Convert({"-i", Fixture("tone.wav"), "-ab", "96k", m4a});
  EXPECT_EQ(Probe(m4a, "a:0", "stream=codec_name,sample_rate,channels"), "aac\n44100\n2");
  EXPECT_NEAR(ToDouble(Probe(m4a, "a:0", "stream=duration")), 2.0, 0.05);
  EXPECT_EQ(Probe(m4a, "v", "stream=index"), "");
  const std::string low = Out("low.wav"), up = Out("up.m4a");
  Convert({"-i", Fixture("tone.wav"), "-ar", "22050", "-ac", "1", low});
  Convert({"-i", low, up});  // 22050 Hz becomes 48000 Hz
  EXPECT_EQ(Probe(up, "a:0", "stream=sample_rate,channels"), "48000\n1");
}

TEST_F(ConverterPipeline, StillPictures) {
  const std::string mp4 = Fixture("movie.mp4");
  const std::string ref = ReferenceFrame(mp4, 1.0, Out("ref.png"));
  const std::string png = Out("s.png"), jpg = Out("s.jpg");
  Convert({"-i", mp4, "-i", Fixture("tone.wav"), "-ss", "1", png});
  Convert({"-i", mp4, "-ss", "1", jpg});
  EXPECT_EQ(Shell("identify -format '%m %wx%h' " + Quote(png)), "PNG 160x120");
  EXPECT_EQ(Shell("identify -format '%m %wx%h' " + Quote(jpg)), "JPEG 160x120");
  EXPECT_GT(convtest::Psnr(png, ref), 40);
  EXPECT_GT(convtest::Psnr(jpg, ref), 22);
  // -aspect without -s leaves the picture as decoded.
  const std::string aspect = Out("aspect.png");
  Convert({"-i", mp4, "-ss", "1", "-aspect", "4:1", aspect});
  EXPECT_EQ(Shell("identify -format '%wx%h' " + Quote(aspect)), "160x120");
  // A GIF gives its composed frame due at -ss: 0.25 s falls in the blue frame.
  const std::string blue = Out("blue.png");
  Convert({"-i", Fixture("anim.gif"), "-ss", "0.25", blue});
  EXPECT_EQ(Shell("convert " + Quote(blue) + " -format '%[pixel:p{5,5}]' info:"), "srgb(0,0,255)");
  // Past the end.
  Result r = RunParser({"-i", mp4, "-ss", "5", Out("late.png")});
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out.rfind("Illegal Start Time 5.000000 > ", 0), 0u) << r.out;
  EXPECT_FALSE(Exists(Out("late.png")));
}

// Reads the loop count of the NETSCAPE block (-1 without one) and the global
// colour table of a GIF file.
int GifLoopCount(const std::string& bytes) {
  const size_t at = bytes.find("NETSCAPE2.0\x03\x01");
  if (at == std::string::npos) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at + 13);
  return p[0] | p[1] << 8;
}

// A GIF as ImageMagick and ffprobe read it: "plays=P delays=D*N... frames=F"
// with the runs of equal delays (1/100 s) in order. ImageMagick counts plays:
// the file's loop count and the first play (0 stays endless).
std::string GifFacts(const std::string& gif) {
  std::string facts =
      "plays=" + Shell(convtest::Identify() + " -verbose " + Quote(gif + "[0]") + " | sed -n 's/^ *Iterations: *//p'");
  std::istringstream delays(Shell(convtest::Identify() + " -format '%T ' " + Quote(gif)));
  std::string runs;
  int last = -1, count = 0;
  for (int d; delays >> d;) {
    if (d != last && count > 0) {
      runs += " " + std::to_string(last) + "*" + std::to_string(count);
      count = 0;
    }
    last = d;
    ++count;
  }
  if (count > 0) runs += " " + std::to_string(last) + "*" + std::to_string(count);
  return facts + " delays=" + runs.substr(std::min<size_t>(1, runs.size())) +
         " frames=" + Probe(gif, "v:0", "stream=nb_read_packets");
}

TEST_F(ConverterPipeline, AnimatedGif) {
  const std::string mp4 = Fixture("movie.mp4");
  const std::string gif = Out("a.gif");
  Convert({"-i", mp4, "-r", "10", "-s", "80x60", gif});
  // 2 s at 10 fps, endless without -loop.
  EXPECT_EQ(GifFacts(gif), "plays=0 delays=10*20 frames=20");
  EXPECT_EQ(Shell("identify -format '%wx%h\\n' " + Quote(gif) + " | head -1"), "80x60");
  const std::string bytes = ReadText(gif);
  EXPECT_EQ(GifLoopCount(bytes), 0);
  // The header: 0xF7, and the web-safe cube of 216 colours then 40 black.
  ASSERT_GT(bytes.size(), 13u + 768u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[10]), 0xF7);
  for (int i = 0; i < 256; ++i) {
    const auto* c = reinterpret_cast<const unsigned char*>(bytes.data() + 13 + 3 * i);
    const int r = i < 216 ? i / 36 * 51 : 0, g = i < 216 ? i / 6 % 6 * 51 : 0, b = i < 216 ? i % 6 * 51 : 0;
    ASSERT_EQ(c[0], r) << i;
    ASSERT_EQ(c[1], g) << i;
    ASSERT_EQ(c[2], b) << i;
  }
  // A picture of ffmpeg's frame at the same time, seen through the fixed
  // table, stays close to it.
  Shell("convert " + Quote(gif) + "[10] " + Quote(Out("g10.png")));
  Shell("ffmpeg -nostdin -v error -y -ss 1 -i " + Quote(mp4) + " -frames:v 1 -s 80x60 " + Quote(Out("r10.png")));
  EXPECT_GT(convtest::Psnr(Out("g10.png"), Out("r10.png")), 18);

  const std::string looped = Out("loop.gif");
  Convert({"-i", Fixture("anim.gif"), "-loop", "3", "-r", "1000", looped});
  EXPECT_EQ(GifLoopCount(ReadText(looped)), 3);
  // -r 1000 is written at 50 fps, 2/100 s a frame (browsers slow shorter
  // delays down to 1/10 s): the 0.5 s input gives 25 frames.
  EXPECT_EQ(GifFacts(looped), "plays=4 delays=2*25 frames=25");
  // A GIF input with the delays 10, 10, 30 paced at 20 fps; -loop 0 is endless.
  const std::string paced = Out("paced.gif");
  Convert({"-i", Fixture("anim.gif"), "-r", "20", "-loop", "0", paced});
  EXPECT_EQ(GifLoopCount(ReadText(paced)), 0);
  EXPECT_EQ(GifFacts(paced), "plays=0 delays=5*10 frames=10");
  // -loop 1 repeats once: two plays.
  const std::string twice = Out("twice.gif");
  Convert({"-i", Fixture("anim.gif"), "-loop", "1", twice});
  EXPECT_EQ(GifLoopCount(ReadText(twice)), 1);
  // Without -r a GIF input keeps its own pictures and delays.
  EXPECT_EQ(GifFacts(twice), "plays=2 delays=10*2 30*1 frames=3");
  EXPECT_EQ(Shell("convert " + Quote(paced) + "[9] -format '%[pixel:p{5,5}]' info:"), "srgb(0,0,255)");
}

// GIF frame delays as ImageMagick reads them: a movie keeps its rate on
// average with no delay below 2/100 s, and a GIF input keeps its own delays.
TEST_F(ConverterPipeline, GifDelaysKeepTheTime) {
  struct Case {
    const char* label;
    std::string make;  // shell command writing $OUT
    std::vector<std::string> options;
    std::string delays;  // the delays in order, or "" to check only the sum
    int total;           // 1/100 s
    int frames;
  };
  const std::string clip = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:d=2:r=";
  const Case cases[] = {
      {"30 fps", clip + "30 -pix_fmt yuv420p \"$OUT\"", {}, "", 200, 60},
      {"60 fps", clip + "60 -pix_fmt yuv420p \"$OUT\"", {}, "", 200, 100},
      {"24 fps", clip + "24 -pix_fmt yuv420p \"$OUT\"", {}, "", 200, 48},
      {"60 fps -r 30", clip + "60 -pix_fmt yuv420p \"$OUT\"", {"-r", "30"}, "", 200, 60},
      {"GIF 10 15 7",
       "convert -size 32x24 -delay 10 xc:red -delay 15 xc:lime -delay 7 xc:blue gif:\"$OUT\"",
       {},
       "10 15 7",
       32,
       3},
  };
  for (const Case& c : cases) {
    const bool gifIn = c.make.rfind("convert", 0) == 0;
    const std::string src = Out(gifIn ? "d_src.gif" : "d_src.mp4"), gif = Out("d.gif");
    Shell("OUT=" + Quote(src) + "; " + c.make);
    std::vector<std::string> args = {"-y", "-i", src};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(gif);
    Convert(args);
    std::istringstream in(Shell(convtest::Identify() + " -format '%T ' " + Quote(gif)));
    std::string order;
    int total = 0, frames = 0, shortest = 1 << 30;
    for (int d; in >> d; ++frames) {
      total += d;
      shortest = std::min(shortest, d);
      order += (order.empty() ? "" : " ") + std::to_string(d);
    }
    EXPECT_EQ(total, c.total) << c.label << ": " << order;
    EXPECT_EQ(frames, c.frames) << c.label;
    EXPECT_GE(shortest, 2) << c.label;
    if (!c.delays.empty()) {
      EXPECT_EQ(order, c.delays) << c.label;
    }
  }
}

TEST_F(ConverterPipeline, InputsJoinedAndMapped) {
  const std::string mp4 = Fixture("movie.mp4"), tone = Fixture("tone.wav");
  // Video of input 0, sound of input 1 (1000 Hz, not the movie's 440 Hz).
  const std::string mapped = Out("mapped.mp4");
  Convert({"-i", mp4, "-i", tone, "-map", "0:0", "-map", "1:1", mapped});
  Shell("ffmpeg -nostdin -v error -y -i " + Quote(mapped) + " " + Quote(Out("mapped.wav")));
  EXPECT_NEAR(RoughFrequency(Out("mapped.wav")), 1000, 30);
  // Two movies one after the other, cut by -ss and -t across the join.
  const std::string joined = Out("joined.qxv");
  Convert({"-i", mp4, "-i", Fixture("movie.webm"), "-ss", "1.5", "-t", "1", "-vcodec", "QXV3-DCT", joined});
  EXPECT_EQ(Probe(joined, "v:0", "stream=nb_frames"), "30");
  // The DirectShow-path reader (VP9): every picture and the sound.
  const std::string webm = Out("webm.qxv");
  Convert({"-i", Fixture("movie.webm"), webm});
  EXPECT_EQ(Probe(webm, "v:0", "stream=nb_frames"), "25");
  Convert({"-i", webm, Out("webm.wav")});  // QX-ADPCM, read back by the converter
  EXPECT_NEAR(ToDouble(Shell("soxi -D " + Quote(Out("webm.wav")))), 1.0, 0.1);
}

TEST_F(ConverterPipeline, FailuresLoseNothing) {
  const std::string mp4 = Fixture("movie.mp4"), tone = Fixture("tone.wav");
  // An existing output is kept without -y.
  const std::string existing = Out("exists.qxv");
  Shell("echo keep > " + Quote(existing));
  Result r = RunParser({"-i", mp4, existing});
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out, "Output File Already Exist(" + existing + ")\n");
  EXPECT_EQ(ReadText(existing), "keep\n");
  // The output may not be an input, even with -y, nor a link to one.
  const std::string copy = Out("in.mp4");
  Shell("cp " + Quote(mp4) + " " + Quote(copy));
  r = RunParser({"-y", "-i", copy, "-i", tone, copy});
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out, "Output File Same As Input(" + copy + ")\n");
  EXPECT_EQ(ReadText(copy), ReadText(mp4));
  const std::string link = Out("link.wav");
  ASSERT_EQ(symlink(copy.c_str(), link.c_str()), 0);
  r = RunParser({"-y", "-i", copy, link});
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out, "Output File Same As Input(" + link + ")\n");
  EXPECT_EQ(ReadText(copy), ReadText(mp4));
  // A start beyond the list leaves no partial output.
  r = RunParser({"-i", mp4, "-ss", "2", Out("late.qxv")});
  EXPECT_EQ(r.out, "Illegal Start Time 2.00 Sec\n");
  EXPECT_EQ(r.code, -1);
  EXPECT_FALSE(Exists(Out("late.qxv")));
  r = RunParser({"-i", Fixture("anim.gif"), "-ss", "0.5", Out("late.gif")});
  EXPECT_EQ(r.out, "Illegal Start Time 0.50 Sec\n");
  EXPECT_FALSE(Exists(Out("late.gif")));

  // Inputs that lack what the output needs; the output (the last argument,
  // named here) is not created.
  const std::string gif = Fixture("anim.gif"), qxv = Fixture("movie.qxv"), silent = Fixture("silent.qxv");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"-i", tone, "x.qxv"}, "No File Have Video Track\n"},
      {{"-i", tone, "-map", "0:0", "x.qxv"}, "No Video Track(" + tone + ")\n"},
      // Input 1 named for its sound has none.
      {{"-i", mp4, "-i", silent, "-map", "0:0", "-map", "1:1", "x.qxv"}, "No Audio Track(" + silent + ")\n"},
      {{"-i", gif, "-i", tone, "x.wav"}, "No Audio Track (" + gif + ")\n"},
      {{"-i", tone, "x.png"}, "No Video Track (" + tone + ")\n"},
      {{"-i", gif, "-i", tone, "x.gif"}, "No Video Track(" + tone + ")\n"},
      // Stream copy reads QXV movies only, all of one coding and size.
      {{"-i", mp4, "-vcodec", "copy", "x.qxv"}, "Open Failed (" + mp4 + ")\n"},
      {{"-i", qxv, "-i", silent, "-vcodec", "copy", "x.qxv"}, "Different Video Format(" + silent + ")\n"},
      // -ss equal to the duration passes the test, but no picture comes.
      {{"-i", gif, "-ss", "0.5", "x.jpg"}, "Can't Get Video (" + gif + ")\n"},
      {{"-i", mp4, "-ss", "2", "x.png"}, "Can't Get Video (" + mp4 + ")\n"},
  };
  for (Case c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    c.args.back() = Out(c.args.back());
    r = RunParser(c.args);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(Exists(c.args.back()));
  }
  // An output that cannot be created.
  r = RunParser({"-i", tone, "/nonexistent/dir/x.wav"});
  EXPECT_EQ(r.out, "Output File Open Error (/nonexistent/dir/x.wav)");
  EXPECT_EQ(r.code, -1);
}

// The names in a folder, a link shown with its target ("a -> b"), sorted.
std::string FolderContents(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (entry.is_symlink()) name += " -> " + std::filesystem::read_symlink(entry.path()).string();
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// A write that fails ends the run with its message and exit status 255 (-1)
// and leaves no partial output. Three ways to fail: the output is a link to
// /dev/full, where the open succeeds and every write fails with ENOSPC (the
// link stays, and /dev/full with it); a file size limit that the output
// reaches part way; a folder that does not exist.
TEST_F(ConverterPipeline, WriteFailuresLeaveNothing) {
  if (!qxtest::HaveProgram("prlimit")) QX_SKIP_WITHOUT_TOOL("prlimit");
  enum How { kFullDevice, kSizeLimit, kNoFolder };
  struct Case {
    How how;
    std::string name;
    std::vector<std::string> args;
    long limit;
    std::string message;  // "%s" stands for the output path
  };
  const std::string mp4 = Fixture("movie.mp4");
  const std::vector<Case> cases = {
      {kFullDevice, "a.wav", {"-i", mp4}, 0, "Audio Write Error\n"},  // a short WAV write
      // All of the sound fits the stream's buffer: finishing the file fails.
      {kFullDevice, "b.wav", {"-i", mp4, "-t", "0.01"}, 0, "Audio Write Error\n"},
      {kFullDevice, "c.qxv", {"-i", mp4}, 0, "Open Failed (%s)\n"},
      {kFullDevice, "d.mp4", {"-i", mp4}, 0, "Open Failed (%s)\n"},
      {kFullDevice, "e.m4a", {"-i", mp4}, 0, "Output File Open Error (%s)"},
      {kFullDevice, "f.jpg", {"-i", mp4, "-ss", "1"}, 0, "Image File Output Error (%s)\n"},
      {kFullDevice, "g.png", {"-i", mp4}, 0, "Image File Output Error (%s)\n"},
      // Enough H.264 that the muxer writes while frames still come.
      {kSizeLimit,
       "h.mp4",
       {"-i", mp4, "-an", "-s", "640x480", "-b", "50M", "-r", "120"},
       300000,
       "Video Write Error\n"},
      {kSizeLimit, "i.m4a", {"-i", mp4}, 20000, "Audio Write Error\n"},
      {kSizeLimit, "j.wav", {"-i", mp4}, 100000, "Audio Write Error\n"},
      // The movie writer's buffer takes every frame: closing the file fails,
      // unless the run outlasts the buffer's drain interval (a busy machine);
      // then the write after the failed drain says so (see below).
      {kSizeLimit, "k.qxv", {"-i", mp4}, 150000, "Output File Write Error(%s)\n"},
      {kSizeLimit, "l.gif", {"-i", mp4}, 100000, "Output File Write Error(%s)\n"},
      {kSizeLimit, "m.png", {"-i", mp4}, 3000, "Image File Output Error (%s)\n"},
      {kNoFolder, "n.gif", {"-i", mp4}, 0, "Output File Open Error (%s)\n"},
      {kNoFolder, "o.qxv", {"-i", mp4}, 0, "Open Failed (%s)\n"},
      {kNoFolder, "p.mp4", {"-i", mp4}, 0, "Open Failed (%s)\n"},
      {kNoFolder, "q.m4a", {"-i", mp4}, 0, "Output File Open Error (%s)"},
      {kNoFolder, "r.jpg", {"-i", mp4}, 0, "Image File Output Error (%s)\n"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Out(c.name + ".d");
    std::filesystem::create_directory(folder);
    const std::string out = folder + (c.how == kNoFolder ? "/missing/" : "/") + c.name;
    if (c.how == kFullDevice) {
      ASSERT_EQ(symlink("/dev/full", out.c_str()), 0);
      c.args.push_back("-y");  // the link counts as an existing output
    }
    c.args.push_back(out);
    const Result run = convtest::RunProgram(c.args, c.limit);
    EXPECT_EQ(run.code, 255);
    const size_t at = c.message.find("%s");
    const std::string expected = at == std::string::npos ? c.message : c.message.replace(at, 2, out);
    // The QXV writer drains its buffer on its own thread once data has
    // waited half a second: when that comes before the end, the next write
    // of either stream meets the failure.
    const bool drainedEarly =
        c.name == "k.qxv" && (run.out == "Audio Write Error\n" || run.out == "Video Write Error\n");
    if (!drainedEarly) {
      EXPECT_EQ(run.out, expected);
    }
    EXPECT_EQ(FolderContents(folder), c.how == kFullDevice ? c.name + " -> /dev/full" : "");
  }
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A frame that the engine cannot decode repeats the picture before it. At
// the start point no picture has been read: nothing is repeated, and the
// black picture of the failed frame stands in.
TEST_F(ConverterPipeline, UndecodableFrames) {
  const std::string source = Fixture("movie.qxv");  // key frames at 0, 10, 20, ...
  const std::vector<convtest::Packet> packets = convtest::VideoPackets(source);
  ASSERT_EQ(packets.size(), 60u);
  ASSERT_TRUE(packets[30].key);
  // Frame 30 spoilt: frames 30 to 39 have no picture of their own.
  const std::string broken = Out("broken.qxv");
  Shell("cp " + Quote(source) + " " + Quote(broken));
  {
    std::fstream f(broken, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(packets[30].pos);
    const std::string junk(static_cast<size_t>(packets[30].size), '\xFF');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    ASSERT_TRUE(f.good());
  }
  auto mean = [](const std::string& png) { return Shell("convert " + Quote(png) + " -format '%[fx:mean]' info:"); };
  // Started on frame 30.
  Convert({"-i", broken, "-ss", "1", Out("first.png")});
  EXPECT_EQ(mean(Out("first.png")), "0");
  // Reached from frame 27 and copied losslessly: output frames 2, 3 and 4
  // (source frames 29, 30, 31) are all frame 29's picture.
  const std::string copy = Out("repeat.qxv");
  Convert({"-i", broken, "-ss", "0.9", "-t", "0.2", "-vcodec", "QXV2-RGB", "-an", copy});
  const std::string ref = Out("ref29.png");
  Convert({"-i", source, "-ss", "0.983", ref});
  EXPECT_NE(mean(ref), "0");
  for (const char* t : {"0.083", "0.117", "0.15"}) {
    const std::string png = Out(std::string("out") + t + ".png");
    Convert({"-i", copy, "-ss", t, png});
    EXPECT_EQ(convtest::Psnr(png, ref), 1000) << t;
  }
  // Its neighbour differs: the pictures above are repeats.
  Convert({"-i", copy, "-ss", "0.05", Out("out28.png")});
  EXPECT_LT(convtest::Psnr(Out("out28.png"), ref), 60);
}

}  // namespace
