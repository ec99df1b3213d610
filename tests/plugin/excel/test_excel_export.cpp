/*
 * Checks the Excel export from single cells up to finished files, with fake windows and fake rows
 * in place of a database. The first group of tests fills a FakeRows through FillDays, runs
 * WriteDataSetToSheet and looks at the Sheet in memory; the next checks the helpers that make
 * names, masks and hour queries. The last group runs ExportAllToExcel into a temporary folder,
 * then compares the files, the order of calls the window received and the message boxes. Boxes go
 * through a global handler into g_boxes, so a test that checks them needs a BoxRecorder alive
 * before its export starts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "FakeWindow.h"
#include "TestEnv.h"

namespace {

using namespace exceltest;
namespace fs = std::filesystem;

constexpr uint8_t kAllKinds = kExportTotals | kExportCurrent | kExportDays | kExportHours;

// Message boxes the export asks for.
std::vector<dortex::BoxRequest> g_boxes;
// Keeps a copy of the request and answers with the box's own default, so an export goes on without
// anybody pressing a button.
dortex::BoxAnswer Record(const dortex::BoxRequest& r) {
  g_boxes.push_back(r);
  return r.defaultAnswer;
}
// Installs the recording handler for the length of a scope. The list is global and outlives the
// recorder, so it is emptied on construction; otherwise a test would count the boxes of the one
// before it.
struct BoxRecorder {
  BoxRecorder() {
    g_boxes.clear();
    dortex::SetBoxHandler(Record);
  }
  ~BoxRecorder() { dortex::SetBoxHandler(nullptr); }
};

// A day set of the VKT-7 kind: a minutes column of the first system, a float,
// a date, a flag field, a hidden field and a text.
void FillDays(FakeRows& ds, double scale = 1) {
  // The hidden DAY_ID sits before the last field on purpose of position: C4_NOTE is field 5 here
  // but column 4 in the sheet. The tests address cells by sheet column.
  ds.fields = {
      F("C1_TIME_T1", "Время работы, чч:мм", FieldType::Integer, "", 8),
      F("C2_V1", "V1, м3", FieldType::Float, "0.000", 12),
      F("CURDAY", "Дата", FieldType::DateTime, "dd.mm.yy hh:nn", 14),
      F("C3_NS_CHN", "НС", FieldType::Integer, "0", 6),
      F("DAY_ID", "id", FieldType::Integer, "", 5, false),
      F("C4_NOTE", "Примечание", FieldType::Text, "", 20),
  };
  // The first record has a value everywhere; the second has nulls in an integer and a text field
  // and a real that rounds to zero. The scale touches the first record's volume alone, which lets
  // tests tell exports apart: 12.34567 gives 12.346, doubled 24.691, tenfold 123.457.
  ds.rows = {
      {ExportValue::Num(90), ExportValue::Num(12.34567 * scale), ExportValue::Num(38791.0), ExportValue::Num(5),
       ExportValue::Num(77), ExportValue::Str("норма")},
      {ExportValue::Null(), ExportValue::Num(-0.0004), ExportValue::Num(38792.0), ExportValue::Num(0),
       ExportValue::Num(78), ExportValue::Null()},
  };
}

TEST(WriteDataSetToSheet, TitlesFormatsValuesAndFills) {
  FakeRows ds;
  FillDays(ds);
  Sheet sheet;
  WriteDataSetToSheet(ds, true, sheet);
  // The rows are disabled and enabled once each, as a pair. The failure test below expects the
  // enabling also when reading breaks off.
  EXPECT_EQ(ds.disabled, 1);
  EXPECT_EQ(ds.enabled, 1);

  // Five visible columns, widths from the fields.
  EXPECT_EQ(sheet.widths, (std::map<int, double>{{0, 8}, {1, 12}, {2, 14}, {3, 6}, {4, 20}}));
  ASSERT_NE(sheet.At(0, 0), nullptr);
  EXPECT_EQ(sheet.At(0, 0)->text, "Время работы, мин.");
  EXPECT_TRUE(sheet.At(0, 0)->style.bold);
  EXPECT_EQ(sheet.At(0, 4)->text, "Примечание");
  // Six fields but five columns: the hidden one leaves no gap and no empty column at the end.
  EXPECT_EQ(sheet.At(0, 5), nullptr);

  const Cell* minutes = sheet.At(1, 0);
  // The minutes stay the plain number 90; just the title changes its unit, from hours and minutes
  // to minutes.
  EXPECT_EQ(minutes->number, 90);
  EXPECT_EQ(minutes->style.numFormat, "0");
  EXPECT_EQ(minutes->style.fill, 0xFFB6C1);
  EXPECT_TRUE(minutes->style.border);

  const Cell* volume = sheet.At(1, 1);
  // The stored number itself is rounded to the format's three decimals, not merely shown that way:
  // 12.34567 becomes 12.346.
  EXPECT_DOUBLE_EQ(volume->number, 12.346);
  EXPECT_EQ(volume->style.numFormat, "0.000");
  EXPECT_EQ(volume->style.fill, 0xF0E68C);
  // -0.0004 rounds to zero. The comparison takes 0.0 and -0.0 as equal, so the sign of the zero is
  // not pinned down.
  EXPECT_DOUBLE_EQ(sheet.At(2, 1)->number, -0.0);

  EXPECT_EQ(sheet.At(1, 2)->style.numFormat, "dd/mm/yy hh:mm");
  // Dates go into the sheet as day numbers: 38791 is 15 March 2006. The format alone makes them
  // look like dates.
  EXPECT_EQ(sheet.At(1, 2)->number, 38791.0);
  EXPECT_EQ(sheet.At(1, 2)->style.fill, -1);

  // A flag field is written as the grid shows it, without a number format.
  const Cell* flags = sheet.At(1, 3);
  EXPECT_EQ(flags->type, Cell::Type::Text);
  EXPECT_EQ(flags->text, "флаги 5");
  EXPECT_EQ(flags->style.numFormat, "");
  EXPECT_EQ(flags->style.fill, 0xCCFFCC);

  EXPECT_EQ(sheet.At(1, 4)->text, "норма");
  EXPECT_EQ(sheet.At(1, 4)->style.fill, 0xCCFFFF);
  EXPECT_EQ(sheet.At(2, 0)->type, Cell::Type::Blank);  // null stays empty
  EXPECT_EQ(sheet.At(2, 4)->type, Cell::Type::Blank);
}

TEST(WriteDataSetToSheet, WithoutTitlesDataStartInTheFirstRow) {
  FakeRows ds;
  FillDays(ds);
  Sheet sheet;
  WriteDataSetToSheet(ds, false, sheet);
  // With no title row the records move up by one: the first is in row 0, the second in row 1, and
  // row 2 holds nothing.
  EXPECT_EQ(sheet.At(0, 0)->number, 90);
  EXPECT_EQ(sheet.At(0, 1)->style.numFormat, "0.000");
  EXPECT_EQ(sheet.widths.at(2), 14);
  EXPECT_EQ(sheet.At(2, 0), nullptr);
}

// The column widths come with or without titles, or, where a window says
// so, with the titles alone.
TEST(WriteDataSetToSheet, WidthsWithTitlesOnlyWhereTheWindowSaysSo) {
  for (bool onlyWithTitles : {false, true})
    for (bool titles : {false, true}) {
      SCOPED_TRACE(std::to_string(onlyWithTitles) + " " + std::to_string(titles));
      FakeRows ds;
      FillDays(ds);
      Sheet sheet;
      SheetOptions o;
      o.widthsWithTitlesOnly = onlyWithTitles;
      WriteDataSetToSheet(ds, titles, sheet, o);
      // Of the four combinations one leaves the widths out: no titles, in a window that ties
      // widths to titles.
      if (titles || !onlyWithTitles) {
        // Stops the test here if the width is absent, since at() on a missing key would throw.
        ASSERT_EQ(sheet.widths.count(2), 1u);
        EXPECT_EQ(sheet.widths.at(0), 8);
        EXPECT_EQ(sheet.widths.at(2), 14);
      } else {
        EXPECT_TRUE(sheet.widths.empty());
      }
      EXPECT_EQ(sheet.At(titles ? 1 : 0, 1)->style.numFormat, "0.000");
    }
}

// A window's progress hears of a sheet before its first record (also of an
// empty one), then after every record, each time with the record count.
TEST(WriteDataSetToSheet, ProgressStartsBeforeTheFirstRecord) {
  for (int rows : {0, 2}) {
    SCOPED_TRACE(rows);
    FakeRows ds;
    FillDays(ds);
    // FillDays made two records, so the size 2 keeps them both and 0 leaves a set that has fields
    // but no records.
    ds.rows.resize(static_cast<size_t>(rows));
    std::vector<std::pair<int, int>> calls;
    SheetOptions o;
    o.afterRow = [&](int written, int total) {
      calls.emplace_back(written, total);
      return true;
    };
    Sheet sheet;
    WriteDataSetToSheet(ds, true, sheet, o);
    // For two records the expected calls are (0,2), (1,2), (2,2); for none, the single call (0,0).
    std::vector<std::pair<int, int>> want = {{0, rows}};
    for (int i = 1; i <= rows; ++i) want.emplace_back(i, rows);
    EXPECT_EQ(calls, want);
  }
}

// Windows whose sheets keep row 1 for the titles start their records in row
// 2 also when no titles are written.
TEST(WriteDataSetToSheet, RecordsFromRow2KeepRow1ForTheTitles) {
  for (bool titles : {false, true}) {
    SCOPED_TRACE(titles);
    FakeRows ds;
    FillDays(ds);
    Sheet sheet;
    SheetOptions o;
    o.recordsFromRow2 = true;
    WriteDataSetToSheet(ds, titles, sheet, o);
    // Without titles row 0 is left with no cell, not with a blank one. At() gives null for the
    // first case and a cell of type Blank for the second, as the null minutes in row 2 show.
    EXPECT_EQ(sheet.At(0, 0) != nullptr, titles);
    ASSERT_NE(sheet.At(1, 0), nullptr);
    EXPECT_EQ(sheet.At(1, 0)->number, 90);
    ASSERT_NE(sheet.At(2, 0), nullptr);
    EXPECT_EQ(sheet.At(2, 0)->type, Cell::Type::Blank);
    EXPECT_EQ(sheet.At(3, 0), nullptr);
  }
}

// A null value leaves its cell empty; a window that writes reals without a
// value as 0 does so for real fields alone.
TEST(WriteDataSetToSheet, NullRealsAsZeroOnlyWhereTheWindowSaysSo) {
  const struct {
    bool asZero;
    int column;  // of row 2: 0 an integer field, 4 a text field; 1 a real field (row 3 below)
    Cell::Type type;
  } cases[] = {
      {false, 0, Cell::Type::Blank}, {true, 0, Cell::Type::Blank}, {true, 4, Cell::Type::Blank},
      {false, 1, Cell::Type::Blank}, {true, 1, Cell::Type::Number},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.asZero) + "/" + std::to_string(c.column));
    FakeRows ds;
    FillDays(ds);
    // A third record is needed because the second one has a value, -0.0004, in the real field.
    // Here the real is null while the integer and the text are not.
    ds.rows.push_back({ExportValue::Num(1), ExportValue::Null(), ExportValue::Num(38793.0), ExportValue::Num(0),
                       ExportValue::Num(79), ExportValue::Str("")});
    Sheet sheet;
    SheetOptions o;
    o.nullRealsAsZero = c.asZero;
    WriteDataSetToSheet(ds, true, sheet, o);
    // Titles take row 0, so the three records are in rows 1 to 3. The real column is read from the
    // added record in row 3, the integer and text columns from the second record in row 2.
    const Cell* cell = sheet.At(c.column == 1 ? 3 : 2, c.column);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->type, c.type);
    if (c.type == Cell::Type::Number) {
      // The zero keeps the field's own number format, so it shows as 0.000 like its neighbours.
      EXPECT_EQ(cell->number, 0);
      EXPECT_EQ(cell->style.numFormat, "0.000");
    }
  }
}

// A real is written as "0.000" writes it: a value exactly halfway between two
// thousandths goes away from zero; one that only looks halfway (its double
// lies below) goes down.
TEST(WriteDataSetToSheet, RealsAreRoundedAsTheFormatRoundsThem) {
  struct Case {
    double value, written;
  };
  // 2.0625 is 33/16 and 0.1875 is 3/16, both exact in binary, so they are true halves and go to
  // 2.063 and 0.188. 1.2345 has no exact double; the nearest one is slightly smaller and gives
  // 1.234. Changing the rounding to a plain multiply and round can break this last case.
  const Case cases[] = {{2.0625, 2.063}, {-2.0625, -2.063}, {0.1875, 0.188}, {1.23456, 1.235},
                        {1.2345, 1.234}, {2.0615, 2.062},   {12.5, 12.5},    {-0.0004, -0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    FakeRows ds;
    ds.fields = {F("C1_V1", "V1, м3", FieldType::Float, "0.000", 12)};
    ds.rows = {{ExportValue::Num(c.value)}};
    Sheet sheet;
    WriteDataSetToSheet(ds, true, sheet);
    EXPECT_DOUBLE_EQ(sheet.At(1, 0)->number, c.written);
  }
}

// A number format is trimmed before the workbook gets it; a blank one is
// the general format "0".
TEST(WriteDataSetToSheet, NumberFormatsAreTrimmed) {
  FakeRows ds;
  ds.fields = {F("C1_V1", "V1", FieldType::Float, " 0.00 ", 8), F("C1_T1", "T1", FieldType::Float, "  ", 8),
               F("CURDAY", "Дата", FieldType::DateTime, "\tdd.mm.yyyy ", 10)};
  ds.rows = {{ExportValue::Num(1.5), ExportValue::Num(2.5), ExportValue::Num(38791.0)}};
  Sheet sheet;
  WriteDataSetToSheet(ds, true, sheet);
  EXPECT_EQ(sheet.At(1, 0)->style.numFormat, "0.00");
  EXPECT_EQ(sheet.At(1, 1)->style.numFormat, "0");
  // Trimming and the change of dots to slashes both apply to a date format; the leading tab goes
  // as well as the trailing space.
  EXPECT_EQ(sheet.At(1, 2)->style.numFormat, "dd/mm/yyyy");
}

TEST(WriteDataSetToSheet, LabelChangesOnlyForMinuteFields) {
  FakeRows ds;
  // The letter case of the label does not matter: ЧЧ:ММ is replaced as чч:мм is, and the words
  // before it stay. The second label holds the same text but belongs to a float field that does
  // not count minutes. No records are needed, since titles are written for an empty set too.
  ds.fields = {F("C1_TIME", "Наработка ЧЧ:ММ", FieldType::Integer), F("C1_T", "t, чч:мм", FieldType::Float)};
  Sheet sheet;
  WriteDataSetToSheet(ds, true, sheet);
  EXPECT_EQ(sheet.At(0, 0)->text, "Наработка мин.");
  EXPECT_EQ(sheet.At(0, 1)->text, "t, чч:мм");
}

TEST(ExcelExportNames, TitlesMasksAndHourTexts) {
  // The zeros of a mask set a least width, not a limit: 123456789 under 0000 keeps all its digits.
  // The sign stands before the padding, so -12 under 000 is -012, and other characters stay in
  // place while digits fill in from the right: 42 under 00-00 is 00-42.
  struct {
    int64_t number;
    const char* mask;
    const char* text;
  } masks[] = {{1234, "00000000", "00001234"}, {1234, "", "1234"}, {123456789, "0000", "123456789"},
               {5, "#0", "5"}, {-12, "000", "-012"}, {42, "00-00", "00-42"}, {7, "#", "7"}};
  for (const auto& m : masks) EXPECT_EQ(FormatWithMask(m.number, m.mask), m.text) << m.mask;
  EXPECT_EQ(DeviceTitle(1234, "00000000", "ВКТ-7"), "00001234(ВКТ-7)");
  // The decimal separator may be a comma or a point, so both are accepted.
  const std::string fraction = FormatWithMask(12, "000.00");
  EXPECT_TRUE(fraction == "012,00" || fraction == "012.00") << fraction;
  // Slashes of either kind would split the name into folders, and a name of two dots would mean
  // the parent folder, so neither may reach a path.
  EXPECT_EQ(SafeFileStem("12(A/B\\C)"), "12(A_B_C)");
  EXPECT_EQ(SafeFileStem(".."), "_");

  // The period ends late on its last day, while the query wants a bound that is itself excluded.
  // The end is therefore moved to the start of the next day: a period up to 31 March gives till =
  // 1 April, compared with a strict less-than.
  stPeriod p{EncodeDate(2006, 3, 1), EncodeDate(2006, 3, 31) + kDayEnd, 0};
  const HourExportQuery march = HourExport("Doz7_HOUR", p);
  EXPECT_EQ(march.sql,
            "select * from Doz7_HOUR where HDR_ID = :HDR_ID and CURDAY >= :DFROM and CURDAY < :DTILL "
            "order by CURDAY, CURHOUR");
  EXPECT_TRUE(march.bounded);
  EXPECT_EQ(march.from, EncodeDate(2006, 3, 1));
  EXPECT_EQ(march.till, EncodeDate(2006, 4, 1));
  // An empty period gives a query without date bounds, for all hours of the header; the sorting is
  // the same.
  const HourExportQuery all = HourExport("Spt_HOUR", stPeriod{});
  EXPECT_EQ(all.sql, "select * from Spt_HOUR where (HDR_ID=:HDR_ID) order by CURDAY, CURHOUR");
  EXPECT_FALSE(all.bounded);
  // This is the window's everyday query, the hours of one day. ExportAllToExcel hands it back
  // through RestoreHours once its own hour query is done.
  EXPECT_EQ(HourDetailSql("Doz7_HOUR"), "select * from Doz7_HOUR where DAY_ID=:DAY_ID order by CURHOUR");
}

TEST(ExportAllToExcel, PerDeviceWorkbookWithOnlyHoursHasFourSheets) {
  TempDir dir;
  BoxRecorder boxes;
  FakeWindow w;
  FillDays(w.hours);
  stExportOptions opt;
  // The period marks an export started from a device's own window. With it the export shows the
  // closing box and opens the file; the Python test below sets kExportOpenFile without a period
  // and gets neither.
  opt.hasPeriod = 1;
  opt.period = {EncodeDate(2006, 3, 1), EncodeDate(2006, 3, 2) + kDayEnd, 0};
  opt.flags = kExportTitles | kExportHours | kExportOpenFile;

  ExportResult r = ExportAllToExcel(w, &opt, dir.path());
  ASSERT_TRUE(r.ok) << r.error;
  const std::string file = dir / "export/00001234(ВКТ-7).xlsx";
  EXPECT_EQ(r.files, std::vector<std::string>{file});
  // The order matters to the window: the period is set before the export begins, the hours query
  // is put back before the file is saved, and End comes last.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"SetPeriod", "Begin", "Экспорт часовых данных", "OpenHours",
                                               "RestoreHours", "Сохранение данных в файл", "End"}));
  EXPECT_TRUE(w.hourQuery.bounded);
  EXPECT_EQ(w.hourQuery.from, EncodeDate(2006, 3, 1));
  EXPECT_EQ(w.hourQuery.till, EncodeDate(2006, 3, 3));
  EXPECT_EQ(w.restoreSql, "select * from Doz7_HOUR where DAY_ID=:DAY_ID order by CURHOUR");

  Workbook book;
  std::string error;
  ASSERT_EQ(LoadWorkbook(file, &book, &error), LoadResult::Loaded) << error;
  // A workbook per device has its four sheets in a fixed order whatever was asked for. Kinds that
  // were not exported are present but empty.
  ASSERT_EQ(book.sheets.size(), 4u);
  EXPECT_EQ(book.sheets[0].name, "Итоговые");
  EXPECT_EQ(book.sheets[1].name, "Текущие");
  EXPECT_EQ(book.sheets[2].name, "Суточные");
  EXPECT_EQ(book.sheets[3].name, "Часовые");
  EXPECT_TRUE(book.sheets[0].cells.empty());
  EXPECT_EQ(book.sheets[3].At(0, 0)->text, "Время работы, мин.");
  EXPECT_DOUBLE_EQ(book.sheets[3].At(1, 1)->number, 12.346);
  EXPECT_EQ(book.sheets[3].At(1, 0)->style.fill, 0xFFB6C1);

  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].caption, "Экспорт завершен");
  EXPECT_EQ(g_boxes[0].text, "Данные экспортированы в файл " + file);
  EXPECT_EQ(w.opened, std::vector<std::string>{file});
}

TEST(ExportAllToExcel, WorkbookReadsBackInPython) {
  // The check below runs a Python script, so without an interpreter the test is skipped, not
  // failed.
  if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  TempDir dir;
  BoxRecorder boxes;
  FakeWindow w;
  FillDays(w.days);
  FillDays(w.totals);
  stExportOptions opt;  // one device of several: no period
  opt.flags = kExportTitles | kExportDays | kExportTotals | kExportOpenFile;
  ASSERT_TRUE(ExportAllToExcel(w, &opt, dir.path()).ok);
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_TRUE(w.opened.empty());
  // The file name contains parentheses, which the shell would take as syntax, hence the single
  // quotes.
  const std::string cmd =
      std::string("python3 ") + XLSX_CHECK_SCRIPT + " '" + (dir / "export/00001234(ВКТ-7).xlsx") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(ExportAllToExcel, OneFilePerKindReplacesOnlyTheDevicesOwnSheet) {
  TempDir dir;
  BoxRecorder boxes;
  stExportOptions opt;  // from the main window: no period
  opt.flags = kExportTitles | kExportDays | kExportCurrent | kExportOneFile;

  FakeWindow a;
  FillDays(a.days);
  FillDays(a.current);
  ASSERT_TRUE(ExportAllToExcel(a, &opt, dir.path()).ok);

  FakeWindow b;
  // The number is padded like the other device's, so this sheet is called 00000077 plus the model
  // in parentheses.
  b.number = 77;
  b.model = "СПТ-941, СПТ-943";
  FillDays(b.days, 2);
  FillDays(b.current, 2);
  ExportResult rb = ExportAllToExcel(b, &opt, dir.path());
  ASSERT_TRUE(rb.ok) << rb.error;
  // One file for each kind asked for: days and current.
  EXPECT_EQ(rb.files.size(), 2u);

  // The first device again, with other values.
  FillDays(a.days, 10);
  ASSERT_TRUE(ExportAllToExcel(a, &opt, dir.path()).ok);

  Workbook book;
  std::string error;
  ASSERT_EQ(LoadWorkbook(dir / "export/Суточные данные.xlsx", &book, &error), LoadResult::Loaded) << error;
  // Three exports but two sheets: the first device's second run took the place of its own sheet
  // instead of adding one.
  ASSERT_EQ(book.sheets.size(), 2u);
  ASSERT_NE(book.Find("00000077(СПТ-941, СПТ-943)"), nullptr);
  ASSERT_NE(book.Find("00001234(ВКТ-7)"), nullptr);
  // This sheet was read from the file and written again when the first device came back, so its
  // value, fill and widths show that a neighbour survives the round trip.
  EXPECT_DOUBLE_EQ(book.Find("00000077(СПТ-941, СПТ-943)")->At(1, 1)->number, 24.691);
  EXPECT_EQ(book.Find("00000077(СПТ-941, СПТ-943)")->At(1, 1)->style.fill, 0xF0E68C);
  EXPECT_EQ(book.Find("00000077(СПТ-941, СПТ-943)")->widths.at(4), 20);
  EXPECT_DOUBLE_EQ(book.Find("00001234(ВКТ-7)")->At(1, 1)->number, 123.457);

  // The same Workbook object is loaded again. Two sheets, not four, show that loading replaces its
  // former content.
  ASSERT_EQ(LoadWorkbook(dir / "export/Текущие данные.xlsx", &book, &error), LoadResult::Loaded) << error;
  EXPECT_EQ(book.sheets.size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "export/Итоговые данные.xlsx"));
  EXPECT_FALSE(fs::exists(dir / "export/00001234(ВКТ-7).xlsx"));
  EXPECT_TRUE(g_boxes.empty());  // reported once by the caller
}

TEST(ExportAllToExcel, UnreadableKindWorkbookIsNotOverwritten) {
  TempDir dir;
  fs::create_directories(dir / "export");
  const std::string kindFile = dir / "export/Суточные данные.xlsx";
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the export looks at it.
  std::ofstream(kindFile) << "someone else's file";
  FakeWindow w;
  FillDays(w.days);
  stExportOptions opt;
  // A kind's workbook is read before it is written, because it may hold sheets of other devices.
  // When it cannot be read the export has to give up; starting a new one would wipe what is there.
  opt.flags = kExportDays | kExportOneFile;
  ExportResult r = ExportAllToExcel(w, &opt, dir.path());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(kindFile), std::string::npos) << r.error;
  std::ifstream f(kindFile);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "someone else's file");
  // End reaches the window on failure too, as in the tests below; a window that has begun an
  // export relies on it.
  EXPECT_EQ(w.calls.back(), "End");
}

TEST(ExportAllToExcel, FailedWriteIsNotShownAsSuccess) {
  TempDir dir;
  BoxRecorder boxes;
  // The program folder lies under a regular file: "export" cannot be made.
  const std::string file = dir / "plain";
  std::ofstream(file) << "x";
  FakeWindow w;
  FillDays(w.days);
  stExportOptions opt;
  // Period and kExportOpenFile are both set, so a success would bring the box and open the file.
  // That makes their absence below a real check.
  opt.hasPeriod = 1;
  opt.period = {EncodeDate(2006, 3, 1), EncodeDate(2006, 3, 1) + kDayEnd, 0};
  opt.flags = kExportTitles | kExportDays | kExportOpenFile;
  ExportResult r = ExportAllToExcel(w, &opt, file);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.files.empty());
  EXPECT_EQ(w.calls.back(), "End");
  // No box: neither a success nor one of its own.
  EXPECT_TRUE(g_boxes.empty()) << g_boxes[0].text;
  EXPECT_TRUE(w.opened.empty());

  // From the main window: nothing is shown, the caller gets the reason.
  g_boxes.clear();
  opt.hasPeriod = 0;
  r = ExportAllToExcel(w, &opt, file);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_TRUE(g_boxes.empty());
}

TEST(ExportAllToExcel, DataFailureStopsTheDeviceAndRestoresTheWindow) {
  TempDir dir;
  FakeWindow w;
  FillDays(w.days);
  FillDays(w.hours);
  // The days are read without trouble and the failure comes in the hours, so part of the workbook
  // is already filled when the export stops.
  w.hours.failAtRow = 1;
  stExportOptions opt;
  opt.flags = kExportDays | kExportHours;
  ExportResult r = ExportAllToExcel(w, &opt, dir.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "обрыв связи с базой данных");
  EXPECT_EQ(w.hours.enabled, 1);
  // RestoreHours and End follow the failure, and the saving step does not appear at all.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"Begin", "Экспорт суточных данных", "Экспорт часовых данных",
                                               "OpenHours", "RestoreHours", "End"}));
  // No file is left, not even one with the days that had been read.
  EXPECT_FALSE(fs::exists(dir / "export/00001234(ВКТ-7).xlsx"));
}

// A window that runs another export while one runs (its repaint runs the
// message loop) gets a failure and nothing of the running one is touched.
TEST(ExportAllToExcel, AnExportStartedDuringAnotherFailsAndTouchesNothing) {
  TempDir dir;
  BoxRecorder boxes;
  // A window that starts a second export from inside its progress call, while the first is still
  // on the stack. The second works on a window of its own, so calls to it can be told from those
  // of the outer one.
  struct Nesting : FakeWindow {
    FakeWindow other;
    ExportResult inner;
    std::string base;
    void ShowProgress(const std::string& text) override {
      FakeWindow::ShowProgress(text);
      stExportOptions batch;
      batch.flags = kExportDays;
      // A fresh result is ok with no error, so the inner export starts at the first progress text.
      // Its refusal clears ok, and later progress texts do not start it again.
      if (inner.ok && inner.error.empty()) inner = ExportAllToExcel(other, &batch, base);
    }
  } w;
  w.base = dir.path();
  FillDays(w.days);
  FillDays(w.other.days);
  stExportOptions opt;
  opt.hasPeriod = 1;
  opt.period = {EncodeDate(2006, 3, 1), EncodeDate(2006, 3, 1) + kDayEnd, 0};
  opt.flags = kExportTitles | kExportDays;
  ExportResult r = ExportAllToExcel(w, &opt, dir.path());
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(w.inner.ok);
  EXPECT_EQ(w.inner.error, "Дождитесь окончания экспорта");
  // The refusal comes before the other window is asked to begin, so it needs no restoring.
  EXPECT_TRUE(w.other.calls.empty());
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].caption, "Экспорт завершен");
}

TEST(ExportAllToExcel, NullOptionsDoNothing) {
  FakeWindow w;
  // The call returns before it touches the window, and having nothing to do counts as success.
  ExportResult r = ExportAllToExcel(w, nullptr, "/nonexistent");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(w.calls.empty());
}

TEST(BatchExportMessage, TellsWhereTheFilesAreAndWhatFailed) {
  const std::string folder = "/opt/dortex/export/";
  auto ok = BatchExportMessage(folder, 5, {});
  EXPECT_EQ(ok.text, "Данные экспортированы в файл(ы) расположенные в каталоге " + folder);
  EXPECT_EQ(ok.caption, "Информация");
  EXPECT_EQ(ok.kind, dortex::BoxKind::Information);

  // One failure is enough to turn the message into a warning, and the success sentence is dropped
  // even though the count passed in is not zero.
  auto failed = BatchExportMessage(folder, 3, {"00000001(ВКТ-7): нет места", "x", "y"});
  EXPECT_EQ(failed.kind, dortex::BoxKind::Warning);
  EXPECT_EQ(failed.text.find("Данные экспортированы"), std::string::npos) << failed.text;
  EXPECT_NE(failed.text.find("00000001(ВКТ-7): нет места"), std::string::npos);
}

}  // namespace
