/*
 * Builds a small table in a test database and checks that DbRowSource lets the Excel export read
 * an open query as its rows. One test carries the whole flow: fill the table, open the query, set
 * display properties of its fields, write it twice straight into a Sheet and once through DbWindow
 * and ExportAllToExcel into a file that is read back. The three passes move the same query, so its
 * current record is state they share.
 */
#include <gtest/gtest.h>

#include "TestEnv.h"
#include "platform/db/DataSet.h"
#include "platform/db/DbTestEnv.h"
#include "plugin/excel/DbRowSource.h"
#include "plugin/excel/ExcelExport.h"

namespace {

using namespace dortex::excel;

// A data window whose daily data come from the database.
class DbWindow : public IExportWindow {
 public:
  explicit DbWindow(TIBQuery& days) : days_(days) {}
  int64_t DeviceNumber() override { return 1234; }
  std::string NumberMask() override { return "00000000"; }
  std::string ModelName() override { return "ВКТ-7"; }
  stPeriod Period() override { return {}; }
  void SetPeriod(TDateTime, TDateTime) override {}
  void BeginExport() override {}
  void EndExport() override {}
  void ShowProgress(const std::string&) override {}
  IRowSource& DataSet(ExportKind) override { return days_; }
  std::string HourTable() override { return "T_HOUR"; }
  IRowSource& OpenHoursForExport(const HourExportQuery&) override { return days_; }
  void RestoreHours(const std::string&) override {}

 private:
  DbRowSource days_;
};

// A daily table of a real (embedded) database exported through the adapter.
TEST(DbRowSource, ExportsADataSetOfTheDatabase) {
  TestDatabase tdb;
  auto db = tdb.Connect();
  TIBTransaction trn(*db, {"read_committed", "rec_version", "nowait"});
  {
    TIBSQL q(trn);
    q.SetSQL("create table T_DAY (DAY_ID INTEGER, CURDAY TIMESTAMP, C1_TIME_T1 INTEGER, C2_V1 DOUBLE PRECISION, "
             "C1_NS_CHN INTEGER, NOTE VARCHAR(20))");
    q.ExecQuery();
    // The table has to be committed before rows go in: Firebird does not let statements use a
    // table that their own transaction has just created.
    trn.Commit();
    q.SetSQL("insert into T_DAY values (:ID, :D, :T, :V, :NS, :N)");
    q.SetParams({{"ID", 1}, {"D", DbValue::Timestamp(EncodeDate(2006, 3, 15))}, {"T", 90}, {"V", 12.34567},
                 {"NS", 3}, {"N", "норма"}});
    q.ExecQuery();
    q.SetParams({{"ID", 2}, {"D", DbValue::Timestamp(EncodeDate(2006, 3, 16))}, {"T", DbValue()}, {"V", 1.0},
                 {"NS", 0}, {"N", DbValue()}});
    q.ExecQuery();
    trn.Commit();
  }
  TIBQuery days(trn);
  days.SetSQL("select * from T_DAY order by DAY_ID");
  days.Open();
  // A hidden field takes no column, so CURDAY lands in column 0, C1_TIME_T1 in 1, C2_V1 in 2,
  // C1_NS_CHN in 3 and NOTE in 4.
  days.FieldByName("DAY_ID").Visible = false;
  days.FieldByName("CURDAY").DisplayFormat = "dd.mm.yyyy hh:nn";
  days.FieldByName("CURDAY").DisplayWidth = 16;
  days.FieldByName("C1_TIME_T1").DisplayLabel = "Время, чч:мм";
  days.FieldByName("C2_V1").DisplayFormat = "0.000";
  days.FieldByName("C1_NS_CHN").DisplayFormat = "0";
  // The last record is also where a full pass leaves the query, so RecNo is equal before and
  // after; the pass that starts from First() further down shows the move.
  days.Last();
  const int before = days.RecNo();

  DbRowSource source(days);
  Sheet sheet;
  WriteDataSetToSheet(source, true, sheet);
  EXPECT_EQ(days.RecNo(), before);  // the data set's own row did not move

  EXPECT_EQ(sheet.At(0, 0)->text, "CURDAY");
  EXPECT_EQ(sheet.At(0, 1)->text, "Время, мин.");
  EXPECT_EQ(sheet.widths.at(0), 16);
  // The fields without a width of their own get their type's: ten
  // characters for numbers, a text its column's length.
  EXPECT_EQ(sheet.widths.at(1), 10);
  EXPECT_EQ(sheet.widths.at(2), 10);
  EXPECT_EQ(sheet.widths.at(3), 10);
  EXPECT_EQ(sheet.widths.at(4), 20);
  EXPECT_EQ(sheet.At(1, 0)->number, EncodeDate(2006, 3, 15));
  // The display format is turned into a workbook one: dots become slashes and nn, the minutes,
  // becomes mm.
  EXPECT_EQ(sheet.At(1, 0)->style.numFormat, "dd/mm/yyyy hh:mm");
  EXPECT_EQ(sheet.At(1, 1)->number, 90);
  EXPECT_DOUBLE_EQ(sheet.At(1, 2)->number, 12.346);
  EXPECT_EQ(sheet.At(1, 3)->type, Cell::Type::Text);
  EXPECT_EQ(sheet.At(1, 3)->text, "3");
  EXPECT_EQ(sheet.At(1, 4)->text, "норма");

  // Written from its first record, the data set is left on its last one.
  days.First();
  Sheet again;
  WriteDataSetToSheet(source, false, again);
  EXPECT_EQ(days.RecNo(), days.RecordCount() - 1);
  // Back to the first sheet: row 2 holds the second record, whose T is null, and a title plus two
  // records end there, so row 3 has no cell at all.
  EXPECT_EQ(sheet.At(2, 1)->type, Cell::Type::Blank);
  EXPECT_EQ(sheet.At(3, 0), nullptr);

  // The whole way: the device's workbook read back from the file.
  TempDir dir;
  DbWindow window(days);
  stExportOptions opt;
  // Without kExportOneFile the device gets a workbook of its own, named by its masked number and
  // its model: 1234 under eight zeros gives 00001234.
  opt.flags = kExportTitles | kExportDays;
  ExportResult r = ExportAllToExcel(window, &opt, dir.path());
  ASSERT_TRUE(r.ok) << r.error;
  Workbook book;
  std::string error;
  ASSERT_EQ(LoadWorkbook(dir / "export/00001234(ВКТ-7).xlsx", &book, &error), LoadResult::Loaded) << error;
  const Sheet* daySheet = book.Find("Суточные");
  ASSERT_NE(daySheet, nullptr);
  EXPECT_EQ(daySheet->At(0, 1)->text, "Время, мин.");
  EXPECT_DOUBLE_EQ(daySheet->At(1, 2)->number, 12.346);
  EXPECT_EQ(daySheet->At(1, 2)->style.fill, 0xF0E68C);
  EXPECT_EQ(daySheet->At(1, 4)->text, "норма");
}

}  // namespace
