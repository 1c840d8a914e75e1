// The planar picture path of the QXV export: when a segment takes its
// pictures as YUV planes, and that its output matches the 32-bit path's and
// ffmpeg's own pictures of a BT.709 HD and a BT.601 SD source.
#include <array>

#include "cutter/export/segment.h"
#include "tests/cutter/export/export_test_support.h"

namespace qx::cutter::exporttest {
namespace {

// Mean B, G and R of a BGRA picture.
std::array<double, 3> MeanLevels(const std::vector<uint8_t>& p) {
  // Value-initialised to zero, because the loop below only adds to it.
  std::array<double, 3> sum{};
  const size_t n = p.size() / 4;
  // Only the first three bytes of each four are summed, so the fourth (alpha) has no influence on
  // the levels.
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) sum[k] += p[i * 4 + k];
  // An empty picture divides by 1 and gives zeros instead of NaN.
  for (double& s : sum) s /= n > 0 ? static_cast<double>(n) : 1.0;
  return sum;
}

class PlanarExport : public ExportFixture {
 protected:
  // A 2 s clip of testsrc2 at 25 fps with the given size, matrix and container.
  static std::string Source(const std::string& name, int w, int h, const std::string& matrix, const std::string& space,
                            const std::string& format) {
    // The scale filter converts the samples to `matrix`, while -colorspace only labels the stream
    // with `space`. The two must name the same matrix (bt601 goes with smpte170m), or decoders
    // would turn the planes into wrong colours.
    const std::string recipe = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                               std::to_string(h) +
                               ":rate=25:duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                               "-ac 2 -vf scale=out_color_matrix=" +
                               matrix + ":out_range=tv -c:v libx264 -pix_fmt yuv420p -colorspace " + space +
                               " -g 10 -c:a aac -shortest -f " + format + " \"$OUT\"";
    return qxtest::MakeFixture("cutter-export", name, recipe);
  }
  CutItemInfo SizedItem(const std::string& path, int kind, int w, int h) {
    CutItemInfo i = Item(path, kind);
    i.width = w;
    i.height = h;
    return i;
  }
};

// Calls UseYuvInput directly on a hand-filled context, with no export run, and reads the choice
// back from picture.pixelFormat: 1 for planes, 0 for 32-bit pictures. The first three rows are the
// accepted combinations; each later row changes one thing that must rule planes out. 4:2:0 chroma
// has half the rows, so a height of 361 does not divide evenly.
TEST_F(PlanarExport, SegmentsTakePlanesOnlyWhereThePicturesReachTheEncoderUnchanged) {
  struct Case {
    const char* what;
    int kind, codec, w, h;
    bool trim, brightness, otherSize;
    int want;
  } cases[] = {
      {"DCT codec, system reader", kKindDirectShow, 6, 640, 360, false, false, false, 1},
      {"DCT+ codec, media reader", kKindMediaFoundation, 7, 640, 360, false, false, false, 1},
      {"first-layout DCT, AVI", kKindDirectShowAvi, 2, 640, 360, false, false, false, 1},
      {"raw 4:2:0 codec", kKindDirectShow, 4, 640, 360, false, false, false, 0},
      {"RGB codec", kKindDirectShow, 5, 640, 360, false, false, false, 0},
      {"QXV item (engine reader)", kKindQxv, 6, 640, 360, false, false, false, 0},
      {"trimming on", kKindDirectShow, 6, 640, 360, true, false, false, 0},
      {"brightness adjustment", kKindDirectShow, 6, 640, 360, false, true, false, 0},
      {"second item of another size", kKindDirectShow, 6, 640, 360, false, false, true, 0},
      {"odd height", kKindDirectShow, 6, 640, 361, false, false, false, 0},
  };
  for (const Case& k : cases) {
    // Settings belong to the fixture and outlive a pass, so they are reset before each case sets
    // its own switches.
    settings.LoadDefaultSettings();
    settings.config.trimmingOn = k.trim ? 1 : 0;
    settings.config.adjustOn[kBrightness] = k.brightness ? 1 : 0;
    // There are two items in every case; only the other-size case makes the second one differ, at
    // 320x240.
    std::vector<CutItemInfo> items = {SizedItem("a", k.kind, k.w, k.h),
                                      SizedItem("b", k.kind, k.otherSize ? 320 : k.w, k.otherSize ? 240 : k.h)};
    auto in = Inputs(items);
    SegmentEncoder enc(job, *in);
    SegmentEncodeContext c;
    c.span.startItem = 0;
    // The span has to reach item 1, or the other-size case would never see its second item.
    c.span.endItem = 1;
    // Trimming is set here as well as in the settings above, so both places agree for the case.
    c.picture.trim.on = k.trim;
    // Output size equals the first item's size, so scaling is not what decides a case.
    c.picture.outWidth = k.w;
    c.picture.outHeight = k.h;
    enc.UseYuvInput(&c, k.codec);
    EXPECT_EQ(c.picture.pixelFormat, k.want) << k.what;
  }
}

// Each source exported through the planar path and through the 32-bit path
// (trimming to the whole picture keeps a segment on 32-bit pictures).
TEST_F(PlanarExport, OutputMatchesTheRgbPathAndFfmpegOnHdAndSdSources) {
  struct Case {
    const char* what;
    std::string path;
    int kind, w, h;
  } cases[] = {
      {"BT.709 HD, system reader", Source("hd709.mp4", 1280, 720, "bt709", "bt709", "mp4"), kKindDirectShow, 1280, 720},
      {"BT.709 HD, media reader", Source("hd709.mp4", 1280, 720, "bt709", "bt709", "mp4"), kKindMediaFoundation, 1280,
       720},
      {"BT.601 SD MKV, media reader", Source("sd601.mkv", 720, 480, "bt601", "smpte170m", "matroska"),
       kKindMediaFoundation, 720, 480},
  };
  // 1.6 s at 25 fps gives the 40 frames expected below.
  const double start = 0.2, end = 1.8;
  for (const Case& k : cases) {
    ASSERT_FALSE(k.path.empty()) << k.what;
    std::string out[2];
    // Pass 0 writes the planar output and pass 1 the 32-bit one; out[], m[] and ours[] keep that
    // order.
    for (int rgb = 0; rgb < 2; ++rgb) {
      // Also clears the trimming left by the previous case's second pass, which would put this
      // planar pass on 32-bit pictures.
      settings.LoadDefaultSettings();
      if (rgb) {
        settings.config.trimmingOn = 1;
        settings.config.trimX = 0;
        settings.config.trimY = 0;
        settings.config.trimWidth = k.w;
        settings.config.trimHeight = k.h;
      }
      // The kind keeps the two HD cases' files apart, since their widths are equal.
      out[rgb] = scratch.File(std::string(rgb ? "rgb" : "planar") + std::to_string(k.kind) + "-" + std::to_string(k.w) +
                              ".qxv");
      ASSERT_TRUE(Run(Inputs({SizedItem(k.path, k.kind, k.w, k.h)}), out[rgb], start, end)) << k.what;
      EXPECT_TRUE(host.messages.empty()) << k.what;
    }
    const Probe planar = ProbeFile(out[0]), rgb = ProbeFile(out[1]);
    EXPECT_EQ(planar.width, k.w) << k.what;
    EXPECT_EQ(planar.height, k.h) << k.what;
    EXPECT_NEAR(planar.frames, 40, 1) << k.what;
    EXPECT_EQ(planar.frames, rgb.frames) << k.what;
    CMovieFile m[2];
    for (int i = 0; i < 2; ++i) ASSERT_EQ(m[i].OpenRead(out[i].c_str(), 3), kMovieOpenOk) << k.what;
    // These fall on output frames 3, 18 and 33. With the start mark at frame 5, they are source
    // frames 8, 23 and 38.
    for (double t : {0.12, 0.72, 1.32}) {
      std::vector<uint8_t> ours[2];
      for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(m[i].Seek(t));
        ours[i].resize(static_cast<size_t>(k.w) * k.h * 4);
        ASSERT_EQ(m[i].GetFrame(ours[i].data()), 1);
      }
      // Output time 0 is the start mark, so the source is read at start + t.
      const auto theirs = FfmpegFrame(k.path, start + t, scratch.path());
      const double toRgb = Psnr(ours[0], ours[1]), toFfmpeg = Psnr(ours[0], theirs),
                   rgbToFfmpeg = Psnr(ours[1], theirs);
      EXPECT_GT(toRgb, 40.0) << k.what << " at " << t;
      EXPECT_GT(toFfmpeg, 30.0) << k.what << " at " << t;
      // A relative bound: if the 32-bit path reaches 36.0 dB, the planar one must exceed 35.5.
      EXPECT_GT(toFfmpeg, rgbToFfmpeg - 0.5) << k.what << " at " << t;
      // Colour levels: the planar output is no further from ffmpeg's than
      // the 32-bit output (a matrix or flavour mix-up moves them by several).
      const auto a = MeanLevels(ours[0]), r = MeanLevels(ours[1]), b = MeanLevels(theirs);
      // If the 32-bit mean is 1.2 off ffmpeg's, the planar mean may be 1.7 off. The fixed 3.5
      // limit still catches a shift that both paths share.
      for (int c = 0; c < 3; ++c) {
        EXPECT_LE(std::abs(a[c] - b[c]), std::abs(r[c] - b[c]) + 0.5) << k.what << " at " << t << " channel " << c;
        EXPECT_NEAR(a[c], b[c], 3.5) << k.what << " at " << t << " channel " << c;
      }
      std::printf(
          "%s t=%.2f: PSNR planar/rgb %.2f, planar/ffmpeg %.2f, rgb/ffmpeg %.2f; BGR %.2f %.2f %.2f vs %.2f %.2f "
          "%.2f\n",
          k.what, t, toRgb, toFfmpeg, rgbToFfmpeg, a[0], a[1], a[2], b[0], b[1], b[2]);
    }
    for (auto& mm : m) mm.Close();
  }
}

}  // namespace
}  // namespace qx::cutter::exporttest
