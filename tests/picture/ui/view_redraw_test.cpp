// The picture view's smoothed enlargement against ImageMagick: at 800 % the
// grabbed client is the bilinear interpolation of the visible crop, each
// client pixel (i, j) taken at crop position (i / 8, j / 8) with the edge
// pixel repeated past the crop, as ImageMagick's -fx with -interpolate
// Bilinear computes it (in floating point, rounded once; the view rounds
// down after each direction, so levels may differ by a little).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "picture/ui/document.h"
#include "picture/ui/view.h"
#include "tests/picture/core/document_test_env.h"
#include "tests/picture/core/shell_test_util.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"

namespace qx::picture {
namespace {

// ImageMagick's result of a command as B, G, R, A pixels.
std::vector<uint32_t> RedrawMagickBgra(const std::string& args, const std::string& rawPath) {
  if (!Shell(std::string(kConvert) + " " + args + " -depth 8 bgra:" + Q(rawPath))) return {};
  std::ifstream in(rawPath, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> px(bytes.size() / 4);
  std::memcpy(px.data(), bytes.data(), px.size() * 4);
  return px;
}

class PictureViewRedrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram(kConvert)) GTEST_SKIP() << "needs " << kConvert;
    env_.config.backColor = qxui::Rgb(0x20, 0x40, 0x60);
    env_.config.noSmoothing = 0;
  }
  qxtest::ScratchDir dir_{"picture_view_redraw"};
  TestEnvironment env_{dir_.path()};
  CDreampaintboxDoc doc_{&env_};
  CDreampaintboxView view_;
};

TEST_F(PictureViewRedrawTest, SmoothedEightHundredPercentIsBilinearOfTheVisibleCrop) {
  const std::string src = dir_.File("plasma.png");
  ASSERT_TRUE(Shell(std::string(kConvert) + " -size 160x120 -seed 3 plasma:orange-navy -depth 8 " + Q(src)));
  env_.config.zoomMode = 6;
  ASSERT_TRUE(view_.CreateTopLevel("view", qxui::Rect{0, 0, 200, 150}));
  view_.Register(&doc_);
  view_.AsViewFrame().View().SetPathToOpen(src);
  view_.OnInitialUpdate();
  view_.Show(qxui::kSwShow);
  view_.UpdateWindow();
  const ViewGeometry& g = view_.Geometry();
  ASSERT_EQ(g.displayWidth, 1280);
  ASSERT_FALSE(view_.HasTransparencyFlag());
  const int cw = g.clientWidth, ch = g.clientHeight;
  int worst = 0;
  double meanSum = 0;
  int scrolls = 0;
  // Scroll positions on whole source pixels: the start, inside, the far corner.
  for (const qxui::Point scroll : {qxui::Point{0, 0}, qxui::Point{64, 40}, qxui::Point{1080, 808}}) {
    SCOPED_TRACE(scroll.x);
    view_.SendScroll(qxui::kSbHorz, qxui::kSbThumbTrack, scroll.x);
    view_.SendScroll(qxui::kSbVert, qxui::kSbThumbTrack, scroll.y);
    view_.UpdateWindow();
    const qxui::Point pos = view_.ScrollPosition();
    ASSERT_EQ(pos.x % 8, 0);
    ASSERT_EQ(pos.y % 8, 0);
    // The visible source rectangle, as the view takes it.
    const int left = pos.x / 8, top = pos.y / 8;
    const int right = (pos.x + cw - 1) / 8, bottom = (pos.y + ch - 1) / 8;
    const std::string crop = std::to_string(right - left + 1) + "x" + std::to_string(bottom - top + 1) + "+" +
                             std::to_string(left) + "+" + std::to_string(top);
    const std::vector<uint32_t> want =
        RedrawMagickBgra("-size " + std::to_string(cw) + "x" + std::to_string(ch) + " xc: \\( " + Q(src) + " -crop " +
                             crop + " +repage \\) -interpolate Bilinear -fx 'v.p{i/8,j/8}'",
                         dir_.File("crop.raw"));
    ASSERT_EQ(want.size(), static_cast<size_t>(cw) * ch);
    qxui::Canvas canvas;
    ASSERT_TRUE(view_.Grab(&canvas));
    canvas.SavePng(qxuitest::ArtifactPath("picture", "view-800-smooth-" + std::to_string(scroll.x) + ".png"));
    std::vector<uint32_t> got(want.size());
    canvas.ReadPixels(0, 0, cw, ch, reinterpret_cast<uint8_t*>(got.data()), false);
    int64_t total = 0;
    int most = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int((got[i] >> (8 * c)) & 0xff) - int((want[i] >> (8 * c)) & 0xff));
        total += d;
        most = std::max(most, d);
      }
    }
    const double mean = static_cast<double>(total) / (static_cast<double>(got.size()) * 3);
    std::printf("800 %% smoothed, scroll %d,%d: mean level difference %.3f, max %d\n", pos.x, pos.y, mean, most);
    EXPECT_LE(most, 2);
    EXPECT_LE(mean, 0.5);
    worst = std::max(worst, most);
    meanSum += mean;
    ++scrolls;
  }
  RecordProperty("max_level_difference", worst);
  RecordProperty("mean_level_difference_x1000", static_cast<int>(meanSum / scrolls * 1000));
}

}  // namespace
}  // namespace qx::picture
