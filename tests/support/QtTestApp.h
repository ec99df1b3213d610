#pragma once

// The one application object of a test program (widgets, painting and fonts
// need it): made on first use, or the one the program already has, and
// kept until the program ends.

#include <QApplication>

inline QApplication& TestApp() {
  static int argc = 1;
  static char arg0[] = "dortex_tests";
  static char* argv[] = {arg0, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  return *static_cast<QApplication*>(QApplication::instance());
}
