#pragma once

// A data window's Excel export read back: the one workbook a window wrote
// into the "export" folder of its base folder, and the columns of a sheet
// by their titles.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugin/excel/DbRowSource.h"
#include "plugin/excel/XlsxBook.h"

// Loads the only workbook in base/export; false (with a test failure) when
// there is not exactly one or it does not load.
inline bool LoadExportedWorkbook(const std::string& base, dortex::excel::Workbook* book) {
  std::vector<std::filesystem::path> books;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(base) / "export"))
    books.push_back(e.path());
  EXPECT_EQ(books.size(), 1u);
  if (books.size() != 1) return false;
  std::string error;
  const bool loaded = dortex::excel::LoadWorkbook(books[0].string(), book, &error) == dortex::excel::LoadResult::Loaded;
  EXPECT_TRUE(loaded) << error;
  return loaded;
}

// The column whose title (row 0) is `title`; -1 when none.
inline int ColumnTitled(const dortex::excel::Sheet& sheet, const std::string& title) {
  for (int c = 0; sheet.At(0, c); ++c)
    if (sheet.At(0, c)->text == title) return c;
  return -1;
}

// The hour sheet's day column: under its title, a date cell (dd/mm/yyyy) on
// every hour row, so that the hours of several days can be told apart.
inline void ExpectHourDays(const dortex::excel::Sheet* hours, const std::string& title = "День") {
  ASSERT_NE(hours, nullptr);
  const int c = ColumnTitled(*hours, title);
  ASSERT_GE(c, 0) << "no day column titled " << title;
  int rows = 0;
  for (int r = 1; hours->At(r, c); ++r, ++rows) {
    const dortex::excel::Cell* cell = hours->At(r, c);
    EXPECT_EQ(cell->type, dortex::excel::Cell::Type::Number) << r;
    EXPECT_EQ(cell->style.numFormat, "dd/mm/yyyy") << r;
    EXPECT_GT(cell->number, 36526) << r;  // a date of this century
  }
  EXPECT_GT(rows, 0);
}

// The width in characters the Excel export gives each field's column: one
// case per query and field.
struct ExportWidthCase {
  TIBQuery* query;
  const char* field;
  int width;
};
inline void ExpectExportWidths(const std::vector<ExportWidthCase>& cases) {
  for (size_t k = 0; k < cases.size(); ++k) {
    dortex::excel::DbRowSource rows(*cases[k].query);
    int width = -1;
    for (int i = 0; i < rows.FieldCount(); ++i)
      if (rows.Field(i).name == cases[k].field) width = rows.Field(i).width;
    EXPECT_EQ(width, cases[k].width) << "case " << k << ": " << cases[k].field;
  }
}
