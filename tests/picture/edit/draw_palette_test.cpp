// The draw palette in the running program: 33351 showing it centred on the
// view and hiding it, its controls by draw type, Esc and the close box, the
// tools driven by mouse events through the view (free drawing, shapes, the
// flood fill against ImageMagick's floodfill, the colour pick), and the
// shapes' pixel rules at every pen width.
#include <gtest/gtest.h>

#include <QPoint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "picture/edit/draw_palette.h"
#include "tests/picture/edit/edit_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/ui/support/inject.h"
#include "ui/dialog.h"
#include "ui/keys.h"
#include "ui/prompt.h"

namespace qx::picture {
namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// The pixel of a COLORREF, opaque.
uint32_t PixelOf(uint32_t colour) {
  return kOpaque | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

// The client point showing picture point (x, y); false when none does.
bool At(CDreampaintboxView& view, int32_t x, int32_t y, QPoint* out) {
  return ClientPointWhere(
      view, [&](ViewPoint q) { return q.x == x && q.y == y; }, out);
}

struct DrawProgram : PictureProgram {
  CDlgDrawPalette* palette = nullptr;

  // Starts on one picture made by ImageMagick and opens the palette.
  bool StartOn(const std::string& magickArgs) {
    const std::string folder = File("d");
    MakeMagickFolder(folder, {{"a.png", magickArgs}});
    if (!Start({folder}) || !h.Command(33351)) return false;
    palette = Editor(*doc).Draw().drawPalette.get();
    return palette && palette->IsVisible();
  }
  // A press, moves and a release of a button at picture points.
  void Drag(Qt::MouseButton button, const std::vector<std::pair<int32_t, int32_t>>& points) {
    std::vector<QPoint> at(points.size());
    for (size_t i = 0; i < points.size(); ++i) ASSERT_TRUE(At(*view, points[i].first, points[i].second, &at[i]));
    qxuitest::MousePress(*view, at.front(), button);
    for (size_t i = 1; i < at.size(); ++i) qxuitest::MouseMove(*view, at[i], button);
    qxuitest::MouseRelease(*view, at.back(), button);
  }
  int32_t UndoSteps() const { return doc->Core().items[0].undoTop; }
};

// 33351 shows the palette centred on the view with its defaults; each draw
// type enables its controls; 1327 enters and leaves the colour pick; the
// corner sizes are validated on leaving their edits; Esc and the close box
// end draw mode, and 33351 shows the palette again with its settings.
TEST(PictureDrawPalette, ShowsCentredWithItsControlsAndKeepsItsSettings) {
  DrawProgram p;
  const std::string folder = p.File("d");
  MakeMagickFolder(folder, {{"a.png", "-size 80x60 xc:gray50"}});
  ASSERT_TRUE(p.Start({folder}));
  qxui::CmdUI state = p.h.State(33351);
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ(state.checked, 0);
  ASSERT_TRUE(p.h.Command(33351));
  CDlgDrawPalette* palette = Editor(*p.doc).Draw().drawPalette.get();
  ASSERT_NE(palette, nullptr);
  ASSERT_TRUE(palette->IsVisible());
  EXPECT_TRUE(p.view->AsViewFrame().Input().DrawPaletteOpen());
  EXPECT_EQ(p.h.State(33351).checked, 1);
  EXPECT_EQ(palette->Id(), 249);
  EXPECT_EQ(palette->Text(), "描画パレット");
  const qxui::Rect v = p.view->WindowRect(), w = palette->WindowRect();
  EXPECT_LE(std::abs((v.left + v.right) - (w.left + w.right)), 1);
  EXPECT_LE(std::abs((v.top + v.bottom) - (w.top + w.bottom)), 1);

  qxui::Control type = palette->Item(kIdcDrawType);
  ASSERT_EQ(type.Count(), 6);
  EXPECT_EQ(type.ItemText(3), "角の丸い四角形");
  EXPECT_EQ(type.CurSel(), 0);
  EXPECT_EQ(palette->Item(kIdcDrawPenWidth).RangeMin(), 1);
  EXPECT_EQ(palette->Item(kIdcDrawPenWidth).RangeMax(), 64);
  EXPECT_EQ(palette->Item(kIdcDrawPenWidthLabel).Text(), "1");
  EXPECT_EQ(palette->Item(kIdcDrawCornerWidth).Text(), "50");
  EXPECT_EQ(palette->Item(kIdcDrawCornerHeightSpin).RangeMax(), 999);
  EXPECT_EQ(palette->Item(kIdcDrawFill).Check(), 0);
  EXPECT_EQ(palette->foreColour, 0x000000u);
  EXPECT_EQ(palette->backColour, 0xFFFFFFu);
  EXPECT_TRUE(qxui::CheckDialogFit(*palette).empty());

  // Enabled by type: list and colour buttons, fill box, corner controls,
  // pen width slider.
  struct Row {
    int32_t type;
    bool list, fill, corners, pen;
  };
  const Row rows[] = {{0, true, false, false, true},  {1, true, false, false, true}, {2, true, true, false, true},
                      {3, true, true, true, true},    {4, true, true, false, true},  {5, true, false, false, false},
                      {6, false, false, false, false}};
  for (const Row& r : rows) {
    if (r.type < 6) {
      type.Select(r.type);
    } else {
      palette->Item(kIdcDrawColourPick).Click();
    }
    SCOPED_TRACE("type " + std::to_string(r.type));
    EXPECT_EQ(palette->drawType, r.type);
    for (int id : {kIdcDrawType, kIdcDrawForeChange, kIdcDrawBackChange})
      EXPECT_EQ(palette->Item(id).IsEnabled(), r.list) << id;
    EXPECT_EQ(palette->Item(kIdcDrawFill).IsEnabled(), r.fill);
    for (int id : {kIdcDrawCornerWidth, kIdcDrawCornerWidthSpin, kIdcDrawCornerHeight, kIdcDrawCornerHeightSpin})
      EXPECT_EQ(palette->Item(id).IsEnabled(), r.corners) << id;
    EXPECT_EQ(palette->Item(kIdcDrawPenWidth).IsEnabled(), r.pen);
    EXPECT_TRUE(palette->Item(kIdcDrawColourPick).IsEnabled());
    p.h.Screenshot(*palette, "edit/draw-palette-type-" + std::to_string(r.type));
  }
  EXPECT_EQ(palette->Item(kIdcDrawColourPick).Text(), "色選択の終了");
  palette->Item(kIdcDrawColourPick).Click();
  EXPECT_EQ(palette->drawType, 5);  // back to the list's type
  EXPECT_EQ(palette->Item(kIdcDrawColourPick).Text(), "色選択の開始");

  // Corner sizes: out of range refused with the range message, kept.
  type.Select(3);
  palette->Item(kIdcDrawCornerWidth).Type("0");
  ASSERT_FALSE(p.Messages().empty());
  EXPECT_EQ(p.Messages().back(), "1 から 999 までの整数を入力してください。");
  EXPECT_EQ(palette->cornerWidth, 50);
  palette->Item(kIdcDrawCornerWidth).Type("120");
  EXPECT_EQ(palette->cornerWidth, 120);
  palette->Item(kIdcDrawFill).Click();
  EXPECT_EQ(palette->fill, 1);
  // The colour buttons: the chooser with its caption, the swatch repainted.
  p.h.Prompts().AnswerColor(qxui::Rgb(10, 20, 30));
  palette->Item(kIdcDrawForeChange).Click();
  EXPECT_EQ(palette->foreColour, qxui::Rgb(10, 20, 30));
  p.h.Prompts().AnswerColor(std::nullopt);
  palette->Item(kIdcDrawBackChange).Click();
  EXPECT_EQ(palette->backColour, 0xFFFFFFu);
  std::vector<std::string> captions;
  for (const qxui::PromptRecord& r : p.h.Prompts().Records())
    if (r.kind == qxui::PromptKind::Color) captions.push_back(r.caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"前景色の変更", "背景色の変更"}));
  ASSERT_TRUE(palette->Item(kIdcDrawPenWidth).Slide(7));
  EXPECT_EQ(palette->penWidth, 7);
  EXPECT_EQ(palette->Item(kIdcDrawPenWidthLabel).Text(), "7");
  p.h.Screenshot(*palette, "edit/draw-palette-round-filled");

  // Esc, then the close box: draw mode ends; the window is shown again with
  // everything as it was.
  for (int way = 0; way < 2; ++way) {
    if (way == 0)
      qxuitest::KeyClick(*palette, Qt::Key_Escape);
    else
      palette->PostMessage(qxui::kWmClose);
    ASSERT_TRUE(p.h.RunUntil([&] { return !p.view->AsViewFrame().Input().DrawPaletteOpen(); }));
    EXPECT_FALSE(palette->IsVisible());
    EXPECT_EQ(p.h.State(33351).checked, 0);
    ASSERT_TRUE(p.h.Command(33351));
    ASSERT_EQ(Editor(*p.doc).Draw().drawPalette.get(), palette);
    EXPECT_TRUE(palette->IsVisible());
    EXPECT_EQ(palette->penWidth, 7);
    EXPECT_EQ(palette->Item(kIdcDrawPenWidth).Pos(), 7);
    EXPECT_EQ(palette->drawType, 3);
    EXPECT_EQ(palette->cornerWidth, 120);
    EXPECT_EQ(palette->foreColour, qxui::Rgb(10, 20, 30));
  }
  // The thumbnail view hides it while the palette stays open; back, it
  // shows again.
  ASSERT_TRUE(p.h.Command(33008));
  EXPECT_FALSE(palette->IsVisible());
  EXPECT_TRUE(p.view->AsViewFrame().Input().DrawPaletteOpen());
  ASSERT_TRUE(p.h.Command(33008));
  EXPECT_TRUE(palette->IsVisible());
  // The command hides it too.
  ASSERT_TRUE(p.h.Command(33351));
  EXPECT_FALSE(palette->IsVisible());
  EXPECT_FALSE(p.view->AsViewFrame().Input().DrawPaletteOpen());
}

// A left click with pen 1 sets one pixel; a press outside the picture does
// nothing, not even an undo step; a right-button rectangle with the fill box
// has an outline in the background colour around the foreground colour.
TEST(PictureDrawPalette, ClicksAndRectanglesThroughTheView) {
  DrawProgram p;
  ASSERT_TRUE(p.StartOn("-size 80x60 xc:gray50"));
  const std::vector<uint32_t> grey = p.Edit();
  const int32_t w = p.doc->Core().edit.width;
  p.Drag(Qt::LeftButton, {{10, 12}});
  std::vector<uint32_t> want = grey;
  want[size_t(12) * w + 10] = PixelOf(0x000000);
  EXPECT_EQ(p.Edit(), want);
  EXPECT_EQ(p.UndoSteps(), 1);
  EXPECT_TRUE(p.doc->Core().items[0].modified);
  p.h.Screenshot(*p.frame, "edit/draw-free-click");

  QPoint outside, inside;
  ASSERT_TRUE(ClientPointWhere(
      *p.view, [](ViewPoint q) { return q.x < -3 && q.y == 20; }, &outside));
  ASSERT_TRUE(At(*p.view, 30, 20, &inside));
  qxuitest::MousePress(*p.view, outside);
  qxuitest::MouseMove(*p.view, inside, Qt::LeftButton);
  qxuitest::MouseRelease(*p.view, inside);
  EXPECT_EQ(p.Edit(), want);
  EXPECT_EQ(p.UndoSteps(), 1);

  p.palette->Item(kIdcDrawType).Select(kDrawRect);
  p.palette->Item(kIdcDrawFill).Click();
  p.Drag(Qt::RightButton, {{20, 20}, {70, 55}, {50, 40}});
  EXPECT_EQ(p.UndoSteps(), 2);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool in = x >= 20 && x < 50 && y >= 20 && y < 40;
      const bool edge = in && (x == 20 || x == 49 || y == 20 || y == 39);
      ASSERT_EQ(p.doc->Core().edit.pixels()[size_t(y) * w + x], edge ? PixelOf(0xFFFFFF)
                                                                : in ? PixelOf(0)
                                                                     : want[size_t(y) * w + x])
          << x << "," << y;
    }
  p.h.Screenshot(*p.frame, "edit/draw-rectangle-right-filled");
  // Esc while the button is held: the shape so far is kept as one step, and
  // the release that the view no longer hands on is not waited for.
  const std::vector<uint32_t> rectangle = p.Edit();
  QPoint a, b;
  ASSERT_TRUE(At(*p.view, 5, 5, &a));
  ASSERT_TRUE(At(*p.view, 15, 15, &b));
  qxuitest::MousePress(*p.view, a);
  qxuitest::MouseMove(*p.view, b, Qt::LeftButton);
  const std::vector<uint32_t> cut = p.Edit();
  EXPECT_NE(cut, rectangle);
  qxuitest::KeyClick(*p.palette, Qt::Key_Escape);
  ASSERT_TRUE(p.h.RunUntil([&] { return !p.view->AsViewFrame().Input().DrawPaletteOpen(); }));
  EXPECT_FALSE(Editor(*p.doc).Draw().drawing.drawing);
  qxuitest::MouseRelease(*p.view, b);
  EXPECT_EQ(p.Edit(), cut);
  EXPECT_EQ(p.UndoSteps(), 3);
  ASSERT_TRUE(p.h.Command(33010));
  EXPECT_EQ(p.Edit(), rectangle);
  // Undo gives the click's picture back.
  ASSERT_TRUE(p.h.Command(33010));
  EXPECT_EQ(p.Edit(), want);
}

// The colour pick: a right click on a half-transparent pixel gives its
// blend over the background colour setting (ImageMagick's flatten), a left
// click the foreground; the picture is unchanged yet each press is an undo
// step; a release outside the picture picks nothing; pick mode stays on
// until 1327.
TEST(PictureDrawPalette, PickReadsTheBlendAndStaysOn) {
  DrawProgram p;
  ASSERT_TRUE(p.StartOn("-size 40x30 xc:'#e0402080' -fill '#00ff00' -draw 'point 5,5'"));
  p.Config().transparentBackColor = qxui::Rgb(30, 60, 240);
  ASSERT_TRUE(Magick("'" + p.File("d/a.png") + "' -background '#1e3cf0' -flatten '" + p.File("flat.png") + "'"));
  const std::vector<uint32_t> flat = MagickPixels(p.File("flat.png"));
  const std::vector<uint32_t> before = p.Edit();
  p.palette->Item(kIdcDrawColourPick).Click();
  ASSERT_EQ(p.palette->drawType, kDrawColourPick);
  p.Drag(Qt::RightButton, {{20, 10}});
  const uint32_t blend = flat[size_t(10) * 40 + 20];
  const uint32_t picked = p.palette->backColour;
  EXPECT_LE(std::abs(int(picked & 0xFF) - int(blend >> 16 & 0xFF)), 1) << std::hex << picked << " " << blend;
  EXPECT_LE(std::abs(int(picked >> 8 & 0xFF) - int(blend >> 8 & 0xFF)), 1);
  EXPECT_LE(std::abs(int(picked >> 16 & 0xFF) - int(blend & 0xFF)), 1);
  EXPECT_EQ(picked >> 24, 0u);
  EXPECT_NE(picked, 0xFFFFFFu);
  p.Drag(Qt::LeftButton, {{5, 5}});
  EXPECT_EQ(p.palette->foreColour, qxui::Rgb(0, 255, 0));
  EXPECT_EQ(p.palette->drawType, kDrawColourPick);
  EXPECT_EQ(p.Edit(), before);
  EXPECT_EQ(p.UndoSteps(), 2);
  // Pressed inside, let go outside: nothing picked.
  QPoint outside;
  ASSERT_TRUE(ClientPointWhere(
      *p.view, [](ViewPoint q) { return q.x > 45 && q.y == 10; }, &outside));
  QPoint inside;
  ASSERT_TRUE(At(*p.view, 20, 10, &inside));
  qxuitest::MousePress(*p.view, inside);
  qxuitest::MouseMove(*p.view, outside, Qt::LeftButton);
  qxuitest::MouseRelease(*p.view, outside);
  EXPECT_EQ(p.palette->foreColour, qxui::Rgb(0, 255, 0));
  EXPECT_EQ(p.palette->backColour, picked);
  EXPECT_EQ(p.Edit(), before);
  p.h.Screenshot(*p.palette, "edit/draw-palette-picked");
  p.palette->Item(kIdcDrawColourPick).Click();
  EXPECT_EQ(p.palette->drawType, kDrawFree);
}

// The fill through the view on a picture with transparent areas changes
// exactly the pixels ImageMagick fills in the picture flattened over the
// background colour setting, to the drawing colour, opaque; filling again
// with the same colour changes nothing but is an undo step.
TEST(PictureDrawPalette, FloodFillMatchesImageMagickOverTheBackground) {
  DrawProgram p;
  ASSERT_TRUE(p.StartOn(
      "-size 60x40 xc:'#ff000000' -fill '#00000000' -draw 'rectangle 0,0 20,39' -fill '#c8d2dc' -draw 'rectangle "
      "21,10 24,30' -fill '#208040' -draw 'rectangle 30,5 59,30' -fill '#c8d2dc' -draw 'rectangle 40,12 50,20'"));
  p.Config().transparentBackColor = qxui::Rgb(200, 210, 220);
  const std::string src = p.File("d/a.png");
  ASSERT_TRUE(Magick("'" + src + "' -background '#c8d2dc' -flatten '" + p.File("flat.png") + "'"));
  ASSERT_TRUE(Magick("'" + src + "' -background '#c8d2dc' -flatten -fill '#102030' -draw 'color 5,5 floodfill' '" +
                     p.File("filled.png") + "'"));
  const std::vector<uint32_t> flat = MagickPixels(p.File("flat.png")), filled = MagickPixels(p.File("filled.png"));
  const std::vector<uint32_t> before = p.Edit();
  ASSERT_EQ(before.size(), flat.size());
  p.palette->foreColour = qxui::Rgb(0x10, 0x20, 0x30);
  p.palette->Item(kIdcDrawType).Select(kDrawFloodFill);
  p.Drag(Qt::LeftButton, {{5, 5}});
  const std::vector<uint32_t> after = p.Edit();
  size_t changed = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    const bool theirs = flat[i] != filled[i];
    ASSERT_EQ(after[i] != before[i], theirs) << "pixel " << i;
    if (theirs) {
      ASSERT_EQ(after[i], 0xFF102030u) << "pixel " << i;
      ++changed;
    }
  }
  EXPECT_GT(changed, size_t(60 * 40 / 2));
  EXPECT_EQ(p.UndoSteps(), 1);
  p.h.Screenshot(*p.frame, "edit/draw-flood-fill");
  p.Drag(Qt::LeftButton, {{5, 5}});
  EXPECT_EQ(p.Edit(), after);
  EXPECT_EQ(p.UndoSteps(), 2);
}

// Every tool at pen widths 1, 5 and 64: only drawn pixels change, opaque,
// in the drawing colour (or the other one inside a filled shape), inside
// the dragged rectangle widened by half the pen; a shape's moves leave
// nothing behind (the same pixels as a press and release at the end
// points); undo gives the exact pixels back.
TEST(PictureDrawPalette, ShapesChangeOnlyTheirPixels) {
  DrawProgram p;
  ASSERT_TRUE(p.StartOn("-size 160x120 plasma:fractal -seed 5 -alpha set -channel A -evaluate set 60% +channel"));
  PictureEditor& editor = Editor(*p.doc);
  CDlgDrawPalette& palette = *p.palette;
  palette.foreColour = qxui::Rgb(250, 10, 20);
  palette.backColour = qxui::Rgb(5, 200, 30);
  palette.fill = 1;
  palette.cornerWidth = 30;
  palette.cornerHeight = 20;
  const std::vector<uint32_t> original = p.Edit();
  const int32_t w = 160, h = 120;
  for (int32_t type = kDrawFree; type <= kDrawEllipse; ++type)
    for (int32_t pen : {1, 5, 64}) {
      SCOPED_TRACE("type " + std::to_string(type) + " pen " + std::to_string(pen));
      palette.drawType = type;
      palette.penWidth = pen;
      for (int32_t button : {0, 1}) {
        const uint32_t colour = PixelOf(button == 0 ? palette.foreColour : palette.backColour);
        const uint32_t other = PixelOf(button == 0 ? palette.backColour : palette.foreColour);
        // The stroke: out to a far point and back.
        const std::vector<std::pair<int32_t, int32_t>> path = {{40, 30}, {150, 110}, {70, 50}, {100, 80}};
        DrawTools& tools = editor.Draw();
        for (size_t i = 0; i < path.size(); ++i)
          tools.DrawPaletteMouse(i == 0 ? 0 : i + 1 == path.size() ? 2 : 1, button, path[i].first, path[i].second);
        const std::vector<uint32_t> drawn = p.Edit();
        int32_t left = 40, top = 30, right = 100, bottom = 80;
        if (type == kDrawFree) right = 150, bottom = 110;
        const int32_t half = (pen + 1) / 2;
        size_t changes = 0;
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            if (drawn[i] == original[i]) continue;
            ++changes;
            const bool inside = type >= kDrawRect;
            ASSERT_TRUE(drawn[i] == colour || (inside && drawn[i] == other)) << x << "," << y << std::hex << drawn[i];
            ASSERT_TRUE(x >= left - half && x <= right + half && y >= top - half && y <= bottom + half)
                << x << "," << y;
          }
        EXPECT_GT(changes, 0u);
        EXPECT_EQ(p.doc->Core().items[0].undoPos, 1);
        if (type != kDrawFree) {
          // The shape at its end points only.
          p.doc->Core().Undo().UndoCurrentItem();
          editor.Draw().DrawPaletteMouse(0, button, 40, 30);
          editor.Draw().DrawPaletteMouse(2, button, 100, 80);
          EXPECT_EQ(p.Edit(), drawn);
        }
        p.doc->Core().Undo().UndoCurrentItem();
        ASSERT_EQ(p.Edit(), original);
      }
      editor.Draw().DrawPaletteMouse(0, 0, 40, 30);
      editor.Draw().DrawPaletteMouse(2, 0, 100, 80);
      p.h.Screenshot(*p.frame, "edit/draw-type-" + std::to_string(type) + "-pen-" + std::to_string(pen));
      p.doc->Core().Undo().UndoCurrentItem();
    }
}

}  // namespace
}  // namespace qx::picture
