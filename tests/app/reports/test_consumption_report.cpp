// The consumption report over a seeded embedded database.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/reports/ConsumptionReport.h"
#include "platform/db/DbTestEnv.h"
#include "platform/report/DbReportDataSet.h"
#include "platform/report/ReportRender.h"
#include "platform/report/ReportTestUtil.h"

using namespace dortex::app;
using namespace dortex::report;

namespace {

// TDateTime counts in days, so the seeds below write kDay - 1 for the day before, kDay + 0.5 for
// its noon and kDay + 1 for the midnight that ends it.
const TDateTime kDay = EncodeDate(2024, 3, 10);

// Each test gets its own database, seeded in SetUp with four devices of three families around
// kDay. The tests open the shared query for one family at a time, and Render prints whatever that
// query then holds. The seed values are chosen so that a sum shows which days went into it;
// changing one means reworking the totals expected in the tests.
class ConsumptionReport : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    db = tdb.Connect();
    trn = std::make_unique<TIBTransaction>(*db);
    TIBSQL sql(*trn);
    auto exec = [&](const std::string& s, const DbParams& p = {}) {
      sql.SetSQL(s);
      sql.SetParams(p);
      sql.ExecQuery();
    };
    for (const char* ddl :
         {"create table PTRPST (PTRPST_ID integer, PTRPST_NAME varchar(100))",
          "create table DEVICES (DEV_ID integer, DEV_NUM integer, PTR_ID integer)",
          "create table NRV_HDR (HDR_ID smallint, DEV_ID integer)",
          "create table NRV3_CUR (HDR_ID smallint, CURDATE timestamp, STATTP smallint)",
          "create table NRV3_DAY (HDR_ID smallint, CURDAY timestamp, Q1 double precision, Q3 double precision, "
          "G1 double precision, G2 double precision, G3 double precision, G4 double precision, V5 double precision, "
          "TAU1 integer, TAU3 integer, TAU5 integer, ERR1 smallint, ERR2 smallint, ERR3 smallint, ERR4 smallint, "
          "ERR5 smallint, P_ERROR smallint)",
          "create table JZ1_DAY (HDR_ID smallint, CURDAY timestamp, V1 double precision, V2 double precision, "
          "TAU1 numeric(10), TAU2 numeric(10), CBYTE smallint, ERR smallint)",
          "create table NRV100_CUR (HDR_ID smallint, CURDATE timestamp, UNITOFMEASUREHEAT smallint)"}) {
      exec(ddl);
    }
    // The wide table has 20 measured columns, C1_QO_PER to C4_G3_PER, and four work-time columns.
    // Only the C2 ones get values, so the other three groups stay null in both rows.
    std::string nrv100 = "create table NRV100_DAY (HDR_ID smallint, CURDAY timestamp";
    for (int j = 1; j <= 4; ++j)
      for (const char* c : {"QO_PER", "QGVS_PER", "G1_PER", "G2_PER", "G3_PER"})
        nrv100 += ", C" + std::to_string(j) + "_" + c + " double precision";
    for (int j = 1; j <= 4; ++j) nrv100 += ", C" + std::to_string(j) + "_WORKCONTIME_PER integer";
    exec(nrv100 + ")");
    // The tables are committed before the first insert because InterBase-type databases make new
    // tables usable only after the commit.
    trn->Commit();

    exec("insert into PTRPST values (1, 'Школа №5')");
    exec("insert into PTRPST values (2, 'Аптека')");
    exec("insert into PTRPST values (3, 'Баня')");
    exec("insert into PTRPST values (4, 'Гараж')");
    // Devices 1 and 2 are НРВ-Н3, 3 a VA-Z, 4 an НРВ-Н100.
    exec("insert into DEVICES values (1, 123, 1)");
    exec("insert into DEVICES values (2, 45, 2)");
    exec("insert into DEVICES values (3, 32845, 3)");
    exec("insert into DEVICES values (4, 1234, 4)");
    // Header ids are the device id plus 10, so the archive rows of device 1 carry HDR_ID 11 and
    // those of device 4 carry 14.
    for (int i = 1; i <= 4; ++i) exec("insert into NRV_HDR values (:H, :D)", {{"H", 10 + i}, {"D", i}});
    // Columns not named in the insert, such as G2 or ERR2, stay null.
    auto day = [&](int hdr, TDateTime d, double q1, int tau1, int err1) {
      exec("insert into NRV3_DAY (HDR_ID, CURDAY, Q1, Q3, G1, TAU1, ERR1) values (:H, :D, :Q, 0, 1, :T, :E)",
           {{"H", hdr}, {"D", DbValue::Timestamp(d)}, {"Q", q1}, {"T", tau1}, {"E", err1}});
    };
    // The Q1 values 1, 2, 4 and 8 are powers of two, so every subset has its own sum: 3 is the two
    // days before kDay, 7 adds kDay itself, and 15 would mean the day after had slipped in.
    day(11, kDay - 2, 1.0, 1440, 0);
    day(11, kDay - 1, 2.0, 1440, 0);
    day(11, kDay, 4.0, 1440, 3);
    day(11, kDay + 1, 8.0, 1440, 7);  // the day after the period, at 00:00
    day(11, kDay + 1.5, 0.0, 0, 9);   // later than that
    day(12, kDay - 1, 10.0, 60, 0);
    day(12, kDay, 0.5, 30, 0);
    exec("insert into NRV3_CUR values (11, :D, 0)", {{"D", DbValue::Timestamp(kDay + 0.5)}});
    // Device 2 belongs to Аптека, which sorts first, so this STATTP of 4 is the one behind the
    // Гкал expected for the whole report.
    exec("insert into NRV3_CUR values (12, :D, 4)", {{"D", DbValue::Timestamp(kDay + 0.5)}});
    // V1 starts at 1.25 and ends at 1.75; TAU1 starts at 600 minutes, 10:00, and ends at 600 + 900
    // = 1500, 25:00.
    exec("insert into JZ1_DAY values (13, :D, 1.25, 2, 600, 0, 0, 0)", {{"D", DbValue::Timestamp(kDay - 1)}});
    exec("insert into JZ1_DAY values (13, :D, 0.5, 1, 900, 0, 0, 1)", {{"D", DbValue::Timestamp(kDay)}});
    exec("insert into NRV100_CUR values (14, :D, 1)", {{"D", DbValue::Timestamp(kDay)}});
    // The start total is 5.5 and the end total 5.75, a consumption of 0.25. Work time goes from
    // 1500 minutes, 25:00, to 1600, 26:40.
    exec("insert into NRV100_DAY (HDR_ID, CURDAY, C2_QO_PER, C2_WORKCONTIME_PER) values (14, :D, 5.5, 1500)",
         {{"D", DbValue::Timestamp(kDay - 3)}});
    exec("insert into NRV100_DAY (HDR_ID, CURDAY, C2_QO_PER, C2_WORKCONTIME_PER) values (14, :D, 0.25, 100)",
         {{"D", DbValue::Timestamp(kDay)}});
    trn->Commit();
    query = std::make_unique<TIBQuery>(*trn);
  }

  // Prints the open query through the family's template to a PDF and returns the text of it. The
  // query must already be open for the same family. Failures are reported with EXPECT, as the
  // ASSERT macros need a function returning void. Each call writes the same report.pdf in the test
  // database's directory.
  std::string Render(uint8_t family) {
    Report r;
    query->First();  // the unit is the first device's, as after the query opens
    EXPECT_TRUE(LoadConsumptionReport(r, *query, family, period, DORTEX_BIN_DIR)) << r.LastError();
    // The data set is bound by the name SelectDevices and has to stay alive until Prepare has run.
    DbReportDataSet ds(*query);
    r.BindDataSet("SelectDevices", &ds);
    std::string pdf = tdb.settings().dir() / "report.pdf";
    EXPECT_TRUE(ExportPdf(r.Prepare(), pdf));
    return PdfText(pdf);
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // query goes before its transaction, the transaction before the connection, and the connection
  // before the test database.
  TestDatabase tdb;
  std::unique_ptr<TIBDatabase> db;
  std::unique_ptr<TIBTransaction> trn;
  std::unique_ptr<TIBQuery> query;
  // The families are deliberately mixed and НРВ-Н3 occurs twice, which lets the tests see that the
  // choices are merged and put in an order other than the list's.
  std::vector<stDeviceHash> list = {{kFamilyNrv3, 1}, {kFamilyNrv100, 4}, {kFamilyNrv3, 2}, {kFamilyYqi, 3}};
  // The period is the single day kDay; the 0 marks a period given by its dates, unlike the 1 used
  // for the whole period further down.
  stPeriod period{kDay, kDay + kDayEnd, 0};
};

}  // namespace

TEST_F(ConsumptionReport, OneDayPeriodTotalsAndErrorMaxima) {
  ASSERT_TRUE(OpenConsumptionQuery(*query, kFamilyNrv3, list, period));
  ASSERT_EQ(query->RecordCount(), 2);
  // Ordered by the consumer's name; the unit comes from the first row.
  query->First();
  EXPECT_EQ(query->FieldByName("PTR_NAME").AsString(), "Аптека");
  EXPECT_EQ(ConsumptionHeatUnit(*query, kFamilyNrv3), "Гкал");
  ApplyConsumptionFields(*query, kFamilyNrv3);
  EXPECT_EQ(query->FieldByName("FIRST_Q1").DisplayLabel, "Q1 нач., Гкал");
  EXPECT_EQ(query->FieldByName("LAST_TAU5").DisplayLabel, "Т5 кон., час:мин");
  EXPECT_FALSE(query->FieldByName("ERR1").Visible);
  EXPECT_EQ(query->FieldByName("DEV_NUM").DisplayFormat, "00000");
  query->Next();
  EXPECT_EQ(query->FieldByName("PTR_NAME").AsString(), "Школа №5");
  // Start totals exclude the day, end totals include it.
  EXPECT_DOUBLE_EQ(query->FieldByName("FIRST_Q1").AsFloat(), 3.0);
  EXPECT_DOUBLE_EQ(query->FieldByName("LAST_Q1").AsFloat(), 7.0);
  // Three full days of 1440 minutes make 4320, printed as 72:00.
  EXPECT_EQ(query->FieldByName("LAST_TAU1").AsInt64(), 4320);
  // The error maxima take the days from D to D+1 00:00, both included: the
  // row dated exactly D+1 00:00 (ERR1 = 7) counts, a later one (9) does not.
  EXPECT_EQ(query->FieldByName("ERR1").AsInteger(), 7);
  // Hours run on past 24 instead of turning into days.
  EXPECT_EQ(MinutesToHoursText(1500), "25:00");

  // The printed figures use a decimal comma. The period total 4,500 is the sum of the differences:
  // 7 - 3 for Школа №5 and 10.5 - 10 for Аптека.
  std::string text = Render(kFamilyNrv3);
  for (const char* s : {"Потребление по приборам НРВ-Н3, НРВ-Н5", "Потребление за период с 10.03.2024 по 10.03.2024",
                        "Потребитель", "№ прибора", "Q1, Гкал", "G1, т", "Т1,", "час:мин", "Аптека", "Школа №5", "00045",
                        "00123", "3,000", "7,000", "72:00", "Итого за период:", "4,500"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n---\n" << text;
  EXPECT_LT(text.find("Аптека"), text.find("Школа №5"));
}

TEST_F(ConsumptionReport, FamiliesChoicesAndOtherTemplates) {
  EXPECT_EQ(ConsumptionChoices(list), (std::vector<std::string>{"НРВ-Н3", "VA-Z", "НРВ-Н100"}));
  // Entries with codes 0 and 4 offer no choice at all.
  EXPECT_EQ(ConsumptionChoices({{0, 1}, {4, 2}}), std::vector<std::string>{});
  EXPECT_EQ(ConsumptionFamilyOf("НРВ-Н100"), kFamilyNrv100);
  EXPECT_EQ(ConsumptionFamilyOf("НРВ-Н5"), kFamilyNrv5);
  EXPECT_EQ(ConsumptionFamilyOf(""), kFamilyNone);
  // The list holds no device under this code, so there is nothing to open, even though the НРВ-Н3
  // report names НРВ-Н5 in its title.
  EXPECT_FALSE(OpenConsumptionQuery(*query, kFamilyNrv5, list, period));
  // The end is moved to the midnight after the last day, so it serves as an exclusive bound for
  // the totals; the start is cut back to its own midnight, dropping the 0.3.
  EXPECT_EQ(ConsumptionLastDate({kDay + 0.3, kDay + 2 + kDayEnd, 0}), kDay + 3);
  EXPECT_EQ(ConsumptionFirstDate({kDay + 0.3, kDay + 2 + kDayEnd, 0}), kDay);

  ASSERT_TRUE(OpenConsumptionQuery(*query, kFamilyNrv100, list, period));
  ASSERT_EQ(query->RecordCount(), 1);
  EXPECT_EQ(ConsumptionHeatUnit(*query, kFamilyNrv100), "ГДж");
  ApplyConsumptionFields(*query, kFamilyNrv100);
  EXPECT_EQ(query->FieldByName("FIRST_C2_QO").DisplayLabel, "[ТС2] Qот нач., ГДж");
  EXPECT_EQ(query->FieldByName("LAST_C1_WORKTIME").DisplayLabel, "[ТС1] Tраб. ТС кон., чч:мм");
  // This family prints eight-digit numbers, 00001234, where the others here use five.
  std::string text = Render(kFamilyNrv100);
  for (const char* s : {"Потребление по приборам НРВ-Н100", "Qот, ГДж", "Гараж", "00001234", "5,500", "5,750",
                        "25:00", "26:40", "Итого за период [ТС2]:", "0,250"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n---\n" << text;

  ASSERT_TRUE(OpenConsumptionQuery(*query, kFamilyYqi, list, period));
  ApplyConsumptionFields(*query, kFamilyYqi);
  EXPECT_EQ(query->FieldByName("FIRST_V1").DisplayLabel, "V1 нач., м3");
  text = Render(kFamilyYqi);
  for (const char* s : {"Потребление по приборам VA-Z", "Баня", "00077", "1,250", "1,750", "10:00", "25:00"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n---\n" << text;
}

#include <QComboBox>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>

#include "app/reports/FormSelectedDevices.h"

TEST_F(ConsumptionReport, WindowFollowsListFamilyAndPeriod) {
  // The window works on the fixture's own list, not a copy: the removals at the end of the test
  // are checked in that list.
  TFormSelectedDevices w(nullptr, *trn, list, DORTEX_BIN_DIR);
  w.Period() = period;
  w.UpdateReport();
  ASSERT_EQ(w.cbCurrentSubTypes->count(), 3);
  EXPECT_EQ(w.Family(), kFamilyNrv3);
  EXPECT_EQ(w.Query().RecordCount(), 2);
  EXPECT_EQ(w.btnChangeDatePeriod->text().toStdString(), "Период потребления с 10.03.2024 по 10.03.2024");
  EXPECT_FALSE(w.isHidden());
  // A TAU sum is shown as hours:minutes.
  QTableView* g = w.dbgSelectedDevices;
  EXPECT_EQ(w.CellText(1, "LAST_TAU1"), "72:00");
  QStringList headers;
  for (int c = 0; c < g->model()->columnCount(); ++c) headers << g->model()->headerData(c, Qt::Horizontal).toString();
  EXPECT_TRUE(headers.contains("Т1 кон., час:мин"));
  EXPECT_TRUE(headers.contains("Q1 нач., Гкал"));
  EXPECT_FALSE(headers.contains("DEV_ID"));

  // A VA-Z behind the adapter shows the low 15 bits of its number.
  w.cbCurrentSubTypes->setCurrentIndex(1);
  w.cbCurrentSubTypesChange();
  // The stored number is 32845, and 32845 - 32768 = 77.
  EXPECT_EQ(w.Family(), kFamilyYqi);
  EXPECT_EQ(w.CellText(0, "DEV_NUM"), "00077");

  w.cbCurrentSubTypes->setCurrentIndex(2);
  w.cbCurrentSubTypesChange();
  EXPECT_EQ(w.Family(), kFamilyNrv100);
  EXPECT_EQ(w.Query().RecordCount(), 1);

  // Printing sets the quoted unit and the period as it is.
  Report r;
  // PrepareReport hands the data set over to the caller, who keeps it as long as the report uses
  // it.
  std::unique_ptr<ReportDataSet> ds;
  ASSERT_TRUE(w.PrepareReport(r, ds));
  // The inner quotes belong to the value: a report variable holds an expression, so the unit must
  // be a string literal in it.
  EXPECT_EQ(r.VariableExpression("Qdim"), "\"ГДж\"");
  std::string shown;
  // The viewer callback stands in for the preview window and renders the report to plain text.
  w.SetReportViewer([&](Report& rep) { shown = rep.Prepare().PlainText(); });
  w.btnPrintClick();
  EXPECT_NE(shown.find("Гараж"), std::string::npos);

  // The whole period runs from 1 January 2000 to now.
  w.SetPeriodChooser([](stPeriod& p) {
    p = {0, 0, 1};
    return true;
  });
  w.btnChangeDatePeriodClick();
  EXPECT_EQ(w.Period().first, EncodeDate(2000, 1, 1));
  EXPECT_GT(w.Period().last, kDay);

  // Removing the selected device drops every entry of it, whatever its code.
  list.push_back({kFamilyNrv3, 4});
  w.cbCurrentSubTypes->setCurrentIndex(2);
  w.UpdateReport();
  ASSERT_EQ(w.Family(), kFamilyNrv100);
  g->selectRow(0);
  w.BitBtn4Click();
  for (const auto& e : list) EXPECT_NE(e.devId, 4);
  EXPECT_EQ(w.cbCurrentSubTypes->count(), 2);
  w.BitBtn2Click();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(w.cbCurrentSubTypes->count(), 0);
  // With no devices left the query is closed, not left open on old rows.
  EXPECT_FALSE(w.Query().Active());
}

TEST_F(ConsumptionReport, DeviceListPrintsFromTheDatabase) {
  TIBQuery devices(*trn);
  // The casts supply typed null columns where the test has no data. NUM_MASK comes with each row
  // and formats the number, so 1234 prints as 01234 here.
  devices.SetSQL("select D.DEV_NUM, P.PTRPST_NAME as DEV_PTR, cast(null as timestamp) as DEV_DATEREAD, "
                 "'НРВ-Н3' as MODEL_NAME, cast(null as varchar(10)) as DEV_PST, cast(null as varchar(10)) as NUMBER, "
                 "cast(null as varchar(10)) as DEV_NOTES, '00000' as NUM_MASK, 10 as DLL_ID "
                 "from DEVICES D left join PTRPST P on P.PTRPST_ID=D.PTR_ID order by D.DEV_NUM");
  devices.Open();
  std::string text;
  ASSERT_TRUE(PrintDeviceTable(devices, DORTEX_BIN_DIR, nullptr, [&](Report& r) { text = r.Prepare().PlainText(); }));
  for (const char* s : {"Таблица приборов", "00045", "Аптека", "01234", "Гараж", "Всего приборов: 4"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
  // A directory without the report template gives false.
  EXPECT_FALSE(PrintDeviceTable(devices, "/nonexistent", nullptr, [](Report&) {}));
}
