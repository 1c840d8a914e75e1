// The picture program as its executable runs it: the application object of
// picture/core with the modules the core does not link wired in.
#pragma once

#include <memory>

#include "picture/ui/app.h"

namespace qx::picture {

std::unique_ptr<CDreampaintboxApp> MakeDreampaintboxApp();

}  // namespace qx::picture
