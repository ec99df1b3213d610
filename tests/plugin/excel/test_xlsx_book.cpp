/*
 * Saves workbooks to xlsx files and reads them back, checking that nothing changes on the way and
 * that failures leave earlier files alone. SampleBook builds a workbook of awkward cells, and
 * ExpectSameBook compares two workbooks sheet by sheet and cell by cell. The remaining tests tell
 * missing files from unreadable ones and check the cleaning of sheet names. Each test that touches
 * the disk works in its own temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestEnv.h"
#include "plugin/excel/XlsxBook.h"

namespace {

using namespace dortex::excel;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, so two results can be compared as whole files.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Widths, rows and columns have gaps on purpose, so a reader that counts entries instead of using
// their positions would put them in the wrong place.
Workbook SampleBook() {
  Workbook b;
  Sheet& s1 = b.Add("00001234(ВКТ-7)");
  s1.widths[0] = 10;
  s1.widths[2] = 17;
  s1.widths[3] = 4;
  Cell& title = s1.Put(0, 0);
  title.type = Cell::Type::Text;
  // Angle brackets, the ampersand and quotes have a meaning in XML, so this text comes back whole
  // only if it is escaped.
  title.text = "Время <работы>, мин. & \"всё\"";
  title.style.bold = true;
  Cell& num = s1.Put(1, 0);
  num.type = Cell::Type::Number;
  num.number = 12.346;
  num.style = {"0.000", 0xFFB6C1, false, true};
  Cell& date = s1.Put(1, 2);
  date.type = Cell::Type::Number;
  date.number = 38791.5;
  date.style = {"dd/mm/yy hh:mm", -1, false, true};
  Cell& blank = s1.Put(2, 1);
  // A cell with a style but no value has to be kept: its fill and border are visible in the sheet.
  blank.style = {"0", 0xCCFFFF, false, true};
  Cell& text = s1.Put(3, 3);
  text.type = Cell::Type::Text;
  // XML readers of the format may drop spaces at the ends of a text unless it is marked to keep
  // them.
  text.text = "  с пробелами  ";
  text.style.border = true;
  Sheet& s2 = b.Add("Второй");
  // Columns count from 0, so 25 is Z, 26 is AA and 27 needs a two-letter reference.
  Cell& neg = s2.Put(0, 27);  // column AB
  neg.type = Cell::Type::Number;
  neg.number = -0.001;
  return b;
}

void ExpectSameBook(const Workbook& a, const Workbook& b) {
  ASSERT_EQ(a.sheets.size(), b.sheets.size());
  for (size_t i = 0; i < a.sheets.size(); ++i) {
    const Sheet& x = a.sheets[i];
    const Sheet& y = b.sheets[i];
    SCOPED_TRACE(x.name);
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.widths, y.widths);
    // Equal counts, together with each cell of the first being found in the second, mean that
    // neither sheet has a cell the other lacks.
    ASSERT_EQ(x.cells.size(), y.cells.size());
    for (const auto& [pos, c] : x.cells) {
      const Cell* d = y.At(pos.first, pos.second);
      ASSERT_NE(d, nullptr) << pos.first << "," << pos.second;
      EXPECT_EQ(static_cast<int>(c.type), static_cast<int>(d->type));
      // Numbers are compared exactly, so they must be written with enough digits to give back the
      // same double.
      EXPECT_EQ(c.number, d->number);
      EXPECT_EQ(c.text, d->text);
      EXPECT_TRUE(c.style == d->style) << c.style.numFormat << " / " << d->style.numFormat;
    }
  }
}

TEST(XlsxBook, WhatIsSavedReadsBackTheSameAndSurvivesASecondRoundTrip) {
  TempDir dir;
  const std::string path = dir / "book.xlsx";
  const Workbook book = SampleBook();
  std::string error;
  ASSERT_TRUE(SaveWorkbook(book, path, &error)) << error;
  Workbook back;
  ASSERT_EQ(LoadWorkbook(path, &back, &error), LoadResult::Loaded) << error;
  ExpectSameBook(book, back);

  // Written again from what was read: still the same (widths do not creep).
  ASSERT_TRUE(SaveWorkbook(back, path, &error)) << error;
  Workbook again;
  ASSERT_EQ(LoadWorkbook(path, &again, &error), LoadResult::Loaded) << error;
  ExpectSameBook(book, again);
  // A width between whole characters keeps what it became on the first save.
  Workbook odd;
  odd.Add("x").widths[0] = 3.5;
  ASSERT_TRUE(SaveWorkbook(odd, path, &error)) << error;
  ASSERT_EQ(LoadWorkbook(path, &back, &error), LoadResult::Loaded) << error;
  EXPECT_NEAR(back.sheets[0].widths.at(0), 3.5, 0.1);
  ASSERT_TRUE(SaveWorkbook(back, path, &error)) << error;
  ASSERT_EQ(LoadWorkbook(path, &again, &error), LoadResult::Loaded) << error;
  EXPECT_EQ(back.sheets[0].widths, again.sheets[0].widths);

  // No temporary files are left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(XlsxBook, MissingAndForeignFilesAreToldApart) {
  TempDir dir;
  // The book starts out full, so finding it empty below shows that a load clears it even when
  // there is no file.
  Workbook book = SampleBook();
  std::string error;
  EXPECT_EQ(LoadWorkbook(dir / "none.xlsx", &book, &error), LoadResult::Missing);
  EXPECT_TRUE(book.sheets.empty());

  const std::string junk = dir / "junk.xlsx";
  std::ofstream(junk) << "not a workbook";
  EXPECT_EQ(LoadWorkbook(junk, &book, &error), LoadResult::Failed);
  EXPECT_NE(error.find(junk), std::string::npos);
  EXPECT_TRUE(book.sheets.empty());
}

TEST(XlsxBook, FailedSaveIsReportedAndKeepsTheEarlierFile) {
  TempDir dir;
  std::string error;
  // A folder that cannot exist: its parent is a regular file.
  const std::string file = dir / "plain";
  std::ofstream(file) << "x";
  EXPECT_FALSE(SaveWorkbook(SampleBook(), file + "/book.xlsx", &error));
  EXPECT_NE(error.find("Невозможно сохранить файл"), std::string::npos) << error;

  // A sheet name the format refuses fails the save; the earlier file stays.
  const std::string path = dir / "book.xlsx";
  ASSERT_TRUE(SaveWorkbook(SampleBook(), path, &error)) << error;
  const std::string before = ReadAll(path);
  // Saving does not clean sheet names by itself: the slash makes it fail. Callers pass names
  // through SafeSheetName first.
  Workbook bad;
  bad.Add("a/b");
  // The failed save above left its text here; clearing it makes the next check speak for this save
  // alone.
  error.clear();
  EXPECT_FALSE(SaveWorkbook(bad, path, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadAll(path), before);
}

TEST(XlsxBook, SheetNamesAreMadeAcceptable) {
  EXPECT_EQ(SafeSheetName("00001234(ВКТ-7)"), "00001234(ВКТ-7)");
  // Each refused character becomes one underscore, so the length stays the same: the three
  // characters after x give three underscores.
  EXPECT_EQ(SafeSheetName("1(НРВ/Н1:[x]*?)"), "1(НРВ_Н1__x___)");
  // Excel allows 31 characters in a sheet name. The cut counts characters, not UTF-8 bytes, so no
  // Cyrillic letter is split.
  EXPECT_EQ(SafeSheetName("00000001(СПТ-941, СПТ-943) длинное имя"), "00000001(СПТ-941, СПТ-943) длин");
}

}  // namespace
