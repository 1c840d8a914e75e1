// The brightness and contrast dialog: what it posts, driven by control id
// with its previews recorded; and the command 32950 in the running program
// on a picture made by ImageMagick, against the formula worked out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "picture/edit/filter_dialogs.h"
#include "tests/picture/edit/edit_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "ui/dialog_script.h"
#include "ui/ui_thread.h"
#include "ui/window.h"

namespace qx::picture {
namespace {

using Posted = PostedPreview;

constexpr uint32_t kBright = qxui::kWmApp + 1;

TEST(BrightDialog, PostsAtTheEndOfEachTrackingOnlyWhatChanged) {
  qxui::DialogScript script;
  CDlgBright dlg;
  std::vector<Posted> posted;
  dlg.SetPostTarget([&](uint32_t m, intptr_t w, intptr_t l) { posted.push_back({m, w, l}); });
  // Each stage's posts, read inside the dialog.
  std::vector<std::vector<Posted>> stages;
  auto stage = [&](qxui::DialogActions& a) {
    a.Run([&](qxui::Dialog&) {
      stages.push_back(posted);
      posted.clear();
    });
  };
  std::vector<std::string> labels;

  qxui::DialogActions& first = script.On(143);
  stage(first);  // 0: nothing at opening
  first.Run([](qxui::Dialog& d) { d.Item(kIdcBrightness).SliderDrag({10, 20, 30}); });
  first.Run([&](qxui::Dialog& d) { labels.push_back(d.Item(kIdcBrightnessLabel).Text()); });
  stage(first);  // 1: the drag posts once, at the release
  first.Slide(kIdcBrightness, 30);
  stage(first);  // 2: let go at the value posted last: nothing
  first.Run([](qxui::Dialog& d) { d.Item(kIdcContrast).SliderKey(qxui::kTbPageUp); });
  first.Run([](qxui::Dialog& d) { d.Item(kIdcContrast).SliderKey(qxui::kTbPageUp); });
  first.Run([&](qxui::Dialog& d) { labels.push_back(d.Item(kIdcContrastLabel).Text()); });
  stage(first);  // 3: each key posts at its end of tracking
  first.Check(kIdcPreview, 0);
  first.Slide(kIdcBrightness, -40);
  stage(first);  // 4: cleared: the off tuple, then nothing while off
  first.Check(kIdcPreview, 1);
  stage(first);  // 5: set again: the values
  first.Ok();
  ASSERT_EQ(dlg.DoModal(), qxui::kIdOk);
  EXPECT_EQ(dlg.Brightness(), -40);
  EXPECT_EQ(dlg.Contrast(), -20);
  EXPECT_EQ(labels, (std::vector<std::string>{"30", "-20"}));
  const std::vector<std::vector<Posted>> want = {
      {},
      {{kBright, 30, 0}},
      {},
      {{kBright, 30, -10}, {kBright, 30, -20}},
      {{kBright, -1000, 0}},
      {{kBright, -40, -20}},
  };
  EXPECT_EQ(stages, want);
  EXPECT_TRUE(posted.empty()) << "OK posts nothing";

  // Reopened: the values start at 0 again and the last posted tuple is
  // forgotten, so a release at the old value posts; the flag carried over.
  stages.clear();
  qxui::DialogActions& second = script.On(143);
  second.Run([&](qxui::Dialog& d) {
    labels = {d.Item(kIdcBrightnessLabel).Text(), d.Item(kIdcContrastLabel).Text()};
    EXPECT_EQ(d.Item(kIdcPreview).Check(), 1);
  });
  stage(second);
  second.Slide(kIdcBrightness, -40).Slide(kIdcContrast, -20);
  stage(second);
  second.Check(kIdcPreview, 0).Cancel();
  ASSERT_EQ(dlg.DoModal(), qxui::kIdCancel);
  EXPECT_EQ(labels, (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(stages, (std::vector<std::vector<Posted>>{{}, {{kBright, -40, 0}, {kBright, -40, -20}}}));
  EXPECT_EQ(posted, (std::vector<Posted>{{kBright, -1000, 0}}));
  EXPECT_EQ(dlg.preview, 0) << "the click exchanged the box before Cancel";

  // Opened with the flag clear: the box shows it and nothing is posted.
  posted.clear();
  script.On(143).Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcPreview).Check(), 0); }).Slide(kIdcContrast, 50).Ok();
  ASSERT_EQ(dlg.DoModal(), qxui::kIdOk);
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(dlg.Contrast(), 50);
}

// What brightness b and contrast c do to one channel, worked out from the
// filter's description: d = (int)(b * -255.0 / 100.0), then
// clamp(x - d), then clamp((x1 - 127) * (c + 100) / 100 + 127).
uint32_t BrightContrastOf(uint32_t pixel, int b, int c) {
  const int d = static_cast<int>(b * -255.0 / 100.0);
  uint32_t out = pixel & 0xFF000000u;
  for (int shift : {0, 8, 16}) {
    const int x = static_cast<int>((pixel >> shift) & 0xFF);
    const int x1 = std::clamp(x - d, 0, 255);
    const int x2 = std::clamp((x1 - 127) * (c + 100) / 100 + 127, 0, 255);
    out |= static_cast<uint32_t>(x2) << shift;
  }
  return out;
}

TEST(BrightDialog, TheCommandBrightensThePictureAndCancelGivesItBack) {
  PictureProgram p;
  const std::string file = p.File("g.png");
  ASSERT_TRUE(Magick("-size 24x16 gradient:'#103050'-'#e0c0a0' -depth 8 '" + file + "'"));
  const std::vector<uint32_t> original = MagickPixels(file);
  ASSERT_TRUE(p.Start({file}));
  ASSERT_EQ(p.Edit(), original);
  std::filesystem::create_directories(p.h.Artifact("edit"));
  ASSERT_TRUE(p.h.State(32950).enabled);

  // Cancel after previews gives back the exact pixels.
  p.h.Dialogs().On(143).Slide(kIdcBrightness, 80).Slide(kIdcContrast, -60).Run([](qxui::Dialog&) {
    qxui::PumpEvents();  // the previews are handled
  });
  ASSERT_TRUE(p.h.Command(32950));
  EXPECT_EQ(p.Edit(), original);
  EXPECT_EQ(p.doc->Core().items[0].undoTop, 0);

  // OK right after the slide, before its preview is handled: the final
  // values all the same. Brightness 50 adds 127 to every channel.
  p.h.Dialogs().On(143).Slide(kIdcBrightness, 50).Screenshot(p.h.Artifact("edit/bright-143.png")).Ok();
  ASSERT_TRUE(p.h.Command(32950));
  std::vector<uint32_t> want(original.size());
  for (size_t i = 0; i < original.size(); ++i) {
    want[i] = BrightContrastOf(original[i], 50, 0);
    for (int shift : {0, 8, 16})
      ASSERT_EQ((want[i] >> shift) & 0xFF, std::min(((original[i] >> shift) & 0xFF) + 127, 255u)) << i;
  }
  EXPECT_EQ(p.Edit(), want);
  p.h.Screenshot(*p.frame, "edit/bright-applied");
  EXPECT_EQ(Editor(*p.doc).Filters().FinalValues().brightness, 50);
  // The undo step holds the picture from before.
  ASSERT_TRUE(p.h.Command(33010));
  EXPECT_EQ(p.Edit(), original);

  // With the preview box cleared, OK applies the values once.
  p.h.Dialogs().On(143).Check(kIdcPreview, 0).Slide(kIdcBrightness, -30).Slide(kIdcContrast, 40).Ok();
  ASSERT_TRUE(p.h.Command(32950));
  for (size_t i = 0; i < original.size(); ++i) want[i] = BrightContrastOf(original[i], -30, 40);
  EXPECT_EQ(p.Edit(), want);
}

}  // namespace
}  // namespace qx::picture
