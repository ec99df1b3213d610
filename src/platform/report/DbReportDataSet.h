#pragma once

// A buffered database query as a report data set (library dortexreportdb):
// the report walks the query's rows and reads its fields, calculated and
// lookup fields included.

#include "platform/db/DataSet.h"
#include "platform/report/ReportDataSet.h"

namespace dortex::report {

ReportValue FromDbValue(const DbValue& v);

class DbReportDataSet : public ReportDataSet {
 public:
  explicit DbReportDataSet(TIBQuery& query) : q_(query) {}
  std::vector<std::string> FieldNames() const override;
  void First() override;
  void Next() override;
  bool Eof() const override;
  bool HasField(const std::string& field) const override;
  ReportValue Value(const std::string& field) const override;

 private:
  TIBQuery& q_;
};

}  // namespace dortex::report
