#pragma once

#include <QApplication>
#include <QTimer>

#include <functional>

// The one application object of a dialog test program.
inline QApplication& TestApp() {
  static int argc = 1;
  static char arg0[] = "dialogs_tests";
  static char* argv[] = {arg0, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// Runs action once the next modal loop is running (the dialog is shown).
inline void WhenShown(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }
