// The text paste of a document's editor (text_paste.cpp): command kTextPaste
// opens the text dialog; on OK its picture becomes the floating clip and the
// view starts its paste mode at the visible top-left point (the placing is
// the clip paste's region edit).
#pragma once

#include <memory>

namespace qx::picture {

class CDreampaintboxDoc;
class CDlgTextSetup;
class PictureEditor;

class TextPaste {
 public:
  TextPaste(CDreampaintboxDoc& doc, PictureEditor& editor);
  ~TextPaste();

  void RegisterTextPaste();
  void RunTextPaste();
  // The dialog, made the first time and kept for the program's run (its
  // text and values carry over between openings).
  std::unique_ptr<CDlgTextSetup> textSetup;

 private:
  CDreampaintboxDoc& doc_;
  PictureEditor& editor_;
};

}  // namespace qx::picture
