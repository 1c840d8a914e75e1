// The text paste: the line drawn in Noto Sans CJK JP measured against the
// glyph coverage the rasteriser gives on its own (1:1, and averaged down
// from three times the size), the labels, the dialog's settings (read at
// every opening, written on OK only) and its sample, and command 33176 in
// the running program: the clip floats, a click places it in the current
// picture and, with Yes, at the same place in each selected file.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPoint>
#include <QScreen>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "picture/core/filters/alpha_kernels.h"
#include "picture/edit/text_paste_dialog.h"
#include "picture/ui/text_rasterizer.h"
#include "platform/text.h"
#include "tests/picture/edit/edit_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/ui_test.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

constexpr uint32_t kTextColour = 0x336699;  // COLORREF: red 0x99, green 0x66, blue 0x33
constexpr uint32_t kTextPixel = 0x996633;   // the same as B, G, R bytes

TextLineStyle NotoStyle(int antialias) {
  TextLineStyle s;
  s.font = TextAnimeFont{};  // height -27, weight 400, "ＭＳ Ｐゴシック"
  s.antialias = antialias;
  s.shadowDarkness = 0;
  s.textColour = kTextColour;
  s.spaceForEmptyLine = false;
  s.clearFaintPixels = false;
  return s;
}

// The rasteriser's own coverage of the text at (at, at) in a w x h picture.
std::vector<uint8_t> Coverage(TextRasterizer& r, const TextAnimeFont& f, const std::u16string& text, int32_t at,
                              int32_t w, int32_t h) {
  std::vector<uint8_t> cov(size_t(w) * size_t(h), 0);
  r.SetFont(f);
  r.Draw(text, at, at, w, h, cov.data());
  return cov;
}

TEST(TextPasteRendering, NotoGlyphAlphaIsItsCoverage) {
  std::unique_ptr<TextRasterizer> r = MakeQtTextRasterizer();
  TextLineRenderer line(*r);
  // The default shadow (distance 4 at 45 degrees: (2, 2)) at darkness 0
  // leaves its margins: the text is drawn 2 pixels in (6 at three times).
  // 1:1: alpha 0 outside the glyph, the text colour with alpha equal to the
  // coverage inside, only 0 and 255.
  {
    const TextLinePicture pic = (line.Render(NotoStyle(0), u"A"), line.Take());
    ASSERT_GT(pic.width, 5);
    ASSERT_GT(pic.height, 20);
    const std::vector<uint8_t> cov = Coverage(*r, NotoStyle(0).font, u"A", 2, pic.width, pic.height);
    std::set<uint32_t> alphas;
    for (size_t i = 0; i < pic.pixels.size(); ++i) {
      ASSERT_EQ(pic.pixels[i] >> 24, cov[i]) << i;
      ASSERT_EQ(pic.pixels[i] & 0xFFFFFF, kTextPixel) << i;
      alphas.insert(pic.pixels[i] >> 24);
    }
    EXPECT_EQ(alphas, (std::set<uint32_t>{0, 255}));
  }
  // Antialiased: the coverage at three times the size (weight tripled) on
  // the canvas of three times the size, area-averaged down to a third: each
  // pixel's alpha lies within the coverage of the source pixels its area
  // touches, the ink is kept in total (within 2%), values 0 and 1 cleared.
  {
    const TextLinePicture pic = (line.Render(NotoStyle(1), u"A"), line.Take());
    TextAnimeFont big = NotoStyle(1).font;
    big.height *= 3;
    big.weight = std::min(big.weight * 3, 1000);
    int32_t cx = 0, cy = 0;
    r->SetFont(big);
    r->Extent(u"A", &cx, &cy);
    const int32_t bw = cx + 12, bh = cy + 12;  // the shadow's margins, 2 x 3 on each side
    ASSERT_EQ(pic.width, bw / 3);
    ASSERT_EQ(pic.height, bh / 3);
    const std::vector<uint8_t> cov = Coverage(*r, big, u"A", 6, bw, bh);
    std::set<uint32_t> alphas;
    double mass = 0, bigMass = 0;
    for (uint8_t c : cov) bigMass += c;
    for (int32_t y = 0; y < pic.height; ++y)
      for (int32_t x = 0; x < pic.width; ++x) {
        const int32_t x0 = x * bw / pic.width, x1 = std::min(bw, ((x + 1) * bw + pic.width - 1) / pic.width);
        const int32_t y0 = y * bh / pic.height, y1 = std::min(bh, ((y + 1) * bh + pic.height - 1) / pic.height);
        int lo = 255, hi = 0;
        for (int32_t sy = y0; sy < y1; ++sy)
          for (int32_t sx = x0; sx < x1; ++sx) {
            lo = std::min<int>(lo, cov[size_t(sy) * bw + sx]);
            hi = std::max<int>(hi, cov[size_t(sy) * bw + sx]);
          }
        const uint32_t p = pic.pixels[size_t(y) * pic.width + x], a = p >> 24;
        if (a > 0) {
          ASSERT_GE(int(a), lo - 1) << x << "," << y;
        }
        ASSERT_LE(int(a), hi) << x << "," << y;
        ASSERT_EQ(p & 0xFFFFFF, kTextPixel) << x << "," << y;
        alphas.insert(a);
        mass += a;
      }
    const double expectedMass = bigMass * pic.width * pic.height / (double(bw) * bh);
    EXPECT_NEAR(mass, expectedMass, expectedMass * 0.02);
    EXPECT_GT(alphas.size(), 10u) << "edges between 0 and 255";
    EXPECT_EQ(alphas.count(1), 0u);
  }
}

TEST(TextPasteRendering, ItalicWidensByAThirdOfTheMeanCharacter) {
  std::unique_ptr<TextRasterizer> r = MakeQtTextRasterizer();
  TextLineRenderer line(*r);
  for (const char16_t* text : {u"AB", u"日本語テキスト"}) {
    TextLineStyle s = NotoStyle(0);
    s.shadowDistance = 0;
    s.font.italic = 1;
    const std::u16string t = text;
    int32_t cx = 0, cy = 0;
    r->SetFont(s.font);
    r->Extent(t, &cx, &cy);
    const TextLinePicture& pic = line.Render(s, t);
    EXPECT_EQ(pic.width, cx + cx / int32_t(t.size()) / 3);
    EXPECT_EQ(pic.height, cy);
  }
}

TEST(TextPasteRendering, SizeAndStyleLabels) {
  EXPECT_EQ(FontSizeLabel(-27, 96.0), "20Pt");
  EXPECT_EQ(FontSizeLabel(27, 96.0), "20Pt");
  EXPECT_EQ(FontSizeLabel(-40, 144.0), "20Pt");
  EXPECT_EQ(FontSizeLabel(-13, 96.0), "10Pt");  // 9.75 rounds up
  struct Case {
    int32_t weight;
    uint8_t italic;
    const char* label;
  } cases[] = {{700, 1, "太字 斜体"}, {400, 1, "斜体"}, {700, 0, "太字"}, {400, 0, "標準"}, {800, 0, "標準"}};
  for (const Case& c : cases) {
    LogFontW f;
    f.lfWeight = c.weight;
    f.lfItalic = c.italic;
    EXPECT_STREQ(FontStyleLabel(f), c.label) << c.weight << " " << int(c.italic);
  }
}

ConfigBlock DefaultConfig() {
  ConfigBlock c;
  ConfigBlock1 c1;
  std::vector<uint8_t> tail;
  SetDefaultSettings(SettingsEnvironment{1920, 1080, "/home/u/Documents/Dreampaintbox/"}, &c, &c1, &tail);
  return c;
}

// The settings' bytes of QXConfig.bin: 188..275 and 10916..10927.
std::string SettingsBytes(const ConfigBlock& c) {
  const char* b = reinterpret_cast<const char*>(&c);
  return std::string(b + 188, 88) + std::string(b + 10916, 12);
}

uint32_t SampleAt(const CDlgTextSetup& d, int x, int y) {
  uint32_t v = 0;
  std::memcpy(&v, d.SampleBitmap().Bits() + size_t(y) * d.SampleBitmap().Stride() + size_t(x) * 4, 4);
  return v & 0xFFFFFF;
}

TEST(TextPasteDialog, OpensAtScaleOneWithItsLabelsAndSample) {
  ConfigBlock config = DefaultConfig();
  CDlgTextSetup dlg(config);
  const std::string dpi = std::to_string(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()));
  qxui::DialogScript script;
  struct Seen {
    double scale = 0;
    std::string face, style, size;
    bool outlineOff = false, outlineOn = false;
    double resizedScale = 0;
    std::string resizedSize;
    std::vector<std::string> misfits;
  } seen;
  auto shot = [&](const std::string& name) {
    return qxuitest::ArtifactPath("picture/edit", "199_" + name + "_" + dpi + "dpi.png");
  };
  qxui::DialogActions& a = script.On(199);
  a.Run([&](qxui::Dialog&) {
    seen.scale = dlg.scale;
    seen.face = dlg.Item(kIdcTextPasteFace).Text();
    seen.style = dlg.Item(kIdcTextPasteStyle).Text();
    seen.size = dlg.Item(kIdcTextPasteSize).Text();
    seen.outlineOff = !dlg.Item(kIdcTextPasteThickness).IsEnabled() &&
                      !dlg.Item(kIdcTextPasteThicknessSpin).IsEnabled() &&
                      !dlg.Item(kIdcTextPasteOutlineColour).IsEnabled();
    seen.misfits = qxui::CheckDialogFit(dlg);
    // The plain sample: white, the text's dark pixels near its left.
    EXPECT_EQ(SampleAt(dlg, dlg.SampleBitmap().Width() - 1, dlg.SampleBitmap().Height() - 1), 0xFFFFFFu);
  });
  a.Screenshot(shot("plain"));
  a.Check(kIdcTextPasteOutline, 1);
  a.Run([&](qxui::Dialog&) {
    seen.outlineOn = dlg.Item(kIdcTextPasteThickness).IsEnabled() && dlg.Item(kIdcTextPasteOutlineColour).IsEnabled();
  });
  a.Check(kIdcTextPasteHatching, 1);
  a.Run([&](qxui::Dialog&) {
    // Hatched in black on white along (x + y) % 8 == 7, away from the text.
    const int w = dlg.SampleBitmap().Width(), h = dlg.SampleBitmap().Height();
    for (int x = w - 16; x < w; ++x) EXPECT_EQ(SampleAt(dlg, x, h - 1), (x + h - 1) % 8 == 7 ? 0u : 0xFFFFFFu) << x;
  });
  a.Screenshot(shot("hatched"));
  a.Check(kIdcTextPasteBlack, 1);
  a.Run([&](qxui::Dialog&) {
    const int w = dlg.SampleBitmap().Width(), h = dlg.SampleBitmap().Height();
    for (int x = w - 16; x < w; ++x) EXPECT_EQ(SampleAt(dlg, x, h - 1), (x + h - 1) % 8 == 7 ? 0xFFFFFFu : 0u) << x;
  });
  a.Screenshot(shot("black"));
  // Twice the height: the scale, the size label and the sample follow.
  a.Run([&](qxui::Dialog&) {
    qxui::Rect r = dlg.WindowRect();
    const double before = dlg.scale;
    r.bottom = r.top + 2 * r.Height();
    dlg.Move(r);
    ASSERT_TRUE(qxuitest::RunUntil([&] { return dlg.SampleBitmap().Width() == int(300 * 2 * before); }));
    seen.resizedScale = dlg.scale / before;
    seen.resizedSize = dlg.Item(kIdcTextPasteSize).Text();
  });
  a.Cancel();
  EXPECT_EQ(dlg.DoModal(), qxui::kIdCancel);
  EXPECT_DOUBLE_EQ(seen.resizedScale, 2.0);
  if (dpi == "96") {
    EXPECT_DOUBLE_EQ(seen.scale, 1.0);
    EXPECT_EQ(seen.size, "20Pt");
    EXPECT_EQ(seen.resizedSize, "41Pt");  // 54 pixels: 40.5 points, rounded up
  }
  EXPECT_EQ(seen.face, "ＭＳ Ｐゴシック");
  EXPECT_EQ(seen.style, "標準");
  EXPECT_TRUE(seen.outlineOff);
  EXPECT_TRUE(seen.outlineOn);
  EXPECT_TRUE(seen.misfits.empty()) << (seen.misfits.empty() ? "" : seen.misfits[0]);
}

TEST(TextPasteDialog, OkWritesTheElevenSettingsCancelAndRefusalsNothing) {
  ConfigBlock config = DefaultConfig();
  const std::string untouched = SettingsBytes(config);
  CDlgTextSetup dlg(config);
  qxui::PromptScript prompts;
  qxui::DialogScript script;
  // Cancel after changes; OK with an empty text (the message, the dialog
  // stays); OK with a value out of range (the range message, it stays).
  script.On(199).Set(kIdcTextPasteDarkness, "200").Check(kIdcTextPasteAntialias, 0).Cancel();
  EXPECT_EQ(dlg.DoModal(), qxui::kIdCancel);
  EXPECT_EQ(SettingsBytes(config), untouched);
  script.On(199).Set(kIdcTextPasteText, "").Set(kIdcTextPasteAngle, "90").Ok().Run([](qxui::Dialog&) {}).Cancel();
  EXPECT_EQ(dlg.DoModal(), qxui::kIdCancel);
  EXPECT_EQ(SettingsBytes(config), untouched);
  script.On(199).Set(kIdcTextPasteText, "x").Set(kIdcTextPasteDistance, "1000").Ok().Cancel();
  EXPECT_EQ(dlg.DoModal(), qxui::kIdCancel);
  EXPECT_EQ(SettingsBytes(config), untouched);
  std::vector<std::string> messages;
  for (const qxui::PromptRecord& r : prompts.Records())
    if (r.kind == qxui::PromptKind::MessageBox) messages.push_back(r.text);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], kTextPasteEmptyText);
  EXPECT_NE(messages[1].find("999"), std::string::npos);

  // OK with every value changed.
  qxui::LogFont font;
  font.face = "Noto Serif CJK JP";
  font.height = -40;
  font.weight = 700;
  font.italic = 1;
  font.charSet = 128;
  font.pitchAndFamily = 0x12;
  prompts.AnswerFont(font);
  prompts.AnswerColor(qxui::Rgb(0x10, 0x20, 0x30));
  prompts.AnswerColor(qxui::Rgb(0x40, 0x50, 0x60));
  script.On(199)
      .Set(kIdcTextPasteText, "QX テスト")
      .Click(kIdcTextPasteFont)
      .Click(kIdcTextPasteColour)
      .Check(kIdcTextPasteBlack, 1)
      .Check(kIdcTextPasteHatching, 1)
      .Check(kIdcTextPasteAntialias, 0)
      .Check(kIdcTextPasteOutline, 1)
      .Set(kIdcTextPasteThickness, "3")
      .Click(kIdcTextPasteOutlineColour)
      .Set(kIdcTextPasteDarkness, "100")
      .Set(kIdcTextPasteDistance, "7")
      .Set(kIdcTextPasteAngle, "300")
      .Ok();
  ASSERT_EQ(dlg.DoModal(), qxui::kIdOk);
  EXPECT_EQ(config.textPasteBlackBack, 1);
  EXPECT_EQ(config.textPasteHatching, 1);
  EXPECT_EQ(config.textPasteColor, 0x302010u);
  const LogFontW stored = LogFontAToW(config.textPasteFont);
  EXPECT_EQ(stored.lfFaceName, "Noto Serif CJK JP");
  EXPECT_EQ(stored.lfHeight, -40);
  EXPECT_EQ(stored.lfWeight, 700);
  EXPECT_EQ(stored.lfItalic, 1);
  EXPECT_EQ(stored.lfPitchAndFamily, 0x12);
  EXPECT_EQ(config.textPasteAntialias, 0);
  EXPECT_EQ(config.textPasteShadowDensity, 100);
  EXPECT_EQ(config.textPasteShadowDistance, 7);
  EXPECT_EQ(config.textPasteShadowAngle, 300);
  EXPECT_EQ(config.textPasteOutline, 1);
  EXPECT_EQ(config.textPasteOutlineWidth, 3);
  EXPECT_EQ(config.textPasteOutlineColor, 0x605040u);
  // The picture of the text, with the values of the dialog.
  EXPECT_GT(dlg.resultWidth, 40);
  EXPECT_EQ(dlg.result.size(), size_t(dlg.resultWidth) * size_t(dlg.resultHeight));
  // The settings come back at the next opening (here changed behind it).
  config.textPasteShadowAngle = 10;
  int32_t angle = -1;
  script.On(199).Run([&](qxui::Dialog& d) { angle = d.Item(kIdcTextPasteAngle).Int(); }).Cancel();
  dlg.DoModal();
  EXPECT_EQ(angle, 10);
}

// 33176 by its dialog: the clip floats at the visible top-left point; a
// click outside places it with one undo step, changing only its rectangle,
// and with Yes at the same place in the other selected file.
TEST(TextPasteCommand, TheTextFloatsAndLandsInEachSelectedFile) {
  PictureProgram p;
  const std::string dir = p.File("t");
  MakeMagickFolder(dir, {{"a.png", "-size 160x90 xc:white"}, {"b.png", "-size 120x100 gradient:'#ffffff'-'#ff8000'"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  p.fv->sets.SelectAll(2);
  const std::vector<uint32_t> beforeA = p.Edit();
  PictureRecord b0;
  ASSERT_TRUE(doc.Core().GetPagePixels(1, 0, &b0));
  const std::vector<uint32_t> beforeB(b0.pixels(), b0.pixels() + size_t(b0.width) * b0.height);
  ASSERT_TRUE(p.h.State(33176).enabled);

  p.h.Prompts().AnswerColor(qxui::Rgb(0, 0, 128));
  p.h.Dialogs().On(199).Set(kIdcTextPasteText, "QX テスト").Click(kIdcTextPasteColour).Ok();
  ASSERT_TRUE(p.h.Command(33176));
  ASSERT_TRUE(p.view->input.pasting);
  const int32_t cw = doc.Core().paste.width, ch = doc.Core().paste.height;
  ASSERT_GT(cw, 40);
  ASSERT_GT(ch, 20);
  EXPECT_EQ(p.view->input.pasteX, 0);
  EXPECT_EQ(p.view->input.pasteY, 0);
  const std::vector<uint32_t> clip(doc.Core().paste.pixels(), doc.Core().paste.pixels() + size_t(cw) * ch);
  // The clip as a PNG with its alpha.
  {
    QImage img(reinterpret_cast<const uchar*>(clip.data()), cw, ch, cw * 4, QImage::Format_ARGB32);
    const std::string png = p.h.Artifact("edit/text-paste-clip.png");
    std::filesystem::create_directories(std::filesystem::path(png).parent_path());
    ASSERT_TRUE(img.save(QString::fromStdString(png), "PNG"));
    EXPECT_EQ(CommandOutput("identify-im6.q16 -format '%wx%h %A' '" + png + "'"),
              std::to_string(cw) + "x" + std::to_string(ch) + " True");  // with its alpha
  }
  p.h.Screenshot(*p.frame, "edit/text-paste-floating");

  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetBatchRun(p.h.Dialogs().On(177));
  QPoint at;
  ASSERT_TRUE(ClientPointWhere(
      *p.view, [&](ViewPoint q) { return q.x >= cw + 5 && q.x < 150 && q.y >= ch + 5 && q.y < 85; }, &at));
  qxuitest::MousePress(*p.view, at);
  qxuitest::MouseRelease(*p.view, at);
  EXPECT_FALSE(p.view->input.pasting);
  EXPECT_EQ(doc.Core().items[0].undoTop, 1);
  EXPECT_EQ(doc.Core().items[1].undoTop, 1);
  PixelOpRunner runner;
  std::vector<uint32_t> expectA = beforeA;
  ApplyClipBlendPixels(runner, expectA.data(), 160, 90, clip.data(), cw, ch, 0, 0, 1);
  EXPECT_EQ(p.Edit(), expectA);
  int dark = 0;
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 160; ++x) {
      const size_t i = size_t(y) * 160 + x;
      if (x >= cw || y >= ch) {
        ASSERT_EQ(p.Edit()[i], beforeA[i]) << x << "," << y;
      }
      if ((p.Edit()[i] & 0xFF) > 100 && ((p.Edit()[i] >> 16) & 0xFF) < 60) ++dark;  // navy text
    }
  EXPECT_GT(dark, 20);
  PictureRecord b1;
  ASSERT_TRUE(doc.Core().GetPagePixels(1, 0, &b1));
  std::vector<uint32_t> expectB = beforeB;
  ApplyClipBlendPixels(runner, expectB.data(), 120, 100, clip.data(), cw, ch, 0, 0, 1);
  EXPECT_EQ(std::vector<uint32_t>(b1.pixels(), b1.pixels() + size_t(120) * 100), expectB);
  p.h.Screenshot(*p.frame, "edit/text-paste-placed");
}

}  // namespace
}  // namespace qx::picture
