/*
 * Builds the application object and returns Run's result as exit code.
 */
#include "mixers/video/ui/vmixer_app.h"

int main(int argc, char** argv) {
  qx::mixers::CQXVVMixerSetupApp app;
  return app.Run(argc, argv);
}
