// The geometry tools' commands: trimming by the view's drag, resize, canvas
// change, the flips, the quarter turns and rotation by an angle, on the
// current picture and, on request, the selection (whole pictures).
#include "picture/edit/edit_frame.h"
#include "picture/edit/filter_dialogs.h"
#include "picture/edit/filters/geometry_kernels.h"

namespace qx::picture {

namespace {

constexpr const char* kResizeBatchText = "選択ファイルのサイズ変更中";
constexpr const char* kCanvasBatchText = "選択ファイルのキャンバス変更中";
constexpr const char* kFlipHorizontalBatchText = "選択ファイルの左右反転中";
constexpr const char* kFlipVerticalBatchText = "選択ファイルの上下反転中";
constexpr const char* kRotateLeftBatchText = "選択ファイルの左90度回転中";
constexpr const char* kRotateRightBatchText = "選択ファイルの右90度回転中";
constexpr const char* kAngleRotationBatchText = "選択ファイルの指定角回転中";
constexpr const char* kNoMemoryText = "メモリが足りないため、変更できなかった画像があります。";

}  // namespace

void PictureEditor::ReportGeometryFailures() {
  if (geometryFailures.exchange(0) > 0) doc_.Host().ShowError(kNoMemoryText);
}

void PictureEditor::RegisterGeometryCommands() {
  auto editable = [this](qxui::CmdUI& ui) { OnUpdateEditable(ui); };
  // A body on the runner; a picture it cannot change is counted.
  using Tool = std::function<bool(PixelOpRunner&, PixelBlock&, int32_t&, int32_t&)>;
  auto body = [this](Tool tool) -> BatchBody {
    return [this, tool](PictureRecord& p) {
      if (!tool(*pixelRunner, p.bytes, p.width, p.height)) geometryFailures.fetch_add(1);
    };
  };
  auto direct = [this, editable, body](int32_t id, const char* text, Tool tool) {
    doc_.RegisterCommand(id, [this, text, tool, body] {
      geometryFailures = 0;
      RunDirectTool(text, body(tool));
      ReportGeometryFailures();
    });
    doc_.OnUpdate(id, editable);
  };
  direct(32914, kFlipHorizontalBatchText,
         [](PixelOpRunner& r, PixelBlock& p, int32_t& w, int32_t& h) { return FlipPixelsHorizontal(r, p, w, h); });
  direct(33096, kFlipVerticalBatchText,
         [](PixelOpRunner& r, PixelBlock& p, int32_t& w, int32_t& h) { return FlipPixelsVertical(r, p, w, h); });
  direct(32915, kRotateLeftBatchText,
         [](PixelOpRunner& r, PixelBlock& p, int32_t& w, int32_t& h) { return RotatePixelsLeft(r, p, w, h); });
  direct(33094, kRotateRightBatchText,
         [](PixelOpRunner& r, PixelBlock& p, int32_t& w, int32_t& h) { return RotatePixelsRight(r, p, w, h); });

  // 32895: the dialog is given the current and the shown size; each file
  // of a batch takes the aspect rule with its own size.
  doc_.RegisterCommand(32895, [this, body] {
    CDlgResolution& dlg = *filterDialogs->resolution;
    {
      qx::MutexLock lock(doc_.DocumentMutex());
      if (!doc_.edit.bytes) return;
      dlg.oldWidth = doc_.edit.width;
      dlg.oldHeight = doc_.edit.height;
    }
    doc_.ViewFrame().DisplayedPictureSize(&dlg.shownWidth, &dlg.shownHeight);
    DialogTool tool;
    tool.runDialog = [this, &dlg, &tool, body] {
      const int r = dlg.DoModal();
      const int32_t nw = dlg.newWidth, nh = dlg.newHeight;
      const bool fw = dlg.widthGiven != 0, fh = dlg.heightGiven != 0;
      const bool nearest = doc_.Environment().Config().noSmoothing != 0;
      tool.body = [nw, nh, fw, fh, nearest, body](PictureRecord& p) {
        int32_t w = nw, h = nh;
        ResizeAspectSides(p.width, p.height, fw, fh, &w, &h);
        body([w, h, nearest](PixelOpRunner& run, PixelBlock& px, int32_t& pw, int32_t& ph) {
          return ApplyResize(run, px, pw, ph, w, h, nearest);
        })(p);
      };
      return r;
    };
    tool.progressText = kResizeBatchText;
    geometryFailures = 0;
    RunDialogTool(tool);
    ReportGeometryFailures();
  });
  doc_.OnUpdate(32895, editable);

  doc_.RegisterCommand(33070, [this, body] {
    CDlgCanvas& dlg = filterDialogs->canvas;
    DialogTool tool;
    tool.runDialog = [this, &dlg, &tool, body] {
      const int r = dlg.DoModal();
      if (r != qxui::kIdOk) return r;
      CanvasParams c;
      c.width = dlg.width;
      c.height = dlg.height;
      c.transparent = dlg.transparent != 0;
      c.centre = dlg.centre != 0;
      c.fit = dlg.fit != 0;
      // The setting is a COLORREF; as a pixel its red and blue change places.
      c.background = 0xFF000000u | SwapRedBlue(doc_.Environment().Config().transparentBackColor);
      c.nearest = doc_.Environment().Config().noSmoothing != 0;
      tool.body =
          body([c](PixelOpRunner& run, PixelBlock& p, int32_t& w, int32_t& h) { return ApplyCanvas(run, p, w, h, c); });
      return r;
    };
    tool.progressText = kCanvasBatchText;
    geometryFailures = 0;
    RunDialogTool(tool);
    ReportGeometryFailures();
  });
  doc_.OnUpdate(33070, editable);

  doc_.RegisterCommand(33098, [this, body] {
    CDlgRotate& dlg = filterDialogs->rotate;
    DialogTool tool;
    tool.runDialog = [&dlg, &tool, body] {
      const int r = dlg.DoModal();
      const float theta = dlg.angle;
      tool.body = body([theta](PixelOpRunner& run, PixelBlock& p, int32_t& w, int32_t& h) {
        return ApplyAngleRotation(run, p, w, h, theta);
      });
      return r;
    };
    tool.progressText = kAngleRotationBatchText;
    geometryFailures = 0;
    RunDialogTool(tool);
    ReportGeometryFailures();
  });
  doc_.OnUpdate(33098, editable);

  // 32898: the view's region drag armed for trimming; its release ends in
  // TrimToRect with the dragged rectangle.
  doc_.RegisterCommand(32898, [this] {
    if (!doc_.tools.trimToRect) return;
    doc_.ViewFrame().ClearRegionAndPaste();
    doc_.RefreshViews(0);
    doc_.ViewFrame().ArmTrimmingDrag();
  });
  doc_.OnUpdate(32898, editable);
  regionEditBodies.trim = body([this](PixelOpRunner& r, PixelBlock& p, int32_t& w, int32_t& h) {
    return ApplyTrim(r, p, w, h, regionEdit.x, regionEdit.y, regionEdit.width, regionEdit.height);
  });
}

}  // namespace qx::picture
