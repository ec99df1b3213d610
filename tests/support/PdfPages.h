#pragma once

// A PDF file read back with poppler's tools: its text and its page sizes.

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestEnv.h"

// The text of a PDF file as pdftotext gives it, in reading order.
inline std::string PdfText(const std::string& pdf, bool layout = false) {
  return CommandOutput(std::string("pdftotext ") + (layout ? "-layout " : "") + "'" + pdf + "' - 2>/dev/null");
}

// Width and height of every page in points, page by page, as pdfinfo reads them.
inline std::vector<std::pair<double, double>> PdfPageSizes(const std::string& pdf) {
  std::vector<std::pair<double, double>> sizes;
  std::istringstream in(CommandOutput("pdfinfo -f 1 -l 9999 '" + pdf + "' 2>/dev/null"));
  static const std::regex line(R"(^Page\s+\d+\s+size:\s+([\d.]+) x ([\d.]+) pts)");
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) sizes.emplace_back(std::stod(m[1]), std::stod(m[2]));
  }
  return sizes;
}
