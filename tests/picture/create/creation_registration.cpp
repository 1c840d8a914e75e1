// The creation module's tests run the program as its executable does: the
// creation module is added before the first document.
#include "picture/create/creation_module.h"

namespace {

const bool creationRegistered = (qx::picture::RegisterPictureCreation(), true);

}  // namespace
