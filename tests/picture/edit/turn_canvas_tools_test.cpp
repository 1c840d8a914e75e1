// The 3D turn and the new canvas in the running program: their dialogs
// driven by control id (the range message, Cancel keeping the accepted
// values, colour 2's controls following the type, a chosen colour in the
// swatch and in the new picture), the turn of the current picture and the
// selection, and the new canvas as a temporary item that becomes current,
// read back by ImageMagick, or reported when it cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "picture/core/filters/perspective_turn.h"
#include "picture/edit/filter_dialogs.h"
#include "picture/edit/geometry_dialogs.h"
#include "tests/picture/edit/edit_test_util.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "ui/canvas.h"
#include "ui/dialog.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCanvasSaveFailedText = "保存処理に失敗しました";

// A folder of pictures made by ImageMagick, listed in their order.
std::string MakePictures(PictureProgram& p, const std::string& name, const std::vector<std::string>& magick) {
  const std::string dir = p.File(name);
  fs::create_directories(dir);
  std::ofstream list(dir + "/QXList.txt", std::ios::binary);
  for (size_t i = 0; i < magick.size(); ++i) {
    const std::string file = std::string(1, char('a' + i)) + ".png";
    EXPECT_TRUE(Magick(magick[i] + " -depth 8 PNG32:'" + dir + "/" + file + "'")) << magick[i];
    list << file << "\r\n";
  }
  return dir;
}

// The colour (as a COLORREF) drawn in the middle of a control of the
// shown dialog.
qxui::Color DrawnColour(qxui::Dialog& d, int id) {
  qxui::Canvas shot;
  if (!d.Grab(&shot)) return 0xFFFFFFFFu;
  const qxui::Rect r = d.Item(id).Bounds();
  uint8_t bgra[4] = {};
  shot.ReadPixels((r.left + r.right) / 2, (r.top + r.bottom) / 2, 1, 1, bgra, false);
  return qxui::Rgb(bgra[2], bgra[1], bgra[0]);
}

// The dialogs' cases, each a command, what the script does in its dialog
// and what must hold after.
TEST(TurnAndCanvasTools, DialogsByScript) {
  PictureProgram p;
  const std::string dir = MakePictures(p, "d", {"-size 64x48 gradient:red-blue"});
  ASSERT_TRUE(p.Start({dir}));
  FilterDialogs& dialogs = *Editor(*p.doc).filterDialogs;
  const std::vector<uint32_t> original = p.Edit();
  const qxui::Color chosen = qxui::Rgb(10, 200, 30);

  struct Seen {
    bool open = false;
    int type = -1;
    std::string angle, strength;
    bool colour2[3] = {};
    qxui::Color swatch = 0;
  };
  auto colour2Shown = [](qxui::Dialog& d, bool* out) {
    const int ids[3] = {kIdcColour2Label, kIdcColour2Swatch, kIdcColour2Change};
    for (int k = 0; k < 3; ++k) out[k] = d.Item(ids[k]).IsVisible();
  };
  struct Case {
    const char* what;
    int command, dialog;
    std::function<void(qxui::DialogActions&, std::vector<Seen>&)> script;
    std::function<void(const std::vector<Seen>&)> check;
  };
  const std::vector<Case> cases = {
      {"angle 120: the range message, the dialog stays; the type changed, then Cancel", 33342, 259,
       [&](qxui::DialogActions& a, std::vector<Seen>& seen) {
         a.Set(kIdcAngle, "120").Click(qxui::kIdOk);
         a.Run([&](qxui::Dialog& d) {
           Seen s;
           s.open = !d.IsEnding();
           seen.push_back(s);
         });
         a.Select(kIdcTypeChoice, 1).Set(kIdcAngle, "30").Set(kIdcTurnStrength, "90");
         a.Screenshot(Shot(p, "3d-rotation-259")).Cancel();
       },
       [&](const std::vector<Seen>& seen) {
         ASSERT_EQ(seen.size(), 1u);
         EXPECT_TRUE(seen[0].open);
         ASSERT_EQ(p.Messages().size(), 1u);
         EXPECT_NE(p.Messages()[0].find("-90 から 90 までの数字を入力してください。"), std::string::npos)
             << p.Messages()[0];
         EXPECT_EQ(dialogs.rotation3D.type, 0);
         EXPECT_EQ(dialogs.rotation3D.angle, 45.0);
         EXPECT_EQ(dialogs.rotation3D.strength, 50);
         EXPECT_EQ(p.Edit(), original);
         EXPECT_EQ(p.doc->Core().items[0].undoTop, 0);
       }},
      {"the next opening shows the accepted values", 33342, 259,
       [&](qxui::DialogActions& a, std::vector<Seen>& seen) {
         a.Run([&](qxui::Dialog& d) {
            seen.push_back(
                {true, d.Item(kIdcTypeChoice).CurSel(), d.Item(kIdcAngle).Text(), d.Item(kIdcTurnStrength).Text()});
          }).Cancel();
       },
       [&](const std::vector<Seen>& seen) {
         ASSERT_EQ(seen.size(), 1u);
         EXPECT_EQ(seen[0].type, 0);
         EXPECT_EQ(seen[0].angle, "45");
         EXPECT_EQ(seen[0].strength, "50");
       }},
      {"colour 2's controls hidden for one colour, shown for a gradient; Cancel adds nothing", 33261, 219,
       [&](qxui::DialogActions& a, std::vector<Seen>& seen) {
         auto look = [&](qxui::Dialog& d) {
           Seen s;
           s.type = d.Item(kIdcTypeChoice).CurSel();
           colour2Shown(d, s.colour2);
           seen.push_back(s);
         };
         a.Run(look).Select(kIdcTypeChoice, 2).Run(look);
         a.Screenshot(Shot(p, "new-canvas-219")).Select(kIdcTypeChoice, 0).Run(look).Cancel();
       },
       [&](const std::vector<Seen>& seen) {
         ASSERT_EQ(seen.size(), 3u);
         for (size_t k = 0; k < 3; ++k) {
           SCOPED_TRACE(k);
           const bool shown = k == 1;
           EXPECT_EQ(seen[k].type, shown ? 2 : 0);
           for (bool v : seen[k].colour2) EXPECT_EQ(v, shown);
         }
         EXPECT_EQ(p.doc->Core().itemCount, 1);
         EXPECT_EQ(dialogs.newCanvas.type, 0);
       }},
      {"colour 1 chosen: in its swatch, then in the new picture", 33261, 219,
       [&](qxui::DialogActions& a, std::vector<Seen>& seen) {
         p.h.Prompts().AnswerColor(chosen);
         a.Set(kIdcNewWidth, "24").Set(kIdcNewHeight, "16").Click(kIdcColour1Change);
         a.Run([&](qxui::Dialog& d) {
            Seen s;
            s.swatch = DrawnColour(d, kIdcColour1Swatch);
            seen.push_back(s);
          }).Ok();
       },
       [&](const std::vector<Seen>& seen) {
         ASSERT_EQ(seen.size(), 1u);
         EXPECT_EQ(seen[0].swatch, chosen);
         EXPECT_EQ(dialogs.newCanvas.colour1, chosen);
         ASSERT_EQ(p.doc->Core().itemCount, 2);
         EXPECT_EQ(p.doc->Core().currentItem, 1);
         ASSERT_EQ(p.doc->Core().edit.width, 24);
         ASSERT_EQ(p.doc->Core().edit.height, 16);
         const std::vector<uint32_t> edit = p.Edit();
         EXPECT_EQ(std::count(edit.begin(), edit.end(), 0xFF0AC81Eu), std::ptrdiff_t(edit.size()))
             << std::hex << edit[0];
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Seen> seen;
    c.script(p.h.Dialogs().On(c.dialog), seen);
    ASSERT_TRUE(p.h.Command(c.command));
    c.check(seen);
  }
}

// 33342 with its first values and Yes to the selection of three files: the
// current picture and each other file turned as the body turns them, each
// with one undo step, at its size.
TEST(TurnAndCanvasTools, TurnOfTheSelection) {
  PictureProgram p;
  const std::string dir = MakePictures(p, "s",
                                       {"-size 40x30 gradient:'#ff000080'-'#00ff00ff' -swirl 90",
                                        "-size 30x50 gradient:blue-yellow", "-size 25x25 plasma:fractal -seed 4"});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  ASSERT_EQ(doc.Core().itemCount, 3);
  struct Before {
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
  };
  std::vector<Before> before(3);
  for (int32_t i = 0; i < 3; ++i) {
    PictureRecord r;
    ASSERT_TRUE(doc.Core().GetPagePixels(i, 0, &r));
    before[i] = {std::vector<uint32_t>(r.pixels(), r.pixels() + size_t(r.width) * size_t(r.height)), r.width, r.height};
  }
  p.fv->sets.SelectAll(3);
  ASSERT_TRUE(p.h.State(33342).enabled);
  p.h.Dialogs().On(259).Ok();
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetBatchRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(33342));
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    PixelBlock expected(new uint8_t[before[i].pixels.size() * 4]);
    std::memcpy(expected.get(), before[i].pixels.data(), before[i].pixels.size() * 4);
    ASSERT_TRUE(Apply3DRotation(expected, before[i].width, before[i].height, kTurnAboutVertical, 45.0, 50));
    PictureRecord r;
    ASSERT_TRUE(doc.Core().GetPagePixels(i, 0, &r));
    EXPECT_EQ(r.width, before[i].width);
    EXPECT_EQ(r.height, before[i].height);
    EXPECT_EQ(doc.Core().items[i].undoPos, 1);
    EXPECT_EQ(std::memcmp(r.bytes.get(), expected.get(), before[i].pixels.size() * 4), 0);
  }
  EXPECT_EQ(p.Edit()[0] >> 24, 0u) << "the top-left corner is transparent";
}

// 33261 answered with 320 x 200, a gradient from top to bottom and two
// colours: a temporary PNG of that size, colour 1 in its bottom row and
// colour 2's side in its top row as the canvas writer draws them, the new
// item current wherever the adding rule would have left it; a temporary
// folder nobody can write: the message, nothing added.
TEST(TurnAndCanvasTools, NewCanvasAsACurrentTemporaryItem) {
  PictureProgram p;
  const std::string dir = MakePictures(p, "n", {"-size 20x20 xc:gray", "-size 20x20 xc:navy"});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  const qxui::Color c1 = qxui::Rgb(250, 20, 0), c2 = qxui::Rgb(0, 100, 240);
  auto scripted = [&] {
    p.h.Prompts().AnswerColor(c1);
    p.h.Prompts().AnswerColor(c2);
    p.h.Dialogs()
        .On(219)
        .Set(kIdcNewWidth, "320")
        .Set(kIdcNewHeight, "200")
        .Select(kIdcTypeChoice, 1)
        .Click(kIdcColour1Change)
        .Click(kIdcColour2Change)
        .Ok();
  };
  // As pixels (B, G, R, A): colour 1 in the bottom row; in the top row each
  // channel colour 1 plus 199/200 of the way to colour 2.
  auto pixel = [](int r, int g, int b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); };
  auto top = [&](int shift) {
    const int from = int((c1 >> shift) & 0xFF), to = int((c2 >> shift) & 0xFF);
    return from + 199 * (to - from) / 200;
  };
  const uint32_t bottomPixel = pixel(qxui::RedOf(c1), qxui::GreenOf(c1), qxui::BlueOf(c1));
  const uint32_t topPixel = pixel(top(0), top(8), top(16));
  for (int32_t append : {0, 1}) {
    SCOPED_TRACE(append);
    p.Config().appendOpened = append;
    doc.Core().GoToItem(0);
    const int32_t count = doc.Core().itemCount;
    scripted();
    ASSERT_TRUE(p.h.Command(33261));
    ASSERT_EQ(doc.Core().itemCount, count + 1);
    const int32_t at = append ? count : 1;
    EXPECT_EQ(doc.Core().currentItem, at);
    EXPECT_EQ(doc.Core().items[at].temporary, 1);
    const std::string path = doc.Core().items[at].path;
    EXPECT_EQ(fs::path(path).extension(), ".png");
    EXPECT_EQ(Identify(path), "PNG 320x200");
    // The rows as ImageMagick reads them.
    const std::vector<uint32_t> read = MagickPixels(path);
    ASSERT_EQ(read.size(), 320u * 200u);
    EXPECT_EQ(std::count(read.end() - 320, read.end(), bottomPixel), 320) << std::hex << read.back();
    EXPECT_EQ(std::count(read.begin(), read.begin() + 320, topPixel), 320) << std::hex << read.front();
    EXPECT_EQ(doc.Core().edit.width, 320);
  }

  // The temporary folder somewhere nobody can write (root writes into any
  // folder whose mode says read-only, so a system folder stands for one).
  CDreampaintboxApp& app = p.h.App<CDreampaintboxApp>();
  const std::string work = app.workFolderW;
  const int32_t count = doc.Core().itemCount, current = doc.Core().currentItem;
  const size_t messages = p.Messages().size();
  app.workFolderW = "/proc/";
  scripted();
  const bool ran = p.h.Command(33261);
  app.workFolderW = work;
  ASSERT_TRUE(ran);
  ASSERT_EQ(p.Messages().size(), messages + 1);
  EXPECT_EQ(p.Messages().back(), kCanvasSaveFailedText);
  EXPECT_EQ(doc.Core().itemCount, count);
  EXPECT_EQ(doc.Core().currentItem, current);
}

}  // namespace
}  // namespace qx::picture
