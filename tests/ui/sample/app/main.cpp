/*
 * Turns the echo on before the application exists, then runs it.
 */
#include "tests/ui/sample/sample.h"

int main(int argc, char** argv) {
  qx::sample::EchoLog(true);
  qx::sample::SampleApp app;
  return app.Run(argc, argv);
}
