// The Nrv100 data window on a real X server with a window manager: the info
// panel's consumer and supplier read from the start of their names, also
// after the window has filled the panel again as its rows opened and the
// operator moved through them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>

#include <string>

#include "InfoEditOnScreen.h"
#include "NrvWindowSuite.h"
#include "devices/Nrv100/window/Nrv100Window.h"
#include "runtime/DateTime.h"

namespace {

class Nrv100WindowOnScreen : public NrvWindowSuite {
 protected:
  static void SetUpTestSuite() { OpenSuite("nrv100x11.fdb", {"Nrv100_Dev"}); }
};

TEST_F(Nrv100WindowOnScreen, ConsumerAndSupplierReadFromTheStartOfTheirNames) {
  int hdr = 0;
  const int32_t devId = AddDevice("НРВ-Н100.1.1", 12001, hdr);
  for (int day : {9, 10})
    Insert("NRV100_CUR",
           {{"HDR_ID", hdr}, {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 3, day, 12, 0, 0))}, {"C1_SHM", 1}},
           "CUR_ID");
  NameConsumerAndSupplier([](const std::string& sql, const DbParams& p) { Exec(sql, p); }, devId);
  Td_Nrv100 w;
  w.OpenDevice(db_, devId);
  ExpectNamesFromTheirStart(w, w.DBEdit4, w.DBEdit5);
}

// At its first size on a real screen: the model name and every column title
// whole, and room for a few hours below the days.
TEST_F(Nrv100WindowOnScreen, TextsAreWholeAndTheHoursHaveRoomAtTheFirstSize) {
  int hdr = 0;
  const int32_t devId = AddDevice("НРВ-Н100.1.1", 12002, hdr);
  Insert("NRV100_CUR",
         {{"HDR_ID", hdr}, {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 3, 10, 12, 0, 0))}, {"C1_SHM", 1}},
         "CUR_ID");
  for (int day : {7, 8, 9})
    Insert("NRV100_DAY", {{"HDR_ID", hdr}, {"CURDAY", DbValue::Date(EncodeDate(2024, 3, day))}}, "DAY_ID");
  Td_Nrv100 w;
  w.OpenDevice(db_, devId);
  w.SetStorage(nullptr);
  w.show();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  const QMargins m = w.DBEdit1->textMargins();
  EXPECT_GE(w.DBEdit1->contentsRect().width() - m.left() - m.right() - 4,
            w.DBEdit1->fontMetrics().horizontalAdvance(w.DBEdit1->text()));
  for (dortex::datawin::DataGrid* g : {w.dbgTotal, w.dbgCur, w.dbgDay, w.dbgHour})
    for (int c = 0; c < g->model()->columnCount(); ++c)
      EXPECT_GE(g->columnWidth(c), g->horizontalHeader()->sectionSizeHint(c))
          << g->model()->headerData(c, Qt::Horizontal).toString().toStdString();
  EXPECT_GE(w.dbgHour->viewport()->height() / w.dbgHour->verticalHeader()->defaultSectionSize(), 3)
      << w.width() << "x" << w.height();
  w.close();
}

}  // namespace
