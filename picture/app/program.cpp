#include "picture/app/program.h"

#include "picture/create/creation_module.h"
#include "picture/edit/edit_module.h"

namespace qx::picture {

std::unique_ptr<CDreampaintboxApp> MakeDreampaintboxApp() {
  // The editing commands and their preview relays, which the core does not link.
  RegisterPictureEditing();
  // The creator commands, which the core does not link either.
  RegisterPictureCreation();
  return std::make_unique<CDreampaintboxApp>();
}

}  // namespace qx::picture
