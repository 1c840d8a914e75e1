// The neighbourhood filters in the running program: their previews relayed
// to a document with a backup (whole, inside a region, cleared), and noise
// removal and edge extraction by command id on the current picture and, on
// Yes, over the selected files (inside the region clipped per file). The
// rectangles are cut out by ImageMagick and filtered whole for comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/ui/progress_dlg.h"
#include "picture/core/filters/neighbourhood_filters.h"
#include "tests/picture/edit/edit_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "ui/dialog.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::picture::neighbourhood_frame_test {
namespace {

namespace fs = std::filesystem;

// Queues a step that holds the script until the progress dialog's stopFlag reads 1, giving up
// after kHangMs. The cast is unchecked, so pass only the actions of the batch's progress dialog,
// 177 in these tests.
void LetBatchRun(qxui::DialogActions& a) {
  a.Run([](qxui::Dialog& d) {
    auto& progress = static_cast<CDlgProgress1&>(d);
    qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
  });
}

// Random colours and alpha (a corner of it fully transparent) as ImageMagick makes them.
std::string NoiseArgs(int32_t w, int32_t h, int32_t seed) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  // The alpha noise takes the next seed so that it differs from the colour noise. The brackets are
  // escaped for the shell, and the string must end in PNG32: because MakeFolder glues the path
  // straight onto it.
  return "-seed " + std::to_string(seed) + " -size " + size + " xc:gray +noise Random \\( -seed " +
         std::to_string(seed + 1) + " -size " + size +
         " xc:gray +noise Random -channel R -separate +channel \\) -alpha off -compose CopyOpacity -composite "
         "-fill 'rgba(40,90,200,0)' -draw 'rectangle 0,0,4,3' PNG32:";
}

// Writes the pictures and the list naming them in order, one per CRLF line. The ASSERT leaves only
// this function, so after a failure the calling test runs on with a shorter list.
void MakeFolder(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  fs::create_directories(dir);
  std::ofstream list(dir + "/QXList.txt", std::ios::binary);
  for (const auto& [name, args] : files) {
    // The size test keeps size() - 6 from wrapping on short arguments. "rose:" has 5 characters,
    // so it takes the other branch and becomes rose: -depth 8 'dir/a.png'.
    const bool png32 = args.size() > 6 && args.compare(args.size() - 6, 6, "PNG32:") == 0;
    ASSERT_TRUE(Magick(png32 ? args + "'" + dir + "/" + name + "'" : args + " -depth 8 '" + dir + "/" + name + "'"))
        << args;
    list << name << "\r\n";
  }
}

using PixelBody = std::function<void(std::vector<uint32_t>&, int32_t, int32_t)>;

// The pixels come in by value, so the caller's copy stays as the unfiltered reference.
std::vector<uint32_t> Filtered(std::vector<uint32_t> p, int32_t w, int32_t h, const PixelBody& body) {
  body(p, w, h);
  return p;
}

// The picture with the rectangle (clipped to it) replaced by the body's
// result on the rectangle as ImageMagick cuts it out.
std::vector<uint32_t> FilteredInRect(const std::string& file, std::vector<uint32_t> p, int32_t w, int32_t h,
                                     PixelRect r, const PixelBody& body) {
  // Edges are inclusive, so the last valid column is w - 1. For (20, 10)-(60, 40) on a 31 x 19
  // picture, right becomes 30 and bottom 18, which leaves 11 x 9 pixels. Left and top are not
  // clamped and must not be negative.
  r.right = std::min(r.right, w - 1);
  r.bottom = std::min(r.bottom, h - 1);
  if (r.left > r.right || r.top > r.bottom) return p;
  const int32_t rw = r.right - r.left + 1, rh = r.bottom - r.top + 1;
  // The crop is cut from the file on disk while p supplies the surroundings, so both must hold the
  // same pixels inside the rectangle. The name carries only the corner: keep to one rectangle size
  // per corner and file, as later calls reuse the crop.
  const std::string crop = file + ".crop-" + std::to_string(r.left) + "-" + std::to_string(r.top) + ".png";
  if (!fs::exists(crop)) {
    // +repage drops the crop's offset, leaving a plain rw x rh picture.
    EXPECT_TRUE(Magick("'" + file + "' -crop " + std::to_string(rw) + "x" + std::to_string(rh) + "+" +
                       std::to_string(r.left) + "+" + std::to_string(r.top) + " +repage PNG32:'" + crop + "'"));
  }
  const std::vector<uint32_t> part = Filtered(MagickPixels(crop), rw, rh, body);
  EXPECT_EQ(part.size(), size_t(rw) * size_t(rh));
  // EXPECT does not stop the function, so this return keeps the copy below from reading past a
  // short crop.
  if (part.size() != size_t(rw) * size_t(rh)) return p;
  for (int32_t y = 0; y < rh; ++y)
    std::memcpy(p.data() + size_t(r.top + y) * w + r.left, part.data() + size_t(y) * rw, size_t(rw) * 4);
  return p;
}

// Returns a copy, so later edits of the document do not reach it. If the page cannot be fetched
// the result is empty and w and h keep their old values.
std::vector<uint32_t> ItemPixels(CDreampaintboxDoc& doc, int32_t index, int32_t* w = nullptr, int32_t* h = nullptr) {
  PictureRecord r;
  if (!doc.Core().GetPagePixels(index, 0, &r) || !r.bytes) return {};
  if (w) *w = r.width;
  if (h) *h = r.height;
  return std::vector<uint32_t>(r.pixels(), r.pixels() + size_t(r.width) * size_t(r.height));
}

std::string EditScreenshot(PictureProgram& p, const std::string& name) {
  // The x is a dummy name; only its parent folder is created.
  fs::create_directories(fs::path(p.h.Artifact("edit/x")).parent_path());
  return p.h.Screenshot(*p.frame, "edit/" + name);
}

const PixelBody kNoiseRemoval = [](std::vector<uint32_t>& p, int32_t w, int32_t h) {
  PixelOpRunner runner;
  ApplyNoiseRemovalPixels(runner, p.data(), w, h, 1);
};
const PixelBody kEdges = [](std::vector<uint32_t>& p, int32_t w, int32_t h) {
  PixelOpRunner runner;
  ApplyEdgeExtractionPixels(runner, p.data(), w, h, 1);
};

TEST(PictureNeighbourhoodFilters, PreviewsFromTheBackupWholeInARegionAndCleared) {
  PictureProgram p;
  const std::string dir = p.File("f");
  MakeFolder(dir, {{"a.png", NoiseArgs(40, 30, 7)}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  const std::string file = dir + "/a.png";
  const std::vector<uint32_t> original = p.Edit();
  // Every later comparison rests on this: the program and ImageMagick must decode the file to the
  // same pixels.
  ASSERT_EQ(original, MagickPixels(file));
  // No dialog is opened here, so the test fills the backup itself, at 4 bytes a pixel and with the
  // picture's own size.
  doc.Core().backup.bytes = NewPixelBuffer(original.size() * 4);
  std::memcpy(doc.Core().backup.bytes.get(), original.data(), original.size() * 4);
  doc.Core().backup.width = 40;
  doc.Core().backup.height = 30;

  struct Case {
    const char* name;
    uint32_t message;
    intptr_t w;
    // The value that takes the preview away again; it differs from filter to filter.
    intptr_t clear;
    PixelBody body;
  };
  const Case cases[] = {
      {"sharpen", qxui::kWmApp + 3, 60, 0,
       [](std::vector<uint32_t>& px, int32_t w, int32_t h) {
         PixelOpRunner r;
         ApplySharpenPixels(r, px.data(), w, h, 60, 1);
       }},
      {"blur", qxui::kWmApp + 4, 9, -1,
       [](std::vector<uint32_t>& px, int32_t w, int32_t h) {
         PixelOpRunner r;
         ApplyBlurPixels(r, px.data(), w, h, 9, 1);
       }},
      {"mosaic", qxui::kWmApp + 25, 6, -1000,
       [](std::vector<uint32_t>& px, int32_t w, int32_t h) {
         PixelOpRunner r;
         ApplyMosaicPixels(r, px.data(), w, h, 6, 1);
       }},
      {"smoothing", qxui::kWmApp + 26, 0x024B32, 0x30000,
       [](std::vector<uint32_t>& px, int32_t w, int32_t h) {
         PixelOpRunner r;
         BilateralTables t;
         // The message value 0x024B32 holds these three numbers a byte each: 2, 0x4B = 75 and 0x32
         // = 50.
         ApplyEdgePreservingSmoothingPixels(r, t, px.data(), w, h, 2, 75, 50, 1);
       }},
  };
  const PixelRect rect{5, 4, 24, 19};
  for (const Case& c : cases) {
    // The previous case leaves the region switched on.
    p.fv->hasRegion = false;
    // Repeated previews start from the backup each time.
    ASSERT_TRUE(Editor(doc).Filters().RelayPreviewMessage(c.message, c.w, 0));
    // A preview built on the one before would filter twice here and miss the expected picture.
    ASSERT_TRUE(Editor(doc).Filters().RelayPreviewMessage(c.message, c.w, 0));
    const std::vector<uint32_t> whole = Filtered(original, 40, 30, c.body);
    // Without this, a filter that changes nothing would pass the comparison below.
    EXPECT_NE(whole, original) << c.name;
    EXPECT_EQ(p.Edit(), whole) << c.name;
    ASSERT_TRUE(Editor(doc).Filters().RelayPreviewMessage(c.message, c.clear, 0));
    EXPECT_EQ(p.Edit(), original) << c.name;
    // With a region only the rectangle changes, filtered as a picture of its own.
    p.fv->hasRegion = true;
    p.fv->region = {rect.left, rect.top, rect.right, rect.bottom};
    ASSERT_TRUE(Editor(doc).Filters().RelayPreviewMessage(c.message, c.w, 0));
    EXPECT_EQ(p.Edit(), FilteredInRect(file, original, 40, 30, rect, c.body)) << c.name;
    EXPECT_TRUE(Editor(doc).Filters().RelayPreviewMessage(c.message, c.clear, 0));
    EXPECT_EQ(p.Edit(), original) << c.name;
  }
  doc.Core().backup = PictureRecord{};

  // Edge extraction has no preview: the command inside the region, answered
  // No, makes the rectangle a picture of dark edges in a white frame.
  p.fv->hasRegion = true;
  p.fv->region = {rect.left, rect.top, rect.right, rect.bottom};
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  ASSERT_TRUE(p.h.Command(32941));
  EXPECT_EQ(p.Edit(), FilteredInRect(file, original, 40, 30, rect, kEdges));
  // One step in all, so the previews before the command left none.
  EXPECT_EQ(doc.Core().items[0].undoTop, 1);
}

TEST(PictureNeighbourhoodFilters, NoiseRemovalInARegionThenEdgesOverTheSelection) {
  PictureProgram p;
  const std::string dir = p.File("f");
  // The rectangle used below fits inside the 70 x 46 rose but overhangs the other two pictures, so
  // clipping is exercised on both axes.
  MakeFolder(dir,
             {{"a.png", "rose:"}, {"b.png", NoiseArgs(31, 19, 3)}, {"c.png", "-seed 5 -size 25x44 plasma:fractal"}});
  struct File {
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
  };
  std::vector<File> files(3);
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  ASSERT_EQ(doc.Core().itemCount, 3);
  // Taken before any command runs, since the batch changes the documents' pixels.
  for (int32_t i = 0; i < 3; ++i)
    files[size_t(i)].pixels = ItemPixels(doc, i, &files[size_t(i)].w, &files[size_t(i)].h);
  p.fv->sets.SelectAll(3);
  ASSERT_TRUE(p.h.State(32943).enabled);
  ASSERT_TRUE(p.h.State(32941).enabled);

  // Noise removal inside (20, 10)-(60, 40), clipped at each file.
  const PixelRect rect{20, 10, 60, 40};
  p.fv->hasRegion = true;
  p.fv->region = {rect.left, rect.top, rect.right, rect.bottom};
  // The answer and the dialog's script must be queued before the command, which uses them while it
  // runs.
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetBatchRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(32943));
  // One progress dialog serves the whole batch, not one per file.
  EXPECT_EQ(p.h.Dialogs().Count(177), 1u);
  EditScreenshot(p, "window-after-noise-removal-in-region");
  const char* names[] = {"a.png", "b.png", "c.png"};
  for (int32_t i = 0; i < 3; ++i) {
    File& f = files[size_t(i)];
    // For c.png, 25 x 44, the rectangle shrinks to columns 20 to 24 and rows 10 to 40, so 5 x 31
    // pixels.
    const std::vector<uint32_t> want = FilteredInRect(dir + "/" + names[i], f.pixels, f.w, f.h, rect, kNoiseRemoval);
    EXPECT_NE(want, f.pixels) << i;
    EXPECT_EQ(i == 0 ? p.Edit() : ItemPixels(doc, i), want) << i;
    EXPECT_EQ(doc.Core().items[i].undoTop, 1) << i;
    // The second command works on the first one's result, so that becomes the new starting point.
    f.pixels = want;
  }

  // Edge extraction of the whole pictures: one more step each.
  p.fv->hasRegion = false;
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetBatchRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(32941));
  EditScreenshot(p, "window-after-edge-extraction");
  for (int32_t i = 0; i < 3; ++i) {
    const File& f = files[size_t(i)];
    EXPECT_EQ(i == 0 ? p.Edit() : ItemPixels(doc, i), Filtered(f.pixels, f.w, f.h, kEdges)) << i;
    // Noise removal left the count at 1; the edges add exactly one more.
    EXPECT_EQ(doc.Core().items[i].undoTop, 2) << i;
    EXPECT_TRUE(doc.Core().items[i].modified) << i;
  }
}

}  // namespace
}  // namespace qx::picture::neighbourhood_frame_test
