#pragma once

// A buffered database query as a report data set (library dortexreportdb):
// the report walks the query's rows and reads its fields, calculated and
// lookup fields included.

#include <string>
#include <unordered_map>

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
  // The field of that name, found once: a report reads the same fields on
  // every row, and a query's lookup by name compares the names letter by
  // letter without regard to case.
  TField* FieldOf(const std::string& field) const;

  TIBQuery& q_;
  struct Found {
    int index;
    TField* field;
    std::string name;  // the field's own name
  };
  mutable std::unordered_map<std::string, Found> found_;
};

}  // namespace dortex::report
