// The geometry tools in the running program: the resize, rotation and
// canvas dialogs driven by control id, each command once on the current
// picture and the selection (sizes read back by ImageMagick's identify),
// the turns exact against ImageMagick, and trimming by a drag in the view.
#include <gtest/gtest.h>

#include <QPoint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/ui/progress_dlg.h"
#include "picture/core/codec/picture_save.h"
#include "picture/core/filters/geometry_kernels.h"
#include "picture/edit/filter_dialogs.h"
#include "picture/edit/geometry_dialogs.h"
#include "tests/picture/edit/edit_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/inject.h"
#include "ui/dialog.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

void LetGeometryBatchRun(qxui::DialogActions& a) {
  a.Run([](qxui::Dialog& d) {
    auto& progress = static_cast<CDlgProgress1&>(d);
    qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
  });
}

void MakeGeometryFolder(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  fs::create_directories(dir);
  std::ofstream list(dir + "/QXList.txt", std::ios::binary);
  for (const auto& [name, args] : files) {
    ASSERT_TRUE(Magick(args + " -depth 8 '" + dir + "/" + name + "'")) << args;
    list << name << "\r\n";
  }
}

// Item i's page 0 saved as a PNG, for ImageMagick to read.
std::string SaveItem(PictureProgram& p, int32_t index, const std::string& name) {
  PictureRecord r;
  if (index == p.doc->Core().currentItem) {
    r.width = p.doc->Core().edit.width;
    r.height = p.doc->Core().edit.height;
    r.bytes.reset(new uint8_t[size_t(r.width) * size_t(r.height) * 4]);
    std::memcpy(r.bytes.get(), p.doc->Core().edit.bytes.get(), size_t(r.width) * size_t(r.height) * 4);
  } else if (!p.doc->Core().GetPagePixels(index, 0, &r) || !r.bytes) {
    return "";
  }
  const std::string path = p.File(name);
  if (SaveImageFile(path, kImageFormatPNG, r.pixels(), r.width, r.height, 0, 90) != 1) return "";
  return path;
}

std::string Text(qxui::Dialog& d, int id) {
  return d.Item(id).Text();
}

// 198 after 32895 on a 640 x 480 picture: Enter completes the height and
// stays open; both boxes cleared, OK says so and stays; 1269 puts in the
// shown size. 174 refuses 400 degrees with the range message. 171 carries
// its values over. Screenshots of all three.
TEST(GeometryTools, DialogsByScript) {
  PictureProgram p;
  const std::string dir = p.File("d");
  MakeGeometryFolder(dir, {{"a.png", "-size 640x480 gradient:navy-orange"}});
  ASSERT_TRUE(p.Start({dir}));
  int32_t shownW = 0, shownH = 0;
  p.view->AsViewFrame().View().DisplayedPictureSize(&shownW, &shownH);
  ASSERT_GT(shownW, 0);

  struct Seen {
    std::string width, height;
    bool ending = false;
    size_t messages = 0;
  };
  std::vector<Seen> seen;
  auto look = [&](qxui::DialogActions& a) {
    a.Run([&](qxui::Dialog& d) {
      seen.push_back({Text(d, kIdcNewWidth), Text(d, kIdcNewHeight), d.IsEnding(), p.Messages().size()});
    });
  };
  qxui::DialogActions& r = p.h.Dialogs().On(198);
  look(r);  // 0: opened with the picture's size
  r.Check(kIdcHeightGiven, 0).Set(kIdcNewWidth, "320");
  r.Run([](qxui::Dialog& d) { qxuitest::KeyClick(d, Qt::Key_Return); });
  look(r);  // 1: Enter: 240, still open
  r.Check(kIdcWidthGiven, 0).Click(qxui::kIdOk);
  look(r);  // 2: neither given: the message, still open
  r.Set(kIdcNewWidth, "77").Click(kIdcShownSize);
  look(r);  // 3: the shown size over what was typed
  r.Screenshot(Shot(p, "resolution-198")).Cancel();
  ASSERT_TRUE(p.h.Command(32895));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].width, "640");
  EXPECT_EQ(seen[0].height, "480");
  EXPECT_EQ(seen[1].width, "320");
  EXPECT_EQ(seen[1].height, "240");
  EXPECT_FALSE(seen[1].ending);
  EXPECT_FALSE(seen[2].ending);
  ASSERT_EQ(seen[2].messages, 1u);
  EXPECT_EQ(p.Messages()[0], "サイズ入力を行って下さい");
  EXPECT_EQ(seen[3].width, std::to_string(shownW));
  EXPECT_EQ(seen[3].height, std::to_string(shownH));
  EXPECT_EQ(p.doc->Core().edit.width, 640) << "cancelled";
  EXPECT_EQ(p.doc->Core().items[0].undoTop, 0);

  // 400 degrees: the range message, the dialog stays; 90 then closes it.
  bool open = false;
  qxui::DialogActions& a = p.h.Dialogs().On(174);
  a.Set(kIdcAngle, "400").Click(qxui::kIdOk);
  a.Run([&](qxui::Dialog& d) { open = !d.IsEnding(); });
  a.Screenshot(Shot(p, "rotate-174")).Set(kIdcAngle, "90").Ok();
  ASSERT_TRUE(p.h.Command(33098));
  EXPECT_TRUE(open);
  ASSERT_EQ(p.Messages().size(), 2u);
  EXPECT_NE(p.Messages()[1].find("360 までの数字を入力してください。"), std::string::npos) << p.Messages()[1];
  EXPECT_EQ(p.doc->Core().edit.width, 480);
  EXPECT_EQ(p.doc->Core().edit.height, 640);
  EXPECT_EQ(Editor(*p.doc).filterDialogs->rotate.angle, 90.0f);

  // 171: values carried to the next opening.
  p.h.Dialogs()
      .On(171)
      .Set(kIdcNewWidth, "100")
      .Set(kIdcNewHeight, "50")
      .Check(kIdcCanvasCentre, 1)
      .Screenshot(Shot(p, "canvas-171"))
      .Ok();
  ASSERT_TRUE(p.h.Command(33070));
  EXPECT_EQ(p.doc->Core().edit.width, 100);
  EXPECT_EQ(p.doc->Core().edit.height, 50);
  std::string carried;
  p.h.Dialogs()
      .On(171)
      .Run([&](qxui::Dialog& d) { carried = Text(d, kIdcNewWidth) + "x" + Text(d, kIdcNewHeight); })
      .Cancel();
  ASSERT_TRUE(p.h.Command(33070));
  EXPECT_EQ(carried, "100x50");
}

// Each command once with Yes to the selection of two files: the current
// picture and the other file take their new sizes (each file's own aspect
// and angle), read back by identify; undo over the selection gives both
// back. The turns and flips of the current picture are ImageMagick's.
TEST(GeometryTools, EachCommandOnTheCurrentPictureAndTheSelection) {
  PictureProgram p;
  const std::string dir = p.File("s");
  MakeGeometryFolder(dir, {{"a.png", "-size 40x30 gradient:'#ff000080'-'#00ff00ff' -swirl 90"},
                           {"b.png", "-size 25x50 gradient:'#0000ffff'-'#ffff0020'"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  p.fv->sets.SelectAll(2);
  const std::string a = dir + "/a.png";
  const std::vector<uint32_t> original = p.Edit();
  auto angle = [](int32_t w, int32_t h, float theta) {
    int32_t cw = 0, ch = 0;
    AngleRotationSize(w, h, AngleRotationRadians(theta), &cw, &ch);
    return std::to_string(cw) + "x" + std::to_string(ch);
  };
  struct Case {
    int id;
    std::string magick;  // ImageMagick's own of the current picture, if any
    std::function<void()> script;
    std::string sizeA, sizeB;
  };
  const std::vector<Case> cases = {
      {32914, "-flop", nullptr, "40x30", "25x50"},
      {33096, "-flip", nullptr, "40x30", "25x50"},
      {32915, "-rotate -90", nullptr, "30x40", "50x25"},
      {33094, "-rotate 90", nullptr, "30x40", "50x25"},
      {32895, "", [&] { p.h.Dialogs().On(198).Check(kIdcHeightGiven, 0).Set(kIdcNewWidth, "20").Ok(); }, "20x15",
       "20x40"},
      {33070, "-background none -compose Copy -gravity NorthWest -extent 50x60-5-15",
       [&] {
         p.h.Dialogs()
             .On(171)
             .Set(kIdcNewWidth, "50")
             .Set(kIdcNewHeight, "60")
             .Check(kIdcCanvasTransparent, 1)
             .Check(kIdcCanvasCentre, 1)
             .Ok();
       },
       "50x60", "50x60"},
      {33098, "", [&] { p.h.Dialogs().On(174).Set(kIdcAngle, "-30").Ok(); }, angle(40, 30, -30), angle(25, 50, -30)},
  };
  // ImageMagick's own results of the current picture, made in one run.
  std::string refs = "convert-im6.q16 '" + a + "'";
  for (const Case& c : cases)
    if (!c.magick.empty())
      refs += " \\( +clone " + c.magick + " +repage -depth 8 -write 'bgra:" + p.File("ref" + std::to_string(c.id)) +
              "' +delete \\)";
  ASSERT_TRUE(CommandOutput(refs + " null: && echo made").find("made") != std::string::npos);
  std::string saved, sizes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(p.h.State(c.id).enabled);
    if (c.script) c.script();
    p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
    LetGeometryBatchRun(p.h.Dialogs().On(177));
    ASSERT_TRUE(p.h.Command(c.id));
    const std::string id = std::to_string(c.id);
    saved += " '" + SaveItem(p, 0, "a" + id + ".png") + "' '" + SaveItem(p, 1, "b" + id + ".png") + "'";
    sizes += c.sizeA + " " + c.sizeB + " ";
    EXPECT_EQ(doc.Core().items[0].undoPos, 1);
    EXPECT_EQ(doc.Core().items[1].undoPos, 1);
    if (!c.magick.empty()) {
      const std::string ref = FileBytes(p.File("ref" + id));
      ASSERT_EQ(ref.size(), doc.Core().edit.width * doc.Core().edit.height * 4u);
      EXPECT_EQ(std::memcmp(ref.data(), doc.Core().edit.bytes.get(), ref.size()), 0);
    }
    // Undo over the selection.
    p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
    LetGeometryBatchRun(p.h.Dialogs().On(177));
    ASSERT_TRUE(p.h.Command(33010));
    EXPECT_EQ(p.Edit(), original);
    PictureRecord b;
    ASSERT_TRUE(doc.Core().GetPagePixels(1, 0, &b));
    EXPECT_EQ(b.width, 25);
    EXPECT_EQ(b.height, 50);
  }
  // The saved results' sizes as ImageMagick reads them.
  EXPECT_EQ(CommandOutput("identify-im6.q16 -format '%wx%h '" + saved), sizes);
}

// The first client point of the view over the picture point (x, y).
bool ClientPointOf(CDreampaintboxView& view, int32_t px, int32_t py, QPoint* out) {
  const ViewGeometry& g = view.Geometry();
  for (int y = 0; y < g.clientHeight; ++y)
    for (int x = 0; x < g.clientWidth; ++x) {
      const ViewPoint q = view.ClientToPicture({x, y});
      if (q.x == px && q.y == py) {
        *out = QPoint(x, y);
        return true;
      }
    }
  return false;
}

// 32898 arms the view's drag (the cross cursor); the drag from picture
// point (5, 4) to (25, 20) crops the 20 x 16 rectangle at (5, 4), exactly
// ImageMagick's crop, with one undo step.
TEST(GeometryTools, TrimmingByADrag) {
  PictureProgram p;
  const std::string dir = p.File("t");
  MakeGeometryFolder(dir, {{"a.png", "-size 48x36 gradient:'#ff000080'-'#00ffffff' -swirl 120"}});
  ASSERT_TRUE(Magick("'" + dir + "/a.png' -crop 20x16+5+4 +repage '" + p.File("ref.png") + "'"));
  ASSERT_TRUE(p.Start({dir}));
  ASSERT_TRUE(p.h.State(32898).enabled);
  ASSERT_TRUE(p.h.Command(32898));
  EXPECT_TRUE(p.view->input.trimming);
  EXPECT_EQ(p.view->input.regionDragState, 1);
  QPoint from, to;
  ASSERT_TRUE(ClientPointOf(*p.view, 5, 4, &from));
  ASSERT_TRUE(ClientPointOf(*p.view, 25, 20, &to));
  qxuitest::MousePress(*p.view, from);
  qxuitest::MouseMove(*p.view, (from + to) / 2, Qt::LeftButton);
  qxuitest::MouseMove(*p.view, to, Qt::LeftButton);
  qxuitest::MouseRelease(*p.view, to);
  EXPECT_FALSE(p.view->input.trimming);
  ASSERT_EQ(p.doc->Core().edit.width, 20);
  ASSERT_EQ(p.doc->Core().edit.height, 16);
  EXPECT_EQ(p.Edit(), MagickPixels(p.File("ref.png")));
  EXPECT_EQ(p.doc->Core().items[0].undoTop, 1);
  Shot(p, "trimmed");
  p.h.Screenshot(*p.frame, "edit/trimmed");
}

}  // namespace
}  // namespace qx::picture
