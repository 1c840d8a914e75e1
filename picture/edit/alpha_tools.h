// The transparency layer's tools of a document's editor (alpha_tools.cpp):
// making the picture opaque over the background colour and choosing that
// colour, the alpha from the brightness, the alpha layer to and from the
// clipboard, the picked colour made transparent and the paste picture
// placed. The half transparency is a previewed filter of the editor.
#pragma once

#include "picture/core/codec/picture_load.h"

namespace qx::picture {

class CDreampaintboxDoc;
class PictureEditor;

class TransparencyTools {
 public:
  TransparencyTools(CDreampaintboxDoc& doc, PictureEditor& editor);

  // The commands (kOpaque, kTransparentByLuminance, kTransparentColour, kBackgroundColour, kCopyLayer, kPasteLayer) and
  // the region edits' bodies of the colour pick and the paste picture.
  void RegisterTransparencyCommands();
  // kCopyLayer: the alpha layer to the clipboard as a grey picture; kPasteLayer: a grey
  // clipboard picture as the alpha layer (refused, changing nothing, when it
  // cannot be read or carries its own alpha).
  void CopyAlphaLayer();
  void PasteAlphaLayer();

 private:
  // The bodies, each on the whole picture it is given: the background
  // colour of the settings, the grey picture of kPasteLayer, the picked colour and
  // the paste picture's position in the editor's regionEdit.
  void ApplyOpaque(PictureRecord& picture);
  void ApplyBrightnessToAlpha(PictureRecord& picture);
  void ApplyAlphaPaste(PictureRecord& picture);
  void ApplyColorTransparent(PictureRecord& picture);
  void ApplyClipPaste(PictureRecord& picture);

  CDreampaintboxDoc& doc_;
  PictureEditor& editor_;
  // The grey picture of kPasteLayer while its command runs.
  PictureRecord alphaPaste_;
};

}  // namespace qx::picture
