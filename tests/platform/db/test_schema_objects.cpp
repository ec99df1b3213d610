// Schema objects made by two attachments at the same moment, as two
// workstations opening one new database do, and transactions that reserve a
// table for their own writes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/db/DbHelpers.h"
#include "platform/db/DbTestEnv.h"

namespace {

class SchemaObjectTest : public ::testing::Test, protected TestConnection {
 protected:
  void SetUp() override {
    Exec("create table T0 (ID INTEGER)");
    other = tdb.Connect();
  }
  std::unique_ptr<TIBDatabase> other;
};

struct Case {
  SchemaObject object;
  const char* ddl;
};

const Case kCases[] = {
    {{SchemaObjectKind::Table, "T1"}, "create table T1 (ID INTEGER)"},
    {{SchemaObjectKind::Column, "C1", "T0"}, "alter table T0 add C1 INTEGER"},
    {{SchemaObjectKind::Generator, "G1"}, "create generator G1"},
    {{SchemaObjectKind::Trigger, "TR1"},
     "create trigger TR1 FOR T0 BEFORE INSERT AS BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = 1; END"},
    {{SchemaObjectKind::Index, "IDX_T0_ID"}, "create index IDX_T0_ID on T0 (ID)"},
    {{SchemaObjectKind::Procedure, "P1"}, "create procedure P1 returns (X INTEGER) as begin X = 1; suspend; end"},
};

TEST_F(SchemaObjectTest, AnObjectAnotherAttachmentMadeMeanwhileIsTakenAsMade) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ddl);
    EXPECT_FALSE(SchemaObjectExists(*trn, c.object));
    // The other start made it after this one read the catalogue.
    ExecSql(*other, c.ddl);
    bool made = true;
    EXPECT_NO_THROW(made = CreateSchemaObject(*trn, c.ddl, c.object));
    EXPECT_FALSE(made);
    EXPECT_TRUE(SchemaObjectExists(*trn, c.object));
  }
  // Made here when nobody else did.
  EXPECT_TRUE(CreateSchemaObject(*trn, "create generator G2", {SchemaObjectKind::Generator, "G2"}));
  EXPECT_TRUE(SchemaObjectExists(*trn, {SchemaObjectKind::Generator, "g2"}));
}

TEST_F(SchemaObjectTest, WhileAnotherAttachmentHoldsTheObjectUncommittedTheStepWaitsForItsEnd) {
  for (bool commits : {true, false}) {
    SCOPED_TRACE(commits ? "the other commits" : "the other rolls back");
    const std::string name = commits ? "T_HELD" : "T_DROPPED";
    const std::string ddl = "create table " + name + " (ID INTEGER)";
    TIBTransaction held(*other, {"read_committed", "rec_version", "nowait"});
    TIBSQL q(held);
    q.SetSQL(ddl);
    q.ExecQuery();  // uncommitted
    auto step = std::async(std::launch::async,
                           [&] { return CreateSchemaObject(*trn, ddl, {SchemaObjectKind::Table, name}); });
    EXPECT_EQ(step.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    if (commits)
      held.Commit();
    else
      held.Rollback();
    bool made = false;
    EXPECT_NO_THROW(made = step.get());
    EXPECT_EQ(made, !commits);  // made here only when the other one gave up
    EXPECT_TRUE(SchemaObjectExists(*trn, {SchemaObjectKind::Table, name}));
  }
}

TEST_F(SchemaObjectTest, ARealFailurePassesOn) {
  EXPECT_THROW(CreateSchemaObject(*trn, "create table T2 (ID INTEGER references NO_SUCH_TABLE (ID))",
                                  {SchemaObjectKind::Table, "T2"}),
               EIBError);
  EXPECT_FALSE(SchemaObjectExists(*trn, {SchemaObjectKind::Table, "T2"}));
  // A view of the name is no table: creating the table fails.
  Exec("create view V1 (ID) as select ID from T0");
  EXPECT_THROW(CreateSchemaObject(*trn, "create table V1 (ID INTEGER)", {SchemaObjectKind::Table, "V1"}), EIBError);
}

TEST_F(SchemaObjectTest, ATransactionReservingATableKeepsOtherWritersOffUntilItEnds) {
  const std::vector<std::string> alone = {"read_committed", "rec_version", "wait", "lock_timeout=1",
                                          "lock_write=t0", "protected"};
  TIBTransaction first(*db, alone);
  first.StartTransaction();
  // A second one reserving the same table waits for the lock timeout and fails.
  TIBTransaction second(*other, alone);
  EXPECT_THROW(second.StartTransaction(), EIBLockConflict);
  // A writer without a reservation cannot write it; readers read.
  TIBTransaction plain(*other, {"read_committed", "rec_version", "nowait"});
  TIBSQL ins(plain);
  ins.SetSQL("insert into T0 (ID) values (1)");
  EXPECT_THROW(ins.ExecQuery(), EIBLockConflict);
  plain.Rollback();
  EXPECT_EQ(QueryValue(*other, "select count(*) from T0").AsInteger(), 0);
  first.Commit();
  EXPECT_NO_THROW(second.StartTransaction());
  second.Commit();
  // Words the layer does not know are refused.
  for (const char* bad : {"lock_write=", "lock_timeout=x", "lock_other=T0"})
    EXPECT_THROW(TIBTransaction(*db, {bad}), EIBError) << bad;
}

}  // namespace
