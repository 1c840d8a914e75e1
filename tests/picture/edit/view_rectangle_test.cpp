// The view's rectangle in the editing tools: one drag through the view, as
// real mouse events, selects a region that the blur works in, crops the
// picture when the trimming tool armed it, and places a pasted clip; all
// three act on the picture pixels that were under the cursor.
#include <gtest/gtest.h>

#include <QPoint>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/core/view/command_states.h"
#include "picture/edit/filter_dialogs.h"
#include "tests/picture/edit/edit_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/ui/support/inject.h"
#include "ui/canvas.h"
#include "ui/dialog_script.h"

namespace qx::picture {
namespace {

constexpr int kDragPictureW = 320, kDragPictureH = 240;

// Where the picture lies in the view as the view shows it: the offset at
// which the grabbed client shows picture pixels (the noise makes it unique).
bool ShownPictureOrigin(CDreampaintboxView& view, const std::vector<uint32_t>& picture, QPoint* origin) {
  qxui::Canvas shot;
  if (!view.Grab(&shot)) return false;
  const auto at = [&shot](int x, int y) {
    uint32_t px = 0;
    shot.ReadPixels(x, y, 1, 1, reinterpret_cast<uint8_t*>(&px), false);
    return px | 0xff000000u;
  };
  const int probes[][2] = {{0, 0}, {1, 0}, {0, 1}, {160, 120}, {kDragPictureW - 1, kDragPictureH - 1}};
  for (int oy = 0; oy + kDragPictureH <= shot.Height(); ++oy)
    for (int ox = 0; ox + kDragPictureW <= shot.Width(); ++ox) {
      const bool match = std::all_of(std::begin(probes), std::end(probes), [&](const int* p) {
        return at(ox + p[0], oy + p[1]) == (picture[size_t(p[1]) * kDragPictureW + size_t(p[0])] | 0xff000000u);
      });
      if (match) {
        *origin = QPoint(ox, oy);
        return true;
      }
    }
  return false;
}

int DifferingPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

void DragThroughView(CDreampaintboxView& view, QPoint from, QPoint to) {
  qxuitest::MousePress(view, from);
  qxuitest::MouseMove(view, (from + to) / 2, Qt::LeftButton);
  qxuitest::MouseMove(view, to, Qt::LeftButton);
  qxuitest::MouseRelease(view, to);
}

// A 320 x 240 noise picture centred in the view, dragged over from view
// (200, 120) to (260, 150) as the first thing after the start: the region
// blur changes only the dragged rectangle with its end column and row
// (inclusive ends), trimming crops the rectangle without them (ImageMagick's
// crop of the file), and a clip pasted by dragging its corner to the drag's
// start lands on the same pixels as the region.
TEST(ViewRectangleTools, RegionTrimAndPasteActOnTheDraggedPixels) {
  PictureProgram p;
  const std::string file = p.File("noise.png");
  ASSERT_TRUE(Magick("-seed 5 -size 320x240 xc:gray50 +noise Random -depth 8 PNG24:'" + file + "'"));
  ASSERT_TRUE(p.Start({file}));
  // The program's own view answers for the region, as it does for a user.
  p.doc->Core().SetViewFrame(&p.view->AsViewFrame());
  p.Config().dragZoom = 0;
  CDreampaintboxView& v = *p.view;
  const std::vector<uint32_t> original = p.Edit();
  ASSERT_EQ(original.size(), size_t(kDragPictureW) * kDragPictureH);

  // The region drag, straight away, and the blur (dialog 147 at 6).
  const QPoint from(200, 120), to(260, 150);
  QPoint o;
  ASSERT_TRUE(ShownPictureOrigin(v, original, &o));
  ASSERT_TRUE(p.h.Command(cmd::kSelectArea));
  DragThroughView(v, from, to);
  const int left = from.x() - o.x(), top = from.y() - o.y();
  const int right = to.x() - o.x(), bottom = to.y() - o.y();
  p.h.Dialogs().On(147).Slide(kIdcStrength, 6).Ok();
  ASSERT_TRUE(p.h.Command(cmd::kBlur));
  const std::vector<uint32_t> blurred = p.Edit();
  int changed = 0, outside = 0, minX = kDragPictureW, maxX = -1, minY = kDragPictureH, maxY = -1;
  for (int y = 0; y < kDragPictureH; ++y)
    for (int x = 0; x < kDragPictureW; ++x) {
      if (blurred[size_t(y) * kDragPictureW + size_t(x)] == original[size_t(y) * kDragPictureW + size_t(x)]) continue;
      ++changed;
      if (x < left || x > right || y < top || y > bottom) ++outside;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  EXPECT_EQ(outside, 0);
  EXPECT_GE(changed * 5, (right - left + 1) * (bottom - top + 1) * 4);  // at least 80 % of it
  EXPECT_EQ(std::vector<int>({minX, minY, maxX, maxY}), std::vector<int>({left, top, right, bottom}));
  // The region's pixels go to the clipboard for the paste below.
  ASSERT_TRUE(p.h.Command(cmd::kCopy));
  ASSERT_TRUE(p.h.Command(cmd::kUndo));
  ASSERT_EQ(DifferingPixels(p.Edit(), original), 0);

  // Trimming by the same drag.
  ASSERT_TRUE(p.h.Command(cmd::kTrim));
  DragThroughView(v, from, to);
  ASSERT_EQ(p.doc->Core().edit.width, right - left);
  ASSERT_EQ(p.doc->Core().edit.height, bottom - top);
  const std::string crop = p.File("crop.png");
  ASSERT_TRUE(Magick("'" + file + "' -crop " + std::to_string(right - left) + "x" + std::to_string(bottom - top) + "+" +
                     std::to_string(left) + "+" + std::to_string(top) + " +repage '" + crop + "'"));
  EXPECT_EQ(DifferingPixels(p.Edit(), MagickPixels(crop)), 0);
  ASSERT_TRUE(p.h.Command(cmd::kUndo));
  ASSERT_EQ(DifferingPixels(p.Edit(), original), 0);
  ASSERT_TRUE(ShownPictureOrigin(v, original, &o));
  EXPECT_EQ(o, from - QPoint(left, top));  // the picture has not moved in the view

  // The blurred region pasted: it floats at the picture's top-left, is
  // grabbed 10 pixels into it and dropped 10 pixels past the drag's start,
  // and a click outside it pastes it there.
  ASSERT_TRUE(p.h.Command(cmd::kPaste));
  ASSERT_TRUE(v.input.pasting);
  DragThroughView(v, o + QPoint(10, 10), from + QPoint(10, 10));
  qxuitest::MouseClick(v, o + QPoint(kDragPictureW - 5, kDragPictureH - 5));
  EXPECT_FALSE(v.input.pasting);
  EXPECT_EQ(DifferingPixels(p.Edit(), blurred), 0);
  p.h.Screenshot(*p.frame, "edit/rectangle-pasted");
}

}  // namespace
}  // namespace qx::picture
