// A device plug-in for the main window's Excel export (type id 950): its
// data window's export appends "devId flags hasPeriod" to the file named by
// DORTEX_TEST_EXCEL_LOG, fails for the device ids listed in
// DORTEX_TEST_EXCEL_FAIL (comma separated), and after exporting the device
// named by DORTEX_TEST_EXCEL_BREAK presses the main window's "Прервать"
// (after DORTEX_TEST_EXCEL_CLOSE it closes the main window instead).
#include <QApplication>
#include <QPushButton>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/JQException.h"
#include "plugin/PluginLibrary.h"

namespace {

bool Listed(const char* var, int32_t devId) {
  const char* v = std::getenv(var);
  if (!v) return false;
  std::stringstream in(v);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty() && std::stoi(item) == devId) return true;
  return false;
}

class ExcelTestWindow : public dortex::plugin::DataWindow {
 public:
  int32_t DeviceId() const override { return devId_; }
  void OpenDevice(TIBDatabase*, int32_t devId) override { devId_ = devId; }
  void ExportToExcel(const stExportOptions& options) override {
    if (const char* log = std::getenv("DORTEX_TEST_EXCEL_LOG")) {
      std::ofstream out(log, std::ios::app);
      out << devId_ << ' ' << int(options.flags) << ' ' << int(options.hasPeriod) << '\n';
    }
    if (Listed("DORTEX_TEST_EXCEL_BREAK", devId_))
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = w->findChild<QPushButton*>("btnBreakExportImport")) b->click();
    if (Listed("DORTEX_TEST_EXCEL_CLOSE", devId_))
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "FormDevices") w->close();
    if (Listed("DORTEX_TEST_EXCEL_FAIL", devId_)) throw JQException(jq::kCommandFailed, "Каталог export недоступен для записи");
  }

 private:
  int32_t devId_ = 0;
};

dortex::plugin::PluginDescriptor ExcelTestDescriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = 950;
  d.familyName = "Тест-Excel";
  d.deviceName = "Тест-Excel";
  d.models = {1};
  d.dataWindow = {"ExcelTest_", [] { return new ExcelTestWindow(); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(ExcelTestDescriptor);
