// The parameter dialogs' commands in the running program, by command id, on
// pictures made by ImageMagick: a release previews from the backup, Cancel
// gives the picture back, OK applies once with an undo step, Yes runs the
// final values over the selection; colour reduction and monotone against
// ImageMagick's own reduction and greys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "picture/core/codec/picture_save.h"
#include "picture/edit/filter_dialogs.h"
#include "tests/picture/edit/edit_test_util.h"
#include "tests/picture/edit/tool_folder.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::picture::filter_commands_test {
namespace {

using Body = void (FilterBodies::*)(PictureRecord&);

// Expected pictures come from the same body the program runs. The body is handed nothing but the
// picture, so its strength and options come from what the editor holds at that moment: call this
// after the command under test has closed its dialog, or it will use the values of an earlier
// opening.
std::vector<uint32_t> Applied(PictureEditor& e, Body body, const std::vector<uint32_t>& pixels, int32_t w, int32_t h) {
  PictureRecord r;
  // Four bytes per pixel; the caller must pass w * h pixels, since the size is not checked against
  // the vector.
  r.bytes = NewPixelBuffer(pixels.size() * 4);
  r.width = w;
  r.height = h;
  std::memcpy(r.bytes.get(), pixels.data(), pixels.size() * 4);
  (e.Filters().*body)(r);
  // Reads back as many pixels as went in, so this suits only bodies that keep the picture's size.
  return std::vector<uint32_t>(r.pixels(), r.pixels() + pixels.size());
}

// The body run on the rectangle (inclusive corners, clipped to the picture)
// as a picture of its own, put back in place.
std::vector<uint32_t> AppliedInRect(PictureEditor& e, Body body, std::vector<uint32_t> pixels, int32_t w, int32_t h,
                                    int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // Only the right and bottom edges are clipped, so left and top must already lie inside the
  // picture. For the rectangle 3, 2 to 15, 8 on a 12x9 picture, right becomes 11 and bottom stays
  // 8.
  right = std::min(right, w - 1);
  bottom = std::min(bottom, h - 1);
  // The corners are inclusive, hence the + 1: 3 to 11 is 9 columns and 2 to 8 is 7 rows.
  const int32_t rw = right - left + 1, rh = bottom - top + 1;
  std::vector<uint32_t> part;
  for (int32_t y = top; y <= bottom; ++y)
    for (int32_t x = left; x <= right; ++x) part.push_back(pixels[size_t(y) * w + x]);
  // The body sees the rectangle alone, so a filter that reads neighbouring pixels would find the
  // picture's edge at the rectangle's edge.
  part = Applied(e, body, part, rw, rh);
  for (int32_t y = 0; y < rh; ++y)
    for (int32_t x = 0; x < rw; ++x) pixels[size_t(top + y) * w + left + x] = part[size_t(y) * rw + x];
  return pixels;
}

// Gives an empty vector when the page's pixels can't be had, which a caller has to rule out before
// indexing or comparing sizes.
std::vector<uint32_t> ItemPicture(CDreampaintboxDoc& doc, int32_t index) {
  PictureRecord r;
  if (!doc.Core().GetPagePixels(index, 0, &r) || !r.bytes) return {};
  return std::vector<uint32_t>(r.pixels(), r.pixels() + size_t(r.width) * size_t(r.height));
}

// One command with the dialog it opens: idd is the dialog's id, slider the control to move and
// value where it is let go. The getter reaches the dialog object so that the test can restore its
// preview flag.
struct Previewed {
  const char* name;
  int command, idd, slider, value;
  Body body;
  CPreviewDialog& (*dialog)(FilterDialogs&);
};

// Each value must really change the test picture, because the test also requires the result to
// differ from the original.
const Previewed kPreviewed[] = {
    {"bright", 32950, 143, kIdcBrightness, 60, &FilterBodies::ApplyBrightContrast,
     [](FilterDialogs& f) -> CPreviewDialog& { return f.bright; }},
    {"temp", 32957, 146, kIdcTemperature, 50, &FilterBodies::ApplyTempSaturation,
     [](FilterDialogs& f) -> CPreviewDialog& { return f.temp; }},
    {"hue", 32963, 148, kIdcStrength, 90, &FilterBodies::ApplyHue,
     [](FilterDialogs& f) -> CPreviewDialog& { return f.color; }},
    {"binarize", 32938, 142, kIdcStrength, 100, &FilterBodies::ApplyBinarize,
     [](FilterDialogs& f) -> CPreviewDialog& { return f.monoColor; }},
    {"sharpen", 32955, 144, kIdcStrength, 40, &FilterBodies::ApplySharpen,
     [](FilterDialogs& f) -> CPreviewDialog& { return f.sharp; }},
    {"blur", 32956, 147, kIdcStrength, 3, &FilterBodies::ApplyBlur,
     [](FilterDialogs& f) -> CPreviewDialog& { return f.shade; }},
    {"mosaic", 33264, 220, kIdcStrength, 4, &FilterBodies::ApplyMosaic,
     [](FilterDialogs& f) -> CPreviewDialog& { return f.mozaiku; }},
    {"smoothing", 33327, 231, kIdcSmoothingStrength, 100, &FilterBodies::ApplyEdgePreservingSmoothing,
     [](FilterDialogs& f) -> CPreviewDialog& { return f.noiseF; }},
    {"half transparency", 33057, 170, kIdcStrength, 60, &FilterBodies::ApplyHalfTransparent,
     [](FilterDialogs& f) -> CPreviewDialog& { return f.halfTransparent; }},
};

// Every row starts and ends on the original picture with no undo step in use, so the rows do not
// depend on their order.
TEST(FilterCommands, ReleasePreviewsCancelGivesBackOkAppliesOnce) {
  PictureProgram p;
  const std::string dir = p.File("f");
  // The fixed seeds give the same picture on each run, and the noise leaves fine detail for the
  // sharpening and smoothing filters to act on.
  MakeToolFolder(dir, {{"a.png", "-seed 7 -size 29x21 plasma:fractal -seed 8 -attenuate 0.3 +noise Gaussian"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  PictureEditor& editor = Editor(doc);
  const std::vector<uint32_t> original = p.Edit();
  // Rules out a loading difference first, so that a later mismatch points at the filter.
  ASSERT_EQ(original, MagickPixels(dir + "/a.png"));
  const int32_t w = doc.Core().edit.width, h = doc.Core().edit.height;
  for (const Previewed& c : kPreviewed) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(p.h.State(c.command).enabled);
    // A release previews from the backup; Cancel gives back the exact pixels.
    std::vector<uint32_t> previewed;
    // These steps are only recorded here and play when the command opens the dialog, so the script
    // has to be set up before Command is called.
    p.h.Dialogs()
        .On(c.idd)
        .Slide(c.slider, c.value)
        .Run([&](qxui::Dialog&) {
          // The preview reaches the frame as a posted message, so the events must run before the
          // edit picture shows it.
          qxui::PumpEvents();
          previewed = p.Edit();
        })
        .Cancel();
    ASSERT_TRUE(p.h.Command(c.command));
    EXPECT_EQ(p.Edit(), original);
    EXPECT_EQ(doc.Core().items[0].undoPos, 0);
    // With the box cleared, OK applies the final values once.
    p.h.Dialogs().On(c.idd).Check(kIdcPreview, 0).Slide(c.slider, c.value).Ok();
    ASSERT_TRUE(p.h.Command(c.command));
    // Worked out only now because the body needs the values that OK left in the dialog.
    const std::vector<uint32_t> want = Applied(editor, c.body, original, w, h);
    // Without this, a filter that did nothing would pass all the comparisons around it.
    EXPECT_NE(want, original);
    // The preview and the final result must agree pixel for pixel, though they were made in two
    // separate openings.
    EXPECT_EQ(previewed, want);
    EXPECT_EQ(p.Edit(), want);
    EXPECT_EQ(doc.Core().items[0].undoPos, 1);
    // The undo step holds the picture from before.
    ASSERT_TRUE(p.h.Command(33010));
    EXPECT_EQ(p.Edit(), original);
    // A cleared preview box carries over to the dialog's next opening, so the flag is set again by
    // hand.
    c.dialog(*editor.filterDialogs).preview = 1;
  }
}

// Both commands run on the same two files without an undo between them, so the second starts from
// the thresholded pictures and the undo steps add up.
TEST(FilterCommands, YesRunsTheFinalValuesOverTheSelection) {
  PictureProgram p;
  const std::string dir = p.File("s");
  MakeToolFolder(dir,
                 {{"a.png", "-seed 3 -size 29x21 plasma:fractal"}, {"b.png", "-seed 4 -size 12x9 plasma:fractal"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  PictureEditor& editor = Editor(doc);
  std::vector<uint32_t> a = p.Edit(), b = ItemPicture(doc, 1);
  // Also catches a second file that failed to load, which would come back empty.
  ASSERT_EQ(b.size(), 12u * 9u);
  p.fv->sets.SelectAll(2);
  p.fv->hasRegion = true;
  // Left, top, right and bottom, inclusive. It covers 13x7 pixels of the first file but reaches
  // past the right edge of the 12 pixel wide second one.
  p.fv->region = {3, 2, 15, 8};

  // The threshold inside the region, clipped at the smaller file.
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  // The answer to the question and the progress dialog's script must both be waiting before the
  // command, which does not return until they have been used.
  LetBatchRun(p.h.Dialogs().On(177));
  p.h.Dialogs().On(142).Slide(kIdcStrength, 100).Ok();
  ASSERT_TRUE(p.h.Command(32938));
  a = AppliedInRect(editor, &FilterBodies::ApplyBinarize, a, 29, 21, 3, 2, 15, 8);
  b = AppliedInRect(editor, &FilterBodies::ApplyBinarize, b, 12, 9, 3, 2, 15, 8);
  EXPECT_EQ(p.Edit(), a);
  EXPECT_EQ(ItemPicture(doc, 1), b);
  EXPECT_EQ(doc.Core().items[1].undoTop, 1);

  // The half transparency on the whole of each file, whatever the region.
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetBatchRun(p.h.Dialogs().On(177));
  p.h.Dialogs().On(170).Slide(kIdcStrength, 60).Ok();
  ASSERT_TRUE(p.h.Command(33057));
  // The region is still set here, yet the expected pictures are computed over the full 29x21 and
  // 12x9.
  a = Applied(editor, &FilterBodies::ApplyHalfTransparent, a, 29, 21);
  b = Applied(editor, &FilterBodies::ApplyHalfTransparent, b, 12, 9);
  EXPECT_EQ(p.Edit(), a);
  EXPECT_EQ(ItemPicture(doc, 1), b);
  EXPECT_EQ(doc.Core().items[1].undoTop, 2);
}

// The byte of a pixel that starts at bit shift: 0 is the lowest colour byte and 24 the alpha.
// Channel(0xFFF0C894, 16) is 0xF0.
uint32_t Channel(uint32_t p, int shift) {
  return (p >> shift) & 0xFF;
}

// Every pixel grey, within 1 of ImageMagick's grey, with its alpha kept.
void ExpectGreyNear(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& magick,
                    const std::vector<uint32_t>& original) {
  ASSERT_EQ(ours.size(), magick.size());
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    // Multiplying by 0x010101 copies the low byte into all three colour bytes, 0x5A giving
    // 0x5A5A5A, so equality means the pixel is grey.
    ASSERT_EQ(ours[i] & 0xFFFFFF, Channel(ours[i], 0) * 0x010101u) << i;
    ASSERT_EQ(ours[i] >> 24, original[i] >> 24) << i;
    // One channel is enough, as ours was just shown to be grey. The largest difference is kept and
    // judged once after the loop.
    worst = std::max(worst, std::abs(int(Channel(ours[i], 0)) - int(Channel(magick[i], 0))));
  }
  EXPECT_LE(worst, 1);
}

// Colours ImageMagick counts in our picture saved as PNG (made opaque, so
// that the alpha ramp does not count); alpha must be as it was.
int MagickColours(PictureProgram& p, std::vector<uint32_t> pixels, const std::vector<uint32_t>& original, int32_t w,
                  int32_t h, const std::string& name) {
  // The pixels are a copy, so forcing the alpha to 255 does not touch the caller's picture.
  for (size_t i = 0; i < pixels.size(); ++i) {
    EXPECT_EQ(pixels[i] >> 24, original[i] >> 24) << i;
    pixels[i] |= 0xFF000000u;
  }
  const std::string path = p.File(name);
  if (SaveImageFile(path, kImageFormatPNG, pixels.data(), w, h, 0, 90) != 1) return -1;
  // The %k format prints the number of distinct colours in the file.
  return std::atoi(CommandOutput("identify-im6.q16 -format %k '" + path + "'").c_str());
}

// The dialogs keep their choices between openings, so each case sets back what the case before it
// changed; the order of the cases matters.
TEST(FilterCommands, ColourReductionAndMonotoneAgainstImageMagick) {
  PictureProgram p;
  const std::string dir = p.File("m");
  // A photo-like picture with a white corner and alpha falling downwards.
  MakeToolFolder(dir, {{"m.png",
                        "-seed 9 -size 40x30 plasma:fractal -fill white -draw 'point 0,0' \\( -size 40x30 "
                        "gradient:white-gray30 \\) -alpha off -compose CopyOpacity -composite"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  const std::string file = dir + "/m.png";
  const std::vector<uint32_t> original = p.Edit();
  ASSERT_EQ(original, MagickPixels(file));
  // The sepia case below relies on this pixel being white.
  ASSERT_EQ(original[0], 0xFFFFFFFFu);
  // A picture that was opaque throughout could not show whether alpha is kept.
  ASSERT_NE(original.back() >> 24, 0xFFu);
  // Always works from the source file, so its results don't depend on what the program has done.
  // It returns a value, so it can use EXPECT but not ASSERT.
  auto magick = [&](const std::string& op, const std::string& name) {
    EXPECT_TRUE(Magick("'" + file + "' " + op + " '" + p.File(name) + "'"));
    return MagickPixels(p.File(name));
  };
  auto undo = [&] {
    ASSERT_TRUE(p.h.Command(33010));
    ASSERT_EQ(p.Edit(), original);
  };

  // 256 levels without dithering: the weighted grey, and the plain average.
  p.h.Dialogs().On(137).Ok();
  // No level is chosen because the dialog first opens on 256 levels.
  ASSERT_TRUE(p.h.Command(32903));
  // Kept for the sepia case, which tints this same grey.
  const std::vector<uint32_t> weighted = p.Edit();
  ExpectGreyNear(weighted, magick("-grayscale Rec601Luma", "luma.png"), original);
  EXPECT_EQ(doc.Core().items[0].undoTop, 1);
  undo();
  p.h.Dialogs().On(137).Check(kIdcPlainAverage).Ok();
  ASSERT_TRUE(p.h.Command(32903));
  ExpectGreyNear(p.Edit(), magick("-grayscale Average", "average.png"), original);
  undo();

  // 8 levels: 0, 36, ..., 252 only.
  p.h.Dialogs().On(137).Select(kIdcLevelChoice, 2).Check(kIdcPlainAverage, 0).Ok();
  ASSERT_TRUE(p.h.Command(32903));
  std::set<uint32_t> levels;
  for (uint32_t v : p.Edit()) levels.insert(v & 0xFFFFFF);
  std::set<uint32_t> allowed;
  for (uint32_t g = 0; g <= 252; g += 36) allowed.insert(g * 0x010101u);
  // std::includes needs both ranges sorted, which the sets guarantee.
  EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), levels.begin(), levels.end()));
  // A picture flattened to one or two greys would also pass the subset check, so several levels
  // must be in use.
  EXPECT_GE(levels.size(), 4u);
  undo();

  // Sepia: the weighted grey tinted; white becomes (240, 200, 148).
  p.h.Dialogs().On(137).Select(kIdcLevelChoice, 7).Check(kIdcSepia).Ok();
  ASSERT_TRUE(p.h.Command(32903));
  const std::vector<uint32_t> sepia = p.Edit();
  // 0xF0, 0xC8 and 0x94 are 240, 200 and 148, under full alpha.
  EXPECT_EQ(sepia[0], 0xFFF0C894u);
  for (size_t i = 0; i < sepia.size(); ++i)
    ASSERT_EQ(sepia[i], (original[i] & 0xFF000000u) | SepiaOf(weighted[i])) << i;
  undo();

  // Colour reduction: "2色" on the fixed palette, "16色" chosen and dithered.
  p.h.Dialogs().On(135).Select(kIdcLevelChoice, 0).Check(kIdcFixedPalette).Ok();
  ASSERT_TRUE(p.h.Command(32901));
  EXPECT_LE(MagickColours(p, p.Edit(), original, 40, 30, "two.png"), 2);
  undo();
  // The fixed palette box is still set from the two-colour case and has to be cleared.
  p.h.Dialogs().On(135).Select(kIdcLevelChoice, 3).Check(kIdcFixedPalette, 0).Check(kIdcDither).Ok();
  ASSERT_TRUE(p.h.Command(32901));
  const int n = MagickColours(p, p.Edit(), original, 40, 30, "sixteen.png");
  EXPECT_LE(n, 16);
  // The lower bound shows that the larger palette is really used.
  EXPECT_GT(n, 4);
}

// The two gradients share no colour, so palettes made per file must differ, and equal sets can
// only come from a common palette.
TEST(FilterCommands, ReductionBatchPalettesPerFileUnlessFixed) {
  PictureProgram p;
  const std::string dir = p.File("b");
  MakeToolFolder(dir, {{"r.png", "-size 20x20 gradient:red-orange"}, {"u.png", "-size 20x20 gradient:blue-cyan"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  p.fv->sets.SelectAll(2);
  auto colours = [](const std::vector<uint32_t>& px) {
    std::set<uint32_t> s;
    for (uint32_t v : px) s.insert(v & 0xFFFFFF);
    return s;
  };
  // Sets the box either way, since its state carries over from the previous call.
  auto reduce = [&](bool fixed) {
    p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
    LetBatchRun(p.h.Dialogs().On(177));
    p.h.Dialogs().On(135).Select(kIdcLevelChoice, 0).Check(kIdcFixedPalette, fixed ? 1 : 0).Ok();
    ASSERT_TRUE(p.h.Command(32901));
  };
  reduce(false);
  const std::set<uint32_t> r = colours(p.Edit()), u = colours(ItemPicture(doc, 1));
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(u.size(), 2u);
  EXPECT_NE(r, u);
  // Undone over the selection, then on the fixed palette: one set.
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetBatchRun(p.h.Dialogs().On(177));
  // Without this undo the second reduction would start from pictures already down to two colours.
  ASSERT_TRUE(p.h.Command(33010));
  reduce(true);
  EXPECT_EQ(colours(p.Edit()), colours(ItemPicture(doc, 1)));
  EXPECT_EQ(colours(p.Edit()).size(), 2u);
}

}  // namespace
}  // namespace qx::picture::filter_commands_test
