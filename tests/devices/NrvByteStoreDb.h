#pragma once

// One database for the store tests of a byte-protocol Nrv family: the main
// schema and the family's, the family's tables emptied before each test,
// device and header rows, and a store on a device its transaction marks busy
// as the reading procedure does.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/db/MainSchema.h"
#include "platform/db/DbTestEnv.h"
#include "plugin/store/SchemaSteps.h"

class NrvByteStoreDb : public ::testing::Test {
 protected:
  // The database with the main schema and the family's (`schema`).
  static void OpenSuite(const dortex::plugin::FamilySchema& schema) {
    tdb_ = new TestDatabase();
    db_ = tdb_->Connect().release();
    dortex::app::CheckDatabaseSchema(*db_);
    ids_ = dortex::plugin::CheckFamilySchema(*db_, schema);
  }
  static void TearDownTestSuite() {
    delete db_;
    delete tdb_;
    db_ = nullptr;
    tdb_ = nullptr;
  }
  // Empties the family's tables (`tables`: "NRV2", "NRV3"), headers and devices.
  static void Clear(const std::string& tables) {
    for (const char* t : {"_HOUR", "_DAY", "_CUR"}) Exec("delete from " + tables + t);
    Exec("delete from NRV_HDR");
    Exec("delete from DEVICES");
  }

  inline static const std::vector<std::string> kRead = {"read_committed", "rec_version", "nowait"};
  static void Exec(const std::string& sql, const DbParams& p = {}) { ExecSql(*db_, sql, p, kRead); }
  static DbValue Value(const std::string& sql) { return QueryValue(*db_, sql); }
  static int Int(const std::string& sql) { return Value(sql).AsInteger(); }
  static double Real(const std::string& sql) { return Value(sql).AsDouble(); }

  // A device of the family's first model.
  static int32_t Device(int number) {
    Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values (:N, :T, :M, 0)",
         {{"N", number}, {"T", ids_.typeId}, {"M", ids_.modelIds[0]}});
    return Int("select max(DEV_ID) from DEVICES");
  }
  // A header of the device with the scheme and model code given.
  static int32_t Header(int32_t dev, int scheme, int model) {
    Exec("insert into NRV_HDR (DEV_ID, HDR_SHM, HDR_NET, HDR_VER, GLOBAL_VER) values (:D, :S, 1, 248, :G)",
         {{"D", dev}, {"S", scheme}, {"G", model}});
    return Int("select max(HDR_ID) from NRV_HDR");
  }
  // save(transaction, in) for archive a, its device marked busy first.
  template <class Archive, class Input, class Save>
  static auto StoreWith(Save save, const Archive& a, Input in) {
    TIBTransaction trn(*db_, {"concurrency", "nowait"});
    TIBSQL q(trn);
    q.SetSQL("update DEVICES set Dev_Busy = 1 where Dev_Id = :D");
    q.ParamByName("D") = in.devId;
    q.ExecQuery();
    in.archive = &a;
    in.now = a.device_time;
    return save(trn, in);
  }

  inline static TestDatabase* tdb_ = nullptr;
  inline static TIBDatabase* db_ = nullptr;
  inline static dortex::plugin::FamilySchemaIds ids_;
  inline static uint32_t procedures_ = 0;  // what the family's schema step found
};
