// The frame choice every series creator (animated cursor, animated GIF,
// movie) starts from, and the frame walk that turns it into the ordered
// list of (item, page) frames.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/core/create/creator_source.h"

namespace qx::picture {

// The radio buttons of the frame choice dialog, in order.
enum FrameChoice : int32_t {
  kChoiceAllFiles = 0,      // every page of every file
  kChoiceShownFile = 1,     // every page of the shown file (and what the creator takes over from it)
  kChoiceShownPicture = 2,  // the shown page of the shown file
  kChoiceSelection = 3,     // every page of each selected file, in selection order
};

struct ChoiceFrame {
  int32_t item = 0;
  int32_t page = 0;
  bool operator==(const ChoiceFrame&) const = default;
};

// The frames of the choice in order. A shown item outside the list gives
// none; selected indices outside the list are passed over.
std::vector<ChoiceFrame> ListChoiceFrames(int32_t choice, const CreatorSource& source);

}  // namespace qx::picture
