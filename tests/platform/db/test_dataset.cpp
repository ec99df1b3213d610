#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/db/DataSet.h"
#include "platform/db/DataSetModel.h"
#include "platform/db/DbTestEnv.h"

namespace {

class DataSetTest : public ::testing::Test, protected TestConnection {
 protected:
  void SetUp() override {
    for (const char* sql : {
             "create table MODELS (MODEL_ID INTEGER, MODEL_NAME VARCHAR(32))",
             "create table DEVS (DEV_ID INTEGER, MODEL_ID INTEGER, DEV_NUM NUMERIC(10), Q DOUBLE PRECISION, "
             "D TIMESTAMP)",
             "create table HOURS (DEV_ID INTEGER, H INTEGER)",
         })
      Exec(sql);
    TIBSQL q(*trn);
    q.SetSQL("insert into MODELS values (:ID, :NAME)");
    q.SetParams({{"ID", 1}, {"NAME", "ВКТ-7"}});
    q.ExecQuery();
    q.SetParams({{"ID", 2}, {"NAME", "НРВ-Н2"}});
    q.ExecQuery();
    q.SetSQL("insert into DEVS values (:ID, :M, :N, :Q, :D)");
    for (int i = 1; i <= 3; ++i) {
      q.SetParams({{"ID", i}, {"M", i == 3 ? 7 : i}, {"N", 1000 + i}, {"Q", i * 1234.5},
                   {"D", DbValue::Timestamp(EncodeDateTime(2024, 1, i, 10, 5, 0))}});
      q.ExecQuery();
    }
    q.SetSQL("insert into HOURS values (:ID, :H)");
    for (int i = 0; i < 5; ++i) {
      q.SetParams({{"ID", 1 + i % 2}, {"H", i}});
      q.ExecQuery();
    }
    trn->Commit();
  }
};

// The devices, open, and their hours as the detail.
struct DevicesAndHours {
  TIBQuery master, detail;
  explicit DevicesAndHours(TIBTransaction& trn) : master(trn), detail(trn) {
    master.SetSQL("select DEV_ID from DEVS order by DEV_ID");
    detail.SetSQL("select H from HOURS where DEV_ID = :DEV_ID order by H");
    detail.SetMaster(&master);
    master.Open();
  }
};

TEST_F(DataSetTest, FieldsCarryDisplayPropertiesCalculatedAndLookupValues) {
  TIBQuery models(*trn);
  models.SetSQL("select * from MODELS");
  models.Open();
  TIBQuery q(*trn);
  q.SetSQL("select DEV_ID, MODEL_ID, DEV_NUM, Q, D from DEVS order by DEV_ID");
  q.AddCalcField("DOUBLE_Q", DbFieldType::Float);
  q.AddLookupField("MODEL", "MODEL_ID", &models, "MODEL_ID", "MODEL_NAME");
  int calcCalls = 0;
  q.OnCalcFields = [&](TIBQuery& ds) {
    ++calcCalls;
    ds.FieldByName("DOUBLE_Q").SetValue(ds.FieldByName("Q").AsFloat() * 2);
  };
  q.Open();
  EXPECT_EQ(calcCalls, 1);  // rows are computed as they are read
  EXPECT_EQ(q.RecordCount(), 3);
  EXPECT_EQ(calcCalls, 3);
  ASSERT_EQ(q.FieldCount(), 7);
  EXPECT_EQ(q.Fields(5).FieldName(), "DOUBLE_Q");
  EXPECT_EQ(q.Fields(6).FieldName(), "MODEL");

  q.FieldByName("DEV_NUM").DisplayLabel = "Заводской номер";
  q.FieldByName("Q").DisplayFormat = "#,##0.00";
  q.FieldByName("D").DisplayFormat = "dd.mm.yyyy hh:nn";
  q.FieldByName("DEV_ID").Visible = false;
  q.SetFieldOrder({"MODEL", "DEV_NUM"});
  EXPECT_EQ(q.Fields(0).FieldName(), "MODEL");
  EXPECT_EQ(q.Fields(1).Label(), "Заводской номер");

  q.Last();
  EXPECT_EQ(q.FieldByName("DEV_ID").AsInteger(), 3);
  EXPECT_TRUE(q.FieldByName("MODEL").IsNull());  // model 7 is not in MODELS
  EXPECT_DOUBLE_EQ(q.FieldByName("DOUBLE_Q").AsFloat(), 3 * 1234.5 * 2);
  EXPECT_EQ(q.FieldByName("Q").DisplayText(), "3 703.50");
  EXPECT_EQ(q.FieldByName("D").DisplayText(), "03.01.2024 10:05");
  // Every "0" before the point is a digit always shown.
  q.FieldByName("DEV_ID").DisplayFormat = "00000";
  EXPECT_EQ(q.FieldByName("DEV_ID").DisplayText(), "00003");
  q.FieldByName("Q").DisplayFormat = "0000.0";
  EXPECT_EQ(q.FieldByName("Q").DisplayText(), "3703.5");
  q.FieldByName("Q").DisplayFormat = "#,##0.00";
  q.First();
  EXPECT_EQ(q.FieldByName("MODEL").AsString(), "ВКТ-7");

  // Properties and order survive a re-open.
  q.Close();
  q.Open();
  EXPECT_EQ(q.Fields(0).FieldName(), "MODEL");
  EXPECT_FALSE(q.FieldByName("DEV_ID").Visible);
  EXPECT_EQ(q.FieldByName("Q").DisplayFormat, "#,##0.00");
}

TEST_F(DataSetTest, LocateMovesToTheMatchingRowOrStays) {
  TIBQuery q(*trn);
  q.SetSQL("select m.MODEL_ID, m.MODEL_NAME from MODELS m order by 1");
  q.Open();
  EXPECT_TRUE(q.Locate("MODEL_ID", 2));
  EXPECT_EQ(q.RecNo(), 1);
  EXPECT_FALSE(q.Locate("MODEL_ID", 9));
  EXPECT_EQ(q.RecNo(), 1);
  EXPECT_TRUE(q.Locate("MODEL_NAME", std::vector<DbValue>{"вкт-7"}, true));
  EXPECT_EQ(q.FieldByName("MODEL_ID").AsInteger(), 1);
  EXPECT_TRUE(q.Locate("MODEL_ID;MODEL_NAME", {2, "НРВ-Н2"}));
  EXPECT_THROW(q.Locate("NOPE", 1), EIBError);
}

TEST_F(DataSetTest, DetailRequeriesWhenTheMasterMoves) {
  DevicesAndHours d(*trn);
  TIBQuery& master = d.master;
  TIBQuery& detail = d.detail;
  ASSERT_TRUE(detail.Active());
  EXPECT_EQ(detail.RecordCount(), 3);  // hours 0, 2, 4
  master.Next();
  EXPECT_EQ(detail.RecordCount(), 2);
  EXPECT_EQ(detail.FieldByName("H").AsInteger(), 1);
  master.Next();
  EXPECT_TRUE(detail.IsEmpty());
  master.Close();
  EXPECT_FALSE(detail.Active());
}

TEST_F(DataSetTest, TheTableModelShowsVisibleFieldsWithLabelsAndFollowsTheDataSet) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  TIBQuery q(*trn);
  q.SetSQL("select DEV_ID, DEV_NUM, Q from DEVS order by DEV_ID");
  q.Open();
  q.FieldByName("DEV_ID").Visible = false;
  q.FieldByName("DEV_NUM").DisplayLabel = "Номер";
  q.FieldByName("Q").DisplayFormat = "0.0";
  TDataSetModel model(&q);
  ASSERT_EQ(model.columnCount(), 2);
  // The view asks for the rows it shows.
  while (model.canFetchMore(QModelIndex())) model.fetchMore(QModelIndex());
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString().toStdString(), "Номер");
  EXPECT_EQ(model.data(model.index(1, 0)).toString().toStdString(), "1002");
  EXPECT_EQ(model.data(model.index(1, 1)).toString().toStdString(), "2469.0");
  EXPECT_DOUBLE_EQ(model.data(model.index(1, 1), Qt::UserRole).toDouble(), 2469.0);
  model.SetCurrentRow(2);
  EXPECT_EQ(q.FieldByName("DEV_ID").AsInteger(), 3);
  q.SetSQL("select DEV_ID from DEVS where DEV_ID = 1");
  q.Open();
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.columnCount(), 0);  // DEV_ID stays hidden
}

// Ten years of days: only what is asked for is read and computed; the rest
// comes whole before the transaction ends.
TEST_F(DataSetTest, ReadsRowsAsTheyAreAskedForAndTheRestBeforeTheTransactionEnds) {
  Exec("create table DAYS (N INTEGER)");
  {
    TIBSQL ins(*trn);
    ins.SetSQL("insert into DAYS values (:N)");
    for (int i = 0; i < 3650; ++i) {
      ins.ParamByName("N") = i;
      ins.ExecQuery();
    }
  }
  trn->Commit();
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  TIBQuery q(*trn);
  q.SetSQL("select N from DAYS order by N");
  q.AddCalcField("TWICE", DbFieldType::Integer);
  int computed = 0;
  q.OnCalcFields = [&](TIBQuery& ds) {
    ++computed;
    ds.FieldByName("TWICE").SetValue(ds.FieldByName("N").AsInteger() * 2);
  };
  q.Open();
  EXPECT_EQ(q.FetchedCount(), 1);
  EXPECT_EQ(q.ValueAt(9, 1).AsInteger(), 18);
  EXPECT_EQ(q.FetchedCount(), 10);
  EXPECT_TRUE(q.Locate("N", 20));
  EXPECT_EQ(q.FetchedCount(), 21);
  q.Next();
  EXPECT_EQ(q.FieldByName("TWICE").AsInteger(), 42);
  EXPECT_EQ(computed, 22);

  // A view gets a first screenful at once, then more as it scrolls.
  TDataSetModel model(&q);
  int inserted = 0;
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    inserted += last - first + 1;
  });
  EXPECT_EQ(model.rowCount(), 256);
  ASSERT_TRUE(model.canFetchMore(QModelIndex()));
  model.fetchMore(QModelIndex());
  EXPECT_EQ(model.rowCount(), 512);
  // Rows read for someone else reach the view as well.
  q.Last();
  EXPECT_EQ(q.FieldByName("N").AsInteger(), 3649);
  EXPECT_EQ(model.rowCount(), 3650);
  EXPECT_EQ(inserted, 3650 - 256);
  EXPECT_FALSE(model.canFetchMore(QModelIndex()));
  EXPECT_EQ(computed, 3650);

  // Half read when the transaction commits: the rest is read first.
  TIBQuery half(*trn);
  half.SetSQL("select N from DAYS order by N desc");
  half.Open();
  half.SetRecNo(99);
  trn->Commit();
  EXPECT_TRUE(half.AllFetched());
  EXPECT_EQ(half.RecordCount(), 3650);
  half.Last();
  EXPECT_EQ(half.FieldByName("N").AsInteger(), 0);

  // A refresh keeps the current row past what a fresh open reads.
  half.SetRecNo(1000);
  half.Refresh();
  EXPECT_EQ(half.RecNo(), 1000);
  EXPECT_EQ(half.FieldByName("N").AsInteger(), 2649);

  // A data set read whole has every row, computed, before a view hears of
  // it, and again after a refresh: the view has nothing to fetch.
  TIBQuery whole(*trn);
  whole.ReadWhole = true;
  whole.SetSQL("select N from DAYS order by N");
  whole.AddCalcField("TWICE", DbFieldType::Integer);
  whole.OnCalcFields = q.OnCalcFields;
  computed = 0;
  whole.Open();
  EXPECT_TRUE(whole.AllFetched());
  EXPECT_EQ(whole.FetchedCount(), 3650);
  EXPECT_EQ(computed, 3650);
  EXPECT_EQ(whole.ValueAt(3649, 1).AsInteger(), 7298);
  TDataSetModel wholeModel(&whole, nullptr, true);
  EXPECT_EQ(wholeModel.rowCount(), 3650);
  EXPECT_FALSE(wholeModel.canFetchMore(QModelIndex()));
  int resets = 0;
  QObject::connect(&wholeModel, &QAbstractItemModel::modelReset, [&] { ++resets; });
  whole.SetRecNo(3000);
  whole.Refresh();
  EXPECT_EQ(whole.FetchedCount(), 3650);
  EXPECT_EQ(whole.RecNo(), 3000);
  EXPECT_EQ(wholeModel.rowCount(), 3650);
  EXPECT_EQ(resets, 0);
}

// A model that keeps its rows, held while its master walks (as a report
// walks the days under their hours): the detail reads no more than its
// opening needs, the model stays as it was, and it shows the rows of the
// master's last row once the events run.
TEST_F(DataSetTest, AHeldModelFollowsItsReopenedDetailOnceTheEventsRun) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  DevicesAndHours d(*trn);
  TIBQuery& master = d.master;
  TIBQuery& detail = d.detail;
  TDataSetModel model(&detail, nullptr, true);
  ASSERT_EQ(model.rowCount(), 3);  // DEV_ID 1: hours 0, 2, 4
  bool hold = true;
  model.HoldReopening = [&] { return hold; };
  int told = 0;
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++told; });
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++told; });
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++told; });
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++told; });
  master.Next();  // DEV_ID 2: hours 1, 3
  EXPECT_EQ(detail.FetchedCount(), 1);
  EXPECT_EQ(detail.ValueAt(1, 0).AsInteger(), 3);  // the walk reads on
  master.Next();  // DEV_ID 3: none
  master.Prior();
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_FALSE(model.canFetchMore(QModelIndex()));
  EXPECT_EQ(told, 0);
  QCoreApplication::processEvents();  // still held
  EXPECT_EQ(told, 0);
  hold = false;
  QCoreApplication::processEvents();
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.data(model.index(0, 0)).toString().toStdString(), "1");
  EXPECT_EQ(model.data(model.index(1, 0)).toString().toStdString(), "3");
  EXPECT_GT(told, 0);
}

}  // namespace

namespace {

// A refresh read on another connection: the rows of the query's text and
// parameters as they are now, taken in as Refresh takes them; only the rows
// whose columns changed are computed again, and the current row stays by
// position.
TEST_F(DataSetTest, RowsReadOnAnotherConnectionAreTakenInAsARefreshTakesThem) {
  TIBQuery q(*trn);
  q.SetSQL("select DEV_ID, DEV_NUM from DEVS where DEV_ID <= :LAST order by DEV_ID");
  q.ParamByName("LAST") = 10;
  q.ReadWhole = true;
  q.AddCalcField("NUM_TEXT", DbFieldType::Text);
  std::vector<int> computed;
  q.OnCalcFields = [&](TIBQuery& ds) {
    computed.push_back(ds.FieldByName("DEV_ID").AsInteger());
    ds.FieldByName("NUM_TEXT").SetValue(DbValue(std::string("№") + ds.FieldByName("DEV_NUM").AsString()));
  };
  q.Open();
  q.SetRecNo(1);
  ASSERT_EQ(q.RecordCount(), 3);
  Exec("update DEVS set DEV_NUM = 2002 where DEV_ID = 2");
  Exec("insert into DEVS (DEV_ID, MODEL_ID, DEV_NUM) values (4, 1, 1004)");
  auto other = tdb.Connect();
  TIBTransaction otherTrn(*other, {"read", "read_committed", "rec_version"});
  auto rows = TIBQuery::ReadRows(otherTrn, q.Reading());
  otherTrn.Commit();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(q.RecordCount(), 3);  // the data set itself untouched
  computed.clear();
  q.RefreshWith(std::move(rows));
  EXPECT_EQ(computed, (std::vector<int>{2, 4}));
  ASSERT_EQ(q.RecordCount(), 4);
  const int text = q.FieldByName("NUM_TEXT").Index();
  EXPECT_EQ(q.DisplayTextAt(0, text), "№1001");
  EXPECT_EQ(q.DisplayTextAt(1, text), "№2002");
  EXPECT_EQ(q.DisplayTextAt(3, text), "№1004");
  EXPECT_EQ(q.RecNo(), 1);
  EXPECT_TRUE(q.AllFetched());
}

}  // namespace
