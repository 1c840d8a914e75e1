// The editing module's tests run the program as its executable does: the
// editing module is added before the first document.
#include "picture/edit/edit_module.h"

namespace {

const bool editingRegistered = (qx::picture::RegisterPictureEditing(), true);

}  // namespace
