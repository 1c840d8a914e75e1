// The geometry tools' commands: trimming by the view's drag, resize, canvas
// change, the flips, the quarter turns, rotation by an angle and the 3D
// turn, on the current picture and, on request, the selection (whole
// pictures); and the new canvas, a picture made as a temporary item.
#include <cstdio>
#include <string>

#include "picture/core/codec/picture_save.h"
#include "picture/core/filters/geometry_kernels.h"
#include "picture/core/filters/perspective_turn.h"
#include "picture/core/view/command_states.h"
#include "picture/edit/edit_frame.h"
#include "picture/edit/filter_dialogs.h"

namespace qx::picture {

namespace {

constexpr const char* kResizeBatchText = "選択ファイルのサイズ変更中";
constexpr const char* kCanvasBatchText = "選択ファイルのキャンバス変更中";
constexpr const char* kFlipHorizontalBatchText = "選択ファイルの左右反転中";
constexpr const char* kFlipVerticalBatchText = "選択ファイルの上下反転中";
constexpr const char* kRotateLeftBatchText = "選択ファイルの左90度回転中";
constexpr const char* kRotateRightBatchText = "選択ファイルの右90度回転中";
constexpr const char* kAngleRotationBatchText = "選択ファイルの指定角回転中";
constexpr const char* k3DRotationBatchText = "選択ファイルの3D回転中";
constexpr const char* kNoMemoryText = "メモリが足りないため、変更できなかった画像があります。";

}  // namespace

void PictureEditor::ReportGeometryFailures() {
  if (geometryFailures.exchange(0) > 0) doc_.Core().Host().ShowError(kNoMemoryText);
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
  direct(cmd::kFlipHorizontal, kFlipHorizontalBatchText,
         [](PixelOpRunner& r, PixelBlock& p, int32_t& w, int32_t& h) { return FlipPixelsHorizontal(r, p, w, h); });
  direct(cmd::kFlipVertical, kFlipVerticalBatchText,
         [](PixelOpRunner& r, PixelBlock& p, int32_t& w, int32_t& h) { return FlipPixelsVertical(r, p, w, h); });
  direct(cmd::kRotateLeft, kRotateLeftBatchText,
         [](PixelOpRunner& r, PixelBlock& p, int32_t& w, int32_t& h) { return RotatePixelsLeft(r, p, w, h); });
  direct(cmd::kRotateRight, kRotateRightBatchText,
         [](PixelOpRunner& r, PixelBlock& p, int32_t& w, int32_t& h) { return RotatePixelsRight(r, p, w, h); });

  // A dialog tool: its dialog opened (true for OK), then the body its
  // values make for the current picture and every file of the batch.
  auto dialogTool = [this, editable](int32_t id, const char* text, std::function<bool()> open,
                                     std::function<BatchBody()> made) {
    doc_.RegisterCommand(id, [this, text, open, made] {
      DialogTool tool;
      tool.runDialog = [&tool, open, made] {
        if (!open()) return qxui::kIdCancel;
        tool.body = made();
        return qxui::kIdOk;
      };
      tool.progressText = text;
      geometryFailures = 0;
      RunDialogTool(tool);
      ReportGeometryFailures();
    });
    doc_.OnUpdate(id, editable);
  };

  // kResize: the dialog is given the current and the shown size; each file
  // of a batch takes the aspect rule with its own size.
  dialogTool(
      cmd::kResize, kResizeBatchText,
      [this] {
        CDlgResolution& dlg = *filterDialogs->resolution;
        {
          qx::MutexLock lock(doc_.Core().DocumentMutex());
          if (!doc_.Core().edit.bytes) return false;
          dlg.oldWidth = doc_.Core().edit.width;
          dlg.oldHeight = doc_.Core().edit.height;
        }
        doc_.Core().ViewFrame().View().DisplayedPictureSize(&dlg.shownWidth, &dlg.shownHeight);
        return dlg.DoModal() == qxui::kIdOk;
      },
      [this, body] {
        const CDlgResolution& dlg = *filterDialogs->resolution;
        const int32_t nw = dlg.newWidth, nh = dlg.newHeight;
        const bool fw = dlg.widthGiven != 0, fh = dlg.heightGiven != 0;
        const bool nearest = doc_.Core().Environment().Config().noSmoothing != 0;
        return BatchBody([nw, nh, fw, fh, nearest, body](PictureRecord& p) {
          int32_t w = nw, h = nh;
          ResizeAspectSides(p.width, p.height, fw, fh, &w, &h);
          body([w, h, nearest](PixelOpRunner& run, PixelBlock& px, int32_t& pw, int32_t& ph) {
            return ApplyResize(run, px, pw, ph, w, h, nearest);
          })(p);
        });
      });

  dialogTool(
      cmd::kCanvasSize, kCanvasBatchText, [this] { return filterDialogs->canvas.DoModal() == qxui::kIdOk; },
      [this, body] {
        const CDlgCanvas& dlg = filterDialogs->canvas;
        CanvasParams c;
        c.width = dlg.width;
        c.height = dlg.height;
        c.transparent = dlg.transparent != 0;
        c.centre = dlg.centre != 0;
        c.fit = dlg.fit != 0;
        // The setting is a COLORREF; as a pixel its red and blue change places.
        c.background = 0xFF000000u | SwapRedBlue(doc_.Core().Environment().Config().transparentBackColor);
        c.nearest = doc_.Core().Environment().Config().noSmoothing != 0;
        return body(
            [c](PixelOpRunner& run, PixelBlock& p, int32_t& w, int32_t& h) { return ApplyCanvas(run, p, w, h, c); });
      });

  dialogTool(
      cmd::kRotateAngle, kAngleRotationBatchText, [this] { return filterDialogs->rotate.DoModal() == qxui::kIdOk; },
      [this, body] {
        const float theta = filterDialogs->rotate.angle;
        return body([theta](PixelOpRunner& run, PixelBlock& p, int32_t& w, int32_t& h) {
          return ApplyAngleRotation(run, p, w, h, theta);
        });
      });

  // kRotate3d: on the calling thread, each picture keeping its size.
  dialogTool(
      cmd::kRotate3d, k3DRotationBatchText, [this] { return filterDialogs->rotation3D.DoModal() == qxui::kIdOk; },
      [this, body] {
        const CDlg3DRotation& dlg = filterDialogs->rotation3D;
        const int32_t type = dlg.type, strength = dlg.strength;
        const double angle = dlg.angle;
        return body([type, angle, strength](PixelOpRunner&, PixelBlock& p, int32_t& w, int32_t& h) {
          return Apply3DRotation(p, w, h, type, angle, strength);
        });
      });

  // kNewCanvas: the new canvas written as a PNG temporary file, added as a
  // temporary item and shown, wherever the adding rule would leave the
  // current item.
  doc_.RegisterCommand(cmd::kNewCanvas, [this] {
    CDlgNewCanvas& dlg = filterDialogs->newCanvas;
    if (dlg.DoModal() != qxui::kIdOk) return;
    const std::string path = doc_.Core().NewTempFilePath() + ".png";
    if (!CreateCanvasFile(path, dlg.width, dlg.height, dlg.type, dlg.colour1, dlg.colour2)) {
      doc_.Core().Host().ShowError(kSaveFailedText);
      return;
    }
    int32_t oldCount, at;
    {
      qx::MutexLock lock(doc_.Core().DocumentMutex());
      oldCount = doc_.Core().itemCount;
      at = oldCount == 0 ? 0 : doc_.Core().Environment().Config().appendOpened ? oldCount : doc_.Core().currentItem + 1;
    }
    if (doc_.Core().List().AddFile(path, 1) == oldCount) {
      std::remove(path.c_str());
      doc_.Core().Host().ShowError(kSaveFailedText);
      return;
    }
    doc_.Core().GoToItem(at);
    doc_.Core().UpdateTitle();
  });

  // kTrim: the view's region drag armed for trimming; its release ends in
  // TrimToRect with the dragged rectangle.
  doc_.RegisterCommand(cmd::kTrim, [this] {
    if (!doc_.Core().tools.trimToRect) return;
    doc_.Core().ViewFrame().Input().ClearRegionAndPaste();
    doc_.Core().RefreshViews(0);
    doc_.Core().ViewFrame().Input().ArmTrimmingDrag();
  });
  doc_.OnUpdate(cmd::kTrim, editable);
  regionEditBodies.trim = body([this](PixelOpRunner& r, PixelBlock& p, int32_t& w, int32_t& h) {
    return ApplyTrim(r, p, w, h, regionEdit.x, regionEdit.y, regionEdit.width, regionEdit.height);
  });
}

}  // namespace qx::picture
