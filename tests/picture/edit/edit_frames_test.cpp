// The editing frames the tools still to come plug into, proven with test
// dialogs and test bodies: the dialog tool (an undo step, a body that gives
// the picture a new size, the batch over whole pictures even with a region
// selected), the mouse tools' region edits (absent until their bodies
// exist; then an undo step, the body on the current picture and the batch),
// the previews the dialogs post to the frame (relayed, or left unhandled),
// and the editing commands' update rule.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ui/progress_dlg.h"
#include "picture/core/filters/colour_filters.h"
#include "tests/picture/edit/edit_test_util.h"
#include "tests/picture/edit/tool_folder.h"
#include "tests/picture/ui/file_edit_test_util.h"
#include "tests/support/hang_bound.h"
#include "ui/dialog.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"
#include "ui/wait_cursor.h"

namespace qx::picture {
namespace {

// The progress dialog's block: waits until the batch has ended it.
void LetToolBatchRun(qxui::DialogActions& a) {
  a.Run([](qxui::Dialog& d) {
    auto& progress = static_cast<CDlgProgress1&>(d);
    qxui::WaitWhileProcessing([&] { return progress.stopFlag.load() == 1; }, qxtest::kHangMs);
  });
}

struct ToolPicture {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  bool operator==(const ToolPicture&) const = default;
};

ToolPicture ToolItemPicture(CDreampaintboxDoc& doc, int32_t index) {
  PictureRecord r;
  if (!doc.Core().GetPagePixels(index, 0, &r) || !r.bytes) return {};
  return {r.width, r.height, std::vector<uint32_t>(r.pixels(), r.pixels() + size_t(r.width) * size_t(r.height))};
}

ToolPicture ToolEditPicture(CDreampaintboxDoc& doc) {
  return {
      doc.Core().edit.width, doc.Core().edit.height,
      std::vector<uint32_t>(doc.Core().edit.pixels(),
                            doc.Core().edit.pixels() + size_t(doc.Core().edit.width) * size_t(doc.Core().edit.height))};
}

// The rectangle (x, y, w, h) of a picture, as a crop gives it.
ToolPicture ToolCrop(const ToolPicture& p, int32_t x, int32_t y, int32_t w, int32_t h) {
  ToolPicture out{w, h, {}};
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) out.pixels.push_back(p.pixels[size_t(y + r) * p.width + x + c]);
  return out;
}

// A body that gives the picture new pixels of a new size: the rectangle.
void CropBody(PictureRecord& p, int32_t x, int32_t y, int32_t w, int32_t h) {
  PictureRecord out;
  out.bytes = NewPixelBuffer(size_t(w) * size_t(h) * 4);
  out.width = w;
  out.height = h;
  for (int32_t r = 0; r < h; ++r)
    std::memcpy(out.pixels() + size_t(r) * w, p.pixels() + size_t(y + r) * p.width + x, size_t(w) * 4);
  p = std::move(out);
}

TEST(PictureEditFrames, DialogToolGivesNewSizesAndRunsOnWholePictures) {
  PictureProgram p;
  const std::string dir = p.File("b");
  MakeToolFolder(dir, {{"a.png", "-size 20x10 gradient:red-blue"}, {"b.png", "-size 8x6 gradient:lime-white"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  const ToolPicture a = ToolEditPicture(doc), b = ToolItemPicture(doc, 1);
  p.fv->sets.SelectAll(2);
  // A region is selected: a tool on whole pictures does not look at it.
  p.fv->hasRegion = true;
  p.fv->region = {1, 1, 3, 3};
  int dialogs = 0;
  bool waitInDialog = false;
  PictureEditor::DialogTool tool;
  int result = qxui::kIdCancel;
  tool.runDialog = [&] {
    ++dialogs;
    waitInDialog = qxui::WaitCursorShown();
    return result;
  };
  tool.progressText = "選択ファイルのサイズ変更中";
  // The wait cursor is shown while the current picture is worked on, not
  // over the dialog.
  bool waitInBody = false;
  tool.body = [&waitInBody](PictureRecord& pic) {
    if (qxui::IsUiThread()) waitInBody = qxui::WaitCursorShown();
    CropBody(pic, 0, 0, pic.width / 2, pic.height);
  };

  // Cancel: nothing changed, no step, nothing asked.
  Editor(doc).RunDialogTool(tool);
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(ToolEditPicture(doc), a);
  EXPECT_EQ(doc.Core().items[0].undoTop, 0);
  EXPECT_TRUE(p.Messages().empty());

  // OK and Yes: the left halves, each file with its step.
  result = qxui::kIdOk;
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetToolBatchRun(p.h.Dialogs().On(177));
  Editor(doc).RunDialogTool(tool);
  EXPECT_EQ(p.h.Dialogs().Count(177), 1u);
  EXPECT_EQ(ToolEditPicture(doc), ToolCrop(a, 0, 0, 10, 10));
  EXPECT_EQ(ToolItemPicture(doc, 1), ToolCrop(b, 0, 0, 4, 6));
  EXPECT_EQ(doc.Core().items[0].undoPos, 1);
  EXPECT_EQ(doc.Core().items[1].undoTop, 1);
  EXPECT_TRUE(doc.Core().items[1].modified);
  EXPECT_TRUE(waitInBody);
  EXPECT_FALSE(waitInDialog);
  EXPECT_FALSE(qxui::WaitCursorShown());

  // Undo over the selection gives both their size and pixels back.
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetToolBatchRun(p.h.Dialogs().On(177));
  ASSERT_TRUE(p.h.Command(33010));
  EXPECT_EQ(ToolEditPicture(doc), a);
  EXPECT_EQ(ToolItemPicture(doc, 1), b);

  // A direct tool on whole pictures, answered No: the current picture only.
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  Editor(doc).RunDirectTool("選択ファイルの左右反転中", [](PictureRecord& pic) { CropBody(pic, 1, 1, 2, 2); });
  EXPECT_EQ(ToolEditPicture(doc), ToolCrop(a, 1, 1, 2, 2));
  EXPECT_EQ(ToolItemPicture(doc, 1), b);
  EXPECT_EQ(p.h.Dialogs().Count(177), 2u);
}

TEST(PictureEditFrames, RegionEditsWaitForTheirBodiesThenTakeStepsAndBatches) {
  PictureProgram p;
  const std::string dir = p.File("r");
  MakeToolFolder(dir, {{"a.png", "-size 12x9 gradient:orange-navy"}, {"b.png", "-size 7x5 xc:'#336699'"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  const ToolPicture a = ToolEditPicture(doc), b = ToolItemPicture(doc, 1);
  p.fv->sets.SelectAll(2);

  // Without bodies (the transparency tools' taken away): the view's tool
  // handlers stay unset, so no mode is armed, and the edits do nothing.
  Editor(doc).regionEditBodies = {};
  Editor(doc).ConnectRegionEdits();
  EXPECT_FALSE(doc.Core().tools.trimToRect);
  EXPECT_FALSE(doc.Core().tools.makeColorTransparent);
  EXPECT_FALSE(doc.Core().tools.pasteClipAt);
  EXPECT_FALSE(Editor(doc).TrimToRect(1, 1, 2, 2));
  EXPECT_FALSE(Editor(doc).MakeColorTransparent(0xFF000000u));
  EXPECT_FALSE(Editor(doc).PasteClipAt(0, 0));
  EXPECT_EQ(ToolEditPicture(doc), a);
  EXPECT_EQ(doc.Core().items[0].undoTop, 0);

  // With bodies the view's calls reach the frame, parameters stored.
  Editor(doc).regionEditBodies.trim = [&doc](PictureRecord& pic) {
    CropBody(pic, Editor(doc).regionEdit.x, Editor(doc).regionEdit.y, Editor(doc).regionEdit.width,
             Editor(doc).regionEdit.height);
  };
  Editor(doc).regionEditBodies.colorTransparent = [&doc](PictureRecord& pic) {
    for (int32_t i = 0; i < pic.width * pic.height; ++i)
      if ((pic.pixels()[i] & 0x00FFFFFFu) == (Editor(doc).regionEdit.colour & 0x00FFFFFFu))
        pic.pixels()[i] &= 0x00FFFFFFu;
  };
  Editor(doc).ConnectRegionEdits();
  ASSERT_TRUE(doc.Core().tools.trimToRect);
  ASSERT_TRUE(doc.Core().tools.makeColorTransparent);
  EXPECT_FALSE(doc.Core().tools.pasteClipAt);

  // Trimming answered No: the current picture only, with its step.
  p.h.Prompts().AnswerMessageBox(qxui::kIdNo);
  doc.Core().tools.trimToRect(2, 1, 5, 4);
  EXPECT_EQ(ToolEditPicture(doc), ToolCrop(a, 2, 1, 5, 4));
  EXPECT_EQ(doc.Core().items[0].undoPos, 1);
  EXPECT_EQ(ToolItemPicture(doc, 1), b);
  EXPECT_EQ(p.Messages().size(), 1u);

  // The picked colour answered Yes: the other file, whole, in the batch.
  const uint32_t picked = b.pixels[0];
  p.h.Prompts().AnswerMessageBox(qxui::kIdYes);
  LetToolBatchRun(p.h.Dialogs().On(177));
  doc.Core().tools.makeColorTransparent(picked);
  EXPECT_EQ(Editor(doc).regionEdit.colour, picked);
  EXPECT_EQ(ToolItemPicture(doc, 1).pixels, std::vector<uint32_t>(35, picked & 0x00FFFFFFu));
  EXPECT_EQ(doc.Core().items[1].undoTop, 1);
  EXPECT_EQ(doc.Core().items[0].undoPos, 2);
  EXPECT_EQ(p.h.Dialogs().Count(177), 1u);
}

// A stand-in for a previewed filter's dialog: posts its previews to the
// main frame as the dialogs do, and the frame's message loop runs them.
struct PostingHueDialog {
  CMainFrame* frame = nullptr;
  CDreampaintboxDoc* doc = nullptr;
  std::vector<std::pair<uint32_t, intptr_t>> posts;
  int result = qxui::kIdOk;

  PictureEditor::PreviewedFilter Filter() {
    PictureEditor::PreviewedFilter f;
    f.runDialog = [this] {
      for (const auto& [message, w] : posts) frame->PostMessage(message, w, 0);
      // The dialog's modal loop runs until the posts have been handled.
      bool handled = false;
      frame->PostCall([&handled] { handled = true; });
      qxui::WaitWhileProcessing([&handled] { return handled; }, qxtest::kHangMs);
      return result;
    };
    f.previewOn = [] { return true; };
    f.previewFinal = [] {};
    f.previewClear = [this] { frame->SendMessage(qxui::kWmApp + 8, -1000, 0); };
    f.progressText = "選択ファイルの色相変更中";
    f.body = [](PictureRecord&) {};
    return f;
  }
};

TEST(PictureEditFrames, PreviewsPostedToTheFrameReachTheDocument) {
  PictureProgram p;
  const std::string dir = p.File("p");
  MakeToolFolder(dir, {{"a.png", "-size 10x6 gradient:yellow-purple"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  const std::vector<uint32_t> original = p.Edit();
  PostingHueDialog dialog{p.frame, &doc, {}, qxui::kIdOk};
  // The half transparency's preview has no function yet: the frame leaves
  // it unhandled; the sharpening, smoothing and hue previews each start
  // from the backup, so the last one handled is what the picture shows.
  dialog.posts = {
      {qxui::kWmApp + 3, 50}, {qxui::kWmApp + 7, 40}, {qxui::kWmApp + 26, 0x010203}, {qxui::kWmApp + 8, 90}};
  Editor(doc).RunPreviewedFilter(dialog.Filter());
  KernelParams params;
  params.p1 = 90;
  std::vector<uint32_t> hue(original.size());
  HueShiftKernel(params, 0, 6, original.data(), hue.data(), 10, 6, 10, 6);
  EXPECT_EQ(p.Edit(), hue);
  EXPECT_EQ(doc.Core().items[0].undoPos, 1);
  // Cancel after a preview: the clearing value sent to the frame gives the picture back.
  dialog.result = qxui::kIdCancel;
  dialog.posts = {{qxui::kWmApp + 8, -45}};
  Editor(doc).RunPreviewedFilter(dialog.Filter());
  EXPECT_EQ(p.Edit(), hue);
  EXPECT_EQ(doc.Core().items[0].undoPos, 1);
}

TEST(PictureEditFrames, EditingCommandsFollowTheEditableRule) {
  PictureProgram p;
  const std::string dir = p.File("u");
  MakeToolFolder(dir, {{"a.png", "-size 4x4 xc:red"}});
  ASSERT_TRUE(p.Start({dir}));
  CDreampaintboxDoc& doc = *p.doc;
  EXPECT_TRUE(p.h.State(32945).enabled);
  EXPECT_TRUE(p.h.State(32950).enabled);
  qxui::CmdUI ui;
  ui.id = 32945;
  Editor(doc).OnUpdateEditable(ui);
  EXPECT_TRUE(ui.enabled);
  // Thumbnail view, a file that did not load: not editable.
  p.Config().viewMode = 1;
  EXPECT_FALSE(p.h.State(32945).enabled);
  EXPECT_FALSE(p.h.State(32950).enabled);
  Editor(doc).OnUpdateEditable(ui);
  EXPECT_FALSE(ui.enabled);
  p.Config().viewMode = 0;
  doc.Core().items[0].loadError = 1;
  EXPECT_FALSE(p.h.State(32945).enabled);
  doc.Core().items[0].loadError = 0;
  EXPECT_TRUE(p.h.State(32945).enabled);
  // Every parameter dialog's command follows the same rule.
  const int dialogCommands[] = {32950, 32957, 32963, 32938, 32955, 32956, 33264, 33327, 33057, 32901, 32903};
  for (int id : dialogCommands) EXPECT_TRUE(p.h.State(id).enabled) << id;
  p.Config().viewMode = 1;
  for (int id : dialogCommands) EXPECT_FALSE(p.h.State(id).enabled) << id;
  p.Config().viewMode = 0;
}

}  // namespace
}  // namespace qx::picture
