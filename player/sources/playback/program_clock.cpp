#include "player/sources/playback/program_clock.h"

#include "platform/time.h"

namespace qx::player {

namespace {

// The engine compares 32-bit tick differences, which wrap alike.
uint32_t Tick(void*) {
  return static_cast<uint32_t>(qx::ClockMs());
}

void Sleep(void*, uint32_t ms) {
  qx::ClockSleep(ms);
}

}  // namespace

uint32_t FeederLookMs() {
  return qx::CurrentClock() ? 100 : 10;
}

MovieClock ProgramMovieClock() {
  MovieClock clock;
  clock.tick = &Tick;
  clock.sleep = &Sleep;
  return clock;
}

}  // namespace qx::player
