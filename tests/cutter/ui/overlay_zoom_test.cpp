// The overlay manager (dialog 348, command 32951) and the zoom manager
// (dialog 366, command 32981) in the whole program, offscreen: entries and
// regions added, ordered, checked and saved; the highlight rectangle probed
// in the presented frame; the bar's strips; and the composed still picture
// measured against ffmpeg's own overlay and crop of the same frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "cutter/core/command_rules.h"
#include "cutter/core/overlay_list.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/overlay_dialog.h"
#include "cutter/ui/still_commands.h"
#include "cutter/ui/zoom_dialog.h"
#include "engine/media/qxv/movie_file.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "ui/dialog_script.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

constexpr int kW = 320, kH = 180;

std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// A 2 s testsrc2 clip of 320 x 180 at 25 frames a second, made once.
std::string Clip() {
  return qxtest::MakeFixture("cutter-overlay", "clip.mp4",
                             "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=2 "
                             "-c:v libx264 -pix_fmt yuv420p -g 10 -f mp4 \"$OUT\"");
}

// A 1 s QXV movie of 64 x 48 grey frames.
bool MakeQxv(const std::string& path) {
  CMovieFile m;
  if (!m.Writer().CreateQxv(path.c_str(), 64, 48, 1, 90, 0, 0, 0, 0, 0, 1, 25.0)) return false;
  std::vector<uint32_t> frame(64 * 48, 0xFF808080u);
  for (int i = 0; i < 25; ++i) m.Writer().WriteVideoFrame(frame.data(), i == 0);
  const bool ok = m.Close() == 1;
  m.Writer().FreeEncoder(1);
  return ok;
}

// A 32 x 16 PNG: the left half opaque green-blue, the right half red at half
// alpha, rows top-down.
bool MakeLogo(const std::string& path) {
  std::vector<uint8_t> px(32 * 16 * 4);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = &px[(y * 32 + x) * 4];
      if (x < 16) {
        p[0] = 0x40, p[1] = 0xC0, p[2] = 0x20, p[3] = 0xFF;
      } else {
        p[0] = 0x00, p[1] = 0x00, p[2] = 0xFF, p[3] = 0x80;
      }
    }
  PixelsView v;
  v.pixels = px.data();
  v.width = 32;
  v.height = 16;
  return SavePng(path, v, PngColor::kRgba) == kPictureOk;
}

// A top-down BGRA picture from a PNG file.
std::vector<uint8_t> ReadPng(const std::string& path, int* w, int* h) {
  DecodedPicture pic;
  if (DecodePicture(path, &pic) != kPictureOk) return {};
  *w = pic.width;
  *h = pic.height;
  return std::vector<uint8_t>(pic.pixels.get(), pic.pixels.get() + pic.Bytes());
}

// The pixel (x, y from the top) of a bottom-up frame.
uint32_t At(const std::vector<uint32_t>& frame, int w, int h, int x, int y) {
  return frame[static_cast<size_t>(h - 1 - y) * w + x] & 0xFFFFFFu;
}

class OverlayZoom : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
    clip = Clip();
    ASSERT_FALSE(clip.empty());
    logo = scratch.File("ロゴ.png");
    qxv = scratch.File("短い動画.qxv");
    ASSERT_TRUE(MakeLogo(logo));
    ASSERT_TRUE(MakeQxv(qxv));
    ASSERT_TRUE(StartCutter(h));
    Doc(h).OpenMovie(clip);
    ASSERT_EQ(View(h).Session().List().Count(), 1);
    View(h).onPresent = [this](const uint32_t* p, int w, int hh) {
      if (w == kW && hh == kH) last.assign(p, p + size_t(w) * hh);
    };
  }
  double Position() {
    ControlBarState& bar = View(h).ControlBar().state;
    qx::MutexLock lock(bar.GetMutex());
    return bar.Position();
  }
  void SetMarks(double a, double b) {
    ControlBarState& bar = View(h).ControlBar().state;
    qx::MutexLock lock(bar.GetMutex());
    bar.SetStartMark(a);
    bar.SetEndMark(b);
  }
  CQXVEditView::Highlight Highlight() {
    qx::MutexLock lock(View(h).Session().FrameLock());
    return View(h).highlight;
  }
  void Add(qxui::Dialog& d, int button, const std::string& path) {
    h.Prompts().AnswerPath(path);
    d.Item(button).Click();
  }
  // The frame as the view shows it now.
  std::vector<uint32_t> Shown() {
    h.RunPosted();
    View(h).RedrawFrame();
    return last;
  }

  // The frame last presented; declared before the program, which goes first.
  std::vector<uint32_t> last;
  qxtest::ScratchDir scratch{"cutter-overlay-zoom"};
  std::string clip, logo, qxv;
  ProgramHarness h{"cutter"};
};

TEST_F(OverlayZoom, OverlayManagerAddsOrdersChecksSeeksAndShowsTheRectangle) {
  CQXVEditDoc& doc = Doc(h);
  CQXVEditView& view = View(h);
  EXPECT_TRUE(h.State(kCmdOverlays).enabled);
  view.MoveTo(0.4);
  const double p = Position();
  std::vector<uint32_t> plain, highlighted;
  h.Dialogs()
      .On(kIddOverlays)
      .Run([&](qxui::Dialog& d) {
        // Empty: only adding and loading are offered.
        EXPECT_FALSE(d.Item(kIdcOverlayDelete).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcListSave).IsEnabled());
        EXPECT_FALSE(d.Item(kIdcListDeleteAll).IsEnabled());
        // A picture without marks: from the position for 99999 s, capped.
        Add(d, kIdcOverlayAdd, logo);
        ASSERT_EQ(doc.overlays.size(), 1u);
        EXPECT_EQ(doc.overlays[0].kind, 0);
        EXPECT_EQ(doc.overlays[0].width, 32);
        EXPECT_EQ(doc.overlays[0].height, 16);
        EXPECT_DOUBLE_EQ(doc.overlays[0].start, TruncateToMilliseconds(p));
        EXPECT_EQ(doc.overlays[0].end, 99999.0);
        EXPECT_EQ(d.Item(kIdcOverlayList).ItemText(0), "ロゴ.png");
        EXPECT_EQ(d.Item(kIdcOverlayEnd).Text(), "99999");
        // Neither a picture nor a QXV movie.
        Add(d, kIdcOverlayAdd, clip);
        EXPECT_EQ(MessageTexts(h).back(), kOverlayUnusableText);
        EXPECT_EQ(doc.overlays.size(), 1u);
        // A movie shorter than the marked range ends after its length.
        SetMarks(0.2, 1.8);
        Add(d, kIdcOverlayAdd, qxv);
        ASSERT_EQ(doc.overlays.size(), 2u);
        EXPECT_EQ(doc.overlays[1].kind, 1);
        EXPECT_EQ(doc.overlays[1].width, 64);
        EXPECT_EQ(doc.overlays[1].start, 0.2);
        EXPECT_NEAR(doc.overlays[1].end, 1.2, 1e-9);
        // The last entry cannot move down, the first not up.
        EXPECT_EQ(d.Item(kIdcOverlayList).CurSel(), 1);
        EXPECT_FALSE(d.Item(kIdcOverlayDown).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcOverlayUp).IsEnabled());
        d.Item(kIdcOverlayUp).Click();
        EXPECT_EQ(doc.overlays[0].kind, 1);
        EXPECT_EQ(d.Item(kIdcOverlayList).CurSel(), 0);
        EXPECT_FALSE(d.Item(kIdcOverlayUp).IsEnabled());
        EXPECT_TRUE(d.Item(kIdcOverlayDown).IsEnabled());
        d.Item(kIdcOverlayDown).Click();
        EXPECT_EQ(doc.overlays[1].kind, 1);

        // The movie again: a period backwards and fades longer than the
        // period are refused and nothing is stored.
        d.Item(kIdcOverlayList).Select(1);
        d.Item(kIdcOverlayStart).Type("1.5");
        EXPECT_EQ(MessageTexts(h).back(), kOverlayPeriodText);
        d.Item(kIdcOverlayStart).Type("0.2");
        d.Item(kIdcOverlayFadeIn).Type("0.6");
        d.Item(kIdcOverlayFadeOut).Type("0.6");
        EXPECT_EQ(MessageTexts(h).back(), kOverlayFadeText);
        EXPECT_EQ(doc.overlays[1].fadeOut, 0.0);
        d.Item(kIdcOverlayFadeIn).Type("0.1");
        d.Item(kIdcOverlayFadeOut).Type("0.3");
        d.Item(kIdcOverlayY).Type("10000");
        EXPECT_EQ(MessageTexts(h).back(), "0 から 9999 までの整数を入力してください。");
        d.Item(kIdcOverlayY).Type("7");
        EXPECT_EQ(doc.overlays[1].fadeIn, 0.1);
        EXPECT_EQ(doc.overlays[1].fadeOut, 0.3);
        EXPECT_EQ(doc.overlays[1].y, 7);

        // The seek buttons alternate: start, end; fade-in's end, fade-out's start.
        d.Item(kIdcOverlaySeekPeriod).Click();
        EXPECT_NEAR(Position(), 0.2, 1e-9);
        d.Item(kIdcOverlaySeekPeriod).Click();
        EXPECT_NEAR(Position(), 1.2, 1e-9);
        d.Item(kIdcOverlaySeekPeriod).Click();
        EXPECT_NEAR(Position(), 0.2, 1e-9);
        d.Item(kIdcOverlaySeekFade).Click();
        EXPECT_NEAR(Position(), 0.3, 1e-9);
        d.Item(kIdcOverlaySeekFade).Click();
        EXPECT_NEAR(Position(), 0.9, 1e-9);

        // The picture at (40, 30), then its rectangle shown.
        d.Item(kIdcOverlayList).Select(0);
        d.Item(kIdcOverlayX).Type("40");
        d.Item(kIdcOverlayY).Type("30");
        EXPECT_EQ(doc.overlays[0].x, 40);
        view.MoveTo(0.5);
        plain = Shown();
        d.Item(kIdcOverlayRegion).Click();
        EXPECT_EQ(d.Item(kIdcOverlayRegion).Check(), 1);
        highlighted = Shown();
        const CQXVEditView::Highlight hl = Highlight();
        EXPECT_EQ(hl.on, 1);
        EXPECT_EQ(hl.x, 40);
        EXPECT_EQ(hl.y, 30);
        EXPECT_EQ(hl.width, 32);
        EXPECT_EQ(hl.height, 16);
        h.Screenshot(d, "dlg_overlay_348");
        for (const std::string& fault : qxui::CheckDialogFit(d)) ADD_FAILURE() << fault;
      })
      .Ok();
  ASSERT_TRUE(h.Command(kCmdOverlays));
  EXPECT_EQ(Highlight().on, 0) << "閉じる takes the rectangle away";

  // Inside the rectangle the picture is half yellow, outside it is as it was.
  ASSERT_EQ(plain.size(), size_t(kW) * kH);
  ASSERT_EQ(highlighted.size(), plain.size());
  auto blend = [](uint32_t dst, uint32_t src) {
    uint32_t out = 0;
    for (int s = 0; s < 24; s += 8) {
      const uint32_t d = (dst >> s) & 0xFF, c = (src >> s) & 0xFF;
      out |= ((255 - 128) * d / 255 + c * 128 / 255) << s;
    }
    return out;
  };
  for (auto [x, y] : {std::pair{40, 30}, {71, 45}, {55, 38}})
    EXPECT_EQ(At(highlighted, kW, kH, x, y), blend(At(plain, kW, kH, x, y), 0xFFFF00u)) << x << "," << y;
  for (auto [x, y] : {std::pair{39, 30}, {72, 45}, {40, 46}, {40, 29}})
    EXPECT_EQ(At(highlighted, kW, kH, x, y), At(plain, kW, kH, x, y)) << x << "," << y;
  const std::string shot = h.Artifact("overlay_highlight.png");
  PixelsView v;
  v.pixels = reinterpret_cast<const uint8_t*>(highlighted.data());
  v.width = kW;
  v.height = kH;
  v.bottomUp = true;
  EXPECT_EQ(SavePng(shot, v, PngColor::kRgb), kPictureOk);

  // The bar marks both entries above the seek bar, the picture higher.
  ASSERT_EQ(view.ControlBar().state.OverlayMarks().size(), 2u);
  EXPECT_EQ(view.ControlBar().state.OverlayMarks()[1].kind, 1);
  EXPECT_EQ(h.Close(), 0);
}

TEST_F(OverlayZoom, OverlayListsSaveWithTheirExtensionAndFailedLoadsKeepTheList) {
  CQXVEditDoc& doc = Doc(h);
  const std::string bare = scratch.File("合成"), legacy = scratch.File("old.qxol"), bad = scratch.File("bad.qxol");
  {
    std::ofstream(bad, std::ios::binary) << kOverlayListHeader << "\r\n3\r\n#" << logo << "\r\n>0:1:2:0:0:0:0:\r\n#"
                                         << logo << "\r\n>0:1:2:0:0:0:0:\r\n";
    // The older record file: the picture at (5, 6) from 0.5 to 1.5.
    std::string rec(560, '\0');
    std::u16string path = u"/nowhere/gone.png";
    for (size_t i = 0; i < path.size(); ++i) rec[2 * i] = static_cast<char>(path[i]);
    auto put32 = [&](size_t at, int32_t v) { std::memcpy(&rec[at], &v, 4); };
    auto putd = [&](size_t at, double v) { std::memcpy(&rec[at], &v, 8); };
    put32(524, 5);
    put32(528, 6);
    putd(536, 0.5);
    putd(544, 1.5);
    std::string head(40, '\0');
    const char16_t magic[] = u"QXVEDIT_TELOP_PIC";
    for (size_t i = 0; i < 17; ++i) head[2 * i] = static_cast<char>(magic[i]);
    head[36] = 1;
    std::ofstream(legacy, std::ios::binary) << head << rec;
  }
  h.Dialogs()
      .On(kIddOverlays)
      .Run([&](qxui::Dialog& d) {
        Add(d, kIdcOverlayAdd, logo);
        d.Item(kIdcOverlayX).Type("40");
        d.Item(kIdcOverlayY).Type("30");
        // Saved without typing an extension: the list gets its own.
        h.Prompts().AnswerPath(bare);
        d.Item(kIdcListSave).Click();
        const std::string start = [&] {
          char b[32];
          std::snprintf(b, sizeof b, "%.3f", doc.overlays[0].start);
          return std::string(b);
        }();
        EXPECT_EQ(FileBytes(bare + ".qxol"), std::string(kOverlayListHeader) + "\r\n1\r\n#" + logo + "\r\n>0:" + start +
                                                 ":99999.000:0.000:0.000:40:30:\r\n");
        // Count 3 with two entries: refused, the list kept.
        h.Prompts().AnswerPath(bad);
        d.Item(kIdcListLoad).Click();
        EXPECT_EQ(MessageTexts(h).back(), "読み込みに失敗しました");
        ASSERT_EQ(doc.overlays.size(), 1u);
        EXPECT_EQ(doc.overlays[0].x, 40);
        // The older record file: no fades, the missing picture named and kept
        // without pixels.
        h.Prompts().AnswerPath(legacy);
        d.Item(kIdcListLoad).Click();
        EXPECT_EQ(MessageTexts(h).back(), "以下のファイルの読み込みに失敗しました\n/nowhere/gone.png");
        ASSERT_EQ(doc.overlays.size(), 1u);
        EXPECT_EQ(doc.overlays[0].x, 5);
        EXPECT_EQ(doc.overlays[0].width, 0);
        EXPECT_EQ(d.Item(kIdcOverlayStart).Text(), "0.5");
        // Back to the saved list; delete all asks first.
        h.Prompts().AnswerPath(bare + ".qxol");
        d.Item(kIdcListLoad).Click();
        EXPECT_EQ(doc.overlays[0].width, 32);
        h.Prompts().AnswerMessageBox(qxui::kIdNo);
        d.Item(kIdcListDeleteAll).Click();
        EXPECT_EQ(doc.overlays.size(), 1u);
        h.Prompts().AnswerMessageBox(qxui::kIdYes);
        d.Item(kIdcListDeleteAll).Click();
        EXPECT_EQ(MessageTexts(h).back(), kOverlayDeleteAllText);
        EXPECT_TRUE(doc.overlays.empty());
      })
      .Cancel();
  ASSERT_TRUE(h.Command(kCmdOverlays));
  EXPECT_TRUE(View(h).ControlBar().state.OverlayMarks().empty());
  EXPECT_EQ(h.Close(), 0);
}

TEST_F(OverlayZoom, ZoomManagerEditsRegionsAndItsRectangleLeavesThemOut) {
  CQXVEditDoc& doc = Doc(h);
  CQXVEditView& view = View(h);
  view.MoveTo(0.0);
  std::vector<uint32_t> plain, zoomed, shown;
  h.Dialogs()
      .On(kIddZoom)
      .Run([&](qxui::Dialog& dlg) {
        auto& d = static_cast<CDlgZoom&>(dlg);
        EXPECT_FALSE(d.Item(kIdcZoomDelete).IsEnabled());
        d.Item(kIdcZoomAdd).Click();
        ASSERT_EQ(doc.zooms.size(), 1u);
        const ZoomRegion& z = doc.zooms[0];
        EXPECT_EQ(z.name, "ズーム領域1");
        EXPECT_EQ(z.start, 0.0);
        EXPECT_EQ(z.end, 10.0);
        EXPECT_EQ(z.zoomIn, 0.5);
        EXPECT_EQ(z.startScale, 2.0);
        EXPECT_EQ(z.endX, 50.0);
        EXPECT_EQ(view.ControlBar().state.ZoomRanges().size(), 1u);
        // A second region from the marks, named by the new count.
        SetMarks(1.0, 1.5);
        d.Item(kIdcZoomAdd).Click();
        ASSERT_EQ(doc.zooms.size(), 2u);
        EXPECT_EQ(doc.zooms[1].name, "ズーム領域2");
        EXPECT_EQ(doc.zooms[1].start, 1.0);
        EXPECT_EQ(doc.zooms[1].end, 1.5);
        EXPECT_FALSE(d.Item(kIdcZoomDown).IsEnabled());
        // Out of range: the message, and the stored value comes back.
        d.Item(kIdcZoomStartScale).Type("200");
        EXPECT_EQ(MessageTexts(h).back(), "1 から 100 までの数字を入力してください。");
        EXPECT_EQ(d.Item(kIdcZoomStartScale).Text(), "2");
        EXPECT_EQ(doc.zooms[1].startScale, 2.0);
        d.Item(kIdcZoomName).Type("寄り");
        d.Item(kIdcZoomIn).Type("0.1234");
        EXPECT_EQ(doc.zooms[1].name, "寄り");
        EXPECT_DOUBLE_EQ(doc.zooms[1].zoomIn, 0.123);
        d.Item(kIdcZoomDelete).Click();
        EXPECT_EQ(doc.zooms.size(), 1u);
        EXPECT_EQ(d.Item(kIdcZoomList).CurSel(), 0);
        SetMarks(-1, -1);

        // The hold phase of region 0: the frame is enlarged; with its start
        // rectangle shown the view composes without it.
        view.MoveTo(1.0);
        zoomed = Shown();
        d.Item(kIdcZoomShowStart).Click();
        EXPECT_EQ(d.RectangleState(), 1);
        shown = Shown();
        const CQXVEditView::Highlight hl = Highlight();
        EXPECT_EQ(hl.on, 1);
        EXPECT_EQ(hl.zoomIndex, 0);
        EXPECT_EQ(hl.x, 80);
        EXPECT_EQ(hl.y, 45);
        EXPECT_EQ(hl.width, 160);
        EXPECT_EQ(hl.height, 90);
        h.Screenshot(d, "dlg_zoom_366");
        for (const std::string& fault : qxui::CheckDialogFit(d)) ADD_FAILURE() << fault;
        // Clicked again: hidden, the zoom is back.
        d.Item(kIdcZoomShowStart).Click();
        EXPECT_EQ(d.RectangleState(), 0);
        EXPECT_EQ(Highlight().on, 0);
        EXPECT_TRUE(Shown() == zoomed);
        // Delete all asks first (OK / Cancel).
        h.Prompts().AnswerMessageBox(qxui::kIdCancel);
        d.Item(kIdcListDeleteAll).Click();
        EXPECT_EQ(doc.zooms.size(), 1u);
        EXPECT_EQ(MessageTexts(h).back(), kZoomDeleteAllText);
        h.Prompts().AnswerMessageBox(qxui::kIdOk);
        d.Item(kIdcListDeleteAll).Click();
        EXPECT_TRUE(doc.zooms.empty());
        plain = Shown();
      })
      .Cancel();
  ASSERT_TRUE(h.Command(kCmdZoomRegions));
  ASSERT_EQ(plain.size(), size_t(kW) * kH);
  ASSERT_EQ(shown.size(), plain.size());
  EXPECT_FALSE(zoomed == plain);
  // Outside the rectangle the shown frame is the frame without the region.
  int same = 0, outside = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (x >= 80 && x < 240 && y >= 45 && y < 135) continue;
      ++outside;
      same += At(shown, kW, kH, x, y) == At(plain, kW, kH, x, y);
    }
  EXPECT_EQ(same, outside);
  EXPECT_EQ(h.Close(), 0);
}

// Runs ffmpeg on the clip's frame at index n with a filter graph into a PNG.
bool FfmpegFrame(const std::string& clip, int n, const std::string& extraInput, const std::string& graph,
                 const std::string& out) {
  const std::string cmd = "ffmpeg -v error -nostdin -y -i '" + clip + "' " + extraInput + " -filter_complex \"" +
                          "[0:v]select=eq(n\\," + std::to_string(n) + "),setpts=N/TB[s];" + graph +
                          "\" -frames:v 1 -pix_fmt rgb24 '" + out + "'";
  return qxtest::RunCommand(cmd) == 0;
}

TEST_F(OverlayZoom, TheComposedStillMatchesFfmpegsOverlayAndCrop) {
  CQXVEditDoc& doc = Doc(h);
  CQXVEditView& view = View(h);
  const std::string still = scratch.File("still.png"), ref = scratch.File("ref.png");
  int w = 0, hh = 0, rw = 0, rh = 0, maxDiff = 0;

  // The picture with its alpha at (40, 30), fading in over [0.8, 1.2]: at
  // 1.0 s (frame 25) it is laid at half strength.
  std::vector<TelopPicEntry> entries(1);
  entries[0].path = logo;
  entries[0].x = 40;
  entries[0].y = 30;
  entries[0].start = 0.8;
  entries[0].end = 1.8;
  entries[0].fadeIn = 0.4;
  doc.SetOverlaySet(std::move(entries));
  view.MoveTo(1.0);
  ASSERT_TRUE(doc.SaveStillPicture(still, kStillPng));
  ASSERT_TRUE(FfmpegFrame(clip, 25, "-i '" + logo + "'",
                          "[1:v]format=rgba,colorchannelmixer=aa=0.5[l];[s][l]overlay=40:30", ref));
  std::vector<uint8_t> a = ReadPng(still, &w, &hh), b = ReadPng(ref, &rw, &rh);
  ASSERT_EQ(w, kW);
  ASSERT_EQ(rw, kW);
  ASSERT_EQ(hh, rh);
  const double faded = Psnr(a.data(), b.data(), size_t(w) * hh, &maxDiff);
  EXPECT_GE(faded, 30.0) << "max difference " << maxDiff;

  // Whole strength once the fade is over: the opaque half is the PNG's own.
  view.MoveTo(1.4);
  ASSERT_TRUE(doc.SaveStillPicture(still, kStillPng));
  a = ReadPng(still, &w, &hh);
  for (auto [x, y] : {std::pair{40, 30}, {55, 45}, {47, 38}}) {
    const uint8_t* p = &a[(size_t(y) * w + x) * 4];
    EXPECT_NEAR(p[0], 0x40, 1);
    EXPECT_NEAR(p[1], 0xC0, 1);
    EXPECT_NEAR(p[2], 0x20, 1);
  }

  // A zoom region (scale 2, centre 50 / 50) in its hold phase at 1.0 s:
  // ffmpeg's crop of the middle quarter enlarged to the frame.
  doc.SetOverlaySet({});
  std::vector<ZoomRegion> zooms(1);
  zooms[0].start = 0;
  zooms[0].end = 10;
  doc.SetZoomSet(std::move(zooms));
  view.MoveTo(1.0);
  ASSERT_TRUE(doc.SaveStillPicture(still, kStillPng));
  ASSERT_TRUE(FfmpegFrame(clip, 25, "", "[s]format=rgb24,crop=160:90:80:45,scale=320:180:flags=bilinear", ref));
  a = ReadPng(still, &w, &hh);
  b = ReadPng(ref, &rw, &rh);
  ASSERT_EQ(a.size(), b.size());
  const double zoomedPsnr = Psnr(a.data(), b.data(), size_t(w) * hh, &maxDiff);
  EXPECT_GE(zoomedPsnr, 28.0) << "max difference " << maxDiff;
  std::printf("still against ffmpeg: faded overlay %.1f dB, zoom %.1f dB\n", faded, zoomedPsnr);
  EXPECT_EQ(h.Close(), 0);
}

// A QXV export of the clip with the PNG fading in and a zoom region: the
// frames the console converter takes out of it against ffmpeg's overlay and
// crop of the source at the same times.
TEST_F(OverlayZoom, AQxvExportCarriesTheOverlayWithItsFadeAndTheZoom) {
#ifndef QXVCONV_PROGRAM
  GTEST_SKIP() << "no console converter in this build";
#else
  CQXVEditDoc& doc = Doc(h);
  std::vector<TelopPicEntry> entries(1);
  entries[0].path = logo;
  entries[0].x = 40;
  entries[0].y = 30;
  entries[0].start = 0.2;
  entries[0].end = 1.9;
  entries[0].fadeIn = 0.4;
  doc.SetOverlaySet(std::move(entries));
  std::vector<ZoomRegion> zooms(1);
  zooms[0].start = 1.0;
  zooms[0].end = 2.0;
  zooms[0].zoomIn = 0.2;
  zooms[0].zoomOut = 0.2;
  doc.SetZoomSet(std::move(zooms));
  const std::string out = scratch.File("composed.qxv");
  h.Dialogs().On(362).Ok();
  h.Prompts().AnswerPath(out);
  ASSERT_TRUE(h.Command(kCmdEncodeCut));
  ASSERT_TRUE(h.RunUntil([&] { return !View(h).JobRunning(); }));
  EXPECT_TRUE(MessageTexts(h).empty());
  EXPECT_EQ(h.Close(), 0);

  struct Probe {
    const char* at;
    int frame;
    std::string graph;
  } probes[] = {
      // Fading in: half strength at 0.4 s.
      {"0.4", 10, "[1:v]format=rgba,colorchannelmixer=aa=0.5[l];[s][l]overlay=40:30"},
      // Zoom held at 1.4 s, the picture laid over the enlarged frame.
      {"1.4", 35,
       "[s]format=rgb24,crop=160:90:80:45,scale=320:180:flags=bilinear[z];[1:v]format=rgba[l];[z][l]overlay=40:30"},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.at);
    const std::string ours = scratch.File(std::string("ours_") + p.at + ".png"),
                      ref = scratch.File(std::string("ref_") + p.at + ".png");
    ASSERT_EQ(qxtest::RunCommand(std::string("'") + QXVCONV_PROGRAM + "' -y -i '" + out + "' -ss " + p.at + " '" +
                                 ours + "'"),
              0);
    ASSERT_TRUE(FfmpegFrame(clip, p.frame, "-i '" + logo + "'", p.graph, ref));
    int w = 0, hh = 0, rw = 0, rh = 0, maxDiff = 0;
    const std::vector<uint8_t> a = ReadPng(ours, &w, &hh), b = ReadPng(ref, &rw, &rh);
    ASSERT_EQ(w, rw);
    ASSERT_EQ(hh, rh);
    ASSERT_EQ(a.size(), b.size());
    const double psnr = Psnr(a.data(), b.data(), size_t(w) * hh, &maxDiff);
    std::printf("exported frame at %s s against ffmpeg: %.1f dB\n", p.at, psnr);
    EXPECT_GE(psnr, 28.0) << "max difference " << maxDiff;
  }
#endif
}

}  // namespace
}  // namespace qx::cutter
