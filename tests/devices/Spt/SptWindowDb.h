/*
 * Each test gets a fresh database whose connection and schema ids SetUp leaves in db_ and ids_.
 * Seed needs both, so it can run only after SetUp: it inserts the DEVICES row, then passes its id
 * and the caller's archive to the family's store in one transaction. Archive builds sample data
 * for Seed, and AnyVisible inspects the columns of a query.
 */
#pragma once

// The SPT data-window tests' database: the main schema and the family's,
// an information base, and devices stored as a read stores them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QtTestApp.h"
#include "app/db/MainSchema.h"
#include "devices/Spt/SptSchema.h"
#include "devices/Spt/SptStore.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/DateTime.h"

class SptWindow : public ::testing::Test {
 public:
  using Page = archive_spt::arch_page;

 protected:
  void SetUp() override {
    TestApp();
    dortex::app::CheckDatabaseSchema(*tdb_.Connect());
    db_ = tdb_.Connect();
    ids_ = CheckSptSchema(*db_);
    TIBTransaction trn(*db_, {"concurrency", "nowait"});
    TIBSQL q(trn);
    q.SetSQL("create table INFOBASE (NAME VARCHAR(256))");
    q.ExecQuery();
    // Firebird can't use a table in the transaction that creates it, so the insert has to follow
    // this commit.
    trn.Commit();
    q.SetSQL("insert into INFOBASE (NAME) values ('База')");
    q.ExecQuery();
    trn.Commit();
  }

  // Stores a device of the model with the archive as a read would.
  int32_t Seed(uint16_t model, const archive_spt& a, int qdim) {
    TIBTransaction trn(*db_, {"concurrency", "nowait"});
    trn.StartTransaction();
    TIBSQL q(trn);
    q.SetSQL("insert into DEVICES (DEV_BUSY, DEV_NUM, TYPE_ID, MODEL_ID) values (1, :N, :T, :M) returning DEV_ID");
    // SPT-941 takes the first model id; any other model value falls to the second.
    q.SetParams({{"N", a.DevNum}, {"T", ids_.typeId}, {"M", ids_.modelIds[model == kSpt941Model ? 0 : 1]}});
    q.ExecQuery();
    const int32_t devId = q.Field(0).AsInteger();
    q.Close();
    SptStoreInput in;
    in.devId = devId;
    in.archive = &a;
    in.model = model;
    in.qdim = qdim;
    in.ask.scheduled = true;
    // A refused store fails the test without stopping it, so the id is still returned.
    EXPECT_TRUE(SaveSptArchive(trn, in).stored);
    return devId;
  }

  static archive_spt Archive(uint16_t model) {
    archive_spt a;
    a.Model = model;
    a.DevNum = 4321;
    a.CurDate = EncodeDateTime(2012, 3, 11, 10, 0, 0);
    a.C1_SHM = 4;
    a.C2_SHM = 11;
    a.C1_T1 = 70;
    a.C2_T1 = 50;
    a.C1_P1 = 10;
    // Newest first: 10, 9, 8 March, with equal values, so C1_M1 sums to 3 * 60 = 180.
    for (int d = 10; d >= 8; --d) {
      Page p{.CurDay = EncodeDate(2012, 3, d), .C1_SHM = 4, .C1_M1 = 60, .C1_M2 = 70, .C1_P1 = 10, .C1_QO = 1};
      p.C1_T1 = 60;
      p.C1_T2 = 70;
      p.C2_SHM = 2;
      p.C2_QGVS = 2;
      a.Days.push_back(p);
    }
    // Bits 0 and 2 are set in SYS_NS, bits 5 and 13 in C1_NS (32 + 8192 = 8224).
    Page h{.CurDay = EncodeDateTime(2012, 3, 9, 1, 0, 0), .SYS_NS = 0b101, .C1_NS = (1 << 5) | (1 << 13)};
    a.Hours.push_back(h);
    a.Months.push_back({.CurDay = EncodeDate(2012, 2, 29), .C1_M1 = 500, .C1_QO = 100});
    return a;
  }

  // Matches a case-sensitive substring: "T1" finds both C1_T1 and C2_T1, but hidden fields don't
  // count.
  static bool AnyVisible(TIBQuery& q, const std::string& part) {
    for (int i = 0; i < q.FieldCount(); ++i)
      if (q.Fields(i).Visible && q.Fields(i).FieldName().find(part) != std::string::npos) return true;
    return false;
  }

  // Declared before db_, so the connection is destroyed first.
  TestDatabase tdb_;
  std::unique_ptr<TIBDatabase> db_;
  SptSchemaIds ids_;
};

