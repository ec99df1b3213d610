#pragma once

// The VKT-7 family's declaration in one place: plug-in type id, device type,
// models and their codes, tables with their key columns, generators and
// triggers, and the column list of each table (built from the page field
// tables of the archive container).

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t kDoz7DllId = 15;  // DEVMODELS.DLL_ID of the family's models
inline constexpr const char* kDoz7DeviceType = "Тепловычислители";
inline constexpr const char* kDoz7FamilyWord = "ВКТ-7";

struct Doz7Model {
  uint8_t code;      // model code the device reports
  const char* name;  // DEVMODELS.MODEL_NAME
};
inline constexpr Doz7Model kDoz7Models[] = {
    {1, "ВКТ-7-01"}, {2, "ВКТ-7-02"}, {3, "ВКТ-7-03"}, {4, "ВКТ-7-04"}, {5, "ВКТ-7-04Р"},
};

// Index of a model code in kDoz7Models, -1 when the family lacks it.
constexpr int Doz7ModelIndex(int32_t code) {
  for (int i = 0; i < 5; ++i)
    if (kDoz7Models[i].code == code) return i;
  return -1;
}

enum class Doz7Table { Total, Month, Day, Hour, Cur };

struct Doz7TableDecl {
  Doz7Table table;
  const char* name;
  const char* key;
  const char* generator;
  const char* trigger;
};
// In creation order (the day table before the hour table that refers to it).
inline constexpr Doz7TableDecl kDoz7Tables[] = {
    {Doz7Table::Total, "DOZ7_TOTAL", "Total_Id", "GNR_NRV_TOTAL", "TRG_DOZ7_TOTAL"},
    {Doz7Table::Month, "DOZ7_MONTH", "Month_Id", "GNR_NRV_MONTH", "TRG_DOZ7_MONTH"},
    {Doz7Table::Day, "DOZ7_DAY", "Day_Id", "GNR_NRV_DAY", "TRG_DOZ7_DAY"},
    {Doz7Table::Hour, "DOZ7_HOUR", "Hour_Id", "GNR_NRV_HOUR", "TRG_DOZ7_HOUR"},
    {Doz7Table::Cur, "DOZ7_CUR", "Cur_Id", "GNR_NRV_CUR", "TRG_DOZ7_CUR"},
};

struct Doz7Column {
  std::string name;
  std::string sqlType;  // "INTEGER NOT NULL UNIQUE", "SMALLINT", "DOUBLE PRECISION", ...
  std::string field;    // page member it comes from (empty: not from a page)
  bool late = false;    // DOZ7_CUR: added after the table was first created
};

// Every column of a table in table order, the key first.
std::vector<Doz7Column> Doz7TableColumns(Doz7Table table);
