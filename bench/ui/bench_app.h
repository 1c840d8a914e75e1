// The offscreen Qt application of the benchmarks that draw with Qt: one per process,
// made by whichever benchmark runs first and kept to the end (the interface
// layer's statics outlive it).
#pragma once

#include <QApplication>

#include <cstdlib>

inline QApplication* BenchApp() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}
