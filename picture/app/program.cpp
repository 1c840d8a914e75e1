#include "picture/app/program.h"

#include "picture/edit/edit_module.h"

namespace qx::picture {

std::unique_ptr<CDreampaintboxApp> MakeDreampaintboxApp() {
  // The editing commands and their preview relays, which the core does not link.
  RegisterPictureEditing();
  return std::make_unique<CDreampaintboxApp>();
}

}  // namespace qx::picture
