#pragma once

// One seeded database for the data-window tests of a Nrv Modbus family: the
// main schema, the family's plug-ins loaded and started on it, and the
// INFOBASE row the reports name; rows go in statement by statement.

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "NrvWindowDb.h"
#include "QtTestApp.h"
#include "app/db/MainSchema.h"
#include "platform/db/DbTestEnv.h"

class NrvWindowSuite : public ::testing::Test {
 protected:
  static void OpenSuite(const char* file, std::initializer_list<const char*> plugins) {
    TestApp();
    tdb_ = new TestDatabase(file);
    dortex::app::CheckDatabaseSchema(*tdb_->Connect());
    db_ = tdb_->Connect().release();
    for (const char* name : plugins) {
      plugins_.push_back(new LoadedPlugin(name));
      ASSERT_TRUE(plugins_.back()->Loaded() && plugins_.back()->sync) << name;
      ASSERT_TRUE(plugins_.back()->init(db_)) << name;
    }
    Exec("create table INFOBASE (NAME VARCHAR(256))", {});
    Exec("insert into INFOBASE (NAME) values ('База')", {});
  }
  static void TearDownTestSuite() {
    for (LoadedPlugin* p : plugins_) p->deinit();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (LoadedPlugin* p : plugins_) delete p;
    plugins_.clear();
    delete db_;
    delete tdb_;
    db_ = nullptr;
    tdb_ = nullptr;
  }

  static DbValue Exec(const std::string& sql, const DbParams& params) { return nrvwintest::Exec(*db_, sql, params); }
  static DbValue Insert(const std::string& table, const DbParams& values, const std::string& key) {
    return nrvwintest::Insert(*db_, table, values, key);
  }
  // A device of the model named with its header row: its DEV_ID, the
  // header's id in `hdr`.
  static int32_t AddDevice(const std::string& model, int64_t number, int& hdr) {
    const auto [modelId, typeId] = nrvwintest::Model(*db_, model);
    const int32_t devId = Insert("DEVICES", {{"DEV_BUSY", 0}, {"DEV_NUM", number}, {"TYPE_ID", typeId},
                                             {"MODEL_ID", modelId}}, "DEV_ID").AsInteger();
    hdr = ++hdrs_;
    Insert("NRV_HDR", {{"HDR_ID", hdr}, {"DEV_ID", devId}}, "HDR_ID");
    return devId;
  }

  inline static TestDatabase* tdb_ = nullptr;
  inline static TIBDatabase* db_ = nullptr;
  inline static std::vector<LoadedPlugin*> plugins_;
  inline static int hdrs_ = 0;  // header ids given so far
};
