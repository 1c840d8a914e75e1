// The picture view offscreen on pictures made by ImageMagick: the grabbed
// client against ImageMagick's own pixels at 100 % (centred in backColor)
// and at 200 % nearest (its -sample of the visible crop), the fitted modes,
// and the blend that one alpha-254 pixel switches on. Screenshots stay under
// build/test-artifacts/picture/.
#include "picture/ui/view.h"
#include "platform/manual_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/main_frame.h"
#include "tests/picture/core/document_test_env.h"
#include "tests/picture/core/shell_test_util.h"
#include "tests/picture/ui/frame_test_util.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/prompt.h"

namespace qx::picture {
namespace {

// ImageMagick's pixels of a file (or of a command's result) as B, G, R, A.
std::vector<uint32_t> MagickPixels(const std::string& args, const std::string& rawPath) {
  // A failed command yields an empty vector rather than a test failure, so callers assert the
  // pixel count before they compare. The raw bytes come as B, G, R, A; read as a little-endian
  // uint32_t, alpha is the top byte and blue the lowest.
  if (!Shell(std::string(kConvert) + " " + args + " -depth 8 bgra:" + Q(rawPath))) return {};
  std::ifstream in(rawPath, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The division drops a trailing partial pixel, and the copy below is sized from px, so it cannot
  // read past bytes.
  std::vector<uint32_t> px(bytes.size() / 4);
  std::memcpy(px.data(), bytes.data(), px.size() * 4);
  return px;
}

// The client's pixels (x, y, w, h) as the screen shows them.
std::vector<uint32_t> Grabbed(const CDreampaintboxView& view, int x, int y, int w, int h, const std::string& png) {
  qxui::Canvas canvas;
  // EXPECT and not ASSERT, because gtest's fatal macros cannot be used in a function that returns
  // a value.
  EXPECT_TRUE(view.Grab(&canvas));
  if (!png.empty()) canvas.SavePng(qxuitest::ArtifactPath("picture", png));
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  canvas.ReadPixels(x, y, w, h, reinterpret_cast<uint8_t*>(px.data()), false);
  // Alpha is forced to 255, so the result can equal ImageMagick's pixels just for opaque pictures;
  // a comparison with a translucent source would fail here whatever the view drew.
  for (uint32_t& p : px) p |= 0xff000000u;
  return px;
}

class PictureViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also keeps gtest from running the test body.
    if (!qxtest::HaveProgram(kConvert)) GTEST_SKIP() << "needs " << kConvert;
    // Three different components, so a swap of red and blue in the bands would show.
    env_.config.backColor = qxui::Rgb(0x20, 0x40, 0x60);
    env_.config.fullScreenBackColor = qxui::Rgb(0, 0, 0);
    // The 200 % test compares with -sample, which repeats source pixels without blending, so
    // enlargement must not be smoothed.
    env_.config.noSmoothing = 1;
  }
  // Opens path in a view of the given window size at a zoom mode.
  void Open(const std::string& path, int32_t mode, int width, int height) {
    // The mode is set before the view exists. As the tests below confirm, 3 shows a picture at 100
    // % and 4 at 200 %.
    env_.config.zoomMode = mode;
    // A failure here returns from Open alone; the calling test goes on to its next line.
    ASSERT_TRUE(view_.CreateTopLevel("view", qxui::Rect{0, 0, width, height}));
    view_.Register(&doc_);
    // The path has to be in place before OnInitialUpdate, since no later call in this helper names
    // the picture.
    view_.AsViewFrame().View().SetPathToOpen(path);
    view_.OnInitialUpdate();
    view_.Show(qxui::kSwShow);
    view_.UpdateWindow();
  }
  // The order matters: env_ takes the directory's path and doc_ takes env_'s address. Destruction
  // runs backwards, so the view goes before the document, and the directory last.
  qxtest::ScratchDir dir_{"picture_view"};
  TestEnvironment env_{dir_.path()};
  CDreampaintboxDoc doc_{&env_};
  CDreampaintboxView view_;
};

TEST_F(PictureViewTest, HundredPercentEqualsTheSourceCentredInBackColor) {
  const std::string src = dir_.File("gradient.png");
  ASSERT_TRUE(Shell(std::string(kConvert) + " -size 120x90 gradient:'#ff2000-#0030ff' -depth 8 " + Q(src)));
  const std::vector<uint32_t> want = MagickPixels(Q(src), dir_.File("gradient.raw"));
  ASSERT_EQ(want.size(), 120u * 90u);
  Open(src, 3, 320, 240);
  ASSERT_EQ(doc_.Core().itemCount, 1);
  const ViewGeometry& g = view_.Geometry();
  EXPECT_EQ(g.displayWidth, 120);
  EXPECT_EQ(g.displayHeight, 90);
  EXPECT_FALSE(view_.HasTransparencyFlag());
  EXPECT_EQ(view_.StatusText(), "倍率: 100.0% [表示:120x90 / 原画:120x90]");
  // Half the spare room on each axis, rounded down. A 320x240 client would give (320 - 120) / 2 =
  // 100 and (240 - 90) / 2 = 75. The client size is read from the geometry because it may differ
  // from the window size passed to Open.
  const int ox = (g.clientWidth - 120) / 2, oy = (g.clientHeight - 90) / 2;
  EXPECT_EQ(Grabbed(view_, ox, oy, 120, 90, "view-100.png"), want);
  // The bands around it are backColor, in pixel order.
  const uint32_t back = 0xff204060u;
  // The client corner, then one pixel just outside the left, right, top and bottom edges. The
  // picture covers columns ox to ox + 119, so ox - 1 and ox + 120 are the nearest band columns,
  // and a centring error of one pixel is caught.
  for (const ViewPoint p : {ViewPoint{0, 0}, ViewPoint{ox - 1, oy + 10}, ViewPoint{ox + 120, oy + 89},
                            ViewPoint{ox + 5, oy - 1}, ViewPoint{ox + 5, oy + 90}}) {
    EXPECT_EQ(Grabbed(view_, p.x, p.y, 1, 1, "")[0], back) << p.x << "," << p.y;
  }
}

TEST_F(PictureViewTest, TwoHundredPercentNearestEqualsSampleOfTheVisibleCrop) {
  const std::string src = dir_.File("noise.png");
  ASSERT_TRUE(Shell(std::string(kConvert) + " -size 160x120 -seed 7 plasma:red-blue -depth 8 " + Q(src)));
  Open(src, 4, 200, 150);
  const ViewGeometry& g = view_.Geometry();
  ASSERT_EQ(g.displayWidth, 320);
  ASSERT_EQ(g.displayHeight, 240);
  // Horizontal positions 0, 40 and 120 go with vertical 0, 20 and 60. All are even, so at 200 %
  // each starts on a whole source pixel, and they lie within the scroll range of a 320x240 display
  // in a window of 200x150.
  for (const int scroll : {0, 40, 120}) {
    SCOPED_TRACE(scroll);
    view_.SendScroll(qxui::kSbHorz, qxui::kSbThumbTrack, scroll);
    view_.SendScroll(qxui::kSbVert, qxui::kSbThumbTrack, scroll / 2);
    view_.UpdateWindow();
    const qxui::Point pos = view_.ScrollPosition();
    // An odd position would start in the middle of a doubled pixel, and the crop offset pos.x / 2
    // would then be one client pixel out.
    ASSERT_EQ(pos.x % 2, 0);
    ASSERT_EQ(pos.y % 2, 0);
    // Clearing the lowest bit leaves out a last half-shown source pixel: a client 185 wide is
    // compared over 184 columns, which are 92 source pixels.
    const int cw = g.clientWidth & ~1, ch = g.clientHeight & ~1;
    // ImageMagick's WxH+X+Y in source pixels. A 200x150 client scrolled to 40, 20 gives
    // 100x75+20+10.
    const std::string crop = std::to_string(cw / 2) + "x" + std::to_string(ch / 2) + "+" + std::to_string(pos.x / 2) +
                             "+" + std::to_string(pos.y / 2);
    // +repage discards the page offset that -crop leaves behind, so the sampled result is the crop
    // alone.
    const std::vector<uint32_t> want =
        MagickPixels(Q(src) + " -crop " + crop + " +repage -sample 200%", dir_.File("crop.raw"));
    ASSERT_EQ(want.size(), static_cast<size_t>(cw) * ch);
    EXPECT_EQ(Grabbed(view_, 0, 0, cw, ch, "view-200-" + std::to_string(scroll) + ".png"), want);
    // The anchor follows the client centre.
    EXPECT_EQ(view_.Anchor(), view_.ClientToPicture({g.clientWidth / 2, g.clientHeight / 2}));
  }
}

TEST_F(PictureViewTest, FittedModesFollowTheClient) {
  const std::string src = dir_.File("fit.png");
  ASSERT_TRUE(Shell(std::string(kConvert) + " -size 400x100 gradient:white-black " + Q(src)));
  // A 4:1 picture in a window of another shape: stretching scales the two axes by different
  // factors, so the status text names a horizontal ratio of its own.
  Open(src, kZoomStretch, 300, 200);
  const ViewGeometry& g = view_.Geometry();
  EXPECT_EQ(g.displayWidth, g.clientWidth);
  EXPECT_EQ(g.displayHeight, g.clientHeight);
  EXPECT_NE(view_.StatusText().find("横倍率: "), std::string::npos);
  view_.Move(qxui::Rect{0, 0, 250, 260});
  // The geometry may lag behind Move, so the test waits until its width matches the real client. g
  // is a reference, so the checks below read the updated values.
  qxuitest::RunUntil([&] { return view_.Geometry().clientWidth == view_.ClientSize().cx; });
  EXPECT_EQ(g.displayWidth, view_.ClientSize().cx);
  EXPECT_EQ(g.displayHeight, view_.ClientSize().cy);
  // The returned pixel is ignored; the call is made for its screenshot and for the check that Grab
  // succeeds.
  Grabbed(view_, 0, 0, 1, 1, "view-stretch.png");
}

TEST_F(PictureViewTest, OneAlpha254PixelSwitchesTheBlendOn) {
  const std::string opaque = dir_.File("opaque.png");
  const std::string one = dir_.File("one254.png");
  // The PNG32: prefix makes ImageMagick write an alpha channel even though this picture is fully
  // opaque, so both files have the same format and differ in one pixel's alpha.
  ASSERT_TRUE(Shell(std::string(kConvert) + " -size 16x16 xc:'#40c080' -alpha opaque PNG32:" + Q(opaque)));
  ASSERT_TRUE(Shell(std::string(kConvert) + " " + Q(opaque) +
                    " -channel A -fx 'i==5&&j==7?254/255:1' +channel PNG32:" + Q(one)));
  const std::vector<uint32_t> px = MagickPixels(Q(one), dir_.File("one.raw"));
  ASSERT_EQ(px.size(), 256u);
  // Column 5 of row 7 is index 7 * 16 + 5 = 117. This proves that the file really holds alpha 254
  // before the view is judged by it.
  ASSERT_EQ(px[7 * 16 + 5] >> 24, 254u);
  Open(one, 3, 200, 150);
  EXPECT_TRUE(view_.HasTransparencyFlag());
  view_.AsViewFrame().View().SetPathToOpen(opaque);
  // The opaque file joins the list behind the translucent one, as item 1. Going to it shows that
  // the flag is worked out again for the new item and does not stick.
  doc_.Core().List().AddFile(opaque, 0);
  doc_.Core().GoToItem(1);
  EXPECT_FALSE(view_.HasTransparencyFlag());
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

TEST(PictureMainFrame, StatusTextAndCloseQuestions) {
  if (!qxtest::HaveProgram(kConvert)) GTEST_SKIP() << "needs " << kConvert;
  qxtest::ScratchDir dir("picture_frame");
  const std::string src = dir.File("a.png");
  ASSERT_TRUE(Shell(std::string(kConvert) + " -size 64x48 xc:'#336699' " + Q(src)));
  // One close attempt: the item's two flags, the answers queued in order, how many questions must
  // appear, and whether the frame is gone afterwards.
  struct Case {
    int32_t modified, temporary;
    std::vector<int> answers;
    size_t questions;
    bool closes;
  };
  const Case cases[] = {
      {1, 1, {qxui::kIdNo}, 1, false},  // No to the first leaves the second unasked
      {1, 1, {qxui::kIdYes, qxui::kIdNo}, 2, false},
      {1, 1, {qxui::kIdYes, qxui::kIdYes}, 2, true},
      {0, 1, {qxui::kIdYes}, 1, true},
      {0, 0, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.questions);
    // New objects for each case, since a frame that has closed cannot serve the next one.
    TestEnvironment env(dir.path());
    env.config.zoomMode = 3;
    CDreampaintboxDoc doc(&env);
    CMainFrame frame;
    CDreampaintboxView view;
    ASSERT_TRUE(OpenFrameWithView(frame, view, doc, qxui::Rect{0, 0, 420, 320}));
    view.AsViewFrame().View().SetPathToOpen(src);
    view.OnInitialUpdate();
    frame.Show(qxui::kSwShow);
    EXPECT_EQ(frame.StatusText(), "倍率: 100.0% [表示:64x48 / 原画:64x48]");
    EXPECT_EQ(frame.PaneText(0), frame.StatusText());
    ASSERT_EQ(doc.Core().itemCount, 1);
    doc.Core().items[0].modified = c.modified;
    doc.Core().items[0].temporary = c.temporary;
    qxui::PromptScript script;
    // The answers are queued before the close is sent, as the questions come up during that call.
    for (int a : c.answers) script.AnswerMessageBox(a);
    frame.SendMessage(qxui::kWmClose);
    const std::vector<qxui::PromptRecord> asked = script.Records();
    ASSERT_EQ(asked.size(), c.questions);
    if (c.modified && !asked.empty()) {
      EXPECT_EQ(asked[0].text, kUnsavedCloseText);
    }
    // The temporary question comes last when it is asked at all. The first case is left out: it
    // has both flags set, but No ends it after the unsaved question.
    if (c.questions == 2 || (!c.modified && c.temporary)) {
      EXPECT_EQ(asked.back().text, kTemporaryCloseText);
    }
    EXPECT_EQ(frame.IsCreated(), !c.closes);
    // Cases that refuse the close leave the frame open with its flags set; clearing them leaves
    // nothing to ask about when the objects are destroyed.
    doc.Core().items[0].modified = 0;
    doc.Core().items[0].temporary = 0;
  }
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

// The program in process on a folder: the first picture, the title, the
// status text, and the framed window as a screenshot.
TEST(PictureProgramWindow, OpensAFolderOnItsFirstPicture) {
  if (!qxtest::HaveProgram(kConvert)) GTEST_SKIP() << "needs " << kConvert;
  qxuitest::ProgramHarness h("picture");
  const std::string folder = h.HomeFile("pictures");
  std::filesystem::create_directories(folder);
  // The two pictures differ in size, so the edit size and the status text tell which one is shown.
  ASSERT_TRUE(
      Shell(std::string(kConvert) + " -size 96x64 gradient:'#ffd000-#0040c0' -depth 8 " + Q(folder + "/a.png")));
  ASSERT_TRUE(Shell(std::string(kConvert) + " -size 50x40 xc:'#c03030' " + Q(folder + "/b.png")));
  const bool started = h.Start(std::make_unique<CDreampaintboxApp>(), {folder});
  // Questions are reported before the start is asserted, so a start that failed over an unexpected
  // message box also prints its text.
  for (const qxui::PromptRecord& r : h.Prompts().Records()) ADD_FAILURE() << "asked: " << r.text;
  ASSERT_TRUE(started) << h.FinishCode();
  auto& app = h.App<CDreampaintboxApp>();
  auto* frame = dynamic_cast<CMainFrame*>(app.MainFrame());
  ASSERT_NE(frame, nullptr);
  auto* view = dynamic_cast<CDreampaintboxView*>(frame->ActiveView());
  ASSERT_NE(view, nullptr);
  CDreampaintboxDoc* doc = view->Doc();
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->Core().itemCount, 2);
  EXPECT_EQ(doc->Core().currentItem, 0);
  EXPECT_EQ(doc->Core().edit.width, 96);
  EXPECT_EQ(doc->Core().edit.height, 64);
  EXPECT_NE(frame->Text().find("a.png"), std::string::npos) << frame->Text();
  EXPECT_EQ(frame->PaneText(0), "倍率: 100.0% [表示:96x64 / 原画:96x64]");
  // The saved placement (the first start's, on the primary monitor).
  EXPECT_EQ(app.offScreen, 0);
  // (Move places the frame's geometry; the window rectangle adds the
  // platform's frame margin.)
  EXPECT_NEAR(frame->WindowRect().left, app.config.windowX, 4);
  EXPECT_NEAR(frame->WindowRect().top, app.config.windowY, 4);
  EXPECT_FALSE(h.Screenshot(*frame, "program-folder").empty());
  view->SendMessage(kWmShowItem, 1);  // WM_APP+11: the view goes to the item
  EXPECT_EQ(doc->Core().currentItem, 1);
  EXPECT_EQ(frame->PaneText(0), "倍率: 100.0% [表示:50x40 / 原画:50x40]");
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

TEST(PictureMainFrame, WorkIconBlinksOnTheClockAndGoesAfterNineTicks) {
  qxtest::ScratchDir dir("picture_blink");
  // The clock is not passed to anything, yet the timers run on it, so it must exist before the
  // blink starts. Declared ahead of the frame and view, it also outlives them.
  qx::ManualClock clock;
  TestEnvironment env(dir.path());
  CDreampaintboxDoc doc(&env);
  CMainFrame frame;
  CDreampaintboxView view;
  ASSERT_TRUE(OpenFrameWithView(frame, view, doc, qxui::Rect{0, 0, 420, 320}));
  view.AsViewFrame().Frame().StartStatusBlink();
  std::vector<int32_t> icons;
  // The icon is read after each 100 ms step; a single advance of 900 ms would show just the final
  // -1.
  for (int i = 0; i < 9; ++i) {
    clock.Advance(100);
    icons.push_back(view.Bars().BlinkIcon());
  }
  // Eight ticks alternate between icons 0 and 1, and the ninth, at 900 ms, removes the icon, which
  // reads as -1.
  EXPECT_EQ(icons, (std::vector<int32_t>{0, 1, 0, 1, 0, 1, 0, 1, -1}));
  clock.Advance(500);  // the timer is gone
  EXPECT_EQ(view.Bars().BlinkIcon(), -1);
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

TEST(PictureMainFrame, SeveralSizeMovesBeforeTheTimerApplyOnlyTheLastOnce) {
  qxtest::ScratchDir dir("picture_pending_size");
  qx::ManualClock clock;
  TestEnvironment env(dir.path());
  CDreampaintboxDoc doc(&env);
  CMainFrame frame;
  CDreampaintboxView view;
  ASSERT_TRUE(OpenFrameWithView(frame, view, doc, qxui::Rect{0, 0, 420, 320}));
  // No time passes between the offers, so each replaces the one still pending: 40, 64 and 80 are
  // dropped and 96 remains.
  for (int32_t size : {40, 64, 80, 96}) frame.OfferThumbnailSize(size);
  EXPECT_EQ(frame.ThumbnailSizesApplied(), 0);
  clock.Advance(100);
  // The counter tells one application from four; the configured size alone would be 96 either way.
  EXPECT_EQ(frame.ThumbnailSizesApplied(), 1);
  EXPECT_EQ(env.config.thumbWidth, 96);
  EXPECT_EQ(env.config.thumbHeight, 96);
  clock.Advance(300);  // nothing new: nothing applied again
  EXPECT_EQ(frame.ThumbnailSizesApplied(), 1);
}

}  // namespace
}  // namespace qx::picture
