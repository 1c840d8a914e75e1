// What the picture document takes from the program's shell besides its host
// and its view and frame: where its title goes, whether the clipboard holds
// a picture, and the pictures with text drawn in the program's font. The
// program gives the document its own (picture/ui/ui_document_shell.h) when
// it makes it; a document made without one uses these defaults: the title
// goes nowhere, no clipboard, the pictures are their background alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/core/codec/picture_load.h"
#include "picture/core/list/page_captions.h"
#include "picture/core/list/page_layout.h"

namespace qx::picture {

class DocumentShell {
 public:
  virtual ~DocumentShell() = default;
  // The document's title changed (the program keeps it as its framework
  // document's title).
  virtual void TitleChanged(const std::string& title) { (void)title; }
  // The clipboard holds a picture (asked on the interface thread only).
  virtual bool ClipboardHasPicture() const { return false; }
  // The pictures the view shows with text on them: a thumbnail page
  // (layout.pictureWidth x pictureHeight of the background, captions[k] in
  // cell k's caption rectangle) and the empty list's picture
  // (kEmptyListWidth x kEmptyListHeight of the background with the title).
  // Without a font the background alone is drawn (document_list.cpp).
  // False when the picture cannot be made.
  virtual bool DrawThumbnailPage(const ThumbPageLayout& layout, const std::vector<ThumbCaption>& captions,
                                 uint32_t backColor, double scale, PictureRecord* page);
  virtual bool DrawEmptyList(const std::string& title, uint32_t backColor, int32_t nearest, PictureRecord* picture);
};

}  // namespace qx::picture
