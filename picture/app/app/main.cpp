/*
 * Hands the command line to the application, which lives until Run returns.
 */
#include "picture/app/program.h"

int main(int argc, char** argv) {
  return qx::picture::MakeDreampaintboxApp()->Run(argc, argv);
}
