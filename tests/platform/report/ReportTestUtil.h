#pragma once

#include <string>

#include "QtTestApp.h"
#include "TestEnv.h"

// The text of a PDF file as pdftotext gives it, in reading order.
inline std::string PdfText(const std::string& pdf, bool layout = false) {
  return CommandOutput(std::string("pdftotext ") + (layout ? "-layout " : "") + "'" + pdf + "' - 2>/dev/null");
}
