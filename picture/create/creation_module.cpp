#include "picture/create/creation_module.h"

#include "picture/create/frame_type_dialog.h"
#include "picture/ui/document.h"

namespace qx::picture {

namespace {

void RegisterWithDocument(CDreampaintboxDoc& doc) {
  (void)doc;
}

}  // namespace

void RegisterPictureCreation() {
  CDreampaintboxDoc::AddExtension(RegisterWithDocument);
}

}  // namespace qx::picture
