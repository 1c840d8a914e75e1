// The view as the application makes it: the play view whose layout is the
// application's (LayoutMainWindow), so full screen, the hidden bar and the
// menu keep one rule.
#pragma once

#include "player/ui/view/player_view.h"

namespace qx::player {

class CAppPlayerView : public CQXVPlayerWView {
 protected:
  void OnSize(int sizeType, int cx, int cy) override;
};

}  // namespace qx::player
