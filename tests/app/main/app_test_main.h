#pragma once

// Every test of this executable runs with one QApplication (offscreen).

#include <QApplication>

#include <cstdlib>

inline QApplication& TestApp() {
  // Windows are tested offscreen, also when the test list is read.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "app_main_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

namespace {
struct AppInit {
  AppInit() { TestApp(); }
} const appInit;
}  // namespace
