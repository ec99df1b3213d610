#pragma once

// The fixture of the data-window tests of the families on the NRV2 tables:
// one embedded database per test binary with the main schema and the
// family's schema, the family's plug-in loaded, and the seeding of devices
// and their rows; the plug-in's visible windows by name.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "QtTestApp.h"
#include "devices/PluginWindows.h"
#include "app/db/MainSchema.h"
#include "platform/db/DbTestEnv.h"
#include "plugin/excel/XlsxBook.h"
#include "plugin/store/SchemaSteps.h"
#include "runtime/DateTime.h"
#include "runtime/Period.h"

inline TDateTime MarchDay(int d, int h = 0) { return EncodeDateTime(2024, 3, d, h, 0, 0); }

// Window: the family's window as the tests drive it.
template <class Window>
class NrvTablesWindowTest : public ::testing::Test {
 protected:
  std::unique_ptr<Window> Open(int dev) {
    auto w = std::make_unique<Window>();
    w->OpenDevice(db_, dev);
    return w;
  }

  static void Start(const dortex::plugin::FamilySchema& schema, const char* plugin) {
    TestApp();
    tdb_ = new TestDatabase();
    db_ = tdb_->Connect().release();
    dortex::app::CheckDatabaseSchema(*db_);
    ids_ = dortex::plugin::CheckFamilySchema(*db_, schema);
    dortex::app::WriteInfoBaseName(*db_, "Котельная");
    plugin_ = new LoadedPlugin(plugin);
  }
  static void TearDownTestSuite() {
    delete plugin_;
    delete db_;
    delete tdb_;
  }

  // A device with its header and a current row of 15 March 14:00 (STAT1..3
  // as given, Q1 1, W1 2, T_CW 5, P_CW 2, C3 0.5). Returns DEV_ID.
  static int AddDevice(int number, int model, int version, int shm, int stat1, int stat2, int stat3) {
    Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values (:N, :T, :M, 0)",
         {{"N", number}, {"T", ids_.typeId}, {"M", model}});
    const int dev = Int("select max(DEV_ID) from DEVICES");
    Exec("insert into NRV_HDR (DEV_ID, HDR_SHM, HDR_VER) values (:D, :S, :V)",
         {{"D", dev}, {"S", shm}, {"V", version}});
    Exec("insert into NRV2_CUR (HDR_ID, CURDATE, STAT1, STAT2, STAT3, STATTP, Q1, W1, T_CW, P_CW, C3) "
         "values (:H, :D, :S1, :S2, :S3, 0, 1, 2, 5, 2, 0.5)",
         {{"H", Hdr(dev)}, {"D", DbValue::Timestamp(MarchDay(15, 14))}, {"S1", stat1}, {"S2", stat2}, {"S3", stat3}});
    return dev;
  }
  // A day of March with Q1 q1, G1 10, G2 8, V3 4, T1 60, T2 40, T_CW tcw, P1 5, TAU1 1440.
  static void AddDay(int dev, int day, double q1, double tcw) {
    Exec("insert into NRV2_DAY (HDR_ID, CURDAY, Q1, G1, G2, V3, T1, T2, T_CW, P1, TAU1) "
         "values (:H, :D, :Q, 10, 8, 4, 60, 40, :TCW, 5, 1440)",
         {{"H", Hdr(dev)}, {"D", DbValue::Timestamp(MarchDay(day))}, {"Q", q1}, {"TCW", tcw}});
  }
  // Hours 14 and 24 of a stored day of March (T1 55, G1 1, ERR1 2).
  static void AddHours(int dev, int day) {
    const int hdr = Hdr(dev);
    const int id = Int("select DAY_ID from NRV2_DAY where extract(day from CURDAY) = " + std::to_string(day) +
                       " and HDR_ID = " + std::to_string(hdr));
    for (int h : {14, 24})
      Exec("insert into NRV2_HOUR (HDR_ID, DAY_ID, CURDAY, CURHOUR, T1, G1, ERR1) values (:H, :DI, :D, :HR, 55, 1, 2)",
           {{"H", hdr}, {"DI", id}, {"D", DbValue::Timestamp(MarchDay(day, h - 1))}, {"HR", h}});
  }
  // Sets columns of a stored day of March ("ERR1 = 4").
  static void SetDay(int dev, int day, const std::string& set) {
    Exec("update NRV2_DAY set " + set + " where CURDAY = :D and HDR_ID = :H",
         {{"D", DbValue::Timestamp(MarchDay(day))}, {"H", Hdr(dev)}});
  }
  static int Hdr(int dev) { return Int("select HDR_ID from NRV_HDR where DEV_ID = " + std::to_string(dev)); }
  static void Exec(const std::string& sql, const DbParams& p = {}) { ExecSql(*db_, sql, p); }
  static int Int(const std::string& sql) { return QueryValue(*db_, sql).AsInteger(); }

  // The plug-in opens one window per device however often it is asked.
  static void ExpectOneWindow(int dev, const QString& prefix, const std::string& caption) {
    ASSERT_TRUE(plugin_->Loaded() && plugin_->sync);
    ASSERT_TRUE(plugin_->init(db_));
    ASSERT_EQ(OpenedTwice(*plugin_, dev, prefix).size(), 1u);
    EXPECT_EQ(VisibleWindows(prefix)[0]->windowTitle().toStdString(), caption);
  }
  // The plug-in's Excel export of a device with every sheet, read back from
  // the export folder's `file`.
  static void ExportAll(int dev, const std::string& file, dortex::excel::Workbook* book) {
    ExportedWorkbook(*plugin_, dev, file, book);
  }
  // Unloading the plug-in closes its windows.
  static void ExpectClosedOnUnload(const QString& prefix) {
    plugin_->deinit();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(VisibleWindows(prefix).empty());
  }

  static inline TestDatabase* tdb_ = nullptr;
  static inline TIBDatabase* db_ = nullptr;
  static inline dortex::plugin::FamilySchemaIds ids_;
  static inline uint32_t procedures_ = 0;
  static inline LoadedPlugin* plugin_ = nullptr;
};

// The names of a query's visible columns among `names` as x (shown) and -
// (hidden or missing).
inline std::string ShownOf(TIBQuery& q, const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += q.FindField(n) && q.FieldByName(n).Visible ? 'x' : '-';
  return s;
}
