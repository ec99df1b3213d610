#pragma once

// The one application object of a test program (widgets, painting and fonts
// need it): made on first use, or the one the program already has, and
// kept until the program ends.

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

inline QApplication& TestApp() {
  static int argc = 1;
  static char arg0[] = "dortex_tests";
  static char* argv[] = {arg0, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  return *static_cast<QApplication*>(QApplication::instance());
}

// Runs the event loop until `done` holds; the bound only catches a hang.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}
