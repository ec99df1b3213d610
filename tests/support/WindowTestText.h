#pragma once

// What a data window's tests read back from it: the names of a query's
// visible fields in order, and the text of a grid cell by field name.

#include <string>

#include "platform/db/DataSet.h"
#include "plugin/datawin/DataGrid.h"

inline std::string ShownFields(TIBQuery& q) {
  std::string s;
  for (int i = 0; i < q.FieldCount(); ++i)
    if (q.Fields(i).Visible) s += q.Fields(i).FieldName() + " ";
  return s;
}

inline std::string GridText(dortex::datawin::DataGrid& g, int row, const std::string& field) {
  return g.CellTextAt(row, g.ColumnOf(field));
}
