#pragma once

// Whole stored rows: every row of a select as column -> value, and a check
// that a row holds the expected value in EVERY column it has. A column the
// expectation does not name fails (unless it is listed as skipped), so a
// read test built on it cannot leave a column unchecked.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/db/Database.h"

using StoredRow = std::map<std::string, DbValue>;

// Every row of the select, each as column name (upper case) -> value.
inline std::vector<StoredRow> StoredRows(TIBDatabase& db, const std::string& select) {
  TIBTransaction trn(db, {"read_committed", "rec_version", "nowait"});
  TIBSQL q(trn);
  q.SetSQL(select);
  q.ExecQuery();
  std::vector<StoredRow> rows;
  for (; !q.Eof(); q.Next()) {
    StoredRow r;
    for (int i = 0; i < q.FieldCount(); ++i) r[q.Columns()[static_cast<size_t>(i)].name] = q.Field(i);
    rows.push_back(std::move(r));
  }
  return rows;
}

// An expected value: a number (compared exactly, or within `tolerance`), a
// date-time (within a millisecond) or null.
struct ExpectedValue {
  enum Kind { Number, Moment, Null } kind = Null;
  double v = 0;
  double tolerance = 0;
  ExpectedValue() = default;
  ExpectedValue(double x) : kind(Number), v(x) {}
  ExpectedValue(int x) : kind(Number), v(x) {}
  ExpectedValue(int64_t x) : kind(Number), v(static_cast<double>(x)) {}
  static ExpectedValue At(double t) {
    ExpectedValue e;
    e.kind = Moment;
    e.v = t;
    return e;
  }
  static ExpectedValue Near(double x, double tol) {
    ExpectedValue e(x);
    e.tolerance = tol;
    return e;
  }
};
using ExpectedRow = std::map<std::string, ExpectedValue>;

// Compares every column of `actual` but those in `skip`; `where` names the
// row in a failure.
inline void ExpectWholeRow(const StoredRow& actual, const ExpectedRow& expected, const std::string& where,
                           const std::set<std::string>& skip = {}) {
  for (const auto& [column, value] : actual) {
    if (skip.count(column)) continue;
    auto it = expected.find(column);
    if (it == expected.end()) {
      ADD_FAILURE() << where << ": column " << column << " (" << value.AsString() << ") is not checked";
      continue;
    }
    const ExpectedValue& e = it->second;
    switch (e.kind) {
      case ExpectedValue::Null: EXPECT_TRUE(value.IsNull()) << where << " " << column << " = " << value.AsString(); break;
      case ExpectedValue::Moment:
        EXPECT_FALSE(value.IsNull()) << where << " " << column;
        EXPECT_NEAR(value.AsDateTime(), e.v, 0.001 / 86400) << where << " " << column << " = " << value.AsString();
        break;
      case ExpectedValue::Number:
        EXPECT_FALSE(value.IsNull()) << where << " " << column;
        if (e.tolerance > 0)
          EXPECT_NEAR(value.AsDouble(), e.v, e.tolerance) << where << " " << column;
        else
          EXPECT_EQ(value.AsDouble(), e.v) << where << " " << column;
        break;
    }
  }
  for (const auto& [column, value] : expected)
    EXPECT_TRUE(actual.count(column)) << where << ": no stored column " << column;
}

// Compares every row of `table` in the order of `keyColumn` with the
// expected rows by key (a date, ascending): as many rows, and every column
// of each; `keyColumn` is set from the key, `common` is added to each row and
// `idColumn` is left out. Returns each key's stored `idColumn`.
inline std::map<double, double> ExpectTableRows(TIBDatabase& db, const std::string& table, const std::string& keyColumn,
                                                const std::string& idColumn,
                                                const std::map<double, ExpectedRow>& expected,
                                                const ExpectedRow& common = {}) {
  std::map<double, double> ids;
  const std::vector<StoredRow> rows = StoredRows(db, "select * from " + table + " order by " + keyColumn);
  EXPECT_EQ(rows.size(), expected.size()) << table;
  if (rows.size() != expected.size()) return ids;
  size_t i = 0;
  for (const auto& [key, e] : expected) {
    ExpectedRow row = e;
    row.insert(common.begin(), common.end());
    row[keyColumn] = ExpectedValue::At(key);
    StoredRow actual = rows[i++];
    ExpectWholeRow(actual, row, table + " " + actual[keyColumn].AsString(), {idColumn});
    ids[key] = actual[idColumn].AsDouble();
  }
  return ids;
}
