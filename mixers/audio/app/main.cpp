/*
 * Runs the mixer's dialog application and returns its result as exit code.
 */
#include "mixers/audio/ui/amixer_app.h"

int main(int argc, char** argv) {
  qx::mixers::CSetupDialogApp app;
  return app.Run(argc, argv);
}
