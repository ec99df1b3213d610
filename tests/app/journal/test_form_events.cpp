/*
 * Checks the journal window against a small LOG table with known rows: order, colours, filters,
 * clearing and the display of long entries. JournalDb creates and fills the table, the form under
 * test reads it over the same connection, and Events reads back what the grid shows. LOG_DATE is
 * when an entry was written and CURDAY the day it is about; several tests depend on the two being
 * different or on CURDAY being null.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QPushButton>
#include <QStyle>
#include <QTableView>

#include <string>
#include <vector>

#include "QtTestApp.h"
#include "app/journal/FormEvents.h"
#include "runtime/DateTime.h"
#include "platform/db/DbTestEnv.h"

namespace {

// A journal of exchange, main-window and analyser entries of two devices.
class JournalDb {
 public:
  // Device 1 has entries 2, 3 and 5, device 2 has entry 4, and entry 1 belongs to no device. Only
  // entries 2 and 3 carry an archive code and a CURDAY, as analyser findings do.
  JournalDb() {
    db_ = base_.Connect();
    Exec("create table LOG (LOG_ID INTEGER NOT NULL UNIQUE,LOG_DATE TIMESTAMP,LOG_EVENT VARCHAR(256) COLLATE "
         "PXW_CYRL,LOG_DEVICE VARCHAR(64),ARCH_CODE CHAR(5),CURDAY TIMESTAMP,DEV_ID INTEGER)");
    Add(1, EncodeDateTime(2024, 3, 1, 10, 0, 0), "exchange A", DbValue(), DbValue(), DbValue());
    Add(2, EncodeDateTime(2024, 3, 2, 10, 0, 0), "analyser 1", 1, "СУТ", DbValue::Timestamp(EncodeDate(2024, 3, 1)));
    Add(3, EncodeDateTime(2024, 3, 2, 10, 0, 0), "analyser 2", 1, "СУТ", DbValue::Timestamp(EncodeDate(2024, 3, 2)));
    Add(4, EncodeDateTime(2024, 3, 3, 9, 0, 0), "dev 2 event", 2, DbValue(), DbValue());
    Add(5, EncodeDateTime(2024, 3, 2, 11, 0, 0), "dev 1 exchange", 1, DbValue(), DbValue());
  }
  void Exec(const std::string& sql, const DbParams& params = {}) { ExecSql(*db_, sql, params); }
  // LOG_DEVICE is the same text in every row, so only DEV_ID can tell the devices apart.
  void Add(int id, TDateTime date, const char* event, DbValue dev, DbValue code, DbValue curday) {
    Exec("insert into LOG (LOG_ID, LOG_DATE, LOG_EVENT, LOG_DEVICE, ARCH_CODE, CURDAY, DEV_ID) values "
         "(:ID, :D, :E, 'НРВ-Н120 №1001', :A, :C, :DEV)",
         {{"ID", id}, {"D", DbValue::Timestamp(date)}, {"E", event}, {"A", code}, {"C", curday}, {"DEV", dev}});
  }
  // Counts the table itself in a new transaction, whatever filter the form has set.
  int Count() {
    TIBTransaction trn(*db_);
    TIBSQL q(trn);
    q.SetSQL("select count(*) from LOG");
    q.ExecQuery();
    return q.Field(0).AsInteger();
  }
  TIBDatabase& db() { return *db_; }

 private:
  // Declared before db_, so the connection is destroyed before the test database it belongs to.
  TestDatabase base_;
  std::unique_ptr<TIBDatabase> db_;
};

// Finds a column by its caption, so callers do not depend on the column order; -1 when no caption
// matches.
int Column(QTableView* grid, const QString& header) {
  for (int c = 0; c < grid->model()->columnCount(); ++c) {
    if (grid->model()->headerData(c, Qt::Horizontal).toString() == header) return c;
  }
  return -1;
}

std::vector<std::string> Events(QTableView* grid) {
  std::vector<std::string> out;
  int c = Column(grid, "Событие");
  for (int r = 0; r < grid->model()->rowCount(); ++r)
    out.push_back(grid->model()->index(r, c).data().toString().toStdString());
  return out;
}

}  // namespace

TEST(FormEvents, WholeJournalNewestFirstWithAnalyserRowsInRed) {
  TestApp();
  JournalDb db;
  TFormEvents form(db.db());
  EXPECT_EQ(form.windowTitle(), QString("Журнал работы программы"));
  form.show();
  EXPECT_FALSE(form.btnClear->isVisible());
  // Entries 2 and 3 share the same LOG_DATE, so this also fixes the order of ties: the one with
  // the higher LOG_ID and later CURDAY comes first.
  EXPECT_EQ(Events(form.dbGrid),
            (std::vector<std::string>{"dev 2 event", "dev 1 exchange", "analyser 2", "analyser 1", "exchange A"}));
  QAbstractItemModel* m = form.dbGrid->model();
  std::vector<QString> headers;
  for (int c = 0; c < m->columnCount(); ++c) headers.push_back(m->headerData(c, Qt::Horizontal).toString());
  EXPECT_EQ(headers, (std::vector<QString>{"Дата", "Событие", "Прибор", "Данные", "Дата в приборе"}));
  EXPECT_EQ(m->index(2, 0).data().toString(), QString("02.03.24 10:00"));
  // Row 2 is "analyser 2" and is red; row 1, checked next, is "dev 1 exchange", a device entry
  // without archive code or CURDAY, and is not.
  EXPECT_EQ(m->index(2, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
  EXPECT_NE(m->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
  form.btnOk->click();
  EXPECT_FALSE(form.isVisible());
}

TEST(FormEvents, DeviceJournalClearsWithoutAskingAndCloseRestoresTheWholeJournal) {
  TestApp();
  JournalDb db;
  TFormEvents form(db.db());
  // Zero for both dates means no limit on the period, so entries without a CURDAY are included.
  form.FilterByDevice(1, 0, 0);
  form.show();
  EXPECT_TRUE(form.btnClear->isVisible());
  EXPECT_EQ(Events(form.dbGrid), (std::vector<std::string>{"dev 1 exchange", "analyser 2", "analyser 1"}));
  form.btnClear->click();
  EXPECT_EQ(form.dbGrid->model()->rowCount(), 0);
  // Of the five rows, the three of device 1 are gone; the entry of device 2 and the one without a
  // device remain.
  EXPECT_EQ(db.Count(), 2);
  // Closing drops the device filter, so the same form opens on the whole journal next time.
  form.btnOk->click();
  form.show();
  EXPECT_FALSE(form.btnClear->isVisible());
  EXPECT_EQ(Events(form.dbGrid), (std::vector<std::string>{"dev 2 event", "exchange A"}));
  form.reject();
}

TEST(FormEvents, DeviceJournalOfAPeriod) {
  TestApp();
  JournalDb db;
  TFormEvents form(db.db());
  // The period is compared with CURDAY and not with LOG_DATE. All three entries of device 1 were
  // written on 2 March, but "analyser 1" is about 1 March and "dev 1 exchange" has no CURDAY,
  // which leaves one.
  form.FilterByDevice(1, EncodeDate(2024, 3, 2), EncodeDateTime(2024, 3, 2, 23, 59, 59));
  form.show();
  EXPECT_EQ(Events(form.dbGrid), (std::vector<std::string>{"analyser 2"}));
  form.reject();
}

TEST(FormEvents, QuestionsAboutADevicesEntries) {
  TestApp();
  JournalDb db;
  TFormEvents form(db.db());
  EXPECT_TRUE(form.HasEvents(1));
  EXPECT_TRUE(form.HasEvents(2));
  EXPECT_FALSE(form.HasEvents(9));
  EXPECT_FALSE(form.HasEventsOnDay(9, EncodeDate(2024, 3, 4), EncodeDate(2024, 3, 4)));
  // The days of the period, the last one whole.
  EXPECT_TRUE(form.HasEventsOnDay(1, EncodeDateTime(2024, 3, 2, 15, 0, 0), EncodeDate(2024, 3, 2)));
  // The last day counts as well: entry 2, with CURDAY 1 March, lies on the end of this period.
  EXPECT_TRUE(form.HasEventsOnDay(1, EncodeDate(2024, 2, 28), EncodeDate(2024, 3, 1)));
  EXPECT_FALSE(form.HasEventsOnDay(1, EncodeDate(2024, 3, 5), EncodeDate(2024, 3, 6)));
  // Device 2's entry was written on 3 March but has no CURDAY, so a question about that day does
  // not find it. With zero dates, as in the next line, it is found.
  EXPECT_FALSE(form.HasEventsOnDay(2, EncodeDate(2024, 3, 3), EncodeDate(2024, 3, 3)));
  EXPECT_TRUE(form.HasEventsOnDay(2, 0, 0));
  form.ClearDevice(2);
  EXPECT_FALSE(form.HasEvents(2));
  // One of the five rows belonged to device 2.
  EXPECT_EQ(db.Count(), 4);
  // Entries committed after a question are seen by the next one.
  db.Add(6, EncodeDate(2024, 3, 4), "later", 9, DbValue(), DbValue::Timestamp(EncodeDate(2024, 3, 4)));
  EXPECT_TRUE(form.HasEvents(9));
  EXPECT_TRUE(form.HasEventsOnDay(9, EncodeDate(2024, 3, 4), EncodeDate(2024, 3, 4)));
}

// A failed scheduled read keeps its reason below the failure: the row reads
// both on one line, whole in the event column of a window as wide as the
// screen, and the cell's tooltip holds the entry as written.
TEST(FormEvents, AReasonBelowTheFailureReadsOnTheRowAndInItsTooltip) {
  TestApp();
  JournalDb db;
  // The failure and its reason are separated by an empty line, which the row has to turn into a
  // full stop and a space.
  const std::string stored =
      "Ошибка считывания (ВКТ-7, 127.0.0.1): Ошибка соединения с адаптером\n\n"
      "Не удалось подключиться: адрес 127.0.0.1, порт 1.";
  db.Add(6, EncodeDateTime(2024, 3, 5, 8, 0, 0), stored.c_str(), 7, DbValue(), DbValue());
  TFormEvents form(db.db());
  form.FilterByDevice(7, 0, 0);
  form.resize(1278, 600);
  form.show();
  // Lets pending layout and resize events run, so that the column width measured below is the
  // final one.
  QApplication::processEvents();
  const int c = Column(form.dbGrid, "Событие");
  ASSERT_GE(c, 0);
  const QModelIndex cell = form.dbGrid->model()->index(0, c);
  const QString row = cell.data().toString();
  EXPECT_EQ(row.toStdString(),
            "Ошибка считывания (ВКТ-7, 127.0.0.1): Ошибка соединения с адаптером. "
            "Не удалось подключиться: адрес 127.0.0.1, порт 1.");
  EXPECT_EQ(cell.data(Qt::ToolTipRole).toString().toStdString(), stored);
  // Nothing of it is cut at that width.
  const int text = form.dbGrid->fontMetrics().horizontalAdvance(row);
  // The text needs its own width plus the focus margin on both sides and 4 pixels to spare; a
  // wider text would be cut by the column.
  EXPECT_LE(text + 2 * form.dbGrid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 4,
            form.dbGrid->columnWidth(c));
  // A one-line event is shown as it is.
  form.reject();
  // reject has dropped the filter on device 7, so the whole journal is back and its oldest entry
  // is last.
  form.show();
  EXPECT_EQ(Events(form.dbGrid).back(), "exchange A");
  form.reject();
}
