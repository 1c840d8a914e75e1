#include "picture/create/creation_module.h"

#include "picture/create/ani_gif_dialog.h"
#include "picture/ui/document.h"

namespace qx::picture {

namespace {

constexpr int kIdAniGifCreator = 33025;

void RegisterWithDocument(CDreampaintboxDoc& doc) {
  doc.RegisterCommand(kIdAniGifCreator, [&doc] { RunAniGifCreator(doc); });
}

}  // namespace

void RegisterPictureCreation() {
  CDreampaintboxDoc::AddExtension(RegisterWithDocument);
}

}  // namespace qx::picture
