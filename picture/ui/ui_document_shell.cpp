/*
 * Connects the document to the clipboard and to the program's text drawing. Both drawing methods
 * render through page_render.h and then copy the pixels into a PictureRecord that owns its buffer,
 * so the result does not depend on the temporary canvas or vector.
 */
#include "picture/ui/ui_document_shell.h"

#include <cstring>

#include "picture/core/store/raw_writer.h"
#include "picture/ui/page_render.h"
#include "ui/canvas.h"
#include "ui/clipboard.h"

namespace qx::picture {
namespace {

// The canvas's pixels as a picture record (rows top-down, B, G, R, A).
bool TakeCanvasPixels(const qxui::Canvas& canvas, PictureRecord* out) {
  *out = PictureRecord{};
  const int32_t width = canvas.Width(), height = canvas.Height();
  if (canvas.IsNull() || width <= 0 || height <= 0) return false;
  out->bytes = NewPixelBuffer(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  if (!out->bytes) return false;
  // The size is set only once the buffer exists, so a failed call leaves the cleared record.
  out->width = width;
  out->height = height;
  // Copied row by row because the canvas's rows lie Stride() apart while the record's are packed.
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(out->pixels() + static_cast<size_t>(y) * width,
                canvas.Bits() + static_cast<size_t>(y) * canvas.Stride(), static_cast<size_t>(width) * 4);
  return true;
}

}  // namespace

bool UiDocumentShell::ClipboardHasPicture() const {
  return qxui::ClipboardHasPicture();
}

bool UiDocumentShell::DrawThumbnailPage(const ThumbPageLayout& layout, const std::vector<ThumbCaption>& captions,
                                        uint32_t backColor, double scale, PictureRecord* page) {
  qxui::Canvas canvas;
  if (!DrawThumbPage(layout, captions, backColor, scale, &canvas)) {
    *page = PictureRecord{};
    return false;
  }
  return TakeCanvasPixels(canvas, page);
}

bool UiDocumentShell::DrawEmptyList(const std::string& title, uint32_t backColor, int32_t nearest,
                                    PictureRecord* picture) {
  *picture = PictureRecord{};
  std::vector<uint32_t> pixels;
  if (!RenderEmptyListPixels(title, backColor, nearest, &pixels)) return false;
  // The buffer is sized from the vector but the record's dimensions are constants, so the renderer
  // must deliver exactly kEmptyListWidth * kEmptyListHeight pixels.
  picture->bytes = NewPixelBuffer(pixels.size() * 4);
  if (!picture->bytes) return false;
  std::memcpy(picture->bytes.get(), pixels.data(), pixels.size() * 4);
  picture->width = kEmptyListWidth;
  picture->height = kEmptyListHeight;
  return true;
}

}  // namespace qx::picture
