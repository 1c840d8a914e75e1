#include "player/ui/player_app.h"

int main(int argc, char** argv) {
  qx::player::CQXVPlayerWApp app;
  return app.Run(argc, argv);
}
