/*
 * Runs the recorder application; what Run returns becomes the exit code.
 */
#include "recorder/ui/vidlog_app.h"

int main(int argc, char** argv) {
  qx::recorder::CVidlogApp app;
  return app.Run(argc, argv);
}
