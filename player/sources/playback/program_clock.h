// The movie engine's playback clock served from the program clock
// (qx::ClockMs, qx::ClockSleep), so that the engine's playback threads the
// player starts pace on the same clock as its own feeders, and tests that
// replace the program clock drive both.
#pragma once

#include "engine/media/qxv/movie_file.h"

namespace qx::player {

MovieClock ProgramMovieClock();

}  // namespace qx::player
