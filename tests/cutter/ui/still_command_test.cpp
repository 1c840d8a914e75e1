// The still-picture commands offscreen, through their command ids: the
// picture at the current position with trimming on, measured against
// ffmpeg's own frame at that time with the same crop; the clipboard's DIB;
// the format dialog, the chooser's extension and the overwrite question; the
// aspect ratio's width; a target that cannot be written.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/select_dialog.h"
#include "cutter/ui/still_commands.h"
#include "engine/media/sound/audio_sink.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "ui/clipboard.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

TEST(StillCommandRules, EnableRuleAndAspectWidth) {
  CutList list;
  EXPECT_FALSE(StillCommandEnabled(list));
  for (int streams : {kStreamVideo | kStreamAudio, kStreamAudio}) {
    CutItemInfo i;
    i.path = "item";
    i.kind = kKindMediaFoundation;
    i.sourceEnd = i.sourceLength = 2.0;
    i.streams = streams;
    i.width = 64;
    i.height = 48;
    list.AddItem(i);
  }
  list.current = -1;
  EXPECT_FALSE(StillCommandEnabled(list)) << "no current item";
  list.current = 0;
  EXPECT_TRUE(StillCommandEnabled(list));
  list.current = 1;
  EXPECT_FALSE(StillCommandEnabled(list)) << "sound only";

  struct {
    int h;
    double x, y;
    int w;
  } cases[] = {{240, 16, 9, 426}, {480, 4, 3, 640}, {1, 1, 3, 1}, {240, 0, 9, 1}, {240, 16, 0, 1}};
  for (const auto& c : cases) EXPECT_EQ(AspectWidth(c.h, c.x, c.y), c.w) << c.h << " " << c.x << ":" << c.y;
}

class CutterStill : public ::testing::TestWithParam<const char*> {
 protected:
  static constexpr int kCropX = 100, kCropY = 60, kCropW = 320, kCropH = 240;
  static constexpr double kAt = 1.0;  // frame 25

  void SetUp() override {
    if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
    // 640 x 480 with a key frame every 10 frames: the picture at 1 s is
    // decoded from the key frame at 0.8 s.
    const std::string name = GetParam();
    const std::string src =
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=640x480:rate=25:duration=2 -pix_fmt yuv420p -g 10 ";
    // H.264 in MP4 tagged BT.709 with B-frames; VP9 in WebM, untagged.
    const std::string recipe =
        name == "still.mp4"
            ? src + "-c:v libx264 -bf 2 -colorspace bt709 -color_primaries bt709 -color_trc bt709 -f mp4 \"$OUT\""
            : src + "-c:v libvpx-vp9 -b:v 2M -deadline realtime -f webm \"$OUT\"";
    movie = qxtest::MakeFixture("cutter-still", name, recipe);
    ASSERT_FALSE(movie.empty());
    auto app = std::make_unique<CQXVEditApp>();
    app->soundSink = [] { return std::make_unique<FakeAudioSink>(); };
    ASSERT_TRUE(h.Start(std::move(app)));
    view = h.App<CQXVEditApp>().View();
    view->GetDocument()->OpenMovie(movie);
    ASSERT_EQ(view->Session().List().Count(), 1);
    CutterConfig& c = h.App<CQXVEditApp>().settings.config;
    c.trimmingOn = 1;
    c.trimX = kCropX;
    c.trimY = kCropY;
    c.trimWidth = kCropW;
    c.trimHeight = kCropH;
    view->GetDocument()->ApplyCrop();
    view->MoveTo(kAt);
  }

  // ffmpeg's frame at kAt with the same crop, top-down BGRA.
  std::vector<uint8_t> Reference() {
    const std::string raw = scratch.File("ref.bgra");
    char cmd[512];
    std::snprintf(cmd, sizeof cmd,
                  "ffmpeg -v error -nostdin -y -ss %.3f -i \"%s\" -frames:v 1 -vf crop=%d:%d:%d:%d -pix_fmt bgra "
                  "-f rawvideo \"%s\"",
                  kAt, movie.c_str(), kCropW, kCropH, kCropX, kCropY, raw.c_str());
    if (qxtest::RunCommand(cmd) != 0) return {};
    std::ifstream f(raw, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }

  // Runs the file command with the format index and the typed name.
  void SaveAs(int format, const std::string& typed) {
    h.Dialogs().On(360).Select(kIdcSelectList, format).Ok();
    h.Prompts().AnswerPath(typed);
    ASSERT_TRUE(h.Command(kCmdStillFile));
  }

  ProgramHarness h{"cutter"};
  qxtest::ScratchDir scratch{"cutter-still"};
  std::string movie;
  CQXVEditView* view = nullptr;
};

TEST_P(CutterStill, FileAndClipboardMatchFfmpegsFrame) {
  EXPECT_TRUE(h.State(kCmdStillClipboard).enabled);
  EXPECT_TRUE(h.State(kCmdStillFile).enabled);

  // PNG: the dialog, ".png" added to the typed name, the pixels.
  h.Dialogs()
      .On(360)
      .Run([](qxui::Dialog& d) {
        EXPECT_EQ(d.Text(), kStillFileCaption);
        EXPECT_EQ(d.Item(kIdcSelectPrompt).Text(), kChooseFormatText);
        ASSERT_EQ(d.Item(kIdcSelectList).Count(), 3);
        EXPECT_EQ(d.Item(kIdcSelectList).ItemText(0), "jpg形式");
        EXPECT_EQ(d.Item(kIdcSelectList).ItemText(2), "bmp形式");
        EXPECT_EQ(d.Item(kIdcSelectList).CurSel(), 0);
      })
      .Select(kIdcSelectList, kStillPng)
      .Ok();
  const std::string typed = scratch.File("name");
  h.Prompts().AnswerPath(typed);
  ASSERT_TRUE(h.Command(kCmdStillFile));
  EXPECT_TRUE(MessageTexts(h).empty());
  ASSERT_EQ(h.Prompts().Records().at(0).text, kNewPictureName);
  DecodedPicture png;
  ASSERT_EQ(DecodePicture(typed + ".png", &png), kPictureOk);
  ASSERT_EQ(png.width, kCropW);
  ASSERT_EQ(png.height, kCropH);
  const std::vector<uint8_t> ref = Reference();
  ASSERT_EQ(ref.size(), png.Bytes());
  int maxDiff = 0;
  const double psnr = Psnr(png.pixels.get(), ref.data(), size_t(kCropW) * kCropH, &maxDiff);
  std::printf("%s: still PNG vs ffmpeg -ss %.2f crop: PSNR %.2f dB, max difference %d\n", GetParam(), kAt, psnr,
              maxDiff);
  EXPECT_GT(psnr, 35.0);

  // The clipboard: a 40-byte header, 24 bits, the same pixels bottom-up.
  h.Prompts().Clear();
  ASSERT_TRUE(h.Command(kCmdStillClipboard));
  EXPECT_TRUE(MessageTexts(h).empty());
  std::vector<uint8_t> dib;
  ASSERT_EQ(qxui::GetClipboardDib(&dib), qxui::kClipboardOk);
  ASSERT_GE(dib.size(), 40u);
  EXPECT_EQ(dib[0], 40);
  EXPECT_EQ(dib[14], 24);
  DecodedPicture clip;
  ASSERT_EQ(DecodeDib(dib.data(), dib.size(), 0, &clip), kPictureOk);
  ASSERT_EQ(clip.width, kCropW);
  ASSERT_EQ(clip.height, kCropH);
  EXPECT_EQ(Psnr(clip.pixels.get(), png.pixels.get(), size_t(kCropW) * kCropH, &maxDiff), 99) << maxDiff;

  // Aspect 16:9: 426 x 240 on the clipboard and in JPEG and BMP files.
  CutterConfig& c = h.App<CQXVEditApp>().settings.config;
  c.aspectOn = 1;
  c.aspectWidth = 16;
  c.aspectHeight = 9;
  ASSERT_TRUE(h.Command(kCmdStillClipboard));
  ASSERT_EQ(qxui::GetClipboardDib(&dib), qxui::kClipboardOk);
  ASSERT_EQ(DecodeDib(dib.data(), dib.size(), 0, &clip), kPictureOk);
  EXPECT_EQ(clip.width, 426);
  EXPECT_EQ(clip.height, 240);
  for (int format : {kStillJpeg, kStillBmp}) {
    const std::string name = scratch.File(format == kStillJpeg ? "wide" : "wide2");
    SaveAs(format, name);
    const std::string path = name + (format == kStillJpeg ? ".jpg" : ".bmp");
    std::string out;
    if (qxtest::HaveProgram("identify")) {
      ASSERT_EQ(qxtest::RunCommand("identify -format '%m %w %h' \"" + path + "\"", &out), 0);
      EXPECT_EQ(out, format == kStillJpeg ? "JPEG 426 240" : "BMP3 426 240");
    }
    PictureInfo info;
    ASSERT_EQ(ProbePicture(path, &info), kPictureOk);
    EXPECT_EQ(info.width, 426);
    EXPECT_EQ(info.bitCount, 24);
  }
  EXPECT_TRUE(MessageTexts(h).empty());

  // Typing an existing name without extension asks first; No keeps it.
  const auto before = std::filesystem::last_write_time(typed + ".png");
  h.Prompts().Clear();
  h.Prompts().AnswerMessageBox(qxui::kIdNo);
  SaveAs(kStillPng, typed);
  EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kOverwriteText});
  EXPECT_EQ(std::filesystem::last_write_time(typed + ".png"), before);

  // A target that cannot be written says so.
  const std::string full = scratch.File("full.png");
  std::filesystem::create_symlink("/dev/full", full);
  h.Prompts().Clear();
  SaveAs(kStillPng, full);
  EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kWriteFailedText});
  h.Prompts().Clear();
  SaveAs(kStillBmp, scratch.File("no/such/folder/x.bmp"));
  EXPECT_EQ(MessageTexts(h), std::vector<std::string>{kWriteFailedText});
  EXPECT_EQ(h.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, CutterStill, ::testing::Values("still.mp4", "still.webm"),
                         [](const auto& info) { return std::string(info.param).substr(6); });

}  // namespace
}  // namespace qx::cutter
