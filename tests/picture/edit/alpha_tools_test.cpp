// The transparency layer's tools in the running program: the background
// colour chosen and the picture made opaque over it, the alpha layer to the
// clipboard and back, the refusals of the alpha paste, the picked colour
// keyed out of the picture and the selection by a click, and the paste
// picture of Ctrl+V placed by a click. Files are made by ImageMagick.
#include <gtest/gtest.h>

#include <QPoint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ui/progress_dlg.h"
#include "picture/core/codec/clip_dib.h"
#include "picture/core/filters/alpha_kernels.h"
#include "tests/picture/edit/edit_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/inject.h"
#include "ui/clipboard.h"
#include "ui/dialog.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

void LetAlphaBatchRun(qxui::DialogActions& a) {
  a.Run([](qxui::Dialog& d) {
    auto& progress = static_cast<CDlgProgress1&>(d);
    qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
  });
}

std::vector<uint32_t> AlphaItemPixels(CDreampaintboxDoc& doc, int32_t index) {
  PictureRecord r;
  if (!doc.Core().GetPagePixels(index, 0, &r) || !r.bytes) return {};
  return std::vector<uint32_t>(r.pixels(), r.pixels() + size_t(r.width) * size_t(r.height));
}

std::string SaveDibAsBmp(const std::vector<uint8_t>& dib, const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary);
  const uint32_t fileSize = uint32_t(14 + dib.size()), offset = 14 + 40;
  const uint8_t header[14] = {'B',
                              'M',
                              uint8_t(fileSize),
                              uint8_t(fileSize >> 8),
                              uint8_t(fileSize >> 16),
                              uint8_t(fileSize >> 24),
                              0,
                              0,
                              0,
                              0,
                              uint8_t(offset),
                              0,
                              0,
                              0};
  f.write(reinterpret_cast<const char*>(header), 14);
  f.write(reinterpret_cast<const char*>(dib.data()), std::streamsize(dib.size()));
  return path;
}

// 33349 answered with lime, then 33061: the picture over lime, as
// ImageMagick removes the alpha over it (within 1).
TEST(PictureAlphaTools, BackgroundColourThenOpaqueMatchesImageMagick) {
  PictureProgram p;
  const std::string dir = p.File("o");
  MakeMagickFolder(dir, {{"a.png", "-size 40x24 gradient:'#ff000000'-'#0000ffff'"}});
  ASSERT_TRUE(Magick("'" + dir + "/a.png' -background lime -alpha remove '" + p.File("ref.png") + "'"));
  const std::vector<uint32_t> ref = MagickPixels(p.File("ref.png"));
  ASSERT_TRUE(p.Start({dir}));
  ASSERT_TRUE(p.h.State(33349).enabled);
  p.h.Prompts().AnswerColor(qxui::Rgb(0, 255, 0));
  ASSERT_TRUE(p.h.Command(33349));
  EXPECT_EQ(p.Config().transparentBackColor, qxui::Rgb(0, 255, 0));
  ASSERT_TRUE(p.h.Command(33061));
  const std::vector<uint32_t> got = p.Edit();
  ASSERT_EQ(got.size(), ref.size());
  for (size_t i = 0; i < got.size(); ++i)
    for (int s = 0; s < 32; s += 8)
      ASSERT_LE(std::abs(int((got[i] >> s) & 0xFF) - int((ref[i] >> s) & 0xFF)), 1) << "pixel " << i;
  EXPECT_EQ(p.doc->Core().items[0].undoTop, 1);
  // Cancelled, the colour stays.
  p.h.Prompts().AnswerColor(std::nullopt);
  ASSERT_TRUE(p.h.Command(33349));
  EXPECT_EQ(p.Config().transparentBackColor, qxui::Rgb(0, 255, 0));
}

// 32960 puts (a, a, a, 255) bottom-up, as ImageMagick extracts the alpha;
// 32934 takes it back exactly; a smaller grey picture leaves alpha 0 right
// of and below it; a picture with its own alpha is refused, an opaque one in
// the same form taken; a refusal changes nothing and stores no step.
TEST(PictureAlphaTools, AlphaLayerThroughTheClipboard) {
  PictureProgram p;
  const std::string dir = p.File("c");
  MakeMagickFolder(dir, {{"a.png", "-size 30x20 gradient:'#10203000'-'#f0e0d0ff' -rotate 90"}});
  ASSERT_TRUE(Magick("'" + dir + "/a.png' -alpha extract '" + p.File("alpha.png") + "'"));
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  const std::vector<uint32_t> before = p.Edit();
  const int32_t w = doc.Core().edit.width, h = doc.Core().edit.height;

  ASSERT_TRUE(p.h.Command(32960));
  std::vector<uint8_t> dib;
  ASSERT_EQ(qxui::GetClipboardDib(&dib), qxui::kClipboardOk);
  ASSERT_EQ(dib.size(), 40u + size_t(w) * size_t(h) * 4);
  EXPECT_EQ(dib[0], 40);
  EXPECT_EQ(dib[14], 32);
  EXPECT_EQ(dib[16], 0);
  const std::string bmp = SaveDibAsBmp(dib, p.h.Artifact("edit/alpha-layer.bmp"));
  EXPECT_EQ(DifferentPixels(bmp, p.File("alpha.png")), 0);

  // Alpha wiped, then pasted back from the clipboard.
  ApplyAlphaPastePixels(*Editor(doc).pixelRunner, doc.Core().edit.pixels(), w, h, AlphaPastePicture{});
  ASSERT_TRUE(p.h.State(32934).enabled);
  ASSERT_TRUE(p.h.Command(32934));
  EXPECT_EQ(p.Edit(), before);
  EXPECT_EQ(doc.Core().items[0].undoTop, 1);

  // A smaller grey picture at the top-left: from a picture of alpha 0x80.
  std::vector<uint32_t> half(size_t(10) * 5, 0x80000000u);
  ASSERT_EQ(qxui::PutClipboardDib(MakeAlphaLayerDib(half.data(), 10, 5)), qxui::kClipboardOk);
  ASSERT_TRUE(p.h.Command(32934));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = doc.Core().edit.pixels()[size_t(y) * w + x];
      EXPECT_EQ(v >> 24, (x < 10 && y < 5) ? 0x80u : 0u) << x << "," << y;
      EXPECT_EQ(v & 0xFFFFFFu, before[size_t(y) * w + x] & 0xFFFFFFu);
    }
  EXPECT_EQ(doc.Core().items[0].undoTop, 2);

  // The ARGB form: translucent refused, opaque taken.
  const std::vector<uint32_t> edited = p.Edit();
  std::vector<uint32_t> translucent(size_t(4) * 3, 0x7F336699u);
  std::vector<uint8_t> argb = MakeRegionDib(translucent.data(), 4, 3);
  ASSERT_EQ(argb[0], 124);
  ASSERT_EQ(qxui::PutClipboardDib(argb), qxui::kClipboardOk);
  ASSERT_TRUE(p.h.Command(32934));
  ASSERT_FALSE(p.Messages().empty());
  EXPECT_EQ(p.Messages().back(), "クリップボードのデータは使用できません");
  EXPECT_EQ(p.Edit(), edited);
  EXPECT_EQ(doc.Core().items[0].undoTop, 2);
  for (size_t i = 124 + 3; i < argb.size(); i += 4) argb[i] = 0xFF;
  ASSERT_EQ(qxui::PutClipboardDib(argb), qxui::kClipboardOk);
  const size_t messages = p.Messages().size();
  ASSERT_TRUE(p.h.Command(32934));
  EXPECT_EQ(p.Messages().size(), messages);
  EXPECT_EQ(doc.Core().items[0].undoTop, 3);
  // (0x33 + 0x66 + 0x99) / 3 = 0x66 inside the 4 x 3 picture.
  EXPECT_EQ(doc.Core().edit.pixels()[0] >> 24, 0x66u);
  EXPECT_EQ(doc.Core().edit.pixels()[4] >> 24, 0u);

  // Nothing on the clipboard: the command is off; run all the same (the
  // clipboard emptied after the menu was shown), the read message and
  // nothing changed.
  ASSERT_EQ(qxui::EmptyClipboard(), qxui::kClipboardOk);
  EXPECT_FALSE(p.h.State(32934).enabled);
  const std::vector<uint32_t> now = p.Edit();
  Editor(doc).Transparency().PasteAlphaLayer();
  EXPECT_EQ(p.Messages().back(), "クリップボードからデータが読み込めませんでした");
  EXPECT_EQ(p.Edit(), now);
  EXPECT_EQ(doc.Core().items[0].undoTop, 3);
}

// 32932 and a click on red: exactly the pixels equal to the clicked one get
// alpha 0, as ImageMagick's -transparent gives on an opaque picture; Yes
// keys the same colour out of the other selected files.
TEST(PictureAlphaTools, ClickedColourIsKeyedOutOfThePictureAndTheSelection) {
  PictureProgram p;
  const std::string dir = p.File("k");
  MakeMagickFolder(dir, {{"a.png",
                          "-size 48x32 xc:blue -fill red -draw 'rectangle 8,6 30,20' -fill '#fe0000' -draw "
                          "'point 10,10'"},
                         {"b.png", "-size 20x20 gradient:red-lime -fill red -draw 'rectangle 0,0 5,5'"},
                         {"c.png", "-size 16x12 xc:red -fill white -draw 'point 3,3'"}});
  std::vector<std::vector<uint32_t>> ref;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    ASSERT_TRUE(Magick("'" + dir + "/" + name + "' -transparent '#ff0000' '" + p.File(std::string("t-") + name) + "'"));
    ref.push_back(MagickPixels(p.File(std::string("t-") + name)));
  }
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  p.fv->sets.SelectAll(3);
  ASSERT_TRUE(p.h.State(32932).enabled);
  ASSERT_TRUE(p.h.Command(32932));
  EXPECT_TRUE(p.view->input.colourPick);
  QPoint at;
  ASSERT_TRUE(ClientPointWhere(
      *p.view, [](ViewPoint q) { return q.x >= 20 && q.x <= 28 && q.y >= 12 && q.y <= 18; }, &at));
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetAlphaBatchRun(p.h.Dialogs().On(177));
  qxuitest::MousePress(*p.view, at);
  qxuitest::MouseRelease(*p.view, at);
  EXPECT_FALSE(p.view->input.colourPick);
  // Alpha only: where ImageMagick made a pixel transparent ours has alpha
  // 0 (its colour bytes are kept), elsewhere the pixel is unchanged.
  auto alphaOf = [](const std::vector<uint32_t>& v) {
    std::vector<uint32_t> a;
    for (uint32_t x : v) a.push_back(x >> 24);
    return a;
  };
  EXPECT_EQ(alphaOf(p.Edit()), alphaOf(ref[0]));
  EXPECT_EQ(alphaOf(AlphaItemPixels(doc, 1)), alphaOf(ref[1]));
  EXPECT_EQ(alphaOf(AlphaItemPixels(doc, 2)), alphaOf(ref[2]));
  EXPECT_EQ(doc.Core().edit.pixels()[10 * 48 + 10], 0xFFFE0000u);  // one level off red: kept
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(doc.Core().items[i].undoTop, 1) << i;
}

// Ctrl+V's command: the clipboard's picture floats at the scroll origin; a
// click outside it pastes it there with one undo step, changing only its
// rectangle as the blend gives; a second 32886 cancels a paste.
TEST(PictureAlphaTools, PasteCommandFloatsTheClipAndAClickOutsidePlacesIt) {
  PictureProgram p;
  const std::string dir = p.File("p");
  MakeMagickFolder(dir, {{"a.png", "-size 64x40 gradient:'#ffffff80'-'#000000ff'"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  const std::vector<uint32_t> before = p.Edit();
  const int32_t w = doc.Core().edit.width, h = doc.Core().edit.height;
  std::vector<uint32_t> clip(size_t(12) * 8);
  for (size_t i = 0; i < clip.size(); ++i)
    clip[i] = (i % 3 == 0 ? 0x80u : 0xFFu) << 24 | uint32_t(i * 2654435761u) >> 8;
  ASSERT_EQ(qxui::PutClipboardDib(MakeRegionDib(clip.data(), 12, 8)), qxui::kClipboardOk);
  ASSERT_TRUE(p.h.State(32886).enabled);

  ASSERT_TRUE(p.h.Command(32886));
  ASSERT_TRUE(p.view->input.pasting);
  EXPECT_EQ(doc.Core().paste.width, 12);
  EXPECT_EQ(doc.Core().paste.height, 8);
  EXPECT_EQ(p.view->input.pasteX, 0);
  EXPECT_EQ(p.view->input.pasteY, 0);
  EXPECT_EQ(p.h.State(32886).text, "貼り付け中止(&P)\tCtrl+V");
  ASSERT_TRUE(p.h.Command(32886));
  EXPECT_FALSE(p.view->input.pasting);
  EXPECT_EQ(p.Edit(), before);

  ASSERT_TRUE(p.h.Command(32886));
  ASSERT_TRUE(p.view->input.pasting);
  p.view->input.pasteX = 5;
  p.view->input.pasteY = 3;
  p.h.Screenshot(*p.frame, "edit/clip-floating");
  QPoint at;
  ASSERT_TRUE(ClientPointWhere(
      *p.view, [](ViewPoint q) { return q.x >= 40 && q.x < 60 && q.y >= 20 && q.y < 36; }, &at));
  qxuitest::MousePress(*p.view, at);
  qxuitest::MouseRelease(*p.view, at);
  EXPECT_FALSE(p.view->input.pasting);
  EXPECT_EQ(doc.Core().items[0].undoTop, 1);
  std::vector<uint32_t> expected = before;
  PixelOpRunner runner;
  ApplyClipBlendPixels(runner, expected.data(), w, h, clip.data(), 12, 8, 5, 3, 1);
  EXPECT_EQ(p.Edit(), expected);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (x < 5 || x >= 17 || y < 3 || y >= 11) {
        ASSERT_EQ(expected[size_t(y) * w + x], before[size_t(y) * w + x]);
      }
  p.h.Screenshot(*p.frame, "edit/clip-pasted");
}

}  // namespace
}  // namespace qx::picture
