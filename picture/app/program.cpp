#include "picture/app/program.h"

namespace qx::picture {

std::unique_ptr<CDreampaintboxApp> MakeDreampaintboxApp() {
  return std::make_unique<CDreampaintboxApp>();
}

}  // namespace qx::picture
