// Report templates: the XML is loaded, every data set it names is bound to
// a few rows of its own, and the report is laid out.

#include <map>
#include <memory>

#include "platform/report/Report.h"
#include "runtime/JQException.h"

using namespace dortex::report;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  Report report;
  if (!report.LoadFromXml(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  std::map<std::string, std::unique_ptr<MemoryDataSet>> sets;
  for (const auto& page : report.pages) {
    for (const auto& band : page.bands) {
      if (band.dataSet.empty() || sets.count(band.dataSet)) continue;
      auto set = std::make_unique<MemoryDataSet>(std::vector<std::string>{"ID", "Q1", "NAME", "D"});
      for (int i = 0; i < 3; ++i)
        set->AddRow({ReportValue::Int(i), ReportValue::Float(1.5 * i), ReportValue::Text("строка"),
                     ReportValue::Date(45000 + i)});
      report.BindDataSet(band.dataSet, set.get());
      sets[band.dataSet] = std::move(set);
    }
  }
  try {
    report.Prepare();
  } catch (const JQException&) {
  }
  report.ToXml();
  return 0;
}
