#include <cstdio>
#include <cstdlib>

#include "player/ui/player_app.h"

int main(int argc, char** argv) {
  auto* app = new qx::player::CQXVPlayerWApp;
  const int code = app->Run(argc, argv);
  // After a whole close the settings and library files are written and the
  // threads have ended: the memory and handles left the system takes back.
  if (app->ClosedForGood()) std::fflush(nullptr), std::_Exit(code);
  delete app;
  return code;
}
