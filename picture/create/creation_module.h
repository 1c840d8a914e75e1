// The picture program's creation module: the creator commands of the
// document. The core never calls it; the executable (and a test harness)
// adds it once at start, before the first document.
#pragma once

namespace qx::picture {

// Adds the creator commands to every document's command table. More calls
// change nothing.
void RegisterPictureCreation();

}  // namespace qx::picture
