// Column files (".ffr"): a file that reads is written back and reads the same.

#include <cstdlib>

#include "plugin/report/ReportColumns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  stSettingsReport settings;
  if (!dortex::reportui::ReadSettingsReport(bytes, settings)) return 0;
  stSettingsReport again;
  if (!dortex::reportui::ReadSettingsReport(dortex::reportui::WriteSettingsReport(settings), again) ||
      !(again == settings))
    std::abort();
  return 0;
}
