#pragma once

#include <QApplication>

#include <cstdio>
#include <string>

// The text of a PDF file as pdftotext gives it, in reading order.
inline std::string PdfText(const std::string& pdf, bool layout = false) {
  std::string cmd = std::string("pdftotext ") + (layout ? "-layout " : "") + "'" + pdf + "' - 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// One QApplication for the whole test program (painting and fonts need it).
inline void EnsureApp() {
  static int argc = 1;
  static char name[] = "report_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}
