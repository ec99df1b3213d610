#pragma once

// What the Excel export reads from a data set: its fields in display order
// (name, label, width, format, visibility, type) and its rows. A data window
// hands its data sets to the export through this interface; DbRowSource.h
// adapts the database layer's data sets.

#include <cstdint>
#include <string>

namespace dortex::excel {

enum class FieldType { SmallInt, Integer, LargeInt, Float, DateTime, Date, Time, Text, Other };

struct ExportField {
  std::string name;     // field name, e.g. "C1_TIME_T1"
  std::string label;    // display label (column title)
  int width = 0;        // display width in characters; 0 leaves the default
  std::string format;   // display format ("0.000", "dd.mm.yy hh:nn")
  bool visible = true;
  FieldType type = FieldType::Text;
};

struct ExportValue {
  enum class Type { Null, Number, Text };
  Type type = Type::Null;
  double number = 0;  // numbers; dates as days since 30.12.1899
  std::string text;

  static ExportValue Null() { return {}; }
  static ExportValue Num(double v) { return {Type::Number, v, {}}; }
  static ExportValue Str(std::string s) { return {Type::Text, 0, std::move(s)}; }
};

class IRowSource {
 public:
  virtual ~IRowSource() = default;

  virtual int FieldCount() const = 0;
  virtual ExportField Field(int index) const = 0;

  // Controls bound to the data set stop following it while it is written.
  virtual void DisableControls() {}
  virtual void EnableControls() {}

  // Rows of the data set (-1: not known before the end).
  virtual int RowCount() const { return -1; }

  virtual void First() = 0;
  virtual bool Eof() const = 0;
  virtual void Next() = 0;
  // Called when the sheet is written: the data set is left on its last
  // record, as a walk to its end leaves it.
  virtual void Written() {}

  // The current row's value of a field, and its text as the grid shows it.
  virtual ExportValue Value(int field) const = 0;
  virtual std::string DisplayText(int field) const = 0;
};

}  // namespace dortex::excel
