// The movie engine's playback clock served from the program clock
// (qx::ClockMs, qx::ClockSleep), so that the engine's playback threads the
// player starts pace on the same clock as its own feeders, and tests that
// replace the program clock drive both.
#pragma once

#include <cstdint>

#include "engine/media/qxv/movie_file.h"

namespace qx::player {

MovieClock ProgramMovieClock();

// The longest a sound feeder naps before it looks again whether it still
// plays: 10 ms on the system clock. On a replaced program clock (a test's
// manual clock) every nap is a hand-off with the thread that moves the time,
// and a stop needs that thread to move it anyway: there 100 ms.
uint32_t FeederLookMs();

}  // namespace qx::player
