#pragma once

// An Excel workbook held in memory: the sheets, their column widths and
// their cells with the look the export gives them. Saved as .xlsx with
// libxlsxwriter; a workbook saved here can be read back (only what this
// model holds: values, number formats, fill colours, bold, thin borders and
// column widths), so that one sheet of an earlier workbook can be replaced
// by writing the whole workbook anew.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/Export.h"

namespace dortex::excel {

struct CellStyle {
  std::string numFormat;  // empty: no number format
  int32_t fill = -1;      // fill colour as 0xRRGGBB; -1: none
  bool bold = false;
  bool border = false;    // thin border on every edge
  auto operator<=>(const CellStyle&) const = default;
};

struct Cell {
  enum class Type { Blank, Number, Text };
  Type type = Type::Blank;
  double number = 0;
  std::string text;
  CellStyle style;
};

struct DORTEX_API Sheet {
  std::string name;
  std::map<int, double> widths;                // column (from 0) -> width in characters
  std::map<std::pair<int, int>, Cell> cells;   // (row, column), both from 0

  const Cell* At(int row, int col) const;
  Cell& Put(int row, int col) { return cells[{row, col}]; }
};

struct DORTEX_API Workbook {
  std::vector<Sheet> sheets;

  Sheet* Find(const std::string& name);  // without regard to letter case
  const Sheet* Find(const std::string& name) const;
  void Remove(const std::string& name);
  Sheet& Add(const std::string& name);
};

// The limits of a sheet name (31 characters, none of : \ / ? * [ ]): such
// characters become "_" and the name is cut to 31 characters.
DORTEX_API std::string SafeSheetName(const std::string& name);

// Writes the workbook to path: into a temporary file beside it first, which
// then replaces path, so a failed save leaves an earlier file whole. Returns
// false with the reason in error.
DORTEX_API bool SaveWorkbook(const Workbook& book, const std::string& path, std::string* error);

enum class LoadResult { Loaded, Missing, Failed };

// Reads a workbook written by SaveWorkbook. Missing: no file at path (book
// is left empty). Failed: the file exists but cannot be read as such a
// workbook (the reason in error).
DORTEX_API LoadResult LoadWorkbook(const std::string& path, Workbook* book, std::string* error);

}  // namespace dortex::excel
