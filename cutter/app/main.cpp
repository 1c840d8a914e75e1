/*
 * Runs the cutter application and returns its result as the exit code.
 */
#include "cutter/ui/cutter_app.h"

int main(int argc, char** argv) {
  qx::cutter::CQXVEditApp app;
  return app.Run(argc, argv);
}
