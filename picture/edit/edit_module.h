// The picture program's editing module: the editing command frame, the
// band runner and the filters. The core never calls it; the executable (and
// a test harness) adds it once at start, before the first document.
#pragma once

namespace qx::picture {

// Adds the editing commands to every document's command table and the
// editing dialogs' preview relays to the main frame's application messages.
// More calls change nothing.
void RegisterPictureEditing();

}  // namespace qx::picture
