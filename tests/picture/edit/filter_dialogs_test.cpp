// The filters' parameter dialogs on their own, driven by control id with
// their previews recorded: what each posts at opening, at the end of a
// drag or of a key, on the preview box and on OK and Cancel, and what
// carries over from one opening to the next.
#include "picture/edit/filter_dialogs.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <string>
#include <vector>

#include "tests/picture/edit/edit_test_util.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"

namespace qx::picture::filter_dialogs_test {
namespace {

using Posted = PostedPreview;

using Stages = std::vector<std::vector<Posted>>;

// Records a dialog's posts; stage() files those since the last stage.
struct Recorder {
  std::vector<Posted> posted;
  Stages stages;
  explicit Recorder(CPreviewDialog& dlg) {
    dlg.SetPostTarget([this](uint32_t m, intptr_t w, intptr_t l) { posted.push_back({m, w, l}); });
  }
  void Stage(qxui::DialogActions& a) {
    a.Run([this](qxui::Dialog&) {
      stages.push_back(posted);
      posted.clear();
    });
  }
};

struct PreviewRow {
  const char* name;
  int idd;
  CPreviewDialog& (*get)(FilterDialogs&);
  uint32_t message;
  int slider, label;
  int page;
  // The wParam with the driven slider at v and the others at their opening.
  intptr_t (*wParamAt)(int v);
  int opening;  // the driven slider's value at opening
  bool postsAtOpening;
  intptr_t off;
};

intptr_t Plain(int v) {
  return v;
}
// The smoothing's triple: range 0, strength v, sensitivity 75.
intptr_t Smoothing(int v) {
  return intptr_t(v) << 8 | 75;
}

constexpr uint32_t kApp = qxui::kWmApp;
const PreviewRow kPreviewDialogs[] = {
    {"bright", 143, [](FilterDialogs& f) -> CPreviewDialog& { return f.bright; }, kApp + 1, kIdcBrightness,
     kIdcBrightnessLabel, 10, Plain, 0, false, -1000},
    {"temp", 146, [](FilterDialogs& f) -> CPreviewDialog& { return f.temp; }, kApp + 2, kIdcTemperature,
     kIdcTemperatureLabel, 10, Plain, 0, false, -1000},
    {"sharp", 144, [](FilterDialogs& f) -> CPreviewDialog& { return f.sharp; }, kApp + 3, kIdcStrength,
     kIdcStrengthLabel, 10, Plain, 0, true, -1},
    {"shade", 147, [](FilterDialogs& f) -> CPreviewDialog& { return f.shade; }, kApp + 4, kIdcStrength,
     kIdcStrengthLabel, 10, Plain, 0, true, -1},
    {"monoColor", 142, [](FilterDialogs& f) -> CPreviewDialog& { return f.monoColor; }, kApp + 5, kIdcStrength,
     kIdcStrengthLabel, 10, Plain, 128, true, -1000},
    {"halfTransparent", 170, [](FilterDialogs& f) -> CPreviewDialog& { return f.halfTransparent; }, kApp + 7,
     kIdcStrength, kIdcStrengthLabel, 10, Plain, 0, true, -1000},
    {"color", 148, [](FilterDialogs& f) -> CPreviewDialog& { return f.color; }, kApp + 8, kIdcStrength,
     kIdcStrengthLabel, 10, Plain, 0, true, -1000},
    {"mozaiku", 220, [](FilterDialogs& f) -> CPreviewDialog& { return f.mozaiku; }, kApp + 25, kIdcStrength,
     kIdcStrengthLabel, 25, Plain, 1, false, -1000},
    {"noiseF", 231, [](FilterDialogs& f) -> CPreviewDialog& { return f.noiseF; }, kApp + 26, kIdcSmoothingStrength,
     kIdcSmoothingStrengthLabel, 20, Smoothing, 75, true, 0x30000},
};

TEST(FilterDialogs, PreviewPostingRules) {
  FilterDialogs dialogs;
  for (const PreviewRow& row : kPreviewDialogs) {
    SCOPED_TRACE(row.name);
    CPreviewDialog& dlg = row.get(dialogs);
    Recorder rec(dlg);
    qxui::DialogScript script;
    auto post = [&](int v) { return Posted{row.message, row.wParamAt(v), 0}; };
    const Posted off{row.message, row.off, 0};
    const std::vector<Posted> atOpening =
        row.postsAtOpening ? std::vector<Posted>{post(row.opening)} : std::vector<Posted>{};
    std::vector<std::string> labels;
    auto label = [&](qxui::DialogActions& a) {
      a.Run([&](qxui::Dialog& d) { labels.push_back(d.Item(row.label).Text()); });
    };

    // First opening, with the flag set.
    qxui::DialogActions& first = script.On(row.idd);
    rec.Stage(first);
    label(first);
    first.Run([&](qxui::Dialog& d) { d.Item(row.slider).SliderDrag({10, 20, 30}); });
    label(first);
    rec.Stage(first);  // the drag posts once, at the release
    first.Slide(row.slider, 30);
    rec.Stage(first);  // let go at the value posted last: nothing
    first.Run([&](qxui::Dialog& d) { d.Item(row.slider).SliderKey(qxui::kTbPageDown); });
    first.Run([&](qxui::Dialog& d) { d.Item(row.slider).SliderKey(qxui::kTbPageDown); });
    rec.Stage(first);  // once per key
    first.Check(kIdcPreview, 0);
    first.Slide(row.slider, 40);
    rec.Stage(first);  // cleared: the off value, then nothing
    first.Check(kIdcPreview, 1);
    first.Check(kIdcPreview, 0).Check(kIdcPreview, 1);
    rec.Stage(first);  // set again: the values, even when equal to those posted
    first.Ok();
    ASSERT_EQ(dlg.DoModal(), qxui::kIdOk);
    EXPECT_TRUE(rec.posted.empty()) << "OK posts nothing";
    EXPECT_EQ(labels, (std::vector<std::string>{std::to_string(row.opening), "30"}));
    EXPECT_EQ(dlg.values[0], 40);
    const Stages want = {
        atOpening, {post(30)}, {}, {post(30 + row.page), post(30 + 2 * row.page)}, {off}, {post(40), off, post(40)}};
    EXPECT_EQ(rec.stages, want);

    // Reopened: the values start again and the last posted tuple is
    // forgotten, so a release at the value of the last opening posts.
    rec.stages.clear();
    labels.clear();
    qxui::DialogActions& second = script.On(row.idd);
    rec.Stage(second);
    label(second);
    second.Slide(row.slider, 40);
    rec.Stage(second);
    second.Check(kIdcPreview, 0).Cancel();
    ASSERT_EQ(dlg.DoModal(), qxui::kIdCancel);
    EXPECT_EQ(labels, (std::vector<std::string>{std::to_string(row.opening)}));
    EXPECT_EQ(rec.stages, (Stages{atOpening, {post(40)}}));
    EXPECT_EQ(rec.posted, (std::vector<Posted>{off}));
    EXPECT_EQ(dlg.preview, 0);

    // The flag carried over: the box shows it clear and nothing is posted.
    rec.posted.clear();
    script.On(row.idd)
        .Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcPreview).Check(), 0); })
        .Slide(row.slider, 50)
        .Ok();
    ASSERT_EQ(dlg.DoModal(), qxui::kIdOk);
    EXPECT_TRUE(rec.posted.empty());
    EXPECT_EQ(dlg.values[0], 50);
  }
}

TEST(FilterDialogs, SmoothingRangeMosaicAtOkAndThresholdReadAgain) {
  FilterDialogs dialogs;
  constexpr uint32_t kSmoothing = kApp + 26;

  // The range posts as the end of a drag does: only with the box set.
  Recorder noise(dialogs.noiseF);
  qxui::DialogScript script;
  qxui::DialogActions& a = script.On(231);
  a.Select(kIdcSmoothingRange, 1);
  noise.Stage(a);
  a.Check(kIdcPreview, 0).Select(kIdcSmoothingRange, 2).Slide(kIdcEdgeSensitivity, 30);
  noise.Stage(a);
  a.Check(kIdcPreview, 1);
  noise.Stage(a);
  a.Ok();
  ASSERT_EQ(dialogs.noiseF.DoModal(), qxui::kIdOk);
  EXPECT_EQ(noise.stages, (Stages{{{kSmoothing, 0x4B4B, 0}, {kSmoothing, 0x14B4B, 0}},
                                  {{kSmoothing, 0x30000, 0}},
                                  {{kSmoothing, 0x24B1E, 0}}}));
  EXPECT_EQ(dialogs.noiseF.range, 2);
  EXPECT_EQ(dialogs.noiseF.Sensitivity(), 30);
  // At the next opening the range is 3x3 again.
  script.On(231).Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcSmoothingRange).CurSel(), 0); }).Cancel();
  ASSERT_EQ(dialogs.noiseF.DoModal(), qxui::kIdCancel);
  EXPECT_EQ(dialogs.noiseF.range, 0);

  // The mosaic reads its slider once more at OK.
  script.On(220).Slide(kIdcStrength, 9).Run([](qxui::Dialog& d) { d.Item(kIdcStrength).SetPos(77); }).Ok();
  ASSERT_EQ(dialogs.mozaiku.DoModal(), qxui::kIdOk);
  EXPECT_EQ(dialogs.mozaiku.values[0], 77);

  // The threshold is read again when the box is set; the sharpening posts
  // the value of its last notification.
  struct Case {
    int idd;
    CPreviewDialog& dlg;
    intptr_t posted;
  };
  for (const Case& c : {Case{142, dialogs.monoColor, 200}, Case{144, dialogs.sharp, 0}}) {
    Recorder rec(c.dlg);
    script.On(c.idd)
        .Check(kIdcPreview, 0)
        .Run([](qxui::Dialog& d) { d.Item(kIdcStrength).SetPos(200); })
        .Check(kIdcPreview, 1)
        .Cancel();
    ASSERT_EQ(c.dlg.DoModal(), qxui::kIdCancel);
    ASSERT_FALSE(rec.posted.empty());
    EXPECT_EQ(rec.posted.back().w, c.posted) << c.idd;
  }
}

TEST(FilterDialogs, LevelCountsAndBoxesCarryOver) {
  FilterDialogs dialogs;
  qxui::DialogScript script;
  struct Seen {
    std::string count;
    int boxes[3];
  };
  auto look = [](Seen& s, std::initializer_list<int> ids) {
    return [&s, ids](qxui::Dialog& d) {
      s.count = d.Item(kIdcLevelChoice).ItemText(d.Item(kIdcLevelChoice).CurSel());
      int i = 0;
      for (int id : ids) s.boxes[i++] = d.Item(id).Check();
    };
  };
  Seen first, second, third;
  script.On(135)
      .Run(look(first, {kIdcDither, kIdcWebSafe, kIdcFixedPalette}))
      .Select(kIdcLevelChoice, 3)
      .Check(kIdcFixedPalette)
      .Ok();
  ASSERT_EQ(dialogs.colorReduction.DoModal(), qxui::kIdOk);
  script.On(135)
      .Run(look(second, {kIdcDither, kIdcWebSafe, kIdcFixedPalette}))
      .Select(kIdcLevelChoice, 0)
      .Check(kIdcDither)
      .Cancel();
  ASSERT_EQ(dialogs.colorReduction.DoModal(), qxui::kIdCancel);
  script.On(135).Run(look(third, {kIdcDither, kIdcWebSafe, kIdcFixedPalette})).Cancel();
  ASSERT_EQ(dialogs.colorReduction.DoModal(), qxui::kIdCancel);
  EXPECT_EQ(first.count, "256色");
  EXPECT_EQ(std::vector<int>(first.boxes, first.boxes + 3), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(second.count, "16色");
  EXPECT_EQ(std::vector<int>(second.boxes, second.boxes + 3), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(third.count, "16色") << "Cancel keeps the fields";
  EXPECT_EQ(dialogs.colorReduction.colorIndex, 3);

  Seen grey;
  script.On(137)
      .Run(look(grey, {kIdcDither, kIdcPlainAverage, kIdcSepia}))
      .Select(kIdcLevelChoice, 2)
      .Check(kIdcSepia)
      .Check(kIdcPlainAverage)
      .Ok();
  ASSERT_EQ(dialogs.grayScale.DoModal(), qxui::kIdOk);
  EXPECT_EQ(grey.count, "256階調");
  EXPECT_EQ(dialogs.grayScale.levelIndex, 2);
  EXPECT_EQ(dialogs.grayScale.sepia, 1);
  EXPECT_EQ(dialogs.grayScale.plainAverage, 1);
  EXPECT_EQ(dialogs.grayScale.dither, 0);
}

// The eleven dialogs as they open, at the DPI the test runs at.
TEST(FilterDialogs, Screenshots) {
  FilterDialogs dialogs;
  const std::string dpi = std::to_string(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()));
  qxui::DialogScript script;
  auto shoot = [&](qxui::Dialog& dlg, int idd) {
    script.On(idd)
        .Screenshot(qxuitest::ArtifactPath("picture/edit", std::to_string(idd) + "_" + dpi + "dpi.png"))
        .Cancel();
    EXPECT_EQ(dlg.DoModal(), qxui::kIdCancel);
  };
  for (const PreviewRow& row : kPreviewDialogs) {
    CPreviewDialog& dlg = row.get(dialogs);
    dlg.SetPostTarget([](uint32_t, intptr_t, intptr_t) {});
    shoot(dlg, row.idd);
  }
  shoot(dialogs.colorReduction, 135);
  shoot(dialogs.grayScale, 137);
}

}  // namespace
}  // namespace qx::picture::filter_dialogs_test
