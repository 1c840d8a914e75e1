// The picture document's shell in the program: the framework document that
// keeps its title, the interface layer's clipboard, and the thumbnail
// page's captions and the empty list's title drawn in the program's font
// (picture/ui/page_render.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/core/document_shell.h"
#include "ui/frame.h"

namespace qx::picture {

class UiDocumentShell : public DocumentShell {
 public:
  // The framework document whose title follows the picture document's.
  explicit UiDocumentShell(qxui::Document& document) : document_(document) {}
  void TitleChanged(const std::string& title) override { document_.SetTitle(title); }
  bool ClipboardHasPicture() const override;
  bool DrawThumbnailPage(const ThumbPageLayout& layout, const std::vector<ThumbCaption>& captions, uint32_t backColor,
                         double scale, PictureRecord* page) override;
  bool DrawEmptyList(const std::string& title, uint32_t backColor, int32_t nearest, PictureRecord* picture) override;

 private:
  qxui::Document& document_;
};

}  // namespace qx::picture
