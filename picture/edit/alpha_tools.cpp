// The transparency layer's tools: half transparency and its preview, making
// the picture opaque over the background colour and choosing that colour,
// the alpha from the brightness, the alpha layer to and from the clipboard,
// the picked colour made transparent and the paste picture placed.
#include <cstring>
#include <vector>

#include "picture/core/codec/clip_dib.h"
#include "picture/core/filters/alpha_kernels.h"
#include "picture/core/view/command_states.h"
#include "picture/edit/alpha_tools.h"
#include "picture/edit/edit_frame.h"
#include "picture/ui/color_dialog.h"
#include "ui/clipboard.h"
#include "ui/graphics.h"

namespace qx::picture {

namespace {

constexpr const char* kHalfTransparentBatchText = "選択ファイルの半透明化中";
constexpr const char* kOpaqueBatchText = "選択ファイルの不透明化中";
constexpr const char* kAlphaPasteBatchText = "選択ファイルの透明レイヤー貼り付け中";
constexpr const char* kBrightnessAlphaBatchText = "選択ファイルの輝度で透明化中";
constexpr const char* kClipRefusedText = "クリップボードのデータは使用できません";

}  // namespace

TransparencyTools::TransparencyTools(CDreampaintboxDoc& doc, PictureEditor& editor) : doc_(doc), editor_(editor) {}

void TransparencyTools::ApplyOpaque(PictureRecord& picture) {
  // The setting is a COLORREF; as a pixel its red and blue change places.
  const uint32_t background = SwapRedBlue(doc_.Core().Environment().Config().transparentBackColor);
  ApplyOpaquePixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height, background);
}

void TransparencyTools::ApplyBrightnessToAlpha(PictureRecord& picture) {
  ApplyBrightnessAlphaPixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height);
}

void TransparencyTools::ApplyAlphaPaste(PictureRecord& picture) {
  const AlphaPastePicture grey{alphaPaste_.pixels(), alphaPaste_.width, alphaPaste_.height};
  ApplyAlphaPastePixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height, grey);
}

void TransparencyTools::ApplyColorTransparent(PictureRecord& picture) {
  ApplyColorKeyPixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height, editor_.regionEdit.colour);
}

void TransparencyTools::ApplyClipPaste(PictureRecord& picture) {
  // The paste picture is only read while a batch runs (the interface thread
  // waits in the progress dialog), so the bands read it without the lock.
  const PictureRecord& clip = doc_.Core().paste;
  ApplyClipBlendPixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height, clip.pixels(), clip.width,
                       clip.height, editor_.regionEdit.x, editor_.regionEdit.y);
}

// ---------------------------------------------------------------- clipboard

void TransparencyTools::CopyAlphaLayer() {
  std::vector<uint8_t> dib;
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    if (!doc_.Core().edit.bytes) return;
    dib = MakeAlphaLayerDib(doc_.Core().edit.pixels(), doc_.Core().edit.width, doc_.Core().edit.height);
  }
  if (dib.empty()) return;
  const int put = qxui::PutClipboardDib(dib);
  if (put == qxui::kClipboardOk) return;
  doc_.Core().Host().ShowError(put == qxui::kClipboardCannotOpen ? qxui::kClipboardOpenFailedText
                                                                 : qxui::kClipboardWriteFailedText);
}

void TransparencyTools::PasteAlphaLayer() {
  std::vector<uint8_t> dib;
  const int got = qxui::GetClipboardDib(&dib);
  if (got == qxui::kClipboardCannotOpen) {
    doc_.Core().Host().ShowError(qxui::kClipboardOpenFailedText);
    return;
  }
  PictureRecord grey;
  const AlphaLayerRead read =
      got == qxui::kClipboardOk ? ReadAlphaLayerDib(dib.data(), dib.size(), &grey) : AlphaLayerRead::kUnreadable;
  if (read != AlphaLayerRead::kOk) {
    doc_.Core().Host().ShowError(read == AlphaLayerRead::kRefused ? kClipRefusedText : qxui::kClipboardReadFailedText);
    return;
  }
  alphaPaste_ = std::move(grey);
  editor_.RunDirectTool(kAlphaPasteBatchText, [this](PictureRecord& p) { ApplyAlphaPaste(p); });
  alphaPaste_ = PictureRecord{};
}

// ---------------------------------------------------------------- commands

void TransparencyTools::RegisterTransparencyCommands() {
  auto editable = [this](qxui::CmdUI& ui) { editor_.OnUpdateEditable(ui); };
  doc_.RegisterCommand(
      cmd::kOpaque, [this] { editor_.RunDirectTool(kOpaqueBatchText, [this](PictureRecord& p) { ApplyOpaque(p); }); });
  doc_.OnUpdate(cmd::kOpaque, editable);
  doc_.RegisterCommand(cmd::kTransparentByLuminance, [this] {
    editor_.RunDirectTool(kBrightnessAlphaBatchText, [this](PictureRecord& p) { ApplyBrightnessToAlpha(p); });
  });
  doc_.OnUpdate(cmd::kTransparentByLuminance, editable);
  // The view's colour pick; its click ends in MakeColorTransparent.
  doc_.RegisterCommand(cmd::kTransparentColour, [this] {
    if (doc_.Core().tools.makeColorTransparent) doc_.Core().ViewFrame().Input().ArmColourPick();
  });
  doc_.OnUpdate(cmd::kTransparentColour, editable);
  // The background colour: the chooser starts at black.
  doc_.RegisterCommand(cmd::kBackgroundColour, [this] {
    CMyColorDialog dialog(qxui::Rgb(0, 0, 0));
    if (dialog.DoModal() != qxui::kIdOk) return;
    doc_.Core().Environment().Config().transparentBackColor = dialog.GetColor() & 0x00FFFFFFu;
    if (doc_.Core().itemCount > 0) doc_.Core().ShowCurrentItem(0);
  });
  doc_.OnUpdate(cmd::kBackgroundColour, editable);
  doc_.RegisterCommand(cmd::kCopyLayer, [this] { CopyAlphaLayer(); });
  doc_.OnUpdate(cmd::kCopyLayer, [this](qxui::CmdUI& ui) {
    // A picture that failed to load still has an alpha layer to copy.
    const CommandFacts f = doc_.Core().Navigation().Facts();
    ui.Enable(!f.busy && f.itemCount > 0 && !f.showRunning && f.viewMode == 0);
  });
  doc_.RegisterCommand(cmd::kPasteLayer, [this] { PasteAlphaLayer(); });
  doc_.OnUpdate(cmd::kPasteLayer, [this](qxui::CmdUI& ui) {
    ui.Enable(IsEditable(doc_.Core().Navigation().Facts()) && qxui::ClipboardHasPicture());
  });
  editor_.regionEditBodies.colorTransparent = [this](PictureRecord& p) { ApplyColorTransparent(p); };
  editor_.regionEditBodies.clipPaste = [this](PictureRecord& p) { ApplyClipPaste(p); };
}

}  // namespace qx::picture
