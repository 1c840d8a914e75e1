// The picture program's names, messages and state icons that its window-free
// part uses too: the title, the application messages to the view and the
// frame, the status pane's icons and the open fault's text.
#pragma once

#include <cstdint>

namespace qx::picture {

inline constexpr const char* kAppTitle = "Dreampaintbox";  // string 57344
inline constexpr uint32_t kWmApp = 0x8000;
inline constexpr uint32_t kWmShowItem = kWmApp + 11;  // to the view: wParam = list index
inline constexpr uint32_t kWmIdleKick = kWmApp + 13;  // to the frame: run idle processing again

// The state icons (16 x 16): two that alternate while thumbnails are made,
// the selection without the current item, and the current item selected.
inline constexpr int kIconThumbWorkA = 196;
inline constexpr int kIconThumbWorkB = 197;
inline constexpr int kIconSelection = 204;
inline constexpr int kIconCurrentSelected = 205;
inline constexpr int kStateIconIds[4] = {kIconThumbWorkA, kIconThumbWorkB, kIconSelection, kIconCurrentSelected};

// The start ends with this when the command line names a file that does not
// open (%s: the path); the document's open says the same.
inline constexpr const char* kOpenFailedText = "「%s」を開けませんでした。";

}  // namespace qx::picture
